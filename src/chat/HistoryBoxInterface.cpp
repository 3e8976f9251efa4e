/*
 * Runs the message manager: a tree of friends and one of flocks, a member list for a chosen group,
 * and a history view that pages through either day files or search results. Clicks in the trees
 * and the list go through ShowUserHistory, which stores the selection and has ShowContactHistory
 * point the view at a contact. The page buttons, the page edit and the date picker then move
 * within that history. Long content is written in timer ticks, so paging stops the running timers
 * before it changes the page. The view's m_nSearchResultMode decides which kind of page applies,
 * and LeaveSearchMode switches back to day files.
 */
#include "chat/HistoryBoxInterface.h"

#include <QUrl>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "controls/CChatHistoryEditUI.h"
#include "controls/CFriendTreeUI.h"
#include "controls/CQDRichEdit.h"
#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "data/VLTWindowMessages.h"
#include "foundation/CQDLogManager.h"
#include "shell/CVLTWindowRegistry.h"
#include "shell/MainInterface.h"
#include "shell/ShellText.h"
#include "shell/ShowMessageBox.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CComboUI.h"
#include "toolkit/CEditUI.h"
#include "toolkit/CLabelUI.h"
#include "toolkit/CListUI.h"
#include "toolkit/COptionUI.h"
#include "toolkit/CTabLayoutUI.h"
#include "toolkit/CTreeNodeUI.h"

VLT_BEGIN_NOTIFY_MAP(HistoryBoxInterface, WindowImplBase)
VLT_ON_NOTIFY("click", &HistoryBoxInterface::OnClick)
VLT_ON_NOTIFY("selectchanged", &HistoryBoxInterface::OnSelectChanged)
VLT_ON_NOTIFY("itemclick", &HistoryBoxInterface::OnItemClick)
VLT_ON_NOTIFY("return", &HistoryBoxInterface::OnReturn)
VLT_ON_NOTIFY("itemactivate", &HistoryBoxInterface::OnItemActivate)
VLT_ON_NOTIFY("link", &HistoryBoxInterface::OnLink)
VLT_END_NOTIFY_MAP()

namespace {

// The attribute lets the compiler check the arguments against the format. The result is cut at 63
// characters, which is ample for the short keys and dates built here.
__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...)
{
    char text[64];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

QString Utf8(const char* text) { return QString::fromUtf8(text); }

}  // namespace

// ---- Pure rules --------------------------------------------------------------------------------------

std::string HistoryBoxInterface::HistoryGroupKey(const FRIEND_INFO& info)
{
    // Type 1 has one fixed key whatever its group id. Type 3 is filed with type 0, so group 5
    // gives "5-0" for both, while type 2 in group 5 gives "5-2". The batch window groups its
    // contacts by the same keys.
    const int type = info.user.userType;
    if (type == 1) return "0-1";
    if (type == 3) return Format("%d-0", info.groupId);
    return Format("%d-%d", info.groupId, type);
}

HistoryBoxInterface::PageButtons HistoryBoxInterface::PageButtonStates(int pageCount, int currentPage)
{
    // Without pages all four buttons are off. With one page only the two inner ones are, so the
    // single page can still be asked for again.
    if (pageCount <= 0) return {false, false, false, false};
    if (pageCount == 1) return {true, false, false, true};
    // Takes in 0 and negative pages as well as page 1. The checks run from the smallest case up,
    // so from here on there are at least two pages.
    if (currentPage <= 1) return {true, false, true, true};
    if (currentPage >= pageCount) return {true, true, false, true};
    return {true, true, true, true};
}

bool HistoryBoxInterface::MemberRowBefore(const std::string& timeA, const std::string& nameA, const std::string& timeB,
                                          const std::string& nameB)
{
    // Byte order of GBK text is the code page's order of its characters.
    const auto less = [](const std::string& a, const std::string& b) {
        // The cast matters where char is signed: GBK bytes from 0x80 up would be negative there
        // and sort ahead of ASCII.
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        });
    };
    // The swapped arguments put the later time first. Equal times fall back to the name in rising
    // order, and a row with an empty time comes after all dated ones. Two equal rows give false
    // both ways, as a sort needs.
    if (less(timeB, timeA)) return true;
    return timeA == timeB && less(nameA, nameB);
}

// Returns 0 for anything but a plain number, an empty text included; GotoInputPage refuses 0
// because pages start at 1. "12" is read as 1 and then 1 * 10 + 2.
int HistoryBoxInterface::PageOfInput(const QString& text)
{
    int value = 0;
    for (const QChar c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c.unicode() - '0');
        // Stops long before an int could overflow: a value let through is at most 100,000, so the
        // next step reaches at most 1,000,009.
        if (value > 100000) return 0;
    }
    return value;
}

