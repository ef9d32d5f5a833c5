/*
 * Keeps the local ARINC document records and a collection of the peer store in step, both ways.
 * Peer rows pass through handleQueryDiff and assignValuesSafely to a download that ends in
 * applyFetchedAttachment; local edits arrive in controllerDidChangeObject and leave through
 * updateDittoOperation. reconcileAll compares all records at set-up, on reload and after a server
 * run. Modification times decide: the newer side wins and equal times move nothing. Set-up and the
 * download table belong to the main thread, comparing and file work to the serial operation queue.
 * Between threads go object ids, not records, and each step opens its own child context.
 */
#include "peersync/mirrors/arinc/CRDittoArincDocumentManager.h"

#include <charconv>
#include <cmath>
#include <system_error>
#include <utility>

#include "base/FileManager.h"
#include "base/NotificationCenter.h"
#include "base/RunLoop.h"
#include "briefings/model/ArincDocument.h"
#include "briefings/model/ArincEFF.h"
#include "briefings/model/ArincSubFolder.h"
#include "briefings/model/ArincTopic.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDocumentQueries.h"
#include "briefings/model/BriefingQueries.h"
#include "briefings/model/CRBriefingUtilities.h"
#include "core/services/CRPersistency.h"
#include "docstore/Store.h"
#include "log/Log.h"
#include "peersync/mirrors/arinc/CRDittoMirrorNotifications.h"
#include "server/CRSynchronizationManager.h"
#include "store/ManagedObjectContext.h"

