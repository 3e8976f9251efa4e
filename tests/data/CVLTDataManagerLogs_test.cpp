// The data manager's old chat logs: the conversion of day files into the history database after log-in
// (its ends, the rows it writes, its progress and its shut-down) and the import of a backup users folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "data/CVLTDataManager.h"
#include "data/FakeShellServices.h"
#include "data/FixedField.h"
#include "foundation/CQDLogManager.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/Profile.h"
#include "support/ScopedClock.h"
#include "support/SmallFolder.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
using namespace std::chrono_literals;

constexpr int32_t kTen = 1704074400;   // 2024-01-01 10:00:00 in UTC+8

const std::string kTitleInfo = "\xCC\xE1\xCA\xBE\xD0\xC5\xCF\xA2";      // 提示信息
const std::string kTitleWarning = "\xCC\xE1\xCA\xBE\xBE\xAF\xB8\xE6";   // 提示警告
const std::string kConverted = "\xB1\xBE\xB5\xD8\xC8\xD5\xD6\xBE\xD7\xAA\xBB\xBB\xCA\xFD\xBE\xDD\xBF\xE2\xB3\xC9\xB9\xA6\xA3\xA1";
const std::string kDeleteFailed = "\xCA\xFD\xBE\xDD\xBF\xE2\xCE\xC4\xBC\xFE\xC9\xBE\xB3\xFD\xCA\xA7\xB0\xDC\xA3\xA1";
const std::string kCreateFailed = "\xB4\xB4\xBD\xA8\xCA\xFD\xBE\xDD\xBF\xE2\xCA\xA7\xB0\xDC\xA3\xA1";
const std::string kQuestionStart = "\xB1\xBE\xB5\xD8\xC8\xD5\xD6\xBE\xC9\xD0\xCE\xB4\xB3\xC9\xB9\xA6";   // 本地日志尚未成功

CVLTChatHistoryInfo Record(const char* sender, const char* name, int32_t time, const std::string& text)
{
    CVLTChatHistoryInfo record;
    record.SetSender(sender, name);
    record.tmSendTime.SetTime(time);
    record.nMsec = -1;
    record.SetText(text.data(), static_cast<int>(text.size()));
    return record;
}

std::string DayFile(const std::vector<CVLTChatHistoryInfo>& records)
{
    std::string bytes;
    for (const auto& record : records) bytes += CVLTChatHistoryList::FormatRecord(record);
    return bytes;
}

// The recall notice of the message a sender sent at `time` (without a stamp).
CVLTChatHistoryInfo Recall(const char* sender, int32_t time)
{
    std::string notice = "[ch000]" + std::string(36, '\0');
    const int32_t stamp = -1;
    std::memcpy(notice.data() + 7 + 28, &time, 4);
    std::memcpy(notice.data() + 7 + 32, &stamp, 4);
    return Record(sender, "pal", time + 10, notice);
}

