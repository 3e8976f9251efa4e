/*
 * Performs one bounded round of socket traffic per call and reports why the round ended. Receiving
 * moves bytes from the socket into its ring and cuts frames out of it; sending pops queued frames
 * and writes them one at a time. No state is kept here between calls: bytes not yet cut into a
 * frame stay in the socket's ring, and unsent frames in its queue.
 */
#include "link/VLTFileSocketPump.h"

#include <vector>

#include "foundation/CQDLogManager.h"
#include "foundation/CQDSocket.h"

namespace vlt {

namespace {

bool Ready(CQDSocket& socket)
{
    const int state = socket.GetState();
    return state == SOCKET_STATE_CONNECTED || state == SOCKET_STATE_LOGIN;
}

}  // namespace

PumpEnd PumpReceived(CQDSocket& socket, const std::function<bool()>& go,
                     const std::function<void(std::span<const uint8_t>)>& onFrame)
{
    if (!Ready(socket)) return PumpEnd::NotReady;
    std::vector<char> buffer(kFilePumpBuffer);
    std::span<const uint8_t> frame;
    for (int i = 0; i < kFilePumpBatch && go(); ++i) {
        const int received = socket.RecvOrClosed(buffer.data(), kFilePumpBuffer);
        if (received == 0) break;
        // Tested ahead of the general negative check, so that a negative kPeerClosed is not
        // reported as Failed.
        if (received == CQDSocket::kPeerClosed) return PumpEnd::Closed;
        if (received < 0) return PumpEnd::Failed;
        CQDBuffer& ring = socket.GetRecvBuffer();
        const int written = ring.WriteBuffer(buffer.data(), received);
        if (written < received)
            CQDLogManager::WriteLog(1, "WriteBuffer error writeLen(%d) recvLen(%d) BufferSize(%d)", written, received,
                                    ring.GetBufferSize());
        // Each frame is handed over in place in the ring, before the next piece is written.
        while (ring.GetAVLTFrameView(frame, kMaxFrame) > 0) onFrame(frame);
    }
    return PumpEnd::Drained;
}

PumpEnd PumpQueued(CQDSocket& socket, const std::function<bool()>& go,
                   const std::function<void(std::vector<char>& frame)>& onSent, int batch)
{
    if (!Ready(socket)) return PumpEnd::NotReady;
    FRAME_ITEM_LONGDATA item;
    for (int i = 0; i < batch && go(); ++i) {
        if (!socket.PopFrame(item)) break;
        // The frame has already left the queue, so skipping it drops it: it uses up one pass of
        // the batch and onSent is not called.
        if (item.Length() <= 0 || item.Length() > kFilePumpBuffer) continue;
        const int sent = socket.Send(item.data.data(), item.Length());
        if (sent < 0) return PumpEnd::Failed;
        if (sent == 0) return PumpEnd::TimedOut;
        onSent(item.data);
    }
    return PumpEnd::Drained;
}

}  // namespace vlt
