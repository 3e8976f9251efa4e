// The data manager's chat services: the history store and its database statements, the receipt watchdog's
// round, the stored-message pacer's round, speaking bans, unshown messages, recent chats, and the error
// reports to the administrator account and the crash report left by an abnormal exit.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "data/CVLTDataManager.h"
#include "data/CVLTImageWriter.h"
#include "data/FixedField.h"
#include "data/VLTWindowMessages.h"
#include "foundation/CQDLogManager.h"
#include "platform/Cp936.h"
#include "platform/CrashReport.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/Profile.h"

namespace {

const char kErrorMarker[] = "\xA1\xBE" "ERROR MSG" "\xA1\xBF";    // 【ERROR MSG】
const char kNoSuchFolder[] = "\xC2\xB7\xBE\xB6\xB2\xBB\xB4\xE6\xD4\xDA";  // 路径不存在

// The three characters after "[bs" or "[hz" read as a decimal number, stopping at the first non-digit.
int ReadStamp(const char* digits)
{
    int value = 0;
    for (int i = 0; i < 3 && digits[i] >= '0' && digits[i] <= '9'; ++i) value = value * 10 + (digits[i] - '0');
    return value;
}

}  // namespace

void CVLTDataManager::InitChatParts()
{
    m_HistoryDatabase.SetConnectionSource([this] { return GetHistoryDB(); }, &m_DBLock);
    m_HistoryDatabase.SetErrorReporter([this](const std::string& text) { SendErrorMsgToAdmin(text); });
    m_ChatHistoryList.SetDatabase(&m_HistoryDatabase, [this] { return GetDBFlag() == 2; });
    m_ChatHistoryList.SetHeaderSink(
        [this](const std::string& name, int kind, const std::string& text) { SetContactHeader(name, kind, text); });
    m_RecentChatList.SetIniPathSource([this] {
        const std::string dir = GetUserDir();
        return dir.empty() ? std::string() : platform::JoinPath(dir, "config.ini");
    });
    m_RecentChatList.SetLastMessageTimeSource(
        [this](const std::string& chatFlag) { return m_ChatHistoryList.GetLastMessageTime(chatFlag); });
    m_RecentChatList.SetErrorReporter([this](const std::string& text) { SendErrorMsgToAdmin(text); });
    // A stored message a run that ended may have written is looked for in the user's day files.
    m_KeepMsgQueue.SetSettler([this](const KEEP_MSG_ITEM& item, const std::string& dayFile, uint64_t offset, const std::string& bytes) {
        const std::string dir = GetUserDir();
        return !dir.empty() && SettleKeptRecord(platform::JoinPath(dir, "data"), item, dayFile, offset, bytes);
    });
    // A day file about to be replaced (a recall, an import's merge, also of another user's folder before the
    // log-in) may move a record such a run wrote: the runs' spill files of that user are settled first.
    m_ChatHistoryList.SetBeforeReplace([this](const std::string& dataDir) {
        const std::size_t slash = dataDir.rfind('/');
        if (slash == std::string::npos) return;
        CVLTKeepMsgQueue::SettleLeft(KeepMsgSpillPath(dataDir.substr(0, slash)),
                                     [this, dataDir](const KEEP_MSG_ITEM& item, const std::string& dayFile, uint64_t offset,
                                                     const std::string& bytes) {
                                         return SettleKeptRecord(dataDir, item, dayFile, offset, bytes);
                                     });
    });
}

std::string CVLTDataManager::KeepMsgSpillPath(const std::string& userDir)
{
    return userDir.empty() ? std::string() : platform::JoinPath(userDir, "KeepMsgQueue.tmp");
}

bool CVLTDataManager::SettleKeptRecord(const std::string& dataDir, const KEEP_MSG_ITEM& item, const std::string& dayFile,
                                       uint64_t offset, const std::string& bytes)
{
    return m_ChatHistoryList.SettleRecord(dataDir, item.chatFlag->ChatType, vlt::FieldText(item.chatFlag->ChatFlag), dayFile,
                                          offset, bytes);
}

