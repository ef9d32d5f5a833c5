/*
 * Common base of menu entries, holding the title and optional image they share.
 */
#pragma once

#include <optional>
#include <string>

#include "ui/Image.h"

namespace ui {

// An entry of a menu: an action or a submenu.
class MenuElement {
public:
    // Virtual because entries are owned and destroyed through pointers to this base.
    virtual ~MenuElement() = default;
    virtual const char* typeName() const = 0;
    const std::string& title() const { return m_title; }
    void setTitle(std::string title) { m_title = std::move(title); }
    const std::optional<Image>& image() const { return m_image; }
    void setImage(std::optional<Image> image) { m_image = std::move(image); }

protected:
    // Protected, so the title and image come in through a derived class.
    MenuElement(std::string title, std::optional<Image> image) : m_title(std::move(title)), m_image(std::move(image)) {}

private:
    std::string m_title;
    std::optional<Image> m_image;
};

} // namespace ui
