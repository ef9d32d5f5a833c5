/*
 * Shows a sheet for connecting this device to another one nearby and closes it by itself after a
 * connection. showFrom wraps the screen in a navigation controller and presents it; viewDidLoad
 * builds the layout, embeds the device list and watches link events. A failure in the list arrives
 * through showFailure, while a new connection goes through handle to showConnected, which starts
 * the timer for dismissSelf. The close and settings buttons reach dismissSelf through closeAction.
 * Two flags order this: m_connected keeps late failures from replacing the success text, and
 * m_closed stops events and taps once closing has begun.
 */
#include "transfer/devices/CRDeviceConnectionViewController.h"

#include <utility>

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "core/screens/CRUtilitiesUI.h"
#include "transfer/devices/CRDeviceConnectionTableViewController.h"
#include "ui/ActivityIndicatorView.h"
#include "ui/BarButtonItem.h"
#include "ui/Button.h"
#include "ui/Label.h"
#include "ui/MainThread.h"
#include "ui/NavigationBar.h"
#include "ui/NavigationController.h"
#include "ui/NavigationItem.h"
#include "ui/StackView.h"

namespace corvane {

// Only creates the controls. Layout and callbacks wait for viewDidLoad, because shared_from_this
// works only once a shared_ptr owns the screen.
CRDeviceConnectionViewController::CRDeviceConnectionViewController(std::shared_ptr<CRDeviceLinks> links,
                                                                   std::shared_ptr<CRThemeManager> themeManager,
                                                                   std::function<void()> openSettings)
    : m_links(std::move(links)), m_themeManager(std::move(themeManager)), m_openSettings(std::move(openSettings)) {
    m_reportLabel = std::make_shared<ui::Label>();
    m_reportLabel->setAccessibilityIdentifier("connection.report");
    m_reportLabel->setNumberOfLines(0);
    m_activityIndicator = std::make_shared<ui::ActivityIndicatorView>(ui::ActivityIndicatorStyle::Medium);
    m_activityIndicator->setAccessibilityIdentifier("connection.spinner");
    m_activityIndicator->setAccessibilityLabel(base::localized("Looking for devices"));
    m_udpTableView = std::make_shared<ui::View>();
    m_udpTableView->setAccessibilityIdentifier("connection.devices");
    m_commentLabel = std::make_shared<ui::Label>();
    m_commentLabel->setAccessibilityIdentifier("connection.comment");
    m_wifiSettingsButton = std::make_shared<ui::Button>();
    m_wifiSettingsButton->setAccessibilityIdentifier("connection.settings");
}

CRDeviceConnectionViewController::~CRDeviceConnectionViewController() = default;

void CRDeviceConnectionViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    ui::checkMainThread("CRDeviceConnectionViewController");
    setTitle(base::localized("Connection"));
    auto self = std::static_pointer_cast<CRDeviceConnectionViewController>(shared_from_this());
    std::weak_ptr<CRDeviceConnectionViewController> weak = self;

    auto stack = std::make_shared<ui::StackView>();
    stack->setAxis(ui::LayoutAxis::Vertical);
    stack->setSpacing(8);
    stack->setAccessibilityIdentifier("connection.sheet");
    auto status = std::make_shared<ui::StackView>();
    status->setAxis(ui::LayoutAxis::Horizontal);
    status->setSpacing(8);
    status->addArrangedSubview(m_activityIndicator);
    status->addArrangedSubview(m_reportLabel);
    stack->addArrangedSubview(status);
    stack->addArrangedSubview(m_commentLabel);
    stack->addArrangedSubview(m_udpTableView);
    stack->addArrangedSubview(m_wifiSettingsButton);
    view()->addSubview(stack);

    embedDeviceList();
    m_reportLabel->setText("");
    m_activityIndicator->startAnimating();
    // This device chooses: it stops announcing itself and listens for others.
    if (m_links && m_links->tcpModeEnabled()) m_links->startListening();
    m_commentLabel->setText(base::localized("Select device:"));
    m_wifiSettingsButton->setTitleForState(base::localized("Open Settings"));
    // Without an openSettings callback the button would do nothing, so it is hidden.
    m_wifiSettingsButton->setHidden(!m_openSettings);
    m_wifiSettingsButton->addAction(ui::ControlEvent::TouchUpInside, [weak](ui::Control&) {
        if (auto screen = weak.lock()) screen->wifiSettingsButtonAction();
    });
    applyTheme();
    m_themeObserver = observeColorSchemeChanges<CRDeviceConnectionViewController>(
        self, [](CRDeviceConnectionViewController& screen) { screen.applyTheme(); });
    if (m_links)
        m_linkObserver = m_links->observe([weak](const CRDeviceLinkEvent& event) {
            if (auto screen = weak.lock()) screen->handle(event);
        });
}

