/*
 * Writes the device's briefing versions into the store collection CorvaneBriefings and keeps the
 * rows of their briefing documents in step. A publish reads the record in a child context, copies
 * it into a Snapshot, reads the stored row (inserting it first if there is none) and then runs one
 * UPDATE, with the zipped working folder attached where that is due. Store answers come back on
 * the serial queue m_queue and hold the publisher weakly, so they end quietly once it is gone.
 * While a package is being written its document id is claimed in m_packagesInProgress; every
 * ending of such a write has to go through finished(), or later publishes of that version would
 * wait in m_pending.
 */
#include "peersync/sharing/CRPeerBriefingPublisher.h"

#include <system_error>
#include <utility>
#include <vector>

#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/BriefingState.h"
#include "core/services/CRDateFormatter.h"
#include "core/services/CRPersistency.h"
#include "log/Log.h"
#include "peersync/sharing/CRPeerBriefingCollection.h"
#include "store/ManagedObjectContext.h"
#include "transfer/handover/CRBriefingCustomProperties.h"

namespace corvane {

namespace fs = std::filesystem;
using docstore::Value;

// Named: the unity build joins this file with the collection's.
namespace publishing {

const char* const kSelectById = "SELECT * FROM CorvaneBriefings WHERE _id = :id";
// A row that appeared under the same id between the SELECT and this INSERT is merged with the new
// one instead of making the statement fail.
const char* const kInsert = "INSERT INTO CorvaneBriefings DOCUMENTS (:doc) ON ID CONFLICT DO MERGE";

bool nonEmpty(const std::optional<std::string>& text) { return text && !text->empty(); }
// A missing key and a value that is not text both give none, so callers need not tell a row
// without the field from one with another type in it.
std::optional<std::string> textIn(const Value::Map& document, const std::string& key) {
    auto it = document.find(key);
    if (it == document.end()) return std::nullopt;
    const std::string* text = it->second.asString();
    return text ? std::optional<std::string>(*text) : std::nullopt;
}
std::optional<std::string> dateText(const std::optional<base::Date>& date) {
    if (!date) return std::nullopt;
    return CRDateFormatter::synchronizer20DateFormatterCreateStringFromDate(*date);
}
std::optional<base::Date> parsedDate(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return CRDateFormatter::synchronizer20DateFormatterCreateDateFromString(*text);
}
Value textOrNull(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }
bool isWorkedOn(const std::string& state) { return state == "2" || state == "3"; }
// Exactly one character from 0 to 7: "7" passes, while "8", "07" and the empty text do not. Text
// from the store is checked with this before it is turned into a state.
bool isKnownStateText(const std::string& state) { return state.size() == 1 && state[0] >= '0' && state[0] <= '7'; }

// Null when the context cannot supply the object or it is no Briefing. The pointer belongs to the
// context, so it is used only inside that context's performAndWait block.
Briefing* briefingWithID(store::ManagedObjectContext& context, const store::ObjectID& id) {
    auto object = context.existingObjectWithID(id);
    return object ? dynamic_cast<Briefing*>(*object) : nullptr;
}

} // namespace publishing

// Plain copies of the record's values. The store answers arrive after the child context's block
// has ended, so the callbacks share this through a shared_ptr and do not touch the managed object.
struct CRPeerBriefingPublisher::Snapshot {
    std::string documentId;
    store::ObjectID objectID;
    std::string state;
    std::string serverPath;
    bool isCurrent = false;
    std::string masterUser;
    std::string packageHash;
    std::string stateChangedByUser;
    std::optional<base::Date> stateChangeDate;
    std::optional<std::string> definitionCRID;
    std::optional<std::string> definitionID;
    std::optional<base::Date> definitionDate;
    std::optional<std::string> definitionDateText;
    Value::Map attributes;
    // The package is written and attached: the id is held in
    // m_packagesInProgress until the write ends.
    bool withPackage = false;
    fs::path packagePath;
};

// The publisher has to be owned by a shared_ptr from the start, since its methods call
// weak_from_this() for their callbacks.
std::shared_ptr<CRPeerBriefingPublisher> CRPeerBriefingPublisher::create(Services services) {
    return std::shared_ptr<CRPeerBriefingPublisher>(new CRPeerBriefingPublisher(std::move(services)));
}

CRPeerBriefingPublisher::CRPeerBriefingPublisher(Services services)
    : m_services(std::move(services)), m_queries(*m_services.queries),
      m_queue(base::DispatchQueue::makeSerial("com.corvane.dittoBriefingPublisher")) {}

// Each package hash has a folder of its own below packagesFolder, so two packages with different
// hashes do not overwrite each other. None without a usable hash or without a packages folder; the
// values are then published without a package.
std::optional<fs::path> CRPeerBriefingPublisher::packagePathFor(const Briefing& briefing) const {
    auto hash = briefing.safePackageHash();
    if (!hash || m_services.packagesFolder.empty()) return std::nullopt;
    return m_services.packagesFolder / *hash / kPackageFileName;
}

// Returns at once. The record is looked up again by its id on the queue, in a child context made
// there; if it has been deleted by then, nothing is published.
void CRPeerBriefingPublisher::publish(const store::ObjectID& id) {
    std::weak_ptr<CRPeerBriefingPublisher> weak = weak_from_this();
    m_queue->async([weak, id] {
        auto self = weak.lock();
        if (!self) return;
        auto child = self->m_services.persistency->createChildManagedObjectContext();
        if (!child) return;
        child->performAndWait([&] {
            if (Briefing* briefing = publishing::briefingWithID(*child, id)) self->publishOperation(*briefing);
        });
    });
}

// Has to run inside the perform block of the briefing's context, as it reads the record and its
// relations directly. All that is needed later goes into the snapshot before writeValues() starts
// the asynchronous part.
void CRPeerBriefingPublisher::publishOperation(Briefing& briefing) {
    // A record that has no document id yet is passed over here, not given one; ids are made on the
    // insert path.
    if (!publishing::nonEmpty(briefing.dittoID()) || briefing.isUUpdate().value_or(false)) return;
    const std::string documentId = *briefing.dittoID();
    const BriefingDescription* description = briefing.briefingDescription();
    // Current means that the description points back to this very object. A version without a
    // description counts as not current.
    const bool isCurrent = description && description->currentBriefing() == &briefing;
    const std::string state = briefing.stateText().value_or("");
    // State "7" is the archived one and takes a short way: a version that is no longer current has
    // its row marked so, and one that is still current is not written at all. No package is made
    // for either.
    if (state == "7") {
        if (!isCurrent) updateArchivedNonCurrent(documentId, publishing::dateText(briefing.stateChangeDate()));
        return;
    }
    auto snapshot = std::make_shared<Snapshot>();
    Snapshot& s = *snapshot;
    s.documentId = documentId;
    s.objectID = briefing.objectID();
    s.state = state;
    s.serverPath = briefing.serverPath().value_or("");
    s.isCurrent = isCurrent;
    s.masterUser = description ? description->masterUser().value_or("") : "";
    s.packageHash = briefing.packageHash().value_or("");
    s.stateChangedByUser = briefing.stateChangedByUser().value_or("");
    s.stateChangeDate = briefing.stateChangeDate();
    if (const BriefingDefinition* definition = briefing.briefingDefinition()) {
        s.definitionCRID = definition->crID();
        // A definition that was never modified is dated by its creation, so that updateDocument()
        // still has something to compare with the stored date.
        s.definitionDate = definition->modificationDate() ? definition->modificationDate() : definition->creationDate();
        s.definitionDateText = publishing::dateText(s.definitionDate);
    }
    s.definitionID = briefing.briefingDefinitionId();
    // Only properties whose value is text are taken over; the others are left out of
    // briefingAttributes.
    if (auto properties = CRBriefingCustomProperties::customPropertiesForBriefing(briefing))
        for (const auto& [key, value] : *properties)
            if (const std::string* text = value.asString()) s.attributes[key] = Value(*text);

    // A package is made only for a downloaded version in state "2" or "3". A version in state "4",
    // for example, goes straight to writeValues() with its values alone.
    if (briefing.isDownloaded() && publishing::isWorkedOn(state)) {
        {
            std::lock_guard lock(m_lock);
            if (m_packagesInProgress.count(documentId)) {
                // Not dropped: published again, with the values it has then,
                // once the package being written now is attached.
                m_pending.insert_or_assign(documentId, briefing.objectID());
                return;
            }
        }
        auto path = packagePathFor(briefing);
        if (path && m_services.paths) {
            {
                std::lock_guard lock(m_lock);
                // The claim is made before the slow compression, and withPackage is set along with
                // it because finished() releases the id only for snapshots that carry the flag.
                // Setting one without the other would either block later publishes or release a
                // claim held by another write.
                m_packagesInProgress.insert(documentId);
            }
            s.withPackage = true;
            s.packagePath = *path;
            std::error_code ec;
            fs::create_directories(path->parent_path(), ec);
            // A failure is logged but does not end the publish: updateDocument() looks whether the
            // file exists and writes the values alone if it does not.
            auto packed = briefing.compressWorkingFolderAtPath(*m_services.paths, path->string());
            if (!packed)
                LOG_INFO("Ditto briefing ZIP: compressWorkingFolder(atPath:) failed path=%@ dittoID=%@", path->string(),
                         documentId);
        } else {
            LOG_INFO("Ditto briefing attachment skipped: no package path for dittoID=%@", documentId);
        }
    }
    writeValues(std::move(snapshot));
}

// Makes sure that a row exists before the update: an existing one goes directly to
// updateDocument(), a missing one is inserted, read back and then updated. The steps are nested
// because each needs the answer of the one before.
void CRPeerBriefingPublisher::writeValues(std::shared_ptr<Snapshot> snapshot) {
    std::weak_ptr<CRPeerBriefingPublisher> weak = weak_from_this();
    const std::string id = snapshot->documentId;
    // The common way out for the failures below. It logs and calls finished(), so the claim on the
    // id is released and a publish waiting for it gets its turn.
    auto fail = [weak, snapshot](const std::string& message) {
        LOG_INFO("%@", message);
        if (auto self = weak.lock()) self->finished(*snapshot);
    };
    m_queries.execute(
        publishing::kSelectById, {{"id", Value(id)}}, *m_queue,
        [weak, snapshot, id, fail](base::Result<docstore::QueryResult> found) {
            auto self = weak.lock();
            if (!self) return;
            if (!found)
                return fail("Ditto briefing UPDATE failed dittoID=" + id + ": " + found.error().localizedDescription());
            if (!found->empty()) return self->updateDocument(snapshot, found->front().value());
            // No document yet: the full one goes in first, then the update.
            std::optional<Value::Map> document;
            // The context that publish() used is done with by now, and makeDocument() needs a live
            // record, so it is looked up afresh in another child context. If it has vanished
            // meanwhile, document stays empty and the publish ends below.
            if (auto child = self->m_services.persistency->createChildManagedObjectContext()) {
                child->performAndWait([&] {
                    Briefing* briefing = publishing::briefingWithID(*child, snapshot->objectID);
                    if (!briefing) return;
                    CRPeerBriefingCollection::ensureDocumentId(*briefing);
                    if (!briefing->isUUpdate().value_or(false))
                        document = CRPeerBriefingCollection::makeDocument(*briefing);
                });
            }
            // Indexing the map adds a null value for a missing key, so this one test catches an
            // absent _id as well as a null one.
            if (!document || (*document)["_id"].isNull())
                return fail("Ditto briefing UPDATE: no Ditto row after upsert _id=" + id + "; skipping attachment");
            self->m_queries.execute(
                publishing::kInsert, {{"doc", Value(std::move(*document))}}, *self->m_queue,
                [weak, snapshot, id, fail](base::Result<docstore::QueryResult> inserted) {
                    auto self = weak.lock();
                    if (!self) return;
                    if (!inserted)
                        return fail("Ditto briefing UPDATE: upsert failed before attachment _id=" + id + ": " +
                                    inserted.error().localizedDescription());
                    // The row is read back, not taken from what was sent: the insert may have
                    // merged with a row already there, and updateDocument() has to compare with
                    // what the store really holds.
                    self->m_queries.execute(publishing::kSelectById, {{"id", Value(id)}}, *self->m_queue,
                                            [weak, snapshot, id, fail](base::Result<docstore::QueryResult> again) {
                                                auto self = weak.lock();
                                                if (!self) return;
                                                if (!again)
                                                    return fail("Ditto briefing UPDATE failed dittoID=" + id + ": " +
                                                                again.error().localizedDescription());
                                                if (again->empty())
                                                    return fail(
                                                        "Ditto briefing UPDATE: no Ditto row after upsert _id=" + id +
                                                        "; skipping attachment");
                                                self->updateDocument(snapshot, again->front().value());
                                            });
                });
        });
}

// Decides field by field between the local snapshot and the stored row, then runs the UPDATE.
// State, master user, current flag and server path come from the snapshot unconditionally; the
// definition and the package are written only if the comparisons below allow it.
void CRPeerBriefingPublisher::updateDocument(std::shared_ptr<Snapshot> snapshot, Value::Map stored) {
    const Snapshot& s = *snapshot;
    const std::string storedPath = publishing::textIn(stored, "serverPath").value_or("");
    // The rows of the briefing documents carry the server path too, so a move has to be passed on
    // to them. Its outcome is not waited for: the briefing's own update goes ahead either way.
    if (!storedPath.empty() && storedPath != s.serverPath)
        renameBriefingDocuments(s.documentId, storedPath, s.serverPath);

    // The definition: a stored one of the same definition that is as new or
    // newer than the local one stays.
    Value definitionID = publishing::textOrNull(s.definitionID);
    Value definitionDate = publishing::textOrNull(s.definitionDateText);
    // The dates are compared only when both sides name the same definition; two missing ids count
    // as the same. For another definition the local values are written whatever their dates.
    if (publishing::textIn(stored, "briefingDefinitionCRID").value_or("") == s.definitionCRID.value_or("")) {
        auto storedText = publishing::textIn(stored, "briefingDefinitionModificationDate");
        auto storedDate = publishing::parsedDate(storedText);
        // A local date of 10:00 wins over a stored 09:00 and over a stored date that is missing or
        // unreadable. At 10:00 against 10:00 the stored id and date are written back unchanged,
        // and a definition without a local date does not win at all.
        const bool localWins = s.definitionDate && (!storedDate || *s.definitionDate > *storedDate);
        if (!localWins) {
            definitionDate = Value(storedText.value_or(""));
            definitionID = publishing::textOrNull(publishing::textIn(stored, "briefingDefinitionID"));
        }
    }

    std::weak_ptr<CRPeerBriefingPublisher> weak = weak_from_this();
    // Builds and runs the one UPDATE, with or without an attachment. It is a closure because the
    // attachment may have to be created first, and it captures the definition values already
    // chosen. Each optional clause is added together with its argument, so the placeholders in the
    // text and the entries in args stay in step.
    auto run = [weak, snapshot, definitionID, definitionDate](std::optional<docstore::AttachmentToken> attachment) {
        auto self = weak.lock();
        if (!self) return;
        const Snapshot& s = *snapshot;
        std::string text = "UPDATE CorvaneBriefings SET state = :state, masterUser = :masterUser, "
                           "isCurrentBriefing = :isCurrentBriefing, serverPath = :serverPath, "
                           "briefingDefinitionCRID = :briefingDefinitionCRID, "
                           "briefingDefinitionID = :briefingDefinitionId, "
                           "briefingDefinitionModificationDate = :briefingDefinitionModificationDate";
        Value::Map args{{"id", Value(s.documentId)},
                        {"state", Value(s.state)},
                        {"masterUser", Value(s.masterUser)},
                        {"isCurrentBriefing", Value(s.isCurrent)},
                        {"serverPath", Value(s.serverPath)},
                        {"briefingDefinitionCRID", publishing::textOrNull(s.definitionCRID)},
                        {"briefingDefinitionId", definitionID},
                        {"briefingDefinitionModificationDate", definitionDate}};
        // The date of the state change goes in only along with the user who made it. Without a
        // user both stored fields stay as they are.
        if (!s.stateChangedByUser.empty()) {
            text += ", stateChangedByUser = :stateChangedByUser";
            args["stateChangedByUser"] = Value(s.stateChangedByUser);
            if (auto date = publishing::dateText(s.stateChangeDate)) {
                text += ", stateChangedDate = :stateChangedDate";
                args["stateChangedDate"] = Value(*date);
            }
        }
        // Hash, date and attributes are written in the same statement as the attachment they
        // describe, because the next publish compares against them to decide whether the package
        // has to be replaced. Here the attributes are written even when empty.
        if (attachment) {
            text += ", packageHash = :packageHash, briefingModificationDate = :briefingModificationDate, "
                    "briefingAttributes = :briefingAttributes, attachment = :attachment";
            args["packageHash"] = Value(s.packageHash);
            args["briefingModificationDate"] = publishing::textOrNull(publishing::dateText(s.stateChangeDate));
            args["briefingAttributes"] = Value(s.attributes);
            // Without a package, empty attributes leave the stored ones alone, so they are not
            // wiped by a version that has none at hand.
            args["attachment"] = Value(*attachment);
        } else if (!s.attributes.empty()) {
            text += ", briefingAttributes = :briefingAttributes";
            args["briefingAttributes"] = Value(s.attributes);
        }
        text += " WHERE _id = :id";
        LOG_DEBUG("[PeerStore] Publishing %@: state %@ of %@ by %@%@", s.documentId, s.state,
                  publishing::dateText(s.stateChangeDate).value_or(""), s.stateChangedByUser,
                  attachment ? std::string(", with its package") : std::string());
        // The claim is released only when the store has answered, for a failed statement as well,
        // so a waiting publish reads the row after this write and not before it.
        self->m_queries.execute(text, args, *self->m_queue, [weak, snapshot](base::Result<docstore::QueryResult> done) {
            if (!done)
                LOG_INFO("Ditto briefing UPDATE failed dittoID=%@: %@", snapshot->documentId,
                         done.error().localizedDescription());
            if (auto self = weak.lock()) self->finished(*snapshot);
        });
    };

    if (!s.withPackage) return run(std::nullopt);
    std::error_code ec;
    // The flag only says that a package was attempted. With no file there the values still go out,
    // and finished() still releases the id at the end.
    if (!fs::is_regular_file(s.packagePath, ec)) {
        LOG_INFO("Ditto briefing attachment skipped: ZIP not found at path=%@ dittoID=%@", s.packagePath.string(),
                 s.documentId);
        return run(std::nullopt);
    }
    // Whether the new package replaces the stored one: only for a newer
    // change, another package, or when the stored one is missing.
    bool write = false;
    // A version without a state change date keeps write false, so the stored package stays and
    // only values are written.
    if (auto changed = publishing::dateText(s.stateChangeDate)) {
        auto storedDate = publishing::parsedDate(publishing::textIn(stored, "briefingModificationDate"));
        // The order matters: the missing date is tested before storedDate is read in the last
        // line. With equal hashes, a local change at 10:00 replaces a package stored with 09:00
        // but not one stored with 10:00. With different hashes the package is replaced even if the
        // stored date is later; an empty local hash is not compared.
        write = !stored.count("attachment") || !storedDate ||
                (!s.packageHash.empty() && s.packageHash != publishing::textIn(stored, "packageHash").value_or("")) ||
                *s.stateChangeDate > *storedDate;
    }
    auto user = m_services.signedInUser ? m_services.signedInUser() : std::nullopt;
    // The attachment is created in either case, and write only decides whether its token goes into
    // the UPDATE. Its metadata names the signed-in user, or kNoUser if there is none or the name
    // is empty.
    m_queries.newAttachment(s.packagePath,
                            {{"receivedFrom", publishing::nonEmpty(user) ? *user : std::string(kNoUser)}}, *m_queue,
                            [weak, snapshot, run, write](base::Result<docstore::AttachmentToken> token) {
                                // Without a token no UPDATE is run. The id still has to be
                                // released here, as run() and its own call to finished() are not
                                // reached.
                                if (!token) {
                                    LOG_INFO("Ditto briefing UPDATE failed dittoID=%@: %@", snapshot->documentId,
                                             token.error().localizedDescription());
                                    if (auto self = weak.lock()) self->finished(*snapshot);
                                    return;
                                }
                                run(write ? std::optional<docstore::AttachmentToken>(*token) : std::nullopt);
                            });
}

// Ends a package write. The claim is erased before the waiting publish is started, or that one
// would find the id still claimed and be put off again. Snapshots without a package hold no claim
// and must not release one that belongs to another write.
void CRPeerBriefingPublisher::finished(const Snapshot& snapshot) {
    if (!snapshot.withPackage) return;
    std::optional<store::ObjectID> again;
    {
        std::lock_guard lock(m_lock);
        m_packagesInProgress.erase(snapshot.documentId);
        auto it = m_pending.find(snapshot.documentId);
        if (it != m_pending.end()) {
            again = it->second;
            m_pending.erase(it);
        }
    }
    // Called after the lock has been let go, so that no other work is started while it is held.
    if (again) publish(*again);
}

// Marks an existing row as archived and no longer current. A version without a row gets none here,
// and without a date of the state change nothing is written.
void CRPeerBriefingPublisher::updateArchivedNonCurrent(const std::string& documentId,
                                                       std::optional<std::string> stateChangeDate) {
    std::weak_ptr<CRPeerBriefingPublisher> weak = weak_from_this();
    m_queries.execute(
        publishing::kSelectById, {{"id", Value(documentId)}}, *m_queue,
        [weak, documentId, stateChangeDate](base::Result<docstore::QueryResult> found) {
            auto self = weak.lock();
            if (!self) return;
            if (!found) {
                LOG_INFO("ArchivedNonCurrent Ditto update failed dittoID=%@: %@", documentId,
                         found.error().localizedDescription());
                return;
            }
            if (found->empty()) return;
            const Value::Map& stored = found->front().value();
            auto current = stored.find("isCurrentBriefing");
            const bool storedCurrent = current != stored.end() && current->second.asBool().value_or(false);
            // True only if the field is there and holds false. A row in state "7" without that
            // field is therefore still written once, after which it matches.
            const bool storedNotCurrent =
                current != stored.end() && current->second.asBool() && !*current->second.asBool();
            // A row that already says so is not written again, which spares the peers a change
            // without content.
            if (publishing::textIn(stored, "state") == std::string("7") && storedNotCurrent && !storedCurrent) return;
            if (!stateChangeDate) return;
            self->m_queries.execute("UPDATE CorvaneBriefings SET state = :state, isCurrentBriefing = :isCurrent, "
                                    "stateChangedDate = :date WHERE _id = :id",
                                    {{"state", Value("7")},
                                     {"isCurrent", Value(false)},
                                     {"date", Value(*stateChangeDate)},
                                     {"id", Value(documentId)}},
                                    *self->m_queue, [documentId](base::Result<docstore::QueryResult> done) {
                                        if (!done)
                                            LOG_INFO("ArchivedNonCurrent Ditto update failed dittoID=%@: %@",
                                                     documentId, done.error().localizedDescription());
                                    });
        });
}

void CRPeerBriefingPublisher::renameBriefingDocuments(const std::string& documentId, const std::string& oldServerPath,
                                                      const std::string& newServerPath) {
    // An empty path would match the documents of every version without one,
    // and the rename travels to every device: only the version's own move.
    if (documentId.empty() || oldServerPath.empty() || newServerPath.empty()) return;
    // Both conditions are needed: the old path alone could also match rows that belong to another
    // version with the same server path.
    m_queries.execute(
        "UPDATE CorvaneBriefingDocuments SET briefingServerPath = :newPath "
        "WHERE briefingServerPath = :oldPath AND briefingDittoID = :briefingDittoID",
        {{"newPath", Value(newServerPath)}, {"oldPath", Value(oldServerPath)}, {"briefingDittoID", Value(documentId)}},
        *m_queue, [](base::Result<docstore::QueryResult> done) {
            if (!done) LOG_INFO("error updating server path in ditto: %@", done.error().localizedDescription());
        });
}

// Deletes the version's briefing documents first and its own row second. If the first statement
// fails the row stays, so no briefing documents are left behind without the version they belong
// to.
void CRPeerBriefingPublisher::remove(const std::string& documentId, const std::string& serverPath) {
    if (documentId.empty()) return;
    std::weak_ptr<CRPeerBriefingPublisher> weak = weak_from_this();
    auto removeDocument = [weak, documentId] {
        auto self = weak.lock();
        if (!self) return;
        self->m_queries.execute("DELETE FROM CorvaneBriefings WHERE _id = :id", {{"id", Value(documentId)}},
                                *self->m_queue, [](base::Result<docstore::QueryResult> done) {
                                    if (!done)
                                        LOG_INFO("error removing ditto document: %@",
                                                 done.error().localizedDescription());
                                });
    };
    // Deletes travel to every device: only this version's briefing
    // documents go, and none for an empty path.
    if (serverPath.empty()) return removeDocument();
    m_queries.execute("DELETE FROM CorvaneBriefingDocuments WHERE briefingServerPath = :serverPath AND "
                      "briefingDittoID = :briefingDittoID",
                      {{"serverPath", Value(serverPath)}, {"briefingDittoID", Value(documentId)}}, *m_queue,
                      [removeDocument](base::Result<docstore::QueryResult> done) {
                          if (!done) {
                              LOG_INFO("error removing ditto document: %@", done.error().localizedDescription());
                              return;
                          }
                          removeDocument();
                      });
}

// For a version new on this device the store has the first word: a valid stored state is taken
// into the local record and nothing is written to the store. Only without such a state is the
// version's own document inserted. If the query fails, neither happens.
void CRPeerBriefingPublisher::handleInsertedBriefing(const std::string& documentId, const store::ObjectID& id) {
    std::weak_ptr<CRPeerBriefingPublisher> weak = weak_from_this();
    m_queries.execute(publishing::kSelectById, {{"id", Value(documentId)}}, *m_queue,
                      [weak, id](base::Result<docstore::QueryResult> found) {
                          auto self = weak.lock();
                          if (!self || !found) return;
                          auto child = self->m_services.persistency->createChildManagedObjectContext();
                          if (!child) return;
                          std::optional<Value::Map> insert;
                          child->performAndWait([&] {
                              Briefing* briefing = publishing::briefingWithID(*child, id);
                              if (!briefing) return;
                              auto state =
                                  found->empty() ? std::nullopt : publishing::textIn(found->front().value(), "state");
                              // With "3" stored, the new record changes to that state and the
                              // block ends with insert still empty, so nothing is sent below. With
                              // "8" stored, the state is logged and the document is inserted,
                              // merging with the row already there.
                              if (state && publishing::isKnownStateText(*state)) {
                                  briefing->changeBriefingState(briefingStateFromText(*state));
                                  if (auto saved = self->m_services.persistency->saveChildContext(child); !saved)
                                      LOG_INFO("[PeerStore] Could not take the stored state: %@",
                                               saved.error().localizedDescription());
                                  return;
                              }
                              if (state)
                                  LOG_INFO("[PeerStore] The stored state of %@ is none of the states and was not taken",
                                           *briefing->dittoID());
                              CRPeerBriefingCollection::ensureDocumentId(*briefing);
                              if (!briefing->isUUpdate().value_or(false))
                                  insert = CRPeerBriefingCollection::makeDocument(*briefing);
                          });
                          if (!insert || (*insert)["_id"].isNull()) return;
                          self->m_queries.execute(publishing::kInsert, {{"doc", Value(std::move(*insert))}},
                                                  *self->m_queue, [](base::Result<docstore::QueryResult> inserted) {
                                                      if (!inserted)
                                                          LOG_INFO("error adding ditto for briefing: %@",
                                                                   inserted.error().localizedDescription());
                                                  });
                      });
}

// Gets the id and the archived flag as values, because the local record may no longer exist.
// Versions that were not archived keep their row.
void CRPeerBriefingPublisher::handleDeletedBriefing(const std::string& documentId, bool archived) {
    if (!archived) return;
    std::weak_ptr<CRPeerBriefingPublisher> weak = weak_from_this();
    m_queries.execute(publishing::kSelectById, {{"id", Value(documentId)}}, *m_queue,
                      [weak, documentId](base::Result<docstore::QueryResult> found) {
                          auto self = weak.lock();
                          if (!self || !found || found->empty()) return;
                          const Value::Map& stored = found->front().value();
                          auto current = stored.find("isCurrentBriefing");
                          // A missing flag counts as not current, so the row is removed only if it
                          // expressly says true.
                          if (current == stored.end() || !current->second.asBool().value_or(false)) return;
                          // The path comes from the stored row, as there may be no local record
                          // left to ask. If it is missing, remove() deletes the version's row
                          // alone.
                          self->remove(documentId, publishing::textIn(stored, "serverPath").value_or(""));
                      });
}

void CRPeerBriefingPublisher::whenIdle(std::function<void()> done) {
    // Twice round the queue: statements queued by the first turn complete
    // on it before the second.
    std::weak_ptr<CRPeerBriefingPublisher> weak = weak_from_this();
    m_queue->async([weak, done = std::move(done)]() mutable {
        auto self = weak.lock();
        // The callback is run even if the publisher has gone meanwhile, so that whoever waits for
        // it is not left hanging.
        if (!self) return base::DispatchQueue::main().async(done);
        self->m_queue->async([done = std::move(done)] { base::DispatchQueue::main().async(done); });
    });
}

} // namespace corvane
