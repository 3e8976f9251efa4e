// The chat windows in a client logged in to the test chat server on 127.0.0.1: opening a conversation from
// the friend tree, sending through the real link (frames read by a scripted peer account), received
// messages opening and filling the merged window, receipts and their time-out, typing notices.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTextBlock>
#include <QTextCursor>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "chat/ChatTestSupport.h"
#include "controls/CChatHistoryEditUI.h"
#include "controls/CFriendTreeUI.h"
#include "controls/CQDRichEdit.h"
#include "foundation/CQDSocket.h"
#include "link/VLTMessageTypes.h"
#include "peer/ChatServerHandlers.h"
#include "peer/PeerFrame.h"
#include "platform/Profile.h"
#include "shell/ChatLinkFactory.h"
#include "shell/MessageBoxTestSupport.h"
#include "support/FocusingDesktop.h"
#include "support/ScopedClock.h"
#include "support/SystemProxy.h"
#include "shell/ShowInfoInterface.h"
#include "toolkit/CTreeNodeUI.h"
#include "toolkit/DesktopOpener.h"
#include "toolkit/UIApplication.h"

using namespace chat_test;

namespace {

// Gives every connection of this process to the port (the client's link, the scripted peers) a fixed send buffer
// of the size. The kernel grows a connection's buffer by itself (up to 4 MiB, more the busier the machine) while
// its peer reads nothing; with a fixed one, what the link writes then backs up in its own queue after a few
// hundred frames on any machine. The number of connections set.
int FixOwnSendBuffers(uint16_t port, int bytes)
{
    int set = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        int fd = -1;
        try {
            fd = std::stoi(entry.path().filename().string());
        } catch (const std::exception&) {
            continue;
        }
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET ||
            ntohs(peer.sin_port) != port)
            continue;
        if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0) ++set;
    }
    return set;
}

using ChatWindowsLink = ChatLinkFixture;

// The messages the merged window holds of a conversation (0 before it has one): those the client has handled.
int MessagesOf(MergeChatInterface& window, const std::string& id)
{
    const std::shared_ptr<CHAT_DATA> chat = window.FindConversation(id);
    if (!chat) return 0;
    std::lock_guard<std::recursive_mutex> guard(chat->messageLock);
    return static_cast<int>(chat->messages.size());
}

// The texts of the boxes the program asked for under the send-failure title, oldest first.
std::vector<QString> SendFailureBoxes(Client& client)
{
    std::vector<QString> texts;
    for (const testing_support::AskedBox& box : client.desktop.Boxes())
        if (box.title == QString::fromUtf8("网络异常，消息发送失败！")) texts.push_back(box.text);
    return texts;
}

// alice logged in for the tests of messages a connection loses: the server keeps little unread of each
// connection, the link's supervision thread retries a failed reconnection every 50 ms, the program's boxes
// (through its shell services, as its start-up sets them) are answered OK, its sounds are taken, and the clock
// stands still but for `stamp`, the piece of the time each message is stamped with: the time it stands at.
int32_t LogInAliceToLoseMessages(ChatLinkFixture& f, std::atomic<int>& stamp,
                                 const std::function<void(CLIENT_OPTIONS&)>& settings = {})
{
    f.server->SetNarrowConnections(16384);
    testing_support::TestClientOptions options;
    options.link.linkTickMs = 50;
    f.LogInAlice(options, settings);
    f.client->data.SetShellServices(&f.client->Program().ShellServices());
    f.client->desktop.AnswerBoxes([](const testing_support::AskedBox&) { return 1; });
    f.client->desktop.AnswerSounds([](const testing_support::PlayedSound&) {});
    const int32_t now = CTimeValue::GetCurrentTime().GetTime();
    f.client->desktop.SetClock([now] { return now; }, [&stamp] { return stamp.load(); });
    return now;
}

TEST_F(ChatWindowsLink, DoubleClickOpensTheMergedWindowAndEnterSendsAStampedPiece)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    LogInAlice();
    DoubleClickFriend("bob");
    ASSERT_TRUE(WaitGui([&] { return client->Merged() != nullptr && client->Merged()->IsWindowVisible(); }));
    MergeChatInterface& window = *client->Merged();
    EXPECT_EQ(window.GetChatId(), "bob");
    EXPECT_EQ(window.GetChatType(), 0);
    EXPECT_EQ(client->registry.Size(VLTWindowKind::MergeChatInterface), 1u);
    // The profile asked for on opening arrives and fills the side pane.
    ASSERT_TRUE(WaitGui([&] { return window.FindControl("AccountLabel")->GetText() == "bob"; }));
    EXPECT_EQ(window.FindControl("UserNameLabel")->GetText(), QString::fromUtf8("李明(bob)"));

    // A text with an emoticon, put into the input the way the emoticon picker puts it, then Enter.
    CRichEditUI* input = window.GetInputEdit();
    CQDRichEdit::AddMsg(input, true, Gbk("你好").c_str(), &client->data.m_ChatFont, CQDRichEdit::kChatView, 0, "");
    CVLTFaceInfo* face = GetDataManager().GetFaceList().GetFace(12);
    ASSERT_NE(face, nullptr);
    CQDRichEdit::InsertFaceImage(input, true, face->m_strFileName, 12, 0);
    Key(input, Qt::Key_Return);
    EXPECT_EQ(input->GetTextLength(), 0);

    auto frame = bob.WaitFor(kUserMessage, [](const peer::PeerFrame&) { return true; }, 5s);
    ASSERT_TRUE(frame.has_value());
    const std::string wire = FrameText(*frame);
    ASSERT_GE(wire.size(), 7u);
    EXPECT_EQ(wire.substr(0, 3), "[bs");
    EXPECT_EQ(wire[6], ']');
    EXPECT_EQ(wire.substr(7), Gbk("你好") + "{#12#}");

    // Alice's own copy: her green header "王小丽(alice) hh:mm:ss", the body without the stamp.
    const QString shown = ViewText(window.GetShowEdit());
    EXPECT_TRUE(shown.startsWith(QString::fromUtf8("王小丽(alice) "))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QString::fromUtf8("你好"))) << shown.toStdString();
    const auto index = window.GetMsgIndex();
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index[0].headerLine, 0);
    EXPECT_EQ(index[0].firstLine, 1);
    const QTextBlock header = window.GetShowEdit()->GetDocument()->findBlockByNumber(0);
    EXPECT_EQ(header.begin().fragment().charFormat().foreground().color(), QColor(0x42, 0xB4, 0x75));
    // Written to alice's history.
    EXPECT_FALSE(client->data.GetChatHistoryList().GetLastMessageTime("bob").empty());

    // Bob answers: the receipt is not shown; his message is, under his blue header with his id as a link.
    const int32_t now = CTimeValue::GetCurrentTime().GetTime();
    ASSERT_TRUE(bob.Send(kUserMessage, peer::ChatBot::MessageBody("", "bob", Gbk("李明"), "alice", now, "[bs042]" + Gbk("收到"))));
    ASSERT_TRUE(WaitGui([&] { return ViewText(window.GetShowEdit()).contains(QString::fromUtf8("收到")); }));
    const QString both = ViewText(window.GetShowEdit());
    EXPECT_TRUE(both.contains(QString::fromUtf8("李明(bob) "))) << both.toStdString();
    EXPECT_FALSE(both.contains("[bs042]"));
    // Alice's client answered bob's stamped piece with its receipt.
    EXPECT_TRUE(bob.WaitFor(kUserMessage, [](const peer::PeerFrame& f) { return FrameText(f) == "[hz042]"; }, 5s).has_value());
    EXPECT_FALSE(SaveScreenshot(window, "chat-merged-bob.png").empty());
}

