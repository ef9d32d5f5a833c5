#include "signin/screens/CRDeviceOwnerGatePresenter.h"

#include <utility>

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRUITheme.h"
#include "base/URL.h"
#include "core/screens/CRUtilitiesUI.h"
#include "log/Log.h"
#include "ui/Application.h"
#include "ui/Color.h"
#include "ui/MainThread.h"
#include "ui/View.h"
#include "ui/Window.h"

namespace corvane {

void CRDeviceOwnerGatePresenter::showAlert(const std::string& title, const std::string& message,
                                           std::function<void()> onOK) {
    CRUtilitiesUI::showAlertWithTitleMessageCompletionHandler(title, message, std::move(onOK));
}

void CRDeviceOwnerGatePresenter::openURL(const std::string& url) {
    auto parsed = base::URL::fromString(url);
    if (!parsed) {
        LOG_INFO("Cannot open %@", url);
        return;
    }
    ui::Application::shared().openURL(*parsed);
}

void CRDeviceOwnerGatePresenter::setContentCovered(bool covered) {
    ui::checkMainThread("CRDeviceOwnerGatePresenter::setContentCovered");
    if (!covered) {
        m_covered = false;
        m_windowsShown.reset();
        const auto covers = std::exchange(m_covers, {});
        for (const auto& c : covers) c.view->removeFromSuperview();
        return;
    }
    if (!m_covered) {
        m_covered = true;
        // A page that opens while another holds the main window gets a
        // window of its own: it must not show the content the gate hides.
        std::weak_ptr<CRDeviceOwnerGatePresenter> weak = weak_from_this();
        m_windowsShown =
            ui::Application::shared().addWindowShownObserver([weak](const std::shared_ptr<ui::Window>& window) {
                if (auto self = weak.lock(); self && self->m_covered) self->cover(window);
            });
    }
    for (const auto& window : ui::Application::shared().windows()) cover(window);
}

void CRDeviceOwnerGatePresenter::cover(const std::shared_ptr<ui::Window>& window) {
    // The content stands at the normal level; the gate's own alerts, in
    // windows above it, must stay in sight to be answered.
    if (!window || window->windowLevel() > ui::kWindowLevelNormal) return;
    std::erase_if(m_covers, [](const Cover& c) { return c.window.expired(); });
    for (const auto& c : m_covers)
        if (c.window.lock() == window && c.view->superview() == window.get()) {
            window->bringSubviewToFront(*c.view);
            return;
        }
    std::erase_if(m_covers, [&](const Cover& c) { return c.window.lock() == window; });
    auto view = std::make_shared<ui::View>(window->bounds());
    // The window may take another size while it is covered (the page tells
    // the app its size a moment after it opened, a tablet is turned): the
    // cover is the window's whole at every size, never the size it had here.
    view->setCoversWindow(true);
    view->setAccessibilityIdentifier(kCoverIdentifier);
    std::optional<ui::Color> background;
    if (auto theme = m_themes ? m_themes->currentTheme() : nullptr) background = theme->colorForName("backgroundColor");
    view->setBackgroundColor(background.value_or(ui::Color::black()));
    window->addSubview(view);
    m_covers.push_back({window, std::move(view)});
}

} // namespace corvane