namespace corvane {

namespace {

using docstore::Value;

const std::string kSelectAll = std::string("SELECT * FROM ") + CRDittoArincDocumentManager::kCollectionName;
// Built from kSelectAll, which has to stay defined above it: constants of one file are initialised
// in the order they are written.
const std::string kSelectById = kSelectAll + " WHERE _id = :id";
// Inserting an id that already exists merges into that row instead of failing, so the same
// statement serves for adding and for updating.
const std::string kInsert = std::string("INSERT INTO ") + CRDittoArincDocumentManager::kCollectionName +
                            " DOCUMENTS (:doc) ON ID CONFLICT DO MERGE";
const std::string kEvict = std::string("EVICT FROM ") + CRDittoArincDocumentManager::kCollectionName +
                           " WHERE _id = :id";

// A missing key and a value that is not text both give an empty string, so callers need a single
// test for "nothing usable here".
std::string textOf(const Value::Map& values, const std::string& key) {
    auto it = values.find(key);
    if (it == values.end()) return {};
    const std::string* text = it->second.asString();
    return text ? *text : std::string();
}
bool nonEmpty(const std::optional<std::string>& text) { return text && !text->empty(); }

// No date becomes 0, the oldest time in use here: such a record loses to a peer version with a
// positive time, and updateDittoOperation does not send it.
double dateNumber(const std::optional<base::Date>& date) { return date ? date->timeIntervalSince1970() : 0.0; }

// A number held in a document field; text does not count.
double numberField(const Value::Map& values, const std::string& key) {
    auto it = values.find(key);
    if (it == values.end()) return 0.0;
    // The kind is tested first so that no other kind of value can take part in a comparison of
    // times; what is not a number reads as 0, like a missing field.
    if (it->second.kind() != Value::Kind::Int && it->second.kind() != Value::Kind::Double) return 0.0;
    return it->second.asDouble().value_or(0.0);
}

// A record's file names one file of the briefing's folder, or a path below it.
bool isConfinedRelativePath(const std::string& file) {
    // An absolute path would replace the folder when joined with operator/, and a NUL would cut
    // the name short in system calls. ".." is compared with whole path parts, so "a..b.pdf" passes
    // while "x/../y.pdf" is refused.
    if (file.empty() || file.front() == '/' || file.find('\0') != std::string::npos) return false;
    for (const auto& part : std::filesystem::path(file))
        if (part == "..") return false;
    return true;
}

// Looks the object up again in the caller's own context, because a record must not be carried from
// one context to another. The result is null when the object is gone or is of another type, and
// callers have to test for that.
template <class T> T* objectFor(store::ManagedObjectContext& context, const store::ObjectID& id) {
    auto object = context.existingObjectWithID(id);
    return object ? dynamic_cast<T*>(*object) : nullptr;
}

} // namespace

// Names the services that are not set. fetchAttachment is not among them, because the constructor
// supplies a default for it.
std::vector<std::string> CRDittoArincDocumentManager::Services::verify() const {
    std::vector<std::string> missing;
    if (!store) missing.push_back("store");
    if (!persistency) missing.push_back("persistency");
    if (!paths) missing.push_back("paths");
    if (!synchronizationState) missing.push_back("synchronizationState");
    if (!peerSyncEnabled) missing.push_back("peerSyncEnabled");
    if (!notifications) missing.push_back("notifications");
    if (!clock) missing.push_back("clock");
    return missing;
}

std::shared_ptr<CRDittoArincDocumentManager> CRDittoArincDocumentManager::create(Services services) {
    std::shared_ptr<CRDittoArincDocumentManager> made(new CRDittoArincDocumentManager(std::move(services)));
    std::weak_ptr<CRDittoArincDocumentManager> weak = made;
    // Done here and not in the constructor, because the callbacks need a weak pointer and that
    // exists only once a shared_ptr owns the manager. Query differences are delivered on the
    // update queue, sync state changes on the main thread.
    made->m_collection = CRArincMirrorCollection::make(
        made->m_queries, made->m_sync, kSelectAll, "com.corvane.dittoArincDocumentObserver", "CRDittoArincDocumentManager observer",
        CRArincMirrorCollection::deliverTo(weak, made->m_updateQueue, &CRDittoArincDocumentManager::handleQueryDiff));
    made->m_syncStateToken =
        observeSyncStateOnMain(*made->m_services.synchronizationState, weak, &CRDittoArincDocumentManager::syncStateChanged);
    return made;
}

// The queries and sync handles are taken from m_services.store, so m_services has to stay declared
// ahead of them in the class, and the store must not be null.
CRDittoArincDocumentManager::CRDittoArincDocumentManager(Services services)
    : m_services(std::move(services)),
      m_queries(m_services.store->queries()),
      m_sync(m_services.store->sync()),
      m_updateQueue(base::DispatchQueue::makeSerial("com.corvane.dittoArincDocumentUpdates")),
      m_operationQueue(base::DispatchQueue::makeSerial("com.corvane.dittoArincDocumentOperations")) {
    m_services.store = nullptr; // the handles above outlive the store safely; the pointer would not
    if (!m_services.fetchAttachment) {
        // The default fetcher captures its own copy of the queries handle instead of `this`, so it
        // does not depend on the manager's lifetime.
        docstore::Queries queries = m_queries;
        m_services.fetchAttachment = [queries](const docstore::AttachmentToken& token, base::DispatchQueue& queue,
                                               std::function<void(const docstore::FetchEvent&)> handler) mutable {
            return queries.fetchAttachment(token, queue, std::move(handler));
        };
    }
}

// May run on any thread, because a queued block that has locked its weak pointer can hold the last
// reference. The sync state token goes first, and the local change listener is handed over for
// release on the main thread.
CRDittoArincDocumentManager::~CRDittoArincDocumentManager() {
    m_syncStateToken = {};
    CRArincMirrorLocalChanges::releaseOnMain(m_localChanges);
}

// ---- identity

Briefing* CRDittoArincDocumentManager::briefingOf(const ArincDocument& document) { return arincMirrorBriefingOf(document); }

// Joins server path, topic name and file without separators: "/b/12", "Weather" and "wx.pdf" give
// "/b/12Weatherwx.pdf". Devices whose records hold the same three values therefore arrive at the
// same id. An empty result means the briefing lacks its server path or crID, and callers then
// leave the record out.
std::string CRDittoArincDocumentManager::generatedDittoID(const ArincDocument& document) {
    Briefing* briefing = briefingOf(document);
    if (!briefing || !nonEmpty(briefing->serverPath()) || !nonEmpty(briefing->crID())) return {};
    std::string topic = document.topic() ? document.topic()->name().value_or("") : std::string();
    return *briefing->serverPath() + topic + document.file().value_or("");
}

void CRDittoArincDocumentManager::ensureDittoID(ArincDocument& document) {
    // An id once set is kept, so a later change of topic or file name does not move the record to
    // another row.
    if (nonEmpty(document.dittoID())) return;
    document.setDittoID(generatedDittoID(document));
}

// The briefing's own id comes first; without one, crID "42" and server path "/b/12" give
// "42-/b/12". The value is written into the row, and handleQueryDiff uses it to find the briefing
// again.
std::string CRDittoArincDocumentManager::briefingDittoID(const ArincDocument& document) {
    Briefing* briefing = briefingOf(document);
    if (!briefing || !nonEmpty(briefing->serverPath()) || !nonEmpty(briefing->crID())) return {};
    if (nonEmpty(briefing->dittoID())) return *briefing->dittoID();
    return *briefing->crID() + "-" + *briefing->serverPath();
}

std::optional<std::filesystem::path> CRDittoArincDocumentManager::localFilePath(const ArincDocument& document,
                                                                               const Briefing& briefing) const {
    std::string file = document.file().value_or("");
    // Reading a file to send and writing a fetched one both get their path here, so this check has
    // to stay ahead of the join below.
    if (!isConfinedRelativePath(file)) return std::nullopt;
    auto folder = briefing.temporaryFolderPath(*m_services.paths);
    if (!folder || folder->empty()) return std::nullopt;
    return std::filesystem::path(*folder) / file;
}

// ---- times and files

std::string CRDittoArincDocumentManager::timeText(double seconds) {
    // to_chars writes the shortest text that reads back as the same double and ignores the locale.
    // The time thus survives the trip through the attachment's metadata exactly, which the test
    // for equal times relies on.
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    return error == std::errc() ? std::string(buffer, end) : std::string("0");
}

std::optional<double> CRDittoArincDocumentManager::parseTime(const std::string& text) {
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be one number: "12.5x" and an empty text are refused. from_chars also
    // accepts "inf" and "nan", hence the test for a finite value.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<double>
CRDittoArincDocumentManager::believablePeerTime(const std::map<std::string, std::string>& metadata) const {
    auto entry = metadata.find(kModifiedDateAttributeName);
    // A missing or unreadable time counts as 0, so the peer's version does not replace a dated
    // local one.
    double time = entry == metadata.end() ? 0.0 : parseTime(entry->second).value_or(0.0);
    // A time far in the future would win against local edits for as long as it lay ahead, so it
    // gives no time at all instead of a large one. If the permitted lead were 60 and the clock
    // stood at 1000, 1060 would pass and 1061 would not.
    if (time > m_services.clock->now().timeIntervalSince1970() + kMaximumPeerClockLead) return std::nullopt;
    return time;
}

base::Result<void> CRDittoArincDocumentManager::writePeerFile(const std::filesystem::path& path,
                                                              const std::string& data, std::int64_t expectedSize) {
    // Compared before the disk is touched, so a short or overlong attachment leaves the old file
    // as it is. A negative announced size is refused as well.
    if (expectedSize < 0 || std::int64_t(data.size()) != expectedSize)
        return base::Error("CorvaneDomain", 1, "The attachment holds " + std::to_string(data.size()) +
                                                   " bytes, not the " + std::to_string(expectedSize) + " announced");
    // What a write cut short by a crash left beside the file (the atomic
    // write's own temporary names) goes first: it would travel with the
    // briefing's folder.
    const std::string stale = "." + path.filename().string() + ".tmp-";
    std::error_code error;
    // With the error code given, a folder that cannot be opened yields an empty loop instead of an
    // exception, and the write after it reports the real trouble.
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), error))
        if (entry.path().filename().string().rfind(stale, 0) == 0) std::filesystem::remove(entry.path(), error);
    if (auto written = base::FileManager::writeAtomically(path, std::string_view(data)); !written)
        return written.error();
    auto size = base::FileManager::fileSize(path);
    if (!size) return size.error();
    if (*size != data.size()) return base::Error("CorvaneDomain", 1, "The written file has another size");
    return {};
}