TEST_F(ChatWindowsLink, LinksOpenWebPagesOverHttpOnlyFilesThroughTheOpenerAndSendersCards)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    LogInAlice();
    MergeChatInterface& window = OpenChat(0, "bob");
    std::vector<std::string> opened;
    RecordOpens(*client, opened);
    std::vector<QString> boxes;
    client->desktop.AnswerBoxes([&](const testing_support::AskedBox& box) {
        const QString& text = box.text;
        boxes.push_back(text);
        return 1;
    });
    const int32_t now = CTimeValue::GetCurrentTime().GetTime();
    ASSERT_TRUE(bob.Send(kUserMessage, peer::ChatBot::MessageBody("", "bob", Gbk("李明"), "alice", now,
                                                                  "[bs011]https://example.com/a?b=1 ftp://example.com/x www.example.org")));
    ASSERT_TRUE(WaitGui([&] { return ViewText(window.GetShowEdit()).contains("www.example.org"); }));
    const struct {
        const char* link;
        const char* opened;   // "" nothing opens
    } cases[] = {
        {"https://example.com/a?b=1", "https://example.com/a?b=1"},
        {"ftp://example.com/x", ""},
        {"www.example.org", "http://www.example.org"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        opened.clear();
        ClickLink(window, QString::fromUtf8(c.link));
        EXPECT_EQ(opened, std::string(c.opened).empty() ? std::vector<std::string>{} : std::vector<std::string>{c.opened});
    }

    // A received file's line of the client's own: "打开文件" of a file that has gone asks nothing of the
    // desktop and says the path does not exist.
    opened.clear();
    const std::string missing = home.Path() + "/received/gone.txt";
    client->services.InsertSystemMessage(0, "bob", 0, Gbk("您成功地接收了文件“gone.txt”，保存在“") + missing + Gbk("”[#file]"));
    ASSERT_TRUE(WaitGui([&] { return ViewText(window.GetShowEdit()).contains(QString::fromUtf8("打开文件夹")); }));
    ClickLink(window, QString::fromUtf8("打开文件"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], QString::fromUtf8("文件路径不存在"));
    EXPECT_TRUE(opened.empty());

    // The sender's id in a header opens his contact card.
    ClickLink(window, "bob");
    ASSERT_TRUE(WaitGui([&] { return client->main->FindShowInfoInterface("bob") != nullptr; }));
    client->main->FindShowInfoInterface("bob")->Close(1);
    Pump(150);
}

