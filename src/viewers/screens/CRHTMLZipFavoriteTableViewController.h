#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/ObserverToken.h"
#include "ui/TableViewDataSource.h"
#include "ui/TableViewDelegate.h"
#include "ui/ViewController.h"
#include "viewers/formats/CRHTMLZipFavoriteManager.h"

namespace ui {
class TableView;
}

namespace corvane {

class CRThemeManager;

// The favourites of an HTML-zip package, in a popover from the viewer: one
// row per favourite in the order of the page paths; choosing a row opens
// that page, deleting one removes that favourite. It follows every change of
// the favourites and of the theme while it is shown.
class CRHTMLZipFavoriteTableViewController : public ui::ViewController,
                                             public ui::TableViewDataSource,
                                             public ui::TableViewDelegate {
public:
    static constexpr const char* kCellIdentifier = "MenuItemCell";

    // `themes` none: the list keeps the platform's colours.
    explicit CRHTMLZipFavoriteTableViewController(std::shared_ptr<CRThemeManager> themes)
        : m_themes(std::move(themes)) {}
    ~CRHTMLZipFavoriteTableViewController() override;
    const char* typeName() const override { return "CRHTMLZipFavoriteTableViewController"; }

    // Set before the view loads.
    const std::shared_ptr<CRHTMLZipFavoriteManager>& favoriteManager() const { return m_favoriteManager; }
    void setFavoriteManager(std::shared_ptr<CRHTMLZipFavoriteManager> manager) { m_favoriteManager = std::move(manager); }
    const CRHTMLZipFavoriteManager::Favorites& bookmarkDictionary() const { return m_bookmarks; }
    const std::shared_ptr<ui::TableView>& tableView() const { return m_table; }

    void viewDidLoad() override;
    void reloadBookmarks();
    void applyTheme();

    int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath indexPath) override;
    bool tableViewCanEditRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return true; }
    void tableViewCommitEditingStyle(ui::TableView&, ui::TableViewCellEditingStyle style,
                                     ui::IndexPath indexPath) override;

private:
    std::shared_ptr<CRThemeManager> m_themes;
    // Row i is the i-th page path in order, every time it is asked.
    std::vector<std::string> orderedPaths() const;

    std::shared_ptr<CRHTMLZipFavoriteManager> m_favoriteManager;
    CRHTMLZipFavoriteManager::Favorites m_bookmarks;
    std::shared_ptr<ui::TableView> m_table;
    base::ObserverToken m_themeObserver, m_favoritesObserver;
};

} // namespace corvane
