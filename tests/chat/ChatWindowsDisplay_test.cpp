// The received view of a chat window as a document, in a client logged in to the test chat server: the
// headers of each kind of message, system lines with their level's picture, a recall notice never shown,
// a message already timed out, emoticons; a flock's opening view with an unseen mention; the merged
// window with three conversations and their marks.
#include <gtest/gtest.h>

#include <QTextBlock>

#include <cstring>

#include "chat/ChatTestSupport.h"
#include "controls/CMergeChatTreeNodeUI.h"

using namespace chat_test;

namespace {

using ChatWindowsDisplay = ChatLinkFixture;

// Builds one history entry without adding a stamp to its text: a caller that wants one puts
// Stamp() before the body itself, with the same number as `stamp`. Entries that carry none pass
// -1. The text goes in with its length, so the NUL bytes inside the recall body don't cut it short
// here.
std::unique_ptr<CVLTChatHistoryInfo> Record(const char* sender, const std::string& nick, int kind, int32_t when, int stamp,
                                            const std::string& text)
{
    auto r = std::make_unique<CVLTChatHistoryInfo>();
    r->SetSender(sender, nick.c_str());
    r->nMsgType = kind;
    r->tmSendTime.SetTime(when);
    r->nMsec = stamp;
    r->SetText(text.data(), static_cast<int>(text.size()));
    return r;
}

// Pads the number to three digits, so Stamp(5) gives "[bs005]". Even the longest int, 11
// characters with its sign, fits the 16 bytes with the brackets and the final NUL.
std::string Stamp(int stamp)
{
    char text[16];
    std::snprintf(text, sizeof text, "[bs%03d]", stamp);
    return text;
}

// The text starts with the ")" that the names in the expected table leave off: "bob" live at five
// past nine gives "(bob" + ") 09:05:00". A message that is not live gets its full date before the
// time.
QString HeaderTime(int32_t when, bool live)
{
    CTimeValue t;
    t.SetTime(when);
    return live ? QString::asprintf(") %02d:%02d:%02d", t.GetHour(), t.GetMinute(), t.GetSecond())
                : QString::asprintf(") %04d-%02d-%02d %02d:%02d:%02d", t.GetYear(), t.GetMonth(), t.GetDay(), t.GetHour(),
                                    t.GetMinute(), t.GetSecond());
}

TEST_F(ChatWindowsDisplay, EachKindOfMessageShowsWithItsHeaderPictureOrMark)
{
    Bot("bob", "bob123");
    LogInAlice();
    MergeChatInterface& window = OpenChat(0, "bob");
    // Read once and used for the records and the expected headers alike, so a second that passes
    // during the test can't make them differ.
    const int32_t now = CTimeValue::GetCurrentTime().GetTime();
    const std::string bob = Gbk("李明"), alice = Gbk("王小丽");
    // Ten messages of every kind (3 a recall notice, 4 a system line).
    std::string recall = "[ch000]" + std::string(36, '\0');
    // The account goes right behind the seven characters of "[ch000]"; the other 33 bytes of the
    // field stay NUL.
    std::memcpy(recall.data() + 7, "bob", 3);
    auto system = Record("SYSMSG", Gbk("系统消息"), CVLTChatHistoryInfo::kSystemLine, now, -1, Gbk("对方拒绝接收文件“a.txt”"));
    system->nNoticeType = 2;
    auto late = Record("alice", alice, 1, now, 5, Stamp(5) + Gbk("发出去了吗"));
    // Set before the window gets the record, so the header has to carry its mark from the first
    // time it is drawn.
    late->nReceiptState = CVLTChatHistoryInfo::kReceiptFailed;
    std::vector<std::unique_ptr<CVLTChatHistoryInfo>> records;
    // The one chat record of kind 0, sent a day (86400 seconds) back; its row below is the only
    // one with `live` false.
    records.push_back(Record("bob", bob, 0, now - 86400, 1, Stamp(1) + Gbk("昨天留的言")));
    records.push_back(Record("bob", bob, 1, now, 2, Stamp(2) + Gbk("早上好")));
    records.push_back(Record("bob", bob, 1, now, -1, recall));
    records.push_back(std::move(system));
    records.push_back(Record("alice", alice, 1, now, 4, Stamp(4) + Gbk("你好")));
    records.push_back(std::move(late));
    records.push_back(Record("bob", bob, 1, now, 6, Stamp(6) + Gbk("看这个") + "{#12#}"));
    records.push_back(Record("alice", alice, 1, now, 7, Stamp(7) + Gbk("收到")));
    // After its real stamp this body starts with "[bs" again but has no digits, so a search for
    // the bare prefix would hide too much.
    records.push_back(Record("bob", bob, 1, now, 8, Stamp(8) + "[bs" + Gbk("不是戳记")));
    records.push_back(Record("alice", alice, 1, now, 9, Stamp(9) + Gbk("好的，下午见")));
    // Each record is moved into the window, which leaves only null pointers in the vector.
    for (auto& r : records) window.ShowReceivedMessage(std::move(r), 0);

    QTextDocument* doc = window.GetShowEdit()->GetDocument();
    // A header is recognised by a paragraph that starts with nick and account, so no message body
    // in this test may start that way.
    auto headers = [&] {
        std::vector<QTextBlock> out;
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
            if (b.text().startsWith(QString::fromUtf8("李明(bob)")) || b.text().startsWith(QString::fromUtf8("王小丽(alice)"))) out.push_back(b);
        return out;
    };
    const QColor green(0x42, 0xB4, 0x75), blue(0x00, 0x6E, 0xFF), red(0xFF, 0, 0);
    // One row for each record that has a header, in the order shown: ten records less the recall
    // notice and the system line make eight.
    const struct {
        const char* name;
        int32_t when;
        bool live, link;
        QColor colour;
        bool timedOut;
    } expected[] = {
        {"李明(bob", now - 86400, false, true, blue, false},  // a stored message: the full date
        {"李明(bob", now, true, true, blue, false},
        {"王小丽(alice", now, true, false, green, false},      // own: green, no link
        {"王小丽(alice", now, true, false, green, true},       // already timed out: " (超时)" in red
        {"李明(bob", now, true, true, blue, false},
        {"王小丽(alice", now, true, false, green, false},
        {"李明(bob", now, true, true, blue, false},
        {"王小丽(alice", now, true, false, green, false},
    };
    const std::vector<QTextBlock> shown = headers();
    // Fatal on a mismatch, because the loop runs over `shown` and uses the same index in
    // `expected`.
    ASSERT_EQ(shown.size(), std::size(expected));   // the recall notice and the system line have none
    for (std::size_t i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& e = expected[i];
        const QString text = shown[i].text();
        const QString time = HeaderTime(e.when, e.live);
        EXPECT_EQ(text, QString::fromUtf8(e.name) + time + (e.timedOut ? QString::fromUtf8(" (超时)") : QString())) << text.toStdString();
        bool link = false, redMark = false;
        // A fragment is a run of text in one format. A link in any of them counts for the header,
        // while the red is looked for only in the fragment with the timeout text; without such a
        // fragment `redMark` stays false.
        for (auto it = shown[i].begin(); !it.atEnd(); ++it) {
            link = link || it.fragment().charFormat().isAnchor();
            if (it.fragment().text().contains(QString::fromUtf8("超时"))) redMark = it.fragment().charFormat().foreground().color() == red;
        }
        EXPECT_EQ(link, e.link);
        EXPECT_EQ(shown[i].begin().fragment().charFormat().foreground().color(), e.colour);
        EXPECT_EQ(redMark, e.timedOut);
    }
    const QString view = ViewText(window.GetShowEdit());
    EXPECT_FALSE(view.contains("[ch000]"));
    // The stamps 1 to 9 all begin with "[bs00", so this one search covers them and still lets the
    // look-alike body through.
    EXPECT_FALSE(view.contains("[bs0"));
    EXPECT_TRUE(view.contains(QString::fromUtf8("[bs不是戳记")));   // only the stamp itself is hidden
    EXPECT_TRUE(view.contains(QString::fromUtf8("对方拒绝接收文件“a.txt”")));
    // Pictures: the system line's level picture (2, a warning) and the emoticon.
    std::vector<std::string> pictures;
    for (int i = 0; i < window.GetShowEdit()->GetPictureCount(); ++i) {
        RichPictureInfo info;
        ASSERT_TRUE(window.GetShowEdit()->GetPicture(i, info));
        // An emoticon is listed by its number, any other picture by its bare file name, so the
        // folder it lies in doesn't matter.
        pictures.push_back(info.number >= 0 ? std::to_string(info.number) : std::filesystem::path(info.path).filename().string());
    }
    EXPECT_EQ(pictures, (std::vector<std::string>{"chatsys_warn.png", "12"}));
    // Only stamped messages are indexed (the system line and the recall notice are not).
    EXPECT_EQ(window.GetMsgIndex().size(), 8u);
    EXPECT_FALSE(SaveScreenshot(window, "chat-friend-ten-messages.png").empty());
}

TEST_F(ChatWindowsDisplay, AFlockOpensOnEverythingWhenAnUnseenMentionLiesBeforeTheLast15)
{
    Bot("bob", "bob123");
    LogInAlice();
    MergeChatInterface& window = OpenChat(1, "800001");
    auto chat = window.FindConversation("800001");
    const int32_t now = CTimeValue::GetCurrentTime().GetTime();
    // Replaces the stored history with 20 messages, "m0" to "m19", so no case sees the records of
    // the one before. A `mentionAt` of -1 matches no index and leaves them all without a mention.
    auto fill = [&](int mentionAt) {
        ChatInterface::ClearChatMsgVec(*chat);
        for (int i = 0; i < 20; ++i) {
            const std::string body = (i == mentionAt ? Gbk("[@王小丽] m") : std::string("m")).append(std::to_string(i));
            auto r = Record("bob", Gbk("李明"), 1, now, i, Stamp(i) + body);
            if (i == mentionAt) r->nAtState = 1;   // a mention of the user not yet seen
            ChatInterface::AddToChatMsgVec(*chat, *r);
        }
        // The records went straight into the conversation's store and not through the window, so
        // the view is refreshed before it is read.
        window.PictureRefresh(3);
    };
    // The last 15 of 20 messages are 5 to 19. A mention at 18 is among them and changes nothing;
    // one at 2 lies before them, so all 20 must show.
    const struct {
        int mentionAt;
        bool all;
    } cases[] = {{-1, false}, {18, false}, {2, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mentionAt);
        fill(c.mentionAt);
        const QString view = ViewText(window.GetShowEdit());
        EXPECT_EQ(view.contains(QString::fromUtf8("查看更多记录")), !c.all);
        EXPECT_EQ(view.contains("m0\n"), c.all);
        EXPECT_EQ(window.GetMsgIndex().size(), c.all ? 20u : 15u);
    }
}

TEST_F(ChatWindowsDisplay, TheMergedWindowWithThreeConversationsAndTheirMarks)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    LogInAlice();
    MergeChatInterface& window = OpenChat(0, "bob");
    OpenChat(1, "800001");
    OpenChat(0, "carol");
    const int32_t now = CTimeValue::GetCurrentTime().GetTime();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(bob.Send(kUserMessage, peer::ChatBot::MessageBody("", "bob", Gbk("李明"), "alice", now, Stamp(20 + i) + Gbk("在吗"))));
    // For a flock the first argument holds its id and the recipient is empty; the friend messages
    // above have it the other way round.
    ASSERT_TRUE(bob.Send(kFlockMessage, peer::ChatBot::MessageBody("800001", "bob", Gbk("李明"), "", now, "[bs030][@" + Gbk("所有人") + "] " + Gbk("开会了"))));
    // The frames arrive in their own time, so both marks are awaited together before the checks
    // that follow.
    ASSERT_TRUE(WaitGui([&] { return window.FindItem(0, "bob")->GetUnreadCount() == 3 && window.FindItem(1, "800001")->IsMentionShown(); }));
    EXPECT_EQ(window.FindItem(1, "800001")->LabelText("MergeChatMsgAtLabe"), QString::fromUtf8("@所有人"));
    EXPECT_EQ(window.FindItem(0, "carol")->GetUnreadCount(), 0);
    EXPECT_FALSE(SaveScreenshot(window, "chat-merged-three.png").empty());
}

