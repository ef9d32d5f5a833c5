/*
 * Runs the web form screens against a fake web view, so that a test can play both the page and the
 * browser. The host registers its handlers with the fake, which keeps them in a shared log; a test
 * then calls them as a page would and reads from the same log what the host loaded, ran or
 * allowed. Loads and many screen changes happen on a later turn of the main queue, so the queue is
 * run before results are checked. Links handed out of the app are collected in a list, and the
 * clock moves only when a test advances it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "base/Clock.h"
#include "base/RunLoop.h"
#include "eforms/web/CRPassportWebFormViewController.h"
#include "eforms/web/CRWebFormViewController.h"
#include "eforms/web/CRWebLinkWebFormViewController.h"
#include "platform/ui/ScreenLifetime.h"
#include "support/TempDir.h"
#include "ui/ActivityIndicatorView.h"
#include "ui/AlertController.h"
#include "ui/Application.h"
#include "ui/BarButtonItem.h"
#include "ui/MainThread.h"
#include "ui/NavigationController.h"
#include "ui/ScreenDriver.h"
#include "ui/TextField.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"
#include "web/WebView.h"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

// A web view that records what the host asks of it and lets a test play the page.
struct FakeWebView : web::WebView {
    // Kept apart from the view and shared with the fixture, because the host owns the view. The
    // records and handlers stay readable after the view is gone, and a later view writes on into
    // the same log.
    struct Log {
        std::vector<std::pair<std::string, std::string>> fileLoads; // file, read-access folder
        std::vector<std::string> urlLoads;
        std::vector<std::string> scripts;
        std::vector<web::UserScript> userScripts;
        std::map<std::string, web::ScriptMessageHandler> handlers;
        // This handler and the ones next to it come from the host. Tests call them directly to
        // play a navigation, a login challenge or a JavaScript dialog.
        web::NavigationPolicyDecider decider;
        web::AuthenticationChallengeHandler challenges;
        web::JavaScriptPanelHandler panels;
        StateObserver observer;
        std::vector<int> textZooms;
        // What createPDF() answers. While it is unset, createPDF() never calls its completion.
        std::optional<base::Result<base::Data>> pdf;
        std::vector<web::PDFConfiguration> pdfConfigurations;
        State state;
    };
    explicit FakeWebView(std::shared_ptr<Log> log) : log(std::move(log)) {}
    // Completes at once and sets the address, but doesn't tell the state observer. A test that
    // needs the host to see a load end calls finish().
    void loadURL(const std::string& url, Completion completion) override {
        log->urlLoads.push_back(url);
        log->state.url = url;
        if (completion) completion({});
    }
    void loadHTMLString(const std::string&, const std::string&, Completion) override {}
    void loadFileURL(const std::string& file, const std::string& folder, Completion completion) override {
        log->fileLoads.emplace_back(file, folder);
        log->state.url = "file://" + file;
        if (completion) completion({});
    }
    void reload() override {}
    void stopLoading() override {}
    void goBack() override {}
    void goForward() override {}
    const State& state() const override { return log->state; }
    void setStateObserver(StateObserver observer) override { log->observer = std::move(observer); }
    // Nothing is run. The text is recorded and the completion gets an empty value, so tests judge
    // the host by the exact script it sent.
    void evaluateJavaScript(const std::string& script, ScriptCompletion completion) override {
        log->scripts.push_back(script);
        if (completion) completion(base::Value());
    }
    // Scripts are told apart by their source: one whose source is already in the list is ignored.
    void addUserScript(const web::UserScript& script) override {
        for (auto& s : log->userScripts)
            if (s.source == script.source) return;
        log->userScripts.push_back(script);
    }
    void removeAllUserScripts() override { log->userScripts.clear(); }
    std::vector<web::UserScript> userScripts() const override { return log->userScripts; }
    void addScriptMessageHandler(const std::string& name, web::ScriptMessageHandler handler) override {
        log->handlers[name] = std::move(handler);
    }
    void removeScriptMessageHandler(const std::string& name) override { log->handlers.erase(name); }
    void removeAllScriptMessageHandlers() override { log->handlers.clear(); }
    // Keeps the decider alone; the hand-off argument is not used.
    void setNavigationPolicy(web::NavigationPolicyDecider decider, web::NavigationHandOff) override {
        log->decider = std::move(decider);
    }
    void setAuthenticationChallengeHandler(web::AuthenticationChallengeHandler handler) override {
        log->challenges = std::move(handler);
    }
    void setJavaScriptPanelHandler(web::JavaScriptPanelHandler handler) override { log->panels = std::move(handler); }
    base::Result<void> setURLSchemeHandler(const std::string&, web::URLSchemeHandler) override { return {}; }
    void allCookies(std::function<void(base::Result<std::vector<web::HTTPCookie>>)>) override {}
    void removeAllWebsiteData(Completion) override {}
    void setTextZoom(int percent) override { log->textZooms.push_back(percent); }
    // The last zoom set, or 100 while none has been set.
    int textZoom() const override { return log->textZooms.empty() ? 100 : log->textZooms.back(); }
    const ScrollState& scrollState() const override { return m_scroll; }
    void setScrollObserver(std::function<void(const ScrollState&)>) override {}
    void scrollTo(double, double) override {}
    void findString(const std::string&, std::function<void(base::Result<int>)>) override {}
    void takeSnapshot(DataCompletion) override {}
    // The configuration is recorded before any answer, so the paper size can be checked also for a
    // render that fails.
    void createPDF(const web::PDFConfiguration& configuration, DataCompletion completion) override {
        log->pdfConfigurations.push_back(configuration);
        if (log->pdf) completion(*log->pdf);
    }

    // The page finishes a load.
    void finish() {
        log->state.loading = true;
        if (log->observer) log->observer(log->state);
        log->state.loading = false;
        if (log->observer) log->observer(log->state);
    }

    std::shared_ptr<Log> log;
    ScrollState m_scroll;
};

class WebFormHost : public ::testing::Test {
protected:
    // The application object is shared by the whole process, so it is reset before a scene is
    // connected; windows or alerts of an earlier test would otherwise still be there.
    void SetUp() override {
        ui::Application::shared().resetForTests();
        m_scene = ui::Application::shared().connectScene();
        m_window = ui::Window::create(m_scene.get());
        m_window->setFrame(ui::Rect(0, 0, 1180, 820));
        // A plain controller lies at the bottom of the stack, so the host can be pushed on top and
        // popped again.
        m_navigation = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
        m_window->setRootViewController(m_navigation);
        m_window->makeKeyAndVisible();
        fs::create_directories(m_dir.path() / "scripts");
        fs::create_directories(m_dir.path() / "forms" / "fuel");
        fs::create_directories(m_dir.path() / "Transfer");
        // Each script file holds just a comment with its own name. That is enough to see which
        // file the host read and where it used it.
        for (auto name : {"corvane_Handler", "corvane", "CRJSWebViewGlobal"})
            std::ofstream(m_dir.path() / "scripts" / (std::string(name) + ".js")) << "/* " << name << " */";
    }
    // The screens are let go from the host outwards, then the queue is run so that work still
    // waiting ends while the log, the folder and the clock exist. The application is reset last.
    void TearDown() override {
        m_host.reset();
        m_navigation.reset();
        m_window.reset();
        ui::runMainLoopUntilIdle();
        ui::Application::shared().resetForTests();
    }

    CRWebFormServices services() {
        CRWebFormServices s;
        auto log = m_web;
        s.makeWebView = [log, this](std::shared_ptr<ui::WebFrameView>) {
            auto view = std::make_unique<FakeWebView>(log);
            // A plain pointer to the newest view, which the host owns. It is valid only as long as
            // that host keeps its view.
            m_view = view.get();
            return view;
        };
        s.scriptsFolder = (m_dir.path() / "scripts").string();
        s.transferFolder = (m_dir.path() / "Transfer").string();
        // Links leaving the app are noted here and not opened, so a test can check which ones were
        // let out and when.
        s.openURL = [this](const std::string& url) { m_opened.push_back(url); };
        s.clock = m_clock;
        return s;
    }

    // Makes a new host, pushes it and asks for its view, which makes it load. After the queue has
    // run, the handlers the tests call are in the log. m_host keeps the host until the next show()
    // or the end of the test.
    std::shared_ptr<CRWebFormViewController> show() {
        m_host = std::make_shared<CRWebFormViewController>(services());
        m_navigation->pushViewController(m_host, false);
        m_host->view();
        ui::runMainLoopUntilIdle();
        return m_host;
    }

    // Writes a page below the test's folder, making the folders it needs, and returns the full
    // path.
    std::string page(const std::string& relative, const std::string& text) {
        auto path = m_dir.path() / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
        return path.string();
    }

    // Sends a bridge message as if the page had posted it from the given frame. A missing handler
    // is a failed assertion, which ends this helper but not the test that called it.
    void post(const std::string& name, const std::string& promiseId, web::FrameInfo frame) {
        auto it = m_web->handlers.find(name);
        ASSERT_NE(it, m_web->handlers.end()) << name;
        it->second(web::ScriptMessage{name, base::Value(base::ValueDictionary{{"promiseId", promiseId}}), frame});
    }

    // Declared first and so destroyed last: the folder is still there while the other members go.
    testsupport::TempDir m_dir;
    std::shared_ptr<FakeWebView::Log> m_web = std::make_shared<FakeWebView::Log>();
    FakeWebView* m_view = nullptr;
    std::vector<std::string> m_opened;
    std::shared_ptr<base::ManualClock> m_clock = std::make_shared<base::ManualClock>();
    std::shared_ptr<ui::WindowScene> m_scene;
    std::shared_ptr<ui::Window> m_window;
    std::shared_ptr<ui::NavigationController> m_navigation;
    std::shared_ptr<CRWebFormViewController> m_host;
};

} // namespace