// Addresses on the business web server (VLTClient.ini options BusinessWebServer) open through its jump page
// with the own account and key: the address itself as the target, or the page that the server's own index
// names ("index.asp?f=" and the page's path, URL-encoded) on that server. Other addresses open as they are.
TEST_F(ChatWindowsLink, AddressesOnTheBusinessWebServerOpenThroughItsJumpPage)
{
    platform::WritePrivateProfileString("options", "BusinessWebServer", "biz.example.com", home.Path() + "/VLTClient.ini");
    peer::ChatBot& bob = Bot("bob", "bob123");
    LogInAlice();
    MergeChatInterface& window = OpenChat(0, "bob");
    std::vector<std::string> opened;
    RecordOpens(*client, opened);
    const int32_t now = CTimeValue::GetCurrentTime().GetTime();
    ASSERT_TRUE(bob.Send(kUserMessage, peer::ChatBot::MessageBody("", "bob", Gbk("李明"), "alice", now,
                                                                  "[bs013]http://biz.example.com/index.asp?f=bbs%2Fview.asp%3Fid%3D7 "
                                                                  "http://www.biz.example.com/news/1.html http://news.example.org/a")));
    ASSERT_TRUE(WaitGui([&] { return ViewText(window.GetShowEdit()).contains("news.example.org/a"); }));
    const std::string jump = "http://biz.example.com/api/index.asp?uid=alice&jump=";
    const std::string key = "&Key=" + client->data.GetQDStockKey(true);
    const struct {
        const char* link;
        std::string opened;
    } cases[] = {
        {"http://biz.example.com/index.asp?f=bbs%2Fview.asp%3Fid%3D7", jump + "http%3A%2F%2Fbiz%2Eexample%2Ecom%2Fbbs%2Fview%2Easp%3Fid%3D7" + key},
        {"http://www.biz.example.com/news/1.html", jump + "http%3A%2F%2Fwww%2Ebiz%2Eexample%2Ecom%2Fnews%2F1%2Ehtml" + key},
        {"http://news.example.org/a", "http://news.example.org/a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        opened.clear();
        ClickLink(window, QString::fromUtf8(c.link));
        EXPECT_EQ(opened, std::vector<std::string>{c.opened});
    }
}

// The colour of a text in a view (of its last character).
QColor TextColour(CRichEditUI* view, const QString& text)
{
    const QTextCursor found = view->GetDocument()->find(text);
    return found.isNull() ? QColor() : found.charFormat().foreground().color();
}

// Alice types to bob while the server reads nothing of hers: the receipts her client owes carol's flood of
// messages fill the connection, and her three messages wait in the link's queue behind them. The server goes
// down and comes back; the link finds the connection reset and reconnects, and the queue goes with the old
// connection. The three are greyed as a failed send is, and one box names them all; the server never got them,
// and neither the message it got before nor the one after is marked. Bob's message of the same second and stamp
// as her first lost one stays as it was. The history keeps the three as the failed send leaves them: as sent.
TEST_F(ChatWindowsLink, MessagesLostWithTheSendQueueAtAReconnectionAreGreyedAndNamedInOneBox)
{
    peer::ChatBot& bob = Bot("bob", "bob123");   // an older client: no receipt of his is awaited
    peer::ChatBot& carol = Bot("carol", "carol123");
    std::atomic<int> stamp{100};
    const int32_t now = LogInAliceToLoseMessages(*this, stamp);
    MergeChatInterface& window = OpenChat(0, "bob");
    CRichEditUI* input = window.GetInputEdit();
    auto type = [&](int piece, const char* text) {
        stamp = piece;
        SetInput(input, text);
        Key(input, Qt::Key_Return);
    };
    auto got = [&](const std::string& wire) {
        return [wire](const peer::RecordedFrame& f) {
            return f.body.size() >= 168 + wire.size() && std::string(f.body.begin() + 168, f.body.end()) == wire;
        };
    };
    ASSERT_TRUE(bob.Send(kUserMessage, peer::ChatBot::MessageBody("", "bob", Gbk("李明"), "alice", now, "[bs101]" + Gbk("你好"))));
    ASSERT_TRUE(WaitGui([&] { return ViewText(window.GetShowEdit()).contains(QString::fromUtf8("你好")); }));
    type(100, "sent-1");
    ASSERT_TRUE(server->WaitFor(kUserMessage, got("[bs100]sent-1"), 10s).has_value());

    ASSERT_GE(FixOwnSendBuffers(server->Port(0), 16384), 3);   // alice's link, bob and carol
    server->HoldReading("alice", true);
    const std::shared_ptr<CQDSocket> socket = client->Link()->GetSocket();
    // A receipt is made for each of carol's messages as alice's client handles it; the send thread takes them at
    // once while the connection takes them, so a hundred waiting means it takes no more. Carol sends while
    // alice's client keeps up with her.
    int flooded = 0;
    auto handled = [&] { return MessagesOf(window, "carol"); };
    ASSERT_TRUE(WaitGui([&] {
        if (socket->GetQueuedFrames() >= 100) return true;
        while (flooded - handled() < 100)
            if (!carol.Send(kUserMessage, peer::ChatBot::MessageBody("", "carol", "carol", "alice", now - 3600,
                                                                     "[bs001]fill " + std::to_string(flooded++))))
                return false;
        return false;
    }, 120s)) << socket->GetQueuedFrames() << " frames queued after " << flooded << " messages";
    type(101, "lost-1");
    type(102, "lost-2");
    type(103, "lost-3");
    ASSERT_GE(socket->GetQueuedFrames(), 100);

    CutAndRestartServer();
    server->HoldReading("alice", false);
    const QString title = QString::fromUtf8("网络异常，消息发送失败！");
    auto failureBoxes = [&] {
        std::vector<QString> texts;
        for (const testing_support::AskedBox& box : client->desktop.Boxes())
            if (box.title == title) texts.push_back(box.text);
        return texts;
    };
    ASSERT_TRUE(WaitGui([&] { return !failureBoxes().empty(); }, 30s));
    // Logged in again on the new connection: the old one is read to its end first, and the link stays logged in
    // meanwhile. The user types once the client is online again (the answer's record is set on this thread).
    ASSERT_TRUE(WaitGui([&] {
        return server->CountLoginsOf("alice") >= 2 && client->Link()->GetStatus() == 4 && client->data.GetOnlineState() != 0;
    }, 30s));
    type(104, "after");
    ASSERT_TRUE(server->WaitFor(kUserMessage, got("[bs104]after"), 10s).has_value());

    // One box names the three; the receipts that went with them are not reported.
    ASSERT_EQ(failureBoxes().size(), 1u);
    const QString box = failureBoxes()[0];
    for (const char* lost : {"Msg: lost-1\n", "Msg: lost-2\n", "Msg: lost-3"}) EXPECT_TRUE(box.contains(lost)) << box.toStdString();
    EXPECT_EQ(box.count("To: "), 3) << box.toStdString();
    // Greyed as a failed send is; the others not.
    CRichEditUI* view = window.GetShowEdit();
    const QColor grey(0x96, 0x96, 0x96);
    // The greying is queued to this thread before the box is asked for, and is waited for as queued work is.
    for (const char* lost : {"lost-1", "lost-2", "lost-3"})
        EXPECT_TRUE(WaitGui([&] { return TextColour(view, lost) == grey; })) << lost;
    for (const char* sent : {"sent-1", "after", "你好"}) {
        EXPECT_TRUE(TextColour(view, QString::fromUtf8(sent)).isValid()) << sent;
        EXPECT_NE(TextColour(view, QString::fromUtf8(sent)), grey) << sent;
    }
    // The server never got them.
    for (const peer::RecordedFrame& f : server->Frames()) {
        if (f.fromClient && f.type == kUserMessage) {
            EXPECT_EQ(std::string(f.body.begin() + 168, f.body.end()).find("lost-"), std::string::npos);
        }
    }
    // The history holds them as sent, as a failed send leaves it.
    auto history = client->data.GetChatHistoryList().GetHistory("bob", 0, -1);
    ASSERT_NE(history, nullptr);
    std::vector<std::string> texts;
    for (const auto& record : *history)
        if (std::string(record->szSendID) == "alice") texts.emplace_back(record->TextView());
    EXPECT_EQ(texts, (std::vector<std::string>{"sent-1", "lost-1", "lost-2", "lost-3", "after"}));
    EXPECT_FALSE(SaveScreenshot(window, "chat-lost-at-reconnection.png").empty());
    client->data.SetShellServices(nullptr);
}

// Alice types to bob while the server reads nothing of hers, once the receipts her client owes carol's messages
// have filled what the server's side takes in unread: her three messages leave the link's queue at once and wait
// in the connection, written but not acknowledged. The connection then ends, by the link's silence rule while
// the server still holds it, or by the server going down and coming back. The three are greyed and named in one
// box, as those lost with the queue are; the server never gets them, not even once it reads the old connection
// again; the message before them and the one after are not marked.
//
// With `thenStop` the box of the silence rule's reconnection stays open, the server stops a little later, and a
// message alice types then is lost too: the open box names it with the three, and no second box comes.
struct LostInTheConnection : ChatLinkFixture {
    void Run(bool silence, bool thenStop = false)
    {
        peer::ChatBot& bob = Bot("bob", "bob123");
        peer::ChatBot& carol = Bot("carol", "carol123");
        std::atomic<int> stamp{100};
        const int32_t now = LogInAliceToLoseMessages(*this, stamp);
        if (thenStop) client->desktop.AnswerBoxes({});   // the program's own boxes, left open
        MergeChatInterface& window = OpenChat(0, "bob");
        CRichEditUI* input = window.GetInputEdit();
        auto type = [&](int piece, const char* text) {
            stamp = piece;
            SetInput(input, text);
            Key(input, Qt::Key_Return);
        };
        auto got = [](const std::string& wire) {
            return [wire](const peer::RecordedFrame& f) {
                return f.body.size() >= 168 + wire.size() && std::string(f.body.begin() + 168, f.body.end()) == wire;
            };
        };
        type(100, "sent-1");
        ASSERT_TRUE(server->WaitFor(kUserMessage, got("[bs100]sent-1"), 10s).has_value());

        // A send buffer that takes all the link writes, so that nothing waits in its queue.
        ASSERT_GE(FixOwnSendBuffers(server->Port(0), 1 << 20), 3);
        server->HoldReading("alice", true);
        const std::shared_ptr<CQDSocket> socket = client->Link()->GetSocket();
        // 400 receipts, about 73 KB: more than twice what the server's side takes in unread.
        constexpr int kFlood = 400;
        auto handled = [&] { return MessagesOf(window, "carol"); };
        for (int i = 0; i < kFlood; ++i)
            ASSERT_TRUE(carol.Send(kUserMessage, peer::ChatBot::MessageBody("", "carol", "carol", "alice", now - 3600,
                                                                            "[bs001]fill " + std::to_string(i))));
        ASSERT_TRUE(WaitGui([&] { return handled() == kFlood && socket->GetQueuedFrames() == 0; }, 60s))
            << handled() << " handled, " << socket->GetQueuedFrames() << " frames queued";
        type(101, "lost-1");
        type(102, "lost-2");
        type(103, "lost-3");
        ASSERT_TRUE(WaitGui([&] { return socket->GetQueuedFrames() == 0; }, 10s)) << "the messages wait in the queue";

        // While not 0, the clock stands at this moment (epoch milliseconds).
        std::atomic<int64_t> pinned{0};
        std::unique_ptr<testing_support::ScopedClock> later;
        if (silence) {
            // A minute without a word from the server: the link reconnects.
            later = std::make_unique<testing_support::ScopedClock>([&pinned] {
                if (const int64_t at = pinned.load()) return at;
                return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::system_clock::now().time_since_epoch()).count()) + 60000;
            });
        } else {
            CutAndRestartServer();
        }
        const QString title = QString::fromUtf8("网络异常，消息发送失败！");
        auto failureBoxes = [&] {
            std::vector<QString> texts;
            for (const testing_support::AskedBox& box : client->desktop.Boxes())
                if (box.title == title) texts.push_back(box.text);
            return texts;
        };
        ASSERT_TRUE(WaitGui([&] { return !failureBoxes().empty(); }, 30s));
        // The server reads again, the old connection too (to its reset).
        server->HoldReading("alice", false);
        // The user types once the client is online again (the answer's record is set on this thread).
        ASSERT_TRUE(WaitGui([&] {
            return server->CountLoginsOf("alice") >= 2 && client->Link()->GetStatus() == 4 && client->data.GetOnlineState() != 0;
        }, 30s));
        CRichEditUI* view = window.GetShowEdit();
        const QColor grey(0x96, 0x96, 0x96);
        if (thenStop) {
            // The server stops; alice types before her client has noticed. Her client notices at its first write
            // after the stop, which finds the connection reset, and the chat refuses what she types from then on
            // as typed offline. So the server stops once she has nothing left to write: the receipts the
            // reconnection owed and the requests of the new log-in are out (on a loaded machine for a while after
            // the log-in), and the server has read them. Her link pings a server it has not heard from for five
            // seconds: the ping read, all before it is read. From then on the clock stands at the second of her
            // last write, so that her link writes nothing by itself (its keep-alive comes three seconds after
            // a write, however long the steps below take on a busy machine), and the next thing she writes is
            // what she types; it runs again once that is written, and her link's next keep-alive finds the
            // connection reset.
            ASSERT_TRUE(silence) << "the clock is the test's";
            const std::shared_ptr<peer::ChatConnection> live = server->FindConnection("alice");
            ASSERT_TRUE(live);
            const int connection = live->id;
            const uint64_t loggedIn = server->LastSeq();
            ASSERT_TRUE(WaitGui([&] {
                return server->WaitFor(peer::msg::Ping, [connection](const peer::RecordedFrame& f) { return f.connection == connection; },
                                       std::chrono::milliseconds(0), loggedIn).has_value();
            }, 60s));
            const std::shared_ptr<CQDSocket> now = client->Link()->GetSocket();
            ASSERT_TRUE(now);
            pinned = int64_t{now->GetLastSendTime().GetTime()} * 1000;
            ASSERT_TRUE(WaitGui([&] { return now->GetQueuedFrames() == 0; }));
            server->Stop();
            type(105, "lost-4");
            ASSERT_TRUE(WaitGui([&] { return now->GetQueuedFrames() == 0; })) << "lost-4 waits in the queue";
            pinned = 0;
            // The send-failure box's text. The program's other boxes that come by themselves meanwhile (the
            // conversion's question, asked by its own thread some time after the log-in) are answered as they
            // show, so that the failure box waiting behind one of them is shown.
            auto shownText = [] {
                for (MessageBoxInterface* box : shell_test::OpenMessageBoxes()) {
                    if (box->IsDestroyed()) continue;
                    CControlUI* content = box->GetPaintManager()->FindControl("MsgBoxContentTextLabel");
                    if (content == nullptr) continue;
                    if (content->GetText().contains("Msg: ")) return content->GetText();
                    box->Close(1);
                }
                return QString();
            };
            EXPECT_TRUE(WaitGui([&] { return shownText().contains("Msg: lost-4"); }, 30s));
            EXPECT_TRUE(WaitGui([&] { return TextColour(view, "lost-4") == grey; }));
            const QString shown = shownText();
            for (const char* lost : {"Msg: lost-1\n", "Msg: lost-2\n", "Msg: lost-3\n", "Msg: lost-4"})
                EXPECT_TRUE(shown.contains(lost)) << shown.toStdString();
            EXPECT_EQ(shown.count("To: bob\n"), 4) << shown.toStdString();
            EXPECT_FALSE(SaveScreenshot(window, "chat-lost-in-one-outage.png").empty());
            // Answered; a second box, were one waiting behind it, would come now.
            for (int round = 0; round < 2; ++round) {
                for (MessageBoxInterface* box : shell_test::OpenMessageBoxes()) box->Close(1);
                Pump(300);
            }
            // The program's other boxes still come by themselves (the conversion's result, once its question was
            // answered above, on a loaded machine after these rounds): answered as they show; a send-failure box
            // stays open and fails the wait.
            auto noneOpen = [] {
                bool open = false;
                for (MessageBoxInterface* box : shell_test::OpenMessageBoxes()) {
                    if (box->IsDestroyed()) continue;
                    CControlUI* content = box->GetPaintManager()->FindControl("MsgBoxContentTextLabel");
                    if (content != nullptr && !content->GetText().contains("Msg: "))
                        box->Close(1);
                    else
                        open = true;
                }
                return !open;
            };
            EXPECT_TRUE(WaitGui(noneOpen));
            EXPECT_EQ(failureBoxes().size(), 1u);
            client->data.SetShellServices(nullptr);
            return;
        }
        type(104, "after");
        ASSERT_TRUE(server->WaitFor(kUserMessage, got("[bs104]after"), 10s).has_value());

        ASSERT_EQ(failureBoxes().size(), 1u);
        const QString box = failureBoxes()[0];
        for (const char* lost : {"Msg: lost-1\n", "Msg: lost-2\n", "Msg: lost-3"}) EXPECT_TRUE(box.contains(lost)) << box.toStdString();
        EXPECT_EQ(box.count("To: bob\n"), 3) << box.toStdString();
        // The greying is queued to this thread before the box is asked for, and is waited for as queued work is.
        for (const char* lost : {"lost-1", "lost-2", "lost-3"})
            EXPECT_TRUE(WaitGui([&] { return TextColour(view, lost) == grey; })) << lost;
        for (const char* sent : {"sent-1", "after"}) {
            EXPECT_TRUE(TextColour(view, QString::fromUtf8(sent)).isValid()) << sent;
            EXPECT_NE(TextColour(view, QString::fromUtf8(sent)), grey) << sent;
        }
        for (const peer::RecordedFrame& f : server->Frames()) {
            if (f.fromClient && f.type == kUserMessage) {
                EXPECT_EQ(std::string(f.body.begin() + 168, f.body.end()).find("lost-"), std::string::npos);
            }
        }
        EXPECT_FALSE(SaveScreenshot(window, silence ? "chat-lost-in-connection-silence.png" : "chat-lost-in-connection-cut.png").empty());
        client->data.SetShellServices(nullptr);
        (void)bob;
    }
};

