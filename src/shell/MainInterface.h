// MainInterface — the contact-list window the user works from after log-in, and the hub of the client: the
// own account (name, signature, presence button), the friend, flock and recent trees with the search row, the
// tray icon, the two global hot keys, the main-window timers, and the one receiver of every window message the
// chat link, the file links and the data manager post (the dispatcher in MainInterfaceDispatch.cpp; the list,
// profile and flock handlers in MainInterfaceLists.cpp; presence in MainInterfacePresence.cpp).
//
// Life: the log-in window makes it with CreateMainWindow once the log-in succeeded. Exactly one exists while a
// user is logged in. Current()/CurrentHandle() find it; both are cleared when its native window closes (not
// 100 ms later), so a worker that posts afterwards gets a refused post and frees its payload, and a message
// accepted before the close is dropped by the router, which frees its payload too. The object deletes itself
// on the GUI thread 100 ms after the final message (the window base's deletion step), after closing its
// child windows and releasing its hot keys there.
//
// Payloads: every handler owns the record it is given and frees it on every path (unique_ptr from the moment
// the dispatcher takes it), unless it hands it on.
//
// Threads: GUI thread only. Other threads post to CurrentHandle() (platform::PostMessage) or go through the
// shell services (CVLTMainServices), which cross to the GUI thread and find the window there.
#pragma once

#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "controls/CFriendTreeUI.h"
#include "data/VLTContactRecords.h"
#include "data/VLTOptions.h"
#include "shell/MainInterfaceCommands.h"
#include "toolkit/CMenuWnd.h"
#include "toolkit/WindowImplBase.h"

class CVLTChatHistoryInfo;
class CVLTChatRouter;
class IVLTChatWindow;
class CVLTDataManager;
class CVLTUserLink;
struct Desktop;
class CLabelUI;
class CButtonUI;
class CEditUI;
class CListUI;
class COptionUI;
class CTabLayoutUI;
class CTrayIcon;
class CTreeNodeUI;
class IVLTTransferDBWindow;
class ShowInfoInterface;
struct CHAT_FLAG_INFO;
struct USER_STATE_CHANGE;
struct ADD_FRIEND_REQ;
struct ADD_FRIEND_RSP;
struct JOIN_FLOCK_REQ;
struct JOIN_FLOCK_RSP;
struct UPLOAD_ERROR_INFO;
struct FLOCK_FILE_SHARE_NOTICE;
struct FLOCK_ALBUM_NOTICE;
enum class VLTWindowKind : int;

class MainInterface : public WindowImplBase {
public:
    // ---- Pure rules (tested as tables) -----------------------------------------------------------
    // The layout: 306; 388 with SetFontSong 1; 411 for own user types above 5 whatever SetFontSong says.
    static int LayoutId(int setFontSong, int userType);
    // The window's rectangle from the stored geometry, or the default (290 x 700 at screen width - 435,
    // (screen height - 700) / 4) when a value is unset or the rectangle misses the desktop; reset tells the
    // caller to reset the stored values.
    struct Placement {
        QRect rect;
        bool reset = false;
    };
    static Placement PlaceWindow(int x, int y, int width, int height, const QRect& desktop, const QSize& primary);
    // The state picture of a presence (0 293, 1 294, 2 292, 3 291, 4 409; hidden shows 294 for user type 3);
    // -1 for any other presence.
    static int StateImageId(int presence, int userType);
    // "Quendal Finance-Velinta\n%s(%s)" with the shown name and the account, cut at 127 characters.
    static QString TrayTip(const QString& shownName, const QString& account);
    // A hot-key id from its atom: the low 16 bits of atom + 0x4000 (atoms from 0xC000 give ids from 0).
    static uint16_t HotKeyIdFromAtom(uint16_t atom);
    // The main-window timers: period in ms, and whether the tick kills the timer first. 0 for an unknown id.
    static int TimerPeriodMs(int id);
    static bool IsOneShotTimer(int id);
    // The group node a friend is filed under, from his user type and group: "0-1" for type 1, "%d-0" (group)
    // for types 3 and 4, else "%d-%d" (group, type); a key that names no node means "0-0".
    static std::string FriendGroupKey(const FRIEND_INFO& info);

