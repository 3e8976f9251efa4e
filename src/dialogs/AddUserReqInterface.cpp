/*
 * Shows a received friend request, answers it once, and files the requester in a friend group when
 * the user agrees. SetRequestInfo stores the request's texts, then InitWindow finds the controls
 * and fills them through Refresh; that order matters because filling the group list appends to it.
 * Clicks lead to RefuseRequest or AgreeRequest, which share SendAnswer and its m_answered flag and
 * then close the window. The label text and the group list are static helpers that other windows
 * can use without a request.
 */
#include "dialogs/AddUserReqInterface.h"

#include <cstdio>

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "foundation/CQDLogManager.h"
#include "link/CVLTLinkExchanges.h"
#include "link/CVLTUserLink.h"
#include "link/VLTExchangeRecords.h"
#include "shell/CVLTWindowRegistry.h"
#include "shell/MainInterface.h"
#include "shell/ShellText.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CComboUI.h"
#include "toolkit/CLabelUI.h"
#include "toolkit/CListLabelElementUI.h"
#include "toolkit/COptionUI.h"
#include "toolkit/CRichEditUI.h"

// OnSelectChanged is no override of the base, so this entry is what connects it; without it the
// group list would not follow the two options.
VLT_BEGIN_NOTIFY_MAP(AddUserReqInterface, WindowImplBase)
VLT_ON_NOTIFY("click", &AddUserReqInterface::OnClick)
VLT_ON_NOTIFY("selectchanged", &AddUserReqInterface::OnSelectChanged)
VLT_END_NOTIFY_MAP()

AddUserReqInterface::AddUserReqInterface(CVLTDataManager& data, CVLTWindowRegistry& registry)
    : m_data(data), m_registry(registry)
{
}

AddUserReqInterface::~AddUserReqInterface() { m_registry.ForgetWindow(this); }

// Account 10001 with nickname Ann gives "Ann(10001)", and without a nickname "10001(10001)". This
// window's fields need at most 39 + 1 + 11 + 1 = 52 bytes, so the cut at 63 does not touch them.
std::string AddUserReqInterface::NameLabelText(const std::string& account, const std::string& nickName)
{
    if (account.empty()) return " ";
    const std::string& shown = nickName.empty() ? account : nickName;
    return (shown + "(" + account + ")").substr(0, 63);
}

// Appends without clearing, so a second call on the same combo lists the groups twice.
void AddUserReqInterface::FillGroupCombo(CComboUI* combo, CVLTDataManager& data)
{
    if (!combo) return;
    data.ForEachGroup([combo](const std::string&, const CVLTDataManager::GroupPtr& group) {
        auto* item = new CListLabelElementUI();
        item->SetText(shell::FromGbk(vlt::FieldText(group->name)));
        // The combo owns an item only once Add has accepted it; a refused one has no owner and is
        // deleted here.
        if (!combo->Add(item)) delete item;
        return true;
    });
    // Selects the first entry only when nothing is selected yet, so an existing choice survives
    // the filling.
    if (combo->GetCurSel() < 0 && combo->GetCount() > 0) combo->SelectItem(0, false, false);
}

// Call this before InitWindow: the combo pointer is still null then, so Refresh adds no groups,
// and InitWindow's own Refresh fills the list once.
bool AddUserReqInterface::SetRequestInfo(const ADD_FRIEND_REQ* request)
{
    if (!request) return false;
    m_account = vlt::FieldText(request->requester).substr(0, 11);
    m_nickName = vlt::FieldText(request->requesterNick).substr(0, 39);
    m_remark = vlt::FieldText(request->remark).substr(0, 39);
    Refresh();
    return true;
}

void AddUserReqInterface::InitWindow()
{
    auto find = [this](const char* name) { return m_pm.FindControl(name); };
    m_pCloseButton = dynamic_cast<CButtonUI*>(find("CloseButton"));
    m_pNameLabel = dynamic_cast<CLabelUI*>(find("UserReqNameLabel"));
    m_pAuthInfoEdit = dynamic_cast<CRichEditUI*>(find("UserReqAuthInfoEdt"));
    m_pAgreeOpt = dynamic_cast<COptionUI*>(find("UserReqAgreeOpt"));
    m_pDisAgreeOpt = dynamic_cast<COptionUI*>(find("UserReqDisAgreeOpt"));
    m_pGroupCombo = dynamic_cast<CComboUI*>(find("UserReqGroupCombo"));
    m_pOkButton = dynamic_cast<CButtonUI*>(find("IDOKButton"));
    m_pCancelButton = dynamic_cast<CButtonUI*>(find("CancleButton"));
    Refresh();
}

