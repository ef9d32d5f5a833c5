/*
 * Searches a briefing's files in the background with one queue operation per file.
 * filesOfBriefing() builds the file list, make() wires the search to its queue, and startSearch()
 * fills that queue. Hits go to the delegate straight from the worker threads, while the end is
 * reported through the callback queue once the operation count falls to zero. The delegate is read
 * on those threads without a lock, so set it before startSearch().
 */
#include "documents/index/CRBriefingFullTextSearch.h"

#include <filesystem>

#include "base/BlockOperation.h"
#include "base/DispatchQueue.h"
#include "briefings/model/ArincDocument.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDocument.h"
#include "briefings/model/BriefingSection.h"
#include "viewers/formats/CRHTMLText.h"
#include "zip/Archive.h"

namespace corvane {

// The observer is added after construction because it needs a weak pointer to a search that a
// shared_ptr already owns. A strong capture would form a cycle: the search holds the token and the
// queue, and the observer would hold the search.
std::shared_ptr<CRBriefingFullTextSearch> CRBriefingFullTextSearch::make(std::vector<File> files,
                                                                         std::string searchTerm,
                                                                         base::DispatchQueue& callbackQueue) {
    std::shared_ptr<CRBriefingFullTextSearch> search(
        new CRBriefingFullTextSearch(std::move(files), std::move(searchTerm), callbackQueue));
    std::weak_ptr<CRBriefingFullTextSearch> weakSearch = search;
    search->m_countToken = search->m_searchQueue.addOperationCountObserver([weakSearch](std::size_t, std::size_t count) {
        if (count == 0) {
            if (auto self = weakSearch.lock()) {
                self->finish();
            }
        }
    });
    return search;
}

CRBriefingFullTextSearch::CRBriefingFullTextSearch(std::vector<File> files, std::string searchTerm,
                                                   base::DispatchQueue& callbackQueue)
    : m_files(std::move(files)), m_searchTerm(std::move(searchTerm)), m_callbackQueue(callbackQueue),
      m_searchQueue("CRBriefingFullTextSearchQueue") {
    m_searchQueue.setMaxConcurrentOperationCount(kMaxConcurrentFiles);
}

// Reads model objects, but returns plain paths and object IDs that the worker threads can use
// without the context.
std::vector<CRBriefingFullTextSearch::File> CRBriefingFullTextSearch::filesOfBriefing(const Briefing& briefing,
                                                                                      const std::string& packageFolder) {
    std::vector<File> files;
    for (const BriefingSection* section : briefing.sections()) {
        for (const BriefingDocument* document : section->documents()) {
            const ArincDocument* arinc = document->arincDocument();
            const std::string name = arinc ? arinc->file().value_or("") : std::string();
            // The check comes before the join, since an absolute name or one with ".." could
            // otherwise lead out of the package folder.
            if (!archive::isSafeEntryName(name)) {
                continue;
            }
            files.push_back({(std::filesystem::path(packageFolder) / name).string(), document->objectID()});
        }
    }
    return files;
}

void CRBriefingFullTextSearch::startSearch() {
    std::vector<std::shared_ptr<base::Operation>> operations;
    std::weak_ptr<CRBriefingFullTextSearch> weakSelf = weak_from_this();
    for (const File& file : m_files) {
        auto operation = std::make_shared<base::BlockOperation>();
        // The operation owns its block, so the block may hold the operation only weakly; a strong
        // pointer would keep both alive forever.
        std::weak_ptr<base::BlockOperation> weakOperation = operation;
        operation->addExecutionBlock([weakSelf, weakOperation, file] {
            auto self = weakSelf.lock();
            auto op = weakOperation.lock();
            if (!self || !op || op->isCancelled()) {
                return;
            }
            const std::uint64_t count = CRHTMLText::countMatchingTextNodesInFile(file.path, self->m_searchTerm);
            // Counting can take a while, so cancellation is checked again to keep a late hit from
            // reaching the delegate.
            if (count == 0 || op->isCancelled()) {
                return;
            }
            auto result = CRFullTextSearchResult::searchResultWithFileNameMatchesCount(
                std::filesystem::path(file.path).filename().string(), count);
            result.fileURL = file.path;
            result.searchText = self->m_searchTerm;
            if (auto delegate = self->m_delegate.lock()) {
                delegate->didFindTextInBriefingDocument(self->m_searchTerm, file.briefingDocument, result);
            }
        });
        operations.push_back(operation);
    }
    // With no operations the count never changes and the observer would not fire, so the end is
    // reported here.
    if (operations.empty()) {
        finish();
        return;
    }
    // All are queued before any may start, so the queue empties only once.
    m_searchQueue.setSuspended(true);
    m_searchQueue.addOperations(operations, false);
    m_searchQueue.setSuspended(false);
}

// A file already being read is counted to its end, but its hit is dropped. The end is still
// reported by the observer when the queue drains.
void CRBriefingFullTextSearch::cancelSearch() { m_searchQueue.cancelAllOperations(); }

// The block copies the delegate pointer and the term, so it can run after the search object is
// gone.
void CRBriefingFullTextSearch::finish() {
    std::weak_ptr<CRBriefingFullTextSearchDelegate> delegate = m_delegate;
    std::string term = m_searchTerm;
    m_callbackQueue.async([delegate, term] {
        if (auto strong = delegate.lock()) {
            strong->didFinishSearchForTerm(term);
        }
    });
}

} // namespace corvane
