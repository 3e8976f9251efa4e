// The data manager's chat services: receipts, stored-message pacing, bans, groups, recent chats, the history
// store wired to the one database connection, and the error reports.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "data/CVLTDataManager.h"
#include "data/FakeShellServices.h"
#include "data/FixedField.h"
#include "data/VLTWindowMessages.h"
#include "foundation/CQDLogManager.h"
#include "platform/Cp936.h"
#include "platform/CrashReport.h"
#include "platform/FileSystem.h"
#include "platform/Profile.h"
#include "support/ScopedClock.h"
#include "support/TestSupport.h"

namespace {

using testing_support::TempDir;
using testing_support::WaitUntil;
using namespace std::chrono_literals;

constexpr int32_t kNewYear = 1704067200;   // 2024-01-01 08:00:00 in UTC+8

// A stored message of friend 10002's conversation.
std::unique_ptr<KEEP_MSG_ITEM> StoredMessage(const std::string& text)
{
    auto item = std::make_unique<KEEP_MSG_ITEM>();
    item->chatFlag = std::make_unique<CHAT_FLAG_INFO>();
    vlt::CopyField(item->chatFlag->ChatFlag, "10002");
    item->message = std::make_unique<CVLTChatHistoryInfo>();
    item->message->SetText(text.data(), static_cast<int>(text.size()));
    return item;
}

struct Received {
    uint32_t msg;
    std::string key;      // receipt failures: the key; messages: the conversation and text
    std::chrono::steady_clock::time_point at;
};

// A window that records what reaches it and frees the payloads, as the real windows do.
struct RecordingWindow : platform::MessageTarget {
    platform::LRESULT OnRoutedMessage(uint32_t msg, platform::WPARAM wParam, platform::LPARAM lParam) override
    {
        if (msg == WM_VLT_MSG_RECEIPT_TIMEOUT) {
            auto* info = reinterpret_cast<MSG_RECEIPT_TIMEOUT_INFO*>(lParam);
            got.push_back({msg, info->key, std::chrono::steady_clock::now()});
            delete info;
        } else if (msg == WM_VLT_RECV_MESSAGE) {
            auto* flag = reinterpret_cast<CHAT_FLAG_INFO*>(wParam);
            auto* message = reinterpret_cast<CVLTChatHistoryInfo*>(lParam);
            got.push_back({msg, vlt::FieldText(flag->ChatFlag) + ":" + message->Text(), std::chrono::steady_clock::now()});
            tickets.push_back(message->nKeepTicket);
            delete flag;
            delete message;
        }
        return 0;
    }
    std::vector<Received> got;
    std::vector<uint64_t> tickets;   // of the stored messages among them
};

struct FakeLink : IVLTUserLink {
    int SendOnlineState() override { return 0; }
    int SendUserMessage(const std::string& receiver, const CVLTChatHistoryInfo& info) override
    {
        sent.push_back({receiver, info});
        return 0;
    }
    int SendUploadErrorMsg(int serverIndex) override
    {
        uploads.push_back(serverIndex);
        return 0;
    }
    std::vector<std::pair<std::string, CVLTChatHistoryInfo>> sent;
    std::vector<int> uploads;
};

class DataManagerChatTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CTimeValue::SetTimeZoneBiasForTest(-480);
        platform::SetProgramDir(m_dir.Path());
        platform::RestartRouter();
        platform::SetGuiThread();
        m_chat = platform::RegisterWindow(&m_chatWindow);
        m_merged = platform::RegisterWindow(&m_mergedWindow);
        m_main = platform::RegisterWindow(&m_mainWindow);
        m_dm.SetShellServices(&m_shell);
        m_dm.SetMainWindow(m_main);
        m_dm.SetChatWindowFinders([this] { return m_merged; },
                                  [this](const std::string& conversation) { return conversation == "10002" ? m_chat : nullptr; });
    }
    void TearDown() override
    {
        m_dm.Uninit();
        platform::ShutdownRouter();
        CTimeValue::ClearTimeZoneBiasForTest();
    }
    void LogInAs(const char* account, const char* nick = "")
    {
        USER_DETAIL_INFO me;
        vlt::CopyField(me.user.account, account);
        vlt::CopyField(me.user.nickName, nick);
        m_dm.SetUserInfo(me);
        m_dm.WaitForDBConvert(5000);   // the conversion worker finds no history yet
    }

    TempDir m_dir;
    testing_support::FakeShellServices m_shell;
    RecordingWindow m_chatWindow, m_mergedWindow, m_mainWindow;
    platform::HWND m_chat = nullptr, m_merged = nullptr, m_main = nullptr;
    CVLTDataManager m_dm;
};

