/*
 * Shows a JSON text in a read-only text view and keeps its colours in step with the theme.
 * viewDidLoad builds the view, the close button and the theme observer; each viewWillAppear then
 * starts a read through load. The result passes through textForResult and reaches the text view on
 * a later turn of the main queue. Callbacks hold the screen weakly, so a pending read or
 * notification does not keep it alive.
 */
#include "TabBar/CREnvironmentVarsInformationView.h"

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRThemeNotifications.h"
#include "app/theme/CRUITheme.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/NotificationCenter.h"
#include "core/screens/CRUtilitiesUI.h"
#include "ui/BarButtonItem.h"
#include "ui/NavigationController.h"
#include "ui/NavigationItem.h"
#include "ui/TextView.h"

namespace corvane {

CREnvironmentVarsInformationView::CREnvironmentVarsInformationView(Services services)
    : m_services(std::move(services)) {}

// Keeps two empty cases apart: none gives the failure text, "" gives the text for no variables,
// and "{}" is shown as it is.
std::string CREnvironmentVarsInformationView::textForResult(const std::optional<std::string>& json) {
    if (!json) return base::localized("Failed to load environment data");
    if (json->empty()) return base::localized("No environment variables found.");
    return *json;
}

void CREnvironmentVarsInformationView::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    setTitle(base::localized("Environment Variables"));
    navigationItem().setTitle(base::localized("Environment Variables"));

    m_textView = std::make_shared<ui::TextView>();
    m_textView->setEditable(false);
    m_textView->setFrame(view()->bounds());
    m_textView->setAccessibilityIdentifier("environmentVars.text");
    m_textView->setAccessibilityLabel(base::localized("Environment Variables"));
    // Until the read has finished.
    m_textView->setText(base::localized("No environment variables found."));
    view()->addSubview(m_textView);

    m_closeButton = std::make_shared<ui::BarButtonItem>();
    if (auto icon = CRUtilitiesUI::iconImageWithName(m_services.themeManager.get(), "closeIcon"))
        m_closeButton->setImage(*icon);
    else m_closeButton->setTitle(base::localized("Close"));
    m_closeButton->setAccessibilityLabel(base::localized("Close"));
    // Empty unless a shared_ptr owns the screen; the close button and the theme observer would
    // then do nothing.
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    m_closeButton->setAction([weak](ui::BarButtonItem&) {
        if (auto self = weak.lock()) self->dismissViewController(true);
    });
    navigationItem().setRightBarButtonItem(m_closeButton);

    // Must follow the creation of m_textView, which applyTheme dereferences.
    applyTheme();
    m_observations.push_back(base::NotificationCenter::defaultCenter().addObserver(
        kColorSchemaChangedNotification, nullptr, nullptr, [weak] {
            if (auto self = std::static_pointer_cast<CREnvironmentVarsInformationView>(weak.lock())) self->applyTheme();
        }));
}

void CREnvironmentVarsInformationView::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    load();
}

void CREnvironmentVarsInformationView::load() {
    if (!m_services.environmentVarsJSON) return;
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    // Captures a copy of the reader instead of the screen, so the read can finish after the screen
    // is gone.
    auto read = [weak, json = m_services.environmentVarsJSON] {
        auto text = textForResult(json());
        // The view is touched only on the main queue, even when the read ran in place.
        base::DispatchQueue::main().async([weak, text = std::move(text)] {
            auto self = std::static_pointer_cast<CREnvironmentVarsInformationView>(weak.lock());
            if (self && self->m_textView) self->m_textView->setText(text);
        });
    };
    if (m_services.runInBackground) m_services.runInBackground(std::move(read));
    else read();
}

void CREnvironmentVarsInformationView::applyTheme() {
    // A public call may come before viewDidLoad has made the text view.
    if (!isViewLoaded()) return;
    auto theme = m_services.themeManager ? m_services.themeManager->currentTheme() : nullptr;
    if (!theme) return;
    theme->customizeView(*view());
    if (auto* navigation = navigationController()) theme->customizeNavigationBar(navigation->navigationBar());
    theme->customizeTextView(*m_textView);
}

} // namespace corvane
