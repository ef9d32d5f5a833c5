#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/CRPopoverMenuViewController.h"
#include "base/Clock.h"
#include "base/Error.h"
#include "eforms/web/CRCorvaneHandlerJS.h"
#include "eforms/web/CRWebChallengePolicy.h"
#include "ui/Image.h"
#include "ui/SearchBarDelegate.h"
#include "ui/ViewController.h"
#include "web/WebTypes.h"

namespace ui {
class ActivityIndicatorView;
class AlertController;
class BarButtonItem;
class SearchBar;
class View;
class WebFrameView;
} // namespace ui
namespace web {
class WebView;
}

namespace corvane {

class CRContainerPaths;
class CRMenuItem;
class CRThemeManager;
class CRUITheme;

// What a web-page host needs of the app, handed down by whoever creates it.
struct CRWebFormServices {
    // Makes the web view that shows the pages in `frame`; without it the host shows nothing.
    std::function<std::unique_ptr<web::WebView>(std::shared_ptr<ui::WebFrameView> frame)> makeWebView;
    // The app's icon of a name; none: the image asset of that name.
    std::function<std::optional<ui::Image>(const std::string& name)> iconImageWithName;
    // Where the page scripts of the app's resources are ("corvane_Handler.js",
    // "corvane.js", "CRJSWebViewGlobal.js"): the bundle's resources; empty:
    // no script is found.
    std::string scriptsFolder;
    // Where a page's PDF is written: the transfer area's folder; empty: the
    // documents folder.
    std::string transferFolder;
    // The app's documents folder: what a page without a folder of its own
    // may read. Empty: such a page reads nothing, and no PDF is written
    // without a transfer folder.
    std::string documentsFolder;
    // The app's temporary folder, where a page printed through `printPDF` is
    // written first; empty: such a page is not printed.
    std::string temporaryFolder;
    // The app's URL scheme and the other schemes it hands to the system.
    std::string appScheme = "corvane";
    std::vector<std::string> systemSchemes;
    // Opens the app's own links and the system's; empty: ui::Application::openURL.
    std::function<void(const std::string& url)> openURL;
    // Opens a written PDF in the desktop's print dialog; empty: printing saves
    // the PDF into the transfer folder and says where.
    std::function<void(const std::string& pdfPath, const std::string& jobName)> printPDF;
    // Optional: the app's themes (none: the host keeps the platform's colours).
    std::shared_ptr<CRThemeManager> themeManager;
    // The time a page's dialogs are measured by; none: the run loop's clock.
    std::shared_ptr<base::Clock> clock;

