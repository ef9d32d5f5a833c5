#include "src/app/model/ModelTestSupport.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/Clock.h"
#include "base/NotificationCenter.h"
#include "base/RunLoop.h"
#include "base/UserDefaults.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/BriefingPackage.h"
#include "briefings/model/BriefingQueries.h"
#include "briefings/model/CRBriefingImporter.h"
#include "core/services/CRPreferences.h"
#include "net/Sockets.h"
#include "sec/Digest.h"
#include "store/ManagedObjectContext.h"
#include "support/ScriptedPeer.h"
#include "transfer/handover/CRBriefingInterDeviceCommunication.h"
#include "transfer/lan/CRDeviceConnectionManager.h"
#include "transfer/messages/CRProtocolMessageHandler.h"
#include "transfer/nearby/CRMultiPeerHandler.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using net::nearby::PeerID;

// Pumps the main run loop on the calling thread until the condition holds, and gives up after 30
// seconds. The condition is tested before the time limit, so one that already holds succeeds
// without pumping. The one millisecond sleep gives other threads room to deliver their work.
bool waitFor(const std::function<bool()>& condition) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        base::RunLoop::main().runUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Connection questions are parked here instead of being answered, so that link() decides when the
// crew says yes. Both kinds of link fill the same vector: B's is answered over TCP, A's over
// nearby.
struct LinkPrompts final : CRDeviceConnectionPrompts, CRMultiPeerPrompts {
    std::vector<std::function<void(bool)>> answers;
    std::vector<std::string> shown;
    void askToAcceptConnection(const std::string&, const std::string&, const std::string&, const std::string&,
                               std::function<void(bool)> answer) override {
        answers.push_back(std::move(answer));
    }
    void showAlert(const std::string& title, const std::string& message) override { shown.push_back(title + " / " + message); }
    void showSnackbar(const std::string&, const std::string&) override {}
    void stopActivityIndicator() override {}
};

// The crew already accepted the nearby peer in the invitation.
struct AcceptingCrew final : CRProtocolMessageHandlerDelegate {
    void connectionRequested(const std::string&, std::function<void(bool)> answer) override { answer(true); }
    void connectionStateChanged(bool) override {}
    void fileRejected() override {}
};

// Says yes inside the call itself, so a hand-over that asks goes on without a further step in the
// test.
struct CrewPrompts final : CRBriefingHandoverPrompts {
    void askToHandOver(const std::string&, const std::string&, const std::string&, const std::string&,
                       std::function<void(bool)> answer) override {
        answer(true);
    }
};

// Writes each text through to a string shared with Device::screen, so the last text stays readable
// after the overlay is gone. For that reason hide() leaves the text alone, and showFinal() drops
// its callback.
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

// Decides which members of a Device are filled: tcp sets manager, nearby sets multiPeer and
// nearbyHandler, and the others stay null. Code touching those members has to branch on the same
// value.
enum class Link { tcp, nearby };

