#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/CRFilterViewController.h"
#include "browser/grid/DocumentViewMode.h"

namespace ui {
class SegmentedControl;
}

namespace corvane {

class CRThemeManager;

class CRDocumentGridSortController;
class CRPreferences;

// The "Filters" sheet of the document modules: the sort options under "Sort
// documents by", the module's view filters under "Filter documents by", and
// a switch between list and symbol view. A sort choice goes to the sort
// observer; a filter or view choice is written to the settings the grid
// follows.
class CRDocumentGridFilterViewController : public CRFilterViewController {
public:
    struct Section {
        std::string name;
        std::vector<std::string> items;
    };

    CRDocumentGridFilterViewController(std::shared_ptr<CRDocumentGridSortController> sortController,
                                       CRDocumentModuleKind moduleKind, CRPreferences& preferences,
                                       std::shared_ptr<CRThemeManager> themeManager);
    const char* typeName() const override { return "CRDocumentGridFilterViewController"; }
    void viewDidLoad() override;

    // The localised title of a view mode ("Unknown" past the known modes).
    static std::string titleForViewMode(std::int64_t mode, const CRPreferences& preferences);

    int numberOfSectionsInTableView(ui::TableView&) override { return int(m_sections.size()); }
    std::optional<std::string> tableViewTitleForHeaderInSection(ui::TableView&, int section) override;
    int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) override;

    void loadSortOptions() override;
    void loadViewModes() override;
    void layoutTableView() override;
    std::shared_ptr<ui::TableViewCell> configureCell(ui::TableView& table, ui::IndexPath ip) override;
    void viewModeChanged(int segment);

    const std::array<int, 2>& selection() const { return m_selection; }
    const std::vector<Section>& sections() const { return m_sections; }
    const std::shared_ptr<ui::SegmentedControl>& segmentedControl() const { return m_segmentedControl; }

private:
    void updateSelectionAtIndexPath(ui::TableView& table, ui::IndexPath ip);
    void storeViewMode(std::int64_t mode);

    std::shared_ptr<CRDocumentGridSortController> m_documentsSort;
    CRDocumentModuleKind m_kind;
    CRPreferences& m_preferences;
    std::array<int, 2> m_selection{0, 0};
    std::vector<Section> m_sections;
    std::shared_ptr<ui::SegmentedControl> m_segmentedControl;
    bool m_ascending = true;
};

} // namespace corvane
