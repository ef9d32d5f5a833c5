/*
 * Checks the script texts QuirebookScript makes for a page without opening a browser: the style
 * sheet packed into one JSON string, the fonts inlined as base64, and the load that reads its
 * files from a folder. The tests start from a literal sheet, go on to the real resources folder,
 * and end with a temporary folder whose sheet is rewritten for each case. Expected pieces are
 * searched for inside the generated source, so the script around them may change freely.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "reader/web/QuirebookScript.h"
#include "support/TempDir.h"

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
    // Equal only if the first line break after innerHTML is the one right after the closing
    // semicolon, so the whole sheet sits on one line of script.
    EXPECT_EQ(scripts->styleScript.source.find('\n', scripts->styleScript.source.find("innerHTML")),
              scripts->styleScript.source.find(";\n(document.head") + 1);
    EXPECT_FALSE(QuirebookScript::load("/nonexistent").ok());
}

TEST(QuirebookScriptTest, BundledFontsGoInAsDataAddresses) {
    auto scripts = QuirebookScript::load(CORVANE_RESOURCES_DIR "/reader");
    ASSERT_TRUE(scripts.ok()) << scripts.error().debugDescription();
    const std::string& style = scripts->styleScript.source;
    // The four families, each with its own file, none left as a path.
    for (const char* family : {"Andada", "Lato", "Lora", "Raleway"}) {
        // The sheet stands inside a JSON string, so its quotes are searched for together with
        // their backslashes.
        EXPECT_NE(style.find(std::string("font-family: \\\"") + family + "\\\"; font-weight: normal"), std::string::npos)
            << family;
    }
    EXPECT_EQ(style.find("url(\\\"fonts/"), std::string::npos);
    // Six base64 digits hold 36 bits: the four signature bytes and the upper half of the fifth,
    // which is zero in both formats here.
    EXPECT_NE(style.find("url(\\\"data:font/ttf;base64,AAEAAA"), std::string::npos) << "a TrueType file starts 00 01 00 00";
    EXPECT_NE(style.find("url(\\\"data:font/otf;base64,T1RUTw"), std::string::npos) << "an OpenType file starts OTTO";
    // Each licence ships beside the files.
    int licences = 0;
    for (const auto& entry : std::filesystem::directory_iterator(CORVANE_RESOURCES_DIR "/reader/fonts")) {
        licences += entry.path().filename().string().starts_with("LICENSE-");
    }
    EXPECT_EQ(licences, 4);
}

TEST(QuirebookScriptTest, StyleNamingAMissingOrStrangeFontFailsTheLoad) {
    testsupport::TempDir tmp;
    const auto folder = tmp.path();
    std::filesystem::create_directories(folder / "fonts");
    testsupport::writeFile(folder / "Bridge.js", "function highlightString() {}");
    testsupport::writeFile(folder / "fonts" / "A.ttf", "ab");
    const struct {
        const char* css;
        bool loads;
    } cases[] = {
        {"@font-face { src: url(\"fonts/A.ttf\"); }", true},
        {"@font-face { src: url(\"fonts/B.ttf\"); }", false},
        {"@font-face { src: url(\"fonts/../Bridge.js\"); }", false},
        {"@font-face { src: url(\"fonts/A.exe\"); }", false},
        {"@font-face { src: url(\"fonts/A.ttf", false},
    };
    for (const auto& c : cases) {
        testsupport::writeFile(folder / "Style.css", c.css);
        auto scripts = QuirebookScript::load(folder);
        EXPECT_EQ(scripts.ok(), c.loads) << c.css;
        if (scripts.ok()) {
            // The font file holds "ab", bytes 61 62, which base64 writes as YWI= with one pad
            // sign.
            EXPECT_NE(scripts->styleScript.source.find("url(\\\"data:font/ttf;base64,YWI=\\\")"), std::string::npos)
                << scripts->styleScript.source;
        }
    }
}

} // namespace
} // namespace corvane
