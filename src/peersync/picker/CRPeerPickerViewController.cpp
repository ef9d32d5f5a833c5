/*
 * Lets the user pick one peer from a list that follows the presence reports, then closes and
 * passes the pick to a service. Observation starts a short delay after loading; each report is
 * reduced to a list on its own thread and compared with the shown one on the main queue. The close
 * button, a tap on a row and a list that becomes empty all end in closeAction. It sets m_closing,
 * which is not cleared again, and from then on late reports and further taps are ignored.
 */
#include "peersync/picker/CRPeerPickerViewController.h"

#include <chrono>
#include <utility>

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "core/screens/CRUtilitiesUI.h"
#include "log/Log.h"
#include "ui/BarButtonItem.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/MainThread.h"
#include "ui/NavigationController.h"
#include "ui/NavigationItem.h"
#include "ui/TableView.h"
#include "ui/TableViewCell.h"

namespace corvane {

namespace picker {

constexpr double kSheetWidth = 450;
constexpr double kSheetHeight = 350;
constexpr double kEstimatedRowHeight = 44;

// A missing theme manager counts as day, which gives black text and a black chevron.
bool isDayTheme(const std::shared_ptr<CRThemeManager>& themes) { return !themes || themes->isDayMode(); }

} // namespace picker

// Stores the services and no more; observers need shared_from_this, which has no owner to refer to
// yet.
CRPeerPickerViewController::CRPeerPickerViewController(Services services) : m_services(std::move(services)) {}

CRPeerPickerViewController::~CRPeerPickerViewController() = default;

// Addresses a, a, b give two rows, the first a and b. The order kept here is the row order, and a
// tap is resolved by its index into this list.
std::vector<docstore::PresencePeer> CRPeerPickerViewController::listedPeers(const docstore::PresenceGraph& graph) {
    std::vector<docstore::PresencePeer> peers;
    for (const auto& peer : graph.remotePeers) {
        bool seen = false;
        for (const auto& listed : peers) seen = seen || listed.address == peer.address;
        if (!seen) peers.push_back(peer);
    }
    return peers;
}

void CRPeerPickerViewController::loadView() {
    m_tableView = std::make_shared<ui::TableView>(ui::TableViewStyle::Plain);
    m_tableView->setAccessibilityIdentifier("peerPicker.list");
    m_tableView->setAccessibilityLabel(base::localized("Transfer active briefing to"));
    setView(m_tableView);
}

void CRPeerPickerViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    ui::checkMainThread("CRPeerPickerViewController");
    setTitle(base::localized("Transfer active briefing to"));
    auto self = std::static_pointer_cast<CRPeerPickerViewController>(shared_from_this());
    m_tableView->setEstimatedRowHeight(picker::kEstimatedRowHeight);
    m_tableView->setSeparatorColor(ui::Color::named("darkGray"));
    m_tableView->setDataSource(self);
    // The delegate is what brings taps to tableViewDidSelectRowAtIndexPath; the data source alone
    // would give a list that cannot be chosen from.
    m_tableView->setDelegate(self);
    applyTheme();
    m_themeObserver = observeColorSchemeChanges<CRPeerPickerViewController>(
        self, [](CRPeerPickerViewController& screen) { screen.applyTheme(); });
    std::weak_ptr<CRPeerPickerViewController> weak = self;
    // The wait holds the screen weakly, so one destroyed before it ends registers no observer.
    base::DispatchQueue::main().after(base::Duration(m_services.observeDelaySeconds), [weak] {
        if (auto screen = weak.lock()) screen->startObservingPeers();
    });
}

void CRPeerPickerViewController::startObservingPeers() {
    std::weak_ptr<CRPeerPickerViewController> weak =
        std::static_pointer_cast<CRPeerPickerViewController>(shared_from_this());
    // A missing service and a service that returns no observer end the same way: m_observer is
    // null, the message is logged, and this screen does not try again.
    m_observer = m_services.observePresence ? m_services.observePresence([weak](const docstore::PresenceGraph& graph) {
        // The list is built while the block is being created, thus still on the reporting thread
        // and while the graph reference is valid.
        base::DispatchQueue::main().async([weak, peers = listedPeers(graph)]() mutable {
            if (auto screen = weak.lock()) screen->peersChanged(std::move(peers));
        });
    })
                                            : nullptr;
    if (!m_observer) LOG_INFO("Ditto not initialized yet");
}

// Starting from no peers, an empty report equals the shown list and is dropped, so the screen
// stays open. A report with A then reloads the table, a second one with the same A does nothing,
// and an empty one after that closes the screen.
void CRPeerPickerViewController::peersChanged(std::vector<docstore::PresencePeer> peers) {
    // The closing test also stops reports that were queued before closeAction dropped the
    // observer.
    if (peers == m_peers || m_closing) return;
    m_peers = std::move(peers);
    if (m_peers.empty()) {
        // The last device went: nothing is left to choose.
        closeAction();
        return;
    }
    // Counts accepted lists, not the further reloads that applyTheme makes.
    ++m_listReloads;
    m_tableView->reloadData();
    applyTheme();
}

