/*
 * Mirrors the files of local briefing documents in a peer store collection, one store document per
 * file with the file as attachment, and lets the newer modified date win. Set-up walks the local
 * documents first, publishing missing ones and fetching stored ones, then registers the
 * subscription and the observer. Local edits leave through updateDocument(); peer results enter
 * through resultArrived() and apply(), and attachmentEvent() writes the fetched file or sends the
 * local one back. Store answers, the last result and running fetches are handled on one serial
 * queue; the controller for local changes belongs to the main queue.
 */
#include "peersync/sharing/CRPeerBriefingDocumentCollection.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <tuple>

#include "base/RunLoop.h"
#include "base/UUID.h"
#include "briefings/model/ArincDocument.h"
#include "briefings/model/ArincEFF.h"
#include "briefings/model/ArincMappingSection.h"
#include "briefings/model/ArincSubFolder.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDocument.h"
#include "briefings/model/BriefingDocumentQueries.h"
#include "briefings/model/BriefingQueries.h"
#include "briefings/model/BriefingSection.h"
#include "briefings/model/CRBriefingUtilities.h"
#include "core/services/CRPersistency.h"
#include "docstore/Store.h"
#include "log/Log.h"
#include "server/CRSynchronizationManager.h"
#include "store/ManagedObjectContext.h"

