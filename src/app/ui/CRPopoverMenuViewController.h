#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/ui/CRMenuItem.h"
#include "app/ui/CRPopoverContentViewController.h"
#include "ui/IndexPath.h"
#include "ui/TableViewDataSource.h"
#include "ui/TableViewDelegate.h"

namespace ui {
class Label;
class TableView;
} // namespace ui

namespace corvane {

class CRThemeManager;

class CRPopoverMenuViewController;

// Told which entry of a popover menu was chosen; the menu does not close itself.
class CRPopoverMenuViewControllerDelegate {
public:
    virtual ~CRPopoverMenuViewControllerDelegate() = default;
    virtual void menuViewControllerDidSelectMenuItem(CRPopoverMenuViewController& menu, CRMenuItem& item) {}
};

// A short choice list in a popover: a title header, one row per entry and a
// checkmark on the chosen row. The header-less variant for grouped menus is
// the same class with `grouped` set (see CRPopoverMenuGroupViewController).
class CRPopoverMenuViewController : public CRPopoverContentViewController,
                                    public ui::TableViewDataSource,
                                    public ui::TableViewDelegate {
public:
    static constexpr const char* kCellIdentifier = "MenuItemCell";
    static constexpr double kWidth = 310;
    static constexpr double kRowHeight = 44;
    static constexpr double kExtraHeight = 100;

    explicit CRPopoverMenuViewController(std::shared_ptr<CRThemeManager> themeManager);
    const char* typeName() const override { return "CRPopoverMenuViewController"; }
    void loadView() override;
    void viewDidLoad() override;

    // An empty list; callers append entries after it, or set the list whole.
    virtual void initMenuItems() { m_menuItems.clear(); }
    virtual std::vector<std::shared_ptr<CRMenuItem>>& menuItems() { return m_menuItems; }
    void setMenuItems(std::vector<std::shared_ptr<CRMenuItem>> items) { m_menuItems = std::move(items); }

    std::int64_t menuItemIndex() const { return m_menuItemIndex; }
    void setMenuItemIndex(std::int64_t index) { m_menuItemIndex = index; }
    std::int64_t defaultMenuItemIndex() const { return m_defaultMenuItemIndex; }
    void setDefaultMenuItemIndex(std::int64_t index) { m_defaultMenuItemIndex = index; }
    const std::optional<ui::IndexPath>& lastIndexPath() const { return m_lastIndexPath; }

    std::shared_ptr<CRPopoverMenuViewControllerDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const std::shared_ptr<CRPopoverMenuViewControllerDelegate>& d) { m_delegate = d; }

    ui::TableView& menuTable() { return *m_table; }

    ui::Size contentSizeForPopover() override;
    void updateColorScheme() override;
    virtual void configureTableHeader();
    void configureTableFooter();
    void informDelegate(CRMenuItem& item);

    // Table.
    int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;
    std::optional<double> tableViewHeightForHeaderInSection(ui::TableView&, int section) override;

protected:
    // The grouped variant: no header, entries coloured with "textColor".
    CRPopoverMenuViewController(bool grouped, std::shared_ptr<CRThemeManager> themeManager);
    bool isGrouped() const { return m_grouped; }

private:
    bool m_grouped = false;
    std::shared_ptr<ui::TableView> m_table;
    std::vector<std::shared_ptr<CRMenuItem>> m_menuItems;
    std::int64_t m_menuItemIndex = -1;
    std::int64_t m_defaultMenuItemIndex = 0;
    std::optional<ui::IndexPath> m_lastIndexPath;
    std::weak_ptr<CRPopoverMenuViewControllerDelegate> m_delegate;
};

// The header-less sibling for grouped menus.
class CRPopoverMenuGroupViewController : public CRPopoverMenuViewController {
public:
    explicit CRPopoverMenuGroupViewController(std::shared_ptr<CRThemeManager> themeManager)
        : CRPopoverMenuViewController(true, std::move(themeManager)) {}
    const char* typeName() const override { return "CRPopoverMenuGroupViewController"; }
};

} // namespace corvane
