/*
 * Sets the defaults of new ban and transfer records, decodes detail answers of either length and
 * derives a friend's contact-tree key.
 */
#include "data/VLTContactRecords.h"

#include <cstdio>

#include "foundation/CTimeValue.h"

namespace {

// 2023-01-01 08:00:00 in local time, as seconds since 1970 UTC.
int32_t DefaultBanTime()
{
    CTimeValue t;
    t.SetDateTime(2023, 1, 1, 8, 0, 0);
    return t.GetTime();
}

}  // namespace

BAN_USER_INFO::BAN_USER_INFO() : state(0), until(DefaultBanTime())
{
    std::memset(account, 0, sizeof account);
}

TRANS_FILE_TASK::TRANS_FILE_TASK() : lastReportMs(static_cast<uint32_t>(CTimeValue::GetCurrentMilliseconds())) {}

bool DecodeDetailAnswer(std::span<const uint8_t> bytes, USER_DETAIL_INFO_NEW& rec)
{
    // The longer form is tested first: 451 bytes would also satisfy the shorter decode, which
    // drops the area text.
    if (bytes.size() >= sizeof(USER_DETAIL_INFO_NEW)) return DecodeRecord(bytes, rec);
    if (!DecodeRecord(bytes, rec.detail)) return false;
    // A reused rec could still hold the area of an earlier answer.
    std::memset(rec.areaText, 0, sizeof rec.areaText);
    return true;
}

std::string GetFriendTreeKey(const FRIEND_INFO& friendInfo, const std::function<bool(const std::string&)>& nodeExists)
{
    const int type = friendInfo.user.userType;
    const int group = friendInfo.groupId;
    char key[32];
    if (type == 1)
        std::snprintf(key, sizeof key, "0-%d", type);
    else if (type == 3 || type == 4)
        std::snprintf(key, sizeof key, "%d-0", group);
    else
        std::snprintf(key, sizeof key, "%d-%d", group, type);
    // In group 5, type 2 gives "5-2" and type 3 "5-0"; an empty nodeExists skips this check.
    if (nodeExists && !nodeExists(key)) return "0-0";
    return key;
}
