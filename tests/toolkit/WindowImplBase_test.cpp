// The window base: building a window from a layout, clicking and typing in it, the key filter, the
// closed event and the delayed deletion, the fatal path, and messages from other threads.
#include "toolkit/WindowImplBase.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QTextBlock>
#include <QTimer>

#include <atomic>
#include <thread>

#include "platform/Cp936.h"
#include "support/TestSupport.h"
#include "toolkit/CCheckBoxEXUI.h"
#include "toolkit/CEditUI.h"
#include "toolkit/CGifAnimUI.h"
#include "toolkit/CRichEditUI.h"
#include "toolkit/CContainerUI.h"
#include "toolkit/CListContainerElementUI.h"
#include "toolkit/CListUI.h"
#include "toolkit/COptionUI.h"
#include "toolkit/CProgressUI.h"
#include "toolkit/CTabLayoutUI.h"
#include "toolkit/ToolkitTestSupport.h"

using namespace toolkit_test;

namespace {

const QString kGallery = "test/gallery.xml";

// Fills the gallery's list from the row layout, parsed once.
void FillRows(RecordingWindow& w, int count)
{
    auto* list = static_cast<CListUI*>(w.Find("FriendList"));
    ASSERT_NE(list, nullptr);
    CDialogBuilder builder;
    const QString states[] = {"在线", "离开", "忙碌", "离线"};
    for (int i = 0; i < count; ++i) {
        CControlUI* row = i == 0 ? builder.Create("test/row.xml", QString(), nullptr, &w.Manager())
                                 : builder.Create(nullptr, &w.Manager());
        ASSERT_NE(row, nullptr);
        row->SetName(QString("Row%1").arg(i));
        list->Add(row);
        w.Manager().FindSubControlByName(row, "AccountLabel")->SetText(QString::number(10001 + i));
        w.Manager().FindSubControlByName(row, "NickLabel")->SetText(QString("好友%1号").arg(i + 1));
        w.Manager().FindSubControlByName(row, "StateLabel")->SetText(states[i % 4]);
    }
    w.Manager().UpdateLayout();
}

}  // namespace

TEST(WindowImplBase, GalleryBuildsFromItsLayoutAndSavesAScreenshot)
{
    auto* w = new RecordingWindow(kGallery);
    CreateShown(*w);
    ASSERT_NE(w->GetHWND(), nullptr);
    EXPECT_EQ(w->GetWidget()->size(), QSize(520, 470));   // the layout's size
    for (const char* name : {"TitleLabel", "CloseButton", "AccountEdit", "PasswordEdit", "RememberCheck", "MaleOption",
                             "G1Check", "Row1Check", "DownloadProgress", "HtmlLabel", "GalleryTab", "FriendList",
                             "NoteText", "IDOKButton"})
        EXPECT_NE(w->Find(name), nullptr) << name;
    EXPECT_EQ(w->Find("NoSuchControl"), nullptr);
    EXPECT_EQ(static_cast<CProgressUI*>(w->Find("DownloadProgress"))->GetValue(), 60);
    EXPECT_TRUE(static_cast<COptionUI*>(w->Find("MaleOption"))->IsSelected());
    // "windowinit" came with the first layout.
    EXPECT_EQ(w->Of("windowinit").size(), 1u);

    FillRows(*w, 6);
    static_cast<CListUI*>(w->Find("FriendList"))->SelectItem(1);
    static_cast<CEditUI*>(w->Find("AccountEdit"))->SetText("10001");
    static_cast<CCheckBoxEXUI*>(w->Find("Row2Check"))->Selected(true);
    const QImage shot = w->Manager().Grab();
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.size(), QSize(520, 470));
    const std::string path = SaveScreenshot(shot, "gallery.png");
    EXPECT_FALSE(testing_support::ReadFile(path).empty());
    // The caption bar is drawn in its colour, the body in its own.
    EXPECT_EQ(shot.pixelColor(200, 4).rgb(), QColor(0x3A, 0x7B, 0xC8).rgb());
    // The tree page, for a second look.
    static_cast<COptionUI*>(w->Find("GroupOption"))->Selected(true);
    EXPECT_TRUE(w->Find("GroupTree")->IsVisible());
    SaveScreenshot(w->Manager().Grab(), "gallery-tree.png");
    w->Close(0);
    Pump(150);
}

