// The program's message box: its answers for every button kind, from the GUI thread (modal) and from a
// worker (which waits while the GUI keeps running), its sizing from the texts, the notice mode, and that
// nobody waits for it when there is no loop or the router shuts down.
#include "shell/ShowMessageBox.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QLineEdit>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "platform/Cp936.h"
#include "shell/MessageBoxInterface.h"
#include "shell/MessageBoxTestSupport.h"
#include "toolkit/FileDialogs.h"
#include "shell/ShellTestSupport.h"
#include "support/FileDialogDriver.h"
#include "support/FocusingDesktop.h"
#include "support/TestSupport.h"
#include "support/WithdrawingDesktop.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CCheckBoxUI.h"
#include "toolkit/COptionUI.h"
#include "toolkit/CRichEditUI.h"
#include "toolkit/CTabLayoutUI.h"

using controls_test::App;
using controls_test::Pump;

namespace {

using shell_test::OpenMessageBoxes;

CControlUI* Control(MessageBoxInterface* box, const char* name) { return box->GetPaintManager()->FindControl(name); }

// How many pixels of the box's outermost ring are not its border's colour (the title bar and the button
// bar reach the edge; the border has to show over them).
int EdgePixelsOffTheBorder(MessageBoxInterface* box)
{
    const QImage shot = box->GetPaintManager()->Grab();
    const QRgb border = box->GetPaintManager()->GetRoot()->GetBorderColor() & 0xFFFFFFu;
    int off = 0;
    for (int x = 0; x < shot.width(); ++x)
        for (int y : {0, shot.height() - 1}) off += (shot.pixel(x, y) & 0xFFFFFFu) != border;
    for (int y = 1; y < shot.height() - 1; ++y)
        for (int x : {0, shot.width() - 1}) off += (shot.pixel(x, y) & 0xFFFFFFu) != border;
    return off;
}

void Click(MessageBoxInterface* box, const char* name)
{
    CControlUI* c = Control(box, name);
    ASSERT_NE(c, nullptr) << name;
    ASSERT_TRUE(c->IsVisible()) << name;
    controls_test::Mouse(*box, QEvent::MouseMove, c->GetPos().center());
    controls_test::Mouse(*box, QEvent::MouseButtonPress, c->GetPos().center(), Qt::LeftButton);
    controls_test::Mouse(*box, QEvent::MouseButtonRelease, c->GetPos().center(), Qt::LeftButton);
}

QString Utf8(const char* s) { return QString::fromUtf8(s); }

// Where a screenshot of this suite goes (the folder is made when missing: any test may run first).
QString ShellPng(const char* name)
{
    const QString dir = QString::fromStdString(testing_support::OutputDir()) + "/shell";
    QDir().mkpath(dir);
    return dir + "/" + name + ".png";
}
std::string Gbk(const char* utf8) { return platform::Utf8StdToGbk(utf8); }

// How long a test waits for the box to show, take the keyboard or answer: far beyond a slow run under load,
// short enough that a box left waiting fails the test instead of hanging it.
constexpr std::chrono::milliseconds kBoxWait{5000};

// Calls `call` the way `fromWorker` says and, once a new box is up, lets `act` work on it (on the GUI
// thread); returns the call's answer. A box still open kBoxWait after `act` is closed (answer 0) and the
// test fails, instead of waiting in the box's loop for an answer that does not come.
int RunBox(bool fromWorker, const std::function<int()>& call, const std::function<void(MessageBoxInterface*)>& act)
{
    App();
    const std::vector<MessageBoxInterface*> before = OpenMessageBoxes();
    MessageBoxInterface* acted = nullptr;
    bool acting = false;   // `act` may run the GUI loop while it waits
    std::chrono::steady_clock::time_point actedAt;
    bool closedByTest = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const std::vector<MessageBoxInterface*> open = OpenMessageBoxes();
        if (acted) {
            // Compared by address only: the box deletes itself once closed.
            if (acting || closedByTest || std::find(open.begin(), open.end(), acted) == open.end()) return;
            if (std::chrono::steady_clock::now() - actedAt < kBoxWait) return;
            closedByTest = true;
            ADD_FAILURE() << "the box was still open " << kBoxWait.count() << " ms after the test acted on it";
            acted->Close(0);
            return;
        }
        for (MessageBoxInterface* box : open) {
            if (std::find(before.begin(), before.end(), box) != before.end()) continue;
            acted = box;
            acting = true;
            box->GetPaintManager()->UpdateLayout();
            act(box);
            acting = false;
            actedAt = std::chrono::steady_clock::now();
            return;
        }
    });
    poll.start();
    if (!fromWorker) {
        const int answer = call();
        EXPECT_NE(acted, nullptr);
        return answer;
    }
    std::atomic<int> answer{-1};
    std::thread worker([&] { answer = call(); });
    const bool answered = shell_test::WaitGui([&] { return answer.load() != -1; }, 2 * kBoxWait);
    worker.join();
    EXPECT_TRUE(answered);
    EXPECT_NE(acted, nullptr);
    return answer.load();
}

}  // namespace