namespace corvane {

namespace fs = std::filesystem;
using docstore::Value;

// Named: the unity build joins this file with the other collections'.
namespace briefingdocs {

const char* const kSelectAll = "SELECT * FROM CorvaneBriefingDocuments";
const char* const kSelectById = "SELECT * FROM CorvaneBriefingDocuments WHERE _id = :id";
// The writers rely on the merge: addDocument() writes the title and section file name but no file,
// updateDocument() the file but neither of those, and fields left out of one write keep their
// stored value.
const char* const kUpsert = "INSERT INTO CorvaneBriefingDocuments DOCUMENTS (:doc) ON ID CONFLICT DO MERGE";

// A missing key and a value that is not text both give an empty string, so callers need one test
// for "nothing usable here".
std::string textOf(const Value::Map& values, const std::string& key) {
    auto it = values.find(key);
    if (it == values.end()) return {};
    const std::string* text = it->second.asString();
    return text ? *text : std::string();
}
// A stored "modifiedDate": only a number counts.
std::optional<double> storedTime(const Value::Map& values) {
    auto it = values.find("modifiedDate");
    if (it == values.end()) return std::nullopt;
    if (auto d = it->second.asDouble()) return d;
    return std::nullopt;
}
// A document without a date counts as 0, so it loses against a positive peer time and ties with a
// peer that has no date.
double localTime(const BriefingDocument& document) {
    auto date = document.modifiedDate();
    return date ? date->timeIntervalSince1970() : 0.0;
}
// Empty when the document has no section, the section no mapping or the mapping no name. The
// result is part of the computed document id and is also what resultArrived() matches peer
// documents by, so both sides must derive it the same way.
std::string mappingFileName(const BriefingDocument& document) {
    const BriefingSection* section = document.section();
    const ArincMappingSection* mapping = section ? section->mappingSection() : nullptr;
    return mapping ? mapping->filename().value_or("") : std::string();
}
// One plain name: no folder, no way up, nothing hidden in it.
bool isPlainName(const std::string& name) {
    // The name is joined to a working folder. With an absolute right-hand side fs::path's
    // operator/ drops the folder, and ".." climbs out of it, so such names are refused:
    // "chart.pdf" passes, "../chart.pdf" and "/chart.pdf" do not.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}
// Null when the object is gone or of another type. The pointer belongs to the given context: use
// it inside that context's performAndWait() and carry the ObjectID, not the pointer, to later
// steps.
template <class T>
T* loaded(store::ManagedObjectContext& context, const store::ObjectID& id) {
    auto object = context.existingObjectWithID(id);
    return object ? dynamic_cast<T*>(*object) : nullptr;
}

} // namespace briefingdocs

// Stands between the controller and the collection so that the controller holds no owning
// reference: changes reach the collection through a weak pointer and are dropped once it is gone.
struct CRPeerBriefingDocumentCollection::LocalChanges final : store::FetchedResultsControllerDelegate {
    std::weak_ptr<CRPeerBriefingDocumentCollection> collection;
    std::unique_ptr<store::FetchedResultsController> controller;
    ~LocalChanges() override {
        // The controller was given a plain pointer to this object. This body runs before the
        // members are destroyed, so the delegate is cleared while both still exist.
        if (controller) controller->setDelegate(nullptr);
    }
    void controllerDidChangeObject(store::FetchedResultsController& c, store::ManagedObject* object,
                                   std::optional<store::IndexPath> from, store::ResultsChangeType type,
                                   std::optional<store::IndexPath> to) override {
        if (auto self = collection.lock()) self->controllerDidChangeObject(c, object, from, type, to);
    }
};

// The callbacks are built on weak_from_this(), which gives an empty pointer unless a shared_ptr
// owns the object. For the same reason nothing is registered in the constructor; setUpCollection()
// does that afterwards.
std::shared_ptr<CRPeerBriefingDocumentCollection> CRPeerBriefingDocumentCollection::create(Services services) {
    return std::shared_ptr<CRPeerBriefingDocumentCollection>(new CRPeerBriefingDocumentCollection(std::move(services)));
}

// The store must not be null, as its query and sync handles are taken here. They are read from
// m_services, not from the moved-from argument, so m_services has to be declared before them in
// the class.
CRPeerBriefingDocumentCollection::CRPeerBriefingDocumentCollection(Services services)
    : m_services(std::move(services)), m_queries(m_services.store->queries()), m_sync(m_services.store->sync()),
      m_queue(base::DispatchQueue::makeSerial("com.corvane.dittoBriefingDocumentObserver")) {
    m_services.store = nullptr; // the handles above outlive the store safely; the pointer would not
}

CRPeerBriefingDocumentCollection::~CRPeerBriefingDocumentCollection() {
    // The controller belongs to the main queue, also when the collection's
    // last owner is a store answer on its own queue: the main queue may be
    // telling it a change right now.
    if (m_localChanges && !base::RunLoop::isMainThread())
        base::DispatchQueue::main().async([changes = std::move(m_localChanges)] {});
}

// Climbs from the document through its ARINC document, sub-folder and EFF to the briefing; a
// missing link on the way gives null, which callers treat as "not part of a briefing".
Briefing* CRPeerBriefingDocumentCollection::briefingOf(const BriefingDocument& document) {
    const ArincDocument* arinc = document.arincDocument();
    const ArincSubFolder* folder = arinc ? arinc->subFolder() : nullptr;
    const ArincEFF* eff = folder ? folder->eff_() : nullptr;
    return eff ? eff->briefing_() : nullptr;
}

// Asks for a non-empty type other than "text/xml" and a briefing at the end of the chain. After a
// true answer briefingOf() can be dereferenced without a further test, which setUpDocuments() and
// controllerDidChangeObject() do.
bool CRPeerBriefingDocumentCollection::takesPart(const BriefingDocument& document) {
    const ArincDocument* arinc = document.arincDocument();
    auto type = arinc ? arinc->type() : std::nullopt;
    return type && !type->empty() && *type != "text/xml" && briefingOf(document);
}

// Joins the parts without separators: server path "a/b", mapping file "nav.xml" and ARINC id "D1"
// give "a/bnav.xmlD1". Devices find each other's document by this text, so changing its make-up
// would split one document into two. Empty without a briefing, server path or crID.
std::string CRPeerBriefingDocumentCollection::computedDocumentId(const BriefingDocument& document) {
    const Briefing* briefing = briefingOf(document);
    if (!briefing || !briefing->serverPath() || !briefing->crID()) return {};
    const ArincDocument* arinc = document.arincDocument();
    return *briefing->serverPath() + briefingdocs::mappingFileName(document) +
           (arinc ? arinc->id().value_or("") : std::string());
}

// The id of the briefing this document belongs to, not of the document itself. Without a stored id
// it is built as crID, "-" and server path, so "X1" and "a/b" give "X1-a/b"; peers look their
// briefing up by it.
std::string CRPeerBriefingDocumentCollection::briefingDocumentId(const BriefingDocument& document) {
    const Briefing* briefing = briefingOf(document);
    if (!briefing || !briefing->serverPath() || !briefing->crID()) return {};
    if (briefing->dittoID() && !briefing->dittoID()->empty()) return *briefing->dittoID();
    return *briefing->crID() + "-" + *briefing->serverPath();
}

// An id once set is kept, even if the parts it was computed from change later. The new id is set
// on the object alone; it lasts only if the caller's context is saved. An empty stored id counts
// as none and is computed again on the next call.
std::string CRPeerBriefingDocumentCollection::ensureDocumentId(BriefingDocument& document) {
    if (document.dittoID() && !document.dittoID()->empty()) return *document.dittoID();
    std::string id = computedDocumentId(document);
    document.setDittoID(id);
    return id;
}

// Finds where the document's file lies, or is to be written, in the briefing's working folder.
// Used both for publishing and for storing a fetched file, so the two directions agree on one
// path. No path without a briefing, an ARINC document, container paths or a plain file name.
std::optional<std::string> CRPeerBriefingDocumentCollection::localFilePath(const BriefingDocument& document) const {
    const Briefing* briefing = briefingOf(document);
    const ArincDocument* arinc = document.arincDocument();
    if (!briefing || !arinc || !m_services.paths) return std::nullopt;
    auto folder = briefing->temporaryFolderPath(*m_services.paths);
    const std::string file = arinc->file().value_or("");
    if (!folder || !briefingdocs::isPlainName(file)) return std::nullopt;
    const fs::path plain = fs::path(*folder) / file;
    // Lowers the extension alone, from the last dot on: "Chart.PDF" becomes "Chart.pdf". This
    // spelling serves the existence test below; it is not the path returned.
    std::string lower = file;
    if (auto dot = lower.rfind('.'); dot != std::string::npos)
        for (std::size_t i = dot; i < lower.size(); ++i)
            lower[i] = char(std::tolower(static_cast<unsigned char>(lower[i])));
    std::error_code ec;
    // If neither spelling is on disk, the answer is the plain path, without looking at the
    // section's generated file. That one is chosen only when the original is there and the section
    // is shown as PDF.
    if (!fs::exists(plain, ec) && !fs::exists(fs::path(*folder) / lower, ec)) return plain.string();
    const BriefingSection* section = document.section();
    if (section && section->viewerType() == std::string("PDF")) {
        auto generated = section->documentFile();
        if (generated && briefingdocs::isPlainName(*generated)) return (fs::path(*folder) / *generated).string();
    }
    return plain.string();
}

// Writes a time so that strtod() reads back the same double, since attachmentEvent() compares the
// parsed value with the local date and a rounded one would make equal versions look different.
std::string CRPeerBriefingDocumentCollection::decimalText(double seconds) {
    char buffer[64];
    // Whole numbers below 1e15 get one decimal, so 1700000000 becomes "1700000000.0" and not an
    // exponent form.
    if (std::isfinite(seconds) && seconds == std::floor(seconds) && std::fabs(seconds) < 1e15) {
        std::snprintf(buffer, sizeof buffer, "%.1f", seconds);
        return buffer;
    }
    // Takes the first precision that reads back unchanged: 1700000000.25 needs 12 digits.
    // Seventeen significant digits are enough for any finite double, so the loop ends with an
    // exact text at the latest there.
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buffer, sizeof buffer, "%.*g", precision, seconds);
        if (std::strtod(buffer, nullptr) == seconds) break;
    }
    return buffer;
}

