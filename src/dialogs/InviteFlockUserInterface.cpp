/*
 * Lets the user pick friends, from a grouped tree or from search hits, into a send list and then
 * requests an invitation to the owner's flock for each of them. InitWindow finds the controls and
 * InitShowOut fills the tree. Button and double-click paths meet in Add, which refuses members and
 * users already listed. UpdateAddState and UpdateCounts then bring buttons, warning and numbers in
 * line, so each change of the send list has to be followed by both. The flock itself and its
 * members come from m_pOwner.
 */
#include "dialogs/InviteFlockUserInterface.h"

#include <QTextEdit>

#include "controls/CFriendTreeNodeUI.h"
#include "controls/CFriendTreeUI.h"
#include "controls/CInviteFlockUserTreeNodeUI.h"
#include "controls/CSearchFriendTreeNodeUI.h"
#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "data/GbkField.h"
#include "dialogs/FlockSetupInterface.h"
#include "foundation/CQDLogManager.h"
#include "link/CVLTLinkExchanges.h"
#include "link/CVLTUserLink.h"
#include "link/VLTExchangeRecords.h"
#include "shell/ShellText.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CLabelUI.h"
#include "toolkit/CRichEditUI.h"
#include "toolkit/CTabLayoutUI.h"

VLT_BEGIN_NOTIFY_MAP(InviteFlockUserInterface, WindowImplBase)
VLT_ON_NOTIFY("click", &InviteFlockUserInterface::OnClick)
VLT_ON_NOTIFY("itemclick", &InviteFlockUserInterface::OnItemClick)
VLT_ON_NOTIFY("itemactivate", &InviteFlockUserInterface::OnItemActivate)
VLT_ON_NOTIFY("return", &InviteFlockUserInterface::OnReturn)
VLT_END_NOTIFY_MAP()

InviteFlockUserInterface::InviteFlockUserInterface(CVLTDataManager& data) : m_data(data) {}

InviteFlockUserInterface::~InviteFlockUserInterface() = default;

// Builds the layout's "FriendTree" elements and returns null for other names. The tree gets the
// data manager here, before InitShowOut and SearchFriend fill it.
CControlUI* InviteFlockUserInterface::CreateControl(const QString& className)
{
    if (className != "FriendTree") return nullptr;
    auto* tree = new CFriendTreeUI(&m_pm);
    tree->SetDataManager(&m_data);
    return tree;
}

