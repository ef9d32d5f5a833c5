/*
 * Builds the help menu and carries out the choice made in it. The help manager supplies the
 * entries for a given parent screen, they are copied into a new popover menu, and this object
 * becomes the menu's delegate. A selection comes back by item id, the menu is dismissed, and the
 * id then goes to the manager.
 */
#include "TabBar/CRHelpPopover.h"

#include <string>

#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "ui/ViewController.h"

namespace corvane {

base::Result<std::shared_ptr<CRHelpPopover>> CRHelpPopover::create(CRPreferences& preferences,
                                                                   CRHelpManager::Services services,
                                                                   std::shared_ptr<CRThemeManager> themeManager) {
    auto manager = CRHelpManager::create(preferences, std::move(services));
    // A failed manager ends the creation here, so no popover comes into being without one.
    if (!manager) return manager.error();
    return std::shared_ptr<CRHelpPopover>(new CRHelpPopover(std::move(*manager), std::move(themeManager)));
}

std::shared_ptr<CRPopoverMenuViewController>
CRHelpPopover::createHelpPopoverWithParentViewController(const std::shared_ptr<ui::ViewController>& parent) {
    auto menu = std::make_shared<CRPopoverMenuViewController>(m_themeManager);
    menu->setTitleText(base::localized("Help"));
    // What a screen reader announces of the popover.
    menu->setTitle(base::localized("Help"));
    menu->initMenuItems();
    for (const auto& entry : m_manager->helpMenuEntriesWithParentViewController(parent))
        menu->menuItems().push_back(
            CRMenuItem::menuItemWithItemIdTitleItemObjectImage(entry.itemId, entry.title, {}, std::nullopt));
    // No entry is a current choice.
    menu->setMenuItemIndex(-1);
    // shared_from_this needs a shared owner; the private constructor leaves create as the way to
    // make one, and it returns a shared pointer.
    menu->setDelegate(shared_from_this());
    // Measured after the entries are in, so that the size can take them into account.
    menu->setPreferredContentSize(menu->contentSizeForPopover());
    return menu;
}

void CRHelpPopover::menuViewControllerDidSelectMenuItem(CRPopoverMenuViewController& menu, CRMenuItem& item) {
    // Copied, because the closures below run after this call, when the item may have gone with its
    // menu.
    const std::string id = item.itemId();
    if (id != CRHelpManager::kMenuItemIdDocs && id != CRHelpManager::kMenuItemIdSystem &&
        id != CRHelpManager::kMenuItemIdReportABug)
        return; // not one of the help entries: the menu stays
    std::weak_ptr<CRHelpPopover> weak = weak_from_this();
    menu.dismissViewController(true, [weak, id] {
        if (id != CRHelpManager::kMenuItemIdSystem) {
            if (auto self = weak.lock()) self->m_manager->didSelectMenuItemId(id);
            return;
        }
        // Queued from inside the dismissal's completion, so it runs after that completion has
        // returned. The popover is locked again there, since it may have gone meanwhile.
        base::DispatchQueue::main().async([weak, id] {
            if (auto self = weak.lock()) self->m_manager->didSelectMenuItemId(id);
        });
    });
}

} // namespace corvane