TEST(ShowMessageBox, EachButtonAnswersItsValueFromTheGuiThreadAndFromAWorker)
{
    struct Case {
        int type;
        int buttons;
        std::vector<const char*> clicks;
        int expected;
    };
    const Case cases[] = {
        {0, 0, {"IDOKButton"}, 1},
        {1, 1, {"IDOKButton"}, 1},
        {1, 1, {"CancleButton"}, 0},
        {2, 1, {"CloseButton"}, 0},
        {7, 0, {"IDOKButton"}, 1},                           // a type outside 0..3 answers OK as 1
        {3, 1, {"IDOKButton"}, 1},                           // first option selected when opened
        {3, 1, {"MsgBoxSecondOption", "IDOKButton"}, 2},
        {3, 1, {"MsgBoxSecondOption", "MsgBoxFristOption", "IDOKButton"}, 1},
        {3, 1, {"MsgBoxSecondOption", "CancleButton"}, 0},
        {3, 0, {"MsgBoxSecondOption", "CloseButton"}, 0},
    };
    for (bool fromWorker : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << (fromWorker ? "worker" : "GUI") << " type " << c.type << " buttons "
                                            << c.buttons << " expect " << c.expected);
            const int answer = RunBox(
                fromWorker,
                [&] { return ShowMessageBox(nullptr, Utf8("保存成功"), Utf8("提示"), c.type, c.buttons, Utf8("仅本次"), Utf8("总是")); },
                [&](MessageBoxInterface* box) {
                    for (const char* name : c.clicks) Click(box, name);
                });
            EXPECT_EQ(answer, c.expected);
        }
    }
    Pump(150);   // the boxes' deferred deletion
    EXPECT_TRUE(OpenMessageBoxes().empty());
}

TEST(ShowMessageBox, ShowsTheTextsPictureAndButtonsOfItsKind)
{
    struct Case {
        int type;
        int buttons;
        const char* picture;
        int modelPage;
        bool cancelShown;
    };
    const Case cases[] = {
        {0, 0, "res='235'", 0, false},
        {1, 1, "res='302'", 0, true},
        {2, 1, "res='276'", 0, true},
        {3, 1, "res='276'", 1, true},
        {9, 5, "res='302'", 0, true},   // unknown type and buttons: the layout's picture and both buttons
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type);
        RunBox(
            false,
            [&] {
                return ShowMessageBox(nullptr, Utf8("是否删除好友“张三”？\r\n删除后无法恢复。 100% <b>"), Utf8("删除好友"),
                                      c.type, c.buttons, Utf8("同时删除聊天记录"), Utf8("保留聊天记录"));
            },
            [&](MessageBoxInterface* box) {
                EXPECT_EQ(Control(box, "MsgBoxTitleLabel")->GetText(), Utf8("删除好友"));
                // Shown as given: the percent sign and the angle brackets stay text.
                EXPECT_EQ(Control(box, "MsgBoxContentTextLabel")->GetText(), Utf8("是否删除好友“张三”？\n删除后无法恢复。 100% <b>"));
                EXPECT_TRUE(Control(box, "MsgBoxIconLabel")->GetBkImage().contains(c.picture));
                EXPECT_EQ(static_cast<CTabLayoutUI*>(Control(box, "MsgBoxModelTab"))->GetCurSel(), c.modelPage);
                EXPECT_TRUE(Control(box, "IDOKButton")->IsVisible());
                EXPECT_EQ(Control(box, "CancleButton")->IsVisible(), c.cancelShown);
                EXPECT_EQ(EdgePixelsOffTheBorder(box), 0);
                if (c.type == 3) {
                    EXPECT_EQ(Control(box, "MsgBoxFristOption")->GetText(), Utf8("同时删除聊天记录"));
                    EXPECT_EQ(Control(box, "MsgBoxSecondOption")->GetText(), Utf8("保留聊天记录"));
                    EXPECT_TRUE(static_cast<COptionUI*>(Control(box, "MsgBoxFristOption"))->IsSelected());
                    EXPECT_TRUE(box->GetPaintManager()->Grab().save(ShellPng("messagebox-choice")));
                }
                if (c.type == 1) {
                    // Escape does not close the box; Alt+C is the Cancel button.
                    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                    QApplication::sendEvent(box->GetWidget(), &esc);
                    EXPECT_FALSE(box->IsDestroyed());
                    EXPECT_TRUE(box->GetPaintManager()->Grab().save(ShellPng("messagebox")));
                }
                box->Close(0);
            });
    }
    Pump(150);
}

TEST(ShowMessageBox, ShortcutKeysPressTheButtons)
{
    auto press = [](MessageBoxInterface* box, int key) {
        QKeyEvent e(QEvent::KeyPress, key, Qt::AltModifier, QString());
        QApplication::sendEvent(box->GetWidget(), &e);
    };
    EXPECT_EQ(RunBox(false, [] { return ShowMessageBox(nullptr, Utf8("确定退出？"), Utf8("提示"), 0, 1); },
                  [&](MessageBoxInterface* box) { press(box, Qt::Key_S); }),
              1);
    EXPECT_EQ(RunBox(false, [] { return ShowMessageBox(nullptr, Utf8("确定退出？"), Utf8("提示"), 0, 1); },
                  [&](MessageBoxInterface* box) { press(box, Qt::Key_C); }),
              0);
    Pump(150);
}

