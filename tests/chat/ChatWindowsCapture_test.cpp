// The capture tool run by the program: a chat window's capture button (its window hidden first when the user
// wants it) and "完成" into its input, filed under the local user's picture folder; the quick capture of a
// friend chat; Ctrl+Alt+P at the main window with and without an open chat; a Wayland desktop's box.
#include <gtest/gtest.h>

#include <cstdlib>

#include "chat/CaptureTestSupport.h"
#include "chat/ChatTestSupport.h"
#include "controls/CQDRichEdit.h"
#include "data/CVLTPictureCache.h"
#include "toolkit/CClipboard.h"

using namespace chat_test;
using namespace capture_test;

namespace {

struct ChatWindowsCapture : ChatLinkFixture {
    void SetUp() override
    {
        // The tests' desktop is no Wayland session, whatever the shell that started them runs in.
        for (const char* name : {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE"}) {
            if (const char* value = std::getenv(name)) saved.emplace_back(name, value);
            ::unsetenv(name);
        }
        ChatLinkFixture::SetUp();
    }
    void TearDown() override
    {
        ChatLinkFixture::TearDown();
        for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<std::pair<std::string, std::string>> saved;
    void LogInAliceWithDpi()
    {
        LogInAlice();
        client->desktop.AnswerScreen(FixedScreen);
        client->data.m_ClientOptions.DPI = kScale150;
    }
};

TEST_F(ChatWindowsCapture, DoneFilesTheCaptureUnderTheLocalUserAndPutsItIntoTheChatInput)
{
    Bot("bob", "bob123");
    LogInAliceWithDpi();
    // Logged in under a typed name other than the account: the user's folders are that name's.
    client->data.SetLoginName("AliceDesk");
    client->data.LoadUserPictureData();
    ASSERT_NE(client->data.GetPictureCache().GetRoot().find("/users/AliceDesk/ImageCache"), std::string::npos);
    MergeChatInterface& window = OpenChat(0, "bob");
    client->data.m_UserOptions.HideWindowBeforeCapture = 1;

    bool hiddenDuringTool = false;
    QImage expected;
    OnToolOpen([&](CScreenShotToolDlg& tool) {
        hiddenDuringTool = !window.IsWindowVisible();
        MoveTo(tool, QPoint(700, 200));
        Drag(tool, QPoint(700, 200), QPoint(1100, 500));
        ClickButton(tool, CScreenShotToolDlg::kEllipseCmd);
        Drag(tool, QPoint(760, 260), QPoint(900, 360));
        expected = tool.CopySelection();
        ClickButton(tool, CScreenShotToolDlg::kDoneCmd);
    });
    window.GetPaintManager()->SendNotify(window.FindControl("ScreenshotButton"), "click");
    EXPECT_TRUE(hiddenDuringTool);
    EXPECT_TRUE(window.IsWindowVisible());
    EXPECT_FALSE(window.GetWidget()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

    // A JPEG in the month folder named by the MD5 of its content, shown in the input, sent by that name.
    CRichEditUI* input = window.GetInputEdit();
    ASSERT_TRUE(WaitGui([&] { return input->GetPictureCount() == 1; }));
    std::string text;
    CQDRichEdit::GetEditMsgText(input, text);
    ASSERT_EQ(text.rfind("<#pic=", 0), 0u) << text;
    const std::string name = text.substr(6, 32);
    const std::string file = client->data.GetPictureCache().GetRoot() + "/" + CVLTPictureCache::GetCurrentMonthText() + "/" + name + ".jpg";
    ASSERT_TRUE(platform::FileExists(file)) << file;
    EXPECT_EQ(CVLTPictureCache::GetFileMD5(file), name);
    const QImage saved(QString::fromStdString(file));
    ASSERT_EQ(saved.size(), QSize(400, 300));
    EXPECT_TRUE(Near(QColor(saved.pixel(200, 250)), QColor(expected.pixel(200, 250)), 12));
}

TEST_F(ChatWindowsCapture, QuickCapturePastesTheWholeScreenIntoAFriendChat)
{
    Bot("bob", "bob123");
    LogInAliceWithDpi();
    MergeChatInterface& window = OpenChat(0, "bob");
    CClipboard::Clear();
    ASSERT_TRUE(window.FindControl("FastScreenshotButton")->IsVisible());
    window.GetPaintManager()->SendNotify(window.FindControl("FastScreenshotButton"), "click");
    EXPECT_TRUE(window.IsWindowVisible());
    CRichEditUI* input = window.GetInputEdit();
    ASSERT_TRUE(WaitGui([&] { return input->GetPictureCount() == 1; }));
    RichPictureInfo picture;
    ASSERT_TRUE(input->GetPictureAt(0, picture));
    const QImage pasted(QString::fromStdU16String(platform::GbkToUtf16(picture.path)));
    EXPECT_EQ(pasted.size(), kScreen.size());
}

TEST_F(ChatWindowsCapture, CtrlAltPAtTheMainWindow)
{
    Bot("bob", "bob123");
    LogInAliceWithDpi();
    // With a chat open, the chat captures for itself 200 ms later (its timer 1030).
    MergeChatInterface& window = OpenChat(0, "bob");
    window.ShowWindow(false);
    bool toolRan = false;
    OnToolOpen([&](CScreenShotToolDlg& tool) {
        toolRan = true;
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(tool.GetWidget(), &esc);
    });
    client->main->StartScreenCapture();
    EXPECT_TRUE(window.IsWindowVisible());
    EXPECT_TRUE(window.IsTimerActive(ChatInterface::TM_SCREENSHOT));
    ASSERT_TRUE(WaitGui([&] { return toolRan && !window.IsTimerActive(ChatInterface::TM_SCREENSHOT); }, 3s));

    // Without a chat window the tool runs with no receiver: "完成" leaves the selection on the clipboard.
    window.Close(0);
    ASSERT_TRUE(WaitGui([&] { return client->Merged() == nullptr; }));
    CClipboard::Clear();
    OnToolOpen([&](CScreenShotToolDlg& tool) {
        Drag(tool, QPoint(100, 80), QPoint(300, 200));
        ClickButton(tool, CScreenShotToolDlg::kDoneCmd);
    });
    client->main->StartScreenCapture();
    EXPECT_EQ(CClipboard::GetImage().size(), QSize(200, 120));
}

TEST_F(ChatWindowsCapture, AWaylandDesktopGetsABoxInsteadOfTheTool)
{
    Bot("bob", "bob123");
    LogInAliceWithDpi();
    MergeChatInterface& window = OpenChat(0, "bob");
    std::vector<QString> boxes;
    client->desktop.AnswerBoxes([&](const testing_support::AskedBox& box) {
        const QString& text = box.text;
        const QString& title = box.title;
        const int buttons = box.buttons;
        boxes.push_back(title + "|" + QString::number(buttons) + "|" + text);
        return 1;
    });
    bool opened = false;
    OnToolOpen([&](CScreenShotToolDlg& tool) {
        opened = true;
        tool.Close(2);
    });
    const struct {
        const char* name;
        const char* value;
    } desktops[] = {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "wayland"}};
    // The desktop's own screen tells.
    client->desktop.AnswerScreen({});
    for (const auto& d : desktops) {
        ::setenv(d.name, d.value, 1);
        window.OnBtn_Screen();
        ::unsetenv(d.name);
    }
    Pump(30);
    EXPECT_FALSE(opened);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], QString::fromUtf8("截图提醒|0|") + CScreenShotToolDlg::RefusalText());
    EXPECT_TRUE(window.IsWindowVisible());
    // Back on X11 (or the tests' screen) the tool opens.
    client->desktop.AnswerScreen(FixedScreen);
    window.OnBtn_Screen();
    EXPECT_TRUE(opened);
}

}  // namespace
