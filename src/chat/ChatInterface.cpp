/*
 * Shows one conversation in a chat window and keeps the controls in step with its CHAT_DATA, where
 * type 0 is a friend and type 1 a flock. Setup finds the controls first, then fills the combos,
 * writes the conversation into the panes and puts its unsent input back. News comes in through
 * setters that match the conversation by id and type, store the data in the record and repaint if
 * that record is on show. Presence takes a detour: a flag in the record is raised, and
 * RefreshPresence later lowers it and repaints. Typed text is saved into the record before the
 * conversation leaves the window, and the growth for side panes is remembered so that shrinking
 * can undo it.
 */
#include "chat/ChatInterface.h"

#include <QApplication>
#include <QImage>
#include <QTextEdit>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "chat/CFloatWnd.h"
#include "chat/CalendarInterface.h"
#include "chat/CVLTChatRules.h"
#include "chat/CVLTChatWindows.h"
#include "chat/ChatMinInterface.h"
#include "chat/FaceSelInterface.h"
#include "controls/CChatHistoryEditUI.h"
#include "controls/CFriendTreeText.h"
#include "controls/CFriendTreeUI.h"
#include "controls/CMergeChatTreeNodeUI.h"
#include "controls/CQDRichEdit.h"
#include "data/CVLTDataManager.h"
#include "data/CVLTPictureCache.h"
#include "data/FixedField.h"
#include "foundation/CQDLogManager.h"
#include "link/CVLTLinkExchanges.h"
#include "link/CVLTUserLink.h"
#include "shell/CVLTChatRouter.h"
#include "shell/CVLTMainTray.h"
#include "shell/CVLTWindowRegistry.h"
#include "shell/ShellText.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CComboUI.h"
#include "toolkit/CEditUI.h"
#include "toolkit/CLabelUI.h"
#include "toolkit/CListLabelElementUI.h"
#include "toolkit/COptionUI.h"
#include "toolkit/CRichEditUI.h"
#include "toolkit/CTabLayoutUI.h"

using shell::FromGbk;
using shell::ToGbk;

namespace {

// Builds the image string the skin controls take. ResImage(197, "13,10,53,50") gives res='197'
// restype='PNG' dest='13,10,53,50'.
QString ResImage(int res, const char* dest) { return QString("res='%1' restype='PNG' dest='%2'").arg(res).arg(dest); }

}  // namespace

// Holds references to the owner and to its data manager, so both must outlive the window. The
// conversation may be null: the methods that need one test for it.
ChatInterface::ChatInterface(CVLTChatWindows& owner, std::shared_ptr<CHAT_DATA> chat)
    : m_owner(owner), m_data(owner.Data()), m_pChatData(std::move(chat))
{
}

ChatInterface::~ChatInterface()
{
    m_pAtWnd.reset();
    m_pCalendar.reset();
    CloseCommitForm();
    CloseMinChatInterface();
    {
        // The current-message pointer is reset under the same lock as the index, so whoever holds
        // the lock finds both emptied together.
        std::lock_guard<std::recursive_mutex> guard(m_indexLock);
        m_index.clear();
        m_pCurMsg = nullptr;
    }
    // The cast gives the three pointers one common type, which the braced list needs. A control
    // missing from the layout is null and is skipped.
    for (CRichEditUI* edit : {m_pShowEdit, m_pInputEdit, static_cast<CRichEditUI*>(m_pHistoryEdit)})
        if (edit) CQDRichEdit::CloseImageOles(edit);
    // The conversation is shared: a separate window's goes with its last holder; a merged window keeps its own.
    m_pChatData.reset();
    m_owner.Registry().ForgetWindow(this);
}

// Makes a new record for an id. A flock or friend known to the data manager brings its stored data
// along; for an unknown one just the id is filled in, which is enough for the setters below to
// find the conversation and complete it when details arrive.
std::shared_ptr<CHAT_DATA> ChatInterface::MakeConversation(CVLTDataManager& data, int chatType, const std::string& id)
{
    auto chat = std::make_shared<CHAT_DATA>();
    // At most 11 bytes of the id are kept. FindConversation compares the whole id it is given with
    // this field, so ids must fit into that length to be found again.
    vlt::CopyField(chat->ChatFlag, id.substr(0, 11));
    chat->ChatType = chatType;
    if (chatType == 1) {
        if (auto flock = data.GetFromFlockMap(id.c_str())) chat->flock.flock = *flock;
        else vlt::CopyField(chat->flock.flock.flockId, id.substr(0, 11));
    } else if (auto info = data.GetFromFriendMap(id.c_str())) {
        chat->peer.user = info->user;
    } else {
        vlt::CopyField(chat->peer.user.account, id.substr(0, 11));
    }
    return chat;
}

// The layout depends on the user type, so that type must be known before the window is made.
QString ChatInterface::GetSkinFile() const { return QString::number(CVLTChatRules::LayoutId(m_data.GetUserType())); }

// Makes the two control classes that belong to the chat; any other name gives null. The casts to
// these classes in LookUpControls succeed only if the layout's controls were made here.
CControlUI* ChatInterface::CreateControl(const QString& className)
{
    if (className == "ChatHistoryEdit") return new CChatHistoryEditUI();
    if (className == "FriendTree") return new CFriendTreeUI();
    return nullptr;
}

// The cast lets const methods of this window use the paint manager's look-up.
CControlUI* ChatInterface::FindControl(const QString& name) const
{
    return const_cast<CPaintManagerUI&>(m_pm).FindControl(name);
}

