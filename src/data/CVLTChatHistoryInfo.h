// CVLTChatHistoryInfo — one chat message as it is received, sent, stored and shown: the single record the
// link, the windows and the history store hand to each other.
//
// Ownership: a plain heap record. Whoever allocates it keeps it (a window's message list, the unshown-message
// map) or hands it on with a window message, and the receiver frees it. The receipt map only points at
// records that chat windows own.
// Threads: a record belongs to one thread at a time; Copy() only reads its source.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/CQDFontInfo.h"
#include "foundation/CTimeValue.h"

class CVLTChatHistoryInfo {
public:
    static constexpr int kIdSize = 12;        // sender id, at most 11 characters
    static constexpr int kNameSize = 40;      // sender name, at most 39 characters
    static constexpr int kTextSize = 8192;    // text, at most 8,191 bytes before the terminating zero
    static constexpr int kMaxTextLen = kTextSize - 1;

    enum { kChat = 1, kSystemLine = 2 };
    // The sender id of the client's own system lines; a day file keeps no record kind, so a system line read
    // back is known by this sender alone.
    static constexpr const char* kSystemSender = "SYSMSG";
    enum { kReceiptNone = -1, kReceiptWaiting = 0, kReceiptReceived = 1, kReceiptFailed = 2 };

    CVLTChatHistoryInfo();
    CVLTChatHistoryInfo(const CVLTChatHistoryInfo& other) { Copy(other); }
    CVLTChatHistoryInfo& operator=(const CVLTChatHistoryInfo& other)
    {
        if (this != &other) Copy(other);
        return *this;
    }
    virtual ~CVLTChatHistoryInfo() = default;

    // Copies every field but the keep-message queue's ticket, and exactly TextLength() bytes of the text (a
    // recall notice holds zero bytes).
    void Copy(const CVLTChatHistoryInfo& src);

    // The text holds exactly the bytes set, zero bytes inside included (a recall notice carries a binary
    // record), at most kMaxTextLen of them. It is kept as long as it is, not in a field of the largest size:
    // a window or a search result holds thousands of records, most of them a line long.
    // Text() is always followed by a terminating zero.
    const char* Text() const { return m_text.c_str(); }
    std::string_view TextView() const { return m_text; }
    int TextLength() const { return static_cast<int>(m_text.size()); }
    // Replaces the text with `len` bytes (cut to 8,191; none when len < 0 or bytes is null).
    void SetText(const char* bytes, int len);
    void SetText(std::string_view text) { SetText(text.data(), static_cast<int>(std::min<std::size_t>(text.size(), kMaxTextLen))); }
    // Sets the sender id and name, cut to their fields and terminated.
    void SetSender(const char* id, const char* name);

    int32_t nMsgType;               // 1 a chat message, 2 a system line (the link sets 0 for stored messages)
    int32_t nNoticeType;            // kind of a system line; 0 otherwise
    char szSendID[kIdSize];
    char szSendName[kNameSize];
    CTimeValue tmSendTime;
    CQDFontInfo fontInfo;
    int32_t nAtState;               // mention: 0 not examined, 1 the user, 2 everyone, 3 none, 4 shown
    int32_t nRecallState;           // 0 normal, 1 an applied recall notice, 2 recalled
    int32_t nMsec;                  // millisecond stamp 0..999 from "[bs%03d]" / "[hz%03d]", -1 none
    int32_t nReceiptState;          // kReceipt...
    // A record read from a day file: the millisecond its time line names, the stamp of a message that had one
    // (nMsec stays -1 there: the text read back has no stamp in front). -1 for every other record.
    int32_t nStoredMsec = -1;
    // A stored message on its way from the keep-message queue into the history (CVLTKeepMsgQueue): the
    // queue's ticket for it, 0 for every other record. A copy is another record and carries none.
    uint64_t nKeepTicket = 0;

private:
    std::string m_text;
};

// A list of records that owns them (what a history read or the unshown-message map hands out).
using ChatHistoryRecords = std::vector<std::unique_ptr<CVLTChatHistoryInfo>>;