TEST(ShowMessageBox, AnsweredFromTheKeyboardWithTabAndReturnOrSpace)
{
    // Once the desktop has activated the box, the keyboard is on the box itself with its OK button focused:
    // Return or Space presses the focused button, so Return alone answers OK; Tab walks the box's controls in
    // layout order from there, round to the first; Escape is swallowed on the way. Each key goes where the
    // keyboard focus is, as the desktop sends it.
    auto type = [](int key) {
        QWidget* target = QApplication::focusWidget();
        if (!target) return false;
        QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_Space ? " " : QString());
        QApplication::sendEvent(target, &e);
        return true;
    };
    auto focusName = [](MessageBoxInterface* box) {
        CControlUI* focus = box->GetPaintManager()->GetFocus();
        return focus ? focus->GetName() : QString();
    };
    struct Case {
        int buttons;
        std::vector<const char*> tabs;   // the focus after each Tab from the box's opening
        int press;                       // the key then
        int expected;
    };
    const Case cases[] = {
        {1, {}, Qt::Key_Return, 1},
        {1, {"CancleButton"}, Qt::Key_Space, 0},
        {1, {"CancleButton", "CloseButton"}, Qt::Key_Return, 0},
        {0, {}, Qt::Key_Space, 1},
        {0, {"CloseButton", "MsgBoxContentTextLabel", "IDOKButton"}, Qt::Key_Return, 1},   // round
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "buttons " << c.buttons << " tabs " << c.tabs.size());
        const int answer = RunBox(
            false, [&] { return ShowMessageBox(nullptr, Utf8("确定删除这条记录吗？"), Utf8("提示"), 0, c.buttons); },
            [&](MessageBoxInterface* box) {
                // Keys reach a window once it is active; the box must then hold the keyboard itself.
                if (!shell_test::WaitGui([&] { return box->GetWidget()->isActiveWindow(); }, kBoxWait)) {
                    ADD_FAILURE() << "the box was not activated";
                    box->Close(0);
                    return;
                }
                EXPECT_EQ(QApplication::focusWidget(), box->GetWidget()) << "the keyboard is not on the box";
                EXPECT_EQ(focusName(box), QString("IDOKButton")) << "the OK button has not the focus at opening";
                ASSERT_TRUE(type(Qt::Key_Escape));
                for (const char* expected : c.tabs) {
                    ASSERT_TRUE(type(Qt::Key_Tab));
                    if (!shell_test::WaitGui([&] { return focusName(box) == Utf8(expected); }, kBoxWait)) {
                        ADD_FAILURE() << "Tab went to \"" << focusName(box).toStdString() << "\" instead of " << expected;
                        box->Close(0);
                        return;
                    }
                }
                ASSERT_TRUE(type(Qt::Key_Escape));
                EXPECT_TRUE(box->IsWindowVisible()) << "Escape is swallowed";
                ASSERT_TRUE(type(c.press));
            });
        EXPECT_EQ(answer, c.expected);
    }
    Pump(150);
}

TEST(ShowMessageBox, LongTextScrollsInASelectableReadOnlyEdit)
{
    QString text;
    for (int i = 1; i <= 80; ++i) text += Utf8("第%1行：账号到期提醒的详细说明\r\n").arg(i);
    RunBox(false, [&] { return ShowMessageBox(nullptr, text, Utf8("提示"), 0, 0); },
           [&](MessageBoxInterface* box) {
               auto* content = dynamic_cast<CRichEditUI*>(Control(box, "MsgBoxContentTextLabel"));
               ASSERT_NE(content, nullptr);
               EXPECT_TRUE(content->IsReadOnly());
               EXPECT_EQ(content->GetLineCount(), 81);
               // The box stays on the screen; the text scrolls inside it.
               const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
               EXPECT_LE(box->GetWindowRect().height(), work.height());
               EXPECT_GT(content->GetTextEdit()->verticalScrollBar()->maximum(), 0);
               content->SelectAll();
               content->Copy();
               EXPECT_TRUE(QApplication::clipboard()->text().startsWith(Utf8("第1行：")));
               EXPECT_TRUE(box->GetPaintManager()->Grab().save(ShellPng("messagebox-long")));
               Click(box, "IDOKButton");
           });
    Pump(150);
}

