/*
 * Drives web views in a real headless browser and checks what they do from both sides: what the
 * page sees and what the app's callbacks, or a local HTTP server, are told. A fixture test puts
 * its HTML into a map keyed by address, loads that address through a custom scheme and reads the
 * outcome back by evaluating script. The view answers through callbacks, so the helpers run the
 * main run loop until a result has been stored or a time limit passes. Policies, handlers and
 * settings are put in place before the load or click they should affect. The last tests do without
 * the fixture and watch processes and sockets around browsers of their own.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/Base64.h"
#include "base/URL.h"
#include "base/RunLoop.h"
#include "LoginTestServer.h"
#include "web/HeadlessBrowser.h"
#include "SharedBrowserTest.h"
#include "support/TempDir.h"
#include "ui/Application.h"
#include "web/ScriptCall.h"

// These tests drive a real headless Chromium; they skip only when it is not
// installed (scripts/setup installs it).

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// gtest builds a new fixture object for each test, so the view, the page map and the request log
// start fresh each time, while s_browser comes from the base class and is not rebuilt here. A test
// that shuts a browser down has to make its own instead of using s_browser.
class HeadlessWebView : public SharedBrowserTest {
protected:
    // A skip or a fatal assertion here keeps gtest from running the test body, so the bodies can
    // use m_view without checking it.
    void SetUp() override {
        if (!web::HeadlessBrowser::isAvailable())
            GTEST_SKIP() << web::HeadlessBrowser::defaultExecutable() << " is not installed";
        auto view = s_browser->makeWebView();
        ASSERT_TRUE(view.ok()) << view.error().debugDescription();
        m_view = std::move(view.value());
        // The handler looks the address up when the request arrives, so a test may add pages at
        // any time before the load that needs them. The match is on the whole string: "a.html?new"
        // does not find an entry for "a.html".
        ASSERT_TRUE(m_view
                        ->setURLSchemeHandler("corvane-test",
                                              [this](const web::URLSchemeRequest& request)
                                                  -> base::Result<web::URLSchemeResponse> {
                                                  // Recorded before the lookup, so addresses without a
                                                  // page are logged too. The policy test relies on
                                                  // this to show that a cancelled address was never
                                                  // requested.
                                                  m_schemeRequests.push_back(request.url);
                                                  auto it = m_pages.find(request.url);
                                                  // An address missing from the map becomes an error
                                                  // instead of an empty page, which is how a test
                                                  // provokes a failed load.
                                                  if (it == m_pages.end())
                                                      return base::Error("test", 404, "no such page");
                                                  return web::URLSchemeResponse{base::dataFromString(it->second),
                                                                                "text/html", 200};
                                              })
                        .ok());
    }

    // The callbacks arrive while the main run loop runs, so a plain sleep here would wait for
    // nothing. The result is false when the condition still does not hold after 20 seconds, and
    // callers must check it before reading what they waited for.
    static bool waitFor(const std::function<bool()>& condition) {
        return base::RunLoop::main().runUntil(condition, 20s);
    }

    // Turns the callback into a plain return value. The result sits in a shared_ptr that the
    // callback owns too, so an answer that comes after the time limit writes into live memory and
    // not into a stack frame that is gone.
    base::Result<void> load(const std::string& url) {
        auto done = std::make_shared<std::optional<base::Result<void>>>();
        m_view->loadURL(url, [done](base::Result<void> r) { *done = r; });
        if (!waitFor([&] { return done->has_value(); })) return base::Error("test", 1, "load did not finish");
        return **done;
    }

    // Works as load does, with the same shared storage for late answers. Scripts often end in ";
    // 0" or ", 0" so that the value handed back is a plain number, whatever the call before it
    // returned.
    base::Result<base::Value> evaluate(const std::string& script) {
        auto done = std::make_shared<std::optional<base::Result<base::Value>>>();
        m_view->evaluateJavaScript(script, [done](base::Result<base::Value> r) { *done = r; });
        if (!waitFor([&] { return done->has_value(); })) return base::Error("test", 1, "no answer");
        return **done;
    }

    std::unique_ptr<web::WebView> m_view;
    // Maps the full address, scheme included, to the HTML served for it.
    std::map<std::string, std::string> m_pages;
    // Every address asked of the scheme handler, in order of arrival, repeats included.
    std::vector<std::string> m_schemeRequests;
};


// The bridge is there in the app's own documents only: a site's page, also
// one a page of the app's went to by itself, has neither the bridge nor the
// engine's function behind it.
TEST_F(HeadlessWebView, ASitesPageGetsNoBridge) {
    // The local HTTP server plays the foreign site. Its pages have another origin than those of
    // the custom scheme.
    LoginTestServer server("crew", "s3cret", "Sites");
    server.setPage("/away.html", {200, "text/html; charset=utf-8", "<title>Away</title><p>away</p>", {}});
    // Joins both checks into one string, so a page that has neither object answers
    // "undefined|undefined" and a failure shows which of the two was there.
    const std::string probe = "typeof window.webkit + '|' + typeof window.__corvaneBridgePost";
    // The page notes the type while it is being parsed, so "object" proves that the bridge was in
    // place before the page's own first script ran, not just by the time the test asks.
    m_pages["corvane-test://pages/own.html"] =
        "<title>Own</title><script>window.seen = typeof window.webkit;</script>";
    ASSERT_TRUE(load("corvane-test://pages/own.html").ok());
    EXPECT_EQ(evaluate("window.seen")->stringValue().value_or(""), "object");
    // stringLiteral quotes the server's address as a script string, so the assignment stays valid
    // whatever characters the address holds.
    m_pages["corvane-test://pages/leaves.html"] =
        "<title>Leaves</title><script>location.href = " + web::ScriptCall::stringLiteral(server.url("/away.html")) +
        ";</script>";
    // Lets the page's own move to the other site go through.
    m_view->setNavigationPolicy([](const web::NavigationAction&) { return web::NavigationActionPolicy::Allow; });
    ASSERT_TRUE(load("corvane-test://pages/leaves.html").ok());
    // The answer to load does not say that the onward navigation has finished, so the new title is
    // awaited before the probe runs. Otherwise the probe could still meet the app's page, where
    // the bridge is expected.
    ASSERT_TRUE(waitFor([&] { return m_view->title() == "Away"; }));
    auto away = evaluate(probe);
    ASSERT_TRUE(away.ok()) << away.error().debugDescription();
    EXPECT_EQ(away->stringValue().value_or(""), "undefined|undefined");
    // The same page reached the other way, by a load the app asked for itself, must be without the
    // bridge as well.
    ASSERT_TRUE(load(server.url("/away.html")).ok());
    EXPECT_EQ(evaluate(probe)->stringValue().value_or(""), "undefined|undefined");
}

TEST_F(HeadlessWebView, EvaluatesScriptsToTypedValuesOrTheirError) {
    m_pages["corvane-test://pages/index.html"] = "<title>Index</title><p>hello</p>";
    ASSERT_TRUE(load("corvane-test://pages/index.html").ok());
    EXPECT_EQ(m_view->title(), "Index");
    EXPECT_EQ(m_view->url(), "corvane-test://pages/index.html");
    EXPECT_FALSE(m_view->isLoading());

    // A script and the value it must turn into on the app's side.
    struct Case {
        const char* script;
        base::Value expected;
    };
    // The table covers text, whole and fractional numbers, booleans and nested containers. Both
    // undefined and null become the empty Value, so a caller cannot tell them apart.
    const Case cases[] = {
        {"document.querySelector('p').textContent", base::Value("hello")},
        {"6 * 7", base::Value(42)},
        {"1.5", base::Value(1.5)},
        {"location.protocol === 'https:'", base::Value(true)},
        {"undefined", base::Value()},
        {"null", base::Value()},
        {"({a: [1, 'x'], b: {c: false}})",
         base::Value(base::ValueDictionary{{"a", base::ValueArray{1, "x"}},
                                           {"b", base::ValueDictionary{{"c", false}}}})},
    };
    // A script that fails stops the loop with its source in the message, while a wrong value lets
    // the remaining cases run.
    for (const auto& c : cases) {
        auto result = evaluate(c.script);
        ASSERT_TRUE(result.ok()) << c.script << ": " << result.error().debugDescription();
        EXPECT_EQ(*result, c.expected) << c.script;
    }

    // A throw is a statement and not an expression, so this also shows that whole statements may
    // be passed in. The exception's own message has to survive into the error's description.
    auto thrown = evaluate("throw new TypeError('broken form')");
    ASSERT_FALSE(thrown.ok());
    EXPECT_TRUE(thrown.error().is(web::kWebErrorDomain, web::kWebErrorJavaScriptExceptionOccurred));
    EXPECT_NE(thrown.error().localizedDescription().find("broken form"), std::string::npos);
    // Source that does not parse is reported as an error.
    EXPECT_FALSE(evaluate("function (").ok());
    // A function has no counterpart among the value types, so it must give an error and not an
    // empty value that looks like undefined.
    EXPECT_FALSE(evaluate("(function () {})").ok());

    // The script-call builder's literals survive the engine unchanged.
    std::string tricky = "</script>\xE2\x80\xA8\"'\\";
    // The call built here is String(...) around the literal, which hands its argument straight
    // back. The text holds a closing script tag, the line separator U+2028, both kinds of quote
    // and a backslash, each of which can end or break a carelessly quoted literal.
    auto echoed = evaluate(*web::ScriptCall::make("String", {base::Value(tricky)}));
    ASSERT_TRUE(echoed.ok());
    EXPECT_EQ(echoed->stringValue(), tricky);
}

TEST_F(HeadlessWebView, DeliversScriptMessagesWithBodyAndFrame) {
    std::vector<web::ScriptMessage> messages;
    // The handler keeps a reference to the local vector, so it must not be called after the test
    // body ends. Removing the handlers further down sees to that.
    m_view->addScriptMessageHandler("formDone", [&](const web::ScriptMessage& m) { messages.push_back(m); });
    // The page posts to one name that has a handler and to one that has none. Only messages for
    // "formDone" can reach the vector.
    m_pages["corvane-test://forms/main.html"] =
        "<iframe src='child.html'></iframe><script>"
        "window.webkit.messageHandlers.formDone.postMessage({id: 7, fields: ['a', 'b'], done: true});"
        "window.webkit.messageHandlers.unknown.postMessage('ignored');"
        "</script>";
    m_pages["corvane-test://forms/child.html"] =
        "<script>window.webkit.messageHandlers.formDone.postMessage('from child');</script>";
    ASSERT_TRUE(load("corvane-test://forms/main.html").ok());
    // The page and its iframe post independently and may arrive in either order. The wait
    // therefore goes by count, and the entries are picked by frame below and not by position.
    ASSERT_TRUE(waitFor([&] { return messages.size() >= 2; }));

    auto main = std::find_if(messages.begin(), messages.end(), [](auto& m) { return m.frameInfo.isMainFrame; });
    ASSERT_NE(main, messages.end());
    EXPECT_EQ(main->name, "formDone");
    // The posted object arrives as a typed dictionary with its number, array and boolean intact,
    // not as JSON text.
    EXPECT_EQ(main->body, base::Value(base::ValueDictionary{
                              {"id", 7}, {"fields", base::ValueArray{"a", "b"}}, {"done", true}}));
    EXPECT_EQ(main->frameInfo.url, "corvane-test://forms/main.html");
    // The origin is scheme and host alone, without the path that the frame's url carries.
    EXPECT_EQ(main->frameInfo.securityOrigin, "corvane-test://forms");

    auto child = std::find_if(messages.begin(), messages.end(), [](auto& m) { return !m.frameInfo.isMainFrame; });
    ASSERT_NE(child, messages.end());
    EXPECT_EQ(child->body, base::Value("from child"));
    EXPECT_EQ(child->frameInfo.url, "corvane-test://forms/child.html");

    // Removed handlers hear nothing more.
    m_view->removeAllScriptMessageHandlers();
    messages.clear();
    // The page may still hold the handler object it was given, so posting must not throw in the
    // page even though nobody listens any more.
    ASSERT_TRUE(evaluate("window.webkit.messageHandlers.formDone.postMessage(1); 0").ok());
    // One more round trip gives a message that was delivered by mistake time to arrive before the
    // vector is checked.
    ASSERT_TRUE(evaluate("0").ok());
    EXPECT_TRUE(messages.empty());
}

TEST_F(HeadlessWebView, RunsUserScriptsAtStartAndEndOnce) {
    // The counter adds one per run, so a script that ran twice would leave 2. The recorded
    // readyState tells at which stage of parsing it ran: "loading" means that the parser was still
    // at work.
    m_view->addUserScript({"window.startSeen = document.readyState; window.count = (window.count || 0) + 1;",
                           web::UserScriptInjectionTime::AtDocumentStart, false});
    m_view->addUserScript({"window.startSeen = document.readyState; window.count = (window.count || 0) + 1;",
                           web::UserScriptInjectionTime::AtDocumentStart, false}); // same source: ignored
    // The element looked for is the last one in the page, so the answer is true only when the
    // script ran after the whole body was parsed. A start script would find null.
    m_view->addUserScript({"var endSeen = document.getElementById('late') !== null;",
                           web::UserScriptInjectionTime::AtDocumentEnd, true});
    // Three scripts were added, but the two with the same source count as one.
    EXPECT_EQ(m_view->userScripts().size(), 2u);
    m_pages["corvane-test://pages/scripts.html"] = "<p>x</p><p id='late'>late</p>";
    ASSERT_TRUE(load("corvane-test://pages/scripts.html").ok());

    EXPECT_EQ(*evaluate("window.startSeen"), base::Value("loading"));
    EXPECT_EQ(*evaluate("window.count"), base::Value(1));
    EXPECT_EQ(*evaluate("endSeen"), base::Value(true));

    // Removal cannot undo what already ran in the current document, so the page is loaded again
    // and the new document is asked.
    m_view->removeAllUserScripts();
    ASSERT_TRUE(load("corvane-test://pages/scripts.html").ok());
    EXPECT_EQ(*evaluate("typeof window.count"), base::Value("undefined"));
}

// A book's chapter: its own scripts (elements, files, event attributes,
// "javascript:" links) are held back while the app's user scripts, calls
// and link taps go on.
TEST_F(HeadlessWebView, HeldDocumentScriptsLeaveTheAppsScriptsAndLinks) {
    // The process id in the name keeps test processes running at the same time out of each other's
    // folders.
    fs::path folder = fs::temp_directory_path() / ("headless-held-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    // Each way of running a script sets the title to a different word, so a failure of the last
    // check names the one that got through: "attribute", "link", "error", "inline" or "file".
    std::ofstream(folder / "chapter.html")
        << "<!doctype html><html><head><title>Chapter</title></head><body>"
           "<p id=p onclick=\"document.title = 'attribute'\">text</p><a id=next href='next.html'>next</a>"
           "<a id=js href=\"javascript:document.title = 'link'\">js</a><img src=missing.png "
           "onerror=\"document.title = 'error'\"><script>document.title = 'inline'</script>"
           "<script src='book.js'></script></body></html>";
    std::ofstream(folder / "book.js") << "document.title = 'file';";
    std::ofstream(folder / "next.html") << "<title>Next</title>";
    std::vector<std::string> asked;
    // Records each address before deciding. The tap on next.html is cancelled so that the chapter
    // stays loaded and its title can still be read afterwards.
    m_view->setNavigationPolicy([&](const web::NavigationAction& action) {
        asked.push_back(action.url);
        return action.url.ends_with("next.html") ? web::NavigationActionPolicy::Cancel
                                                 : web::NavigationActionPolicy::Allow;
    });
    // Set before the load, since the chapter's inline script would otherwise run while the page is
    // parsed.
    ASSERT_TRUE(m_view->setDocumentScriptsHeld(true));
    EXPECT_TRUE(m_view->documentScriptsHeld());
    m_view->addUserScript({"window.readerScript = 'ran';", web::UserScriptInjectionTime::AtDocumentEnd, true});
    std::optional<base::Result<void>> done;
    // The folder is passed along with the file so that book.js and the other files beside the
    // chapter are within reach. The script is therefore not missing, only held back.
    m_view->loadFileURL((folder / "chapter.html").string(), folder.string(), [&](base::Result<void> r) { done = r; });
    ASSERT_TRUE(waitFor([&] { return done.has_value(); }));
    ASSERT_TRUE(done->ok()) << done->error().debugDescription();
    auto user = evaluate("window.readerScript");
    ASSERT_TRUE(user.ok()) << user.error().debugDescription();
    EXPECT_EQ(user->stringValue().value_or(""), "ran") << "the app's user scripts run";
    // Clicks the paragraph with the onclick attribute and then the "javascript:" link. Both clicks
    // are made by the app's own call, which must work although the book's scripts do not.
    ASSERT_TRUE(evaluate("document.getElementById('p').click(), document.getElementById('js').click(), 0").ok());
    ASSERT_TRUE(evaluate("document.getElementById('next').click(), 0").ok());
    // The click returns before the policy has been asked, hence the wait on the recorded
    // addresses.
    ASSERT_TRUE(waitFor([&] { return std::any_of(asked.begin(), asked.end(), [](const std::string& url) {
        return url.ends_with("next.html"); }); })) << "a link tap still reaches the app";
    // Read last, after the load, both clicks and the link tap, so each of the page's scripts has
    // had its occasion to change the title.
    auto title = evaluate("document.title");
    ASSERT_TRUE(title.ok());
    EXPECT_EQ(title->stringValue().value_or(""), "Chapter") << "none of the book's scripts ran";
    fs::remove_all(folder);
}

TEST_F(HeadlessWebView, PolicyCancelsAndHandsOffNavigations) {
    std::vector<web::NavigationAction> decided;
    std::vector<std::string> handedOff;
    // The first function decides and the second receives what was handed off. The address alone
    // picks the outcome: "forbidden" is cancelled, "external" goes to the second function, and
    // anything else loads.
    m_view->setNavigationPolicy(
        [&](const web::NavigationAction& a) {
            decided.push_back(a);
            if (a.url.find("forbidden") != std::string::npos) return web::NavigationActionPolicy::Cancel;
            if (a.url.find("external") != std::string::npos) return web::NavigationActionPolicy::HandOff;
            return web::NavigationActionPolicy::Allow;
        },
        [&](const web::NavigationAction& a) { handedOff.push_back(a.url); });
    // The external page has no entry in the map, which does not matter because the navigation is
    // handed off before it is fetched.
    m_pages["corvane-test://pages/start.html"] =
        "<a id='bad' href='corvane-test://pages/forbidden.html'>x</a>"
        "<a id='ext' href='corvane-test://pages/external.html'>y</a>";
    m_pages["corvane-test://pages/forbidden.html"] = "<title>Forbidden</title>";
    ASSERT_TRUE(load("corvane-test://pages/start.html").ok());
    // A load the app starts itself passes the policy too, so a list that is still empty here means
    // that the policy was not consulted.
    ASSERT_FALSE(decided.empty());
    EXPECT_TRUE(decided.back().isMainFrame);

    ASSERT_TRUE(evaluate("document.getElementById('bad').click(); 0").ok());
    // evaluate returns once the click has been made, while the navigation is decided afterwards.
    // The wait reads the newest decision, and the list is known not to be empty by now.
    ASSERT_TRUE(waitFor([&] { return decided.back().url == "corvane-test://pages/forbidden.html"; }));
    EXPECT_EQ(decided.back().navigationType, web::NavigationType::LinkActivated);
    ASSERT_TRUE(evaluate("document.getElementById('ext').click(); 0").ok());
    ASSERT_TRUE(waitFor([&] { return !handedOff.empty(); }));
    EXPECT_EQ(handedOff.front(), "corvane-test://pages/external.html");

    // Neither page was ever asked of the scheme handler nor shown.
    ASSERT_TRUE(evaluate("0").ok());
    EXPECT_EQ(m_view->url(), "corvane-test://pages/start.html");
    // SetUp's handler logs each request, even for missing pages, so a count of zero shows that the
    // cancel came before the page was fetched.
    EXPECT_EQ(std::count(m_schemeRequests.begin(), m_schemeRequests.end(), "corvane-test://pages/forbidden.html"), 0);

    // A refused load reports its failure.
    auto refused = load("corvane-test://pages/forbidden.html");
    EXPECT_FALSE(refused.ok());

    // A new-window request passes the same policy.
    decided.clear();
    // The added query keeps "forbidden" in the address, so the policy cancels this one as well.
    // Because the list was cleared just before, an entry for a new window can only come from this
    // call.
    ASSERT_TRUE(evaluate("window.open('corvane-test://pages/forbidden.html?new'); 0").ok());
    ASSERT_TRUE(waitFor([&] {
        return std::any_of(decided.begin(), decided.end(), [](auto& a) { return a.targetsNewWindow; });
    }));
}

// As in the frame engine: a followed link of the app's own scheme goes to the
// app after the policy allowed it; one of another unknown scheme goes nowhere.
TEST_F(HeadlessWebView, ALinkOfTheAppsOwnSchemeGoesToTheApp) {
    std::vector<std::string> taken;
    // This handler belongs to the application object shared by the whole process and keeps a
    // reference to the local list. It has to be taken out again before the test ends, or a later
    // test's link would write into a list that is gone.
    ui::Application::shared().setAppURLHandler({"corvane"}, [&](const base::URL& url) {
        taken.push_back(url.absoluteString());
        return true;
    });
    std::vector<std::string> decided;
    m_view->setNavigationPolicy(
        [&](const web::NavigationAction& a) {
            // Every address is noted, also the ones that go nowhere, so the test can tell "asked
            // and refused" from "never asked".
            decided.push_back(a.url);
            return a.url.find("refused") != std::string::npos ? web::NavigationActionPolicy::Cancel
                                                                : web::NavigationActionPolicy::Allow;
        },
        {});
    m_pages["corvane-test://pages/links.html"] =
        "<a id='other' href='unknown-scheme://documentation/x'>x</a>"
        "<a id='refused' href='corvane://documentation/refused'>r</a>"
        "<a id='folder' href='corvane://documentation/folderview/Cabin'>Cabin</a>";
    ASSERT_TRUE(load("corvane-test://pages/links.html").ok());
    ASSERT_TRUE(evaluate("for (const id of ['other', 'refused', 'folder']) document.getElementById(id).click(); 0").ok());
    // Only the third link is both allowed by the policy and of a scheme the app takes, so the
    // first entry must be that one.
    ASSERT_TRUE(waitFor([&] { return !taken.empty(); }));
    // A new window for an address of the app's scheme takes the same way to the app as a followed
    // link.
    ASSERT_TRUE(evaluate("window.open('corvane://documentation/viewer?page=2'); 0").ok());
    ASSERT_TRUE(waitFor([&] { return taken.size() == 2; }));
    // Takes the handler out before the checks below, so a failing check cannot leave it behind.
    ui::Application::shared().setAppURLHandler({}, {});
    // Comparing the whole list also proves that the unknown scheme and the refused address did not
    // reach the app.
    EXPECT_EQ(taken, (std::vector<std::string>{"corvane://documentation/folderview/Cabin",
                                               "corvane://documentation/viewer?page=2"}));
    EXPECT_NE(std::find(decided.begin(), decided.end(), "unknown-scheme://documentation/x"), decided.end());
    EXPECT_NE(std::find(decided.begin(), decided.end(), "corvane://documentation/refused"), decided.end());
    EXPECT_EQ(m_view->url(), "corvane-test://pages/links.html") << "the view stays where it was";
}

TEST_F(HeadlessWebView, CustomSchemeAnswersPagesAndFailsUnknownOnes) {
    // The link is relative, so following it shows that addresses of the custom scheme resolve like
    // ordinary ones: "b.html" in docs/a.html becomes docs/b.html.
    m_pages["corvane-test://docs/a.html"] = "<title>A</title><a href='b.html' id='next'>b</a>";
    m_pages["corvane-test://docs/b.html"] = "<title>B</title>";
    ASSERT_TRUE(load("corvane-test://docs/a.html").ok());
    ASSERT_TRUE(evaluate("document.getElementById('next').click(); 0").ok());
    // The title can change while the page is still loading, so both conditions are awaited before
    // the address is read.
    ASSERT_TRUE(waitFor([&] { return m_view->title() == "B" && !m_view->isLoading(); }));
    EXPECT_EQ(m_view->url(), "corvane-test://docs/b.html");

    bool backDone = false;
    // The flag is overwritten at each state change, so it says whether the latest title is "A",
    // not whether it ever was.
    m_view->setStateObserver([&](const web::WebView::State& s) { backDone = s.title == "A"; });
    m_view->goBack();
    ASSERT_TRUE(waitFor([&] { return backDone; }));

    // This address is not in the map. The scheme handler's error must come out as a failed load
    // and not as an empty page that succeeded.
    EXPECT_FALSE(load("corvane-test://docs/missing.html").ok());
}

TEST_F(HeadlessWebView, LoadsHTMLStringsWithTheirBaseOrigin) {
    std::optional<base::Result<void>> done;
    // The second argument is the base address. It becomes the address the view reports, although
    // nothing is fetched from it.
    m_view->loadHTMLString("<title>Inline</title><p>inline body</p>", "corvane-test://base/dir/",
                           [&](base::Result<void> r) { done = r; });
    ASSERT_TRUE(waitFor([&] { return done.has_value(); }));
    ASSERT_TRUE(done->ok()) << done->error().debugDescription();
    EXPECT_EQ(*evaluate("document.querySelector('p').textContent"), base::Value("inline body"));
    EXPECT_EQ(m_view->url(), "corvane-test://base/dir/");

    // Without the reset the wait below would see the first load's result and return at once,
    // before the second load has finished.
    done.reset();
    m_view->loadHTMLString("<p>no base</p>", "", [&](base::Result<void> r) { done = r; });
    ASSERT_TRUE(waitFor([&] { return done.has_value(); }));
    ASSERT_TRUE(done->ok()) << done->error().debugDescription();
    EXPECT_EQ(*evaluate("document.body.textContent"), base::Value("no base"));

    // The view's own tags go after a doctype, which keeps the page out of quirks mode.
    for (const char* html : {"<!DOCTYPE html><p>standard</p>", "\xEF\xBB\xBF\n  <!doctype html>\n<p>standard</p>"}) {
        done.reset();
        // The second sample puts a byte order mark, a line break and spaces before a lower-case
        // doctype, so looking for the exact text at position zero would miss it.
        m_view->loadHTMLString(html, "about:blank#base", [&](base::Result<void> r) { done = r; });
        ASSERT_TRUE(waitFor([&] { return done.has_value(); }));
        ASSERT_TRUE(done->ok()) << done->error().debugDescription();
        // The engine reports "CSS1Compat" in standards mode and "BackCompat" in quirks mode.
        // Anything but white space or comments placed before the doctype would bring the second.
        EXPECT_EQ(*evaluate("document.compatMode"), base::Value("CSS1Compat")) << html;
        // The view adds a base element of its own carrying the given address, and the address must
        // arrive unchanged, fragment included.
        EXPECT_EQ(*evaluate("document.querySelector('base').getAttribute('href')"), base::Value("about:blank#base"));
    }
}

TEST_F(HeadlessWebView, LoadsFilesOnlyInsideTheirFolder) {
    fs::path dir = fs::temp_directory_path() / ("corvane-webfile-" + std::to_string(::getpid()));
    fs::create_directories(dir / "chapter");
    // The space in the file name has to be encoded on the way into a file address, so this also
    // covers the path conversion.
    std::ofstream(dir / "chapter" / "page one.html") << "<title>Chapter</title><p>file page</p>";
    ASSERT_TRUE(load("about:blank").ok());

    std::optional<base::Result<void>> done;
    // The file lies directly in the folder that it may read from, which is the allowed case.
    m_view->loadFileURL((dir / "chapter" / "page one.html").string(), (dir / "chapter").string(),
                        [&](base::Result<void> r) { done = r; });
    ASSERT_TRUE(waitFor([&] { return done.has_value(); }));
    ASSERT_TRUE(done->ok()) << done->error().debugDescription();
    EXPECT_EQ(*evaluate("document.querySelector('p').textContent"), base::Value("file page"));

    done.reset();
    // Naming the root as the readable folder is refused, although the file does lie below it. The
    // callback runs before loadFileURL returns, so the check that follows does not wait.
    m_view->loadFileURL((dir / "chapter" / "page one.html").string(), "/", [&](base::Result<void> r) { done = r; });
    ASSERT_TRUE(done.has_value()); // refused before reaching the browser
    EXPECT_TRUE(done->error().is(web::kWebErrorDomain, web::kWebErrorAccessDenied));
    // Nor does a file address load without a folder.
    auto bare = load("file:///etc/hostname");
    ASSERT_FALSE(bare.ok());
    EXPECT_TRUE(bare.error().is(web::kWebErrorDomain, web::kWebErrorAccessDenied));
    fs::remove_all(dir);
}

// Each round's first load goes into a fresh view, and so a fresh renderer:
// the load the browser's own switch for scripts may not yet hold for.
TEST_F(HeadlessWebView, AViewWithItsScriptsOffRunsNoneOfTheFilesButTheAppsCalls) {
    fs::path dir = fs::temp_directory_path() / ("corvane-webstill-" + std::to_string(::getpid()));
    fs::create_directories(dir / "style");
    // Each paragraph watches one way for the page to run script: "p" the script element, "h" an
    // onload attribute and "j" a "javascript:" link. The title watches an onerror attribute, so a
    // failure tells which way was open.
    std::ofstream(dir / "page.html")
        << "<title>Still</title><link rel=stylesheet href=style/page.css>"
           "<p id=p>as written</p><p id=h>as written</p><p id=j>as written</p>"
           "<script>document.getElementById('p').textContent = 'ran'</script>"
           "<img id=pic src=pic.png onload=\"document.getElementById('h').textContent = 'handler ran'\">"
           "<img src=missing.png onerror=\"document.title = 'handler ran'\">"
           "<a id=a href=\"javascript:void (document.getElementById('j').textContent = 'link ran')\">link</a>";
    // A refresh to a "javascript:" address needs no click and no script element, so it gets a page
    // of its own in which nothing else could have changed the paragraph.
    std::ofstream(dir / "refresh.html")
        << "<title>Refresh</title><p id=p>as written</p>"
           "<meta http-equiv=refresh content=\"0;url=javascript:void (document.getElementById('p').textContent = 'ran')\">";
    // The colour serves as proof that a style sheet beside the file was loaded and applied.
    std::ofstream(dir / "style" / "page.css") << "#p { color: rgb(255, 0, 0) }";
    // The picture has to be one the browser can decode. Otherwise its onload attribute would not
    // fire even with scripts on, and its width could not show that it loaded.
    auto png = base::Base64::decodeLenient("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==");
    ASSERT_TRUE(png.has_value());
    std::ofstream(dir / "pic.png", std::ios::binary).write(reinterpret_cast<const char*>(png->data()),
                                                            static_cast<std::streamsize>(png->size()));

    // Like the fixture's load, but for a file and for the view passed in. The error is wrapped in
    // base::Result<void> because the lambda's return type is deduced and both returns must have
    // the same type.
    auto loadFile = [&](web::WebView& view, const std::string& name) {
        std::optional<base::Result<void>> done;
        view.loadFileURL((dir / name).string(), dir.string(), [&](base::Result<void> r) { done = r; });
        if (!waitFor([&] { return done.has_value(); })) return base::Result<void>(base::Error("test", 1, "no load"));
        return *done;
    };
    // Takes the view as a parameter, since the fixture's evaluate works on m_view only. When no
    // answer comes in time, value_or supplies an error in its place.
    auto evaluateIn = [&](web::WebView& view, const std::string& script) {
        std::optional<base::Result<base::Value>> done;
        view.evaluateJavaScript(script, [&](base::Result<base::Value> r) { done = r; });
        waitFor([&] { return done.has_value(); });
        return done.value_or(base::Error("test", 1, "no answer"));
    };
    // A page whose scripts ran may be another document by now: its answer is the failure's text.
    auto answer = [&](web::WebView& view, const std::string& script) {
        auto read = evaluateIn(view, script);
        return read ? *read : base::Value(read.error().debugDescription());
    };
    // Reads one element's text. A missing element makes the script fail, and answer then passes on
    // the error's text, which shows up in the failed comparison.
    auto text = [&](web::WebView& view, const char* id) {
        return answer(view, std::string("document.getElementById('") + id + "').textContent").stringValue();
    };

    // Keeps the view of the last round alive after the loop, still with its scripts off, for the
    // checks that follow.
    std::unique_ptr<web::WebView> last;
    // Even rounds begin with page.html and odd ones with refresh.html, so in four rounds each file
    // is twice the first into a fresh view.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto made = s_browser->makeWebView();
        ASSERT_TRUE(made.ok()) << made.error().debugDescription();
        auto view = std::move(made.value());
        // Must come before the first load, as that load is the one under test.
        ASSERT_TRUE(view->setContentScriptsEnabled(false));
        EXPECT_FALSE(view->contentScriptsEnabled());
        // Either file comes first into the fresh renderer, in turn.
        const std::vector<std::string> files =
            round % 2 ? std::vector<std::string>{"refresh.html", "page.html"}
                      : std::vector<std::string>{"page.html", "refresh.html"};
        for (const auto& name : files) {
            ASSERT_TRUE(loadFile(*view, name).ok()) << name;
            const bool page = name == "page.html";
            if (page) {
                // Only page.html has the link. The trailing "true" makes the evaluation succeed on
                // the click alone, whatever the link itself does.
                EXPECT_TRUE(evaluateIn(*view, "document.getElementById('a').click(), true").ok());
            }
            // Time for a refresh, a handler or a link to have run.
            base::RunLoop::main().runUntil([] { return false; }, 300ms);
            EXPECT_EQ(text(*view, "p"), "as written") << name;
            // refresh.html has just the one paragraph, so the remaining checks would look for
            // elements it lacks.
            if (!page) continue;
            EXPECT_EQ(text(*view, "h"), "as written") << "an event handler ran";
            EXPECT_EQ(text(*view, "j"), "as written") << "a javascript: address ran";
            EXPECT_EQ(answer(*view, "document.title"), base::Value("Still"));
            // The file's own pictures and styles beside it still load.
            EXPECT_EQ(answer(*view, "document.getElementById('pic').naturalWidth"),
                      base::Value(1));
            EXPECT_EQ(answer(*view, "getComputedStyle(document.getElementById('p')).color"),
                      base::Value("rgb(255, 0, 0)"));
        }
        // Replaces the view kept from the round before, which is destroyed here.
        last = std::move(view);
    }
    // m_view has not been used in this test so far. The load must fail with its scripts still as
    // they were set up, and again after they are switched off.
    EXPECT_FALSE(load("https://example.invalid/").ok()) << "no page of another site";
    ASSERT_TRUE(m_view->setContentScriptsEnabled(false));
    EXPECT_FALSE(load("https://example.invalid/").ok()) << "no page of another site";

    // Nor does markup handed over run, nor is the policy in the way of the app's own calls.
    std::optional<base::Result<void>> done;
    // This view still has its scripts off from the last round. The markup does not come from a
    // file, so the setting has to cover strings handed in as well.
    last->loadHTMLString("<p id=p>as written</p><script>document.getElementById('p').textContent = 'ran'</script>"
                         "<img src=missing.png onerror=\"document.getElementById('p').textContent = 'handler ran'\">",
                         "", [&](base::Result<void> r) { done = r; });
    ASSERT_TRUE(waitFor([&] { return done.has_value(); }));
    ASSERT_TRUE(done->ok()) << done->error().debugDescription();
    // A condition that never holds makes the loop run for the full 300 ms, so a handler that is
    // late still gets its chance before the paragraph is read.
    base::RunLoop::main().runUntil([] { return false; }, 300ms);
    EXPECT_EQ(text(*last, "p"), "as written");
    // An assignment yields the value assigned, so one script both changes the page and reports the
    // change.
    EXPECT_EQ(answer(*last, "document.getElementById('p').textContent = 'set by the app'"),
              base::Value("set by the app"));

    // Turned on again, the same view runs the file's scripts.
    ASSERT_TRUE(last->setContentScriptsEnabled(true));
    EXPECT_TRUE(last->contentScriptsEnabled());
    // The setting shows in the document loaded next, so the file is loaded once more before its
    // script is looked for.
    ASSERT_TRUE(loadFile(*last, "page.html").ok());
    EXPECT_EQ(text(*last, "p"), "ran");
    // The handler runs when the picture has loaded, which may be after the page's own load was
    // reported, so its text is polled.
    EXPECT_TRUE(waitFor([&] { return text(*last, "h") == "handler ran"; }));
    fs::remove_all(dir);
}

TEST_F(HeadlessWebView, FindsTextAndTakesASnapshot) {
    // The word appears in three spellings and the search is for the lower-case one, so a count of
    // 3 means that case is ignored. A search that minded case would find 1.
    m_pages["corvane-test://pages/find.html"] = "<p>Fuel fuel FUEL and oil</p>";
    ASSERT_TRUE(load("corvane-test://pages/find.html").ok());
    std::optional<base::Result<int>> found;
    m_view->findString("fuel", [&](base::Result<int> r) { found = r; });
    ASSERT_TRUE(waitFor([&] { return found.has_value(); }));
    ASSERT_TRUE(found->ok());
    EXPECT_EQ(**found, 3);

    std::optional<base::Result<base::Data>> png;
    m_view->takeSnapshot([&](base::Result<base::Data> r) { png = r; });
    ASSERT_TRUE(waitFor([&] { return png.has_value(); }));
    ASSERT_TRUE(png->ok()) << png->error().debugDescription();
    // A PNG file opens with a signature of eight bytes, so a picture has to be longer than that.
    ASSERT_GT((*png)->size(), 8u);
    // The second to fourth bytes of the signature are the letters "PNG". The first is not a letter
    // and is skipped by the + 1.
    EXPECT_EQ(base::stringFromData(base::ByteView((*png)->data() + 1, 3)), "PNG");
}

// Returns the page text from pdftotext followed by a marker line and the output of pdfinfo, so
// that one string serves both the text and the paper checks. A tool that cannot be run adds
// nothing, and the caller's search then fails with the string shown.
std::string pdfText(const base::Data& pdf) {
    fs::path file = fs::temp_directory_path() / ("corvane-web-" + std::to_string(::getpid()) + ".pdf");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the tools open the file.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(pdf.data()), pdf.size());
    std::string text;
    // The "-" sends the text to standard output, where the pipe picks it up, so no second file is
    // left to remove.
    if (FILE* pipe = ::popen(("pdftotext -layout '" + file.string() + "' - 2>/dev/null").c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
        ::pclose(pipe);
    }
    std::string info;
    if (FILE* pipe = ::popen(("pdfinfo '" + file.string() + "' 2>/dev/null").c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) info.append(buf, n);
        ::pclose(pipe);
    }
    // The name is the same for each call in this process, so the file goes before the next PDF is
    // written.
    fs::remove(file);
    return text + "\n--info--\n" + info;
}

TEST_F(HeadlessWebView, PrintsThePageToAPDFOfTheChosenPaper) {
    if (std::system("command -v pdftotext >/dev/null 2>&1") != 0) GTEST_SKIP() << "pdftotext is not installed";
    m_pages["corvane-test://pages/print.html"] = "<h1>Flight Briefing</h1><p>Gate B42 departs 10:35</p>";
    ASSERT_TRUE(load("corvane-test://pages/print.html").ok());

    // Two papers of different size are printed, so a view that ignored the configuration would
    // fail on at least one of them.
    for (const auto& paper : {web::PDFConfiguration::a4(), web::PDFConfiguration::letter()}) {
        std::optional<base::Result<base::Data>> pdf;
        m_view->createPDF(paper, [&](base::Result<base::Data> r) { pdf = r; });
        ASSERT_TRUE(waitFor([&] { return pdf.has_value(); }));
        ASSERT_TRUE(pdf->ok()) << pdf->error().debugDescription();
        std::string text = pdfText(**pdf);
        EXPECT_NE(text.find("Flight Briefing"), std::string::npos) << text;
        EXPECT_NE(text.find("Gate B42 departs 10:35"), std::string::npos) << text;
        // The browser rounds the paper to its own units, within a point.
        double width = 0, height = 0;
        // This line comes from pdfinfo's part of the string.
        auto size = text.find("Page size:");
        ASSERT_NE(size, std::string::npos) << text;
        // A space in the sscanf format matches a run of spaces of any length, so the column
        // padding after the label does no harm. Both numbers must be read, hence the 2.
        ASSERT_EQ(std::sscanf(text.c_str() + size, "Page size: %lf x %lf", &width, &height), 2);
        EXPECT_NEAR(width, paper.paperWidth, 1.0);
        EXPECT_NEAR(height, paper.paperHeight, 1.0);
    }

    web::PDFConfiguration noRoom;
    // The side margins take 400 each and so 800 of the width together. The refusal arrives before
    // createPDF returns, which is why there is no wait here.
    noRoom.marginLeft = noRoom.marginRight = 400;
    std::optional<base::Result<base::Data>> refused;
    m_view->createPDF(noRoom, [&](base::Result<base::Data> r) { refused = r; });
    ASSERT_TRUE(refused.has_value());
    EXPECT_FALSE(refused->ok());
}

TEST_F(HeadlessWebView, ABrowserThatEndsGivesErrorsNotHangs) {
    // A browser of its own, because this test shuts it down and the shared one has to go on
    // serving other tests.
    web::HeadlessBrowser own({}, base::RunLoop::main());
    auto view = own.makeWebView();
    ASSERT_TRUE(view.ok());
    // A call that works first proves that the later error comes from the shutdown and not from a
    // view that never answered.
    std::optional<base::Result<base::Value>> before;
    (*view)->evaluateJavaScript("1 + 1", [&](base::Result<base::Value> r) { before = r; });
    ASSERT_TRUE(waitFor([&] { return before.has_value(); }));
    ASSERT_TRUE(before->ok());

    own.shutdown();
    EXPECT_FALSE(own.isRunning());
    std::optional<base::Result<base::Value>> after;
    (*view)->evaluateJavaScript("1 + 1", [&](base::Result<base::Value> r) { after = r; });
    // The view outlives its browser. Its callback must still run, with an error, or callers
    // waiting for an answer would hang.
    ASSERT_TRUE(waitFor([&] { return after.has_value(); }));
    EXPECT_FALSE(after->ok());

    // The shared browser is untouched, and a stopped one starts again on demand.
    auto again = own.makeWebView();
    ASSERT_TRUE(again.ok());
    // Nothing calls start again by hand: asking for a view was enough to bring the browser back.
    EXPECT_TRUE(own.isRunning());
}

// A page's download never reaches the browser's own downloads, which would
// save it in the crew's downloads folder or where the browser runs from; the
// full browser (used where the headless shell is missing) does that unless
// told otherwise. Its name is this run's own, so no other file counts.
TEST_F(HeadlessWebView, APageSavesNoFileThroughTheBrowser) {
    if (!web::HeadlessBrowser::isAvailable(web::HeadlessBrowser::kBrowser))
        GTEST_SKIP() << web::HeadlessBrowser::kBrowser << " is not installed";
    web::HeadlessBrowser::Options options;
    // Picks the full browser by name, as the default choice could be the headless shell, in which
    // this case would show nothing.
    options.executable = web::HeadlessBrowser::kBrowser;
    web::HeadlessBrowser own(options, base::RunLoop::main());
    auto view = own.makeWebView();
    ASSERT_TRUE(view.ok()) << view.error().debugDescription();
    const std::string name = "corvane-dropped-" + std::to_string(getpid()) + ".txt";
    // The two places where a saved file could turn up: the working directory and, if HOME is set,
    // its Downloads folder.
    std::vector<fs::path> places = {fs::current_path() / name};
    if (const char* home = std::getenv("HOME")) places.push_back(fs::path(home) / "Downloads" / name);
    std::optional<base::Result<void>> done;
    (*view)->loadHTMLString("<a id=\"save\" href=\"data:text/plain,dropped\" download=\"" + name + "\">save</a>",
                            "about:blank", [&](base::Result<void> r) { done = r; });
    ASSERT_TRUE(waitFor([&] { return done.has_value(); }));
    // The link exists only once the document has loaded, so the click has to wait for this.
    ASSERT_TRUE(done->ok()) << done->error().debugDescription();
    std::optional<base::Result<base::Value>> clicked;
    (*view)->evaluateJavaScript("document.getElementById('save').click(); true",
                                [&](base::Result<base::Value> r) { clicked = r; });
    ASSERT_TRUE(waitFor([&] { return clicked.has_value(); }));
    // Only the click itself must succeed. Whether a file came of it is for the wait below to find
    // out.
    ASSERT_TRUE(clicked->ok());
    const auto dropped = [&] {
        return std::any_of(places.begin(), places.end(), [](const fs::path& p) { return fs::exists(p); });
    };
    // A download that is let through is saved within a moment; none may come.
    EXPECT_FALSE(base::RunLoop::main().runUntil(dropped, 5s));
    // Removes whatever a failing run has saved. With an error_code a missing file, the expected
    // case, raises no exception.
    for (const auto& place : places) {
        std::error_code ec;
        fs::remove(place, ec);
    }
}

TEST_F(HeadlessWebView, TextZoomStaysForLaterDocumentsAndTheScrollMirrorFollowsThePage) {
    // Set before any page is loaded, so the value has to be kept by the view and applied to the
    // document that comes later.
    m_view->setTextZoom(200);
    m_pages["corvane-test://pages/tall.html"] = "<style>html { font-size: 10px }</style><div style='height: 5000px'>tall</div>";
    ASSERT_TRUE(load("corvane-test://pages/tall.html").ok());
    // The size is read again until it fits, since the zoom may take effect after the load is
    // reported. The page asks for 10px, so a zoom of 200 percent makes it 20px.
    ASSERT_TRUE(waitFor([&] {
        auto size = evaluate("getComputedStyle(document.documentElement).fontSize");
        return size.ok() && size->stringValue().value_or("") == "20px";
    }));
    // The block alone is 5000px high and the body's default margins come on top, so the mirrored
    // height ends up above 5000.
    ASSERT_TRUE(waitFor([&] { return m_view->scrollState().contentHeight > 5000; }));
    ASSERT_TRUE(evaluate("window.scrollTo(0, 700), 0").ok());
    // Page to app: the page scrolls itself and the view's copy of the position must follow.
    ASSERT_TRUE(waitFor([&] { return m_view->scrollState().y == 700; }));
    // App to page: the view scrolls and the page's own scrollY must follow. The target differs
    // from 700, so the old position cannot pass for the new one.
    m_view->scrollTo(0, 100);
    ASSERT_TRUE(waitFor([&] {
        auto y = evaluate("window.scrollY");
        return y.ok() && y->asInteger().value_or(0) == 100;
    }));
}

// A login answered each way, as the page and the server see it.
TEST_F(HeadlessWebView, AnswersLoginsAsTheHandlerDecides) {
    using D = web::AuthenticationChallengeDisposition;
    // Basic authentication sends "user:password" in base64, so this is the exact header the server
    // should receive after a good login.
    const std::string good = "Basic " + base::Base64::encode(std::string("crew:s3cret"));

    // One way of answering a login question, with the outcome expected at the page and at the
    // server.
    struct Case {
        const char* name;
        std::function<void(const web::AuthenticationChallenge&, web::AuthenticationChallengeCompletion)> answer;
        bool loads;             // the load completes
        std::string title;      // what the page then shows
        std::string lastLogin;  // the Authorization the server saw last
    };
    std::vector<Case> cases = {
        {"credential, answered later",
         [](const web::AuthenticationChallenge&, web::AuthenticationChallengeCompletion done) {
             // The answer is posted to the run loop and so given after the handler has returned.
             // The completion therefore has to stay usable beyond the call that delivered it.
             base::RunLoop::main().post(
                 [done] { done(D::UseCredential, web::URLCredential{"crew", "s3cret"}); });
         },
         true, "Secret", good},
        {"reject the space",
         [](const web::AuthenticationChallenge&, web::AuthenticationChallengeCompletion done) {
             // Going on without a login is not a failed load: the server's own refusal page is
             // shown, titled "Refused".
             done(D::RejectProtectionSpace, std::nullopt);
         },
         true, "Refused", ""},
        {"credential missing",
         [](const web::AuthenticationChallenge&, web::AuthenticationChallengeCompletion done) {
             // Promising a credential without giving one ends like rejecting the space, with the
             // refusal page.
             done(D::UseCredential, std::nullopt);
         },
         true, "Refused", ""},
        {"default handling",
         [](const web::AuthenticationChallenge&, web::AuthenticationChallengeCompletion done) {
             done(D::PerformDefaultHandling, std::nullopt);
         },
         true, "Refused", ""},
        {"cancel", [](const web::AuthenticationChallenge&,
                      web::AuthenticationChallengeCompletion done) { done(D::CancelAuthenticationChallenge, std::nullopt); },
         false, "", ""},
        {"completion dropped", [](const web::AuthenticationChallenge&, web::AuthenticationChallengeCompletion) {}, false,
         "", ""},
        {"answered twice: the first answer counts",
         [](const web::AuthenticationChallenge&, web::AuthenticationChallengeCompletion done) {
             done(D::UseCredential, web::URLCredential{"crew", "s3cret"});
             // The second call comes after a valid answer and must change nothing, so the page
             // still loads.
             done(D::CancelAuthenticationChallenge, std::nullopt);
         },
         true, "Secret", good},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Browsers remember a login for a server and realm. A new server and a realm named after
        // the case keep one case's login from answering the next one's question.
        std::string realm = std::string("Crew Area: ") + c.name;
        LoginTestServer server("crew", "s3cret", realm);
        server.setPage("/private/secret.html", {200, "text/html", "<title>Secret</title><p>crew only</p>", {}});
        std::vector<web::AuthenticationChallenge> asked;
        m_view->setAuthenticationChallengeHandler(
            [&](const web::AuthenticationChallenge& challenge, web::AuthenticationChallengeCompletion done) {
                asked.push_back(challenge);
                c.answer(challenge, std::move(done));
            });
        m_pages["corvane-test://pages/before.html"] = "<title>Before</title>";
        // Moves off the previous case's document, so a title read later cannot be left over from
        // that case.
        ASSERT_TRUE(load("corvane-test://pages/before.html").ok());
        std::string url = server.url("/private/secret.html");
        auto loaded = load(url);
        EXPECT_EQ(loaded.ok(), c.loads) << (loaded.ok() ? "" : loaded.error().debugDescription());
        // One question per load: an answer must not lead to a second one, and asked[0] is valid
        // from here on.
        ASSERT_EQ(asked.size(), 1u);
        const auto& space = asked[0].protectionSpace;
        EXPECT_EQ(space.authenticationMethod, web::AuthenticationMethod::HTTPBasic);
        EXPECT_EQ(space.realm, realm);
        EXPECT_EQ(space.host, "127.0.0.1");
        EXPECT_EQ(space.protocol, "http");
        EXPECT_EQ(url.find(":" + std::to_string(space.port) + "/"), std::string("http://127.0.0.1").size());
        EXPECT_EQ(asked[0].url, url);
        EXPECT_EQ(asked[0].previousFailureCount, 0);
        if (c.loads) {
            EXPECT_EQ(*evaluate("document.title"), base::Value(c.title));
            // The server keeps the Authorization of each request. The last entry is the one that
            // decided which page was sent.
            EXPECT_EQ(server.authorizations("/private/secret.html").back(), c.lastLogin);
        }
    }
}

TEST_F(HeadlessWebView, APagesOwnRequestsAskForLoginsToo) {
    LoginTestServer server("crew", "s3cret", "Pictures");
    // The page itself needs no login and only the picture does, so the question can come only from
    // the page's own request.
    server.setPage("/page.html", {200, "text/html", "<title>Public</title><img src='/private/chart.png'>", {}});
    server.setPage("/private/chart.png", {200, "image/png", "not really a picture", {}});
    std::vector<std::string> asked;
    m_view->setAuthenticationChallengeHandler(
        [&](const web::AuthenticationChallenge& challenge, web::AuthenticationChallengeCompletion done) {
            asked.push_back(challenge.url);
            done(web::AuthenticationChallengeDisposition::UseCredential, web::URLCredential{"crew", "s3cret"});
        });
    ASSERT_TRUE(load(server.url("/page.html")).ok());
    ASSERT_TRUE(waitFor([&] { return !asked.empty(); }));
    EXPECT_EQ(asked, std::vector<std::string>{server.url("/private/chart.png")});
    // The picture is requested twice: once without a login, which is refused, and once with it.
    // The second request may reach the server after the handler has answered, hence the wait.
    ASSERT_TRUE(waitFor([&] { return server.authorizations("/private/chart.png").size() == 2; }));
    EXPECT_EQ(server.authorizations("/private/chart.png").back(),
              "Basic " + base::Base64::encode(std::string("crew:s3cret")));
}

TEST_F(HeadlessWebView, RefusedCredentialsAreCountedAndNotOfferedForever) {
    LoginTestServer server("crew", "s3cret", "Refusals");
    server.setPage("/private/secret.html", {200, "text/html", "<title>Secret</title>", {}});
    std::vector<int> failures;
    m_view->setAuthenticationChallengeHandler(
        [&](const web::AuthenticationChallenge& challenge, web::AuthenticationChallengeCompletion done) {
            failures.push_back(challenge.previousFailureCount);
            done(web::AuthenticationChallengeDisposition::UseCredential, web::URLCredential{"crew", "wrong"});
        });
    ASSERT_TRUE(load(server.url("/private/secret.html")).ok());
    EXPECT_EQ(*evaluate("document.title"), base::Value("Refused"));
    // The handler offers the same wrong password each time, and the count it is told rises from 0
    // to 4. After these five offers the view stops asking and shows the server's refusal page, so
    // the load ends.
    EXPECT_EQ(failures, (std::vector<int>{0, 1, 2, 3, 4}));

    // A new load starts counting again, so a later right answer is asked for.
    failures.clear();
    // Replaces the first handler and offers the right password this time.
    m_view->setAuthenticationChallengeHandler(
        [&](const web::AuthenticationChallenge& challenge, web::AuthenticationChallengeCompletion done) {
            failures.push_back(challenge.previousFailureCount);
            done(web::AuthenticationChallengeDisposition::UseCredential, web::URLCredential{"crew", "s3cret"});
        });
    server.setPage("/private/other.html", {200, "text/html", "<title>Other</title>", {}});
    ASSERT_TRUE(load(server.url("/private/other.html")).ok());
    EXPECT_EQ(*evaluate("document.title"), base::Value("Other"));
    // A single question with a count of 0 shows that the five refusals of the earlier load were
    // not carried over.
    EXPECT_EQ(failures, (std::vector<int>{0}));
}

// The response policy sees every document response, the app's own answers
// included, and can show, refuse or save it.
TEST_F(HeadlessWebView, ResponsesAreShownRefusedOrSavedAsThePolicyDecides) {
    LoginTestServer server("crew", "s3cret", "Responses");
    const std::string pdf = "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";
    server.setPage("/page.html", {200, "text/html; charset=utf-8", "<title>Page</title>", {}});
    server.setPage("/manual.pdf", {200, "application/pdf", pdf, {}});
    server.setPage("/nothing", {204, "", "", {}});
    // The type alone could be shown as a page. It is the Content-Disposition header that makes it
    // a download, and the quoted file name has a space that must survive.
    server.setPage("/report", {200, "text/plain", "fuel 4200 kg",
                               {{"Content-Disposition", "attachment; filename=\"flight report.txt\""}}});
    server.setPage("/moved", {302, "text/html", "", {{"Location", "/page.html"}}});
    std::string charts;
    // Appends "0", "1", "2" and so on, each followed by a zero byte, until there are at least 3
    // MiB. The content differs all along its length, so lost or swapped pieces would show, and the
    // zero bytes reveal code that treats the body as a C string.
    for (int i = 0; charts.size() < 3u * 1024 * 1024; ++i) charts += std::to_string(i) + '\0';
    server.setPage("/charts.bin", {200, "application/octet-stream", charts, {}});
    m_pages["corvane-test://pages/start.html"] = "<title>Start</title>";

    std::vector<web::NavigationResponse> seen;
    std::vector<base::Result<web::DownloadedResponse>> saved;
    // The 204 is tested first, so a response without content is cancelled whatever is said of its
    // type. Attachments, PDFs and types the browser cannot show are downloaded, and the rest is
    // shown.
    auto decide = [&](const web::NavigationResponse& r) {
        seen.push_back(r);
        if (r.statusCode == 204) return web::NavigationResponsePolicy::Cancel;
        if (r.isAttachment || r.mimeType == "application/pdf" || !r.canShowMIMEType)
            return web::NavigationResponsePolicy::Download;
        return web::NavigationResponsePolicy::Allow;
    };
    m_view->setNavigationResponsePolicy(decide, [&](base::Result<web::DownloadedResponse> d) { saved.push_back(d); });

    // An address with what the policy must be told about its response and what must come of it.
    struct Case {
        std::string url;
        int status;
        std::string mimeType;
        bool attachment;
        std::string filename;
        std::string title;  // shown: the page's; else the start page stays
        std::string saved;  // the body handed to the download handler, if any
    };
    std::vector<Case> cases = {
        {server.url("/page.html"), 200, "text/html", false, "page.html", "Page", ""},
        {server.url("/moved"), 200, "text/html", false, "page.html", "Page", ""}, // the redirect is not asked
        {server.url("/nothing"), 204, "", false, "nothing", "", ""},
        {server.url("/manual.pdf"), 200, "application/pdf", false, "manual.pdf", "", pdf},
        {server.url("/report"), 200, "text/plain", true, "flight report.txt", "", "fuel 4200 kg"},
        // Several pieces of the browser's stream.
        {server.url("/charts.bin"), 200, "application/octet-stream", false, "charts.bin", "", charts},
        {"corvane-test://pages/start.html", 200, "text/html", false, "start.html", "Start", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Goes back to the start page before each case, so that a response which is not shown can
        // be recognised by the title still being "Start".
        ASSERT_TRUE(load("corvane-test://pages/start.html").ok());
        // The start page's own response went through the policy as well and has to be forgotten
        // before the responses of this case are counted.
        seen.clear();
        saved.clear();
        auto loaded = load(c.url);
        // A load counts as done only when its page is shown. A cancelled and a downloaded response
        // both report failure to the caller.
        EXPECT_EQ(loaded.ok(), !c.title.empty());
        // Exactly one response per load, which for "/moved" is the page at the end of the
        // redirect, with status 200 and not 302.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].statusCode, c.status);
        EXPECT_EQ(seen[0].mimeType, c.mimeType);
        EXPECT_EQ(seen[0].isAttachment, c.attachment);
        EXPECT_EQ(seen[0].suggestedFilename, c.filename);
        EXPECT_TRUE(seen[0].isMainFrame);
        EXPECT_EQ(*evaluate("document.title"), base::Value(c.title.empty() ? "Start" : c.title));
        ASSERT_EQ(saved.size(), c.saved.empty() ? 0u : 1u);
        if (!c.saved.empty()) {
            ASSERT_TRUE(saved[0].ok()) << saved[0].error().debugDescription();
            EXPECT_EQ(saved[0]->suggestedFilename, c.filename);
            EXPECT_EQ(saved[0]->mimeType, c.mimeType);
            // Compared inside EXPECT_TRUE so that a mismatch prints the size only and not three
            // megabytes of content.
            EXPECT_TRUE(base::stringFromData(saved[0]->body) == c.saved) << saved[0]->body.size() << " bytes";
        }
    }

    // A file passes the same policy.
    fs::path folder = fs::temp_directory_path() / ("corvane-responses-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::ofstream(folder / "fuel.csv") << "leg,kg\n1,4200\n";
    saved.clear();
    std::optional<base::Result<void>> fileLoad;
    m_view->loadFileURL((folder / "fuel.csv").string(), folder.string(), [&](base::Result<void> r) { fileLoad = r; });
    // The load's callback and the download handler are separate and may come in either order, so
    // the wait is for both.
    ASSERT_TRUE(waitFor([&] { return fileLoad.has_value() && saved.size() == 1; }));
    EXPECT_FALSE(fileLoad->ok());
    ASSERT_TRUE(saved[0].ok()) << saved[0].error().debugDescription();
    EXPECT_EQ(saved[0]->mimeType, "text/csv");
    EXPECT_EQ(saved[0]->suggestedFilename, "fuel.csv");
    EXPECT_EQ(base::stringFromData(saved[0]->body), "leg,kg\n1,4200\n");
    fs::remove_all(folder);

    // A download nobody takes is a refusal.
    m_view->setNavigationResponsePolicy(decide, {});
    // The policy still answers Download, but now there is no handler to receive the body.
    ASSERT_TRUE(load("corvane-test://pages/start.html").ok());
    EXPECT_FALSE(load(server.url("/manual.pdf")).ok());
    EXPECT_EQ(*evaluate("document.title"), base::Value("Start"));
}


} // namespace

namespace {

// The state letter of a process in /proc, or 0 when it is gone.
char processState(pid_t pid) {
    // A process that is gone has no stat file. The stream then reads as empty, no bracket is found
    // and the result is 0.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The second field is the program's name in brackets, and it may itself hold spaces and
    // brackets. Searching for the last one gets past it: in "12 (a) b) S 1" the state is the S two
    // places after the final bracket.
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// Linux lists children per thread that started them, so all threads of the process are gone
// through. With the error_code a pid that has ended gives an empty list and no exception.
std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "children");
        for (pid_t child = 0; in >> child;) found.push_back(child);
    }
    return found;
}

} // namespace

// Run only as the child of the test below: starts a browser and waits to be killed.
TEST(HeadlessBrowserChild, DISABLED_StartsABrowserAndWaits) {
    // The variable is set by the parent test alone, so a run that merely includes disabled tests
    // does not sit here for a minute.
    if (std::getenv("CORVANE_BROWSER_CHILD") == nullptr) GTEST_SKIP();
    web::HeadlessBrowser browser({}, base::RunLoop::main());
    ASSERT_TRUE(browser.start().ok());
    std::printf("browser started\n");
    // Standard output is a pipe here and so is buffered in blocks. Without the flush the parent
    // would not see the line while this process sleeps.
    std::fflush(stdout);
    // The parent kills this process well before the time is up. The limit makes it end by itself
    // if the kill never comes.
    std::this_thread::sleep_for(60s);
}

TEST(HeadlessBrowserLifetime, AKilledProcessTakesItsBrowserWithIt) {
    if (!web::HeadlessBrowser::isAvailable()) GTEST_SKIP() << "no browser";
    int output[2];
    // Close-on-exec keeps both pipe ends out of the spawned program, apart from the copy made as
    // its standard output, since the duplicate does not inherit the flag.
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    // The test binary runs itself, found through /proc so that neither the working directory nor
    // argv matters.
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=HeadlessBrowserChild.DISABLED_StartsABrowserAndWaits";
    std::string disabled = "--gtest_also_run_disabled_tests";
    // posix_spawn takes pointers to writable characters, hence data() on strings that stay alive
    // until the call. The list has to end in a null pointer.
    char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
    // A killed process cannot remove its browser's profile; it lies in this
    // folder, which goes with the test.
    testsupport::TempDir scratch;
    std::vector<std::string> environment{"CORVANE_BROWSER_CHILD=1", "TMPDIR=" + scratch.str()};
    // The child runs its one test whichever share of the tests this run is.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        // Drops gtest's own variables, such as those for sharding, which could make the child
        // leave out the one test it is started for. The inherited TMPDIR goes as well, so the
        // entry set above is the only one.
        if (entry.rfind("GTEST_", 0) != 0 && entry.rfind("TMPDIR=", 0) != 0) environment.emplace_back(*e);
    }
    // Points into the strings of environment, which must not change from here on: adding one could
    // move them and leave these pointers dangling.
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, self.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end has to go, or the read below would never see the end of
    // the output if the child died early.
    close(output[1]);

    std::string seen;
    char buffer[256];
    // Text is collected across reads because the line may arrive in pieces. The loop ends at the
    // line, at the end of the output or at a read error, and the check further down tells these
    // apart.
    for (ssize_t n; seen.find("browser started") == std::string::npos && (n = read(output[0], buffer, sizeof buffer)) > 0;)
        seen.append(buffer, static_cast<std::size_t>(n));
    close(output[0]);
    // Has to be read before the kill: once the parent is dead its children belong to another
    // process and can no longer be found through it.
    const auto browsers = childrenOf(child);
    kill(child, SIGKILL);
    // Reaps the child, so that it is really gone before the browser's end is timed. The assertions
    // come after this, so a failed one cannot leave the child running.
    waitpid(child, nullptr, 0);
    ASSERT_NE(seen.find("browser started"), std::string::npos) << seen;
    ASSERT_FALSE(browsers.empty());

    // Without its parent the browser must end by itself, not linger as an orphan.
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    // A zombie (Z) or dead (X) process has already ended and is only waiting to be collected by
    // its new parent, so it does not count as running.
    auto running = [&] {
        for (pid_t pid : browsers) {
            const char state = processState(pid);
            if (state != 0 && state != 'Z' && state != 'X') return true;
        }
        return false;
    };
    while (running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(running());
    // A negative pid addresses the process group of that number, so helper processes in the
    // browser's group go too. If the group is already gone, the call just fails.
    for (pid_t pid : browsers) kill(-pid, SIGKILL); // leave nothing behind when it failed
}

// The app's sockets are made without close-on-exec (the front end's among
// them). One that lived on in a browser started while it was open stayed open
// for its peer after the app closed it: the page's browser sent its next
// request on that connection and waited for ever.
TEST(HeadlessBrowserLifetime, AConnectionClosedAfterTheBrowserStartedEndsForItsPeer) {
    if (!web::HeadlessBrowser::isAvailable()) GTEST_SKIP() << "no browser";
    int ends[2];
    // Made without SOCK_CLOEXEC on purpose of the check: both ends could pass into a program
    // started from here.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    // Above the descriptors the browser is handed (0 to 4), as the app's are.
    for (int& end : ends) {
        // F_DUPFD returns the lowest free descriptor from 10 up, and the copy has no close-on-exec
        // flag, so it remains one that a child could inherit. Since end is a reference, the new
        // number replaces the old one in the array.
        const int moved = fcntl(end, F_DUPFD, 10);
        ASSERT_GE(moved, 10);
        close(end);
        end = moved;
    }
    web::HeadlessBrowser browser({}, base::RunLoop::main());
    ASSERT_TRUE(browser.start().ok());
    // Closed only after the browser has started, so a copy held by the browser would now be the
    // one thing keeping this end open.
    close(ends[0]);
    pollfd peer{ends[1], POLLIN, 0};
    // The end of a stream counts as readable, so poll returns 1 as soon as the last copy of the
    // other end is closed. If one is still open, it returns 0 after five seconds.
    const int ready = poll(&peer, 1, 5000);
    char byte = 0;
    // Read only when poll reported something, because on a connection still open the call would
    // block. Nothing was ever written, so a result of 0 means the end of the stream, and -1 stands
    // for no news at all.
    const ssize_t got = ready == 1 ? read(ends[1], &byte, 1) : -1;
    close(ends[1]);
    EXPECT_EQ(ready, 1) << "the browser holds the closed end";
    EXPECT_EQ(got, 0);
}
