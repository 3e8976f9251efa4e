/*
 * Checks the list of recent conversations: its entries are told apart by id text and type
 * together, a sort puts the newest first and cuts the list, and the entries are kept as numbered
 * sections of an INI file. Each test works on a config.ini in a temporary folder, whose path the
 * list gets from a callback, and compares the list's entries with the raw values in the file.
 * Where saving and loading are tested together, a second list does the loading, so that nothing
 * left in memory can stand in for the file.
 */
#include "data/CVLTRecentChatList.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "data/FixedField.h"
#include "platform/Profile.h"
#include "support/TestSupport.h"

namespace {

// Builds an entry for Add, which takes over its ownership. Type 0 is a friend and type 1 a flock.
std::unique_ptr<RECENT_CHAT_DATA> Entry(const std::string& flag, int type, const std::string& date)
{
    auto entry = std::make_unique<RECENT_CHAT_DATA>();
    vlt::CopyField(entry->ChatFlag, flag);
    entry->ChatType = type;
    vlt::CopyField(entry->LastDate, date);
    return entry;
}

class RecentChatListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_ini = m_dir.Path() + "/config.ini";
        // The path source has to be set before the first Save or Load; each further list in these
        // tests gets its own.
        m_list.SetIniPathSource([this] { return m_ini; });
    }
    std::vector<std::string> Flags(const CVLTRecentChatList& list) const
    {
        std::vector<std::string> flags;
        for (const auto& e : list.Snapshot()) flags.push_back(vlt::FieldText(e.ChatFlag));
        return flags;
    }

    testing_support::TempDir m_dir;
    std::string m_ini;
    CVLTRecentChatList m_list;
};

TEST_F(RecentChatListTest, OneEntryPerConversation)
{
    m_list.Add(Entry("10001", 0, "2024-01-01 08:00:00"), false);
    m_list.Add(Entry("10001", 1, "2024-01-01 08:00:00"), false);      // a flock with the same id text
    m_list.Add(Entry("10001", 0, "2030-01-01 08:00:00"), false);      // duplicate: unchanged (and freed)
    EXPECT_EQ(m_list.Size(), 2u);
    EXPECT_STREQ(m_list.Get("10001", 0)->LastDate, "2024-01-01 08:00:00");
    EXPECT_FALSE(m_list.Get("10002", 0).has_value());
    // The callback changes the stored entry itself, which the next Get confirms.
    EXPECT_TRUE(m_list.Update("10001", 0, [](RECENT_CHAT_DATA& e) { vlt::CopyField(e.LastDate, "2025"); }));
    EXPECT_STREQ(m_list.Get("10001", 0)->LastDate, "2025");
}

TEST_F(RecentChatListTest, SortKeepsTheThirtyNewest)
{
    // The entries go in oldest first, so the sort has to turn them round. The days run from 01 to
    // 35 and need not be real dates; the 30 newest are 10034 down to 10005, and 10000 to 10004
    // drop out.
    for (int i = 0; i < 35; ++i) {
        char date[32];
        std::snprintf(date, sizeof date, "2024-01-%02d 08:00:00", i + 1);
        m_list.Add(Entry(std::to_string(10000 + i), 0, date), false);
    }
    m_list.Sort();
    const auto flags = Flags(m_list);
    ASSERT_EQ(flags.size(), 30u);
    EXPECT_EQ(flags.front(), "10034");
    EXPECT_EQ(flags.back(), "10005");
}