TEST(ShowMessageBox, SizeFollowsTheTexts)
{
    App();
    struct Case {
        const char* name;
        const char* text;
        const char* title;
        int type;
        const char* firstOption;
        const char* secondOption;
        int height;
        // Width: 0 the minimum 240; 1 the longest line in font 2 + 98; 2 the title in font 1 + 70; 3 the
        // longer option (bytes) in font 0 + 149.
        int widthFrom;
        const char* measured;
        bool vcenter;
    };
    const std::string longLine(60, 'W');
    const std::string narrowLine(80, 'i');
    const std::string sameBytesNarrowFirst = narrowLine + "\r\n" + std::string(80, 'W');
    const Case cases[] = {
        {"one short line", "操作成功", "提示", 0, "", "", 140, 0, "", false},
        {"one short line, choice", "操作成功", "提示", 3, "是", "否", 180, 0, "", false},
        {"three lines, blank lines between", "第一行\r\n\r\n第二行\n\n\r第三行\r\n", "提示", 0, "", "", 180, 0, "", false},
        {"empty text", "", "提示", 0, "", "", 120, 0, "", false},
        {"empty text, choice", "", "提示", 3, "是", "否", 160, 0, "", false},
        {"long line", longLine.c_str(), "提示", 1, "", "", 140, 1, longLine.c_str(), true},
        {"wide title", "短", "这是一个非常非常非常非常长的标题文字", 0, "", "", 140, 2, "这是一个非常非常非常非常长的标题文字", false},
        {"same bytes: the first line decides", sameBytesNarrowFirst.c_str(), "提示", 0, "", "", 160, 1,
         narrowLine.c_str(), true},
        {"wide options", "选择", "提示", 3, "短", "一个相当长的第二个选项文字说明", 180, 3, "一个相当长的第二个选项文字说明", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* box = new MessageBoxInterface;
        ASSERT_NE(box->Create(nullptr, QString(), UI_WNDSTYLE_DIALOG & ~WS_VISIBLE, WS_EX_TOOLWINDOW), nullptr);
        box->SetContentText(Utf8(c.text));
        box->SetTitleText(Utf8(c.title));
        box->SetMsgBoxType(c.type);
        box->SetMsgBoxButtons(1);
        if (c.type == 3) box->SetMsgBoxOptions(Utf8(c.firstOption), Utf8(c.secondOption));
        box->AdjustWindowSize();
        CPaintManagerUI* pm = box->GetPaintManager();
        int width = 240;
        if (c.widthFrom == 1) width = pm->GetTextSize(Utf8(c.measured), 2).width() + 98;
        if (c.widthFrom == 2) width = pm->GetTextSize(Utf8(c.measured), 1).width() + 70;
        if (c.widthFrom == 3) width = pm->GetTextSize(Utf8(c.measured), 0).width() + 149;
        EXPECT_GT(width, c.widthFrom == 0 ? 0 : 240);
        EXPECT_EQ(box->GetWidget()->size(), QSize(width, c.height));
        EXPECT_EQ(box->GetWidget()->windowTitle(), Utf8(c.title));   // what the desktop's window list shows
        EXPECT_EQ((Control(box, "MsgBoxContentTextLabel")->GetTextStyle() & DT_VCENTER) != 0, c.vcenter);
        if (c.type == 3) {
            EXPECT_EQ(Control(box, "MsgBoxModelTab")->GetFixedHeight(), 54);
        }
        box->Close(0);
        Pump(5);
    }
    // More text, bigger box.
    auto sizeFor = [](const QString& text) {
        auto* box = new MessageBoxInterface;
        box->Create(nullptr, QString(), UI_WNDSTYLE_DIALOG & ~WS_VISIBLE, WS_EX_TOOLWINDOW);
        box->SetContentText(text);
        box->SetTitleText("x");
        box->SetMsgBoxType(0);
        box->AdjustWindowSize();
        const QSize size = box->GetWidget()->size();
        box->Close(0);
        Pump(5);
        return size;
    };
    const QSize small = sizeFor("ok"), wide = sizeFor(QString(80, 'x')), tall = sizeFor("a\nb\nc\nd");
    EXPECT_GT(wide.width(), small.width());
    EXPECT_EQ(wide.height(), small.height());
    EXPECT_GT(tall.height(), small.height());
    // A text far beyond the measured bytes is neither a failure nor read past.
    const QSize huge = sizeFor(QString(5000, QChar(0x4E2D)));
    EXPECT_GT(huge.width(), 240);
    Pump(150);
}

TEST(ShowMessageBox, GbkTextsAreShownAsTheirCharacters)
{
    const int answer = RunBox(false, [] { return ShowMessageBoxGbk(nullptr, Gbk("密码错误，请重新输入 %s %d"), Gbk("登录失败"), 1, 0); },
                           [](MessageBoxInterface* box) {
                               EXPECT_EQ(Control(box, "MsgBoxContentTextLabel")->GetText(), Utf8("密码错误，请重新输入 %s %d"));
                               EXPECT_EQ(Control(box, "MsgBoxTitleLabel")->GetText(), Utf8("登录失败"));
                               Click(box, "IDOKButton");
                           });
    EXPECT_EQ(answer, 1);
    Pump(150);
}

TEST(ShowMessageBox, WorkerWaitsWhileTheGuiKeepsRunningAndOwnerIsDisabled)
{
    App();
    controls_test::RecordingWindow owner("test/gallery.xml");
    owner.SetAutoDelete(false);
    controls_test::CreateShown(owner);
    const HWND ownerHwnd = owner.GetHWND();
    std::atomic<int> answer{-1};
    std::thread worker([&] { answer = ShowMessageBox(ownerHwnd, Utf8("文件发送失败"), Utf8("提示"), 3, 1, Utf8("重试"), Utf8("放弃")); });
    ASSERT_TRUE(shell_test::WaitGui([&] { return !OpenMessageBoxes().empty(); }));
    MessageBoxInterface* box = OpenMessageBoxes().back();
    EXPECT_FALSE(owner.GetWidget()->isEnabled());
    // The GUI thread is not blocked: timers and posted work run while the worker waits.
    bool timerRan = false;
    QTimer::singleShot(10, [&] { timerRan = true; });
    ASSERT_TRUE(shell_test::WaitGui([&] { return timerRan; }));
    EXPECT_EQ(answer.load(), -1);
    box->GetPaintManager()->UpdateLayout();
    Click(box, "MsgBoxSecondOption");
    Click(box, "IDOKButton");
    ASSERT_TRUE(shell_test::WaitGui([&] { return answer.load() != -1; }));
    worker.join();
    EXPECT_EQ(answer.load(), 2);
    EXPECT_TRUE(owner.GetWidget()->isEnabled());
    owner.Close(0);
    Pump(150);
}

// A box the program raises by itself (a peer's invitation, the log conversion's question after an automatic
// log-in) finds the user at work in one of its windows, its owner too: it shows without asking for the keys,
// asks for attention and leaves its owner usable. The offscreen platform gives every new window the keys, as
// some window managers do: the box gives them back to the window the user types in. No key answers it, neither
// one that reaches it nor the keys the desktop hands it when the window that had them closes, until the user
// clicks it; then its keys answer it (Escape as Cancel) and the keys go back where the user was typing. From the
// GUI thread (modal) and from a worker alike.
TEST(ShowMessageBox, AnUnaskedBoxIsAnsweredByKeysOnlyAfterTheUserTurnedToIt)
{
    App();
    controls_test::RecordingWindow owner("test/gallery.xml");
    owner.SetAutoDelete(false);
    controls_test::CreateShown(owner);
    QWidget chat;   // where the user types
    auto* input = new QLineEdit(&chat);
    chat.show();
    MessageBoxManner manner;
    manner.unasked = true;
    manner.escapeCancels = true;
    const struct {
        const char* what;
        bool inChat;         // the keys are in the chat, else in the box's owner
        bool chatCloses;     // the chat closes while the box waits, and the desktop gives the box its keys
        int answerKey;       // what the user presses once he has clicked the box
        int answer;
    } cases[] = {
        {"typing in a chat", true, false, Qt::Key_Escape, 0},
        {"typing in the owner", false, false, Qt::Key_Escape, 0},
        {"the chat with the keys closes", true, true, Qt::Key_Return, 1},
    };
    for (const auto& c : cases) {
        for (bool fromWorker : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.what << (fromWorker ? ", worker" : ", GUI"));
            chat.show();
            QWidget* active = c.inChat ? &chat : owner.GetWidget();
            active->activateWindow();
            if (c.inChat) input->setFocus();
            input->clear();
            ASSERT_TRUE(shell_test::WaitGui([&] { return active->isActiveWindow(); }));
            shell_test::MessageBoxShows shows;
            shell_test::MessageBoxActivations activations;
            const int answer = RunBox(
                fromWorker,
                [&] { return ShowMessageBox(owner.GetHWND(), Utf8("李明 邀请你加入 Traders(800002)"), Utf8("群邀请提示"), 1, 1, QString(), QString(), manner); },
                [&](MessageBoxInterface* box) {
                    EXPECT_TRUE(owner.GetWidget()->isEnabled()) << "the owner is blocked";
                    // Activated by the platform as it came up, the box gives the keys back: the user types on.
                    if (!shell_test::WaitGui([&] { return activations.count > 0 && active->isActiveWindow(); }, kBoxWait)) {
                        ADD_FAILURE() << "the keys did not come back";
                        box->Close(7);
                        return;
                    }
                    testing_support::TypeText("b");
                    if (c.inChat) {
                        EXPECT_EQ(input->text(), "b");
                    }
                    if (c.inChat && !c.chatCloses && fromWorker) box->GetPaintManager()->Grab().save(ShellPng("unasked_box_waiting"));
                    if (c.chatCloses) {
                        // Past the moment of its coming up the box takes keys like any window.
                        if (!shell_test::WaitGui([&] { return !(box->GetWidget()->windowFlags() & Qt::WindowDoesNotAcceptFocus); }, kBoxWait)) {
                            ADD_FAILURE() << "the box never takes keys";
                            box->Close(7);
                            return;
                        }
                        chat.hide();
                        box->GetWidget()->activateWindow();   // the desktop's choice
                        if (!shell_test::WaitGui([&] { return box->GetWidget()->isActiveWindow(); }, kBoxWait)) {
                            ADD_FAILURE() << "the box cannot be activated";
                            box->Close(7);
                            return;
                        }
                        testing_support::TypeKey(Qt::Key_Escape);   // meant for the chat that closed
                        testing_support::TypeKey(Qt::Key_Return);
                    } else {
                        for (int key : {Qt::Key_Return, Qt::Key_Escape}) {   // keys that reach the box anyway
                            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
                            QApplication::sendEvent(box->GetWidget(), &press);
                        }
                    }
                    // The user turns to the box: a click on it, then a key.
                    testing_support::ClickAt(box->GetWidget(), Control(box, "MsgBoxTitleLabel")->GetPos().center());
                    if (!shell_test::WaitGui([&] { return box->GetWidget()->isActiveWindow(); }, kBoxWait)) {
                        ADD_FAILURE() << "the click did not bring the box forward";
                        box->Close(7);
                        return;
                    }
                    testing_support::TypeKey(c.answerKey);
                });
            EXPECT_EQ(answer, c.answer);
            EXPECT_EQ(shows.withoutFocus, std::vector<bool>{true});
            EXPECT_EQ(shows.takingNoKeys, std::vector<bool>{true});
            if (c.inChat && !c.chatCloses) {
                EXPECT_TRUE(shell_test::WaitGui([&] { return chat.isActiveWindow() && QApplication::focusWidget() == input; }));
            }
        }
    }
    owner.Close(0);
    Pump(150);
}

