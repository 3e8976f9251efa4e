// The chat fonts. At the receiver: a friend writes in several faces of the font bar, and each message shows
// in an installed face of that face's kind (serif, kai, fangsong, sans, heavier sans), so the faces look
// different; their Latin letters, and those of the headers, in a proportional face of the same kind; the
// face names themselves stay as they came. At the sender: the input shows the chat font, default or saved,
// before and after a send and once emptied.
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QTextBlock>
#include <QTextLayout>

#include <set>

#include "chat/ChatTestSupport.h"
#include "platform/Profile.h"
#include "shell/ShellText.h"
#include "toolkit/CComboUI.h"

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

// What a view or input shows of the first place of the words, or of a part of them there: the installed faces
// that draw it (each run's, in order), the size in pixels and the weight of the first run, and the colour.
struct Shown {
    QStringList faces;
    double pixelSize = 0;
    int weight = 0;
    QColor colour;
    bool operator==(const Shown&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Shown& s)
{
    return out << s.faces.join(", ").toStdString() << " " << s.pixelSize << "px weight " << s.weight << " "
               << s.colour.name().toStdString();
}

Shown ShownOf(CRichEditUI* edit, const QString& words, const QString& part = QString())
{
    Shown out;
    const QString shown = part.isEmpty() ? words : part;
    QTextDocument* doc = edit->GetDocument();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        const int in = static_cast<int>(b.text().indexOf(words));
        const int at = in < 0 ? -1 : static_cast<int>(b.text().indexOf(shown, in));
        if (at < 0) continue;
        doc->documentLayout()->blockBoundingRect(b);   // lays the block out
        for (const QGlyphRun& run : b.layout()->glyphRuns(at, static_cast<int>(shown.size()))) {
            const QRawFont font = run.rawFont();
            if (!out.faces.contains(font.familyName())) out.faces << font.familyName();
            if (out.pixelSize == 0) {
                out.pixelSize = font.pixelSize();
                out.weight = font.weight();
            }
        }
        QTextCursor c(b);
        c.setPosition(b.position() + at + 1);
        const QTextCharFormat f = c.charFormat();
        out.colour = f.foreground().style() != Qt::NoBrush ? f.foreground().color()
                                                            : edit->GetTextEdit()->palette().color(QPalette::Text);
        break;
    }
    return out;
}

// Whether the face draws "i" and "W" with different advances (not a typewriter face).
bool Proportional(const QString& family)
{
    QFont font(family);
    font.setPixelSize(40);
    const QRawFont raw = QRawFont::fromFont(font);
    const QList<QPointF> advances = raw.advancesForGlyphIndexes(raw.glyphIndexesForString("iW"));
    return raw.familyName() == family && advances.size() == 2 && advances[0].x() != advances[1].x();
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

TEST_F(ChatWindowsFonts, EachFaceOfTheFontBarShowsAtTheReceiverInAFaceOfItsKindWithProportionalLatinLetters)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    LogInAlice();
    MergeChatInterface& window = OpenChat(0, "bob");
    // The Ming and kai faces draw Latin letters fixed-pitch: a proportional serif draws them instead.
    const struct {
        const char* face;
        const char* words;   // Chinese, then Latin
        const char* drawnBy;
        const char* latinBy;
    } sent[] = {
        {"宋体", "宋体：永和九年，岁在癸丑 AAA first", "AR PL UMing CN", "Liberation Serif"},
        {"楷体", "楷体：永和九年，岁在癸丑 AAA first", "AR PL UKai CN", "P052"},
        {"仿宋_GB2312", "仿宋：永和九年，岁在癸丑 AAA first", "cwTeXFangSong", "cwTeXFangSong"},
        {"微软雅黑", "雅黑：永和九年，岁在癸丑 AAA first", "WenQuanYi Micro Hei", "WenQuanYi Micro Hei"},
        {"黑体", "黑体：永和九年，岁在癸丑 AAA first", "WenQuanYi Zen Hei", "WenQuanYi Zen Hei"},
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
        const QString words = QString::fromUtf8(s.words);
        const QTextCharFormat format = FormatOf(doc, words);
        // The face name stays first, as it came; the faces drawn are of its kind.
        ASSERT_FALSE(format.fontFamilies().toStringList().isEmpty());
        EXPECT_EQ(format.fontFamilies().toStringList().front(), QString::fromUtf8(s.face));
        EXPECT_EQ(ShownOf(window.GetShowEdit(), words, QString::fromUtf8("永和九年")).faces, QStringList{QString::fromUtf8(s.drawnBy)});
        EXPECT_EQ(ShownOf(window.GetShowEdit(), words, "AAA first").faces, QStringList{QString::fromUtf8(s.latinBy)});
        EXPECT_TRUE(Proportional(QString::fromUtf8(s.latinBy))) << s.latinBy;
        families.insert(QString::fromUtf8(s.drawnBy));
        glyphs.push_back(Glyph(format.font(), QString::fromUtf8("永")));
    }
    EXPECT_EQ(families.size(), std::size(sent));
    for (std::size_t i = 0; i < glyphs.size(); ++i)
        for (std::size_t j = i + 1; j < glyphs.size(); ++j)
            EXPECT_NE(glyphs[i], glyphs[j]) << sent[i].face << " and " << sent[j].face << " draw the same shapes";
    // The headers, in 宋体: the sender's id and the time in the proportional serif too.
    EXPECT_EQ(ShownOf(window.GetShowEdit(), "(bob) ").faces, QStringList{"Liberation Serif"});
    EXPECT_FALSE(SaveScreenshot(window, "chat-fonts.png").empty());
}