// A control that is absent from the layout, or is of another class than expected, ends up as null
// through the cast. Layouts differ by user type, which is why the pointers are tested before use.
void ChatInterface::LookUpControls()
{
    auto find = [this](const char* name) { return m_pm.FindControl(name); };
    m_pMergeLayout = find("MergeLayout");
    m_pMergeSearchBtn = dynamic_cast<CButtonUI*>(find("MergeSearchBtn"));
    m_pMergeSearchEdit = dynamic_cast<CEditUI*>(find("MergeSearchEdit"));
    m_pMergeFriendTree = dynamic_cast<CFriendTreeUI*>(find("MergeFriendTree"));
    m_pMergeSearchOrShowTab = dynamic_cast<CTabLayoutUI*>(find("MergeSearchOrShowTab"));
    m_pMergeSearchResultLabel = dynamic_cast<CLabelUI*>(find("MergeSearchResultLabel"));
    m_pMergeSearchTree = dynamic_cast<CFriendTreeUI*>(find("MergeSearchTree"));
    m_pIconLabel = dynamic_cast<CLabelUI*>(find("IconLabel"));
    m_pUserStateLabel = dynamic_cast<CLabelUI*>(find("UserStateLabel"));
    m_pUserNameLabel = dynamic_cast<CLabelUI*>(find("UserNameLabel"));
    m_pUserRemarkLabel = dynamic_cast<CLabelUI*>(find("UserRemarkLabel"));
    m_pShowEdit = dynamic_cast<CRichEditUI*>(find("ShowEdit"));
    m_pInputEdit = dynamic_cast<CRichEditUI*>(find("InputEdit"));
    m_pMaxButton = dynamic_cast<CButtonUI*>(find("MaxButton"));
    m_pRestoreButton = dynamic_cast<CButtonUI*>(find("RestoreButton"));
    m_pChangeFunctionShow = dynamic_cast<CTabLayoutUI*>(find("ChangeFunctionShow"));
    m_pFontType = dynamic_cast<CComboUI*>(find("font_type"));
    m_pFontSize = dynamic_cast<CComboUI*>(find("font_size"));
    m_pBold = dynamic_cast<COptionUI*>(find("boldbtn"));
    m_pItalic = dynamic_cast<COptionUI*>(find("italicbtn"));
    m_pUnderline = dynamic_cast<COptionUI*>(find("underlinebtn"));
    m_pSendMsgBtn = dynamic_cast<CButtonUI*>(find("SendMsgBtn"));
    m_pUserInfoShow = find("UserInfoShow");
    m_pUserInfoOption = dynamic_cast<COptionUI*>(find("UserInfoOption"));
    m_pHistoryOption = dynamic_cast<COptionUI*>(find("HistoryOption"));
    m_pBulletinOption = dynamic_cast<COptionUI*>(find("BulletinOption"));
    m_pTransFileOption = dynamic_cast<COptionUI*>(find("TransFileOption"));
    m_pFlockBulletinEdit = dynamic_cast<CRichEditUI*>(find("FlockBulletinEdit"));
    m_pFlockStateLabel = dynamic_cast<CLabelUI*>(find("FlockStateLabel"));
    m_pFlockFriendTree = dynamic_cast<CFriendTreeUI*>(find("FlockFriendTree"));
    m_pTransFileList = dynamic_cast<CFriendTreeUI*>(find("TransFileList"));
    m_pHistoryEdit = dynamic_cast<CChatHistoryEditUI*>(find("HistoryEdit"));
    m_pDateLabel = dynamic_cast<CLabelUI*>(find("DateLabel"));
    m_pAtSkipBtn = dynamic_cast<CButtonUI*>(find("AtSkipBtn"));
}

void ChatInterface::InitWindow()
{
    // Must come first: the steps below skip null controls without a word, so a later look-up would
    // leave the window unfilled.
    LookUpControls();
    // The trees get the data manager before ApplyConversation fills the flock member tree.
    for (CFriendTreeUI* tree : {m_pMergeFriendTree, m_pMergeSearchTree, m_pFlockFriendTree, m_pTransFileList})
        if (tree) tree->SetDataManager(&m_data);
    if (m_pHistoryEdit) m_pHistoryEdit->SetHistoryList(&m_data.GetChatHistoryList());
    ApplySendKeys();
    const int userType = m_data.GetUserType();
    if (userType == 3) {
        if (CControlUI* c = FindControl("HistoryDownLoadButton")) c->SetVisible(true);
        if (CControlUI* c = FindControl("ShowFriendInfoButton")) c->SetVisible(false);
    }
    if (userType == 1) FillFormulaCombos();
    if (userType == 8)
        for (const char* name : {"FormulaBar", "FormulaCombo", "CycleCombo", "VersionCombo", "NoteBtn"})
            if (CControlUI* c = FindControl(name)) c->SetVisible(false);
    if (userType == 6)
        if (CControlUI* c = FindControl("FlockSetupButton")) c->SetVisible(false);
    // Types 5 and up keep this button as the layout has it. Type 6 therefore loses
    // FlockSetupButton above but keeps this one, while type 3 loses this one and keeps the other.
    if (userType < 5)
        if (CControlUI* c = FindControl("FlockChangeOfferButton")) c->SetVisible(false);
    // Both font combos are filled before UpdateChatInfo, which selects their entries by index.
    if (m_pFontType)
        for (const std::string& face : CVLTDataManager::GetFontNames()) {
            auto* item = new CListLabelElementUI();
            item->SetText(FromGbk(face));
            m_pFontType->Add(item);
        }
    if (m_pFontSize)
        for (int size : CVLTDataManager::GetFontSizes()) {
            auto* item = new CListLabelElementUI();
            item->SetText(QString::number(size));
            m_pFontSize->Add(item);
        }
    UpdateChatInfo();
    ApplyConversation();
    // Comes after ApplyConversation, which sets the ban state. In a banned flock the input is
    // read-only by now, so PutBackInput leaves the draft in the record instead of mixing it with
    // the ban text.
    if (m_pChatData) PutBackInput(*m_pChatData);
    // Pictures pasted into the input are saved in the picture cache's month folder under their MD5.
    if (m_pInputEdit && !m_data.GetPictureCache().GetRoot().empty())
        m_pInputEdit->SetPasteFolder(m_data.GetPictureCache().GetRoot() + "/" + CVLTPictureCache::GetCurrentMonthText());
    if (m_pInputEdit) m_pInputEdit->SetPasteHook([this](const RichPaste& paste) { return PasteCopiedContent(paste); });
    DragAcceptFiles(true);
    SetTimer(TM_SETFOCUS, 200);
}

// The two arrays run in parallel: list i fills the combo with name i, so an entry added to one
// needs its partner in the other. Items are only appended, so a second call would double them.
void ChatInterface::FillFormulaCombos()
{
    const std::vector<std::string>* lists[] = {&m_data.m_OptionList, &m_data.m_CycleList, &m_data.m_VersionList};
    const char* names[] = {"FormulaCombo", "CycleCombo", "VersionCombo"};
    for (int i = 0; i < 3; ++i) {
        auto* combo = dynamic_cast<CComboUI*>(FindControl(names[i]));
        if (!combo) continue;
        for (const std::string& entry : *lists[i]) {
            auto* item = new CListLabelElementUI();
            item->SetText(FromGbk(entry));
            combo->Add(item);
        }
        // An empty list leaves the combo without a selection, as there is no entry 0 to pick.
        if (combo->GetCount() > 0) combo->SelectItem(0, false, false);
    }
}

