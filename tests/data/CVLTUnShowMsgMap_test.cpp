/*
 * Exercises a map that files chat records under a conversation key. Add appends a copy of the
 * caller's record to that key's list, GetList shares the list, Del drops it, and Take removes it
 * from the map and hands it to the caller.
 */
#include "data/CVLTUnShowMsgMap.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(CVLTUnShowMsgMap, KeepsCopiesPerConversation)
{
    CVLTUnShowMsgMap map;
    CVLTChatHistoryInfo record;
    record.SetText("first", 5);
    EXPECT_EQ(map.Add("0-10001", &record), 0);
    record.SetText("second", 6);
    EXPECT_EQ(map.Add("0-10001", &record), 0);
    // Reuses the same object after both Adds, so a map that kept the pointer would show this text
    // in its entries below.
    record.SetText("changed after adding", 20);
    EXPECT_EQ(map.Add("", &record), -1);
    EXPECT_EQ(map.Add("0-10001", nullptr), -1);

    auto list = map.GetList("0-10001");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_STREQ((*list)[0]->Text(), "first");
    EXPECT_STREQ((*list)[1]->Text(), "second");
    EXPECT_EQ(map.GetSize("0-10001"), 2);
    EXPECT_EQ(map.GetSize("1-888"), 0);
    EXPECT_EQ(map.GetList("1-888"), nullptr);
    EXPECT_EQ(map.GetMapSize(), 1);

    EXPECT_EQ(map.Del("0-10001"), 0);
    // Deleting a key that is already gone still returns 0.
    EXPECT_EQ(map.Del("0-10001"), 0);
    EXPECT_EQ(map.Del(""), -1);
    EXPECT_EQ(map.GetMapSize(), 0);
    EXPECT_STREQ((*list)[1]->Text(), "second") << "a list handed out outlives the map's";
}

TEST(CVLTUnShowMsgMap, HandsOutKeysAndDetachesALine)
{
    CVLTUnShowMsgMap map;
    CVLTChatHistoryInfo record;
    record.SetText("a", 1);
    map.Add("1-888", &record);
    map.Add("0-bob", &record);
    map.Add("0-bob", &record);
    // The keys come back sorted, not in the order of the Adds.
    EXPECT_EQ(map.GetKeySizes(), (std::vector<std::pair<std::string, int>>{{"0-bob", 2}, {"1-888", 1}}));

    auto taken = map.Take("0-bob");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->size(), 2u);
    EXPECT_EQ(map.GetSize("0-bob"), 0) << "the list left the map";
    EXPECT_EQ(map.Take("0-bob"), nullptr);
    EXPECT_EQ(map.GetMapSize(), 1);
}

}  // namespace
