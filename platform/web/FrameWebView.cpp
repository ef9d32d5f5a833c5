#include "web/FrameWebView.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "base/AsciiCase.h"
#include "base/HTMLDocument.h"
#include "base/Localization.h"
#include "base/Timer.h"
#include "base/URLCharacterSet.h"
#include "log/Log.h"
#include "ui/Application.h"
#include "ui/WebFrameView.h"
#include "ui/Window.h"
#include "ui/frontend/DocumentRegistry.h"
#include "web/BridgeScript.h"
#include "web/ResponseInfo.h"
#include "web/ScriptCall.h"
#include "web/internal/HeadlessWebView.h"
#include "web/internal/Json.h"
#include "web/internal/PageScripts.h"
#include "web/internal/RemotePages.h"
#include "web/internal/StillDocument.h"

namespace web {

namespace {

using internal::Json;
using internal::member;
using Registry = ui::frontend::DocumentRegistry;

constexpr const char* kFramePost = "__corvaneFramePost";
constexpr size_t kMaxHistory = 100;

std::string schemeOfURL(const std::string& url) {
    auto colon = url.find(':');
    return colon == std::string::npos ? std::string() : base::asciiLowercase(url.substr(0, colon));
}

// Puts `tags` at the start of the document's head, so that they run before
// any script of the page, without putting anything before a doctype.
std::string injectAtDocumentStart(const std::string& html, const std::string& tags) {
    std::string lower = base::asciiLowercase(html.substr(0, std::min<size_t>(html.size(), 4096)));
    for (const char* open : {"<head", "<html"}) {
        auto at = lower.find(open);
        if (at == std::string::npos) continue;
        char after = at + std::strlen(open) < lower.size() ? lower[at + std::strlen(open)] : '>';
        if (after != '>' && after != ' ' && after != '\t' && after != '\n' && after != '\r') continue;
        auto close = lower.find('>', at);
        if (close == std::string::npos) break;
        return html.substr(0, close + 1) + tags + html.substr(close + 1);
    }
    if (lower.starts_with("<!doctype")) {
        auto close = lower.find('>');
        if (close != std::string::npos) return html.substr(0, close + 1) + tags + html.substr(close + 1);
    }
    return tags + html;
}

// A path as the browser sends it: every byte but the unreserved ones and
// the separators percent-encoded.
std::string percentEncodedPath(const std::string& path) {
    static const auto kKept = base::URLCharacterSet::pathAllowed().removing("!$&'()*+,:=@");
    return base::percentEncode(path, kKept);
}

// What the frame shows of a file it cannot show as it is only to be read.
std::string notShownPage(const base::Error& error) {
    std::string title = base::htmlAttributeEscaped(base::localized("The page could not be shown"));
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title + "</title></head><body><h1>" + title +
           "</h1><p>" + base::htmlAttributeEscaped(error.localizedDescription()) + "</p></body></html>";
}

// The app's own page around a file shown only to be read: the file in a
// frame that fills it. Its policy lets that frame show the file's folder of
// this view and nothing else, so that should the file's frame be taken
// anywhere all the same, the browser refuses before asking any site.
std::string stillFramePage(const std::string& filePath, const std::string& fileName) {
    const std::string name = base::htmlAttributeEscaped(fileName);
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + name +
           "</title><style>html,body{margin:0;padding:0;width:100%;height:100%;overflow:hidden}"
           "iframe{display:block;border:0;width:100%;height:100%}</style></head><body><iframe src=\"" +
           base::htmlAttributeEscaped(filePath) + "\" title=\"" + name +
           "\" sandbox=\"allow-same-origin\" referrerpolicy=\"no-referrer\"></iframe></body></html>";
}

// The same around an SVG picture, drawn as an image: an image runs nothing,
// reads nothing from anywhere and follows none of its links.
std::string stillImagePage(const std::string& filePath, const std::string& fileName) {
    const std::string name = base::htmlAttributeEscaped(fileName);
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + name +
           "</title><style>html,body{margin:0;padding:0;width:100%;height:100%;overflow:auto;background:#fff}"
           "img{display:block;max-width:100%;height:auto;margin:0 auto}</style></head><body><img src=\"" +
           base::htmlAttributeEscaped(filePath) + "\" alt=\"" + name + "\" referrerpolicy=\"no-referrer\"></body></html>";
}

// A file of the folder of one shown only to be read (a page it frames) is
// served as that file is: a page written again so that it reaches no site.
Registry::Document stillFolderFile(Registry::Document file) {
    if (file.mimeType.starts_with("text/html") || file.mimeType.starts_with("application/xhtml+xml")) {
        auto still = internal::stillDocument(file.body);
        file.body = still ? std::move(*still) : notShownPage(still.error());
        file.mimeType = "text/html; charset=utf-8";
    } else if (file.mimeType.find("xml") != std::string::npos) {
        // A picture (SVG) or other XML beside the file may be drawn as an
        // image, never shown as a page in a frame or object: as a document it
        // could open a connection to a site (a hint in it), which no policy
        // stops.
        if (!file.contentSecurityPolicy.empty()) file.contentSecurityPolicy += "; ";
        file.contentSecurityPolicy += "frame-ancestors 'none'";
    }
    return file;
}

NavigationType frameNavigationType(const std::string& type) {
    if (type == "link") return NavigationType::LinkActivated;
    if (type == "form") return NavigationType::FormSubmitted;
    return NavigationType::Other;
}

struct PendingCall {
    WebView::ScriptCompletion completion;
    std::unique_ptr<base::Timer> timer;
    // The document asked: only its agent answers.
    std::string nonce;
    bool sent = false;
};

constexpr const char* kPanelEndpoint = "__corvane-panel";

class FrameView;

// Where the panels of the view's own documents are asked (panels.js).
class PanelEndpoint : public ui::frontend::FrameRequestHandler {
public:
    PanelEndpoint(std::weak_ptr<FrameView> view, std::string part, base::RunLoop& loop)
        : m_view(std::move(view)), m_part(std::move(part)), m_loop(loop) {}
    void handleFrameRequest(ui::frontend::FrameRequest request,
                            std::function<void(ui::frontend::FrameReply)> reply) override;

private:
    std::weak_ptr<FrameView> m_view;
    std::string m_part;
    base::RunLoop& m_loop;
};

class FrameView : public WebView, public internal::RemotePageClient, public std::enable_shared_from_this<FrameView> {
public:
    FrameView(std::shared_ptr<ui::WebFrameView> view, FrameHost host, base::RunLoop& loop)
        : m_view(std::move(view)), m_host(std::move(host)), m_loop(loop),
          m_prefix(Registry::newPrefix(Registry::Scope::Frame)) {}