// Turns the stored style into the button's hint and the input's key handling. With style 0 Enter
// sends, so the input takes Ctrl+Enter as its line break; any other value swaps the two. One of
// the two flags is on at a time, or a key would both send and break the line.
void ChatInterface::ApplySendKeys()
{
    const int style = m_data.m_UserOptions.SendMessageStyle;
    if (m_pSendMsgBtn)
        m_pSendMsgBtn->SetToolTip(style == 0 ? QString::fromUtf8("按Enter键发送消息，按Ctrl+Enter键换行")
                                             : QString::fromUtf8("按Ctrl+Enter键发送消息，按Enter键换行"));
    if (m_pInputEdit) {
        m_pInputEdit->SetWantReturn(style != 0);
        m_pInputEdit->SetWantCtrlReturn(style == 0);
    }
}

// Saves the choice for the user and applies it to this window at once. Other open windows are not
// told from here.
void ChatInterface::SetSendMessageStyle(int style)
{
    m_data.m_UserOptions.SendMessageStyle = style;
    m_data.SaveUserConfig();
    ApplySendKeys();
}

// Compares the modes as on or off, so a stored 1 and a wanted 2 count as equal and no conversation
// is moved for nothing. The menu checks are dropped in either case. No member is used after the
// router call, because moving conversations can take the one shown here away.
void ChatInterface::SetMergeDisplayMode(int mode)
{
    m_menuChecks.clear();
    if ((m_data.m_UserOptions.MergeDisplayChatWin != 0) == (mode != 0)) return;
    // The router stores and saves the option and moves every open conversation.
    m_owner.Router().ChangeChatShowMode(mode);
}

// Any non-zero setting counts as on and becomes 0, so the stored value is 0 or 1 after the call.
void ChatInterface::ToggleHideWindowBeforeCapture()
{
    m_data.m_UserOptions.HideWindowBeforeCapture = m_data.m_UserOptions.HideWindowBeforeCapture == 0 ? 1 : 0;
    m_data.SaveUserConfig();
}

// Rewrites the header, the side tabs, the date and the font bar from the record. The detail and
// bulletin updates call it again while the user works, so it has to be repeatable without undoing
// what the user has open.
void ChatInterface::UpdateChatInfo()
{
    if (!m_pChatData) return;
    CHAT_DATA& chat = *m_pChatData;
    const CTimeValue now = CTimeValue::GetCurrentTime();
    // -1 in either field means that no month was chosen yet. Both are then set together, so the
    // record never holds the year of one date with the month of another.
    if (chat.historyYear == -1 || chat.historyMonth == -1) {
        chat.historyYear = now.GetYear();
        chat.historyMonth = now.GetMonth();
    }
    if (m_pDateLabel) {
        // Without a picked day the label shows today's day of the month, and the record stays
        // unset. With 2024 and 3 stored and no day, on the 15th the label reads 2024-03-15.
        const int day = chat.historyDay > 0 ? chat.historyDay : now.GetDay();
        m_pDateLabel->SetText(QString::asprintf("%.4d-%.2d-%.2d", chat.historyYear, chat.historyMonth, day));
    }
    auto show = [this](const char* name, bool visible) {
        if (CControlUI* c = FindControl(name)) c->SetVisible(visible);
    };
    if (chat.ChatType == 0) {
        if (m_pIconLabel) m_pIconLabel->SetBkImage(ResImage(197, "13,10,53,50"));
        UpdateUserNameLabel();
        if (m_pUserRemarkLabel) m_pUserRemarkLabel->SetText(FromGbk(vlt::FieldText(chat.peer.user.signature)));
        if (m_pChangeFunctionShow) m_pChangeFunctionShow->SelectItem(0);
        show("FastScreenshotButton", true);
        show("UserInfoOption", true);
        show("BulletinOption", false);
        if (m_pUserStateLabel) m_pUserStateLabel->SetVisible(true);
        // The info tab is chosen only while the history tab is not selected; otherwise each
        // arriving detail record would pull the user out of the history.
        if (m_pUserInfoOption && !(m_pHistoryOption && m_pHistoryOption->IsSelected())) m_pUserInfoOption->Selected(true);
    } else {
        if (m_pIconLabel) m_pIconLabel->SetBkImage(ResImage(220, "14,11,52,49"));
        if (m_pUserNameLabel)
            m_pUserNameLabel->SetText(FromGbk(vlt::FieldText(chat.flock.flock.name) + "(" + vlt::FieldText(chat.ChatFlag) + ")"));
        if (m_pUserRemarkLabel) m_pUserRemarkLabel->SetText(FromGbk(vlt::FieldText(chat.flock.intro)));
        if (m_pChangeFunctionShow) m_pChangeFunctionShow->SelectItem(1);
        show("FastScreenshotButton", false);
        show("BulletinOption", true);
        show("UserInfoOption", false);
        show("TransFileOption", false);
        // In a flock the history tab wins if it is visible, and the bulletin is the fallback.
        if (m_pHistoryOption && m_pHistoryOption->IsVisible()) m_pHistoryOption->Selected(true);
        else if (m_pBulletinOption) m_pBulletinOption->Selected(true);
        if (m_pUserStateLabel) m_pUserStateLabel->SetVisible(false);
    }
    // The input's font is the user's chat font: its default, which an emptied input (after a send, or
    // cleared by the user) keeps, as the font bar sets it.
    const CQDFontInfo& font = m_data.m_ChatFont;
    if (m_pInputEdit) CQDRichEdit::SetDefaultFont(m_pInputEdit, &font);
    if (m_pFontType) m_pFontType->SelectItem(m_data.GetFontNameIndex(font.faceName), false, false);
    if (m_pFontSize) m_pFontSize->SelectItem(m_data.GetFontSizeIndex(font.size), false, false);
    if (m_pBold) m_pBold->Selected(font.bold == 1, false);
    if (m_pItalic) m_pItalic->Selected(font.italic == 1, false);
    if (m_pUnderline) m_pUnderline->Selected(font.underline == 1, false);
    // Asks for a repaint of the presence, or of the online count in a flock, at the next
    // RefreshPresence.
    chat.presenceRefresh.store(1);
    // A friend's separate window is left out because its icon follows the friend's presence
    // through ChangeUserOnlineState.
    if (chat.ChatType == 1 || IsMergedWindow()) {
        SetIcon(CVLTMainTray::Picture(171));
    }
    if (chat.ChatType == 0) UpdateTransFileList();
}

