/*
 * Runs the message code of CQDRichEdit on a real CRichEditUI and checks what ends up in its
 * document. The fixture fills the shared data manager with faces and a picture cache root, then
 * makes the edit. One test turns a message with tokens into text, pictures and links; the other
 * turns edit content back into message text and then stops the animation. Positions count UTF-16
 * units, a picture or paragraph mark being one.
 */
#include "toolkit/CRichEditUI.h"

#include <QApplication>
#include <QTextEdit>
#include <gtest/gtest.h>

#include <filesystem>

#include "controls/ControlsTestSupport.h"
#include "controls/CQDRichEdit.h"
#include "data/CVLTDataManager.h"
#include "data/GifFixture.h"
#include "platform/Cp936.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"

namespace {

// The message rich edit once more, in the real edit (the Qt document) instead of the recording double.
struct RealRichEditTest : ::testing::Test {
    void SetUp() override
    {
        // The application must exist before the edit, as Qt makes no widget without one.
        controls_test::App();
        platform::SetProgramDir(dir.Path());
        platform::MakeDirs(dir / "users/System");
        std::filesystem::copy(testing_support::BinaryDir() + "/resource-archive/stage", dir / "users/System",
                              std::filesystem::copy_options::recursive);
        CVLTDataManager& dm = GetDataManager();
        dm.GetFaceList().LoadFromText(dir / "users",
                                      testing_support::ReadFile(testing_support::SourceDir() + "/resources/xml/336.xml"));
        dm.GetPictureCache().SetRoot(dir / "users/me/ImageCache");
        platform::MakeDirs(dir / "users/me/ImageCache/Tmp");
        edit = std::make_unique<CRichEditUI>();
        // The hit test below reads picture rectangles from the layout, so the edit gets a fixed
        // size and is shown.
        edit->GetTextEdit()->resize(400, 300);
        edit->GetTextEdit()->show();
    }
    void TearDown() override
    {
        // The edit goes first, while its faces are still loaded. The data manager outlives the
        // test, so it is emptied for the next one.
        edit.reset();
        GetDataManager().GetFaceList().Clear();
        GetDataManager().GetPictureCache().SetRoot("");
    }
    testing_support::TempDir dir;
    std::unique_ptr<CRichEditUI> edit;
};

}  // namespace

TEST_F(RealRichEditTest, TokensLandInTheDocumentAsTheModelCountsThem)
{
    CQDFontInfo font;
    const std::string text = platform::Utf8StdToGbk("你好 {#5#}\r\n[@Bob] /f[\"12\"] http://a.com [#share(1)]");
    CQDRichEdit::AddMsg(edit.get(), false, text.c_str(), &font, CQDRichEdit::kChatView, 300, nullptr);
    // The picture is at 3, the one CR LF stands as two marks at 4 and 5, and @ is at 6.
    EXPECT_EQ(edit->GetRichText(), u"你好 \xFFFC\r\r@Bob  \xFFFC http://a.com 下载 查看全部");
    EXPECT_EQ(edit->GetTextLength(), static_cast<long>(edit->GetRichText().size()));
    ASSERT_EQ(edit->GetPictureCount(), 2);
    RichPictureInfo first, second;
    ASSERT_TRUE(edit->GetPicture(0, first));
    ASSERT_TRUE(edit->GetPicture(1, second));
    EXPECT_EQ(first.number, 5);
    EXPECT_EQ(first.cp, 3);
    EXPECT_EQ(second.number, 12);
    long lo = 0, hi = 0;
    ASSERT_TRUE(edit->LinkRangeAt(8, lo, hi));        // the mentioned name
    // The link covers Bob, positions 7 to 9, without the @; hi is one past the end.
    EXPECT_EQ(lo, 7);
    EXPECT_EQ(hi, 10);
    std::u16string all = edit->GetRichText();
    long view = static_cast<long>(all.find(u"查看全部"));
    ASSERT_TRUE(edit->LinkRangeAt(view, lo, hi));
    EXPECT_EQ(hi, view + 4);
    // The share target is filed under an id made from the edit and the end of its link range.
    EXPECT_EQ(GetDataManager().GetFromLinkFileMap(CQDRichEdit::MakeLinkId(edit.get(), hi)), "share(1)");
    // The picture is where the layout drew it: a hit at its centre finds it.
    int index = -1;
    RichPictureInfo hit;
    ASSERT_TRUE(first.hasRect);
    EXPECT_EQ(CQDRichEdit::HitTestImageOle(edit.get(), (first.left + first.right) / 2, (first.top + first.bottom) / 2, &index, &hit), 1);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(CQDRichEdit::HitTestImageOle(edit.get(), first.right + 200, first.bottom + 200, &index, &hit), 0);
}

TEST_F(RealRichEditTest, InputBecomesMessageTextAndPicturesStopOnClose)
{
    CQDRichEdit::AddMsg(edit.get(), true, "word", nullptr, 0, 0, nullptr);
    CVLTFaceInfo* face = GetDataManager().GetFaceList().GetFace(5);
    ASSERT_NE(face, nullptr);
    ASSERT_EQ(CQDRichEdit::InsertFaceImage(edit.get(), true, face->m_strFileName, 5, 0), 1);
    std::string picture = dir / "shot.gif";
    testing_support::WriteFile(picture, testing_support::MakeSolidGif(30, 20, {0xFF0000, 0x0000FF}, {0, 0}));
    // With number -1 the message text names the picture by the MD5 of its file, where face 5
    // becomes {#5#}.
    ASSERT_EQ(CQDRichEdit::InsertFaceImage(edit.get(), true, picture, -1, 0), 1);
    std::string text;
    CQDRichEdit::GetEditMsgText(edit.get(), text);
    EXPECT_EQ(text, "word{#5#}<#pic=" + CVLTPictureCache::GetFileMD5(picture) + ">");

    // Animated pictures run until the window closes them; then no frame moves any more.
    EXPECT_TRUE(testing_support::WaitUntil([&] {
        // Each poll pumps the event loop, without which Qt timers do not fire. Index 1 is the GIF,
        // as the face went in first.
        controls_test::Pump(5);
        return edit->GetPictureFrame(1) == 1;
    }, std::chrono::seconds(3)));
    CQDRichEdit::CloseImageOles(edit.get());
    controls_test::Pump(250);
    EXPECT_EQ(edit->AdvanceAnimations(), 0);
}
