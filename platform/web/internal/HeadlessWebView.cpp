/*
 * Runs one web view as a page target in a browser and steers it with DevTools commands. View
 * carries out the public interface by writing settings into a shared Page and sending commands
 * through it; Page holds the state and receives the browser's events. Requests pause in the
 * browser until Page answers them, which is where navigation policy, custom schemes, logins and
 * downloads are decided. Custom schemes travel as https addresses under a made-up host suffix and
 * are turned back before the app sees them. Nothing in Page is locked: it relies on calls, replies
 * and events taking turns on one run loop.
 */
#include "web/internal/HeadlessWebView.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string_view>

#include "base/AsciiCase.h"
#include "base/Base64.h"
#include "base/HTMLDocument.h"
#include "base/URL.h"
#include "base/Timer.h"
#include "log/Log.h"
#include "ui/Application.h"
#include "web/BridgeScript.h"
#include "web/ResponseInfo.h"
#include "web/ScriptCall.h"
#include "web/internal/PageHost.h"

namespace web::internal {

namespace {

// The top-level domain .invalid is reserved and resolves nowhere, so an address with this ending
// cannot name a real site. The leading dot matters: schemeURLToTransport puts the scheme directly
// before it as the last label of its own, and transportURLToScheme strips the ending with its dot.
constexpr const char* kTransportSuffix = ".corvane-scheme.invalid";
// Checked in onBindingCalled against the raw payload, before it is parsed, so an oversized message
// costs no JSON parsing. The limit is 16777216 bytes; a payload of exactly that size still passes.
constexpr std::size_t kMaxScriptMessageBytes = 16u * 1024 * 1024;
// A body handed to a download handler comes whole over the DevTools socket.
constexpr long long kMaxDownloadBytes = 128ll * 1024 * 1024;
// What a page may put into one alert, confirm or prompt.
constexpr std::size_t kMaxPanelTextBytes = 64u * 1024;
// Credentials a server refused this often in a row are not offered again:
// a handler that always answers the same login cannot loop forever.
constexpr int kMaxRefusedCredentials = 5;
// What every document is served under while the view's scripts are off. The
// browser's own switch for a page's scripts is set per renderer and a first
// load into a new renderer could start before it held; this policy travels
// with each document's response instead, so its inline scripts, handlers and
// javascript: addresses (and plugins) are refused whatever the switch's
// state. The app's evaluations are not the page's and still run.
constexpr const char* kScriptsOffPolicy = "script-src 'none'; object-src 'none'";
// The documents' own scripts held back while the app's run: no script
// element, file, event attribute or "javascript:" link of theirs runs. The
// user scripts come from the browser's side, outside the policy; the eval
// they are wrapped in is all the policy lets through.
constexpr const char* kDocumentScriptsHeldPolicy = "script-src 'unsafe-eval'; object-src 'none'";

std::string schemeOf(const std::string& url) {
    auto colon = url.find(':');
    if (colon == std::string::npos) return {};
    return base::asciiLowercase(url.substr(0, colon));
}

// Encodes byte by byte, so a UTF-8 character becomes several escapes: the bytes C3 A9 become
// %C3%A9. A space is 0x20, whose high half picks '2' and whose low half picks '0', giving %20. The
// characters '%', '?' and '#' are escaped as well; left alone, they would start an escape, a query
// or a fragment in the file URL. The loop variable is unsigned because a negative char would index
// outside the hex table.
std::string percentEncodePath(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Puts `tags` in front of a page's markup, but after its doctype: tags
// before the doctype would leave the page in quirks mode. A byte-order mark
// goes: handed over as text, the browser would read it as the page's first
// character, which also means quirks mode.
std::string withLeadingTags(std::string html, const std::string& tags) {
    // Three bytes are dropped here before the doctype is looked for; with them still in front, the
    // search below would not find a doctype at the start of the text.
    if (html.compare(0, 3, "\xEF\xBB\xBF") == 0) html.erase(0, 3);
    std::size_t at = 0;
    while (at < html.size() && std::isspace(static_cast<unsigned char>(html[at]))) ++at;
    // The comparison is made on a lowercased copy, so any spelling of the word's case matches. For
    // "<!DOCTYPE html><p>" the end found is the '>' after html, and the tags go between it and
    // "<p>". The size check keeps short texts out of the comparison.
    constexpr std::string_view kDoctype = "<!doctype";
    if (html.size() - at >= kDoctype.size() &&
        base::asciiLowercase(html.substr(at, kDoctype.size())) == kDoctype) {
        // A doctype that has no closing '>' has no place behind it, so the function falls through
        // and puts the tags at the very front. Leading white space before a complete doctype is
        // kept, as the first part is cut from position 0.
        if (auto end = html.find('>', at); end != std::string::npos)
            return html.substr(0, end + 1) + tags + html.substr(end + 1);
    }
    return tags + html;
}

// Maps the reason text of Page.frameRequestedNavigation. Both form methods count as one type, and
// a reason not listed here, such as a navigation started by a script, ends up as Other.
NavigationType navigationTypeFor(const std::string& reason) {
    if (reason == "anchorClick") return NavigationType::LinkActivated;
    if (reason == "formSubmissionGet" || reason == "formSubmissionPost") return NavigationType::FormSubmitted;
    if (reason == "reload") return NavigationType::Reload;
    return NavigationType::Other;
}

std::string wrapUserScript(const UserScript& script) {
    bool atStart = script.injectionTime == UserScriptInjectionTime::AtDocumentStart;
    if (atStart && !script.forMainFrameOnly) return script.source;
    // Indirect eval keeps the script's declarations global, as an
    // unwrapped script's would be.
    std::string run = "(0, eval)(" + ScriptCall::stringLiteral(script.source) + ");";
    // A script for the document's end may be evaluated while the document is still loading or
    // after that. In the first case it waits for DOMContentLoaded; in the second that event has
    // already passed and would not come again, so it runs at once.
    std::string body = atStart ? run
                               : "var run = function () { " + run +
                                     " }; if (document.readyState === 'loading') "
                                     "document.addEventListener('DOMContentLoaded', run, { once: true }); else run();";
    // The guard is a return statement, which is legal only inside a function; that is one reason
    // the whole text is wrapped in one.
    std::string guard = script.forMainFrameOnly ? "if (window !== window.top) return; " : "";
    return "(function () { " + guard + body + " })();";
}

} // namespace

std::string schemeURLToTransport(const std::string& url) {
    auto sep = url.find("://");
    if (sep == std::string::npos) return url;
    std::string scheme = base::asciiLowercase(url.substr(0, sep));
    std::string rest = url.substr(sep + 3);
    auto hostEnd = rest.find_first_of("/?#");
    std::string host = base::asciiLowercase(rest.substr(0, hostEnd));
    std::string tail = hostEnd == std::string::npos ? "/" : rest.substr(hostEnd);
    if (tail[0] != '/') tail = "/" + tail;
    return "https://" + (host.empty() ? std::string() : host + ".") + scheme + kTransportSuffix + tail;
}

// Gives the custom-scheme address behind a transport address, or nothing for an ordinary one;
// callers use the empty result as the test for "not one of ours". The prefix is compared
// case-sensitively, which fits what schemeURLToTransport writes.
std::optional<std::string> transportURLToScheme(const std::string& url) {
    const std::string prefix = "https://";
    if (url.rfind(prefix, 0) != 0) return std::nullopt;
    std::string rest = url.substr(prefix.size());
    auto hostEnd = rest.find_first_of("/?#");
    std::string host = rest.substr(0, hostEnd);
    std::string suffix = kTransportSuffix;
    // A host no longer than the suffix has no room for a scheme before it, so it is refused here.
    // This also keeps the subtraction in the comparison from wrapping below zero.
    if (host.size() <= suffix.size() || host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    host.erase(host.size() - suffix.size());
    // The scheme is the last label and everything before it is the host, which may contain dots
    // itself: "a.b.notes" splits into host "a.b" and scheme "notes". Splitting at the last dot
    // works because a valid custom scheme cannot contain one.
    auto dot = host.rfind('.');
    std::string scheme = dot == std::string::npos ? host : host.substr(dot + 1);
    std::string realHost = dot == std::string::npos ? std::string() : host.substr(0, dot);
    // The scheme is checked on the way back too, so a host such as "http" plus the suffix is not
    // turned into an http address that the browser never asked for.
    if (!isValidCustomScheme(scheme)) return std::nullopt;
    return scheme + "://" + realHost + (hostEnd == std::string::npos ? "/" : rest.substr(hostEnd));
}

// Accepts lowercase names of 1 to 40 characters that start with a letter and are not among the
// schemes listed as reserved. The '+' and '.' that URL schemes otherwise allow are left out, since
// the name must serve as a single host label in the transport address. Callers lowercase first; an
// uppercase letter is refused here.
bool isValidCustomScheme(const std::string& scheme) {
    static const std::set<std::string> reserved = {"http", "https", "file", "about", "data", "blob", "javascript",
                                                   "ws", "wss", "ftp", "chrome", "devtools"};
    if (scheme.empty() || scheme.size() > 40 || !(scheme[0] >= 'a' && scheme[0] <= 'z')) return false;
    for (char c : scheme)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return !reserved.count(scheme);
}

// Decides whether a file may be loaded and returns the resolved path, which the caller must use
// instead of the one it passed in. Both paths are resolved first, so links and ".." are gone
// before they are compared. A file or folder that does not exist gives an error, as canonical
// needs an existing path.
base::Result<std::string> checkReadAccess(const std::string& file, const std::string& folder,
                                          const std::string& containerRoot) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path canonicalFile = fs::canonical(file, ec);
    if (ec) return webError(kWebErrorAccessDenied, "The file does not exist: " + file);
    fs::path canonicalFolder = fs::canonical(folder, ec);
    if (ec || !fs::is_directory(canonicalFolder))
        return webError(kWebErrorAccessDenied, "The read-access folder does not exist: " + folder);
    // With the root as its folder the containment test below would accept every absolute path, so
    // that case is refused on its own.
    if (canonicalFolder == canonicalFolder.root_path())
        return webError(kWebErrorAccessDenied, "Read access to the whole file system is refused");
    if (!containerRoot.empty()) {
        // weakly_canonical resolves the existing part of the path and tolerates a missing tail.
        // Resolving the container root makes it comparable with the folder, which has been
        // resolved already; through a link the same place could otherwise have two spellings.
        fs::path root = fs::weakly_canonical(containerRoot, ec);
        if (!ec && canonicalFolder == root)
            return webError(kWebErrorAccessDenied, "Read access to the container root is refused");
        // The app's own settings, keys and private files live in Library.
        if (!ec && canonicalFolder == root / "Library")
            return webError(kWebErrorAccessDenied, "Read access to the container's Library is refused");
    }
    // Compares whole path components instead of characters. The folder /a/docs and the file
    // /a/docs2/x share the text "/a/docs", but the third components "docs" and "docs2" differ, so
    // the file is refused. The end of the file's path is tested before it is read, which covers a
    // folder deeper than the file.
    auto folderIt = canonicalFolder.begin();
    auto fileIt = canonicalFile.begin();
    for (; folderIt != canonicalFolder.end(); ++folderIt, ++fileIt) {
        if (fileIt == canonicalFile.end() || *fileIt != *folderIt)
            return webError(kWebErrorAccessDenied, "The file is outside its read-access folder: " + file);
    }
    return canonicalFile.string();
}

// Finds the history entry `step` places from the current one. With currentIndex 2 and four
// entries, step 1 gives the id of entry 3, while step 2 gives position 4 and so nothing. A reply
// without a current index or an entries array also gives nothing, and navigateHistory then leaves
// the page where it is.
std::optional<std::int64_t> historyEntryId(const Json& history, int step) {
    auto current = intMember(history, "currentIndex");
    const Json& entries = member(history, "entries");
    if (!current || !entries.is_array()) return std::nullopt;
    // In 64 bits, a step from INT_MAX or INT_MIN cannot overflow.
    const std::int64_t target = std::int64_t{*current} + step;
    if (target < 0 || target >= static_cast<std::int64_t>(entries.size())) return std::nullopt;
    return int64Member(entries[static_cast<std::size_t>(target)], "id");
}

namespace {

// The page target behind one web view; lives as long as the view or a
// reply that still waits for the browser.
class Page : public TargetListener, public std::enable_shared_from_this<Page> {
public:
    explicit Page(std::shared_ptr<PageHost> core) : m_core(std::move(core)) {}

