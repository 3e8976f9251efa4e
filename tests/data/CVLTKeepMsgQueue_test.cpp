#include "data/CVLTKeepMsgQueue.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "data/CVLTChatHistoryList.h"
#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "foundation/CQDLogManager.h"
#include "platform/FileSystem.h"
#include "support/SmallFolder.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

constexpr std::size_t kMemory = CVLTKeepMsgQueue::kInMemory;

// Message n: "m" and five digits, so that no text holds another; odd ones are of a flock.
std::string TextOf(int n)
{
    char text[16];
    std::snprintf(text, sizeof text, "m%05d", n);
    return text;
}

std::unique_ptr<KEEP_MSG_ITEM> Item(int n, std::string text = std::string())
{
    auto item = std::make_unique<KEEP_MSG_ITEM>();
    item->chatFlag = std::make_unique<CHAT_FLAG_INFO>();
    item->chatFlag->ChatType = n % 2;
    vlt::CopyField(item->chatFlag->ChatFlag, n % 2 ? "800001" : "carol");
    item->message = std::make_unique<CVLTChatHistoryInfo>();
    if (text.empty()) text = TextOf(n);
    item->message->SetText(text.data(), static_cast<int>(text.size()));
    item->message->SetSender("carol", "Carol");
    item->message->tmSendTime.SetTime(1700000000 + n);
    return item;
}

std::string Text(const KEEP_MSG_ITEM& item)
{
    return std::string(item.message->TextView());
}

// Pops the next message and marks it done, as the main window does once it stands in the history; its text.
std::string PopDone(CVLTKeepMsgQueue& queue)
{
    auto item = queue.Pop();
    if (!item) return "none";
    queue.Done(item->message->nKeepTicket);
    return Text(*item);
}

TEST(CVLTKeepMsgQueue, ARecordOfTheSpillFileGivesTheMessageBack)
{
    const std::string longest(CVLTChatHistoryInfo::kMaxTextLen, 'x');
    for (const std::string& text : {std::string("a"), std::string("\xC4\xE3\xBA\xC3 <#pic=0123>"), longest}) {
        auto item = Item(7, text);
        item->message->nMsgType = CVLTChatHistoryInfo::kSystemLine;
        item->message->nNoticeType = 3;
        item->message->nMsec = 999;
        item->message->nAtState = 2;
        item->message->SetSender("bob", "\xB1\xAB\xB5\xC3");
        item->message->fontInfo.size = 14;
        item->message->fontInfo.colour = 0x123456;
        item->message->fontInfo.faceName = "Noto Sans";
        item->message->fontInfo.bold = 1;
        const std::string record = CVLTKeepMsgQueue::Pack(*item);
        KEEP_MSG_ITEM back;
        ASSERT_TRUE(CVLTKeepMsgQueue::Unpack(record, back));
        EXPECT_EQ(back.chatFlag->ChatType, 1);
        EXPECT_STREQ(back.chatFlag->ChatFlag, "800001");
        EXPECT_EQ(Text(back), text);
        EXPECT_EQ(back.message->nMsgType, CVLTChatHistoryInfo::kSystemLine);
        EXPECT_EQ(back.message->nNoticeType, 3);
        EXPECT_EQ(back.message->nMsec, 999);
        EXPECT_EQ(back.message->nAtState, 2);
        EXPECT_EQ(back.message->tmSendTime.GetTime(), 1700000007);
        EXPECT_STREQ(back.message->szSendID, "bob");
        EXPECT_STREQ(back.message->szSendName, "\xB1\xAB\xB5\xC3");
        EXPECT_EQ(back.message->fontInfo.size, 14);
        EXPECT_EQ(back.message->fontInfo.colour, 0x123456u);
        EXPECT_EQ(back.message->fontInfo.faceName, "Noto Sans");
        EXPECT_EQ(back.message->fontInfo.bold, 1);
        // Bytes that are no whole record give nothing.
        for (std::size_t cut : {std::size_t{0}, std::size_t{10}, record.size() - 5})
            EXPECT_FALSE(CVLTKeepMsgQueue::Unpack(record.substr(0, cut), back)) << cut;
        EXPECT_FALSE(CVLTKeepMsgQueue::Unpack(record + "z", back));
    }
}

// Every message is in the file from the first on; a burst larger than the memory waits there only, and every
// message comes out once, in order, through the pacer's Pop and a give-back. The file goes once each is done.
TEST(CVLTKeepMsgQueue, ABurstBeyondTheMemoryWaitsInTheFileInOrder)
{
    testing_support::TempDir dir;
    const std::string spill = dir / "KeepMsgQueue.tmp";
    CVLTKeepMsgQueue queue;
    queue.SetSpillPath(spill);
    const int total = static_cast<int>(kMemory * 5 / 2);
    for (int n = 0; n < total; ++n) {
        ASSERT_EQ(queue.Push(Item(n)), 0);
        ASSERT_LE(queue.CountInMemory(), kMemory);
        ASSERT_TRUE(platform::FileExists(spill)) << n;
    }
    EXPECT_EQ(queue.Push(nullptr), -1);
    EXPECT_EQ(queue.Count(), static_cast<std::size_t>(total));
    EXPECT_EQ(queue.CountInMemory(), kMemory);

    for (int n = 0; n < total; ++n) {
        auto item = queue.Pop();
        ASSERT_TRUE(item) << n;
        ASSERT_EQ(Text(*item), TextOf(n));
        if (n == 1500) {   // the main window could not take it: first again
            queue.GiveBack(std::move(item));
            item = queue.Pop();
            ASSERT_EQ(Text(*item), TextOf(1500));
        }
        queue.Done(item->message->nKeepTicket);
        ASSERT_LE(queue.CountInMemory(), kMemory);
        // New messages while the file holds some go behind them.
        if (n == 10) {
            ASSERT_EQ(queue.Push(Item(total)), 0);
        }
    }
    EXPECT_TRUE(platform::FileExists(spill)) << "one message is not done yet";
    EXPECT_EQ(PopDone(queue), TextOf(total));
    EXPECT_FALSE(queue.Pop());
    EXPECT_EQ(queue.Count(), 0u);
    EXPECT_FALSE(platform::FileExists(spill)) << "every message done: the file goes";
}

