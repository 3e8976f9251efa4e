// The data manager's emoticon list, picture cache, web picture transfer and link map.
#include "data/CVLTChatHistoryInfo.h"
#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "data/VLTLinkInterfaces.h"
#include "data/VLTPictureRecords.h"
#include "foundation/CQDLogManager.h"
#include "platform/FileSystem.h"
#include "platform/Profile.h"

// Prepares the emoticon list, the picture cache and the web transfer for a user, then passes the
// pictures of chat messages on to that transfer. LoadUserPictureData sets the web settings, the
// hooks and the password source that m_PictureTransfer works with, so it has to run before
// DownLoadMsgPictures can rely on them. The link map stands apart: its three methods share
// m_LinkFileMap and take m_LinkFileLock for each access.
void CVLTDataManager::LoadUserPictureData()
{
    const std::string programDir = GetProgramDir();
    if (m_FaceList.Load(platform::JoinPath(programDir, "users"), CVLTFaceList::kFaceListResource) == 0)
        CQDLogManager::WriteLog(1, "CVLTDataManager::LoadUserPictureData no emoticon list");
    const std::string userDir = GetUserDir();
    m_PictureCache.SetRoot(userDir.empty() ? std::string() : platform::JoinPath(userDir, "ImageCache"));
    m_PictureCache.CreateMonthImageCacheDir();

    const std::string ini = platform::JoinPath(programDir, "VLTClient.ini");
    // Starts from the settings in force, so fields not read from the ini file keep their values.
    PictureWebSettings settings = m_PictureTransfer.GetSettings();
    settings.webHost = platform::GetPrivateProfileText("options", "WebServer", "", 255, ini);
    settings.businessHost = platform::GetPrivateProfileText("options", "BusinessWebServer", settings.webHost.c_str(), 255, ini);
    std::string scheme = platform::GetPrivateProfileText("options", "WebScheme", "http", 15, ini);
    // Only the exact text https selects https; any other value, HTTPS in capitals included, falls
    // back to http.
    settings.scheme = scheme == "https" ? "https" : "http";
    m_PictureTransfer.SetSettings(settings);

    PictureTransferHooks hooks;
    // The hooks capture this and ask for account, link and window when they are called, so a later
    // change is picked up, but the data manager has to outlive any call through them.
    hooks.identity = [this] {
        PictureWebIdentity me;
        me.account = GetOwnAccount();
        me.userType = GetUserType();
        me.localUserId = GetLocalUserID();
        return me;
    };
    hooks.nextSequence = [this] { return GetNextSequence(); };
    // A fetched flock picture is announced to the main window; a friend's picture is asked of his client
    // over the chat link; failures reach the administrator.
    hooks.mainWindow = [this] { return GetMainWindow(); };
    hooks.sendUploadRequest = [this](const UPLOAD_PICTURE_REQ& request) {
        IVLTUserLink* link = GetUserLink();
        if (link == nullptr || link->SendUploadPictureRequest(request) != 0)
            CQDLogManager::WriteLog(1, "CVLTDataManager::DownLoadMsgPictures no chat link for a friend's picture");
    };
    hooks.reportError = [this](const std::string& text) { SendErrorMsgToAdmin(text); };
    m_PictureTransfer.SetHooks(hooks);
    // The web key of flock pictures is made per request from the password the chat link logged in with.
    m_PictureTransfer.SetPasswordSource([this] {
        IVLTUserLink* link = GetUserLink();
        return link ? link->GetLoginPassword() : std::string();
    });
}

void CVLTDataManager::DownLoadMsgPictures(const CHAT_FLAG_INFO* flag, const CVLTChatHistoryInfo* info)
{
    if (flag == nullptr || info == nullptr)
        return;
    m_PictureTransfer.DownLoadMsgPictures(flag->ChatType, vlt::FieldText(flag->ChatFlag), vlt::FieldText(info->szSendID),
                                          std::string(info->TextView()));
}

int CVLTDataManager::AddToLinkFileMap(const std::string& id, const std::string& value)
{
    if (id.empty() || value.empty())
        return -1;
    std::lock_guard<std::mutex> guard(m_LinkFileLock);
    m_LinkFileMap[id] = value;
    return 0;
}

std::string CVLTDataManager::GetFromLinkFileMap(const std::string& id) const
{
    std::lock_guard<std::mutex> guard(m_LinkFileLock);
    auto it = m_LinkFileMap.find(id);
    return it == m_LinkFileMap.end() ? std::string() : it->second;
}

void CVLTDataManager::DelFromLinkFileMapByPrefix(const std::string& prefix)
{
    std::lock_guard<std::mutex> guard(m_LinkFileLock);
    // The map is ordered, so the ids that share a prefix lie side by side from lower_bound on.
    // With prefix 12 and keys 11, 120, 12a and 13, the loop erases 120 and 12a and stops at 13. An
    // empty prefix matches each key and clears the map.
    auto it = m_LinkFileMap.lower_bound(prefix);
    while (it != m_LinkFileMap.end() && it->first.compare(0, prefix.size(), prefix) == 0)
        it = m_LinkFileMap.erase(it);
}
