/*
 * Shows the remote peers of the latest presence report in a table, with the local device's
 * connections to each as detail text. A report is reduced to a list on the thread it arrives on,
 * then replaces the peer list and the local peer together on the main queue, and the table builds
 * its cells from those two. showFrom makes the close button before it presents, because
 * viewDidLoad puts together the bar buttons from what exists by then. Queued work and button
 * handlers hold the screen weakly, so they do nothing once it is gone.
 */
#include "peersync/peers/CRPeerStorePeersViewController.h"

#include <utility>

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "core/screens/CRUtilitiesUI.h"
#include "ui/BarButtonItem.h"
#include "ui/Label.h"
#include "ui/MainThread.h"
#include "ui/NavigationController.h"
#include "ui/NavigationItem.h"
#include "ui/TableView.h"
#include "ui/TableViewCell.h"

namespace corvane {

namespace {

constexpr double kSheetWidth = 450;
constexpr double kSheetHeight = 350;
// The heading takes the first line, which leaves room for up to four connections.
constexpr int kDetailLines = 5;

// Without a theme manager the day colours apply; the null test has to come first.
bool isDayTheme(const std::shared_ptr<CRThemeManager>& themes) { return !themes || themes->isDayMode(); }

} // namespace

// Nothing is registered here: shared_from_this cannot be used in a constructor, so the work that
// needs it waits for viewDidLoad or showFrom.
CRPeerStorePeersViewController::CRPeerStorePeersViewController(Services services) : m_services(std::move(services)) {}

CRPeerStorePeersViewController::~CRPeerStorePeersViewController() = default;

// Compares each remote peer with those already kept, so addresses a, b, a give the first a and
// then b. Peers with an empty address equal one another too, and the first of them stays. It
// touches no member, which lets the presence handler call it off the main thread.
std::vector<docstore::PresencePeer> CRPeerStorePeersViewController::listedPeers(const docstore::PresenceGraph& graph) {
    std::vector<docstore::PresencePeer> peers;
    for (const auto& peer : graph.remotePeers) {
        bool seen = false;
        for (const auto& listed : peers) seen = seen || listed.address == peer.address;
        if (!seen) peers.push_back(peer);
    }
    return peers;
}

// With two connections of types X and Y to the peer the result is the heading followed by "\n\t-
// X" and "\n\t- Y"; with none it is the heading alone.
std::string CRPeerStorePeersViewController::connectionsText(const std::optional<docstore::PresencePeer>& localPeer,
                                                            const docstore::PresencePeer& peer) {
    std::string text = base::localized("Connected via: ");
    // No report has come in yet, so there are no connections to look through.
    if (!localPeer) return text;
    // The remote device may be either end of a connection, hence both are tested. The match is by
    // key string, while listedPeers tells rows apart by address.
    for (const auto& connection : localPeer->connections)
        if (connection.end1 == peer.peerKeyString || connection.end2 == peer.peerKeyString)
            text += "\n\t- " + connection.type;
    return text;
}

void CRPeerStorePeersViewController::loadView() {
    m_tableView = std::make_shared<ui::TableView>(ui::TableViewStyle::Plain);
    m_tableView->setAccessibilityIdentifier("peers.list");
    m_tableView->setAccessibilityLabel(base::localized("Connected Devices"));
    // The table is the screen's view: it fills the screen edge to edge.
    setView(m_tableView);
}

void CRPeerStorePeersViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    ui::checkMainThread("CRPeerStorePeersViewController");
    setTitle(base::localized("Connected Devices"));
    // Needs the screen to be owned by a shared_ptr already; showFrom and startObservingPeers rely
    // on the same.
    auto self = std::static_pointer_cast<CRPeerStorePeersViewController>(shared_from_this());
    std::weak_ptr<CRPeerStorePeersViewController> weak = self;

    // The screen owns the button, so a strong pointer in the handler would keep the two alive in a
    // cycle. The system symbol steps in when the theme has no icon of that name.
    m_reloadButton = ui::BarButtonItem::withImage(
        CRUtilitiesUI::iconImageWithName(m_services.themeManager.get(), "rotateIcon")
            .value_or(ui::Image::systemNamed("arrow.clockwise")),
        ui::BarButtonItemStyle::Plain, [weak](ui::BarButtonItem&) {
            if (auto screen = weak.lock()) screen->reloadAction();
        });
    m_reloadButton->setAccessibilityIdentifier("peers.reload");
    m_reloadButton->setAccessibilityLabel(base::localized("Reload"));
    // A sheet keeps its close button beside the reload one.
    std::vector<std::shared_ptr<ui::BarButtonItem>> right{m_reloadButton};
    if (m_closeButton) right.push_back(m_closeButton);
    // Replaces whatever showFrom had set, which is why the close button is added again above.
    navigationItem().setRightBarButtonItems(right);

    m_tableView->setEstimatedRowHeight(60);
    m_tableView->setSeparatorColor(ui::Color::named("darkGray"));
    m_tableView->setDataSource(self);

    // A report that arrives at once still goes through the main queue, so peersChanged does not
    // run in the middle of this method.
    startObservingPeers();
    applyTheme();
    m_themeObserver = observeColorSchemeChanges<CRPeerStorePeersViewController>(
        self, [](CRPeerStorePeersViewController& screen) { screen.applyTheme(); });
}

