// Hosted editors as controls of their window (right button, clicks, keys, paste, drop, the edit menu) and the
// rich edit's own operations (lines, scrolling, zoom, default format, hint, edit commands, saving pictures),
// driven on the second gallery window with real Qt events.
#include "toolkit/CRichEditUI.h"

#include <gtest/gtest.h>

#include <functional>

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QUrl>

#include "platform/Cp936.h"
#include "support/TestSupport.h"
#include "support/XDesktop.h"
#include "toolkit/CEditMenu.h"
#include "toolkit/CEditUI.h"
#include "toolkit/ToolkitTestSupport.h"

using namespace toolkit_test;

namespace {

// Drives a shown gallery window with synthesized Qt events and clipboard contents, then checks
// what its controls report. A recording window subclass keeps the mouse messages, key-downs, file
// lists and paste notifications that reach it. The fixture builds a new window for each test,
// looks up the two rich edits by name and closes the window afterwards. A typical test clears a
// record, sends events straight to the inner Qt widget and compares the record with the control's
// text. Events sent this way are handled before the call returns, so most checks follow at once.
const QString kGallery2 = "test/gallery2.xml";

// Records the window messages a hosted editor hands to its window.
class EditorWindow : public RecordingWindow {
public:
    EditorWindow() : RecordingWindow(kGallery2) {}
    // One recorded button message. The point is in the coordinates the window received, and the
    // caret is captured together with it because a later click would move it.
    struct Mouse {
        uint32_t msg;
        QPoint pt;
        long caret;   // the input's caret when the window saw the message
    };
    // Button messages are recorded and still go on to the base class, so its own handling stays in
    // play. Dropped files and paste notifications end here: they are marked handled and the base
    // does not see them.
    LRESULT HandleCustomMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override
    {
        switch (uMsg) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP: {
            // Both ends start at 0, so a window without an "InputEdit" records caret 0. The start
            // of the selection stands for the caret, which is exact while nothing is selected.
            long start = 0, end = 0;
            if (auto* input = static_cast<CRichEditUI*>(Find("InputEdit")))
                input->GetSel(start, end);
            // The coordinates are packed into the two halves of lParam and unpacked as signed
            // values, so a point left of or above the origin stays negative instead of turning
            // into a large number.
            mouse.push_back({uMsg, QPoint(platform::LoWordSigned(lParam), platform::HiWordSigned(lParam)), start});
            break;
        }
        case WM_DROPFILES:
            // wParam carries a pointer to the sender's list. The list is copied, so the record
            // stays valid after the message returns.
            files.push_back(*reinterpret_cast<QStringList*>(wParam));
            bHandled = true;
            return 0;
        case WM_NOTIFY: {
            // lParam points to the sender's notification. The fields are copied and the UTF-16
            // text becomes a QString, so no pointer into the sender's data is kept.
            auto* note = reinterpret_cast<RichPasteNotify*>(lParam);
            pasted.push_back({note->code, note->idFrom, QString::fromStdU16String(note->text)});
            bHandled = true;
            return 0;
        }
        default:
            break;
        }
        return RecordingWindow::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
    }
    // Key-downs are noted before the base class gets the message, so the record does not depend on
    // what the base does with the key.
    LRESULT HandleMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam) override
    {
        if (uMsg == WM_KEYDOWN) keyDowns.push_back(static_cast<uint32_t>(wParam));
        return RecordingWindow::HandleMessage(uMsg, wParam, lParam);
    }
    // Reduces the record to the message codes in order of arrival, so a test can compare a whole
    // click sequence with one vector.
    std::vector<uint32_t> MouseMessages() const
    {
        std::vector<uint32_t> out;
        for (const Mouse& m : mouse) out.push_back(m.msg);
        return out;
    }
    // A copy of one paste notification. The sender is held as an integer, and the picture test
    // compares it with the address of the control.
    struct Pasted {
        uint32_t code;
        uintptr_t from;
        QString text;
    };
    std::vector<Mouse> mouse;
    std::vector<uint32_t> keyDowns;
    std::vector<QStringList> files;
    std::vector<Pasted> pasted;
};

// Delivers one mouse event directly to a widget, with the point in that widget's own coordinates.
// The event lives on the stack, which works because sendEvent returns after it has been handled.
void SendMouse(QWidget* w, QEvent::Type type, const QPoint& pt, Qt::MouseButton button)
{
    // Qt reports the buttons held after the event, so a release carries none there while the
    // button argument still names the one let go.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent e(type, QPointF(pt), QPointF(w->mapToGlobal(pt)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// A right click as the desktop delivers it: press, the context-menu request, release.
void RightClick(QWidget* w, const QPoint& pt)
{
    SendMouse(w, QEvent::MouseButtonPress, pt, Qt::RightButton);
    // A mouse press sent by sendEvent bypasses the window-system layer that would raise a
    // context-menu request, so the request is sent by hand.
    QContextMenuEvent menu(QContextMenuEvent::Mouse, pt, w->mapToGlobal(pt));
    QApplication::sendEvent(w, &menu);
    SendMouse(w, QEvent::MouseButtonRelease, pt, Qt::RightButton);
}

// Gives the first visible menu among the application's top-level widgets, or null if there is
// none. A popup menu is a window of its own and is listed there even when it has a parent, so Qt's
// built-in menu would be found too.
QMenu* VisibleMenu()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* menu = qobject_cast<QMenu*>(w); menu && menu->isVisible()) return menu;
    return nullptr;
}