void CVLTDataManager::ClearChatParts()
{
    ClearUnShowChatMsgMap();
    ClearRecentChatDataVec();
    m_MsgReceiptMap.Clear();
    m_KeepMsgQueue.Clear();
}

bool CVLTDataManager::LoadHistory()
{
    const std::string dir = GetUserDir();
    if (dir.empty()) return false;
    const std::string data = platform::JoinPath(dir, "data");
    const bool friends = m_ChatHistoryList.LoadHistoryIndex(data, 0);
    const bool flocks = m_ChatHistoryList.LoadHistoryIndex(data, 1);
    return friends || flocks;
}

// ---- Receipts -----------------------------------------------------------------------------------

void CVLTDataManager::SetChatWindowFinders(std::function<platform::HWND()> merged,
                                           std::function<platform::HWND(const std::string&)> chat)
{
    std::lock_guard<std::mutex> guard(m_WindowFinderLock);
    m_MergedWindowFinder = std::move(merged);
    m_ChatWindowFinder = std::move(chat);
}

bool CVLTDataManager::AddMsgReceipt(const std::string& conversation, int32_t sendTime, int32_t stamp)
{
    return m_MsgReceiptMap.Add(conversation, sendTime, stamp);
}

bool CVLTDataManager::DelMsgReceipt(const std::string& key) { return m_MsgReceiptMap.Remove(key); }

int CVLTDataManager::SweepMsgReceipts(int32_t now)
{
    std::vector<MSG_RECEIPT_TIMEOUT_INFO> failed = m_MsgReceiptMap.Sweep(now);
    for (MSG_RECEIPT_TIMEOUT_INFO& entry : failed) {
        platform::HWND target = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_WindowFinderLock);
            // A message the user sent carries his own account as sender, so the window is found by the
            // conversation the key names, not by the sender.
            if (m_UserOptions.MergeDisplayChatWin) target = m_MergedWindowFinder ? m_MergedWindowFinder() : nullptr;
            else target = m_ChatWindowFinder ? m_ChatWindowFinder(entry.conversation) : nullptr;
        }
        if (target == nullptr) {
            CQDLogManager::WriteLog(0, "CVLTDataManager::MsgReceiptOverTimeProc no window for [%s]", entry.key.c_str());
            continue;
        }
        auto* info = new MSG_RECEIPT_TIMEOUT_INFO(std::move(entry));
        if (!platform::PostMessage(target, WM_VLT_MSG_RECEIPT_TIMEOUT, 0, reinterpret_cast<platform::LPARAM>(info),
                                   [info] { delete info; }))
            delete info;
    }
    return static_cast<int>(failed.size());
}

// ---- Stored messages ----------------------------------------------------------------------------

int CVLTDataManager::PushKeepMsg(std::unique_ptr<KEEP_MSG_ITEM> item) { return m_KeepMsgQueue.Push(std::move(item)); }

std::unique_ptr<KEEP_MSG_ITEM> CVLTDataManager::PopKeepMsg() { return m_KeepMsgQueue.Pop(); }

std::size_t CVLTDataManager::GetKeepMsgCount() const { return m_KeepMsgQueue.Count(); }

std::size_t CVLTDataManager::GetKeepMsgCountInMemory() const { return m_KeepMsgQueue.CountInMemory(); }

bool CVLTDataManager::NoteKeepMsgWrite(uint64_t ticket, const std::string& dayFile, uint64_t offset, std::string_view bytes)
{
    return m_KeepMsgQueue.NoteWrite(ticket, dayFile, offset, bytes);
}

void CVLTDataManager::KeepMsgDone(uint64_t ticket) { m_KeepMsgQueue.Done(ticket); }

bool CVLTDataManager::KeepMsgComesNext(uint64_t ticket) const { return m_KeepMsgQueue.ComesNext(ticket); }

