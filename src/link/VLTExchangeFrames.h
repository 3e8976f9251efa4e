// VLTExchangeFrames — the request builders of the chat link's smaller exchanges: presence and typing,
// profiles and the user search, friend and flock management, bulletins, picture and error-log requests,
// the echo answer, and the signalling of both file-transfer protocols. Each returns the whole frame as it
// goes on the wire, built with vlt::BuildFrame under the link's rules (texts bounded and terminated
// inside their fields, accounts and flock ids at most 11 characters). Records handed in by a caller are
// copied and their text fields terminated before they go out.
//
// The one-id requests (152 dismiss, 164 quit, 181 flock information, 247 detail, 762 bulletin, 766
// product information) are vlt::BuildIdRequest; the empty 244 is vlt::BuildFrame(MSG_FILE_SERVER_LIST_REQ).
//
// Threads: pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "foundation/CTimeValue.h"
#include "link/VLTExchangeRecords.h"
#include "link/VLTLinkFrames.h"

namespace vlt {

// The own presence as told to the server: a hidden (4) account of user type 3 says online (1).
uint8_t PresenceToSend(uint8_t presence, uint8_t ownUserType);

// Bounded readers of a body: a 16- or 32-bit number at an offset (0 past the end), the text of a field
// (stops at the field's end, the body's end or a NUL), and a text of `length` bytes from an offset, cut at
// the body's end, at a NUL and at `maxLength`.
uint16_t BodyU16(std::span<const uint8_t> body, std::size_t at);
uint32_t BodyU32(std::span<const uint8_t> body, std::size_t at);
std::string BodyField(std::span<const uint8_t> body, std::size_t at, std::size_t width);
std::string BodyTail(std::span<const uint8_t> body, std::size_t at, std::size_t length, std::size_t maxLength);

// printf into a string (at most 1,023 bytes); the format must be a literal.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ASCII letters lower-cased, other bytes (GBK included) kept.
std::string LowerAccount(std::string_view account);

// 143: both accounts lower-cased.
Frame BuildInputState(std::string_view ownAccount, std::string_view peerAccount, uint8_t state);
// 134: the whole own profile.
Frame BuildModifyUserInfo(const USER_DETAIL_INFO& info);
// 136: the search; field 12 is always 1, a page size of 0 becomes 25.
Frame BuildSearchUser(const SEARCH_USER_REQ& request);

// 130, 150, 154, 156, 166, 183: the records as given (texts terminated).
Frame BuildAddFriendRequest(const ADD_FRIEND_REQ& request);
Frame BuildCreateFlock(const CREATE_FLOCK_REQ& request);
Frame BuildInviteFlockUser(const INVITE_FLOCK_USER_REQ& request);
Frame BuildJoinFlock(const JOIN_FLOCK_REQ& request);
Frame BuildModifyFlockInfo(const FLOCK_DETAIL_INFO& info);
Frame BuildModifyFlockNickName(const FLOCK_USER_NICK_INFO& request);
// 131, 155, 157: the head followed by the text; the head's text length is set to the text's (the 155
// text is cut to 127 bytes). Body 72, 80 or 108 bytes plus the text.
Frame BuildAddFriendResponse(const ADD_FRIEND_RSP& head, std::string_view text);
Frame BuildInviteFlockUserResponse(const INVITE_FLOCK_USER_RSP& head, std::string_view text);
Frame BuildJoinFlockResponse(const JOIN_FLOCK_RSP& head, std::string_view text);
// 158, 160, 162 (flock and member) and 254 (flock and own account): 24 bytes.
Frame BuildFlockMemberRequest(uint16_t type, std::string_view flockId, std::string_view account);
// 252: the result byte always goes out 0.
Frame BuildBanFlockUser(const BAN_FLOCK_USER_REQ& request);

// 758: the bulletin copied as written, at most 199 bytes.
Frame BuildSetFlockBulletin(std::string_view ownAccount, std::string_view bulletin, std::string_view flockId);
// 764: the own bulletin.
Frame BuildModifyChatBulletin(const USER_CHAT_BULLETIN& bulletin);
// 747: the echo's byte.
Frame BuildEchoResponse(uint8_t value);
// 210.
Frame BuildUploadPictureRequest(std::string_view ownAccount, std::string_view sender, int32_t sequence,
                                std::string_view pictureName);
// 249: "[<server index>] [YYYYMMDD hh:mm:ss]" in the local time of `now`.
Frame BuildUploadErrorMsg(std::string_view ownAccount, int serverIndex, const CTimeValue& now);

// File-transfer signalling. 243 lower-cases both accounts; the others go out as given.
Frame BuildTransFileRequest(const TRANS_FILE_REQ& request);                       // 241
Frame BuildTransFileResponse(const TRANS_FILE_RSP& response);                     // 242
Frame BuildTransFileConnect(uint16_t type, const TRANS_FILE_CONNECT& connect);    // 246 or 243
Frame BuildOldTransFileRequest(const OLD_TRANS_FILE_REQ& request);                // 120
Frame BuildOldTransFileResponse(const OLD_TRANS_FILE_RSP& response);              // 121
// 122 over the chat link: the head, and a page state's list of missing blocks (at most 1,022 bytes).
Frame BuildOldTransFilePage(const OLD_TRANS_FILE_BLOCK_HEAD& head, std::string_view missing = {});
Frame BuildOldTransFileCancel(const OLD_TRANS_FILE_CANCEL_INFO& cancel);          // 123
Frame BuildOldTransFileLink(const OLD_TRANS_FILE_LINK_INFO& link);                // 222

}  // namespace vlt
