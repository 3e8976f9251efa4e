/*
 * Builds the chat windows the router asks for, moves conversations between separate windows and
 * the merged one, and gives the windows their outside services. Install hands the router this
 * object as its factory and gives callbacks to the data manager and main services; Uninstall takes
 * them back. Open windows are looked up in the registry at each use rather than remembered here. A
 * conversation travels as a shared CHAT_DATA record: a mode switch passes the same record from
 * window to window, while a closed conversation leaves only its unsent input in m_drafts. The
 * remaining methods forward to the desktop, or to a replaceable function when one is set.
 */
#include "chat/CVLTChatWindows.h"
#include "chat/TerminalWindow.h"

#include <QGuiApplication>
#include <QScreen>
#include <QUrl>
#include <QWidget>

#include <algorithm>
#include <filesystem>

#include "chat/CScreenShotToolDlg.h"
#include "chat/CVLTChatRules.h"
#include "chat/ChatInterface.h"
#include "chat/GroupMsgInterface.h"
#include "chat/HistoryBoxInterface.h"
#include "chat/MergeChatInterface.h"
#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "foundation/CQDLogManager.h"
#include "link/CVLTUserLink.h"
#include "link/IVLTLinkServices.h"
#include "link/VLTSystemMessage.h"
#include "platform/FileSystem.h"
#include "platform/Profile.h"
#include "shell/CVLTChatRouter.h"
#include "shell/CVLTMainServices.h"
#include "shell/CVLTMainWindowParts.h"
#include "shell/CVLTWebPages.h"
#include "shell/CVLTWindowRegistry.h"
#include "shell/Desktop.h"
#include "shell/MainInterface.h"
#include "shell/ShellText.h"
#include "shell/ShowMessageBox.h"
#include "toolkit/UIDefine.h"

CVLTChatWindows::CVLTChatWindows(CVLTDataManager& data, CVLTWindowRegistry& registry, CVLTChatRouter& router,
                                 const Desktop& desktop)
    : m_data(data), m_registry(registry), m_router(router), m_desktop(desktop)
{
}

// Only a reference and two addresses taken from the parts are kept, so the parts must outlive this
// object. Nothing is wired until Install runs.
CVLTChatWindows::CVLTChatWindows(CVLTDataManager& data, CVLTWindowRegistry& registry, CVLTMainWindowParts& parts,
                                 const Desktop& desktop)
    : m_data(data), m_registry(registry), m_router(parts.Router()), m_desktop(desktop), m_pTransfers(&parts.Transfers()),
      m_pOldTransfers(&parts.OldTransfers())
{
}

// Several installed callbacks capture this object, so they must be taken back before it goes.
// After an explicit Uninstall this does nothing.
CVLTChatWindows::~CVLTChatWindows() { Uninstall(); }

