/*
 * Holds an optional image, an optional highlighted image and a highlight flag, and hands them out
 * for whatever draws the view.
 */
#pragma once

#include <optional>

#include "ui/Image.h"
#include "ui/View.h"

namespace ui {

class ImageView : public View {
public:
    using View::View;
    // An empty optional is a valid state and means there is no image.
    explicit ImageView(std::optional<Image> image) : m_image(std::move(image)) {}
    const char* typeName() const override { return "ImageView"; }

    const std::optional<Image>& image() const { return m_image; }
    // Replaces the image as a whole, then marks the view for display.
    void setImage(std::optional<Image> image) { m_image = std::move(image); setNeedsDisplay(); }
    const std::optional<Image>& highlightedImage() const { return m_highlightedImage; }
    void setHighlightedImage(std::optional<Image> image) { m_highlightedImage = std::move(image); }
    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted) { m_highlighted = highlighted; }

private:
    std::optional<Image> m_image;
    std::optional<Image> m_highlightedImage;
    bool m_highlighted = false;
};

} // namespace ui
