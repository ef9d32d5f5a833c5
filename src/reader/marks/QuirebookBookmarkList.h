#pragma once

#include <functional>

#include <memory>
#include <vector>

#include "base/ObserverToken.h"
#include "reader/config/QuirebookConfig.h"
#include "reader/marks/QuirebookBookmarkManager.h"
#include "ui/TableViewDataSource.h"
#include "ui/TableViewDelegate.h"
#include "ui/ViewController.h"

namespace ui {
class TableView;
}

namespace corvane {

// What the bookmark list asks of the reading screen.
class QuirebookBookmarkListTarget {
public:
    virtual ~QuirebookBookmarkListTarget() = default;
    // The number of chapter pages of the open book.
    virtual int totalPages() const = 0;
    // Turns, not animated, to the chapter page at `index` (counted from 0)
    // and then brings the page indicator and the scrubber up to date.
    virtual void changeToPageIndexFromBookmark(int index) = 0;
};

// The open book's bookmarks by page, the second page of the contents. A tap
// turns the reading screen to the bookmarked chapter page (a page beyond the
// book turns nothing) and closes the contents; a swipe deletes the bookmark.
// The rows are read again from the file whenever the bookmarks change.
// Main thread only.
class QuirebookBookmarkList : public ui::ViewController, public ui::TableViewDataSource, public ui::TableViewDelegate {
public:
    static constexpr const char* kReuseIdentifier = "com.quirebook.Cell.ReuseIdentifier";

    QuirebookBookmarkList(std::shared_ptr<QuirebookConfig> config, QuirebookBookmarkManager bookmarkManager,
                          std::weak_ptr<QuirebookBookmarkListTarget> target);
    const char* typeName() const override { return "QuirebookBookmarkList"; }

    void loadView() override;
    void viewDidLoad() override;

    // The file read again and the rows rebuilt.
    void reloadBookmarks();
    // Where the app's theme switches are observed, set before the view loads:
    // after each switch the list takes the configuration's menu colours again.
    void setColorSchemeChanges(std::function<base::ObserverToken(std::function<void()>)> observe) {
        m_observeColorSchemeChanges = std::move(observe);
    }
    // The configuration's menu colours on the table and its rows.
    void applyColors();
    const std::vector<QuirebookBookmark>& bookmarks() const { return m_bookmarks; }
    ui::TableView& tableView() const;

    int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath indexPath) override;
    bool tableViewCanEditRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return true; }
    void tableViewCommitEditingStyle(ui::TableView&, ui::TableViewCellEditingStyle style, ui::IndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath indexPath) override;

private:
    std::shared_ptr<QuirebookConfig> m_config;
    QuirebookBookmarkManager m_manager;
    std::weak_ptr<QuirebookBookmarkListTarget> m_target;
    std::vector<QuirebookBookmark> m_bookmarks;
    base::ObserverToken m_changes;
    std::function<base::ObserverToken(std::function<void()>)> m_observeColorSchemeChanges;
    base::ObserverToken m_colorSchemeChanges;
};

} // namespace corvane
