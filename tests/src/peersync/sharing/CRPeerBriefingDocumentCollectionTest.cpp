/*
 * Tests how briefing files spread between crew devices that share an in-memory network, using real
 * stores, managed objects and files in temporary folders. A device is built with its store already
 * syncing and, where its model knows briefings, a saved briefing; starting it then creates the
 * collection under test. From there a test writes a file and saves a new modification date, and
 * the bytes and date are expected to reach the other device through the two stores. Callbacks are
 * delivered on the main run loop, so the tests turn that loop themselves, either until a condition
 * holds or for a fixed time when they must show that nothing happens.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "base/NotificationCenter.h"
#include "base/RunLoop.h"
#include "briefings/model/ArincDocument.h"
#include "briefings/model/ArincEFF.h"
#include "briefings/model/ArincMappingSection.h"
#include "briefings/model/ArincSubFolder.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDocument.h"
#include "briefings/model/BriefingSection.h"
#include "core/services/CRPersistency.h"
#include "docstore/MemoryNetwork.h"
#include "docstore/Store.h"
#include "log/Log.h"
#include "log/Logger.h"
#include "peersync/sharing/CRPeerBriefingDocumentCollection.h"
#include "server/CRSynchronizationManager.h"
#include "src/app/model/ModelTestSupport.h"
#include "store/ManagedObjectContext.h"
#include "store/ManagedObjectModel.h"

namespace corvane {
namespace documentstest {

namespace fs = std::filesystem;
using docstore::Value;

constexpr const char* kServerPath = "folder/D-ABCD_XY1_240305_FRA_MAD_F240305141530.eff";
// This is kServerPath followed by "WX", the mapping section's file name, and "7", the ARINC
// document's id, as addBriefing() sets them. Changing one of those values there means changing
// this text too.
constexpr const char* kDocumentId = "folder/D-ABCD_XY1_240305_FRA_MAD_F240305141530.effWX7";

// Tests the condition before each turn of the main run loop, up to 500 turns of 20 ms, so it gives
// up after about 10 seconds. Sleeping instead would not do, because the awaited work needs the
// main loop to run.
bool pollFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 500; ++i) {
        if (condition()) return true;
        base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(20));
    }
    return false;
}
// A file that cannot be opened gives an empty string, so polling for non-empty contents simply
// stays false until the file is there.
std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One crew device with one briefing version holding one PDF ARINC document.
struct Device {
    // Declared first and so destroyed last: the store and the persistency, which keep their data
    // below this folder, are gone before it is.
    testsupport::TempDir dir;
    CRContainerPaths paths{(dir / "container").string()};
    std::shared_ptr<CRPersistency> persistency;
    std::unique_ptr<docstore::Store> store;
    std::shared_ptr<CRPeerBriefingDocumentCollection> collection;
    std::shared_ptr<CRSynchronizationManager> synchronization = std::make_shared<CRSynchronizationManager>();
    base::NotificationCenter notifications;
    // Both pointers stay null when the device's model has no briefing entity; file() and write()
    // cannot be used on such a device.
    BriefingDocument* document = nullptr;
    Briefing* briefing = nullptr;
    std::string name;

    Device(const std::shared_ptr<docstore::MemoryNetwork>& net, std::string deviceName,
           std::shared_ptr<const store::ManagedObjectModel> model = modeltest::fullModel())
        : name(std::move(deviceName)) {
        // Has to be worked out before the model is moved into the persistency two lines further
        // down, after which the parameter is empty.
        const bool withBriefing = model && model->entityNamed(Briefing::kEntityName);
        persistency = std::make_shared<CRPersistency>(paths, std::nullopt, std::move(model));
        docstore::Store::Options o;
        // The identity is the same for both devices of a test, while the directory, the endpoint
        // and the name are the device's own. Tests connect and cut devices by that name.
        o.identity = {"app", "key"};
        o.directory = dir / "store";
        o.transport = net->endpoint(name);
        o.deviceName = name;
        auto opened = docstore::Store::open(std::move(o));
        EXPECT_TRUE(opened.ok());
        store = std::move(opened.value());
        EXPECT_TRUE(store->startSync().ok());
        if (withBriefing) addBriefing();
    }
    // The collection was given plain pointers to the store and to notifications, and notifications
    // is declared after it, so member order alone would destroy the notifications first. Hence the
    // collection is stopped and released here, and the loop runs for 50 ms so that work already
    // queued can finish while the other members still exist. The pointer is null if start() was
    // not called or a test moved the collection away.
    ~Device() {
        if (collection) collection->stopObserving();
        collection.reset();
        base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(50));
    }
    store::ManagedObjectContext& context() { return *persistency->managedObjectContext(); }
    template <class T>
    T* insert() {
        return context().insertNewObject<T>(T::kEntityName);
    }
    // Builds the chain from the document through its ARINC document, subfolder and EFF to the
    // briefing, and a second one through its section. Devices get identical values, so two of them
    // compute the same document id and meet in one shared store document. No modification date is
    // set, which lets a test tell whether one was ever taken over.
    void addBriefing() {
        briefing = insert<Briefing>();
        briefing->setCrID(std::string("B1"));
        briefing->setServerPath(std::string(kServerPath));
        // The same text is what briefingDocumentId() must return and what store documents carry as
        // briefingDittoID.
        briefing->setDittoID(std::string("B1-") + kServerPath);
        briefing->setPackageHash(std::string("0123456789abcdef0123456789abcdef"));
        briefing->setStateText(std::string("2"));
        auto* eff = insert<ArincEFF>();
        eff->setBriefing_(briefing);
        auto* folder = insert<ArincSubFolder>();
        folder->setEff_(eff);
        auto* arinc = insert<ArincDocument>();
        arinc->setId(std::string("7"));
        arinc->setType(std::string("application/pdf"));
        // Besides naming the local file, this is the key under which the attachment appears in the
        // store document.
        arinc->setFile(std::string("wx.pdf"));
        arinc->setSubFolder(folder);
        auto* mapping = insert<ArincMappingSection>();
        mapping->setFilename(std::string("WX"));
        mapping->setType(std::string("application/pdf"));
        auto* section = insert<BriefingSection>();
        section->setMappingSection(mapping);
        section->setBriefing(briefing);
        document = insert<BriefingDocument>();
        document->setArincDocument(arinc);
        document->setSection(section);
        EXPECT_TRUE(context().save().ok());
    }
    // Needs start() to have run, since the path comes from the collection, and a plain file name,
    // since the optional is dereferenced unchecked.
    fs::path file() { return *collection->localFilePath(*document); }
    // The bytes go to disk first and the date is saved second, so whoever reacts to the save finds
    // the new contents. The temporary stream is closed at the end of its statement, which flushes
    // it before the date changes.
    void write(const std::string& bytes, double modified) {
        fs::create_directories(file().parent_path());
        std::ofstream(file(), std::ios::binary) << bytes;
        document->setModifiedDate(base::Date::fromTimeIntervalSince1970(modified));
        ASSERT_TRUE(context().save().ok());
    }
    void start() {
        CRPeerBriefingDocumentCollection::Services s;
        s.store = store.get();
        s.persistency = persistency;
        s.paths = paths;
        s.peerSyncEnabled = [] { return true; };
        s.synchronizationState = synchronization;
        s.notifications = &notifications;
        collection = CRPeerBriefingDocumentCollection::create(std::move(s));
        collection->setUpCollection();
    }
    // Turns the asynchronous query into a blocking call: the answer comes on the main queue, so
    // this must run on the main thread and turn its loop. Without an answer in 10 seconds the
    // caller gets an error result instead of an empty one.
    base::Result<docstore::QueryResult> run(const std::string& text, const Value::Map& args = {}) {
        std::optional<base::Result<docstore::QueryResult>> out;
        store->queries().execute(text, args, base::DispatchQueue::main(),
                                 [&](base::Result<docstore::QueryResult> r) { out = r; });
        base::RunLoop::main().runUntil([&] { return out.has_value(); }, std::chrono::seconds(10));
        return out ? *out : base::Result<docstore::QueryResult>(base::Error("test", 1));
    }
};

class PeerBriefingDocuments : public ::testing::Test {
protected:
    // As a fixture member it outlives the devices, which are locals of the test bodies and hold
    // endpoints of it.
    std::shared_ptr<docstore::MemoryNetwork> net = docstore::MemoryNetwork::make();
    void SetUp() override { net->setAutomatic(true); }
};

TEST_F(PeerBriefingDocuments, IdsAndPathsComeFromTheRecordsOfThisDevice) {
    Device a(net, "A");
    a.start();
    EXPECT_EQ(CRPeerBriefingDocumentCollection::computedDocumentId(*a.document), kDocumentId);
    EXPECT_EQ(CRPeerBriefingDocumentCollection::briefingDocumentId(*a.document), std::string("B1-") + kServerPath);
    EXPECT_TRUE(CRPeerBriefingDocumentCollection::takesPart(*a.document));
    const std::string folder = *a.briefing->temporaryFolderPath(a.paths);
    EXPECT_EQ(a.collection->localFilePath(*a.document), folder + "/wx.pdf");
    // A file name that is not one plain name gives no path at all.
    for (const char* bad : {"../wx.pdf", "a/b.pdf", "", ".."}) {
        // The names are changed in memory without a save; the path is computed from the object's
        // current values.
        a.document->arincDocument()->setFile(std::string(bad));
        EXPECT_EQ(a.collection->localFilePath(*a.document), std::nullopt) << bad;
    }
    a.document->arincDocument()->setFile(std::string("wx.pdf"));
    // XML documents travel in their own collection.
    a.document->arincDocument()->setType(std::string("text/xml"));
    EXPECT_FALSE(CRPeerBriefingDocumentCollection::takesPart(*a.document));
    a.document->arincDocument()->setType(std::string("application/pdf"));

    // A whole number keeps its ".0", and 0.1 must read back as exactly the same double, since
    // these dates are compared for equality.
    EXPECT_EQ(CRPeerBriefingDocumentCollection::decimalText(1700000000.0), "1700000000.0");
    EXPECT_EQ(CRPeerBriefingDocumentCollection::decimalText(1700000000.25), "1700000000.25");
    EXPECT_EQ(std::stod(CRPeerBriefingDocumentCollection::decimalText(0.1)), 0.1);
}

// A's crew annotates the document: B gets the same bytes and time; then B's
// newer copy goes back to A.
TEST_F(PeerBriefingDocuments, TheNewerFileWinsOnBothDevicesByteForByte) {
    Device a(net, "A"), b(net, "B");
    net->connect(a.name, b.name);
    a.start();
    b.start();
    // The pattern repeats after 251 bytes, starting 0, 138, 25, and covers the values 0 to 250.
    // Zero bytes and bytes above 127 are thus included, so cutting at a zero or treating the file
    // as text would show up.
    std::string bytes(300000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 7919) % 251);
    a.write(bytes, 1700000000.0);
    b.write("old", 1600000000.0);
    int arrivals = 0;
    auto token = b.notifications.addObserver(CRPeerBriefingDocumentCollection::kCollectionUpdated, nullptr, nullptr,
                                             [&] { ++arrivals; });
    // A local update publishes the file.
    a.document->setModifiedDate(base::Date::fromTimeIntervalSince1970(1700000000.0));
    // The date is set to the value it already has, so the note is what gives this save a real
    // change to carry.
    a.document->setNote(std::string("annotated"));
    ASSERT_TRUE(a.context().save().ok());
    // The lambda after the assertion runs only on failure; it then lists what both stores hold and
    // the first 20 bytes of B's file.
    ASSERT_TRUE(pollFor([&] { return contentOf(b.file()) == bytes; })) << [&] {
        std::string out;
        for (Device* d : {&a, &b}) {
            auto r = d->run("SELECT * FROM CorvaneBriefingDocuments");
            out += d->name + ":";
            if (r.ok())
                for (auto& item : *r) out += " " + Value(item.value()).toJson();
            out += "\n";
        }
        return out + "B has: " + contentOf(b.file()).substr(0, 20);
    }();
    // B must take over A's date, not the time of arrival; otherwise its copy would look newer than
    // the one it came from.
    EXPECT_EQ(b.document->modifiedDate()->timeIntervalSince1970(), 1700000000.0);
    EXPECT_TRUE(pollFor([&] { return arrivals >= 1; }));
    // No partial file is left beside it.
    for (const auto& entry : fs::directory_iterator(b.file().parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();

    // Now B's date is the later one, 1800000000 against 1700000000. The short text replaces 300000
    // bytes, so the comparison also shows that nothing of the longer file is left behind.
    b.write("B's newer annotations", 1800000000.0);
    ASSERT_TRUE(pollFor([&] { return contentOf(a.file()) == "B's newer annotations"; }));
    EXPECT_EQ(a.document->modifiedDate()->timeIntervalSince1970(), 1800000000.0);
}

// B cannot put the newer file in place (a folder holds its name): its
// document keeps its time, so that the copy is taken once the place is free,
// and no partial file is left; the fetch says how far it came as it goes.
TEST_F(PeerBriefingDocuments, AFileThatCannotBePutInPlaceKeepsItsTimeAndIsTakenLater) {
    Device a(net, "A"), b(net, "B");
    net->connect(a.name, b.name);
    a.start();
    b.start();
    b.write("old", 1600000000.0);
    fs::remove(b.file());
    // The child makes this a non-empty directory, which a file cannot simply replace by being
    // renamed over it.
    fs::create_directories(b.file() / "held");
    int progress = 0;
    auto token = b.notifications.addObserver(CRPeerBriefingDocumentCollection::kProgressUpdated, nullptr, nullptr,
                                             [&](const std::string&) { ++progress; });
    const std::string bytes(700000, 'n');
    a.write(bytes, 1700000000.0);
    a.document->setNote(std::string("annotated"));
    ASSERT_TRUE(a.context().save().ok());
    // Progress proves that the fetch has really begun. The fixed wait after it gives the fetch
    // time to end, as a file that does not appear offers no condition to poll for.
    ASSERT_TRUE(pollFor([&] { return progress > 0; }));
    base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(500));
    // Taking over 1700000000 here would claim contents that B does not have, and A's copy would no
    // longer count as newer.
    EXPECT_EQ(b.document->modifiedDate()->timeIntervalSince1970(), 1600000000.0);
    EXPECT_TRUE(fs::is_directory(b.file()));
    for (const auto& entry : fs::directory_iterator(b.file().parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();

    fs::remove_all(b.file());
    // With the place free again, a further change from A, four bytes longer and dated later,
    // brings the file across.
    a.write(bytes + "more", 1750000000.0);
    ASSERT_TRUE(pollFor([&] { return contentOf(b.file()) == bytes + "more"; }));
    EXPECT_EQ(b.document->modifiedDate()->timeIntervalSince1970(), 1750000000.0);
}

class CapturedLines : public logging::Logger {
public:
    std::string name() const override { return "captured"; }
    // Returns a copy made under the lock, so the caller can search it while the logger may still
    // be receiving lines.
    std::string text() {
        std::lock_guard lock(m_mutex);
        return m_text;
    }

protected:
    void writeLine(const logging::LogMessage&, const std::string& line) override { m_text += line + "\n"; }

private:
    std::string m_text;
};

// The device's documents cannot be read (a store whose model lacks them):
// the collection says so and goes on with its set-up, aborting nothing and
// publishing nothing.
TEST_F(PeerBriefingDocuments, AFailedFirstFetchSwitchesTheLocalSideOffWithALogLine) {
    // Registered before the device exists, so that lines logged during its set-up are caught as
    // well.
    auto lines = std::make_shared<CapturedLines>();
    logging::Log::addLogger(lines);
    auto model = std::make_shared<store::ManagedObjectModel>("1");
    // With this as its single entity the model lacks briefings, so the device skips addBriefing()
    // and the collection's first fetch has nothing to read from.
    model->addEntity(store::EntityDescription("Unrelated"));
    ASSERT_TRUE(model->finish().ok());
    Device a(net, "A", model);
    a.start();
    bool idle = false;
    a.collection->whenIdle([&] { idle = true; });
    ASSERT_TRUE(pollFor([&] { return idle; }));
    // Flushing comes before the text is read, so that lines still on their way are counted;
    // removing the logger keeps later tests' output out of it.
    logging::Log::flush();
    logging::Log::removeLogger(lines);
    EXPECT_NE(lines->text().find("Failed to fetch entities"), std::string::npos) << lines->text();
    EXPECT_TRUE(a.run("SELECT * FROM CorvaneBriefingDocuments")->empty());
}

// Signing out stops the collection, which stops its attachment fetches: a
// fetch waiting for its peer does not go on once the peer is back, and so
// writes nothing into the folder that sign-out empties.
TEST_F(PeerBriefingDocuments, StoppingEndsTheAttachmentFetchesItStarted) {
    Device a(net, "A"), b(net, "B");
    net->connect(a.name, b.name);
    // Subscribing on B's store directly, with no collection started there, brings A's document
    // over without anything asking for its attachment.
    auto subscription = b.store->sync().registerSubscription("SELECT * FROM CorvaneBriefingDocuments");
    ASSERT_TRUE(subscription.ok());
    a.start();
    a.write(std::string(300000, 'p'), 1700000000.0);
    a.document->setNote(std::string("annotated"));
    ASSERT_TRUE(a.context().save().ok());
    // B holds A's document, not yet its file; then A is out of reach, and
    // B's fetch of the file waits.
    ASSERT_TRUE(pollFor([&] {
        auto r = b.run("SELECT * FROM CorvaneBriefingDocuments");
        return r.ok() && r->size() == 1 && (*r)[0].value().count("wx.pdf");
    }));
    // The cut must come before b.start(): the collection then finds the document at once but
    // cannot complete the fetch of its file.
    net->cut(a.name, b.name);
    b.start();
    bool idle = false;
    b.collection->whenIdle([&] { idle = true; });
    ASSERT_TRUE(pollFor([&] { return idle; }));
    base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(300));
    // A precondition for what follows: if the file had already arrived, its absence after the stop
    // could not be tested.
    ASSERT_FALSE(fs::exists(b.file()));

    // Stopping before the link returns is the point of the test; in the other order the waiting
    // fetch could finish first.
    b.collection->stopObserving();
    net->connect(a.name, b.name);
    // Long enough for a fetch that was still alive to resume and write its file.
    base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(1500));
    EXPECT_FALSE(fs::exists(b.file()));
    // B wrote no file of its own, so a date here could have come only from A's document.
    EXPECT_FALSE(b.document->modifiedDate().has_value());
}

// What a hostile peer may write changes nothing here and stops nothing else.
// A store answer on the collection's queue may hold its last owner: the
// controller that follows the device's documents belongs to the main queue,
// which may be telling it a change at that moment, and is let go there.
TEST_F(PeerBriefingDocuments, ItsLastOwnerLettingGoOnAnotherThreadLeavesItsControllerToTheMainQueue) {
    Device a(net, "A");
    a.start();
    bool idle = false;
    a.collection->whenIdle([&] { idle = true; });
    ASSERT_TRUE(pollFor([&] { return idle; }));

    // The lambda owns the pointer and must be mutable to reset it. Joining ensures that the
    // release has happened on the other thread before the main thread goes on, and the moved-from
    // member is null, so the destructor skips it.
    std::thread([last = std::move(a.collection)]() mutable { last.reset(); }).join();
    // A saved change right after the release would reach a controller that was still attached; the
    // loop is then turned so that clean-up handed to the main queue runs too.
    a.document->setModifiedDate(base::Date::fromTimeIntervalSince1970(1700000000));
    ASSERT_TRUE(a.context().save().ok());
    base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_FALSE(a.document->hasChanges());
}

TEST_F(PeerBriefingDocuments, HostilePeerDocumentsChangeNothing) {
    Device a(net, "A");
    a.start();
    a.write("mine", 1700000000.0);
    // Writes straight into A's own store, standing in for what a peer's sync would leave there. On
    // an id that exists already, the given fields are merged into the stored document.
    auto upsert = [&](Value::Map doc) {
        ASSERT_TRUE(a.run("INSERT INTO CorvaneBriefingDocuments DOCUMENTS (:doc) ON ID CONFLICT DO MERGE",
                          {{"doc", Value(std::move(doc))}})
                        .ok());
    };
    // The first document uses the real document id, this real briefing id and a date later than
    // the local one, so it matches in everything but its attachment, which claims 2^40 bytes, one
    // tebibyte.
    const std::string briefingId = std::string("B1-") + kServerPath;
    // A huge attachment is never fetched; a missing one, a token of another
    // shape, a briefing that is not here: none is applied.
    upsert({{"_id", kDocumentId},
            {"briefingDittoID", briefingId},
            {"briefingSectionFileName", "WX"},
            {"modifiedDate", 1900000000.0},
            {"wx.pdf", Value(docstore::AttachmentToken{std::string(64, 'a'), std::int64_t(1) << 40, {}})}});
    upsert({{"_id", "x1"}, {"briefingDittoID", "B9-elsewhere"}, {"briefingSectionFileName", "WX"}});
    // Wrong types on purpose: null where a briefing id belongs and text where a number is
    // expected.
    upsert({{"_id", "x2"}, {"briefingDittoID", Value()}, {"modifiedDate", "soon"}});
    upsert(
        {{"_id", "x3"}, {"briefingDittoID", briefingId}, {"briefingSectionFileName", "WX"}, {"wx.pdf", "not a token"}});
    base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(500));
    // Contents and date are both checked: a date moved to 1900000000 would make the untouched file
    // pass for the peer's copy.
    EXPECT_EQ(contentOf(a.file()), "mine");
    EXPECT_EQ(a.document->modifiedDate()->timeIntervalSince1970(), 1700000000.0);
}

} // namespace documentstest
} // namespace corvane
