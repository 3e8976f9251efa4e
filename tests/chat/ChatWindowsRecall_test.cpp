// Taking messages back and quoting them, in a client logged in to the test chat server on 127.0.0.1 with
// scripted peer accounts: the recall's frame byte for byte, the grey line in place of the message, the
// index moved up, the history, the manager's delete, control messages that name another sender's message,
// the message that is not shown, own user type 1, quotes, and a recall that comes while another process holds
// the history database.
#include <gtest/gtest.h>

#include <QTextBlock>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <tuple>

#include "chat/CVLTChatRules.h"
#include "chat/ChatTestSupport.h"
#include "controls/CQDRichEdit.h"
#include "data/CVLTChatHistoryList.h"
#include "data/CVLTHistoryDatabase.h"
#include "data/CVLTHistorySearch.h"
#include "data/SqliteLibrary.h"
#include "platform/Profile.h"
#include "support/HeldDatabase.h"
#include "toolkit/CMenuWnd.h"

using namespace chat_test;

namespace {

constexpr int32_t kNow = 1700000000;

struct ChatWindowsRecall : ChatLinkFixture {
    // Puts the caret of the view into an indexed message and highlights it.
    static void Highlight(ChatInterface& window, std::size_t entry)
    {
        const auto index = window.GetMsgIndex();
        ASSERT_LT(entry, index.size());
        QTextEdit* edit = window.GetShowEdit()->GetTextEdit();
        edit->setTextCursor(QTextCursor(edit->document()->findBlockByNumber(index[entry].firstLine)));
        window.TrackMsgUnderCursor();
        ASSERT_NE(window.GetHighlightedMsg(), nullptr);
    }
    static bool MenuItemEnabled(ChatInterface& window, const char* item)
    {
        window.ShowRecvEditMenu(QPoint());
        CMenuWnd* menu = window.GetOpenMenu();
        const bool enabled = menu && menu->FindItem(item) && menu->FindItem(item)->isEnabled();
        if (menu) menu->Close();
        return enabled;
    }
    // The stored texts of a conversation, in order.
    std::vector<std::string> History(const std::string& id)
    {
        std::vector<std::string> texts;
        if (auto records = client->data.GetChatHistoryList().GetHistory(id, 0, -1))
            for (const auto& r : *records) texts.emplace_back(r->TextView());
        return texts;
    }
    static std::string Record(const std::string& sender, const std::string& flag, int32_t type, int32_t time, int32_t stamp)
    {
        std::string r(36, '\0');
        std::memcpy(r.data(), sender.data(), sender.size());
        std::memcpy(r.data() + 12, flag.data(), flag.size());
        std::memcpy(r.data() + 24, &type, 4);   // little-endian on this machine, as on the wire
        std::memcpy(r.data() + 28, &time, 4);
        std::memcpy(r.data() + 32, &stamp, 4);
        return "[ch000]" + r;
    }
    // The block of the view that holds the text, or an invalid one.
    static QTextBlock BlockWith(ChatInterface& window, const QString& text)
    {
        for (QTextBlock b = window.GetShowEdit()->GetDocument()->begin(); b.isValid(); b = b.next())
            if (b.text().contains(text)) return b;
        return QTextBlock();
    }
    static void ExpectGreyLine(ChatInterface& window, const QString& text)
    {
        const QTextBlock block = BlockWith(window, text);
        ASSERT_TRUE(block.isValid()) << ViewText(window.GetShowEdit()).toStdString();
        EXPECT_EQ(block.text(), text);
        CRichEditUI* view = window.GetShowEdit();
        view->SetSel(block.position(), block.position() + block.length() - 1);
        EXPECT_EQ(view->GetSelCharFormat().color, 0x808080u);
        EXPECT_EQ(view->GetSelCharFormat().heightTwips, 180);
        EXPECT_EQ(view->GetSelCharFormat().face, Gbk("宋体"));
        EXPECT_EQ(view->GetSelParaFormat().startIndentTwips, 500);
        view->SetSel(view->GetTextLength(), view->GetTextLength());
    }
};

TEST_F(ChatWindowsRecall, AliceRecallsHerMessageWithinTwoMinutesEverywhere)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    LogInAlice();
    MergeChatInterface& window = OpenChat(0, "bob");
    int32_t now = kNow;
    int millis = 100;
    client->desktop.SetClock([&now] { return now; }, [&millis] { return ++millis; });
    for (const char* text : {"first", "second"}) {
        SetInput(window.GetInputEdit(), text);
        window.SendMsg();
    }
    ASSERT_TRUE(bob.WaitFor(kUserMessage, nullptr, 5s, 1).has_value());
    ASSERT_EQ(window.GetMsgIndex().size(), 2u);
    const int firstStamp = window.GetMsgIndex()[0].stamp;

    // Offered up to 120 s after the send time, not at 121 s.
    Highlight(window, 0);
    now = kNow + 121;
    EXPECT_FALSE(MenuItemEnabled(window, "RecvEditMenu_Cancel"));
    now = kNow + 120;
    EXPECT_TRUE(MenuItemEnabled(window, "RecvEditMenu_Cancel"));
    EXPECT_FALSE(MenuItemEnabled(window, "RecvEditMenu_Delete"));   // a friend chat
    const int linesBefore = window.GetShowEdit()->GetDocument()->blockCount();
    const MSG_INDEX_ITEM secondBefore = window.GetMsgIndex()[1];
    window.OnMenuCommand("RecvEditMenu_Cancel");