    ~FrameView() override {
        m_host.documents->removeAll(Registry::Scope::Frame, m_prefix);
        if (m_view) {
            m_view->setFrameMessageHandler(nullptr);
            m_view->setFrameNavigationHandler(nullptr);
        }
        failLoad(webError(kWebErrorNavigationFailed, "The web view closed"));
        for (auto& [id, call] : std::exchange(m_calls, {}))
            if (call.completion) call.completion(webError(kWebErrorBrowserUnavailable, "The web view closed"));
    }

    void start() {
        std::weak_ptr<FrameView> weak = weak_from_this();
        m_view->setFrameMessageHandler([weak](const std::string& text) {
            if (auto self = weak.lock()) self->onFrameMessage(text);
        });
        m_view->setFrameNavigationHandler([weak](const ui::WebFrameView::FrameNavigation& navigation) {
            if (auto self = weak.lock()) self->onFrameNavigated(navigation);
        });
        m_panels = std::make_shared<PanelEndpoint>(weak, m_prefix.substr(7, m_prefix.size() - 8), m_loop);
        m_host.documents->publishHandler(m_prefix + kPanelEndpoint, m_panels);
    }

    // A panel of the current document, if it is one of the app's own.
    void answerOwnPanel(const std::string& body, std::function<void(ui::frontend::FrameReply)> reply) {
        if (!m_current.ours) {
            ui::frontend::FrameReply refused;
            refused.status = 403;
            return reply(std::move(refused));
        }
        internal::answerPanelQuestion(*this, body, FrameInfo{true, m_state.url, frameOriginOf(m_current.source)},
                                      std::move(reply));
    }

    // ---- pages of other sites, through the app

    void remotePageChallenge(const AuthenticationChallenge& challenge,
                             AuthenticationChallengeCompletion completion) override {
        if (auto handler = m_challengeHandler) return handler(challenge, std::move(completion));
        completion(AuthenticationChallengeDisposition::PerformDefaultHandling, std::nullopt);
    }
    NavigationResponsePolicy remotePageResponse(const NavigationResponse& response) override {
        return m_responseDecider ? m_responseDecider(response) : NavigationResponsePolicy::Allow;
    }
    void remotePageDownload(DownloadedResponse response) override {
        if (auto handler = m_downloadHandler) handler(std::move(response));
    }
    void remotePagePanel(const JavaScriptPanel& panel, JavaScriptPanelCompletion completion) override {
        if (auto handler = m_panelHandler) return handler(panel, std::move(completion));
        completion(panel.kind == JavaScriptPanelKind::Alert, std::nullopt);
    }
    void remotePageArrived(const std::string& url, const std::string& title, const std::string& error) override {
        if (m_current.ours) return;
        if (!error.empty()) {
            failLoad(webError(kWebErrorNavigationFailed, error));
            updateState([&](State& s) {
                s.loading = false;
                if (!title.empty()) s.title = title;
            });
            return;
        }
        // A redirect's end is the entry's address: what the frame then tells
        // of its document is this load, not a navigation of its own.
        m_current.url = url;
        if (m_historyIndex < m_history.size() && m_history[m_historyIndex].forwarded)
            m_history[m_historyIndex].url = url;
        updateState([&](State& s) {
            s.url = url;
            s.title = title;
        });
        finishLoad();
    }

    // A forwarded page's frame went to another document by itself (a link
    // followed): a new history entry after the current one, as a browser
    // makes, so that back and forward reach it. The report is the page's
    // word only: it counts when it names a site this view forwards, while a
    // forwarded page is shown and no load the app started is under way.
    void onFrameNavigated(const ui::WebFrameView::FrameNavigation& navigation) {
        if (!m_remote || m_current.ours || !m_current.forwarded || m_state.loading) return;
        auto site = m_remote->siteURLForFrameAddress(navigation.origin, navigation.url);
        if (!site) {
            LOG_INFO("[web] a frame told of an address it does not show for this view");
            return;
        }
        if (sameDocument(*site, m_current.url)) {
            if (!navigation.title.empty()) updateState([&](State& s) { s.title = navigation.title; });
            return;
        }
        m_current = Entry{navigation.url, *site, false, {}, {}, {}, true};
        addToHistory(m_current);
        updateState([&](State& s) {
            s.url = *site;
            s.title = navigation.title;
            s.loading = true;
            s.estimatedProgress = 0.1;
        });
        finishLoad();
    }

    static bool sameDocument(const std::string& a, const std::string& b) {
        auto withoutFragment = [](const std::string& url) {
            auto parsed = base::URL::fromString(url);
            std::string text = parsed ? parsed->absoluteString() : url;
            return text.substr(0, text.find('#'));
        };
        return withoutFragment(a) == withoutFragment(b);
    }

    // ---- loads

    void loadURL(const std::string& url, Completion completion) override {
        std::string scheme = schemeOfURL(url);
        if (scheme == "http" || scheme == "https") {
            // The app cannot hold another site's page to its policy.
            if (!m_scriptsEnabled) {
                if (completion)
                    completion(webError(kWebErrorAccessDenied,
                                        "Pages of other sites are not shown while this view's scripts are off"));
                return;
            }
            if (!m_host.framePort) {
                // Another site's page: shown as it is, outside the app's reach.
                beginLoad(Entry{url, url, false, {}, {}, {}}, std::move(completion));
                return;
            }
            // Through the app, which answers for it.
            if (!m_remote)
                m_remote = internal::RemotePages::make(
                    m_host.documents,
                    internal::RemotePageOptions{m_host.framePort, m_host.ownLoopbackPorts, m_host.trustAnchorsFile},
                    m_loop, std::static_pointer_cast<internal::RemotePageClient>(shared_from_this()));
            auto frameURL = m_remote->frameURLFor(url);
            if (!frameURL) {
                if (completion) completion(frameURL.error());
                return;
            }
            beginLoad(Entry{*frameURL, url, false, {}, {}, {}, true}, std::move(completion));
            return;
        }
        if (scheme == "about") {
            publishAndLoad("", url, std::move(completion));
            return;
        }
        auto handler = m_schemeHandlers.find(scheme);
        if (handler == m_schemeHandlers.end()) {
            if (completion)
                completion(webError(kWebErrorNavigationFailed, "This web view cannot load " + scheme + " addresses"));
            return;
        }
        auto response = handler->second(URLSchemeRequest{url, "GET"});
        if (!response) {
            if (completion) completion(response.error());
            return;
        }
        if (!passesResponsePolicy(url, *response, completion)) return;
        publishAndLoad(base::stringFromData(response->body), url, std::move(completion), response->mimeType);
    }

