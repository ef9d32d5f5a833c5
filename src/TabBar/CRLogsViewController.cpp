/*
 * Builds a read-only screen for the log text and keeps its colours in step with the app's theme.
 * viewDidLoad creates the text view and the close button, applies the theme once and then observes
 * theme changes, each of which runs applyTheme again. The button and the observer hold the screen
 * weakly, so neither keeps it alive after it is dismissed.
 */
#include "TabBar/CRLogsViewController.h"

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRThemeNotifications.h"
#include "app/theme/CRUITheme.h"
#include "base/Localization.h"
#include "base/NotificationCenter.h"
#include "core/screens/CRUtilitiesUI.h"
#include "ui/BarButtonItem.h"
#include "ui/NavigationController.h"
#include "ui/NavigationItem.h"
#include "ui/TextView.h"

namespace corvane {

CRLogsViewController::CRLogsViewController(std::function<std::string()> logsText,
                                           std::shared_ptr<CRThemeManager> themeManager)
    : m_logsText(std::move(logsText)), m_themeManager(std::move(themeManager)) {}

void CRLogsViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    setTitle(base::localized("Logs"));
    navigationItem().setTitle(base::localized("Logs"));

    m_logsTextView = std::make_shared<ui::TextView>();
    m_logsTextView->setEditable(false);
    m_logsTextView->setFrame(view()->bounds());
    m_logsTextView->setAccessibilityIdentifier("logs.text");
    m_logsTextView->setAccessibilityLabel(base::localized("Logs"));
    // The text is read once: the screen does not follow what is logged while it is open.
    m_logsTextView->setText(m_logsTextView->text() + (m_logsText ? m_logsText() : std::string()));
    view()->addSubview(m_logsTextView);

    m_cancelButton = std::make_shared<ui::BarButtonItem>();
    // The icon may be missing, and then the word stands in for it. The accessibility label is set
    // in both cases.
    if (auto icon = CRUtilitiesUI::iconImageWithName(m_themeManager.get(), "closeIcon")) m_cancelButton->setImage(*icon);
    else m_cancelButton->setTitle(base::localized("Close"));
    m_cancelButton->setAccessibilityLabel(base::localized("Close"));
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    m_cancelButton->setAction([weak](ui::BarButtonItem&) {
        if (auto self = std::static_pointer_cast<CRLogsViewController>(weak.lock())) self->closeAction();
    });
    navigationItem().setRightBarButtonItem(m_cancelButton);

    // Must come after the text view is made, since applyTheme dereferences it.
    applyTheme();
    m_observations.push_back(base::NotificationCenter::defaultCenter().addObserver(
        kColorSchemaChangedNotification, nullptr, nullptr, [weak] {
            if (auto self = std::static_pointer_cast<CRLogsViewController>(weak.lock())) self->applyTheme();
        }));
}

void CRLogsViewController::applyTheme() {
    // Asking for the view earlier could load it just to colour it; viewDidLoad applies the theme
    // anyway.
    if (!isViewLoaded()) return;
    auto theme = m_themeManager ? m_themeManager->currentTheme() : nullptr;
    if (!theme) return;
    theme->customizeView(*view());
    // The bar is coloured only when the screen sits in a navigation controller.
    if (auto* navigation = navigationController()) theme->customizeNavigationBar(navigation->navigationBar());
    theme->customizeTextView(*m_logsTextView);
}

void CRLogsViewController::closeAction() { dismissViewController(true); }

} // namespace corvane
