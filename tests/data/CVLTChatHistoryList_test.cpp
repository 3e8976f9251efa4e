/*
 * Exercises the chat history store, which appends each message as a block of marked lines to one
 * file per contact and day and parses those files back. The fixture points the store at a
 * temporary folder, fixes the time zone and replaces the clock, so m_now decides which day file a
 * write goes to, while the message keeps its own send time. Parser tests hand bytes straight to
 * ParseDayFile; the others go through WriteHistory and GetHistory. The trailing 0 or 1 in the
 * calls picks user or flock messages.
 */
#include "data/CVLTChatHistoryList.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "data/CVLTHistoryDatabase.h"
#include "foundation/CTimeValue.h"
#include "platform/FileSystem.h"
#include "support/ScopedClock.h"
#include "support/TestSupport.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

constexpr int32_t kNewYear = 1704067200;       // 2024-01-01 00:00:00 UTC, 08:00 in UTC+8
const std::string kZhangSan = "\xD5\xC5\xC8\xFD";   // 张三
const std::string kSongTi = "\xCB\xCE\xCC\xE5";     // 宋体

// The record's zeroed font is replaced with a default one before size and colour are set. The text
// goes in with its length, which Recall needs for the zero bytes in its notice.
std::unique_ptr<CVLTChatHistoryInfo> Message(const std::string& id, const std::string& name, int32_t time, int stamp,
                                             const std::string& text)
{
    auto record = std::make_unique<CVLTChatHistoryInfo>();
    record->SetSender(id.c_str(), name.c_str());
    record->tmSendTime.SetTime(time);
    record->nMsec = stamp;
    record->fontInfo = CQDFontInfo();
    record->fontInfo.size = 11;
    record->fontInfo.colour = 0x80000008;
    record->SetText(text.data(), static_cast<int>(text.size()));
    return record;
}

// The 43-byte recall notice of `sender` for his message of time/stamp.
std::unique_ptr<CVLTChatHistoryInfo> Recall(const std::string& sender, const std::string& name, int32_t time, int stamp)
{
    std::string text = "[ch000]";
    // Zeroed first, so the sender, at most 11 bytes, is followed by a zero and the bytes up to
    // offset 27 stay empty.
    char info[36] = {};
    std::strncpy(info, sender.c_str(), 11);
    for (int i = 0; i < 4; ++i) {
        // Lowest byte first: the time fills bytes 28 to 31 and the stamp 32 to 35, so stamp 9
        // gives 9, 0, 0, 0.
        info[28 + i] = static_cast<char>((static_cast<uint32_t>(time) >> (8 * i)) & 0xFF);
        info[32 + i] = static_cast<char>((static_cast<uint32_t>(stamp) >> (8 * i)) & 0xFF);
    }
    text.append(info, sizeof info);
    // The notice has a time and stamp of its own, 30 seconds later and 5, so a match has to come
    // from the values inside the 36 bytes.
    auto notice = Message(sender, name, time + 30, 5, text);
    return notice;
}

class ChatHistoryListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The bias is in minutes, UTC minus local time: -480 is UTC+8, which makes kNewYear print
        // as 08:00 on any machine.
        CTimeValue::SetTimeZoneBiasForTest(-480);
        platform::SetProgramDir(m_dir.Path());
        m_base = m_dir.Path() + "/users/u1/data";
        m_list.SetBaseDir(m_base);
    }
    void TearDown() override { CTimeValue::ClearTimeZoneBiasForTest(); }

    std::string DayFile(const std::string& contact, const std::string& day, bool flock = false) const
    {
        return m_base + (flock ? "/flockmessages/" : "/usermessages/") + contact + "/" + day + ".dat";
    }

    TempDir m_dir;
    std::string m_base;
    int32_t m_now = kNewYear;   // the day the list files under
    // The lambda reads m_now afresh each time it runs, in milliseconds, so a test moves the store
    // to another day by assigning m_now.
    const testing_support::ScopedClock m_clock{[this] { return int64_t{m_now} * 1000; }};
    CVLTChatHistoryList m_list;
};