TEST_F(LostInTheConnection, AtTheSilenceRulesReconnection) { Run(true); }
TEST_F(LostInTheConnection, WhenTheServerCutsTheConnection) { Run(false); }
TEST_F(LostInTheConnection, AndTheServerStopsWhileItsBoxIsOpen) { Run(true, true); }

// Alice's program goes through a real proxy of the system: danted (SOCKS5) or tinyproxy (HTTP CONNECT). The server
// reads her first message and shows it did (it answers the ping her link writes after it), then reads nothing
// more of her connection while her client receipts 400 of carol's messages and she types two messages to bob and
// one to a flock: the proxy takes and acknowledges every byte and holds what the server does not read. The proxy
// goes down and comes back, and her client logs in again through it. Its acknowledgement proved nothing: the
// three are greyed and named in one box as not known to have arrived, the first one is not, and every receipt
// reaches the server, from the old connection or sent again after the new log-in.
struct HeldByAProxy : ChatLinkFixture {
    void Run(testing_support::SystemProxy::Kind kind, int proxyType)
    {
        peer::ChatBot& carol = Bot("carol", "carol123");
        testing_support::SystemProxy proxy(kind);
        std::string error;
        ASSERT_TRUE(proxy.Start(&error)) << error;
        std::atomic<int> stamp{100};
        const int32_t now = LogInAliceToLoseMessages(*this, stamp, [&](CLIENT_OPTIONS& o) {
            o.UseProxy = 1;
            o.ProxyType = proxyType;
            vlt::CopyField(o.ProxyHost, "127.0.0.1");
            o.ProxyPort = proxy.Port();
            o.ProxyNeedAuth = 0;
        });
        MergeChatInterface& window = OpenChat(0, "bob");
        auto type = [&](int piece, const char* text) {
            stamp = piece;
            SetInput(client->Merged()->GetInputEdit(), text);
            Key(client->Merged()->GetInputEdit(), Qt::Key_Return);
        };
        type(100, "sent-1");
        const auto sent = server->WaitFor(kUserMessage, [](const peer::RecordedFrame& f) {
            return std::string(f.body.begin() + std::min<std::size_t>(168, f.body.size()), f.body.end()) == "[bs100]sent-1";
        }, 10s);
        ASSERT_TRUE(sent.has_value());
        ASSERT_TRUE(WaitGui([&] {
            return server->WaitFor(peer::msg::Ping, nullptr, 0ms, sent->seq).has_value() && !client->Link()->IsPingPending();
        })) << "the server answers a ping written after it";

        server->HoldReading("alice", true);
        const std::shared_ptr<CQDSocket> socket = client->Link()->GetSocket();
        constexpr int kFlood = 400;
        char text[32];
        for (int i = 0; i < kFlood; ++i) {
            std::snprintf(text, sizeof text, "[bs%03d]fill %d", i, i);
            ASSERT_TRUE(carol.Send(kUserMessage, peer::ChatBot::MessageBody("", "carol", "carol", "alice", now - 3600, text)));
        }
        ASSERT_TRUE(WaitGui([&] { return MessagesOf(window, "carol") == kFlood && socket->GetQueuedFrames() == 0; }, 60s))
            << MessagesOf(window, "carol") << " handled, " << socket->GetQueuedFrames() << " frames queued";
        type(101, "held-1");
        type(102, "held-2");
        OpenChat(1, "800001");
        type(103, "held-3");
        // The link has written them, and the proxy has taken and acknowledged every byte.
        ASSERT_TRUE(WaitGui([&] {
            const auto counts = testing_support::SendCountsOfConnectionTo(proxy.Port());
            return socket->GetQueuedFrames() == 0 && counts && counts->acknowledged == counts->taken;
        }));

        proxy.Kill();
        ASSERT_TRUE(proxy.Start(&error)) << error;
        auto failureBoxes = [&] { return SendFailureBoxes(*client); };
        EXPECT_TRUE(WaitGui([&] { return !failureBoxes().empty(); }, 30s));
        ASSERT_TRUE(WaitGui([&] { return server->CountLoginsOf("alice") >= 2 && client->Link()->GetStatus() == 4; }, 30s));
        server->HoldReading("alice", false);
        // Carol's messages by the stamp of their receipts at the server.
        auto receipted = [&] {
            std::set<int> stamps;
            for (const peer::RecordedFrame& f : server->Frames()) {
                int32_t time = 0;
                if (!f.fromClient || f.type != kUserMessage || f.body.size() < 175 || std::memcmp(f.body.data() + 168, "[hz", 3) != 0)
                    continue;
                std::memcpy(&time, f.body.data() + 76, 4);
                if (time == now - 3600) stamps.insert(std::atoi(std::string(reinterpret_cast<const char*>(f.body.data()) + 171, 3).c_str()));
            }
            return stamps;
        };
        EXPECT_TRUE(WaitGui([&] { return receipted().size() == static_cast<std::size_t>(kFlood); }, 30s))
            << receipted().size() << " of " << kFlood << " receipts reached the server";

        ASSERT_EQ(failureBoxes().size(), 1u);
        const QString box = failureBoxes()[0];
        for (const char* held : {"Msg: held-1\n", "Msg: held-2\n", "Msg: held-3"}) EXPECT_TRUE(box.contains(held)) << box.toStdString();
        EXPECT_FALSE(box.contains("sent-1")) << box.toStdString();
        const QColor grey(0x96, 0x96, 0x96);
        EXPECT_TRUE(WaitGui([&] { return TextColour(window.GetShowEdit(), "held-3") == grey; }));
        OpenChat(0, "bob");
        for (const char* held : {"held-1", "held-2"})
            EXPECT_TRUE(WaitGui([&] { return TextColour(window.GetShowEdit(), held) == grey; })) << held;
        EXPECT_TRUE(TextColour(window.GetShowEdit(), "sent-1").isValid());
        EXPECT_NE(TextColour(window.GetShowEdit(), "sent-1"), grey);
        client->data.SetShellServices(nullptr);
    }
};