// The typing mark is part of the title text, so a change of peerTyping needs this call to show.
// Flocks have no such mark and are left alone.
void ChatInterface::UpdateUserNameLabel()
{
    if (!m_pChatData || m_pChatData->ChatType != 0 || !m_pUserNameLabel) return;
    m_pUserNameLabel->SetText(FromGbk(CVLTChatRules::FriendTitle(m_pChatData->peer.user, m_pChatData->peerTyping != 0)));
}

// States 1 and 4 share one picture. An unknown state gives -1, on which ChangeUserOnlineState
// stops before it changes a control.
int ChatInterface::PresencePicture(int presence) const
{
    switch (presence) {
    case 0: return 293;
    case 2: return 292;
    case 3: return 291;
    case 1:
    case 4: return 294;
    default: return -1;
    }
}

// Shows the friend's stored state by picture, buttons and window icon. State 0 disables the four
// buttons and any other known state enables them. A merged window keeps its fixed icon, since it
// stands for more than one friend.
void ChatInterface::ChangeUserOnlineState()
{
    if (!m_pChatData || m_pChatData->ChatType != 0) return;
    const int presence = m_pChatData->peer.user.state;
    const int picture = PresencePicture(presence);
    if (picture < 0) return;
    if (m_pUserStateLabel) m_pUserStateLabel->SetBkImage(ResImage(picture, "2,2,15,15"));
    for (const char* name : {"FormulaButton", "PageButton", "PictureButton", "FileButton"})
        if (CControlUI* c = FindControl(name)) c->SetEnabled(presence != 0);
    if (!IsMergedWindow()) SetWindowIconByPresence(presence);
}

// Does not set the icon itself but starts one of four timers, whose id carries the state. States
// without a timer of their own, such as 1 and 4, use the online one.
void ChatInterface::SetWindowIconByPresence(int presence)
{
    const int timer = presence == 0 ? TM_ICON_OFFLINE : presence == 2 ? TM_ICON_BUSY : presence == 3 ? TM_ICON_AWAY : TM_ICON_ONLINE;
    SetTimer(timer, 200);
}

// Fills the info pane from the friend's record. The user type decides the rows: type 1 gets the
// bulletin, the product and the phone rows, type 3 the bulletin without the phone rows, and other
// types the phone rows without the bulletin.
void ChatInterface::UpdateUserDetialInfo()
{
    if (!m_pChatData) {
        CQDLogManager::WriteLog(0, "ChatInterface::UpdateUserDetialInfo fail");
        return;
    }
    const CHAT_DATA& chat = *m_pChatData;
    const int userType = m_data.GetUserType();
    // Looks each label up by name at the time of use, so a layout without that label simply loses
    // the row.
    auto set = [this](const char* name, const std::string& gbk) {
        if (CControlUI* c = FindControl(name)) c->SetText(FromGbk(gbk));
    };
    set("AccountLabel", vlt::FieldText(chat.peer.user.account));
    set("NicknameLabel", vlt::FieldText(chat.peer.user.nickName));
    if (userType == 1 || userType == 3) set("BulletinLabel", vlt::FieldText(chat.peerBulletin.bulletin));
    if (userType == 1) set("ProductInfoLabel", vlt::FieldText(chat.peerProduct.text));
    if (userType != 3) {
        set("TelephoneLabel", vlt::FieldText(chat.peer.phone));
        set("MobilephoneLabel", vlt::FieldText(chat.peer.mobile));
        set("SeatnoLabel", vlt::FieldText(chat.peer.seatNo));
    }
    set("MailAddressLabel", vlt::FieldText(chat.peer.email));
    set("IPAddressLabel", vlt::FieldText(chat.peer.ipAddress));
    set("AscriptionLabel", vlt::FieldText(chat.ascription));
    set("VersionLabel", vlt::FieldText(chat.peer.clientVersion));
    // The same record also feeds the header, so it is refreshed along with the pane.
    UpdateChatInfo();
    CQDLogManager::WriteLog(0, "ChatInterface::UpdateUserDetialInfo %s", vlt::FieldText(chat.peer.user.account).c_str());
}

// An empty bulletin is shown as a fixed notice, so the pane is not blank. The header is refreshed
// too, because the flock's name and intro come from the same record.
void ChatInterface::UpdateFlockBulletin()
{
    if (!m_pChatData) return;
    if (m_pFlockBulletinEdit) {
        const std::string bulletin = vlt::FieldText(m_pChatData->flock.bulletin);
        m_pFlockBulletinEdit->SetText(bulletin.empty() ? QString::fromUtf8("目前暂无任何公告！") : FromGbk(bulletin));
    }
    UpdateChatInfo();
}

// Rebuilds the tree from nothing: emptied, read again from the data manager, filled, sorted, then
// counted. The order matters, as the count also updates the rows and needs them in place.
void ChatInterface::UpdateFlockMemberList()
{
    if (!m_pFlockFriendTree || !m_pChatData || m_pChatData->ChatType != 1) return;
    m_pFlockFriendTree->RemoveAll();
    const std::string id = vlt::FieldText(m_pChatData->ChatFlag);
    // The result may be null; the tree then stays empty and the count reads (0/0).
    m_pChatData->members = m_data.GetListFromFlockUserMap(id.c_str());
    if (m_pChatData->members)
        for (const auto& [account, member] : *m_pChatData->members) m_pFlockFriendTree->AddFlockFriend(member);
    m_pFlockFriendTree->SortFlockFriend();
    UpdateFlockOnlineCount();
}

// Counts members whose state is not 0 as online, so busy and away ones are included: 3 of 10 gives
// (3/10). Each row is updated in the same walk, which spares a rebuild of the tree when only
// presence changed.
void ChatInterface::UpdateFlockOnlineCount()
{
    if (!m_pChatData || m_pChatData->ChatType != 1) return;
    const std::string id = vlt::FieldText(m_pChatData->ChatFlag);
    int total = 0, online = 0;
    if (m_pChatData->members) {
        // The map's records change in place (presence): read them under the data manager's lock.
        m_data.ForEachFlockMember(id.c_str(), [&](const std::string&, const CVLTDataManager::UserPtr& member) {
            ++total;
            if (member->state != 0) ++online;
            if (m_pFlockFriendTree) m_pFlockFriendTree->UpdateFlockFriend(*member);
            return true;
        });
    }
    if (m_pFlockStateLabel) m_pFlockStateLabel->SetText(QString::asprintf("(%d/%d)", online, total));
}

