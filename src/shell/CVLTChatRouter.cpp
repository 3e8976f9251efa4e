/*
 * Brings a conversation to the screen, in a window of its own or in the one merged window, as the
 * user's option says. OnShowChatInterface finds the window in the registry or has the factory make
 * it, places it, and then calls ChangeMsgShowState, which hands over the waiting messages and
 * clears the unread count. The registry is the record of open windows; the router itself remembers
 * the last window rectangle for cascading. The factory may be missing, and each use of it allows
 * for that.
 */
#include "shell/CVLTChatRouter.h"

#include <QGuiApplication>
#include <QScreen>

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "foundation/CQDLogManager.h"
#include "shell/CVLTIncomingMessages.h"
#include "shell/CVLTMainTray.h"
#include "shell/CVLTWindowRegistry.h"
#include "shell/IVLTChatWindow.h"
#include "shell/IVLTMainWindowHost.h"
#include "shell/VLTShellTexts.h"
#include "toolkit/CWindowWnd.h"

namespace {

// Gives null for a null window and for one that is not a chat window.
IVLTChatWindow* AsChatWindow(CWindowWnd* window) { return dynamic_cast<IVLTChatWindow*>(window); }

int ScreenClientHeight()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    // The full-screen client height: the work area less a title bar.
    return screen ? screen->availableGeometry().height() - 24 : 744;
}

}  // namespace

CVLTChatRouter::CVLTChatRouter(CVLTDataManager& data, CVLTWindowRegistry& registry, CVLTMainTray& tray,
                               IVLTMainWindowHost& host)
    : m_data(data), m_registry(registry), m_tray(tray), m_host(host)
{
}

// Read from the options on each call, so a change of mode takes effect at once.
bool CVLTChatRouter::IsMergedMode() const { return m_data.m_UserOptions.MergeDisplayChatWin != 0; }

IVLTChatWindow* CVLTChatRouter::FindTarget(int chatType, const std::string& id) const
{
    // The merged window is registered under an empty id, as it serves all conversations; single
    // windows have a key made of type and id.
    if (IsMergedMode()) return AsChatWindow(m_registry.Find(VLTWindowKind::MergeChatInterface, std::string()));
    return AsChatWindow(m_registry.Find(VLTWindowKind::ChatInterface, CVLTWindowRegistry::ConversationKey(chatType, id)));
}

std::string CVLTChatRouter::MakeTitle(int chatType, const std::string& id) const
{
    std::string name;
    if (chatType == 1) {
        if (auto flock = m_data.GetFromFlockMap(id.c_str())) name = vlt::FieldText(flock->name);
    } else if (auto info = m_data.GetFromFriendMap(id.c_str())) {
        name = CVLTDataManager::GetShowName(&info->user);
    }
    // An unknown or nameless partner is shown by id, so 123 becomes "123(123)", while a known one
    // reads "Ann(123)". The limit of 255 counts bytes, not characters.
    if (name.empty()) name = id;
    return (name + "(" + id + ")").substr(0, 255);
}

QRect CVLTChatRouter::CascadeRect(int openWindows, const QRect& last, int width, int height, int screenClientHeight)
{
    // A null rectangle tells the caller to centre the window: there is no other window to step
    // away from, or no remembered place.
    if (openWindows < 2 || last.width() <= 0) return QRect();
    int x = last.left() + 20;
    int y = last.top() + 20;
    // With a screen height of 1056 the lower limit is 1016. A last top of 200 and a height of 480
    // give y = 220 and an end at 700, which fits; a last top of 560 would end at 1060, so both
    // coordinates go back to 100.
    if (screenClientHeight - 40 < y + height) x = y = 100;
    return QRect(x, y, width, height);
}