std::shared_ptr<ui::NavigationController> CRPeerPickerViewController::showFrom(ui::ViewController& presenter) {
    auto self = std::static_pointer_cast<CRPeerPickerViewController>(shared_from_this());
    auto navigation = std::make_shared<ui::NavigationController>(self);
    navigation->navigationBar().setBarStyle(ui::BarStyle::Black);
    navigation->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
    navigation->setModalTransitionStyle(ui::ModalTransitionStyle::CrossDissolve);
    navigation->setPreferredContentSize(ui::Size(picker::kSheetWidth, picker::kSheetHeight));
    std::weak_ptr<CRPeerPickerViewController> weak = self;
    // Held weakly by its handler, since the screen owns the button and a strong pointer would form
    // a cycle.
    m_closeButton =
        ui::BarButtonItem::withImage(CRUtilitiesUI::iconImageWithName(m_services.themeManager.get(), "closeIcon")
                                         .value_or(ui::Image::systemNamed("xmark")),
                                     ui::BarButtonItemStyle::Plain, [weak](ui::BarButtonItem&) {
                                         if (auto screen = weak.lock()) screen->closeAction();
                                     });
    m_closeButton->setAccessibilityIdentifier("peerPicker.close");
    m_closeButton->setAccessibilityLabel(base::localized("Close"));
    navigationItem().setRightBarButtonItems({m_closeButton});
    presenter.presentViewController(navigation, true);
    return navigation;
}

// May be reached more than once, say by a tap followed by the close button; the flag lets the
// first call through, so the screen is dismissed once.
void CRPeerPickerViewController::closeAction() {
    if (m_closing) return;
    // Set before the observer goes and the dismissal starts, so that anything these two set off
    // already finds the screen closing.
    m_closing = true;
    m_observer.reset();
    dismissViewController(true);
}

int CRPeerPickerViewController::tableViewNumberOfRowsInSection(ui::TableView&, int) { return int(m_peers.size()); }

std::shared_ptr<ui::TableViewCell> CRPeerPickerViewController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                                              ui::IndexPath ip) {
    auto cell = table.dequeueReusableCell("Cell");
    if (!cell) cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Subtitle, "Cell");
    // Shared by the title and the chevron, so both stay readable against the same row colour.
    const ui::Color text = picker::isDayTheme(m_services.themeManager) ? ui::Color::black() : ui::Color::whiteColor();
    // An index past the list gets a cell without new texts rather than a read beyond the vector.
    if (ip.row >= 0 && std::size_t(ip.row) < m_peers.size()) {
        const auto& peer = m_peers[std::size_t(ip.row)];
        cell->setAccessibilityIdentifier("peerPicker.row");
        cell->setAccessibilityLabel(peer.deviceName);
        cell->textLabel().setText(peer.deviceName);
        if (auto* detail = cell->detailTextLabel()) detail->setNumberOfLines(0);
    }
    const ui::Image image = ui::Image::systemNamed("chevron.right");
    auto chevron = std::make_shared<ui::ImageView>(image);
    chevron->setTintColor(text);
    // The frame comes from the symbol's own size, which gives the accessory view its extent.
    chevron->setFrame(ui::Rect(0, 0, image.size().width, image.size().height));
    cell->setAccessoryView(chevron);
    // Matches the table background set in applyTheme, so the area below the last row looks the
    // same as the rows.
    if (auto theme = currentThemeOf(m_services.themeManager))
        if (auto color = theme->colorForName("newsTickerBackgroundColor")) cell->setBackgroundColor(*color);
    cell->textLabel().setTextColor(text);
    return cell;
}

// The row is checked against the present list, and a tap during the dismissal is refused, so a
// quick second tap cannot start another transfer.
void CRPeerPickerViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
    if (m_closing || ip.row < 0 || std::size_t(ip.row) >= m_peers.size()) return;
    // Taken before closing: one tap sends once.
    const docstore::PresencePeer peer = m_peers[std::size_t(ip.row)];
    table.deselectRowAtIndexPath(ip, true);
    closeAction();
    // Called when the closing has already begun; without this service a tap just closes the list.
    if (m_services.sendToPeer) m_services.sendToPeer(peer);
}

void CRPeerPickerViewController::applyTheme() {
    if (!m_tableView) return;
    if (auto theme = currentThemeOf(m_services.themeManager)) {
        // The bar belongs to the surrounding navigation controller, and there is none when the
        // screen is shown without one.
        if (auto* navigation = navigationController()) theme->customizeNavigationBar(navigation->navigationBar());
        if (auto color = theme->colorForName("newsTickerBackgroundColor")) m_tableView->setBackgroundColor(*color);
    }
    // Builds the cells anew, because their colours are set in tableViewCellForRowAtIndexPath.
    m_tableView->reloadData();
}

} // namespace corvane
