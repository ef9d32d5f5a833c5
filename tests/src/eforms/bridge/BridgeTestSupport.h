/*
 * Replaces a real web view with one that keeps its URL and a list of scripts in memory and runs
 * nothing. Loading a page only changes the URL, and evaluating a script only appends its text, so
 * a test reads what the bridge sent straight from the public fields. Completions that are called
 * run before the method returns, while several other methods drop theirs without calling it.
 */
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/RunLoop.h"
#include "web/WebView.h"

namespace bridgetest {

// A web view that shows one file page and records the scripts evaluated in it.
struct PageWebView : web::WebView {
    explicit PageWebView(std::string url) { m_state.url = std::move(url); }
    void loadURL(const std::string& url, Completion completion) override {
        m_state.url = url;
        if (completion) completion({});
    }
    // Neither changes the URL nor calls the completion, so code that waits for this load would
    // wait forever.
    void loadHTMLString(const std::string&, const std::string&, Completion) override {}
    void loadFileURL(const std::string& file, const std::string&, Completion completion) override {
        m_state.url = "file://" + file;
        if (completion) completion({});
    }
    void reload() override {}
    void stopLoading() override {}
    void goBack() override {}
    void goForward() override {}
    const State& state() const override { return m_state; }
    void setStateObserver(StateObserver) override {}
    // Records the script before completing, so a completion that looks at the list finds its own
    // script there. The result is an empty Value whatever the script says.
    void evaluateJavaScript(const std::string& script, ScriptCompletion completion) override {
        scripts.push_back(script);
        if (completion) completion(base::Value());
    }
    void addUserScript(const web::UserScript&) override {}
    void removeAllUserScripts() override {}
    std::vector<web::UserScript> userScripts() const override { return {}; }
    // A second handler under the same name replaces the first. Tests can fetch a handler from the
    // map and call it as the page would.
    void addScriptMessageHandler(const std::string& name, web::ScriptMessageHandler handler) override {
        handlers[name] = std::move(handler);
    }
    void removeScriptMessageHandler(const std::string& name) override { handlers.erase(name); }
    void removeAllScriptMessageHandlers() override { handlers.clear(); }
    void setNavigationPolicy(web::NavigationPolicyDecider, web::NavigationHandOff) override {}
    base::Result<void> setURLSchemeHandler(const std::string&, web::URLSchemeHandler) override { return {}; }
    void allCookies(std::function<void(base::Result<std::vector<web::HTTPCookie>>)>) override {}
    void removeAllWebsiteData(Completion) override {}
    void setTextZoom(int) override {}
    int textZoom() const override { return 100; }
    const ScrollState& scrollState() const override { return m_scroll; }
    void setScrollObserver(std::function<void(const ScrollState&)>) override {}
    void scrollTo(double, double) override {}
    void findString(const std::string&, std::function<void(base::Result<int>)>) override {}
    void takeSnapshot(DataCompletion) override {}
    void createPDF(const web::PDFConfiguration&, DataCompletion completion) override {
        if (pdf) completion(*pdf);
    }

    std::vector<std::string> scripts;
    // What a PDF render gives; none: it never ends.
    std::optional<base::Result<base::Data>> pdf;
    std::map<std::string, web::ScriptMessageHandler> handlers;
    State m_state;
    ScrollState m_scroll;
};

} // namespace bridgetest
