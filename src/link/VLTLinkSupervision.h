// VLTLinkSupervision — the once-a-second decision of the chat link's supervision thread, as a pure
// function of the link's state, so that every rule can be checked without waiting for seconds to pass.
//
// Link status: 0 not connected (also during a reconnection), 1 connected by the log-in thread, 2 the last
// reconnection failed, 3 reconnected with the log-in sent, 4 logged in. Spans are whole seconds; "more
// than n" is strictly greater. Socket state 3 is "logged in".
//
// Threads: pure, any thread.
#pragma once

#include <cstdint>

enum class SupervisionAction {
    None,
    KeepAlive,          // send MSG_KEEP_ALIVE
    Ping,               // send MSG_PING and mark the ping pending (after silence, or for a proof of reading)
    ReconnectSilent,    // logged in, nothing received for more than 9 s
    ReconnectLost,      // logged in, but the socket is no longer in state 3
    ReconnectRetry,     // the last reconnection failed, or its log-in answer is overdue (> 10 s)
};

struct SupervisionState {
    bool hasSocket = false;
    int status = 0;
    int socketState = 0;
    int64_t recvSpan = 0;
    int64_t sendSpan = 0;
    int64_t reconnectSpan = 0;
    bool pingPending = false;
    // Through a proxy, the user's messages or receipts written that the server has not shown it read (a ping's
    // answer shows it has read everything before the ping).
    bool unconfirmed = false;
};

inline SupervisionAction DecideSupervision(const SupervisionState& s)
{
    if (!s.hasSocket)
        return SupervisionAction::None;
    if (s.status == 4) {
        if (s.sendSpan > 3)
            return SupervisionAction::KeepAlive;
        if ((s.recvSpan > 5 || (s.unconfirmed && s.socketState == 3)) && !s.pingPending)
            return SupervisionAction::Ping;
        if (s.recvSpan > 9)
            return SupervisionAction::ReconnectSilent;
        if (s.socketState != 3)
            return SupervisionAction::ReconnectLost;
        return SupervisionAction::None;
    }
    if (s.status == 2 || (s.status == 3 && s.reconnectSpan > 10))
        return SupervisionAction::ReconnectRetry;
    // Status 0 and 1 are never retried here: a first log-in that gets no answer waits for the user.
    return SupervisionAction::None;
}
