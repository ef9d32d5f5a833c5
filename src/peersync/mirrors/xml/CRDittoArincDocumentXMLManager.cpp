/*
 * Mirrors the form values of ARINC XML files between the local files and a peer store collection.
 * Incoming documents, found by the live query, a refresh or a record change, are compared with the
 * cached own writes; one that matches none of them goes to the form filler, whose answer is
 * written to the file. Outgoing values wait in a list, are upserted one at a time, and are cached
 * before the write so that their return is recognised. Incoming work uses the update and operation
 * queues, outgoing work the write queue, and filling the main queue.
 */
#include "peersync/mirrors/xml/CRDittoArincDocumentXMLManager.h"

#include <filesystem>
#include <utility>

#include "base/FileManager.h"
#include "base/NotificationCenter.h"
#include "base/RunLoop.h"
#include "briefings/model/ArincDocument.h"
#include "briefings/model/ArincEFF.h"
#include "briefings/model/ArincSubFolder.h"
#include "briefings/model/ArincTopic.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDocument.h"
#include "briefings/model/BriefingDocumentQueries.h"
#include "briefings/model/BriefingQueries.h"
#include "briefings/model/CRBriefingUtilities.h"
#include "briefings/web/CRBriefingCorvaneHandlerJS20.h"
#include "core/services/CRPersistency.h"
#include "docstore/Store.h"
#include "log/Log.h"
#include "peersync/sharing/CRArincXMLCollectionLayout.h"
#include "server/CRSynchronizationManager.h"
#include "store/ManagedObjectContext.h"