void ChatInterface::UpdateBanUserState(int banned, int32_t until) { ApplyBanState(banned, until); }

// State 0 lifts the ban and any other state sets it. The send and insert buttons follow the state
// even when the layout has no input box.
void ChatInterface::ApplyBanState(int state, int32_t until)
{
    static const char* const kButtons[] = {"SendMsgBtn", "AddExpressionButton", "ScreenshotButton", "ScreenshotButtonSel",
                                           "AddPictureButton"};
    CQDLogManager::WriteLog(0, "ChatInterface::UpdateBanUserState flag[%s] State[%d]",
                            m_pChatData ? vlt::FieldText(m_pChatData->ChatFlag).c_str() : "", state);
    for (const char* name : kButtons)
        if (CControlUI* c = FindControl(name)) c->SetEnabled(state == 0);
    if (!m_pInputEdit) return;
    if (state == 0) {
        // Read-only means that the box holds the ban text, which is cleared here. A writable box
        // holds the user's own typing, and that must survive, since this branch also runs when
        // there was no ban.
        if (m_pInputEdit->IsReadOnly()) {
            m_pInputEdit->SetText("");
            m_pInputEdit->SetReadOnly(false);
        }
        return;
    }
    ShowBanText(until);
}

// The caller has checked that the input exists. Takes the end of the ban as a time value in
// seconds and shows it as local date text in the box itself.
void ChatInterface::ShowBanText(int32_t until)
{
    CTimeValue end;
    end.SetTime(until);
    // Read-only is lifted while the text is written and set again after it, so that a second ban
    // can replace the date of the first.
    m_pInputEdit->SetReadOnly(false);
    m_pInputEdit->SetText(QString::fromUtf8("您已被禁言至%1").arg(QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", end.GetYear(), end.GetMonth(),
                                                                               end.GetDay(), end.GetHour(), end.GetMinute(), end.GetSecond())));
    m_pInputEdit->SetReadOnly(true);
}

// Shows the whole conversation, friend or flock, in a window that may have shown another one
// before. That is why both branches also set the ban state.
void ChatInterface::ApplyConversation()
{
    if (!m_pChatData) return;
    if (m_pChatData->ChatType == 0) {
        UpdateUserDetialInfo();
        ChangeUserOnlineState();
        // A friend chat has no ban, but the input may still be locked by a banned flock shown
        // earlier.
        ApplyBanState(0, 0);
    } else {
        UpdateFlockBulletin();
        UpdateFlockMemberList();
        // Each flock's own ban, also when another conversation of the merged window had one.
        const std::string id = vlt::FieldText(m_pChatData->ChatFlag);
        const std::string own = m_data.GetOwnAccount();
        // Only the value 1 counts as banned; anything else unlocks the input.
        if (m_data.GetBanUserState(id, own) == 1) ApplyBanState(1, m_data.GetBanUserTime(id, own).GetTime());
        else ApplyBanState(0, 0);
    }
}

// ---- IVLTChatWindow --------------------------------------------------------------------------------

int ChatInterface::GetChatType() const { return m_pChatData ? m_pChatData->ChatType : -1; }

// Empty without a conversation, as GetChatType is then -1.
std::string ChatInterface::GetChatId() const { return m_pChatData ? vlt::FieldText(m_pChatData->ChatFlag) : std::string(); }

std::vector<std::pair<int, std::string>> ChatInterface::GetConversations() const
{
    if (!m_pChatData) return {};
    return {{m_pChatData->ChatType, vlt::FieldText(m_pChatData->ChatFlag)}};
}

// Here the result is the conversation on show or null. The setters below still compare it with
// m_pChatData before they repaint, so they also hold if a derived class finds conversations that
// are not on show.
std::shared_ptr<CHAT_DATA> ChatInterface::FindConversation(const std::string& id) const
{
    return m_pChatData && vlt::FieldText(m_pChatData->ChatFlag) == id ? m_pChatData : nullptr;
}

// Gives the conversation away, for example to another window. The input is saved into the record
// first and the index emptied while the conversation is still held. The move leaves m_pChatData
// null; the window lives on, and its methods return early.
std::shared_ptr<CHAT_DATA> ChatInterface::ReleaseChatData()
{
    if (m_pChatData) KeepInput(*m_pChatData);
    ClearIndex();
    return std::move(m_pChatData);
}

// A minimised window does not count as active even if its active flag is still set, so a new
// message makes it flash.
bool ChatInterface::IsActiveWindow() const { return !IsIconic() && m_bActive; }

void ChatInterface::StartFlash()
{
    m_bFlashing = true;
    if (m_pMinChat) m_pMinChat->SetTimer(ChatMinInterface::kFlashTimer, ChatMinInterface::kFlashPeriodMs);
    else SetTimer(TM_FLASHWINDOW, 200);
}

void ChatInterface::StopFlash()
{
    if (!m_bFlashing) return;
    KillTimer(TM_FLASHWINDOW);
    FlashWindow(false);
    if (m_pMinChat) {
        m_pMinChat->KillTimer(ChatMinInterface::kFlashTimer);
        m_pMinChat->FlashWindow(false);
    }
    m_bFlashing = false;
}

void ChatInterface::OnShowMinChatInterface(const std::string& title)
{
    m_bMinimisedOnly = true;
    if (m_pMinChat) return;
    auto* stand = new ChatMinInterface(*this);
    if (!stand->Open(FromGbk(title))) {
        CQDLogManager::WriteLog(1, "MainInterface::OnShowMinChatInterface New ChatMinInterface error");
        // Deleted directly because it never opened; one that did open is let go through Release in
        // CloseMinChatInterface.
        delete stand;
        return;
    }
    m_pMinChat = stand;
}

void ChatInterface::CloseMinChatInterface()
{
    m_bMinimisedOnly = false;
    ChatMinInterface* stand = m_pMinChat;
    if (!stand) return;
    // Cleared before Release, so that a MinChatWindowGone call made during the release finds
    // nothing left to clear.
    m_pMinChat = nullptr;
    stand->Release();
}

void ChatInterface::MinChatWindowGone(ChatMinInterface* stand)
{
    if (m_pMinChat == stand) m_pMinChat = nullptr;
}

