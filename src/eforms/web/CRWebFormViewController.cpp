/*
 * Hosts a web page with its bar buttons, search toolbar, text zoom, dialogs and PDF output.
 * viewDidLoad makes the bridge first and then the web view, whose callbacks reach the form through
 * weak references. File loads are posted to the main loop and set the bridge's trusted folder
 * before the page starts; navigation and state callbacks then drive the spinner, the buttons and
 * the history counters. Page dialogs pass an admission count, and share one way of presenting
 * alerts with logins and PDF errors.
 */
#include "eforms/web/CRWebFormViewController.h"

#include <filesystem>
#include <fstream>
#include <regex>

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRUITheme.h"
#include "app/ui/CRMenuItem.h"
#include "base/FileManager.h"
#include "base/Localization.h"
#include "base/RunLoop.h"
#include "base/URL.h"
#include "core/screens/CRUtilitiesUI.h"
#include "core/services/CRContainerPaths.h"
#include "eforms/web/CRWebNavigationPolicy.h"
#include "log/Log.h"
#include "ui/ActivityIndicatorView.h"
#include "ui/AlertAction.h"
#include "ui/AlertController.h"
#include "ui/Application.h"
#include "ui/BarButtonItem.h"
#include "ui/Button.h"
#include "ui/SearchBar.h"
#include "ui/TextField.h"
#include "ui/View.h"
#include "ui/WebFrameView.h"
#include "web/ScriptCall.h"
#include "web/WebTypes.h"
#include "web/WebView.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Serves both as the toolbar's height and as the strip taken from the page in
// setSearchToolbarVisible, so the two meet without gap or overlap.
constexpr double kSearchToolbarHeight = 70;
// A script tag that begins after this many characters goes unseen, and the page is then given the
// bridge scripts as if it had none.
constexpr size_t kScriptCheckLength = 1000;

// Written under a temporary name and renamed, so a failed write leaves no
// torn file and never reads as done.
base::Result<void> writePDFData(const std::string& file, const base::Result<base::Data>& pdf) {
    if (!pdf.ok()) return pdf.error();
    const base::Data& bytes = pdf.value();
    // The size test must come first: building the five-byte string from a shorter buffer would
    // read past its end. An empty result therefore counts as no PDF, and nothing is written.
    if (bytes.size() < 5 || std::string(bytes.begin(), bytes.begin() + 5) != "%PDF-")
        return base::Error("CRWebFormViewController", 2, base::localized("The page gave no PDF"));
    return base::FileManager::writeAtomically(file, base::ByteView(bytes.data(), bytes.size()));
}

// Puts the error's text in place of the first %@ of the localized format. A translation without
// that mark is returned as it stands, without the reason.
std::string failureText(const base::Error& error) {
    std::string format = base::localized("The PDF could not be saved: %@");
    auto at = format.find("%@");
    return at == std::string::npos ? format : format.replace(at, 2, error.localizedDescription());
}

} // namespace

// The injected lookup goes first; a name it does not know falls back to the named image of the UI
// layer.
ui::Image CRWebFormServices::icon(const std::string& name) const {
    if (iconImageWithName)
        if (auto image = iconImageWithName(name)) return *image;
    return ui::Image::named(name);
}

// transferFolder is not set here. Where it stays empty, the PDF export falls back to
// documentsFolder.
void CRWebFormServices::setFolders(const CRContainerPaths& paths) {
    scriptsFolder = paths.bundleResourcesPath();
    documentsFolder = paths.applicationDocumentsFolderPath();
    temporaryFolder = paths.applicationTemporaryFolderPath();
}

CRWebFormViewController::CRWebFormViewController(CRWebFormServices services) : m_services(std::move(services)) {}

CRWebFormViewController::~CRWebFormViewController() {
    // The handlers the bridge registered call it only while it is the web view's bridge.
    if (m_handler) m_handler->setWebView(nullptr);
    if (m_webView) {
        // The callbacks hold the form weakly, but emptying them also releases whatever else they
        // captured and keeps a web view that outlives the form from asking it anything.
        m_webView->setStateObserver({});
        m_webView->setNavigationPolicy({});
        m_webView->setNavigationResponsePolicy({});
        m_webView->setAuthenticationChallengeHandler({});
        m_webView->setJavaScriptPanelHandler({});
    }
}

// ---- creation

void CRWebFormViewController::configureController() {
    // Runs its body once, so the buttons and the bridge made by an earlier call are kept rather
    // than replaced when viewDidLoad calls it.
    if (std::exchange(m_configured, true)) return;
    std::weak_ptr<CRWebFormViewController> weak = std::static_pointer_cast<CRWebFormViewController>(shared_from_this());
    // Builds a button whose tap calls a member function through a weak reference: the button does
    // not keep the form alive, and a tap after the form has gone does nothing.
    auto item = [&](const char* icon, const char* id, const char* label, void (CRWebFormViewController::*action)()) {
        auto button = ui::BarButtonItem::withImage(m_services.icon(icon), ui::BarButtonItemStyle::Plain,
                                                   [weak, action](ui::BarButtonItem&) {
                                                       if (auto self = weak.lock()) ((*self).*action)();
                                                   });
        button->setAccessibilityIdentifier(std::string("webform.") + id);
        button->setAccessibilityLabel(base::localized(label));
        return button;
    };
    m_shareButton = item("shareIcon", "share", "Actions", &CRWebFormViewController::shareAction);
    m_textZoomButton = item("textZoomIcon", "textZoom", "Text Size", &CRWebFormViewController::textZoomAction);
    // Zero means that no size was chosen: applyTextZoom then leaves the page alone, and the text
    // size menu marks 100.
    m_textZoomValue = 0;
    m_forwardButton = item("forwardsIcon", "forward", "Forward", &CRWebFormViewController::forwardAction);
    m_backButton = item("backIcon", "back", "Back", &CRWebFormViewController::backAction);
    m_homeButton = item("homeIcon", "home", "Home", &CRWebFormViewController::homeAction);
    m_searchButton = item("searchIcon", "search", "Search", &CRWebFormViewController::searchButtonAction);
    makeCorvaneHandlerJS();
}

// Only creates the bridge. configureWebView gives it its services and its web view later, and
// until then it answers no message.
void CRWebFormViewController::makeCorvaneHandlerJS() { m_handler = std::make_unique<CRCorvaneHandlerJS>(); }

