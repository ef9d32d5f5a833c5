// fuzz-deps: corvane_eforms_web platform_ui platform_web
// A page's alert(), confirm() and prompt() are outside input: a page may
// ask as often as it likes, ask again before it was answered, and load
// another document between asks. The input is a sequence of steps (each a
// byte: what the page does, or which button the crew member presses).
// Whatever it does: each of its panels is answered at most once, and every
// one by the time the crew has pressed through what is shown; once the crew
// chose to see no more from a document, none of its panels is shown; past
// a few in a burst they stop on their own, so the screen is free again;
// nothing may crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "eforms/web/CRWebFormViewController.h"
#include "ui/AlertController.h"
#include "ui/Application.h"
#include "ui/MainThread.h"
#include "ui/NavigationController.h"
#include "ui/ViewController.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"
#include "web/WebView.h"

namespace {

// A web view that only hands the page's panels over.
struct PanelsOnlyWebView : web::WebView {
    web::JavaScriptPanelHandler panels;
    State state_;
    ScrollState scroll_;
    void loadURL(const std::string&, Completion completion) override {
        if (completion) completion({});
    }
    void loadHTMLString(const std::string&, const std::string&, Completion completion) override {
        if (completion) completion({});
    }
    void loadFileURL(const std::string&, const std::string&, Completion completion) override {
        if (completion) completion({});
    }
    void reload() override {}
    void stopLoading() override {}
    void goBack() override {}
    void goForward() override {}
    const State& state() const override { return state_; }
    void setStateObserver(StateObserver) override {}
    void evaluateJavaScript(const std::string&, ScriptCompletion completion) override {
        if (completion) completion(base::Value());
    }
    void addUserScript(const web::UserScript&) override {}
    void removeAllUserScripts() override {}
    std::vector<web::UserScript> userScripts() const override { return {}; }
    void addScriptMessageHandler(const std::string&, web::ScriptMessageHandler) override {}
    void removeScriptMessageHandler(const std::string&) override {}
    void removeAllScriptMessageHandlers() override {}
    void setNavigationPolicy(web::NavigationPolicyDecider, web::NavigationHandOff) override {}
    void setJavaScriptPanelHandler(web::JavaScriptPanelHandler handler) override { panels = std::move(handler); }
    base::Result<void> setURLSchemeHandler(const std::string&, web::URLSchemeHandler) override { return {}; }
    void allCookies(std::function<void(base::Result<std::vector<web::HTTPCookie>>)>) override {}
    void removeAllWebsiteData(Completion) override {}
    void setTextZoom(int) override {}
    int textZoom() const override { return 100; }
    const ScrollState& scrollState() const override { return scroll_; }
    void setScrollObserver(std::function<void(const ScrollState&)>) override {}
    void scrollTo(double, double) override {}
    void findString(const std::string&, std::function<void(base::Result<int>)>) override {}
    void takeSnapshot(DataCompletion) override {}
    void createPDF(const web::PDFConfiguration&, DataCompletion) override {}
};

constexpr const char* kStop = "Don't show more dialogs from this page";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        ui::setWarningSink([](const std::string&) {});
        return true;
    }();
    (void)once;
    auto scene = ui::Application::shared().connectScene();
    auto window = ui::Window::create(scene.get());
    auto navigation = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    window->setRootViewController(navigation);
    window->makeKeyAndVisible();

    PanelsOnlyWebView* view = nullptr;
    corvane::CRWebFormServices services;
    services.makeWebView = [&view](std::shared_ptr<ui::WebFrameView>) {
        auto made = std::make_unique<PanelsOnlyWebView>();
        view = made.get();
        return std::unique_ptr<web::WebView>(std::move(made));
    };
    services.scriptsFolder = CORVANE_RESOURCES_DIR;
    auto host = std::make_shared<corvane::CRWebFormViewController>(services);
    navigation->pushViewController(host, false);
    host->view();
    ui::runMainLoopUntilIdle();
    if (!view || !view->panels) std::abort();

    std::vector<int> answers;              // per panel: how often answered
    std::map<std::string, bool> stopped;   // documents the crew stopped
    int document = 0;
    const auto press = [&](std::size_t which) {
        auto* alert = dynamic_cast<ui::AlertController*>(host->presentedViewController());
        if (!alert || alert->actions().empty()) return;
        auto action = alert->actions()[which % alert->actions().size()];
        if (action->title() == kStop) stopped[view->state_.url] = true;
        alert->pickAction(*action);
        ui::runMainLoopUntilIdle();
    };
    // Asks as the page does; `again`: once answered, it asks anew (a loop
    // of alerts), up to a bound.
    std::function<void(web::JavaScriptPanelKind, bool)> ask = [&](web::JavaScriptPanelKind kind, bool again) {
        if (answers.size() >= 400) return;
        web::JavaScriptPanel panel;
        panel.kind = kind;
        panel.message = "asked";
        panel.frame = {true, view->state_.url, "null"};
        const std::size_t id = answers.size();
        answers.push_back(0);
        const bool wasStopped = stopped[view->state_.url];
        // A completion dropped without a call answers Cancel (the engines'
        // contract): it counts as the one answer too.
        struct Answer {
            std::vector<int>* answers = nullptr;
            std::size_t id = 0;
            bool called = false;
            ~Answer() {
                if (!called) ++(*answers)[id];
            }
        };
        auto answer = std::make_shared<Answer>();
        answer->answers = &answers;
        answer->id = id;
        view->panels(panel, [answer, again, kind, &ask](bool, std::optional<std::string>) {
            ++(*answer->answers)[answer->id];
            answer->called = true;
            if (again) ask(kind, true);
        });
        // A document the crew stopped shows nothing more.
        if (wasStopped && host->presentedViewController()) std::abort();
    };
    view->state_.url = "file:///forms/0.html";
    for (std::size_t i = 0; i < size && i < 256; ++i) {
        const uint8_t step = data[i];
        switch (step % 5) {
        case 0:
        case 1:
        case 2:
            // Now and then a page that asks again as soon as it is answered.
            ask(static_cast<web::JavaScriptPanelKind>(step % 3), step / 5 % 8 == 7);
            break;
        case 3:
            press(step / 5);
            break;
        case 4:
            if (step / 5 % 2) view->state_.url = "file:///forms/" + std::to_string(++document) + ".html";
            break;
        }
        for (int count : answers)
            if (count > 1) std::abort();
    }
    // The crew presses through what is shown: a bounded number of presses
    // frees the screen and answers every panel.
    for (int presses = 0; presses < 64 && host->presentedViewController(); ++presses) press(0);
    if (host->presentedViewController()) std::abort();
    navigation->popViewController(false);
    host.reset();
    navigation.reset();
    window.reset();
    ui::runMainLoopUntilIdle();
    ui::Application::shared().resetForTests();
    for (int count : answers)
        if (count != 1) std::abort();
    return 0;
}