// One crew device as the app makes it: its container, store and settings,
// both links on loopback ports of its own, and the hand-over bound to one of
// them, posting on a centre of the device's own.
struct Device {
    Device(const std::string& name, std::string signedIn, Link link, net::nearby::IoThread& io,
           std::uint16_t beaconPort)
        : name(name), user(std::move(signedIn)) {
        coordinator = std::make_shared<store::PersistentStoreCoordinator>(modeltest::fullModel(),
                                                                          CRStoreFolders::make(paths));
        // EXPECT rather than ASSERT, because a fatal GoogleTest assertion returns from its
        // function in a way a constructor does not allow. The fatal checks sit in the void helpers
        // instead.
        EXPECT_TRUE(coordinator->addPersistentStore((dir / "store.sqlite").string()).ok());
        context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
        context->setPersistentStoreCoordinator(coordinator);
        defaults = std::make_unique<base::UserDefaults>((dir / "defaults.plist").string());
        preferences = std::make_unique<CRPreferences>(defaults.get(), paths, paths.openKeychain());
        preferences->setTcpModeEnabled(false);
        preferences->setMultiPeerModeEnabled(true);

        if (link == Link::tcp) {
            // Port 0 lets the system pick a free port when the manager listens; link() reads the
            // real number from B afterwards.
            makeTCPLink(0);
            return;
        }
        CRMultiPeerHandler::Services nearby;
        nearby.preferences = preferences.get();
        // The peer handler posts on center, while the protocol handler made below posts on
        // nearbyCenter. The hand-over must be given the second one, since it follows the protocol
        // handler.
        nearby.notificationCenter = &center;
        nearby.prompts = prompts;
        nearby.io = &io;
        nearby.network.beaconAddress = "127.0.0.1";
        nearby.network.beaconPort = beaconPort;
        nearby.network.listenAddress = "127.0.0.1";
        fs::create_directories(dir / "link" / "Nearby");
        nearby.network.receiveFolder = dir / "link" / "Nearby";
        nearby.network.missedBeaconsUntilLost = 1000;
        nearby.deviceName = [name] { return name; };
        multiPeer = CRMultiPeerHandler::create(std::move(nearby));
        CRProtocolMessageHandler::Services services;
        services.transport = multiPeer->protocolTransport();
        services.delegate = crew;
        services.notificationCenter = &nearbyCenter;
        services.temporaryFolder = dir / "link" / "NearbyArriving";
        services.incomingFolder = dir / "link" / "Received";
        services.deviceName = name;
        services.userName = user;
        nearbyHandler = *CRProtocolMessageHandler::create(std::move(services));
        makeHandover(nearbyHandler, nearbyCenter);
    }
    // The TCP link listening on (or dialling) `port`, and the hand-over over it.
    void makeTCPLink(std::uint16_t port) {
        // link() calls this a second time on A, so the earlier pair is taken down first. The
        // hand-over goes before the manager because it is bound to that manager's protocol
        // handler.
        handover.reset();
        manager.reset();
        CRDeviceConnectionManager::Services lan;
        lan.sockets = net::SocketService::make();
        lan.loop = &base::RunLoop::main();
        lan.notificationCenter = &center;
        lan.preferences = preferences.get();
        lan.prompts = prompts;
        // Nothing passes one device's discovery port to the other, so link() gives A the address
        // to dial directly.
        lan.settings.discovery.udpPort = testsupport::ScriptedPeer::freePort(true);
        lan.settings.discovery.broadcastAddress = "127.0.0.1";
        lan.settings.discovery.bindAddress = "127.0.0.1";
        lan.settings.listenAddress = "127.0.0.1";
        lan.settings.tcpPort = port;
        lan.temporaryFolder = dir / "link" / "Arriving";
        lan.incomingFolder = dir / "link" / "Received";
        lan.deviceName = name;
        // Capturing this is sound because a Device can be neither copied nor moved: it has
        // unique_ptr members and declares its own destructor.
        lan.userName = [this] { return user; };
        lan.ownAddresses = [] { return std::vector<std::string>{}; };
        auto made = CRDeviceConnectionManager::create(std::move(lan));
        ASSERT_TRUE(made.ok()) << made.error().debugDescription();
        manager = *made;
        makeHandover(manager->protocolMessageHandler(), center);
    }
    // The centre passed in must be the one the handler posts on: center for TCP, nearbyCenter for
    // nearby.
    void makeHandover(std::shared_ptr<CRProtocolMessageHandler> handler, base::NotificationCenter& posts) {
        CRBriefingInterDeviceCommunication::Services services;
        services.base.context = context;
        services.base.paths = paths;
        services.base.deviceName = [n = name] { return n; };
        services.base.signedInUser = [this] { return std::optional<std::string>(user); };
        // Every overlay made here is a new object, but all of them write to the same screen
        // string.
        services.base.overlays = [text = screen] { return std::make_unique<TextOverlay>(text); };
        services.link = makeProtocolHandoverLink(handler);
        services.notificationCenter = &posts;
        services.prompts = std::make_shared<CrewPrompts>();
        auto made = CRBriefingInterDeviceCommunication::create(std::move(services));
        ASSERT_TRUE(made.ok()) << made.error().debugDescription();
        handover = *made;
    }
    // Stops the nearby link, then releases the hand-over before the handler and manager beneath
    // it. The final pump runs callbacks still queued on the main loop while the context,
    // preferences and centres exist, since members are destroyed only after this body.
    ~Device() {
        if (multiPeer) multiPeer->stop();
        handover.reset();
        nearbyHandler.reset();
        manager.reset();
        base::RunLoop::main().runUntilIdle();
    }
    std::vector<Briefing*> briefings() { return coredata::BriefingQueries::allBriefingsInManagedObjectContext(*context); }