// The day files opened in some folders from its making until Opened() asks (inotify).
class OpenWatch {
public:
    explicit OpenWatch(const std::vector<std::string>& folders) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        for (const std::string& folder : folders) m_folders[inotify_add_watch(m_fd, folder.c_str(), IN_OPEN)] = folder;
    }
    ~OpenWatch() { ::close(m_fd); }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;
    std::set<std::string> Opened()
    {
        alignas(inotify_event) char buffer[16384];
        for (ssize_t n; (n = ::read(m_fd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                const std::string name = event->len > 0 ? event->name : "";
                if (!(event->mask & IN_ISDIR) && CVLTChatHistoryList::IsDayFileName(name)) m_opened.insert(m_folders[event->wd] + "/" + name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return m_opened;
    }

private:
    int m_fd;
    std::map<int, std::string> m_folders;
    std::set<std::string> m_opened;
};

// An error report the chat link would carry to the administrator account.
struct ReportLink : IVLTUserLink {
    int SendOnlineState() override { return 0; }
    int SendUserMessage(const std::string&, const CVLTChatHistoryInfo& info) override
    {
        std::lock_guard<std::mutex> guard(lock);
        reports.emplace_back(info.Text());
        return 0;
    }
    int SendUploadErrorMsg(int) override { return 0; }
    bool Reported(const std::string& part)
    {
        std::lock_guard<std::mutex> guard(lock);
        for (const auto& r : reports)
            if (r.find(part) != std::string::npos) return true;
        return false;
    }
    std::mutex lock;
    std::vector<std::string> reports;
};

// A program folder with user 10001 logged in (own record, folders, options); the conversion is run by hand.
class ConversionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CTimeValue::SetTimeZoneBiasForTest(-480);
        platform::SetProgramDir(m_dir.Path());
        CQDLogManager::InitLog(m_dir.Path());
        LogIn(m_dm, m_shell, m_link = new ReportLink());
        m_shell.mainWindow = true;
    }
    void TearDown() override
    {
        m_dm.Uninit();
        CQDLogManager::UninitLog();
        CTimeValue::ClearTimeZoneBiasForTest();
    }
    std::string Data() const { return m_dir.Path() + "/users/10001/data"; }
    std::string DbPath() const { return Data() + "/10001.db"; }
    void WriteDay(const std::string& kind, const std::string& contact, const std::string& day,
                  const std::vector<CVLTChatHistoryInfo>& records)
    {
        platform::MakeDirs(Data() + "/" + kind + "/" + contact);
        WriteFile(Data() + "/" + kind + "/" + contact + "/" + day + ".dat", DayFile(records));
    }
    int SavedDBFlag() const
    {
        return platform::GetPrivateProfileInt("options", "DBFlag", -1, m_dir.Path() + "/users/10001/config.ini");
    }
    // A data manager (a start of the program) with user 10001 logged in, its settings read.
    void LogIn(CVLTDataManager& dm, testing_support::FakeShellServices& shell, ReportLink* link) const
    {
        dm.SetShellServices(&shell);
        dm.SetUserLink(link);
        USER_DETAIL_INFO me;
        vlt::CopyField(me.user.account, "10001");
        dm.SetOwnUserInfo(me);
        dm.CreateUserDir();
        dm.LoadUserConfig();
        vlt::CopyField(dm.m_UserOptions.AdminName, "admin");
    }
    // Table names of the database file, read through a connection of the test's own.
    std::vector<std::string> Tables() const
    {
        std::vector<std::string> names;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(DbPath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table' AND name<>'sqlite_sequence' "
                               "AND name NOT LIKE 'HistoryWriter:%' ORDER BY rowid",
                               -1, &st, nullptr);
            while (st && sqlite3_step(st) == SQLITE_ROW) names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return names;
    }
    // The texts of a conversation's rows, and of its day files' records, sorted.
    std::vector<std::string> RowTexts(CVLTDataManager& dm, const std::string& contact) const
    {
        std::vector<CVLTHistoryDatabase::Row> rows;
        dm.GetHistoryDatabase().ReadRows(contact, &rows);
        std::vector<std::string> texts;
        for (const auto& row : rows) texts.push_back(row.msg);
        std::sort(texts.begin(), texts.end());
        return texts;
    }
    std::vector<std::string> DayTexts(const std::string& contact) const
    {
        ChatHistoryRecords records;
        for (const auto& entry : fs::directory_iterator(Data() + "/usermessages/" + contact))
            if (CVLTChatHistoryList::IsDayFileName(entry.path().filename().string()))
                CVLTChatHistoryList::ParseDayFile(ReadFile(entry.path().string()), &records);
        std::vector<std::string> texts;
        for (const auto& record : records) texts.emplace_back(record->Text());
        std::sort(texts.begin(), texts.end());
        return texts;
    }
    // Sets a day file's times (and so its stamp) to a second of the past (or the future), as a real history's.
    static void SetTimes(const std::string& path, int64_t second)
    {
        const struct timespec times[2] = {{static_cast<time_t>(second), 0}, {static_cast<time_t>(second), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
    }
    // Waits until a place could keep the day file's stamp: no change to come can show its times.
    static void WaitUntilStampKept(const std::string& path)
    {
        ASSERT_TRUE(testing_support::WaitUntil([&] {
            struct stat st {};
            return ::stat(path.c_str(), &st) == 0 && !(CVLTHistoryWriter::PlaceStampOf(st) == CVLTHistoryWriter::FileStamp{});
        }));
    }
    std::string NormalLog() const
    {
        std::string all;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(m_dir.Path() + "/Log/NOMAL", ec)) all += ReadFile(e.path().string());
        return all;
    }

    TempDir m_dir;
    testing_support::FakeShellServices m_shell;
    ReportLink* m_link = nullptr;   // owned by the data manager
    CVLTDataManager m_dm;
};

TEST_F(ConversionTest, DayFilesOfFriendsAndFlocksBecomeOneTablePerConversation)
{
    const std::string text = "it's 50% [done]\rsecond line";
    WriteDay("usermessages", "10002", "20240101", {Record("10002", "pal", kTen, text), Record("10001", "me", kTen + 60, "ok")});
    WriteDay("usermessages", "10002", "20240102", {Record("10002", "pal", kTen + 86400, "next day")});
    WriteDay("flockmessages", "90001", "20240101", {Record("10003", "\xD5\xC5\xC8\xFD", kTen, "flock")});   // 张三
    WriteFile(Data() + "/usermessages/10002/10002.txt", "pal");
    // A friend received before the question, without any history.
    auto* friendInfo = new FRIEND_INFO();
    vlt::CopyField(friendInfo->user.account, "10004");
    m_dm.AddToFriendMap(friendInfo);
    // A message received while the question waits goes to its day file only; the conversion then takes it.
    m_shell.onBox = [this](const std::string& box) {
        if (box.rfind(kQuestionStart, 0) == 0) {
            EXPECT_EQ(m_dm.GetDBFlag(), 0);
            EXPECT_EQ(SavedDBFlag(), 0);
            EXPECT_TRUE(m_dm.GetChatHistoryList().WriteHistory("90001", Record("10005", "late", kTen + 120, "while asked"), 1));
            EXPECT_FALSE(fs::exists(DbPath()));
        }
        return 1;
    };

    EXPECT_EQ(m_dm.DBConvertCheackThread(), CVLTDataManager::ConvertEnd::Converted);

    // The index holds every conversation; the question, then the closing box.
    EXPECT_EQ(m_dm.GetChatHistoryList().GetDayFileCount("10002"), 2);
    ASSERT_EQ(m_shell.BoxCount(), 2);
    EXPECT_EQ(m_shell.Box(0).title, kTitleInfo);
    EXPECT_EQ(m_shell.Box(0).iconKind, 0);
    EXPECT_EQ(m_shell.Box(0).buttons, 1);
    EXPECT_EQ(m_shell.Box(1).text, kConverted);
    EXPECT_EQ(m_dm.GetDBFlag(), 2);
    EXPECT_EQ(SavedDBFlag(), 2);
    // One table per header name in key order, the friend without history too; 33, 66, 100 and closed.
    EXPECT_EQ(Tables(), (std::vector<std::string>{"10002", "10004", "90001"}));
    EXPECT_EQ(m_shell.Opened(), 1);
    EXPECT_EQ(m_shell.Progress(), (std::vector<int>{33, 66, 100, 100}));
    EXPECT_EQ(m_shell.Closed(), (std::vector<int>{1}));

    std::vector<CVLTHistoryDatabase::Row> rows;
    ASSERT_TRUE(m_dm.GetHistoryDatabase().ReadRows("10002", &rows));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].ename, "10002");
    EXPECT_EQ(rows[0].cname, "pal");
    EXPECT_EQ(rows[0].timec, "2024-01-01 10:00:00:001");
    EXPECT_EQ(rows[0].msg, text);   // not escaped
    EXPECT_EQ(rows[2].timec, "2024-01-02 10:00:00:001");
    ASSERT_TRUE(m_dm.GetHistoryDatabase().ReadRows("90001", &rows));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].cname, "\xD5\xC5\xC8\xFD");
    EXPECT_EQ(rows[1].msg, "while asked");
    ASSERT_TRUE(m_dm.GetHistoryDatabase().ReadRows("10004", &rows));
    EXPECT_TRUE(rows.empty());

    // From now on a message goes to its day file and to the database.
    ASSERT_TRUE(m_dm.GetChatHistoryList().WriteHistory("10004", Record("10004", "new", kTen, "after"), 0));
    m_dm.GetChatHistoryList().FlushDatabase();   // the row goes in with the writer's next commit
    ASSERT_TRUE(m_dm.GetHistoryDatabase().ReadRows("10004", &rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].msg, "after");
    // A conversation the conversion put in takes only the new row, however often the writer reads its day files.
    ASSERT_TRUE(m_dm.GetChatHistoryList().WriteHistory("10002", Record("10002", "pal", kTen + 2 * 86400, "later"), 0));
    m_dm.GetChatHistoryList().FlushDatabase();
    EXPECT_EQ(m_dm.GetChatHistoryList().ReconcileDatabase(), 0);
    ASSERT_TRUE(m_dm.GetHistoryDatabase().ReadRows("10002", &rows));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[3].msg, "later");

    const std::string log = NormalLog();
    for (const char* line : {"CVLTDataManager::DBConvertCheackThread begin", "CVLTDataManager::DBConvertCheackThread Table 10002 created successfully",
                             "CVLTDataManager::DBConvertCheackThread end"})
        EXPECT_NE(log.find(line), std::string::npos) << line;

    // A second run in this process ends at once.
    EXPECT_EQ(m_dm.DBConvertCheackThread(), CVLTDataManager::ConvertEnd::AlreadyRan);
    EXPECT_NE(NormalLog().find("CVLTDataManager::DBConvertCheackThread  end 1"), std::string::npos);
    EXPECT_EQ(m_shell.BoxCount(), 2);
}

