// HistoryBoxInterface — the message manager ("消息管理器", layout 313): the stored history of every friend and
// flock with any, in two trees (friend groups with "未分组用户", the system groups, "陌生人", "已删除联系人";
// "我的群" and "已退出的群"); a group's member list with the time of each member's last message (rows of
// layout 342); one conversation's day files, three to a page, rendered 50 records per 20 ms tick (timer
// 1038); the date picker; the server download of the history file; the search (HistoryBoxSearch.cpp) over
// the database or the day files on a worker, its results 50 to a page (timer 1045); and the links, files
// and pictures of the history (HistoryBoxLinks.cpp).
//
// The main window owns the one viewer through the window registry (HistoryBoxInterface kind): its menu
// command opens or raises it, a chat window's command opens it and 100 ms later shows that conversation
// (ShowUserHistory kind 1). Raised, the viewer reads what it shows again (messages may have come since it
// was last read): the conversation on its last page, or the member list; search results stay.
//
// Search hand-over: everything the worker needs (text, choices, the conversations, the clock) is taken on
// the GUI thread before it starts; the worker reads no window and posts its end back (WM_VLT_SEARCH_DONE);
// the notices come before the search, on the GUI thread. The viewer's selection key is never changed by a
// search (results carry their own "(id)-" labels). Tree clicks wait for a running search; any other way
// to another view (the friend or flock tab, a member row, a chat window's command, a picked day) gives
// the search up: its end is told with its number, and the results of a search given up are dropped.
// Closing the viewer stops the worker between conversations and waits for it.
//
// Seams: the message box, the browser, the desktop's file and picture openers, the contact card and the
// clock default to the program's; tests replace them (SetSeams).
//
// Ownership: the window base deletes the object after its final message. Threads: GUI thread only, except
// the worker, which touches only its own request and result.
#pragma once

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chat/CalendarInterface.h"
#include "data/CVLTHistorySearch.h"
#include "foundation/CQDThread.h"
#include "shell/Desktop.h"
#include "toolkit/CDialogBuilder.h"
#include "toolkit/WindowImplBase.h"

class CButtonUI;
class CChatHistoryEditUI;
class CComboUI;
class CEditUI;
class CFriendTreeUI;
class CLabelUI;
class CListUI;
class COptionUI;
class CRichEditUI;
class CTabLayoutUI;
class CVLTDataManager;
class CVLTWindowRegistry;
struct FRIEND_INFO;

class HistoryBoxInterface : public WindowImplBase {
public:
    enum { TM_SHOWHISTORY = 1038, TM_SHOWSEARCHRESULT = 1045 };
    static constexpr uint32_t WM_VLT_SEARCH_DONE = WM_USER + 1701;   // the worker's end (wParam: its search's number)
    static constexpr int kResultsPerPage = 50;

    // ---- Pure rules --------------------------------------------------------------------------------
    // The friend tree group of a friend with history: type 1 "0-1", type 3 "%d-0" of his group, any other
    // type "%d-%d" of group and type (a key without a node means "0-0").
    static std::string HistoryGroupKey(const FRIEND_INFO& info);
    struct PageButtons {
        bool first = false, prev = false, next = false, last = false;
    };
    static PageButtons PageButtonStates(int pageCount, int currentPage);
    // Member rows: newer last-message time first (the texts compare as bytes), equal times by nickname in
    // GBK byte order; texts GBK.
    static bool MemberRowBefore(const std::string& timeA, const std::string& nameA, const std::string& timeB,
                                const std::string& nameB);
    // The page typed into Page_edit: its value, or 0 when it has a character that is not a decimal digit
    // (an empty text is 0 too).
    static int PageOfInput(const QString& text);

    // ---- Seams -----------------------------------------------------------------------------------------
    struct Seams {
        // The program's message box, clock (the current time, read in the local calendar), browser and the
        // desktop's openers of files, folders and pictures.
        Desktop desktop;
        // The contact card of a friend (the main window's).
        std::function<void(const std::string& account)> openContactCard;
    };
    static Seams DefaultSeams();