HistoryBoxInterface::Seams HistoryBoxInterface::DefaultSeams()
{
    Seams s;
    s.desktop = Desktop::Real();
    s.openContactCard = [](const std::string& account) {
        // The contact card is the main window's (a stand-in put in its commands goes first).
        if (MainInterface* main = MainInterface::Current()) {
            // A command that is not set, or that returns false, falls through to the main window's
            // own card.
            const MainInterfaceCommands& commands = main->Commands();
            if (!(commands.openWindow && commands.openWindow("OpenShowInfoInterface", account)))
                main->OpenShowInfoInterface(account);
        } else CQDLogManager::WriteLog(0, "HistoryBoxInterface::OnLinkClick no main window for the card of [%s]", account.c_str());
    };
    return s;
}

// ---- Life ------------------------------------------------------------------------------------------------

HistoryBoxInterface::HistoryBoxInterface(CVLTDataManager& data, CVLTWindowRegistry* registry)
    : m_data(data), m_registry(registry), m_seams(DefaultSeams())
{
}

// OnDestroy takes the same two steps. They are repeated for a box that is deleted without having
// come that far, as can happen after a failed Create, so both have to bear being run twice.
HistoryBoxInterface::~HistoryBoxInterface()
{
    StopSearchWorker();
    if (m_registry) m_registry->Forget(VLTWindowKind::HistoryBoxInterface, std::string(), this);
}

HistoryBoxInterface* HistoryBoxInterface::Open(CVLTDataManager& data, CVLTWindowRegistry& registry, const Seams& seams)
{
    if (auto* open = registry.FindAs<HistoryBoxInterface>(VLTWindowKind::HistoryBoxInterface, std::string())) {
        // Shown normally again (the maximise button back), then raised.
        if (open->IsZoomed() || open->IsIconic()) open->SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
        CVLTWindowRegistry::Raise(open);
        // The window may have been open for long, so its view is read again and shows messages
        // that came since.
        open->ShowCurrentState();
        return open;
    }
    CWindowWnd* window = registry.Open(VLTWindowKind::HistoryBoxInterface, std::string(), [&]() -> CWindowWnd* {
        auto* box = new HistoryBoxInterface(data, &registry);
        // Has to come before Create, because the set-up in InitWindow already reads the clock
        // through the seams.
        box->SetSeams(seams);
        if (!box->Create(nullptr, Utf8("消息管理器"), UI_WNDSTYLE_FRAME, 0)) {
            delete box;
            return nullptr;
        }
        box->CenterWindow();
        box->ShowWindow(true, true);
        return box;
    });
    return dynamic_cast<HistoryBoxInterface*>(window);
}

// Both contact trees are of this one class, and each gets its data manager before InitTrees fills
// it.
CControlUI* HistoryBoxInterface::CreateControl(const QString& className)
{
    if (className == "FriendTree") {
        auto* tree = new CFriendTreeUI(&m_pm);
        tree->SetDataManager(&m_data);
        return tree;
    }
    if (className == "ChatHistoryEdit") return new CChatHistoryEditUI();
    return nullptr;
}

void HistoryBoxInterface::InitWindow()
{
    auto find = [this](const char* name) { return m_pm.FindControl(name); };
    // A control that is absent or of another type becomes null here, and the code below tests for
    // that; the window then works without that part.
    m_pMinButton = dynamic_cast<CButtonUI*>(find("MinButton"));
    m_pMaxButton = dynamic_cast<CButtonUI*>(find("MaxButton"));
    m_pRestoreButton = dynamic_cast<CButtonUI*>(find("RestoreButton"));
    m_pCloseButton = dynamic_cast<CButtonUI*>(find("CloseButton"));
    m_pComboRange = dynamic_cast<CComboUI*>(find("ComboRange"));
    m_pComboTime = dynamic_cast<CComboUI*>(find("ComboTime"));
    m_pSearchEdit = dynamic_cast<CEditUI*>(find("search_edit"));
    m_pSearchTab = dynamic_cast<CTabLayoutUI*>(find("HistoryBoxSearchTab"));
    m_pFriendOption = dynamic_cast<COptionUI*>(find("FriendOption"));
    m_pFlockOption = dynamic_cast<COptionUI*>(find("FlockOption"));
    m_pMainShowTab = dynamic_cast<CTabLayoutUI*>(find("MainShowTab"));
    m_pFriendTree = dynamic_cast<CFriendTreeUI*>(find("FriendTree"));
    m_pFlockTree = dynamic_cast<CFriendTreeUI*>(find("FlockTree"));
    m_pShowTab = dynamic_cast<CTabLayoutUI*>(find("HistoryBoxShowTab"));
    m_pHistoryEdit = dynamic_cast<CChatHistoryEditUI*>(find("HistoryEdit"));
    m_pHistoryList = dynamic_cast<CListUI*>(find("HistoryList"));
    m_pDownLoadButton = dynamic_cast<CButtonUI*>(find("DownLoadButton"));
    m_pCalendarButton = dynamic_cast<CButtonUI*>(find("CalendarButton"));
    m_pDateLabel = dynamic_cast<CLabelUI*>(find("DateLabel"));
    m_pPageEdit = dynamic_cast<CEditUI*>(find("Page_edit"));
    m_pFirstButton = dynamic_cast<CButtonUI*>(find("FirstButton"));
    m_pPrevButton = dynamic_cast<CButtonUI*>(find("PrevButton"));
    m_pNextButton = dynamic_cast<CButtonUI*>(find("NextButton"));
    m_pLastButton = dynamic_cast<CButtonUI*>(find("LastButton"));
    m_pPageLabel = dynamic_cast<CLabelUI*>(find("PageNumberLabel"));

    // Three characters, so 999 is the highest page that can be typed.
    if (m_pPageEdit) m_pPageEdit->SetMaxChar(3);
    // The download is offered to user type 3 only.
    if (m_pDownLoadButton) m_pDownLoadButton->SetVisible(m_data.GetUserType() == 3);
    // Set before the first contact is shown, as the view takes its day files from this list.
    if (m_pHistoryEdit) m_pHistoryEdit->SetHistoryList(&m_data.GetChatHistoryList());
    SetTodayDate();
    InitTrees();
    // Last, so that the label and the buttons start from the state the steps above have left.
    UpdatePageButtons();
}

