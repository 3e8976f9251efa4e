/*
 * Turns requests into wire bytes and received bytes back into bounded values, with no state kept
 * between calls. A request is laid out at fixed offsets in a zeroed body, and BuildFrame puts the
 * head before it. In the other direction ReadFrame checks the head and yields a view of the body,
 * which the page, log-in and notice readers can pick apart after their own length checks. The
 * gateway functions turn an account into an order of connection attempts.
 */
#include "link/VLTLinkFrames.h"

#include <algorithm>
#include <cstring>

#include "data/FixedField.h"

namespace vlt {

namespace {

void PutU16(uint8_t* at, uint16_t v)
{
    // Low byte first, whatever the machine's own order: 0x1234 is stored as 34 12, and GetU16
    // reverses it.
    at[0] = static_cast<uint8_t>(v & 0xFF);
    at[1] = static_cast<uint8_t>(v >> 8);
}

uint16_t GetU16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

void PutText(uint8_t* at, std::size_t width, std::string_view text)
{
    CopyField(reinterpret_cast<char*>(at), width, text);
}

void PutI32(uint8_t* at, int32_t v)
{
    std::memcpy(at, &v, sizeof v);       // records are little-endian (checked in the records header)
}

}  // namespace

Frame BuildFrame(uint16_t type, std::span<const uint8_t> body)
{
    std::vector<uint8_t> buffer(VLT_BUILD_BUFFER, 0);
    // A longer body is cut without any signal to the caller, and the length field then holds the
    // cut size, so head and body still agree.
    const std::size_t length = std::min(body.size(), VLT_BUILD_BUFFER - VLT_FRAME_HEAD);
    const uint32_t magic = VLT_FRAME_MAGIC;
    std::memcpy(buffer.data(), &magic, 4);
    PutU16(buffer.data() + 4, type);
    PutU16(buffer.data() + 6, static_cast<uint16_t>(length));
    // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (length)
        std::memcpy(buffer.data() + VLT_FRAME_HEAD, body.data(), length);
    buffer.resize(VLT_FRAME_HEAD + length);
    return buffer;
}

// The combination is an XOR, so a second call with the same account restores bytes 0 to 10; byte
// 11 is cleared each time. An empty account leaves the four starting values in use.
void CombinePassword(std::string_view account, uint8_t field[12])
{
    uint8_t key[4] = {0x5A, 0xA5, 0x3C, 0xC3};
    const std::size_t n = std::min<std::size_t>(account.size(), 11);
    for (std::size_t i = 0; i < n && account[i] != '\0'; ++i) {
        uint8_t& k = key[i % 4];
        // Rotates the byte left by one bit, then mixes in the character. For a first character 'A'
        // (0x41), 0x5A becomes 0xB4 and then 0xF5.
        k = static_cast<uint8_t>(((k << 1) | (k >> 7)) ^ static_cast<uint8_t>(account[i]));
    }
    for (int i = 0; i < 12; ++i)
        field[i] = static_cast<uint8_t>(field[i] ^ key[i % 4]);
    field[11] = 0;
}

Frame BuildLoginRequest(std::string_view account, std::string_view password, std::string_view version,
                        uint8_t lastOnlineState)
{
    uint8_t body[VLT_LOGIN_REQ_BODY] = {};
    PutText(body, 12, account);
    PutText(body + 12, 12, password);
    // Works in place, so the password must already be in its field, padded to 12 bytes.
    CombinePassword(account, body + 12);
    PutText(body + 24, 20, version);
    body[44] = lastOnlineState == 0 ? 1 : lastOnlineState;
    Frame frame = BuildFrame(MSG_LOGIN_REQ, body);
    std::memset(body, 0, sizeof body);     // the password does not stay on the stack
    return frame;
}

Frame BuildIdRequest(uint16_t type, std::string_view id)
{
    uint8_t body[12] = {};
    PutText(body, 12, id);
    return BuildFrame(type, body);
}

Frame BuildModifyFriendGroup(const GROUP_INFO& group)
{
    // The caller's record is const, so the terminator is set in a copy.
    GROUP_INFO copy = group;
    // The name is a text field: keep it terminated whatever the caller left in it.
    copy.name[sizeof copy.name - 1] = '\0';
    return BuildRecordFrame(MSG_MODIFY_FRIEND_GROUP, copy);
}

Frame BuildTurnToGroup(std::string_view account, int32_t groupId)
{
    uint8_t body[16] = {};
    PutText(body, 12, account);
    PutI32(body + 12, groupId);
    return BuildFrame(MSG_TURN_TO_GROUP, body);
}

Frame BuildOnlineState(uint8_t state)
{
    const uint8_t body[1] = {state};
    return BuildFrame(MSG_ONLINE_STATE, body);
}

Frame BuildAccountExtraRequest(std::string_view ownAccount, std::string_view account)
{
    uint8_t body[24] = {};
    PutText(body, 12, ownAccount);
    PutText(body + 12, 12, account);
    return BuildFrame(MSG_ACCOUNT_EXTRA_REQ, body);
}

Frame BuildNoticeConfirmResponse(std::string_view noticeAccount, std::string_view ownAccount,
                                 std::string_view ownNickName, int32_t now)
{
    uint8_t body[VLT_NOTICE_CONFIRM_RSP_BODY] = {};
    PutText(body, 12, noticeAccount);
    PutText(body + 12, 12, ownAccount);
    PutText(body + 24, 40, ownNickName);
    // The fields lie end to end: 12 + 12 + 40 bytes put the time at offset 64.
    PutI32(body + 64, now);
    return BuildFrame(MSG_NOTICE_CONFIRM_RSP, body);
}

// A length field larger than the data is clamped, not refused: 100 announced with 60 bytes after
// the head gives a 60-byte body and true. The body points into the caller's bytes and is valid
// only as long as they are.
bool ReadFrame(std::span<const uint8_t> bytes, FrameView& out)
{
    if (bytes.size() < VLT_FRAME_HEAD)
        return false;
    uint32_t magic = 0;
    std::memcpy(&magic, bytes.data(), 4);
    if (magic != VLT_FRAME_MAGIC)
        return false;
    out.type = GetU16(bytes.data() + 4);
    const std::size_t length = std::min<std::size_t>(GetU16(bytes.data() + 6), bytes.size() - VLT_FRAME_HEAD);
    out.body = bytes.subspan(VLT_FRAME_HEAD, length);
    return true;
}

bool ReadPage(std::span<const uint8_t> body, std::size_t headAt, std::size_t entrySize, PageView& out)
{
    out = PageView{};
    if (entrySize == 0 || body.size() < headAt + VLT_PAGE_HEAD)
        return false;
    out.total = GetU16(body.data() + headAt);
    out.start = GetU16(body.data() + headAt + 2);
    out.num = GetU16(body.data() + headAt + 4);
    // Uses the announced num, not the clamped count: total 50, start 40, num 10 is the last page
    // even if the body has room for only 7 entries.
    out.last = static_cast<uint32_t>(out.total) == static_cast<uint32_t>(out.start) + out.num;
    const std::size_t room = (body.size() - headAt - VLT_PAGE_HEAD) / entrySize;
    out.count = std::min<std::size_t>(out.num, room);
    out.entries = body.subspan(headAt + VLT_PAGE_HEAD, out.count * entrySize);
    return true;
}

// The length check covers every fixed offset below, the highest being 531. On false, out keeps its
// former contents, whereas ReadNotice and ReadPage clear theirs first.
bool ReadLoginAnswer(std::span<const uint8_t> body, LoginAnswer& out)
{
    if (body.size() < VLT_LOGIN_RSP_MIN_BODY)
        return false;
    DecodeRecord(body.first(sizeof(USER_DETAIL_INFO)), out.profile);
    out.result = GetU16(body.data() + 401);
    out.record = LOGIN_RESULT_INFO();
    CopyField(out.record.text, FieldText(reinterpret_cast<const char*>(body.data() + 405), 124));
    out.record.value = GetU16(body.data() + 529);
    out.record.flag = body[531];
    return true;
}

bool ReadNotice(std::span<const uint8_t> body, NOTICE_CONFIRM_INFO& out)
{
    out = NOTICE_CONFIRM_INFO();
    if (body.size() < VLT_NOTICE_CONFIRM_REQ_BODY)
        return false;
    const char* p = reinterpret_cast<const char*>(body.data());
    // The head is copied as raw bytes with no terminator added, unlike the two texts.
    std::memcpy(out.head, p, sizeof out.head);
    CopyField(out.shortText, FieldText(p + 108, 128));
    CopyField(out.longText, FieldText(p + 236, 2048));
    return true;
}

// The sum wraps at 256, so the same account and count give the same start. "AB" is 65 + 66 = 131,
// which with 4 gateways gives index 3.
int FirstGatewayIndex(std::string_view account, int gatewayCount)
{
    if (gatewayCount <= 0)
        return 0;
    uint8_t sum = 0;
    for (std::size_t i = 0; i < account.size() && i < 11 && account[i] != '\0'; ++i)
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(account[i]));
    return sum % gatewayCount;
}

// Starts at the account's own gateway and wraps round, so each index appears once: first 3 of 4
// gives 3, 0, 1, 2, -1. With no gateways the list is just -1.
std::vector<int> GatewayOrder(std::string_view account, int gatewayCount)
{
    std::vector<int> order;
    const int first = FirstGatewayIndex(account, gatewayCount);
    for (int i = 0; i < gatewayCount; ++i)
        order.push_back((first + i) % gatewayCount);
    order.push_back(-1);
    return order;
}

}  // namespace vlt
