// ChatInterface — the window in which the user talks with one friend or in one flock: a title bar with the
// peer's or flock's name and presence, the conversation (ShowEdit), the input (InputEdit) with its tool bar,
// and a side pane (profile, flock bulletin and members, history, transfers). Built from layout 308, 407
// (own user types 1 and 8) or 1004 (own user type 3). MergeChatInterface derives from it and shows one of
// several conversations at a time.
//
// A conversation (CHAT_DATA) keeps the messages the window shows. Messages enter through
// SaveAndShowFriendMsg (own pieces, the automatic reply) and the IVLTChatWindow calls of the main window
// (received and unshown messages); each is rendered by AddMsgToRecvEdit with a header line "name(id) time"
// and indexed by its header, first and last paragraph ("lines" are the document's paragraphs), so the
// receipt mark, the highlight and later the recall find it again, also after "查看更多记录".
//
// Sending cuts the input into stamped pieces at whole characters and tokens (CVLTChatRules::CutPieces);
// friend pieces wait for their receipt under "%s-%d-%d" when the rule says so, flock pieces never do.
// The services the window reaches (the data manager, the chat link, clock, message boxes, the desktop, the
// tools of other windows) come from its CVLTChatWindows, which tests set up with their own answers.
//
// Ownership: the window owns itself (deleted on the GUI thread 100 ms after its final message); the
// conversation is shared (std::shared_ptr) with the merged window's list, so handing a conversation from one
// window to another never frees it twice. Threads: GUI thread only; a conversation's message list is read
// and written under its messageLock, the index under m_indexLock (message lock first, never the reverse).
#pragma once

#include <QPoint>
#include <QRect>
#include <QString>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "data/VLTChatData.h"
#include "shell/IVLTChatWindow.h"
#include "toolkit/CMenuWnd.h"
#include "toolkit/WindowImplBase.h"

class CButtonUI;
class CalendarInterface;
class CChatHistoryEditUI;
class CComboUI;
class CControlUI;
class CEditUI;
class CFloatWnd;
class CFriendTreeUI;
class CLabelUI;
class COptionUI;
class CRichEditUI;
class CTabLayoutUI;
class CVLTChatWindows;
struct Desktop;
class CVLTChatHistoryList;
class CVLTDataManager;
class CVLTOldTransFileManager;
class ChatMinInterface;
class CVLTTransFileManager;
class CTransFileTreeNodeUI;
class CQDFontInfo;
class FaceSelInterface;
struct MSG_RECEIPT_TIMEOUT_INFO;
struct RichPaste;
struct RichPasteNotify;
struct RichPictureInfo;

// One displayed message that carries a stamp: identified by sender, send time and stamp; its paragraphs
// are the header (−1 when it was grouped under an earlier header), the first and the last body paragraph.
struct MSG_INDEX_ITEM {
    std::string senderId;
    int headerLine = -1;
    int firstLine = 0;
    int endLine = 0;
    int32_t sendTime = 0;
    int stamp = -1;
    int position = 0;
    int recalled = 0;
};

class ChatInterface : public WindowImplBase, public IVLTChatWindow {
public:
    enum Timer : uintptr_t {
        TM_SAVESIZE = 1005, TM_FLASHWINDOW = 1023, TM_INPUTSTATE = 1029, TM_SCREENSHOT = 1030, TM_QDSCREENSHOT = 1031,
        TM_SHOWHISTORY = 1038, TM_MERGESEARCH = 1040, TM_SETFOCUS = 1041, TM_MERGEFLASH = 1042,
        TM_SHOWSEARCHRESULT = 1045, TM_CLEARUNREAD = 1046, TM_SHOWATWND = 1047, TM_ATNOTICE = 1049, TM_ATCHECK = 1050,
        TM_PASTE = 1051, TM_PICTUREREFRESH = 1052, TM_SHOWMOREMSG = 1054, TM_ICON_ONLINE = 1055, TM_ICON_OFFLINE = 1056,
        TM_ICON_AWAY = 1057, TM_ICON_BUSY = 1058,
    };
    static constexpr int kOpeningMessages = 15;
    static constexpr int kShowMoreSlice = 50;
    static constexpr uint32_t kOwnHeaderColour = 0x75B442;     // COLORREF
    static constexpr uint32_t kOtherHeaderColour = 0xFF6E00;
    static constexpr uint32_t kHighlightColour = 0xE6E6E6;