// Publishes the descriptive fields without the file. A peer that receives just these finds no
// field under the file's name in apply() and fetches nothing until updateDocument() has added the
// attachment.
void CRPeerBriefingDocumentCollection::addDocument(const BriefingDocument& document) {
    const ArincDocument* arinc = document.arincDocument();
    const Briefing* briefing = briefingOf(document);
    Value::Map values;
    // Takes the id as stored on the object and computes none, so callers run ensureDocumentId()
    // first; with an empty id nothing is written.
    values["_id"] = Value(document.dittoID().value_or(""));
    values["briefingDittoID"] = Value(briefingDocumentId(document));
    values["crID"] = Value(computedDocumentId(document));
    values["documentTitle"] = Value(document.documentTitle());
    values["briefingServerPath"] = Value(briefing ? briefing->serverPath().value_or("") : std::string());
    values["briefingSectionFileName"] = Value(briefingdocs::mappingFileName(document));
    values["arincDocumentID"] = Value(arinc ? arinc->id().value_or("") : std::string());
    values["modifiedDate"] = Value(briefingdocs::localTime(document));
    if (values["_id"].asString()->empty()) return;
    m_queries.execute(briefingdocs::kUpsert, {{"doc", Value(std::move(values))}}, *m_queue,
                      [](base::Result<docstore::QueryResult> done) {
                          if (!done) LOG_INFO("Error adding: %@", done.error().localizedDescription());
                      });
}

