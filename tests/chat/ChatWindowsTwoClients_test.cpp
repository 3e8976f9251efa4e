// Two whole clients, each in a process of its own with its own program folder, chatting through the test
// chat server on 127.0.0.1: the test process is alice and drives her windows; bob runs in a child process
// (this test program started again as a small driver, ChatDriver.DISABLED_Serve) that logs in, carries
// out the steps it is sent on its own windows the same way and answers with what they show.
//
// The driver reads one command a line on its standard input and answers each with one line "@@ <answer>"
// on its standard output (texts UTF-8, line breaks as "\n"):
//   login <account> <password>         ok | failed
//   wait <type> <id> <text>            ok | timeout <view>     (a chat window showing the conversation holds the text)
//   gone <type> <id> <text>            ok | timeout <view>     (... no longer holds it)
//   view <type> <id>                   <the view's text>       (no window: "no window")
//   count <type> <id> <text>           <how often the view holds the text> (no window: "no window")
//   header <type> <id> <prefix>        <colour> link|nolink     (the header block starting with the prefix)
//   line <type> <id> <prefix>          <text of the view's first line starting with the prefix> | none
//   open <type> <id>                   ok | failed               (as the unread list opens a conversation)
//   faces <type> <id>                  <emoticon numbers of the pictures in the view, "12,3"> | none
//   history <contact> <text>           day|noday db|nodb         (the day files and the database hold the text)
//   title <type> <id> <text>           ok | timeout <title>      (waits for the title label's text)
//   send <type> <id> <text>            ok                        (opens the conversation when needed, Enter)
//   save <type> <id> <file>            ok | failed               (a PNG in the test output folder)
//   card 0 <account> <file>            <nickname>|<area>|<sex>|<birthday> | timeout   (the contact's card, as
//                                                                the friend menu opens it, once his profile came;
//                                                                saved as a PNG, then closed)
//   picture <type> <id> <name>         ok | corrupt | timeout <paths>   (waits for the view to draw the picture of
//                                                                that cache name itself, not a stand-in;
//                                                                corrupt when the cached file's MD5 is not its name)
//   online                             ok                        (the presence menu's 在线: friends see him online)
//   reconnect                          ok                        (the link's next try to reconnect, as its supervision makes it)
//   offer <type> <id> <name>           ok | timeout <names>      (the friend's offer of a file of that name is listed)
//   members 1 <flock> <list>           ok | timeout <list>       (the flock chat's member list reads so, as
//                                                                MemberList writes it)
//   quit                               bye
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProcess>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "chat/ChatTestSupport.h"
#include "controls/CFlockTreeNodeUI.h"
#include "controls/CFriendTreeNodeUI.h"
#include "controls/CFriendTreeText.h"
#include "controls/CQDRichEdit.h"
#include "controls/CRecentFriendTreeNodeUI.h"
#include "data/CVLTDayFileRecords.h"
#include "data/CVLTHistoryDatabase.h"
#include "data/CVLTPictureCache.h"
#include "data/CVLTPictureTransfer.h"
#include "link/CVLTOldTransFileManager.h"
#include "link/CVLTTransFileManager.h"
#include "peer/ChatExchanges.h"
#include "peer/PictureStore.h"
#include "platform/Profile.h"
#include "shell/CVLTClientApp.h"
#include "shell/MainSetupInterface.h"
#include "shell/MessageBoxTestSupport.h"
#include "shell/ShowInfoInterface.h"
#include "support/FileDialogDriver.h"
#include "support/FocusingDesktop.h"
#include "toolkit/CComboUI.h"
#include "toolkit/CEditUI.h"
#include "toolkit/CMenuWnd.h"
#include "toolkit/COptionUI.h"
#include "toolkit/UIApplication.h"

using namespace chat_test;

namespace {

// The link's tries after a cut, for the test clients, which run without its supervision: one on a thread of its
// own, and another whenever a try leaves the link with no server (status 2), as the supervision retries every tick.
// The link's own try at the cut may still run when the first one is made, take its place and fail before the
// server listens again. True once a try connected (status 3, 4 once logged in) within the time.
bool ReconnectAsTheSupervision(CVLTUserLink& link, std::chrono::milliseconds within)
{
    const auto until = std::chrono::steady_clock::now() + within;
    std::thread([&link] { link.ReConnect(); }).join();
    while (link.GetStatus() < 3) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        if (link.GetStatus() == 2)
            std::thread([&link] { link.ReConnect(); }).join();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// ---- The driver (the child process) ------------------------------------------------------------------

class DriverInput {
public:
    DriverInput()
        : m_reader([this] {
              std::string line;
              while (std::getline(std::cin, line)) {
                  std::lock_guard<std::mutex> guard(m_lock);
                  m_lines.push_back(line);
              }
              std::lock_guard<std::mutex> guard(m_lock);
              m_eof = true;
          })
    {
    }
    ~DriverInput() { m_reader.join(); }
    // The next command, pumping the GUI meanwhile; false at the end of the input.
    bool Next(std::string& line)
    {
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(m_lock);
                if (!m_lines.empty()) {
                    line = m_lines.front();
                    m_lines.pop_front();
                    return true;
                }
                if (m_eof) return false;
            }
            Pump(5);
        }
    }

private:
    std::mutex m_lock;
    std::deque<std::string> m_lines;
    bool m_eof = false;
    std::thread m_reader;
};

void Answer(const std::string& text)
{
    std::cout << "@@ " << text << std::endl;
}

std::string OneLine(const QString& text)
{
    QString out = text;
    out.replace('\n', "\\n");
    return out.toStdString();
}

ChatInterface* Shown(Client& client, int type, const std::string& id)
{
    if (MergeChatInterface* merged = client.Merged(); merged && merged->GetChatType() == type && merged->GetChatId() == id)
        return merged;
    return client.windows.FindChatWindow(type, id);
}

QTextBlock HeaderBlock(ChatInterface& window, const QString& prefix)
{
    for (QTextBlock b = window.GetShowEdit()->GetDocument()->begin(); b.isValid(); b = b.next())
        if (b.text().startsWith(prefix)) return b;
    return QTextBlock();
}

// The emoticon numbers of the pictures drawn in the view ("12,3"), -1 for a picture that is none.
std::string Pictures(ChatInterface& window)
{
    std::string out;
    CRichEditUI* view = window.GetShowEdit();
    for (int i = 0; i < view->GetPictureCount(); ++i) {
        RichPictureInfo info;
        if (!view->GetPicture(i, info)) continue;
        out.append(out.empty() ? "" : ",").append(std::to_string(info.number));
    }
    return out.empty() ? "none" : out;
}

std::string History(CVLTDataManager& data, const std::string& home, const std::string& contact, const std::string& gbk)
{
    bool day = false;
    for (const auto& e : std::filesystem::recursive_directory_iterator(home))
        if (e.is_regular_file() && e.path().extension() == ".dat" && e.path().parent_path().filename() == contact &&
            testing_support::ReadFile(e.path().string()).find(gbk) != std::string::npos)
            day = true;
    // The rows follow the day files on the history writer's thread: read, as the history search reads them,
    // once what was written or replaced so far is in.
    data.GetChatHistoryList().FlushDatabase();
    bool db = false;
    std::vector<CVLTHistoryDatabase::Row> rows;
    if (data.GetHistoryDatabase().ReadRows(contact, &rows))
        for (const auto& row : rows) db = db || row.msg.find(gbk) != std::string::npos;
    return std::string(day ? "day" : "noday") + (db ? " db" : " nodb");
}

// A flock chat's member list as the user sees it: the count beside the flock's name, then each member by
// account in the list's order with "on" or "off" as his picture shows him ("(2/4) alice:on bob:on ...").
std::string MemberList(ChatInterface& window)
{
    CControlUI* count = window.FindControl("FlockStateLabel");
    auto* members = dynamic_cast<CFriendTreeUI*>(window.FindControl("FlockFriendTree"));
    std::string out = count ? count->GetText().toStdString() : std::string("<no count>");
    const QString offline = CFriendTreeText::IconImage(CFriendTreeText::MemberIcon(0, 0), true);
    for (int i = 0; members && i < members->GetCount(); ++i) {
        auto* node = dynamic_cast<CFriendTreeBaseNodeUI*>(members->GetItemAt(i));
        CControlUI* icon = node ? node->Label("RecentFriendIcon") : nullptr;
        if (!icon) continue;
        out += " " + node->GetName().toStdString() + (icon->GetBkImage() == offline ? ":off" : ":on");
    }
    return out;
}