    // Asks the browser for a target and finishes the set-up when the answer comes. Until then
    // m_sessionId is empty and send() queues what it is given, so a view can be used right after
    // make(). The callback holds the page weakly: a pending answer does not keep a dropped view's
    // page alive.
    void attach() {
        std::weak_ptr<Page> weak = weak_from_this();
        m_core->createTarget([weak](base::Result<std::pair<std::string, std::string>> target) {
            auto self = weak.lock();
            if (!self) return;
            if (!target) {
                self->onGone(target.error());
                return;
            }
            // The ids must be stored before setUp(), because send() queues while the session id is
            // empty. The listener is registered in between, so that events caused by the enabling
            // commands find the page.
            self->m_targetId = target->first;
            self->m_sessionId = target->second;
            self->m_core->listen(self->m_targetId, self->m_sessionId, weak);
            self->setUp();
        });
    }

    // Called from View's destructor. The pending load's completion hears of the closing first;
    // then the target is closed, unless the browser has not named one yet. Once m_gone is set, a
    // later send() reports this error instead of reaching the browser.
    void close() {
        failLoad(webError(kWebErrorNavigationFailed, "The web view closed"));
        if (!m_targetId.empty()) m_core->closeTarget(m_targetId);
        m_gone = webError(kWebErrorBrowserUnavailable, "The web view closed");
    }

    // ---- commands

    // Commands that set up later documents (scripts, bindings, interception,
    // the switch for the documents' scripts) are handled by the page's
    // renderer, navigations by the browser: a load sent before they are
    // acknowledged may start without them. So other commands wait while any
    // of them is in flight.
    static bool isSetupCommand(const std::string& method) {
        static const std::set<std::string> setup = {
            "Page.enable", "Runtime.enable", "Runtime.addBinding", "Page.addScriptToEvaluateOnNewDocument",
            "Page.removeScriptToEvaluateOnNewDocument", "Fetch.enable", "Emulation.setScriptExecutionDisabled"};
        return setup.count(method) != 0;
    }

    // The way from this page to its session for DevTools commands, with three outcomes: an error
    // for a page that is gone, a place in m_waiting, or a command to the browser. A caller that
    // gives no reply gets one that logs a failure under the method's name.
    void send(const std::string& method, Json params, DevToolsConnection::Reply reply = {}) {
        if (m_gone) {
            // The error is posted to the loop rather than handed over directly, so the caller's
            // reply does not run inside its own call to send(). Without a reply the command is
            // dropped silently.
            if (reply) m_core->loop().post([reply, error = *m_gone] { reply(error); });
            return;
        }
        if (!reply)
            reply = [method](base::Result<Json> r) {
                if (!r) LOG_WARN("[web] %@ failed: %@", method, r.error().debugDescription());
            };
        bool setup = isSetupCommand(method);
        // Two reasons to queue: there is no session yet, or an ordinary command arrives while
        // set-up commands are unanswered. Set-up commands do not wait for one another, so several
        // can be in flight at once and the counter tracks them.
        if (m_sessionId.empty() || (!setup && m_setupInFlight > 0)) {
            // The queued call goes through send() again and all the conditions are tested anew
            // when its turn comes. It may then be sent, fail because the page has gone, or be
            // queued once more.
            m_waiting.push_back([self = shared_from_this(), method, params = std::move(params), reply]() mutable {
                self->send(method, std::move(params), std::move(reply));
            });
            return;
        }
        if (setup) {
            // Counted before the command goes out, so a command sent right after this one already
            // waits. The counter goes down again for failures as well as successes; otherwise one
            // refused set-up command would block the queue for good.
            ++m_setupInFlight;
            std::weak_ptr<Page> weak = weak_from_this();
            reply = [weak, reply = std::move(reply)](base::Result<Json> result) {
                // The caller's reply runs before the counter is lowered. Whatever it stores, such
                // as a script's identifier, is therefore in place when the waiting commands start,
                // and ordinary commands it sends itself join the end of the queue.
                reply(std::move(result));
                auto self = weak.lock();
                if (self && --self->m_setupInFlight == 0) self->flushWaiting();
            };
        }
        m_core->send(method, std::move(params), m_sessionId, std::move(reply));
    }

    // Runs queued calls in their order of arrival. The condition is tested again after each one,
    // because a queued set-up command raises m_setupInFlight: with the queue "add script,
    // navigate", the loop sends the script, stops, and resumes with the navigation once the
    // browser has answered. For a page that is gone it drains the queue regardless.
    void flushWaiting() {
        while (!m_waiting.empty() && (m_setupInFlight == 0 || m_gone)) {
            // The call is taken out of the queue before it runs, since it may append to m_waiting
            // and so move the elements.
            auto call = std::move(m_waiting.front());
            m_waiting.erase(m_waiting.begin());
            call();
        }
    }

    // Sends the commands a fresh session needs before its first load. They count as set-up
    // commands, so loads queued before the session existed go out after the browser has answered
    // them. The two enable commands come first because the Page and Runtime events handled in
    // onEvent depend on them.
    void setUp() {
        send("Page.enable", Json::object());
        send("Runtime.enable", Json::object());
        send("Runtime.addBinding", {{"name", BridgeScript::kDefaultNativeFunctionName}});
        // The app's own documents here are its files, its text (about:blank)
        // and its schemes' answers; a site's page is not one, whether the
        // app loaded it or a page of its own went there.
        send("Page.addScriptToEvaluateOnNewDocument",
             {{"source", BridgeScript::source(BridgeScript::kDefaultNativeFunctionName, {"http:", "https:"},
                                             kTransportSuffix)}});
        // A zoom the owner set before the set-up keeps its value.
        setTextZoom(m_textZoom);
        // Interception is part of the set-up so that the first document request already pauses and
        // meets the navigation policy.
        enableFetch();
    }