// Compares one local document with its stored copy and moves the newer side over the older: it
// either hands the stored copy to apply() or publishes the local file. It hops to the serial queue
// itself, so the main queue and store callbacks can both call it.
void CRPeerBriefingDocumentCollection::updateDocument(const store::ObjectID& id) {
    std::weak_ptr<CRPeerBriefingDocumentCollection> weak = weak_from_this();
    m_queue->async([weak, id] {
        auto self = weak.lock();
        if (!self) return;
        auto child = self->m_services.persistency->createChildManagedObjectContext();
        if (!child) return;
        struct Collected {
            std::string id, briefingId, fileName, path, serverPath;
            double modified = 0;
            Value arincId;
        };
        // Plain values are copied out because the managed objects stay inside performAndWait()
        // while the query and the attachment answer later. It stays empty when the document, its
        // briefing or its file on disk is missing, and the update ends there.
        std::optional<Collected> c;
        child->performAndWait([&] {
            auto* document = briefingdocs::loaded<BriefingDocument>(*child, id);
            if (!document || !briefingOf(*document)) return;
            Collected out;
            out.id = document->dittoID() && !document->dittoID()->empty() ? *document->dittoID()
                                                                          : computedDocumentId(*document);
            out.briefingId = briefingDocumentId(*document);
            const ArincDocument* arinc = document->arincDocument();
            out.fileName = arinc ? arinc->file().value_or("") : std::string();
            out.modified = briefingdocs::localTime(*document);
            out.arincId = arinc && arinc->id() ? Value(*arinc->id()) : Value();
            out.serverPath = briefingOf(*document)->serverPath().value_or("");
            auto path = self->localFilePath(*document);
            std::error_code ec;
            if (!path || !fs::is_regular_file(*path, ec)) return; // nothing to publish
            out.path = *path;
            c = std::move(out);
        });
        if (!c || c->id.empty()) return;
        self->m_queries.execute(
            briefingdocs::kSelectById, {{"id", Value(c->id)}}, *self->m_queue,
            [weak, id, c = *c](base::Result<docstore::QueryResult> found) {
                auto self = weak.lock();
                if (!self) return;
                if (!found) {
                    LOG_INFO("updateDittoOperation error: %@", found.error().localizedDescription());
                    return;
                }
                // Without a stored copy the fields go in first; the file
                // follows at once, as over an older copy, so that a change
                // made before the first copy was stored is not left behind.
                if (found->empty()) {
                    // This child context is not saved; the id is set on its object so that
                    // addDocument() has one to write. The object is loaded anew because the
                    // earlier context belonged to the block that started the query.
                    if (auto child = self->m_services.persistency->createChildManagedObjectContext())
                        child->performAndWait([&] {
                            if (auto* document = briefingdocs::loaded<BriefingDocument>(*child, id)) {
                                ensureDocumentId(*document);
                                self->addDocument(*document);
                            }
                        });
                }
                Value::Map stored = found->empty() ? Value::Map{} : found->front().value();
                const double storedTime = briefingdocs::storedTime(stored).value_or(0.0);
                // Kept apart from the value, as a stored time of 0 and no stored time both read
                // 0.0 above.
                const bool storedKnown = briefingdocs::storedTime(stored).has_value();
                // With 200 stored and 100 local the peer's copy is newer and is applied. Without a
                // stored time the local date is measured against 0, so only a negative one gets
                // here.
                if ((storedKnown && storedTime > c.modified) || (!storedKnown && c.modified < 0)) {
                    if (auto child = self->m_services.persistency->createChildManagedObjectContext()) {
                        std::optional<store::ObjectID> briefingId;
                        child->performAndWait([&] {
                            if (auto* document = briefingdocs::loaded<BriefingDocument>(*child, id))
                                if (Briefing* b = briefingOf(*document)) briefingId = b->objectID();
                        });
                        if (briefingId) self->apply(std::move(stored), id, *briefingId);
                    }
                    return;
                }
                // Equal times mean both sides hold the same version, and sending it again would
                // only make peers fetch it once more. An undated document without a stored time
                // also stops here, its fields written but no file. What remains, such as 100
                // stored and 200 local, is published.
                if ((storedKnown && storedTime == c.modified) || (!storedKnown && c.modified == 0)) return;
                // The time travels with the attachment as well as in the document, because the
                // receiving side decides by the metadata of the file it really fetched. The
                // document is written in the callback, as it needs the finished token.
                self->m_queries.newAttachment(
                    c.path, {{"modifiedDate", decimalText(c.modified)}}, *self->m_queue,
                    [weak, c](base::Result<docstore::AttachmentToken> token) {
                        auto self = weak.lock();
                        if (!self) return;
                        if (!token) {
                            LOG_INFO("updateDittoOperation error: %@", token.error().localizedDescription());
                            return;
                        }
                        Value::Map values{{"_id", Value(c.id)},
                                          {"crID", Value(c.id)},
                                          {"briefingDittoID", Value(c.briefingId)},
                                          {"briefingServerPath", Value(c.serverPath)},
                                          {"arincDocumentID", c.arincId},
                                          {"modifiedDate", Value(c.modified)}};
                        // The attachment sits under a field named after the file itself, and
                        // apply() looks it up by the local document's file name. Both devices must
                        // therefore know the file by the same name.
                        if (!c.fileName.empty()) values[c.fileName] = Value(*token);
                        self->m_queries.execute(briefingdocs::kUpsert, {{"doc", Value(std::move(values))}},
                                                *self->m_queue, [](base::Result<docstore::QueryResult> done) {
                                                    if (!done)
                                                        LOG_INFO("updateDittoOperation error: %@",
                                                                 done.error().localizedDescription());
                                                });
                    });
            });
    });
}

