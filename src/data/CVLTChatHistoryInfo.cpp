#include "data/CVLTChatHistoryInfo.h"

#include <algorithm>
#include <cstring>

#include "data/FixedField.h"

CVLTChatHistoryInfo::CVLTChatHistoryInfo()
    : nMsgType(kChat), nNoticeType(0), szSendID{}, szSendName{}, tmSendTime(), fontInfo(), szText{},
      nTextLen(-1), nAtState(0), nRecallState(0), nMsec(-1), nReceiptState(kReceiptNone)
{
    // A new record carries an all-zero font; producers fill what they know.
    fontInfo.size = 0;
    fontInfo.faceName.clear();
}

int CVLTChatHistoryInfo::TextLength() const
{
    if (nTextLen < 0) {
        const void* nul = std::memchr(szText, 0, kTextSize);
        return nul ? static_cast<int>(static_cast<const char*>(nul) - szText) : kMaxTextLen;
    }
    return std::min<int>(nTextLen, kMaxTextLen);
}

void CVLTChatHistoryInfo::SetText(const char* bytes, int len)
{
    len = std::clamp(len, 0, kMaxTextLen);
    if (len > 0 && bytes) std::memmove(szText, bytes, len);
    else len = 0;
    std::memset(szText + len, 0, kTextSize - len);
    nTextLen = len;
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
    vlt::CopyField(szSendID, vlt::FieldText(src.szSendID));
    vlt::CopyField(szSendName, vlt::FieldText(src.szSendName));
    tmSendTime = src.tmSendTime;
    fontInfo = src.fontInfo;
    SetText(src.szText, src.TextLength());
}
