// VLTExchangeRecords — the fixed bodies of the chat link's smaller exchanges: presence and typing, the
// user search, friend and flock management, flock notices, bulletins, picture and error-log requests, and
// the signalling of both file-transfer protocols. Every record is packed, little-endian and zero-filled;
// text fields are written with vlt::CopyField (terminated inside their width) and read with
// vlt::FieldText. The MD5 fields hold 32 hex characters with no terminator: copy them with CopyMd5Field
// and read them with Md5FieldText.
//
// Ownership: a record handed to a window with a window message is allocated by the link and freed by the
// window (or by the poster when the message is dropped). Threads: plain data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "data/VLTContactRecords.h"
#include "data/VLTPictureRecords.h"

#pragma pack(push, 1)

// Handed to the main window for 140 (friend) and 170 (flock member), sent synchronously.
struct USER_STATE_CHANGE {
    ACCOUNT_ID flockId;         // empty for a friend
    ACCOUNT_ID account;
    int32_t    state;           // new presence
    int32_t    kind;            // 0 friend, 1 flock member
    USER_STATE_CHANGE() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};
static_assert(sizeof(USER_STATE_CHANGE) == 32, "USER_STATE_CHANGE is 32 bytes");

// 143, relayed between two chat partners; both accounts lower-cased by the sender.
struct INPUT_STATE_INFO {
    ACCOUNT_ID sender;
    ACCOUNT_ID receiver;
    uint8_t    state;           // 1 typing, 0 stopped
    INPUT_STATE_INFO() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};
static_assert(sizeof(INPUT_STATE_INFO) == 25, "INPUT_STATE_INFO is 25 bytes on the wire");

// 136: exact search (account or nickname) or a search by conditions.
struct SEARCH_USER_REQ {
    ACCOUNT_ID ownAccount;
    int32_t    one;             // always 1
    ACCOUNT_ID account;         // exact search, else empty
    NICK_NAME  nickName;        // exact search, else empty
    char       sex[10];         // "0" male, "1" female, empty for any
    int32_t    ageBand;         // 50 .. 90, 0 for any
    uint8_t    experience;      // 'A' .. 'E', ' ' for any
    char       interests[40];   // 23 characters '0'/'1'; all '0' for any
    uint32_t   tradingStyles;   // 0 for any
    int32_t    zero;
    int32_t    pageSize;        // 25
    SEARCH_USER_REQ() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};
static_assert(sizeof(SEARCH_USER_REQ) == 135, "SEARCH_USER_REQ is 135 bytes on the wire");

// 130.
struct ADD_FRIEND_REQ {
    ACCOUNT_ID requester;
    NICK_NAME  requesterNick;
    ACCOUNT_ID target;
    char       remark[40];      // at most 39 characters
    int32_t    zero;
    ADD_FRIEND_REQ() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};
static_assert(sizeof(ADD_FRIEND_REQ) == 108, "ADD_FRIEND_REQ is 108 bytes on the wire");

// 131: the 72-byte head and, as handed to the main window, the first byte of the text.
struct ADD_FRIEND_RSP {
    ACCOUNT_ID answerer;
    NICK_NAME  answererNick;
    ACCOUNT_ID requester;
    int32_t    sequence;
    uint16_t   agreed;          // 1 agreed, 0 refused
    uint16_t   textLength;
    char       text[1];
    ADD_FRIEND_RSP() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};
static_assert(sizeof(ADD_FRIEND_RSP) == 73, "ADD_FRIEND_RSP is the 72-byte head and one text byte");

// 133: the 28-byte head and the first text byte.
struct DEL_FRIEND_NOTICE {
    ACCOUNT_ID account1;
    ACCOUNT_ID account2;
    uint16_t   result;
    uint16_t   textLength;
    char       text[1];
    DEL_FRIEND_NOTICE() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};