// The day files the conversion put in are followed exactly afterwards: the import's merge of a backup into one,
// and a day file changed between runs without changing its size, leave the database equal to the day files.
TEST_F(ConversionTest, TheDayFilesItPutInAreFollowedExactly)
{
    const std::vector<CVLTChatHistoryInfo> day = {Record("10002", "pal", kTen, "one"), Record("10002", "pal", kTen + 60, "two")};
    WriteDay("usermessages", "10002", "20240101", day);
    WriteDay("usermessages", "10002", "20240102", {Record("10002", "pal", kTen + 86400, "next day")});
    m_shell.onBox = [](const std::string&) { return 1; };
    ASSERT_EQ(m_dm.DBConvertCheackThread(), CVLTDataManager::ConvertEnd::Converted);
    auto texts = [this] {
        std::vector<CVLTHistoryDatabase::Row> rows;
        EXPECT_TRUE(m_dm.GetHistoryDatabase().ReadRows("10002", &rows));
        std::vector<std::string> out;
        for (const auto& row : rows) out.push_back(row.msg);
        std::sort(out.begin(), out.end());
        return out;
    };
    ASSERT_EQ(texts(), (std::vector<std::string>{"next day", "one", "two"}));

    const std::string local = Data() + "/usermessages/10002/20240101.dat";
    WriteFile(m_dir.Path() + "/backup.dat", DayFile({Record("10002", "pal", kTen + 30, "from the backup")}));
    ASSERT_EQ(m_dm.MergeLogfiles("10002", "20240101.dat", m_dir.Path() + "/backup.dat", local, 0), 0);
    m_dm.GetChatHistoryList().FlushDatabase();
    EXPECT_EQ(texts(), (std::vector<std::string>{"from the backup", "next day", "one", "two"}));

    // Between runs: a text of the same length in place of another.
    m_dm.GetChatHistoryList().StopDatabaseWriter();
    std::string bytes = ReadFile(local);
    bytes.replace(bytes.find("two"), 3, "TWO");
    WriteFile(local, bytes);
    EXPECT_EQ(m_dm.GetChatHistoryList().ReconcileDatabase(), 3);
    EXPECT_EQ(texts(), (std::vector<std::string>{"TWO", "from the backup", "next day", "one"}));
}

// Messages that come while the conversion writes its rows, before it turns the database on (the store tells the
// writer nothing then), and a recall then: when the user is told that it succeeded, the database holds what the
// day files hold, in a conversation it converted, in one it never saw and without the recalled message.
TEST_F(ConversionTest, WhatCameOrWasRecalledMeanwhileIsInTheDatabaseWhenItSaysItSucceeded)
{
    WriteDay("usermessages", "10002", "20240101", {Record("10002", "pal", kTen, "one"), Record("10002", "pal", kTen + 60, "two")});
    WriteDay("usermessages", "10003", "20240101", {Record("10003", "pat", kTen, "three")});
    // Once the rows are written, while the progress window shows them, on another thread (a received message's).
    std::atomic<bool> came{false};
    m_shell.onProgress = [&](int) {
        if (came.exchange(true)) return;
        std::thread([&] {
            EXPECT_TRUE(m_dm.GetChatHistoryList().WriteHistory("10002", Record("10002", "pal", kTen + 120, "came meanwhile"), 0));
            EXPECT_TRUE(m_dm.GetChatHistoryList().WriteHistory("10009", Record("10009", "new", kTen + 120, "a new conversation"), 0));
            EXPECT_TRUE(m_dm.GetChatHistoryList().DeleteHistory("10002", Recall("10002", kTen + 60), 0));
        }).join();
    };
    std::map<std::string, std::vector<std::string>> atTheBox;
    m_shell.onBox = [&](const std::string& box) {
        if (box == kConverted)
            for (const char* contact : {"10002", "10003", "10009"}) atTheBox[contact] = RowTexts(m_dm, contact);
        return 1;
    };

    ASSERT_EQ(m_dm.DBConvertCheackThread(), CVLTDataManager::ConvertEnd::Converted);
    ASSERT_TRUE(came);
    EXPECT_EQ(DayTexts("10002"), (std::vector<std::string>{"came meanwhile", "one"}));
    for (const char* contact : {"10002", "10003", "10009"}) EXPECT_EQ(atTheBox[contact], DayTexts(contact)) << contact;
}

