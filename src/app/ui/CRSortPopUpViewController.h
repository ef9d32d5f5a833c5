#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/CRPopoverMenuViewController.h"

namespace ui {
class SegmentedControl;
}

namespace corvane {

class CRThemeManager;

// The persisted sort of a list, as the sort popover changes it (the document
// library's sort state implements it).
class CRSortStateProtocol {
public:
    virtual ~CRSortStateProtocol() = default;
    virtual std::string sortColumn() const = 0;
    virtual void setSortColumn(std::string column) = 0;
    virtual std::string viewColumn() const = 0;
    virtual void setViewColumn(std::string column) = 0;
    // 0 none, 1 ascending, 2 descending.
    virtual std::uint64_t sortOrder() const = 0;
    virtual void setSortOrder(std::uint64_t order) = 0;
};

// A list's sort controller, as the sort popover reads it.
class CRSortControllerProtocol {
public:
    virtual ~CRSortControllerProtocol() = default;
    virtual std::string title() const = 0;
    virtual std::vector<std::shared_ptr<CRMenuItem>> viewColumsAsMenuItems() const = 0;
    virtual std::vector<std::shared_ptr<CRMenuItem>> sortColumnsAsMenuItems() const = 0;
    virtual std::vector<std::string> viewColums() const = 0;
    virtual std::vector<std::string> sortColums() const = 0;
    virtual std::int64_t indexForSortColumn(const std::string& column) const = 0;
    virtual CRSortStateProtocol& sortState() = 0;
};

// A list screen told of every change of the sort.
class CRSortObserver {
public:
    virtual ~CRSortObserver() = default;
    virtual void sortDidChangeSortOrderViewColumn(const std::string& sortColumn, std::uint64_t sortOrder,
                                                  const std::string& viewColumn) = 0;
};

// The sort popover: a "Show as" section of view columns (when the list has
// any), a section of sort columns, each with its own checkmark, and a switch
// between ascending and descending order.
class CRSortPopUpViewController : public CRPopoverMenuViewController {
public:
    static constexpr double kSortOrderSwitchHeight = 10;
    static constexpr double kShowAsHeight = 185;

    // `documentationViewColumn` reads the setting of that name ("Grid" checks
    // the second show-as row).
    explicit CRSortPopUpViewController(std::shared_ptr<CRThemeManager> themeManager)
        : CRPopoverMenuViewController(std::move(themeManager)) {}
    static std::shared_ptr<CRSortPopUpViewController> sortPopUpViewControllerWithSortController(
        const std::shared_ptr<CRSortControllerProtocol>& sortController,
        std::function<std::string()> documentationViewColumn, std::shared_ptr<CRThemeManager> themeManager);
    const char* typeName() const override { return "CRSortPopUpViewController"; }
    void loadView() override;
    void viewDidLoad() override;

    std::vector<std::shared_ptr<CRMenuItem>>& menuItems() override;
    std::vector<std::shared_ptr<CRMenuItem>>& viewMenuItems();
    std::string titleText() const override;
    ui::Size contentSizeForPopover() override;
    void updateColorScheme() override;
    void configureSort();
    void valueChanged(ui::SegmentedControl& control);
    void informDelegate();

    std::shared_ptr<CRSortObserver> sortObserverDelegate() const { return m_observer.lock(); }
    void setSortObserverDelegate(const std::shared_ptr<CRSortObserver>& o) { m_observer = o; }
    ui::SegmentedControl& sortOrderSegmentedControl() { return *m_order; }
    std::int64_t viewMenuItemIndex() const { return m_viewMenuItemIndex; }

    int numberOfSectionsInTableView(ui::TableView&) override;
    int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
    std::optional<std::string> tableViewTitleForHeaderInSection(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;
    std::optional<double> tableViewHeightForHeaderInSection(ui::TableView&, int section) override;

private:
    bool hasViewColumns() const;
    bool isSortSection(int section) const { return hasViewColumns() ? section == 1 : section == 0; }

    std::weak_ptr<CRSortControllerProtocol> m_sortController;
    std::function<std::string()> m_viewColumnSetting;
    std::weak_ptr<CRSortObserver> m_observer;
    std::shared_ptr<ui::SegmentedControl> m_order;
    std::vector<std::shared_ptr<CRMenuItem>> m_sortItems, m_viewItems;
    std::int64_t m_viewMenuItemIndex = 0;
};

} // namespace corvane
