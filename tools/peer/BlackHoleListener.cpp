#include "peer/BlackHoleListener.h"

#include <cerrno>

namespace peer {

bool BlackHoleListener::Start(int probeMs)
{
    Stop();
    if (!m_listener.Listen("127.0.0.1", 0, 0)) return false;
    m_port = m_listener.LocalPort();
    // A backlog of 0 still takes one connection into the queue: this one, never accepted.
    if (!m_filler.Create() || m_filler.ConnectTimeout("127.0.0.1", m_port, 2000) != 0) {
        Stop();
        return false;
    }
    platform::TcpSocket probe;
    if (!probe.Create()) {
        Stop();
        return false;
    }
    const bool connected = probe.ConnectTimeout("127.0.0.1", m_port, probeMs) == 0;
    if (connected || probe.LastError() != ETIMEDOUT) {
        Stop();
        return false;
    }
    return true;
}

void BlackHoleListener::Stop()
{
    m_filler.ShutdownAndClose();
    m_listener.ShutdownAndClose();
    m_port = 0;
}

}  // namespace peer
