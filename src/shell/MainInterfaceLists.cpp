// MainInterface: the handlers of the log-in result after a reconnection, the contact lists, profiles and
// flocks, and the tree work they share.
//
// The trees show records of the data manager's maps. They are emptied here, on the GUI thread, before the
// maps are emptied (UpdateLoginResault), so no node outlives the record it shows; the nodes keep copies of
// what they show in any case.
#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "data/VLTWindowMessages.h"
#include "foundation/CQDLogManager.h"
#include "link/CVLTUserLink.h"
#include "shell/CVLTChatRouter.h"
#include "shell/CVLTClientApp.h"
#include "shell/CVLTWindowRegistry.h"
#include "shell/IVLTFlockWindows.h"
#include "shell/IVLTChatWindow.h"
#include "shell/MainInterface.h"
#include "shell/ShowInfoInterface.h"
#include "shell/ShellText.h"
#include "controls/CFlockTreeNodeUI.h"
#include "controls/CFriendTreeUI.h"
#include "toolkit/CTabLayoutUI.h"
#include "toolkit/CWindowWnd.h"
#include "toolkit/CTreeNodeUI.h"

namespace {

const char* const kLoginSucceeded = "登录成功！";
constexpr int kRecentMax = 30;

QString Key(const std::string& key) { return QString::fromStdString(key); }

}  // namespace

// ---- Log-in result and lists -----------------------------------------------------------------------------

void MainInterface::UpdateLoginResault(const std::string& resultText)
{
    if (shell::FromGbk(resultText) != QString::fromUtf8(kLoginSucceeded)) {
        m_data.ShowMessageBox(resultText, shell::Gbk("登录提示信息"), 1, 0);
        Logout();
        return;
    }
    CQDLogManager::WriteLog(0, "MainInterface::UpdateLoginResault %s", shell::Gbk("登录成功").c_str());
    // The trees go first, on this thread, then the records they showed.
    ClearContactTrees();
    m_data.ClearGroupMap();
    m_data.ClearSysGroupMap();
    m_data.ClearFlockMap();
    m_data.ClearFriendMap();
    // Added to those a log-in before this one left to be asked for: the link may have dropped again before
    // that log-in's flock list came.
    for (std::string& flockId : m_data.GetFlocksWithMembers())
        if (std::find(m_flocksToRelist.begin(), m_flocksToRelist.end(), flockId) == m_flocksToRelist.end())
            m_flocksToRelist.push_back(std::move(flockId));
    m_data.ClearFlockUserMap();
    int presence = m_data.GetOnlineState();
    if (m_data.GetUserType() == 3 && presence == 4) presence = 1;
    SetUserState(presence, 0);
    if (CVLTUserLink* link = Link()) link->ProcessFriendGroupListRequest();
}

void MainInterface::UpdateGroup()
{
    if (!m_pFriendTree) return;
    // The tree takes its own lock: it is filled from a copy, never under the group map's lock, whose holder
    // may wait for the tree's (a friend dropped on a group reads the group map under the tree's lock).
    std::vector<std::pair<std::string, CVLTDataManager::GroupPtr>> groups;
    m_data.ForEachGroup([&groups](const std::string& key, const CVLTDataManager::GroupPtr& group) {
        if (group) groups.emplace_back(key, group);
        return true;
    });
    for (const auto& [key, group] : groups)
        m_pFriendTree->AddGroup(shell::FromGbk(vlt::FieldText(group->name)), Key(key), group->expanded != 0, false);
}

void MainInterface::UpdateSysGroup()
{
    if (!m_pFriendTree) return;
    if (!m_pFriendTree->FindNode("0-0")) m_pFriendTree->AddGroup(QString::fromUtf8("未分组用户"), "0-0", false, false);
    std::vector<std::pair<std::string, CVLTDataManager::SysGroupPtr>> groups;
    m_data.ForEachSysGroup([&groups](const std::string& key, const CVLTDataManager::SysGroupPtr& group) {
        if (group) groups.emplace_back(key, group);
        return true;
    });
    for (const auto& [key, group] : groups)
        if (!m_pFriendTree->FindNode(Key(key)))
            m_pFriendTree->AddGroup(shell::FromGbk(vlt::FieldText(group->name)), Key(key), false, false);
    // Not again when a system group is numbered 2.
    if (!m_pFriendTree->FindNode("0-2")) m_pFriendTree->AddGroup(QString::fromUtf8("陌生人"), "0-2", false, false);
}