// A box a peer brings up while the user has a file chooser open (a modal dialog of Qt's, which holds all the
// program's input) waits unseen until the chooser closes, and then comes up and is answered by her click: from
// a worker (the link's boxes) and from the GUI thread alike.
TEST(ShowMessageBox, APeersBoxWaitsUnseenWhileAFileChooserIsOpen)
{
    App();
    controls_test::RecordingWindow owner("test/gallery.xml");
    owner.SetAutoDelete(false);
    controls_test::CreateShown(owner);
    MessageBoxManner manner;
    manner.unasked = true;
    manner.escapeCancels = true;
    for (bool fromWorker : {true, false}) {
        SCOPED_TRACE(fromWorker ? "worker" : "GUI thread");
        std::atomic<int> answer{-1};
        bool boxWhileChooserOpen = false;
        bool clicked = false;
        auto ask = [&] { answer = ShowMessageBox(owner.GetHWND(), Utf8("李明 邀请你加入 Traders(800002)"), Utf8("群邀请提示"), 1, 1, QString(), QString(), manner); };
        std::thread worker;
        // The user answers the box with a click once it is up and the chooser has gone.
        QTimer answerer;
        answerer.setInterval(5);
        QObject::connect(&answerer, &QTimer::timeout, [&] {
            const std::vector<MessageBoxInterface*> open = OpenMessageBoxes();
            if (open.empty() || clicked) return;
            if (testing_support::OpenFileDialog()) {
                boxWhileChooserOpen = true;
                return;
            }
            clicked = true;
            open.front()->GetPaintManager()->UpdateLayout();
            Click(open.front(), "IDOKButton");
        });
        answerer.start();
        std::chrono::steady_clock::time_point askedAt;
        bool asked = false;
        std::vector<std::string> paths;
        testing_support::WithFileDialog(
            [&](QFileDialog* chooser) {
                if (!asked) {
                    asked = true;
                    askedAt = std::chrono::steady_clock::now();
                    if (fromWorker) worker = std::thread(ask);
                    else QTimer::singleShot(0, ask);
                    return false;
                }
                if (std::chrono::steady_clock::now() - askedAt < std::chrono::milliseconds(400)) return false;
                testing_support::PressCancel(chooser);
                return true;
            },
            [&] { return SelectOpenFiles({{Utf8("所有文件"), "*.*"}}, Utf8("打开"), owner.GetHWND(), paths, false); });
        EXPECT_TRUE(shell_test::WaitGui([&] { return answer.load() != -1; }, kBoxWait));
        if (worker.joinable()) worker.join();
        answerer.stop();
        EXPECT_FALSE(boxWhileChooserOpen) << "the box came up over the open chooser, where it cannot be answered";
        EXPECT_EQ(answer.load(), 1);
    }
    owner.Close(0);
    Pump(150);
}

