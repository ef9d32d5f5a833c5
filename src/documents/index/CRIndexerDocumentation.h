#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/services/CRContainerPaths.h"
#include "documents/index/CRModuleIndexer.h"
#include "store/ObjectID.h"

namespace corvane {

class CRVersionIndexOperation;
class Document;
class DocumentVersion;

// The documentation module's indexer: puts the text of the latest version
// of every downloaded, searchable PDF or HTML-zip document into the index,
// smallest files first, and marks a version indexed only once its row is
// written. Each run first repairs what an interrupted earlier run may have
// left: a version marked indexed whose row is missing is marked not indexed
// again, and index files left behind are made anew.
class CRIndexerDocumentation : public CRModuleIndexer {
public:
    static constexpr std::int64_t kMaxIndexedFileSize = 80'000'000;
    static constexpr std::int32_t kMaxIndexingAttempts = 3;
    static constexpr const char* kIndexFileExtension = "indx";
    // Rows are committed in batches of about this much text, and whenever
    // the run ends or stops; a version counts as indexed from its commit.
    static constexpr std::uint64_t kCommitBytes = 16 * 1024 * 1024;
    // A run reads the library and makes its operations this many documents
    // at a time, so that a large library is never held whole.
    static constexpr std::size_t kPreparationPageSize = 500;

    // `paths`: the container's folders, where the versions' files lie.
    // `htmlZipStylesFolder`: the style sheets that turn an HTML package's
    // table of contents into the app's (empty: none).
    CRIndexerDocumentation(std::shared_ptr<store::ManagedObjectContext> parentContext, DatabaseProvider database,
                           std::string indexFolderPath, CRContainerPaths paths, std::string htmlZipStylesFolder);

    // Stops, then marks the last version of every document not indexed,
    // with its attempts counted from zero again.
    void reset() override;
    void didReceiveMemoryWarning() override;
    void stop() override;

    // Single rows, for the catalogue import and the document manager.
    // Call with the version's context's queue current.
    void removeIndexEntryForVersion(const DocumentVersion& version);
    std::shared_ptr<base::Operation> removeIndexOperationForVersion(const DocumentVersion& version);
    bool entryExistsForVersion(const DocumentVersion& version);
    void incrementIndexingCountForVersion(DocumentVersion& version);

    // For tests: pages smaller than kPreparationPageSize. Set before start.
    void setPreparationPageSize(std::size_t size) { m_pageSize = std::max<std::size_t>(size, 1); }

    // The index file of a version with that file hash.
    std::string indexFilePathForHash(const std::string& fileHash) const;

    void didStartOperation(CRIndexOperation& operation) override;
    void didFinishOperation(CRIndexOperation& operation) override;
    void didCancelOperation(CRIndexOperation& operation) override;

protected:
    std::vector<std::shared_ptr<base::Operation>> prepareOperations() override;
    std::vector<std::shared_ptr<base::Operation>> prepareNextOperations() override;
    std::int64_t plannedOperationCount() const override;
    void updateProgress() override;
    void finalizeIndexing() override;

private:
    void repairIndexedFlags(store::ManagedObjectContext& context);
    struct Candidate {
        std::int64_t fileSize = 0;
        store::ObjectID version;
    };
    // The last versions of the PDF and HTML-zip documents whose last version
    // is downloaded, searchable, not too large, not indexed and tried fewer
    // than three times, smallest first; read a page of documents at a time.
    // None once `run` is no longer the indexer's run.
    std::vector<Candidate> versionsToBeIndexed(std::uint64_t run);
    // A context of its own for one page, on the parent: its objects go with it.
    std::shared_ptr<store::ManagedObjectContext> pageContext() const;
    std::weak_ptr<CRIndexOperationDelegate> delegateHandle();
    // Commits the staged rows and marks their versions indexed.
    void commitStagedEntries();

    std::string m_indexFolderPath;
    CRContainerPaths m_paths;
    std::string m_htmlZipStylesFolder;

    std::mutex m_startedMutex;
    CRIndexOperation* m_startedOperation = nullptr;
    std::mutex m_stagedMutex;
    std::vector<store::ObjectID> m_stagedVersions;
    std::size_t m_pageSize = kPreparationPageSize;
    mutable std::mutex m_candidatesMutex;
    std::vector<Candidate> m_candidates;
    std::size_t m_nextCandidate = 0;
};

} // namespace corvane
