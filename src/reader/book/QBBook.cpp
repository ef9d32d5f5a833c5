/*
 * Answers questions about a parsed book by searching its metadata, manifest resources and overlay
 * files on each call; nothing is cached or changed. Where several entries would fit, the first in
 * stored order decides.
 */
#include "reader/book/QBBook.h"

namespace corvane {

const QBSmilFile* QBBook::overlayFileOfResource(const QBResourcePtr& resource) const {
    if (!resource || !resource->mediaOverlay) return nullptr;
    const QBResourcePtr overlay = resources.firstWithId(*resource->mediaOverlay);
    // With this check, an overlay file whose resource has no href cannot match by both being
    // absent.
    if (!overlay || !overlay->href) return nullptr;
    for (const auto& [href, file] : smils.smils) {
        // The pointer leads into the book's own collection, so the caller must keep the book alive
        // while using it.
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

namespace {

// The value of the first meta of that property, when it is one class name:
// empty or spaced text could not go on an element's class list.
std::optional<std::string> className(const QBMetadata& metadata, const std::string& property) {
    for (const Meta& meta : metadata.metaAttributes) {
        if (meta.property != property) continue;
        // The first meta of the property decides even when unusable: "a b" gives none, and a later
        // valid one is not tried.
        if (!meta.value || meta.value->empty()) return std::nullopt;
        for (const char c : *meta.value) {
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') return std::nullopt;
        }
        return meta.value;
    }
    return std::nullopt;
}

} // namespace

std::string QBBook::playingFragmentClass() const {
    return className(metadata, "media:active-class").value_or("epub-media-overlay-playing");
}

std::optional<std::string> QBBook::playbackActiveClass() const {
    return className(metadata, "media:playback-active-class");
}

std::optional<std::string> QBBook::mediaOverlayDuration(const std::string& overlayId) const {
    const std::string refines = "#" + overlayId;
    for (const Meta& meta : metadata.metaAttributes) {
        // For the id "ov1" this wants refines "#ov1"; a total duration without refines is passed
        // over.
        if (meta.property == "media:duration" && meta.refines == refines) return meta.value;
    }
    return std::nullopt;
}

} // namespace corvane