// Closes each visible menu and then runs the event loop briefly, so work queued by the closing is
// done before the next check.
void CloseMenus()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* menu = qobject_cast<QMenu*>(w); menu && menu->isVisible()) menu->close();
    Pump(5);
}


// Converts text to the GBK bytes in which these tests pass font names and paths with Chinese
// characters. ASCII has the same bytes in GBK and UTF-8, which is why plain paths can be passed
// without it.
std::string Gbk(const QString& s) { return platform::Utf16ToGbk(s.toStdU16String()); }

struct Gallery2 : ::testing::Test {
    void SetUp() override
    {
        // The application object has to exist before any widget is built, so this comes before the
        // window.
        App();
        window = new EditorWindow;
        CreateShown(*window);
        input = static_cast<CRichEditUI*>(window->Find("InputEdit"));
        show = static_cast<CRichEditUI*>(window->Find("ShowEdit"));
        // A failed ASSERT in SetUp makes gtest skip the test body but still run TearDown, so the
        // tests can use both pointers unchecked.
        ASSERT_NE(input, nullptr);
        ASSERT_NE(show, nullptr);
        // The clipboard is shared by all tests in the process. Without this, contents left by one
        // test could change what CanPaste or Paste does in the next.
        QApplication::clipboard()->clear();
    }
    void TearDown() override
    {
        // A failed ASSERT leaves a test body at once, so a menu may still be open here, and the
        // next test's VisibleMenu could pick it up.
        CloseMenus();
        window->Close(0);
        Pump(150);
    }
    EditorWindow* window = nullptr;
    // Both controls are looked up inside the window, not created here, so the pointers are to be
    // used only while the window is open.
    CRichEditUI* input = nullptr;
    CRichEditUI* show = nullptr;
    testing_support::TempDir dir;
};

}  // namespace

