// CVLTDataManager — the one process-wide data model of the client: the own user and presence, the
// locked maps of contacts, flocks, file servers and remembered accounts, the chat-history database
// connection, the links, the configuration records and the background threads.
//
// One object exists, reached through GetDataManager() (tests make their own). Init and Uninit run on
// the GUI thread at start-up and shut-down; SetUserInfo on the GUI thread too, which reads what it loads
// (the options among them) without a lock: the chat link hands each log-in answer's call over to it.
// Everything else may be called from any thread: each map has its own re-entrant lock, the own user
// record has one, and the database connection is opened under one lock so that only one exists.
//
// Ownership: the maps own their records (shared, so a record handed out outlives a concurrent clear);
// the data manager owns the chat link, the file-server link and the database connection.
//
// The implementation is spread by subject: CVLTDataManager.cpp (life, own user, SQL),
// CVLTDataManagerMaps.cpp (locked maps), CVLTDataManagerUtil.cpp (utilities),
// CVLTDataManagerArchive.cpp (resource archive and screen scaling), CVLTDataManagerThreads.cpp
// (the background threads' procedures), and the configuration and history files of their own.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/CQDFontInfo.h"
#include "data/CVLTBanUserMap.h"
#include "data/CVLTChatHistoryList.h"
#include "data/CVLTFaceList.h"
#include "data/CVLTHistoryDatabase.h"
#include "data/CVLTKeepMsgQueue.h"
#include "data/CVLTLockedMap.h"
#include "data/CVLTFailedMessages.h"
#include "data/CVLTMsgReceiptMap.h"
#include "data/CVLTPictureCache.h"
#include "data/CVLTPictureTransfer.h"
#include "data/CVLTRecentChatList.h"
#include "data/CVLTUnShowMsgMap.h"
#include "data/CVLTShellServices.h"
#include "data/IVLTFileTransferServices.h"
#include "data/VLTChatRecords.h"
#include "data/VLTContactRecords.h"
#include "data/VLTIconRecords.h"
#include "data/VLTLinkInterfaces.h"
#include "data/VLTOptions.h"
#include "foundation/CQDThread.h"
#include "foundation/CTimeValue.h"
#include "platform/MessageRouter.h"
#include "platform/SoundPlayer.h"
#include "platform/UserActivity.h"

struct sqlite3;
class CVLTChatHistoryInfo;

// A contact-header entry of the chat-history store: kind 0 friend, 1 flock, and the display name.
struct CONTACT_HEADER {
    int32_t kind = 0;
    char    name[40] = {};
};

// One asynchronous SQL job; made by ExecSQL, freed by its own thread.
class CVLTDataManager;
struct SQL_JOB_INFO {
    CQDThread*  thread = nullptr;   // owned by the job
    CVLTDataManager* owner = nullptr;
    std::string statement;          // already in the database's coding
    std::string tag;                // the caller's label for log lines
};

class CVLTDataManager {
public:
    using GroupPtr = std::shared_ptr<GROUP_INFO>;
    using SysGroupPtr = std::shared_ptr<SYS_GROUP_INFO>;
    using FlockPtr = std::shared_ptr<FLOCK_INFO>;
    using FriendPtr = std::shared_ptr<FRIEND_INFO>;
    using UserPtr = std::shared_ptr<USER_INFO>;
    using SearchResultPtr = std::shared_ptr<SEARCH_RESULT_INFO>;
    using FileServerPtr = std::shared_ptr<FILE_SERVER_INFO>;
    using LoginUserPtr = std::shared_ptr<LOGIN_USER_INFO>;
    using FlockMemberMap = std::map<std::string, UserPtr, std::less<>>;
    using SearchResultList = std::vector<SearchResultPtr>;
    // Search results: display text (the hit marked "<c #3A90FF>…</c>") to the record found. A multimap,
    // so two contacts with the same display text are both listed.
    using FriendSearchMap = std::multimap<std::string, FriendPtr>;
    using FlockSearchMap = std::multimap<std::string, FlockPtr>;
    using MemberSearchMap = std::multimap<std::string, UserPtr>;

    CVLTDataManager();
    virtual ~CVLTDataManager();
    CVLTDataManager(const CVLTDataManager&) = delete;
    CVLTDataManager& operator=(const CVLTDataManager&) = delete;

    // ---- Life -----------------------------------------------------------------------------------
    // Start-up unpacks the program's resource archive on a worker while the window toolkit starts; Init
    // waits for it instead of unpacking again (and unpacks itself when nothing was started).
    void StartResourceUnpack();
    void Init();
    void Uninit();
    void SetUserInfo(const USER_DETAIL_INFO& info);
    void ApplyAutoRunAndOpenDB();
    bool IsClosing() const { return m_bClosing.load(); }
    // True while the keep-message, receipt and picture threads all run (between Init and Uninit).
    bool AreThreadsRunning() const;

    // The shell's services; not owned. Null restores the headless defaults.
    void SetShellServices(CVLTShellServices* services) { m_pServices.store(services); }
    CVLTShellServices* GetShellServices() const { return m_pServices.load(); }
    int ShowMessageBox(const std::string& text, const std::string& title, int iconKind, int buttons);
    // A box of the program's own work after a log-in (the log conversion's, an automatic log-in's too): above
    // the main window, it takes the keyboard from no window the user is in, and Escape answers it as Cancel.
    int ShowUnaskedMessageBox(const std::string& text, const std::string& title, int iconKind, int buttons);
    // The same with a text that may grow while the box is open (CVLTShellServices).
    int ShowUnaskedMessageBox(const std::shared_ptr<CQDLiveText>& text, const std::string& title, int iconKind, int buttons);
    // A received message could not be stored (its day file cannot be written: a read-only program folder,
    // a full disk). The first time in each log-in the user is told in the program's box; the caller logs
    // every failure. SetUserInfo (each log-in) starts again.
    void ReportStoreFailure();