TEST_F(ChatWindowsDisplay, OwnUserType1NeverReordersTheMergedList)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    LogInAlice();
    // Reads the item names from top to bottom. If the list isn't found the result is empty, which
    // the size check below catches.
    auto order = [](MergeChatInterface& window) {
        std::vector<std::string> ids;
        CFriendTreeUI* list = dynamic_cast<CFriendTreeUI*>(window.FindControl("MergeFriendTree"));
        for (int i = 0; list && i < list->GetCount(); ++i) ids.push_back(list->GetItemAt(i)->GetName().toStdString());
        return ids;
    };
    // The opening order leaves bob's item off the top: a re-sort by the last message brings it there.
    const struct {
        int ownType;
        std::vector<std::string> opened;
        bool reordered;
    } cases[] = {{0, {"bob", "carol", "dave"}, true}, {1, {"carol", "dave", "bob"}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ownType);
        // `me` is a copy, so the type counts only once it is set back, and that happens before the
        // chats open.
        USER_DETAIL_INFO me = client->data.GetOwnUserInfo();
        me.user.userType = static_cast<uint8_t>(c.ownType);
        client->data.SetOwnUserInfo(me);
        for (const std::string& id : c.opened) OpenChat(0, id);
        // Looked up anew in each case, since the case before closed its window.
        MergeChatInterface& window = *client->Merged();
        // With carol in front bob's message counts as unread, which the wait for his count of 1
        // relies on.
        window.ShowConversation(0, "carol");   // bob in the background
        const std::vector<std::string> before = order(window);
        ASSERT_EQ(before.size(), 3u);
        // If bob were already on top, the reordering case would pass without anything having
        // moved.
        ASSERT_NE(before.front(), "bob");
        // A message of bob's a second later than the others' last: the list goes by the last message.
        const int32_t opened = CTimeValue::GetCurrentTime().GetTime();
        // The clock is compared in whole seconds, so this waits until the second in which the
        // chats were opened is over.
        ASSERT_TRUE(WaitGui([&] { return CTimeValue::GetCurrentTime().GetTime() > opened; }, 3s));
        ASSERT_TRUE(bob.Send(kUserMessage, peer::ChatBot::MessageBody("", "bob", Gbk("李明"), "alice", opened, Stamp(40) + "x")));
        ASSERT_TRUE(WaitGui([&] { return window.FindItem(0, "bob")->GetUnreadCount() == 1; }));
        // The unread count may change before the list does. The extra time lets an unwanted
        // re-sort show itself in the case that expects none.
        Pump(50);
        const std::vector<std::string> after = order(window);
        if (c.reordered) EXPECT_EQ(after.front(), "bob");
        else EXPECT_EQ(after, before);
        // The event is taken before Close, while the window surely exists, and boxes are answered
        // with 1 so that a question on closing several conversations can't hold up the test.
        auto closed = window.GetClosedEvent();
        client->desktop.AnswerBoxes([](const testing_support::AskedBox&) { return 1; });
        window.Close(1);
        toolkit::WaitPumpingEvents(*closed, 5s);
    }
}

}  // namespace