void Serve(const std::string& home, uint16_t port)
{
    std::unique_ptr<Client> client;
    DriverInput input;
    std::string line;
    while (input.Next(line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        int type = 0;
        std::string id;
        auto rest = [&in] {
            std::string text;
            std::getline(in, text);
            return text.empty() ? text : text.substr(1);
        };
        if (command == "login") {
            std::string account, password;
            in >> account >> password;
            // As the program starts: the data manager's workers run (the stored messages' pacer among them).
            GetDataManager().Init();
            client = std::make_unique<Client>();
            const bool in_ = client->LogIn(port, account, password) &&
                             WaitGui([&] { return client->main->GetFriendTree()->GetCount() > 0; }, 20s);
            client->data.m_UserOptions.DBFlag = 2;
            Answer(in_ ? "ok" : "failed");
            continue;
        }
        if (!client) {
            Answer(command == "quit" ? "bye" : "no client");
            if (command == "quit") break;
            continue;
        }
        if (command == "reconnect") {
            Answer(ReconnectAsTheSupervision(*client->Link(), 20s) ? "ok" : "no server");
            continue;
        }
        if (command == "online") {
            client->main->SetUserState(1, 1);
            Answer("ok");
            continue;
        }
        if (command == "quit") {
            client.reset();
            GetDataManager().Uninit();
            Answer("bye");
            break;
        }
        in >> type >> id;
        const std::string arg = rest();
        const QString text = QString::fromStdString(arg);
        if (command == "wait") {
            const bool ok = WaitGui([&] {
                ChatInterface* w = Shown(*client, type, id);
                return w && w->IsWindowVisible() && ViewText(w->GetShowEdit()).contains(text);
            }, 15s);
            ChatInterface* w = Shown(*client, type, id);
            Answer(ok ? "ok" : "timeout " + (w ? OneLine(ViewText(w->GetShowEdit())) : std::string("no window")));
        } else if (command == "gone") {
            const bool ok = WaitGui([&] {
                ChatInterface* w = Shown(*client, type, id);
                return w && !ViewText(w->GetShowEdit()).contains(text);
            }, 15s);
            ChatInterface* w = Shown(*client, type, id);
            Answer(ok ? "ok" : "timeout " + (w ? OneLine(ViewText(w->GetShowEdit())) : std::string("no window")));
        } else if (command == "view") {
            ChatInterface* w = Shown(*client, type, id);
            Answer(w ? OneLine(ViewText(w->GetShowEdit())) : std::string("no window"));
        } else if (command == "count") {
            ChatInterface* w = Shown(*client, type, id);
            Answer(w ? std::to_string(ViewText(w->GetShowEdit()).count(text)) : std::string("no window"));
        } else if (command == "header") {
            ChatInterface* w = Shown(*client, type, id);
            const QTextBlock block = w ? HeaderBlock(*w, text) : QTextBlock();
            if (!block.isValid()) {
                Answer("none");
                continue;
            }
            bool link = false;
            for (auto it = block.begin(); !it.atEnd(); ++it)
                link = link || (it.fragment().charFormat().isAnchor() && it.fragment().text() == QString::fromStdString(id));
            Answer(block.begin().fragment().charFormat().foreground().color().name().toStdString() + (link ? " link" : " nolink"));
        } else if (command == "line") {
            ChatInterface* w = Shown(*client, type, id);
            const QTextBlock block = w ? HeaderBlock(*w, text) : QTextBlock();
            Answer(block.isValid() ? block.text().toStdString() : "none");
        } else if (command == "open") {
            Answer(client->parts.Router().OnShowChatInterface(type, id, false) ? "ok" : "failed");
        } else if (command == "faces") {
            ChatInterface* w = Shown(*client, type, id);
            Answer(w ? Pictures(*w) : "no window");
        } else if (command == "history") {
            // "history <contact> <text>": the contact stands where the type stands in the other commands.
            std::istringstream again(line);
            std::string skip, contact;
            again >> skip >> contact;
            Answer(History(client->data, home, contact, platform::Utf8StdToGbk(line.substr(line.find(contact) + contact.size() + 1))));
        } else if (command == "title") {
            const bool ok = WaitGui([&] {
                ChatInterface* w = Shown(*client, type, id);
                return w && w->FindControl("UserNameLabel")->GetText() == text;
            }, 10s);
            ChatInterface* w = Shown(*client, type, id);
            Answer(ok ? "ok" : "timeout " + (w ? w->FindControl("UserNameLabel")->GetText().toStdString() : std::string("no window")));
        } else if (command == "send") {
            if (!Shown(*client, type, id)) client->parts.Router().OnShowChatInterface(type, id, false);
            ChatInterface* w = nullptr;
            WaitGui([&] { return (w = Shown(*client, type, id)) != nullptr; });
            if (!w) {
                Answer("no window");
                continue;
            }
            ChatLinkFixture::SetInput(w->GetInputEdit(), platform::Utf8StdToGbk(arg));
            Key(w->GetInputEdit(), Qt::Key_Return);
            Answer("ok");
        } else if (command == "picture") {
            auto drawn = [&] {
                ChatInterface* w = Shown(*client, type, id);
                CRichEditUI* view = w ? w->GetShowEdit() : nullptr;
                for (int i = 0; view && i < view->GetPictureCount(); ++i) {
                    RichPictureInfo info;
                    if (view->GetPicture(i, info) && info.path.find(arg) != std::string::npos &&
                        !CQDRichEdit::IsStandInPicture(info.path))
                        return true;
                }
                return false;
            };
            if (!WaitGui(drawn, 15s)) {
                ChatInterface* w = Shown(*client, type, id);
                std::string paths;
                for (int i = 0; w && i < w->GetShowEdit()->GetPictureCount(); ++i) {
                    RichPictureInfo info;
                    if (w->GetShowEdit()->GetPicture(i, info)) paths += " " + info.path;
                }
                Answer("timeout" + paths);
                continue;
            }
            const std::string cached =
                client->data.GetImageCacheFilePath(arg, CVLTPictureCache::GetCurrentMonthText(), true);
            Answer(CVLTPictureCache::GetFileMD5(cached) == arg ? "ok" : "corrupt");
        } else if (command == "offer") {
            // The names of the files the friend offered (UTF-8), by either protocol (the older one while his
            // client's version is not known yet).
            auto offered = [&] {
                std::vector<std::string> names;
                for (const CVLTTransNodeRegistry* manager : {static_cast<CVLTTransNodeRegistry*>(&client->parts.Transfers()),
                                                             static_cast<CVLTTransNodeRegistry*>(&client->parts.OldTransfers())})
                    for (const std::string& key : manager->GetFromTransFileNodeList(id))
                        if (auto task = manager->GetFromTransNodeMap(key); task && task->direction == 1)
                            names.push_back(platform::GbkToUtf8Std(vlt::FieldText(task->fileName)));
                return names;
            };
            const bool ok = WaitGui([&] {
                const auto names = offered();
                return std::find(names.begin(), names.end(), arg) != names.end();
            }, 15s);
            std::string names;
            for (const std::string& name : offered()) names += " " + name;
            Answer(ok ? "ok" : "timeout" + names);
        } else if (command == "members") {
            auto shown = [&] {
                ChatInterface* w = Shown(*client, type, id);
                return w ? MemberList(*w) : std::string("no window");
            };
            Answer(WaitGui([&] { return shown() == arg; }, 30s) ? "ok" : "timeout " + shown());
        } else if (command == "card") {
            client->main->OpenShowInfoInterface(id);
            ShowInfoInterface* card = nullptr;
            // The server's version text comes only with the profile answer the card asked for.
            const bool came = WaitGui([&] {
                card = GetApp().GetWindowRegistry().FindAs<ShowInfoInterface>(VLTWindowKind::ShowInfoInterface, id);
                return card && card->Detail().clientVersion[0] != 0;
            }, 15s);
            if (!came) {
                Answer("timeout");
                continue;
            }
            auto shown = [card](const char* name) {
                CControlUI* control = card->GetPaintManager()->FindControl(name);
                return control ? control->GetText().toStdString() : std::string("?");
            };
            card->GetPaintManager()->UpdateLayout();
            card->GetPaintManager()->Grab().save(QString::fromStdString(testing_support::OutputDir() + "/" + arg));
            Answer(shown("DetailCNameEdit") + "|" + shown("DetailAreaEdit") + "|" + shown("DetailSexEdit") + "|" +
                   shown("DetailBirthEdit"));
            GetApp().GetWindowRegistry().CloseKind(VLTWindowKind::ShowInfoInterface);
        } else if (command == "save") {
            ChatInterface* w = Shown(*client, type, id);
            Answer(w && !SaveScreenshot(*w, arg).empty() ? "ok" : "failed");
        } else {
            Answer("unknown " + command);
        }
    }
}

// ---- The driver as the parent sees it ----------------------------------------------------------------

class ChatDriverProcess {
public:
    bool Start(uint16_t port, const std::string& home)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VELINTA_CHAT_DRIVER_PORT", QString::number(port));
        env.insert("VELINTA_CHAT_DRIVER_HOME", QString::fromStdString(home));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setStandardErrorFile(QString::fromStdString(testing_support::OutputDir() + "/chat-driver-stderr.txt"));
        m_process.start(QCoreApplication::applicationFilePath(),
                        {"--gtest_also_run_disabled_tests", "--gtest_filter=ChatDriver.DISABLED_Serve"});
        return m_process.waitForStarted(10000);
    }
    // Sends one command and returns its answer, pumping this process's windows while it waits.
    std::string Ask(const std::string& command, std::chrono::milliseconds timeout = 30s)
    {
        m_process.write((command + "\n").c_str());
        m_process.waitForBytesWritten(1000);
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            while (m_process.canReadLine()) {
                const std::string line = m_process.readLine().trimmed().toStdString();
                if (line.rfind("@@ ", 0) == 0) return line.substr(3);
            }
            if (m_process.state() == QProcess::NotRunning) return "driver ended";
            m_process.waitForReadyRead(5);
            Pump(2);
        }
        return "no answer";
    }
    // Ends the driver; true when it ended by itself with exit code 0 (AddressSanitizer found nothing).
    bool Stop()
    {
        if (m_process.state() == QProcess::NotRunning) return m_process.exitCode() == 0;
        Ask("quit");
        m_process.closeWriteChannel();
        for (int i = 0; i < 3000 && m_process.state() != QProcess::NotRunning; ++i) {
            m_process.waitForFinished(5);
            Pump(2);
        }
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
            return false;
        }
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }
    ~ChatDriverProcess()
    {
        if (m_process.state() != QProcess::NotRunning) Stop();
    }

