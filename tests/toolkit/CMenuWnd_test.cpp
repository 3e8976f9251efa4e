// Menus from menu layouts, the tray icon's callback messages and the clipboard.
#include "toolkit/CMenuWnd.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include "toolkit/CClipboard.h"
#include "toolkit/CTrayIcon.h"
#include "toolkit/ToolkitTestSupport.h"

using namespace toolkit_test;

namespace {

// Checks that menu choices and tray clicks reach their window as messages, and that the clipboard
// gives back what was put on it. The recording window collects the messages; they are posted, so a
// test has to pump events before it reads them. Menus are looked up by their window's handle, and
// TearDown closes them before it closes that window. The last test grabs an open menu and looks at
// its pixels.
struct MenuFixture : ::testing::Test {
    void SetUp() override
    {
        App();
        window = new RecordingWindow("test/gallery.xml");
        CreateShown(*window);
    }
    void TearDown() override
    {
        CMenuWnd::CloseAll();
        window->Close(0);
        Pump(150);
    }
    RecordingWindow* window = nullptr;
};

}  // namespace

TEST_F(MenuFixture, ChosenItemIsPostedAsTheMenuMessageWithItsName)
{
    // Both menus below are given this map's address, so it has to outlive them; CloseAll() runs
    // before it goes out of scope.
    MenuCheckMap checks;
    CMenuWnd* menu = CMenuWnd::CreateMenu(window->GetHWND(), "test/menu.xml", QString(), QPoint(100, 100), &checks);
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(CMenuWnd::IsMenuOpen(window->GetHWND()));
    ASSERT_NE(menu->FindItem("menu_online"), nullptr);
    EXPECT_TRUE(menu->FindItem("menu_online")->isChecked());
    // The result tells whether the item was found, not whether its state changed.
    EXPECT_TRUE(menu->EnableItem("MenuQuit", false));
    EXPECT_FALSE(menu->EnableItem("NoSuchItem", false));
    EXPECT_FALSE(menu->Choose("MenuQuit"));   // disabled
    // trigger() stands in for the user's click. The menu can still be used afterwards, so a second
    // item is triggered before any events are pumped.
    menu->FindItem("menu_away")->trigger();
    menu->FindItem("MoveTo_1")->trigger();
    Pump(10);
    // Two triggers, two messages: the refused choice of MenuQuit posted nothing.
    ASSERT_EQ(window->messages.size(), 2u);
    EXPECT_EQ(window->messages[0].type, QString::number(WM_MENUCLICK));
    EXPECT_EQ(window->messages[0].sender, "menu_away");
    EXPECT_EQ(window->messages[0].wParam, 1u);   // checked
    EXPECT_EQ(window->messages[1].sender, "MoveTo_1");
    EXPECT_EQ(checks["menu_away"], true);
    // A second menu for the same window closes the first; the check map carries the ticks over.
    CMenuWnd* again = CMenuWnd::CreateMenu(window->GetHWND(), "test/menu.xml", QString(), QPoint(100, 100), &checks);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(CMenuWnd::GetOpenMenu(window->GetHWND()), again);
    EXPECT_TRUE(again->FindItem("menu_away")->isChecked());
    // Items added at run time, under an existing item that becomes a submenu.
    EXPECT_TRUE(again->AddItem("MenuMove", "MoveTo_2", QString::fromUtf8("家人"), "2-0"));
    // FindItem() also reaches into submenus: the new item sits under MenuMove, not at the top
    // level.
    ASSERT_NE(again->FindItem("MoveTo_2"), nullptr);
    again->FindItem("MoveTo_2")->trigger();
    Pump(10);
    // The list still holds the two earlier messages, so the new one is read from the end.
    EXPECT_EQ(window->messages.back().sender, "MoveTo_2");
    CMenuWnd::CloseAll();
    Pump(10);
    EXPECT_FALSE(CMenuWnd::IsMenuOpen(window->GetHWND()));
    // A layout that cannot be loaded gives null rather than an empty menu, so callers have to
    // check the result.
    EXPECT_EQ(CMenuWnd::CreateMenu(window->GetHWND(), "test/nomenu.xml", QString(), QPoint()), nullptr);
}