bool ChatInterface::ShowRealWindow(const std::string& title, int width, int height)
{
    StopFlash();
    CloseMinChatInterface();
    SetTitle(FromGbk(title));
    ResizeClient(width, height);
    CenterWindow();
    ShowWindow(true, true);
    return true;
}

void ChatInterface::ShowConversation(int, const std::string&) {}

// Starts the focus sequence over from step 0, with the timer to carry it on.
void ChatInterface::FocusReceiveView()
{
    if (m_pShowEdit) m_pShowEdit->SetFocus();
    m_nFocusStep = 0;
    SetTimer(TM_SETFOCUS, 50);
}

// Adds the message to the conversation, renders it and refreshes what depends on it. From
// AddToChatMsgVec on, the pointer it returned is used, as the record passed in is freed at the end
// of the method. A null result means that nothing is shown.
void ChatInterface::ShowReceivedMessage(std::unique_ptr<CVLTChatHistoryInfo> record, int mention)
{
    if (!record || !m_pChatData) return;
    CVLTChatHistoryInfo* copy = AddToChatMsgVec(*m_pChatData, *record);
    if (!copy) return;
    // A transfer's end reaches the window only as its line in the conversation: the list is rebuilt from the
    // managers with every message, so a finished, refused or cancelled transfer leaves it.
    UpdateTransFileList();
    // Remembers the first mention only; later ones leave it alone until m_nFirstAtLine is negative
    // again.
    if (m_pChatData->ChatType == 1 && mention != 0 && m_nFirstAtLine < 0 && m_pShowEdit) {
        // Taken before the message is rendered, so it is the zero-based number of the last block
        // so far: with 12 blocks it is 11. Read after AddMsgToRecvEdit it would point to the end
        // of the new message.
        m_nFirstAtLine = m_pShowEdit->GetDocument()->blockCount() - 1;
        m_nAtKind = mention;
        SetTimer(TM_ATNOTICE, 1);
    }
    // Must be set before the rendering below, which is given this copy.
    if (mention != 0) copy->nAtState = 4;
    AddMsgToRecvEdit(*copy);
    ++m_nRenderedCount;
    ShowNewHistory();   // the message was written to the history before it came here
    if (!IsActiveWindow()) StartFlash();
}

void ChatInterface::ShowUnshownMessage(std::unique_ptr<CVLTChatHistoryInfo> record, int mention)
{
    ShowReceivedMessage(std::move(record), mention);
}

void ChatInterface::AddUnShowChatMsg(const std::string& unshownKey, std::unique_ptr<CVLTChatHistoryInfo> record)
{
    // A chat window holds one conversation: a message of it is shown, any other is not its to keep.
    if (!record || !m_pChatData) return;
    if (unshownKey == CVLTWindowRegistry::ConversationKey(m_pChatData->ChatType, GetChatId()))
        ShowReceivedMessage(std::move(record), 0);
}

// False tells the caller that this window does not hold the conversation. The type is checked as
// well, since a friend and a flock could have the same id. The inner call goes to the overload
// that takes the record, not back to this one.
bool ChatInterface::SaveAndShowFriendMsg(int chatType, const std::string& id, const CVLTChatHistoryInfo& record, bool write)
{
    std::shared_ptr<CHAT_DATA> chat = FindConversation(id);
    if (!chat || chat->ChatType != chatType) return false;
    SaveAndShowFriendMsg(*chat, record, write);
    return true;
}

// Two messages can go out within one second, so the millisecond stamp is compared as well as the
// time. Only a waiting message changes, which leaves any other receipt state as it was. The
// message lock is held for the whole walk.
void ChatInterface::MarkReceipt(const std::string& conversation, int32_t sendTime, int stamp)
{
    std::shared_ptr<CHAT_DATA> chat = FindConversation(conversation);
    if (!chat) return;
    std::lock_guard<std::recursive_mutex> guard(chat->messageLock);
    for (auto& message : chat->messages)
        if (message->tmSendTime.GetTime() == sendTime && message->nMsec == stamp &&
            message->nReceiptState == CVLTChatHistoryInfo::kReceiptWaiting)
            message->nReceiptState = CVLTChatHistoryInfo::kReceiptReceived;
}

void ChatInterface::SetFriendRecord(const FRIEND_INFO& info)
{
    std::shared_ptr<CHAT_DATA> chat = FindConversation(vlt::FieldText(info.user.account));
    if (!chat || chat->ChatType != 0) return;
    // Replaces the basic part alone; phone, mail and the other details of the peer stay. The
    // repaint is left to RefreshPresence.
    chat->peer.user = info.user;
    chat->presenceRefresh.store(1);
}

void ChatInterface::SetUserDetailInfo(const USER_DETAIL_INFO& detail, const std::string& ascription)
{
    std::shared_ptr<CHAT_DATA> chat = FindConversation(vlt::FieldText(detail.user.account));
    if (!chat || chat->ChatType != 0) return;
    chat->peer = detail;
    // At most 49 bytes of the text are kept.
    vlt::CopyField(chat->ascription, ascription.substr(0, 49));
    chat->presenceRefresh.store(1);
    if (chat == m_pChatData) UpdateUserDetialInfo();
    // Started once in the window's life, by whichever details come first, friend or flock. Later
    // detail records must not take the focus from the user again.
    if (!m_bFocusTimerStarted) {
        m_bFocusTimerStarted = true;
        SetTimer(TM_SETFOCUS, 500);
    }
}

void ChatInterface::SetUserChatBulletin(const USER_CHAT_BULLETIN& bulletin)
{
    std::shared_ptr<CHAT_DATA> chat = FindConversation(vlt::FieldText(bulletin.account));
    if (!chat || chat->ChatType != 0) return;
    // Stored even if the conversation is not on show, so the text is there when its info pane is
    // next filled.
    chat->peerBulletin = bulletin;
    if (chat == m_pChatData) UpdateUserDetialInfo();
}

void ChatInterface::SetUserProductInfo(const USER_PRODUCT_INFO& info)
{
    std::shared_ptr<CHAT_DATA> chat = FindConversation(vlt::FieldText(info.account));
    if (!chat || chat->ChatType != 0) return;
    chat->peerProduct = info;
    if (chat == m_pChatData) UpdateUserDetialInfo();
}

