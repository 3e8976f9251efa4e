#include "toolkit/CRichEditModel.h"

#include <QApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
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

namespace {

// What a model shows, for comparing two models: text, each character's format, each paragraph's format,
// link ranges, pictures and the caret.
std::string Describe(CRichEditModel& m)
{
    std::string out = platform::Utf16ToUtf8Std(m.GetRichText()) + "|";
    long selA = 0, selB = 0;
    m.GetSel(selA, selB);
    for (long cp = 0; cp < m.GetTextLength(); ++cp) {
        m.SetSel(cp, cp + 1);
        RichCharFormat cf = m.GetSelCharFormat();
        RichParaFormat pf = m.GetSelParaFormat();
        long lo = -1, hi = -1;
        m.LinkRangeAt(cp, lo, hi);
        out += std::to_string(cf.color) + "/" + std::to_string(cf.heightTwips) + "/" + std::to_string(cf.effects) + "/" +
               std::to_string(pf.startIndentTwips) + "/" + std::to_string(pf.lineSpacing) + "/" + std::to_string(lo) + "-" +
               std::to_string(hi) + ";";
    }
    m.SetSel(selA, selB);
    out += "|" + std::to_string(m.GetPictureCount()) + "|" + std::to_string(selA) + "," + std::to_string(selB);
    return out;
}

// A message written the way the message code writes it: runs inserted, then selected and formatted.
void WriteRuns(CRichEditModel& m, const std::string& gif)
{
    auto run = [&m](const std::string& text, uint32_t colour, bool link, int indent) {
        long start = 0, end = 0;
        m.GetSel(start, end);
        m.ReplaceSel(text, false);
        long caret = 0;
        m.GetSel(end, caret);
        m.SetSel(start, caret);
        RichParaFormat pf;
        pf.mask = RichParaFormat::kMaskStartIndent | RichParaFormat::kMaskLineSpacing;
        pf.startIndentTwips = indent;
        pf.lineSpacingRule = 5;
        pf.lineSpacing = 22;
        m.SetSelParaFormat(pf);
        RichCharFormat cf;
        cf.mask = RichCharFormat::kMaskColor | RichCharFormat::kMaskSize | RichCharFormat::kMaskLink;
        cf.color = colour;
        cf.heightTwips = 180;
        cf.effects = link ? static_cast<uint32_t>(RichCharFormat::kLink) : 0u;
        m.SetSelCharFormat(cf);
        m.SetSel(caret, caret);
    };
    run("Peer(peer) 12:00:00", 0xFF6E00, false, 100);
    run("\r\n", 0xFF6E00, false, 100);
    run("see ", 0x000001, false, 300);
    run("http://example.com", 0x000001, true, 300);
    m.InsertPicture(gif, 5, 0xFFFFFF);
    run(" done\r\n", 0x000001, false, 300);
    m.EndDown();
}

}  // namespace

// The document as Qt holds it: every paragraph's format and every character's format, property by property.
std::string DocumentFormats(CRichEditModel& m)
{
    auto props = [](const QTextFormat& f) {
        std::string out;
        const auto all = f.properties();
        for (auto it = all.begin(); it != all.end(); ++it) {
            QString value;
            QDebug(&value) << it.value();
            out.append(" ").append(std::to_string(it.key())).append("=").append(value.toStdString());
        }
        return out;
    };
    std::string out;
    for (QTextBlock block = m.GetDocument()->begin(); block.isValid(); block = block.next()) {
        out += "P" + props(block.blockFormat()) + " /" + props(block.charFormat()) + "\n";
        for (int cp = block.position(); cp < block.position() + block.length() - 1; ++cp) {
            QTextCursor c(m.GetDocument());
            c.setPosition(cp + 1);
            out += "  " + QString(m.GetDocument()->characterAt(cp)).toStdString() + props(c.charFormat()) + "\n";
        }
    }
    return out;
}

// A model that takes a run's steps one by one, as any rich edit does by default.
struct StepByStepModel : CRichEditModel {
    using CRichEditModel::CRichEditModel;
    void InsertRun(std::string_view gbk, const RichTextRun& run) override { IRichEditText::InsertRun(gbk, run); }
};

