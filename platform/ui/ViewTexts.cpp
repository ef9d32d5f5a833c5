/*
 * Collects the strings a view tree shows into one list. appendVisibleTexts walks depth first: it
 * takes a view's own strings from ownTexts, then goes on to what the view contains, with one
 * output vector shared down the recursion. Tables and collections are walked section by section
 * through their own lookups instead of through their subviews.
 */
#include "ui/ViewTexts.h"

#include "ui/BarButtonItem.h"
#include "ui/Button.h"
#include "ui/CollectionView.h"
#include "ui/Label.h"
#include "ui/NavigationBar.h"
#include "ui/NavigationItem.h"
#include "ui/SegmentedControl.h"
#include "ui/TabBar.h"
#include "ui/TabBarItem.h"
#include "ui/TableView.h"
#include "ui/TextField.h"
#include "ui/TextView.h"
#include "ui/Toolbar.h"

namespace ui {

namespace {
// Null, hidden and untitled items add nothing, so the list gets no blank entries.
void addItems(const std::vector<std::shared_ptr<BarButtonItem>>& items, std::vector<std::string>& out) {
    for (auto& i : items)
        if (i && !i->isHidden() && !i->displayTitle().empty()) out.push_back(i->displayTitle());
}
} // namespace

// Tests the view against the known types in turn and stops at the first match; a view of none of
// them gives an empty list.
std::vector<std::string> ownTexts(View& view) {
    std::vector<std::string> out;
    if (auto* label = dynamic_cast<Label*>(&view)) {
        if (!label->text().empty()) out.push_back(label->text());
    } else if (auto* button = dynamic_cast<Button*>(&view)) {
        if (!button->currentTitle().empty()) out.push_back(button->currentTitle());
    } else if (auto* field = dynamic_cast<TextField*>(&view)) {
        // The test is on the real text but displayText is what goes out, so a secure field adds
        // its bullets and not what was typed.
        if (!field->text().empty()) out.push_back(field->displayText());
        else if (!field->placeholder().empty()) out.push_back(field->placeholder());
    } else if (auto* text = dynamic_cast<TextView*>(&view)) {
        if (!text->text().empty()) out.push_back(text->text());
    } else if (auto* seg = dynamic_cast<SegmentedControl*>(&view)) {
        for (int i = 0; i < seg->numberOfSegments(); ++i)
            if (auto t = seg->titleForSegment(i); t && !t->empty()) out.push_back(*t);
    } else if (auto* bar = dynamic_cast<NavigationBar*>(&view)) {
        // Pushed in the order the bar reads: back title, left items, title, right items. Without a
        // top item only the two titles can add anything.
        std::string back = bar->backButtonTitle();
        if (!back.empty()) out.push_back(back);
        if (auto* item = bar->topItem()) addItems(item->leftBarButtonItems(), out);
        if (!bar->displayedTitle().empty()) out.push_back(bar->displayedTitle());
        if (auto* item = bar->topItem()) addItems(item->rightBarButtonItems(), out);
    } else if (auto* toolbar = dynamic_cast<Toolbar*>(&view)) {
        addItems(toolbar->items(), out);
    } else if (auto* tabs = dynamic_cast<TabBar*>(&view)) {
        for (auto& item : tabs->items())
            if (!item->title().empty()) out.push_back(item->title());
    }
    return out;
}

void appendVisibleTexts(View& root, std::vector<std::string>& out) {
    // Ends the walk for the whole subtree, so a visible label inside a hidden or nearly
    // transparent parent is left out too.
    if (root.isHidden() || root.alpha() <= 0.01) return;
    for (auto& t : ownTexts(root)) out.push_back(t);
    if (auto* table = dynamic_cast<TableView*>(&root)) {
        // Called for its effect on the table, as the result is dropped; below, a row that has no
        // cell adds nothing.
        table->visibleCells();
        if (table->tableHeaderView()) appendVisibleTexts(*table->tableHeaderView(), out);
        for (int s = 0; s < table->numberOfSections(); ++s) {
            // A header view wins over the title string, so a section that has both is not listed
            // twice.
            if (auto header = table->headerViewForSection(s)) appendVisibleTexts(*header, out);
            else if (auto title = table->titleForHeaderInSection(s)) out.push_back(*title);
            for (int r = 0; r < table->numberOfRowsInSection(s); ++r)
                if (auto cell = table->cellForRowAtIndexPath({s, r})) appendVisibleTexts(*cell, out);
            if (auto title = table->titleForFooterInSection(s)) out.push_back(*title);
        }
        if (table->tableFooterView()) appendVisibleTexts(*table->tableFooterView(), out);
        if (table->backgroundView()) appendVisibleTexts(*table->backgroundView(), out);
        // The subviews are not walked as well: a cell that is also a subview would be listed
        // again.
        return;
    }
    if (auto* collection = dynamic_cast<CollectionView*>(&root)) {
        collection->visibleCells();
        // Runs on across sections and counts an item even when no cell comes back. With a limit of
        // 5 and sections of 3 and 4 items, the second section stops after 2; headers and footers
        // are still asked for.
        int shown = 0;
        for (int s = 0; s < collection->numberOfSections(); ++s) {
            if (auto h = collection->supplementaryViewForElementKind(CollectionView::kElementKindSectionHeader, {s, 0}))
                appendVisibleTexts(*h, out);
            for (int i = 0; i < collection->numberOfItemsInSection(s) && shown < CollectionView::kMaxVisibleItems; ++i, ++shown)
                if (auto cell = collection->cellForItemAtIndexPath(IndexPath::forItem(i, s))) appendVisibleTexts(*cell, out);
            if (auto f = collection->supplementaryViewForElementKind(CollectionView::kElementKindSectionFooter, {s, 0}))
                appendVisibleTexts(*f, out);
        }
        return;
    }
    // Walks a copy, which keeps each subview alive and the loop valid should the list change
    // during the walk.
    for (auto& sub : std::vector<std::shared_ptr<View>>(root.subviews())) appendVisibleTexts(*sub, out);
}

} // namespace ui