// True means the conversation is now on show; a window that is kept or made minimised gives false,
// just as a failure does.
bool CVLTChatRouter::OnShowChatInterface(int chatType, const std::string& id, bool minimised)
{
    if (id.empty() || (chatType != 0 && chatType != 1)) return false;
    CQDLogManager::WriteLog(0, "MainInterface::OnShowChatInterface  begin");
    const bool merged = IsMergedMode();
    const std::string title = merged ? std::string("Velinta") : MakeTitle(chatType, id);
    CQDLogManager::WriteLog(0, "MainInterface::OnShowChatInterface  ChatName[%s]", title.c_str());
    const int width = m_data.m_ClientOptions.ChatWidth > 0 ? m_data.m_ClientOptions.ChatWidth : 600;
    const int height = m_data.m_ClientOptions.ChatHeight > 0 ? m_data.m_ClientOptions.ChatHeight : 480;

    bool shown = false;
    bool minimisedOnly = false;
    IVLTChatWindow* window = FindTarget(chatType, id);
    // Three cases follow: a window that so far exists minimised only, a real window, and none at
    // all. The first becomes real unless the caller wants it minimised.
    if (window && window->IsMinimisedOnly()) {
        if (minimised) {
            minimisedOnly = true;
        } else {
            // Leaving here on failure keeps the waiting messages and the unread count untouched.
            if (!window->ShowRealWindow(title, width, height)) return false;
            if (merged) window->ShowConversation(chatType, id);
            m_host.RequestChatDetails(chatType, id);
            shown = true;
        }
        if (merged) window->FocusReceiveView();
    } else if (window) {
        // A real window is raised even when the caller asked for a minimised one.
        CVLTWindowRegistry::Raise(window->GetWindow());
        if (merged) {
            window->ShowConversation(chatType, id);
            window->FocusReceiveView();
        }
        shown = true;
    } else {
        window = m_pFactory ? m_pFactory->CreateChatWindow(chatType, id, title, merged, minimised) : nullptr;
        if (!window || !window->GetWindow()) {
            CQDLogManager::WriteLog(1, "MainInterface::OnShowChatInterface New error");
            return false;
        }
        const VLTWindowKind kind = merged ? VLTWindowKind::MergeChatInterface : VLTWindowKind::ChatInterface;
        // Registered before the count below, so the first single window counts as 1 and is
        // centred, and the second is the first to cascade. A merged window has another kind and is
        // not in that count.
        m_registry.Add(kind, merged ? std::string() : CVLTWindowRegistry::ConversationKey(chatType, id), window->GetWindow());
        if (minimised) {
            minimisedOnly = true;
        } else {
            const int open = static_cast<int>(m_registry.Size(VLTWindowKind::ChatInterface));
            const QRect place = CascadeRect(open, m_lastChatRect, width, height, ScreenClientHeight());
            CWindowWnd* native = window->GetWindow();
            native->ResizeClient(width, height);
            if (place.isNull()) native->CenterWindow();
            else native->MoveWindow(place);
            native->ShowWindow(true, true);
            m_host.RequestChatDetails(chatType, id);
            window->FocusReceiveView();
            shown = true;
        }
    }

    // Bans exist for type 1 alone; the window is told when the own account is banned there.
    if (chatType == 1) {
        const std::string own = m_data.GetOwnAccount();
        if (m_data.GetBanUserState(id, own) == 1)
            window->UpdateBanUserState(1, m_data.GetBanUserTime(id, own).GetTime());
    }
    // A minimised-only window has no real place, so the earlier rectangle is kept for the next
    // cascade.
    if (!minimisedOnly && window->GetWindow()) m_lastChatRect = window->GetWindow()->GetWindowRect();
    // Messages for a minimised window stay with the data manager until it is shown. In merged mode
    // the waiting messages of all its conversations are handed over, not just those of the
    // requested one.
    if (shown) {
        if (merged) {
            for (const auto& [type, conversation] : window->GetConversations()) ChangeMsgShowState(window, type, conversation);
        } else {
            ChangeMsgShowState(window, chatType, id);
        }
    }
    CQDLogManager::WriteLog(0, "MainInterface::OnShowChatInterface  end");
    return shown;
}

