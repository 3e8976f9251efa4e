/*
 * Checks frames and puts them in the send queue, counting and logging those it refuses or queues
 * past the limit. The copying Push validates pointer and length, then hands a vector to the moving
 * Push, which does the queueing for both.
 */
#include "foundation/CDataFrameManagerLongData.h"

#include "foundation/CQDBuffer.h"
#include "foundation/CQDLogManager.h"

bool CDataFrameManagerLongData::Push(int type, const void* bytes, int length, WhenFull full)
{
    if (bytes == nullptr) {
        LogRefusal("null frame", type, length);
        return false;
    }
    if (length < 0 || length > kMaxFrame) {
        LogRefusal("bad length", type, length);
        return false;
    }
    return Push(type, std::vector<char>(static_cast<const char*>(bytes), static_cast<const char*>(bytes) + length), full);
}

bool CDataFrameManagerLongData::Push(int type, std::vector<char>&& frame, WhenFull full)
{
    // The size is compared before the cast to int; an oversized frame is therefore logged with
    // length -1, not its real size.
    const int length = frame.size() > static_cast<std::size_t>(kMaxFrame) ? -1 : static_cast<int>(frame.size());
    if (length < 0) {
        LogRefusal("bad length", type, length);
        return false;
    }
    FRAME_ITEM_LONGDATA item;
    item.type = type;
    // The buffer leaves the caller's vector here, before the queue has answered, so a frame
    // refused as "queue full" is gone for the caller too.
    item.data = std::move(frame);
    const int limit = GetMaxSize();
    if (!PushItem(std::move(item), full == WhenFull::Exceed)) {
        LogRefusal("queue full", type, length);
        return false;
    }
    if (full == WhenFull::Exceed && limit > 0 && GetCount() > limit) {
        // The atomic increment gives each thread its own number, so the 1st, 1000th and 2000th are
        // each logged once.
        const int exceeded = ++m_exceeded;
        if (exceeded == 1 || exceeded % 1000 == 0)
            CQDLogManager::WriteLog(1, "CDataFrameManagerLongData::Push type %d queued past the limit of %d frames, %d so far",
                                    type, limit, exceeded);
    }
    return true;
}

void CDataFrameManagerLongData::LogRefusal(const char* why, int type, int length)
{
    const int refused = ++m_refused;
    // The first refusal and then every hundredth: enough to see a stuck link without flooding the log.
    if (refused == 1 || refused % 100 == 0) {
        CQDLogManager::WriteLog(1, "CDataFrameManagerLongData::Push refused (%s) type %d length %d, %d refused so far",
                                why, type, length, refused);
    }
}
