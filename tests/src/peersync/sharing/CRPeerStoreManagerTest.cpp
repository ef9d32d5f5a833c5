/*
 * Drives the peer store manager through its life: when it opens a store, how it reacts to
 * settings, sign-in, sign-out and peers, and how it evicts and closes. Each simulated device has
 * its own settings, notification center and temporary folder, and supplies the manager's services
 * as callbacks that append to lists, which the tests compare as whole sequences. The stores are
 * real ones, joined by an in-memory network. Settings and notifications take effect through the
 * main queue, so a test turns that queue, or waits for a condition, before it looks at the result.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "base/NotificationCenter.h"
#include "base/RunLoop.h"
#include "base/UserDefaults.h"
#include "core/services/CRConnectionNotifications.h"
#include "core/services/CRPreferences.h"
#include "docstore/MemoryNetwork.h"
#include "log/Log.h"
#include "log/Logger.h"
#include "peersync/sharing/CRPeerStoreCollections.h"
#include "peersync/sharing/CRPeerStoreManager.h"
#include "peersync/sharing/CRPeerStoreNotifications.h"
#include "server/CRSessionNotifications.h"
#include "server/CRSynchronizationManager.h"

namespace corvane {
// Named: the unity build puts the suite's files into one unit.
namespace managertest {

constexpr const char* kKey = "shared-key-0c1f9e";

bool waitFor(const std::function<bool()>& condition) {
    return base::RunLoop::main().runUntil(condition, std::chrono::seconds(10));
}
// Lets the work already queued on the main queue run: a marker is queued behind it and waited for.
// Work which that work queues in turn comes after the marker and needs a further call.
void turnMainQueue() {
    bool done = false;
    base::DispatchQueue::main().async([&] { done = true; });
    waitFor([&] { return done; });
}

struct Prompts : CRPeerStorePrompts {
    std::vector<std::string> shown;
    void showAlert(const std::string& title, const std::string& message) override {
        shown.push_back("alert " + title + " / " + message);
    }
    void showSnackbar(const std::string& text, const std::string& image) override {
        shown.push_back("snackbar " + text + " " + image);
    }
};

// Writes into a list owned by the Device through a plain pointer, so the list has to outlive each
// mirror made with it.
struct Mirror : CRPeerStoreMirror {
    std::vector<std::string>* calls;
    explicit Mirror(std::vector<std::string>* c) : calls(c) {}
    void setUpCollection() override { calls->push_back("setUp"); }
    void reloadCollection() override { calls->push_back("reload"); }
    void stopObserving() override { calls->push_back("stop"); }
    void connectionLost() override { calls->push_back("lost"); }
};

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

// One device: its settings, a store on the shared in-memory network, and what
// the manager asked of the links, the prompts and the mirrors.
struct Device {
    testsupport::TempDir dir;
    std::unique_ptr<base::UserDefaults> defaults;
    std::unique_ptr<CRPreferences> preferences;
    base::NotificationCenter center;
    std::shared_ptr<CRSynchronizationManager> syncState = std::make_shared<CRSynchronizationManager>();
    std::shared_ptr<Prompts> prompts = std::make_shared<Prompts>();
    std::shared_ptr<docstore::MemoryNetwork> network;
    std::string name;
    std::vector<std::string> links, mirrorCalls, posted, opened;
    int evicted = 0;
    bool failOpen = false;
    // When false, an eviction is only counted and the documents stay in the store; when true, the
    // collections are evicted as well.
    bool realEviction = false;
    std::vector<base::ObserverToken> tokens;
    std::shared_ptr<CRPeerStoreManager> manager;

    // Settings go into the device's own temporary folder, so two devices in one test share only
    // the network. The observers are registered before the manager exists, so nothing it posts
    // while being created is missed.
    Device(std::shared_ptr<docstore::MemoryNetwork> net, std::string deviceName)
        : network(std::move(net)), name(std::move(deviceName)) {
        defaults = std::make_unique<base::UserDefaults>((dir.path() / "defaults.plist").string());
        const CRContainerPaths paths((dir.path() / "container").string(), CORVANE_RESOURCES_DIR);
        preferences = std::make_unique<CRPreferences>(defaults.get(), paths, paths.openKeychain());
        tokens.push_back(center.addObserver(kPeerStoreGainConnectionNotification, nullptr, nullptr,
                                            [this] { posted.push_back("gain"); }));
        tokens.push_back(center.addObserver(kPeerStoreLostConnectionNotification, nullptr, nullptr,
                                            [this] { posted.push_back("lost"); }));
        tokens.push_back(center.addObserver(kPeerStoreSynchronizeFinishedNotification, nullptr, nullptr,
                                            [this] { posted.push_back("finished"); }));
    }
    // The manager is let go first: its services hold plain pointers to the preferences and the
    // notification center, and callbacks that capture this device.
    ~Device() { manager.reset(); }

    // A null key or appId leaves the setting unwritten, which differs from writing an empty
    // string. Before make() there is no manager to react, so the values count as the state found
    // at start.
    void configure(bool signedIn, bool enabled, const char* key, const char* appId = "corvane-app") {
        if (signedIn) preferences->setSignedInUser(std::string("pilot"));
        if (key) preferences->setStringForKey(std::string(key), "dittoSharedKey");
        if (appId) preferences->setStringForKey(std::string(appId), "dittoAppID");
        preferences->setDittoEnabled(enabled);
    }

    // Creates the manager from this device's services. With a user signed in, peer sync on and
    // both key and application id set, creation already opens the store, so configure() and
    // failOpen have to come before.
    void make() {
        CRPeerStoreManager::Services s;
        s.preferences = preferences.get();
        s.notificationCenter = &center;
        s.synchronizationState = syncState;
        s.prompts = prompts;
        s.deviceName = [this] { return "Device " + name; };
        // The attempt is recorded before failOpen is looked at, so opened counts failures too. An
        // entry reads application id, key and device name, joined by slashes.
        s.openStore = [this](docstore::Identity identity, std::string deviceName)
            -> base::Result<std::unique_ptr<docstore::Store>> {
            opened.push_back(identity.applicationId + "/" + identity.sharedKey + "/" + deviceName);
            if (failOpen) return base::Error("test", 1, "no store here");
            docstore::Store::Options o;
            o.identity = identity;
            o.directory = dir.path() / "container" / "Documents" / "ditto";
            o.transport = network->endpoint(name);
            o.deviceName = deviceName;
            return docstore::Store::open(std::move(o));
        };
        s.makeMirrors = [this](docstore::Store&) {
            mirrorCalls.push_back("made");
            return std::vector<std::shared_ptr<CRPeerStoreMirror>>{std::make_shared<Mirror>(&mirrorCalls)};
        };
        s.startMultiPeer = [this] { links.push_back("multipeer"); };
        s.observeDeviceConnectionSetting = [this] { links.push_back("observe tcp"); };
        s.startDeviceConnection = [this] { links.push_back("tcp"); };
        s.evictAll = [this](docstore::Store& store) {
            ++evicted;
            if (realEviction) CRPeerStoreCollections::evictAll(store);
        };
        ASSERT_TRUE(s.verify().empty());
        manager = CRPeerStoreManager::create(std::move(s));
    }
};

class PeerStoreManager : public ::testing::Test {
protected:
    std::shared_ptr<docstore::MemoryNetwork> net = docstore::MemoryNetwork::make();
    void SetUp() override { net->setAutomatic(true); }
};

TEST_F(PeerStoreManager, OpensTheStoreOnlyWhenEveryConditionHolds) {
    // Each row but the last takes away or empties a single condition and leaves the others met, so
    // a failing row points at the condition that was not checked.
    struct Case {
        const char* what;
        bool signedIn, enabled;
        const char* key;
        const char* appId;
        bool opens;
    } cases[] = {
        {"no user signed in", false, true, kKey, "corvane-app", false},
        {"peer sync off", true, false, kKey, "corvane-app", false},
        {"no shared key", true, true, nullptr, "corvane-app", false},
        {"an empty shared key", true, true, "", "corvane-app", false},
        {"no application id", true, true, kKey, nullptr, false},
        {"everything configured", true, true, kKey, "corvane-app", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Device device(net, "A");
        device.configure(c.signedIn, c.enabled, c.key, c.appId);
        device.make();
        device.manager->start();
        EXPECT_EQ(device.manager->store() != nullptr, c.opens);
        if (c.opens) {
            // make() has already opened the store here, so a single entry also shows that the
            // explicit start() did not open a second one.
            EXPECT_EQ(device.opened, (std::vector<std::string>{"corvane-app/" + std::string(kKey) + "/Device A"}));
            EXPECT_TRUE(device.manager->store()->isSyncActive());
            EXPECT_EQ(device.mirrorCalls, (std::vector<std::string>{"made", "setUp"}));
        }
    }
}

TEST_F(PeerStoreManager, StartsOnceAndRestartsAStoppedSynchronisationWithTheSameMirrors) {
    Device device(net, "A");
    device.configure(true, true, kKey);
    device.make(); // signed in with peer sync on: starts at once
    device.manager->start();
    device.manager->start();
    EXPECT_EQ(device.opened.size(), 1u);
    EXPECT_EQ(device.mirrorCalls, (std::vector<std::string>{"made", "setUp"}));

    // Stopping keeps the store and its mirrors. The later start() switches sync on again and calls
    // setUp on the mirrors a second time, with no second "made" and no second opening.
    device.manager->stopSynchronisation(); // the app went to the background
    ASSERT_NE(device.manager->store(), nullptr);
    EXPECT_FALSE(device.manager->store()->isSyncActive());
    device.manager->start();
    EXPECT_TRUE(device.manager->store()->isSyncActive());
    EXPECT_EQ(device.opened.size(), 1u);
    EXPECT_EQ(device.mirrorCalls, (std::vector<std::string>{"made", "setUp", "setUp"}));
}

TEST_F(PeerStoreManager, AStoreThatCannotOpenLeavesPeerSyncOffAndTheKeyOutOfTheLog) {
    auto lines = std::make_shared<CapturedLines>();
    logging::Log::addLogger(lines);
    {
        // The block ends the device's life before the log is flushed, so lines written while it
        // shuts down are searched for the key as well.
        Device device(net, "A");
        device.configure(true, true, kKey);
        device.failOpen = true;
        device.make();
        EXPECT_EQ(device.manager->store(), nullptr);
        EXPECT_EQ(device.opened.size(), 1u);
        device.manager->start(); // tries again: nothing was kept of the failure
        EXPECT_EQ(device.opened.size(), 2u);
        EXPECT_TRUE(device.mirrorCalls.empty());
    }
    logging::Log::flush();
    logging::Log::removeLogger(lines);
    EXPECT_NE(lines->text().find("could not be opened"), std::string::npos);
    EXPECT_EQ(lines->text().find(kKey), std::string::npos);
}

TEST_F(PeerStoreManager, PostsTheConnectionNotificationsOnlyWhenThePeerCountChanges) {
    Device device(net, "A");
    device.configure(true, true, kKey);
    device.make();
    // From no peers, 0 changes nothing; 2 and then 3 each post "gain"; the repeated 3 is ignored;
    // 0 posts "lost" and then "finished"; the last 0 is ignored. Six calls thus give four
    // notifications but three snackbars, as "finished" shows none.
    for (int count : {0, 2, 3, 3, 0, 0}) device.manager->remotePeersChanged(count);
    EXPECT_EQ(device.posted, (std::vector<std::string>{"gain", "gain", "lost", "finished"}));
    EXPECT_EQ(device.prompts->shown,
              (std::vector<std::string>{"snackbar Connection established checkmark.circle",
                                        "snackbar Connection established checkmark.circle",
                                        "snackbar Connection lost xmark.circle"}));
    EXPECT_EQ(device.mirrorCalls, (std::vector<std::string>{"made", "setUp", "lost"}));
    EXPECT_FALSE(device.manager->isConnected());
}

TEST_F(PeerStoreManager, TwoDevicesSeeEachOtherThroughTheStoresPresence) {
    Device a(net, "A"), b(net, "B");
    a.configure(true, true, kKey);
    b.configure(true, true, kKey);
    a.make();
    b.make();
    net->connect("A", "B");
    ASSERT_TRUE(waitFor([&] { return a.manager->isConnected() && b.manager->isConnected(); }));
    EXPECT_EQ(a.posted, (std::vector<std::string>{"gain"}));
    net->cut("A", "B");
    ASSERT_TRUE(waitFor([&] { return !a.manager->isConnected(); }));
    EXPECT_EQ(a.posted, (std::vector<std::string>{"gain", "lost", "finished"}));
}

TEST_F(PeerStoreManager, SwitchingPeerSyncOnWithAKeySwitchesTheOtherLinksOff) {
    Device device(net, "A");
    device.configure(true, false, kKey);
    // Both other links are switched on while peer sync is off, so that finding them off further
    // down shows the manager's doing.
    device.preferences->setMultiPeerModeEnabled(true);
    device.preferences->setTcpModeEnabled(true);
    device.make();
    ASSERT_EQ(device.manager->store(), nullptr);
    device.preferences->setDittoEnabled(true);
    turnMainQueue();
    ASSERT_NE(device.manager->store(), nullptr);
    EXPECT_FALSE(device.preferences->multiPeerModeEnabled());
    EXPECT_FALSE(device.preferences->tcpModeEnabled());
    EXPECT_TRUE(device.links.empty());

    // An equal write is no change: nothing opens again.
    device.preferences->setDittoEnabled(true);
    turnMainQueue();
    EXPECT_EQ(device.opened.size(), 1u);
}

TEST_F(PeerStoreManager, SwitchingPeerSyncOnWithoutAKeySwitchesItBackAndSaysWhy) {
    Device device(net, "A");
    device.configure(true, false, nullptr);
    device.make();
    device.preferences->setDittoEnabled(true);
    // The first turn handles the switch-on, which finds no key and writes the setting back to
    // false. That write is a change too, and what it queues runs in the second turn.
    turnMainQueue();
    turnMainQueue();
    EXPECT_FALSE(device.preferences->dittoEnabled());
    EXPECT_EQ(device.manager->store(), nullptr);
    EXPECT_TRUE(device.opened.empty());
    ASSERT_FALSE(device.prompts->shown.empty());
    EXPECT_EQ(device.prompts->shown.back(),
              "alert Error / Automated briefing transfer is not available. Please, contact your EFB administrator "
              "for assistance.");
    EXPECT_TRUE(device.preferences->multiPeerModeEnabled());
}

TEST_F(PeerStoreManager, SwitchingPeerSyncOffStopsTheStoreAndSwitchesTheLinksBackOn) {
    // Multi-peer is started in both cases. The TCP setting decides about the rest: with it on, the
    // setting is observed and then the connection started, so the list has three entries instead
    // of one.
    struct Case {
        const char* what;
        bool tcpMode;
        std::vector<std::string> links;
    } cases[] = {
        {"TCP mode off", false, {"multipeer"}},
        {"TCP mode on", true, {"multipeer", "observe tcp", "tcp"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Device device(net, "A");
        device.configure(true, true, kKey);
        device.make();
        ASSERT_NE(device.manager->store(), nullptr);
        device.preferences->setTcpModeEnabled(c.tcpMode);
        device.preferences->setDittoEnabled(false);
        turnMainQueue();
        EXPECT_EQ(device.manager->store(), nullptr);
        EXPECT_EQ(device.evicted, 1);
        // The mirrors are told that the connection is lost before they are stopped, although no
        // peer was ever connected here.
        EXPECT_EQ(device.mirrorCalls, (std::vector<std::string>{"made", "setUp", "lost", "stop"}));
        EXPECT_TRUE(device.preferences->multiPeerModeEnabled());
        EXPECT_EQ(device.links, c.links);
    }
}

TEST_F(PeerStoreManager, FollowsSignInSignOutAndTheEndOfAServerSynchronisation) {
    Device device(net, "A");
    device.configure(false, true, kKey);
    device.make();
    EXPECT_EQ(device.manager->store(), nullptr);

    device.preferences->setSignedInUser(std::string("pilot"));
    device.center.post(kUserDidLoginNotification);
    turnMainQueue();
    ASSERT_NE(device.manager->store(), nullptr);

    // Sync is stopped by hand so that a restart can be told from a store that had simply kept
    // running.
    device.manager->stopSynchronisation();
    device.syncState->setSyncState(CRSynchronizationManager::Waiting);
    device.syncState->setSyncState(CRSynchronizationManager::Running);
    turnMainQueue();
    EXPECT_FALSE(device.manager->store()->isSyncActive()); // a run starting restarts nothing
    device.syncState->setSyncState(CRSynchronizationManager::Finished);
    turnMainQueue();
    EXPECT_TRUE(device.manager->store()->isSyncActive());

    // The signed-in user stays in the preferences here, so it is the notification itself that
    // makes the manager let go of the store.
    device.center.post(kUserDidLogoutNotification, nullptr, std::optional<std::string>{});
    turnMainQueue();
    EXPECT_EQ(device.manager->store(), nullptr);
    EXPECT_EQ(device.evicted, 1);
    // Stopped, each mirror stops its attachment fetches too.
    ASSERT_FALSE(device.mirrorCalls.empty());
    EXPECT_EQ(device.mirrorCalls.back(), "stop");
}

TEST_F(PeerStoreManager, SigningOutEvictsEveryCollectionLocallyOnly) {
    Device a(net, "A"), b(net, "B");
    a.configure(true, true, kKey);
    b.configure(true, true, kKey);
    b.realEviction = true;
    a.make();
    b.make();
    auto run = [](docstore::Store& store, const std::string& text, const docstore::Value::Map& args = {}) {
        std::optional<base::Result<docstore::QueryResult>> out;
        store.queries().execute(text, args, base::DispatchQueue::main(),
                                [&](base::Result<docstore::QueryResult> r) { out = r; });
        EXPECT_TRUE(waitFor([&] { return out.has_value(); }));
        return out ? *out : base::Result<docstore::QueryResult>(base::Error("test", 1));
    };
    std::vector<std::unique_ptr<docstore::Subscription>> subscriptions;
    for (const char* collection : CRPeerStoreCollections::kAll) {
        for (auto* device : {&a, &b}) {
            auto subscription = device->manager->store()->sync().registerSubscription(
                std::string("SELECT * FROM ") + collection);
            ASSERT_TRUE(subscription.ok());
            subscriptions.push_back(std::move(*subscription));
        }
        // Inserted on A alone and before the devices are connected, so a document found on B must
        // have come over the network.
        ASSERT_TRUE(run(*a.manager->store(), std::string("INSERT INTO ") + collection +
                                                 " DOCUMENTS (:doc) ON ID CONFLICT DO MERGE",
                        {{"doc", docstore::Value::Map{{"_id", "d1"}, {"x", 1}}}})
                        .ok());
    }
    net->connect("A", "B");
    for (const char* collection : CRPeerStoreCollections::kAll)
        ASSERT_TRUE(waitFor([&] {
            auto r = run(*b.manager->store(), std::string("SELECT * FROM ") + collection);
            return r.ok() && r->size() == 1;
        })) << collection;
    // Half of these were registered with B's store, which is about to close, so they are dropped
    // before the sign-out.
    subscriptions.clear();

    b.center.post(kUserDidLogoutNotification, nullptr, std::optional<std::string>{});
    turnMainQueue();
    ASSERT_EQ(b.manager->store(), nullptr);
    // The store closes once the evictions ran; opened again, it holds nothing.
    base::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(300));
    // The same folder and identity as B's store, but no transport, so whatever it holds can come
    // only from disk and not from A.
    docstore::Store::Options o;
    o.identity = {"corvane-app", kKey};
    o.directory = b.dir.path() / "container" / "Documents" / "ditto";
    o.deviceName = "B again";
    auto reopened = docstore::Store::open(std::move(o));
    ASSERT_TRUE(reopened.ok());
    for (const char* collection : CRPeerStoreCollections::kAll) {
        EXPECT_EQ(run(**reopened, std::string("SELECT * FROM ") + collection)->size(), 0u) << collection;
        // Eviction does not spread: A keeps its documents.
        EXPECT_EQ(run(*a.manager->store(), std::string("SELECT * FROM ") + collection)->size(), 1u) << collection;
    }
}

// The briefing synchronisation's reset empties the store's folder: that may
// happen only once the store has closed, after its evictions ran.
TEST_F(PeerStoreManager, TellsWhenTheEvictedStoreHasClosedSoThatItsFolderCanBeEmptied) {
    Device a(net, "A");
    a.configure(true, true, kKey);
    a.realEviction = true;
    a.make();
    ASSERT_NE(a.manager->store(), nullptr);
    const auto folder = a.dir.path() / "container" / "Documents" / "ditto";
    bool closed = false;
    // Does what a reset does: empties the folder, then starts again. As start() is called from
    // inside the callback, the manager must by then count the old store as closed, or this start
    // would be put off.
    a.manager->stopAndEvictAll([&] {
        closed = true;
        std::filesystem::remove_all(folder);
        a.manager->start();
    });
    // stopAndEvictAll returns without waiting: store() is null from then on, while the evictions
    // and the close are still to finish.
    EXPECT_FALSE(closed) << "not before the evictions ran";
    EXPECT_EQ(a.manager->store(), nullptr);
    ASSERT_TRUE(waitFor([&] { return closed; }));
    EXPECT_EQ(a.evicted, 1);
    ASSERT_NE(a.manager->store(), nullptr) << "started again on an empty folder";
    EXPECT_EQ(a.opened.size(), 2u);
    EXPECT_TRUE(std::filesystem::exists(folder));

    // Without an open store it is told all the same.
    a.manager->stopAndEvictAll();
    turnMainQueue();
    closed = false;
    // With store() already null there is nothing more to evict, yet the callback has to run, or a
    // reset waiting for it would never go on.
    a.manager->stopAndEvictAll([&] { closed = true; });
    EXPECT_TRUE(waitFor([&] { return closed; }));
}

// A start asked while the evicted store is still closing (the end of a
// server synchronisation, a sign-in) opens no second store on the same
// folder beside it, which the reset would then empty under the new one: it
// waits for the close, and a reset's own start then opens the one store.
TEST_F(PeerStoreManager, AStartWhileTheEvictedStoreClosesWaitsForTheClose) {
    Device a(net, "A");
    a.configure(true, true, kKey);
    a.realEviction = true;
    a.make();
    ASSERT_NE(a.manager->store(), nullptr);
    const auto folder = a.dir.path() / "container" / "Documents" / "ditto";
    bool closed = false;
    std::size_t openedBeforeTheReset = 0;
    a.manager->stopAndEvictAll([&] {
        // Taken inside the callback, before its own start(): the value 1 shows that the start()
        // asked for during the closing had opened nothing by then.
        openedBeforeTheReset = a.opened.size();
        closed = true;
        std::filesystem::remove_all(folder);
        a.manager->start();
    });
    a.manager->start();
    EXPECT_EQ(a.manager->store(), nullptr) << "no store beside the closing one";
    ASSERT_TRUE(waitFor([&] { return closed; }));
    EXPECT_EQ(openedBeforeTheReset, 1u);
    ASSERT_NE(a.manager->store(), nullptr);
    // One more turn gives the postponed start() its chance to run. It must not open another store
    // beside the new one, so the count stays at 2: one by make(), one after the reset.
    turnMainQueue();
    EXPECT_EQ(a.opened.size(), 2u) << "one store after the reset";
    EXPECT_TRUE(a.manager->store()->isSyncActive());

    // Signed out and in again before the store has closed: it opens once it has.
    a.manager->stopAndEvictAll();
    a.manager->start();
    EXPECT_EQ(a.manager->store(), nullptr);
    ASSERT_TRUE(waitFor([&] { return a.manager->store() != nullptr; }));
    EXPECT_EQ(a.opened.size(), 3u);
}

// Files of this process open under `dir`: what a store left open.
int openFilesUnder(const std::filesystem::path& dir) {
    int n = 0;
    std::error_code ec;
    // Linux lists each open descriptor here as a link to its file. Without that folder the
    // iterator is at its end and the count is 0.
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        auto target = std::filesystem::read_symlink(fd.path(), ec);
        // The added slash keeps out a neighbour whose name begins the same: for "/t/ditto",
        // "/t/ditto/db" counts and "/t/ditto2/db" does not. A descriptor closed in the meantime
        // sets ec and is skipped.
        if (!ec && target.string().rfind(dir.string() + "/", 0) == 0) ++n;
    }
    return n;
}

// A write through a borrowed store (as the chat's) may still be running when
// the evicted store is let go: the folder is emptied only once it is done.
TEST_F(PeerStoreManager, TheResetEmptiesTheFolderOnlyOnceAWriteInFlightLetGoOfIt) {
    Device a(net, "A");
    a.configure(true, true, kKey);
    a.realEviction = true;
    a.make();
    const auto folder = a.dir.path() / "container" / "Documents" / "ditto";
    // The text has 1 << 20, that is 1,048,576, characters, which makes the write long enough to be
    // likely still under way when the store is let go.
    const docstore::Value::Map doc{{"_id", docstore::Value("big")},
                                   {"text", docstore::Value(std::string(1 << 20, 'x'))}};
    // Whether the write and the closing overlap is a matter of timing, hence 20 rounds. After the
    // first, each round uses the store opened by the start() in the callback before it.
    for (int i = 0; i < 20; ++i) {
        docstore::Store* borrowed = a.manager->store();
        ASSERT_NE(borrowed, nullptr);
        bool closed = false;
        int leftOpen = -1;
        std::error_code removed;
        a.manager->stopAndEvictAll([&] {
            // Counted before the folder is removed, at the moment the manager reports the close.
            // Linux deletes a file that is still open without an error, so remove_all alone would
            // not show a writer left behind.
            leftOpen = openFilesUnder(folder);
            std::filesystem::remove_all(folder, removed);
            closed = true;
            a.manager->start();
        });
        borrowed->queries().execute("INSERT INTO notes DOCUMENTS (:doc) ON ID CONFLICT DO MERGE",
                                    {{"doc", docstore::Value(doc)}}, base::DispatchQueue::main(),
                                    [](base::Result<docstore::QueryResult>) {});
        ASSERT_TRUE(waitFor([&] { return closed; }));
        EXPECT_EQ(leftOpen, 0) << "iteration " << i;
        EXPECT_FALSE(removed) << "iteration " << i << ": " << removed.message();
    }
}

} // namespace managertest
} // namespace corvane
