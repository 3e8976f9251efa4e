/*
 * Feeds message texts to the rich edit code and compares what reaches a recording control: text
 * runs with their formats, pictures with their paths, and links. The fixture builds a program
 * folder and a picture cache on disk and points the shared data manager at them, so the tests
 * depend on its setup and teardown. Message text goes in as GBK and the recorded script is
 * compared as UTF-8. Later tests go the other way, from an input edit back to message text, and
 * cover link storage and finding pictures by point.
 */
#include "controls/CQDRichEdit.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "controls/RecordingRichEdit.h"
#include "data/CVLTDataManager.h"
#include "data/CVLTFaceList.h"
#include "data/CVLTPictureCache.h"
#include "platform/Cp936.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"

using testing_support::RecordingRichEdit;

namespace {

// Converts the UTF-8 literals of this source to the GBK that AddMsg expects. Plain ASCII texts are
// the same bytes in both, which is why several tests pass them without it.
std::string G(const std::string& utf8) { return platform::Utf8StdToGbk(utf8); }

// A program folder with the emoticons and the system pictures, a user picture cache, and the data
// manager pointed at them.
struct RichEditFixture : ::testing::Test {
    void SetUp() override
    {
        platform::SetProgramDir(dir.Path());
        platform::MakeDirs(dir / "users/System");
        std::filesystem::copy(testing_support::BinaryDir() + "/resource-archive/stage", dir / "users/System",
                              std::filesystem::copy_options::recursive);
        CVLTDataManager& dm = GetDataManager();
        ASSERT_EQ(dm.GetFaceList().LoadFromText(dir / "users",
                                                testing_support::ReadFile(testing_support::SourceDir() + "/resources/xml/336.xml")),
                  1);
        cacheRoot = dir / "users/u1/ImageCache";
        platform::MakeDirs(cacheRoot + "/Tmp");
        platform::MakeDirs(cacheRoot + "/Icon");
        // The cache root must be the same folder the tests build their expected paths from, and
        // month must match the folder that MoveAndRenamePicture files into.
        dm.GetPictureCache().SetRoot(cacheRoot);
        month = CVLTPictureCache::GetCurrentMonthText();
        font.colour = 0x123456;
    }
    void TearDown() override
    {
        // The data manager outlives a single test, so the face list and cache root are reset here.
        // Otherwise the next test would start with entries that refer to this test's folder.
        GetDataManager().GetFaceList().Clear();
        GetDataManager().GetPictureCache().SetRoot("");
    }
    std::string Show(const std::string& text, int indent = 0, int picType = CQDRichEdit::kChatView, bool trusted = false)
    {
        // Each call uses a fresh recorder, so the script holds this message alone. Pieces are
        // joined by '|', a line break shows as \n, and a picture shows as [picN] with its face
        // number, or [pic-1] when it is not an emoticon.
        RecordingRichEdit edit;
        CQDRichEdit::AddMsg(&edit, false, text.c_str(), &font, picType, indent, month.c_str(), trusted);
        return edit.Script();
    }
    // A PNG in the cache's month folder named by its content; returns the name.
    std::string CachedPicture()
    {
        platform::MakeDirs(cacheRoot + "/" + month + "/Tmp");
        std::string src = dir / "p.png";
        std::vector<uint8_t> rgb(40 * 20 * 3, 90);
        testing_support::WriteFile(src, "");
        CVLTImageWriterSave(src, rgb);
        // The returned name is the MD5 of the file after the move, without folder or extension,
        // ready to be put into a <#pic=...> token.
        return CVLTPictureCache::GetFileMD5(GetDataManager().GetPictureCache().MoveAndRenamePicture(src));
    }
    // Kept apart from CachedPicture because ASSERT_TRUE returns from the enclosing function
    // without a value and so compiles only in a void function.
    static void CVLTImageWriterSave(const std::string& path, const std::vector<uint8_t>& rgb);

    testing_support::TempDir dir;
    std::string cacheRoot, month;
    CQDFontInfo font;
};

}  // namespace

#include "data/CVLTImageWriter.h"
void RichEditFixture::CVLTImageWriterSave(const std::string& path, const std::vector<uint8_t>& rgb)
{
    ASSERT_TRUE(CVLTImageWriter::SaveRgb(path, 40, 20, rgb.data()));
}

