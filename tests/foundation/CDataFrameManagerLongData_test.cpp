/*
 * Exercises a first-in, first-out frame queue that grows in steps of 200 slots up to a set limit.
 * PushNumbered() and ExpectPop() use one number as both type and body text, so a lost, swapped or
 * damaged frame shows up when it is popped. The tests set the limit first, then push and pop on
 * one thread to check growth, refusal and emptying. The last one shares a queue between three
 * producers and a consumer.
 */
#include "foundation/CDataFrameManagerLongData.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

std::string Body(int i)
{
    return "frame " + std::to_string(i);
}

bool PushNumbered(CDataFrameManagerLongData& q, int i)
{
    const std::string b = Body(i);
    return q.Push(i, b.data(), static_cast<int>(b.size()));
}

void ExpectPop(CDataFrameManagerLongData& q, int i)
{
    FRAME_ITEM_LONGDATA item;
    // ASSERT_TRUE leaves just this helper when the queue is empty; the calling test goes on with
    // its next line.
    ASSERT_TRUE(q.Pop(item)) << i;
    EXPECT_EQ(item.type, i);
    EXPECT_EQ(std::string(item.data.begin(), item.data.end()), Body(i));
}

}  // namespace

TEST(CDataFrameManagerLongData, GrowsBySteps_KeepsOrder_AndWraps)
{
    CDataFrameManagerLongData q;
    q.SetMaxSize(5000);
    // Setting the limit reserves no slots. The first push brings the first 200.
    EXPECT_EQ(q.GetCapacity(), 0);
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(PushNumbered(q, i));
    EXPECT_EQ(q.GetCapacity(), 200);
    ASSERT_TRUE(PushNumbered(q, 200));               // the 201st grows once
    EXPECT_EQ(q.GetCapacity(), 400);
    EXPECT_EQ(q.GetCount(), 201);
    for (int i = 0; i < 201; ++i) ExpectPop(q, i);
    EXPECT_TRUE(q.IsEmpty());

    // Alternating push and pop walks round the end of the array many times without growing.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(PushNumbered(q, i));
        ASSERT_TRUE(PushNumbered(q, i + 100000));
        ExpectPop(q, i);
        // Two frames in and two out leave the queue empty after each round. The 2,000 pushes would
        // go round 400 slots five times.
        ExpectPop(q, i + 100000);
    }
    EXPECT_EQ(q.GetCapacity(), 400);

    // A wrapped ring that grows keeps its order.
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(PushNumbered(q, i));
    for (int i = 0; i < 250; ++i) ExpectPop(q, i);
    for (int i = 300; i < 700; ++i) ASSERT_TRUE(PushNumbered(q, i));
    // 300 pushed less 250 popped leaves 50. With 400 more the queue holds 450, over the 400 slots,
    // so one more step of 200 is added.
    EXPECT_EQ(q.GetCapacity(), 600);
    for (int i = 250; i < 700; ++i) ExpectPop(q, i);
}

TEST(CDataFrameManagerLongData, LimitsOfLengthCountAndEmptying)
{
    CDataFrameManagerLongData q;
    q.SetMaxSize(5000);
    EXPECT_EQ(q.GetMaxSize(), 5000);
    const std::vector<char> big(32768, 'x');
    // A zero length is a valid frame with an empty body. The upper bound is 32,767, the largest
    // signed 16-bit value.
    const struct { int length; bool accepted; } lengths[] = {{0, true}, {1, true}, {32767, true}, {32768, false}, {-1, false}};
    for (const auto& c : lengths) EXPECT_EQ(q.Push(5, big.data(), c.length), c.accepted) << c.length;
    EXPECT_FALSE(q.Push(5, nullptr, 4));
    // Drops the three frames accepted above, so that the count below starts from zero and reaches
    // the limit at exactly 5,000.
    q.RemoveAll();

    for (int i = 0; i < 5000; ++i) ASSERT_TRUE(PushNumbered(q, i)) << i;   // the 5,000th is accepted
    EXPECT_FALSE(PushNumbered(q, 5000));                                   // the 5,001st is not
    EXPECT_EQ(q.GetCount(), 5000);
    EXPECT_GE(q.GetRefusedCount(), 1);
    // A frame its link must send is queued all the same, past the limit and in its turn.
    const int refused = q.GetRefusedCount();
    const std::string must = Body(5000);
    EXPECT_TRUE(q.Push(5000, must.data(), static_cast<int>(must.size()), WhenFull::Exceed));
    EXPECT_EQ(q.GetCount(), 5001);
    EXPECT_EQ(q.GetRefusedCount(), refused);
    EXPECT_EQ(q.GetExceededCount(), 1);
    for (int i = 0; i <= 5000; ++i) ExpectPop(q, i);

    q.RemoveAll();
    FRAME_ITEM_LONGDATA item;
    EXPECT_FALSE(q.Pop(item));
    // Emptying gives the slots back too, so the next push starts again from a single step of 200.
    EXPECT_EQ(q.GetCapacity(), 0);
    EXPECT_TRUE(PushNumbered(q, 7));
    EXPECT_EQ(q.GetCapacity(), 200);
    ExpectPop(q, 7);

    CDataFrameManagerLongData odd;
    odd.SetMaxSize(250);                                  // rounded up to whole steps
    EXPECT_EQ(odd.GetMaxSize(), 400);
}

TEST(CDataFrameManagerLongData, ProducersAndAConsumerOnThreadsLoseNothing)
{
    CDataFrameManagerLongData q;
    // The producers send 6,000 frames in all, more than the limit, so a push may be refused when
    // the consumer lags. They yield and retry with the same value.
    q.SetMaxSize(5000);
    constexpr int kPerProducer = 2000;
    std::vector<std::thread> producers;
    for (int p = 0; p < 3; ++p) {
        producers.emplace_back([&q, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                const int v = p * kPerProducer + i;
                while (!q.Push(v, &v, sizeof(v))) std::this_thread::yield();
            }
        });
    }
    std::vector<int> lastOf(3, -1);
    int popped = 0;
    while (popped < 3 * kPerProducer) {
        FRAME_ITEM_LONGDATA item;
        if (!q.Pop(item)) continue;
        ++popped;
        // Each producer owns a block of 2,000 numbers, so the division gives back its index: 4,321
        // / 2,000 is producer 2.
        const int p = item.type / kPerProducer;
        ASSERT_GT(item.type, lastOf[p]);                   // each producer's frames stay in order
        lastOf[p] = item.type;
    }
    for (auto& t : producers) t.join();
    EXPECT_TRUE(q.IsEmpty());
}