    // The frame bob gets: "[ch000]" and the record, 43 bytes, no stamp prefix.
    auto frame = bob.WaitFor(kUserMessage, [](const peer::PeerFrame& f) { return FrameText(f).rfind("[ch000]", 0) == 0; }, 5s);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->body[166] | (frame->body[167] << 8), 43);
    EXPECT_EQ(FrameText(*frame), Record("alice", "bob", 0, kNow, firstStamp));

    // Alice's view: the grey line in the message's place, the second message moved up and still usable.
    ExpectGreyLine(window, QString::fromUtf8("王小丽 撤回一条消息"));
    EXPECT_FALSE(ViewText(window.GetShowEdit()).contains("first"));
    const int removed = linesBefore - window.GetShowEdit()->GetDocument()->blockCount();
    EXPECT_GT(removed, 0);
    const auto index = window.GetMsgIndex();
    EXPECT_TRUE(index[0].recalled);
    EXPECT_EQ(index[1].headerLine, secondBefore.headerLine - removed);
    EXPECT_EQ(index[1].firstLine, secondBefore.firstLine - removed);
    EXPECT_EQ(window.GetShowEdit()->GetDocument()->findBlockByNumber(index[1].firstLine).text(), "second");
    EXPECT_EQ(window.GetHighlightedMsg(), nullptr);
    Highlight(window, 1);
    window.OnMenuCommand("RecvEditMenu_Quote");
    EXPECT_EQ(window.GetInputEdit()->GetDocument()->toPlainText(),
              QString::fromUtf8("[[@王小丽]: second]\n------------------------------\n"));

    // The grey line is no message: a click on it highlights nothing.
    QTextEdit* view = window.GetShowEdit()->GetTextEdit();
    view->setTextCursor(QTextCursor(BlockWith(window, QString::fromUtf8("撤回一条消息"))));
    window.TrackMsgUnderCursor();   // takes the highlight off "second"
    window.TrackMsgUnderCursor();
    EXPECT_EQ(window.GetHighlightedMsg(), nullptr);

    // The history keeps "second" only; the control message is stored nowhere. A re-render shows the grey
    // line again in its place.
    EXPECT_EQ(History("bob"), (std::vector<std::string>{"second"}));
    window.PictureRefresh(3);
    const QString shown = ViewText(window.GetShowEdit());
    EXPECT_LT(shown.indexOf(QString::fromUtf8("王小丽 撤回一条消息")), shown.indexOf("second")) << shown.toStdString();
    EXPECT_FALSE(shown.contains("first"));
    EXPECT_FALSE(SaveScreenshot(window, "chat-recall.png").empty());
}

TEST_F(ChatWindowsRecall, ReceivedRecallsApplyOnlyForTheirOwnSender)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    LogInAlice();
    MergeChatInterface& window = OpenChat(0, "bob");
    int millis = 300;
    client->desktop.SetClock([] { return kNow; }, [&millis] { return ++millis; });
    SetInput(window.GetInputEdit(), "mine");
    window.SendMsg();
    const int mine = window.GetMsgIndex()[0].stamp;
    auto fromBob = [&](const std::string& text, const std::string& sender = "bob") {
        ASSERT_TRUE(bob.Send(kUserMessage, peer::ChatBot::MessageBody("", sender, Gbk("李明"), "alice", kNow + 1, text)));
    };
    fromBob("[bs011]hello there");
    ASSERT_TRUE(WaitGui([&] { return ViewText(window.GetShowEdit()).contains("hello there"); }));

    // Bob's control messages naming alice's message (as himself, or with alice's id in the record only)
    // leave it in place; then his own recall replaces his message. The one in his own name finds no message
    // of his and appends its grey line already, so the wait is for his message to go, which only the recall
    // that follows it does.
    fromBob(Record("alice", "alice", 0, kNow, mine));
    fromBob(Record("bob", "alice", 0, kNow, mine));
    fromBob(Record("bob", "alice", 0, kNow + 1, 11));
    ASSERT_TRUE(WaitGui([&] { return !ViewText(window.GetShowEdit()).contains("hello there"); }));
    ExpectGreyLine(window, QString::fromUtf8("李明 撤回一条消息"));
    const QString shown = ViewText(window.GetShowEdit());
    EXPECT_TRUE(shown.contains("mine"));
    EXPECT_EQ(shown.count(QString::fromUtf8("李明 撤回一条消息")), 2) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QString::fromUtf8("王小丽 撤回")));
    EXPECT_EQ(History("bob"), (std::vector<std::string>{"mine"}));

    // Own user type 1 leaves a received recall's message in place.
    USER_DETAIL_INFO me = client->data.GetOwnUserInfo();
    me.user.userType = 1;
    client->data.SetOwnUserInfo(me);
    fromBob("[bs012]kept");
    fromBob(Record("bob", "alice", 0, kNow + 1, 12));
    fromBob("[bs013]probe");
    ASSERT_TRUE(WaitGui([&] { return ViewText(window.GetShowEdit()).contains("probe"); }));
    EXPECT_TRUE(ViewText(window.GetShowEdit()).contains("kept"));
}