// Prepares the local side first and starts listening to peers last: the controller, the sync state
// observation, the walk over the local documents, then subscription and observer. It may run
// again, as reloadCollection() does.
void CRPeerBriefingDocumentCollection::setUpCollection() {
    m_sequence.check();
    // Made once and kept over later set-ups. Without a main context none is made, and the next
    // set-up tries again.
    if (!m_localChanges && m_services.persistency->managedObjectContext()) {
        store::FetchRequest request(BriefingDocument::kEntityName);
        request.setSortDescriptors({store::SortDescriptor("crUIID", false)});
        auto changes = std::make_shared<LocalChanges>();
        changes->collection = weak_from_this();
        changes->controller = std::make_unique<store::FetchedResultsController>(
            std::move(request), m_services.persistency->managedObjectContext());
        if (auto fetched = changes->controller->performFetch(); !fetched)
            LOG_INFO("Failed to fetch entities: %@", fetched.error().localizedDescription());
        else
            changes->controller->setDelegate(changes.get());
        m_localChanges = std::move(changes);
    }
    if (m_services.synchronizationState && !m_syncStateObservation) {
        std::weak_ptr<CRPeerBriefingDocumentCollection> weak = weak_from_this();
        m_syncStateObservation =
            m_services.synchronizationState->observeSyncState([weak](std::int64_t oldValue, std::int64_t newValue) {
                // Acts only on the step out of Running. Local changes made during a run are
                // skipped by controllerDidChangeObject(), and this is where they are caught up
                // with.
                if (oldValue != CRSynchronizationManager::Running || newValue == CRSynchronizationManager::Running)
                    return;
                if (auto self = weak.lock()) self->reconcileAfterSynchronization();
            });
    }
    std::weak_ptr<CRPeerBriefingDocumentCollection> weak = weak_from_this();
    // setUpDocuments() calls this on the serial queue, hence the hop to the main queue before the
    // subscription is replaced.
    auto registerAll = [weak] {
        base::DispatchQueue::main().async([weak] {
            if (auto self = weak.lock()) {
                self->registerSubscription();
                self->registerObserver();
            }
        });
    };
    auto child = m_services.persistency->createChildManagedObjectContext();
    // Without a child context the walk is left out, but peers' documents are still subscribed to
    // and observed.
    if (!child) return registerAll();
    m_queue->async([weak, child, registerAll] {
        auto self = weak.lock();
        if (!self) return;
        std::vector<store::ObjectID> ids;
        child->performAndWait([&] {
            auto documents =
                coredata::BriefingDocumentQueries::unArchivedAndUnFinalizedBriefingDocumentsInManagedObjectContext(
                    *child);
            if (documents)
                for (BriefingDocument* d : *documents) ids.push_back(d->objectID());
        });
        self->setUpDocuments(std::move(ids), 0, registerAll);
    });
}

// One document after the other, each waiting for its query (on m_queue).
void CRPeerBriefingDocumentCollection::setUpDocuments(std::vector<store::ObjectID> documents, std::size_t next,
                                                      std::function<void()> done) {
    // The end of the walk, reached at once with an empty list; here the subscription and the
    // observer get registered.
    if (next >= documents.size()) return done();
    auto child = m_services.persistency->createChildManagedObjectContext();
    if (!child) return setUpDocuments(std::move(documents), next + 1, std::move(done));
    std::string id;
    std::optional<store::ObjectID> briefingId;
    child->performAndWait([&] {
        auto* document = briefingdocs::loaded<BriefingDocument>(*child, documents[next]);
        if (!document || !takesPart(*document)) return;
        // The id is set in this child only. The same context is captured by the callback below and
        // saved there, after the store has answered.
        id = ensureDocumentId(*document);
        briefingId = briefingOf(*document)->objectID();
    });
    if (id.empty() || !briefingId) return setUpDocuments(std::move(documents), next + 1, std::move(done));
    std::weak_ptr<CRPeerBriefingDocumentCollection> weak = weak_from_this();
    // Copied here because the capture below moves the list away.
    auto documentId = documents[next];
    m_queries.execute(briefingdocs::kSelectById, {{"id", Value(id)}}, *m_queue,
                      [weak, child, documentId, briefingId = *briefingId, documents = std::move(documents), next,
                       done = std::move(done)](base::Result<docstore::QueryResult> found) mutable {
                          auto self = weak.lock();
                          // The walk ends here without calling `done`, so a collection that is
                          // gone registers nothing.
                          if (!self) return;
                          if (!found) {
                              LOG_INFO("setupDittoCollectionOperation error: %@", found.error().localizedDescription());
                          } else {
                              // No times are compared at this point: apply() starts the fetch, and
                              // attachmentEvent() decides between the two versions once the file
                              // is there.
                              if (!found->empty()) self->apply(found->front().value(), documentId, briefingId);
                              child->performAndWait([&] {
                                  if (found->empty())
                                      if (auto* document = briefingdocs::loaded<BriefingDocument>(*child, documentId))
                                          self->addDocument(*document);
                                  if (auto saved = self->m_services.persistency->saveChildContext(child); !saved)
                                      LOG_INFO("[PeerStore] Could not keep a document id: %@",
                                               saved.error().localizedDescription());
                              });
                          }
                          // Reached after a failed query too, so one document's error does not
                          // keep the following ones, or the registration, from happening.
                          self->setUpDocuments(std::move(documents), next + 1, std::move(done));
                      });
}

// Catches up after a server run by sending each participating document through updateDocument().
// Both directions are covered: a file changed by the run goes out, and a newer peer copy comes in.
// Does nothing while peer sync is off or no switch was supplied.
void CRPeerBriefingDocumentCollection::reconcileAfterSynchronization() {
    std::weak_ptr<CRPeerBriefingDocumentCollection> weak = weak_from_this();
    m_queue->async([weak] {
        auto self = weak.lock();
        if (!self || !self->m_services.peerSyncEnabled || !self->m_services.peerSyncEnabled()) return;
        auto child = self->m_services.persistency->createChildManagedObjectContext();
        if (!child) return;
        std::vector<store::ObjectID> ids;
        child->performAndWait([&] {
            auto documents =
                coredata::BriefingDocumentQueries::unArchivedAndUnFinalizedBriefingDocumentsInManagedObjectContext(
                    *child);
            if (documents)
                for (BriefingDocument* d : *documents)
                    if (takesPart(*d)) ids.push_back(d->objectID());
        });
        // Each document decides as an update would: the older copy gives way.
        for (const store::ObjectID& id : ids) self->updateDocument(id);
    });
}

