// VLTContactRecords — the plain records of the contact model and of the account: the user, friends,
// groups, flocks and their members, bans, gateways, file servers, remembered accounts, recent chats,
// the message font and the file-transfer task.
//
// Wire records (everything with a static_assert) are packed, little-endian, zero-filled, with
// fixed-width GBK text fields written through vlt::CopyField; a record is copied whole. Records that
// never leave the process (LOGIN_USER_INFO, RECENT_CHAT_DATA, TRANS_FILE_TASK) have no binding size.
// Time fields are 32-bit seconds since 1970 UTC (the number a CTimeValue holds).
//
// Ownership: the data manager's maps own the records handed to them; records that cross threads are
// allocated by the sender and freed by the receiver. Threads: plain data, no locking of their own.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "data/FixedField.h"

static_assert(std::endian::native == std::endian::little, "records are laid out little-endian");

using ACCOUNT_ID = char[12];        // account or flock id, at most 11 characters
using NICK_NAME = char[40];         // nickname or name, at most 39 characters
using IP_ADDRESS_TEXT = char[20];   // host name or dotted address, at most 19 characters

// Presence values of USER_INFO::state (4 only for the own presence).
enum : uint8_t { VLT_STATE_OFFLINE = 0, VLT_STATE_ONLINE = 1, VLT_STATE_BUSY = 2, VLT_STATE_AWAY = 3, VLT_STATE_HIDE = 4 };

#pragma pack(push, 1)

// One user as listed: a flock member, the head of a friend or detail record. In a flock's member list
// userType carries the member's role (0 member, 1 manager, 2 creator).
struct USER_INFO {
    ACCOUNT_ID account;
    NICK_NAME  nickName;        // empty: windows show the account
    uint8_t    userType;        // 1 service account; the own type selects behaviour in many places
    uint8_t    state;           // presence, VLT_STATE_*
    char       signature[64];
    USER_INFO() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};
static_assert(sizeof(USER_INFO) == 118, "USER_INFO is 118 bytes on the wire");

struct FRIEND_INFO {
    USER_INFO user;             // 118 bytes
    int32_t   groupId;          // the GROUP_INFO the friend is filed under
    FRIEND_INFO() : groupId(0) {}
};
static_assert(sizeof(FRIEND_INFO) == 122, "FRIEND_INFO is 122 bytes on the wire");

// A user's profile: the own record, the modify-profile body and the head of the detail answers.
struct USER_DETAIL_INFO {
    USER_INFO user;
    char      phone[32];
    char      mobile[32];
    char      email[60];
    IP_ADDRESS_TEXT ipAddress;  // filled by the server, sent back unchanged
    char      sex[10];          // decimal text: "0" male, other numbers female
    char      interests[40];    // 23 characters '0'/'1'
    uint8_t   experience;       // 'A' (65) .. 'E' (69)
    uint32_t  tradingStyles;    // bit set: 1 fundamental, 2 trend, 4 programmed, 8 arbitrage, 16 hedging, 32 other
    int32_t   ageBand;          // decade of birth: 50, 60, 70, 80, 90
    char      birthday[10];     // "%d-%d" month-day, "0-0" when not given
    char      area[40];
    char      seatNo[10];
    char      clientVersion[20];  // server-filled, sent back unchanged
    USER_DETAIL_INFO() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};
static_assert(sizeof(USER_DETAIL_INFO) == 401, "USER_DETAIL_INFO is 401 bytes on the wire");

// The newer detail answer as kept: the profile and the area text the windows show.
struct USER_DETAIL_INFO_NEW {
    USER_DETAIL_INFO detail;
    char             areaText[50];
    USER_DETAIL_INFO_NEW() { std::memset(areaText, 0, sizeof areaText); }
};
static_assert(sizeof(USER_DETAIL_INFO_NEW) == 451, "USER_DETAIL_INFO_NEW is 451 bytes on the wire");

struct USER_CHAT_BULLETIN {
    ACCOUNT_ID account;
    char       bulletin[512];
    USER_CHAT_BULLETIN() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};
static_assert(sizeof(USER_CHAT_BULLETIN) == 524, "USER_CHAT_BULLETIN is 524 bytes on the wire");