private:
    QProcess m_process;
};

}  // namespace

// The driver itself: run only as the child of the test below.
TEST(ChatDriver, DISABLED_Serve)
{
    const char* port = std::getenv("VELINTA_CHAT_DRIVER_PORT");
    const char* home = std::getenv("VELINTA_CHAT_DRIVER_HOME");
    if (!port || !home) GTEST_SKIP() << "started by ChatWindowsTwoClients only";
    App();
    PrepareProgramDir(home);
    platform::RestartRouter();
    platform::SetGuiThread();
    Serve(home, static_cast<uint16_t>(std::atoi(port)));
}

namespace {

// alice's client in this process; bob's, where a test starts it, in a driver process of his own.
struct ChatWindowsTwoClients : ChatLinkFixture {
    void TearDown() override
    {
        bob.Stop();
        ChatLinkFixture::TearDown();
    }
    // Starts bob's client in bobHome, logs him in and makes his first requests, then logs alice in.
    void StartBob(std::initializer_list<const char*> requests = {})
    {
        ASSERT_TRUE(bob.Start(server->Port(0), bobHome.Path()));
        // Longer than the driver's own bounds (its start, then 10 s for the log-in and 20 s for the friends).
        ASSERT_EQ(bob.Ask("login bob bob123", 60s), "ok");
        for (const char* request : requests) ASSERT_EQ(bob.Ask(request), "ok");
        LogInAlice();
    }

    // The chat server stops, and a new one starts at the same address once alice's client has seen it go
    // (she shows offline): both clients are left to log in again by themselves.
    void RestartServer()
    {
        const std::vector<uint16_t> ports{server->Port(0), server->Port(1)};
        server->Stop();
        // The link finds the cut when it next writes (its keep-alive would, later).
        ASSERT_TRUE(WaitGui([&] {
            if (CVLTUserLink* link = client->Link()) link->SendPing();
            return client->data.GetOnlineState() == 0;
        }, 20s));
        server = std::make_unique<peer::ChatServer>(fixture);
        server->ListenOn(ports);
        ASSERT_TRUE(server->Start());
        // The test clients run without the link's supervision: its tries are made here, and bob's client makes
        // its own.
        ASSERT_NE(client->Link(), nullptr);
        ASSERT_TRUE(ReconnectAsTheSupervision(*client->Link(), 30s)) << "status " << client->Link()->GetStatus();
        ASSERT_EQ(bob.Ask("reconnect"), "ok");
    }

