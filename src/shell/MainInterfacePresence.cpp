// MainInterface: the own presence and the presence of friends and flock members.
//
// Everything here runs on the GUI thread. The chat link's reconnection does not call SetUserState on its
// own thread: CVLTMainServices::ShowUserOffline sets the data manager's presence to 0 there and queues
// the showing of it (ShowUserState) to this thread. A friend's presence
// change is handed over by the link with a cancellable wait (CVLTUserLink::SendToWindowAndWait), so log-out
// and shut-down, which stop the link first, never wait on a hand-over that waits on them.
#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "foundation/CQDLogManager.h"
#include "link/VLTExchangeRecords.h"
#include "shell/CVLTChatRouter.h"
#include "shell/IVLTChatWindow.h"
#include "shell/MainInterface.h"
#include "shell/ShellText.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CEditUI.h"
#include "toolkit/CLabelUI.h"
#include "controls/CFlockTreeNodeUI.h"
#include "controls/CFriendTreeUI.h"
#include "toolkit/CTabLayoutUI.h"

void MainInterface::SetUserState(int presence, int send)
{
    if (presence != 0) m_data.WriteOnlineStateToConfig(m_data.GetOwnAccount().c_str(), presence);
    if (!m_pUserStateBtn) return;
    m_data.SetOnlineState(presence, send);
    ShowUserState(presence);
}

void MainInterface::ShowUserState(int presence)
{
    if (!m_pUserStateBtn) return;
    const int image = StateImageId(presence, m_data.GetUserType());
    if (image >= 0) m_pUserStateBtn->SetBkImage(QString("res='%1' restype='PNG' dest='2,2,14,14'").arg(image));
    ShowSignature(SignatureLine(presence, vlt::FieldText(m_data.GetOwnUserInfo().user.signature)));
    ShowOwnPresenceInFlocks(presence);
    if (presence != 0) {
        StartTimer(1055);
        if (IsTrayBlank()) FlashTrayIcon();
        if (CountAlertingConversations() == 0) {
            StopTrayFlash();
            CQDLogManager::WriteLog(0, "%s", shell::Gbk("取消托盘图标闪动 222").c_str());
        }
        return;
    }
    ChangeUserAllToOffLine();
    UpdateRecentTree();
    if (m_nTrayIconId != 161) {
        StartTimer(1056);
        StartTimer(1024);
        CQDLogManager::WriteLog(0, "%s", shell::Gbk("托盘图标闪动111").c_str());
    }
}

QString MainInterface::SignatureLine(int presence, const std::string& signature) const
{
    QString line;
    if (presence == 3) {
        line = shell::FromGbk(vlt::FieldText(m_data.m_UserOptions.AutoReplyMsg));
        if (line.isEmpty()) line = QString::fromUtf8("编辑自动回复信息");
    } else {
        line = shell::FromGbk(signature);
        if (line.isEmpty()) line = QString::fromUtf8("编辑个性签名");
    }
    return line.left(255);
}

void MainInterface::ShowSignature(const QString& text)
{
    if (m_pSignatureTip) m_pSignatureTip->SetText(text);
    if (m_pSignatureEdit && !m_pSignatureEdit->IsVisible()) m_pSignatureEdit->SetText(text);
}

void MainInterface::ChangeUserAllToOffLine()
{
    std::vector<std::string> accounts;
    m_data.ForEachFriend([&accounts](const std::string& key, const CVLTDataManager::FriendPtr&) {
        accounts.push_back(key);
        return true;
    });
    for (const std::string& account : accounts) {
        m_data.UpdateFriend(account.c_str(), [](FRIEND_INFO& f) { f.user.state = 0; });
        if (auto info = m_data.GetFromFriendMap(account.c_str()); info && m_pFriendTree) m_pFriendTree->UpdateFriend(*info, 0);
    }
    UpdateChatFriendInfo();
}

void MainInterface::UpdateChatFriendInfo()
{
    // Every open conversation takes its friend's record (presence, name) and redraws at the next refresh.
    if (CVLTChatRouter* router = ChatRouter())
        for (IVLTChatWindow* window : router->OpenWindows())
            for (const auto& [type, id] : window->GetConversations())
                if (type == 0)
                    if (auto info = m_data.GetFromFriendMap(id.c_str())) window->SetFriendRecord(*info);
    UpdateRecentTree();
}

