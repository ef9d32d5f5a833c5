#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <memory>
#include <string>
#include <thread>

#include "src/app/model/ModelTestSupport.h"
#include "base/RunLoop.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/CRBriefingStates.h"
#include "core/services/CRDateFormatter.h"
#include "core/services/CRPersistency.h"
#include "docstore/MemoryNetwork.h"
#include "docstore/Store.h"
#include "log/Log.h"
#include "log/Logger.h"
#include "peersync/sharing/CRPeerBriefingCollection.h"
#include "peersync/sharing/CRPeerBriefingLocalChanges.h"
#include "server/CRSynchronizationManager.h"
#include "store/ManagedObjectContext.h"
#include "store/ManagedObjectModel.h"
#include "transfer/handover/CRBriefingWorkflow.h"

namespace corvane {
// Named: the unity build puts the suite's files into one unit.
namespace collectiontest {

using docstore::Value;

constexpr const char* kId = "B1-folder/D-ABCD_XY1_240305_FRA_MAD_F240305141530.eff";
constexpr const char* kServerPath = "folder/D-ABCD_XY1_240305_FRA_MAD_F240305141530.eff";

bool waitFor(const std::function<bool()>& condition) {
    return base::RunLoop::main().runUntil(condition, std::chrono::seconds(10));
}
// For a condition that itself turns the main queue (a statement run): asked
// between turns, never from inside one.
bool pollFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 500; ++i) {
        if (condition()) return true;
        base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(20));
    }
    return false;
}

// One crew device: its object store, its peer store on the shared in-memory
// network and its briefing collection.
struct Device {
    testsupport::TempDir dir;
    CRContainerPaths paths{(dir / "container").string()};
    std::shared_ptr<CRPersistency> persistency;
    std::unique_ptr<docstore::Store> store;
    std::shared_ptr<CRPeerBriefingCollection> collection;
    std::string name;
    Briefing* briefing = nullptr;
    bool peerSyncOn = true;
    std::vector<std::string> alerts;
    std::shared_ptr<CRSynchronizationManager> synchronization = std::make_shared<CRSynchronizationManager>();

    Device(const std::shared_ptr<docstore::MemoryNetwork>& net, std::string deviceName,
           std::shared_ptr<const store::ManagedObjectModel> model = modeltest::fullModel())
        : name(std::move(deviceName)) {
        persistency = std::make_shared<CRPersistency>(paths, std::nullopt, std::move(model));
        docstore::Store::Options o;
        o.identity = {"app", "key"};
        o.directory = dir / "store";
        o.transport = net->endpoint(name);
        o.deviceName = name;
        auto opened = docstore::Store::open(std::move(o));
        EXPECT_TRUE(opened.ok());
        store = std::move(*opened);
        EXPECT_TRUE(store->startSync().ok());
    }
    ~Device() {
        if (collection) collection->stopObserving();
        collection.reset();
        base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(50));
    }
    store::ManagedObjectContext& context() { return *persistency->managedObjectContext(); }

    Briefing* addBriefing(const std::string& state, base::Date changed) {
        auto* description = context().insertNewObject<BriefingDescription>(BriefingDescription::kEntityName);
        description->setCrID(std::string("B1"));
        auto* b = context().insertNewObject<Briefing>(Briefing::kEntityName);
        b->setCrID(std::string("B1"));
        b->setServerPath(std::string(kServerPath));
        b->setPackageHash(std::string("0123456789abcdef0123456789abcdef"));
        b->setStateText(state);
        b->setStateChangeDate(changed);
        b->setStateChangedByUser(name);
        b->setBriefingDescription(description);
        description->setCurrentBriefing(b);
        EXPECT_TRUE(context().save().ok());
        briefing = b;
        return b;
    }
    // With `local`, the device's own changes are published as the app's are.
    void start(bool local = false) {
        CRPeerBriefingCollection::Services s;
        if (local) {
            s.paths = paths;
            s.packagesFolder = dir / "packages";
            s.peerSyncEnabled = [this] { return peerSyncOn; };
            s.synchronizationState = synchronization;
        }
        s.showAlert = [this](const std::string& title, const std::string& message) {
            alerts.push_back(title + ": " + message);
        };
        s.store = store.get();
        s.persistency = persistency;
        s.deviceName = [n = name] { return n; };
        s.signedInUser = [] { return std::optional<std::string>("pilot"); };
        collection = CRPeerBriefingCollection::create(std::move(s));
        collection->setUpCollection();
    }
    base::Result<docstore::QueryResult> run(const std::string& text, const Value::Map& args = {}) {
        std::optional<base::Result<docstore::QueryResult>> out;
        store->queries().execute(text, args, base::DispatchQueue::main(),
                                 [&](base::Result<docstore::QueryResult> r) { out = r; });
        EXPECT_TRUE(waitFor([&] { return out.has_value(); }));
        return out ? *out : base::Result<docstore::QueryResult>(base::Error("test", 1));
    }
    void merge(Value::Map document) {
        ASSERT_TRUE(run("INSERT INTO CorvaneBriefings DOCUMENTS (:doc) ON ID CONFLICT DO MERGE",
                        {{"doc", Value(std::move(document))}})
                        .ok());
    }
};

