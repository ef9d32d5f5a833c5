#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Result.h"

namespace pdf {

// Writes new PDF files of simple pages: pictures from PNG or JPEG files and
// single lines of text in the standard Helvetica faces (no font is
// embedded, and the text stays extractable). Coordinates are in points with
// the origin at the top left corner of the page.
class PageWriter {
public:
    enum class Font { Regular, Bold };

    // A picture read from a file, ready to be placed on pages.
    class Picture {
    public:
        // Width and height in pixels, drawn as points.
        int width() const { return m_width; }
        int height() const { return m_height; }
        struct Data;
        explicit Picture(std::shared_ptr<const Data> data, int width, int height)
            : m_data(std::move(data)), m_width(width), m_height(height) {}
        const std::shared_ptr<const Data>& data() const { return m_data; }

    private:
        std::shared_ptr<const Data> m_data;
        int m_width = 0;
        int m_height = 0;
    };

    // Larger pictures are refused (decoded, they would need too much memory).
    static constexpr long long kMaxPicturePixels = 16'000'000;
    static constexpr std::uintmax_t kMaxPictureFileBytes = 64ull * 1024 * 1024;

    // A PNG (decoded; transparency kept) or a baseline or progressive JPEG
    // in grey or RGB (kept as it is). Other files are errors.
    static base::Result<Picture> readPicture(const std::filesystem::path& path);

    struct Text {
        std::string text; // UTF-8; characters outside Latin-1 are written as "?"
        Font font = Font::Regular;
        double size = 14;
        double x = 0;
        double y = 0; // top of the line
    };
    struct Placed {
        Picture picture;
        double x = 0;
        double y = 0; // top of the picture
    };
    struct Page {
        double width = 0;
        double height = 0;
        std::vector<Text> texts;
        std::vector<Placed> pictures;
    };

    // The advance width of the text in points.
    static double textWidth(std::string_view text, Font font, double size);
    // The height of one line: ascender to descender.
    static double lineHeight(Font font, double size);
    // The longest start of `text` (or, with `keepEnd`, the longest end after
    // an ellipsis) whose width is at most `maxWidth`.
    static std::string fitText(const std::string& text, Font font, double size, double maxWidth, bool keepEnd);

    // Writes the pages through a temporary file and a rename; a failure
    // leaves `target` as it was.
    static base::Result<void> write(const std::vector<Page>& pages, const std::filesystem::path& target);
};

} // namespace pdf
