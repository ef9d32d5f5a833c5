/*
 * Builds a menu entry in one call from its parts, moving the strings and the object into it.
 */
#include "app/ui/CRMenuItem.h"

namespace corvane {

std::shared_ptr<CRMenuItem> CRMenuItem::menuItemWithItemIdTitleItemObjectImage(std::string itemId, std::string title,
                                                                               std::any itemObject,
                                                                               std::optional<ui::Image> image) {
    auto item = std::make_shared<CRMenuItem>();
    item->setItemId(std::move(itemId));
    item->setTitle(std::move(title));
    item->setItemObject(std::move(itemObject));
    // Without an image the entry's icon stays empty, so a view has to check image() before drawing
    // it.
    if (image) item->setImage(image->withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate));
    return item;
}

} // namespace corvane
