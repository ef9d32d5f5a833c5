/*
 * Exercises the mirror on two levels. The value tests call its static functions on definitions in
 * a local object store, with no network. The device tests save definitions on one Device and poll
 * the other's documents and objects until the change shows. A Device opens its stores and starts
 * syncing on construction, but observes only after start(), so a test can set the synchronisation
 * state or the peer sync switch first. Saves publish at once unless a run is in progress, and the
 * step from Running to Finished settles what was held back.
 */
#include "src/app/model/ModelTestSupport.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/RunLoop.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/BriefingQueries.h"
#include "core/services/CRDateFormatter.h"
#include "core/services/CRPersistency.h"
#include "docstore/MemoryNetwork.h"
#include "docstore/Store.h"
#include "peersync/transfers/CRPeerBriefingDefinitionCollection.h"
#include "server/CRSynchronizationManager.h"
#include "store/ManagedObjectContext.h"

// The briefing definition mirror: its values and rules as tables, and two
// devices on the in-memory network publishing, taking and settling their
// definitions.

namespace corvane {
// Named: the unity build puts the suite's files into one unit.
namespace definitionstest {

namespace fs = std::filesystem;
using docstore::Value;
using Mirror = CRPeerBriefingDefinitionCollection;

// Has the 32 hex digits that assignValues accepts as a package hash. It also names the archive
// file that add() writes.
constexpr const char* kHash = "0123456789abcdef0123456789abcdef";

base::Date at(const std::string& text) {
    // Dereferenced without a check, so the text must have the form "2026-12-01 08:00:00".
    return *CRDateFormatter::synchronizer20DateFormatterCreateDateFromString(text);
}
std::string text(base::Date date) { return CRDateFormatter::synchronizer20DateFormatterCreateStringFromDate(date); }
// A missing field and one that is not text both come back as the empty string. Use the map itself
// where that difference matters.
std::string field(const Value::Map& document, const char* name) {
    auto it = document.find(name);
    return it != document.end() && it->second.asString() ? *it->second.asString() : std::string();
}

// The condition is tested before each turn of the main loop, so one that already holds costs no
// time. A turn lasts 20 ms, which makes the default limit about 10 seconds. With a condition that
// is never true, 20 turns serve as a fixed wait of about 0.4 seconds for checks that nothing
// happened.
bool pollFor(const std::function<bool()>& condition, int turns = 500) {
    for (int i = 0; i < turns; ++i) {
        if (condition()) return true;
        base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(20));
    }
    return false;
}

// One crew device: its object store, its peer store and its mirror.
struct Device {
    // Comes first because paths and the peer store's directory lie inside it. Being destroyed
    // last, it outlives the stores that use its files.
    testsupport::TempDir dir;
    CRContainerPaths paths{(dir / "container").string()};
    std::shared_ptr<CRPersistency> persistency;
    std::unique_ptr<docstore::Store> store;
    std::shared_ptr<CRSynchronizationManager> sync = std::make_shared<CRSynchronizationManager>();
    std::shared_ptr<Mirror> mirror;
    bool enabled = true;
    std::string name;