TEST_F(DataManagerChatTest, AnUnansweredReceiptFailsAfterFiveSeconds)
{
    ASSERT_TRUE(m_dm.AddMsgReceipt("10002", kNewYear, 37));     // sent by the user to 10002
    ASSERT_TRUE(m_dm.AddMsgReceipt("10002", kNewYear, 38));
    ASSERT_TRUE(m_dm.AddMsgReceipt("10003", kNewYear, 39));     // no window is showing 10003
    EXPECT_EQ(m_dm.SweepMsgReceipts(kNewYear + 5), 0);
    EXPECT_TRUE(m_dm.DelMsgReceipt("10002-1704067200-38"));     // its receipt arrived in time
    EXPECT_EQ(m_dm.SweepMsgReceipts(kNewYear + 6), 2);
    platform::ProcessPending();
    ASSERT_EQ(m_chatWindow.got.size(), 1u);
    EXPECT_EQ(m_chatWindow.got[0].msg, WM_VLT_MSG_RECEIPT_TIMEOUT);
    EXPECT_EQ(m_chatWindow.got[0].key, "10002-1704067200-37");
    EXPECT_TRUE(m_mergedWindow.got.empty());

    // With merged chat windows every failure goes to the merged window.
    m_dm.m_UserOptions.MergeDisplayChatWin = 1;
    ASSERT_TRUE(m_dm.AddMsgReceipt("10002", kNewYear, 40));
    ASSERT_TRUE(m_dm.AddMsgReceipt("888", kNewYear, 41));
    EXPECT_EQ(m_dm.SweepMsgReceipts(kNewYear + 60), 2);
    platform::ProcessPending();
    EXPECT_EQ(m_mergedWindow.got.size(), 2u);
    EXPECT_EQ(m_chatWindow.got.size(), 1u);
}

TEST_F(DataManagerChatTest, TheReceiptThreadRunsOnTheProgramsClock)
{
    // The watchdog keeps reading the clock until the data manager goes, after this body.
    auto now = std::make_shared<std::atomic<int32_t>>(kNewYear);
    const testing_support::ScopedClock clock([now] { return int64_t{now->load()} * 1000; });
    m_dm.Init();
    ASSERT_TRUE(m_dm.AddMsgReceipt("10002", kNewYear, 1));
    *now = kNewYear + 6;
    EXPECT_TRUE(WaitUntil([&] { return !m_chatWindow.got.empty(); }, 5s, true));
}

TEST_F(DataManagerChatTest, StoredMessagesArePacedInOrder)
{
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(m_dm.PushKeepMsg(StoredMessage(std::string("m").append(std::to_string(i)))), 0);
    }
    EXPECT_EQ(m_dm.PushKeepMsg(nullptr), -1);
    m_dm.Init();
    ASSERT_TRUE(WaitUntil([&] { return m_mainWindow.got.size() == 20; }, 10s, true));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(m_mainWindow.got[i].key, "10002:m" + std::to_string(i));
    // One per 20 ms round: twenty take well over a few hundred milliseconds.
    EXPECT_GE(m_mainWindow.got.back().at - m_mainWindow.got.front().at, 200ms);
}

