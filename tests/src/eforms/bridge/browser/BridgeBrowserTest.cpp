/*
 * Loads form pages in headless Chromium and lets their own scripts call the bridge. The fixture
 * builds an application window, and show() or showEForm() pushes a host controller for a plain
 * form or for an eForm made from a package. Both store the host in m_host, which evaluate() and
 * waitForPage() need, so one of them must come first. The pages leave their outcomes in window
 * variables; a test polls for these while turning the main run loop, then checks them against the
 * files on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/DispatchQueue.h"
#include "base/RunLoop.h"
#include "base/UserDefaults.h"
#include "core/services/CRContainerPaths.h"
#include "core/services/CREnvironmentVars.h"
#include "core/services/CRPreferences.h"
#include "eforms/bridge/CRCorvaneBridgeHandlerJS.h"
#include "eforms/bridge/CREFormsCorvaneHandlerJS.h"
#include "eforms/web/CRWebFormViewController.h"
#include "platform/web/LoginTestServer.h"
#include "platform/web/SharedBrowserTest.h"
#include "support/TempDir.h"
#include "ui/Application.h"
#include "ui/MainThread.h"
#include "ui/NavigationController.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"
#include "web/HeadlessBrowser.h"
#include "web/WebView.h"
#include "zip/Archive.h"

// The bridge in a real headless Chromium: a form page of the app's files
// calls it through the app's page script, and hostile calls get nowhere.

using namespace corvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Makes the missing parent folders first, since opening a stream for writing does not create them.
void put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A missing file reads as empty text, so comparing with known content also shows that the file is
// still there.
std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A host whose pages get the full bridge.
class BridgeHost : public CRWebFormViewController {
public:
    // The bridge's services are kept in the host because the handler is built later, when the view
    // loads, and not in this constructor.
    BridgeHost(CRWebFormServices services, CRBridgeServices bridge)
        : CRWebFormViewController(std::move(services)), m_bridge(std::move(bridge)) {}
    void makeCorvaneHandlerJS() override { m_handler = std::make_unique<CRCorvaneBridgeHandlerJS>(m_bridge); }

private:
    CRBridgeServices m_bridge;
};

// The host of an eForm page.
class EFormHost : public CRWebFormViewController {
public:
    EFormHost(CRWebFormServices services, CRBridgeServices bridge, CREFormPageResources resources)
        : CRWebFormViewController(std::move(services)), m_bridge(std::move(bridge)), m_resources(std::move(resources)) {
    }
    // Puts the eForms handler where the base class expects its handler; bridge() below relies on
    // exactly this type.
    void makeCorvaneHandlerJS() override {
        m_handler = std::make_unique<CREFormsCorvaneHandlerJS>(m_bridge, m_resources);
    }
    // The cast is unchecked and m_handler is dereferenced, so the host's view must have been
    // loaded before this is called.
    CREFormsCorvaneHandlerJS& bridge() { return static_cast<CREFormsCorvaneHandlerJS&>(*m_handler); }

private:
    CRBridgeServices m_bridge;
    CREFormPageResources m_resources;
};

struct Record : CREFormRecord {
    std::string archive, working;
    std::optional<std::string> archivePath() const override { return archive; }
    std::optional<std::string> workingFolderPath() const override { return working; }
    // Work goes to the shared global queue, which a test cannot drain as it could a queue of its
    // own. Tests wait for the editor's callback instead.
    void perform(std::function<void()> work) override { base::DispatchQueue::global().async(std::move(work)); }
    std::string state() const override { return "1 saved"; }
};

// Being told of a prepared document is ignored here, as showEForm() checks the result of the
// preparation itself.
struct Editor : EFormsCorvaneHandlerJSDelegate {
    std::vector<CREFormAction> actions;
    std::vector<bool> saves;
    void eFormsHandlerDidPrepareDocument() override {}
    void eFormsHandlerDidSaveFormData(const base::Result<void>& written) override { saves.push_back(bool(written)); }
    void eFormsHandlerDidRequestAction(CREFormAction action) override { actions.push_back(action); }
};

class BridgeInBrowser : public SharedBrowserTest {
protected:
    void SetUp() override {
        // Skipping in SetUp leaves out the test body, but TearDown still runs with the members
        // below unset.
        if (!web::HeadlessBrowser::isAvailable())
            GTEST_SKIP() << web::HeadlessBrowser::defaultExecutable() << " is not installed";
        // Defaults, preferences and environment are built one upon the other. The fields are
        // declared in the same order, so they are destroyed in reverse and none goes before what
        // was built on it.
        m_defaults = std::make_unique<base::UserDefaults>((m_dir / "defaults.plist").string());
        const CRContainerPaths paths((m_dir / "container").string());
        m_preferences = std::make_unique<CRPreferences>(m_defaults.get(), paths, paths.openKeychain());
        m_preferences->setIsOAuthEnabled(true);
        m_environment = std::make_unique<CREnvironmentVars>(*m_preferences, CRContainerPaths((m_dir / "container").string()));
        // The application object is shared by the whole process, so what an earlier test left in
        // it is cleared before a scene is connected.
        ui::Application::shared().resetForTests();
        m_scene = ui::Application::shared().connectScene();
        m_window = ui::Window::create(m_scene.get());
        m_window->setFrame(ui::Rect(0, 0, 1180, 820));
        // An empty controller serves as the root, and the hosts are pushed on top of it.
        m_navigation = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
        m_window->setRootViewController(m_navigation);
        m_window->makeKeyAndVisible();
        fs::create_directories(m_dir / "Transfer");
    }
    // Controllers and window go first, then the main loop runs until idle, so that blocks still
    // queued there are done before the shared application is reset.
    void TearDown() override {
        m_host.reset();
        m_navigation.reset();
        m_window.reset();
        ui::runMainLoopUntilIdle();
        ui::Application::shared().resetForTests();
        // The environment is null when SetUp skipped the test. Otherwise it is reset because a
        // page can store values in it through setEnvironment.
        if (m_environment) m_environment->resetEnvironmentVars();
    }

    // Shows a page file in a host with the full bridge. Asking for the view makes the handler, so
    // it comes before the url is set and loaded.
    void show(const fs::path& page) {
        CRWebFormServices services;
        services.makeWebView = [](std::shared_ptr<ui::WebFrameView>) -> std::unique_ptr<web::WebView> {
            auto view = s_browser->makeWebView();
            // Making a web view can fail; the host then gets null instead of the error.
            return view ? std::move(view.value()) : nullptr;
        };
        services.scriptsFolder = CORVANE_RESOURCES_DIR;
        services.transferFolder = (m_dir / "Transfer").string();
        CRBridgeServices bridge;
        bridge.documentsFolder = (m_dir / "Transfer").string();
        bridge.weatherTilesFolder = (m_dir / "tiles").string();
        bridge.environment = m_environment.get();
        auto host = std::make_shared<BridgeHost>(services, bridge);
        m_host = host;
        m_navigation->pushViewController(m_host, false);
        m_host->view();
        m_host->setUrl(page.string());
        m_host->load();
    }

    // Makes the page from the record's package and shows it. Returns null, leaving m_host as it
    // was, when the preparation fails or gives no url, so callers must check the result before
    // they use the page.
    std::shared_ptr<EFormHost> showEForm(const std::shared_ptr<Record>& record, const std::shared_ptr<Editor>& editor) {
        CRWebFormServices services;
        services.makeWebView = [](std::shared_ptr<ui::WebFrameView>) -> std::unique_ptr<web::WebView> {
            auto view = s_browser->makeWebView();
            return view ? std::move(view.value()) : nullptr;
        };
        services.scriptsFolder = CORVANE_RESOURCES_DIR;
        CRBridgeServices bridge;
        bridge.documentsFolder = (m_dir / "Transfer").string();
        CREFormPageResources resources;
        resources.scriptsFolder = CORVANE_RESOURCES_DIR;
        resources.themeName = [] { return std::string("day"); };
        resources.themeStyleSheet = [] { return std::string("body.day { background: white; }"); };
        auto host = std::make_shared<EFormHost>(services, bridge, resources);
        m_navigation->pushViewController(host, false);
        // The bridge is made when the view loads.
        host->view();
        // The record holds the paths of the package and the working folder, so it must be set
        // before the document is prepared.
        host->bridge().setEForm(record);
        host->bridge().setDelegate(editor);
        auto prepared = host->bridge().prepareEFormDocument();
        EXPECT_TRUE(prepared) << (prepared ? "" : prepared.error().debugDescription());
        if (!prepared || !host->bridge().url()) return nullptr;
        host->setUrl(*host->bridge().url());
        host->load();
        m_host = host;
        return host;
    }

    // Turns the asynchronous call into a blocking one by running the main loop until the answer is
    // there, for at most 20 seconds.
    base::Result<base::Value> evaluate(const std::string& script) {
        // The callback shares ownership of this slot, so an answer that comes after the time limit
        // is written to live memory and not to a stack frame already gone.
        auto done = std::make_shared<std::optional<base::Result<base::Value>>>();
        m_host->webView()->evaluateJavaScript(script, [done](base::Result<base::Value> r) { *done = r; });
        if (!base::RunLoop::main().runUntil([&] { return done->has_value(); }, 20s))
            return base::Error("test", 1, "no answer");
        return **done;
    }

    // Asks up to 300 times with a pause of 50 ms, so an expression that stays false is given up
    // after 15 seconds plus the time of the calls. An evaluation that fails counts as not ready
    // yet, as can happen while the page is still loading.
    bool waitForPage(const std::string& expression) {
        for (int i = 0; i < 300; ++i) {
            // The double negation turns whatever the expression yields, such as an element, into a
            // plain boolean that can be passed back.
            auto value = evaluate("!!(" + expression + ")");
            if (value && value->boolValue()) return true;
            // A pause that keeps the main loop turning, unlike a sleep, so messages from the page
            // are still handled.
            base::RunLoop::main().runUntil([] { return false; }, 50ms);
        }
        return false;
    }

    testsupport::TempDir m_dir;
    std::unique_ptr<base::UserDefaults> m_defaults;
    std::unique_ptr<CRPreferences> m_preferences;
    std::unique_ptr<CREnvironmentVars> m_environment;
    std::shared_ptr<ui::WindowScene> m_scene;
    std::shared_ptr<ui::Window> m_window;
    std::shared_ptr<ui::NavigationController> m_navigation;
    std::shared_ptr<CRWebFormViewController> m_host;
};

} // namespace

TEST_F(BridgeInBrowser, AFormPageReadsWritesAndKeepsHostileNamesAndValuesInTheirPlace) {
    // Two levels below the temporary folder, so "../../secret.txt" in the page's call leads
    // exactly to the file written there.
    fs::path form = m_dir / "forms" / "f1";
    put(form / "data.json", "[1,2]");
    put(form / "template.xml", "<Report><Pilot>A</Pilot></Report>");
    put(m_dir / "secret.txt", "TOP SECRET");
    // settle() turns a rejected promise into text beginning with "error: ", so a refused call is
    // recorded and the ones after it still run. Each call is awaited, which is why the XPath read
    // sees the value saved just before. At the end resolvePromise is wrapped to record its
    // arguments, and a message is posted directly with a promise id full of quotes, script and a
    // line separator; 300 ms are left for its reply.
    put(form / "index.html", R"(<title>Form</title><script>
window.results = {};
function settle(p) { return p.then(function (v) { return v; }, function (e) { return 'error: ' + e.message; }); }
window.addEventListener('load', async function () {
  results.json = await settle(corvane.call('readJsonDataFromFile', {fileName: 'data.json'}));
  results.saved = await settle(corvane.call('saveFormDataToFile',
      {fileName: 'template.xml', formData: {'/Report/Pilot': 'J. "Smith" & Co'}}));
  results.pilot = await settle(corvane.call('readXMLValueFromFileWithXPath', {fileName: 'template.xml', xPath: '/Report/Pilot'}));
  results.escape = await settle(corvane.call('saveDataToFile', {fileName: '../../secret.txt', data: 'pwned'}));
  results.absolute = await settle(corvane.call('readDataFromFile', {fileName: '/etc/hostname'}));
  results.setEnv = await settle(corvane.call('setEnvironment', {environmentPath: 'note', jsonObj: JSON.stringify('a\\b\u2028c\'d')}));
  results.env = JSON.parse(await settle(corvane.call('getEnvironment', {environmentPath: '$.note'})));
  var original = window.resolvePromise;
  window.quoted = [];
  window.resolvePromise = function (id, data) { quoted.push([id, data]); return original.apply(this, arguments); };
  window.webkit.messageHandlers.getModule.postMessage({promiseId: "q'\");window.pwned=1;//\u2028"});
  setTimeout(function () { results.done = true; }, 300);
});
</script>)");
    show(form / "index.html");
    ASSERT_TRUE(waitForPage("window.results && results.done"));
    // The keys come out in the order the page set them, so the expected text follows the order of
    // the calls.
    auto results = evaluate("JSON.stringify(results)");
    ASSERT_TRUE(results.ok());
    // The write outside the form's folder is rejected with an error, while the read of an absolute
    // path resolves to null. JSON.stringify leaves U+2028 unescaped, so its UTF-8 bytes are
    // expected; they stand in an ordinary literal because a raw one does not process escapes.
    const std::string expected =
        R"({"json":[1,2],"saved":null,"pilot":"J. \"Smith\" & Co","escape":"error: Could not save file",)"
        R"("absolute":null,"setEnv":null,"env":"a\\b)"
        "\xE2\x80\xA8"
        R"(c'd","done":true})";
    EXPECT_EQ(results->stringValue().value_or(""), expected);
    EXPECT_EQ(contents(m_dir / "secret.txt"), "TOP SECRET");
    auto quoted = evaluate("JSON.stringify([quoted, !!window.pwned])");
    ASSERT_TRUE(quoted.ok());
    // One reply, carrying the id exactly as sent: it reached the page as a string. The false at
    // the end shows that the assignment inside the id did not run.
    EXPECT_EQ(quoted->stringValue().value_or(""), R"([[["q'\");window.pwned=1;//)"
                                                  "\xE2\x80\xA8"
                                                  R"(",""]],false])");
}

TEST_F(BridgeInBrowser, AnEFormIsFilledFinalisedAndItsFieldsLandInItsData) {
    auto record = std::make_shared<Record>();
    record->archive = (m_dir / "eReports" / "form.zip").string();
    record->working = (m_dir / "Extracted" / "F1").string();
    fs::create_directories(m_dir / "eReports");
    fs::path sample = fs::path(CORVANE_RESOURCES_DIR) / "eforms" / "sample";
    ASSERT_TRUE(archive::writeArchive(record->archive, {{"template.xml", contents(sample / "template.xml")},
                                                        {"template.xsl", contents(sample / "template.xsl")}}));
    auto editor = std::make_shared<Editor>();
    auto host = showEForm(record, editor);
    ASSERT_TRUE(host);
    // The click below needs both the input made from the form's data and the page script, which
    // may not be ready at the same moment.
    ASSERT_TRUE(waitForPage("document.querySelector('input[name=Commander]') && window.corvane && corvane.call"));
    EXPECT_EQ(*evaluate("document.body.className"), base::Value("day"));
    // The value holds an ampersand and apostrophes to try the escaping on its way into the XML.
    // The final true gives the script a simple result to return.
    ASSERT_TRUE(evaluate("document.querySelector('input[name=Commander]').value = 'J. Smith & \\'O\\'Neil';"
                         "document.querySelector('input[name=Block]').value = '5200';"
                         "document.getElementById('save').click(); true")
                    .ok());
    // Clicking save reaches the editor as a request for an action. The test then plays the
    // editor's part and has the bridge submit the form.
    ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return !editor->actions.empty(); }, 20s));
    EXPECT_EQ(editor->actions.front(), CREFormAction::Save);
    host->bridge().submitFormWithAction("save");
    // The outcome arrives through a callback after submitFormWithAction() has returned, so the
    // file is not read before it is in.
    ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return !editor->saves.empty(); }, 20s));
    EXPECT_TRUE(editor->saves.front());
    std::string data = contents(fs::path(record->working) / "template.xml");
    // The ampersand must be written as an entity, while apostrophes may stand as they are in
    // element text. The role attribute is kept.
    EXPECT_NE(data.find("<Commander role=\"PIC\">J. Smith &amp; 'O'Neil</Commander>"), std::string::npos) << data;
    EXPECT_NE(data.find("<Block>5200</Block>"), std::string::npos);
}

TEST_F(BridgeInBrowser, ARemoteFrameInsideAFormCallsTheFileFunctionsForNothing) {
    LoginTestServer server("crew", "pw", "Remote");
    // The framed page posts straight to the message handlers, where it finds them, without the
    // app's page script. It defines its own resolvePromise, so an answer sent to this frame would
    // be passed on to the parent window.
    server.setPage(
        "/remote.html",
        {200,
         "text/html; charset=utf-8",
         "<script>var h = window.webkit && window.webkit.messageHandlers;"
         "if (h && h.saveDataToFile) h.saveDataToFile.postMessage({promiseId: 'remote', fileName: 'pwned.txt',"
         " data: 'pwned'});"
         "if (h && h.readDataFromFile) h.readDataFromFile.postMessage({promiseId: 'remote2', fileName: 'data.json'});"
         "window.resolvePromise = function (id) { parent.postMessage('answered ' + id, '*'); };</script>",
         {}});
    fs::path form = m_dir / "forms" / "f2";
    // The file the frame asks for does exist, so silence cannot be put down to a missing file.
    put(form / "data.json", "[1]");
    // The parent collects what the frame passes on and sets done 500 ms after the frame has
    // loaded, which leaves time for an answer to arrive.
    put(form / "index.html", "<title>Form</title><iframe id=f src='" + server.url("/remote.html") +
                                 "'></iframe><script>window.heard = [];"
                                 "window.addEventListener('message', function (e) { heard.push(String(e.data)); });"
                                 "document.getElementById('f').onload = function () {"
                                 " setTimeout(function () { window.done = true; }, 500); };</script>");
    show(form / "index.html");
    ASSERT_TRUE(waitForPage("window.done"));
    // An empty list means neither call was answered, not even with an error.
    EXPECT_EQ(*evaluate("JSON.stringify(heard)"), base::Value("[]"));
    // The frame's file name is relative, so a write that was let through would be expected beside
    // the form's page.
    EXPECT_FALSE(fs::exists(form / "pwned.txt"));
}
