#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/RunLoop.h"
#include "news/screens/CRMessageHTML.h"
#include "platform/web/SharedBrowserTest.h"
#include "web/HeadlessBrowser.h"
#include "web/ScriptCall.h"
#include "web/WebView.h"

// The news page's sanitiser in a real headless Chromium: what a news text's
// links do when they are clicked.

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The cases of the hostile-markup fixture, notes left out.
std::vector<std::string> hostileVectors() {
    std::vector<std::string> out;
    std::istringstream lines(readText(fs::path(CORVANE_FIXTURES_DIR) / "hostile/vectors.txt"));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line.front() != '#') out.push_back(line);
    return out;
}

// What a document holds that could run or leave: script elements, handler
// attributes, script addresses as the browser resolves them, links to
// another host; as a JSON array of texts, empty when there is none.
const char* kWhatCouldRun =
    "function whatCouldRun(root) {"
    "  var found = [];"
    "  root.querySelectorAll('*').forEach(function (e) {"
    "    if (e.localName === 'script') found.push('script');"
    "    Array.prototype.forEach.call(e.attributes, function (a) {"
    "      if (/^on/i.test(a.name)) found.push(e.localName + ' ' + a.name);"
    "    });"
    "    ['href', 'src', 'action', 'formaction', 'data', 'xlink:href'].forEach(function (name) {"
    "      var v = e.getAttribute(name); if (v === null) return;"
    "      var u; try { u = new URL(v, document.baseURI); } catch (x) { return; }"
    "      if (/^(javascript|vbscript):$/.test(u.protocol)) found.push(e.localName + ' ' + name + ' runs');"
    "      if (u.hostname === 'away.invalid') found.push(e.localName + ' ' + name + ' leaves');"
    "    });"
    "  });"
    "  return found;"
    "}";

class NewsTextInBrowser : public SharedBrowserTest {
protected:
    void SetUp() override {
        if (!web::HeadlessBrowser::isAvailable())
            GTEST_SKIP() << web::HeadlessBrowser::defaultExecutable() << " is not installed";
        auto view = s_browser->makeWebView();
        ASSERT_TRUE(view.ok()) << view.error().debugDescription();
        m_view = std::move(view.value());
        // The page as the app ships it, its script inline, at an address of
        // a site of its own as the frame engine serves it.
        const fs::path folder = fs::path(CORVANE_RESOURCES_DIR) / "Newsticker20";
        std::string page = readText(folder / "newsticker.html");
        const std::string tag = "<script src=\"newsticker.js\"></script>";
        const auto at = page.find(tag);
        ASSERT_NE(at, std::string::npos);
        page.replace(at, tag.size(), "<script>" + readText(folder / "newsticker.js") + "</script>");
        std::optional<base::Result<void>> done;
        m_view->loadHTMLString(page, "http://news.test/Newsticker20/newsticker.html",
                               [&](base::Result<void> r) { done = r; });
        ASSERT_TRUE(waitFor([&] { return done.has_value(); }));
        ASSERT_TRUE(done->ok()) << done->error().debugDescription();
    }

    static bool waitFor(const std::function<bool()>& condition) {
        return base::RunLoop::main().runUntil(condition, 20s);
    }

    base::Result<base::Value> evaluate(const std::string& script) {
        auto done = std::make_shared<std::optional<base::Result<base::Value>>>();
        m_view->evaluateJavaScript(script, [done](base::Result<base::Value> r) { *done = r; });
        if (!waitFor([&] { return done->has_value(); })) return base::Error("test", 1, "no answer");
        return **done;
    }

    // Each link of the sanitised `html`, as the browser resolves it ("" for
    // one without an address); links to a script are clicked.
    std::vector<std::string> sanitisedLinks(const std::string& html) {
        auto links = evaluate("(function () {"
                              "  var body = document.getElementById('news-item-body');"
                              "  body.textContent = '';"
                              "  body.appendChild(window.sanitizedNewsText(" +
                              web::ScriptCall::stringLiteral(html) +
                              "));"
                              "  var out = [];"
                              "  body.querySelectorAll('a').forEach(function (a) {"
                              "    out.push(a.hasAttribute('href') ? a.href : '');"
                              "    if (a.protocol === 'javascript:') a.click();"
                              "  });"
                              "  return JSON.stringify(out);"
                              "})()");
        EXPECT_TRUE(links.ok()) << links.error().debugDescription();
        std::vector<std::string> out;
        const std::string text = links.ok() ? links->stringValue().value_or("[]") : "[]";
        // A JSON array of plain strings: split on the quotes.
        for (std::size_t at = text.find('"'); at != std::string::npos; at = text.find('"', at + 1)) {
            std::size_t end = at + 1;
            std::string item;
            for (; end < text.size() && text[end] != '"'; ++end) {
                if (text[end] == '\\' && end + 1 < text.size()) ++end;
                item += text[end];
            }
            out.push_back(item);
            at = end;
        }
        return out;
    }

    std::unique_ptr<web::WebView> m_view;
};

} // namespace