TEST_F(Gallery2, RightClickInAHostedEditorReachesTheWindowAndNeverShowsQtsMenu)
{
    auto* account = static_cast<CEditUI*>(window->Find("AccountEdit"));
    auto* note = static_cast<CEditUI*>(window->Find("NoteEdit"));
    ASSERT_NE(account, nullptr);
    ASSERT_NE(note, nullptr);
    // For a rich edit the target is the viewport, since a text edit receives its mouse events
    // there. A single-line edit receives them on the widget itself.
    struct Case {
        const char* control;
        QWidget* widget;
        bool menuNotification;   // menu="true": the window's own menu
        bool editMenu;           // editmenu="true": the toolkit's Chinese edit menu
    } cases[] = {
        {"InputEdit", input->GetTextEdit()->viewport(), true, false},
        {"ShowEdit", show->GetTextEdit()->viewport(), true, false},
        {"AccountEdit", account->GetEditWidget(), false, false},
        {"NoteEdit", note->GetEditWidget(), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        // All four cases share one window, so the records are emptied first. Otherwise the second
        // case would also see the messages of the first.
        window->notes.clear();
        window->mouse.clear();
        const QPoint at(6, 6);
        RightClick(c.widget, at);
        Pump(5);
        EXPECT_EQ(window->MouseMessages(), (std::vector<uint32_t>{WM_RBUTTONDOWN, WM_RBUTTONUP}));
        if (!window->mouse.empty()) {   // the window sees the point in its own client coordinates
            // The click was sent at (6, 6) of the inner widget. The window should see that point
            // shifted by the widget's offset inside it.
            EXPECT_EQ(window->mouse.back().pt, c.widget->mapTo(window->GetWidget(), at));
        }
        const auto menus = window->Of("menu");
        EXPECT_EQ(menus.size(), c.menuNotification ? 1u : 0u);
        if (!menus.empty()) {
            EXPECT_EQ(menus[0].sender, c.control);
        }
        QMenu* shown = VisibleMenu();
        if (c.editMenu) {
            // ASSERT rather than EXPECT, because the next lines go through the actions of this
            // menu.
            ASSERT_NE(shown, nullptr);
            QStringList texts;
            for (QAction* a : shown->actions())
                if (!a->isSeparator()) texts << a->text();
            EXPECT_EQ(texts, (QStringList{"撤销(&U)", "剪切(&T)", "复制(&C)", "粘贴(&P)", "删除(&D)", "全选(&A)"}));
        } else {
            EXPECT_EQ(shown, nullptr) << "no menu of Qt's own";
        }
        CloseMenus();
    }
}

// Every key typed into an editor reaches its window as a key-down, so that a window that follows the typing
// (a name that enables a button, a search that follows the text) sees all of it: a key with a code of its
// own gives that code, a character without one (punctuation, a character a tool puts in) VK_PACKET, and an
// input method composing or putting in text VK_PROCESSKEY, which is how Chinese is typed: no key press
// reaches the editor then. The text goes into the editor as before.
TEST_F(Gallery2, EveryKeyTypedIntoAnEditorReachesItsWindow)
{
    // Returns a function that sends one input-method event. The strings are captured by value
    // because the arguments are temporaries that are gone when the case runs.
    auto inputMethod = [](const QString& preedit, const QString& commit) {
        return [preedit, commit](QWidget* editor) {
            QInputMethodEvent e(preedit, {});
            e.setCommitString(commit);
            QApplication::sendEvent(editor, &e);
        };
    };
    struct Case {
        const char* what;
        std::function<void(QWidget*)> type;
        std::vector<uint32_t> keyDowns;
        QString text;   // what the editor holds afterwards
    };
    // The expected codes are virtual key codes, not characters: typing a small "a" gives 'A'.
    // Composed text that is not yet committed is no part of the content, so that row expects an
    // empty text.
    const Case cases[] = {
        {"a letter", [](QWidget* e) { Key(e, Qt::Key_A, "a"); }, {'A'}, "a"},
        {"punctuation", [](QWidget* e) { Key(e, Qt::Key_Minus, "-"); }, {VK_PACKET}, "-"},
        {"a character without a key", [](QWidget* e) { Key(e, 0, QString::fromUtf8("盘")); }, {VK_PACKET}, QString::fromUtf8("盘")},
        {"an input method composing", inputMethod("ye", QString()), {VK_PROCESSKEY}, QString()},
        {"an input method putting in text", inputMethod(QString(), QString::fromUtf8("夜盘")), {VK_PROCESSKEY}, QString::fromUtf8("夜盘")},
        {"an input method event without text", inputMethod(QString(), QString()), {}, QString()},
        {"Shift alone", [](QWidget* e) { Key(e, Qt::Key_Shift); }, {VK_SHIFT}, QString()},
    };
    auto* account = static_cast<CEditUI*>(window->Find("AccountEdit"));
    ASSERT_NE(account, nullptr);
    for (const Case& c : cases) {
        for (CControlUI* edit : {static_cast<CControlUI*>(account), static_cast<CControlUI*>(input)}) {
            SCOPED_TRACE(std::string(c.what) + " in " + edit->GetName().toStdString());
            // Each case starts from an empty editor, so the final text is exactly what that case
            // typed.
            edit->SetText(QString());
            edit->SetFocus();
            // Key and input-method events go to the text edit itself, unlike the mouse events,
            // which go to its viewport.
            QWidget* editor = edit == account ? static_cast<QWidget*>(account->GetEditWidget()) : input->GetTextEdit();
            // Cleared after the focus has been set, so that nothing recorded while focusing counts
            // as typing.
            window->keyDowns.clear();
            c.type(editor);
            EXPECT_EQ(window->keyDowns, c.keyDowns);
            EXPECT_EQ(edit->GetText(), c.text);
        }
    }
}

TEST_F(Gallery2, EditMenuOffersOnlyWhatTheEditCanDo)
{
    EditMenuActions a;
    int pasted = 0;
    // Selection, text and paste content are all present, so the disabled entries can be traced to
    // this flag. With no selection, for instance, Cut would be off for another reason.
    a.editable = false;
    a.hasSelection = true;
    a.canPaste = true;
    a.hasText = true;
    a.copy = [] {};
    a.paste = [&pasted] { ++pasted; };
    a.selectAll = [] {};
    std::unique_ptr<QMenu> menu(CEditMenu::Build(a));
    // The states are keyed by object name, so the check depends neither on the order of the
    // entries nor on their Chinese captions. Separators have no state to compare and are left out.
    std::map<QString, bool> enabled;
    for (QAction* action : menu->actions())
        if (!action->isSeparator()) enabled[action->objectName()] = action->isEnabled();
    // A read-only view copies and selects; nothing changes its text.
    EXPECT_EQ(enabled, (std::map<QString, bool>{{"EditMenu_Undo", false}, {"EditMenu_Cut", false}, {"EditMenu_Copy", true},
                                                 {"EditMenu_Paste", false}, {"EditMenu_Delete", false},
                                                 {"EditMenu_SelectAll", true}}));
}

TEST_F(Gallery2, ClicksInARichEditReachTheWindowAfterTheCaretMoved)
{
    input->SetText("第一行\n第二行很长的文字");
    input->SetSel(0, 0);
    QWidget* viewport = input->GetTextEdit()->viewport();
    // A point on the second line, behind its third character.
    QTextCursor target(input->GetDocument());
    // The first paragraph takes positions 0 to 2 and its mark position 3, so the second starts at
    // 4 and 4 + 3 = 7 lies behind its third character.
    target.setPosition(7);
    // cursorRect gives viewport coordinates, which is what the events sent to the viewport need.
    const QPoint at = input->GetTextEdit()->cursorRect(target).center();
    // Qt delivers a double click as press, release, double click, release. The second press is
    // replaced by the double-click event, so one WM_LBUTTONDOWN is expected, not two.
    SendMouse(viewport, QEvent::MouseButtonPress, at, Qt::LeftButton);
    SendMouse(viewport, QEvent::MouseButtonRelease, at, Qt::LeftButton);
    SendMouse(viewport, QEvent::MouseButtonDblClick, at, Qt::LeftButton);
    SendMouse(viewport, QEvent::MouseButtonRelease, at, Qt::LeftButton);
    EXPECT_EQ(window->MouseMessages(),
              (std::vector<uint32_t>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}));
    ASSERT_FALSE(window->mouse.empty());
    EXPECT_EQ(window->mouse[0].pt, viewport->mapTo(window->GetWidget(), at));
    EXPECT_EQ(input->LineFromChar(window->mouse[0].caret), 1) << "the window reads the caret where the click put it";
}

