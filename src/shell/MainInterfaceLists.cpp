// MainInterface: the handlers of the log-in result after a reconnection, the contact lists, profiles and
// flocks, and the tree work they share.
//
// The trees show records of the data manager's maps. They are emptied here, on the GUI thread, before the
// maps are emptied (UpdateLoginResault), so no node outlives the record it shows; the nodes keep copies of
// what they show in any case.
#include <algorithm>
#include <vector>

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "data/VLTWindowMessages.h"
#include "foundation/CQDLogManager.h"
#include "link/CVLTUserLink.h"
#include "shell/MainInterface.h"
#include "toolkit/CListUI.h"
#include "toolkit/CTabLayoutUI.h"
#include "toolkit/CTreeNodeUI.h"
#include "toolkit/CTreeViewUI.h"

namespace {

const char* const kLoginSucceeded = "登录成功！";
constexpr int kRecentMax = 30;

CTreeNodeUI* FindNode(CListUI* tree, const std::string& name)
{
    if (!tree) return nullptr;
    const QString key = QString::fromStdString(name);
    for (int i = 0; i < tree->GetCount(); ++i) {
        auto* node = dynamic_cast<CTreeNodeUI*>(tree->GetItemAt(i));
        if (node && node->GetName() == key) return node;
    }
    return nullptr;
}

QString ShownName(const USER_INFO& user)
{
    const std::string nick = vlt::FieldText(user.nickName);
    return MainInterface::FromGbk(nick.empty() ? vlt::FieldText(user.account) : nick);
}

// A friend row: the shown name, then the signature; presence in the tag (0 offline).
QString FriendRowText(const USER_INFO& user)
{
    const QString sign = MainInterface::FromGbk(vlt::FieldText(user.signature));
    return sign.isEmpty() ? ShownName(user) : ShownName(user) + "  " + sign;
}

bool Online(const CControlUI* node) { return node && node->GetTag() != 0; }

// Online friends first, then by shown text.
bool FriendBefore(const CTreeNodeUI* a, const CTreeNodeUI* b)
{
    if (Online(a) != Online(b)) return Online(a);
    return a->GetText() < b->GetText();
}

void SetGroupCounter(CTreeNodeUI* group)
{
    int online = 0;
    for (int i = 0; i < group->GetCountChild(); ++i) online += Online(group->GetChildNode(i)) ? 1 : 0;
    group->SetText(QString("%1 (%2/%3)").arg(group->GetUserData()).arg(online).arg(group->GetCountChild()));
}

// Puts the friend at its place among its group's children.
void PlaceFriend(CTreeNodeUI* group, CTreeNodeUI* node)
{
    group->RemoveChildNode(node, true);
    int index = 0;
    while (index < group->GetCountChild() && FriendBefore(group->GetChildNode(index), node)) ++index;
    group->AddChildNode(node, index);
}

}  // namespace

// ---- Tree work ------------------------------------------------------------------------------------------

CTreeNodeUI* MainInterface::AddGroupNode(const QString& name, const std::string& key, bool expanded)
{
    if (!m_pFriendTree) return nullptr;
    if (CTreeNodeUI* existing = FindNode(m_pFriendTree, key)) return existing;
    auto* node = new CTreeNodeUI();
    node->SetName(QString::fromStdString(key));
    node->SetUserData(name);
    node->SetText(name);
    m_pFriendTree->Add(node);
    node->Expand(expanded);
    SetGroupCounter(node);
    return node;
}