TEST_F(ChatWindowsRecall, ARecallOfAMessageNotShownAppendsTheLineAndStillClearsTheHistory)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    LogInAlice();
    // A message of bob's from an earlier session: stored, not in the conversation.
    CVLTChatHistoryInfo old;
    old.nMsgType = CVLTChatHistoryInfo::kChat;
    old.SetSender("bob", Gbk("李明").c_str());
    old.tmSendTime.SetTime(kNow - 3600);
    old.nMsec = 77;
    old.SetText("[bs077]old words", 16);
    ASSERT_TRUE(client->data.GetChatHistoryList().WriteHistory("bob", old, 0));
    MergeChatInterface& window = OpenChat(0, "bob");
    auto fromBob = [&](const std::string& text) {
        ASSERT_TRUE(bob.Send(kUserMessage, peer::ChatBot::MessageBody("", "bob", Gbk("李明"), "alice", kNow, text)));
    };
    fromBob("[bs601]filler");
    fromBob(Record("bob", "alice", 0, kNow - 3600, 77));
    ASSERT_TRUE(WaitGui([&] { return ViewText(window.GetShowEdit()).contains(QString::fromUtf8("李明 撤回一条消息")); }));
    const QString shown = ViewText(window.GetShowEdit());
    EXPECT_GT(shown.indexOf(QString::fromUtf8("李明 撤回一条消息")), shown.lastIndexOf("filler")) << shown.toStdString();
    ExpectGreyLine(window, QString::fromUtf8("李明 撤回一条消息"));
    EXPECT_EQ(History("bob"), (std::vector<std::string>{"filler"}));
}

TEST_F(ChatWindowsRecall, AFlockCreatorDeletesAMemberMessageInThatMembersName)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    peer::ChatBot& carol = Bot("carol", "carol123");
    LogInAlice();
    MergeChatInterface& window = OpenChat(1, "800001");
    ASSERT_TRUE(WaitGui([&] { return client->data.GetFromFlockUserMap("800001", "alice") != nullptr; }));
    int millis = 500;
    client->desktop.SetClock([] { return kNow + 5; }, [&millis] { return ++millis; });
    auto fromCarol = [&](const std::string& text) {
        ASSERT_TRUE(carol.Send(kFlockMessage, peer::ChatBot::MessageBody("800001", "carol", Gbk("陈静"), "", kNow, text)));
    };
    fromCarol("[bs021]carol one");
    ASSERT_TRUE(WaitGui([&] { return ViewText(window.GetShowEdit()).contains("carol one"); }));
    Highlight(window, 0);
    EXPECT_TRUE(MenuItemEnabled(window, "RecvEditMenu_Delete"));    // alice created the flock
    EXPECT_FALSE(MenuItemEnabled(window, "RecvEditMenu_Cancel"));   // not her message
    window.OnMenuCommand("RecvEditMenu_Delete");

    // Every other member gets the delete in carol's name.
    auto frame = bob.WaitFor(kFlockMessage, [](const peer::PeerFrame& f) { return FrameText(f).rfind("[ch000]", 0) == 0; }, 5s);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(FrameText(*frame), Record("carol", "800001", 1, kNow, 21));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(frame->body.data()) + 12), "carol");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(frame->body.data()) + 24), Gbk("陈静"));
    ExpectGreyLine(window, QString::fromUtf8("陈静 撤回一条消息"));
    EXPECT_FALSE(ViewText(window.GetShowEdit()).contains("carol one"));

    // Bob, a manager, deletes carol's next message the same way; a control in bob's own name naming
    // carol's message changes nothing.
    fromCarol("[bs022]carol two");
    fromCarol("[bs023]carol three");
    ASSERT_TRUE(WaitGui([&] { return ViewText(window.GetShowEdit()).contains("carol three"); }));
    ASSERT_TRUE(bob.Send(kFlockMessage, peer::ChatBot::MessageBody("800001", "bob", Gbk("李明"), "", kNow + 9,
                                                                    Record("carol", "800001", 1, kNow, 23))));
    ASSERT_TRUE(bob.Send(kFlockMessage, peer::ChatBot::MessageBody("800001", "carol", Gbk("陈静"), "", kNow + 9,
                                                                    Record("carol", "800001", 1, kNow, 22))));
    ASSERT_TRUE(WaitGui([&] { return !ViewText(window.GetShowEdit()).contains("carol two"); }));
    const QString shown = ViewText(window.GetShowEdit());
    EXPECT_EQ(shown.count(QString::fromUtf8("陈静 撤回一条消息")), 2) << shown.toStdString();
    EXPECT_TRUE(shown.contains("carol three"));
    EXPECT_EQ(History("800001"), (std::vector<std::string>{"carol three"}));

    // Quoting needs an input that takes text: a speaking ban's input takes none.
    Highlight(window, 2);
    window.ApplyBanState(1, kNow + 3600);
    const QString banned = window.GetInputEdit()->GetDocument()->toPlainText();
    window.OnMenuCommand("RecvEditMenu_Quote");
    EXPECT_EQ(window.GetInputEdit()->GetDocument()->toPlainText(), banned);
    window.ApplyBanState(0, 0);
    window.OnMenuCommand("RecvEditMenu_Quote");
    EXPECT_EQ(window.GetInputEdit()->GetDocument()->toPlainText(),
              QString::fromUtf8("[[@陈静]: carol three]\n------------------------------\n"));
}

