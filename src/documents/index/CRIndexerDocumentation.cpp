/*
 * Chooses the document versions that still need indexing, makes two operations for each, and
 * records the outcome on the version. prepareOperations repairs old flags and fills m_candidates,
 * which prepareNextOperations turns into operations one page at a time. The first operation of a
 * pair makes an index file, the second stages it as a row. The delegate calls count the attempt at
 * the start, collect finished versions in m_stagedVersions and trigger commitStagedEntries, which
 * commits the rows before it marks the versions indexed. The candidates, the staged versions and
 * the started operation each have a mutex of their own, because these calls arrive on the
 * operations' threads.
 */
#include "documents/index/CRIndexerDocumentation.h"

#include <filesystem>
#include <set>

#include "documents/model/DocumentQueries.h"
#include "base/Date.h"
#include "core/services/CREntityNames.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "documents/index/CRIndexDatabase.h"
#include "documents/index/CRVersionIndexOperation.h"
#include "log/Log.h"
#include "store/ManagedObjectContext.h"
#include "store/Prefetch.h"
#include "viewers/formats/CRVersionFiles.h"

namespace fs = std::filesystem;

namespace corvane {

namespace {

constexpr const char* kVersionIndexType = "Version";

// Accepts null, since a version's document may be missing when its batch is committed.
void triggerChanges(Document* document) {
    if (document) {
        document->setLastChange(base::Date::now());
    }
}

// Null both when the object cannot be read and when it is not a DocumentVersion, so callers skip a
// version that has gone since its ID was taken. Call on the context's queue.
DocumentVersion* versionWithID(store::ManagedObjectContext& context, const store::ObjectID& id) {
    auto object = context.existingObjectWithID(id);
    return object.ok() ? dynamic_cast<DocumentVersion*>(object.value()) : nullptr;
}

} // namespace

CRIndexerDocumentation::CRIndexerDocumentation(std::shared_ptr<store::ManagedObjectContext> parentContext,
                                               DatabaseProvider database, std::string indexFolderPath,
                                               CRContainerPaths paths, std::string htmlZipStylesFolder)
    : CRModuleIndexer(std::move(parentContext), std::move(database)), m_indexFolderPath(std::move(indexFolderPath)),
      m_paths(std::move(paths)), m_htmlZipStylesFolder(std::move(htmlZipStylesFolder)) {}

// Weak, so that a waiting operation does not keep the indexer alive. shared_from_this needs an
// indexer already owned by a shared_ptr, so this cannot be called from the constructor.
std::weak_ptr<CRIndexOperationDelegate> CRIndexerDocumentation::delegateHandle() {
    return std::static_pointer_cast<CRIndexOperationDelegate>(shared_from_this());
}

// The name depends on the file hash alone: "ab12" gives "ab12.indx" in the index folder. Both
// operations of a pair must get the same path, as the second stores what the first leaves there.
std::string CRIndexerDocumentation::indexFilePathForHash(const std::string& fileHash) const {
    return (fs::path(m_indexFolderPath) / (fileHash + "." + kIndexFileExtension)).string();
}

// Reads all row IDs once and compares them with the flagged documents in memory, instead of asking
// the database for each document. The opposite case, a row whose version is not flagged, is left
// alone; such a version can simply be indexed again. The changes stay in the context until the
// caller saves it.
void CRIndexerDocumentation::repairIndexedFlags(store::ManagedObjectContext& context) {
    auto database = indexDatabase();
    if (!database) {
        return;
    }
    const auto ids = database->allIndexIds();
    const std::set<std::string> rows(ids.begin(), ids.end());
    for (auto* document : coredata::DocumentQueries::documentsIndexedInContext(true, context)) {
        DocumentVersion* version = document->lastVersion();
        if (version && !rows.count(version->crUIID().value_or(""))) {
            version->setIsIndexed(false);
        }
    }
}

// Null once the parent context is gone. Both callers only read through the new context, so it is
// never saved, and its objects must be used inside its performAndWait.
std::shared_ptr<store::ManagedObjectContext> CRIndexerDocumentation::pageContext() const {
    auto parent = parentContext();
    if (!parent) {
        return nullptr;
    }
    auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
    context->setParentContext(parent);
    return context;
}

// Walks the library with `after` as a cursor. With 1200 documents and pages of 500 it reads 500,
// 500 and 200 and stops at the short page; with exactly 1000 it needs a third, empty read to see
// the end.
std::vector<CRIndexerDocumentation::Candidate> CRIndexerDocumentation::versionsToBeIndexed(std::uint64_t run) {
    // Chosen here rather than by the store's query: a version whose attempts
    // were never counted has none. Only the kinds the index reads count, so
    // that the run's progress expects no more than it will do. Each page is read in a context of its own
    // that goes with the page: the indexer's context, a child, cannot let go
    // of what it read, and would hold the whole library.
    std::vector<Candidate> selected;
    std::optional<store::ObjectID> after;
    for (;;) {
        // Stopped meanwhile (the app's end stops the index work and waits
        // for it): the rest of the library is not read for nothing.
        if (currentRun() != run) {
            return {};
        }
        auto context = pageContext();
        if (!context) {
            break;
        }
        std::size_t read = 0;
        context->performAndWait([&] {
            const auto documents = coredata::DocumentQueries::documentsAfter(after, m_pageSize, *context);
            read = documents.size();
            // The page's last versions in one read, not one a document: a
            // run's end waits for this choice over the whole library. A
            // failure only leaves them to be read one by one.
            const std::vector<store::ManagedObject*> objects(documents.begin(), documents.end());
            if (auto versions = store::prefetchToOne(*context, objects, "lastVersion"); !versions)
                LOG_WARN("[Indexer] reading the last versions of %lu documents at once failed: %@",
                         static_cast<unsigned long>(objects.size()), versions.error().debugDescription());
            for (Document* document : documents) {
                // Moved on before the filter, so that skipped documents advance the cursor too.
                // Otherwise a full page without a single candidate would be read again and again.
                after = document->objectID();
                DocumentVersion* version = document->lastVersion();
                // Missing values decide too: an unset download flag keeps the version out, an
                // unset searchable flag lets it in, and an unset attempt count is zero. Counts 0,
                // 1 and 2 pass, 3 does not. The size tested here is the one recorded on the
                // document; the file on disk is measured when its operations are made.
                if (!version || !version->isDownloaded().value_or(false) || version->isIndexed().value_or(false) ||
                    version->indexingStarted().value_or(0) >= kMaxIndexingAttempts ||
                    !document->isSearchable().value_or(true) ||
                    document->fileSize().value_or(0) >= kMaxIndexedFileSize ||
                    (!CRVersionFiles::isPDF(*document) && !CRVersionFiles::isHTMLZip(*document))) {
                    continue;
                }
                selected.push_back({version->fileSize().value_or(0), version->objectID()});
            }
        });
        if (read < m_pageSize) {
            break;
        }
    }
    // Stable, so versions of equal size keep the order in which the store gave them. An unknown
    // size counts as 0 and comes first.
    std::stable_sort(selected.begin(), selected.end(),
                     [](const Candidate& a, const Candidate& b) { return a.fileSize < b.fileSize; });
    return selected;
}

std::vector<std::shared_ptr<base::Operation>> CRIndexerDocumentation::prepareOperations() {
    // Taken before any work, so that a stop during the repair or the choice shows as a changed
    // number.
    const std::uint64_t run = currentRun();
    auto context = managedObjectContext();
    auto database = indexDatabase();
    if (!context || !database) {
        return {};
    }
    std::error_code ec;
    fs::create_directories(m_indexFolderPath, ec);
    context->performAndWait([&] { repairIndexedFlags(*context); });
    // Saved into the parent first: the pages read their flags from there.
    saveContext();
    auto candidates = versionsToBeIndexed(run);
    // Checked again because the run may have ended after the last page was read; the list of a
    // stopped run must not replace m_candidates.
    if (currentRun() != run) {
        return {};
    }
    {
        std::lock_guard lock(m_candidatesMutex);
        m_candidates = std::move(candidates);
        m_nextCandidate = 0;
    }
    return prepareNextOperations();
}

// Two operations for each candidate, so 7 candidates give 14. This is an upper bound, as
// prepareNextOperations may still leave a version out.
std::int64_t CRIndexerDocumentation::plannedOperationCount() const {
    std::lock_guard lock(m_candidatesMutex);
    return static_cast<std::int64_t>(m_candidates.size()) * 2;
}

// Takes the next slice of m_candidates and builds its operations in a context that is dropped
// afterwards. What outlives the slice is plain values copied into the operations, not managed
// objects.
std::vector<std::shared_ptr<base::Operation>> CRIndexerDocumentation::prepareNextOperations() {
    std::vector<std::shared_ptr<base::Operation>> operations;
    auto database = indexDatabase();
    if (!database) {
        return operations;
    }
    std::error_code ec;
    // A page whose documents are all left out is followed by the next one:
    // no operations means the run is over.
    while (operations.empty()) {
        std::vector<Candidate> page;
        {
            std::lock_guard lock(m_candidatesMutex);
            if (m_nextCandidate >= m_candidates.size()) {
                break;
            }
            const std::size_t end = std::min(m_candidates.size(), m_nextCandidate + m_pageSize);
            page.assign(m_candidates.begin() + static_cast<std::ptrdiff_t>(m_nextCandidate),
                        m_candidates.begin() + static_cast<std::ptrdiff_t>(end));
            // Advanced under the same lock that copied the slice, so no candidate is handed out
            // twice. With 1200 candidates and pages of 500 the slices are 0 to 500, 500 to 1000
            // and 1000 to 1200.
            m_nextCandidate = end;
        }
        auto context = pageContext();
        if (!context) {
            break;
        }
        context->performAndWait([&] {
            // The page's versions and their documents in two reads, not two a version.
            std::vector<store::ObjectID> ids;
            ids.reserve(page.size());
            for (const Candidate& candidate : page) ids.push_back(candidate.version);
            // Only a help for speed: if either of the two reads fails, the loop below still
            // fetches each version and document by itself.
            if (auto versions = store::prefetchObjects(*context, ids); versions) {
                std::vector<store::ManagedObject*> objects;
                objects.reserve(ids.size());
                for (const auto& id : ids)
                    if (auto* held = context->objectRegisteredForID(id)) objects.push_back(held);
                if (auto documents = store::prefetchToOne(*context, objects, "document"); !documents)
                    LOG_WARN("[Indexer] reading the documents of %lu versions at once failed: %@",
                             static_cast<unsigned long>(objects.size()), documents.error().debugDescription());
            } else {
                LOG_WARN("[Indexer] reading %lu versions at once failed: %@", static_cast<unsigned long>(ids.size()),
                         versions.error().debugDescription());
            }
            for (const Candidate& candidate : page) {
                // Time has passed since the choice, so the version, its document, its file and its
                // kind are looked up afresh, and a candidate lacking one of them is passed over.
                DocumentVersion* version = versionWithID(*context, candidate.version);
                Document* document = version ? version->document() : nullptr;
                if (!document) {
                    continue;
                }
                const auto filePath = CRVersionFiles::filePath(m_paths, *version);
                if (!filePath) {
                    continue;
                }
                const auto size = fs::file_size(*filePath, ec);
                // file_size returns the largest possible value on failure, so ec has to be tested
                // first. A file whose size cannot be read is not skipped here; a measured file of
                // exactly 80,000,000 bytes passes as well.
                if (!ec && size > static_cast<std::uintmax_t>(kMaxIndexedFileSize)) {
                    continue;
                }
                const bool isPDF = CRVersionFiles::isPDF(*document);
                if (!isPDF && !CRVersionFiles::isHTMLZip(*document)) {
                    continue;
                }
                const std::string indexFile = indexFilePathForHash(version->fileHash().value_or(""));
                // An index file already there is left from a run that ended
                // before storing it; it is made again rather than trusted.
                fs::remove(indexFile, ec);

                CRIndexItemValues item;
                item.objectID = version->objectID();
                item.crUIID = version->crUIID().value_or("");
                item.indexType = kVersionIndexType;
                item.indexMetadata = CRVersionIndexOperation::versionMetadata(version->versionInfoText().value_or(""),
                                                                              version->revisionNumber().value_or(""));
                item.displayName = document->displayName().value_or("");
                const std::string workingFolder = CRVersionFiles::workingFolder(m_paths, *version).value_or("");

                std::shared_ptr<CRVersionIndexOperation> create;
                if (isPDF) {
                    create = std::make_shared<CRCreatePDFIndexOperation>(item, *filePath, workingFolder);
                } else {
                    create = std::make_shared<CRCreateHTMLZipIndexOperation>(item, *filePath, workingFolder,
                                                                             m_htmlZipStylesFolder);
                }
                create->setIndexFilePath(indexFile);
                create->setDelegate(delegateHandle());
                auto read = std::make_shared<CRReadIndexOperation>(item);
                read->setIndexFilePath(indexFile);
                read->setIndexDatabaseQueue(database);
                // The row waits in the database's batch until commitStagedEntries, which is also
                // why the version is not marked indexed as soon as this operation finishes.
                read->setStagesEntry(true);
                read->setDelegate(delegateHandle());
                // Without the dependency the queue could start storing the index file before it
                // has been made.
                read->addDependency(create);
                operations.push_back(create);
                operations.push_back(read);
            }
        });
    }
    return operations;
}

// Estimates how full the index is, counting older rows too. Rows minus finished pairs stands for
// the rows from before the run, and half the initial operations for the documents of this run.
// With 20 initial operations, 8 finished and 100 rows, expected is 10 + (100 - 4) = 106 and the
// progress 100 / 106, about 0.94.
void CRIndexerDocumentation::updateProgress() {
    const std::int64_t initial = initialOperationCount();
    if (initial <= 0) {
        return;
    }
    auto database = indexDatabase();
    const double entries = database ? static_cast<double>(database->entriesCount()) : 0.0;
    const double expected =
        static_cast<double>(initial) / 2.0 + (entries - static_cast<double>(finishedOperationCount() / 2));
    // The cap holds the value at 1 when there are more rows than expected, and the test avoids
    // dividing by zero.
    setIndexProgress(expected > 0.0 ? std::min(1.0, entries / expected) : 0.0);
}

// The last batch is usually smaller than kCommitBytes, so it is committed here. The base class
// ends the run last, after the flags have been set and saved.
void CRIndexerDocumentation::finalizeIndexing() {
    commitStagedEntries();
    saveContext();
    CRModuleIndexer::finalizeIndexing();
}

void CRIndexerDocumentation::didStartOperation(CRIndexOperation& operation) {
    // Only the operation that makes the index file counts, so a pair adds one attempt, not two.
    if (dynamic_cast<CRVersionIndexOperation*>(&operation) == nullptr) {
        return;
    }
    {
        std::lock_guard lock(m_startedMutex);
        // Kept just to compare addresses later; the pointer is never dereferenced, so it may
        // outlast its operation.
        m_startedOperation = &operation;
    }
    // The attempt is counted before the extraction, so a file that ends the
    // process while it is read is tried no more than the limit allows.
    auto context = managedObjectContext();
    if (!context) {
        return;
    }
    context->performAndWait([&] {
        if (auto* version = versionWithID(*context, operation.indexItem().objectID)) {
            version->setIndexingStarted(version->indexingStarted().value_or(0) + 1);
        }
    });
    saveContext();
}

// Serves both operations of a pair. The storing one puts its version on the staged list, deletes
// the index file whether or not the row was written, and may trigger a commit; the making one only
// clears the started marker and logs its error.
void CRIndexerDocumentation::didFinishOperation(CRIndexOperation& operation) {
    if (auto* read = dynamic_cast<CRReadIndexOperation*>(&operation)) {
        if (read->wroteEntry()) {
            std::lock_guard lock(m_stagedMutex);
            m_stagedVersions.push_back(operation.indexItem().objectID);
        } else if (read->error()) {
            LOG_ERROR("Error on indexing document: %@", operation.indexItem().displayName);
        }
        std::error_code ec;
        fs::remove(read->indexFilePath(), ec);
        auto database = indexDatabase();
        // Two reasons to commit: the queue is nearly empty, so few further rows would join the
        // batch soon, or the staged text has reached 16 * 1024 * 1024 = 16,777,216 bytes.
        if (indexQueue().operationCount() < 3 || (database && database->stagedBytes() >= kCommitBytes)) {
            commitStagedEntries();
        }
    }
    {
        std::lock_guard lock(m_startedMutex);
        // If a cancel or a memory warning has already cleared the marker, the operation's error is
        // not logged here.
        if (m_startedOperation == &operation) {
            if (operation.error()) {
                LOG_ERROR("Error on indexing document: %@", operation.indexItem().displayName);
            }
            m_startedOperation = nullptr;
        }
    }
    CRModuleIndexer::didFinishOperation(operation);
}

void CRIndexerDocumentation::commitStagedEntries() {
    std::vector<store::ObjectID> versions;
    {
        std::lock_guard lock(m_stagedMutex);
        // The swap empties the shared list under the lock, so that stop and a finishing operation,
        // arriving together, cannot both handle the same versions. The lock is released before the
        // slow database and context work.
        versions.swap(m_stagedVersions);
    }
    auto database = indexDatabase();
    // The rows go first and the flags after. If the process ends in between, a version has a row
    // but no flag and is indexed again; the reverse order could leave a flagged version that
    // cannot be found. The list is tested last, so staged rows are committed even when no version
    // is listed.
    if (!database || !database->commitStaged() || versions.empty()) {
        return; // what was staged is gone: those versions stay to be indexed
    }
    auto context = managedObjectContext();
    if (!context) {
        return;
    }
    context->performAndWait([&] {
        for (const auto& id : versions) {
            if (auto* version = versionWithID(*context, id)) {
                version->setIsIndexed(true);
                const std::int32_t attempts = version->indexingStarted().value_or(0);
                // Takes back the attempt that has just succeeded but keeps earlier failures: 1
                // becomes 0, 2 becomes 1, 3 becomes 2. A version whose commit failed keeps its
                // full count and is no longer chosen once that reaches three.
                version->setIndexingStarted(attempts < 2 ? 0 : attempts - 1);
                triggerChanges(version->document());
            }
        }
    });
    saveContext();
}

// The base class stops first; then the rows staged so far are committed, so that finished work is
// not repeated in the next run.
void CRIndexerDocumentation::stop() {
    CRModuleIndexer::stop();
    commitStagedEntries();
}

// The attempt counted at the start is not taken back, so a cancelled extraction still uses up one
// of the three.
void CRIndexerDocumentation::didCancelOperation(CRIndexOperation& operation) {
    saveContext();
    std::lock_guard lock(m_startedMutex);
    if (m_startedOperation == &operation) {
        m_startedOperation = nullptr;
    }
}

void CRIndexerDocumentation::didReceiveMemoryWarning() {
    CRModuleIndexer::didReceiveMemoryWarning();
    std::lock_guard lock(m_startedMutex);
    m_startedOperation = nullptr;
}

// Stopping comes first because it commits staged rows and marks their versions indexed; those
// flags then have to be cleared with the others. The rows in the index database are not deleted
// here.
void CRIndexerDocumentation::reset() {
    stop();
    auto parent = parentContext();
    if (!parent) {
        return;
    }
    auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
    context->setParentContext(parent);
    bool saved = false;
    context->performAndWait([&] {
        for (auto* document : coredata::DocumentQueries::getAllDocuments(*context)) {
            if (DocumentVersion* version = document->lastVersion()) {
                version->setIsIndexed(false);
                version->setIndexingStarted(0);
                triggerChanges(document);
            }
        }
        saved = context->hasChanges() && context->save().ok();
    });
    // Saving a child context only hands its changes to the parent, so the parent needs a save of
    // its own, on its own queue, to pass them on.
    if (saved) {
        parent->performAndWait([&] {
            if (parent->hasChanges()) {
                (void)parent->save();
            }
        });
    }
    // The indexer's own context may hold the old flags; start from the store.
    resetContext();
}

// Leaves the version's indexed flag as it is. If this is a document's last version, the next run's
// repairIndexedFlags finds the row missing and clears the flag.
void CRIndexerDocumentation::removeIndexEntryForVersion(const DocumentVersion& version) {
    if (auto database = indexDatabase()) {
        database->removeEntry(version.crUIID().value_or(""));
    }
}

// Only builds the operation; the row goes when the caller runs it. No delegate is set, so this
// indexer is not told of its start or end.
std::shared_ptr<base::Operation> CRIndexerDocumentation::removeIndexOperationForVersion(const DocumentVersion& version) {
    CRIndexItemValues item;
    item.objectID = version.objectID();
    item.crUIID = version.crUIID().value_or("");
    item.indexType = kVersionIndexType;
    auto operation = std::make_shared<CRRemoveVersionIndexOperation>(item);
    operation->setIndexDatabaseQueue(indexDatabase());
    return operation;
}

// Also false when there is no database, so false alone does not prove that the row is missing.
bool CRIndexerDocumentation::entryExistsForVersion(const DocumentVersion& version) {
    auto database = indexDatabase();
    return database && database->entryExists(version.crUIID().value_or(""));
}

// Raises the same counter as didStartOperation: a version going from 2 to 3 here is left out of
// the next choice.
void CRIndexerDocumentation::incrementIndexingCountForVersion(DocumentVersion& version) {
    version.setIndexingStarted(version.indexingStarted().value_or(0) + 1);
    saveContext();
}

} // namespace corvane