LRESULT HistoryBoxInterface::OnDestroy(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled)
{
    // The worker is stopped before anything it might report to is taken down.
    StopSearchWorker();
    KillTimer(TM_SHOWHISTORY);
    KillTimer(TM_SHOWSEARCHRESULT);
    // The date picker is a window of its own and would otherwise stay open after this one.
    if (m_calendar.IsOpen()) m_calendar.DestroyWindow();
    if (m_pHistoryEdit) CQDRichEdit::CloseImageOles(m_pHistoryEdit);
    // Told here, before the base ends the window, so that Open no longer finds this box and builds
    // a new one.
    if (m_registry) m_registry->Forget(VLTWindowKind::HistoryBoxInterface, std::string(), this);
    return WindowImplBase::OnDestroy(uMsg, wParam, lParam, bHandled);
}

// ---- Messages --------------------------------------------------------------------------------------------

LRESULT HistoryBoxInterface::HandleCustomMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled)
{
    switch (uMsg) {
    case WM_TIMER:
        OnTimer(static_cast<uintptr_t>(wParam));
        bHandled = true;
        return 0;
    case WM_VLT_CALENDAR_SELECT:
        OnCalendarSel();
        bHandled = true;
        return 0;
    case WM_VLT_SEARCH_DONE:
        if (!IsDestroyed()) OnSearchDone(static_cast<uint64_t>(wParam));   // not while the closing window waits for its worker
        bHandled = true;
        return 0;
    case WM_LBUTTONDOWN: {
        // After the toolkit's own handling of the press.
        bHandled = false;
        LRESULT result = 0;
        // Called by hand so that the press has had its effect on the controls before the picture
        // click is looked at.
        m_pm.MessageHandler(uMsg, wParam, lParam, result);
        // The paint manager has already had the press, so it is reported as handled and not
        // offered a second time.
        bHandled = true;
        // The signed halves matter: a point left of or above the client area has negative
        // coordinates, which would turn into large positive ones otherwise.
        OnPictureClick(QPoint(platform::LoWordSigned(lParam), platform::HiWordSigned(lParam)));
        return result;
    }
    default: break;
    }
    return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}

LRESULT HistoryBoxInterface::OnSize(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled)
{
    // The maximise and restore buttons follow the window's state, however it changed.
    const bool zoomed = IsZoomed();
    // Exactly one of the two buttons is visible at a time.
    if (m_pMaxButton) m_pMaxButton->SetVisible(!zoomed);
    if (m_pRestoreButton) m_pRestoreButton->SetVisible(zoomed);
    return WindowImplBase::OnSize(uMsg, wParam, lParam, bHandled);
}

LRESULT HistoryBoxInterface::OnSysCommand(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled)
{
    bHandled = true;
    // Goes straight to the basic window and passes over WindowImplBase. The state is read after
    // this call, since the command may just have changed it.
    const LRESULT result = CWindowWnd::HandleMessage(uMsg, wParam, lParam);
    const bool zoomed = IsZoomed();
    if (m_pMaxButton) m_pMaxButton->SetVisible(!zoomed);
    if (m_pRestoreButton) m_pRestoreButton->SetVisible(zoomed);
    return result;
}

