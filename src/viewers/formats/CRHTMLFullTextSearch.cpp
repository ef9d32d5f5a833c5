/*
 * Runs one file search operation after another over the files that the table of contents lists,
 * and collects the results of those with hits. Each file's outcome also replaces what its contents
 * nodes held, including with nothing when the file has no hit.
 */
#include "viewers/formats/CRHTMLFullTextSearch.h"

#include <filesystem>

#include "viewers/formats/CRHTMLFileSearchOperation.h"
#include "viewers/formats/CRXMLTOCManager.h"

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
        auto operation = std::make_shared<CRHTMLFileSearchOperation>(text, path.string());
        // The result is read on the next line, so this depends on start having finished main by
        // the time it returns.
        operation->start();
        std::optional<CRFullTextSearchResult> result = operation->searchResult();
        if (result) {
            results.push_back(*result);
        }
        for (const auto& node : m_tocManager->nodesForFile(file)) {
            node->searchResult = result;
        }
    }
    return results;
}

} // namespace corvane
