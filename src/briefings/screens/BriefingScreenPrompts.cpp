/*
 * Puts the briefing actions' questions, notices and progress on top of a list screen that it holds
 * only weakly. An alert goes through present(), which reports whether it really came up; when it
 * did not, the caller's cancel or dismiss handler runs at once, so a chain of actions continues
 * either way. The loader is a single overlay, built the first time it is shown and afterwards only
 * recoloured, retitled, added and removed.
 */
#include "briefings/screens/BriefingScreenPrompts.h"

#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "base/Localization.h"
#include "ui/ActivityIndicatorView.h"
#include "ui/AlertAction.h"
#include "ui/AlertController.h"
#include "ui/Label.h"
#include "ui/StackView.h"
#include "ui/ViewController.h"

namespace corvane {

BriefingScreenPrompts::BriefingScreenPrompts(const std::shared_ptr<ui::ViewController>& screen,
                                             std::shared_ptr<CRThemeManager> themeManager)
    : m_screen(screen), m_themeManager(std::move(themeManager)) {}

// Walks down the chain of presented controllers and presents from the last one, since a controller
// that is already presenting cannot take a second. The result is read back from the alert: false
// means that the screen is gone or that the alert got no presenter.
bool BriefingScreenPrompts::present(const std::shared_ptr<ui::ViewController>& alert) {
    auto screen = m_screen.lock();
    if (!screen) return false;
    ui::ViewController* top = screen.get();
    while (top->presentedViewController()) top = top->presentedViewController();
    top->presentViewController(alert, true);
    return alert->presentingViewController() != nullptr;
}

void BriefingScreenPrompts::confirm(const std::string& title, const std::string& message,
                                    const std::string& cancelTitle, std::function<void()> cancelled, Button action) {
    auto alert = ui::AlertController::make(title, message, ui::AlertControllerStyle::Alert);
    alert->addAction(ui::AlertAction::make(cancelTitle, ui::AlertActionStyle::Cancel, [cancelled](ui::AlertAction&) {
        if (cancelled) cancelled();
    }));
    alert->addAction(ui::AlertAction::make(
        action.title, action.destructive ? ui::AlertActionStyle::Destructive : ui::AlertActionStyle::Default,
        [handler = action.handler](ui::AlertAction&) {
            if (handler) handler();
        }));
    // With no alert on screen no button can be tapped, so the refusal is delivered here; the
    // action's handler is not run in that case.
    if (!present(alert) && cancelled) cancelled();
}

void BriefingScreenPrompts::alert(const std::string& title, const std::string& message,
                                  std::function<void()> dismissed) {
    auto alert = ui::AlertController::make(title, message, ui::AlertControllerStyle::Alert);
    alert->addAction(ui::AlertAction::make(base::localized("OK"), ui::AlertActionStyle::Cancel,
                                           [dismissed](ui::AlertAction&) {
                                               if (dismissed) dismissed();
                                           }));
    if (!present(alert) && dismissed) dismissed();
}

void BriefingScreenPrompts::showLoader(const std::string& text, bool) {
    auto screen = m_screen.lock();
    if (!screen) return;
    // m_loader is assigned last, after its spinner and text, so a loader that exists implies that
    // both of them exist; hideLoader relies on this.
    if (!m_loader) {
        m_spinner = std::make_shared<ui::ActivityIndicatorView>();
        m_loaderText = std::make_shared<ui::Label>();
        m_loaderText->setAccessibilityIdentifier("briefings.loader.text");
        auto stack = std::make_shared<ui::StackView>(std::vector<std::shared_ptr<ui::View>>{m_spinner, m_loaderText});
        stack->setAxis(ui::LayoutAxis::Vertical);
        stack->setSpacing(8);
        stack->setAlignment(ui::StackAlignment::Center);
        stack->setAccessibilityIdentifier("briefings.loader");
        m_loader = stack;
    }
    // The theme is read on each showing, so a loader built under an earlier theme takes the
    // current colours.
    if (auto theme = currentThemeOf(m_themeManager)) {
        theme->customizeLabel(*m_loaderText);
        theme->customizeActivityIndicator(*m_spinner);
    }
    m_loaderText->setText(text);
    m_spinner->startAnimating();
    // A second call while the loader is up changes its text without adding it again. Showings are
    // not counted: one hideLoader takes it down.
    if (!m_loader->superview()) screen->view()->addSubview(m_loader);
}

void BriefingScreenPrompts::updateLoader(const std::string& text, std::optional<double>) {
    if (m_loaderText) m_loaderText->setText(text);
}

void BriefingScreenPrompts::hideLoader() {
    if (!m_loader) return;
    m_spinner->stopAnimating();
    m_loader->removeFromSuperview();
}

bool BriefingScreenPrompts::isLoaderShown() const { return m_loader && m_loader->superview(); }

} // namespace corvane
