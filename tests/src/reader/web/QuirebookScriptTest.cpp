#include <gtest/gtest.h>

#include "reader/web/QuirebookScript.h"

namespace corvane {
namespace {

TEST(QuirebookScriptTest, StyleSheetGoesInAsOneJsonString) {
    const std::string source = QuirebookScript::styleInjectionSource("a { content: 'x'; }\nb::after { content: \"\\\\\"; }\n");
    // Line breaks are dropped, quotes and backslashes escaped: the text cannot end its string.
    EXPECT_NE(source.find(R"(style.innerHTML = "a { content: 'x'; }b::after { content: \"\\\\\"; }";)"),
              std::string::npos)
        << source;
    EXPECT_TRUE(QuirebookScript::isOverflowScript(QuirebookScript::overflowScript("scroll")));
    EXPECT_NE(QuirebookScript::overflowScript("-webkit-paged-x").source.find("html{overflow:-webkit-paged-x}"),
              std::string::npos);
}

TEST(QuirebookScriptTest, LoadsBothResources) {
    auto scripts = QuirebookScript::load(CORVANE_RESOURCES_DIR "/reader");
    ASSERT_TRUE(scripts.ok()) << scripts.error().debugDescription();
    EXPECT_NE(scripts->bridgeScript.source.find("function highlightString("), std::string::npos);
    EXPECT_EQ(scripts->bridgeScript.injectionTime, web::UserScriptInjectionTime::AtDocumentEnd);
    EXPECT_TRUE(scripts->styleScript.forMainFrameOnly);
    EXPECT_EQ(scripts->styleScript.source.find('\n', scripts->styleScript.source.find("innerHTML")),
              scripts->styleScript.source.find(";\n(document.head") + 1);
    EXPECT_FALSE(QuirebookScript::load("/nonexistent").ok());
}

} // namespace
} // namespace corvane