// ---- set-up

void CRDittoArincDocumentManager::setUpCollection() {
    m_mainSequence.check();
    // Local changes are listened to from the start, while peer rows are subscribed to and observed
    // only after the first pass. By then that pass has assigned the missing ids and compared each
    // record once.
    setupFetchedResultsController();
    std::weak_ptr<CRDittoArincDocumentManager> weak = weak_from_this();
    reconcileAll([weak] {
        if (auto self = weak.lock()) {
            self->m_collection->subscribe();
            self->m_collection->startObserving();
        }
    });
}

void CRDittoArincDocumentManager::setupFetchedResultsController() {
    m_localChanges = CRArincMirrorLocalChanges::make(m_services.persistency->managedObjectContext(),
                                                     std::weak_ptr<CRDittoArincDocumentManager>(weak_from_this()));
}

// Collects the records in a child context, then compares them one by one on the operation queue.
// `done` is called on the main thread on each path, also when no context can be made or the
// manager has gone, so a caller may rely on it to continue.
void CRDittoArincDocumentManager::reconcileAll(std::function<void()> done) {
    auto finish = [done] { base::DispatchQueue::main().async(done); };
    auto child = m_services.persistency->createChildManagedObjectContext();
    if (!child) return finish();
    std::weak_ptr<CRDittoArincDocumentManager> weak = weak_from_this();
    // The block holds `child` itself, which keeps the context alive until the work has run.
    child->perform([weak, child, finish, done] {
        auto self = weak.lock();
        if (!self) return finish();
        // Entries carry ids and plain values because they are used after this context's block has
        // ended; the shared pointer lets the steps pass one list along without copying it.
        auto entries = std::make_shared<std::vector<Entry>>();
        for (ArincDocument* record :
             coredata::BriefingDocumentQueries::allArincDocumentsWithoutBriefingDocumentsInManagedObjectContext(*child)) {
            Briefing* briefing = briefingOf(*record);
            if (!briefing) continue;
            ensureDittoID(*record);
            std::string id = record->dittoID().value_or("");
            // Without an id there is no row to compare with, so the record is left out of this
            // pass.
            if (id.empty()) continue;
            entries->push_back({record->objectID(), briefing->objectID(), id, dateNumber(record->syncModificationDate())});
        }
        // New ids are saved before the comparing starts, since the later steps read the records
        // through contexts of their own. A failed save is only logged; those steps work out a
        // missing id again.
        if (child->hasChanges())
            if (auto saved = self->m_services.persistency->saveChildContext(child); !saved)
                LOG_INFO("Error saving context in setupDittoCollection: %@", saved.error().localizedDescription());
        self->m_operationQueue->async([weak, entries, done] {
            if (auto self = weak.lock()) self->reconcileNext(entries, 0, done);
            else base::DispatchQueue::main().async(done);
        });
    });
}

