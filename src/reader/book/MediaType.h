#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// A manifest item's media type with the file extensions it goes by. The
// reader compares types whole (name, default extension and extension list),
// so a type the table does not know keeps its own name and extension.
struct MediaType {
    std::string name;
    std::string defaultExtension;
    std::vector<std::string> extensions;

    bool operator==(const MediaType& other) const = default;

    // The table of the types a book's manifest names, in search order.
    static const std::vector<MediaType>& knownTypes();

    static const MediaType& xhtml();
    static const MediaType& epub();
    static const MediaType& ncx();
    static const MediaType& opf();
    static const MediaType& jpg();
    static const MediaType& png();
    static const MediaType& gif();
    static const MediaType& javascript();
    static const MediaType& css();
    static const MediaType& svg();
    static const MediaType& ttf();
    static const MediaType& otf();
    static const MediaType& woff();
    static const MediaType& mp3();
    static const MediaType& mp4();
    static const MediaType& ogg();
    static const MediaType& smil();

    // The table's type of that name; else a type of its own, named as given,
    // with the file name's extension (empty text without one).
    static MediaType forName(std::string_view name, std::optional<std::string_view> fileName);
    // The table's first type whose extension list holds the file's extension.
    static std::optional<MediaType> forFileName(std::string_view fileName);
    // The text after the last dot of the last path component, or empty text.
    static std::string pathExtension(std::string_view fileName);
};

} // namespace corvane
