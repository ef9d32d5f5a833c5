#include "ui/frontend/PageSession.h"

#include "ui/frontend/FileUpload.h"

#include "ui/frontend/EmbeddedContent.h"
#include "ui/frontend/SidebarEvents.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/AsciiCase.h"
#include "base/JSON.h"
#include "base/URL.h"
#include "ui/Action.h"
#include "ui/AlertController.h"
#include "ui/CollectionView.h"
#include "ui/ContextMenuConfiguration.h"
#include "ui/ContextMenuInteraction.h"
#include "ui/ContextualAction.h"
#include "ui/LongPressGestureRecognizer.h"
#include "ui/Menu.h"
#include "ui/PageControl.h"
#include "ui/PopoverPresentationController.h"
#include "ui/RefreshControl.h"
#include "ui/SearchBar.h"
#include "ui/SwipeActionsConfiguration.h"
#include "ui/Application.h"
#include "ui/WindowScene.h"
#include "ui/BarButtonItem.h"
#include "ui/Button.h"
#include "ui/MainThread.h"
#include "ui/NavigationBar.h"
#include "ui/NavigationController.h"
#include "ui/NavigationItem.h"
#include "ui/SegmentedControl.h"
#include "ui/Slider.h"
#include "ui/SwipeGestureRecognizer.h"
#include "ui/Switch.h"
#include "ui/TabBar.h"
#include "ui/TabBarItem.h"
#include "ui/TableView.h"
#include "ui/TableViewCell.h"
#include "ui/ScreenDriver.h"
#include "ui/TextField.h"
#include "ui/TextView.h"
#include "ui/Toolbar.h"
#include "ui/TreeSerializer.h"
#include "ui/WebFrameView.h"
#include "ui/Window.h"