TEST_F(RecentChatListTest, SavesNumberedSectionsAndLoadsThemBack)
{
    // This first save writes eight sections, so the shorter save below leaves old ones behind it.
    for (int i = 0; i < 8; ++i) m_list.Add(Entry("1000" + std::to_string(i), 0, "2024"), false);
    m_list.Save();
    m_list.Clear();
    m_list.Add(Entry("12345678901", 1, "2024-01-01 08:00:00:037"), false);   // 11 characters
    m_list.Add(Entry("10001", 2, "2024"), false);                             // neither friend nor flock
    for (int i = 0; i < 4; ++i) m_list.Add(Entry("2000" + std::to_string(i), 0, "2023"), false);
    m_list.Save();

    // Six entries are in the list, but the one of type 2 is not saved, and the count covers only
    // what was written.
    EXPECT_EQ(platform::GetPrivateProfileInt("RecentUser", "NUM", -1, m_ini), 5);
    // The entry that was left out takes no number, so 20000 follows directly in section 02.
    EXPECT_EQ(platform::GetPrivateProfileText("RecentUser02", "ChatFlag", "", 31, m_ini), "20000") << "no gap";
    // Saving does not remove sections beyond the new count. Number 08 is still there from the
    // first save, and the load stays clear of it only because NUM is 5.
    EXPECT_EQ(platform::GetPrivateProfileText("RecentUser08", "ChatFlag", "", 31, m_ini), "10007") << "stale, unread";

    CVLTRecentChatList loaded;
    loaded.SetIniPathSource([this] { return m_ini; });
    loaded.Load();
    EXPECT_EQ(Flags(loaded), (std::vector<std::string>{"12345678901", "20000", "20001", "20002", "20003"}));
    EXPECT_STREQ(loaded.Get("12345678901", 1)->LastDate, "2024-01-01 08:00:00:037");
}

// A damaged NUM (huge, wrapped, negative) never drives the load past the sections that are there or past
// the list's own 30 entries.
TEST_F(RecentChatListTest, ADamagedCountStopsAtTheFirstMissingSection)
{
    // Writes 40 sections, ten more than the list takes.
    for (int i = 0; i < 40; ++i) {
        char section[32];
        std::snprintf(section, sizeof section, "RecentUser%02d", i + 1);
        platform::WritePrivateProfileString(section, "ChatFlag", std::to_string(30000 + i).c_str(), m_ini);
        platform::WritePrivateProfileString(section, "ChatType", "0", m_ini);
        platform::WritePrivateProfileString(section, "LastDate", "2024", m_ini);
    }
    // A null key deletes the whole section, not just one value.
    platform::WritePrivateProfileString("RecentUser03", nullptr, nullptr, m_ini);   // a gap after two
    // 4294967298 is 2 to the power of 32 plus 2, which becomes 2 when cut to 32 bits. The huge
    // count ends at the missing third section, a negative one loads nothing, and a count of 1 is
    // kept although section 02 exists.
    const struct {
        const char* num;
        std::size_t entries;
    } cases[] = {{"2000000000", 2}, {"4294967298", 2}, {"-1", 0}, {"1", 1}};
    for (const auto& c : cases) {
        platform::WritePrivateProfileString("RecentUser", "NUM", c.num, m_ini);
        CVLTRecentChatList loaded;
        loaded.SetIniPathSource([this] { return m_ini; });
        loaded.Load();
        EXPECT_EQ(loaded.Snapshot().size(), c.entries) << c.num;
    }
    // Without the gap the list's own limit holds.
    platform::WritePrivateProfileString("RecentUser03", "ChatFlag", "30002", m_ini);
    // Only ChatFlag was put back into section 03, and that is enough for the load to go past it.
    platform::WritePrivateProfileString("RecentUser", "NUM", "2000000000", m_ini);
    CVLTRecentChatList full;
    full.SetIniPathSource([this] { return m_ini; });
    full.Load();
    EXPECT_EQ(full.Snapshot().size(), 30u);
}

TEST_F(RecentChatListTest, AddWithRefreshTakesTheHistoryTimeAndSaves)
{
    m_list.SetLastMessageTimeSource([](const std::string& flag) { return flag == "10001" ? "2024-01-01 08:00:00:001" : ""; });
    // The flag true fills the empty date from the source and writes the file without a call of
    // Save.
    m_list.Add(Entry("10001", 0, ""), true);
    EXPECT_STREQ(m_list.Get("10001", 0)->LastDate, "2024-01-01 08:00:00:001");
    EXPECT_EQ(platform::GetPrivateProfileText("RecentUser01", "LastDate", "", 31, m_ini), "2024-01-01 08:00:00:001");
    // Loading adds (which may save) under the same lock: no deadlock, no duplicate.
    std::thread other([this] { m_list.Load(); });
    // A deadlock in the load would show as a test that hangs here.
    other.join();
    EXPECT_EQ(m_list.Size(), 1u);
}

}  // namespace