TEST(WindowImplBase, SecondGalleryShowsTheNewFacilitiesTogether)
{
    // The second gallery with a translucent pop-up and a menu with icons over it, as a desktop shows them.
    auto* w = new RecordingWindow("test/gallery2.xml");
    CreateShown(*w);
    auto* show = static_cast<CRichEditUI*>(w->Find("ShowEdit"));
    auto* input = static_cast<CRichEditUI*>(w->Find("InputEdit"));
    auto* gif = static_cast<CGifAnimUI*>(w->Find("WaitGif"));
    ASSERT_TRUE(show && input && gif);
    const char* lines[] = {"张三 10:21:05", "    下午的评审会改到三点，会议室不变。", "李四 10:22:40",
                           "    收到，我把新版的设计稿带过去。", "张三 10:23:11", "    好的，顺便打印两份周报。"};
    RichCharFormat head;
    head.mask = RichCharFormat::kMaskColor | RichCharFormat::kMaskSize;
    head.heightTwips = 180;
    for (const char* line : lines) {
        const bool header = line[0] != ' ';
        head.color = header ? 0x008000 : 0x202020;
        show->SetSel(show->GetTextLength(), show->GetTextLength());
        show->SetSelCharFormat(head);
        show->ReplaceSel(platform::Utf8StdToGbk(std::string(line) + "\n"), false);
    }
    ASSERT_TRUE(show->SetZoom(6, 4));
    show->SetSel(show->LineIndex(1) + 4, show->LineIndex(1) + 13);
    show->SetScrollPos(QPoint(0, 0));
    static_cast<CContainerUI*>(w->Find("WideList"))->SetHScrollPos(60);
    // Mid-animation: a few frames on.
    const QElapsedTimer started = [] { QElapsedTimer t; t.start(); return t; }();
    while (gif->GetCurrentFrame() < 3 && started.elapsed() < 3000) Pump(10);
    EXPECT_GE(gif->GetCurrentFrame(), 3);
    QImage shot = w->Manager().Grab().convertToFormat(QImage::Format_ARGB32_Premultiplied);

    auto* popup = new RecordingWindow("test/popup.xml");
    CreateShown(*popup);
    const QImage popupShot = popup->Manager().Grab();
    CMenuWnd* menu = CMenuWnd::CreateMenu(w->GetHWND(), "test/menu2.xml", QString(), QPoint(0, 0));
    ASSERT_NE(menu, nullptr);
    Pump(20);
    const QImage menuShot = menu->GetMenu()->grab().toImage();
    {
        QPainter painter(&shot);
        painter.setOpacity(popup->GetWindowAlpha() / 255.0);
        painter.drawImage(QPoint(shot.width() - popupShot.width() - 6, w->Find("InputEdit")->GetPos().top() - 30), popupShot);
        painter.setOpacity(1.0);
        const QRect button = w->Find("MenuButton")->GetPos();
        painter.drawImage(QPoint(std::min(button.left(), shot.width() - menuShot.width() - 4), button.bottom() + 2), menuShot);
    }
    const std::string path = SaveScreenshot(shot, "gallery-2.png");
    EXPECT_FALSE(testing_support::ReadFile(path).empty());
    EXPECT_TRUE(input->GetText().isEmpty()) << "the hint shows while the input is empty";
    EXPECT_EQ(input->GetHintText(), QString::fromUtf8("在这里输入消息，Ctrl+Enter 换行"));
    CMenuWnd::CloseAll();
    popup->Close(0);
    w->Close(0);
    Pump(150);
}

