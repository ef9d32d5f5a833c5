/*
 * Drives the web form controllers against a real headless Chromium and local test servers, then
 * checks both what the app shows and what the servers were sent. The fixtures build on each other:
 * the first sets up a window with a navigation stack, the next presents a modal form holding a
 * credential, the third adds a sample server, and the last swaps the engine for frames inside the
 * front end's page. Answers arrive through the main run loop, so a test sets a URL, loads it and
 * then pumps that loop until a condition holds. Sign-in is judged mostly from the Authorization
 * values the server recorded per path, where an empty string stands for a request without one.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "SampleServer.h"
#include "TestPKI.h"
#include "TestPages.h"
#include "base/Base64.h"
#include "base/RunLoop.h"
#include "eforms/web/CRPassportWebFormViewController.h"
#include "eforms/web/CRWebFormViewController.h"
#include "log/Log.h"
#include "log/Logger.h"
#include "platform/web/LoginTestServer.h"
#include "platform/web/SharedBrowserTest.h"
#include "support/TempDir.h"
#include "ui/AlertController.h"
#include "ui/Application.h"
#include "ui/MainThread.h"
#include "ui/NavigationController.h"
#include "ui/ScreenDriver.h"
#include "ui/TextField.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"
#include "web/FrameWebView.h"
#include "web/HeadlessBrowser.h"
#include "ui/frontend/FrontEnd.h"
#include "ui/frontend/DocumentRegistry.h"
#include "web/WebView.h"

// The web-page host on a real headless Chromium, with the app's own page
// scripts: what reaches the page and what a hostile page cannot reach.

using namespace corvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Collects what the command writes to standard output, 4096 bytes at a time, until a read returns
// nothing. If the pipe cannot be opened the result is an empty string, so a caller searching it
// for expected text fails. The exit status is dropped.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// Keeps one window and navigation stack per test, while the browser itself comes from the base
// class. Hosts pushed by a test are also held in m_hosts, so they live until TearDown lets them go
// in a fixed order.
class WebFormHostInBrowser : public SharedBrowserTest {
protected:
    void SetUp() override {
        // Skipping returns from SetUp with the window and navigation pointers still null.
        // GoogleTest runs TearDown all the same, so the code there has to cope with null members.
        if (!web::HeadlessBrowser::isAvailable())
            GTEST_SKIP() << web::HeadlessBrowser::defaultExecutable() << " is not installed";
        ui::Application::shared().resetForTests();
        m_scene = ui::Application::shared().connectScene();
        m_window = ui::Window::create(m_scene.get());
        m_window->setFrame(ui::Rect(0, 0, 1180, 820));
        m_navigation = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
        m_window->setRootViewController(m_navigation);
        m_window->makeKeyAndVisible();
        // The folder has to exist before a page is exported, because show() hands hosts only its
        // path.
        fs::create_directories(m_dir.path() / "Transfer");
    }
    void TearDown() override {
        // Hosts go first, then the navigation stack, then the window. The loop runs before the
        // application is reset, so that work queued by these releases is done while the
        // application state it may need is still there.
        m_hosts.clear();
        m_navigation.reset();
        m_window.reset();
        ui::runMainLoopUntilIdle();
        ui::Application::shared().resetForTests();
    }

    // Pushes a host that has no URL yet; the caller must set one and call load(). The host is
    // returned and also kept in m_hosts, so dropping the returned pointer does not end it.
    std::shared_ptr<CRWebFormViewController> show() {
        CRWebFormServices services;
        // The frame view is ignored because this engine draws in the headless browser. If the
        // browser cannot make a view, the error is dropped and the host gets a null pointer.
        services.makeWebView = [](std::shared_ptr<ui::WebFrameView>) -> std::unique_ptr<web::WebView> {
            auto view = s_browser->makeWebView();
            return view ? std::move(view.value()) : nullptr;
        };
        services.scriptsFolder = CORVANE_RESOURCES_DIR;
        services.transferFolder = (m_dir.path() / "Transfer").string();
        auto host = std::make_shared<CRWebFormViewController>(services);
        m_navigation->pushViewController(host, false);
        host->view();
        m_hosts.push_back(host);
        return host;
    }

    // Writes a file below the test's temporary folder, creating parent folders as needed, so
    // "pack/index.html" and "secret.html" end up one level apart. The stream is a temporary that
    // closes at the end of its statement, so the text is on disk before the path is returned.
    std::string page(const std::string& relative, const std::string& text) {
        auto path = m_dir.path() / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
        return path.string();
    }

    // Pumps the main loop instead of sleeping, since the callbacks being waited for are delivered
    // by that loop. The result tells whether the condition came true within 20 seconds.
    static bool waitFor(const std::function<bool()>& condition) {
        return base::RunLoop::main().runUntil(condition, 20s);
    }

public:
    base::Result<base::Value> evaluate(CRWebFormViewController& host, const std::string& script) {
        // The callback shares ownership of this slot. If the wait times out and the answer comes
        // later, it is written to memory that still exists rather than to a dead stack frame.
        auto done = std::make_shared<std::optional<base::Result<base::Value>>>();
        host.webView()->evaluateJavaScript(script, [done](base::Result<base::Value> r) { *done = r; });
        if (!waitFor([&] { return done->has_value(); })) return base::Error("test", 1, "no answer");
        return **done;
    }

    // Waits until the page's expression is true.
    bool waitForPage(CRWebFormViewController& host, const std::string& expression) {
        // Polls up to 200 times with a 50 ms pause, which adds up to 10 seconds of pauses besides
        // the time the evaluations take. The pause is a loop run whose condition never holds, so
        // page events are still handled meanwhile.
        for (int i = 0; i < 200; ++i) {
            // The double negation turns the expression into a plain boolean. A flag the page has
            // not set yet is undefined and reads as false, and a failed evaluation likewise counts
            // as not yet.
            auto value = evaluate(host, "!!(" + expression + ")");
            if (value && value->boolValue()) return true;
            base::RunLoop::main().runUntil([] { return false; }, 50ms);
        }
        return false;
    }

protected:
    // Declared first and therefore destroyed last among these members, so the pages and the
    // Transfer folder outlast the objects that use them.
    testsupport::TempDir m_dir;
    std::shared_ptr<ui::WindowScene> m_scene;
    std::shared_ptr<ui::Window> m_window;
    std::shared_ptr<ui::NavigationController> m_navigation;
    std::vector<std::shared_ptr<CRWebFormViewController>> m_hosts;
};

} // namespace

TEST_F(WebFormHostInBrowser, AlertConfirmAndPromptAreAppAlertsNamingTheFramesHostAndTheAnswerReachesThePage) {
    // The page's script runs in a zero timeout, after the document's own script has ended. Each
    // panel blocks that script until it is answered, so the results can only fill up in the order
    // the test answers.
    LoginTestServer server("crew", "pw", "Panels");
    server.setPage("/panels.html",
                   {200,
                    "text/html; charset=utf-8",
                    "<title>Panels</title><script>window.results = [];"
                    "setTimeout(function () { results.push(confirm('Go on?'));"
                    " results.push(prompt('Your name?', 'A. Crew')); results.push(prompt('Cancelled?'));"
                    " alert('Done'); results.push('after'); window.finished = true; }, 0);</script>",
                    {}});
    auto host = show();
    host->setUrl(server.url("/panels.html"));
    host->load();
    ui::ScreenDriver driver(m_window);
    // Waits for a particular message and not just for some alert, so a panel that is still on its
    // way out cannot be taken for the next one.
    auto next = [&](const std::string& message) {
        bool shown = waitFor([&] { return driver.currentAlert() && driver.currentAlert()->message() == message; });
        EXPECT_TRUE(shown) << message;
        return shown;
    };
    ASSERT_TRUE(next("Go on?"));
    EXPECT_EQ(driver.currentAlert()->title(), "127.0.0.1");
    ASSERT_TRUE(driver.pickAlertAction("OK").ok());
    ASSERT_TRUE(next("Your name?"));
    EXPECT_EQ(driver.currentAlert()->title(), "127.0.0.1");
    ASSERT_EQ(driver.currentAlert()->textFields().size(), 1u);
    EXPECT_EQ(driver.currentAlert()->textFields()[0]->text(), "A. Crew");
    // The text is changed from the page's default, so the value found in the results later must
    // have come from the field and not from the default.
    driver.currentAlert()->textFields()[0]->setText("B. Crew");
    ASSERT_TRUE(driver.pickAlertAction("OK").ok());
    ASSERT_TRUE(next("Cancelled?"));
    ASSERT_TRUE(driver.pickAlertAction("Cancel").ok());
    ASSERT_TRUE(next("Done"));
    EXPECT_EQ(driver.currentAlert()->title(), "127.0.0.1");
    ASSERT_TRUE(driver.pickAlertAction("OK").ok());
    // The flag is set after the last push, so once it is true the array is complete: true from
    // confirm, "B. Crew" from the edited prompt, null from the cancelled one, and "after" once the
    // alert returned.
    ASSERT_TRUE(waitForPage(*host, "window.finished"));
    auto results = evaluate(*host, "results");
    ASSERT_TRUE(results.ok());
    EXPECT_EQ(*results, base::Value(base::ValueArray{true, "B. Crew", base::Value(), "after"}));
}

TEST_F(WebFormHostInBrowser, ARemotePageInAFrameCallsTheBridgeAndGetsNoReply) {
    LoginTestServer server("crew", "pw", "Remote");
    server.setPage("/remote.html", {200,
                                    "text/html; charset=utf-8",
                                    "<script>window.webkit.messageHandlers.getPlatformInfo.postMessage("
                                    "{promiseId: 'remote'}); window.resolvePromise = function () {"
                                    " parent.postMessage('answered', '*'); };</script>",
                                    {}});
    // A reply to the frame could show up in two ways, and both land in seen. If the frame's own
    // resolvePromise ran, it would post "answered" to the parent, and if the reply went to the
    // outer page, the wrapper would record the id "remote". The page makes its own call 200 ms
    // after the frame has loaded, which gives the frame's call a head start.
    auto file = page("pack/index.html",
                     "<title>Form</title><iframe id=f src='" + server.url("/remote.html") +
                         "'></iframe><script>window.seen = []; window.addEventListener('message', function (e) {"
                         " seen.push('frame:' + e.data); });"
                         "document.getElementById('f').onload = function () { setTimeout(function () {"
                         " var original = window.resolvePromise; window.resolvePromise = function (id) {"
                         " seen.push(id); return original.apply(this, arguments); };"
                         " corvane.call('getPlatformInfo', {}).then(function (info) { window.info = info;"
                         " window.done = true; }); }, 200); };</script>");
    auto host = show();
    host->setUrl(file);
    host->load();
    ASSERT_TRUE(waitForPage(*host, "window.done"));
    EXPECT_EQ(*evaluate(*host, "info.platform"), base::Value("iOS"));
    // Only the page's own call was answered; the frame heard nothing.
    EXPECT_EQ(*evaluate(*host, "seen"), base::Value(base::ValueArray{"p1"}));
}

TEST_F(WebFormHostInBrowser, AFilePageCannotReadAFileOutsideItsFolder) {
    page("secret.html", "<p id=s>TOP SECRET</p>");
    page("secret.txt", "TOP SECRET");
    // Tries three routes out of the pack folder: an asynchronous fetch, a synchronous
    // XMLHttpRequest and the document of a frame. Each stores either the text it got or "refused"
    // in the same object.
    auto file = page("pack/index.html",
                     "<title>Form</title><iframe id=f src='../secret.html'></iframe><script>"
                     "window.results = {};"
                     "fetch('../secret.txt').then(function (r) { return r.text(); })"
                     ".then(function (t) { results.fetch = t; }, function () { results.fetch = 'refused'; });"
                     "try { var x = new XMLHttpRequest(); x.open('GET', '../secret.txt', false); x.send();"
                     " results.xhr = x.responseText; } catch (e) { results.xhr = 'refused'; }"
                     "document.getElementById('f').onload = function () {"
                     " try { results.frame = document.getElementById('f').contentDocument.body.innerText; }"
                     " catch (e) { results.frame = 'refused'; } };"
                     "setTimeout(function () { window.done = true; }, 500);</script>");
    auto host = show();
    host->setUrl(file);
    host->load();
    // The timer gives the frame 500 ms to load, but the fetch settles on its own schedule, so its
    // result is awaited separately.
    ASSERT_TRUE(waitForPage(*host, "window.done && window.results.fetch"));
    auto results = evaluate(*host, "JSON.stringify(results)");
    ASSERT_TRUE(results.ok());
    // The whole object is searched as one JSON string, so a leak through whichever route fails the
    // test. How a route was refused does not matter.
    EXPECT_EQ(results->stringValue().value_or("").find("TOP SECRET"), std::string::npos) << results->debugDescription();
}

TEST_F(WebFormHostInBrowser, HostileSearchTextIsFoundAndLeavesThePagesScriptIntact) {
    // Combines characters with a meaning in script strings or in HTML: both kinds of quote, a
    // backslash, a closing script tag followed by a new script, and a multi-byte UTF-8 character.
    const std::string hostile = "it's \"q\" \\ </script><script>window.pwned = 1</script> \xE2\x80\xA8 end";
    std::string html = "<title>Long</title><p>";
    // Escaped so the page shows the text literally and does not run the script inside it. The
    // visible text then equals the search string, which should be found exactly once.
    for (char c : hostile) {
        if (c == '<')
            html += "&lt;";
        else if (c == '>')
            html += "&gt;";
        else if (c == '&')
            html += "&amp;";
        else
            html += c;
    }
    html += "</p><p>Fuel fuel FUEL</p><script>window.intact = 42;</script>";
    auto host = show();
    host->setUrl(page("long/index.html", html));
    host->load();
    ASSERT_TRUE(waitForPage(*host, "window.intact === 42"));
    std::optional<base::Value> count;
    host->highlightAllOccurrences(hostile, [&](const base::Value& v) { count = v; });
    ASSERT_TRUE(waitFor([&] { return count.has_value(); }));
    EXPECT_EQ(count->integerValue(), 1);
    // A variable the page never set arrives as a null value, so null here means the script inside
    // the search text did not run.
    EXPECT_TRUE(evaluate(*host, "window.pwned")->isNull());
    EXPECT_EQ(*evaluate(*host, "window.intact"), base::Value(42));

    // Without the reset the next wait would end at once on the old count of 1. The second search
    // expects 3 for "Fuel fuel FUEL", which holds only if case is ignored.
    count.reset();
    host->highlightAllOccurrences("fuel", [&](const base::Value& v) { count = v; });
    ASSERT_TRUE(waitFor([&] { return count.has_value(); }));
    EXPECT_EQ(count->integerValue(), 3);
}

TEST_F(WebFormHostInBrowser, TheActionsMenuWritesAnA4PDFWithThePagesTextIntoTheTransferFolder) {
    if (std::system("command -v pdfinfo >/dev/null 2>&1 && command -v pdftotext >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "pdfinfo and pdftotext are not installed";
    auto host = show();
    host->setUrl(page("doc/index.html", "<title>Fuel Order</title><h1>Fuel order for the crew</h1>"));
    host->load();
    ASSERT_TRUE(waitForPage(*host, "document.title === 'Fuel Order'"));
    // The file is named from the title the web view has reported, which can
    // arrive after the page's own script sees it.
    ASSERT_TRUE(waitFor([&] { return host->webView()->title() == "Fuel Order"; }));
    ui::ScreenDriver driver(m_window);
    auto items = host->menuItems();
    CRPopoverMenuViewController menu(nullptr);
    // The export entry is picked by its position, so reordering the host's menu items breaks this
    // test. The menu object is only there to fill the sender argument.
    host->menuViewControllerDidSelectMenuItem(menu, *items[1]);
    ASSERT_TRUE(waitFor([&] { return driver.currentAlert() != nullptr; }));
    EXPECT_EQ(driver.currentAlert()->message(), "Exported PDF to Transfer");
    auto pdf = m_dir.path() / "Transfer" / "Fuel Order.pdf";
    ASSERT_TRUE(fs::exists(pdf));
    // The path is put in single quotes because the file name, taken from the page title, contains
    // a space. For pdftotext the trailing dash sends the text to standard output, where run() can
    // collect it.
    auto info = run("pdfinfo '" + pdf.string() + "'");
    EXPECT_NE(info.find("(A4)"), std::string::npos) << info;
    EXPECT_NE(run("pdftotext '" + pdf.string() + "' -").find("Fuel order for the crew"), std::string::npos);
}

namespace {

// Presents the form modally over the navigation stack's top controller. Tests can therefore tell
// that it closed by that controller having no presented controller any more.
class PassportInBrowser : public WebFormHostInBrowser {
protected:
    std::shared_ptr<CRPassportWebFormViewController> present(const std::string& url, web::URLCredential credential) {
        CRWebFormServices services;
        services.makeWebView = [](std::shared_ptr<ui::WebFrameView>) -> std::unique_ptr<web::WebView> {
            auto view = s_browser->makeWebView();
            return view ? std::move(view.value()) : nullptr;
        };
        // A fixture that needs another engine sets this member before presenting; it replaces the
        // default factory above for each form made afterwards.
        if (m_makeWebView) services.makeWebView = m_makeWebView;
        services.scriptsFolder = CORVANE_RESOURCES_DIR;
        // The credential is copied into the closure because the form asks for it after present()
        // has returned. The closure gives the same answer every time it is asked, so ending the
        // retries is up to the form.
        auto form = std::make_shared<CRPassportWebFormViewController>(
            services, [credential] { return std::optional<web::URLCredential>(credential); });
        form->setUrl(url);
        form->setPopupMode(true);
        m_navigation->topViewController()->presentViewController(std::make_shared<ui::NavigationController>(form),
                                                                 false);
        form->view();
        return form;
    }
    // Builds the header value a server should receive under Basic authentication, the Base64 form
    // of user, colon and password, for comparison with what it recorded.
    static std::string basic(const std::string& user, const std::string& password) {
        return "Basic " + base::Base64::encode(user + ":" + password);
    }
    // The engine the forms get; the headless one when unset.
    std::function<std::unique_ptr<web::WebView>(std::shared_ptr<ui::WebFrameView>)> m_makeWebView;
};

// The error lines logged while it is added.
class ErrorLines : public logging::Logger {
public:
    std::string name() const override { return "errors"; }
    std::vector<std::string> lines() const {
        // Returns a copy made under the lock, so a line logged from another thread meanwhile
        // cannot disturb the caller's comparison.
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

protected:
    void writeLine(const logging::LogMessage&, const std::string& line) override {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(line);
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

} // namespace

TEST_F(PassportInBrowser, SignsInWithoutAPromptAndClosesOn204) {
    auto errors = std::make_shared<ErrorLines>();
    logging::Log::addLogger(errors, logging::kLogLevelError);
    // A failed ASSERT returns from the test body at once. Removing the logger in a destructor
    // covers that path too, so it does not go on collecting lines from later tests.
    struct Remove {
        std::shared_ptr<ErrorLines> logger;
        ~Remove() { logging::Log::removeLogger(logger); }
    } remove{errors};
    LoginTestServer server("svc", "right", "Passport204");
    server.setPage("/private/signin", {204, "text/html", "", {}});
    auto form = present(server.url("/private/signin"), {"svc", "right"});
    ASSERT_EQ(form->navigationItem().rightBarButtonItems().size(), 1u) << "only the close button";
    EXPECT_EQ(form->navigationItem().rightBarButtonItems()[0], form->closeButton());
    ui::ScreenDriver driver(m_window);
    ASSERT_TRUE(waitFor([&] { return m_navigation->topViewController()->presentedViewController() == nullptr; }))
        << "closed on 204";
    EXPECT_FALSE(driver.currentAlert());
    // Exactly two requests are expected: the first without credentials, which is challenged, and
    // the second with the account's.
    EXPECT_EQ(server.authorizations("/private/signin"), (std::vector<std::string>{"", basic("svc", "right")}));
    // The empty page it refused on purpose is no error in the crew's log.
    logging::Log::flush();
    EXPECT_EQ(errors->lines(), std::vector<std::string>{});
}

TEST_F(PassportInBrowser, WrongCredentialsAreTriedOnceAndThePageShowsTheRefusal) {
    LoginTestServer server("svc", "right", "PassportWrong");
    server.setPage("/private/page", {200, "text/html", "<title>Signed in</title>", {}});
    auto form = present(server.url("/private/page"), {"svc", "wrong"});
    ASSERT_TRUE(waitFor([&] { return form->webView() && form->webView()->title() == "Refused"; }));
    // A retry loop would go on after the refusal page appeared, so the test allows 300 ms for
    // further requests before it counts them.
    base::RunLoop::main().runUntil([] { return false; }, 300ms);
    EXPECT_EQ(server.authorizations("/private/page"), (std::vector<std::string>{"", basic("svc", "wrong")}))
        << "one retry, not a loop";
    EXPECT_TRUE(form->hasStoppedAnswering());
    EXPECT_TRUE(m_navigation->topViewController()->presentedViewController()) << "stays open";
}

TEST_F(PassportInBrowser, AChallengeFromAnotherHostIsNotAnswered) {
    LoginTestServer server("svc", "right", "PassportOther");
    // Removing the fixed prefix leaves the port, so the same server can also be addressed as
    // localhost. The two URLs then differ in host name only, which is enough to make the frame's
    // challenge come from another host.
    std::string port = server.url("").substr(std::string("http://127.0.0.1:").size());
    std::string other = "http://localhost:" + port + "/private/other";
    server.setPage("/page.html", {200,
                                  "text/html",
                                  "<title>Link</title><iframe id=f src='" + other +
                                      "'></iframe><script>document.getElementById('f').onload = function () {"
                                      " window.framed = true; };</script>",
                                  {}});
    server.setPage("/private/other", {200, "text/html", "<p>signed in elsewhere</p>", {}});
    auto form = present(server.url("/page.html"), {"svc", "right"});
    ASSERT_TRUE(waitFor([&] { return form->webView() && form->webView()->title() == "Link"; }));
    ASSERT_TRUE(waitForPage(*form, "window.framed"));
    auto asked = server.authorizations("/private/other");
    // Without this check the loop below would pass on an empty list, even if the frame had never
    // asked for the page.
    ASSERT_FALSE(asked.empty());
    for (auto& authorization : asked) EXPECT_EQ(authorization, "") << "the service account went to another host";
}

namespace {

// The passport form against the sample server's test pages.
class PassportAgainstSampleServer : public PassportInBrowser {
protected:
    // Each call replaces the server, and the records of requests go with the old one. The accepted
    // account is svc with "right", so tests that present "wrong" count on being refused.
    void start(std::optional<sampleserver::TLSOptions> tls = std::nullopt) {
        sampleserver::SampleServerOptions options;
        options.contentRoot = m_dir.str();
        options.tls = std::move(tls);
        m_server = std::make_unique<sampleserver::SampleServer>(options);
        ASSERT_TRUE(m_server->start().ok());
        m_server->testPages().setServiceAccount("svc", "right");
    }
    bool closed() { return m_navigation->topViewController()->presentedViewController() == nullptr; }
    // As a member of the derived class it is destroyed before the temporary folder that serves as
    // its content root.
    std::unique_ptr<sampleserver::SampleServer> m_server;
};

} // namespace

TEST_F(PassportAgainstSampleServer, SignsInToBasicAndDigestWithoutAPromptAndClosesOn204) {
    start();
    for (std::string scheme : {"basic", "digest"}) {
        std::string path = "/testpages/" + scheme + "/signin";
        auto form = present(m_server->baseURL() + path, {"svc", "right"});
        ui::ScreenDriver driver(m_window);
        ASSERT_TRUE(waitFor([&] { return closed(); })) << scheme;
        EXPECT_FALSE(driver.currentAlert());
        auto asked = m_server->testPages().authorizations(path);
        ASSERT_EQ(asked.size(), 2u) << scheme;
        EXPECT_EQ(asked[0], "");
        // Only the scheme is compared, because a Digest value depends on the server's nonce and
        // cannot be written down in advance.
        EXPECT_TRUE(asked[1].starts_with(scheme == "basic" ? "Basic " : "Digest ")) << asked[1];
    }
}

TEST_F(PassportAgainstSampleServer, WithWrongCredentialsTheServerSeesExactlyOneRetry) {
    start();
    for (std::string scheme : {"basic", "digest"}) {
        std::string path = "/testpages/" + scheme + "/page";
        auto form = present(m_server->baseURL() + path, {"svc", "wrong"});
        ASSERT_TRUE(waitFor([&] { return form->webView() && form->webView()->title() == "Refused"; })) << scheme;
        base::RunLoop::main().runUntil([] { return false; }, 300ms);
        EXPECT_EQ(m_server->testPages().authorizations(path).size(), 2u) << scheme << ": one retry, not a loop";
        EXPECT_FALSE(closed());
        // The form stays open after a refusal, so it is closed by hand. Otherwise closed() in the
        // next round would still be looking at this form.
        form->closeAction();
        ASSERT_TRUE(waitFor([&] { return closed(); }));
    }
}

TEST_F(PassportAgainstSampleServer, AnUntrustedCertificateIsRefused) {
    auto pki = sampleserver::generateTestPKI((m_dir.path() / "pki").string());
    ASSERT_TRUE(pki.ok());
    start(sampleserver::TLSOptions{pki->untrustedCertificate, pki->untrustedKey, std::nullopt});
    std::string path = "/testpages/basic/signin";
    auto form = present(m_server->baseURL() + path, {"svc", "right"});
    // A refused connection gives this test no event to wait for, so it allows a fixed time in
    // which a sign-in would have shown. An empty request list passes as well, since a failed
    // handshake can end before any request is sent.
    base::RunLoop::main().runUntil([] { return false; }, 1500ms);
    EXPECT_FALSE(closed()) << "never signed in";
    for (auto& authorization : m_server->testPages().authorizations(path))
        EXPECT_EQ(authorization, "") << "the service account went over an untrusted connection";
}

namespace {

// The same forms as frames of the front end's page, which a real Chromium
// shows: the pages of the sample server load through the app's forwarder.
class PassportInFrames : public PassportAgainstSampleServer {
protected:
    void SetUp() override {
        PassportAgainstSampleServer::SetUp();
        // A skip or a fatal failure in the base SetUp only returns from that function. Without
        // this check the code would carry on here with no browser or window.
        if (IsSkipped() || HasFatalFailure()) return;
        if (!fs::exists(fs::path(CORVANE_RESOURCES_DIR) / "frontend/node_modules/preact"))
            GTEST_SKIP() << "the front end's npm packages are not installed (scripts/setup)";
        auto started = ui::frontend::FrontEnd::start({0, std::string(CORVANE_RESOURCES_DIR) + "/frontend", {}});
        ASSERT_TRUE(started) << started.error().localizedDescription();
        m_frontEnd = std::move(*started);
        auto page = s_browser->makeWebView();
        ASSERT_TRUE(page.ok()) << page.error().debugDescription();
        m_page = std::move(*page);
        auto loaded = std::make_shared<std::optional<base::Result<void>>>();
        m_page->loadURL(m_frontEnd->url(), [loaded](base::Result<void> r) { *loaded = r; });
        // Loading the front end's page gets 90 seconds instead of the usual 20. A finished load is
        // not enough either: the page must also have connected back before frames are used.
        ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return loaded->has_value(); }, 90s));
        ASSERT_TRUE(waitFor([&] { return m_frontEnd->connectedPages() == 1; }));
        useFrames();
    }
    void TearDown() override {
        m_hosts.clear();
        // The null check covers a skipped SetUp. A form still open is dismissed and the loop is
        // run while the page and the front end exist, and only then are these two released, the
        // page first.
        if (m_navigation && m_navigation->topViewController()->presentedViewController()) m_navigation->topViewController()->dismissViewController(false);
        ui::runMainLoopUntilIdle();
        m_page.reset();
        m_frontEnd.reset();
        PassportAgainstSampleServer::TearDown();
    }
    // Needs a running front end, because it reads its ports and documents. The settings are copied
    // into the factory, so calling this again changes only forms presented later and leaves open
    // ones as they are.
    void useFrames(const std::string& trustAnchors = {}) {
        web::FrameHost host{m_frontEnd->documents(), m_frontEnd->pageOrigins(), 15s, {}, {}};
        host.framePort = m_frontEnd->framePort();
        host.ownLoopbackPorts = {m_frontEnd->port(), m_frontEnd->framePort()};
        host.trustAnchorsFile = trustAnchors;
        m_makeWebView = [host](std::shared_ptr<ui::WebFrameView> frame) {
            return web::FrameWebView::make(std::move(frame), host, base::RunLoop::main());
        };
    }
    std::unique_ptr<ui::frontend::FrontEnd> m_frontEnd;
    std::unique_ptr<web::WebView> m_page;
};

} // namespace

TEST_F(PassportInFrames, SignsInToBasicAndDigestWithoutAPromptAndClosesOn204) {
    start();
    for (std::string scheme : {"basic", "digest"}) {
        std::string path = "/testpages/" + scheme + "/signin";
        auto form = present(m_server->baseURL() + path, {"svc", "right"});
        ui::ScreenDriver driver(m_window);
        ASSERT_TRUE(waitFor([&] { return closed(); })) << scheme;
        EXPECT_FALSE(driver.currentAlert());
        auto asked = m_server->testPages().authorizations(path);
        ASSERT_EQ(asked.size(), 2u) << scheme;
        EXPECT_EQ(asked[0], "");
        EXPECT_TRUE(asked[1].starts_with(scheme == "basic" ? "Basic " : "Digest ")) << asked[1];
    }
}

TEST_F(PassportInFrames, WithWrongCredentialsTheServerSeesExactlyOneRetryAndThePageShowsTheRefusal) {
    start();
    for (std::string scheme : {"basic", "digest"}) {
        std::string path = "/testpages/" + scheme + "/page";
        auto form = present(m_server->baseURL() + path, {"svc", "wrong"});
        ASSERT_TRUE(waitFor([&] { return form->webView() && form->webView()->title() == "Refused"; })) << scheme;
        base::RunLoop::main().runUntil([] { return false; }, 300ms);
        EXPECT_EQ(m_server->testPages().authorizations(path).size(), 2u) << scheme << ": one retry, not a loop";
        EXPECT_TRUE(form->hasStoppedAnswering());
        EXPECT_FALSE(closed());
        form->closeAction();
        ASSERT_TRUE(waitFor([&] { return closed(); }));
    }
}

TEST_F(PassportInFrames, AChallengeFromAnotherHostIsNotAnswered) {
    start();
    auto form = present(m_server->baseURL() + "/testpages/framed.html", {"svc", "right"});
    ASSERT_TRUE(waitFor([&] { return !m_server->testPages().authorizations("/testpages/basic/page").empty(); }));
    // The wait above ends with the first request for the framed page, so an answer to its
    // challenge could still follow. The extra 500 ms gives it time to be recorded.
    base::RunLoop::main().runUntil([] { return false; }, 500ms);
    for (auto& authorization : m_server->testPages().authorizations("/testpages/basic/page"))
        EXPECT_EQ(authorization, "") << "the service account went to another host";
    EXPECT_EQ(form->webView()->title(), "Framed");
}

TEST_F(PassportInFrames, OverTLSATrustedAuthorityHandedDownSignsInAndAnUntrustedCertificateIsRefused) {
    auto pki = sampleserver::generateTestPKI((m_dir.path() / "pki").string());
    ASSERT_TRUE(pki.ok());
    std::string path = "/testpages/basic/signin";
    {
        start(sampleserver::TLSOptions{pki->serverCertificate, pki->serverKey, std::nullopt});
        // Without the test authority the server is not trusted.
        auto refused = present(m_server->baseURL() + path, {"svc", "right"});
        ASSERT_TRUE(waitFor([&] { return refused->webView() && refused->webView()->title() == "The page could not be loaded"; }));
        // With the certificate refused, no request gets as far as being recorded, not even the
        // first one without credentials. A completed sign-in records two.
        EXPECT_TRUE(m_server->testPages().authorizations(path).empty()) << "nothing was sent";
        refused->closeAction();
        ASSERT_TRUE(waitFor([&] { return closed(); }));

        // Installs a new factory that knows the test authority's certificate, and the next form is
        // made with it. The same server that was refused a moment ago is now accepted.
        useFrames(pki->caCertificate);
        auto form = present(m_server->baseURL() + path, {"svc", "right"});
        ASSERT_TRUE(waitFor([&] { return closed(); })) << "signed in over TLS";
        EXPECT_EQ(m_server->testPages().authorizations(path).size(), 2u);
        m_server.reset();
    }
    // The authority passed on above is still in effect, so this shows that accepting it does not
    // extend to a certificate it does not vouch for. The new server also starts with an empty
    // request record.
    start(sampleserver::TLSOptions{pki->untrustedCertificate, pki->untrustedKey, std::nullopt});
    auto form = present(m_server->baseURL() + path, {"svc", "right"});
    ASSERT_TRUE(waitFor([&] { return form->webView() && form->webView()->title() == "The page could not be loaded"; }));
    EXPECT_FALSE(closed()) << "never signed in";
    EXPECT_TRUE(m_server->testPages().authorizations(path).empty()) << "the service account went over an untrusted connection";
}

TEST_F(PassportInFrames, APageOfAnotherSiteAsksItsPanelsOfTheAppNamingItsHost) {
    LoginTestServer server("crew", "pw", "FramePanels");
    // The page puts its three answers into the text of a last alert, so the test can read them
    // from the app without running a script in the frame. True, "B. Crew" and a cancelled prompt's
    // null give "Answers: true B. Crew null".
    server.setPage("/panels.html",
                   {200,
                    "text/html; charset=utf-8",
                    "<title>Panels</title><script>setTimeout(function () {"
                    " var a = confirm('Go on?'); var b = prompt('Your name?', 'A. Crew'); var c = prompt('Cancelled?');"
                    " alert('Answers: ' + a + ' ' + b + ' ' + c); }, 0);</script>",
                    {}});
    // Built by hand because show() always uses the headless engine, whereas this host needs the
    // frame factory that useFrames() installed.
    auto host = std::make_shared<CRWebFormViewController>([&] {
        CRWebFormServices services;
        services.makeWebView = m_makeWebView;
        services.scriptsFolder = CORVANE_RESOURCES_DIR;
        return services;
    }());
    m_navigation->pushViewController(host, false);
    host->view();
    m_hosts.push_back(host);
    host->setUrl(server.url("/panels.html"));
    host->load();
    ui::ScreenDriver driver(m_window);
    auto next = [&](const std::string& message) {
        bool shown = waitFor([&] { return driver.currentAlert() && driver.currentAlert()->message() == message; });
        EXPECT_TRUE(shown) << message << " (showing " << (driver.currentAlert() ? driver.currentAlert()->message() : "nothing") << ")";
        return shown;
    };
    ASSERT_TRUE(next("Go on?"));
    EXPECT_EQ(driver.currentAlert()->title(), "127.0.0.1");
    ASSERT_TRUE(driver.pickAlertAction("OK").ok());
    ASSERT_TRUE(next("Your name?"));
    ASSERT_EQ(driver.currentAlert()->textFields().size(), 1u);
    EXPECT_EQ(driver.currentAlert()->textFields()[0]->text(), "A. Crew");
    driver.currentAlert()->textFields()[0]->setText("B. Crew");
    ASSERT_TRUE(driver.pickAlertAction("OK").ok());
    ASSERT_TRUE(next("Cancelled?"));
    ASSERT_TRUE(driver.pickAlertAction("Cancel").ok());
    ASSERT_TRUE(next("Answers: true B. Crew null"));
    ASSERT_TRUE(driver.pickAlertAction("OK").ok());
}