void MainInterface::UpdateFriend()
{
    const int ownType = m_data.GetUserType();
    CQDLogManager::WriteLog(0, "MainInterface::UpdateFriend m_FriendLock1");
    CQDLogManager::WriteLog(0, "MainInterface::UpdateFriend m_FriendLock2");
    if (ownType < 6 && m_pFriendTree) {
        std::vector<CVLTDataManager::FriendPtr> friends;
        friends.reserve(m_data.GetFriendCount());
        m_data.ForEachFriend([&friends](const std::string&, const CVLTDataManager::FriendPtr& info) {
            friends.push_back(info);
            return true;
        });
        const int left = m_pFriendTree->AddFriendsByGroup(
            friends, [](const FRIEND_INFO& info) { return Key(FriendGroupKey(info)); });
        if (left > 0)   // no group node at all (no "0-0" either): not shown
            CQDLogManager::WriteLog(0, "MainInterface::UpdateFriend %d friends without group", left);
        m_pFriendTree->SortGroupAndFriend();
    }
    UpdateRecentTree();
}

void MainInterface::UpdateFlock()
{
    if (!m_pFlockTree) return;
    ClearTree(m_pFlockTree);
    m_data.ForEachFlock([this](const std::string&, const CVLTDataManager::FlockPtr& flock) {
        m_pFlockTree->AddFlock(flock);
        return true;
    });
    // After a reconnection: the member lists that were shown, of the flocks the user is still in.
    CVLTUserLink* link = Link();
    for (const std::string& flockId : std::exchange(m_flocksToRelist, {}))
        if (link && m_data.GetFromFlockMap(flockId.c_str())) link->ProcessFlockUserListRequest(flockId);
}

void MainInterface::UpdateRecentTree()
{
    if (!m_pRecentTree) return;
    // Newest last message first: the entries' dates change with every message sent or received.
    m_data.SortRecentChatDataVec();
    ClearTree(m_pRecentTree);
    const bool friends = m_data.GetUserType() < 6;
    int shown = 0;
    for (const RECENT_CHAT_DATA& entry : m_data.GetRecentChatDataVec()) {
        if (shown >= kRecentMax) break;
        const std::string id = vlt::FieldText(entry.ChatFlag);
        CVLTDataManager::FriendPtr info;
        CVLTDataManager::FlockPtr flock;
        if (entry.ChatType == 0 && friends) info = m_data.GetFromFriendMap(id.c_str());
        else if (entry.ChatType == 1) flock = m_data.GetFromFlockMap(id.c_str());
        if (!info && !flock) continue;
        if (m_pRecentTree->AddRecentFriend(std::make_shared<RECENT_CHAT_DATA>(entry), info, flock)) ++shown;
    }
}

// ---- Profiles and flocks ----------------------------------------------------------------------------------

void MainInterface::UpdateUserDetailInfo(std::unique_ptr<USER_DETAIL_INFO_NEW> info)
{
    CQDLogManager::WriteLog(0, "CVLTUserLink::UpdateUserDetailInfo in");
    if (!info) {
        CQDLogManager::WriteLog(0, "CVLTUserLink::UpdateUserDetailInfo pNewDetailInfo is null");
        return;
    }
    USER_DETAIL_INFO copy = info->detail;
    if (m_data.GetUserType() == 3) {
        vlt::CopyField(copy.phone, "");
        vlt::CopyField(copy.mobile, "");
        vlt::CopyField(copy.seatNo, "");
    }
    const std::string account = vlt::FieldText(copy.user.account);
    if (m_data.GetUserType() < 6) {
        // The friend's node takes the profile's head: name, signature and presence (a friend just added is
        // filed offline until his profile says otherwise).
        m_data.UpdateFriend(account.c_str(), [&copy](FRIEND_INFO& f) { f.user = copy.user; });
        if (auto info2 = m_data.GetFromFriendMap(account.c_str()); info2 && m_pFriendTree)
            m_pFriendTree->UpdateFriend(*info2, 1);
    }
    if (IVLTChatWindow* chat = OpenChatOf(0, account))
        chat->SetUserDetailInfo(copy, vlt::FieldText(info->areaText));
    else if (m_data.m_UserOptions.MergeDisplayChatWin == 1)
        CQDLogManager::WriteLog(0, "CVLTUserLink::UpdateUserDetailInfo m_pMergeChatInterface is null");
    else
        CQDLogManager::WriteLog(0, "CVLTUserLink::UpdateUserDetailInfo pChatInterface is null");
    if (ShowInfoInterface* card = FindShowInfoInterface(account)) card->SetUserDetailInfo(copy, vlt::FieldText(info->areaText));
    else CQDLogManager::WriteLog(1, "CVLTUserLink::UpdateUserDetailInfo pShowInfoInterface is null");
    // The user-search window, when it exists, takes the record over through the message hook.
    if (!PassToHook(WM_VLT_USER_DETAIL_INFO, 0, reinterpret_cast<LPARAM>(info.get())))
        CQDLogManager::WriteLog(0, "CVLTUserLink::UpdateUserDetailInfo m_pUserSearchInterface is null");
    else
        info.release();
}