void CRWebFormViewController::viewDidLoad() {
    // The order matters: configureWebView registers the bridge made here, and applyTheme colours
    // the frame and the spinner that configureWebView creates.
    configureController();
    view()->setAccessibilityIdentifier("webform");
    if (auto theme = currentTheme()) view()->setBackgroundColor(theme->colorForName("newsTickerBackgroundColor"));
    configureWebView();
    createSearchToolbarController();
    updateNavigationButtons();
    applyTheme();
}

void CRWebFormViewController::configureWebView() {
    m_frame = std::make_shared<ui::WebFrameView>(view()->bounds());
    m_frame->setAccessibilityIdentifier("webform.content");
    view()->addSubview(m_frame);
    // Without a factory, or when it returns nothing, the form goes on without a page, which is why
    // the methods below test m_webView before they use it.
    if (m_services.makeWebView) m_webView = m_services.makeWebView(m_frame);
    if (m_webView) {
        std::weak_ptr<CRWebFormViewController> weak =
            std::static_pointer_cast<CRWebFormViewController>(shared_from_this());
        if (m_handler) {
            CRCorvaneHandlerJS::NavigationServices navigation;
            navigation.appScheme = m_services.appScheme;
            navigation.systemSchemes = m_services.systemSchemes;
            navigation.openURL = m_services.openURL;
            // Without an injected opener the address goes to the application object; text that
            // does not parse as a URL is dropped.
            if (!navigation.openURL)
                navigation.openURL = [](const std::string& url) {
                    if (auto parsed = base::URL::fromString(url)) ui::Application::shared().openURL(*parsed);
                };
            navigation.askBeforeOpening = [weak](const std::string& url, std::function<void(bool)> answer) {
                auto self = weak.lock();
                // Returning without an answer amounts to a no, because the bridge opens the link
                // only when its callback brings true.
                if (!self) return;
                auto alert = ui::AlertController::make(base::localized("Open in another app?"), url,
                                                       ui::AlertControllerStyle::Alert);
                alert->addAction(ui::AlertAction::make(base::localized("Cancel"), ui::AlertActionStyle::Cancel,
                                                       [answer](ui::AlertAction&) { answer(false); }));
                alert->addAction(ui::AlertAction::make(base::localized("Open"), ui::AlertActionStyle::Default,
                                                       [answer](ui::AlertAction&) { answer(true); }));
                self->presentAlertForPage(alert);
            };
            m_handler->setNavigationServices(std::move(navigation));
            m_handler->addScriptMessageHandlerForUserContentController(*m_webView);
        }
        // The callbacks below that owe the web view an answer give one even when the form has
        // gone: a navigation is cancelled, a login goes on without a credential and a dialog reads
        // as dismissed. Without that the web view would be left waiting.
        m_webView->setNavigationPolicy([weak](const web::NavigationAction& action) {
            auto self = weak.lock();
            return self ? self->decidePolicyForNavigationAction(action) : web::NavigationActionPolicy::Cancel;
        });
        m_webView->setNavigationResponsePolicy([weak](const web::NavigationResponse& response) {
            auto self = weak.lock();
            return self ? self->decidePolicyForNavigationResponse(response) : web::NavigationResponsePolicy::Cancel;
        });
        m_webView->setAuthenticationChallengeHandler(
            [weak](const web::AuthenticationChallenge& challenge, web::AuthenticationChallengeCompletion completion) {
                if (auto self = weak.lock())
                    self->didReceiveAuthenticationChallenge(challenge, std::move(completion));
                else
                    completion(web::AuthenticationChallengeDisposition::RejectProtectionSpace, std::nullopt);
            });
        m_webView->setJavaScriptPanelHandler(
            [weak](const web::JavaScriptPanel& panel, web::JavaScriptPanelCompletion given) {
                auto self = weak.lock();
                if (!self) return given(false, std::nullopt);
                // Answered once, by the panel's own buttons or by the offer to
                // show no more (which answers as a browser does: read, Cancel).
                auto once = std::make_shared<web::JavaScriptPanelCompletion>(std::move(given));
                const bool isAlert = panel.kind == web::JavaScriptPanelKind::Alert;
                const auto admission = self->admitPanel();
                // Nothing is shown: an alert is answered with true, a confirm or prompt with false
                // and no text, so the page's script can go on.
                if (admission == PanelAdmission::Refused) return (*once)(isAlert, std::nullopt);
                // Open until answered, or until its alert goes without an
                // answer (another panel took its place): either way the next
                // question is measured from then.
                struct OpenPanel {
                    std::weak_ptr<CRWebFormViewController> host;
                    std::string document;
                    bool closed = false;
                    void close() {
                        if (std::exchange(closed, true)) return;
                        if (auto self = host.lock()) self->panelAnswered(document);
                    }
                    // Runs when the last copy of completion goes. The alert's button closures hold
                    // such copies, so an alert taken down by code still lowers the open count.
                    // After a real answer closed is already true and nothing happens here.
                    ~OpenPanel() { close(); }
                };
                auto open = std::make_shared<OpenPanel>();
                open->host = weak;
                open->document = self->m_panels.document;
                auto completion = [once, open](bool accepted, std::optional<std::string> text) {
                    // Taken out before it is called, so a second tap, or a call from inside the
                    // first, finds nothing. close comes before call because the page may ask its
                    // next question within it, and that question must not see this panel as still
                    // open.
                    auto call = std::exchange(*once, nullptr);
                    if (!call) return;
                    open->close();
                    call(accepted, std::move(text));
                };
                switch (admission) {
                case PanelAdmission::Refused:
                    break;
                case PanelAdmission::OfferToStop:
                    // presentAlertForPage picks this up and adds the extra button. stopped is set
                    // before the page gets its answer, so a dialog the page opens straight
                    // afterwards is already refused.
                    self->m_pendingPanelStop = [weak, completion, isAlert] {
                        if (auto self = weak.lock()) self->m_panels.stopped = true;
                        completion(isAlert, std::nullopt);
                    };
                    break;
                case PanelAdmission::Shown:
                    break;
                }
                // The offer goes with this panel's alert only.
                struct ClearOffer {
                    CRWebFormViewController& host;
                    // Needed when a panel method presents no alert: the offer would otherwise
                    // appear on the next alert, perhaps a login, and its captured completion would
                    // keep this panel open.
                    ~ClearOffer() { host.m_pendingPanelStop = nullptr; }
                } clearOffer{*self};
                switch (panel.kind) {
                case web::JavaScriptPanelKind::Alert:
                    return self->runJavaScriptAlertPanel(panel.message, panel.frame,
                                                         [completion] { completion(true, std::nullopt); });
                case web::JavaScriptPanelKind::Confirm:
                    return self->runJavaScriptConfirmPanel(panel.message, panel.frame,
                                                           [completion](bool ok) { completion(ok, std::nullopt); });
                case web::JavaScriptPanelKind::Prompt:
                    return self->runJavaScriptTextInputPanel(panel.message, panel.defaultText, panel.frame,
                                                             [completion](std::optional<std::string> text) {
                                                                 // Cancel brings no text and so counts as not
                                                                 // accepted, while OK on an empty field brings an
                                                                 // empty string and counts as accepted. Moving from
                                                                 // an optional leaves it holding a value, so the
                                                                 // order in which the two arguments are evaluated
                                                                 // does not matter.
                                                                 completion(text.has_value(), std::move(text));
                                                             });
                }
            });
        m_webView->setStateObserver([weak](const web::WebView::State&) {
            if (auto self = weak.lock()) self->onStateChanged();
        });
        // Comes last because the bridge drops messages until its web view is set; by now the
        // navigation, login and dialog callbacks are in place.
        if (m_handler) m_handler->setWebView(m_webView.get());
    }
    // Transparent until the first load finishes or fails; showWebView then brings the frame in.
    m_frame->setAlpha(0);
    m_activityIndicator = std::make_shared<ui::ActivityIndicatorView>(ui::ActivityIndicatorStyle::Medium);
    m_activityIndicator->setAccessibilityIdentifier("webform.loading");
    view()->addSubview(m_activityIndicator);
}

