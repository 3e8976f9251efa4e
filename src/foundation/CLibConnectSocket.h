// CLibConnectSocket — a proxy-capable socket with a connection state: 0 closed, 1 connecting, 2 connected,
// 3 logged in (set by the link when its server accepts the log-in).
//
// Threads: the state may be read and reset from any thread; Connect runs on one thread at a time; Close
// from any thread ends the waits of the others.
#pragma once

#include <atomic>

#include "foundation/CProxySocket.h"

enum SocketState {
    SOCKET_STATE_CLOSED = 0,
    SOCKET_STATE_CONNECTING = 1,
    SOCKET_STATE_CONNECTED = 2,
    SOCKET_STATE_LOGIN = 3,
};

class CLibConnectSocket : public CProxySocket {
public:
    CLibConnectSocket() = default;
    ~CLibConnectSocket() override = default;

    // Closes any old socket, makes a new one and connects (directly or through the proxy), each connect
    // waiting at most timeoutSec. 0 on success (state 2); -2 when it fails (state 0, socket closed).
    int Connect(const char* host, int port, int timeoutSec);
    // Hard close; state 0.
    void Close();

    int GetState() const { return m_state.load(); }
    void SetState(int state) { m_state = state; }

private:
    std::atomic<int> m_state{SOCKET_STATE_CLOSED};
};
