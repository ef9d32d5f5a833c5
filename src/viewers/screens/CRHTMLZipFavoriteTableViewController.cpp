/*
 * Shows the bookmarked pages of a package as table rows and passes choosing and deleting on to the
 * favourite manager. The rows come from m_bookmarks, a map filled only by reloadBookmarks, which
 * runs once when the view loads and again on each favourites notification. A second notification
 * restyles the table. A row number means nothing by itself: drawing, choosing and deleting turn it
 * into a page path through orderedPaths. Choosing and deleting leave the map alone, so the rows
 * change only with the next reload.
 */
#include "viewers/screens/CRHTMLZipFavoriteTableViewController.h"

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRThemeNotifications.h"
#include "app/theme/CRUITheme.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/NotificationCenter.h"
#include "ui/Color.h"
#include "ui/IndexPath.h"
#include "ui/Label.h"
#include "ui/NavigationController.h"
#include "ui/TableView.h"
#include "ui/TableViewCell.h"

namespace corvane {

CRHTMLZipFavoriteTableViewController::~CRHTMLZipFavoriteTableViewController() = default;

// Built anew on each call, so a row number holds only for the current m_bookmarks. Callers check
// the range before they index the result.
std::vector<std::string> CRHTMLZipFavoriteTableViewController::orderedPaths() const {
    // The map keeps its keys in byte order, which for UTF-8 is code-point order.
    std::vector<std::string> paths;
    for (auto& [path, favorite] : m_bookmarks) paths.push_back(path);
    return paths;
}

void CRHTMLZipFavoriteTableViewController::viewDidLoad() {
    auto self = std::static_pointer_cast<CRHTMLZipFavoriteTableViewController>(shared_from_this());
    setTitle(base::localized("Bookmarks"));
    view()->setAccessibilityIdentifier("htmlzip.favorites");
    m_table = std::make_shared<ui::TableView>();
    // The list draws the rows its frame holds: the popover's size.
    m_table->setFrame(ui::Rect(0, 0, 250, 300));
    m_table->setAccessibilityIdentifier("htmlzip.favorites.list");
    m_table->setAccessibilityLabel(base::localized("Bookmarks"));
    m_table->setDataSource(self);
    m_table->setDelegate(self);
    view()->addSubview(m_table);
    // Filled once by hand, as the observers below only report later changes.
    reloadBookmarks();
    applyTheme();
    // The callbacks hold the list weakly: a strong pointer would keep it alive for as long as they
    // stay registered.
    std::weak_ptr<CRHTMLZipFavoriteTableViewController> weak = self;
    auto& center = base::NotificationCenter::defaultCenter();
    m_themeObserver = center.addObserver(kColorSchemaChangedNotification, nullptr, nullptr,
                                         [weak] {
                                             if (auto list = weak.lock()) list->applyTheme();
                                         });
    m_favoritesObserver = center.addObserver(kHTMLZipFavoriteListChangedNotification, nullptr, nullptr,
                                             [weak] {
                                                 if (auto list = weak.lock()) list->reloadBookmarks();
                                             });
}

void CRHTMLZipFavoriteTableViewController::reloadBookmarks() {
    // Without a manager the map is empty and the table has no rows.
    m_bookmarks = m_favoriteManager ? m_favoriteManager->updateFavoriteDictionary()
                                    : CRHTMLZipFavoriteManager::Favorites{};
    if (m_table) m_table->reloadData();
}

void CRHTMLZipFavoriteTableViewController::applyTheme() {
    auto theme = m_themes ? m_themes->currentTheme() : nullptr;
    // Without a theme nothing is touched, and the platform's colours stay.
    if (!theme) return;
    if (auto* navigation = navigationController()) theme->customizeNavigationBar(navigation->navigationBar());
    if (m_table) {
        theme->customizeView(*m_table);
        m_table->setSeparatorColor(ui::Color::named("lightGray"));
        // Cells take their text and background colours when they are made, so the rows are made
        // again to pick up the new theme.
        m_table->reloadData();
    }
}

int CRHTMLZipFavoriteTableViewController::tableViewNumberOfRowsInSection(ui::TableView&, int) {
    return static_cast<int>(m_bookmarks.size());
}

std::shared_ptr<ui::TableViewCell> CRHTMLZipFavoriteTableViewController::tableViewCellForRowAtIndexPath(
    ui::TableView& table, ui::IndexPath ip) {
    auto cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Default, kCellIdentifier);
    auto paths = orderedPaths();
    // The sign is tested before the cast, because -1 as a size_t would be a huge number. A row out
    // of range gets a blank cell, so the table still receives an object.
    if (ip.row < 0 || static_cast<std::size_t>(ip.row) >= paths.size()) return cell;
    const auto& path = paths[static_cast<std::size_t>(ip.row)];
    const auto& favorite = m_bookmarks.at(path);
    if (favorite.titleText) cell->textLabel().setText(*favorite.titleText);
    cell->setAccessibilityIdentifier("htmlzip.favorite." + std::to_string(ip.row));
    // A row without a title still says what it opens.
    cell->setAccessibilityLabel(favorite.titleText && !favorite.titleText->empty() ? *favorite.titleText : path);
    cell->setBackgroundColor(table.backgroundColor());
    if (auto theme = m_themes ? m_themes->currentTheme() : nullptr)
        if (auto color = theme->colorForName("textColor")) cell->textLabel().setTextColor(*color);
    return cell;
}

void CRHTMLZipFavoriteTableViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
    auto paths = orderedPaths();
    if (ip.row < 0 || static_cast<std::size_t>(ip.row) >= paths.size()) return;
    // Copied out of the local vector, since the block below runs after this method has returned.
    std::string path = paths[static_cast<std::size_t>(ip.row)];
    table.deselectRowAtIndexPath(ip, true);
    // The popover closes first; the page it asked for opens behind it.
    std::weak_ptr<CRHTMLZipFavoriteTableViewController> weak =
        std::static_pointer_cast<CRHTMLZipFavoriteTableViewController>(shared_from_this());
    base::DispatchQueue::main().async([weak, path] {
        // The strong pointer keeps the list alive through its own dismissal below.
        auto self = weak.lock();
        if (!self) return;
        auto manager = self->m_favoriteManager;
        // Inside a navigation controller it is that controller which was presented, so it is the
        // one to dismiss; otherwise the list itself is.
        ui::ViewController* shown = self->navigationController() ? static_cast<ui::ViewController*>(self->navigationController())
                                                                 : self.get();
        if (shown->presentingViewController()) shown->dismissViewController(true);
        if (manager) manager->openFavoriteWithPath(path);
    });
}

void CRHTMLZipFavoriteTableViewController::tableViewCommitEditingStyle(ui::TableView&,
                                                                       ui::TableViewCellEditingStyle style,
                                                                       ui::IndexPath ip) {
    // The row is not taken out of the table here. The favourites notification leads to
    // reloadBookmarks, which reads the map again.
    if (style != ui::TableViewCellEditingStyle::Delete || !m_favoriteManager) return;
    auto paths = orderedPaths();
    if (ip.row < 0 || static_cast<std::size_t>(ip.row) >= paths.size()) return;
    // Only the path is filled in, as the favourites are keyed by it; title and scroll place stay
    // empty.
    m_favoriteManager->removeFavoriteWithFavorite(CRHTMLZipPage{std::nullopt, paths[static_cast<std::size_t>(ip.row)], std::nullopt});
}

} // namespace corvane