namespace corvane {

namespace {

namespace fs = std::filesystem;
using docstore::Value;

const std::string kSelectAll = std::string("SELECT * FROM ") + CRDittoArincDocumentXMLManager::kCollectionName;
const std::string kSelectById = kSelectAll + " WHERE _id = :id";
// The merge keeps stored fields that the written document does not name, so a write may carry only
// the fields it wants to set.
const std::string kUpsert = std::string("INSERT INTO ") + CRDittoArincDocumentXMLManager::kCollectionName +
                            " DOCUMENTS (:doc)\nON ID CONFLICT DO MERGE";
// Eviction drops the document from this device's store only; it is not a deletion that travels to
// the peers.
const std::string kEvict =
    std::string("EVICT FROM ") + CRDittoArincDocumentXMLManager::kCollectionName + " WHERE _id = :id";

// A missing field and a field of another kind both read as empty text, so one check covers a peer
// document that lacks the field or fills it wrongly.
std::string textOf(const Value::Map& values, const std::string& key) {
    auto it = values.find(key);
    if (it == values.end()) return {};
    const std::string* text = it->second.asString();
    return text ? *text : std::string();
}

// Strips the top level only. A null inside an array or map stays, because sameValues counts it as
// a value there.
Value::Map withoutNulls(const Value::Map& values) {
    Value::Map out;
    for (const auto& [key, value] : values)
        if (!value.isNull()) out.emplace(key, value);
    return out;
}

// One plain file name: no folder, nothing that climbs out.
bool isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

// Queued work carries object ids and looks the record up again in its own context. A failed lookup
// or a record of another class gives null, which the callers take as nothing to do.
template <class T> T* objectFor(store::ManagedObjectContext& context, const store::ObjectID& id) {
    auto object = context.existingObjectWithID(id);
    return object ? dynamic_cast<T*>(*object) : nullptr;
}

bool isXML(const ArincDocument& document) { return document.type() == std::string(CRDittoArincDocumentXMLManager::kXMLType); }

// A form value as the store keeps it.
Value storeValue(const base::Value& value) {
    switch (value.type()) {
    case base::Value::Type::String: return Value(*value.asString());
    case base::Value::Type::Integer: return Value(*value.asInteger());
    case base::Value::Type::Real: return Value(*value.asReal());
    case base::Value::Type::Boolean: return Value(*value.asBool());
    case base::Value::Type::Array: {
        Value::Array out;
        for (const auto& item : *value.asArray()) out.push_back(storeValue(item));
        return Value(std::move(out));
    }
    case base::Value::Type::Dictionary: {
        Value::Map out;
        for (const auto& [key, item] : *value.asDictionary()) out.emplace(key, storeValue(item));
        return Value(std::move(out));
    }
    // Inside an array this still takes up a place, so the elements after it keep their positions.
    default: return Value();
    }
}

// A peer's form value as the text a section page saving the same value
// writes into its file (the bridge's rule: texts as they are, numbers in
// their shortest form, Booleans as 1 and 0; nothing else is saved). The
// fill page then gets texts only, so it writes what the section page would,
// where a number handed on as one would be written in the page's own form
// ("1e-7" for "1e-07") or, past 2^53, rounded.
std::optional<std::string> sectionPageText(const Value& value) {
    switch (value.kind()) {
    case Value::Kind::String: return *value.asString();
    case Value::Kind::Bool: return base::Value(*value.asBool()).stringValue();
    case Value::Kind::Int: return base::Value(*value.asInt()).stringValue();
    case Value::Kind::Double: return base::Value(*value.asDouble()).stringValue();
    // Other kinds, arrays and maps among them, have no text; the caller then leaves the field out
    // of the form, and the filler does not hear of it.
    default: return std::nullopt;
    }
}

// The same text as CRDittoMirrorNotifications::kCollectionUpdated, so the two have to change
// together if both mirrors are to be heard under one name.
constexpr base::NotificationName<void> kCollectionUpdatedName{"dittoCollectionUpdated"};

} // namespace

// Lists the services that are not set; an empty list means all of the checked ones are there.
// create does not ask this itself, yet it dereferences the store, the synchronization state and
// the notifications at once, so those must be set before it is called.
std::vector<std::string> CRDittoArincDocumentXMLManager::Services::verify() const {
    std::vector<std::string> missing;
    if (!store) missing.push_back("store");
    if (!persistency) missing.push_back("persistency");
    if (!paths) missing.push_back("paths");
    if (!synchronizationState) missing.push_back("synchronizationState");
    if (!peerSyncEnabled) missing.push_back("peerSyncEnabled");
    if (!notifications) missing.push_back("notifications");
    if (!formFiller) missing.push_back("formFiller");
    return missing;
}

// The callbacks are wired here and not in the constructor, because they hold the manager weakly
// and a weak pointer can be had only once a shared_ptr owns it. The collection is not observed
// yet; that starts in setUpCollection.
std::shared_ptr<CRDittoArincDocumentXMLManager> CRDittoArincDocumentXMLManager::create(Services services) {
    std::shared_ptr<CRDittoArincDocumentXMLManager> made(new CRDittoArincDocumentXMLManager(std::move(services)));
    std::weak_ptr<CRDittoArincDocumentXMLManager> weak = made;
    made->m_collection = CRArincMirrorCollection::make(
        made->m_queries, made->m_sync, kSelectAll, "com.corvane.dittoArincDocumentXMLObserver", "CRDittoArincDocumentXMLManager observer",
        CRArincMirrorCollection::deliverTo(weak, made->m_updateQueue, &CRDittoArincDocumentXMLManager::handleQueryDiff));
    made->m_syncStateToken =
        observeSyncStateOnMain(*made->m_services.synchronizationState, weak, &CRDittoArincDocumentXMLManager::syncStateChanged);
    made->m_updatedToken = made->m_services.notifications->addObserver(
        CRBriefingCorvaneHandlerJS20::kDittoUpdatedArincDocument, nullptr, &base::DispatchQueue::main(),
        [weak](const CRDittoArincDocumentUpdate& update) {
            auto self = weak.lock();
            if (!self) return;
            Value::Map formData;
            for (const auto& [key, value] : update.formDataArray) formData.emplace(key, storeValue(value));
            self->arincDocumentUpdated(update.dittoID, update.briefingDittoID, update.fileName,
                                       update.templateFileName, formData);
        });
    return made;
}

// The handles are taken through m_services and not through the parameter, which has been moved
// from by then. This needs m_services to be declared before m_queries and m_sync in the class.
CRDittoArincDocumentXMLManager::CRDittoArincDocumentXMLManager(Services services)
    : m_services(std::move(services)),
      m_queries(m_services.store->queries()),
      m_sync(m_services.store->sync()),
      m_updateQueue(base::DispatchQueue::makeSerial("com.corvane.dittoArincDocumentXMLUpdates")),
      m_operationQueue(base::DispatchQueue::makeSerial("com.corvane.dittoArincDocumentXMLOperations")),
      m_writeQueue(base::DispatchQueue::makeSerial("com.corvane.dittoArincDocumentXMLWrites")) {
    m_services.store = nullptr; // the handles above outlive the store safely; the pointer would not
}

CRDittoArincDocumentXMLManager::~CRDittoArincDocumentXMLManager() {
    m_updatedToken = {};
    m_syncStateToken = {};
    // Blocks on several queues lock the manager while they run, so the last reference can be
    // dropped on any of them; the controller must still be let go on the main queue.
    CRArincMirrorLocalChanges::releaseOnMain(m_localChanges);
}

// ---- identity and field names

Briefing* CRDittoArincDocumentXMLManager::briefingOf(const ArincDocument& document) { return arincMirrorBriefingOf(document); }

std::string CRDittoArincDocumentXMLManager::generatedXMLDittoID(const ArincDocument& document,
                                                                const Briefing& briefing) {
    // A record that yields no id gives an empty text, and refreshAll and controllerDidChangeObject
    // skip such a record.
    return CRArincXMLCollectionLayout::documentId(document, briefing).value_or("");
}

std::string CRDittoArincDocumentXMLManager::encodedFieldName(const std::string& name) {
    return CRArincXMLCollectionLayout::encodeFormFieldName(name);
}

std::optional<std::string> CRDittoArincDocumentXMLManager::decodedFieldName(const std::string& field) {
    return CRArincXMLCollectionLayout::decodeFormFieldName(field);
}

// Passes over reserved fields, nulls and names that do not decode. If two fields decode to one
// name, the value met first stays. The loop stops once kMaxFormValues names are gathered, which
// bounds how much one document can put into the fill script.
Value::Map CRDittoArincDocumentXMLManager::formValues(const Value::Map& document) {
    Value::Map values;
    for (const auto& [field, value] : document) {
        if (CRArincXMLCollectionLayout::isReservedField(field) || value.isNull()) continue;
        if (auto name = decodedFieldName(field)) values.emplace(*name, value);
        if (values.size() >= kMaxFormValues) break;
    }
    return values;
}

// ---- set-up

void CRDittoArincDocumentXMLManager::setUpCollection() {
    m_mainSequence.check();
    // Local changes are followed before the refresh starts, so a record inserted while it runs is
    // noticed. If the controller cannot be made, m_localChanges is null and the set-up goes on.
    setupFetchedResultsController();
    std::weak_ptr<CRDittoArincDocumentXMLManager> weak = weak_from_this();
    // The observer starts after the refresh, and its first result counts the whole collection as
    // inserted, so the same values may be offered to a file twice. fill leaves the file alone when
    // the merged text equals what it already holds.
    refreshAll([weak] {
        if (auto self = weak.lock()) {
            self->m_collection->subscribe();
            self->m_collection->startObserving();
        }
    });
}

void CRDittoArincDocumentXMLManager::setupFetchedResultsController() {
    m_localChanges = CRArincMirrorLocalChanges::make(m_services.persistency->managedObjectContext(),
                                                     std::weak_ptr<CRDittoArincDocumentXMLManager>(weak_from_this()));
}

// Every XML document takes the collection's values, one after another (the
// set-up and the pass after a server run).
void CRDittoArincDocumentXMLManager::refreshAll(std::function<void()> done) {
    // done is queued on the main queue even when there is no child context or the manager has gone
    // in the meantime, so whoever waits for the refresh still hears of its end.
    auto finish = [done] { base::DispatchQueue::main().async(done); };
    auto child = m_services.persistency->createChildManagedObjectContext();
    if (!child) return finish();
    std::weak_ptr<CRDittoArincDocumentXMLManager> weak = weak_from_this();
    child->perform([weak, child, finish, done] {
        auto self = weak.lock();
        if (!self) return finish();
        // The records belong to the child context and must not leave its block; only object ids
        // and document ids go on to the operation queue.
        auto entries = std::make_shared<std::vector<Entry>>();
        for (ArincDocument* record : coredata::BriefingDocumentQueries::allArincDocumentsInManagedObjectContext(*child)) {
            if (!isXML(*record)) continue;
            Briefing* briefing = briefingOf(*record);
            if (!briefing) continue;
            std::string id = generatedXMLDittoID(*record, *briefing);
            if (!id.empty()) entries->push_back({record->objectID(), briefing->objectID(), id});
        }
        self->m_operationQueue->async([weak, entries, done] {
            if (auto self = weak.lock()) self->refreshNext(entries, 0, done);
            else base::DispatchQueue::main().async(done);
        });
    });
}

void CRDittoArincDocumentXMLManager::refreshNext(std::shared_ptr<std::vector<Entry>> entries, std::size_t next,
                                                 std::function<void()> done) {
    // Reaching the end means that the entries have been looked up, not that their files are
    // written: the last assignment may still be queued, and filling comes only after fillDelay.
    if (next >= entries->size()) return base::DispatchQueue::main().async(done);
    std::weak_ptr<CRDittoArincDocumentXMLManager> weak = weak_from_this();
    Entry entry = (*entries)[next];
    // The next entry is asked for in the completion of this one, so a pass has one query open at a
    // time however many documents there are. A failed or empty answer just moves on to the next
    // entry.
    m_queries.execute(kSelectById, {{"id", Value(entry.dittoID)}}, *m_operationQueue,
                      [weak, entries, next, done, entry](base::Result<docstore::QueryResult> found) {
                          auto self = weak.lock();
                          if (!self) return base::DispatchQueue::main().async(done);
                          if (found && !found->empty())
                              self->assignValuesForXMLValues(found->front().value(), entry.briefing, entry.record);
                          self->refreshNext(entries, next + 1, done);
                      });
}

void CRDittoArincDocumentXMLManager::stopObserving() {
    m_mainSequence.check();
    // Ends the subscription and the live query only; local record changes and server runs are
    // still followed.
    m_collection->unsubscribe();
    m_collection->stopObserving();
}

void CRDittoArincDocumentXMLManager::reloadCollection() {
    m_mainSequence.check();
    // The subscription stays, so peers' documents can keep arriving while the query is off. The
    // new observer begins with an empty differ and reports the whole collection again, which
    // covers what changed in between.
    m_collection->stopObserving();
    std::weak_ptr<CRDittoArincDocumentXMLManager> weak = weak_from_this();
    refreshAll([weak] {
        if (auto self = weak.lock()) self->m_collection->startObserving();
    });
}

// ---- peer changes

void CRDittoArincDocumentXMLManager::handleQueryDiff(const CRDittoIndexSet& indicesInNewItems,
                                                     const docstore::QueryResult& newItems,
                                                     const CRDittoIndexSet& deletedIndicesInOldItems,
                                                     const docstore::QueryResult& oldItems) {
    // These indices count in oldItems, not in newItems. A document leaving the collection does not
    // take its values out of the local file.
    for (std::size_t j : deletedIndicesInOldItems) {
        if (j >= oldItems.size()) continue;
        std::string id = textOf(oldItems[j].value(), "_id");
        LOG_INFO("Ditto ARINC XML query removed row _id=%@ (nothing local changes)", id.empty() ? "?" : id);
    }
    // values points into newItems, which stays alive for the whole call. The briefing and the
    // record are kept as ids because the objects may be used only inside the child context's
    // block.
    struct Triple {
        const Value::Map* values;
        store::ObjectID briefing, record;
    };
    std::vector<Triple> triples;
    auto child = m_services.persistency->createChildManagedObjectContext();
    if (!child) return;
    // It has to wait, since the block captures locals by reference and the loop after it reads
    // triples.
    child->performAndWait([&] {
        for (std::size_t i : indicesInNewItems) {
            if (i >= newItems.size()) continue;
            const Value::Map& values = newItems[i].value();
            std::string briefingID = textOf(values, kBriefingDittoIDAttributeName);
            if (briefingID.empty()) continue;
            Briefing* briefing = coredata::BriefingQueries::briefingForDittoIDManagedObjectContext(briefingID, *child);
            // An unset flag counts as in sync. The flag is asked again in
            // assignValuesForXMLValuesOperation, because it may change before the queued work
            // runs.
            if (!briefing || briefing->dittoOutOfSync().value_or(false)) continue;
            std::string fileName = textOf(values, kFileNameAttributeName);
            ArincEFF* eff = briefing->arincEFF();
            if (!eff || fileName.empty()) continue;
            // Several records of one EFF can carry the same file name, and each one that is XML
            // and has a briefing document is assigned the values.
            for (ArincDocument* record : eff->allArincDocuments())
                if (record->file() == fileName && isXML(*record) && !record->briefingDocuments().empty())
                    triples.push_back({&values, briefing->objectID(), record->objectID()});
        }
    });
    for (const auto& triple : triples) assignValuesForXMLValues(*triple.values, triple.briefing, triple.record);
}

void CRDittoArincDocumentXMLManager::assignValuesForXMLValues(const Value::Map& values,
                                                              const store::ObjectID& briefingID,
                                                              const store::ObjectID& recordID) {
    const std::string key = textOf(values, "_id");
    {
        // The write queue fills this cache while the update and operation queues read it here,
        // hence the lock. It is released before the operation is queued.
        std::lock_guard lock(m_cacheMutex);
        auto cached = m_temporaryCachedDittoDocuments.find(key);
        if (cached != m_temporaryCachedDittoDocuments.end()) {
            // One of this device's own writes coming back.
            auto& own = cached->second;
            const Value::Map delivered = withoutNulls(values);
            // The list runs from the oldest state to the newest. A match drops the states before
            // it but stays itself, so the same document delivered once more is recognised too:
            // with [w1, w2, w3] cached and w2 delivered, [w2, w3] remains.
            for (auto it = own.begin(); it != own.end(); ++it)
                if (CRDittoDiffer::sameValues(*it, delivered)) {
                    own.erase(own.begin(), it);
                    return;
                }
        }
    }
    std::weak_ptr<CRDittoArincDocumentXMLManager> weak = weak_from_this();
    // values is copied into the block, since the result it comes from may be gone when the block
    // runs.
    m_operationQueue->async([weak, values, briefingID, recordID] {
        auto self = weak.lock();
        if (!self) return;
        auto child = self->m_services.persistency->createChildManagedObjectContext();
        if (!child) return;
        child->performAndWait([&] {
            auto* record = objectFor<ArincDocument>(*child, recordID);
            auto* briefing = objectFor<Briefing>(*child, briefingID);
            if (!record || !briefing) return;
            self->assignValuesForXMLValuesOperation(values, *briefing, *record);
            if (child->hasChanges())
                if (auto saved = self->m_services.persistency->saveChildContext(child); !saved)
                    LOG_INFO("Error saving context in assignValuesForXMLValues: %@", saved.error().localizedDescription());
        });
    });
}

void CRDittoArincDocumentXMLManager::assignValuesForXMLValuesOperation(const Value::Map& values, Briefing& briefing,
                                                                       ArincDocument& record) {
    // Every path that applies a peer's values asks this first.
    if (briefing.dittoOutOfSync().value_or(false)) return;
    Value::Map form;
    for (const auto& [name, value] : formValues(values))
        if (auto text = sectionPageText(value)) form.emplace(name, Value(std::move(*text)));
    // The file written is the record's own; the peer only names its template.
    const std::string fileName = record.file().value_or("");
    const std::string templateFileName = textOf(values, kTemplateFileNameAttributeName);
    // A document that was found by its id has not had its file name compared with the record's
    // yet. Two empty names would pass the comparison, and isPlainFileName stops them.
    if (textOf(values, kFileNameAttributeName) != fileName || !isPlainFileName(fileName)) return;
    if (!isPlainFileName(templateFileName)) {
        LOG_INFO("[PeerStore] The form template %@ a peer names is no file of the briefing's folder", templateFileName);
        return;
    }
    auto folder = briefing.temporaryFolderPath(*m_services.paths);
    if (!folder) return;
    // Both the XML file and its template are read from the temporary folder, so a missing folder
    // is brought up to date before the reads.
    if (!base::FileManager::fileExists(*folder))
        CRBriefingUtilities::updateTemporaryFolderForBriefing(*m_services.paths, briefing);
    auto read = [&](const std::string& name) -> std::optional<std::string> {
        fs::path path = fs::path(*folder) / name;
        auto size = base::FileManager::fileSize(path);
        // A size that cannot be determined passes this check and leaves the decision to readFile.
        // A file of exactly kMaxFileBytes is still accepted.
        if (size && *size > kMaxFileBytes) {
            LOG_INFO("Error in prepareFileContentForJS: %@ is too large", name);
            return std::nullopt;
        }
        auto data = base::FileManager::readFile(path);
        if (!data) {
            LOG_INFO("Error in prepareFileContentForJS: %@", data.error().localizedDescription());
            return std::nullopt;
        }
        return std::string(data->begin(), data->end());
    };
    auto xml = read(fileName);
    auto templateText = read(templateFileName);
    if (!xml || !templateText) return;
    std::string json = Value(std::move(form)).toJson();
    std::weak_ptr<CRDittoArincDocumentXMLManager> weak = weak_from_this();
    fs::path path = fs::path(*folder) / fileName;
    store::ObjectID recordID = record.objectID();
    // The block takes the texts along but the record only as an id, because fill looks it up in
    // the main context and not in this child.
    base::DispatchQueue::main().after(m_services.fillDelay, [weak, xml = std::move(*xml),
                                                             templateText = std::move(*templateText),
                                                             json = std::move(json), path, recordID]() mutable {
        if (auto self = weak.lock()) self->fill(std::move(xml), std::move(templateText), std::move(json), path, recordID);
    });
}

void CRDittoArincDocumentXMLManager::fill(std::string xml, std::string templateText, std::string valuesJSON,
                                          std::filesystem::path path, store::ObjectID recordID) {
    m_mainSequence.check();
    std::weak_ptr<CRDittoArincDocumentXMLManager> weak = weak_from_this();
    // The answer may come later, so the callback carries the path to write and the id of the
    // record to announce. A failed fill is logged and the file stays as it is.
    m_services.formFiller->modify(xml, templateText, valuesJSON, [weak, path, recordID](base::Result<std::string> answer) {
        auto self = weak.lock();
        if (!self) return;
        if (!answer) {
            LOG_INFO("Error in assignValuesForXMLValuesOperation evaluateJavaScript: %@",
                     answer.error().localizedDescription());
            return;
        }
        // The file is read again to compare it with the answer: an equal text is neither written
        // nor announced, so repeated deliveries of the same values stay silent. A file that cannot
        // be read counts as empty.
        auto current = base::FileManager::readFile(path);
        std::string currentText = current ? std::string(current->begin(), current->end()) : std::string();
        if (*answer == currentText) return;
        if (auto written = base::FileManager::writeAtomically(path, std::string_view(*answer)); !written) {
            LOG_INFO("Error writing XML in assignValuesForXMLValuesOperation: %@", written.error().localizedDescription());
            return;
        }
        // This runs on the main queue, so the record comes from the main context. If it was
        // deleted in the meantime, the file has been written but no notification is posted.
        auto* record = objectFor<ArincDocument>(*self->m_services.persistency->managedObjectContext(), recordID);
        if (record) self->m_services.notifications->post(kCollectionUpdatedName, record);
    });
}

// ---- local changes

void CRDittoArincDocumentXMLManager::arincDocumentUpdated(const std::string& dittoID,
                                                          const std::string& briefingDittoID,
                                                          const std::string& fileName,
                                                          const std::string& templateFileName,
                                                          const Value::Map& formData) {
    // An update without a document id has nothing to be stored under and is dropped before it
    // takes a place in the write list.
    if (dittoID.empty()) return;
    updateDitto(dittoID, briefingDittoID, fileName, templateFileName, formData);
}

void CRDittoArincDocumentXMLManager::enqueueWrite(Write write) {
    std::weak_ptr<CRDittoArincDocumentXMLManager> weak = weak_from_this();
    // m_writes and m_writing are used on m_writeQueue only and need no lock. The serial queue
    // alone would not keep writes apart, because a write goes on in query completions after its
    // block has returned; m_writing covers that time.
    m_writeQueue->async([weak, write = std::move(write)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        self->m_writes.push_back(std::move(write));
        if (!self->m_writing) self->runNextWrite();
    });
}

// On m_writeQueue: the next write starts once the one before has finished,
// its read-back included.
void CRDittoArincDocumentXMLManager::runNextWrite() {
    if (m_writes.empty()) {
        m_writing = false;
        return;
    }
    m_writing = true;
    Write write = std::move(m_writes.front());
    m_writes.pop_front();
    std::weak_ptr<CRDittoArincDocumentXMLManager> weak = weak_from_this();
    // A write must call its callback exactly once. Without the call m_writing stays set and the
    // later writes wait for good; a second call would start another write beside one still
    // running. Going through the queue also keeps writes that finish at once from nesting.
    write([weak] {
        if (auto self = weak.lock())
            self->m_writeQueue->async([weak] {
                if (auto self = weak.lock()) self->runNextWrite();
            });
    });
}

void CRDittoArincDocumentXMLManager::whenWritesDone(std::function<void()> done) {
    // Queued like a write, so done runs after the writes queued before it and does not wait for
    // later ones. If the manager is gone before its turn, done is not called.
    enqueueWrite([done = std::move(done)](std::function<void()> finished) {
        base::DispatchQueue::main().async(done);
        finished();
    });
}

// Three queries in a row: read the stored document, write the new fields, read the outcome back.
// They form one entry of the write list, so no other write of this manager comes between them.
void CRDittoArincDocumentXMLManager::upsert(const std::string& dittoID, Value::Map document, const char* failure,
                                            std::function<void()> finished) {
    std::weak_ptr<CRDittoArincDocumentXMLManager> weak = weak_from_this();
    std::string message = failure;
    // The document as the write will leave it is cached before the write:
    // the observer may deliver it before the read-back has run, and this
    // device's own values must not come back into its own file.
    m_queries.execute(
        kSelectById, {{"id", Value(dittoID)}}, *m_writeQueue,
        [weak, dittoID, message, finished, document = std::move(document)](base::Result<docstore::QueryResult> found) {
            auto self = weak.lock();
            if (!self) return finished();
            // A failed read counts as no stored document. With {a: 1, b: 2} stored and {b: 3}
            // written, expected becomes {a: 1, b: 3}, as the merge will leave it.
            Value::Map expected = found && !found->empty() ? found->front().value() : Value::Map{};
            for (const auto& [field, value] : document) expected[field] = value;
            {
                std::lock_guard lock(self->m_cacheMutex);
                auto& own = self->m_temporaryCachedDittoDocuments[dittoID];
                own.push_back(withoutNulls(expected));
                if (own.size() > kOwnWritesKept) own.pop_front();
            }
            // Only the fields of this write are sent, not the whole of expected, so this device
            // does not write anew the fields it merely read.
            self->m_queries.execute(kUpsert, {{"doc", Value(document)}}, *self->m_writeQueue,
                                    [weak, dittoID, message, finished](base::Result<docstore::QueryResult> result) {
                                        auto self = weak.lock();
                                        if (!self) return finished();
                                        if (!result) {
                                            LOG_INFO("%@%@", message, result.error().localizedDescription());
                                            // Nothing of it will come back.
                                            std::lock_guard lock(self->m_cacheMutex);
                                            auto& own = self->m_temporaryCachedDittoDocuments[dittoID];
                                            // The last state is the one cached above for this
                                            // write: writes run one after another, and a matching
                                            // delivery drops states from the front only.
                                            if (!own.empty()) own.pop_back();
                                            return finished();
                                        }
                                        self->cacheAuthoritativeDittoDocument(dittoID, finished);
                                    });
        });
}

void CRDittoArincDocumentXMLManager::cacheAuthoritativeDittoDocument(const std::string& dittoID,
                                                                     std::function<void()> finished) {
    std::weak_ptr<CRDittoArincDocumentXMLManager> weak = weak_from_this();
    m_queries.execute(kSelectById, {{"id", Value(dittoID)}}, *m_writeQueue,
                      [weak, dittoID, finished](base::Result<docstore::QueryResult> found) {
                          if (auto self = weak.lock()) {
                              if (!found) {
                                  LOG_INFO("Error reading back arincDocumentXML after write for cache: %@",
                                           found.error().localizedDescription());
                              } else if (!found->empty()) {
                                  std::lock_guard lock(self->m_cacheMutex);
                                  auto& own = self->m_temporaryCachedDittoDocuments[dittoID];
                                  Value::Map stored = withoutNulls(found->front().value());
                                  // A stored document equal to the newest cached state adds
                                  // nothing; a different one is cached as a further state. A
                                  // failed or empty read leaves the cache as it is, and finished
                                  // is called in each of these cases.
                                  if (own.empty() || !CRDittoDiffer::sameValues(own.back(), stored)) {
                                      own.push_back(std::move(stored));
                                      if (own.size() > kOwnWritesKept) own.pop_front();
                                  }
                              }
                          }
                          finished();
                      });
}

void CRDittoArincDocumentXMLManager::addDitto(const std::string& dittoID, const std::string& briefingDittoID,
                                              const std::string& fileName, const std::string& templateFileName) {
    // Carries no form field, so by the merge any values already stored under this id stay.
    Value::Map document{{"_id", Value(dittoID)},
                        {kBriefingDittoIDAttributeName, Value(briefingDittoID)},
                        {kFileNameAttributeName, Value(fileName)},
                        {kTemplateFileNameAttributeName, Value(templateFileName)}};
    std::weak_ptr<CRDittoArincDocumentXMLManager> weak = weak_from_this();
    enqueueWrite([weak, dittoID, document](std::function<void()> finished) {
        auto self = weak.lock();
        if (!self) return finished();
        self->upsert(dittoID, document, "Error in addDitto: ", finished);
    });
}

void CRDittoArincDocumentXMLManager::updateDitto(const std::string& dittoID, const std::string& briefingDittoID,
                                                 const std::string& fileName, const std::string& templateFileName,
                                                 const Value::Map& formData) {
    Value::Map document{{"_id", Value(dittoID)},
                        {kBriefingDittoIDAttributeName, Value(briefingDittoID)},
                        {kFileNameAttributeName, Value(fileName)},
                        {kTemplateFileNameAttributeName, Value(templateFileName)}};
    // Names are encoded to serve as field names, and formValues decodes them again on the
    // receiving side. An entry with an empty name is left out, and stored fields that this form
    // does not mention stay as they are.
    for (const auto& [name, value] : formData)
        if (!name.empty()) document[encodedFieldName(name)] = value;
    std::weak_ptr<CRDittoArincDocumentXMLManager> weak = weak_from_this();
    enqueueWrite([weak, dittoID, document](std::function<void()> finished) {
        auto self = weak.lock();
        if (!self) return finished();
        self->upsert(dittoID, document, "Error in updateDittoOperation: ", finished);
    });
}

void CRDittoArincDocumentXMLManager::evictDitto(const std::string& dittoID) {
    std::weak_ptr<CRDittoArincDocumentXMLManager> weak = weak_from_this();
    // The eviction takes its turn in the write list, so a write queued before it cannot bring the
    // document back afterwards.
    enqueueWrite([weak, dittoID](std::function<void()> finished) {
        auto self = weak.lock();
        if (!self) return finished();
        self->m_queries.execute(kEvict, {{"id", Value(dittoID)}}, *self->m_writeQueue,
                                [finished](base::Result<docstore::QueryResult> result) {
                                    // The cached own writes stay: the observer may still
                                    // deliver one of them after the eviction, and the file
                                    // already holds its values. They are few and bounded.
                                    if (!result)
                                        LOG_INFO("Error evicting arincDocumentXML: %@",
                                                 result.error().localizedDescription());
                                    finished();
                                });
    });
}

void CRDittoArincDocumentXMLManager::readAndApply(const std::string& dittoID, const store::ObjectID& briefingID,
                                                  const store::ObjectID& recordID) {
    std::weak_ptr<CRDittoArincDocumentXMLManager> weak = weak_from_this();
    m_queries.execute(kSelectById, {{"id", Value(dittoID)}}, *m_operationQueue,
                      [weak, briefingID, recordID](base::Result<docstore::QueryResult> found) {
                          auto self = weak.lock();
                          // Without a stored document there is nothing to apply, and the record's
                          // file stays as it is.
                          if (!self || !found || found->empty()) return;
                          self->assignValuesForXMLValues(found->front().value(), briefingID, recordID);
                      });
}

void CRDittoArincDocumentXMLManager::controllerDidChangeObject(store::FetchedResultsController&,
                                                               store::ManagedObject* object,
                                                               std::optional<store::IndexPath>,
                                                               store::ResultsChangeType type,
                                                               std::optional<store::IndexPath>) {
    m_mainSequence.check();
    auto* record = dynamic_cast<ArincDocument*>(object);
    if (!record) return;
    Briefing* briefing = briefingOf(*record);
    if (!briefing || !m_services.peerSyncEnabled()) return;
    // Record changes made while the server runs are not followed one by one; syncStateChanged
    // refreshes all XML documents once the run has ended.
    if (m_services.synchronizationState->syncState() == CRSynchronizationManager::Running) return;
    if (!isXML(*record)) return;
    // For a deletion too, the id is worked out from the record and its briefing, so both must
    // still be readable here; a record whose link to the briefing is already cut has been passed
    // over above.
    std::string id = generatedXMLDittoID(*record, *briefing);
    if (id.empty()) return;
    switch (type) {
    case store::ResultsChangeType::Insert:
        readAndApply(id, briefing->objectID(), record->objectID());
        break;
    case store::ResultsChangeType::Delete:
        evictDitto(id);
        break;
    case store::ResultsChangeType::Update:
        // An insertion does not ask for the flag here, but assignValuesForXMLValuesOperation
        // refuses a briefing out of sync in both cases; for an update this check spares the query.
        if (!briefing->dittoOutOfSync().value_or(false)) readAndApply(id, briefing->objectID(), record->objectID());
        break;
    case store::ResultsChangeType::Move:
        break;
    }
}

void CRDittoArincDocumentXMLManager::syncStateChanged(std::int64_t oldValue, std::int64_t newValue) {
    m_mainSequence.check();
    // Only the step from Running to another state goes on; the start of a run and changes between
    // other states end here.
    if (oldValue != CRSynchronizationManager::Running || newValue == CRSynchronizationManager::Running) return;
    if (!m_services.peerSyncEnabled()) return;
    // Nothing waits for this pass, hence the empty callback; the live query is not stopped for it.
    refreshAll([] {});
}

} // namespace corvane
