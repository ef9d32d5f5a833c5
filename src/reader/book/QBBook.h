#pragma once

#include <optional>
#include <string>
#include <vector>

#include "reader/book/QBMetadata.h"
#include "reader/book/QBResources.h"
#include "reader/book/QBSmils.h"
#include "reader/book/QBSpine.h"
#include "reader/book/QBTocReference.h"

namespace corvane {

// One opened ePub book as the parser fills it. Once handed on it is only
// read, so it carries no locks.
class QBBook {
public:
    QBMetadata metadata;
    QBSpine spine;
    QBSmils smils;
    // The package's "version" as a number (2.0, 3.0).
    std::optional<double> version;
    // The package document; only href and media type are set.
    QBResourcePtr opfResource;
    QBResourcePtr tocResource;
    std::optional<std::string> uniqueIdentifier;
    QBResourcePtr coverImage;
    // The ePub's file name, extension included.
    std::optional<std::string> name;
    QBResources resources;
    // Unset until a parse has succeeded, then set (possibly empty).
    std::optional<std::vector<QBTocReferencePtr>> tableOfContents;
    // Each top-level entry followed by its own children.
    std::optional<std::vector<QBTocReferencePtr>> flatTableOfContents;

    // The media-overlay file that narrates a chapter.
    const QBSmilFile* overlayFileOfResource(const QBResourcePtr& resource) const;
    std::optional<std::string> bookTitle() const;
    std::optional<std::string> leadAuthorName() const;
    bool hasMediaOverlays() const { return !smils.smils.empty(); }
    // The style class that marks the fragment read aloud ("media:active-class").
    std::string playingFragmentClass() const;
    // The style class the whole document carries while its overlay plays
    // ("media:playback-active-class"); none when the book names none.
    std::optional<std::string> playbackActiveClass() const;
    // The declared duration of one media overlay, as written.
    std::optional<std::string> mediaOverlayDuration(const std::string& overlayId) const;
};

} // namespace corvane
