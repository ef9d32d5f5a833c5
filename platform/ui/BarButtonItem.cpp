/*
 * Makes the items of a bar in their several forms (title, image, system item, custom view, menu)
 * and runs an item's action. Each factory starts from a default item and sets only the fields its
 * form needs, leaving the rest at their defaults. displayTitle() and performAction() then work
 * from those fields, whichever factory made the item.
 */
#include "ui/BarButtonItem.h"

#include "ui/MainThread.h"

namespace ui {

std::shared_ptr<BarButtonItem> BarButtonItem::withTitle(std::string title, BarButtonItemStyle style, Action action) {
    auto item = std::make_shared<BarButtonItem>();
    item->setTitle(std::move(title));
    item->m_style = style;
    item->m_action = std::move(action);
    return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::withImage(Image image, BarButtonItemStyle style, Action action) {
    auto item = std::make_shared<BarButtonItem>();
    item->setImage(std::move(image));
    item->m_style = style;
    item->m_action = std::move(action);
    return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::withSystemItem(BarButtonSystemItem systemItem, Action action) {
    auto item = std::make_shared<BarButtonItem>();
    item->m_systemItem = systemItem;
    // The style follows from the system item: Done gets the Done style, and all others, Cancel and
    // Save included, are Plain.
    item->m_style = systemItem == BarButtonSystemItem::Done ? BarButtonItemStyle::Done : BarButtonItemStyle::Plain;
    item->m_action = std::move(action);
    return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::withCustomView(std::shared_ptr<View> view) {
    auto item = std::make_shared<BarButtonItem>();
    // Title, style and action stay at their defaults; the caller sets them afterwards if the item
    // needs them.
    item->m_customView = std::move(view);
    return item;
}

// Title and image may both be given. The menu is stored apart from m_action, which this factory
// leaves unset, and performAction() does not open the menu.
std::shared_ptr<BarButtonItem> BarButtonItem::withMenu(std::string title, std::optional<Image> image,
                                                       std::shared_ptr<Menu> menu) {
    auto item = std::make_shared<BarButtonItem>();
    item->setTitle(std::move(title));
    item->setImage(std::move(image));
    item->m_menu = std::move(menu);
    return item;
}

std::string BarButtonItem::displayTitle() const {
    // A title set on the item wins over the system item's name. Without either the result is
    // empty: a Save item reads "Save" until it is given a title of its own.
    if (!title().empty() || m_systemItem == BarButtonSystemItem::None) return title();
    return barButtonSystemItemName(m_systemItem);
}

bool BarButtonItem::performAction() {
    checkMainThread("BarButtonItem::performAction");
    // False means that nothing ran; true means only that the action was called, not that it
    // achieved anything.
    if (!isEnabled() || !m_action) return false;
    // The action may remove this item from its bar and so drop the last other reference. As this
    // calls shared_from_this, the item must be owned by a shared_ptr, as those from the factories
    // are.
    auto self = shared_from_this();
    auto action = m_action; // the action may replace itself
    action(*this);
    return true;
}

// Gives fixed English names, which displayTitle() shows as they are. The spaces have names too, so
// a FlexibleSpace item without a title reads "FlexibleSpace". A new enumerator needs a case here,
// or its name comes out empty.
const char* barButtonSystemItemName(BarButtonSystemItem item) {
    switch (item) {
    case BarButtonSystemItem::None: return "";
    case BarButtonSystemItem::Done: return "Done";
    case BarButtonSystemItem::Cancel: return "Cancel";
    case BarButtonSystemItem::Edit: return "Edit";
    case BarButtonSystemItem::Save: return "Save";
    case BarButtonSystemItem::Add: return "Add";
    case BarButtonSystemItem::FlexibleSpace: return "FlexibleSpace";
    case BarButtonSystemItem::FixedSpace: return "FixedSpace";
    case BarButtonSystemItem::Compose: return "Compose";
    case BarButtonSystemItem::Reply: return "Reply";
    case BarButtonSystemItem::Action: return "Action";
    case BarButtonSystemItem::Organize: return "Organize";
    case BarButtonSystemItem::Bookmarks: return "Bookmarks";
    case BarButtonSystemItem::Search: return "Search";
    case BarButtonSystemItem::Refresh: return "Refresh";
    case BarButtonSystemItem::Stop: return "Stop";
    case BarButtonSystemItem::Camera: return "Camera";
    case BarButtonSystemItem::Trash: return "Trash";
    case BarButtonSystemItem::Play: return "Play";
    case BarButtonSystemItem::Pause: return "Pause";
    case BarButtonSystemItem::Rewind: return "Rewind";
    case BarButtonSystemItem::FastForward: return "FastForward";
    case BarButtonSystemItem::Undo: return "Undo";
    case BarButtonSystemItem::Redo: return "Redo";
    case BarButtonSystemItem::Close: return "Close";
    }
    // Reached only for a value that has no case above, such as a number cast to the enum.
    return "";
}

} // namespace ui