void CRDeviceConnectionViewController::embedDeviceList() {
    if (m_udpTableViewController) return;
    m_udpTableViewController = std::make_shared<CRDeviceConnectionTableViewController>(m_links, m_themeManager);
    std::weak_ptr<CRDeviceConnectionViewController> weak =
        std::static_pointer_cast<CRDeviceConnectionViewController>(shared_from_this());
    // Set before the list is added, so that it is in place when the list starts to receive events.
    // The screen owns the list and the list owns this callback; a strong capture would close a
    // cycle and neither would be freed.
    m_udpTableViewController->setOnFailure([weak](const std::string& text) {
        if (auto screen = weak.lock()) screen->showFailure(text);
    });
    CRUtilitiesUI::addControllerAsChildFromParentControllerToView(m_udpTableViewController, *this, *m_udpTableView);
}

void CRDeviceConnectionViewController::handle(const CRDeviceLinkEvent& event) {
    if (m_closed) return;
    using Kind = CRDeviceLinkEvent::Kind;
    // State 2 counts as a connection only while the links also confirm a connected peer. A peer is
    // shown without its name: the empty string makes showConnected write just "Connected".
    if (event.kind == Kind::peerStateChanged && event.peerState == 2 && m_links && m_links->hasConnectedPeer()) {
        if (m_reported.insert("peer:" + event.key).second) showConnected("");
    } else if (event.kind == Kind::linkEstablished && m_links && m_links->isTCPConnected()) {
        // insert(...).second is true only for an entry not seen before, so a repeated event does
        // not restart the dismiss timer. Connection 7 adds "link:7" and shows the device; the same
        // event again changes nothing, while connection 8 is shown and restarts the count. The
        // prefixes keep peer keys and connection numbers apart.
        if (m_reported.insert("link:" + std::to_string(event.connectionID)).second) showConnected(event.displayName);
    }
}

void CRDeviceConnectionViewController::showFailure(const std::string& text) {
    if (m_connected || m_closed) return;
    m_reportLabel->setText(text);
}

// Can run more than once for a sheet, as each newly reported connection comes here; the list is
// gone after the first, hence the null test below.
void CRDeviceConnectionViewController::showConnected(const std::string& deviceName) {
    m_connected = true;
    m_reportLabel->setText(deviceName.empty() ? base::localized("Connected")
                                              : base::localized("Connected to ") + deviceName);
    m_udpTableView->setHidden(true);
    if (m_udpTableViewController) {
        // The order for leaving a parent controller: announce the move, take the view out, then
        // detach. viewIfLoaded avoids building a view just to remove it.
        m_udpTableViewController->willMoveToParent(nullptr);
        if (auto listView = m_udpTableViewController->viewIfLoaded()) listView->removeFromSuperview();
        m_udpTableViewController->removeFromParent();
        m_udpTableViewController.reset();
    }
    m_activityIndicator->stopAnimating();
    m_activityIndicator->setHidden(true);
    m_wifiSettingsButton->setHidden(true);
    m_commentLabel->setHidden(true);
    if (m_connectionEstablish) m_connectionEstablish(true);
    // A later connection restarts the count; the earlier timer stops first.
    if (m_dismissTimer) m_dismissTimer->invalidate();
    std::weak_ptr<CRDeviceConnectionViewController> weak =
        std::static_pointer_cast<CRDeviceConnectionViewController>(shared_from_this());
    m_dismissTimer = base::performAfter(kDismissDelay, [weak] {
        if (auto screen = weak.lock()) screen->dismissSelf();
    });
}

// Closes the sheet and sees to `then` on each route: run at once when nothing is presented, handed
// to the dismissal, or kept for another attempt.
void CRDeviceConnectionViewController::dismissSelf(std::function<void()> then) {
    m_closed = true;
    if (m_dismissTimer) m_dismissTimer->invalidate();
    m_linkObserver.reset();
    // showFrom presents the navigation controller, not this screen, so the tests and the dismissal
    // below must go to that controller when there is one.
    ui::ViewController& shown =
        navigationController() ? static_cast<ui::ViewController&>(*navigationController()) : *this;
    if (!shown.presentingViewController()) {
        if (then) then();
        return;
    }
    if (shown.presentedViewController()) {
        // A question stands over the sheet: the sheet goes once it is answered,
        // and nothing it did not present is taken away.
        std::weak_ptr<CRDeviceConnectionViewController> weak =
            std::static_pointer_cast<CRDeviceConnectionViewController>(shared_from_this());
        // closeAction returns early once m_closed is set, so a second tap on close cannot help;
        // this retry finishes the closing. It repeats after each kDismissDelay while something is
        // still presented over the sheet, and `then` is copied into the callback to outlast this
        // call.
        m_dismissTimer = base::performAfter(kDismissDelay, [weak, then] {
            if (auto screen = weak.lock()) screen->dismissSelf(then);
        });
        return;
    }
    shown.dismissViewController(true, std::move(then));
}