    // The links, owned from SetUserLink/SetTransFileLink on (a replaced link is deleted).
    void SetUserLink(IVLTUserLink* link);
    IVLTUserLink* GetUserLink() const { return m_pUserLink.load(); }
    // The chat link for a worker thread that outlives the windows (the batch senders): while the hold
    // lives the link is not deleted (Uninit and SetUserLink wait for the holds to go before they delete
    // it). Get() is null when there is no link (shut down or logged out): the worker stops sending.
    // Take one per request, never across a wait for the GUI thread, so shut-down waits one request at most.
    class UserLinkHold {
    public:
        IVLTUserLink* Get() const { return m_link; }
        explicit operator bool() const { return m_link != nullptr; }

    private:
        friend class CVLTDataManager;
        std::shared_lock<std::shared_mutex> m_lock;
        IVLTUserLink* m_link = nullptr;
    };
    UserLinkHold HoldUserLink() const;
    void SetTransFileLink(IVLTTransFileLink* link);
    IVLTTransFileLink* GetTransFileLink() const { return m_pTransFileLink.load(); }
    // Takes the file-server link away and deletes it on a worker thread, so that a link whose receive thread
    // waits for an answer from the GUI thread (a box) never holds up the caller. Shut-down waits for it.
    void RetireTransFileLink();
    // The same, only while `link` is still the current one (a finished check's notice never takes away the
    // link of a check started after it).
    void RetireTransFileLink(const IVLTTransFileLink* link);
    // The link layer's maker of the version link (a file-server link that takes mode 1). Unset: no check.
    using VersionLinkFactory = std::function<IVLTTransFileLink*()>;
    void SetVersionLinkFactory(VersionLinkFactory factory);
    // A new version check: a link for the current file server, started in mode 1 and connected (the version
    // question goes out), kept as the file-server link in place of an older one. 0 without a current file
    // server; -1 when it could not be made, started or connected (it is then deleted); else the connection's.
    int ConnectTransFileLink();

    // ---- Own user and presence ------------------------------------------------------------------
    USER_DETAIL_INFO GetOwnUserInfo() const;            // a copy
    void SetOwnUserInfo(const USER_DETAIL_INFO& info);
    USER_CHAT_BULLETIN GetOwnBulletin() const;
    void SetOwnBulletin(const USER_CHAT_BULLETIN& bulletin);
    std::string GetOwnAccount() const;
    uint8_t GetUserType() const;
    uint8_t GetOnlineState() const;
    void SetOnlineState(int state, int send);
    int GetLastOnlineState() const { return m_nLastOnlineState.load(); }
    void SetLastOnlineState(int state) { m_nLastOnlineState.store(state); }
    void SetLoginName(std::string_view name);
    void SetLoginAccount(std::string_view account);
    std::string GetLoginAccount() const;
    // The id that names users/<id> and the database: the log-in name when it is a usable folder name,
    // else the own account when that is; empty when neither is.
    std::string GetLocalUserID() const;
    // The user's folder "<program>/users/<id>", empty without a usable id.
    std::string GetUserDir() const;

    // ---- Chat-history database ------------------------------------------------------------------
    // The one connection, opened on first need under m_DBLock ("<program>/users/<id>/data/<id>.db");
    // null when it cannot be opened (the next call tries again). Never closed while the program runs.
    // `openResult`, when given, receives SQLite's result of an open that failed (0 otherwise).
    sqlite3* GetHistoryDB(int* openResult = nullptr);
    // Held by a caller across a transaction on the connection (re-entrant).
    std::recursive_mutex& GetDBLock() { return m_DBLock; }
    // Runs a finished statement inline, or on a one-shot thread that frees itself. Failures are shown
    // once per attempt and logged; the caller is not told.
    void ExecSQL(const std::string& statement, bool async, std::string tag);
    // Prepared form: values are bound as text (nullptr binds NULL); true when the statement ran.
    bool ExecSQLBind(const std::string& statement, const std::vector<const std::string*>& values,
                     const std::string& tag);
    static int ExecSQLThread(SQL_JOB_INFO* job);
    // Closes the connection; only tests and the end of the process call it.
    void CloseHistoryDB();
    // Waits (at most the time given) until no asynchronous job runs; true when none does.
    bool WaitForSQLJobs(int timeoutMs);

    // ---- Contact headers of the chat-history store ----------------------------------------------
    void SetContactHeader(const std::string& key, int kind, std::string_view name);
    bool GetContactHeader(const std::string& key, CONTACT_HEADER& out) const;
    std::map<std::string, CONTACT_HEADER> GetContactHeaders() const;   // a copy, in key order

    // ---- Locked maps ----------------------------------------------------------------------------
    // Add operations take ownership of the record whether they store it or not. Get operations return
    // the stored record (shared). Results: 0 stored, -1 refused or bad argument.
    int AddToGroupMap(GROUP_INFO* group);
    GroupPtr GetFromGroupMap(const char* key);
    int DelFromGroupMap(const char* key);
    bool FindNameFromGroupMap(const char* name);
    int GetMaxGroupID();
    int ClearGroupMap();
    void ForEachGroup(const std::function<bool(const std::string&, const GroupPtr&)>& fn) const;
    bool UpdateGroup(const char* key, const std::function<void(GROUP_INFO&)>& change);

    int AddToSysGroupMap(SYS_GROUP_INFO* group);
    SysGroupPtr GetFromSysGroupMap(const char* key);
    int ClearSysGroupMap();
    void ForEachSysGroup(const std::function<bool(const std::string&, const SysGroupPtr&)>& fn) const;