void CVLTDataManager::GiveBackKeepMsg(std::unique_ptr<KEEP_MSG_ITEM> item) { m_KeepMsgQueue.GiveBack(std::move(item)); }

void CVLTDataManager::KeepMsgNotWritten(std::unique_ptr<KEEP_MSG_ITEM> item, bool shown)
{
    m_KeepMsgQueue.NotWritten(std::move(item), shown);
}

bool CVLTDataManager::KeepMsgShown(uint64_t ticket) const { return m_KeepMsgQueue.Shown(ticket); }

bool CVLTDataManager::KeepMsgHoldsShown() const { return m_KeepMsgQueue.HoldsShown(); }

void CVLTDataManager::StopKeepMsgPacer()
{
    m_KeepMsgQueue.Hold(true);
    // A round already under way may have taken a message out and not yet given it back (its window is
    // gone); the pacer ends first, so that message is back in the queue when this returns.
    m_KeepMsgThread.Stop();
}

void CVLTDataManager::HoldKeepMsgPacer(bool held) { m_KeepMsgQueue.Hold(held); }

std::deque<std::unique_ptr<KEEP_MSG_ITEM>> CVLTDataManager::TakeKeepMsgsForQuit(std::size_t max)
{
    StopKeepMsgPacer();
    return m_KeepMsgQueue.Take(max);
}

std::map<std::pair<int, std::string>, int> CVLTDataManager::TakeKeepMsgsNotKept() { return m_KeepMsgQueue.TakeNotKept(); }

bool CVLTDataManager::DealOneKeepMsg()
{
    // While the GUI thread is far behind, a message stays in the queue (in memory or its file) rather than
    // joining the GUI thread's queue, which only memory holds.
    if (platform::PendingPosts() >= platform::kGuiBacklogLimit) return false;
    std::unique_ptr<KEEP_MSG_ITEM> item = PopKeepMsg();
    if (!item) return false;
    // A message that does not reach the main window goes back where it was, for the next round or for
    // the end of the program, which writes it to the history.
    auto giveBack = [this](CHAT_FLAG_INFO* flag, CVLTChatHistoryInfo* message) {
        auto back = std::make_unique<KEEP_MSG_ITEM>();
        back->chatFlag.reset(flag);
        back->message.reset(message);
        m_KeepMsgQueue.GiveBack(std::move(back));
    };
    CHAT_FLAG_INFO* flag = item->chatFlag.release();
    CVLTChatHistoryInfo* message = item->message.release();
    const platform::HWND main = GetMainWindow();
    if (main == nullptr ||
        !platform::PostMessage(main, WM_VLT_RECV_MESSAGE, reinterpret_cast<platform::WPARAM>(flag),
                               reinterpret_cast<platform::LPARAM>(message),
                               [giveBack, flag, message] { giveBack(flag, message); })) {
        if (!m_KeepMsgNoWindowLogged.exchange(true))
            CQDLogManager::WriteLog(1, "CVLTDataManager::DealKeepMsgProc no main window, message of [%s] kept",
                                    vlt::FieldText(flag->ChatFlag).c_str());
        giveBack(flag, message);
        return false;
    }
    m_KeepMsgNoWindowLogged.store(false);
    return true;
}

// ---- Speaking bans and groups -------------------------------------------------------------------

void CVLTDataManager::ModifyBanUserInfo(const std::string& flockId, const std::string& account, uint8_t state,
                                        CTimeValue until)
{
    m_BanUserMap.Modify(flockId, account, state, until.GetTime());
}

uint8_t CVLTDataManager::GetBanUserState(const std::string& flockId, const std::string& account) const
{
    return m_BanUserMap.GetState(flockId, account);
}

CTimeValue CVLTDataManager::GetBanUserTime(const std::string& flockId, const std::string& account) const
{
    CTimeValue until;
    until.SetTime(m_BanUserMap.GetTime(flockId, account));
    return until;
}

