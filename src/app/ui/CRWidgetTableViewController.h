#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "app/ui/CRWidgetRow.h"
#include "app/ui/CRWidgetViewController.h"
#include "base/Timer.h"
#include "ui/TableViewDataSource.h"
#include "ui/TableViewDelegate.h"

namespace ui {
class ImageView;
class TableView;
} // namespace ui

namespace corvane {

class CRThemeManager;

class CRWidgetCell;

// The base of the module widgets: a short table of rows that a subclass
// computes off the main thread. Reload requests during a calculation are
// coalesced into one more calculation `reloadRetry` (a second in the app)
// after the last of them.
class CRWidgetTableViewController : public CRWidgetViewController,
                                    public ui::TableViewDataSource,
                                    public ui::TableViewDelegate {
public:
    using Completion = std::function<void(std::vector<CRWidgetRow>)>;
    static constexpr double kReloadRetrySeconds = 1.0;

    explicit CRWidgetTableViewController(std::shared_ptr<CRThemeManager> themeManager,
                                         base::Duration reloadRetry = base::Duration(kReloadRetrySeconds));
    const char* typeName() const override { return "CRWidgetTableViewController"; }
    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void updateColorScheme() override;

    // Computes the rows and calls `completion` once, from any thread. Runs on
    // a background queue: it must not touch views. The base completes with
    // no rows.
    virtual void calculateWidgetRowsWithCompletion(Completion completion);
    virtual void configureCellAtIndexPath(CRWidgetCell& cell, ui::IndexPath indexPath);
    void reloadTableData();

    bool isReloadingTable() const { return m_reloading; }
    const std::vector<CRWidgetRow>& widgetRows() const { return m_rows; }
    ui::TableView& tableView() { return *m_table; }
    ui::ImageView& moduleIconImageView() { return *m_icon; }

    int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;

protected:
    // Fills a cell from one row: what `configureCellAtIndexPath` does with
    // the row at its index, for a subclass that shows its rows otherwise.
    void configureCellWithRow(CRWidgetCell& cell, const CRWidgetRow& row);

private:
    void calculate();
    std::shared_ptr<ui::TableView> m_table;
    std::shared_ptr<ui::ImageView> m_icon;
    std::vector<CRWidgetRow> m_rows;
    bool m_reloading = false;
    base::Duration m_reloadRetry;
    std::unique_ptr<base::Timer> m_retry;
};

} // namespace corvane
