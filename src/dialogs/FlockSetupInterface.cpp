/*
 * Shows one flock's record in the window's controls, tracks which of them differ from the stored
 * values, and sends or saves the differences. InitWindow looks the controls up first; SetFlockInfo
 * then stores the received record and fills the edits from it. Edits and options report through
 * the notification map, whose handlers update six change flags shared by the Apply button,
 * OnBtn_Apply and the closing question. The record part needs SetFlockInfo to have run, while the
 * nickname and the alert mode do not. Role and nickname come from m_ownMember, which the members
 * page fills.
 */
#include "dialogs/FlockSetupInterface.h"

#include <cerrno>
#include <cstdio>
#include <exception>

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "data/GbkField.h"
#include "foundation/CQDLogManager.h"
#include "foundation/CTimeValue.h"
#include "link/CVLTLinkExchanges.h"
#include "link/CVLTUserLink.h"
#include "link/VLTExchangeRecords.h"
#include "shell/CVLTWindowRegistry.h"
#include "shell/Desktop.h"
#include "shell/ShellText.h"
#include "shell/TextWithoutGbk.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CDialogBuilder.h"
#include "toolkit/CEditUI.h"
#include "toolkit/CLabelUI.h"
#include "toolkit/CListUI.h"
#include "toolkit/COptionUI.h"
#include "toolkit/CRichEditUI.h"

// The handlers are chosen by notification name alone, whichever control raised it. Each handler
// therefore compares msg.pSender with its own controls before it acts, and a new control needs its
// own branch there.
VLT_BEGIN_NOTIFY_MAP(FlockSetupInterface, WindowImplBase)
VLT_ON_NOTIFY("click", &FlockSetupInterface::OnClick)
VLT_ON_NOTIFY("itemselect", &FlockSetupInterface::OnItemSelect)
VLT_ON_NOTIFY("textchanged", &FlockSetupInterface::OnTextChanged)
VLT_ON_NOTIFY("selectchanged", &FlockSetupInterface::OnSelectChanged)
VLT_ON_NOTIFY("killfocus", &FlockSetupInterface::OnKillFocus)
VLT_END_NOTIFY_MAP()

namespace {

// The position is the page number that ShowPage takes: 0 details, 1 members, 2 own card, 3
// settings. InitWindow also uses index 1 to disable the members page, so the order must stay.
const char* const kPageOpts[4] = {"FlockDetialOpt", "FlockMemberOpt", "FlockCardOpt", "FlockSetupOpt"};
// The position equals the authType value of the flock record, in both directions: authType 1
// selects "AuthOptions", and choosing "NoBodyOptions" sends 2. Reordering the names would change
// what is stored on the server.
const char* const kAuthOpts[3] = {"EveryOneOptions", "AuthOptions", "NoBodyOptions"};
// The position is the alert mode kept in the alert map and the user options, so mode 2 is
// "RecvNotPromptOption". Saved settings depend on this order.
const char* const kAlertOpts[4] = {"AutoPopUpOption", "RecvAndPromptOption", "RecvNotPromptOption", "PreventAllOption"};

// A role other than 1 or 2 reads as a plain member, which includes the zero of an own record not
// found yet.
QString RoleText(uint8_t role)
{
    switch (role) {
    case 1: return QString::fromUtf8("群管理员");
    case 2: return QString::fromUtf8("群主");
    default: return QString::fromUtf8("群成员");
    }
}

}  // namespace

// The id is cut to 11 characters; a shorter or empty one is taken as it is. Data manager, registry
// and desktop are held by reference, so they must outlive the window. No control is touched here,
// because the layout is not looked up before InitWindow.
FlockSetupInterface::FlockSetupInterface(CVLTDataManager& data, CVLTWindowRegistry& registry, const Desktop& desktop,
                                         const std::string& flockId)
    : m_data(data), m_registry(registry), m_desktop(desktop), m_flockId(flockId.substr(0, 11))
{
}

FlockSetupInterface::~FlockSetupInterface() { m_registry.ForgetWindow(this); }