void CRDittoArincDocumentManager::reconcileNext(std::shared_ptr<std::vector<Entry>> entries, std::size_t next,
                                                std::function<void()> done) {
    // The next entry is looked up only after this one's result has been handled. Uploads and
    // downloads begun on the way are queued and not waited for, so `done` means "compared", not
    // "transferred".
    if (next >= entries->size()) return base::DispatchQueue::main().async(done);
    std::weak_ptr<CRDittoArincDocumentManager> weak = weak_from_this();
    Entry entry = (*entries)[next];
    m_queries.execute(
        kSelectById, {{"id", Value(entry.dittoID)}}, *m_operationQueue,
        [weak, entries, next, done, entry](base::Result<docstore::QueryResult> found) {
            auto self = weak.lock();
            if (!self) return base::DispatchQueue::main().async(done);
            if (!found) {
                // A failed look-up does not end the pass: the record is skipped and the next one
                // follows.
                LOG_INFO("setupDittoCollectionOperation error: %@", found.error().localizedDescription());
            } else if (!found->empty()) {
                // A local version newer than the collection's goes out (also
                // when the collection holds no file yet); otherwise the
                // collection's document is applied, the newer side winning.
                const Value::Map& values = found->front().value();
                // With a local time of 200 and 150 in the row, the file is sent. With 150 on both
                // sides the row goes to assignValuesSafely, which does nothing if the attachment
                // carries 150 too. A row without this field reads as 0, so a local date above 0
                // goes out.
                if (entry.date > numberField(values, kModifiedDateAttributeName)) {
                    if (auto child = self->m_services.persistency->createChildManagedObjectContext())
                        child->performAndWait([&] {
                            if (auto* record = objectFor<ArincDocument>(*child, entry.record)) self->updateDitto(*record);
                        });
                } else {
                    self->assignValuesSafely(values, entry.record, entry.briefing);
                }
            } else if (auto child = self->m_services.persistency->createChildManagedObjectContext()) {
                // No row yet: addDitto puts in one with the ids, the file name and the time, but
                // without the file itself.
                child->performAndWait([&] {
                    if (auto* record = objectFor<ArincDocument>(*child, entry.record)) {
                        ensureDittoID(*record);
                        self->addDitto(*record);
                    }
                });
            }
            self->reconcileNext(entries, next + 1, done);
        });
}

void CRDittoArincDocumentManager::stopObserving() {
    m_mainSequence.check();
    m_collection->unsubscribe();
    m_collection->stopObserving();
}

void CRDittoArincDocumentManager::reloadCollection() {
    m_mainSequence.check();
    // The subscription stays in place; only observing pauses, so no row differences are handled
    // while the pass compares the same records.
    m_collection->stopObserving();
    std::weak_ptr<CRDittoArincDocumentManager> weak = weak_from_this();
    reconcileAll([weak] {
        if (auto self = weak.lock()) self->m_collection->startObserving();
    });
}

// ---- peer changes