void CVLTDataManager::SetFriendGroupID(const char* account, int groupId)
{
    if (account == nullptr || *account == '\0' || groupId < 0 || groupId > GetMaxGroupID()) return;
    UpdateFriend(account, [groupId](FRIEND_INFO& info) { info.groupId = groupId; });
}

bool CVLTDataManager::SaveIconToFile(const VLT_ICON_IMAGE* icon, const std::string& path)
{
    if (icon == nullptr)
        return false;
    if (!CVLTImageWriter::SaveIcon(path, *icon)) {
        CQDLogManager::WriteLog(1, "CVLTDataManager::SaveIconToFile %s not written", path.c_str());
        return false;
    }
    return true;
}

// ---- Error-log upload and the chat-history download ----------------------------------------------

void CVLTDataManager::AskUploadErrorLog()
{
    const std::string report = GetCrashReportPath();
    if (m_pTransferServices.load() == nullptr)      // nothing could upload it: not asked, kept
        return;
    if (!platform::FileExists(report) || !std::ifstream(platform::ToNativePath(report), std::ios::binary))
        return;
    int idle = 0;
    if (!m_nUploadQuestion.compare_exchange_strong(idle, 1)) {
        CQDLogManager::WriteLog(0, "CVLTDataManager::AskUploadErrorLog already asked");
        return;
    }
    // The question waits for the user: it belongs to the GUI thread, never to the link's receive thread.
    platform::PostTask([this, report] { AnswerUploadErrorLog(report); });
}

void CVLTDataManager::AnswerUploadErrorLog(const std::string& report)
{
    CVLTShellServices* shell = m_pServices.load();
    if (shell == nullptr || !platform::FileExists(report)) {
        // No one to ask (or the report went meanwhile): the report stays for the next run.
        CQDLogManager::WriteLog(0, "CVLTDataManager::AskUploadErrorLog not asked: %s", report.c_str());
        m_nUploadQuestion.store(0);
        return;
    }
    static const char kQuestion[] =
        "\xBC\xEC\xB2\xE2\xB5\xBD\xC9\xCF\xD2\xBB\xB4\xCE\xB3\xCC\xD0\xF2\xCD\xCB\xB3\xF6\xB4\xE6\xD4\xDA\xD2\xEC\xB3\xA3\r\n"
        "\xCA\xC7\xB7\xF1\xC9\xCF\xB4\xAB\xB4\xED\xCE\xF3\xBC\xC7\xC2\xBC\xC8\xD5\xD6\xBE\xB0\xEF\xD6\xFA\xB3\xCC\xD0\xF2\xD3\xC5\xBB\xAF";
    static const char kTitle[] = "\xD2\xEC\xB3\xA3\xCD\xCB\xB3\xF6\xCC\xE1\xCA\xBE";    // 异常退出提示
    if (shell->ShowMessageBox(nullptr, kQuestion, kTitle, 1, 1) == 0) {
        DeleteFileByShell(report);              // declined: the question is not asked again
        m_nUploadQuestion.store(0);
        return;
    }
    auto task = std::make_unique<TRANS_FILE_TASK>();
    const std::string own = GetOwnAccount();
    const std::string md5 = GetFileMD5(report);
    vlt::CopyField(task->sender, own.c_str());
    vlt::CopyField(task->receiver, "ERRORMSG");
    task->localPath = report;
    vlt::CopyField(task->fileName, report.substr(report.find_last_of('/') + 1).c_str());
    vlt::CopyField(task->md5, md5.c_str());
    const std::string key = own + "-ERRORMSG-" + md5;
    vlt::CopyField(task->key, key.c_str());
    task->kind = 6;
    task->direction = 0;
    task->fileServerIndex = GetCurFileServerIndex();
    task->fileSize = GetFileLength(report);
    const int serverIndex = task->fileServerIndex;
    IVLTFileTransferServices* transfers = m_pTransferServices.load();
    const int started = transfers ? transfers->StartTransAFile(std::move(task)) : -1;
    if (started != 0) {
        // Nothing is uploading, so the server is not told to expect the report; it stays for the next run.
        CQDLogManager::WriteLog(1, "CVLTDataManager::AskUploadErrorLog upload not started (%d)", started);
        m_nUploadQuestion.store(0);
        return;
    }
    m_nUploadQuestion.store(2);
    if (IVLTUserLink* link = GetUserLink())
        link->SendUploadErrorMsg(serverIndex);
}

