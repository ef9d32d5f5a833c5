#pragma once

#include <memory>
#include <optional>
#include <string>

#include "reader/book/MediaType.h"

namespace corvane {

// One manifest item of a book. The spine, the contents, the cover and the
// media overlays point to the same object, so identity compares items.
class QBResource {
public:
    std::optional<std::string> id;
    // The "properties" attribute as one text, as written ("cover-image nav").
    std::optional<std::string> properties;
    std::optional<MediaType> mediaType;
    // The id of the SMIL item that narrates this item.
    std::optional<std::string> mediaOverlay;
    // As written in the package document, relative to its folder.
    std::optional<std::string> href;
    // The decoded path of the file inside the book folder.
    std::optional<std::string> fullHref;

    // The folder of the item's file, without a trailing "/"; none for an
    // item without an href or without a decoded path.
    std::optional<std::string> folderPath() const;
};

using QBResourcePtr = std::shared_ptr<QBResource>;

} // namespace corvane
