/*
 * Fills the navigation bar of a web-page host and starts its page. Loading the view sets up the
 * bar first and calls load() last, so the buttons are in place before a page begins to load. Each
 * finished or failed navigation runs the base class's handling and then updateNavigationButtons()
 * again.
 */
#include "eforms/web/CRWebLinkWebFormViewController.h"

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRUITheme.h"
#include "base/Localization.h"
#include "ui/BarButtonItem.h"
#include "ui/NavigationController.h"

namespace corvane {

void CRWebLinkWebFormViewController::viewDidLoad() {
    CRWebFormViewController::viewDidLoad();
    setUpBarButtonItems();
    // The back button of an enclosing navigation stays; nothing else on the left.
    navigationItem().setLeftBarButtonItems({});
    updateNavigationButtons();
    load();
}

std::shared_ptr<ui::BarButtonItem> CRWebLinkWebFormViewController::makeCloseButton() {
    // Weak, because the controller keeps the button and the button keeps this handler: a strong
    // pointer would hold both alive for good. shared_from_this() needs a controller that a
    // shared_ptr already owns.
    std::weak_ptr<CRWebLinkWebFormViewController> weak =
        std::static_pointer_cast<CRWebLinkWebFormViewController>(shared_from_this());
    m_closeButton = ui::BarButtonItem::withImage(m_services.icon("closeIcon"), ui::BarButtonItemStyle::Plain,
                                                 [weak](ui::BarButtonItem&) {
                                                     if (auto self = weak.lock()) self->closeAction();
                                                 });
    m_closeButton->setAccessibilityIdentifier("webform.close");
    m_closeButton->setAccessibilityLabel(base::localized("Close"));
    return m_closeButton;
}

void CRWebLinkWebFormViewController::setUpBarButtonItems() {
    std::vector<std::shared_ptr<ui::BarButtonItem>> items;
    // The flag is read only here, so a setPopupMode() after viewDidLoad() changes nothing until
    // the items are set up again.
    if (m_popupMode) items.push_back(makeCloseButton());
    items.push_back(forwardButton());
    items.push_back(backButton());
    items.push_back(homeButton());
    navigationItem().setRightBarButtonItems(items);
}

void CRWebLinkWebFormViewController::closeAction() { dismissViewController(true); }

void CRWebLinkWebFormViewController::didFinishNavigation() {
    CRWebFormViewController::didFinishNavigation();
    updateNavigationButtons();
}

void CRWebLinkWebFormViewController::didFailNavigation(const base::Error& error) {
    CRWebFormViewController::didFailNavigation(error);
    updateNavigationButtons();
}

void CRWebLinkWebFormViewController::applyTheme() {
    CRWebFormViewController::applyTheme();
    auto theme = currentTheme();
    if (!theme) return;
    if (auto* navigation = navigationController()) theme->customizeNavigationBar(navigation->navigationBar());
}

} // namespace corvane