    // Whether the app's own answer may be shown; a refused or saved one
    // fails the load and leaves the page as it was.
    bool passesResponsePolicy(const std::string& url, const URLSchemeResponse& answer, const Completion& completion) {
        auto response = makeNavigationResponse(url, answer.statusCode, {{"Content-Type", answer.mimeType}}, true);
        auto policy = m_responseDecider ? m_responseDecider(response) : NavigationResponsePolicy::Allow;
        if (policy == NavigationResponsePolicy::Allow) return true;
        if (policy == NavigationResponsePolicy::Download && m_downloadHandler) {
            auto handler = m_downloadHandler;
            handler(DownloadedResponse{response.url, response.mimeType, response.suggestedFilename, answer.body});
        }
        if (completion)
            completion(webError(kWebErrorNavigationFailed, policy == NavigationResponsePolicy::Download
                                                               ? "The response was saved, not shown"
                                                               : "The response policy refused the page"));
        return false;
    }

    void loadHTMLString(const std::string& html, const std::string& baseURL, Completion completion) override {
        std::string content = html;
        if (!baseURL.empty()) content = injectAtDocumentStart(content, "<base href=\"" + base::htmlAttributeEscaped(baseURL) + "\">");
        publishAndLoad(content, baseURL.empty() ? "about:blank" : baseURL, std::move(completion));
        // Kept for rendering the document elsewhere, as long as its entry.
        m_htmlSources[m_current.dir] = {html, baseURL};
    }

    void loadFileURL(const std::string& filePath, const std::string& readAccessFolder, Completion completion) override {
        auto file = internal::checkReadAccess(filePath, readAccessFolder, m_host.containerRoot);
        if (!file) {
            if (completion) completion(file.error());
            return;
        }
        namespace fs = std::filesystem;
        std::error_code ec;
        std::string folder = fs::canonical(readAccessFolder, ec).string();
        std::ifstream in(*file, std::ios::binary);
        std::string body(std::istreambuf_iterator<char>(in), {});
        std::string relative = fs::relative(*file, folder, ec).generic_string();
        std::string mimeType = mimeTypeForPath(relative);
        if (!passesResponsePolicy("file://" + *file, URLSchemeResponse{base::dataFromString(body), mimeType, 200},
                                  completion))
            return;
        std::string dir = m_prefix + "f" + std::to_string(++m_documentCount) + "/";
        std::string nonce = publishScripts(dir);
        // The folder's other files (pages it links or frames) are held to it
        // too, and its pages are written again as the file is.
        const std::string policy = m_scriptsEnabled ? scriptsOnPolicy(dir, nonce) : documentPolicy(dir);
        m_host.documents->publishFolder(Registry::Scope::Frame, dir, folder, policy,
                                        m_scriptsEnabled ? Registry::Rewrite{} : stillFolderFile);
        // The file is published under the address the frame asks for,
        // spelled as the browser sends it: the folder's own copy of it
        // (which a name with a space would reach) is never what it shows.
        const bool html = mimeType == "text/html" || mimeType == "application/xhtml+xml";
        if (!m_scriptsEnabled) {
            // Only to be read: the file is shown inside a page of the app's
            // own (below), and an HTML file is written again so that none of
            // its links, areas or forms takes its frame anywhere.
            std::optional<base::Error> unshown;
            if (html) {
                auto still = internal::stillDocument(body);
                if (still) {
                    body = std::move(*still);
                } else {
                    unshown = still.error();
                    body = notShownPage(still.error());
                }
            }
            // An SVG picture is a document with links of its own: it is drawn
            // as an image. Other XML might hold pages of its own (XHTML,
            // SVG) and is shown as its text.
            const bool picture = mimeType == "image/svg+xml";
            std::string servedType = html                              ? "text/html; charset=utf-8"
                                     : mimeType == "application/xml"   ? "text/plain; charset=utf-8"
                                     : canShowMIMEType(mimeType)       ? mimeType
                                                                       : "text/plain; charset=utf-8";
            std::string path = dir + percentEncodedPath(relative);
            m_host.documents->publish(Registry::Scope::Frame, path, {std::move(body), servedType, policy});
            std::string frame = dir + "__corvane-" + nonce + ".html";
            const std::string name = fs::path(relative).filename().string();
            m_host.documents->publish(Registry::Scope::Frame, frame,
                                      {picture ? stillImagePage(path, name) : stillFramePage(path, name),
                                       "text/html; charset=utf-8", stillFramePolicy(dir, picture)});
            if (!unshown) {
                beginLoad(Entry{frame, "file://" + *file, false, dir, nonce, folder}, std::move(completion));
                return;
            }
            beginLoad(Entry{frame, "file://" + *file, false, dir, nonce, folder}, {});
            if (completion) completion(*unshown);
            return;
        }
        std::string path = dir + percentEncodedPath(relative);
        // Only documents carry the agent, and only where scripts run; other
        // files are shown as they are.
        if (html) body = injectAtDocumentStart(body, scriptTags(dir, nonce));
        // A file the browser would save instead of showing is shown as text:
        // a frame never starts a download in the user's browser.
        std::string servedType = mimeType == "text/html"          ? "text/html; charset=utf-8"
                                 : canShowMIMEType(mimeType) ? mimeType
                                                             : "text/plain; charset=utf-8";
        m_host.documents->publish(Registry::Scope::Frame, path, {std::move(body), servedType, policy});
        beginLoad(Entry{path, "file://" + *file, html, dir, nonce, folder}, std::move(completion));
    }

    void reload() override {
        if (m_history.empty()) return;
        beginLoad(refreshed(m_history[m_historyIndex]), {}, false);
    }

    void stopLoading() override {
        failLoad(webError(kWebErrorNavigationFailed, "The load was stopped"));
        updateState([](State& s) { s.loading = false; });
    }
    void goBack() override { navigateHistory(-1); }
    void goForward() override { navigateHistory(1); }

    const State& state() const override { return m_state; }
    void setStateObserver(StateObserver observer) override { m_observer = std::move(observer); }

    // ---- scripts

    void evaluateJavaScript(const std::string& script, ScriptCompletion completion) override {
        if (!m_current.ours) {
            if (completion)
                m_loop.post([completion] {
                    completion(webError(kWebErrorUnknown, "The page is another site's: the app cannot run scripts in it"));
                });
            return;
        }
        std::uint64_t id = ++m_nextCall;
        std::weak_ptr<FrameView> weak = weak_from_this();
        PendingCall call{std::move(completion), base::Timer::schedule(
                                                     m_host.callTimeout, false,
                                                     [weak, id](base::Timer&) {
                                                         if (auto self = weak.lock())
                                                             self->finishCall(id, webError(kWebErrorTimedOut,
                                                                                           "The page did not answer in time"));
                                                     },
                                                     m_loop),
                         m_nonce};
        m_calls.emplace(id, std::move(call));
        Json request{{"kind", "eval"}, {"id", id}, {"script", script}};
        send(request, id);
    }