TEST_F(HeldByAProxy, Socks5ThroughDanted) { Run(testing_support::SystemProxy::Socks5, 3); }
TEST_F(HeldByAProxy, HttpConnectThroughTinyproxy) { Run(testing_support::SystemProxy::Http, 4); }

// alice's merged window holds bob's conversation and the flock's. In the one in front she sends a message, the
// server stops, she types another, which the link loses (the box names it): it is grey, and it stays grey
// wherever its conversation is drawn again: after a switch to the other conversation and back, through
// "查看更多记录" once fifteen more have followed it, and in the history tab of the window closed and opened
// again, through its "查看更多历史记录". The message before it is never grey.
struct LostMessagesStayGrey : ChatLinkFixture {
    void Run(int chatType, const std::string& id, int otherType, const std::string& other)
    {
        Bot("bob", "bob123");
        std::atomic<int> stamp{100};
        LogInAliceToLoseMessages(*this, stamp);
        OpenChat(otherType, other);
        MergeChatInterface& window = OpenChat(chatType, id);
        const uint16_t frameType = chatType == 0 ? kUserMessage : kFlockMessage;
        auto type = [&](int piece, const std::string& text) {
            stamp = piece;
            SetInput(window.GetInputEdit(), text);
            Key(window.GetInputEdit(), Qt::Key_Return);
        };
        auto got = [&](const std::string& wire) {
            return server->WaitFor(frameType, [wire](const peer::RecordedFrame& f) {
                return f.body.size() >= 168 + wire.size() && std::string(f.body.begin() + 168, f.body.end()) == wire;
            }, 10s).has_value();
        };
        const QColor grey(0x96, 0x96, 0x96);
        // The lost message grey, the one sent before it shown and not grey.
        auto expectGrey = [&](CRichEditUI* view, const char* where) {
            SCOPED_TRACE(where);
            EXPECT_EQ(TextColour(view, "lost-1"), grey);
            EXPECT_TRUE(TextColour(view, "sent-1").isValid());
            EXPECT_NE(TextColour(view, "sent-1"), grey);
        };
        type(100, "sent-1");
        ASSERT_TRUE(got("[bs100]sent-1"));

        std::vector<uint16_t> ports;
        for (int i = 0; i < server->ListenerCount(); ++i) ports.push_back(server->Port(i));
        server->Stop();
        type(101, "lost-1");
        const QString title = QString::fromUtf8("网络异常，消息发送失败！");
        ASSERT_TRUE(WaitGui([&] {
            for (const testing_support::AskedBox& box : client->desktop.Boxes())
                if (box.title == title && box.text.endsWith("Msg: lost-1")) return true;
            return false;
        }, 30s));
        ASSERT_TRUE(WaitGui([&] { return TextColour(window.GetShowEdit(), "lost-1") == grey; }));

        window.ShowConversation(otherType, other);
        window.ShowConversation(chatType, id);
        expectGrey(window.GetShowEdit(), "back from the other conversation");

        // The server is back; fifteen messages more: the view opens with the last fifteen.
        server->ListenOn(ports);
        ASSERT_TRUE(server->Start());
        ASSERT_TRUE(WaitGui([&] {
            return server->CountLoginsOf("alice") >= 2 && client->Link()->GetStatus() == 4 && client->data.GetOnlineState() != 0;
        }, 30s));
        for (int i = 0; i < 15; ++i) type(110 + i, "after-" + std::to_string(i));
        ASSERT_TRUE(got("[bs124]after-14"));
        window.ShowConversation(otherType, other);
        window.ShowConversation(chatType, id);
        ASSERT_FALSE(TextColour(window.GetShowEdit(), "lost-1").isValid()) << "shown before 查看更多记录";
        ClickLink(window, QString::fromUtf8("查看更多记录"));
        ASSERT_TRUE(WaitGui([&] { return !window.IsTimerActive(ChatInterface::TM_SHOWMOREMSG); }));
        expectGrey(window.GetShowEdit(), "查看更多记录");
        EXPECT_NE(TextColour(window.GetShowEdit(), "after-0"), grey);

        // Closed and opened again: the history tab.
        window.Close(1);
        ASSERT_TRUE(WaitGui([&] { return client->Merged() == nullptr; }));
        MergeChatInterface& again = OpenChat(chatType, id);
        again.ToggleHistoryPane();
        auto* history = dynamic_cast<CChatHistoryEditUI*>(again.FindControl("HistoryEdit"));
        ASSERT_NE(history, nullptr);
        ASSERT_TRUE(WaitGui([&] {
            return !again.IsTimerActive(ChatInterface::TM_SHOWHISTORY) && ViewText(history).contains("after-14");
        })) << "history tab: " << ViewText(history).toStdString();
        ASSERT_FALSE(TextColour(history, "lost-1").isValid()) << "shown before 查看更多历史记录";
        TNotifyUI more;
        more.sType = "link";
        more.pSender = history;
        const QString text = QString::fromStdU16String(history->GetRichText());
        const QString link = QString::fromUtf8("查看更多历史记录");
        ASSERT_GE(text.indexOf(link), 0) << text.toStdString();
        more.wParam = static_cast<WPARAM>(text.indexOf(link));
        more.lParam = static_cast<LPARAM>(text.indexOf(link) + link.size());
        again.Notify(more);
        ASSERT_TRUE(WaitGui([&] { return !again.IsTimerActive(ChatInterface::TM_SHOWHISTORY) && TextColour(history, "lost-1").isValid(); }));
        expectGrey(history, "查看更多历史记录");
        EXPECT_FALSE(SaveScreenshot(again, chatType == 0 ? "chat-lost-grey-friend.png" : "chat-lost-grey-flock.png").empty());
        client->data.SetShellServices(nullptr);
    }
};

