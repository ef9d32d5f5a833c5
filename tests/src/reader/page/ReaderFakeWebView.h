/*
 * Stands in for a web engine in the reader's tests, keeping what it is told in public lists and
 * never rendering anything. Callbacks run inside the call that causes them, so tests need no main
 * loop for it. A file load stays under way until the test calls finishLoad(), which lets a test
 * look at the page before and after that moment. Members with an empty body ignore their
 * arguments, including any completion.
 */
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "web/WebView.h"

namespace readertest {

// A web view for the reader's tests: records loads and scripts, answers
// scripts from a table (by the called function's name), keeps a scroll
// state that scrollTo moves, and lets the test finish a load.
struct ReaderFakeWebView : web::WebView {
    // Unlike loadFileURL, this neither marks the state as loading nor tells the observer.
    void loadURL(const std::string& url, Completion completion) override {
        m_state.url = url;
        if (completion) completion({});
    }
    void loadHTMLString(const std::string&, const std::string&, Completion) override {}
    void loadFileURL(const std::string& file, const std::string& readAccess, Completion completion) override {
        loadedFiles.push_back(file);
        readAccessFolders.push_back(readAccess);
        // The state is complete before the observer sees it. The completion then runs with loading
        // still true, so it means that the load was started, not that the document is ready.
        m_state.url = "file://" + file;
        m_state.loading = true;
        if (m_observer) m_observer(m_state);
        if (completion) completion({});
    }
    // Ends the load that is under way, as the engine would.
    void finishLoad() {
        m_state.loading = false;
        if (m_observer) m_observer(m_state);
    }
    void reload() override {}
    void stopLoading() override {}
    void goBack() override {}
    void goForward() override {}
    const State& state() const override { return m_state; }
    void setStateObserver(StateObserver observer) override { m_observer = std::move(observer); }
    void evaluateJavaScript(const std::string& script, ScriptCompletion completion) override {
        // Recorded before the completion runs, so a script sent from within that completion comes
        // later in the list.
        scripts.push_back(script);
        base::Value answer;
        // Each key is compared as a prefix of the script and the loop doesn't stop at a match. The
        // map is sorted, so the longest matching key wins: "getAnchor" over "get". Without a match
        // the answer stays a default value.
        for (const auto& [name, value] : answers)
            if (script.starts_with(name)) answer = value;
        if (completion) completion(answer);
    }
    void addUserScript(const web::UserScript& script) override { userScriptList.push_back(script); }
    void removeAllUserScripts() override { userScriptList.clear(); }
    std::vector<web::UserScript> userScripts() const override { return userScriptList; }
    void addScriptMessageHandler(const std::string&, web::ScriptMessageHandler) override {}
    void removeScriptMessageHandler(const std::string&) override {}
    void removeAllScriptMessageHandlers() override {}
    // The decider is only stored and the fake never consults it, so loads here are not filtered; a
    // test has to call it, or the page's decision, itself.
    void setNavigationPolicy(web::NavigationPolicyDecider decider, web::NavigationHandOff) override {
        policy = std::move(decider);
    }
    base::Result<void> setDocumentScriptsHeld(bool) override { return {}; }
    base::Result<void> setURLSchemeHandler(const std::string&, web::URLSchemeHandler) override { return {}; }
    void allCookies(std::function<void(base::Result<std::vector<web::HTTPCookie>>)>) override {}
    void removeAllWebsiteData(Completion) override {}
    void setTextZoom(int) override {}
    int textZoom() const override { return 100; }
    const ScrollState& scrollState() const override { return scroll; }
    void setScrollObserver(std::function<void(const ScrollState&)> observer) override {
        m_scrollObserver = std::move(observer);
    }
    void scrollTo(double x, double y) override {
        // Only scrolls asked for by code are listed. The position is updated before the observer
        // runs, so reading scrollState() from inside it gives the new place.
        scrolls.push_back({x, y});
        scroll.x = x;
        scroll.y = y;
        if (m_scrollObserver) m_scrollObserver(scroll);
    }
    // The page reports a scroll of its own (a swipe in the frame).
    void userScroll(double x, double y) {
        scroll.x = x;
        scroll.y = y;
        if (m_scrollObserver) m_scrollObserver(scroll);
    }
    void findString(const std::string&, std::function<void(base::Result<int>)>) override {}
    void takeSnapshot(DataCompletion) override {}
    void createPDF(const web::PDFConfiguration&, DataCompletion) override {}

    // Looks at every script so far and ignores order; for the latest one, tests compare
    // scripts.back().
    bool scriptCalled(const std::string& prefix) const {
        for (const auto& s : scripts)
            if (s.starts_with(prefix)) return true;
        return false;
    }

    std::vector<std::string> loadedFiles;
    std::vector<std::string> readAccessFolders;
    std::vector<std::string> scripts;
    std::vector<std::pair<double, double>> scrolls;
    std::map<std::string, base::Value> answers;
    std::vector<web::UserScript> userScriptList;
    web::NavigationPolicyDecider policy;
    ScrollState scroll;
    State m_state;
    StateObserver m_observer;
    std::function<void(const ScrollState&)> m_scrollObserver;
};

} // namespace readertest
