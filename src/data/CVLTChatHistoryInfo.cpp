/*
 * Fills, changes and copies a message record, keeping the id and name within their fixed fields
 * and the text within its limit. Copying goes through Copy, so a new field has to be added there
 * by hand or copies will lack it.
 */
#include "data/CVLTChatHistoryInfo.h"

#include <algorithm>

#include "data/FixedField.h"

CVLTChatHistoryInfo::CVLTChatHistoryInfo()
    : nMsgType(kChat), nNoticeType(0), szSendID{}, szSendName{}, tmSendTime(), fontInfo(), nAtState(0),
      nRecallState(0), nMsec(-1), nReceiptState(kReceiptNone)
{
    // A new record carries an all-zero font; producers fill what they know.
    fontInfo.size = 0;
    fontInfo.faceName.clear();
}

void CVLTChatHistoryInfo::SetText(const char* bytes, int len)
{
    // A negative length becomes 0 and clears the text; 9,000 becomes 8,191.
    len = std::clamp(len, 0, kMaxTextLen);
    if (len > 0 && bytes) m_text.assign(bytes, static_cast<std::size_t>(len));   // may be a piece of m_text itself
    else m_text.clear();
}

void CVLTChatHistoryInfo::SetSender(const char* id, const char* name)
{
    vlt::CopyField(szSendID, id);
    vlt::CopyField(szSendName, name);
}

void CVLTChatHistoryInfo::Copy(const CVLTChatHistoryInfo& src)
{
    if (this == &src) return;
    nMsgType = src.nMsgType;
    nNoticeType = src.nNoticeType;
    nAtState = src.nAtState;
    nRecallState = src.nRecallState;
    nMsec = src.nMsec;
    nReceiptState = src.nReceiptState;
    nStoredMsec = src.nStoredMsec;
    // The ticket stays with the source, so that one queued message is not represented by two
    // records.
    nKeepTicket = 0;
    vlt::CopyField(szSendID, vlt::FieldText(src.szSendID));
    vlt::CopyField(szSendName, vlt::FieldText(src.szSendName));
    tmSendTime = src.tmSendTime;
    fontInfo = src.fontInfo;
    m_text = src.m_text;
}