TEST_F(ChatWindowsRecall, ADeleteInAFriendChatSendsNothing)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    LogInAlice();
    MergeChatInterface& window = OpenChat(0, "bob");
    ASSERT_TRUE(bob.Send(kUserMessage, peer::ChatBot::MessageBody("", "bob", Gbk("李明"), "alice", kNow, "[bs031]from bob")));
    ASSERT_TRUE(WaitGui([&] { return ViewText(window.GetShowEdit()).contains("from bob"); }));
    Highlight(window, 0);
    EXPECT_FALSE(MenuItemEnabled(window, "RecvEditMenu_Delete"));
    window.OnMenuCommand("RecvEditMenu_Delete");
    SetInput(window.GetInputEdit(), "probe");
    window.SendMsg();
    ASSERT_TRUE(bob.WaitFor(kUserMessage, [](const peer::PeerFrame& f) { return FrameText(f).substr(7) == "probe"; }, 5s).has_value());
    for (const auto& f : bob.Received(kUserMessage)) EXPECT_NE(FrameText(f).substr(0, 7), "[ch000]");
    EXPECT_TRUE(ViewText(window.GetShowEdit()).contains("from bob"));
}

// alice's history with the database on, over several lives of the program's data side in this process, with
// bob's messages "[bsNNN]held-NN." (time kNow, stamp 100 + NN) and another process that may hold the database;
// her day files and her database are compared by those numbers.
struct HeldHistory : ChatWindowsRecall {
    void TearDown() override
    {
        database.Release();
        ChatWindowsRecall::TearDown();
        EndDataSide();
    }
    // The data side ends as at the program's end: what Init started stops, the writer tries once more what
    // waits, and the database's connection (which a process keeps for its life) closes.
    static void EndDataSide()
    {
        GetDataManager().Uninit();
        GetDataManager().CloseHistoryDB();
    }
    // Starts the program's data side as the program starts it and logs alice in, and waits until her log-in's
    // look at the history (which puts in what a run before left out, or converts her day files: its question
    // is answered yes) has ended. A new process has no connection to a database yet: one an earlier test of
    // this process left is another folder's.
    void StartAlice()
    {
        GetDataManager().CloseHistoryDB();
        GetDataManager().Init();
        client = std::make_unique<Client>();
        // The program's boxes, as its start-up sets them, each answered yes.
        client->desktop.AnswerBoxes([](const testing_support::AskedBox&) { return 1; });
        client->data.SetShellServices(&client->Program().ShellServices());
        ASSERT_TRUE(client->LogIn(*server, "alice", "alice123"));
        ASSERT_TRUE(WaitGui([&] { return client->main->GetFriendTree()->FindNode("bob") != nullptr; }, 20s));
        // A conversion sets DBFlag 2 once it has written the database.
        ASSERT_TRUE(WaitGui([&] { return client->data.GetDBFlag() == 2; }, 30s)) << "the conversion did not end";
        ASSERT_TRUE(client->data.WaitForDBConvert(20000));
    }
    // The program ends cleanly: its windows and link go, then its data side.
    void EndAlice()
    {
        client.reset();
        EndDataSide();
    }
    static std::string Message(int i)
    {
        char text[32];
        std::snprintf(text, sizeof text, "[bs%03d]held-%02d.", 100 + i, i);
        return text;
    }
    // How often each message number "held-NN." stands in the texts.
    static std::map<int, int> Numbers(const std::vector<std::string>& texts)
    {
        std::map<int, int> numbers;
        const std::regex mark("held-(\\d{2})\\.");
        for (const std::string& text : texts)
            for (auto it = std::sregex_iterator(text.begin(), text.end(), mark); it != std::sregex_iterator(); ++it)
                ++numbers[std::stoi((*it)[1].str())];
        return numbers;
    }
    static std::map<int, int> Once(std::initializer_list<int> numbers)
    {
        std::map<int, int> once;
        for (int n : numbers) once[n] = 1;
        return once;
    }
    // The rows of bob's table.
    std::map<int, int> Rows()
    {
        std::vector<CVLTHistoryDatabase::Row> rows;
        client->data.GetHistoryDatabase().ReadRows("bob", &rows);
        std::vector<std::string> texts;
        for (const auto& row : rows) texts.push_back(CVLTHistoryDatabase::UnEscapeSqlLike(row.msg));
        return Numbers(texts);
    }
    // Waits until bob's rows are `expected`, reading them at most every 100 ms while the windows run.
    bool RowsBecome(const std::map<int, int>& expected, std::chrono::milliseconds timeout)
    {
        auto next = std::chrono::steady_clock::now();
        return WaitGui([&] {
            if (std::chrono::steady_clock::now() < next) return false;
            next = std::chrono::steady_clock::now() + 100ms;
            return Rows() == expected;
        }, timeout);
    }
    // What the message manager's search over the database finds in bob's conversation.
    std::map<int, int> Found(const std::string& text)
    {
        CVLTHistorySearch::Request request;
        request.text = text;
        request.bound = CVLTHistorySearch::TimeBound(3, 0, 0);
        request.conversations = {"bob"};
        request.database = true;
        const CVLTHistorySearch::Result result =
            CVLTHistorySearch::Run(request, client->data.GetChatHistoryList(), client->data.GetHistoryDatabase());
        EXPECT_FALSE(result.databaseFailed);
        std::vector<std::string> texts;
        for (const auto& record : *result.records) texts.emplace_back(record->TextView());
        return Numbers(texts);
    }