void HistoryBoxInterface::OnClick(TNotifyUI& msg)
{
    CControlUI* sender = msg.pSender;
    // Needed for the comparisons below: a null sender would equal the pointer of any control that
    // was not found.
    if (!sender) return;
    // The sender is compared with the stored pointers; only the search button, which has none, is
    // known by its name.
    if (sender == m_pCloseButton) Close(1);
    else if (sender == m_pMinButton) SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
    else if (sender == m_pMaxButton) SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    else if (sender == m_pRestoreButton) SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
    else if (sender->GetName() == "searchbtn") OnBtn_MsgSearch();
    else if (sender == m_pDownLoadButton) OnBtn_DownLoad();
    else if (sender == m_pCalendarButton) OnBtn_Calendar();
    else if (sender == m_pFirstButton) OnBtn_FirstPage();
    else if (sender == m_pPrevButton) OnBtn_PrevPage();
    else if (sender == m_pNextButton) OnBtn_NextPage();
    else if (sender == m_pLastButton) OnBtn_LastPage();
}

void HistoryBoxInterface::OnLink(TNotifyUI& msg)
{
    // The first test keeps a null sender from matching a history view that was not found.
    if (msg.pSender && msg.pSender == m_pHistoryEdit)
        OnLinkClick(static_cast<long>(msg.wParam), static_cast<long>(msg.lParam));
}

void HistoryBoxInterface::OnReturn(TNotifyUI& msg)
{
    if (msg.pSender == m_pSearchEdit) OnBtn_MsgSearch();
    else if (msg.pSender == m_pPageEdit) GotoInputPage();
}

int HistoryBoxInterface::Box(const QString& text, const QString& title, int type, int buttons)
{
    return m_seams.desktop.MessageBox(GetHWND(), text, title, type, buttons);
}

// ---- Trees -----------------------------------------------------------------------------------------------

void HistoryBoxInterface::InitTrees()
{
    if (m_pFriendTree) {
        // Emptied first, so that filling the tree again would not double its nodes. All groups are
        // added before any contact, since the contacts are placed by group key.
        m_pFriendTree->RemoveAll();
        m_data.ForEachGroup([this](const std::string& key, const CVLTDataManager::GroupPtr& group) {
            m_pFriendTree->AddGroup(shell::FromGbk(vlt::FieldText(group->name)), QString::fromStdString(key),
                                    group->expanded != 0, true);
            return true;
        });
        // Also the place for friends whose own group no longer exists.
        m_pFriendTree->AddGroup(Utf8("未分组用户"), "0-0", false, true);
        m_data.ForEachSysGroup([this](const std::string& key, const CVLTDataManager::SysGroupPtr& group) {
            m_pFriendTree->AddGroup(shell::FromGbk(vlt::FieldText(group->name)), QString::fromStdString(key), false, true);
            return true;
        });
        m_pFriendTree->AddGroup(Utf8("陌生人"), "0-2", false, true);
        m_pFriendTree->AddGroup(Utf8("已删除联系人"), "0-3", false, true);
    }
    if (m_pFlockTree) {
        m_pFlockTree->RemoveAll();
        // Flock keys have three parts: "1-0-0" for flocks the user is in, "1-0-1" for those he has
        // left.
        m_pFlockTree->AddGroup(Utf8("我的群"), "1-0-0", true, true);
        m_pFlockTree->AddGroup(Utf8("已退出的群"), "1-0-1", false, true);
    }
    // Held for the whole fill and released after the loop. The loop has no early return, so the
    // release is always reached.
    if (m_pFriendTree) m_pFriendTree->HoldGroupCounters(true);
    for (const auto& [key, header] : m_data.GetContactHeaders()) {
        const std::string name = vlt::FieldText(header.name);
        // A header of a kind other than 0 belongs to a flock, and 0 to a friend.
        if (header.kind != 0) {
            if (!m_pFlockTree) continue;
            if (CVLTDataManager::FlockPtr flock = m_data.GetFromFlockMap(key.c_str())) {
                m_pFlockTree->AddFlockToGroup("1-0-0", flock);
            } else {
                // The flock is no longer known, but its history still exists. A record with just
                // the id and name from the header gives it a node through which that history can
                // be opened.
                auto left = std::make_shared<FLOCK_INFO>();
                vlt::CopyField(left->flockId, key);
                vlt::CopyField(left->name, name);
                m_pFlockTree->AddFlockToGroup("1-0-1", left);
            }
            continue;
        }
        if (!m_pFriendTree) continue;
        if (CVLTDataManager::FriendPtr info = m_data.CurrentFriend(key)) {
            // A key that names no group node puts the friend under "0-0".
            m_pFriendTree->AddFriend(QString::fromStdString(HistoryGroupKey(*info)), info, true);
        } else {
            // As with a flock the user has left: a contact that is no friend any more gets a bare
            // record from the header and goes to the deleted contacts.
            auto former = std::make_shared<FRIEND_INFO>();
            vlt::CopyField(former->user.account, key);
            vlt::CopyField(former->user.nickName, name);
            m_pFriendTree->AddFriend("0-3", former, true);
        }
    }
    if (m_pFriendTree) {
        m_pFriendTree->HoldGroupCounters(false);
        // Sorted once at the end, with all contacts in place and the counters released.
        m_pFriendTree->SortFriend();
    }
}