void ChatInterface::SetFlockDetailInfo(const FLOCK_DETAIL_INFO& info)
{
    std::shared_ptr<CHAT_DATA> chat = FindConversation(vlt::FieldText(info.flock.flockId));
    if (!chat || chat->ChatType != 1) return;
    chat->flock = info;
    // The merged list names the conversation after its flock record, as when the item was made.
    if (m_pMergeFriendTree) {
        // The type is compared along with the id so that a friend with the same number keeps its
        // name. The new name is cut with CutGbk because a plain cut by bytes could split a
        // two-byte character.
        for (int i = 0; i < m_pMergeFriendTree->GetCount(); ++i) {
            auto* item = dynamic_cast<CMergeChatTreeNodeUI*>(m_pMergeFriendTree->GetItemAt(i));
            if (item && item->GetNodeData() && item->GetNodeData()->ChatType == 1 &&
                vlt::FieldText(item->GetNodeData()->ChatFlag) == vlt::FieldText(info.flock.flockId))
                item->SetLabelText("MergeChatName", CFriendTreeText::CutGbk(CFriendTreeText::Field(info.flock.name), 127));
        }
    }
    if (chat == m_pChatData) UpdateFlockBulletin();
    if (!m_bFocusTimerStarted) {
        m_bFocusTimerStarted = true;
        SetTimer(TM_SETFOCUS, 500);
    }
}

// For a conversation on show the tree is rebuilt as well; for another one only its member list is
// replaced, and the tree keeps the members it shows.
void ChatInterface::UpdateFlockMemberList(const std::string& flockId)
{
    std::shared_ptr<CHAT_DATA> chat = FindConversation(flockId);
    if (!chat || chat->ChatType != 1) return;
    if (chat == m_pChatData) UpdateFlockMemberList();
    else chat->members = m_data.GetListFromFlockUserMap(flockId.c_str());
}

void ChatInterface::SetPeerTyping(const std::string& account, int state)
{
    std::shared_ptr<CHAT_DATA> chat = FindConversation(account);
    if (!chat || chat->ChatType != 0) return;
    chat->peerTyping = state != 0 ? 1 : 0;
    if (chat == m_pChatData) UpdateUserNameLabel();
}

// The exchange reads and lowers the flag in one step. Several requests before the call thus cost
// one repaint, and a request raised during the repaint stays for the next call.
void ChatInterface::RefreshPresence()
{
    if (!m_pChatData || m_pChatData->presenceRefresh.exchange(0) == 0) return;
    if (m_pChatData->ChatType == 0) {
        // A friend who is no longer in the friend map keeps the state last stored in the record.
        if (auto info = m_data.GetFromFriendMap(GetChatId().c_str())) m_pChatData->peer.user.state = info->user.state;
        ChangeUserOnlineState();
    } else {
        UpdateFlockOnlineCount();
    }
}

void ChatInterface::PictureArrived() { PictureRefresh(6); }

void ChatInterface::CloseConversation(int chatType, const std::string& id)
{
    if (m_pChatData && m_pChatData->ChatType == chatType && GetChatId() == id) Close(1);
}

void ChatInterface::CloseChatInterface()
{
    // The window may refuse to close, and then the cascade place must stay as it is too.
    if (!CanClose()) return;
    // New windows of their own cascade from the last one's place: when that was this window, the place
    // steps back 20 px up and left, so the next window does not open one step further out.
    CVLTChatRouter& router = m_owner.Router();
    const QRect last = router.GetLastChatRect();
    // A last place at 300,200 becomes 280,180. An empty rectangle means that no place was stored,
    // so there is nothing to step back.
    if (last.width() > 0 && last.topLeft() == GetWindowRect().topLeft()) router.SetLastChatRect(last.translated(-20, -20));
    CloseMinChatInterface();
    Close(1);
}

void ChatInterface::CloseCurrentChat() { CloseChatInterface(); }

// Saves the size the window has without its side panes, so that the next one does not open too
// wide: 900 px with list and history grown by 100 each is saved as 700. A minimised or maximised
// size is not the user's normal one and is skipped. The configuration is written only if a value
// changed.
void ChatInterface::SaveChatWindowSize()
{
    if (IsIconic() || IsZoomed()) return;
    const QRect rect = GetWindowRect();
    int width = rect.width();
    if (m_pMergeLayout && m_pMergeLayout->IsVisible()) width -= GrownWidth(Growth::List);
    if (m_pHistoryOption && m_pHistoryOption->IsVisible()) width -= GrownWidth(Growth::History);
    CLIENT_OPTIONS& options = m_data.m_ClientOptions;
    if (options.ChatWidth == width && options.ChatHeight == rect.height()) return;
    options.ChatWidth = width;
    options.ChatHeight = rect.height();
    m_data.SaveClientConfig();
}

// The nominal growth, used when no measured one is valid: the list widens the window by 100 at its
// left edge, the history by 100 at its right.
ChatInterface::GrowthEdges ChatInterface::FixedGrowth(Growth growth)
{
    return growth == Growth::List ? GrowthEdges{-100, 100} : GrowthEdges{0, 100};
}

// Widens the window for a pane, keeps it within the work area and records how far each edge really
// moved. If a window with its left edge at 30 is wanted at -70 and fitting shifts it to 0, the
// kept edges are -30 and 70, not -100 and 0.
void ChatInterface::GrowWindow(Growth growth)
{
    std::optional<GrowthEdges>& kept = m_growth[static_cast<size_t>(growth)];
    // Forgotten before the test for a maximised window, so a pane opened while maximised leaves no
    // old measurement behind.
    kept.reset();
    if (IsZoomed()) return;
    const QRect rc = GetWindowRect();
    // The measurements of both panes are tied to the place the window had after the last growth,
    // so a move or resize by the user voids them together.
    if (rc != m_rcAfterGrowth) m_growth.fill(std::nullopt);   // moved or resized since
    const GrowthEdges fixed = FixedGrowth(growth);
    const QRect wanted = rc.adjusted(fixed.left, 0, fixed.right, 0);
    MoveWindow(FitIntoArea(wanted, WorkAreaAt(wanted)));
    // Read back instead of using the wanted rectangle, since the window may end up elsewhere.
    m_rcAfterGrowth = GetWindowRect();
    kept = GrowthEdges{m_rcAfterGrowth.left() - rc.left(), m_rcAfterGrowth.right() - rc.right()};
}