namespace ui::frontend {

namespace {

using json = nlohmann::ordered_json;

// Deep enough for any message the page sends, shallow enough that a hostile
// one cannot exhaust the stack when it is handled.
constexpr std::size_t kMaxMessageDepth = 16;
// Views noted as changed before a flush, past which the whole window is
// compared. Each tile of a long collection changes several views when it
// fills in, and a window of them is well within this.
constexpr size_t kMaxChangedViews = 4096;
// Window widths below this are the compact size class.
constexpr double kCompactWidth = 700;

base::Error refusal(int code, std::string what) { return base::Error(PageSession::kErrorDomain, code, std::move(what)); }

// The text of a message that carries nodes, put together from the texts of
// nodes already written: the same text the whole message would dump to,
// without writing every node a second time.
class MessageText {
public:
    MessageText(const char* type, std::uint64_t root) {
        m_text.reserve(4096);
        m_text += "{\"type\":\"";
        m_text += type;
        m_text += "\",\"root\":";
        m_text += root ? std::to_string(root) : std::string("null");
        m_text += ",\"nodes\":[";
    }
    void addNode(const std::string& node) {
        if (m_nodes++) m_text += ',';
        m_text += node;
    }
    bool empty() const { return m_nodes == 0; }
    // Closes the nodes; with `removed`, the ids of the nodes that went away follow.
    std::string finish(const std::vector<std::uint64_t>* removed) {
        m_text += ']';
        if (removed) {
            m_text += ",\"removed\":[";
            for (size_t i = 0; i < removed->size(); ++i) {
                if (i) m_text += ',';
                m_text += std::to_string((*removed)[i]);
            }
            m_text += ']';
        }
        m_text += '}';
        return std::move(m_text);
    }

private:
    std::string m_text;
    size_t m_nodes = 0;
};

std::optional<std::string> stringMember(const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<long long> intMember(const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<long long>();
}

base::Result<void> fromDriver(base::Result<void> r) {
    if (r) return {};
    return refusal(PageSession::Refused, r.error().localizedDescription());
}

// The next text input after `from` in tree order (wrapping), for the tab key.
std::shared_ptr<View> nextTextInput(Window& window, View& from) {
    std::vector<std::shared_ptr<View>> inputs;
    std::function<void(const std::shared_ptr<View>&)> walk = [&](const std::shared_ptr<View>& v) {
        if (v->isHidden()) return;
        if ((dynamic_cast<TextField*>(v.get()) || dynamic_cast<TextView*>(v.get())) && v->receivesTouches())
            inputs.push_back(v);
        for (auto& sub : std::vector<std::shared_ptr<View>>(v->subviews())) walk(sub);
    };
    walk(window.shared_from_this());
    for (size_t i = 0; i < inputs.size(); ++i)
        if (inputs[i].get() == &from) return inputs[(i + 1) % inputs.size()];
    return nullptr;
}

// A text view takes the page's whole text as its own typing: what the two
// share stays, the rest is deleted and typed, so its delegate sees each change.
// What changed from `old` to `text`: the part between their common start
// and common end, in whole characters. The page sends the whole text; it
// reaches the view as one edit, whatever its length.
TextRange changedRange(const std::string& old, const std::string& text, std::string& inserted) {
    auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    std::size_t head = 0;
    const std::size_t shorter = std::min(old.size(), text.size());
    while (head < shorter && old[head] == text[head]) ++head;
    // Never half a character: back to the start of the one the two part in.
    while (head > 0 && ((head < old.size() && continuation(old[head])) || (head < text.size() && continuation(text[head]))))
        --head;
    std::size_t tail = 0;
    while (tail < shorter - head && old[old.size() - 1 - tail] == text[text.size() - 1 - tail]) ++tail;
    // The common end starts at a character's start in both.
    while (tail > 0 && (continuation(old[old.size() - tail]) || continuation(text[text.size() - tail]))) --tail;
    inserted = text.substr(head, text.size() - head - tail);
    return TextRange{head, old.size() - head - tail};
}

base::Result<void> replaceViewText(TextView& view, const std::string& text) {
    if (!view.isEditable() || !view.receivesTouches()) return refusal(PageSession::Refused, "the text view is not editable");
    if (!view.isFirstResponder() && !view.becomeFirstResponder())
        return refusal(PageSession::Refused, "the text view refused to begin editing");
    const std::string old = view.text();
    if (old == text) return {};
    std::string inserted;
    const TextRange range = changedRange(old, text, inserted);
    if (!view.replaceText(range, inserted)) return refusal(PageSession::Refused, "the text view refused the change");
    return {};
}

base::Result<void> replaceText(View& view, const std::string& text) {
    if (auto* textView = dynamic_cast<TextView*>(&view)) return replaceViewText(*textView, text);
    auto* field = dynamic_cast<TextField*>(&view);
    if (!field) return refusal(PageSession::Refused, std::string(view.typeName()) + " takes no text");
    if (!field->isEnabled() || !field->receivesTouches()) return refusal(PageSession::Refused, "the text field is disabled");
    if (!field->isEditing() && !field->becomeFirstResponder())
        return refusal(PageSession::Refused, "the text field refused to begin editing");
    const std::string old = field->text();
    if (old == text) return {};
    std::string inserted;
    const TextRange range = changedRange(old, text, inserted);
    field->replaceText(range, inserted);
    return {};
}

BarButtonItem* barItemAt(View& bar, const std::string& side, long long index) {
    std::vector<std::shared_ptr<BarButtonItem>> toolbarItems;
    const std::vector<std::shared_ptr<BarButtonItem>>* items = nullptr;
    if (auto* nav = dynamic_cast<NavigationBar*>(&bar)) {
        auto* top = nav->topItem();
        if (!top) return nullptr;
        items = side == "left" ? &top->leftBarButtonItems() : &top->rightBarButtonItems();
    } else if (auto* toolbar = dynamic_cast<Toolbar*>(&bar)) {
        toolbarItems = toolbar->items();
        items = &toolbarItems;
    }
    if (!items) return nullptr;
    // The page counts only the items it was shown.
    long long shown = 0;
    for (auto& item : *items)
        if (item && !item->isHidden() && shown++ == index) return item.get();
    return nullptr;
}


// The context menu a right click (or long press) on `view` opens: the
// nearest view's interaction, or the row or item it lies in.
std::shared_ptr<Menu> contextMenuFor(View& view) {
    for (View* v = &view; v; v = v->superview()) {
        for (auto& g : v->gestureRecognizers())
            if (auto* interaction = dynamic_cast<ContextMenuInteraction*>(g.get()); interaction && interaction->isEnabled())
                if (auto config = interaction->configurationAt({v->bounds().width() / 2, v->bounds().height() / 2}))
                    return config->makeMenu();
        if (auto* cell = dynamic_cast<TableViewCell*>(v)) {
            auto* table = cell->tableView();
            auto ip = table ? table->indexPathForCell(*cell) : std::nullopt;
            auto d = table ? table->delegate() : nullptr;
            if (ip && d)
                if (auto config = d->tableViewContextMenuConfigurationForRowAtIndexPath(*table, *ip)) return config->makeMenu();
        } else if (auto* item = dynamic_cast<CollectionViewCell*>(v)) {
            auto* collection = item->collectionView();
            auto ip = collection ? collection->indexPathForCell(*item) : std::nullopt;
            auto d = collection ? collection->delegate() : nullptr;
            if (ip && d)
                if (auto config = d->collectionViewContextMenuConfigurationForItemAtIndexPath(*collection, *ip))
                    return config->makeMenu();
        }
    }
    return nullptr;
}

// The nearest view, from `view` up, that answers a long press of one
// pointer (a window's two-finger press is not a right click).
View* longPressTarget(View& view) {
    for (View* v = &view; v; v = v->superview())
        for (auto& g : v->gestureRecognizers())
            if (dynamic_cast<LongPressGestureRecognizer*>(g.get()) && g->isEnabled() && g->numberOfTouchesRequired() <= 1)
                return v;
    return nullptr;
}

// The nearest view, from the one under the fingers up to the window, whose
// long-press recogniser wants exactly `touches` fingers: the page names the
// view it was pressed on, which rarely is the one that listens.
View* multiTouchPressTarget(View& view, int touches) {
    for (View* v = &view; v; v = v->superview())
        for (auto& g : v->gestureRecognizers())
            if (dynamic_cast<LongPressGestureRecognizer*>(g.get()) && g->isEnabled() &&
                g->numberOfTouchesRequired() == touches)
                return v;
    return nullptr;
}

json swipeActionsJson(const std::shared_ptr<SwipeActionsConfiguration>& config) {
    json out = json::array();
    if (!config) return out;
    for (auto& a : config->actions())
        out.push_back(json{{"title", a->title()},
                           {"style", a->style() == ContextualActionStyle::Destructive ? "destructive" : "normal"}});
    return out;
}

} // namespace

PageSession::PageSession(Sender send, WindowSource window, FlushRequest wantsFlush)
    : m_send(std::move(send)), m_window(std::move(window)), m_wantsFlush(std::move(wantsFlush)) {}

PageSession::~PageSession() {
    if (auto w = m_observed.lock()) w->removeChangeObserver(m_observer);
}

void PageSession::observe(const std::shared_ptr<Window>& window) {
    auto old = m_observed.lock();
    if (old == window && (m_observer || !window)) return;
    if (old) old->removeChangeObserver(m_observer);
    m_observer = 0;
    m_observed = window;
    m_changed.clear();
    m_changedSet.clear();
    m_windowsMoved.clear();
    m_windowsMovedSet.clear();
    m_steadyCells.clear();
    m_steady.clear();
    m_shapeChanged = true;
    if (!window) return;
    // The observer is removed when the session ends, so `this` never outlives it.
    m_observer = window->addChangeObserver([this](View& view, bool structural) {
        if (m_serializing) {
            // Not news, but the rows built here are not as the page saw them.
            for (const View* v = &view; v && m_touched.insert(v).second; v = v->superview()) {}
            return;
        }
        if (m_movingWindowOf) {
            if (!m_shapeChanged && m_windowsMovedSet.insert(m_movingWindowOf).second)
                m_windowsMoved.push_back(m_movingWindowOf->weak_from_this());
            if (m_wantsFlush) m_wantsFlush();
            return;
        }
        if (structural) m_shapeChanged = true;
        else if (!m_shapeChanged && m_changedSet.insert(&view).second) m_changed.push_back(view.weak_from_this());
        // Past this many, one look at the whole window is cheaper.
        if (m_changed.size() > kMaxChangedViews || (m_shapeChanged && !m_changed.empty())) {
            m_shapeChanged = true;
            m_changed.clear();
            m_changedSet.clear();
        }
        if (m_wantsFlush) m_wantsFlush();
    });
}

std::shared_ptr<Window> PageSession::window() const {
    return m_window ? m_window() : Application::shared().keyWindow();
}

std::shared_ptr<Window> PageSession::overlayWindow() const {
    if (!m_window) return nullptr;
    auto base = m_window();
    auto* scene = base ? base->windowScene() : nullptr;
    if (!scene) return nullptr;
    std::shared_ptr<Window> top;
    for (const auto& w : scene->windows())
        if (w && w != base && !w->isHidden() && w->windowLevel() > base->windowLevel() &&
            (!top || w->windowLevel() >= top->windowLevel()))
            top = w;
    return top;
}

std::uint64_t PageSession::viewId(View& view) {
    auto it = m_ids.find(&view);
    // A view made at the address of one that is gone gets a new id.
    if (it != m_ids.end() && it->second.view.lock().get() == &view) return it->second.id;
    std::uint64_t id = m_nextId++;
    m_ids[&view] = Known{view.weak_from_this(), id};
    return id;
}

std::shared_ptr<View> PageSession::viewForId(std::uint64_t id) const {
    auto it = m_shown.find(id);
    return it == m_shown.end() ? nullptr : it->second.lock();
}

void PageSession::sendFullTree() { send(true); }

namespace {
// An http or https address with a host, as a browser tab takes it; none otherwise.
std::optional<base::URL> newTabURL(const std::string& url) {
    if (url.empty() || url.size() > PageSession::kMaxURLBytes) return std::nullopt;
    auto parsed = base::URL::fromString(url);
    if (!parsed || !parsed->host() || parsed->host()->empty()) return std::nullopt;
    const std::string scheme = base::asciiLowercase(parsed->scheme().value_or(""));
    if (scheme != "http" && scheme != "https") return std::nullopt;
    return parsed;
}
} // namespace

bool PageSession::canOpenInNewTab(const std::string& url) { return newTabURL(url).has_value(); }

bool PageSession::openInNewTab(const std::string& url) {
    checkMainThread("PageSession::openInNewTab");
    auto parsed = newTabURL(url);
    if (!parsed) return false;
    m_send(json{{"type", "openTab"}, {"url", parsed->absoluteString()}}.dump(-1, ' ', false,
                                                                             json::error_handler_t::replace));
    return true;
}

void PageSession::flush(bool compareAll, bool periodic) {
    checkMainThread("PageSession::flush");
    observe(window());
    // An overlay that came or went changes the tree's shape; changes inside
    // one are seen by the periodic look over the whole tree.
    if (auto over = overlayWindow(); over != m_overlay.lock()) {
        m_overlay = over;
        m_shapeChanged = true;
    }
    // The page scrolled and asked for rows: what that changes has notices,
    // and the next look over the whole window comes with its timer.
    if (compareAll && m_messagesSinceFlush > 0 && m_onlyWindowMessages) compareAll = false;
    // While the page keeps scrolling, the timer's look waits a few ticks:
    // the moves bring notices of all they change, and a look over every
    // tile of the window would only delay the drawing of the next screen.
    if (periodic && compareAll && m_messagesSinceFlush == 0) {
        if (m_windowMovedSinceTick && m_comparesDeferred < kMaxComparesDeferred) {
            ++m_comparesDeferred;
            compareAll = false;
        }
        m_windowMovedSinceTick = false;
    }
    if (compareAll) m_comparesDeferred = 0;
    m_messagesSinceFlush = 0;
    m_onlyWindowMessages = true;
    if (!m_sentOnce || compareAll || m_shapeChanged) return send(false);
    if (m_changed.empty() && m_windowsMoved.empty()) return sendFrames();
    if (!sendChangedViews()) send(false);
}

void PageSession::moveWindow(View& view, const std::function<void()>& move) {
    // Sorted lists kept from move to move: the cells of a long window are
    // many, and sets of them would be built anew, a cell at a time.
    auto& before = m_cellsBefore;
    auto& after = m_cellsAfter;
    before.clear();
    for (auto& sub : view.subviews()) before.push_back(sub.get());
    const bool movedBefore = m_windowsMovedSet.count(&view) > 0;
    m_windowMovedSinceTick = true;
    m_movingWindowOf = &view;
    move();
    m_movingWindowOf = nullptr;
    after.clear();
    for (auto& sub : view.subviews()) after.push_back(sub.get());
    std::sort(after.begin(), after.end());
    // Steady: attached throughout every move since the page last heard.
    for (const View* v : before) {
        if (!std::binary_search(after.begin(), after.end(), v)) m_steadyCells.erase(v);
        else if (!movedBefore) m_steadyCells.insert(v);
    }
}

bool PageSession::sendChangedViews() {
    auto win = window();
    TreeSerializer::FlatTree& changed = m_changedNodes;
    changed.clear();
    std::function<std::uint64_t(View&)> idFor = [&](View& v) { return viewId(v); };
    auto& done = m_doneScratch;
    done.clear();
    m_serializing = true;
    bool further = false;

    // Long views whose window moved: each whole, less the rows that stayed
    // in place with no notice inside them, which the page keeps.
    TreeSerializer::FlatTree& moved = m_movedNodes;
    moved.clear();
    std::unordered_set<std::uint64_t> movedRoots;
    // What the moved windows show, in the order written: most are shown
    // already, and are noted once the message is built.
    auto& movedShown = m_movedShown;
    movedShown.clear();
    m_touched.clear();
    // Only a moved window's rows ask whether a change reached them (keep).
    if (!m_windowsMoved.empty())
        for (const View* v : m_changedSet)
            for (const View* up = v; up && m_touched.insert(up).second; up = up->superview()) {}
    std::unordered_map<std::uint64_t, std::weak_ptr<View>> movedFrames;
    std::function<std::uint64_t(View&)> shownId = [&](View& v) {
        std::uint64_t id = viewId(v);
        movedShown.emplace_back(id, v.weak_from_this());
        if (dynamic_cast<WebFrameView*>(&v)) movedFrames[id] = v.weak_from_this();
        return id;
    };
    std::function<bool(View&)> keep = [&](View& cell) {
        if (!m_steadyCells.count(&cell) || m_touched.count(&cell)) return false;
        auto known = m_ids.find(&cell);
        return known != m_ids.end() && m_seen.count(known->second.id) && known->second.view.lock().get() == &cell;
    };
    // A view below a moved window that told of no change since the page
    // saw its node: a tile filled with another document changes only some
    // of its views, and the rest need not be written to be compared.
    const TreeSerializer::UnchangedFn unchanged = [this](View& v, std::uint64_t id) { return pageHasNodeOf(v, id); };
    for (auto& weak : m_windowsMoved) {
        auto view = weak.lock();
        if (!view || view->window() != win.get()) continue; // gone from the window: its notice covers it
        auto known = m_ids.find(view.get());
        if (known == m_ids.end() || !m_shown.count(known->second.id) || !m_parents.count(known->second.id)) {
            further = true;
            break;
        }
        done.insert(view.get());
        const std::uint64_t root = known->second.id;
        TreeSerializer::subtreeNodes(*view, shownId, moved, m_parents[root], &keep, &unchanged);
        movedRoots.insert(root);
    }

    // Whether a view, or one that holds it, changed or was written with a
    // moved window: the changed views of a tile's refresh are many and share
    // their holders up to the window, so what was found of a holder is kept.
    // What `done` gains in this loop changed already, so no answer kept goes stale.
    std::unordered_map<const View*, bool> above;
    std::vector<const View*> chain;
    const auto changedAbove = [&](const View* from) {
        chain.clear();
        bool found = false;
        for (const View* up = from; up; up = up->superview()) {
            if (auto known = above.find(up); known != above.end()) {
                found = known->second;
                break;
            }
            if (m_changedSet.count(up) || done.count(up)) {
                found = true;
                break;
            }
            chain.push_back(up);
        }
        for (const View* v : chain) above.emplace(v, found);
        return found;
    };
    for (auto& weak : m_changed) {
        auto view = weak.lock();
        if (!view || !done.insert(view.get()).second) continue;
        if (view->window() != win.get()) continue; // moved away: its window's notice covers it
        auto known = m_ids.find(view.get());
        if (known == m_ids.end() || !m_shown.count(known->second.id)) continue; // not drawn
        // A view below another changed one comes with that one's subtree.
        if (changedAbove(view->superview())) continue;
        // Windows and a table's rows in edit mode carry what their window or table adds to them.
        auto* row = dynamic_cast<TableViewCell*>(view.get());
        if (view->asWindow() || (row && (!row->tableView() || row->tableView()->isEditing()))) {
            further = true;
            break;
        }
        TreeSerializer::subtreeNodes(*view, idFor, changed, 0);
    }
    m_serializing = false;
    m_touched.clear();
    m_changed.clear();
    m_changedSet.clear();
    m_windowsMoved.clear();
    m_windowsMovedSet.clear();
    m_steadyCells.clear();
    if (further) return false;
    // A view the page has not seen came with the change: the tree's shape changed.
    for (const auto& node : changed.nodes)
        if (!m_seen.count(node.id)) return false;

    // What the page had below a moved window and no longer gets is gone:
    // found from what the moved windows' nodes held before and hold now,
    // not by looking at every node the page has (a long grid's are
    // thousands, and a move changes a screen of tiles).
    std::vector<std::uint64_t> removed;
    if (!movedRoots.empty()) {
        // What the page holds changes here, not in a look over the window.
        m_lastShapeHolds = false;
        auto& present = m_sentScratch;
        present.clear();
        for (const auto& node : moved.nodes) present.push_back(node.id);
        for (const auto& [id, parent] : moved.unchanged) present.push_back(id);
        for (const auto& [id, parent] : moved.kept) present.push_back(id);
        std::sort(present.begin(), present.end());
        const auto in = [&](std::uint64_t id) { return std::binary_search(present.begin(), present.end(), id); };
        // A node written or walked lists all it holds now; a kept row's
        // nodes stay with it unlooked at. What such a node held before and
        // the message has nowhere is gone, and all below it with it. A node
        // that moved to another holder since is no longer its old holder's.
        auto& walk = m_walkScratch;
        walk.clear();
        const auto heldBefore = [&](std::uint64_t holder) {
            if (auto it = m_children.find(holder); it != m_children.end())
                for (const std::uint64_t id : it->second) walk.emplace_back(id, holder);
        };
        for (const auto& node : moved.nodes) heldBefore(node.id);
        for (const auto& [id, parent] : moved.unchanged) heldBefore(id);
        while (!walk.empty()) {
            const auto [id, holder] = walk.back();
            walk.pop_back();
            if (in(id)) continue;
            auto known = m_parents.find(id);
            if (known == m_parents.end() || known->second != holder) continue;
            removed.push_back(id);
            heldBefore(id);
        }
        for (const std::uint64_t id : removed) {
            m_parents.erase(id);
            m_children.erase(id);
            m_seen.erase(id);
            m_shown.erase(id);
            m_frames.erase(id);
        }
        // What the written and walked nodes hold now, in place of what they held.
        for (const auto& node : moved.nodes)
            if (auto it = m_children.find(node.id); it != m_children.end()) it->second.clear();
        for (const auto& [id, parent] : moved.unchanged)
            if (auto it = m_children.find(id); it != m_children.end()) it->second.clear();
        const auto heldBy = [&](std::uint64_t id, std::uint64_t parent) {
            m_parents[id] = parent;
            // A moved window itself stays where it was among its holder's views.
            if (parent && !movedRoots.count(id)) m_children[parent].push_back(id);
        };
        for (const auto& node : moved.nodes) heldBy(node.id, node.parent);
        for (const auto& [id, parent] : moved.unchanged) heldBy(id, parent);
        for (const auto& [id, parent] : moved.kept) heldBy(id, parent);
        for (auto& [id, view] : movedShown) {
            auto [at, added] = m_shown.try_emplace(id, view);
            if (!added) at->second = std::move(view);
        }
        for (auto& [id, frame] : movedFrames) m_frames[id] = std::move(frame);
    }
    MessageText message("update", m_root);
    for (const auto* tree : {&changed, &moved})
        for (const auto& node : tree->nodes) {
            const std::string_view text = tree->textOf(node);
            auto& seen = m_seen[node.id];
            seen.changeCount = node.changeCount;
            seen.uncounted = node.uncounted;
            if (seen.text != text) {
                seen.text.assign(text);
                message.addNode(seen.text);
            }
        }
    if (!message.empty() || !removed.empty()) {
        ++m_updates;
        std::string text = message.finish(&removed);
        if (m_send) m_send(std::move(text));
    }
    sendFrames();
    return true;
}

void PageSession::sendFrames() {
    if (m_frames.empty()) return;
    json frames = takeFrameMessages(m_frames);
    if (!frames.empty() && m_send) m_send(json{{"type", "frames"}, {"messages", std::move(frames)}}.dump());
}

bool PageSession::pageHasNodeOf(View& view, std::uint64_t id) const {
    auto seen = m_seen.find(id);
    return seen != m_seen.end() && seen->second.changeCount == view.changeCount() &&
           seen->second.uncounted == TreeSerializer::uncountedState(view);
}

void PageSession::send(bool full) {
    checkMainThread("PageSession::flush");
    observe(window());
    m_serializing = true;
    TreeSerializer::FlatTree& tree = m_treeNodes;
    tree.clear();
    std::uint64_t root = 0;
    // Every view the look walks, in the order walked; the page's maps are
    // brought up to it in place afterwards. The timer's look walks a grid's
    // whole window of tiles four times a second and finds nearly all of it
    // as it was: building the maps anew made and freed an entry per view
    // each time, most of that look's cost.
    auto& walked = m_lookShown;
    walked.clear();
    m_steadyBelow.clear();
    std::unordered_map<std::uint64_t, std::weak_ptr<View>> frames;
    auto& present = m_sentScratch;
    present.clear();
    const auto isPresent = [&](std::uint64_t id) { return std::binary_search(present.begin(), present.end(), id); };
    bool sameShape = false;
    if (auto w = window()) {
        std::function<std::uint64_t(View&)> idFor = [&](View& v) {
            std::uint64_t id = viewId(v);
            walked.emplace_back(id, v.weak_from_this());
            if (dynamic_cast<WebFrameView*>(&v)) frames[id] = v.weak_from_this();
            return id;
        };
        // The overlay's views stand above the page window's, in the same place.
        auto over = overlayWindow();
        // A look over the whole window compares what may have changed
        // without a notice; a view whose every change tells of itself, and
        // that told of none since the page saw it, is as the page has it.
        const TreeSerializer::UnchangedFn unchanged = [this](View& v, std::uint64_t id) {
            return pageHasNodeOf(v, id);
        };
        // And one that the last look found as the page has it, with all
        // below it, is passed over while nothing there changed since.
        const TreeSerializer::UnchangedFn steady = [this](View& v, std::uint64_t id) {
            auto at = std::lower_bound(m_steady.begin(), m_steady.end(), std::pair<std::uint64_t, std::uint64_t>{id, 0});
            return at != m_steady.end() && at->first == id && at->second == TreeSerializer::subtreeDigest(v);
        };
        root = TreeSerializer::windowNodes(*w, idFor, tree, over.get(), full ? nullptr : &unchanged, &steady);
        // Each node with its holder, in the order of the look: the same as
        // the last look's, when nothing since changed what the page holds,
        // and then what holds what and what is shown are as they stand. A
        // view passed over stands for itself alone.
        auto& shape = m_lookShape;
        shape.clear();
        for (const auto& node : tree.nodes) shape.emplace_back(node.id, node.parent);
        shape.insert(shape.end(), tree.unchanged.begin(), tree.unchanged.end());
        // The views walked too: a window shown over this one walks its own
        // view, which holds no node.
        auto& walkedIds = m_walkedIds;
        walkedIds.clear();
        for (const auto& [id, view] : walked) walkedIds.push_back(id);
        sameShape = m_lastShapeHolds && shape == m_lastShape && walkedIds == m_lastWalkedIds;
        auto& below = m_steadyBelow;
        if (!sameShape) {
            // Below the views passed over, the page holds what it held.
            for (const auto& [id, parent] : tree.steady) {
                const size_t from = below.size();
                below.emplace_back(id, parent);
                for (size_t i = from; i < below.size(); ++i) {
                    const std::uint64_t holder = below[i].first;
                    if (auto held = m_children.find(holder); held != m_children.end())
                        for (const std::uint64_t child : held->second) below.emplace_back(child, holder);
                }
                below.erase(below.begin() + long(from));
            }
            for (const auto& [id, parent] : shape) present.push_back(id);
            for (const auto& [id, parent] : below) present.push_back(id);
            std::sort(present.begin(), present.end());
            // The lists keep their storage from look to look: most holders hold the same views again.
            for (auto& [id, held] : m_children) held.clear();
            for (const auto* part : {&shape, &below})
                for (const auto& [id, parent] : *part) {
                    m_parents[id] = parent;
                    if (parent) m_children[parent].push_back(id);
                }
            std::erase_if(m_parents, [&](const auto& entry) { return !isPresent(entry.first); });
            std::erase_if(m_children, [](const auto& entry) { return entry.second.empty(); });
            std::swap(m_lastShape, shape);
            std::swap(m_lastWalkedIds, walkedIds);
        }
        m_lastShapeHolds = true;
        // What the next look may pass over: what this one passed over, and
        // each view it found as the page has it, held by a view it wrote,
        // with nothing written below it (no node it wrote is held there).
        auto& written = m_holdersWritten;
        written.clear();
        for (const auto& node : tree.nodes)
            for (std::uint64_t up = node.parent; up && written.insert(up).second;) {
                auto holder = m_parents.find(up);
                up = holder == m_parents.end() ? 0 : holder->second;
            }
        auto& next = m_steadyScratch;
        next.clear();
        for (const auto& [id, parent] : tree.steady) {
            auto at = std::lower_bound(m_steady.begin(), m_steady.end(), std::pair<std::uint64_t, std::uint64_t>{id, 0});
            if (at != m_steady.end() && at->first == id) next.push_back(*at);
        }
        auto& passed = m_passedOver;
        passed.clear();
        for (size_t i = 0; i < tree.unchanged.size() && i < tree.unchangedDigests.size(); ++i)
            if (tree.unchangedDigests[i] && !written.count(tree.unchanged[i].first)) {
                next.emplace_back(tree.unchanged[i].first, tree.unchangedDigests[i]);
                passed.insert(tree.unchanged[i].first);
            }
        std::sort(next.begin(), next.end());
        std::swap(m_steady, next);
        // The next look, finding them as they are, walks none of the views
        // below them: the shape it is to be set against is without those.
        if (!passed.empty()) {
            const auto underPassed = [&](std::uint64_t id) {
                auto holder = m_parents.find(id);
                if (holder == m_parents.end() || !passed.count(holder->second)) return false;
                passed.insert(id);
                return true;
            };
            std::erase_if(m_lastShape, [&](const auto& entry) { return underPassed(entry.first); });
            std::erase_if(m_lastWalkedIds, underPassed);
        }
    } else {
        m_parents.clear();
        m_children.clear();
        m_lastShapeHolds = false;
        m_steady.clear();
    }
    m_serializing = false;
    m_touched.clear();
    m_changed.clear();
    m_changedSet.clear();
    m_windowsMoved.clear();
    m_windowsMovedSet.clear();
    m_steadyCells.clear();
    m_shapeChanged = false;
    // The views shown are those walked now: an entry that stands for the
    // same view again is left as it is.
    if (!sameShape) {
        auto& ids = m_walkedIds;
        ids.clear();
        for (const auto& [id, view] : walked) ids.push_back(id);
        for (const auto& [id, parent] : m_steadyBelow) ids.push_back(id);
        std::sort(ids.begin(), ids.end());
        std::erase_if(m_shown, [&](const auto& entry) { return !std::binary_search(ids.begin(), ids.end(), entry.first); });
        for (auto& [id, view] : walked) {
            auto [at, added] = m_shown.try_emplace(id);
            if (added || at->second.owner_before(view) || view.owner_before(at->second)) at->second = std::move(view);
        }
    }
    walked.clear();
    m_frames = std::move(frames);
    // Forget views that are gone, so that the id table does not grow without end.
    std::erase_if(m_ids, [](const auto& entry) { return entry.second.view.expired(); });

    // The texts the page has are compared in place: most nodes are as they were.
    MessageText message(full ? "tree" : "update", root);
    for (const auto& node : tree.nodes) {
        const std::string_view text = tree.textOf(node);
        auto [seen, added] = m_seen.try_emplace(node.id);
        seen->second.changeCount = node.changeCount;
        seen->second.uncounted = node.uncounted;
        if (full || added || seen->second.text != text) {
            seen->second.text.assign(text);
            message.addNode(seen->second.text);
        }
    }
    std::vector<std::uint64_t> removed;
    if (!sameShape)
        std::erase_if(m_seen, [&](const auto& entry) {
            if (isPresent(entry.first)) return false;
            if (!full) removed.push_back(entry.first);
            return true;
        });
    bool rootChanged = root != m_root;
    m_root = root;
    // After the tree, so that the page has drawn the frames they are for.
    if (!full && m_sentOnce && message.empty() && removed.empty() && !rootChanged) return sendFrames();

    m_sentOnce = true;
    if (!full) ++m_updates;
    std::string text = message.finish(full ? nullptr : &removed);
    if (m_send) m_send(std::move(text));
    sendFrames();
}

// The page's messages, one handler for each type, found by the table below.
// A handler checks what the message asks before anything changes, at its top,
// and answers the refusal that handleMessage logs and hands back.
struct PageSession::Handlers {
    // What a handler is given. A message on a view also has the view it
    // names, checked to be shown in the page's window, that window, the id
    // the page named it by and a driver that acts in the window as the
    // person would; the other messages have none of them.
    struct Event {
        const json& message;
        const std::string& type;
        View* view = nullptr;
        Window* window = nullptr;
        ScreenDriver* driver = nullptr;
        std::uint64_t vid = 0;
    };
    using Handler = base::Result<void> (*)(PageSession& session, const Event& event);