TEST(WindowImplBase, ClicksRaiseNotificationsWithSenderAndParameters)
{
    auto* w = new RecordingWindow(kGallery);
    CreateShown(*w);
    FillRows(*w, 3);

    ClickControl(*w, w->Find("IDOKButton"));
    ASSERT_EQ(w->Of("click").size(), 1u);
    EXPECT_EQ(w->Of("click")[0].sender, "IDOKButton");

    // An option of a group: "click", then "selectchanged" for each option that changed.
    w->notes.clear();
    ClickControl(*w, w->Find("FemaleOption"));
    auto changed = w->Of("selectchanged");
    ASSERT_EQ(changed.size(), 2u);
    EXPECT_EQ(changed[0].sender, "MaleOption");
    EXPECT_EQ(changed[0].wParam, 0u);
    EXPECT_EQ(changed[1].sender, "FemaleOption");
    EXPECT_EQ(changed[1].wParam, 1u);
    EXPECT_EQ(w->notes.front().type, "click");
    // Clicking the selected radio again changes nothing.
    w->notes.clear();
    ClickControl(*w, w->Find("FemaleOption"));
    EXPECT_TRUE(w->Of("selectchanged").empty());

    // A check box toggles.
    ClickControl(*w, w->Find("RememberCheck"));
    ClickControl(*w, w->Find("RememberCheck"));
    changed = w->Of("selectchanged");
    ASSERT_EQ(changed.size(), 2u);
    EXPECT_EQ(changed[0].wParam, 1u);
    EXPECT_EQ(changed[1].wParam, 0u);

    // A list row: "itemclick" from the row, "itemselect" from the list with new and old index.
    w->notes.clear();
    ClickControl(*w, w->Find("Row2"));
    ASSERT_EQ(w->Of("itemclick").size(), 1u);
    EXPECT_EQ(w->Of("itemclick")[0].sender, "Row2");
    ASSERT_EQ(w->Of("itemselect").size(), 1u);
    EXPECT_EQ(w->Of("itemselect")[0].sender, "FriendList");
    EXPECT_EQ(w->Of("itemselect")[0].wParam, 2u);
    EXPECT_EQ(w->Of("itemselect")[0].lParam, -1);
    DoubleClickControl(*w, w->Find("Row1"));
    ASSERT_EQ(w->Of("itemactivate").size(), 1u);
    EXPECT_EQ(w->Of("itemactivate")[0].sender, "Row1");
    EXPECT_EQ(static_cast<CListUI*>(w->Find("FriendList"))->GetCurSel(), 1);
    // From the keyboard: Down selects the next row, Enter is the double click on it.
    w->notes.clear();
    w->Manager().SetFocus(w->Find("FriendList"));
    Key(w->GetWidget(), Qt::Key_Down);
    Key(w->GetWidget(), Qt::Key_Return, "\r");
    ASSERT_EQ(w->Of("itemactivate").size(), 1u);
    EXPECT_EQ(w->Of("itemactivate")[0].sender, "Row2");
    // A button inside a row clicks without selecting the row.
    w->notes.clear();
    CControlUI* deleteButton = w->Manager().FindSubControlByName(w->Find("Row0"), "RowDeleteButton");
    ClickControl(*w, deleteButton);
    ASSERT_EQ(w->Of("click").size(), 1u);
    EXPECT_EQ(w->Of("click")[0].sender, "RowDeleteButton");
    EXPECT_TRUE(w->Of("itemselect").empty());

    // An option bound to the tab layout switches its page.
    auto* tab = static_cast<CTabLayoutUI*>(w->Find("GalleryTab"));
    ClickControl(*w, w->Find("NoteOption"));
    EXPECT_EQ(tab->GetCurSel(), 1);
    EXPECT_TRUE(w->Find("NoteText")->IsVisible());
    EXPECT_FALSE(w->Find("FriendList")->IsVisible());

    // A link in a markup label.
    w->notes.clear();
    auto* label = w->Find("HtmlLabel");
    const QImage before = w->Manager().Grab();   // painting places the link areas
    (void)before;
    const QRect rc = label->GetPos();
    bool linked = false;
    for (int x = rc.left(); x < rc.right() && !linked; x += 6) {
        Click(*w, QPoint(x, rc.center().y()));
        linked = !w->Of("link").empty();
    }
    EXPECT_TRUE(linked);
    w->Close(0);
    Pump(150);
}