// The history view and the chat views put each run of a message into the document in one step: the
// document comes out as the steps make it, character by character and paragraph by paragraph, after
// pictures, across line breaks, with faces and sizes kept or given, links, zoom, in a batch or not.
TEST_F(RichEditModelTest, ARunInOneStepGivesWhatItsStepsGive)
{
    const std::string gif = Gif("face.gif", {-1});
    auto write = [&gif](CRichEditModel& m) {
        RichTextRun header;
        header.face = "\xCB\xCE\xCC\xE5";
        header.heightTwips = 180;
        header.color = 0xFF6E00;
        header.startIndentTwips = 100;
        RichTextRun body;                        // no face, no size, black: the text's own are kept
        body.startIndentTwips = 300;
        body.italic = true;
        RichTextRun red = header;
        red.color = 0x0000FF;
        red.startIndentTwips = 300;
        red.bold = true;
        for (int i = 0; i < 3; ++i) {
            m.InsertRun("Peer(peer) 12:00:0" + std::to_string(i), header);
            m.ReplaceSel("\r\n", false);
            m.InsertRun("see", body);
            m.InsertRun(" ", body);
            m.InsertPicture(gif, 5, 0xFFFFFF);
            m.InsertRun("after a picture\r\nand a line \xC4\xE3\xBA\xC3\r", body);
            RichTextRun link = body;
            link.link = true;
            m.InsertRun("http://example.com", link);
            m.InsertRun("@", red);
            RichTextRun name = red;
            name.link = true;
            m.InsertRun("Bob", name);
            m.InsertRun(" ", red);
            m.InsertRun("tail\n", body);
            m.ReplaceSel("\r\n", false);
        }
    };
    for (bool batch : {false, true}) {
        for (int zoom : {0, 3}) {
            CRichEditModel fast(true);
            StepByStepModel steps(true);
            for (CRichEditModel* m : {static_cast<CRichEditModel*>(&fast), static_cast<CRichEditModel*>(&steps)}) {
                if (zoom != 0) {
                    ASSERT_TRUE(m->SetZoom(zoom, 2));
                }
                if (batch)
                    m->BeginBatch();
                write(*m);
                m->SetSel(3, 3);                 // text put in the middle takes the steps
                RichTextRun run;
                run.color = 0x123456;
                run.startIndentTwips = 200;
                m->InsertRun("inserted", run);
                m->SetSel(-1, -1);
                m->InsertRun("end", run);
                if (batch)
                    m->EndBatch();
            }
            EXPECT_EQ(DocumentFormats(fast), DocumentFormats(steps)) << "batch " << batch << " zoom " << zoom;
            EXPECT_EQ(Describe(fast), Describe(steps));
        }
    }
    // An editable edit keeps its undo steps: it takes the steps, with the same result.
    CRichEditModel input(false);
    StepByStepModel inputSteps(false);
    write(input);
    write(inputSteps);
    EXPECT_EQ(DocumentFormats(input), DocumentFormats(inputSteps));
}

// Text written after a picture takes the format of what is before it, but not the picture's own number: the
// text of a long conversation with an emoticon in every message keeps a few formats, not one per picture
// (each new format made every later run's format a new one to the document too).
TEST_F(RichEditModelTest, TextAfterPicturesKeepsAFewFormatsHoweverManyPicturesItFollows)
{
    const std::string gif = Gif("face.gif", {-1});
    for (bool batch : {false, true}) {
        CRichEditModel m(true);
        if (batch)
            m.BeginBatch();
        RichTextRun body;
        body.startIndentTwips = 300;
        for (int i = 0; i < 40; ++i) {
            m.InsertRun("see ", body);
            ASSERT_TRUE(m.InsertPicture(gif, 5, 0xFFFFFF));
            m.ReplaceSel(" after", false);
            m.InsertRun(" and more\r\n", body);
        }
        if (batch)
            m.EndBatch();
        std::set<int> textFormats;
        int pictures = 0;
        for (QTextBlock block = m.GetDocument()->begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                if (it.fragment().charFormat().isImageFormat() || it.fragment().charFormat().objectType() != 0)
                    ++pictures;
                else
                    textFormats.insert(it.fragment().charFormatIndex());
            }
        }
        EXPECT_EQ(pictures, 40) << "batch " << batch;
        EXPECT_LE(textFormats.size(), 4u) << "batch " << batch;
        EXPECT_EQ(m.GetPictureCount(), 40);
    }
}

// Inside a batch a picture file looked at a moment ago is taken as it was; outside a batch every picture
// looks at its file (changed: decoded again; gone, or not a plain file: not shown).
TEST_F(RichEditModelTest, InsideABatchAPictureFileIsLookedAtOnce)
{
    int decodes = 0;
    CRichEditModel::PictureLoader original = CRichEditModel::SetPictureLoader(nullptr);
    CRichEditModel::SetPictureLoader([&](const std::string& path, std::vector<QImage>& frames, std::vector<int>& delays) {
        ++decodes;
        return original(path, frames, delays);
    });
    const std::string path = Gif("batch.gif", {-1});
    QElapsedTimer clock;
    clock.start();
    model->BeginBatch();
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(model->InsertPicture(path, 7, 0xFFFFFF));
    std::vector<uint32_t> colours = {0x00FF00};
    testing_support::WriteFile(path, testing_support::MakeSolidGif(30, 30, colours, {-1}));
    ASSERT_TRUE(model->InsertPicture(path, 7, 0xFFFFFF));
    model->EndBatch();
    if (clock.elapsed() < 500) {  // well inside the second a look is trusted for
        EXPECT_EQ(decodes, 1);
    }
    decodes = 1;
    ASSERT_TRUE(model->InsertPicture(path, 7, 0xFFFFFF));
    EXPECT_EQ(decodes, 2);
    std::filesystem::remove(path);
    EXPECT_FALSE(model->InsertPicture(path, 7, 0xFFFFFF));
    const std::string folder = dir / "folder.gif";
    std::filesystem::create_directories(folder);
    EXPECT_FALSE(model->InsertPicture(folder, 7, 0xFFFFFF));
    EXPECT_EQ(model->GetPictureCount(), 7);
    CRichEditModel::SetPictureLoader(original);
}

