/*
 * Mirrors the device's briefing definitions into a document collection shared with peers and takes
 * newer or equal peer values back. Work starts in two places: a change reported by the fetched
 * results controller, and the end of a synchronisation run, when reconcile goes through the
 * definitions one after another. Both look the document up by id and then publish, push with the
 * archive attached, or apply the peer's values in a child context. Lookups answer on the main
 * queue and write results on a private serial queue. Callbacks hold the object weakly and do
 * nothing once it is gone.
 */
#include "peersync/transfers/CRPeerBriefingDefinitionCollection.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <utility>

#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/BriefingQueries.h"
#include "core/services/CRDateFormatter.h"
#include "core/services/CRPersistency.h"
#include "docstore/Store.h"
#include "log/Log.h"
#include "server/CRSynchronizationManager.h"
#include "store/ManagedObjectContext.h"

namespace corvane {

namespace fs = std::filesystem;
using docstore::Value;
using Self = CRPeerBriefingDefinitionCollection;

namespace {

const char* const kDefinitionsSelectAll = "SELECT * FROM CorvaneBriefingDefinitions";
const char* const kDefinitionById = "SELECT * FROM CorvaneBriefingDefinitions WHERE _id = :id";
// Merging leaves fields alone that the new document does not carry, so publishing values without
// an attachment keeps one sent earlier.
const char* const kDefinitionUpsert = "INSERT INTO CorvaneBriefingDefinitions DOCUMENTS (:doc) ON ID CONFLICT DO MERGE";
const char* const kDefinitionEvict = "EVICT FROM CorvaneBriefingDefinitions WHERE _id = :id";
// While the synchronisation state has this value local changes are not written; leaving it can
// start reconcile.
constexpr std::int64_t kRunning = 2;

// A missing key and a value that is not text both give empty text, which the callers read as "not
// given".
std::string definitionText(const Value::Map& document, const char* key) {
    auto it = document.find(key);
    if (it == document.end()) return {};
    const std::string* text = it->second.asString();
    return text ? *text : std::string();
}

std::optional<base::Date> dateOf(const Value::Map& document, const char* key) {
    const std::string text = definitionText(document, key);
    if (text.empty()) return std::nullopt;
    return CRDateFormatter::synchronizer20DateFormatterCreateDateFromString(text);
}

// A missing date becomes a null value, not empty text.
Value dateValue(const std::optional<base::Date>& date) {
    return date ? Value(CRDateFormatter::synchronizer20DateFormatterCreateStringFromDate(*date)) : Value();
}

// A later date than the other; a present date is later than a missing one.
bool isLater(const std::optional<base::Date>& a, const std::optional<base::Date>& b) {
    // Two equal dates, or two missing ones, are not later in either direction; in reconcileNext
    // such a tie goes to the peer.
    if (!a) return false;
    return !b || *a > *b;
}

// Exactly 32 hexadecimal digits in either case. The unsigned char matters, since isxdigit is
// undefined for negative values.
bool isDefinitionPackageHash(const std::string& hash) {
    return hash.size() == 32 &&
           std::all_of(hash.begin(), hash.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// A server path names a place relative to the server's root: one that is
// absolute or climbs out with ".." is refused.
bool isAcceptableServerPath(const std::string& path) {
    // An embedded null character is refused too, because file calls taking C strings would cut the
    // path there.
    if (path.empty() || path.front() == '/' || path.front() == '\\' || path.find('\0') != std::string::npos)
        return false;
    // Checks segment by segment, splitting at both kinds of slash. "a/../b" gives "a", "..", "b"
    // and is refused, while "a..b/c" passes because no whole segment is "..". A trailing slash
    // only yields an empty last segment.
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos) end = path.size();
        if (end - start == 2 && path.compare(start, 2, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

} // namespace

// Collects the names of all lacking services, so that one error reports them together. The
// constructor uses the store without a test and relies on this check. The object must be owned by
// a shared_ptr, since its callbacks are built on weak_from_this.
base::Result<std::shared_ptr<Self>> Self::create(Services services) {
    std::string missing;
    if (!services.store) missing += " store";
    if (!services.persistency) missing += " persistency";
    if (services.paths.corvaneBriefingsFolderPath().empty()) missing += " paths";
    if (!services.synchronizationState) missing += " synchronizationState";
    if (!services.peerSyncEnabled) missing += " peerSyncEnabled";
    if (!missing.empty()) return base::Error("CorvaneDomain", 1, "The briefing definition mirror lacks:" + missing);
    return std::shared_ptr<Self>(new Self(std::move(services)));
}

// The query and sync handles are taken from the moved-in services, so m_services has to be
// initialised before them.
Self::CRPeerBriefingDefinitionCollection(Services services)
    : m_services(std::move(services)),
      m_queries(m_services.store->queries()),
      m_sync(m_services.store->sync()),
      m_queue(base::DispatchQueue::makeSerial("com.corvane.dittoBriefingDefinitionObserver")) {
    m_services.store = nullptr; // the store's handles above outlive it safely; the pointer would not
}

// Detaches first, so that the controller cannot call into an object being destroyed.
Self::~CRPeerBriefingDefinitionCollection() {
    if (m_results) m_results->setDelegate(nullptr);
}

// MARK: Values

std::optional<std::string> Self::makeDocumentId(const BriefingDefinition& definition) {
    // Without a crID there is no id. A missing version guid leaves the hyphen at the end, so crID
    // "D7" alone gives "D7-".
    const auto crID = definition.crID();
    if (!crID || crID->empty()) return std::nullopt;
    return *crID + "-" + definition.versionGuid().value_or("");
}

// An id once given is kept, even if crID or guid change later, so the definition stays tied to its
// document. A new id is only set on the object; saving it is up to the caller.
std::optional<std::string> Self::ensureDocumentId(BriefingDefinition& definition) {
    if (auto id = definition.dittoID(); id && !id->empty()) return id;
    auto id = makeDocumentId(definition);
    if (id) definition.setDittoID(*id);
    return id;
}

// The date by which a definition's age is judged, both in comparisons with a document and in the
// document it publishes.
std::optional<base::Date> Self::effectiveModificationDate(const BriefingDefinition& definition) {
    return definition.modificationDate() ? definition.modificationDate() : definition.creationDate();
}

Value::Map Self::makeDocument(const BriefingDefinition& definition, bool forUpdate) {
    // A missing text is sent as empty text in an update and as null otherwise. publish refuses a
    // null id or crID, so a new record lacking either is not written.
    auto text = [forUpdate](const std::optional<std::string>& value) {
        return value ? Value(*value) : (forUpdate ? Value("") : Value());
    };
    Value::Map document;
    document["_id"] = text(definition.dittoID());
    document[kCrID] = text(definition.crID());
    document[kVersionGuid] = Value(definition.versionGuid().value_or(""));
    document[kCreationDate] = dateValue(definition.creationDate());
    // Carries the creation date for a definition that was never modified, so peers still find a
    // date to compare.
    document[kModificationDate] = dateValue(effectiveModificationDate(definition));
    document[kDisplayName] = text(definition.displayName());
    document[kServerPath] = text(definition.serverPath());
    document[kPackageHash] = text(definition.packageHash());
    return document;
}

// Being later than either date is enough. A local date of 10 May against a document created on 1
// May and modified on 10 May answers true through the creation date. Without a local date the
// answer is false.
bool Self::sendsArchive(const std::optional<base::Date>& local, const Value::Map& document) {
    return isLater(local, dateOf(document, kCreationDate)) || isLater(local, dateOf(document, kModificationDate));
}

// The creation date is used only when the modification text is missing or empty; a modification
// text that cannot be read is not replaced by it.
std::optional<base::Date> Self::peerDate(const Value::Map& document) {
    if (!definitionText(document, kModificationDate).empty()) return dateOf(document, kModificationDate);
    return dateOf(document, kCreationDate);
}

// Copies the values without asking which side is newer; callers settle that first. The document's
// "_id" is not taken, so the local document id stays.
bool Self::assignValues(const Value::Map& document, BriefingDefinition& definition) {
    bool changed = false;
    // An empty peer value never clears a local one. A value that is too long or not acceptable is
    // logged and skipped, and the remaining fields are still taken.
    auto take = [&](const char* key, const std::optional<std::string>& local, auto&& set,
                    const std::function<bool(const std::string&)>& acceptable) {
        const std::string value = definitionText(document, key);
        if (value.empty() || value == local) return;
        if (value.size() > kMaxTextLength || !acceptable(value)) {
            LOG_INFO("[PeerStore] The %@ of peer definition %@ was not taken", key, definitionText(document, "_id"));
            return;
        }
        set(value);
        changed = true;
    };
    const auto any = [](const std::string&) { return true; };
    take(kCrID, definition.crID(), [&](const std::string& v) { definition.setCrID(v); }, any);
    // A definition without a version guid keeps none.
    if (definition.versionGuid())
        take(kVersionGuid, definition.versionGuid(), [&](const std::string& v) { definition.setVersionGuid(v); }, any);
    take(kDisplayName, definition.displayName(), [&](const std::string& v) { definition.setDisplayName(v); }, any);
    take(kServerPath, definition.serverPath(), [&](const std::string& v) { definition.setServerPath(v); },
         isAcceptableServerPath);
    take(kPackageHash, definition.packageHash(), [&](const std::string& v) { definition.setPackageHash(v); },
         isDefinitionPackageHash);
    // A missing or unreadable date leaves the local one; any other differing date is taken, even
    // an earlier one.
    if (auto created = dateOf(document, kCreationDate); created && created != definition.creationDate()) {
        definition.setCreationDate(*created);
        changed = true;
    }
    if (auto modified = dateOf(document, kModificationDate); modified && modified != definition.modificationDate()) {
        definition.setModificationDate(*modified);
        changed = true;
    }
    return changed;
}

// MARK: Set-up

void Self::setUpCollection() {
    m_sequence.check();
    // A failed registration leaves no subscription, and the set-up goes on. Calling this again
    // replaces the subscription, while an existing controller and state observation are kept.
    auto subscription = m_sync.registerSubscription(kDefinitionsSelectAll);
    m_subscription = subscription ? std::move(*subscription) : nullptr;
    if (!m_results) {
        auto main = m_services.persistency->managedObjectContext();
        if (main) {
            store::FetchRequest request(BriefingDefinition::kEntityName);
            request.setSortDescriptors({store::SortDescriptor("crID", false)});
            m_results = std::make_unique<store::FetchedResultsController>(request, main);
            if (auto fetched = m_results->performFetch(); !fetched) {
                // The local side stays off; peer sync goes on without it.
                LOG_ERROR("[PeerStore] Failed to fetch entities: %@", fetched.error().localizedDescription());
                m_results.reset();
            } else {
                // Set only after a successful fetch, so changes are reported against a loaded
                // list.
                m_results->setDelegate(this);
            }
        }
    }
    if (!m_syncStateObservation) {
        // This object holds the observation, so a strong reference in its callback would keep the
        // object alive for good. The hop to the main queue puts syncStateChanged on the queue
        // where lookups answer.
        std::weak_ptr<Self> weak = weak_from_this();
        m_syncStateObservation =
            m_services.synchronizationState->observeSyncState([weak](std::int64_t oldValue, std::int64_t newValue) {
                base::DispatchQueue::main().async([weak, oldValue, newValue] {
                    if (auto self = weak.lock()) self->syncStateChanged(oldValue, newValue);
                });
            });
    }
}

// Clears the members that setUpCollection tests, so observing can be set up again afterwards.
void Self::stopObserving() {
    m_sequence.check();
    m_subscription.reset();
    if (m_results) m_results->setDelegate(nullptr);
    m_results.reset();
    m_syncStateObservation.reset();
}

// Gates the controller's changes only. Definitions inserted or updated during a run are compared
// with the collection by reconcile once it ends.
bool Self::mayWrite() const {
    return m_services.peerSyncEnabled() && m_services.synchronizationState->syncState() != kRunning;
}

// The queue is serial, so `done` comes after the write results already queued there, and then runs
// on the main queue. Lookups answer on the main queue and are not waited for.
void Self::whenIdle(std::function<void()> done) {
    m_queue->async([done = std::move(done)] { base::DispatchQueue::main().async(done); });
}

// MARK: Store work

void Self::lookUp(const std::string& id, std::function<void(std::optional<Value::Map>)> found, const char* failureText) {
    // `found` gets the document, or nullopt when there is none. After a failure it is not called
    // at all, so the caller's chain ends with the log line. failureText is kept as a bare pointer
    // until the answer comes, so pass a string literal.
    std::weak_ptr<Self> weak = weak_from_this();
    m_queries.execute(kDefinitionById, {{"id", Value(id)}}, base::DispatchQueue::main(),
                      [weak, found = std::move(found), failureText](const base::Result<docstore::QueryResult>& result) {
                          if (!weak.lock()) return;
                          if (!result) {
                              LOG_INFO("%@%@", failureText, result.error().localizedDescription());
                              return;
                          }
                          if (result->empty()) return found(std::nullopt);
                          found(result->front().value());
                      });
}

// Taken by value because the test may add a missing key as null and the document is then moved
// into the query. The result arrives on m_queue, where whenIdle queues behind it.
void Self::publish(Value::Map document) {
    if (document["_id"].isNull() || document[kCrID].isNull()) return;
    m_queries.execute(kDefinitionUpsert, {{"doc", Value(std::move(document))}}, *m_queue,
                      [](const base::Result<docstore::QueryResult>& written) {
                          if (!written) LOG_INFO("error during adding: %@", written.error().localizedDescription());
                      });
}

// Publishes the current values of a definition whose archive is on this device, and attaches the
// archive when the collection's document is older. The object is fetched anew by its id, as it may
// have gone since the push was asked for.
void Self::pushUpdate(const store::ObjectID& objectId) {
    auto main = m_services.persistency->managedObjectContext();
    if (!main) return;
    auto object = main->existingObjectWithID(objectId);
    auto* definition = object ? dynamic_cast<BriefingDefinition*>(*object) : nullptr;
    if (!definition || !definition->crID()) return;
    const auto archive = definition->localPath(m_services.paths);
    // With an error code, exists does not throw; a failed check counts as no archive and nothing
    // is pushed.
    std::error_code ec;
    if (!definition->localURL_() || definition->localURL_()->empty() || !archive || !fs::exists(*archive, ec)) return;
    ensureDocumentId(*definition);
    // Values and date are fixed here, before the lookup, so the later callbacks need not touch the
    // managed object.
    Value::Map document = makeDocument(*definition, true);
    const auto localDate = effectiveModificationDate(*definition);
    const std::string id = definition->dittoID().value_or("");
    std::weak_ptr<Self> weak = weak_from_this();
    lookUp(
        id,
        [weak, document, localDate, archive = *archive](std::optional<Value::Map> found) mutable {
            auto self = weak.lock();
            if (!self) return;
            // With no document yet, the values go out without the archive.
            if (!found) return self->publish(std::move(document));
            // The document is no older than the local definition, so its values are merged and the
            // archive is not sent again.
            if (!sendsArchive(localDate, *found)) return self->publish(std::move(document));
            // The attachment is created first and the document published only once its token is
            // there. If that fails nothing is published, so peers do not see the newer date
            // without its archive.
            self->m_queries.newAttachment(
                archive, {{kModificationDate, document[kModificationDate].asString() ? *document[kModificationDate].asString() : ""}},
                base::DispatchQueue::main(), [weak, document](base::Result<docstore::AttachmentToken> token) mutable {
                    auto self = weak.lock();
                    if (!self) return;
                    if (!token) {
                        LOG_INFO("error updating briefing definition: %@", token.error().localizedDescription());
                        return;
                    }
                    document[kAttachment] = Value(*token);
                    self->publish(std::move(document));
                });
        },
        "error updating briefing definition: ");
}

// Works in a child context and finds the definition again by its id; one deleted since the lookup
// is skipped. performAndWait blocks until the save is done, which makes capturing the locals by
// reference sound.
void Self::applyPeerValues(Value::Map document, const store::ObjectID& objectId) {
    auto child = m_services.persistency->createChildManagedObjectContext();
    if (!child) return;
    child->performAndWait([&] {
        auto object = child->existingObjectWithID(objectId);
        auto* definition = object ? dynamic_cast<BriefingDefinition*>(*object) : nullptr;
        if (!definition) return;
        assignValues(document, *definition);
        if (auto saved = m_services.persistency->saveChildContext(child); !saved)
            LOG_INFO("[PeerStore] Could not keep a peer's briefing definition: %@", saved.error().localizedDescription());
    });
}

// MARK: Local changes

void Self::controllerDidChangeObject(store::FetchedResultsController&, store::ManagedObject* object,
                                     std::optional<store::IndexPath>, store::ResultsChangeType type,
                                     std::optional<store::IndexPath>) {
    auto* definition = dynamic_cast<BriefingDefinition*>(object);
    if (!definition || !mayWrite()) return;
    using Change = store::ResultsChangeType;
    // A deleted definition is not given a new id: without a stored one there is no document to
    // look for.
    const auto id = type == Change::Delete ? definition->dittoID() : ensureDocumentId(*definition);
    if (!id || id->empty()) return;
    // The callbacks run later, when the object may be gone, so they carry its id instead of the
    // pointer.
    const store::ObjectID objectId = definition->objectID();
    std::weak_ptr<Self> weak = weak_from_this();
    switch (type) {
    case Change::Insert: {
        // Built now, while the object is at hand; the lookup answers later.
        Value::Map document = makeDocument(*definition, false);
        lookUp(
            *id,
            [weak, document, objectId](std::optional<Value::Map> found) mutable {
                auto self = weak.lock();
                if (!self) return;
                // The collection's values win over a new local record.
                if (found) self->applyPeerValues(std::move(*found), objectId);
                else self->publish(std::move(document));
            },
            "controller insert error: ");
        break;
    }
    // Looks the document up first, so that the eviction runs only when there is one.
    case Change::Delete:
        lookUp(
            *id,
            [weak, id = *id](std::optional<Value::Map> found) {
                auto self = weak.lock();
                if (!self || !found) return;
                self->m_queries.execute(kDefinitionEvict, {{"id", Value(id)}}, *self->m_queue,
                                        [](const base::Result<docstore::QueryResult>& evicted) {
                                            if (!evicted)
                                                LOG_INFO("controller delete error: %@",
                                                         evicted.error().localizedDescription());
                                        });
            },
            "controller delete error: ");
        break;
    case Change::Move:
        break;
    case Change::Update: {
        // After the change is reported, so that its own save is done.
        base::DispatchQueue::main().async([weak, objectId] {
            if (auto self = weak.lock()) self->pushUpdate(objectId);
        });
        break;
    }
    }
}

// MARK: End of a synchronisation run

void Self::syncStateChanged(std::int64_t oldValue, std::int64_t newValue) {
    // Only a step from the running state to 4, 5 or 6 counts: 2 to 5 reconciles, while 2 to 3 or 4
    // to 5 does not.
    if (oldValue != kRunning || (newValue != 4 && newValue != 5 && newValue != 6)) return;
    reconcile();
}

// Takes a snapshot of the definitions in a child context, then compares them one by one with the
// collection. It asks only whether peer sync is enabled, since its caller has already seen the run
// end.
void Self::reconcile() {
    if (!m_services.peerSyncEnabled()) return;
    auto child = m_services.persistency->createChildManagedObjectContext();
    if (!child) return;
    // Shared, because each lookup callback needs the list after this method has returned.
    auto entries = std::make_shared<std::vector<Entry>>();
    child->performAndWait([&] {
        for (BriefingDefinition* definition : coredata::BriefingQueries::allBriefingDefinitionsInManagedObjectContext(*child)) {
            auto id = ensureDocumentId(*definition);
            // A definition without a crID cannot get an id and is left out.
            if (!id) continue;
            // Each entry holds ids and finished values, not the managed object, so it can be used
            // outside the child context.
            entries->push_back({definition->objectID(), *id, effectiveModificationDate(*definition),
                                makeDocument(*definition, false)});
        }
        // Keeps the document ids given above.
        if (auto saved = m_services.persistency->saveChildContext(child); !saved)
            LOG_INFO("[PeerStore] Could not keep the definitions' document ids: %@", saved.error().localizedDescription());
    });
    // Starts after the save, because the steps that follow reopen the definitions by object id in
    // other contexts. A failed save is logged and does not stop them.
    reconcileNext(entries, 0);
}

void Self::reconcileNext(std::shared_ptr<std::vector<Entry>> entries, std::size_t index) {
    if (index >= entries->size()) return;
    const Entry& entry = (*entries)[index];
    std::weak_ptr<Self> weak = weak_from_this();
    // Continues from the callback of the previous lookup. If this object is gone the chain simply
    // ends.
    auto next = [weak, entries, index] {
        if (auto self = weak.lock()) self->reconcileNext(entries, index + 1);
    };
    // One lookup at a time, in the order of the definitions; a failed one
    // is logged and the next goes on.
    m_queries.execute(kDefinitionById, {{"id", Value(entry.documentId)}}, base::DispatchQueue::main(),
                      [weak, entries, index, next](const base::Result<docstore::QueryResult>& result) {
                          auto self = weak.lock();
                          if (!self) return;
                          const Entry& entry = (*entries)[index];
                          // An absent document is published. A local date of 12 May against a peer
                          // date of 10 May pushes the local definition; equal dates, or no local
                          // date, take the peer's values.
                          if (!result) {
                              LOG_INFO("observeValue error: %@", result.error().localizedDescription());
                          } else if (result->empty()) {
                              self->publish(entry.document);
                          } else if (isLater(entry.date, peerDate(result->front().value()))) {
                              self->pushUpdate(entry.id);
                          } else {
                              self->applyPeerValues(result->front().value(), entry.id);
                          }
                          // Called in every case, also after an error. It does not wait for a
                          // publish or push started above, so those writes may still be under way
                          // during the next lookup.
                          next();
                      });
}

} // namespace corvane