    ui::Image icon(const std::string& name) const;
    // The scripts, documents and temporary folders as the container has them.
    void setFolders(const CRContainerPaths& paths);
};

// The screen of one web page; every HTML screen is this class or a subclass.
// It owns the web view, the page's bridge, the bar items subclasses place,
// the search bar, the text zoom and the alerts, menus and printing that go
// with them.
//
// Rights of pages: a file page reads only its own folder (never the
// container root or its Library, which the web layer refuses too); the
// bridge answers only the main frame of the page the host loaded from the
// app's files; another site's page gets no bridge script and no handler.
// Text put into a page's script is always a literal of web::ScriptCall.
class CRWebFormViewController : public ui::ViewController,
                                public CRPopoverMenuViewControllerDelegate,
                                public ui::SearchBarDelegate {
public:
    static constexpr const char* kPrintActionItemId = "printAction";

    explicit CRWebFormViewController(CRWebFormServices services);
    ~CRWebFormViewController() override;
    const char* typeName() const override { return "CRWebFormViewController"; }

    const CRWebFormServices& services() const { return m_services; }

    // ---- data
    web::WebView* webView() const { return m_webView.get(); }
    const std::shared_ptr<ui::WebFrameView>& frameView() const { return m_frame; }
    const std::shared_ptr<ui::ActivityIndicatorView>& activityIndicator() const { return m_activityIndicator; }
    const std::optional<std::string>& url() const { return m_url; }
    void setUrl(std::optional<std::string> url) { m_url = std::move(url); }
    const std::optional<std::string>& baseFolderURL() const { return m_baseFolderURL; }
    CRCorvaneHandlerJS* corvaneHandlerJS() const { return m_handler.get(); }
    double textZoomValue() const { return m_textZoomValue; }
    virtual void setTextZoomValue(double value) { m_textZoomValue = value; }
    const std::shared_ptr<ui::BarButtonItem>& shareButton() const { return m_shareButton; }
    const std::shared_ptr<ui::BarButtonItem>& textZoomButton() const { return m_textZoomButton; }
    const std::shared_ptr<ui::BarButtonItem>& homeButton() const { return m_homeButton; }
    const std::shared_ptr<ui::BarButtonItem>& backButton() const { return m_backButton; }
    const std::shared_ptr<ui::BarButtonItem>& forwardButton() const { return m_forwardButton; }
    const std::shared_ptr<ui::BarButtonItem>& searchButton() const { return m_searchButton; }
    const std::shared_ptr<ui::View>& searchToolbar() const { return m_searchToolbar; }
    const std::shared_ptr<ui::SearchBar>& searchBar() const { return m_searchBar; }
    bool isSearchToolbarVisible() const { return m_searchToolbarVisible; }
    const std::shared_ptr<ui::AlertController>& alertController() const { return m_alertController; }

    // ---- creation and configuration
    virtual void configureController();
    virtual void makeCorvaneHandlerJS();
    virtual void configureWebView();
    void viewDidLoad() override;

    // ---- loading (file loads and URL loads start on the next turn of the main loop)
    virtual void loadWithUrl(const std::string& url);
    virtual void load();
    virtual void loadWithFileURLAllowReadAccessURL(const std::string& fileURL, const std::string& readAccessURL);
    virtual void loadHTMLStringWithString(const std::string& html);
    // The folder a file page loaded through loadWithUrl may read: its own.
    virtual std::string readAccessFolderURL();
    virtual void injectHandlerScript();
    // Whether the first 1000 characters of a page load the bridge script themselves.
    static bool pageLoadsHandlerScript(const std::string& pageText);

    // ---- navigation callbacks
    virtual web::NavigationActionPolicy decidePolicyForNavigationAction(const web::NavigationAction& action);
    virtual web::NavigationResponsePolicy decidePolicyForNavigationResponse(const web::NavigationResponse& response);
    virtual void didStartProvisionalNavigation();
    virtual void didFinishNavigation();
    virtual void didFailNavigation(const base::Error& error);
    // A load the form itself stopped on purpose (one whose answer it refused
    // because its work was done) fails too, but is no fault worth an error.
    virtual bool stoppedOnPurpose() const { return false; }
    virtual void didFinishLoadingPage();
    virtual void updateNavigationButtons();
    virtual void showWebView();
    virtual void hideWebView();

    // ---- the page's alert, confirm and prompt, as app alerts titled with the
    // host of the frame that opened them
    virtual void runJavaScriptAlertPanel(const std::string& message, const web::FrameInfo& frame,
                                         std::function<void()> completion);
    virtual void runJavaScriptConfirmPanel(const std::string& message, const web::FrameInfo& frame,
                                           std::function<void(bool)> completion);
    virtual void runJavaScriptTextInputPanel(const std::string& prompt, const std::optional<std::string>& defaultText,
                                             const web::FrameInfo& frame,
                                             std::function<void(std::optional<std::string>)> completion);

    // ---- sign-in challenges
    virtual void didReceiveAuthenticationChallenge(const web::AuthenticationChallenge& challenge,
                                                   web::AuthenticationChallengeCompletion completion);

    // ---- bar actions
    virtual void shareAction();
    virtual void textZoomAction();
    virtual void homeAction() { load(); }
    virtual void backAction();
    virtual void forwardAction();
    virtual void searchButtonAction() { setSearchToolbarVisible(true); }

    // ---- search and text zoom
    virtual void createSearchToolbarController();
    virtual void setSearchToolbarVisible(bool visible);
    virtual void highlightAllOccurrences(const std::string& text,
                                         std::function<void(const base::Value&)> completion = {});
    virtual void nextSearchHit();
    virtual void previousSearchHit();
    virtual void searchToolbarDidTapPrevious() { previousSearchHit(); }
    virtual void searchToolbarDidTapNext() { nextSearchHit(); }
    virtual void searchToolbarDidTapCancel();
    virtual void searchToolbarTextDidChange(const std::string& text);
    void searchBarTextDidChange(ui::SearchBar&, const std::string& text) override { searchToolbarTextDidChange(text); }
    void searchBarSearchButtonClicked(ui::SearchBar&) override { nextSearchHit(); }
    virtual void didChangeTextZoomValue(double value);
    virtual void applyTextZoom();

    // ---- actions menu, printing and PDF output
    virtual std::vector<std::shared_ptr<CRMenuItem>> menuItems();
    void menuViewControllerDidSelectMenuItem(CRPopoverMenuViewController& menu, CRMenuItem& item) override;
    // Prints the page (through the bridge's print job); the completion runs
    // when the job is handed on, or not at all when there is nothing to print.
    void presentPrintController(const std::optional<std::string>& title, std::function<void()> completion = {});
    // Writes the page as PDF to `filePath`: to a temporary name in the same
    // folder, then renamed over it. The completion gets the error of a
    // failed render or write.
    void writePDF(const std::string& filePath, bool usLetter, double marginTop, double marginLeft, double marginBottom,
                  double marginRight, std::function<void(base::Result<void>)> completion);
    // A plain file name for a page title: no separators, no leading dots.
    static std::string pdfFileNameForTitle(const std::string& title);

    virtual void applyTheme();

protected:
    void presentPopover(const std::shared_ptr<ui::ViewController>& content,
                        const std::shared_ptr<ui::BarButtonItem>& item);
    void presentAlertForPage(std::shared_ptr<ui::AlertController> alert);
    std::optional<std::string> readScriptResource(const std::string& name) const;
    void evaluate(const std::string& script);
    // The current theme of the themes handed in; none without them.
    std::shared_ptr<CRUITheme> currentTheme() const;

    CRWebFormServices m_services;
    std::unique_ptr<CRCorvaneHandlerJS> m_handler;

private:
    void onStateChanged();

    // The page's alerts, confirms and prompts asked one right after another:
    // each asked while one is still open, or within the gap of the answer to
    // the one before. The gap runs from the answer, not from the showing, so
    // the time a person takes to read one never hides a loop.
    static constexpr std::size_t kPanelBurstOffer = 2;  // the next one offers to stop them
    static constexpr std::size_t kPanelBurstStop = 6;   // the next one is not shown
    static constexpr std::chrono::seconds kPanelBurstGap{10};
    enum class PanelAdmission { Shown, OfferToStop, Refused };
    struct PanelBurst {
        std::string document;
        std::size_t inARow = 0;
        std::size_t open = 0;
        std::optional<base::MonoTime> lastAnswered;
        bool stopped = false;
    };
    PanelAdmission admitPanel();
    void panelAnswered(const std::string& document);
    base::MonoTime monotonicNow() const;
    PanelBurst m_panels;
    // Added to the next alert presented for the page: stops its panels.
    std::function<void()> m_pendingPanelStop;

    std::shared_ptr<ui::WebFrameView> m_frame;
    std::unique_ptr<web::WebView> m_webView;
    std::shared_ptr<ui::ActivityIndicatorView> m_activityIndicator;
    std::optional<std::string> m_url;
    std::optional<std::string> m_baseFolderURL;
    double m_textZoomValue = 0;
    std::shared_ptr<ui::BarButtonItem> m_shareButton, m_textZoomButton, m_homeButton, m_backButton, m_forwardButton,
        m_searchButton;
    std::shared_ptr<ui::View> m_searchToolbar;
    std::shared_ptr<ui::SearchBar> m_searchBar;
    bool m_searchToolbarVisible = false;
    std::shared_ptr<ui::AlertController> m_alertController;
    bool m_loading = false;
    bool m_configured = false;
    std::vector<std::string> m_injectedSources;
    std::shared_ptr<CRPopoverMenuViewControllerDelegate> m_textZoomDelegate;
    int m_historyDepth = 0, m_historyIndex = 0;
};

} // namespace corvane
