/*
 * Accepts on one thread and gives each connection a socket and a handler thread, both kept in
 * lists until Stop() ends and joins them.
 */
#include "peer/LoopbackServer.h"

namespace peer {

bool LoopbackServer::Start(Handler handler, uint16_t port, int backlog)
{
    // Assigning over a joinable std::thread would terminate the program, so an earlier run is
    // ended first; m_stopping is cleared after that because Stop() sets it.
    Stop();
    m_stopping = false;
    m_handler = std::move(handler);
    if (!m_listener.Listen("127.0.0.1", port, backlog)) return false;
    m_port = m_listener.LocalPort();
    m_acceptThread = std::thread([this] { AcceptLoop(); });
    return true;
}

void LoopbackServer::AcceptLoop()
{
    while (!m_stopping.load()) {
        auto conn = std::make_shared<platform::TcpSocket>();
        if (!m_listener.Accept(*conn, 50)) {
            if (!m_listener.IsOpen()) return;
            continue;
        }
        ++m_accepted;
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_stopping.load()) return;
        m_conns.push_back(conn);
        m_threads.emplace_back([this, conn] {
            m_handler(*conn);
            conn->ShutdownAndClose();
        });
    }
}

void LoopbackServer::Stop()
{
    m_stopping = true;
    m_listener.ShutdownAndClose();
    // Once the accept loop is joined, no connection can be added behind the sweep below.
    if (m_acceptThread.joinable()) m_acceptThread.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto& c : m_conns) c->ShutdownAndClose();
        threads.swap(m_threads);
    }
    for (auto& t : threads) t.join();
    std::lock_guard<std::mutex> guard(m_lock);
    m_conns.clear();
}

}  // namespace peer