std::string at(base::Date date) { return CRDateFormatter::synchronizer20DateFormatterCreateStringFromDate(date); }

std::string dump(Device& d) {
    std::string out = d.name + ":";
    auto r = d.run("SELECT * FROM CorvaneBriefings");
    if (r.ok())
        for (auto& item : *r) out += " " + Value(item.value()).toJson();
    return out;
}

// Both devices publish their own version first, apart; then they meet and
// their collections converge.
void startApartThenMeet(docstore::MemoryNetwork& net, Device& a, Device& b) {
    net.cut(a.name, b.name);
    a.start();
    b.start();
    for (Device* d : {&a, &b})
        ASSERT_TRUE(pollFor([&] {
            auto r = d->run("SELECT * FROM CorvaneBriefings");
            return r.ok() && r->size() == 1;
        }));
    net.connect(a.name, b.name);
    ASSERT_TRUE(pollFor([&] {
        auto ra = a.run("SELECT * FROM CorvaneBriefings"), rb = b.run("SELECT * FROM CorvaneBriefings");
        return ra.ok() && rb.ok() && *ra == *rb;
    })) << dump(a) << "\n" << dump(b);
}

class PeerBriefingCollection : public ::testing::Test {
protected:
    std::shared_ptr<docstore::MemoryNetwork> net = docstore::MemoryNetwork::make();
    void SetUp() override { net->setAutomatic(true); }
};

TEST_F(PeerBriefingCollection, SetUpPublishesEachVersionOnceUnderItsDocumentId) {
    Device a(net, "Device A (1234abcd)");
    Briefing* b = a.addBriefing("2", base::Date::now());
    // No crID: never a document with a null id.
    auto* orphan = a.context().insertNewObject<Briefing>(Briefing::kEntityName);
    orphan->setStateText(std::string("1"));
    ASSERT_TRUE(a.context().save().ok());
    a.start();
    ASSERT_TRUE(pollFor([&] {
        auto r = a.run("SELECT * FROM CorvaneBriefings");
        return r.ok() && r->size() == 1;
    }));
    EXPECT_EQ(b->dittoID(), std::string(kId));
    EXPECT_EQ(b->dittoOutOfSync(), false);
    auto found = a.run("SELECT * FROM CorvaneBriefings WHERE _id = :id", {{"id", Value(kId)}});
    ASSERT_TRUE(found.ok());
    ASSERT_EQ(found->size(), 1u);
    const Value::Map& doc = (*found)[0].value();
    for (const char* key : {"_id", "crID", "serverPath", "packageHash", "state", "isCurrentBriefing", "masterUser",
                            "stateChangedByUser", "stateChangedDate", "briefingModificationDate",
                            "briefingDefinitionCRID", "briefingDefinitionID", "briefingDefinitionModificationDate"})
        EXPECT_TRUE(doc.count(key) || std::string(key) == "masterUser" ||
                    std::string(key).rfind("briefingDefinition", 0) == 0)
            << key;
    EXPECT_EQ(doc.at("state"), Value("2"));
    EXPECT_EQ(doc.at("isCurrentBriefing"), Value(true));
    EXPECT_EQ(doc.at("stateChangedByUser"), Value("Device A (1234abcd)"));

    // A second set-up (a reload) inserts nothing new.
    a.collection->reloadCollection();
    base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(a.run("SELECT * FROM CorvaneBriefings")->size(), 1u);
}

TEST_F(PeerBriefingCollection, ABriefingActivatedOnOneDeviceShowsActiveOnTheOther) {
    Device a(net, "Device A"), b(net, "Device B");
    const base::Date now = base::Date::now();
    a.addBriefing("2", now);
    Briefing* onB = b.addBriefing("1", now.addingTimeInterval(-3600));
    startApartThenMeet(*net, a, b);
    ASSERT_TRUE(waitFor([&] { return onB->stateText() == std::string("2"); }));
    EXPECT_EQ(onB->stateChangedByUser(), std::string("Device A"));
    EXPECT_EQ(onB->dittoID(), std::string(kId));
    EXPECT_EQ(onB->dittoOutOfSync(), false);
    // The list groups it with the active ones, as a state changed here would.
    EXPECT_EQ(onB->briefingDescription()->sortOrder(), CRBriefingStates::sortOrderForState(BriefingState::Active));
}

