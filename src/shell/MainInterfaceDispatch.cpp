// MainInterface: the dispatcher of the link's window messages, the timers, moves and menu clicks, and the
// three handlers of bans, chat bulletins and product information.
//
// Every WM_VLT_ message the main window receives reaches exactly one handler, which owns its payload from
// then on: the payload is wrapped in a unique_ptr of the type its poster allocated (texts are char arrays,
// records single objects), so it is freed exactly once on every path. A message for a part that lives
// beside the main window (incoming chat messages, the tray, requests, transfers) goes to the installed
// message hook, which takes the payload when it answers true; without one the payload is freed here.
#include <atomic>
#include <cstring>

#include "controls/CFriendTreeUI.h"
#include "data/CVLTChatHistoryInfo.h"
#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "data/VLTPictureRecords.h"
#include "data/VLTWindowMessages.h"
#include "foundation/CQDLogManager.h"
#include "link/VLTExchangeRecords.h"
#include "link/VLTLinkFrames.h"
#include "platform/WindowMessages.h"
#include "shell/IVLTChatWindow.h"
#include "shell/MainInterface.h"
#include "shell/ShowInfoInterface.h"
#include "toolkit/CEditUI.h"
#include "toolkit/CMenuWnd.h"
#include "toolkit/UIApplication.h"

namespace {

// T must be the type the poster allocated, since the unique_ptr deletes through it. Take a given
// lParam once: two owners would delete it twice. A zero lParam gives an empty pointer, which the
// callers or handlers test.
template <class T>
std::unique_ptr<T> TakeRecord(LPARAM p)
{
    return std::unique_ptr<T>(reinterpret_cast<T*>(p));
}

// Takes an integer rather than an LPARAM because texts arrive in either parameter. The array form
// matters: it frees with delete[], matching the char array the poster made.
std::unique_ptr<char[]> TakeText(uintptr_t p) { return std::unique_ptr<char[]>(reinterpret_cast<char*>(p)); }

// A text payload's content, bounded by the width its poster allocated.
std::string TextOf(const std::unique_ptr<char[]>& text, std::size_t width)
{
    // strnlen stops at the width, so a text that fills its array without a terminator is still
    // read within bounds: with width 16, "10023" gives 5 characters and an unterminated array
    // gives 16. The width passed must not exceed the allocation.
    if (!text) return std::string();
    return std::string(text.get(), strnlen(text.get(), width));
}

}  // namespace

// Reports the name before the message is handled, so a message the hook takes is traced as well.
void MainInterface::Trace(uint32_t msg, const char* handler) const
{
    if (m_commands.dispatchTrace) m_commands.dispatchTrace(msg, handler);
}

// The first test matters because calling an empty std::function throws. False leaves the payload
// with the caller, so a hook that declines must not have freed or kept it.
bool MainInterface::PassToHook(uint32_t msg, WPARAM wParam, LPARAM lParam)
{
    return m_commands.messageHook && m_commands.messageHook(*this, msg, wParam, lParam);
}

// The hook is asked before the payload is wrapped; wrapping first would free a record the hook had
// already taken. When it declines, the unique_ptr frees the record on leaving, after the log line.
template <class T>
void MainInterface::RouteRecord(uint32_t msg, const char* handler, WPARAM wParam, LPARAM lParam)
{
    Trace(msg, handler);
    if (PassToHook(msg, wParam, lParam)) return;
    std::unique_ptr<T> record = TakeRecord<T>(lParam);
    CQDLogManager::WriteLog(0, "MainInterface::%s no window takes it yet", handler);
}

// Same order as RouteRecord, for a char array in lParam; wParam is handed to the hook but not
// freed here.
void MainInterface::RouteText(uint32_t msg, const char* handler, WPARAM wParam, LPARAM lParam)
{
    Trace(msg, handler);
    if (PassToHook(msg, wParam, lParam)) return;
    std::unique_ptr<char[]> text = TakeText(static_cast<uintptr_t>(lParam));
    CQDLogManager::WriteLog(0, "MainInterface::%s no window takes it yet", handler);
}

