/*
 * Implements web::WebView without an engine: state comes from the constructor's URL, and evaluated
 * scripts collect in a public vector for the caller to read. URL loads, file loads and script
 * evaluations complete inside the call itself, while the other calls that take a completion or
 * result callback drop it.
 */
#pragma once
// A web view for fuzz targets that drive a page's bridge: it shows one file
// page, loads nothing and records the scripts the bridge evaluates in it
// (its replies).

#include <functional>
#include <string>
#include <vector>

#include "web/WebView.h"

namespace fuzz {

struct RecordingWebView : web::WebView {
    explicit RecordingWebView(std::string url) { m_state.url = std::move(url); }
    // The completion runs before this returns, and the URL in the state stays the constructor's,
    // whatever was asked for.
    void loadURL(const std::string&, Completion completion) override {
        if (completion) completion({});
    }
    // The completion is not called here, so code that waits for it gets no answer.
    void loadHTMLString(const std::string&, const std::string&, Completion) override {}
    void loadFileURL(const std::string&, const std::string&, Completion completion) override {
        if (completion) completion({});
    }
    void reload() override {}
    void stopLoading() override {}
    void goBack() override {}
    void goForward() override {}
    const State& state() const override { return m_state; }
    void setStateObserver(StateObserver) override {}
    // The script is stored before the completion runs, so a completion that evaluates another
    // script adds it after this one. Each script gets a default base::Value as its result.
    void evaluateJavaScript(const std::string& script, ScriptCompletion completion) override {
        scripts.push_back(script);
        if (completion) completion(base::Value());
    }
    void addUserScript(const web::UserScript&) override {}
    void removeAllUserScripts() override {}
    std::vector<web::UserScript> userScripts() const override { return {}; }
    // The handler is discarded, so no message reaches it through this view.
    void addScriptMessageHandler(const std::string&, web::ScriptMessageHandler) override {}
    void removeScriptMessageHandler(const std::string&) override {}
    void removeAllScriptMessageHandlers() override {}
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
    void createPDF(const web::PDFConfiguration&, DataCompletion) override {}

    // Kept in call order and not cleared here, so a view reused across inputs keeps earlier
    // scripts.
    std::vector<std::string> scripts;
    State m_state;
    ScrollState m_scroll;
};

} // namespace fuzz
