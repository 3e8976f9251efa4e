// System integration of the data manager: starting with the desktop session, the single-instance test,
// host names, process search, idle and full-screen detection with the automatic busy and away presence,
// alert sounds, and two path-text helpers (members of CVLTDataManager declared in CVLTDataManager.h).
#include <string>

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "data/VLTAutostartEntry.h"
#include "foundation/CQDLogManager.h"
#include "platform/Autostart.h"
#include "platform/Cp936.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/SingleInstance.h"
#include "platform/SoundPlayer.h"
#include "platform/TcpSocket.h"
#include "platform/UserActivity.h"
#include "platform/UserFolders.h"

namespace {

// "警告", "系统参数错误, 设置开机启动异常！", "开机启动添加注册表失败！"
constexpr const char* kWarning = "\xBE\xAF\xB8\xE6";
constexpr const char* kAutoRunNoFolder =
    "\xCF\xB5\xCD\xB3\xB2\xCE\xCA\xFD\xB4\xED\xCE\xF3, \xC9\xE8\xD6\xC3\xBF\xAA\xBB\xFA\xC6\xF4\xB6\xAF\xD2\xEC\xB3\xA3\xA3\xA1";
constexpr const char* kAutoRunWriteFailed =
    "\xBF\xAA\xBB\xFA\xC6\xF4\xB6\xAF\xCC\xED\xBC\xD3\xD7\xA2\xB2\xE1\xB1\xED\xCA\xA7\xB0\xDC\xA3\xA1";
// "编辑自动回复信息", "编辑个性签名": shown when the text to show is empty.
constexpr const char* kEditAutoReply = "\xB1\xE0\xBC\xAD\xD7\xD4\xB6\xAF\xBB\xD8\xB8\xB4\xD0\xC5\xCF\xA2";
constexpr const char* kEditSignature = "\xB1\xE0\xBC\xAD\xB8\xF6\xD0\xD4\xC7\xA9\xC3\xFB";
constexpr int kErrorIcon = 1;

// At most 255 bytes, never half a GBK character.
std::string Cut255(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        // A byte from 0x81 up takes the next byte with it as one character, unless it is the last
        // byte of the text. With 254 ASCII bytes followed by a two-byte character, 254 + 2 is over
        // 255, so the cut falls at 254.
        const std::size_t step = (static_cast<unsigned char>(text[i]) >= 0x81 && i + 1 < text.size()) ? 2 : 1;
        if (i + step > 255) break;
        i += step;
    }
    return text.substr(0, i);
}

// The entry older versions shared between all folders ran the program file alone and so started the
// default folder: it goes when that folder switches its own entry on or off, so it neither starts the copy
// twice nor keeps starting one the user switched off. Other folders leave it.
void RemoveSharedEntry(const std::string& programDir)
{
    const std::string byDefault = platform::Utf8StdToGbk(platform::DefaultProgramDir());
    // Two conditions guard the removal: this folder has to yield the same start command as the
    // default folder, and the shared entry has to test as set for this executable. Otherwise the
    // entry stays.
    if (vlt::AutostartCommand(programDir) == vlt::AutostartCommand(byDefault) &&
        platform::IsAutostartSet(vlt::kSharedAutostartName, platform::ExecutablePath()))
        platform::RemoveAutostart(vlt::kSharedAutostartName);
}

}  // namespace

void CVLTDataManager::SetAutoRun()
{
    const std::string folder = GetProgramDir();
    switch (platform::SetAutostart(vlt::AutostartName(folder), vlt::AutostartCommand(folder))) {
    case platform::AutostartResult::NoFolder:
        ShowMessageBox(kAutoRunNoFolder, kWarning, kErrorIcon, 0);
        return;
    case platform::AutostartResult::WriteFailed:
        ShowMessageBox(kAutoRunWriteFailed, kWarning, kErrorIcon, 0);
        return;
    default:
        break;
    }
    // Reached only when neither failure was reported, so the shared entry still stands if the
    // folder's own entry could not be written.
    RemoveSharedEntry(folder);
}

void CVLTDataManager::DeleteAutoRun()
{
    const std::string folder = GetProgramDir();
    platform::RemoveAutostart(vlt::AutostartName(folder));
    RemoveSharedEntry(folder);
}

