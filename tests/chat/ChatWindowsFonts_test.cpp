// The chat fonts at the receiver: a friend writes in several faces of the font bar, and each message shows
// in an installed face of that face's kind (serif, kai, fangsong, sans, heavier sans), so the faces look
// different; the face names themselves stay as they came.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QTextBlock>

#include <set>

#include "chat/ChatTestSupport.h"

using namespace chat_test;

namespace {

using ChatWindowsFonts = ChatLinkFixture;

std::vector<uint8_t> WireFont(const char* face, int size)
{
    CQDFontInfo font;
    font.faceName = Gbk(face);
    font.size = size;
    MSG_FONT_INFO wire;
    CVLTDataManager::FontInfoToMsgFont(&font, &wire);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&wire);
    return std::vector<uint8_t>(bytes, bytes + sizeof wire);
}

// The character format of the view's text that holds the words.
QTextCharFormat FormatOf(QTextDocument* doc, const QString& words)
{
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().text().contains(words)) return it.fragment().charFormat();
    return QTextCharFormat();
}

// A character drawn in a font, black on white.
QImage Glyph(const QFont& font, const QString& character)
{
    QImage image(48, 48, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont sized = font;
    sized.setPixelSize(36);
    painter.setFont(sized);
    painter.setPen(Qt::black);
    painter.drawText(image.rect(), Qt::AlignCenter, character);
    return image;
}

TEST_F(ChatWindowsFonts, EachFaceOfTheFontBarShowsAtTheReceiverInAFaceOfItsKind)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    LogInAlice();
    MergeChatInterface& window = OpenChat(0, "bob");
    const struct {
        const char* face;
        const char* words;
        const char* drawnBy;
    } sent[] = {
        {"宋体", "宋体：永和九年，岁在癸丑", "AR PL UMing CN"},
        {"楷体", "楷体：永和九年，岁在癸丑", "AR PL UKai CN"},
        {"仿宋_GB2312", "仿宋：永和九年，岁在癸丑", "cwTeXFangSong"},
        {"微软雅黑", "雅黑：永和九年，岁在癸丑", "WenQuanYi Micro Hei"},
        {"黑体", "黑体：永和九年，岁在癸丑", "WenQuanYi Zen Hei"},
    };
    const int32_t now = CTimeValue::GetCurrentTime().GetTime();
    int stamp = 10;
    for (const auto& s : sent) {
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "[bs%03d]", stamp++);
        ASSERT_TRUE(bob.Send(kUserMessage, peer::ChatBot::MessageBody("", "bob", Gbk("李明"), "alice", now,
                                                                     prefix + Gbk(s.words), WireFont(s.face, 16))));
    }
    QTextDocument* doc = window.GetShowEdit()->GetDocument();
    ASSERT_TRUE(WaitGui([&] { return ViewText(window.GetShowEdit()).contains(QString::fromUtf8(sent[4].words)); }))
        << ViewText(window.GetShowEdit()).toStdString();

    std::set<QString> families;
    std::vector<QImage> glyphs;
    for (const auto& s : sent) {
        SCOPED_TRACE(s.face);
        const QTextCharFormat format = FormatOf(doc, QString::fromUtf8(s.words));
        // The face name stays first, as it came; the face drawn is one of its kind.
        ASSERT_FALSE(format.fontFamilies().toStringList().isEmpty());
        EXPECT_EQ(format.fontFamilies().toStringList().front(), QString::fromUtf8(s.face));
        const QFont font = format.font();
        EXPECT_EQ(QFontInfo(font).family(), QString::fromUtf8(s.drawnBy));
        families.insert(QFontInfo(font).family());
        glyphs.push_back(Glyph(font, QString::fromUtf8("永")));
    }
    EXPECT_EQ(families.size(), std::size(sent));
    for (std::size_t i = 0; i < glyphs.size(); ++i)
        for (std::size_t j = i + 1; j < glyphs.size(); ++j)
            EXPECT_NE(glyphs[i], glyphs[j]) << sent[i].face << " and " << sent[j].face << " draw the same shapes";
    EXPECT_FALSE(SaveScreenshot(window, "chat-fonts.png").empty());
}

}  // namespace
