#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "briefings/screens/BriefingListViewController.h"
#include "briefings/screens/CRBriefingSortController.h"
#include "ui/TableViewDataSource.h"
#include "ui/TableViewDelegate.h"
#include "ui/ViewController.h"

namespace ui {
class TableView;
}

namespace corvane {

class CRThemeManager;

class CRPreferences;

// The "Filters" sheet of the briefing list: how the list is sorted (display
// name, flight id or STD; a second tap on the chosen column turns the
// direction) and, when the operator allows removing briefings from the view,
// whether the visible or the removed briefings are shown. It changes only
// the view setting itself; the sort goes to the list. It stays open after a
// choice. Main thread.
class BriefingFilterViewController : public ui::ViewController,
                                     public ui::TableViewDataSource,
                                     public ui::TableViewDelegate {
public:
    struct Choices {
        std::function<void(const std::string& column, std::int64_t order)> sortChanged;
        std::function<void(const std::string& viewMode)> viewChanged;
    };

    // The sheet reads the list's sort controller (its columns and state)
    // and reports a new sort through `choices`.
    BriefingFilterViewController(CRPreferences& preferences, std::shared_ptr<CRBriefingSortController> sort,
                                 Choices choices, std::shared_ptr<CRThemeManager> themeManager);
    const char* typeName() const override { return "BriefingFilterViewController"; }

    void loadView() override;
    void viewDidLoad() override;
    void closeAction();

    int numberOfSectionsInTableView(ui::TableView&) override;
    int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;
    std::optional<std::string> tableViewTitleForHeaderInSection(ui::TableView&, int section) override;
    bool tableViewCanEditRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return false; }
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;

    const std::vector<int>& selection() const { return m_selection; }
    bool ascending() const { return m_ascending; }

private:
    CRPreferences& m_preferences;
    std::shared_ptr<CRBriefingSortController> m_sort;
    Choices m_choices;
    std::vector<std::string> m_columns, m_columnNames;
    std::vector<int> m_selection{0, 0};
    bool m_ascending = true;
    std::shared_ptr<ui::TableView> m_table;
    std::shared_ptr<CRThemeManager> m_themeManager;
};

} // namespace corvane