    testing_support::TempDir bobHome;
    ChatDriverProcess bob;
};

using shell_test::OpenMessageBoxes;

TEST_F(ChatWindowsTwoClients, AliceAndBobChatEachInAProcessOfHisOwn)
{
    ASSERT_NO_FATAL_FAILURE(StartBob());
    client->data.m_UserOptions.DBFlag = 2;

    // alice double-clicks bob: the merged window opens on their conversation and bob's profile arrives
    // (his client's version, on which the receipt depends).
    DoubleClickFriend("bob");
    ASSERT_TRUE(WaitGui([&] { return client->Merged() != nullptr && client->Merged()->IsWindowVisible(); }));
    MergeChatInterface& window = *client->Merged();
    ASSERT_TRUE(WaitGui([&] { return window.FindControl("VersionLabel")->GetText() == "3.6.5"; }));
    // A text with an emoticon, put into the input the way the picker puts it, and Enter.
    CRichEditUI* input = window.GetInputEdit();
    CQDRichEdit::AddMsg(input, true, Gbk("你好，李明").c_str(), &client->data.m_ChatFont, CQDRichEdit::kChatView, 0, "");
    CVLTFaceInfo* face = GetDataManager().GetFaceList().GetFace(12);
    ASSERT_NE(face, nullptr);
    CQDRichEdit::InsertFaceImage(input, true, face->m_strFileName, 12, 0);
    Key(input, Qt::Key_Return);

    // bob's merged window opens by itself and shows it under alice's blue header, "alice" a link, the
    // emoticon drawn; his day file and database hold it.
    EXPECT_EQ(bob.Ask("wait 0 alice 你好，李明"), "ok");
    EXPECT_EQ(bob.Ask("header 0 alice 王小丽(alice) "), "#006eff link");
    EXPECT_EQ(bob.Ask("faces 0 alice"), "12");
    EXPECT_EQ(bob.Ask("history alice 你好，李明"), "day db");
    EXPECT_EQ(bob.Ask("save 0 alice chat-two-clients-bob.png"), "ok");
    // alice's copy under her green header; her day file and database hold it too.
    const QTextBlock header = window.GetShowEdit()->GetDocument()->findBlockByNumber(window.GetMsgIndex()[0].headerLine);
    EXPECT_TRUE(header.text().startsWith(QString::fromUtf8("王小丽(alice) ")));
    EXPECT_EQ(header.begin().fragment().charFormat().foreground().color(), QColor(0x42, 0xB4, 0x75));
    EXPECT_EQ(History(client->data, home.Path(), "bob", Gbk("你好，李明")), "day db");
    // bob's receipt reaches alice: her message waits for nothing and never turns " (超时)".
    ASSERT_TRUE(WaitGui([&] {
        auto chat = window.FindConversation("bob");
        std::lock_guard<std::recursive_mutex> guard(chat->messageLock);
        return !chat->messages.empty() && chat->messages.back()->nReceiptState == CVLTChatHistoryInfo::kReceiptReceived;
    }));
    EXPECT_EQ(client->data.SweepMsgReceipts(CTimeValue::GetCurrentTime().GetTime() + 60), 0);

    // While alice types, bob's title says so; the mark goes 2 s after her last key.
    Key(input, Qt::Key_A, Qt::NoModifier, "a");
    EXPECT_EQ(bob.Ask("title 0 alice 王小丽(alice)(正在输入...)"), "ok");
    EXPECT_EQ(bob.Ask("title 0 alice 王小丽(alice)"), "ok");
    input->SetText("");

    // bob answers from his window: alice sees it under his header.
    EXPECT_EQ(bob.Ask("send 0 alice 收到，谢谢"), "ok");
    ASSERT_TRUE(WaitGui([&] { return ViewText(window.GetShowEdit()).contains(QString::fromUtf8("收到，谢谢")); }));
    EXPECT_TRUE(ViewText(window.GetShowEdit()).contains(QString::fromUtf8("李明(bob) ")));
    EXPECT_FALSE(SaveScreenshot(window, "chat-two-clients-alice.png").empty());
    EXPECT_TRUE(bob.Stop());
}

TEST_F(ChatWindowsTwoClients, CarolGetsWhatWasWrittenWhileSheWasOfflineAtHerNextLogIn)
{
    Bot("bob", "bob123");
    LogInAlice();
    // carol is offline: alice writes to her and, mentioning her, in their flock.
    MergeChatInterface& window = OpenChat(0, "carol");
    SetInput(window.GetInputEdit(), Gbk("明天的会改到十点"));
    window.SendMsg();
    OpenChat(1, "800001");
    SetInput(window.GetInputEdit(), "[@" + Gbk("陈静") + "] " + Gbk("记得带报表"));
    window.SendMsg();
    Pump(300);   // both stored by the server before carol comes

    testing_support::TempDir carolHome;
    ChatDriverProcess carol;
    ASSERT_TRUE(carol.Start(server->Port(0), carolHome.Path()));
    ASSERT_EQ(carol.Ask("login carol carol123"), "ok");
    // Opened as the unread list opens them: the friend message under a header with the full date.
    EXPECT_EQ(carol.Ask("open 0 alice"), "ok");
    EXPECT_EQ(carol.Ask("wait 0 alice 明天的会改到十点"), "ok");
    const std::string header = carol.Ask("line 0 alice 王小丽(alice) ");
    EXPECT_TRUE(QRegularExpression(QString::fromUtf8("^王小丽\\(alice\\) \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$"))
                    .match(QString::fromStdString(header))
                    .hasMatch())
        << header;
    EXPECT_EQ(carol.Ask("open 1 800001"), "ok");
    EXPECT_EQ(carol.Ask("wait 1 800001 记得带报表"), "ok");
    EXPECT_EQ(carol.Ask("save 1 800001 chat-two-clients-carol-flock.png"), "ok");
    EXPECT_TRUE(carol.Stop());
}

// A record of alice's conversations with bob as the test below reads it: "M" for one of bob's messages, "R" for
// an automatic reply of hers, "?" for anything else.
char KindOf(const CVLTChatHistoryInfo& record)
{
    const std::string sender = vlt::FieldText(record.szSendID);
    if (sender == "bob" && record.TextView().find(Gbk("在吗")) != std::string_view::npos) return 'M';
    if (sender == "alice" && record.TextView().find(Gbk("【自动回复消息】")) != std::string_view::npos) return 'R';
    return '?';
}

// The records of alice's day files of a conversation, in their order.
std::string DayRecords(CVLTDataManager& data, int chatType, const std::string& id)
{
    std::vector<std::string> files;
    std::error_code ec;
    const std::string dir = data.GetChatHistoryList().GetBaseDir() + (chatType == 1 ? "/flockmessages/" : "/usermessages/") + id;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.path().extension() == ".dat") files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    std::string out;
    for (const std::string& file : files)
        vlt::ForEachDayFileRecordIn(file, [&out](const CVLTChatHistoryInfo& record) { out += KindOf(record); });
    return out;
}

// The records a conversation of one of alice's chat windows keeps.
std::string KeptRecords(ChatInterface& window, const std::string& id)
{
    std::shared_ptr<CHAT_DATA> chat = window.FindConversation(id);
    if (!chat) return "none";
    std::string out;
    std::lock_guard<std::recursive_mutex> guard(chat->messageLock);
    for (const auto& record : chat->messages) out += KindOf(*record);
    return out;
}

