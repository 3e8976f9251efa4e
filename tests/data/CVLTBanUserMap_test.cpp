/*
 * Checks that a ban map keeps one entry per flock and member: a second Modify overwrites state and
 * time, and a missing entry reads as state 0, time 1.
 */
#include "data/CVLTBanUserMap.h"

#include <gtest/gtest.h>

namespace {

TEST(CVLTBanUserMap, ASecondBanReplacesTheFirst)
{
    CVLTBanUserMap bans;
    EXPECT_EQ(bans.GetState("888", "10001"), 0);
    EXPECT_EQ(bans.GetTime("888", "10001"), 1);
    bans.Modify("888", "10001", 1, 1704067200);
    bans.Modify("888", "10001", 0, 1704070800);
    bans.Modify("888", "123456789012345", 1, 5);       // stored as 11 characters
    // Three calls to Modify, but two members.
    EXPECT_EQ(bans.Count("888"), 2u);
    EXPECT_EQ(bans.GetState("888", "10001"), 0);
    EXPECT_EQ(bans.GetTime("888", "10001"), 1704070800);
    EXPECT_EQ(bans.GetState("888", "12345678901"), 1);
    EXPECT_EQ(bans.GetState("999", "10001"), 0) << "another flock";
}

}  // namespace
