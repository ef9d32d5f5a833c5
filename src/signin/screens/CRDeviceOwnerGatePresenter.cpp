#include "signin/screens/CRDeviceOwnerGatePresenter.h"

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRUITheme.h"
#include "base/URL.h"
#include "core/screens/CRUtilitiesUI.h"
#include "log/Log.h"
#include "ui/Application.h"
#include "ui/Color.h"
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
    if (!covered) {
        if (m_cover) m_cover->removeFromSuperview();
        m_cover.reset();
        return;
    }
    auto window = CRUtilitiesUI::mainWindow();
    if (!window) return;
    if (m_cover && m_cover->superview() == window.get()) {
        window->bringSubviewToFront(*m_cover);
        return;
    }
    m_cover = std::make_shared<ui::View>(window->bounds());
    // The window may take another size while it is covered (the page tells
    // the app its size a moment after it opened, a tablet is turned): the
    // cover is the window's whole at every size, never the size it had here.
    m_cover->setCoversWindow(true);
    m_cover->setAccessibilityIdentifier(kCoverIdentifier);
    std::optional<ui::Color> background;
    if (auto theme = m_themes ? m_themes->currentTheme() : nullptr) background = theme->colorForName("backgroundColor");
    m_cover->setBackgroundColor(background.value_or(ui::Color::black()));
    window->addSubview(m_cover);
}

} // namespace corvane
