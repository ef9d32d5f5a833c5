/*
 * Fills a table with nearby devices and turns a tap into a connection attempt. Two inputs meet in
 * m_devices: peers fetched on each refresh, and announcements that arrive as link events in
 * between. updateTable refreshes that list and redraws, once at load and then on a repeating timer
 * while the table is on screen. A tap records the choice in m_devices before connecting; later
 * link events end the choice, and a failure goes to the owner's callback. A shared_ptr must own
 * the object before its view loads, since viewDidLoad calls shared_from_this.
 */
#include "transfer/devices/CRDeviceConnectionTableViewController.h"

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "base/Localization.h"
#include "core/screens/CRUtilitiesUI.h"
#include "ui/ActivityIndicatorView.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/MainThread.h"
#include "ui/TableView.h"
#include "ui/TableViewCell.h"

namespace corvane {

namespace {

// Without a theme manager the list counts as in day mode, so its text falls back to black.
bool isDayTheme(const std::shared_ptr<CRThemeManager>& themes) { return !themes || themes->isDayMode(); }

} // namespace

CRDeviceConnectionTableViewController::CRDeviceConnectionTableViewController(
    std::shared_ptr<CRDeviceLinks> links, std::shared_ptr<CRThemeManager> themeManager)
    : m_links(std::move(links)), m_themeManager(std::move(themeManager)) {
    m_table = std::make_shared<ui::TableView>(ui::TableViewStyle::Plain);
    m_table->setAccessibilityIdentifier("devices.list");
    m_table->setAccessibilityLabel(base::localized("Devices"));
}

CRDeviceConnectionTableViewController::~CRDeviceConnectionTableViewController() = default;

void CRDeviceConnectionTableViewController::loadView() { setView(m_table); }

void CRDeviceConnectionTableViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    ui::checkMainThread("CRDeviceConnectionTableViewController");
    if (m_links && m_links->multiPeerModeEnabled()) m_links->startBrowsing();
    auto self = std::static_pointer_cast<CRDeviceConnectionTableViewController>(shared_from_this());
    m_table->setDataSource(self);
    m_table->setDelegate(self);
    m_table->setEstimatedRowHeight(60);
    // The callbacks hold the list weakly: a strong capture would keep it alive for as long as they
    // are registered.
    std::weak_ptr<CRDeviceConnectionTableViewController> weak = self;
    if (m_links)
        m_linkObserver = m_links->observe([weak](const CRDeviceLinkEvent& event) {
            if (auto list = weak.lock()) list->handle(event);
        });
    // Cells take their text and spinner colours when they are built, so applyTheme alone would
    // leave the rows in the old scheme until the next refresh.
    m_themeObserver = observeColorSchemeChanges<CRDeviceConnectionTableViewController>(
        self, [](CRDeviceConnectionTableViewController& list) {
            list.applyTheme();
            list.m_table->reloadData();
        });
    applyTheme();
    updateTable();
}

void CRDeviceConnectionTableViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    std::weak_ptr<CRDeviceConnectionTableViewController> weak =
        std::static_pointer_cast<CRDeviceConnectionTableViewController>(shared_from_this());
    // One refresh timer at a time: the one of an earlier appearance stops first.
    if (m_timer) m_timer->invalidate();
    m_timer = base::Timer::schedule(kRefreshInterval, true, [weak](base::Timer&) {
        if (auto list = weak.lock()) list->updateTable();
    });
}

void CRDeviceConnectionTableViewController::viewWillDisappear(bool animated) {
    ui::ViewController::viewWillDisappear(animated);
    if (m_links && m_links->multiPeerModeEnabled()) m_links->stopBrowsing();
    // Announcements that arrive after this are still recorded by handle, but no tick shows them
    // until the list appears again.
    if (m_timer) m_timer->invalidate();
    m_timer.reset();
}

void CRDeviceConnectionTableViewController::updateTable() {
    const bool multiPeer = m_links && m_links->multiPeerModeEnabled();
    const bool udp = m_links && m_links->tcpModeEnabled();
    // With multipeer off, or no links at all, an empty peer list goes in with the flag false.
    // refresh and heard both get the monotonic clock, so their times stay comparable when the wall
    // clock is changed.
    m_devices.refresh(multiPeer ? m_links->foundPeers() : std::vector<CRNearbyDevice>{}, multiPeer, udp,
                      base::Clock::current().monotonicNow());
    m_table->reloadData();
}

void CRDeviceConnectionTableViewController::handle(const CRDeviceLinkEvent& event) {
    using Kind = CRDeviceLinkEvent::Kind;
    switch (event.kind) {
    case Kind::announced:
        // Shown at the next refresh.
        m_devices.heard(event.address, event.displayName, base::Clock::current().monotonicNow());
        break;
    case Kind::peerStateChanged:
        // With no choice pending the event is dropped. The second isConnecting test, after the
        // update, tells whether this event ended the choice, so the rows are redrawn only on that
        // change. State 0 then counts as a failure; an end with another state just redraws.
        if (!m_devices.isConnecting()) break;
        m_devices.peerStateChanged(event.displayName, event.peerState);
        if (!m_devices.isConnecting()) {
            if (event.peerState == 0) reportFailure();
            m_table->reloadData();
        }
        break;
    case Kind::connectFailed:
        if (!m_devices.isConnecting()) break;
        m_devices.connectFailed(event.key, event.reason);
        if (!m_devices.isConnecting()) {
            reportFailure();
            m_table->reloadData();
        }
        break;
    // The list has nothing to change here: on a new link the enclosing connection screen removes
    // it altogether.
    case Kind::linkEstablished:
    case Kind::linkLost:
        break;
    }
}