TEST_F(LostMessagesStayGrey, InAFriendsConversation) { Run(0, "bob", 1, "800001"); }
TEST_F(LostMessagesStayGrey, InAFlocksConversation) { Run(1, "800001", 0, "bob"); }

// bob sends alice 400 messages while the server reads nothing of hers: her client stores each and answers it
// with its receipt, and the receipts fill what the server's side takes in unread, her connection and then her
// link's queue. The link lets the connection go (the supervision thread's reconnection) while the server still
// holds it; the server reads the old connection to its reset, and after the new log-in every receipt reaches
// it: bob hears of each of his messages, each stored once in alice's history. He may hear of one twice: what
// the server's side has taken in but not yet acknowledged when the connection is let go reaches it all the same,
// and the link cannot tell those bytes from bytes that never arrived (on a quiet machine the acknowledgement of
// the last bytes is often still to come). A second receipt is harmless: bob's client finds no pending entry for
// it any more and drops it.
TEST_F(ChatWindowsLink, ReceiptsAConnectionLetGoAreSentAfterTheNewLogIn)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    std::atomic<int> stamp{0};
    const int32_t now = LogInAliceToLoseMessages(*this, stamp);
    MergeChatInterface& window = OpenChat(0, "bob");
    const int32_t sent = now - 3600;
    constexpr int kMessages = 400;
    auto handled = [&] { return MessagesOf(window, "bob"); };
    // Receipts of bob's messages by their stamp, how many of each: those the server read from alice's
    // connections, and those it handed on to bob.
    auto receiptStamp = [sent](const std::vector<uint8_t>& body) {
        if (body.size() < 175 || std::memcmp(body.data() + 168, "[hz", 3) != 0) return -1;
        int32_t time = 0;
        std::memcpy(&time, body.data() + 76, 4);
        return time == sent ? std::atoi(std::string(reinterpret_cast<const char*>(body.data()) + 171, 3).c_str()) : -1;
    };
    auto readByServer = [&] {
        std::map<int, int> stamps;
        for (const peer::RecordedFrame& f : server->Frames())
            if (f.fromClient && f.type == kUserMessage && receiptStamp(f.body) >= 0) ++stamps[receiptStamp(f.body)];
        return stamps;
    };
    auto heardByBob = [&] {
        std::map<int, int> stamps;
        for (const peer::PeerFrame& f : bob.Received(kUserMessage))
            if (receiptStamp(f.body) >= 0) ++stamps[receiptStamp(f.body)];
        return stamps;
    };

    ASSERT_GE(FixOwnSendBuffers(server->Port(0), 16384), 2);   // alice's link and bob
    server->HoldReading("alice", true);
    char text[32];
    for (int i = 0; i < kMessages; ++i) {
        std::snprintf(text, sizeof text, "[bs%03d]r-%04d", i, i);
        ASSERT_TRUE(bob.Send(kUserMessage, peer::ChatBot::MessageBody("", "bob", "bob", "alice", sent, text)));
    }
    const std::shared_ptr<CQDSocket> socket = client->Link()->GetSocket();
    // Waited for while the client handles more (a loaded machine's window takes its time with each), not once
    // it stands still.
    for (int seen = -1; handled() != seen && handled() < kMessages;) {
        seen = handled();
        WaitGui([&] { return handled() == kMessages; }, 20s);
    }
    ASSERT_EQ(handled(), kMessages);
    // Some receipts wait in the link's queue, the others in the connection (the server's reading thread may
    // have taken the first ones before the hold reached it).
    EXPECT_GT(socket->GetQueuedFrames(), 0);

    const int logins = server->CountLoginsOf("alice");
    std::thread([&] { client->Link()->ReConnect(); }).join();
    ASSERT_TRUE(WaitGui([&] { return server->CountLoginsOf("alice") > logins && client->Link()->GetStatus() == 4; }, 30s));
    server->HoldReading("alice", false);
    EXPECT_TRUE(WaitGui([&] { return heardByBob().size() == static_cast<std::size_t>(kMessages); }, 60s))
        << heardByBob().size() << " of " << kMessages << " receipts reached bob, " << readByServer().size() << " the server";
    EXPECT_EQ(readByServer().size(), static_cast<std::size_t>(kMessages));
    auto history = client->data.GetChatHistoryList().GetHistory("bob", 0, -1);
    ASSERT_NE(history, nullptr);
    std::map<std::string, int> stored;
    for (const auto& record : *history)
        if (std::string(record->szSendID) == "bob") ++stored[std::string(record->TextView())];
    EXPECT_EQ(stored.size(), static_cast<std::size_t>(kMessages));
    for (const auto& [message, count] : stored) EXPECT_EQ(count, 1) << message;
    EXPECT_EQ(server->CountLoginsOf("alice"), logins + 1);
}