    // Where a handler runs.
    enum class Reach {
        // Before the page's window becomes key: the page's own business, no action of the person.
        Page,
        // In the page's window, made key, without a view.
        Window,
        // On the view the message names, refused unless it is shown in the page's window.
        View,
    };
    struct Entry {
        std::string_view type;
        Reach reach;
        Handler handle;
    };
    // None for a type no handler takes.
    static const Entry* find(std::string_view type);

    static base::Result<void> hello(PageSession& session, const Event&) {
        session.sendFullTree();
        return {};
    }

    static base::Result<void> environment(PageSession& session, const Event& e) {
        const json& message = e.message;
        auto width = message.find("width");
        auto height = message.find("height");
        if (width == message.end() || !width->is_number() || height == message.end() || !height->is_number())
            return refusal(Malformed, "the environment has no size");
        double w = width->get<double>(), h = height->get<double>();
        if (!std::isfinite(w) || !std::isfinite(h) || w < 0 || h < 0 || w > 100000 || h > 100000)
            return refusal(Malformed, "the environment's size is out of range");
        auto dark = message.find("dark");
        auto win = session.window();
        if (!win) return {};
        TraitCollection traits = win->traitCollection();
        traits.horizontalSizeClass = w < kCompactWidth ? SizeClass::Compact : SizeClass::Regular;
        traits.verticalSizeClass = h < 500 ? SizeClass::Compact : SizeClass::Regular;
        if (dark != message.end() && dark->is_boolean())
            traits.userInterfaceStyle = dark->get<bool>() ? UserInterfaceStyle::Dark : UserInterfaceStyle::Light;
        if (!(traits == win->traitCollection())) win->setTraitCollection(traits);
        Rect frame = win->frame();
        if (frame.width() != w || frame.height() != h) win->setFrame(Rect(frame.x(), frame.y(), w, h));
        return {};
    }

