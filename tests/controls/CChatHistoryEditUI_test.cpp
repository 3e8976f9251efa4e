#include "controls/CChatHistoryEditUI.h"

#include <QApplication>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <gtest/gtest.h>

#include <filesystem>

#include "controls/CQDRichEdit.h"
#include "data/CVLTChatHistoryList.h"
#include "data/CVLTDataManager.h"
#include "data/CVLTImageWriter.h"
#include "foundation/CTimeValue.h"
#include "platform/Cp936.h"
#include "platform/FileSystem.h"
#include "support/ScopedClock.h"
#include "support/TestSupport.h"
#include "controls/ControlsTestSupport.h"

namespace {

constexpr int32_t kDay1 = 1704081600;     // 2024-01-01 12:00:00 at UTC+8

void EnsureApp() { controls_test::App(); }

std::string U8(const std::u16string& s) { return platform::Utf16ToUtf8Std(s); }

struct HistoryViewTest : ::testing::Test {
    void SetUp() override
    {
        EnsureApp();
        CTimeValue::SetTimeZoneBiasForTest(-480);
        platform::SetProgramDir(dir.Path());
        platform::MakeDirs(dir / "users/System");
        std::filesystem::copy(testing_support::BinaryDir() + "/resource-archive/stage", dir / "users/System",
                              std::filesystem::copy_options::recursive);
        CVLTDataManager& dm = GetDataManager();
        dm.GetFaceList().LoadFromText(dir / "users",
                                      testing_support::ReadFile(testing_support::SourceDir() + "/resources/xml/336.xml"));
        cacheRoot = dir / "users/me/ImageCache";
        platform::MakeDirs(cacheRoot + "/Tmp");
        dm.GetPictureCache().SetRoot(cacheRoot);
        USER_DETAIL_INFO me;
        vlt::CopyField(me.user.account, "me");
        dm.SetOwnUserInfo(me);
        list.SetBaseDir(dir / "users/me/data");
        view = std::make_unique<CChatHistoryEditUI>();
        view->SetHistoryList(&list);
        view->GetTextEdit()->resize(480, 420);
    }
    void TearDown() override
    {
        view.reset();
        GetDataManager().GetFaceList().Clear();
        GetDataManager().GetPictureCache().SetRoot("");
        GetDataManager().SetOwnUserInfo(USER_DETAIL_INFO());
        CTimeValue::ClearTimeZoneBiasForTest();
    }
    std::unique_ptr<CVLTChatHistoryInfo> Record(const std::string& id, const std::string& name, int32_t time,
                                                const std::string& text)
    {
        auto r = std::make_unique<CVLTChatHistoryInfo>();
        r->nMsgType = CVLTChatHistoryInfo::kChat;
        r->SetSender(id.c_str(), name.c_str());
        r->tmSendTime.SetTime(time);
        r->SetText(text.data(), static_cast<int>(text.size()));
        r->nMsec = -1;
        return r;
    }
    // One record on each of `days` days, texts "d0", "d1", ...
    void WriteDays(const std::string& contact, int days)
    {
        for (int d = 0; d < days; ++d) {
            now = kDay1 + d * 86400;
            ASSERT_TRUE(list.WriteHistory(contact, *Record(contact, "Peer", now, std::string("d").append(std::to_string(d))), 0));
        }
    }
    std::string Text() const { return U8(view->GetRichText()); }
    std::vector<std::string> Loaded() const
    {
        std::vector<std::string> out;
        view->RewriteToInterface(false);
        std::string t = Text();
        for (int d = 0; d < 10; ++d)
            if (t.find("\rd" + std::to_string(d) + "\r") != std::string::npos)
                out.push_back(std::string("d").append(std::to_string(d)));
        return out;
    }

    testing_support::TempDir dir;
    std::string cacheRoot;
    int32_t now = kDay1;   // the day the list files under
    const testing_support::ScopedClock clock{[this] { return int64_t{now} * 1000; }};
    CVLTChatHistoryList list;
    std::unique_ptr<CChatHistoryEditUI> view;
};

}  // namespace