TEST_F(DataManagerChatTest, StoredMessagesTheMainWindowCannotTakeAreKeptForTheEnd)
{
    auto push = [&](const std::string& text) {
        ASSERT_EQ(m_dm.PushKeepMsg(StoredMessage(text)), 0);
    };
    for (const char* text : {"a", "b", "c"}) push(text);
    // Posted, but the window goes before the GUI thread reaches the message: it comes back to the queue.
    EXPECT_TRUE(m_dm.DealOneKeepMsg());
    platform::UnregisterWindow(m_main);
    EXPECT_EQ(platform::ProcessPending(), 1);
    // No window at all: the pacer keeps each message where it was.
    EXPECT_FALSE(m_dm.DealOneKeepMsg());
    EXPECT_EQ(m_dm.GetKeepMsgCount(), 3u);
    EXPECT_TRUE(m_mainWindow.got.empty());

    // The end of the program takes them all, in order, and the pacer hands out nothing after that.
    std::deque<std::unique_ptr<KEEP_MSG_ITEM>> left = m_dm.TakeKeepMsgsForQuit();
    ASSERT_EQ(left.size(), 3u);
    for (std::size_t i = 0; i < left.size(); ++i) EXPECT_EQ(std::string(left[i]->message->Text()), std::string(1, char('a' + i)));
    push("late");
    m_dm.SetMainWindow(m_merged);
    EXPECT_FALSE(m_dm.DealOneKeepMsg());
    EXPECT_EQ(platform::ProcessPending(), 0);
    EXPECT_EQ(m_dm.GetKeepMsgCount(), 1u);
}

// A GUI thread far behind (a live flood, a long piece of work) gets no stored message on top: the pacer
// leaves it in its queue, whose memory is bounded, until the GUI thread has caught up.
TEST_F(DataManagerChatTest, ThePacerWaitsWhileTheGuiThreadIsFarBehind)
{
    ASSERT_EQ(m_dm.PushKeepMsg(StoredMessage("kept")), 0);
    for (std::size_t i = 0; i < platform::kGuiBacklogLimit; ++i) ASSERT_TRUE(platform::PostMessage(m_chat, platform::WM_USER + 1, 0, 0));
    EXPECT_FALSE(m_dm.DealOneKeepMsg());
    EXPECT_EQ(m_dm.GetKeepMsgCount(), 1u);
    EXPECT_EQ(platform::PendingPosts(), platform::kGuiBacklogLimit);
    EXPECT_EQ(platform::ProcessPending(), static_cast<int>(platform::kGuiBacklogLimit));
    EXPECT_TRUE(m_dm.DealOneKeepMsg());
    EXPECT_EQ(platform::ProcessPending(), 1);
    ASSERT_EQ(m_mainWindow.got.size(), 1u);
    EXPECT_EQ(m_mainWindow.got[0].key, "10002:kept");
}

// The start of a log-in takes over the stored messages a run that was killed left in the user's spill file:
// the one it handed out and the one waiting come again, in order, not the one it wrote and marked done. The
// file goes once the main window has marked them done.
TEST_F(DataManagerChatTest, TheLogInTakesOverTheStoredMessagesAKilledRunLeft)
{
    const std::string spill = m_dir.Path() + "/users/10001/KeepMsgQueue.tmp";
    std::string left;
    {
        CVLTKeepMsgQueue queue;
        platform::MakeDirs(platform::ToNativePath(m_dir.Path() + "/users/10001"));
        queue.SetSpillPath(spill);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(queue.Push(StoredMessage(std::string("m").append(std::to_string(i)))), 0);
        auto written = queue.Pop();
        queue.Done(written->message->nKeepTicket);
        ASSERT_TRUE(queue.Pop());
        left = testing_support::ReadFile(spill);
    }
    ASSERT_TRUE(testing_support::WriteFile(spill, left));
    LogInAs("10001");
    EXPECT_EQ(m_dm.GetKeepMsgCount(), 2u);
    m_dm.Init();
    ASSERT_TRUE(WaitUntil([&] { return m_mainWindow.got.size() == 2; }, 10s, true));
    EXPECT_EQ(m_mainWindow.got[0].key, "10002:m1");
    EXPECT_EQ(m_mainWindow.got[1].key, "10002:m2");
    EXPECT_TRUE(platform::FileExists(spill));
    for (const uint64_t ticket : m_mainWindow.tickets) m_dm.KeepMsgDone(ticket);
    EXPECT_FALSE(platform::FileExists(spill));
}

