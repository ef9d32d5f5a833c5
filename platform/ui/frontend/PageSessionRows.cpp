#include "ui/frontend/PageSession.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "ui/CollectionView.h"
#include "ui/CollectionViewCell.h"
#include "ui/TableView.h"
#include "ui/TableViewCell.h"
#include "ui/TreeSerializer.h"
#include "ui/Window.h"

// A table or collection that reloads (a synchronisation run, a badge, a cell
// refreshed later) builds its rows again, and the page's nodes of them go
// stale while a tap on them is on its way. The page says where the tapped
// view lies and what the person saw there; the row now at that place takes
// the tap when it is plainly the same row, and the tap is refused otherwise,
// so that it never confirms or deletes something the person did not see.

namespace ui::frontend {

namespace {

using json = nlohmann::ordered_json;

// Deeper than any row's views; bounds what the page may ask to be walked.
constexpr size_t kMaxRowPath = 32;
// Far beyond any row's title or name, well within a message.
constexpr size_t kMaxRowText = 16 * 1024;

base::Error rowRefusal(int code, std::string what) { return base::Error(PageSession::kErrorDomain, code, std::move(what)); }

std::optional<long long> rowIndex(const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer()) return std::nullopt;
    const long long value = it->get<long long>();
    if (value < 0 || value > 1'000'000'000) return std::nullopt;
    return value;
}

const std::string* rowText(const json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// What tells one view of a row from another of the same place: its kind,
// identifier, accessibility label and button title, as the page drew them.
json rowKeyOf(const json& node) {
    auto field = [&](const char* key) {
        const std::string* value = rowText(node, key);
        return value ? *value : std::string();
    };
    return json::array({field("type"), field("identifier"), field("accessibilityLabel"), field("title")});
}

// The text of the row's first shown label that has one: what a person reads
// the row by. Counts and badges come later in a row and may change freely.
const std::string* rowTitleOf(const json& node) {
    if (!node.is_object() || node.value("hidden", false)) return nullptr;
    if (node.contains("lines"))
        if (const std::string* t = rowText(node, "text"); t && !t->empty()) return t;
    auto children = node.find("children");
    if (children == node.end() || !children->is_array()) return nullptr;
    for (auto& child : *children)
        if (const std::string* t = rowTitleOf(child)) return t;
    return nullptr;
}

bool wellFormedRowKey(const json& key) {
    if (!key.is_array() || key.size() != 4) return false;
    for (auto& part : key)
        if (!part.is_string() || part.get_ptr<const std::string*>()->size() > kMaxRowText) return false;
    return true;
}

} // namespace

base::Result<std::shared_ptr<View>> PageSession::viewInRow(const nlohmann::ordered_json& row, Window& window) {
    if (!row.is_object()) return rowRefusal(Malformed, "the row of the event is not an object");
    auto in = row.find("in");
    auto section = rowIndex(row, "section");
    auto item = rowIndex(row, "item");
    auto path = row.find("path");
    auto keys = row.find("keys");
    const std::string* title = rowText(row, "title");
    if (in == row.end() || !in->is_number_unsigned() || !section || !item || path == row.end() || !path->is_array() ||
        path->size() > kMaxRowPath || keys == row.end() || !keys->is_array() || keys->size() != path->size() + 1 ||
        !title || title->size() > kMaxRowText)
        return rowRefusal(Malformed, "the row of the event is not well-formed");
    for (auto& step : *path)
        if (!step.is_number_integer() || step.get<long long>() < 0) return rowRefusal(Malformed, "the row's path is not well-formed");
    for (auto& key : *keys)
        if (!wellFormedRowKey(key)) return rowRefusal(Malformed, "the row's views are not well-formed");

    auto holder = viewForId(in->get<std::uint64_t>());
    if (!holder || holder->window() != &window)
        return rowRefusal(UnknownView, "the event names a row of a table that is not shown (" +
                                        std::to_string(in->get<std::uint64_t>()) + ")");
    std::shared_ptr<View> cell;
    if (auto* table = dynamic_cast<TableView*>(holder.get())) {
        const IndexPath ip{int(*section), int(*item)};
        auto shown = table->indexPathsForVisibleRows();
        if (std::find(shown.begin(), shown.end(), ip) != shown.end()) {
            // The rows of a reload are built when next drawn; the tap comes first.
            table->visibleCells();
            cell = table->cellForRowAtIndexPath(ip);
        }
    } else if (auto* collection = dynamic_cast<CollectionView*>(holder.get())) {
        const IndexPath ip = IndexPath::forItem(int(*item), int(*section));
        auto shown = collection->indexPathsForVisibleItems();
        if (std::find(shown.begin(), shown.end(), ip) != shown.end()) {
            collection->visibleCells();
            cell = collection->cellForItemAtIndexPath(ip);
        }
    } else {
        return rowRefusal(Refused, std::string(holder->typeName()) + " has no rows");
    }
    if (!cell || cell->window() != &window)
        return rowRefusal(UnknownView, "no row is shown at " + IndexPath{int(*section), int(*item)}.description() + " now");

    // What the page drew of the row, to compare with the person's view of it.
    json node = TreeSerializer::subtreeJson(*cell);
    const std::string* shownTitle = rowTitleOf(node);
    if ((shownTitle ? *shownTitle : std::string()) != *title || rowKeyOf(node) != (*keys)[0])
        return rowRefusal(UnknownView, "the row at " + IndexPath{int(*section), int(*item)}.description() +
                                        " is no longer the one the event was for");
    std::shared_ptr<View> view = cell;
    const json* drawn = &node;
    for (size_t i = 0; i < path->size(); ++i) {
        const auto step = size_t((*path)[i].get<long long>());
        auto children = drawn->find("children");
        // The path counts the views in the order drawn (a stack's arranged order).
        const auto subviews = TreeSerializer::drawnSubviews(*view);
        // Tables and collections inside a row draw their own rows, not children.
        if (children == drawn->end() || !children->is_array() || step >= children->size() || step >= subviews.size())
            return rowRefusal(UnknownView, "the view the event names is no longer in its row");
        drawn = &(*children)[step];
        view = subviews[step];
        if (rowKeyOf(*drawn) != (*keys)[i + 1])
            return rowRefusal(UnknownView, "the view the event names in its row is no longer the one it was for");
    }
    return view;
}

} // namespace ui::frontend