    void addUserScript(const UserScript& script) override {
        for (auto& s : m_userScripts)
            if (s.source == script.source) return;
        m_userScripts.push_back(script);
    }
    void removeAllUserScripts() override { m_userScripts.clear(); }
    std::vector<UserScript> userScripts() const override { return m_userScripts; }

    void addScriptMessageHandler(const std::string& name, ScriptMessageHandler handler) override {
        m_handlers[name] = std::move(handler);
    }
    void removeScriptMessageHandler(const std::string& name) override { m_handlers.erase(name); }
    void removeAllScriptMessageHandlers() override { m_handlers.clear(); }

    void setNavigationPolicy(NavigationPolicyDecider decider, NavigationHandOff handOff) override {
        m_decider = std::move(decider);
        m_handOff = std::move(handOff);
    }
    base::Result<void> setURLSchemeHandler(const std::string& scheme, URLSchemeHandler handler) override {
        if (!internal::isValidCustomScheme(scheme))
            return webError(kWebErrorInvalidArgument, "Not a scheme a web view can take: " + scheme);
        m_schemeHandlers[scheme] = std::move(handler);
        return {};
    }

    void allCookies(std::function<void(base::Result<std::vector<HTTPCookie>>)> completion) override {
        evaluateJavaScript("document.cookie", [completion](base::Result<base::Value> result) {
            if (!result) return completion(result.error());
            std::vector<HTTPCookie> cookies;
            std::string text = result->stringValue().value_or("");
            size_t start = 0;
            while (start < text.size()) {
                auto end = text.find(';', start);
                std::string pair = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
                start = end == std::string::npos ? text.size() : end + 1;
                while (!pair.empty() && pair.front() == ' ') pair.erase(0, 1);
                auto eq = pair.find('=');
                if (pair.empty()) continue;
                cookies.push_back({pair.substr(0, eq), eq == std::string::npos ? "" : pair.substr(eq + 1), "", "/"});
            }
            completion(std::move(cookies));
        });
    }

    void removeAllWebsiteData(Completion completion) override {
        evaluateJavaScript("(function () { try { localStorage.clear(); sessionStorage.clear(); } catch (e) {}"
                           " document.cookie.split(';').forEach(function (c) { var n = c.split('=')[0].trim();"
                           " if (n) document.cookie = n + '=; expires=Thu, 01 Jan 1970 00:00:00 GMT; path=/'; });"
                           " return null; })()",
                           [completion](base::Result<base::Value> r) {
                               if (!completion) return;
                               if (r) completion(base::Result<void>());
                               else completion(r.error());
                           });
    }

    void findString(const std::string& text, std::function<void(base::Result<int>)> completion) override {
        auto call = ScriptCall::make("window.__corvaneFind", {base::Value(text)});
        evaluateJavaScript(*call, [completion](base::Result<base::Value> r) {
            if (!r) return completion(r.error());
            completion(static_cast<int>(r->asInteger().value_or(0)));
        });
    }

    void setTextZoom(int percent) override {
        m_textZoom = percent < 25 ? 25 : percent > 400 ? 400 : percent;
        send(Json{{"kind", "textZoom"}, {"percent", m_textZoom}});
    }
    int textZoom() const override { return m_textZoom; }
    const ScrollState& scrollState() const override { return m_scroll; }
    void setScrollObserver(std::function<void(const ScrollState&)> observer) override {
        m_scrollObserver = std::move(observer);
    }
    void scrollTo(double x, double y) override {
        if (!std::isfinite(x) || !std::isfinite(y)) return;
        m_scroll.x = x;
        m_scroll.y = y;
        send(Json{{"kind", "scroll"}, {"x", x}, {"y", y}});
    }

    void takeSnapshot(DataCompletion completion) override { renderElsewhere(std::nullopt, std::move(completion)); }
    void createPDF(const PDFConfiguration& configuration, DataCompletion completion) override {
        renderElsewhere(configuration, std::move(completion));
    }

    void setNavigationResponsePolicy(NavigationResponseDecider decider, DownloadHandler download) override {
        m_responseDecider = std::move(decider);
        m_downloadHandler = std::move(download);
    }
    // Asked for the logins of pages of other sites that the app forwards.
    void setAuthenticationChallengeHandler(AuthenticationChallengeHandler handler) override {
        m_challengeHandler = std::move(handler);
    }
    void setJavaScriptPanelHandler(JavaScriptPanelHandler handler) override { m_panelHandler = std::move(handler); }
    base::Result<void> setContentScriptsEnabled(bool enabled) override {
        m_scriptsEnabled = enabled;
        m_view->setScriptsAllowed(enabled);
        return {};
    }
    bool contentScriptsEnabled() const override { return m_scriptsEnabled; }
    base::Result<void> setContentPolicy(const std::string& policy) override {
        // A header value ends at a line break, and a comma would start
        // another policy: neither may come from the caller.
        if (policy.find_first_of("\r\n,") != std::string::npos)
            return webError(kWebErrorInvalidArgument, "A content policy is one line without commas");
        m_contentPolicy = policy;
        return {};
    }
    base::Result<void> setDocumentScriptsHeld(bool held) override {
        m_documentScriptsHeld = held;
        return {};
    }
    bool documentScriptsHeld() const override { return m_documentScriptsHeld; }

private:
    struct Entry {
        std::string source;     // what the frame loads
        std::string url;        // what the app calls it
        bool ours = true;       // served by the app, with its agent
        std::string dir;        // where its documents are published
        std::string nonce;      // what its agent signs its messages with
        std::string readFolder; // the folder its files come from
        bool forwarded = false; // another site's page, through the app
    };

    // A forwarded page is asked for again as the frame's next navigation.
    Entry refreshed(Entry entry) {
        if (entry.forwarded && m_remote)
            if (auto frameURL = m_remote->frameURLFor(entry.url)) entry.source = *frameURL;
        return entry;
    }

    void fail(DataCompletion completion, base::Error error) {
        m_loop.post([completion = std::move(completion), error = std::move(error)] { completion(error); });
    }