// The end of the program takes a queue's worth at a time, from the file too, also while held; a queue
// without a file, or whose file cannot be made, keeps every message in memory rather than lose one.
TEST(CVLTKeepMsgQueue, TheEndTakesEverythingAndNothingIsLostWithoutAFile)
{
    testing_support::TempDir dir;
    const struct {
        const char* name;
        std::string spill;
        bool spills;
    } cases[] = {
        {"spill file", dir / "KeepMsgQueue.tmp", true},
        {"no spill file", "", false},
        {"a folder that is not there", dir / "gone/KeepMsgQueue.tmp", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CVLTKeepMsgQueue queue;
        queue.SetSpillPath(c.spill);
        const int total = static_cast<int>(kMemory * 2 + 10);
        for (int n = 0; n < total; ++n) ASSERT_EQ(queue.Push(Item(n)), 0);
        EXPECT_EQ(queue.Count(), static_cast<std::size_t>(total));
        EXPECT_EQ(queue.CountInMemory(), c.spills ? kMemory : static_cast<std::size_t>(total));
        queue.Hold(true);
        EXPECT_FALSE(queue.Pop());
        int next = 0;
        for (auto taken = queue.Take(kMemory); !taken.empty(); taken = queue.Take(kMemory)) {
            EXPECT_LE(taken.size(), kMemory);
            for (const auto& item : taken) {
                ASSERT_EQ(Text(*item), TextOf(next++));
                queue.Done(item->message->nKeepTicket);
            }
        }
        EXPECT_EQ(next, total);
        EXPECT_EQ(queue.Count(), 0u);
        if (!c.spill.empty()) {
            EXPECT_FALSE(platform::FileExists(c.spill));
        }
    }
}

// The files of a user's folder, by path, and back.
std::map<std::string, std::string> Snapshot(const std::string& root)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files[entry.path().string()] = testing_support::ReadFile(entry.path().string());
    return files;
}

void Restore(const std::string& root, const std::map<std::string, std::string>& files)
{
    for (const auto& entry : std::filesystem::directory_iterator(root)) std::filesystem::remove_all(entry.path());
    for (const auto& [path, bytes] : files) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        ASSERT_TRUE(testing_support::WriteFile(path, bytes));
    }
}

// A run that ended early: it took `total` messages, had the first `done` of them written and marked and the
// next one handed out before it took the last one; what it leaves in the spill file.
std::string LeftByAKilledRun(const std::string& spill, int total, int done)
{
    CVLTKeepMsgQueue queue;
    queue.SetSpillPath(spill);
    for (int n = 0; n < total - 1; ++n) EXPECT_EQ(queue.Push(Item(n)), 0);
    for (int n = 0; n < done; ++n) EXPECT_EQ(PopDone(queue), TextOf(n));
    EXPECT_TRUE(queue.Pop());
    EXPECT_EQ(queue.Push(Item(total - 1)), 0);
    return testing_support::ReadFile(spill);
}