bool MainInterface::AddFriendNode(const std::string& groupKey, const FRIEND_INFO& info)
{
    CTreeNodeUI* group = FindNode(m_pFriendTree, groupKey);
    if (!group) group = FindNode(m_pFriendTree, "0-0");
    if (!group) return false;
    const std::string account = vlt::FieldText(info.user.account);
    if (CTreeNodeUI* old = FindNode(m_pFriendTree, account)) {
        CQDLogManager::WriteLog(0, "CFriendTreeUI::AddFriend remove node = %s", account.c_str());
        CTreeNodeUI* oldGroup = old->GetParentNode();
        m_pFriendTree->Remove(old);
        if (oldGroup) SetGroupCounter(oldGroup);
    }
    auto* node = new CTreeNodeUI();
    node->SetName(QString::fromStdString(account));
    node->SetText(FriendRowText(info.user));
    node->SetTag(info.user.state);
    int index = 0;
    while (index < group->GetCountChild() && FriendBefore(group->GetChildNode(index), node)) ++index;
    group->AddChildNode(node, index);
    SetGroupCounter(group);
    return true;
}

bool MainInterface::AddFlockNode(const FLOCK_INFO& info)
{
    if (!m_pFlockTree) return false;
    const std::string id = vlt::FieldText(info.flockId);
    if (FindNode(m_pFlockTree, id)) return false;
    auto* node = new CTreeNodeUI();
    node->SetName(QString::fromStdString(id));
    node->SetText(FromGbk(vlt::FieldText(info.name)));
    m_pFlockTree->Add(node);
    return true;
}

void MainInterface::RefreshFriendNode(const FRIEND_INFO& info, int oldPresence)
{
    (void)oldPresence;
    CTreeNodeUI* node = FindNode(m_pFriendTree, vlt::FieldText(info.user.account));
    if (!node || !node->GetParentNode()) return;
    node->SetText(FriendRowText(info.user));
    node->SetTag(info.user.state);
    CTreeNodeUI* group = node->GetParentNode();
    PlaceFriend(group, node);
    SetGroupCounter(group);
}

void MainInterface::SortFriendTree()
{
    if (!m_pFriendTree) return;
    std::vector<CTreeNodeUI*> groups;
    for (int i = 0; i < m_pFriendTree->GetCount(); ++i) {
        auto* node = dynamic_cast<CTreeNodeUI*>(m_pFriendTree->GetItemAt(i));
        if (node && !node->GetParentNode()) groups.push_back(node);
    }
    for (CTreeNodeUI* group : groups) SetGroupCounter(group);
}

// ---- Log-in result and lists -----------------------------------------------------------------------------

void MainInterface::UpdateLoginResault(const std::string& resultText)
{
    if (FromGbk(resultText) != QString::fromUtf8(kLoginSucceeded)) {
        m_data.ShowMessageBox(resultText, ToGbk(QString::fromUtf8("登录提示信息")), 1, 0);
        Logout();
        return;
    }
    CQDLogManager::WriteLog(0, "MainInterface::UpdateLoginResault %s", ToGbk(QString::fromUtf8("登录成功")).c_str());
    // The trees go first, on this thread, then the records they showed.
    ClearContactTrees();
    m_data.ClearGroupMap();
    m_data.ClearSysGroupMap();
    m_data.ClearFlockMap();
    m_data.ClearFriendMap();
    int presence = m_data.GetOnlineState();
    if (m_data.GetUserType() == 3 && presence == 4) presence = 1;
    SetUserState(presence, 0);
    if (CVLTUserLink* link = Link()) link->ProcessFriendGroupListRequest();
}

void MainInterface::UpdateGroup()
{
    m_data.ForEachGroup([this](const std::string& key, const CVLTDataManager::GroupPtr& group) {
        AddGroupNode(FromGbk(vlt::FieldText(group->name)), key, group->expanded != 0);
        return true;
    });
}

void MainInterface::UpdateSysGroup()
{
    AddGroupNode(QString::fromUtf8("未分组用户"), "0-0", false);
    m_data.ForEachSysGroup([this](const std::string& key, const CVLTDataManager::SysGroupPtr& group) {
        AddGroupNode(FromGbk(vlt::FieldText(group->name)), key, false);
        return true;
    });
    AddGroupNode(QString::fromUtf8("陌生人"), "0-2", false);   // not again when a system group is numbered 2
}

