/*
 * Accepts connections on one thread and gives each its own thread, where Serve reads a request,
 * records it and sends what TakeReply chose. m_lock guards the scripted replies, the records, the
 * open descriptors, the worker list and the stopping flag; it is not held while a handler runs or
 * during socket reads and writes. m_changed signals both a new request and a stop, so each waiter
 * tests its own condition. Stop depends on its order: raise the flag, wake blocked calls, join the
 * accept thread, then join the workers.
 */
#include "peer/WebServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace peer {

namespace {

// A head still without its blank line once this much has arrived is neither recorded nor answered.
constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kMaxBody = 256u << 20;

bool SendAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a connection the client has closed into an error; without
        // it SIGPIPE would by default end the process. A send may take only part of the data,
        // hence the loop.
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string Trim(const std::string& s)
{
    std::size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos)
        return "";
    std::size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

}  // namespace

std::vector<std::string> WebRequest::HeaderValues(const std::string& name) const
{
    std::vector<std::string> out;
    for (const auto& h : headers)
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0)
            out.push_back(h.second);
    return out;
}

std::string WebRequest::Header(const std::string& name) const
{
    auto v = HeaderValues(name);
    return v.empty() ? std::string() : v.front();
}

std::string WebRequest::QueryValue(const std::string& key) const
{
    std::size_t pos = 0;
    // In "a=1&b&c=3", b has no '=' and gives "", the same as an absent key. The first match wins,
    // and after the last pair pos lies past the size, which ends the loop.
    while (pos <= query.size()) {
        std::size_t end = query.find('&', pos);
        if (end == std::string::npos)
            end = query.size();
        std::string pair = query.substr(pos, end - pos);
        std::size_t eq = pair.find('=');
        if (pair.substr(0, eq) == key)
            return eq == std::string::npos ? std::string() : pair.substr(eq + 1);
        pos = end + 1;
    }
    return "";
}

// Fills out as it goes and appends to its headers, so pass a fresh WebRequest and do not rely on
// its fields after false.
bool ParseWebRequestHead(const std::string& head, WebRequest& out)
{
    std::size_t lineEnd = head.find("\r\n");
    if (lineEnd == std::string::npos)
        return false;
    out.head = head;
    out.requestLine = head.substr(0, lineEnd);
    std::size_t sp1 = out.requestLine.find(' ');
    // The target lies between the first and the last space: "GET /a?b=1 HTTP/1.1" has them at 3
    // and 10, so it is the 6 characters from 4. A line with a single space finds the same one
    // twice and is rejected.
    std::size_t sp2 = out.requestLine.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1)
        return false;
    out.method = out.requestLine.substr(0, sp1);
    out.target = out.requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t q = out.target.find('?');
    out.path = out.target.substr(0, q);
    out.query = q == std::string::npos ? std::string() : out.target.substr(q + 1);
    if (out.path.empty() || out.path[0] != '/')
        out.path = "/" + out.path;
    std::size_t pos = lineEnd + 2;
    while (pos < head.size()) {
        std::size_t end = head.find("\r\n", pos);
        if (end == std::string::npos || end == pos)
            break;
        std::string line = head.substr(pos, end - pos);
        std::size_t colon = line.find(':');
        if (colon != std::string::npos)
            out.headers.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
        pos = end + 2;
    }
    return true;
}

WebServer::~WebServer() { Stop(); }

bool WebServer::Start()
{
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0)
        return false;
    int one = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname then reads the choice back for
    // m_port.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listenFd, 16) != 0 ||
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
        return false;
    }
    m_port = ntohs(addr.sin_port);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = false;
    }
    m_acceptThread = std::thread([this] { AcceptLoop(); });
    return true;
}

void WebServer::Stop()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Nothing to stop: never started or already stopped, as when the destructor follows a call
        // to Stop.
        if (m_listenFd < 0 && m_workers.empty() && !m_acceptThread.joinable())
            return;
        m_stopping = true;
        for (int fd : m_openFds)
            ::shutdown(fd, SHUT_RDWR);
    }
    m_changed.notify_all();
    // Wakes the accept thread out of accept4. The descriptor is closed only after the join, so its
    // number cannot be reused while that thread may still accept on it.
    if (m_listenFd >= 0)
        ::shutdown(m_listenFd, SHUT_RDWR);
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
    }
    // The workers are moved out and joined without the lock, because each needs it to finish
    // Serve; holding it here would deadlock.
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        workers.swap(m_workers);
    }
    for (auto& t : workers)
        t.join();
}

std::string WebServer::HostPort() const { return "127.0.0.1:" + std::to_string(m_port); }

void WebServer::SetReply(const std::string& path, WebReply reply)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_standing[path] = std::move(reply);
}

void WebServer::QueueReply(const std::string& path, WebReply reply)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_queued[path].push_back(std::move(reply));
}

