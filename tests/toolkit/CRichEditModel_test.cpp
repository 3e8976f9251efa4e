#include "toolkit/CRichEditModel.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTextEdit>
#include <gtest/gtest.h>

#include <thread>

#include "data/GifFixture.h"
#include "platform/Cp936.h"
#include "support/TestSupport.h"
#include "toolkit/ToolkitTestSupport.h"

namespace {

void EnsureApp() { toolkit_test::App(); }

struct RichEditModelTest : ::testing::Test {
    void SetUp() override
    {
        EnsureApp();
        model = std::make_unique<CRichEditModel>(true);
        model->GetTextEdit()->resize(400, 300);
        model->GetTextEdit()->show();
    }
    std::string Gif(const std::string& name, std::vector<int> delays)
    {
        std::string path = dir / name;
        std::vector<uint32_t> colours = {0xFF0000, 0x00FF00, 0x0000FF};
        testing_support::WriteFile(path, testing_support::MakeSolidGif(24, 24, colours, delays));
        return path;
    }
    testing_support::TempDir dir;
    std::unique_ptr<CRichEditModel> model;
};

}  // namespace

TEST_F(RichEditModelTest, ParagraphMarksAndPicturesAreOneCharacterEach)
{
    model->ReplaceSel("ab\r\ncd\ne", false);
    EXPECT_EQ(model->GetTextLength(), 7);
    EXPECT_EQ(model->GetRichText(), u"ab\rcd\re");
    ASSERT_TRUE(model->InsertPicture(Gif("a.gif", {-1}), 5, 0xFFFFFF));
    model->ReplaceSel("\xC4\xE3", false);           // one GBK character
    EXPECT_EQ(model->GetTextLength(), 9);
    EXPECT_EQ(model->GetRichText(), u"ab\rcd\re\xFFFC\x4F60");
    long a = 0, b = 0;
    model->GetSel(a, b);
    EXPECT_EQ(a, 9);
    EXPECT_EQ(b, 9);
    ASSERT_EQ(model->GetPictureCount(), 1);
    RichPictureInfo info;
    ASSERT_TRUE(model->GetPictureAt(7, info));
    EXPECT_EQ(info.number, 5);
    EXPECT_EQ(info.path, dir / "a.gif");
    EXPECT_FALSE(model->GetPictureAt(6, info));
    EXPECT_FALSE(model->InsertPicture(dir / "missing.gif", -1, 0));
    model->SetSel(0, -1);
    model->GetSel(a, b);
    EXPECT_EQ(b, 9);
}

TEST_F(RichEditModelTest, FormatsRoundTripInTheRichEditsUnits)
{
    model->ReplaceSel("hello", false);
    model->SetSel(1, 4);
    RichCharFormat cf;
    cf.mask = RichCharFormat::kMaskColor | RichCharFormat::kMaskSize | RichCharFormat::kMaskFace |
              RichCharFormat::kMaskBold | RichCharFormat::kMaskLink;
    cf.color = 0x0000FF;        // red as a COLORREF
    cf.heightTwips = 180;
    cf.face = "\xCB\xCE\xCC\xE5";
    cf.effects = RichCharFormat::kBold | RichCharFormat::kLink;
    model->SetSelCharFormat(cf);
    RichParaFormat pf;
    pf.mask = RichParaFormat::kMaskStartIndent | RichParaFormat::kMaskLineSpacing;
    pf.startIndentTwips = 300;
    pf.lineSpacingRule = 5;
    pf.lineSpacing = 22;
    model->SetSelParaFormat(pf);
    model->SetSel(3, 3);
    RichCharFormat got = model->GetSelCharFormat();
    EXPECT_EQ(got.color, 0x0000FFu);
    EXPECT_EQ(got.heightTwips, 180);
    EXPECT_EQ(platform::GbkToUtf8Std(got.face), "宋体");
    EXPECT_TRUE(got.effects & RichCharFormat::kBold);
    EXPECT_TRUE(got.effects & RichCharFormat::kLink);
    RichParaFormat para = model->GetSelParaFormat();
    EXPECT_EQ(para.startIndentTwips, 300);
    EXPECT_EQ(para.lineSpacing, 22);
    EXPECT_EQ(para.lineSpacingRule, 5);
    long lo = 0, hi = 0;
    ASSERT_TRUE(model->LinkRangeAt(2, lo, hi));
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 4);
    EXPECT_FALSE(model->LinkRangeAt(4, lo, hi));
}

TEST_F(RichEditModelTest, ALinkClickReportsItsRange)
{
    model->ReplaceSel("see here after", false);
    model->SetSel(4, 8);
    RichCharFormat cf;
    cf.mask = RichCharFormat::kMaskLink;
    cf.effects = RichCharFormat::kLink;
    model->SetSelCharFormat(cf);
    long got0 = -1, got1 = -1;
    model->SetLinkHandler([&](long a, long b) { got0 = a, got1 = b; });
    QTextEdit* edit = model->GetTextEdit();
    QTextCursor c(edit->document());
    c.setPosition(6);
    QPoint pt = edit->cursorRect(c).center();
    QMouseEvent press(QEvent::MouseButtonPress, pt, edit->viewport()->mapToGlobal(pt), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, pt, edit->viewport()->mapToGlobal(pt), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(edit->viewport(), &press);
    QApplication::sendEvent(edit->viewport(), &release);
    EXPECT_EQ(got0, 4);
    EXPECT_EQ(got1, 8);
}

TEST_F(RichEditModelTest, PicturesAnimateReportTheirPlaceAndClose)
{
    model->ReplaceSel("x", false);
    ASSERT_TRUE(model->InsertPicture(Gif("anim.gif", {0, 5, 20}), 3, 0xFFFFFF));
    ASSERT_TRUE(model->InsertPicture(Gif("still.gif", {-1}), -1, 0xFFFFFF));
    QApplication::processEvents();
    RichPictureInfo first, second;
    ASSERT_TRUE(model->GetPicture(0, first));
    ASSERT_TRUE(model->GetPicture(1, second));
    ASSERT_TRUE(first.hasRect);
    EXPECT_EQ(first.right - first.left, 24);
    EXPECT_EQ(second.left, first.right);
    EXPECT_EQ(second.top, first.top);
    // The first frame stays 100 ms: after it the timer has moved the animation on.
    EXPECT_EQ(model->GetPictureFrame(0), 0);
    EXPECT_TRUE(testing_support::WaitUntil([&] {
        QApplication::processEvents();
        return model->GetPictureFrame(0) == 1;
    }, std::chrono::seconds(3)));
    model->ClosePicture(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    QApplication::processEvents();
    EXPECT_EQ(model->AdvanceAnimations(), 0);
    EXPECT_EQ(model->GetPictureFrame(0), 0);       // closed: only the frame on show is kept

    bool cleared = false;
    model->SetClearedHandler([&] { cleared = true; });
    model->ClearText();
    EXPECT_TRUE(cleared);
    model->SetClearedHandler(nullptr);
    EXPECT_EQ(model->GetPictureCount(), 0);
    EXPECT_EQ(model->GetTextLength(), 0);
}
