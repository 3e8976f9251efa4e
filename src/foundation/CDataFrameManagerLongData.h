// CDataFrameManagerLongData — the send queue of one socket: whole frames (head included) waiting for the
// link's send thread, oldest first. Builders push finished frames; the send thread pops them and writes.
//
// Limits that callers rely on: a frame is 0 to kMaxFrame (32,767) bytes; a socket's queue holds at most
// 5,000 frames (SetMaxSize), and a push beyond that is refused, except for a frame its link must send (a
// receipt, the user's message, an answer the server waits for), which is queued past the limit: losing it
// would be silent, while what lengthens the queue is held back by the link itself. Each slot holds only its
// own frame's bytes.
//
// Threads: any thread pushes and pops (the queue's own lock). The socket also takes its queue lock around
// push and pop so that its close empties the queue in one step.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "foundation/CLibQDPtrArray.h"

// One queued frame.
struct FRAME_ITEM_LONGDATA {
    int32_t type = -1;               // the frame's message type; -1 in a slot that never held a frame
    std::vector<char> data;          // the whole frame, head included

    int Length() const { return static_cast<int>(data.size()); }
};

// What a push does with a queue full at its limit.
enum class WhenFull {
    Refuse,     // the frame is not queued (false)
    Exceed,     // the frame is queued all the same: one the link must send
};

class CDataFrameManagerLongData : public CLibQDPtrArray<FRAME_ITEM_LONGDATA> {
public:
    // Queues a copy of the frame. False for a null pointer, a length outside 0..32,767, or a full queue
    // (with WhenFull::Refuse); refusals are logged, and so are frames queued past the limit (not every one:
    // a stuck link would otherwise flood the log).
    bool Push(int type, const void* bytes, int length, WhenFull full = WhenFull::Refuse);
    // Queues the frame itself (its buffer moves into the queue, nothing is copied); the same refusals.
    bool Push(int type, std::vector<char>&& frame, WhenFull full = WhenFull::Refuse);
    // Moves the oldest frame into out; false when the queue is empty.
    bool Pop(FRAME_ITEM_LONGDATA& out) { return PopItem(out); }
    bool GetFrame(FRAME_ITEM_LONGDATA& out) { return PopItem(out); }
    // Frames refused so far, and frames queued past the limit so far.
    int GetRefusedCount() const { return m_refused.load(); }
    int GetExceededCount() const { return m_exceeded.load(); }

private:
    void LogRefusal(const char* why, int type, int length);

    std::atomic<int> m_refused{0};
    std::atomic<int> m_exceeded{0};
};