TEST_F(ChatHistoryListTest, WritesTheRecordByteForByte)
{
    auto record = Message("10001", kZhangSan, kNewYear, 37, "[bs037]hello\nworld");
    ASSERT_TRUE(m_list.WriteHistory("10001", *record, 0));
    // 45292 is the day number of 2024-01-01 counted from 1899-12-30, and .333333333 is 8/24 for
    // 08:00. The prefix [bs037] is not written as text; stamp 37 stands at the end of the TimeC
    // line. The font line opens with the colour 80000008 and closes with the face name.
    const std::string expected = "==!@#$%OneMsgBegin%$#@!==10001\r\n"
                                 "==Cname==" + kZhangSan + "\r\n"
                                 "==Time==45292.333333333\r\n"
                                 "==TimeC==2024-01-01 08:00:00:037\r\n"
                                 "==Font==80000008FFFFFFF1000B006008600004" + kSongTi + "\r\n"
                                 "hello\r\n"
                                 "world\r\n"
                                 "==!@#$%OneMsgEnd%$#@!==\r\n";
    EXPECT_EQ(ReadFile(DayFile("10001", "20240101")), expected);
    // The sender is the contact: the header file holds his name, without a line end.
    EXPECT_EQ(ReadFile(m_base + "/usermessages/10001/10001.txt"), kZhangSan);
    // A flock record never rewrites the flock's header file.
    ASSERT_TRUE(m_list.WriteHistory("888", *record, 1));
    EXPECT_FALSE(std::filesystem::exists(m_base + "/flockmessages/888/888.txt"));
}

TEST_F(ChatHistoryListTest, FilesUnderTodayAndKeepsTheRecordsOwnTime)
{
    m_now = kNewYear + 86400;                       // received a day late (a stored message)
    // With stamp -1 the prefix stays in the text, and the TimeC line ends in 001, which is not
    // read back as a stamp of 1.
    auto record = Message("10001", "a", kNewYear, -1, "[bs037]kept whole\r\nline");
    ASSERT_TRUE(m_list.WriteHistory("10001", *record, 0));
    const std::string bytes = ReadFile(DayFile("10001", "20240102"));
    EXPECT_NE(bytes.find("==TimeC==2024-01-01 08:00:00:001\r\n"), std::string::npos);
    EXPECT_NE(bytes.find("\r\n[bs037]kept whole\r\r\nline\r\n"), std::string::npos);   // text mode: CR stays

    auto back = m_list.GetHistory("10001", 0, -1);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 1u);
    const CVLTChatHistoryInfo& r = *back->front();
    // Reading joins lines with a CR, and the CR that was in the text is kept too, so one CR LF
    // comes back as two CRs.
    EXPECT_EQ(std::string(r.Text()), "[bs037]kept whole\r\rline");
    EXPECT_EQ(r.tmSendTime.GetTime(), kNewYear);
    EXPECT_EQ(r.nMsec, -1);
    EXPECT_EQ(r.nReceiptState, -1);
    EXPECT_EQ(r.nMsgType, 1);
    EXPECT_EQ(r.fontInfo.size, 11);
    EXPECT_EQ(r.fontInfo.colour, 0x80000008u);
    EXPECT_EQ(r.fontInfo.faceName, kSongTi);
}

TEST_F(ChatHistoryListTest, ReadsBackWhatItWrote)
{
    // Texts that could upset the format: the store's own markers as message lines, lines that
    // already begin with spaces, a Ctrl-Z, which ends a text-mode read on Windows, and an empty
    // text, which still counts as a record.
    const std::string texts[] = {
        "it's \"quoted\" 100% a_b [x] (y) & //z",
        "==!@#$%OneMsgEnd%$#@!==\n==!@#$%OneMsgBegin%$#@!==99999\n==Cname==forged\n==TimeC==2030-01-01 00:00:00:000",
        " ==Cname==already spaced\n  ==TimeC==two",
        "ctrl-z \x1A does not end the day",
        "",
    };
    int32_t t = kNewYear;
    for (const std::string& text : texts) ASSERT_TRUE(m_list.WriteHistory("10002", *Message("10002", "n\r\nx", t++, 1, "[bs001]" + text), 0));
    auto back = m_list.GetHistory("10002", 0, -1);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), std::size(texts));
    for (size_t i = 0; i < std::size(texts); ++i) {
        std::string expected = texts[i];
        for (size_t p = 0; (p = expected.find('\n', p)) != std::string::npos;) expected[p] = '\r';
        EXPECT_EQ(std::string((*back)[i]->Text()), expected) << i;
        EXPECT_STREQ((*back)[i]->szSendName, "nx");          // line breaks leave single-line fields
    }
}

