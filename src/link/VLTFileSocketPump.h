// VLTFileSocketPump — one round of a file link's receive and send threads, shared by the two transfer
// protocols: up to a batch of reads cut into whole frames, or up to a batch of queued frames written out.
// What a failed read or write means (reconnect or not) stays with the link.
//
// Threads: the link's receive thread calls PumpReceived, its send thread PumpQueued; the socket is the
// link's current one, held by the caller for the round.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

class CQDSocket;

namespace vlt {

enum class PumpEnd {
    Drained,    // nothing more to read or send this round (or the batch is done, or the round was told to stop)
    Failed,     // the socket failed a read or a write
    Closed,     // the peer closed the connection (after every frame that came before it was handed over)
    TimedOut,   // a write timed out; the frame is gone, the next round goes on
    NotReady,   // the socket is neither connected nor logged in
};

inline constexpr int kFilePumpBatch = 15;
inline constexpr int kFilePumpBuffer = 32768;

// Reads into the socket's ring and hands each whole frame to onFrame; go is asked before every read. A peer
// that has closed the connection ends the round with Closed at once: no read on that socket waits any more.
PumpEnd PumpReceived(CQDSocket& socket, const std::function<bool()>& go,
                     const std::function<void(std::span<const uint8_t>)>& onFrame);

// Writes up to `batch` queued frames; go is asked before every frame. onSent is called after each one written
// whole, with its bytes: the caller may take the buffer over (to build its next frame in).
PumpEnd PumpQueued(CQDSocket& socket, const std::function<bool()>& go,
                   const std::function<void(std::vector<char>& frame)>& onSent, int batch = kFilePumpBatch);

}  // namespace vlt
