/*
 * Copies entered form data from an earlier version of a briefing to the current one, so that
 * values typed into the old XML documents turn up in the matching new ones. The first half works
 * on managed objects: it picks a predecessor, pairs its documents with the new version's by file
 * and topic name, and turns each pair into two store ids. The second half is asynchronous and
 * works on those ids alone: read the source, check that the target is absent, insert. Each step
 * starts in the callback of the one before, and a failed or empty read ends that pair's chain
 * without touching the others.
 */
#include "peersync/sharing/CRPeerFormDataCarrier.h"

#include <optional>
#include <vector>

#include "briefings/model/ArincDocument.h"
#include "briefings/model/ArincTopic.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/BriefingDocumentQueries.h"
#include "log/Log.h"
#include "peersync/sharing/CRArincXMLCollectionLayout.h"

namespace corvane {

using docstore::Value;
using Layout = CRArincXMLCollectionLayout;

namespace formdata {

const std::string kSelectById = std::string("SELECT * FROM ") + Layout::kCollectionName + " WHERE _id = :id";
// A document that appears under the same id after the absence check is merged into by this
// statement instead of making it fail.
const std::string kInsert =
    std::string("INSERT INTO ") + Layout::kCollectionName + " DOCUMENTS (:doc) ON ID CONFLICT DO MERGE";

// No topic and a topic without a name both give nullopt, so the pairing treats them alike.
std::optional<std::string> topicName(const ArincDocument& document) {
    const ArincTopic* topic = document.topic();
    return topic ? topic->name() : std::nullopt;
}
// A missing field and a field that isn't a string both give an empty string.
std::string textOf(const Value::Map& values, const char* key) {
    auto it = values.find(key);
    const std::string* text = it == values.end() ? nullptr : it->second.asString();
    return text ? *text : std::string();
}

} // namespace formdata

void CRPeerFormDataCarrier::carryFormDataFromArchivedVersion(const Briefing& briefing,
                                                             store::ManagedObjectContext& context,
                                                             docstore::Queries queries,
                                                             std::shared_ptr<base::DispatchQueue> queue) {
    const BriefingDescription* description = briefing.briefingDescription();
    // The comparison is by object address, so a version that isn't its description's current one
    // carries nothing.
    if (!description || description->currentBriefing() != &briefing) return;
    std::string ownId = briefing.dittoID().value_or("");
    // Without a stored id, one is built from both parts: crID "A1" and server path "p/2" give
    // "A1-p/2". If either part is missing, ownId stays empty, and versions without an id are then
    // passed over below.
    if (ownId.empty() && briefing.crID() && briefing.serverPath())
        ownId = *briefing.crID() + "-" + *briefing.serverPath();
    // The first match in the order of sortedBriefings wins: another id, state "7", and not flagged
    // as a U update. An unset flag counts as false, while an unset state doesn't match.
    const Briefing* predecessor = nullptr;
    for (const Briefing* version : description->sortedBriefings()) {
        if (version->dittoID().value_or("") != ownId && version->stateText() == std::string("7") &&
            !version->isUUpdate().value_or(false)) {
            predecessor = version;
            break;
        }
    }
    if (!predecessor) return;
    auto mine = coredata::BriefingDocumentQueries::arincDocumentsForBriefingInManagedObjectContext(briefing, context);
    auto theirs =
        coredata::BriefingDocumentQueries::arincDocumentsForBriefingInManagedObjectContext(*predecessor, context);
    if (mine.empty() || theirs.empty()) return;
    for (const ArincDocument* target : mine) {
        // A document with no type is skipped too, as an empty optional differs from the text.
        if (target->type() != std::string("text/xml")) continue;
        for (const ArincDocument* source : theirs) {
            // Missing on both sides is the same; present on one side only is not.
            if (source->file() != target->file() || formdata::topicName(*source) != formdata::topicName(*target))
                continue;
            auto sourceId = Layout::documentIdWithAllParts(*source, *predecessor);
            auto targetId = Layout::documentIdWithAllParts(*target, briefing);
            if (sourceId && targetId)
                copyFormData(queries, queue, *sourceId, *targetId, briefing.dittoID().value_or(""));
            // The first matching source settles this target, even when an id could not be built
            // and nothing was copied.
            break;
        }
    }
}

// Returns before the copy is done. The callbacks hold their own copies of the queries, the queue
// pointer and the ids, since they may run after the caller's references are gone. The queue must
// not be null, as it is dereferenced for each query.
void CRPeerFormDataCarrier::copyFormData(docstore::Queries queries, std::shared_ptr<base::DispatchQueue> queue,
                                         const std::string& sourceId, const std::string& targetId,
                                         const std::string& targetBriefingId) {
    queries.execute(
        formdata::kSelectById, {{"id", Value(sourceId)}}, *queue,
        [queries, queue, targetId, targetBriefingId](base::Result<docstore::QueryResult> source) mutable {
            if (!source) {
                LOG_INFO("error updating form data values: %@", source.error().localizedDescription());
                return;
            }
            if (source->empty()) return;
            const Value::Map& values = source->front().value();
            Value::Map document;
            for (const auto& [field, value] : values)
                if (!Layout::isReservedField(field)) document[field] = value;
            // This test has to come before the fields below are set, because after them the
            // document would never be empty.
            if (document.empty()) return; // nothing entered: nothing to carry
            // The identity fields name the new version, while the two file names are taken over
            // from the source, as empty text if absent there.
            document[Layout::kIdField] = Value(targetId);
            document[Layout::kBriefingDittoIDField] = Value(targetBriefingId);
            document[Layout::kFileNameField] = Value(formdata::textOf(values, Layout::kFileNameField));
            document[Layout::kTemplateFileNameField] = Value(formdata::textOf(values, Layout::kTemplateFileNameField));
            // The lambda is mutable so that the document can be moved on into the insert; in a
            // const one, std::move would silently copy it.
            queries.execute(
                formdata::kSelectById, {{"id", Value(targetId)}}, *queue,
                [queries, queue, document = std::move(document)](base::Result<docstore::QueryResult> target) mutable {
                    if (!target) {
                        LOG_INFO("error updating form data values: %@", target.error().localizedDescription());
                        return;
                    }
                    // The new version's own document is never overwritten.
                    if (!target->empty()) return;
                    queries.execute(formdata::kInsert, {{"doc", Value(std::move(document))}}, *queue,
                                    [](base::Result<docstore::QueryResult> inserted) {
                                        if (!inserted)
                                            LOG_INFO("error updating form data values: %@",
                                                     inserted.error().localizedDescription());
                                    });
                });
        });
}

} // namespace corvane