// A flock message alice types just after the server has gone, before her client has noticed, is greyed and
// named in the box by the flock's id, as a friend's message is; the one she sent before is not.
TEST_F(ChatWindowsLink, AFlockMessageTypedAfterTheServerWentIsGreyedAndNamedInTheBox)
{
    testing_support::TestClientOptions options;
    options.link.linkTickMs = 50;
    LogInAlice(options);
    client->data.SetShellServices(&client->Program().ShellServices());
    client->desktop.AnswerBoxes([](const testing_support::AskedBox&) { return 1; });
    const int32_t now = CTimeValue::GetCurrentTime().GetTime();
    std::atomic<int> stamp{100};
    client->desktop.SetClock([now] { return now; }, [&stamp] { return stamp.load(); });
    MergeChatInterface& window = OpenChat(1, "800001");
    CRichEditUI* input = window.GetInputEdit();
    auto type = [&](int piece, const char* text) {
        stamp = piece;
        SetInput(input, text);
        Key(input, Qt::Key_Return);
    };
    type(100, "flock-sent");
    ASSERT_TRUE(server->WaitFor(kFlockMessage, [](const peer::RecordedFrame& f) {
        return std::string(f.body.begin() + 168, f.body.end()) == "[bs100]flock-sent";
    }, 10s).has_value());
    // The server goes; she types before her client has noticed.
    server->Stop();
    ASSERT_EQ(client->Link()->GetStatus(), 4);
    type(101, "flock-lost");
    const QString title = QString::fromUtf8("网络异常，消息发送失败！");
    auto failureBoxes = [&] {
        std::vector<QString> texts;
        for (const testing_support::AskedBox& box : client->desktop.Boxes())
            if (box.title == title) texts.push_back(box.text);
        return texts;
    };
    ASSERT_TRUE(WaitGui([&] { return !failureBoxes().empty(); }, 30s))
        << "status " << client->Link()->GetStatus() << ", " << client->Link()->GetSocket()->GetQueuedFrames() << " frames queued";
    EXPECT_TRUE(failureBoxes()[0].startsWith("To: 800001\nTime: ")) << failureBoxes()[0].toStdString();
    EXPECT_TRUE(failureBoxes()[0].endsWith("\nMsg: flock-lost")) << failureBoxes()[0].toStdString();
    CRichEditUI* view = window.GetShowEdit();
    const QColor grey(0x96, 0x96, 0x96);
    EXPECT_TRUE(WaitGui([&] { return TextColour(view, "flock-lost") == grey; }));
    EXPECT_TRUE(TextColour(view, "flock-sent").isValid());
    EXPECT_NE(TextColour(view, "flock-sent"), grey);
    EXPECT_FALSE(SaveScreenshot(window, "chat-flock-lost.png").empty());
    client->data.SetShellServices(nullptr);
}

// Reads and closes the program's own message boxes as they open (they run modally, in loops of their own).
class BoxWatch {
public:
    BoxWatch()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            for (MessageBoxInterface* box : shell_test::OpenMessageBoxes()) {
                if (box->IsDestroyed()) continue;
                CControlUI* content = box->GetPaintManager()->FindControl("MsgBoxContentTextLabel");
                texts.push_back(content ? content->GetText() : QString());
                box->Close(1);
            }
        });
        m_timer.start(10);
    }
    std::vector<QString> texts;

private:
    QTimer m_timer;
};