// services may be null: then only the router and the data manager are wired, and failed sends,
// system lines and refused creations are not handled here.
void CVLTChatWindows::Install(CVLTMainServices* services)
{
    m_router.SetChatWindowFactory(this);
    // The finders capture the registry pointer and not this object, because they run on another
    // thread and need nothing but handles.
    CVLTWindowRegistry* registry = &m_registry;
    // The receipt watchdog's thread asks for handles only.
    m_data.SetChatWindowFinders([registry] { return registry->FindHandle(VLTWindowKind::MergeChatInterface, std::string()); },
                                [registry](const std::string& conversation) {
                                    // The finder receives an id without a chat type. Type 0
                                    // (friend) is fixed because pieces sent to a flock never wait
                                    // for a receipt.
                                    return registry->FindHandle(VLTWindowKind::ChatInterface,
                                                                CVLTWindowRegistry::ConversationKey(0, conversation));
                                });
    // Remembered so that Uninstall can clear the work on the same services object.
    m_pServices = services;
    if (services) {
        services->SetChatWindowWork(
            [this](const SEND_FAILED_INFO& info) {
                IVLTChatWindow* window = m_router.FindTarget(info.chatType, info.receiver);
                // The cast gives null both for no window and for a window of another class, so
                // either case ends in the log line. MergeChatInterface derives from ChatInterface,
                // so the merged window is marked through the same call.
                if (auto* chat = dynamic_cast<ChatInterface*>(window)) chat->MarkSendFailed(info.receiver, info.sender, info.time, info.stamp);
                else CQDLogManager::WriteLog(0, "CVLTMainServices::MarkSendFailedMessage no chat window for [%s]", info.receiver.c_str());
            },
            [this](int chatType, const std::string& key, int kind, const std::string& text) {
                // The main window's handle is looked up at each call, not at Install, so the main
                // window may be created later or replaced.
                InsertSystemMessage(MainWindowHandle(), chatType, key, kind, text);
            },
            [this] {
                // The server refused a creation: the open creation window ends with 1.
                if (CWindowWnd* create = m_registry.Find(VLTWindowKind::CreateFlockInterface, std::string())) create->Close(1);
            });
    }
    m_bInstalled = true;
}

// The commands capture this object, so they must not be run after it is destroyed.
void CVLTChatWindows::FillMainWindowCommands(MainInterfaceCommands& commands)
{
    // The message manager, opened from the main menu and from the chat windows.
    commands.historyBox = {[this] { OpenHistoryBox(); },
                           [this](const std::string& key, int kind, int tree) {
                               // Acts only on a message manager that is already open; otherwise
                               // the call does nothing. Opening it is the first command's job.
                               if (auto* box = m_registry.FindAs<HistoryBoxInterface>(VLTWindowKind::HistoryBoxInterface, std::string()))
                                   box->ShowUserHistory(key, kind, tree);
                           }};
    commands.windowOpeners["OpenGroupMsgInterface"] = [this](const std::string&) { OpenGroupMsg(); };
    // "发送文件" of the main window's friend, recent and search rows: the chat window's own buttons. Quitting
    // closes the small windows of minimised chats before the main window goes.
    commands.runFileCommand = [this](const std::string& account, const QString& command) { return RunFileCommand(account, command); };
    commands.closeMinChats = [this] { CloseMinChats(); };
}

bool CVLTChatWindows::RunFileCommand(const std::string& account, const QString& command)
{
    // The window the main window has just opened or raised on the friend's conversation; the merged window
    // only while that conversation is the one in front, so that a file never goes to another chat.
    auto* window = dynamic_cast<ChatInterface*>(m_router.FindTarget(0, account));
    // A null window covers both no target and a target that is not a ChatInterface. Type and id
    // are compared again because the window found may be showing another conversation.
    if (!window || window->GetChatType() != 0 || window->GetChatId() != account) {
        CQDLogManager::WriteLog(0, "MainInterface::SendFile [%s] no chat window shows the conversation", account.c_str());
        return false;
    }
    // The names are matched exactly, case included: "File" runs the button, "file" returns false.
    if (command == "File") window->OnBtn_File();
    else if (command == "Picture") window->OnBtn_Picture();
    else if (command == "Formula") window->OnBtn_Formula();
    else if (command == "Page") window->OnBtn_Page();
    else return false;
    // True says that the button's handler was run, not that a file was chosen or sent.
    return true;
}

void CVLTChatWindows::CloseMinChats()
{
    // GetChatWindows returns its own list, so the loop does not walk the registry while windows
    // are being closed.
    for (ChatInterface* chat : GetChatWindows()) chat->CloseMinChatInterface();
    // The merged window is registered under another kind, so the loop above does not reach it.
    if (MergeChatInterface* merged = GetMergedWindow()) merged->CloseMinChatInterface();
}