void CRDittoArincDocumentManager::handleQueryDiff(const CRDittoIndexSet& indicesInNewItems,
                                                  const docstore::QueryResult& newItems,
                                                  const CRDittoIndexSet& deletedIndicesInOldItems,
                                                  const docstore::QueryResult& oldItems) {
    // The rows' values are copied and the objects kept as ids, because the work is done later on
    // the operation queue, outside this context.
    struct Triple {
        Value::Map values;
        store::ObjectID record, briefing;
    };
    std::vector<Triple> triples;
    auto child = m_services.persistency->createChildManagedObjectContext();
    if (!child) return;
    child->performAndWait([&] {
        for (std::size_t i : indicesInNewItems) {
            // Indices and rows come as separate arguments, so an index beyond the result is
            // skipped rather than read.
            if (i >= newItems.size()) continue;
            const Value::Map& values = newItems[i].value();
            if (values.empty()) continue;
            std::string briefingID = textOf(values, kBriefingDittoIDAttributeName);
            if (briefingID.empty()) continue;
            Briefing* briefing = coredata::BriefingQueries::briefingForDittoIDManagedObjectContext(briefingID, *child);
            // A briefing marked out of sync takes nothing from peers; an unset mark counts as in
            // sync.
            if (!briefing || briefing->dittoOutOfSync().value_or(false)) continue;
            std::string fileName = textOf(values, kFileNameAttributeName);
            ArincEFF* eff = briefing->arincEFF();
            if (!eff || fileName.empty()) continue;
            // There is no break on a match: if several records of the briefing name the same file,
            // each of them gets the peer's version.
            for (ArincDocument* record : eff->allArincDocuments())
                if (record->file() && *record->file() == fileName)
                    triples.push_back({values, record->objectID(), briefing->objectID()});
        }
    });
    for (std::size_t j : deletedIndicesInOldItems) {
        if (j >= oldItems.size()) continue;
        std::string id = textOf(oldItems[j].value(), "_id");
        LOG_INFO("Ditto ARINC document query removed row _id=%@ (nothing local changes)", id.empty() ? "?" : id);
    }
    std::weak_ptr<CRDittoArincDocumentManager> weak = weak_from_this();
    // Queued on the serial operation queue, where the reconciling steps also run, so two of these
    // blocks do not work at the same moment.
    for (auto& triple : triples)
        m_operationQueue->async([weak, triple = std::move(triple)] {
            if (auto self = weak.lock()) self->assignValuesSafely(triple.values, triple.record, triple.briefing);
        });
}

// Decides for one record whether the peer's file is fetched, the local one sent, or nothing done.
// The time compared is the one in the attachment's metadata, not the row's date field, because it
// belongs to the file itself. Peer 200 against local 150 downloads, 150 against 200 uploads, and
// equal times do nothing.
void CRDittoArincDocumentManager::assignValuesSafely(const Value::Map& values, const store::ObjectID& recordID,
                                                     const store::ObjectID& briefingID) {
    auto child = m_services.persistency->createChildManagedObjectContext();
    if (!child) return;
    child->performAndWait([&] {
        auto* record = objectFor<ArincDocument>(*child, recordID);
        auto* briefing = objectFor<Briefing>(*child, briefingID);
        if (!record || !briefing) return;
        // Every path that applies a peer's version asks this first.
        if (briefing->dittoOutOfSync().value_or(false)) return;
        ensureDittoID(*record);
        const std::string file = record->file().value_or("");
        const std::string dittoID = record->dittoID().value_or("");
        // The attachment sits in a field named after the file, as updateDittoOperation writes it.
        // A row without that field has no file to offer and moves nothing.
        auto field = values.find(file);
        std::optional<docstore::AttachmentToken> token;
        if (!file.empty() && field != values.end()) token = field->second.asAttachment();
        if (token && !dittoID.empty()) {
            auto peerTime = believablePeerTime(token->metadata);
            const double localTime = dateNumber(record->syncModificationDate());
            if (!peerTime) {
                LOG_INFO("[PeerStore] The ARINC file %@ of a peer carries a time far ahead of this device's clock "
                         "and was not taken",
                         dittoID);
            } else if (*peerTime > localTime) {
                startDownload(*token, {record->objectID(), briefing->objectID(), dittoID}, file);
            } else if (*peerTime < localTime) {
                updateDitto(*record);
            }
        }
        // What may have changed here is the id set by ensureDittoID; the file and its time are
        // changed later, once the download is complete.
        if (child->hasChanges()) {
            if (auto saved = m_services.persistency->saveChildContext(child); !saved)
                LOG_INFO("Error saving context in assignValuesSafely: %@", saved.error().localizedDescription());
        }
    });
}