// Types the text into the input as the user does: letters and digits by their keys, the rest as an input
// method gives them.
void Type(CRichEditUI* input, const QString& text)
{
    input->SetFocus();
    for (QChar c : text) {
        const char16_t u = c.toUpper().unicode();
        const int key = (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ? static_cast<int>(u) : c == ' ' ? Qt::Key_Space : 0;
        Key(input, key, Qt::NoModifier, QString(c));
    }
}

TEST_F(ChatWindowsFonts, TheInputShowsTheChatFontDefaultOrSavedAfterASendAndOnceEmptied)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    CQDFontInfo saved;   // 宋体 16 bold red, as the font bar saves it
    saved.size = 16;
    saved.bold = 1;
    saved.colour = 0x0000FF;
    const struct {
        const char* what;
        const CQDFontInfo* font;   // written to config.ini before the log-in; null: none (the default)
    } cases[] = {{"the default chat font", nullptr}, {"a saved chat font", &saved}};
    const QString words = QString::fromUtf8("永和九年 AAA first");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        client.reset();
        const std::string config = home.Path() + "/users/alice/config.ini";
        platform::MakeDirs(home.Path() + "/users/alice");
        platform::WritePrivateProfileString("options", "ChatFont",
                                            c.font ? CVLTDataManager::FontInfoToMsgFontText(*c.font).c_str() : nullptr, config);
        LogInAlice();
        const CQDFontInfo font = client->data.m_ChatFont;
        if (c.font) {
            ASSERT_EQ(CVLTDataManager::FontInfoToMsgFontText(font), CVLTDataManager::FontInfoToMsgFontText(*c.font));
        } else {
            ASSERT_EQ(font.faceName, CQDFontInfo::kDefaultFace);
        }
        MergeChatInterface& window = OpenChat(0, "bob");
        CRichEditUI* input = window.GetInputEdit();
        // The font bar names the chat font.
        auto* faceCombo = dynamic_cast<CComboUI*>(window.GetPaintManager()->FindControl("font_type"));
        auto* sizeCombo = dynamic_cast<CComboUI*>(window.GetPaintManager()->FindControl("font_size"));
        ASSERT_TRUE(faceCombo && sizeCombo);
        EXPECT_EQ(shell::ToGbk(faceCombo->GetText()), font.faceName);
        EXPECT_EQ(sizeCombo->GetText(), QString::number(font.size));

        // Typed into the new input: the chat font, its face drawing the Chinese.
        Type(input, words);
        const Shown first = ShownOf(input, words);
        EXPECT_TRUE(first.faces.contains("AR PL UMing CN")) << first;
        EXPECT_NEAR(first.pixelSize, font.size * input->GetTextEdit()->logicalDpiY() / 72.0, 0.51) << first;
        EXPECT_EQ(first.weight >= QFont::DemiBold, font.bold == 1) << first;
        if (c.font) {
            EXPECT_EQ(first.colour, QColor(Qt::red)) << first;
        }

        // Sent, in the chat font as ever; typed again into the emptied input: the same font.
        Key(input, Qt::Key_Return);
        ASSERT_EQ(input->GetTextLength(), 0);
        ASSERT_TRUE(bob.WaitFor(kUserMessage, [&](const peer::PeerFrame& f) { return FrameText(f).find("AAA first") != std::string::npos; }, 5s)
                        .has_value());
        Type(input, words);
        EXPECT_EQ(ShownOf(input, words), first) << "after a send";
        if (c.font) {
            EXPECT_FALSE(SaveScreenshot(window, "chat-input-font-after-send.png").empty());
        }

        // Emptied by the user (all selected and deleted), then typed into again: the same font.
        Key(input, Qt::Key_A, Qt::ControlModifier);
        Key(input, Qt::Key_Backspace);
        ASSERT_EQ(input->GetTextLength(), 0);
        Type(input, words);
        EXPECT_EQ(ShownOf(input, words), first) << "once emptied";
        input->SetText("");
    }
}

}  // namespace
