#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/CRMenuItem.h"

namespace ui {
class ViewController;
}

namespace corvane {

class CRContextMenu;
class CRFavoritesItem;
class CRTableViewCell;

// An entry of a context menu; its item object, when set, is the pressed cell.
class CRContextMenuItem : public CRMenuItem {
public:
    static std::shared_ptr<CRContextMenuItem> make(std::string itemId, std::string title) {
        auto item = std::make_shared<CRContextMenuItem>();
        item->setItemId(std::move(itemId));
        item->setTitle(std::move(title));
        return item;
    }
};

// The handler side of a context menu: which entries it offers, what a choice
// does, and the closing. Members the handler does not override do nothing;
// `contextMenuItems` answering none means the handler offers no list.
class CRContextMenuDelegate {
public:
    virtual ~CRContextMenuDelegate() = default;
    virtual std::optional<std::vector<std::shared_ptr<CRContextMenuItem>>> contextMenuItems() { return std::nullopt; }
    virtual void didSelectContextMenuItem(CRContextMenuItem& item) {}
    virtual void willCloseMenu() {}
    virtual void didCloseMenu() {}
    virtual std::shared_ptr<CRContextMenu> contextMenu() const { return nullptr; }
    virtual void setContextMenu(const std::shared_ptr<CRContextMenu>& menu) {}
};

// The menu side, as handlers see it.
class CRContextMenu {
public:
    virtual ~CRContextMenu() = default;
    virtual void showContextMenuWithPresenter(ui::ViewController& presenter) = 0;
    virtual void closeContextMenu() = 0;
    virtual std::shared_ptr<CRTableViewCell> cell() const = 0;
    virtual std::shared_ptr<CRFavoritesItem> cellEntityObject() const = 0;
    virtual std::shared_ptr<CRContextMenuDelegate> delegate() const = 0;
    virtual const std::string& title() const = 0;
    virtual void setTitle(std::string title) = 0;
};

// The screen side: told when the menu closes.
class CRContextMenuDefaultHandlerDelegate {
public:
    virtual ~CRContextMenuDefaultHandlerDelegate() = default;
    virtual void willCloseContextMenu(CRContextMenu& menu) {}
    virtual void didCloseContextMenu(CRContextMenu& menu) {}
};

} // namespace corvane