    // ---- Menus (MainInterfaceMenus.cpp) --------------------------------------------------------------
    // What a tree's context menu reads of the node under the mouse.
    struct MenuNode {
        QString nodeClass{};        // the node's class, or "FlockTree" for the flock tree's empty area
        QString groupKey{};         // a group node's key; a friend's group node key
        int presence = 0;           // a friend row's presence
        int userType = 0;           // a friend row's user type
        bool flockRow = false;      // a recent row of a flock
        bool hasSelection = false;  // the flock tree's empty area: a flock node is selected
        bool groupMapEmpty = false; // the friend-group map has no entry
    };
    // Which menu a tree's node gets: the layout (empty: none), the items disabled, the menu kind (1 friend,
    // 2 recent, 3 search; 0 others) and whether the move-to-group submenu is filled 200 ms later.
    struct MenuPlan {
        QString layout;
        QStringList disabled;
        int menuKind = 0;
        bool fillGroups = false;
    };
    static MenuPlan PlanContextMenu(const MenuNode& node, int ownUserType);
    // The main menu's layout: 348 below user type 6, else 412.
    static QString MainMenuLayout(int userType);
    // "新建用户组", then "新建用户组(1)", "新建用户组(2)"... the first one `taken` refuses.
    static QString NewGroupName(const std::function<bool(const QString&)>& taken);
    // The number of a group key "%d-0"; fallback when it does not read so.
    static int GroupNumberOfKey(const QString& key, int fallback = 0);

    // ---- Docking at a screen edge (MainInterfaceDocking.cpp) -----------------------------------------
    struct DockInput {
        QPoint cursor;
        QSize screen;               // the primary screen
        QRect rect;                 // the window's (proposed) rectangle
        int taskbarEdge = -1;       // 0 left, 1 top, 2 right, 3 bottom, -1 none
        int taskbarWidth = 0;
        int taskbarHeight = 0;
        int margin = 1;             // pixels beyond the edge a docked window reaches
    };
    struct DockState {
        int side = 0;               // 0 not docked, 1 top, 2 bottom, 3 left, 4 right (HideMode)
        int stretched = 0;          // stretched over the free height at the left or right edge (SizeChanged)
        int savedHeight = 0;        // the height before it was stretched (OldWndHeight)
    };
    // The docking check of a window being dragged: the rectangle to place (left and right docking
    // stretch it); currentHeight is saved when a window is first stretched.
    static QRect DockRect(const DockInput& in, DockState& state, int currentHeight);
    // One step of the slide into view or away (a tenth of the height or width); done at the end position,
    // where strip pixels stay on the screen when it slid away.
    static QRect SlideStep(const QRect& rc, int side, bool intoView, const DockInput& in, int strip, bool& done);
    // The mouse check of a shown docked window: away when the cursor is outside the window grown by 10
    // pixels and none of its menus is open.
    static bool ShouldSlideAway(const QPoint& cursor, const QRect& window, bool menuOpen);
    // The part of a window slid away at the edge `side` that is to show: the strip pixels of the screen at that
    // edge, in window coordinates; empty when no more than that lies on the screen. A window manager that
    // keeps a part of every window on the screen (openbox: a tenth of it) holds the window short of its end,
    // and only this part of it is left to be seen and touched.
    static QRect StripPart(const QRect& window, int side, const QSize& screen, int strip);
    // Where the program may place its windows (the desktop's answer, not on Wayland).
    bool IsDockingAvailable() const;

    // ---- Requests and flock notices (MainInterfaceRequests.cpp) --------------------------------------
    // The system lines of a flock's shared file and uploaded pictures; a peer's texts in them can make no link.
    static std::string FlockShareLine(const FLOCK_FILE_SHARE_NOTICE& notice);
    static std::string FlockAlbumLine(const FLOCK_ALBUM_NOTICE& notice);

    // ---- The desktop -------------------------------------------------------------------------------
    // Whether the desktop shows a tray icon; offscreen it does not (the icon object is still kept). The
    // windows keep their taskbar entries when it is false.
    bool IsTrayAvailable() const;