TEST_F(WebFormHost, AFilePageReadsItsOwnFolderAndGetsTheBridgeScriptsOnce) {
    auto host = show();
    auto file = page("forms/fuel/index.html", "<p>Fuel</p>");
    host->setUrl(file);
    host->load();
    EXPECT_TRUE(m_web->fileLoads.empty()) << "loads on the next turn";
    ui::runMainLoopUntilIdle();
    ASSERT_EQ(m_web->fileLoads.size(), 1u);
    // Read access covers the folder of the page and no more: for forms/fuel/index.html that is
    // forms/fuel.
    EXPECT_EQ(m_web->fileLoads[0], std::make_pair(file, (m_dir.path() / "forms/fuel").string()));
    EXPECT_EQ(host->baseFolderURL(), (m_dir.path() / "forms/fuel").string());
    // Three script files exist, but two are added to the page. CRJSWebViewGlobal is run when a
    // search needs it, as the search test shows.
    ASSERT_EQ(m_web->userScripts.size(), 2u);
    EXPECT_EQ(m_web->userScripts[0].source, "/* corvane_Handler */");
    EXPECT_TRUE(m_web->userScripts[0].forMainFrameOnly) << "a frame inside the page may be another site's";
    EXPECT_EQ(m_web->userScripts[0].injectionTime, web::UserScriptInjectionTime::AtDocumentStart);

    // A second page elsewhere: the first folder stays the base, the scripts are not added twice.
    auto other = page("forms/other/index.html", "<p>Other</p>");
    host->setUrl(other);
    host->load();
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(host->baseFolderURL(), (m_dir.path() / "forms/fuel").string());
    // Read access follows each page to its own folder, even though baseFolderURL() stays with the
    // first.
    EXPECT_EQ(m_web->fileLoads.back().second, (m_dir.path() / "forms/other").string());
    EXPECT_EQ(m_web->userScripts.size(), 2u);

    // Nothing to load: nothing happens.
    host->setUrl(std::nullopt);
    host->load();
    host->loadHTMLStringWithString("");
    ui::runMainLoopUntilIdle();
    // Still the two loads from above: neither the missing address nor the empty text caused
    // another.
    EXPECT_EQ(m_web->fileLoads.size(), 2u);
}