    static base::Result<void> menuPick(PageSession& session, const Event& e) {
        return pickFromOpenMenu(session, e.message, true);
    }
    static base::Result<void> menuClose(PageSession& session, const Event& e) {
        return pickFromOpenMenu(session, e.message, false);
    }
    // Closes the context menu the page shows, and with `pick` runs the entry
    // the message's path names in it.
    static base::Result<void> pickFromOpenMenu(PageSession& session, const json& message, bool pick) {
        auto token = intMember(message, "token");
        if (!token || !session.m_menu || *token != session.m_menuToken)
            return refusal(UnknownView, "the menu is no longer open");
        auto menu = std::move(session.m_menu);
        session.m_menu.reset();
        if (!pick) return {};
        auto path = message.find("path");
        if (path == message.end() || !path->is_array() || path->empty() ||
            path->size() > size_t(TreeSerializer::kMaxMenuDepth) + 1)
            return refusal(Malformed, "the menu pick has no path");
        std::shared_ptr<MenuElement> element;
        const Menu* current = menu.get();
        for (auto& step : *path) {
            if (!current || !step.is_number_integer() || step.get<long long>() < 0 ||
                step.get<long long>() >= static_cast<long long>(current->children().size()))
                return refusal(Malformed, "no such menu entry");
            element = current->children()[size_t(step.get<long long>())];
            current = dynamic_cast<const Menu*>(element.get());
        }
        auto action = std::dynamic_pointer_cast<Action>(element);
        if (!action || !action->perform()) return refusal(Refused, "the menu entry cannot be chosen");
        return {};
    }