    // Loads the current document again in a headless view, with this view's
    // scheme handlers, user scripts, text zoom and read-access folder, and
    // prints it (with `pdf`) or takes a snapshot scrolled where the frame is.
    // The copy has no message handlers and navigates nowhere else: it never
    // acts for the app.
    void renderElsewhere(std::optional<PDFConfiguration> pdf, DataCompletion completion) {
        if (!completion) return;
        const char* what = pdf ? "printing to PDF" : "a snapshot";
        if (!m_host.makeRenderingView)
            return fail(std::move(completion),
                        webError(kWebErrorBrowserUnavailable,
                                 std::string("A frame of the page cannot give ") + what +
                                     ": no headless engine is set up for it"));
        if (m_history.empty())
            return fail(std::move(completion), webError(kWebErrorInvalidArgument, "Nothing is loaded to render"));
        auto made = m_host.makeRenderingView();
        if (!made) return fail(std::move(completion), made.error());
        std::shared_ptr<WebView> copy(std::move(*made));
        if (auto off = copy->setContentScriptsEnabled(m_scriptsEnabled); !off)
            return fail(std::move(completion), off.error());
        if (auto policy = copy->setContentPolicy(m_contentPolicy); !policy)
            return fail(std::move(completion), policy.error());
        if (auto held = copy->setDocumentScriptsHeld(m_documentScriptsHeld); !held)
            return fail(std::move(completion), held.error());
        for (const auto& [scheme, handler] : m_schemeHandlers)
            if (auto set = copy->setURLSchemeHandler(scheme, handler); !set)
                return fail(std::move(completion), set.error());
        for (const auto& script : m_userScripts) copy->addUserScript(script);
        copy->setTextZoom(m_textZoom);
        auto loaded = std::make_shared<bool>(false);
        copy->setNavigationPolicy([loaded](const NavigationAction& action) {
            return *loaded && action.isMainFrame ? NavigationActionPolicy::Cancel : NavigationActionPolicy::Allow;
        });

        // Nobody else holds the copy: the callbacks it has pending hold it
        // (through `finish`) until its answer is in, and it goes on a later
        // turn, outside its own callback. Every one of them is answered, at
        // the latest when its time is up.
        base::RunLoop* loop = &m_loop;
        auto finish = [copy, completion, loop](base::Result<base::Data> result) mutable {
            completion(std::move(result));
            loop->post([copy = std::move(copy)] {});
        };
        ScrollState scroll = m_scroll;
        WebView* view = copy.get();
        auto afterLoad = [view, loaded, pdf, scroll, finish](base::Result<void> result) mutable {
            if (!result) return finish(result.error());
            *loaded = true;
            if (pdf) return view->createPDF(*pdf, finish);
            if (scroll.x != 0 || scroll.y != 0) view->scrollTo(scroll.x, scroll.y);
            view->takeSnapshot(finish);
        };

        const Entry& entry = m_current;
        if (auto html = m_htmlSources.find(entry.dir); !entry.dir.empty() && html != m_htmlSources.end())
            copy->loadHTMLString(html->second.first, html->second.second, std::move(afterLoad));
        else if (!entry.readFolder.empty() && entry.url.starts_with("file://"))
            copy->loadFileURL(entry.url.substr(7), entry.readFolder, std::move(afterLoad));
        else
            copy->loadURL(entry.url, std::move(afterLoad));
    }

    // Publishes the agent and the user scripts beside a document; the
    // nonce tells this load's agent from an earlier one's.
    std::string publishScripts(const std::string& dir) {
        std::string nonce = ui::frontend::DocumentRegistry::newPrefix(Registry::Scope::Frame).substr(7, 32);
        std::string start = FrameWebView::agentSource(m_host.pageOrigins, nonce) + BridgeScript::source(kFramePost) +
                            std::string(scripts::panels()) + "(" + ScriptCall::stringLiteral(m_prefix + kPanelEndpoint) +
                            ");\n";
        std::string end;
        for (auto& script : m_userScripts) {
            std::string run = "(0, eval)(" + ScriptCall::stringLiteral(script.source) + ");\n";
            if (script.injectionTime == UserScriptInjectionTime::AtDocumentStart) start += run;
            else end += run;
        }
        if (!end.empty())
            start += "(function () { var run = function () { " + end +
                     " }; if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', run, "
                     "{ once: true }); else run(); })();\n";
        m_host.documents->publish(Registry::Scope::Frame, dir + "__corvane-" + nonce + ".js",
                                  {std::move(start), "text/javascript; charset=utf-8"});
        return nonce;
    }

    std::string scriptTags(const std::string& dir, const std::string& nonce) {
        return "<script src=\"" + dir + "__corvane-" + nonce + ".js\"></script>";
    }

    // What the documents are served under while the view's scripts are off:
    // no script at all, and nothing from outside the view's own origin (its
    // folder), as the frame's sandbox has it (the front end draws the frame
    // without scripts too). Empty while scripts are on.
    // A file's documents (`dir` given) read nothing but that file's folder:
    // pictures, media, fonts, style sheets, frames and requests alike; nor
    // may a base of theirs make their relative addresses another site's.
    // The caller's own policy (setContentPolicy) goes beside it, as a second
    // policy of the same header: the browser holds the document to both.
    std::string documentPolicy(const std::string& dir = {}) const {
        if (m_scriptsEnabled) return m_contentPolicy;
        const std::string own = dir.empty() ? "'self'" : folderSource(dir);
        return "default-src " + own + " data:; style-src " + own +
               " 'unsafe-inline' data:; script-src 'none'; object-src 'none'; form-action 'none'" +
               (dir.empty() ? std::string() : "; base-uri " + own) +
               (m_contentPolicy.empty() ? std::string() : ", " + m_contentPolicy);
    }

    // What the documents are served under while their own scripts are held
    // (and the view's scripts are on): only the agent with the user scripts,
    // published beside them under this load's nonce, runs, with the eval
    // that runs the user scripts; no script element, file, event attribute
    // or "javascript:" link of the documents'. Empty while nothing is held.
    std::string heldScriptsPolicy(const std::string& dir, const std::string& nonce) const {
        if (!m_documentScriptsHeld) return {};
        return "script-src " + folderSource(dir) + "__corvane-" + nonce + ".js 'unsafe-eval'; object-src 'none'";
    }

    // With the view's scripts on: the held scripts' policy and the caller's
    // own, as two policies of one header, the document held to both.
    std::string scriptsOnPolicy(const std::string& dir, const std::string& nonce) const {
        const std::string held = heldScriptsPolicy(dir, nonce);
        if (held.empty()) return m_contentPolicy;
        return m_contentPolicy.empty() ? held : held + ", " + m_contentPolicy;
    }

    // The documents of `dir`, on this view's own origin, as a policy names them.
    std::string folderSource(const std::string& dir) const {
        return "http://" + m_prefix.substr(7, m_prefix.size() - 8) + ".localhost:*" + dir;
    }

    // The policy of the page around such a file (stillFramePage): its frame
    // (or its picture, stillImagePage) may show the documents of `dir` only.
    std::string stillFramePolicy(const std::string& dir, bool picture) const {
        return "default-src 'none'; style-src 'unsafe-inline'; " + std::string(picture ? "img-src " : "frame-src ") +
               folderSource(dir) + "; base-uri 'none'; form-action 'none'";
    }