    int AddToFlockMap(FLOCK_INFO* flock);
    FlockPtr GetFromFlockMap(const char* flockId);
    int DelFromFlockMap(const char* flockId);
    std::unique_ptr<FlockSearchMap> GetSearchFromFlockMap(const char* text);
    int ClearFlockMap();
    void ForEachFlock(const std::function<bool(const std::string&, const FlockPtr&)>& fn) const;
    bool UpdateFlock(const char* flockId, const std::function<void(FLOCK_INFO&)>& change);
    // A flock the user has left stays in the flock map until the next contact lists; it is marked left, and
    // is no longer one the user is a member of. Adding the flock again (admitted anew) or clearing or
    // removing it ends the mark.
    void MarkFlockLeft(const char* flockId);
    bool IsFlockMember(const char* flockId);

    int AddToFriendMap(FRIEND_INFO* info);
    FriendPtr GetFromFriendMap(const char* account);
    FriendPtr GetCNFromFriendMap(const char* nickName);
    std::unique_ptr<FriendSearchMap> GetSearchFromFriendMap(const char* text);
    int ClearFriendMap();
    void ForEachFriend(const std::function<bool(const std::string&, const FriendPtr&)>& fn) const;
    // Replaces the friend's record with a changed copy under the friend lock (a record handed out before
    // stays as it was); false when the account is not in the map.
    bool UpdateFriend(const char* account, const std::function<void(FRIEND_INFO&)>& change);
    // The friend's current record without the log lines of GetFromFriendMap (for readers that look often,
    // as the contact tree's counters); null when the account is not in the map.
    FriendPtr CurrentFriend(std::string_view account) const { return m_FriendMap.Get(account); }
    std::size_t GetFriendCount() const { return m_FriendMap.Size(); }

    int AddToFlockUserMap(const char* flockId, USER_INFO* member);
    UserPtr GetFromFlockUserMap(const char* flockId, const char* account);
    bool DelFromFlockUserMap(const char* flockId, const char* account);
    // A snapshot of the flock's members (the records shared with the map); null when the flock has none.
    std::shared_ptr<FlockMemberMap> GetListFromFlockUserMap(const char* flockId);
    std::unique_ptr<MemberSearchMap> GetSearchFromGroupMap(const char* flockId, const char* text);
    std::unique_ptr<MemberSearchMap> GetSearchFromFlockUserMap(const char* flockId, const char* text);
    int ClearFlockUserMap();
    // The flocks whose member lists are held, in id order.
    std::vector<std::string> GetFlocksWithMembers() const;
    // Walks one flock's members under the flock-member lock; false when the flock has no member list.
    bool ForEachFlockMember(const char* flockId, const std::function<bool(const std::string&, const UserPtr&)>& fn) const;
    bool UpdateFlockMember(const char* flockId, const char* account, const std::function<void(USER_INFO&)>& change);

    int AddToSearchResultMap(int page, SEARCH_RESULT_INFO* result);
    std::shared_ptr<const SearchResultList> GetResultFromSearchResultMap(int page);
    int GetSearchResultPageCount() const;
    int ClearSearchResultMap();

    int AddToFileServerMap(FILE_SERVER_INFO* server);
    FileServerPtr GetFromFileServerMap(int index);
    int ClearFileServerMap();
    void ForEachFileServer(const std::function<bool(const int&, const FileServerPtr&)>& fn) const;

    int AddToLoginUserMap(LOGIN_USER_INFO* user);
    LoginUserPtr GetFromLoginUserMap(const char* userName);
    int DelFromLoginUserMap(const char* userName);
    int ClearLoginUserMap();
    void ForEachLoginUser(const std::function<bool(const std::string&, const LoginUserPtr&)>& fn) const;
    bool UpdateLoginUser(const char* userName, const std::function<void(LOGIN_USER_INFO&)>& change);

    int AddToFlockMsgAlertMap(const char* flockId, int mode);
    int GetFromFlockMsgAlertMap(const char* flockId);
    int GetFlockMsgAlert(const char* flockId);
    int ClearFlockMsgAlertMap();
    std::map<std::string, int> GetFlockMsgAlertMap() const;   // a copy, in key order

    // ---- Utilities ------------------------------------------------------------------------------
    void InitFontList();
    int GetFontNameIndex(const std::string& face);              // -1 when not listed
    int GetFontSizeIndex(int size);                             // -1 when not listed
    static const std::vector<std::string>& GetFontNames();      // GBK, in the font box's order
    static const std::vector<int>& GetFontSizes();
    static void FontInfoToMsgFont(const CQDFontInfo* font, MSG_FONT_INFO* msgFont);
    static void MsgFontToFontInfo(const MSG_FONT_INFO* msgFont, CQDFontInfo* font);
    static std::string FontInfoToMsgFontText(const CQDFontInfo& font);
    static void MsgFontTextToFontInfo(const char* text, CQDFontInfo* font);
    static std::string GetFileSizeText(int32_t size);
    static uint32_t GetFileLength(const std::string& path);
    // The image format identifier (16 bytes, as the picture code compares them); all zero when none.
    using FormatGuid = std::array<uint8_t, 16>;
    static FormatGuid GetFileTypeGuidByExtension(const char* extension);
    static std::string GetFileExtension(const char* path);
    static std::string GetDirectoryPart(const char* path);
    static bool MakeDirectoryPath(const std::string& folder);
    static std::string GetMidString(const char* source, const char* begin, const char* end);
    static int GetMidStringInt(const char* source, const char* begin, const char* end, int def);
    static bool IsAllDigits(const char* text);
    int GetNextSequence() { return m_nSequence.fetch_add(1); }
    // Code page 936 (or 0, the program's own code page, which is also 936) to UTF-16 and back.
    static std::u16string MultiByteToUnicode(const char* text, int codePage);
    static std::string UnicodeToMultiByte(const std::u16string& text, int codePage);
    // True for a text usable as one folder name: not empty, not ".", no "..", no "/", "\\" or ":", and no
    // control character (CR, LF, TAB and the rest below 0x20, DEL).
    static bool IsValidFolderId(std::string_view id);
    // Deletes a user's folder and everything below it, only when it lies strictly inside
    // "<program>/users"; anything else is refused with false.
    static bool SHDeleteFolder(const std::string& folder);
    static bool DeleteFileByShell(const std::string& path);
    static bool RenameFileByShell(const std::string& from, const std::string& to);
    static bool CopyFileByShell(const std::string& from, const std::string& to);
    // Escapes the characters of the toolkit's text markup ("&", "<", ">") in a text shown in a label.
    static std::string EscapeMarkup(std::string_view text);

