// VLTLinkFrames — the bytes of the chat link: the request builders (each returns the whole "VLT " frame
// exactly as it goes on the wire), the bounded readers of paged answers, the placeholder password
// combination of the log-in request, and the log-in result record handed to the windows.
//
// Every builder follows the link's rules: the frame is assembled in a zero-filled buffer of 8,192 bytes,
// account and flock-id texts keep at most 11 characters in their 12-byte fields (byte 11 always 0), other
// texts are bounded to their field the same way. Readers never read past the body they are given.
//
// Threads: pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/VLTContactRecords.h"
#include "link/VLTMessageTypes.h"

namespace vlt {

using Frame = std::vector<uint8_t>;

// A frame of the type with the body (cut to what a build buffer holds).
Frame BuildFrame(uint16_t type, std::span<const uint8_t> body = {});

template <class T>
Frame BuildRecordFrame(uint16_t type, const T& record)
{
    static_assert(std::is_trivially_copyable_v<T>, "only plain records cross the wire");
    return BuildFrame(type, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&record), sizeof record));
}

// The 12-byte password field combined in place with a four-byte value derived from the account. The
// server's own rule is not known yet: this placeholder folds the first 11 account characters into the four
// bytes and combines each field byte with one of them in turn; the test server undoes it. Byte 11 ends 0.
void CombinePassword(std::string_view account, uint8_t field[12]);

// 100: account, combined password, client version, presence (0 becomes 1). 86 bytes.
Frame BuildLoginRequest(std::string_view account, std::string_view password, std::string_view version,
                        uint8_t lastOnlineState);
// 109, 762: a 12-byte account or flock id.
Frame BuildIdRequest(uint16_t type, std::string_view id);
// 198: one GROUP_INFO.
Frame BuildModifyFriendGroup(const GROUP_INFO& group);
// 199: account and group number.
Frame BuildTurnToGroup(std::string_view account, int32_t groupId);
// 142: the own presence.
Frame BuildOnlineState(uint8_t state);
// 193: the own account and an account (the link passes the own account twice).
Frame BuildAccountExtraRequest(std::string_view ownAccount, std::string_view account);
// 761: the notice's account (from its head), own account and nickname, the time in seconds.
Frame BuildNoticeConfirmResponse(std::string_view noticeAccount, std::string_view ownAccount,
                                 std::string_view ownNickName, int32_t now);

// A frame as it came from the receive ring: its type and its body, the body bounded by both the length
// field and the bytes really there.
struct FrameView {
    uint16_t type = 0;
    std::span<const uint8_t> body;
};
// False when the bytes do not start with the magic and a whole head.
bool ReadFrame(std::span<const uint8_t> bytes, FrameView& out);

// The head of a paged answer (at `headAt` of the body) and how many entries of `entrySize` the body
// really holds. `count` is wNum clamped to the body; `last` is the server's own "last page" claim,
// wTotalNum == wStartPos + wNum, computed without 16-bit wrap.
struct PageView {
    uint16_t total = 0;
    uint16_t start = 0;
    uint16_t num = 0;
    std::size_t count = 0;
    bool last = false;
    std::span<const uint8_t> entries;          // count * entrySize bytes
};
// False when the body is too short for the head.
bool ReadPage(std::span<const uint8_t> body, std::size_t headAt, std::size_t entrySize, PageView& out);

template <class T>
T PageEntry(const PageView& page, std::size_t i)
{
    T rec;
    DecodeRecord(page.entries.subspan(i * sizeof(T), sizeof(T)), rec);
    return rec;
}

// The 128-byte record of WM_VLT_LOGIN_RESULT: result text (124 bytes, answer offset 405), the 16-bit
// value (answer 529), the 8-bit value (answer 531) and a zero byte.
#pragma pack(push, 1)
struct LOGIN_RESULT_INFO {
    char     text[124];
    uint16_t value;
    uint8_t  flag;
    uint8_t  zero;
    LOGIN_RESULT_INFO() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};
#pragma pack(pop)
static_assert(sizeof(LOGIN_RESULT_INFO) == 128, "the log-in result record is 128 bytes");

// The parts of a log-in answer (99); false when the body is shorter than 532 bytes.
struct LoginAnswer {
    USER_DETAIL_INFO profile;
    uint16_t result = 0;
    LOGIN_RESULT_INFO record;
};
bool ReadLoginAnswer(std::span<const uint8_t> body, LoginAnswer& out);

// The notice of 760 as handed to its thread (2,216 bytes): long text, short text, head. Texts are kept
// terminated inside their fields (127 and 2,047 characters at most).
#pragma pack(push, 1)
struct NOTICE_CONFIRM_INFO {
    char longText[2048];
    char shortText[128];
    char head[40];
    NOTICE_CONFIRM_INFO() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};
#pragma pack(pop)
static_assert(sizeof(NOTICE_CONFIRM_INFO) == VLT_NOTICE_RECORD_SIZE, "the notice record is 2,216 bytes");
bool ReadNotice(std::span<const uint8_t> body, NOTICE_CONFIRM_INFO& out);

// The first gateway to try: the 8-bit sum of at most 11 account bytes, modulo the number of gateways
// (0 when there are none); and the whole order, -1 standing for the default server at the end.
int FirstGatewayIndex(std::string_view account, int gatewayCount);
std::vector<int> GatewayOrder(std::string_view account, int gatewayCount);

}  // namespace vlt
