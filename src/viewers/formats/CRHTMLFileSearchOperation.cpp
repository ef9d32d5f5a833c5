/*
 * Runs the search of one page and keeps its result and handler behind one mutex, so other threads
 * can read or set them meanwhile. The result is stored before the handler is called, so a handler
 * finds it through searchResult.
 */
#include "viewers/formats/CRHTMLFileSearchOperation.h"

#include <filesystem>

#include "viewers/formats/CRHTMLText.h"

namespace corvane {

CRHTMLFileSearchOperation::CRHTMLFileSearchOperation(std::string searchString, std::string filePath)
    : m_searchString(std::move(searchString)), m_filePath(std::move(filePath)) {}

std::optional<CRFullTextSearchResult> CRHTMLFileSearchOperation::searchResult() const {
    std::lock_guard lock(m_mutex);
    return m_searchResult;
}

void CRHTMLFileSearchOperation::setSearchResult(std::optional<CRFullTextSearchResult> result) {
    std::lock_guard lock(m_mutex);
    m_searchResult = std::move(result);
}

void CRHTMLFileSearchOperation::setResultHandler(std::function<void()> handler) {
    std::lock_guard lock(m_mutex);
    m_resultHandler = std::move(handler);
}

void CRHTMLFileSearchOperation::main() {
    if (isCancelled() || m_filePath.empty()) {
        return;
    }
    std::error_code ec;
    // With the error code passed in, a path that cannot be examined ends the operation here
    // instead of throwing.
    if (!std::filesystem::is_regular_file(m_filePath, ec)) {
        return;
    }
    const std::uint64_t count = CRHTMLText::countMatchingTextNodesInFile(m_filePath, m_searchString);
    if (count > 0) {
        auto result = CRFullTextSearchResult::searchResultWithFileNameMatchesCount(
            std::filesystem::path(m_filePath).filename().string(), count);
        result.searchText = m_searchString;
        result.fileURL = m_filePath;
        setSearchResult(std::move(result));
    }
    std::function<void()> handler;
    {
        std::lock_guard lock(m_mutex);
        // Copied under the lock but called after its release: a handler that calls searchResult
        // would otherwise lock the same non-recursive mutex twice.
        handler = m_resultHandler;
    }
    if (handler) {
        handler();
    }
}

} // namespace corvane