GroupMsgInterface* CVLTChatWindows::OpenGroupMsg()
{
    GroupMsgInterface::Seams seams = GroupMsgInterface::DefaultSeams();
    // Only the desktop is replaced, so that the window uses the same message box and clock as the
    // chat windows; the other seams keep their defaults.
    seams.desktop = m_desktop;
    return GroupMsgInterface::Open(m_data, m_registry, seams);
}

HistoryBoxInterface* CVLTChatWindows::OpenHistoryBox()
{
    HistoryBoxInterface::Seams seams = HistoryBoxInterface::DefaultSeams();
    seams.desktop = m_desktop;
    return HistoryBoxInterface::Open(m_data, m_registry, seams);
}

void CVLTChatWindows::Uninstall()
{
    // Makes a second call harmless: the router and data manager are not touched again, even if
    // they have gone since the first one.
    if (!m_bInstalled) return;
    m_router.SetChatWindowFactory(nullptr);
    m_data.SetChatWindowFinders({}, {});
    if (m_pServices) m_pServices->SetChatWindowWork({}, {}, {});
    m_pServices = nullptr;
    m_bInstalled = false;
}

// Null when the data manager holds no link or one of another class, so callers must check the
// result.
CVLTUserLink* CVLTChatWindows::Link() const { return dynamic_cast<CVLTUserLink*>(m_data.GetUserLink()); }

HWND CVLTChatWindows::MainWindowHandle() const
{
    // The data manager's handle is the fallback while no main window reports a handle of its own.
    HWND main = MainInterface::CurrentHandle();
    return main ? main : m_data.GetMainWindow();
}

// ---- Making windows ------------------------------------------------------------------------------------

ChatInterface* CVLTChatWindows::MakeChatWindow(std::shared_ptr<CHAT_DATA> chat, const std::string& title)
{
    // An unset m_allowWindow permits every window; only a set function that answers false stops
    // one.
    if (m_allowWindow && !m_allowWindow()) {
        CQDLogManager::WriteLog(1, "MainInterface::ChangeChatShowMode New ChatInterface error");
        return nullptr;
    }
    auto* window = new ChatInterface(*this, std::move(chat));
    // Until Create succeeds the window belongs to this method, which must delete it. The caller's
    // own pointer to the record keeps the conversation alive after a failure.
    if (!window->Create(nullptr, shell::FromGbk(title), UI_WNDSTYLE_FRAME, 0)) {
        delete window;
        return nullptr;
    }
    return window;
}

MergeChatInterface* CVLTChatWindows::MakeMergedWindow()
{
    if (m_allowWindow && !m_allowWindow()) return nullptr;
    // Starts without a conversation; ToMerged adds them afterwards.
    auto* window = new MergeChatInterface(*this, nullptr);
    if (!window->Create(nullptr, "Velinta", UI_WNDSTYLE_FRAME, 0)) {
        delete window;
        return nullptr;
    }
    return window;
}

// Returns null when no window could be made. Unlike the mode switch, this method does not add the
// new window to m_registry itself.
IVLTChatWindow* CVLTChatWindows::CreateChatWindow(int chatType, const std::string& id, const std::string& title,
                                                  bool merged, bool minimised)
{
    // Checked before MakeConversation, which takes the kept draft out of m_drafts. A refusal here
    // therefore leaves the draft for the next attempt.
    if (m_allowWindow && !m_allowWindow()) return nullptr;
    auto chat = MakeConversation(chatType, id);
    // A minimised chat is made hidden and stands as its small minimised window's taskbar button.
    const uint32_t style = minimised ? UI_WNDSTYLE_FRAME & ~WS_VISIBLE : UI_WNDSTYLE_FRAME;
    ChatInterface* window = nullptr;
    if (merged) window = new MergeChatInterface(*this, std::move(chat));
    else window = new ChatInterface(*this, std::move(chat));
    if (!window->Create(nullptr, shell::FromGbk(title), style, 0)) {
        delete window;
        return nullptr;
    }
    if (minimised) {
        CQDLogManager::WriteLog(0, "MainInterface::OnShowChatInterface  %s", shell::Gbk("最小化显示").c_str());
        // Needs the created window, so it comes after Create.
        window->OnShowMinChatInterface(title);
    }
    return window;
}

