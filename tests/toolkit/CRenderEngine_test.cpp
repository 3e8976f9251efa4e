#include "toolkit/CRenderEngine.h"

#include <gtest/gtest.h>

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