void CVLTChatRouter::ChangeMsgShowState(IVLTChatWindow* window, int chatType, const std::string& id)
{
    if (!window || id.empty()) return;
    const std::string key = CVLTWindowRegistry::ConversationKey(chatType, id);
    CQDLogManager::WriteLog(0, "MainInterface::ChangeMsgShowState  begin [%s]", id.c_str());
    // Taking the list removes it from the data manager, so a second call does not deliver the same
    // records again.
    if (auto records = m_data.TakeListFromUnShowChatMsgMap(key)) {
        CQDLogManager::WriteLog(0, "MainInterface::ChangeMsgShowState  pUnShowChatMsg size [%d]", static_cast<int>(records->size()));
        // The conversation in front shows its messages directly; for another one in the merged
        // window they are queued under its key.
        const bool inFront = window->GetChatType() == chatType && window->GetChatId() == id;
        const USER_DETAIL_INFO own = m_data.GetOwnUserInfo();
        for (auto& record : *records) {
            if (inFront) {
                // Worked out in its own step because the record is moved away in the next call.
                // Outside type 1 there are no mentions, hence 0.
                const int mention = chatType == 1 ? CVLTIncomingMessages::GetAtMeState(*record, vlt::FieldText(own.user.account),
                                                                                        vlt::FieldText(own.user.nickName))
                                                  : 0;
                window->ShowUnshownMessage(std::move(record), mention);
            } else {
                window->AddUnShowChatMsg(key, std::move(record));
            }
        }
    }
    // Done even when no messages were waiting. The count is cleared before the tree is updated and
    // the tray is asked to stop flashing.
    m_data.UpdateRecentChatData(id, chatType, [](RECENT_CHAT_DATA& recent) { recent.unreadCount = 0; });
    m_host.UpdateRecentTree();
    m_tray.StopFlashingIfQuiet(VLT_TEXT_STOP_FLASH(111));
    CQDLogManager::WriteLog(0, "MainInterface::ChangeMsgShowState  end [%s]", id.c_str());
}

void CVLTChatRouter::ChangeChatShowMode(int mode)
{
    // Any value but 0 counts as 1, so 5 and 1 are the same mode and the comparison below holds.
    mode = mode != 0 ? 1 : 0;
    if (m_data.m_UserOptions.MergeDisplayChatWin == mode) return;
    CQDLogManager::WriteLog(0, "MainInterface::ChangeChatShowMode %d", mode);
    m_data.m_UserOptions.MergeDisplayChatWin = mode;
    m_data.SaveUserConfig();
    // Forgets the place used in the old mode, so the next new window is centred. Option and file
    // are already updated when the factory is called, so lookups it causes see the new mode.
    m_lastChatRect = QRect();
    if (m_pFactory) m_pFactory->ChangeChatShowMode(mode);
}

void CVLTChatRouter::RequestChatDetails(int chatType, const std::string& id) { m_host.RequestChatDetails(chatType, id); }

IVLTChatWindow* CVLTChatRouter::FindCaptureTarget() const
{
    if (IsMergedMode()) return AsChatWindow(m_registry.Find(VLTWindowKind::MergeChatInterface, std::string()));
    // In single mode the first chat window in the registry's order is taken.
    for (const std::string& key : m_registry.Ids(VLTWindowKind::ChatInterface))
        if (auto* window = AsChatWindow(m_registry.Find(VLTWindowKind::ChatInterface, key))) return window;
    return nullptr;
}

// Without a factory the result is 2.
int CVLTChatRouter::RunCaptureTool() { return m_pFactory ? m_pFactory->RunCaptureTool() : 2; }

std::vector<IVLTChatWindow*> CVLTChatRouter::OpenWindows() const
{
    // Looks for both kinds whatever the current mode, with the merged window first. The pointers
    // are not owned and hold just as long as the windows stay open.
    std::vector<IVLTChatWindow*> out;
    if (auto* merged = AsChatWindow(m_registry.Find(VLTWindowKind::MergeChatInterface, std::string()))) out.push_back(merged);
    for (const std::string& key : m_registry.Ids(VLTWindowKind::ChatInterface))
        if (auto* window = AsChatWindow(m_registry.Find(VLTWindowKind::ChatInterface, key))) out.push_back(window);
    return out;
}