TEST_F(ChatHistoryListTest, ParsesOnlyCompleteRecords)
{
    // Complete blocks with ids 1 and 2. The cases cut them or put broken pieces around them, and
    // the ids of whole records must come out in file order.
    const std::string good1 = "==!@#$%OneMsgBegin%$#@!==1\r\n==Cname==a\r\n==Time==1\r\n==TimeC==2024-01-01 08:00:00:001\r\n"
                              "==Font==\r\none\r\n==!@#$%OneMsgEnd%$#@!==\r\n";
    const std::string good2 = "==!@#$%OneMsgBegin%$#@!==2\r\n==Cname==b\r\n==Time==1\r\n==TimeC==2024-01-01 08:00:01:001\r\n"
                              "==Font==\r\ntwo\r\n==!@#$%OneMsgEnd%$#@!==\r\n";
    // The end line with its CR LF is 25 bytes long, so cutting 25 from good1 removes exactly that
    // line; cutting 10 from good2 leaves ==!@#$%OneMsgEn, which does not close the record.
    const struct {
        const char* name;
        std::string bytes;
        std::vector<std::string> ids;
    } cases[] = {
        {"two records", good1 + good2, {"1", "2"}},
        // A begin line always starts a record: one cut short never swallows the record written after it.
        {"missing name line", "==!@#$%OneMsgBegin%$#@!==9\r\n" + good2 + good1, {"2", "1"}},
        {"cut inside the head lines", good1 + "==!@#$%OneMsgBegin%$#@!==8\r\n==Cname==h\r\n" + good2, {"1", "2"}},
        {"missing end line", good1.substr(0, good1.size() - 25) + good2, {"2"}},
        {"missing end line, text lines", "==!@#$%OneMsgBegin%$#@!==7\r\n==Cname==g\r\n==Time==1\r\n==TimeC==x\r\n==Font==\r\n"
                                         "a\r\nb\r\n" + good1 + good2, {"1", "2"}},
        {"a line that is not a head line", "==!@#$%OneMsgBegin%$#@!==6\r\njunk\r\n" + good1, {"1"}},
        {"cut inside a record", good1 + good2.substr(0, good2.size() - 10), {"1"}},
        {"cut before the text", good1 + "==!@#$%OneMsgBegin%$#@!==3\r\n==Cname==c\r\n==Time==1\r\n==TimeC==x\r\n==Font==\r\n", {"1"}},
        {"garbage between", "junk\r\n\x1A\r\n" + good1 + "more junk\r\n" + good2, {"1", "2"}},
        {"LF only", "==!@#$%OneMsgBegin%$#@!==4\n==Cname==d\n==Time==1\n==TimeC==2024-01-01 08:00:00:001\n==Font==\nx\n==!@#$%OneMsgEnd%$#@!==\n", {"4"}},
    };
    for (const auto& c : cases) {
        ChatHistoryRecords records;
        CVLTChatHistoryList::ParseDayFile(c.bytes, &records);
        std::vector<std::string> ids;
        for (const auto& r : records) ids.push_back(r->szSendID);
        EXPECT_EQ(ids, c.ids) << c.name;
    }
    // Long texts are cut at 8,191 bytes; every further line adds "\r" while the text is at most 8,188 long.
    ChatHistoryRecords records;
    CVLTChatHistoryList::ParseDayFile("==!@#$%OneMsgBegin%$#@!==5\r\n==Cname==e\r\n==Time==1\r\n==TimeC==2024-01-01 08:00:00:001\r\n"
                                      "==Font==\r\n" + std::string(8188, 'a') + "\r\nbcdefg\r\nh\r\n==!@#$%OneMsgEnd%$#@!==\r\n",
                                      &records);
    ASSERT_EQ(records.size(), 1u);
    // 8,188 bytes and the CR make 8,189, so just bc fits before 8,191; the text is then over 8,188
    // long and the line h adds nothing.
    EXPECT_EQ(std::string(records[0]->Text()), std::string(8188, 'a') + "\rbc");
}

