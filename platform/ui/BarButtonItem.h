/*
 * Describes one button for a bar: what it shows (title, image, system item or custom view), how it
 * looks, and what a tap leads to, an action or a menu. Text, image and the enabled flag live in
 * the BarItem base, and this class adds the parts special to bar buttons. The static factories
 * hand out shared pointers, so an item can be held by a bar and a screen together. The inline
 * setters store values only, so a bar has to read the item again to pick up a change.
 */
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "ui/BarItem.h"
#include "ui/Color.h"

namespace ui {

// Both types are held only through shared_ptr here, so their full definitions are needed just
// where they are used.
class Menu;
class View;

enum class BarButtonItemStyle { Plain, Done };
enum class BarButtonSystemItem {
    None, Done, Cancel, Edit, Save, Add, FlexibleSpace, FixedSpace, Compose, Reply, Action,
    Organize, Bookmarks, Search, Refresh, Stop, Camera, Trash, Play, Pause, Rewind, FastForward, Undo, Redo, Close
};

// A button in a navigation bar or toolbar. The action is a handler; screens
// that outlive the item capture themselves weakly.
class BarButtonItem : public BarItem, public std::enable_shared_from_this<BarButtonItem> {
public:
    using Action = std::function<void(BarButtonItem&)>;

    // An item built this way on the stack has no shared owner, and calling shared_from_this on it
    // throws.
    BarButtonItem() = default;
    static std::shared_ptr<BarButtonItem> withTitle(std::string title, BarButtonItemStyle style = BarButtonItemStyle::Plain,
                                                    Action action = {});
    static std::shared_ptr<BarButtonItem> withImage(Image image, BarButtonItemStyle style = BarButtonItemStyle::Plain,
                                                    Action action = {});
    static std::shared_ptr<BarButtonItem> withSystemItem(BarButtonSystemItem item, Action action = {});
    static std::shared_ptr<BarButtonItem> withCustomView(std::shared_ptr<View> view);
    static std::shared_ptr<BarButtonItem> withMenu(std::string title, std::optional<Image> image,
                                                   std::shared_ptr<Menu> menu);

    BarButtonItemStyle style() const { return m_style; }
    void setStyle(BarButtonItemStyle style) { m_style = style; }
    // Has no matching setter: outside code can read the system item but not change it.
    BarButtonSystemItem systemItem() const { return m_systemItem; }
    void setAction(Action action) { m_action = std::move(action); }
    // An empty std::function converts to false. Calling an empty one would throw, so test this
    // before running the action.
    bool hasAction() const { return static_cast<bool>(m_action); }
    const std::shared_ptr<Menu>& menu() const { return m_menu; }
    void setMenu(std::shared_ptr<Menu> menu) { m_menu = std::move(menu); }
    const std::shared_ptr<View>& customView() const { return m_customView; }
    void setCustomView(std::shared_ptr<View> view) { m_customView = std::move(view); }
    // An empty optional means the item carries no tint of its own.
    const std::optional<Color>& tintColor() const { return m_tintColor; }
    void setTintColor(std::optional<Color> color) { m_tintColor = std::move(color); }
    double width() const { return m_width; }
    void setWidth(double width) { m_width = width; }
    // Independent of the enabled flag in BarItem; setting one leaves the other as it was.
    bool isHidden() const { return m_hidden; }
    void setHidden(bool hidden) { m_hidden = hidden; }
    // The text a person sees: the title, or the system item's name.
    std::string displayTitle() const;

    // A tap: runs the action when enabled. Returns false when nothing ran.
    bool performAction();

private:
    BarButtonItemStyle m_style = BarButtonItemStyle::Plain;
    BarButtonSystemItem m_systemItem = BarButtonSystemItem::None;
    Action m_action;
    std::shared_ptr<Menu> m_menu;
    std::shared_ptr<View> m_customView;
    std::optional<Color> m_tintColor;
    double m_width = 0;
    bool m_hidden = false;
};

const char* barButtonSystemItemName(BarButtonSystemItem item);

} // namespace ui