// A control that is missing from the layout, or is of another class than expected, leaves its
// pointer null through the dynamic_cast. That is why the other methods test a pointer before using
// it: a changed layout loses a function instead of crashing the window.
void FlockSetupInterface::InitWindow()
{
    auto find = [this](const char* name) { return m_pm.FindControl(QString::fromLatin1(name)); };
    m_pMinButton = dynamic_cast<CButtonUI*>(find("MinButton"));
    m_pCloseButton = dynamic_cast<CButtonUI*>(find("CloseButton"));
    for (int i = 0; i < 4; ++i) m_pPageOpts[i] = dynamic_cast<COptionUI*>(find(kPageOpts[i]));
    m_pTitleLabel = dynamic_cast<CLabelUI*>(find("FlockSetupTitleLable"));
    m_pFlagLabel = dynamic_cast<CLabelUI*>(find("FlockFlagLabel"));
    m_pCreateTimeLabel = dynamic_cast<CLabelUI*>(find("FlockCreateTimeLabel"));
    m_pNameEdit = dynamic_cast<CEditUI*>(find("FlockCNameEdit"));
    m_pUserNumLabel = dynamic_cast<CLabelUI*>(find("FlockUserNumLabel"));
    m_pCreaterLabel = dynamic_cast<CLabelUI*>(find("FlockCreaterLabel"));
    m_pIntroduceEdit = dynamic_cast<CRichEditUI*>(find("FlockIntroduceEdit"));
    m_pBulletinEdit = dynamic_cast<CRichEditUI*>(find("FlockBulletinEdit"));
    m_pNickNameEdit = dynamic_cast<CEditUI*>(find("FlockNickNameEdit"));
    for (int i = 0; i < 3; ++i) m_pAuthOpts[i] = dynamic_cast<COptionUI*>(find(kAuthOpts[i]));
    for (int i = 0; i < 4; ++i) m_pAlertOpts[i] = dynamic_cast<COptionUI*>(find(kAlertOpts[i]));
    m_pHitLabel = dynamic_cast<CLabelUI*>(find("HitLabel"));
    m_pOkButton = dynamic_cast<CButtonUI*>(find("IDOKBtn"));
    m_pCancelButton = dynamic_cast<CButtonUI*>(find("CancleBtn"));
    m_pApplyButton = dynamic_cast<CButtonUI*>(find("ApplyBtn"));
    m_pSearchButton = dynamic_cast<CButtonUI*>(find("FlockSetupSearchBtn"));
    m_pSearchEdit = dynamic_cast<CEditUI*>(find("FlockSetupSearchEdit"));
    m_pUserList = dynamic_cast<CListUI*>(find("FlockUserList"));
    m_pSetManagerButton = dynamic_cast<CButtonUI*>(find("SetManagerButton"));
    m_pInviteButton = dynamic_cast<CButtonUI*>(find("InvitMembersButton"));
    m_pDelMembersButton = dynamic_cast<CButtonUI*>(find("DelMembersButton"));
    m_pBanUserButton = dynamic_cast<CButtonUI*>(find("BanUserButton"));

    // User types above 5 get no members page: its option stays visible but cannot be chosen.
    if (m_data.GetUserType() > 5 && m_pPageOpts[1]) m_pPageOpts[1]->SetEnabled(false);
    if (m_pBanUserButton) m_pBanUserButton->SetVisible(false);   // no speaking-ban action on this page
    // Last, because it needs the alert options and the hint label found above, and the selection
    // it makes can lead to an update of the Apply button.
    InitMsgAlertOptions();
}

// Shows either the user's common alert mode or this flock's own one. With the common mode on, the
// hint is visible and the four options are disabled, so they merely display the mode in force.
void FlockSetupInterface::InitMsgAlertOptions()
{
    const bool common = m_data.m_UserOptions.UseCommonFlockMsgAlert == 1;
    if (m_pHitLabel) m_pHitLabel->SetVisible(common);
    for (COptionUI* option : m_pAlertOpts)
        if (option && common) option->SetEnabled(false);
    // A mode outside 0 to 3 selects nothing, and SelectedAlertIndex then reports 255. Mode 3, for
    // example, selects "PreventAllOption".
    const int index = common ? m_data.m_UserOptions.CommonFlockMsgAlertType : m_data.GetFromFlockMsgAlertMap(m_flockId.c_str());
    // Selected with notification: the change tracking runs for the option that becomes selected, so a common
    // mode that differs from the flock's own one is a change from the start.
    if (index >= 0 && index < 4 && m_pAlertOpts[index]) m_pAlertOpts[index]->Selected(true, true);
}

