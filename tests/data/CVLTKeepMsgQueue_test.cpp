#include "data/CVLTKeepMsgQueue.h"

#include <gtest/gtest.h>

#include <string>

#include "data/FixedField.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"

namespace {

constexpr std::size_t kMemory = CVLTKeepMsgQueue::kInMemory;

std::unique_ptr<KEEP_MSG_ITEM> Item(int n, std::string text = std::string())
{
    auto item = std::make_unique<KEEP_MSG_ITEM>();
    item->chatFlag = std::make_unique<CHAT_FLAG_INFO>();
    item->chatFlag->ChatType = n % 2;
    vlt::CopyField(item->chatFlag->ChatFlag, n % 2 ? "800001" : "carol");
    item->message = std::make_unique<CVLTChatHistoryInfo>();
    if (text.empty()) text = "m" + std::to_string(n);
    item->message->SetText(text.data(), static_cast<int>(text.size()));
    item->message->tmSendTime.SetTime(1700000000 + n);
    return item;
}

std::string Text(const KEEP_MSG_ITEM& item)
{
    return std::string(item.message->TextView());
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
        ASSERT_TRUE(CVLTKeepMsgQueue::Unpack(record.substr(4), back));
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
            EXPECT_FALSE(CVLTKeepMsgQueue::Unpack(record.substr(4, cut), back)) << cut;
        EXPECT_FALSE(CVLTKeepMsgQueue::Unpack(record.substr(4) + "z", back));
    }
}

// A burst larger than the memory keeps: the memory never holds more than its share, the rest waits in the
// file, and every message comes out once, in order, through the pacer's Pop and a give-back, and the file goes.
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
    }
    EXPECT_EQ(queue.Push(nullptr), -1);
    EXPECT_EQ(queue.Count(), static_cast<std::size_t>(total));
    EXPECT_EQ(queue.CountInMemory(), kMemory);
    EXPECT_TRUE(platform::FileExists(spill));

    for (int n = 0; n < total; ++n) {
        auto item = queue.Pop();
        ASSERT_TRUE(item) << n;
        ASSERT_EQ(Text(*item), "m" + std::to_string(n));
        if (n == 1500) {   // the main window could not take it: first again
            queue.GiveBack(std::move(item));
            ASSERT_EQ(Text(*queue.Pop()), "m1500");
        }
        ASSERT_LE(queue.CountInMemory(), kMemory);
        // New messages while the file holds some go behind them.
        if (n == 10) {
            ASSERT_EQ(queue.Push(Item(total)), 0);
        }
    }
    auto last = queue.Pop();
    ASSERT_TRUE(last);
    EXPECT_EQ(Text(*last), std::string("m").append(std::to_string(total)));
    EXPECT_FALSE(queue.Pop());
    EXPECT_EQ(queue.Count(), 0u);
    EXPECT_FALSE(platform::FileExists(spill)) << "taken back whole: the file goes";
}

// The end of the program takes a queue's worth at a time, the file's share too, also while held; a queue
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
            for (const auto& item : taken) ASSERT_EQ(Text(*item), "m" + std::to_string(next++));
        }
        EXPECT_EQ(next, total);
        EXPECT_EQ(queue.Count(), 0u);
        if (!c.spill.empty()) {
            EXPECT_FALSE(platform::FileExists(c.spill));
        }
    }
}

// A spill file left by a run that ended early (killed while stored messages waited in it; the server keeps
// them no more): at the next log-in the messages it had not taken back come first, once, and those it had
// taken back (and may have shown) do not come again. A record cut short by the end is left out; a file
// that is not a spill file, or has nothing left to take back, is removed.
TEST(CVLTKeepMsgQueue, AFileLeftByARunThatEndedEarlyIsTakenBackOnce)
{
    testing_support::TempDir dir;
    const std::string spill = dir / "KeepMsgQueue.tmp";
    const int total = static_cast<int>(kMemory + 600);
    // The last Pop finds the memory below half and takes records of the file back, up to a memory's worth.
    const int popped = static_cast<int>(kMemory / 2 + 2);
    std::string left;
    {
        CVLTKeepMsgQueue queue;
        queue.SetSpillPath(spill);
        for (int n = 0; n < total; ++n) ASSERT_EQ(queue.Push(Item(n)), 0);
        for (int n = 0; n < popped; ++n) ASSERT_EQ(Text(*queue.Pop()), "m" + std::to_string(n));
        ASSERT_LT(queue.Count() - queue.CountInMemory(), 600u);
        left = testing_support::ReadFile(spill);   // what the run leaves when it is killed now
    }
    ASSERT_FALSE(platform::FileExists(spill)) << "a queue that goes removes its file";
    // The records the file still holds: those past what the memory took back.
    const int firstLeft = static_cast<int>(kMemory) + popped - 1;
    const struct {
        const char* name;
        std::string bytes;
        int from, count;
    } cases[] = {
        {"as left", left, firstLeft, total - firstLeft},
        {"its last record cut short", left.substr(0, left.size() - 3), firstLeft, total - firstLeft - 1},
        {"no spill file", std::string(4000, 'x'), 0, 0},
        {"everything taken back", left.substr(0, 16), 0, 0},
        {"empty", std::string(), 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(testing_support::WriteFile(spill, c.bytes));
        CVLTKeepMsgQueue queue;
        queue.SetSpillPath(spill);
        EXPECT_EQ(queue.Count(), static_cast<std::size_t>(c.count));
        EXPECT_EQ(platform::FileExists(spill), c.count > 0);
        // This run's messages come after those.
        ASSERT_EQ(queue.Push(Item(9999)), 0);
        for (int n = c.from; n < c.from + c.count; ++n) {
            auto item = queue.Pop();
            ASSERT_TRUE(item) << n;
            ASSERT_EQ(Text(*item), "m" + std::to_string(n));
        }
        ASSERT_EQ(Text(*queue.Pop()), "m9999");
        EXPECT_FALSE(queue.Pop());
        EXPECT_FALSE(platform::FileExists(spill));
    }
}

}  // namespace