    // Opens both stores and starts syncing, but makes no mirror yet. The name is also the network
    // endpoint, so devices on one network need different names.
    Device(const std::shared_ptr<docstore::MemoryNetwork>& net, std::string deviceName) : name(std::move(deviceName)) {
        persistency = std::make_shared<CRPersistency>(paths, std::nullopt, modeltest::fullModel());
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
    // Observation stops before the mirror is released. The loop then turns for 50 ms so that
    // blocks already queued can run while the stores, which are members, still exist.
    ~Device() {
        if (mirror) mirror->stopObserving();
        mirror.reset();
        base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(50));
    }
    // Returns void because the ASSERT macros leave the function with a plain return.
    void start() {
        Mirror::Services s;
        s.store = store.get();
        s.persistency = persistency;
        s.paths = paths;
        s.synchronizationState = sync;
        // Reads the member on each call, so a test can flip enabled after start(). It captures
        // this, so the Device must stay where it is while the mirror lives.
        s.peerSyncEnabled = [this] { return enabled; };
        auto made = Mirror::create(std::move(s));
        ASSERT_TRUE(made.ok());
        mirror = *made;
        mirror->setUpCollection();
    }
    store::ManagedObjectContext& context() { return *persistency->managedObjectContext(); }
    // The crID is "D7" on whichever device calls this, and no version guid is set. Two devices
    // therefore arrive at the same document id, "D7-", and meet in one document. The save at the
    // end is what the mirror reacts to.
    BriefingDefinition* add(const std::string& displayName, base::Date modified, bool withArchive = true) {
        auto* d = context().insertNewObject<BriefingDefinition>(BriefingDefinition::kEntityName);
        d->setCrID(std::string("D7"));
        d->setDisplayName(displayName);
        d->setServerPath(std::string("definitions/D7.zip"));
        d->setPackageHash(std::string(kHash));
        d->setCreationDate(at("2026-12-01 08:00:00"));
        d->setModificationDate(modified);
        if (withArchive) {
            fs::create_directories(paths.corvaneBriefingsFolderPath());
            // The stream is a temporary that closes at the end of the statement, so the archive is
            // complete on disk before the save. Its content is the device's name.
            std::ofstream(fs::path(paths.corvaneBriefingsFolderPath()) / (std::string(kHash) + ".zip")) << name;
            d->setLocalURL_(std::string("file:///archive"));
        }
        EXPECT_TRUE(context().save().ok());
        return d;
    }
    // Null when there is no definition and also when there are several, so a duplicate shows up as
    // a failure.
    BriefingDefinition* only() {
        auto all = coredata::BriefingQueries::allBriefingDefinitionsInManagedObjectContext(context());
        return all.size() == 1 ? all.front() : nullptr;
    }
    std::vector<Value::Map> documents() {
        // Empty until the callback has run, which tells "no answer yet" from "answered with no
        // documents". A failed query also ends as an empty list.
        std::optional<std::vector<Value::Map>> out;
        // The callback writes to a local by reference and is delivered on the main queue, so the
        // loop has to turn before this function can return a result.
        store->queries().execute("SELECT * FROM CorvaneBriefingDefinitions", {}, base::DispatchQueue::main(),
                                 [&](const base::Result<docstore::QueryResult>& r) {
                                     std::vector<Value::Map> docs;
                                     if (r)
                                         for (const auto& item : *r) docs.push_back(item.value());
                                     out = docs;
                                 });
        pollFor([&] { return out.has_value(); });
        return out.value_or(std::vector<Value::Map>{});
    }
};

// The id is the crID, a dash and the version guid, so a missing guid leaves "D7-".
// ensureDocumentId keeps the id it gave first, while makeDocumentId works it out from the current
// values: after the guid is set, one still says "D7-" and the other "D7-G1".
TEST(PeerBriefingDefinitionValues, DocumentIdsDatesAndTheTwoWriters) {
    testsupport::TempDir dir;
    CRContainerPaths paths{(dir / "container").string()};
    auto persistency = std::make_shared<CRPersistency>(paths, std::nullopt, modeltest::fullModel());
    auto& context = *persistency->managedObjectContext();
    auto* d = context.insertNewObject<BriefingDefinition>(BriefingDefinition::kEntityName);
    EXPECT_FALSE(Mirror::ensureDocumentId(*d)) << "no crID, no id";
    d->setCrID(std::string("D7"));
    EXPECT_EQ(Mirror::ensureDocumentId(*d), std::optional<std::string>("D7-"));
    d->setVersionGuid(std::string("G1"));
    EXPECT_EQ(Mirror::ensureDocumentId(*d), std::optional<std::string>("D7-")) << "an id once given stays";
    EXPECT_EQ(Mirror::makeDocumentId(*d), std::optional<std::string>("D7-G1"));

    // The flag selects between the two writers. For a value the definition lacks, the first
    // document carries null and an update carries an empty text.
    auto first = Mirror::makeDocument(*d, false);
    auto update = Mirror::makeDocument(*d, true);
    EXPECT_TRUE(first[Mirror::kDisplayName].isNull());
    EXPECT_EQ(update[Mirror::kDisplayName], Value(""));
    EXPECT_TRUE(first[Mirror::kModificationDate].isNull()) << "neither date";
    d->setCreationDate(at("2026-12-01 08:00:00"));
    EXPECT_EQ(field(Mirror::makeDocument(*d, false), Mirror::kModificationDate), "2026-12-01 08:00:00")
        << "the creation date stands in";
    d->setModificationDate(at("2026-12-02 09:30:00"));
    EXPECT_EQ(field(Mirror::makeDocument(*d, false), Mirror::kModificationDate), "2026-12-02 09:30:00");
}

// The local date is 10:00 in the rows that have one. Against a document created at 09:00 and
// modified at 11:00 the archive goes, because being later than the creation date is enough. Equal
// dates do not send, and a document date that is missing or unreadable does not hold the archive
// back. Without a local date nothing is sent.
TEST(PeerBriefingDefinitionValues, TheArchiveGoesOnlyWithALaterLocalDate) {
    const auto ten = at("2026-12-01 10:00:00");
    struct Case {
        const char* what;
        std::optional<base::Date> local;
        Value::Map document;
        bool sends;
    } cases[] = {
        {"created before, modified after", ten,
         {{Mirror::kCreationDate, "2026-12-01 09:00:00"}, {Mirror::kModificationDate, "2026-12-01 11:00:00"}}, true},
        {"the same dates", ten,
         {{Mirror::kCreationDate, "2026-12-01 10:00:00"}, {Mirror::kModificationDate, "2026-12-01 10:00:00"}}, false},
        {"no dates in the document", ten, {}, true},
        {"no local date", std::nullopt, {{Mirror::kCreationDate, "2026-12-01 09:00:00"}}, false},
        {"an unreadable document date", ten, {{Mirror::kCreationDate, "soon"}, {Mirror::kModificationDate, 7}}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(Mirror::sendsArchive(c.local, c.document), c.sends) << c.what;
    EXPECT_EQ(Mirror::peerDate({{Mirror::kModificationDate, ""}, {Mirror::kCreationDate, "2026-12-01 09:00:00"}}),
              at("2026-12-01 09:00:00"))
        << "an empty modification text is judged by the creation text";
}

TEST(PeerBriefingDefinitionValues, PeerValuesThatNameFilesOrClimbAreNotTaken) {
    testsupport::TempDir dir;
    CRContainerPaths paths{(dir / "container").string()};
    auto persistency = std::make_shared<CRPersistency>(paths, std::nullopt, modeltest::fullModel());
    auto& context = *persistency->managedObjectContext();
    // The three texts are what the definition must hold afterwards, and changed is the return
    // value of assignValues. A refused value leaves the old one in place and does not count as a
    // change.
    struct Case {
        const char* what;
        Value::Map document;
        std::string displayName, serverPath, packageHash;
        bool versionGuid;
        bool changed;
    } cases[] = {
        {"plain values are taken",
         {{"displayName", "Ops B"}, {"serverPath", "defs/D7b.zip"}, {"packageHash", "fedcba9876543210fedcba9876543210"}},
         "Ops B", "defs/D7b.zip", "fedcba9876543210fedcba9876543210", false, true},
        {"a climbing path and a file name as hash", {{"serverPath", "../../etc/x"}, {"packageHash", "../x"}}, "Ops",
         "defs/D7.zip", kHash, false, false},
        {"an absolute path, a short hash, an empty name",
         {{"serverPath", "/etc/passwd"}, {"packageHash", "abc"}, {"displayName", ""}}, "Ops", "defs/D7.zip", kHash,
         false, false},
        {"a guid is not given to a definition without one", {{"versionGuid", "G9"}}, "Ops", "defs/D7.zip", kHash,
         false, false},
        {"equal values change nothing", {{"displayName", "Ops"}, {"crID", "D7"}}, "Ops", "defs/D7.zip", kHash, false,
         false},
        {"wrong types count as missing", {{"displayName", 5}, {"creationDate", true}}, "Ops", "defs/D7.zip", kHash,
         false, false},
    };
    // Each row gets a definition of its own with the same starting values, so nothing taken in one
    // row reaches the next.
    for (const auto& c : cases) {
        auto* d = context.insertNewObject<BriefingDefinition>(BriefingDefinition::kEntityName);
        d->setCrID(std::string("D7"));
        d->setDisplayName(std::string("Ops"));
        d->setServerPath(std::string("defs/D7.zip"));
        d->setPackageHash(std::string(kHash));
        EXPECT_EQ(Mirror::assignValues(c.document, *d), c.changed) << c.what;
        EXPECT_EQ(d->displayName().value_or(""), c.displayName) << c.what;
        EXPECT_EQ(d->serverPath().value_or(""), c.serverPath) << c.what;
        EXPECT_EQ(d->packageHash().value_or(""), c.packageHash) << c.what;
        EXPECT_EQ(d->versionGuid().has_value(), c.versionGuid) << c.what;
    }
}

class PeerBriefingDefinitions : public ::testing::Test {
protected:
    std::shared_ptr<docstore::MemoryNetwork> net = docstore::MemoryNetwork::make();
    void SetUp() override { net->setAutomatic(true); }
};

TEST_F(PeerBriefingDefinitions, PublishesTakesTheCollectionsValuesAndSendsANewerArchive) {
    // The names must match those given to connect() below. The link is made before either mirror
    // starts.
    Device a(net, "A"), b(net, "B");
    net->connect("A", "B");
    a.start();
    b.start();
    a.add("Ops A", at("2026-12-02 10:00:00"));
    // B must hold A's document before it adds its own definition. Otherwise B could publish first,
    // and the test would no longer show a stored document winning.
    ASSERT_TRUE(pollFor([&] { return b.documents().size() == 1; })) << "A's insert reached B";
    EXPECT_EQ(field(b.documents().front(), Mirror::kDisplayName), "Ops A");
    EXPECT_EQ(field(b.documents().front(), "_id"), "D7-");

    // B gets the same definition later: the collection's values win.
    b.add("Ops B", at("2026-12-01 12:00:00"), false);
    // B's own definition is dated a day earlier and named "Ops B". only() is checked for null
    // because the condition may run at a moment when it finds no single definition.
    ASSERT_TRUE(pollFor([&] { return b.only() && b.only()->displayName() == std::string("Ops A"); }));
    EXPECT_EQ(b.only()->modificationDate(), at("2026-12-02 10:00:00"));
    EXPECT_EQ(b.documents().size(), 1u);

    // A changes it: the values and, with the later date, the archive go.
    a.only()->setDisplayName(std::string("Ops A2"));
    // Later than the 2026-12-02 10:00:00 in the document, which is what makes the archive go along
    // with the values.
    a.only()->setModificationDate(at("2026-12-03 10:00:00"));
    ASSERT_TRUE(a.context().save().ok());
    // Waits for name and attachment together, since the lines below read the attachment from the
    // document directly.
    ASSERT_TRUE(pollFor([&] {
        auto docs = b.documents();
        return docs.size() == 1 && field(docs.front(), Mirror::kDisplayName) == "Ops A2" &&
               docs.front().count(Mirror::kAttachment) == 1;
    }));
    // The attachment carries the modification date in its metadata, so the archive can be matched
    // to the values it belongs to.
    const auto token = b.documents().front().at(Mirror::kAttachment).asAttachment();
    ASSERT_TRUE(token);
    EXPECT_EQ(token->metadata.at(Mirror::kModificationDate), "2026-12-03 10:00:00");

    // A deletes it: only A's copy goes.
    ASSERT_TRUE(a.context().deleteObject(a.only()).ok());
    ASSERT_TRUE(a.context().save().ok());
    // Waiting for A's collection to empty shows that the deletion was handled before B's copy is
    // counted.
    ASSERT_TRUE(pollFor([&] { return a.documents().empty(); }));
    EXPECT_EQ(b.documents().size(), 1u) << "an eviction does not spread";
}

// Walks through the conditions one by one. The insert during a run is held back, the first end of
// a run meets peer sync switched off, and the second comes from Waiting instead of Running. The
// last passes from Running to Finished with peer sync on, and that one publishes.
TEST_F(PeerBriefingDefinitions, NothingIsWrittenWhileARunRunsOrPeerSyncIsOff) {
    Device a(net, "A");
    a.start();
    a.sync->setSyncState(CRSynchronizationManager::Running);
    a.add("Ops A", at("2026-12-02 10:00:00"));
    a.enabled = false;
    a.sync->setSyncState(CRSynchronizationManager::Finished);
    pollFor([] { return false; }, 20);
    EXPECT_TRUE(a.documents().empty()) << "the run's end settles nothing while peer sync is off";
    a.enabled = true;
    // Leaves the Finished state without passing through Running, so the next line is a change to
    // Finished that ends no run.
    a.sync->setSyncState(CRSynchronizationManager::Waiting);
    a.sync->setSyncState(CRSynchronizationManager::Finished);
    pollFor([] { return false; }, 20);
    EXPECT_TRUE(a.documents().empty()) << "only the end of a running run settles";
    a.sync->setSyncState(CRSynchronizationManager::Running);
    a.sync->setSyncState(CRSynchronizationManager::Finished);
    ASSERT_TRUE(pollFor([&] { return a.documents().size() == 1; })) << "the run's end publishes it";
    EXPECT_EQ(a.only()->dittoID(), std::optional<std::string>("D7-")) << "the pass keeps the ids it gave";
}

TEST_F(PeerBriefingDefinitions, TheEndOfARunSettlesEachDefinitionByTheLaterDate) {
    // The local side wins only with a strictly later date. Local 5 December against 4 December
    // pushes "Local" to the peer, while 4 December on both sides gives "Peer".
    struct Case {
        const char* what;
        base::Date local, peer;
        std::string kept; // the display name both end with
    } cases[] = {
        {"the local one is later: it is pushed", at("2026-12-05 10:00:00"), at("2026-12-04 10:00:00"), "Local"},
        {"equal dates: the peer's values", at("2026-12-04 10:00:00"), at("2026-12-04 10:00:00"), "Peer"},
        {"the peer's is later", at("2026-12-03 10:00:00"), at("2026-12-04 10:00:00"), "Peer"},
    };
    for (const auto& c : cases) {
        // The rows share one network, so the row's text goes into the names to keep the endpoints
        // apart.
        Device a(net, std::string("A ") + c.what), peer(net, std::string("P ") + c.what);
        peer.start();
        peer.add("Peer", c.peer);
        ASSERT_TRUE(pollFor([&] { return peer.documents().size() == 1; })) << c.what;
        // Set before the mirror starts and before the insert, so A writes nothing and both
        // versions stand side by side until the run ends.
        a.sync->setSyncState(CRSynchronizationManager::Running);
        a.start();
        a.add("Local", c.local);
        // Linked only now, after each side has its own definition, so neither could take the
        // other's values early.
        net->connect(a.name, peer.name);
        // The peer's document has to be on A before the run ends. Without it the pass would have
        // no date to compare with and would publish the local values in every row.
        ASSERT_TRUE(pollFor([&] { return a.documents().size() == 1; })) << c.what;
        a.sync->setSyncState(CRSynchronizationManager::Finished);
        // Both ends are checked in one condition: A's object and the peer's single document must
        // show the same name, whichever way the values travelled.
        ASSERT_TRUE(pollFor([&] {
            auto docs = peer.documents();
            return a.only()->displayName() == c.kept && docs.size() == 1 &&
                   field(docs.front(), Mirror::kDisplayName) == c.kept;
        })) << c.what << ": " << a.only()->displayName().value_or("") << " / "
            << field(peer.documents().front(), Mirror::kDisplayName);
    }
}

} // namespace definitionstest
} // namespace corvane