TEST(ShowMessageBox, NoLoopNoAnswer)
{
    App();
    toolkit::SetMessageLoopRunning(false);   // the main loop has ended
    std::atomic<int> fromWorker{-1};
    std::thread worker([&] { fromWorker = ShowMessageBox(nullptr, Utf8("x"), Utf8("y"), 0, 1); });
    worker.join();
    EXPECT_EQ(fromWorker.load(), 0);
    EXPECT_EQ(ShowMessageBox(nullptr, Utf8("x"), Utf8("y"), 0, 1), 0);
    EXPECT_EQ(ShowDueNotifyMessageBox(nullptr, Gbk("x"), Gbk("y")), 0);
    Pump(5);
    EXPECT_TRUE(OpenMessageBoxes().empty());
    // A shut-down router: no box either.
    toolkit::SetMessageLoopRunning(true);
    platform::ShutdownRouter();
    std::thread worker2([&] { fromWorker = ShowMessageBox(nullptr, Utf8("x"), Utf8("y"), 0, 1); });
    worker2.join();
    EXPECT_EQ(fromWorker.load(), 0);
    EXPECT_EQ(ShowMessageBox(nullptr, Utf8("x"), Utf8("y"), 0, 1), 0);
    platform::RestartRouter();
}

TEST(ShowMessageBox, ShutDownReleasesAWaitingWorker)
{
    App();
    // The router shuts down while a worker waits for its box; then the main loop ends while another waits.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "router shut down" : "loop ended");
        toolkit::SetMessageLoopRunning(true);
        std::atomic<int> answer{-1};
        std::thread worker([&] { answer = ShowMessageBox(nullptr, Utf8("正在退出"), Utf8("提示"), 0, 1); });
        ASSERT_TRUE(shell_test::WaitGui([&] { return !OpenMessageBoxes().empty(); }));
        MessageBoxInterface* box = OpenMessageBoxes().back();
        if (round == 0) platform::ShutdownRouter();
        else toolkit::SetMessageLoopRunning(false);
        EXPECT_TRUE(testing_support::WaitUntil([&] { return answer.load() != -1; }));   // no GUI pumping needed
        worker.join();
        EXPECT_EQ(answer.load(), 0);
        box->DestroyWindow();   // what closing the program's windows does
        platform::RestartRouter();
        Pump(150);
    }
    toolkit::SetMessageLoopRunning(true);
}