// Everything but 1 means the friend tree, -1 included.
CFriendTreeUI* HistoryBoxInterface::TreeOfPage(int page) const { return page == 1 ? m_pFlockTree : m_pFriendTree; }

// Finds an item by its name, or by its text when it has no name; this is why callers pass either
// "Range_CurOpt" or a visible text. Without a match the selection stays as it was.
void HistoryBoxInterface::SelectRange(const QString& itemName)
{
    if (!m_pComboRange) return;
    for (int i = 0; i < m_pComboRange->GetCount(); ++i) {
        CControlUI* item = m_pComboRange->GetItemAt(i);
        if (item && (item->GetName() == itemName || (item->GetName().isEmpty() && item->GetText() == itemName))) {
            m_pComboRange->SelectItem(i, false, false);
            return;
        }
    }
}

void HistoryBoxInterface::LeaveSearchMode()
{
    // Day files replace the results HistoryEdit holds; a search still running was asked for the view left.
    AbandonSearch();
    // From here on the paging methods count in day files again and not in result pages.
    if (m_pHistoryEdit) m_pHistoryEdit->m_nSearchResultMode = 0;
    m_pShownResults = nullptr;
}

void HistoryBoxInterface::ShowUserHistory(const std::string& key, int kind, int tree)
{
    // Kind 0 shows a group as a member list and kind 1 shows one contact; any other kind only
    // stores the selection. Keys are cut to 39 bytes.
    m_selKey = key.substr(0, 39);
    m_selKind = kind;
    m_selTree = tree;
    // A tree of -1, as OnItemActivate and ShowCurrentState pass it, matches neither branch and
    // leaves the two tabs alone.
    if (tree == 0 && m_pFriendOption) m_pFriendOption->Selected(true);
    else if (tree == 1 && m_pFlockOption) m_pFlockOption->Selected(true);

    if (kind == 0) {
        if (m_pShowTab) m_pShowTab->SelectItem(1);
        if (m_pHistoryList) m_pHistoryList->RemoveAll();
        CFriendTreeUI* treeUi = TreeOfPage(tree == 1 ? 1 : 0);
        CTreeNodeUI* group = treeUi ? dynamic_cast<CTreeNodeUI*>(treeUi->FindNode(QString::fromStdString(key))) : nullptr;
        // With a tree of -1 the friend tree was searched, so a flock group is looked for here
        // before giving up.
        if (!group && treeUi == m_pFriendTree && m_pFlockTree)
            group = dynamic_cast<CTreeNodeUI*>(m_pFlockTree->FindNode(QString::fromStdString(key)));
        if (group) {
            CVLTChatHistoryList& store = m_data.GetChatHistoryList();
            for (int i = 0; i < group->GetCountChild(); ++i) {
                CTreeNodeUI* child = group->GetChildNode(i);
                if (!child) continue;
                // Cut to 11 bytes, and this cut form is also the key for the header and the last
                // message time below.
                const std::string id = shell::ToGbk(child->GetName()).substr(0, 11);
                CONTACT_HEADER header;
                std::string name;
                if (m_data.GetContactHeader(id, header)) name = vlt::FieldText(header.name);
                // A contact without a header, or with an empty name in it, is listed under its id.
                if (name.empty()) name = id;
                const std::string last = store.GetLastMessageTime(id).substr(0, 31);
                AddHistoryListItem(id, name.substr(0, 39), last);
            }
        }
        SortHistoryList();
        // The empty key takes the last contact out of the history view, now that the list is shown
        // in its place.
        ShowContactHistory(std::string());
        return;
    }
    if (kind != 1) return;
    if (m_pShowTab) m_pShowTab->SelectItem(0);
    if (!key.empty()) {
        ShowContactHistory(key);
        // Starts the ticks in which OnTimer writes the records that are not yet on show.
        SetTimer(TM_SHOWHISTORY, 20);
    }
    // Looks for the key in both trees, because a contact opened from the member list has no tree
    // selected for it yet. The friend tree is tried first and the loop ends at the first hit.
    for (CFriendTreeUI* treeUi : {m_pFriendTree, m_pFlockTree}) {
        CTreeNodeUI* node = treeUi ? dynamic_cast<CTreeNodeUI*>(treeUi->FindNode(QString::fromStdString(key))) : nullptr;
        if (!node) continue;
        treeUi->SelectItem(treeUi->GetItemIndex(node), false, false);
        SelectRange("Range_CurOpt");
        // The node may lie in a closed group, where its selection could not be seen.
        if (CTreeNodeUI* parent = node->GetParentNode()) treeUi->SetItemExpand(true, parent);
        break;
    }
}

