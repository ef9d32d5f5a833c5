/*
 * Runs the synchronisation screen: two pages side by side, the first a card whose front holds the
 * button and whose back shows the run's progress, the second a list of modules. A tap passes the
 * sign-in, Wi-Fi and priority checks before the step machine is told to start. The machine's state
 * changes come back through observeChange, move to the main thread and flip the card. The views
 * are made in loadView and used elsewhere without null checks, so nothing that touches them may
 * run earlier.
 */
#include "sync/screens/CRSynchronizeViewController.h"

#include <algorithm>
#include <cmath>
#include <cctype>

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRThemeNotifications.h"
#include "app/theme/CRUITheme.h"
#include "base/AsciiCase.h"
#include "base/DispatchQueue.h"
#include "base/FileManager.h"
#include "base/Localization.h"
#include "base/NotificationCenter.h"
#include "base/RequiredMembers.h"
#include "core/screens/CRUtilitiesUI.h"
#include "core/services/CRPreferences.h"
#include "server/CRSessionNotifications.h"
#include "sync/engine/CRSynchronization.h"
#include "sync/screens/CRSynchronizeStateView.h"
#include "sync/screens/CRSynchronizeStatisticViewController.h"
#include "ui/ActivityIndicatorView.h"
#include "ui/AlertAction.h"
#include "ui/Application.h"
#include "ui/Button.h"
#include "ui/Font.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/MainThread.h"
#include "ui/PageControl.h"
#include "ui/ScrollView.h"
#include "ui/StackView.h"