// For messages whose parameters are plain values: nothing is freed, so using it for one that
// carries a payload would leak when the hook declines.
void MainInterface::RouteNone(uint32_t msg, const char* handler, WPARAM wParam, LPARAM lParam)
{
    Trace(msg, handler);
    if (PassToHook(msg, wParam, lParam)) return;
    CQDLogManager::WriteLog(0, "MainInterface::%s no window takes it yet", handler);
}

// True means the message is finished with, even if its payload was merely freed; false sends
// HandleMessage on to its other tests. A new case has to trace, then take ownership of every
// parameter that carries a payload, once.
bool MainInterface::DispatchLinkMessage(uint32_t msg, WPARAM w, LPARAM l)
{
    switch (msg) {
    // The braces end the record's life inside the case; without them later labels would jump past
    // its initialisation, which C++ rejects.
    case WM_VLT_LOGIN_RESULT: {
        Trace(msg, "UpdateLoginResault");
        auto record = TakeRecord<vlt::LOGIN_RESULT_INFO>(l);
        // A null record becomes an empty result text, so UpdateLoginResault is called either way.
        UpdateLoginResault(record ? vlt::FieldText(record->text) : std::string());
        return true;
    }
    // The list messages serve as signals: neither parameter is read, and the handlers are called
    // without arguments.
    case WM_VLT_FRIEND_GROUP_LIST: Trace(msg, "UpdateGroup"); UpdateGroup(); return true;
    case WM_VLT_SYS_GROUP_LIST: Trace(msg, "UpdateSysGroup"); UpdateSysGroup(); return true;
    case WM_VLT_FRIEND_LIST: Trace(msg, "UpdateFriend"); UpdateFriend(); return true;
    case WM_VLT_FLOCK_LIST: Trace(msg, "UpdateFlock"); UpdateFlock(); return true;
    case WM_VLT_USER_DETAIL_INFO:
        Trace(msg, "UpdateUserDetailInfo");
        // The temporary unique_ptr hands ownership to the handler, which receives null when lParam
        // was zero and must test for it.
        UpdateUserDetailInfo(TakeRecord<USER_DETAIL_INFO_NEW>(l));
        return true;
    case WM_VLT_FLOCK_INFO:
        Trace(msg, "UpdateFlockInfo");
        UpdateFlockInfo(TakeRecord<FLOCK_DETAIL_INFO>(l));
        return true;
    case WM_VLT_FLOCK_USER_LIST: {
        Trace(msg, "UpdateFlockUserList");
        auto text = TakeText(static_cast<uintptr_t>(l));
        // The handler gets a copy, while the array is freed at the end of the case. The number is
        // the width for this message's text, 128 here and 16 or 256 below, and has to follow the
        // poster's allocation.
        UpdateFlockUserList(TextOf(text, 128));
        return true;
    }
    case WM_VLT_FLOCK_REMOVED: {
        Trace(msg, "DealFlockRemoved");
        auto text = TakeText(static_cast<uintptr_t>(l));
        DealFlockRemoved(TextOf(text, 16));
        return true;
    }
    case WM_VLT_WARNING: {
        Trace(msg, "DealWarningMsg");
        auto text = TakeText(static_cast<uintptr_t>(l));
        DealWarningMsg(TextOf(text, 256));
        return true;
    }
    case WM_VLT_FLOCK_CREATED: {
        Trace(msg, "DealFlockCreated");
        auto text = TakeText(static_cast<uintptr_t>(l));
        DealFlockCreated(TextOf(text, 16));
        return true;
    }
    case WM_VLT_TRANS_FILE_REQ: RouteRecord<TRANS_FILE_REQ>(msg, "DealTransFileReq", w, l); return true;
    case WM_VLT_TRANS_FILE_RSP: RouteRecord<TRANS_FILE_RSP>(msg, "DealTransFileRsp", w, l); return true;
    // The connect answer and the connect request share one record type; the message number and the
    // traced name tell them apart.
    case WM_VLT_TRANS_FILE_CONNECT_RSP: RouteRecord<TRANS_FILE_CONNECT>(msg, "DealTransFileConnectRsp", w, l); return true;
    case WM_VLT_TRANS_FILE_CONNECT_REQ: RouteRecord<TRANS_FILE_CONNECT>(msg, "DealTransFileConnectReq", w, l); return true;
    case WM_VLT_RECV_MESSAGE: {
        Trace(msg, "DealRecvMsg");
        // Both parameters are payloads here, so the hook's true covers the two together; a hook
        // may not take one and leave the other.
        if (PassToHook(msg, w, l)) return true;
        // TakeRecord accepts an LPARAM, so the flag in wParam is wrapped by hand. Both objects are
        // freed when the case ends.
        auto flag = std::unique_ptr<CHAT_FLAG_INFO>(reinterpret_cast<CHAT_FLAG_INFO*>(w));
        auto record = TakeRecord<CVLTChatHistoryInfo>(l);
        // The temporary string behind c_str() lives until the whole WriteLog call is over, so the
        // pointer stays valid for it.
        CQDLogManager::WriteLog(0, "MainInterface::DealRecvMsg no incoming-message handler, message of [%s] dropped",
                                flag ? vlt::FieldText(flag->ChatFlag).c_str() : "");
        return true;
    }
    case WM_VLT_MAIN_TRAY: RouteNone(msg, "DealMainTrayMsg", w, l); return true;
    case WM_VLT_KICKED_OFFLINE: Trace(msg, "Logout"); Logout(); return true;
    case WM_VLT_UPDATE_VERSION: RouteText(msg, "DealUpdateVersion", w, l); return true;
    case WM_VLT_UPDATE_QUIT: RouteNone(msg, "DealUpdateQuit", w, l); return true;
    case WM_VLT_INPUT_STATE: RouteRecord<INPUT_STATE_INFO>(msg, "DealInputState", w, l); return true;
    case WM_VLT_ADD_FRIEND_REQ:
        Trace(msg, "DealAddFriendRequest");
        DealAddFriendRequest(TakeRecord<ADD_FRIEND_REQ>(l));
        return true;
    case WM_VLT_ADD_FRIEND_RSP:
        Trace(msg, "DealAddFriendRspuest");
        DealAddFriendRspuest(TakeRecord<ADD_FRIEND_RSP>(l));
        return true;
    case WM_VLT_DEL_FRIEND_NOTICE: {
        Trace(msg, "DealDelFriendNotice");
        auto notice = TakeRecord<DEL_FRIEND_NOTICE>(l);   // only freed
        return true;
    }
    case WM_VLT_JOIN_FLOCK_REQ:
        Trace(msg, "DealJoinFlockRequest");
        DealJoinFlockRequest(TakeRecord<JOIN_FLOCK_REQ>(l));
        return true;
    case WM_VLT_JOIN_FLOCK_RSP:
        Trace(msg, "DealJoinFlockResult");
        DealJoinFlockResult(TakeRecord<JOIN_FLOCK_RSP>(l));
        return true;
    case WM_VLT_OLD_TRANS_FILE_REQ: RouteRecord<OLD_TRANS_FILE_REQ>(msg, "DealOldTransFileReq", w, l); return true;
    case WM_VLT_OLD_TRANS_FILE_RSP: RouteRecord<OLD_TRANS_FILE_RSP>(msg, "DealOldTransFileRsp", w, l); return true;
    case WM_VLT_OLD_TRANS_FILE_PAGE: RouteText(msg, "PageStateMsg", w, l); return true;
    case WM_VLT_OLD_TRANS_FILE_CANCEL:
        RouteRecord<OLD_TRANS_FILE_CANCEL_INFO>(msg, "DealOldTransFileCancel", w, l);
        return true;
    case WM_VLT_OLD_TRANS_FILE_LINK: RouteRecord<OLD_TRANS_FILE_LINK_INFO>(msg, "InitTransLink", w, l); return true;
    case WM_VLT_OLD_TRANS_FILE_LINK_RSP: {
        Trace(msg, "DealOldTransFileLinkRsp");
        auto text = TakeText(static_cast<uintptr_t>(l));   // only freed
        return true;
    }
    case WM_VLT_PICTURE_RECEIVED: RouteText(msg, "DealPictureReceived", w, l); return true;
    case WM_VLT_UPLOAD_PICTURE_REQ: RouteRecord<UPLOAD_PICTURE_REQ>(msg, "DealUploadPictureReq", w, l); return true;
    case WM_VLT_FRIEND_TREE_REFRESH:
        Trace(msg, "DealFriendTreeRefresh");
        DealFriendTreeRefresh();
        return true;
    case WM_VLT_UPLOAD_ERROR_MSG:
        Trace(msg, "DealUploadErrorMsg");
        DealUploadErrorMsg(TakeRecord<UPLOAD_ERROR_INFO>(l));
        return true;
    case WM_VLT_FILE_TASK_UPDATE: {
        Trace(msg, "DealFileTaskUpdate");
        if (PassToHook(msg, w, l)) return true;
        // Both parameters are texts. They are wrapped just to be freed, and only after the hook
        // has declined.
        auto id = TakeText(w);
        auto key = TakeText(static_cast<uintptr_t>(l));
        return true;
    }
    case WM_VLT_USER_STATE_CHANGE:
        Trace(msg, "DealUserStateChange");
        DealUserStateChange(TakeRecord<USER_STATE_CHANGE>(l));
        return true;
    case WM_VLT_UNHANDLED_NOTICE: {
        Trace(msg, "DealUnhandledNotice");
        auto text = TakeText(static_cast<uintptr_t>(l));   // only freed
        return true;
    }
    case WM_VLT_FLOCK_FILE_SHARED:
        Trace(msg, "DealFlockFileShared");
        DealFlockFileShared(TakeRecord<FLOCK_FILE_SHARE_NOTICE>(l));
        return true;
    case WM_VLT_FLOCK_ALBUM_UPLOADED:
        Trace(msg, "DealFlockAlbumUploaded");
        DealFlockAlbumUploaded(TakeRecord<FLOCK_ALBUM_NOTICE>(l));
        return true;
    case WM_VLT_FLOCK_BAN_USER: {
        Trace(msg, "UpdateFlockBanUser");
        // The hook comes first here as in the Route methods, but when it declines the main window
        // handles the ban itself.
        if (PassToHook(msg, w, l)) return true;
        auto id = TakeText(w);
        auto ban = TakeRecord<BAN_USER_INFO>(l);
        // The ban is lent as a raw pointer and freed after the call, so UpdateFlockBanUser must
        // not keep it.
        UpdateFlockBanUser(TextOf(id, 12), ban.get());
        return true;
    }
    case WM_VLT_USER_CHAT_BULLETIN: {
        Trace(msg, "UpdateUserChatBulletin");
        if (PassToHook(msg, w, l)) return true;
        UpdateUserChatBulletin(TakeRecord<USER_CHAT_BULLETIN>(l));
        return true;
    }
    case WM_VLT_USER_PRODUCT_INFO: {
        Trace(msg, "UpdateUserProductInfo");
        if (PassToHook(msg, w, l)) return true;
        UpdateUserProductInfo(TakeRecord<USER_PRODUCT_INFO>(l));
        return true;
    }
    default:
        return false;
    }
}