int CVLTDataManager::AddTransFileTask(int kind)
{
    if (kind != 0)
        return -1;
    auto task = std::make_unique<TRANS_FILE_TASK>();
    vlt::CopyField(task->sender, "HISTORYFILE");
    vlt::CopyField(task->receiver, GetOwnAccount().c_str());
    vlt::CopyField(task->md5, "HISTORYFILE");
    vlt::CopyField(task->key, "HISTORYFILE");
    task->kind = 6;
    task->direction = 1;
    IVLTFileTransferServices* transfers = m_pTransferServices.load();
    if (transfers == nullptr) {
        CQDLogManager::WriteLog(1, "CVLTDataManager::AddTransFileTask no transfer manager");
        return -1;
    }
    return transfers->StartTransAFile(std::move(task));
}

// ---- Recent chats -------------------------------------------------------------------------------

void CVLTDataManager::AddToRecentChatDataVec(RECENT_CHAT_DATA* record, bool refresh)
{
    m_RecentChatList.Add(std::unique_ptr<RECENT_CHAT_DATA>(record), refresh);
}

// ---- Error reports ------------------------------------------------------------------------------

int CVLTDataManager::SendErrorMsgToAdmin(const std::string& text)
{
    CQDLogManager::WriteLog(1, "%s", text.c_str());
    const std::string admin = vlt::FieldText(m_UserOptions.AdminName);
    const USER_DETAIL_INFO own = GetOwnUserInfo();
    const std::string account = vlt::FieldText(own.user.account);
    // Nothing goes to oneself, nor to an empty account (before log-in both are empty).
    if (admin.empty() || admin == account) return 0;
    IVLTUserLink* link = GetUserLink();
    if (link == nullptr) return 0;

    CVLTChatHistoryInfo record;
    record.SetSender(account.c_str(), vlt::FieldText(own.user.nickName).c_str());
    record.tmSendTime = CTimeValue::GetCurrentTime();
    record.fontInfo = m_ChatFont;
    const int ms = CTimeValue::GetCurrentMilliseconds();
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "[bs%03d]", ms);
    const std::string message = prefix + std::string(kErrorMarker) + text;
    record.SetText(message.data(), static_cast<int>(message.size()));
    record.nMsec = ms;
    link->SendUserMessage(admin, record);
    return 0;
}

std::string CVLTDataManager::GetCrashReportPath()
{
    const std::string installed = platform::CCrashReport::CurrentReportPath();
    if (!installed.empty()) return installed;
    return platform::CCrashReport::ReportPath(platform::ProgramDir(),
                                              platform::Utf8StdToGbk(platform::ExecutablePath()));
}

std::string CVLTDataManager::GetAdminErrorLogPath(const CTimeValue& day) const
{
    const std::string account = GetOwnAccount();
    if (!IsValidFolderId(account)) return std::string();
    char name[48];
    std::snprintf(name, sizeof name, "%d%02d%02d-ErrorLog.log", day.GetYear(), day.GetMonth(), day.GetDay());
    // "log" in the program's own path; the Windows file system found it as the "Log" folder of the channels.
    const std::string folder = platform::JoinPath(GetProgramDir(), "users/" + account + "/Log/AdminErrorLog");
    return platform::JoinPath(folder, name);
}

