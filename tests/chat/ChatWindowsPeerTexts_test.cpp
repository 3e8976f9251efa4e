// Texts a peer chose, received the way every message is (bob's client sends them through the test chat
// server to alice, whose chat with bob is open): cut and nested markers, huge numbers, broken GBK, very
// long texts, picture markers that point out of the picture folders, and fonts no font dialog makes.
// Every one is stored and shown without a crash or a read past its text, and no picture marker shows a
// file from outside the picture folders.
#include <gtest/gtest.h>

#include <QTextBlock>

#include <climits>
#include <cstring>
#include <filesystem>

#include "chat/ChatTestSupport.h"

using namespace chat_test;

namespace {

using ChatWindowsPeerTexts = ChatLinkFixture;

// The 86-byte font record of a message: size, style and a face that may fill its field without an end.
std::vector<uint8_t> Font(int32_t size, uint8_t style, const std::string& face)
{
    std::vector<uint8_t> font(86, 0);
    const int32_t height = -12;
    std::memcpy(font.data() + 4, &height, 4);
    std::memcpy(font.data() + 8, &size, 4);
    font[21] = style;
    std::memcpy(font.data() + 22, face.data(), std::min<std::size_t>(face.size(), 64));
    return font;
}

std::string Resolved(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::weakly_canonical(path, ec).string();
}

bool Inside(const std::string& path, const std::string& folder)
{
    const std::string p = Resolved(path), f = Resolved(folder);
    return !p.empty() && !f.empty() && p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/';
}

}  // namespace

TEST_F(ChatWindowsPeerTexts, MalformedTextsAndFontsAreStoredAndShownAndNoMarkerShowsAFileOutsideThePictureFolders)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    LogInAlice();
    MergeChatInterface& window = OpenChat(0, "bob");
    const std::string users = home.Path() + "/users";
    const std::string cache = client->data.GetPictureCache().GetRoot();
    ASSERT_FALSE(cache.empty());
    // A picture outside the picture folders, and one of the program's own pictures beside it for the names
    // a marker might guess.
    const std::string secret = home.Path() + "/secret.png";
    std::filesystem::copy_file(users + "/System/Picture/pic_break.png", secret);
    const std::string up = "../../../../../../../../..";
    const std::string longText(8000, 'x');
    const std::vector<uint8_t> plain = Font(9, 0, Gbk("宋体"));
    const struct {
        const char* name;
        std::string text;
        std::vector<uint8_t> font;
    } cases[] = {
        {"cut emoticon", "{#12", plain},
        {"cut picture", "<#pic=", plain},
        {"cut mention", "[@", plain},
        {"cut path picture", "/c[\"", plain},
        {"cut link", "[#share", plain},
        {"quote without its end", "[[@bob]: never ends", plain},
        {"emoticon of a huge number", "{#99999999999#}{#2147483648#}{#-1#}", plain},
        {"stamp of a huge number", "[bs99999999999]", plain},
        {"receipt cut", "[hz", plain},
        {"recall cut", "[ch000]bob", plain},
        {"nested markers", "<#pic={#12#}>{#<#pic=a#}>[@[@x]][[@[[@a]: b]\n", plain},
        {"overlapping markers", "{#1<#pic=#}>[@{#2]#}", plain},
        {"broken GBK", "\x81[@x]\xff\xff{#\x81#}<#pic=\xfe>abc\x81", plain},
        {"very long", longText, plain},
        {"many openers", std::string(4000, '['), plain},
        {"picture name climbing out", "<#pic=" + up + secret + ">", plain},
        {"picture name absolute", "<#pic=" + secret + ">", plain},
        {"picture path absolute", "/c[\"" + secret + "\"]", plain},
        {"picture path through the cache", "/c[\"" + cache + "/" + up + secret + "\"]", plain},
        {"picture path of a thumbnail", "/c[\"" + cache + "/" + up + home.Path() + "/Tmp/secret.png\"]", plain},
        {"font of the largest size", "big", Font(INT_MAX, 0xFF, std::string(64, 'F'))},
        {"font of the smallest size", "small", Font(INT_MIN, 7, std::string(64, '\xB0'))},
        {"font far too large", "huge", Font(100000, 0, Gbk("宋体"))},
    };
    const int32_t now = CTimeValue::GetCurrentTime().GetTime();
    int stamp = 100;
    for (const auto& c : cases) {
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "[bs%03d]", stamp++);
        ASSERT_TRUE(bob.Send(kUserMessage, peer::ChatBot::MessageBody("", "bob", Gbk("李明"), "alice", now, prefix + c.text, c.font)))
            << c.name;
    }
    ASSERT_TRUE(bob.Send(kUserMessage, peer::ChatBot::MessageBody("", "bob", Gbk("李明"), "alice", now, "[bs999]the end", plain)));
    ASSERT_TRUE(WaitGui([&] { return ViewText(window.GetShowEdit()).contains("the end"); }, 20s));

    // Every message was stored as it came.
    auto records = client->data.GetChatHistoryList().GetHistory("bob", 0, -1);
    ASSERT_TRUE(records);
    EXPECT_EQ(records->size(), std::size(cases) + 1);
    // No picture of the view comes from outside the program's pictures and the picture cache.
    CRichEditUI* view = window.GetShowEdit();
    for (int i = 0; i < view->GetPictureCount(); ++i) {
        RichPictureInfo info;
        ASSERT_TRUE(view->GetPicture(i, info));
        if (info.number >= 0) continue;
        EXPECT_TRUE(Inside(info.path, users + "/System/Picture") || Inside(info.path, cache)) << info.path;
    }
    // A font no font dialog makes is shown at the default size.
    for (const char* word : {"big", "small", "huge"}) {
        bool found = false;
        for (QTextBlock b = view->GetDocument()->begin(); b.isValid(); b = b.next()) {
            if (b.text() != word) continue;
            found = true;
            view->SetSel(b.position(), b.position() + b.length() - 1);
            EXPECT_EQ(view->GetSelCharFormat().heightTwips, 180) << word;
        }
        EXPECT_TRUE(found) << word;
    }
}

