#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/CRContextMenu.h"
#include "base/Clock.h"

namespace corvane {

// The base handler of the module context menus: offers adding the item to or
// removing it from the favourites, performs that change, and tells the
// screen when the menu closes. Module handlers derive from it, handle their
// own identifiers and pass the rest on.
class CRContextMenuDefaultHandler : public CRContextMenuDelegate {
public:
    static constexpr const char* kAddToFavoritesAction = "AddToFavoritesAction";
    static constexpr const char* kRemoveFromFavoritesAction = "RemoveFromFavoritesAction";
    static constexpr const char* kCancelAction = "CancelAction";

    // A favourite mark is dated on `clock` (none: the system's time).
    explicit CRContextMenuDefaultHandler(std::shared_ptr<base::Clock> clock = nullptr)
        : m_clock(clock ? std::move(clock) : std::make_shared<base::SystemClock>()) {}

    std::optional<std::vector<std::shared_ptr<CRContextMenuItem>>> contextMenuItems() override;
    std::shared_ptr<CRContextMenuItem> favoritesMenuItem() const;
    std::shared_ptr<CRContextMenuItem> cancelMenuItem() const;
    void didSelectContextMenuItem(CRContextMenuItem& item) override;
    virtual void handleAction(const std::string& identifier);
    void willCloseMenu() override;
    void didCloseMenu() override;

    std::shared_ptr<CRContextMenu> contextMenu() const override { return m_contextMenu.lock(); }
    void setContextMenu(const std::shared_ptr<CRContextMenu>& menu) override { m_contextMenu = menu; }
    std::shared_ptr<CRContextMenuDefaultHandlerDelegate> menuHandlerDelegate() const { return m_screen.lock(); }
    void setMenuHandlerDelegate(const std::shared_ptr<CRContextMenuDefaultHandlerDelegate>& d) { m_screen = d; }

protected:
    // The item the menu stands for: the pressed cell's, else the menu's own.
    std::shared_ptr<CRFavoritesItem> menuItemEntity() const;

private:
    std::shared_ptr<base::Clock> m_clock;
    std::weak_ptr<CRContextMenu> m_contextMenu;
    std::weak_ptr<CRContextMenuDefaultHandlerDelegate> m_screen;
};

} // namespace corvane
