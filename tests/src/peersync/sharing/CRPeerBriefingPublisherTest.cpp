#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/RunLoop.h"
#include "briefings/model/ArincEFF.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDescription.h"
#include "core/services/CRDateFormatter.h"
#include "core/services/CRPersistency.h"
#include "docstore/MemoryNetwork.h"
#include "docstore/Store.h"
#include "peersync/sharing/CRPeerBriefingCollection.h"
#include "peersync/sharing/CRPeerBriefingPublisher.h"
#include "src/app/model/ModelTestSupport.h"
#include "store/ManagedObjectContext.h"

namespace corvane {
namespace publishertest {

namespace fs = std::filesystem;
using docstore::Value;

constexpr const char* kServerPath = "folder/D-ABCD_XY1_240305_FRA_MAD_F240305141530.eff";
constexpr const char* kId = "B1-folder/D-ABCD_XY1_240305_FRA_MAD_F240305141530.eff";
constexpr const char* kHash = "0123456789abcdef0123456789abcdef";

// For a condition that runs statements itself: asked between turns of the main queue.
bool pollFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 500; ++i) {
        if (condition()) return true;
        base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(20));
    }
    return false;
}

std::string at(base::Date date) { return CRDateFormatter::synchronizer20DateFormatterCreateStringFromDate(date); }

// One device's object store, peer store and publisher.
class PeerBriefingPublisher : public ::testing::Test {
protected:
    void SetUp() override {
        persistency = std::make_shared<CRPersistency>(paths, std::nullopt, modeltest::fullModel());
        docstore::Store::Options o;
        o.identity = {"app", "key"};
        o.directory = dir / "store";
        o.transport = net->endpoint("a");
        o.deviceName = "a";
        auto opened = docstore::Store::open(std::move(o));
        ASSERT_TRUE(opened.ok());
        store = std::move(opened.value());
        CRPeerBriefingPublisher::Services s;
        s.queries = store->queries();
        s.persistency = persistency;
        s.paths = paths;
        s.packagesFolder = dir / "store" / "packages";
        s.signedInUser = [] { return std::optional<std::string>("pilot"); };
        publisher = CRPeerBriefingPublisher::create(std::move(s));
    }
    void TearDown() override {
        publisher.reset();
        base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(50));
    }
    store::ManagedObjectContext& context() { return *persistency->managedObjectContext(); }

    Briefing* addBriefing(const std::string& state, base::Date changed, bool current = true) {
        auto* description = context().insertNewObject<BriefingDescription>(BriefingDescription::kEntityName);
        description->setCrID(std::string("B1"));
        description->setMasterUser(std::string("captain"));
        auto* b = context().insertNewObject<Briefing>(Briefing::kEntityName);
        b->setCrID(std::string("B1"));
        b->setServerPath(std::string(kServerPath));
        b->setDittoID(std::string(kId));
        b->setPackageHash(std::string(kHash));
        b->setStateText(state);
        b->setStateChangeDate(changed);
        b->setStateChangedByUser(std::string("a"));
        b->setBriefingDescription(description);
        if (current) description->setCurrentBriefing(b);
        EXPECT_TRUE(context().save().ok());
        return b;
    }
    // A downloaded version whose working folder can be packed.
    void makeDownloaded(Briefing& b) {
        b.setLocalURL_(std::string("file:///downloaded.zip"));
        auto* eff = context().insertNewObject<ArincEFF>(ArincEFF::kEntityName);
        b.setArincEFF(eff);
        fs::create_directories(fs::path(*b.workingFolderPath(paths)) / "eff");
        std::ofstream(fs::path(*b.workingFolderPath(paths)) / "eff" / "notes.txt") << "notes";
        ASSERT_TRUE(context().save().ok());
    }
    base::Result<docstore::QueryResult> run(const std::string& text, const Value::Map& args = {}) {
        std::optional<base::Result<docstore::QueryResult>> out;
        store->queries().execute(text, args, base::DispatchQueue::main(),
                                 [&](base::Result<docstore::QueryResult> r) { out = r; });
        base::RunLoop::main().runUntil([&] { return out.has_value(); }, std::chrono::seconds(10));
        return out ? *out : base::Result<docstore::QueryResult>(base::Error("test", 1));
    }
    std::optional<Value::Map> document(const std::string& collection, const std::string& id) {
        auto r = run("SELECT * FROM " + collection + " WHERE _id = :id", {{"id", Value(id)}});
        if (!r.ok() || r->empty()) return std::nullopt;
        return r->front().value();
    }
    std::string field(const std::string& id, const std::string& name) {
        auto d = document("CorvaneBriefings", id);
        if (!d || !d->count(name)) return "<none>";
        const Value& v = d->at(name);
        if (auto* text = v.asString()) return *text;
        return v.toJson();
    }
    void merge(const std::string& collection, Value::Map doc) {
        ASSERT_TRUE(run("INSERT INTO " + collection + " DOCUMENTS (:doc) ON ID CONFLICT DO MERGE",
                        {{"doc", Value(std::move(doc))}})
                        .ok());
    }

    testsupport::TempDir dir;
    CRContainerPaths paths{(dir / "container").string()};
    std::shared_ptr<docstore::MemoryNetwork> net = docstore::MemoryNetwork::make();
    std::shared_ptr<CRPersistency> persistency;
    std::unique_ptr<docstore::Store> store;
    std::shared_ptr<CRPeerBriefingPublisher> publisher;
};