// The crew activates a version on A: B shows it active. While a server
// synchronisation runs, or with peer sync off, A's changes stay local.
TEST_F(PeerBriefingCollection, AVersionActivatedHereIsPublishedOnlyWhilePeerSyncMayWrite) {
    Device a(net, "Device A"), b(net, "Device B");
    const base::Date start = base::Date::now().addingTimeInterval(-7200);
    Briefing* onA = a.addBriefing("1", start);
    Briefing* onB = b.addBriefing("1", start);
    a.start(true);
    b.start(true);
    ASSERT_TRUE(waitFor([&] { return onB->dittoID() == std::string(kId); }));
    // Apart, so that only A's own writes reach A's collection.
    base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(300));
    net->cut(a.name, b.name);
    base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(100));
    auto stateOnA = [&] {
        auto r = a.run("SELECT * FROM CorvaneBriefings WHERE _id = :id", {{"id", Value(kId)}});
        return r.ok() && !r->empty() && (*r)[0].value().count("state") ? *(*r)[0].value().at("state").asString()
                                                                       : std::string();
    };

    a.synchronization->setSyncState(CRSynchronizationManager::Running);
    onA->setStateText(std::string("3"));
    onA->setStateChangeDate(base::Date::now().addingTimeInterval(-60));
    ASSERT_TRUE(a.context().save().ok());
    base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(stateOnA(), "1");
    // Off before the run ends: the pass after it writes nothing either.
    a.peerSyncOn = false;
    a.synchronization->setSyncState(CRSynchronizationManager::Finished);

    onA->setStateChangeDate(base::Date::now().addingTimeInterval(-30));
    ASSERT_TRUE(a.context().save().ok());
    base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(stateOnA(), "1");

    a.peerSyncOn = true;
    onA->setStateText(std::string("2"));
    onA->setStateChangeDate(base::Date::now());
    ASSERT_TRUE(a.context().save().ok());
    ASSERT_TRUE(pollFor([&] { return stateOnA() == "2"; }));
    net->connect(a.name, b.name);
    ASSERT_TRUE(waitFor([&] { return onB->stateText() == std::string("2"); })) << dump(a) << "\n" << dump(b);
    EXPECT_EQ(onB->stateChangedByUser(), std::string("Device A"));
}

// A uses a version of a flight; B uses a later one, which A does not have.
TEST_F(PeerBriefingCollection, ANewerVersionInUseElsewhereMarksTheActiveOneAndWarnsOnce) {
    Device a(net, "Device A");
    const base::Date now = base::Date::now();
    Briefing* older = a.addBriefing("2", now.addingTimeInterval(-3600));
    older->setModificationDate(now.addingTimeInterval(-7200));
    older->setDittoID(std::string(kId));
    older->setDittoOutOfSync(true); // left from before: the set-up's pass clears it
    ASSERT_TRUE(a.context().save().ok());
    a.start();
    ASSERT_TRUE(waitFor([&] { return older->dittoOutOfSync() == false; }));
    EXPECT_TRUE(a.alerts.empty());

    auto peerUses = [&](const std::string& serverPath, const base::Date& when) {
        a.merge({{"_id", "B1-" + serverPath},
                 {"crID", "B1"},
                 {"serverPath", serverPath},
                 {"state", "2"},
                 {"isCurrentBriefing", true},
                 {"stateChangedByUser", "Device B"},
                 {"stateChangedDate", at(when)}});
    };
    peerUses("folder/newer.eff", now);
    ASSERT_TRUE(waitFor([&] { return older->dittoOutOfSync() == true; }));
    ASSERT_TRUE(waitFor([&] { return a.alerts.size() == 1; }));
    EXPECT_EQ(a.alerts[0].rfind("Attention: A newer briefing version", 0), 0u) << a.alerts[0];
    // A second change of that document within the interval warns no more.
    peerUses("folder/newer.eff", now.addingTimeInterval(1));
    base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(a.alerts.size(), 1u);
}

// B uses a version of the briefing definition that A has not downloaded: A's
// active briefing is out of sync, and a new set-up of A's collection keeps it
// so until the definition is on A.
TEST_F(PeerBriefingCollection, AnUnusableDefinitionKeepsTheActiveBriefingOutOfSyncAcrossASetUp) {
    Device a(net, "Device A"), b(net, "Device B");
    // Whole seconds, as definition dates come from the server: the document
    // carries them to the second.
    const base::Date now =
        base::Date::fromTimeIntervalSince1970(std::floor(base::Date::now().timeIntervalSince1970()));
    const base::Date ownDefinitionDate = now.addingTimeInterval(-86400);
    const base::Date peerDefinitionDate = now.addingTimeInterval(-600);
    Briefing* active = a.addBriefing("2", now.addingTimeInterval(-3600));
    active->setModificationDate(now.addingTimeInterval(-7200));
    auto* definition = a.context().insertNewObject<BriefingDefinition>(BriefingDefinition::kEntityName);
    definition->setCrID(std::string("DEF1"));
    definition->setServerPath(std::string("definitions/DEF1-1.zip"));
    definition->setModificationDate(ownDefinitionDate);
    active->setBriefingDefinition(definition);
    active->setBriefingDefinitionId(std::string("definitions/DEF1-1.zip"));
    ASSERT_TRUE(a.context().save().ok());
    net->connect(a.name, b.name);
    a.start();
    b.start();
    ASSERT_TRUE(pollFor([&] {
        auto r = b.run("SELECT * FROM CorvaneBriefings");
        return r.ok() && r->size() == 1;
    }));
    EXPECT_EQ(active->dittoOutOfSync(), false);

    b.merge({{"_id", kId},
             {"crID", "B1"},
             {"serverPath", kServerPath},
             {"state", "2"},
             {"isCurrentBriefing", true},
             {"stateChangedByUser", "Device B"},
             {"stateChangedDate", at(now)},
             {"briefingDefinitionCRID", "DEF1"},
             {"briefingDefinitionID", "definitions/DEF1-2.zip"},
             {"briefingDefinitionModificationDate", at(peerDefinitionDate)}});
    ASSERT_TRUE(waitFor([&] { return active->dittoOutOfSync() == true; })) << dump(a);

    // Set up again: the mark holds throughout, not only after the peer's
    // document is delivered once more.
    a.collection->reloadCollection();
    EXPECT_FALSE(base::RunLoop::main().runUntil([&] { return active->dittoOutOfSync() == false; },
                                                std::chrono::milliseconds(800)));
    EXPECT_EQ(active->stateText(), std::string("2"));

    // The definition's later version is downloaded here: the next set-up
    // clears the mark.
    definition->setServerPath(std::string("definitions/DEF1-2.zip"));
    definition->setModificationDate(peerDefinitionDate);
    definition->setLocalURL_((a.dir / "definitions" / "DEF1-2.zip").string());
    ASSERT_TRUE(a.context().save().ok());
    a.collection->reloadCollection();
    ASSERT_TRUE(waitFor([&] { return active->dittoOutOfSync() == false; })) << dump(a);
}

