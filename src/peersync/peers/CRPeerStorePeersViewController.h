#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/ObserverToken.h"
#include "docstore/Presence.h"
#include "ui/TableViewDataSource.h"
#include "ui/ViewController.h"

namespace ui {
class BarButtonItem;
class NavigationController;
class TableView;
} // namespace ui

namespace corvane {

class CRThemeManager;

// "Connected Devices": the remote peers the peer-sync store sees, one row per
// peer (the first of several that share an address), each with the types of
// the local device's connections to it. The reload button makes the store
// manager set its mirrors' collections up again; the list itself follows the
// store's presence reports only.
//
// The presence report arrives on the store's thread: the new lists are built
// there and handed, whole, to the main queue, where the table reads them. A
// screen opened while no store is open stays empty. Main thread otherwise.
class CRPeerStorePeersViewController : public ui::ViewController, public ui::TableViewDataSource {
public:
    using PresenceHandler = std::function<void(const docstore::PresenceGraph&)>;
    struct Services {
        // Registers a presence observer on the open store; none while no
        // store is open.
        std::function<std::unique_ptr<docstore::PresenceObserver>(PresenceHandler)> observePresence;
        // The store manager's reload of its collections.
        std::function<void()> reloadCollections;
        std::shared_ptr<CRThemeManager> themeManager;
    };

    explicit CRPeerStorePeersViewController(Services services);
    ~CRPeerStorePeersViewController() override;
    const char* typeName() const override { return "CRPeerStorePeersViewController"; }

    void loadView() override;
    void viewDidLoad() override;

    // Shows the screen as a form sheet of its own with a close button.
    std::shared_ptr<ui::NavigationController> showFrom(ui::ViewController& presenter);
    void reloadAction();
    void closeAction();
    void applyTheme();

    // The remote peers listed, and the local peer of the last report.
    const std::vector<docstore::PresencePeer>& peers() const { return m_peers; }
    const std::optional<docstore::PresencePeer>& localPeer() const { return m_localPeer; }
    const std::shared_ptr<ui::TableView>& tableView() const { return m_tableView; }
    const std::shared_ptr<ui::BarButtonItem>& reloadButton() const { return m_reloadButton; }

    // The list of a report: remote peers in the report's order, the later of
    // two with the same address left out.
    static std::vector<docstore::PresencePeer> listedPeers(const docstore::PresenceGraph& graph);
    // "Connected via: " and a line for each of the local peer's connections
    // that ends at `peer`, in the local peer's order.
    static std::string connectionsText(const std::optional<docstore::PresencePeer>& localPeer,
                                       const docstore::PresencePeer& peer);

    int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;

private:
    void startObservingPeers();
    void peersChanged(docstore::PresencePeer localPeer, std::vector<docstore::PresencePeer> peers);

    Services m_services;
    std::shared_ptr<ui::TableView> m_tableView;
    std::vector<docstore::PresencePeer> m_peers;
    std::unique_ptr<docstore::PresenceObserver> m_observer;
    std::shared_ptr<ui::BarButtonItem> m_reloadButton;
    std::shared_ptr<ui::BarButtonItem> m_closeButton;
    std::optional<docstore::PresencePeer> m_localPeer;
    base::ObserverToken m_themeObserver;
};

} // namespace corvane