void CRPeerBriefingDocumentCollection::registerSubscription() {
    auto subscription = m_sync.registerSubscription(briefingdocs::kSelectAll);
    // Replaces the former subscription; if registering fails, none is held.
    m_subscription = subscription ? std::move(*subscription) : nullptr;
}

void CRPeerBriefingDocumentCollection::registerObserver() {
    std::weak_ptr<CRPeerBriefingDocumentCollection> weak = weak_from_this();
    m_queue->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        // Done on the serial queue, where results are handled, so the reset of the observer and of
        // the last result cannot fall into the middle of a running resultArrived().
        self->m_observer.reset();
        self->m_previous.clear(); // the first result counts every document as new
        auto observer = self->m_queries.registerObserver(briefingdocs::kSelectAll, {}, *self->m_queue,
                                                         [weak](const docstore::QueryResult& result) {
                                                             if (auto self = weak.lock()) self->resultArrived(result);
                                                         });
        if (observer) self->m_observer = std::move(*observer);
    });
}

// The observer's removal is queued before the work of setUpCollection(), so on the serial queue it
// is gone before the documents are walked. registerObserver() then makes a new one that sees the
// whole collection as new.
void CRPeerBriefingDocumentCollection::reloadCollection() {
    std::weak_ptr<CRPeerBriefingDocumentCollection> weak = weak_from_this();
    m_queue->async([weak] {
        if (auto self = weak.lock()) self->m_observer.reset();
    });
    setUpCollection();
}

// Drops the subscription at once, and the observer and running fetches on the serial queue that
// owns them. The controller and the sync state observation stay; their handlers ask
// peerSyncEnabled() before they act.
void CRPeerBriefingDocumentCollection::stopObserving() {
    m_subscription.reset();
    std::weak_ptr<CRPeerBriefingDocumentCollection> weak = weak_from_this();
    m_queue->async([weak] {
        if (auto self = weak.lock()) {
            self->m_observer.reset();
            for (auto& [key, fetcher] : self->m_fetchers) fetcher->stop();
            self->m_fetchers.clear();
        }
    });
}

void CRPeerBriefingDocumentCollection::whenIdle(std::function<void()> done) {
    // A block at the end of a serial queue runs after the ones queued before it. Work that a store
    // answer queues later is not waited for.
    m_queue->async([done = std::move(done)] { base::DispatchQueue::main().async(done); });
}

// Publishes changes of this device as they happen: an insert asks the store first, an update goes
// to updateDocument(), and other kinds of change are passed over.
void CRPeerBriefingDocumentCollection::controllerDidChangeObject(store::FetchedResultsController&,
                                                                 store::ManagedObject* object,
                                                                 std::optional<store::IndexPath>,
                                                                 store::ResultsChangeType type,
                                                                 std::optional<store::IndexPath>) {
    m_sequence.check();
    auto* document = dynamic_cast<BriefingDocument*>(object);
    if (!document || !m_services.peerSyncEnabled || !m_services.peerSyncEnabled()) return;
    // A server run can change many documents at once; they are left alone here and compared
    // together in reconcileAfterSynchronization() when the run ends.
    if (m_services.synchronizationState &&
        m_services.synchronizationState->syncState() == CRSynchronizationManager::Running)
        return;
    if (!takesPart(*document)) return;
    const std::string id = ensureDocumentId(*document);
    Briefing* briefing = briefingOf(*document);
    if (id.empty()) return;
    if (type == store::ResultsChangeType::Insert) {
        std::weak_ptr<CRPeerBriefingDocumentCollection> weak = weak_from_this();
        m_queries.execute(briefingdocs::kSelectById, {{"id", Value(id)}}, *m_queue,
                          [weak, documentId = document->objectID(),
                           briefingId = briefing->objectID()](base::Result<docstore::QueryResult> found) {
                              auto self = weak.lock();
                              if (!self) return;
                              if (!found) {
                                  LOG_INFO("controller insert error: %@", found.error().localizedDescription());
                                  return;
                              }
                              // A peer may have stored this document already. Its copy is then
                              // fetched and compared instead of being overwritten by the fields of
                              // the new local object.
                              if (!found->empty()) return self->apply(found->front().value(), documentId, briefingId);
                              if (auto child = self->m_services.persistency->createChildManagedObjectContext())
                                  child->performAndWait([&] {
                                      if (auto* d = briefingdocs::loaded<BriefingDocument>(*child, documentId)) {
                                          ensureDocumentId(*d);
                                          self->addDocument(*d);
                                      }
                                  });
                          });
    } else if (type == store::ResultsChangeType::Update) {
        // A briefing marked out of sync is held back in both directions here: its updates are not
        // published, and resultArrived() skips peer documents that belong to it.
        if (!briefing->dittoOutOfSync().value_or(false)) updateDocument(document->objectID());
    }
}