    static base::Result<void> notificationDismissed(PageSession& session, const Event& e) {
        auto identifier = stringMember(e.message, "id");
        if (!identifier || identifier->empty() || identifier->size() > 1024)
            return refusal(Malformed, "the dismissed notice has no identifier");
        if (session.m_notificationDismissed) session.m_notificationDismissed(*identifier);
        return {};
    }

    // A link of the app's own scheme that the person followed in the page (or
    // that the page was opened with): the app takes it as the system would hand
    // it over. Links of any other scheme are none of the app's business here.
    static base::Result<void> openURL(PageSession& session, const Event& e) {
        auto text = stringMember(e.message, "url");
        if (!text || text->empty()) return refusal(Malformed, "the link to open is missing");
        if (text->size() > kMaxURLBytes) return refusal(Malformed, "the link to open is too long");
        auto url = base::URL::fromString(*text);
        if (!url) return refusal(Malformed, "the link to open is not a URL");
        auto& app = Application::shared();
        if (!app.isAppURLScheme(url->scheme().value_or("")))
            return refusal(Refused, "only the app's own links open from a page");
        // The link acts in the scene of the page that handed it over.
        auto win = session.window();
        app.openURL(*url, {}, win ? win->windowScene() : nullptr);
        return {};
    }

    static base::Result<void> tap(PageSession&, const Event& e) { return fromDriver(e.driver->tap(*e.view)); }