TEST_F(PeerBriefingCollection, APeerActivatingAnOlderVersionIsNotTaken) {
    Device a(net, "Device A");
    const base::Date now = base::Date::now();
    Briefing* older = a.addBriefing("1", now.addingTimeInterval(-3600));
    older->setModificationDate(now.addingTimeInterval(-7200));
    auto* newer = a.context().insertNewObject<Briefing>(Briefing::kEntityName);
    newer->setCrID(std::string("B1"));
    newer->setServerPath(std::string("folder/newer.eff"));
    newer->setStateText(std::string("2"));
    newer->setModificationDate(now.addingTimeInterval(-600));
    newer->setBriefingDescription(older->briefingDescription());
    older->briefingDescription()->setCurrentBriefing(newer);
    ASSERT_TRUE(a.context().save().ok());
    a.start();
    ASSERT_TRUE(waitFor([&] { return older->dittoID() == std::string(kId); }));
    a.merge({{"_id", kId}, {"state", "2"}, {"isCurrentBriefing", true}, {"stateChangedByUser", "Device B"},
             {"stateChangedDate", at(now)}});
    base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(400));
    EXPECT_EQ(older->stateText(), std::string("1"));
    EXPECT_EQ(newer->stateText(), std::string("2"));
}

// Each hostile change is followed by a sound one, which must arrive: nothing
// of the stream is lost, and the hostile part changes nothing.
TEST_F(PeerBriefingCollection, HostilePeerDocumentsChangeNothingAndLoseNothing) {
    Device a(net, "Device A"), b(net, "Device B");
    const base::Date start = base::Date::now().addingTimeInterval(-7200);
    a.addBriefing("1", start);
    Briefing* onB = b.addBriefing("1", start);
    startApartThenMeet(*net, a, b);
    ASSERT_TRUE(waitFor([&] { return onB->dittoID() == std::string(kId); }));

    struct Case {
        const char* what;
        Value::Map hostile;
    } cases[] = {
        {"state 9", {{"_id", kId}, {"state", "9"}}},
        {"an absolute server path", {{"_id", kId}, {"serverPath", "/etc/passwd"}}},
        {"a climbing server path", {{"_id", kId}, {"serverPath", "../../x"}}},
        {"a field naming another collection", {{"_id", kId}, {"CorvaneBriefingDocuments", Value::Map{{"x", 1}}}}},
        {"a state of the wrong type", {{"_id", kId}, {"state", 3}}},
        {"a null id", {{"_id", Value()}, {"crID", "B1"}, {"serverPath", "../../x"}, {"state", "2"}}},
    };
    int step = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++step;
        Value::Map hostile = c.hostile;
        hostile["stateChangedByUser"] = "Device A";
        hostile["stateChangedDate"] = at(start.addingTimeInterval(step * 60.0));
        a.merge(hostile);
        // The sound change after it: a master user of its own step.
        const std::string master = "master-" + std::to_string(step);
        a.merge({{"_id", kId}, {"masterUser", master}, {"stateChangedByUser", "Device A"}});
        ASSERT_TRUE(waitFor([&] { return onB->briefingDescription()->masterUser() == master; }));
        EXPECT_EQ(onB->stateText(), std::string("1"));
        EXPECT_EQ(onB->serverPath(), std::string(kServerPath));
    }
    // A sound state change still applies.
    a.merge({{"_id", kId}, {"state", "2"}, {"stateChangedByUser", "Device A"},
             {"stateChangedDate", at(base::Date::now())}, {"serverPath", kServerPath}});
    ASSERT_TRUE(waitFor([&] { return onB->stateText() == std::string("2"); }));
}

