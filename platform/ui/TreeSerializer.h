#pragma once

#include <cstdint>
#include <functional>
#include <string>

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