    // ---- Emoticons, pictures and links (CVLTDataManagerPictures.cpp) ------------------------------
    // The emoticon list, the picture cache with its state map, and the web picture transfer; loaded and
    // pointed at the user's folders by SetUserInfo.
    CVLTFaceList& GetFaceList() { return m_FaceList; }
    CVLTPictureCache& GetPictureCache() { return m_PictureCache; }
    CVLTPictureTransfer& GetPictureTransfer() { return m_PictureTransfer; }
    // Loads the emoticon list, points the cache at "<user>/ImageCache" and reads the web servers
    // ("options" WebServer, BusinessWebServer, WebScheme of VLTClient.ini).
    void LoadUserPictureData();
    std::string MoveAndRenamePicture(const std::string& source) { return m_PictureCache.MoveAndRenamePicture(source); }
    std::string GetImageCacheFilePath(const std::string& name, const std::string& month, bool searchRoot)
    {
        return m_PictureCache.GetImageCacheFilePath(name, month, searchRoot);
    }
    std::string GetPictureThumbPath(const std::string& name, const std::string& month, bool searchRoot)
    {
        return m_PictureCache.GetPictureThumbPath(name, month, searchRoot);
    }
    static std::string GetFileMD5(const std::string& path) { return CVLTPictureCache::GetFileMD5(path); }
    int SetPictureState(const std::string& name, int state) { return m_PictureCache.SetPictureState(name, state); }
    int GetPictureState(const std::string& name) const { return m_PictureCache.GetPictureState(name); }
    bool UploadPictureFile(const std::string& path, const std::string& flockId)
    {
        return m_PictureTransfer.UploadPictureFile(path, flockId);
    }
    // Pictures named by a received message that the cache lacks: flock pictures are queued for the
    // picture thread, a friend's are asked for over the chat link.
    void DownLoadMsgPictures(const CHAT_FLAG_INFO* flag, const CVLTChatHistoryInfo* info);
    // The link map: link id to the text a click needs. -1 when an argument is missing, else 0.
    int AddToLinkFileMap(const std::string& id, const std::string& value);
    std::string GetFromLinkFileMap(const std::string& id) const;
    // Drops every id that starts with the prefix (a control's ids when its text is emptied or it goes).
    void DelFromLinkFileMapByPrefix(const std::string& prefix);

    // ---- Resource archive and screen scaling ----------------------------------------------------
    // Unpacks the archive embedded in the program ("archive.zip") into the folder; silent on failure.
    void UnpackResourceZip(const std::string& folder);
    // Unpacks zip bytes into the folder; entries with an absolute name, a drive or a ".." part are
    // refused and logged. False when the archive cannot be read or an entry could not be written.
    static bool UnZipBufferToDir(std::span<const uint8_t> zip, const std::string& folder);
    static bool UnZipToDir(const std::string& folder, const std::string& zipFile);
    // Writes the screen's scaling in percent as options/DPI of VLTClient.ini (96 dpi without a screen).
    void WriteDPIToIni();
    static int DpiToPercent(int dpi);

    // ---- Program directory ----------------------------------------------------------------------
    std::string GetProgramDir() const;

    // ---- Configuration (VLTClient.ini, config.ini, formula.ini) and system integration -----------
    CLIENT_OPTIONS m_ClientOptions;
    USER_OPTIONS   m_UserOptions;
    // Implemented in CVLTDataManagerConfig.cpp (VLTClient.ini), CVLTDataManagerUserConfig.cpp (the user's
    // folders and config.ini), CVLTDataManagerFormula.cpp (formula.ini, web key) and
    // CVLTDataManagerSystem.cpp (autostart, single instance, idle and full screen, sounds).
    std::string GetClientConfigPath() const;          // <program>/VLTClient.ini
    void LoadClientConfig();
    int SaveClientConfig();
    void LoadLoginInfoFromConfig();
    void SaveLoginInfoToConfig();
    // Writes onlinestate of the remembered account (the log-in answer, the own presence change) and keeps
    // it in the account's record, so that a later renumbering writes it with its own account.
    void WriteOnlineStateToConfig(const char* account, int state);
    std::vector<GATEWAY_INFO> GetGatewayList() const;   // as loaded at start-up
    // Writes the Gateway sections (the gateway-list answer); Base64 when options/EncodeFlag is set.
    void SaveGatewayListToConfig(const std::vector<GATEWAY_INFO>& gateways);
    void LoadFileServerFromFile();
    void SaveFileServerToFile();
    void StartCheckTransFileLink();
    int GetCurFileServerIndex() const { return m_nCurFileServerIndex.load(); }
    void SetCurFileServerIndex(int index) { m_nCurFileServerIndex.store(index); }
    // The file-server probe's connection test (tests replace it); null restores the TCP connect.
    using ServerProbe = std::function<bool(const char* ip, int port)>;
    void SetFileServerProbe(ServerProbe probe);
    static void WriteProfileInt(const char* section, const char* key, int value, const std::string& path);

    std::string GetUserConfigPath() const;            // <program>/users/<id>/config.ini
    void CreateUserDir();
    void LoadUserConfig();
    void SaveUserConfig();
    void LoadChatFont();
    void SaveChatFontToConfig();
    void LoadFlockMsgAlertFromConfig();
    void SaveFlockMsgAlertToConfig();

