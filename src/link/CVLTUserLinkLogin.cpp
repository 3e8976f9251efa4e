// The log-in exchange of the chat link: the request (100) and the handler of its answer (99).
#include <filesystem>
#include <fstream>

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "data/VLTWindowMessages.h"
#include "foundation/CQDLogManager.h"
#include "foundation/CQDSocket.h"
#include "link/CVLTUserLink.h"
#include "platform/FileSystem.h"
#include "platform/MessageRouter.h"

namespace {

constexpr const char* kLoginSucceeded = "\xb5\xc7\xc2\xbc\xb3\xc9\xb9\xa6\x20\x21";         // 登录成功 !
constexpr const char* kServiceName = "\xbd\xf0\xc8\xda\xb9\xa4\xb3\xcc\xca\xa6";            // 金融工程师

void FreeLoginResult(void* p) { delete static_cast<vlt::LOGIN_RESULT_INFO*>(p); }

// An account from the server becomes a folder name: refuse what would leave the users folder or hold a
// control character.
bool IsSafeFolderName(const std::string& name) { return CVLTDataManager::IsValidFolderId(name); }

}  // namespace

void CVLTUserLink::ProcessLoginRequest(const std::string& account, const std::string& password)
{
    {
        // Kept as typed for the re-log-in of every reconnection (at most 12 characters each).
        std::lock_guard<std::mutex> guard(m_identityLock);
        if (account.data() != m_account)
            vlt::CopyField(m_account, account);
        vlt::CopyField(m_password, password);
    }
    vlt::Frame frame = vlt::BuildLoginRequest(account, password, m_model.GetVersion(),
                                              static_cast<uint8_t>(m_model.GetLastOnlineState()));
    SendFrame(frame);
    std::fill(frame.begin(), frame.end(), 0);
    m_model.SetLoginAccount(account.substr(0, 31));
}

void CVLTUserLink::ProcessLoginResponse(const vlt::FrameView& f)
{
    vlt::LoginAnswer answer;
    if (!vlt::ReadLoginAnswer(f.body, answer)) {
        CQDLogManager::WriteLog(1, "CVLTUserLink::ProcessLoginResponse short answer (%d bytes)", static_cast<int>(f.body.size()));
        return;
    }
    // A list that a reconnection cut off is not continued by the new connection.
    m_gatewayPages.clear();
    auto* record = new vlt::LOGIN_RESULT_INFO(answer.record);
    const std::string account = vlt::FieldText(answer.profile.user.account);
    const std::string nick = vlt::FieldText(answer.profile.user.nickName);
    const uint8_t presence = answer.profile.user.state;
    if (answer.result != 0) {
        CQDLogManager::WriteLog(0, "CVLTUserLink::ProcessLoginResponse  %s %s", nick.c_str(), kLoginSucceeded);
        m_status = 4;
        m_pingPending = false;
        if (auto socket = GetSocket())
            socket->SetLoginState();
        // The windows read what SetUserInfo loads (the user's options, recent chats, emoticons) on the GUI
        // thread, at every log-in a reconnection makes too: it is loaded there, ahead of the windows' queued
        // work, and this thread waits for it as for a window's hand-over. Past that wait the call still runs
        // in its turn, before the log-in result reaches a window; a stop of the link on the GUI thread runs
        // it while it waits for this thread.
        IVLTLinkModel& model = m_model;
        if (!platform::RunOnGuiWaiting([&model, profile = answer.profile] { model.SetUserInfo(profile); },
                                       std::chrono::milliseconds(m_timings.handoverWaitMs)))
            CQDLogManager::WriteLog(1, "CVLTUserLink::ProcessLoginResponse the user not set within %d ms: the link goes on",
                                    m_timings.handoverWaitMs);
        if (IsSafeFolderName(account)) {
            CQDLogManager::InitLog(m_model.GetProgramDir() + "/users/" + account);
            CQDLogManager::WriteLog(0, "CVLTUserLink::ProcessLoginResponse  %s %s", nick.c_str(), kLoginSucceeded);
        } else {
            CQDLogManager::WriteLog(1, "CVLTUserLink::ProcessLoginResponse unusable account folder name");
        }
        const platform::HWND main = m_services.GetMainWindow();
        const platform::HWND login = m_services.GetLoginWindow();
        if (main != nullptr || login != nullptr)
            SendToWindowAndWait(main != nullptr ? main : login, WM_VLT_LOGIN_RESULT, record, FreeLoginResult);
        else
            FreeLoginResult(record);
        AddLoginContacts(answer.profile);
    } else {
        const platform::HWND login = m_services.GetLoginWindow();
        if (login != nullptr)
            SendToWindowAndWait(login, WM_VLT_LOGIN_RESULT, record, FreeLoginResult);
        else
            FreeLoginResult(record);
    }
    if (presence != 0)
        m_model.WriteOnlineState(account, presence);
}

void CVLTUserLink::AddLoginContacts(const USER_DETAIL_INFO& profile)
{
    const uint8_t type = profile.user.userType;
    const std::string account = vlt::FieldText(profile.user.account);
    auto addContact = [this](const std::string& id, const std::string& nick) {
        auto* info = new FRIEND_INFO();
        vlt::CopyField(info->user.account, id);
        vlt::CopyField(info->user.nickName, nick);
        info->user.state = VLT_STATE_ONLINE;
        info->groupId = 0;
        m_model.AddToFriendMap(info);
    };
    if (type == 8) {
        if (!IsSafeFolderName(account))
            return;
        namespace fs = std::filesystem;
        // The program's paths are GBK text: the folder is named to the system in its native form, and each
        // listed name comes back as GBK (a home folder or a contact folder in Chinese).
        const std::string folder = m_model.GetProgramDir() + "/users/" + account + "/data/usermessages";
        std::error_code ec;
        for (fs::directory_iterator it(platform::ToNativePath(folder), ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = platform::FromNativeName(it->path().filename().string());
            if (!IsSafeFolderName(name)) {
                CQDLogManager::WriteLog(1, "CVLTUserLink::ProcessLoginResponse skipped folder [%s]", name.c_str());
                continue;
            }
            std::string nick;
            std::ifstream file(platform::ToNativePath(folder + "/" + name + "/" + name + ".txt"), std::ios::binary);
            if (file && std::getline(file, nick)) {
                if (!nick.empty() && nick.back() == '\r')
                    nick.pop_back();
            }
            addContact(name, nick);
        }
    } else if (type > 5) {
        addContact("service", kServiceName);
    } else if (type == 1) {
        ProcessUserChatBulletinRequest(account);
    }
}
