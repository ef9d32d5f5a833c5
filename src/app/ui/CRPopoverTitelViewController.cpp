/*
 * Offers one button that ends the current device connection. The title and the action both test
 * for multipeer peers first and the TCP link second, so the button acts on the same link that its
 * title names; the two orders must stay alike. A null link is accepted throughout and counts as
 * not connected.
 */
#include "app/ui/CRPopoverTitelViewController.h"

#include "app/ui/CRThemeObserver.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "core/screens/CRUtilitiesUI.h"
#include "core/services/CRPreferences.h"
#include "ui/Button.h"
#include "ui/Image.h"
#include "ui/View.h"

namespace corvane {

CRPopoverTitelViewController::CRPopoverTitelViewController(CRPreferences& preferences,
                                                           std::shared_ptr<CRDeviceConnectionLink> link,
                                                           std::shared_ptr<CRThemeManager> themeManager)
    : CRPopoverContentViewController(std::move(themeManager)), m_preferences(preferences), m_link(std::move(link)) {}

// Builds its own root view instead of calling the base class; the button must exist before
// viewDidLoad() sets its title and action.
void CRPopoverTitelViewController::loadView() {
    auto root = std::make_shared<ui::View>(ui::Rect(0, 0, 310, 60));
    m_button = std::make_shared<ui::Button>(ui::ButtonType::System);
    m_button->setFrame(ui::Rect(0, 0, 310, 60));
    m_button->setAccessibilityIdentifier("connection.disconnect");
    root->addSubview(m_button);
    setView(root);
}

void CRPopoverTitelViewController::viewDidLoad() {
    CRPopoverContentViewController::viewDidLoad();
    m_button->setTitleForState(disconnectTitle(), ui::ControlState::Normal);
    // The controller owns the button and the button keeps this closure, so a strong pointer here
    // would form a cycle and neither would be freed.
    m_button->addAction(ui::ControlEvent::TouchUpInside,
                        [weak = std::weak_ptr(std::static_pointer_cast<CRPopoverTitelViewController>(
                             shared_from_this()))](ui::Control&) {
                            if (auto self = weak.lock()) self->disconnectButtonAction();
                        });
}

std::string CRPopoverTitelViewController::disconnectTitle() const {
    std::string name;
    if (m_link && m_link->hasConnectedPeers()) {
        // Connected peers decide the branch even when the first has no name; the fallback text is
        // used then, not the TCP device's name.
        name = m_link->firstConnectedPeerDisplayName().value_or(base::localized("No name found"));
    } else if (m_link && m_link->isTCPConnected() && !m_link->connectedDeviceName().empty()) {
        // A TCP link with an empty device name falls to the last branch, yet
        // disconnectButtonAction() still closes it, since that tests only the connection.
        name = m_link->connectedDeviceName();
    } else {
        name = base::localized("No name found");
    }
    return base::localized("Disconnect from: ") + name;
}

void CRPopoverTitelViewController::disconnectButtonAction() {
    if (m_link && m_link->hasConnectedPeers()) {
        m_link->disconnectPeers();
    } else if (m_link && m_link->isTCPConnected()) {
        m_link->sendGoodbyeAndCloseConnection();
        // The closure holds the theme manager itself rather than this controller, so the message
        // can still appear after the popover is gone. The theme is looked up when the closure
        // runs.
        base::DispatchQueue::main().async([themes = themeManager()] {
            CRUtilitiesUI::showSnackbarOnViewControllerWithTextAndImage(nullptr, base::localized("Disconnected"),
                                                                        ui::Image::systemNamed("checkmark.circle"),
                                                                        currentThemeOf(themes).get());
        });
    }
    // The stored peer is cleared and the popover dismissed in every case, even when nothing was
    // connected.
    m_preferences.setLastConnectedPeerID(std::nullopt);
    dismissViewController(true);
}

} // namespace corvane