// The look over the day files that follows the conversion reads only those that changed since the conversion
// read them: not one it put in and nobody changed since, whether its place keeps the file's stamp (a day file days
// old) or could not keep it (times a change to come may show again: here a time in the future, as a skewed clock
// leaves it). What came meanwhile, another copy's record and a recall are in the database when it says so.
TEST_F(ConversionTest, TheLookAfterItReadsOnlyTheDayFilesThatChangedSinceItReadThem)
{
    const int64_t past = kTen - 30 * 86400, future = ::time(nullptr) + 3600;
    const std::vector<std::string> contacts = {"10002", "10003", "10004", "10005", "10006"};
    auto path = [this](const std::string& contact) { return Data() + "/usermessages/" + contact + "/20240101.dat"; };
    for (const std::string& contact : contacts) {
        WriteDay("usermessages", contact, "20240101",
                 {Record(contact.c_str(), "pal", kTen, "one " + contact), Record(contact.c_str(), "pal", kTen + 60, "two " + contact)});
        ASSERT_NO_FATAL_FAILURE(SetTimes(path(contact), contact <= "10003" ? past : future));
    }
    ASSERT_NO_FATAL_FAILURE(WaitUntilStampKept(path("10003")));
    // Once the rows are in (the progress shows them): a message comes to an old day file (the program's clock on
    // its day) and to a new conversation, another copy of the program appends a record, a message is recalled;
    // then the day files opened are watched until the box.
    std::atomic<bool> changed{false};
    std::unique_ptr<OpenWatch> watch;
    m_shell.onProgress = [&](int percent) {
        if (!changed.exchange(true)) {
            std::thread([&] {
                const testing_support::ScopedClock clock(testing_support::ScopedClock::At(kTen + 7200),
                                                         testing_support::ScopedClock::Threads::OnThisThread);
                CVLTChatHistoryList& list = m_dm.GetChatHistoryList();
                EXPECT_TRUE(list.WriteHistory("10003", Record("10003", "pal", kTen + 120, "came meanwhile"), 0));
                EXPECT_TRUE(list.WriteHistory("10009", Record("10009", "new", kTen + 120, "a new conversation"), 0));
                const std::string other = DayFile({Record("10005", "pal", kTen + 120, "another copy's")});
                const int fd = ::open(path("10005").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
                EXPECT_EQ(::write(fd, other.data(), other.size()), static_cast<ssize_t>(other.size()));
                ::close(fd);
                EXPECT_TRUE(list.DeleteHistory("10006", Recall("10006", kTen + 60), 0));
            }).join();
        }
        if (percent == 100 && !watch) {
            std::vector<std::string> folders;
            for (const std::string& contact : contacts) folders.push_back(Data() + "/usermessages/" + contact);
            folders.push_back(Data() + "/usermessages/10009");
            watch = std::make_unique<OpenWatch>(folders);
        }
    };
    std::set<std::string> opened;
    std::map<std::string, std::vector<std::string>> atTheBox;
    m_shell.onBox = [&](const std::string& box) {
        if (box == kConverted) {
            if (watch) opened = watch->Opened();
            for (const char* contact : {"10002", "10003", "10004", "10005", "10006", "10009"}) atTheBox[contact] = RowTexts(m_dm, contact);
        }
        return 1;
    };

    ASSERT_EQ(m_dm.DBConvertCheackThread(), CVLTDataManager::ConvertEnd::Converted);
    ASSERT_TRUE(watch);
    EXPECT_EQ(opened, (std::set<std::string>{path("10003"), path("10005"), path("10006"), path("10009")}));
    EXPECT_EQ(DayTexts("10006"), (std::vector<std::string>{"one 10006"}));
    for (const char* contact : {"10002", "10003", "10004", "10005", "10006", "10009"})
        EXPECT_EQ(atTheBox[contact], DayTexts(contact)) << contact;
}

// The disk fills up while the conversion writes its rows: its transaction does not commit, and it does not say
// that it succeeded. The look over the day files that follows leaves no day file's place down for rows that did
// not go in (the conversion's tables went with its transaction), so that once there is room the next start puts
// every record in.
TEST_F(ConversionTest, ADiskThatFillsDuringItLeavesEveryRecordToGoInOnceThereIsRoom)
{
    testing_support::SmallFolder disk(Data(), 4u << 20);
    if (!disk.Mounted()) GTEST_SKIP() << "a full disk needs a tmpfs, which cannot be mounted here: " << disk.Error();
    platform::MakeDirs(Data() + "/usermessages");
    platform::MakeDirs(Data() + "/flockmessages");
    // 3,000 records of 10 conversations in day files days old (their places keep their stamps).
    constexpr int kConversations = 10, kDays = 6, kRecords = 50;
    std::vector<std::string> contacts;
    std::string last;
    for (int c = 0; c < kConversations; ++c) {
        contacts.push_back(std::to_string(10002 + c));
        for (int d = 0; d < kDays; ++d) {
            std::vector<CVLTChatHistoryInfo> records;
            for (int r = 0; r < kRecords; ++r)
                records.push_back(Record(contacts.back().c_str(), "pal", kTen + d * 86400 + r,
                                         "day " + std::to_string(d) + " record " + std::to_string(r) + std::string(100, 'x')));
            const std::string day = "2024010" + std::to_string(1 + d);
            WriteDay("usermessages", contacts.back(), day, records);
            last = Data() + "/usermessages/" + contacts.back() + "/" + day + ".dat";
            ASSERT_NO_FATAL_FAILURE(SetTimes(last, kTen + d * 86400 + 3600));
        }
    }
    ASSERT_NO_FATAL_FAILURE(WaitUntilStampKept(last));
    // Answered yes once the disk has no room for the rows.
    m_shell.onBox = [&](const std::string& box) {
        if (box.rfind(kQuestionStart, 0) == 0) {
            EXPECT_TRUE(disk.Fill(128u << 10));
        }
        return 1;
    };

    EXPECT_EQ(m_dm.DBConvertCheackThread(), CVLTDataManager::ConvertEnd::Incomplete);
    EXPECT_EQ(m_shell.BoxCount(), 1);   // the question alone
    EXPECT_EQ(SavedDBFlag(), 2);        // the database follows the day files from now on
    m_dm.Uninit();

    // Room, and the next start.
    disk.Free();
    CVLTDataManager next;
    testing_support::FakeShellServices shell;
    LogIn(next, shell, new ReportLink());
    EXPECT_EQ(next.DBConvertCheackThread(), CVLTDataManager::ConvertEnd::DBComplete);
    for (const std::string& contact : contacts) {
        EXPECT_EQ(RowTexts(next, contact), DayTexts(contact)) << contact;
        EXPECT_EQ(DayTexts(contact).size(), static_cast<size_t>(kDays * kRecords));
    }
    next.Uninit();
}

TEST_F(ConversionTest, TheOtherEnds)
{
    enum class Db { None, Complete, Stale, Undeletable, Unopenable };
    const struct {
        const char* name;
        bool history;
        Db db;
        int flag, answer;
        CVLTDataManager::ConvertEnd end;
        std::vector<std::string> boxes;   // texts after the question ("?" stands for the question)
        int flagAfter;                     // in memory and saved (-1: config.ini left without it)
        std::vector<std::string> tables;
    } cases[] = {
        // Not converted again: it takes the rows of the day files' records it lacks, named as theirs, and keeps its
        // other tables as they are.
        {"complete database", true, Db::Complete, 2, 1, CVLTDataManager::ConvertEnd::DBComplete, {}, 2, {"old", "10002"}},
        {"stale database", true, Db::Stale, 0, 1, CVLTDataManager::ConvertEnd::Converted, {"?", kConverted}, 2, {"10002", "10003"}},
        {"undeletable file", true, Db::Undeletable, 0, 1, CVLTDataManager::ConvertEnd::DeleteFailed, {kDeleteFailed}, 0, {}},
        {"cancel", true, Db::None, 2, 0, CVLTDataManager::ConvertEnd::Declined, {"?"}, 0, {}},
        {"database cannot be made", true, Db::Unopenable, 0, 1, CVLTDataManager::ConvertEnd::OpenFailed, {"?", kCreateFailed}, 0, {}},
        {"no conversation folder", false, Db::None, 2, 1, CVLTDataManager::ConvertEnd::NoHistory, {}, 2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CVLTDataManager dm;
        testing_support::FakeShellServices shell;
        shell.answer = c.answer;
        auto* link = new ReportLink();
        fs::remove_all(m_dir.Path() + "/users");
        LogIn(dm, shell, link);
        dm.SetDBFlag(c.flag);
        dm.SaveUserConfig();
        if (c.history) {
            WriteDay("usermessages", "10002", "20240101", {Record("10002", "pal", kTen, "hello")});
            platform::MakeDirs(Data() + "/usermessages/10003");   // a conversation without day files
        }
        if (c.db == Db::Complete || c.db == Db::Stale) {
            // Opened through the shared connection, which must be closed before the file goes.
            ASSERT_TRUE(dm.GetHistoryDatabase().CreateTable("old", CVLTHistoryDatabase::CreateText::DoubleQuoted, nullptr));
        } else if (c.db == Db::Undeletable) {
            platform::MakeDirs(DbPath() + "/inside");
        } else if (c.db == Db::Unopenable) {
            // Once asked, the file's place leads into a folder that does not exist.
            shell.onBox = [this](const std::string& text) {
                if (text.rfind(kQuestionStart, 0) == 0) {
                    EXPECT_EQ(symlink((m_dir.Path() + "/no/such/folder/x.db").c_str(), DbPath().c_str()), 0);
                }
                return 1;
            };
        }

        EXPECT_EQ(dm.DBConvertCheackThread(), c.end);

        ASSERT_EQ(shell.BoxCount(), static_cast<int>(c.boxes.size()));
        for (size_t i = 0; i < c.boxes.size(); ++i) {
            if (c.boxes[i] == "?") {
                EXPECT_EQ(shell.Box(static_cast<int>(i)).text.rfind(kQuestionStart, 0), 0u);
            } else {
                EXPECT_EQ(shell.Box(static_cast<int>(i)).text, c.boxes[i]);
                EXPECT_EQ(shell.Box(static_cast<int>(i)).title, c.boxes[i] == kConverted ? kTitleInfo : kTitleWarning);
            }
        }
        EXPECT_EQ(dm.GetDBFlag(), c.flagAfter);
        EXPECT_EQ(SavedDBFlag(), c.flagAfter);
        if (c.db == Db::Complete) {
            std::vector<CVLTHistoryDatabase::Row> rows;
            ASSERT_TRUE(dm.GetHistoryDatabase().ReadRows("10002", &rows));
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows[0].msg, "hello");
        }
        if (c.db != Db::Undeletable && c.db != Db::Unopenable) {
            EXPECT_EQ(Tables(), c.tables);
        }
        if (c.end == CVLTDataManager::ConvertEnd::Declined) {
            EXPECT_FALSE(fs::exists(DbPath()));
        }
        if (c.end == CVLTDataManager::ConvertEnd::OpenFailed) {
            EXPECT_TRUE(link->Reported("\xCA\xFD\xBE\xDD\xBF\xE2\xB4\xB4\xBD\xA8\xCA\xA7\xB0\xDC ret=14"));   // 数据库创建失败
        }
        // The store's folder is set in every case, so the first messages find their day files.
        EXPECT_EQ(dm.GetChatHistoryList().GetBaseDir(), Data());
        dm.Uninit();
    }
}

TEST_F(ConversionTest, AnUnusableTableNameIsReportedAndTheOthersStillConvert)
{
    WriteDay("usermessages", "10002", "20240101", {Record("10002", "pal", kTen, "hello")});
    m_dm.SetContactHeader("bad\"name/x", 0, "");
    // Two names equal in their first 31 characters: the second table cannot be made.
    const std::string longName(31, 'a');
    m_dm.SetContactHeader(longName + "1", 0, "");
    m_dm.SetContactHeader(longName + "2", 0, "");
    EXPECT_EQ(m_dm.DBConvertCheackThread(), CVLTDataManager::ConvertEnd::Converted);
    EXPECT_EQ(m_dm.GetDBFlag(), 2);
    EXPECT_TRUE(m_link->Reported("CVLTDataManager::DBConvertCheackThread Table bad\"name/x created   SQL error: "));
    EXPECT_TRUE(m_link->Reported("CVLTDataManager::DBConvertCheackThread Table " + longName + " created   SQL error: "));
    EXPECT_EQ(Tables(), (std::vector<std::string>{"10002", longName}));
    EXPECT_EQ(m_shell.Progress(), (std::vector<int>{25, 50, 75, 100, 100}));
}

TEST_F(ConversionTest, TwoRunsNeverOverlap)
{
    WriteDay("usermessages", "10002", "20240101", {Record("10002", "pal", kTen, "hello")});
    std::atomic<int> inside{0}, most{0};
    m_shell.onBox = [&](const std::string&) {
        most = std::max(most.load(), ++inside);
        std::this_thread::sleep_for(50ms);
        --inside;
        return 1;
    };
    ASSERT_TRUE(m_dm.StartDBConvert());
    ASSERT_TRUE(m_dm.StartDBConvert());
    ASSERT_TRUE(m_dm.WaitForDBConvert(5000));
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(m_shell.BoxCount(), 2);   // one question, one closing box: the other run ended at once
    EXPECT_EQ(m_dm.GetDBFlag(), 2);
}

TEST_F(ConversionTest, ShutDownStopsItBetweenTwoConversationsAndWaitsForIt)
{
    for (const char* contact : {"10002", "10003", "10004"})
        WriteDay("usermessages", contact, "20240101", {Record(contact, "pal", kTen, "hello")});
    std::atomic<bool> first{false};
    m_shell.onProgress = [&](int) {
        first = true;
        testing_support::WaitUntil([&] { return m_dm.IsClosing(); }, 5s);
    };
    ASSERT_TRUE(m_dm.StartDBConvert());
    ASSERT_TRUE(testing_support::WaitUntil([&] { return first.load(); }));
    m_dm.Uninit();   // returns once the worker has ended
    EXPECT_TRUE(m_dm.WaitForDBConvert(0));
    EXPECT_EQ(m_shell.Progress(), (std::vector<int>{33}));
    EXPECT_EQ(m_shell.Closed(), (std::vector<int>{1}));
    EXPECT_EQ(m_dm.GetDBFlag(), 0);
    EXPECT_EQ(SavedDBFlag(), 0);   // the next log-in converts again
    EXPECT_EQ(m_shell.BoxCount(), 1);
}

}  // namespace