    // Order matters from here on: paths is built from dir, and the links keep raw pointers to
    // preferences and the centres. Members are destroyed in reverse, so what is pointed to must be
    // declared before what points to it.
    testsupport::TempDir dir;
    CRContainerPaths paths{(dir / "container").string()};
    std::shared_ptr<store::PersistentStoreCoordinator> coordinator;
    std::shared_ptr<store::ManagedObjectContext> context;
    std::unique_ptr<base::UserDefaults> defaults;
    std::unique_ptr<CRPreferences> preferences;
    base::NotificationCenter center;
    base::NotificationCenter nearbyCenter;
    std::shared_ptr<LinkPrompts> prompts = std::make_shared<LinkPrompts>();
    std::shared_ptr<AcceptingCrew> crew = std::make_shared<AcceptingCrew>();
    std::shared_ptr<CRDeviceConnectionManager> manager;
    std::shared_ptr<CRMultiPeerHandler> multiPeer;
    std::shared_ptr<CRProtocolMessageHandler> nearbyHandler;
    std::shared_ptr<std::string> screen = std::make_shared<std::string>();
    std::shared_ptr<CRBriefingInterDeviceCommunication> handover;
    std::string name;
    std::string user;
};

// The active briefing of a device, master "crew".
Briefing* activeBriefing(Device& device) {
    // Builds a small package on disk, the fixture flight plan as eff.xml beside a minimal ofp.xml,
    // and takes it through the real importer. Returns null when the import fails, so callers check
    // the result before use.
    const fs::path eff = device.dir.path() / "src" / "eff";
    fs::create_directories(eff);
    std::ifstream in(std::string(CORVANE_FIXTURES_DIR) + "/briefings/arinc/flightplan.xml", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    // Both output streams are temporaries, closed at the end of their statements, so the files are
    // complete before pack() reads them.
    std::ofstream(eff / "eff.xml", std::ios::binary) << s.str();
    std::ofstream(eff / "ofp.xml") << "<ofp/>";
    const fs::path package = device.dir.path() / "inbox" / "XY1234.eff";
    fs::create_directories(package.parent_path());
    EXPECT_TRUE(BriefingPackage::pack(eff, device.dir.path() / "src", package).ok());
    auto imported = CRBriefingImporter::importEFFFromPathAndPackageHashWithContext(device.paths, package.string(),
                                                                                  std::nullopt, *device.context);
    EXPECT_TRUE(imported.ok());
    if (!imported.ok()) return nullptr;
    Briefing* briefing = *imported;
    CRBriefingImporter::configureBriefingWithEFFAttributes(*briefing);
    briefing->setServerPath(std::string("XY1234.eff"));
    // This comment travels with the briefing: the tests expect "second leg" in the messages on
    // both devices.
    briefing->setComment(std::string("second leg"));
    // The receiver's signed-in user is measured against this name, which decides the state the
    // briefing gets there.
    briefing->briefingDescription()->setMasterUser(std::string("crew"));
    briefing->briefingDescription()->setIsMaster(true);
    briefing->changeBriefingState(BriefingState::Active);
    EXPECT_TRUE(device.context->save().ok());
    return briefing;
}

// A and B linked: over TCP, A connects to B's listener and B's crew accepts;
// nearby, B invites A, A's crew accepts and both protocol handlers shake hands.
void link(Device& a, Device& b, Link kind) {
    if (kind == Link::tcp) {
        // B has to listen first, because A's manager takes the port to dial from its settings when
        // it is created. A is therefore rebuilt once B's port is known, which also replaces
        // a.handover; a pointer to the old one must not be kept across link().
        b.manager->startSendingBroadcastMessagesAndCreateTCPServer();
        ASSERT_NE(b.manager->tcpPort(), 0);
        // A dials B's port, as the device screen does with an announced address.
        a.makeTCPLink(b.manager->tcpPort());
        a.manager->startConnection();
        a.manager->connectToDevice("127.0.0.1");
        // The wait also guards back(), which is undefined on an empty vector.
        ASSERT_TRUE(waitFor([&] { return !b.prompts->answers.empty(); }));
        b.prompts->answers.back()(true);
        ASSERT_TRUE(waitFor([&] { return a.manager->isTCPConnected() && b.manager->isTCPConnected(); }));
        return;
    }
    b.multiPeer->start();
    b.multiPeer->serviceBrowser()->startBrowsingForPeers();
    a.multiPeer->start();
    // The key is made from the literal name "Alpha", so the device passed as a must carry that
    // name. Waiting for the entry also keeps at() below from throwing.
    ASSERT_TRUE(waitFor([&] { return b.multiPeer->foundedPeerDict().count(PeerID::local("Alpha").key()) == 1; }));
    b.multiPeer->invitePeer(b.multiPeer->foundedPeerDict().at(PeerID::local("Alpha").key()));
    ASSERT_TRUE(waitFor([&] { return !a.prompts->answers.empty(); }));
    a.prompts->answers.back()(true);
    // Each side has to see the other before the protocol handlers speak, as their requests travel
    // over this connection.
    ASSERT_TRUE(waitFor([&] { return a.multiPeer->connectedPeers().size() == 1 && b.multiPeer->connectedPeers().size() == 1; }));
    // Both ends ask, as the links' assembler has them do.
    a.nearbyHandler->sendRequestConnection();
    b.nearbyHandler->sendRequestConnection();
    ASSERT_TRUE(waitFor([&] { return a.nearbyHandler->connectionAccepted() && b.nearbyHandler->connectionAccepted(); }));
}

class TwoDevices : public ::testing::TestWithParam<Link> {
protected:
    // waitFor() measures with std::chrono::steady_clock, so its limit does not depend on this
    // clock.
    base::ScopedManualClock clock;
    // Shared by both devices and owned by the fixture, so it outlives the Device objects local to
    // a test body. The beacon port is shared too, which is how B can hear A.
    net::nearby::IoThread io;
    std::uint16_t beaconPort = testsupport::ScriptedPeer::freePort(true);
};

TEST_P(TwoDevices, TheActiveBriefingMovesAndTheReceiverTakesItByItsMasterFlag) {
    struct Case {
        const char* signedInOnB;
        const char* stateOnB;
    };
    // The briefing's master is "crew". "CREW" on B differs only in case and still counts as the
    // master, giving state "2", the text of Active; "someone else" does not match and gives "3".
    // Each round builds a new pair of devices, so nothing stored carries over.
    for (const Case& c : {Case{"CREW", "2"}, Case{"someone else", "3"}}) {
        SCOPED_TRACE(c.signedInOnB);
        Device a("Alpha", "crew", GetParam(), io, beaconPort);
        Device b("Bravo", c.signedInOnB, GetParam(), io, beaconPort);
        Briefing* sent = activeBriefing(a);
        ASSERT_TRUE(sent);
        link(a, b, GetParam());

        a.handover->sendActiveBriefing();
        // The only wait after sending: once A's briefing reads "4", B must already have stored and
        // shown its copy, and the checks below look at once.
        ASSERT_TRUE(waitFor([&] { return sent->stateText() == std::optional<std::string>("4"); }));
        EXPECT_EQ(*a.screen, "Briefing FRA - MAD second leg was successfully transferred to other device!");
        auto taken = b.briefings();
        ASSERT_EQ(taken.size(), 1u);
        EXPECT_EQ(taken.front()->stateText(), c.stateOnB);
        EXPECT_EQ(taken.front()->crID(), sent->crID());
        EXPECT_EQ(taken.front()->briefingDescription()->currentBriefing(), taken.front());
        const std::string hash = taken.front()->packageHash().value_or("");
        // The package is stored under its own MD5, so hashing the received file and comparing it
        // with its name shows that the bytes arrived whole.
        EXPECT_EQ(*sec::md5HexOfFile(fs::path(b.paths.corvaneBriefingsFolderPath()) / (hash + ".zip")), hash);
        EXPECT_EQ(*b.screen, "Briefing package has been successfully received: FRA - MAD second leg");
    }
}

TEST_P(TwoDevices, ARefusalComesBackWithItsReason) {
    Device a("Alpha", "crew", GetParam(), io, beaconPort);
    Device b("Bravo", "crew", GetParam(), io, beaconPort);
    Briefing* sent = activeBriefing(a);
    ASSERT_TRUE(sent);
    // B already has an active briefing with a different ID, saved before the link is made, and
    // this is what makes it refuse.
    auto* other = Briefing::insertNewObjectInContext(*b.context);
    other->setCrID(std::string("another flight"));
    other->changeBriefingState(BriefingState::Active);
    ASSERT_TRUE(b.context->save().ok());
    link(a, b, GetParam());

    a.handover->sendActiveBriefing();
    // Waits on a fragment common to failures, so that a wrong reason shows up in the full
    // comparison below rather than as a timeout.
    ASSERT_TRUE(waitFor([&] { return a.screen->find("could not be transferred") != std::string::npos; }));
    EXPECT_EQ(*a.screen,
              "Active Briefing could not be transferred to other device! Error: There is another active briefing on "
              "target device");
    // A refused briefing stays active on the sender, and B still holds nothing but its own.
    EXPECT_EQ(sent->stateText(), "2");
    EXPECT_EQ(b.briefings().size(), 1u);
}

// The generator names each variant after its link, as in
// OverEitherLink/TwoDevices.ARefusalComesBackWithItsReason/tcp, which can be used in a test
// filter.
INSTANTIATE_TEST_SUITE_P(OverEitherLink, TwoDevices, ::testing::Values(Link::tcp, Link::nearby),
                         [](const auto& info) { return info.param == Link::tcp ? "tcp" : "nearby"; });

} // namespace
} // namespace corvane
