// The capture tool offscreen, on a fixed screen: its geometry, the darkened screen, the window finder's
// frame and the magnifier before a selection, the selection with its tool bar, the five drawing tools and
// undo, and every ending.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QToolTip>

#include <fstream>

#include "chat/CaptureTestSupport.h"
#include "chat/ChatTestSupport.h"
#include "chat/CCMagnifyDlg.h"
#include "chat/CWndRectTree.h"
#include "data/CVLTDataManager.h"
#include "toolkit/CCanvasUI.h"
#include "toolkit/CClipboard.h"
#include "toolkit/CRichEditUI.h"

namespace {

using namespace capture_test;
using chat_test::App;
using chat_test::Pump;
using chat_test::WaitGui;

TEST(CaptureGeometry, SourceBandsArrowMagnifierAndToolBar)
{
    EXPECT_EQ(CScreenShotToolDlg::SourceSize(QSize(1280, 720), 150), QSize(1920, 1080));
    EXPECT_EQ(CScreenShotToolDlg::SourceSize(QSize(1280, 720), 100), QSize(1280, 720));
    EXPECT_EQ(CScreenShotToolDlg::SourceSize(QSize(1280, 720), 0), QSize(1280, 720));

    // Bands (x, y, w, h) around a selection (l, t, r, b) on 1280 × 720, cut to the image.
    const QSize image(1280, 720);
    const struct {
        QRect selection;
        std::vector<QRect> bands;
    } bands[] = {
        {QRect(), {QRect(0, 0, 1280, 720)}},
        {QRect(200, 150, 400, 250),
         {QRect(0, 0, 1280, 148), QRect(0, 402, 1280, 318), QRect(0, 148, 198, 254), QRect(602, 148, 678, 254)}},
        // Within 2 px of the edges: the bands that would be negative are none.
        {QRect(1, 1, 1278, 718), {}},
        {QRect(0, 0, 640, 720), {QRect(642, 0, 638, 720)}},
        {QRect(100, 700, 200, 20), {QRect(0, 0, 1280, 698), QRect(0, 698, 98, 22), QRect(302, 698, 978, 22)}},
    };
    for (const auto& c : bands) EXPECT_EQ(CScreenShotToolDlg::OverlayBands(c.selection, image), c.bands) << c.selection.x();

    // The head: wing d ÷ 3 × 0.4 (at most 8), length wing ÷ 0.4 (at most 20), cut toward zero.
    const struct {
        QPoint s, p, left, right;
    } arrows[] = {
        {QPoint(0, 0), QPoint(30, 0), QPoint(20, 4), QPoint(20, -4)},        // d 30: wing 4, head 10
        {QPoint(0, 0), QPoint(300, 0), QPoint(280, 8), QPoint(280, -8)},     // capped: wing 8, head 20
        {QPoint(100, 100), QPoint(100, 40), QPoint(108, 60), QPoint(92, 60)},
        {QPoint(5, 5), QPoint(5, 5), QPoint(5, 5), QPoint(5, 5)},            // no length: all at the tip
    };
    for (const auto& c : arrows) {
        const auto head = CScreenShotToolDlg::ArrowHeadOf(c.s, c.p);
        EXPECT_EQ(head.tip, c.p);
        EXPECT_EQ(head.left, c.left) << c.p.x() << "," << c.p.y();
        EXPECT_EQ(head.right, c.right) << c.p.x() << "," << c.p.y();
    }

    const struct {
        QPoint cursor;
        QRect place;
    } magnifier[] = {
        {QPoint(100, 100), QRect(120, 120, 100, 100)},
        {QPoint(1180, 620), QRect(1200, 640, 100, 100)},    // x + 100 = 1280 still fits
        {QPoint(1181, 621), QRect(1061, 501, 100, 100)},
        {QPoint(1250, 50), QRect(1130, 70, 100, 100)},
    };
    for (const auto& c : magnifier) EXPECT_EQ(CScreenShotToolDlg::MagnifierRect(c.cursor, image), c.place);
    EXPECT_EQ(CCMagnifyDlg::SourceRect(QPoint(300, 200), QSize(100, 100)), QRect(275, 175, 50, 50));

    const QSize bar(409, 49);
    const struct {
        QRect selection;
        QPoint place;
    } toolbar[] = {
        {QRect(200, 150, 400, 250), QPoint(191, 405)},     // right-aligned, 5 px below
        {QRect(10, 150, 300, 250), QPoint(10, 405)},       // right edge 310 < 409: left-aligned
        {QRect(200, 500, 400, 200), QPoint(191, 446)},     // 700 + 49 + 5 ≥ 720: above the selection
        {QRect(0, 0, 1280, 720), QPoint(871, 0)},          // no room outside: stays on the screen
    };
    for (const auto& c : toolbar)
        EXPECT_EQ(CScreenShotToolDlg::ToolBarRect(c.selection, bar, image), QRect(c.place, bar)) << c.selection.y();
}

TEST(CWndRectTree, HitTestTakesTheDeepestRectangleOfTheFirstMatchingWindow)
{
    CWndRectTree tree;
    WND_RECT_NODE top{1, QRect(100, 100, 300, 200), {}};
    WND_RECT_NODE child{2, QRect(120, 120, 100, 100), {}};
    child.children.push_back(WND_RECT_NODE{3, QRect(130, 130, 20, 20), {}});
    top.children.push_back(child);
    tree.Add(top);
    tree.Add(WND_RECT_NODE{4, QRect(50, 50, 500, 500), {}});
    const struct {
        QPoint pt;
        bool hit;
        QRect rect;
    } cases[] = {
        {QPoint(140, 140), true, QRect(130, 130, 20, 20)},   // the grandchild beats its parents
        {QPoint(200, 200), true, QRect(120, 120, 100, 100)},
        {QPoint(350, 250), true, QRect(100, 100, 300, 200)}, // the earlier top-level wins where both are
        {QPoint(60, 60), true, QRect(50, 50, 500, 500)},
        {QPoint(10, 10), false, QRect()},
    };
    for (const auto& c : cases) {
        QRect rect;
        EXPECT_EQ(tree.HitTest(c.pt, rect), c.hit) << c.pt.x();
        if (c.hit) {
            EXPECT_EQ(rect, c.rect) << c.pt.x();
        }
    }
    tree.Clear();
    QRect none;
    EXPECT_FALSE(tree.HitTest(QPoint(140, 140), none));
}

struct CaptureTool : ::testing::Test {
    void SetUp() override
    {
        App();
        chat_test::PrepareProgramDir(home.Path());
        data().m_ClientOptions.DPI = kScale150;
        data().GetPictureCache().SetRoot(home.Path() + "/users/tester/ImageCache");
        desktop.AnswerScreen(FixedScreen);
    }
    void TearDown() override
    {
        tool.reset();
        data().GetPictureCache().SetRoot(std::string());
    }
    static CVLTDataManager& data() { return GetDataManager(); }
    CScreenShotToolDlg& Open()
    {
        tool = std::make_unique<CScreenShotToolDlg>(data(), desktop.Get());
        EXPECT_TRUE(tool->Open(nullptr));
        Pump(10);
        return *tool;
    }
    // The tool's window went (its result is set).
    bool Ended() { return WaitGui([&] { return tool->GetHWND() == nullptr; }, std::chrono::seconds(3)); }
    QColor Pixel(const QPoint& pt) { return QColor(tool->Grab().pixel(pt)); }
    void Select(const QRect& rect)
    {
        MoveTo(*tool, rect.topLeft());
        Drag(*tool, rect.topLeft(), rect.topLeft() + QPoint(rect.width(), rect.height()));
        ASSERT_EQ(tool->GetSelection(), rect);
    }