TEST_F(DataManagerChatTest, BansGroupsAndTheLocalId)
{
    m_dm.ModifyBanUserInfo("888", "10001", 1, CTimeValue(kNewYear));
    m_dm.ModifyBanUserInfo("888", "10001", 0, CTimeValue(kNewYear + 60));
    EXPECT_EQ(m_dm.GetBanUserState("888", "10001"), 0);
    EXPECT_EQ(m_dm.GetBanUserTime("888", "10001").GetTime(), kNewYear + 60);
    EXPECT_EQ(m_dm.GetBanUserTime("888", "10009").GetTime(), 1);

    auto* group = new GROUP_INFO();
    group->groupId = 3;
    ASSERT_EQ(m_dm.AddToGroupMap(group), 0);
    auto* pal = new FRIEND_INFO();
    vlt::CopyField(pal->user.account, "10002");
    vlt::CopyField(pal->user.nickName, "pal");
    pal->groupId = 1;
    ASSERT_EQ(m_dm.AddToFriendMap(pal), 0);
    m_dm.SetFriendGroupID("10002", 4);          // above the largest group: nothing
    auto groupOf = [&] { return static_cast<int>(m_dm.GetFromFriendMap("10002")->groupId); };   // packed field
    EXPECT_EQ(groupOf(), 1);
    m_dm.SetFriendGroupID("10002", 3);
    EXPECT_EQ(groupOf(), 3);

    m_dm.SetLoginName("typed.name");
    LogInAs("10001");
    EXPECT_EQ(m_dm.GetLocalUserID(), "typed.name");
}

TEST_F(DataManagerChatTest, HistoryGoesToDayFilesAndTheUsersDatabase)
{
    LogInAs("10001");
    m_dm.m_UserOptions.DBFlag = 2;
    CVLTChatHistoryInfo record;
    record.SetSender("10002", "pal");
    record.tmSendTime.SetTime(kNewYear);
    record.nMsec = 5;
    record.SetText("[bs005]it's 50% done", 20);
    ASSERT_TRUE(m_dm.GetChatHistoryList().WriteHistory("10002", record, 0));
    m_dm.GetChatHistoryList().FlushDatabase();   // the row goes in with the writer's next commit
    const std::string data = m_dir.Path() + "/users/10001/data";
    EXPECT_TRUE(std::filesystem::exists(data + "/usermessages/10002/10002.txt"));
    std::vector<CVLTHistoryDatabase::Row> rows;
    ASSERT_TRUE(m_dm.GetHistoryDatabase().ReadRows("10002", &rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].msg, "it's 50/% done");
    EXPECT_TRUE(std::filesystem::exists(data + "/10001.db"));

    // A fresh index finds the conversation and feeds the contact headers.
    m_dm.GetChatHistoryList().ClearHistoryIndex();
    EXPECT_TRUE(m_dm.LoadHistory());
    CONTACT_HEADER header;
    ASSERT_TRUE(m_dm.GetContactHeader("10002", header));
    EXPECT_STREQ(header.name, "pal");

    // The recent list lives in the user's config.ini and takes the history's time on refresh.
    auto* recent = new RECENT_CHAT_DATA();
    vlt::CopyField(recent->ChatFlag, "10002");
    m_dm.AddToRecentChatDataVec(recent, true);
    EXPECT_EQ(platform::GetPrivateProfileText("RecentUser01", "LastDate", "", 31, m_dir.Path() + "/users/10001/config.ini"),
              "2024-01-01 08:00:00:005");
}

