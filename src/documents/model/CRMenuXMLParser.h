#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Data.h"
#include "base/Result.h"
#include "documents/model/CRXMLParser.h"

namespace base {
class XMLStreamParser;
}
namespace store {
class ManagedObjectContext;
struct ContextDidSaveNotification;
} // namespace store

namespace corvane {

class CRIndexEntryRemover;

// What one pass of the catalogue import did.
struct CRMenuXMLImportSummary {
    bool documentCategoryFound = false; // and its changes were saved
    std::size_t categories = 0;
    std::size_t folders = 0;
    std::size_t documents = 0;
    std::size_t versions = 0;
    std::size_t removedVersions = 0;
    std::size_t removedDocuments = 0;
    std::size_t removedFolders = 0;
    std::size_t removedCategories = 0;
    // Items of the catalogue that were refused (bad hashes, names that would
    // leave their folder, folder loops), one line each.
    std::vector<std::string> refused;
};

// The import of the classic catalogue "menu.xml" into the library's
// categories, folders, documents and versions: a streaming read (never a
// tree of the whole file) on a private child context of the given parent.
//
// Two passes: the full import, which creates, updates and removes, and the
// confirmations-only pass, which only settles read confirmations of versions
// already on the device. A pass saves once, and only after the whole file
// has been read as well-formed XML: a catalogue that breaks off or is
// malformed anywhere changes nothing and reports an error. Index entries of
// versions that lost their place are removed only after that save.
class CRMenuXMLParser : public CRXMLParser {
public:
    static constexpr const char* kRootParentFolderID = "00000000-0000-0000-0000-000000000000";
    static constexpr const char* kDocumentsCategoryName = "Documents";
    // Deeper nesting than any catalogue has is refused as malformed.
    static constexpr std::size_t kMaxDepth = 64;
    // Memory holds one batch of this many documents, about 4.4 KiB each with
    // their versions (some 9 MB). The batches' saves are written to the file
    // together, in one write transaction held across them, so the pages of
    // the indexes filled in random order (identifiers, hashes) are not
    // written again at every save. When each save was its own transaction,
    // batches of 2,000 / 5,000 / 10,000 took 29 / 19 / 16 s at 100,000
    // documents, with peaks of 119 / 129 / 148 MiB (one save of the whole:
    // 12 s, 437 MiB).
    static constexpr std::size_t kDocumentsPerSave = 2000;
    // The store's page cache while a full pass writes (its held write
    // transaction). The indexes filled in random order take some 21 MiB at
    // 100,000 documents (four of them, about 5 MiB each); their pages that do
    // not fit are written to the log between the saves and read back. At
    // 100,000 documents (best of four runs each), batches of 5,000 with 8 MiB
    // took 7.5 s and batches of 2,000 with 20 MiB 7.1 s at the same peak
    // (91 MiB: the smaller batch gives back what the cache takes); 64 MiB,
    // which holds them all, took 6.9 s at 156 MiB.
    static constexpr std::int64_t kPageCacheKiB = 20 * 1024;
    // A version comment longer than this is cut.
    static constexpr std::size_t kMaxTextLength = 64 * 1024;
    static constexpr long kAbortedErrorCode = 512;

    struct Options {
        // The crew-memo folder's name (the setting memoFolderName); none or empty: no memo folder.
        std::optional<std::string> memoFolderName;
        // Told to drop the index entries of versions that are replaced or removed.
        std::shared_ptr<CRIndexEntryRemover> indexEntryRemover;
    };

    static std::shared_ptr<CRMenuXMLParser> make(std::shared_ptr<store::ManagedObjectContext> parentContext,
                                                 Options options = {});
    ~CRMenuXMLParser() override;
    // A full pass beside a context on the store saves after this many
    // documents and lets their objects go (kDocumentsPerSave unless set).
    void setDocumentsPerSave(std::size_t documents) { m_documentsPerSave = std::max<std::size_t>(1, documents); }

    // Asynchronous passes, as the documents synchroniser runs them: the read
    // runs on the import context's queue; hand-overs, the end and failures
    // reach the delegate on the delivery queue. Returns at once.
    void parseDataAtPath(const std::string& path, bool onlyConfirmations = false);
    void parseData(base::Data data, bool onlyConfirmations = false);
    // Aborts a running pass: nothing is saved and the delegate hears nothing.
    void stopParsing();

    // Synchronous passes for a caller that waits: the same work, finished
    // and saved (into the parent and, through it, its store) on return; no
    // hand-overs to the delegate.
    base::Result<CRMenuXMLImportSummary> importFile(const std::string& path, bool onlyConfirmations = false);
    base::Result<CRMenuXMLImportSummary> importData(base::ByteView data, bool onlyConfirmations = false);

    // The root folder identifier that the last catalogue named (kept across passes of this reader).
    std::optional<std::string> rootFolderID() const;

    // Value forms of the catalogue.
    static bool boolValueFromXMLString(std::string_view text);
    static std::int32_t integerValueFromXMLString(std::string_view text);
    static std::optional<std::int64_t> fileSizeFromXMLString(std::string_view text);

private:
    struct Pass;
    // Feeds the catalogue's bytes to the XML reader and finishes it.
    using Feed = std::function<base::Result<void>(base::XMLStreamParser&)>;

    CRMenuXMLParser(std::shared_ptr<store::ManagedObjectContext> parentContext, Options options);
    // Reads and applies a pass in a new import context, on its queue; saves
    // that context into the parent when the pass reached its end.
    base::Result<CRMenuXMLImportSummary> readPass(const Feed& feed, bool onlyConfirmations, bool handOver,
                                                  std::shared_ptr<store::ManagedObjectContext>& importContext,
                                                  std::vector<std::pair<std::string, std::string>>& unindex);
    // Saves the parent on its queue and then drops the index entries.
    base::Result<void> commit(const std::vector<std::pair<std::string, std::string>>& unindex);
    base::Result<CRMenuXMLImportSummary> failedAfterBatches(base::Result<CRMenuXMLImportSummary> failed);
    void runAsync(Feed feed, bool onlyConfirmations);
    static base::Error failure(const std::optional<base::Error>& underlying);

    std::shared_ptr<store::ManagedObjectContext> m_parentContext;
    Options m_options;
    std::size_t m_documentsPerSave = kDocumentsPerSave;
    std::optional<std::string> m_rootFolderID;
    // What the last pass wrote to the store beside the parent, for the parent to merge.
    std::unique_ptr<store::ContextDidSaveNotification> m_savedChanges;
    std::atomic<bool> m_stopRequested{false};
    mutable std::mutex m_mutex;
};

} // namespace corvane