    testing_support::HeldDatabase database;
};

// bob's messages "[bsNNN]held-NN." reach alice with the history database on: 0 to 4 while it takes rows, 5 to
// 9 while another process holds it, so that their rows wait. Still held, bob recalls 2 (its row is in) and 7
// (its row waits, as do those of 8 and 9 behind it in the day file). Both go at once from alice's view and her
// day file. Once the lock has gone (while the program runs, or only after its clean end and before a new start)
// and after a new start, the database holds the row of every other message once and none of the two, and the
// history search finds the others and not them.
struct ChatWindowsRecallHeld : HeldHistory, ::testing::WithParamInterface<bool> {};

TEST_P(ChatWindowsRecallHeld, ARecallUnderTheLockLeavesTheDatabaseEqualToTheDayFileOnceItGoes)
{
    const bool releasedWhileRunning = GetParam();
    // DBFlag 2 and the database there, as after a conversion.
    const std::string data = home.Path() + "/users/alice/data";
    platform::MakeDirs(data);
    platform::WritePrivateProfileString("options", "DBFlag", "2", home.Path() + "/users/alice/config.ini");
    ASSERT_TRUE(testing_support::WriteFile(data + "/alice.db", ""));
    peer::ChatBot& bob = Bot("bob", "bob123");
    ASSERT_NO_FATAL_FAILURE(StartAlice());
    MergeChatInterface& window = OpenChat(0, "bob");
    auto fromBob = [&](const std::string& text) {
        ASSERT_TRUE(bob.Send(kUserMessage, peer::ChatBot::MessageBody("", "bob", Gbk("李明"), "alice", kNow, text)));
    };
    for (int i = 0; i < 5; ++i) fromBob(Message(i));
    ASSERT_TRUE(WaitGui([&] { return ViewText(window.GetShowEdit()).contains("held-04."); }));
    ASSERT_TRUE(RowsBecome(Once({0, 1, 2, 3, 4}), 20s)) << "the first rows did not go in";

    ASSERT_NO_FATAL_FAILURE(database.Hold(data + "/alice.db", home.Path() + "/sqlite.out"));
    for (int i = 5; i < 10; ++i) fromBob(Message(i));
    ASSERT_TRUE(WaitGui([&] { return ViewText(window.GetShowEdit()).contains("held-09."); }));
    ASSERT_EQ(Numbers(History("bob")), Once({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(Rows(), Once({0, 1, 2, 3, 4})) << "the rows did not wait";

    fromBob(Record("bob", "alice", 0, kNow, 102));
    fromBob(Record("bob", "alice", 0, kNow, 107));
    ASSERT_TRUE(WaitGui([&] {
        const QString shown = ViewText(window.GetShowEdit());
        return !shown.contains("held-02.") && !shown.contains("held-07.");
    })) << ViewText(window.GetShowEdit()).toStdString();
    const QString shown = ViewText(window.GetShowEdit());
    EXPECT_EQ(shown.count(QString::fromUtf8("李明 撤回一条消息")), 2) << shown.toStdString();
    const std::map<int, int> others = Once({0, 1, 3, 4, 5, 6, 8, 9});
    EXPECT_EQ(Numbers(History("bob")), others) << "the day file still holds a recalled message";
    ASSERT_TRUE(database.Held());

    if (releasedWhileRunning) {
        database.Release();
        EXPECT_TRUE(RowsBecome(others, 30s)) << "the database and the day file disagree once the lock went";
        EXPECT_EQ(Rows(), others);
        EXPECT_EQ(Found("held-"), others) << "the search and the day file disagree";
    }
    ASSERT_NO_FATAL_FAILURE(EndAlice());
    database.Release();
    ASSERT_NO_FATAL_FAILURE(StartAlice());
    EXPECT_EQ(Numbers(History("bob")), others);
    EXPECT_TRUE(RowsBecome(others, 30s)) << "the database and the day file disagree after a new start";
    EXPECT_EQ(Rows(), others);
    EXPECT_EQ(Found("held-"), others) << "the search and the day file disagree after a new start";
}

INSTANTIATE_TEST_SUITE_P(Lock, ChatWindowsRecallHeld, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "GoesWhileTheProgramRuns" : "GoesAfterItsEnd";
});


// Where alice's database came from before the history below is followed: made at her first log-in with the
// database on (bob's messages 0 to 4 then come live), by the conversion of her day files (answered yes at the
// log-in), or by an earlier build that kept none of the program's own tables (bob's table holds the rows of
// the day file's records). In the last two the day file of today holds messages 0 to 4 before the start.
enum class Origin { FirstLogIn, Conversion, EarlierDatabase };

std::string OriginName(Origin origin)
{
    switch (origin) {
    case Origin::FirstLogIn: return "FromTheFirstLogIn";
    case Origin::Conversion: return "FromTheConversion";
    case Origin::EarlierDatabase: return "FromAnEarlierBuild";
    }
    return "";
}

void PrintTo(Origin origin, std::ostream* os) { *os << OriginName(origin); }

struct HistoryFollowed : HeldHistory {
    std::string Data() const { return home.Path() + "/users/alice/data"; }
    std::string BobFolder() const { return Data() + "/usermessages/bob"; }
    // Today's day file of bob, as the history store names it (the local date of the writing).
    static std::string TodaysName()
    {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char name[16];
        std::strftime(name, sizeof name, "%Y%m%d.dat", &local);
        return name;
    }
    // The record of bob's message i as the history store writes it.
    static std::string RecordOf(int i, int32_t time = kNow)
    {
        CVLTChatHistoryInfo record;
        record.nMsgType = CVLTChatHistoryInfo::kChat;
        record.SetSender("bob", Gbk("李明").c_str());
        record.tmSendTime.SetTime(time);
        record.nMsec = 100 + i;
        record.SetText(Message(i));
        return CVLTChatHistoryList::FormatRecord(record);
    }
    static std::string RecordsOf(int from, int to, int32_t time = kNow)
    {
        std::string bytes;
        for (int i = from; i < to; ++i) bytes += RecordOf(i, time);
        return bytes;
    }
    // A database of an earlier build: bob's table with the rows of the day file's records, nothing else.
    void WriteEarlierDatabase(const std::string& dayFileBytes)
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(Sqlite()->open_v2((Data() + "/alice.db").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
        std::recursive_mutex lock;
        {
            CVLTHistoryDatabase writer;
            writer.SetConnectionSource([db] { return db; }, &lock);
            EXPECT_TRUE(writer.InsertRows("bob", CVLTChatHistoryList::RowsOfDayFileBytes(dayFileBytes),
                                          CVLTHistoryDatabase::CreateText::DoubleQuoted, "HistoryFollowed"));
            writer.ReleaseStatements();
        }
        Sqlite()->close(db);
    }
    // alice's first start with her database of that origin: bob's messages 0 to 4 stand once in her day file
    // and her database.
    void StartFrom(Origin origin)
    {
        platform::MakeDirs(BobFolder());
        const std::string config = home.Path() + "/users/alice/config.ini";
        if (origin != Origin::FirstLogIn) {
            ASSERT_TRUE(testing_support::WriteFile(BobFolder() + "/" + TodaysName(), RecordsOf(0, 5)));
        }
        if (origin != Origin::Conversion) platform::WritePrivateProfileString("options", "DBFlag", "2", config);
        if (origin == Origin::FirstLogIn) {
            ASSERT_TRUE(testing_support::WriteFile(Data() + "/alice.db", ""));
        }
        if (origin == Origin::EarlierDatabase) {
            ASSERT_NO_FATAL_FAILURE(WriteEarlierDatabase(RecordsOf(0, 5)));
        }
        bob = &Bot("bob", "bob123");
        ASSERT_NO_FATAL_FAILURE(StartAlice());
        if (origin == Origin::FirstLogIn)
            for (int i = 0; i < 5; ++i) FromBob(Message(i));
        ASSERT_TRUE(WaitGui([&] { return Numbers(History("bob")) == Once({0, 1, 2, 3, 4}); }));
        ASSERT_TRUE(RowsBecome(Once({0, 1, 2, 3, 4}), 20s)) << "the first rows did not go in";
    }
    void FromBob(const std::string& text)
    {
        ASSERT_TRUE(bob->Send(kUserMessage, peer::ChatBot::MessageBody("", "bob", Gbk("李明"), "alice", kNow, text)));
    }
    // After a new start: the database holds each message of the day files once and the search finds exactly
    // them.
    void ExpectDatabaseEqualsTheDayFiles(const std::map<int, int>& expected, const std::string& when)
    {
        EXPECT_EQ(Numbers(History("bob")), expected) << when;
        EXPECT_TRUE(RowsBecome(expected, 30s)) << "the database and the day file disagree " << when;
        EXPECT_EQ(Rows(), expected) << when;
        EXPECT_EQ(Found("held-"), expected) << "the search and the day file disagree " << when;
    }
    // The lines of alice's logs.
    std::vector<std::string> LogLines() const
    {
        std::vector<std::string> lines;
        const std::string folder = home.Path() + "/users/alice/Log";
        if (!std::filesystem::exists(folder)) return lines;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            if (!entry.is_regular_file()) continue;
            std::istringstream log(testing_support::ReadFile(entry.path().string()));
            for (std::string line; std::getline(log, line);) lines.push_back(line);
        }
        return lines;
    }

    peer::ChatBot* bob = nullptr;
};

// A backup imported before a start (the auto-login's fourth field) merges bob's messages 5 to 9, sent a minute
// before the others, into the day file whose rows are in (they go in front of its records): at the start after
// it every record has its row once and the search finds them all, whatever made the database.
struct HistoryImported : HistoryFollowed, ::testing::WithParamInterface<Origin> {};

TEST_P(HistoryImported, EveryMergedRecordGetsItsRowAtTheNextStart)
{
    ASSERT_NO_FATAL_FAILURE(StartFrom(GetParam()));
    ASSERT_NO_FATAL_FAILURE(EndAlice());
    std::vector<std::string> days;
    for (const auto& entry : std::filesystem::directory_iterator(BobFolder()))
        if (CVLTChatHistoryList::IsDayFileName(entry.path().filename().string())) days.push_back(entry.path().filename().string());
    ASSERT_EQ(days.size(), 1u);
    // The backup's day file holds what alice's holds and five earlier messages more.
    testing_support::TempDir backup;
    const std::string backupBob = backup.Path() + "/alice/data/usermessages/bob";
    platform::MakeDirs(backupBob);
    ASSERT_TRUE(testing_support::WriteFile(backupBob + "/" + days[0],
                                           RecordsOf(5, 10, kNow - 60) + testing_support::ReadFile(BobFolder() + "/" + days[0])));
    // As the program imports it, before any log-in: no user's settings are read, the database is not written.
    GetDataManager().SetDBFlag(0);
    ASSERT_EQ(GetDataManager().ImportUserLogs(backup.Path()), 0);
    const std::string merged = testing_support::ReadFile(BobFolder() + "/" + days[0]);
    ASSERT_LT(merged.find("held-09."), merged.find("held-00.")) << "the backup's records did not go in front";
    ASSERT_NO_FATAL_FAILURE(StartAlice());
    ASSERT_NO_FATAL_FAILURE(ExpectDatabaseEqualsTheDayFiles(Once({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), "after the import"));
    ASSERT_NO_FATAL_FAILURE(EndAlice());
    ASSERT_NO_FATAL_FAILURE(StartAlice());
    ExpectDatabaseEqualsTheDayFiles(Once({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), "at the start after");
}

INSTANTIATE_TEST_SUITE_P(Origins, HistoryImported,
                         ::testing::Values(Origin::FirstLogIn, Origin::Conversion, Origin::EarlierDatabase),
                         [](const ::testing::TestParamInfo<Origin>& info) { return OriginName(info.param); });

// As ChatWindowsRecallHeld, on a day file the conversion or an earlier build put in: bob's messages 5 to 9 come
// while another process holds the database and go into that day file, then bob recalls 2 (its row is in) and 7
// (its row waits). Once the lock has gone (while the program runs, or after its clean end) and after a new start,
// the database holds every other message once and none of the two.
struct HistoryRecalledHeld : HistoryFollowed, ::testing::WithParamInterface<std::tuple<Origin, bool>> {};

TEST_P(HistoryRecalledHeld, TheDatabaseEqualsTheDayFileOnceTheLockGoes)
{
    const auto [origin, releasedWhileRunning] = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartFrom(origin));
    MergeChatInterface& window = OpenChat(0, "bob");
    ASSERT_NO_FATAL_FAILURE(database.Hold(Data() + "/alice.db", home.Path() + "/sqlite.out"));
    for (int i = 5; i < 10; ++i) FromBob(Message(i));
    ASSERT_TRUE(WaitGui([&] { return ViewText(window.GetShowEdit()).contains("held-09."); }));
    ASSERT_EQ(Numbers(History("bob")), Once({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    FromBob(Record("bob", "alice", 0, kNow, 102));
    FromBob(Record("bob", "alice", 0, kNow, 107));
    const std::map<int, int> others = Once({0, 1, 3, 4, 5, 6, 8, 9});
    ASSERT_TRUE(WaitGui([&] { return Numbers(History("bob")) == others; })) << "the day file still holds a recalled message";
    ASSERT_TRUE(database.Held());
    if (releasedWhileRunning) {
        database.Release();
        EXPECT_TRUE(RowsBecome(others, 30s)) << "the database and the day file disagree once the lock went";
        EXPECT_EQ(Found("held-"), others) << "the search and the day file disagree";
    }
    ASSERT_NO_FATAL_FAILURE(EndAlice());
    database.Release();
    ASSERT_NO_FATAL_FAILURE(StartAlice());
    ExpectDatabaseEqualsTheDayFiles(others, "after a new start");
}

INSTANTIATE_TEST_SUITE_P(Origins, HistoryRecalledHeld,
                         ::testing::Combine(::testing::Values(Origin::Conversion, Origin::EarlierDatabase), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<Origin, bool>>& info) {
                             return OriginName(std::get<0>(info.param)) + (std::get<1>(info.param) ? "GoesWhileTheProgramRuns" : "GoesAfterItsEnd");
                         });

// A database of an earlier build whose last run wrote bob's messages 5 to 9 to the day file and was ended
// before their rows went in: the first start puts them in.
TEST_F(HistoryFollowed, AnEarlierBuildsRecordsWithoutRowsGetThemAtTheFirstStart)
{
    platform::MakeDirs(BobFolder());
    platform::WritePrivateProfileString("options", "DBFlag", "2", home.Path() + "/users/alice/config.ini");
    ASSERT_TRUE(testing_support::WriteFile(BobFolder() + "/" + TodaysName(), RecordsOf(0, 10)));
    ASSERT_NO_FATAL_FAILURE(WriteEarlierDatabase(RecordsOf(0, 5)));
    ASSERT_NO_FATAL_FAILURE(StartAlice());
    ExpectDatabaseEqualsTheDayFiles(Once({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), "after the first start");
}

// A day file changed between two runs without its size changing, or gone: the next start follows it.
// - Recall: bob recalls 2 and sends 5, a record of the same length, while another process holds the database;
//   the program ends cleanly with the lock still held.
// - ByteInPlace: one digit of a record changed by hand in the file itself (3 becomes 13).
// - Replaced: the same change written to another file that is renamed over the day file.
// - Removed: the day file deleted; its rows go.
enum class Change { Recall, ByteInPlace, Replaced, Removed };

std::string ChangeName(Change change)
{
    switch (change) {
    case Change::Recall: return "ARecallAndAMessageOfItsLength";
    case Change::ByteInPlace: return "AByteChangedInPlace";
    case Change::Replaced: return "ReplacedByAFileOfItsSize";
    case Change::Removed: return "Removed";
    }
    return "";
}

void PrintTo(Change change, std::ostream* os) { *os << ChangeName(change); }

struct HistoryChangedBetweenRuns : HistoryFollowed, ::testing::WithParamInterface<Change> {};

TEST_P(HistoryChangedBetweenRuns, TheNextStartFollowsTheDayFile)
{
    ASSERT_NO_FATAL_FAILURE(StartFrom(Origin::FirstLogIn));
    const std::string day = BobFolder() + "/" + TodaysName();
    ASSERT_TRUE(std::filesystem::exists(day));
    const auto size = std::filesystem::file_size(day);
    std::map<int, int> expected;
    switch (GetParam()) {
    case Change::Recall:
        ASSERT_NO_FATAL_FAILURE(database.Hold(Data() + "/alice.db", home.Path() + "/sqlite.out"));
        FromBob(Record("bob", "alice", 0, kNow, 102));
        ASSERT_TRUE(WaitGui([&] { return Numbers(History("bob")) == Once({0, 1, 3, 4}); }));
        FromBob(Message(5));
        expected = Once({0, 1, 3, 4, 5});
        ASSERT_TRUE(WaitGui([&] { return Numbers(History("bob")) == expected; }));
        ASSERT_NO_FATAL_FAILURE(EndAlice());
        database.Release();
        break;
    case Change::ByteInPlace:
    case Change::Replaced: {
        ASSERT_NO_FATAL_FAILURE(EndAlice());
        std::string bytes = testing_support::ReadFile(day);
        const std::size_t at = bytes.find("held-03.");
        ASSERT_NE(at, std::string::npos);
        bytes[at + 5] = '1';
        const std::string written = GetParam() == Change::Replaced ? day + ".new" : day;
        ASSERT_TRUE(testing_support::WriteFile(written, bytes));
        if (written != day) std::filesystem::rename(written, day);
        expected = Once({0, 1, 2, 4, 13});
        break;
    }
    case Change::Removed:
        ASSERT_NO_FATAL_FAILURE(EndAlice());
        std::filesystem::remove(day);
        break;
    }
    if (GetParam() != Change::Removed) {
        ASSERT_EQ(std::filesystem::file_size(day), size) << "the size changed";
    }
    ASSERT_NO_FATAL_FAILURE(StartAlice());
    ExpectDatabaseEqualsTheDayFiles(expected, "after a new start");
}

INSTANTIATE_TEST_SUITE_P(Changes, HistoryChangedBetweenRuns,
                         ::testing::Values(Change::Recall, Change::ByteInPlace, Change::Replaced, Change::Removed),
                         [](const ::testing::TestParamInfo<Change>& info) { return ChangeName(info.param); });

// An entry named like a day file that cannot be read under carol's conversation (a folder; a link to itself,
// which root cannot open either): bob's messages still get their rows within seconds, and the log names the
// entry.
enum class BadEntry { Folder, LinkLoop };

struct HistoryUnreadableDayFile : HistoryFollowed, ::testing::WithParamInterface<BadEntry> {};

TEST_P(HistoryUnreadableDayFile, FailsAloneAndIsNamedInTheLog)
{
    const std::string carol = Data() + "/usermessages/carol";
    platform::MakeDirs(carol);
    const std::string bad = carol + "/20240101.dat";
    if (GetParam() == BadEntry::Folder) ASSERT_TRUE(platform::MakeDirs(bad));
    else std::filesystem::create_symlink(bad, bad);
    platform::WritePrivateProfileString("options", "DBFlag", "2", home.Path() + "/users/alice/config.ini");
    ASSERT_TRUE(testing_support::WriteFile(Data() + "/alice.db", ""));
    bob = &Bot("bob", "bob123");
    ASSERT_NO_FATAL_FAILURE(StartAlice());
    for (int i = 0; i < 10; ++i) FromBob(Message(i));
    const std::map<int, int> all = Once({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    ASSERT_TRUE(WaitGui([&] { return Numbers(History("bob")) == all; }));
    EXPECT_TRUE(RowsBecome(all, 10s)) << "bob's rows waited for carol's entry";
    const auto lines = LogLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("carol") != std::string::npos && line.find("20240101.dat") != std::string::npos;
    })) << "no log line names the entry";
}

INSTANTIATE_TEST_SUITE_P(Entries, HistoryUnreadableDayFile, ::testing::Values(BadEntry::Folder, BadEntry::LinkLoop),
                         [](const ::testing::TestParamInfo<BadEntry>& info) {
                             return std::string(info.param == BadEntry::Folder ? "AFolder" : "ALinkToItself");
                         });

}  // namespace