void MainInterface::DealUserStateChange(std::unique_ptr<USER_STATE_CHANGE> change)
{
    if (!change) {
        CQDLogManager::WriteLog(1, "MainInterface::DealUserStateChange pUserStateChange is null");
        return;
    }
    const std::string account = vlt::FieldText(change->account);
    if (change->kind == 0) {
        if (m_data.GetUserType() > 5) return;
        auto info = m_data.GetFromFriendMap(account.c_str());
        if (!info) {
            CQDLogManager::WriteLog(0, "MainInterface::DealUserStateChange %s not in the map", account.c_str());
            return;
        }
        int oldPresence = 0;
        const int presence = change->state;
        m_data.UpdateFriend(account.c_str(), [&](FRIEND_INFO& f) {
            oldPresence = f.user.state;
            f.user.state = static_cast<uint8_t>(presence);
        });
        if (auto updated = m_data.GetFromFriendMap(account.c_str()); updated && m_pFriendTree)
            m_pFriendTree->UpdateFriend(*updated, oldPresence);
        if (auto updated = m_data.GetFromFriendMap(account.c_str()))
            if (IVLTChatWindow* chat = OpenChatOf(0, account)) chat->SetFriendRecord(*updated);
        if (m_pMainShowTab && m_pMainShowTab->GetCurSel() == (m_pFriendTree ? 2 : 1)) {
            // The lookup copies the entry out under the recent list's lock; the rebuild runs without it.
            if (auto recent = m_data.GetFromRecentChatDataVec(account, 0)) UpdateRecentTree();
        }
        if (oldPresence == 0 && presence == 1) {
            if (m_data.m_UserOptions.PopwinWhenOnline == 1) {
                m_strOnlineToast = account.substr(0, 11);
                StartTimer(1037);
            }
            m_data.MessagePrompt(0);
        }
        return;
    }
    if (change->kind == 1) {
        const std::string flockId = vlt::FieldText(change->flockId);
        if (!m_data.GetFromFlockMap(flockId.c_str())) return;
        if (!m_data.UpdateFlockMember(flockId.c_str(), account.c_str(),
                                      [&](USER_INFO& member) { member.state = static_cast<uint8_t>(change->state); }))
            return;
        // An open flock chat redraws its members at the next refresh.
        ChangeMainFlockShow(flockId);
        if (IVLTChatWindow* chat = OpenChatOf(1, flockId)) chat->UpdateFlockMemberList(flockId);
        return;
    }
    CQDLogManager::WriteLog(1, "MainInterface::DealUserStateChange %s", shell::Gbk("不处理").c_str());
}

void MainInterface::ShowOwnPresenceInFlocks(int presence)
{
    const std::string own = m_data.GetOwnAccount();
    std::vector<std::string> flocks;
    m_data.ForEachFlock([&flocks](const std::string& id, const CVLTDataManager::FlockPtr&) {
        flocks.push_back(id);
        return true;
    });
    for (const std::string& flockId : flocks) {
        if (!m_data.UpdateFlockMember(flockId.c_str(), own.c_str(),
                                      [presence](USER_INFO& member) { member.state = static_cast<uint8_t>(presence); }))
            continue;
        ChangeMainFlockShow(flockId);
        if (IVLTChatWindow* chat = OpenChatOf(1, flockId)) chat->UpdateFlockMemberList(flockId);
    }
}

void MainInterface::ChangeMainFlockShow(const std::string& flockId)
{
    int total = 0;
    int online = 0;
    if (!m_data.ForEachFlockMember(flockId.c_str(), [&](const std::string&, const CVLTDataManager::UserPtr& member) {
            ++total;
            online += member->state != 0 ? 1 : 0;
            return true;
        }))
        return;
    if (!m_pFlockTree) return;
    // The flock's node is found by its name (the flock id) in the flock tree, never through a kept pointer.
    if (auto* node = dynamic_cast<CFlockTreeNodeUI*>(m_pFlockTree->FindNode(QString::fromStdString(flockId))))
        node->SetLabelText("FlockState", QString("(%1/%2)").arg(online).arg(total));
}

