#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "web/WebTypes.h"

namespace web {
class WebView;
}

namespace corvane {

// The JavaScript bridge of one web page: the page posts to a handler named
// like the function, with a body object carrying "promiseId", and the bridge
// answers with one resolvePromise(id, data, isBase64, error) statement in
// the same page. This base answers what every page may ask; the eForms and
// briefing bridges add their functions.
//
// Trust: only the main frame of a page the app loaded from its own files
// (`isTrustedSender`) is answered. Another site's page, any frame inside a
// page and a document of another web view post for nothing: they get no
// reply, and nothing runs.
class CRCorvaneHandlerJS {
public:
    CRCorvaneHandlerJS() = default;
    virtual ~CRCorvaneHandlerJS();
    CRCorvaneHandlerJS(const CRCorvaneHandlerJS&) = delete;
    CRCorvaneHandlerJS& operator=(const CRCorvaneHandlerJS&) = delete;

    // The names of the functions pages may call, in the table's order;
    // subclasses append theirs.
    virtual std::vector<std::string> exposedFunctionsNames() const;

    // Registers one handler per exposed name on the web view that is about to load.
    void addScriptMessageHandlerForUserContentController(web::WebView& webView);
    // Stops the page, removes the user scripts and the handlers.
    void removeScriptMessageHandlerForUserContentController(web::WebView& webView);

    // The web view the replies go to (not owned; the host clears it before
    // the web view goes).
    web::WebView* webView() const { return m_webView; }
    void setWebView(web::WebView* webView) { m_webView = webView; }

    // The folder of the app's files the page was loaded from; messages of
    // documents outside it are refused. Empty: no file page is trusted.
    const std::string& trustedFolder() const { return m_trustedFolder; }
    void setTrustedFolder(std::string folder) { m_trustedFolder = std::move(folder); }
    bool isTrustedSender(const web::FrameInfo& frame) const;
    static bool isInsideFolder(const std::string& path, const std::string& folder);

    // The dispatcher: one message of the page.
    virtual void userContentControllerDidReceiveScriptMessage(const web::ScriptMessage& message);

    // Whether a navigation loads (the bridge's rule). The app's own links and
    // the system's schemes are handed on in policy; a form POSTed to one of
    // the app's files becomes the page's submitFormData().
    struct NavigationServices {
        std::string appScheme = "corvane";
        std::vector<std::string> systemSchemes;
        // The app's URL routing and the system's opening of other schemes.
        std::function<void(const std::string& url)> openURL;
        // Asks the user before another app opens `url`; calls back with the answer.
        std::function<void(const std::string& url, std::function<void(bool)> answer)> askBeforeOpening;
    };
    void setNavigationServices(NavigationServices services) { m_navigation = std::move(services); }
    web::NavigationActionPolicy wkWebViewShouldStartLoadWithRequestNavigationType(const web::NavigationAction& action);

    // What printing the page needs: its job title, the page and the header and footer.
    struct PrintJob {
        std::string jobName;
        web::PDFConfiguration configuration;
        web::WebView* webView = nullptr;
    };
    std::optional<PrintJob> printInteractionControllerWithTitle(const std::optional<std::string>& title) const;

    // ---- extension points
    virtual std::string getModule() const { return ""; }
    virtual void getState(std::function<void(const std::string&)> completion) { completion(""); }
    virtual void handlePOSTRequest(const web::NavigationAction& request);
    // A link of the app's own scheme, before the app's URL routing sees it:
    // true when the bridge answered it itself (legacy RPC calls).
    virtual bool handleAppLink(const std::string&) { return false; }

    // Evaluates resolvePromise(<id>, <data>, <isBase64>, <error>) in the page;
    // `data` and `error` are script literals (built by web::ScriptCall).
    void resolvePromise(const std::string& promiseId, const std::string& data, bool isBase64,
                        const std::string& error) const;

private:
    web::WebView* m_webView = nullptr;
    std::string m_trustedFolder;
    NavigationServices m_navigation;
};

} // namespace corvane
