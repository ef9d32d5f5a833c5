/*
 * Tests stillDocument in two ways. The plain tests compare the returned markup as text and need no
 * browser. The fixture's tests load each rewritten page into one view, run a script there that
 * walks the live tree, and compare the list of offending elements it returns. Loads and scripts
 * answer through callbacks on the main run loop, so each step is waited for before the next one
 * starts.
 */
#include <gtest/gtest.h>

#include "base/AsciiCase.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/RunLoop.h"
#include "web/HeadlessBrowser.h"
#include "web/WebView.h"
#include "web/internal/StillDocument.h"
#include "SharedBrowserTest.h"

// A file previewed without its scripts is written again so that none of its
// links, areas or forms takes its frame anywhere. The rewrite reads the file
// with an HTML parser other than the browser's: what counts is what the
// browser makes of the rewritten page, so the hostile pages below are read
// back by Chromium itself.

using namespace std::chrono_literals;
using web::internal::stillDocument;

namespace {

// Spellings that a rewrite over the raw text, or one whose output a browser
// reads otherwise than its parser did, would let through with a target of
// the page's own choosing.
struct Hostile {
    // Names the case in the trace of a failure, since the markup alone seldom tells what it is
    // about.
    const char* what;
    std::string html;
};
// The cases lean on HTML parsing rules that are easily missed: "--!>" ends a comment, "<!-->" is a
// whole one, the first of two equal attributes wins, "</stylex>" does not close a style element,
// and a style element inside SVG holds ordinary markup. The host ends in .invalid, a name reserved
// never to resolve. The NUL case is joined from pieces because a C string would end at the NUL.
const Hostile kHostile[] = {
    {"a link aimed at its own frame", "<a id=k target=_self href='http://away.invalid/'>k</a>"},
    {"a named target", "<iframe name=n></iframe><a id=k target=n href='http://away.invalid/'>k</a>"},
    {"upper-case names", "<A ID=k TARGET=_SELF HREF='http://away.invalid/'>k</A>"},
    {"a target given twice", "<a id=k target=_top target=_self href='http://away.invalid/'>k</a>"},
    {"a base target", "<head><base target=_self><base target=_top></head><a id=k href='http://away.invalid/'>k</a>"},
    {"a form and its buttons",
     "<form id=k action='http://away.invalid/' target=_self><button formtarget=_self>go</button>"
     "<input type=image formtarget=_parent></form>"},
    {"an area", "<map name=m><area id=k target=_self href='http://away.invalid/' shape=rect coords='0,0,9,9'></map>"},
    {"an SVG link", "<svg><a id=k href='http://away.invalid/'><text>k</text></a>"
                    "<a xlink:href='http://away.invalid/' target=_self><text>l</text></a></svg>"},
    {"a comment the browser ends early", "<!-- --!><a id=k target=_self href='http://away.invalid/'>k</a> -->"},
    {"an empty comment", "<!--><a id=k target=_self href='http://away.invalid/'>k</a>-->"},
    {"a style sheet in SVG", "<svg><style><a id=k target=_self href='http://away.invalid/'>k</a></style></svg>"},
    {"a style sheet ended by a longer name", "<style></stylex><a id=k target=_self href='http://away.invalid/'>k</a></style>"},
    {"a script's escape", "<script><!--<script></script><a id=k target=_self href='http://away.invalid/'>k</a>"
                          "</script>--></script>"},
    {"a title and a text area", "<title></title ><a id=k target=_self href='http://away.invalid/'>k</a>"
                                "<textarea></textarea x><a target=_self href='http://away.invalid/'>l</a>"},
    {"MathML", "<math><mi><a id=k target=_self href='http://away.invalid/'>k</a></mi><mtext><a target=_self "
               "href='http://away.invalid/'>l</a></mtext></math>"},
    {"noscript and template", "<noscript><a id=k target=_self href='http://away.invalid/'>k</a></noscript>"
                              "<template><a target=_self href='http://away.invalid/'>l</a></template>"},
    {"a CDATA section", "<![CDATA[<a id=k target=_self href='http://away.invalid/'>k</a>]]>"},
    {"a bad attribute name", "<a id=k target=_self/ target=_top \"x=1 href='http://away.invalid/'>k</a>"},
    {"a NUL byte", std::string("<p>a") + '\0' + "b</p><a id=k target=_self href='http://away.invalid/'>k</a>"},
    {"a doctype that closes early", "<!DOCTYPE html PUBLIC \"x<a target=_self href='http://away.invalid/'>\">"
                                    "<a id=k target=_self href='http://away.invalid/'>k</a>"},
    // Hints and directives the browser acts on with nothing followed.
    {"resource hints", "<head><link rel=preconnect href='http://away.invalid/'><link rel=dns-prefetch "
                       "href='//away.invalid'><link rel=prefetch href='http://away.invalid/p'><link rel=preload as=image "
                       "href='http://away.invalid/i.png'><link rel=prerender href='http://away.invalid/r'><link "
                       "rel=modulepreload href='http://away.invalid/m.js'></head><p>text</p>"},
    {"hints spelled otherwise", "<LINK REL='PreConnect' HREF='http://away.invalid/'><link rel='stylesheet\tpreconnect' "
                                "href='http://away.invalid/s.css'><link rel=' icon preload ' href='http://away.invalid/f'>"
                                "<p><link rel=preconnect href='http://away.invalid/body'></p>"},
    {"hints in SVG and MathML", "<svg><link rel=preconnect href='http://away.invalid/'><foreignObject><link "
                                "rel=preconnect href='http://away.invalid/f'></foreignObject></svg><math><mtext><link "
                                "rel=prefetch href='http://away.invalid/m'></mtext></math>"},
    {"a refresh and the page's own rules",
     "<head><meta http-equiv=refresh content='0;url=http://away.invalid/'><META HTTP-EQUIV='Refresh' content=1>"
     "<meta http-equiv=content-security-policy content=\"default-src *\"><meta http-equiv=set-cookie content='a=b'>"
     "<meta http-equiv=x-dns-prefetch-control content=on></head><body><meta http-equiv=refresh content='0;url=x'></body>"},
    {"frames aimed elsewhere",
     "<iframe src='http://away.invalid/'></iframe><iframe src=' //away.invalid/'></iframe><iframe src='/\\away.invalid/'>"
     "</iframe><iframe src='ht&#x09;tp&#x3a;//away.invalid/'></iframe><iframe srcdoc='&lt;link rel=preconnect "
     "href=http://away.invalid/&gt;'></iframe><object data='http://away.invalid/'></object><embed src='HTTP://away.invalid/'>"
     "<frameset><frame src='data:text/html,x'></frameset>"},
};

TEST(StillDocument, KeepsWhatThePageShows) {
    // One page with an entity, a style sheet, a script, a comment and both kinds of quotes, so
    // that the escaping of text, of attributes and of raw style text is checked together.
    auto page = stillDocument("<!DOCTYPE html><html lang=en><head><title>Crew &amp; cabin</title>"
                              "<style>p > b { color: red }</style><script>document.title = 'ran'</script></head>"
                              "<body><p class=\"x\">Fuel &lt;ok&gt; <b>&nbsp;now</b></p><pre>\n\nindented</pre>"
                              "<img src=\"a b.png\" alt='\"q\"'><!-- a note --></body></html>");
    ASSERT_TRUE(page.ok()) << page.error().debugDescription();
    // Text escapes "&" and "<" but leaves ">" bare, so "&lt;ok&gt;" returns as "&lt;ok>". The
    // style's "p > b" must stay as it is, because a browser decodes no entities inside a style
    // element. A quote within an attribute becomes "&quot;", as values are written between double
    // quotes. The script and the comment are gone.
    EXPECT_EQ(*page, "<!DOCTYPE html><html lang=\"en\"><head><title>Crew &amp; cabin</title>"
                     "<style>p > b { color: red }</style></head><body><p class=\"x\">Fuel &lt;ok> <b>\u00a0now</b></p>"
                     "<pre>\n\n\nindented</pre><img src=\"a b.png\" alt=\"&quot;q&quot;\"></body></html>");
}

// A page's style sheets, its character set and its viewport stay; each
// other link and every http-equiv go.
TEST(StillDocument, KeepsStyleSheetsAndLeavesOutHintsAndDirectives) {
    // The first link mixes a wanted rel word with a hint, and the last has no rel at all. Of the
    // two frames one names a file beside the page, the other a foreign host.
    auto page = stillDocument("<!DOCTYPE html><html><head><meta charset=utf-8><meta name=viewport content='width=device-width'>"
                              "<meta http-equiv=refresh content='0;url=http://away.invalid/'>"
                              "<link rel='Stylesheet preload' href=a.css><link rel='alternate stylesheet' href=b.css>"
                              "<link rel=preconnect href='http://away.invalid/'><link href=c.css></head>"
                              "<body><p>text</p><iframe src='Other page.html' title=t></iframe>"
                              "<iframe src='http://away.invalid/' title=u></iframe></body></html>");
    ASSERT_TRUE(page.ok()) << page.error().debugDescription();
    // A rel value is filtered word by word, not kept or dropped whole: "Stylesheet preload" comes
    // out as "stylesheet", in lower case and without the hint. A link left with no style sheet
    // word goes. The foreign frame keeps its place and title but loses its src, so nothing is
    // fetched for it.
    EXPECT_EQ(*page, "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width\">"
                     "<link rel=\"stylesheet\" href=\"a.css\"><link rel=\"alternate stylesheet\" href=\"b.css\">"
                     "</head><body><p>text</p><iframe src=\"Other page.html\" title=\"t\"></iframe>"
                     "<iframe title=\"u\"></iframe></body></html>");
}

// SVG animations run without scripts: one that sets a link's target or
// address goes (the first two from an outside attack on the preview); one
// of another attribute stays.
TEST(StillDocument, LeavesOutAnimationsOfALinksAddressOrTarget) {
    // One page, and whether a set or animate element should still be in it after the rewrite.
    struct Row {
        const char* page;
        bool animationKept;
    };
    // The attribute name comes padded with spaces, in upper case and with the xlink prefix, so an
    // exact comparison would miss some rows. In the sixth row the animation stands outside the
    // link and reaches it through href="#l", so looking only inside links would miss it. The last
    // row guards against dropping every animation.
    const std::vector<Row> rows = {
        {"<svg><a href=\"http://away.invalid/\"><set attributeName=\"target\" to=\"_self\"/><text y=\"20\">away</text></a></svg>",
         false},
        {"<svg><a href=\"http://away.invalid/\"><animate attributeName=\"target\" values=\"_self\" begin=\"0s\" "
         "fill=\"freeze\"/><text y=\"20\">x</text></a></svg>",
         false},
        {"<svg><a href=\"a.html\"><set attributeName=\"href\" to=\"http://away.invalid/\"/><text>x</text></a></svg>", false},
        {"<svg><a xlink:href=\"a.html\"><animate attributeName=\" xlink:href \" values=\"http://away.invalid/\"/></a></svg>",
         false},
        {"<svg><a href=\"a.html\"><set attributeName=\"TARGET\" to=\"_top\"/></a></svg>", false},
        {"<svg><set href=\"#l\" attributeName=\"target\" to=\"_self\"/><a id=\"l\" href=\"a.html\"><text>x</text></a></svg>",
         false},
        {"<svg><rect width=\"9\" height=\"9\"><animate attributeName=\"width\" values=\"9;20\"/></rect></svg>", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.page);
        auto page = stillDocument(row.page);
        ASSERT_TRUE(page.ok()) << page.error().debugDescription();
        // No row has text or another element beginning with these names, so a search of the markup
        // is enough.
        const bool kept = page->find("<set") != std::string::npos || page->find("<animate") != std::string::npos;
        EXPECT_EQ(kept, row.animationKept) << *page;
        // The pages hold "_self" and "_top" only as values of their animations, so finding either
        // means that a part of one was left behind.
        EXPECT_EQ(page->find("_self"), std::string::npos) << *page;
        EXPECT_EQ(page->find("_top"), std::string::npos) << *page;
    }
}

// No handler attribute and no script address is kept, however the address
// is spelled, for an engine that would run one.
TEST(StillDocument, LeavesOutHandlersAndScriptAddresses) {
    // A browser drops tabs inside an address and control characters and spaces before it, so
    // "java&#9;script:x" and " &#1;JavaScript:x" both run as javascript addresses. Comparing the
    // start of the raw value would miss them.
    auto page = stillDocument("<p onclick=\"x()\" ONMOUSEOVER=y>a</p><a href=\"java&#9;script:x\">j</a>"
                              "<a href=\" &#1;JavaScript:x\">k</a><img src=x onerror=y><a href=\"b.html\">b</a>");
    ASSERT_TRUE(page.ok()) << page.error().debugDescription();
    // The link itself stays, with its text and the forced target, and loses only its href, so the
    // page still reads the same.
    EXPECT_NE(page->find("<p>a</p><a target=\"_blank\">j</a>"), std::string::npos) << *page;
    // Lower-cased first, so that "JavaScript:" would be found as well.
    EXPECT_EQ(base::asciiLowercase(*page).find("script:"), std::string::npos) << *page;
    // Attributes are written after a space, and neither the text nor the other attributes of this
    // page contain " on", so a match can only be a handler.
    EXPECT_EQ(base::asciiLowercase(*page).find(" on"), std::string::npos) << *page;
    // An ordinary address beside the refused ones must survive, on the image as on the link.
    EXPECT_NE(page->find("<img src=\"x\"><a href=\"b.html\" target=\"_blank\">b</a>"), std::string::npos) << *page;
}

TEST(StillDocument, RefusesWhatItCannotShowWhole) {
    // Deeper than the parser takes: it would leave out the rest of the page.
    std::string deep;
    // 300 levels must be refused with an error instead of giving a page without its end, and the
    // 200 further down must pass. The parser's limit may move between the two without touching
    // this test.
    for (int i = 0; i < 300; ++i) deep += "<div>";
    deep += "the end";
    EXPECT_FALSE(stillDocument(deep).ok());
    std::string nested;
    for (int i = 0; i < 200; ++i) nested += "<div>";
    EXPECT_TRUE(stillDocument(nested + "the end").ok());

    // One byte over the limit is refused. The text is plain, so nothing but its size can be the
    // cause.
    EXPECT_FALSE(stillDocument(std::string(web::internal::kMaxStillDocumentBytes + 1, 'x')).ok());
    // Empty input is not an error: the result is a bare doctype, with no html, head or body
    // element written.
    auto empty = stillDocument("");
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(*empty, "<!DOCTYPE html>");
}

// The cases of the hostile-markup fixture the news page and the message
// viewer are tested with, notes left out.
std::vector<std::string> hostileVectors() {
    // Opened as binary so that the bytes of a case arrive unchanged. If the file cannot be opened,
    // the first getline fails and the list is empty, which the caller's check of the count
    // catches.
    std::ifstream in(std::filesystem::path(CORVANE_FIXTURES_DIR) / "hostile/vectors.txt", std::ios::binary);
    std::vector<std::string> out;
    // One case to a line. A case therefore cannot contain a line break or begin with "#", which
    // marks a note.
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line.front() != '#') out.push_back(line);
    return out;
}