bool CVLTDataManager::CheckSingleInstance()
{
    const std::string name = platform::ExecutableBaseName(platform::ExecutablePath());
    const platform::InstanceResult result = platform::AcquireSingleInstance(name);
    if (result == platform::InstanceResult::Failed)
        CQDLogManager::WriteLog(1, "CVLTDataManager::CheckSingleInstance no lock for %s, taken as the only copy",
                                name.c_str());
    // True means another copy is already running. A failed lock gives false like a successful one,
    // and only the log line tells them apart.
    return result == platform::InstanceResult::AlreadyRunning;
}

std::string CVLTDataManager::ResolveHostAddress(const char* host)
{
    if (host == nullptr) return std::string();
    const auto address = platform::ResolveIPv4(host);
    // An unresolved name comes back unchanged, so a non-empty result isn't proof of an address;
    // null gives an empty text.
    return address ? *address : std::string(host);
}

int CVLTDataManager::FindProcessByName(const char* name)
{
    return name ? static_cast<int>(platform::FindProcessByName(name)) : 0;
}

// ---- Idle, full screen, automatic busy and away -------------------------------------------------

CVLTShellServices* CVLTDataManager::MainWindowServices() const
{
    CVLTShellServices* shell = m_pServices.load();
    return shell && shell->HasMainWindow() ? shell : nullptr;
}

void CVLTDataManager::DeleteTaskbarTab(platform::HWND hwnd)
{
    if (CVLTShellServices* shell = m_pServices.load()) shell->DeleteTaskbarTab(hwnd);
}

// Runs the question with m_DesktopLock held, so SetUserActivity can't swap the source while it is
// in use. The question must not call a method that takes this lock, since one thread can't lock a
// std::mutex twice. Without a source the answer is false, logged once until SetUserActivity is
// called again.
bool CVLTDataManager::AskUserActivity(const std::function<bool(platform::IUserActivity&)>& ask)
{
    std::lock_guard<std::mutex> guard(m_DesktopLock);
    if (m_pUserActivity) return ask(*m_pUserActivity);
    if (!m_bNoActivityLogged) {
        CQDLogManager::WriteLog(1, "CVLTDataManager::AskUserActivity no activity source, the user counts as present");
        m_bNoActivityLogged = true;
    }
    return false;
}

void CVLTDataManager::SetUserActivity(platform::IUserActivity* activity)
{
    std::lock_guard<std::mutex> guard(m_DesktopLock);
    m_pUserActivity = activity;
    m_bNoActivityLogged = false;
}

bool CVLTDataManager::IsHaveFullscreen()
{
    return AskUserActivity([](platform::IUserActivity& activity) { return activity.IsFullscreenWindowActive(); });
}

bool CVLTDataManager::IsIdleTimeout()
{
    // Minutes become milliseconds in 64 bits: 5 minutes give 300000. In 32 bits the product would
    // overflow from 35792 minutes on. A limit of 0 is met by any idle time.
    const int64_t limit = static_cast<int64_t>(m_UserOptions.AutoLeaveMins) * 60000;
    return AskUserActivity([limit](platform::IUserActivity& activity) {
        return static_cast<int64_t>(activity.IdleMilliseconds()) >= limit;
    });
}

void CVLTDataManager::CheckAutoBusy()
{
    if (m_UserOptions.AutoBusy != 1) return;
    CVLTShellServices* shell = MainWindowServices();
    const int state = GetOnlineState();
    // State 1 becomes 2 when a full-screen window is active. The way back needs m_bAutoBusy, which
    // keeps a state 2 without that mark in place when the full screen ends.
    if (state == 1 && IsHaveFullscreen()) {
        if (shell) shell->SetUserState(2, 1);
        m_bAutoBusy.store(true);
    } else if (state == 2 && m_bAutoBusy.load() && !IsHaveFullscreen()) {
        if (shell) shell->SetUserState(1, 1);
        m_bAutoBusy.store(false);
    }
}