// ---- loading

void CRWebFormViewController::loadWithUrl(const std::string& url) {
    std::weak_ptr<CRWebFormViewController> weak = std::static_pointer_cast<CRWebFormViewController>(shared_from_this());
    // The web view is looked up when the block runs, not when the load is requested, so a request
    // made before viewDidLoad still works if the web view exists by then.
    base::RunLoop::main().post([weak, url] {
        auto self = weak.lock();
        if (!self) return;
        // A plain path names one of the app's files, as a file address does.
        if (schemeOfURL(url) != "file" && !url.starts_with("/")) {
            if (self->m_webView) {
                // Another site's page gets none of the app's scripts.
                if (schemeOfURL(url) == "http" || schemeOfURL(url) == "https") self->m_webView->removeAllUserScripts();
                self->m_injectedSources.clear();
                self->m_webView->loadURL(url, [weak](base::Result<void> r) {
                    // Only a failure is handled here. A load that succeeds is noticed by
                    // onStateChanged.
                    if (auto s = weak.lock(); s && !r) s->didFailNavigation(r.error());
                });
            }
            return;
        }
        std::string path = filePathOfURL(url);
        // Set by the first file that loads; later files do not move it.
        if (!self->m_baseFolderURL) self->m_baseFolderURL = fs::path(path).parent_path().string();
        self->injectHandlerScript();
        if (!self->m_webView) return;
        std::string folder = self->readAccessFolderURL();
        // Set before the load starts, because the bridge judges both file navigations and message
        // senders by this folder. A page that started earlier would be measured against the
        // previous one.
        if (self->m_handler) self->m_handler->setTrustedFolder(folder);
        self->m_webView->loadFileURL(path, folder, [weak](base::Result<void> r) {
            if (auto s = weak.lock(); s && !r) s->didFailNavigation(r.error());
        });
    });
}

void CRWebFormViewController::load() {
    if (m_url) loadWithUrl(*m_url);
}

// Unlike loadWithUrl, this lets the caller name the folder. It is both what the web view may read
// and what the bridge trusts, so a wider folder widens both.
void CRWebFormViewController::loadWithFileURLAllowReadAccessURL(const std::string& fileURL,
                                                                const std::string& readAccessURL) {
    std::weak_ptr<CRWebFormViewController> weak = std::static_pointer_cast<CRWebFormViewController>(shared_from_this());
    base::RunLoop::main().post([weak, fileURL, readAccessURL] {
        auto self = weak.lock();
        if (!self) return;
        std::string path = filePathOfURL(fileURL);
        if (!self->m_baseFolderURL) self->m_baseFolderURL = fs::path(path).parent_path().string();
        self->injectHandlerScript();
        if (!self->m_webView) return;
        if (self->m_handler) self->m_handler->setTrustedFolder(filePathOfURL(readAccessURL));
        self->m_webView->loadFileURL(path, filePathOfURL(readAccessURL), [weak](base::Result<void> r) {
            if (auto s = weak.lock(); s && !r) s->didFailNavigation(r.error());
        });
    });
}

void CRWebFormViewController::loadHTMLStringWithString(const std::string& html) {
    // Empty text is ignored completely, so the page and the trusted folder stay as they are.
    if (html.empty() || !m_webView) return;
    // A page given as text is not one of the app's files: its messages are not answered.
    if (m_handler) m_handler->setTrustedFolder("");
    m_webView->loadHTMLString(html, "", {});
}

// For m_url "/a/b/form.html" this is "/a/b". When m_url names no file the base folder is used, and
// the documents folder only when no base folder is set.
std::string CRWebFormViewController::readAccessFolderURL() {
    if (m_url && (schemeOfURL(*m_url) == "file" || m_url->starts_with("/")))
        return fs::path(filePathOfURL(*m_url)).parent_path().string();
    return m_baseFolderURL.value_or(m_services.documentsFolder);
}

bool CRWebFormViewController::pageLoadsHandlerScript(const std::string& pageText) {
    // Counted in characters, not bytes: a page of multi-byte text is cut at
    // the same place the page's reader cuts it.
    size_t end = 0, characters = 0;
    while (end < pageText.size() && characters < kScriptCheckLength) {
        auto b = static_cast<unsigned char>(pageText[end]);
        // The first byte tells how long the character is: "é" is 0xC3 0xA9, and 0xC3 >> 5 is 6, so
        // end moves on by 2. A stray byte counts as one character of one byte, so the loop moves
        // forward on broken text too.
        end += b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
        ++characters;
    }
    // [\s\S] also matches line breaks, so a tag spread over several lines is found. The pattern is
    // static because compiling it for each page would be wasted work.
    static const std::regex pattern(R"(<script.*?src=[\s\S]*"[\s\S]*(corvane_Handler.js)[\s\S]*")");
    // A character cut off at the end of the text can carry end past it: a last byte of 0xE2 adds 3
    // where one byte is left. Hence the cap.
    return std::regex_search(pageText.substr(0, std::min(end, pageText.size())), pattern);
}