// A peer's text holding a picture marker, pasted into the input as the text it is: when the merged window
// puts the unsent input back (another conversation was in front meanwhile) the marker stays text: it is
// never read as a picture of the user's own message from a file anywhere on the disk. The same holds for
// a mention of a member whose nickname carries a marker behind its "]".
TEST_F(ChatWindowsPeerTexts, APeersPictureMarkerInTheInputNeverBecomesAPictureOfAFileOutsideThePictureFolders)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    Bot("carol", "carol123");
    LogInAlice();
    const std::string secret = home.Path() + "/secret.png";
    std::filesystem::copy_file(home.Path() + "/users/System/Picture/pic_break.png", secret);
    MergeChatInterface& window = OpenChat(0, "bob");
    const std::string text = "look /c[\"" + secret + "\"]";
    const int32_t now = CTimeValue::GetCurrentTime().GetTime();
    ASSERT_TRUE(bob.Send(kUserMessage, peer::ChatBot::MessageBody("", "bob", Gbk("李明"), "alice", now, "[bs200]" + text)));
    ASSERT_TRUE(WaitGui([&] { return ViewText(window.GetShowEdit()).contains("look /c["); }));
    // Copied from the view and pasted as text.
    CRichEditUI* input = window.GetInputEdit();
    input->GetTextEdit()->insertPlainText(QString::fromStdU16String(platform::GbkToUtf16(text)));
    ASSERT_EQ(input->GetPictureCount(), 0);
    OpenChat(0, "carol");
    OpenChat(0, "bob");
    EXPECT_EQ(input->GetPictureCount(), 0);
    EXPECT_TRUE(input->GetTextEdit()->toPlainText().contains("look /c[")) << input->GetTextEdit()->toPlainText().toStdString();
    // A mention token made of a nickname with a marker behind its "]".
    input->SetText("");
    window.AddTextToInput("[@x]/c[\"" + secret + "\"]");
    EXPECT_EQ(input->GetPictureCount(), 0);
}