TEST_F(WebFormHost, APageThatLoadsTheBridgeItselfInItsFirst1000CharactersGetsNoCopy) {
    // The tag is 42 characters long. With 958 spaces before it, it ends exactly at character 1000
    // and is found; with 1000 spaces it begins after the limit and is not.
    const std::string tag = "<script src=\"corvane_Handler.js\"></script>";
    struct Row {
        std::string text;
        bool loadsItself;
    };
    for (const auto& row : std::vector<Row>{{tag + "<p>x</p>", true},
                                            {std::string(1000 - tag.size(), ' ') + tag, true},
                                            {std::string(1000, ' ') + tag, false},
                                            // Counted in characters: 400 two-byte letters are 400.
                                            {[&] {
                                                 std::string s;
                                                 for (int i = 0; i < 400; ++i) s += "\xC3\xA9";
                                                 return s + tag;
                                             }(),
                                             true},
                                            {"<script src='other.js'></script>", false}})
        EXPECT_EQ(CRWebFormViewController::pageLoadsHandlerScript(row.text), row.loadsItself) << row.text.size();
}

TEST_F(WebFormHost, TheBridgeAnswersOnlyTheMainFrameOfThePageTheHostLoaded) {
    auto host = show();
    auto file = page("forms/fuel/index.html", "<p>Fuel</p>");
    host->setUrl(file);
    host->load();
    ui::runMainLoopUntilIdle();
    const std::string url = "file://" + file;
    // Counts the answers sent to the page. Other scripts may land in the same log, so its size
    // alone would not do.
    auto replies = [&] {
        size_t n = 0;
        for (auto& s : m_web->scripts) n += s.starts_with("resolvePromise(");
        return n;
    };

    // The frame gives whether it is the main one, its address and its origin. The origin of a file
    // page is the text "null", so it can't tell one file from another; the address has to.
    post("getPlatformInfo", "p1", {true, url, "null"});
    ASSERT_EQ(replies(), 1u);
    EXPECT_EQ(m_web->scripts.back(), R"(resolvePromise("p1",{ platform: "iOS" },false,null);)");
    // The promise id arrives as a literal, whatever it holds.
    post("testPromiseResult", "');alert(1);('", {true, url, "null"});
    // The id stays inside a double-quoted string, so its quotes and brackets remain text. Pasted
    // in without that, alert(1) would run in the page.
    EXPECT_EQ(m_web->scripts.back(), R"(resolvePromise("');alert(1);('",null,false,null);)");

    struct Refused {
        const char* what;
        web::FrameInfo frame;
    };
    // Every row breaks the rule in one way. The first has the right address but the wrong frame;
    // the others are main frames with an address that is not the loaded page.
    for (const auto& r : std::vector<Refused>{
             {"a frame inside the page", {false, url, "null"}},
             {"another site's page", {true, "https://evil.example.org/", "https://evil.example.org"}},
             {"another document of the app", {true, "file://" + page("forms/other/x.html", "x"), "null"}},
             {"a file outside the folder", {true, "file:///etc/passwd", "null"}}}) {
        size_t before = replies();
        post("getPlatformInfo", "p9", r.frame);
        EXPECT_EQ(replies(), before) << r.what;
    }

    // A page given as text is none of the app's files.
    host->loadHTMLStringWithString("<p>text</p>");
    // The frame is the very one that was answered as p1. The fake still reports the old file as
    // its address, so the refusal has to come from what the host itself remembers of its last
    // load.
    size_t before = replies();
    post("getPlatformInfo", "p10", {true, url, "null"});
    EXPECT_EQ(replies(), before);
}