TEST_F(DataManagerChatTest, ErrorReportsGoToTheAdministratorOnly)
{
    auto* link = new FakeLink();
    m_dm.SetUserLink(link);
    m_dm.SendErrorMsgToAdmin("before log-in");            // no account, no administrator: nothing
    LogInAs("10001", "me");
    vlt::CopyField(m_dm.m_UserOptions.AdminName, "10001");
    m_dm.SendErrorMsgToAdmin("to myself");
    EXPECT_TRUE(link->sent.empty());
    vlt::CopyField(m_dm.m_UserOptions.AdminName, "admin");
    m_dm.SendErrorMsgToAdmin("CVLTDataManager::UploadPicture errno=5");
    ASSERT_EQ(link->sent.size(), 1u);
    const CVLTChatHistoryInfo& report = link->sent[0].second;
    EXPECT_EQ(link->sent[0].first, "admin");
    EXPECT_STREQ(report.szSendID, "10001");
    EXPECT_STREQ(report.szSendName, "me");
    const std::string text = report.Text();
    ASSERT_GE(text.size(), 7u);
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "[bs%03d]", report.nMsec);
    EXPECT_EQ(text, prefix + std::string("\xA1\xBE" "ERROR MSG\xA1\xBF" "CVLTDataManager::UploadPicture errno=5"));
}

TEST_F(DataManagerChatTest, TheAdministratorFilesReportsPerDay)
{
    LogInAs("admin");
    CVLTChatHistoryInfo report;
    report.SetSender("10001", "x");
    report.tmSendTime.SetTime(kNewYear + 3 * 3600 + 62);     // 11:01:02 local
    const std::string first = "[bs001]\xA1\xBE" "ERROR MSG\xA1\xBF" "first\r\n[forged]\r\nkey=value";
    report.SetText(first.data(), static_cast<int>(first.size()));
    m_dm.WriteAdminErrorLog(&report);
    const std::string path = m_dir.Path() + "/users/admin/Log/AdminErrorLog/20240101-ErrorLog.log";
    ASSERT_TRUE(std::filesystem::exists(path)) << "the folder is made";
    EXPECT_EQ(platform::GetPrivateProfileText("10001", "11:01:02", "", 200, path),
              "\xA1\xBE" "ERROR MSG\xA1\xBF" "first  [forged]  key=value");
    EXPECT_EQ(platform::GetPrivateProfileText("forged", "key", "none", 20, path), "none");

    const std::string second = "[bs002]\xA1\xBE" "ERROR MSG\xA1\xBF" "second";
    report.SetText(second.data(), static_cast<int>(second.size()));
    m_dm.WriteAdminErrorLog(&report);                        // same sender, same second: replaces
    EXPECT_EQ(platform::GetPrivateProfileText("10001", "11:01:02", "", 200, path), "\xA1\xBE" "ERROR MSG\xA1\xBF" "second");
    const std::string file = testing_support::ReadFile(path);
    EXPECT_EQ(file.find("first"), std::string::npos);
    m_dm.WriteAdminErrorLog(nullptr);
}

TEST(CVLTDataManagerText, MessageTextTypes)
{
    const struct {
        std::string text;
        int type, stamp;
    } cases[] = {
        {"[bs123]word", 0, 123}, {"[hz007]", 2, 7}, {std::string("[ch000]") + std::string(36, '\0'), 1, -1},
        {"[bs12]x", -1, -1},     {"[bs1", -1, -1},  {"", -1, -1},
        {"[bs1a2]x", 0, 1},      {"hello world", -1, -1},
    };
    for (const auto& c : cases) {
        CVLTChatHistoryInfo record;
        record.SetText(c.text.data(), static_cast<int>(c.text.size()));
        EXPECT_EQ(CVLTDataManager::GetMsgTextType(&record), c.type) << c.text;
        EXPECT_EQ(record.nMsec, c.stamp) << c.text;
    }
    USER_INFO user;
    vlt::CopyField(user.account, "10001");
    EXPECT_EQ(CVLTDataManager::GetShowName(&user), "10001");
    vlt::CopyField(user.nickName, "nick");
    EXPECT_EQ(CVLTDataManager::GetShowName(&user), "nick");
    EXPECT_EQ(CVLTDataManager::GetShowName(nullptr), "");
}