void CRPeerStorePeersViewController::startObservingPeers() {
    // The list then stays empty, and the rest of the screen works as usual.
    if (!m_services.observePresence) return;
    std::weak_ptr<CRPeerStorePeersViewController> weak =
        std::static_pointer_cast<CRPeerStorePeersViewController>(shared_from_this());
    m_observer = m_services.observePresence([weak](const docstore::PresenceGraph& graph) {
        // Built here, on the store's thread, and handed over whole: the table
        // never sees a list being rebuilt.
        auto peers = listedPeers(graph);
        // The graph is a reference passed in for this call, so the local peer is copied into the
        // block. The block is mutable so that both values can be moved on instead of copied again.
        base::DispatchQueue::main().async(
            [weak, local = graph.localPeer, peers = std::move(peers)]() mutable {
                if (auto screen = weak.lock()) screen->peersChanged(std::move(local), std::move(peers));
            });
    });
}

// Both members change before the reload, so the connection texts come from the same report as the
// rows they stand in.
void CRPeerStorePeersViewController::peersChanged(docstore::PresencePeer localPeer,
                                                  std::vector<docstore::PresencePeer> peers) {
    m_localPeer = std::move(localPeer);
    m_peers = std::move(peers);
    m_tableView->reloadData();
    applyTheme();
}

std::shared_ptr<ui::NavigationController> CRPeerStorePeersViewController::showFrom(ui::ViewController& presenter) {
    auto self = std::static_pointer_cast<CRPeerStorePeersViewController>(shared_from_this());
    auto navigation = std::make_shared<ui::NavigationController>(self);
    navigation->setTitle(base::localized("Peer-sync devices"));
    navigation->navigationBar().setBarStyle(ui::BarStyle::Black);
    navigation->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
    navigation->setModalTransitionStyle(ui::ModalTransitionStyle::FlipHorizontal);
    navigation->setPreferredContentSize(ui::Size(kSheetWidth, kSheetHeight));
    std::weak_ptr<CRPeerStorePeersViewController> weak = self;
    m_closeButton = ui::BarButtonItem::withImage(
        CRUtilitiesUI::iconImageWithName(m_services.themeManager.get(), "closeIcon")
            .value_or(ui::Image::systemNamed("xmark")),
        ui::BarButtonItemStyle::Plain, [weak](ui::BarButtonItem&) {
            if (auto screen = weak.lock()) screen->closeAction();
        });
    m_closeButton->setAccessibilityIdentifier("peers.close");
    m_closeButton->setAccessibilityLabel(base::localized("Close"));
    // Gives the bar its close button even before the view loads; viewDidLoad then sets the pair.
    navigationItem().setRightBarButtonItems({m_closeButton});
    presenter.presentViewController(navigation, true);
    return navigation;
}

// Leaves the shown list alone: rows change through peersChanged, when the store next reports.
void CRPeerStorePeersViewController::reloadAction() {
    if (m_services.reloadCollections) m_services.reloadCollections();
}

// The presence observer is not dropped here; it lives until the screen itself is destroyed.
void CRPeerStorePeersViewController::closeAction() { dismissViewController(true); }

int CRPeerStorePeersViewController::tableViewNumberOfRowsInSection(ui::TableView&, int) { return int(m_peers.size()); }

std::shared_ptr<ui::TableViewCell> CRPeerStorePeersViewController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                                                  ui::IndexPath ip) {
    auto cell = table.dequeueReusableCell("Cell");
    // The subtitle style is asked for because the connections go into the detail label.
    if (!cell) cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Subtitle, "Cell");
    const bool day = isDayTheme(m_services.themeManager);
    // An index outside the list skips the texts but still yields a coloured cell, so the table
    // gets no null pointer.
    if (ip.row >= 0 && std::size_t(ip.row) < m_peers.size()) {
        const auto& peer = m_peers[std::size_t(ip.row)];
        cell->setAccessibilityIdentifier("peers.row");
        cell->setAccessibilityLabel(peer.deviceName);
        cell->textLabel().setText(peer.deviceName);
        if (auto* detail = cell->detailTextLabel()) {
            detail->setText(connectionsText(m_localPeer, peer));
            detail->setNumberOfLines(kDetailLines);
        }
    }
    // The same colour name as the table's background in applyTheme; change both together or the
    // rows will stand out from the table.
    if (auto theme = currentThemeOf(m_services.themeManager))
        if (auto color = theme->colorForName("popoverMenuColor")) cell->setBackgroundColor(*color);
    const ui::Color text = day ? ui::Color::black() : ui::Color::whiteColor();
    cell->textLabel().setTextColor(text);
    if (auto* detail = cell->detailTextLabel()) detail->setTextColor(text);
    return cell;
}

// Runs on load, after each report and on a colour scheme change. Cells take their colours when
// they are built, so the closing reload is what recolours the visible rows, with or without a
// theme.
void CRPeerStorePeersViewController::applyTheme() {
    // There is nothing to colour until loadView has made the table.
    if (!m_tableView) return;
    if (auto theme = currentThemeOf(m_services.themeManager)) {
        theme->customizeView(*m_tableView);
        // After the theme's view colours, so that the table and its rows share one background.
        if (auto color = theme->colorForName("popoverMenuColor")) m_tableView->setBackgroundColor(*color);
        if (m_reloadButton) theme->customizeBarButtonItem(*m_reloadButton);
    }
    m_tableView->reloadData();
}

} // namespace corvane