void CRDeviceConnectionViewController::closeAction() {
    if (m_closed) return;
    if (m_links) {
        if (m_links->multiPeerModeEnabled()) m_links->stopBrowsing();
        // viewDidLoad switched this device from announcing to listening; only a sheet closed with
        // no TCP link up switches it back.
        if (m_links->tcpModeEnabled() && !m_links->isTCPConnected()) {
            // Without a link this device announces itself and accepts links again.
            std::weak_ptr<CRDeviceLinks> links = m_links;
            // Queued on the main queue, so it runs after dismissSelf below has started the
            // closing. The weak pointer keeps the waiting block from prolonging the life of the
            // links.
            base::DispatchQueue::main().async([links] {
                if (auto alive = links.lock()) alive->resumeAnnouncing();
            });
        }
    }
    // The exchange empties m_closeThen as it is read, so the step left by wifiSettingsButtonAction
    // is used once; a plain close passes an empty function.
    dismissSelf(std::exchange(m_closeThen, {}));
}

void CRDeviceConnectionViewController::wifiSettingsButtonAction() {
    if (!m_openSettings || m_closed) return;
    // The settings show over the root screen: the sheet closes as its close
    // button would, and the settings come once it is gone.
    m_closeThen = m_openSettings;
    closeAction();
}

std::shared_ptr<ui::NavigationController> CRDeviceConnectionViewController::showFrom(ui::ViewController& presenter) {
    auto self = std::static_pointer_cast<CRDeviceConnectionViewController>(shared_from_this());
    auto navigation = std::make_shared<ui::NavigationController>(self);
    navigation->navigationBar().setBarStyle(ui::BarStyle::Black);
    navigation->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
    navigation->setModalTransitionStyle(ui::ModalTransitionStyle::CrossDissolve);
    navigation->setPreferredContentSize(ui::Size(kSheetWidth, kSheetHeight));
    std::weak_ptr<CRDeviceConnectionViewController> weak = self;
    // The screen owns the button, so the button's action holds the screen weakly to avoid a cycle.
    // The system's xmark stands in when no "closeIcon" image is found.
    m_closeButton = ui::BarButtonItem::withImage(
        CRUtilitiesUI::iconImageWithName(m_themeManager.get(), "closeIcon").value_or(ui::Image::systemNamed("xmark")),
        ui::BarButtonItemStyle::Plain, [weak](ui::BarButtonItem&) {
            if (auto screen = weak.lock()) screen->closeAction();
        });
    m_closeButton->setAccessibilityIdentifier("connection.close");
    m_closeButton->setAccessibilityLabel(base::localized("Close"));
    navigationItem().setRightBarButtonItems({m_closeButton});
    presenter.presentViewController(navigation, true);
    return navigation;
}

// Runs at load and again on each colour scheme change. Without a theme only the spinner and the
// settings button are coloured, and without a manager the day colours apply.
void CRDeviceConnectionViewController::applyTheme() {
    auto theme = currentThemeOf(m_themeManager);
    const bool day = !m_themeManager || m_themeManager->isDayMode();
    if (theme) {
        if (auto* navigation = navigationController()) theme->customizeNavigationBar(navigation->navigationBar());
        theme->customizeView(*view());
        theme->customizeLabel(*m_reportLabel);
        theme->customizeLabel(*m_commentLabel);
        theme->customizeView(*m_activityIndicator);
        applyThemeBackground(*view(), theme, "newsTickerBackgroundColor");
        applyThemeBackground(*m_activityIndicator, theme, "newsTickerBackgroundColor");
    }
    m_activityIndicator->setColor(day ? ui::Color::black() : ui::Color::whiteColor());
    m_wifiSettingsButton->setTintColor(day ? ui::Color::black() : ui::Color::whiteColor());
    // showFrom makes the close button, so there is none yet if the view loads before that.
    if (m_closeButton && theme) theme->customizeBarButtonItem(*m_closeButton);
}

} // namespace corvane
