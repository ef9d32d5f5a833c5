/*
 * Runs the ARINC document mirror against real stores joined by an in-memory network, checking when
 * a file version travels, which side wins and what ends up on disk. A Device bundles one object
 * store, one peer store and one mirror; a test starts it, edits the local file or writes the
 * shared document as a peer would, then turns the main run loop until the effect shows. Counters
 * for downloads and notifications prove that something happened once or not at all. The closing
 * tests call the mirror's static file and time helpers directly, without a Device.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "src/app/model/ModelTestSupport.h"
#include "base/Clock.h"
#include "base/NotificationCenter.h"
#include "base/RunLoop.h"
#include "briefings/model/ArincDocument.h"
#include "briefings/model/ArincEFF.h"
#include "briefings/model/ArincSubFolder.h"
#include "briefings/model/ArincTopic.h"
#include "briefings/model/Briefing.h"
#include "core/services/CRPersistency.h"
#include "docstore/MemoryNetwork.h"
#include "docstore/Store.h"
#include "peersync/mirrors/arinc/CRDittoArincDocumentManager.h"
#include "peersync/mirrors/arinc/CRDittoMirrorNotifications.h"
#include "server/CRSynchronizationManager.h"
#include "store/ManagedObjectContext.h"

namespace corvane {
// Named: the unity build puts the suite's files into one unit.
namespace arincmirrortest {

namespace fs = std::filesystem;
using docstore::Value;

// The id is the briefing's server path, the topic name and the file name run together:
// "folder/F1.eff" + "OFP" + "ofp.pdf". It has to agree with the values addRecord() sets, or
// document() looks up the wrong row.
constexpr const char* kDocId = "folder/F1.effOFPofp.pdf";
constexpr const char* kBriefingId = "B1-folder/F1.eff";

// For a condition that itself turns the main queue: asked between turns.
bool pollFor(const std::function<bool()>& condition, int rounds = 500) {
    // With the default 500 rounds of 20 ms the wait ends after about ten seconds. Each round turns
    // the main queue, because callbacks queued there cannot run while the test itself holds the
    // thread.
    for (int i = 0; i < rounds; ++i) {
        if (condition()) return true;
        base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(20));
    }
    // Asks once more, since the last turn of the loop may have met the condition.
    return condition();
}
// Turns the queue for the full time whatever happens. Tests use it before checking that something
// did not occur, where there is no condition to poll for.
void settle(int ms = 400) { base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(ms)); }

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}
void writeAll(const fs::path& path, const std::string& bytes) {
    // An output stream does not create missing folders, so the parents are made first.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// One crew device: its object store with one briefing and one ARINC record
// ("ofp.pdf", whose file is in the briefing's temporary folder), its peer
// store and its mirror.
struct Device {
    // Members are destroyed in reverse order, so the folder goes last, after the store and the
    // persistency that keep files in it.
    testsupport::TempDir dir;
    CRContainerPaths paths{(dir / "container").string()};
    std::shared_ptr<CRPersistency> persistency;
    std::unique_ptr<docstore::Store> store;
    std::shared_ptr<CRSynchronizationManager> syncState = std::make_shared<CRSynchronizationManager>();
    base::NotificationCenter notifications;
    std::shared_ptr<CRDittoArincDocumentManager> mirror;
    std::string name;
    Briefing* briefing = nullptr;
    ArincDocument* record = nullptr;
    // Atomic, so the count holds on whichever queue the mirror asks for a download.
    std::atomic<int> fetches{0};
    // Raised by observers on the main queue, so they change only while a test turns the run loop.
    // Both count from construction and are never reset.
    int written = 0, finished = 0;
    std::vector<base::ObserverToken> tokens;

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
        tokens.push_back(notifications.addObserver(CRDittoMirrorNotifications::kCollectionUpdated, nullptr,
                                                   &base::DispatchQueue::main(), [this] { ++written; }));
        tokens.push_back(notifications.addObserver(CRDittoMirrorNotifications::kSynchronizeFinished, nullptr,
                                                   &base::DispatchQueue::main(), [this] { ++finished; }));
        addRecord();
    }
    ~Device() {
        // The mirror stops first, then the queue gets 100 ms to run blocks already posted while
        // the store and counters still exist. The observers capture this, so their tokens are
        // dropped before the members go.
        if (mirror) mirror->stopObserving();
        mirror.reset();
        settle(100);
        tokens.clear();
    }
    store::ManagedObjectContext& context() { return *persistency->managedObjectContext(); }

    // Builds the chain briefing, EFF, subfolder, document, plus the topic. The function returns
    // void because ASSERT_TRUE leaves by a plain return, which a constructor does not allow.
    void addRecord() {
        auto& c = context();
        briefing = c.insertNewObject<Briefing>(Briefing::kEntityName);
        briefing->setCrID(std::string("B1"));
        briefing->setServerPath(std::string("folder/F1.eff"));
        briefing->setDittoID(std::string(kBriefingId));
        briefing->setPackageHash(std::string("0123456789abcdef0123456789abcdef"));
        auto* eff = c.insertNewObject<ArincEFF>(ArincEFF::kEntityName);
        briefing->setArincEFF(eff);
        auto* folder = c.insertNewObject<ArincSubFolder>(ArincSubFolder::kEntityName);
        folder->setEff_(eff);
        auto* topic = c.insertNewObject<ArincTopic>(ArincTopic::kEntityName);
        topic->setName(std::string("OFP"));
        record = c.insertNewObject<ArincDocument>(ArincDocument::kEntityName);
        record->setId(std::string("D1"));
        record->setFile(std::string("ofp.pdf"));
        record->setTopic(topic);
        record->setSubFolder(folder);
        ASSERT_TRUE(c.save().ok());
        writeAll(file(), "%PDF-1.4 original");
    }
    // Needs the briefing inserted by addRecord(), as the folder is derived from it and from this
    // device's own container paths.
    fs::path file() { return fs::path(*briefing->temporaryFolderPath(paths)) / "ofp.pdf"; }

    // Separate from the constructor so that a test can set times, ids or flags on the record
    // before the mirror first sees it.
    void start() {
        CRDittoArincDocumentManager::Services s;
        s.store = store.get();
        s.persistency = persistency;
        s.paths = paths;
        s.synchronizationState = syncState;
        s.peerSyncEnabled = [] { return true; };
        s.notifications = &notifications;
        s.clock = base::Clock::currentShared();
        docstore::Queries queries = store->queries();
        // Wraps the real download to count it, then passes it on unchanged. The lambda holds its
        // own copy of queries and is mutable so that it can call fetchAttachment on that copy.
        s.fetchAttachment = [this, queries](const docstore::AttachmentToken& token, base::DispatchQueue& queue,
                                            std::function<void(const docstore::FetchEvent&)> handler) mutable {
            ++fetches;
            return queries.fetchAttachment(token, queue, std::move(handler));
        };
        // Checked before the move below, after which s no longer holds the services.
        ASSERT_TRUE(s.verify().empty());
        mirror = CRDittoArincDocumentManager::create(std::move(s));
        mirror->setUpCollection();
    }
    // What a section page does when it saved the file.
    void editFile(const std::string& bytes, double at) {
        // The bytes are written before the save, so whatever reacts to the save already finds the
        // new file.
        writeAll(file(), bytes);
        record->setSyncModificationDate(base::Date::fromTimeIntervalSince1970(at));
        ASSERT_TRUE(context().save().ok());
    }
    // Refreshes the record before reading, so a time stored by the mirror is seen. A missing time
    // comes back as 0, which the tables below use for "none".
    double localTime() {
        context().refreshObject(record, true);
        return record->syncModificationDate() ? record->syncModificationDate()->timeIntervalSince1970() : 0.0;
    }
    // Makes an asynchronous query look synchronous: the handler fills out while pollFor turns the
    // main queue. If no answer comes, the expectation fails and the caller gets an error result
    // instead of an empty optional.
    base::Result<docstore::QueryResult> run(const std::string& text, const Value::Map& args = {}) {
        std::optional<base::Result<docstore::QueryResult>> out;
        store->queries().execute(text, args, base::DispatchQueue::main(),
                                 [&](base::Result<docstore::QueryResult> r) { out = r; });
        EXPECT_TRUE(pollFor([&] { return out.has_value(); }));
        return out ? *out : base::Result<docstore::QueryResult>(base::Error("test", 1));
    }
    // A failed query and a missing row both give nullopt, so waiting for a document also rides out
    // early failures.
    std::optional<Value::Map> document() {
        auto r = run(std::string("SELECT * FROM CorvaneArincDocuments WHERE _id = :id"), {{"id", Value(kDocId)}});
        if (!r.ok() || r->empty()) return std::nullopt;
        return r->front().value();
    }
    // Turns bytes into an attachment of this device's store. The source file is overwritten on
    // each call, and a failure yields a default token after a failed expectation.
    docstore::AttachmentToken attach(const std::string& bytes, std::map<std::string, std::string> metadata) {
        fs::path source = dir / "peer-version";
        writeAll(source, bytes);
        std::optional<base::Result<docstore::AttachmentToken>> out;
        store->queries().newAttachment(source, std::move(metadata), base::DispatchQueue::main(),
                                       [&](base::Result<docstore::AttachmentToken> t) { out = t; });
        EXPECT_TRUE(pollFor([&] { return out.has_value(); }));
        return out && out->ok() ? **out : docstore::AttachmentToken{};
    }
    // What a peer writes: the document of the record with its own version.
    void peerWrites(Value::Map document) {
        // MERGE changes just the fields given, so fields the mirror published earlier, such as
        // "modifiedDate", stay in the document. Writing through the device's own store spares the
        // test a second device.
        ASSERT_TRUE(run("INSERT INTO CorvaneArincDocuments DOCUMENTS (:doc) ON ID CONFLICT DO MERGE",
                        {{"doc", Value(std::move(document))}})
                        .ok());
    }
};

// Each test gets a new fixture and with it a new network, so device names and documents do not
// carry over between tests.
class ArincDocumentMirror : public ::testing::Test {
protected:
    std::shared_ptr<docstore::MemoryNetwork> net = docstore::MemoryNetwork::make();
    void SetUp() override { net->setAutomatic(true); }
};

TEST_F(ArincDocumentMirror, NotesSavedOnOneDeviceArriveByteIdenticalAndAreNotFetchedAgain) {
    Device a(net, "A"), b(net, "B");
    net->connect("A", "B");
    a.start();
    b.start();
    ASSERT_TRUE(pollFor([&] { return a.document() && b.document(); }));
    settle();
    EXPECT_EQ(b.fetches, 0) << "neither side has a version yet";

    // The length is passed because the text contains a zero byte: 19 characters before it, then
    // three raw bytes and the six of " drawn" make 28. Without it the string would end after
    // "notes", and the test would miss files cut at a zero.
    std::string notes("%PDF-1.4 with notes\0\x01\xff drawn", 28);
    const double savedAt = base::Date::now().timeIntervalSince1970();
    a.editFile(notes, savedAt);
    ASSERT_TRUE(pollFor([&] { return readAll(b.file()) == notes; })) << readAll(b.file());
    // Exact equality is intended: a time rounded on its way would make the two sides look
    // different at the next comparison.
    ASSERT_TRUE(pollFor([&] { return b.localTime() == savedAt; }));
    EXPECT_EQ(b.fetches, 1);
    // The notification may reach the main queue after the file is visible, so it is waited for
    // separately.
    EXPECT_TRUE(pollFor([&] { return b.written == 1; }));
    settle();
    EXPECT_EQ(readAll(a.file()), notes);
    EXPECT_EQ(a.fetches, 0) << "A's own version is not downloaded back";

    // A second set-up compares every document again: the times are equal now.
    b.mirror->stopObserving();
    b.mirror->setUpCollection();
    settle(800);
    EXPECT_EQ(b.fetches, 1);
    // The counts run over both set-ups, so 1 here means that only one finish was reported in
    // total.
    EXPECT_EQ(b.finished, 1);
    EXPECT_EQ(readAll(b.file()), notes);
}

TEST_F(ArincDocumentMirror, ChangesDuringAServerRunTravelWhenItEnds) {
    Device a(net, "A"), b(net, "B");
    net->connect("A", "B");
    a.start();
    b.start();
    ASSERT_TRUE(pollFor([&] { return a.document() && b.document(); }));
    // The state changes before the edit, so the save falls inside the run and has to be remembered
    // until Finished.
    a.syncState->setSyncState(CRSynchronizationManager::Running);
    const double savedAt = base::Date::now().timeIntervalSince1970();
    a.editFile("%PDF-1.4 edited during the run", savedAt);
    settle();
    EXPECT_EQ(readAll(b.file()), "%PDF-1.4 original") << "nothing travels while the server run goes on";
    a.syncState->setSyncState(CRSynchronizationManager::Finished);
    ASSERT_TRUE(pollFor([&] { return readAll(b.file()) == "%PDF-1.4 edited during the run"; }));

    // A record deleted here only lets go of this device's copy.
    ASSERT_TRUE(a.context().deleteObject(a.record).ok());
    ASSERT_TRUE(a.context().save().ok());
    // The document leaves A's store, while the check on B below shows that the removal is not
    // replicated as a deletion.
    ASSERT_TRUE(pollFor([&] { return !a.document(); }));
    settle();
    EXPECT_TRUE(b.document());
    EXPECT_EQ(readAll(b.file()), "%PDF-1.4 edited during the run");
}

TEST_F(ArincDocumentMirror, TheNewerSideWins) {
    // One row gives the record's time, the peer's attachment metadata and the expected outcome.
    // Without peerWritten and republished, both versions stay where they are.
    struct Case {
        const char* name;
        std::optional<double> local;
        std::map<std::string, std::string> metadata;
        bool outOfSync;
        bool peerWritten;     // the peer's bytes replace the local file
        double expectedLocal; // the record's time afterwards (0: none)
        bool republished;     // the local version went to the collection
    };
    const double farAhead = base::Date::now().timeIntervalSince1970() + 3 * 24 * 3600;
    // A peer time of 1000.5 beats 1000.0 and is taken over with the file. The text " 30" would
    // beat 20.0 as a number, but its leading space makes it unreadable, so it counts as no time
    // and the local version is published. Without a time on either side nothing moves. A peer time
    // three days ahead is neither accepted nor overwritten.
    const std::vector<Case> cases = {
        {"peer newer", 1000.0, {{"modifiedDate", "1000.5"}}, false, true, 1000.5, false},
        {"local without a time", std::nullopt, {{"modifiedDate", "5"}}, false, true, 5, false},
        {"local newer", 1000.0, {{"modifiedDate", "999"}}, false, false, 1000.0, true},
        {"equal", 1000.0, {{"modifiedDate", "1000"}}, false, false, 1000.0, false},
        {"no peer time, no local time", std::nullopt, {}, false, false, 0, false},
        {"no peer time, local time", 20.0, {}, false, false, 20.0, true},
        {"peer time not a number", 20.0, {{"modifiedDate", " 30"}}, false, false, 20.0, true},
        {"briefing out of sync", 1000.0, {{"modifiedDate", "2000"}}, true, false, 1000.0, false},
        {"peer clock far ahead", 1000.0, {{"modifiedDate", CRDittoArincDocumentManager::timeText(farAhead)}}, false,
         false, 1000.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row has its own device, and none are connected, so one row's document cannot reach
        // another.
        Device d(net, std::string("D-") + c.name);
        d.record->setDittoID(std::string(kDocId));
        if (c.local) d.record->setSyncModificationDate(base::Date::fromTimeIntervalSince1970(*c.local));
        d.briefing->setDittoOutOfSync(c.outOfSync);
        ASSERT_TRUE(d.context().save().ok());
        d.start();
        // The mirror's own document must exist first; the peer's write then merges into it as a
        // later change.
        ASSERT_TRUE(pollFor([&] { return d.document().has_value(); }));
        settle(200);

        auto token = d.attach("%PDF-1.4 peer version", c.metadata);
        d.peerWrites({{"_id", Value(kDocId)},
                      {"fileName", Value("ofp.pdf")},
                      {"briefingDittoID", Value(kBriefingId)},
                      {"ofp.pdf", Value(token)}});
        // A newer peer version is waited for as it lands; an older one is
        // given the same time to be (wrongly) taken.
        if (c.peerWritten) {
            EXPECT_TRUE(pollFor([&] { return readAll(d.file()) == "%PDF-1.4 peer version" && d.written == 1; }));
        }
        // Also runs after a successful download, so a second, needless one would show up in the
        // counts.
        settle(600);
        EXPECT_EQ(readAll(d.file()), c.peerWritten ? "%PDF-1.4 peer version" : "%PDF-1.4 original");
        EXPECT_EQ(d.localTime(), c.expectedLocal);
        EXPECT_EQ(d.written, c.peerWritten ? 1 : 0);
        EXPECT_EQ(d.fetches, c.peerWritten ? 1 : 0) << "only a newer version is downloaded";
        auto doc = d.document();
        ASSERT_TRUE(doc);
        auto uploaded = (*doc)["ofp.pdf"].asAttachment();
        ASSERT_TRUE(uploaded);
        // A different attachment id under the same field means the mirror has put the local
        // version in place of the peer's.
        EXPECT_EQ(uploaded->id != token.id, c.republished);
        if (c.republished) {
            // Rows that republish all have a local time, and the document must carry exactly that
            // one.
            EXPECT_EQ((*doc)["modifiedDate"].asDouble(), c.local);
        }
    }
}

TEST_F(ArincDocumentMirror, APeerFileNameOnlyMatchesLocalRecordsAndWritesNothingElse) {
    Device d(net, "D");
    d.record->setDittoID(std::string(kDocId));
    ASSERT_TRUE(d.context().save().ok());
    d.start();
    ASSERT_TRUE(pollFor([&] { return d.document().has_value(); }));
    // The record has no time of its own, so a version dated 5000 would win if it were matched to
    // the record.
    auto token = d.attach("planted", {{"modifiedDate", "5000"}});
    // Each document names its attachment field after its own fileName, so the token can be found
    // under that name. The last name starts with the record's real file name, which a comparison
    // of beginnings would accept.
    for (const char* name : {"../../x", "/tmp/x", "ofp.pdf/../../x"})
        d.peerWrites({{"_id", Value(std::string("rogue-") + name)},
                      {"fileName", Value(name)},
                      {"briefingDittoID", Value(kBriefingId)},
                      {name, Value(token)}});
    // A token under another field than the record's file is no version of it.
    d.peerWrites({{"_id", Value(kDocId)}, {"fileName", Value("ofp.pdf")}, {"../../x", Value(token)}});
    settle(600);
    EXPECT_EQ(d.fetches, 0);
    EXPECT_EQ(readAll(d.file()), "%PDF-1.4 original");
    // Three parents up from the file is two above its folder, which is where "../../x" would land.
    EXPECT_FALSE(fs::exists(d.file().parent_path().parent_path().parent_path() / "x"));
}

TEST(ArincDocumentMirrorFile, APeerFileReplacesTheOldOneWholeOrNotAtAll) {
    testsupport::TempDir dir;
    fs::path path = dir / "ofp.pdf";
    writeAll(path, "old");
    // Five bytes are offered but nine announced, so the write must fail and leave the old content.
    auto refused = CRDittoArincDocumentManager::writePeerFile(path, "short", 9);
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(readAll(path), "old");

    // A write killed at any moment leaves the old file or the new one under the name.
    const std::string fresh(1 << 20, 'n');
    for (int round = 0; round < 12; ++round) {
        writeAll(path, "old");
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child writes without end and never returns into the test framework; only the
            // signal stops it.
            for (;;) (void)CRDittoArincDocumentManager::writePeerFile(path, fresh, std::int64_t(fresh.size()));
        }
        // The delay grows from 0.5 ms to 8.2 ms over the twelve rounds, so the kill hits different
        // stages of the write.
        usleep(500 + round * 700);
        kill(child, SIGKILL);
        int status = 0;
        // Waits until the child is gone, so nothing can change the file while it is read.
        waitpid(child, &status, 0);
        std::string now = readAll(path);
        EXPECT_TRUE(now == "old" || now == fresh) << "round " << round << ": " << now.size() << " bytes";
    }
    // The next write leaves nothing of the killed ones beside the file.
    ASSERT_TRUE(CRDittoArincDocumentManager::writePeerFile(path, "new", 3).ok());
    EXPECT_EQ(readAll(path), "new");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename().string());
    // The whole folder is compared, so a leftover partial file under any name fails the test.
    EXPECT_EQ(left, std::vector<std::string>{"ofp.pdf"});
}

TEST(ArincDocumentMirrorTimes, TimesTravelAsShortestExactText) {
    // Compared without tolerance: each double must come back from its text bit for bit in value,
    // including fractions and very small numbers.
    for (double t : {0.0, 1000.5, 1735689600.123456, 1e-7}) {
        EXPECT_EQ(CRDittoArincDocumentManager::parseTime(CRDittoArincDocumentManager::timeText(t)), t);
    }
    // The whole text must be a finite number. Surrounding spaces, an unfinished exponent, "nan"
    // and "inf" are refused, although common parsers accept some of them.
    for (const char* bad : {"", " 1", "1 ", "1e", "abc", "nan", "inf"}) {
        EXPECT_FALSE(CRDittoArincDocumentManager::parseTime(bad)) << bad;
    }
}

} // namespace arincmirrortest
} // namespace corvane
