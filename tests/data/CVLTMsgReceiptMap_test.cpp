/*
 * Follows a pending receipt from being added under a conversation, time and stamp to its end:
 * removed by its key, or handed out once by a sweep that finds it more than five seconds old.
 */
#include "data/CVLTMsgReceiptMap.h"

#include <gtest/gtest.h>

namespace {

TEST(CVLTMsgReceiptMap, FailsAfterMoreThanFiveSeconds)
{
    CVLTMsgReceiptMap map;
    const int32_t t = 1704067200;
    ASSERT_TRUE(map.Add("10002", t, 37));
    ASSERT_TRUE(map.Add("888", t, 38));
    EXPECT_EQ(CVLTMsgReceiptMap::MakeKey("10002", t, 37), "10002-1704067200-37");
    EXPECT_TRUE(map.Sweep(t + 5).empty()) << "five seconds is still in time";
    EXPECT_TRUE(map.Remove("888-1704067200-38")) << "the receipt came";
    EXPECT_FALSE(map.Remove("888-1704067200-38"));
    // Only the 10002 entry is left, now six seconds old.
    const auto failed = map.Sweep(t + 6);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].key, "10002-1704067200-37");
    EXPECT_EQ(failed[0].conversation, "10002");
    EXPECT_EQ(failed[0].stamp, 37);
    EXPECT_EQ(map.Size(), 0u);
    EXPECT_TRUE(map.Sweep(t + 100).empty()) << "a failure is reported once";
    EXPECT_FALSE(map.Add("", t, 1));
}

}  // namespace