std::shared_ptr<CHAT_DATA> CVLTChatWindows::MakeConversation(int chatType, const std::string& id)
{
    auto chat = ChatInterface::MakeConversation(m_data, chatType, id);
    // The key is built from the record's ChatFlag and not from id because KeepDraft builds its key
    // from that field too. If the field held the id in another form, a lookup by id would miss the
    // draft.
    const auto kept = m_drafts.find(CVLTWindowRegistry::ConversationKey(chatType, vlt::FieldText(chat->ChatFlag)));
    if (kept != m_drafts.end()) {
        // Moved out and then erased, so a draft is handed out once and a second record for the
        // same conversation starts empty.
        chat->unsentInput = std::move(kept->second);
        m_drafts.erase(kept);
    }
    return chat;
}

void CVLTChatWindows::KeepDraft(const CHAT_DATA& chat)
{
    const std::string key = CVLTWindowRegistry::ConversationKey(chat.ChatType, vlt::FieldText(chat.ChatFlag));
    // Empty input removes the entry, so that an older draft cannot come back; otherwise the new
    // input replaces it. Each conversation has at most one draft, that of the latest call.
    if (chat.unsentInput.empty()) m_drafts.erase(key);
    else m_drafts[key] = chat.unsentInput;
}

MergeChatInterface* CVLTChatWindows::GetMergedWindow() const
{
    // The merged window is registered under an empty id, as there is at most one. Null when it is
    // not open.
    return m_registry.FindAs<MergeChatInterface>(VLTWindowKind::MergeChatInterface, std::string());
}

ChatInterface* CVLTChatWindows::FindChatWindow(int chatType, const std::string& id) const
{
    // Finds separate windows only. A conversation shown inside the merged window gives null here,
    // because that window is registered under its own kind.
    return m_registry.FindAs<ChatInterface>(VLTWindowKind::ChatInterface, CVLTWindowRegistry::ConversationKey(chatType, id));
}

std::vector<ChatInterface*> CVLTChatWindows::GetChatWindows() const
{
    std::vector<ChatInterface*> out;
    // Each key is looked up again and skipped when it yields no ChatInterface, so the result never
    // holds a null pointer.
    for (const std::string& key : m_registry.Ids(VLTWindowKind::ChatInterface))
        if (auto* window = m_registry.FindAs<ChatInterface>(VLTWindowKind::ChatInterface, key)) out.push_back(window);
    return out;
}

// ---- Switching the display mode --------------------------------------------------------------------------

void CVLTChatWindows::ChangeChatShowMode(int mode)
{
    // Only 0 means separate windows; any other value merges them.
    if (mode == 0) ToSeparate();
    else ToMerged();
}

