#include "data/CVLTDataManager.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "data/CVLTReceiveJournal.h"
#include "data/SqliteLibrary.h"
#include "foundation/CQDLogManager.h"
#include "foundation/CQDWorkerThreads.h"
#include "platform/FileSystem.h"

namespace {

// GBK texts of the program's own boxes and log lines.
constexpr int kDBBusyTimeoutMs = 3000;
constexpr const char* kTitleWarning = "\xCC\xE1\xCA\xBE\xBE\xAF\xB8\xE6";                      // 提示警告
// 收到的消息无法保存到聊天记录，请检查磁盘空间和程序目录的写入权限。
constexpr const char* kStoreFailed =
    "\xCA\xD5\xB5\xBD\xB5\xC4\xCF\xFB\xCF\xA2\xCE\xDE\xB7\xA8\xB1\xA3\xB4\xE6\xB5\xBD\xC1\xC4\xCC\xEC\xBC\xC7\xC2\xBC\xA3\xAC"
    "\xC7\xEB\xBC\xEC\xB2\xE9\xB4\xC5\xC5\xCC\xBF\xD5\xBC\xE4\xBA\xCD\xB3\xCC\xD0\xF2\xC4\xBF\xC2\xBC\xB5\xC4\xD0\xB4\xC8\xEB"
    "\xC8\xA8\xCF\xDE\xA1\xA3";
constexpr const char* kDBOpenFailed = "\xC1\xAC\xBD\xD3\xCA\xFD\xBE\xDD\xBF\xE2\xCA\xA7\xB0\xDC\xA3\xA1";   // 连接数据库失败！
constexpr const char* kDBOpenFailedRestart =
    "\xC1\xAC\xBD\xD3\xCA\xFD\xBE\xDD\xBF\xE2\xCA\xA7\xB0\xDC\xA3\xA1\xC7\xEB\xD6\xD8\xD0\xC2\xC6\xF4\xB6\xAF\xA3\xA1";   // 连接数据库失败！请重新启动！

int SecondsSince(std::chrono::steady_clock::time_point start)
{
    return static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

CVLTDataManager& GetDataManager()
{
    static CVLTDataManager manager;
    return manager;
}

CVLTDataManager::CVLTDataManager() { InitChatParts(); }

CVLTDataManager::~CVLTDataManager()
{
    // A thread still running at destruction would end the process; Uninit normally stopped them all.
    StopThreads();
    WaitForSQLJobs(5000);
    m_bClosing.store(true);
    WaitForDBConvert(5000);
    SetUserLink(nullptr);
    delete m_pTransFileLink.exchange(nullptr);
    // The rows still waiting for the database writer go in before the connection goes.
    m_ChatHistoryList.StopDatabaseWriter();
    CloseHistoryDB();
}

// ---- Life ---------------------------------------------------------------------------------------

std::string CVLTDataManager::ResourceFolder() const { return platform::JoinPath(GetProgramDir(), "users/System"); }

void CVLTDataManager::StartResourceUnpack()
{
    if (m_ResourceUnpack.valid()) return;
    m_ResourceUnpack = std::async(std::launch::async, [this, folder = ResourceFolder()] {
        UnpackResourceZip(folder);
        return folder;
    });
}

void CVLTDataManager::Init()
{
    m_bClosing.store(false);
    {
        m_KeepMsgQueue.Hold(false);
    }
    m_ChatHistoryList.RequestStop(false);
    m_bDBConverted.store(false);
    // The files beside the program come first: the archive's pictures, then the screen's scaling,
    // which the client configuration reads.
    const std::string folder = ResourceFolder();
    const std::string unpacked = m_ResourceUnpack.valid() ? m_ResourceUnpack.get() : std::string();
    if (unpacked != folder) UnpackResourceZip(folder);   // none started, or the program folder moved since
    WriteDPIToIni();
    LoadClientConfig();
    ApplyAutoRunAndOpenDB();
    InitFontList();
    // Receives that a killed program never ended left their files; nothing can resume them.
    CVLTReceiveJournal::RemoveLeftovers();
    StartThreads();
}

void CVLTDataManager::Uninit()
{
    m_bClosing.store(true);
    m_ChatHistoryList.RequestStop();
    SetUserLink(nullptr);   // waits for the workers' holds; later holds find no link
    StopThreads();
    m_PictureTransfer.ClearDownLoadPicQueue();
    m_FaceList.Clear();
    delete m_pTransFileLink.exchange(nullptr);
    WaitForSQLJobs(5000);
    // A conversion stops between two conversations; its boxes answer Cancel once the loop has ended.
    if (!WaitForDBConvert(60000))
        CQDLogManager::WriteLog(1, "CVLTDataManager::Uninit the log conversion did not end in time");
    // The rows still waiting for the database writer go in, and its thread ends.
    m_ChatHistoryList.StopDatabaseWriter();
    ClearMaps();
}

void CVLTDataManager::StartThreads()
{
    if (m_KeepMsgThread.Start(&CVLTDataManager::DealKeepMsgProc, this, 0) == 0)
        CQDLogManager::WriteLog(1, "CVLTDataManager::StartThreads keep-message thread not started");
    if (m_MsgReceiptThread.Start(&CVLTDataManager::MsgReceiptOverTimeProc, this, 0) == 0)
        CQDLogManager::WriteLog(1, "CVLTDataManager::StartThreads receipt thread not started");
    if (m_DownLoadPicThread.Start(&CVLTDataManager::DownLoadPicProc, this, 0) == 0)
        CQDLogManager::WriteLog(1, "CVLTDataManager::StartThreads picture thread not started");
}

bool CVLTDataManager::AreThreadsRunning() const
{
    return !m_KeepMsgThread.IsStopped() && !m_MsgReceiptThread.IsStopped() && !m_DownLoadPicThread.IsStopped();
}

void CVLTDataManager::StopThreads()
{
    m_KeepMsgThread.Stop();
    m_MsgReceiptThread.Stop();
    m_DownLoadPicThread.Stop();
}

void CVLTDataManager::ClearMaps()
{
    ClearGroupMap();
    ClearSysGroupMap();
    ClearFriendMap();
    ClearFlockMap();
    ClearFlockUserMap();
    ClearSearchResultMap();
    ClearLoginUserMap();
    ClearFlockMsgAlertMap();
    ClearFileServerMap();
    ClearChatParts();
    {
        std::lock_guard<std::mutex> guard(m_FontLock);
        m_FontNameIndex.clear();
        m_FontSizeIndex.clear();
    }
}

void CVLTDataManager::SetUserInfo(const USER_DETAIL_INFO& info)
{
    const auto start = std::chrono::steady_clock::now();
    CQDLogManager::WriteLog(0, "CVLTUserLink::SetUserInfo 1");
    m_bStoreFailureShown = false;
    SetOwnUserInfo(info);
    LoadUserPictureData();
    // Stored messages of a run that ended early wait again; those whose records it wrote, or began to write,
    // stand whole in their day files before the history database's writer looks at them.
    m_KeepMsgQueue.SetSpillPath(KeepMsgSpillPath(GetUserDir()));
    // The history store knows the user's folder before any message of this user can be written.
    m_ChatHistoryList.SetBaseDir(GetUserDir().empty() ? std::string() : platform::JoinPath(GetUserDir(), "data"));
    LoadRecentUserInfo();
    CQDLogManager::WriteLog(0, "CVLTUserLink::SetUserInfo 2 %d\xC3\xEB", SecondsSince(start));   // 秒
    CreateUserDir();
    // The receives of a process that has ended since this one started (a log-out's old process ends while its
    // new one starts) leave nothing for the session.
    CVLTReceiveJournal::RemoveLeftovers();
    CQDLogManager::WriteLog(0, "CVLTUserLink::SetUserInfo 3 %d\xC3\xEB", SecondsSince(start));
    LoadUserConfig();
    CQDLogManager::WriteLog(0, "CVLTUserLink::SetUserInfo 4 %d\xC3\xEB", SecondsSince(start));
    // The emoticons were loaded with the user's pictures above; the log lines keep their numbers.
    CQDLogManager::WriteLog(0, "CVLTUserLink::SetUserInfo 5 %d\xC3\xEB", SecondsSince(start));
    CQDLogManager::WriteLog(0, "CVLTUserLink::SetUserInfo 6 %d\xC3\xEB", SecondsSince(start));
    // The day-file index is loaded, and old logs converted into the database, by a worker of its own.
    StartDBConvert();
    CQDLogManager::WriteLog(0, "CVLTUserLink::SetUserInfo 7 %d\xC3\xEB", SecondsSince(start));
    SaveClientConfig();
    SaveLoginInfoToConfig();
    SaveUserConfig();
    CQDLogManager::WriteLog(0, "CVLTUserLink::SetUserInfo 8 %d\xC3\xEB", SecondsSince(start));
}

void CVLTDataManager::ApplyAutoRunAndOpenDB()
{
    if (m_ClientOptions.AutoRun == 1) {
        SetAutoRun();
    } else {
        DeleteAutoRun();
    }
    if (GetDBFlag() != 2) return;
    if (GetHistoryDB() == nullptr) ShowMessageBox(kDBOpenFailedRestart, kTitleWarning, 1, 1);
}

int CVLTDataManager::ShowMessageBox(const std::string& text, const std::string& title, int iconKind, int buttons)
{
    CVLTShellServices* services = m_pServices.load();
    if (services == nullptr) {
        CQDLogManager::WriteLog(0, "CVLTDataManager::ShowMessageBox no shell: %s", text.c_str());
        return 0;
    }
    return services->ShowMessageBox(nullptr, text, title, iconKind, buttons);
}

int CVLTDataManager::ShowUnaskedMessageBox(const std::string& text, const std::string& title, int iconKind, int buttons)
{
    CVLTShellServices* services = m_pServices.load();
    if (services == nullptr) {
        CQDLogManager::WriteLog(0, "CVLTDataManager::ShowUnaskedMessageBox no shell: %s", text.c_str());
        return 0;
    }
    return services->ShowUnaskedMessageBox(GetMainWindow(), text, title, iconKind, buttons);
}

int CVLTDataManager::ShowUnaskedMessageBox(const std::shared_ptr<CQDLiveText>& text, const std::string& title, int iconKind,
                                           int buttons)
{
    CVLTShellServices* services = m_pServices.load();
    if (services == nullptr) {
        CQDLogManager::WriteLog(0, "CVLTDataManager::ShowUnaskedMessageBox no shell: %s", text->Get().c_str());
        return 0;
    }
    return services->ShowUnaskedMessageBox(GetMainWindow(), text, title, iconKind, buttons);
}

void CVLTDataManager::ReportStoreFailure()
{
    if (m_bStoreFailureShown.exchange(true)) return;
    // Owned by the main window: it stays with the program's windows, above the chats it opens.
    CVLTShellServices* services = m_pServices.load();
    if (services == nullptr) {
        CQDLogManager::WriteLog(0, "CVLTDataManager::ReportStoreFailure no shell: %s", kStoreFailed);
        return;
    }
    services->ShowMessageBox(GetMainWindow(), kStoreFailed, kTitleWarning, 1, 1);
}

void CVLTDataManager::SetUserLink(IVLTUserLink* link)
{
    IVLTUserLink* old = nullptr;
    {
        std::unique_lock<std::shared_mutex> holds(m_UserLinkHolds);
        old = m_pUserLink.exchange(link);
    }
    if (old != link) delete old;
}

CVLTDataManager::UserLinkHold CVLTDataManager::HoldUserLink() const
{
    UserLinkHold hold;
    hold.m_lock = std::shared_lock<std::shared_mutex>(m_UserLinkHolds);
    hold.m_link = m_pUserLink.load();
    if (!hold.m_link) hold.m_lock.unlock();
    return hold;
}

void CVLTDataManager::SetTransFileLink(IVLTTransFileLink* link)
{
    IVLTTransFileLink* old = m_pTransFileLink.exchange(link);
    if (old != link) delete old;
}

void CVLTDataManager::RetireTransFileLink()
{
    RetireTransFileLink(nullptr);
}

void CVLTDataManager::RetireTransFileLink(const IVLTTransFileLink* link)
{
    IVLTTransFileLink* current = m_pTransFileLink.load();
    if (link != nullptr && current != link) return;
    if (current == nullptr || !m_pTransFileLink.compare_exchange_strong(current, nullptr)) return;
    // The link goes on a worker that holds its only reference. Stopping it on this thread could wait forever:
    // its receive thread may itself be waiting here, for the answer to a message box of the check. Only when
    // no worker can be made does it go here (the job is then dropped on this thread).
    CQDWorkerThreads::Start([old = std::shared_ptr<IVLTTransFileLink>(current)]() mutable { old.reset(); });
}

std::string CVLTDataManager::GetProgramDir() const
{
    return platform::ProgramDir();
}

// ---- Own user and presence ----------------------------------------------------------------------

USER_DETAIL_INFO CVLTDataManager::GetOwnUserInfo() const
{
    std::lock_guard<std::recursive_mutex> guard(m_OwnLock);
    return m_UserInfo;
}

void CVLTDataManager::SetOwnUserInfo(const USER_DETAIL_INFO& info)
{
    std::lock_guard<std::recursive_mutex> guard(m_OwnLock);
    m_UserInfo = info;
}

USER_CHAT_BULLETIN CVLTDataManager::GetOwnBulletin() const
{
    std::lock_guard<std::recursive_mutex> guard(m_OwnLock);
    return m_UserChatBulletin;
}

void CVLTDataManager::SetOwnBulletin(const USER_CHAT_BULLETIN& bulletin)
{
    std::lock_guard<std::recursive_mutex> guard(m_OwnLock);
    m_UserChatBulletin = bulletin;
}

std::string CVLTDataManager::GetOwnAccount() const
{
    std::lock_guard<std::recursive_mutex> guard(m_OwnLock);
    return vlt::FieldText(m_UserInfo.user.account);
}

uint8_t CVLTDataManager::GetUserType() const
{
    std::lock_guard<std::recursive_mutex> guard(m_OwnLock);
    return m_UserInfo.user.userType;
}

uint8_t CVLTDataManager::GetOnlineState() const
{
    std::lock_guard<std::recursive_mutex> guard(m_OwnLock);
    return m_UserInfo.user.state;
}

void CVLTDataManager::SetOnlineState(int state, int send)
{
    {
        std::lock_guard<std::recursive_mutex> guard(m_OwnLock);
        if (state == 0 && m_UserInfo.user.state != 0) m_nLastOnlineState.store(m_UserInfo.user.state);
        m_UserInfo.user.state = static_cast<uint8_t>(state);
    }
    if (send == 1) {
        IVLTUserLink* link = m_pUserLink.load();
        if (link != nullptr) link->SendOnlineState();
    }
}

void CVLTDataManager::SetLoginName(std::string_view name)
{
    std::lock_guard<std::recursive_mutex> guard(m_OwnLock);
    m_strLoginName.assign(name.substr(0, 31));
}

void CVLTDataManager::SetLoginAccount(std::string_view account)
{
    std::lock_guard<std::recursive_mutex> guard(m_OwnLock);
    m_strLoginAccount.assign(account.substr(0, 31));
}

std::string CVLTDataManager::GetLoginAccount() const
{
    std::lock_guard<std::recursive_mutex> guard(m_OwnLock);
    return m_strLoginAccount;
}

std::string CVLTDataManager::GetLocalUserID() const
{
    std::lock_guard<std::recursive_mutex> guard(m_OwnLock);
    // The typed name may come from the auto-login command line: it names a folder only when it is a
    // plain folder name; otherwise the account the server confirmed does.
    if (!m_strLoginName.empty() && IsValidFolderId(m_strLoginName)) return m_strLoginName;
    if (!m_strLoginName.empty())
        CQDLogManager::WriteLog(1, "CVLTDataManager::GetLocalUserID log-in name refused as a folder name");
    std::string account = vlt::FieldText(m_UserInfo.user.account);
    return IsValidFolderId(account) ? account : std::string();
}

std::string CVLTDataManager::GetUserDir() const
{
    const std::string id = GetLocalUserID();
    if (id.empty()) return std::string();
    return platform::JoinPath(platform::JoinPath(GetProgramDir(), "users"), id);
}

// ---- Chat-history database ----------------------------------------------------------------------

sqlite3* CVLTDataManager::GetHistoryDB(int* openResult)
{
    if (openResult) *openResult = 0;
    if (sqlite3* db = m_pDB.load()) return db;
    std::lock_guard<std::recursive_mutex> guard(m_DBLock);
    if (sqlite3* db = m_pDB.load()) return db;   // another thread opened it while we waited
    const std::string id = GetLocalUserID();
    if (id.empty()) {
        CQDLogManager::WriteLog(1, "CVLTDataManager::GetHistoryDB no local user id");
        return nullptr;
    }
    // SQLite is loaded with the first database (the log-in window needs none).
    const SqliteApi* const sql = Sqlite();
    if (sql == nullptr) {
        CQDLogManager::WriteLog(1, "CVLTDataManager::GetHistoryDB sqlite3 cannot be loaded");
        return nullptr;
    }
    if (sql->threadsafe() == 0)
        CQDLogManager::WriteLog(1, "CVLTDataManager::GetHistoryDB sqlite3 is built without thread safety");
    const std::string path = platform::JoinPath(platform::JoinPath(GetUserDir(), "data"), id + ".db");
    sqlite3* db = nullptr;
    const int rc = sql->open_v2(platform::ToNativePath(path).c_str(), &db,
                                SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        CQDLogManager::WriteLog(1, "CVLTDataManager::GetHistoryDB open %s failed rc=%d", path.c_str(), rc);
        if (openResult) *openResult = rc;
        sql->close(db);   // sqlite3 hands out a handle even when the open fails
        return nullptr;
    }
    // Another process (a second copy, a backup tool) holding the database locked is waited for a few seconds
    // instead of losing the row that the day file keeps.
    sql->busy_timeout(db, kDBBusyTimeoutMs);
    ::chmod(platform::ToNativePath(path).c_str(), S_IRUSR | S_IWUSR);
    m_pDB.store(db);
    return db;
}

void CVLTDataManager::CloseHistoryDB()
{
    std::lock_guard<std::recursive_mutex> guard(m_DBLock);
    m_HistoryDatabase.ReleaseStatements();
    sqlite3* db = m_pDB.exchange(nullptr);
    if (db != nullptr) Sqlite()->close_v2(db);
}

bool CVLTDataManager::WaitForSQLJobs(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_nSQLJobs.load() > 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void CVLTDataManager::RunStatement(const std::string& statement, const std::string& tag, bool fromJob)
{
    try {
        sqlite3* db = GetHistoryDB();
        if (db == nullptr) {
            ShowMessageBox(kDBOpenFailed, kTitleWarning, 1, 1);
            CQDLogManager::WriteLog(1, "%s  \xC1\xAC\xBD\xD3\xCA\xFD\xBE\xDD\xBF\xE2\xCA\xA7\xB0\xDC", tag.c_str());   // 连接数据库失败
            return;
        }
        // Under the database lock, so that the statement never falls inside another thread's transaction.
        std::unique_lock<std::recursive_mutex> guard(m_DBLock);
        CQDLogManager::WriteLog(0, "%s exec before", tag.c_str());
        char* error = nullptr;
        const int rc = Sqlite()->exec(db, statement.c_str(), nullptr, nullptr, &error);
        CQDLogManager::WriteLog(0, "%s exec after", tag.c_str());
        guard.unlock();
        if (rc != SQLITE_OK) {
            const char* text = error ? error : Sqlite()->errstr(rc);
            if (fromJob)
                CQDLogManager::WriteLog(1, "%s  %s : %s\n", tag.c_str(), "", text);
            else
                CQDLogManager::WriteLog(1, "%s : %s\n", tag.c_str(), text);
        }
        Sqlite()->free(error);
    } catch (...) {
        // "操作数据库异常": reported on the error channel.
        CQDLogManager::WriteLog(1, "%s \xB2\xD9\xD7\xF7\xCA\xFD\xBE\xDD\xBF\xE2\xD2\xEC\xB3\xA3 errno=%d", tag.c_str(), errno);
    }
}

void CVLTDataManager::ExecSQL(const std::string& statement, bool async, std::string tag)
{
    if (statement.empty()) return;
    if (!async) {
        RunStatement(statement, tag, false);
        return;
    }
    auto* job = new (std::nothrow) SQL_JOB_INFO;
    if (job == nullptr) return;
    job->thread = new (std::nothrow) CQDThread;
    if (job->thread == nullptr) {
        delete job;
        return;
    }
    job->owner = this;
    job->statement = statement;
    job->tag = std::move(tag);
    m_nSQLJobs.fetch_add(1);
    if (job->thread->Start([](void* arg) { ExecSQLThread(static_cast<SQL_JOB_INFO*>(arg)); }, job, 0) == 0) {
        m_nSQLJobs.fetch_sub(1);
        delete job->thread;
        delete job;
    }
}

int CVLTDataManager::ExecSQLThread(SQL_JOB_INFO* job)
{
    CVLTDataManager* owner = job->owner;
    owner->RunStatement(job->statement, job->tag, true);
    // The wrapper keeps what it needs after the routine returns in a block shared with the thread,
    // so the job may free it here.
    delete job->thread;
    delete job;
    owner->m_nSQLJobs.fetch_sub(1);
    return 0;
}

bool CVLTDataManager::ExecSQLBind(const std::string& statement, const std::vector<const std::string*>& values,
                                  const std::string& tag)
{
    std::lock_guard<std::recursive_mutex> guard(m_DBLock);
    sqlite3* db = GetHistoryDB();
    if (db == nullptr) {
        CQDLogManager::WriteLog(1, "%s  \xC1\xAC\xBD\xD3\xCA\xFD\xBE\xDD\xBF\xE2\xCA\xA7\xB0\xDC", tag.c_str());
        return false;
    }
    sqlite3_stmt* stmt = nullptr;
    int rc = Sqlite()->prepare_v2(db, statement.c_str(), static_cast<int>(statement.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        CQDLogManager::WriteLog(1, "%s : %s\n", tag.c_str(), Sqlite()->errmsg(db));
        return false;
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        const int at = static_cast<int>(i) + 1;
        rc = values[i] ? Sqlite()->bind_text(stmt, at, values[i]->data(), static_cast<int>(values[i]->size()),
                                             SQLITE_TRANSIENT)
                       : Sqlite()->bind_null(stmt, at);
        if (rc != SQLITE_OK) break;
    }
    if (rc == SQLITE_OK) {
        while ((rc = Sqlite()->step(stmt)) == SQLITE_ROW) {}
    }
    const bool ok = rc == SQLITE_DONE;
    if (!ok) CQDLogManager::WriteLog(1, "%s : %s\n", tag.c_str(), Sqlite()->errmsg(db));
    Sqlite()->finalize(stmt);
    return ok;
}

// ---- Contact headers ----------------------------------------------------------------------------

void CVLTDataManager::SetContactHeader(const std::string& key, int kind, std::string_view name)
{
    CONTACT_HEADER header;
    header.kind = kind;
    vlt::CopyField(header.name, name.empty() ? std::string_view(key) : name);
    std::lock_guard<std::recursive_mutex> guard(m_ContactHeaderLock);
    m_ContactHeaderMap[key] = header;
}

bool CVLTDataManager::GetContactHeader(const std::string& key, CONTACT_HEADER& out) const
{
    std::lock_guard<std::recursive_mutex> guard(m_ContactHeaderLock);
    auto it = m_ContactHeaderMap.find(key);
    if (it == m_ContactHeaderMap.end()) return false;
    out = it->second;
    return true;
}

std::map<std::string, CONTACT_HEADER> CVLTDataManager::GetContactHeaders() const
{
    std::lock_guard<std::recursive_mutex> guard(m_ContactHeaderLock);
    return m_ContactHeaderMap;
}