void HistoryBoxInterface::ShowCurrentState()
{
    // Search results stay: the user asked for them.
    if (m_searching || !m_pHistoryEdit || m_pHistoryEdit->m_nSearchResultMode) return;
    if (m_pShowTab && m_pShowTab->GetCurSel() == 1) {
        // The member list again, with the last times of now; the tabs and the selection stay as they are.
        if (m_selKind != 0 || m_selKey.empty()) return;
        // Kept aside because ShowUserHistory stores the -1 passed to it, which only means that the
        // tabs stay as they are.
        const int tree = m_selTree;
        ShowUserHistory(m_selKey, 0, -1);
        m_selTree = tree;
        return;
    }
    const std::string contact = ShownContact();
    if (contact.empty()) return;
    // Stopped while the content is replaced and started again below, so the ticks begin with the
    // new records.
    KillTimer(TM_SHOWHISTORY);
    ShowContactHistory(contact);
    SetTimer(TM_SHOWHISTORY, 20);
}

void HistoryBoxInterface::ShowContactHistory(const std::string& key)
{
    // The date goes back to today first, since the calendar is then set to that year and month.
    SetTodayDate();
    m_calendar.LoadHistoryDays(&m_data.GetChatHistoryList(), key);
    m_calendar.SetYearMonth(m_nYear, m_nMonth);
    if (m_pHistoryEdit) {
        // Has to come before the contact is set: the view must be out of result mode when the day
        // files are loaded.
        LeaveSearchMode();
        m_pHistoryEdit->SetContact(key);
        // 3 is the last page, the same value OnBtn_LastPage uses.
        m_pHistoryEdit->ChangePage(3);
    }
    // After the page change, because the label and the buttons read the page numbers it has just
    // set.
    UpdatePageButtons();
}

void HistoryBoxInterface::AddHistoryListItem(const std::string& id, const std::string& name, const std::string& lastTime)
{
    if (!m_pHistoryList) return;
    // Layout 342 is loaded for the first row only; the builder keeps its markup for the others.
    CControlUI* row = m_rowBuilder.GetMarkup() ? m_rowBuilder.Create(this, &m_pm)
                                               : m_rowBuilder.Create("342", "XML", this, &m_pm);
    if (!row) return;
    auto setText = [&](const char* label, const std::string& gbk) {
        if (CControlUI* c = m_pm.FindSubControlByName(row, label)) c->SetText(shell::FromGbk(gbk));
    };
    setText("UserName", id);
    setText("CName", name);
    setText("LastSessionTime", lastTime);
    // A row the list refuses still belongs to this method.
    if (!m_pHistoryList->Add(row)) delete row;
}

void HistoryBoxInterface::SortHistoryList()
{
    if (!m_pHistoryList) return;
    // The sort reads the label texts AddHistoryListItem has written, turned back into GBK. An
    // absent label counts as empty text, which for the time means the end of the list.
    auto text = [this](CControlUI* row, const char* label) {
        CControlUI* c = m_pm.FindSubControlByName(row, label);
        return c ? shell::ToGbk(c->GetText()) : std::string();
    };
    m_pHistoryList->SortItems([&](CControlUI* a, CControlUI* b) {
        return MemberRowBefore(text(a, "LastSessionTime"), text(a, "CName"), text(b, "LastSessionTime"), text(b, "CName"));
    });
}

// ---- Clicks of the trees and the list ---------------------------------------------------------------------

void HistoryBoxInterface::OnSelectChanged(TNotifyUI& msg)
{
    if (!m_pMainShowTab) return;
    const bool friends = msg.pSender == m_pFriendOption;
    if (!friends && msg.pSender != m_pFlockOption) return;
    // Only the option that has become selected acts; a notice from the one losing its selection
    // ends here. The cast holds because the sender is one of the two options by now.
    if (!static_cast<COptionUI*>(msg.pSender)->IsSelected()) return;
    LeaveSearchMode();
    if (m_pComboRange)
        if (CControlUI* current = m_pComboRange->GetItemAt(4)) current->SetText(friends ? Utf8("当前联系人") : Utf8("当前群"));
    m_pMainShowTab->SelectItem(friends ? 0 : 1);
    SelectRange(friends ? Utf8("联系人") : Utf8("我的群"));
    // No contact is chosen on the new tab yet, so the history view is emptied.
    ShowContactHistory(std::string());
}