static_assert(sizeof(DEL_FRIEND_NOTICE) == 29, "DEL_FRIEND_NOTICE is the 28-byte head and one text byte");

// 150.
struct CREATE_FLOCK_REQ {
    NICK_NAME name;             // at most 39 characters
    char      intro[80];        // at most 79 characters
    int32_t   sequence;
    CREATE_FLOCK_REQ() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};
static_assert(sizeof(CREATE_FLOCK_REQ) == 124, "CREATE_FLOCK_REQ is 124 bytes on the wire");

// 154.
struct INVITE_FLOCK_USER_REQ {
    ACCOUNT_ID flockId;
    NICK_NAME  flockName;
    ACCOUNT_ID invited;
    ACCOUNT_ID inviter;
    NICK_NAME  inviterNick;
    INVITE_FLOCK_USER_REQ() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};
static_assert(sizeof(INVITE_FLOCK_USER_REQ) == 116, "INVITE_FLOCK_USER_REQ is 116 bytes on the wire");

// 155: the 80-byte head; the text follows it on the wire.
struct INVITE_FLOCK_USER_RSP {
    ACCOUNT_ID flockId;
    ACCOUNT_ID answerer;
    NICK_NAME  answererNick;
    ACCOUNT_ID inviter;
    uint16_t   agreed;
    uint16_t   textLength;
    INVITE_FLOCK_USER_RSP() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};
static_assert(sizeof(INVITE_FLOCK_USER_RSP) == 80, "INVITE_FLOCK_USER_RSP head is 80 bytes");

// 156.
struct JOIN_FLOCK_REQ {
    ACCOUNT_ID applicant;
    NICK_NAME  applicantNick;
    ACCOUNT_ID flockId;
    char       remark[40];      // at most 39 characters
    JOIN_FLOCK_REQ() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};
static_assert(sizeof(JOIN_FLOCK_REQ) == 104, "JOIN_FLOCK_REQ is 104 bytes on the wire");

// 157: the 108-byte head and the first text byte.
struct JOIN_FLOCK_RSP {
    ACCOUNT_ID applicant;
    NICK_NAME  applicantNick;
    ACCOUNT_ID flockId;
    NICK_NAME  flockName;
    uint16_t   agreed;
    uint16_t   textLength;
    char       text[1];
    JOIN_FLOCK_RSP() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};
static_assert(sizeof(JOIN_FLOCK_RSP) == 109, "JOIN_FLOCK_RSP is the 108-byte head and one text byte");

// 171 joined, 172 removed, 174 made manager, 175 no longer manager.
struct FLOCK_MEMBER_NOTICE {
    ACCOUNT_ID flockId;
    ACCOUNT_ID member;
    NICK_NAME  memberNick;
    ACCOUNT_ID operatorAccount;
    NICK_NAME  operatorNick;
    FLOCK_MEMBER_NOTICE() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};
static_assert(sizeof(FLOCK_MEMBER_NOTICE) == 116, "FLOCK_MEMBER_NOTICE is 116 bytes on the wire");

// 173 quit, 177 nickname changed, and the 183 request (flock, own account, new nickname).
struct FLOCK_USER_NICK_INFO {
    ACCOUNT_ID flockId;
    ACCOUNT_ID account;
    NICK_NAME  nickName;
    FLOCK_USER_NICK_INFO() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};
static_assert(sizeof(FLOCK_USER_NICK_INFO) == 64, "FLOCK_USER_NICK_INFO is 64 bytes on the wire");

// 252 request and 253 answer (the request echoed with its result byte).
struct BAN_FLOCK_USER_REQ {
    ACCOUNT_ID flockId;
    ACCOUNT_ID ownAccount;
    ACCOUNT_ID member;
    uint8_t    ban;             // 1 ban, 0 lift
    int32_t    until;           // seconds since 1970 UTC
    uint8_t    result;          // 0 in the request; non-zero success in the answer
    BAN_FLOCK_USER_REQ() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};