void MainInterface::UpdateFlockInfo(std::unique_ptr<FLOCK_DETAIL_INFO> info)
{
    if (!info) return;
    const std::string id = vlt::FieldText(info->flock.flockId);
    auto entry = m_data.GetFromFlockMap(id.c_str());
    if (!entry) return;
    if (vlt::FieldText(info->flock.name).empty()) vlt::CopyField(info->flock.name, vlt::FieldText(entry->name));
    // Copied under the flock map's lock, by field.
    const FLOCK_INFO head = info->flock;
    m_data.UpdateFlock(id.c_str(), [&head](FLOCK_INFO& f) {
        vlt::CopyField(f.name, vlt::FieldText(head.name));
        f.authType = head.authType;
    });
    // The map keeps a changed flock as a new record: the node takes it, so that its menus name the flock
    // as it is now called.
    if (auto* node = m_pFlockTree ? dynamic_cast<CFlockTreeNodeUI*>(m_pFlockTree->FindNode(Key(id))) : nullptr) {
        if (auto changed = m_data.GetFromFlockMap(id.c_str())) node->SetNodeData(std::move(changed));
        node->SetFlockName();
    }
    if (IVLTChatWindow* chat = OpenChatOf(1, id)) chat->SetFlockDetailInfo(*info);
    if (auto* setup = GetApp().GetWindowRegistry().FindAs<IVLTFlockSetupWindow>(VLTWindowKind::FlockSetupInterface, id))
        setup->SetFlockInfo(*info);
}

void MainInterface::UpdateFlockUserList(const std::string& flockId)
{
    ChangeMainFlockShow(flockId);
    if (IVLTChatWindow* chat = OpenChatOf(1, flockId)) chat->UpdateFlockMemberList(flockId);
    if (auto* setup = GetApp().GetWindowRegistry().FindAs<IVLTFlockSetupWindow>(VLTWindowKind::FlockSetupInterface, flockId))
        setup->ShowFlockMember();
    // An application that another manager has admitted needs no answer any more: one from here would refuse
    // a member, or admit him twice.
    CloseFlockApplications(flockId, true);
}

void MainInterface::CloseFlockApplications(const std::string& flockId, bool membersOnly)
{
    CVLTWindowRegistry& registry = GetApp().GetWindowRegistry();
    const std::string prefix = CVLTWindowRegistry::RequestKey(flockId, "");
    for (const std::string& key : registry.Ids(VLTWindowKind::AddFlockReqInterface)) {
        if (key.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string applicant = key.substr(prefix.size());
        if (membersOnly && !m_data.GetFromFlockUserMap(flockId.c_str(), applicant.c_str())) continue;
        CQDLogManager::WriteLog(0, "MainInterface::CloseFlockApplications [%s] closed unanswered", key.c_str());
        // Closed as a window, not through its buttons: no answer goes out.
        if (CWindowWnd* window = registry.Find(VLTWindowKind::AddFlockReqInterface, key)) window->Close(1);
    }
}

void MainInterface::DealWarningMsg(const std::string& text)
{
    m_data.ShowMessageBox(text, shell::Gbk("警告信息"), 1, 0);
}

void MainInterface::DealFlockRemoved(const std::string& flockId)
{
    // The flock's chat closes through its own close path (outside any registry lock).
    if (IVLTChatWindow* chat = OpenChatOf(1, flockId)) chat->CloseConversation(1, flockId);
    // Its settings and the applications to it would only send requests about a flock the user is no longer in.
    if (CWindowWnd* setup = GetApp().GetWindowRegistry().Find(VLTWindowKind::FlockSetupInterface, flockId)) setup->Close(1);
    CloseFlockApplications(flockId, false);
    if (!m_pFlockTree) return;
    if (CTreeNodeUI* node = m_pFlockTree->FindNode(Key(flockId))) m_pFlockTree->Remove(node);
}

void MainInterface::DealFlockCreated(const std::string& flockId)
{
    // Only an open creation window shows the answer and files the flock (with the name typed there).
    auto* create = GetApp().GetWindowRegistry().FindAs<IVLTCreateFlockWindow>(VLTWindowKind::CreateFlockInterface, std::string());
    if (!create) {
        CQDLogManager::WriteLog(0, "MainInterface::DealFlockCreated [%s] no creation window", flockId.c_str());
        return;
    }
    if (std::unique_ptr<FLOCK_INFO> flock = create->ShowCreateResult(flockId))
        AddNewFlock(vlt::FieldText(flock->flockId), vlt::FieldText(flock->name));
}

bool MainInterface::IsRecentTreeShow() const
{
    return m_pMainShowTab && m_pMainShowTab->GetCurSel() == (m_pFriendTree ? 2 : 1);
}

IVLTChatWindow* MainInterface::OpenChatOf(int chatType, const std::string& id) const
{
    CVLTChatRouter* router = ChatRouter();
    IVLTChatWindow* window = router ? router->FindTarget(chatType, id) : nullptr;
    if (!window) return nullptr;
    for (const auto& [type, conversation] : window->GetConversations())
        if (type == chatType && conversation == id) return window;
    return nullptr;
}