void CVLTChatWindows::ToSeparate()
{
    MergeChatInterface* merged = GetMergedWindow();
    if (!merged) return;
    // A stored size of zero or less counts as unset. Each side falls back on its own, so a width
    // of 700 with a height of 0 gives 700 by 480.
    const int width = m_data.m_ClientOptions.ChatWidth > 0 ? m_data.m_ClientOptions.ChatWidth : 600;
    const int height = m_data.m_ClientOptions.ChatHeight > 0 ? m_data.m_ClientOptions.ChatHeight : 480;
    QScreen* screen = QGuiApplication::primaryScreen();
    // 24 pixels are held back from the usable height: 1040 gives 1016. With no screen the result
    // is 744, which is 768 less 24.
    const int clientHeight = screen ? screen->availableGeometry().height() - 24 : 744;
    // One conversation at a time: it leaves the merged window only once its own window stands, so a window
    // that cannot be made leaves the rest where they are, each owned once.
    for (const auto& [chatType, id] : merged->GetConversations()) {
        std::shared_ptr<CHAT_DATA> chat = merged->GetFromChatDataMap(chatType, id);
        // The record is passed as a copy of the shared pointer, so the merged window still holds
        // the conversation if the new window cannot be made.
        ChatInterface* window = chat ? MakeChatWindow(chat, m_router.MakeTitle(chatType, id)) : nullptr;
        if (!window) {
            CQDLogManager::WriteLog(1, "MainInterface::ChangeChatShowMode New ChatInterface error [%d-%s]", chatType, id.c_str());
            break;
        }
        // From here on the new window alone shows the conversation. Taking it out before the
        // window was created would lose it on a failure.
        merged->TakeConversation(chatType, id);
        window->ShowUnsentInput();
        m_registry.Add(VLTWindowKind::ChatInterface, CVLTWindowRegistry::ConversationKey(chatType, id), window);
        // Read after Add, so the count includes this window: the first one opened gets 1.
        const int open = static_cast<int>(m_registry.Size(VLTWindowKind::ChatInterface));
        const QRect place = CVLTChatRouter::CascadeRect(open, m_router.GetLastChatRect(), width, height, clientHeight);
        window->ResizeClient(width, height);
        // A null rectangle means that the cascade offers no place, so the window is centred.
        if (place.isNull()) window->CenterWindow();
        else window->MoveWindow(place);
        window->ShowWindow(true, false);
        if (QWidget* widget = window->GetWidget()) widget->lower();   // at the bottom of the z-order
        // Stored after the move, so the next window in the loop cascades from where this one
        // actually stands.
        m_router.SetLastChatRect(window->GetWindowRect());
        window->PictureRefresh(4);
    }
    // After an early break the merged window still holds conversations and stays open; it closes
    // only once it is empty.
    if (merged->GetChatCount() == 0) merged->Close(1);
}

void CVLTChatWindows::ToMerged()
{
    std::vector<ChatInterface*> windows = GetChatWindows();
    // With no separate window open nothing is done, so no empty merged window appears.
    if (windows.empty()) return;
    MergeChatInterface* merged = GetMergedWindow();
    const bool made = merged == nullptr;
    if (made) {
        merged = MakeMergedWindow();
        // Returns before any separate window has been touched, so a failure leaves all
        // conversations where they were.
        if (!merged) {
            CQDLogManager::WriteLog(1, "MainInterface::ChangeChatShowMode New MergeChatInterface error");
            return;
        }
        const int width = m_data.m_ClientOptions.ChatWidth > 0 ? m_data.m_ClientOptions.ChatWidth : 600;
        const int height = m_data.m_ClientOptions.ChatHeight > 0 ? m_data.m_ClientOptions.ChatHeight : 480;
        merged->ResizeClient(width, height);
        merged->CenterWindow();
        // Only a newly made window is sized, centred and registered; one already open keeps its
        // place and size.
        m_registry.Add(VLTWindowKind::MergeChatInterface, std::string(), merged);
    }
    for (ChatInterface* window : windows) {
        // The key is read while the window still holds its conversation, before ReleaseChatData
        // takes the record away.
        const std::string key = CVLTWindowRegistry::ConversationKey(window->GetChatType(), window->GetChatId());
        std::shared_ptr<CHAT_DATA> chat = window->ReleaseChatData();
        // Forgotten before it is closed, so that a lookup during the closing no longer finds this
        // window.
        m_registry.Forget(VLTWindowKind::ChatInterface, key, window);
        window->Close(1);
        // Added after the old window let go, so two windows never own the conversation at once.
        // The local pointer keeps the record alive between the two.
        merged->AddChatData(std::move(chat));
    }
    merged->ShowWindow(true, true);
}

// ---- Seams ----------------------------------------------------------------------------------------------

int32_t CVLTChatWindows::NowSeconds() const { return m_desktop.NowSeconds(); }

