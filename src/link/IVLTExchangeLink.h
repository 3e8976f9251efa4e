// IVLTExchangeLink — what the chat link's smaller exchanges (CVLTLinkExchanges) need of the link itself:
// queue a frame, hold off reconnection while the user decides, reconnect at once, and hand a payload to
// a window and wait for its handler. CVLTUserLink implements it; tests hand in a recording fake.
//
// Threads: any; SendToWindowAndWait only off the GUI thread's own message handling (the link cancels the
// wait when it stops, and frees an undelivered payload with `release`).
#pragma once

#include <cstdint>

#include "link/VLTLinkFrames.h"
#include "platform/MessageRouter.h"

class IVLTExchangeLink {
public:
    virtual ~IVLTExchangeLink() = default;

    virtual void SendFrame(const vlt::Frame& frame) = 0;       // queued; dropped without a connection
    virtual void SetStopFlag(bool stop) = 0;                   // no reconnection while set
    virtual void ReConnect() = 0;                              // reconnect and log in again now
    virtual void SendToWindowAndWait(platform::HWND window, uint32_t msg, void* payload, void (*release)(void*)) = 0;
};