TEST_F(PeerBriefingCollection, TheLaterStateChangeWinsOnBothDevices) {
    Device a(net, "Device A"), b(net, "Device B");
    const base::Date now = base::Date::now();
    Briefing* onA = a.addBriefing("2", now.addingTimeInterval(-3600));
    Briefing* onB = b.addBriefing("5", now);
    startApartThenMeet(*net, a, b);
    ASSERT_TRUE(waitFor([&] { return onA->stateText() == std::string("5"); }));
    EXPECT_EQ(onA->stateChangedByUser(), std::string("Device B"));
    EXPECT_EQ(onB->stateText(), std::string("5"));

    // A third device with a change of state older than theirs: the change is
    // not taken, and the newer state is published again over it.
    Device c(net, "Device C");
    auto subscription = c.store->sync().registerSubscription("SELECT * FROM CorvaneBriefings");
    ASSERT_TRUE(subscription.ok());
    net->connect("Device C", "Device B");
    c.merge({{"_id", kId}, {"state", "1"}, {"stateChangedByUser", "Device C"},
             {"stateChangedDate", at(now.addingTimeInterval(-60))}, {"masterUser", "late"}});
    ASSERT_TRUE(waitFor([&] { return onB->briefingDescription()->masterUser() == std::string("late"); }));
    EXPECT_EQ(onB->stateText(), std::string("5"));
    ASSERT_TRUE(pollFor([&] {
        auto r = c.run("SELECT * FROM CorvaneBriefings WHERE _id = :id", {{"id", Value(kId)}});
        return r.ok() && r->size() == 1 && (*r)[0].value().at("state") == Value("5");
    }));
    EXPECT_EQ(onA->stateText(), std::string("5"));
}

// Two devices holding one version, each publishing its own changes, fall
// quiet once they agree: a peer's document applied here changes nothing of
// the version it does not carry, so nothing is published back (each write
// of the document is new to the peers, its attributes naming a new resolve
// key), before and after the crew activates the version on one of them.
TEST_F(PeerBriefingCollection, DevicesThatAgreeOnAVersionStopWritingItsDocument) {
    Device a(net, "Device A"), b(net, "Device B");
    // As versions come from the server: no one changed their state yet.
    Briefing* onA = a.addBriefing("1", base::Date::now());
    Briefing* onB = b.addBriefing("1", base::Date::now());
    for (Device* d : {&a, &b}) {
        d->briefing->setStateChangedByUser(std::nullopt);
        d->briefing->setStateChangeDate(std::nullopt);
        ASSERT_TRUE(d->context().save().ok());
    }
    net->connect(a.name, b.name);
    a.start(true);
    b.start(true);
    // Every write of the collection that reaches B's store.
    int writes = 0;
    auto observer = b.store->queries().registerObserver("SELECT * FROM CorvaneBriefings", {}, base::DispatchQueue::main(),
                                                        [&](const docstore::QueryResult&) { ++writes; });
    ASSERT_TRUE(observer.ok());
    // No write for 600 ms, within 15 s.
    auto fallsQuiet = [&] {
        for (int i = 0; i < 25; ++i) {
            const int before = writes;
            base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(600));
            if (writes == before) return true;
        }
        return false;
    };
    ASSERT_TRUE(fallsQuiet()) << writes << " writes\n" << dump(a) << "\n" << dump(b);

    onA->setStateText(std::string("2"));
    onA->setStateChangeDate(base::Date::now());
    onA->setStateChangedByUser(a.name);
    ASSERT_TRUE(a.context().save().ok());
    ASSERT_TRUE(waitFor([&] { return onB->stateText() == std::string("2"); })) << dump(a) << "\n" << dump(b);
    EXPECT_TRUE(fallsQuiet()) << writes << " writes\n" << dump(a) << "\n" << dump(b);
    EXPECT_EQ(onA->stateText(), std::string("2"));
    EXPECT_EQ(onB->stateChangedByUser(), std::string("Device A"));
}

// Two changes of state within one second, one on each device. The document
// carries its time to the second, so each device would read the other's as
// earlier than its own and publish its own over it again, without end. They
// fall quiet, and agree on one state, who made it and when.
TEST_F(PeerBriefingCollection, TwoChangesWithinOneSecondEndInOneStateOnBothDevices) {
    Device a(net, "Device A"), b(net, "Device B");
    const double second = std::floor(base::Date::now().timeIntervalSince1970()) - 60;
    Briefing* onA = a.addBriefing("2", base::Date::fromTimeIntervalSince1970(second + 0.7));
    Briefing* onB = b.addBriefing("3", base::Date::fromTimeIntervalSince1970(second + 0.3));
    startApartThenMeet(*net, a, b);
    int writes = 0;
    auto observer = b.store->queries().registerObserver("SELECT * FROM CorvaneBriefings", {}, base::DispatchQueue::main(),
                                                        [&](const docstore::QueryResult&) { ++writes; });
    ASSERT_TRUE(observer.ok());
    bool quiet = false;
    for (int i = 0; i < 25 && !quiet; ++i) {
        const int before = writes;
        base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(600));
        quiet = writes == before;
    }
    EXPECT_TRUE(quiet) << writes << " writes\n" << dump(a) << "\n" << dump(b);
    ASSERT_TRUE(waitFor([&] { return onA->stateText() == onB->stateText(); })) << dump(a) << "\n" << dump(b);
    EXPECT_EQ(onA->stateChangedByUser(), onB->stateChangedByUser());
    ASSERT_TRUE(onA->stateChangeDate() && onB->stateChangeDate());
    EXPECT_EQ(std::floor(onA->stateChangeDate()->timeIntervalSince1970()),
              std::floor(onB->stateChangeDate()->timeIntervalSince1970()));
}