TEST_F(HistoryViewTest, PagesThreeDayFilesAtATime)
{
    WriteDays("p7", 7);
    WriteDays("p2", 2);
    view->SetContact("p7");
    EXPECT_EQ(view->GetPageCount(), 3);
    EXPECT_EQ(view->GetCurPage(), 3);
    EXPECT_EQ(Loaded(), (std::vector<std::string>{"d6"}));
    const struct {
        int how;
        int page;
        std::vector<std::string> days;
    } steps[] = {
        {0, 1, {"d0", "d1", "d2"}},
        {1, 1, {"d0", "d1", "d2"}},        // previous on page 1: nothing changes
        {2, 2, {"d3", "d4", "d5"}},
        {2, 3, {"d6"}},                    // next from the page before the last: the last page
        {2, 3, {"d6"}},                    // next on the last page: nothing changes
        {1, 2, {"d3", "d4", "d5"}},
        {3, 3, {"d6"}},
    };
    for (const auto& s : steps) {
        view->ChangePage(s.how);
        EXPECT_EQ(view->GetCurPage(), s.page) << s.how;
        EXPECT_EQ(Loaded(), s.days) << s.how;
    }
    view->GotoDay(4, "key");
    EXPECT_EQ(view->GetCurPage(), 2);
    EXPECT_EQ(view->m_strJumpText, "key");
    EXPECT_EQ(Loaded(), (std::vector<std::string>{"d3", "d4", "d5"}));
    view->GotoDay(7, "x");                 // beyond the day files: nothing but the jump text emptied
    EXPECT_EQ(view->m_strJumpText, "");

    // Another contact: its own page when it has one, else its last page (never "page 3 of 1").
    view->SetContact("p2");
    EXPECT_EQ(view->GetPageCount(), 1);
    EXPECT_EQ(view->GetCurPage(), 1);
    EXPECT_EQ(Loaded(), (std::vector<std::string>{"d0", "d1"}));

    // A contact without day files: nothing loaded, nothing broken.
    view->SetContact("none");
    EXPECT_EQ(view->GetPageCount(), 0);
    view->ChangePage(3);
    view->ChangePage(0);
    EXPECT_EQ(view->GetRecordCount(), 0u);
    EXPECT_EQ(view->GetTextLength(), 0);
}

TEST_F(HistoryViewTest, ShowMoreRendersTheLastFifteenAfterALink)
{
    auto records = std::make_unique<ChatHistoryRecords>();
    for (int i = 1; i <= 20; ++i)
        records->push_back(Record("peer", "Peer", kDay1 + i, std::string("m").append(std::to_string(i)).append(".")));
    auto* raw = records.get();
    view->ShowHistory(records.release());          // no flag: the first batch holds all 20
    std::string all = Text();
    EXPECT_NE(all.find("\rm1.\r"), std::string::npos);
    EXPECT_NE(all.find("\rm20.\r"), std::string::npos);
    long length = view->GetTextLength();
    view->ShowHistory(raw);                        // the same list again: only the next batch, here none
    EXPECT_EQ(view->GetTextLength(), length);
    view->ShowHistory(nullptr);
    EXPECT_EQ(view->GetTextLength(), 0);

    // Day files loaded by the navigation, then rendered with the flag as the window's timer does.
    for (int i = 1; i <= 20; ++i)
        ASSERT_TRUE(list.WriteHistory("c20", *Record("c20", "Peer", kDay1 + i, std::string("m").append(std::to_string(i)).append(".")), 0));
    view->SetContact("c20");
    EXPECT_EQ(view->GetRecordCount(), 20u);
    EXPECT_EQ(view->GetTextLength(), 0);
    view->RewriteToInterface(true);
    std::string shown = Text();
    EXPECT_EQ(shown.find("\t      查看更多历史记录  \r"), 0u) << shown.substr(0, 40);
    EXPECT_EQ(shown.find("\rm5.\r"), std::string::npos);
    EXPECT_NE(shown.find("\rm6.\r"), std::string::npos);
    EXPECT_NE(shown.find("\rm20.\r"), std::string::npos);
    long lo = 0, hi = 0;
    ASSERT_TRUE(view->LinkRangeAt(9, lo, hi));
    EXPECT_EQ(lo, 7);
    EXPECT_EQ(hi, 15);
}

