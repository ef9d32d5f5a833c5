#pragma once

#include <string>
#include <vector>

#include "reader/marks/Highlight.h"

namespace corvane {

// The stored highlights of a chapter written back into its HTML before the
// page loads it: each as a "highlight" element in place of its text, found
// by its text with the text around it. A highlight whose text is no longer
// there is left out; the record stays in the store.
class QuirebookHighlightMarking {
public:
    QuirebookHighlightMarking() = delete;
    static std::string htmlMarkingHighlights(std::string html, const std::vector<Highlight>& highlights);
};

} // namespace corvane