struct USER_PRODUCT_INFO {
    char account[32];           // 32 bytes here, not an ACCOUNT_ID
    char text[512];             // "||" marks line breaks on the wire; the link turns them into CR LF
    USER_PRODUCT_INFO() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};
static_assert(sizeof(USER_PRODUCT_INFO) == 544, "USER_PRODUCT_INFO is 544 bytes on the wire");

struct SEARCH_RESULT_INFO {
    ACCOUNT_ID account;
    NICK_NAME  nickName;
    char       sex[10];
    int32_t    ageBand;
    uint8_t    experience;
    char       area[50];        // empty is shown as "其他"
    SEARCH_RESULT_INFO() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};
static_assert(sizeof(SEARCH_RESULT_INFO) == 117, "SEARCH_RESULT_INFO is 117 bytes on the wire");

struct GROUP_INFO {
    int32_t   groupId;          // map key "%d-0"
    NICK_NAME name;
    uint8_t   expanded;         // 1 when the group's node is shown opened
    GROUP_INFO() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};
static_assert(sizeof(GROUP_INFO) == 45, "GROUP_INFO is 45 bytes on the wire");

struct SYS_GROUP_INFO {
    int32_t groupId;            // map key "0-%d"
    char    name[32];
    SYS_GROUP_INFO() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};
static_assert(sizeof(SYS_GROUP_INFO) == 36, "SYS_GROUP_INFO is 36 bytes on the wire");

struct FLOCK_INFO {
    ACCOUNT_ID flockId;
    NICK_NAME  name;
    uint8_t    authType;        // 0 anyone may join, 1 managers' consent, 2 nobody
    FLOCK_INFO() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};
static_assert(sizeof(FLOCK_INFO) == 53, "FLOCK_INFO is 53 bytes on the wire");

struct FLOCK_DETAIL_INFO {
    FLOCK_INFO flock;
    ACCOUNT_ID creator;
    int32_t    createTime;      // seconds since 1970 UTC
    char       intro[80];
    char       bulletin[200];
    FLOCK_DETAIL_INFO() : createTime(0)
    {
        std::memset(creator, 0, sizeof creator);
        std::memset(intro, 0, sizeof intro);
        std::memset(bulletin, 0, sizeof bulletin);
    }
};
static_assert(sizeof(FLOCK_DETAIL_INFO) == 349, "FLOCK_DETAIL_INFO is 349 bytes on the wire");

// One speaking ban. A new record holds state 0 and 2023-01-01 08:00:00 local time.
struct BAN_USER_INFO {
    ACCOUNT_ID account;
    uint8_t    state;           // 1 banned, 0 not banned
    int32_t    until;           // seconds since 1970 UTC
    BAN_USER_INFO();
};
static_assert(sizeof(BAN_USER_INFO) == 17, "BAN_USER_INFO is 17 bytes on the wire");

struct GATEWAY_INFO {
    IP_ADDRESS_TEXT address;
    int32_t         port;
    GATEWAY_INFO() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};
static_assert(sizeof(GATEWAY_INFO) == 24, "GATEWAY_INFO is 24 bytes on the wire");

struct FILE_SERVER_INFO {
    int32_t         index;      // 1-based; the map key
    IP_ADDRESS_TEXT address;
    int32_t         port;
    FILE_SERVER_INFO() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};
static_assert(sizeof(FILE_SERVER_INFO) == 28, "FILE_SERVER_INFO is 28 bytes on the wire");

// The font of a chat message on the wire (offset 80 of the chat-message body).
struct MSG_FONT_INFO {
    uint32_t colour;
    int32_t  height;            // -(size + (size + 1) / 3)
    int32_t  size;              // point size
    int32_t  resolution;        // always 96
    uint8_t  flag;              // always 0
    uint8_t  charset;           // always 134
    uint8_t  reserved[3];
    uint8_t  style;             // bit 0 bold, bit 1 italic, bit 2 underline
    char     face[64];          // at most 63 bytes; "宋体" when the font has none
    MSG_FONT_INFO() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};
static_assert(sizeof(MSG_FONT_INFO) == 86, "MSG_FONT_INFO is 86 bytes on the wire");

// The key of one conversation; log texts print it "%d-%s".
struct CHAT_FLAG_INFO {
    int32_t ChatType;           // 0 friend, 1 flock
    char    ChatFlag[32];       // 32 bytes here, not an ACCOUNT_ID
    CHAT_FLAG_INFO() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};