void FlockSetupInterface::ShowPage(int page)
{
    // Page numbers outside 0 to 3 are ignored. The option is selected with notification, as in the
    // other programmed selections, so whatever follows a selection change runs here too.
    if (page < 0 || page > 3 || !m_pPageOpts[page]) return;
    m_pPageOpts[page]->Selected(true, true);
}

// ---- Showing the flock's information ------------------------------------------------------------------

void FlockSetupInterface::SetFlockInfo(const FLOCK_DETAIL_INFO& info)
{
    // Edits holding a change made before the first information arrived keep it: it goes with the next Apply.
    const bool keepPending = !m_bFlockInfoArrived;
    // The record is replaced before any control is filled, because the handlers and RecomputeFlags
    // compare the controls with m_flockInfo. Filling first would measure the new texts against the
    // old record.
    m_flockInfo = info;
    m_bFlockInfoArrived = true;
    const std::string flockName = vlt::FieldText(info.flock.name);
    const std::string flockId = vlt::FieldText(info.flock.flockId);
    if (m_pTitleLabel) {
        // The three values go through one arg call, which replaces the places in a single pass, so
        // a flock name that itself contains "%2" is not filled in again. The role is the one of
        // the last members refill; before the own record is found it reads as a plain member.
        const QString title = QString::fromUtf8("%1(%2) - 群设置 (%3)")
                                  .arg(shell::FromGbk(flockName), shell::FromGbk(flockId), RoleText(m_ownMember.userType));
        // The title is held to 63 characters, so a long flock name can push the id and the role
        // out of it.
        m_pTitleLabel->SetText(title.left(63));
    }
    if (m_pFlagLabel) m_pFlagLabel->SetText(shell::FromGbk(flockId));
    if (m_pCreateTimeLabel) {
        CTimeValue created;
        created.SetTime(info.createTime);
        char date[16];
        // Month and day are padded with zeros, as in 2024-03-07. Those ten characters and the
        // terminator fit the 16 bytes, and snprintf cuts anything longer.
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", created.GetYear(), created.GetMonth(), created.GetDay());
        m_pCreateTimeLabel->SetText(QString::fromLatin1(date));
    }
    if (m_pCreaterLabel) m_pCreaterLabel->SetText(shell::FromGbk(vlt::FieldText(info.creator)));
    // The edit is kept for the first record alone, when a name was typed before it arrived. Every
    // later record overwrites the text, and RecomputeFlags below then clears the flag.
    // Introduction, bulletin and authentication follow the same rule.
    if (m_pNameEdit && !(keepPending && m_bFlockCNameChange)) m_pNameEdit->SetText(shell::FromGbk(flockName));
    if (m_pIntroduceEdit && !(keepPending && m_bFlockIntroduceChange))
        m_pIntroduceEdit->SetText(shell::FromGbk(vlt::FieldText(info.intro)));
    if (m_pBulletinEdit && !(keepPending && m_bFlockBulletinChange))
        m_pBulletinEdit->SetText(shell::FromGbk(vlt::FieldText(info.bulletin)));
    // The test against 3 keeps the index inside m_pAuthOpts; with a larger value the selection
    // stays as it was.
    if (!(keepPending && m_bFlockAuthTypeChange) && info.flock.authType < 3 && m_pAuthOpts[info.flock.authType])
        m_pAuthOpts[info.flock.authType]->Selected(true, true);
    RecomputeFlags();
}

// ---- Change tracking ------------------------------------------------------------------------------------

std::string FlockSetupInterface::EditGbk(CControlUI* edit) const { return edit ? shell::ToGbk(edit->GetText()) : std::string(); }

