/*
 * Shows a book's bookmarks as table rows and turns the reading screen to the one tapped. The row
 * callbacks index m_bookmarks, a copy that reloadBookmarks takes from the manager, so the copy and
 * the table have to be refreshed together. A deletion goes to the manager and comes back as its
 * change notification; the copy is not edited here. Colours travel separately, through a second
 * observer that ends in applyColors.
 */
#include "reader/marks/QuirebookBookmarkList.h"

#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "ui/Label.h"
#include "ui/MainThread.h"
#include "ui/TableView.h"
#include "ui/TableViewCell.h"

namespace corvane {

// A null configuration becomes a default one, so m_config is used without checks. The target is
// held weakly and may be gone by the time a row is tapped.
QuirebookBookmarkList::QuirebookBookmarkList(std::shared_ptr<QuirebookConfig> config,
                                             QuirebookBookmarkManager bookmarkManager,
                                             std::weak_ptr<QuirebookBookmarkListTarget> target)
    : m_config(config ? std::move(config) : std::make_shared<QuirebookConfig>()),
      m_manager(std::move(bookmarkManager)),
      m_target(std::move(target)) {}

// The table is the root view itself, which is what makes the cast in tableView() valid.
void QuirebookBookmarkList::loadView() {
    setView(std::make_shared<ui::TableView>(ui::TableViewStyle::Plain));
}

ui::TableView& QuirebookBookmarkList::tableView() const {
    return static_cast<ui::TableView&>(*const_cast<QuirebookBookmarkList*>(this)->view());
}

void QuirebookBookmarkList::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    ui::checkMainThread("QuirebookBookmarkList::viewDidLoad");
    setTitle(m_config->localizedBookmarkTitle);
    auto& table = tableView();
    table.setAccessibilityIdentifier("reader.bookmarks");
    // The list takes the app theme's colours, which the opener put into the
    // configuration's menu colours, not the book's night mode.
    applyColors();
    table.setSeparatorColor(ui::Color::named("lightGray"));
    auto self = std::static_pointer_cast<QuirebookBookmarkList>(shared_from_this());
    table.setDataSource(self);
    table.setDelegate(self);

    // The observers capture the list weakly, so being registered does not keep it alive, and a
    // call that comes after it is gone does nothing.
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    m_changes = m_manager.notificationCenter().addObserver(
        kQuireBookBookmarkListChangedNotification, nullptr, nullptr, [weak](const void*) {
            if (auto s = std::static_pointer_cast<QuirebookBookmarkList>(weak.lock())) s->reloadBookmarks();
        });
    if (m_observeColorSchemeChanges) {
        // On the next turn: the opener re-colours the configuration on the
        // same switch, and the order of observers is nobody's promise.
        m_colorSchemeChanges = m_observeColorSchemeChanges([weak] {
            base::DispatchQueue::main().async([weak] {
                if (auto s = std::static_pointer_cast<QuirebookBookmarkList>(weak.lock())) s->applyColors();
            });
        });
    }
    reloadBookmarks();
}

void QuirebookBookmarkList::applyColors() {
    // A colour switch may arrive before there is a table; viewDidLoad applies the current colours
    // anyway.
    if (!isViewLoaded()) return;
    tableView().setBackgroundColor(m_config->menuBackgroundColor);
    tableView().reloadData();
}

// The copy is refreshed even without a loaded view, so bookmarks() is up to date after the call.
void QuirebookBookmarkList::reloadBookmarks() {
    m_bookmarks = m_manager.bookmarks();
    if (isViewLoaded()) tableView().reloadData();
}

int QuirebookBookmarkList::tableViewNumberOfRowsInSection(ui::TableView&, int) {
    return static_cast<int>(m_bookmarks.size());
}

std::shared_ptr<ui::TableViewCell> QuirebookBookmarkList::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                                         ui::IndexPath indexPath) {
    auto cell = table.dequeueReusableCell(kReuseIdentifier, indexPath);
    if (indexPath.row >= 0 && static_cast<std::size_t>(indexPath.row) < m_bookmarks.size()) {
        const auto& bookmark = m_bookmarks[static_cast<std::size_t>(indexPath.row)];
        // A bookmark with an empty title is named by its page, for instance "Page 12" in English.
        cell->textLabel().setText(bookmark.title.empty() ? base::localized("Page") + " " + std::to_string(bookmark.page)
                                                         : bookmark.title);
        cell->setAccessibilityIdentifier("reader.bookmarks.row." + std::to_string(indexPath.row));
    }
    // Set each time a cell is handed out, because cells are reused. applyColors relies on this:
    // its reload brings the rows back here for the new colours.
    cell->setBackgroundColor(m_config->menuBackgroundColor);
    cell->textLabel().setTextColor(m_config->menuTextColor);
    return cell;
}

void QuirebookBookmarkList::tableViewCommitEditingStyle(ui::TableView&, ui::TableViewCellEditingStyle style,
                                                        ui::IndexPath indexPath) {
    if (style != ui::TableViewCellEditingStyle::Delete) return;
    if (indexPath.row < 0 || static_cast<std::size_t>(indexPath.row) >= m_bookmarks.size()) return;
    // The rows follow from the manager's notification, which reads the file.
    const auto id = m_bookmarks[static_cast<std::size_t>(indexPath.row)].id;
    // Only the id is filled in. On failure the list is read again, so the rows match what is still
    // stored.
    if (auto removed = m_manager.removeBookmarkWithBookmark({id, "", "", 0}); !removed) reloadBookmarks();
}

void QuirebookBookmarkList::tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath indexPath) {
    if (indexPath.row < 0 || static_cast<std::size_t>(indexPath.row) >= m_bookmarks.size()) return;
    const int page = m_bookmarks[static_cast<std::size_t>(indexPath.row)].page;
    // Bookmarks count pages from 1 and the target from 0, so page 5 turns to index 4. In a book of
    // 10 pages a bookmark on page 12 turns nothing, yet the contents still close.
    if (auto target = m_target.lock(); target && page >= 1 && page <= target->totalPages()) {
        target->changeToPageIndexFromBookmark(page - 1);
    }
    // This list observes the same notification, so m_bookmarks may be replaced here; keep no
    // reference into it past this line.
    m_manager.notificationCenter().post(kQuireBookBookmarkListChangedNotification);
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    // Put off to the main loop so that the table's tap callback returns before the screen is
    // dismissed.
    ui::postToMainLoop([weak] {
        if (auto s = weak.lock()) s->dismissViewController(true);
    });
}

} // namespace corvane