int CVLTChatWindows::NowMilliseconds() const { return m_desktop.NowMilliseconds(); }

int CVLTChatWindows::MessageBox(HWND parent, const QString& text, const QString& title, int type, int buttons)
{
    return m_desktop.MessageBox(parent, text, title, type, buttons);
}

bool CVLTChatWindows::OpenUrl(const std::string& address, HWND owner) { return OpenUrl(m_desktop, address, owner); }

bool CVLTChatWindows::OpenUrl(const Desktop& desktop, const std::string& address, HWND owner)
{
    // The program's browser starter: Qt's own opener prints the whole address (a page's key included) where the
    // desktop has no browser.
    const QUrl url(shell::FromGbk(address), QUrl::StrictMode);
    // An empty address is refused here as well, since an empty QUrl is not valid. The log gets the
    // address with its key masked.
    if (!url.isValid()) {
        CQDLogManager::WriteLog(1, "CVLTChatWindows::OpenUrl not an address: %s", CVLTWebPages::MaskKey(address).c_str());
        return false;
    }
    // An address already in URL form goes as it was made (Qt's form would decode escapes such as "%2E" that a
    // page's server may want as they are); one with GBK text goes URL-encoded.
    const bool ascii = std::all_of(address.begin(), address.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // The cast in the test matters because char may be signed: the GBK byte 0xD6 would read as -42
    // and pass as ASCII. An address holding "中" (D6 D0 in GBK) is sent with %E4%B8%AD, its UTF-8
    // form.
    return CVLTWebPages::OpenOrTell(desktop, owner, CVLTWebPages::What::Page, ascii ? address : url.toEncoded().toStdString());
}

bool CVLTChatWindows::OpenPicture(const std::string& path, HWND owner)
{
    return CVLTWebPages::OpenOrTell(m_desktop, owner, CVLTWebPages::What::File, platform::ToNativePath(path));
}

std::function<bool(const std::string&)> CVLTChatWindows::LinkPathOpener(const Desktop& desktop, std::function<HWND()> owner)
{
    // A failure at once is the link's own box ("打开文件失败", "打开文件夹失败"). The later one may come after the
    // window has gone: the box and the opener go with it by value.
    return [open = desktop.openFile, box = desktop.messageBox, owner = std::move(owner)](const std::string& nativePath) {
        // With an error_code is_directory does not throw. A path that does not exist or cannot be
        // read counts as a file, which only decides the wording of the box.
        std::error_code error;
        const CVLTWebPages::What what =
            std::filesystem::is_directory(nativePath, error) ? CVLTWebPages::What::Folder : CVLTWebPages::What::File;
        // This inner function may run long after the call has returned, so it holds its own copies
        // of the path and the kind. Without an owner function the box has no parent.
        return open(nativePath, [box, owner, what, nativePath] {
            box(owner ? owner() : nullptr, CVLTWebPages::NotOpenedText(what, nativePath), QString::fromUtf8("提示"), 1, 0,
                QString(), QString(), MessageBoxManner());
        });
    };
}

std::string CVLTChatWindows::SelectSaveFile(ChatInterface& owner, const QString& title, const QString& defaultName,
                                            const std::vector<std::pair<QString, QString>>& filters, const QString& defaultExtension)
{
    // path carries the suggested name in and the chosen path out. It may still hold the suggestion
    // after a cancel, so it is returned only when the dialog answers 1.
    std::string path = shell::ToGbk(defaultName);
    return m_desktop.saveFile(owner.GetHWND(), title, filters, defaultExtension, path) == 1 ? path : std::string();
}

void CVLTChatWindows::ShowHistoryViewer(const std::string& id, int chatType)
{
    // A viewer that has been set replaces the main window's message manager entirely. With neither
    // of them the call does nothing.
    if (m_historyViewer) return m_historyViewer(id, chatType);
    // The message manager on this conversation (the main window's, 100 ms later).
    if (MainInterface* main = MainInterface::Current()) main->DelayShowHistoryBoxInterface(id, chatType);
}

int CVLTChatWindows::RunCaptureTool(ChatInterface* owner, bool clipboardMode)
{
    // A replacement tool is used only when there is an owner to hand it. It returns nothing, so
    // the answer is 2, the value for no picture.
    if (m_captureTool && owner) {
        m_captureTool(*owner, clipboardMode);
        return 2;
    }
    const HWND parent = owner ? owner->GetHWND() : nullptr;
    CScreenShotToolDlg tool(m_data, m_desktop);
    // In clipboard mode the tool gets no receiver, so the picture does not go into the owner's
    // input, though the owner still is the dialog's parent.
    tool.SetReceiver(clipboardMode ? nullptr : owner);
    tool.SetClipboardMode(clipboardMode);
    return tool.DoModal(parent);
}

void CVLTChatWindows::SetCaptureTool(std::function<void(ChatInterface&, bool)> tool) { m_captureTool = std::move(tool); }

bool CVLTChatWindows::FindMarketTerminal() const
{
    // The process list is fetched anew at each call, so a terminal started or closed in the
    // meantime is taken into account.
    return ActivateTerminalWindow(m_terminalProcesses ? m_terminalProcesses() : platform::ListWindowsProcesses());
}

int CVLTChatWindows::RunOnlineServiceForm(ChatInterface& owner)
{
    if (m_onlineService) return m_onlineService(owner);
    CQDLogManager::WriteLog(0, "ChatInterface::SendMsg the online-service form is not there yet");
    // The same answer as a cancelled form, so the caller goes on as if nothing had been posted.
    return 2;
}

void CVLTChatWindows::SetOnlineServiceForm(std::function<int(ChatInterface&)> form) { m_onlineService = std::move(form); }

int CVLTChatWindows::SelectOpenFiles(ChatInterface& owner, const QString& title,
                                     const std::vector<std::pair<QString, QString>>& filters, std::vector<std::string>& paths)
{
    return m_desktop.openFiles(owner.GetHWND(), title, filters, true, paths, nullptr);
}

bool CVLTChatWindows::SelectColour(ChatInterface& owner, uint32_t initial, uint32_t& chosen)
{
    // The dialog works on a copy, so chosen keeps its old value when the user cancels.
    uint32_t colour = initial;
    if (!m_desktop.chooseColour(owner.GetHWND(), colour)) return false;
    chosen = colour;
    return true;
}

void CVLTChatWindows::ShowFlockSetup(const std::string& flockId, int page)
{
    // The window hook takes a single string, so both values are joined: flock "1024" on page 2
    // gives "1024,2".
    const std::string argument = flockId + "," + std::to_string(page);
    if (MainInterface* main = MainInterface::Current()) {
        // A stand-in put in the main window's commands goes first.
        const MainInterfaceCommands& commands = main->Commands();
        // A hook that answers false has declined, and the main window then opens its own settings
        // window.
        if (!(commands.openWindow && commands.openWindow("DelayShowFlockSetupInterface", argument)))
            main->DelayShowFlockSetupInterface(flockId, page);
    } else CQDLogManager::WriteLog(0, "MainInterface::DelayShowFlockSetupInterface [%s] no main window", argument.c_str());
}

CWindowWnd* CVLTChatWindows::OpenProblemForm(ChatInterface& owner, const std::string& account, const std::string& name,
                                             std::function<void()> release)
{
    // release passes to the form, which calls it later. With no form it is dropped uncalled, so a
    // caller that gets null must not wait for it.
    if (m_problemForm) return m_problemForm(owner, account, name, std::move(release));
    CQDLogManager::WriteLog(0, "ChatInterface::OnBtn_Commit the problem-submission form is not installed");
    return nullptr;
}