// The spill file of a run that ended early (the server keeps its messages no more): at the next log-in every
// message not done comes first, once, the handed-out one included; the done ones do not come again. A file
// cut short or grown to a huge size gives the messages of its whole entries before that; one damaged in the
// middle gives every message of a whole entry, those after the damage too; a file that is no spill file, or
// has nothing left, is removed.
TEST(CVLTKeepMsgQueue, AKilledRunsMessagesNotDoneWaitAgainOnce)
{
    testing_support::TempDir dir;
    const std::string spill = dir / "KeepMsgQueue.tmp";
    const int total = static_cast<int>(kMemory + 600);
    const std::string left = LeftByAKilledRun(spill, total, 10);
    ASSERT_TRUE(platform::FileExists(spill)) << "a queue that goes keeps the messages not done";
    const std::size_t damaged = left.find(TextOf(1200));
    ASSERT_NE(damaged, std::string::npos);
    std::string flipped = left;
    flipped[damaged] ^= 0x20;
    // From inside message 1200's entry to inside 1203's (each entry ends with its text).
    std::string zeroed = left;
    const std::size_t zeroedEnd = left.find(TextOf(1203)) + 3;
    std::fill(zeroed.begin() + static_cast<std::ptrdiff_t>(damaged), zeroed.begin() + static_cast<std::ptrdiff_t>(zeroedEnd), '\0');
    // Between the entries of 1200 and 1201.
    const std::string junk = left.substr(0, damaged + 6) + std::string(100, 'J') + left.substr(damaged + 6);
    const struct {
        const char* name;
        std::string bytes;
        int64_t hole;   // bytes of nothing added to the end (a sparse file)
        int from, count;
        std::set<int> lost;
    } cases[] = {
        {"as left", left, 0, 10, total - 10, {}},
        {"its last entry cut short", left.substr(0, left.size() - 3), 0, 10, total - 11, {}},
        // Only the damaged entries are lost; those before and after keep their marks.
        {"a message damaged in the middle", flipped, 0, 10, total - 10, {1200}},
        {"a stretch over four messages zeroed", zeroed, 0, 10, total - 10, {1200, 1201, 1202, 1203}},
        {"bytes put between two entries", junk, 0, 10, total - 10, {}},
        {"a huge hole after its entries", left, int64_t{64} << 30, 10, total - 10, {}},
        {"no spill file", std::string(4000, 'x'), 0, 0, 0, {}},
        {"only its first bytes", left.substr(0, 8), 0, 0, 0, {}},
        {"empty", std::string(), 0, 0, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(testing_support::WriteFile(spill, c.bytes));
        if (c.hole > 0) {
            ASSERT_EQ(::truncate(spill.c_str(), static_cast<off_t>(c.bytes.size()) + c.hole), 0);
        }
        CVLTKeepMsgQueue queue;
        queue.SetSpillPath(spill);
        EXPECT_EQ(queue.Count(), static_cast<std::size_t>(c.count) - c.lost.size());
        EXPECT_EQ(platform::FileExists(spill), c.count > 0);
        if (c.count > 0) {
            EXPECT_LE(platform::FileSize(spill), static_cast<int64_t>(c.bytes.size())) << "what is no whole entry is cut";
        }
        // This run's messages come after those.
        ASSERT_EQ(queue.Push(Item(9999)), 0);
        for (int n = c.from; n < c.from + c.count; ++n)
            if (c.lost.count(n) == 0) {
                ASSERT_EQ(PopDone(queue), TextOf(n));
            }
        ASSERT_EQ(PopDone(queue), TextOf(9999));
        EXPECT_FALSE(queue.Pop());
        EXPECT_FALSE(platform::FileExists(spill)) << "every message done: the file goes";
    }
}

// How often each message stands in a complete record of the day files under `data`.
std::map<std::string, int> RecordsIn(const std::string& data)
{
    std::map<std::string, int> texts;
    if (!std::filesystem::exists(data)) return texts;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data)) {
        if (!entry.is_regular_file() || !CVLTChatHistoryList::IsDayFileName(entry.path().filename().string())) continue;
        ChatHistoryRecords records;
        CVLTChatHistoryList::ParseDayFile(testing_support::ReadFile(entry.path().string()), &records);
        for (const auto& record : records) ++texts[std::string(record->TextView())];
    }
    return texts;
}

// What the main window does with a message the pacer handed it: the record goes into its day file, its place
// noted in the queue's file first, and the message is marked done.
struct History {
    explicit History(const std::string& data) : data(data) { list.SetBaseDir(data); }
    bool Write(CVLTKeepMsgQueue& queue, const KEEP_MSG_ITEM& item, const std::function<void(uint64_t, std::size_t)>& noted = {})
    {
        const uint64_t ticket = item.message->nKeepTicket;
        return list.WriteHistory(vlt::FieldText(item.chatFlag->ChatFlag), *item.message, item.chatFlag->ChatType,
                                 [&](const std::string& dayFile, uint64_t offset, std::string_view bytes) {
                                     const bool note = queue.NoteWrite(ticket, dayFile, offset, bytes);
                                     if (noted) noted(offset, bytes.size());
                                     return note;
                                 });
    }
    CVLTKeepMsgQueue::Settler Settler()
    {
        return [this](const KEEP_MSG_ITEM& item, const std::string& dayFile, uint64_t offset, const std::string& bytes) {
            return list.SettleRecord(data, item.chatFlag->ChatType, vlt::FieldText(item.chatFlag->ChatFlag), dayFile, offset, bytes);
        };
    }
    std::string data;
    CVLTChatHistoryList list;
};

// A run that took three of carol's stored messages (0, 2, 4), had the first written to the history and marked
// done, and handed out the second, which `second` carries on with.
void TakeThreeAndWriteTheFirst(const std::string& spill, const std::string& data,
                               const std::function<void(CVLTKeepMsgQueue&, History&, KEEP_MSG_ITEM&)>& second)
{
    History history(data);
    CVLTKeepMsgQueue queue;
    queue.SetSpillPath(spill);
    for (int n = 0; n < 3; ++n) ASSERT_EQ(queue.Push(Item(2 * n)), 0);
    auto first = queue.Pop();
    ASSERT_TRUE(first && history.Write(queue, *first));
    queue.Done(first->message->nKeepTicket);
    auto next = queue.Pop();
    ASSERT_TRUE(next);
    second(queue, history, *next);
}