TEST_F(HistoryViewTest, DaySeparatorsHeadersAndTheirPositions)
{
    auto records = std::make_unique<ChatHistoryRecords>();
    records->push_back(Record("peer", "Peer", kDay1, "hello {#1#}"));
    records->push_back(Record("me", "", kDay1 + 60, "mine"));
    records->push_back(Record("peer", "Peer", kDay1 + 86400, "next day"));
    view->ShowHistory(records.release());
    std::u16string text = view->GetRichText();
    std::string u8 = U8(text);
    const std::string key1 = platform::Utf8StdToGbk("日期:20240101");
    const std::string key2 = platform::Utf8StdToGbk("日期:20240102");
    long pos2 = view->GetDatePos(key2);
    ASSERT_GT(pos2, 0);
    // The position is right after the second day's separator line (arrow, key, arrow).
    std::u16string sep2 = u"\xFFFC \x65E5\x671F:20240102 \xFFFC";
    std::size_t at = text.find(sep2);
    ASSERT_NE(at, std::u16string::npos);
    EXPECT_EQ(static_cast<std::size_t>(pos2), at + sep2.size());
    EXPECT_LT(view->GetDatePos(key1), pos2);
    EXPECT_EQ(view->GetDatePos(platform::Utf8StdToGbk("日期:20240103")), -1);
    EXPECT_EQ(view->AddDatePos(key1, 5), -1);
    // Headers: the own account without a name shows it twice, in green; others in blue.
    EXPECT_NE(u8.find("me(me) 12:01:00"), std::string::npos);
    EXPECT_NE(u8.find("Peer(peer) 12:00:00"), std::string::npos);
    auto colourAt = [&](const std::string& what) {
        std::size_t i = text.find(platform::Utf8StdToUtf16(what));
        QTextCursor c(view->GetDocument());
        c.setPosition(static_cast<int>(i) + 1);
        return c.charFormat().foreground().color();
    };
    EXPECT_EQ(colourAt("me(me)"), QColor(0x42, 0xB4, 0x75));
    EXPECT_EQ(colourAt("Peer(peer)"), QColor(0x00, 0x6E, 0xFF));
    // Pictures: two arrows per day and the emoticon.
    EXPECT_EQ(view->GetPictureCount(), 5);
    RichPictureInfo face;
    ASSERT_TRUE(view->GetPicture(2, face));
    EXPECT_EQ(face.number, 1);
}

// A file-received notice read back from its day file (which keeps no record kind, only the sender
// "SYSMSG") offers its two links as in the chat view; the same token in a peer's text stays text.
TEST_F(HistoryViewTest, AStoredFileNoticeOffersItsLinksAndAPeersTokenStaysText)
{
    const std::string notice = platform::Utf8StdToGbk("您成功地接收了文件“a.txt”，保存在“/home/me/a.txt”[#file]");
    const struct {
        const char* sender;
        int kind;
        bool links;
    } cases[] = {
        {"SYSMSG", CVLTChatHistoryInfo::kSystemLine, true},
        {"me", CVLTChatHistoryInfo::kChat, true},
        {"peer", CVLTChatHistoryInfo::kChat, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sender);
        const std::string contact = std::string("c-") + c.sender;
        auto record = Record(c.sender, c.sender, now, notice);
        record->nMsgType = c.kind;
        ASSERT_TRUE(list.WriteHistory(contact, *record, 0));
        view->SetContact(contact);
        view->RewriteToInterface(false);
        const std::string text = Text();
        EXPECT_EQ(text.find("[#file]") == std::string::npos, c.links) << text;
        EXPECT_EQ(text.find(U8(u"打开文件 打开文件夹")) != std::string::npos, c.links) << text;
    }
}

