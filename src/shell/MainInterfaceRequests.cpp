// MainInterface: the friend and flock requests and answers the chat link hands over (each shown in its own
// window, found again by its key, without the keys of the window the user types in), the flock notices of a
// shared file or uploaded pictures (a system line of the flock's conversation), another client's error report
// and the friend tree's re-sort.
//
// Every handler owns its payload (a unique_ptr from the dispatcher) and frees it on every path.

#include <QApplication>

#include "controls/CFriendTreeUI.h"
#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "foundation/CQDLogManager.h"
#include "link/CVLTLinkExchanges.h"
#include "link/CVLTUserLink.h"
#include "link/VLTExchangeRecords.h"
#include "link/VLTSystemMessage.h"
#include "shell/CVLTClientApp.h"
#include "shell/CVLTWindowRegistry.h"
#include "shell/IVLTFlockWindows.h"
#include "shell/MainInterface.h"
#include "shell/ShellText.h"
#include "toolkit/CWindowWnd.h"

namespace {

// A text a peer chose, made unable to open a link of a system line: the openers "[#", "<#" and "{#" get a
// full-width "＃".
std::string Neutralise(const std::string& gbk)
{
    QString text = shell::FromGbk(gbk);
    for (const char* opener : {"[#", "<#", "{#"})
        text.replace(QLatin1String(opener), QString(QChar(opener[0])) + QChar(0xFF03));
    return shell::ToGbk(text);
}

std::string NameOf(const char* nick, std::size_t nickSize, const char* account, std::size_t accountSize)
{
    std::string name(nick, strnlen(nick, nickSize));
    if (name.empty()) name.assign(account, strnlen(account, accountSize));
    return Neutralise(name.substr(0, 127));
}

}  // namespace

CWindowWnd* MainInterface::MakeRequestWindow(VLTWindowKind kind, const void* record, const std::string& flockName) const
{
    const auto maker = m_commands.requestWindows.find(kind);
    return maker != m_commands.requestWindows.end() && maker->second ? maker->second(kind, record, flockName) : nullptr;
}

bool MainInterface::ShowRequestWindow(VLTWindowKind kind, const std::string& key, const void* payload,
                                      const std::string& flockName, const char* handler, const char* className)
{
    // A peer raised it while the user may be typing in any window: it comes up without the keys, and takes
    // them once the user turns to it.
    CVLTWindowRegistry& registry = GetApp().GetWindowRegistry();
    if (CWindowWnd* open = registry.Find(kind, key)) {
        open->ShowWithoutKeys();
        return true;
    }
    CWindowWnd* window = MakeRequestWindow(kind, payload, flockName);
    if (!window) {
        CQDLogManager::WriteLog(1, "MainInterface::%s New %s error", handler, className);
        return false;
    }
    // Made hidden: its kind and layer are set before its one show (the main window's reason).
    if (!window->Create(nullptr, QString::fromStdString(key),
                        WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU, 0))
        return false;   // a failed creation deleted the window
    registry.Add(kind, key, window);
    if (kind == VLTWindowKind::AddUserReqInterface) window->SetTopmost(true);
    window->CenterWindow();
    window->LeaveKeys(QApplication::activeWindow());
    window->ShowWindow(true);
    return true;
}

void MainInterface::DealAddFriendRequest(std::unique_ptr<ADD_FRIEND_REQ> request)
{
    if (!request) return;
    ShowRequestWindow(VLTWindowKind::AddUserReqInterface, vlt::FieldText(request->requester), request.get(), std::string(),
                      "DealAddFriendRequest", "AddUserReqInterface");
}

void MainInterface::DealAddFriendRspuest(std::unique_ptr<ADD_FRIEND_RSP> answer)
{
    if (!answer) return;
    ShowRequestWindow(VLTWindowKind::AddUserRspInterface, vlt::FieldText(answer->answerer), answer.get(), std::string(),
                      "DealAddFriendRspuest", "AddUserRspInterface");
}

void MainInterface::DealJoinFlockRequest(std::unique_ptr<JOIN_FLOCK_REQ> request)
{
    if (!request) return;
    const std::string flockId = vlt::FieldText(request->flockId);
    auto flock = m_data.GetFromFlockMap(flockId.c_str());
    if (!flock) return;   // not a flock of the user's
    const std::string key =
        CVLTWindowRegistry::RequestKey(flockId, vlt::FieldText(request->applicant)).substr(0, 127);
    ShowRequestWindow(VLTWindowKind::AddFlockReqInterface, key, request.get(), vlt::FieldText(flock->name),
                      "DealJoinFlockRequest", "AddFlockReqInterface");
}

void MainInterface::DealJoinFlockResult(std::unique_ptr<JOIN_FLOCK_RSP> answer)
{
    if (!answer) return;
    ShowRequestWindow(VLTWindowKind::AddFlockRspInterface, vlt::FieldText(answer->flockId), answer.get(), std::string(),
                      "DealJoinFlockResult", "AddFlockRspInterface");
}

