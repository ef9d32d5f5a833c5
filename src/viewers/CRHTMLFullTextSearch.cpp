/*
 * Goes through the HTML files that the table of contents lists, has the matching text nodes of
 * each counted, and turns a count above zero into a result. That result goes both into the
 * returned list and onto the file's contents nodes, so the two agree after a search.
 */
#include "viewers/CRHTMLFullTextSearch.h"

#include <filesystem>

#include "viewers/CRHTMLText.h"
#include "viewers/CRXMLTOCManager.h"

namespace corvane {

CRHTMLFullTextSearch::CRHTMLFullTextSearch(std::string expandFolderPath, std::shared_ptr<CRXMLTOCManager> tocManager)
    : m_folder(std::move(expandFolderPath)), m_tocManager(std::move(tocManager)) {}

std::vector<CRFullTextSearchResult> CRHTMLFullTextSearch::searchForText(const std::string& text) {
    std::vector<CRFullTextSearchResult> results;
    if (!m_tocManager) {
        return results;
    }
    for (const std::string& file : m_tocManager->allHTMLFiles()) {
        const std::filesystem::path path = std::filesystem::path(m_folder) / file;
        const std::uint64_t count = CRHTMLText::countMatchingTextNodesInFile(path.string(), text);
        // Stays empty for a file without hits and is still assigned to its nodes below, which
        // clears what an earlier search left there.
        std::optional<CRFullTextSearchResult> result;
        if (count > 0) {
            result = CRFullTextSearchResult::searchResultWithFileNameMatchesCount(path.filename().string(), count);
            result->searchText = text;
            result->fileURL = path.string();
            results.push_back(*result);
        }
        for (const auto& node : m_tocManager->nodesForFile(file)) {
            node->searchResult = result;
        }
    }
    return results;
}

} // namespace corvane
