// The main window's openers of the shell's own windows: the settings window, contact cards (one per account) and the toasts of a
// received message the alert options toast, a friend coming online (timer 1037) and an error file a user
// uploaded (the administrator's notice); each toast creator builds its texts and shows or updates the toast
// of its conversation.
#include "data/CVLTChatHistoryInfo.h"
#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "data/VLTWindowMessages.h"
#include "foundation/CQDLogManager.h"
#include "shell/CVLTClientApp.h"
#include "shell/MainInterface.h"
#include "shell/MainSetupInterface.h"
#include "shell/MsgPopUpInterface.h"
#include "shell/ShellText.h"
#include "shell/ShowInfoInterface.h"

namespace {

// "%s(%s)"-style texts of the source (UTF-8 patterns) over GBK arguments, as GBK.
std::string Format(const char* pattern, const std::string& a, const std::string& b)
{
    return shell::ToGbk(QString::fromUtf8(pattern).arg(shell::FromGbk(a), shell::FromGbk(b)));
}

}  // namespace

void MainInterface::OpenMainSetupInterface() { MainSetupInterface::Open(m_data, GetApp().GetWindowRegistry(), GetApp().GetDesktop()); }

void MainInterface::OpenShowInfoInterface(const std::string& account)
{
    if (account.empty()) return;
    USER_INFO user;
    if (auto info = m_data.GetFromFriendMap(account.c_str())) user = info->user;
    else vlt::CopyField(user.account, account.substr(0, 11));
    ShowInfoInterface::Open(m_data, GetApp().GetWindowRegistry(), user);
}

ShowInfoInterface* MainInterface::FindShowInfoInterface(const std::string& account) const
{
    return GetApp().GetWindowRegistry().FindAs<ShowInfoInterface>(VLTWindowKind::ShowInfoInterface, account);
}

void MainInterface::ShowMsgPopUp(const CHAT_FLAG_INFO& key, const CVLTChatHistoryInfo& record)
{
    CVLTChatHistoryInfo copy(record);
    const int textType = CVLTDataManager::GetMsgTextType(&copy);
    if (textType == 1) return;   // a recall is never toasted
    std::string text(copy.TextView());
    if (textType == 0 || textType == 2) text.erase(0, 7);   // the stamp prefix

    const std::string id = vlt::FieldText(key.ChatFlag);
    MsgPopUpInterface::Content content;
    content.chatKind = key.ChatType;
    content.key = id;
    content.message = text;
    if (key.ChatType != 0) {
        auto flock = m_data.GetFromFlockMap(id.c_str());
        const std::string name = flock ? vlt::FieldText(flock->name) : std::string();
        content.title = Format("%1(%2)", name.empty() ? id : name, id);
        const std::string senderId = vlt::FieldText(copy.szSendID);
        const std::string senderName = vlt::FieldText(copy.szSendName);
        content.sender = Format("%1（%2）：", senderName.empty() ? senderId : senderName, senderId);
    } else {
        auto info = m_data.GetFromFriendMap(id.c_str());
        if (!info) {
            // A stranger: filed as a friend record of his own account and announced to the trees.
            auto* stranger = new FRIEND_INFO;
            vlt::CopyField(stranger->user.account, id.substr(0, 11));
            m_data.AddToFriendMap(stranger);
            PostMessage(WM_VLT_FRIEND_LIST, 0, 0);
        }
        const std::string nick = info ? vlt::FieldText(info->user.nickName) : std::string();
        content.title = Format("%1(%2)", nick.empty() ? id : nick, id);
    }
    MsgPopUpInterface::Show(m_data, GetApp().GetWindowRegistry(), m_desktop, content, MsgPopUpInterface::Kind::Message);
}

void MainInterface::ShowFriendOnlinePopUp(const std::string& account)
{
    if (account.empty()) return;
    auto info = m_data.GetFromFriendMap(account.c_str());
    if (!info) return;
    const std::string nick = vlt::FieldText(info->user.nickName);
    MsgPopUpInterface::Content content;
    content.key = account;
    content.title = shell::Gbk("好友上线");
    content.message = Format("%1（%2）上线了", nick.empty() ? account : nick, account);
    CQDLogManager::WriteLog(0, "MainInterface::ShowFriendOnlinePopUp %s", content.message.c_str());
    MsgPopUpInterface::Show(m_data, GetApp().GetWindowRegistry(), m_desktop, content, MsgPopUpInterface::Kind::Notice);
}

void MainInterface::UploadErrorMsgPop(const std::string& account, const std::string& text)
{
    MsgPopUpInterface::Content content;
    content.key = account;
    content.title = shell::Gbk("上传错误文件");
    content.message = "[" + account + "] " + text;
    CQDLogManager::WriteLog(1, "MainInterface::UploadErrorMsgPop %s", content.message.c_str());
    MsgPopUpInterface::Show(m_data, GetApp().GetWindowRegistry(), m_desktop, content, MsgPopUpInterface::Kind::Notice);
}
