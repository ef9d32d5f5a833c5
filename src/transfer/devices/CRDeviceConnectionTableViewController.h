#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/ObserverToken.h"
#include "base/Timer.h"
#include "transfer/devices/CRDeviceLinks.h"
#include "transfer/devices/CRNearbyDeviceList.h"
#include "ui/TableViewDataSource.h"
#include "ui/TableViewDelegate.h"
#include "ui/ViewController.h"

namespace ui {
class Label;
class TableView;
} // namespace ui

namespace corvane {

class CRThemeManager;

// The list of devices found nearby, inside the device connection screen:
// multipeer peers and devices that announce themselves on the local
// network, by name, refreshed every 2 seconds while shown. A tap connects
// to that device on its transport; meanwhile that row spins and the others
// are dimmed and cannot be chosen. A connection that fails ends the choice
// and is told to `onFailure`, so the crew see it and may choose again.
// Main thread only.
class CRDeviceConnectionTableViewController : public ui::ViewController,
                                              public ui::TableViewDataSource,
                                              public ui::TableViewDelegate {
public:
    static constexpr std::chrono::seconds kRefreshInterval{2};

    CRDeviceConnectionTableViewController(std::shared_ptr<CRDeviceLinks> links,
                                          std::shared_ptr<CRThemeManager> themeManager);
    ~CRDeviceConnectionTableViewController() override;
    const char* typeName() const override { return "CRDeviceConnectionTableViewController"; }

    void setOnFailure(std::function<void(const std::string&)> onFailure) { m_onFailure = std::move(onFailure); }
    const CRNearbyDeviceList& devices() const { return m_devices; }
    const std::shared_ptr<ui::TableView>& tableView() const { return m_table; }
    // The refresh timer while the list is shown (tests).
    bool isRefreshing() const { return m_timer && m_timer->isValid(); }

    void updateTable();
    void applyTheme();

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;

private:
    void handle(const CRDeviceLinkEvent& event);
    void showMessage(const std::string& text);
    void reportFailure();

    std::shared_ptr<CRDeviceLinks> m_links;
    std::shared_ptr<CRThemeManager> m_themeManager;
    CRNearbyDeviceList m_devices;
    std::shared_ptr<ui::TableView> m_table;
    std::shared_ptr<ui::Label> m_messageLabel;
    std::unique_ptr<base::Timer> m_timer;
    base::ObserverToken m_linkObserver, m_themeObserver;
    std::function<void(const std::string&)> m_onFailure;
};

} // namespace corvane