// A folder that is not set and a file that cannot be read look the same to the caller, which goes
// on without the script.
std::optional<std::string> CRWebFormViewController::readScriptResource(const std::string& name) const {
    if (m_services.scriptsFolder.empty()) return std::nullopt;
    auto text = base::FileManager::readText((fs::path(m_services.scriptsFolder) / (name + ".js")).string());
    if (!text) return std::nullopt;
    return *text;
}

void CRWebFormViewController::injectHandlerScript() {
    // Works from m_url, not from the address being loaded, so without m_url no script is added. A
    // page that cannot be read, is empty or already loads the handler script is left alone too.
    if (!m_url || !m_webView) return;
    auto page = base::FileManager::readText(filePathOfURL(*m_url));
    if (!page || page->empty()) return;
    if (pageLoadsHandlerScript(*page)) return;
    for (const char* name : {"corvane_Handler", "corvane"}) {
        auto source = readScriptResource(name);
        if (!source) {
            LOG_INFO("Cannot inject corvane files %@", name);
            // A missing script is skipped on its own and does not hold back the other.
            continue;
        }
        // Into the page itself only: a frame inside it may be another site's.
        m_webView->addUserScript(web::UserScript{*source, web::UserScriptInjectionTime::AtDocumentStart, true});
        m_injectedSources.push_back(*source);
    }
}

// ---- navigation

web::NavigationActionPolicy CRWebFormViewController::decidePolicyForNavigationAction(
    const web::NavigationAction& action) {
    // The bridge decides first, and nothing below turns its refusal into a load. Without a bridge
    // each navigation is allowed.
    auto policy = m_handler ? m_handler->wkWebViewShouldStartLoadWithRequestNavigationType(action)
                            : web::NavigationActionPolicy::Allow;
    if (policy != web::NavigationActionPolicy::Allow) {
        // A refused navigation need not be followed by a finished load, so the spinner is stopped
        // here.
        if (m_activityIndicator) m_activityIndicator->stopAnimating();
        return policy;
    }
    // The page leaves the app's files for another site: the bridge script stays behind.
    std::string scheme = schemeOfURL(action.url);
    // Main frame only: a frame of another site inside one of the app's pages must not cost that
    // page its scripts.
    if (action.isMainFrame && (scheme == "http" || scheme == "https") && m_webView) {
        m_webView->removeAllUserScripts();
        m_injectedSources.clear();
    }
    return policy;
}

web::NavigationResponsePolicy CRWebFormViewController::decidePolicyForNavigationResponse(
    const web::NavigationResponse&) {
    // Lets each response through. The passport form overrides this method to stop at a 204.
    return web::NavigationResponsePolicy::Allow;
}

void CRWebFormViewController::onStateChanged() {
    if (!m_webView) return;
    bool loading = m_webView->isLoading();
    // Only a change of the loading flag counts. Without this test, repeated reports of an idle
    // page would each pass for a finished load and raise m_historyIndex.
    if (loading == m_loading) return;
    m_loading = loading;
    if (loading) {
        didStartProvisionalNavigation();
        return;
    }
    // Three finished loads give index 3 and depth 3. Back then sets the index to 1 and its
    // finished load makes it 2, so Back (2 > 1) and Forward (2 < 3) are both enabled.
    ++m_historyIndex;
    m_historyDepth = std::max(m_historyDepth, m_historyIndex);
    didFinishNavigation();
}

void CRWebFormViewController::didStartProvisionalNavigation() {
    if (m_activityIndicator) m_activityIndicator->startAnimating();
}

void CRWebFormViewController::didFinishNavigation() {
    if (m_activityIndicator) m_activityIndicator->stopAnimating();
    // Applied before didFinishLoadingPage shows the frame, so a chosen text size is set by the
    // time the page appears.
    applyTextZoom();
    didFinishLoadingPage();
    updateNavigationButtons();
}

void CRWebFormViewController::didFailNavigation(const base::Error& error) {
    // A page the form itself replaced (it loaded another before the first
    // came) is no failure: the one asked for last is loading.
    if ((error.domain() == web::kWebErrorDomain && error.code() == web::kWebErrorSuperseded) || stoppedOnPurpose())
        LOG_DEBUG("[webform] %@", error.localizedDescription());
    else
        LOG_ERROR("[webform] %@", error.localizedDescription());
    // Cleared here so that a later report of an idle page is not taken for a finished load, which
    // would raise the history index.
    m_loading = false;
    if (m_activityIndicator) m_activityIndicator->stopAnimating();
    // Also needed after a failure, since the frame starts out transparent and would otherwise stay
    // so.
    showWebView();
    updateNavigationButtons();
}

void CRWebFormViewController::didFinishLoadingPage() { showWebView(); }

void CRWebFormViewController::updateNavigationButtons() {
    // The web layer keeps the history; the host knows only whether one step
    // back or forward exists within what it has shown.
    if (m_backButton) m_backButton->setEnabled(m_historyIndex > 1);
    if (m_forwardButton) m_forwardButton->setEnabled(m_historyIndex < m_historyDepth);
}

void CRWebFormViewController::backAction() {
    if (!m_webView || m_historyIndex <= 1) return;
    m_historyIndex -= 2; // the finished load counts one again
    m_webView->goBack();
}

void CRWebFormViewController::forwardAction() {
    if (!m_webView || m_historyIndex >= m_historyDepth) return;
    // The index is not touched here: the finished load adds the one step.
    m_webView->goForward();
}

void CRWebFormViewController::showWebView() {
    if (!m_frame) return;
    // Undoes both ways of hiding: configureWebView sets only the alpha to 0, while hideWebView
    // also sets the hidden flag.
    m_frame->setAlpha(1);
    m_frame->setHidden(false);
}

void CRWebFormViewController::hideWebView() {
    if (!m_frame) return;
    m_frame->setAlpha(0);
    m_frame->setHidden(true);
}

// ---- sign-in challenges

