// The user's folders below <program>/users/<id> and his config.ini: options, alerts, paths, the chat font
// and the flock alerts (members of CVLTDataManager declared in CVLTDataManager.h). No locale is switched
// around these reads and writes: values are GBK bytes and the profile functions pass them through.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "data/CVLTDataManager.h"
#include "data/CVLTPictureCache.h"
#include "data/FixedField.h"
#include "foundation/CQDLogManager.h"
#include "platform/FileSystem.h"
#include "platform/Profile.h"

namespace {

// "您好，我暂时离开，稍后回复您！"
constexpr const char* kDefaultAutoReply =
    "\xC4\xFA\xBA\xC3\xA3\xAC\xCE\xD2\xD4\xDD\xCA\xB1\xC0\xEB\xBF\xAA\xA3\xAC\xC9\xD4\xBA\xF3\xBB\xD8\xB8\xB4\xC4\xFA\xA3\xA1";
// The chat font text with the face "宋体".
constexpr const char* kDefaultChatFont = "80000008FFFFFFF1000B006008600004\xCB\xCE\xCC\xE5";
// Deployment setting: the account that receives error reports.
constexpr const char* kDefaultAdminName = "admin";

// The integer keys of config.ini in the order they are written; the ones that are not read start every
// log-in at 0.
struct IntKey {
    const char* section;
    const char* key;
    // Pointing at the USER_OPTIONS member ties the key to its field, so one table row drives both
    // ReadInts and WriteInts and the two cannot drift apart.
    int32_t USER_OPTIONS::*field;
    // Used when the file lacks the key, and only in rows whose read flag is true.
    int def;
    bool read;
};
// ChatWinTopMost and MergeChatShow have read set to false: ReadInts sets them to 0 whatever the
// file holds, while WriteInts still stores their current value.
const IntKey kOptionInts[] = {
    {"options", "Txtvlt", &USER_OPTIONS::Txtvlt, 1, true},
    {"options", "MD5ImageName", &USER_OPTIONS::MD5ImageName, 1, true},
    {"options", "SearchEngine", &USER_OPTIONS::SearchEngine, 0, true},
    {"options", "ChatWinTopMost", &USER_OPTIONS::ChatWinTopMost, 0, false},
    {"options", "MergeDisplayChatWin", &USER_OPTIONS::MergeDisplayChatWin, 1, true},
    {"options", "HideWindowBeforeCapture", &USER_OPTIONS::HideWindowBeforeCapture, 0, true},
    {"options", "MergeChatShow", &USER_OPTIONS::MergeChatShow, 0, false},
    {"options", "UseAltW", &USER_OPTIONS::UseAltW, 1, true},
    {"options", "SendMessageStyle", &USER_OPTIONS::SendMessageStyle, 0, true},
    {"options", "ShowInputState", &USER_OPTIONS::ShowInputState, 1, true},
    {"options", "AutoLeave", &USER_OPTIONS::AutoLeave, 1, true},
    {"options", "AutoLeaveMins", &USER_OPTIONS::AutoLeaveMins, 5, true},
    {"options", "AutoBusy", &USER_OPTIONS::AutoBusy, 1, true},
};
const IntKey kAlertInts[] = {
    {"alert", "PopwinWhenOnline", &USER_OPTIONS::PopwinWhenOnline, 0, true},
    {"alert", "PopwinWhenUserMsg", &USER_OPTIONS::PopwinWhenUserMsg, 0, false},
    {"alert", "PlaySoundWhenOnline", &USER_OPTIONS::PlaySoundWhenOnline, 0, true},
    {"alert", "PlaySoundWhenUserMsg", &USER_OPTIONS::PlaySoundWhenUserMsg, 1, true},
    {"alert", "PlaySoundWhenFlockMsg", &USER_OPTIONS::PlaySoundWhenFlockMsg, 0, true},
};
// Kept apart from kAlertInts because the load and the save both handle the sound files between the
// two tables.
const IntKey kAlertModeInts[] = {
    {"alert", "UseCommonFlockMsgAlert", &USER_OPTIONS::UseCommonFlockMsgAlert, 1, true},
    {"alert", "CommonFlockMsgAlertType", &USER_OPTIONS::CommonFlockMsgAlertType, 1, true},
};

using TextField = char (USER_OPTIONS::*)[260];
// TextField binds only to 260-byte arrays, so a row naming a member of another size does not
// compile.
struct TextKey {
    const char* section;
    const char* key;
    TextField field;
};
const TextKey kSoundFiles[] = {
    {"alert", "SoundFileOnline", &USER_OPTIONS::SoundFileOnline},
    {"alert", "SoundFileUserMsg", &USER_OPTIONS::SoundFileUserMsg},
    {"alert", "SoundFileFlockMsg", &USER_OPTIONS::SoundFileFlockMsg},
};

// Sets each field named in the table, so no earlier value survives: a key missing from the file
// gives the row's default, an unread row gives 0.
void ReadInts(USER_OPTIONS& o, const IntKey* keys, std::size_t n, const std::string& path)
{
    for (std::size_t i = 0; i < n; ++i)
        o.*(keys[i].field) = keys[i].read ? platform::GetPrivateProfileInt(keys[i].section, keys[i].key, keys[i].def, path) : 0;
}

void WriteInts(const USER_OPTIONS& o, const IntKey* keys, std::size_t n, const std::string& path)
{
    for (std::size_t i = 0; i < n; ++i)
        CVLTDataManager::WriteProfileInt(keys[i].section, keys[i].key, o.*(keys[i].field), path);
}

// The limit of 259 leaves one of the field's 260 bytes for the terminating zero.
void ReadText(char (&field)[260], const char* section, const char* key, const char* def, const std::string& path)
{
    vlt::CopyField(field, platform::GetPrivateProfileText(section, key, def, 259, path));
}

// A failed write is logged and not reported to the caller, so the remaining keys of a save are
// still attempted.
void WriteText(const char* section, const char* key, const char* value, const std::string& path)
{
    if (!platform::WritePrivateProfileString(section, key, value, path))
        CQDLogManager::WriteLog(1, "CVLTDataManager::SaveUserConfig [%s] %s not written", section, key);
}

}  // namespace