TEST_F(HistoryViewTest, ScreenshotOfTwoDaysOfMixedMessages)
{
    std::vector<uint8_t> rgb(160 * 90 * 3);
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = static_cast<uint8_t>(60 + (i / 3) % 160);
        rgb[i + 1] = 140;
        rgb[i + 2] = 200;
    }
    std::string src = dir / "photo.png";
    ASSERT_TRUE(CVLTImageWriter::SaveRgb(src, 160, 90, rgb.data()));
    std::string cached = GetDataManager().GetPictureCache().MoveAndRenamePicture(src);
    std::string name = CVLTPictureCache::GetFileMD5(cached);
    // Yesterday and today at noon (UTC+8), so that the picture is in this month's folder.
    const int32_t today = (CTimeValue::GetCurrentTime().GetTime() + 8 * 3600) / 86400 * 86400 - 8 * 3600 + 12 * 3600;
    const int32_t yesterday = today - 86400;
    auto records = std::make_unique<ChatHistoryRecords>();
    records->push_back(Record("peer", platform::Utf8StdToGbk("张三"), yesterday, platform::Utf8StdToGbk("早上好 {#0#}{#13#}")));
    records->push_back(Record("peer", platform::Utf8StdToGbk("张三"), yesterday + 40,
                              platform::Utf8StdToGbk("您成功地接收了文件“报告.doc”，保存在“/home/me/报告.doc”[#file]")));
    records->push_back(Record("me", platform::Utf8StdToGbk("我"), today, platform::Utf8StdToGbk("看这张图：<#pic=") + name + ">"));
    records->push_back(Record("peer", platform::Utf8StdToGbk("张三"), today + 3600,
                              platform::Utf8StdToGbk("[[@我]: 看这张图]\n------------------------------\n不错！/f[\"20\"] 见 http://example.com")));
    records->push_back(Record("me", platform::Utf8StdToGbk("我"), today + 3700, platform::Utf8StdToGbk("[@张三] 谢谢 {#79#}")));
    view->ShowHistory(records.release());
    view->GetTextEdit()->show();
    QApplication::processEvents();
    QImage shot = view->GetTextEdit()->grab().toImage();
    std::string out = testing_support::OutputDir() + "/history_view.png";
    ASSERT_TRUE(shot.save(QString::fromStdString(out)));
    EXPECT_EQ(view->GetPictureCount(), 4 + 5);
}

namespace {

// The record numbers ("r<n>.") in the order the view shows them.
std::vector<int> ShownNumbers(const std::string& text)
{
    std::vector<int> out;
    for (std::size_t at = text.find("\rr"); at != std::string::npos; at = text.find("\rr", at + 1)) {
        std::size_t end = text.find(".\r", at);
        if (end != std::string::npos && end > at + 2)
            out.push_back(std::stoi(text.substr(at + 2, end - at - 2)));
    }
    return out;
}

std::vector<int> Range(int first, int last)
{
    std::vector<int> out;
    for (int i = first; i <= last; ++i)
        out.push_back(i);
    return out;
}

}  // namespace