void HistoryBoxInterface::OnItemClick(TNotifyUI& msg)
{
    // Clicks are ignored while a search runs, which leaves the view to its results.
    if (m_searching || !m_pMainShowTab || !msg.pSender) return;
    const int page = m_pMainShowTab->GetCurSel();
    CFriendTreeUI* tree = TreeOfPage(page);
    // Controls outside the tree on show send this notice too; they have no index in it.
    if (!tree || tree->GetItemIndex(msg.pSender) < 0) return;
    LeaveSearchMode();
    // The node's class tells a contact from a group. A contact node counts only on its own page:
    // friends on 0, flocks on 1.
    const QString cls = msg.pSender->GetClass();
    if ((page == 0 && cls.compare("FriendTreeNode", Qt::CaseInsensitive) == 0) ||
        (page == 1 && cls.compare("FlockTreeNode", Qt::CaseInsensitive) == 0)) {
        ShowUserHistory(shell::ToGbk(msg.pSender->GetName()), 1, page);
        SelectRange("Range_CurOpt");
    } else if (cls.compare("GroupTreeNode", Qt::CaseInsensitive) == 0) {
        ShowUserHistory(shell::ToGbk(msg.pSender->GetName()), 0, page);
        SelectRange(Utf8("当前分组"));
    }
}

void HistoryBoxInterface::OnItemActivate(TNotifyUI& msg)
{
    // Only rows of the member list count, not activated items of other lists or trees.
    if (!m_pHistoryList || !msg.pSender || m_pHistoryList->GetItemIndex(msg.pSender) < 0) return;
    CControlUI* name = m_pm.FindSubControlByName(msg.pSender, "UserName");
    // "UserName" holds the id and not the shown name, as AddHistoryListItem fills it. The -1
    // leaves the tabs alone, and ShowUserHistory finds the tree node by itself.
    if (name) ShowUserHistory(shell::ToGbk(name->GetText()), 1, -1);
}

// ---- Paging -----------------------------------------------------------------------------------------------

void HistoryBoxInterface::SetTodayDate()
{
    const CTimeValue now(int64_t{m_seams.desktop.NowSeconds()});
    m_nYear = now.GetYear();
    m_nMonth = now.GetMonth();
    // -1 stands for no day chosen; only OnCalendarSel sets a real one.
    m_nDay = -1;
    if (m_pDateLabel)
        m_pDateLabel->SetText(QString::fromStdString(Format("%.4d-%.2d-%.2d", now.GetYear(), now.GetMonth(), now.GetDay())));
}

void HistoryBoxInterface::UpdatePageLabel()
{
    if (!m_pHistoryEdit) return;
    // A current page of -1 means the last page and is replaced here before anything shows it.
    if (m_pHistoryEdit->GetCurPage() == -1) m_pHistoryEdit->SetCurPage(m_pHistoryEdit->GetPageCount());
    if (m_pPageLabel)
        m_pPageLabel->SetText(QString("%1/%2").arg(m_pHistoryEdit->GetCurPage()).arg(m_pHistoryEdit->GetPageCount()));
}

void HistoryBoxInterface::UpdatePageButtons()
{
    // Has to come first: it turns a current page of -1 into the last page. PageButtonStates would
    // otherwise take the -1 for the first page and switch the wrong button off.
    UpdatePageLabel();
    const int count = m_pHistoryEdit ? m_pHistoryEdit->GetPageCount() : 0;
    const int current = m_pHistoryEdit ? m_pHistoryEdit->GetCurPage() : 0;
    const PageButtons b = PageButtonStates(count, current);
    if (m_pFirstButton) m_pFirstButton->SetEnabled(b.first);
    if (m_pPrevButton) m_pPrevButton->SetEnabled(b.prev);
    if (m_pNextButton) m_pNextButton->SetEnabled(b.next);
    if (m_pLastButton) m_pLastButton->SetEnabled(b.last);
}

// The four numbers are shared with ChangePage and SearchPageOf: 0 first, 1 previous, 2 next, 3
// last.
void HistoryBoxInterface::OnBtn_FirstPage() { OnBtn_Page(0); }
void HistoryBoxInterface::OnBtn_PrevPage() { OnBtn_Page(1); }
void HistoryBoxInterface::OnBtn_NextPage() { OnBtn_Page(2); }
void HistoryBoxInterface::OnBtn_LastPage() { OnBtn_Page(3); }

void HistoryBoxInterface::OnBtn_Page(int how)
{
    // A tick still due belongs to the page being left.
    KillTimer(TM_SHOWSEARCHRESULT);
    KillTimer(TM_SHOWHISTORY);
    if (!m_pHistoryEdit) return;
    if (m_pHistoryEdit->m_nSearchResultMode) {
        const int page = m_pHistoryEdit->SearchPageOf(how);
        // 0 means that there is no page to go to.
        if (page == 0) return;
        m_pHistoryEdit->SetCurPage(page);
        UpdatePageButtons();
        // The page is drawn after a short delay. A further click within it stops this timer first,
        // so pages that are clicked past are not drawn.
        SetTimer(TM_SHOWSEARCHRESULT, 20);
        return;
    }
    m_pHistoryEdit->ChangePage(how);
    UpdatePageButtons();
    SetTimer(TM_SHOWHISTORY, 20);
}