void CRWebFormViewController::presentAlertForPage(std::shared_ptr<ui::AlertController> alert) {
    // Taken rather than read, so that one alert at most carries the offer. It has to be pending
    // before this call, which is why the dialog callback sets it before it runs the panel.
    if (auto stop = std::exchange(m_pendingPanelStop, nullptr)) {
        alert->addAction(ui::AlertAction::make(base::localized("Don't show more dialogs from this page"),
                                               ui::AlertActionStyle::Destructive,
                                               [stop](ui::AlertAction&) { stop(); }));
    }
    // The alert needs the place of whatever is presented now, so that goes first, without
    // animation. A page dialog removed this way has not been answered; its panel closes when the
    // alert's closures are released.
    if (presentedViewController()) dismissViewController(false);
    presentViewController(std::move(alert), true);
}

// A monotonic clock, so a change of the device's time can neither stretch nor shorten the gap
// between dialogs. An injected clock goes before the current one.
base::MonoTime CRWebFormViewController::monotonicNow() const {
    return (m_services.clock ? *m_services.clock : base::Clock::current()).monotonicNow();
}

// Decides what becomes of the page's next dialog and, unless it is refused, counts it as open.
// panelAnswered has to balance that count, or each later dialog of the document would seem to
// follow at once.
CRWebFormViewController::PanelAdmission CRWebFormViewController::admitPanel() {
    // Counted per document: a page that loads another starts afresh.
    const std::string document = m_webView ? m_webView->url() : std::string();
    if (document != m_panels.document) {
        // The reset also lifts a stop, so "don't show more" holds for one document and not for the
        // whole form.
        m_panels = PanelBurst{};
        m_panels.document = document;
    }
    if (m_panels.stopped) return PanelAdmission::Refused;
    // A dialog follows at once when another is still open or when the last one closed no longer
    // than kPanelBurstGap ago. After a longer pause the row starts again at 1.
    const bool followsAtOnce =
        m_panels.open > 0 || (m_panels.lastAnswered && monotonicNow() - *m_panels.lastAnswered <= kPanelBurstGap);
    m_panels.inARow = followsAtOnce ? m_panels.inARow + 1 : 1;
    // A page that keeps asking (a loop of alerts) would hold the screen
    // forever: past a few in a row each one offers to stop them, and past a
    // few more they stop without asking, so the bar stays in reach.
    if (m_panels.inARow > kPanelBurstStop) {
        // Reached when the count is above kPanelBurstStop; a count equal to the limit is still
        // admitted. Returning before open is raised matters, because a refused dialog has no panel
        // that would lower the count again.
        m_panels.stopped = true;
        return PanelAdmission::Refused;
    }
    ++m_panels.open;
    return m_panels.inARow > kPanelBurstOffer ? PanelAdmission::OfferToStop : PanelAdmission::Shown;
}

void CRWebFormViewController::panelAnswered(const std::string& document) {
    // An answer to a dialog of a document the page has left counts for nothing.
    if (document != m_panels.document || m_panels.open == 0) return;
    --m_panels.open;
    // Measured from the moment the dialog closed, so the time the user spends reading does not use
    // up the gap.
    m_panels.lastAnswered = monotonicNow();
}

void CRWebFormViewController::runJavaScriptAlertPanel(const std::string& message, const web::FrameInfo& frame,
                                                      std::function<void()> completion) {
    // Titled with the frame's host where it has one, so that a frame of
    // another site cannot speak as the app.
    std::string host = hostOfURL(frame.url);
    auto alert = ui::AlertController::make(host.empty() ? base::localized("Info") : host, message,
                                           ui::AlertControllerStyle::Alert);
    // Kept in a shared holder because the button's closure may be copied, and all copies must see
    // that the answer was given. The first tap empties it, so completion runs once at most.
    auto once = std::make_shared<std::function<void()>>(std::move(completion));
    alert->addAction(
        ui::AlertAction::make(base::localized("OK"), ui::AlertActionStyle::Default, [once](ui::AlertAction&) {
            if (auto call = std::exchange(*once, nullptr)) call();
        }));
    presentAlertForPage(alert);
}

void CRWebFormViewController::runJavaScriptConfirmPanel(const std::string& message, const web::FrameInfo& frame,
                                                        std::function<void(bool)> completion) {
    // m_alertController remembers confirm and prompt panels only. A plain alert or a login still
    // on screen is taken down by presentAlertForPage instead.
    if (m_alertController && m_alertController->presentingViewController())
        m_alertController->dismissViewController(false);
    auto alert = ui::AlertController::make(hostOfURL(frame.url), message, ui::AlertControllerStyle::Alert);
    auto once = std::make_shared<std::function<void(bool)>>(std::move(completion));
    alert->addAction(ui::AlertAction::make("Cancel", ui::AlertActionStyle::Cancel, [once](ui::AlertAction&) {
        if (auto call = std::exchange(*once, nullptr)) call(false);
    }));
    alert->addAction(ui::AlertAction::make("OK", ui::AlertActionStyle::Default, [once](ui::AlertAction&) {
        if (auto call = std::exchange(*once, nullptr)) call(true);
    }));
    m_alertController = alert;
    presentAlertForPage(alert);
}

void CRWebFormViewController::runJavaScriptTextInputPanel(const std::string& prompt,
                                                          const std::optional<std::string>& defaultText,
                                                          const web::FrameInfo& frame,
                                                          std::function<void(std::optional<std::string>)> completion) {
    if (m_alertController && m_alertController->presentingViewController())
        m_alertController->dismissViewController(false);
    auto alert = ui::AlertController::make(hostOfURL(frame.url), prompt, ui::AlertControllerStyle::Alert);
    std::string initial = defaultText.value_or("");
    alert->addTextFieldWithConfigurationHandler([initial](ui::TextField& field) { field.setText(initial); });
    auto once = std::make_shared<std::function<void(std::optional<std::string>)>>(std::move(completion));
    // Weak, because the alert owns its actions: an OK closure that owned the alert in return would
    // keep both from being freed.
    std::weak_ptr<ui::AlertController> weakAlert = alert;
    alert->addAction(ui::AlertAction::make("Cancel", ui::AlertActionStyle::Cancel, [once](ui::AlertAction&) {
        if (auto call = std::exchange(*once, nullptr)) call(std::nullopt);
    }));
    alert->addAction(ui::AlertAction::make("OK", ui::AlertActionStyle::Default, [once, weakAlert](ui::AlertAction&) {
        auto call = std::exchange(*once, nullptr);
        if (!call) return;
        auto alert = weakAlert.lock();
        // An empty field still gives a string, so the page can tell it from Cancel. No text is
        // returned only when the alert or its field is gone.
        call(alert && !alert->textFields().empty() ? std::optional(alert->textFields()[0]->text()) : std::nullopt);
    }));
    m_alertController = alert;
    presentAlertForPage(alert);
}