// The order decides who sees a message: link messages first, then hot keys, then the window's own
// keys and close commands, and the base class gets what is left.
LRESULT MainInterface::HandleMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam)
{
    if (DispatchLinkMessage(uMsg, wParam, lParam)) return 0;
    if (uMsg == platform::WM_HOTKEY) {
        // The Alt+W id counts only while that key is registered. Any other hot key id is swallowed
        // with 0 and goes no further.
        if (m_bIsRegisterAltW && wParam == m_nHotKeyWId) HotKeyAltW();
        else if (wParam == m_nHotKeyPId) StartScreenCapture();
        return 0;
    }
    // There is no return here, so the base class still receives the mouse move after the window
    // has had its chance to slide in.
    if (uMsg == platform::WM_MOUSEMOVE) SlideIntoViewOnHover();
    // An arrow key that OnArrowKey declines falls through to the tests below and on to the base
    // class.
    if (uMsg == platform::WM_KEYDOWN && OnArrowKey(static_cast<uint32_t>(wParam))) return 1;
    // WM_KEYDOWN carries a key code, not a character, so 'F' matches whether or not Shift is held.
    if (uMsg == platform::WM_KEYDOWN && wParam == 'F' && (toolkit::KeyState() & MK_CONTROL)) {
        OpenShownSearchEdit();
        return 1;
    }
    // Alt+F4, and the desktop's close (title bar, window manager), are the close button.
    if (uMsg == platform::WM_SYSKEYDOWN && wParam == platform::VK_F4) {
        OnClose();
        return 1;
    }
    // The low four bits of a system command's wParam are the system's own, so they are masked off
    // before comparing: 0xF063 becomes 0xF060.
    if (uMsg == platform::WM_SYSCOMMAND && (wParam & 0xFFF0) == platform::SC_CLOSE) {
        OnClose();
        return 0;
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

LRESULT MainInterface::HandleCustomMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled)
{
    // Timers and moves leave this false; a menu click sets it, and the default branch passes it by
    // reference for the base class to set.
    bHandled = false;
    switch (uMsg) {
    case platform::WM_TIMER: OnTimer(wParam); return 0;
    // A move writes nothing itself: it marks the geometry as unsaved and starts timer 1005, so a
    // drag with many moves stays cheap. Timer ticks come in through the case above.
    case platform::WM_MOVE:
        m_bGeometryUnsaved = true;
        StartTimer(1005);
        FitToStrip();
        return 0;
    case platform::WM_MOVING:
        // The pointer is read as a QRect, so the sender of WM_MOVING must pass that type; a zero
        // lParam is skipped.
        if (lParam) OnMoving(*reinterpret_cast<QRect*>(lParam));
        return 0;
    case WM_MENUCLICK: {
        // Set before the null test, so a click without a command also counts as handled.
        bHandled = true;
        auto* cmd = reinterpret_cast<MenuCmd*>(lParam);
        if (!cmd) return 0;
        // The name is copied into a QString before the command is released, because szName belongs
        // to it. OnMenuClick then runs with nothing left to free, whatever the click opens or
        // closes.
        const QString name = QString::fromUtf8(cmd->szName);
        CMenuWnd::FreeMenuCmd(cmd);
        OnMenuClick(name);
        return 0;
    }
    default: return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
    }
}

// Escape is answered here in full and does not reach the base class; other keys go straight there.
// The result is 1 when an edit was abandoned and 0 for any other Escape.
LRESULT MainInterface::ResponseDefaultKeyEvent(WPARAM wParam)
{
    if (wParam == platform::VK_ESCAPE) {
        // The main window stays open on Escape; from the search it returns to the trees, and it abandons the
        // editing of the signature line or of a group's name, whose old text stays.
        CControlUI* focus = m_pm.GetFocus();
        // The focus was read once, before this call, so the next test still judges the control
        // that had it when the key came. The null test keeps "no focus" from matching a control
        // pointer that is itself null.
        if (focus && (focus == m_pSearchUserEdit || focus == m_pSearchTree)) LeaveSearchResults();
        if (focus && (focus == m_pSignatureEdit || focus == m_pChengeGroupNameEdit)) {
            AbandonEditing(static_cast<CEditUI*>(focus));
            return 1;
        }
        return 0;
    }
    return WindowImplBase::ResponseDefaultKeyEvent(wParam);
}

// Borrows the ban from the dispatcher and applies it if three things hold: a chat window for the
// flock exists, the ban is for the logged-in account, and that flock is in front.
void MainInterface::UpdateFlockBanUser(const std::string& flockId, const BAN_USER_INFO* ban)
{
    // The flock's chat shows the user's own ban when the flock is in front; a merged window applies each
    // flock's ban when it comes to the front.
    IVLTChatWindow* chat = OpenChatOf(1, flockId);
    // A null ban ends here too and writes the same log line as a chat that is not open.
    if (!chat || !ban) {
        CQDLogManager::WriteLog(0, "MainInterface::UpdateFlockBanUser no chat of flock [%s]", flockId.c_str());
        return;
    }
    // A ban on another member changes nothing in this user's chat, so it is logged and dropped.
    if (vlt::FieldText(ban->account) != m_data.GetOwnAccount()) {
        CQDLogManager::WriteLog(0, "ChatInterface::UpdateBanUserState return [%s]", vlt::FieldText(ban->account).c_str());
        return;
    }
    // The window found may be a merged one showing something else. If a ban for flock 1001 arrives
    // while flock 1002 is in front, the ids differ and the window is left alone.
    if (chat->GetChatType() == 1 && chat->GetChatId() == flockId) chat->UpdateBanUserState(ban->state, ban->until);
}

// Gives the bulletin to two independent places, the friend's chat window and the person's
// information card. Either may be closed without stopping the other. Both get it by reference, and
// it is freed on return, so they must copy what they keep.
void MainInterface::UpdateUserChatBulletin(std::unique_ptr<USER_CHAT_BULLETIN> bulletin)
{
    CQDLogManager::WriteLog(0, "CVLTUserLink::UpdateUserChatBulletin in");
    if (!bulletin) {
        CQDLogManager::WriteLog(0, "CVLTUserLink::UpdateUserChatBulletin pUserChatBulletin is null");
        return;
    }
    // The merge option does not affect the lookup; it picks which log line is written when no chat
    // was found.
    if (IVLTChatWindow* chat = OpenChatOf(0, vlt::FieldText(bulletin->account)))
        chat->SetUserChatBulletin(*bulletin);
    else if (m_data.m_UserOptions.MergeDisplayChatWin == 1)
        CQDLogManager::WriteLog(0, "CVLTUserLink::UpdateUserChatBulletin m_pMergeChatInterface is null");
    else
        CQDLogManager::WriteLog(0, "CVLTUserLink::UpdateUserChatBulletin pChatInterface is null");
    // Reached whether or not a chat was found, so an open card is updated even with no chat
    // window.
    if (ShowInfoInterface* card = FindShowInfoInterface(vlt::FieldText(bulletin->account))) card->SetChatBulletin(*bulletin);
    else CQDLogManager::WriteLog(1, "CVLTUserLink::UpdateUserChatBulletin pShowInfoInterface is null");
}

// Follows the same two-way path as UpdateUserChatBulletin, and a null record ends it before either
// lookup.
void MainInterface::UpdateUserProductInfo(std::unique_ptr<USER_PRODUCT_INFO> info)
{
    CQDLogManager::WriteLog(0, "CVLTUserLink::UpdateUserProductInfo in");
    if (!info) {
        CQDLogManager::WriteLog(0, "CVLTUserLink::UpdateUserProductInfo pUserProductInfo is null");
        return;
    }
    // Type 0 looks among friends' chats, with the record's account as the conversation id.
    if (IVLTChatWindow* chat = OpenChatOf(0, vlt::FieldText(info->account)))
        chat->SetUserProductInfo(*info);
    else if (m_data.m_UserOptions.MergeDisplayChatWin == 1)
        CQDLogManager::WriteLog(0, "CVLTUserLink::pUserProductInfoTmp m_pMergeChatInterface is null");
    else
        CQDLogManager::WriteLog(0, "CVLTUserLink::pUserProductInfoTmp pChatInterface is null");
    // The chat window received the whole record, while the card gets just its text.
    if (ShowInfoInterface* card = FindShowInfoInterface(vlt::FieldText(info->account))) card->SetProductInfo(vlt::FieldText(info->text));
    else CQDLogManager::WriteLog(1, "CVLTUserLink::pUserProductInfoTmp pShowInfoInterface is null");
}
