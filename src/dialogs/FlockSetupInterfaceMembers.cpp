// FlockSetupInterface: the members page — the refill from the data manager's member map (filtered by the
// search edit; a filter that matches nobody shows everybody), the rows of layout 340 in batches of ten as
// the wheel scrolls, the sort (creator, managers, members, each by account), the search edit that stands in
// for its button, the role permissions, and the member actions.
#include <algorithm>
#include <cstring>
#include <vector>

#include "controls/CFriendTreeText.h"
#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "dialogs/FlockSetupInterface.h"
#include "dialogs/InviteFlockUserInterface.h"
#include "foundation/CQDLogManager.h"
#include "link/CVLTLinkExchanges.h"
#include "shell/ShellText.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CDialogBuilder.h"
#include "toolkit/CEditUI.h"
#include "toolkit/CLabelUI.h"
#include "toolkit/CListContainerElementUI.h"
#include "toolkit/CListUI.h"
#include "toolkit/COptionUI.h"
#include "toolkit/CRichEditUI.h"

namespace {

// Shown on the search button while no search text is set. It is also compared with the button's
// text, so both uses must go through the same constant.
const char* const kSearchPlaceholder = "输入Velinta账号";

QString Placeholder() { return QString::fromUtf8(kSearchPlaceholder); }

// The rows keep no pointer to a member record; their texts serve as the data for sorting and
// selection. A missing row or control gives an empty text, which reads as role 0 and as an account
// FindMember rejects.
QString RowText(CControlUI* row, const char* name)
{
    auto* container = dynamic_cast<CContainerUI*>(row);
    CControlUI* c = container ? container->FindSubControl(QString::fromLatin1(name)) : nullptr;
    return c ? c->GetText() : QString();
}

}  // namespace

// Role 2 goes before 1 and 1 before 0. Within one role the accounts are compared byte by byte, so
// "10" goes before "9". Two equal entries give false both ways, which a sort comparison requires.
bool FlockSetupInterface::MemberGoesBefore(int roleA, const std::string& accountA, int roleB, const std::string& accountB)
{
    if (roleA != roleB) return roleA > roleB;
    return std::strcmp(accountA.c_str(), accountB.c_str()) < 0;
}

// The caller gets its own copy, so the result stays valid and unchanged if the member map is
// altered afterwards.
std::unique_ptr<USER_INFO> FlockSetupInterface::FindMember(const std::string& account) const
{
    if (account.empty()) return nullptr;
    CVLTDataManager::UserPtr member = m_data.GetFromFlockUserMap(m_flockId.c_str(), account.c_str());
    return member ? std::make_unique<USER_INFO>(*member) : nullptr;
}

// Counts the whole flock, whatever the search edit holds. An unknown flock counts as 0.
int FlockSetupInterface::GetMemberCount() const
{
    auto members = m_data.GetListFromFlockUserMap(m_flockId.c_str());
    return members ? static_cast<int>(members->size()) : 0;
}

// Starts again with ten rows, as a new search needs. Paging calls ShowFlockMember directly,
// because this reset would undo its larger limit.
void FlockSetupInterface::RefreshMembers()
{
    m_nShowLimit = kRowStep;
    ShowFlockMember();
}