// alice is away. Her automatic reply to each of bob's messages is kept, shown and written in her conversation
// with bob, and nowhere else: in the merged window while erin's conversation, then the flock's, is in front;
// in a separate window; and, while bob's chat is not open, kept unshown for bob's window (which his message
// opens minimised) and written to bob's day file. bob gets each reply once, and alice's copy of a reply
// that bob's client received waits for nothing and is never marked " (超时)".
TEST_F(ChatWindowsTwoClients, TheAutomaticReplyGoesIntoTheConversationItAnswersWhicheverIsInFront)
{
    ASSERT_NO_FATAL_FAILURE(StartBob());
    const QString reply = QString::fromUtf8("【自动回复消息】") +
                          QString::fromStdU16String(platform::GbkToUtf16(vlt::FieldText(client->data.m_UserOptions.AutoReplyMsg)));
    ASSERT_EQ(reply, QString::fromUtf8("【自动回复消息】您好，我暂时离开，稍后回复您！"));
    // alice chooses "离开" in her presence menu.
    client->main->SetUserState(3, 1);
    ASSERT_EQ(client->data.GetOnlineState(), 3);

    MergeChatInterface& merged = OpenChat(0, "bob");
    // bob's profile came: his client's version says alice's messages to him wait for their receipts.
    ASSERT_TRUE(WaitGui([&] { return merged.FindControl("VersionLabel")->GetText() == "3.6.5"; }));
    OpenChat(0, "erin");
    OpenChat(1, "800001");
    int sent = 0;
    // bob writes; alice's day file of bob then holds his message and her reply after it, and bob has the reply once.
    auto bobWrites = [&] {
        ++sent;
        ASSERT_EQ(bob.Ask("send 0 alice 在吗 " + std::to_string(sent)), "ok");
        std::string expected;
        for (int i = 0; i < sent; ++i) expected += "MR";
        ASSERT_TRUE(WaitGui([&] { return DayRecords(client->data, 0, "bob") == expected; }, 15s)) << DayRecords(client->data, 0, "bob");
        const std::string replies = "count 0 alice " + reply.toStdString();
        ASSERT_TRUE(WaitGui([&] { return bob.Ask(replies) == std::to_string(sent); }, 15s)) << bob.Ask("view 0 alice");
        Pump(200);
        EXPECT_EQ(bob.Ask(replies), std::to_string(sent));
        // Nothing of it in the other conversations' day files.
        EXPECT_EQ(DayRecords(client->data, 0, "erin"), "");
        EXPECT_EQ(DayRecords(client->data, 1, "800001"), "");
    };
    // alice's copy of the last reply in a window: bob's client received it.
    auto lastReplyReceived = [&](ChatInterface& window) {
        return WaitGui([&] {
            std::shared_ptr<CHAT_DATA> chat = window.FindConversation("bob");
            if (!chat) return false;
            std::lock_guard<std::recursive_mutex> guard(chat->messageLock);
            return !chat->messages.empty() && chat->messages.back()->nReceiptState == CVLTChatHistoryInfo::kReceiptReceived;
        });
    };

    // The merged window, another conversation in front.
    for (const auto& [type, id] : {std::pair<int, std::string>{0, "erin"}, std::pair<int, std::string>{1, "800001"}}) {
        SCOPED_TRACE(id + " in front");
        merged.ShowConversation(type, id);
        ASSERT_NO_FATAL_FAILURE(bobWrites());
        EXPECT_EQ(merged.GetChatId(), id);
        EXPECT_FALSE(ViewText(merged.GetShowEdit()).contains(QString::fromUtf8("【自动回复消息】")));
        EXPECT_EQ(KeptRecords(merged, id), "");
        EXPECT_EQ(KeptRecords(merged, "bob"), sent == 1 ? "MR" : "MRMR");
        EXPECT_TRUE(lastReplyReceived(merged));
    }
    EXPECT_EQ(client->data.SweepMsgReceipts(CTimeValue::GetCurrentTime().GetTime() + 60), 0);
    EXPECT_FALSE(SaveScreenshot(merged, "chat-auto-reply-flock-in-front.png").empty());
    // bob's conversation shows each of his messages with the reply after it, none marked " (超时)".
    merged.ShowConversation(0, "bob");
    const QString shown = ViewText(merged.GetShowEdit());
    EXPECT_EQ(shown.count(reply), 2) << shown.toStdString();
    EXPECT_LT(shown.indexOf(QString::fromUtf8("在吗 1")), shown.indexOf(reply));
    EXPECT_LT(shown.indexOf(QString::fromUtf8("在吗 2")), shown.lastIndexOf(reply));
    EXPECT_LT(shown.indexOf(reply), shown.indexOf(QString::fromUtf8("在吗 2")));
    EXPECT_FALSE(shown.contains(QString::fromUtf8("超时")));
    EXPECT_FALSE(SaveScreenshot(merged, "chat-auto-reply-merged.png").empty());

    // Windows of their own, bob's chat not open: his message opens it minimised, the reply waits unshown
    // with his message and is written to his day file; erin's window shows nothing of it.
    merged.CloseConversation(0, "bob");
    client->parts.Router().ChangeChatShowMode(0);
    ASSERT_TRUE(WaitGui([&] { return client->Merged() == nullptr && client->windows.GetChatWindows().size() == 2; }));
    ChatInterface* erin = client->windows.FindChatWindow(0, "erin");
    ASSERT_NE(erin, nullptr);
    ASSERT_NO_FATAL_FAILURE(bobWrites());
    ChatInterface* bobWindow = client->windows.FindChatWindow(0, "bob");
    ASSERT_NE(bobWindow, nullptr);
    EXPECT_TRUE(bobWindow->IsMinimisedOnly());
    EXPECT_EQ(client->data.GetSizeFromUnShowChatMsgMap("0-bob"), 2);
    EXPECT_EQ(KeptRecords(*erin, "erin"), "");
    EXPECT_FALSE(ViewText(erin->GetShowEdit()).contains(QString::fromUtf8("【自动回复消息】")));
    // alice opens it: his message, then her reply.
    ASSERT_TRUE(client->parts.Router().OnShowChatInterface(0, "bob", false));
    EXPECT_EQ(KeptRecords(*bobWindow, "bob"), "MR");
    EXPECT_EQ(client->data.GetSizeFromUnShowChatMsgMap("0-bob"), 0);

    // bob's window open: the reply is shown and written there.
    ASSERT_NO_FATAL_FAILURE(bobWrites());
    EXPECT_EQ(KeptRecords(*bobWindow, "bob"), "MRMR");
    EXPECT_EQ(ViewText(bobWindow->GetShowEdit()).count(reply), 2) << ViewText(bobWindow->GetShowEdit()).toStdString();
    EXPECT_TRUE(lastReplyReceived(*bobWindow));
    EXPECT_EQ(KeptRecords(*erin, "erin"), "");
    EXPECT_EQ(client->data.SweepMsgReceipts(CTimeValue::GetCurrentTime().GetTime() + 60), 0);
    EXPECT_FALSE(SaveScreenshot(*bobWindow, "chat-auto-reply-separate.png").empty());
    EXPECT_TRUE(bob.Stop());
}

// The chat server stops and starts again at the same address; both clients log in again by themselves. Each
// lists himself online again in the flock he has open, with the right count, and so does alice's flock row.
TEST_F(ChatWindowsTwoClients, AfterTheServerCameBackEachClientListsItselfOnlineInItsFlock)
{
    ASSERT_NO_FATAL_FAILURE(StartBob({"open 1 800001"}));
    MergeChatInterface& window = OpenChat(1, "800001");
    const std::string listed = "(2/4) alice:on bob:on carol:off dave:off";
    auto row = [&] {
        auto* node = dynamic_cast<CFlockTreeNodeUI*>(client->main->GetFlockTree()->FindNode("800001"));
        return node ? node->LabelText("FlockState").toStdString() : std::string("<no row>");
    };
    ASSERT_TRUE(WaitGui([&] { return MemberList(window) == listed && row() == "(2/4)"; })) << MemberList(window) << " " << row();
    ASSERT_EQ(bob.Ask("members 1 800001 " + listed), "ok");

    ASSERT_NO_FATAL_FAILURE(RestartServer());
    EXPECT_TRUE(WaitGui([&] { return client->data.GetOnlineState() == 1 && MemberList(window) == listed && row() == "(2/4)"; }, 60s))
        << MemberList(window) << " " << row() << " status " << (client->Link() ? client->Link()->GetStatus() : -1) << " logins "
        << server->CountLoginsOf("alice") << " accepted " << server->Accepted(0) << "/" << server->Accepted(1) << " state "
        << int(client->data.GetOnlineState());
    EXPECT_EQ(bob.Ask("members 1 800001 " + listed, 60s), "ok");
    EXPECT_FALSE(SaveScreenshot(window, "chat-flock-members-after-reconnection.png").empty());
    EXPECT_TRUE(bob.Stop());
}

// alice's first messages were written after her first log-in, so the log conversion first finds them at the
// log-in after the server came back, and asks its question while she is typing to bob. The question stands
// above her main window and is shown without taking her keys (offscreen every shown window is activated:
// what it asks of the desktop is read from its show). Escape answers it as 取消, and the keys are back in the
// chat: what she types next goes on to bob.
TEST_F(ChatWindowsTwoClients, TheLogConversionQuestionAtAReconnectionLeavesTheKeysInTheChat)
{
    toolkit::SetMessageLoopRunning(true);   // as in the program: a worker's box waits for its answer
    ASSERT_NO_FATAL_FAILURE(StartBob());
    // The data manager's boxes go through the program's shell, as the program's start-up sets it.
    client->data.SetShellServices(&client->Program().ShellServices());
    ASSERT_TRUE(client->data.WaitForDBConvert(10000));   // the first log-in's run: no history yet, no question
    ASSERT_TRUE(OpenMessageBoxes().empty());
    MergeChatInterface& window = OpenChat(0, "bob");
    SetInput(window.GetInputEdit(), Gbk("开盘前看一下"));
    window.SendMsg();
    ASSERT_EQ(bob.Ask("wait 0 alice 开盘前看一下"), "ok");
    // alice is at the chat: its window active, the keys in its input.
    window.GetWidget()->activateWindow();
    window.GetInputEdit()->GetTextEdit()->setFocus();
    ASSERT_TRUE(WaitGui([&] { return window.GetWidget()->isActiveWindow(); }));

    shell_test::MessageBoxShows shows;
    ASSERT_NO_FATAL_FAILURE(RestartServer());
    MessageBoxInterface* question = nullptr;
    ASSERT_TRUE(WaitGui([&] { return !OpenMessageBoxes().empty() && (question = OpenMessageBoxes().front()); }, 60s));
    EXPECT_TRUE(question->GetPaintManager()->FindControl("MsgBoxContentTextLabel")->GetText().startsWith(
        QString::fromUtf8("本地日志尚未成功转换成数据库")));
    EXPECT_EQ(shows.withoutFocus, std::vector<bool>{true}) << "the question took the keys from the chat";
    ASSERT_NE(question->GetWidget()->windowHandle(), nullptr);
    EXPECT_EQ(question->GetWidget()->windowHandle()->transientParent(), client->main->GetWidget()->windowHandle())
        << "the question does not stand above the main window";

    // alice turns to the question with a click on it and presses Escape: declined, nothing converted.
    question->GetPaintManager()->UpdateLayout();
    testing_support::ClickAt(question->GetWidget(),
                             question->GetPaintManager()->FindControl("MsgBoxTitleLabel")->GetPos().center());
    ASSERT_TRUE(WaitGui([&] { return question->GetWidget()->isActiveWindow(); }));
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(QApplication::focusWidget(), &escape);
    ASSERT_TRUE(WaitGui([&] { return OpenMessageBoxes().empty(); })) << "Escape did not answer the question";
    ASSERT_TRUE(client->data.WaitForDBConvert(10000));
    EXPECT_EQ(client->data.GetDBFlag(), 0);
    EXPECT_EQ(client->main->GetTransferDBWindow(), nullptr);
    // The keys are back in the chat: typed where the keyboard is, they reach bob.
    ASSERT_TRUE(WaitGui([&] { return QApplication::focusWidget() == window.GetInputEdit()->GetTextEdit(); }));
    for (const char* letter : {"o", "k"}) {
        QKeyEvent key(QEvent::KeyPress, letter[0] == 'o' ? Qt::Key_O : Qt::Key_K, Qt::NoModifier, QString::fromUtf8(letter));
        QApplication::sendEvent(QApplication::focusWidget(), &key);
    }
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(QApplication::focusWidget(), &enter);
    EXPECT_EQ(bob.Ask("wait 0 alice ok"), "ok");
    client->data.SetShellServices(nullptr);
    EXPECT_TRUE(bob.Stop());
}