// Moves the presence from state 1 to 3 on idleness and back on activity. The return needs
// m_bManualAway to be clear, so an away state marked as manual stays even when the user is active.
// Without a main window neither change is made, and a later call tries again.
void CVLTDataManager::CheckAutoLeave()
{
    if (m_UserOptions.AutoLeave != 1) return;
    CVLTShellServices* shell = MainWindowServices();
    const int state = GetOnlineState();
    if (state == 1 && IsIdleTimeout()) {
        if (!shell) return;
        shell->SetUserState(3, 1);
        // The auto-reply text takes the place of the signature while away; the return to state 1
        // shows the own signature again.
        const std::string reply = vlt::FieldText(m_UserOptions.AutoReplyMsg);
        shell->ShowSignature(Cut255(reply.empty() ? kEditAutoReply : reply));
    } else if (state == 3 && !m_bManualAway.load() && !IsIdleTimeout()) {
        if (!shell) return;
        shell->SetUserState(1, 1);
        const std::string signature = vlt::FieldText(GetOwnUserInfo().user.signature);
        shell->ShowSignature(Cut255(signature.empty() ? kEditSignature : signature));
    }
}

// ---- Sounds ---------------------------------------------------------------------------------------

void CVLTDataManager::SetSoundPlayer(platform::ISoundPlayer* player)
{
    std::lock_guard<std::mutex> guard(m_DesktopLock);
    m_pSoundPlayer = player;
}

void CVLTDataManager::MessagePrompt(int event)
{
    CQDLogManager::WriteLog(0, "CVLTDataManager::MessagePrompt begin");
    struct Alert {
        int32_t USER_OPTIONS::*play;
        char (USER_OPTIONS::*file)[260];
        const char* builtIn;
    };
    // Indexed by event: 0, 1 and 2 pick the option that switches the sound on, the user's own file
    // and the built-in one. Event 1 reads PlaySoundWhenUserMsg and SoundFileUserMsg, and plays
    // sounds/166.wav when the file field is empty. A new row needs the bound in the test below
    // raised too.
    static const Alert kAlerts[] = {
        {&USER_OPTIONS::PlaySoundWhenOnline, &USER_OPTIONS::SoundFileOnline, "sounds/164.wav"},
        {&USER_OPTIONS::PlaySoundWhenUserMsg, &USER_OPTIONS::SoundFileUserMsg, "sounds/166.wav"},
        {&USER_OPTIONS::PlaySoundWhenFlockMsg, &USER_OPTIONS::SoundFileFlockMsg, "sounds/163.wav"},
    };
    if (event >= 0 && event < 3 && m_UserOptions.*(kAlerts[event].play) != 0) {
        const std::string file = vlt::FieldText(m_UserOptions.*(kAlerts[event].file));
        std::lock_guard<std::mutex> guard(m_DesktopLock);
        platform::ISoundPlayer* player = m_pSoundPlayer;
        if (!player) {
            CQDLogManager::WriteLog(0, "CVLTDataManager::MessagePrompt no sound player");
        } else if (file.empty()) {
            player->PlayResource(kAlerts[event].builtIn);
        } else {
            player->PlayFile(platform::ToNativePath(file));
        }
    }
    CQDLogManager::WriteLog(0, "CVLTDataManager::MessagePrompt end");
}

// ---- Text helpers ---------------------------------------------------------------------------------

void CVLTDataManager::ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    // find would match an empty "from" at each position up to the end, and the loop would never
    // finish.
    if (from.empty()) return;
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        // Replacing a by aa in the text aa gives aaa with pos 2, then aaaa with pos 4, where find
        // has nothing left.
        text.replace(pos, from.size(), to);
        pos += to.size();   // continue after the inserted text, so a "to" holding "from" ends
    }
}

std::string CVLTDataManager::GetFileNameFromPath(const std::string& path)
{
    // Both separators count; a "\\" that is the second byte of a GBK character is not one.
    std::size_t start = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        if (c >= 0x81 && c <= 0xFE && i + 1 < path.size()) {
            ++i;
        } else if (c == '/' || c == '\\') {
            start = i + 1;
        }
    }
    // start is one past the last separator: for C:\dir/a.txt it is 7, giving a.txt. No separator
    // gives the whole path; a path that ends in one gives an empty name.
    return path.substr(start);
}
