#pragma once

#include <cstdint>
#include <string>

namespace corvane {

// One file in which a search inside files found its text: the searches of
// HTML-zip documents and briefing files give one per file with hits.
struct CRFullTextSearchResult {
    std::string fileName; // last path component of the file
    std::string searchText;
    std::string fileURL; // the file's path
    std::uint64_t matchescount = 0;

    static CRFullTextSearchResult searchResultWithFileNameMatchesCount(std::string fileName, std::uint64_t count) {
        CRFullTextSearchResult result;
        result.fileName = std::move(fileName);
        result.matchescount = count;
        return result;
    }

    std::string description() const {
        return "Search text:" + searchText + " \n matches:" + std::to_string(matchescount) +
               "i \n fileName:" + fileName;
    }
};

} // namespace corvane
