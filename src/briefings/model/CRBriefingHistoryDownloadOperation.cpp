/*
 * Fetches the version history of one briefing and its master user from the server and writes both
 * into the store. Two requests go out together, and their replies are handled on the context's
 * queue, where the managed objects are used. The history reply adds or refreshes versions and may
 * move the current one; the briefing reply sets the master user. Each handled reply is counted,
 * and the second ends the operation. setBriefingDescription has to be called before the start,
 * since without a description the operation ends with an error.
 */
#include "briefings/model/CRBriefingHistoryDownloadOperation.h"

#include <cstdio>

#include "base/XMLDocument.h"
#include "briefings/model/ArincEFF.h"
#include "briefings/model/ArincSubFolder.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/CRBriefingUtilities.h"
#include "briefings/model/XMLDateHelper.h"
#include "briefings/model/XMLTreeElement.h"
#include "server/CRRequestManager.h"
#include "server/CRResponse.h"
#include "store/ManagedObjectContext.h"

namespace corvane {

namespace {

// Gives nothing for a missing reply, an error, no data, too much data or malformed XML, so callers
// need a single test. The size is checked before parsing, so an oversized reply never gets built
// into a tree.
std::optional<base::XMLDocument> parseReply(const std::shared_ptr<CRResponse>& response) {
    if (!response || response->error() || !response->data()) return std::nullopt;
    const auto& data = *response->data();
    if (data.size() > CRBriefingHistoryDownloadOperation::kMaxReplyBytes) return std::nullopt;
    auto document = base::XMLDocument::parse(base::ByteView(data.data(), data.size()));
    if (!document.ok()) return std::nullopt;
    return std::move(*document);
}

// The child of an entry by its prefixed name.
base::XMLElement child(const base::XMLElement& entry, const std::string& name) {
    return entry.firstChildElement(std::string(CRBriefingHistoryDownloadOperation::kResponseNameSpace) + name);
}

// Keeps a missing element (no value) apart from an empty one (empty text); readBriefingFiles
// relies on this for the hash and the size.
std::optional<std::string> text(const base::XMLElement& entry, const std::string& name) {
    auto element = child(entry, name);
    if (element.isNull()) return std::nullopt;
    return element.stringValue();
}

std::optional<base::Date> date(const base::XMLElement& entry, const std::string& name) {
    auto value = text(entry, name);
    return value ? XMLDateHelper::dateFromXMLDateTime(*value) : std::nullopt;
}

} // namespace

CRBriefingHistoryDownloadOperation::CRBriefingHistoryDownloadOperation(CRRequestBuilder requestBuilder,
                                                                       CRTransferServices services, bool isTesting)
    : m_requestBuilder(std::move(requestBuilder)), m_services(std::move(services)), m_isTesting(isTesting) {}

// Holds the identity and not the pointer, because the object may be deleted before the replies
// arrive. Passing no description also clears an earlier one.
void CRBriefingHistoryDownloadOperation::setBriefingDescription(BriefingDescription* description,
                                                                std::shared_ptr<store::ManagedObjectContext> context) {
    m_context = std::move(context);
    m_descriptionID.reset();
    if (!description || !m_context) return;
    // A permanent identity, so that the description is found again after saves.
    (void)m_context->obtainPermanentIDsForObjects({description});
    m_descriptionID = description->objectID();
}

// Looked up afresh for each use. A null result is normal when the description was deleted while
// the requests were under way.
BriefingDescription* CRBriefingHistoryDownloadOperation::description() const {
    if (!m_context || !m_descriptionID) return nullptr;
    auto found = m_context->existingObjectWithID(*m_descriptionID);
    if (!found.ok()) return nullptr;
    auto* description = dynamic_cast<BriefingDescription*>(*found);
    return description && !description->isDeleted() ? description : nullptr;
}

// The error is set before done(), so it is in place when the operation counts as finished.
void CRBriefingHistoryDownloadOperation::finishWithError(const std::string& reason) {
    setError(base::Error(kErrorDomain, -1, "Briefing history not loaded", reason));
    done();
}

void CRBriefingHistoryDownloadOperation::executeOperationLogic() {
    if (!m_context || !m_descriptionID) {
        finishWithError("No briefing to fetch the history of");
        return;
    }
    // Weak, so that a block waiting in the context's queue does not keep the operation alive.
    std::weak_ptr<base::Operation> weak = weak_from_this();
    m_context->perform([weak] {
        if (auto self = std::static_pointer_cast<CRBriefingHistoryDownloadOperation>(weak.lock())) {
            self->sendHistoryRequests();
        }
    });
}

void CRBriefingHistoryDownloadOperation::sendHistoryRequests() {
    auto* owner = description();
    auto crID = owner ? owner->crID() : std::nullopt;
    auto history = crID ? m_requestBuilder.getBriefingHistoryRequestForCRId(*crID) : std::nullopt;
    auto briefing = crID ? m_requestBuilder.getBriefingRequestForCRId(*crID) : std::nullopt;
    // A deleted description or a missing crID leaves both requests empty, so this one test covers
    // these cases as well.
    if (!history || !briefing) {
        finishWithError("The briefing has no identifier");
        return;
    }
    std::weak_ptr<base::Operation> weak = weak_from_this();
    // The operation owns the request manager, which holds these blocks; a strong reference in them
    // would close a cycle.
    auto self = [weak] { return std::static_pointer_cast<CRBriefingHistoryDownloadOperation>(weak.lock()); };
    m_requestManager = CRRequestManager::create(
        [self](std::optional<base::Error>) {
            // This handler is not queued on the context as the replies are, so it may run before
            // they are counted. In that case it does nothing and countReply ends the operation.
            if (auto op = self(); op && op->m_requestCount.load() >= 2) op->done();
        },
        m_services);
    auto context = m_context;
    std::weak_ptr<store::ManagedObjectContext> weakContext = context;
    m_requestManager->addWithRequestCompletionBlock(*history, [self, weakContext](std::shared_ptr<CRResponse> r) {
        if (auto c = weakContext.lock()) {
            c->perform([self, r] {
                if (auto op = self()) op->handleHistoryReply(r);
            });
        }
    });
    m_requestManager->addWithRequestCompletionBlock(*briefing, [self, weakContext](std::shared_ptr<CRResponse> r) {
        if (auto c = weakContext.lock()) {
            c->perform([self, r] {
                if (auto op = self()) op->handleBriefingReply(r);
            });
        }
    });
}

void CRBriefingHistoryDownloadOperation::handleHistoryReply(const std::shared_ptr<CRResponse>& response) {
    // A reply without an error clears the operation's error; no reply at all sets a general one.
    setError(response ? response->error()
                      : std::optional<base::Error>(base::Error(kErrorDomain, -1, "Briefing history not loaded")));
    if (auto document = parseReply(response)) {
        if (auto* owner = description()) {
            readBriefingFiles(*document, *owner, m_isTesting);
            assignLatestFullBriefingIfReady(*owner);
        }
    }
    // Reached whatever the reply held, because the operation waits for a count of two.
    countReply();
}

// A failure here is not set as the operation's error; the master user just stays as it was.
void CRBriefingHistoryDownloadOperation::handleBriefingReply(const std::shared_ptr<CRResponse>& response) {
    if (auto document = parseReply(response)) {
        if (auto* owner = description()) {
            readMasterUser(*document, *owner);
            if (m_context->hasChanges()) (void)m_context->save();
        }
    }
    countReply();
}

void CRBriefingHistoryDownloadOperation::countReply() {
    // Tests the result of the increment itself, so only the second reply gets in here.
    if (++m_requestCount == 2) {
        m_requestManager.reset();
        done();
    }
}

void CRBriefingHistoryDownloadOperation::readBriefingFiles(const base::XMLDocument& document,
                                                           BriefingDescription& description, bool isTesting) {
    // local-name() matches the element under any namespace prefix, whereas the fields inside an
    // entry are looked up by their prefixed names.
    auto entries = document.nodesForXPath("//*[local-name() = 'BriefingServiceDomainService.BriefingFile']");
    if (!entries.ok()) return;
    auto* context = description.managedObjectContext();
    for (const auto& entry : *entries) {
        auto status = text(entry, "Status");
        if (!status) continue;
        // Test mode leaves out "Released" and normal mode leaves out "Testing"; any other status
        // passes in both.
        if (isTesting ? *status == "Released" : *status == "Testing") continue;
        auto hash = text(entry, "PackageHash");
        // The hash names the package's file and folders: an empty one names nothing.
        if (!hash || hash->empty()) continue;
        Briefing* version = nullptr;
        for (auto* b : description.briefings()) {
            // The package hash identifies a version, so an entry that is already stored is
            // refreshed and keeps its state. Only a new one starts as Archived.
            if (b->packageHash() == hash) { version = b; break; }
        }
        if (!version) {
            version = Briefing::insertNewObjectInContext(*context);
            version->setCrID(description.crID());
            version->setBriefingDescription(&description);
            version->setState(BriefingState::Archived);
            version->setIsUUpdate(false);
        }
        auto* current = description.currentBriefing();
        // Flight data and definition are taken from the current version, not from the entry.
        // Without a current version they are cleared.
        version->setDisplayName(current ? current->displayName() : std::nullopt);
        version->setFlightID(current ? current->flightID() : std::nullopt);
        version->setScheduledTimeOfDeparture(current ? current->scheduledTimeOfDeparture() : std::nullopt);
        version->setCreationDate(date(entry, "CreationDate"));
        version->setModificationDate(date(entry, "ModificationDate"));
        version->setServerPath(text(entry, "FileServerPath"));
        // A size that is missing counts as none known.
        auto size = text(entry, "PackageSize");
        version->setPackageSize(size ? std::optional<std::int64_t>(XMLTreeElement::intValueOfText(*size)) : std::nullopt);
        version->setPackageHash(hash);
        version->setRevision(text(entry, "Revision"));
        version->setComment(text(entry, "Comment"));
        version->setServerStatus(status);
        version->setReleasedOn(date(entry, "ReleasedOn"));
        if (auto path = version->serverPath()) {
            // Only ever sets the flag: a stored version that is already marked stays marked when
            // its path gives another type.
            if (CRBriefingUtilities::updateTypeFromServerPath(*path) == "U") version->setIsUUpdate(true);
            // A date found in the server path takes precedence over the ModificationDate element
            // read above.
            if (auto when = CRBriefingUtilities::modificationDateFromServerPath(*path)) version->setModificationDate(when);
        }
        version->setBriefingDefinitionId(current ? current->briefingDefinitionId() : std::nullopt);
        version->setBriefingDefinition(current ? current->briefingDefinition() : nullptr);
        // Saves after each entry; a failed save is printed and the loop goes on with the next one.
        if (auto saved = context->save(); !saved.ok()) {
            std::printf("There was an error saving BriefingDescr: %s\n", saved.error().debugDescription().c_str());
        }
    }
}

// Moves on only while the current version is Ready, so a briefing that is active or finalized is
// not swapped for another. Walks sortedBriefings from its end and takes the first version that is
// not an update; a missing flag counts as a full version.
void CRBriefingHistoryDownloadOperation::assignLatestFullBriefingIfReady(BriefingDescription& description) {
    auto* current = description.currentBriefing();
    if (!current || current->state() != BriefingState::Ready) return;
    auto sorted = description.sortedBriefings();
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
        if (!(*it)->isUUpdate().value_or(false)) {
            description.assignCurrentBriefing(*it);
            return;
        }
    }
}

void CRBriefingHistoryDownloadOperation::readMasterUser(const base::XMLDocument& document,
                                                        BriefingDescription& description) {
    auto found = document.nodesForXPath("//*[local-name() = 'MasterUser']");
    // Takes the first match in the document; without one the stored master user is left alone.
    if (found.ok() && !found->empty()) description.setMasterUser(found->front().stringValue());
}

} // namespace corvane