TEST_F(PeerBriefingPublisher, AVersionWithoutADocumentIsInsertedAndGetsItsValues) {
    const base::Date changed = base::Date::now().addingTimeInterval(-60);
    Briefing* b = addBriefing("1", changed);
    publisher->publish(b->objectID());
    ASSERT_TRUE(pollFor([&] { return field(kId, "state") == "1"; }));
    EXPECT_EQ(field(kId, "isCurrentBriefing"), "true");
    EXPECT_EQ(field(kId, "serverPath"), kServerPath);
    EXPECT_EQ(field(kId, "masterUser"), "captain");
    EXPECT_EQ(field(kId, "stateChangedDate"), at(changed));
    // Not downloaded: no package goes with it.
    EXPECT_EQ(field(kId, "attachment"), "<none>");

    // An update package never gets a document of its own.
    Briefing* update = addBriefing("1", changed, false);
    update->setDittoID(std::string("B1-update"));
    update->setIsUUpdate(true);
    ASSERT_TRUE(context().save().ok());
    publisher->publish(update->objectID());
    base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(document("CorvaneBriefings", "B1-update"));
}

TEST_F(PeerBriefingPublisher, AnArchivedVersionThatIsNotCurrentSaysSoInItsDocument) {
    const base::Date changed = base::Date::now().addingTimeInterval(-60);
    Briefing* b = addBriefing("7", changed, false);
    merge("CorvaneBriefings", {{"_id", kId}, {"state", "2"}, {"isCurrentBriefing", true}, {"serverPath", kServerPath}});
    publisher->publish(b->objectID());
    ASSERT_TRUE(pollFor([&] { return field(kId, "state") == "7"; }));
    EXPECT_EQ(field(kId, "isCurrentBriefing"), "false");
    EXPECT_EQ(field(kId, "stateChangedDate"), at(changed));
    EXPECT_EQ(field(kId, "serverPath"), kServerPath); // nothing else is written
}

