// Keyboard over the drawn controls: Tab order through buttons and hosted editors, the focus frame, Return
// and Space on a focused button, Alt+letter access keys.
#include "toolkit/CPaintManagerUI.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMouseEvent>
#include <QWindow>
#include <QTextEdit>

#include "toolkit/CEditUI.h"
#include "toolkit/CRichEditUI.h"
#include "toolkit/ToolkitTestSupport.h"

using namespace toolkit_test;

namespace {

// The widget the keyboard types into: the focused hosted editor, else the window's own widget.
QWidget* KeyTarget(RecordingWindow& w)
{
    CControlUI* focus = w.Manager().GetFocus();
    if (focus && focus->GetHostedWidget()) return focus->GetHostedWidget();
    return w.GetWidget();
}

QString FocusName(RecordingWindow& w)
{
    CControlUI* focus = w.Manager().GetFocus();
    return focus ? focus->GetName() : QString();
}

struct Keyboard : ::testing::Test {
    void SetUp() override
    {
        App();
        w = new RecordingWindow("test/gallery2.xml");
        CreateShown(*w);
    }
    void TearDown() override
    {
        w->Close(0);
        Pump(150);
    }
    RecordingWindow* w = nullptr;
};

}  // namespace

TEST(AccessKey, FromAmpersandOrUnderlinedMarkup)
{
    struct Case {
        const char* text;
        QChar key;
    } cases[] = {{"确定(&S)", u'S'}, {"取消(&c)", u'C'}, {"确定(<u>S</u>)", u'S'}, {"保存&&退出", QChar()},
                 {"a&&b(&X)", u'X'},  {"确定", QChar()},   {"&", QChar()},           {"<u>长</u>", u'长'}};
    for (const Case& c : cases) EXPECT_EQ(toolkit::AccessKeyOf(QString::fromUtf8(c.text)), c.key) << c.text;
}

TEST_F(Keyboard, TabVisitsEveryEnabledControlInLayoutOrderAndBack)
{
    w->Find("NoteEdit")->SetEnabled(false);   // a disabled control is passed over
    w->Manager().SetFocus(nullptr);
    const QStringList order{"MenuButton", "CloseButton", "AccountEdit", "ShowEdit", "InputEdit", "IDOKButton",
                            "CancleButton", "MenuButton"};
    QStringList seen;
    for (int i = 0; i < order.size(); ++i) {
        Key(KeyTarget(*w), Qt::Key_Tab);
        seen << FocusName(*w);
        CControlUI* focus = w->Manager().GetFocus();
        ASSERT_NE(focus, nullptr);
        // The keyboard follows: an editor has Qt's focus, a drawn control the window's widget.
        QWidget* expected = focus->GetHostedWidget() ? focus->GetHostedWidget() : w->GetWidget();
        EXPECT_TRUE(expected->hasFocus()) << seen.back().toStdString();
    }
    EXPECT_EQ(seen, order);
    QStringList back;
    for (int i = 0; i < 3; ++i) {
        Key(KeyTarget(*w), Qt::Key_Backtab, QString(), Qt::ShiftModifier);
        back << FocusName(*w);
    }
    EXPECT_EQ(back, (QStringList{"CancleButton", "IDOKButton", "InputEdit"}));
    // The input took no tab character on the way.
    EXPECT_EQ(static_cast<CRichEditUI*>(w->Find("InputEdit"))->GetText(), "");
}

// A combo whose list opens under a field is that field's arrow, reached by the mouse: Tab and Shift+Tab pass it and
// the buttons of its list's rows, and from a control that takes no stop (the arrow once clicked, a label) they go on
// from its place; a combo of its own is a stop. The focus before each key, and where the key takes it.
TEST(TabStops, AFieldsArrowIsPassedAndTheFocusMovesOnFromItsPlace)
{
    App();
    auto* w = new RecordingWindow("test/tabstops.xml");
    CreateShown(*w);
    const struct {
        const char* from;
        bool forward;
        const char* to;
    } cases[] = {
        {"AccountEdit", true, "PasswordEdit"},   // the account, Tab, the password
        {"PasswordEdit", false, "AccountEdit"},
        {"AccountArrow", true, "PasswordEdit"},
        {"AccountArrow", false, "AccountEdit"},
        {"PasswordLabel", true, "PasswordEdit"},
        {"PasswordLabel", false, "AccountEdit"},
        {"PasswordEdit", true, "KindCombo"},
        {"KindCombo", true, "OKButton"},
    };
    for (const auto& c : cases) {
        w->Manager().SetFocus(w->Find(c.from));
        ASSERT_EQ(FocusName(*w).toStdString(), c.from);
        if (c.forward) Key(KeyTarget(*w), Qt::Key_Tab);
        else Key(KeyTarget(*w), Qt::Key_Backtab, QString(), Qt::ShiftModifier);
        EXPECT_EQ(FocusName(*w).toStdString(), c.to) << c.from << (c.forward ? ", Tab" : ", Shift+Tab");
    }
    SaveScreenshot(w->Manager().Grab(), "tab-stops.png");
    w->Close(0);
    Pump(150);
}

