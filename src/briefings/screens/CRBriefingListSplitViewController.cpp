/*
 * Runs the briefing list's screen: it fills the panes, keeps the bar buttons and title in step
 * with the links to other devices, and pushes what the list opens. Each appearance rebuilds the
 * bar and title, subscribes to the view-mode preference and, until the panes exist, tries to set
 * them up. The link state is read from the connection callbacks at each refresh and not stored, so
 * a change shows at the next refresh. The object must be owned by a shared_ptr before it appears,
 * since its handlers and the list's delegate come from shared_from_this().
 */
#include "briefings/screens/CRBriefingListSplitViewController.h"

#include <algorithm>

#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "app/ui/CRUTCTimeView.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/UserDefaults.h"
#include "briefings/screens/BriefingListViewController.h"
#include "core/services/CRPreferences.h"
#include "ui/BarButtonItem.h"
#include "ui/Image.h"
#include "ui/Label.h"

namespace corvane {

// The base is initialised first and reads services.split while the argument is still whole; only
// then is the argument moved into m_services.
CRBriefingListSplitViewController::CRBriefingListSplitViewController(Services services)
    : CRCustomSplitViewController(services.split), m_services(std::move(services)) {}

CRBriefingListSplitViewController::~CRBriefingListSplitViewController() = default;

void CRBriefingListSplitViewController::viewDidLoad() {
    CRCustomSplitViewController::viewDidLoad();
    m_sequence.check();
}

void CRBriefingListSplitViewController::viewWillAppear(bool animated) {
    CRCustomSplitViewController::viewWillAppear(animated);
    updateBarButtons();
    updateTitle();
    if (auto* preferences = m_services.preferences) {
        auto& defaults = preferences->userDefaults();
        std::weak_ptr<CRBriefingListSplitViewController> weak =
            std::static_pointer_cast<CRBriefingListSplitViewController>(shared_from_this());
        // The list may change the view mode from its filter sheet; the title follows at once.
        m_briefingsCurrentViewObserver = defaults.addObserver(BriefingListViewController::kCurrentViewKey,
                                       [weak](const base::Value&, const base::Value&) {
                                           // The refresh runs on the main queue, where the title
                                           // may be touched. The weak pointer is locked only
                                           // there, so a waiting block does not keep a closed
                                           // screen alive.
                                           base::DispatchQueue::main().async([weak] {
                                               if (auto self = weak.lock()) self->updateTitle();
                                           });
                                       });
    }
    // m_detailViewController doubles as the "panes are set up" mark. It stays null when makeList
    // is unset or returns null, so the next appearance tries again.
    if (!m_detailViewController) setupSplitView();
    // Follows updateBarButtons because the connection button created there gets its tint here.
    updateColorScheme();
}

void CRBriefingListSplitViewController::setupSplitView() {
    m_sequence.check();
    // The panes go into the split view's own views, which exist once it has loaded.
    loadViewIfNeeded();
    if (m_detailViewController || !m_services.makeList) return;
    m_list = m_services.makeList();
    if (!m_list) return;
    m_list->setSplitViewControllerDelegate(
        std::static_pointer_cast<CRBriefingListSplitViewController>(shared_from_this()));
    auto contents =
        std::make_shared<CRCustomSplitViewNavigationController>(std::make_shared<ui::ViewController>(), themeManager());
    m_detailViewController = std::make_shared<CRCustomSplitViewNavigationController>(m_list, themeManager());
    configureSplitViewControllerWithContentsViewControllerDetailsViewController(contents, m_detailViewController);
    hideContentsViewAnimation();
    setIsContentsVisible(false);
    setIsContentsActionEnabled(false);
}

// A callback that is not set counts as no link. One peer of either kind or a TCP link is enough:
// counts of 0 and 1 with TCP down give true. Unlike the button choice in updateBarButtons, this
// reads no preference.
bool CRBriefingListSplitViewController::isConnected() const {
    const auto& c = m_services.connections;
    const int multipeer = c.multipeerPeerCount ? c.multipeerPeerCount() : 0;
    const bool tcp = c.isTCPConnected && c.isTCPConnected();
    const int peerSync = c.peerSyncPeerCount ? c.peerSyncPeerCount() : 0;
    return multipeer > 0 || tcp || peerSync >= 1;
}

void CRBriefingListSplitViewController::updateBarButtons() {
    // The clock view is made once and reused, while the bar item around it is new at each call.
    if (!m_utcTimeView) m_utcTimeView = CRUTCTimeView::make(utcTimer());
    m_utcTimeButton = ui::BarButtonItem::withCustomView(m_utcTimeView);
    m_utcTimeButton->setAccessibilityIdentifier("briefings.utcTime");
    setLeftItemsSupplementDefaultButtons(false);
    if (showContentsButton()) showContentsButton()->setHidden(true);
    auto left = defaultLeftBarButtons();
    left.erase(std::remove(left.begin(), left.end(), showContentsButton()), left.end());
    left.push_back(m_utcTimeButton);
    navigationItem().setLeftBarButtonItems(left);

    auto right = defaultRightBarButtons();
    // Neither branch below may apply, so the old button is dropped first; otherwise
    // connectionButton() would still return one that has left the bar.
    m_connectionButton.reset();
    const auto& c = m_services.connections;
    auto* preferences = m_services.preferences;
    const int multipeer = c.multipeerPeerCount ? c.multipeerPeerCount() : 0;
    const bool tcp = c.isTCPConnected && c.isTCPConnected();
    const int peerSync = c.peerSyncPeerCount ? c.peerSyncPeerCount() : 0;
    const bool linkMode =
        preferences && (preferences->boolForKey("multiPeerModeEnabled") || preferences->boolForKey("tcpModeEnabled"));
    std::weak_ptr<CRBriefingListSplitViewController> weak =
        std::static_pointer_cast<CRBriefingListSplitViewController>(shared_from_this());
    // Builds a tap handler from a pointer to one of the Connections callbacks. The callback is
    // looked up at the tap, not now, and an empty one does nothing. Holding the controller weakly
    // avoids a cycle, as the controller owns the button.
    auto run = [weak](std::function<void()> CRBriefingListSplitViewController::Connections::*member) {
        return [weak, member](ui::BarButtonItem&) {
            auto self = weak.lock();
            if (!self) return;
            self->dismissPopover();
            if (auto& action = self->m_services.connections.*member) action();
        };
    };
    // The peer list is offered only when peer sync is the sole link. With 2 sync peers and 1
    // multipeer peer this branch is skipped, and the next one offers disconnect if a link mode is
    // on and both callbacks are set.
    if (preferences && preferences->boolForKey("dittoEnabled") && peerSync > 0 && multipeer == 0 && !tcp &&
        c.showPeerSyncPeers) {
        m_connectionButton =
            ui::BarButtonItem::withImage(ui::Image::systemNamed("iphone.radiowaves.left.and.right"),
                                         ui::BarButtonItemStyle::Plain, run(&Connections::showPeerSyncPeers));
    } else if (linkMode && c.connect && c.disconnect) {
        // Sync peers do not count here: with 3 of them, no multipeer peer and no TCP link, the
        // button still offers connect.
        const bool linked = multipeer > 0 || tcp;
        m_connectionButton = ui::BarButtonItem::withImage(
            ui::Image::named(linked ? "disconnectIcon" : "connectIcon"), ui::BarButtonItemStyle::Plain,
            run(linked ? &Connections::disconnect : &Connections::connect));
    }
    if (m_connectionButton) right.push_back(m_connectionButton);
    navigationItem().setRightBarButtonItems(right);
}

void CRBriefingListSplitViewController::updateTitle() {
    std::string key = "Briefings";
    if (auto* preferences = m_services.preferences) {
        const auto view = preferences->stringForKey(BriefingListViewController::kCurrentViewKey);
        // A missing preference is stored as the visible view, and the title keeps its default. Any
        // stored value other than kViewVisibleBriefings gives the "Removed Briefings" title.
        if (!view) {
            preferences->setStringForKey(kViewVisibleBriefings, BriefingListViewController::kCurrentViewKey);
        } else if (*view != kViewVisibleBriefings) {
            key = "Removed Briefings";
        }
    }
    const auto text = base::localized(key);
    if (!isConnected()) {
        // Clears the label left by an earlier linked state, so that the plain title takes over.
        setTitleView(nullptr);
        setTitle(text);
        return;
    }
    // Linked to another crew device: the title says so.
    auto title = std::make_shared<ui::Label>();
    title->setText(text);
    title->setAccessibilityLabel(text + ", " + base::localized("connected"));
    if (auto theme = currentThemeOf(themeManager()))
        title->setTextColor(theme->colorForName("connectedNavigationBarColor"));
    ui::ViewController::setTitle(text);
    setTitleView(title);
}

void CRBriefingListSplitViewController::updateColorScheme() {
    CRCustomSplitViewController::updateColorScheme();
    if (auto theme = currentThemeOf(themeManager()); theme && m_connectionButton)
        m_connectionButton->setTintColor(theme->colorForName("connectedNavigationBarColor"));
    // The linked title's label takes its colour when it is made, so a theme change needs a new
    // label.
    updateTitle();
}

void CRBriefingListSplitViewController::updateTraitCollection() {
    CRCustomSplitViewController::updateTraitCollection();
    std::weak_ptr<CRBriefingListSplitViewController> weak =
        std::static_pointer_cast<CRBriefingListSplitViewController>(shared_from_this());
    // The block runs in a later pass of the main queue, by which time the controller may be gone.
    base::DispatchQueue::main().async([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->dismissPopover();
        self->updateBarButtons();
    });
}

void CRBriefingListSplitViewController::updateOrientation() {
    CRCustomSplitViewController::updateOrientation();
    updateBarButtons();
}

void CRBriefingListSplitViewController::push(const std::shared_ptr<ui::ViewController>& controller) {
    m_sequence.check();
    auto* navigation = navigationController();
    if (!controller || !navigation) return;
    const auto& stack = navigation->viewControllers();
    // Compares pointers through the whole stack, not just its top. A controller lower down is
    // neither pushed again nor brought forward, while a second controller for the same briefing
    // counts as new.
    if (std::find(stack.begin(), stack.end(), controller) != stack.end()) return;
    navigation->pushViewController(controller, true);
}

void CRBriefingListSplitViewController::openWithBriefingSplitViewController(
    const std::shared_ptr<ui::ViewController>& controller) {
    push(controller);
}

void CRBriefingListSplitViewController::openWithBriefingUpdatesViewController(
    const std::shared_ptr<ui::ViewController>& controller) {
    push(controller);
}

} // namespace corvane
