#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/CRFilterViewController.h"

namespace corvane {

class CRThemeManager;

class CREReportsSortController;
class CRPreferences;

// The "Filters" sheet of the eForms lists: "Sort eForms by" (name,
// submission date; the chosen row again reverses the direction) and
// "Filter eForms by" (the four view modes, stored unlocalised as
// "eFormsCurrentView"). A sort choice goes to the sort observer.
class CREFormsFilterViewController : public CRFilterViewController {
public:
    static constexpr const char* kCurrentViewKey = "eFormsCurrentView";
    static constexpr const char* kViewAllEForms = "All eForms";
    static constexpr const char* kViewGroupedForms = "Grouped eForms";
    static constexpr const char* kViewDraftEForms = "Draft eForms";
    static constexpr const char* kViewOutboxEforms = "Outbox eForms";

    struct Section {
        std::string name;
        std::vector<std::string> items;
    };

    CREFormsFilterViewController(std::shared_ptr<CREReportsSortController> sortController, CRPreferences& preferences,
                                 std::shared_ptr<CRThemeManager> themeManager);
    const char* typeName() const override { return "CREFormsFilterViewController"; }
    void viewDidLoad() override;

    int numberOfSectionsInTableView(ui::TableView&) override { return int(m_sections.size()); }
    std::optional<std::string> tableViewTitleForHeaderInSection(ui::TableView&, int section) override;
    int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) override;

    void loadSortOptions() override;
    void loadViewModes() override;
    void layoutTableView() override;
    std::shared_ptr<ui::TableViewCell> configureCell(ui::TableView& table, ui::IndexPath ip) override;

    const std::array<int, 2>& selection() const { return m_selection; }
    // Told after a view mode was stored.
    void setViewModeChanged(std::function<void()> changed) { m_viewModeChanged = std::move(changed); }
    const std::vector<Section>& sections() const { return m_sections; }

private:
    std::shared_ptr<CREReportsSortController> m_eFormsSort;
    CRPreferences& m_preferences;
    std::array<int, 2> m_selection{0, 0};
    std::vector<Section> m_sections;
    bool m_ascending = true;
    std::function<void()> m_viewModeChanged;
};

} // namespace corvane