// What changed on A while a server synchronisation ran was not written then:
// the end of the run (not a repeated "running") writes it, and B follows. A
// version the collection lacks is inserted, an active one announced as
// changed now; an update package travels inside its full package only.
TEST_F(PeerBriefingCollection, WhatChangedDuringARunReachesTheStoreWhenTheRunEnds) {
    Device a(net, "Device A"), b(net, "Device B");
    const base::Date start = base::Date::now().addingTimeInterval(-7200);
    Briefing* onA = a.addBriefing("1", start);
    Briefing* onB = b.addBriefing("1", start);
    // Apart until A's run ended, so that only A's own writes reach A's collection.
    a.start(true);
    b.start(true);
    ASSERT_TRUE(waitFor([&] { return onB->dittoID() == std::string(kId); }));
    base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(300));
    auto documentOnA = [&](const std::string& id) -> std::optional<Value::Map> {
        auto r = a.run("SELECT * FROM CorvaneBriefings WHERE _id = :id", {{"id", Value(id)}});
        if (!r.ok() || r->empty()) return std::nullopt;
        return (*r)[0].value();
    };

    a.synchronization->setSyncState(CRSynchronizationManager::Running);
    onA->setStateText(std::string("5"));
    onA->setStateChangeDate(base::Date::now().addingTimeInterval(-60));
    auto* description = a.context().insertNewObject<BriefingDescription>(BriefingDescription::kEntityName);
    description->setCrID(std::string("B2"));
    auto* added = a.context().insertNewObject<Briefing>(Briefing::kEntityName);
    added->setCrID(std::string("B2"));
    added->setServerPath(std::string("folder/second.eff"));
    added->setStateText(std::string("2"));
    added->setStateChangeDate(start);
    added->setStateChangedByUser(a.name);
    added->setIsUUpdate(false);
    added->setBriefingDescription(description);
    description->setCurrentBriefing(added);
    auto* update = a.context().insertNewObject<Briefing>(Briefing::kEntityName);
    update->setCrID(std::string("B2"));
    update->setServerPath(std::string("folder/update.eff"));
    update->setStateText(std::string("7"));
    update->setIsUUpdate(true);
    update->setBriefingDescription(description);
    ASSERT_TRUE(a.context().save().ok());
    a.synchronization->setSyncState(CRSynchronizationManager::Running); // still running: no pass
    base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(documentOnA(kId)->at("state"), Value("1"));
    EXPECT_FALSE(documentOnA("B2-folder/second.eff"));

    const base::Date runEnded = base::Date::now();
    a.synchronization->setSyncState(CRSynchronizationManager::Finished);
    ASSERT_TRUE(pollFor([&] {
        auto doc = documentOnA(kId);
        return doc && doc->at("state") == Value("5");
    })) << dump(a);
    ASSERT_TRUE(pollFor([&] { return documentOnA("B2-folder/second.eff").has_value(); })) << dump(a);
    ASSERT_TRUE(waitFor([&] { return added->stateChangeDate() && *added->stateChangeDate() >= runEnded; }));
    EXPECT_EQ(added->dittoID(), std::string("B2-folder/second.eff"));
    ASSERT_TRUE(pollFor([&] {
        auto doc = documentOnA("B2-folder/second.eff");
        return doc && doc->at("stateChangedDate") == Value(at(*added->stateChangeDate()));
    })) << dump(a);
    EXPECT_FALSE(documentOnA("B2-folder/update.eff"));
    net->connect(a.name, b.name);
    ASSERT_TRUE(waitFor([&] { return onB->stateText() == std::string("5"); })) << dump(a) << "\n" << dump(b);
    EXPECT_EQ(onB->stateChangedByUser(), std::string("Device A"));
}

// A version deleted while a server synchronisation runs is gone by the run's
// end, when the pass over the records catches up: its deletion is kept until
// then and reaches the store (and every peer) once the run ends.
TEST_F(PeerBriefingCollection, AVersionDeletedDuringARunLeavesTheStoreWhenTheRunEnds) {
    Device a(net, "Device A"), b(net, "Device B");
    Briefing* archived = a.addBriefing("7", base::Date::now().addingTimeInterval(-3600));
    b.addBriefing("7", base::Date::now().addingTimeInterval(-3600));
    net->connect(a.name, b.name);
    a.start(true);
    b.start();
    // The peers still call the archived version current.
    a.merge({{"_id", kId},
             {"crID", "B1"},
             {"serverPath", kServerPath},
             {"state", "7"},
             {"isCurrentBriefing", true},
             {"stateChangedDate", at(base::Date::now())}});
    ASSERT_TRUE(pollFor([&] {
        auto r = b.run("SELECT * FROM CorvaneBriefings WHERE _id = :id", {{"id", Value(kId)}});
        return r.ok() && r->size() == 1;
    }));

    a.synchronization->setSyncState(CRSynchronizationManager::Running);
    ASSERT_TRUE(a.context().deleteObject(archived).ok());
    ASSERT_TRUE(a.context().save().ok());
    base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(300));
    auto onA = a.run("SELECT * FROM CorvaneBriefings WHERE _id = :id", {{"id", Value(kId)}});
    ASSERT_TRUE(onA.ok());
    EXPECT_EQ(onA->size(), 1u) << "nothing is written during a run";

    a.synchronization->setSyncState(CRSynchronizationManager::Finished);
    for (Device* device : {&a, &b})
        EXPECT_TRUE(pollFor([&] {
            auto r = device->run("SELECT * FROM CorvaneBriefings WHERE _id = :id", {{"id", Value(kId)}});
            return r.ok() && r->empty();
        })) << dump(*device);
}