static_assert(sizeof(CHAT_FLAG_INFO) == 36, "CHAT_FLAG_INFO is 36 bytes on the wire");

// A remembered account of the log-in window (section "User%d" of VLTClient.ini). In-process only.
struct LOGIN_USER_INFO {
    char    userName[32];
    char    password[32];       // empty unless remembered
    int32_t rememberPassword;   // 1 when a password is stored
    int32_t autoLogin;          // forced to 0 unless the account is the last one used
    int32_t lastUsed;
    uint8_t onlineState;        // presence to log in with
    LOGIN_USER_INFO() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};

// One entry of the recent-conversation list. In-process only.
struct RECENT_CHAT_DATA {
    ACCOUNT_ID ChatFlag;        // friend account or flock id
    int32_t    ChatType;        // 0 friend, 1 flock
    int32_t    unreadCount;     // received messages waiting unshown
    char       LastDate[32];    // "%04d-%02d-%02d %02d:%02d:%02d"
    RECENT_CHAT_DATA() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};

#pragma pack(pop)

// One file transfer, shared by the chat window, the main window and the transfer managers. In-process
// only. A new record has its texts empty, file-server index 1, list width -1, state 1, the last report
// milliseconds set to the current millisecond part of the local time and everything else 0. The paths
// are held whole, however long: the file read or written is always the one named (the newer protocol's
// log-in carries the local path as well, cut to its 260-byte field).
struct TRANS_FILE_TASK {
    ACCOUNT_ID sender{};        // the side that sends the file (for an offer received, the peer)
    ACCOUNT_ID receiver{};
    int32_t    protocol = 0;    // 1 the older file protocol, 0 the newer one
    int32_t    transferNo = 0;  // older protocol's transfer id, from the sequence counter
    uint16_t   blockCount = 0;  // older protocol's number of 2,048-byte blocks
    std::string localPath;      // the file on this machine: sent from, or received into
    std::string secondPath;     // thumbnail of a received chat picture
    char       fileName[128]{};
    char       md5[33]{};       // 32 lower-case hex characters and a NUL
    char       key[128]{};      // "%s-%s-%d" (older) or "%s-%s-%s" (newer)
    int32_t    kind = 0;        // 0 ordinary file, 6 chat picture (also the data manager's own transfers)
    int32_t    fileServerIndex = 1;
    int32_t    listWidth = -1;
    uint16_t   partCount = 0;
    uint32_t   resumedBytes = 0;
    int32_t    startTime = 0;   // seconds since 1970 UTC, 0 when made
    uint32_t   lastReportMs = 0;   // low 16 bits: millisecond part of the last progress report
    uint32_t   fileSize = 0;
    uint32_t   bytesDone = 0;
    int32_t    state = 1;       // 0 sending offered, 1 receiving offered, 2 sending, 3 receiving
    int32_t    direction = 0;   // 0 this client sends, 1 this client receives
    uint8_t    connectAnswered = 0;
    uint8_t    gaveUp = 0;      // a link of the transfer has given it up (set once, by the link)
    uint8_t    paused = 0;      // the user's "暂停" of a receive: see SetPaused
    uint8_t    listed = 0;
    uint8_t    madeTarget = 0;  // receiving: this client holds the target's name (it was free) by the target's
                                // first part, made empty; an unfinished receive removes it again, and a
                                // file made under the name meanwhile keeps it (vlt::TakeReceivedFileName)
    // Receiving, once a part gave its sender up for sending no new block for too long (set once, by that part,
    // see NoteSenderGivenUp): the part's record of its last new block (its start when none came) and the
    // moment it gave up, in milliseconds of the steady clock.
    int64_t    lastNewBlockMs = 0;
    int64_t    gaveUpMs = 0;
    TRANS_FILE_TASK();
};

// The transfer's start (seconds since 1970), stamped by its thread while the chat window's list may read it
// with an atomic load.
inline void SetStartTime(TRANS_FILE_TASK& task, int64_t now)
{
    std::atomic_ref<int32_t>(task.startTime).store(static_cast<int32_t>(now), std::memory_order_relaxed);
}