    void publishAndLoad(const std::string& body, const std::string& url, Completion completion,
                        const std::string& mimeType = "text/html") {
        std::string dir = m_prefix + "d" + std::to_string(++m_documentCount) + "/";
        std::string nonce = publishScripts(dir);
        std::string content = body;
        const bool document = m_scriptsEnabled && mimeType.find("html") != std::string::npos;
        if (document) content = injectAtDocumentStart(content, scriptTags(dir, nonce));
        std::string type = mimeType.find("html") != std::string::npos ? "text/html; charset=utf-8" : mimeType;
        m_host.documents->publish(Registry::Scope::Frame, dir + "index.html",
                                  {std::move(content), type,
                                   m_scriptsEnabled ? scriptsOnPolicy(dir, nonce) : documentPolicy()});
        beginLoad(Entry{dir + "index.html", url, document, dir, nonce, {}}, std::move(completion));
    }

    void beginLoad(Entry entry, Completion completion, bool record = true) {
        failLoad(webError(kWebErrorSuperseded, "Another load started"));
        // Calls the document that goes away never got fail now; those it got
        // may still be answered by it, or time out.
        std::vector<WebView::ScriptCompletion> unsent;
        std::erase_if(m_calls, [&](auto& entry) {
            if (entry.second.sent) return false;
            unsent.push_back(std::move(entry.second.completion));
            return true;
        });
        for (auto& completion : unsent)
            if (completion) completion(webError(kWebErrorNavigationFailed, "The page went away"));
        m_current = std::move(entry);
        m_nonce = m_current.nonce;
        if (record) addToHistory(m_current);
        const std::string& url = m_current.url;
        bool ours = m_current.ours;
        m_loadCompletion = std::move(completion);
        m_ready = false;
        m_queued.clear();
        std::weak_ptr<FrameView> weak = weak_from_this();
        const auto generation = ++m_loadGeneration;
        scheduleLoadTimer(generation);
        updateState([&](State& s) {
            s.url = url;
            s.title.clear();
            s.loading = true;
            s.estimatedProgress = 0.1;
        });
        m_view->setSource(m_current.source);
        // Another site's page shown as it is tells the app nothing: it counts
        // as loaded once shown. One the app forwards is loaded when its
        // document has come.
        if (!ours && !m_current.forwarded) {
            m_loop.post([weak, generation] {
                if (auto self = weak.lock(); self && self->m_loadGeneration == generation) self->finishLoad();
            });
        }
    }

    void addToHistory(const Entry& entry) {
        // Documents of the pages no longer reachable by back or forward go.
        while (!m_history.empty() && m_history.size() > m_historyIndex + 1) {
            forget(m_history.back());
            m_history.pop_back();
        }
        m_history.push_back(entry);
        if (m_history.size() > kMaxHistory) {
            forget(m_history.front());
            m_history.erase(m_history.begin());
        }
        m_historyIndex = m_history.size() - 1;
    }

    void navigateHistory(int delta) {
        long target = static_cast<long>(m_historyIndex) + delta;
        if (target < 0 || target >= static_cast<long>(m_history.size())) return;
        m_historyIndex = static_cast<size_t>(target);
        beginLoad(refreshed(m_history[m_historyIndex]), {}, false);
    }

    void forget(const Entry& entry) {
        if (!entry.dir.empty()) m_host.documents->removeAll(Registry::Scope::Frame, entry.dir);
        m_htmlSources.erase(entry.dir);
    }

    // A load that does not finish in time fails, unless no page shows the
    // frame yet: then it waits for one (a person opens the app's address
    // when they choose to).
    void scheduleLoadTimer(std::uint64_t generation) {
        std::weak_ptr<FrameView> weak = weak_from_this();
        m_loadTimer = base::Timer::schedule(
            m_host.callTimeout, false,
            [weak, generation](base::Timer&) {
                auto self = weak.lock();
                if (!self || self->m_loadGeneration != generation) return;
                if (self->m_host.pageShown && !self->m_host.pageShown()) {
                    // Re-armed on the next turn: this timer is still running its callback.
                    self->m_loop.post([weak, generation] {
                        if (auto again = weak.lock(); again && again->m_loadGeneration == generation)
                            again->scheduleLoadTimer(generation);
                    });
                    return;
                }
                self->failLoad(webError(kWebErrorTimedOut, "The page did not finish loading in time"));
            },
            m_loop);
    }

    void failLoad(const base::Error& error) {
        m_loadTimer.reset();
        if (auto completion = std::exchange(m_loadCompletion, nullptr)) completion(error);
    }
    void finishLoad() {
        m_loadTimer.reset();
        updateState([](State& s) {
            s.loading = false;
            s.estimatedProgress = 1;
        });
        if (auto completion = std::exchange(m_loadCompletion, nullptr)) completion(base::Result<void>());
    }

    template <class F> void updateState(F change) {
        State before = m_state;
        change(m_state);
        if (m_observer && (before.title != m_state.title || before.url != m_state.url ||
                           before.loading != m_state.loading || before.estimatedProgress != m_state.estimatedProgress))
            m_observer(m_state);
    }

    void send(const Json& request, std::uint64_t callId = 0) {
        std::string text = request.dump(-1, ' ', false, Json::error_handler_t::replace);
        // The agent of a document still loading would miss it.
        if (!m_ready) {
            m_queued.emplace_back(callId, std::move(text));
            return;
        }
        if (auto it = m_calls.find(callId); it != m_calls.end()) it->second.sent = true;
        m_view->postToFrame(std::move(text));
    }

    void finishCall(std::uint64_t id, base::Result<base::Value> result) {
        auto it = m_calls.find(id);
        if (it == m_calls.end()) return;
        auto completion = std::move(it->second.completion);
        m_calls.erase(it);
        if (completion) completion(std::move(result));
    }

    // ---- from the frame (through the page, which checked its origin)