    testing_support::TempDir home;
    testing_support::RecordingDesktop desktop;
    std::unique_ptr<CScreenShotToolDlg> tool;
};

TEST_F(CaptureTool, CoversTheScreenWithTheShrunkSourceDarkenedAndFramesTheHoveredWindow)
{
    CScreenShotToolDlg& t = Open();
    EXPECT_EQ(t.GetWidget()->geometry(), kScreen);
    EXPECT_TRUE(t.GetWidget()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // "DPI" 150: the 1920 × 1080 source on 1280 × 720; the grab beyond it (green) is not shown.
    const QImage& screen = t.GetScreenImage();
    ASSERT_EQ(screen.size(), kScreen.size());
    EXPECT_EQ(QColor(screen.pixel(kMarker.center())), QColor(Qt::red));
    EXPECT_EQ(QColor(screen.pixel(1279, 719)), kDesktop);
    EXPECT_EQ(QColor(screen.pixel(kWindowB.bottomRight() - QPoint(20, 20))), QColor(0xF6, 0xF6, 0xF6)) << "a window at its logical place";

    // Before a selection everything is darkened; no magnifier until the mouse moves.
    EXPECT_TRUE(Near(Pixel(QPoint(10, 10)), Darkened(kDesktop)));
    EXPECT_FALSE(t.GetMagnifier()->IsWindowVisible());

    // Hovering the pane of window B frames the pane (the deepest rectangle) and lifts it out of the dark.
    const QPoint inPane = kPaneB.center();
    MoveTo(t, inPane);
    EXPECT_EQ(t.GetHoverRect(), kPaneB);
    const QImage shot = t.Grab();
    EXPECT_TRUE(Near(QColor(shot.pixel(inPane + QPoint(30, 30))), QColor(0xFF, 0xF4, 0xC8)));
    EXPECT_EQ(QColor(shot.pixel(kPaneB.left() + 1, kPaneB.center().y())), QColor(0, 174, 255));
    EXPECT_TRUE(Near(QColor(shot.pixel(kWindowB.right() - 5, kWindowB.bottom() - 5)), Darkened(QColor(0xF6, 0xF6, 0xF6))));
    // A window at the screen's corner gets its frame too (every rectangle that is not empty).
    t.GetWndRectTree().Add(WND_RECT_NODE{9, QRect(0, 0, 60, 40), {}});
    MoveTo(t, QPoint(5, 5));
    EXPECT_EQ(QColor(t.Grab().pixel(1, 20)), QColor(0, 174, 255));
    MoveTo(t, inPane);

    // The magnifier: 20 px right of and below the cursor, two-fold, with blue cross hairs.
    CCMagnifyDlg* magnifier = t.GetMagnifier();
    ASSERT_TRUE(magnifier->IsWindowVisible());
    EXPECT_EQ(magnifier->GetWindowRect(), QRect(inPane + QPoint(20, 20), QSize(100, 100)));
    const QImage zoom = magnifier->Render(QSize(100, 100));
    EXPECT_EQ(QColor(zoom.pixel(49, 10)), QColor(0, 174, 255));
    EXPECT_EQ(QColor(zoom.pixel(10, 49)), QColor(0, 174, 255));
    EXPECT_EQ(QColor(zoom.pixel(0, 30)), QColor(Qt::black));
    EXPECT_EQ(QColor(zoom.pixel(80, 80)), QColor(screen.pixel(inPane + QPoint(15, 15))));
    EXPECT_TRUE(SaveShot(t.Grab(), "capture-hover.png").size());
    // Near the right and bottom edges it stands left of and above the cursor.
    MoveTo(t, QPoint(1250, 700));
    EXPECT_EQ(magnifier->GetWindowRect(), QRect(1130, 580, 100, 100));
}

TEST_F(CaptureTool, TheRepaintBeforeASelectionIsTheScreenWithTheDarkeningDrawnOverIt)
{
    // Every pixel away from the hover frame is exactly the screen with the bands' darkening blended over
    // it, whatever the hovered window and whatever the target's format (the window's backing store).
    CScreenShotToolDlg& t = Open();
    const QImage& screen = t.GetScreenImage();
    const struct {
        const char* name;
        QPoint at;
    } cases[] = {{"nothing hovered", QPoint(-1, -1)}, {"a pane", kPaneB.center()}, {"a window", kWindowB.bottomRight() - QPoint(5, 5)},
                 {"a corner window", QPoint(5, 5)}};
    t.GetWndRectTree().Add(WND_RECT_NODE{9, QRect(0, 0, 60, 40), {}});
    for (const auto& c : cases) {
        if (c.at.x() >= 0) MoveTo(t, c.at);
        const QRect hover = c.at.x() >= 0 ? t.GetHoverRect() : QRect();
        QImage expected = screen.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        {
            QPainter painter(&expected);
            for (const QRect& band : CScreenShotToolDlg::OverlayBands(hover, screen.size()))
                painter.fillRect(band, QColor(0, 0, 0, 180));
        }
        for (const QImage::Format format : {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32}) {
            QImage frame(screen.size(), format);
            frame.fill(Qt::white);
            {
                QPainter painter(&frame);
                t.Paint(painter);
            }
            int differing = 0;
            for (int y = 0; y < frame.height(); ++y)
                for (int x = 0; x < frame.width(); ++x) {
                    if (!hover.isEmpty() && hover.adjusted(-3, -3, 3, 3).contains(x, y) && !hover.adjusted(3, 3, -3, -3).contains(x, y))
                        continue;   // the frame
                    differing += (frame.pixel(x, y) & 0xFFFFFF) != (expected.pixel(x, y) & 0xFFFFFF);
                }
            EXPECT_EQ(differing, 0) << c.name << " format " << format;
        }
    }
}

TEST_F(CaptureTool, ADragSelectsWithItsFrameBandsAndToolBar)
{
    CScreenShotToolDlg& t = Open();
    MoveTo(t, QPoint(200, 150));
    Select(QRect(200, 150, 400, 250));
    EXPECT_TRUE(t.HasSelection());
    EXPECT_FALSE(t.GetMagnifier()->IsWindowVisible());
    const QImage shot = t.Grab();
    EXPECT_EQ(QColor(shot.pixel(198, 300)), QColor(0, 186, 255));   // 1 px, 2 px outside
    EXPECT_EQ(QColor(shot.pixel(601, 300)), QColor(0, 186, 255));
    EXPECT_EQ(QColor(shot.pixel(400, 148)), QColor(0, 186, 255));
    EXPECT_TRUE(Near(QColor(shot.pixel(197, 300)), Darkened(QColor(t.GetScreenImage().pixel(197, 300)))));
    EXPECT_EQ(QColor(shot.pixel(300, 300)), QColor(t.GetScreenImage().pixel(300, 300)));
    EXPECT_TRUE(Near(QColor(shot.pixel(400, 146)), Darkened(QColor(t.GetScreenImage().pixel(400, 146)))));

    // The tool bar: 5 px below, right-aligned; above a selection that reaches the bottom; left-aligned
    // where right-aligning would leave the screen.
    const struct {
        QRect selection;
        QPoint place;
    } cases[] = {
        {QRect(200, 150, 400, 250), QPoint(191, 405)},
        {QRect(300, 500, 500, 210), QPoint(391, 446)},
        {QRect(20, 100, 150, 100), QPoint(20, 205)},
    };
    for (const auto& c : cases) {
        if (t.HasSelection()) Press(t, QPoint(5, 5), Qt::RightButton);   // right-click: no drawings, no selection
        ASSERT_FALSE(t.HasSelection());
        Select(c.selection);
        ASSERT_TRUE(t.GetToolBar()->IsVisible());
        EXPECT_EQ(t.GetToolBar()->GetFloatPos().topLeft(), c.place) << c.selection.y();
        EXPECT_EQ(t.GetToolBar()->GetFloatPos().size(), QSize(409, 49));
    }
    // The buttons, in order, with their tips.
    const struct {
        int id;
        const char* tip;
    } buttons[] = {{144, "矩形"}, {141, "圆形"}, {140, "箭头"}, {158, "画刷"}, {147, "文字"},
                   {146, "撤销"}, {145, "保存"}, {142, "关闭"}, {143, "完成"}};
    int lastX = -1;
    t.GetPaintManager()->UpdateLayout();
    for (const auto& b : buttons) {
        CControlUI* button = t.GetPaintManager()->FindControl(QString::number(b.id));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->GetToolTip(), QString::fromUtf8(b.tip));
        EXPECT_EQ(button->GetPos().size(), QSize(43, 43));
        EXPECT_GT(button->GetPos().x(), lastX);
        lastX = button->GetPos().x();
    }
    // A click beside an existing selection does nothing; a drag on it moves it.
    Drag(t, QPoint(900, 100), QPoint(950, 150));
    EXPECT_EQ(t.GetSelection(), QRect(20, 100, 150, 100));
    Drag(t, QPoint(50, 150), QPoint(150, 200));
    EXPECT_EQ(t.GetSelection(), QRect(120, 150, 150, 100));
}

TEST_F(CaptureTool, FiveToolsDrawInsideTheSelectionAndUndoTakesTheNewest)
{
    CScreenShotToolDlg& t = Open();
    const QRect sel(300, 120, 600, 420);
    Select(sel);
    const auto kinds = [&] {
        std::vector<int> out;
        for (const auto& item : t.GetItems()) out.push_back(item->kind);
        return out;
    };

    ClickButton(t, CScreenShotToolDlg::kRectCmd);
    EXPECT_EQ(t.GetTool(), CScreenShotToolDlg::kRect);
    MoveTo(t, QPoint(320, 140));
    EXPECT_EQ(t.GetWidget()->cursor().shape(), Qt::BitmapCursor) << "the pen where a tool draws";
    Drag(t, QPoint(320, 140), QPoint(420, 220));
    ClickButton(t, CScreenShotToolDlg::kEllipseCmd);
    Drag(t, QPoint(450, 140), QPoint(560, 220));
    Drag(t, QPoint(250, 140), QPoint(350, 200));         // pressed outside: no ellipse
    ClickButton(t, CScreenShotToolDlg::kArrowCmd);
    Drag(t, QPoint(600, 300), QPoint(700, 180));
    Drag(t, QPoint(100, 300), QPoint(700, 300));         // pressed outside: no arrow
    Press(t, QPoint(650, 400));
    Release(t, QPoint(650, 400));                        // no length: not kept
    ClickButton(t, CScreenShotToolDlg::kBrushCmd);
    Press(t, QPoint(330, 300));
    for (int x = 340; x <= 460; x += 20) MoveTo(t, QPoint(x, 300 + (x % 40)), Qt::LeftButton);
    Release(t, QPoint(470, 310));
    ClickButton(t, CScreenShotToolDlg::kTextCmd);
    Drag(t, QPoint(330, 400), QPoint(560, 440));
    ASSERT_TRUE(t.GetTextEdit()->IsVisible());
    EXPECT_EQ(t.GetTextEdit()->GetFloatPos(), QRect(330, 400, 230, 40));
    t.GetTextEdit()->SetText(QStringLiteral("这里有问题"));
    EXPECT_EQ(kinds(), (std::vector<int>{1, 2, 0, 3})) << "typed text is no drawing yet";
    Press(t, QPoint(700, 500));                          // the next press commits it
    Release(t, QPoint(700, 500));
    ASSERT_EQ(kinds(), (std::vector<int>{1, 2, 0, 3, 4}));
    EXPECT_EQ(t.GetItems().back()->text, QStringLiteral("这里有问题"));
    Press(t, QPoint(700, 480));
    Release(t, QPoint(700, 480));
    EXPECT_EQ(kinds().size(), 5u) << "committed text is not added again";
    MoveTo(t, QPoint(800, 500));

    const QImage shot = t.Grab();
    EXPECT_TRUE(SaveShot(shot, "capture-drawings.png").size());
    EXPECT_EQ(QColor(shot.pixel(320, 180)), QColor(255, 127, 39));   // the rectangle's left edge
    EXPECT_EQ(QColor(shot.pixel(505, 140)), QColor(0, 255, 255));    // the ellipse's top
    EXPECT_EQ(QColor(shot.pixel(650, 240)), QColor(0, 0, 255));      // the arrow's shaft
    EXPECT_EQ(QColor(shot.pixel(695, 186)), QColor(0, 0, 255));      // its head
    EXPECT_EQ(QColor(shot.pixel(330, 300)), QColor(255, 174, 201));  // the brush stroke
    int dark = 0;
    for (int x = 330; x < 420; ++x)
        for (int y = 400; y < 416; ++y) dark += qGray(shot.pixel(x, y)) < 60;
    EXPECT_GT(dark, 20) << "the black text";
    // Drawings stay inside the selection: a rectangle dragged past its edge is cut there.
    ClickButton(t, CScreenShotToolDlg::kRectCmd);
    Drag(t, QPoint(800, 450), QPoint(1000, 600));
    const QImage cut = t.Grab();
    EXPECT_EQ(QColor(cut.pixel(850, 450)), QColor(255, 127, 39));
    EXPECT_NE(QColor(cut.pixel(950, 600)), QColor(255, 127, 39));
    ASSERT_EQ(kinds().size(), 6u);

    // Undo: the button and a right-click each take the newest; without drawings the selection goes; a
    // right-click without a selection takes the hovered window.
    ClickButton(t, CScreenShotToolDlg::kUndoCmd);
    EXPECT_EQ(kinds(), (std::vector<int>{1, 2, 0, 3, 4}));
    Press(t, QPoint(600, 300), Qt::RightButton);
    EXPECT_EQ(kinds(), (std::vector<int>{1, 2, 0, 3}));
    for (int i = 0; i < 4; ++i) Press(t, QPoint(600, 300), Qt::RightButton);
    EXPECT_TRUE(kinds().empty());
    EXPECT_TRUE(t.HasSelection());
    EXPECT_EQ(t.GetTool(), CScreenShotToolDlg::kSelect);
    Press(t, QPoint(600, 300), Qt::RightButton);
    EXPECT_FALSE(t.HasSelection());
    EXPECT_FALSE(t.GetToolBar()->IsVisible());
    MoveTo(t, kWindowA.center());
    Press(t, kWindowA.center(), Qt::RightButton);
    EXPECT_TRUE(t.HasSelection());
    EXPECT_EQ(t.GetSelection(), kWindowA);
}

TEST_F(CaptureTool, SaveWritesTheChosenFormatAndEndsWithTwo)
{
    const QRect sel(400, 200, 240, 160);
    const struct {
        const char* name;
        const char* format;
    } cases[] = {{"shot.png", "png"}, {"shot.BMP", "bmp"}, {"shot.jpg", "jpeg"}, {"shot.gif", "png"}};
    for (const auto& c : cases) {
        std::vector<QString> asked;
        const std::string path = home.Path() + "/" + c.name;
        desktop.AnswerFileDialogs([&](const testing_support::AskedDialog& dialog) {
            asked.push_back(shell::FromGbk(dialog.start) + "|" + dialog.defaultExtension);
            return std::vector<std::string>{path};
        });
        CScreenShotToolDlg& t = Open();
        Select(sel);
        ClickButton(t, CScreenShotToolDlg::kArrowCmd);
        Drag(t, QPoint(420, 340), QPoint(600, 220));
        const QImage expected = t.CopySelection();
        ClickButton(t, CScreenShotToolDlg::kSaveCmd);
        ASSERT_TRUE(Ended()) << c.name;
        EXPECT_EQ(t.GetResult(), 2);
        EXPECT_EQ(asked, std::vector<QString>{QStringLiteral("未命名|png")});
        QImageReader reader(QString::fromStdString(path));
        reader.setDecideFormatFromContent(true);
        EXPECT_EQ(reader.format(), QByteArray(c.format)) << c.name;
        const QImage saved = reader.read();
        ASSERT_EQ(saved.size(), sel.size());
        if (std::string(c.format) != "jpeg") {
            EXPECT_EQ(saved.convertToFormat(QImage::Format_RGB32), expected.convertToFormat(QImage::Format_RGB32)) << c.name;
        } else {
            EXPECT_TRUE(Near(QColor(saved.pixel(100, 80)), QColor(expected.pixel(100, 80)), 12));
        }
    }
    // A cancelled dialog leaves the tool open; Ctrl+S asks again.
    int asked = 0;
    desktop.AnswerFileDialogs([&](const testing_support::AskedDialog&) {
        ++asked;
        return std::vector<std::string>{};
    });
    CScreenShotToolDlg& t = Open();
    Select(sel);
    ClickButton(t, CScreenShotToolDlg::kSaveCmd);
    t.GetPaintManager()->UpdateLayout();
    t.OnCommand(CScreenShotToolDlg::kSaveKeyCmd);
    Pump(30);
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(t.IsWindowVisible());
}

TEST_F(CaptureTool, EndingsCloseCopyAndClipboardMode)
{
    const QRect sel(500, 300, 200, 100);
    // Esc, "关闭" and the desktop's close end with 2.
    for (int how = 0; how < 3; ++how) {
        CScreenShotToolDlg& t = Open();
        Select(sel);
        if (how == 0) {
            QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(t.GetWidget(), &esc);
        } else if (how == 1) {
            ClickButton(t, CScreenShotToolDlg::kCloseCmd);
        } else {
            t.GetWidget()->close();
        }
        ASSERT_TRUE(Ended()) << how;
        EXPECT_EQ(t.GetResult(), 2) << how;
    }
    // Esc in the magnifier closes the tool.
    {
        CScreenShotToolDlg& t = Open();
        MoveTo(t, QPoint(100, 100));
        ASSERT_TRUE(t.GetMagnifier()->IsWindowVisible());
        t.GetMagnifier()->SendMessage(WM_KEYDOWN, VK_ESCAPE, 0);
        ASSERT_TRUE(Ended());
        EXPECT_EQ(t.GetResult(), 2);
    }
    // A double-click inside the selection: the selection as shown (drawings included) on the clipboard, 1.
    {
        CClipboard::Clear();
        CScreenShotToolDlg& t = Open();
        Select(sel);
        ClickButton(t, CScreenShotToolDlg::kRectCmd);
        Drag(t, QPoint(520, 320), QPoint(600, 380));
        ClickButton(t, CScreenShotToolDlg::kTextCmd);
        Drag(t, QPoint(610, 320), QPoint(690, 350));
        t.GetTextEdit()->SetText(QStringLiteral("ok"));
        const QImage expectedBase = t.GetScreenImage().copy(sel);
        DoubleClick(t, QPoint(650, 390));
        ASSERT_TRUE(Ended());
        EXPECT_EQ(t.GetResult(), 1);
        const QImage copied = CClipboard::GetImage();
        ASSERT_EQ(copied.size(), sel.size());
        EXPECT_EQ(QColor(copied.pixel(20, 40)), QColor(255, 127, 39));
        EXPECT_EQ(QColor(copied.pixel(190, 90)), QColor(expectedBase.pixel(190, 90)));
        int dark = 0;
        for (int x = 110; x < 140; ++x)
            for (int y = 20; y < 36; ++y) dark += qGray(copied.pixel(x, y)) < 60;
        EXPECT_GT(dark, 5) << "the typed text is committed before the copy";
    }
    // "完成" without a receiving chat: the selection to the clipboard, 1.
    {
        CClipboard::Clear();
        CScreenShotToolDlg& t = Open();
        Select(sel);
        ClickButton(t, CScreenShotToolDlg::kDoneCmd);
        ASSERT_TRUE(Ended());
        EXPECT_EQ(t.GetResult(), 1);
        EXPECT_EQ(CClipboard::GetImage().convertToFormat(QImage::Format_RGB32), t.GetScreenImage().copy(sel));
    }
    // The clipboard mode shows nothing: the whole screen goes to the clipboard, 1.
    CClipboard::Clear();
    tool = std::make_unique<CScreenShotToolDlg>(data(), desktop.Get());
    tool->SetClipboardMode(true);
    EXPECT_EQ(tool->DoModal(nullptr), 1);
    EXPECT_EQ(tool->GetHWND(), nullptr);
    EXPECT_EQ(CClipboard::GetImage().convertToFormat(QImage::Format_RGB32), tool->GetScreenImage());
}

TEST_F(CaptureTool, HelpTipAndCursors)
{
    CScreenShotToolDlg& t = Open();
    auto* canvas = dynamic_cast<CCanvasUI*>(t.GetPaintManager()->FindControl("Canvas"));
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(canvas->GetToolTip(), QStringLiteral("不存在截图区域时：\n1. 左键拖动选择截图区域\n2. 右键单击选中蓝色边框区域 \n\n"
                                                   "存在截图区域时：\n1. 左键双击截图区域完成截图\n1. 右键单击撤销上次操作\n2. Esc键退出截图"));
    EXPECT_EQ(canvas->GetToolTipWidth(), 200);
    // Hovered once the tool is the active window: its activation, coming late on a loaded machine, would hide a
    // tip already shown.
    ASSERT_TRUE(WaitGui([&] { return t.GetWidget()->isActiveWindow(); }));
    MoveTo(t, QPoint(400, 300));
    EXPECT_TRUE(WaitGui([] { return QToolTip::isVisible(); }));
    EXPECT_EQ(QToolTip::text(), canvas->GetToolTip());
    EXPECT_EQ(t.GetWidget()->cursor().shape(), Qt::ArrowCursor);
    Select(QRect(300, 200, 300, 200));
    MoveTo(t, QPoint(400, 300));
    EXPECT_EQ(t.GetWidget()->cursor().shape(), Qt::ArrowCursor) << "the select tool";
    ClickButton(t, CScreenShotToolDlg::kBrushCmd);
    MoveTo(t, QPoint(400, 300));
    EXPECT_EQ(t.GetWidget()->cursor().shape(), Qt::BitmapCursor);
    MoveTo(t, QPoint(900, 600));
    EXPECT_EQ(t.GetWidget()->cursor().shape(), Qt::ArrowCursor) << "outside the selection";
}

}  // namespace