TEST(WindowImplBase, TypingEnterAndFocusInHostedEdits)
{
    auto* w = new RecordingWindow(kGallery);
    CreateShown(*w);
    auto* edit = static_cast<CEditUI*>(w->Find("AccountEdit"));
    QLineEdit* line = edit->GetEditWidget();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->geometry().intersected(edit->GetPos()), line->geometry());   // inside the control

    // Programmatic text raises nothing; typing raises "textchanged"; the length limit holds.
    edit->SetText("123");
    EXPECT_TRUE(w->Of("textchanged").empty());
    line->setFocus();
    line->end(false);
    TypeText(line, "456789012345");
    EXPECT_EQ(edit->GetText(), "12345678901");   // maxchar 11
    EXPECT_FALSE(w->Of("textchanged").empty());
    EXPECT_EQ(w->Of("textchanged").back().sender, "AccountEdit");

    // Return goes to the focused edit ("return"); Escape is taken by the default-key slot.
    Key(line, Qt::Key_Return, "\r");
    ASSERT_EQ(w->Of("return").size(), 1u);
    EXPECT_EQ(w->Of("return")[0].sender, "AccountEdit");

    // Focus moving to another edit raises "killfocus" for the first.
    auto* password = static_cast<CEditUI*>(w->Find("PasswordEdit"));
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(line, &out);
    password->SetFocus();
    ASSERT_FALSE(w->Of("killfocus").empty());
    EXPECT_EQ(w->Of("killfocus").back().sender, "AccountEdit");
    w->Close(0);
    Pump(150);
}

namespace {

class KeyWindow : public RecordingWindow {
public:
    KeyWindow() : RecordingWindow(kGallery) {}
    LRESULT ResponseDefaultKeyEvent(WPARAM wParam) override
    {
        keys.push_back(static_cast<int>(wParam));
        return WindowImplBase::ResponseDefaultKeyEvent(wParam);
    }
    LRESULT HandleMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam) override
    {
        if (uMsg == WM_KEYDOWN) keyDowns.push_back(static_cast<int>(wParam));
        return RecordingWindow::HandleMessage(uMsg, wParam, lParam);
    }
    std::vector<int> keys;
    std::vector<int> keyDowns;
};

}  // namespace

TEST(WindowImplBase, DefaultKeySlotTakesEscapeAndLeavesReturn)
{
    auto* w = new KeyWindow;
    CreateShown(*w);
    QLineEdit* line = static_cast<CEditUI*>(w->Find("AccountEdit"))->GetEditWidget();
    Key(line, Qt::Key_Escape, "\x1b");
    Key(line, Qt::Key_Return, "\r");
    EXPECT_EQ(w->keys, (std::vector<int>{VK_ESCAPE, VK_RETURN}));
    // Escape stopped at the filter; Return went on to the window and the edit.
    EXPECT_EQ(w->keyDowns, (std::vector<int>{VK_RETURN}));
    EXPECT_EQ(w->Of("return").size(), 1u);
    // The same on the window itself.
    Key(w->GetWidget(), Qt::Key_Escape, "\x1b");
    EXPECT_EQ(w->keyDowns.size(), 1u);
    w->Close(0);
    Pump(150);
}

namespace {

struct LifeProbe {
    std::shared_ptr<platform::ManualResetEvent> event;
    bool signalledInDestructor = false;
    bool destroyed = false;
    bool onGuiThread = false;
    qint64 deletedAfterMs = -1;
    QElapsedTimer sinceFinal;
};

class LifeWindow : public RecordingWindow {
public:
    LifeWindow(LifeProbe& probe, bool ownedElsewhere) : RecordingWindow(kGallery), m_probe(probe), m_owned(ownedElsewhere) {}
    ~LifeWindow() override
    {
        m_probe.destroyed = true;
        m_probe.signalledInDestructor = m_probe.event && m_probe.event->IsSet();
        m_probe.onGuiThread = platform::IsGuiThread();
        if (m_probe.sinceFinal.isValid()) m_probe.deletedAfterMs = m_probe.sinceFinal.elapsed();
    }
    void OnFinalMessage(HWND hwnd) override
    {
        m_probe.sinceFinal.start();
        RecordingWindow::OnFinalMessage(hwnd);
    }
    void DeleteALL() override
    {
        if (!m_owned) RecordingWindow::DeleteALL();
    }

private:
    LifeProbe& m_probe;
    bool m_owned;
};

}  // namespace