// The history view writes a batch of records inside one batch: the text, formats, links, pictures and
// caret come out as without it, nested batches end with the outermost, and an emptied text inside a
// batch goes on at its start.
TEST_F(RichEditModelTest, ABatchGivesWhatSingleEditsGive)
{
    const std::string gif = Gif("face.gif", {0, 5, 20});
    CRichEditModel plain(true);
    WriteRuns(plain, gif);
    WriteRuns(plain, gif);

    model->BeginBatch();
    WriteRuns(*model, gif);
    model->BeginBatch();
    WriteRuns(*model, gif);
    model->EndBatch();
    long a = 0, b = 0;
    model->GetSel(a, b);
    EXPECT_EQ(a, model->GetTextLength());            // the batch's caret, before the edit has it
    model->EndBatch();
    EXPECT_EQ(model->GetTextEdit()->textCursor().position(), model->GetTextLength());
    EXPECT_EQ(Describe(*model), Describe(plain));
    EXPECT_TRUE(testing_support::WaitUntil([&] {     // the pictures animate once the batch is over
        QApplication::processEvents();
        return model->GetPictureFrame(0) == 1;
    }, std::chrono::seconds(3)));

    model->BeginBatch();
    model->ClearText();
    WriteRuns(*model, gif);
    model->EndBatch();
    CRichEditModel once(true);
    WriteRuns(once, gif);
    EXPECT_EQ(Describe(*model), Describe(once));

    // A read-only view keeps no undo steps; an input does, batch or not.
    EXPECT_FALSE(model->GetDocument()->isUndoRedoEnabled());
    CRichEditModel input(false);
    input.ReplaceSel("kept ", false);
    input.BeginBatch();
    input.ReplaceSel("typed", true);
    input.EndBatch();
    ASSERT_TRUE(input.GetDocument()->isUndoAvailable());
    input.GetDocument()->undo();
    EXPECT_EQ(input.GetRichText(), u"kept ");
    input.SetReadOnly(true);
    EXPECT_FALSE(input.GetDocument()->isUndoRedoEnabled());
}

// A file shown many times is decoded once; a changed file is decoded again; a file that cannot be
// decoded is not remembered.
TEST_F(RichEditModelTest, PicturesOfOneFileAreDecodedOnce)
{
    int decodes = 0;
    CRichEditModel::PictureLoader original = CRichEditModel::SetPictureLoader(nullptr);
    CRichEditModel::SetPictureLoader([&](const std::string& path, std::vector<QImage>& frames, std::vector<int>& delays) {
        ++decodes;
        return original(path, frames, delays);
    });
    const std::string path = Gif("shared.gif", {0, 5, 20});
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(model->InsertPicture(path, 7, 0xFFFFFF));
    CRichEditModel other(true);
    ASSERT_TRUE(other.InsertPicture(path, 7, 0xFFFFFF));
    EXPECT_EQ(decodes, 1);
    EXPECT_EQ(CRichEditModel::PictureCacheEntries(), 1u);
    EXPECT_EQ(model->GetPictureCount(), 20);

    // Rewritten with one frame of another size: decoded again, shown at its new size, still.
    std::vector<uint32_t> colours = {0x00FF00};
    testing_support::WriteFile(path, testing_support::MakeSolidGif(30, 30, colours, {-1}));
    ASSERT_TRUE(model->InsertPicture(path, 7, 0xFFFFFF));
    EXPECT_EQ(decodes, 2);
    QApplication::processEvents();
    RichPictureInfo last;
    ASSERT_TRUE(model->GetPicture(20, last));
    EXPECT_EQ(last.right - last.left, 30);

    const std::string bad = dir / "bad.gif";
    testing_support::WriteFile(bad, "GIF89a not a picture");
    EXPECT_FALSE(model->InsertPicture(bad, -1, 0));
    EXPECT_FALSE(model->InsertPicture(bad, -1, 0));
    EXPECT_EQ(decodes, 4);
    EXPECT_EQ(CRichEditModel::PictureCacheEntries(), 1u);
    CRichEditModel::SetPictureLoader(original);
    EXPECT_EQ(CRichEditModel::PictureCacheEntries(), 0u);
}