// The labels and the group list; before the native window exists there is nothing to fill yet.
void AddUserReqInterface::Refresh()
{
    if (m_pNameLabel) m_pNameLabel->SetText(shell::FromGbk(NameLabelText(m_account, m_nickName)));
    if (m_pAuthInfoEdit) m_pAuthInfoEdit->SetText(shell::FromGbk(m_remark));
    FillGroupCombo(m_pGroupCombo, m_data);
}

void AddUserReqInterface::OnClick(TNotifyUI& msg)
{
    if (!msg.pSender) return;
    if (msg.pSender == m_pCloseButton || msg.pSender == m_pCancelButton) RefuseRequest();
    else if (msg.pSender == m_pOkButton) AgreeRequest();
}

void AddUserReqInterface::OnSelectChanged(TNotifyUI& msg)
{
    // Without a group list there is nothing to enable or disable, and the options still decide the
    // answer.
    if (!m_pGroupCombo) return;
    // The sender must also be selected now, so a notice from an option that has just been cleared
    // leaves the list as it is.
    if (msg.pSender == m_pAgreeOpt && m_pAgreeOpt->IsSelected()) m_pGroupCombo->SetEnabled(true);
    else if (msg.pSender == m_pDisAgreeOpt && m_pDisAgreeOpt->IsSelected()) m_pGroupCombo->SetEnabled(false);
}

void AddUserReqInterface::SendAnswer(bool agree)
{
    if (m_answered) return;   // a second click while the close is under way answers nothing more
    // Set before anything is sent, so a missing link also uses up the one answer: it is logged,
    // and later calls return at once.
    m_answered = true;
    ADD_FRIEND_RSP head;
    // The answerer is this user as the data manager knows them; only the requester's account comes
    // from the stored request.
    const USER_DETAIL_INFO own = m_data.GetOwnUserInfo();
    vlt::CopyField(head.answerer, vlt::FieldText(own.user.account).substr(0, 11));
    vlt::CopyField(head.answererNick, vlt::FieldText(own.user.nickName).substr(0, 39));
    vlt::CopyField(head.requester, m_account);
    head.sequence = m_data.GetNextSequence();
    head.agreed = agree ? 1 : 0;
    // The texts take 14 and 16 bytes in GBK, well inside the cut at 127.
    const std::string text = shell::Gbk(agree ? "添加好友成功！" : "拒绝您的好友邀请").substr(0, 127);
    auto* link = dynamic_cast<CVLTUserLink*>(m_data.GetUserLink());
    CVLTLinkExchanges* exchanges = link ? link->Exchanges() : nullptr;
    if (!exchanges) {
        CQDLogManager::WriteLog(1, "AddUserReqInterface::SendAnswer no chat link, [%s] is not answered", m_account.c_str());
        return;
    }
    exchanges->SendAddFriendResponse(head, text);
}

void AddUserReqInterface::RefuseRequest()
{
    SendAnswer(false);
    CloseDialog();
}

void AddUserReqInterface::AgreeRequest()
{
    // OK with the refusing option selected is a refusal. RefuseRequest closes the window itself,
    // hence the return before the filing below.
    if (m_pDisAgreeOpt && m_pDisAgreeOpt->IsSelected()) {
        RefuseRequest();
        return;
    }
    // Read before SendAnswer sets the flag; read after it, this would be false each time and no
    // requester would be filed.
    const bool first = !m_answered;
    SendAnswer(true);
    if (first) {
        if (MainInterface* main = MainInterface::Current()) {
            // The group is passed on by the name shown in the combo, turned back into GBK; a
            // layout without the combo gives an empty name.
            const std::string group = m_pGroupCombo ? shell::ToGbk(m_pGroupCombo->GetText()) : std::string();
            main->AddFriendToGroup(group, m_account, m_nickName);
        }
    }
    CloseDialog();
}
