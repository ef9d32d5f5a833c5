#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "base/ObserverToken.h"
#include "docstore/Presence.h"
#include "ui/TableViewDataSource.h"
#include "ui/TableViewDelegate.h"
#include "ui/ViewController.h"

namespace ui {
class BarButtonItem;
class NavigationController;
class TableView;
} // namespace ui

namespace corvane {

class CRThemeManager;

// "Transfer active briefing to": the crew devices the peer-sync store
// reaches, one row per address; choosing one hands the active briefing over
// to it and closes the list. The list follows the store's presence reports
// while it is open and closes by itself when the last device goes; one that
// never had a device stays open, empty.
//
// Reports arrive on the store's thread: the list is built there and handed,
// whole, to the main queue. Main thread otherwise.
class CRPeerPickerViewController : public ui::ViewController,
                                   public ui::TableViewDataSource,
                                   public ui::TableViewDelegate {
public:
    using PresenceHandler = std::function<void(const docstore::PresenceGraph&)>;
    struct Services {
        // Registers a presence observer on the open store; none while no store is open.
        std::function<std::unique_ptr<docstore::PresenceObserver>(PresenceHandler)> observePresence;
        // Starts the hand-over of the active briefing to the chosen device.
        std::function<void(const docstore::PresencePeer&)> sendToPeer;
        std::shared_ptr<CRThemeManager> themeManager;
        // How long after loading the list starts following the store (0 in tests).
        double observeDelaySeconds = 0.5;
    };

    explicit CRPeerPickerViewController(Services services);
    ~CRPeerPickerViewController() override;
    const char* typeName() const override { return "CRPeerPickerViewController"; }

    void loadView() override;
    void viewDidLoad() override;

    // As a form sheet of its own with a close button.
    std::shared_ptr<ui::NavigationController> showFrom(ui::ViewController& presenter);
    void closeAction();
    void applyTheme();

    const std::vector<docstore::PresencePeer>& peers() const { return m_peers; }
    const std::shared_ptr<ui::TableView>& tableView() const { return m_tableView; }
    // How often the table was reloaded for a changed list (tests).
    int listReloads() const { return m_listReloads; }

    // Remote peers in the report's order, the later of two with one address left out.
    static std::vector<docstore::PresencePeer> listedPeers(const docstore::PresenceGraph& graph);

    int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;

private:
    void startObservingPeers();
    void peersChanged(std::vector<docstore::PresencePeer> peers);

    Services m_services;
    std::shared_ptr<ui::TableView> m_tableView;
    std::vector<docstore::PresencePeer> m_peers;
    std::unique_ptr<docstore::PresenceObserver> m_observer;
    std::shared_ptr<ui::BarButtonItem> m_closeButton;
    base::ObserverToken m_themeObserver;
    bool m_closing = false;
    int m_listReloads = 0;
};

} // namespace corvane