// alice sends a picture in their flock, the way a person does ("发送图片", then Enter); bob's client is the
// flock member who should see it. With the web picture store it reaches bob and shows; without a web server,
// with one that refuses the connection and with one that refuses the upload, bob could never get it, and
// alice's conversation says so.
TEST_F(ChatWindowsTwoClients, AFlockPictureReachesTheOtherMemberOrItsSenderIsToldItCannot)
{
    peer::PictureStore store;
    ASSERT_TRUE(store.Start());
    peer::WebServer refusing;   // answers every upload with an error
    ASSERT_TRUE(refusing.Start());
    refusing.SetReply("/api/upload.aspx", {500, "Internal Server Error", {}, ""});
    peer::WebServer gone;       // its port refuses connections once it stopped
    ASSERT_TRUE(gone.Start());
    const std::string goneHost = gone.HostPort();
    gone.Stop();

    platform::WritePrivateProfileString("options", "WebServer", store.HostPort().c_str(), bobHome.Path() + "/VLTClient.ini");
    ASSERT_NO_FATAL_FAILURE(StartBob({"open 1 800001"}));
    MergeChatInterface& window = OpenChat(1, "800001");
    const std::string files = home.Path() + "/files";
    platform::MakeDirs(files);
    const QString failed = QString::fromUtf8(ChatInterface::kPictureUploadFailed);

    const struct {
        const char* name;
        std::string webHost;
        bool arrives;
    } cases[] = {
        {"no web server", "", false},
        {"connection refused", goneHost, false},
        {"upload refused", refusing.HostPort(), false},
        {"the picture store", store.HostPort(), true},
    };
    int failures = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PictureWebSettings settings = client->data.GetPictureTransfer().GetSettings();
        settings.webHost = settings.businessHost = c.webHost;
        settings.timeout = 1s;
        client->data.GetPictureTransfer().SetSettings(settings);
        // A picture of its own for each case: the store never has it before.
        QImage picture(24, 16, QImage::Format_RGB32);
        picture.fill(QColor(0x30, 0x40 + 0x20 * failures, 0x90));
        const std::string png = files + "/" + std::to_string(failures) + ".png";
        ASSERT_TRUE(picture.save(QString::fromStdString(png)));
        const std::string name = CVLTPictureCache::GetFileMD5(png);
        client->desktop.AnswerFileDialogs([png](const testing_support::AskedDialog&) { return std::vector<std::string>{png}; });
        window.GetPaintManager()->SendNotify(window.FindControl("PictureButton"), "click");
        ASSERT_TRUE(WaitGui([&] { return window.GetInputEdit()->GetPictureCount() == 1; }));
        Key(window.GetInputEdit(), Qt::Key_Return);
        if (c.arrives) {
            EXPECT_EQ(bob.Ask("picture 1 800001 " + name), "ok");
            EXPECT_EQ(store.Picture("800001", name), testing_support::ReadFile(png));
            Pump(200);
        } else {
            ++failures;
            EXPECT_TRUE(WaitGui([&] { return ViewText(window.GetShowEdit()).count(failed) == failures; }))
                << ViewText(window.GetShowEdit()).toStdString();
        }
        EXPECT_EQ(ViewText(window.GetShowEdit()).count(failed), failures);
    }
    EXPECT_FALSE(SaveScreenshot(window, "chat-two-clients-flock-pictures-alice.png").empty());
    EXPECT_EQ(bob.Ask("save 1 800001 chat-two-clients-flock-pictures-bob.png"), "ok");
    EXPECT_TRUE(bob.Stop());
}

// alice's profile has no sex, age, area or birthday. She opens the settings from the main window: those
// show unset; she changes only her nickname and presses 确定. The server keeps every other field as it was,
// and bob's card of her shows her new nickname with no area she never gave.
TEST_F(ChatWindowsTwoClients, AProfileChangedInTheSettingsSendsOnlyWhatTheUserChose)
{
    ASSERT_NO_FATAL_FAILURE(StartBob());
    client->main->OpenMainSetupInterface();
    auto* setup = GetApp().GetWindowRegistry().FindAs<MainSetupInterface>(VLTWindowKind::MainSetupInterface, std::string());
    ASSERT_NE(setup, nullptr);
    CPaintManagerUI& pm = *setup->GetPaintManager();
    pm.UpdateLayout();
    auto click = [&](const char* name) {
        CControlUI* control = pm.FindControl(name);
        ASSERT_NE(control, nullptr) << name;
        const QPoint at = control->GetPos().center();
        controls_test::Mouse(*setup, QEvent::MouseButtonPress, at, Qt::LeftButton);
        controls_test::Mouse(*setup, QEvent::MouseButtonRelease, at, Qt::LeftButton);
        Pump(20);
    };
    click("PersonalInfoOpt");
    pm.UpdateLayout();
    for (const char* name : {"UserSexCombo", "AgeCombo", "UserAreaCombo"}) {
        auto* combo = static_cast<CComboUI*>(pm.FindControl(name));
        ASSERT_NE(combo, nullptr) << name;
        EXPECT_EQ(combo->GetText(), QString()) << name << " shows a value she never chose";
    }
    EXPECT_EQ(pm.FindControl("BirthMonthCombo")->GetText(), QString::fromUtf8("未填写"));
    EXPECT_TRUE(pm.Grab().save(QString::fromStdString(testing_support::OutputDir() + "/settings-two-clients-alice.png")));

    // She clicks into the nickname, replaces it and presses 确定.
    click("CNameEdit");
    QLineEdit* line = static_cast<CEditUI*>(pm.FindControl("CNameEdit"))->GetEditWidget();
    ASSERT_NE(line, nullptr);
    line->selectAll();
    for (const QChar c : QString::fromUtf8("丽丽")) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(line, &press);
    }
    EXPECT_EQ(line->text(), QString::fromUtf8("丽丽"));
    click("IDOKBtn");

    ASSERT_TRUE(WaitGui([&] {
        auto kept = server->Exchanges().Profile("alice");
        return kept && Field(std::string(kept->begin() + 12, kept->begin() + 52), 40) == Field(Gbk("丽丽"), 40);
    }));
    const std::vector<uint8_t> kept = *server->Exchanges().Profile("alice");
    auto text = [&kept](std::size_t at, std::size_t width) { return std::string(kept.begin() + at, kept.begin() + at + width); };
    EXPECT_EQ(text(262, 10), Field("", 10)) << "sex";
    EXPECT_EQ(text(317, 4), Field("", 4)) << "age";
    EXPECT_EQ(text(321, 10), Field("", 10)) << "birthday";
    EXPECT_EQ(text(331, 40), Field("", 40)) << "area";
    EXPECT_EQ(text(272, 41), Field("", 41)) << "research fields and experience";

    // Her new nickname and an empty area (北京 before, the first item of the list).
    const std::string card = bob.Ask("card 0 alice settings-two-clients-bob-card.png");
    EXPECT_EQ(card.substr(0, card.find('|', card.find('|') + 1) + 1), "丽丽||") << card;
    EXPECT_TRUE(bob.Stop());
}