    void LoadFormula();
    std::string GetQDStockKey(bool withAccount);
    std::vector<std::string> m_OptionList, m_CycleList, m_VersionList, m_SoftwareVersionList, m_ProblemClassList;
    char    m_szWebServerIP[20] = {};
    int32_t m_nWebServerPort = 0;

    void SetAutoRun();
    void DeleteAutoRun();
    bool CheckSingleInstance();
    std::string ResolveHostAddress(const char* host);
    int FindProcessByName(const char* name);
    bool IsHaveFullscreen();
    bool IsIdleTimeout();
    void CheckAutoBusy();
    void CheckAutoLeave();
    void MessagePrompt(int event);
    void SetManualAway(bool away) { m_bManualAway.store(away); }
    bool IsManualAway() const { return m_bManualAway.load(); }
    static void ReplaceAll(std::string& text, const std::string& from, const std::string& to);
    static std::string GetFileNameFromPath(const std::string& path);
    // The desktop's source of the user's activity that the automatic busy and away read: the program's, which
    // the program sets while it runs (not owned; null: the user counts as present and at no full-screen
    // program, as before the program sets it and after it took it away).
    void SetUserActivity(platform::IUserActivity* activity);
    // The player of the alerts: the program's one, which the program sets while it runs (not owned; null:
    // the alerts are silent, as they are before the program sets it and after it took it away).
    void SetSoundPlayer(platform::ISoundPlayer* player);
    // Takes the window's button off the taskbar (the window layer sets its skip-taskbar hint).
    void DeleteTaskbarTab(platform::HWND hwnd);

    // ---- Chat font ------------------------------------------------------------------------------
    CQDFontInfo m_ChatFont;

    // ---- Chat history, receipts, stored messages, bans, unshown and recent chats, error reports --
    // (CVLTDataManagerChat.cpp)
    CVLTChatHistoryList& GetChatHistoryList() { return m_ChatHistoryList; }
    CVLTHistoryDatabase& GetHistoryDatabase() { return m_HistoryDatabase; }
    // The user's messages the link lost: every view of their conversation shows them as failed.
    CVLTFailedMessages& GetFailedMessages() { return m_FailedMessages; }
    static std::string EscapeSqlLike(const std::string& text) { return CVLTHistoryDatabase::EscapeSqlLike(text); }
    static std::string UnEscapeSqlLike(const std::string& text) { return CVLTHistoryDatabase::UnEscapeSqlLike(text); }
    // Loads the day-file index of the user (friends, then flocks); true when either found a conversation.
    bool LoadHistory();

    // The main window (stored messages are paced to it) and the chat windows that show receipt failures:
    // the merged window while MergeDisplayChatWin is set, else the one of the conversation. Set by the shell.
    void SetMainWindow(platform::HWND hwnd) { m_hMainWnd.store(hwnd); }
    platform::HWND GetMainWindow() const { return m_hMainWnd.load(); }
    void SetChatWindowFinders(std::function<platform::HWND()> merged,
                              std::function<platform::HWND(const std::string& conversation)> chat);

    // Receipts: a sent message waits under "%s-%d-%d" (conversation, send time, stamp).
    bool AddMsgReceipt(const std::string& conversation, int32_t sendTime, int32_t stamp);
    bool DelMsgReceipt(const std::string& key);              // the receipt came: true when it was waiting
    // One round of the receipt watchdog at `now`: every message waiting more than 5 s is posted to its window
    // as WM_VLT_MSG_RECEIPT_TIMEOUT with a MSG_RECEIPT_TIMEOUT_INFO. Returns how many failed.
    int SweepMsgReceipts(int32_t now);

    // Stored messages: the chat link pushes, the pacer posts one to the main window every 20 ms. A message
    // the main window cannot take (no window, or the window went before the post reached it) goes back to
    // the front of the queue; nothing is dropped. Every message waits in a file of the user's folder too
    // (CVLTKeepMsgQueue) until the main window has written it to the history: it notes where before the
    // write (NoteKeepMsgWrite; false: not noted, not to be written now) and marks it done after (KeepMsgDone),
    // with the ticket the record carries. A message whose record could not be written, stored or live, waits
    // again in order (KeepMsgNotWritten) and comes again after a while; one handed out while an earlier one
    // waits again goes back unwritten (KeepMsgComesNext false, GiveBackKeepMsg).
    // At the end the program takes what is left, a queue's worth at a time, and writes it to the history
    // (TakeKeepMsgsForQuit until it gives nothing), after which the pacer hands out nothing more.
    // StopKeepMsgPacer ends the pacer first, so that posts it made can be delivered or given back before the
    // queue is taken.
    int PushKeepMsg(std::unique_ptr<KEEP_MSG_ITEM> item);
    std::unique_ptr<KEEP_MSG_ITEM> PopKeepMsg();
    bool NoteKeepMsgWrite(uint64_t ticket, const std::string& dayFile, uint64_t offset, std::string_view bytes);
    void KeepMsgDone(uint64_t ticket);
    bool KeepMsgComesNext(uint64_t ticket) const;
    void GiveBackKeepMsg(std::unique_ptr<KEEP_MSG_ITEM> item);
    void KeepMsgNotWritten(std::unique_ptr<KEEP_MSG_ITEM> item, bool shown);
    bool KeepMsgShown(uint64_t ticket) const;                // shown when it came: only its record is left
    bool KeepMsgHoldsShown() const;                          // such a message waits: a live one goes behind it
    bool DealOneKeepMsg();                                   // one round of the pacer; false when it posted nothing
    std::size_t GetKeepMsgCount() const;                     // all waiting
    std::size_t GetKeepMsgCountInMemory() const;             // of them, those held in memory
    void StopKeepMsgPacer();
    // Held, the pacer hands out nothing while the link still queues: a test holds it for a moment to count a
    // burst whole. The end of the program holds it for good (StopKeepMsgPacer); a log-in lets it go.
    void HoldKeepMsgPacer(bool held);
    std::deque<std::unique_ptr<KEEP_MSG_ITEM>> TakeKeepMsgsForQuit(std::size_t max = CVLTKeepMsgQueue::kInMemory);
    // The conversations (chat type, id) of the messages not written to the history that the end (Uninit) could
    // keep in no file for the next start (a full disk), with how many of each; emptied.
    std::map<std::pair<int, std::string>, int> TakeKeepMsgsNotKept();

