#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "viewers/formats/CRFullTextSearchResult.h"

namespace corvane {

// One entry of an HTML-zip document's table of contents.
class CRTOCNode {
public:
    std::string nodeTitle;
    // The HTML file the entry opens, relative to the package folder; empty
    // for an entry that only groups others.
    std::string nodeFile;
    // The entry's mark inside its page: its "id", else the "#mark" its file
    // name carried; empty when it has neither.
    std::string nodeID;
    unsigned tocLevel = 0;
    std::vector<std::shared_ptr<CRTOCNode>> childNodes;
    std::optional<CRFullTextSearchResult> searchResult;
};

} // namespace corvane
