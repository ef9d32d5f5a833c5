/*
 * Runs briefing pages in a headless Chromium and compares what the page, the store and the native
 * side end up with. SetUp builds a store on disk holding one briefing, whose single section comes
 * from kMapping and kEff, and a window with a navigation controller. A test writes its page or
 * stylesheet into m_folder first. Two tests then load the page through show(), which pushes a
 * SectionHost, and read it back with waitForPage() and evaluate(); the other pushes the app's
 * section viewer itself. Page and bridge make progress only while the main run loop is being
 * turned.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/NotificationCenter.h"
#include "base/RunLoop.h"
#include "briefings/model/ArincEFF.h"
#include "briefings/model/ArincMapping.h"
#include "briefings/model/ArincMappingGroup.h"
#include "briefings/model/ArincXML.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/BriefingDocument.h"
#include "briefings/model/BriefingDocumentFavorite.h"
#include "briefings/model/BriefingSection.h"
#include "briefings/web/BriefingCorvaneHandlerJS20Delegate.h"
#include "briefings/web/CRBriefingAttachmentUploader.h"
#include "briefings/web/CRBriefingCorvaneHandlerJS20.h"
#include "briefings/web/CRBriefingWebFormViewController.h"
#include "eforms/web/CRWebFormViewController.h"
#include "platform/web/SharedBrowserTest.h"
#include "src/app/model/ModelTestSupport.h"
#include "support/TempDir.h"
#include "ui/Application.h"
#include "ui/MainThread.h"
#include "ui/NavigationController.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"
#include "web/HeadlessBrowser.h"
#include "web/WebView.h"

// The briefing bridge in a real headless Chromium: a section page of the
// briefing's temporary folder calls it through the app's page script, the
// note it sets is in the store, and hostile calls change nothing.

using namespace corvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The topic name here is the same as the one on the document in kEff, and plan.xsl is the file
// SetUp writes into the briefing's folder. Change these names together.
constexpr const char* kMapping =
    "<Mapping><Groups><Group groupID=\"1\" name=\"Flight\"><Sections>"
    "<Section sectionID=\"4\" name=\"Plan\" filename=\"plan\" type=\"application/xml\" crViewer=\"Web\">"
    "<Files><File name=\"plan.xsl\" type=\"xsl/application\"/></Files>"
    "<Topics><Topic name=\"FlightPlan/Operational\"/></Topics></Section>"
    "</Sections></Group></Groups></Mapping>";

// One document two folders deep. The first test takes the front document of the section, so at
// least one has to end up there.
constexpr const char* kEff =
    "<EFUSUB xmlns=\"http://aeec.aviation-ia.net/633\" fullPackage=\"true\"><SubFolder title=\"Root\">"
    "<SubFolder title=\"Plan\"><Document id=\"ofp1\" type=\"text/xml\" file=\"ofp.xml\" title=\"OFP\">"
    "<Topic name=\"FlightPlan/Operational\"/></Document></SubFolder></SubFolder></EFUSUB>";

// The section viewer in its least form: a host whose pages get the briefing bridge.
class SectionHost : public CRWebFormViewController, public BriefingCorvaneHandlerJS20Delegate {
public:
    // The bridge services are kept as members because the handler is built later, in
    // makeCorvaneHandlerJS().
    SectionHost(CRWebFormServices services, CRBridgeServices bridge, CRBriefingBridgeServices briefing)
        : CRWebFormViewController(std::move(services)), m_bridge(std::move(bridge)),
          m_briefing(std::move(briefing)) {}
    void makeCorvaneHandlerJS() override {
        m_handler = std::make_unique<CRBriefingCorvaneHandlerJS20>(m_bridge, m_briefing);
    }
    // The cast is unchecked. It holds because makeCorvaneHandlerJS() above stores exactly this
    // type, and it needs the handler to exist already.
    CRBriefingCorvaneHandlerJS20& bridge() { return static_cast<CRBriefingCorvaneHandlerJS20&>(*m_handler); }
    void reloadFromHandlerURL() override {}
    CRBriefingContentsViewControllerProtocol* contentsListController() override { return nullptr; }
    // The first test expects these numbers back from the page's webControlSize() call.
    Size webControlSize() const override { return {800, 600}; }

private:
    CRBridgeServices m_bridge;
    CRBriefingBridgeServices m_briefing;
};

class BriefingBridgeInBrowser : public SharedBrowserTest {
protected:
    // Without a browser the test is skipped: the body does not run, but TearDown still does, with
    // the pointers it resets still null.
    void SetUp() override {
        if (!web::HeadlessBrowser::isAvailable())
            GTEST_SKIP() << web::HeadlessBrowser::defaultExecutable() << " is not installed";
        m_model = modeltest::fullModel();
        ASSERT_TRUE(m_model);
        m_coordinator = std::make_shared<store::PersistentStoreCoordinator>(m_model);
        ASSERT_TRUE(m_coordinator->addPersistentStore((m_dir / "q.sqlite").string()).ok());
        m_context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
        m_context->setPersistentStoreCoordinator(m_coordinator);
        auto* definition = BriefingDefinition::insertNewObjectInContext(*m_context);
        definition->setPackageHash(std::string("dddddddddddddddddddddddddddddddd"));
        auto mapping = ArincMapping::initWithDataInContext(kMapping, *m_context);
        ASSERT_TRUE(mapping);
        std::vector<store::ManagedObject*> groups(mapping->mappingGroups().begin(), mapping->mappingGroups().end());
        definition->setToMany("mappingGroups", groups);
        m_briefing = Briefing::insertNewObjectInContext(*m_context);
        m_briefing->setPackageHash(std::string("0123456789abcdef0123456789abcdef"));
        m_briefing->setLocalURL_(std::string("x"));
        m_briefing->setCrID(std::string("B1"));
        m_briefing->setStateText(std::string("2"));
        // Both directions of the link are set by hand, from briefing to package and back, as is
        // done for the description below.
        m_briefing->setArincEFF(arincxml::readEFF(kEff, *m_context));
        m_briefing->arincEFF()->setBriefing_(m_briefing);
        m_briefing->setBriefingDefinition(definition);
        auto* description = m_context->insertNewObject<BriefingDescription>(BriefingDescription::kEntityName);
        m_briefing->setBriefingDescription(description);
        description->setCurrentBriefing(m_briefing);
        m_folder = *m_briefing->temporaryFolderPath(m_paths);
        // The folder and the stylesheet named in kMapping are in place before the sections are
        // generated. This stylesheet is empty; the viewer test writes a fuller one over it.
        fs::create_directories(m_folder);
        std::ofstream(m_folder / "plan.xsl") << "<xsl:stylesheet version=\"1.0\" "
                                                "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"/>";
        m_briefing->generateSectionsWithBriefingDefinition(definition);
        // kMapping has one Section, so one is expected. The assertion also guards the index on the
        // next line.
        ASSERT_EQ(m_briefing->sections().size(), 1u);
        m_section = m_briefing->sections()[0];
        // Saved so that another context on the same coordinator can find these objects, as the
        // first test does at its end.
        ASSERT_TRUE(m_context->save());

        // The application object is shared by the whole process, so whatever an earlier test left
        // in it is cleared before a scene is connected.
        ui::Application::shared().resetForTests();
        m_scene = ui::Application::shared().connectScene();
        m_window = ui::Window::create(m_scene.get());
        m_window->setFrame(ui::Rect(0, 0, 1180, 820));
        // The plain root controller stays at the bottom of the stack, so a page's host is pushed
        // above it and can be popped again.
        m_navigation = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
        m_window->setRootViewController(m_navigation);
        m_window->makeKeyAndVisible();
    }
    // Screens are released from the inside out, then the loop runs until idle so that work queued
    // by their release is done before the application is reset.
    void TearDown() override {
        m_host.reset();
        m_navigation.reset();
        m_window.reset();
        ui::runMainLoopUntilIdle();
        ui::Application::shared().resetForTests();
    }

    // Loads a page in a new SectionHost. The order matters: view() comes before bridge(), which
    // needs the handler, and the section and delegate are set before load(), because the page may
    // call the bridge as soon as it has loaded.
    void show(const fs::path& page) {
        CRWebFormServices services;
        // Each host gets its own web view from the shared browser; if the browser cannot make one,
        // the host receives null.
        services.makeWebView = [](std::shared_ptr<ui::WebFrameView>) -> std::unique_ptr<web::WebView> {
            auto view = s_browser->makeWebView();
            return view ? std::move(view.value()) : nullptr;
        };
        services.scriptsFolder = CORVANE_RESOURCES_DIR;
        CRBridgeServices bridge;
        bridge.documentsFolder = (m_dir / "Transfer").string();
        CRBriefingBridgeServices briefing;
        briefing.corvane20 = true;
        briefing.mainContext = m_context;
        briefing.paths = m_paths;
        briefing.notifications = &m_notifications;
        briefing.networkAvailable = [] { return true; };
        // There is no uploader behind this factory. The one upload in these tests, named ../x, is
        // expected to be refused for its file name.
        briefing.makeAttachmentUploader = [] { return std::shared_ptr<CRBriefingAttachmentUploader>(); };
        briefing.showLoader = [](const std::string&) {};
        briefing.hideLoader = [] {};
        m_host = std::make_shared<SectionHost>(services, bridge, briefing);
        m_navigation->pushViewController(m_host, false);
        m_host->view();
        m_host->bridge().setBriefingSection(m_section);
        m_host->bridge().setDelegate(std::static_pointer_cast<BriefingCorvaneHandlerJS20Delegate>(m_host));
        m_host->setUrl(page.string());
        m_host->load();
    }

    // Turns the asynchronous answer into a return value by running the main loop for up to 20
    // seconds. The result sits in a shared optional that the callback also owns, so an answer
    // arriving after the timeout still writes to live memory.
    base::Result<base::Value> evaluate(const std::string& script) {
        auto done = std::make_shared<std::optional<base::Result<base::Value>>>();
        m_host->webView()->evaluateJavaScript(script, [done](base::Result<base::Value> r) { *done = r; });
        if (!base::RunLoop::main().runUntil([&] { return done->has_value(); }, 20s))
            return base::Error("test", 1, "no answer");
        return **done;
    }

    // Polls until the expression is truthy; the double negation turns objects and numbers into a
    // boolean. A failed evaluation counts as not yet, for instance while the page is still
    // loading. The pauses add up to 15 seconds (300 times 50 ms), and the time taken by the
    // evaluations comes on top.
    bool waitForPage(const std::string& expression) {
        for (int i = 0; i < 300; ++i) {
            auto value = evaluate("!!(" + expression + ")");
            if (value && value->boolValue()) return true;
            // The condition is never met, so the loop runs for the full 50 ms and the page can get
            // on with its work.
            base::RunLoop::main().runUntil([] { return false; }, 50ms);
        }
        return false;
    }

    // Declared first and so destroyed last: the store file and the folders outlive the context and
    // the coordinator that use them. m_paths is also built from it.
    testsupport::TempDir m_dir;
    // The container's folders in the temporary folder.
    const CRContainerPaths m_paths{(m_dir / "container").string()};
    std::shared_ptr<const store::ManagedObjectModel> m_model;
    std::shared_ptr<store::PersistentStoreCoordinator> m_coordinator;
    std::shared_ptr<store::ManagedObjectContext> m_context;
    base::NotificationCenter m_notifications;
    // Both pointers refer to objects that belong to m_context and are valid only as long as it is.
    Briefing* m_briefing = nullptr;
    BriefingSection* m_section = nullptr;
    fs::path m_folder;
    std::shared_ptr<ui::WindowScene> m_scene;
    std::shared_ptr<ui::Window> m_window;
    std::shared_ptr<ui::NavigationController> m_navigation;
    std::shared_ptr<SectionHost> m_host;
};

} // namespace

// The page awaits its calls one after another, and settle() turns a rejection into a string, so a
// refused call is recorded like any other result and does not stop the ones after it.
TEST_F(BriefingBridgeInBrowser, ASectionPageKeepsItsNoteAndHostileCallsChangeNothing) {
    auto* document = m_section->documents().front();
    const std::string id = document->crUIID().value_or("");
    // The backslash in <\/script> keeps the HTML parser from ending the script element early;
    // JavaScript drops it, so the note holds a plain closing tag. resolvePromise is wrapped only
    // after the earlier calls have settled, so quoted collects just the reply to the raw message.
    // That message carries a promise id full of quotes, and the 300 ms timer leaves time for its
    // reply before done is set.
    std::ofstream(m_folder / "plan.html") << R"(<title>Plan</title><script>
window.results = {};
function settle(p) { return p.then(function (v) { return v; }, function (e) { return 'error: ' + e.message; }); }
window.addEventListener('load', async function () {
  var b = corvane.briefing;
  results.note = await settle(b.setNote(')" + id + R"(', 'Fuel "checked" <\/script>'));
  results.favorite = await settle(b.setFavorite(')" + id + R"(', true));
  results.state = await settle(b.state());
  results.size = await settle(b.webControlSize());
  results.finalize = await settle(b.finalize());
  results.upload = await settle(b.uploadFile({type: 'Remark', fileName: '../x'}));
  window.quoted = [];
  var original = window.resolvePromise;
  window.resolvePromise = function (id, data) { quoted.push(id); return original.apply(this, arguments); };
  window.webkit.messageHandlers.stateForBriefing.postMessage({promiseId: "q'\");window.pwned=1;//<\/script>"});
  setTimeout(function () { results.done = true; }, 300);
});
</script>)";
    show(m_folder / "plan.html");
    ASSERT_TRUE(waitForPage("window.results && results.done"))
        << evaluate("JSON.stringify(window.results)")->stringValue().value_or("");
    auto results = evaluate("JSON.stringify(results)");
    ASSERT_TRUE(results.ok());
    // Keys appear in the order the page set them. State 2 comes from the state text given in SetUp
    // and the size from SectionHost. A call without a value must yield null, since JSON.stringify
    // would drop an undefined entry.
    EXPECT_EQ(results->stringValue().value_or(""),
              R"({"note":null,"favorite":null,"state":2,"size":{"width":800,"height":600},)"
              R"("finalize":"error: Cannot finalize briefing","upload":"error: File name is not valid","done":true})");
    auto quoted = evaluate("JSON.stringify([quoted, !!window.pwned])");
    ASSERT_TRUE(quoted.ok());
    // One reply, with the id unchanged apart from the JSON escape before the double quote. The
    // false shows that no part of the id ran as script.
    EXPECT_EQ(quoted->stringValue().value_or(""), R"([["q'\");window.pwned=1;//</script>"],false])");
    // What the page set is in the store.
    auto fresh = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
    // A new context reads from the store and not from objects m_context already holds, so the
    // checks pass only if the bridge saved.
    fresh->setPersistentStoreCoordinator(m_coordinator);
    auto* stored = BriefingDocument::briefingDocumentWithCrUIIDInContext(id, *fresh);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->documentFavorite()->note(), "Fuel \"checked\" </script>");
    EXPECT_EQ(stored->documentFavorite()->isFavorite(), true);
}

TEST_F(BriefingBridgeInBrowser, TheSectionViewerShowsThePageAndJumpsToItsAnchors) {
    // Replaces the empty stylesheet before the page is created from it. Only the two anchors of
    // class strheadline are expected in the list, not the one named extra. The tall paragraph puts
    // the second heading well below the 820 point window.
    std::ofstream(m_folder / "plan.xsl", std::ios::trunc)
        << "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
           "<xsl:template match=\"/\"><html><head><title>Plan</title></head><body id=\"body\">"
           "<a name=\"wp1\" class=\"strheadline\">Waypoint 1</a><p style=\"height:3000px\">route</p>"
           "<a name=\"wp'2\" class=\"strheadline\">Waypoint 2</a><p>fuel</p>"
           "<a name=\"extra\">Not a heading</a></body></html></xsl:template></xsl:stylesheet>";
    ASSERT_TRUE(m_section->createFileInWorkingFolder(m_paths, m_folder.string()));
    CRWebFormServices services;
    services.makeWebView = [](std::shared_ptr<ui::WebFrameView>) -> std::unique_ptr<web::WebView> {
        auto view = s_browser->makeWebView();
        return view ? std::move(view.value()) : nullptr;
    };
    services.scriptsFolder = CORVANE_RESOURCES_DIR;
    services.transferFolder = (m_dir / "Transfer").string();
    CRBriefingBridgeServices briefing;
    briefing.mainContext = m_context;
    briefing.paths = m_paths;
    briefing.notifications = &m_notifications;
    briefing.networkAvailable = [] { return true; };
    briefing.makeAttachmentUploader = [] { return std::shared_ptr<CRBriefingAttachmentUploader>(); };
    briefing.showLoader = [](const std::string&) {};
    briefing.hideLoader = [] {};
    // Both callbacks go to this local, so the test can see which theme the viewer reads and
    // stores.
    std::string theme = "day";
    CRBriefingWebFormViewController::Settings settings;
    settings.briefingViewerTheme = [&theme] { return theme; };
    settings.setBriefingViewerTheme = [&theme](const std::string& t) { theme = t; };
    auto viewer = std::make_shared<CRBriefingWebFormViewController>(services, CRBridgeServices{}, briefing, settings);
    viewer->setBriefingSection(m_section);
    m_navigation->pushViewController(viewer, false);
    viewer->view();
    ASSERT_FALSE(viewer->lastError()) << viewer->lastError()->debugDescription();
    // The anchors arrive some time after the view is made, so the loop has to run until both are
    // there.
    ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return viewer->anchors().size() == 2; }, 20s));
    EXPECT_EQ(viewer->anchors()[0].name(), "wp1");
    EXPECT_EQ(viewer->anchors()[1].name(), "wp'2");
    EXPECT_EQ(viewer->anchors()[1].text(), "Waypoint 2");
    // No answer or a failed script gives (none), and an answer without a string gives empty text,
    // so neither can match the values expected below.
    auto ask = [&](const std::string& script) {
        std::optional<base::Result<base::Value>> done;
        viewer->webView()->evaluateJavaScript(script, [&](base::Result<base::Value> r) { done = r; });
        base::RunLoop::main().runUntil([&] { return done.has_value(); }, 20s);
        return done && *done ? (*done)->stringValue().value_or("") : std::string("(none)");
    };
    EXPECT_EQ(ask("document.documentElement.className"), "day");
    // A name holding quotes reaches the page as a literal and lands in the hash.
    viewer->jumpToAnchorWithName("wp'2\");window.pwned=1;//");
    // The hash may be percent-encoded by the browser, hence the decoding. The suffix would appear
    // only if the assignment inside the name had been executed.
    EXPECT_EQ(ask("decodeURIComponent(window.location.hash) + (window.pwned ? ' pwned' : '')"),
              "#wp'2\");window.pwned=1;//");
    viewer->themeSegementedControlAction(false);
    EXPECT_EQ(theme, "night");
    // The setting has changed by now, but the page may follow later, so its class is polled with
    // pauses of up to 2 seconds in all. The check after the loop decides.
    for (int i = 0; i < 100 && ask("document.documentElement.className") != "night"; ++i)
        base::RunLoop::main().runUntil([] { return false; }, 20ms);
    EXPECT_EQ(ask("document.documentElement.className"), "night");
    m_host = nullptr;
}

// Loads the finalisation page once for each set of rules and compares the verdict it leaves in its
// global variables.
TEST_F(BriefingBridgeInBrowser, TheFinalisationPageReportsTheDefinitionsRules) {
    struct Row {
        const char* rules; // dataValidation.js; none: the definition brings none
        const char* expected;
    };
    // Fuel is 12 in briefing.js, so the promise for fuel > 0 gives true and the plain fuel > 100
    // gives false. The thrown error gives false followed by its message, and the last script sets
    // the globals itself after 50 ms.
    const Row rows[] = {
        {nullptr, "true"},
        {"function validateBriefing() { return Promise.resolve(crConfiguration.fuel > 0); }", "true"},
        {"function validateBriefing() { return crConfiguration.fuel > 100; }", "false"},
        {"function validateBriefing() { throw new Error('Fuel missing'); }", "false Fuel missing"},
        // A script that finishes by itself, later.
        {"setTimeout(function () { window.globalIsValid = false; window.validationFinished = 1; }, 50);", "false"},
    };
    // The page is copied so that it lies in the same folder as briefing.js and dataValidation.js.
    fs::copy_file(fs::path(CORVANE_RESOURCES_DIR) / "finalize.html", m_folder / "finalize.html",
                  fs::copy_options::overwrite_existing);
    std::ofstream(m_folder / "briefing.js") << "var crConfiguration = { fuel: 12 };";
    for (const auto& row : rows) {
        // Clears the rules of the row before, so a row without rules really has no such file.
        // Removing a file that does not exist is not an error here.
        fs::remove(m_folder / "dataValidation.js");
        if (row.rules) std::ofstream(m_folder / "dataValidation.js") << row.rules;
        show(m_folder / "finalize.html");
        ASSERT_TRUE(waitForPage("window.validationFinished")) << (row.rules ? row.rules : "(none)");
        // Builds the text compared with expected: the verdict, then a space and the error message
        // if there is one.
        auto result = evaluate("String(window.globalIsValid) + (window.validationError ? ' ' + validationError : '')");
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(result->stringValue().value_or(""), row.expected) << (row.rules ? row.rules : "(none)");
        // The host is popped and released before the next row, otherwise the old pages would pile
        // up on the navigation stack.
        m_navigation->popViewController(false);
        m_host.reset();
    }
}
