#pragma once

#include <memory>
#include <string>

#include "app/ui/CRFilterViewController.h"

namespace corvane {

class CRThemeManager;
class CRTransferSortController;

// The "Filters" sheet of the transfer area's file list: one row per sort
// column. A tap on another row chooses that column and keeps the direction;
// a second tap on the chosen row reverses the direction. Each tap writes the
// sort state at once and tells the sort observer, and the sheet stays open;
// closing it changes nothing. Main thread.
class CRTransferFilterViewController : public CRFilterViewController {
public:
    CRTransferFilterViewController(std::shared_ptr<CRTransferSortController> sortController,
                                   std::shared_ptr<CRThemeManager> themeManager);
    const char* typeName() const override { return "CRTransferFilterViewController"; }
    void viewDidLoad() override;

    // The row of the chosen sort column.
    int selection() const { return m_selection; }

    void loadSortOptions() override;
    void layoutTableView() override;
    std::shared_ptr<ui::TableViewCell> configureCell(ui::TableView& table, ui::IndexPath ip) override;
    void didSelectFilterRow(ui::IndexPath ip) override;

private:
    std::shared_ptr<CRTransferSortController> m_transferSort;
    int m_selection = 0;
};

} // namespace corvane