void FlockSetupInterface::ShowFlockMember()
{
    // 1. The members to list, in account order: the filter's, or every member when it matches nobody.
    std::vector<CVLTDataManager::UserPtr> members;
    bool haveMap = false;
    if (m_pSearchEdit) {
        // The filter is read from the edit even while it is hidden, so a search stays in force
        // after the button has taken its place again. It is converted to GBK, like the other texts
        // handed to the data manager.
        const std::string filter = shell::ToGbk(m_pSearchEdit->GetText());
        CQDLogManager::WriteLog(0, "GetFlockMember [%s]", filter.c_str());
        if (auto found = m_data.GetSearchFromFlockUserMap(m_flockId.c_str(), filter.c_str())) {
            haveMap = true;
            for (const auto& [account, member] : *found) members.push_back(member);
        }
    }
    if (!haveMap) {
        // Reached without a search edit or without a search result. If this gives nothing either,
        // haveMap stays false: the count shows 0 and the rows already in the list are left alone.
        if (auto all = m_data.GetListFromFlockUserMap(m_flockId.c_str())) {
            haveMap = true;
            for (const auto& [account, member] : *all) members.push_back(member);
        }
    }
    // 2. and 3. The own record, the permissions of its role and the stored own nickname.
    if (auto own = FindMember(vlt::FieldText(m_data.GetOwnUserInfo().user.account))) m_ownMember = *own;
    // Follows the lookup of the own record, whose role decides what is enabled. It also turns off
    // the two selection buttons, which fits the rows being rebuilt below.
    ApplyPermissions();
    if (m_pNickNameEdit) m_pNickNameEdit->SetText(shell::FromGbk(vlt::FieldText(m_ownMember.nickName)));
    // 4. The rows.
    if (!haveMap) {
        if (m_pUserNumLabel) m_pUserNumLabel->SetText("0");
    } else {
        // The number is that of all members, also while a filter shows fewer rows.
        if (m_pUserNumLabel) m_pUserNumLabel->SetText(QString::number(GetMemberCount()));
        if (m_pUserList) {
            m_pUserList->RemoveAll();
            int added = 0;
            for (const auto& member : members) {
                // With 25 members and the starting limit, the first ten in account order are
                // built, and the sort below then arranges those ten by role. Raising the limit
                // rebuilds the list with 20.
                if (added >= m_nShowLimit) break;
                ++added;   // a row that cannot be built still counts toward the limit
                if (member) AddMemberItem(*member);
            }
            SortMemberItems();
        }
    }
    RecomputeFlags();
}

bool FlockSetupInterface::AddMemberItem(const USER_INFO& member)
{
    // Builds one row and hands it to the list. On a false return nothing has been added and the
    // row has been deleted; the caller goes on with the next member.
    if (!m_pUserList) return false;
    if (!m_rowBuilder) m_rowBuilder = std::make_unique<CDialogBuilder>();
    // The layout is loaded with the first row. Once the builder holds markup, later rows are made
    // from it without loading layout 340 again, which is why the builder is a member and not a
    // local.
    CControlUI* made = m_rowBuilder->GetMarkup() ? m_rowBuilder->Create(this, &m_pm)
                                                 : m_rowBuilder->Create(QString::number(340), "XML", this, &m_pm);
    auto* row = dynamic_cast<CListContainerElementUI*>(made);
    if (!row) {
        // Reached when the layout gave nothing or a control of another class; deleting null does
        // nothing.
        delete made;
        return false;
    }
    if (CControlUI* icon = row->FindSubControl("FlockListItemIcon"))
        icon->SetBkImage(QString("res='%1' restype='PNG' dest='4,4,22,22'").arg(CFriendTreeText::MemberIcon(member.state, member.userType)));
    if (CControlUI* c = row->FindSubControl("FlockListItemUserName")) c->SetText(shell::FromGbk(vlt::FieldText(member.account)));
    if (CControlUI* c = row->FindSubControl("FlockListItemCName")) c->SetText(shell::FromGbk(vlt::FieldText(member.nickName)));
    // The role is stored as a number in text form because SortMemberItems reads it back with
    // toInt. A readable role name here would make every row sort as role 0.
    if (CControlUI* c = row->FindSubControl("FlockListItemIdentify")) c->SetText(QString::number(member.userType));
    // A row the list refuses still belongs to this method and has to be deleted here. After a
    // successful Add it must not be deleted.
    if (!m_pUserList->Add(row)) {
        delete row;
        return false;
    }
    return true;
}

void FlockSetupInterface::SortMemberItems()
{
    if (!m_pUserList) return;
    // Role and account are read back from the row texts, so the texts must be set before this
    // runs. The account is turned into GBK again to be compared in the byte order the member
    // records use.
    m_pUserList->SortItems([](CControlUI* a, CControlUI* b) {
        return MemberGoesBefore(RowText(a, "FlockListItemIdentify").toInt(), shell::ToGbk(RowText(a, "FlockListItemUserName")),
                                RowText(b, "FlockListItemIdentify").toInt(), shell::ToGbk(RowText(b, "FlockListItemUserName")));
    });
}

