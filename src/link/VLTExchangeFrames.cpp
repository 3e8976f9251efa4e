/*
 * Packs the requests and answers of the link's smaller exchanges into frames, and reads numbers
 * and texts out of received bodies. A builder that is given a record works on a copy: it rewrites
 * the text fields, sets the values the frame fixes, and hands the bytes to the frame builder.
 * Where a text follows the head, it is cut first, so that the length in the head matches the bytes
 * sent. The readers check the offset against the body and give zero or an empty string when
 * nothing is there. No state is shared between calls.
 */
#include "link/VLTExchangeFrames.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "data/FixedField.h"

namespace vlt {

namespace {

// Re-writes a text field through the one bounded copy: terminated inside its width, zero behind the text.
template <std::size_t N>
void Tidy(char (&field)[N])
{
    // The text is taken out into a string of its own first, because the copy writes over the very
    // field it came from.
    const std::string text = FieldText(field);
    CopyField(field, text);
}

// Each field arrives as a reference to its array, so its width is deduced and fields of different
// sizes can share one call. A pointer would not compile here.
template <class... Fields>
void TidyAll(Fields&... fields)
{
    (Tidy(fields), ...);
}

template <class T>
std::span<const uint8_t> BytesOf(const T& record, std::size_t size = sizeof(T))
{
    // The span only borrows the record's bytes, so the record must stay alive until the frame is
    // built.
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&record), size);
}

// The head (first headSize bytes of the record) followed by the text.
template <class T>
Frame HeadAndText(uint16_t type, const T& head, std::size_t headSize, std::string_view text)
{
    // headSize may be smaller than the record, which leaves the record's tail out of the frame; it
    // must never be larger, or the copy would read past the record.
    std::vector<uint8_t> body(headSize + text.size());
    std::memcpy(body.data(), &head, headSize);
    if (!text.empty())
        std::memcpy(body.data() + headSize, text.data(), text.size());
    return BuildFrame(type, body);
}

// The file-transfer records of both protocols name their parties alike: an offer its sender, receiver and
// file name, every other signal the own account and the other party.
template <class Offer>
Frame OfferFrame(uint16_t type, Offer copy)
{
    // The parameter is a copy by value, so tidying it leaves the caller's record as it was.
    TidyAll(copy.sender, copy.receiver, copy.fileName);
    return BuildRecordFrame(type, copy);
}

template <class Signal>
Frame PartiesFrame(uint16_t type, Signal copy)
{
    TidyAll(copy.account, copy.other);
    return BuildRecordFrame(type, copy);
}

// A text behind a head never exceeds what one frame may carry.
std::string_view BoundText(std::string_view text, std::size_t headSize, std::size_t limit = VLT_BUILD_BUFFER)
{
    // The sizes are unsigned: the frame head and headSize together must not exceed limit, or room
    // wraps to a huge value and nothing is cut.
    const std::size_t room = limit - VLT_FRAME_HEAD - headSize;
    return text.substr(0, std::min(text.size(), room));
}

}  // namespace

uint16_t BodyU16(std::span<const uint8_t> body, std::size_t at)
{
    // Comparing the bytes left avoids computing at + 2, which could wrap for a huge offset. With
    // 10 bytes and at = 9 only one is left, so the result is 0, which a caller cannot tell from a
    // sent zero.
    if (at > body.size() || body.size() - at < 2)
        return 0;
    // Low byte first: 0x34 followed by 0x12 reads as 0x1234.
    return static_cast<uint16_t>(body[at] | (body[at + 1] << 8));
}

uint32_t BodyU32(std::span<const uint8_t> body, std::size_t at)
{
    if (at > body.size() || body.size() - at < 4)
        return 0;
    // Copying the bytes works at any offset, aligned or not, and takes them in the machine's own
    // byte order.
    uint32_t v = 0;
    std::memcpy(&v, body.data() + at, 4);
    return v;
}

std::string BodyField(std::span<const uint8_t> body, std::size_t at, std::size_t width)
{
    if (at >= body.size())
        return std::string();
    // A body that ends inside the field still yields the part that came: width 12 with 5 bytes
    // left reads 5.
    return FieldText(reinterpret_cast<const char*>(body.data() + at), std::min(width, body.size() - at));
}

