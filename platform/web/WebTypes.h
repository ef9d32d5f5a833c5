#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/Data.h"
#include "base/Error.h"
#include "base/Result.h"
#include "base/Value.h"

namespace web {

// Domain of the web layer's own errors.
inline constexpr const char* kWebErrorDomain = "WKErrorDomain";

enum WebErrorCode : long {
    kWebErrorUnknown = 1,
    kWebErrorJavaScriptExceptionOccurred = 4,
    kWebErrorJavaScriptResultTypeIsUnsupported = 5,
    kWebErrorTimedOut = 100,            // the browser did not answer in time
    kWebErrorBrowserUnavailable = 101,  // not started, could not start, or ended
    kWebErrorAccessDenied = 102,        // a file outside its read-access folder
    kWebErrorInvalidArgument = 103,
    kWebErrorNavigationFailed = 104,
    kWebErrorUnsupported = 105, // the engine cannot do what was asked
    kWebErrorSuperseded = 106,  // another load took the place of this one before it finished
};

base::Error webError(long code, std::string description);

enum class UserScriptInjectionTime { AtDocumentStart, AtDocumentEnd };

struct UserScript {
    std::string source;
    UserScriptInjectionTime injectionTime = UserScriptInjectionTime::AtDocumentEnd;
    bool forMainFrameOnly = true;
};

// The frame a message or navigation comes from, as the browser reports it
// (never as the page claims it).
struct FrameInfo {
    bool isMainFrame = false;
    std::string url;
    std::string securityOrigin; // "scheme://host[:port]", "null" for opaque origins
};

struct ScriptMessage {
    std::string name;
    base::Value body; // the JSON value the page posted
    FrameInfo frameInfo;
};
using ScriptMessageHandler = std::function<void(const ScriptMessage&)>;

enum class NavigationType { LinkActivated, FormSubmitted, BackForward, Reload, FormResubmitted, Other };

struct NavigationAction {
    std::string url;
    std::string httpMethod = "GET";
    std::optional<std::string> httpBody;
    NavigationType navigationType = NavigationType::Other;
    bool isMainFrame = true;
    // A window.open() or target="_blank" request: no frame of this view is its target.
    bool targetsNewWindow = false;
};

enum class NavigationActionPolicy {
    Allow,
    Cancel,
    // Cancelled here and given to the app (mailto:, tel:, the app's own links, ...).
    HandOff,
};

// Decides every navigation and new-window request; runs on the main loop.
using NavigationPolicyDecider = std::function<NavigationActionPolicy(const NavigationAction&)>;
using NavigationHandOff = std::function<void(const NavigationAction&)>;

// What the server said of a navigation's response, before the page shows it.
struct NavigationResponse {
    std::string url;              // in the custom scheme for pages of a scheme handler
    int statusCode = 0;           // 0: not an HTTP answer (files, custom schemes answer 200)
    std::string mimeType;         // lower case, without parameters
    std::string suggestedFilename;
    bool isMainFrame = true;
    bool isAttachment = false;    // the server asked for it to be saved, not shown
    bool canShowMIMEType = true;  // the browser would show it, not save it
};

enum class NavigationResponsePolicy {
    Allow,
    Cancel,
    // Not shown: the body goes to the download handler.
    Download,
};

struct DownloadedResponse {
    std::string url;
    std::string mimeType;
    std::string suggestedFilename;
    base::Data body;
};

// Decides every response of a document navigation; runs on the main loop.
using NavigationResponseDecider = std::function<NavigationResponsePolicy(const NavigationResponse&)>;
// The body of a response the decider chose to download, or why it could not be read.
using DownloadHandler = std::function<void(base::Result<DownloadedResponse>)>;

// The logins a server asks for. A server's certificate is always checked by
// the engine's own trust evaluation and is never a challenge here (a page
// whose certificate fails does not load); a request for a client
// certificate goes on without one.
enum class AuthenticationMethod { HTTPBasic, HTTPDigest, NTLM, Negotiate, Other };

// Where a login is asked for: one realm of one server.
struct ProtectionSpace {
    std::string protocol; // "http" or "https"
    std::string host;
    int port = 0;
    std::string realm;
    AuthenticationMethod authenticationMethod = AuthenticationMethod::Other;
    bool isProxy = false;
};

struct AuthenticationChallenge {
    ProtectionSpace protectionSpace;
    std::string url; // the request that was answered with the challenge
    // Credentials this view already gave this space that the server refused.
    int previousFailureCount = 0;
};

// A user name and password. Never logged and never written anywhere by the web layer.
struct URLCredential {
    std::string user;
    std::string password;
};

enum class AuthenticationChallengeDisposition {
    UseCredential,          // with a credential; without one, as RejectProtectionSpace
    PerformDefaultHandling, // the engine's own handling (no prompt here: goes on without a login)
    CancelAuthenticationChallenge, // the request fails
    RejectProtectionSpace,  // goes on without a login: the page shows the server's refusal
};

// Must be called exactly once; a completion dropped without a call cancels the challenge.
using AuthenticationChallengeCompletion =
    std::function<void(AuthenticationChallengeDisposition, std::optional<URLCredential>)>;
// Asked for every login a page's server wants; runs on the main loop and may
// answer later (after asking the user).
using AuthenticationChallengeHandler =
    std::function<void(const AuthenticationChallenge&, AuthenticationChallengeCompletion)>;

// An alert(), confirm() or prompt() of a page, as the browser reports it.
enum class JavaScriptPanelKind { Alert, Confirm, Prompt };

struct JavaScriptPanel {
    JavaScriptPanelKind kind = JavaScriptPanelKind::Alert;
    std::string message;
    std::optional<std::string> defaultText; // prompt() only
    // The frame that asked: its address (the browser's, never the page's claim).
    FrameInfo frame;
};

// Must be called once: `accepted` is OK (true) or Cancel; `text` is the
// prompt's answer (ignored for the others). A completion dropped without a
// call answers Cancel.
using JavaScriptPanelCompletion = std::function<void(bool accepted, std::optional<std::string> text)>;
// Runs on the main loop and may answer later (after asking the user). The
// page waits meanwhile, as it does for a panel of its own browser.
using JavaScriptPanelHandler = std::function<void(const JavaScriptPanel&, JavaScriptPanelCompletion)>;

struct URLSchemeRequest {
    std::string url; // in the custom scheme, as the page wrote it
    std::string httpMethod;
};

struct URLSchemeResponse {
    base::Data body;
    std::string mimeType = "text/html";
    int statusCode = 200;
};

// Answers requests of one custom scheme; runs on the main loop. An error
// fails the request (the page sees a network error).
using URLSchemeHandler = std::function<base::Result<URLSchemeResponse>(const URLSchemeRequest&)>;

struct PDFConfiguration {
    // Paper size and margins in points (1/72 inch).
    double paperWidth = 595.2;
    double paperHeight = 841.8;
    double marginTop = 36, marginBottom = 36, marginLeft = 36, marginRight = 36;
    bool printBackground = true;
    bool landscape = false;
    // A header with this title and a footer with the page number on every
    // page (in the top and bottom margins); empty: neither.
    std::string headerTitle;
    bool pageNumberFooter = false;

    static PDFConfiguration a4() { return {}; }
    static PDFConfiguration letter() {
        PDFConfiguration c;
        c.paperWidth = 612;
        c.paperHeight = 792;
        return c;
    }
};

struct HTTPCookie {
    std::string name;
    std::string value;
    std::string domain;
    std::string path;
};

} // namespace web