// The view's block holding the text, and a point inside it (the viewport's coordinates).
QPoint PointOf(ChatInterface& window, const QString& text)
{
    QTextEdit* edit = window.GetShowEdit()->GetTextEdit();
    for (QTextBlock b = edit->document()->begin(); b.isValid(); b = b.next())
        if (b.text().contains(text)) {
            QTextCursor cursor(b);
            cursor.movePosition(QTextCursor::EndOfBlock);
            return edit->cursorRect(cursor).center() - QPoint(4, 0);
        }
    return QPoint(-1, -1);
}

void LeftClick(ChatInterface& window, const QPoint& at)
{
    QWidget* viewport = window.GetShowEdit()->GetTextEdit()->viewport();
    const QPoint global = viewport->mapToGlobal(at);
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, at, global, Qt::LeftButton, type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                          Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    }
}

// A right-click as the desktop gives it: the button's press and release, then the context menu event.
CMenuWnd* RightClick(ChatInterface& window, const QPoint& at)
{
    QWidget* viewport = window.GetShowEdit()->GetTextEdit()->viewport();
    const QPoint global = viewport->mapToGlobal(at);
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, at, global, Qt::RightButton, type == QEvent::MouseButtonPress ? Qt::RightButton : Qt::NoButton,
                          Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    }
    QContextMenuEvent menu(QContextMenuEvent::Mouse, at, global);
    QApplication::sendEvent(viewport, &menu);
    return window.GetOpenMenu();
}

bool Enabled(CMenuWnd* menu, const char* item) { return menu && menu->FindItem(item) && menu->FindItem(item)->isEnabled(); }

// alice sends "AAA" and "BBB", clicks AAA, then right-clicks BBB and takes it back: BBB goes at bob's and from
// both histories, AAA stays. On a window nobody clicked yet, a right-click on a message offers its items.
TEST_F(ChatWindowsTwoClients, TheMessageRightClickedIsTheOneRecalled)
{
    ASSERT_NO_FATAL_FAILURE(StartBob());
    client->data.m_UserOptions.DBFlag = 2;
    MergeChatInterface& window = OpenChat(0, "bob");
    ASSERT_TRUE(WaitGui([&] { return window.FindControl("VersionLabel")->GetText() == "3.6.5"; }));
    for (const char* text : {"AAA", "BBB"}) {
        SetInput(window.GetInputEdit(), text);
        Key(window.GetInputEdit(), Qt::Key_Return);
    }
    ASSERT_EQ(bob.Ask("wait 0 alice BBB"), "ok");
    window.GetPaintManager()->UpdateLayout();
    Pump(50);

    // Nothing clicked yet: the right-click alone makes BBB the message the menu acts on.
    CMenuWnd* menu = RightClick(window, PointOf(window, "BBB"));
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(Enabled(menu, "RecvEditMenu_Cancel"));
    EXPECT_TRUE(Enabled(menu, "RecvEditMenu_Quote"));
    menu->Close();
    Pump(50);
    // Below the last message there is none: recall and quote are off.
    menu = RightClick(window, QPoint(10, window.GetShowEdit()->GetTextEdit()->viewport()->height() - 3));
    ASSERT_NE(menu, nullptr);
    EXPECT_FALSE(Enabled(menu, "RecvEditMenu_Cancel"));
    EXPECT_FALSE(Enabled(menu, "RecvEditMenu_Quote"));
    menu->Close();
    Pump(50);

    LeftClick(window, PointOf(window, "AAA"));
    ASSERT_NE(window.GetHighlightedMsg(), nullptr);
    menu = RightClick(window, PointOf(window, "BBB"));
    ASSERT_TRUE(Enabled(menu, "RecvEditMenu_Cancel"));
    menu->FindItem("RecvEditMenu_Cancel")->trigger();
    ASSERT_TRUE(WaitGui([&] { return !ViewText(window.GetShowEdit()).contains("BBB"); }));

    EXPECT_EQ(bob.Ask("gone 0 alice BBB"), "ok");
    const std::string bobView = bob.Ask("view 0 alice");
    EXPECT_NE(bobView.find("AAA"), std::string::npos) << bobView;
    EXPECT_NE(bobView.find("撤回一条消息"), std::string::npos) << bobView;
    EXPECT_EQ(bob.Ask("history alice BBB"), "noday nodb");
    EXPECT_EQ(bob.Ask("history alice AAA"), "day db");
    EXPECT_TRUE(ViewText(window.GetShowEdit()).contains("AAA"));
    EXPECT_EQ(History(client->data, home.Path(), "bob", "BBB"), "noday nodb");
    EXPECT_EQ(History(client->data, home.Path(), "bob", "AAA"), "day db");
    EXPECT_EQ(bob.Ask("save 0 alice chat-two-clients-recall-bob.png"), "ok");
    EXPECT_FALSE(SaveScreenshot(window, "chat-two-clients-recall-alice.png").empty());
    EXPECT_TRUE(bob.Stop());
}

// Text the service cannot carry (no GBK form) is refused before anything goes: a box lists those characters,
// the input keeps the text, and neither side shows or stores a "?" in their place.
TEST_F(ChatWindowsTwoClients, CharactersWithoutGbkAreRefusedBeforeSending)
{
    ASSERT_NO_FATAL_FAILURE(StartBob());
    client->data.m_UserOptions.DBFlag = 2;
    std::vector<QString> boxes;
    client->desktop.AnswerBoxes([&](const testing_support::AskedBox& box) {
        const QString& text = box.text;
        boxes.push_back(text);
        return 1;
    });
    MergeChatInterface& window = OpenChat(0, "bob");
    const QString typed = QString::fromUtf8("é ñ ß € 안녕 😀 ñ");
    window.GetInputEdit()->SetText(typed);
    Key(window.GetInputEdit(), Qt::Key_Return);
    ASSERT_EQ(boxes.size(), 1u);
    // Each character once, in the order typed; é and € have GBK forms and go as they are.
    EXPECT_TRUE(boxes[0].contains(QString::fromUtf8("ñ ß 안 녕 😀\n"))) << boxes[0].toStdString();
    EXPECT_FALSE(boxes[0].contains(QString::fromUtf8("é")) || boxes[0].contains(QString::fromUtf8("€")));
    EXPECT_EQ(window.GetInputEdit()->GetText(), typed);
    EXPECT_TRUE(window.GetMsgIndex().empty());

    // What can go, goes whole; bob gets it and nothing before it.
    window.GetInputEdit()->SetText(QString::fromUtf8("é € 你好"));
    Key(window.GetInputEdit(), Qt::Key_Return);
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(bob.Ask("wait 0 alice é € 你好"), "ok");
    const std::string bobView = bob.Ask("view 0 alice");
    EXPECT_EQ(bobView.find("?"), std::string::npos) << bobView;
    EXPECT_EQ(bobView.find("ñ"), std::string::npos) << bobView;
    EXPECT_EQ(window.GetMsgIndex().size(), 1u);
    EXPECT_FALSE(ViewText(window.GetShowEdit()).contains("?"));
    EXPECT_TRUE(WaitGui([&] { return History(client->data, home.Path(), "bob", Gbk("é € 你好")) == "day db"; }))
        << History(client->data, home.Path(), "bob", Gbk("é € 你好"));
    EXPECT_TRUE(bob.Stop());
}