// The role table: 0 (or no own record) reads only; 1 edits the bulletin and the authentication and invites;
// 2 edits everything. The two selection buttons wait for a row in every case.
void FlockSetupInterface::ApplyPermissions()
{
    // The zeroed record from before the own entry is found has role 0, so the page starts with the
    // fewest rights.
    const uint8_t role = m_ownMember.userType;
    if (m_pNameEdit) m_pNameEdit->SetReadOnly(role != 2);
    if (m_pIntroduceEdit) m_pIntroduceEdit->SetReadOnly(role != 2);
    if (m_pBulletinEdit) m_pBulletinEdit->SetReadOnly(role != 1 && role != 2);
    for (COptionUI* option : m_pAuthOpts)
        if (option) option->SetEnabled(role == 1 || role == 2);
    if (m_pInviteButton) m_pInviteButton->SetEnabled(role == 1 || role == 2);
    // OnItemSelect enables these two again, according to the role of the chosen member.
    if (m_pSetManagerButton) m_pSetManagerButton->SetEnabled(false);
    if (m_pDelMembersButton) m_pDelMembersButton->SetEnabled(false);
}

// The record is looked up afresh by the account in the row, so role and state are those of the
// member map now and not those from when the row was built. A member removed in the meantime gives
// null.
std::unique_ptr<USER_INFO> FlockSetupInterface::SelectedMember() const
{
    if (!m_pUserList) return nullptr;
    CControlUI* row = m_pUserList->GetItemAt(m_pUserList->GetCurSel());
    if (!row) return nullptr;
    return FindMember(shell::ToGbk(RowText(row, "FlockListItemUserName")));
}

void FlockSetupInterface::OnItemSelect(TNotifyUI& msg)
{
    if (!m_pUserList || msg.pSender != m_pUserList) return;
    const auto member = SelectedMember();
    if (!member) return;
    const uint8_t own = m_ownMember.userType;
    const uint8_t other = member->userType;
    // Plain members leave here, so both buttons stay as ApplyPermissions set them.
    if (own != 1 && own != 2) return;
    if (m_pSetManagerButton) {
        // The creator alone may appoint or withdraw managers, and not on the creator's own row.
        // With own 2 and other 1 the button is enabled and offers the withdrawal; with own 1 it
        // stays disabled.
        m_pSetManagerButton->SetEnabled(own == 2 && other != 2);
        m_pSetManagerButton->SetText(QString::fromUtf8(other == 0 ? "设置管理员" : "解除管理员"));
    }
    // The creator may remove anybody but a creator, a manager just plain members. So own 1 with
    // other 1 disables the button, and own 2 with other 1 enables it.
    if (m_pDelMembersButton) m_pDelMembersButton->SetEnabled(own == 2 ? other != 2 : other == 0);
}

// The button's caption decides between appointing and withdrawing, so the action is the one the
// user read. The caption is set in OnItemSelect; both places must keep the same wording, or every
// click would become a withdrawal.
void FlockSetupInterface::OnBtn_SetManager()
{
    const auto member = SelectedMember();
    CVLTLinkExchanges* exchanges = Exchanges();
    if (!member || !exchanges || !m_pSetManagerButton) return;
    const std::string account = vlt::FieldText(member->account);
    if (m_pSetManagerButton->GetText() == QString::fromUtf8("设置管理员")) exchanges->ProcessSetFlockAdminRequest(m_flockId, account);
    else exchanges->ProcessCancelFlockAdminRequest(m_flockId, account);
}

void FlockSetupInterface::OnBtn_DelMembers()
{
    const auto member = SelectedMember();
    CVLTLinkExchanges* exchanges = Exchanges();
    if (!member || !exchanges) return;
    // This sends the request and no more: the member map and the rows are not changed here.
    exchanges->ProcessDelFlockUserRequest(m_flockId, vlt::FieldText(member->account));
}

// ---- Search and paging ---------------------------------------------------------------------------------