TEST_F(WebFormHost, NavigationsFollowTheBridgesRule) {
    auto host = show();
    auto file = page("forms/fuel/index.html", "<p>Fuel</p>");
    host->setUrl(file);
    host->load();
    ui::runMainLoopUntilIdle();
    ASSERT_TRUE(m_web->decider);
    // Plays one navigation and returns the host's decision. The defaults are a link clicked in the
    // main frame, so each call names just what differs.
    auto decide = [&](std::string url, web::NavigationType type = web::NavigationType::LinkActivated,
                      std::string method = "GET", bool main = true) {
        web::NavigationAction action;
        action.url = std::move(url);
        action.navigationType = type;
        action.httpMethod = std::move(method);
        action.isMainFrame = main;
        return m_web->decider(action);
    };
    using P = web::NavigationActionPolicy;
    EXPECT_EQ(decide("file://" + file), P::Allow);
    // Links among the files of the page's own folder only.
    auto outside = page("forms/secret.html", "secret");
    EXPECT_EQ(decide("file://" + outside), P::Cancel);
    // The path still contains ".." and so begins with the page's folder as text. A comparison of
    // beginnings would let it through; it has to be resolved to forms/secret.html first.
    EXPECT_EQ(decide("file://" + (m_dir.path() / "forms/fuel/../secret.html").string()), P::Cancel);
    EXPECT_EQ(decide("mailto:ops@example.org"), P::Cancel);
    EXPECT_EQ(decide("corvane://documentation/viewer/?id=1"), P::Cancel);
    // Cancel means that the web view doesn't load the address. These two are handed to openURL
    // instead, without a question; the file links before them are not.
    EXPECT_EQ(m_opened, (std::vector<std::string>{"mailto:ops@example.org", "corvane://documentation/viewer/?id=1"}));
    // A form POSTed to the page's own file becomes submitFormData() in the page.
    EXPECT_EQ(decide("file://" + file, web::NavigationType::FormSubmitted, "POST"), P::Cancel);
    EXPECT_EQ(m_web->scripts.back(), "submitFormData();");
    // A reload of a deleted file is not loaded, and stops the spinner.
    host->activityIndicator()->startAnimating();
    EXPECT_EQ(decide("file://" + file + ".gone", web::NavigationType::Reload), P::Cancel);
    EXPECT_FALSE(host->activityIndicator()->isAnimating());
    // Another app's scheme asks first.
    EXPECT_EQ(decide("otherapp://x"), P::Cancel);
    ui::ScreenDriver driver(m_window);
    // The alert shows the whole address. It reaches openURL after "Open" is picked and not before.
    ASSERT_TRUE(driver.currentAlert());
    EXPECT_EQ(driver.currentAlert()->message(), "otherapp://x");
    ASSERT_TRUE(driver.pickAlertAction("Open").ok());
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(m_opened.back(), "otherapp://x");

    // Leaving the app's files for another site leaves the bridge scripts behind.
    ASSERT_FALSE(m_web->userScripts.empty());
    EXPECT_EQ(decide("https://ops.example.org/"), P::Allow);
    EXPECT_TRUE(m_web->userScripts.empty());
}