void CRWebFormViewController::didReceiveAuthenticationChallenge(const web::AuthenticationChallenge& challenge,
                                                                web::AuthenticationChallengeCompletion completion) {
    using Disposition = web::AuthenticationChallengeDisposition;
    switch (decideHostChallenge(challengeFacts(challenge))) {
    case CRChallengeAnswer::DefaultHandling: return completion(Disposition::PerformDefaultHandling, std::nullopt);
    // decideHostChallenge does not return UseServiceCredential. Listing it with Reject completes
    // the switch and ensures that an ordinary page is given no service account.
    case CRChallengeAnswer::Reject:
    case CRChallengeAnswer::UseServiceCredential: return completion(Disposition::RejectProtectionSpace, std::nullopt);
    case CRChallengeAnswer::AskUser: break;
    }
    // The host that asks, as the server named it: never the page's own claim.
    auto alert = ui::AlertController::make("Authentication Required", challenge.protectionSpace.host,
                                           ui::AlertControllerStyle::Alert);
    alert->addTextFieldWithConfigurationHandler(
        [](ui::TextField& field) { field.setPlaceholder(base::localized("User")); });
    alert->addTextFieldWithConfigurationHandler([](ui::TextField& field) {
        field.setPlaceholder(base::localized("Password"));
        field.setSecureTextEntry(true);
    });
    // Cancel and Login each need the one completion that was moved in, so their closures share it.
    auto shared = std::make_shared<web::AuthenticationChallengeCompletion>(std::move(completion));
    std::weak_ptr<ui::AlertController> weakAlert = alert;
    alert->addAction(
        ui::AlertAction::make(base::localized("Cancel"), ui::AlertActionStyle::Cancel, [shared](ui::AlertAction&) {
            (*shared)(Disposition::RejectProtectionSpace, std::nullopt);
        }));
    alert->addAction(ui::AlertAction::make(
        base::localized("Login"), ui::AlertActionStyle::Default, [shared, weakAlert](ui::AlertAction&) {
            auto alert = weakAlert.lock();
            // Both fields must exist before they are read by position: user first, password
            // second, in the order they were added above.
            if (!alert || alert->textFields().size() < 2)
                return (*shared)(Disposition::RejectProtectionSpace, std::nullopt);
            (*shared)(Disposition::UseCredential,
                      web::URLCredential{alert->textFields()[0]->text(), alert->textFields()[1]->text()});
        }));
    presentAlertForPage(alert);
}

// ---- popovers and the actions menu

void CRWebFormViewController::presentPopover(const std::shared_ptr<ui::ViewController>& content,
                                             const std::shared_ptr<ui::BarButtonItem>& item) {
    CRUtilitiesUI::showControllerAsPopoverFromParentControllerBarButtonItem(content, this, item);
}

// menuViewControllerDidSelectMenuItem compares these ids, so an item added here needs its own
// branch there or a tap on it does nothing.
std::vector<std::shared_ptr<CRMenuItem>> CRWebFormViewController::menuItems() {
    return {CRMenuItem::menuItemWithItemIdTitleItemObjectImage(kPrintActionItemId, base::localized("Print"), {},
                                                               std::nullopt),
            CRMenuItem::menuItemWithItemIdTitleItemObjectImage("pdfAction", base::localized("Save as PDF"), {},
                                                               std::nullopt)};
}

void CRWebFormViewController::shareAction() {
    auto menu = std::make_shared<CRPopoverMenuViewController>(m_services.themeManager);
    menu->initMenuItems();
    // No row has the index -1, so none is marked as current, unlike in the text size menu.
    menu->setMenuItemIndex(-1);
    menu->setTitleText(base::localized("Actions"));
    for (auto& item : menuItems()) menu->menuItems().push_back(item);
    menu->setDelegate(std::static_pointer_cast<CRWebFormViewController>(shared_from_this()));
    std::weak_ptr<CRWebFormViewController> weak = std::static_pointer_cast<CRWebFormViewController>(shared_from_this());
    // The block holds the menu strongly, since nothing else here owns it until it is presented,
    // but the form weakly, so a form that closes first is not kept alive.
    base::RunLoop::main().post([weak, menu] {
        if (auto self = weak.lock()) self->presentPopover(menu, self->m_shareButton);
    });
}

void CRWebFormViewController::menuViewControllerDidSelectMenuItem(CRPopoverMenuViewController&, CRMenuItem& item) {
    if (item.itemId() == kPrintActionItemId) {
        // The menu is still presented at this point and has to make room for the print step or the
        // result alert.
        if (presentedViewController()) dismissViewController(true);
        presentPrintController(std::string("Print"));
    } else if (item.itemId() == "pdfAction") {
        if (presentedViewController()) dismissViewController(true);
        std::string title = webView() ? webView()->title() : std::string();
        // The transfer folder is preferred, then the documents folder. With neither set the export
        // ends with a log entry and no alert.
        std::string folder = m_services.transferFolder.empty() ? m_services.documentsFolder : m_services.transferFolder;
        if (folder.empty()) {
            LOG_WARN("[WebForm] No folder to export the page's PDF into");
            return;
        }
        std::string file =
            (fs::path(folder) / (pdfFileNameForTitle(title.empty() ? this->title() : title) + ".pdf")).string();
        std::weak_ptr<CRWebFormViewController> weak =
            std::static_pointer_cast<CRWebFormViewController>(shared_from_this());
        // Writes an A4 page without margins. Only the alert about the result needs the form, hence
        // the weak reference.
        writePDF(file, false, 0, 0, 0, 0, [weak](base::Result<void> written) {
            auto self = weak.lock();
            if (!self) return;
            auto alert = written ? ui::AlertController::make(base::localized("Info"),
                                                             base::localized("Exported PDF to Transfer"),
                                                             ui::AlertControllerStyle::Alert)
                                 : ui::AlertController::make(base::localized("Error"), failureText(written.error()),
                                                             ui::AlertControllerStyle::Alert);
            alert->addAction(ui::AlertAction::make(base::localized("OK"), ui::AlertActionStyle::Default));
            self->presentAlertForPage(alert);
        });
    }
}

