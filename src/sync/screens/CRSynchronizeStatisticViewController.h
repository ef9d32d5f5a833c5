#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/ObserverToken.h"
#include "ui/TableViewDataSource.h"
#include "ui/TableViewDelegate.h"
#include "ui/ViewController.h"

namespace ui {
class TableView;
class TableViewCell;
} // namespace ui

namespace corvane {

class CRSynchronizeController;
class CRSynchronizeStateView;
class CRThemeManager;

// The second page of the synchronisation screen: one row of 80 points per
// synchronise module taking part in the current run, each a state view bound
// to its module and titled with the module's name. The rows are built once
// when a run starts; they then follow their modules on their own and stay,
// showing the last run, until the next run starts.
class CRSynchronizeStatisticViewController : public ui::ViewController,
                                             public ui::TableViewDataSource,
                                             public ui::TableViewDelegate {
public:
    static constexpr double kRowHeight = 80;
    static constexpr const char* kCellReuseIdentifier = "CRSynchronizeStatisticsViewCell";

    // `themes` none: the rows keep their colours.
    CRSynchronizeStatisticViewController(std::weak_ptr<CRSynchronizeController> stepMachine,
                                         std::shared_ptr<CRThemeManager> themes);
    ~CRSynchronizeStatisticViewController() override;
    const char* typeName() const override { return "CRSynchronizeStatisticViewController"; }

    // The key of row i: "SynchronizeStatisticsViewCell" followed by i.
    static std::string rowKey(std::int64_t row);

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath indexPath) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return kRowHeight; }
    void tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath indexPath) override;

    // A change of the run's state: a run that starts rebuilds the rows.
    void syncStateDidChange(std::optional<std::int64_t> oldValue, std::optional<std::int64_t> newValue);
    void rebuildCells();
    void applyThemeToCells();

    const std::map<std::string, std::shared_ptr<ui::TableViewCell>>& cellDictionary() const { return m_cellDictionary; }
    // The state view of a built row, or none.
    std::shared_ptr<CRSynchronizeStateView> stateViewForRow(std::int64_t row) const;
    ui::TableView& tableView() { return *m_tableView; }

private:
    std::weak_ptr<CRSynchronizeController> m_stepMachine;
    std::shared_ptr<CRThemeManager> m_themes;
    std::map<std::string, std::shared_ptr<ui::TableViewCell>> m_cellDictionary;
    std::map<std::string, std::shared_ptr<CRSynchronizeStateView>> m_stateViews;
    std::shared_ptr<ui::TableView> m_tableView;
    base::ObserverToken m_themeObservation;
    base::ObserverToken m_syncStateObservation;
};

} // namespace corvane