// Each delivery holds the whole collection, so the changes are found by comparing it with the last
// one by "_id". New and differing documents are matched to local ones and applied; removed ones
// are logged and leave the local files as they are.
void CRPeerBriefingDocumentCollection::resultArrived(const docstore::QueryResult& result) {
    std::map<std::string, Value::Map> current;
    std::vector<const Value::Map*> changed;
    for (const docstore::QueryItem& item : result) {
        const std::string id = briefingdocs::textOf(item.value(), "_id");
        if (!id.empty()) current[id] = item.value();
    }
    for (const auto& [id, values] : current) {
        auto before = m_previous.find(id);
        // Points into `current`, which must therefore stay in place until the changed documents
        // are handled.
        if (before == m_previous.end() || before->second != values) changed.push_back(&values);
    }
    for (const auto& [id, values] : m_previous)
        if (!current.count(id))
            LOG_INFO("Ditto briefing document query removed row _id=%@ (nothing local changes)", id);
    if (!changed.empty()) {
        auto child = m_services.persistency->createChildManagedObjectContext();
        if (!child) return; // seen again with the next delivery
        std::vector<std::tuple<Value::Map, store::ObjectID, store::ObjectID>> applies;
        child->performAndWait([&] {
            for (const Value::Map* values : changed) {
                const std::string briefingId = briefingdocs::textOf(*values, "briefingDittoID");
                if (briefingId.empty()) continue;
                Briefing* briefing =
                    coredata::BriefingQueries::briefingForDittoIDManagedObjectContext(briefingId, *child);
                if (!briefing || briefing->dittoOutOfSync().value_or(false)) continue;
                const std::string sectionFile = briefingdocs::textOf(*values, "briefingSectionFileName");
                // The match is by section, so several documents can qualify. If a section holds
                // "a.pdf" and "b.pdf" and the peer document carries a field "b.pdf", both are
                // passed on, but apply() finds an attachment only for the second.
                for (BriefingDocument* candidate : briefing->allBriefingDocuments())
                    if (briefingdocs::mappingFileName(*candidate) == sectionFile && takesPart(*candidate))
                        applies.emplace_back(*values, candidate->objectID(), briefing->objectID());
            }
        });
        for (auto& [values, document, briefing] : applies) apply(std::move(values), document, briefing);
    }
    // Replaced last: the return above, taken when no context could be made, leaves the old result
    // in place so that the same differences are found again.
    m_previous = std::move(current);
}

// Starts fetching the file a peer document carries for one local document. It changes no file and
// no date; that waits for attachmentEvent(). Call it on the serial queue, since it touches
// m_fetchers.
void CRPeerBriefingDocumentCollection::apply(Value::Map values, store::ObjectID documentId,
                                             store::ObjectID briefingId) {
    auto child = m_services.persistency->createChildManagedObjectContext();
    if (!child) return;
    std::optional<docstore::AttachmentToken> token;
    std::string key, generated;
    child->performAndWait([&] {
        auto* document = briefingdocs::loaded<BriefingDocument>(*child, documentId);
        auto* briefing = briefingdocs::loaded<Briefing>(*child, briefingId);
        if (!document || !briefing) return;
        const ArincDocument* arinc = document->arincDocument();
        const BriefingSection* section = document->section();
        if (!arinc || !arinc->id() || !section || !section->documentFile() || !briefing->crID() ||
            !briefing->serverPath())
            return;
        const std::string file = arinc->file().value_or("");
        key = ensureDocumentId(*document);
        generated = *section->documentFile();
        // The field is named after the local document's file. If it is missing or holds no
        // attachment, there is no token and nothing is fetched.
        auto it = values.find(file);
        if (file.empty() || it == values.end()) return;
        token = it->second.asAttachment();
        if (auto saved = m_services.persistency->saveChildContext(child); !saved)
            LOG_INFO("Error saving context in assignValuesSafely: %@", saved.error().localizedDescription());
    });
    if (!token || key.empty()) return;
    // The announced size is checked before a byte is fetched; a negative length is refused like
    // one above the limit.
    if (token->len < 0 || token->len > kMaxAttachmentBytes) {
        LOG_INFO("[PeerStore] The file of briefing document %@ is too large to fetch (%@ bytes)", key,
                 std::to_string(token->len));
        return;
    }
    std::weak_ptr<CRPeerBriefingDocumentCollection> weak = weak_from_this();
    auto fetcher = m_queries.fetchAttachment(
        *token, *m_queue, [weak, key, values, documentId, generated](const docstore::FetchEvent& event) {
            if (auto self = weak.lock()) self->attachmentEvent(key, event, values, documentId, generated);
        });
    // A newer fetch for the same document replaces the one running.
    if (auto running = m_fetchers.find(key); running != m_fetchers.end()) running->second->stop();
    m_fetchers[key] = std::move(fetcher);
}

