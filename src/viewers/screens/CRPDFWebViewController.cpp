/*
 * Shows one web address in a web view and keeps its own list of visited addresses, from which the
 * back and forward buttons take their state. Loading the view creates the web view and starts the
 * first page; after that, state reports reach pageDidChange, which updates the list and position
 * and rebuilds the buttons when one of them turns on or off. A button press moves the web view
 * first; the position follows once the new page is reported, with m_pendingStep linking the two.
 */
#include "viewers/screens/CRPDFWebViewController.h"

#include <algorithm>

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRUITheme.h"
#include "base/AsciiCase.h"
#include "base/Localization.h"
#include "ui/BarButtonItem.h"
#include "ui/NavigationBar.h"
#include "ui/NavigationController.h"
#include "ui/TextAttributes.h"
#include "ui/Toolbar.h"
#include "ui/WebFrameView.h"
#include "web/WebView.h"

namespace corvane {

CRPDFWebViewController::CRPDFWebViewController(CRViewerServices services, std::string url)
    : m_services(std::move(services)), m_url(std::move(url)) {}

CRPDFWebViewController::~CRPDFWebViewController() = default;

bool CRPDFWebViewController::isOpenableURL(const std::string& url) {
    auto lower = base::asciiLowercase(url.substr(0, 8));
    return lower.starts_with("https://") || lower.starts_with("http://");
}

void CRPDFWebViewController::viewDidLoad() {
    view()->setAccessibilityIdentifier("pdf.web");
    m_frame = std::make_shared<ui::WebFrameView>(ui::Rect(0, 0, 900, 1000));
    view()->addSubview(m_frame);
    // With no web view maker or a refused address, m_history stays empty and both buttons come out
    // disabled.
    if (m_services.makeWebView && isOpenableURL(m_url)) {
        m_webView = m_services.makeWebView(m_frame);
        std::weak_ptr<CRPDFWebViewController> weak =
            std::static_pointer_cast<CRPDFWebViewController>(shared_from_this());
        if (m_webView) {
            // Filled before the observer is set, because pageDidChange ignores reports while the
            // history is empty.
            m_history = {m_url};
            m_webView->setStateObserver([weak](const web::WebView::State& state) {
                if (auto self = weak.lock()) self->pageDidChange(state.url);
            });
            m_webView->loadURL(m_url, [weak](base::Result<void>) {
                if (auto self = weak.lock()) self->webViewDidFinishNavigation();
            });
        }
    }
    updateToolbarItems();
}

void CRPDFWebViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    applyCustomThemeStylingToNavBar();
}

void CRPDFWebViewController::webViewDidFinishNavigation() {
    // From here on, a new address counts as a followed link and no longer as a redirect of the
    // first page.
    m_firstPageLoaded = true;
    if (m_webView && !m_webView->title().empty()) setTitle(m_webView->title());
    applyCustomThemeStylingToNavBar();
}

void CRPDFWebViewController::goBack() {
    if (m_webView && canGoBack()) {
        // Set before the call, so that even a report arriving during it is taken as a step.
        // Otherwise going back from B to A in [A, B] would append a page and give [A, B, A].
        m_pendingStep = -1;
        m_webView->goBack();
    }
    applyCustomThemeStylingToNavBar();
}

void CRPDFWebViewController::goForward() {
    if (m_webView && canGoForward()) {
        m_pendingStep = 1;
        m_webView->goForward();
    }
    applyCustomThemeStylingToNavBar();
}

void CRPDFWebViewController::pageDidChange(const std::string& url) {
    if (url.empty() || m_history.empty()) return;
    // Remembered so that the buttons are rebuilt only when one of them changes state, not on every
    // report.
    const bool before = canGoBack(), after = canGoForward();
    // The step is added in signed arithmetic, since -1 on an unsigned position 0 would wrap, and
    // then clamped to the list.
    if (m_pendingStep != 0) {
        // The page the back or forward button asked for.
        m_position = size_t(std::clamp<std::ptrdiff_t>(std::ptrdiff_t(m_position) + m_pendingStep, 0,
                                                       std::ptrdiff_t(m_history.size()) - 1));
        // The entry takes the reported address, which may differ from the one stored earlier.
        m_history[m_position] = url;
        m_pendingStep = 0;
    } else if (!m_firstPageLoaded) {
        // A redirect of the first page: still the first page.
        m_history[m_position] = url;
    } else if (url != m_history[m_position]) {
        // A link followed: the pages ahead of this one are gone, as in a browser.
        m_history.resize(m_position + 1);
        // With [A, B, C] and B on screen, a link to D drops C and gives [A, B, D] with D current.
        m_history.push_back(url);
        ++m_position;
    }
    if (before != canGoBack() || after != canGoForward()) updateToolbarItems();
}

void CRPDFWebViewController::updateToolbarItems() {
    std::weak_ptr<CRPDFWebViewController> weak = std::static_pointer_cast<CRPDFWebViewController>(shared_from_this());
    auto back = ui::BarButtonItem::withTitle("‹", ui::BarButtonItemStyle::Plain, [weak](ui::BarButtonItem&) {
        if (auto self = weak.lock()) self->goBack();
    });
    back->setAccessibilityLabel(base::localized("Back"));
    back->setEnabled(canGoBack());
    auto forward = ui::BarButtonItem::withTitle("›", ui::BarButtonItemStyle::Plain, [weak](ui::BarButtonItem&) {
        if (auto self = weak.lock()) self->goForward();
    });
    forward->setAccessibilityLabel(base::localized("Forward"));
    forward->setEnabled(canGoForward());
    setToolbarItems({back, forward});
    // Must follow setToolbarItems: the styling walks toolbarItems(), and the new buttons have no
    // theme colours yet.
    applyCustomThemeStylingToNavBar();
}

void CRPDFWebViewController::applyCustomThemeStylingToNavBar() {
    auto* nav = navigationController();
    if (!nav) return;
    auto theme = m_services.themeManager ? m_services.themeManager->currentTheme() : nullptr;
    if (!theme) return;
    auto background = theme->colorForName("navigationbarColor");
    auto text = theme->colorForName("textColor");
    auto& bar = nav->navigationBar();
    bar.setTranslucent(false);
    bar.setBarTintColor(background);
    bar.setTitleTextColor(text);
    bar.setTintColor(text);
    if (!nav->isToolbarHidden()) {
        auto& toolbar = nav->toolbar();
        toolbar.setTintColor(text);
        toolbar.setBarTintColor(background);
        ui::TextAttributes normal{std::nullopt, text, std::nullopt};
        // Disabled buttons use the text colour at half opacity, or no colour of their own when the
        // theme has none.
        ui::TextAttributes disabled{std::nullopt, text ? std::optional(text->withAlphaComponent(0.5)) : std::nullopt,
                                    std::nullopt};
        for (auto& item : toolbarItems()) {
            item->setTitleTextAttributesForState(normal, ui::ControlState::Normal);
            item->setTitleTextAttributesForState(normal, ui::ControlState::Highlighted);
            item->setTitleTextAttributesForState(disabled, ui::ControlState::Disabled);
        }
    }
}

} // namespace corvane