// The history viewer's search results: the viewer sets search mode, the page count and the current page,
// empties the text and hands over its result list; the view renders the current page of 50.
TEST_F(HistoryViewTest, SearchResultsShowFiftyAPage)
{
    // 120 results half an hour apart from 2024-01-01 12:00: 1-24 on the 1st, 25-72 on the 2nd, 73-120 on
    // the 3rd. Every third one is the user's own; database results of several conversations carry the
    // conversation in front of the name.
    auto results = std::make_unique<ChatHistoryRecords>();
    for (int i = 1; i <= 120; ++i) {
        const bool own = i % 3 == 0;
        results->push_back(Record(own ? "me" : "peer", own ? "(c1)-Me" : "(c1)-Peer", kDay1 + (i - 1) * 1800,
                                  std::string("r").append(std::to_string(i)).append(i == 101 ? ". {#5#}" : ".")));
    }
    ChatHistoryRecords* list = results.get();
    view->m_nSearchResultMode = 1;
    view->SetPageCount(3);
    view->SetCurPage(3);                              // a fresh search opens on its last page
    view->ShowHistory(results.release());
    EXPECT_EQ(ShownNumbers(Text()), Range(101, 120));

    const std::string day = platform::Utf8StdToGbk("日期:");
    const struct {
        int page;
        std::vector<int> shown;
        std::vector<std::string> days;       // day separators, in order
    } pages[] = {
        {1, Range(1, 50), {"20240101", "20240102"}},
        {2, Range(51, 100), {"20240102", "20240103"}},   // starts on the day page 1 ended on
        {3, Range(101, 120), {"20240103"}},
        {2, Range(51, 100), {"20240102", "20240103"}},
    };
    for (const auto& p : pages) {
        // A page change: the viewer empties the text and hands the same list over again.
        view->SetCurPage(p.page);
        view->SetText("");
        view->ShowHistory(list);
        const std::u16string text = view->GetRichText();
        const std::string u8 = U8(text);
        EXPECT_EQ(ShownNumbers(u8), p.shown) << "page " << p.page;
        EXPECT_EQ(view->GetRecordCount(), 120u);
        // Every page opens with its first record's day separator; each day's position is right after
        // its own separator line in this page's text, and days of other pages are unknown.
        const std::u16string firstSep = u"\r\xFFFC \x65E5\x671F:" + platform::Utf8StdToUtf16(p.days.front()) + u" \xFFFC";
        EXPECT_EQ(text.find(firstSep), 0u) << "page " << p.page << ": " << u8.substr(0, 40);
        for (const char* d : {"20240101", "20240102", "20240103"}) {
            const bool shown = std::find(p.days.begin(), p.days.end(), d) != p.days.end();
            const std::u16string sep = u"\xFFFC \x65E5\x671F:" + platform::Utf8StdToUtf16(d) + u" \xFFFC";
            const std::size_t at = text.find(sep);
            EXPECT_EQ(at != std::u16string::npos, shown) << "page " << p.page << " day " << d;
            EXPECT_EQ(view->GetDatePos(day + d), shown ? static_cast<long>(at + sep.size()) : -1L)
                << "page " << p.page << " day " << d;
        }
    }

    // What a result row shows: the name as the viewer gave it, the account, the local time; own rows green,
    // others blue; the text with its markup (emoticon 5 as a picture on page 3).
    view->SetCurPage(3);
    view->SetText("");
    view->ShowHistory(list);
    const std::u16string text = view->GetRichText();
    const std::string u8 = U8(text);
    // r101 at 2024-01-03 14:00 local, r102 half an hour later, r102 is the user's own.
    const std::string row101 = "\r(c1)-Peer(peer) 14:00:00\rr101. \xEF\xBF\xBC\r";
    const std::string row102 = "\r(c1)-Me(me) 14:30:00\rr102.\r";
    EXPECT_NE(u8.find(row101), std::string::npos) << u8.substr(0, 120);
    EXPECT_NE(u8.find(row102), std::string::npos);
    auto colourAt = [&](const std::u16string& what) {
        const std::size_t i = text.find(what);
        EXPECT_NE(i, std::u16string::npos);
        QTextCursor c(view->GetDocument());
        c.setPosition(static_cast<int>(i) + 1);
        return c.charFormat().foreground().color();
    };
    EXPECT_EQ(colourAt(u"(c1)-Me(me)"), QColor(0x42, 0xB4, 0x75));
    EXPECT_EQ(colourAt(u"(c1)-Peer(peer)"), QColor(0x00, 0x6E, 0xFF));
    EXPECT_EQ(view->GetPictureCount(), 2 + 1);        // the day's two arrows and the emoticon
    RichPictureInfo face;
    ASSERT_TRUE(view->GetPicture(2, face));
    EXPECT_EQ(face.number, 5);

    // A page beyond the results shows nothing; an empty result list shows nothing and breaks nothing.
    view->SetCurPage(4);
    view->SetText("");
    view->ShowHistory(list);
    EXPECT_EQ(view->GetTextLength(), 0);
    view->SetPageCount(0);
    view->SetCurPage(0);
    view->ShowHistory(new ChatHistoryRecords());
    EXPECT_EQ(view->GetTextLength(), 0);
    EXPECT_EQ(view->GetRecordCount(), 0u);
}

// Out of search mode the same list is rendered in batches of 50 as the window's timer asks.
TEST_F(HistoryViewTest, BatchesOfFiftyOutOfSearchMode)
{
    auto records = std::make_unique<ChatHistoryRecords>();
    for (int i = 1; i <= 120; ++i)
        records->push_back(Record("peer", "Peer", kDay1 + (i - 1) * 1800, std::string("r").append(std::to_string(i)).append(".")));
    view->ShowHistory(records.release());
    EXPECT_EQ(ShownNumbers(Text()), Range(1, 50));
    view->RewriteToInterface(false);
    EXPECT_EQ(ShownNumbers(Text()), Range(1, 100));
    view->RewriteToInterface(false);
    EXPECT_EQ(ShownNumbers(Text()), Range(1, 120));
    const long length = view->GetTextLength();
    view->RewriteToInterface(false);
    EXPECT_EQ(view->GetTextLength(), length);
    // Three days, three separators, none repeated across batches.
    const std::u16string text = view->GetRichText();
    int separators = 0;
    for (std::size_t at = text.find(u"\x65E5\x671F:"); at != std::u16string::npos; at = text.find(u"\x65E5\x671F:", at + 1))
        ++separators;
    EXPECT_EQ(separators, 3);
}