void FlockSetupInterface::OpenSearchEdit()
{
    if (!m_pSearchButton || !m_pSearchEdit) return;
    const QString shown = m_pSearchButton->GetText();
    m_pSearchButton->SetVisible(false);
    // The placeholder must not become a search text, so it opens as an empty edit. An earlier
    // search text is carried over and selected below, ready to be replaced by typing.
    m_pSearchEdit->SetText(shown == Placeholder() ? QString() : shown);
    m_pSearchEdit->SetVisible(true);
    m_pm.UpdateLayout();   // the editor takes its place (and is shown) before it can have the focus
    m_pSearchEdit->SetFocus();
    m_pSearchEdit->SetSelAll();
}

// Puts the button back with the search text as its caption, or the placeholder if the edit is
// empty. The edit keeps its text while hidden, and ShowFlockMember goes on filtering by it.
void FlockSetupInterface::CloseSearchEdit()
{
    if (!m_pSearchButton || !m_pSearchEdit) return;
    const QString text = m_pSearchEdit->GetText();
    m_pSearchEdit->SetVisible(false);
    m_pSearchButton->SetText(text.isEmpty() ? Placeholder() : text);
    m_pSearchButton->SetVisible(true);
}

void FlockSetupInterface::OnKillFocus(TNotifyUI& msg)
{
    // The visibility test ignores a focus loss reported by an edit that is already hidden, so the
    // swap is not run a second time.
    if (m_pSearchEdit && msg.pSender == m_pSearchEdit && m_pSearchEdit->IsVisible()) CloseSearchEdit();
}

void FlockSetupInterface::OnSearchKey(uint32_t vk)
{
    // HandleMessage passes on every key of the window; keys typed into the other edits end here.
    if (!m_pSearchEdit || !m_pSearchEdit->IsFocused()) return;
    CQDLogManager::WriteLog(0, "\xC8\xBA\xB3\xC9\xD4\xB1\xCB\xD1\xCB\xF7\xBF\xF2\xBF\xF2\xCA\xE4\xC8\xEB [%d]",   // 群成员搜索框框输入
                            static_cast<int>(vk));
    // The wait lets the edit take in the key first. OnTimer then stops the timer and refills the
    // list from the first ten rows.
    SetTimer(kSearchTimer, kSearchDelayMs);
}

void FlockSetupInterface::OnWheel()
{
    if (!m_pUserList) return;
    const int pos = m_pUserList->GetScrollPos();
    CQDLogManager::WriteLog(0, "\xC8\xBA\xC9\xE8\xD6\xC3\xBD\xE7\xC3\xE6\xCA\xF3\xB1\xEA\xB9\xF6\xB6\xAF [%d]", pos);   // 群设置界面鼠标滚动
    // Loads more once the fifth row from the end of the batch is reached, before the user gets to
    // the end. With limit 10 the position must be at least (10 - 5) * 32 - 1 = 159, with limit 20
    // at least 479. The member count stops the growth when the limit covers the whole flock.
    if (GetMemberCount() > m_nShowLimit && pos >= (m_nShowLimit - 5) * kRowHeight - 1) {
        m_nShowLimit += kRowStep;
        // Rebuilds all rows up to the new limit instead of adding ten, so that the sort covers old
        // and new rows together.
        ShowFlockMember();
    }
}

void FlockSetupInterface::OnBtn_InvitMembers()
{
    // Messages are still handled while ShowModal runs, so this method can be entered again; the
    // pointer keeps a second invitation window from opening.
    if (m_pInvite) return;
    auto* invite = new InviteFlockUserInterface(m_data);
    invite->SetOwnerWindow(this);
    // Made hidden: its kind and layer are set before its one show (the main window's reason).
    if (!invite->Create(GetHWND(), QString::fromUtf8("邀请群成员"), UI_WNDSTYLE_DIALOG & ~WS_VISIBLE, 0)) return;   // deleted on failure
    // Stored after Create has succeeded, since a failed Create has already deleted the object. It
    // has to be set before ShowModal, which does not return until the invitation ends.
    m_pInvite = invite;
    // Needs the window handle, so it cannot come before Create; the window is still hidden at this
    // point.
    m_data.DeleteTaskbarTab(invite->GetHWND());
    invite->CenterWindow();
    invite->ShowModal();
    // The object is not touched after ShowModal returns; just the pointer is cleared, which lets
    // the button open a new invitation.
    m_pInvite = nullptr;
}