// A run killed at each step of a stored message's way into its day file (the second of three; the first is
// in, the third waits), or with that write cut short anywhere: after the next start has paced what waits,
// each of the three stands in the day files exactly once, whole.
TEST(CVLTKeepMsgQueue, AKillAtEachStepIntoTheHistoryLeavesEachMessageThereOnce)
{
    enum Step { HandedOut, Noted, Written, Done };
    const struct {
        const char* name;
        Step step;
        int cutFromEnd;   // the write cut short: bytes of the record not written (0: whole)
        std::size_t waiting;
    } cases[] = {
        {"handed out", HandedOut, 0, 2},
        {"noted, not written", Noted, 0, 2},
        {"written, not marked done", Written, 0, 1},
        {"written but its last line break", Written, 2, 1},
        {"written but its last byte", Written, 1, 1},
        {"written but its end line", Written, 25, 1},
        {"only its first byte written", Written, -1, 1},
        {"marked done", Done, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir dir;
        const std::string spill = dir / "KeepMsgQueue.tmp";
        const std::string data = dir / "data";
        std::map<std::string, std::string> atKill;
        uint64_t offset = 0;
        std::size_t length = 0;
        ASSERT_NO_FATAL_FAILURE(TakeThreeAndWriteTheFirst(spill, data, [&](CVLTKeepMsgQueue& queue, History& history, KEEP_MSG_ITEM& second) {
            if (c.step == HandedOut) atKill = Snapshot(dir.Path());
            ASSERT_TRUE(history.Write(queue, second, [&](uint64_t at, std::size_t bytes) {
                offset = at;
                length = bytes;
                if (c.step == Noted) atKill = Snapshot(dir.Path());
            }));
            if (c.step == Written) atKill = Snapshot(dir.Path());
            queue.Done(second.message->nKeepTicket);
            if (c.step == Done) atKill = Snapshot(dir.Path());
        }));
        if (c.cutFromEnd != 0) {
            for (auto& [path, bytes] : atKill)
                if (CVLTChatHistoryList::IsDayFileName(std::filesystem::path(path).filename().string())) {
                    ASSERT_EQ(bytes.size(), offset + length);
                    bytes.resize(c.cutFromEnd > 0 ? bytes.size() - static_cast<std::size_t>(c.cutFromEnd) : offset + 1);
                }
        }
        ASSERT_NO_FATAL_FAILURE(Restore(dir.Path(), atKill));
        {
            History history(data);
            CVLTKeepMsgQueue queue;
            queue.SetSettler(history.Settler());
            queue.SetSpillPath(spill);
            EXPECT_EQ(queue.Count(), c.waiting);
            for (auto item = queue.Pop(); item; item = queue.Pop()) {
                ASSERT_TRUE(history.Write(queue, *item));
                queue.Done(item->message->nKeepTicket);
            }
            EXPECT_FALSE(platform::FileExists(spill));
        }
        const std::map<std::string, int> expected = {{TextOf(0), 1}, {TextOf(2), 1}, {TextOf(4), 1}};
        EXPECT_EQ(RecordsIn(data), expected);
    }
}

// A second copy of the program on the same folder writes a file of its own and takes over no file a live
// copy holds; a later start takes over the files of the copies that have ended, each message once. A
// message whose write failed is not done: a queue that goes leaves it for the next start.
TEST(CVLTKeepMsgQueue, EachCopyKeepsItsOwnFileAndTakesOverThoseOfEndedOnes)
{
    testing_support::TempDir dir;
    const std::string spill = dir / "KeepMsgQueue.tmp";
    auto first = std::make_unique<CVLTKeepMsgQueue>();
    first->SetSpillPath(spill);
    for (int n = 0; n < 3; ++n) ASSERT_EQ(first->Push(Item(n)), 0);
    auto second = std::make_unique<CVLTKeepMsgQueue>();
    second->SetSpillPath(spill);
    EXPECT_EQ(second->Count(), 0u) << "the first copy's file is taken over while it runs";
    for (int n = 10; n < 12; ++n) ASSERT_EQ(second->Push(Item(n)), 0);
    EXPECT_TRUE(platform::FileExists(spill + ".1"));
    EXPECT_EQ(PopDone(*first), TextOf(0));
    auto failed = first->Pop();   // its write fails: not marked done
    ASSERT_TRUE(failed);
    first.reset();                // the first copy ends

    CVLTKeepMsgQueue third;
    third.SetSpillPath(spill);
    ASSERT_EQ(third.Count(), 2u);
    EXPECT_EQ(PopDone(third), TextOf(1));
    EXPECT_EQ(PopDone(third), TextOf(2));
    EXPECT_EQ(PopDone(*second), TextOf(10));
    second.reset();
    third.SetSpillPath(spill);    // the next log-in
    ASSERT_EQ(third.Count(), 1u);
    EXPECT_EQ(PopDone(third), TextOf(11));
    EXPECT_FALSE(third.Pop());
    EXPECT_FALSE(platform::FileExists(spill));
    EXPECT_FALSE(platform::FileExists(spill + ".1"));
}

// A second copy of the program in a process of its own, on the same user's folder, with a burst of stored
// messages waiting (one written and done): while it runs, a log-in here leaves its file as it is and writes
// one of its own; once it is killed, the next log-in takes its messages not done over, each once.
TEST(CVLTKeepMsgQueue, ALiveProcesssFileIsLeftAloneUntilItIsKilled)
{
    testing_support::TempDir dir;
    const std::string spill = dir / "KeepMsgQueue.tmp";
    const int total = static_cast<int>(kMemory + 5);
    int toParent[2];
    ASSERT_EQ(pipe(toParent), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {   // the other copy: takes its burst and waits to be killed
        close(toParent[0]);
        CVLTKeepMsgQueue queue;
        queue.SetSpillPath(spill);
        bool whole = true;
        for (int n = 0; n < total; ++n) whole = queue.Push(Item(n)) == 0 && whole;
        whole = PopDone(queue) == TextOf(0) && whole;
        const char ready = whole ? 'y' : 'n';
        (void)!write(toParent[1], &ready, 1);
        for (;;) pause();
    }
    close(toParent[1]);
    char ready = 0;
    const bool started = read(toParent[0], &ready, 1) == 1;
    close(toParent[0]);
    const auto killed = [&] {
        kill(pid, SIGKILL);
        int status = 0;
        return waitpid(pid, &status, 0) == pid && WIFSIGNALED(status);
    };
    if (!started || ready != 'y') {
        killed();
        FAIL() << "the other copy did not take its burst";
    }
    const std::string itsFile = testing_support::ReadFile(spill);
    ASSERT_FALSE(itsFile.empty());

    CVLTKeepMsgQueue queue;
    queue.SetSpillPath(spill);
    EXPECT_EQ(queue.Count(), 0u) << "the live copy's messages are taken over";
    ASSERT_EQ(queue.Push(Item(9999)), 0);
    EXPECT_EQ(testing_support::ReadFile(spill), itsFile) << "the live copy's file is changed";
    EXPECT_TRUE(platform::FileExists(spill + ".1"));

    ASSERT_TRUE(killed());
    queue.SetSpillPath(spill);   // the next log-in
    EXPECT_EQ(queue.Count(), static_cast<std::size_t>(total - 1) + 1u) << "its messages not done and this run's";
    std::multiset<std::string> got;
    for (auto item = queue.Pop(); item; item = queue.Pop()) {
        got.insert(Text(*item));
        queue.Done(item->message->nKeepTicket);
    }
    std::multiset<std::string> expected = {TextOf(9999)};
    for (int n = 1; n < total; ++n) expected.insert(TextOf(n));
    EXPECT_EQ(got, expected);
    EXPECT_FALSE(platform::FileExists(spill));
    EXPECT_FALSE(platform::FileExists(spill + ".1"));
}

// Several messages handed out at once (the main window takes them one after another): the first one's record
// is not written (it was shown), and it comes first again, after a while, marked shown; those handed out after
// it go back unwritten, in any order, and come after it in theirs. A live message the main window showed and
// could not write joins at the end.
TEST(CVLTKeepMsgQueue, AMessageNotWrittenComesFirstAgainAfterAWhileAndTheOthersKeepTheirOrder)
{
    testing_support::TempDir dir;
    for (const std::string& spill : {dir / "KeepMsgQueue.tmp", std::string()}) {
        SCOPED_TRACE(spill.empty() ? "memory only" : "spill file");
        CVLTKeepMsgQueue queue;
        queue.SetRetryInterval(200ms);
        queue.SetSpillPath(spill);
        for (int n = 0; n < 5; ++n) ASSERT_EQ(queue.Push(Item(n)), 0);
        auto first = queue.Pop();
        auto second = queue.Pop();
        auto third = queue.Pop();
        ASSERT_TRUE(first && second && third);
        EXPECT_TRUE(queue.ComesNext(first->message->nKeepTicket));
        ASSERT_EQ(queue.NotWritten(std::move(first), true), 0);
        EXPECT_FALSE(queue.ComesNext(third->message->nKeepTicket));
        queue.GiveBack(std::move(third));
        EXPECT_FALSE(queue.ComesNext(second->message->nKeepTicket));
        queue.GiveBack(std::move(second));
        ASSERT_EQ(queue.NotWritten(Item(5), true), 0);   // a live one
        const auto failed = std::chrono::steady_clock::now();
        EXPECT_FALSE(queue.Pop()) << "handed out again at once";
        EXPECT_EQ(queue.Count(), 6u);
        ASSERT_TRUE(testing_support::WaitUntil([&] {
            auto item = queue.Pop();
            if (!item) return false;
            queue.GiveBack(std::move(item));
            return true;
        }, 5s));
        EXPECT_GE(std::chrono::steady_clock::now() - failed, 200ms);
        for (int n = 0; n < 6; ++n) {
            auto item = queue.Pop();
            ASSERT_TRUE(item);
            EXPECT_EQ(Text(*item), TextOf(n));
            EXPECT_EQ(queue.Shown(item->message->nKeepTicket), n == 0 || n == 5) << n;
            queue.Done(item->message->nKeepTicket);
        }
        EXPECT_FALSE(queue.Pop());
        if (!spill.empty()) {
            EXPECT_FALSE(platform::FileExists(spill));
        }
    }
}

// The user's folder fills up while stored messages come (the spill file takes the first ones, memory the
// rest) and their records are written: a record whose place the spill file cannot note is not written; no
// record is cut short in its day file. Once there is room again, the messages memory holds go into the file,
// in order, and a run that ends then (killed, or its end on a folder that is full again) leaves every message
// not written to the next start, in order, which writes each once.
TEST(CVLTKeepMsgQueue, AFolderThatFillsUpAndHasRoomAgainLosesNoMessage)
{
    testing_support::TempDir dir;
    const std::string user = dir / "user";
    testing_support::SmallFolder disk(user, 1u << 20);
    if (!disk.Mounted()) GTEST_SKIP() << "a full folder needs a tmpfs, which cannot be mounted here: " << disk.Error();
    const std::string spill = user + "/KeepMsgQueue.tmp";
    const std::string data = user + "/data";
    constexpr int kTotal = 400;
    {
        History history(data);
        CVLTKeepMsgQueue queue;
        queue.SetRetryInterval(50ms);
        // No room kept ahead: the spill file takes what the disk has left, memory the rest (the room a file
        // keeps has a test of its own below).
        queue.SetReserve(0);
        queue.SetSpillPath(spill);
        for (int n = 0; n < 10; ++n) ASSERT_EQ(queue.Push(Item(2 * n)), 0);
        // The first message's record goes in; the disk fills with 4 KiB left: the spill file takes some more.
        auto item = queue.Pop();
        ASSERT_TRUE(history.Write(queue, *item));
        queue.Done(item->message->nKeepTicket);
        ASSERT_TRUE(disk.Fill(4096));
        for (int n = 10; n < kTotal; ++n) ASSERT_EQ(queue.Push(Item(2 * n)), 0);
        EXPECT_GT(queue.CountInMemory(), 300u) << "the spill file took them all";
        // Records that do not go in, the full disk's way: the note, or the record, not written.
        const std::map<std::string, int> before = RecordsIn(data);
        for (int attempt = 0; attempt < 20; ++attempt) {
            auto next = queue.Pop();
            if (!next) {
                std::this_thread::sleep_for(10ms);
                continue;
            }
            EXPECT_EQ(Text(*next), TextOf(2));
            EXPECT_FALSE(history.Write(queue, *next));
            ASSERT_EQ(queue.NotWritten(std::move(next)), 0);
        }
        EXPECT_EQ(RecordsIn(data), before);
        // Room again: written in order for a while, then the run ends.
        disk.Free();
        std::this_thread::sleep_for(60ms);
        ASSERT_EQ(queue.Push(Item(2 * kTotal)), 0);
        for (int n = 1; n < 50; ++n) {
            auto next = queue.Pop();
            if (!next) {
                --n;
                std::this_thread::sleep_for(10ms);
                continue;
            }
            ASSERT_EQ(Text(*next), TextOf(2 * n));
            ASSERT_TRUE(history.Write(queue, *next));
            queue.Done(next->message->nKeepTicket);
        }
        ASSERT_TRUE(disk.Fill());
    }
    disk.Free();
    History history(data);
    CVLTKeepMsgQueue queue;
    queue.SetSettler(history.Settler());
    queue.SetSpillPath(spill);
    EXPECT_EQ(queue.Count(), static_cast<std::size_t>(kTotal + 1 - 50));
    for (int n = 50; n <= kTotal; ++n) {
        auto item = queue.Pop();
        ASSERT_TRUE(item) << n;
        ASSERT_EQ(Text(*item), TextOf(2 * n));
        ASSERT_TRUE(history.Write(queue, *item));
        queue.Done(item->message->nKeepTicket);
    }
    EXPECT_FALSE(queue.Pop());
    std::map<std::string, int> expected;
    for (int n = 0; n <= kTotal; ++n) expected[TextOf(2 * n)] = 1;
    EXPECT_EQ(RecordsIn(data), expected);
    EXPECT_FALSE(platform::FileExists(spill));
}

// A spill file this process may not read (its mode, as the user's own process would meet it): the log-in
// says so, leaves the file as it is, and the next log-in that can read it takes its messages over.
TEST(CVLTKeepMsgQueue, ASpillFileThatCannotBeReadIsLoggedAndLeftForTheNextStart)
{
    testing_support::TempDir home;
    const std::string spill = home / "KeepMsgQueue.tmp";
    const std::string left = LeftByAKilledRun(spill, 5, 1);
    ASSERT_EQ(::chmod(spill.c_str(), 0), 0);
    CQDLogManager::InitLog(home.Path());
    CVLTKeepMsgQueue queue;
    // On a thread without the rights a test run as root has past a file's mode.
    std::thread([&] {
        __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct caps[2] = {};
        if (syscall(SYS_capget, &head, caps) == 0) {
            caps[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
            syscall(SYS_capset, &head, caps);
        }
        queue.SetSpillPath(spill);
    }).join();
    CQDLogManager::UninitLog();
    EXPECT_EQ(queue.Count(), 0u);
    std::string log;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home / "Log"))
        if (entry.is_regular_file()) log += testing_support::ReadFile(entry.path().string());
    EXPECT_NE(log.find("[" + spill + "] cannot be opened"), std::string::npos) << log;
    ASSERT_EQ(::chmod(spill.c_str(), 0600), 0);
    EXPECT_EQ(testing_support::ReadFile(spill), left);
    queue.SetSpillPath(spill);
    EXPECT_EQ(queue.Count(), 4u);
    for (int n = 1; n < 5; ++n) EXPECT_EQ(PopDone(queue), TextOf(n));
}

// A record of carol's written with its place noted, then cut short in the middle, as a run killed during its
// write leaves it at the end of its day file.
struct CutRecord {
    std::string path, dayFile, noted;
    uint64_t offset = 0;
};

void WriteCutRecord(CVLTChatHistoryList& list, const std::string& data, CutRecord* cut)
{
    ASSERT_TRUE(list.WriteHistory("carol", *Item(0)->message, 0, [&](const std::string& name, uint64_t at, std::string_view bytes) {
        cut->dayFile = name;
        cut->offset = at;
        cut->noted.assign(bytes);
        return true;
    }));
    cut->path = data + "/usermessages/carol/" + cut->dayFile;
    ASSERT_EQ(::truncate(cut->path.c_str(), static_cast<off_t>(cut->offset + cut->noted.size() / 2)), 0);
}

// Settles the cut record here while another copy of the program, a process of its own, holds its day file
// (flock) and runs `other` on it (its exit code, 0 for what it found right): whether it settled, and how the
// other copy ended (-1 not by itself).
std::pair<bool, int> SettleWhileAnotherCopyHoldsTheDayFile(CVLTChatHistoryList& list, const std::string& data, const CutRecord& cut,
                                                          const std::function<int(int fd)>& other)
{
    int ready[2];
    if (pipe(ready) != 0) return {false, -1};
    const pid_t pid = fork();
    if (pid < 0) return {false, -1};
    if (pid == 0) {   // the other copy: holds the day file, does its part, lets go
        close(ready[0]);
        const int fd = ::open(cut.path.c_str(), O_RDWR | O_APPEND);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) _exit(2);
        (void)!write(ready[1], "y", 1);
        std::this_thread::sleep_for(300ms);
        _exit(other(fd));
    }
    close(ready[1]);
    char said = 0;
    const bool started = read(ready[0], &said, 1) == 1;
    close(ready[0]);
    const bool settled = started && list.SettleRecord(data, 0, "carol", cut.dayFile, cut.offset, cut.noted);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return {settled, -1};
    return {settled, WEXITSTATUS(status)};
}