    void onFrameMessage(const std::string& text) {
        auto message = internal::parseJson(text);
        if (!message || !message->is_object()) {
            LOG_WARN("[web] a frame sent a message that is not a JSON object");
            return;
        }
        const Json& kind = member(*message, "kind");
        if (!kind.is_string()) return;
        const Json& nonce = member(*message, "nonce");
        if (!nonce.is_string()) return;
        const std::string& k = kind.get_ref<const std::string&>();
        if (k == "result") return onResult(*message, nonce.get<std::string>());
        // Messages of an earlier document, or of a document the app did not serve, count for nothing.
        if (!m_current.ours || nonce.get<std::string>() != m_nonce) return;
        if (k == "ready") {
            m_ready = true;
            if (m_textZoom != 100) m_view->postToFrame(Json{{"kind", "textZoom"}, {"percent", m_textZoom}}.dump());
            for (auto& [callId, text] : std::exchange(m_queued, {})) {
                if (auto it = m_calls.find(callId); it != m_calls.end()) it->second.sent = true;
                m_view->postToFrame(std::move(text));
            }
            updateState([](State& s) { s.estimatedProgress = std::max(s.estimatedProgress, 0.5); });
        } else if (k == "loaded") {
            const Json& title = member(*message, "title");
            if (title.is_string()) updateState([&](State& s) { s.title = title.get<std::string>(); });
            finishLoad();
        } else if (k == "title") {
            const Json& title = member(*message, "title");
            if (title.is_string()) updateState([&](State& s) { s.title = title.get<std::string>(); });
        } else if (k == "post") {
            onPost(member(*message, "message"));
        } else if (k == "scroll") {
            auto number = [&](const char* key, double fallback) {
                const Json& v = member(*message, key);
                double d = v.is_number() ? v.get<double>() : fallback;
                return std::isfinite(d) && d >= -1e7 && d <= 1e7 ? d : fallback;
            };
            m_scroll = {number("x", m_scroll.x),           number("y", m_scroll.y),
                        number("width", m_scroll.contentWidth), number("height", m_scroll.contentHeight),
                        number("viewWidth", m_scroll.viewWidth), number("viewHeight", m_scroll.viewHeight)};
            if (auto observer = m_scrollObserver) observer(m_scroll);
        } else if (k == "navigate") {
            onNavigate(*message);
        }
    }

    void onResult(const Json& message, const std::string& nonce) {
        const Json& id = member(message, "id");
        if (!id.is_number_unsigned()) return;
        auto call = m_calls.find(id.get<std::uint64_t>());
        if (call == m_calls.end() || call->second.nonce != nonce) return;
        if (member(message, "ok").is_boolean() && member(message, "ok").get<bool>()) {
            const Json& value = member(message, "value");
            auto parsed = value.is_string() ? internal::parseJson(value.get<std::string>()) : std::nullopt;
            if (!parsed)
                finishCall(id.get<std::uint64_t>(),
                           webError(kWebErrorJavaScriptResultTypeIsUnsupported, "The result cannot be read"));
            else finishCall(id.get<std::uint64_t>(), internal::valueFromJson(*parsed));
        } else {
            const Json& error = member(message, "error");
            finishCall(id.get<std::uint64_t>(),
                       webError(kWebErrorJavaScriptExceptionOccurred,
                                error.is_string() ? error.get<std::string>() : "A JavaScript exception occurred"));
        }
    }

    void onPost(const Json& text) {
        if (!text.is_string()) return;
        auto message = internal::parseJson(text.get<std::string>());
        if (!message || !member(*message, "name").is_string() || !member(*message, "body").is_string()) return;
        std::string name = member(*message, "name").get<std::string>();
        auto handler = m_handlers.find(name);
        if (handler == m_handlers.end()) {
            LOG_INFO("[web] a page posted to the unknown handler %@", name);
            return;
        }
        auto body = internal::parseJson(member(*message, "body").get<std::string>());
        if (!body) return;
        ScriptMessage posted{name, internal::valueFromJson(*body),
                             FrameInfo{true, m_state.url, frameOriginOf(m_current.source)}};
        // A handler may remove itself while it runs.
        auto run = handler->second;
        run(posted);
    }

    std::string frameOriginOf(const std::string&) const {
        // The frame origin's own name is the page's business; the app knows it
        // only as the origin of its own documents.
        return "corvane-frame";
    }

    void onNavigate(const Json& message) {
        NavigationAction action;
        const Json& url = member(message, "url");
        if (!url.is_string() || url.get<std::string>().size() > 64 * 1024) return;
        action.url = url.get<std::string>();
        action.navigationType = frameNavigationType(member(message, "type").is_string()
                                                      ? member(message, "type").get<std::string>()
                                                      : std::string());
        action.targetsNewWindow = member(message, "newWindow").is_boolean() && member(message, "newWindow").get<bool>();
        if (member(message, "method").is_string()) action.httpMethod = member(message, "method").get<std::string>();
        if (member(message, "body").is_string()) action.httpBody = member(message, "body").get<std::string>();
        // The page's own links point into the frame origin; the app knows them by their logical address.
        action.url = logicalURL(action.url);
        auto policy = m_decider ? m_decider(action) : NavigationActionPolicy::Allow;
        if (policy == NavigationActionPolicy::HandOff && m_handOff) m_handOff(action);
        if (policy != NavigationActionPolicy::Allow) return;
        std::string scheme = schemeOfURL(action.url);
        // A link of the app's own scheme that this view does not serve itself
        // belongs to the app, as when the system hands it over.
        if (!m_schemeHandlers.contains(scheme) && ui::Application::shared().isAppURLScheme(scheme)) {
            // It acts in the scene whose window shows this view.
            const ui::WindowScene* scene = nullptr;
            if (auto* window = m_view ? m_view->window() : nullptr) scene = window->windowScene();
            if (auto url = base::URL::fromString(action.url)) ui::Application::shared().openURL(*url, {}, scene);
            return;
        }
        if (scheme == "file") {
            // A link between the files of one read-access folder.
            if (!m_current.readFolder.empty()) loadFileURL(action.url.substr(7), m_current.readFolder, {});
            return;
        }
        loadURL(action.url, {});
    }

    // A frame-origin address of this view's documents, back to what the app loaded.
    std::string logicalURL(const std::string& url) const {
        auto at = url.find(m_prefix);
        if (at == std::string::npos || m_current.readFolder.empty()) return url;
        // Files of a read-access folder: "<prefix>fN/<relative path>".
        auto slash = url.find('/', at + m_prefix.size());
        if (slash == std::string::npos) return url;
        std::string relative = url.substr(slash + 1);
        relative = relative.substr(0, relative.find_first_of("?#"));
        return "file://" + m_current.readFolder + "/" + relative;
    }

