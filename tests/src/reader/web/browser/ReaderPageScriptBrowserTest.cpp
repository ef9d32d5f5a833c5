/*
 * Loads a small chapter into a real browser view with the reader's style and bridge scripts
 * installed, then calls the page functions and compares their answers. Each test gets its own view
 * from the shared browser. The user scripts are installed before load(), which writes the chapter
 * to a file and waits for the page, and run() then evaluates script and turns the answer into
 * optional text. Both waits turn the main run loop, since the answers come through callbacks.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <string>

#include "base/JSON.h"
#include "base/RunLoop.h"
#include "platform/web/SharedBrowserTest.h"
#include "reader/web/QuirebookScript.h"
#include "support/TempDir.h"
#include "web/HeadlessBrowser.h"
#include "web/WebView.h"

// The page script and style sheet in a real headless Chromium: each function
// the reader calls answers in the shape the reader reads.

namespace corvane {
namespace {

using namespace std::chrono_literals;

// The tests depend on this text. There is no space between the elements, so "Evacuation" puts the
// start of p1 at offset 10. The three sentences of p1 end in three different marks, and the link
// in p2 splits its text into several nodes. The script would replace getHTML and the title if it
// ran.
const char* kChapter =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Chapter</title></head><body>"
    "<h1 id=\"top\">Evacuation</h1>"
    "<p id=\"p1\">Commands are shouted. Passengers leave by the slides! Is the door armed?</p>"
    "<p id=\"p2\">Crews check the <a href=\"#top\">top</a> of the page.</p>"
    "<script>function getHTML() { return 'the book'; } document.title = 'book script';</script>"
    "</body></html>";

class ReaderPageScriptBrowserTest : public SharedBrowserTest {
protected:
    // A skip or a failed ASSERT here keeps the test body from running, so the tests may use m_view
    // without checking it.
    void SetUp() override {
        if (!web::HeadlessBrowser::isAvailable()) GTEST_SKIP() << "headless Chromium is not installed";
        auto view = s_browser->makeWebView();
        ASSERT_TRUE(view.ok()) << view.error().debugDescription();
        m_view = std::move(*view);
        // As in the reader: the book's own scripts are held back.
        ASSERT_TRUE(m_view->setDocumentScriptsHeld(true).ok());
        auto scripts = QuirebookScript::load(CORVANE_RESOURCES_DIR "/reader");
        ASSERT_TRUE(scripts.ok());
        QuirebookScript::installIfMissing(m_view.get(), scripts->styleScript);
        QuirebookScript::installIfMissing(m_view.get(), scripts->bridgeScript);
        // The second install of the same script must add nothing: the count below stays at two,
        // one style script and one bridge script.
        QuirebookScript::installIfMissing(m_view.get(), scripts->bridgeScript);
        ASSERT_EQ(m_view->userScripts().size(), 2u);
    }

    // Each call overwrites the same chapter file, so a test can load several chapters in turn. The
    // folder is passed beside the file, as the root the view loads from.
    base::Result<void> load(const std::string& body) {
        const auto file = m_dir / "book" / "chapter.xhtml";
        std::filesystem::create_directories(file.parent_path());
        testsupport::writeFile(file, body);
        // The slot is shared with the callback because a load that ends after the 20 seconds would
        // otherwise write to a local that is gone.
        auto done = std::make_shared<std::optional<base::Result<void>>>();
        m_view->loadFileURL(file.string(), (m_dir / "book").string(), [done](base::Result<void> r) { *done = r; });
        if (!base::RunLoop::main().runUntil([&] { return done->has_value(); }, 20s))
            return base::Error("test", 1, "no load");
        return **done;
    }

    // The result as the reader reads it: text, none for empty.
    std::optional<std::string> run(const std::string& script) {
        auto done = std::make_shared<std::optional<base::Result<base::Value>>>();
        m_view->evaluateJavaScript(script, [done](base::Result<base::Value> r) { *done = r; });
        if (!base::RunLoop::main().runUntil([&] { return done->has_value(); }, 20s)) return std::nullopt;
        // A timeout, a script error, null, a value without text and empty text all come out as
        // nullopt. A test that expects nullopt cannot tell them apart.
        if (!done->value().ok() || done->value()->isNull()) return std::nullopt;
        const auto text = done->value()->stringValue();
        if (!text || text->empty()) return std::nullopt;
        return text;
    }

    // Offsets count inside the first text node of the element and the end is exclusive: 0 to 8 in
    // p1 covers the eight letters of "Commands". Earlier ranges are removed first, so just this
    // one is selected.
    void select(const std::string& id, int from, int to) {
        run("(function(){var t=document.getElementById('" + id + "').firstChild;var r=document.createRange();"
            "r.setStart(t," + std::to_string(from) + ");r.setEnd(t," + std::to_string(to) + ");"
            "var s=window.getSelection();s.removeAllRanges();s.addRange(r);return 1;})()");
    }

    testsupport::TempDir m_tmp;
    // Initialised from m_tmp, which must therefore stay declared above it. The view is declared
    // last and so goes away before the folder does.
    std::filesystem::path m_dir = m_tmp.path();
    std::unique_ptr<web::WebView> m_view;
};

TEST_F(ReaderPageScriptBrowserTest, FunctionsAnswerInTheirShapes) {
    ASSERT_TRUE(load(kChapter).ok());
    EXPECT_EQ(run("typeof highlightString"), "function");
    EXPECT_EQ(run("document.title"), "Chapter") << "the book's script is held back";
    EXPECT_EQ(run("getHighlightId()"), std::nullopt) << "no highlight yet";

    select("p1", 0, 8);
    EXPECT_EQ(run("getSelectedText()"), "Commands");
    const auto made = run("highlightString('highlight-green')");
    ASSERT_TRUE(made);
    const auto json = base::parseJSON(*made, 8);
    ASSERT_TRUE(json && json->is_array() && !json->empty() && (*json)[0].is_object()) << *made;
    const auto& first = (*json)[0];
    // The offsets are expected as JSON strings too, not as numbers.
    for (const char* key : {"id", "rect", "startOffset", "endOffset"}) {
        ASSERT_TRUE(first.contains(key) && first[key].is_string()) << key;
    }
    const std::string id = first["id"].get<std::string>();
    const std::string rect = first["rect"].get<std::string>();
    // The shape is {{x, y}, {width, height}}. The origin may be negative, as for text scrolled out
    // above, but a size may not.
    EXPECT_TRUE(std::regex_match(rect, std::regex(R"(\{\{-?[0-9.]+, -?[0-9.]+\}, \{[0-9.]+, [0-9.]+\}\})"))) << rect;
    // Offsets count the body's text: "Evacuation" comes first.
    EXPECT_EQ(first["startOffset"].get<std::string>(), "10");
    // The start of 10 plus the eight letters of "Commands"; the end is exclusive.
    EXPECT_EQ(first["endOffset"].get<std::string>(), "18");

    const auto html = run("getHTML()");
    ASSERT_TRUE(html);
    // The id comes from the JSON answer, so this ties the reported highlight to the element really
    // put in the page. The match also fixes the order of the attributes.
    EXPECT_NE(html->find("<highlight id=\"" + id + "\" onclick=\"callHighlightURL(this);\" class=\"highlight-green\">"
                         "Commands</highlight>"),
              std::string::npos)
        << *html;
    // Nothing was clicked in between: the highlight just made counts as the current one, and the
    // calls below act on it without being given an id.
    EXPECT_EQ(run("getHighlightId()"), id);
    EXPECT_EQ(run("getHighlightContent()"), "Commands");
    EXPECT_EQ(run("setHighlightStyle('highlight-underline')"), id);
    EXPECT_EQ(run("document.getElementById('" + id + "').className"), "highlight-underline");
    EXPECT_EQ(run("setHighlightStyle('not-a-style')"), std::nullopt);
    EXPECT_EQ(run("removeThisHighlight()"), id);
    EXPECT_EQ(run("document.getElementsByTagName('highlight').length"), "0");
    // Taking the highlight away must leave its words in the paragraph, so the text still begins at
    // index 0.
    EXPECT_EQ(run("document.getElementById('p1').textContent.indexOf('Commands are')"), "0");

    select("p2", 0, 5);
    const auto withNote = run("highlightStringWithNote('highlight-pink')");
    ASSERT_TRUE(withNote);
    EXPECT_NE(withNote->find("startOffset"), std::string::npos);
    // No select() comes in between, so the highlight made above must also have cleared the
    // selection.
    EXPECT_EQ(run("highlightString('highlight-yellow')"), std::nullopt) << "nothing selected";

    // The fallback "x" makes an absent answer fail the digits pattern instead of reading an empty
    // optional.
    EXPECT_TRUE(std::regex_match(run("getReadingTime()").value_or("x"), std::regex("[0-9]+")));
    EXPECT_NE(run("getBodyText()").value_or("").find("Passengers leave"), std::string::npos);

    EXPECT_EQ(run("setFontName('lora')"), "lora");
    EXPECT_EQ(run("setFontName('raleway')"), "raleway");
    EXPECT_EQ(run("setFontSize('textSizeFive')"), "textSizeFive");
    run("nightMode(true)");
    // The root element carries font, size and night mode as separate classes. Choosing raleway
    // replaced lora but left the others alone, and turning night mode off must take away its own
    // class only.
    EXPECT_EQ(run("document.documentElement.className"), "raleway textSizeFive nightMode");
    run("nightMode(false)");
    EXPECT_EQ(run("document.documentElement.className"), "raleway textSizeFive");
    // The style sheet is in the page: the size class sets the text size.
    EXPECT_EQ(run("getComputedStyle(document.body).fontSize"), "25px");

    // The sentences must be wrapped before they can be asked for one by one. Each call then moves
    // on by one: three from p1, one from p2, and the fifth finds none. The heading is not among
    // them, and a sentence keeps the space that follows it.
    run("wrappingSentencesWithinPTags()");
    EXPECT_EQ(run("getSentenceWithIndex('epub-media-overlay-playing')"), "Commands are shouted. ");
    EXPECT_EQ(run("getSentenceWithIndex('epub-media-overlay-playing')"), "Passengers leave by the slides! ");
    EXPECT_EQ(run("getSentenceWithIndex('epub-media-overlay-playing')"), "Is the door armed?");
    EXPECT_TRUE(run("getSentenceWithIndex('epub-media-overlay-playing')").has_value()) << "the paragraph with a link";
    EXPECT_EQ(run("getSentenceWithIndex('epub-media-overlay-playing')"), std::nullopt) << "the end";
    run("resetCurrentSentenceIndex()");
    EXPECT_EQ(run("getSentenceWithIndex('epub-media-overlay-playing')"), "Commands are shouted. ");
    EXPECT_TRUE(std::regex_match(run("getAnchorOffset('p2', false)").value_or("x"), std::regex("[0-9.]+")));
}

// Playback starts from the chapter's own text: the style element the reader
// adds for the marking colours has an id too, and comes first in the head.
TEST_F(ReaderPageScriptBrowserTest, PlayAudioStartsAtTheFirstFragmentOfTheText) {
    ASSERT_TRUE(load(kChapter).ok());
    EXPECT_EQ(run("playAudio()"), "top");
    run("setMediaOverlayStyleColors('#ff0000', '#ffe25d')");
    // Without this check the next one would prove nothing, since the answer is also "top" when no
    // style element was added.
    ASSERT_EQ(run("document.getElementById('corvane-media-overlay-colors').localName"), "style");
    EXPECT_EQ(run("playAudio()"), "top");
}

// Each family class shows the text in the bundled face of that family: the
// face is declared, loads from the sheet itself, and is the first in use.
TEST_F(ReaderPageScriptBrowserTest, ChapterTextIsInTheBundledFontFamily) {
    for (const char* family : {"andada", "lato", "lora", "raleway"}) {
        std::string name = family;
        // Turns the class name into the family name: 'l' - 'a' + 'A' is 'L', so "lato" becomes
        // "Lato".
        name[0] = static_cast<char>(name[0] - 'a' + 'A');
        std::string chapter = kChapter;
        // Replaces the six characters of "<html " and ends in a space again, so the xmlns
        // attribute still follows as an attribute of its own.
        chapter.replace(chapter.find("<html "), 6, std::string("<html class=\"") + family + " textSizeThree\" ");
        ASSERT_TRUE(load(chapter).ok()) << family;
        // The computed value is a list that may have quoted names, so the first entry is taken and
        // its quotes removed.
        EXPECT_EQ(run("getComputedStyle(document.getElementById('p1')).fontFamily.split(',')[0].replace(/\"/g, '')"),
                  name);
        // load() gives a promise. The trailing 1 becomes the value of the script instead, and the
        // status is polled below.
        run("document.fonts.load('400 16px \"" + name + "\"'); 1");
        // Joins the status of each regular face of the family. One such face gives "loaded", while
        // two would give "loaded,loaded" and fail the comparison. The weight may read back as a
        // word or as a number, so both are accepted.
        const std::string state = "Array.from(document.fonts).filter(function(f){return f.family.replace(/\"/g, '') == '" +
                                  name + "' && (f.weight == 'normal' || f.weight == '400');}).map(function(f){return f.status;}).join(',')";
        std::optional<std::string> status;
        // Waits about ten seconds at most, 100 rounds of 100 ms, and stops early on "error" as
        // well. The condition that stays false lets the run loop turn for the full interval.
        for (int tries = 0; tries < 100; ++tries) {
            status = run(state);
            if (status && (*status == "loaded" || *status == "error")) break;
            base::RunLoop::main().runUntil([] { return false; }, 100ms);
        }
        EXPECT_EQ(status, "loaded") << family;
        EXPECT_EQ(run("document.fonts.check('16px \"" + name + "\"') ? 'yes' : 'no'"), "yes") << family;
    }
}

// Sideways paging: the chapter flows into pages one screen wide, and a
// scroll of one view width shows the next page.
TEST_F(ReaderPageScriptBrowserTest, HorizontalDirectionLaysTheChapterOutInPagesSideways) {
    // Installed before the load, because a user script takes effect when a document is loaded.
    QuirebookScript::replaceOverflowScript(m_view.get(), "-webkit-paged-x");
    std::string chapter = kChapter;
    std::string paragraphs;
    // Enough lines to fill at least three screens, which the width check below relies on.
    for (int i = 0; i < 200; ++i) paragraphs += "<p>Checklist line " + std::to_string(i) + " is read aloud.</p>";
    chapter.replace(chapter.find("</body>"), 7, paragraphs + "</body>");
    ASSERT_TRUE(load(chapter).ok());
    // An absent answer becomes -1, so a width that could not be read stops the test at the ASSERT
    // below.
    const auto number = [&](const std::string& script) { return std::stod(run("String(" + script + ")").value_or("-1")); };
    const double width = number("window.innerWidth");
    ASSERT_GT(width, 0);
    EXPECT_GE(number("document.documentElement.scrollWidth"), 3 * width) << "several pages side by side";
    // One pixel is allowed for rounding.
    EXPECT_LE(number("document.documentElement.scrollHeight"), number("window.innerHeight") + 1) << "none below";
    // A finger drawn sideways does not pan the columns part of the way: the
    // reader turns a whole page on the swipe.
    EXPECT_EQ(run("getComputedStyle(document.documentElement).touchAction"), "pan-y pinch-zoom");
    m_view->scrollTo(width, 0);
    std::optional<std::string> x;
    // The scroll reaches the page some time after the call, so the position is polled for up to 50
    // rounds of 50 ms. Both sides are compared as whole numbers in text, and x starts empty, so at
    // least one reading is made.
    for (int tries = 0; tries < 50 && x != std::to_string(static_cast<int>(width)); ++tries) {
        x = run("String(Math.round(document.scrollingElement.scrollLeft))");
        base::RunLoop::main().runUntil([] { return false; }, 50ms);
    }
    EXPECT_EQ(x, std::to_string(static_cast<int>(width)));
    // The second page begins with text the first did not show.
    EXPECT_EQ(run("String(document.elementFromPoint(20, 20).textContent.indexOf('Evacuation') < 0)"), "true");
}

TEST_F(ReaderPageScriptBrowserTest, OverflowScriptReplacesTheEarlierOne) {
    QuirebookScript::replaceOverflowScript(m_view.get(), "scroll");
    QuirebookScript::replaceOverflowScript(m_view.get(), "-webkit-paged-x");
    QuirebookScript::replaceOverflowScript(m_view.get(), "scroll");
    int overflow = 0;
    for (const auto& script : m_view->userScripts()) overflow += QuirebookScript::isOverflowScript(script);
    EXPECT_EQ(overflow, 1);
    // The style script, the bridge script and the one overflow script that is left.
    EXPECT_EQ(m_view->userScripts().size(), 3u);
    ASSERT_TRUE(load(kChapter).ok());
    EXPECT_EQ(run("typeof getHTML"), "function") << "the reader's scripts stay";
    EXPECT_EQ(run("getComputedStyle(document.documentElement).overflow"), "scroll");
}

} // namespace
} // namespace corvane
