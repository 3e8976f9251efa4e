#include "shell/CSingleInstanceChannel.h"

#include <QLocalServer>
#include <QLocalSocket>

#include "foundation/CQDLogManager.h"

namespace {

constexpr char kRaise[] = "raise\n";
constexpr char kAnswer[] = "ok\n";

}  // namespace

CSingleInstanceChannel::CSingleInstanceChannel(std::function<void()> onRaise) : m_onRaise(std::move(onRaise)) {}

CSingleInstanceChannel::~CSingleInstanceChannel() { Close(); }

bool CSingleInstanceChannel::Listen(const std::string& path)
{
    Close();
    if (path.empty()) return false;
    const QString name = QString::fromStdString(path);
    QLocalServer::removeServer(name);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(name)) {
        CQDLogManager::WriteLog(1, "CSingleInstanceChannel::Listen %s: %s", path.c_str(),
                                m_server->errorString().toStdString().c_str());
        m_server.reset();
        return false;
    }
    QLocalServer* server = m_server.get();
    QObject::connect(server, &QLocalServer::newConnection, server, [this, server] {
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                if (!socket->canReadLine()) {
                    if (socket->bytesAvailable() > 64) socket->abort();   // not one of ours
                    return;
                }
                const QByteArray line = socket->readLine(64);
                if (line == kRaise) {
                    socket->write(kAnswer);
                    socket->flush();
                    if (m_onRaise) m_onRaise();
                }
                socket->disconnectFromServer();
            });
        }
    });
    return true;
}

void CSingleInstanceChannel::Close()
{
    if (!m_server) return;
    m_server->close();   // removes the socket file
    m_server.reset();
}

bool CSingleInstanceChannel::IsListening() const { return m_server && m_server->isListening(); }

bool CSingleInstanceChannel::AskToRaise(const std::string& path, int timeoutMs)
{
    if (path.empty()) return false;
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(path));
    if (!socket.waitForConnected(timeoutMs)) return false;
    socket.write(kRaise);
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs)) return false;
    }
    return socket.readLine(64) == kAnswer;
}
