#include "news/screens/CRMessageViewerViewController.h"

#include "app/theme/CRThemeManager.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/UUID.h"
#include "eforms/web/CRWebNavigationPolicy.h"
#include "log/Log.h"
#include "news/screens/CRMessageHTML.h"
#include "web/WebView.h"
#include "ui/ActivityIndicatorView.h"
#include "ui/BarButtonItem.h"
#include "ui/NavigationItem.h"

namespace corvane {

CRMessageViewerViewController::CRMessageViewerViewController(CRWebFormServices services)
    : CRWebFormViewController(std::move(services)) {}

void CRMessageViewerViewController::viewDidLoad() {
    CRWebFormViewController::viewDidLoad();
    setupCloseButton();
    if (m_htmlString) {
        std::string css;
        if (const auto& themes = services().themeManager) css = themes->cssThemesString();
        // A fresh nonce per page: a message cannot guess the one its page allows.
        const std::string nonce = base::UUID::random().uuidString();
        auto script = readScriptResource("corvane");
        m_htmlString = CRMessageHTML::styledHTML(*m_htmlString, css, script, nonce);
        // The policy is the page's header, where no text of the message can
        // come before it; the copy in the page's head stays for an engine
        // that cannot serve one.
        if (script && webView()) {
            if (auto served = webView()->setContentPolicy(CRMessageHTML::contentPolicy(nonce)); !served)
                LOG_WARN("The message page's policy is not served as a header: %@", served.error().debugDescription());
        }
        if (!m_htmlString->empty()) loadHTMLStringWithString(*m_htmlString);
    }
    applyTheme();
}

void CRMessageViewerViewController::setupCloseButton() {
    if (!m_closeButton) {
        std::weak_ptr<CRMessageViewerViewController> weak =
            std::static_pointer_cast<CRMessageViewerViewController>(shared_from_this());
        m_closeButton = ui::BarButtonItem::withImage(services().icon("closeIcon"), ui::BarButtonItemStyle::Plain,
                                                     [weak](ui::BarButtonItem&) {
                                                         if (auto self = weak.lock()) self->closeAction();
                                                     });
        m_closeButton->setAccessibilityIdentifier("message.close");
        m_closeButton->setAccessibilityLabel(base::localized("Close"));
    }
    navigationItem().setRightBarButtonItem(m_closeButton);
}

// The sheet it stands in goes with it, so that the item a link opened is in view.
void CRMessageViewerViewController::closeAction() { dismissViewController(true); }

web::NavigationActionPolicy CRMessageViewerViewController::decidePolicyForNavigationAction(
    const web::NavigationAction& action) {
    auto policy = CRWebFormViewController::decidePolicyForNavigationAction(action);
    if (policy == web::NavigationActionPolicy::Allow) return policy;
    // Only a link that went on to the app or to the system closes the viewer;
    // one refused or waiting for the user's answer leaves it open.
    const auto decision = decideNavigation(navigationFacts(action, true), services().appScheme, services().systemSchemes);
    if (decision == CRNavigationDecision::AppLink || decision == CRNavigationDecision::OpenOutside) {
        std::weak_ptr<CRMessageViewerViewController> weak =
            std::static_pointer_cast<CRMessageViewerViewController>(shared_from_this());
        base::DispatchQueue::main().async([weak] {
            if (auto self = weak.lock()) self->closeAction();
        });
    }
    return policy;
}

void CRMessageViewerViewController::didFinishNavigation() {
    if (activityIndicator()) activityIndicator()->stopAnimating();
    applyTextZoom();
    showWebView();
    updateNavigationButtons();
    applyTheme();
}

} // namespace corvane