TEST_F(WebFormHost, LoginsAreAskedWithTheServersHostAndOtherChallengesAreNot) {
    auto host = show();
    ASSERT_TRUE(m_web->challenges);
    ui::ScreenDriver driver(m_window);
    using D = web::AuthenticationChallengeDisposition;
    // Both fields are optional, so a challenge not answered yet differs from any answer.
    struct Answer {
        std::optional<D> disposition;
        std::optional<web::URLCredential> credential;
    };
    // The answer is filled in by reference, possibly long after this call returns, so the caller's
    // Answer has to live until then.
    auto challenge = [&](web::AuthenticationMethod method, Answer& answer) {
        web::AuthenticationChallenge c;
        c.protectionSpace = {"https", "sso.example.org", 443, "Crew", method, false};
        m_web->challenges(c, [&answer](D d, std::optional<web::URLCredential> credential) {
            answer.disposition = d;
            answer.credential = std::move(credential);
        });
    };

    Answer login;
    challenge(web::AuthenticationMethod::HTTPBasic, login);
    ASSERT_TRUE(driver.currentAlert());
    EXPECT_EQ(driver.currentAlert()->title(), "Authentication Required");
    EXPECT_EQ(driver.currentAlert()->message(), "sso.example.org");
    // The first field is the user name and the second the password, whose text is hidden.
    ASSERT_EQ(driver.currentAlert()->textFields().size(), 2u);
    EXPECT_TRUE(driver.currentAlert()->textFields()[1]->isSecureTextEntry());
    driver.currentAlert()->textFields()[0]->setText("crew");
    driver.currentAlert()->textFields()[1]->setText("s3cret");
    ASSERT_TRUE(driver.pickAlertAction("Login").ok());
    ui::runMainLoopUntilIdle();
    // Asserted and not just expected, because the next lines read the credential.
    ASSERT_EQ(login.disposition, D::UseCredential);
    EXPECT_EQ(login.credential->user, "crew");
    EXPECT_EQ(login.credential->password, "s3cret");

    Answer cancelled;
    challenge(web::AuthenticationMethod::NTLM, cancelled);
    ASSERT_TRUE(driver.pickAlertAction("Cancel").ok());
    ui::runMainLoopUntilIdle();
    // Cancelling rejects this way of logging in; no empty credential is sent.
    EXPECT_EQ(cancelled.disposition, D::RejectProtectionSpace);

    Answer negotiate;
    challenge(web::AuthenticationMethod::Negotiate, negotiate);
    // The answer is there at once, with no turn of the queue and no alert, because there is no
    // name or password to ask a person for.
    EXPECT_EQ(negotiate.disposition, D::RejectProtectionSpace);
    EXPECT_FALSE(driver.currentAlert());
}