TEST_F(Gallery2, PastedPictureIsSavedAndAnnouncedInsteadOfInserted)
{
    QImage picture(24, 16, QImage::Format_RGB32);
    picture.fill(QColor(0x3A, 0x90, 0xFF));
    input->SetText("前");
    input->SetSel(1, 1);

    // Without a paste folder the picture is left out: nothing inserted, nothing announced.
    QApplication::clipboard()->setImage(picture);
    input->Paste();
    EXPECT_EQ(input->GetText(), "前");
    EXPECT_TRUE(window->pasted.empty());

    // The folder has a Chinese name and is not created by the test. Loading the saved picture
    // below therefore shows that it was created and that its GBK name was converted correctly.
    const std::string folder = Gbk(QString::fromStdString(dir.Path()) + "/粘贴");
    input->SetPasteFolder(folder);
    EXPECT_TRUE(input->CanPaste());
    input->Paste();
    ASSERT_EQ(window->pasted.size(), 1u);
    const auto& note = window->pasted[0];
    EXPECT_EQ(note.code, CRichEditUI::kPastePictureCode);
    EXPECT_EQ(note.from, reinterpret_cast<uintptr_t>(input));
    ASSERT_TRUE(note.text.startsWith("/c[\"") && note.text.endsWith("\"]")) << note.text.toStdString();
    // The prefix /c[" has four characters and the suffix "] has two, so the path is what remains
    // after taking off six. A text of 26 characters holds a path of 20, starting at index 4.
    const QString path = note.text.mid(4, note.text.size() - 6);
    EXPECT_TRUE(path.startsWith(QString::fromStdString(dir.Path()) + "/粘贴/"));
    QImage saved(path);
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(saved.size(), picture.size());
    // The colour is compared exactly, so a lossy file format could fail here even with the right
    // picture.
    EXPECT_EQ(saved.pixelColor(3, 3), QColor(0x3A, 0x90, 0xFF));
    EXPECT_EQ(input->GetText(), "前") << "the window inserts its own token, Qt inserts nothing";
}

