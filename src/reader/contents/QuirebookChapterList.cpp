/*
 * Shows a book's flattened table of contents as table rows and reports a picked row to a weakly
 * held delegate. viewDidLoad copies the entries into m_tocItems, makes this object the table's
 * data source and delegate, and queues a scroll to the current chapter. A row number is an index
 * into m_tocItems throughout. A pick tells the delegate first, then dismisses the screen from a
 * queued task, and tells the delegate again once the dismissal has completed.
 */
#include "reader/contents/QuirebookChapterList.h"

#include <cmath>
#include <cstdio>

#include "base/DispatchQueue.h"
#include "reader/book/QBSmilFile.h"
#include "ui/Font.h"
#include "ui/Label.h"
#include "ui/TableView.h"
#include "ui/TableViewCell.h"

namespace corvane {

namespace {

constexpr const char* kReuseIdentifier = "com.quirebook.Cell.ReuseIdentifier";

// Strips ASCII whitespace at both ends. Blank text returns early, so the second search is sure to
// find a character: in "  Ch 1 " first is 2 and last is 5, giving 4 characters, "Ch 1".
std::string trimmed(const std::string& text) {
    const char* space = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// A missing resource matches nothing, not even another missing one, so entries without a target
// are passed over when looking for the current chapter.
bool sameResource(const QBResourcePtr& a, const QBResourcePtr& b) {
    return a && b && a->id == b->id && a->href == b->href;
}

} // namespace

QuirebookChapterList::QuirebookChapterList(std::shared_ptr<QuirebookConfig> config, std::shared_ptr<const QBBook> book,
                                           bool nightMode, std::weak_ptr<QuirebookChapterListDelegate> delegate)
    : m_config(config ? std::move(config) : std::make_shared<QuirebookConfig>()),
      m_book(book ? std::move(book) : std::make_shared<QBBook>()),
      m_nightMode(nightMode),
      m_delegate(std::move(delegate)) {}

void QuirebookChapterList::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    view()->setAccessibilityIdentifier("reader.chapterList");
    m_table = std::make_shared<ui::TableView>(ui::TableViewStyle::Plain, view()->bounds());
    m_table->setAccessibilityIdentifier("reader.chapterList.table");
    m_table->setBackgroundColor(m_nightMode ? m_config->nightModeMenuBackground : ui::Color::white(1));
    view()->addSubview(m_table);
    // A book without a flat table gives an empty list. Null entries are dropped before the table
    // first loads, because the row and scroll code dereferences entries without a check.
    m_tocItems = m_book->flatTableOfContents.value_or(std::vector<QBTocReferencePtr>{});
    std::erase(m_tocItems, nullptr);
    auto self = std::static_pointer_cast<QuirebookChapterList>(shared_from_this());
    m_table->setDataSource(self);
    m_table->setDelegate(self);
    m_table->reloadData();
    std::weak_ptr<QuirebookChapterList> weak = self;
    // Queued rather than called, so the scroll is not part of loading the view; the weak pointer
    // lets the list be destroyed in the meantime.
    base::DispatchQueue::main().async([weak] {
        if (auto list = weak.lock()) list->scrollToCurrentChapter();
    });
}

void QuirebookChapterList::viewWillLayoutSubviews() {
    // The table does not exist until viewDidLoad has run, and a layout pass before that has
    // nothing to fit.
    if (m_table) m_table->setFrame(view()->bounds());
}

std::string QuirebookChapterList::rowText(const QBTocReference& entry) const {
    std::string text = trimmed(entry.title.value_or(""));
    if (!entry.resource || !entry.resource->mediaOverlay) return text;
    const auto duration = m_book->mediaOverlayDuration(*entry.resource->mediaOverlay);
    if (!duration) return text;
    const double seconds = QBSmilFile::clockValueSeconds(*duration);
    // A duration that gives no usable number of seconds leaves the row with its title alone.
    if (!std::isfinite(seconds) || seconds < 0) return text;
    char buffer[64];
    // The format rounds to whole numbers, so the floors are needed: 59.7 seconds would otherwise
    // print as 60. Minutes are not folded into hours: 3725 seconds gives "62:05". The size limit
    // cuts off an absurdly long value instead of overrunning the buffer.
    std::snprintf(buffer, sizeof buffer, "%02.f:%02.f", std::floor(seconds / 60), std::floor(std::fmod(seconds, 60)));
    return text + " - " + buffer;
}

void QuirebookChapterList::scrollToCurrentChapter() {
    auto delegate = m_delegate.lock();
    if (!delegate || !m_table) return;
    // Turns the chapter number into a spine index: chapter 1 is index 0, and a number of 0 gives
    // -1, which the range check turns away.
    const int index = delegate->currentChapterNumber() - 1;
    const auto& spine = m_book->spine.spineReferences;
    if (index < 0 || index >= static_cast<int>(spine.size())) return;
    const auto& resource = spine[static_cast<std::size_t>(index)].resource;
    for (std::size_t row = 0; row < m_tocItems.size(); ++row) {
        // The first match wins. When a parent and its nested entries share a resource, the
        // parent's row is the one scrolled to, as it comes first.
        if (!sameResource(m_tocItems[row]->resource, resource)) continue;
        m_table->scrollToRowAtIndexPath(ui::IndexPath{0, static_cast<int>(row)}, ui::TableViewScrollPosition::Middle,
                                        true);
        return;
    }
}

int QuirebookChapterList::tableViewNumberOfRowsInSection(ui::TableView&, int) {
    return static_cast<int>(m_tocItems.size());
}

std::shared_ptr<ui::TableViewCell> QuirebookChapterList::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                                        ui::IndexPath indexPath) {
    // A reused cell still carries the look of its former row, so the text, font, colours and
    // backgrounds are set again below, including the clear background of an entry without
    // children.
    auto cell = table.dequeueReusableCell(kReuseIdentifier);
    if (!cell) cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Default, kReuseIdentifier);
    const int row = indexPath.row;
    if (row < 0 || row >= static_cast<int>(m_tocItems.size())) return cell;
    const auto& entry = *m_tocItems[static_cast<std::size_t>(row)];
    cell->textLabel().setText(rowText(entry));
    cell->textLabel().setFont(ui::Font("Avenir-Light", 17));
    cell->textLabel().setTextColor(m_nightMode ? ui::Color::white(1) : ui::Color::white(0));
    cell->contentView().setBackgroundColor(entry.children.empty() ? ui::Color::named("clear")
                                                                  : ui::Color::white(0.7, 0.1));
    cell->setBackgroundColor(ui::Color::named("clear"));
    return cell;
}

void QuirebookChapterList::tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath indexPath) {
    const int row = indexPath.row;
    if (row < 0 || row >= static_cast<int>(m_tocItems.size())) return;
    const auto entry = m_tocItems[static_cast<std::size_t>(row)];
    // The delegate hears of the pick while the contents screen is still up; chapterListDidDismiss
    // follows after it has gone.
    if (auto delegate = m_delegate.lock()) delegate->chapterListDidSelect(*this, entry);
    table.deselectRowAtIndexPath(indexPath, true);
    std::weak_ptr<QuirebookChapterList> weak = std::static_pointer_cast<QuirebookChapterList>(shared_from_this());
    // The list may be destroyed before the queued task runs or before the dismissal completes, so
    // both steps lock the weak pointer anew and do nothing if it has gone.
    base::DispatchQueue::main().async([weak] {
        auto self = weak.lock();
        if (!self) return;
        // The contents screen is the presented one: its navigation controller.
        self->dismissViewController(true, [weak] {
            auto list = weak.lock();
            if (!list) return;
            if (auto delegate = list->m_delegate.lock()) delegate->chapterListDidDismiss(*list);
        });
    });
}

} // namespace corvane