// 255 stands for no option selected. It lies outside the indexes 0 to 2, and OnBtn_Apply passes it
// on as the byte 0xFF.
int FlockSetupInterface::SelectedAuthIndex() const
{
    for (int i = 0; i < 3; ++i)
        if (m_pAuthOpts[i] && m_pAuthOpts[i]->IsSelected()) return i;
    return 255;
}

// 255 again means no selection; OnBtn_Apply turns it into -1 before it reaches the alert map.
int FlockSetupInterface::SelectedAlertIndex() const
{
    for (int i = 0; i < 4; ++i)
        if (m_pAlertOpts[i] && m_pAlertOpts[i]->IsSelected()) return i;
    return 255;
}

// The one test behind both the Apply button and the closing question, so the two agree. A new kind
// of change has to be added to this expression to be noticed by either. Each call also writes a
// log line.
bool FlockSetupInterface::IsFlockInfoChanged() const
{
    CQDLogManager::WriteLog(0,
                            "m_bFlockCNameChange[%d] m_bFlockIntroduceChange[%d] m_bFlockBulletinChange[%d] "
                            "m_bFlockAuthTypeChange[%d]m_bFlockMsgAlertChange [%d]",
                            m_bFlockCNameChange, m_bFlockIntroduceChange, m_bFlockBulletinChange, m_bFlockAuthTypeChange,
                            m_bFlockMsgAlertChange);
    return m_bFlockCNameChange || m_bFlockIntroduceChange || m_bFlockBulletinChange || m_bFlockNickNameChange ||
           m_bFlockAuthTypeChange || m_bFlockMsgAlertChange;
}

void FlockSetupInterface::UpdateApplyButton()
{
    if (m_pApplyButton) m_pApplyButton->SetEnabled(IsFlockInfoChanged());
}

// A text put into an edit by the program raises no "textchanged", so after the window itself filled the
// edits the flags are taken again from what the edits and options show.
void FlockSetupInterface::RecomputeFlags()
{
    // Texts are compared as GBK bytes, the form in which the records hold them. The alert flag is
    // left alone here, since neither the flock record nor the own member record holds the alert
    // mode.
    m_bFlockCNameChange = EditGbk(m_pNameEdit) != vlt::FieldText(m_flockInfo.flock.name);
    m_bFlockIntroduceChange = EditGbk(m_pIntroduceEdit) != vlt::FieldText(m_flockInfo.intro);
    m_bFlockBulletinChange = EditGbk(m_pBulletinEdit) != vlt::FieldText(m_flockInfo.bulletin);
    m_bFlockNickNameChange = EditGbk(m_pNickNameEdit) != vlt::FieldText(m_ownMember.nickName);
    // Before the information arrived no option is selected and the record holds no authentication yet.
    if (m_bFlockInfoArrived) m_bFlockAuthTypeChange = SelectedAuthIndex() != m_flockInfo.flock.authType;
    UpdateApplyButton();
}

// Takes again just the flag of the edit that changed. The flag is a comparison and not a mark that
// typing happened: adding a letter to the name sets it, and deleting that letter clears it and can
// disable the Apply button again.
void FlockSetupInterface::OnTextChanged(TNotifyUI& msg)
{
    if (!msg.pSender) return;
    if (msg.pSender == m_pNameEdit) m_bFlockCNameChange = EditGbk(m_pNameEdit) != vlt::FieldText(m_flockInfo.flock.name);
    else if (msg.pSender == m_pIntroduceEdit)
        m_bFlockIntroduceChange = EditGbk(m_pIntroduceEdit) != vlt::FieldText(m_flockInfo.intro);
    else if (msg.pSender == m_pBulletinEdit)
        m_bFlockBulletinChange = EditGbk(m_pBulletinEdit) != vlt::FieldText(m_flockInfo.bulletin);
    else if (msg.pSender == m_pNickNameEdit)
        m_bFlockNickNameChange = EditGbk(m_pNickNameEdit) != vlt::FieldText(m_ownMember.nickName);
    else return;
    UpdateApplyButton();
}