    static base::Result<void> longPress(PageSession&, const Event& e) {
        // A touch screen may press with several fingers; a mouse is one.
        auto touches = intMember(e.message, "touches").value_or(1);
        if (touches < 1 || touches > 5) return refusal(Malformed, "a press takes one to five touches");
        if (touches == 1) return fromDriver(e.driver->longPress(*e.view, 1));
        if (auto* target = multiTouchPressTarget(*e.view, static_cast<int>(touches)))
            return fromDriver(e.driver->longPress(*target, static_cast<int>(touches)));
        return refusal(Refused, "no view under the fingers answers a press of " + std::to_string(touches) + " touches");
    }

    static base::Result<void> swipe(PageSession&, const Event& e) {
        auto direction = stringMember(e.message, "direction").value_or("");
        SwipeDirection d = direction == "left" ? SwipeDirection::Left
                           : direction == "right" ? SwipeDirection::Right
                           : direction == "up" ? SwipeDirection::Up
                                               : SwipeDirection::Down;
        if (direction != "left" && direction != "right" && direction != "up" && direction != "down")
            return refusal(Malformed, "unknown swipe direction");
        return fromDriver(e.driver->swipe(*e.view, d));
    }

    static base::Result<void> text(PageSession&, const Event& e) {
        auto value = stringMember(e.message, "text");
        return value ? replaceText(*e.view, *value) : base::Result<void>(refusal(Malformed, "the text event has no text"));
    }

    static base::Result<void> key(PageSession&, const Event& e) {
        auto key = stringMember(e.message, "key").value_or("");
        auto* field = dynamic_cast<TextField*>(e.view);
        if (!field) return refusal(Refused, std::string(e.view->typeName()) + " takes no keys");
        if (key == "return") return fromDriver(e.driver->pressReturn(*field));
        if (key == "escape") {
            field->resignFirstResponder();
            return {};
        }
        if (key == "tab") {
            field->resignFirstResponder();
            if (auto next = nextTextInput(*e.window, *field)) next->becomeFirstResponder();
            return {};
        }
        return refusal(Malformed, "unknown key \"" + key + "\"");
    }

    static base::Result<void> value(PageSession&, const Event& e) {
        auto value = e.message.find("value");
        if (value == e.message.end()) return refusal(Malformed, "the value event has no value");
        auto* control = dynamic_cast<Control*>(e.view);
        if (!control || !control->isEnabled() || !control->receivesTouches())
            return refusal(Refused, std::string(e.view->typeName()) + " takes no value now");
        if (auto* sw = dynamic_cast<Switch*>(control)) {
            if (!value->is_boolean()) return refusal(Malformed, "a switch takes true or false");
            if (value->get<bool>() != sw->isOn()) sw->toggle();
            return {};
        }
        if (auto* slider = dynamic_cast<Slider*>(control)) {
            if (!value->is_number() || !std::isfinite(value->get<double>())) return refusal(Malformed, "a slider takes a number");
            slider->slide(value->get<double>());
            return {};
        }
        if (auto* seg = dynamic_cast<SegmentedControl*>(control)) {
            if (!value->is_number_integer() || value->get<long long>() < 0 ||
                value->get<long long>() >= seg->numberOfSegments())
                return refusal(Malformed, "no such segment");
            return fromDriver(e.driver->tapSegment(*seg, static_cast<int>(value->get<long long>())));
        }
        if (auto* pages = dynamic_cast<PageControl*>(control)) {
            if (!value->is_number_integer() || !pages->tapPage(int(value->get<long long>())))
                return refusal(Malformed, "no such page");
            return {};
        }
        return refusal(Refused, std::string(e.view->typeName()) + " takes no value");
    }

    static base::Result<void> alertAction(PageSession&, const Event& e) {
        auto index = intMember(e.message, "index");
        auto* alert = dynamic_cast<AlertController*>(e.view->owningViewController());
        if (!alert) return refusal(Refused, "the view is not an alert");
        if (!index || *index < 0 || *index >= static_cast<long long>(alert->actions().size()))
            return refusal(Malformed, "no such alert action");
        auto keep = alert->shared_from_this();
        auto action = alert->actions()[static_cast<size_t>(*index)];
        if (!alert->pickAction(*action)) return refusal(Refused, "the alert action is disabled");
        return {};
    }

    static base::Result<void> barItem(PageSession&, const Event& e) {
        auto index = intMember(e.message, "index");
        auto* item = index ? barItemAt(*e.view, stringMember(e.message, "side").value_or("right"), *index) : nullptr;
        if (!item) return refusal(UnknownView, "no such bar item");
        if (!item->isEnabled()) return refusal(Refused, "the bar item is disabled");
        if (auto title = stringMember(e.message, "menuItem"); title && item->menu())
            return fromDriver(e.driver->pickMenuAction(*item->menu(), *title));
        if (!item->performAction()) return refusal(Refused, "the bar item has no action");
        return {};
    }