    std::shared_ptr<ui::WebFrameView> m_view;
    FrameHost m_host;
    base::RunLoop& m_loop;
    std::string m_prefix;
    std::string m_nonce;
    bool m_scriptsEnabled = true;
    std::string m_contentPolicy;
    bool m_documentScriptsHeld = false;
    int m_documentCount = 0;
    State m_state;
    StateObserver m_observer;
    Entry m_current;
    std::vector<Entry> m_history;
    size_t m_historyIndex = 0;
    Completion m_loadCompletion;
    std::unique_ptr<base::Timer> m_loadTimer;
    std::uint64_t m_loadGeneration = 0;
    bool m_ready = false;
    std::vector<std::pair<std::uint64_t, std::string>> m_queued;
    std::uint64_t m_nextCall = 0;
    std::map<std::uint64_t, PendingCall> m_calls;
    std::vector<UserScript> m_userScripts;
    int m_textZoom = 100;
    ScrollState m_scroll;
    std::function<void(const ScrollState&)> m_scrollObserver;
    std::map<std::string, ScriptMessageHandler> m_handlers;
    std::map<std::string, URLSchemeHandler> m_schemeHandlers;
    NavigationPolicyDecider m_decider;
    NavigationHandOff m_handOff;
    NavigationResponseDecider m_responseDecider;
    DownloadHandler m_downloadHandler;
    AuthenticationChallengeHandler m_challengeHandler;
    JavaScriptPanelHandler m_panelHandler;
    std::shared_ptr<PanelEndpoint> m_panels;
    std::shared_ptr<internal::RemotePages> m_remote;
    // The HTML and base URL of loaded strings, by the entry's folder.
    std::map<std::string, std::pair<std::string, std::string>> m_htmlSources;
};

void PanelEndpoint::handleFrameRequest(ui::frontend::FrameRequest request,
                                       std::function<void(ui::frontend::FrameReply)> reply) {
    std::string origin;
    for (auto& [name, value] : request.headers)
        if (base::asciiEqualsIgnoringCase(name, "Origin")) origin = value;
    // Asked by a document of this view's own origin only: another page
    // cannot make this view ask the person.
    if (request.method != "POST" || !request.target.ends_with(kPanelEndpoint) ||
        !origin.starts_with("http://" + m_part + ".localhost:")) {
        ui::frontend::FrameReply refused;
        refused.status = 403;
        return reply(std::move(refused));
    }
    m_loop.post([view = m_view, body = std::move(request.body), reply = std::move(reply)]() mutable {
        auto self = view.lock();
        if (!self) {
            ui::frontend::FrameReply gone;
            gone.status = 502;
            return reply(std::move(gone));
        }
        self->answerOwnPanel(body, std::move(reply));
    });
}

} // namespace

std::unique_ptr<WebView> FrameWebView::make(std::shared_ptr<ui::WebFrameView> view, FrameHost host,
                                            base::RunLoop& loop) {
    auto shared = std::make_shared<FrameView>(std::move(view), std::move(host), loop);
    shared->start();
    // The view's owner holds it alone; callbacks hold weak handles.
    struct Owner : WebView {
        std::shared_ptr<FrameView> v;
        explicit Owner(std::shared_ptr<FrameView> view) : v(std::move(view)) {}
        void loadURL(const std::string& a, Completion c) override { v->loadURL(a, std::move(c)); }
        void loadHTMLString(const std::string& h, const std::string& b, Completion c) override {
            v->loadHTMLString(h, b, std::move(c));
        }
        void loadFileURL(const std::string& f, const std::string& r, Completion c) override {
            v->loadFileURL(f, r, std::move(c));
        }
        void reload() override { v->reload(); }
        void stopLoading() override { v->stopLoading(); }
        void goBack() override { v->goBack(); }
        void goForward() override { v->goForward(); }
        const State& state() const override { return v->state(); }
        void setStateObserver(StateObserver o) override { v->setStateObserver(std::move(o)); }
        void evaluateJavaScript(const std::string& s, ScriptCompletion c) override { v->evaluateJavaScript(s, std::move(c)); }
        void addUserScript(const UserScript& s) override { v->addUserScript(s); }
        void removeAllUserScripts() override { v->removeAllUserScripts(); }
        std::vector<UserScript> userScripts() const override { return v->userScripts(); }
        void addScriptMessageHandler(const std::string& n, ScriptMessageHandler h) override {
            v->addScriptMessageHandler(n, std::move(h));
        }
        void removeScriptMessageHandler(const std::string& n) override { v->removeScriptMessageHandler(n); }
        void removeAllScriptMessageHandlers() override { v->removeAllScriptMessageHandlers(); }
        void setNavigationPolicy(NavigationPolicyDecider d, NavigationHandOff h) override {
            v->setNavigationPolicy(std::move(d), std::move(h));
        }
        base::Result<void> setURLSchemeHandler(const std::string& s, URLSchemeHandler h) override {
            return v->setURLSchemeHandler(s, std::move(h));
        }
        void allCookies(std::function<void(base::Result<std::vector<HTTPCookie>>)> c) override { v->allCookies(std::move(c)); }
        void removeAllWebsiteData(Completion c) override { v->removeAllWebsiteData(std::move(c)); }
        void findString(const std::string& t, std::function<void(base::Result<int>)> c) override {
            v->findString(t, std::move(c));
        }
        void setTextZoom(int p) override { v->setTextZoom(p); }
        int textZoom() const override { return v->textZoom(); }
        const ScrollState& scrollState() const override { return v->scrollState(); }
        void setScrollObserver(std::function<void(const ScrollState&)> o) override { v->setScrollObserver(std::move(o)); }
        void scrollTo(double x, double y) override { v->scrollTo(x, y); }
        void takeSnapshot(DataCompletion c) override { v->takeSnapshot(std::move(c)); }
        void createPDF(const PDFConfiguration& p, DataCompletion c) override { v->createPDF(p, std::move(c)); }
        void setNavigationResponsePolicy(NavigationResponseDecider d, DownloadHandler h) override {
            v->setNavigationResponsePolicy(std::move(d), std::move(h));
        }
        void setAuthenticationChallengeHandler(AuthenticationChallengeHandler h) override {
            v->setAuthenticationChallengeHandler(std::move(h));
        }
        void setJavaScriptPanelHandler(JavaScriptPanelHandler h) override { v->setJavaScriptPanelHandler(std::move(h)); }
        base::Result<void> setContentScriptsEnabled(bool on) override { return v->setContentScriptsEnabled(on); }
        base::Result<void> setContentPolicy(const std::string& policy) override { return v->setContentPolicy(policy); }
        base::Result<void> setDocumentScriptsHeld(bool held) override { return v->setDocumentScriptsHeld(held); }
        bool documentScriptsHeld() const override { return v->documentScriptsHeld(); }
        bool contentScriptsEnabled() const override { return v->contentScriptsEnabled(); }
    };
    return std::make_unique<Owner>(std::move(shared));
}

std::string FrameWebView::agentSource(const std::vector<std::string>& pageOrigins, const std::string& nonce) {
    base::ValueArray origins;
    for (auto& o : pageOrigins) origins.emplace_back(o);
    return std::string(scripts::frameAgent()) + "(" + ScriptCall::literal(base::Value(std::move(origins))) + ", " +
           ScriptCall::stringLiteral(nonce) + ", " + ScriptCall::stringLiteral(kFramePost) + ");\n";
}

} // namespace web
