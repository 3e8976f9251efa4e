// Texts and icons of the contact tree's nodes: cuts at character boundaries (and around markup), the icon
// tables, and the date of a recent conversation.
#include "controls/CFriendTreeText.h"

#include <gtest/gtest.h>

#include "platform/Cp936.h"

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

}  // namespace

TEST(CFriendTreeText, CutsNeverSplitADoubleByteCharacter)
{
    const struct { const char* text; int max; const char* cut; } cases[] = {
        {"abcdef", 4, "abcd"},
        {"好友同事", 4, "好友"},
        {"好友同事", 5, "好友"},          // the third character would need bytes 5 and 6
        {"a好友", 4, "a好"},
        {"a好友", 5, "a好友"},
        {"好", 1, ""},
        {"", 3, ""},
        {"短", 127, "短"},
    };
    for (const auto& c : cases) {
        const QString cut = CFriendTreeText::CutGbk(U(c.text), c.max);
        EXPECT_EQ(cut, U(c.cut)) << c.text << " / " << c.max;
        // The cut text, as the program's GBK bytes, fits and decodes back whole.
        const std::u16string u16(reinterpret_cast<const char16_t*>(cut.utf16()), static_cast<size_t>(cut.size()));
        const std::string gbk = platform::Utf16ToGbk(u16);
        EXPECT_LE(static_cast<int>(gbk.size()), c.max) << c.text;
        EXPECT_EQ(platform::GbkToUtf16(gbk), u16) << c.text;
    }
    // A character outside the basic plane is never halved.
    const QString wide = U("a\xF0\x9F\x98\x80");
    EXPECT_EQ(CFriendTreeText::CutGbk(wide, 2), "a");
    EXPECT_EQ(CFriendTreeText::CutGbk(wide, 3), wide);
}

TEST(CFriendTreeText, MarkupCutsCountShownTextAndCloseTheirTags)
{
    const struct { const char* marked; int max; const char* cut; } cases[] = {
        {"(<c #3A90FF>1234</c>5678)", 31, "(<c #3A90FF>1234</c>5678)"},
        {"(<c #3A90FF>1234</c>5678)", 3, "(<c #3A90FF>12</c>"},
        {"(<c #3A90FF>1234</c>5678)", 1, "(<c #3A90FF></c>"},
        {"(12<c #3A90FF>张三</c>)", 5, "(12<c #3A90FF>张</c>"},
        {"(12<c #3A90FF>张三</c>)", 4, "(12<c #3A90FF></c>"},
        {"<u>启动</u>", 2, "<u>启</u>"},
        // Nothing cut: tags still open are closed all the same, innermost first; a line break opens none, a
        // lone '<' is text and a close without an open closes nothing.
        {"(<c #3A90FF>12", 31, "(<c #3A90FF>12</c>"},
        {"<b><c #3A90FF>1</c>2", 31, "<b><c #3A90FF>1</c>2</b>"},
        {"1<n>2", 31, "1<n>2"},
        {"a<b", 31, "a<b"},
        {"a</c>b", 31, "a</c>b"},
    };
    for (const auto& c : cases) EXPECT_EQ(CFriendTreeText::CutMarkup(U(c.marked), c.max), U(c.cut)) << c.marked;
}

TEST(CFriendTreeText, IconsByPresenceUserTypeAndRole)
{
    const struct { uint8_t presence, who; int friendIcon, memberIcon, recentIcon; } cases[] = {
        // presence, user type / role, friend tree, member list, recent rows
        {0, 0, 269, 269, 269}, {1, 0, 268, 268, 268}, {2, 0, 266, 266, 266}, {3, 0, 267, 267, 267},
        {4, 0, 269, 269, 268},   // presence 4: offline in the trees, online in the recent rows
        {1, 1, 272, 265, 268}, {2, 1, 270, 263, 266}, {3, 1, 271, 264, 267}, {0, 1, 269, 269, 269},
        {1, 2, 268, 262, 268}, {2, 2, 266, 260, 266}, {3, 2, 267, 261, 267}, {4, 2, 269, 269, 268},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CFriendTreeText::FriendIcon(c.presence, c.who), c.friendIcon) << int(c.presence) << "/" << int(c.who);
        EXPECT_EQ(CFriendTreeText::MemberIcon(c.presence, c.who), c.memberIcon) << int(c.presence) << "/" << int(c.who);
        EXPECT_EQ(CFriendTreeText::RecentIcon(c.presence), c.recentIcon) << int(c.presence);
    }
    EXPECT_EQ(CFriendTreeText::IconImage(268), "res='268' restype='PNG' dest='5,5,23,23'");
    EXPECT_EQ(CFriendTreeText::IconImage(262, true), "res='262' restype='PNG' dest='4,4,22,22'");
}

TEST(CFriendTreeText, RecentDatesReadAsTimeYesterdayDayOrFullDate)
{
    CTimeValue::SetTimeZoneBiasForTest(-480);
    const auto at = [](int y, int mo, int d, int h, int mi) {
        CTimeValue t;
        t.SetDateTime(y, mo, d, h, mi, 0);
        return t;
    };
    const struct { CTimeValue now; const char* last; const char* shown; } cases[] = {
        {at(2024, 8, 15, 9, 0), "2024-08-15 08:30:05", "08:30"},
        {at(2024, 8, 15, 9, 0), "2024-08-14 23:59:59", "昨天"},
        {at(2024, 3, 1, 0, 5), "2024-02-29 10:00:00", "昨天"},     // across a month end
        {at(2025, 1, 1, 0, 5), "2024-12-31 22:00:00", "昨天"},     // across a year end
        {at(2024, 8, 15, 9, 0), "2024-08-13 10:00:00", "08-13"},
        {at(2025, 1, 2, 9, 0), "2024-12-31 22:00:00", "2024-12-31"},
        {at(2024, 8, 15, 9, 0), "2024-08-1", "2024-08-1"},        // too short: shown whole
    };
    for (const auto& c : cases) EXPECT_EQ(CFriendTreeText::DateText(U(c.last), c.now), U(c.shown)) << c.last;
    CTimeValue::ClearTimeZoneBiasForTest();
}