// Without a user folder the result is empty rather than a bare config.ini name; the loads and
// saves below test for this and return before they touch a file.
std::string CVLTDataManager::GetUserConfigPath() const
{
    const std::string dir = GetUserDir();
    return dir.empty() ? std::string() : platform::JoinPath(dir, "config.ini");
}

// Makes the folder tree of the current user. The user's own folder comes first, then its
// permissions, then the subfolders, so these are created inside a folder already closed to others.
void CVLTDataManager::CreateUserDir()
{
    const std::string user = GetUserDir();
    if (user.empty()) {
        CQDLogManager::WriteLog(1, "CVLTDataManager::CreateUserDir no usable user id");
        return;
    }
    const std::string month = "ImageCache/" + CVLTPictureCache::GetCurrentMonthText();
    // Parents stand before their children, since MakeDir is called once per level: data must exist
    // before data/flockmessages, and ImageCache before ImageCache/Tmp.
    const char* folders[] = {"data", "data/flockmessages", "data/usermessages", "files", "ImageCache",
                             "ImageCache/Tmp", "ImageCache/Icon"};
    platform::MakeDirs(user);
    // Private to the user, also when an older version made the folder readable by everyone: nothing below it
    // (history, logs, configuration, pictures) is then reachable by other local users.
    ::chmod(platform::ToNativePath(user).c_str(), S_IRWXU);
    for (const char* folder : folders) platform::MakeDir(platform::JoinPath(user, folder));
    // Needs ImageCache from the loop above, and must itself come before the month's own Tmp
    // folder.
    platform::MakeDir(platform::JoinPath(user, month));
    platform::MakeDir(platform::JoinPath(user, month + "/Tmp"));
}