    // A chat window of one conversation (separate mode), or, with a null conversation, the merged window's base.
    ChatInterface(CVLTChatWindows& owner, std::shared_ptr<CHAT_DATA> chat);
    ~ChatInterface() override;

    // A conversation with a friend (his friend-map record, or a stranger's record of the account) or a flock.
    static std::shared_ptr<CHAT_DATA> MakeConversation(CVLTDataManager& data, int chatType, const std::string& id);

    // ---- Window base ------------------------------------------------------------------------------
    QString GetWindowClassName() const override { return "LoginInterface"; }
    QString GetSkinType() const override { return "XML"; }
    QString GetSkinFile() const override;
    CControlUI* CreateControl(const QString& className) override;
    void InitWindow() override;
    void Notify(TNotifyUI& msg) override;
    void OnClick(TNotifyUI& msg) override;
    LRESULT HandleMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam) override;
    LRESULT HandleCustomMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    LRESULT ResponseDefaultKeyEvent(WPARAM wParam) override;
    LRESULT MessageHandler(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    virtual bool CanClose() { return true; }
    virtual void OnTimer(uintptr_t id);
    virtual void OnMenuCommand(const QString& name);
    virtual void OnItemSelect(TNotifyUI& msg);
    virtual void OnItemActivate(TNotifyUI& msg);
    virtual void SendMsg();

    // ---- IVLTChatWindow ---------------------------------------------------------------------------
    CWindowWnd* GetWindow() override { return this; }
    int GetChatType() const override;
    std::string GetChatId() const override;
    std::vector<std::pair<int, std::string>> GetConversations() const override;
    bool IsMinimisedOnly() const override { return m_bMinimisedOnly; }
    bool IsActiveWindow() const override;
    void StartFlash() override;
    // Ctrl+Alt+P from the main window: the capture starts 200 ms later (timer 1030).
    void StartScreenshot() override { SetTimer(TM_SCREENSHOT, 200); }
    bool ShowRealWindow(const std::string& title, int width, int height) override;
    void ShowConversation(int chatType, const std::string& id) override;
    void FocusReceiveView() override;
    void UpdateBanUserState(int banned, int32_t until) override;
    void ShowReceivedMessage(std::unique_ptr<CVLTChatHistoryInfo> record, int mention) override;
    void ShowUnshownMessage(std::unique_ptr<CVLTChatHistoryInfo> record, int mention) override;
    void AddUnShowChatMsg(const std::string& unshownKey, std::unique_ptr<CVLTChatHistoryInfo> record) override;
    bool SaveAndShowFriendMsg(int chatType, const std::string& id, const CVLTChatHistoryInfo& record, bool write) override;
    void MarkReceipt(const std::string& conversation, int32_t sendTime, int stamp) override;
    void SetFriendRecord(const FRIEND_INFO& info) override;
    void SetUserDetailInfo(const USER_DETAIL_INFO& detail, const std::string& ascription) override;
    void SetUserChatBulletin(const USER_CHAT_BULLETIN& bulletin) override;
    void SetUserProductInfo(const USER_PRODUCT_INFO& info) override;
    void SetFlockDetailInfo(const FLOCK_DETAIL_INFO& info) override;
    void UpdateFlockMemberList(const std::string& flockId) override;
    void SetPeerTyping(const std::string& account, int state) override;
    void RefreshPresence() override;
    void PictureArrived() override;
    void CloseConversation(int chatType, const std::string& id) override;

    // ---- Conversations ----------------------------------------------------------------------------
    const std::shared_ptr<CHAT_DATA>& GetChatData() const { return m_pChatData; }
    // The window's conversation of an id (the current one here; the merged window looks in its map).
    virtual std::shared_ptr<CHAT_DATA> FindConversation(const std::string& id) const;
    // Gives up the conversation with its unsent input (the merged window takes it over); the window then
    // closes without it.
    std::shared_ptr<CHAT_DATA> ReleaseChatData();
    // Puts the conversation's unsent input into the empty input (a conversation handed over after the
    // window was made: the merged window's one in front keeps its input until it lets the conversation go).
    void ShowUnsentInput();
    static CVLTChatHistoryInfo* AddToChatMsgVec(CHAT_DATA& chat, const CVLTChatHistoryInfo& record);
    static void ClearChatMsgVec(CHAT_DATA& chat);
    void SaveAndShowFriendMsg(CHAT_DATA& chat, const CVLTChatHistoryInfo& record, bool write);

    // ---- Display (ChatInterfaceDisplay.cpp) -----------------------------------------------------------
    void AddMsgToRecvEdit(CVLTChatHistoryInfo& record);
    void ShowChatMsgs(bool first);
    // The opening view of the conversation drawn again (the reason is only logged); the history tab and a
    // search showing its results there are left alone.
    void PictureRefresh(int reason);
    void ShowMoreMessages();
    // Keeps the view's scroll bar on (true: when the view has one now) or gives it back to the text (false).
    void HoldScrollBar(bool hold);
    void OnMsgReceiptOverTime(const MSG_RECEIPT_TIMEOUT_INFO& info);
    // The link could not send a piece: its text turns grey.
    void MarkSendFailed(const std::string& conversation, const std::string& sender, int32_t sendTime, int stamp);
    void TrackMsgUnderCursor();
    // A right-click in the view at the point (the view's viewport coordinates): the message under it becomes
    // the one the menu's recall, delete and quote act on, highlighted as a left-click would; a point on no
    // message leaves none. The caret and a selection stay as they are (the menu may copy the selection).
    void TargetMsgAt(const QPoint& viewportPt);
    const MSG_INDEX_ITEM* FindMsgIndexByLine(int line) const;
    void HighlightMsg(const MSG_INDEX_ITEM& entry, uint32_t colour);
    const MSG_INDEX_ITEM* GetHighlightedMsg() const { return m_pCurMsg; }
    std::vector<MSG_INDEX_ITEM> GetMsgIndex() const;
    int GetRenderedCount() const { return m_nRenderedCount; }
    int GetFirstMentionLine() const { return m_nFirstAtLine; }
    void OnBtn_AtSkip();

    // ---- Recall, delete and quote (ChatInterfaceRecall.cpp) ------------------------------------------
    // Own message under the caret: "[ch000]" and its record to the conversation, applied here too.
    void SendRecallMsg();
    // A flock manager's delete of the message under the caret, sent in its sender's name (friend chats: nothing).
    void SendDeleteMsg();
    // The message under the caret quoted at the end of the input (not into a banned input).
    void QuoteMsg();
    // Applies a recall or delete to the view, the index, the history and the conversation's messages.
    // Only a control message whose sender is the sender named in its record is applied, and in a friend
    // chat only one of the peer or of the user himself.
    void CancelMsgFromEdit(CVLTChatHistoryInfo& control);

    // ---- Emoticons and pasted pictures (ChatInterfaceTools.cpp) ---------------------------------------
    // The emoticon button: a new picker above it (the one of an earlier opening is deleted).
    void OnBtn_Face();
    // WM_VLT_FACE_SELECTED: the picker's choice goes into the input.
    void OnFaceSel();
    FaceSelInterface* GetFacePicker() const { return m_pFaceSel.get(); }
    // A picture pasted into the input (saved by the input into the picture cache): its marker goes into the
    // input, and a worker files it in the cache (and uploads it in a flock).
    void OnPastePicture(const RichPasteNotify& note);
    // A picture's marker '/c["path"]' (a paste, a capture) into the input; a worker files the picture.
    void InsertPictureMarker(const std::string& marker);
    // Text with pictures and emoticons copied out of one of the program's edits (the input's paste hook):
    // all of it goes in at the caret in its order, a picture only from the program's own folders (the
    // clipboard may hold any program's claim) and filed like a pasted one, an emoticon by its number.
    // False when the paste holds no pictures (the input's own plain-text paste goes on).
    bool PasteCopiedContent(const RichPaste& paste);
    // The worker's part: the picture of a marker '/c["path"]' copied into the cache under its MD5 name and,
    // for a flock, uploaded; an upload that fails puts the failure line below (UTF-8) into the flock's
    // conversation. Never touches a window.
    static constexpr const char* kPictureUploadFailed = "图片上传失败，群成员将无法看到这张图片。";
    static void InsertPictureProc(CVLTDataManager& data, const std::string& marker, int chatType, const std::string& chatId);
    // Starts the worker of InsertPictureProc for the conversation.
    void FilePicture(const std::string& marker);

    // ---- The "@" pop-up of flock chats (ChatInterfaceMention.cpp) ----------------------------------------
    // "@" typed into the input (not held down): in a flock chat the pop-up opens 100 ms later.
    void OnAtTyped();
    // TM_SHOWATWND: a new pop-up above the caret, or the showing one refilled and moved to the caret.
    void ShowAtWnd();
    // TM_ATCHECK: the text after the "@" before the caret refilters the pop-up; without such an "@" it closes.
    void CheckAtInput();
    void CloseAtWnd();
    CFloatWnd* GetAtWnd() const { return m_pAtWnd.get(); }
    bool IsAtWndShowing() const;

    // ---- Tool-bar commands, the flock menus, the font bar (ChatInterfaceToolBar.cpp) ------------------------
    // Files of a kind from the open dialog, each offered to the friend; pictures into the input.
    void OnBtn_Formula();
    void OnBtn_Page();
    void OnBtn_File();
    void OnBtn_Picture();
    // The flock's web pages in the desktop's browser (an empty id: the page without a file or album).
    void OnBtn_FlockSpace();
    void OnBtn_FlockShare(const std::string& fileId);
    void OnBtn_FlockAlbum(const std::string& albumId);
    void OnBtn_FlockChangeOffer();
    // The flock setup menu (355), or the flock card at once for own user types above 5; its items ask the
    // main window for the flock settings window on a page (1 members, 2 card, 3 message settings).
    void OnBtn_FlockSetup();
    void OnMenu_FlockSetup(int page);
    // "menu" of a member row: the member menu (354) by the roles; its items (0 remove, 1 make a manager,
    // 2 revoke the manager role) go to the server for the chosen member.
    void OnNotifyMenu(TNotifyUI& msg);
    void OnMenu_FlockMember(int request);
    // The font bar: a change of the one chat font goes into the input's format; the font is saved after
    // every use.
    void OnFontTypeSelect();
    void OnFontSizeSelect();
    void OnFontStyleChanged(COptionUI* option);
    void OnBtn_Color();
    // The trading-model note header in the input.
    void OnBtn_Note();
    // The problem-submission form for the peer or flock: the open one is raised, else one is made.
    void OnBtn_Commit();
    CWindowWnd* GetCommitForm() const;
    void CloseCommitForm();

    // ---- Pictures (ChatInterfacePictures.cpp) ----------------------------------------------------------
    // A double-click: the full picture of the thumbnail under the point goes to the desktop's viewer.
    void OnLButtonDBClk(const QPoint& pt);
    // Dropped files: ".jpg", ".png", ".bmp" into the input as pictures, anything else offered as a file.
    void OnDropFiles(const std::vector<std::string>& paths);
    void OnMenuSaveAs(CRichEditUI* edit);
    void OnMenuZoomRatio(const QString& item);
    // "清屏": the view and the conversation's loaded messages go; the stored history stays.
    void OnMenuClear();
    // The full picture of a shown thumbnail (the shown path when it is none or the full one is missing).
    static std::string FullPicturePath(CVLTDataManager& data, const std::string& shown);
    // A picture of the format of the offered extension (".jpg" or ".gif", as SaveAsFilters gives it) is copied
    // as it is; any other is written in the target name's format.
    static bool SavePictureAs(const std::string& source, const std::string& target, const std::string& offeredExtension);
    // "另存为" of a shown picture (GBK path): the desktop's save dialog ("保存图片", "未命名", the filters of the
    // picture's format), then the picture saved where it says. False when cancelled or not saved.
    static bool SaveShownPictureAs(const Desktop& desktop, HWND owner, const std::string& shown);

    // ---- Files (ChatInterfaceFiles.cpp) -----------------------------------------------------------------
    // Offers a file to the friend (flock chats send none); a worker checks and offers it.
    void SendFile(const std::string& path);
    // Several files offered one after the other in their order (one worker).
    void SendFiles(const std::vector<std::string>& paths);
    void UpdateTransFileList() override;
    void UpdateTransFileNode(const std::string& key) override;
    void ShowTransFileReSendButton(const std::string& key, bool show);
    // A button inside a transfer entry: true when it was one (its worker started, or the click ignored).
    bool OnTransFileClick(CControlUI* button);
    CTransFileTreeNodeUI* FindTransFileNode(const std::string& key) const;
    static bool IsTransFileBusy(const std::string& key);
    // A file pasted into a friend chat's input: its icon and name on a line of their own.
    void InsertFileIcon(const std::string& path);
    // The file behind a pasted file's icon ("" for another picture).
    std::string GetIconFile(const std::string& iconPath) const;

    // ---- The history tab (ChatInterfaceHistory.cpp) -----------------------------------------------------
    bool IsHistoryPaneOpen() const;
    // Opens the history tab (the side column 300 px wide, the window 100 px wider unless maximised) or
    // closes it again.
    void ToggleHistoryPane();
    // Own user type 3: the side pane hidden or shown by the two buttons beside it.
    void OnBtn_ChangeVisFriendInfo(bool hide);
    void SwapFriendInfoButtons(bool hidden);
    void ShowHistoryMenu();
    void OnBtn_HistoryBox();
    void ToggleHistorySearchBar();
    // Starts the search worker with the search text (ignored while one runs).
    void OnBtn_HistorySearch();
    // The search of the conversation that is left (another one in front, the history tab closed) is given
    // up: its results, coming or not yet shown, are dropped and the search button comes back.
    void AbandonHistorySearch();
    void OnBtn_HistoryDownLoad();
    // First (0), previous (1), next (2), last (3) page.
    void OnBtn_Page(int how);
    // The date picker above CalendarButton with the conversation's days that have history (nothing while it
    // shows); WM_VLT_CALENDAR_SELECT: the picked day's page of the history pane.
    void OnBtn_Calendar();
    void OnCalendarSel();
    CalendarInterface* GetDatePicker() const { return m_pCalendar.get(); }
    // "%d/%d" and the paging buttons.
    void ShowHistoryPage();
    // "查看更多历史记录": every record of the page, the view kept where it was.
    void ShowMoreHistory();
    // A message of the conversation was written to its history (received or sent): the open history tab
    // shows it too when it shows the last page; another page or a search is left as it is.
    void ShowNewHistory();
    // The worker's part: the stored messages of the conversation whose text holds the text (bytes).
    static std::shared_ptr<ChatHistoryRecords> SearchHistory(CVLTChatHistoryList& history, const std::string& id,
                                                             const std::string& text);
    // Runs work on the GUI thread with the chat window of the handle, when it is still there.
    static void PostToWindow(HWND hwnd, std::function<void(ChatInterface&)> work);

    // ---- Contact information, presence, window state (ChatInterface.cpp) ------------------------------
    void UpdateChatInfo();
    void UpdateUserNameLabel();
    void ChangeUserOnlineState();
    void UpdateUserDetialInfo();
    void UpdateFlockBulletin();
    void UpdateFlockMemberList();
    void UpdateFlockOnlineCount();
    void ApplyBanState(int state, int32_t until);
    void SetSendMessageStyle(int style);
    void SetMergeDisplayMode(int mode);
    void ToggleHideWindowBeforeCapture();
    void StopFlash();
    void SaveChatWindowSize();
    // The chat stands hidden, only as its minimised window's taskbar button (made once; a second call keeps
    // the first); CloseMinChatInterface lets that window go.
    void OnShowMinChatInterface(const std::string& title);
    void CloseMinChatInterface();
    ChatMinInterface* GetMinChatWindow() const { return m_pMinChat; }
    // The minimised window's native window went without being let go (the desktop ending it).
    void MinChatWindowGone(ChatMinInterface* stand);
    CVLTChatWindows& Windows() const { return m_owner; }
    void CloseChatInterface();
    virtual void CloseCurrentChat();
    // ownPictureMarker: the text is the program's marker of a picture the user chose, which may lie anywhere.
    void AddTextToInput(const std::string& gbkText, bool ownPictureMarker = false);

    // ---- Sending (ChatInterfaceSend.cpp) ------------------------------------------------------------
    void ShowSendKeyMenu();
    void ShowScreenMenu();
    void ShowChatSetupMenu();
    void OnBtn_Screen();
    void OnBtn_FastScreen();
    void OnQDScreenshot();
    // How long the desktop is given after the window hides for a capture to paint what it covered.
    static constexpr int kHiddenSettleMs = 200;
    void NoteTyping();
    void EndTyping();
    void SetOnlineServiceFlag() { m_bOnlineService = true; }

    // ---- Keys, links and menus (ChatInterfaceEvents.cpp) --------------------------------------------
    // The keys the window claims (true) before the focused control; keys are MK_CONTROL/MK_ALT/MK_SHIFT.
    bool OnKeyDownFirstLook(uint32_t vk, uint32_t keys);
    bool OnEditorKeyPress(int qtKey, uint32_t keys, bool fromInput);
    void OnLinkClick(CRichEditUI* edit, long cpMin, long cpMax);
    void OnLButtonDown(const QPoint& pt);
    void ShowRecvEditMenu(const QPoint& screenPt);
    void ShowInputEditMenu(const QPoint& screenPt);
    // The history pane's menu (复制, enabled while the pane has a selection) and its command.
    void ShowHistoryEditMenu(const QPoint& screenPt);
    void CopyHistorySelection();
    void PasteText();
    // The menu the window opened last (tests read its enabled items), null when none is open.
    CMenuWnd* GetOpenMenu() const;

    // ---- Controls (null when the layout lacks them) -------------------------------------------------
    CRichEditUI* GetShowEdit() const { return m_pShowEdit; }
    CRichEditUI* GetInputEdit() const { return m_pInputEdit; }
    CChatHistoryEditUI* GetHistoryEdit() const { return m_pHistoryEdit; }
    CControlUI* FindControl(const QString& name) const;
    bool IsFlashing() const { return m_bFlashing; }

protected:
    CVLTChatWindows& m_owner;
    CVLTDataManager& m_data;
    std::shared_ptr<CHAT_DATA> m_pChatData;

    // The window becomes a merged window's base (no separate-mode work: icons, registry).
    virtual bool IsMergedWindow() const { return false; }
    // Leaves the drawn state of the conversation in front: the index and the highlight go.
    void ClearIndex();
    // The controls' state that follows the conversation in front (side pane, ban, title).
    void ApplyConversation();
    // The input as the user left it, into the conversation's unsent input (none while a speaking ban's text
    // stands there, which is not the user's); the input itself is left as it is.
    void KeepInput(CHAT_DATA& chat) const;
    // The conversation's unsent input back into the empty input, as it was (text, emoticons, pictures and
    // the files pasted as icons), in the chat font; the record then holds none. Nothing while a ban's text
    // stands in the input.
    void PutBackInput(CHAT_DATA& chat);
    // Puts a text into the input at its caret: its runs as plain text and, at the place of each of the first
    // `pictures` U+FFFC, the picture `picture` inserts for its index; a U+FFFC beyond them is left out.
    void InsertIntoInput(const QString& text, std::size_t pictures, const std::function<void(std::size_t)>& picture);
    // The window goes: the unsent input of its conversations stays with the chat windows for the next
    // window that opens them in this run.
    virtual void KeepDrafts();
    void SearchMergeContacts();
    void OnBtn_MergeSearch();
    void EndMergeSearch();
    // After a restore (the merged window shows its list again); the focus goes to the input.
    virtual void OnRestored();
    // The window's state as WM_SIZE reports it (0 normal, 1 minimised, 2 maximised), whoever changed it
    // (the caption's buttons or the desktop): the maximise and restore buttons follow it, and coming back
    // to normal is a restore.
    void OnWindowState(int kind);
    // TM_CLEARUNREAD: the merged window clears the unread mark of the conversation in front.
    virtual void OnClearUnread();
    // The close button of a merged list item.
    virtual void OnMergeItemClose(CControlUI* button) { (void)button; }
    void CopyShownMessage();
    QPoint BelowLeftOf(CControlUI* button) const;
    // The two ways the window grows and later gives the width back: the merged window's list (200 px, the
    // left edge 100 px further left) and the history tab (100 px to the right). Nothing moves while the
    // window is maximised.
    enum class Growth { List, History };
    // Grows the window, kept wholly on its screen's work area: at an edge it grows inward, and a screen
    // narrower than the grown window cuts it. What each edge moved is kept for the shrink.
    void GrowWindow(Growth growth);
    // Gives back what the growth took: while the window still has the rectangle the last growth or shrink
    // gave it, it goes back to the place and width it had before; once the user has moved or resized it,
    // or the growth is not known, it shrinks by the fixed amounts.
    void ShrinkWindow(Growth growth);
    // What the growth adds to the window's width now (for the saved size).
    int GrownWidth(Growth growth) const;
    struct GrowthEdges {
        int left = 0;
        int right = 0;
    };
    static GrowthEdges FixedGrowth(Growth growth);

    // Controls.
    CControlUI* m_pMergeLayout = nullptr;
    CButtonUI* m_pMergeSearchBtn = nullptr;
    CEditUI* m_pMergeSearchEdit = nullptr;
    CFriendTreeUI* m_pMergeFriendTree = nullptr;
    CTabLayoutUI* m_pMergeSearchOrShowTab = nullptr;
    CLabelUI* m_pMergeSearchResultLabel = nullptr;
    CFriendTreeUI* m_pMergeSearchTree = nullptr;
    CLabelUI* m_pIconLabel = nullptr;
    CLabelUI* m_pUserStateLabel = nullptr;
    CLabelUI* m_pUserNameLabel = nullptr;
    CLabelUI* m_pUserRemarkLabel = nullptr;
    CRichEditUI* m_pShowEdit = nullptr;
    CRichEditUI* m_pInputEdit = nullptr;
    CButtonUI* m_pMaxButton = nullptr;
    CButtonUI* m_pRestoreButton = nullptr;
    CTabLayoutUI* m_pChangeFunctionShow = nullptr;
    CComboUI* m_pFontType = nullptr;
    CComboUI* m_pFontSize = nullptr;
    COptionUI* m_pBold = nullptr;
    COptionUI* m_pItalic = nullptr;
    COptionUI* m_pUnderline = nullptr;
    CButtonUI* m_pSendMsgBtn = nullptr;
    CControlUI* m_pUserInfoShow = nullptr;
    COptionUI* m_pUserInfoOption = nullptr;
    COptionUI* m_pHistoryOption = nullptr;
    COptionUI* m_pBulletinOption = nullptr;
    COptionUI* m_pTransFileOption = nullptr;
    CRichEditUI* m_pFlockBulletinEdit = nullptr;
    CLabelUI* m_pFlockStateLabel = nullptr;
    CFriendTreeUI* m_pFlockFriendTree = nullptr;
    CChatHistoryEditUI* m_pHistoryEdit = nullptr;
    CLabelUI* m_pDateLabel = nullptr;
    CButtonUI* m_pAtSkipBtn = nullptr;

    // State.
    // A deque: appending keeps m_pCurMsg valid.
    std::deque<MSG_INDEX_ITEM> m_index;
    mutable std::recursive_mutex m_indexLock;
    const MSG_INDEX_ITEM* m_pCurMsg = nullptr;
    int m_nRenderedCount = 0;
    int m_nSavedLineCount = 0;
    bool m_bScrollBarHeld = false;   // the view's scroll bar kept on while the view fills again
    int m_nFirstAtLine = -1;
    int m_nAtKind = 1;
    int m_nWindowState = 0;
    bool m_bActive = false;
    bool m_bFlashing = false;
    bool m_bFocusTimerStarted = false;
    bool m_bOnlineService = false;
    bool m_bEditorKeyLooked = false;
    bool m_bKeyFromInput = false;
    int m_nFocusStep = 0;
    MenuCheckMap m_menuChecks;
    std::unique_ptr<FaceSelInterface> m_pFaceSel;
    std::unique_ptr<CFloatWnd> m_pAtWnd;
    std::unique_ptr<CalendarInterface> m_pCalendar;
    std::shared_ptr<USER_INFO> m_chosenMember;                            // the member row of the member menu
    std::shared_ptr<HWND> m_pCommitForm = std::make_shared<HWND>(nullptr);   // cleared by the form's release
    ChatMinInterface* m_pMinChat = nullptr;   // deletes itself after its final message
    bool m_bMinimisedOnly = false;
    QPoint m_menuPoint;                       // where the last context menu opened (window coordinates)
    CFriendTreeUI* m_pTransFileList = nullptr;
    std::unique_ptr<ChatHistoryRecords> m_pPendingSearch;   // search results not shown yet
    uint64_t m_historySearchTicket = 0;   // the search whose results may be shown; a new or given-up one moves it
    ChatHistoryRecords* m_pShownSearch = nullptr;            // the results HistoryEdit shows (it owns them)
    int m_nSavedHistoryLines = 0;
    mutable std::mutex m_fileIconLock;
    std::map<std::string, std::string> m_fileIcons;   // icon picture → the pasted file
    // What the list's and the history tab's growths moved the left and right edges by, and the rectangle
    // the last growth or shrink left the window with (any other rectangle: the user moved or resized it).
    std::array<std::optional<GrowthEdges>, 2> m_growth;   // by Growth
    QRect m_rcAfterGrowth;

private:
    void LookUpControls();
    void FillFormulaCombos();
    void ApplySendKeys();
    void RenderHeader(const CVLTChatHistoryInfo& record);
    void RenderSystemLine(const CVLTChatHistoryInfo& record);
    void MarkHeaderTimedOut(const MSG_INDEX_ITEM& entry);
    void SendPieces(const std::string& text, int limit);
    void SendControlMsg(const CVLTChatHistoryInfo& control);
    void SendFilesOfKind(const QString& title, const std::vector<std::pair<QString, QString>>& filters);
    void OpenFlockPage(const char* to, const std::string& itemId);
    void ChangeChatFont(const std::function<bool(CQDFontInfo&)>& change);
    CRichEditUI* PictureEditAt(const QPoint& pt, int& index, RichPictureInfo& info);
    void OnShowHistoryTick();
    void OnShowSearchResultTick();
    // The history tab goes back from search results to the day pages.
    void LeaveSearchResults();
    void OnHistorySearchDone(uint64_t ticket, std::unique_ptr<ChatHistoryRecords> found);
    struct SendFileJob {
        HWND window = nullptr;
        std::string path, own, peer, peerVersion;
        int listWidth = 0;
    };
    static void SendFileProc(CVLTDataManager& data, CVLTTransFileManager* transfers, CVLTOldTransFileManager* oldTransfers,
                             const SendFileJob& job);
    struct TransClickJob {
        HWND window = nullptr;
        std::string key, button, own, peer, receiveFolder, chosenPath;
        int protocol = 0;
        bool reserved = false;   // chosenPath's first part was made empty to hold the name for this transfer
    };
    static void DealTransFileNodeClick(CVLTDataManager& data, CVLTTransFileManager* transfers,
                                       CVLTOldTransFileManager* oldTransfers, const TransClickJob& job);
    bool FindMessage(const MSG_INDEX_ITEM& entry, CVLTChatHistoryInfo& out);
    bool SendMarkerFiles(std::string& sendText);
    void ShowBanText(int32_t until);
    void SetWindowIconByPresence(int presence);
    int PresencePicture(int presence) const;
    void AskOnlineService();
};