    // Speaking bans.
    void ModifyBanUserInfo(const std::string& flockId, const std::string& account, uint8_t state, CTimeValue until);
    uint8_t GetBanUserState(const std::string& flockId, const std::string& account) const;
    CTimeValue GetBanUserTime(const std::string& flockId, const std::string& account) const;
    // Moves a friend into a group; nothing for a negative group, one above the largest, or no account.
    void SetFriendGroupID(const char* account, int groupId);
    // The newer file-transfer manager, not owned; set by the layer that owns it, cleared before it goes.
    // Without one no transfer of the data manager's own starts.
    void SetFileTransferServices(IVLTFileTransferServices* services) { m_pTransferServices.store(services); }
    IVLTFileTransferServices* GetFileTransferServices() const { return m_pTransferServices.load(); }

    // ---- File-transfer task helpers (CVLTDataManagerTransfer.cpp) -------------------------------
    // The answers of a task that go over the chat link: 242 (accepted or refused; the file-server index is
    // 1 when the task's connect answer came, else the current one), 121 and 123. The own id is the own
    // account (11 characters); the other party is the task's sender when this client receives, else its
    // receiver. Nothing is sent without a chat link.
    void SendTransFileResponse(const TRANS_FILE_TASK& task, bool accepted);
    void SendOldTransFileResponse(const TRANS_FILE_TASK& task, bool accepted);
    void SendOldTransFileCancel(const TRANS_FILE_TASK& task);
    // The bodies of those answers, as they go on the wire (69, 36 and 29 bytes).
    static std::vector<uint8_t> BuildTransFileResponseBody(const TRANS_FILE_TASK& task, const std::string& own,
                                                           bool receiving, bool accepted, int currentServerIndex);
    static std::vector<uint8_t> BuildOldTransFileResponseBody(const TRANS_FILE_TASK& task, const std::string& own,
                                                              bool receiving, bool accepted);
    static std::vector<uint8_t> BuildOldTransFileCancelBody(const TRANS_FILE_TASK& task, const std::string& own,
                                                            bool receiving);
    // True when this client receives the task: its sender is neither the local user id nor the own account.
    bool IsReceivingTask(const TRANS_FILE_TASK& task) const;
    // WM_VLT_FILE_TASK_UPDATE to the main window (wParam the other party's account, lParam the task key,
    // two 128-byte texts the window frees), at most once per 100 ms of the local time's millisecond part.
    void PostFileTaskUpdate(TRANS_FILE_TASK* task);
    // The millisecond rule: a report is due unless 0 <= now - last <= 100 (millisecond parts, 0..999).
    static bool IsTaskUpdateDue(int lastMs, int nowMs);
    // True when a peer of that client version gets the older file protocol ("3" and above get the newer).
    static bool IsOldVersionPeer(std::string_view version);
    // The text crash report the crash handler appends to (as installed; else "<program>/<program name>.RPT").
    static std::string GetCrashReportPath();
    // After an abnormal exit (called on the chat link's receive thread once the file-server list is saved):
    // when the crash report can be read and a transfer manager is there to upload it, the upload question
    // is queued for the GUI thread and this call returns at once; one question at a time, none after the
    // upload started in this run. OK starts the upload; Cancel deletes the report, so it is not asked again.
    void AskUploadErrorLog();
    // Kind 0: starts the chat-history download from the file server and gives the start's result (-1
    // without the transfer manager). Other kinds start nothing: -1.
    int AddTransFileTask(int kind);
    // Writes the icon as an icon file at the path (an existing file is replaced): one 32-bit image with its
    // transparency mask. False, and nothing written, without an icon or for an icon over 256 pixels a side.
    static bool SaveIconToFile(const VLT_ICON_IMAGE* icon, const std::string& path);

    // Unshown messages, keyed "%d-%s" by the main window.
    int AddToUnShowChatMsgMap(const std::string& key, const CVLTChatHistoryInfo* record) { return m_UnShowChatMsgMap.Add(key, record); }
    std::unique_ptr<ChatHistoryRecords> GetListFromUnShowChatMsgMap(const std::string& key) { return m_UnShowChatMsgMap.GetList(key); }
    int DelListFromUnShowChatMsgMap(const std::string& key) { return m_UnShowChatMsgMap.Del(key); }
    int GetSizeFromUnShowChatMsgMap(const std::string& key) { return m_UnShowChatMsgMap.GetSize(key); }
    // Detaches the key's list (the caller owns the records); nullptr when there is none.
    std::unique_ptr<ChatHistoryRecords> TakeListFromUnShowChatMsgMap(const std::string& key) { return m_UnShowChatMsgMap.Take(key); }
    std::vector<std::pair<std::string, int>> GetUnShowChatMsgKeys() { return m_UnShowChatMsgMap.GetKeySizes(); }
    int GetUnShowChatMsgMapSize() { return m_UnShowChatMsgMap.GetMapSize(); }
    int ClearUnShowChatMsgMap() { return m_UnShowChatMsgMap.Clear(); }