TEST_F(RichEditFixture, TextsBecomeRunsPicturesAndLinks)
{
    const struct {
        const char* text;
        int indent;
        const char* script;
    } cases[] = {
        {"hello world", 0, "hello world"},
        {"hello world", 300, "hello world"},
        {"a\r\nb", 0, "a|\\n|\\n|b"},
        {"a\nb", 0, "a|\\n|b"},
        {"a\tb", 0, "a\tb"},
        {"x{#12#}y", 0, "x|[pic12]|y"},
        {"/f[\"12\"]/s[\"3\"]", 0, "[pic12]|[pic3]"},
        {"{#1a#} /f[\"ab\"] {#105#}", 0, "{#1a#} /f[\"ab\"] {#105#}"},
        {"{#12", 0, "{#12"},
        {"hi [@Bob] there", 300, "hi |@|Bob| | there"},
        {"[[@Bob]", 0, "[[@Bob]"},                     // unbalanced: no '[' token is tried
        {"[@]", 0, "[@]"},
        {"http://a.com/x", 0, "http://a.com/x"},
        {"see http://a.com", 0, "see http://a.com"},
        {"see http://a.com and www x.com", 300, "see |http://a.com| and www x.com"},
        {"[#share(12)]", 0, "下载| |查看全部"},
        {"[#album(7)]", 0, "浏览图片"},
        {"[#other]", 0, "[#other]"},
        {"a.txt[#file]", 0, "a.txt[#file]"},          // file links only in the client's own notices
        {"<#pic=>", 0, "<#pic=>"},
        {"<#pic=0123", 0, "<#pic=0123"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Show(G(c.text), c.indent), c.script) << c.text << " indent " << c.indent;
}

TEST_F(RichEditFixture, RunsCarryTheirFormats)
{
    RecordingRichEdit edit;
    font.bold = 1;
    // Ten points must arrive as 200 twips, at 20 twips to the point.
    font.size = 10;
    CQDRichEdit::AddMsg(&edit, false, "x [@Bob] http://a.com/x www a.com", &font, 0, 300, month.c_str());
    ASSERT_EQ(edit.Script(), "x |@|Bob| | |http://a.com/x| www a.com");
    // Indexes follow the script above: 0 is "x ", 1 "@", 2 "Bob", 3 the space added after a
    // mention, 4 the text's own space, 5 the address and 6 the remaining words. A change in how
    // text is split shifts every index after it.
    const auto& r = edit.runs;
    EXPECT_EQ(r[0].format.color, 0x123456u);
    EXPECT_EQ(r[0].format.heightTwips, 200);
    EXPECT_EQ(r[0].format.face, CQDFontInfo::kDefaultFace);
    EXPECT_TRUE(r[0].format.effects & RichCharFormat::kBold);
    EXPECT_EQ(r[0].indent, 300);
    EXPECT_FALSE(r[0].Link());
    EXPECT_EQ(r[1].format.color, CQDRichEdit::kRed);     // "@"
    EXPECT_FALSE(r[1].Link());
    EXPECT_TRUE(r[2].Link());                            // the name
    EXPECT_EQ(r[2].format.color, CQDRichEdit::kRed);
    EXPECT_EQ(r[4].format.color, 0x123456u);             // the space after the mention in the text's font
    EXPECT_TRUE(r[5].Link());                            // a whole-URL word
    EXPECT_TRUE(r[5].format.effects & RichCharFormat::kUnderline);
    // Words are looked at one by one, even where they go in as one run: "www a.com" is no address.
    EXPECT_FALSE(r[6].Link());
    EXPECT_EQ(r[6].indent, 300);
    // Black becomes 1 (not "automatic").
    font.colour = 0;
    RecordingRichEdit black;
    CQDRichEdit::AddMsg(&black, false, "k", &font, 0, 0, nullptr);
    EXPECT_EQ(black.runs[0].format.color, 1u);
    EXPECT_FALSE(black.runs[0].format.effects & RichCharFormat::kAutoColor);
}

TEST_F(RichEditFixture, CachedPicturesByDownloadState)
{
    const std::string pending = "0123456789abcdef0123456789abcdef";
    const std::string failed = "fedcba9876543210fedcba9876543210";
    const std::string unknown = "00000000000000000000000000000000";
    CVLTPictureCache& cache = GetDataManager().GetPictureCache();
    // State 0 stands for a download still running and 2 for one that failed. The third name gets
    // no state at all, and the chat view must treat it like a running one.
    cache.SetPictureState(pending, 0);
    cache.SetPictureState(failed, 2);
    std::string have = CachedPicture();
    const std::string sys = dir / "users/System/Picture/";
    // The same pending picture shows the waiting image in the chat view but the broken one in the
    // history view. A picture that is present is shown in the chat view from the month's Tmp
    // folder.
    const struct {
        std::string name;
        int picType;
        std::string path;
    } cases[] = {
        {pending, CQDRichEdit::kChatView, sys + "waitpic.gif"},
        {pending, CQDRichEdit::kHistoryView, sys + "pic_break.png"},
        {failed, CQDRichEdit::kChatView, sys + "pic_break.png"},
        {unknown, CQDRichEdit::kChatView, sys + "waitpic.gif"},
        {have, CQDRichEdit::kChatView, cacheRoot + "/" + month + "/Tmp/" + have + ".png"},
    };
    for (const auto& c : cases) {
        RecordingRichEdit edit;
        std::string text = "a<#pic=" + c.name + ">b";
        CQDRichEdit::AddMsg(&edit, false, text.c_str(), &font, c.picType, 0, month.c_str());
        ASSERT_EQ(edit.Script(), "a|[pic-1]|b") << c.name;
        EXPECT_EQ(edit.pictures[0].path, c.path) << c.name;
        EXPECT_EQ(edit.pictures[0].lineSpacing, 20);
    }
    // In an input edit a received picture shows in full.
    RecordingRichEdit input;
    // The path has no Tmp part here, unlike the chat view row for the same picture above.
    std::string text = "<#pic=" + have + ">";
    CQDRichEdit::AddMsg(&input, true, text.c_str(), nullptr, 0, 0, month.c_str());
    ASSERT_EQ(input.pictures.size(), 1u);
    EXPECT_EQ(input.pictures[0].path, cacheRoot + "/" + month + "/" + have + ".png");
}

TEST_F(RichEditFixture, PeersCannotNameFilesOrAddresses)
{
    // The file really exists, so the cases below that name it stay text because of where it lies,
    // not because it is missing.
    testing_support::WriteFile(dir / "outside.png", "x");
    std::string own = dir / "users/System/Picture/DateBefore.png";
    // Each text must come back unchanged, with no picture. The third path begins with the system
    // picture folder but climbs three levels back to the test folder, so comparing the start of
    // the path is not enough. The last name has 32 hex digits but in upper case, and only the
    // lower-case form is accepted as a picture name elsewhere in these tests.
    const std::string cases[] = {
        "/c[\"http://tracker.example/x.gif\"]",
        "/c[\"" + dir / "outside.png" + "\"]",
        "/c[\"" + dir / "users/System/Picture/../../../outside.png" + "\"]",
        "/c[\"/etc/passwd\"]",
        "<#pic=../../outside>",
        "<#pic=" + dir / "outside.png" + ">",
        "<#pic=0123456789ABCDEF0123456789ABCDEF>",
    };
    for (const auto& text : cases)
        EXPECT_EQ(Show(text), text) << text;
    // The same marker does work for a file that lies in the system picture folder, even without
    // the last AddMsg argument.
    EXPECT_EQ(Show("/c[\"" + own + "\"]"), "[pic-1]");
    // The input edit shows what the program's own marker of the user's paste or capture names; the same
    // marker in any other text (pasted, typed, put back as unsent input) stays text.
    std::string text = "/c[\"" + dir / "outside.png" + "\"]";
    // This flag hides the path string of the same name declared above. It goes in as AddMsg's last
    // argument and alone decides whether the marker becomes a picture.
    for (bool own : {true, false}) {
        RecordingRichEdit input;
        CQDRichEdit::AddMsg(&input, true, text.c_str(), nullptr, 0, 0, nullptr, own);
        EXPECT_EQ(input.pictures.size(), own ? 1u : 0u) << own;
    }
    // A file icon is shown only from the user's own icon folder.
    testing_support::WriteFile(cacheRoot + "/Icon/doc.png", "i");
    EXPECT_EQ(Show("<#pic=" + cacheRoot + "/Icon/doc.png>"), "[pic-1]");
}

TEST_F(RichEditFixture, GbkTrailBytesNeverSplitACharacter)
{
    // 0x81 0x5B and 0x81 0x5D are single characters whose second bytes equal '[' and ']'.
    const std::string wide = "\x81\x5B\x81\x5D";
    std::string text = wide + "[@Bob]";
    // The two wide characters put one extra '[' byte and one extra ']' byte before the mention,
    // neither of which may be taken for a bracket.
    EXPECT_EQ(CQDRichEdit::IsBracketBalanced(text.c_str()), 1);
    RecordingRichEdit edit;
    CQDRichEdit::AddMsg(&edit, false, text.c_str(), &font, 0, 0, nullptr);
    EXPECT_EQ(edit.Script(), platform::GbkToUtf8Std(wide) + "|@|Bob| ");
    // A name that holds such a character is not cut inside it.
    std::string name = "[@A\x81\x5D" "B]";
    // In the name above, the first 0x5D belongs to the character begun by 0x81; ending the mention
    // there would leave half a character behind. The literal is split before "B" because B is a
    // hex digit and would otherwise be read as part of the escape.
    RecordingRichEdit edit2;
    CQDRichEdit::AddMsg(&edit2, false, name.c_str(), &font, 0, 0, nullptr);
    EXPECT_EQ(edit2.Script(), "@|" + platform::GbkToUtf8Std("A\x81\x5D" "B") + "| ");
}

TEST_F(RichEditFixture, QuotesEndAtTheirSeparator)
{
    // The separator is a line of 30 dashes. Single dashes, as in the date or in "my reply - with",
    // must not count as one.
    const std::string sep(30, '-');
    // In the first row the quote keeps [@Bob] as plain text, and mentions work again after the
    // separator, where [@Cy] becomes one. The second row is still split as a quote although no
    // separator follows. The third lacks a closing bracket and stays whole. In the last row the
    // quote is empty, and the mention gets the trailing space run of an ordinary mention, which
    // the quoted names do not have.
    const struct {
        std::string text;
        std::string script;
    } cases[] = {
        {"[[@Ann]: see 2024-01-02 [@Bob]]\n" + sep + "\nmy reply - with [@Cy] ok",
         "[|@|Ann|: see 2024-01-02 [@Bob]]|\\n|" + sep + "|\\n|my reply - with |@|Cy| | ok"},
        {"[[@Ann]: hi]\nno separator - here", "[|@|Ann|: hi]|\\n|no separator - here"},
        {"[[@Ann]: never closed", "[[@Ann]: never closed"},
        {"[[@Ann]: ]\n", "[|@|Ann| |: ]|\\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Show(c.text), c.script) << c.text;
    RecordingRichEdit edit;
    std::string text = "[[@Ann]: hi]\n" + sep + "\n";
    CQDRichEdit::AddMsg(&edit, false, text.c_str(), &font, 0, 0, nullptr);
    // Within a quote the opening bracket is grey, but the quoted person's "@" stays red and the
    // name stays a link, as in a mention outside a quote.
    EXPECT_EQ(edit.runs[0].format.color, CQDRichEdit::kGrey);
    EXPECT_EQ(edit.runs[1].format.color, CQDRichEdit::kRed);
    EXPECT_TRUE(edit.runs[2].Link());
    EXPECT_EQ(edit.runs[4].format.color, font.colour);             // the separator in the normal font
    // In an input edit a quote stays its own text.
    RecordingRichEdit input;
    CQDRichEdit::AddMsg(&input, true, text.c_str(), nullptr, 0, 0, nullptr);
    EXPECT_EQ(input.Utf8Text(), "[[@Ann]: hi]\\n" + sep + "\\n");
}

TEST_F(RichEditFixture, FileLinksStoreTheLineAndBelongToTheirControl)
{
    // The path holds blanks on purpose: a lookup that cut the line at a blank would return only
    // part of the notice.
    const std::string notice = G("您成功地接收了文件“a b.txt”，保存在“/home/u/My Docs/a b.txt”");
    CVLTDataManager& dm = GetDataManager();
    {
        RecordingRichEdit one("ShowEdit", 11), two("ShowEdit", 12);
        // The last argument marks the text as the client's own notice; without it [#file] stays
        // text. The "x" line in front checks that only the line carrying the token is stored, not
        // the whole message.
        CQDRichEdit::AddMsg(&one, false, ("x\r\n" + notice + "[#file]").c_str(), &font, 1, 300, nullptr, true);
        CQDRichEdit::AddMsg(&two, false, (notice + "[#file]").c_str(), &font, 0, 0, nullptr, true);
        // Stops the test before the indexes counted back from the end, such as n - 3, could run
        // below zero.
        ASSERT_EQ(one.runs.size() >= 3, true);
        const auto& r = one.runs;
        std::size_t n = r.size();
        EXPECT_EQ(r[n - 3].text, "打开文件");
        EXPECT_EQ(r[n - 1].text, "打开文件夹");
        EXPECT_TRUE(r[n - 3].Link());
        long len = one.GetTextLength();
        std::string idFolder = CQDRichEdit::MakeLinkId(&one, len);
        // Link ids are built from the control and the text position where the link ends. The
        // folder link has five characters and one more stands before it, so len - 6 is the end of
        // the file link.
        std::string idFile = CQDRichEdit::MakeLinkId(&one, len - 6);
        EXPECT_EQ(dm.GetFromLinkFileMap(idFolder), notice);      // the whole line, blanks and all
        EXPECT_EQ(dm.GetFromLinkFileMap(idFile), notice);
        // Same name, same position, another control: its own entry.
        EXPECT_NE(CQDRichEdit::MakeLinkId(&two, two.GetTextLength()), idFolder);
        EXPECT_EQ(dm.GetFromLinkFileMap(CQDRichEdit::MakeLinkId(&two, two.GetTextLength())), notice);
        // Clearing one control must remove its own stored lines and leave those of the other in
        // place.
        one.Clear();
        EXPECT_EQ(dm.GetFromLinkFileMap(idFolder), "");
        EXPECT_EQ(dm.GetFromLinkFileMap(CQDRichEdit::MakeLinkId(&two, two.GetTextLength())), notice);
        // The id has to be taken before Clear, since it is computed from the text length, which
        // clearing changes.
        idFolder = CQDRichEdit::MakeLinkId(&two, two.GetTextLength());
        two.Clear();
        EXPECT_EQ(dm.GetFromLinkFileMap(idFolder), "");
    }
}

TEST_F(RichEditFixture, InputTurnsBackIntoMessageText)
{
    RecordingRichEdit input;
    CQDRichEdit::AddMsg(&input, true, "word", nullptr, 0, 0, nullptr);
    CVLTFaceInfo* face = GetDataManager().GetFaceList().GetFace(5);
    // A face number of 0 or more marks an emoticon and comes back as {#5#}. The call further down
    // passes -1 for an ordinary picture, which comes back under the MD5 of its file.
    ASSERT_EQ(CQDRichEdit::InsertFaceImage(&input, true, face->m_strFileName, 5, 0), 1);
    std::string picture = dir / "shot.png";
    testing_support::WriteFile(picture, "picture bytes");
    ASSERT_EQ(CQDRichEdit::InsertFaceImage(&input, true, picture, -1, 0), 1);
    CQDRichEdit::AddMsg(&input, true, "\nend", nullptr, 0, 0, nullptr);
    // GetEditMsgText must replace what the string held, not append to it.
    std::string text = "unchanged";
    CQDRichEdit::GetEditMsgText(&input, text);
    // The line feed typed before "end" comes back as a single carriage return.
    EXPECT_EQ(text, "word{#5#}<#pic=" + CVLTPictureCache::GetFileMD5(picture) + ">\rend");

    // A file icon keeps its path; a missing file is no picture.
    std::string icon = cacheRoot + "/Icon/x.png";
    testing_support::WriteFile(icon, "i");
    RecordingRichEdit second;
    CQDRichEdit::InsertFaceImage(&second, true, icon, -1, 0);
    // Both refused inserts return 0 and must leave nothing in the control, which the text read
    // back below confirms: it holds the icon alone.
    EXPECT_EQ(CQDRichEdit::InsertFaceImage(&second, true, dir / "none.png", -1, 0), 0);
    EXPECT_EQ(CQDRichEdit::InsertFaceImage(&second, true, "http://x/y.png", -1, 0), 0);
    CQDRichEdit::GetEditMsgText(&second, text);
    EXPECT_EQ(text, "<#pic=" + icon + ">");
}

TEST_F(RichEditFixture, PicturesAreFoundUnderAPointAndAllClose)
{
    RecordingRichEdit edit;
    CQDRichEdit::AddMsg(&edit, false, "{#1#}{#2#}{#3#}", &font, 0, 0, nullptr);
    ASSERT_EQ(edit.pictures.size(), 3u);
    // The recorder does no layout, so the test sets the rectangles itself: two 24 by 24 pictures
    // side by side. The third is left without one and must not be hit.
    edit.pictures[0].info.hasRect = true;
    edit.pictures[0].info.left = 0, edit.pictures[0].info.top = 0, edit.pictures[0].info.right = 24, edit.pictures[0].info.bottom = 24;
    edit.pictures[1].info.hasRect = true;
    edit.pictures[1].info.left = 24, edit.pictures[1].info.top = 0, edit.pictures[1].info.right = 48, edit.pictures[1].info.bottom = 24;
    int index = -1;
    RichPictureInfo info;
    // x = 30 lies between 24 and 48, so the second picture is found: index 1, face number 2. At x
    // = 60 nothing matches, and the index must go back to -1 instead of keeping the earlier
    // result.
    EXPECT_EQ(CQDRichEdit::HitTestImageOle(&edit, 30, 5, &index, &info), 1);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(info.number, 2);
    EXPECT_EQ(CQDRichEdit::HitTestImageOle(&edit, 60, 5, &index, &info), 0);
    EXPECT_EQ(index, -1);
    CQDRichEdit::CloseImageOles(&edit);
    for (const auto& p : edit.pictures)
        EXPECT_TRUE(p.closed);                  // also the one never laid out
}