namespace {

// A program folder and another installation's users folder beside it, both temporary.
class ImportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CTimeValue::SetTimeZoneBiasForTest(-480);
        platform::MakeDirs(m_root / "prog/users");
        platform::MakeDirs(m_root / "backup");
        platform::SetProgramDir(m_root / "prog");
        CQDLogManager::InitLog(m_root.Path());
    }
    void TearDown() override
    {
        CQDLogManager::UninitLog();
        CTimeValue::ClearTimeZoneBiasForTest();
    }
    void Put(const std::string& rel, const std::string& bytes)
    {
        platform::MakeDirs(fs::path(m_root / rel).parent_path().string());
        WriteFile(m_root / rel, bytes);
    }
    std::string Get(const std::string& rel) { return fs::exists(m_root / rel) ? ReadFile(m_root / rel) : "<none>"; }
    std::vector<std::string> Texts(const std::string& rel)
    {
        ChatHistoryRecords records;
        CVLTChatHistoryList::ParseDayFile(ReadFile(m_root / rel), &records);
        std::vector<std::string> texts;
        for (const auto& r : records) texts.emplace_back(r->Text());
        return texts;
    }

    TempDir m_root;
    CVLTDataManager m_dm;
};

TEST_F(ImportTest, UsersAreCopiedOrMergedAndTheBackupGoes)
{
    const std::string d = "/data/usermessages/";
    // A user new here comes whole, his Log included; System never comes.
    Put("backup/newuser/Log/NOMAL/a.log", "log");
    Put("backup/newuser" + d + "20001/20240101.dat", DayFile({Record("20001", "n", kTen, "new")}));
    Put("backup/System/skin.png", "sys");
    // A user on both sides.
    Put("backup/both/Log/b.log", "backup log");
    Put("backup/both/config.ini", "backup");
    Put("prog/users/both/config.ini", "local");
    Put("backup/both/extra.ini", "extra");
    Put("backup/both/ImageCache/p.png", "p");
    Put("backup/both/ImageCache/q.png", "backup q");
    Put("prog/users/both/ImageCache/q.png", "local q");
    Put("backup/both" + d + "30001/20240101.dat", DayFile({Record("30001", "x", kTen, "only backup")}));
    Put("backup/both" + d + "30002/20240101.dat", DayFile({Record("30002", "x", kTen + 60, "10:01")}));
    Put("prog/users/both" + d + "30002/20240101.dat",
        DayFile({Record("30002", "x", kTen, "10:00"), Record("30002", "x", kTen + 120, "10:02")}));
    Put("backup/both" + d + "30002/20240102.dat", DayFile({Record("30002", "x", kTen + 86400, "day two")}));
    Put("backup/both" + d + "30002/30002.txt", "backup name");
    Put("prog/users/both" + d + "30002/30002.txt", "local name");
    // A name that only holds ".dat" is not a day file's: kept as it is too.
    const std::string notDay = DayFile({Record("30002", "x", kTen, "not a day file")});
    Put("backup/both" + d + "30002/20240101.dat.bak", DayFile({Record("30002", "x", kTen + 60, "10:01")}));
    Put("prog/users/both" + d + "30002/20240101.dat.bak", notDay);
    const std::string same = DayFile({Record("30003", "x", kTen, "a"), Record("30003", "x", kTen + 5, "b")});
    Put("backup/both" + d + "30003/20240101.dat", same);
    Put("prog/users/both" + d + "30003/20240101.dat", same);
    Put("backup/both" + d + "30004/20240101.dat", DayFile({Record("30004", "x", kTen, "backup text")}));
    Put("prog/users/both" + d + "30004/20240101.dat", DayFile({Record("30004", "x", kTen, "local text")}));
    Put("backup/both/data/flockmessages/90001/20240101.dat", DayFile({Record("1", "x", kTen, "flock")}));
    // Links in the backup are never followed.
    Put("outside/secret.txt", "secret");
    ASSERT_EQ(symlink((m_root / "outside").c_str(), (m_root / "backup/both/linked").c_str()), 0);
    ASSERT_EQ(symlink((m_root / "outside").c_str(), (m_root / "backup/both/data/usermessages/30005").c_str()), 0);
    const auto sameTime = fs::last_write_time(m_root / "prog/users/both/data/usermessages/30003/20240101.dat");

    EXPECT_EQ(m_dm.ImportUserLogs(m_root / "backup"), 0);

    EXPECT_EQ(Get("prog/users/newuser/Log/NOMAL/a.log"), "log");
    EXPECT_EQ(Texts("prog/users/newuser" + d + "20001/20240101.dat"), (std::vector<std::string>{"new"}));
    EXPECT_FALSE(fs::exists(m_root / "prog/users/System"));
    EXPECT_FALSE(fs::exists(m_root / "prog/users/both/Log"));
    EXPECT_EQ(Get("prog/users/both/config.ini"), "local");
    EXPECT_EQ(Get("prog/users/both/extra.ini"), "extra");
    EXPECT_EQ(Get("prog/users/both/ImageCache/p.png"), "p");
    EXPECT_EQ(Get("prog/users/both/ImageCache/q.png"), "local q");
    EXPECT_EQ(Texts("prog/users/both" + d + "30001/20240101.dat"), (std::vector<std::string>{"only backup"}));
    EXPECT_EQ(Texts("prog/users/both" + d + "30002/20240101.dat"), (std::vector<std::string>{"10:00", "10:01", "10:02"}));
    EXPECT_EQ(Texts("prog/users/both" + d + "30002/20240102.dat"), (std::vector<std::string>{"day two"}));
    EXPECT_EQ(Get("prog/users/both" + d + "30002/30002.txt"), "local name");
    EXPECT_EQ(Get("prog/users/both" + d + "30002/20240101.dat.bak"), notDay);
    EXPECT_EQ(Get("prog/users/both" + d + "30003/20240101.dat"), same);
    EXPECT_EQ(fs::last_write_time(m_root / "prog/users/both/data/usermessages/30003/20240101.dat"), sameTime);
    EXPECT_EQ(Texts("prog/users/both" + d + "30004/20240101.dat"), (std::vector<std::string>{"local text", "backup text"}));
    EXPECT_EQ(Texts("prog/users/both/data/flockmessages/90001/20240101.dat"), (std::vector<std::string>{"flock"}));
    EXPECT_FALSE(fs::exists(m_root / "prog/users/both/linked"));
    EXPECT_FALSE(fs::exists(m_root / "prog/users/both" + d + "30005"));
    // Nothing under an empty user id, no temporary file left; the backup is gone, the link's target is not.
    EXPECT_FALSE(fs::exists(m_root / "prog/users/data"));
    EXPECT_FALSE(fs::exists(m_root / "prog/users/both" + d + "30002/20240101.dat.tmp"));
    EXPECT_FALSE(fs::exists(m_root / "backup"));
    EXPECT_EQ(Get("outside/secret.txt"), "secret");
}