TEST_F(Gallery2, PastedOrDroppedFilesReachTheWindowAndNeverTheText)
{
    auto* account = static_cast<CEditUI*>(window->Find("AccountEdit"));
    const QStringList paths{"/tmp/照片.png", "/tmp/b.txt"};
    // Builds a new object on each call because the owners differ: the clipboard takes over the one
    // given to it, while the drop cases hold theirs in a unique_ptr.
    auto fileData = [&paths] {
        auto* data = new QMimeData;
        data->setUrls({QUrl::fromLocalFile(paths[0]), QUrl::fromLocalFile(paths[1])});
        // The same files are offered as text too. An editor that took the text instead of the URLs
        // would insert these lines, and the empty-text checks would fail.
        data->setText("file:///tmp/%E7%85%A7%E7%89%87.png\nfile:///tmp/b.txt");
        return data;
    };
    // Pasted into the input.
    QApplication::clipboard()->setMimeData(fileData());
    input->Paste();
    ASSERT_EQ(window->files.size(), 1u);
    EXPECT_EQ(window->files[0], paths);
    EXPECT_EQ(input->GetText(), "");

    // Dropped on the input, on the read-only view and on a single-line edit.
    struct Case {
        const char* name;
        QWidget* target;
        std::function<QString()> text;
    } cases[] = {
        {"InputEdit", input->GetTextEdit()->viewport(), [this] { return input->GetText(); }},
        {"ShowEdit", show->GetTextEdit()->viewport(), [this] { return show->GetText(); }},
        {"AccountEdit", account->GetEditWidget(), [account] { return account->GetText(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the record of the paste above and of the previous case, so exactly one list is
        // expected each time.
        window->files.clear();
        // The drag events hold just a pointer to the data, so it has to outlive both of them.
        std::unique_ptr<QMimeData> data(fileData());
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(c.target, &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(c.target, &drop);
        ASSERT_EQ(window->files.size(), 1u);
        EXPECT_EQ(window->files[0], paths);
        EXPECT_EQ(c.text(), "") << "no URL text inserted";
    }
}

TEST_F(Gallery2, PastedTextArrivesAsPlainText)
{
    auto* data = new QMimeData;
    // The clipboard holds a rich and a plain form of the same word. The rich one would bring bold
    // type and a picture, and the checks below look for both.
    data->setHtml("<b>粗体</b><img src=\"x.png\">");
    data->setText("粗体");
    QApplication::clipboard()->setMimeData(data);
    input->Paste();
    EXPECT_EQ(input->GetText(), "粗体");
    QTextCursor c(input->GetDocument());
    // A cursor's character format is that of the character before it, so position 1 reads the
    // first pasted character.
    c.setPosition(1);
    EXPECT_NE(c.charFormat().fontWeight(), QFont::Bold);
    EXPECT_EQ(input->GetPictureCount(), 0);
}

TEST_F(Gallery2, LinesAreParagraphsThatStayWhenTheEditWraps)
{
    // "一二三" mark "很长…" mark "" — the last paragraph is empty.
    const QString longLine = QString("很长的一行文字").repeated(12);
    input->SetText("一二三\n" + longLine + "\n");
    // The long paragraph has 7 * 12 = 84 characters. The second paragraph therefore starts at 4
    // and the third at 4 + 84 + 1 = 89, which is also the end of the text.
    const long second = 4, third = 4 + longLine.size() + 1;
    struct Case {
        long cp;
        int line;
    } cases[] = {{0, 0}, {3, 0}, {second, 1}, {second + 40, 1}, {third, 2}, {99999, 2}};
    for (const Case& c : cases) EXPECT_EQ(input->LineFromChar(c.cp), c.line) << c.cp;
    EXPECT_EQ(input->GetLineCount(), 3);
    EXPECT_EQ(input->LineIndex(0), 0);
    EXPECT_EQ(input->LineIndex(1), second);
    EXPECT_EQ(input->LineIndex(2), third);
    // There are three lines, numbered from 0, so index 3 is past the last and gives -1.
    EXPECT_EQ(input->LineIndex(3), -1);
    input->SetSel(second + 5, second + 5);
    // Passing -1 to either call asks about the line of the caret, which was just put into the
    // second paragraph.
    EXPECT_EQ(input->LineFromChar(-1), 1);
    EXPECT_EQ(input->LineIndex(-1), second);
    // A narrower edit wraps the long paragraph more, and the numbers stay.
    window->ResizeClient(440, -1);
    window->Manager().UpdateLayout();
    // Position 44 is well inside the long paragraph. If wrapped rows were counted, its line number
    // would grow as the edit gets narrower.
    EXPECT_EQ(input->LineFromChar(second + 40), 1);
    EXPECT_EQ(input->GetLineCount(), 3);
}

TEST_F(Gallery2, ScrollByLinesAndScrollPositionRoundTrip)
{
    QString text;
    for (int i = 0; i < 60; ++i) text += QString("第%1行\n").arg(i);
    show->SetText(text);
    // The scroll range depends on the laid-out text, so the layout is brought up to date before
    // the bar is read.
    window->Manager().UpdateLayout();
    Pump(5);
    QScrollBar* bar = show->GetTextEdit()->verticalScrollBar();
    // Without a range to scroll in, the checks below would mean nothing, so the test stops here.
    ASSERT_GT(bar->maximum(), 0);
    show->SetScrollPos(QPoint(0, 0));
    show->LineScroll(10);
    const int afterTen = bar->value();
    EXPECT_GT(afterTen, 0);
    // The first visible line is given some room around 10 because a scroll position need not fall
    // exactly on a line boundary.
    EXPECT_GE(show->GetFirstVisibleLine(), 8);
    EXPECT_LE(show->GetFirstVisibleLine(), 11);
    const QPoint saved = show->GetScrollPos();
    // Moves away to the end first, so restoring the saved position has to be a real move.
    show->EndDown();
    EXPECT_EQ(bar->value(), bar->maximum());
    show->SetScrollPos(saved);
    EXPECT_EQ(show->GetScrollPos(), saved);
    show->LineScroll(-10);
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(Gallery2, ZoomScalesTextAndPicturesAndReportsTheGivenSizes)
{
    const std::string picture = dir.Path() + "/p.png";
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(QString::fromStdString(picture)));
    RichCharFormat cf;
    cf.mask = RichCharFormat::kMaskSize;
    // A point is 20 twips, so 200 twips are 10 points.
    cf.heightTwips = 200;   // 10 pt
    // Nothing is selected, so the format is meant for the text inserted next at the caret.
    show->SetSel(0, 0);
    show->SetSelCharFormat(cf);
    show->ReplaceSel("消息", false);
    ASSERT_TRUE(show->InsertPicture(picture, -1, 0));
    // The picture's width as shown, taken from the rectangle that GetPicture reports.
    auto pictureWidth = [this] {
        RichPictureInfo info;
        show->GetPicture(0, info);
        return info.right - info.left;
    };
    // Reads the size held in the Qt document, which follows the zoom. GetSelCharFormat reports the
    // unzoomed size, and the loop below checks the two side by side.
    auto shownPoints = [this] {
        QTextCursor c(show->GetDocument());
        c.setPosition(1);
        return c.charFormat().fontPointSize();
    };
    window->Manager().UpdateLayout();
    EXPECT_EQ(pictureWidth(), 40);
    // The rows build on each other. A refused ratio keeps the zoom before it: 1/4 and 9/2 both
    // leave 1.5 in place. An accepted ratio replaces it instead of multiplying it, so 1/2 after
    // 16/4 gives 0.5 and not 2. The pair 0/0 goes back to 1.
    struct Case {
        int num, den;
        bool taken;
        double zoom;
    } cases[] = {{16, 4, true, 4.0}, {1, 2, true, 0.5}, {6, 4, true, 1.5}, {1, 4, false, 1.5},
                 {9, 2, false, 1.5}, {0, 0, true, 1.0}, {3, 4, true, 0.75}, {0, 0, true, 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.num << "/" << c.den);
        EXPECT_EQ(show->SetZoom(c.num, c.den), c.taken);
        EXPECT_DOUBLE_EQ(show->GetZoom(), c.zoom);
        EXPECT_NEAR(shownPoints(), 10 * c.zoom, 0.01);
        // Widths are whole pixels, so one pixel of rounding is allowed. At 1.5 the 40-pixel
        // picture should be about 60 wide.
        EXPECT_NEAR(pictureWidth(), 40 * c.zoom, 1);
        show->SetSel(0, 1);
        EXPECT_EQ(show->GetSelCharFormat().heightTwips, 200) << "the model keeps its own units";
    }
    // Text added while zoomed is zoomed as well and still reports its own size.
    show->SetZoom(2, 1);
    show->SetSel(show->GetTextLength(), show->GetTextLength());
    cf.heightTwips = 240;
    show->SetSelCharFormat(cf);
    show->ReplaceSel("新", false);
    show->SetSel(show->GetTextLength() - 1, show->GetTextLength());
    EXPECT_EQ(show->GetSelCharFormat().heightTwips, 240);
    QTextCursor c(show->GetDocument());
    c.setPosition(show->GetTextLength());
    // 240 twips are 12 points, shown as 24 at zoom 2. If new text missed the zoom, 12 would be
    // found here.
    EXPECT_NEAR(c.charFormat().fontPointSize(), 24.0, 0.01);
}

TEST_F(Gallery2, DefaultFormatHintAndSelectionColour)
{
    EXPECT_EQ(input->GetHintText(), "在这里输入消息，Ctrl+Enter 换行");
    input->SetText("已有");
    RichCharFormat cf;
    // Italic and underline are in the mask but not in the effects, which asks for them to be
    // switched off. A property outside the mask would not be part of the request.
    cf.mask = RichCharFormat::kMaskFace | RichCharFormat::kMaskSize | RichCharFormat::kMaskColor |
              RichCharFormat::kMaskBold | RichCharFormat::kMaskItalic | RichCharFormat::kMaskUnderline;
    cf.face = Gbk("黑体");
    cf.heightTwips = 280;
    cf.color = 0x0000FF;   // red as COLORREF
    cf.effects = RichCharFormat::kBold;
    input->SetDefaultCharFormat(cf);
    EXPECT_TRUE(input->HasDefaultCharFormat());
    input->SetSel(input->GetTextLength(), input->GetTextLength());
    TypeText(input->GetTextEdit(), "新");
    // The text is now three characters long. The value 1 selects the first of the old ones and 3
    // selects the typed one, so both existing and new text are checked.
    for (long at : {1L, 3L}) {   // the text there and the text typed next
        input->SetSel(at - 1, at);
        RichCharFormat got = input->GetSelCharFormat();
        EXPECT_EQ(got.heightTwips, 280) << at;
        EXPECT_EQ(got.color, 0x0000FFu) << at;
        EXPECT_TRUE(got.effects & RichCharFormat::kBold) << at;
        EXPECT_FALSE(got.effects & RichCharFormat::kItalic) << at;
    }
    // A relayout keeps the chosen font (the control's own font no longer applies).
    window->ResizeClient(500, -1);
    window->Manager().UpdateLayout();
    // 280 twips / 20 = 14 points.
    EXPECT_NEAR(input->GetDocument()->defaultFont().pointSizeF(), 14.0, 0.01);
    // The selection colour of the layout, also while the view has no focus.
    const QPalette palette = show->GetTextEdit()->palette();
    EXPECT_EQ(palette.color(QPalette::Inactive, QPalette::Highlight), QColor(0xCF, 0xE2, 0xF7));
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::HighlightedText), QColor(Qt::black));
}

TEST_F(Gallery2, EditCommandsCutCopyPasteUndo)
{
    input->SetFocus();
    TypeText(input->GetTextEdit(), "你好世界");
    EXPECT_TRUE(input->CanUndo());
    EXPECT_FALSE(show->CanUndo());
    // Positions 2 to 4 cover the last two of the four typed characters.
    input->SetSel(2, 4);
    input->Cut();
    EXPECT_EQ(input->GetText(), "你好");
    EXPECT_EQ(QApplication::clipboard()->text(), "世界");
    EXPECT_TRUE(input->CanPaste());
    EXPECT_FALSE(show->CanPaste()) << "a read-only view takes no paste";
    input->SetSel(0, 0);
    input->Paste();
    EXPECT_EQ(input->GetText(), "世界你好");
    // The undo has to take back the paste alone. The cut before it stays in effect, so two
    // characters remain.
    input->Undo();
    EXPECT_EQ(input->GetText(), "你好");
    input->SelectAll();
    input->Copy();
    EXPECT_EQ(QApplication::clipboard()->text(), "你好");
    QApplication::clipboard()->clear();
    EXPECT_FALSE(input->CanPaste());
}

// A paste is one undo step of its own, whichever way it comes and whatever it puts in: typed "abc ", the paste,
// typed " q"; Ctrl+Z takes back " q", then the paste, then "abc "; Ctrl+Y and Ctrl+Shift+Z bring them back in
// order. Pictures the paste puts in are in their places throughout.
TEST_F(Gallery2, APasteIsAnUndoStepOfItsOwn)
{
    const std::string picture = dir.Path() + "/p.png";
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(QString::fromStdString(picture)));
    // The document stores a picture as this one character, so it shows up in the plain text and
    // takes up one position.
    const QString object(QChar::ObjectReplacementCharacter);
    QTextEdit* edit = input->GetTextEdit();
    const struct {
        const char* how;
        QString clipboard;
        QString pasted;   // what the paste puts in
        bool hook;        // the window's paste hook takes it: the text with a picture between "xy" and "z"
        bool command;     // the window's paste command (the model's Paste), else Ctrl+V in the editor
    } cases[] = {
        {"Ctrl+V", "xyz", "xyz", false, false},
        {"the paste command", "xyz", "xyz", false, true},
        {"two lines", "x\nyz", "x\nyz", false, false},
        {"the window's hook, with a picture", "xyz", "xy" + object + "z", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        input->SetText(QString());
        input->SetFocus();
        // A hook that returns false leaves the paste to the editor; one that returns true has done
        // it itself. It captures local variables by reference, so it has to be removed before they
        // go out of scope, which the end of the test does.
        input->SetPasteHook([&](const RichPaste&) {
            if (!c.hook) return false;
            // Three separate edits are made here on purpose: they still have to be undone by a
            // single Ctrl+Z.
            edit->insertPlainText("xy");
            EXPECT_TRUE(input->InsertPicture(picture, -1, 0));
            edit->insertPlainText("z");
            return true;
        });
        QApplication::clipboard()->setText(c.clipboard);
        TypeText(edit, "abc ");
        if (c.command) input->Paste();
        else Key(edit, Qt::Key_V, QString(), Qt::ControlModifier);
        auto text = [&] { return edit->toPlainText().toStdString(); };
        ASSERT_EQ(text(), ("abc " + c.pasted).toStdString());
        TypeText(edit, " q");
        const QString all = "abc " + c.pasted + " q";
        ASSERT_EQ(text(), all.toStdString());
        // For the first case the text runs from "abc xyz q" through "abc xyz" and "abc " to empty,
        // one step per key press.
        const QStringList undone{"abc " + c.pasted, "abc ", ""};
        for (const QString& expected : undone) {
            Key(edit, Qt::Key_Z, QString(), Qt::ControlModifier);
            EXPECT_EQ(text(), expected.toStdString()) << "Ctrl+Z";
        }
        const QStringList redone{"abc ", "abc " + c.pasted, all};
        for (int i = 0; i < redone.size(); ++i) {
            // The middle step uses the other redo key, so both are exercised in one run and have
            // to work on the same history.
            if (i == 1) Key(edit, Qt::Key_Z, QString(), Qt::ControlModifier | Qt::ShiftModifier);
            else Key(edit, Qt::Key_Y, QString(), Qt::ControlModifier);
            EXPECT_EQ(text(), redone[i].toStdString()) << (i == 1 ? "Ctrl+Shift+Z" : "Ctrl+Y");
        }
        RichPictureInfo info;
        // Counted after the undo and redo, so the picture must have come back as a picture and not
        // merely as its placeholder character.
        EXPECT_EQ(input->GetPictureCount(), c.hook ? 1 : 0);
        if (c.hook) {
            ASSERT_TRUE(input->GetPicture(0, info));
            EXPECT_EQ(info.cp, 6);   // "abc xy" before it
            EXPECT_EQ(info.path, picture);
        }
    }
    input->SetPasteHook(nullptr);
}

// A single-line edit redoes on Ctrl+Y as on Ctrl+Shift+Z, as the rich edits do: typed "abc", Ctrl+Z takes it
// back, either key brings it again; a read-only edit changes on neither.
TEST_F(Gallery2, CtrlYRedoesInASingleLineEdit)
{
    auto* account = static_cast<CEditUI*>(window->Find("AccountEdit"));
    ASSERT_NE(account, nullptr);
    QLineEdit* line = account->GetEditWidget();
    ASSERT_NE(line, nullptr);
    const struct {
        const char* how;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
    } cases[] = {{"Ctrl+Y", Qt::Key_Y, Qt::ControlModifier}, {"Ctrl+Shift+Z", Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        // The previous round ended read-only, so this is lifted before anything is typed.
        account->SetReadOnly(false);
        account->SetText(QString());
        account->SetFocus();
        TypeText(line, "abc");
        ASSERT_EQ(account->GetText(), "abc");
        Key(line, Qt::Key_Z, QString(), Qt::ControlModifier);
        ASSERT_EQ(account->GetText(), "");
        Key(line, c.key, QString(), c.mods);
        EXPECT_EQ(account->GetText(), "abc");
        // Undone once more so that a redo is available when the edit becomes read-only. Without
        // it, the empty text at the end would prove nothing.
        Key(line, Qt::Key_Z, QString(), Qt::ControlModifier);
        ASSERT_EQ(account->GetText(), "");
        account->SetReadOnly(true);
        Key(line, c.key, QString(), c.mods);
        EXPECT_EQ(account->GetText(), "") << "read-only";
    }
    account->SetReadOnly(false);
}

// The same on the X platform, whose key scheme redoes on Ctrl+Shift+Z alone (the offscreen one redoes on
// Ctrl+Y as well): the test runs again there, on a display of its own.
TEST(SingleLineEditOnX11, CtrlYRedoes)
{
    // Keeps a child process from starting another child if this test is among those it runs.
    if (testing_support::IsX11Child()) GTEST_SKIP() << "the child runs it";
    testing_support::RunChildTestsOnXvfb("Gallery2.CtrlYRedoesInASingleLineEdit", 1);
}

// Inside a paste the pictures are where they are after each insertion, also those that stood after the caret.
TEST_F(Gallery2, PicturesKeepTheirPlacesWhileAPasteGoesIn)
{
    const std::string picture = dir.Path() + "/p.png";
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(QString::fromStdString(picture)));
    QTextEdit* edit = input->GetTextEdit();
    input->SetFocus();
    ASSERT_TRUE(input->InsertPicture(picture, 1, 0));   // the picture that stands after the caret
    // The caret goes in front of the first picture, so everything the paste adds pushes that
    // picture back.
    input->SetSel(0, 0);
    std::vector<long> places;
    // Runs inside Paste and notes the picture count and positions before the paste has ended. The
    // new picture takes position 0 and "xy" takes 1 and 2, so the older picture moves to 3.
    input->SetPasteHook([&](const RichPaste&) {
        EXPECT_TRUE(input->InsertPicture(picture, 2, 0));
        places.push_back(input->GetPictureCount());
        edit->insertPlainText("xy");
        for (int k = 0; k < input->GetPictureCount(); ++k) {
            RichPictureInfo info;
            if (input->GetPicture(k, info)) places.push_back(info.cp);
        }
        return true;
    });
    QApplication::clipboard()->setText("xyz");
    input->Paste();
    EXPECT_EQ(places, (std::vector<long>{2, 0, 3}));   // two pictures: the pasted one at 0, the other after "xy"
    RichPictureInfo after;
    ASSERT_TRUE(input->GetPicture(1, after));
    EXPECT_EQ(after.cp, 3);
    // Pictures are indexed by their place in the text. Index 1 is therefore the one inserted
    // first, recognized by the number 1 it was given.
    EXPECT_EQ(after.number, 1);
    input->SetPasteHook(nullptr);
}

TEST_F(Gallery2, PicturesAreSavedInTheChosenFormat)
{
    const QString base = QString::fromStdString(dir.Path());
    QImage still(30, 20, QImage::Format_ARGB32);
    still.fill(QColor(0x20, 0x80, 0x40));
    ASSERT_TRUE(still.save(base + "/still.png"));
    // A two-frame GIF written by hand (Qt reads GIF but does not write it).
    const QByteArray gif = QByteArray::fromHex(
        "47494638396102000200800000000000ffffff21ff0b4e45545343415045322e30030100000021f904040a0000002c"
        "00000000020002000002034402050021f904040a0000002c00000000020002000002030c1005003b");
    {
        QFile f(base + "/anim.gif");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(gif);
    }
    // Makes sure Qt reads two frames from the file just written, so a wrong frame count further
    // down comes from saving. The file object's scope has ended by now, which closed the file and
    // wrote it out.
    QImageReader probe(base + "/anim.gif");
    ASSERT_EQ(probe.imageCount(), 2);
    show->SetSel(0, 0);
    ASSERT_TRUE(show->InsertPicture(Gbk(base + "/still.png"), -1, 0));
    ASSERT_TRUE(show->InsertPicture(Gbk(base + "/anim.gif"), -1, 0));
    EXPECT_EQ(show->GetPictureFormat(0), "png");
    EXPECT_EQ(show->GetPictureFormat(1), "gif");
    // An index without a picture gives an empty format.
    EXPECT_EQ(show->GetPictureFormat(7), "");
    // The extension of the target selects the format, in either case of letters. The animated
    // picture keeps both frames as a GIF and is reduced to one as a PNG. A still picture cannot
    // become a GIF, .tiff is refused, and so is picture 5, which does not exist.
    struct Case {
        int picture;
        const char* file;
        bool saved;
        const char* format;   // what the written file is
        int frames;
    } cases[] = {
        {0, "a.png", true, "png", 1},    {0, "a.JPG", true, "jpeg", 1}, {0, "a.bmp", true, "bmp", 1},
        {0, "a.gif", false, "", 0},      {1, "b.gif", true, "gif", 2},  {1, "b.png", true, "png", 1},
        {0, "a.tiff", false, "", 0},     {5, "c.png", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString target = base + "/out/" + c.file;
        // The folder is made first, so a refused save cannot be put down to a missing folder.
        QDir().mkpath(base + "/out");
        EXPECT_EQ(show->SavePicture(c.picture, Gbk(target)), c.saved);
        if (!c.saved) {
            // A refused save must leave no file behind. Each row has a file name of its own, so a
            // file from an earlier row cannot be mistaken for this one.
            EXPECT_FALSE(QFile::exists(target));
            continue;
        }
        QImageReader reader(target);
        // The format is judged by the file's contents and not by its extension, so PNG data
        // written under a .JPG name would be noticed.
        reader.setDecideFormatFromContent(true);
        EXPECT_EQ(reader.format().toStdString(), c.format);
        EXPECT_EQ(reader.imageCount(), c.frames);
        EXPECT_EQ(reader.read().size(), c.picture == 0 ? QSize(30, 20) : QSize(2, 2));
    }
}
