// The emoticon picker: its place above the button, a pick with the mouse going into the chat's input as
// "{#n#}", closing without a pick (a click beside the emoticons, the lost activation), the answer to the
// parent on every close, and one picker per chat window.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <set>

#include "chat/ChatTestSupport.h"
#include "chat/FaceSelInterface.h"
#include "controls/CFaceCtrlUI.h"
#include "controls/CQDRichEdit.h"
#include "data/CVLTPictureCache.h"

using namespace chat_test;

namespace {

// A window handle that counts the picker's answers.
class ParentTarget : public platform::MessageTarget {
public:
    ParentTarget() { handle = platform::RegisterWindow(this); }
    ~ParentTarget() override { platform::UnregisterWindow(handle); }
    LRESULT OnRoutedMessage(uint32_t msg, WPARAM, LPARAM) override
    {
        if (msg == WM_VLT_FACE_SELECTED) ++answers;
        return 0;
    }
    HWND handle = nullptr;
    int answers = 0;
};

// The emoji as an emoticon should look: drawn from the colour emoji font, cut to its pixels and fitted into
// the emoticon's 24 x 24 over white.
QImage EmojiOverWhite(const QString& emoji)
{
    QImage drawn(240, 240, QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    {
        QPainter painter(&drawn);
        QFont font(QStringLiteral("Noto Color Emoji"));
        font.setPixelSize(109);
        font.setStyleStrategy(QFont::NoFontMerging);
        painter.setFont(font);
        painter.drawText(drawn.rect(), Qt::AlignCenter, emoji);
    }
    QRect used;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            if (qAlpha(drawn.pixel(x, y)) != 0) used |= QRect(x, y, 1, 1);
    QImage face(24, 24, QImage::Format_RGB32);
    face.fill(Qt::white);
    if (used.isEmpty()) return face;
    const QImage fitted = drawn.copy(used).scaled(24, 24, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter painter(&face);
    painter.drawImage((24 - fitted.width()) / 2, (24 - fitted.height()) / 2, fitted);
    return face;
}

// A coarse look of a 24 x 24 picture: the mean colour of each 6 x 6 block.
std::vector<int> Look(const QImage& picture)
{
    std::vector<int> look;
    for (int by = 0; by < 24; by += 6)
        for (int bx = 0; bx < 24; bx += 6) {
            int r = 0, g = 0, b = 0;
            for (int y = by; y < by + 6; ++y)
                for (int x = bx; x < bx + 6; ++x) {
                    const QRgb p = picture.pixel(x, y);
                    r += qRed(p), g += qGreen(p), b += qBlue(p);
                }
            look.insert(look.end(), {r / 36, g / 36, b / 36});
        }
    return look;
}

int Distance(const std::vector<int>& a, const std::vector<int>& b)
{
    int d = 0;
    for (std::size_t i = 0; i < a.size(); ++i) d += std::abs(a[i] - b[i]);
    return d;
}

TEST(FaceSelInterfacePlace, AboveTheButtonAndOnTheScreen)
{
    const QRect screen(0, 0, 1280, 800);
    const struct {
        QRect anchor;
        QRect placed;
    } cases[] = {
        {QRect(500, 600, 26, 24), QRect(460, 392, 432, 208)},    // lower edge on the button's top, 40 px to the left
        {QRect(10, 600, 26, 24), QRect(0, 392, 432, 208)},       // kept inside the left edge
        {QRect(1270, 600, 26, 24), QRect(848, 392, 432, 208)},   // and the right edge
        {QRect(500, 100, 26, 24), QRect(460, 0, 432, 208)},      // near the top: moved down onto the screen
    };
    for (const auto& c : cases) EXPECT_EQ(FaceSelInterface::Place(c.anchor, screen), c.placed) << c.anchor.x() << "," << c.anchor.y();
}

struct FaceSelPicker : ::testing::Test {
    void SetUp() override
    {
        App();
        PrepareProgramDir(home.Path());
        platform::RestartRouter();
        platform::SetGuiThread();
    }
    testing_support::TempDir home;
};

TEST_F(FaceSelPicker, EveryCloseAnswersTheParentWithOrWithoutAPick)
{
    ParentTarget parent;
    const QRect anchor(300, 500, 26, 24);
    {
        FaceSelInterface picker;
        picker.SetFaceList(&GetDataManager().GetFaceList());
        ASSERT_TRUE(picker.Open(parent.handle, anchor));
        EXPECT_EQ(picker.GetWindowRect().size(), QSize(432, 208));
        ClickCell(picker, 104);
        ASSERT_TRUE(WaitGui([&] { return parent.answers == 1; }));
        EXPECT_EQ(picker.GetFaceIndex(), 104);
        EXPECT_TRUE(picker.GetFaceFile().size() > 20 && picker.GetFaceFile().substr(picker.GetFaceFile().size() - 20) == "/System/Face/104.gif")
            << picker.GetFaceFile();
        EXPECT_EQ(picker.GetHWND(), nullptr);   // the window is gone, the object stays for the parent
    }
    // Losing the activation, and a click beside the emoticons, close without a pick.
    for (int way = 0; way < 2; ++way) {
        FaceSelInterface picker;
        picker.SetFaceList(&GetDataManager().GetFaceList());
        ASSERT_TRUE(picker.Open(parent.handle, anchor));
        if (way == 0) {
            picker.SendMessage(WM_ACTIVATE, WA_INACTIVE, 0);
        } else {
            controls_test::Mouse(picker, QEvent::MouseButtonPress, QPoint(2, 2), Qt::LeftButton);
            controls_test::Mouse(picker, QEvent::MouseButtonRelease, QPoint(2, 2), Qt::LeftButton);
        }
        ASSERT_TRUE(WaitGui([&] { return parent.answers == 2 + way; })) << way;
        EXPECT_EQ(picker.GetFaceIndex(), -1);
        EXPECT_TRUE(picker.GetFaceFile().empty());
    }
}

using ChatWindowsFace = ChatLinkFixture;

TEST_F(ChatWindowsFace, TheEmoticonButtonOpensOnePickerWhosePickGoesIntoTheInput)
{
    Bot("bob", "bob123");
    LogInAlice();
    MergeChatInterface& window = OpenChat(0, "bob");
    CControlUI* button = window.FindControl("AddExpressionButton");
    ASSERT_NE(button, nullptr);
    window.GetPaintManager()->SendNotify(button, "click");
    FaceSelInterface* first = window.GetFacePicker();
    ASSERT_NE(first, nullptr);
    const HWND firstHandle = first->GetHWND();
    const QRect anchor(window.GetWidget()->mapToGlobal(button->GetPos().topLeft()), button->GetPos().size());
    EXPECT_EQ(first->GetWindowRect(), FaceSelInterface::Place(anchor, CWindowWnd::WorkAreaAt(anchor)));
    first->GetPaintManager()->UpdateLayout();
    const QImage shot = first->GetPaintManager()->Grab();
    EXPECT_TRUE(shot.save(QString::fromStdString(testing_support::OutputDir() + "/face-picker.png")));

    // A second opening replaces the first picker.
    window.GetPaintManager()->SendNotify(button, "click");
    ASSERT_NE(window.GetFacePicker(), nullptr);
    EXPECT_EQ(CWindowWnd::FromHandle(firstHandle), nullptr);
    FaceSelInterface& picker = *window.GetFacePicker();

    ClickCell(picker, 104);
    CRichEditUI* input = window.GetInputEdit();
    ASSERT_TRUE(WaitGui([&] { return input->GetPictureCount() == 1; }));
    std::string text;
    CQDRichEdit::GetEditMsgText(input, text);
    EXPECT_EQ(text, "{#104#}");

    // Opened again and left: nothing more goes into the input.
    window.GetPaintManager()->SendNotify(button, "click");
    window.GetFacePicker()->SendMessage(WM_ACTIVATE, WA_INACTIVE, 0);
    ASSERT_TRUE(WaitGui([&] { return window.GetFacePicker()->GetHWND() == nullptr; }));
    Pump(50);
    EXPECT_EQ(input->GetPictureCount(), 1);
}

// The emoticons show what their tips mean: the picker opened from a chat shows, in each cell, the emoji of
// its tip (the nearest of a set of emoji that differ much), all 105 pictures differ, and a friend's
// emoticons show in the chat as those pictures.
TEST_F(ChatWindowsFace, ThePickerAndTheChatShowEachEmoticonAsTheEmojiOfItsTip)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    LogInAlice();
    MergeChatInterface& window = OpenChat(0, "bob");
    window.GetPaintManager()->SendNotify(window.FindControl("AddExpressionButton"), "click");
    FaceSelInterface* picker = window.GetFacePicker();
    ASSERT_NE(picker, nullptr);
    picker->GetPaintManager()->UpdateLayout();
    const QImage shot = picker->GetPaintManager()->Grab().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(shot.save(QString::fromStdString(testing_support::OutputDir() + "/face-picker-emoji.png")));
    CFaceCtrlUI* grid = picker->GetFaceCtrl();
    auto cellPicture = [&](int cell) {
        const QRect rc = grid->GetCellRect(cell);
        return shot.copy(rc.left() + 2, rc.top() + 2, 24, 24);   // the picture, centred in its 28 x 28 cell
    };

    const struct {
        int number;
        const char* tip;
        const char* emoji;
    } meanings[] = {
        {0, "/微笑", "🙂"},  {2, "/色", "😍"},    {9, "/大哭", "😭"},   {37, "/骷髅", "💀"},
        {56, "/西瓜", "🍉"}, {57, "/啤酒", "🍺"}, {63, "/玫瑰", "🌹"},  {66, "/爱心", "❤️"},
        {74, "/便便", "💩"}, {75, "/月亮", "🌙"}, {79, "/强", "👍"},    {104, "/右太极", "☯️"},
    };
    std::vector<std::vector<int>> expected;
    for (const auto& m : meanings) expected.push_back(Look(EmojiOverWhite(QString::fromUtf8(m.emoji))));
    for (std::size_t i = 0; i < std::size(meanings); ++i) {
        const auto& m = meanings[i];
        ASSERT_EQ(platform::GbkToUtf8Std(GetDataManager().GetFaceList().GetFace(m.number)->m_strTip), m.tip);
        const std::vector<int> shown = Look(cellPicture(m.number));
        std::size_t nearest = 0;
        for (std::size_t j = 1; j < expected.size(); ++j)
            if (Distance(shown, expected[j]) < Distance(shown, expected[nearest])) nearest = j;
        EXPECT_EQ(nearest, i) << m.tip << " looks like " << meanings[nearest].emoji;
        EXPECT_LT(Distance(shown, expected[i]), 16 * 3 * 24) << m.tip;   // on average within 24 per colour
    }
    std::set<std::vector<QRgb>> pictures;
    for (int cell = 0; cell < 105; ++cell) {
        const QImage picture = cellPicture(cell);
        std::vector<QRgb> pixels;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x) pixels.push_back(picture.pixel(x, y));
        pictures.insert(pixels);
    }
    EXPECT_EQ(pictures.size(), 105u);
    picker->SendMessage(WM_ACTIVATE, WA_INACTIVE, 0);
    ASSERT_TRUE(WaitGui([&] { return picker->GetHWND() == nullptr; }));

    // bob sends a watermelon and a rose: alice's chat shows those two pictures.
    const int32_t now = CTimeValue::GetCurrentTime().GetTime();
    ASSERT_TRUE(bob.Send(kUserMessage, peer::ChatBot::MessageBody("", "bob", Gbk("李明"), "alice", now,
                                                                 "[bs050]" + Gbk("请你吃") + "{#56#}{#63#}")));
    CRichEditUI* view = window.GetShowEdit();
    ASSERT_TRUE(WaitGui([&] { return view->GetPictureCount() == 2; }));
    window.GetPaintManager()->UpdateLayout();
    const QImage chat = window.GetPaintManager()->Grab().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(chat.save(QString::fromStdString(testing_support::OutputDir() + "/chat-emoticons.png")));
    const int numbers[] = {56, 63};
    for (int i = 0; i < 2; ++i) {
        RichPictureInfo info;
        ASSERT_TRUE(WaitGui([&] { return view->GetPicture(i, info) && info.hasRect; }));
        EXPECT_EQ(info.number, numbers[i]);
        EXPECT_EQ(info.path, GetDataManager().GetFaceList().GetFace(numbers[i])->m_strFileName);
    }
}

TEST_F(ChatWindowsFace, APastedPictureIsFiledInThePictureCacheAndSentByItsName)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    LogInAlice();
    MergeChatInterface& window = OpenChat(0, "bob");
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(QColor(0x20, 0x80, 0xE0));
    QGuiApplication::clipboard()->setImage(picture);
    CRichEditUI* input = window.GetInputEdit();
    Key(input, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(WaitGui([&] { return input->GetPictureCount() == 1; }));
    RichPictureInfo info;
    ASSERT_TRUE(input->GetPicture(0, info));
    const std::string name = CVLTPictureCache::GetFileMD5(info.path);
    ASSERT_EQ(name.size(), 32u);
    // Filed in the cache's month folder under its name.
    EXPECT_FALSE(client->data.GetImageCacheFilePath(name, CVLTPictureCache::GetCurrentMonthText(), false).empty());
    window.SendMsg();
    auto frame = bob.WaitFor(kUserMessage, nullptr, 5s);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(FrameText(*frame).substr(7), "<#pic=" + name + ">");
}

}  // namespace
