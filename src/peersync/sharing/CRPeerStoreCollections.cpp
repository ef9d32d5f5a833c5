/*
 * Evicts this app's documents from the local peer store, either all collections at once or only
 * the briefings archived for longer than the days kept. The second way is a chain of asynchronous
 * queries: a SELECT collects the ids, then each batch of ids goes through four EVICT statements,
 * each issued from the result callback of the one before. A failed eviction is logged and the
 * chain goes on, so the completion callback still comes at its end.
 */
#include "peersync/sharing/CRPeerStoreCollections.h"

#include <algorithm>
#include <string>
#include <utility>

#include "base/Calendar.h"
#include "base/DispatchQueue.h"
#include "base/TimeZone.h"
#include "core/services/CRDateFormatter.h"
#include "docstore/Store.h"
#include "log/Log.h"

namespace corvane {

void CRPeerStoreCollections::evictAll(docstore::Store& store) {
    for (const char* collection : kAll) {
        store.queries().execute(std::string("EVICT FROM ") + collection, {}, base::DispatchQueue::main(),
                                [name = std::string(collection)](base::Result<docstore::QueryResult> result) {
                                    if (!result)
                                        LOG_ERROR("[PeerStore] Could not evict %@: %@", name,
                                                  result.error().localizedDescription());
                                });
    }
}

// For ids = 2 the list is ":id0, :id1", and evictBatches must bind its arguments under the same
// names. The briefings come last because the search for archived versions reads that collection:
// as long as a briefing is there, a later run can still find the documents that name it.
std::vector<std::string> CRPeerStoreCollections::evictionStatements(std::size_t ids) {
    std::string placeholders;
    for (std::size_t i = 0; i < ids; ++i) placeholders += (i ? ", :id" : ":id") + std::to_string(i);
    std::vector<std::string> out;
    for (const auto& [collection, field] :
         {std::pair{"CorvaneBriefingDocuments", "briefingDittoID"}, std::pair{"CorvaneArincDocuments", "briefingDittoID"},
          std::pair{"CorvaneArincDocumentsXML", "briefingDittoID"}, std::pair{"CorvaneBriefings", "_id"}})
        out.push_back(std::string("EVICT FROM ") + collection + " WHERE " + field + " IN (" + placeholders + ")");
    return out;
}

namespace {

// Runs statement `next` of `statements` for each batch in turn.
void evictBatches(docstore::Queries queries, std::shared_ptr<base::DispatchQueue> queue,
                  std::shared_ptr<const std::vector<std::string>> ids, std::size_t batch, std::size_t next,
                  std::function<void()> done) {
    // With 450 ids the batches start at 0, 200 and 400 and hold 200, 200 and 50; batch 3 would
    // start at 600, past the end, and finishes the chain.
    const std::size_t first = batch * CRPeerStoreCollections::kEvictionBatch;
    if (first >= ids->size()) {
        if (done) done();
        return;
    }
    const std::size_t count = std::min(CRPeerStoreCollections::kEvictionBatch, ids->size() - first);
    const auto statements = CRPeerStoreCollections::evictionStatements(count);
    // After the last statement the next batch begins at statement 0.
    if (next >= statements.size()) return evictBatches(queries, queue, ids, batch + 1, 0, std::move(done));
    docstore::Value::Map args;
    for (std::size_t i = 0; i < count; ++i) args["id" + std::to_string(i)] = docstore::Value((*ids)[first + i]);
    const std::string statement = statements[next];
    queries.execute(statement, args, *queue,
                    [queries, queue, ids, batch, next, statement, done = std::move(done)](
                        base::Result<docstore::QueryResult> result) mutable {
                        // "EVICT FROM " is 11 characters with its last space, so the name runs
                        // from there to the next space.
                        if (!result)
                            LOG_INFO("Ditto migration: evicting from %@ failed: %@",
                                     statement.substr(11, statement.find(' ', 11) - 11),
                                     result.error().localizedDescription());
                        evictBatches(queries, queue, ids, batch, next + 1, std::move(done));
                    });
}

} // namespace

void CRPeerStoreCollections::evictLongArchivedBriefings(docstore::Queries queries, base::Date now,
                                                         std::shared_ptr<base::DispatchQueue> queue,
                                                         std::function<void()> done) {
    const base::Date cutoff = base::Calendar::addingDays(now, -kArchivedDaysKept, base::TimeZone::local());
    // The query compares text, so this form must match the stored stateChangedDate and sort by
    // time. A version archived exactly at the cutoff stays.
    const std::string cutoffText = CRDateFormatter::synchronizer20DateFormatterCreateStringFromDate(cutoff);
    queries.execute("SELECT _id FROM CorvaneBriefings WHERE state = :archived AND stateChangedDate < :cutoff",
                    {{"archived", docstore::Value("7")}, {"cutoff", docstore::Value(cutoffText)}}, *queue,
                    [queries, queue, done = std::move(done)](base::Result<docstore::QueryResult> found) mutable {
                        // A failed query leaves the list empty and ends like one that found
                        // nothing: done runs and nothing is evicted.
                        auto ids = std::make_shared<std::vector<std::string>>();
                        if (found)
                            for (const docstore::QueryItem& item : *found) {
                                auto it = item.value().find("_id");
                                if (it != item.value().end() && it->second.asString())
                                    ids->push_back(*it->second.asString());
                            }
                        if (ids->empty()) {
                            if (done) done();
                            return;
                        }
                        LOG_INFO("Ditto: evicting %@ briefing(s) archived >%@d + related documents",
                                 std::to_string(ids->size()), std::to_string(kArchivedDaysKept));
                        evictBatches(queries, queue, std::move(ids), 0, 0, std::move(done));
                    });
}

} // namespace corvane