    HistoryBoxInterface(CVLTDataManager& data, CVLTWindowRegistry* registry);
    ~HistoryBoxInterface() override;

    // Opens the one viewer or shows the open one normally and raises it; null when it could not be made.
    static HistoryBoxInterface* Open(CVLTDataManager& data, CVLTWindowRegistry& registry, const Seams& seams = DefaultSeams());

    void SetSeams(Seams seams) { m_seams = std::move(seams); }

    // ---- Window base ------------------------------------------------------------------------------------
    QString GetWindowClassName() const override { return "HistoryBoxInterface"; }
    QString GetSkinType() const override { return "XML"; }
    QString GetSkinFile() const override { return "313"; }
    CControlUI* CreateControl(const QString& className) override;
    void InitWindow() override;
    void OnClick(TNotifyUI& msg) override;
    LRESULT HandleCustomMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    LRESULT OnSize(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    LRESULT OnSysCommand(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    LRESULT OnDestroy(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

    // ---- The viewer -------------------------------------------------------------------------------------
    // kind 0: the member list of the group node named by key; kind 1: the conversation with that id;
    // tree 0/1 selects FriendOption/FlockOption first (-1 leaves them).
    void ShowUserHistory(const std::string& key, int kind, int tree);
    void ShowContactHistory(const std::string& key);
    // What the viewer shows, read again from the store: the conversation shown on its last page, or the
    // member list shown; nothing while a search or its results are shown.
    void ShowCurrentState();
    void InitTrees();
    void SetTodayDate();
    void UpdatePageLabel();
    void UpdatePageButtons();
    void GotoInputPage();
    void OnBtn_FirstPage();
    void OnBtn_PrevPage();
    void OnBtn_NextPage();
    void OnBtn_LastPage();
    void OnBtn_Calendar();
    void OnBtn_DownLoad();
    void OnCalendarSel();
    void OnTimer(uintptr_t id);
    void OnSelectChanged(TNotifyUI& msg);
    void OnItemClick(TNotifyUI& msg);
    void OnItemActivate(TNotifyUI& msg);
    void OnReturn(TNotifyUI& msg);
    void OnLink(TNotifyUI& msg);

    // ---- Search (HistoryBoxSearch.cpp) -----------------------------------------------------------------
    void OnBtn_MsgSearch();
    bool IsSearching() const { return m_searching; }
    // The worker thread runs (a search given up may still be ending).
    bool IsSearchWorkerRunning() const { return !m_searchThread.IsStopped(); }
    // The end of the search with that number; another's (given up) is dropped.
    void OnSearchDone(uint64_t number);

    // ---- Links, files and pictures (HistoryBoxLinks.cpp) -------------------------------------------------
    void OnLinkClick(long cpMin, long cpMax);
    // The link as the text it is (tests and the click).
    void OpenLinkText(const std::string& text, long cpEnd);
    void OpenShareLink(const std::string& fileId);
    // A web address of a link, with the desktop's browser (a box of this window says when it cannot).
    void OpenUrl(const std::string& address);
    void OpenAlbumLink(const std::string& albumId);
    // A left click in HistoryEdit at a point of its editor.
    void OnPictureClick(const QPoint& editPoint);
    // The share or album page: "http://<host>/loading.aspx?uid=...&to=share|album&key=...&gid=..." plus
    // "&fid=" / "&aid=" when an id is given; host = the business host for own user types above 5.
    static std::string FlockPage(const std::string& host, bool album, const std::string& account,
                                 const std::string& key, const std::string& flockId, const std::string& itemId);
    // The file path of a file-received notice: between the second "“" and the next "”".
    static std::string NoticeFilePath(const std::string& noticeText);
    // The full picture of a thumbnail of the picture cache: its name and month folder ("" for the root);
    // false when the path names no thumbnail.
    static bool ThumbnailName(const std::string& thumbPath, std::string& name, std::string& month);

    // ---- State (tests read it) ----------------------------------------------------------------------------
    const std::string& SelectionKey() const { return m_selKey; }
    int SelectionKind() const { return m_selKind; }
    int SelectionTree() const { return m_selTree; }
    const std::string& ShownContact() const { return m_calendar.GetContact(); }
    CalendarInterface& Calendar() { return m_calendar; }
    CChatHistoryEditUI* HistoryEdit() const { return m_pHistoryEdit; }
    CListUI* HistoryList() const { return m_pHistoryList; }
    CFriendTreeUI* FriendTree() const { return m_pFriendTree; }
    CFriendTreeUI* FlockTree() const { return m_pFlockTree; }
    CControlUI* FindControl(const QString& name) { return m_pm.FindControl(name); }
    int ShownDay() const { return m_nDay; }

    VLT_DECLARE_NOTIFY_MAP()

private:
    void OnBtn_Page(int how);
    void AddHistoryListItem(const std::string& id, const std::string& name, const std::string& lastTime);
    void SortHistoryList();
    void LeaveSearchMode();
    void SelectRange(const QString& itemName);
    void ShowSearchPage();
    void EndSearch();
    void StopSearchWorker();
    void AbandonSearch();
    int Box(const QString& text, const QString& title, int type, int buttons);
    CFriendTreeUI* TreeOfPage(int page) const;

    CVLTDataManager& m_data;
    CVLTWindowRegistry* m_registry;
    Seams m_seams;
    CalendarInterface m_calendar;
    int m_nYear = -1, m_nMonth = -1, m_nDay = -1;
    CDialogBuilder m_rowBuilder;
    std::string m_selKey;
    int m_selKind = -1;
    int m_selTree = -1;

    // The search worker: its job (request, result, stop flag) is shared with the worker until it ends.
    struct SearchJob;
    CQDThread m_searchThread;
    std::shared_ptr<SearchJob> m_job;
    uint64_t m_searchNumber = 0;
    bool m_searching = false;
    std::unique_ptr<ChatHistoryRecords> m_pendingResults;   // results not yet handed to HistoryEdit
    ChatHistoryRecords* m_pShownResults = nullptr;          // the list HistoryEdit holds (owned there)

    CButtonUI* m_pMinButton = nullptr;
    CButtonUI* m_pMaxButton = nullptr;
    CButtonUI* m_pRestoreButton = nullptr;
    CButtonUI* m_pCloseButton = nullptr;
    CComboUI* m_pComboRange = nullptr;
    CComboUI* m_pComboTime = nullptr;
    CEditUI* m_pSearchEdit = nullptr;
    CTabLayoutUI* m_pSearchTab = nullptr;
    COptionUI* m_pFriendOption = nullptr;
    COptionUI* m_pFlockOption = nullptr;
    CTabLayoutUI* m_pMainShowTab = nullptr;
    CFriendTreeUI* m_pFriendTree = nullptr;
    CFriendTreeUI* m_pFlockTree = nullptr;
    CTabLayoutUI* m_pShowTab = nullptr;
    CChatHistoryEditUI* m_pHistoryEdit = nullptr;
    CListUI* m_pHistoryList = nullptr;
    CButtonUI* m_pDownLoadButton = nullptr;
    CButtonUI* m_pCalendarButton = nullptr;
    CLabelUI* m_pDateLabel = nullptr;
    CEditUI* m_pPageEdit = nullptr;
    CButtonUI* m_pFirstButton = nullptr;
    CButtonUI* m_pPrevButton = nullptr;
    CButtonUI* m_pNextButton = nullptr;
    CButtonUI* m_pLastButton = nullptr;
    CLabelUI* m_pPageLabel = nullptr;
};