class CapturedLines : public logging::Logger {
public:
    std::string name() const override { return "captured"; }
    std::string text() {
        std::lock_guard lock(m_mutex);
        return m_text;
    }

protected:
    void writeLine(const logging::LogMessage&, const std::string& line) override { m_text += line + "\n"; }

private:
    std::string m_text;
};

// No kind a fetched-results controller tells: said, never a crash.
TEST_F(PeerBriefingCollection, ALocalChangeOfAnUnknownKindIsPassedOverAndWritesNothing) {
    auto lines = std::make_shared<CapturedLines>();
    logging::Log::addLogger(lines);
    Device a(net, "Device A");
    Briefing* briefing = a.addBriefing("2", base::Date::now());
    briefing->setDittoID(std::string(kId));
    ASSERT_TRUE(a.context().save().ok());
    base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(50));
    auto changes = CRPeerBriefingLocalChanges::start(
        {a.persistency, nullptr, [] { return true; }, a.synchronization, std::nullopt, nullptr});
    ASSERT_TRUE(changes.ok());
    store::FetchedResultsController controller(store::FetchRequest(Briefing::kEntityName),
                                               a.persistency->managedObjectContext());
    (*changes)->controllerDidChangeObject(controller, briefing, std::nullopt, static_cast<store::ResultsChangeType>(9),
                                          std::nullopt);
    logging::Log::flush();
    logging::Log::removeLogger(lines);
    EXPECT_NE(lines->text().find("unknown kind 9"), std::string::npos) << lines->text();
    auto r = a.run("SELECT * FROM CorvaneBriefings");
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->empty());
}

// A store answer on the collection's queue may hold its last owner: what
// follows the device's own briefings belongs to the main queue, which may be
// telling it a change at that moment, and is let go there. The device's
// changes go on being kept, told to nothing that has gone.
TEST_F(PeerBriefingCollection, ItsLastOwnerLettingGoOnAnotherThreadLeavesTheLocalChangesToTheMainQueue) {
    Device a(net, "Device A");
    Briefing* briefing = a.addBriefing("1", base::Date::now().addingTimeInterval(-60));
    a.start(true);
    bool idle = false;
    a.collection->whenIdle([&] { idle = true; });
    ASSERT_TRUE(waitFor([&] { return idle; }));
    ASSERT_TRUE(pollFor([&] { return briefing->dittoID() == std::string(kId); }));

    std::thread([last = std::move(a.collection)]() mutable { last.reset(); }).join();
    briefing->setStateText(std::string("2"));
    ASSERT_TRUE(a.context().save().ok());
    base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(briefing->stateText(), std::string("2"));
    EXPECT_FALSE(briefing->hasChanges());
}

// The device's records cannot be read (a store whose model lacks them): the
// collection says that its local side is off and goes on, aborting nothing.
TEST_F(PeerBriefingCollection, AFailedFirstFetchSwitchesTheLocalSideOffWithALogLine) {
    auto lines = std::make_shared<CapturedLines>();
    logging::Log::addLogger(lines);
    auto model = std::make_shared<store::ManagedObjectModel>("1");
    model->addEntity(store::EntityDescription("Unrelated"));
    ASSERT_TRUE(model->finish().ok());
    Device a(net, "Device A", model);
    a.start(true);
    bool idle = false;
    a.collection->whenIdle([&] { idle = true; });
    ASSERT_TRUE(waitFor([&] { return idle; }));
    // A peer's document is taken in and passed over.
    a.merge({{"_id", kId}, {"state", "2"}, {"stateChangedByUser", "Device B"}, {"serverPath", kServerPath}});
    idle = false;
    a.collection->whenIdle([&] { idle = true; });
    ASSERT_TRUE(waitFor([&] { return idle; }));
    logging::Log::flush();
    logging::Log::removeLogger(lines);
    EXPECT_NE(lines->text().find("[PeerStore] Local briefing changes are not published"), std::string::npos)
        << lines->text();
    EXPECT_EQ(a.run("SELECT * FROM CorvaneBriefings")->size(), 1u);
}