// Fills m_UserOptions from config.ini, then the flock alerts and the chat font. Without a usable
// path it returns at once and leaves the options as they were.
void CVLTDataManager::LoadUserConfig()
{
    const std::string path = GetUserConfigPath();
    if (path.empty()) return;
    USER_OPTIONS& o = m_UserOptions;
    ReadInts(o, kOptionInts, std::size(kOptionInts), path);
    ReadText(o.AutoReplyMsg, "options", "AutoReplyMsg", kDefaultAutoReply, path);
    ReadText(o.AdminName, "options", "AdminName", kDefaultAdminName, path);
    // DBFlag has no row in the tables because it goes through SetDBFlag and GetDBFlag instead of a
    // table field.
    SetDBFlag(platform::GetPrivateProfileInt("options", "DBFlag", 0, path));
    ReadInts(o, kAlertInts, std::size(kAlertInts), path);
    for (const auto& k : kSoundFiles) ReadText(o.*(k.field), k.section, k.key, "", path);
    ReadInts(o, kAlertModeInts, std::size(kAlertModeInts), path);

    const std::string defaultFiles = platform::JoinPath(GetUserDir(), "files");
    // When the key is missing, received files go to the files folder that CreateUserDir makes
    // below the user's folder.
    std::string transfer = platform::GetPrivateProfileText("path", "TransFilePath", defaultFiles.c_str(), 259, path);
    // The result is not tested: a folder that cannot be made still stays the configured path.
    MakeDirectoryPath(transfer);
    // Drops one trailing separator, so "/home/u/recv/" is kept as "/home/u/recv". The empty test
    // must come first, as back() on an empty string is undefined.
    if (!transfer.empty() && (transfer.back() == '/' || transfer.back() == '\\')) transfer.pop_back();
    vlt::CopyField(o.TransFilePath, transfer);
    ReadText(o.QuendalPath, "path", "QuendalPath", "", path);

    // Both calls work out the config path again themselves, so each can also be used alone.
    LoadFlockMsgAlertFromConfig();
    LoadChatFont();
}

// Writes the same keys as LoadUserConfig reads, in the same order, including the integer rows that
// loading ignores. The chat font and the flock alerts are not part of it; SaveChatFontToConfig and
// SaveFlockMsgAlertToConfig store them.
void CVLTDataManager::SaveUserConfig()
{
    CQDLogManager::WriteLog(0, "CVLTDataManager::SaveUserConfig begin");
    const std::string path = GetUserConfigPath();
    if (path.empty()) return;
    const USER_OPTIONS& o = m_UserOptions;
    WriteInts(o, kOptionInts, std::size(kOptionInts), path);
    WriteText("options", "AutoReplyMsg", vlt::FieldText(o.AutoReplyMsg).c_str(), path);
    WriteText("options", "AdminName", vlt::FieldText(o.AdminName).c_str(), path);
    WriteProfileInt("options", "DBFlag", GetDBFlag(), path);
    WriteInts(o, kAlertInts, std::size(kAlertInts), path);
    for (const auto& k : kSoundFiles) WriteText(k.section, k.key, vlt::FieldText(o.*(k.field)).c_str(), path);
    WriteInts(o, kAlertModeInts, std::size(kAlertModeInts), path);
    WriteText("path", "TransFilePath", vlt::FieldText(o.TransFilePath).c_str(), path);
    WriteText("path", "QuendalPath", vlt::FieldText(o.QuendalPath).c_str(), path);
    CQDLogManager::WriteLog(0, "CVLTDataManager::SaveUserConfig end");
}