// The links of an outside attack on the sanitiser (a tab, line feed, carriage
// return or C0 control inside or before "javascript:", a tab or backslashes
// that make a relative address another host's) keep no address; clicked,
// nothing runs. Links to web pages, mail, the app and the page's own files
// stay as they were.
TEST_F(NewsTextInBrowser, LinksAreJudgedAsTheBrowserReadsThem) {
    const auto hostile = sanitisedLinks(readText(fs::path(CORVANE_FIXTURES_DIR) / "hostile/news-links.html"));
    ASSERT_EQ(hostile.size(), 6u);
    for (const auto& href : hostile) EXPECT_EQ(href, "") << "a hostile link kept its address";
    const auto kept = sanitisedLinks("<a href=\"https://example.org/a\">web</a><a href=\" http://example.org/b \">spaced</a>"
                                     "<a href=\"mailto:ops@example.org\">mail</a><a href=\"corvane://news\">app</a>"
                                     "<a href=\"files/notice.pdf\">file</a><a href=\"//example.org/c\">other host</a>"
                                     "<a href=\"JaVaScRiPt:document.title='NEWS-JS-RAN'\">case</a>"
                                     "<a href=\"data:text/html,x\">data</a>");
    EXPECT_EQ(kept, (std::vector<std::string>{"https://example.org/a", "http://example.org/b", "mailto:ops@example.org",
                                              "corvane://news", "http://news.test/Newsticker20/files/notice.pdf", "",
                                              "", ""}));
    // A script link clicked runs in a later task: give it the time.
    base::RunLoop::main().runUntil([] { return false; }, 500ms);
    auto title = evaluate("document.title");
    ASSERT_TRUE(title.ok());
    EXPECT_NE(title->stringValue().value_or(""), "NEWS-JS-RAN");
    EXPECT_EQ(m_view->url(), "http://news.test/Newsticker20/newsticker.html");
}

// Every case of the hostile-markup fixture, sanitised and put into the
// page: nothing of it could run or leave, and clicked, none of its links
// runs anything.
TEST_F(NewsTextInBrowser, NoHostileVectorSurvivesTheSanitiser) {
    const auto vectors = hostileVectors();
    ASSERT_GT(vectors.size(), 40u);
    for (const auto& vector : vectors) {
        SCOPED_TRACE(vector);
        auto found = evaluate(std::string("(function () {") + kWhatCouldRun +
                              "  var body = document.getElementById('news-item-body');"
                              "  body.textContent = '';"
                              "  body.appendChild(window.sanitizedNewsText(" + web::ScriptCall::stringLiteral(vector) + "));"
                              "  var found = whatCouldRun(body);"
                              "  body.querySelectorAll('a').forEach(function (a) {"
                              "    if (a.protocol === 'javascript:') a.click(); });"
                              "  return JSON.stringify(found);"
                              "})()");
        ASSERT_TRUE(found.ok()) << found.error().debugDescription();
        EXPECT_EQ(found->stringValue().value_or(""), "[]");
    }
    base::RunLoop::main().runUntil([] { return false; }, 500ms);
    auto title = evaluate("document.title");
    ASSERT_TRUE(title.ok());
    EXPECT_NE(title->stringValue().value_or(""), "XSSRAN");
}

namespace {

class MessagePageInBrowser : public SharedBrowserTest {
protected:
    void SetUp() override {
        if (!web::HeadlessBrowser::isAvailable())
            GTEST_SKIP() << web::HeadlessBrowser::defaultExecutable() << " is not installed";
        auto view = s_browser->makeWebView();
        ASSERT_TRUE(view.ok()) << view.error().debugDescription();
        m_view = std::move(view.value());
        m_view->setJavaScriptPanelHandler([this](const web::JavaScriptPanel&, web::JavaScriptPanelCompletion done) {
            ++m_panels;
            done(true, std::nullopt);
        });
    }

    static bool waitFor(const std::function<bool()>& condition) {
        return base::RunLoop::main().runUntil(condition, 20s);
    }

    base::Result<base::Value> evaluate(const std::string& script) {
        auto done = std::make_shared<std::optional<base::Result<base::Value>>>();
        m_view->evaluateJavaScript(script, [done](base::Result<base::Value> r) { *done = r; });
        if (!waitFor([&] { return done->has_value(); })) return base::Error("test", 1, "no answer");
        return **done;
    }

    std::unique_ptr<web::WebView> m_view;
    int m_panels = 0;
};

} // namespace

// Every case of the hostile-markup fixture as a message's text, shown as
// the viewer shows it (the page's policy served, the app's head first):
// none of its scripts runs, on load or when its links are clicked, while
// the app's own script does.
TEST_F(MessagePageInBrowser, NoHostileVectorRunsInTheMessagePage) {
    for (const auto& vector : hostileVectors()) {
        SCOPED_TRACE(vector);
        const std::string nonce = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
        ASSERT_TRUE(m_view->setContentPolicy(corvane::CRMessageHTML::contentPolicy(nonce)));
        const auto page = corvane::CRMessageHTML::styledHTML(vector, "", std::string("window.appRan = true;"), nonce);
        std::optional<base::Result<void>> done;
        m_view->loadHTMLString(page, "", [&](base::Result<void> r) { done = r; });
        ASSERT_TRUE(waitFor([&] { return done.has_value(); }));
        auto clicked = evaluate("(function () { document.querySelectorAll('a, button').forEach(function (a) {"
                                " try { a.click(); } catch (e) {} }); return window.appRan === true; })()");
        ASSERT_TRUE(clicked.ok()) << clicked.error().debugDescription();
        EXPECT_EQ(clicked->asBool().value_or(false), true) << "the app's own script ran";
        base::RunLoop::main().runUntil([] { return false; }, 100ms);
        auto title = evaluate("document.title");
        ASSERT_TRUE(title.ok());
        EXPECT_NE(title->stringValue().value_or(""), "XSSRAN");
    }
    EXPECT_EQ(m_panels, 0);
}
