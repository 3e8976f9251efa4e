/*
 * Puts a system line into a chat by posting it to the main window as a message. The chat's
 * identity and the history record are allocated separately and travel as the two message
 * parameters, so neither may be touched here once the post has succeeded.
 */
#include "link/VLTSystemMessage.h"

#include "data/CVLTChatHistoryInfo.h"
#include "data/FixedField.h"
#include "data/VLTContactRecords.h"
#include "data/VLTWindowMessages.h"

namespace {
constexpr const char* kSystemName = "\xcf\xb5\xcd\xb3\xcf\xfb\xcf\xa2";   // 系统消息
}

bool InsertSystemMessage(platform::HWND mainWindow, int chatType, const std::string& key, int noticeKind,
                         const std::string& text)
{
    // Checked before anything is allocated, so this exit has nothing to free.
    if (mainWindow == nullptr)
        return false;
    auto* flag = new CHAT_FLAG_INFO();
    flag->ChatType = chatType;
    vlt::CopyField(flag->ChatFlag, key);
    auto* record = new CVLTChatHistoryInfo();
    record->nMsgType = CVLTChatHistoryInfo::kSystemLine;
    record->nNoticeType = noticeKind;
    record->SetSender(CVLTChatHistoryInfo::kSystemSender, kSystemName);
    record->tmSendTime = CTimeValue::GetCurrentTime();
    record->SetText(text.data(), static_cast<int>(text.size()));
    record->fontInfo.size = 9;
    record->fontInfo.colour = 0x808080;
    record->fontInfo.faceName = CQDFontInfo::kDefaultFace;
    record->fontInfo.bold = record->fontInfo.italic = record->fontInfo.underline = 0;
    // Captures the pointers by value, because it may run after this function has returned.
    auto release = [flag, record] {
        delete flag;
        delete record;
    };
    if (!platform::PostMessage(mainWindow, WM_VLT_RECV_MESSAGE, reinterpret_cast<platform::WPARAM>(flag),
                               reinterpret_cast<platform::LPARAM>(record), release)) {
        // A failed post leaves both objects with this function. PostMessage must therefore not
        // have run release itself when it returns false, or they would be deleted twice.
        release();
        return false;
    }
    return true;
}
