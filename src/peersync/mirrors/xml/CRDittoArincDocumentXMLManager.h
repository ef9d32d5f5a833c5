#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "base/DispatchQueue.h"
#include "base/ObserverToken.h"
#include "base/SequenceChecker.h"
#include "core/services/CRContainerPaths.h"
#include "docstore/Queries.h"
#include "docstore/Sync.h"
#include "peersync/mirrors/common/CRArincMirrorPlumbing.h"
#include "peersync/mirrors/differ/CRDittoDiffer.h"
#include "peersync/mirrors/xml/CRArincFormFiller.h"
#include "peersync/sharing/CRArincXMLCollectionLayout.h"
#include "peersync/sharing/CRPeerStoreMirror.h"
#include "store/FetchedResultsController.h"
#include "store/ObjectID.h"

namespace base {
class NotificationCenter;
}
namespace docstore {
class Store;
}

namespace corvane {

class ArincDocument;
class Briefing;
class CRPersistency;
class CRSynchronizationManager;

// The mirror of the form values of the briefings' XML ARINC documents in the
// peer store's collection "CorvaneArincDocumentsXML": one document per XML
// document (id: the record's id, the briefing's server path, the topic's
// name and the file, joined), naming its briefing, file and form template,
// with one field per form entry, named by the Base64 of the entry's name
// (the XPath the section page saved), holding its value.
//
// Values another device saved are merged into the local XML file by the
// form filler (the hidden fill page), which gets the file, the template and
// the values as one JSON argument; the file is written only when the answer
// differs, atomically. Values a section page saved here arrive through
// "dittoUpdatedArincDocument" and go to the collection through one ordered
// write queue; each write is read back, and a delivery equal to this
// device's own last write is not applied again.
//
// Peer documents are outside input: the file written is the local record's
// own, the template a plain file name in the briefing's folder; a briefing
// marked out of sync takes nothing on any path; field names that are no
// Base64 of UTF-8 text are left out.
//
// Members are called on the main queue.
class CRDittoArincDocumentXMLManager : public CRPeerStoreMirror,
                                       public store::FetchedResultsControllerDelegate,
                                       public std::enable_shared_from_this<CRDittoArincDocumentXMLManager> {
public:
    static constexpr const char* kCollectionName = CRArincXMLCollectionLayout::kCollectionName;
    static constexpr const char* kFileNameAttributeName = CRArincXMLCollectionLayout::kFileNameField;
    static constexpr const char* kDittoIDAttributeName = CRArincXMLCollectionLayout::kDittoIDField;
    static constexpr const char* kBriefingDittoIDAttributeName = CRArincXMLCollectionLayout::kBriefingDittoIDField;
    static constexpr const char* kTemplateFileNameAttributeName = CRArincXMLCollectionLayout::kTemplateFileNameField;
    static constexpr const char* kXMLType = "text/xml";
    // Bounds of what is handed to the fill page.
    static constexpr std::size_t kMaxFormValues = 5000;
    static constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;

    struct Services {
        docstore::Store* store = nullptr; // read at creation only
        std::shared_ptr<CRPersistency> persistency;
        std::optional<CRContainerPaths> paths;
        std::shared_ptr<CRSynchronizationManager> synchronizationState;
        std::function<bool()> peerSyncEnabled;
        base::NotificationCenter* notifications = nullptr;
        // Runs on the main thread; made by whoever owns the web views.
        std::shared_ptr<CRArincFormFiller> formFiller;
        // How long a fill waits before it runs (lets a burst of deliveries settle).
        base::Duration fillDelay = base::Duration(1.0);

        std::vector<std::string> verify() const;
    };

    static std::shared_ptr<CRDittoArincDocumentXMLManager> create(Services services);
    ~CRDittoArincDocumentXMLManager() override;

    void setUpCollection() override;
    void reloadCollection() override;
    void stopObserving() override;

    // id + serverPath + topic name + file (the collection's layout); empty
    // without an id, a topic or a server path.
    static std::string generatedXMLDittoID(const ArincDocument& document, const Briefing& briefing);
    static Briefing* briefingOf(const ArincDocument& document);
    // The field name of a form entry and back (none for anything but
    // canonical Base64 of non-empty UTF-8 text).
    static std::string encodedFieldName(const std::string& name);
    static std::optional<std::string> decodedFieldName(const std::string& field);
    // The form values of a collection document, by their decoded names.
    static docstore::Value::Map formValues(const docstore::Value::Map& document);

    // ---- writes, one at a time in the order queued
    void addDitto(const std::string& dittoID, const std::string& briefingDittoID, const std::string& fileName,
                  const std::string& templateFileName);
    void updateDitto(const std::string& dittoID, const std::string& briefingDittoID, const std::string& fileName,
                     const std::string& templateFileName, const docstore::Value::Map& formData);
    void evictDitto(const std::string& dittoID);

    void controllerDidChangeObject(store::FetchedResultsController&, store::ManagedObject* object,
                                   std::optional<store::IndexPath>, store::ResultsChangeType type,
                                   std::optional<store::IndexPath>) override;

    // Runs `done` on the main queue once every write queued so far has
    // finished (tests).
    void whenWritesDone(std::function<void()> done);

private:
    explicit CRDittoArincDocumentXMLManager(Services services);

    struct Entry {
        store::ObjectID record;
        store::ObjectID briefing;
        std::string dittoID;
    };
    using Write = std::function<void(std::function<void()> finished)>;

    void setupFetchedResultsController();
    void refreshAll(std::function<void()> done);
    void refreshNext(std::shared_ptr<std::vector<Entry>> entries, std::size_t next, std::function<void()> done);
    void handleQueryDiff(const CRDittoIndexSet& indicesInNewItems, const docstore::QueryResult& newItems,
                         const CRDittoIndexSet& deletedIndicesInOldItems, const docstore::QueryResult& oldItems);
    void assignValuesForXMLValues(const docstore::Value::Map& values, const store::ObjectID& briefing,
                                  const store::ObjectID& record);
    void assignValuesForXMLValuesOperation(const docstore::Value::Map& values, Briefing& briefing,
                                           ArincDocument& record);
    void fill(std::string xml, std::string templateText, std::string valuesJSON, std::filesystem::path path,
              store::ObjectID record);
    void readAndApply(const std::string& dittoID, const store::ObjectID& briefing, const store::ObjectID& record);
    void enqueueWrite(Write write);
    void runNextWrite();
    void upsert(const std::string& dittoID, docstore::Value::Map document, const char* failure,
                std::function<void()> finished);
    void cacheAuthoritativeDittoDocument(const std::string& dittoID, std::function<void()> finished);
    void arincDocumentUpdated(const std::string& dittoID, const std::string& briefingDittoID,
                              const std::string& fileName, const std::string& templateFileName,
                              const docstore::Value::Map& formData);
    void syncStateChanged(std::int64_t oldValue, std::int64_t newValue);

    Services m_services;
    docstore::Queries m_queries;
    docstore::Sync m_sync;
    std::shared_ptr<base::DispatchQueue> m_updateQueue;
    std::shared_ptr<base::DispatchQueue> m_operationQueue;
    std::shared_ptr<base::DispatchQueue> m_writeQueue;
    base::SequenceChecker m_mainSequence{"CRDittoArincDocumentXMLManager"};
    // The collection's subscription and live query, made at creation.
    std::shared_ptr<CRArincMirrorCollection> m_collection;
    // Holds the mirror weakly; made, called and dropped on the main queue only.
    std::shared_ptr<CRArincMirrorLocalChanges> m_localChanges;
    // On m_writeQueue only.
    std::deque<Write> m_writes;
    bool m_writing = false;
    // This device's own latest writes of each document, as they left it,
    // oldest first: the observer may still deliver an earlier one after a
    // later write was made. A delivery that matches one drops those before it.
    static constexpr std::size_t kOwnWritesKept = 16;
    std::mutex m_cacheMutex;
    std::map<std::string, std::deque<docstore::Value::Map>> m_temporaryCachedDittoDocuments;
    base::ObserverToken m_syncStateToken;
    base::ObserverToken m_updatedToken;
};

} // namespace corvane