TEST_F(Keyboard, FocusedButtonShowsAFrameAndIsPressedWithReturnOrSpace)
{
    CControlUI* ok = w->Find("IDOKButton");
    const QImage before = w->Manager().Grab().copy(ok->GetPos());
    while (FocusName(*w) != "IDOKButton") Key(KeyTarget(*w), Qt::Key_Tab);
    const QImage focused = w->Manager().Grab();
    SaveScreenshot(focused, "gallery-2-focus.png");
    EXPECT_NE(focused.copy(ok->GetPos()), before) << "the focused button shows it";
    for (int key : {Qt::Key_Return, Qt::Key_Space}) {
        w->notes.clear();
        Key(KeyTarget(*w), key, key == Qt::Key_Space ? " " : "\r");
        const auto clicks = w->Of("click");
        ASSERT_EQ(clicks.size(), 1u) << key;
        EXPECT_EQ(clicks[0].sender, "IDOKButton");
    }
    // A mouse click hides the frame again.
    ClickControl(*w, w->Find("TitleLabel"));
    EXPECT_FALSE(w->Manager().IsFocusCueShown());
}

// An edit whose Return ends the editing by giving the keys to another control of the window, as the main window's
// signature line and a group's new name give them to the friend tree: the Return was the edit's, and the control
// that has the keys now never gets it too (a button is not pressed, the tree's selected row not opened).
TEST(KeyboardAfterAnEditsReturn, NeverReachesTheControlTheReturnGaveTheKeysTo)
{
    App();
    struct EndsEditingOnReturn : RecordingWindow {
        using RecordingWindow::RecordingWindow;
        void Notify(TNotifyUI& msg) override
        {
            RecordingWindow::Notify(msg);
            if (msg.sType == "return" && msg.pSender == Find("AccountEdit")) m_pm.SetFocus(Find("IDOKButton"));
        }
    };
    for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(key == Qt::Key_Return ? "Return" : "Enter");
        auto* w = new EndsEditingOnReturn("test/gallery2.xml");
        CreateShown(*w);
        CControlUI* edit = w->Find("AccountEdit");
        w->Manager().SetFocus(edit);
        ASSERT_TRUE(edit->GetHostedWidget()->hasFocus());
        Key(edit->GetHostedWidget(), key, "\r");
        EXPECT_EQ(w->Of("return").size(), 1u);
        EXPECT_EQ(FocusName(*w), "IDOKButton");
        EXPECT_TRUE(w->Of("click").empty()) << "the edit's Return pressed the button it gave the keys to";
        w->Close(0);
        Pump(150);
    }
}

TEST_F(Keyboard, AltLetterClicksTheButtonThatNamesIt)
{
    struct Case {
        const char* focus;   // the control with the focus when Alt+letter is typed
        int key;
        const char* clicked;
    } cases[] = {
        {"MenuButton", Qt::Key_S, "IDOKButton"},
        {"AccountEdit", Qt::Key_C, "CancleButton"},
        {"InputEdit", Qt::Key_S, "IDOKButton"},
        {"MenuButton", Qt::Key_Q, nullptr},
        {"NoteEdit", Qt::Key_Q, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.focus);
        CControlUI* focus = w->Find(c.focus);
        const bool editor = focus->GetHostedWidget() != nullptr;
        if (editor)
            focus->SetText(QString());
        w->Manager().SetFocus(focus);
        w->notes.clear();
        // The keyboard gives the letter's text with Alt too; it is never typed into the focused editor.
        Key(KeyTarget(*w), c.key, QString(QChar(c.key)).toLower(), Qt::AltModifier);
        if (editor) {
            EXPECT_EQ(focus->GetText(), QString());
        }
        const auto clicks = w->Of("click");
        if (c.clicked == nullptr) {
            EXPECT_TRUE(clicks.empty());
            continue;
        }
        ASSERT_EQ(clicks.size(), 1u);
        EXPECT_EQ(clicks[0].sender, c.clicked);
    }
    // Alt with F1 to F12 is no letter: their key codes are those of the small letters p to {, Alt+F4's that of s.
    for (const char* focus : {"MenuButton", "InputEdit"}) {
        SCOPED_TRACE(focus);
        w->Manager().SetFocus(w->Find(focus));
        w->notes.clear();
        for (int key = Qt::Key_F1; key <= Qt::Key_F12; ++key) Key(KeyTarget(*w), key, QString(), Qt::AltModifier);
        EXPECT_TRUE(w->Of("click").empty());
    }
    // A disabled button is not reached.
    w->Find("IDOKButton")->SetEnabled(false);
    w->notes.clear();
    Key(KeyTarget(*w), Qt::Key_S, QString(), Qt::AltModifier);
    EXPECT_TRUE(w->Of("click").empty());
}