void CRDeviceConnectionTableViewController::reportFailure() {
    if (m_onFailure && !m_devices.failure().empty()) m_onFailure(m_devices.failure());
}

// The table asks for its row count on each reload, so this is also where the hint for an empty
// list comes and goes. Dropping the label together with the header makes m_messageLabel mark
// whether the hint is showing.
int CRDeviceConnectionTableViewController::tableViewNumberOfRowsInSection(ui::TableView& table, int) {
    const auto count = m_devices.rows().size();
    if (count == 0) {
        showMessage(base::localized("No device found yet. Looking for devices..."));
    } else if (m_messageLabel) {
        table.setTableHeaderView(nullptr);
        m_messageLabel.reset();
    }
    return int(count);
}

void CRDeviceConnectionTableViewController::showMessage(const std::string& text) {
    if (!m_messageLabel) {
        m_messageLabel = std::make_shared<ui::Label>();
        m_messageLabel->setAccessibilityIdentifier("devices.message");
        m_messageLabel->setNumberOfLines(4);
        m_messageLabel->setTextAlignment(ui::TextAlignment::Center);
    }
    m_messageLabel->setText(text);
    // Where the empty list's rows would be, so every page that draws the list shows it.
    m_table->setTableHeaderView(m_messageLabel);
    // applyTheme colours only a label that already exists, so a new one gets its colour here.
    m_messageLabel->setTextColor(isDayTheme(m_themeManager) ? ui::Color::black() : ui::Color::whiteColor());
}

std::shared_ptr<ui::TableViewCell> CRDeviceConnectionTableViewController::tableViewCellForRowAtIndexPath(
    ui::TableView&, ui::IndexPath ip) {
    auto cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Default, "UDPMessageItemCell");
    // A row beyond the current devices gets a blank cell instead of a read past the end of rows().
    if (ip.row < 0 || std::size_t(ip.row) >= m_devices.rows().size()) return cell;
    const auto& row = m_devices.rows()[std::size_t(ip.row)];
    const bool day = isDayTheme(m_themeManager);
    cell->setAccessibilityIdentifier("devices.row");
    cell->setAccessibilityLabel(row.device.displayName);
    cell->setBackgroundColor(ui::Color::clear());
    cell->imageView().setImage(CRUtilitiesUI::iconImageWithName(m_themeManager.get(), "dot.radiowaves.left.and.right")
                                   .value_or(ui::Image::systemNamed("dot.radiowaves.left.and.right")));
    cell->textLabel().setText(row.device.displayName);
    cell->textLabel().setNumberOfLines(0);
    cell->setUserInteractionEnabled(row.enabled);
    cell->setSelectionStyle(row.enabled ? ui::TableViewCellSelectionStyle::Default
                                        : ui::TableViewCellSelectionStyle::None);
    if (row.connecting) {
        auto spinner = std::make_shared<ui::ActivityIndicatorView>(ui::ActivityIndicatorStyle::Medium);
        spinner->setAccessibilityIdentifier("devices.row.connecting");
        spinner->setAccessibilityLabel(base::localized("Connecting"));
        spinner->setColor(day ? ui::Color::black() : ui::Color::whiteColor());
        spinner->startAnimating();
        cell->setAccessoryView(spinner);
    }
    // A connecting row keeps full strength even when it is disabled. By day, enabled false with
    // connecting false gives gray text and alpha 0.4; enabled false with connecting true gives
    // black text and alpha 1.0.
    const bool dimmed = !row.enabled && !row.connecting;
    cell->textLabel().setTextColor(dimmed ? (day ? ui::Color::gray() : ui::Color::named("darkGray"))
                                          : (day ? ui::Color::black() : ui::Color::whiteColor()));
    cell->imageView().setAlpha(dimmed ? 0.4 : 1.0);
    return cell;
}

void CRDeviceConnectionTableViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
    table.deselectRowAtIndexPath(ip, true);
    if (ip.row < 0) return;
    // An empty answer means no attempt starts. The choice is made and drawn before connect,
    // because handle ignores peer and failure events while nothing is connecting.
    auto chosen = m_devices.choose(std::size_t(ip.row));
    if (!chosen) return;
    table.reloadData();
    if (m_links) m_links->connect(*chosen);
}

void CRDeviceConnectionTableViewController::applyTheme() {
    auto theme = currentThemeOf(m_themeManager);
    if (theme)
        if (auto color = theme->colorForName("popoverMenuColor")) m_table->setBackgroundColor(color);
    if (m_messageLabel)
        m_messageLabel->setTextColor(isDayTheme(m_themeManager) ? ui::Color::black() : ui::Color::whiteColor());
}

} // namespace corvane