void MainInterface::DelayShowFlockSetupInterface(const std::string& flockId, int page)
{
    m_strDelayFlockId = flockId.substr(0, 11);
    m_nDelayFlockPage = page;
    StartTimer(1006);
}

void MainInterface::OpenFlockSetupInterface()
{
    const std::string flockId = m_strDelayFlockId;
    if (flockId.empty()) return;
    CVLTWindowRegistry& registry = GetApp().GetWindowRegistry();
    CWindowWnd* window = registry.Find(VLTWindowKind::FlockSetupInterface, flockId);
    if (window) {
        CVLTWindowRegistry::Raise(window);
    } else {
        window = MakeRequestWindow(VLTWindowKind::FlockSetupInterface, &flockId, std::string());
        if (!window) {
            CQDLogManager::WriteLog(1, "MainInterface::OpenFlockSetupInterface New FlockSetupInterface error");
            return;
        }
        if (!window->Create(nullptr, QString::fromUtf8("群设置"), UI_WNDSTYLE_FRAME & ~(WS_MAXIMIZEBOX | WS_THICKFRAME), 0))
            return;   // a failed creation deleted the window
        registry.Add(VLTWindowKind::FlockSetupInterface, flockId, window);
        window->CenterWindow();
        window->ShowWindow(true);
        if (CVLTUserLink* link = Link()) {
            link->ProcessFlockUserListRequest(flockId);
            if (CVLTLinkExchanges* exchanges = link->Exchanges()) {
                exchanges->ProcessFlockInfoRequest(flockId);
                exchanges->ProcessFlockBanUserRequest(flockId);
            }
        }
    }
    if (auto* setup = dynamic_cast<IVLTFlockSetupWindow*>(window)) setup->ShowPage(m_nDelayFlockPage);
}

void MainInterface::OpenCreateFlockInterface()
{
    GetApp().GetWindowRegistry().Open(VLTWindowKind::CreateFlockInterface, std::string(), [this]() -> CWindowWnd* {
        CWindowWnd* window = MakeRequestWindow(VLTWindowKind::CreateFlockInterface, nullptr, std::string());
        if (!window) {
            CQDLogManager::WriteLog(1, "MainInterface::OpenCreateFlockInterface New CreateFlockInterface error");
            return nullptr;
        }
        if (!window->Create(nullptr, QString::fromUtf8("创建Velinta群"), UI_WNDSTYLE_FRAME & ~(WS_MAXIMIZEBOX | WS_THICKFRAME), 0))
            return nullptr;
        window->CenterWindow();
        window->ShowWindow(true);
        return window;
    });
}

void MainInterface::DealFriendTreeRefresh()
{
    if (m_pFriendTree) m_pFriendTree->SortGroupAndFriend(false);
}

void MainInterface::DealUploadErrorMsg(std::unique_ptr<UPLOAD_ERROR_INFO> info)
{
    if (!info) return;
    UploadErrorMsgPop(vlt::FieldText(info->ownAccount), vlt::FieldText(info->text));
}

std::string MainInterface::FlockShareLine(const FLOCK_FILE_SHARE_NOTICE& d)
{
    const std::string name = NameOf(d.sharerNick, sizeof d.sharerNick, d.sharer, sizeof d.sharer);
    const std::string file = Neutralise(vlt::FieldText(d.fileName));
    const QString line = QString::fromUtf8("%1 共享了一个文件， “%2” [#share(%3)]")
                             .arg(shell::FromGbk(name), shell::FromGbk(file))
                             .arg(d.shareNo);
    return shell::ToGbk(line.left(1023));
}

std::string MainInterface::FlockAlbumLine(const FLOCK_ALBUM_NOTICE& d)
{
    const std::string name = NameOf(d.uploaderNick, sizeof d.uploaderNick, d.uploader, sizeof d.uploader);
    const QString line =
        QString::fromUtf8("%1 上传图片 %2 张 [#album(%3)]").arg(shell::FromGbk(name)).arg(d.pictureCount).arg(d.albumNo);
    return shell::ToGbk(line.left(1023));
}

void MainInterface::DealFlockFileShared(std::unique_ptr<FLOCK_FILE_SHARE_NOTICE> notice)
{
    if (!notice) return;
    InsertSystemMessage(GetHWND(), 1, vlt::FieldText(notice->flockId), 0, FlockShareLine(*notice));
}

void MainInterface::DealFlockAlbumUploaded(std::unique_ptr<FLOCK_ALBUM_NOTICE> notice)
{
    if (!notice) return;
    InsertSystemMessage(GetHWND(), 1, vlt::FieldText(notice->flockId), 0, FlockAlbumLine(*notice));
}
