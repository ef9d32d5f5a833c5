#pragma once

#include <memory>
#include <string>
#include <vector>

#include "reader/book/QBBook.h"
#include "reader/config/QuirebookConfig.h"
#include "ui/TableViewDataSource.h"
#include "ui/TableViewDelegate.h"
#include "ui/ViewController.h"

namespace ui {
class TableView;
}

namespace corvane {

class QuirebookChapterList;

// The reading screen, as the chapter list sees it.
class QuirebookChapterListDelegate {
public:
    virtual ~QuirebookChapterListDelegate() = default;
    virtual void chapterListDidSelect(QuirebookChapterList& list, const QBTocReferencePtr& reference) = 0;
    // The contents screen has gone after a pick.
    virtual void chapterListDidDismiss(QuirebookChapterList& list) = 0;
    // The 1-based chapter on screen.
    virtual int currentChapterNumber() const = 0;
};

// The book's table of contents, every entry in reading order with nested
// entries after their parent; picking one closes the contents and moves
// the reading screen there.
class QuirebookChapterList : public ui::ViewController,
                             public ui::TableViewDataSource,
                             public ui::TableViewDelegate {
public:
    QuirebookChapterList(std::shared_ptr<QuirebookConfig> config, std::shared_ptr<const QBBook> book, bool nightMode,
                         std::weak_ptr<QuirebookChapterListDelegate> delegate);
    const char* typeName() const override { return "QuirebookChapterList"; }

    const std::vector<QBTocReferencePtr>& tocItems() const { return m_tocItems; }
    const std::shared_ptr<ui::TableView>& tableView() const { return m_table; }
    // The row text of an entry: its trimmed title, and the duration of its
    // media overlay when the book gives one (" - 01:30").
    std::string rowText(const QBTocReference& entry) const;
    // The row of the chapter on screen, scrolled to the middle.
    void scrollToCurrentChapter();

    void viewDidLoad() override;
    void viewWillLayoutSubviews() override;
    int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath indexPath) override;

private:
    std::shared_ptr<QuirebookConfig> m_config;
    std::shared_ptr<const QBBook> m_book;
    bool m_nightMode = false;
    std::weak_ptr<QuirebookChapterListDelegate> m_delegate;
    std::vector<QBTocReferencePtr> m_tocItems;
    std::shared_ptr<ui::TableView> m_table;
};

} // namespace corvane