// Renames the table of an entity in the store file behind the context's
// back, so that its fetches fail until it is renamed back.
void renameTable(const std::string& file, const std::string& from, const std::string& to) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    const std::string sql = "ALTER TABLE \"" + from + "\" RENAME TO \"" + to + "\"";
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// A delivery that cannot be applied (the records cannot be read) is not
// taken as seen: the next delivery, for another document, applies it too.
TEST_F(PeerBriefingCollection, APeerChangeThatCouldNotBeAppliedIsAppliedWithTheNextDelivery) {
    Device b(net, "Device B");
    Briefing* onB = b.addBriefing("1", base::Date::now().addingTimeInterval(-3600));
    b.start();
    ASSERT_TRUE(pollFor([&] { return onB->dittoID() == std::string(kId) && !b.context().hasChanges(); }));
    bool idle = false;
    b.collection->whenIdle([&] { idle = true; });
    ASSERT_TRUE(waitFor([&] { return idle; }));
    base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(200));

    const std::string file = b.persistency->storeFilePath();
    renameTable(file, "Z_Briefing", "Z_Briefing_away");
    b.merge({{"_id", kId}, {"state", "2"}, {"stateChangedByUser", "Device A"},
             {"stateChangedDate", at(base::Date::now())}, {"serverPath", kServerPath}});
    base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(300));
    idle = false;
    b.collection->whenIdle([&] { idle = true; });
    ASSERT_TRUE(waitFor([&] { return idle; }));
    renameTable(file, "Z_Briefing_away", "Z_Briefing");
    EXPECT_EQ(onB->stateText(), std::string("1"));

    b.merge({{"_id", "B9-other/path.eff"}, {"crID", "B9"}, {"state", "1"}, {"serverPath", "other/path.eff"}});
    ASSERT_TRUE(waitFor([&] { return onB->stateText() == std::string("2"); }));
    EXPECT_EQ(onB->stateChangedByUser(), std::string("Device A"));
}

// After a run, a document whose change is later than the version's own wins
// only while it does not activate a version older than the one active here.
TEST_F(PeerBriefingCollection, AfterARunTheLaterSideWinsUnlessItActivatesAnOlderVersion) {
    Device a(net, "Device A");
    const base::Date now = base::Date::now();
    Briefing* older = a.addBriefing("1", now.addingTimeInterval(-3600));
    older->setModificationDate(now.addingTimeInterval(-7200));
    ASSERT_TRUE(a.context().save().ok());
    a.start(true);
    ASSERT_TRUE(waitFor([&] { return older->dittoID() == std::string(kId); }));
    base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(300));
    auto stateOnA = [&] {
        auto r = a.run("SELECT * FROM CorvaneBriefings WHERE _id = :id", {{"id", Value(kId)}});
        return r.ok() && !r->empty() ? *(*r)[0].value().at("state").asString() : std::string();
    };
    // A newer version becomes active here while a run goes on.
    a.synchronization->setSyncState(CRSynchronizationManager::Running);
    auto* newer = a.context().insertNewObject<Briefing>(Briefing::kEntityName);
    newer->setCrID(std::string("B1"));
    newer->setServerPath(std::string("folder/newer.eff"));
    newer->setStateText(std::string("2"));
    newer->setIsUUpdate(false);
    newer->setStateChangeDate(now.addingTimeInterval(-1800));
    newer->setModificationDate(now.addingTimeInterval(-600));
    newer->setBriefingDescription(older->briefingDescription());
    older->briefingDescription()->setCurrentBriefing(newer);
    ASSERT_TRUE(a.context().save().ok());
    // Another device activated the older version later than anything here.
    a.merge({{"_id", kId}, {"state", "2"}, {"isCurrentBriefing", true}, {"stateChangedByUser", "Device B"},
             {"stateChangedDate", at(now.addingTimeInterval(-30))}});
    base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(300));
    a.synchronization->setSyncState(CRSynchronizationManager::Failed);
    // The active version here is later: the older one keeps its own values,
    // published again over the peer's.
    ASSERT_TRUE(pollFor([&] { return stateOnA() == "1"; })) << dump(a);
    EXPECT_EQ(older->stateText(), std::string("1"));
    EXPECT_EQ(newer->stateText(), std::string("2"));
}

// The last peer went, or peer sync stops: the hand-over waiting on the
// collection ends on the main queue, whichever thread asked; once.
TEST_F(PeerBriefingCollection, CancellingTheActiveWorkflowEndsItOnceFromAnyThread) {
    Device a(net, "Device A");
    a.start();
    a.collection->cancelActiveBriefingWorkflow(); // none: nothing happens
    auto workflow = CRBriefingWorkflow::make(BriefingWorkflowType::BriefingWorkflowTypeTransfer, {});
    workflow->startTransferring();
    ASSERT_TRUE(workflow->isRunning());
    a.collection->setActiveBriefingWorkflow(workflow);
    std::thread other([&] { a.collection->cancelActiveBriefingWorkflow(); });
    other.join();
    ASSERT_TRUE(waitFor([&] { return workflow->isCancelled(); }));
    EXPECT_FALSE(workflow->isRunning());

    // A second call finds none; a later hand-over ends when the peers go.
    a.collection->cancelActiveBriefingWorkflow();
    base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(100));
    auto next = CRBriefingWorkflow::make(BriefingWorkflowType::BriefingWorkflowTypeTransfer, {});
    next->startTransferring();
    a.collection->setActiveBriefingWorkflow(next);
    base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(next->isRunning());
    a.collection->connectionLost();
    ASSERT_TRUE(waitFor([&] { return next->isCancelled(); }));
}

} // namespace collectiontest
} // namespace corvane