TEST(ShowDueNotifyMessageBox, TickDecidesTheAnswerAndDetailsOpenASecondBox)
{
    struct Case {
        bool tick;
        const char* button;
        int expected;
    };
    const Case cases[] = {{true, "IDOKButton2", 1}, {false, "IDOKButton2", 0}, {true, "CloseButton", 0}};
    const std::string fullText = Gbk("您的账号将于2026年12月31日到期，到期后将无法登录。续费请联系管理员。%d%s 100%");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        const int answer = RunBox(
            true, [&] { return ShowDueNotifyMessageBox(nullptr, Gbk("账号即将到期 %s"), fullText); },
            [&](MessageBoxInterface* box) {
                EXPECT_EQ(Control(box, "MsgBoxTitleLabel")->GetText(), Utf8("账号到期提醒"));
                EXPECT_EQ(Control(box, "MsgBoxContentTextLabel")->GetText(), Utf8("账号即将到期 %s"));
                EXPECT_EQ(Control(box, "DueNotifyOption")->GetText(), Utf8("我已知晓，不再提醒"));
                EXPECT_FALSE(static_cast<CCheckBoxUI*>(Control(box, "DueNotifyOption"))->GetCheck());
                EXPECT_EQ(static_cast<CTabLayoutUI*>(Control(box, "MsgBoxModelTab"))->GetCurSel(), 2);
                EXPECT_EQ(static_cast<CTabLayoutUI*>(Control(box, "MsgBoxBtnTab"))->GetCurSel(), 1);
                EXPECT_EQ(Control(box, "MsgBoxModelTab")->GetFixedHeight(), 50);
                EXPECT_GE(box->GetWidget()->height(), 180);
                // The details: a second box with the full text; the notice stays open.
                const auto before = OpenMessageBoxes();
                Click(box, "DueNotifyButton");
                Pump(5);
                auto boxes = OpenMessageBoxes();
                ASSERT_EQ(boxes.size(), before.size() + 1);
                MessageBoxInterface* details = nullptr;
                for (MessageBoxInterface* b : boxes)
                    if (std::find(before.begin(), before.end(), b) == before.end()) details = b;
                ASSERT_NE(details, nullptr);
                EXPECT_EQ(Control(details, "MsgBoxContentTextLabel")->GetText(),
                          QString::fromStdU16String(platform::GbkToUtf16(fullText)));
                EXPECT_EQ(Control(details, "MsgBoxTitleLabel")->GetText(), Utf8("账号到期提醒"));
                EXPECT_FALSE(box->IsDestroyed());
                if (c.expected == 1 && c.tick) {
                    box->GetPaintManager()->Grab().save(ShellPng("messagebox-notice"));
                }
                details->GetPaintManager()->UpdateLayout();
                Click(details, "IDOKButton");
                if (c.tick) {
                    Click(box, "DueNotifyOption");
                    EXPECT_TRUE(static_cast<CCheckBoxUI*>(Control(box, "DueNotifyOption"))->GetCheck());
                }
                Click(box, c.button);
            });
        EXPECT_EQ(answer, c.expected);
    }
    Pump(150);
    EXPECT_TRUE(OpenMessageBoxes().empty());
}

