/*
 * Offers the favourites entry of a context menu, turns the chosen identifier back into a change of
 * the item's mark, and passes the menu's closing on to the screen. The item is looked up through
 * the weakly held menu both when the entry is built and when it is chosen, so setContextMenu() has
 * to come before either.
 */
#include "app/ui/CRContextMenuDefaultHandler.h"

#include "app/ui/CRFavoritesItem.h"
#include "app/ui/CRTableViewCell.h"
#include "base/Clock.h"
#include "base/Localization.h"
#include "log/Log.h"

namespace corvane {

std::optional<std::vector<std::shared_ptr<CRContextMenuItem>>> CRContextMenuDefaultHandler::contextMenuItems() {
    return std::vector<std::shared_ptr<CRContextMenuItem>>{favoritesMenuItem()};
}

std::shared_ptr<CRFavoritesItem> CRContextMenuDefaultHandler::menuItemEntity() const {
    auto menu = contextMenu();
    if (!menu) return nullptr;
    if (auto cell = menu->cell())
        if (auto item = cell->cellEntityObject()) return item;
    return menu->cellEntityObject();
}

// With no menu or no item this still offers the add entry; choosing it changes nothing as long as
// handleAction() finds no item either.
std::shared_ptr<CRContextMenuItem> CRContextMenuDefaultHandler::favoritesMenuItem() const {
    auto item = menuItemEntity();
    if (item && item->isFavorite())
        return CRContextMenuItem::make(kRemoveFromFavoritesAction, base::localized("Remove from favorites"));
    return CRContextMenuItem::make(kAddToFavoritesAction, base::localized("Add to favorites"));
}

std::shared_ptr<CRContextMenuItem> CRContextMenuDefaultHandler::cancelMenuItem() const {
    return CRContextMenuItem::make(kCancelAction, base::localized("Cancel"));
}

void CRContextMenuDefaultHandler::didSelectContextMenuItem(CRContextMenuItem& item) { handleAction(item.itemId()); }

void CRContextMenuDefaultHandler::handleAction(const std::string& identifier) {
    // Stays unset only on the path that returns, so the cancel identifier or an unknown one never
    // reaches the item.
    bool mark;
    if (identifier == kAddToFavoritesAction) mark = true;
    else if (identifier == kRemoveFromFavoritesAction) mark = false;
    else return;
    auto item = menuItemEntity();
    if (!item) return;
    if (auto saved = item->setFavoriteMark(mark, m_clock->now()); !saved)
        LOG_WARN("CRContextMenuDefaultHandler: the favourite mark was not saved: %s",
                 saved.error().localizedDescription().c_str());
}

void CRContextMenuDefaultHandler::willCloseMenu() {
    // Both are held strongly during the call, so neither can go while the screen reacts.
    auto screen = menuHandlerDelegate();
    auto menu = contextMenu();
    if (screen && menu) screen->willCloseContextMenu(*menu);
}

void CRContextMenuDefaultHandler::didCloseMenu() {
    auto screen = menuHandlerDelegate();
    auto menu = contextMenu();
    if (screen && menu) screen->didCloseContextMenu(*menu);
}

} // namespace corvane