static_assert(sizeof(BAN_FLOCK_USER_REQ) == 42, "BAN_FLOCK_USER_REQ is 42 bytes on the wire");

// 758.
struct SET_FLOCK_BULLETIN_REQ {
    ACCOUNT_ID ownAccount;
    char       bulletin[200];   // at most 199 characters
    ACCOUNT_ID flockId;
    SET_FLOCK_BULLETIN_REQ() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};
static_assert(sizeof(SET_FLOCK_BULLETIN_REQ) == 224, "SET_FLOCK_BULLETIN_REQ is 224 bytes on the wire");

// 302.
struct FLOCK_FILE_SHARE_NOTICE {
    ACCOUNT_ID account;         // not read
    ACCOUNT_ID flockId;
    char       fileName[60];
    ACCOUNT_ID sharer;
    NICK_NAME  sharerNick;
    uint8_t    reserved[8];
    int32_t    shareNo;
    uint8_t    reserved2;
    FLOCK_FILE_SHARE_NOTICE() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};
static_assert(sizeof(FLOCK_FILE_SHARE_NOTICE) == 149, "FLOCK_FILE_SHARE_NOTICE is 149 bytes on the wire");

// 305.
struct FLOCK_ALBUM_NOTICE {
    ACCOUNT_ID flockId;
    ACCOUNT_ID uploader;
    NICK_NAME  uploaderNick;
    int32_t    albumNo;
    uint8_t    reserved[4];
    int32_t    pictureCount;
    uint8_t    reserved2[8];
    FLOCK_ALBUM_NOTICE() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};
static_assert(sizeof(FLOCK_ALBUM_NOTICE) == 84, "FLOCK_ALBUM_NOTICE is 84 bytes on the wire");

// 210 is UPLOAD_PICTURE_REQ of data/VLTPictureRecords.h.

// 249.
struct UPLOAD_ERROR_INFO {
    ACCOUNT_ID ownAccount;
    ACCOUNT_ID account;         // empty when sent
    char       text[32];        // "[%d] [%04d%02d%02d %02d:%02d:%02d]"
    UPLOAD_ERROR_INFO() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};
static_assert(sizeof(UPLOAD_ERROR_INFO) == 56, "UPLOAD_ERROR_INFO is 56 bytes on the wire");

// ---- The newer file-transfer protocol (accounts lower-cased) ----

// 241.
struct TRANS_FILE_REQ {
    ACCOUNT_ID sender;
    ACCOUNT_ID receiver;
    uint32_t   fileSize;
    char       fileName[128];
    char       md5[32];         // 32 hex characters, no terminator
    int32_t    partCount;
    int32_t    kind;            // 0 file, 6 picture
    TRANS_FILE_REQ() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};
static_assert(sizeof(TRANS_FILE_REQ) == 196, "TRANS_FILE_REQ is 196 bytes on the wire");

// 242.
struct TRANS_FILE_RSP {
    ACCOUNT_ID account;         // the answering client's own account
    ACCOUNT_ID other;           // the other party
    char       md5[32];
    int32_t    accepted;        // 1 accepted, 0 refused or cancelled
    int32_t    serverIndex;     // file server to use when accepted
    int32_t    kind;
    uint8_t    fromReceiver;    // 1 the receiving side answers, 0 the sending side
    TRANS_FILE_RSP() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};
static_assert(sizeof(TRANS_FILE_RSP) == 69, "TRANS_FILE_RSP is 69 bytes on the wire");

// 246 request and 243 answer.
struct TRANS_FILE_CONNECT {
    ACCOUNT_ID account;         // the building client's own account
    ACCOUNT_ID other;
    char       md5[32];
    int32_t    serverIndex;
    TRANS_FILE_CONNECT() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};
static_assert(sizeof(TRANS_FILE_CONNECT) == 60, "TRANS_FILE_CONNECT is 60 bytes on the wire");