// A box opened by a click (the notice's "查看详情" opens the details box) takes Return at once: its OK button
// has the focus, no Tab needed.
TEST(ShowDueNotifyMessageBox, ReturnPressesTheOkButtonOfABoxOpenedByAClick)
{
    auto type = [](int key) {
        QWidget* target = QApplication::focusWidget();
        if (!target) return false;
        QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier, QString());
        QApplication::sendEvent(target, &e);
        return true;
    };
    const int answer = RunBox(
        true, [&] { return ShowDueNotifyMessageBox(nullptr, Gbk("账号即将到期"), Gbk("详情")); },
        [&](MessageBoxInterface* box) {
            ASSERT_TRUE(shell_test::WaitGui([&] { return box->GetWidget()->isActiveWindow(); }, kBoxWait));
            // The server's notice: no key answers it until the user turned to it.
            EXPECT_FALSE(box->AnswersKeys());
            const auto before = OpenMessageBoxes();
            Click(box, "DueNotifyButton");
            MessageBoxInterface* details = nullptr;
            ASSERT_TRUE(shell_test::WaitGui([&] {
                for (MessageBoxInterface* b : OpenMessageBoxes())
                    if (std::find(before.begin(), before.end(), b) == before.end()) details = b;
                return details && details->GetWidget()->isActiveWindow();
            }, kBoxWait));
            ASSERT_TRUE(type(Qt::Key_Return));
            EXPECT_TRUE(shell_test::WaitGui([&] { return OpenMessageBoxes().size() == before.size(); }, kBoxWait))
                << "Return did not close the details box";
            Click(box, "IDOKButton2");
        });
    EXPECT_EQ(answer, 0);
    Pump(150);
    EXPECT_TRUE(OpenMessageBoxes().empty());
}

// A box is made hidden, given its kind (no taskbar button, on top) and shown once, from the GUI thread, from
// a worker and as a notice's details: never hidden while the desktop is still mapping it.
TEST(ShowMessageBox, OpensWithOneShowThatTheDesktopCannotUndo)
{
    App();
    const auto expectKind = [](MessageBoxInterface* box) {
        EXPECT_EQ(box->GetWidget()->windowType(), Qt::Tool);
        EXPECT_TRUE(box->GetWidget()->windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_TRUE(box->IsWindowVisible());
    };
    const struct {
        const char* name;
        bool fromWorker, notice;
    } cases[] = {{"GUI thread", false, false}, {"worker", true, false}, {"notice's details", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::WithdrawingDesktop desktop;
        const int answer = RunBox(
            c.fromWorker,
            [&] {
                return c.notice ? ShowDueNotifyMessageBox(nullptr, Gbk("账号即将到期"), Gbk("账号将于月底到期"))
                                : ShowMessageBox(nullptr, Utf8("保存成功"), Utf8("提示"), 0, 0);
            },
            [&](MessageBoxInterface* box) {
                Pump(5);   // the desktop maps the box before anyone can click it (and close it: a hide)
                expectKind(box);
                if (!c.notice) {
                    Click(box, "IDOKButton");
                    return;
                }
                const auto before = OpenMessageBoxes();
                Click(box, "DueNotifyButton");
                Pump(5);
                MessageBoxInterface* details = nullptr;
                for (MessageBoxInterface* b : OpenMessageBoxes())
                    if (std::find(before.begin(), before.end(), b) == before.end()) details = b;
                ASSERT_NE(details, nullptr);
                expectKind(details);
                details->GetPaintManager()->UpdateLayout();
                Click(details, "IDOKButton");
                Click(box, "CloseButton");
            });
        EXPECT_EQ(answer, c.notice ? 0 : 1);
        Pump(20);
        EXPECT_TRUE(desktop.withdrawn.empty());
    }
    Pump(150);
    EXPECT_TRUE(OpenMessageBoxes().empty());
}

// A text the box is sized for shows in full: no scroll bar, and no line wrapped in two (a scroll bar would
// narrow the text and wrap its longest line).
TEST(ShowMessageBox, TextThatFitsItsLinesShowsWithoutAScrollBar)
{
    struct Case {
        const char* text;
        int lines;
        const char* png;
    };
    const Case cases[] = {
        {"您的账号在另一地点登录，您被迫下线。\r\n如果这不是您本人的操作，那么您的密码很可能已经泄露，建议您修改密码。\r\n"
         "点击\"确定\"将重新登录",
         3, "messagebox-three-lines"},
        {"您的账号在另一地点登录，您被迫下线。\r\n如果这不是您本人的操作，那么您的密码很可能已经泄露，建议您修改密码。", 2, nullptr},
        {"第一行\r\n第二行比第一行长得多的一行文字，把窗口撑宽\r\n第三行\r\n第四行", 4, nullptr},
        {"WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW", 1, nullptr},
    };
    for (bool fromWorker : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.text);
            RunBox(fromWorker, [&] { return ShowMessageBox(nullptr, Utf8(c.text), Utf8("提示"), 0, 1); },
                   [&](MessageBoxInterface* box) {
                       auto* content = dynamic_cast<CRichEditUI*>(Control(box, "MsgBoxContentTextLabel"));
                       ASSERT_NE(content, nullptr);
                       Pump(20);
                       QTextEdit* edit = content->GetTextEdit();
                       EXPECT_EQ(edit->verticalScrollBar()->maximum(), 0);
                       EXPECT_FALSE(edit->verticalScrollBar()->isVisible());
                       EXPECT_LE(edit->document()->size().height(), edit->viewport()->height());
                       EXPECT_EQ(static_cast<int>(edit->document()->size().height() + 0.5),
                                 c.lines * QFontMetrics(edit->document()->defaultFont()).lineSpacing());
                       if (c.png && !fromWorker) {
                           EXPECT_TRUE(box->GetPaintManager()->Grab().save(ShellPng(c.png)));
                       }
                       Click(box, "IDOKButton");
                   });
        }
    }
    Pump(150);
}
