#include "controls/CFaceCtrlUI.h"

#include <gtest/gtest.h>

#include "controls/ControlsTestSupport.h"
#include "data/CVLTFaceList.h"
#include "data/GifFixture.h"
#include "platform/Cp936.h"
#include "support/TestSupport.h"
#include "toolkit/CPaintManagerUI.h"

using controls_test::Mouse;
using controls_test::Pump;
using controls_test::RecordingWindow;

namespace {

// A face list of n emoticons; the program's own pictures, except that face 1 is a three-frame GIF with
// delays 0, 5 and 20 hundredths and face 2 a still one.
struct FaceGridTest : ::testing::Test {
    void SetUp() override { controls_test::App(); }

    void MakeList(int n)
    {
        list.Clear();
        std::string xml = "<FaceList row='7' col='15' item_width='28' item_height='28' zoom_width='84' zoom_height='84'>";
        for (int i = 0; i < n; ++i) {
            std::string file = "/Face/" + std::to_string(i % 105) + ".gif";
            if (i == 1)
                file = "/anim.gif";
            if (i == 2)
                file = "/still.gif";
            xml += "<face id='" + std::to_string(i) + "' tip='/t" + std::to_string(i) + "' file='" + file + "'/>";
        }
        xml += "</FaceList>";
        ASSERT_EQ(list.LoadFromText(testing_support::BinaryDir() + "/resource-archive/stage", xml), 1);
        if (n > 2) {
            list.m_arrFaceInfo[1]->m_strFileName = dir / "anim.gif";
            list.m_arrFaceInfo[2]->m_strFileName = dir / "still.gif";
        }
        testing_support::WriteFile(dir / "anim.gif",
                                   testing_support::MakeSolidGif(24, 24, {0xFF0000, 0x00FF00, 0x0000FF}, {0, 5, 20}));
        testing_support::WriteFile(dir / "still.gif", testing_support::MakeSolidGif(24, 24, {0x00FF00}, {-1}));
    }
    CFaceCtrlUI* Open(RecordingWindow& w, int faces)
    {
        MakeList(faces);
        controls_test::CreateShown(w);
        auto* grid = static_cast<CFaceCtrlUI*>(w.Find("FaceCtrl"));
        EXPECT_NE(grid, nullptr);
        grid->SetLineColor(0xF6E6DF);
        grid->SetHotColor(0xFF0000);
        grid->SetSelectColor(0xFF8A00);
        grid->SetFaceList(&list);
        grid->SetPage(0);
        Pump(5);
        return grid;
    }

    testing_support::TempDir dir;
    CVLTFaceList list;
};

}  // namespace

TEST_F(FaceGridTest, PagesOfSevenByFifteen)
{
    const struct {
        int faces;
        int pages;
        int lastPageFaces;
    } cases[] = {{105, 1, 105}, {106, 2, 1}, {0, 0, 0}};
    for (const auto& c : cases) {
        MakeList(c.faces);
        CFaceCtrlUI grid;
        grid.SetFaceList(&list);
        grid.SetPage(0);
        EXPECT_EQ(grid.GetPageCount(), c.pages) << c.faces;
        grid.SetPage(c.pages - 1);
        EXPECT_EQ(grid.GetPage(), std::max(0, c.pages - 1));
        grid.SetPage(c.pages);                 // beyond the pages: ignored
        EXPECT_EQ(grid.GetPage(), std::max(0, c.pages - 1));
        EXPECT_EQ(grid.GetItemCount(), static_cast<std::size_t>(c.lastPageFaces)) << c.faces;
    }
    CFaceCtrlUI none;
    none.SetPage(0);
    EXPECT_EQ(none.GetSelFace(), nullptr);
}