// alice's recent list follows the last message of each conversation, whoever wrote it.
TEST_F(ChatWindowsTwoClients, TheRecentListKeepsTheOrderOfTheLastMessages)
{
    ASSERT_NO_FATAL_FAILURE(StartBob());
    CFriendTreeUI* recent = client->main->GetRecentTree();
    auto order = [&] {
        std::string out;
        for (int i = 0; i < recent->GetCount(); ++i)
            if (auto* node = dynamic_cast<CRecentFriendTreeNodeUI*>(recent->GetItemAt(i)))
                out.append(out.empty() ? "" : ",").append(vlt::FieldText(node->GetNodeData()->ChatFlag));
        return out;
    };
    auto* recentTab = dynamic_cast<COptionUI*>(client->main->FindControl("RecentOption"));
    ASSERT_NE(recentTab, nullptr);
    recentTab->Selected(true);
    MergeChatInterface& window = OpenChat(0, "bob");
    // alice writes to bob a minute ago (her clock), then bob writes in their flock now.
    const int32_t now = CTimeValue::GetCurrentTime().GetTime();
    client->desktop.SetClock([now] { return now - 60; }, [] { return 7; });
    SetInput(window.GetInputEdit(), "to bob");
    window.SendMsg();
    ASSERT_EQ(bob.Ask("wait 0 alice to bob"), "ok");
    EXPECT_EQ(bob.Ask("send 1 800001 to the flock"), "ok");
    ASSERT_TRUE(WaitGui([&] { return order() == "800001,bob"; })) << order();
    // alice answers bob later: his conversation goes back on top.
    client->desktop.SetClock([now] { return now + 120; }, [] { return 8; });
    SetInput(window.GetInputEdit(), "again");
    window.SendMsg();
    ASSERT_TRUE(WaitGui([&] { return order() == "bob,800001"; })) << order();
    EXPECT_TRUE(bob.Stop());
}

// alice's "发送文件" items on bob's row in her main window (普通文件, 图片、截图文件, the three formula kinds,
// 页面文件) run the chat window's own button of that kind on bob's chat, in the merged window and in a chat
// window of its own, for a chat the click opens and for one already open (in the merged window also while
// another conversation is in front). She picks the file in the dialog each opens; bob's client lists each
// offered file, and the picture goes into her input and, sent, shows at bob's.
TEST_F(ChatWindowsTwoClients, TheMainWindowsSendFileItemsRunTheChatWindowsOwnButtons)
{
    // Both clients know the file server of the older protocol, over which bob fetches alice's picture.
    for (const std::string& folder : {home.Path(), bobHome.Path()}) {
        platform::WritePrivateProfileString("options", "OldFileServer", "127.0.0.1", folder + "/VLTClient.ini");
        platform::WritePrivateProfileString("options", "OldFileServerPort", std::to_string(server->OldFiles().Port()).c_str(),
                                            folder + "/VLTClient.ini");
    }
    ASSERT_NO_FATAL_FAILURE(StartBob());
    ASSERT_EQ(bob.Ask("online"), "ok");
    MainInterface& main = *client->main;
    ASSERT_TRUE(WaitGui([&] {
        auto* row = dynamic_cast<CFriendTreeNodeUI*>(main.GetFriendTree()->FindNode("bob"));
        return row && row->GetOnlineState() == 1;
    }, 10s));
    const std::string files = home.Path() + "/send";
    platform::MakeDirs(files);

    // The item chosen on bob's row, then the file picked in the dialog it opens, as a user does; the
    // dialog's title.
    auto sendFromRow = [&](const QString& item, const std::string& name) {
        QString title;
        bool picked = false;
        testing_support::WithFileDialog(
            [&](QFileDialog* dialog) {
                if (title.isEmpty()) {
                    title = dialog->windowTitle();
                    dialog->setDirectory(QString::fromStdString(files));
                }
                // Typed again on each poll until the dialog has read the folder and takes the name.
                testing_support::TypeName(dialog, QString::fromStdString(name));
                QPushButton* ok = testing_support::AcceptButton(dialog);
                if (!ok || !ok->isEnabled()) return false;
                ok->click();
                picked = true;
                return true;
            },
            [&] {
                TNotifyUI right;
                right.sType = "menu";
                right.pSender = main.GetFriendTree()->FindNode("bob");
                right.ptMouse = QPoint(20, 20);
                main.OnMenu(right);
                CMenuWnd* menu = CMenuWnd::GetOpenMenu(main.GetHWND());
                EXPECT_TRUE(menu && menu->Choose(item)) << item.toStdString();
                if (menu) menu->Close();
                return WaitGui([&] { return picked; }, 5s);
            });
        Pump(50);
        return picked ? title : QString();
    };
    const struct {
        const char* item;
        const char* title;
        const char* suffix;
    } kinds[] = {
        {"MainFriendMenu_File", "发送文件", "notes.txt"},
        {"MainFriendMenu_TradingModel", "发送公式", "model.trd"},
        {"MainFriendMenu_ArbitrageModel", "发送公式", "spread.olp"},
        {"MainFriendMenu_Qualification", "发送公式", "macd.fml"},
        {"MainFriendMenu_Pagefile", "发送页面", "board.dpg"},
        {"MainFriendMenu_Picture", "发送图片", "shot.png"},
    };
    for (const int merged : {1, 0}) {
        SCOPED_TRACE(merged ? "merged" : "separate");
        // No chat open: the first item opens bob's.
        for (auto& closed : client->registry.CloseAll())
            if (closed) toolkit::WaitPumpingEvents(*closed, 5s);
        client->parts.Router().ChangeChatShowMode(merged);
        for (const auto& kind : kinds) {
            SCOPED_TRACE(kind.item);
            const bool first = &kind == &kinds[0];
            const std::string name = std::to_string(merged) + "-" + kind.suffix;
            const bool picture = std::string(kind.item) == "MainFriendMenu_Picture";
            if (picture) {
                QImage shot(24, 16, QImage::Format_RGB32);
                shot.fill(QColor(0x30, 0x60 + 0x40 * merged, 0x90));
                ASSERT_TRUE(shot.save(QString::fromStdString(files + "/" + name)));
            } else {
                ASSERT_TRUE(testing_support::WriteFile(files + "/" + name, std::string(kind.item) + name));
            }
            // In the merged window another conversation is in front before the second item.
            if (merged && &kind == &kinds[1]) OpenChat(0, "carol");
            EXPECT_EQ(first, merged ? client->Merged() == nullptr : client->windows.FindChatWindow(0, "bob") == nullptr);
            EXPECT_EQ(sendFromRow(QString::fromUtf8(kind.item), name), QString::fromUtf8(kind.title));
            ChatInterface* window = merged ? static_cast<ChatInterface*>(client->Merged()) : client->windows.FindChatWindow(0, "bob");
            ASSERT_NE(window, nullptr);
            EXPECT_EQ(window->GetChatId(), "bob");
            EXPECT_EQ(client->Merged() != nullptr, merged == 1);
            if (picture) {
                ASSERT_TRUE(WaitGui([&] { return window->GetInputEdit()->GetPictureCount() == 1; }));
                Key(window->GetInputEdit(), Qt::Key_Return);
                EXPECT_EQ(bob.Ask("picture 0 alice " + CVLTPictureCache::GetFileMD5(files + "/" + name)), "ok");
            } else {
                EXPECT_EQ(bob.Ask("offer 0 alice " + name), "ok");
            }
        }
        const std::string shot = merged ? "chat-send-file-from-main-window-merged" : "chat-send-file-from-main-window-separate";
        EXPECT_FALSE(SaveScreenshot(*(merged ? static_cast<ChatInterface*>(client->Merged()) : client->windows.FindChatWindow(0, "bob")),
                                    shot + ".png").empty());
        EXPECT_EQ(bob.Ask("save 0 alice " + shot + "-bob.png"), "ok");
    }
    EXPECT_TRUE(bob.Stop());
}

}  // namespace