void CRDittoArincDocumentManager::startDownload(const docstore::AttachmentToken& token, const Entry& entry,
                                                const std::string& file) {
    std::weak_ptr<CRDittoArincDocumentManager> weak = weak_from_this();
    // m_activeAttachmentDownloads is used on the main thread without a lock, so starting, progress
    // and removal all take place there.
    base::DispatchQueue::main().async([weak, token, entry, file] {
        auto self = weak.lock();
        if (!self) return;
        auto handler = [weak, token, entry, file](const docstore::FetchEvent& event) {
            auto self = weak.lock();
            if (!self) return;
            if (std::holds_alternative<docstore::FetchProgress>(event)) {
                // Progress is posted only while the download is still in the table; late events of
                // one already removed stay silent.
                if (self->m_activeAttachmentDownloads.count(entry.dittoID))
                    self->m_services.notifications->post(CRDittoMirrorNotifications::kSynchronizeProgressUpdated,
                                                         nullptr, file);
            } else if (const auto* completed = std::get_if<docstore::FetchCompleted>(&event)) {
                // The event is only lent for the length of this call, so the completed part is
                // copied into the block. Reading and writing the file happen on the operation
                // queue to keep the main thread free.
                self->m_operationQueue->async([weak, completed = *completed, token, entry] {
                    if (auto self = weak.lock()) self->applyFetchedAttachment(completed, token, entry);
                });
            } else if (std::holds_alternative<docstore::FetchDeleted>(event)) {
                self->removeActiveAttachmentDownload(entry.dittoID);
            } else if (const auto* failed = std::get_if<docstore::FetchFailed>(&event)) {
                LOG_INFO("Error fetching attachment: %@", failed->error.localizedDescription());
                self->removeActiveAttachmentDownload(entry.dittoID);
            }
        };
        auto fetcher = self->m_services.fetchAttachment(token, base::DispatchQueue::main(), std::move(handler));
        if (!fetcher) {
            LOG_INFO("Error fetching attachment: %@", entry.dittoID);
            return;
        }
        // One download per id: the empty slot is made on first use, and a newer fetch for the same
        // document stops the older before taking its place.
        auto& slot = self->m_activeAttachmentDownloads[entry.dittoID];
        if (slot) slot->stop();
        slot = std::move(fetcher);
    });
}

void CRDittoArincDocumentManager::removeActiveAttachmentDownload(const std::string& dittoID) {
    // On the main thread the entry goes at once; from elsewhere, as from applyFetchedAttachment on
    // the operation queue, the removal is queued there and happens a little later.
    if (!base::RunLoop::isMainThread()) {
        std::weak_ptr<CRDittoArincDocumentManager> weak = weak_from_this();
        base::DispatchQueue::main().async([weak, dittoID] {
            if (auto self = weak.lock()) self->removeActiveAttachmentDownload(dittoID);
        });
        return;
    }
    m_activeAttachmentDownloads.erase(dittoID);
}

void CRDittoArincDocumentManager::applyFetchedAttachment(const docstore::FetchCompleted& completed,
                                                         const docstore::AttachmentToken& token, const Entry& entry) {
    removeActiveAttachmentDownload(entry.dittoID);
    // Tells that the transfer has ended, whatever becomes of the file. kCollectionUpdated is
    // posted separately at the end, and only if a new file was written.
    m_services.notifications->post(CRDittoMirrorNotifications::kSynchronizeFinished);
    auto child = m_services.persistency->createChildManagedObjectContext();
    if (!child) return;
    bool written = false;
    child->performAndWait([&] {
        auto* record = objectFor<ArincDocument>(*child, entry.record);
        auto* briefing = objectFor<Briefing>(*child, entry.briefing);
        // Asked again because time has passed since the download began: the record may have been
        // deleted, or the briefing marked out of sync.
        if (!record || !briefing || briefing->dittoOutOfSync().value_or(false)) return;
        // The times are compared anew as well. With a peer time of 200, a local edit at 250 made
        // meanwhile is sent out instead, and a local 200 means this version is already here.
        auto peerTime = believablePeerTime(completed.metadata);
        const double localTime = dateNumber(record->syncModificationDate());
        if (!peerTime) return;
        if (*peerTime < localTime) {
            // Edited here while the peer's version travelled.
            updateDitto(*record);
            return;
        }
        if (*peerTime == localTime) return;
        auto path = localFilePath(*record, *briefing);
        if (!path) {
            LOG_INFO("Local File cannot be created: the record names no file of its briefing's folder");
            return;
        }
        // The folder may not exist on this device yet, so it is set up before the file is written.
        if (!base::FileManager::fileExists(path->parent_path()))
            CRBriefingUtilities::updateTemporaryFolderForBriefing(*m_services.paths, *briefing);
        // Read before anything local is touched: a failed read leaves the old file.
        auto data = completed.data();
        if (!data) {
            LOG_INFO("Local File cannot be created: %@", data.error().localizedDescription());
            return;
        }
        // The file is written before the date is set. The other way round, a failed write would
        // leave the record claiming a version it does not hold, and the next delivery would count
        // as equal and be ignored.
        if (auto saved = writePeerFile(*path, *data, token.len); !saved) {
            LOG_INFO("Local File cannot be created: %@", saved.error().localizedDescription());
            return;
        }
        // The peer's time: the same version delivered again is then equal and left alone.
        record->setSyncModificationDate(base::Date::fromTimeIntervalSince1970(*peerTime));
        if (auto saved = m_services.persistency->saveChildContext(child); !saved)
            LOG_INFO("Error saving context in fetchAttachment completion: %@", saved.error().localizedDescription());
        written = true;
    });
    if (written) m_services.notifications->post(CRDittoMirrorNotifications::kCollectionUpdated);
}