// Handles the events of one fetch on the serial queue. Progress is passed on and the fetch stays
// registered; a deleted, failed or completed one is taken out of m_fetchers. On completion the
// times decide whether the file is written or the local one is published.
void CRPeerBriefingDocumentCollection::attachmentEvent(const std::string& key, const docstore::FetchEvent& event,
                                                       const Value::Map& values, const store::ObjectID& documentId,
                                                       const std::string& generatedFile) {
    // Captured as a plain pointer by the blocks sent to the main queue, so the notification center
    // must outlive them. Without one the work is done silently.
    base::NotificationCenter* notifications = m_services.notifications;
    if (std::holds_alternative<docstore::FetchProgress>(event)) {
        if (notifications)
            base::DispatchQueue::main().async(
                [notifications, generatedFile] { notifications->post(kProgressUpdated, nullptr, generatedFile); });
        return;
    }
    if (std::holds_alternative<docstore::FetchDeleted>(event)) {
        m_fetchers.erase(key);
        return;
    }
    if (auto* failed = std::get_if<docstore::FetchFailed>(&event)) {
        LOG_INFO("Error fetching attachment: %@", failed->error.localizedDescription());
        m_fetchers.erase(key);
        return;
    }
    const auto& completed = std::get<docstore::FetchCompleted>(event);
    m_fetchers.erase(key);
    if (notifications)
        base::DispatchQueue::main().async([notifications] { notifications->post(kSynchronizeFinished); });
    double peerTime = 0;
    if (auto it = completed.metadata.find("modifiedDate"); it != completed.metadata.end()) {
        char* end = nullptr;
        double parsed = std::strtod(it->second.c_str(), &end);
        // The whole text must be a finite number: "1700000000.0" is taken, while "12x", an empty
        // text or "nan" leave the time at 0, which cannot win against a dated local file.
        if (end && *end == '\0' && !it->second.empty() && std::isfinite(parsed)) peerTime = parsed;
    }
    auto child = m_services.persistency->createChildManagedObjectContext();
    if (!child) return;
    bool written = false, republish = false;
    child->performAndWait([&] {
        auto* document = briefingdocs::loaded<BriefingDocument>(*child, documentId);
        if (!document) return;
        // Read again now, because the local document may have changed while the fetch ran. Peer
        // 200 against local 100 writes the file, 100 against 200 publishes the local one, and
        // equal times do neither.
        const double local = briefingdocs::localTime(*document);
        if (peerTime > local) {
            auto path = localFilePath(*document);
            if (!path) return;
            if (Briefing* briefing = briefingOf(*document); briefing && m_services.paths) {
                std::error_code ec;
                auto folder = briefing->temporaryFolderPath(*m_services.paths);
                if (folder && !fs::is_directory(*folder, ec))
                    CRBriefingUtilities::updateTemporaryFolderForBriefing(*m_services.paths, *briefing);
            }
            if (!writeFile(*path, completed.filePath)) return; // the time stays: fetched again next time
            // The date is set after the file was written and comes from the document's field.
            // updateDocument() fills that field and the attachment's metadata from the same value,
            // so afterwards both sides compare as equal.
            document->setModifiedDate(
                base::Date::fromTimeIntervalSince1970(briefingdocs::storedTime(values).value_or(0.0)));
            if (auto saved = m_services.persistency->saveChildContext(child); !saved) {
                LOG_INFO("Error saving context in attachment completion: %@", saved.error().localizedDescription());
                return;
            }
            written = true;
        } else if (peerTime < local) {
            republish = true;
        }
    });
    if (written && notifications)
        base::DispatchQueue::main().async([notifications] { notifications->post(kCollectionUpdated); });
    // Done after the block has ended, as updateDocument() queues its own work with its own
    // context. It queries the store again, so it acts on the stored time of that moment.
    if (republish) updateDocument(documentId);
}

// Replaces the target with a copy of the source and answers whether that worked; the source is
// left in place. On false the caller keeps the old date.
bool CRPeerBriefingDocumentCollection::writeFile(const std::string& path, const fs::path& source) {
    // Beside the file, then renamed over it: the old file stays whole until
    // the new one is.
    const fs::path target(path);
    // The random part gives each write a partial file of its own, such as
    // ".chart.pdf.<uuid>.part". It lies in the target's folder because a rename works within one
    // file system.
    const fs::path partial =
        target.parent_path() / ("." + target.filename().string() + "." + base::UUID::random().uuidString() + ".part");
    std::error_code ec;
    // A failure here is not tested by itself: if the folder is missing, the copy into it fails as
    // well and sets the code that is tested.
    fs::create_directories(target.parent_path(), ec);
    fs::copy_file(source, partial, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(partial, target, ec);
    if (ec) {
        LOG_INFO("Local File cannot be created: %@", ec.message());
        // A code of its own, because a partial file that was never made or cannot be removed does
        // not change the answer.
        std::error_code ignored;
        fs::remove(partial, ignored);
        return false;
    }
    return true;
}

} // namespace corvane