std::string BodyTail(std::span<const uint8_t> body, std::size_t at, std::size_t length, std::size_t maxLength)
{
    if (at >= body.size())
        return std::string();
    // The smallest of three bounds wins, so a stated length cannot lead outside the body: length
    // 300, maxLength 127 and 50 bytes left read 50.
    return FieldText(reinterpret_cast<const char*>(body.data() + at), std::min({length, maxLength, body.size() - at}));
}

std::string FormatText(const char* format, ...)
{
    // Longer results are cut to 1023 bytes plus the terminator.
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

uint8_t PresenceToSend(uint8_t presence, uint8_t ownUserType)
{
    // Only the hidden state of a user of type 3 is replaced, by online; every other combination
    // passes unchanged.
    return (presence == VLT_STATE_HIDE && ownUserType == 3) ? static_cast<uint8_t>(VLT_STATE_ONLINE) : presence;
}

std::string LowerAccount(std::string_view account)
{
    // Only the letters A to Z change, whatever the locale: "Bob7" becomes "bob7".
    std::string out(account);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

Frame BuildInputState(std::string_view ownAccount, std::string_view peerAccount, uint8_t state)
{
    // Both accounts go out in lower case, whatever spelling the caller holds.
    INPUT_STATE_INFO info;
    CopyField(info.sender, LowerAccount(ownAccount));
    CopyField(info.receiver, LowerAccount(peerAccount));
    info.state = state;
    return BuildRecordFrame(MSG_INPUT_STATE, info);
}

Frame BuildModifyUserInfo(const USER_DETAIL_INFO& info)
{
    USER_DETAIL_INFO copy = info;
    TidyAll(copy.user.account, copy.user.nickName, copy.user.signature, copy.phone, copy.mobile, copy.email,
            copy.ipAddress, copy.sex, copy.interests, copy.birthday, copy.area, copy.seatNo, copy.clientVersion);
    return BuildRecordFrame(MSG_MODIFY_USER_INFO_REQ, copy);
}

Frame BuildSearchUser(const SEARCH_USER_REQ& request)
{
    // The fields one and zero are overwritten whatever the caller put there, and a page size of 0
    // becomes 25.
    SEARCH_USER_REQ copy = request;
    TidyAll(copy.ownAccount, copy.account, copy.nickName, copy.sex, copy.interests);
    copy.one = 1;
    copy.zero = 0;
    if (copy.pageSize == 0)
        copy.pageSize = 25;
    return BuildRecordFrame(MSG_SEARCH_USER_REQ, copy);
}

Frame BuildAddFriendRequest(const ADD_FRIEND_REQ& request)
{
    ADD_FRIEND_REQ copy = request;
    TidyAll(copy.requester, copy.requesterNick, copy.target, copy.remark);
    copy.zero = 0;
    return BuildRecordFrame(MSG_ADD_FRIEND_REQ, copy);
}

Frame BuildCreateFlock(const CREATE_FLOCK_REQ& request)
{
    CREATE_FLOCK_REQ copy = request;
    TidyAll(copy.name, copy.intro);
    return BuildRecordFrame(MSG_CREATE_FLOCK_REQ, copy);
}

Frame BuildInviteFlockUser(const INVITE_FLOCK_USER_REQ& request)
{
    INVITE_FLOCK_USER_REQ copy = request;
    TidyAll(copy.flockId, copy.flockName, copy.invited, copy.inviter, copy.inviterNick);
    return BuildRecordFrame(MSG_INVITE_FLOCK_USER_REQ, copy);
}

Frame BuildJoinFlock(const JOIN_FLOCK_REQ& request)
{
    JOIN_FLOCK_REQ copy = request;
    TidyAll(copy.applicant, copy.applicantNick, copy.flockId, copy.remark);
    return BuildRecordFrame(MSG_JOIN_FLOCK_REQ, copy);
}

Frame BuildModifyFlockInfo(const FLOCK_DETAIL_INFO& info)
{
    FLOCK_DETAIL_INFO copy = info;
    TidyAll(copy.flock.flockId, copy.flock.name, copy.creator, copy.intro, copy.bulletin);
    return BuildRecordFrame(MSG_MODIFY_FLOCK_INFO_REQ, copy);
}

Frame BuildModifyFlockNickName(const FLOCK_USER_NICK_INFO& request)
{
    FLOCK_USER_NICK_INFO copy = request;
    TidyAll(copy.flockId, copy.account, copy.nickName);
    return BuildRecordFrame(MSG_MODIFY_FLOCK_NICKNAME_REQ, copy);
}

Frame BuildAddFriendResponse(const ADD_FRIEND_RSP& head, std::string_view text)
{
    ADD_FRIEND_RSP copy = head;
    TidyAll(copy.answerer, copy.answererNick, copy.requester);
    // The cut must come before textLength is set, and both before the head is copied into the
    // body. The 72 is the head's size on the wire and has to be the same in both calls.
    text = BoundText(text, 72);
    copy.textLength = static_cast<uint16_t>(text.size());
    return HeadAndText(MSG_ADD_FRIEND_RSP, copy, 72, text);
}

Frame BuildInviteFlockUserResponse(const INVITE_FLOCK_USER_RSP& head, std::string_view text)
{
    INVITE_FLOCK_USER_RSP copy = head;
    TidyAll(copy.flockId, copy.answerer, copy.answererNick, copy.inviter);
    // This answer has a tighter limit than a full frame: a text of 200 bytes goes out as 127, with
    // 127 as its length. The whole record precedes it.
    text = text.substr(0, std::min<std::size_t>(text.size(), 127));
    copy.textLength = static_cast<uint16_t>(text.size());
    return HeadAndText(MSG_INVITE_FLOCK_USER_RSP, copy, sizeof copy, text);
}

Frame BuildJoinFlockResponse(const JOIN_FLOCK_RSP& head, std::string_view text)
{
    JOIN_FLOCK_RSP copy = head;
    TidyAll(copy.applicant, copy.applicantNick, copy.flockId, copy.flockName);
    // As in the friend answer, but with a head of 108 bytes, again used for both the cut and the
    // copy.
    text = BoundText(text, 108);
    copy.textLength = static_cast<uint16_t>(text.size());
    return HeadAndText(MSG_JOIN_FLOCK_RSP, copy, 108, text);
}

Frame BuildFlockMemberRequest(uint16_t type, std::string_view flockId, std::string_view account)
{
    // Two 12-byte fields back to back: the flock id at 0, the account at 12. As an array, body
    // gives BytesOf its full 24 bytes.
    char body[24] = {};
    CopyField(body, 12, flockId);
    CopyField(body + 12, 12, account);
    return BuildFrame(type, BytesOf(body));
}

Frame BuildBanFlockUser(const BAN_FLOCK_USER_REQ& request)
{
    BAN_FLOCK_USER_REQ copy = request;
    TidyAll(copy.flockId, copy.ownAccount, copy.member);
    // A request carries no result, so a value left in the caller's record is cleared.
    copy.result = 0;
    return BuildRecordFrame(MSG_BAN_FLOCK_USER_REQ, copy);
}

Frame BuildSetFlockBulletin(std::string_view ownAccount, std::string_view bulletin, std::string_view flockId)
{
    SET_FLOCK_BULLETIN_REQ request;
    CopyField(request.ownAccount, ownAccount);
    CopyField(request.bulletin, bulletin);
    CopyField(request.flockId, flockId);
    return BuildRecordFrame(MSG_SET_FLOCK_BULLETIN_REQ, request);
}

Frame BuildModifyChatBulletin(const USER_CHAT_BULLETIN& bulletin)
{
    USER_CHAT_BULLETIN copy = bulletin;
    TidyAll(copy.account, copy.bulletin);
    return BuildRecordFrame(MSG_MODIFY_CHAT_BULLETIN_REQ, copy);
}

Frame BuildEchoResponse(uint8_t value)
{
    const uint8_t body[1] = {value};
    return BuildFrame(MSG_ECHO_RSP, body);
}

Frame BuildUploadPictureRequest(std::string_view ownAccount, std::string_view sender, int32_t sequence,
                                std::string_view pictureName)
{
    // The braces zero the request before its fields are filled.
    UPLOAD_PICTURE_REQ request{};
    CopyField(request.szUserID, ownAccount);
    CopyField(request.szSenderID, sender);
    request.nSequence = sequence;
    CopyMd5Field(request.szPicName, pictureName);
    return BuildRecordFrame(MSG_UPLOAD_PICTURE_REQ, request);
}

Frame BuildUploadErrorMsg(std::string_view ownAccount, int serverIndex, const CTimeValue& now)
{
    UPLOAD_ERROR_INFO info;
    CopyField(info.ownAccount, ownAccount);
    char text[64];
    // Zero padding keeps the time stamp at a fixed width: month 3 and day 5 are written as 0305.
    std::snprintf(text, sizeof text, "[%d] [%04d%02d%02d %02d:%02d:%02d]", serverIndex, now.GetYear(), now.GetMonth(),
                  now.GetDay(), now.GetHour(), now.GetMinute(), now.GetSecond());
    CopyField(info.text, text);
    return BuildRecordFrame(MSG_UPLOAD_ERROR_MSG, info);
}

Frame BuildTransFileRequest(const TRANS_FILE_REQ& request)
{
    return OfferFrame(MSG_TRANS_FILE_REQ, request);
}

Frame BuildTransFileResponse(const TRANS_FILE_RSP& response)
{
    return PartiesFrame(MSG_TRANS_FILE_RSP, response);
}

Frame BuildTransFileConnect(uint16_t type, const TRANS_FILE_CONNECT& connect)
{
    TRANS_FILE_CONNECT copy = connect;
    // Only the connect response has its accounts put in lower case; another type keeps the
    // caller's spelling.
    if (type == MSG_TRANS_FILE_CONNECT_RSP) {
        CopyField(copy.account, LowerAccount(FieldText(copy.account)));
        CopyField(copy.other, LowerAccount(FieldText(copy.other)));
    }
    return PartiesFrame(type, copy);
}

Frame BuildOldTransFileRequest(const OLD_TRANS_FILE_REQ& request)
{
    return OfferFrame(MSG_OLD_TRANS_FILE_REQ, request);
}

Frame BuildOldTransFileResponse(const OLD_TRANS_FILE_RSP& response)
{
    return PartiesFrame(MSG_OLD_TRANS_FILE_RSP, response);
}

Frame BuildOldTransFilePage(const OLD_TRANS_FILE_BLOCK_HEAD& head, std::string_view missing)
{
    OLD_TRANS_FILE_BLOCK_HEAD copy = head;
    TidyAll(copy.sender, copy.receiver);
    // The head, then the list of missing blocks (16-bit offsets within the page) when there is one.
    const std::size_t n = std::min<std::size_t>(missing.size() & ~std::size_t{1}, 1022);
    // n is even, since an offset takes two bytes, and at most 1022, which is 511 offsets: 7 bytes
    // of input give 6, and 2000 give 1022. With no missing blocks the length is 0 and the head
    // goes alone.
    copy.textLength = static_cast<uint16_t>(n);
    std::vector<uint8_t> body(sizeof copy + n);
    std::memcpy(body.data(), &copy, sizeof copy);
    if (n > 0) std::memcpy(body.data() + sizeof copy, missing.data(), n);
    return BuildFrame(MSG_OLD_TRANS_FILE_BLOCK, body);
}

Frame BuildOldTransFileCancel(const OLD_TRANS_FILE_CANCEL_INFO& cancel)
{
    return PartiesFrame(MSG_OLD_TRANS_FILE_CANCEL, cancel);
}

Frame BuildOldTransFileLink(const OLD_TRANS_FILE_LINK_INFO& link)
{
    // This record names sender and receiver and adds an address, so it fits neither of the shared
    // helpers and is tidied here.
    OLD_TRANS_FILE_LINK_INFO copy = link;
    TidyAll(copy.receiver, copy.sender, copy.address);
    return BuildRecordFrame(MSG_OLD_TRANS_FILE_LINK, copy);
}

}  // namespace vlt