// A page that asks again as soon as it is answered (a loop of alerts):
// from the third, each alert offers to show no more, which answers it and
// every later one of the page at once; past the sixth they stop without
// asking. Either way the screen is free again and its bar in reach. The
// time a person takes to read each alert hides no loop; a page that asks
// again only a while after each answer is no loop and is never cut short.
TEST_F(WebFormHost, APageThatKeepsAskingIsStoppedAndTheBarStaysInReach) {
    using std::chrono::seconds;
    // One way for a page and a person to behave. The last two fields are what the test expects:
    // the number of the first alert with the offer, and how many alerts carried it.
    struct Case {
        const char* name;
        bool takeTheOffer;
        base::Duration reading;  // before each answer
        base::Duration pageGap;  // from an answer to the page's next question
        int firstOfferAt;        // 0: never offered
        int offers;
    };
    // With OK every time the offer stands on alerts 3, 4, 5 and 6, which makes 4. Taking it on
    // alert 3 ends the alerts, which makes 1. Thirty seconds of reading change neither number, but
    // an 11 second pause by the page means no offer is ever made.
    const Case cases[] = {
        {"the offer taken", true, seconds(0), seconds(0), 3, 1},
        {"OK every time", false, seconds(0), seconds(0), 3, 4},
        {"read slowly, the offer taken", true, seconds(30), seconds(0), 3, 1},
        {"read slowly, OK every time", false, seconds(30), seconds(0), 3, 4},
        {"asked again only later", false, seconds(0), seconds(11), 0, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets an address of its own, so it counts as a different page.
        m_web->state.url = "file:///forms/loop-" + std::to_string(++n) + ".html";
        auto host = show();
        ASSERT_TRUE(m_web->panels);
        int asked = 0, answered = 0, offers = 0, firstOfferAt = 0;
        bool askLater = false;
        // The page's loop, capped at 40 questions so that the test ends. When the host answers
        // without an alert, the answer callback calls ask() again from within, and the remaining
        // questions run through in one go.
        std::function<void()> ask = [&] {
            if (asked >= 40) return;
            ++asked;
            web::JavaScriptPanel panel;
            panel.message = "again";
            panel.frame = {true, m_web->state.url, "null"};
            m_web->panels(panel, [&](bool, std::optional<std::string>) {
                ++answered;
                // A page that waits can't ask from inside the answer, since the clock has to move
                // first. The flag leaves that to the loop below.
                if (c.pageGap > base::Duration::zero()) askLater = true;
                else ask(); // the page's loop asks at once
            });
        };
        ask();
        // Each pass handles one alert, and the loop ends when none is shown. The limit of 40 is
        // enough for the case where every question is answered by hand.
        for (int taps = 0; taps < 40; ++taps) {
            auto* alert = dynamic_cast<ui::AlertController*>(host->presentedViewController());
            if (!alert) break;
            bool offered = false;
            for (const auto& action : alert->actions())
                offered = offered || action->title() == "Don't show more dialogs from this page";
            offers += offered ? 1 : 0;
            // One alert is shown per question here, so the count of questions is also the number
            // of this alert.
            if (offered && !firstOfferAt) firstOfferAt = asked;
            // The reading time passes while the alert is up, before the tap, so it must not be
            // taken for a pause by the page.
            m_clock->advance(c.reading);
            if (offered && c.takeTheOffer) alert->pickAction("Don't show more dialogs from this page");
            else alert->pickAction("OK");
            ui::runMainLoopUntilIdle();
            // Reads the flag and clears it in one step, so one answer leads to one later question.
            if (std::exchange(askLater, false)) {
                m_clock->advance(c.pageGap);
                ask();
                ui::runMainLoopUntilIdle();
            }
        }
        EXPECT_EQ(host->presentedViewController(), nullptr) << "an alert still holds the screen";
        EXPECT_EQ(asked, 40);
        // A dialog without an answer would leave the page's script hanging. With OK every time, 6
        // are answered by tapping and the other 34 by the host; with the offer taken, 3 and 37.
        EXPECT_EQ(answered, 40) << "every panel is answered";
        EXPECT_EQ(firstOfferAt, c.firstOfferAt);
        EXPECT_EQ(offers, c.offers);
        m_navigation->popViewController(false);
        ui::runMainLoopUntilIdle();
        // Popping the host works, which it would not if an alert were still in the way.
        EXPECT_NE(m_navigation->topViewController(), host.get());
        m_host.reset();
    }
}

TEST_F(WebFormHost, SearchAndZoomGoThroughThePageScriptAndStayAcrossPages) {
    auto host = show();
    host->searchButtonAction();
    EXPECT_TRUE(host->isSearchToolbarVisible());
    EXPECT_FALSE(host->searchButton()->isEnabled());
    // The text holds a double quote, a closing script tag and U+2028, a line separator that older
    // JavaScript doesn't allow inside a string. All three have to be escaped for the search text
    // to arrive as one string.
    host->searchToolbarTextDidChange("a\"b</script>\xE2\x80\xA8");
    ASSERT_GE(m_web->scripts.size(), 2u);
    // The search functions live in this script, so it has to be run before the call that uses
    // them.
    EXPECT_EQ(m_web->scripts[m_web->scripts.size() - 2], "/* CRJSWebViewGlobal */");
    EXPECT_EQ(m_web->scripts.back(), R"(CRJS_HighlightAllOccurencesOfString("a\"b<\/script>\u2028");)");
    host->searchToolbarDidTapNext();
    EXPECT_EQ(m_web->scripts.back(), "CRJS_NextEntry()");
    host->searchToolbarDidTapPrevious();
    EXPECT_EQ(m_web->scripts.back(), "CRJS_PreviousEntry()");
    // An emptied field removes the highlights instead of searching for an empty text.
    host->searchToolbarTextDidChange("");
    EXPECT_EQ(m_web->scripts.back(), "CRJS_RemoveAllHighlights()");
    host->searchToolbarDidTapCancel();
    EXPECT_FALSE(host->isSearchToolbarVisible());
    EXPECT_TRUE(host->searchButton()->isEnabled());

    // No zoom until one is chosen; then every finished page gets it.
    m_view->finish();
    EXPECT_TRUE(m_web->textZooms.empty());
    host->didChangeTextZoomValue(125.7);
    // The fraction is cut off, not rounded: 125.7 becomes 125.
    EXPECT_EQ(m_web->textZooms.back(), 125);
    m_view->finish();
    // The zoom was set once when it was chosen and once more for the page that finished
    // afterwards.
    EXPECT_EQ(m_web->textZooms, (std::vector<int>{125, 125}));
}