// A control that is absent or of another type leaves its pointer null, which is why the methods
// test the pointers before use. InitShowOut comes last because it works through them.
void InviteFlockUserInterface::InitWindow()
{
    auto find = [this](const char* name) { return m_pm.FindControl(QString::fromLatin1(name)); };
    m_pCloseButton = dynamic_cast<CButtonUI*>(find("CloseButton"));
    m_pMaxUserNumLabel = dynamic_cast<CLabelUI*>(find("InviteMaxUserNumLabel"));
    m_pSearchEdit = dynamic_cast<CRichEditUI*>(find("InviteSearchRichEdit"));
    m_pSearchButton = dynamic_cast<CButtonUI*>(find("InviteSearchButton"));
    m_pSearchOrShowTab = dynamic_cast<CTabLayoutUI*>(find("InviteSearchOrShowTab"));
    m_pAllTree = dynamic_cast<CFriendTreeUI*>(find("InviteALLTree"));
    m_pSearchResultLabel = dynamic_cast<CLabelUI*>(find("InviteSearchResultLabel"));
    m_pSearchReturnButton = dynamic_cast<CButtonUI*>(find("InviteSearchReturnButton"));
    m_pSearchTree = dynamic_cast<CFriendTreeUI*>(find("InviteSearchTree"));
    m_pAddButton = dynamic_cast<CButtonUI*>(find("InviteAddButton"));
    m_pDelButton = dynamic_cast<CButtonUI*>(find("InviteDelButton"));
    m_pRestUserNumLabel = dynamic_cast<CLabelUI*>(find("InviteRestUserNumLabel"));
    m_pSendTree = dynamic_cast<CFriendTreeUI*>(find("InviteSendTree"));
    m_pWarnLabel = dynamic_cast<CLabelUI*>(find("InviteWarnLabel"));
    m_pSendButton = dynamic_cast<CButtonUI*>(find("InviteSendButton"));
    // The spelling has to stay the same as the control's name in the layout, or the lookup finds
    // nothing.
    m_pCancelButton = dynamic_cast<CButtonUI*>(find("InviteCancleButton"));
    // The search box is one line of at most 12 characters: no scroll bars.
    if (QTextEdit* editor = m_pSearchEdit ? m_pSearchEdit->GetTextEdit() : nullptr) {
        editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    InitShowOut();
}

// Gives the key of the tree group a friend goes under, in the same "group-type" form that
// InitShowOut uses for its nodes. Type 3 in group 5 gives "5-0", and in group 0 "0-0", the node of
// ungrouped users. Type 1 gives "0-1" whatever the group id, and type 2 in group 0 gives "0-2". A
// change of the format must be made in both places.
QString InviteFlockUserInterface::GroupKeyOf(const FRIEND_INFO& info)
{
    const int type = info.user.userType;
    if (type == 1) return "0-1";
    if (type == 3) return QString("%1-0").arg(info.groupId);
    return QString("%1-%2").arg(info.groupId).arg(type);
}

// Group nodes are added before the friends, since AddFriendsByGroup places each friend by the key
// from GroupKeyOf; sorting follows when all are in. The user's own groups take over their stored
// expanded state, the others start closed.
void InviteFlockUserInterface::InitShowOut()
{
    if (m_pMaxUserNumLabel) m_pMaxUserNumLabel->SetText(QString::number(kMaxMembers));
    if (m_pAllTree) {
        m_data.ForEachGroup([this](const std::string&, const CVLTDataManager::GroupPtr& group) {
            m_pAllTree->AddGroup(shell::FromGbk(vlt::FieldText(group->name)), QString("%1-0").arg(group->groupId),
                                 group->expanded != 0, false);
            return true;
        });
        m_pAllTree->AddGroup(QString::fromUtf8("未分组用户"), "0-0", false, false);
        m_data.ForEachSysGroup([this](const std::string&, const CVLTDataManager::SysGroupPtr& group) {
            m_pAllTree->AddGroup(shell::FromGbk(vlt::FieldText(group->name)), QString("0-%1").arg(group->groupId), false, false);
            return true;
        });
        // Added only if the system groups did not already bring a node with this key, so the group
        // does not appear twice.
        if (!m_pAllTree->FindNode("0-2")) m_pAllTree->AddGroup(QString::fromUtf8("陌生人"), "0-2", false, false);
        CQDLogManager::WriteLog(0, "InviteFlockUserInterface::InitShowOut m_FriendLock1");
        std::vector<CVLTDataManager::FriendPtr> friends;
        friends.reserve(m_data.GetFriendCount());
        // The walk only collects the pointers; the tree work is done after it, in one call for all
        // friends.
        m_data.ForEachFriend([&friends](const std::string&, const CVLTDataManager::FriendPtr& info) {
            friends.push_back(info);
            return true;
        });
        m_pAllTree->AddFriendsByGroup(friends, &GroupKeyOf);
        CQDLogManager::WriteLog(0, "InviteFlockUserInterface::InitShowOut m_FriendLock2");
        m_pAllTree->SortFriend();
    }
    UpdateAddState(nullptr);
    UpdateCounts();
}

// Without an owner nobody counts as a member.
bool InviteFlockUserInterface::IsMember(const std::string& account) const
{
    return m_pOwner && m_pOwner->FindMember(account) != nullptr;
}

// The send tree's nodes are looked up by account, so the tree itself is the record of who is
// listed and no second list has to be kept in step.
bool InviteFlockUserInterface::IsListed(const std::string& account) const
{
    return m_pSendTree && m_pSendTree->FindNode(shell::FromGbk(account)) != nullptr;
}

// Sets the add and delete buttons and the warning for the user now selected on the source side;
// null means no such selection and disables both buttons. Membership is tested first, so a user
// who is both member and listed gets the member warning.
void InviteFlockUserInterface::UpdateAddState(const FRIEND_INFO* info)
{
    if (m_pDelButton) m_pDelButton->SetEnabled(false);
    QString warning;
    bool addable = false;
    if (info) {
        const std::string account = vlt::FieldText(info->user.account);
        if (IsMember(account)) warning = QString::fromUtf8("已经是群中的成员");
        else if (IsListed(account)) warning = QString::fromUtf8("已经添加到发送列表中");
        else addable = true;
    }
    if (m_pWarnLabel) m_pWarnLabel->SetText(warning);
    if (m_pAddButton) m_pAddButton->SetEnabled(addable);
}

// Works the numbers out afresh from the tree and the owner: with 3 listed and 40 members the label
// shows kMaxMembers - 43. Sending is enabled while at least one user is listed.
void InviteFlockUserInterface::UpdateCounts()
{
    const int listed = m_pSendTree ? m_pSendTree->GetCount() : 0;
    const int members = m_pOwner ? m_pOwner->GetMemberCount() : 0;
    if (m_pRestUserNumLabel) m_pRestUserNumLabel->SetText(QString::number(kMaxMembers - listed - members));
    if (m_pSendButton) m_pSendButton->SetEnabled(listed > 0);
}

// The two kinds of source nodes carry different data: a friend node holds the friend's record, a
// search hit only user data, whose account is used to fetch the current record. A null node or
// another kind, such as a group, gives null.
std::shared_ptr<FRIEND_INFO> InviteFlockUserInterface::FriendOf(CControlUI* node) const
{
    if (auto* f = dynamic_cast<CFriendTreeNodeUI*>(node)) return f->GetNodeData();
    if (auto* s = dynamic_cast<CSearchFriendTreeNodeUI*>(node))
        return s->GetNodeData() ? m_data.CurrentFriend(vlt::FieldText(s->GetNodeData()->account)) : nullptr;
    return nullptr;
}

// Tests membership and listing itself, because a double click comes here without passing the add
// button and its enabled state. Returns true only when a node was added.
bool InviteFlockUserInterface::Add(const std::shared_ptr<FRIEND_INFO>& info)
{
    if (!info || !m_pSendTree) return false;
    const std::string account = vlt::FieldText(info->user.account);
    if (IsMember(account) || IsListed(account)) return false;
    if (!m_pSendTree->AddInviteFlockUser(info)) return false;
    UpdateCounts();
    // The account is now in the send tree, so this call shows the "already listed" warning and
    // disables the add button.
    UpdateAddState(info.get());
    return true;
}

// The visible page decides which tree's selection counts: page 1 is the search result, otherwise
// the full tree.
void InviteFlockUserInterface::AddSelected()
{
    const bool searchShown = m_pSearchOrShowTab && m_pSearchOrShowTab->GetCurSel() == 1;
    CFriendTreeUI* tree = searchShown ? m_pSearchTree : m_pAllTree;
    if (!tree) return;
    CControlUI* node = tree->GetItemAt(tree->GetCurSel());
    // A selected group node is left alone; only user nodes of the visible tree go on to Add.
    if (!node || node->GetClass() != (searchShown ? "SearchFriendTreeNode" : "FriendTreeNode")) return;
    Add(FriendOf(node));
}

void InviteFlockUserInterface::RemoveSelected()
{
    if (!m_pSendTree) return;
    CControlUI* node = m_pSendTree->GetItemAt(m_pSendTree->GetCurSel());
    if (!dynamic_cast<CInviteFlockUserTreeNodeUI*>(node)) return;
    m_pSendTree->Remove(node);
    // After the removal, so that the count no longer includes the node; the second call disables
    // the delete button, as nothing is selected for it any more.
    UpdateCounts();
    UpdateAddState(nullptr);
}

// Reached from the search button, Return and the timer. An empty text goes back to the full tree,
// and any other text rebuilds the result from scratch, so hits of an earlier search do not remain.
// The count is read after the tree is filled and shows 0 when nothing was found.
void InviteFlockUserInterface::SearchFriend()
{
    if (!m_pSearchEdit || !m_pSearchOrShowTab || !m_pSearchTree) return;
    const QString text = m_pSearchEdit->GetText();
    if (text.isEmpty()) {
        m_pSearchOrShowTab->SelectItem(0);
        return;
    }
    m_pSearchOrShowTab->SelectItem(1);
    m_pSearchTree->RemoveAll();
    // The hits come marked with the toolkit's colour markup around texts the data manager has escaped.
    if (auto found = m_data.GetSearchFromFriendMap(shell::ToGbk(text).c_str())) {
        for (const auto& [marked, info] : *found) {
            if (!info) continue;
            // Each hit gets its own copy of the user data; FriendOf later uses the account in it
            // to get back to the friend record.
            auto hit = std::make_shared<USER_INFO>(m_pSearchTree->ReadFriend(info).user);
            m_pSearchTree->AddSearchFriend(shell::FromGbk(marked), hit);
        }
    }
    m_pSearchTree->SortSearchFriend();
    if (m_pSearchResultLabel)
        m_pSearchResultLabel->SetText(QString::fromUtf8("共搜索到%1条记录").arg(m_pSearchTree->GetCount()).left(63));
}

// Sends the request for one user. Flock id and name come from the owner, the inviter from the own
// user info. Without link, exchanges or owner it only writes a log line, so the caller does not
// learn of it.
void InviteFlockUserInterface::SendInvite(const FRIEND_INFO& info)
{
    auto* link = dynamic_cast<CVLTUserLink*>(m_data.GetUserLink());
    CVLTLinkExchanges* exchanges = link ? link->Exchanges() : nullptr;
    if (!exchanges || !m_pOwner) {
        CQDLogManager::WriteLog(1, "InviteFlockUserInterface::SendInvite no chat link or owner");
        return;
    }
    const USER_DETAIL_INFO own = m_data.GetOwnUserInfo();
    INVITE_FLOCK_USER_REQ request;
    vlt::CopyField(request.flockId, m_pOwner->FlockId());
    vlt::CopyFieldGbk(request.flockName, vlt::FieldText(m_pOwner->FlockRecord().flock.name));
    // Accounts go into the request with at most their first 11 bytes, for the invited user and the
    // inviter alike.
    vlt::CopyField(request.invited, vlt::FieldText(info.user.account).substr(0, 11));
    vlt::CopyField(request.inviter, vlt::FieldText(own.user.account).substr(0, 11));
    vlt::CopyFieldGbk(request.inviterNick, vlt::FieldText(own.user.nickName));
    exchanges->ProcessInviteFlockUserRequest(request);
}

// Goes through the send tree in its order, skipping nodes that are no invited user or carry no
// data. The dialog closes afterwards in any case, also when SendInvite could only log.
void InviteFlockUserInterface::SendInvites()
{
    if (m_pSendTree)
        for (int i = 0; i < m_pSendTree->GetCount(); ++i)
            if (auto* node = dynamic_cast<CInviteFlockUserTreeNodeUI*>(m_pSendTree->GetItemAt(i)))
                if (node->GetNodeData()) SendInvite(*node->GetNodeData());
    CloseDialog();
}

void InviteFlockUserInterface::OnClick(TNotifyUI& msg)
{
    CControlUI* sender = msg.pSender;
    // Needed for the comparisons below: a null sender would equal the pointer of a control the
    // layout lacks, and the first test would then close the dialog.
    if (!sender) return;
    if (sender == m_pCloseButton || sender == m_pCancelButton) CloseDialog();
    else if (sender == m_pSearchButton) SearchFriend();
    else if (sender == m_pSearchReturnButton) {
        if (m_pSearchEdit) m_pSearchEdit->SetText(QString());
        if (m_pSearchOrShowTab) m_pSearchOrShowTab->SelectItem(0);
    } else if (sender == m_pAddButton) AddSelected();
    else if (sender == m_pDelButton) RemoveSelected();
    else if (sender == m_pSendButton) SendInvites();
}

// Keeps the selection in one of the three trees at a time, so that the add and delete buttons
// refer to one user. Clicks on group nodes match neither branch and change nothing.
void InviteFlockUserInterface::OnItemClick(TNotifyUI& msg)
{
    CControlUI* node = msg.pSender;
    if (!node) return;
    const int page = m_pSearchOrShowTab ? m_pSearchOrShowTab->GetCurSel() : 0;
    const QString kind = node->GetClass();
    auto clear = [](CFriendTreeUI* tree) {
        if (tree) tree->SelectItem(-1, false, false);
    };
    if ((kind == "SearchFriendTreeNode" && page == 1) || (kind == "FriendTreeNode" && page == 0)) {
        const auto info = FriendOf(node);
        UpdateAddState(info.get());
        // Clears the tree of the hidden page and the send list; the clicked tree keeps its
        // selection for AddSelected.
        clear(page == 1 ? m_pAllTree : m_pSearchTree);
        clear(m_pSendTree);
    } else if (kind == "InviteFlockUserTreeNode") {
        // Set by hand because UpdateAddState would disable the delete button, which is the one
        // needed here.
        if (m_pWarnLabel) m_pWarnLabel->SetText(QString());
        if (m_pAddButton) m_pAddButton->SetEnabled(false);
        if (m_pDelButton) m_pDelButton->SetEnabled(true);
        clear(m_pAllTree);
        clear(m_pSearchTree);
    }
}

// Double click as a shortcut: a user on the source side goes into the send list, a user in the
// send list comes out. The removal ends with the same two updates as RemoveSelected.
void InviteFlockUserInterface::OnItemActivate(TNotifyUI& msg)
{
    CControlUI* node = msg.pSender;
    if (!node) return;
    const QString kind = node->GetClass();
    if (kind == "FriendTreeNode" || kind == "SearchFriendTreeNode") {
        Add(FriendOf(node));
    } else if (kind == "InviteFlockUserTreeNode" && m_pSendTree) {
        m_pSendTree->Remove(node);
        UpdateCounts();
        UpdateAddState(nullptr);
    }
}

void InviteFlockUserInterface::OnReturn(TNotifyUI& msg)
{
    if (msg.pSender == m_pSearchEdit) SearchFriend();
}

// Typing in the search box only starts a timer, and the key still goes on to the base, so the
// search later reads the text with that key in it. By the usual Win32 timer rule the same id
// restarts the wait, so quick typing ends in one search after a pause.
LRESULT InviteFlockUserInterface::HandleMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam)
{
    if (uMsg == WM_KEYDOWN && m_pSearchEdit && m_pSearchEdit->IsFocused()) SetTimer(kSearchTimer, kSearchDelayMs);
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

LRESULT InviteFlockUserInterface::HandleCustomMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled)
{
    if (uMsg == WM_TIMER && wParam == kSearchTimer) {
        bHandled = true;
        // A window timer repeats until it is killed; stopping it before the search gives one
        // search per pause.
        KillTimer(kSearchTimer);
        SearchFriend();
        return 0;
    }
    return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}
