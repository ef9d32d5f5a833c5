#include "src/app/model/ModelTestSupport.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/Base64.h"
#include "base/Clock.h"
#include "base/RunLoop.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/BriefingPackage.h"
#include "briefings/model/BriefingQueries.h"
#include "briefings/model/CRBriefingImporter.h"
#include "docstore/MemoryNetwork.h"
#include "docstore/Store.h"
#include "peersync/transfers/CRPeerBriefingTransferManager.h"
#include "sec/Digest.h"
#include "store/ManagedObjectContext.h"

// The briefing hand-over through the peer store between devices on the
// in-memory network: the whole exchange, the crew's refusal, a conflicting
// briefing, and a rogue third device trying one thing at a time.

namespace corvane {
namespace peertransfers {
namespace {

namespace fs = std::filesystem;
using docstore::Value;
using Manager = CRPeerBriefingTransferManager;

constexpr const char* kCollection = "CorvaneBriefingTransfers";

// Runs the main loop until `condition` holds, in real time also under a
// manual clock (whose time stands still while the loop waits).
bool pump(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        base::RunLoop::main().runUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Lets what is on its way arrive, for checks that something did not happen.
void settle() { pump([] { return false; }, std::chrono::milliseconds(400)); }

// The crew's answers; with `hold` the question waits for the test.
struct CrewPrompts final : CRBriefingHandoverPrompts {
    bool yes = true;
    bool hold = false;
    std::vector<std::string> asked;
    std::vector<std::function<void(bool)>> waiting;
    // The questions on the screen or waiting for it, by tag (an untagged one
    // gets one of its own): asked, neither answered nor taken down.
    std::set<std::string> open;
    void askToHandOver(const std::string& title, const std::string& message, const std::string& acceptTitle,
                       const std::string& refuseTitle, std::function<void(bool)> answer) override {
        askToHandOverTagged("untagged " + std::to_string(asked.size()), title, message, acceptTitle, refuseTitle,
                            std::move(answer));
    }
    void askToHandOverTagged(const std::string& tag, const std::string&, const std::string& message,
                             const std::string&, const std::string&, std::function<void(bool)> answer) override {
        asked.push_back(message);
        open.insert(tag);
        auto answered = [this, tag, answer = std::move(answer)](bool take) {
            open.erase(tag);
            answer(take);
        };
        if (hold) waiting.push_back(std::move(answered));
        else answered(yes);
    }
    void withdrawQuestion(const std::string& tag) override { open.erase(tag); }
};

class TextOverlay final : public CRBriefingWorkflowOverlay {
public:
    explicit TextOverlay(std::shared_ptr<std::string> text) : m_text(std::move(text)) {}
    void show(const std::string& text) override { *m_text = text; }
    void setText(const std::string& text) override { *m_text = text; }
    void showFinal(const std::string& text, bool, std::function<void()>) override { *m_text = text; }
    void hide() override {}

private:
    std::shared_ptr<std::string> m_text;
};

// With `extraBytes`, the briefing carries a chart file of that many random
// bytes (nothing compresses), for a package whose download takes a while.
fs::path makePackage(const fs::path& dir, const std::string& name, const std::string& ofp = "<ofp/>",
                     std::size_t extraBytes = 0) {
    const fs::path eff = dir / ("src-" + name) / "eff";
    fs::create_directories(eff);
    if (extraBytes) {
        std::ofstream chart(eff / "charts.bin", std::ios::binary);
        std::uint64_t state = 0x9E3779B97F4A7C15ull;
        for (std::size_t written = 0; written < extraBytes; written += sizeof state) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            chart.write(reinterpret_cast<const char*>(&state), sizeof state);
        }
    }
    std::ifstream in(std::string(CORVANE_FIXTURES_DIR) + "/briefings/arinc/flightplan.xml", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::ofstream(eff / "eff.xml", std::ios::binary) << s.str();
    std::ofstream(eff / "ofp.xml") << ofp;
    const fs::path out = dir / "inbox" / name;
    fs::create_directories(out.parent_path());
    EXPECT_TRUE(BriefingPackage::pack(eff, dir / ("src-" + name), out).ok());
    return out;
}

// One crew device: its object store, its peer store and its transfer manager.
struct Device {
    Device(const std::shared_ptr<docstore::MemoryNetwork>& net, std::string deviceName)
        : network(net), name(std::move(deviceName)) {
        open();
    }
    void open() {
        coordinator = std::make_shared<store::PersistentStoreCoordinator>(modeltest::fullModel(),
                                                                          CRStoreFolders::make(paths));
        EXPECT_TRUE(coordinator->addPersistentStore((dir / "store.sqlite").string()).ok());
        context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
        context->setPersistentStoreCoordinator(coordinator);
        const auto& net = network;
        docstore::Store::Options o;
        o.identity = {"app", "key"};
        o.directory = dir / "peerstore";
        o.transport = net->endpoint(name);
        o.deviceName = "Tablet " + name;
        auto opened = docstore::Store::open(std::move(o));
        EXPECT_TRUE(opened.ok());
        peerStore = std::move(*opened);
        EXPECT_TRUE(peerStore->startSync().ok());
    }
    ~Device() {
        if (manager) manager->stopObserving();
        manager.reset();
        settle();
    }
    // The app ends (its state in memory gone) and starts again on its files.
    void restart() {
        manager->stopObserving();
        manager.reset();
        peerStore.reset();
        context.reset();
        coordinator.reset();
        settle();
        open();
        startManager();
    }
    void startManager() {
        Manager::Services s;
        s.base.context = context;
        s.base.paths = paths;
        s.base.deviceName = [n = name] { return "Tablet " + n; };
        s.base.signedInUser = [] { return std::optional<std::string>("crew"); };
        s.base.overlays = [text = screen] { return std::make_unique<TextOverlay>(text); };
        s.store = peerStore.get();
        s.prompts = crew;
        s.incomingFolder = dir / "incoming";
        s.reloadCollections = [this] { ++reloads; };
        s.packageQueue = packageQueue;
        auto made = Manager::create(std::move(s));
        ASSERT_TRUE(made.ok()) << made.error().debugDescription();
        manager = *made;
        manager->setUpCollection();
    }
    std::string key() const { return peerStore->siteId(); }
    std::vector<Briefing*> briefings() { return coredata::BriefingQueries::allBriefingsInManagedObjectContext(*context); }
    // The briefings the briefing list shows (its query of the descriptions
    // not removed), with their states.
    std::vector<std::pair<std::string, BriefingState>> listed() {
        std::vector<std::pair<std::string, BriefingState>> out;
        auto found = context->fetchObjectsForEntityNameWithPredicate(BriefingDescription::kEntityName, "isHidden == %@",
                                                                     {store::Value(false)});
        EXPECT_TRUE(found.ok());
        if (!found.ok()) return out;
        for (auto* object : *found) {
            auto* description = dynamic_cast<BriefingDescription*>(object);
            if (description && description->currentBriefing())
                out.emplace_back(description->crID().value_or(""), description->currentBriefing()->state());
        }
        return out;
    }

    // A briefing of this device in `state`, master "crew".
    Briefing* addBriefing(BriefingState state, const std::string& crID = "", std::size_t extraBytes = 0) {
        const fs::path package = makePackage(dir.path(), "XY1234.eff", "<ofp/>", extraBytes);
        auto imported = CRBriefingImporter::importEFFFromPathAndPackageHashWithContext(paths, package.string(),
                                                                                      std::nullopt, *context);
        EXPECT_TRUE(imported.ok()) << imported.error().debugDescription();
        if (!imported.ok()) return nullptr;
        Briefing* briefing = *imported;
        CRBriefingImporter::configureBriefingWithEFFAttributes(*briefing);
        if (!crID.empty()) {
            // As a synchronisation files it: the description under the briefing's id.
            briefing->setCrID(crID);
            briefing->briefingDescription()->setCrID(crID);
        }
        briefing->setServerPath(std::string("XY1234.eff"));
        briefing->setComment(std::string("second leg"));
        briefing->briefingDescription()->setMasterUser(std::string("crew"));
        briefing->briefingDescription()->setIsMaster(true);
        briefing->changeBriefingState(state);
        EXPECT_TRUE(context->save().ok());
        return briefing;
    }

    base::Result<docstore::QueryResult> run(const std::string& text, const Value::Map& args = {}) {
        std::optional<base::Result<docstore::QueryResult>> out;
        peerStore->queries().execute(text, args, base::DispatchQueue::main(),
                                     [&](base::Result<docstore::QueryResult> r) { out = std::move(r); });
        EXPECT_TRUE(pump([&] { return out.has_value(); }));
        return out ? *out : base::Result<docstore::QueryResult>(base::Error("test", 1, "no answer"));
    }
    std::vector<Value::Map> transfers() {
        std::vector<Value::Map> out;
        if (auto r = run(std::string("SELECT * FROM ") + kCollection); r.ok())
            for (const auto& item : *r) out.push_back(item.value());
        return out;
    }
    void write(Value::Map document) {
        ASSERT_TRUE(run(std::string("INSERT INTO ") + kCollection + " DOCUMENTS (:doc) ON ID CONFLICT DO MERGE",
                        {{"doc", Value(std::move(document))}})
                        .ok());
    }
    docstore::AttachmentToken attach(const fs::path& file) {
        std::optional<base::Result<docstore::AttachmentToken>> out;
        peerStore->queries().newAttachment(file, {{"receivedFrom", "Tablet " + name}}, base::DispatchQueue::main(),
                                           [&](base::Result<docstore::AttachmentToken> t) { out = std::move(t); });
        EXPECT_TRUE(pump([&] { return out.has_value(); }));
        EXPECT_TRUE(out && out->ok());
        return out && out->ok() ? **out : docstore::AttachmentToken{};
    }

    testsupport::TempDir dir;
    CRContainerPaths paths{(dir / "container").string()};
    std::shared_ptr<docstore::MemoryNetwork> network;
    std::string name;
    std::shared_ptr<store::PersistentStoreCoordinator> coordinator;
    std::shared_ptr<store::ManagedObjectContext> context;
    std::unique_ptr<docstore::Store> peerStore;
    std::shared_ptr<CrewPrompts> crew = std::make_shared<CrewPrompts>();
    std::shared_ptr<std::string> screen = std::make_shared<std::string>();
    std::shared_ptr<Manager> manager;
    // Where the manager takes a received package in (none: its own queue).
    std::shared_ptr<base::DispatchQueue> packageQueue;
    int reloads = 0;
};

std::string field(const Value::Map& document, const std::string& name) {
    auto it = document.find(name);
    return it != document.end() && it->second.asString() ? *it->second.asString() : std::string();
}
std::string recordField(const Value::Map& document, const std::string& name) {
    auto it = document.find("statusRecord");
    if (it == document.end() || !it->second.asMap()) return {};
    return field(*it->second.asMap(), name);
}
Value::Map recordOf(const Value::Map& document) {
    auto it = document.find("statusRecord");
    return it != document.end() && it->second.asMap() ? *it->second.asMap() : Value::Map{};
}

// `record` for document `id` between `sender` and `receiver`, signed with
// the device key of `signer`, as that device's manager signs what it writes.
Value::Map signedBy(Device& signer, const std::string& id, const std::string& sender, const std::string& receiver,
                    Value::Map record) {
    Manager::Transfer t;
    t.id = id;
    t.senderID = sender;
    t.receiverID = receiver;
    t.status = field(record, "status");
    t.statusBy = field(record, "by");
    t.boundPackage = field(record, "package");
    t.boundHash = field(record, "hash");
    t.sent = field(record, "sent");
    t.error = field(record, "error");
    const std::string signature = signer.peerStore->signatures().sign(Manager::statusBytes(t));
    EXPECT_EQ(signature.size(), 64u);
    record["signature"] = Value(base::Base64::encode(std::string_view(signature)));
    return record;
}

class PeerBriefingTransfer : public ::testing::Test {
protected:
    std::shared_ptr<docstore::MemoryNetwork> net = docstore::MemoryNetwork::make();
    void SetUp() override { net->setAutomatic(true); }

    // A with its active briefing and B, both observing, linked.
    void pair(Device& a, Device& b) {
        a.startManager();
        b.startManager();
        net->connect(a.name, b.name);
        ASSERT_TRUE(pump([&] { return a.manager->peers().size() == 1 && b.manager->peers().size() == 1; }));
    }
};

TEST(PeerBriefingTransferProgress, PercentageOnlyWithATotal) {
    struct Case {
        std::int64_t received, total;
        std::optional<std::string> shown;
    } cases[] = {{512, 2048, "25"}, {2048, 2048, "100"}, {0, 0, std::nullopt}, {10, -1, std::nullopt},
                 {4096, 2048, "100"}, {-5, 100, "0"}};
    for (const auto& c : cases)
        EXPECT_EQ(Manager::percentageText(c.received, c.total), c.shown) << c.received << "/" << c.total;
}

TEST_F(PeerBriefingTransfer, GoesPendingAcceptedCompletedAndBImportsTheBriefing) {
    Device a(net, "A"), b(net, "B");
    Briefing* sent = a.addBriefing(BriefingState::Active, "BRF-1");
    ASSERT_TRUE(sent);
    pair(a, b);
    // A watcher that records every status the document goes through, on B,
    // which writes "accepted" and "completed" in commits of their own: A may
    // pull both in one batch and only ever hold the later.
    std::vector<std::string> statuses;
    auto watcher = b.peerStore->queries().registerObserver(
        std::string("SELECT * FROM ") + kCollection, {}, base::DispatchQueue::main(),
        [&](const docstore::QueryResult& result) {
            for (const auto& item : result) {
                const std::string status = recordField(item.value(), "status");
                if (!status.empty() && (statuses.empty() || statuses.back() != status)) statuses.push_back(status);
            }
        });
    ASSERT_TRUE(watcher.ok());

    a.manager->sendActiveBriefingToPeer();
    ASSERT_TRUE(pump([&] { return b.briefings().size() == 1; })) << *b.screen;
    ASSERT_EQ(b.crew->asked.size(), 1u);
    EXPECT_NE(b.crew->asked[0].find("Tablet A"), std::string::npos) << "the crew is told who sends: " << b.crew->asked[0];
    Briefing* received = b.briefings().front();
    EXPECT_EQ(received->crID(), std::optional<std::string>("BRF-1"));
    EXPECT_EQ(received->state(), BriefingState::Active) << "B's crew member is its master";
    EXPECT_EQ(b.listed(), (std::vector<std::pair<std::string, BriefingState>>{{"BRF-1", BriefingState::Active}}))
        << "B's briefing list shows it";
    ASSERT_TRUE(pump([&] { return a.screen->find("was successfully transferred!") != std::string::npos; }))
        << *a.screen;
    EXPECT_NE(b.screen->find("was successfully transferred to other device!"), std::string::npos) << *b.screen;
    EXPECT_EQ(b.reloads, 1);
    // The watcher hears the store on its own turn of the main queue, which
    // may come after the one that drew A's success.
    EXPECT_TRUE(pump([&] { return statuses.size() >= 3; }));
    EXPECT_EQ(statuses, (std::vector<std::string>{"pending", "accepted", "completed"}));
    EXPECT_FALSE(a.manager->isSending());
    EXPECT_FALSE(b.manager->isReceiving());
    EXPECT_FALSE(b.manager->hasDownload());
    // The package waits under its hash, never under the document's name.
    EXPECT_FALSE(fs::exists(b.dir / "incoming" / "XY1234.eff"));
    ASSERT_TRUE(pump([&] { return a.transfers().empty() && b.transfers().empty(); }, std::chrono::seconds(12)))
        << "both delete the completed document";
}

// B synchronised the same briefing from the server, and the briefing mirror
// made it active on B when A activated it: A's hand-over takes over B's
// record of that version rather than being refused as "already activated".
TEST_F(PeerBriefingTransfer, TakesOverTheSameBriefingTheMirrorMadeActiveHere) {
    Device a(net, "A"), b(net, "B");
    ASSERT_TRUE(a.addBriefing(BriefingState::Active, "BRF-1"));
    Briefing* mirrored = b.addBriefing(BriefingState::Active, "BRF-1");
    ASSERT_TRUE(mirrored);
    const auto mirroredID = mirrored->objectID();
    const auto mirroredHash = mirrored->packageHash();
    pair(a, b);
    a.manager->sendActiveBriefingToPeer();
    ASSERT_TRUE(pump([&] { return a.screen->find("was successfully transferred!") != std::string::npos; }))
        << "A: " << *a.screen << " B: " << *b.screen;
    EXPECT_EQ(b.crew->asked.size(), 1u);
    ASSERT_EQ(b.briefings().size(), 1u) << "one record of the server version";
    Briefing* received = b.briefings().front();
    EXPECT_NE(received->objectID(), mirroredID) << "the received version replaced B's";
    EXPECT_NE(received->packageHash(), mirroredHash) << "the package A packed, with A's working data";
    EXPECT_EQ(received->serverPath(), std::optional<std::string>("XY1234.eff"));
    EXPECT_EQ(b.listed(), (std::vector<std::pair<std::string, BriefingState>>{{"BRF-1", BriefingState::Active}}));
    EXPECT_EQ(a.briefings().size(), 1u);
}

TEST_F(PeerBriefingTransfer, RefusalsReachTheSenderWithTheirReasonAndAreDeleted) {
    struct Case {
        const char* what;
        bool crewSaysYes;
        bool otherActiveOnB;
        const char* reason;
        std::size_t asked;
    } cases[] = {
        {"the crew refuses", false, false, "The briefing transfer was refused on the target device.", 1},
        {"B has another active briefing", true, true, "There is another active briefing on target device", 0},
    };
    for (const auto& c : cases) {
        Device a(net, std::string("A-") + c.what), b(net, std::string("B-") + c.what);
        ASSERT_TRUE(a.addBriefing(BriefingState::Active, "BRF-1"));
        if (c.otherActiveOnB) {
            ASSERT_TRUE(b.addBriefing(BriefingState::Active, "BRF-OTHER"));
        }
        b.crew->yes = c.crewSaysYes;
        pair(a, b);
        const std::size_t before = b.briefings().size();
        a.manager->sendActiveBriefingToPeer();
        ASSERT_TRUE(pump([&] { return *a.screen == c.reason; })) << c.what << ": " << *a.screen;
        EXPECT_EQ(b.crew->asked.size(), c.asked) << c.what;
        EXPECT_EQ(b.briefings().size(), before) << c.what;
        EXPECT_FALSE(a.manager->isSending());
        ASSERT_TRUE(pump([&] { return b.transfers().empty(); })) << c.what << ": the sender deletes a declined one";
        settle();
        EXPECT_EQ(b.crew->asked.size(), c.asked) << c.what << ": a handled offer is not asked again";
        if (c.asked) {
            a.manager->sendActiveBriefingToPeer();
            EXPECT_TRUE(pump([&] { return b.crew->asked.size() == c.asked + 1; }))
                << c.what << ": a new send of the same version is asked again";
            ASSERT_TRUE(pump([&] { return !a.manager->isSending(); }));
        }
    }
}

TEST_F(PeerBriefingTransfer, ASendWithoutAnActiveBriefingFailsAtOnce) {
    Device a(net, "A"), b(net, "B");
    ASSERT_TRUE(a.addBriefing(BriefingState::Finalized, "BRF-1"));
    pair(a, b);
    a.manager->sendActiveBriefingToPeer();
    EXPECT_EQ(*a.screen, "No active briefing found");
    ASSERT_TRUE(a.manager->activeBriefingWorkflow());
    EXPECT_FALSE(a.manager->activeBriefingWorkflow()->isRunning()) << "no 30 s wait for nothing";
    settle();
    EXPECT_TRUE(b.transfers().empty());
}

// The last peer goes while B's crew is still asked: both hand-overs end,
// A's crew told so (B's has only its question, no overlay yet), and a later
// hand-over starts afresh and completes.
TEST_F(PeerBriefingTransfer, AHandOverCutByTheLostPeerEndsSayingSoAndTheNextOneCompletes) {
    Device a(net, "A"), b(net, "B");
    ASSERT_TRUE(a.addBriefing(BriefingState::Active, "BRF-1"));
    pair(a, b);
    b.crew->hold = true;
    a.manager->sendActiveBriefingToPeer();
    ASSERT_TRUE(pump([&] { return !b.crew->waiting.empty(); }));
    ASSERT_TRUE(a.manager->isSending());
    ASSERT_TRUE(b.manager->isReceiving());
    a.manager->connectionLost();
    b.manager->connectionLost();
    EXPECT_EQ(*a.screen, "Cannot transfer data to other device");
    ASSERT_TRUE(a.manager->activeBriefingWorkflow());
    EXPECT_FALSE(a.manager->activeBriefingWorkflow()->isRunning());
    EXPECT_FALSE(a.manager->isSending());
    EXPECT_FALSE(b.manager->isReceiving());
    // Without a hand-over under way the lost peer shows nothing.
    *a.screen = "untouched";
    a.manager->connectionLost();
    EXPECT_EQ(*a.screen, "untouched");

    b.crew->hold = false;
    a.manager->sendActiveBriefingToPeer();
    ASSERT_TRUE(pump([&] { return a.screen->find("was successfully transferred!") != std::string::npos; },
                     std::chrono::seconds(20)))
        << *a.screen;
    EXPECT_EQ(b.briefings().size(), 1u);
}

// B's crew takes its time and then B's download runs long: the progress B
// reports through the document keeps A waiting (only B's, for A's package),
// a wait that runs out says so in words, and B's "completed" that comes
// after is told all the same.
TEST_F(PeerBriefingTransfer, TheSenderWaitsWhileTheReceiverMakesHeadwayAndTellsALateAnswer) {
    Device a(net, "A"), b(net, "B");
    ASSERT_TRUE(a.addBriefing(BriefingState::Active, "BRF-1"));
    pair(a, b);
    base::ScopedManualClock clock;
    b.crew->hold = true;
    a.manager->sendActiveBriefingToPeer();
    ASSERT_TRUE(pump([&] { return b.crew->waiting.size() == 1; }));
    const auto offered = b.transfers();
    ASSERT_EQ(offered.size(), 1u);
    const std::string id = field(offered[0], "_id");
    const std::string package = recordField(offered[0], "package");
    // What A's document says of B's progress, as the receiver writes it.
    auto progressOnA = [&](const std::string& by) -> std::int64_t {
        for (const auto& d : a.transfers())
            if (auto it = d.find("progress"); it != d.end() && it->second.asMap()) {
                const auto& progress = *it->second.asMap();
                if (field(progress, "by") == by && field(progress, "package") == package)
                    return progress.at("received").asInt().value_or(-1);
            }
        return -1;
    };
    auto report = [&](Device& writer, const std::string& by, std::int64_t received) {
        writer.write({{"_id", id},
                      {"progress", Value(Value::Map{{"by", Value(by)},
                                                    {"package", Value(package)},
                                                    {"received", Value(received)},
                                                    {"total", Value(std::int64_t(10))}})}});
        ASSERT_TRUE(pump([&] { return progressOnA(by) == received; }));
        settle();
    };

    for (std::int64_t received = 1; received <= 5; ++received) {
        report(b, b.key(), received);
        clock.advance(base::Duration(20));
        settle();
        ASSERT_TRUE(a.manager->activeBriefingWorkflow()->isRunning()) << "after " << received * 20 << " s";
    }
    // Progress that is no headway, or not B's, keeps nobody waiting.
    report(b, b.key(), 5);
    report(a, "site-C", 9);
    clock.advance(base::Duration(5));
    settle();
    ASSERT_TRUE(a.manager->activeBriefingWorkflow()->isRunning());
    clock.advance(base::Duration(6));
    ASSERT_TRUE(pump([&] { return *a.screen == "Tablet B did not answer in time."; })) << *a.screen;
    EXPECT_FALSE(a.manager->activeBriefingWorkflow()->isRunning());
    EXPECT_FALSE(a.manager->isSending());

    // B's crew takes it now; B's own download reports its progress too.
    b.crew->hold = false;
    b.crew->waiting.front()(true);
    ASSERT_TRUE(pump([&] { return a.screen->find("was successfully transferred!") != std::string::npos; }))
        << "A: " << *a.screen << " B: " << *b.screen;
    EXPECT_EQ(b.briefings().size(), 1u);
    EXPECT_FALSE(a.manager->isSending());
}

// B's download stops making headway: B declines, saying so, and A shows
// B's reason instead of an overlay that simply goes.
TEST_F(PeerBriefingTransfer, AReceiverWhoseBytesStopDeclinesSayingSo) {
    Device a(net, "A"), b(net, "B");
    ASSERT_TRUE(a.addBriefing(BriefingState::Active, "BRF-1"));
    pair(a, b);
    base::ScopedManualClock clock;
    b.crew->hold = true;
    a.manager->sendActiveBriefingToPeer();
    ASSERT_TRUE(pump([&] { return b.crew->waiting.size() == 1; }));
    // The link goes before B's crew answers: B's fetch gets no bytes.
    net->cut("A", "B");
    b.crew->waiting.front()(true);
    settle();
    ASSERT_TRUE(b.manager->hasDownload());
    clock.advance(base::Duration(31));
    const std::string reason = "The briefing data stopped arriving.";
    ASSERT_TRUE(pump([&] { return *b.screen == reason; })) << *b.screen;
    EXPECT_FALSE(b.manager->isReceiving());
    EXPECT_FALSE(b.manager->hasDownload());
    net->connect("A", "B");
    ASSERT_TRUE(pump([&] { return *a.screen == reason; })) << *a.screen;
    EXPECT_TRUE(b.briefings().empty());
}

// B took A's briefing and was started again; A's next hand-over to it ends,
// done or refused with B's reason, and B's crew is asked once for each send.
TEST_F(PeerBriefingTransfer, AHandOverToAReceiverStartedAgainEnds) {
    Device a(net, "A"), b(net, "B");
    ASSERT_TRUE(a.addBriefing(BriefingState::Active, "BRF-1"));
    pair(a, b);
    a.manager->sendActiveBriefingToPeer();
    ASSERT_TRUE(pump([&] { return a.screen->find("was successfully transferred!") != std::string::npos; }))
        << *a.screen;
    ASSERT_EQ(b.briefings().size(), 1u);

    net->cut("A", "B");
    b.restart();
    net->connect("A", "B");
    ASSERT_TRUE(pump([&] { return a.manager->peers().size() == 1 && b.manager->peers().size() == 1; }));
    ASSERT_EQ(b.briefings().size(), 1u) << "B kept the briefing";
    *a.screen = "";
    a.manager->sendActiveBriefingToPeer();
    ASSERT_TRUE(pump([&] { return !a.manager->isSending() && !a.screen->empty() &&
                                  !a.manager->activeBriefingWorkflow()->isRunning(); },
                     std::chrono::seconds(20)))
        << *a.screen;
    // A package packed alike comes back to B with the hash it holds.
    EXPECT_TRUE(a.screen->find("was successfully transferred!") != std::string::npos ||
                *a.screen == "Briefing is already on target device")
        << *a.screen;
    EXPECT_EQ(b.crew->asked.size(), 2u) << "each send asked once";
    EXPECT_EQ(b.briefings().size(), 1u);
}

// B ends (its app killed) while it downloads a large package and starts
// again: the offer still stands, B's crew is asked again and B takes it
// whole, A is told; nothing half-written stays behind.
TEST_F(PeerBriefingTransfer, AReceiverEndedDuringALargeDownloadTakesItWholeWhenStartedAgain) {
    Device a(net, "A"), b(net, "B");
    ASSERT_TRUE(a.addBriefing(BriefingState::Active, "BRF-1", 24u << 20));
    pair(a, b);
    a.manager->sendActiveBriefingToPeer();
    ASSERT_TRUE(pump([&] { return b.manager->hasDownload(); }, std::chrono::seconds(30))) << *b.screen;
    net->cut("A", "B");
    b.restart();
    EXPECT_TRUE(b.briefings().empty()) << "nothing taken from a download cut short";
    net->connect("A", "B");
    ASSERT_TRUE(pump([&] { return a.screen->find("was successfully transferred!") != std::string::npos; },
                     std::chrono::seconds(60)))
        << "A: " << *a.screen << " B: " << *b.screen;
    EXPECT_EQ(b.crew->asked.size(), 2u) << "asked before and after the restart";
    ASSERT_EQ(b.briefings().size(), 1u);
    Briefing* received = b.briefings().front();
    EXPECT_EQ(received->crID(), std::optional<std::string>("BRF-1"));
    // B's import checked the bytes against A's hash; no copy cut short stays.
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(b.dir / "incoming", ec))
        EXPECT_NE(entry.path().extension(), ".partial") << entry.path();
    EXPECT_FALSE(b.manager->hasDownload());
}

// Every peer of A goes while B's crew is asked, or while B downloads, and B
// starts again before the two meet again (its store still holds the offer):
// A gives the hand-over up, saying so, and takes its offer back, so that B's
// crew is not asked about it when the two meet again, not even until the
// withdrawal arrives. A new send is asked about and completes.
TEST_F(PeerBriefingTransfer, AnOfferTheSenderGaveUpIsNotAskedAboutWhenTheReceiverIsBack) {
    struct Case {
        const char* what;
        bool downloading;
    } cases[] = {{"asked", false}, {"downloading", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        net = docstore::MemoryNetwork::make();
        net->setAutomatic(true);
        Device a(net, "A"), b(net, "B");
        ASSERT_TRUE(a.addBriefing(BriefingState::Active, "BRF-1", c.downloading ? 24u << 20 : 0));
        pair(a, b);
        b.crew->hold = !c.downloading;
        a.manager->sendActiveBriefingToPeer();
        if (c.downloading) {
            ASSERT_TRUE(pump([&] { return b.manager->hasDownload(); }, std::chrono::seconds(30))) << *b.screen;
        } else {
            ASSERT_TRUE(pump([&] { return b.crew->asked.size() == 1; }));
        }
        ASSERT_EQ(b.crew->asked.size(), 1u);

        net->cut("A", "B");
        a.manager->connectionLost();
        EXPECT_EQ(*a.screen, "Cannot transfer data to other device");
        EXPECT_FALSE(a.manager->isSending());
        b.restart();
        ASSERT_EQ(b.transfers().size(), 1u) << "B still holds the offer as it was";
        net->connect("A", "B");
        auto caughtUp = [](Device& d) { return d.manager->peers().size() == 1 && d.manager->peers()[0].caughtUp; };
        ASSERT_TRUE(pump([&] { return caughtUp(a) && caughtUp(b); }));
        ASSERT_TRUE(pump([&] { return a.transfers().empty() && b.transfers().empty(); })) << "the offer is gone";
        settle();
        EXPECT_EQ(b.crew->asked.size(), 1u) << "B's crew is not asked again: " << b.crew->asked.back();
        EXPECT_TRUE(b.crew->open.empty());
        EXPECT_FALSE(b.manager->isReceiving());
        EXPECT_TRUE(b.briefings().empty());
        EXPECT_EQ(*a.screen, "Cannot transfer data to other device") << "A's end stands";

        b.crew->hold = false;
        b.crew->yes = true;
        a.manager->sendActiveBriefingToPeer();
        ASSERT_TRUE(pump([&] { return a.screen->find("was successfully transferred!") != std::string::npos; },
                         std::chrono::seconds(60)))
            << "A: " << *a.screen << " B: " << *b.screen;
        EXPECT_EQ(b.crew->asked.size(), 2u);
        EXPECT_EQ(b.briefings().size(), 1u);
    }
}

// What a receiver ended mid-hand-over left in its incoming folder (a copy
// cut short, a package it never imported) is gone once it starts again.
TEST_F(PeerBriefingTransfer, AReceiverStartedAgainClearsWhatAnEndedHandOverLeft) {
    Device b(net, "B");
    b.startManager();
    const std::string hash(32, 'a');
    for (const std::string& name : {"." + hash + ".zip.partial", hash + ".zip"}) {
        fs::create_directories(b.dir / "incoming");
        std::ofstream(b.dir / "incoming" / name) << "half a package";
    }
    b.restart();
    std::error_code ec;
    EXPECT_EQ(std::distance(fs::directory_iterator(b.dir / "incoming", ec), fs::directory_iterator()), 0);
    EXPECT_TRUE(b.briefings().empty());
}

// A sends again while B's crew is still asked about the first send (as
// after B started again with the offer open): the one question stands for
// the latest send, and taking it fetches that one.
TEST_F(PeerBriefingTransfer, ASendAgainWhileTheCrewIsAskedIsTheOneTaken) {
    Device a(net, "A"), b(net, "B");
    ASSERT_TRUE(a.addBriefing(BriefingState::Active, "BRF-1"));
    pair(a, b);
    b.crew->hold = true;
    a.manager->sendActiveBriefingToPeer();
    ASSERT_TRUE(pump([&] { return b.crew->waiting.size() == 1; }));
    auto sentNow = [&] {
        const auto documents = b.transfers();
        return documents.size() == 1 ? recordField(documents[0], "sent") : std::string();
    };
    const std::string first = sentNow();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    a.manager->sendActiveBriefingToPeer();
    ASSERT_TRUE(pump([&] { return !sentNow().empty() && sentNow() != first; }));
    settle();
    EXPECT_EQ(b.crew->asked.size(), 1u) << "asked once";
    b.crew->hold = false;
    b.crew->waiting.front()(true);
    ASSERT_TRUE(pump([&] { return a.screen->find("was successfully transferred!") != std::string::npos; }))
        << "A: " << *a.screen << " B: " << *b.screen;
    EXPECT_EQ(b.briefings().size(), 1u);
}

// B's crew is being asked when the offer goes away for a while (A takes its
// document back; every peer of B goes) and then stands again: the question
// goes with the offer, the offer standing again is asked about once, and
// taking the one question showing completes the hand-over.
TEST_F(PeerBriefingTransfer, AnOfferGoneWhileTheCrewIsAskedTakesItsQuestionDown) {
    const std::vector<std::pair<std::string, std::function<void(Device&, Device&)>>> interruptions = {
        {"withdrawn",
         [](Device& a, Device&) {
             for (const auto& document : a.transfers())
                 ASSERT_TRUE(a.run(std::string("DELETE FROM ") + kCollection + " WHERE _id = :id",
                                   {{"id", Value(field(document, "_id"))}})
                                 .ok());
         }},
        {"peers lost", [this](Device&, Device& b) {
             net->cut("A", "B");
             b.manager->connectionLost();
         }}};
    for (const auto& [what, interrupt] : interruptions) {
        SCOPED_TRACE(what);
        net = docstore::MemoryNetwork::make();
        net->setAutomatic(true);
        Device a(net, "A"), b(net, "B");
        ASSERT_TRUE(a.addBriefing(BriefingState::Active, "BRF-1"));
        pair(a, b);
        b.crew->hold = true;
        a.manager->sendActiveBriefingToPeer();
        ASSERT_TRUE(pump([&] { return b.crew->asked.size() == 1; }));
        EXPECT_EQ(b.crew->open.size(), 1u);

        interrupt(a, b);
        ASSERT_TRUE(pump([&] { return !b.manager->isReceiving(); }));
        EXPECT_TRUE(b.crew->open.empty()) << "the question went with its offer";

        if (what != "withdrawn") net->connect("A", "B");
        ASSERT_TRUE(pump([&] { return a.manager->peers().size() == 1 && b.manager->peers().size() == 1; }));
        *a.screen = "";
        if (what == "withdrawn") a.manager->sendActiveBriefingToPeer();
        ASSERT_TRUE(pump([&] { return b.crew->asked.size() == 2; })) << "asked again: " << *a.screen;
        settle();
        EXPECT_EQ(b.crew->asked.size(), 2u);
        ASSERT_EQ(b.crew->open.size(), 1u) << "one question showing";
        // The question taken down answers nothing; the one showing takes it.
        b.crew->waiting.front()(false);
        settle();
        EXPECT_TRUE(b.manager->isReceiving());
        b.crew->waiting.back()(true);
        if (what == "withdrawn") {
            ASSERT_TRUE(pump([&] { return a.screen->find("was successfully transferred!") != std::string::npos; },
                             std::chrono::seconds(20)))
                << "A: " << *a.screen << " B: " << *b.screen;
        } else {
            ASSERT_TRUE(pump([&] { return b.briefings().size() == 1u && !b.manager->isReceiving(); },
                             std::chrono::seconds(20)))
                << "A: " << *a.screen << " B: " << *b.screen;
        }
        EXPECT_EQ(b.briefings().size(), 1u);
        EXPECT_TRUE(b.crew->open.empty());
    }
}

// A third device C, present or not, writes to the collection as any device
// of the operator can. One case at a time; nothing is lost.
TEST_F(PeerBriefingTransfer, ARogueThirdDeviceIsNotTaken) {
    Device a(net, "A"), b(net, "B"), c(net, "C");
    ASSERT_TRUE(a.addBriefing(BriefingState::Active, "BRF-1"));
    pair(a, b);
    // C follows the collection, as any device of the operator may.
    auto followed = c.peerStore->sync().registerSubscription(std::string("SELECT * FROM ") + kCollection);
    ASSERT_TRUE(followed.ok());
    net->connect("C", "A");
    net->connect("C", "B");
    ASSERT_TRUE(pump([&] { return b.manager->peers().size() == 2; }));

    // C's own package, well formed, as if it were A's.
    const fs::path rogue = makePackage(c.dir.path(), "ROGUE.eff", "<ofp>rogue</ofp>");
    const std::string rogueHash = *sec::md5HexOfFile(rogue);
    const docstore::AttachmentToken rogueToken = c.attach(rogue);
    // With `signer`, the record is that device's own (its signature): only
    // the document around it is C's.
    auto offer = [&](const std::string& id, const std::string& sender, const std::string& by,
                     const std::string& boundPackage, const std::string& hash, Device* signer = nullptr) {
        Value::Map record{{"status", "pending"}, {"by", by}, {"package", boundPackage}, {"hash", hash}};
        if (signer) record = signedBy(*signer, id, sender, b.key(), std::move(record));
        c.write({{"_id", id},
                 {"senderID", sender},
                 {"receiverID", b.key()},
                 {"status", "pending"},
                 {"briefingData", Value(rogueToken)},
                 {"briefingProperties", Value(Value::Map{{"BriefingVersionHash", Value(hash)},
                                                          {"BriefingServerGuid", Value("BRF-9")},
                                                          {"BriefingStatus", Value("2")},
                                                          {"SourceFileName", Value("../../x")}})},
                 {"statusRecord", Value(record)}});
    };

    {
        SCOPED_TRACE("a pending transfer naming B from a device that is not present");
        offer("X-1", "site-nobody", "site-nobody", rogueToken.id, rogueHash);
        settle();
        EXPECT_TRUE(b.crew->asked.empty());
        EXPECT_FALSE(b.manager->isReceiving());
    }
    {
        SCOPED_TRACE("a pending transfer in A's name whose status C wrote");
        offer("X-2", a.key(), c.key(), rogueToken.id, rogueHash);
        settle();
        EXPECT_TRUE(b.crew->asked.empty());
    }
    {
        SCOPED_TRACE("a transfer whose package was changed after the sender bound it");
        offer("X-3", a.key(), a.key(), "0000000000000000000000000000000000000000000000000000000000000000", rogueHash,
              &a);
        ASSERT_TRUE(pump([&] {
            for (const auto& d : c.transfers())
                if (field(d, "_id") == "X-3" && recordField(d, "status") == "declined") return true;
            return false;
        }));
        EXPECT_TRUE(b.crew->asked.empty()) << "refused before the crew is asked";
    }
    {
        SCOPED_TRACE("a forged offer whose bytes do not match the hash it names");
        offer("X-4", a.key(), a.key(), rogueToken.id, "0123456789abcdef0123456789abcdef", &a);
        ASSERT_TRUE(pump([&] {
            for (const auto& d : c.transfers())
                if (field(d, "_id") == "X-4" && recordField(d, "status") == "declined") return true;
            return false;
        })) << *b.screen;
        EXPECT_TRUE(b.briefings().empty()) << "nothing imported";
        EXPECT_FALSE(b.manager->hasDownload()) << "the download entry is gone";
        EXPECT_FALSE(fs::exists(b.dir / "incoming" / "x"));
        EXPECT_FALSE(fs::exists(b.dir / "x"));
    }
    {
        SCOPED_TRACE("A's own signed offer to C, which B follows too");
        settle();
        const std::size_t asked = b.crew->asked.size();
        Value::Map record = signedBy(a, "X-5", a.key(), c.key(),
                                     {{"status", "pending"}, {"by", a.key()}, {"package", rogueToken.id}, {"hash", rogueHash}});
        c.write({{"_id", "X-5"},
                 {"senderID", a.key()},
                 {"receiverID", c.key()},
                 {"status", "pending"},
                 {"briefingData", Value(rogueToken)},
                 {"briefingProperties", Value(Value::Map{{"BriefingVersionHash", Value(rogueHash)},
                                                          {"BriefingServerGuid", Value("BRF-9")},
                                                          {"BriefingStatus", Value("2")}})},
                 {"statusRecord", Value(record)}});
        ASSERT_TRUE(pump([&] {
            for (const auto& d : b.transfers())
                if (field(d, "_id") == "X-5") return true;
            return false;
        }));
        settle();
        EXPECT_EQ(b.crew->asked.size(), asked) << "only an offer naming B is B's";
        EXPECT_FALSE(b.manager->isReceiving());
        EXPECT_TRUE(c.run(std::string("DELETE FROM ") + kCollection + " WHERE _id = :id", {{"id", Value("X-5")}}).ok());
    }
    for (const char* id : {"X-1", "X-2", "X-3", "X-4"})
        EXPECT_TRUE(c.run(std::string("DELETE FROM ") + kCollection + " WHERE _id = :id", {{"id", Value(id)}}).ok());
    b.crew->asked.clear();
    b.crew->hold = true;

    {
        SCOPED_TRACE("status writes by a non-party while A's transfer waits for B's crew");
        // With B and C present, A's crew chooses B.
        ASSERT_TRUE(pump([&] { return a.manager->peers().size() == 2; }));
        for (const auto& peer : a.manager->peers())
            if (peer.peerKeyString == b.key()) a.manager->sendBriefingToPeer(peer);
        ASSERT_TRUE(pump([&] { return b.crew->waiting.size() == 1; })) << *a.screen;
        // C may get A's document after B does.
        std::string id;
        pump([&] {
            for (const auto& d : c.transfers()) id = field(d, "_id");
            return !id.empty();
        });
        ASSERT_FALSE(id.empty());
        c.write({{"_id", id}, {"status", "completed"}});
        c.write({{"_id", id}, {"statusRecord", Value(Value::Map{{"status", "completed"}, {"by", c.key()}})}});
        c.write({{"_id", id}, {"status", "declined"}, {"error", "rogue"}});
        settle();
        EXPECT_TRUE(a.manager->isSending()) << *a.screen;
        EXPECT_EQ(a.screen->find("successfully"), std::string::npos) << *a.screen;
        EXPECT_NE(*a.screen, "rogue");

        SCOPED_TRACE("a DELETE of A's transfer by C");
        EXPECT_TRUE(c.run(std::string("DELETE FROM ") + kCollection + " WHERE _id = :id", {{"id", Value(id)}}).ok());
        ASSERT_TRUE(pump([&] { return !a.manager->isSending(); }));
        EXPECT_EQ(*a.screen, "The transfer was removed before the briefing arrived.");
        ASSERT_TRUE(pump([&] { return !b.manager->isReceiving(); }));
        b.crew->waiting.front()(true); // too late: the offer is gone
        settle();
        EXPECT_TRUE(b.briefings().empty());
        EXPECT_FALSE(b.manager->hasDownload());
    }
    EXPECT_EQ(a.briefings().size(), 1u) << "A keeps its briefing";
    EXPECT_EQ(a.briefings().front()->state(), BriefingState::Active);
}

// Every device of the operator can write a status record naming any key in
// "by"; only the party's own device can sign it. C forges and replays, one
// case at a time, while A's hand-over waits for B's crew; nothing it writes
// is taken, and the hand-over then completes.
TEST_F(PeerBriefingTransfer, ForgedUnsignedAndReplayedStatusesAreIgnored) {
    Device a(net, "A"), b(net, "B"), c(net, "C");
    ASSERT_TRUE(a.addBriefing(BriefingState::Active, "BRF-1"));
    pair(a, b);
    auto followed = c.peerStore->sync().registerSubscription(std::string("SELECT * FROM ") + kCollection);
    ASSERT_TRUE(followed.ok());
    net->connect("C", "A");
    net->connect("C", "B");
    ASSERT_TRUE(pump([&] { return a.manager->peers().size() == 2 && b.manager->peers().size() == 2; }));

    b.crew->hold = true;
    for (const auto& peer : a.manager->peers())
        if (peer.peerKeyString == b.key()) a.manager->sendBriefingToPeer(peer);
    ASSERT_TRUE(pump([&] { return b.crew->waiting.size() == 1; })) << *a.screen;
    Value::Map real;
    ASSERT_TRUE(pump([&] {
        for (const auto& d : c.transfers())
            if (field(d, "senderID") == a.key()) real = d;
        return !real.empty();
    }));
    const std::string id = field(real, "_id");
    const Value::Map pending = recordOf(real);
    ASSERT_FALSE(field(pending, "signature").empty()) << "A signs its offer";
    const std::string package = field(pending, "package"), hash = field(pending, "hash"), sent = field(pending, "sent");
    auto answer = [&](const std::string& status, const std::string& answerSent) {
        return Value::Map{{"status", Value(status)}, {"by", Value(b.key())}, {"package", Value(package)},
                          {"hash", Value(hash)},     {"sent", Value(answerSent)}};
    };

    {
        SCOPED_TRACE("A's real offer replayed by C onto a document of its own");
        Value::Map copy = real;
        copy["_id"] = Value("X-REPLAY");
        c.write(copy);
        settle();
        EXPECT_EQ(b.crew->asked.size(), 1u) << "B is not asked about a copy";
    }
    {
        SCOPED_TRACE("an offer in A's name that C signed with its own key");
        c.write({{"_id", "X-FORGED"},
                 {"senderID", a.key()},
                 {"receiverID", b.key()},
                 {"briefingData", real.at("briefingData")},
                 {"briefingProperties", real.at("briefingProperties")},
                 {"statusRecord", Value(signedBy(c, "X-FORGED", a.key(), b.key(), pending))}});
        settle();
        EXPECT_EQ(b.crew->asked.size(), 1u);
    }
    const struct {
        const char* what;
        Value::Map record;
    } forged[] = {
        {"an unsigned completed in B's name", answer("completed", sent)},
        {"a completed in B's name signed with C's key", signedBy(c, id, a.key(), b.key(), answer("completed", sent))},
        {"B's real completed of another document", signedBy(b, "BRF-OTHER", a.key(), b.key(), answer("completed", sent))},
        {"B's real completed of an earlier send of this document",
         signedBy(b, id, a.key(), b.key(), answer("completed", "1000"))},
        {"B's real declined with its reason changed",
         [&] {
             Value::Map r = signedBy(b, id, a.key(), b.key(), [&] {
                 Value::Map m = answer("declined", sent);
                 m["error"] = Value("B's reason");
                 return m;
             }());
             r["error"] = Value("rogue");
             return r;
         }()},
    };
    for (const auto& f : forged) {
        SCOPED_TRACE(f.what);
        c.write({{"_id", id}, {"statusRecord", Value(f.record)}});
        ASSERT_TRUE(pump([&] {
            for (const auto& d : a.transfers())
                if (field(d, "_id") == id && recordOf(d) == f.record) return true;
            return false;
        })) << "A holds C's record";
        settle();
        EXPECT_TRUE(a.manager->isSending()) << *a.screen;
        EXPECT_EQ(a.screen->find("successfully"), std::string::npos) << *a.screen;
        EXPECT_NE(*a.screen, "rogue");
    }

    // B's crew takes it: B's own signed answers end the hand-over.
    b.crew->hold = false;
    b.crew->waiting.front()(true);
    ASSERT_TRUE(pump([&] { return a.screen->find("was successfully transferred!") != std::string::npos; }))
        << "A: " << *a.screen << " B: " << *b.screen;
    EXPECT_EQ(b.briefings().size(), 1u);
    EXPECT_EQ(b.crew->asked.size(), 1u);
}

// A briefing with nothing that can be sent ends the crew's hand-over at
// once, saying why, and offers nothing.
TEST_F(PeerBriefingTransfer, ASendWithoutACrIDOrAPackageFailsAtOnce) {
    struct Case {
        const char* what;
        std::function<void(Device&, Briefing&)> spoil;
    } cases[] = {
        {"no crID", [](Device&, Briefing& briefing) { briefing.setCrID(std::nullopt); }},
        {"no server path", [](Device&, Briefing& briefing) { briefing.setServerPath(std::nullopt); }},
        {"its files gone",
         [](Device& d, Briefing& briefing) {
             std::error_code ec;
             if (auto folder = briefing.temporaryFolderPath(d.paths)) fs::remove_all(*folder, ec);
             if (auto folder = briefing.workingFolderPath(d.paths)) fs::remove_all(*folder, ec);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Device a(net, std::string("A-") + c.what), b(net, std::string("B-") + c.what);
        Briefing* briefing = a.addBriefing(BriefingState::Active, "BRF-1");
        ASSERT_TRUE(briefing);
        c.spoil(a, *briefing);
        ASSERT_TRUE(a.context->save().ok());
        pair(a, b);
        a.manager->sendActiveBriefingToPeer();
        ASSERT_TRUE(pump([&] { return !a.screen->empty(); }, std::chrono::seconds(5)));
        EXPECT_EQ(a.screen->find("successfully"), std::string::npos) << *a.screen;
        ASSERT_TRUE(a.manager->activeBriefingWorkflow());
        EXPECT_FALSE(a.manager->activeBriefingWorkflow()->isRunning()) << "no 30 s wait for nothing: " << *a.screen;
        EXPECT_FALSE(a.manager->isSending());
        settle();
        EXPECT_TRUE(b.transfers().empty());
        EXPECT_TRUE(b.crew->asked.empty());
    }
}

// B's own signed "accepted" says the package arrived, not that B has the
// briefing: A goes on waiting for "completed".
TEST_F(PeerBriefingTransfer, TheSenderTakesOnlyCompletedForSuccess) {
    Device a(net, "A"), b(net, "B");
    ASSERT_TRUE(a.addBriefing(BriefingState::Active, "BRF-1"));
    pair(a, b);
    b.crew->hold = true;
    a.manager->sendActiveBriefingToPeer();
    ASSERT_TRUE(pump([&] { return b.crew->waiting.size() == 1; })) << *a.screen;
    const auto offered = b.transfers();
    ASSERT_EQ(offered.size(), 1u);
    const std::string id = field(offered[0], "_id");
    const Value::Map pending = recordOf(offered[0]);
    Value::Map accepted{{"status", Value("accepted")},
                        {"by", Value(b.key())},
                        {"package", Value(field(pending, "package"))},
                        {"hash", Value(field(pending, "hash"))},
                        {"sent", Value(field(pending, "sent"))}};
    accepted = signedBy(b, id, a.key(), b.key(), std::move(accepted));
    b.write({{"_id", id}, {"statusRecord", Value(accepted)}});
    ASSERT_TRUE(pump([&] {
        for (const auto& d : a.transfers())
            if (field(d, "_id") == id && recordOf(d) == accepted) return true;
        return false;
    }));
    settle();
    EXPECT_TRUE(a.manager->isSending()) << *a.screen;
    EXPECT_EQ(a.screen->find("successfully"), std::string::npos) << *a.screen;
    EXPECT_TRUE(b.briefings().empty());

    b.crew->hold = false;
    b.crew->waiting.front()(true);
    ASSERT_TRUE(pump([&] { return a.screen->find("was successfully transferred!") != std::string::npos; }))
        << "A: " << *a.screen << " B: " << *b.screen;
    EXPECT_EQ(b.briefings().size(), 1u);
}

// An offer that passes every check but whose package is no briefing: B's
// crew takes it, the import fails, and B ends on that result, declining
// with its reason, rather than on any save that happens meanwhile.
TEST_F(PeerBriefingTransfer, AReceiverWhoseImportFailsDeclinesAndImportsNothing) {
    Device a(net, "A"), b(net, "B"), c(net, "C");
    ASSERT_TRUE(a.addBriefing(BriefingState::Active, "BRF-1"));
    ASSERT_TRUE(b.addBriefing(BriefingState::Finalized, "BRF-OLD"));
    pair(a, b);
    auto followed = c.peerStore->sync().registerSubscription(std::string("SELECT * FROM ") + kCollection);
    ASSERT_TRUE(followed.ok());
    net->connect("C", "A");
    net->connect("C", "B");
    ASSERT_TRUE(pump([&] { return b.manager->peers().size() == 2; }));

    const fs::path junk = c.dir / "junk.eff";
    std::ofstream(junk, std::ios::binary) << std::string(4096, 'j');
    const std::string hash = *sec::md5HexOfFile(junk);
    const docstore::AttachmentToken token = c.attach(junk);
    const Value::Map record = signedBy(a, "X-JUNK", a.key(), b.key(),
                                       {{"status", "pending"}, {"by", a.key()}, {"package", token.id}, {"hash", hash}});
    c.write({{"_id", "X-JUNK"},
             {"senderID", a.key()},
             {"receiverID", b.key()},
             {"status", "pending"},
             {"briefingData", Value(token)},
             {"briefingProperties", Value(Value::Map{{"BriefingVersionHash", Value(hash)},
                                                      {"BriefingServerGuid", Value("BRF-9")},
                                                      {"BriefingStatus", Value("2")}})},
             {"statusRecord", Value(record)}});
    ASSERT_TRUE(pump([&] { return b.crew->asked.size() == 1; })) << *b.screen;
    // A save touching a briefing while B takes the package ends nothing.
    b.briefings().front()->setComment(std::string("saved meanwhile"));
    ASSERT_TRUE(b.context->save().ok());
    ASSERT_TRUE(pump([&] {
        for (const auto& d : c.transfers())
            if (field(d, "_id") == "X-JUNK" && recordField(d, "status") == "declined") return true;
        return false;
    })) << *b.screen;
    EXPECT_EQ(b.screen->find("successfully"), std::string::npos) << *b.screen;
    EXPECT_EQ(b.briefings().size(), 1u) << "nothing imported";
    EXPECT_FALSE(b.manager->isReceiving());
    EXPECT_FALSE(b.manager->hasDownload());
}

// A package of a hundred megabytes takes seconds to copy and digest: B
// does it off its main queue, which goes on turning meanwhile, and the
// hand-over completes once it is done.
TEST_F(PeerBriefingTransfer, TheReceivedPackageIsTakenInOffTheMainQueue) {
    Device a(net, "A"), b(net, "B");
    ASSERT_TRUE(a.addBriefing(BriefingState::Active, "BRF-1"));
    b.packageQueue = base::DispatchQueue::makeSerial("test.packageQueue");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> held{false};
    b.packageQueue->async([released, &held] {
        held = true;
        released.wait();
    });
    ASSERT_TRUE(pump([&] { return held.load(); }));
    pair(a, b);
    a.manager->sendActiveBriefingToPeer();
    // The bytes arrived (the download is gone) while the transfer goes on.
    ASSERT_TRUE(pump([&] { return b.crew->asked.size() == 1 && b.manager->isReceiving() && !b.manager->hasDownload(); }))
        << "A: " << *a.screen << " B: " << *b.screen;
    settle();
    EXPECT_TRUE(b.manager->isReceiving());
    EXPECT_TRUE(b.briefings().empty()) << "nothing imported before the package is taken in";
    EXPECT_EQ(a.screen->find("successfully"), std::string::npos) << *a.screen;

    release.set_value();
    ASSERT_TRUE(pump([&] { return a.screen->find("was successfully transferred!") != std::string::npos; }))
        << "A: " << *a.screen << " B: " << *b.screen;
    EXPECT_EQ(b.briefings().size(), 1u);
    EXPECT_FALSE(b.manager->isReceiving());
}

} // namespace
} // namespace peertransfers
} // namespace corvane