void HistoryBoxInterface::GotoInputPage()
{
    if (!m_pPageEdit || !m_pHistoryEdit) return;
    const int value = PageOfInput(m_pPageEdit->GetText());
    // The page already on show counts as refused too, which spares loading it again; the edit is
    // cleared as a sign.
    if (value < 1 || value > m_pHistoryEdit->GetPageCount() || value == m_pHistoryEdit->GetCurPage()) {
        m_pPageEdit->SetText(QString());
        return;
    }
    KillTimer(TM_SHOWSEARCHRESULT);
    KillTimer(TM_SHOWHISTORY);
    m_pHistoryEdit->SetCurPage(value);
    if (m_pHistoryEdit->m_nSearchResultMode) {
        UpdatePageButtons();
        SetTimer(TM_SHOWSEARCHRESULT, 20);
        return;
    }
    const int p = m_pHistoryEdit->m_nDaysPerPage;
    // Turns the page into a range of day indexes starting at 0: with 10 days a page, page 3 loads
    // the days 20 to 29.
    m_pHistoryEdit->LoadDays((value - 1) * p, value * p - 1);
    UpdatePageButtons();
    SetTimer(TM_SHOWHISTORY, 20);
}

void HistoryBoxInterface::OnTimer(uintptr_t id)
{
    if (id == TM_SHOWHISTORY) {
        CChatHistoryEditUI* edit = m_pHistoryEdit;
        // Each tick writes one more portion, until as many records are rendered as are loaded. An
        // empty contact or result mode ends the ticks at once.
        if (edit && !edit->GetContact().empty() && edit->m_nSearchResultMode == 0 && edit->GetRecordCount() > 0 &&
            static_cast<std::size_t>(edit->GetRenderedCount()) < edit->GetRecordCount()) {
            edit->RewriteToInterface(false);
            // Returns with the timer still running, so the next tick goes on from here.
            return;
        }
        KillTimer(TM_SHOWHISTORY);
        // The jump waits until all records are written. Its text is cleared whether the date was
        // found or not, so it happens once only.
        if (edit && !edit->m_strJumpText.empty()) {
            const long pos = edit->GetDatePos(edit->m_strJumpText);
            if (pos >= 0) edit->SetSel(pos, pos);
            edit->m_strJumpText.clear();
        }
        return;
    }
    if (id == TM_SHOWSEARCHRESULT) {
        // Fires once for each page asked for, unlike the history timer above.
        KillTimer(TM_SHOWSEARCHRESULT);
        ShowSearchPage();
    }
}

// ---- The date picker and the download --------------------------------------------------------------------

void HistoryBoxInterface::OnBtn_Calendar()
{
    // One picker at a time: a click while it is open does nothing.
    if (m_calendar.IsOpen() || !m_pCalendarButton) return;
    m_calendar.SetYearMonth(m_nYear, m_nMonth);
    // The popup needs screen coordinates, while the button's position is relative to this window.
    const QPoint corner = GetWidget()->mapToGlobal(m_pCalendarButton->GetPos().topLeft());
    m_calendar.Popup(GetHWND(), corner);
}

void HistoryBoxInterface::OnCalendarSel()
{
    // -1 means that the picker reported no day; the view stays as it is.
    if (m_calendar.GetDay() == -1) return;
    KillTimer(TM_SHOWHISTORY);
    KillTimer(TM_SHOWSEARCHRESULT);
    m_nYear = m_calendar.GetYear();
    m_nMonth = m_calendar.GetMonth();
    m_nDay = m_calendar.GetDay();
    if (m_pDateLabel) m_pDateLabel->SetText(QString::fromStdString(Format("%04d-%02d-%02d", m_nYear, m_nMonth, m_nDay)));
    // A day without history shows nothing new (-1).
    const int index = CalendarInterface::DayFileIndex(m_data.GetChatHistoryList(), m_calendar.GetContact(), m_nYear, m_nMonth, m_nDay);
    if (m_pHistoryEdit) {
        // A date leads to day files, so search results on show have to give way first.
        LeaveSearchMode();
        // The jump text has the date without dashes, unlike the label: 5 March 2020 gives
        // "日期:20200305" here and "2020-03-05" there.
        m_pHistoryEdit->GotoDay(index, shell::Gbk("日期:") + Format("%04d%02d%02d", m_nYear, m_nMonth, m_nDay));
    }
    SetTimer(TM_SHOWHISTORY, 20);
    // Comes after GotoDay, which may have changed the page.
    UpdatePageButtons();
}

void HistoryBoxInterface::OnBtn_DownLoad()
{
    // Only the answer 1 goes on; any other result of the box ends here without a task.
    if (Box(Utf8("是否要从服务器下载聊天记录？"), Utf8("操作提示"), 1, 1) != 1) return;
    m_data.AddTransFileTask(0);
}