// The listings name their entries in the program's GBK text, also under a home folder and for contact
// folders in Chinese (on disk, in UTF-8).
TEST(CVLTDataManagerText, FolderListingsOfTheImport)
{
    const std::string zhangsan = "\xD5\xC5\xC8\xFD";   // 张三
    for (const std::string home : {"", "/\xD6\xD0\xCE\xC4"}) {   // none, 中文
        TempDir dir;
        const std::string base = dir.Path() + home + "/usermessages";
        platform::MakeDirs(base + "/10001");
        platform::MakeDirs(base + "/" + zhangsan);
        testing_support::WriteFile(platform::ToNativePath(base + "/10001/20240101.dat"), "x");
        testing_support::WriteFile(platform::ToNativePath(base + "/" + zhangsan + "/" + zhangsan + ".txt"), "x");
        testing_support::WriteFile(platform::ToNativePath(base + "/loose.txt"), "x");
        std::map<std::string, std::set<std::string>> tree;
        EXPECT_EQ(CVLTDataManager::LoadFilePath(base, &tree), 0) << home;
        EXPECT_EQ(tree, (std::map<std::string, std::set<std::string>>{{"10001", {"20240101.dat"}},
                                                                      {zhangsan, {zhangsan + ".txt"}}}))
            << home;
        std::set<std::string> names;
        EXPECT_EQ(CVLTDataManager::LoadSecondFilePath(dir.Path() + home + "/missing", &names), -1);
        EXPECT_EQ(CVLTDataManager::LoadFilePath(dir.Path() + home + "/missing", &tree), -1);
    }
}

}  // namespace

namespace {

// The newer transfer manager as the data manager sees it: records every task it is asked to start and
// answers with a set result.
struct RecordingTransfers : IVLTFileTransferServices {
    int StartTransAFile(std::unique_ptr<TRANS_FILE_TASK> task) override
    {
        std::lock_guard<std::mutex> guard(lock);
        tasks.push_back(*task);
        return result;
    }
    std::mutex lock;
    std::vector<TRANS_FILE_TASK> tasks;
    int result = 0;
};

// The data manager logged in as 10001 with a recording chat link and transfer manager.
class DataManagerUploadTest : public DataManagerChatTest {
protected:
    void SetUp() override
    {
        DataManagerChatTest::SetUp();
        link = new FakeLink();
        m_dm.SetUserLink(link);
        m_dm.SetFileTransferServices(&transfers);
        platform::CCrashReport::SetReportPath(m_dir / "velinta.RPT");
        LogInAs("10001");
    }
    void TearDown() override
    {
        m_dm.SetFileTransferServices(nullptr);
        DataManagerChatTest::TearDown();
    }
    FakeLink* link = nullptr;          // owned by the data manager
    RecordingTransfers transfers;
};

}  // namespace