// A day file that does not end with a line end (a truncated tail, trailing garbage, a write cut by a full
// disk): the next record is written on a line of its own and read back with the ones before.
TEST_F(ChatHistoryListTest, ARecordAppendedAfterATruncatedTailIsReadBack)
{
    // Each tail lacks a final CR LF; a lone CR does not count as a line end either.
    const struct {
        const char* name;
        std::string tail;
    } cases[] = {
        {"cut inside the head lines", "==!@#$%OneMsgBegin%$#@!==20\r\n==Cname==cu"},
        {"cut inside the text", "==!@#$%OneMsgBegin%$#@!==20\r\n==Cname==c\r\n==Time==1\r\n==TimeC==2024-01-01 08:00:00:001\r\n"
                                "==Font==\r\nhalf a li"},
        {"trailing garbage", std::string("\x1A\x00junk", 6)},
        {"a lone CR", "\r"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string contact = "3000" + std::to_string(n++);
        ASSERT_TRUE(m_list.WriteHistory(contact, *Message(contact, "a", kNewYear, 1, "[bs001]before"), 0)) << c.name;
        const std::string path = DayFile(contact, "20240101");
        WriteFile(path, ReadFile(path) + c.tail);
        ASSERT_TRUE(m_list.WriteHistory(contact, *Message(contact, "a", kNewYear, 2, "[bs002]after"), 0)) << c.name;
        // The tail itself stays as it was. Without the added CR LF the begin marker would sit at
        // the end of the broken line instead of starting one.
        EXPECT_NE(ReadFile(path).find(c.tail + "\r\n==!@#$%OneMsgBegin%$#@!==" + contact + "\r\n"), std::string::npos) << c.name;
        auto back = m_list.GetHistory(contact, 0, -1);
        ASSERT_TRUE(back) << c.name;
        std::vector<std::string> texts;
        for (const auto& r : *back) texts.push_back(r->Text());
        // The second record's begin line also ends the half-written record 20, which is dropped.
        EXPECT_EQ(texts, (std::vector<std::string>{"before", "after"})) << c.name;
    }
    // A file that ends properly gets nothing in between.
    ASSERT_TRUE(m_list.WriteHistory("30100", *Message("30100", "a", kNewYear, 1, "[bs001]one"), 0));
    ASSERT_TRUE(m_list.WriteHistory("30100", *Message("30100", "a", kNewYear, 2, "[bs002]two"), 0));
    EXPECT_EQ(ReadFile(DayFile("30100", "20240101")).find("\r\n\r\n"), std::string::npos);
}

// A fuzzed day file (229 bytes, as found) whose time line holds a long digit run: the time is refused, nothing
// overflows (UndefinedBehaviorSanitizer stops the test on a signed overflow).
TEST_F(ChatHistoryListTest, ALongDigitRunInATimeLineIsRefused)
{
    // The one end line comes before the begin line, so the record stays open and nothing is
    // returned. The literal is split after \x12 because the hex escape would also take the digits
    // 026.
    const std::string hostile(
        "\x3b\x4c\x30\x30\x0d\x89\x02\x30\x3b\x30\x0d\x0a" "hello #1\r\n==!@#$%OneMsgEnd%$#@!==\r\n"
        "==!@#$%OneMsgBegin%$#@!==alice\r\n==Cname==Alice\r\n==Time==90000.500000000\r\n"
        "==TimeC==\x12" "026-12-13 05:" + std::string(55, '4') + "00:00:123|12\r\n==Font==egin%$#i\\");
    ChatHistoryRecords records;
    CVLTChatHistoryList::ParseDayFile(hostile, &records);
    EXPECT_TRUE(records.empty());
    // The same time line in a complete record: the record is read, with the time of a new value.
    ChatHistoryRecords complete;
    // With an end line in place the bad time does not cost the record: it is returned, and
    // tmSendTime keeps its initial 1.
    CVLTChatHistoryList::ParseDayFile("==!@#$%OneMsgBegin%$#@!==alice\r\n==Cname==Alice\r\n==Time==1\r\n==TimeC==2026-12-13 05:" +
                                          std::string(70, '4') + "\r\n==Font==\r\nhi\r\n==!@#$%OneMsgEnd%$#@!==\r\n",
                                      &complete);
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_EQ(complete[0]->tmSendTime.GetTime(), 1);
}

TEST_F(ChatHistoryListTest, DayFilesInDateOrderAndPositionRanges)
{
    // The later day is written first, so the order checked below has to come from the file dates,
    // not from the order of writing.
    m_now = kNewYear + 86400;
    ASSERT_TRUE(m_list.WriteHistory("10003", *Message("10003", "x", kNewYear, 2, "[bs002]second day"), 0));
    m_now = kNewYear;
    ASSERT_TRUE(m_list.WriteHistory("10003", *Message("10003", "x", kNewYear, 1, "[bs001]first day"), 0));
    ASSERT_TRUE(m_list.WriteHistory("10003", *Message("10003", "x", kNewYear, 3, "[bs003]first day again"), 0));
    EXPECT_EQ(m_list.GetDayFileCount("10003"), 2);            // the same day is listed once
    EXPECT_EQ(m_list.FindDayFileIndex("10003", "20240102.dat"), 1);
    // Taken from the last day file: its record has stamp 2, though stamp 3 was written later, into
    // the file of the day before.
    EXPECT_EQ(m_list.GetLastMessageTime("10003"), "2024-01-01 08:00:00:002");

    // A null result becomes an empty list here, so the checks for nullptr below call GetHistory
    // directly.
    auto texts = [&](int first, int last) {
        std::vector<std::string> out;
        auto records = m_list.GetHistory("10003", first, last);
        if (records)
            for (const auto& r : *records) out.push_back(r->Text());
        return out;
    };
    // Both arguments are positions of day files and are included: -1 as last runs to the newest
    // file, and -5 as first is taken as 0.
    EXPECT_EQ(texts(0, -1), (std::vector<std::string>{"first day", "first day again", "second day"}));
    EXPECT_EQ(texts(1, -1), (std::vector<std::string>{"second day"}));
    EXPECT_EQ(texts(0, 0), (std::vector<std::string>{"first day", "first day again"}));
    EXPECT_EQ(texts(-5, 0), (std::vector<std::string>{"first day", "first day again"}));
    EXPECT_TRUE(texts(2, -1).empty());
    EXPECT_EQ(m_list.GetHistory("nobody", 0, -1), nullptr);
    EXPECT_EQ(m_list.GetHistory("", 0, -1), nullptr);

    // A fresh store finds the same files and header from disk.
    CVLTChatHistoryList reloaded;
    std::map<std::string, std::string> headers;
    // Set before the load, which hands over the header texts it finds. The key 0-10003 is the
    // kind, then the contact.
    reloaded.SetHeaderSink([&](const std::string& name, int kind, const std::string& text) {
        headers[std::to_string(kind) + "-" + name] = text;
    });
    EXPECT_TRUE(reloaded.LoadHistoryIndex(m_base, 0));
    EXPECT_TRUE(reloaded.LoadHistoryIndex(m_base, 0));        // a second load adds nothing twice
    EXPECT_EQ(reloaded.GetDayFileCount("10003"), 2);
    EXPECT_EQ(headers, (std::map<std::string, std::string>{{"0-10003", "x"}}));
    EXPECT_FALSE(reloaded.LoadHistoryIndex(m_base, 1));       // no flock folder yet
}

TEST_F(ChatHistoryListTest, RecallRemovesExactlyTheSendersMessage)
{
    auto write = [&](const std::string& id, const std::string& name, int32_t t, int stamp, const std::string& text) {
        ASSERT_TRUE(m_list.WriteHistory("777", *Message(id, name, t, stamp, text), 1));
    };
    // The second record differs from the recalled one in sender alone and the fourth in stamp
    // alone, so a match that left out either would delete too much.
    write("10001", "a", kNewYear, 5, "[bs005]keep: other time");
    write("10002", "a", kNewYear + 1, 9, "[bs009]keep: same name and time, other sender");
    write("10001", "a", kNewYear + 1, 9, "[bs009]recalled");
    write("10001", "a", kNewYear + 1, 10, "[bs010]keep: other stamp");
    // A recall one second off (kNewYear + 2) matches nothing: the call still returns true, and the
    // file must stay the same byte for byte.
    const std::string before = ReadFile(DayFile("777", "20240101", true));

    // No match: nothing changes.
    EXPECT_TRUE(m_list.DeleteHistory("777", *Recall("10001", "a", kNewYear + 2, 9), 1));
    EXPECT_EQ(ReadFile(DayFile("777", "20240101", true)), before);

    EXPECT_TRUE(m_list.DeleteHistory("777", *Recall("10001", "a", kNewYear + 1, 9), 1));
    auto records = m_list.GetHistory("777", 0, -1);
    ASSERT_TRUE(records);
    std::vector<std::string> left;
    for (const auto& r : *records) left.push_back(r->Text());
    EXPECT_EQ(left, (std::vector<std::string>{"keep: other time", "keep: same name and time, other sender",
                                              "keep: other stamp"}));

    // A short notice is refused and changes nothing.
    auto shortNotice = Message("10001", "a", kNewYear, 1, "[ch000]short");
    // At 12 bytes instead of 43 the notice is refused with false, unlike a full notice that finds
    // no match.
    EXPECT_FALSE(m_list.DeleteHistory("777", *shortNotice, 1));
}

TEST_F(ChatHistoryListTest, RecallFindsAMessageFiledOnALaterDay)
{
    // The clock puts both messages into 20240103.dat, while the recall carries the send time of
    // the 1st; looking just in 20240101.dat would not find the message.
    m_now = kNewYear + 2 * 86400;                   // sent on the 1st, received two days later
    ASSERT_TRUE(m_list.WriteHistory("10001", *Message("10001", "a", kNewYear, 7, "[bs007]late"), 0));
    ASSERT_TRUE(m_list.WriteHistory("10001", *Message("10001", "a", kNewYear + 5, 8, "[bs008]stays"), 0));
    EXPECT_TRUE(m_list.DeleteHistory("10001", *Recall("10001", "a", kNewYear, 7), 0));
    auto records = m_list.GetHistory("10001", 0, -1);
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 1u);
    EXPECT_STREQ(records->front()->Text(), "stays");
}