TEST(WindowImplBase, ClosedWindowSignalsItsEventAndIsDeletedAfter100ms)
{
    LifeProbe probe;
    auto* w = new LifeWindow(probe, false);
    CreateShown(*w);
    probe.event = w->GetClosedEvent();
    ASSERT_NE(probe.event, nullptr);
    EXPECT_FALSE(probe.event->IsSet());
    const HWND hwnd = w->GetHWND();
    w->Close(0);
    Pump(30);
    EXPECT_FALSE(platform::IsWindow(hwnd));   // the handle is gone at once
    EXPECT_FALSE(probe.destroyed);            // the object only 100 ms later
    // The shut-down wait keeps the loop running while it waits.
    EXPECT_TRUE(toolkit::WaitPumpingEvents(*probe.event, std::chrono::seconds(5)));
    Pump(5);
    EXPECT_TRUE(probe.destroyed);
    EXPECT_TRUE(probe.signalledInDestructor);
    EXPECT_TRUE(probe.onGuiThread);
    EXPECT_GE(probe.deletedAfterMs, 100);
    EXPECT_TRUE(probe.event->IsSet());   // the event outlives the window
}

TEST(WindowImplBase, WindowWithEmptyDeletionStepSurvivesAndIsNeverSignalled)
{
    LifeProbe probe;
    auto* w = new LifeWindow(probe, true);
    CreateShown(*w);
    probe.event = w->GetClosedEvent();
    w->Close(0);
    Pump(200);
    EXPECT_FALSE(probe.destroyed);
    EXPECT_FALSE(probe.event->IsSet());
    delete w;   // its owner deletes it
    EXPECT_TRUE(probe.destroyed);
}

TEST(WindowImplBase, MissingLayoutTakesTheFatalPath)
{
    toolkit_test::App();
    QString text, caption;
    WindowImplBase::SetFatalHandler([&](const QString& t, const QString& c) {
        text = t;
        caption = c;
    });
    auto* w = new RecordingWindow("99999", "XML");
    EXPECT_EQ(w->Create(nullptr, "test", UI_WNDSTYLE_FRAME, 0), nullptr);
    WindowImplBase::SetFatalHandler(nullptr);
    EXPECT_EQ(text, QString::fromUtf8("加载资源文件失败：99999"));
    EXPECT_EQ(caption, "Duilib");
    EXPECT_EQ(w->GetClosedEvent(), nullptr);
    Pump(150);   // the failed window deletes itself like any destroyed one
}

TEST(WindowImplBaseDeathTest, MissingLayoutEndsTheProgramWithCode1)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            toolkit_test::App();
            // Answer the box as a person would.
            QTimer::singleShot(50, [] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (w->isVisible() && w->inherits("QMessageBox")) w->close();
            });
            auto* w = new RecordingWindow("99998", "XML");
            w->Create(nullptr, "test", UI_WNDSTYLE_FRAME, 0);
        },
        ::testing::ExitedWithCode(1), "");
}

