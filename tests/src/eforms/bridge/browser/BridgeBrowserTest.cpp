#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/RunLoop.h"
#include "base/UserDefaults.h"
#include "core/services/CREnvironmentVars.h"
#include "core/services/CRPathUtilities.h"
#include "core/services/CRPreferences.h"
#include "eforms/bridge/CRCorvaneBridgeHandlerJS.h"
#include "eforms/web/CRWebFormViewController.h"
#include "platform/web/SharedBrowserTest.h"
#include "support/TempDir.h"
#include "ui/Application.h"
#include "ui/MainThread.h"
#include "ui/NavigationController.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"
#include "web/HeadlessBrowser.h"
#include "web/WebView.h"

// The bridge in a real headless Chromium: a form page of the app's files
// calls it through the app's page script, and hostile calls get nowhere.

using namespace corvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

void put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A host whose pages get the full bridge.
class BridgeHost : public CRWebFormViewController {
public:
    BridgeHost(CRWebFormServices services, CRBridgeServices bridge)
        : CRWebFormViewController(std::move(services)), m_bridge(std::move(bridge)) {
        makeCorvaneHandlerJS();
    }
    void makeCorvaneHandlerJS() override { m_handler = std::make_unique<CRCorvaneBridgeHandlerJS>(m_bridge); }

private:
    CRBridgeServices m_bridge;
};

class BridgeInBrowser : public SharedBrowserTest {
protected:
    void SetUp() override {
        if (!web::HeadlessBrowser::isAvailable())
            GTEST_SKIP() << web::HeadlessBrowser::defaultExecutable() << " is not installed";
        CRPathUtilities::setContainerRoot((m_dir / "container").string());
        m_defaults = std::make_unique<base::UserDefaults>((m_dir / "defaults.plist").string());
        m_preferences = std::make_unique<CRPreferences>(m_defaults.get());
        m_preferences->setIsOAuthEnabled(true);
        m_environment = std::make_unique<CREnvironmentVars>(*m_preferences);
        ui::Application::shared().resetForTests();
        m_scene = ui::Application::shared().connectScene();
        m_window = ui::Window::create(m_scene.get());
        m_window->setFrame(ui::Rect(0, 0, 1180, 820));
        m_navigation = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
        m_window->setRootViewController(m_navigation);
        m_window->makeKeyAndVisible();
        fs::create_directories(m_dir / "Transfer");
    }
    void TearDown() override {
        m_host.reset();
        m_navigation.reset();
        m_window.reset();
        ui::runMainLoopUntilIdle();
        ui::Application::shared().resetForTests();
        if (m_environment) m_environment->resetEnvironmentVars();
    }

    void show(const fs::path& page) {
        CRWebFormServices services;
        services.makeWebView = [](std::shared_ptr<ui::WebFrameView>) -> std::unique_ptr<web::WebView> {
            auto view = s_browser->makeWebView();
            return view ? std::move(view.value()) : nullptr;
        };
        services.scriptsFolder = CORVANE_RESOURCES_DIR;
        services.transferFolder = (m_dir / "Transfer").string();
        CRBridgeServices bridge;
        bridge.documentsFolder = (m_dir / "Transfer").string();
        bridge.weatherTilesFolder = (m_dir / "tiles").string();
        bridge.environment = m_environment.get();
        m_host = std::make_shared<BridgeHost>(services, bridge);
        m_navigation->pushViewController(m_host, false);
        m_host->view();
        m_host->setUrl(page.string());
        m_host->load();
    }

    base::Result<base::Value> evaluate(const std::string& script) {
        auto done = std::make_shared<std::optional<base::Result<base::Value>>>();
        m_host->webView()->evaluateJavaScript(script, [done](base::Result<base::Value> r) { *done = r; });
        if (!base::RunLoop::main().runUntil([&] { return done->has_value(); }, 20s))
            return base::Error("test", 1, "no answer");
        return **done;
    }

    bool waitForPage(const std::string& expression) {
        for (int i = 0; i < 300; ++i) {
            auto value = evaluate("!!(" + expression + ")");
            if (value && value->boolValue()) return true;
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
    std::shared_ptr<BridgeHost> m_host;
};

} // namespace

TEST_F(BridgeInBrowser, AFormPageReadsWritesAndKeepsHostileNamesAndValuesInTheirPlace) {
    fs::path form = m_dir / "forms" / "f1";
    put(form / "data.json", "[1,2]");
    put(form / "template.xml", "<Report><Pilot>A</Pilot></Report>");
    put(m_dir / "secret.txt", "TOP SECRET");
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
    auto results = evaluate("JSON.stringify(results)");
    ASSERT_TRUE(results.ok());
    const std::string expected =
        R"({"json":[1,2],"saved":null,"pilot":"J. \"Smith\" & Co","escape":"error: Could not save file",)"
        R"("absolute":null,"setEnv":null,"env":"a\\b)" "\xE2\x80\xA8" R"(c'd","done":true})";
    EXPECT_EQ(results->stringValue().value_or(""), expected);
    EXPECT_EQ(contents(m_dir / "secret.txt"), "TOP SECRET");
    auto quoted = evaluate("JSON.stringify([quoted, !!window.pwned])");
    ASSERT_TRUE(quoted.ok());
    EXPECT_EQ(quoted->stringValue().value_or(""), R"([[["q'\");window.pwned=1;//)" "\xE2\x80\xA8" R"(",""]],false])");
}