TEST_F(ChatHistoryListTest, RefusesContactsThatAreNotOneName)
{
    // A contact becomes a folder name, so one that is empty, holds a separator or names the
    // current or parent folder would lead elsewhere.
    const char* bad[] = {"../x", "..", ".", "", "a/b", "a\\b", "x/../../y"};
    auto record = Message("10001", "a", kNewYear, 1, "[bs001]x");
    for (const char* contact : bad) {
        EXPECT_FALSE(CVLTChatHistoryList::IsValidContact(contact)) << contact;
        EXPECT_FALSE(m_list.WriteHistory(contact, *record, 0)) << contact;
    }
    EXPECT_FALSE(std::filesystem::exists(m_dir.Path() + "/users/u1/x"));
    for (const char* contact : {"10001", "a.b", "user_1", "x@y", "flock-2", "a'b"})
        EXPECT_TRUE(CVLTChatHistoryList::IsValidContact(contact)) << contact;
}

TEST_F(ChatHistoryListTest, NoUserFolderNoWrite)
{
    // No SetBaseDir call here: the store has no folder and must refuse the write.
    CVLTChatHistoryList fresh;
    EXPECT_FALSE(fresh.WriteHistory("10001", *Message("10001", "a", kNewYear, 1, "[bs001]x"), 0));
}

TEST_F(ChatHistoryListTest, TwoWritersKeepEveryRecordWhole)
{
    // Both writers append to the same flock day file, because the send times differ but m_now does
    // not. It must stay unchanged while the threads run.
    auto writer = [&](const std::string& id) {
        for (int i = 0; i < 200; ++i)
            m_list.WriteHistory("555", *Message(id, id, kNewYear + i, i % 1000, "[bs000]line " + std::to_string(i)), 1);
    };
    std::thread a(writer, "10001"), b(writer, "10002");
    std::thread reader([&] {
        // The results are ignored; these reads are there to run against the writes.
        for (int i = 0; i < 20; ++i) m_list.GetHistory("555", 0, -1);
    });
    a.join();
    b.join();
    reader.join();
    auto records = m_list.GetHistory("555", 0, -1);
    ASSERT_TRUE(records);
    // 2 writers times 200 records. Lines of two records mixed together would break a block, the
    // parser would drop it, and the count would fall below 400.
    EXPECT_EQ(records->size(), 400u);
}

}  // namespace
