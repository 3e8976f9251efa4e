#include "foundation/CDataFrameManagerLongData.h"

#include "foundation/CQDBuffer.h"
#include "foundation/CQDLogManager.h"

bool CDataFrameManagerLongData::Push(int type, const void* bytes, int length)
{
    if (bytes == nullptr) {
        LogRefusal("null frame", type, length);
        return false;
    }
    if (length < 0 || length > kMaxFrame) {
        LogRefusal("bad length", type, length);
        return false;
    }
    FRAME_ITEM_LONGDATA item;
    item.type = type;
    if (length > 0) item.data.assign(static_cast<const char*>(bytes), static_cast<const char*>(bytes) + length);
    if (!PushItem(std::move(item))) {
        LogRefusal("queue full", type, length);
        return false;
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
