/*
 * Runs CRPeerBriefingPublisher against an object store and a document store built in a temporary
 * folder, and checks what it leaves in CorvaneBriefings and CorvaneBriefingDocuments. Tests put
 * records in the object context, or merge documents straight into the collections, then call the
 * publisher with an object ID, a document id or paths. The publisher's calls return before their
 * effect shows, so a test polls the collection while the main run loop turns; where nothing is to
 * happen it waits a fixed time instead. One test adds a second store on the same in-memory network
 * and follows a package from the publishing device into the other device's own records.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/RunLoop.h"
#include "briefings/model/ArincDocument.h"
#include "briefings/model/ArincEFF.h"
#include "briefings/model/ArincMapping.h"
#include "briefings/model/ArincMappingGroup.h"
#include "briefings/model/ArincMappingSection.h"
#include "briefings/model/ArincXML.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/BriefingDocument.h"
#include "briefings/model/BriefingDocumentFavorite.h"
#include "briefings/model/BriefingSection.h"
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
// Made of the crID that addBriefing sets, a dash and kServerPath. The three are written out
// separately, so a change to one has to be repeated in the others.
constexpr const char* kId = "B1-folder/D-ABCD_XY1_240305_FRA_MAD_F240305141530.eff";
// Also given to B's record in the two-device test, since both records stand for the same version.
constexpr const char* kHash = "0123456789abcdef0123456789abcdef";

// For a condition that runs statements itself: asked between turns of the main queue.
bool pollFor(const std::function<bool()>& condition) {
    // At most 500 waits of 20 ms, about 10 seconds, plus the time the condition itself takes. The
    // condition is asked before each wait, so one that already holds costs nothing. Conditions
    // here call run(), which turns the main loop itself; asking them outside runUntil keeps those
    // turns from nesting.
    for (int i = 0; i < 500; ++i) {
        if (condition()) return true;
        base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(20));
    }
    return false;
}

// Expected dates go through the peer date formatter, so they are compared as the text that stands
// in the documents.
std::string at(base::Date date) { return CRDateFormatter::synchronizer20DateFormatterCreateStringFromDate(date); }

// One device's object store, peer store and publisher.
class PeerBriefingPublisher : public ::testing::Test {
protected:
    // The object store and the document store have to exist before the services are filled in,
    // because the publisher is handed both. A failed assertion here makes gtest skip the test
    // body, so tests use store and publisher without checking them.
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
        // Differs from the master user "captain" that addBriefing sets, so a test can tell which
        // of the two users ended up in a document.
        s.signedInUser = [] { return std::optional<std::string>("pilot"); };
        publisher = CRPeerBriefingPublisher::create(std::move(s));
    }
    // The publisher goes first, while both stores still exist. The 50 ms on the main loop then let
    // callbacks already queued there run before the fixture's members are destroyed.
    void TearDown() override {
        publisher.reset();
        base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(50));
    }
    store::ManagedObjectContext& context() { return *persistency->managedObjectContext(); }

    // Every call makes a description of its own, so two briefings from this helper are not
    // versions under one description even though both have the crID "B1". With current false the
    // description points to no current briefing at all. The records are saved before the return,
    // so the object ID a test passes on belongs to a stored record.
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
        // No test writes a file at this URL. The content that gets packed is the file written into
        // the working folder below.
        b.setLocalURL_(std::string("file:///downloaded.zip"));
        auto* eff = context().insertNewObject<ArincEFF>(ArincEFF::kEntityName);
        b.setArincEFF(eff);
        fs::create_directories(fs::path(*b.workingFolderPath(paths)) / "eff");
        std::ofstream(fs::path(*b.workingFolderPath(paths)) / "eff" / "notes.txt") << "notes";
        ASSERT_TRUE(context().save().ok());
    }
    // Turns the asynchronous query into a blocking call. The callback is delivered on the main
    // queue, so the main loop has to turn until it has run; after 10 seconds without an answer the
    // caller gets an error result instead.
    base::Result<docstore::QueryResult> run(const std::string& text, const Value::Map& args = {}) {
        std::optional<base::Result<docstore::QueryResult>> out;
        store->queries().execute(text, args, base::DispatchQueue::main(),
                                 [&](base::Result<docstore::QueryResult> r) { out = r; });
        base::RunLoop::main().runUntil([&] { return out.has_value(); }, std::chrono::seconds(10));
        return out ? *out : base::Result<docstore::QueryResult>(base::Error("test", 1));
    }
    // A query that fails and a query that finds no row both give nullopt.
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
    // Fields named in doc replace the stored ones and the rest of the document stays. Merging only
    // _id and state "9" into an existing version therefore changes its state and keeps its
    // serverPath.
    void merge(const std::string& collection, Value::Map doc) {
        ASSERT_TRUE(run("INSERT INTO " + collection + " DOCUMENTS (:doc) ON ID CONFLICT DO MERGE",
                        {{"doc", Value(std::move(doc))}})
                        .ok());
    }

    // Declared first because paths is built from it, and because members are destroyed in reverse
    // order: the folder outlives the stores that keep their files in it.
    testsupport::TempDir dir;
    CRContainerPaths paths{(dir / "container").string()};
    std::shared_ptr<docstore::MemoryNetwork> net = docstore::MemoryNetwork::make();
    std::shared_ptr<CRPersistency> persistency;
    std::unique_ptr<docstore::Store> store;
    std::shared_ptr<CRPeerBriefingPublisher> publisher;
};

TEST_F(PeerBriefingPublisher, AVersionWithoutADocumentIsInsertedAndGetsItsValues) {
    // A minute in the past, so the stateChangedDate check below would fail if the time of
    // publishing were written instead of the time of the change.
    const base::Date changed = base::Date::now().addingTimeInterval(-60);
    Briefing* b = addBriefing("1", changed);
    publisher->publish(b->objectID());
    // State is the only field waited for. The others are read right after it, so they have to be
    // in the document by the time the state is.
    ASSERT_TRUE(pollFor([&] { return field(kId, "state") == "1"; }));
    EXPECT_EQ(field(kId, "isCurrentBriefing"), "true");
    EXPECT_EQ(field(kId, "serverPath"), kServerPath);
    EXPECT_EQ(field(kId, "masterUser"), "captain");
    EXPECT_EQ(field(kId, "stateChangedDate"), at(changed));
    // Not downloaded: no package goes with it.
    EXPECT_EQ(field(kId, "attachment"), "<none>");

    // An update package never gets a document of its own.
    Briefing* update = addBriefing("1", changed, false);
    // Its own id keeps the lookup below from finding the document that the first version has just
    // been given.
    update->setDittoID(std::string("B1-update"));
    update->setIsUUpdate(true);
    ASSERT_TRUE(context().save().ok());
    publisher->publish(update->objectID());
    // There is no event to wait for when nothing should be written, so the publisher simply gets
    // 300 ms in which a document could appear.
    base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(document("CorvaneBriefings", "B1-update"));
}

// The document starts out saying the opposite of the record, state "2" and current. The record has
// state "7", and its description has no current briefing, so publishing has to turn both fields
// round in a document that already exists.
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
    // The package has to be written before it can be attached, so this wait covers the packing as
    // well as the update of the document.
    ASSERT_TRUE(pollFor([&] { return field(kId, "attachment") != "<none>"; }));
    auto package = publisher->packagePathFor(*b);
    ASSERT_TRUE(package);
    EXPECT_TRUE(fs::is_regular_file(*package));
    EXPECT_EQ(package->filename(), CRPeerBriefingPublisher::kPackageFileName);
    // Outside the working folder it packs: the next package never holds the last.
    const std::string working = *b->workingFolderPath(paths);
    // rfind with position 0 returns 0 only if the package path begins with the working folder; any
    // other path gives npos.
    EXPECT_NE(package->string().rfind(working, 0), 0u) << package->string();
    EXPECT_EQ(field(kId, "packageHash"), kHash);

    // Changes made while a package is being written are published after it.
    for (const char* who : {"b", "c", "d"}) {
        // The three publish calls follow each other with no wait for the one before, so later ones
        // can arrive while earlier work is still going on.
        b->setStateChangedByUser(std::string(who));
        b->setStateChangeDate(base::Date::now());
        ASSERT_TRUE(context().save().ok());
        publisher->publish(b->objectID());
    }
    // Only the last change is required to show in the end. Whether "b" or "c" is ever seen in the
    // document is left open.
    EXPECT_TRUE(pollFor([&] { return field(kId, "stateChangedByUser") == "d"; })) << field(kId, "stateChangedByUser");
}

// A briefing whose one PDF document the crew can mark, with its definition,
// in a device's own object store.
constexpr const char* kRouteMapping =
    "<Mapping><Groups><Group groupID=\"1\" name=\"Flight\"><Sections>"
    "<Section sectionID=\"9\" name=\"Route\" filename=\"route\" type=\"application/pdf\" crViewer=\"PDF\">"
    "<Topics><Topic name=\"FlightPlan/Route\"/></Topics></Section>"
    "</Sections></Group></Groups></Mapping>";
// The topic name is the one in the Route section of kRouteMapping, and route.pdf is the file
// routeDocument looks for. These texts have to be changed together.
constexpr const char* kRouteEff =
    "<EFUSUB xmlns=\"http://aeec.aviation-ia.net/633\" fullPackage=\"true\"><SubFolder title=\"Root\">"
    "<SubFolder title=\"Route\"><Document id=\"route1\" type=\"application/pdf\" file=\"route.pdf\" title=\"Route\">"
    "<Topic name=\"FlightPlan/Route\"/></Document></SubFolder></SubFolder></EFUSUB>";

// Called once for each device, since managed objects belong to the context they were made in. If
// the mapping can't be read, the test is marked as failed and the definition comes back without
// groups, so no null pointer reaches the caller.
BriefingDefinition* routeDefinition(store::ManagedObjectContext& context) {
    auto* definition = BriefingDefinition::insertNewObjectInContext(context);
    definition->setPackageHash(std::string("dddddddddddddddddddddddddddddddd"));
    auto mapping = ArincMapping::initWithDataInContext(kRouteMapping, context);
    EXPECT_TRUE(mapping);
    if (!mapping) return definition;
    // setToMany takes base class pointers, so the typed groups are copied into a vector of those
    // first.
    std::vector<store::ManagedObject*> groups(mapping->mappingGroups().begin(), mapping->mappingGroups().end());
    definition->setToMany("mappingGroups", groups);
    return definition;
}

// Finds the document only after the sections have been generated. A document without an
// ArincDocument is passed over, and nullptr means that no section holds route.pdf.
BriefingDocument* routeDocument(Briefing& b) {
    for (auto* section : b.sections())
        for (auto* d : section->documents())
            if (d->arincDocument() && d->arincDocument()->file() == "route.pdf") return d;
    return nullptr;
}

// The crew's marks on A reach B in the package A publishes for the version it
// works on: B's store holds it as the document's attachment, and B's record
// of the version, made from that package, carries the favourite, the anchor
// and their notes.
TEST_F(PeerBriefingPublisher, TheWorkedOnPackageCarriesTheCrewsMarksToThePeer) {
    Briefing* b = addBriefing("2", base::Date::now().addingTimeInterval(-60));
    b->setLocalURL_(std::string("file:///downloaded.zip"));
    b->setArincEFF(arincxml::readEFF(kRouteEff, context()));
    b->arincEFF()->setBriefing_(b);
    BriefingDefinition* definition = routeDefinition(context());
    b->setBriefingDefinition(definition);
    // No archive is expanded on A in this test, so the folders are made by hand.
    fs::create_directories(*b->temporaryFolderPath(paths));
    fs::create_directories(*b->effWorkingFolderPath(paths));
    // Needs the EFF and the definition with its mapping groups set above; the document to be
    // marked exists only after this call.
    b->generateSectionsWithBriefingDefinition(definition);
    BriefingDocument* route = routeDocument(*b);
    ASSERT_TRUE(route);
    route->documentFavorite()->setIsFavorite(true);
    route->documentFavorite()->setNote(std::string("check the alternate"));
    // A second favourite for the same document, beside the one documentFavorite() returns. Only
    // this one is counted among the anchors: B is expected to have exactly one.
    auto* anchor = BriefingDocumentFavorite::insertNewObjectInContext(context());
    anchor->setName(std::string("p2"));
    anchor->setNote(std::string("page two"));
    anchor->setIsFavorite(true);
    anchor->setBriefingDocument(route);
    ASSERT_TRUE(context().save().ok());

    // B follows the collection over the network.
    docstore::Store::Options o;
    // The same identity as A's store, but a directory and an endpoint of its own.
    o.identity = {"app", "key"};
    o.directory = dir / "store-b";
    o.transport = net->endpoint("b");
    o.deviceName = "b";
    auto opened = docstore::Store::open(std::move(o));
    ASSERT_TRUE(opened.ok());
    std::unique_ptr<docstore::Store> peer = std::move(opened.value());
    ASSERT_TRUE(store->startSync().ok());
    ASSERT_TRUE(peer->startSync().ok());
    // Registered before A publishes, and kept in followed until the end of the test.
    auto followed = peer->sync().registerSubscription("SELECT * FROM CorvaneBriefings");
    ASSERT_TRUE(followed.ok());
    // The network carries something between two stores in this test only; in the others A stays
    // alone.
    net->setAutomatic(true);
    net->connect("a", "b");

    publisher->publish(b->objectID());
    std::optional<docstore::AttachmentToken> token;
    // Asks B's store, not A's. The condition holds once the document has an attachment token, not
    // merely once the document is there, because the token is needed for the fetch below.
    ASSERT_TRUE(pollFor([&] {
        std::optional<base::Result<docstore::QueryResult>> out;
        peer->queries().execute("SELECT * FROM CorvaneBriefings WHERE _id = :id", {{"id", Value(kId)}},
                                base::DispatchQueue::main(),
                                [&](base::Result<docstore::QueryResult> r) { out = std::move(r); });
        base::RunLoop::main().runUntil([&] { return out.has_value(); }, std::chrono::seconds(10));
        if (!out || !out->ok() || (*out)->empty()) return false;
        const auto& doc = (*out)->front().value();
        if (auto found = doc.find("attachment"); found != doc.end()) token = found->second.asAttachment();
        return token.has_value();
    }));

    std::optional<std::string> bytes;
    // The token only refers to the package; the bytes arrive through events on the main queue. A
    // failed fetch or unreadable data sets an empty string, which ends the wait at once and makes
    // the assertion below fail. Other events leave bytes unset, so the wait goes on.
    auto fetcher = peer->queries().fetchAttachment(*token, base::DispatchQueue::main(), [&](const docstore::FetchEvent& e) {
        if (auto* done = std::get_if<docstore::FetchCompleted>(&e)) {
            auto data = done->data();
            bytes = data.ok() ? *data : std::string();
        } else if (std::holds_alternative<docstore::FetchFailed>(e)) {
            bytes = std::string();
        }
    });
    base::RunLoop::main().runUntil([&] { return bytes.has_value(); }, std::chrono::seconds(10));
    ASSERT_TRUE(bytes && !bytes->empty());

    // B's own records of the same version, made from the package it got.
    CRContainerPaths bPaths{(dir / "container-b").string()};
    // B has its own container and context, so the marks can reach its records only through the
    // fetched bytes.
    auto bPersistency = std::make_shared<CRPersistency>(bPaths, std::nullopt, modeltest::fullModel());
    auto& bContext = *bPersistency->managedObjectContext();
    auto* onB = Briefing::insertNewObjectInContext(bContext);
    onB->setPackageHash(std::string(kHash));
    onB->setLocalURL_(std::string("file:///received.zip"));
    BriefingDefinition* bDefinition = routeDefinition(bContext);
    onB->setBriefingDefinition(bDefinition);
    const fs::path received = *onB->localPath(bPaths);
    fs::create_directories(received.parent_path());
    // Binary mode keeps the archive's bytes unchanged. The temporary stream is closed at the end
    // of the statement, so the file is complete before it is expanded.
    std::ofstream(received, std::ios::binary) << *bytes;
    // The order matters. Nothing here sets an EFF on B's record, so expanding the archive has to
    // supply it; the sections are generated from it, and readNotes needs their documents to put
    // the marks on.
    ASSERT_TRUE(onB->expandArchiveWithError(bPaths).ok());
    onB->generateSectionsWithBriefingDefinition(bDefinition);
    onB->readNotes(bPaths);

    BriefingDocument* taken = routeDocument(*onB);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->documentFavorite()->isFavorite(), true);
    EXPECT_EQ(taken->documentFavorite()->note(), "check the alternate");
    // Has to stop the test on a wrong count, since the lines below index the first anchor.
    ASSERT_EQ(taken->favoriteAnchors().size(), 1u);
    EXPECT_EQ(taken->favoriteAnchors()[0]->name(), "p2");
    EXPECT_EQ(taken->favoriteAnchors()[0]->note(), "page two");
    if (fetcher) fetcher->stop();
}

// Three briefing documents tell the conditions apart: "own" matches by path and by version id,
// "other" has the same path "p" but belongs to B2-p, and "empty" has an empty path. Renaming "p"
// to "q" for B1-p may change only the first.
TEST_F(PeerBriefingPublisher, RenamingAndRemovingTouchOnlyTheVersionsOwnBriefingDocuments) {
    const char* kDocs = "CorvaneBriefingDocuments";
    merge(kDocs, {{"_id", "own"}, {"briefingServerPath", "p"}, {"briefingDittoID", "B1-p"}});
    merge(kDocs, {{"_id", "other"}, {"briefingServerPath", "p"}, {"briefingDittoID", "B2-p"}});
    merge(kDocs, {{"_id", "empty"}, {"briefingServerPath", ""}, {"briefingDittoID", "B3-"}});
    merge("CorvaneBriefings", {{"_id", "B1-p"}, {"serverPath", "p"}});
    merge("CorvaneBriefings", {{"_id", "B3-"}, {"serverPath", ""}});

    // Reads the path as stored now, or "<gone>" once the document has been removed, so one helper
    // serves both halves of the test.
    auto path = [&](const char* id) {
        auto d = document(kDocs, id);
        return d ? *d->at("briefingServerPath").asString() : std::string("<gone>");
    };
    publisher->renameBriefingDocuments("B1-p", "p", "q");
    publisher->renameBriefingDocuments("B3-", "", "x"); // an empty path moves nothing
    ASSERT_TRUE(pollFor([&] { return path("own") == "q"; }));
    EXPECT_EQ(path("other"), "p");
    EXPECT_EQ(path("empty"), "");

    // Passes "q", the path "own" has had since the rename.
    publisher->remove("B1-p", "q");
    publisher->remove("B3-", "");
    // With an empty path the version's own document B3- still goes, while the briefing document
    // with the empty path stays, as the last check shows.
    ASSERT_TRUE(pollFor([&] { return !document("CorvaneBriefings", "B1-p") && !document("CorvaneBriefings", "B3-"); }));
    EXPECT_EQ(path("own"), "<gone>");
    EXPECT_EQ(path("other"), "p");
    EXPECT_EQ(path("empty"), "");
}

TEST_F(PeerBriefingPublisher, AnInsertedVersionTakesAKnownStoredStateAndADeletedArchivedOneLeaves) {
    Briefing* b = addBriefing("1", base::Date::now().addingTimeInterval(-60));
    // The document says "2" while the record says "1", so the test can see which side wins.
    merge("CorvaneBriefings", {{"_id", kId}, {"state", "2"}, {"isCurrentBriefing", true}, {"serverPath", kServerPath}});
    publisher->handleInsertedBriefing(kId, b->objectID());
    // Polls the record, because the document had "2" from the start and would prove nothing.
    ASSERT_TRUE(pollFor([&] { return b->stateText() == std::string("2"); }));

    // A state that is none of the states is not taken; the version's own goes in.
    merge("CorvaneBriefings", {{"_id", kId}, {"state", "9"}});
    publisher->handleInsertedBriefing(kId, b->objectID());
    // The document goes from "9" back to "2", the state the record took in the first step; the
    // record itself must not have become "9".
    ASSERT_TRUE(pollFor([&] { return field(kId, "state") == "2"; }));

    EXPECT_EQ(b->stateText(), std::string("2"));

    publisher->handleDeletedBriefing(kId, false); // not archived: stays
    base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(document("CorvaneBriefings", kId));
    // The same id as before, now reported as archived, so the flag alone makes the difference.
    publisher->handleDeletedBriefing(kId, true);
    EXPECT_TRUE(pollFor([&] { return !document("CorvaneBriefings", kId); }));
}

} // namespace publishertest
} // namespace corvane