    static base::Result<void> menuItem(PageSession&, const Event& e) {
        auto title = stringMember(e.message, "title");
        auto* button = dynamic_cast<Button*>(e.view);
        if (!title || !button || !button->menu()) return refusal(Refused, "the view has no such menu");
        return fromDriver(e.driver->pickMenuAction(*button->menu(), *title));
    }

    static base::Result<void> back(PageSession&, const Event& e) {
        auto* bar = dynamic_cast<NavigationBar*>(e.view);
        if (!bar || bar->backButtonTitle().empty() || !bar->navigationController())
            return refusal(Refused, "no back button is shown");
        bar->navigationController()->popViewController(true);
        return {};
    }

    static base::Result<void> tab(PageSession&, const Event& e) {
        auto index = intMember(e.message, "index");
        auto* bar = dynamic_cast<TabBar*>(e.view);
        if (!bar || !index || *index < 0 || *index >= static_cast<long long>(bar->items().size()))
            return refusal(Malformed, "no such tab");
        return fromDriver(e.driver->tapTab(bar->items()[static_cast<size_t>(*index)]->title()));
    }

    static base::Result<void> swipeAction(PageSession&, const Event& e) {
        auto title = stringMember(e.message, "title");
        auto* cell = dynamic_cast<TableViewCell*>(e.view);
        auto* table = cell ? cell->tableView() : nullptr;
        auto ip = table ? table->indexPathForCell(*cell) : std::nullopt;
        if (!title || !ip) return refusal(Refused, "not a row with actions");
        return fromDriver(e.driver->swipeRowAction(*table, *ip, *title));
    }

    static base::Result<void> contextMenu(PageSession& session, const Event& e) {
        if (auto menu = contextMenuFor(*e.view)) {
            session.m_menu = menu;
            session.m_menuToken = ++session.m_menuTokens;
            json out{{"type", "menu"}, {"token", session.m_menuToken}, {"vid", e.vid}, {"menu", TreeSerializer::menuJson(*menu)}};
            if (session.m_send) session.m_send(out.dump(-1, ' ', false, json::error_handler_t::replace));
            return {};
        }
        // Screens that open their own menu on a long press (an action sheet).
        if (auto* target = longPressTarget(*e.view)) return fromDriver(e.driver->longPress(*target));
        return refusal(Refused, std::string(e.view->typeName()) + " has no context menu");
    }

    static base::Result<void> rowActions(PageSession& session, const Event& e) {
        auto* cell = dynamic_cast<TableViewCell*>(e.view);
        auto* table = cell ? cell->tableView() : nullptr;
        auto ip = table ? table->indexPathForCell(*cell) : std::nullopt;
        if (!ip) return refusal(Refused, "not a row with actions");
        if (session.m_send) {
            json out{{"type", "rowActions"}, {"vid", e.vid},
                     {"leading", swipeActionsJson(table->swipeActions(*ip, true))},
                     {"trailing", swipeActionsJson(table->swipeActions(*ip, false))}};
            session.m_send(out.dump(-1, ' ', false, json::error_handler_t::replace));
        }
        return {};
    }

    // A table's row in edit mode: where it is; none (refused) otherwise.
    static base::Result<std::pair<TableView*, IndexPath>> rowInEditMode(View& view) {
        auto* cell = dynamic_cast<TableViewCell*>(&view);
        auto* table = cell ? cell->tableView() : nullptr;
        auto ip = table ? table->indexPathForCell(*cell) : std::nullopt;
        if (!ip || !table->isEditing()) return refusal(Refused, "the row is not in edit mode");
        return std::pair{table, *ip};
    }

    static base::Result<void> editRow(PageSession&, const Event& e) {
        auto row = rowInEditMode(*e.view);
        if (!row) return row.error();
        auto [table, ip] = *row;
        auto style = stringMember(e.message, "style").value_or("");
        auto s = style == "delete" ? TableViewCellEditingStyle::Delete
                 : style == "insert" ? TableViewCellEditingStyle::Insert
                                     : TableViewCellEditingStyle::None;
        if (!table->commitEditingByUser(ip, s)) return refusal(Refused, "the row cannot be edited that way");
        return {};
    }

    static base::Result<void> moveRow(PageSession&, const Event& e) {
        if (auto* cell = dynamic_cast<CollectionViewCell*>(e.view)) {
            // An item of a collection whose data source lets the user reorder it.
            auto* collection = cell->collectionView();
            auto ip = collection ? collection->indexPathForCell(*cell) : std::nullopt;
            auto to = intMember(e.message, "to");
            if (!ip || !collection->canMoveItem(*ip)) return refusal(Refused, "the item cannot be moved");
            if (!to || *to < 0 || *to >= collection->numberOfItemsInSection(ip->section))
                return refusal(Malformed, "no such place to move the item to");
            if (!collection->moveItemByUser(*ip, IndexPath::forItem(int(*to), ip->section)))
                return refusal(Refused, "the item cannot be moved there");
            return {};
        }
        auto row = rowInEditMode(*e.view);
        if (!row) return row.error();
        auto [table, ip] = *row;
        auto to = intMember(e.message, "to");
        if (!to || *to < 0 || *to >= table->numberOfRowsInSection(ip.section))
            return refusal(Malformed, "no such place to move the row to");
        if (!table->moveRowByUser(ip, {ip.section, int(*to)})) return refusal(Refused, "the row cannot be moved there");
        return {};
    }