TEST_F(FaceGridTest, HoverPreviewAnimationAndClick)
{
    auto* window = new RecordingWindow("test/facegrid.xml");   // deleted by its close
    RecordingWindow& w = *window;
    CFaceCtrlUI* grid = Open(w, 105);
    ASSERT_NE(grid, nullptr);
    QRect rc = grid->GetPos();
    EXPECT_EQ(rc.width(), 420);
    EXPECT_EQ(rc.height(), 196);

    // A still picture starts no timer; the animated one plays its frames at 100, 100, 200 ms.
    Mouse(w, QEvent::MouseMove, grid->GetCellRect(2).center());
    EXPECT_EQ(grid->GetHoverIndex(), 2);
    Mouse(w, QEvent::MouseMove, grid->GetCellRect(1).center());
    EXPECT_EQ(grid->GetHoverIndex(), 1);
    EXPECT_EQ(grid->GetAnimationFrame(), 0);
    // The pointer is in the left half: the preview stands at the top right corner.
    EXPECT_EQ(grid->GetPreviewRect(), QRect(rc.right() + 1 - 84, rc.top() + 1, 84, 84));
    EXPECT_TRUE(testing_support::WaitUntil([&] {
        Pump(5);
        return grid->GetAnimationFrame() == 2;
    }, std::chrono::seconds(3)));
    TEventUI tick;
    tick.Type = UIEVENT_TIMER;
    tick.wParam = 999;                         // another timer: ignored
    grid->DoEvent(tick);
    EXPECT_EQ(grid->GetAnimationFrame(), 2);

    // The right half moves the preview to the top left; the empty area keeps the last cell.
    Mouse(w, QEvent::MouseMove, grid->GetCellRect(13).center());
    EXPECT_EQ(grid->GetPreviewRect(), QRect(rc.left() + 1, rc.top() + 1, 84, 84));
    Mouse(w, QEvent::MouseMove, QPoint(rc.right() - 1, rc.bottom() - 1));
    EXPECT_EQ(grid->GetHoverIndex(), 104);
    Mouse(w, QEvent::MouseMove, grid->GetCellRect(13).center());

    // A click sends "click" with the cell's index on the page; the face is that index.
    w.notes.clear();
    Mouse(w, QEvent::MouseButtonPress, grid->GetCellRect(13).center(), Qt::LeftButton);
    Mouse(w, QEvent::MouseButtonRelease, grid->GetCellRect(13).center(), Qt::LeftButton);
    auto clicks = w.Of("click");
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].wParam, 0u);
    EXPECT_EQ(clicks[0].lParam, 13);
    ASSERT_NE(grid->GetSelFace(), nullptr);
    EXPECT_EQ(grid->GetSelFace()->m_nID, 13);
    w.Close();
    Pump(150);
}

TEST_F(FaceGridTest, ScreenshotOfTheGridWithItsPreview)
{
    auto* window = new RecordingWindow("test/facegrid.xml");   // deleted by its close
    RecordingWindow& w = *window;
    CFaceCtrlUI* grid = Open(w, 105);
    ASSERT_NE(grid, nullptr);
    Mouse(w, QEvent::MouseMove, grid->GetCellRect(16).center());
    Pump(10);
    QImage shot = w.GetWidget()->grab().toImage();
    ASSERT_TRUE(shot.save(QString::fromStdString(testing_support::OutputDir() + "/emoticon_grid.png")));
    QRect rc = grid->GetPos();
    const qreal dpr = shot.devicePixelRatio();
    auto pixel = [&](int x, int y) { return shot.pixelColor(static_cast<int>(x * dpr), static_cast<int>(y * dpr)); };
    EXPECT_EQ(pixel(rc.left() + 28 * 7, rc.top() + 28 * 3 + 14), QColor(223, 230, 246));   // a grid line
    QRect cell = grid->GetCellRect(16);
    EXPECT_EQ(pixel(cell.left() + 1, cell.top() + 14), QColor(0, 0, 255));                // the hover frame
    QRect preview = grid->GetPreviewRect();
    EXPECT_EQ(pixel(preview.left(), preview.top() + 40), QColor(0, 138, 255));             // the preview frame
    w.Close();
    Pump(150);
}