// Senders outside the two option groups, such as the page options, fall through both loops and
// change nothing.
void FlockSetupInterface::OnSelectChanged(TNotifyUI& msg)
{
    if (!msg.pSender) return;
    for (COptionUI* option : m_pAuthOpts)
        if (option && msg.pSender == option) {
            // The selection is read from the whole group instead of from the sender, so the result
            // is the same whichever option of the group reported.
            m_bFlockAuthTypeChange = SelectedAuthIndex() != m_flockInfo.flock.authType;
            return UpdateApplyButton();
        }
    for (COptionUI* option : m_pAlertOpts)
        if (option && msg.pSender == option) {
            // The comparison is with the flock's own stored mode, even while the common mode is
            // displayed.
            m_bFlockMsgAlertChange = SelectedAlertIndex() != m_data.GetFromFlockMsgAlertMap(m_flockId.c_str());
            return UpdateApplyButton();
        }
}

// ---- Apply and closing -----------------------------------------------------------------------------------

CVLTLinkExchanges* FlockSetupInterface::Exchanges() const
{
    // The result is null without a user link or with one of another class. Callers have to test it
    // before they send.
    auto* link = dynamic_cast<CVLTUserLink*>(m_data.GetUserLink());
    return link ? link->Exchanges() : nullptr;
}

bool FlockSetupInterface::OnBtn_Apply()
{
    // Runs before any flag is cleared, so a refusal leaves every change pending and the edits
    // untouched. Unchanged edits are passed as null, which keeps a stored text the user did not
    // touch from blocking the others.
    if (shell::RefuseEditsWithoutGbk(m_desktop, GetHWND(),
                                     {m_bFlockCNameChange ? m_pNameEdit : nullptr, m_bFlockIntroduceChange ? m_pIntroduceEdit : nullptr,
                                      m_bFlockBulletinChange ? m_pBulletinEdit : nullptr,
                                      m_bFlockNickNameChange ? m_pNickNameEdit : nullptr},
                                     "FlockSetupInterface::OnBtn_Apply"))
        return false;
    CVLTLinkExchanges* exchanges = Exchanges();
    // Nickname and alert mode are left out because they travel separately and need no flock
    // record. They are applied even while the record part is held back.
    const bool infoChanged = m_bFlockCNameChange || m_bFlockIntroduceChange || m_bFlockBulletinChange || m_bFlockAuthTypeChange;
    if (infoChanged && !m_bFlockInfoArrived) {
        CQDLogManager::WriteLog(1, "FlockSetupInterface::OnBtn_Apply [%s] the flock's information has not arrived, held back",
                                m_flockId.c_str());
    } else if (infoChanged) {
        // The request begins as a copy of the last received record, so unchanged fields go back
        // with their stored values and the flock id is filled in. m_flockInfo itself is not
        // altered here; it changes when SetFlockInfo receives the next record.
        FLOCK_DETAIL_INFO request = m_flockInfo;
        // exchange reads the flag and clears it in one step, so each change is taken into one
        // request, and the button update at the end sees what is left.
        if (std::exchange(m_bFlockCNameChange, 0)) vlt::CopyFieldGbk(request.flock.name, EditGbk(m_pNameEdit));
        if (std::exchange(m_bFlockIntroduceChange, 0)) vlt::CopyFieldGbk(request.intro, EditGbk(m_pIntroduceEdit));
        if (std::exchange(m_bFlockBulletinChange, 0)) vlt::CopyFieldGbk(request.bulletin, EditGbk(m_pBulletinEdit));
        if (std::exchange(m_bFlockAuthTypeChange, 0)) {
            const int index = SelectedAuthIndex();
            request.flock.authType = static_cast<uint8_t>(index == 255 ? 0xFF : index);
        }
        if (exchanges) exchanges->ProcessModifyFlockInfoRequest(request);
        else CQDLogManager::WriteLog(1, "FlockSetupInterface::OnBtn_Apply no chat link");
    }
    // The own account comes from the member record found by the last members refill, not from the
    // edits.
    if (std::exchange(m_bFlockNickNameChange, 0)) {
        FLOCK_USER_NICK_INFO request;
        vlt::CopyField(request.flockId, m_flockId);
        vlt::CopyField(request.account, vlt::FieldText(m_ownMember.account));
        vlt::CopyFieldGbk(request.nickName, EditGbk(m_pNickNameEdit));
        if (exchanges) exchanges->ProcessModifyFlockNickNameRequest(request);
        else CQDLogManager::WriteLog(1, "FlockSetupInterface::OnBtn_Apply no chat link");
    }
    if (std::exchange(m_bFlockMsgAlertChange, 0)) {
        const int index = SelectedAlertIndex();
        // The map is changed first and then written out, as the save call takes no value of its
        // own.
        m_data.AddToFlockMsgAlertMap(m_flockId.c_str(), index == 255 ? -1 : index);
        m_data.SaveFlockMsgAlertToConfig();
    }
    // Disabled, unless the information part is still held back.
    UpdateApplyButton();
    // True also when the record part was held back: it means that no text was refused, not that
    // everything was sent.
    return true;
}

