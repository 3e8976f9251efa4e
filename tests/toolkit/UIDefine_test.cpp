// The value texts of the layout dialect and the colour conversions.
#include "toolkit/UIDefine.h"

#include <gtest/gtest.h>

// Each row goes through both parsers, so they must agree on what counts as a colour: a # or 0x
// prefix in either case, then exactly six or eight hex digits, with outer spaces ignored.
TEST(UIDefine, ParsesLayoutColours)
{
    const struct {
        const char* text;
        bool ok;
        // Zero is also what fully transparent black would look like, so success is checked through
        // ParseColor's result.
        uint32_t argb;   // what ParseArgb answers (0 when not a colour)
    } cases[] = {
        {"#FF3A90FF", true, 0xFF3A90FF},
        {"#FF0000FF", true, 0xFF0000FF},   // opaque blue: alpha first
        {"#803A90FF", true, 0x803A90FF},
        {"#003A90FF", true, 0x003A90FF},   // fully transparent: drawn as nothing
        {"#3A90FF", true, 0xFF3A90FF},     // six digits are opaque
        {"#ff3a90ff", true, 0xFF3A90FF},
        {"  #FF3A90FF ", true, 0xFF3A90FF},
        {"0xFF0000FF", true, 0xFF0000FF},
        {"0XFF000000", true, 0xFF000000},
        {"0x3A90FF", true, 0xFF3A90FF},
        {"3A90FF", false, 0},
        {"#GG0000", false, 0},
        {"#FF3A90F", false, 0},
        {"#FF3A90FF00", false, 0},
        {"#", false, 0},
        {"", false, 0},
        {"red", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QColor out;
        EXPECT_EQ(toolkit::ParseColor(c.text, out), c.ok);
        EXPECT_EQ(toolkit::ParseArgb(c.text), c.argb);
        if (c.ok) {
            EXPECT_EQ(out, toolkit::ArgbToColor(c.argb));
            // For 0x803A90FF this expects alpha 128, red 58 and blue 255. Taking the channels from
            // the number itself catches a red and blue swap that both conversions might share.
            EXPECT_EQ(out.alpha(), static_cast<int>(c.argb >> 24));
            EXPECT_EQ(out.red(), static_cast<int>((c.argb >> 16) & 0xFF));
            EXPECT_EQ(out.blue(), static_cast<int>(c.argb & 0xFF));
        }
    }
}

TEST(UIDefine, ConvertsGdiColourValues)
{
    // GDI values are 0x00BBGGRR; 0x80000008, the system window-text reference of the stored chat font, is black.
    const struct {
        uint32_t colorRef;
        QColor color;
    } cases[] = {
        {0x000000FF, QColor(0xFF, 0x00, 0x00)},
        {0x00FF8000, QColor(0x00, 0x80, 0xFF)},
        {0x00FFFFFF, QColor(0xFF, 0xFF, 0xFF)},
        {0x00000000, QColor(0, 0, 0)},
        {0x80000008, QColor(0, 0, 0)},
    };
    for (const auto& c : cases) {
        // The trace prints the value in decimal: 0x00FF8000 shows as 16744448.
        SCOPED_TRACE(c.colorRef);
        EXPECT_EQ(toolkit::FromColorRef(c.colorRef), c.color);
        // The way back is skipped for the system reference, since plain black already maps to 0
        // and one colour cannot give two values.
        if (c.colorRef != 0x80000008) {
            EXPECT_EQ(toolkit::ToColorRef(c.color), c.colorRef);
        }
    }
}

TEST(UIDefine, ParsesRectanglesAndAttributeLists)
{
    QRect rc;
    ASSERT_TRUE(toolkit::ParseRect("1,1,14,14", rc));
    // QRect takes a width and height, so 14 - 1 gives 13 each way.
    EXPECT_EQ(rc, QRect(1, 1, 13, 13));   // left, top, right, bottom
    EXPECT_FALSE(toolkit::ParseRect("1,1,14", rc));
    EXPECT_FALSE(toolkit::ParseRect("1,1,x,14", rc));
    QMargins m;
    // Spaces after the commas are accepted.
    ASSERT_TRUE(toolkit::ParseMargins("4, 3, 2, 1", m));
    EXPECT_EQ(m, QMargins(4, 3, 2, 1));
    QSize size;
    ASSERT_TRUE(toolkit::ParseSize("240,140", size));
    EXPECT_EQ(size, QSize(240, 140));
    EXPECT_TRUE(toolkit::ParseBool("true"));
    EXPECT_FALSE(toolkit::ParseBool("false"));
    const auto attrs = toolkit::ParseAttributeList(R"(normalimage="file='a.png' source='0,0,13,13'" width="20" bad)");
    // The single quotes keep the inner list inside one value, and the bare word without a value
    // adds no entry. The assertion also guards the indexing below.
    ASSERT_EQ(attrs.size(), 2u);
    EXPECT_EQ(attrs[0].first, "normalimage");
    EXPECT_EQ(attrs[0].second, "file='a.png' source='0,0,13,13'");
    EXPECT_EQ(attrs[1].first, "width");
    EXPECT_EQ(attrs[1].second, "20");
}
