// WebServer — the test web server: plain HTTP/1.1 on 127.0.0.1 (a free port), one request per connection.
// It records every request exactly as it arrived (request line, headers in order, raw head, body of any
// Content-Length) and answers from a script per path: a queue of one-shot replies, then the path's standing
// reply, then the path's handler (a server that answers from what it was sent), else 404. A reply can wait before it answers (a stalled server), leave out Content-Length, close
// after part of its body (a short body), announce a length it never sends, arrive in two pieces with a pause
// between them, or close without answering.
//
// Threads: Start/Stop on the owning (test) thread; the rest from any thread. One thread accepts, one thread
// serves each connection; Stop wakes and joins them all.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace peer {

struct WebRequest {
    std::string requestLine;        // "POST /api/upload.aspx HTTP/1.1"
    std::string method;
    std::string target;             // as sent, query included
    std::string path;               // target before '?', with a leading '/' added when it had none
    std::string query;              // after '?', as sent
    std::vector<std::pair<std::string, std::string>> headers;   // in order, names as sent
    std::string head;               // every byte up to and including the blank line
    std::string body{};

    // Values of every header with this name (case-insensitive), in order.
    std::vector<std::string> HeaderValues(const std::string& name) const;
    std::string Header(const std::string& name) const;          // first value or ""
    std::string QueryValue(const std::string& key) const;       // raw (still encoded) value, "" if absent
};

struct WebReply {
    int status = 200;
    std::string reason = "OK";
    std::vector<std::string> headers{}; // extra "Name: value" lines
    std::string body{};
    bool contentLength = true;          // send "Content-Length: body size"
    long long announcedLength = -1;     // >= 0: announce this length instead of the body's
    std::size_t sendBytes = std::string::npos;   // send only this many body bytes, then close
    std::chrono::milliseconds delay{0}; // wait this long before answering (ended early by Stop)
    std::size_t splitAt = std::string::npos;   // send this many bytes of the whole answer, pause, then the rest
    std::chrono::milliseconds splitPause{0};
    bool closeWithoutAnswer = false;    // read the request, then close without a byte
};

class WebServer {
public:
    WebServer() = default;
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    bool Start();                       // listens on 127.0.0.1, a free port
    void Stop();
    uint16_t Port() const { return m_port; }
    std::string HostPort() const;       // "127.0.0.1:port"

    void SetReply(const std::string& path, WebReply reply);      // the path's standing reply
    void QueueReply(const std::string& path, WebReply reply);    // used once, before the standing one
    // Answers the path's requests that no queued or standing reply answers; called on the connection's
    // thread, so it guards what it keeps itself.
    void SetHandler(const std::string& path, std::function<WebReply(const WebRequest&)> handler);

    std::vector<WebRequest> Requests() const;
    std::size_t RequestCount() const;
    bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
    void ClearRequests();

private:
    void AcceptLoop();
    void Serve(int fd);
    WebReply TakeReply(const WebRequest& request);
    void SendReply(int fd, const WebReply& reply);

    int m_listenFd = -1;
    uint16_t m_port = 0;
    std::thread m_acceptThread;

    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    bool m_stopping = false;
    std::map<std::string, WebReply> m_standing;
    std::map<std::string, std::vector<WebReply>> m_queued;
    std::map<std::string, std::function<WebReply(const WebRequest&)>> m_handlers;
    std::vector<WebRequest> m_requests;
    std::vector<int> m_openFds;
    std::vector<std::thread> m_workers;
};

// Parses one request head ("line\r\nName: value\r\n...\r\n\r\n"); false when it is not a request.
bool ParseWebRequestHead(const std::string& head, WebRequest& out);

}  // namespace peer
