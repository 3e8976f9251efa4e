#include "toolkit/CRenderEngine.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>

#include "toolkit/ToolkitTestSupport.h"
#include "toolkit/UIApplication.h"

TEST(CRenderEngine, MarkupTextKeepsEscapedCharactersAsText)
{
    const struct { const char* markup; const char* shown; } cases[] = {
        {"<c #3A90FF>12</c>34", "1234"},
        {"&lt;b&gt;<c #3A90FF>Bo</c>&amp;b&lt;/b&gt;", "<b>Bo&b</b>"},   // a nickname holding markup
        {"a & b &lt c", "a & b &lt c"},                                   // a lone "&" stays
        {"<b>bold</b>", "bold"},
    };
    for (const auto& c : cases) EXPECT_EQ(CRenderEngine::StripHtml(QString::fromUtf8(c.markup)).toStdString(), c.shown) << c.markup;
}

// The layouts name faces of the original system; the font database is asked for the face that draws them
// here, and the CJK face stands behind every face for the characters it lacks.
TEST(LayoutFonts, AFaceTheDesktopLacksIsAskedByItsStandInAndAnInstalledOneByItsName)
{
    toolkit_test::App();
    const QString cjk = toolkit::CjkFaceName();
    ASSERT_TRUE(QFontDatabase::hasFamily(cjk)) << cjk.toStdString();
    QString installed;
    for (const QString& family : QFontDatabase::families()) {
        if (family != cjk && !QFontDatabase::isPrivateFamily(family)) {
            installed = family;
            break;
        }
    }
    ASSERT_FALSE(installed.isEmpty());
    const struct { QString face; QString asked; } cases[] = {
        {"宋体", cjk}, {"微软雅黑", cjk}, {"Tahoma", QFontDatabase::hasFamily("Tahoma") ? "Tahoma" : cjk},
        {"", cjk}, {installed, installed}, {"No Such Face", "No Such Face"},   // no stand-in: asked as it is
    };
    for (const auto& c : cases) {
        const QFont font = toolkit::MakeFont(c.face, 14, true, false, false);
        ASSERT_FALSE(font.families().isEmpty());
        EXPECT_EQ(font.families().front(), c.asked) << c.face.toStdString();
        EXPECT_EQ(font.families().back(), cjk) << c.face.toStdString();
        EXPECT_EQ(font.pixelSize(), 14);
        EXPECT_TRUE(font.bold());
    }
    // What the desktop draws with is the CJK face, as before the face was resolved here.
    EXPECT_EQ(QFontInfo(toolkit::MakeFont("宋体", 12, false, false, false)).family(), cjk);
}