TEST_F(WebFormHost, APDFIsWrittenWholeOrReportedAsFailed) {
    auto host = show();
    const std::string target = (m_dir.path() / "Transfer" / "page.pdf").string();
    // The result is filled in before this returns because the fake answers createPDF() at once. It
    // stays empty if the completion was never called.
    auto write = [&](bool letter) {
        std::optional<base::Result<void>> result;
        host->writePDF(target, letter, 0, 0, 0, 0, [&](base::Result<void> r) { result = std::move(r); });
        return result;
    };
    // Old content in the file shows whether a write replaces it, and later whether a failed one
    // leaves it alone.
    std::ofstream(target) << "old";
    m_web->pdf = base::dataFromString("%PDF-1.7 new");
    auto written = write(false);
    ASSERT_TRUE(written && written->ok());
    // The first size is A4 in points, 72 to the inch. With the flag set it is US Letter: 8.5 by 11
    // inches gives 612 by 792.
    EXPECT_EQ(m_web->pdfConfigurations.back().paperWidth, 595.2);
    EXPECT_EQ(m_web->pdfConfigurations.back().paperHeight, 841.8);
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "%PDF-1.7 new") << "replaces the old file";
    ASSERT_TRUE(write(true)->ok());
    EXPECT_EQ(m_web->pdfConfigurations.back().paperWidth, 612);
    EXPECT_EQ(m_web->pdfConfigurations.back().paperHeight, 792);

    // A render that fails, or gives no PDF, leaves the file as it was.
    m_web->pdf = base::Result<base::Data>(base::Error("test", 1, "the browser went away"));
    EXPECT_FALSE(write(false)->ok());
    // The render itself succeeds here, but the data doesn't start like a PDF, so it must not be
    // written.
    m_web->pdf = base::dataFromString("<html>");
    EXPECT_FALSE(write(false)->ok());
    std::ifstream again(target);
    // Read after both failures, so neither has touched the file.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), "%PDF-1.7 new");
    // A folder that is not there: an error, no file.
    m_web->pdf = base::dataFromString("%PDF-1.7");
    std::optional<base::Result<void>> missing;
    host->writePDF((m_dir.path() / "nowhere" / "x.pdf").string(), false, 0, 0, 0, 0,
                   [&](base::Result<void> r) { missing = std::move(r); });
    // The completion has to be called also when the write fails, or the caller would wait for
    // good.
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->ok());
    // No temporary file is left behind.
    for (auto& entry : fs::directory_iterator(m_dir.path() / "Transfer"))
        EXPECT_EQ(entry.path().filename(), "page.pdf");
}