TEST_F(MenuFixture, TrayActivationReachesTheWindowAsItsCallbackMessage)
{
    CTrayIcon tray;
    QImage icon(16, 16, QImage::Format_ARGB32);
    icon.fill(Qt::blue);
    // The id 160 and the message number given here come back in the posted messages, as wParam and
    // type. The 200-character tip is longer than the icon keeps.
    ASSERT_TRUE(tray.Create(window->GetHWND(), 160, WM_USER + 1020, icon, QString(200, 'x')));
    EXPECT_EQ(tray.GetTip().size(), 127);
    // Pairs Qt's activation reason with the mouse message expected in lParam. A single click
    // arrives as button down, but the context click as button up.
    const struct {
        QSystemTrayIcon::ActivationReason reason;
        LPARAM mouse;
    } cases[] = {{QSystemTrayIcon::Trigger, WM_LBUTTONDOWN},
                 {QSystemTrayIcon::DoubleClick, WM_LBUTTONDBLCLK},
                 {QSystemTrayIcon::Context, WM_RBUTTONUP}};
    // Called directly, so the test does not depend on a desktop tray delivering real clicks. The
    // order of the table is also the order in which the messages are checked.
    for (const auto& c : cases) tray.OnActivated(c.reason);
    Pump(10);
    ASSERT_EQ(window->messages.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(window->messages[i].type, QString::number(WM_USER + 1020));
        EXPECT_EQ(window->messages[i].wParam, 160u);
        EXPECT_EQ(window->messages[i].lParam, cases[i].mouse);
    }
    tray.SetBlank(true);
    EXPECT_TRUE(tray.IsBlank());
    tray.Delete();
    EXPECT_FALSE(tray.IsCreated());
}

TEST_F(MenuFixture, ClipboardCarriesTextPicturesAndFiles)
{
    CClipboard::SetText(QString::fromUtf8("你好"));
    EXPECT_TRUE(CClipboard::HasText());
    EXPECT_EQ(CClipboard::GetText(), QString::fromUtf8("你好"));
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::red);
    CClipboard::SetImage(picture);
    EXPECT_TRUE(CClipboard::HasImage());
    EXPECT_EQ(CClipboard::GetImage().size(), QSize(8, 8));
    CClipboard::SetFiles({"/tmp/a.png", "/tmp/b.txt"});
    EXPECT_EQ(CClipboard::GetFiles(), (QStringList{"/tmp/a.png", "/tmp/b.txt"}));
    // Setting files replaced the earlier content, and their paths do not count as text.
    EXPECT_FALSE(CClipboard::HasText());
}

TEST_F(MenuFixture, ItemsShowTheirIconsAndTextColours)
{
    CMenuWnd* menu = CMenuWnd::CreateMenu(window->GetHWND(), "test/menu2.xml", QString(), QPoint(60, 60));
    ASSERT_NE(menu, nullptr);
    struct Case {
        const char* item;
        bool icon;
        QColor color;   // invalid: the desktop's own
    } cases[] = {{"MenuOpen", true, QColor()}, {"MenuSave", true, QColor()}, {"MenuWarn", true, QColor(0xD0, 0x20, 0x20)},
                 {"MenuZoom", true, QColor()}, {"Zoom_150", false, QColor()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        QAction* action = menu->FindItem(c.item);
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(!action->icon().isNull(), c.icon);
        // An action without this property returns an empty QVariant, which converts to an invalid
        // QColor and so equals the QColor() in the table.
        EXPECT_EQ(action->property("velintaTextColor").value<QColor>(), c.color);
    }
    // The menu has to be on screen and laid out before it is grabbed and its items are measured.
    Pump(20);
    ASSERT_TRUE(menu->GetMenu()->isVisible());
    const QImage shot = menu->GetMenu()->grab().toImage();
    SaveScreenshot(shot, "menu-icons.png");
    // The red item's text is drawn red, the others not.
    const QRect warn = menu->GetMenu()->actionGeometry(menu->FindItem("MenuWarn"));
    const QRect open = menu->GetMenu()->actionGeometry(menu->FindItem("MenuOpen"));
    // Counts clearly red pixels. The warning colour (208, 32, 32) passes; white fails on green and
    // blue, black on red. Starting 30 pixels in keeps the icon at the left out of the count.
    auto reddish = [&shot](const QRect& rc) {
        int n = 0;
        for (int y = rc.top(); y <= rc.bottom(); ++y)
            for (int x = rc.left() + 30; x <= rc.right(); ++x) {
                const QColor p = shot.pixelColor(x, y);
                if (p.red() > 150 && p.green() < 110 && p.blue() < 110) ++n;
            }
        return n;
    };
    // A low bound instead of an exact count, because the number of solid red pixels varies with
    // the font and its smoothing.
    EXPECT_GT(reddish(warn), 5);
    EXPECT_EQ(reddish(open), 0);
}
