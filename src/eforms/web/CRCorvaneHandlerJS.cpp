/*
 * Connects a page's script to the app: one message handler is registered per exposed name, each
 * message is checked for its sender, and the answer goes back as a script statement. The same
 * object rules on the page's navigations and prepares its print job. The host must set the web
 * view and the trusted folder before the page posts, because with either one unset each message is
 * refused.
 */
#include "eforms/web/CRCorvaneHandlerJS.h"

#include <filesystem>

#include "base/RunLoop.h"
#include "eforms/web/CRWebNavigationPolicy.h"
#include "log/Log.h"
#include "web/ScriptCall.h"
#include "web/WebView.h"

namespace corvane {

namespace fs = std::filesystem;

CRCorvaneHandlerJS::~CRCorvaneHandlerJS() = default;

// Registration and removal both walk this list, so it must return the same names each time, or a
// handler stays behind on the web view.
std::vector<std::string> CRCorvaneHandlerJS::exposedFunctionsNames() const {
    return {"readJsonDataFromFile",
            "saveJsonDataToFile",
            "submitFormData",
            "saveFormDataToFile",
            "getEnvironment",
            "setEnvironment",
            "generateXmlFileFromFileWithXPAthArray",
            "readXMLElementFromFileWithXPath",
            "readXMLValueFromFileWithXPath",
            "readXMLAttributeFromFileWithXpathAttributeName",
            "readFileContentAtTransferPath",
            "copyFileAtTransferPath",
            "readXMLDataFromFile",
            "saveXMLDataToFile",
            "readDataFromFile",
            "saveDataToFile",
            "saveBinaryDataToFile",
            "deleteFile",
            "composeEmail",
            "startQRCodeReader",
            "uploadFile",
            "getPlatformInfo",
            "getModule",
            "getState",
            "getWeatherTilesBaseUrl",
            "testPromiseResult",
            "willChangeValuesInFile",
            "willSaveXmlNodeIntoFile"};
}

void CRCorvaneHandlerJS::addScriptMessageHandlerForUserContentController(web::WebView& webView) {
    // The handlers live as long as the web view; each reaches the bridge only
    // while it is the web view's bridge (the host clears it before it goes).
    for (const auto& name : exposedFunctionsNames())
        webView.addScriptMessageHandler(name, [this, &webView](const web::ScriptMessage& message) {
            // Compared at each message rather than at registration, since the host may set or
            // clear the web view in between.
            if (m_webView == &webView) userContentControllerDidReceiveScriptMessage(message);
        });
}

void CRCorvaneHandlerJS::removeScriptMessageHandlerForUserContentController(web::WebView& webView) {
    webView.stopLoading();
    webView.removeAllUserScripts();
    for (const auto& name : exposedFunctionsNames()) webView.removeScriptMessageHandler(name);
}

// Resolves "..", "." and symbolic links on both sides, then compares part by part. With folder
// "/app/forms", "/app/forms/a/x.html" is inside, while "/app/forms2/x.html" is not, though it
// begins with the same text. The folder itself counts as inside, and a path that cannot be
// resolved as outside.
bool CRCorvaneHandlerJS::isInsideFolder(const std::string& path, const std::string& folderPath) {
    if (folderPath.empty() || path.empty()) return false;
    std::error_code ec;
    fs::path file = fs::weakly_canonical(path, ec);
    if (ec) return false;
    fs::path folder = fs::weakly_canonical(folderPath, ec);
    if (ec) return false;
    auto f = file.begin();
    for (auto it = folder.begin(); it != folder.end(); ++it, ++f) {
        // A trailing separator reads as an empty last part.
        if (it->empty() && std::next(it) == folder.end()) break;
        // The end test comes first, because a file path shorter than the folder runs out of parts
        // before the folder does.
        if (f == file.end() || *f != *it) return false;
    }
    return true;
}

bool CRCorvaneHandlerJS::isTrustedSender(const web::FrameInfo& frame) const {
    if (!frame.isMainFrame || m_trustedFolder.empty() || !m_webView) return false;
    // The message's document must be the page this bridge's web view shows.
    if (frame.url != m_webView->url()) return false;
    if (schemeOfURL(frame.url) != "file") return false;
    return isInsideFolder(filePathOfURL(frame.url), m_trustedFolder);
}

void CRCorvaneHandlerJS::resolvePromise(const std::string& promiseId, const std::string& data, bool isBase64,
                                        const std::string& error) const {
    if (!m_webView || promiseId.empty()) return;
    // The id comes from the page, so it is quoted here. data and error go in as they are, so
    // callers must pass finished script literals such as null.
    std::string statement = "resolvePromise(" + web::ScriptCall::stringLiteral(promiseId) + "," + data + "," +
                            (isBase64 ? "true" : "false") + "," + error + ");";
    m_webView->evaluateJavaScript(statement, [](base::Result<base::Value>) {});
}

void CRCorvaneHandlerJS::userContentControllerDidReceiveScriptMessage(const web::ScriptMessage& message) {
    if (!isTrustedSender(message.frameInfo)) {
        LOG_WARN("[bridge] %@ from a document the app did not load refused", message.name);
        return;
    }
    if (!message.body.isDictionary()) return; // no promise id to answer
    const base::Value* id = message.body.find("promiseId");
    // An id that is missing or not a string becomes empty, and resolvePromise then sends nothing.
    std::string promiseId = id && id->isString() ? *id->asString() : std::string();
    if (message.name == "getPlatformInfo") {
        resolvePromise(promiseId, "{ platform: \"iOS\" }", false, "null");
    } else if (message.name == "getModule") {
        resolvePromise(promiseId, web::ScriptCall::stringLiteral(getModule()), false, "null");
    } else if (message.name == "getState") {
        // The state may arrive after this method has returned, so the id is captured by value to
        // answer the right promise.
        getState([this, promiseId](const std::string& state) {
            resolvePromise(promiseId, web::ScriptCall::stringLiteral(state), false, "null");
        });
    } else {
        // Names without a branch of their own get the default reply.
        resolvePromise(promiseId, "null", false, "null");
    }
}

// The request's own data is not read: the page's script is asked to submit, and the caller cancels
// the POST itself.
void CRCorvaneHandlerJS::handlePOSTRequest(const web::NavigationAction&) {
    if (m_webView) m_webView->evaluateJavaScript("submitFormData();", [](base::Result<base::Value>) {});
}

web::NavigationActionPolicy CRCorvaneHandlerJS::wkWebViewShouldStartLoadWithRequestNavigationType(
    const web::NavigationAction& action) {
    bool fileReadable = true;
    if (schemeOfURL(action.url) == "file") {
        // A page follows links among the files of its own folder only.
        std::string path = filePathOfURL(action.url);
        std::error_code ec;
        // With no trusted folder set this is false for each file, so the folder has to be set
        // before a file page loads.
        fileReadable = fs::exists(path, ec) && isInsideFolder(path, m_trustedFolder);
    }
    switch (
        decideNavigation(navigationFacts(action, fileReadable), m_navigation.appScheme, m_navigation.systemSchemes)) {
    case CRNavigationDecision::Load: return web::NavigationActionPolicy::Allow;
    case CRNavigationDecision::Refuse: return web::NavigationActionPolicy::Cancel;
    case CRNavigationDecision::AppLink:
        // A link the bridge handled itself ends here; otherwise it falls through and is opened
        // like an outside link.
        if (handleAppLink(action.url)) return web::NavigationActionPolicy::Cancel;
        [[fallthrough]];
    case CRNavigationDecision::OpenOutside:
        if (auto open = m_navigation.openURL) open(action.url);
        return web::NavigationActionPolicy::Cancel;
    case CRNavigationDecision::AskBeforeOpening:
        if (auto ask = m_navigation.askBeforeOpening) {
            // The opener and the address are copied into the callback, because the user's answer
            // comes after this call has returned. The navigation is cancelled at once, whatever
            // the answer will be.
            auto open = m_navigation.openURL;
            ask(action.url, [open, url = action.url](bool yes) {
                if (yes && open) open(url);
            });
        }
        return web::NavigationActionPolicy::Cancel;
    case CRNavigationDecision::SubmitForm: handlePOSTRequest(action); return web::NavigationActionPolicy::Cancel;
    }
    return web::NavigationActionPolicy::Cancel;
}

std::optional<CRCorvaneHandlerJS::PrintJob> CRCorvaneHandlerJS::printInteractionControllerWithTitle(
    const std::optional<std::string>& title) const {
    if (!m_webView) {
        LOG_ERROR("[bridge] Couldn't get shared UIPrintInteractionController!");
        return std::nullopt;
    }
    PrintJob job;
    job.jobName = title.value_or("");
    job.configuration = web::PDFConfiguration::a4();
    job.configuration.headerTitle = job.jobName;
    job.configuration.pageNumberFooter = true;
    // Borrowed, not owned: the job must be used while the web view lives.
    job.webView = m_webView;
    return job;
}

} // namespace corvane