void CVLTDataManager::WriteAdminErrorLog(const CVLTChatHistoryInfo* record)
{
    if (record == nullptr) return;
    const std::string path = GetAdminErrorLogPath(record->tmSendTime);
    const std::string sender = vlt::FieldText(record->szSendID);
    if (path.empty() || sender.empty()) return;
    char key[16];
    std::snprintf(key, sizeof key, "%02d:%02d:%02d", record->tmSendTime.GetHour(), record->tmSendTime.GetMinute(),
                  record->tmSendTime.GetSecond());
    const std::string text(record->Text(), strnlen(record->Text(), static_cast<size_t>(record->TextLength())));
    const size_t marker = text.find(kErrorMarker);
    if (marker == std::string::npos) {
        platform::WritePrivateProfileString(sender.c_str(), key, nullptr, path);
        return;
    }
    // A line break in the received text must not add entries of its own to the file.
    std::string value = text.substr(marker);
    for (char& c : value)
        if (c == '\r' || c == '\n') c = ' ';
    platform::MakeDirs(path.substr(0, path.rfind('/')));
    if (!platform::WritePrivateProfileString(sender.c_str(), key, value.c_str(), path))
        CQDLogManager::WriteLog(1, "CVLTDataManager::WriteAdminErrorLog [%s] not written", path.c_str());
}

int CVLTDataManager::GetMsgTextType(CVLTChatHistoryInfo* record)
{
    if (record == nullptr || record->TextLength() < 7) return -1;
    const char* t = record->Text();
    if ((std::memcmp(t, "[bs", 3) == 0 || std::memcmp(t, "[hz", 3) == 0) && t[6] == ']') {
        record->nMsec = ReadStamp(t + 3);
        return t[1] == 'b' ? 0 : 2;
    }
    if (std::memcmp(t, "[ch000]", 7) == 0) return 1;
    return -1;
}

std::string CVLTDataManager::GetShowName(const USER_INFO* user)
{
    if (user == nullptr) return std::string();
    const std::string nick = vlt::FieldText(user->nickName);
    return nick.empty() ? vlt::FieldText(user->account) : nick;
}

// ---- Folder listings of the log import ----------------------------------------------------------

namespace {

// The entries of a folder, links left out (and logged): GBK name and whether it is a folder.
int ListEntries(const std::string& folder, const char* tag, std::vector<std::pair<std::string, bool>>* entries)
{
    std::error_code ec;
    if (!std::filesystem::is_directory(platform::ToNativePath(folder), ec)) {
        CQDLogManager::WriteLog(0, "%s %s", tag, kNoSuchFolder);
        return -1;
    }
    std::filesystem::directory_iterator it(platform::ToNativePath(folder), ec);
    if (ec) return -1;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return -1;
        const std::string name = platform::FromNativeName(it->path().filename().string());
        if (it->is_symlink(ec)) {
            CQDLogManager::WriteLog(1, "%s link %s skipped", tag, name.c_str());
            continue;
        }
        entries->emplace_back(name, it->is_directory(ec));
    }
    return 0;
}

}  // namespace

int CVLTDataManager::LoadSecondFilePath(const std::string& folder, std::set<std::string>* names)
{
    std::vector<std::pair<std::string, bool>> entries;
    if (names == nullptr || ListEntries(folder, "CVLTDataManager::LoadSecondFilePath", &entries) != 0) return -1;
    for (const auto& entry : entries) names->insert(entry.first);
    return 0;
}

int CVLTDataManager::LoadFilePath(const std::string& folder, std::map<std::string, std::set<std::string>>* names)
{
    std::vector<std::pair<std::string, bool>> entries;
    if (names == nullptr || ListEntries(folder, "CVLTDataManager::LoadFilePath", &entries) != 0) return -1;
    for (const auto& [name, isFolder] : entries) {
        if (!isFolder) continue;
        std::set<std::string> inner;
        LoadSecondFilePath(platform::JoinPath(folder, name), &inner);
        (*names)[name] = std::move(inner);
    }
    return 0;
}