// Another copy of the program appends to a day file whose end a killed run's record was cut short in, while
// the log-in here settles that record: the settling waits for the day file the other copy holds and writes
// nothing into it meanwhile; the other copy's record stands whole, and the cut one is no longer at the end, so
// its message waits to be written again.
TEST(CVLTKeepMsgQueue, SettlingACutRecordWaitsForAnotherCopyWritingItsDayFile)
{
    testing_support::TempDir dir;
    const std::string data = dir / "data";
    CVLTChatHistoryList list;
    list.SetBaseDir(data);
    CutRecord cut;
    ASSERT_NO_FATAL_FAILURE(WriteCutRecord(list, data, &cut));
    const std::string before = testing_support::ReadFile(cut.path);
    const std::string record = "\r\n" + CVLTChatHistoryList::FormatRecord(*Item(2)->message);
    const auto [settled, other] = SettleWhileAnotherCopyHoldsTheDayFile(list, data, cut, [&](int fd) {
        // Looks that nobody writes the file meanwhile, and appends.
        const bool untouched = testing_support::ReadFile(cut.path) == before;
        if (::write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size())) return 3;
        return untouched ? 0 : 1;
    });
    EXPECT_EQ(other, 0) << "the day file was written while the other copy held it";
    EXPECT_FALSE(settled);
    EXPECT_EQ(testing_support::ReadFile(cut.path), before + record);
}