// ---- The older file-transfer protocol ----

// 120.
struct OLD_TRANS_FILE_REQ {
    ACCOUNT_ID sender;
    ACCOUNT_ID receiver;
    int32_t    transferId;
    uint8_t    offerByte;       // ' ' from a chat window, 168 for a chat picture from the main window
    int32_t    six;             // 6
    int32_t    blockSize;       // 2,048
    uint32_t   fileSize;
    char       fileName[128];
    uint8_t    kind;            // 0 file, 6 chat picture
    char       md5[32];
    OLD_TRANS_FILE_REQ() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};
static_assert(sizeof(OLD_TRANS_FILE_REQ) == 202, "OLD_TRANS_FILE_REQ is 202 bytes on the wire");

// 121.
struct OLD_TRANS_FILE_RSP {
    ACCOUNT_ID account;         // the answering client's own account
    ACCOUNT_ID other;
    int32_t    transferId;
    int32_t    accepted;
    int32_t    zero;
    OLD_TRANS_FILE_RSP() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};
static_assert(sizeof(OLD_TRANS_FILE_RSP) == 36, "OLD_TRANS_FILE_RSP is 36 bytes on the wire");

// 122: the head of a block on an older file link, and of a page state on the chat link (head alone).
struct OLD_TRANS_FILE_BLOCK_HEAD {
    ACCOUNT_ID sender;          // of the transfer (a page state: its receiver)
    ACCOUNT_ID receiver;        // of the transfer (a page state: its sender)
    int32_t    transferNo;
    uint16_t   blockCount;
    uint16_t   index;           // block number from 1, or page index from 0
    uint16_t   check;           // data block: check value, else 1
    uint16_t   lastTwo;         // data block: the text's last two characters, else 0
    int32_t    flag;            // 1 data block, 2 page query, 3 page state
    uint16_t   textLength;
    OLD_TRANS_FILE_BLOCK_HEAD() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};
static_assert(sizeof(OLD_TRANS_FILE_BLOCK_HEAD) == 42, "OLD_TRANS_FILE_BLOCK_HEAD is 42 bytes on the wire");

// 123.
struct OLD_TRANS_FILE_CANCEL_INFO {
    ACCOUNT_ID account;         // the sending client's own account
    ACCOUNT_ID other;
    int32_t    transferId;
    uint8_t    direction;       // 0 when this client sends it
    OLD_TRANS_FILE_CANCEL_INFO() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};
static_assert(sizeof(OLD_TRANS_FILE_CANCEL_INFO) == 29, "OLD_TRANS_FILE_CANCEL_INFO is 29 bytes on the wire");

// 222.
struct OLD_TRANS_FILE_LINK_INFO {
    ACCOUNT_ID      receiver;
    ACCOUNT_ID      sender;
    IP_ADDRESS_TEXT address;    // dotted address of the older file server
    int32_t         transferId; // the value at offset 25 of that server's log-in answer
    uint8_t         linkNo;     // 1 .. 5
    int32_t         value;      // the value at offset 29 of that answer
    OLD_TRANS_FILE_LINK_INFO() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};
static_assert(sizeof(OLD_TRANS_FILE_LINK_INFO) == 53, "OLD_TRANS_FILE_LINK_INFO is 53 bytes on the wire");

#pragma pack(pop)

namespace vlt {

// An MD5 field of 32 bytes: the hex text copied without terminator (cut at 32, zero-filled behind).
template <std::size_t N>
inline void CopyMd5Field(char (&dst)[N], std::string_view md5)
{
    static_assert(N == 32, "MD5 fields are 32 bytes");
    std::memset(dst, 0, N);
    std::memcpy(dst, md5.data(), md5.size() < N ? md5.size() : N);
}

template <std::size_t N>
inline std::string Md5FieldText(const char (&src)[N])
{
    return FieldText(src, N);
}

}  // namespace vlt