// Takes back what GrowWindow added: kept edges of -30 and 70 move the left edge right by 30 and
// the right edge left by 70, to where they began. Without a valid measurement the nominal growth
// is used. A maximised window is not resized.
void ChatInterface::ShrinkWindow(Growth growth)
{
    std::optional<GrowthEdges>& kept = m_growth[static_cast<size_t>(growth)];
    if (IsZoomed()) {
        kept.reset();
        return;
    }
    const QRect rc = GetWindowRect();
    if (rc != m_rcAfterGrowth) m_growth.fill(std::nullopt);
    const GrowthEdges edges = kept.value_or(FixedGrowth(growth));
    kept.reset();
    MoveWindow(rc.adjusted(-edges.left, 0, -edges.right, 0));
    // Updated after this move too, so that the measurement of the other pane, if it is still open,
    // remains valid.
    m_rcAfterGrowth = GetWindowRect();
}

// The measured growth counts only while the window stands exactly where the growth left it. Edges
// of -30 and 70 give 100.
int ChatInterface::GrownWidth(Growth growth) const
{
    const std::optional<GrowthEdges>& kept = m_growth[static_cast<size_t>(growth)];
    const GrowthEdges edges = kept && GetWindowRect() == m_rcAfterGrowth ? *kept : FixedGrowth(growth);
    return edges.right - edges.left;
}

// Saves the typed text and its pictures into the record. The old draft is emptied first, so an
// input that is missing or locked by the ban text leaves no draft rather than a stale one.
void ChatInterface::KeepInput(CHAT_DATA& chat) const
{
    chat.unsentInput = {};
    if (!m_pInputEdit || m_pInputEdit->IsReadOnly()) return;
    UNSENT_INPUT& input = chat.unsentInput;
    input.text = m_pInputEdit->GetRichText();
    std::vector<RichPictureInfo> pictures;
    for (int k = 0; k < m_pInputEdit->GetPictureCount(); ++k) {
        RichPictureInfo info;
        if (m_pInputEdit->GetPicture(k, info) && info.cp >= 0 && static_cast<std::size_t>(info.cp) < input.text.size())
            pictures.push_back(info);
    }
    // The walk below moves through text and pictures together and needs the pictures in text
    // order.
    std::sort(pictures.begin(), pictures.end(), [](const auto& a, const auto& b) { return a.cp < b.cp; });
    // Every U+FFFC of the text is one picture, in order; one that stands for none (pasted from elsewhere) goes.
    std::u16string text;
    std::size_t next = 0;
    for (std::size_t i = 0; i < input.text.size(); ++i) {
        if (input.text[i] != u'\uFFFC') {
            text += input.text[i];
        } else if (next < pictures.size() && static_cast<std::size_t>(pictures[next].cp) == i) {
            // A marker is kept only if the next picture stands at just this position. With markers
            // at 1 and 3 of a four-character text and one picture at 3, the first marker is
            // dropped and the second kept, so markers and pictures match one to one.
            text += u'\uFFFC';
            input.pictures.push_back({pictures[next].number, pictures[next].path, GetIconFile(pictures[next].path)});
            ++next;
        }
    }
    input.text = std::move(text);
}

// Puts a saved draft back behind whatever the input holds. A read-only input leaves the draft in
// the record for a later call.
void ChatInterface::PutBackInput(CHAT_DATA& chat)
{
    if (!m_pInputEdit || m_pInputEdit->IsReadOnly() || !m_pInputEdit->GetTextEdit() || chat.unsentInput.empty()) return;
    // Empties the record's draft while taking it, so the same text cannot be inserted twice.
    const UNSENT_INPUT input = std::exchange(chat.unsentInput, {});
    m_pInputEdit->GetTextEdit()->moveCursor(QTextCursor::End);
    InsertIntoInput(QString::fromStdU16String(input.text).replace(u'\r', u'\n'), input.pictures.size(), [&](std::size_t index) {
        const UNSENT_INPUT::Picture& picture = input.pictures[index];
        if (!picture.file.empty()) {
            // The file behind an icon is registered under the icon's path again, because KeepInput
            // looks it up by that path when the input is next saved. The lock guards the shared
            // map.
            std::lock_guard<std::mutex> guard(m_fileIconLock);
            m_fileIcons[picture.path] = picture.file;
        }
        CQDRichEdit::InsertFaceImage(m_pInputEdit, true, picture.path, picture.number, 0);
    });
}

// Inserts text and pictures in their order at the cursor. Plain text is gathered into a run and
// flushed before each picture: "ab", a marker and "cd" become the text ab, picture 0 and the text
// cd. Markers beyond the number of pictures are dropped. The caller must have checked the input
// and its text edit.
void ChatInterface::InsertIntoInput(const QString& text, std::size_t pictures, const std::function<void(std::size_t)>& picture)
{
    QTextEdit* edit = m_pInputEdit->GetTextEdit();
    std::size_t next = 0;
    QString run;
    auto flush = [&] {
        if (!run.isEmpty()) edit->insertPlainText(run);
        run.clear();
    };
    for (QChar c : text) {
        if (c != QChar::ObjectReplacementCharacter) {
            run += c;
            continue;
        }
        flush();
        if (next < pictures) picture(next++);
    }
    // The text behind the last marker is still waiting in the run here.
    flush();
}

void ChatInterface::ShowUnsentInput()
{
    if (m_pChatData) PutBackInput(*m_pChatData);
}

void ChatInterface::KeepDrafts()
{
    if (!m_pChatData) return;
    // Must come before KeepDraft, which would otherwise be given the draft of an earlier save.
    KeepInput(*m_pChatData);
    m_owner.KeepDraft(*m_pChatData);
}

// Appends GBK text to the input in the user's chat font and leaves the focus there.
void ChatInterface::AddTextToInput(const std::string& gbkText, bool ownPictureMarker)
{
    if (!m_pInputEdit) return;
    const CTimeValue now = CTimeValue::GetCurrentTime();
    char month[16];
    std::snprintf(month, sizeof month, "%04d%02d", now.GetYear(), now.GetMonth());
    const long end = m_pInputEdit->GetTextLength();
    // An empty selection at the end makes the text go behind what is typed, instead of replacing
    // what the user has selected.
    m_pInputEdit->SetSel(end, end);
    CQDRichEdit::AddMsg(m_pInputEdit, true, gbkText.c_str(), &m_data.m_ChatFont, CQDRichEdit::kChatView, 0, month,
                        ownPictureMarker);
    m_pInputEdit->SetFocus();
}