// Makes one plain file name out of any title. "../a/b" first becomes ".._a_b" and then, without
// its leading dots, "_a_b", so the result can neither leave the folder nor be a hidden file. A
// title with nothing left gives "Page".
std::string CRWebFormViewController::pdfFileNameForTitle(const std::string& title) {
    std::string name;
    for (char c : title) {
        if (c == '/' || c == '\\' || c == '\0' || static_cast<unsigned char>(c) < 0x20)
            name += '_';
        else
            name += c;
    }
    while (!name.empty() && (name.front() == '.' || name.front() == ' ')) name.erase(0, 1);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    // The limit is in bytes. A long row of "é", two bytes each, is cut to 200; the loop then drops
    // the trailing 0xA9 and the next line its 0xC3, which leaves 198 bytes, or 99 whole
    // characters.
    if (name.size() > 200) {
        name.resize(200);
        // Not in the middle of a character.
        while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80) name.pop_back();
        if (!name.empty() && static_cast<unsigned char>(name.back()) >= 0xC0) name.pop_back();
    }
    return name.empty() ? std::string("Page") : name;
}

void CRWebFormViewController::presentPrintController(const std::optional<std::string>& title,
                                                     std::function<void()> completion) {
    std::weak_ptr<CRWebFormViewController> weak = std::static_pointer_cast<CRWebFormViewController>(shared_from_this());
    base::RunLoop::main().post([weak, title, completion] {
        auto self = weak.lock();
        if (!self || !self->m_handler) return;
        auto job = self->m_handler->printInteractionControllerWithTitle(title);
        if (!job || !job->webView) return;
        // With a print service the PDF is only handed on, so it goes to the temporary folder.
        // Without one the file itself is the result and goes where exports go.
        std::string folder = self->m_services.printPDF ? self->m_services.temporaryFolder
                                                       : (self->m_services.transferFolder.empty()
                                                              ? self->m_services.documentsFolder
                                                              : self->m_services.transferFolder);
        if (folder.empty()) {
            LOG_WARN("[WebForm] No folder to print the page into");
            return;
        }
        std::string file =
            (fs::path(folder) / (pdfFileNameForTitle(job->jobName.empty() ? "Print" : job->jobName) + ".pdf")).string();
        // The job is copied into the callback, because the optional ends with this block while the
        // PDF may arrive later.
        job->webView->createPDF(job->configuration, [weak, file, job = *job, completion](base::Result<base::Data> pdf) {
            auto self = weak.lock();
            // Once the form has gone nothing is written or printed here, unlike in writePDF.
            if (!self) return;
            base::Result<void> written = writePDFData(file, pdf);
            if (!written) {
                LOG_ERROR("[webform] printing failed: %@", written.error().localizedDescription());
                auto alert = ui::AlertController::make(base::localized("Error"), failureText(written.error()),
                                                       ui::AlertControllerStyle::Alert);
                alert->addAction(ui::AlertAction::make(base::localized("OK"), ui::AlertActionStyle::Default));
                self->presentAlertForPage(alert);
            } else if (self->m_services.printPDF) {
                self->m_services.printPDF(file, job.jobName);
            }
            // Posted after a failed PDF as well as after a good one. The early returns above end
            // without it.
            if (completion) base::RunLoop::main().post(completion);
        });
    });
}

void CRWebFormViewController::writePDF(const std::string& filePath, bool usLetter, double marginTop, double marginLeft,
                                       double marginBottom, double marginRight,
                                       std::function<void(base::Result<void>)> completion) {
    // Here completion runs before writePDF returns, so callers must be ready for an answer during
    // the call itself.
    if (!m_webView) {
        if (completion)
            completion(base::Error("CRWebFormViewController", 1, base::localized("There is no page to write")));
        return;
    }
    web::PDFConfiguration configuration = usLetter ? web::PDFConfiguration::letter() : web::PDFConfiguration::a4();
    configuration.marginTop = marginTop;
    configuration.marginLeft = marginLeft;
    configuration.marginBottom = marginBottom;
    configuration.marginRight = marginRight;
    // The form is not captured, so a PDF that arrives is written and reported whether or not the
    // form still exists.
    m_webView->createPDF(configuration, [filePath, completion](base::Result<base::Data> pdf) {
        base::Result<void> written = writePDFData(filePath, pdf);
        if (!written) LOG_ERROR("[webform] the PDF was not written: %@", written.error().localizedDescription());
        if (completion) completion(std::move(written));
    });
}

// ---- search and text zoom

void CRWebFormViewController::createSearchToolbarController() {
    std::weak_ptr<CRWebFormViewController> weak = std::static_pointer_cast<CRWebFormViewController>(shared_from_this());
    // Built once but not yet added to the view; setSearchToolbarVisible adds and removes it, and
    // the text in the bar survives in between.
    m_searchToolbar = std::make_shared<ui::View>(ui::Rect(0, 0, view()->bounds().size.width, kSearchToolbarHeight));
    m_searchToolbar->setAccessibilityIdentifier("webform.searchToolbar");
    m_searchBar = std::make_shared<ui::SearchBar>();
    m_searchBar->setAccessibilityIdentifier("webform.searchText");
    m_searchBar->setPlaceholder(base::localized("Search"));
    m_searchBar->setDelegate(std::static_pointer_cast<CRWebFormViewController>(shared_from_this()));
    m_searchToolbar->addSubview(m_searchBar);
    auto button = [&](const char* id, const char* title, void (CRWebFormViewController::*action)()) {
        auto b = std::make_shared<ui::Button>();
        b->setTitleForState(base::localized(title));
        b->setAccessibilityIdentifier(std::string("webform.search.") + id);
        b->addAction(ui::ControlEvent::TouchUpInside, [weak, action](ui::Control&) {
            if (auto self = weak.lock()) ((*self).*action)();
        });
        m_searchToolbar->addSubview(b);
    };
    button("previous", "Previous", &CRWebFormViewController::searchToolbarDidTapPrevious);
    button("next", "Next", &CRWebFormViewController::searchToolbarDidTapNext);
    button("cancel", "Cancel", &CRWebFormViewController::searchToolbarDidTapCancel);
}