// One record as a day file holds it: its lines, each ending in CR LF.
std::string Lines(std::initializer_list<std::string> lines)
{
    std::string bytes;
    for (const std::string& line : lines) bytes += line + "\r\n";
    return bytes;
}

// A day file on both sides: the local one keeps every byte, those a reader cannot take included, and the
// backup's records it lacks come in between its records in time order, each as the backup's bytes.
TEST_F(ImportTest, AMergedDayFileKeepsEveryLocalByteAndTakesTheBackupsNewRecordsAsTheyAre)
{
    const std::string begin = "==!@#$%OneMsgBegin%$#@!==30002", end = "==!@#$%OneMsgEnd%$#@!==";
    const std::string font = "==Font==80000008FFFFFFF1000B006008600004";
    auto record = [&](const std::string& timec, const std::string& text) {
        return Lines({begin, "==Cname==x", "==Time==45292.4", "==TimeC==2024-01-01 " + timec + ":001", font, text, end});
    };
    const std::string at1000 = record("10:00:00", "ten");
    // Without its ==Time== line: a reader drops it.
    const std::string noTime = Lines({begin, "==Cname==x", "==TimeC==2024-01-01 10:01:00:001", font, "no time line", end});
    // Longer than a record's text (8,191 bytes): a reader cuts it.
    const std::string longText = record("10:03:00", std::string(6000, 'a') + "\r\n" + std::string(4000, 'b'));
    // Cut short at the end of the file: no end line, no last line break.
    const std::string cutShort = begin + "\r\n==Cname==x\r\n==Time==45292.4\r\n==TimeC==2024-01-01 10:04:00:001\r\n" + font +
                                 "\r\ncut sho";
    const std::string localFile = "prog/users/u/data/usermessages/30002/20240101.dat";
    Put(localFile, at1000 + noTime + longText + cutShort);

    // The backup: the 10:00 record again (not taken twice), the same long text (the same record), and three
    // new ones: one before every local record, one between them with a long text of its own, one after them.
    // Its last record lacks its last line break.
    const std::string at0900 = record("09:00:00", "nine");
    const std::string at1002 = record("10:02:00", std::string(9000, 'c'));
    const std::string at1100 = record("11:00:00", "eleven");
    Put("backup/u/data/usermessages/30002/20240101.dat",
        at0900 + at1000 + at1002 + longText + at1100.substr(0, at1100.size() - 2));

    ASSERT_EQ(m_dm.ImportUserLogs(m_root / "backup"), 0);
    EXPECT_EQ(Get(localFile), at0900 + at1000 + at1002 + noTime + longText + at1100 + cutShort);

    // A local file of nothing a reader can take keeps it first; the backup's records follow on a line of their own.
    const std::string flockFile = "prog/users/u/data/flockmessages/90001/20240101.dat";
    Put(flockFile, noTime + "==!@#$%OneMsgBegin%$#@!==cut");
    Put("backup/u/data/flockmessages/90001/20240101.dat", at1000);
    ASSERT_EQ(m_dm.ImportUserLogs(m_root / "backup"), 0);
    EXPECT_EQ(Get(flockFile), noTime + "==!@#$%OneMsgBegin%$#@!==cut\r\n" + at1000);
}