namespace corvane {

namespace {

std::string L(const char* key) { return base::localized(key); }

} // namespace

// Names what the screen cannot work without. The theme manager and the callbacks left out here,
// such as runForCrew, isPathSatisfied and clearHomeTabBadge, are tested where they are used and
// may be absent.
base::Result<void> CRSynchronizeScreenServices::verify() const {
    return base::RequiredMembers("CRSynchronizeViewController", "The synchronisation screen was made without")
        .require(preferences, "preferences")
        .require(stepMachine, "stepMachine")
        .require(hasCredentials, "hasCredentials")
        .require(displayLogin, "displayLogin")
        .require(currentSSID, "currentSSID")
        .require(synchronizerClassNameOfModule, "synchronizerClassNameOfModule")
        .requireThat(!documentsFolder.empty(), "documentsFolder")
        .result();
}

// Incomplete services are turned away before a controller exists. That is why later code calls
// hasCredentials, displayLogin and currentSSID without testing them first.
base::Result<std::shared_ptr<CRSynchronizeViewController>> CRSynchronizeViewController::create(
    CRSynchronizeScreenServices services) {
    if (auto complete = services.verify(); !complete) return complete.error();
    return std::shared_ptr<CRSynchronizeViewController>(new CRSynchronizeViewController(std::move(services)));
}

// The base class is initialised before m_services, so stepMachine is read while `services` is
// still whole; the move empties it only afterwards.
CRSynchronizeViewController::CRSynchronizeViewController(CRSynchronizeScreenServices services)
    : CRSynchronizeObserverViewController(services.stepMachine), m_services(std::move(services)) {}

CRSynchronizeViewController::~CRSynchronizeViewController() = default;

void CRSynchronizeViewController::loadView() {
    const double w = m_pageWidth, h = m_pageHeight;
    // The front of the card: the logo, the status text, the button (or the
    // spinner in its place) and the badge that tells of new content.
    m_companyLogoImageView = std::make_shared<ui::ImageView>();
    m_companyLogoImageView->setAccessibilityIdentifier("synchronize.logo");
    m_companyLogoImageView->setAccessibilityLabel(L("Corvane"));
    m_statusTextField = std::make_shared<ui::Label>();
    m_statusTextField->setAccessibilityIdentifier("synchronize.status");
    m_statusTextField->setFont(ui::Font::systemFont(13));
    m_synchronizeButton = std::make_shared<ui::Button>();
    m_synchronizeButton->setAccessibilityIdentifier("synchronize.button");
    m_synchronizeButton->setTitleForState(L("Synchronize"));
    // The actions below are held by controls that this controller owns. A strong capture would
    // close a cycle from controller to button to action and back, and the screen would never be
    // freed.
    std::weak_ptr<CRSynchronizeViewController> weak =
        std::static_pointer_cast<CRSynchronizeViewController>(shared_from_this());
    m_synchronizeButton->addAction(ui::ControlEvent::TouchUpInside, [weak](ui::Control&) {
        if (auto self = weak.lock()) self->synchronizeButtonAction();
    });
    m_synchronizeActivityIndicator = std::make_shared<ui::ActivityIndicatorView>();
    m_notificationBadge = std::make_shared<ui::Label>("!");
    m_notificationBadge->setAccessibilityIdentifier("synchronize.badge");
    m_notificationBadge->setHidden(true);
    auto buttonRow = std::make_shared<ui::StackView>(std::vector<std::shared_ptr<ui::View>>{
        m_synchronizeButton, m_synchronizeActivityIndicator, m_notificationBadge});
    buttonRow->setSpacing(6);
    buttonRow->setAlignment(ui::StackAlignment::Center);
    // The app's name stands beside the logo, which not every operator provides.
    auto name = std::make_shared<ui::Label>(L("Corvane"));
    name->setFont(ui::Font::boldSystemFont(22));
    name->setAccessibilityIdentifier("synchronize.name");
    // Kept as a member so that applyTheme can colour the label later.
    m_nameLabel = name;
    auto front = std::make_shared<ui::StackView>(
        std::vector<std::shared_ptr<ui::View>>{m_companyLogoImageView, name, m_statusTextField, buttonRow});
    front->setAxis(ui::LayoutAxis::Vertical);
    front->setSpacing(8);
    front->setAlignment(ui::StackAlignment::Center);
    front->setAccessibilityIdentifier("synchronize.front");
    m_synchronizeFrontView = front;

    // The back of the card: the run's overall state.
    m_synchronizeStateView = CRSynchronizeStateView::make(weakStepMachine());
    m_synchronizeBackView = std::make_shared<ui::View>(ui::Rect(0, 0, w, h));
    m_synchronizeBackView->setAccessibilityIdentifier("synchronize.back");
    m_synchronizeBackView->addSubview(m_synchronizeStateView);
    // Front and back lie on the same page, and the flip methods show one by hiding the other. The
    // back starts hidden because no run is assumed yet; viewDidLoad flips the card if one is under
    // way.
    m_synchronizeBackView->setHidden(true);

    m_synchronizeView = std::make_shared<ui::View>(ui::Rect(0, 0, w, h));
    m_synchronizeView->setAccessibilityIdentifier("synchronize.page");
    m_synchronizeView->addSubview(m_synchronizeFrontView);
    m_synchronizeView->addSubview(m_synchronizeBackView);

    // The frame starts at x = w, directly to the right of the first page. changeScreen counts on
    // this when it scrolls to page index times page width.
    m_synchronizeStatisticsView = std::make_shared<ui::View>(ui::Rect(w, 0, w, h));
    m_synchronizeStatisticsView->setAccessibilityIdentifier("synchronize.statisticsPage");

    m_scrollView = std::make_shared<ui::ScrollView>(ui::Rect(0, 0, w, h));
    m_scrollView->setPagingEnabled(true);
    m_scrollView->setShowsHorizontalScrollIndicator(false);
    m_scrollView->setAccessibilityIdentifier("synchronize.pages");
    m_scrollView->addSubview(m_synchronizeView);
    m_scrollView->addSubview(m_synchronizeStatisticsView);

    m_pageControl = std::make_shared<ui::PageControl>();
    m_pageControl->setNumberOfPages(2);
    m_pageControl->setAccessibilityIdentifier("synchronize.pageControl");
    m_pageControl->setAccessibilityLabel(L("Synchronization pages"));
    m_pageControl->addAction(ui::ControlEvent::ValueChanged, [weak](ui::Control&) {
        if (auto self = weak.lock()) self->changeScreen();
    });

    auto root = std::make_shared<ui::StackView>(std::vector<std::shared_ptr<ui::View>>{m_scrollView, m_pageControl});
    root->setAxis(ui::LayoutAxis::Vertical);
    root->setSpacing(4);
    root->setAccessibilityIdentifier("synchronize");
    setView(root);
}

void CRSynchronizeViewController::viewDidLoad() {
    CRSynchronizeObserverViewController::viewDidLoad();
    auto self = std::static_pointer_cast<CRSynchronizeViewController>(shared_from_this());
    // As with any shared_from_this use, the controller must already be owned by a shared_ptr; the
    // aliased pointer shares that ownership count.
    m_scrollView->setScrollDelegate(std::shared_ptr<ui::ScrollViewDelegate>(self, self.get()));

    // The statistics page.
    m_statistics = std::make_shared<CRSynchronizeStatisticViewController>(weakStepMachine(), m_services.themeManager);
    CRUtilitiesUI::addControllerAsChildFromParentControllerToView(m_statistics, *this, *m_synchronizeStatisticsView);

    // The back of the card follows the whole run.
    if (auto machine = stepMachine()) m_synchronizeStateView->bindToSynchronizeModule(machine);
    m_synchronizeStateView->progressLabel().setText(L("Total progress:"));
    m_synchronizeStateView->cancelButton().setHidden(false);

    // The first state: the front, nothing running.
    m_statusTextField->setText("");
    m_synchronizeActivityIndicator->setHidden(true);
    // Two page widths of content, otherwise the statistics page could not be scrolled to.
    m_scrollView->setContentSize(ui::Size{m_pageWidth * 2, m_pageHeight});
    m_synchronizeButton->setHidden(false);
    m_synchronizeButton->setEnabled(true);
    m_notificationBadge->setHidden(true);

    // Has to follow the lines that show the button, since it returns at once while the button is
    // hidden.
    updateInterfaceWithReachability();
    applyTheme();
    // A run already under way when the screen appears shows on the back.
    if (auto machine = stepMachine(); machine && machine->syncState() == CRSyncStateRunning) flipToBack();
}

void CRSynchronizeViewController::viewWillAppear(bool) {
    applyTheme();
    // This enables the button whatever the network says, so the reachability check has to come
    // after it to dim the button again where needed.
    updateLoginSynchronizeButton();
    updateInterfaceWithReachability();
    if (preferences().checkServerStatusEnabled()) updateNotificationBadges();
}

// Adds the theme and login notifications to those of the base class. They are delivered on the
// main queue because their handlers change views, and the tokens are gathered in m_notifications
// so that removeNotifications can drop them together.
void CRSynchronizeViewController::configureNotifications() {
    CRSynchronizeObserverViewController::configureNotifications();
    std::weak_ptr<CRSynchronizeViewController> weak =
        std::static_pointer_cast<CRSynchronizeViewController>(shared_from_this());
    auto& center = base::NotificationCenter::defaultCenter();
    auto* main = &base::DispatchQueue::main();
    m_notifications.push_back(center.addObserver(kColorSchemaChangedNotification, nullptr, main,
                                                 [weak] {
                                                     if (auto self = weak.lock()) self->applyTheme();
                                                 }));
    m_notifications.push_back(
        center.addObserver(kUserDidLoginNotification, nullptr, main, [weak] {
            if (auto self = weak.lock()) self->updateLoginSynchronizeButton();
        }));
    m_notifications.push_back(
        center.addObserver(kUserDidLogoutNotification, nullptr, main, [weak] {
            auto self = weak.lock();
            if (!self) return;
            self->updateLoginSynchronizeButton();
            if (self->preferences().checkServerStatusEnabled()) self->updateNotificationBadges();
        }));
}

void CRSynchronizeViewController::removeNotifications() {
    CRSynchronizeObserverViewController::removeNotifications();
    m_notifications.clear();
}

// May be called on the engine's thread. No view is touched here; beginSynchronization and
// endSynchronization change threads themselves before they do so.
void CRSynchronizeViewController::observeChange(const Change& change) {
    if (change.kind == Change::Kind::SyncState) syncStateDidChange(change.oldState, change.newState);
}

// A stored, non-empty user is needed in both modes. With OAuth enabled that is enough; otherwise
// hasCredentials must agree as well.
bool CRSynchronizeViewController::isSignedIn() const {
    auto user = preferences().signedInUser();
    if (!user || user->empty()) return false;
    if (preferences().isOAuthEnabled()) return true;
    return m_services.hasCredentials();
}

// The order matters: a signed-out user is sent to the login even when Wi-Fi is missing too, and
// the Wi-Fi question is put only to someone who could start a run. This path never allows mobile
// data; only the alert's own button does.
void CRSynchronizeViewController::synchronizeButtonAction() {
    auto machine = m_services.stepMachine;
    if (!isSignedIn()) {
        displayLoginWindow();
        return;
    }
    if (machine && machine->isBlockedByWiFiOnlyPolicy()) {
        showWiFiRequiredAlert();
        return;
    }
    startSynchronizationAllowsCellular(false);
}

// The button stays disabled and dimmed until the login reports back, so a second tap can't open
// another login. Cancelling restores the button but leaves its title as it was, since the sign-in
// state is then taken as unchanged.
void CRSynchronizeViewController::displayLoginWindow() {
    m_synchronizeButton->setEnabled(false);
    m_synchronizeButton->setAlpha(0.5);
    std::weak_ptr<CRSynchronizeViewController> weak =
        std::static_pointer_cast<CRSynchronizeViewController>(shared_from_this());
    m_services.displayLogin([weak](bool, bool cancelled) {
        auto self = weak.lock();
        if (!self) return;
        if (!cancelled) self->updateLoginSynchronizeButton();
        self->m_synchronizeButton->setEnabled(true);
        self->m_synchronizeButton->setAlpha(1.0);
    });
}

void CRSynchronizeViewController::showAlert(const std::string& title, const std::string& message,
                                            std::vector<std::pair<std::string, std::function<void()>>> buttons) {
    std::vector<std::shared_ptr<ui::AlertAction>> actions;
    // Cancel is added to each alert and carries no handler, so choosing it runs none of the
    // callers' code.
    actions.push_back(ui::AlertAction::make(L("Cancel"), ui::AlertActionStyle::Cancel));
    for (auto& [label, run] : buttons)
        actions.push_back(ui::AlertAction::make(label, ui::AlertActionStyle::Default,
                                                [run = std::move(run)](ui::AlertAction&) { run(); }));
    CRUtilitiesUI::showAlertWithTitleMessageActions(title, message, actions);
}

void CRSynchronizeViewController::showWiFiRequiredAlert() {
    std::weak_ptr<CRSynchronizeViewController> weak =
        std::static_pointer_cast<CRSynchronizeViewController>(shared_from_this());
    showAlert(L("WiFi Required"),
              L("Corvane downloads updates over WiFi only, to avoid roaming charges.\n\nPlease connect to WiFi to "
                "receive the latest documents and briefings."),
              {{L("Use mobile data anyway"), [weak] {
                    // Goes directly to the start, past the sign-in and Wi-Fi checks made before
                    // the alert. The priority question can still follow, and the permission for
                    // mobile data is carried through it.
                    if (auto self = weak.lock()) self->startSynchronizationAllowsCellular(true);
                }}});
}

// With runForCrew set, that callback receives `start` and decides when to call it. The functions
// passed in therefore own what they use instead of relying on the caller's stack.
void CRSynchronizeViewController::startForCrew(const std::function<void()>& start) {
    if (m_services.runForCrew) m_services.runForCrew(start);
    else start();
}

// Starts a full run at once, unless the device is on a priority network; then the user picks
// between a priority and a full run. In each branch the mobile data setting is written before the
// start. In the alert it is written only inside the chosen button's handler, so Cancel leaves the
// machine as it was.
void CRSynchronizeViewController::startSynchronizationAllowsCellular(bool allowsCellular) {
    auto machine = m_services.stepMachine;
    if (!machine) return;
    if (!isPrioritySync()) {
        machine->setAllowsCellularForCurrentSync(allowsCellular);
        startForCrew([machine] { machine->synchronize(); });
        return;
    }
    std::weak_ptr<CRSynchronizeViewController> weak =
        std::static_pointer_cast<CRSynchronizeViewController>(shared_from_this());
    showAlert(L("Synchronize"),
              L("You are connected to a WLAN with limited traffic. Priority synchronization mode is highly "
                "recommended. Full synchronization should be selected only in certain cases!"),
              {{L("Priority synchronization"),
                [weak, allowsCellular] {
                    // The alert can outlive the screen, so the controller is looked up again when
                    // the button is pressed.
                    auto self = weak.lock();
                    if (!self || !self->m_services.stepMachine) return;
                    self->m_services.stepMachine->setAllowsCellularForCurrentSync(allowsCellular);
                    // A list holding anything but texts counts as none: a full run.
                    std::optional<std::vector<std::string>> names;
                    // The list is read again at the time of the choice, so a change made while the
                    // alert was open counts. No list at all leaves `names` without a value, which
                    // startDownloadWithModuleNames takes as a full run.
                    if (auto list = self->preferences().priorityModules()) {
                        names.emplace();
                        for (const auto& entry : *list) {
                            if (!entry.isString()) {
                                names.reset();
                                break;
                            }
                            names->push_back(*entry.asString());
                        }
                    }
                    // The strong self keeps the controller alive for as long as the start function
                    // is held, so a delayed start still finds it.
                    self->startForCrew([self, names] { self->startDownloadWithModuleNames(names); });
                }},
               {L("Full synchronization"), [weak, allowsCellular] {
                    auto self = weak.lock();
                    if (!self || !self->m_services.stepMachine) return;
                    self->m_services.stepMachine->setAllowsCellularForCurrentSync(allowsCellular);
                    self->startForCrew([machine = self->m_services.stepMachine] { machine->synchronize(); });
                }}});
}

// True only if the feature is enabled, at least one priority module is listed and the current
// network's name occurs in the stored text. The comparison ignores ASCII case and looks for the
// network name inside the text, not the other way round: a stored "CrewNet;Lounge" matches the
// network "lounge".
bool CRSynchronizeViewController::isPrioritySync() const {
    auto box = preferences().boxssid();
    if (!box) return false;
    if (!preferences().isPrioritySyncEnabled()) return false;
    auto modules = preferences().priorityModules();
    if (!modules || modules->empty()) return false;
    if (box->empty()) return false;
    auto ssid = m_services.currentSSID();
    // An empty name has to be refused here, because find reports an empty string at position 0 of
    // any text and each unnamed network would match.
    if (!ssid || ssid->empty()) return false;
    return base::asciiLowercase(*box).find(base::asciiLowercase(*ssid)) != std::string::npos;
}

// No value and an empty list mean different things: without a value the machine runs in full,
// while a list goes to it by name, even if nothing is left in it.
void CRSynchronizeViewController::startDownloadWithModuleNames(const std::optional<std::vector<std::string>>& names) {
    auto machine = m_services.stepMachine;
    if (!machine) return;
    if (!names) {
        machine->synchronize();
        return;
    }
    std::vector<std::string> classNames;
    for (const auto& name : *names) {
        auto className = m_services.synchronizerClassNameOfModule(name);
        // Names without a synchroniser class are dropped and the rest keep their order: of three
        // names with one unknown, two class names reach the machine.
        if (!className.empty()) classNames.push_back(className);
    }
    machine->synchronizeSynchronizeModulesByName(classNames);
}

void CRSynchronizeViewController::changeScreen() {
    // Page 0 scrolls to x = 0 and page 1 to one page width.
    m_scrollView->setContentOffset(ui::Point{m_pageWidth * m_pageControl->currentPage(), 0}, true);
}

void CRSynchronizeViewController::scrollViewDidScroll(ui::ScrollView& scrollView) {
    // Falls back to the fixed page width before the first layout, when a width of zero would make
    // the division below meaningless.
    const double width = scrollView.frame().size.width > 0 ? scrollView.frame().size.width : m_pageWidth;
    // Only a drag moves the page control. An animated scroll begun by changeScreen passes through
    // offsets of the old page, which would otherwise switch the control back midway.
    if (m_dragging) {
        // The page changes at the halfway point. With a width of 400, an offset of 199 gives
        // 0.9975 and truncates to page 0, an offset of 200 gives exactly 1 and so page 1.
        const double page = (scrollView.contentOffset().x - 0.5 * width) / width + 1;
        m_pageControl->setCurrentPage(static_cast<int>(std::trunc(page)));
    }
    // Sized from the scroll view's real frame, so the content stays two pages wide if the frame
    // differs from the initial page size.
    scrollView.setContentSize(ui::Size{width * 2, scrollView.frame().size.height});
}

// Leaving the running state ends the run whatever comes next, and entering it begins one. Changes
// between two other states, such as finished to idle, leave the card alone.
void CRSynchronizeViewController::syncStateDidChange(std::int64_t oldState, std::int64_t newState) {
    if (oldState == newState) return;
    if (oldState == CRSyncStateRunning) endSynchronization();
    else if (newState == CRSyncStateRunning) beginSynchronization();
}

void CRSynchronizeViewController::beginSynchronization() {
    // Off the main thread the method posts itself to the main queue and returns, so the lines
    // below run only where views may be changed. The weak capture lets the screen go away in the
    // meantime.
    if (!ui::isMainThread()) {
        std::weak_ptr<CRSynchronizeViewController> weak =
            std::static_pointer_cast<CRSynchronizeViewController>(shared_from_this());
        base::DispatchQueue::main().async([weak] {
            if (auto self = weak.lock()) self->beginSynchronization();
        });
        return;
    }
    // The hint of new content goes as soon as a run starts, not when it succeeds.
    if (preferences().checkServerStatusEnabled()) removeNotificationBadges();
    flipToBack();
}

void CRSynchronizeViewController::endSynchronization() {
    if (!ui::isMainThread()) {
        std::weak_ptr<CRSynchronizeViewController> weak =
            std::static_pointer_cast<CRSynchronizeViewController>(shared_from_this());
        base::DispatchQueue::main().async([weak] {
            if (auto self = weak.lock()) self->endSynchronization();
        });
        return;
    }
    flipToFront();
    auto machine = stepMachine();
    // The state is read again here rather than passed in, so after the hop to the main queue the
    // text tells of the machine's state at this moment. A missing machine counts as idle, and then
    // the text stays as flipToBack left it: empty.
    switch (machine ? machine->syncState() : CRSyncStateIdle) {
    case CRSyncStateFinished:
        animateTextWithAnimateText(L(kFinishedText));
        // Told only of a finished run; a cancelled or failed one just changes the status text.
        if (m_services.didFinishSynchronization) m_services.didFinishSynchronization();
        break;
    case CRSyncStateCancelled: animateTextWithAnimateText(L(kCanceledText)); break;
    case CRSyncStateFailed: animateTextWithAnimateText(L(kErrorText)); break;
    default: break;
    }
}

void CRSynchronizeViewController::flipToBack() {
    m_synchronizeActivityIndicator->stopAnimating();
    m_synchronizeActivityIndicator->setHidden(true);
    // The run is watched from its first page.
    m_pageControl->setCurrentPage(0);
    m_scrollView->setContentOffset(ui::Point{0, 0}, true);
    // Clears the last run's result, so the front doesn't show it again if this run ends without a
    // text of its own.
    m_statusTextField->setText("");
    m_synchronizeButton->setEnabled(false);
    // While the button is hidden, updateInterfaceWithReachability leaves it alone, so a network
    // change during the run has no effect on it.
    m_synchronizeButton->setHidden(true);
    m_companyLogoImageView->setAlpha(0);
    m_synchronizeFrontView->setHidden(true);
    m_synchronizeBackView->setHidden(false);
}

void CRSynchronizeViewController::flipToFront() {
    m_companyLogoImageView->setAlpha(1.0);
    // Looked up afresh, so a logo file that reached the documents folder during the run shows at
    // once.
    m_companyLogoImageView->setImage(corporateLogoImage());
    m_synchronizeFrontView->setHidden(false);
    m_synchronizeButton->setHidden(false);
    // The machine decides whether another run may start. Without a machine the button comes back
    // dimmed and disabled.
    const bool can = m_services.stepMachine && m_services.stepMachine->canSynchronize();
    m_synchronizeButton->setEnabled(can);
    m_synchronizeButton->setAlpha(can ? 1.0 : 0.2);
    m_synchronizeActivityIndicator->stopAnimating();
    m_synchronizeActivityIndicator->setHidden(true);
    m_synchronizeBackView->setHidden(true);
}

// The text is replaced at once, without an animation.
void CRSynchronizeViewController::animateTextWithAnimateText(const std::string& text) {
    m_statusTextField->setText(text);
}

void CRSynchronizeViewController::updateInterfaceWithReachability() {
    if (m_synchronizeButton->isHidden()) return;
    // Without an isPathSatisfied callback the network counts as reachable, which leaves the Wi-Fi
    // policy alone to decide.
    const bool path = !m_services.isPathSatisfied || m_services.isPathSatisfied();
    const bool blocked = m_services.stepMachine && m_services.stepMachine->isBlockedByWiFiOnlyPolicy();
    const bool enabled = path && !blocked;
    m_synchronizeButton->setEnabled(enabled);
    m_synchronizeButton->setAlpha(enabled ? 1.0 : 0.2);
}

// The title rests on the same isSignedIn test that synchronizeButtonAction makes, so what the
// button says and what a tap does agree. The button is enabled in both cases, since a signed-out
// user needs it to log in.
void CRSynchronizeViewController::updateLoginSynchronizeButton() {
    m_synchronizeButton->setEnabled(true);
    m_synchronizeButton->setAlpha(1.0);
    const bool signedIn = isSignedIn();
    m_synchronizeButton->setTitleForState(signedIn ? L("Synchronize") : L("Login"));
    // Read out apart from the login screen's own button.
    m_synchronizeButton->setAccessibilityLabel(signedIn ? L("Synchronize") : L("Sign in to synchronize"));
}

void CRSynchronizeViewController::updateNotificationBadges() {
    // The number on the app's icon is the source: from 1 upwards the badge shows, and at 0 the
    // other marks are cleared along with it.
    if (ui::Application::shared().applicationIconBadgeNumber() < 1) {
        removeNotificationBadges();
        return;
    }
    m_notificationBadge->setHidden(false);
}

// Clears the icon's number, the badge on the card and, where a callback is given, the home tab's
// badge, so the three don't contradict each other.
void CRSynchronizeViewController::removeNotificationBadges() {
    ui::Application::shared().setApplicationIconBadgeNumber(0);
    m_notificationBadge->setHidden(true);
    if (m_services.clearHomeTabBadge) m_services.clearHomeTabBadge();
}

// Takes the first source that applies: the service's image, the file in the documents folder, the
// image named after the theme, then the plain one. A service that returns no image falls through
// to the file. With a theme named "Dark" the third step asks for "App-CorpCorvane-Dark" and
// returns that result as it is, without trying the plain image.
std::optional<ui::Image> CRSynchronizeViewController::corporateLogoImage() const {
    if (m_services.corporateLogoImage)
        if (auto image = m_services.corporateLogoImage()) return image;
    const std::string documents = m_services.documentsFolder + "/App-CorpCorvane.png";
    if (base::FileManager::fileExists(documents)) return ui::Image::contentsOfFile(documents);
    auto theme = m_services.themeManager ? m_services.themeManager->currentTheme() : nullptr;
    if (theme && !theme->name().empty()) return ui::Image::named("App-CorpCorvane-" + theme->name());
    return ui::Image::named("App-CorpCorvane");
}

void CRSynchronizeViewController::applyTheme() {
    // The logo and the state view come before the test for a theme, because both have an answer
    // without one: the logo has other sources, and the state view keeps its colours.
    m_companyLogoImageView->setImage(corporateLogoImage());
    auto theme = m_services.themeManager ? m_services.themeManager->currentTheme() : nullptr;
    m_synchronizeStateView->applyTheme(theme.get());
    if (!theme) return;
    auto background = theme->colorForName("newsTickerBackgroundColor");
    theme->customizeView(*m_synchronizeView);
    theme->customizeView(*m_synchronizeBackView);
    // Set after customizeView, so that the background chosen here is the one that stays; the same
    // holds for the page view below.
    m_synchronizeBackView->setBackgroundColor(background);
    theme->customizeLabel(*m_statusTextField);
    theme->customizeLabel(*m_nameLabel);
    theme->customizePageControl(*m_pageControl);
    m_scrollView->setBackgroundColor(background);
    m_synchronizeView->setBackgroundColor(background);
    theme->customizeFullColoredButton(*m_synchronizeButton);
    m_synchronizeButton->setCornerRadius(7.0);
    // A colour the theme doesn't define is skipped, and the button's title or the badge keeps the
    // one it has.
    if (auto text = theme->colorForName("textColor")) m_synchronizeButton->setTitleColorForState(*text);
    if (auto error = theme->colorForName("errorColor")) m_notificationBadge->setBackgroundColor(*error);
}

} // namespace corvane