    // Every document request passes the navigation policy and its response
    // the response policy; every request of a custom scheme is answered by
    // its handler. Logins are asked only of requests paused here, so with a
    // challenge handler every request pauses (one round trip each).
    void enableFetch() {
        // Builds the list of requests the browser must pause. Documents pause twice, as request
        // and as response; addresses with the transport suffix pause as requests whatever their
        // resource type. The response stage is asked for documents alone, so onResponsePaused does
        // not see images or scripts. Calling this again sends a new list in place of the old one.
        Json patterns = Json::array();
        patterns.push_back({{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Request"}});
        patterns.push_back({{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Response"}});
        patterns.push_back({{"urlPattern", std::string("https://*") + kTransportSuffix + "/*"},
                            {"requestStage", "Request"}});
        if (m_challengeHandler) patterns.push_back({{"urlPattern", "*"}, {"requestStage", "Request"}});
        // With handleAuthRequests set, a login demanded for a paused request arrives as
        // Fetch.authRequired and must be answered by onAuthRequired. The flag is set without a
        // challenge handler too, and the login is then cancelled there.
        send("Fetch.enable", {{"patterns", patterns}, {"handleAuthRequests", true}});
    }

    // ---- loads

    void startLoad(const std::string& url, WebView::Completion completion) {
        // The earlier load's completion gets its error before the new one is stored, so each
        // completion is called for its own load. With no load pending this does nothing.
        failLoad(webError(kWebErrorSuperseded, "Another load started"));
        m_loadCompletion = std::move(completion);
        // The new generation number marks this load. Timer, navigation reply and title reply each
        // keep the number they started with and compare it later: if load 4 is replaced by load 5,
        // a late answer for 4 finds 5 and does nothing.
        m_awaitingStop = false;
        ++m_loadGeneration;
        std::weak_ptr<Page> weak = weak_from_this();
        auto generation = m_loadGeneration;
        // The limit is twice the time allowed for a single call, as a load takes a command and
        // then the page's own loading. It also covers a navigation that is still waiting in the
        // queue. The timer does not stop the browser; it ends the wait of the caller.
        m_loadTimer = base::Timer::schedule(
            m_core->options().callTimeout * 2, false,
            [weak, generation](base::Timer&) {
                if (auto self = weak.lock(); self && self->m_loadGeneration == generation)
                    self->failLoad(webError(kWebErrorTimedOut, "The page did not finish loading in time"));
            },
            m_core->loop());
        // The reply means that the navigation was accepted or refused, not that the page is
        // loaded. Errors end the load here. An answer with a loader id arms m_awaitingStop, and
        // the next Page.frameStoppedLoading of the main frame completes the load.
        send("Page.navigate", {{"url", toTransport(url)}}, [weak, generation](base::Result<Json> reply) {
            auto self = weak.lock();
            if (!self || self->m_loadGeneration != generation) return;
            if (!reply) {
                self->failLoad(reply.error());
            } else if (auto error = reply->value("errorText", std::string()); !error.empty()) {
                self->failLoad(webError(kWebErrorNavigationFailed, "The page could not be loaded: " + error));
            } else if (!reply->contains("loaderId")) {
                self->finishLoad(); // a same-document navigation
            } else {
                // Stops reported before this answer belong to the page before.
                self->m_awaitingStop = true;
            }
        });
    }

    // Shows a text the app supplies, in one of two ways. With an http, https or handled custom
    // scheme as base, the text waits in m_pendingHTML and answers the request for that address.
    // With another base or none, a blank page is loaded and its content replaced, with policy and
    // base written into the markup.
    void loadHTML(const std::string& html, const std::string& baseURL, WebView::Completion completion) {
        std::string scheme = schemeOf(baseURL);
        if (scheme == "http" || scheme == "https" || m_schemeHandlers.count(scheme)) {
            // Served as the answer to the base URL's own request, so that the
            // page gets the base URL's origin.
            m_pendingHTML[toTransport(baseURL)] = html;
            // The text must be stored before the load starts, because onRequestPaused looks for it
            // under the exact URL string of the paused request. The loading, policies and
            // completion are then those of an ordinary load.
            startLoad(baseURL, std::move(completion));
            return;
        }
        std::string tags;
        // This document has no response to carry the policy: it comes first
        // in the markup (after a doctype), before anything of the page's.
        if (const char* policy = documentPolicy())
            tags = std::string("<meta http-equiv=\"Content-Security-Policy\" content=\"") + policy + "\">";
        if (!m_contentPolicy.empty())
            tags += "<meta http-equiv=\"Content-Security-Policy\" content=\"" + base::htmlAttributeEscaped(m_contentPolicy) +
                    "\">";
        // The base element comes after the policies, so those are already in force when the parser
        // reaches it, and before the page's own markup, whose relative links it affects.
        if (!baseURL.empty()) tags += "<base href=" + ScriptCall::stringLiteral(baseURL) + ">";
        const std::string content = withLeadingTags(html, tags);
        std::weak_ptr<Page> weak = weak_from_this();
        // The text replaces the content of a fresh blank document, so nothing of the previous page
        // remains. If the blank page fails or is superseded by another load, that error goes to
        // the caller and the text is not set.
        startLoad("about:blank", [weak, content, completion](base::Result<void> blank) {
            auto self = weak.lock();
            if (!self) return;
            if (!blank) {
                if (completion) completion(blank);
                return;
            }
            // Setting the content needs the id of the main frame, which is read from the frame
            // tree once the blank page is there. The completion then reports that the content was
            // handed over; it does not wait for images or other files the text refers to.
            self->send("Page.getFrameTree", Json::object(), [weak, content, completion](base::Result<Json> tree) {
                auto self = weak.lock();
                if (!self) return;
                if (!tree) {
                    if (completion) completion(tree.error());
                    return;
                }
                std::string frameId = member(member((*tree), "frameTree"), "frame").value("id", std::string());
                self->send("Page.setDocumentContent", {{"frameId", frameId}, {"html", content}},
                           [completion](base::Result<Json> set) {
                               if (!completion) return;
                               if (set) completion(base::Result<void>());
                               else completion(set.error());
                           });
            });
        });
    }

    // Ends the pending load with an error. The completion is taken out of the member before it is
    // called, so it runs once and may start another load from inside without being called again.
    // Without a pending load it stops the timer and does nothing more.
    void failLoad(const base::Error& error) {
        m_loadTimer.reset();
        if (auto completion = std::exchange(m_loadCompletion, nullptr)) completion(error);
    }

    // The counterpart of failLoad for success, with the same rule: the member is emptied first, so
    // a later timeout or error for this load finds no completion to call.
    void finishLoad() {
        m_loadTimer.reset();
        if (auto completion = std::exchange(m_loadCompletion, nullptr)) completion(base::Result<void>());
    }

    // Asks the browser for its history instead of keeping a copy, as pages can change it
    // themselves. A step beyond either end gives no entry and is ignored. The type is stored
    // before the command is sent, so that the document request it causes is reported to the policy
    // as back or forward.
    void navigateHistory(int delta) {
        std::weak_ptr<Page> weak = weak_from_this();
        send("Page.getNavigationHistory", Json::object(), [weak, delta](base::Result<Json> history) {
            auto self = weak.lock();
            if (!self || !history) return;
            auto entry = historyEntryId(*history, delta);
            if (!entry) return;
            self->m_nextNavigationType = NavigationType::BackForward;
            self->send("Page.navigateToHistoryEntry", {{"entryId", *entry}});
        });
    }

    // ---- events

    void onEvent(const std::string& method, const Json& params) override {
        // Requests, logins and dialogs leave the page waiting in the browser until a command
        // answers them; the other branches mostly record state. A method not named here is
        // ignored.
        if (method == "Fetch.requestPaused") onRequestPaused(params);
        else if (method == "Fetch.authRequired") onAuthRequired(params);
        else if (method == "Page.javascriptDialogOpening") onJavaScriptDialog(params);
        else if (method == "Runtime.bindingCalled") onBindingCalled(params);
        else if (method == "Runtime.executionContextCreated") {
            // Script contexts are recorded with their frame and origin so that onBindingCalled and
            // onScrollReport can tell who is calling. The page's own claims are not used for that.
            const Json& context = member(params, "context");
            const Json& aux = member(context, "auxData");
            if (auto id = intMember(context, "id"))
                m_contexts[*id] = {aux.value("frameId", std::string()), context.value("origin", std::string())};
            // Remembered for removeAllWebsiteData, which clears storage by origin. "null" stands
            // for an opaque origin and names no storage to clear. The origins stay in their
            // transport form, because that is how the browser files the data.
            if (auto origin = context.value("origin", std::string()); !origin.empty() && origin != "null")
                m_origins.insert(origin);
        } else if (method == "Runtime.executionContextDestroyed") {
            if (auto id = intMember(params, "executionContextId")) m_contexts.erase(*id);
        } else if (method == "Runtime.executionContextsCleared") {
            m_contexts.clear();
        } else if (method == "Page.frameNavigated") {
            const Json& frame = member(params, "frame");
            // The URL is kept for subframes too, since script messages report the URL of the frame
            // they come from. The visible state changes for the main frame only, whose id equals
            // the target's id.
            std::string id = frame.value("id", std::string());
            m_frameURLs[id] = frame.value("url", std::string());
            if (id == m_targetId) updateState([&](WebView::State& s) { s.url = fromTransport(m_frameURLs[id]); });
        } else if (method == "Page.navigatedWithinDocument") {
            if (params.value("frameId", std::string()) == m_targetId)
                updateState([&](WebView::State& s) { s.url = fromTransport(params.value("url", std::string())); });
        } else if (method == "Page.frameRequestedNavigation") {
            onRequestedNavigation(params);
        } else if (method == "Page.frameStartedLoading") {
            if (params.value("frameId", std::string()) == m_targetId)
                updateState([](WebView::State& s) {
                    // Progress is three coarse steps: 0.1 when loading starts, 0.5 when the markup
                    // has been parsed and 1.0 when loading stops.
                    s.loading = true;
                    s.estimatedProgress = 0.1;
                });
        } else if (method == "Page.domContentEventFired") {
            // Taking the larger value keeps progress from falling: if the event arrives after
            // loading has stopped, 1.0 stays 1.0 and is not set back to 0.5.
            updateState([](WebView::State& s) { s.estimatedProgress = std::max(s.estimatedProgress, 0.5); });
        } else if (method == "Page.frameStoppedLoading") {
            if (params.value("frameId", std::string()) == m_targetId) {
                updateState([](WebView::State& s) {
                    s.loading = false;
                    s.estimatedProgress = 1.0;
                });
                // The flag is cleared as it is read, so one stop completes one load. A stop
                // without a waiting load, for instance after a reload, just brings the title up to
                // date.
                if (std::exchange(m_awaitingStop, false)) finishLoadWithTitle();
                else refreshTitle();
            }
        } else if (method == "Page.windowOpen") {
            NavigationAction action;
            action.url = fromTransport(params.value("url", std::string()));
            action.targetsNewWindow = true;
            action.navigationType = params.value("userGesture", false) ? NavigationType::LinkActivated
                                                                        : NavigationType::Other;
            // An opening request passes the same decision as a navigation, marked as meant for a
            // new window. A hand-off has already happened inside decide(); the next step is taken
            // for Allow alone.
            auto policy = decide(action);
            // This view has no second window to show: an allowed request
            // opens in place, or goes to the app when it is one of its links.
            if (policy == NavigationActionPolicy::Allow && !handToApp(action.url)) startLoad(action.url, {});
        }
    }

    void onTargetInfo(const Json& info) override {
        std::string url = info.value("url", std::string());
        std::string title = info.value("title", std::string());
        // The browser names an untitled page after its address.
        auto sep = url.find("://");
        // Compares the title with the address as the browser reports it, in transport form, and
        // with the same address after "://". A page at host "a" with path "/x" and the title "a/x"
        // is therefore treated as untitled.
        if (title == url || (sep != std::string::npos && title == url.substr(sep + 3))) title.clear();
        updateState([&](WebView::State& s) {
            s.title = title;
            s.url = fromTransport(url);
        });
    }

    // Reads the title before a load is reported finished, so that it is
    // current when the completion runs.
    void finishLoadWithTitle() { refreshTitle(true); }

    // Reads document.title from the page and, with `finishing`, completes the load afterwards. The
    // title is stored before finishLoad() runs, in the same reply.
    void refreshTitle(bool finishing = false) {
        std::weak_ptr<Page> weak = weak_from_this();
        send("Runtime.evaluate", {{"expression", "document.title"}, {"returnByValue", true}},
             [weak, finishing, generation = m_loadGeneration](base::Result<Json> reply) {
                 auto self = weak.lock();
                 if (!self) return;
                 // A failed evaluation leaves the old title in place but does not hold up the
                 // load: the check below runs either way. It compares generations so that a title
                 // asked for during one load cannot finish the next.
                 if (reply) {
                     const Json& value = member(member(reply.value(), "result"), "value");
                     if (value.is_string())
                         self->updateState([&](WebView::State& s) { s.title = value.get<std::string>(); });
                 }
                 if (finishing && self->m_loadGeneration == generation) self->finishLoad();
             });
    }

    void onWindowOpened(const Json& info) override {
        // The request itself went through the policy (Page.windowOpen).
        m_core->closeTarget(info.value("targetId", std::string()));
    }

    // m_gone is set before anything is reported, because completions and observers may call back
    // into the page; their commands then fail at once instead of being sent to a target that no
    // longer exists. The pending load fails next, and the queued commands follow.
    void onGone(const base::Error& error) override {
        m_gone = error;
        updateState([](WebView::State& s) { s.loading = false; });
        failLoad(error);
        flushWaiting(); // each fails with m_gone
    }

    // Asks the app about a navigation; without a decider everything is allowed. For HandOff the
    // app's second callback is told here, and the result is still returned as HandOff, so callers
    // that continue only on Allow drop the navigation in the browser.
    NavigationActionPolicy decide(const NavigationAction& action) {
        auto policy = m_decider ? m_decider(action) : NavigationActionPolicy::Allow;
        if (policy == NavigationActionPolicy::HandOff && m_handOff) m_handOff(action);
        return policy;
    }

    void onRequestedNavigation(const Json& params) {
        std::string frameId = params.value("frameId", std::string());
        std::string url = params.value("url", std::string());
        // The reason is known in this event but not in the paused request that follows. It is kept
        // by frame id, and onRequestPaused takes it out again when that frame's document request
        // arrives.
        m_requestedTypes[frameId] = navigationTypeFor(params.value("reason", std::string()));
        // Schemes the browser cannot load never reach the request stage; the
        // policy still hears of them (mailto:, tel:, the app's own links).
        std::string scheme = schemeOf(url);
        static const std::set<std::string> loadable = {"http", "https", "file", "about", "data", "blob", "javascript"};
        if (!loadable.count(scheme)) {
            NavigationAction action;
            action.url = url;
            action.navigationType = m_requestedTypes[frameId];
            action.isMainFrame = frameId == m_targetId;
            // A disposition other than the current tab, such as a new one, is reported as a new
            // window. A missing value counts as the current tab.
            action.targetsNewWindow = params.value("disposition", std::string("currentTab")) != "currentTab";
            if (decide(action) == NavigationActionPolicy::Allow) handToApp(url);
        }
    }

    // A link of the app's own scheme that this view does not serve itself
    // belongs to the app, as when the system hands it over (and as the frame
    // engine does). This view shows in no window: no scene handed it over.
    bool handToApp(const std::string& url) {
        // True means that the address belongs to the app and the caller must not load it. A scheme
        // this view has a handler for gives false, as does one the app has not claimed. An address
        // of the app's scheme that cannot be parsed is not opened, yet still counts as taken.
        const std::string scheme = schemeOf(url);
        if (m_schemeHandlers.count(scheme) || !ui::Application::shared().isAppURLScheme(scheme)) return false;
        if (auto parsed = base::URL::fromString(url)) ui::Application::shared().openURL(*parsed);
        return true;
    }

    void onRequestPaused(const Json& params) {
        // The browser uses one event for both stages; a status code or an error reason marks the
        // response stage. From here on each path must answer the request id once, because the
        // browser keeps a request paused until it is failed, fulfilled or continued.
        if (params.contains("responseStatusCode") || params.contains("responseErrorReason"))
            return onResponsePaused(params);
        std::string requestId = params.value("requestId", std::string());
        const Json& request = member(params, "request");
        std::string transportURL = request.value("url", std::string());
        std::string method = request.value("method", std::string("GET"));
        std::string frameId = params.value("frameId", std::string());
        // Both forms of the address are kept. The app's callbacks receive the custom-scheme form,
        // while m_pendingHTML is keyed by the transport form.
        auto schemeURL = transportURLToScheme(transportURL);
        std::string url = schemeURL ? *schemeURL : transportURL;

        if (params.value("resourceType", std::string()) == "Document") {
            NavigationAction action;
            action.url = url;
            action.httpMethod = method;
            if (request.contains("postData") && member(request, "postData").is_string())
                action.httpBody = member(request, "postData").get<std::string>();
            action.isMainFrame = frameId == m_targetId;
            // Refused logins are counted within one load of the page.
            if (action.isMainFrame) m_refusedCredentials.clear();
            // A type recorded for the frame wins over the one set by reload() or
            // navigateHistory(). Both are removed as they are read, so they describe one
            // navigation and do not colour the next.
            if (auto it = m_requestedTypes.find(frameId); it != m_requestedTypes.end()) {
                action.navigationType = it->second;
                m_requestedTypes.erase(it);
            } else if (action.isMainFrame) {
                action.navigationType = std::exchange(m_nextNavigationType, NavigationType::Other);
            }
            // The policy is asked before stored text or a scheme handler is used, so documents
            // supplied by the app are subject to it as much as those from a server.
            auto policy = decide(action);
            if (policy != NavigationActionPolicy::Allow) {
                // A refused navigation must also discard the text stored for it; otherwise a later
                // load of the same address would show the old text instead of the real page.
                m_pendingHTML.erase(transportURL);
                send("Fetch.failRequest", {{"requestId", requestId}, {"errorReason", "Aborted"}});
                return;
            }
            // The stored text answers the request in place of a server or handler, and it is
            // removed as it is used. It is checked before the scheme handlers, so a base URL with
            // a custom scheme shows the given text and its handler is not asked.
            if (auto it = m_pendingHTML.find(transportURL); it != m_pendingHTML.end()) {
                std::string html = std::move(it->second);
                m_pendingHTML.erase(it);
                fulfillDocument(requestId, url, action.isMainFrame,
                                URLSchemeResponse{base::dataFromString(html), "text/html; charset=utf-8", 200});
                return;
            }
        }
        if (schemeURL) {
            // The transport pattern covers every address with the suffix, including those of a
            // scheme whose handler was removed or never set. Such a request fails like an unknown
            // host, which is what the name would be on the network.
            auto handler = m_schemeHandlers.find(schemeOf(*schemeURL));
            if (handler == m_schemeHandlers.end()) {
                send("Fetch.failRequest", {{"requestId", requestId}, {"errorReason", "NameNotResolved"}});
                return;
            }
            // The handler answers synchronously with the custom-scheme address and the method. An
            // empty answer fails the request. Documents then take the way through the response
            // policy, while images, scripts and the like are fulfilled directly.
            auto response = handler->second(URLSchemeRequest{*schemeURL, method});
            if (!response) {
                send("Fetch.failRequest", {{"requestId", requestId}, {"errorReason", "Failed"}});
                return;
            }
            if (params.value("resourceType", std::string()) == "Document")
                fulfillDocument(requestId, *schemeURL, frameId == m_targetId, *response);
            else
                fulfill(requestId, response->statusCode, response->mimeType, response->body);
            return;
        }
        // Requests for ordinary addresses that passed the policy, and those paused merely because
        // a challenge handler is set, go on to the network unchanged.
        send("Fetch.continueRequest", {{"requestId", requestId}});
    }

    // ---- responses

    // A document the app answers itself passes the response policy as a
    // server's would.
    void fulfillDocument(const std::string& requestId, const std::string& url, bool isMainFrame,
                         const URLSchemeResponse& response) {
        // The content type is the one header the response policy gets to see, since the app's
        // answer carries no others. makeNavigationResponse derives what the policy and a download
        // need from it and from the address.
        HTTPHeaders headers{{"Content-Type", response.mimeType}};
        auto decided = makeNavigationResponse(url, response.statusCode, headers, isMainFrame);
        switch (decideResponse(decided)) {
        case NavigationResponsePolicy::Allow:
            fulfill(requestId, response.statusCode, response.mimeType, response.body, /*document=*/true);
            return;
        case NavigationResponsePolicy::Download:
            // The request is aborted first, so the page now shown stays, and then the body is
            // delivered. It is in memory already, which is why no stream is opened as in
            // onResponsePaused.
            send("Fetch.failRequest", {{"requestId", requestId}, {"errorReason", "Aborted"}});
            deliverDownload(DownloadedResponse{decided.url, decided.mimeType, decided.suggestedFilename, response.body});
            return;
        case NavigationResponsePolicy::Cancel:
            send("Fetch.failRequest", {{"requestId", requestId}, {"errorReason", "Aborted"}});
            return;
        }
    }

    // Turns Download into Cancel when there is no handler to receive the file. Callers that get
    // Download back can therefore start reading a body knowing that someone was there to take it.
    // Without a decider the response is allowed.
    NavigationResponsePolicy decideResponse(const NavigationResponse& response) {
        auto policy = m_responseDecider ? m_responseDecider(response) : NavigationResponsePolicy::Allow;
        if (policy == NavigationResponsePolicy::Download && !m_downloadHandler) return NavigationResponsePolicy::Cancel;
        return policy;
    }

    void deliverDownload(base::Result<DownloadedResponse> download) {
        // The handler is copied before the call, so it may replace or clear m_downloadHandler
        // while it runs.
        if (auto handler = m_downloadHandler) handler(std::move(download));
    }

    // Decides about a document's response before the browser shows it. The order is: network
    // errors, cancelled logins, redirects, the app's policy, and then showing, dropping or
    // downloading.
    void onResponsePaused(const Json& params) {
        std::string requestId = params.value("requestId", std::string());
        auto status = intMember(params, "responseStatusCode");
        // A network error has no status to judge; it continues, and the browser reports the
        // failure in its own way.
        if (params.contains("responseErrorReason") || !status) {
            send("Fetch.continueRequest", {{"requestId", requestId}});
            return;
        }
        int code = *status;
        // cancelAuthRequest had to let this request continue without a login. Here the resulting
        // refusal page arrives and is dropped. Erasing tests and removes the id in one step.
        if (m_cancelledLogins.erase(requestId)) {
            send("Fetch.failRequest", {{"requestId", requestId}, {"errorReason", "Aborted"}});
            return;
        }
        HTTPHeaders headers;
        const Json& list = member(params, "responseHeaders");
        if (list.is_array())
            for (const auto& header : list)
                if (header.is_object() && member(header, "name").is_string() && member(header, "value").is_string())
                    headers.emplace_back(member(header, "name").get<std::string>(),
                                         member(header, "value").get<std::string>());
        std::string url = fromTransport(member(params, "request").value("url", std::string()));
        // 401 and 407 are the refusals of a server and a proxy. Another status means that the last
        // credentials were not turned down, so the counts for this origin start again. This comes
        // before the redirect test, so a 302 that follows a login clears them as well.
        if (code != 401 && code != 407) forgetRefusedCredentials(url);
        // A redirect is not a response the page would show.
        if (code >= 300 && code < 400 && !headerValue(headers, "Location").empty()) {
            send("Fetch.continueRequest", {{"requestId", requestId}});
            return;
        }
        auto response = makeNavigationResponse(url, code, headers, params.value("frameId", std::string()) == m_targetId);
        auto policy = decideResponse(response);
        if (policy == NavigationResponsePolicy::Allow) {
            // The header list goes on in its original JSON form, not the filtered copy, so entries
            // that the loop above skipped are not lost on the way.
            if (documentPolicy()) return continueWithScriptsOffPolicy(requestId, code, list);
            send("Fetch.continueRequest", {{"requestId", requestId}});
            return;
        }
        if (policy == NavigationResponsePolicy::Cancel) {
            send("Fetch.failRequest", {{"requestId", requestId}, {"errorReason", "Aborted"}});
            return;
        }
        // Refuses early when the server announces too much: 134217728 bytes pass, one more does
        // not. The text must be digits and shorter than 19 characters, so the number fits a long
        // long and stoll cannot throw; the largest such value has 19 digits. A missing or odd
        // length is left to the running count in readDownload.
        std::string length = headerValue(headers, "Content-Length");
        if (!length.empty() && length.size() < 19 && std::all_of(length.begin(), length.end(), ::isdigit) &&
            std::stoll(length) > kMaxDownloadBytes) {
            send("Fetch.failRequest", {{"requestId", requestId}, {"errorReason", "Aborted"}});
            deliverDownload(webError(kWebErrorInvalidArgument, "The download is larger than the web view takes"));
            return;
        }
        std::weak_ptr<Page> weak = weak_from_this();
        // Read as a stream in bounded pieces: a body without a length could
        // otherwise exceed what one DevTools message may carry.
        send("Fetch.takeResponseBodyAsStream", {{"requestId", requestId}},
             [weak, requestId, response](base::Result<Json> stream) {
                 auto self = weak.lock();
                 if (!self) return;
                 // A failed command and an answer without a stream both leave the handle empty and
                 // share the cleanup; the error delivered still tells them apart. The paused
                 // request has to be failed in either case.
                 std::string handle = stream ? stream->value("stream", std::string()) : std::string();
                 if (handle.empty()) {
                     self->send("Fetch.failRequest", {{"requestId", requestId}, {"errorReason", "Aborted"}});
                     return self->deliverDownload(stream ? webError(kWebErrorUnknown, "The browser gave no body to save")
                                                         : stream.error());
                 }
                 // The growing body is shared between the successive read replies instead of being
                 // copied into each one.
                 auto download = std::make_shared<DownloadedResponse>(
                     DownloadedResponse{response.url, response.mimeType, response.suggestedFilename, {}});
                 self->readDownload(requestId, handle, std::move(download));
             });
    }

    // The document goes on with its own headers and the scripts-off policy
    // beside any of its own (a browser enforces every policy it is given).
    // A document the browser would not take so is not shown at all.
    void continueWithScriptsOffPolicy(const std::string& requestId, int code, const Json& responseHeaders) {
        // The original list is copied and one header appended; replacing an existing policy header
        // would loosen what the server asked for. documentPolicy() must not be null here, which
        // the caller checks, and may be either of the two policies.
        Json headers = responseHeaders.is_array() ? responseHeaders : Json::array();
        headers.push_back({{"name", "Content-Security-Policy"}, {"value", documentPolicy()}});
        std::weak_ptr<Page> weak = weak_from_this();
        send("Fetch.continueResponse", {{"requestId", requestId}, {"responseCode", code}, {"responseHeaders", headers}},
             [weak, requestId](base::Result<Json> reply) {
                 // Success needs nothing more. On failure the request is still paused, and it is
                 // blocked rather than continued, since continuing would show the document without
                 // the policy.
                 if (reply) return;
                 LOG_WARN("[web] a document could not be given its scripts-off policy: %@",
                          reply.error().debugDescription());
                 if (auto self = weak.lock())
                     self->send("Fetch.failRequest", {{"requestId", requestId}, {"errorReason", "BlockedByClient"}});
             });
    }

    // Reads one piece and calls itself from the reply until the stream ends, so pieces arrive in
    // order. Each call returns before the next reply, and the stack does not grow with the file. A
    // piece is at most 1 << 20, that is 1048576 bytes.
    void readDownload(const std::string& requestId, const std::string& handle,
                      std::shared_ptr<DownloadedResponse> download) {
        std::weak_ptr<Page> weak = weak_from_this();
        send("IO.read", {{"handle", handle}, {"size", 1 << 20}}, [weak, requestId, handle, download](base::Result<Json> read) {
            auto self = weak.lock();
            if (!self) return;
            // Every way out of a read goes through here: the stream is closed, the paused request
            // is aborted because its body has been taken, and the handler gets either the error or
            // the file.
            auto finish = [&](std::optional<base::Error> error) {
                self->send("IO.close", {{"handle", handle}});
                self->send("Fetch.failRequest", {{"requestId", requestId}, {"errorReason", "Aborted"}});
                if (error) self->deliverDownload(*error);
                else self->deliverDownload(std::move(*download));
            };
            if (!read) return finish(read.error());
            std::string text = read->value("data", std::string());
            std::optional<base::Data> piece;
            if (read->value("base64Encoded", false)) piece = base::Base64::decodeLenient(text);
            else piece = base::dataFromString(text);
            if (!piece) return finish(webError(kWebErrorUnknown, "The browser answered unreadable data"));
            // Checked before the piece is appended, so the body does not grow past the limit. 128
            // full pieces reach it exactly and are accepted; one more byte ends the download with
            // an error, and the partial file is not delivered.
            if (download->body.size() + piece->size() > static_cast<std::size_t>(kMaxDownloadBytes))
                return finish(webError(kWebErrorInvalidArgument, "The download is larger than the web view takes"));
            download->body.insert(download->body.end(), piece->begin(), piece->end());
            // Besides the end mark, an empty piece also ends the download. Otherwise a stream that
            // gives no data and no end mark would be read again without end.
            if (read->value("eof", false) || (piece->empty() && text.empty())) return finish(std::nullopt);
            self->readDownload(requestId, handle, download);
        });
    }

    // ---- logins

    static std::string originOf(const std::string& url) {
        // Cuts an address at the first '/' after "://", which leaves scheme, host and port.
        // Without such a slash the whole text is the origin, and text without "://", such as
        // "about:blank", is returned as it is.
        auto sep = url.find("://");
        if (sep == std::string::npos) return url;
        return url.substr(0, url.find('/', sep + 3));
    }
    // Removes the counts of all realms and schemes of one origin. The map is sorted, so their keys
    // lie together and lower_bound finds the first. The newline at the end of the prefix matters:
    // without it, port 80 would also match the keys of the same host with port 8080.
    void forgetRefusedCredentials(const std::string& url) {
        std::string origin = originOf(url) + "\n";
        for (auto it = m_refusedCredentials.lower_bound(origin);
             it != m_refusedCredentials.end() && it->first.starts_with(origin);)
            it = m_refusedCredentials.erase(it);
    }

    // Answers one Fetch.authRequired event. "CancelAuth" makes the request go on without a login,
    // so the server's refusal becomes the response; "ProvideCredentials" needs the credential to
    // be given too.
    void continueWithAuth(const std::string& requestId, const std::string& response,
                          const std::optional<URLCredential>& credential = std::nullopt) {
        Json answer{{"response", response}};
        if (credential) {
            answer["username"] = credential->user;
            answer["password"] = credential->password;
        }
        // The default failure log names the method only, never the credential.
        send("Fetch.continueWithAuth", {{"requestId", requestId}, {"authChallengeResponse", std::move(answer)}});
    }

    // Passes a login demand to the app and sends its decision back. The request waits in the
    // browser until then, so the refusals at the top, the app's answer and the destructor of
    // Pending each lead to a reply.
    void onAuthRequired(const Json& params) {
        std::string requestId = params.value("requestId", std::string());
        const Json& asked = member(params, "authChallenge");
        std::string origin = asked.value("origin", std::string());
        std::string realm = asked.value("realm", std::string());
        std::string scheme = asked.value("scheme", std::string());
        bool proxy = asked.value("source", std::string()) == "Proxy";
        // The browser's own handling fails the load (it has no one to ask);
        // a page without a login shows what the server answers instead.
        if (!m_challengeHandler) return continueWithAuth(requestId, "CancelAuth");

        AuthenticationChallenge challenge;
        challenge.protectionSpace = protectionSpaceFor(origin, realm, authenticationMethodFromScheme(scheme), proxy);
        challenge.url = fromTransport(member(params, "request").value("url", std::string()));
        // Realm and authentication scheme are part of the key, so wrong credentials for one area
        // of a site do not use up the attempts for another. The origin comes first because
        // forgetRefusedCredentials searches by that prefix.
        std::string space = originOf(origin) + "\n" + (proxy ? "proxy\n" : "\n") + scheme + "\n" + realm;
        challenge.previousFailureCount = m_refusedCredentials.count(space) ? m_refusedCredentials[space] : 0;
        // The count rises each time credentials are sent. Challenges with counts 0 to 4 reach the
        // handler; after five credentials in a row the sixth challenge finds 5 and is cancelled
        // without asking.
        if (challenge.previousFailureCount >= kMaxRefusedCredentials) {
            LOG_WARN("[web] %@ refused the credentials %d times; the page goes on without a login", originOf(origin),
                     challenge.previousFailureCount);
            return continueWithAuth(requestId, "CancelAuth");
        }

        // Answers once; a completion dropped unanswered cancels the request.
        struct Pending {
            std::weak_ptr<Page> page;
            std::string requestId;
            std::string space;
            bool answered = false;
            std::weak_ptr<base::RunLoop> loop;
            // Runs when the last copy of the app's completion is gone. Where that happens is up to
            // the app, so the work is posted to the loop instead of being done here. Page and loop
            // are held weakly, because the completion may outlive both.
            ~Pending() {
                if (answered) return;
                if (auto running = loop.lock())
                    running->post([page = page, requestId = requestId] {
                        if (auto self = page.lock()) self->cancelAuthRequest(requestId);
                    });
            }
        };
        auto pending = std::make_shared<Pending>();
        pending->page = weak_from_this();
        pending->requestId = requestId;
        pending->space = space;
        pending->loop = m_core->loop().weak_from_this();
        // The copy keeps the function alive during the call, even if the handler sets another one
        // or removes itself.
        auto handler = m_challengeHandler;
        handler(challenge, [pending](AuthenticationChallengeDisposition disposition,
                                     std::optional<URLCredential> credential) {
            // The first answer counts; exchange returns true for later calls, which are ignored.
            // The flag also tells the destructor that there is nothing left to cancel.
            if (std::exchange(pending->answered, true)) return;
            auto self = pending->page.lock();
            if (!self) return;
            switch (disposition) {
            case AuthenticationChallengeDisposition::UseCredential:
                // Choosing to use a credential without giving one is treated like having no login.
                // It is not counted, since nothing was sent that the server could refuse.
                if (credential) {
                    // Counted as refused until a response of the origin that is no refusal.
                    ++self->m_refusedCredentials[pending->space];
                    return self->continueWithAuth(pending->requestId, "ProvideCredentials", credential);
                }
                return self->continueWithAuth(pending->requestId, "CancelAuth");
            case AuthenticationChallengeDisposition::RejectProtectionSpace:
                return self->continueWithAuth(pending->requestId, "CancelAuth");
            case AuthenticationChallengeDisposition::PerformDefaultHandling:
                return self->continueWithAuth(pending->requestId, "CancelAuth");
            case AuthenticationChallengeDisposition::CancelAuthenticationChallenge:
                return self->cancelAuthRequest(pending->requestId);
            }
        });
    }

    // ---- panels

    void onJavaScriptDialog(const Json& params) {
        // A dialog blocks the page's scripts until Page.handleJavaScriptDialog is sent, so each
        // kind must be answered here or by the app. The answer function holds the page weakly and
        // does nothing once the page is gone.
        std::string type = params.value("type", std::string());
        auto answer = [weak = weak_from_this()](bool accept, const std::optional<std::string>& text) {
            auto self = weak.lock();
            if (!self) return;
            Json reply{{"accept", accept}};
            if (text) reply["promptText"] = *text;
            self->send("Page.handleJavaScriptDialog", std::move(reply));
        };
        JavaScriptPanel panel;
        if (type == "alert") panel.kind = JavaScriptPanelKind::Alert;
        else if (type == "confirm") panel.kind = JavaScriptPanelKind::Confirm;
        else if (type == "prompt") panel.kind = JavaScriptPanelKind::Prompt;
        else return answer(true, std::nullopt); // leaving the page is never held up
        std::string message = params.value("message", std::string());
        // A panel's text is for a person to read: bounded.
        if (message.size() > kMaxPanelTextBytes) message.resize(kMaxPanelTextBytes);
        panel.message = std::move(message);
        if (panel.kind == JavaScriptPanelKind::Prompt) {
            std::string text = params.value("defaultPrompt", std::string());
            if (text.size() > kMaxPanelTextBytes) text.resize(kMaxPanelTextBytes);
            panel.defaultText = std::move(text);
        }
        std::string frameId = params.value("frameId", std::string());
        panel.frame.url = fromTransport(params.value("url", std::string()));
        // When the event names no frame, the dialog's address is compared with that of the main
        // frame. Both sides are in the form the app sees, so the comparison also works for custom
        // schemes.
        panel.frame.isMainFrame = frameId.empty() ? panel.frame.url == m_state.url : frameId == m_targetId;
        panel.frame.securityOrigin = originOf(panel.frame.url);
        // Without a handler an alert is acknowledged, while a confirm or prompt is dismissed, so a
        // page does not take silence for consent.
        if (!m_panelHandler) return answer(panel.kind == JavaScriptPanelKind::Alert, std::nullopt);

        // Answers once; dropped unanswered, it cancels.
        struct Pending {
            std::function<void(bool, const std::optional<std::string>&)> answer;
            bool answered = false;
            // A handler that drops its completion would otherwise leave the page blocked in the
            // dialog. The false answer corresponds to pressing Cancel.
            ~Pending() {
                if (!answered && answer) answer(false, std::nullopt);
            }
        };
        auto pending = std::make_shared<Pending>();
        pending->answer = answer;
        auto handler = m_panelHandler;
        handler(panel, [pending](bool accepted, std::optional<std::string> text) {
            if (std::exchange(pending->answered, true)) return;
            // Text is passed on only together with acceptance; for a dismissed prompt whatever the
            // handler supplied is discarded.
            pending->answer(accepted, accepted ? text : std::nullopt);
        });
    }

    // The browser cannot fail a request that waits for a login: it goes on
    // without one, and a document's refusal is failed when it arrives. (A
    // subresource gets the server's refusal.)
    void cancelAuthRequest(const std::string& requestId) {
        // Ids of documents are removed again in onResponsePaused, but those of subresources do not
        // come back to that stage and would pile up. The set is emptied once it holds more than
        // 256.
        if (m_cancelledLogins.size() > 256) m_cancelledLogins.clear();
        // The id is noted before the browser is told to continue, so it is there when the
        // document's response comes in.
        m_cancelledLogins.insert(requestId);
        continueWithAuth(requestId, "CancelAuth");
    }

    // Answers a paused request with a body from the app, sent as Base64 because the commands are
    // JSON. "no-store" keeps the browser from caching the answer, so the handler is asked again
    // the next time.
    void fulfill(const std::string& requestId, int status, const std::string& mimeType, const base::Data& body,
                 bool document = false) {
        Json headers = Json::array();
        headers.push_back({{"name", "Content-Type"}, {"value", mimeType}});
        headers.push_back({{"name", "Cache-Control"}, {"value", "no-store"}});
        // The two policies go out as separate headers, and the browser enforces both: the app's
        // own policy can tighten the rules for scripts but cannot lift them. Subresources carry
        // neither, as a policy applies to the document.
        if (document && documentPolicy())
            headers.push_back({{"name", "Content-Security-Policy"}, {"value", documentPolicy()}});
        if (document && !m_contentPolicy.empty())
            headers.push_back({{"name", "Content-Security-Policy"}, {"value", m_contentPolicy}});
        send("Fetch.fulfillRequest", {{"requestId", requestId},
                                      {"responseCode", status},
                                      {"responseHeaders", headers},
                                      {"body", base::Base64::encode(body)}});
    }

    // Applies a zoom in two ways: a script registered for later documents and a direct call for
    // the one now shown. The value is kept between 25 and 400, so 10 becomes 25 and 500 becomes
    // 400. setUp() calls this as well, to register the script in a new session.
    void setTextZoom(int percent) {
        m_textZoom = percent < 25 ? 25 : percent > 400 ? 400 : percent;
        // The previous registration is removed first, or later documents would run the script for
        // the old zoom as well. The identifier is cleared at once, so that a second call does not
        // remove the same script again, and is filled when the browser answers.
        if (!m_viewStateScript.empty())
            send("Page.removeScriptToEvaluateOnNewDocument", {{"identifier", m_viewStateScript}});
        m_viewStateScript.clear();
        std::weak_ptr<Page> weak = weak_from_this();
        send("Page.addScriptToEvaluateOnNewDocument", {{"source", BridgeScript::viewStateSource(m_textZoom, ++m_zoomGeneration)}},
             [weak](base::Result<Json> added) {
                 if (auto self = weak.lock(); self && added)
                     self->m_viewStateScript = added->value("identifier", std::string());
             });
        send("Runtime.evaluate", {{"expression", BridgeScript::textZoomCall(m_textZoom)}, {"returnByValue", true}});
    }

    // Takes a scroll position reported by the bridge script. Reports from subframes, from contexts
    // no longer known, or without a context are dropped, because the state describes the main
    // frame alone.
    void onScrollReport(const Json& body, std::optional<int> contextId) {
        if (!contextId) return;
        auto context = m_contexts.find(*contextId);
        if (context == m_contexts.end() || context->second.frameId != m_targetId || !body.is_object()) return;
        // Takes one number from the page's report with care: a missing, non-numeric or infinite
        // value, or one beyond ten million either way, keeps the previous value. One bad field
        // does not spoil the others.
        auto number = [&](const char* key, double fallback) {
            const Json& v = member(body, key);
            double d = v.is_number() ? v.get<double>() : fallback;
            return std::isfinite(d) && d >= -1e7 && d <= 1e7 ? d : fallback;
        };
        m_scroll = {number("x", m_scroll.x),          number("y", m_scroll.y),
                    number("width", m_scroll.contentWidth), number("height", m_scroll.contentHeight),
                    number("viewWidth", m_scroll.viewWidth), number("viewHeight", m_scroll.viewHeight)};
        // The observer is copied so that it can replace or remove itself during the call.
        if (auto observer = m_scrollObserver) observer(m_scroll);
    }

    // Delivers a message from a page's script to the app. The payload is a JSON object whose
    // "body" is itself JSON text, so it is parsed twice. Anything malformed is dropped, as any
    // script in the page can call the binding with any text.
    void onBindingCalled(const Json& params) {
        if (params.value("name", std::string()) != BridgeScript::kDefaultNativeFunctionName) return;
        std::string payload = params.value("payload", std::string());
        if (payload.size() > kMaxScriptMessageBytes) {
            LOG_WARN("[web] a script message of %d bytes was dropped", static_cast<int>(payload.size()));
            return;
        }
        auto message = parseJson(payload);
        if (!message || !message->is_object() || !member((*message), "name").is_string() || !member((*message), "body").is_string())
            return;
        std::string name = member((*message), "name").get<std::string>();
        // Scroll reports use the same binding but are consumed here, before the app's handlers are
        // looked up. A handler registered under that name would therefore not be called.
        if (name == BridgeScript::kScrollHandlerName) {
            if (auto body = parseJson(member((*message), "body").get<std::string>()))
                onScrollReport(*body, intMember(params, "executionContextId"));
            return;
        }
        auto handler = m_handlers.find(name);
        if (handler == m_handlers.end()) {
            LOG_INFO("[web] a page posted to the unknown handler %@", name);
            return;
        }
        auto body = parseJson(member((*message), "body").get<std::string>());
        if (!body) return;
        ScriptMessage scriptMessage;
        scriptMessage.name = name;
        scriptMessage.body = valueFromJson(*body);
        // Frame and origin come from the context the browser reports, not from the message, so a
        // page cannot pose as another. For an unknown context the frame information keeps its
        // default values.
        auto contextId = intMember(params, "executionContextId");
        auto context = contextId ? m_contexts.find(*contextId) : m_contexts.end();
        if (context != m_contexts.end()) {
            scriptMessage.frameInfo.isMainFrame = context->second.frameId == m_targetId;
            scriptMessage.frameInfo.securityOrigin = context->second.origin;
            scriptMessage.frameInfo.url = fromTransport(m_frameURLs[context->second.frameId]);
            if (auto schemeURL = transportURLToScheme(context->second.origin + "/"))
                scriptMessage.frameInfo.securityOrigin = schemeURL->substr(0, schemeURL->size() - 1);
        }
        auto call = handler->second; // the handler may remove itself
        call(scriptMessage);
    }

    // ---- helpers

    std::string toTransport(const std::string& url) const {
        // Only schemes with a handler in this view are rewritten; an unhandled one goes to the
        // browser as it is. The handler must therefore be set before the load that needs it.
        return m_schemeHandlers.count(schemeOf(url)) ? schemeURLToTransport(url) : url;
    }
    static std::string fromTransport(const std::string& url) {
        auto schemeURL = transportURLToScheme(url);
        return schemeURL ? *schemeURL : url;
    }

    // Applies a change to the state and tells the observer if one of the four fields really
    // differs, so repeated events with the same values stay quiet. The observer is copied first,
    // since it may replace itself; it sees the state after the whole change.
    template <class F> void updateState(F change) {
        WebView::State before = m_state;
        change(m_state);
        if (m_observer && (before.title != m_state.title || before.url != m_state.url ||
                           before.loading != m_state.loading || before.estimatedProgress != m_state.estimatedProgress)) {
            auto observer = m_observer;
            observer(m_state);
        }
    }

    // Where a script context lives, as the browser reported it. The origin is in transport form
    // and is converted when a message is delivered.
    struct Context {
        std::string frameId;
        std::string origin;
    };

    std::shared_ptr<PageHost> m_core;
    // Also the id of the page's main frame: comparing a frame id with it is how this class tells
    // the main frame from subframes. Empty until the browser has created the target.
    std::string m_targetId;
    std::string m_sessionId;
    // Set when the page is closed or lost, and not reset afterwards. Its presence makes send()
    // fail and lets flushWaiting() drain the queue.
    std::optional<base::Error> m_gone;
    std::vector<std::function<void()>> m_waiting;
    // Set-up commands sent and not yet answered. Ordinary commands go out while it is zero.
    int m_setupInFlight = 0;

    WebView::State m_state;
    WebView::StateObserver m_observer;
    WebView::Completion m_loadCompletion;
    std::unique_ptr<base::Timer> m_loadTimer;
    std::uint64_t m_loadGeneration = 0;
    // True between the accepted answer to Page.navigate and the main frame's next stop event. A
    // stop that arrives while it is false belongs to no load started here.
    bool m_awaitingStop = false;
    std::map<std::string, std::string> m_pendingHTML; // transport URL -> page

    // The second part stays empty until the browser has answered the registration. A script's
    // position in the list is used to match that answer, so entries are appended or cleared
    // together, not removed singly.
    std::vector<std::pair<UserScript, std::string>> m_userScripts; // with the browser's identifier
    std::map<std::string, ScriptMessageHandler> m_handlers;
    NavigationPolicyDecider m_decider;
    NavigationHandOff m_handOff;
    std::map<std::string, URLSchemeHandler> m_schemeHandlers;
    NavigationResponseDecider m_responseDecider;
    DownloadHandler m_downloadHandler;
    AuthenticationChallengeHandler m_challengeHandler;
    JavaScriptPanelHandler m_panelHandler;
    // Credentials given to a protection space ("origin\nproxy\nscheme\nrealm")
    // during this load of the page and not yet followed by a response of its
    // origin that is no refusal.
    std::map<std::string, int> m_refusedCredentials;
    std::set<std::string> m_cancelledLogins; // requests whose login was cancelled
    std::map<std::string, NavigationType> m_requestedTypes; // by frame id
    // Set by reload() and navigateHistory(), and consumed by the next main-frame document request
    // that has no recorded type of its own.
    NavigationType m_nextNavigationType = NavigationType::Other;

    // The view's scripts are off: documents get kScriptsOffPolicy.
    bool m_scriptsOff = false;
    // The app's policy for its own documents (setContentPolicy).
    std::string m_contentPolicy;
    // The documents' own scripts are held: they get kDocumentScriptsHeldPolicy.
    bool m_documentScriptsHeld = false;
    // The policy every document of the view is served under; none without.
    const char* documentPolicy() const {
        // Scripts switched off take precedence over scripts merely held, as the first policy is
        // the stricter: it lacks the permission for eval. The result is read anew for each
        // document, so a change affects the next document and not the one already shown.
        if (m_scriptsOff) return kScriptsOffPolicy;
        if (m_documentScriptsHeld) return kDocumentScriptsHeldPolicy;
        return nullptr;
    }
    int m_textZoom = 100;
    unsigned m_zoomGeneration = 0;
    std::string m_viewStateScript;
    WebView::ScrollState m_scroll;
    std::function<void(const WebView::ScrollState&)> m_scrollObserver;

    std::map<int, Context> m_contexts;
    // Last address of each frame by frame id, in the browser's transport form; convert it before
    // handing it to the app.
    std::map<std::string, std::string> m_frameURLs;
    std::set<std::string> m_origins;

    friend class View;
};

// The public face of a Page. Settings are written straight into the page's fields and take effect
// when an event next reads them; those the browser must know about are also sent as commands.
class View : public WebView {
public:
    explicit View(std::shared_ptr<Page> page) : m_page(std::move(page)) {}
    // Replies still under way may hold the page a little longer than the view, so it is closed
    // explicitly instead of being left to its own destruction.
    ~View() override { m_page->close(); }

    void loadURL(const std::string& url, Completion completion) override {
        // A file is read only under a read-access folder, as in a frame.
        if (schemeOf(url) == "file") {
            if (completion) completion(webError(kWebErrorAccessDenied, "A file loads only with a read-access folder"));
            return;
        }
        // Pages from the network are refused outright while scripts are off, and the completion
        // hears of it at once. Custom schemes, the blank page and text given by the app still
        // load, under the policy without scripts.
        if (m_page->m_scriptsOff && (schemeOf(url) == "http" || schemeOf(url) == "https")) {
            if (completion)
                completion(webError(kWebErrorAccessDenied,
                                    "Pages of other sites are not shown while this view's scripts are off"));
            return;
        }
        m_page->startLoad(url, std::move(completion));
    }
    void loadHTMLString(const std::string& html, const std::string& baseURL, Completion completion) override {
        m_page->loadHTML(html, baseURL, std::move(completion));
    }
    void loadFileURL(const std::string& filePath, const std::string& readAccessFolder,
                     Completion completion) override {
        // The load uses the resolved path that was checked, not the one passed in. A link inside
        // the folder that leads elsewhere has been followed to its target by then and refused.
        auto file = checkReadAccess(filePath, readAccessFolder, m_page->m_core->options().containerRoot);
        if (!file) {
            if (completion) completion(file.error());
            return;
        }
        m_page->startLoad("file://" + percentEncodePath(*file), std::move(completion));
    }
    void reload() override {
        // Stored before the command is sent, so that the document request caused by the reload is
        // reported to the policy with this type.
        m_page->m_nextNavigationType = NavigationType::Reload;
        m_page->send("Page.reload", Json::object());
    }
    void stopLoading() override { m_page->send("Page.stopLoading", Json::object()); }

    void setTextZoom(int percent) override { m_page->setTextZoom(percent); }
    int textZoom() const override { return m_page->m_textZoom; }
    const ScrollState& scrollState() const override { return m_page->m_scroll; }
    void setScrollObserver(std::function<void(const ScrollState&)> observer) override {
        m_page->m_scrollObserver = std::move(observer);
    }
    void scrollTo(double x, double y) override {
        // A value that is not finite has no meaning as a position and is ignored. For the rest the
        // stored position changes at once, so scrollState() gives the requested place before the
        // page has answered; the page's own report then corrects it, for example when it is
        // shorter than asked for.
        if (!std::isfinite(x) || !std::isfinite(y)) return;
        m_page->m_scroll.x = x;
        m_page->m_scroll.y = y;
        m_page->send("Runtime.evaluate", {{"expression", "window.scrollTo(" + ScriptCall::literal(base::Value(x)) + ", " +
                                                             ScriptCall::literal(base::Value(y)) + "), null"}});
    }
    void goBack() override { m_page->navigateHistory(-1); }
    void goForward() override { m_page->navigateHistory(1); }

    const State& state() const override { return m_page->m_state; }
    void setStateObserver(StateObserver observer) override { m_page->m_observer = std::move(observer); }

    // Runs a script in the page and converts its result. The checks go from the outside in: a
    // failed command, an exception, no value, an unsupported type, and then the value. A promise
    // is not awaited, so the caller gets what the script returns immediately.
    void evaluateJavaScript(const std::string& script, ScriptCompletion completion) override {
        m_page->send("Runtime.evaluate",
                     {{"expression", script}, {"returnByValue", true}, {"userGesture", true}, {"awaitPromise", false}},
                     [completion](base::Result<Json> reply) {
                         if (!completion) return;
                         if (!reply) return completion(reply.error());
                         if (reply->contains("exceptionDetails")) {
                             const Json& details = member((*reply), "exceptionDetails");
                             // The exception's description usually says more than the general
                             // text, so it is preferred; the text serves when something other than
                             // an error object was thrown, and "Uncaught" when even that is
                             // missing.
                             std::string text = details.value("text", std::string("Uncaught"));
                             if (details.contains("exception") && member(details, "exception").is_object())
                                 text = member(details, "exception").value("description", text);
                             auto error = webError(kWebErrorJavaScriptExceptionOccurred, text);
                             return completion(error);
                         }
                         const Json& result = member((*reply), "result");
                         std::string type = result.value("type", std::string());
                         // undefined and null both become an empty value, without an error. The
                         // test must come before the next one, because undefined arrives without a
                         // "value" and would otherwise count as unsupported. Results such as NaN
                         // also come without one and do end as unsupported.
                         if (type == "undefined" || result.value("subtype", std::string()) == "null")
                             return completion(base::Value());
                         if (type == "function" || type == "symbol" || !result.contains("value"))
                             return completion(webError(kWebErrorJavaScriptResultTypeIsUnsupported,
                                                        "JavaScript execution returned a result of an unsupported type"));
                         completion(valueFromJson(member(result, "value")));
                     });
    }

    // The browser runs none of the documents' scripts (nor the bridge and
    // user scripts, which run as theirs); the app's evaluations still run.
    // Each document is also served under a policy without scripts then, so
    // that none of its own runs even where the browser's switch did not hold.
    base::Result<void> setContentScriptsEnabled(bool enabled) override {
        // The flag is set first, since documentPolicy() and loadURL() read it. The command counts
        // as a set-up command, so a load requested right afterwards waits until the browser has
        // confirmed the switch.
        m_page->m_scriptsOff = !enabled;
        m_page->send("Emulation.setScriptExecutionDisabled", {{"value", !enabled}});
        return {};
    }
    bool contentScriptsEnabled() const override { return !m_page->m_scriptsOff; }
    // Documents the app answers carry it as their header; a document given as
    // text with no address of its own has no response, and gets it as the
    // first thing in its markup, before any of its own bytes.
    base::Result<void> setContentPolicy(const std::string& policy) override {
        // The text becomes a header value. A line break would end the header, and a comma would
        // split it into two separate policies. A refused policy leaves the previous one in force;
        // an empty one passes and removes it.
        if (policy.find_first_of("\r\n,") != std::string::npos)
            return webError(kWebErrorInvalidArgument, "A content policy is one line without commas");
        m_page->m_contentPolicy = policy;
        return {};
    }
    base::Result<void> setDocumentScriptsHeld(bool held) override {
        // Only a flag is kept: the browser's script switch stays untouched, because it would stop
        // the user scripts too. The flag works through the policy given to documents from then on.
        m_page->m_documentScriptsHeld = held;
        return {};
    }
    bool documentScriptsHeld() const override { return m_page->m_documentScriptsHeld; }

    void addUserScript(const UserScript& script) override {
        // A script counts as present when its source is the same, whatever its injection time or
        // frame setting. To change those for the same source, the scripts must be removed first.
        for (const auto& [existing, id] : m_page->m_userScripts)
            if (existing.source == script.source) return;
        // The entry is added before the browser answers, so userScripts() and the duplicate check
        // see it at once. The position and the source are kept to find it again when the
        // identifier arrives.
        auto index = m_page->m_userScripts.size();
        m_page->m_userScripts.emplace_back(script, std::string());
        std::weak_ptr<Page> weak = m_page;
        m_page->send("Page.addScriptToEvaluateOnNewDocument", {{"source", wrapUserScript(script)}},
                     [weak, index, source = script.source](base::Result<Json> added) {
                         auto page = weak.lock();
                         if (!page || !added) return;
                         // The list may have changed in the meantime. If script A was added at
                         // position 0, all were removed and B was added, then the answer for A
                         // finds B at position 0 and withdraws A from the browser instead of
                         // storing its identifier with B.
                         if (index < page->m_userScripts.size() && page->m_userScripts[index].first.source == source)
                             page->m_userScripts[index].second = added->value("identifier", std::string());
                         else // removed before the browser answered
                             page->send("Page.removeScriptToEvaluateOnNewDocument",
                                        {{"identifier", added->value("identifier", std::string())}});
                     });
    }
    void removeAllUserScripts() override {
        // Scripts without an identifier are still waiting for the browser's answer; they are
        // withdrawn by the reply in addUserScript, which no longer finds them in the list.
        // Documents already loaded keep the effects of scripts that ran.
        for (const auto& [script, id] : m_page->m_userScripts)
            if (!id.empty()) m_page->send("Page.removeScriptToEvaluateOnNewDocument", {{"identifier", id}});
        m_page->m_userScripts.clear();
    }
    std::vector<UserScript> userScripts() const override {
        std::vector<UserScript> scripts;
        for (const auto& [script, id] : m_page->m_userScripts) scripts.push_back(script);
        return scripts;
    }

    void addScriptMessageHandler(const std::string& name, ScriptMessageHandler handler) override {
        m_page->m_handlers[name] = std::move(handler);
    }
    void removeScriptMessageHandler(const std::string& name) override { m_page->m_handlers.erase(name); }
    void removeAllScriptMessageHandlers() override { m_page->m_handlers.clear(); }

    void setNavigationPolicy(NavigationPolicyDecider decider, NavigationHandOff handOff) override {
        m_page->m_decider = std::move(decider);
        m_page->m_handOff = std::move(handOff);
    }
    void setNavigationResponsePolicy(NavigationResponseDecider decider, DownloadHandler download) override {
        m_page->m_responseDecider = std::move(decider);
        m_page->m_downloadHandler = std::move(download);
    }
    void setAuthenticationChallengeHandler(AuthenticationChallengeHandler handler) override {
        // The patterns in enableFetch() depend on whether a handler exists, not on which one, so
        // the browser is told only when that changes. Exchanging one handler for another needs no
        // command.
        bool had = static_cast<bool>(m_page->m_challengeHandler);
        m_page->m_challengeHandler = std::move(handler);
        if (had != static_cast<bool>(m_page->m_challengeHandler)) m_page->enableFetch();
    }
    void setJavaScriptPanelHandler(JavaScriptPanelHandler handler) override {
        m_page->m_panelHandler = std::move(handler);
    }
    base::Result<void> setURLSchemeHandler(const std::string& scheme, URLSchemeHandler handler) override {
        // Names are stored in lowercase because schemeOf() returns them that way for lookups. An
        // empty handler removes the scheme. No command is needed, as the pattern for the transport
        // suffix already covers every custom scheme.
        std::string name = base::asciiLowercase(scheme);
        if (!isValidCustomScheme(name))
            return webError(kWebErrorInvalidArgument, "Not a scheme a web view may handle: " + scheme);
        if (handler) m_page->m_schemeHandlers[name] = std::move(handler);
        else m_page->m_schemeHandlers.erase(name);
        return {};
    }

    void allCookies(std::function<void(base::Result<std::vector<HTTPCookie>>)> completion) override {
        m_page->send("Network.getCookies", Json::object(), [completion](base::Result<Json> reply) {
            if (!reply) return completion(reply.error());
            std::vector<HTTPCookie> cookies;
            const Json& list = member(reply.value(), "cookies");
            // An answer without a cookie list counts as no cookies rather than as an error, and a
            // missing field of a cookie becomes an empty string.
            if (list.is_array())
                for (const auto& c : list)
                    cookies.push_back({c.value("name", std::string()), c.value("value", std::string()),
                                       c.value("domain", std::string()), c.value("path", std::string())});
            completion(std::move(cookies));
        });
    }
    // Clears cookies, the storage of the origins this view has met, and the cache. The completion
    // is tied to the last command; failures of the earlier ones appear in the log through send()'s
    // default reply.
    void removeAllWebsiteData(Completion completion) override {
        m_page->send("Network.clearBrowserCookies", Json::object());
        for (const auto& origin : m_page->m_origins)
            m_page->send("Storage.clearDataForOrigin", {{"origin", origin}, {"storageTypes", "all"}});
        m_page->send("Network.clearBrowserCache", Json::object(), [completion](base::Result<Json> reply) {
            if (!completion) return;
            if (reply) completion(base::Result<void>());
            else completion(reply.error());
        });
    }

    void findString(const std::string& text, std::function<void(base::Result<int>)> completion) override {
        // Counts matches without regard to case and without overlap: in "aaaa" the search for "aa"
        // matches at 0 and 2, since the position moves on by the length of the text, and gives 2.
        // An empty text gives 0, which also avoids a loop that would not advance. The selection is
        // cleared before window.find marks a match. The text is passed as a string literal in the
        // argument, so it cannot act as code.
        std::string script =
            "(function (q) { q = String(q).toLowerCase(); if (!q) return 0;"
            " var t = ((document.body && document.body.innerText) || '').toLowerCase();"
            " var n = 0, i = 0; while ((i = t.indexOf(q, i)) !== -1) { n++; i += q.length; }"
            " var s = window.getSelection(); if (s) s.removeAllRanges();"
            " if (n && window.find) window.find(q, false, false, true); return n; })(" +
            ScriptCall::stringLiteral(text) + ")";
        evaluateJavaScript(script, [completion](base::Result<base::Value> result) {
            if (!result) return completion(result.error());
            completion(static_cast<int>(result->integerValue()));
        });
    }

    void takeSnapshot(DataCompletion completion) override {
        m_page->send("Page.captureScreenshot", {{"format", "png"}}, decodeData(std::move(completion)));
    }

    void createPDF(const PDFConfiguration& c, DataCompletion completion) override {
        // Refuses sizes for which nothing could be printed. For a paper width of 612, margins of
        // 306 on both sides add up to 612, which is not less than the width, so the call ends with
        // an error. Equality counts as no area.
        if (c.paperWidth <= 0 || c.paperHeight <= 0 || c.marginLeft + c.marginRight >= c.paperWidth ||
            c.marginTop + c.marginBottom >= c.paperHeight || c.marginLeft < 0 || c.marginRight < 0 ||
            c.marginTop < 0 || c.marginBottom < 0) {
            completion(webError(kWebErrorInvalidArgument, "The paper size or margins leave no printable area"));
            return;
        }
        // Sizes are given in points, while the browser expects inches: 612 points divided by 72
        // are 8.5 inches.
        auto inches = [](double points) { return points / 72.0; };
        // displayHeaderFooter switches header and footer on together. When just one of them is
        // wanted, the other gets an empty span, so that nothing is printed in its place.
        m_page->send("Page.printToPDF",
                     {{"paperWidth", inches(c.paperWidth)},
                      {"paperHeight", inches(c.paperHeight)},
                      {"marginTop", inches(c.marginTop)},
                      {"marginBottom", inches(c.marginBottom)},
                      {"marginLeft", inches(c.marginLeft)},
                      {"marginRight", inches(c.marginRight)},
                      {"printBackground", c.printBackground},
                      {"landscape", c.landscape},
                      {"preferCSSPageSize", false},
                      {"displayHeaderFooter", !c.headerTitle.empty() || c.pageNumberFooter},
                      {"headerTemplate", headerTemplate(c.headerTitle)},
                      {"footerTemplate", c.pageNumberFooter ? std::string(kPageNumberFooter) : std::string("<span></span>")}},
                     decodeData(std::move(completion)));
    }

private:
    // The browser fills the element of class "pageNumber"; the title is text, never markup.
    static constexpr const char* kPageNumberFooter =
        "<div style=\"font: 10px Helvetica, Arial, sans-serif; width: 100%; text-align: center\">"
        "<span class=\"pageNumber\"></span></div>";
    // Builds the header from a title that may contain any characters. Each one is replaced on its
    // own as it is copied, so the ampersand of a replacement is not escaped a second time: "R&D"
    // becomes "R&amp;D".
    static std::string headerTemplate(const std::string& title) {
        if (title.empty()) return "<span></span>";
        std::string text;
        for (char ch : title) {
            switch (ch) {
            case '&': text += "&amp;"; break;
            case '<': text += "&lt;"; break;
            case '>': text += "&gt;"; break;
            case '"': text += "&quot;"; break;
            case '\'': text += "&#39;"; break;
            default: text += ch;
            }
        }
        return "<div style=\"font: 10px Helvetica, Arial, sans-serif; width: 100%; text-align: center\">" + text +
               "</div>";
    }

    // Wraps a completion for commands whose answer is a file in Base64 under "data", as
    // screenshots and PDFs are. A command error is passed on unchanged, and text that cannot be
    // decoded becomes an error of its own.
    static DevToolsConnection::Reply decodeData(DataCompletion completion) {
        return [completion](base::Result<Json> reply) {
            if (!reply) return completion(reply.error());
            auto data = base::Base64::decodeLenient(reply->value("data", std::string()));
            if (!data) return completion(webError(kWebErrorUnknown, "The browser answered unreadable data"));
            completion(std::move(*data));
        };
    }

    std::shared_ptr<Page> m_page;
};

} // namespace

// attach() is called after make_shared because it needs weak_from_this(), which works only once a
// shared pointer owns the page. The view is returned without waiting for the browser; commands
// given to it meanwhile are queued, and a browser that fails to create the target shows up as the
// error of the first load.
std::unique_ptr<WebView> HeadlessWebView::make(const std::shared_ptr<PageHost>& host) {
    auto page = std::make_shared<Page>(host);
    page->attach();
    return std::make_unique<View>(std::move(page));
}

} // namespace web::internal

