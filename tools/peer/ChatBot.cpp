/*
 * Drives one client connection to the test chat server. Login connects and starts a reader thread,
 * ReadLoop cuts the received bytes into frames and appends them to m_frames, and WaitFor and
 * Received search that list. Reading a frame does not remove it; the list is emptied when a later
 * Login connects. m_lock guards the list and m_closed, and m_changed wakes waiters after a change
 * to either.
 */
#include "peer/ChatBot.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "peer/ChatServer.h"
#include "peer/ChatServerHandlers.h"

namespace peer {

ChatBot::~ChatBot() { Close(); }

bool ChatBot::Login(uint16_t port, const std::string& account, const std::string& password,
                    std::chrono::milliseconds timeout, const std::string& version)
{
    // Joins a former connection's reader first: assigning to m_reader while it is still joinable
    // would terminate the program.
    Close();
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_closed = false;
        m_frames.clear();
    }
    m_reader = std::thread(&ChatBot::ReadLoop, this);
    BodyWriter w(78);
    w.Text(0, 12, account).Raw(12, CombinePassword(account, password)).Text(24, 20, version).U8(44, 1);
    if (!Send(msg::LoginReq, w.Take()))
        return false;
    auto answer = WaitFor(msg::LoginRsp, nullptr, timeout);
    return answer && answer->body.size() > 402 && answer->body[401] == 1;
}

bool ChatBot::Send(uint16_t type, const std::vector<uint8_t>& body)
{
    if (m_fd < 0)
        return false;
    const std::vector<uint8_t> bytes = EncodeFrame(type, body);
    std::size_t done = 0;
    while (done < bytes.size()) {
        // send may take only part of the bytes, so the loop goes on from done. MSG_NOSIGNAL makes
        // a closed connection an error return instead of a SIGPIPE.
        const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void ChatBot::Close()
{
    // The order matters: shutdown makes the reader's blocking recv return, the join waits until
    // the thread no longer uses m_fd, and only then is the descriptor closed, so its number cannot
    // be reused under the reader.
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RDWR);
    if (m_reader.joinable())
        m_reader.join();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void ChatBot::ReadLoop()
{
    PeerFrameReader reader;
    uint8_t buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        reader.Append(buffer, static_cast<std::size_t>(n));
        while (auto frame = reader.Next()) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_frames.push_back(std::move(*frame));
            m_changed.notify_all();
        }
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_closed = true;
    m_changed.notify_all();
}

std::optional<PeerFrame> ChatBot::WaitFor(uint16_t type, const std::function<bool(const PeerFrame&)>& pred,
                                          std::chrono::milliseconds timeout, std::size_t skip)
{
    std::unique_lock<std::mutex> guard(m_lock);
    std::optional<PeerFrame> found;
    // The condition is tested before the first sleep, so a frame recorded earlier counts too. skip
    // counts only frames that also pass pred: with skip 1 the second match is returned. pred runs
    // with m_lock held, so it must not call this bot's WaitFor or Received.
    m_changed.wait_for(guard, timeout, [&] {
        std::size_t seen = 0;
        for (const PeerFrame& f : m_frames) {
            if (f.type != type || (pred && !pred(f)))
                continue;
            if (seen++ < skip)
                continue;
            found = f;
            return true;
        }
        return m_closed;
    });
    return found;
}

std::vector<PeerFrame> ChatBot::Received(uint16_t type) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<PeerFrame> out;
    for (const PeerFrame& f : m_frames)
        if (f.type == type)
            out.push_back(f);
    return out;
}

std::vector<uint8_t> ChatBot::MessageBody(const std::string& flock, const std::string& sender, const std::string& nick,
                                          const std::string& receiver, int32_t time, const std::string& text,
                                          const std::vector<uint8_t>& font)
{
    BodyWriter w(168 + text.size());
    w.Text(0, 12, flock).Text(12, 12, sender).Text(24, 40, nick).Text(64, 12, receiver);
    w.U32(76, static_cast<uint32_t>(time));
    // A longer font is cut to 86 bytes, or it would run into the text length at 166.
    if (!font.empty())
        w.Raw(80, std::vector<uint8_t>(font.begin(), font.begin() + std::min<std::size_t>(font.size(), 86)));
    w.U16(166, static_cast<uint16_t>(text.size()));
    w.Raw(168, std::vector<uint8_t>(text.begin(), text.end()));
    return w.Take();
}

}  // namespace peer