// ---- local changes

void CRDittoArincDocumentManager::addDitto(const ArincDocument& document) {
    // Adds the row alone, without an attachment field; the file follows through updateDitto. Other
    // devices can already match the row by file name and briefing id.
    Value::Map doc;
    doc["_id"] = nonEmpty(document.dittoID()) ? Value(*document.dittoID()) : Value();
    doc[kSyncModificationDateAttributeName] = Value(dateNumber(document.syncModificationDate()));
    doc[kFileNameAttributeName] = Value(document.file().value_or(""));
    doc[kBriefingDittoIDAttributeName] = Value(briefingDittoID(document));
    if (doc["_id"].isNull()) return; // the store would make up an id no record knows
    m_queries.execute(kInsert, {{"doc", Value(std::move(doc))}}, *m_operationQueue,
                      [](base::Result<docstore::QueryResult> result) {
                          if (!result) LOG_INFO("Error adding ditto: %@", result.error().localizedDescription());
                      });
}

void CRDittoArincDocumentManager::updateDitto(const ArincDocument& document) {
    // Only the id goes into the block, since the record belongs to the caller's context. The
    // operation then reads the record as it stands when its turn comes, not as it was at this
    // call.
    store::ObjectID id = document.objectID();
    std::weak_ptr<CRDittoArincDocumentManager> weak = weak_from_this();
    m_operationQueue->async([weak, id] {
        auto self = weak.lock();
        if (!self) return;
        auto child = self->m_services.persistency->createChildManagedObjectContext();
        if (!child) return;
        child->performAndWait([&] {
            if (auto* record = objectFor<ArincDocument>(*child, id)) self->updateDittoOperation(*record);
        });
    });
}

// Sends the record's file when its date is later than the row's: check the file, look up the row,
// make the attachment, then write the row. All values are read from the record at the start,
// because the callbacks run after its context's block has ended.
void CRDittoArincDocumentManager::updateDittoOperation(const ArincDocument& document) {
    std::string dittoID = nonEmpty(document.dittoID()) ? *document.dittoID() : generatedDittoID(document);
    const std::string file = document.file().value_or("");
    const double date = dateNumber(document.syncModificationDate());
    const std::string briefingID = briefingDittoID(document);
    Briefing* briefing = briefingOf(document);
    if (!briefing || dittoID.empty()) return;
    auto path = localFilePath(document, *briefing);
    if (!path) {
        LOG_INFO("updateDittoOperation: Path is a directory or does not exist: %@", file);
        return;
    }
    std::error_code error;
    // The form with an error code does not throw; a path that cannot be examined is treated below
    // like a missing file.
    auto status = std::filesystem::status(*path, error);
    if (!std::filesystem::exists(status)) {
        LOG_INFO("updateDittoOperation: File does not exist at path: %@", path->string());
        return;
    }
    if (!std::filesystem::is_regular_file(status)) {
        LOG_INFO("updateDittoOperation: Path is a directory or does not exist: %@", path->string());
        return;
    }
    // Tidies the path by its text alone, without asking the disk: "/t/b/./wx.pdf" becomes
    // "/t/b/wx.pdf".
    std::filesystem::path standardised = path->lexically_normal();
    std::weak_ptr<CRDittoArincDocumentManager> weak = weak_from_this();
    auto fail = [standardised](const base::Error& e) {
        LOG_INFO("updateDittoOperation: Error for path %@: %@", standardised.string(), e.localizedDescription());
    };
    m_queries.execute(
        kSelectById, {{"id", Value(dittoID)}}, *m_operationQueue,
        [weak, standardised, dittoID, file, date, briefingID, fail](base::Result<docstore::QueryResult> found) {
            auto self = weak.lock();
            if (!self) return;
            if (!found) return fail(found.error());
            const double collectionDate =
                found->empty() ? 0.0 : numberField(found->front().value(), kModifiedDateAttributeName);
            // Strictly later, so a record without a date (0) is not sent even when no row exists.
            // This also stops an echo: storing a peer's version changes the record and leads back
            // here, but with the row's own time, and nothing goes out.
            if (!(date > collectionDate)) return;
            // Looked at a second time because the file may have been removed while the query ran.
            if (!base::FileManager::fileExists(standardised)) {
                LOG_INFO("updateDittoOperation: File no longer exists at path: %@", standardised.string());
                return;
            }
            // The attachment comes first, since the row needs its token. Its metadata carries the
            // same date as the row, so peers can judge the file by itself.
            self->m_queries.newAttachment(
                standardised, {{kModifiedDateAttributeName, timeText(date)}}, *self->m_operationQueue,
                [weak, dittoID, file, date, briefingID, fail](base::Result<docstore::AttachmentToken> token) {
                    auto self = weak.lock();
                    if (!self) return;
                    if (!token) return fail(token.error());
                    Value::Map doc;
                    doc["_id"] = Value(dittoID);
                    doc[kModifiedDateAttributeName] = Value(date);
                    doc[kFileNameAttributeName] = Value(file);
                    doc[kBriefingDittoIDAttributeName] = Value(briefingID);
                    // The field takes the file's name, which is where assignValuesSafely looks for
                    // the token.
                    if (!file.empty()) doc[file] = Value(*token);
                    self->m_queries.execute(kInsert, {{"doc", Value(std::move(doc))}}, *self->m_operationQueue,
                                            [fail](base::Result<docstore::QueryResult> inserted) {
                                                if (!inserted) fail(inserted.error());
                                            });
                });
        });
}

