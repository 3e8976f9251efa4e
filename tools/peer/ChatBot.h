// ChatBot — a scripted peer account: a second client of the test chat server that logs in over its own
// connection on 127.0.0.1, sends frames as that account and records every frame it receives, so a test can
// have B write to client A, or read what A sent to B. It uses the peers' own frame codec, not the client's.
//
// Threads: Connect/Login/Send/Close from the test thread; one reader thread records; WaitFor from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "peer/PeerFrame.h"

namespace peer {

class ChatBot {
public:
    ChatBot() = default;
    ~ChatBot();
    ChatBot(const ChatBot&) = delete;
    ChatBot& operator=(const ChatBot&) = delete;

    // Connects to 127.0.0.1:port and logs in; true once the server answered the log-in with success.
    // The version is the client version the log-in names (none by default).
    bool Login(uint16_t port, const std::string& account, const std::string& password,
               std::chrono::milliseconds timeout = std::chrono::seconds(5), const std::string& version = std::string());
    bool Send(uint16_t type, const std::vector<uint8_t>& body);
    void Close();

    // Waits for a received frame of the type (after the first `skip` of that type) that satisfies pred.
    std::optional<PeerFrame> WaitFor(uint16_t type, const std::function<bool(const PeerFrame&)>& pred,
                                     std::chrono::milliseconds timeout, std::size_t skip = 0);
    std::vector<PeerFrame> Received(uint16_t type) const;

    // A chat-message body (117, 168, 116, 188): flock id, sender, nickname, receiver, time, the 86-byte font
    // as given (zero when empty), text length and text.
    static std::vector<uint8_t> MessageBody(const std::string& flock, const std::string& sender,
                                            const std::string& nick, const std::string& receiver, int32_t time,
                                            const std::string& text, const std::vector<uint8_t>& font = {});

private:
    void ReadLoop();

    int m_fd = -1;
    std::thread m_reader;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<PeerFrame> m_frames;
    bool m_closed = false;
};

}  // namespace peer