    // Recent chats (stored in the RecentUser sections of the user's config.ini).
    void AddToRecentChatDataVec(RECENT_CHAT_DATA* record, bool refresh);   // takes the record
    std::optional<RECENT_CHAT_DATA> GetFromRecentChatDataVec(const std::string& chatFlag, int chatType) const
    {
        return m_RecentChatList.Get(chatFlag, chatType);
    }
    bool UpdateRecentChatData(const std::string& chatFlag, int chatType, const std::function<void(RECENT_CHAT_DATA&)>& change)
    {
        return m_RecentChatList.Update(chatFlag, chatType, change);
    }
    std::vector<RECENT_CHAT_DATA> GetRecentChatDataVec() const { return m_RecentChatList.Snapshot(); }
    void SortRecentChatDataVec() { m_RecentChatList.Sort(); }
    void ClearRecentChatDataVec() { m_RecentChatList.Clear(); }
    void SaveRecentUserInfo() { m_RecentChatList.Save(); }
    void LoadRecentUserInfo() { m_RecentChatList.Load(); }

    // Error reports: logged on channel 1 and sent to the AdminName account as a chat message (not to oneself,
    // not to an empty account). The administrator's client files received reports per day.
    int SendErrorMsgToAdmin(const std::string& text);
    void WriteAdminErrorLog(const CVLTChatHistoryInfo* record);
    std::string GetAdminErrorLogPath(const CTimeValue& day) const;   // empty without an own account
    // "[bs%03d]" gives 0, "[ch000]" 1, "[hz%03d]" 2 (the digits become the stamp), anything else -1.
    static int GetMsgTextType(CVLTChatHistoryInfo* record);
    static std::string GetShowName(const USER_INFO* user);
    // Folder listings of the log import (GBK names): names in a folder; per sub-folder, the names in it.
    // Symbolic links are left out (and logged). 0, or -1 when the folder cannot be listed.
    static int LoadSecondFilePath(const std::string& folder, std::set<std::string>* names);
    static int LoadFilePath(const std::string& folder, std::map<std::string, std::set<std::string>>* names);

    // ---- Old chat logs (CVLTDataManagerLogs.cpp) --------------------------------------------------
    // DBFlag of the user options, read and written atomically (the conversion changes it while the link's
    // threads ask whether the database takes messages).
    int GetDBFlag() const;
    void SetDBFlag(int flag);
    // Starts the conversion of the user's day files into the history database on a one-shot worker of its
    // own (SetUserInfo, after every log-in). False when the worker cannot be made.
    bool StartDBConvert();
    // The conversion: loads the day-file index, and unless the database is complete asks the user and
    // copies every day-file record into it. Runs are serialised; the first that loaded the index is the
    // last to do anything in this process. Returns how it ended: Converted once the database holds every
    // record (the box says so), Incomplete when it did not take them all (a batch did not commit, or the look
    // over the day files that follows was refused: no box; DBFlag is 2 all the same, and the history writer
    // puts in what is missing later).
    enum class ConvertEnd { AlreadyRan, NoHistory, DBComplete, DeleteFailed, Declined, OpenFailed, Converted, Incomplete, Stopped };
    ConvertEnd DBConvertCheackThread();
    // Waits (at most the time given) until no conversion runs; true when none does.
    bool WaitForDBConvert(int timeoutMs);

    // The import of another installation's users folder (the auto-login command line's backup folder),
    // before log-in. Users new here are copied whole; for users on both sides the day files are merged
    // record by record and other folders copied without overwriting; the backup folder is deleted when all
    // of it came in. Another copy of the program may write the same day files meanwhile: a day file is merged
    // while it is held as that copy's writes hold it, and one copied in takes its name only while no file
    // has it (a day file made meanwhile is merged into instead). Results: 0 imported and deleted; -1 no such folder; -2 a folder refused (the root,
    // the home folder, the program folder, or one containing it or inside it); -3 something failed and
    // the backup folder was kept.
    int ImportUserLogs(const std::string& backupDir);
    // One kind of conversations (usermessages or flockmessages) of a user on both sides: 0 when merged,
    // -1 when the backup side has none or the local side was missing (then copied whole), -2 when a copy
    // or merge failed.
    int ImportFile(const std::string& backupKindDir, const std::string& localKindDir, int flockFlag);
    // Brings the backup's records of one day into the local day file: 0 (also when nothing was missing, and
    // for a file that is not a day file, which is kept as it is), -1 when a file cannot be read or written.
    int MergeLogfiles(const std::string& conversation, const std::string& fileName, const std::string& backupFile,
                      const std::string& localFile, int flockFlag);
    // True when a sorts before b: an earlier time, or the same time and a smaller stamp.
    static bool CompareHistoryTime(const CVLTChatHistoryInfo& a, const CVLTChatHistoryInfo& b);
    // Copies a folder tree without overwriting and without following links; false when a folder could not
    // be made or a file not copied (a file already there is not a failure).
    static bool CopyDirectory(const std::string& from, const std::string& to);
    // Deletes a folder and everything in it without following links; false when it could not.
    static bool DeleteDirectory(const std::string& folder);

private:
    // Configuration and system integration (see above).
    void WriteGatewaySections(const std::vector<GATEWAY_INFO>& gateways, bool encoded, const std::string& path);
    // Asks the activity source under its lock; without one, logs that once and answers "present".
    bool AskUserActivity(const std::function<bool(platform::IUserActivity&)>& ask);
    CVLTShellServices* MainWindowServices() const;   // the shell when its main window exists
    void AnswerUploadErrorLog(const std::string& reportPath);   // GUI thread
    mutable std::mutex m_GatewayLock;           // the gateway list, the probe and the key swaps
    std::vector<GATEWAY_INFO> m_GatewayList;
    ServerProbe m_FileServerProbe;
    std::string m_strKeySwaps;
    std::atomic<int> m_nCurFileServerIndex{1};
    std::atomic<bool> m_bManualAway{false};
    std::atomic<bool> m_bAutoBusy{false};
    std::mutex m_DesktopLock;                   // the activity source and the sound player
    platform::IUserActivity* m_pUserActivity = nullptr;
    platform::ISoundPlayer* m_pSoundPlayer = nullptr;
    bool m_bNoActivityLogged = false;