// A window owned by a static object made before the toolkit's first window, as a benchmark program's test client
// is: at the exit, with another window closed and its deletion still to come, the owner destroys its window and
// runs the deletions, after the statics made later than it are gone. The list of closed windows is still there.
TEST(WindowImplBaseDeathTest, AWindowOwnedByAStaticObjectGoesCleanlyAtTheExit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct StaticOwner {
        RecordingWindow* window = nullptr;
        ~StaticOwner()
        {
            if (!window) return;
            window->DestroyWindow();   // its final message puts it on the list of closed windows
            WindowImplBase::DeleteClosedWindows();
        }
    };
    EXPECT_EXIT(
        {
            App();
            static StaticOwner owner;
            owner.window = new RecordingWindow(kGallery);
            CreateShown(*owner.window);
            auto* other = new RecordingWindow(kGallery);
            CreateShown(*other);
            other->Close(0);
            Pump(20);   // its final message has come; its deletion is 100 ms away
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(WindowImplBase, MessagesFromAWorkerReachHandleMessage)
{
    auto* w = new RecordingWindow(kGallery);
    CreateShown(*w);
    const HWND hwnd = w->GetHWND();
    LRESULT sent = 0;
    std::thread worker([&] {
        platform::PostMessage(hwnd, WM_USER + 1001, 7, 8);
        sent = platform::SendMessage(hwnd, WM_USER + 1002, 9, 10);
    });
    ASSERT_TRUE(testing_support::WaitUntil([&] {
        Pump(1);
        return w->messages.size() == 2;
    }));
    worker.join();
    EXPECT_EQ(sent, 1);
    // A send may overtake an earlier post (sends are urgent); each arrives with its parameters.
    std::sort(w->messages.begin(), w->messages.end(), [](const Recorded& a, const Recorded& b) { return a.type < b.type; });
    EXPECT_EQ(w->messages[0].type, QString::number(WM_USER + 1001));
    EXPECT_EQ(w->messages[0].wParam, 7u);
    EXPECT_EQ(w->messages[0].lParam, 8);
    EXPECT_EQ(w->messages[1].wParam, 9u);
    EXPECT_EQ(w->messages[1].lParam, 10);
    // Window timers arrive as WM_TIMER through the same procedure.
    struct TimerWindow : RecordingWindow {
        TimerWindow() : RecordingWindow(kGallery) {}
        LRESULT HandleCustomMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override
        {
            if (uMsg == WM_TIMER) ticks.push_back(static_cast<int>(wParam));
            return RecordingWindow::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
        }
        std::vector<int> ticks;
    };
    auto* t = new TimerWindow;
    CreateShown(*t);
    EXPECT_TRUE(t->SetTimer(1048, 5));
    ASSERT_TRUE(testing_support::WaitUntil([&] {
        Pump(1);
        return !t->ticks.empty();
    }));
    EXPECT_EQ(t->ticks[0], 1048);
    EXPECT_TRUE(t->KillTimer(1048));
    EXPECT_FALSE(t->KillTimer(1048));
    t->Close(0);
    w->Close(0);
    Pump(150);
}

TEST(WindowImplBase, HundredThousandPostsLoseNothingAndFreeEveryPayload)
{
    static int total = 0;
    total = 0;
    struct Counter : RecordingWindow {
        Counter() : RecordingWindow(kGallery) {}
        LRESULT HandleCustomMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override
        {
            if (uMsg == WM_USER + 1100) {
                delete reinterpret_cast<int*>(lParam);   // the receiver owns the payload
                ++handled;
                ++total;
                bHandled = true;
                return 0;
            }
            return RecordingWindow::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
        }
        int handled = 0;
    };
    auto* a = new Counter;
    auto* b = new Counter;
    CreateShown(*a);
    CreateShown(*b);
    const HWND ha = a->GetHWND(), hb = b->GetHWND();
    constexpr int kCount = 100000;
    std::atomic<int> refused{0}, dropped{0}, accepted{0};
    std::atomic<bool> done{false}, closing{false};
    std::thread worker([&] {
        for (int i = 0; i < kCount; ++i) {
            // Half-way the worker waits for b's close to be asked, so that the second half's posts to b
            // always meet the close (however fast or slow either side runs).
            if (i == kCount / 2)
                testing_support::WaitUntil([&] { return closing.load(); }, std::chrono::seconds(60));
            const HWND target = (i % 2) ? hb : ha;
            auto* payload = new int(i);
            if (platform::PostMessage(target, WM_USER + 1100, 0, reinterpret_cast<LPARAM>(payload),
                                      [payload, &dropped] {
                                          delete payload;
                                          ++dropped;
                                      }))
                ++accepted;
            else {
                delete payload;   // refused: the poster still owns it
                ++refused;
            }
        }
        done = true;
    });
    // Close b while the worker posts to it.
    ASSERT_TRUE(testing_support::WaitUntil([&] {
        Pump(1);
        return b->handled > 1000;
    }, std::chrono::seconds(20)));
    const int bHandled = b->handled;
    b->Close(0);
    closing = true;
    ASSERT_TRUE(testing_support::WaitUntil([&] {
        Pump(2);
        return done.load() && a->handled == kCount / 2;
    }, std::chrono::seconds(60)));
    worker.join();
    Pump(150);   // b is deleted by now; a posted message to it was dropped, not delivered
    EXPECT_EQ(a->handled, kCount / 2);
    EXPECT_GE(bHandled, 1000);
    EXPECT_EQ(accepted + refused, kCount);
    EXPECT_EQ(total + dropped + refused, kCount);   // every payload handled, dropped or refused
    EXPECT_GT(refused + dropped, 0);
    a->Close(0);
    Pump(150);
}
