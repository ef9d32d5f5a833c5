#include "viewers/screens/CRPDFWebViewController.h"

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
    if (m_services.makeWebView && isOpenableURL(m_url)) {
        m_webView = m_services.makeWebView(m_frame);
        std::weak_ptr<CRPDFWebViewController> weak =
            std::static_pointer_cast<CRPDFWebViewController>(shared_from_this());
        if (m_webView)
            m_webView->loadURL(m_url, [weak](base::Result<void>) {
                if (auto self = weak.lock()) self->webViewDidFinishNavigation();
            });
    }
    updateToolbarItems();
}

void CRPDFWebViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    applyCustomThemeStylingToNavBar();
}

void CRPDFWebViewController::webViewDidFinishNavigation() {
    if (m_webView && !m_webView->title().empty()) setTitle(m_webView->title());
    applyCustomThemeStylingToNavBar();
}

void CRPDFWebViewController::goBack() {
    if (m_webView) m_webView->goBack();
    applyCustomThemeStylingToNavBar();
}

void CRPDFWebViewController::goForward() {
    if (m_webView) m_webView->goForward();
    applyCustomThemeStylingToNavBar();
}

void CRPDFWebViewController::updateToolbarItems() {
    std::weak_ptr<CRPDFWebViewController> weak = std::static_pointer_cast<CRPDFWebViewController>(shared_from_this());
    auto back = ui::BarButtonItem::withTitle("‹", ui::BarButtonItemStyle::Plain, [weak](ui::BarButtonItem&) {
        if (auto self = weak.lock()) self->goBack();
    });
    back->setAccessibilityLabel(base::localized("Back"));
    auto forward = ui::BarButtonItem::withTitle("›", ui::BarButtonItemStyle::Plain, [weak](ui::BarButtonItem&) {
        if (auto self = weak.lock()) self->goForward();
    });
    forward->setAccessibilityLabel(base::localized("Forward"));
    setToolbarItems({back, forward});
    applyCustomThemeStylingToNavBar();
}

void CRPDFWebViewController::applyCustomThemeStylingToNavBar() {
    auto* nav = navigationController();
    if (!nav) return;
    auto theme = CRThemeManager::sharedCurrentTheme();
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
