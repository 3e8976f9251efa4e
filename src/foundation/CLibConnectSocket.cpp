/*
 * Connect drops the old connection first and moves the state through connecting to connected, or
 * back to closed when socket creation or the connection fails.
 */
#include "foundation/CLibConnectSocket.h"

int CLibConnectSocket::Connect(const char* host, int port, int timeoutSec)
{
    Close();
    if (!CreateSocket()) return -2;
    m_state = SOCKET_STATE_CONNECTING;
    if (ConnectViaProxy(host, port, timeoutSec) != 0) {
        m_state = SOCKET_STATE_CLOSED;
        CProxySocket::Close();
        return -2;
    }
    m_state = SOCKET_STATE_CONNECTED;
    return 0;
}

void CLibConnectSocket::Close()
{
    CProxySocket::Close();
    m_state = SOCKET_STATE_CLOSED;
}