    // The rows the page shows of a long table or collection, as it scrolls.
    static base::Result<void> rows(PageSession& session, const Event& e) {
        const json& message = e.message;
        auto* table = dynamic_cast<TableView*>(e.view);
        auto* collection = dynamic_cast<CollectionView*>(e.view);
        auto first = intMember(message, "first");
        auto count = intMember(message, "count");
        // A table's window of sections comes with it when the page keeps room for sections it does not draw.
        auto firstSection = intMember(message, "firstSection");
        auto sections = intMember(message, "sections");
        const bool withSections = message.contains("firstSection") || message.contains("sections");
        const int most = collection ? CollectionView::kMaxVisibleItems : TableView::kMaxVisibleRows;
        if (!table && !collection) return refusal(Refused, std::string(e.view->typeName()) + " has no rows");
        if (!first || !count || *first < 0 || *first > 1'000'000'000 || *count < 1 || *count > most)
            return refusal(Malformed, "no such window of rows");
        if (withSections && (!table || !firstSection || !sections || *firstSection < 0 ||
                             *firstSection > 1'000'000'000 || *sections < 1 || *sections > TableView::kMaxVisibleSections))
            return refusal(Malformed, "no such window of sections");
        if (table) {
            session.moveWindow(*table, [&] {
                if (withSections) table->setShownSections(long(*firstSection), int(*sections));
                table->setShownRows(long(*first), int(*count));
            });
        } else {
            session.moveWindow(*collection, [&] { collection->setShownItems(long(*first), int(*count)); });
        }
        return {};
    }

    static base::Result<void> refresh(PageSession&, const Event& e) {
        auto* refresh = dynamic_cast<RefreshControl*>(e.view);
        if (!refresh)
            if (auto* scroll = dynamic_cast<ScrollView*>(e.view)) refresh = scroll->refreshControl().get();
        if (!refresh || !refresh->receivesTouches() || !refresh->pull()) return refusal(Refused, "nothing to refresh now");
        return {};
    }

    static base::Result<void> searchCancel(PageSession&, const Event& e) {
        auto* bar = dynamic_cast<SearchBar*>(e.view);
        if (!bar) return refusal(Refused, "the view is not a search bar");
        if (!bar->showsCancelButton()) return refusal(Refused, "the search bar shows no cancel button");
        bar->clickCancelButton();
        return {};
    }

    static base::Result<void> searchScope(PageSession&, const Event& e) {
        auto* bar = dynamic_cast<SearchBar*>(e.view);
        if (!bar) return refusal(Refused, "the view is not a search bar");
        auto index = intMember(e.message, "index");
        if (!index || *index < 0 || *index >= static_cast<long long>(bar->scopeButtonTitles().size()) ||
            !bar->showsScopeBar() || !bar->selectScope(int(*index)))
            return refusal(Malformed, "no such search scope");
        return {};
    }

    static base::Result<void> dismiss(PageSession&, const Event& e) {
        auto* vc = e.view->owningViewController();
        auto* popover = vc ? vc->popoverPresentationController() : nullptr;
        if (!popover || !vc->presentingViewController()) return refusal(Refused, "the view is not a popover");
        if (vc->isModalInPresentation()) return refusal(Refused, "the popover stays until it is answered");
        auto keep = vc->shared_from_this();
        auto delegate = popover->delegate();
        if (!delegate || delegate->popoverPresentationControllerShouldDismiss(*vc)) {
            vc->dismissViewController(true);
            if (delegate) delegate->popoverPresentationControllerDidDismiss(*vc);
        }
        return {};
    }
};

const PageSession::Handlers::Entry* PageSession::Handlers::find(std::string_view type) {
    // Sorted by type, for the search below.
    static constexpr std::array kEntries{
        Entry{"alertAction", Reach::View, &alertAction},
        Entry{"back", Reach::View, &back},
        Entry{"barItem", Reach::View, &barItem},
        Entry{"contextMenu", Reach::View, &contextMenu},
        Entry{"dismiss", Reach::View, &dismiss},
        Entry{"editRow", Reach::View, &editRow},
        Entry{"environment", Reach::Page, &environment},
        Entry{"hello", Reach::Page, &hello},
        Entry{"key", Reach::View, &key},
        Entry{"longPress", Reach::View, &longPress},
        Entry{"menuClose", Reach::Window, &menuClose},
        Entry{"menuItem", Reach::View, &menuItem},
        Entry{"menuPick", Reach::Window, &menuPick},
        Entry{"moveRow", Reach::View, &moveRow},
        Entry{"notificationDismissed", Reach::Window, &notificationDismissed},
        Entry{"openURL", Reach::Window, &openURL},
        Entry{"refresh", Reach::View, &refresh},
        Entry{"rowActions", Reach::View, &rowActions},
        Entry{"rows", Reach::View, &rows},
        Entry{"searchCancel", Reach::View, &searchCancel},
        Entry{"searchScope", Reach::View, &searchScope},
        Entry{"swipe", Reach::View, &swipe},
        Entry{"swipeAction", Reach::View, &swipeAction},
        Entry{"tab", Reach::View, &tab},
        Entry{"tap", Reach::View, &tap},
        Entry{"text", Reach::View, &text},
        Entry{"value", Reach::View, &value},
    };
    constexpr auto byType = [](const Entry& a, const Entry& b) { return a.type < b.type; };
    static_assert(std::is_sorted(kEntries.begin(), kEntries.end(), byType) &&
                      std::adjacent_find(kEntries.begin(), kEntries.end(),
                                         [](const Entry& a, const Entry& b) { return a.type == b.type; }) == kEntries.end(),
                  "the handlers are sorted by type, each type once");
    auto it = std::lower_bound(kEntries.begin(), kEntries.end(), type,
                               [](const Entry& entry, std::string_view t) { return entry.type < t; });
    return it != kEntries.end() && it->type == type ? &*it : nullptr;
}

base::Result<void> PageSession::handleMessage(std::string_view text) {
    checkMainThread("PageSession::handleMessage");
    auto refuse = [](base::Error error) -> base::Result<void> {
        warn("front end: refused a message from the page: " + error.localizedDescription());
        return error;
    };
    if (text.size() > kMaxMessageBytes) return refuse(refusal(Malformed, "the message is too long"));
    base::JSONRefusal why;
    auto parsed = base::parseOrderedJSON(text, kMaxMessageDepth, &why);
    if (!parsed && why.kind == base::JSONRefusal::Kind::TooDeep)
        return refuse(refusal(Malformed, "the message is nested too deeply"));
    if (!parsed || !parsed->is_object()) return refuse(refusal(Malformed, "the message is not a JSON object"));
    const json& message = *parsed;
    auto type = stringMember(message, "type");
    if (!type) return refuse(refusal(Malformed, "the message has no type"));
    ++m_messagesSinceFlush;
    if (*type != "rows") m_onlyWindowMessages = false;

    const Handlers::Entry* entry = Handlers::find(*type);
    auto answer = [&](base::Result<void> result) { return result ? result : refuse(result.error()); };
    if (entry && entry->reach == Handlers::Reach::Page) return answer(entry->handle(*this, {message, *type}));

    // What a person does in a page of its own happens in that page's window:
    // it becomes the key window, so what the app presents in answer shows
    // there and not in another page. A key window of the same scene (an
    // alert's) keeps its place.
    if (m_window)
        if (auto win = window()) {
            auto key = Application::shared().keyWindow();
            if (key != win && (!key || key->windowScene() != win->windowScene())) win->makeKey();
        }
    if (entry && entry->reach == Handlers::Reach::Window) return answer(entry->handle(*this, {message, *type}));

    // Every other message, of a type known or not, names a view shown in the page's window.
    auto vid = message.find("vid");
    if (vid == message.end() || !vid->is_number_unsigned())
        return refuse(refusal(Malformed, "the " + *type + " event names no view"));
    auto win = window();
    std::shared_ptr<View> view;
    if (auto row = message.find("row"); row != message.end() && win) {
        // A view in a row is found by its place, since a redraw may have built the row again.
        auto found = viewInRow(*row, *win);
        if (!found) return refuse(found.error());
        view = std::move(*found);
    } else {
        view = viewForId(vid->get<std::uint64_t>());
    }
    if (view && win && view->window() != win.get())
        if (auto over = overlayWindow(); over && view->window() == over.get()) win = over;
    if (!view || !win || view->window() != win.get())
        return refuse(refusal(UnknownView, "the " + *type + " event names a view that is not shown (" +
                                               std::to_string(vid->get<std::uint64_t>()) + ")"));
    ScreenDriver driver(win);
    base::Result<void> result;
    // Frames, PDF views, file inputs and sidebars take their events in files of their own.
    if (*type == "fileUploaded") {
        result = handleUploadedFileEvent(message, *view, m_uploads.get());
    } else if (handleEmbeddedEvent(*type, message, *view, result) ||
               handleSidebarEvent(*type, message, *view, result)) {
    } else if (entry) {
        result = entry->handle(*this, {message, *type, view.get(), win.get(), &driver, vid->get<std::uint64_t>()});
    } else {
        result = refusal(Malformed, "unknown event type \"" + *type + "\"");
    }
    if (!result) return refuse(result.error());
    return {};
}

} // namespace ui::frontend