// The crash report after an abnormal exit: the file-server list is saved on the chat link's receive thread,
// which only queues the question; the GUI thread asks it, and OK starts the upload task and tells the
// chat server which file server has it.
TEST_F(DataManagerUploadTest, TheCrashReportQuestionIsAskedOnTheGuiThread)
{
    const std::string report = CVLTDataManager::GetCrashReportPath();
    EXPECT_EQ(report.rfind(m_dir.Path() + "/", 0), 0u) << report;
    EXPECT_EQ(report.substr(report.size() - 4), ".RPT");
    ASSERT_TRUE(testing_support::WriteFile(report, "crash text"));
    auto* server = new FILE_SERVER_INFO;
    server->index = 1;
    vlt::CopyField(server->address, "127.0.0.1");
    server->port = 1;
    m_dm.AddToFileServerMap(server);
    m_dm.SetCurFileServerIndex(3);

    std::thread receive([this] { m_dm.SaveFileServerToFile(); });      // returns without an answer
    receive.join();
    EXPECT_EQ(m_shell.BoxCount(), 0);
    m_dm.AskUploadErrorLog();                                         // a second list: still one question
    m_shell.answer = 1;
    platform::ProcessPending();
    ASSERT_EQ(m_shell.BoxCount(), 1);
    EXPECT_EQ(m_shell.Box(0).text, platform::Utf8StdToGbk("检测到上一次程序退出存在异常\r\n是否上传错误记录日志帮助程序优化"));
    EXPECT_EQ(m_shell.Box(0).title, platform::Utf8StdToGbk("异常退出提示"));
    EXPECT_EQ(m_shell.Box(0).iconKind, 1);
    EXPECT_EQ(m_shell.Box(0).buttons, 1);

    ASSERT_EQ(transfers.tasks.size(), 1u);
    const TRANS_FILE_TASK& t = transfers.tasks[0];
    const std::string md5 = "d1113278ca816c76a9a6db482ec73373";
    EXPECT_STREQ(t.sender, "10001");
    EXPECT_STREQ(t.receiver, "ERRORMSG");
    EXPECT_EQ(t.localPath, report);
    EXPECT_EQ(std::string(t.fileName), report.substr(report.rfind('/') + 1));
    EXPECT_EQ(std::string(t.md5), md5);
    EXPECT_EQ(std::string(t.key), "10001-ERRORMSG-" + md5);
    EXPECT_EQ(t.kind, 6);
    EXPECT_EQ(t.direction, 0);
    EXPECT_EQ(t.fileServerIndex, 3);
    EXPECT_EQ(t.fileSize, 10u);
    EXPECT_EQ(t.bytesDone, 0u);
    EXPECT_EQ(t.resumedBytes, 0u);
    EXPECT_EQ(link->uploads, std::vector<int>{3});
    EXPECT_TRUE(platform::FileExists(report));                       // the transfer deletes it when done

    // Uploading already: a later file-server list asks nothing more in this run.
    m_dm.AskUploadErrorLog();
    platform::ProcessPending();
    EXPECT_EQ(m_shell.BoxCount(), 1);
}

TEST_F(DataManagerUploadTest, ADeclinedOrFailedUploadIsSettledAsItShouldBe)
{
    const std::string report = CVLTDataManager::GetCrashReportPath();

    m_dm.AskUploadErrorLog();                                         // no report: no question
    platform::ProcessPending();
    EXPECT_EQ(m_shell.BoxCount(), 0);

    // The transfer cannot start: the server is not told, the report stays and is offered again.
    ASSERT_TRUE(testing_support::WriteFile(report, "crash text"));
    transfers.result = -1;
    m_shell.answer = 1;
    m_dm.AskUploadErrorLog();
    platform::ProcessPending();
    EXPECT_EQ(transfers.tasks.size(), 1u);
    EXPECT_TRUE(link->uploads.empty());
    EXPECT_TRUE(platform::FileExists(report));

    // Declined: the report goes, so the question is not asked again.
    m_shell.answer = 0;
    m_dm.AskUploadErrorLog();
    platform::ProcessPending();
    EXPECT_EQ(m_shell.BoxCount(), 2);
    EXPECT_FALSE(platform::FileExists(report));
    EXPECT_EQ(transfers.tasks.size(), 1u);
    m_dm.AskUploadErrorLog();
    platform::ProcessPending();
    EXPECT_EQ(m_shell.BoxCount(), 2);

    // No shell to ask when the question's turn comes: nothing is decided, the report stays.
    ASSERT_TRUE(testing_support::WriteFile(report, "again"));
    m_dm.AskUploadErrorLog();
    m_dm.SetShellServices(nullptr);
    platform::ProcessPending();
    EXPECT_TRUE(platform::FileExists(report));
    m_dm.SetShellServices(&m_shell);
    m_shell.answer = 0;
    m_dm.AskUploadErrorLog();
    platform::ProcessPending();
    EXPECT_EQ(m_shell.BoxCount(), 3);
}