// An import ended between a day file's copy and its rename left the copy under its own name,
// "YYYYMMDD.dat.<pid>.import". The next import removes such copies of processes that no longer run this program
// (one that ended, one whose id now runs another program) and keeps those of a copy of the program importing
// now; it never takes one in from a backup: not beside a day file it merges (also under a name a local copy
// had), not with a conversation it copies whole.
TEST_F(ImportTest, CopiesLeftByAnEndedImportAreRemovedAndNeverTakenIn)
{
    const pid_t ended = fork();
    if (ended == 0) _exit(0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
    const pid_t other = platform::SpawnDetached("/bin/sleep", {"sleep", "60"});
    ASSERT_GT(other, 0);
    const std::string self = std::to_string(getpid());
    auto copyOf = [](pid_t pid) { return "20240101.dat." + std::to_string(pid) + ".import"; };
    const std::string d = "/data/usermessages/";
    const std::string tenOne = DayFile({Record("30002", "x", kTen + 60, "10:01")});
    Put("prog/users/u" + d + "30002/20240101.dat", DayFile({Record("30002", "x", kTen, "10:00")}));
    for (pid_t pid : {ended, other, getpid()}) Put("prog/users/u" + d + "30002/" + copyOf(pid), tenOne.substr(0, 40));
    Put("backup/u" + d + "30002/20240101.dat", tenOne);
    Put("backup/u" + d + "30002/" + copyOf(ended), DayFile({Record("30002", "x", kTen + 90, "a copy of the backup's")}));
    Put("backup/u" + d + "30002/20240102.dat.4321.import", DayFile({Record("30002", "x", kTen + 86400, "day two")}));
    Put("backup/u" + d + "30009/20240101.dat", DayFile({Record("30009", "x", kTen, "new here")}));
    Put("backup/u" + d + "30009/20240101.dat.4321.import", DayFile({Record("30009", "x", kTen + 5, "a copy of the backup's")}));

    EXPECT_EQ(m_dm.ImportUserLogs(m_root / "backup"), 0);
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);

    auto names = [&](const std::string& rel) {
        std::set<std::string> found;
        for (const auto& e : fs::directory_iterator(m_root / rel)) found.insert(e.path().filename().string());
        return found;
    };
    EXPECT_EQ(names("prog/users/u" + d + "30002"), (std::set<std::string>{"20240101.dat", copyOf(getpid())}));
    EXPECT_EQ(Texts("prog/users/u" + d + "30002/20240101.dat"), (std::vector<std::string>{"10:00", "10:01"}));
    EXPECT_EQ(names("prog/users/u" + d + "30009"), (std::set<std::string>{"20240101.dat"}));
    EXPECT_EQ(Texts("prog/users/u" + d + "30009/20240101.dat"), (std::vector<std::string>{"new here"}));
}