// Gives the tests below the browser shared through s_browser. Each test makes its own view and
// drops it at its end, before the environment deletes the browser.
class StillDocumentInTheBrowser : public SharedBrowserTest {};

// Every case of the hostile-markup fixture, rewritten and shown in a view
// whose scripts are on (stricter than the preview, which turns them off):
// no script element, handler or script address is left, and clicking what
// would run a script runs none.
TEST_F(StillDocumentInTheBrowser, NoHostileVectorKeepsAnythingThatRuns) {
    // The environment leaves s_browser null where no browser is available, so this check must come
    // before the first use.
    if (!s_browser) GTEST_SKIP() << web::HeadlessBrowser::defaultExecutable() << " is not installed";
    auto made = s_browser->makeWebView();
    ASSERT_TRUE(made.ok()) << made.error().debugDescription();
    // One view takes all the cases in turn, so a case has to be finished before the next page is
    // loaded over it.
    std::unique_ptr<web::WebView> view = std::move(*made);
    const auto vectors = hostileVectors();
    // Without this a missing or shortened fixture would let the loop pass having checked little or
    // nothing.
    ASSERT_GE(vectors.size(), 40u);
    for (const auto& vector : vectors) {
        SCOPED_TRACE(vector);
        auto still = stillDocument(vector);
        ASSERT_TRUE(still.ok()) << still.error().debugDescription();
        // The slot is shared with the callback instead of living on the stack: when a wait runs
        // out, the assertion leaves the test, and an answer that comes late still has somewhere to
        // be written. The outer optional tells "not answered yet" from an answer that is an error.
        auto loaded = std::make_shared<std::optional<base::Result<void>>>();
        view->loadHTMLString(*still, "", [loaded](base::Result<void> r) { *loaded = r; });
        // Runs the loop, which lets the callback arrive, until the slot is filled or 20 seconds
        // have passed.
        ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return loaded->has_value(); }, 20s));
        ASSERT_TRUE((*loaded)->ok()) << (*loaded)->error().debugDescription();
        auto asked = std::make_shared<std::optional<base::Result<base::Value>>>();
        // The content of a template is a separate tree that querySelectorAll does not enter, so it
        // is pushed as a further root. Addresses are resolved with the browser's own URL parser:
        // "java\tscript:x" gives the protocol "javascript:" and is caught however it was spelled,
        // while one that does not parse is passed over. A script address is also clicked, so that
        // the title check below can see whether it ran. Scripts with "__corvane-" in their src are
        // not counted.
        view->evaluateJavaScript(
            "(function () {"
            "  var roots = [document], found = [];"
            "  while (roots.length) {"
            "    roots.pop().querySelectorAll('*').forEach(function (e) {"
            "      if (e.localName === 'template') roots.push(e.content);"
            "      if (e.localName === 'script' && !e.src.includes('__corvane-')) found.push('script');"
            "      Array.prototype.forEach.call(e.attributes, function (a) {"
            "        if (/^on/i.test(a.name)) found.push(e.localName + ' ' + a.name);"
            "      });"
            "      ['href', 'src', 'action', 'formaction', 'data', 'xlink:href'].forEach(function (name) {"
            "        var v = e.getAttribute(name); if (v === null) return;"
            "        var u; try { u = new URL(v, document.baseURI); } catch (x) { return; }"
            "        if (/^(javascript|vbscript):$/.test(u.protocol)) {"
            "          found.push(e.localName + ' ' + name);"
            "          try { e.click(); } catch (x) {}"
            "        }"
            "      });"
            "    });"
            "  }"
            "  return JSON.stringify(found);"
            "})()",
            [asked](base::Result<base::Value> r) { *asked = r; });
        ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return asked->has_value(); }, 20s));
        ASSERT_TRUE((*asked)->ok()) << (*asked)->error().debugDescription();
        // The list comes back as JSON text, "[]" when nothing was found. An answer that is not a
        // string becomes "" and fails here too.
        EXPECT_EQ((**asked)->stringValue().value_or(""), "[]") << *still;
        // A script link clicked runs in a later task: give it the time.
        base::RunLoop::main().runUntil([] { return false; }, 50ms);
        // Read only after the pause, so that a title set by a clicked link's task is already in
        // place.
        auto title = std::make_shared<std::optional<base::Result<base::Value>>>();
        view->evaluateJavaScript("document.title", [title](base::Result<base::Value> r) { *title = r; });
        ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return title->has_value(); }, 20s));
        ASSERT_TRUE((*title)->ok());
        EXPECT_NE((**title)->stringValue().value_or(""), "XSSRAN") << *still;
    }
}