TEST_F(PeerBriefingPublisher, TheWorkedOnVersionTravelsWithItsPackageAndNoChangeIsLost) {
    Briefing* b = addBriefing("2", base::Date::now().addingTimeInterval(-60));
    makeDownloaded(*b);
    publisher->publish(b->objectID());
    ASSERT_TRUE(pollFor([&] { return field(kId, "attachment") != "<none>"; }));
    auto package = publisher->packagePathFor(*b);
    ASSERT_TRUE(package);
    EXPECT_TRUE(fs::is_regular_file(*package));
    EXPECT_EQ(package->filename(), CRPeerBriefingPublisher::kPackageFileName);
    // Outside the working folder it packs: the next package never holds the last.
    const std::string working = *b->workingFolderPath(paths);
    EXPECT_NE(package->string().rfind(working, 0), 0u) << package->string();
    EXPECT_EQ(field(kId, "packageHash"), kHash);

    // Changes made while a package is being written are published after it.
    for (const char* who : {"b", "c", "d"}) {
        b->setStateChangedByUser(std::string(who));
        b->setStateChangeDate(base::Date::now());
        ASSERT_TRUE(context().save().ok());
        publisher->publish(b->objectID());
    }
    EXPECT_TRUE(pollFor([&] { return field(kId, "stateChangedByUser") == "d"; })) << field(kId, "stateChangedByUser");
}

TEST_F(PeerBriefingPublisher, RenamingAndRemovingTouchOnlyTheVersionsOwnBriefingDocuments) {
    const char* kDocs = "CorvaneBriefingDocuments";
    merge(kDocs, {{"_id", "own"}, {"briefingServerPath", "p"}, {"briefingDittoID", "B1-p"}});
    merge(kDocs, {{"_id", "other"}, {"briefingServerPath", "p"}, {"briefingDittoID", "B2-p"}});
    merge(kDocs, {{"_id", "empty"}, {"briefingServerPath", ""}, {"briefingDittoID", "B3-"}});
    merge("CorvaneBriefings", {{"_id", "B1-p"}, {"serverPath", "p"}});
    merge("CorvaneBriefings", {{"_id", "B3-"}, {"serverPath", ""}});

    auto path = [&](const char* id) {
        auto d = document(kDocs, id);
        return d ? *d->at("briefingServerPath").asString() : std::string("<gone>");
    };
    publisher->renameBriefingDocuments("B1-p", "p", "q");
    publisher->renameBriefingDocuments("B3-", "", "x"); // an empty path moves nothing
    ASSERT_TRUE(pollFor([&] { return path("own") == "q"; }));
    EXPECT_EQ(path("other"), "p");
    EXPECT_EQ(path("empty"), "");

    publisher->remove("B1-p", "q");
    publisher->remove("B3-", "");
    ASSERT_TRUE(pollFor([&] { return !document("CorvaneBriefings", "B1-p") && !document("CorvaneBriefings", "B3-"); }));
    EXPECT_EQ(path("own"), "<gone>");
    EXPECT_EQ(path("other"), "p");
    EXPECT_EQ(path("empty"), "");
}

TEST_F(PeerBriefingPublisher, AnInsertedVersionTakesAKnownStoredStateAndADeletedArchivedOneLeaves) {
    Briefing* b = addBriefing("1", base::Date::now().addingTimeInterval(-60));
    merge("CorvaneBriefings", {{"_id", kId}, {"state", "2"}, {"isCurrentBriefing", true}, {"serverPath", kServerPath}});
    publisher->handleInsertedBriefing(kId, b->objectID());
    ASSERT_TRUE(pollFor([&] { return b->stateText() == std::string("2"); }));

    // A state that is none of the states is not taken; the version's own goes in.
    merge("CorvaneBriefings", {{"_id", kId}, {"state", "9"}});
    publisher->handleInsertedBriefing(kId, b->objectID());
    ASSERT_TRUE(pollFor([&] { return field(kId, "state") == "2"; }));

    EXPECT_EQ(b->stateText(), std::string("2"));

    publisher->handleDeletedBriefing(kId, false); // not archived: stays
    base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(document("CorvaneBriefings", kId));
    publisher->handleDeletedBriefing(kId, true);
    EXPECT_TRUE(pollFor([&] { return !document("CorvaneBriefings", kId); }));
}

} // namespace publishertest
} // namespace corvane
