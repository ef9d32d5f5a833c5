/*
 * Declares a popup that serves as data source and delegate of its own table, and the interface
 * through which it reports a choice. The chosen row is kept as an index path for drawing the
 * checkmark and, when a delegate is present, as an item for the caller. Theme changes reach it
 * through an observer token it owns.
 */
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "base/ObserverToken.h"
#include "ui/IndexPath.h"
#include "ui/TableViewDataSource.h"
#include "ui/TableViewDelegate.h"
#include "ui/ViewController.h"

namespace ui {
class Label;
class TableView;
} // namespace ui

namespace corvane {

class CRThemeManager;

class CRBarButtonItem;
class CRToggleBarButtonItem;

class CRTogglePopUpViewControllerDelegate {
public:
    virtual ~CRTogglePopUpViewControllerDelegate() = default;
    virtual void changeSelectedTableEntry(CRBarButtonItem& item) {}
};

// A list of a toggle's states with a checkmark; a choice goes to the delegate,
// which decides what becomes of the toggle.
class CRTogglePopUpViewController : public ui::ViewController,
                                    public ui::TableViewDataSource,
                                    public ui::TableViewDelegate {
public:
    // A null toggle gives an empty list.
    CRTogglePopUpViewController(const std::shared_ptr<CRToggleBarButtonItem>& toggle,
                                std::shared_ptr<CRThemeManager> themeManager);
    const char* typeName() const override { return "CRTogglePopUpViewController"; }
    void loadView() override;
    void viewDidLoad() override;
    void updateColorScheme();

    std::shared_ptr<CRTogglePopUpViewControllerDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const std::shared_ptr<CRTogglePopUpViewControllerDelegate>& d) { m_delegate = d; }
    // Null until a row is tapped while a delegate is set and alive.
    const std::shared_ptr<CRBarButtonItem>& selectedBarButtonItem() const { return m_selected; }
    const std::optional<ui::IndexPath>& lastIndexPath() const { return m_lastIndexPath; }
    ui::Label& popUpTitle() { return *m_title; }
    ui::TableView& togglePopUptableView() { return *m_table; }

    int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;

private:
    std::shared_ptr<CRToggleBarButtonItem> m_toggle;
    std::vector<std::shared_ptr<CRBarButtonItem>> m_items;
    // Weak, so the popup does not keep its delegate alive, and a released delegate is simply not
    // called.
    std::weak_ptr<CRTogglePopUpViewControllerDelegate> m_delegate;
    std::shared_ptr<CRBarButtonItem> m_selected;
    // Empty until a cell is drawn checked or a row is tapped; from then on it overrides the
    // toggle's tag.
    std::optional<ui::IndexPath> m_lastIndexPath;
    std::shared_ptr<ui::Label> m_title;
    std::shared_ptr<ui::TableView> m_table;
    base::ObserverToken m_themeObserver;
    std::shared_ptr<CRThemeManager> m_themeManager;
};

} // namespace corvane