    // ---- The one main window ----------------------------------------------------------------------
    // The main window on the desktop's services (the program's, which outlives the window) with what its
    // commands reach beyond itself (the program's, MainInterfaceCommands.h); a piece left out of them logs and
    // does nothing.
    MainInterface(CVLTDataManager& data, const Desktop& desktop, MainInterfaceCommands commands);
    ~MainInterface() override;
    // Makes, places and shows the main window the way the log-in window does after a log-in; null when the
    // native window could not be made.
    static MainInterface* CreateMainWindow(CVLTDataManager& data, const Desktop& desktop,
                                           const MainInterfaceCommands& commands);
    // What its commands reach beyond itself (tests put stand-ins in while it is open).
    MainInterfaceCommands& Commands() { return m_commands; }
    static MainInterface* Current();          // GUI thread
    static HWND CurrentHandle();               // any thread

    // ---- Window base --------------------------------------------------------------------------------
    QString GetWindowClassName() const override { return "MainInterface"; }
    QString GetSkinType() const override { return "XML"; }
    QString GetSkinFile() const override;
    CControlUI* CreateControl(const QString& className) override;
    void InitWindow() override;
    void DeleteALL() override;
    LRESULT HandleMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam) override;
    LRESULT HandleCustomMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    LRESULT ResponseDefaultKeyEvent(WPARAM wParam) override;
    void OnClick(TNotifyUI& msg) override;
    void OnSelectChanged(TNotifyUI& msg);
    void OnItemClick(TNotifyUI& msg);
    void OnKillFocus(TNotifyUI& msg);
    void OnItemActivate(TNotifyUI& msg);
    void OnReturn(TNotifyUI& msg);
    void OnMenu(TNotifyUI& msg);
    void OnEndDrag(TNotifyUI& msg);
    void OnTextChanged(TNotifyUI& msg);
    // Ctrl+F: opens the search edit of the shown search page.
    void OpenShownSearchEdit();
    // The arrow keys (0 up, 1 down, 2 left, 3 right): the selection moves through the shown search results,
    // or through the rows of the friend tree that are shown, from the row selected last (clicked or moved
    // to); left closes a group or goes to a friend's group, right opens a group or goes to its first friend.
    void MoveSearchSelection(int direction);
    void OnTimer(uintptr_t id);

    // ---- Menus and commands (MainInterfaceMenus.cpp) ---------------------------------------------------
    void OpenMainMenu();
    void OnMenuClick(const QString& name);
    void OnMenu_Exit();
    void AddNewGroup();
    void StartGroupRename();
    // Ends the rename as a click elsewhere does (byReturn: the user's Return, which is told of a name refused
    // again however often he presses it).
    void EndGroupRename(bool byReturn = false);
    // Escape in the signature line or a group's new name: the edit closes and the old text stays.
    void AbandonEditing(CEditUI* edit);
    // Gives a control the focus once the focus change under way has ended (a text refused on leaving its edit
    // takes the keys back; taken at once, the window's own idea of the focus would stay behind).
    void FocusLater(CControlUI* control);
    // Whether an inline edit (the signature line, a group's new name) keeps its text open because the service
    // cannot carry it. The box that names the characters comes once the event under way (the focus change
    // that ended the editing, the Return) has finished, never from inside it, and then the keys go back to the
    // edit; one box at a time, and once for a text left there (tellAgain: the user's Return asks again).
    bool KeepsRefusedText(CEditUI* edit, bool tellAgain, const char* where);
    void DeleteGroupNode();
    void OnMenu_TurnToGroup(const QString& groupKey);
    void OnMenu_DelFromGroup();
    void DismissOrQuitFlock(bool dismiss);
    void FillTurnToGroupMenu();
    void SaveGroupExpandState();
    // The stored nodes of the last menus (their names; a node that left its tree is not found).
    CTreeNodeUI* StoredGroupNode() const;
    CTreeNodeUI* StoredFriendNode() const;
    CTreeNodeUI* StoredFlockNode() const;
    int MenuKind() const { return m_nMenuKind; }
    bool IsRenamingGroup() const { return m_bFriendTreeBusy.load(); }
    // Files a friend the user accepted under the group that FriendTree shows with that name.
    void AddFriendToGroup(const std::string& groupName, const std::string& account, const std::string& nickName);
    bool AddNewFlock(const std::string& flockId, const std::string& flockName);
    std::string GetGroupNameByKey(const std::string& key) const;

    // ---- Requests and flock notices ----
    void DealAddFriendRequest(std::unique_ptr<ADD_FRIEND_REQ> request);
    void DealAddFriendRspuest(std::unique_ptr<ADD_FRIEND_RSP> answer);
    void DealJoinFlockRequest(std::unique_ptr<JOIN_FLOCK_REQ> request);
    void DealJoinFlockResult(std::unique_ptr<JOIN_FLOCK_RSP> answer);
    void DealFriendTreeRefresh();
    void DealUploadErrorMsg(std::unique_ptr<UPLOAD_ERROR_INFO> info);
    void UploadErrorMsgPop(const std::string& account, const std::string& text);
    void DealFlockFileShared(std::unique_ptr<FLOCK_FILE_SHARE_NOTICE> notice);
    void DealFlockAlbumUploaded(std::unique_ptr<FLOCK_ALBUM_NOTICE> notice);

    // ---- Docking ----
    void OnMoving(QRect& rect);
    void CheckDockHide();
    void SlideOneStep();
    void SlideIntoViewOnHover();
    int DockSide() const { return m_nHideMode; }
    bool IsSlideDone() const { return m_bSlideDone; }
    // The cursor the docking reads (tests); unset: the desktop's.
    void SetCursorForTest(std::optional<QPoint> cursor) { m_cursorForTest = cursor; }

    // ---- Searches and the arrow keys (MainInterfaceClicks.cpp) ---------------------------------------
    // Fill SearchTree from the friend or flock matches of the search edit (SearchEngine 1; flocks with
    // SearchEngine 2 or own user types above 5); an empty text returns to the trees.
    void SearchFriend();
    void SearchFlock();
    void ForumSearch();
    void LeaveSearchResults();

    // ---- Initialisation, head, geometry, clean-up (MainInterface.cpp) ------------------------------
    void UpdateMyInfo(const USER_INFO& own);
    void ShowMainWindow();
    void Logout();
    // The close button, Alt+F4 and the desktop's close of the window (title bar, window manager): with
    // UnShowNextTime 0 the close-choice dialog asks first (when there is one; its "cancel" ends here); then
    // with CloseToTray 1 and the tray icon shown the window hides in the tray; otherwise the program ends
    // through its normal quit. No close leaves the program running with no window and no tray icon.
    void OnClose();
    void ClearContactTrees();
    void ClearAllChildWindows();
    void SaveWindowGeometry();
    // Starts a main-window timer with its period from the table (a running one restarts).
    void StartTimer(int id);
    void StopTimer(int id);
    int VLTChangeHotKey_AltW(int enable);
    void HotKeyAltW();
    void StartScreenCapture();

    // The log conversion's progress window: timer 1060 (or the conversion's own call) opens it into its slot
    // through the commands' makeTransferDBWindow; progress and closing reach it while the slot holds it, and
    // a window that opens late starts at the progress last reported. Closing also stops a pending 1060, so
    // that no window opens for a conversion that has ended. The window's own close button empties the slot
    // with ForgetTransferDBWindow.
    void OpenTransferDBWindow();
    void SetTransferDBProgress(int percent);
    void CloseTransferDBWindow(int result);
    void ForgetTransferDBWindow(IVLTTransferDBWindow* window);
    IVLTTransferDBWindow* GetTransferDBWindow() const { return m_pTransferDBWnd; }

    // ---- List, profile and flock handlers (MainInterfaceLists.cpp) ---------------------------------
    // The log-in result of a reconnection. The member lists held go with the other contact lists: they
    // are as old as the link that dropped (the own entry went offline with it; others came and went). The
    // flocks whose members were held are asked for them again when the flock list has come (UpdateFlock),
    // so every member list and flock row shown is filled anew, the own entry with the presence logged in.
    void UpdateLoginResault(const std::string& resultText);
    void UpdateGroup();
    void UpdateSysGroup();
    void UpdateFriend();
    void UpdateFlock();
    void UpdateRecentTree();
    // Whether the recent-conversation page is the one shown.
    bool IsRecentTreeShow() const;
    void UpdateUserDetailInfo(std::unique_ptr<USER_DETAIL_INFO_NEW> info);
    void UpdateFlockInfo(std::unique_ptr<FLOCK_DETAIL_INFO> info);
    void UpdateFlockUserList(const std::string& flockId);
    // Closes the open join applications to the flock without answering them: those of its members, or all.
    void CloseFlockApplications(const std::string& flockId, bool membersOnly);
    void DealWarningMsg(const std::string& text);
    void DealFlockRemoved(const std::string& flockId);
    void DealFlockCreated(const std::string& flockId);

    // ---- Presence (MainInterfacePresence.cpp) ------------------------------------------------------
    void SetUserState(int presence, int send);
    // SetUserState without setting the data manager's presence: the state button, the signature line, the
    // flocks' own rows, the tray icon and, for 0, every friend offline.
    void ShowUserState(int presence);
    void ChangeUserAllToOffLine();
    void UpdateChatFriendInfo();
    void DealUserStateChange(std::unique_ptr<USER_STATE_CHANGE> change);
    void ChangeMainFlockShow(const std::string& flockId);
    // The server tells others of the user's presence, never the user himself: his own row in the member list
    // of each flock he is in follows it here (the flock's counter and an open flock chat with it).
    void ShowOwnPresenceInFlocks(int presence);
    // ---- Windows of the shell (MainInterfaceWindows.cpp): the settings window, contact cards ----
    void OpenMainSetupInterface();
    // ---- Flock windows (MainInterfaceRequests.cpp): settings (after 100 ms, timer 1006) and creation ----
    // Stores the flock and page and starts timer 1006, whose tick runs OpenFlockSetupInterface.
    void DelayShowFlockSetupInterface(const std::string& flockId, int page);
    // Raises the flock's settings window or makes one ("群设置", registered, centred, shown, and the member
    // list, information and ban list asked for); then shows the stored page.
    void OpenFlockSetupInterface();
    // Raises the creation window or makes one ("创建Velinta群", centred and shown).
    void OpenCreateFlockInterface();
    // Raises the open card of the account or opens a new one (from the friend map's record, or the account).
    void OpenShowInfoInterface(const std::string& account);
    ShowInfoInterface* FindShowInfoInterface(const std::string& account) const;
    // ---- Toasts (MainInterfaceWindows.cpp): a received message, a friend coming online, an error file ----
    void ShowMsgPopUp(const CHAT_FLAG_INFO& key, const CVLTChatHistoryInfo& record);
    void ShowFriendOnlinePopUp(const std::string& account);
    // The signature line shows the text; its edit takes it only when closed: an open one keeps what the user typed.
    void ShowSignature(const QString& text);
    // The own signature line: the automatic reply while away (3), else the signature; each its placeholder
    // when empty. At most 255 characters.
    QString SignatureLine(int presence, const std::string& signature) const;

    // ---- The tray icon (kept here until the tray's own class takes it over) ------------------------
    void SetTrayPicture(int resourceId);
    void FlashTrayIcon();
    void StopTrayFlash();
    int GetTrayPictureId() const { return m_nTrayIconId; }
    bool IsTrayBlank() const;
    CTrayIcon* GetTrayIcon() const { return m_pTray.get(); }
    // How many waiting conversations alert (tray flashing); the incoming-message part keeps the count.
    int CountAlertingConversations() const;

    // ---- Controls (null when the layout lacks them) --------------------------------------------------
    CFriendTreeUI* GetFriendTree() const { return m_pFriendTree; }
    CFriendTreeUI* GetFlockTree() const { return m_pFlockTree; }
    CFriendTreeUI* GetRecentTree() const { return m_pRecentTree; }
    CFriendTreeUI* GetSearchTree() const { return m_pSearchTree; }
    CControlUI* FindControl(const QString& name) const;
    CVLTDataManager& Data() const { return m_data; }
    // The chat link the data manager holds, or null.
    CVLTUserLink* Link() const;
    bool IsAltWRegistered() const { return m_bIsRegisterAltW; }
    uint16_t AltWId() const { return m_nHotKeyWId; }
    uint16_t CtrlAltPId() const { return m_nHotKeyPId; }
    const std::string& OnlineToastAccount() const { return m_strOnlineToast; }
    std::atomic<bool>& FriendTreeBusy() { return m_bFriendTreeBusy; }

    // The opening and routing of conversations (the commands' chatRouter), which the trees' rows, the hot key
    // and the server's updates of open conversations use; null leaves them without chat windows.
    CVLTChatRouter* ChatRouter() const { return m_commands.chatRouter; }
    // The open window that holds a conversation, or null.
    IVLTChatWindow* OpenChatOf(int chatType, const std::string& id) const;
    // Opens or raises a conversation (0 friend, 1 flock) the way the trees' rows do.
    void OnShowChatInterface(int chatType, const std::string& id) { OpenChat(chatType, id); }
    // The About box and the user search window on page 0 (exact search), 1 (add a friend) or 2 (join a flock):
    // the dialogs' openers.
    void OpenAboutInterface();
    void OpenUserSearchInterface(int page);
    // The windows the menus open by their opener's name ("OpenGroupMsgInterface"; "OpenGroupFlockMsgInterface"
    // with the mode "0" or "1"); a name without one is logged. True when an opener ran.
    bool RunWindowOpener(const QString& opener, const std::string& argument);
    // The "群发消息" commands: the batch-message window, opened or raised.
    void OpenGroupMsgInterface() { OpenByHook("OpenGroupMsgInterface"); }
    // The main menu's "消息管理器".
    void OpenHistoryBoxInterface();
    // A chat window's "消息管理器": opens the viewer, and 100 ms later (timer 1001) it shows that conversation.
    void DelayShowHistoryBoxInterface(const std::string& id, int tree);
    void SelectHistoryBoxContact();

    // ---- The handlers of bans, chat bulletins and product information (MainInterfaceDispatch.cpp) ----
    void UpdateFlockBanUser(const std::string& flockId, const BAN_USER_INFO* ban);
    void UpdateUserChatBulletin(std::unique_ptr<USER_CHAT_BULLETIN> bulletin);
    void UpdateUserProductInfo(std::unique_ptr<USER_PRODUCT_INFO> info);

    VLT_DECLARE_NOTIFY_MAP()