TEST(KeyboardAtActivation, GoesToTheFirstEditableEditorElseToTheWindowNeverToAReadOnlyText)
{
    // When the desktop activates a window that has put the keyboard nowhere, Qt hands it to the first hosted
    // editor that takes Tab. A read-only text is passed over: with none editable left, the keys stay on the
    // window itself, and the first Tab goes to the first control. The window's own Tab order and a click
    // still reach a read-only text.
    App();
    struct Case {
        std::vector<const char*> readOnly;   // besides ShowEdit, read-only in the layout
        const char* keyboard;                // the control holding the keyboard once active ("" = the window)
    } cases[] = {
        {{}, "AccountEdit"},
        {{"AccountEdit"}, "NoteEdit"},
        {{"AccountEdit", "NoteEdit", "InputEdit"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.readOnly.size() << " made read-only");
        auto* w = new RecordingWindow("test/gallery2.xml");
        w->Create(nullptr, "test", UI_WNDSTYLE_FRAME, 0, 40, 40, CW_USEDEFAULT, CW_USEDEFAULT);
        for (const char* name : c.readOnly) {
            if (auto* edit = dynamic_cast<CEditUI*>(w->Find(name))) edit->SetReadOnly(true);
            else static_cast<CRichEditUI*>(w->Find(name))->SetReadOnly(true);
        }
        w->ShowWindow(true, true);
        QElapsedTimer waited;
        waited.start();
        while (!(w->GetWidget()->isActiveWindow() && QApplication::focusWidget()) && waited.elapsed() < 5000) Pump(5);
        ASSERT_TRUE(w->GetWidget()->isActiveWindow());
        if (*c.keyboard) {
            EXPECT_EQ(FocusName(*w).toStdString(), c.keyboard);
            EXPECT_EQ(QApplication::focusWidget(), w->Find(c.keyboard)->GetHostedWidget());
        } else {
            EXPECT_EQ(FocusName(*w).toStdString(), "");
            EXPECT_EQ(QApplication::focusWidget(), w->GetWidget());
            Key(KeyTarget(*w), Qt::Key_Tab);
            EXPECT_EQ(FocusName(*w).toStdString(), "MenuButton");
            while (FocusName(*w) != "ShowEdit" && waited.elapsed() < 5000) Key(KeyTarget(*w), Qt::Key_Tab);
            EXPECT_TRUE(w->Find("ShowEdit")->GetHostedWidget()->hasFocus()) << "Tab reaches a read-only text";
            ClickControl(*w, w->Find("TitleLabel"));
            QWidget* account = w->Find("AccountEdit")->GetHostedWidget();
            // Through the window, as the desktop delivers a click (Qt gives the focus there).
            QWidget* top = account->window();
            const QPointF at = account->mapTo(top, QPointF(4, account->height() / 2));
            for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
                QMouseEvent e(type, at, top->mapToGlobal(at), Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
                QApplication::sendEvent(top->windowHandle(), &e);
            }
            EXPECT_TRUE(account->hasFocus()) << "so does a click";
        }
        w->Close(0);
        Pump(50);
    }
}

// A disabled edit looks disabled whatever background the layout gave it: grey ground, greyed text; enabled
// again, it has its own colours back.
TEST(DisabledEdit, IsDrawnGreyOverItsLayoutBackgroundWithGreyedText)
{
    App();
    auto* w = new RecordingWindow("test/gallery2.xml");
    CreateShown(*w);
    auto* edit = static_cast<CEditUI*>(w->Find("AccountEdit"));
    ASSERT_NE(edit, nullptr);
    edit->SetAttribute("bkcolor", "#FFFFFFFF");
    edit->SetText("proxy.example");
    auto* editor = static_cast<QLineEdit*>(edit->GetHostedWidget());
    ASSERT_NE(editor, nullptr);
    const struct {
        bool enabled;
        QRgb ground;
        bool greyText;
    } cases[] = {{false, 0xFFF4F4F4, true}, {true, 0xFFFFFFFF, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.enabled);
        edit->SetEnabled(c.enabled);
        Pump(20);
        const QImage shot = w->Manager().Grab();
        SaveScreenshot(shot, c.enabled ? "edit-enabled.png" : "edit-disabled.png");
        const QRect rc = edit->GetPos();
        EXPECT_EQ(shot.pixel(rc.right() - 3, rc.center().y()), c.ground);
        const QColor text = editor->palette().color(editor->isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text);
        EXPECT_EQ(editor->isEnabled(), c.enabled);
        EXPECT_EQ(text.red() > 0x80, c.greyText) << text.name().toStdString();
    }
    w->Close(0);
    Pump(150);
}
