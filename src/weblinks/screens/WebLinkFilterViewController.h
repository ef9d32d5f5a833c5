#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/CRFilterViewController.h"

namespace corvane {

class CRThemeManager;

class CRPreferences;
class WebLinksSortController;

// The "Filters" sheet of the weblink list: the sort column under "Sort
// weblinks by" (the chosen one tapped again flips the order) and the view
// mode under "Filter weblinks by", all links or one folder's. A sort choice
// goes to the sort observer; a view-mode choice is written to the setting
// weblinksCurrentView, which the weblinks screens follow. The sheet stays
// open after a choice.
class WebLinkFilterViewController : public CRFilterViewController {
public:
    static constexpr const char* kViewAll = "All Weblinks";
    static constexpr const char* kViewGrouped = "Grouped Weblinks";

    struct Section {
        std::string name;
        std::vector<std::string> items;
    };

    WebLinkFilterViewController(std::shared_ptr<WebLinksSortController> sortController, CRPreferences& preferences,
                                std::shared_ptr<CRThemeManager> themeManager);
    const char* typeName() const override { return "WebLinkFilterViewController"; }
    void viewDidLoad() override;

    int numberOfSectionsInTableView(ui::TableView&) override { return int(m_sections.size()); }
    std::optional<std::string> tableViewTitleForHeaderInSection(ui::TableView&, int section) override;
    int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) override;

    void loadSortOptions() override;
    void loadViewModes() override;
    void layoutTableView() override;
    std::shared_ptr<ui::TableViewCell> configureCell(ui::TableView& table, ui::IndexPath ip) override;

    // The chosen row of the sort section (0) and of the view-mode section (1).
    const std::array<int, 2>& selection() const { return m_selection; }
    const std::vector<Section>& sections() const { return m_sections; }
    bool ascending() const { return m_ascending; }

private:
    bool isRow(ui::IndexPath ip) const;

    std::shared_ptr<WebLinksSortController> m_weblinksSort;
    CRPreferences& m_preferences;
    std::array<int, 2> m_selection{0, 0};
    std::vector<Section> m_sections;
    bool m_ascending = true;
};

} // namespace corvane
