#include "reader/book/QBBook.h"

namespace corvane {

const QBSmilFile* QBBook::overlayFileOfResource(const QBResourcePtr& resource) const {
    if (!resource || !resource->mediaOverlay) return nullptr;
    const QBResourcePtr overlay = resources.firstWithId(*resource->mediaOverlay);
    if (!overlay || !overlay->href) return nullptr;
    for (const auto& [href, file] : smils.smils) {
        if (file.resource && file.resource->href == overlay->href) return &file;
    }
    return nullptr;
}

std::optional<std::string> QBBook::bookTitle() const {
    if (metadata.titles.empty()) return std::nullopt;
    return metadata.titles.front();
}

std::optional<std::string> QBBook::leadAuthorName() const {
    if (metadata.creators.empty()) return std::nullopt;
    return metadata.creators.front().name;
}

std::string QBBook::playingFragmentClass() const {
    for (const Meta& meta : metadata.metaAttributes) {
        if (meta.property == "media:playback-active-class") {
            return meta.value ? *meta.value : "epub-media-overlay-playing";
        }
    }
    return "epub-media-overlay-playing";
}

std::optional<std::string> QBBook::mediaOverlayDuration(const std::string& overlayId) const {
    const std::string refines = "#" + overlayId;
    for (const Meta& meta : metadata.metaAttributes) {
        if (meta.property == "media:duration" && meta.refines == refines) return meta.value;
    }
    return std::nullopt;
}

} // namespace corvane