protected:
    LRESULT OnClose(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    LRESULT OnDestroy(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

private:
    // The dispatcher's table (MainInterfaceDispatch.cpp): true when msg is one of the link's messages it took.
    bool DispatchLinkMessage(uint32_t msg, WPARAM wParam, LPARAM lParam);
    void Trace(uint32_t msg, const char* handler) const;
    bool PassToHook(uint32_t msg, WPARAM wParam, LPARAM lParam);
    template <class T>
    void RouteRecord(uint32_t msg, const char* handler, WPARAM wParam, LPARAM lParam);
    void RouteText(uint32_t msg, const char* handler, WPARAM wParam, LPARAM lParam);
    void RouteNone(uint32_t msg, const char* handler, WPARAM wParam, LPARAM lParam);
    // An arrow key pressed in the window: true when it moved a selection (MainInterfaceFriendTree.cpp).
    bool OnArrowKey(uint32_t vk);
    void ShowStateMenu();
    void OpenContextMenu(TNotifyUI& msg);
    bool RunCommandOfMenu(const QString& name);
    void OpenByHook(const QString& opener, const std::string& argument = std::string());
    void OpenChat(int chatType, const std::string& id);
    // The friend of the last friend, recent or search menu (by menu kind); empty when none.
    std::string MenuFriendAccount() const;
    void SendFileOfKind(const QString& item);
    void MoveFriendNode(CTreeNodeUI* friendNode, const QString& groupKey);
    // A friend the tree has filed under another group (a drag, the move menu, "从该组中删除"): the server is
    // told, and his record takes the group at once, so the windows whose groups come from the records (the
    // message manager, the batch window) file him there too.
    void FileFriendInGroup(const std::string& account, int group);
    // Whether a group row of FriendTree other than `group` shows that name.
    bool AnotherGroupShows(CTreeNodeUI* group, const QString& name);
    DockInput CurrentDockInput(const QRect& rect) const;
    // The window of a request, an answer or a flock from the commands' maker of its kind; null: none made.
    CWindowWnd* MakeRequestWindow(VLTWindowKind kind, const void* record, const std::string& flockName) const;
    bool ShowRequestWindow(VLTWindowKind kind, const std::string& key, const void* payload, const std::string& flockName,
                           const char* handler, const char* className);
    void StartSlide(bool intoView);
    // Cuts a window that slid away but was held short of its end down to its strip, or makes it whole again.
    void FitToStrip();
    void SwitchSearchPage(int page);
    void OpenSearchEdit(CEditUI* edit);
    void StartEditing(CControlUI* label, CEditUI* edit);
    void ShowSearchResults(int count);
    void RegisterHotKeys();
    void ReleaseHotKeys();
    // Registers (on) or releases (off) a hot key of this window through the desktop's registrar.
    bool RegisterHotKey(int id, uint32_t modifiers, uint32_t vk, bool on);
    void AddTrayIcon();
    void ClearTree(CFriendTreeUI* tree);
    void ForgetCurrent();
    // The normal quit: the main window closes and the message loop ends (shut-down follows).
    void QuitProgram();

    CVLTDataManager& m_data;
    const Desktop& m_desktop;
    MainInterfaceCommands m_commands;

    // Controls.
    CButtonUI* m_pSetButton = nullptr;
    CButtonUI* m_pMinButton = nullptr;
    CButtonUI* m_pCloseButton = nullptr;
    CLabelUI* m_pProgramNameLabel = nullptr;
    CLabelUI* m_pUserNameLabel = nullptr;
    CButtonUI* m_pUserStateBtn = nullptr;
    CLabelUI* m_pSignatureTip = nullptr;
    CEditUI* m_pSignatureEdit = nullptr;
    CTabLayoutUI* m_pMainSearchModelTab = nullptr;
    CTabLayoutUI* m_pMainShowTab = nullptr;
    CTabLayoutUI* m_pMainSearchOrShowTab = nullptr;
    CEditUI* m_pSearchForumEdit = nullptr;
    CEditUI* m_pSearchUserEdit = nullptr;
    CEditUI* m_pSearchFlockEdit = nullptr;
    CLabelUI* m_pSearchResultLabel = nullptr;
    CFriendTreeUI* m_pFriendTree = nullptr;
    CFriendTreeUI* m_pFlockTree = nullptr;
    CFriendTreeUI* m_pRecentTree = nullptr;
    CFriendTreeUI* m_pSearchTree = nullptr;
    COptionUI* m_pFriendOption = nullptr;
    COptionUI* m_pFlockOption = nullptr;
    COptionUI* m_pRecentOption = nullptr;
    CEditUI* m_pChengeGroupNameEdit = nullptr;
    CControlUI* m_pDrag = nullptr;
    // The flocks whose member lists a reconnection's log-in emptied, asked for again with the next flock list.
    std::vector<std::string> m_flocksToRelist;

    // Tray icon.
    std::unique_ptr<CTrayIcon> m_pTray;
    IVLTTransferDBWindow* m_pTransferDBWnd = nullptr;   // the log conversion's slot
    int m_nTransferDBProgress = -1;                     // the last progress reported; -1: none since the last close
    int m_nTrayIconId = 0;

    // Hot keys.
    bool m_bIsRegisterAltW = false;
    uint16_t m_nHotKeyWId = 0;
    uint16_t m_nHotKeyPId = 0;
    bool m_bHotKeysReleased = false;

    // Edge docking (copies of the client options; the taskbar's edge and size).
    int m_nSizeChanged = -1;
    int m_nOldWndHeight = -1;
    int m_nHideMode = 0;
    int m_nTaskbarEdge = -1;       // 0 left, 1 top, 2 right, 3 bottom, -1 none
    int m_nTaskbarWidth = 0;
    int m_nTaskbarHeight = 0;
    bool m_bDockCheckRunning = false;
    bool m_bSlideDone = true;
    bool m_bSlideIntoView = true;
    QRect m_rcStepFrom;                // where the last slide step started (none: null)
    bool m_bGeometryUnsaved = false;   // moved since the last save (timer 1005)
    std::optional<QPoint> m_cursorForTest;
    std::string m_strDelayFlockId;      // the flock settings window timer 1006 opens, and its page
    int m_nDelayFlockPage = 0;
    std::string m_strHistoryBoxKey;     // the conversation the viewer shows at timer 1001
    int m_nHistoryBoxTree = 0;

    // Menus: the stored nodes by name (group key, account, flock id, recent id, search account) and kind.
    QString m_strGroupNode, m_strFriendNode, m_strFlockNode, m_strRecentNode, m_strSearchNode;
    int m_nMenuKind = 0;
    MenuCheckMap m_MenuChecks;

    std::string m_strOnlineToast;
    // Set while a group's name is edited in place (IsRenamingGroup).
    std::atomic<bool> m_bFriendTreeBusy{false};
    // What the signature line's edit edits, taken when it opens: the automatic reply (the line showed it, away),
    // else the signature. A presence change while it is open changes neither the field nor the text typed.
    bool m_bSignatureEditsReply = false;
    // KeepsRefusedText: the last text refused in each inline edit since it opened, and a box on its way.
    std::map<const CEditUI*, QString> m_refusedTexts;
    bool m_bRefusalComing = false;
    bool m_bClosed = false;
};