// Another copy of the program replaces the day file (a recall's rewrite) while the log-in here waits to settle
// the record a killed run cut short at its end: the settling looks at the file the path names once it holds
// it, never at the one replaced. A replacement without the cut record leaves the message to be written again
// (nothing is finished in a file nobody reads); one that holds the record whole at its place settles it.
TEST(CVLTKeepMsgQueue, SettlingLooksAtTheDayFileAnotherCopyPutInItsPlace)
{
    const struct {
        const char* name;
        bool recordWhole;   // the replacement holds the record whole at its noted place
    } cases[] = {{"the recall dropped the cut record", false}, {"the record whole at its place", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir dir;
        const std::string data = dir / "data";
        CVLTChatHistoryList list;
        list.SetBaseDir(data);
        CutRecord cut;
        ASSERT_NO_FATAL_FAILURE(WriteCutRecord(list, data, &cut));
        const std::string replacement = testing_support::ReadFile(cut.path).substr(0, cut.offset) +
                                        (c.recordWhole ? cut.noted : "\r\n" + CVLTChatHistoryList::FormatRecord(*Item(2)->message));
        const auto [settled, other] = SettleWhileAnotherCopyHoldsTheDayFile(list, data, cut, [&](int) {
            const std::string temp = cut.path + ".new";
            return testing_support::WriteFile(temp, replacement) && ::rename(temp.c_str(), cut.path.c_str()) == 0 ? 0 : 3;
        });
        ASSERT_EQ(other, 0);
        EXPECT_EQ(settled, c.recordWhole);
        EXPECT_EQ(testing_support::ReadFile(cut.path), replacement);
    }
}

// A run killed after a stored message's record went into its day file, before the message was marked done;
// then the day file is replaced with the record moved (a recall of the message before it, an import's merge
// putting an older one before it). The replacement settles the killed run's file first: the next start writes
// only the message that was never written, and each stands in the day files once.
TEST(CVLTKeepMsgQueue, AKilledRunsRecordThatAReplacementMovesIsNotWrittenAgain)
{
    enum Replacement { Recall, Merge };
    const struct {
        const char* name;
        Replacement how;
        std::map<std::string, int> expected;
    } cases[] = {
        {"a recall of the message before it", Recall, {{TextOf(2), 1}, {TextOf(4), 1}}},
        {"an import's merge of an older message", Merge, {{TextOf(0), 1}, {TextOf(2), 1}, {TextOf(4), 1}, {TextOf(8), 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir dir;
        const std::string spill = dir / "KeepMsgQueue.tmp";
        const std::string data = dir / "data";
        std::map<std::string, std::string> atKill;
        ASSERT_NO_FATAL_FAILURE(TakeThreeAndWriteTheFirst(spill, data, [&](CVLTKeepMsgQueue& queue, History& history, KEEP_MSG_ITEM& second) {
            ASSERT_TRUE(history.Write(queue, second));
            atKill = Snapshot(dir.Path());   // killed here
        }));
        ASSERT_NO_FATAL_FAILURE(Restore(dir.Path(), atKill));
        History history(data);
        history.list.SetBeforeReplace([&](const std::string& dataDir) {
            EXPECT_EQ(dataDir, data);
            CVLTKeepMsgQueue::SettleLeft(spill, history.Settler());
        });
        if (c.how == Recall) {
            // "[ch000]" and the recall record: the recalled message's time at byte 28, its stamp at 32.
            auto recalled = Item(0);
            std::string text = "[ch000]" + std::string(36, '\0');
            const int32_t time = recalled->message->tmSendTime.GetTime();
            const int32_t stamp = recalled->message->nMsec;
            std::memcpy(text.data() + 7 + 28, &time, sizeof time);
            std::memcpy(text.data() + 7 + 32, &stamp, sizeof stamp);
            CVLTChatHistoryInfo notice;
            notice.SetSender("carol", "Carol");
            notice.SetText(text.data(), static_cast<int>(text.size()));
            ASSERT_TRUE(history.list.DeleteHistory("carol", notice, 0));
        } else {
            // The import of a backup holding the older message, before the next start: its data manager
            // settles the user's spill file before it replaces the day file.
            std::filesystem::path path;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(data))
                if (CVLTChatHistoryList::IsDayFileName(entry.path().filename().string())) path = entry.path();
            ASSERT_FALSE(path.empty());
            const std::string backup = dir / ("backup-" + path.filename().string());
            ASSERT_TRUE(testing_support::WriteFile(backup, CVLTChatHistoryList::FormatRecord(*Item(8)->message)));
            CVLTDataManager import;
            ASSERT_EQ(import.MergeLogfiles("carol", path.filename().string(), backup, path.string(), 0), 0);
        }
        CVLTKeepMsgQueue queue;
        queue.SetSettler(history.Settler());
        queue.SetSpillPath(spill);   // the next start
        EXPECT_EQ(queue.Count(), 1u);
        for (auto item = queue.Pop(); item; item = queue.Pop()) {
            ASSERT_TRUE(history.Write(queue, *item));
            queue.Done(item->message->nKeepTicket);
        }
        EXPECT_EQ(RecordsIn(data), c.expected);
        EXPECT_FALSE(platform::FileExists(spill));
    }
}

// The user's folder fills up while stored messages wait in the queue's file, and live messages whose records
// cannot be written come (a full disk), each tried again and again: the room the file kept takes them, the
// notes of the records tried take none of it, and the end keeps them all for the next start. With less room
// kept than they need, those the end can keep nowhere are told by conversation and number, and no other.
TEST(CVLTKeepMsgQueue, TheRoomTheFileKeptTakesMessagesOnAFullDiskAndTheEndTellsWhatItCouldNotKeep)
{
    const struct {
        const char* name;
        int64_t reserve;
        bool all;   // every message kept for the next start
    } cases[] = {{"the room kept", CVLTKeepMsgQueue::kReserve, true}, {"little room kept", 4096, false}};
    constexpr int kStored = 10, kLive = 300;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir dir;
        const std::string user = dir / "user";
        testing_support::SmallFolder disk(user, 2u << 20);
        if (!disk.Mounted()) GTEST_SKIP() << "a full folder needs a tmpfs, which cannot be mounted here: " << disk.Error();
        const std::string spill = user + "/KeepMsgQueue.tmp";
        History history(user + "/data");
        std::map<std::pair<int, std::string>, int> notKept;
        {
            CVLTKeepMsgQueue queue;
            queue.SetRetryInterval(0ms);
            queue.SetReserve(c.reserve);
            queue.SetSpillPath(spill);
            for (int n = 0; n < kStored; ++n) ASSERT_EQ(queue.Push(Item(2 * n)), 0);
            ASSERT_TRUE(disk.Fill());
            for (int n = kStored; n < kStored + kLive; ++n) {
                // The first waiting one is tried (its note is not written, nor its record), then a live one comes.
                auto next = queue.Pop();
                ASSERT_TRUE(next);
                EXPECT_FALSE(history.Write(queue, *next));
                ASSERT_EQ(queue.NotWritten(std::move(next)), 0);
                ASSERT_EQ(queue.NotWritten(Item(n), true), 0);
            }
            EXPECT_EQ(queue.Count(), static_cast<std::size_t>(kStored + kLive));
            queue.Clear();   // the end, on the full disk
            notKept = queue.TakeNotKept();
            EXPECT_TRUE(queue.TakeNotKept().empty()) << "told twice";
        }
        // The file left for the next start holds no room beyond its end; nor does one a killed run left with room.
        const auto roomBeyondEnd = [&] {
            struct stat st {};
            return ::stat(spill.c_str(), &st) == 0 ? st.st_blocks * 512 - st.st_size : -1;
        };
        EXPECT_LT(roomBeyondEnd(), 8192);
        disk.Free();
        {
            const int fd = ::open(spill.c_str(), O_RDWR);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::fallocate(fd, FALLOC_FL_KEEP_SIZE, ::lseek(fd, 0, SEEK_END), 1 << 20), 0);
            ::close(fd);
        }
        ASSERT_GT(roomBeyondEnd(), 1 << 19);
        CVLTKeepMsgQueue queue;
        queue.SetSettler(history.Settler());
        queue.SetSpillPath(spill);   // the next start
        EXPECT_LT(roomBeyondEnd(), 8192);
        const int kept = static_cast<int>(queue.Count());
        int told = 0;
        for (const auto& [conversation, count] : notKept) told += count;
        EXPECT_EQ(kept + told, kStored + kLive) << "messages neither kept nor told";
        if (c.all) {
            EXPECT_EQ(kept, kStored + kLive);
            EXPECT_TRUE(notKept.empty());
        } else {
            EXPECT_GT(told, 0);
            // Item(n): odd ones of the flock 800001, even ones of carol; the live ones are the last.
            std::map<std::pair<int, std::string>, int> expected;
            for (int n = kept; n < kStored + kLive; ++n) ++expected[{n % 2, n % 2 ? "800001" : "carol"}];
            EXPECT_EQ(notKept, expected);
        }
        // The waiting ones come in order: the stored ones first, then the live ones.
        for (int n = 0; n < kept; ++n) {
            auto item = queue.Pop();
            ASSERT_TRUE(item) << n;
            ASSERT_EQ(Text(*item), TextOf(n < kStored ? 2 * n : n));
            queue.Done(item->message->nKeepTicket);
        }
        EXPECT_FALSE(queue.Pop());
    }
}

}  // namespace