TEST_F(WebFormHost, TheActionsMenuSavesThePDFUnderAPlainNameOrSaysWhyNot) {
    // Slashes and line breaks become underscores and leading dots are dropped. "../../etc/passwd"
    // first gives ".._.._etc_passwd" and then "_.._etc_passwd". When nothing is left, as with ".."
    // or an empty title, the name is "Page".
    for (auto [title, name] : std::vector<std::pair<std::string, std::string>>{{"Fuel", "Fuel"},
                                                                               {"../../etc/passwd", "_.._etc_passwd"},
                                                                               {"..", "Page"},
                                                                               {"", "Page"},
                                                                               {"a\nb/c", "a_b_c"}})
        EXPECT_EQ(CRWebFormViewController::pdfFileNameForTitle(title), name) << title;

    auto host = show();
    m_web->state.title = "Fuel / Order";
    m_web->pdf = base::dataFromString("%PDF-1.7");
    ui::ScreenDriver driver(m_window);
    auto items = host->menuItems();
    // The first item prints and the second writes the PDF, so the calls below pick items[1].
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]->itemId(), "printAction");
    // Just the argument the delegate call needs; this menu is never shown.
    CRPopoverMenuViewController menu(nullptr);
    host->menuViewControllerDidSelectMenuItem(menu, *items[1]);
    ASSERT_TRUE(driver.currentAlert());
    EXPECT_EQ(driver.currentAlert()->message(), "Exported PDF to Transfer");
    EXPECT_TRUE(fs::exists(m_dir.path() / "Transfer" / "Fuel _ Order.pdf"));
    // The alert has to be gone before the second export, whose own alert is checked next.
    ASSERT_TRUE(driver.pickAlertAction("OK").ok());
    ui::runMainLoopUntilIdle();

    // A failed write is reported, never as exported.
    fs::remove_all(m_dir.path() / "Transfer");
    host->menuViewControllerDidSelectMenuItem(menu, *items[1]);
    ASSERT_TRUE(driver.currentAlert());
    EXPECT_EQ(driver.currentAlert()->title(), "Error");
    EXPECT_NE(driver.currentAlert()->message(), "Exported PDF to Transfer");
}

// The web-page screens are freed with their owner, also after a page loaded
// and answered through the bridge, and their popovers, search and alerts
// were opened over them; a sign-in challenge left open does not keep them.
TEST_F(WebFormHost, EachPageScreenIsFreedWithItsOwnerAlsoAfterItsPageAndPopoversWereUsed) {
    const auto file = page("forms/fuel/index.html", "<p>Fuel</p>");
    // Puts a shown host through most of what it can do. Each step may leave a callback, timer or
    // popover that refers to the host, and a strong reference in one of them would keep it from
    // being freed.
    const auto use = [&](ui::ViewController& shown) {
        auto& host = static_cast<CRWebFormViewController&>(shown);
        host.setUrl(file);
        host.load();
        // The load happens on the next turn, so it has to be through before the page is said to
        // finish.
        uitest::settleMainQueue();
        ASSERT_TRUE(m_view);
        m_view->finish();
        post("getPlatformInfo", "p1", {true, "file://" + file, "null"});
        host.searchButtonAction();
        host.searchToolbarTextDidChange("fuel");
        host.textZoomAction();
        uitest::settleMainQueue();
        // The popover is closed before the next one is opened, since a controller presents one
        // screen at a time.
        host.dismissViewController(false);
        host.shareAction();
        uitest::settleMainQueue();
        host.dismissViewController(false);
        // This alert is left open, so the screen is let go while it still presents something.
        host.runJavaScriptAlertPanel("Saved", {true, "file://" + file, "null"}, [] {});
        if (m_web->challenges) {
            web::AuthenticationChallenge challenge;
            challenge.protectionSpace = {"https", "sso.example.org", 443, "Crew", web::AuthenticationMethod::HTTPBasic,
                                         false};
            // Never answered: the waiting login must not hold on to the host. The callback is
            // empty because the answer doesn't matter here.
            m_web->challenges(challenge, [](web::AuthenticationChallengeDisposition, std::optional<web::URLCredential>) {});
        }
        uitest::settleMainQueue();
    };
    // The fixture keeps the log, and the log keeps the handlers each host registered. A handler
    // that held its host strongly would therefore keep it alive after its owner is gone, and this
    // check would fail.
    uitest::expectEachFreedByItsOwner(
        *m_window,
        {{"page", [&] { return std::make_shared<CRWebFormViewController>(services()); }, use},
         {"web link",
          [&] {
              auto link = std::make_shared<CRWebLinkWebFormViewController>(services());
              // Shown as a popup, so that the closeAction() after use has something to close.
              link->setPopupMode(true);
              return link;
          },
          [&](ui::ViewController& shown) {
              use(shown);
              static_cast<CRWebLinkWebFormViewController&>(shown).closeAction();
          }},
         {"passport",
          [&] {
              // This screen takes a second argument, a function that supplies the credential. A
              // fixed one is given, so no account is needed.
              return std::make_shared<CRPassportWebFormViewController>(services(), [] {
                  return std::optional<web::URLCredential>(web::URLCredential{"svc", "pw"});
              });
          },
          use}});
}
