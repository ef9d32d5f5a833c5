#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace ui {

class Menu;
class View;
class Window;

// Writes a window's tree as JSON for a front end to draw and for tests to
// compare: views in tree order with path ids ("0.2.1"), type, frame, texts,
// control state (secure text as bullets), table sections and rows (read from
// the data source), bars, and the controllers whose views they are, presented
// screens and alerts included. The same tree always gives the same text.
class TreeSerializer {
public:
    using ViewIdFn = std::function<std::uint64_t(View&)>;
    using KeepFn = std::function<bool(View&)>;
    // Whether the page has the node of `view` (known to it as `id`) as the
    // view would write it now; see subtreeNodes.
    using UnchangedFn = std::function<bool(View& view, std::uint64_t id)>;

    // A tree as a front end is sent it: each view's own node, in which the
    // views it holds (children, rows, items, headers, a title view) stand as
    // their ids, written straight into one text, a node after the nodes it
    // holds. A row the page keeps (see subtreeJson) has no node, only its id.
    struct FlatTree {
        struct Node {
            std::uint64_t id = 0;
            std::uint64_t parent = 0; // the node that holds it (or the parent given)
            std::size_t offset = 0, length = 0;
            // The view's changeCount() and uncountedState() as it was written.
            std::uint64_t changeCount = 0;
            std::uint32_t uncounted = 0;
        };
        std::string text;
        std::vector<Node> nodes;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> kept; // id, parent
        // Views whose own node the page has as it is (see subtreeNodes): no
        // node of theirs, but the views they hold are written or kept.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> unchanged; // id, parent
        // With windowNodes' `steady`: for each of `unchanged`, the digest
        // (subtreeDigest) of the view and all below it, taken before they
        // were walked, when the view that holds it was written; 0 when that
        // holder went into `unchanged` too.
        std::vector<std::uint64_t> unchangedDigests;
        // Views for which windowNodes' `steady` answered true: neither they
        // nor anything below them were walked.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> steady; // id, parent
        // The texts a writing builds its nodes in, one for each depth, and
        // those it puts aside: kept with the tree, so that the many small
        // subtrees of one message (each changed view's) reuse their storage.
        std::vector<std::unique_ptr<std::string>> texts, scratch;
        std::string_view textOf(const Node& node) const { return {text.data() + node.offset, node.length}; }
        // Empties it and keeps its storage for the next tree.
        void clear() {
            text.clear();
            nodes.clear();
            kept.clear();
            unchanged.clear();
            unchangedDigests.clear();
            steady.clear();
        }
    };
    // The window's nodes, as windowJson with `viewId` and flattened; with
    // `overlay`, that window's views follow the window's own children, in
    // the same place; `unchanged` as for subtreeNodes. With `steady` too, a
    // view that would go into `unchanged` and for which `steady` answers
    // true (the page has it and everything below it as they would be
    // written now) goes into `into.steady`, and nothing below it is walked:
    // a look over a grid's whole window finds nearly every tile as it was,
    // and walking each tile's views to find that was most of the look's
    // cost. Answers the window's id.
    static std::uint64_t windowNodes(Window& window, const ViewIdFn& viewId, FlatTree& into, Window* overlay = nullptr,
                                     const UnchangedFn* unchanged = nullptr, const UnchangedFn* steady = nullptr);
    // One view's nodes, as subtreeJson with `viewId` (and `keep`) and
    // flattened; `parent` is the id given as the view's own parent. With
    // `unchanged`, a view below `view` whose node reads nothing but the
    // view's own state (a plain view, a label, an image or progress view, a
    // button without a menu or configuration, a collection's item; with no
    // controller) and for which it answers true goes into `unchanged`
    // instead of being written again: a tile filled with another document
    // changes a few of its views, and writing all of them to find those was
    // most of the cost of a moved window, and of the look over the whole
    // window.
    static void subtreeNodes(View& view, const ViewIdFn& viewId, FlatTree& into, std::uint64_t parent,
                             const KeepFn* keep = nullptr, const UnchangedFn* unchanged = nullptr);
    // What a view's node shows that its changeCount() does not count: a
    // control's highlighting and whether a recogniser makes it answer a tap.
    // A view whose count and this are as when it was written writes the
    // same node (for the views `unchanged` is asked of).
    static std::uint32_t uncountedState(View& view);
    // A digest of what the nodes of `view` and of every view below it read,
    // for views whose node reads their own state alone (see subtreeNodes):
    // each view, in the order held, with its changeCount(), its
    // uncountedState() and whether a controller owns it. Any change of
    // theirs that the nodes would show, told of or not, and any view added
    // or taken away below, changes it. Never 0.
    static std::uint64_t subtreeDigest(View& view);
    // A menu's text as menuJson gives it.
    static std::string menuText(const Menu& menu);
    // The views a view holds in the order it is drawn and its node lists
    // them: a stack's arranged views in their arranged order first.
    static std::vector<std::shared_ptr<View>> drawnSubviews(View& view);

    static std::string serializeWindow(Window& window, int indent = -1);
    // The key window, or "null" when there is none.
    static std::string serializeKeyWindow(int indent = -1);
    // The same tree as a JSON value; with `viewId`, every view carries
    // "vid", the id the front end knows it by across changes of the tree,
    // in place of its path id.
    static nlohmann::ordered_json windowJson(Window& window,
                                             const std::function<std::uint64_t(View&)>* viewId = nullptr);
    // One view and what it holds, as in windowJson (the nodes of a front
    // end that a change notice of the view asks to send again). With
    // `viewId` and `keep`, a table row or collection item for which `keep`
    // answers true is given as {"vid": id, "kept": true} alone: the page
    // still has it as it was (rows in edit mode and movable items are always
    // written, since their table adds to them).
    static nlohmann::ordered_json subtreeJson(View& view, const std::function<std::uint64_t(View&)>* viewId = nullptr,
                                              const std::function<bool(View&)>* keep = nullptr);
    // A menu's titles, images and states, submenus nested (at most
    // kMaxMenuDepth deep); hidden actions are null, so positions stay.
    static constexpr int kMaxMenuDepth = 8;
    static nlohmann::ordered_json menuJson(const Menu& menu, int depth = 0);
};

} // namespace ui