// Another copy of the program on this folder receives without pause while the import brings in a backup's day
// files of the day it writes and of the day before: when the conversation has the day file it writes (merged),
// and when it lacks it, the conversation or every conversation of the kind (copied in, while the other copy
// starts writing as soon as the import puts anything into the conversation's folder: the day before's copy,
// some milliseconds long). Every record the other copy appended and every record of the backup stand once in
// their day files. A round in which the other copy did not get to write before the import ended (a busy
// machine) is checked as well, and made again, a few times at most.
TEST_F(ImportTest, ADayFileAnotherCopyWritesMeanwhileKeepsItsRecordsAndTakesTheBackups)
{
    const testing_support::ScopedClock clock(testing_support::ScopedClock::At(kTen + 7200));   // today is 20240101
    constexpr int kBackup = 10000;
    auto backupDay = [](const char* word, int32_t first, int count) {
        std::string bytes;
        for (int i = 0; i < count; ++i) {
            char text[400];
            std::snprintf(text, sizeof text, "%s-%05d.%s", word, i, std::string(300, 'b').c_str());
            bytes += CVLTChatHistoryList::FormatRecord(Record("30002", "x", first + i / 10, text));
        }
        return bytes;
    };
    const std::string today = backupDay("backup", kTen, kBackup), dayBefore = backupDay("earlier", kTen - 86400, 4 * kBackup);
    struct Case {
        const char* name;
        std::string local;   // the day file the user's folder holds besides its config.ini
        bool fromTheStart;   // the other copy writes before the import looks
    };
    const Case cases[] = {
        {"the conversation has the day", "usermessages/30002/20240101.dat", true},
        {"the conversation lacks the day", "usermessages/30002/20231230.dat", false},
        {"the user has no such conversation", "usermessages/30003/20240101.dat", false},
        {"the user has no conversation of the kind", "flockmessages/90001/20240101.dat", false},
    };
    // One import beside the other copy, checked; whether the other copy wrote while it ran.
    auto importBeside = [&](const Case& c) {
        fs::remove_all(m_root / "prog/users/u");
        Put("prog/users/u/config.ini", "local");
        Put("prog/users/u/data/" + c.local, DayFile({Record("30003", "y", kTen - 60, "there")}));
        Put("backup/u/data/usermessages/30002/20231231.dat", dayBefore);
        Put("backup/u/data/usermessages/30002/20240101.dat", today);
        const std::string folder = m_root / "prog/users/u/data/usermessages/30002";
        auto entries = [&folder] {
            std::set<std::string> names;
            std::error_code ec;
            for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
                names.insert(it->path().filename().string());
            return names;
        };
        const std::set<std::string> before = entries();
        // The other copy: a store of its own on the same folder, one record a millisecond once it starts.
        CVLTChatHistoryList other;
        other.SetBaseDir(m_root / "prog/users/u/data");
        std::atomic<bool> imported{false};
        std::atomic<int> appended{0};
        std::thread copy([&] {
            while (!c.fromTheStart && !imported && entries() == before) {}
            while (!imported) {
                char text[32];
                std::snprintf(text, sizeof text, "copy-%05d.", appended.load());
                ASSERT_TRUE(other.WriteHistory("30002", Record("10001", "me", kTen + 3600 + appended, text), 0));
                ++appended;
                std::this_thread::sleep_for(1ms);
            }
        });
        if (c.fromTheStart) {
            EXPECT_TRUE(testing_support::WaitUntil([&] { return appended > 0; }));
        }
        const int atTheStart = appended;
        EXPECT_EQ(m_dm.ImportUserLogs(m_root / "backup"), 0);
        imported = true;
        copy.join();

        // How many of "<word>-NNNNN." for NNNNN below `count` a day file holds exactly once.
        auto once = [&](const std::string& day, const std::string& word, int count) {
            std::map<std::string, int> seen;
            for (const std::string& text : Texts("prog/users/u/data/usermessages/30002/" + day))
                ++seen[text.substr(0, text.find('.') + 1)];
            int found = 0;
            for (int i = 0; i < count; ++i) {
                char mark[32];
                std::snprintf(mark, sizeof mark, "%s-%05d.", word.c_str(), i);
                found += seen[mark] == 1;
            }
            return found;
        };
        EXPECT_EQ(once("20240101.dat", "copy", appended), appended.load());
        EXPECT_EQ(once("20240101.dat", "backup", kBackup), kBackup);
        EXPECT_TRUE(Get("prog/users/u/data/usermessages/30002/20231231.dat") == dayBefore);
        std::set<std::string> after = entries();
        after.erase("20231230.dat");
        EXPECT_EQ(after, (std::set<std::string>{"20231231.dat", "20240101.dat"})) << "a temporary file left";
        EXPECT_FALSE(fs::exists(m_root / "backup"));
        return appended > atTheStart;
    };
    for (const Case& c : cases) {
        bool raced = false;
        for (int round = 0; round < 5 && !raced; ++round) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            raced = importBeside(c);
        }
        EXPECT_TRUE(raced) << c.name << ": the other copy never wrote while the import ran";
    }
}

TEST_F(ImportTest, AFolderThatWouldTakeThisInstallationIsRefusedAndAFailureKeepsTheBackup)
{
    Put("prog/users/u/data/usermessages/1/20240101.dat", DayFile({Record("1", "x", kTen, "mine")}));
    ASSERT_EQ(symlink((m_root / "prog/users").c_str(), (m_root / "usersLink").c_str()), 0);
    const char* home = std::getenv("HOME");
    const struct {
        std::string folder;
        int result;
    } cases[] = {
        {m_root / "prog/users", -2}, {m_root / "prog", -2}, {m_root.Path(), -2}, {"/", -2},
        {m_root / "usersLink", -2},  {m_root / "missing", -1}, {home ? home : "/", -2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(m_dm.ImportUserLogs(c.folder), c.result) << c.folder;
        EXPECT_EQ(Texts("prog/users/u/data/usermessages/1/20240101.dat"), (std::vector<std::string>{"mine"})) << c.folder;
    }
    // A folder that cannot be made here: the rest still comes, the backup stays.
    Put("prog/users/u/Images", "a file where the backup has a folder");
    Put("backup/u/Images/a.png", "a");
    Put("backup/u/extra.ini", "extra");
    EXPECT_EQ(m_dm.ImportUserLogs(m_root / "backup"), -3);
    EXPECT_EQ(Get("prog/users/u/extra.ini"), "extra");
    EXPECT_EQ(Get("backup/u/Images/a.png"), "a");
}

}  // namespace
