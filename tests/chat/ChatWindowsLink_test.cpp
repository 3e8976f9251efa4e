// The chat windows in a client logged in to the test chat server on 127.0.0.1: opening a conversation from
// the friend tree, sending through the real link (frames read by a scripted peer account), received
// messages opening and filling the merged window, receipts and their time-out, typing notices.
#include <gtest/gtest.h>

#include <QTextBlock>

#include <cstring>

#include "chat/ChatTestSupport.h"
#include "controls/CFriendTreeUI.h"
#include "controls/CQDRichEdit.h"
#include "link/VLTMessageTypes.h"
#include "shell/ChatLinkFactory.h"
#include "toolkit/CTreeNodeUI.h"

using namespace chat_test;

namespace {

// Frames of the test server: 117 friend message, 168 flock message, 143 typing notice.
constexpr uint16_t kUserMessage = 117;
constexpr uint16_t kFlockMessage = 168;

struct ChatWindowsLink : ::testing::Test {
    void SetUp() override
    {
        App();
        PrepareProgramDir(home.Path());
        platform::RestartRouter();
        platform::SetGuiThread();
        MainInterface::SetTrayAvailableForTest(0);
        MainInterface::SetHotKeyRegistrar([](HWND, int, uint32_t, uint32_t, bool) { return true; });
        const std::string demo = testing_support::ReadFile(std::string(VELINTA_SOURCE_DIR) + "/tools/peer/demo.fixture");
        std::string error;
        ASSERT_TRUE(peer::ChatFixture::Parse(demo, fixture, error)) << error;
        server = std::make_unique<peer::ChatServer>(fixture);
        ASSERT_TRUE(server->Start());
    }
    void TearDown() override
    {
        client.reset();
        bots.clear();
        if (server) server->Stop();
        MainInterface::SetHotKeyRegistrar({});
    }
    peer::ChatBot& Bot(const std::string& account, const std::string& password, uint8_t presence = 1)
    {
        bots.push_back(std::make_unique<peer::ChatBot>());
        EXPECT_TRUE(bots.back()->Login(server->Port(0), account, password));
        bots.back()->Send(142, {presence});
        return *bots.back();
    }
    void LogInAlice()
    {
        client = std::make_unique<Client>(*server);
        ASSERT_TRUE(client->LogIn(*server, "alice", "alice123"));
        ASSERT_TRUE(WaitGui([&] { return client->main->GetFriendTree()->FindNode("bob") != nullptr; }, 20s));
    }
    // Double-clicks a friend's row in the friend tree.
    void DoubleClickFriend(const char* account)
    {
        CTreeNodeUI* node = client->main->GetFriendTree()->FindNode(account);
        ASSERT_NE(node, nullptr);
        client->main->GetPaintManager()->SendNotify(node, "itemactivate");
    }
    // The text of the first received frame of a type whose message text (GBK) contains the piece.
    static std::string FrameText(const peer::PeerFrame& frame)
    {
        const std::vector<uint8_t>& body = frame.body;
        if (body.size() < 168) return std::string();
        const std::size_t length = body[166] | (body[167] << 8);
        if (body.size() < 168 + length) return std::string();
        return std::string(reinterpret_cast<const char*>(body.data()) + 168, length);
    }

    testing_support::TempDir home;
    peer::ChatFixture fixture;
    std::unique_ptr<peer::ChatServer> server;
    std::vector<std::unique_ptr<peer::ChatBot>> bots;
    std::unique_ptr<Client> client;
};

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

}  // namespace
