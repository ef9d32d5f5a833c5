#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Data.h"
#include "base/Error.h"
#include "base/Result.h"
#include "base/Value.h"
#include "web/WebTypes.h"

namespace web {

// A web page the screens show or work with. Two engines stand behind it: a
// frame of the browser front end when a page is attached, and a target of
// the shared headless Chromium otherwise. All calls and callbacks belong to
// the main loop; every completion runs exactly once, with an error when the
// engine did not answer in time or went away.
class WebView {
public:
    // Observed state of the page.
    struct State {
        std::string title;
        std::string url;
        bool loading = false;
        double estimatedProgress = 0; // 0...1
    };
    using StateObserver = std::function<void(const State&)>;
    using Completion = std::function<void(base::Result<void>)>;
    using ScriptCompletion = std::function<void(base::Result<base::Value>)>;
    using DataCompletion = std::function<void(base::Result<base::Data>)>;

    virtual ~WebView() = default;

    // Loads. Completions run when the main frame finished loading or failed.
    virtual void loadURL(const std::string& url, Completion completion = {}) = 0;
    virtual void loadHTMLString(const std::string& html, const std::string& baseURL, Completion completion = {}) = 0;
    // A file under `readAccessFolder`; the folder must hold the file and may be
    // neither the file system root nor the app's container root or its Library.
    virtual void loadFileURL(const std::string& filePath, const std::string& readAccessFolder,
                             Completion completion = {}) = 0;
    virtual void reload() = 0;
    virtual void stopLoading() = 0;
    virtual void goBack() = 0;
    virtual void goForward() = 0;

    virtual const State& state() const = 0;
    virtual std::string title() const { return state().title; }
    virtual std::string url() const { return state().url; }
    virtual bool isLoading() const { return state().loading; }
    virtual double estimatedProgress() const { return state().estimatedProgress; }
    // Called on every change of title, URL, loading or progress.
    virtual void setStateObserver(StateObserver observer) = 0;

    // Runs `script` in the main frame. The result is none (undefined, null),
    // a string, a number, a boolean, or an array or dictionary of these; a
    // thrown exception is an error whose description is the exception's text.
    virtual void evaluateJavaScript(const std::string& script, ScriptCompletion completion) = 0;

    // Scripts for every later document; a source already added is ignored.
    virtual void addUserScript(const UserScript& script) = 0;
    virtual void removeAllUserScripts() = 0;
    virtual std::vector<UserScript> userScripts() const = 0;

    // The page posts with window.webkit.messageHandlers.NAME.postMessage(body).
    virtual void addScriptMessageHandler(const std::string& name, ScriptMessageHandler handler) = 0;
    virtual void removeScriptMessageHandler(const std::string& name) = 0;
    virtual void removeAllScriptMessageHandlers() = 0;

    virtual void setNavigationPolicy(NavigationPolicyDecider decider, NavigationHandOff handOff = {}) = 0;
    // Responses of document navigations (main frame and subframes). Without a
    // decider every response is allowed; a download without a handler is a cancel.
    virtual void setNavigationResponsePolicy(NavigationResponseDecider, DownloadHandler = {}) {}
    // Logins asked for by the servers of the pages. Without a handler the
    // engine's default handling answers (the page shows the server's refusal).
    virtual void setAuthenticationChallengeHandler(AuthenticationChallengeHandler) {}
    // alert(), confirm() and prompt() of the page and its frames. Without a
    // handler each is answered at once: an alert is taken as read, a confirm
    // or prompt as cancelled.
    virtual void setJavaScriptPanelHandler(JavaScriptPanelHandler) {}
    // Whether the documents' own scripts run (their script elements and
    // files, event attributes and "javascript:" links); on unless turned off.
    // Off, for a document from outside that is only to be read: the app's own
    // evaluateJavaScript still runs, user scripts are left out, pages of
    // other sites are refused, and a file's document stays on that file (its
    // links are not followed, in the page or out of it). Set before the loads it is for. An error when
    // this engine cannot turn them off: the caller must not then show the
    // document as if they were.
    virtual base::Result<void> setContentScriptsEnabled(bool enabled) {
        if (enabled) return {};
        return webError(kWebErrorUnsupported, "This web view cannot turn a page's scripts off");
    }
    virtual bool contentScriptsEnabled() const { return true; }
    // A content security policy every later document the app gives this
    // view (HTML text, its own files and answers) is served under, as the
    // response's header, beside the scripts-off policy when that holds: a
    // policy that the document's own text cannot come before or break. Empty
    // for none. Set before the loads it is for. An error when this engine
    // cannot serve one.
    virtual base::Result<void> setContentPolicy(const std::string& policy) {
        if (policy.empty()) return {};
        return webError(kWebErrorUnsupported, "This web view cannot serve its documents under a policy");
    }
    // Holds back the documents' own scripts (script elements and files,
    // event attributes, "javascript:" links) while the app's go on: the user
    // scripts, message handlers, evaluateJavaScript and the navigation of
    // links all stay, for documents from outside that the app scripts
    // itself (a book's chapters). Set before the loads it is for. An error
    // when this engine cannot hold them.
    virtual base::Result<void> setDocumentScriptsHeld(bool held) {
        if (!held) return {};
        return webError(kWebErrorUnsupported, "This web view cannot hold a page's scripts back");
    }
    virtual bool documentScriptsHeld() const { return false; }
    // Set before the first load that uses the scheme.
    virtual base::Result<void> setURLSchemeHandler(const std::string& scheme, URLSchemeHandler handler) = 0;

    virtual void allCookies(std::function<void(base::Result<std::vector<HTTPCookie>>)> completion) = 0;
    // Cookies, caches and storage of every site this browser holds.
    virtual void removeAllWebsiteData(Completion completion) = 0;

    // Text size in percent of the page's own (100: as the page sets it), kept
    // within 25...400; it stays for later documents of this view.
    virtual void setTextZoom(int percent) = 0;
    virtual int textZoom() const = 0;

    // Where the page is scrolled, as it last reported: readable at once,
    // although the page runs elsewhere. Updated at most once a frame while
    // the page scrolls (a background page has no animation frames, so reports
    // come from a 16 ms timer), and when a document has loaded.
    struct ScrollState {
        double x = 0, y = 0;
        double contentWidth = 0, contentHeight = 0;
        double viewWidth = 0, viewHeight = 0;
    };
    virtual const ScrollState& scrollState() const = 0;
    virtual void setScrollObserver(std::function<void(const ScrollState&)> observer) = 0;
    virtual void scrollTo(double x, double y) = 0;

    // Counts the matches of `text` (case-insensitive) and highlights the first.
    virtual void findString(const std::string& text, std::function<void(base::Result<int>)> completion) = 0;
    // The visible page as PNG bytes.
    virtual void takeSnapshot(DataCompletion completion) = 0;
    // The whole page printed to PDF bytes.
    virtual void createPDF(const PDFConfiguration& configuration, DataCompletion completion) = 0;
};

} // namespace web
