#pragma once

#include <any>
#include <memory>
#include <optional>
#include <string>

#include "ui/Image.h"

namespace corvane {

// One entry of a popover or context menu: the text shown, the identifier the
// receiver of a selection compares, an optional icon and the object the entry
// stands for.
class CRMenuItem {
public:
    CRMenuItem() = default;
    virtual ~CRMenuItem() = default;

    // The image is kept as a template, so the view that shows it tints it.
    static std::shared_ptr<CRMenuItem> menuItemWithItemIdTitleItemObjectImage(std::string itemId, std::string title,
                                                                              std::any itemObject,
                                                                              std::optional<ui::Image> image);

    const std::string& title() const { return m_title; }
    void setTitle(std::string title) { m_title = std::move(title); }
    const std::string& itemId() const { return m_itemId; }
    void setItemId(std::string itemId) { m_itemId = std::move(itemId); }
    const std::optional<ui::Image>& image() const { return m_image; }
    void setImage(std::optional<ui::Image> image) { m_image = std::move(image); }
    const std::any& itemObject() const { return m_itemObject; }
    void setItemObject(std::any object) { m_itemObject = std::move(object); }

private:
    std::string m_title;
    std::string m_itemId;
    std::optional<ui::Image> m_image;
    std::any m_itemObject;
};

} // namespace corvane
