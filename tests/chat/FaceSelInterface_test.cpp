// The emoticon picker: its place above the button, a pick with the mouse going into the chat's input as
// "{#n#}", closing without a pick (a click beside the emoticons, the lost activation), the answer to the
// parent on every close, and one picker per chat window.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>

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

void ClickCell(FaceSelInterface& picker, int cell)
{
    CFaceCtrlUI* grid = picker.GetFaceCtrl();
    ASSERT_NE(grid, nullptr);
    const QPoint at = grid->GetCellRect(cell).center();
    controls_test::Mouse(picker, QEvent::MouseMove, at);
    controls_test::Mouse(picker, QEvent::MouseButtonPress, at, Qt::LeftButton);
    controls_test::Mouse(picker, QEvent::MouseButtonRelease, at, Qt::LeftButton);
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