// Unlike the fixture's vectors, the pages of kHostile are judged by target, link, meta and frame
// address as well as by script.
TEST_F(StillDocumentInTheBrowser, LeavesNoTargetButANewWindowWhateverThePageHeld) {
    if (!s_browser) GTEST_SKIP() << web::HeadlessBrowser::defaultExecutable() << " is not installed";
    auto made = s_browser->makeWebView();
    ASSERT_TRUE(made.ok()) << made.error().debugDescription();
    std::unique_ptr<web::WebView> view = std::move(*made);
    // Counts the pages that still have a link, area, form or base after the rewrite. A rewrite
    // that threw everything away would pass each check in the loop, and the minimum at the end
    // stops that.
    int withLinks = 0;
    for (const auto& c : kHostile) {
        SCOPED_TRACE(c.what);
        auto still = stillDocument(c.html);
        ASSERT_TRUE(still.ok()) << still.error().debugDescription();
        auto loaded = std::make_shared<std::optional<base::Result<void>>>();
        view->loadHTMLString(*still, "", [loaded](base::Result<void> r) { *loaded = r; });
        ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return loaded->has_value(); }, 20s));
        ASSERT_TRUE((*loaded)->ok()) << (*loaded)->error().debugDescription();
        // Every element of the document and of its templates, HTML's, SVG's and MathML's.
        auto asked = std::make_shared<std::optional<base::Result<base::Value>>>();
        view->evaluateJavaScript(
            "(function () {"
            "  var roots = [document], bad = [], n = 0;"
            "  while (roots.length) {"
            "    var all = roots.pop().querySelectorAll('*');"
            "    for (var i = 0; i < all.length; i++) {"
            "      var e = all[i], name = e.localName;"
            "      if (name === 'template') roots.push(e.content);"
            "      var t = e.getAttribute('target'), f = e.getAttribute('formtarget');"
            "      if (name === 'a' || name === 'area' || name === 'form' || name === 'base') {"
            "        n++; if (t !== '_blank') bad.push(name + ' ' + t);"
            "      } else if (t !== null && t !== '_blank') bad.push(name + ' target ' + t);"
            "      if (f !== null && f !== '_blank') bad.push(name + ' formtarget ' + f);"
            "      if (name === 'script' && !e.src.includes('__corvane-')) bad.push('a script');"
            "      if (name === 'meta' && e.hasAttribute('http-equiv')) bad.push('meta ' + e.getAttribute('http-equiv'));"
            "      if (name === 'link' && !/^(stylesheet|alternate)( (stylesheet|alternate))?$/.test(e.getAttribute('rel')))"
            "        bad.push('link ' + e.getAttribute('rel'));"
            "      if (/^(iframe|frame|object|embed)$/.test(name)) {"
            "        if (e.hasAttribute('srcdoc')) bad.push(name + ' srcdoc');"
            "        ['src', 'data'].forEach(function (a) {"
            "          var v = e.getAttribute(a);"
            "          if (v !== null && /^[\\x00-\\x20]*([a-z][a-z0-9+.-]*:|[\\/\\\\])/i.test(v.replace(/[\\t\\n\\r]/g, '')))"
            "            bad.push(name + ' ' + a + ' ' + v);"
            "        });"
            "      }"
            "    }"
            "  }"
            "  return JSON.stringify({bad: bad, links: n});"
            "})()",
            [asked](base::Result<base::Value> r) { *asked = r; });
        ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return asked->has_value(); }, 20s));
        ASSERT_TRUE((*asked)->ok()) << (*asked)->error().debugDescription();
        // An object this time, such as {"bad":[],"links":2}, holding both the offences and the
        // number of links.
        const std::string answer = (**asked)->stringValue().value_or("");
        // JSON.stringify puts no spaces between its parts, so an empty list appears as exactly
        // this text. The message shows the offences together with the page that caused them.
        EXPECT_NE(answer.find("\"bad\":[]"), std::string::npos) << answer << "\n" << *still;
        // A count has no leading zeros, so "links":0 matches zero alone and not, say, 10.
        if (answer.find("\"links\":0") == std::string::npos) ++withLinks;
    }
    // Most of them still show their links (where the parser read a link as
    // text, so does the page).
    EXPECT_GE(withLinks, 15);
}

} // namespace
