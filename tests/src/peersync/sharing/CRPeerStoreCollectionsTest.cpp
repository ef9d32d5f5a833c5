/*
 * Checks what a device drops from its local store: the text of the eviction queries, and a real
 * run on a store in a temporary folder. The second test fills three collections through a small
 * query helper, starts the eviction with a fixed time and its own serial queue, and reads the
 * collections back. Queries and eviction finish asynchronously, so the main run loop is pumped
 * until a callback has set a local variable.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/Calendar.h"
#include "base/RunLoop.h"
#include "base/TimeZone.h"
#include "core/services/CRDateFormatter.h"
#include "docstore/MemoryNetwork.h"
#include "docstore/Store.h"
#include "peersync/sharing/CRPeerStoreCollections.h"
#include "support/TempDir.h"

namespace corvane {
namespace evictiontest {

using docstore::Value;

// Three ids give the arguments :id0 to :id2, numbered from zero. The briefings come last of the
// four statements.
TEST(PeerStoreCollections, EvictionStatementsNameOneArgumentPerIdInTheirOrder) {
    auto statements = CRPeerStoreCollections::evictionStatements(3);
    ASSERT_EQ(statements.size(), 4u);
    EXPECT_EQ(statements[0], "EVICT FROM CorvaneBriefingDocuments WHERE briefingDittoID IN (:id0, :id1, :id2)");
    EXPECT_EQ(statements[2], "EVICT FROM CorvaneArincDocumentsXML WHERE briefingDittoID IN (:id0, :id1, :id2)");
    EXPECT_EQ(statements[3], "EVICT FROM CorvaneBriefings WHERE _id IN (:id0, :id1, :id2)");
}

// 450 versions archived long ago go in three batches with what names them;
// one archived exactly at the cut-off, a recent one and an active one stay.
TEST(PeerStoreCollections, LongArchivedVersionsAndTheirDocumentsLeaveThisDevice) {
    testsupport::TempDir dir;
    auto net = docstore::MemoryNetwork::make();
    docstore::Store::Options o;
    o.identity = {"app", "key"};
    o.directory = dir / "store";
    o.transport = net->endpoint("a");
    auto store = std::move(docstore::Store::open(std::move(o)).value());
    auto queue = base::DispatchQueue::makeSerial("eviction-test");
    // Turns the asynchronous query into a blocking call: the completion is delivered on the main
    // queue, so the main loop has to run here for it to arrive. No answer within 20 seconds is
    // returned as an error.
    auto run = [&](const std::string& text, Value::Map args = {}) {
        std::optional<base::Result<docstore::QueryResult>> out;
        store->queries().execute(text, args, base::DispatchQueue::main(),
                                 [&](base::Result<docstore::QueryResult> r) { out = r; });
        base::RunLoop::main().runUntil([&] { return out.has_value(); }, std::chrono::seconds(20));
        return out.value_or(base::Result<docstore::QueryResult>(base::Error("test", 1)));
    };
    auto insert = [&](const std::string& collection, Value::Map doc) {
        ASSERT_TRUE(
            run("INSERT INTO " + collection + " DOCUMENTS (:doc) ON ID CONFLICT DO MERGE", {{"doc", Value(doc)}}).ok());
    };
    const base::Date now = base::Date::now();
    // Three calendar days before the same now that the eviction is given, so both work from one
    // boundary; a second reading of the clock would shift the at-cutoff case.
    const base::Date cutoff = base::Calendar::addingDays(now, -3, base::TimeZone::local());
    auto text = [](base::Date d) { return CRDateFormatter::synchronizer20DateFormatterCreateStringFromDate(d); };
    for (int i = 0; i < 450; ++i)
        insert("CorvaneBriefings", {{"_id", "old" + std::to_string(i)},
                                    {"state", "7"},
                                    {"stateChangedDate", text(cutoff.addingTimeInterval(-86400))}});
    insert("CorvaneBriefings", {{"_id", "at-cutoff"}, {"state", "7"}, {"stateChangedDate", text(cutoff)}});
    insert("CorvaneBriefings", {{"_id", "recent"}, {"state", "7"}, {"stateChangedDate", text(now)}});
    insert("CorvaneBriefings",
           {{"_id", "active"}, {"state", "2"}, {"stateChangedDate", text(cutoff.addingTimeInterval(-86400))}});
    // old449 and old0 are the last and the first id inserted, so related documents hang on both
    // ends of the range.
    insert("CorvaneBriefingDocuments", {{"_id", "d-old"}, {"briefingDittoID", "old449"}});
    insert("CorvaneArincDocumentsXML", {{"_id", "x-old"}, {"briefingDittoID", "old0"}});
    insert("CorvaneBriefingDocuments", {{"_id", "d-recent"}, {"briefingDittoID", "recent"}});

    bool done = false;
    CRPeerStoreCollections::evictLongArchivedBriefings(store->queries(), now, queue, [&] { done = true; });
    ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return done; }, std::chrono::seconds(60)));
    // Puts a space after each id, which is why a single remaining document reads as "d-recent "
    // below.
    auto ids = [&](const std::string& collection) {
        std::string out;
        auto r = run("SELECT * FROM " + collection);
        if (r.ok())
            for (auto& item : *r) out += *item.value().at("_id").asString() + " ";
        return out;
    };
    const std::string left = ids("CorvaneBriefings");
    // None of the ids meant to stay contains "old", so one search covers all 450.
    EXPECT_EQ(left.find("old"), std::string::npos) << left;
    for (const char* kept : {"at-cutoff", "recent", "active"}) EXPECT_NE(left.find(kept), std::string::npos) << kept;
    EXPECT_EQ(ids("CorvaneBriefingDocuments"), "d-recent ");
    EXPECT_EQ(ids("CorvaneArincDocumentsXML"), "");
}

} // namespace evictiontest
} // namespace corvane
