// CVLTChatWindows — the chat windows' place in the program: the factory the main window's router makes
// chat windows with (a ChatInterface per conversation, or the one MergeChatInterface while
// MergeDisplayChatWin is 1), the switch between the two display modes, the unsent input of conversations
// whose window closed (kept for this run, put back when the conversation opens again), and the services every chat window
// reaches: the data manager, the window registry and router, the chat link, the clock, the message box,
// the desktop's opening of web addresses, and the tools of windows built elsewhere (capture tool,
// online-service form), which log until they exist.
//
// Install wires it into a running program: the router's factory and display-mode switch, the data
// manager's chat-window finders (the receipt watchdog's posts), the main window's "发送文件" commands, and
// the chat-window work of the main services (a failed send greys nothing yet and is logged; a link's system
// line goes to its conversation).
//
// Ownership: one object beside the window registry and router it serves, owned by the program object (or a
// test); it outlives the chat windows (the application closes them before it goes). Threads: GUI thread,
// except the finders, which the data manager's threads call (the registry answers with handles).
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "data/VLTChatData.h"
#include "platform/WindowsProcesses.h"
#include "shell/IVLTChatWindow.h"
#include "toolkit/UIDefine.h"

class CWindowWnd;
class ChatInterface;
class CVLTChatRouter;
class CVLTDataManager;
class CVLTMainServices;
class CVLTMainWindowParts;
class CVLTOldTransFileManager;
class CVLTTransFileManager;
class CVLTUserLink;
class CVLTWindowRegistry;
class GroupMsgInterface;
class HistoryBoxInterface;
class MergeChatInterface;
struct Desktop;
struct MainInterfaceCommands;

class CVLTChatWindows : public IVLTChatWindowFactory {
public:
    // The windows' outside services are the desktop's (the program's, which outlives them).
    CVLTChatWindows(CVLTDataManager& data, CVLTWindowRegistry& registry, CVLTChatRouter& router, const Desktop& desktop);
    // The program's: the main window's parts route the conversations and keep the two transfer managers.
    CVLTChatWindows(CVLTDataManager& data, CVLTWindowRegistry& registry, CVLTMainWindowParts& parts, const Desktop& desktop);
    ~CVLTChatWindows() override;
    CVLTChatWindows(const CVLTChatWindows&) = delete;
    CVLTChatWindows& operator=(const CVLTChatWindows&) = delete;

    // Wires the chat windows into the program (router, data manager, main services when given).
    void Install(CVLTMainServices* services);
    void Uninstall();
    // Puts the chat windows' part of the main window's commands in: the message manager, the batch-message
    // window, the file commands of a friend's chat and the closing of minimised chats.
    void FillMainWindowCommands(MainInterfaceCommands& commands);

    // IVLTChatWindowFactory.
    IVLTChatWindow* CreateChatWindow(int chatType, const std::string& id, const std::string& title, bool merged,
                                     bool minimised) override;
    void ChangeChatShowMode(int mode) override;

    // A new conversation's record, with the unsent input its last window left (which is kept no longer).
    std::shared_ptr<CHAT_DATA> MakeConversation(int chatType, const std::string& id);
    // Keeps a closing conversation's unsent input until it opens again (none: a kept one goes).
    void KeepDraft(const CHAT_DATA& chat);

    // The message manager: opens the one viewer (or raises it) with the windows' message box, browser and clock.
    HistoryBoxInterface* OpenHistoryBox();
    // The batch-message window ("群发消息"): opens the one window (or raises it) with the windows' message box,
    // clock and picture viewer.
    GroupMsgInterface* OpenGroupMsg();
    // "发送文件" of the main window's rows on a friend whose chat it has just opened: runs that chat window's
    // file command ("File", "Picture", "Formula", "Page") as its own button does; false when no window shows
    // the friend's conversation in front.
    bool RunFileCommand(const std::string& account, const QString& command);

    // The open windows.
    MergeChatInterface* GetMergedWindow() const;
    ChatInterface* FindChatWindow(int chatType, const std::string& id) const;
    std::vector<ChatInterface*> GetChatWindows() const;
    // Closes the small window of every minimised chat (the main window's quit does so first).
    void CloseMinChats();

    CVLTDataManager& Data() { return m_data; }
    CVLTWindowRegistry& Registry() { return m_registry; }
    CVLTChatRouter& Router() { return m_router; }
    const Desktop& GetDesktop() const { return m_desktop; }
    // The transfer managers of friends' files (null without the main window's parts).
    CVLTTransFileManager* Transfers() const { return m_pTransfers; }
    CVLTOldTransFileManager* OldTransfers() const { return m_pOldTransfers; }
    // The chat link the data manager holds, or null.
    CVLTUserLink* Link() const;
    // The main window's handle, where system lines of conversations are posted.
    HWND MainWindowHandle() const;