void CRWebFormViewController::setSearchToolbarVisible(bool visible) {
    // A repeated call stops here, so showing the toolbar twice does not search again or take the
    // keyboard a second time.
    if (!m_searchToolbar || visible == m_searchToolbarVisible) return;
    m_searchToolbarVisible = visible;
    if (visible) {
        view()->addSubview(m_searchToolbar);
        if (m_frame) {
            auto frame = view()->bounds();
            frame.origin.y += kSearchToolbarHeight;
            // In a view 800 high the page starts at 70 and is 730 high. A view lower than the
            // toolbar gives 0 rather than a negative height.
            frame.size.height = std::max(0.0, frame.size.height - kSearchToolbarHeight);
            m_frame->setFrame(frame);
        }
        m_searchBar->becomeFirstResponder();
        // Cancel removes the highlights but leaves the text in the bar, so opening the toolbar
        // again has to repeat the search.
        if (!m_searchBar->text().empty()) highlightAllOccurrences(m_searchBar->text());
        if (m_searchButton) m_searchButton->setEnabled(false);
    } else {
        m_searchToolbar->removeFromSuperview();
        if (m_frame) m_frame->setFrame(view()->bounds());
        if (m_searchButton) m_searchButton->setEnabled(true);
    }
}

// For calls whose result does not matter. Script errors are dropped too, so a call to a function
// the page does not have passes without notice.
void CRWebFormViewController::evaluate(const std::string& script) {
    if (m_webView) m_webView->evaluateJavaScript(script, [](base::Result<base::Value>) {});
}

// Works in two steps: the script file is evaluated first, and the search is called from that
// callback, so it cannot run before the file has. Both are repeated for each search, because a
// newly loaded page has lost earlier definitions. If a step fails, completion is not called.
void CRWebFormViewController::highlightAllOccurrences(const std::string& text,
                                                      std::function<void(const base::Value&)> completion) {
    if (!m_webView) return;
    auto global = readScriptResource("CRJSWebViewGlobal");
    if (!global) return;
    std::weak_ptr<CRWebFormViewController> weak = std::static_pointer_cast<CRWebFormViewController>(shared_from_this());
    m_webView->evaluateJavaScript(*global, [weak, text, completion](base::Result<base::Value> defined) {
        auto self = weak.lock();
        if (!self || !defined || !self->m_webView) return;
        // The search text reaches the page as a literal, whatever it holds.
        auto call = web::ScriptCall::make("CRJS_HighlightAllOccurencesOfString", {base::Value(text)});
        if (!call) return;
        self->m_webView->evaluateJavaScript(*call, [completion](base::Result<base::Value> result) {
            if (result && completion) completion(*result);
        });
    });
}

void CRWebFormViewController::nextSearchHit() { evaluate("CRJS_NextEntry()"); }
void CRWebFormViewController::previousSearchHit() { evaluate("CRJS_PreviousEntry()"); }

void CRWebFormViewController::searchToolbarDidTapCancel() {
    evaluate("CRJS_RemoveAllHighlights()");
    setSearchToolbarVisible(false);
}

void CRWebFormViewController::searchToolbarTextDidChange(const std::string& text) {
    if (!text.empty())
        highlightAllOccurrences(text);
    else
        evaluate("CRJS_RemoveAllHighlights()");
}

void CRWebFormViewController::textZoomAction() {
    // Steps of the text size, as the zoom popover offers them.
    auto menu = std::make_shared<CRPopoverMenuViewController>(m_services.themeManager);
    menu->initMenuItems();
    menu->setTitleText(base::localized("Text Size"));
    // With no size chosen, 100 is marked. A value outside the list, such as 110, matches no row,
    // and the menu's index is then left as it was.
    int current = static_cast<int>(m_textZoomValue > 0 ? m_textZoomValue : 100);
    int index = 0;
    for (int percent : {75, 100, 125, 150, 200}) {
        // The percentage travels as an int in the item, and the delegate reads it back with
        // any_cast<int>. Another type here would make a tap close the menu without changing the
        // size.
        menu->menuItems().push_back(CRMenuItem::menuItemWithItemIdTitleItemObjectImage(
            "textZoom." + std::to_string(percent), std::to_string(percent) + " %", percent, std::nullopt));
        if (percent == current) menu->setMenuItemIndex(index);
        ++index;
    }
    // A delegate of its own, because the form already serves as the delegate of the actions menu
    // and knows only that menu's ids. It points back weakly, since the form holds it in
    // m_textZoomDelegate and a strong pointer would close a cycle.
    struct Delegate : CRPopoverMenuViewControllerDelegate {
        std::weak_ptr<CRWebFormViewController> host;
        void menuViewControllerDidSelectMenuItem(CRPopoverMenuViewController& menu, CRMenuItem& item) override {
            auto self = host.lock();
            if (!self) return;
            if (auto* percent = std::any_cast<int>(&item.itemObject())) self->didChangeTextZoomValue(*percent);
            menu.dismissViewController(true);
        }
    };
    auto delegate = std::make_shared<Delegate>();
    delegate->host = std::static_pointer_cast<CRWebFormViewController>(shared_from_this());
    // Held by the form so that it outlives this method, whether or not the menu keeps its delegate
    // alive.
    m_textZoomDelegate = delegate;
    menu->setDelegate(delegate);
    presentPopover(menu, m_textZoomButton);
}

void CRWebFormViewController::didChangeTextZoomValue(double value) {
    setTextZoomValue(value);
    applyTextZoom();
}

void CRWebFormViewController::applyTextZoom() {
    double value = textZoomValue();
    // Zero stands for no choice, so the page keeps its own size. Below, a fraction is cut off:
    // 112.5 is applied as 112.
    if (value <= 0 || !m_webView) return;
    m_webView->setTextZoom(static_cast<int>(value));
}

// ---- theming

std::shared_ptr<CRUITheme> CRWebFormViewController::currentTheme() const {
    return m_services.themeManager ? m_services.themeManager->currentTheme() : nullptr;
}

void CRWebFormViewController::applyTheme() {
    auto theme = currentTheme();
    // Without a theme manager or a current theme the views keep the colours they have.
    if (!theme) return;
    theme->customizeView(*view());
    if (m_activityIndicator) theme->customizeActivityIndicator(*m_activityIndicator);
    auto background = theme->colorForName("newsTickerBackgroundColor");
    // Set after customizeView, so this colour wins over a background the theme may have given the
    // view. The frame gets the same colour, so the two match where the page leaves room.
    view()->setBackgroundColor(background);
    if (m_frame) m_frame->setBackgroundColor(background);
}

} // namespace corvane