// The main window's 主页, 在线客服, forum search and 文件管理, and a chat's web link, on a desktop where they cannot
// be opened: without an opener program, or with one that finds no program for them (it ends with a failure).
// Each time a box says what could not be opened; with an opener that works, no box.
TEST_F(ChatWindowsLink, WhatTheDesktopCannotOpenIsToldInABox)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    LogInAlice();
    MergeChatInterface& window = OpenChat(0, "bob");
    const int32_t now = CTimeValue::GetCurrentTime().GetTime();
    ASSERT_TRUE(bob.Send(kUserMessage, peer::ChatBot::MessageBody("", "bob", Gbk("李明"), "alice", now, "[bs012]https://example.com/page")));
    ASSERT_TRUE(WaitGui([&] { return ViewText(window.GetShowEdit()).contains("example.com/page"); }));
    const std::string files = client->data.GetUserDir() + "/files";
    platform::MakeDirs(files);
    // Opener programs: one that answers as xdg-open does without a program for the type, one that works
    // (it writes down what it was given).
    testing_support::TempDir bin;
    const std::string noHandler = bin.Path() + "/no-handler", works = bin.Path() + "/works", given = bin.Path() + "/given";
    std::ofstream(noHandler) << "#!/bin/sh\nexit 3\n";
    std::ofstream(works) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " << given << "\n";
    std::filesystem::permissions(noHandler, std::filesystem::perms::owner_all);
    std::filesystem::permissions(works, std::filesystem::perms::owner_all);
    toolkit::SetDesktopOpenerWatch(std::chrono::seconds(20));

    const struct {
        const char* what;
        std::function<void()> open;
        const char* box;   // the box's first line
    } targets[] = {
        {"主页", [&] { client->main->OnMenuClick("MainSetupMenu_Homepage"); }, "无法打开网页："},
        {"在线客服", [&] { client->main->OnMenuClick("MainSetupMenu_Forum"); }, "无法打开网页："},
        {"论坛搜索", [&] { client->main->ForumSearch(); }, "无法打开网页："},
        {"文件管理", [&] { client->main->OnMenuClick("MainSetupMenu_File"); }, "无法打开文件夹："},
        {"a link", [&] { ClickLink(window, "https://example.com/page"); }, "无法打开网页："},
    };
    const struct {
        const char* opener;
        std::string program;
        bool fails;
    } desktops[] = {
        {"no xdg-open", bin.Path() + "/missing", true},
        {"no program for it", noHandler, true},
        {"a working opener", works, false},
    };
    for (const auto& desktop : desktops) {
        toolkit::SetDesktopOpenerProgram(QString::fromStdString(desktop.program));
        for (const auto& target : targets) {
            SCOPED_TRACE(std::string(desktop.opener) + ": " + target.what);
            BoxWatch boxes;
            target.open();
            if (desktop.fails) {
                ASSERT_TRUE(WaitGui([&] { return !boxes.texts.empty(); }, 10s));
                EXPECT_TRUE(boxes.texts[0].startsWith(QString::fromUtf8(target.box))) << boxes.texts[0].toStdString();
                EXPECT_FALSE(boxes.texts[0].contains("key=") && !boxes.texts[0].contains("key=***")) << "the page's key stays out";
            } else {
                Pump(300);
                EXPECT_TRUE(boxes.texts.empty());
            }
            Pump(50);
            EXPECT_LE(boxes.texts.size(), 1u);
        }
    }
    // The working opener got each target as one argument: the pages, the folder as a file address.
    const std::string got = testing_support::ReadFile(given);
    EXPECT_NE(got.find("https://example.com/page\n"), std::string::npos) << got;
    EXPECT_NE(got.find("file://" + files), std::string::npos) << got;
    toolkit::SetDesktopOpenerProgram(QString());
    toolkit::SetDesktopOpenerWatch(std::chrono::seconds(8));
}

// What a peer does brings up a box while alice types to bob: a flock invitation (a question) and the answer to
// an invitation of hers (a notice). Each stands above her main window and is shown without taking her keys
// (offscreen every shown window is activated: what it asks of the desktop is read from its show); once she has
// clicked it, Escape answers it, the invitation as her refusal, which the inviter hears; the keys are back in
// the chat.
TEST_F(ChatWindowsLink, APeersBoxArrivingMidChatLeavesTheKeysInTheChatAndEscapeAnswersIt)
{
    toolkit::SetMessageLoopRunning(true);   // as in the program: the invitation's question waits on a worker
    peer::ChatBot& bob = Bot("bob", "bob123");
    LogInAlice();
    client->data.SetShellServices(&client->Program().ShellServices());   // as the program's start-up sets it
    MergeChatInterface& window = OpenChat(0, "bob");
    const std::string refusal = Gbk("人满了");
    const struct {
        const char* what;
        uint16_t type;
        std::vector<uint8_t> body;
        const char* text;       // what the box says
        bool answered;          // the inviter hears alice's refusal
    } arrivals[] = {
        {"an invitation", MSG_INVITE_FLOCK_USER_REQ,
         peer::BodyWriter(116).Text(0, 12, "800002").Text(12, 40, "Traders").Text(52, 12, "alice").Text(64, 12, "bob")
             .Text(76, 40, Gbk("李明")).Take(),
         "李明 邀请你加入 Traders(800002)", true},
        {"a refusal of her invitation", MSG_INVITE_FLOCK_USER_RSP,
         [&] {
             std::vector<uint8_t> body = peer::BodyWriter(80).Text(0, 12, "800001").Text(12, 12, "bob").Text(24, 40, Gbk("李明"))
                                             .Text(64, 12, "alice").U16(76, 0).U16(78, static_cast<uint16_t>(refusal.size())).Take();
             body.insert(body.end(), refusal.begin(), refusal.end());
             return body;
         }(),
         "李明-人满了", false},
    };
    for (const auto& a : arrivals) {
        SCOPED_TRACE(a.what);
        window.GetWidget()->activateWindow();
        window.GetInputEdit()->GetTextEdit()->setFocus();
        ASSERT_TRUE(WaitGui([&] { return window.GetWidget()->isActiveWindow(); }));
        shell_test::MessageBoxShows shows;
        // The notice runs its box from the GUI thread's queue, in a loop of its own: the box is met and answered
        // from a timer, as alice would.
        QString text;
        bool aboveMain = false, clicked = false, escaped = false, escapeIgnored = false;
        QElapsedTimer sinceEscape;
        QTimer user;
        QObject::connect(&user, &QTimer::timeout, [&] {
            const std::vector<MessageBoxInterface*> open = shell_test::OpenMessageBoxes();
            if (open.empty()) return;
            MessageBoxInterface* box = open.front();
            if (escaped) {
                // A box that Escape left open would hold the test in its loop: closed, and the fault noted.
                if (sinceEscape.elapsed() > 2000) escapeIgnored = true, box->Close(1);
                return;
            }
            if (text.isEmpty()) {
                text = box->GetPaintManager()->FindControl("MsgBoxContentTextLabel")->GetText();
                QWindow* handle = box->GetWidget()->windowHandle();
                aboveMain = handle && handle->transientParent() == client->main->GetWidget()->windowHandle();
            }
            if (!clicked) {
                // alice turns to the box (a click on it)...
                box->GetPaintManager()->UpdateLayout();
                testing_support::ClickAt(box->GetWidget(), box->GetPaintManager()->FindControl("MsgBoxTitleLabel")->GetPos().center());
                clicked = true;
                return;
            }
            if (!box->GetWidget()->isActiveWindow()) return;
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);   // ...and presses Escape
            QApplication::sendEvent(QApplication::focusWidget(), &escape);
            escaped = true;
            sinceEscape.start();
        });
        user.start(10);
        ASSERT_TRUE(bob.Send(a.type, a.body));
        ASSERT_TRUE(WaitGui([&] { return escaped && shell_test::OpenMessageBoxes().empty(); }, 10s))
            << "no box came";
        user.stop();
        EXPECT_FALSE(escapeIgnored) << "Escape did not answer the box";
        EXPECT_EQ(text, QString::fromUtf8(a.text));
        EXPECT_EQ(shows.withoutFocus, std::vector<bool>{true}) << "the box took the keys from the chat";
        EXPECT_TRUE(aboveMain) << "the box does not stand above the main window";
        if (a.answered) {
            EXPECT_TRUE(WaitGui([&] {
                for (const peer::PeerFrame& f : bob.Received(MSG_INVITE_FLOCK_USER_RSP))
                    if (peer::ReadText(f.body, 0, 12) == "800002" && peer::ReadU16(f.body, 76) == 0) return true;
                return false;
            }, 10s)) << "the inviter never heard";
        }
        EXPECT_TRUE(WaitGui([&] { return QApplication::focusWidget() == window.GetInputEdit()->GetTextEdit(); }))
            << "the keys are not back in the chat";
    }
    client->data.SetShellServices(nullptr);
}

}  // namespace
