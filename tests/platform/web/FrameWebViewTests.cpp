/*
 * Exercises a web view that lives as a frame inside the front end's page, end to end in a real
 * headless browser. The fixture builds the window, the server, the browser page and then the view;
 * tests act through m_view and check the result from the view's state, from scripts run in the
 * frame or in the page, and from the documents the server's registry holds. Callbacks arrive on
 * the main run loop, so the helpers turn it until an answer is there or a limit passes. Later
 * tests point views at a local LoginTestServer, so that pages of other sites are fetched through
 * the app.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/RunLoop.h"
#include "ui/Application.h"
#include "ui/MainThread.h"
#include "ui/PDFDocumentView.h"
#include "ui/ViewController.h"
#include "ui/WebFrameView.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"
#include "ui/frontend/DocumentRegistry.h"
#include "ui/frontend/FrontEnd.h"
#include "web/FrameWebView.h"
#include "web/HeadlessBrowser.h"
#include "web/ScriptCall.h"
#include "LoginTestServer.h"
#include "SharedBrowserTest.h"

// The front end's page, opened in a real headless Chromium, shows a web view
// as a frame of the frame origin; the frame engine drives it through the page.

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Registry = ui::frontend::DocumentRegistry;

namespace {

// Two web views are in play: m_page is the browser page that shows the front end, and m_view is
// the view under test, drawn as a frame inside it. A script given to the one sees a different
// document and origin from a script given to the other.
class FrameWebView : public SharedBrowserTest {
protected:
    // A skip or a failed assertion returns early and leaves the later members null. googletest
    // still calls TearDown() then, so that has to work on a half-built fixture.
    void SetUp() override {
        if (!web::HeadlessBrowser::isAvailable())
            GTEST_SKIP() << web::HeadlessBrowser::defaultExecutable() << " is not installed";
        if (!fs::exists(fs::path(CORVANE_RESOURCES_DIR) / "frontend/node_modules/preact"))
            GTEST_SKIP() << "the front end's npm packages are not installed (scripts/setup)";
        // The application object is shared by the whole process, so whatever an earlier test left
        // in it is cleared before a scene is connected.
        ui::Application::shared().resetForTests();
        m_scene = ui::Application::shared().connectScene();
        m_window = ui::Window::create(m_scene.get());
        m_window->setFrame(ui::Rect(0, 0, 800, 600));
        auto screen = std::make_shared<ui::ViewController>();
        m_frame = std::make_shared<ui::WebFrameView>(ui::Rect(0, 0, 800, 500));
        m_pdf = std::make_shared<ui::PDFDocumentView>(ui::Rect(0, 0, 800, 500));
        screen->view()->addSubview(m_frame);
        screen->view()->addSubview(m_pdf);
        m_window->setRootViewController(screen);
        m_window->makeKeyAndVisible();

        auto started = ui::frontend::FrontEnd::start({0, std::string(CORVANE_RESOURCES_DIR) + "/frontend", {}});
        ASSERT_TRUE(started) << started.error().localizedDescription();
        m_server = std::move(*started);
        m_browser = s_browser;
        auto page = m_browser->makeWebView();
        ASSERT_TRUE(page.ok()) << page.error().debugDescription();
        m_page = std::move(*page);
        // A browser that starts on a loaded machine may take long; its answer
        // may come after a failed wait, when only shared state is still there.
        auto loaded = std::make_shared<std::optional<base::Result<void>>>();
        m_page->loadURL(m_server->url(), [loaded](base::Result<void> r) { *loaded = r; });
        // Longer than the 20 s of waitFor(), because this wait may include the browser's start.
        ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return loaded->has_value(); }, 90s));
        ASSERT_TRUE((*loaded)->ok()) << (*loaded)->error().debugDescription();
        // A finished load only says that the page's document is there. The frames are drawn by a
        // page connected to the server, so the tests start after that connection exists.
        ASSERT_TRUE(waitFor([&] { return m_server->connectedPages() == 1; }));

        // The 10 s is the view's own load time-out. The last field stays empty here; the printing
        // test fills it with a function that makes headless views.
        web::FrameHost host{m_server->documents(), m_server->pageOrigins(), 10s, {}, {}};
        m_view = web::FrameWebView::make(m_frame, host, base::RunLoop::main());
    }
    // Takes things down against the order of setup: the view works with the server's documents and
    // the page talks to the server, so both go before it. Work still queued on the main loop runs
    // before the shared application is reset.
    void TearDown() override {
        m_view.reset();
        m_page.reset();
        m_browser = nullptr;
        m_server.reset();
        m_window.reset();
        ui::runMainLoopUntilIdle();
        ui::Application::shared().resetForTests();
    }

    // The 20 s exceed the 10 s time-out given to the view, so a load that times out is reported
    // with its own error and not as a failed wait.
    static bool waitFor(const std::function<bool()>& condition) {
        return base::RunLoop::main().runUntil(condition, 20s);
    }
    // Gives the view's own result, or a "test" error if no answer came. The handler owns its
    // result holder through a shared pointer, so an answer that arrives after the wait gave up
    // writes into live memory and not into a stack frame that is gone.
    base::Result<void> loadHTML(const std::string& html, const std::string& base = {}) {
        auto done = std::make_shared<std::optional<base::Result<void>>>();
        m_view->loadHTMLString(html, base, [done](base::Result<void> r) { *done = r; });
        if (!waitFor([&] { return done->has_value(); })) return base::Error("test", 1, "the load did not finish");
        return **done;
    }
    base::Result<void> loadURL(const std::string& url) {
        auto done = std::make_shared<std::optional<base::Result<void>>>();
        m_view->loadURL(url, [done](base::Result<void> r) { *done = r; });
        if (!waitFor([&] { return done->has_value(); })) return base::Error("test", 1, "the load did not finish");
        return **done;
    }
    // Takes the view as an argument so that the same helper can ask the frame (*m_view) or the
    // front end's page around it (*m_page). The main loop turns while it waits, so message and
    // policy handlers may run before it returns.
    base::Result<base::Value> evaluate(web::WebView& view, const std::string& script) {
        auto done = std::make_shared<std::optional<base::Result<base::Value>>>();
        view.evaluateJavaScript(script, [done](base::Result<base::Value> r) { *done = r; });
        if (!waitFor([&] { return done->has_value(); })) return base::Error("test", 1, "no answer");
        return **done;
    }

    // Polls the front end's page until `script` gives `expected`.
    bool pageShows(const std::string& script, const std::string& expected) {
        // The limit is checked between tries only, and evaluate() can itself wait up to 20 s, so a
        // page that does not answer may hold this longer than the limit.
        auto until = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < until) {
            auto value = evaluate(*m_page, script);
            // Only text can match a non-empty expectation, which is why the scripts passed in turn
            // their answers into strings. An answer that is not text counts as empty.
            if (value.ok() && value->stringValue().value_or("") == expected) return true;
            // A condition that is false each time turns runUntil() into a 100 ms pause during
            // which the loop still does its work.
            base::RunLoop::main().runUntil([] { return false; }, 100ms);
        }
        return false;
    }

    // What the page shows of the PDF view, for failure messages.
    std::string pdfSection() {
        // Falls back to the whole body when no PDF view is drawn, and cuts the markup so that a
        // failure message stays readable.
        auto html = evaluate(*m_page, "(document.querySelector('.pdf') || document.body).outerHTML.slice(0, 800)");
        return html.ok() ? html->stringValue().value_or("") : html.error().debugDescription();
    }

    std::shared_ptr<ui::WindowScene> m_scene;
    std::shared_ptr<ui::Window> m_window;
    std::shared_ptr<ui::WebFrameView> m_frame;
    std::shared_ptr<ui::PDFDocumentView> m_pdf;
    std::unique_ptr<ui::frontend::FrontEnd> m_server;
    // Borrowed from the shared fixture, which keeps one browser for several tests; TearDown()
    // clears the pointer and does not end the browser.
    web::HeadlessBrowser* m_browser = nullptr;
    std::unique_ptr<web::WebView> m_page;
    std::unique_ptr<web::WebView> m_view;
};


TEST_F(FrameWebView, RunsScriptsAndCarriesMessagesThroughThePage) {
    std::vector<web::ScriptMessage> messages;
    // The handler and both user scripts are registered before the load: the document's inline
    // script posts its message while the text is still being parsed.
    m_view->addScriptMessageHandler("app", [&](const web::ScriptMessage& m) { messages.push_back(m); });
    // The two scripts leave traces of when they ran: the first stores the ready state it sees, the
    // second needs a body to write to.
    m_view->addUserScript({"window.started = document.readyState;", web::UserScriptInjectionTime::AtDocumentStart});
    m_view->addUserScript({"document.body.dataset.ended = 'yes';", web::UserScriptInjectionTime::AtDocumentEnd});
    ASSERT_TRUE(loadHTML("<!doctype html><title>Frame</title><p>hello frame</p>"
                         "<script>window.webkit.messageHandlers.app.postMessage({n: 1, s: 'x'});</script>")
                    .ok());
    EXPECT_EQ(m_view->title(), "Frame");

    auto sum = evaluate(*m_view, "1 + 2");
    ASSERT_TRUE(sum.ok()) << sum.error().debugDescription();
    EXPECT_EQ(sum->asInteger().value_or(0), 3);
    auto text = evaluate(*m_view, "document.querySelector('p').textContent + '|' + window.started + '|' + "
                                  "document.body.dataset.ended");
    ASSERT_TRUE(text.ok());
    // The three parts come from the paragraph, the script at the start, which saw "loading", and
    // the script at the end.
    EXPECT_EQ(text->stringValue().value_or(""), "hello frame|loading|yes");
    auto thrown = evaluate(*m_view, "throw new Error('broken on purpose')");
    ASSERT_FALSE(thrown.ok());
    EXPECT_NE(thrown.error().localizedDescription().find("broken on purpose"), std::string::npos);

    // The message takes its own way through the page to the app, so it need not be there yet when
    // the evaluations have been answered.
    ASSERT_TRUE(waitFor([&] { return !messages.empty(); }));
    EXPECT_EQ(messages[0].name, "app");
    EXPECT_EQ(messages[0].body.asDictionary()->at("s").stringValue().value_or(""), "x");

    // The frame is another origin than the page: it reaches neither the
    // page's document nor its token.
    auto reach = evaluate(*m_view, "(function () { try { return parent.document.title; } catch (e) { return 'refused'; } })()");
    // The browser throws when a script touches the document of a parent with another origin; the
    // script's catch turns that into a text the test can compare.
    ASSERT_TRUE(reach.ok());
    EXPECT_EQ(reach->stringValue().value_or(""), "refused");
    auto origin = evaluate(*m_view, "location.origin");
    ASSERT_TRUE(origin.ok());
    // The web view's own origin on the frame port: a name under localhost of its own.
    const std::string port = std::to_string(m_server->framePort());
    // regex_match has to cover the whole origin, so nothing may stand before the 32 hex digits or
    // after the port.
    EXPECT_TRUE(std::regex_match(origin->stringValue().value_or(""),
                                 std::regex("http://[0-9a-f]{32}\\.localhost:" + port)))
        << origin->stringValue().value_or("");
    auto where = evaluate(*m_page, "location.origin");
    ASSERT_TRUE(where.ok());
    EXPECT_NE(where->stringValue().value_or(""), origin->stringValue().value_or(""));
}

// A policy the app sets is the documents' header: a script before the
// document's head or inside it runs no matter where the text puts it.
// A load in a frame no page shows waits for a page rather than failing
// after the time-out: the person opens the app's address when they choose
// to. Once a page is there, the time-out counts again.
TEST_F(FrameWebView, ALoadWaitsForAPageToShowItsFrameBeforeItTimesOut) {
    bool shown = false;
    // A time-out of 1 s keeps the test short and is passed three times over by the 3 s wait below.
    web::FrameHost host{m_server->documents(), m_server->pageOrigins(), 1s, {}, {}};
    // The function refers to the local flag, which is declared before the view and therefore
    // outlives it.
    host.pageShown = [&shown] { return shown; };
    // A frame in no window: no page ever draws it, so its load cannot finish.
    auto unseen = web::FrameWebView::make(std::make_shared<ui::WebFrameView>(ui::Rect(0, 0, 100, 100)), host,
                                          base::RunLoop::main());
    auto done = std::make_shared<std::optional<base::Result<void>>>();
    unseen->loadHTMLString("<p>later</p>", {}, [done](base::Result<void> r) { *done = r; });
    // The result of this wait is left unused: it is meant to run its full 3 s, and the check after
    // it is that no answer came.
    base::RunLoop::main().runUntil([&] { return done->has_value(); }, 3s);
    EXPECT_FALSE(done->has_value()) << "failed while no page showed it";
    shown = true;
    // The 1 s time-out counts from the moment a page is there, so the failure is due well inside
    // these 5 s.
    ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return done->has_value(); }, 5s));
    ASSERT_FALSE((*done)->ok());
    EXPECT_EQ((*done)->error().code(), web::kWebErrorTimedOut);
}

TEST_F(FrameWebView, ThePolicyTheAppSetsIsTheDocumentsHeader) {
    // A line break would end the header and start another one, so the value is refused as a whole.
    EXPECT_FALSE(m_view->setContentPolicy("script-src 'self'\r\nX-Other: 1").ok());
    // In this header a comma separates whole policies, so a value holding one is more than the
    // single policy that may be set.
    EXPECT_FALSE(m_view->setContentPolicy("script-src 'self', script-src *").ok());
    ASSERT_TRUE(m_view->setContentPolicy("script-src 'self' 'unsafe-eval'"));
    // The text tries a script before the head, a "<head>" inside an attribute that could mislead a
    // search for the real one, and an inline event handler. The policy lacks 'unsafe-inline', so
    // the browser runs neither the script nor the handler.
    ASSERT_TRUE(loadHTML("<script>document.title = 'ran'</script><head><title>kept</title></head>"
                         "<p title=\"<head>\">x</p><img src=x onerror=\"document.title = 'ran'\">"));
    // The frame's source is the path under which the registry holds the document, so this reads
    // what the server hands to the browser.
    auto served = m_server->documents()->find(Registry::Scope::Frame, m_frame->source());
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->contentSecurityPolicy, "script-src 'self' 'unsafe-eval'");
    EXPECT_EQ(served->body.find("Content-Security-Policy"), std::string::npos) << "not written into the text";
    // The app's own calls still run; the page's scripts did not.
    auto title = evaluate(*m_view, "document.title");
    ASSERT_TRUE(title.ok()) << title.error().debugDescription();
    // Both the script and the handler would have set the title to "ran", so the original title
    // shows that they did not.
    EXPECT_EQ(title->stringValue().value_or(""), "kept");
}

// A message longer than the page that holds the frame takes is refused at
// once, in the frame, with an error its sender sees; a message within it
// still arrives.
TEST_F(FrameWebView, AMessageOverTheCapIsRefusedAtOnceInTheFrame) {
    std::vector<web::ScriptMessage> messages;
    m_view->addScriptMessageHandler("app", [&](const web::ScriptMessage& m) { messages.push_back(m); });
    ASSERT_TRUE(loadHTML("<!doctype html><title>Big</title><p>big</p>").ok());
    // The 40 MB string is built inside the frame, so only the small answer has to travel back. The
    // catch shows that postMessage throws in the sender's own call and does not fail later on the
    // way.
    auto refused = evaluate(*m_view, "(function () { try {"
                                     "  window.webkit.messageHandlers.app.postMessage({s: 'x'.repeat(40 * 1024 * 1024)});"
                                     "  return 'sent'; } catch (e) { return 'refused: ' + e.message; } })()");
    ASSERT_TRUE(refused.ok()) << refused.error().debugDescription();
    EXPECT_EQ(refused->stringValue().value_or(""), "refused: The message is larger than the app takes");
    // The comma operator makes 'sent' the value of the script, so the answer does not depend on
    // what postMessage returns.
    auto sent = evaluate(*m_view, "window.webkit.messageHandlers.app.postMessage({s: 'x'.repeat(60 * 1024)}), 'sent'");
    ASSERT_TRUE(sent.ok());
    ASSERT_TRUE(waitFor([&] { return !messages.empty(); }));
    // One message in total: the refused one did not arrive in part or late. The size check that
    // follows shows the 60 KB body came through uncut.
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].body.asDictionary()->at("s").stringValue().value_or("").size(), 60u * 1024);
}

TEST_F(FrameWebView, ThePageDropsMessagesThatDoNotComeFromTheFrameOrigin) {
    std::vector<web::ScriptMessage> messages;
    m_view->addScriptMessageHandler("app", [&](const web::ScriptMessage& m) { messages.push_back(m); });
    ASSERT_TRUE(loadHTML("<p>quiet</p>").ok());
    // The page itself (another origin than the frames) forges a frame's message.
    auto forged = evaluate(*m_page,
                           "(function () { var f = document.querySelector('iframe');"
                           " window.postMessage({ corvaneFrame: JSON.stringify({ kind: 'post', nonce: 'x',"
                           " message: JSON.stringify({ name: 'app', body: '1' }) }) }, '*'); return !!f; })()");
    ASSERT_TRUE(forged.ok());
    EXPECT_TRUE(forged->asBool().value_or(false));
    // A message of the real frame after it shows that the forged one was passed over, not late.
    ASSERT_TRUE(evaluate(*m_view, "window.webkit.messageHandlers.app.postMessage('real'), 0").ok());
    ASSERT_TRUE(waitFor([&] { return !messages.empty(); }));
    // Exactly one message, and it is the real one; the forged body would have been 1.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].body.stringValue().value_or(""), "real");
}

TEST_F(FrameWebView, LinksAskTheNavigationPolicyAndACustomSchemeAnswers) {
    std::vector<std::string> asked, handed;
    // The address decides the outcome: a mail link is handed to the second function, an address
    // with "refused" in it is cancelled, and the rest may load. Each question is recorded first,
    // whatever the outcome.
    m_view->setNavigationPolicy(
        [&](const web::NavigationAction& action) {
            asked.push_back(action.url);
            if (action.url.starts_with("mailto:")) return web::NavigationActionPolicy::HandOff;
            if (action.url.find("refused") != std::string::npos) return web::NavigationActionPolicy::Cancel;
            return web::NavigationActionPolicy::Allow;
        },
        [&](const web::NavigationAction& action) { handed.push_back(action.url); });
    // The handler writes the requested address into the document, so the text shown later proves
    // which request was answered.
    ASSERT_TRUE(m_view
                    ->setURLSchemeHandler("corvane-test",
                                          [](const web::URLSchemeRequest& r) -> base::Result<web::URLSchemeResponse> {
                                              return web::URLSchemeResponse{
                                                  base::dataFromString("<title>Second</title><p>" + r.url + "</p>"),
                                                  "text/html", 200};
                                          })
                    .ok());
    ASSERT_TRUE(loadHTML("<a id=no href='corvane-test://pages/refused.html'>no</a>"
                         "<a id=mail href='mailto:crew@example.com'>mail</a>"
                         "<a id=yes href='corvane-test://pages/second.html'>yes</a>")
                    .ok());
    // Both clicks happen in one script, the cancelled link first. Waiting for the mail link to be
    // handed over gives the earlier one time to be dealt with too.
    ASSERT_TRUE(evaluate(*m_view, "document.getElementById('no').click(), document.getElementById('mail').click(), 0").ok());
    ASSERT_TRUE(waitFor([&] { return handed.size() == 1; }));
    EXPECT_EQ(handed[0], "mailto:crew@example.com");
    // A document loaded from text without a base has this address, so neither the cancelled nor
    // the handed-off link moved the view.
    EXPECT_EQ(m_view->url(), "about:blank");

    auto clicked = evaluate(*m_view, "document.getElementById('yes').click(), 0");
    // The click starts a navigation away from the document, yet the call that made it must still
    // be answered.
    ASSERT_TRUE(clicked.ok()) << clicked.error().debugDescription();
    ASSERT_TRUE(waitFor([&] { return m_view->title() == "Second" && !m_view->isLoading(); }));
    EXPECT_EQ(m_view->url(), "corvane-test://pages/second.html");
    auto shown = evaluate(*m_view, "document.querySelector('p').textContent");
    ASSERT_TRUE(shown.ok()) << shown.error().debugDescription();
    EXPECT_EQ(shown->stringValue().value_or(""), "corvane-test://pages/second.html");
    // Three clicks make three questions; loading the HTML text itself asked none.
    EXPECT_EQ(asked.size(), 3u);

    // The first document came from text and has no address to fetch again, so going back relies on
    // what the view kept in its history.
    m_view->goBack();
    ASSERT_TRUE(waitFor([&] { return m_view->url() == "about:blank" && !m_view->isLoading(); }));
}

TEST_F(FrameWebView, ALinkOfTheAppsOwnSchemeGoesToTheApp) {
    std::vector<std::string> taken;
    // Returning true tells the application that the link was taken.
    ui::Application::shared().setAppURLHandler({"corvane"}, [&](const base::URL& url) {
        taken.push_back(url.absoluteString());
        return true;
    });
    ASSERT_TRUE(loadHTML("<a id=folder href='corvane://documentation/folderview/Cabin'>Cabin</a>").ok());
    ASSERT_TRUE(evaluate(*m_view, "document.getElementById('folder').click(), 0").ok());
    ASSERT_TRUE(waitFor([&] { return !taken.empty(); }));
    // The handler refers to a vector on this test's stack while the application object outlives
    // the test, so it is removed as soon as it has done its work.
    ui::Application::shared().setAppURLHandler({}, {});
    EXPECT_EQ(taken, (std::vector<std::string>{"corvane://documentation/folderview/Cabin"}));
    EXPECT_EQ(m_view->url(), "about:blank") << "the view stays where it was";
}

// A book's chapter in a frame: its own scripts are held back by the
// documents' policy while the agent, the app's user scripts and link taps go on.
TEST_F(FrameWebView, HeldDocumentScriptsLeaveTheAppsScriptsAndLinks) {
    // The process id in the name keeps test runs that go on at the same time out of each other's
    // folders.
    fs::path folder = fs::temp_directory_path() / ("frame-held-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    // The chapter tries five ways to run a script, and each would set a title of its own:
    // attribute, link, error, inline and file. If one got through, the title would name it.
    std::ofstream(folder / "chapter.html")
        << "<!doctype html><html><head><title>Chapter</title></head><body>"
           "<p id=p onclick=\"document.title = 'attribute'\">text</p><a id=next href='next.html'>next</a>"
           "<a id=js href=\"javascript:document.title = 'link'\">js</a><img src=missing.png "
           "onerror=\"document.title = 'error'\"><script>document.title = 'inline'</script>"
           "<script src='book.js'></script></body></html>";
    std::ofstream(folder / "book.js") << "document.title = 'file';";
    std::ofstream(folder / "next.html") << "<title>Next</title>";
    std::vector<std::string> asked;
    // The next chapter is cancelled so that the view stays on this one; the title read at the end
    // then still belongs to the chapter under test.
    m_view->setNavigationPolicy([&](const web::NavigationAction& action) {
        asked.push_back(action.url);
        return action.url.ends_with("next.html") ? web::NavigationActionPolicy::Cancel
                                                 : web::NavigationActionPolicy::Allow;
    });
    // Set before the load, so the chapter is already served with its scripts held.
    ASSERT_TRUE(m_view->setDocumentScriptsHeld(true));
    EXPECT_TRUE(m_view->documentScriptsHeld());
    m_view->addUserScript({"window.readerScript = 'ran';", web::UserScriptInjectionTime::AtDocumentEnd, true});
    std::optional<base::Result<void>> done;
    m_view->loadFileURL((folder / "chapter.html").string(), folder.string(), [&](base::Result<void> r) { done = r; });
    ASSERT_TRUE(waitFor([&] { return done.has_value(); }));
    ASSERT_TRUE(done->ok()) << done->error().debugDescription();
    auto user = evaluate(*m_view, "window.readerScript");
    ASSERT_TRUE(user.ok()) << user.error().debugDescription();
    EXPECT_EQ(user->stringValue().value_or(""), "ran") << "the app's user scripts run";
    // These two clicks try the onclick attribute and the script link while the chapter is still
    // shown; the ordinary link follows in a call of its own.
    ASSERT_TRUE(evaluate(*m_view, "document.getElementById('p').click(), document.getElementById('js').click(), 0").ok());
    ASSERT_TRUE(evaluate(*m_view, "document.getElementById('next').click(), 0").ok());
    // Looks for one entry and does not compare the whole list, because how many questions were
    // asked is not the point here.
    ASSERT_TRUE(waitFor([&] { return std::any_of(asked.begin(), asked.end(), [](const std::string& url) {
        return url.ends_with("next.html"); }); })) << "a link tap still reaches the app";
    auto title = evaluate(*m_view, "document.title");
    ASSERT_TRUE(title.ok());
    EXPECT_EQ(title->stringValue().value_or(""), "Chapter") << "none of the book's scripts ran";
    fs::remove_all(folder);
}

TEST_F(FrameWebView, AFileLoadsWithItsFolderAndNothingOutsideIt) {
    fs::path folder = fs::temp_directory_path() / ("frame-files-" + std::to_string(::getpid()));
    fs::create_directories(folder / "sub");
    // Read access will be given to "sub" only: the page and its style sheet lie inside it, the
    // secret file one level above.
    std::ofstream(folder / "sub" / "index.html") << "<link rel=stylesheet href='style.css'><p id=p>file page</p>";
    std::ofstream(folder / "sub" / "style.css") << "#p { color: rgb(1, 2, 3); }";
    std::ofstream(folder / "secret.txt") << "secret";
    std::optional<base::Result<void>> done;
    m_view->loadFileURL((folder / "sub" / "index.html").string(), (folder / "sub").string(),
                        [&](base::Result<void> r) { done = r; });
    ASSERT_TRUE(waitFor([&] { return done.has_value(); }));
    ASSERT_TRUE(done->ok()) << done->error().debugDescription();
    // The computed colour is the one from style.css, so the sheet was both served and applied.
    auto colour = evaluate(*m_view, "getComputedStyle(document.getElementById('p')).color");
    ASSERT_TRUE(colour.ok());
    EXPECT_EQ(colour->stringValue().value_or(""), "rgb(1, 2, 3)");
    // A file above the read-access folder is not served, however it is named.
    auto secret = evaluate(*m_view, "var x = new XMLHttpRequest(); x.open('GET', '../secret.txt', false); x.send();"
                                    " x.status");
    ASSERT_TRUE(secret.ok());
    EXPECT_EQ(secret->asInteger().value_or(0), 404);

    // Without the reset the wait below would be satisfied at once by the first load's result.
    done.reset();
    // Here the outside file is the document itself; the load fails instead of widening the folder
    // that was granted.
    m_view->loadFileURL((folder / "secret.txt").string(), (folder / "sub").string(), [&](base::Result<void> r) { done = r; });
    ASSERT_TRUE(waitFor([&] { return done.has_value(); }));
    EXPECT_FALSE(done->ok());
    fs::remove_all(folder);
}

// A file from outside shown only to be read: the frame is drawn in a sandbox
// without scripts and its documents are served under a policy that runs none
// and reads nothing from outside the view's folder; no agent is put into them,
// so the app's own calls are refused rather than left waiting.
TEST_F(FrameWebView, AViewWithItsScriptsOffServesItsFilesWithoutAgentOrScripts) {
    fs::path folder = fs::temp_directory_path() / ("frame-still-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    // A name the browser spells otherwise in its request.
    std::ofstream(folder / "page one.html")
        << "<!doctype html><html><head><title>Still</title></head><body>"
           "<p id=p>as written</p><a target=_self href='http://away.invalid/'>away</a>"
           "<script>document.title = 'ran'</script></body></html>";
    std::ofstream(folder / "other.html") << "<script>parent.postMessage('ran', '*')</script>";
    // Switched off before the load; the view passes the setting on to its frame, which is what
    // makes the page draw it in a sandbox.
    ASSERT_TRUE(m_view->setContentScriptsEnabled(false));
    EXPECT_FALSE(m_view->contentScriptsEnabled());
    EXPECT_FALSE(m_frame->scriptsAllowed());
    std::optional<base::Result<void>> done;
    m_view->loadFileURL((folder / "page one.html").string(), folder.string(), [&](base::Result<void> r) { done = r; });
    ASSERT_TRUE(waitFor([&] { return done.has_value(); }));
    ASSERT_TRUE(done->ok()) << done->error().debugDescription();
    // The view reports the real path with links resolved and the space as it is, while the address
    // served to the browser spells the space "%20".
    EXPECT_EQ(m_view->url(), "file://" + fs::canonical(folder / "page one.html").string());

    // The frame shows a page of the view's own around the file, whose frame
    // may show nothing but the file's folder of this view.
    const std::string source = m_frame->source();
    // Keeps the path up to and including its last slash: "/frame/ab12/x.html" gives
    // "/frame/ab12/".
    const std::string dir = source.substr(0, source.rfind('/') + 1);
    auto around = m_server->documents()->find(Registry::Scope::Frame, source);
    ASSERT_TRUE(around.has_value()) << source;
    const std::string file = dir + "page%20one.html";
    EXPECT_NE(around->body.find("<iframe src=\"" + file + "\""), std::string::npos) << around->body;
    // The label is the path segment that starts at position 7. In "/frame/ab12/x.html" the next
    // slash is at 11, so 11 - 7 = 4 characters, "ab12", are taken.
    const std::string label = dir.substr(7, dir.find('/', 7) - 7);
    // The closing semicolon is part of the text searched for: it proves that the source list ends
    // after this one folder and names nothing further.
    EXPECT_NE(around->contentSecurityPolicy.find("frame-src http://" + label + ".localhost:*" + dir + ";"),
              std::string::npos)
        << around->contentSecurityPolicy;
    EXPECT_NE(around->contentSecurityPolicy.find("default-src 'none'"), std::string::npos);

    // The file, under the address the browser asks for: no agent, no script,
    // and its links would open a window, which the frame may not.
    auto served = m_server->documents()->find(Registry::Scope::Frame, file);
    ASSERT_TRUE(served.has_value()) << file;
    EXPECT_EQ(served->body.find("__corvane-"), std::string::npos) << "no agent in the document";
    EXPECT_EQ(served->body.find("<script"), std::string::npos) << served->body;
    // The file was parsed and written anew, not copied: id=p came back in quotes, and the link's
    // target, "_self" in the file, is now "_blank".
    EXPECT_NE(served->body.find("<p id=\"p\">as written</p><a target=\"_blank\" href=\"http://away.invalid/\">"),
              std::string::npos)
        << served->body;
    // form-action does not fall back to default-src, so it has to be named for forms to be
    // covered.
    EXPECT_NE(served->contentSecurityPolicy.find("form-action 'none'"), std::string::npos);
    EXPECT_NE(served->contentSecurityPolicy.find("script-src 'none'"), std::string::npos)
        << served->contentSecurityPolicy;
    // Pictures, media, fonts, style sheets, frames and requests: from the file's folder only.
    const std::string own = "http://" + label + ".localhost:*" + dir;
    // default-src stands in for the kinds of content that have no directive of their own. The
    // search text again includes the semicolon, so only the folder and data: addresses are listed.
    EXPECT_NE(served->contentSecurityPolicy.find("default-src " + own + " data:;"), std::string::npos)
        << served->contentSecurityPolicy;
    EXPECT_NE(served->contentSecurityPolicy.find("style-src " + own + " 'unsafe-inline' data:;"), std::string::npos)
        << served->contentSecurityPolicy;
    // The folder's other files are held to the same policy, and a page of
    // it (one the file frames) is written again as the file is.
    const std::string other = dir + "other.html";
    auto beside = m_server->documents()->find(Registry::Scope::Frame, other);
    ASSERT_TRUE(beside.has_value()) << other;
    EXPECT_EQ(beside->contentSecurityPolicy, served->contentSecurityPolicy);
    EXPECT_EQ(beside->body.find("<script"), std::string::npos) << beside->body;
    // The page draws the frame without scripts.
    EXPECT_TRUE(pageShows("(document.querySelector('iframe') || {getAttribute: () => 'none'}).getAttribute('sandbox')",
                          "allow-same-origin"));
    auto asked = evaluate(*m_view, "document.title");
    EXPECT_FALSE(asked.ok()) << "the app's calls are refused, not left waiting";
    // Another site's page is not shown by such a view.
    EXPECT_FALSE(loadURL("https://example.invalid/").ok());

    // A page it cannot show whole is an error, and the frame says so.
    {
        // The inner block ends the stream's life, so the file is complete on disk before the view
        // reads it. The 300 open elements nest deeper than the view will write out.
        std::ofstream deep(folder / "deep.html");
        for (int i = 0; i < 300; ++i) deep << "<div>";
    }
    done.reset();
    m_view->loadFileURL((folder / "deep.html").string(), folder.string(), [&](base::Result<void> r) { done = r; });
    ASSERT_TRUE(waitFor([&] { return done.has_value(); }));
    EXPECT_FALSE(done->ok());
    // The folder is derived from the frame's source again, because a load may publish its
    // documents under a new path.
    const std::string deepDir = m_frame->source().substr(0, m_frame->source().rfind('/') + 1);
    auto notShown = m_server->documents()->find(Registry::Scope::Frame, deepDir + "deep.html");
    // The load failed, yet a document is published at the file's address, so the frame shows a
    // notice and not an empty space.
    ASSERT_TRUE(notShown.has_value());
    EXPECT_NE(notShown->body.find("The page could not be shown"), std::string::npos) << notShown->body;

    // An SVG picture, a document with links of its own, is drawn as an
    // image; other XML, which might hold such documents, as its text.
    std::ofstream(folder / "chart.svg") << "<svg xmlns='http://www.w3.org/2000/svg'><a href='http://away.invalid/'>"
                                           "<rect width='9' height='9'/></a></svg>";
    // The namespace makes this XHTML, so a browser that treated it as a document could act on the
    // preconnect link. Served as plain text it is only characters.
    std::ofstream(folder / "data.xml") << "<html xmlns='http://www.w3.org/1999/xhtml'><link rel='preconnect' "
                                          "href='http://away.invalid/'/></html>";
    for (const char* name : {"chart.svg", "data.xml"}) {
        SCOPED_TRACE(name);
        done.reset();
        m_view->loadFileURL((folder / name).string(), folder.string(), [&](base::Result<void> r) { done = r; });
        ASSERT_TRUE(waitFor([&] { return done.has_value(); }));
        ASSERT_TRUE(done->ok()) << done->error().debugDescription();
        const std::string page = m_frame->source();
        const std::string at = page.substr(0, page.rfind('/') + 1);
        auto shown = m_server->documents()->find(Registry::Scope::Frame, page);
        auto file = m_server->documents()->find(Registry::Scope::Frame, at + name);
        ASSERT_TRUE(shown.has_value() && file.has_value());
        // The label was read from the first load and the folder from this one: the view keeps its
        // host name while its path may change.
        const std::string from = "http://" + label + ".localhost:*" + at + ";";
        if (std::string(name) == "chart.svg") {
            EXPECT_NE(shown->body.find("<img src=\"" + at + name + "\""), std::string::npos) << shown->body;
            // A picture needs no inner frame, so neither the markup nor the policy may mention
            // one; the image source is the only folder opened.
            EXPECT_EQ(shown->body.find("<iframe"), std::string::npos) << shown->body;
            EXPECT_NE(shown->contentSecurityPolicy.find("img-src " + from), std::string::npos)
                << shown->contentSecurityPolicy;
            EXPECT_EQ(shown->contentSecurityPolicy.find("frame-src"), std::string::npos);
            EXPECT_EQ(file->mimeType, "image/svg+xml");
        } else {
            EXPECT_NE(shown->body.find("<iframe src=\"" + at + name + "\""), std::string::npos) << shown->body;
            EXPECT_EQ(file->mimeType, "text/plain; charset=utf-8");
        }
    }

    // Turned on again, the next load has its agent and runs scripts.
    ASSERT_TRUE(m_view->setContentScriptsEnabled(true));
    EXPECT_TRUE(m_frame->scriptsAllowed());
    done.reset();
    m_view->loadFileURL((folder / "page one.html").string(), folder.string(), [&](base::Result<void> r) { done = r; });
    ASSERT_TRUE(waitFor([&] { return done.has_value(); }));
    ASSERT_TRUE(done->ok()) << done->error().debugDescription();
    auto title = evaluate(*m_view, "document.title");
    ASSERT_TRUE(title.ok()) << title.error().debugDescription();
    // The file's own script set this title; it is the same file that was shown as "Still" while
    // scripts were off.
    EXPECT_EQ(title->stringValue().value_or(""), "ran");
    fs::remove_all(folder);
}

TEST_F(FrameWebView, APdfIsDrawnAtThePageTheAppKeepsAndABrokenOneShowsAnError) {
    // A three-page document, printed by the headless engine.
    auto printer = m_browser->makeWebView();
    // Printing the sample here spares a binary test file: two forced page breaks in the text give
    // three pages.
    ASSERT_TRUE(printer.ok());
    std::optional<base::Result<void>> loaded;
    (*printer)->loadHTMLString("<p style='page-break-after: always'>Alpha page</p>"
                               "<p style='page-break-after: always'>Bravo page</p><p>Charlie page</p>",
                               "", [&](base::Result<void> r) { loaded = r; });
    ASSERT_TRUE(waitFor([&] { return loaded.has_value(); }));
    std::optional<base::Result<base::Data>> pdf;
    (*printer)->createPDF(web::PDFConfiguration::a4(), [&](base::Result<base::Data> r) { pdf = r; });
    ASSERT_TRUE(waitFor([&] { return pdf.has_value(); }));
    ASSERT_TRUE(pdf->ok());
    // Only the browser's front page draws frames (PDF.js draws in animation frames).
    printer->reset();

    auto& documents = *m_server->documents();
    // The Page scope is used because the front end's own page fetches the PDF, unlike the frame
    // documents looked up elsewhere under the Frame scope. A fresh prefix keeps the two PDFs of
    // this test apart.
    std::string path = Registry::newPrefix(Registry::Scope::Page) + "doc.pdf";
    documents.publish(Registry::Scope::Page, path, {base::stringFromData(**pdf), "application/pdf"});
    std::vector<int> shown;
    // The first function of the delegate hears of page changes that come from the reader; the
    // others are not needed here.
    m_pdf->setDelegate({[&](int page) { shown.push_back(page); }, {}, {}, {}, {}});
    // Pages count from 0, so this is the second one. It is set before there is a source, and the
    // view has to keep it until the document is there.
    m_pdf->goToPage(1);
    m_pdf->setSource(path);
    // The app learns the number of pages only after the browser has opened the document and
    // reported back.
    ASSERT_TRUE(waitFor([&] { return m_pdf->pageCount() == 3; }));
    // The empty fallbacks make the script give '' until the PDF view is drawn, so polling it early
    // does no harm.
    const std::string shownPage = "(document.querySelector('.pdf') || {dataset: {}}).dataset.pageShown || ''";
    const std::string text = "(document.querySelector('.pdf .textLayer') || {}).textContent || ''";
    ASSERT_TRUE(pageShows(shownPage, "1")) << pdfSection();
    EXPECT_TRUE(pageShows(text + ".includes('Bravo page') ? 'yes' : 'no'", "yes"));

    // The app moves the page; the reader's "next" asks the app, which follows.
    m_pdf->goToPage(2);
    ASSERT_TRUE(pageShows(shownPage, "2"));
    EXPECT_TRUE(pageShows(text + ".includes('Charlie page') ? 'yes' : 'no'", "yes"));
    m_pdf->goToPage(0);
    ASSERT_TRUE(pageShows(shownPage, "0"));
    ASSERT_TRUE(evaluate(*m_page, "document.querySelector('.pdf-bar button[aria-label=\"Next page\"]').click(), 0").ok());
    ASSERT_TRUE(waitFor([&] { return m_pdf->pageIndex() == 1; }));
    // Only the click on "Next page" was reported. The app's own goToPage() calls do not come back
    // to it through the delegate.
    EXPECT_EQ(shown, std::vector<int>{1});
    ASSERT_TRUE(pageShows(shownPage, "1"));

    // A broken document: an error on the screen and for the app, nothing worse.
    std::string broken = Registry::newPrefix(Registry::Scope::Page) + "broken.pdf";
    // The data starts like a PDF but breaks off inside its first object.
    documents.publish(Registry::Scope::Page, broken, {"%PDF-1.7\n1 0 obj << /Type /Catalog", "application/pdf"});
    m_pdf->setSource(broken);
    ASSERT_TRUE(waitFor([&] { return m_pdf->error().has_value(); }));
    // The text on the screen is compared with the error the app holds, so the reader and the app
    // get the same message.
    EXPECT_TRUE(pageShows("(document.querySelector('.pdf-error') || {}).textContent || ''", *m_pdf->error()));
    // The front end's page is still connected, so the broken document did not take it down.
    EXPECT_EQ(m_server->connectedPages(), 1);
}

TEST_F(FrameWebView, TextZoomStaysForLaterDocumentsAndTheScrollMirrorFollowsThePage) {
    // Set before any document is loaded, so the zoom has to be kept by the view and applied to the
    // document that follows.
    m_view->setTextZoom(150);
    ASSERT_TRUE(loadHTML("<style>html { font-size: 16px }</style><div style='height: 5000px'>tall</div>").ok());
    auto size = evaluate(*m_view, "getComputedStyle(document.documentElement).fontSize");
    ASSERT_TRUE(size.ok());
    // The document asks for 16px, and 16 * 150 / 100 = 24.
    EXPECT_EQ(size->stringValue().value_or(""), "24px");
    EXPECT_EQ(m_view->textZoom(), 150);

    std::vector<double> seen;
    m_view->setScrollObserver([&](const web::WebView::ScrollState& s) { seen.push_back(s.y); });
    ASSERT_TRUE(evaluate(*m_view, "window.scrollTo(0, 1200), 0").ok());
    // scrollState() is the app's copy of the position. It follows once the frame has reported the
    // scroll, hence the wait.
    ASSERT_TRUE(waitFor([&] { return m_view->scrollState().y == 1200; }));
    // The block alone is 5000 px high and the body's default margins add to it, so the content is
    // higher than that.
    EXPECT_GT(m_view->scrollState().contentHeight, 5000);
    m_view->scrollTo(0, 300);
    // scrollTo() has no handler to wait for, so the frame is asked for its position until it gives
    // the new one.
    ASSERT_TRUE(waitFor([&] {
        auto y = evaluate(*m_view, "window.scrollY");
        return y.ok() && y->asInteger().value_or(0) == 300;
    }));
    m_view->setTextZoom(100);
    // This time the zoom changes while a document is shown, which must take it without being
    // loaded again.
    ASSERT_TRUE(waitFor([&] {
        auto again = evaluate(*m_view, "getComputedStyle(document.documentElement).fontSize");
        return again.ok() && again->stringValue().value_or("") == "16px";
    }));
    EXPECT_FALSE(seen.empty());
}

// The text of a PDF, as pdftotext reads it.
std::string printedText(const base::Data& pdf) {
    // The PDF goes through a temporary file whose stream is destroyed at the end of the writing
    // statement, so the data is complete before the tool starts. The result is empty if the tool
    // cannot be run or finds no text.
    fs::path file = fs::temp_directory_path() / ("corvane-frame-" + std::to_string(::getpid()) + ".pdf");
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(pdf.data()), pdf.size());
    std::string text;
    if (FILE* pipe = ::popen(("pdftotext '" + file.string() + "' - 2>/dev/null").c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
        ::pclose(pipe);
    }
    fs::remove(file);
    return text;
}

TEST_F(FrameWebView, PrintsAndTakesSnapshotsOfItsDocumentInTheHeadlessEngine) {
    // Without a headless engine for it, a frame says what it cannot give.
    std::optional<base::Result<base::Data>> refused, noSnapshot;
    // The fixture's view was made without a function for headless views. Both calls must still be
    // answered, with an error, and not be left waiting.
    m_view->createPDF(web::PDFConfiguration::a4(), [&](base::Result<base::Data> r) { refused = r; });
    m_view->takeSnapshot([&](base::Result<base::Data> r) { noSnapshot = r; });
    ASSERT_TRUE(waitFor([&] { return refused.has_value() && noSnapshot.has_value(); }));
    ASSERT_FALSE(refused->ok());
    EXPECT_NE(refused->error().localizedDescription().find("printing to PDF"), std::string::npos);
    ASSERT_FALSE(noSnapshot->ok());

    // The old view goes first, so that two views do not drive the same frame.
    m_view.reset();
    int copies = 0;
    // The last field makes the headless view in which a copy of the document is rendered; counting
    // its calls shows how often a copy was needed.
    web::FrameHost host{m_server->documents(), m_server->pageOrigins(), 10s, {}, [&] {
                            ++copies;
                            return m_browser->makeWebView();
                        }};
    m_view = web::FrameWebView::make(m_frame, host, base::RunLoop::main());
    std::vector<std::string> posted;
    m_view->addScriptMessageHandler("app", [&](const web::ScriptMessage& m) { posted.push_back(m.name); });
    // The script does two jobs: its paragraph shows whether user scripts also ran in the printed
    // copy, and its message tells that the frame has loaded, or would give away a copy that
    // reached the app.
    m_view->addUserScript({"document.body.insertAdjacentHTML('beforeend', '<p>Added by the app</p>');"
                           " window.webkit.messageHandlers.app.postMessage('loaded');",
                           web::UserScriptInjectionTime::AtDocumentEnd});
    ASSERT_TRUE(m_view
                    ->setURLSchemeHandler("corvane-test",
                                          [](const web::URLSchemeRequest&) -> base::Result<web::URLSchemeResponse> {
                                              return web::URLSchemeResponse{
                                                  base::dataFromString("<h1>Scheme Briefing</h1>"), "text/html", 200};
                                          })
                    .ok());
    fs::path folder = fs::temp_directory_path() / ("frame-print-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::ofstream(folder / "brief.html") << "<h1>File Briefing</h1>";

    // One entry for each kind of source a document can have; the heading differs, so the printed
    // text shows that the right one was rendered.
    struct Case {
        const char* name;
        std::function<base::Result<void>()> load;
        const char* text;
    } cases[] = {
        {"string", [&] { return loadHTML("<h1>Inline Briefing</h1>", "corvane-test://pages/"); }, "Inline Briefing"},
        {"scheme", [&] { return loadURL("corvane-test://pages/brief.html"); }, "Scheme Briefing"},
        {"file",
         [&] {
             std::optional<base::Result<void>> done;
             m_view->loadFileURL((folder / "brief.html").string(), folder.string(),
                                 [&](base::Result<void> r) { done = r; });
             if (!waitFor([&] { return done.has_value(); })) return base::Result<void>(base::Error("test", 1, "late"));
             return *done;
         },
         "File Briefing"},
    };
    // Without the tool the test still checks that a PDF was made, and only leaves out reading its
    // text.
    bool canRead = std::system("command -v pdftotext >/dev/null 2>&1") == 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto loaded = c.load();
        ASSERT_TRUE(loaded.ok()) << loaded.error().debugDescription();
        // Waits for the message of the frame's own load and then clears the list, so anything
        // found in it afterwards could only come from a rendered copy.
        ASSERT_TRUE(waitFor([&] { return !posted.empty(); }));
        posted.clear();

        std::optional<base::Result<base::Data>> pdf, png;
        m_view->createPDF(web::PDFConfiguration::letter(), [&](base::Result<base::Data> r) { pdf = r; });
        ASSERT_TRUE(waitFor([&] { return pdf.has_value(); }));
        ASSERT_TRUE(pdf->ok()) << pdf->error().debugDescription();
        ASSERT_GT((*pdf)->size(), 4u);
        EXPECT_EQ(base::stringFromData(base::ByteView((*pdf)->data(), 4)), "%PDF");
        if (canRead) {
            std::string text = printedText(**pdf);
            EXPECT_NE(text.find(c.text), std::string::npos) << text;
            EXPECT_NE(text.find("Added by the app"), std::string::npos) << text;
        }
        m_view->takeSnapshot([&](base::Result<base::Data> r) { png = r; });
        ASSERT_TRUE(waitFor([&] { return png.has_value(); }));
        ASSERT_TRUE(png->ok()) << png->error().debugDescription();
        ASSERT_GT((*png)->size(), 8u);
        // A PNG file starts with one non-text byte followed by the letters "PNG", hence the offset
        // of 1; the whole signature is 8 bytes long.
        EXPECT_EQ(base::stringFromData(base::ByteView((*png)->data() + 1, 3)), "PNG");
        // The copies rendered never reached the app's message handlers.
        EXPECT_TRUE(posted.empty());
    }
    // Three documents, each printed once and photographed once: 3 * 2 = 6 copies, so a copy is not
    // kept for a second use.
    EXPECT_EQ(copies, 6);
    fs::remove_all(folder);
}

TEST_F(FrameWebView, TheAppsOwnAnswersPassTheResponsePolicy) {
    std::map<std::string, web::URLSchemeResponse> answers = {
        {"corvane-test://pages/next.html", {base::dataFromString("<title>Next</title>"), "text/html", 200}},
        {"corvane-test://pages/empty", {{}, "text/html", 204}},
        {"corvane-test://pages/manual.pdf", {base::dataFromString("%PDF-1.4 manual"), "application/pdf", 200}},
    };
    // at() throws for an address that is not in the table, so the handler answers just the three
    // listed requests.
    ASSERT_TRUE(m_view
                    ->setURLSchemeHandler("corvane-test",
                                          [&](const web::URLSchemeRequest& r) -> base::Result<web::URLSchemeResponse> {
                                              return answers.at(r.url);
                                          })
                    .ok());
    std::vector<web::NavigationResponse> seen;
    std::vector<web::DownloadedResponse> saved;
    // The status is looked at first, so the empty 204 answer is cancelled whatever its type; a PDF
    // or a type the view cannot show is downloaded, and the rest is shown.
    m_view->setNavigationResponsePolicy(
        [&](const web::NavigationResponse& r) {
            seen.push_back(r);
            if (r.statusCode == 204) return web::NavigationResponsePolicy::Cancel;
            if (!r.canShowMIMEType || r.mimeType == "application/pdf") return web::NavigationResponsePolicy::Download;
            return web::NavigationResponsePolicy::Allow;
        },
        [&](base::Result<web::DownloadedResponse> d) {
            ASSERT_TRUE(d.ok());
            saved.push_back(*d);
        });

    struct Case {
        std::string url;
        int status;
        bool shown;
        bool savedAs; // handed to the download handler
    } cases[] = {
        {"corvane-test://pages/next.html", 200, true, false},
        {"corvane-test://pages/empty", 204, false, false},
        {"corvane-test://pages/manual.pdf", 200, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Each case starts from the same known document, so the address and title afterwards tell
        // whether the view moved. The lists are cleared after this load, so they count the case's
        // own response only.
        ASSERT_TRUE(loadHTML("<title>Start</title>").ok());
        seen.clear();
        saved.clear();
        // For the caller a cancelled load and one turned into a download both end as a failure,
        // because no new document is shown.
        EXPECT_EQ(loadURL(c.url).ok(), c.shown);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].url, c.url);
        EXPECT_EQ(seen[0].statusCode, c.status);
        EXPECT_EQ(m_view->url(), c.shown ? c.url : "about:blank");
        auto title = evaluate(*m_view, "document.title");
        ASSERT_TRUE(title.ok());
        EXPECT_EQ(title->stringValue().value_or(""), c.shown ? "Next" : "Start");
        ASSERT_EQ(saved.size(), c.savedAs ? 1u : 0u);
        if (c.savedAs) {
            // The answer named no file, so the suggested name is the last part of the address.
            EXPECT_EQ(saved[0].suggestedFilename, "manual.pdf");
            EXPECT_EQ(base::stringFromData(saved[0].body), "%PDF-1.4 manual");
        }
    }

    // Files pass it as well, typed by their name.
    fs::path folder = fs::temp_directory_path() / ("frame-responses-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::ofstream(folder / "fuel.csv") << "leg,kg";
    std::ofstream(folder / "notes.txt") << "<script>window.ran = 1</script>plain notes";
    ASSERT_TRUE(loadHTML("<title>Start</title>").ok());
    saved.clear();
    // Gives the result of one file load, or a "late" error if none arrived in time, so the checks
    // below can stay short.
    auto loadFile = [&](const std::string& name) {
        std::optional<base::Result<void>> done;
        m_view->loadFileURL((folder / name).string(), folder.string(), [&](base::Result<void> r) { done = r; });
        EXPECT_TRUE(waitFor([&] { return done.has_value(); }));
        return done.value_or(base::Error("test", 1, "late"));
    };
    // The policy above downloads what the view cannot show. A csv file is such a type, so the load
    // fails and the content goes to the download handler.
    EXPECT_FALSE(loadFile("fuel.csv").ok());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].mimeType, "text/csv");
    EXPECT_EQ(base::stringFromData(saved[0].body), "leg,kg");
    // A text file is shown as text: its content never runs as a page.
    ASSERT_TRUE(loadFile("notes.txt").ok());
    EXPECT_EQ(seen.back().mimeType, "text/plain");
    auto served = m_server->documents()->find(Registry::Scope::Frame, m_frame->source());
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->mimeType, "text/plain");
    // The body is the file's text unchanged, script tag included. Served as plain text it is
    // displayed and not run.
    EXPECT_EQ(served->body, "<script>window.ran = 1</script>plain notes");
    fs::remove_all(folder);
}

} // namespace

namespace {

// A web view whose pages of other sites load through the app.
std::unique_ptr<web::WebView> forwardingView(ui::frontend::FrontEnd& frontEnd, std::shared_ptr<ui::WebFrameView> frame) {
    web::FrameHost host{frontEnd.documents(), frontEnd.pageOrigins(), 10s, {}, {}};
    // The frame port is where the view's hosts for other sites are served, so the view needs it to
    // build the addresses its frame shows.
    host.framePort = frontEnd.framePort();
    // Names the app's own two ports, which a view must refuse to load from even though they are on
    // this machine.
    host.ownLoopbackPorts = {frontEnd.port(), frontEnd.framePort()};
    return web::FrameWebView::make(std::move(frame), host, base::RunLoop::main());
}

// Does for a view passed in what the fixture's loadURL() does for m_view, so a test can work with
// two forwarding views.
base::Result<void> load(web::WebView& view, const std::string& url) {
    auto done = std::make_shared<std::optional<base::Result<void>>>();
    view.loadURL(url, [done](base::Result<void> r) { *done = r; });
    if (!base::RunLoop::main().runUntil([&] { return done->has_value(); }, 20s))
        return base::Error("test", 1, "the load did not finish");
    return **done;
}

// The status line a plain request to the frame port gets.
std::string statusOf(std::uint16_t port, const std::string& host, const std::string& path) {
    // A bare socket lets the test put a host name of its choice into the request while connecting
    // straight to the loopback address, so no name has to be looked up.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return "no connection";
    }
    // "Connection: close" makes the server end the connection after its answer, which is what ends
    // the reading loop below.
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[1024];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    // Keeps what stands before the first line break. An answer without one is returned whole, so a
    // connection closed without a reply gives an empty string.
    return answer.substr(0, answer.find("\r\n"));
}

} // namespace

TEST_F(FrameWebView, PagesOfOtherSitesLoadThroughTheAppWhichSeesTheirResponsesAndKeepsTheirCookiesPerView) {
    LoginTestServer server("crew", "pw", "Forwarded");
    // The four pages play the parts of the test: one sets a cookie, one records the cookies it
    // gets, one is a download, and one redirects to the second.
    server.setPage("/set", {200, "text/html", "<title>Set</title><p>cookie set</p>", {{"Set-Cookie", "crew=A; Path=/"}}});
    server.setPage("/next", {200, "text/html", "<title>Next</title><p>next</p>", {}});
    server.setPage("/report.csv", {200, "text/csv", "leg,kg", {{"Content-Disposition", "attachment; filename=report.csv"}}});
    server.setPage("/moved", {302, "text/html", "", {{"Location", "/next"}}});
    // The fixture's view gives up m_frame before a forwarding view is made on it.
    m_view.reset();
    auto view = forwardingView(*m_server, m_frame);
    std::vector<web::NavigationResponse> seen;
    std::vector<web::DownloadedResponse> saved;
    view->setNavigationResponsePolicy(
        [&](const web::NavigationResponse& r) {
            seen.push_back(r);
            return r.isAttachment ? web::NavigationResponsePolicy::Download : web::NavigationResponsePolicy::Allow;
        },
        [&](base::Result<web::DownloadedResponse> d) {
            ASSERT_TRUE(d.ok());
            saved.push_back(*d);
        });

    ASSERT_TRUE(load(*view, server.url("/set")).ok());
    EXPECT_EQ(view->title(), "Set");
    EXPECT_EQ(view->url(), server.url("/set"));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].statusCode, 200);
    EXPECT_TRUE(seen[0].isMainFrame);
    // The frame shows it from a host of its own on the frame port.
    std::string suffix = ".localhost:" + std::to_string(m_server->framePort());
    // The script adds '' to its true or false because pageShows() compares text; with no frame on
    // the page it gives 'none'.
    EXPECT_TRUE(pageShows("(function () { var f = document.querySelector('iframe');"
                          " return f ? new URL(f.src).host.endsWith(" + web::ScriptCall::stringLiteral(suffix) +
                              ") + '' : 'none'; })()",
                          "true"));

    // A redirect stays with the app, and the site's cookie goes back to it.
    ASSERT_TRUE(load(*view, server.url("/moved")).ok());
    EXPECT_EQ(view->title(), "Next");
    ASSERT_FALSE(server.cookies("/next").empty());
    // The cookie was set by "/set" for the path "/", so it also belongs to "/next" and must be
    // sent even though the request came by way of a redirect.
    EXPECT_EQ(server.cookies("/next").back(), "crew=A");

    // A download goes to the handler and the frame keeps its page.
    EXPECT_FALSE(load(*view, server.url("/report.csv")).ok());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(base::stringFromData(saved[0].body), "leg,kg");
    EXPECT_EQ(saved[0].suggestedFilename, "report.csv");

    // Another web view has a jar of its own.
    auto otherFrame = std::make_shared<ui::WebFrameView>(ui::Rect(0, 0, 400, 300));
    // The second frame joins the window's view tree so that the page draws it; a load in a frame
    // that is not drawn does not finish.
    m_frame->superview()->addSubview(otherFrame);
    auto other = forwardingView(*m_server, otherFrame);
    ASSERT_TRUE(load(*other, server.url("/next")).ok());
    // The last request to the same page came without a cookie, so the first view's cookie was not
    // shared.
    EXPECT_EQ(server.cookies("/next").back(), "");
}

TEST_F(FrameWebView, TheForwarderGoesOnlyToTheSitesItsViewLoadedAndNeverToTheAppsOwnPorts) {
    m_view.reset();
    auto view = forwardingView(*m_server, m_frame);
    // Three spellings that lead back to the app: the loopback number with the page's port,
    // "localhost" with the frame port, and a host under localhost shaped like the ones given to
    // views.
    for (std::string url : {"http://127.0.0.1:" + std::to_string(m_server->port()) + "/",
                            "http://localhost:" + std::to_string(m_server->framePort()) + "/frame/",
                            "http://0123456789abcdef0123456789abcdef.localhost:" + std::to_string(m_server->framePort()) + "/"}) {
        auto loaded = load(*view, url);
        ASSERT_FALSE(loaded.ok()) << url;
        EXPECT_EQ(loaded.error().code(), web::kWebErrorAccessDenied) << url;
    }
    // A host of the frame port that no web view loaded a site at is refused.
    std::string unknown = "0123456789abcdef0123456789abcdef.localhost:" + std::to_string(m_server->framePort());
    // This request goes to the server directly, past the view, so it shows that the frame port
    // itself refuses a host it has not given out.
    EXPECT_EQ(statusOf(m_server->framePort(), unknown, "/"), "HTTP/1.1 403 Forbidden");
}

// A forwarded page whose frame goes to another document by itself (a link
// followed, here its script) is told by the page: the view's address, title
// and history follow, so back and forward reach both documents. A report
// that names no site of this view changes nothing.
TEST_F(FrameWebView, AForwardedPagesOwnNavigationsJoinTheViewsHistory) {
    LoginTestServer server("crew", "pw", "Forwarded");
    // The mark in localStorage lets the script leave only once, so the document stays when "back"
    // shows it again. The 50 ms delay gives the first load time to finish before the frame moves
    // on.
    server.setPage(
        "/first", {200,
                   "text/html",
                   "<title>First</title><p>first</p><script>if (!localStorage.getItem('went')) {"
                   " localStorage.setItem('went', '1'); setTimeout(function () { location.href = '/next?a=1'; }, 50); }"
                   "</script>",
                   {}});
    server.setPage("/next", {200, "text/html", "<title>Next</title><p>next</p>", {}});
    m_view.reset();
    auto view = forwardingView(*m_server, m_frame);
    int loads = 0;
    bool wasLoading = false;
    // Counts changes from loading to not loading, so several reports within one load are not
    // counted twice.
    view->setStateObserver([&](const web::WebView::State& state) {
        if (wasLoading && !state.loading) ++loads;
        wasLoading = state.loading;
    });

    ASSERT_TRUE(load(*view, server.url("/first")).ok());
    ASSERT_TRUE(waitFor([&] { return view->url() == server.url("/next?a=1"); })) << view->url();
    EXPECT_EQ(view->title(), "Next");
    EXPECT_FALSE(view->isLoading());
    EXPECT_EQ(loads, 2) << "the frame's own navigation counts as a load the view finished";

    // Back shows the first document again (which stays now), forward the next.
    view->goBack();
    // Both conditions are needed: the address alone does not tell whether the document behind it
    // has finished loading.
    ASSERT_TRUE(waitFor([&] { return view->url() == server.url("/first") && !view->isLoading(); })) << view->url();
    EXPECT_EQ(view->title(), "First");
    view->goForward();
    ASSERT_TRUE(waitFor([&] { return view->url() == server.url("/next?a=1") && !view->isLoading(); })) << view->url();

    // Reports the view cannot take: another origin, an address outside the
    // origin it names, a site of no view.
    const std::string port = std::to_string(m_server->framePort());
    const std::string url = view->url();
    for (const auto& report : std::vector<ui::WebFrameView::FrameNavigation>{
             {"http://0123456789abcdef0123456789abcdef.localhost:" + port,
              "http://0123456789abcdef0123456789abcdef.localhost:" + port + "/elsewhere", ""},
             {"http://evil.example", "http://evil.example/x", ""},
             {"http://127.0.0.1:" + port, "http://127.0.0.1:" + port + "/frame/x", ""}})
        m_frame->receiveFrameNavigation(report);
    // Running the loop until it is idle gives a wrongly accepted report the chance to take effect
    // before the address is compared.
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(view->url(), url);
}