    // ---- Seams (the program's defaults; tests answer themselves) -------------------------------------
    // The desktop's clock and message box (1 OK, 0 Cancel or closed).
    int32_t NowSeconds() const;
    int NowMilliseconds() const;
    int MessageBox(HWND parent, const QString& text, const QString& title, int type, int buttons);
    // Opens a web address of a chat (GBK text; one argument, never a shell) with the desktop's browser. When
    // the desktop cannot open it (at once or when its opener gives up) a box owned by the window says so;
    // false when it failed at once or was no address.
    bool OpenUrl(const std::string& address, HWND owner = nullptr);
    static bool OpenUrl(const Desktop& desktop, const std::string& address, HWND owner);
    // Opens a picture (GBK path) with the desktop's picture viewer (its file, never a shell), with the same box;
    // false when it did not start.
    bool OpenPicture(const std::string& path, HWND owner = nullptr);
    // The opener of a file link's local path (native) on the desktop: the file's program or the folder's file
    // manager; when the desktop's opener gives up afterwards, a box owned by the window (looked up then) says
    // what.
    static std::function<bool(const std::string& nativePath)> LinkPathOpener(const Desktop& desktop, std::function<HWND()> owner);
    // The desktop's save dialog: filters are (description, pattern) pairs; the chosen path (GBK), "" when
    // cancelled.
    std::string SelectSaveFile(ChatInterface& owner, const QString& title, const QString& defaultName,
                               const std::vector<std::pair<QString, QString>>& filters, const QString& defaultExtension);
    // The history viewer on a conversation (the main window's; it logs until that window exists).
    void ShowHistoryViewer(const std::string& id, int chatType);
    void SetHistoryViewer(std::function<void(const std::string&, int)> viewer) { m_historyViewer = std::move(viewer); }
    // The capture tool, modal, receiving into the owner's input (none: the main window's capture); 1 when
    // it ended with a picture, 2 otherwise. On a desktop that gives no screen pixels a box says so instead.
    int RunCaptureTool(ChatInterface* owner, bool clipboardMode);
    int RunCaptureTool() override { return RunCaptureTool(nullptr, false); }
    void SetCaptureTool(std::function<void(ChatInterface&, bool)> tool);
    // Whether the market-data terminal runs; its main window is then maximised and brought to the front.
    bool FindMarketTerminal() const;
    // The processes it is looked for among: every process of a Windows program (a test narrows that to its
    // own stand-ins, as others may run at the same time).
    using TerminalProcesses = std::function<std::vector<platform::WindowsProcess>()>;
    void SetTerminalProcesses(TerminalProcesses list) { m_terminalProcesses = std::move(list); }
    // The online-service form (the dialogs' window; it logs until it exists): 1 posted, 2 cancelled.
    int RunOnlineServiceForm(ChatInterface& owner);
    void SetOnlineServiceForm(std::function<int(ChatInterface&)> form);
    // The desktop's open dialog of several files: 1 and the chosen paths (GBK) in the dialog's order, 0 when
    // cancelled.
    int SelectOpenFiles(ChatInterface& owner, const QString& title, const std::vector<std::pair<QString, QString>>& filters,
                        std::vector<std::string>& paths);
    // The desktop's colour dialog opened on a COLORREF: true and the chosen colour on OK only.
    bool SelectColour(ChatInterface& owner, uint32_t initial, uint32_t& chosen);
    // The flock settings window of a flock on a page (1 members, 2 card, 3 message settings), opened by the
    // main window 100 ms later (a window hook of "DelayShowFlockSetupInterface" goes first).
    void ShowFlockSetup(const std::string& flockId, int page);
    // The problem-submission form (the dialogs'): made for the customer (GBK account and name); release is
    // called when the form lets go of its opener. Null (and logged) when there is none.
    using ProblemForm = std::function<CWindowWnd*(ChatInterface&, const std::string& account, const std::string& name,
                                                  std::function<void()> release)>;
    CWindowWnd* OpenProblemForm(ChatInterface& owner, const std::string& account, const std::string& name,
                                std::function<void()> release);
    void SetProblemForm(ProblemForm form) { m_problemForm = std::move(form); }
    // Whether the next chat window may be made (tests make one fail).
    void SetWindowMaker(std::function<bool()> allow) { m_allowWindow = std::move(allow); }

private:
    ChatInterface* MakeChatWindow(std::shared_ptr<struct CHAT_DATA> chat, const std::string& title);
    MergeChatInterface* MakeMergedWindow();
    void ToSeparate();
    void ToMerged();

    CVLTDataManager& m_data;
    CVLTWindowRegistry& m_registry;
    CVLTChatRouter& m_router;
    const Desktop& m_desktop;
    CVLTTransFileManager* m_pTransfers = nullptr;
    CVLTOldTransFileManager* m_pOldTransfers = nullptr;
    CVLTMainServices* m_pServices = nullptr;
    bool m_bInstalled = false;
    std::function<void(const std::string&, int)> m_historyViewer;
    std::function<void(ChatInterface&, bool)> m_captureTool;
    TerminalProcesses m_terminalProcesses;
    std::function<int(ChatInterface&)> m_onlineService;
    std::function<bool()> m_allowWindow;
    ProblemForm m_problemForm;
    std::map<std::string, UNSENT_INPUT> m_drafts;   // by CVLTWindowRegistry::ConversationKey
};