inline int32_t GetStartTime(const TRANS_FILE_TASK& task)
{
    return std::atomic_ref<int32_t>(const_cast<int32_t&>(task.startTime)).load(std::memory_order_relaxed);
}

// The user's pause of a receive, set by the chat window's list while the transfer's threads read it. A paused
// receive holds back what lets its sender go on (the newer protocol's acknowledgement of every 100th block,
// the older one's page states), so the sender stops after the blocks already on their way; everything else
// (keep-alives, pings, giving up on a lost server, a cancel) goes on as it does for a running transfer.
inline void SetPaused(TRANS_FILE_TASK& task, bool paused)
{
    std::atomic_ref<uint8_t>(task.paused).store(paused ? 1 : 0, std::memory_order_relaxed);
}

inline bool IsPaused(const TRANS_FILE_TASK& task)
{
    return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(task.paused)).load(std::memory_order_relaxed) != 0;
}

// The task's state and whether the peer answered its connection, which the chat window's worker (the entry's
// buttons), the main window's handlers of the peer's answers and the transfer's links set and read at once.
inline void SetTaskState(TRANS_FILE_TASK& task, int32_t state)
{
    std::atomic_ref<int32_t>(task.state).store(state, std::memory_order_relaxed);
}

inline int32_t GetTaskState(const TRANS_FILE_TASK& task)
{
    return std::atomic_ref<int32_t>(const_cast<int32_t&>(task.state)).load(std::memory_order_relaxed);
}

inline void SetConnectAnswered(TRANS_FILE_TASK& task)
{
    std::atomic_ref<uint8_t>(task.connectAnswered).store(1, std::memory_order_relaxed);
}

inline bool IsConnectAnswered(const TRANS_FILE_TASK& task)
{
    return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(task.connectAnswered)).load(std::memory_order_relaxed) != 0;
}

// A part of a receive gives its sender up: what it went by is kept in the task, the first part's only.
inline void NoteSenderGivenUp(TRANS_FILE_TASK& task, int64_t lastNewBlockMs, int64_t nowMs)
{
    int64_t none = 0;
    if (std::atomic_ref<int64_t>(task.gaveUpMs).compare_exchange_strong(none, nowMs))
        std::atomic_ref<int64_t>(task.lastNewBlockMs).store(lastNewBlockMs);
}

// The byte counters of a transfer (bytesDone, resumedBytes), which its threads (the part links of one task)
// update while the chat window's list reads them.
inline void AddBytes(uint32_t& field, uint32_t n) { std::atomic_ref<uint32_t>(field).fetch_add(n, std::memory_order_relaxed); }
inline void SetBytes(uint32_t& field, uint32_t n) { std::atomic_ref<uint32_t>(field).store(n, std::memory_order_relaxed); }
inline uint32_t GetBytes(const uint32_t& field)
{
    return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(field)).load(std::memory_order_relaxed);
}

// Raw bytes of a wire record and back. Decoding needs at least sizeof(T) bytes and copies the bytes as
// they came: read the text fields with vlt::FieldText, which stops at the field's end.
template <class T>
std::vector<uint8_t> EncodeRecord(const T& rec)
{
    static_assert(std::is_trivially_copyable_v<T>, "only plain records cross the wire");
    std::vector<uint8_t> out(sizeof(T));
    std::memcpy(out.data(), &rec, sizeof(T));
    return out;
}

template <class T>
bool DecodeRecord(std::span<const uint8_t> bytes, T& rec)
{
    static_assert(std::is_trivially_copyable_v<T>, "only plain records cross the wire");
    if (bytes.size() < sizeof(T)) return false;
    std::memcpy(static_cast<void*>(&rec), bytes.data(), sizeof(T));
    return true;
}

// A detail answer of either form: 451 bytes or more give the newer record, 401 to 450 the older one
// with an empty area text. Fewer than 401 bytes: false.
bool DecodeDetailAnswer(std::span<const uint8_t> bytes, USER_DETAIL_INFO_NEW& rec);

// The key of the contact-tree node a friend is filed under: user type 1 gives "0-1", types 3 and 4
// "<group>-0", any other "<group>-<type>"; when nodeExists says the key names no node, "0-0".
std::string GetFriendTreeKey(const FRIEND_INFO& friendInfo, const std::function<bool(const std::string&)>& nodeExists);