// The history download of the chat and history windows: one task for the own account, started with the
// transfer manager, whose answer is the result; other kinds start nothing.
TEST_F(DataManagerUploadTest, TheHistoryDownloadIsATaskForTheTransferManager)
{
    m_dm.SetFileTransferServices(nullptr);
    EXPECT_EQ(m_dm.AddTransFileTask(0), -1);                          // no transfer manager yet
    m_dm.SetFileTransferServices(&transfers);
    for (int result : {0, -1, -2}) {
        transfers.result = result;
        EXPECT_EQ(m_dm.AddTransFileTask(0), result);
    }
    ASSERT_EQ(transfers.tasks.size(), 3u);
    const TRANS_FILE_TASK& t = transfers.tasks[0];
    EXPECT_STREQ(t.sender, "HISTORYFILE");
    EXPECT_STREQ(t.receiver, "10001");
    EXPECT_STREQ(t.md5, "HISTORYFILE");
    EXPECT_STREQ(t.key, "HISTORYFILE");
    EXPECT_EQ(t.localPath, "");
    EXPECT_STREQ(t.fileName, "");
    EXPECT_EQ(t.kind, 6);
    EXPECT_EQ(t.direction, 1);
    EXPECT_EQ(t.fileServerIndex, 1);
    EXPECT_EQ(t.fileSize, 0u);
    EXPECT_EQ(t.bytesDone, 0u);
    for (int kind : {1, 2, 6, -1})
        EXPECT_EQ(m_dm.AddTransFileTask(kind), -1) << kind;
    EXPECT_EQ(transfers.tasks.size(), 3u);
}

TEST_F(DataManagerUploadTest, TheCrashReportIsOfferedOnceFromTheHandlersOwnFile)
{
    // The crash handler writes the report path set at start-up; the upload question reads that same file.
    const std::string report = platform::CCrashReport::ReportPath(m_dir.Path(), "/opt/velinta/velinta");
    platform::CCrashReport::SetReportPath(report);
    EXPECT_EQ(CVLTDataManager::GetCrashReportPath(), report);
    EXPECT_EQ(report, m_dir / "velinta.RPT");

    ASSERT_TRUE(testing_support::WriteFile(report, "//=====\nVersion VLTClient 3.6.5\n"));
    m_dm.SetFileTransferServices(nullptr);
    m_dm.AskUploadErrorLog();   // nothing to upload with: nothing is asked
    platform::ProcessPending();
    m_dm.SetFileTransferServices(&transfers);
    ASSERT_TRUE(CVLTDataManager::DeleteFileByShell(report));
    m_dm.AskUploadErrorLog();   // no report: nothing is asked
    platform::ProcessPending();
    EXPECT_EQ(m_shell.BoxCount(), 0);

    ASSERT_TRUE(testing_support::WriteFile(report, "//=====\nVersion VLTClient 3.6.5\n"));
    m_shell.answer = 1;
    m_dm.AskUploadErrorLog();
    platform::ProcessPending();
    ASSERT_EQ(m_shell.BoxCount(), 1);
    EXPECT_EQ(m_shell.Box(0).title, "\xD2\xEC\xB3\xA3\xCD\xCB\xB3\xF6\xCC\xE1\xCA\xBE");   // 异常退出提示
    EXPECT_EQ(m_shell.Box(0).buttons, 1);
    ASSERT_EQ(transfers.tasks.size(), 1u);
    EXPECT_EQ(transfers.tasks[0].localPath, report);
    EXPECT_TRUE(platform::FileExists(report));   // the transfer removes it when it is done
    m_dm.AskUploadErrorLog();                    // uploading: not asked again (declining: see below)
    platform::ProcessPending();
    EXPECT_EQ(m_shell.BoxCount(), 1);
}
