#pragma once

#include <string>

#include "ui/Size.h"

namespace ui {

enum class ImageRenderingMode { Automatic, AlwaysOriginal, AlwaysTemplate };

// An image by reference: an asset of the app, a system symbol, or a file. The
// headless tree keeps what to draw, not pixels; a front end resolves the name.
class Image {
public:
    enum class Source { Asset, Symbol, File };

    Image() = default;
    static Image named(std::string name) { return Image(Source::Asset, std::move(name)); }
    static Image systemNamed(std::string name) { return Image(Source::Symbol, std::move(name)); }
    static Image contentsOfFile(std::string path) { return Image(Source::File, std::move(path)); }

    Source source() const { return m_source; }
    const std::string& name() const { return m_name; }
    bool isSymbol() const { return m_source == Source::Symbol; }
    ImageRenderingMode renderingMode() const { return m_mode; }
    // Template images are drawn in the tint colour; symbols are templates unless
    // asked to keep their own colours.
    bool isTemplate() const {
        return m_mode == ImageRenderingMode::AlwaysTemplate ||
               (m_mode == ImageRenderingMode::Automatic && m_source == Source::Symbol);
    }
    Image withRenderingMode(ImageRenderingMode mode) const {
        Image copy = *this;
        copy.m_mode = mode;
        return copy;
    }
    Size size() const { return m_size; }
    Image withSize(Size size) const {
        Image copy = *this;
        copy.m_size = size;
        return copy;
    }

    bool operator==(const Image&) const = default;

private:
    Image(Source source, std::string name) : m_source(source), m_name(std::move(name)) {}
    Source m_source = Source::Asset;
    std::string m_name;
    ImageRenderingMode m_mode = ImageRenderingMode::Automatic;
    Size m_size;
};

} // namespace ui