// The text is 32 hex digits followed by the face. In the default, 000B is size 11, FFFFFFF1 is
// height -15, which is -(11 + 12 / 3), 0060 is resolution 96, 86 is charset 134, and 0004 is the
// face's length in bytes.
void CVLTDataManager::LoadChatFont()
{
    const std::string path = GetUserConfigPath();
    if (path.empty()) return;
    // With a limit of 127, the 32 digits leave up to 95 bytes for the face.
    const std::string text = platform::GetPrivateProfileText("options", "ChatFont", kDefaultChatFont, 127, path);
    MsgFontTextToFontInfo(text.c_str(), &m_ChatFont);
}

// Stores m_ChatFont in the text form that LoadChatFont parses; the two conversions must keep the
// same field widths.
void CVLTDataManager::SaveChatFontToConfig()
{
    const std::string path = GetUserConfigPath();
    if (path.empty()) return;
    WriteText("options", "ChatFont", FontInfoToMsgFontText(m_ChatFont).c_str(), path);
}

// Reads sections FLOCK1, FLOCK2 and so on, and hands each id with its mode to
// AddToFlockMsgAlertMap. This method does not clear the map first.
void CVLTDataManager::LoadFlockMsgAlertFromConfig()
{
    CQDLogManager::WriteLog(0, "CVLTDataManager::LoadFlockMsgAlertFromConfig begin");
    const std::string path = GetUserConfigPath();
    if (path.empty()) return;
    // A damaged count stops at the first missing section.
    const int count = platform::CountNumberedSections(path, platform::GetPrivateProfileInt("FLOCK", "Num", 0, path),
                                                      10000, [](int i) { return "FLOCK" + std::to_string(i); });
    for (int i = 1; i <= count; ++i) {
        // Large enough for any int: 5 letters, at most 11 characters of number and the terminating
        // zero make 17.
        char section[24];
        std::snprintf(section, sizeof section, "FLOCK%d", i);
        // A flock id has up to 11 characters; reading only 10 would give its mode to another flock.
        const std::string flock = platform::GetPrivateProfileText(section, "flockname", "", 11, path);
        // A section without an id is skipped and the loop goes on, so the flocks after it are
        // still loaded.
        if (flock.empty()) continue;
        // A flock stored without MsgAlert gets mode 1.
        AddToFlockMsgAlertMap(flock.c_str(), platform::GetPrivateProfileInt(section, "MsgAlert", 1, path));
    }
    CQDLogManager::WriteLog(0, "CVLTDataManager::LoadFlockMsgAlertFromConfig end");
}

void CVLTDataManager::SaveFlockMsgAlertToConfig()
{
    CQDLogManager::WriteLog(0, "CVLTDataManager::SaveFlockMsgAlertToConfig begin");
    const std::string path = GetUserConfigPath();
    if (path.empty()) return;
    // Held until the last section is written, so two threads saving at once cannot mix their
    // numbered sections. The mutex is recursive, so the same thread may lock it again in a nested
    // call.
    std::lock_guard<std::recursive_mutex> guard(m_FlockAlertLock);
    const std::map<std::string, int> alerts = GetFlockMsgAlertMap();
    // Sections left from a longer list are not removed here. After a change from three flocks to
    // two, FLOCK3 can remain in the file, and Num=2 tells where the list now ends.
    WriteProfileInt("FLOCK", "Num", static_cast<int>(alerts.size()), path);
    int i = 0;
    // The map iterates in id order, so a flock's section number can change between saves. Both
    // keys are rewritten for each section, which keeps every id with its own mode: {"100": 1,
    // "200": 0} gives FLOCK1 with 100 and 1, FLOCK2 with 200 and 0.
    for (const auto& [flock, mode] : alerts) {
        char section[24];
        // The increment comes before the use, so numbering starts at 1 as the loader expects.
        std::snprintf(section, sizeof section, "FLOCK%d", ++i);
        WriteText(section, "flockname", flock.c_str(), path);
        WriteProfileInt(section, "MsgAlert", mode, path);
    }
    CQDLogManager::WriteLog(0, "CVLTDataManager::SaveFlockMsgAlertToConfig end");
}