// Any answer other than 1 keeps the window open with its edits and flags as they are. Without a
// pending change it closes at once.
void FlockSetupInterface::CloseWithQuestion()
{
    if (IsFlockInfoChanged() &&
        m_desktop.MessageBox(GetHWND(), QString::fromUtf8("你刚刚对群信息做了修改，确定不保存就退出吗?"),
                             QString::fromUtf8("退出提示"), 0, 1) != 1)
        return;
    Close(1);
}

void FlockSetupInterface::OnClick(TNotifyUI& msg)
{
    CControlUI* sender = msg.pSender;
    if (!sender) return;
    if (sender == m_pMinButton) SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
    else if (sender == m_pCloseButton || sender == m_pCancelButton) CloseWithQuestion();
    else if (sender == m_pOkButton) {
        // A refused text returns false and keeps the window open for correction. After a normal
        // Apply the flags are clear and no question appears, except when the record part is still
        // waiting.
        if (OnBtn_Apply()) CloseWithQuestion();
    } else if (sender == m_pApplyButton) OnBtn_Apply();
    else if (sender == m_pSetManagerButton) OnBtn_SetManager();
    else if (sender == m_pInviteButton) OnBtn_InvitMembers();
    else if (sender == m_pDelMembersButton) OnBtn_DelMembers();
    else if (sender == m_pSearchButton) OpenSearchEdit();
}

// ---- Window messages ------------------------------------------------------------------------------------

LRESULT FlockSetupInterface::HandleMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam)
{
    // The key is seen before the base class handles it, so the search edit does not yet hold the
    // typed character. OnSearchKey therefore starts a timer instead of filtering at once.
    if (uMsg == WM_KEYDOWN) OnSearchKey(static_cast<uint32_t>(wParam));
    // The base call may destroy the window, which is why the wheel step below asks IsDestroyed
    // before it touches the list.
    const LRESULT result = WindowImplBase::HandleMessage(uMsg, wParam, lParam);
    // The wheel is looked at once the list has scrolled: the position it brought decides the paging.
    if (uMsg == WM_MOUSEWHEEL && !IsDestroyed()) OnWheel();
    return result;
}

// Takes over every timer message, including those with ids OnTimer ignores, and leaves other
// messages to the base. Exceptions stop here and do not reach the message loop.
LRESULT FlockSetupInterface::HandleCustomMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled)
{
    if (uMsg != WM_TIMER) return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
    bHandled = true;
    // Cleared first so that a value left by earlier, unrelated calls is not reported as the cause
    // of this exception. When it is still 0 after the exception, nothing is logged or sent.
    errno = 0;
    try {
        OnTimer(static_cast<uintptr_t>(wParam));
    } catch (...) {
        // errno stands in for the last error code of the system the text was written for.
        const int code = errno;
        if (code != 0) {
            char text[256];
            std::snprintf(text, sizeof text, "FlockSetupInterface::HandleCustomMessage OnTimer errno=%d", code);
            CQDLogManager::WriteLog(1, "%s", text);
            m_data.SendErrorMsgToAdmin(text);
        }
    }
    return 0;
}

void FlockSetupInterface::OnTimer(uintptr_t id)
{
    if (id != kSearchTimer) return;
    // The timer would repeat, so it is stopped before the refill and one pause in typing gives one
    // refill.
    KillTimer(kSearchTimer);
    RefreshMembers();
}
