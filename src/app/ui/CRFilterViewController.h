#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/ObserverToken.h"
#include "ui/TableViewCell.h"
#include "ui/TableViewDataSource.h"
#include "ui/TableViewDelegate.h"
#include "ui/ViewController.h"

namespace ui {
class BarButtonItem;
class ImageView;
class Label;
class TableView;
} // namespace ui

namespace corvane {

class CRThemeManager;

class CRSortControllerProtocol;
class CRSortObserver;

// One option row of a filter sheet: a title, a check mark and the sort
// direction of a chosen sort row.
class CRFilterCellView : public ui::TableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "cell";
    explicit CRFilterCellView(std::string reuseIdentifier = kReuseIdentifier);
    const char* typeName() const override { return "CRFilterCellView"; }
    ui::Label& titleLabel() { return *m_title; }
    ui::ImageView& checkmarkImageView() { return *m_checkmark; }
    ui::ImageView& sortDirectionImageView() { return *m_direction; }
    bool ascending() const { return m_ascending; }
    void setAscending(bool ascending) { m_ascending = ascending; }

private:
    std::shared_ptr<ui::Label> m_title;
    std::shared_ptr<ui::ImageView> m_checkmark, m_direction;
    bool m_ascending = true;
};

// The base of the sheets titled "Filters" in which list screens let the user
// choose the sort and the shown items: the option table, the close button,
// the theme and the order of the set-up. Subclasses supply the options
// (loadSortOptions, loadViewModes), lay the table out, add sections and act
// on a choice; the base shows one row per sort option.
class CRFilterViewController : public ui::ViewController,
                               public ui::TableViewDataSource,
                               public ui::TableViewDelegate {
public:
    // Coloured by `themeManager`'s current theme (none: the platform's colours).
    CRFilterViewController(std::shared_ptr<CRSortControllerProtocol> sortController,
                           std::shared_ptr<CRThemeManager> themeManager);
    const std::shared_ptr<CRThemeManager>& themeManager() const { return m_themeManager; }
    ~CRFilterViewController() override;
    const char* typeName() const override { return "CRFilterViewController"; }
    void viewDidLoad() override;

    std::shared_ptr<CRSortObserver> sortObserver() const { return m_sortObserver.lock(); }
    void setSortObserver(const std::shared_ptr<CRSortObserver>& observer) { m_sortObserver = observer; }
    void closeAction();

    int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) override;

    // Hooks of the set-up, in this order; the base versions do nothing.
    virtual void loadSortOptions() {}
    virtual void loadViewModes() {}
    virtual void layoutTableView() {}
    virtual std::shared_ptr<ui::TableViewCell> configureCell(ui::TableView& table, ui::IndexPath ip);
    virtual void didSelectFilterRow(ui::IndexPath) {}
    // The base row: the title, its check mark and, when chosen, the direction.
    void configureSortRow(CRFilterCellView& cell, const std::string& title) const;
    virtual void applyTheme();

    const std::shared_ptr<CRSortControllerProtocol>& sortController() const { return m_sortController; }
    std::vector<std::string>& sortArray() { return m_sortArray; }
    std::vector<std::string>& filterViewModeArray() { return m_filterViewModeArray; }
    const std::shared_ptr<ui::TableView>& tableView() const { return m_tableView; }
    const std::shared_ptr<ui::BarButtonItem>& closeButton() const { return m_closeButton; }

private:
    void setupCloseButton();
    void setupTableView();

    std::shared_ptr<CRSortControllerProtocol> m_sortController;
    std::vector<std::string> m_sortArray;
    std::vector<std::string> m_filterViewModeArray;
    std::shared_ptr<ui::TableView> m_tableView;
    std::shared_ptr<ui::BarButtonItem> m_closeButton;
    std::weak_ptr<CRSortObserver> m_sortObserver;
    base::ObserverToken m_themeObserver;
    std::shared_ptr<CRThemeManager> m_themeManager;
};

} // namespace corvane