void WebServer::SetHandler(const std::string& path, std::function<WebReply(const WebRequest&)> handler)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_handlers[path] = std::move(handler);
}

std::vector<WebRequest> WebServer::Requests() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
}

std::size_t WebServer::RequestCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests.size();
}

bool WebServer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> guard(m_lock);
    // Counts what has been recorded since the last ClearRequests and returns at once when that is
    // enough. Stop does not end this wait early.
    return m_changed.wait_for(guard, timeout, [&] { return m_requests.size() >= count; });
}

void WebServer::ClearRequests()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_requests.clear();
}

void WebServer::AcceptLoop()
{
    for (;;) {
        int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        // Taken before m_stopping is looked at, so a new connection is either listed in time for
        // Stop to shut it down or closed here.
        std::lock_guard<std::mutex> guard(m_lock);
        if (fd < 0) {
            if (m_stopping || (errno != EINTR && errno != ECONNABORTED))
                return;
            continue;
        }
        if (m_stopping) {
            ::close(fd);
            return;
        }
        m_openFds.push_back(fd);
        m_workers.emplace_back([this, fd] { Serve(fd); });
    }
}

WebReply WebServer::TakeReply(const WebRequest& request)
{
    std::function<WebReply(const WebRequest&)> handler;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto q = m_queued.find(request.path);
        if (q != m_queued.end() && !q->second.empty()) {
            WebReply r = q->second.front();
            q->second.erase(q->second.begin());
            return r;
        }
        auto s = m_standing.find(request.path);
        if (s != m_standing.end())
            return s->second;
        auto h = m_handlers.find(request.path);
        if (h != m_handlers.end())
            handler = h->second;
    }
    // Called without the lock, so a handler may itself call SetReply or Requests without a
    // deadlock.
    if (handler)
        return handler(request);
    WebReply notFound;
    notFound.status = 404;
    notFound.reason = "Not Found";
    return notFound;
}

void WebServer::SendReply(int fd, const WebReply& reply)
{
    if (reply.closeWithoutAnswer)
        return;
    if (reply.delay.count() > 0) {
        std::unique_lock<std::mutex> guard(m_lock);
        // A new request also wakes this wait, but only the stopping flag or the full delay ends
        // it.
        if (m_changed.wait_for(guard, reply.delay, [this] { return m_stopping; }))
            return;
    }
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
    for (const auto& h : reply.headers)
        head += h + "\r\n";
    if (reply.contentLength) {
        // An announced length of 100 with a body of 10 bytes sends those 10 and then closes.
        long long len = reply.announcedLength >= 0 ? reply.announcedLength : static_cast<long long>(reply.body.size());
        head += "Content-Length: " + std::to_string(len) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    const std::string answer = head + reply.body.substr(0, std::min(reply.sendBytes, reply.body.size()));
    // splitAt counts from the start of the status line: 10 sends "HTTP/1.1 2" first. By default
    // the first part is the whole answer and the second send has nothing left to do.
    const std::size_t first = std::min(reply.splitAt, answer.size());
    if (!SendAll(fd, answer.data(), first))
        return;
    if (first < answer.size() && reply.splitPause.count() > 0) {
        std::unique_lock<std::mutex> guard(m_lock);
        if (m_changed.wait_for(guard, reply.splitPause, [this] { return m_stopping; }))
            return;
    }
    SendAll(fd, answer.data() + first, answer.size() - first);
}

void WebServer::Serve(int fd)
{
    std::string data;
    std::size_t headEnd = std::string::npos;
    char buf[16384];
    while (headEnd == std::string::npos && data.size() < kMaxHead) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        data.append(buf, static_cast<std::size_t>(n));
        headEnd = data.find("\r\n\r\n");
    }
    WebRequest req;
    if (headEnd != std::string::npos && ParseWebRequestHead(data.substr(0, headEnd + 4), req)) {
        // A missing header gives an empty text, which strtoull reads as 0, so no further body is
        // waited for.
        std::size_t want = static_cast<std::size_t>(std::strtoull(req.Header("Content-Length").c_str(), nullptr, 10));
        want = std::min(want, kMaxBody);
        req.body = data.substr(headEnd + 4);
        while (req.body.size() < want) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            req.body.append(buf, static_cast<std::size_t>(n));
        }
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Recorded before the answer goes out, so once a client has its reply the request can
            // already be found. A body cut short is recorded as far as it came.
            m_requests.push_back(req);
        }
        m_changed.notify_all();
        SendReply(fd, TakeReply(req));
    }
    ::shutdown(fd, SHUT_RDWR);
    std::lock_guard<std::mutex> guard(m_lock);
    // Taken off the list before the close, under the lock: a closed number can be reused at once,
    // and Stop could otherwise shut down an unrelated descriptor.
    m_openFds.erase(std::remove(m_openFds.begin(), m_openFds.end(), fd), m_openFds.end());
    ::close(fd);
}

}  // namespace peer