void MainInterface::UpdateFriend()
{
    const int ownType = m_data.GetUserType();
    CQDLogManager::WriteLog(0, "MainInterface::UpdateFriend m_FriendLock1");
    CQDLogManager::WriteLog(0, "MainInterface::UpdateFriend m_FriendLock2");
    if (ownType < 6) {
        m_data.ForEachFriend([this](const std::string&, const CVLTDataManager::FriendPtr& info) {
            AddFriendNode(FriendGroupKey(*info), *info);
            return true;
        });
        SortFriendTree();
    }
    UpdateRecentTree();
}

void MainInterface::UpdateFlock()
{
    ClearTree(m_pFlockTree);
    m_data.ForEachFlock([this](const std::string&, const CVLTDataManager::FlockPtr& flock) {
        AddFlockNode(*flock);
        return true;
    });
}

void MainInterface::UpdateRecentTree()
{
    if (!m_pRecentTree) return;
    ClearTree(m_pRecentTree);
    const bool friends = m_data.GetUserType() < 6;
    int shown = 0;
    for (const RECENT_CHAT_DATA& entry : m_data.GetRecentChatDataVec()) {
        if (shown >= kRecentMax) break;
        const std::string id = vlt::FieldText(entry.ChatFlag);
        QString text;
        int presence = 1;
        if (entry.ChatType == 0 && friends) {
            auto info = m_data.GetFromFriendMap(id.c_str());
            if (!info) continue;
            text = ShownName(info->user);
            presence = info->user.state;
        } else if (entry.ChatType == 1) {
            auto flock = m_data.GetFromFlockMap(id.c_str());
            if (!flock) continue;
            text = FromGbk(vlt::FieldText(flock->name));
        } else {
            continue;
        }
        if (entry.unreadCount > 0) text += QString(" (%1)").arg(entry.unreadCount);
        auto* node = new CTreeNodeUI();
        node->SetName(QString::fromStdString(id));
        node->SetText(text);
        node->SetTag(presence);
        m_pRecentTree->Add(node);
        ++shown;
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
        // The friend's node takes the profile's head (name, signature); the presence stays the map's.
        m_data.UpdateFriend(account.c_str(), [&copy](FRIEND_INFO& f) {
            const uint8_t state = f.user.state;
            f.user = copy.user;
            f.user.state = state;
        });
        if (auto info2 = m_data.GetFromFriendMap(account.c_str())) RefreshFriendNode(*info2, 1);
    }
    if (m_data.m_UserOptions.MergeDisplayChatWin == 1)
        CQDLogManager::WriteLog(0, "CVLTUserLink::UpdateUserDetailInfo m_pMergeChatInterface is null");
    else
        CQDLogManager::WriteLog(0, "CVLTUserLink::UpdateUserDetailInfo pChatInterface is null");
    CQDLogManager::WriteLog(1, "CVLTUserLink::UpdateUserDetailInfo pShowInfoInterface is null");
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
    if (CTreeNodeUI* node = FindNode(m_pFlockTree, id)) node->SetText(FromGbk(vlt::FieldText(head.name)));
}

void MainInterface::UpdateFlockUserList(const std::string& flockId)
{
    ChangeMainFlockShow(flockId);
}

void MainInterface::DealWarningMsg(const std::string& text)
{
    m_data.ShowMessageBox(text, ToGbk(QString::fromUtf8("警告信息")), 1, 0);
}

void MainInterface::DealFlockRemoved(const std::string& flockId)
{
    // The flock's chat closes through its own close path once chat windows exist (outside any registry lock).
    if (CTreeNodeUI* node = FindNode(m_pFlockTree, flockId)) m_pFlockTree->Remove(node);
}

void MainInterface::DealFlockCreated(const std::string& flockId)
{
    // The create-flock window gives the new flock's record once it exists; until then the flock list that
    // the link asks for after a creation brings it.
    CQDLogManager::WriteLog(0, "MainInterface::DealFlockCreated [%s]", flockId.c_str());
}
