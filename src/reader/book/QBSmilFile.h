#pragma once

#include <optional>
#include <string>
#include <vector>

#include "reader/book/QBResource.h"
#include "reader/book/QBSmilElement.h"

namespace corvane {

// One media-overlay file: its manifest item and the elements of its body.
struct QBSmilFile {
    QBResourcePtr resource;
    std::vector<QBSmilElement> data;

    // The first "par" in document order (inside "seq" groups too) whose text
    // source is the fragment: the whole "src", or its part after "#". With
    // no fragment, the first "par". A "par" whose "text" has no "src" matches
    // every fragment; one without a "text" child is skipped. The match is
    // exact, so "p1" does not find the clip of "p10".
    static const QBSmilElement* parElementMatchingTextSource(const std::optional<std::string>& fragment,
                                                             const std::vector<QBSmilElement>& elements);
    // The "par" that follows the matching one in document order, also when
    // the match ends a "seq"; none after the file's last clip.
    static const QBSmilElement* parElementAfterTextSource(const std::optional<std::string>& fragment,
                                                          const std::vector<QBSmilElement>& elements);

    // A SMIL clock value ("0:01:02.5", "12.3", "500ms", "1.5h", "2min") in
    // seconds; 0 for empty or unreadable text.
    static double clockValueSeconds(const std::string& text);
};

} // namespace corvane