    // The folder the archive goes to, and the unpack StartResourceUnpack started (answering its folder).
    std::string ResourceFolder() const;
    std::future<std::string> m_ResourceUnpack;

    void StartThreads();
    void StopThreads();
    void ClearMaps();
    void RunStatement(const std::string& statement, const std::string& tag, bool fromJob);

    static void DealKeepMsgProc(void* arg);
    // The spill file of the stored messages in a user's folder.
    static std::string KeepMsgSpillPath(const std::string& userDir);
    // Whether a record a run that ended noted stands in the day files under `dataDir` (CVLTKeepMsgQueue::Settler).
    bool SettleKeptRecord(const std::string& dataDir, const KEEP_MSG_ITEM& item, const std::string& dayFile, uint64_t offset,
                          const std::string& bytes);
    static void MsgReceiptOverTimeProc(void* arg);
    static void DownLoadPicProc(void* arg);

    std::atomic<IVLTUserLink*> m_pUserLink{nullptr};
    mutable std::shared_mutex m_UserLinkHolds;   // shared: a worker's hold; exclusive: the link replaced
    std::atomic<IVLTTransFileLink*> m_pTransFileLink{nullptr};
    std::atomic<CVLTShellServices*> m_pServices{nullptr};
    std::atomic<bool> m_bStoreFailureShown{false};
    std::atomic<IVLTFileTransferServices*> m_pTransferServices{nullptr};
    std::mutex m_VersionLinkLock;          // the version link's factory
    VersionLinkFactory m_VersionLinkFactory;
    std::atomic<int> m_nUploadQuestion{0};   // 0 none, 1 queued or open, 2 upload started this run

    // Own user, bulletin, log-in name and account: under m_OwnLock.
    mutable std::recursive_mutex m_OwnLock;
    USER_DETAIL_INFO   m_UserInfo;
    USER_CHAT_BULLETIN m_UserChatBulletin;
    std::string        m_strLoginName;
    std::string        m_strLoginAccount;
    std::atomic<int>   m_nLastOnlineState{1};
    std::atomic<int>   m_nSequence{0};
    std::atomic<bool>  m_bClosing{false};
    std::atomic<int>   m_nSQLJobs{0};   // asynchronous jobs still running

    // Maps.
    CVLTLockedMap<std::string, GROUP_INFO> m_GroupMap;
    CVLTLockedMap<std::string, SYS_GROUP_INFO> m_SysGroupMap;
    CVLTLockedMap<std::string, FLOCK_INFO> m_FlockMap;
    std::set<std::string> m_LeftFlocks;   // under m_FlockMap's lock
    CVLTLockedMap<std::string, FRIEND_INFO> m_FriendMap;
    CVLTLockedMap<std::string, FlockMemberMap> m_FlockUserMap;   // one lock for both levels
    mutable std::recursive_mutex m_SearchResultLock;
    std::map<int, std::shared_ptr<SearchResultList>> m_SearchResultMap;
    CVLTLockedMap<int, FILE_SERVER_INFO> m_FileServerMap;
    CVLTLockedMap<std::string, LOGIN_USER_INFO> m_LoginUserMap;
    mutable std::recursive_mutex m_FlockAlertLock;
    std::map<std::string, int, std::less<>> m_FlockAlertMap;
    mutable std::recursive_mutex m_ContactHeaderLock;
    std::map<std::string, CONTACT_HEADER> m_ContactHeaderMap;

    // Font indexes: written once by InitFontList, then read.
    std::mutex m_FontLock;
    std::map<std::string, int> m_FontNameIndex;
    std::map<int, int> m_FontSizeIndex;

    // Database.
    std::recursive_mutex m_DBLock;
    std::atomic<sqlite3*> m_pDB{nullptr};

    // Old chat logs: the conversion lock (held for a whole run), its done flag and the runs not yet ended.
    // ConvertConversations writes every conversation's rows and notes what it read of each day file whose rows
    // and place went in (`converted`); false when a batch of them did not commit.
    bool ConvertConversations(CVLTHistoryWriter::Converted* converted);
    std::mutex m_DBConvertLock;
    std::atomic<bool> m_bDBConverted{false};
    std::atomic<int> m_nDBConvertRuns{0};

    // Background threads.
    CQDThread m_KeepMsgThread;
    CQDThread m_MsgReceiptThread;
    CQDThread m_DownLoadPicThread;

    // Emoticons, pictures and links.
    CVLTFaceList m_FaceList;
    CVLTPictureCache m_PictureCache;
    CVLTPictureTransfer m_PictureTransfer{m_PictureCache};
    mutable std::mutex m_LinkFileLock;
    std::map<std::string, std::string> m_LinkFileMap;

    // Chat history and messages (CVLTDataManagerChat.cpp).
    void InitChatParts();
    void ClearChatParts();
    CVLTHistoryDatabase m_HistoryDatabase;
    CVLTChatHistoryList m_ChatHistoryList;
    CVLTMsgReceiptMap m_MsgReceiptMap;
    CVLTFailedMessages m_FailedMessages;
    CVLTKeepMsgQueue m_KeepMsgQueue;                         // held at the end of the program
    std::atomic<bool> m_KeepMsgNoWindowLogged{false};
    CVLTBanUserMap m_BanUserMap;
    CVLTUnShowMsgMap m_UnShowChatMsgMap;
    CVLTRecentChatList m_RecentChatList;
    std::atomic<platform::HWND> m_hMainWnd{nullptr};
    mutable std::mutex m_WindowFinderLock;
    std::function<platform::HWND()> m_MergedWindowFinder;
    std::function<platform::HWND(const std::string&)> m_ChatWindowFinder;
};

// The one data manager of the process.
CVLTDataManager& GetDataManager();
