#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "base/Date.h"
#include "docstore/Queries.h"

namespace docstore {
class Store;
}

namespace corvane {

// The collections of this app in the peer store: the fixed list every
// statement's collection name comes from.
struct CRPeerStoreCollections {
    static constexpr std::array<const char*, 6> kAll = {
        "CorvaneBriefingDefinitions", "CorvaneBriefings",         "CorvaneBriefingDocuments",
        "CorvaneArincDocuments",      "CorvaneArincDocumentsXML", "CorvaneBriefingTransfers"};

    // Drops this device's copies of every collection, the ARINC-XML and the
    // transfer ones included; other devices keep theirs (nothing spreads).
    // The statements run on the store's queue: keep the store open until it
    // is idle.
    static void evictAll(docstore::Store& store);

    // Briefing versions archived more than this many calendar days ago leave
    // this device's store, with the documents that name them.
    static constexpr long kArchivedDaysKept = 3;
    static constexpr std::size_t kEvictionBatch = 200;
    // Finds those versions (archived before `now` less the days kept, in the
    // local time zone) and evicts them, 200 ids a statement; the statements
    // run one after the other on `queue`. `done` (tests) runs on `queue` at
    // the end, whatever happened.
    static void evictLongArchivedBriefings(docstore::Queries queries, base::Date now,
                                           std::shared_ptr<base::DispatchQueue> queue,
                                           std::function<void()> done = {});
    // The statements for one batch of ids, in the order they run.
    static std::vector<std::string> evictionStatements(std::size_t ids);
};

} // namespace corvane