void CRDittoArincDocumentManager::controllerDidChangeObject(store::FetchedResultsController&,
                                                            store::ManagedObject* object,
                                                            std::optional<store::IndexPath>,
                                                            store::ResultsChangeType type,
                                                            std::optional<store::IndexPath>) {
    m_mainSequence.check();
    auto* record = dynamic_cast<ArincDocument*>(object);
    if (!record || !m_services.peerSyncEnabled()) return;
    // Changes during a server run are caught up by the pass after it.
    if (m_services.synchronizationState->syncState() == CRSynchronizationManager::Running) return;
    std::weak_ptr<CRDittoArincDocumentManager> weak = weak_from_this();
    // Handled ahead of the steps below because a deleted record needs nothing but its id; without
    // one there is no row to let go of.
    if (type == store::ResultsChangeType::Delete) {
        std::string id = record->dittoID().value_or("");
        if (id.empty()) return;
        // This device lets go of its copy; the others keep theirs.
        m_queries.execute(kEvict, {{"id", Value(id)}}, *m_operationQueue,
                          [](base::Result<docstore::QueryResult> result) {
                              if (!result) LOG_INFO("controller delete error: %@", result.error().localizedDescription());
                          });
        return;
    }
    ensureDittoID(*record);
    std::string id = record->dittoID().value_or("");
    Briefing* briefing = briefingOf(*record);
    if (type == store::ResultsChangeType::Insert) {
        if (id.empty()) return;
        // The answer arrives on the operation queue, where this record must not be used, so the
        // ids are taken along and the record is fetched again there.
        store::ObjectID recordID = record->objectID();
        std::optional<store::ObjectID> briefingID;
        if (briefing) briefingID = briefing->objectID();
        m_queries.execute(kSelectById, {{"id", Value(id)}}, *m_operationQueue,
                          [weak, recordID, briefingID](base::Result<docstore::QueryResult> found) {
                              auto self = weak.lock();
                              if (!self) return;
                              if (!found) {
                                  LOG_INFO("controller insert error: %@", found.error().localizedDescription());
                                  return;
                              }
                              if (!found->empty()) {
                                  // The row is already known, perhaps from a peer, so it is
                                  // compared like a peer's change. Without a briefing there is
                                  // nothing to compare under, and the row is left alone.
                                  if (briefingID) self->assignValuesSafely(found->front().value(), recordID, *briefingID);
                                  return;
                              }
                              auto child = self->m_services.persistency->createChildManagedObjectContext();
                              if (!child) return;
                              child->performAndWait([&] {
                                  if (auto* r = objectFor<ArincDocument>(*child, recordID)) {
                                      ensureDittoID(*r);
                                      self->addDitto(*r);
                                  }
                              });
                          });
    } else if (type == store::ResultsChangeType::Update) {
        // Out-of-sync briefings send no edits, just as they take none from peers. Kinds of change
        // other than delete, insert and update fall through without effect.
        if (briefing && briefing->dittoOutOfSync().value_or(false)) return;
        updateDitto(*record);
    }
}

void CRDittoArincDocumentManager::syncStateChanged(std::int64_t oldValue, std::int64_t newValue) {
    m_mainSequence.check();
    // Reacts only to the step from Running to another state. This pass makes up for the local
    // changes that controllerDidChangeObject passed over during the run.
    if (oldValue != CRSynchronizationManager::Running || newValue == CRSynchronizationManager::Running) return;
    if (!m_services.peerSyncEnabled()) return;
    // Nothing has to follow the pass: subscription and observing are left as they are.
    reconcileAll([] {});
}

} // namespace corvane
