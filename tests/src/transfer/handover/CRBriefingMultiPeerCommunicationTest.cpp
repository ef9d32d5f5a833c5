#include "src/app/model/ModelTestSupport.h"

#include <boost/asio.hpp>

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
#include "sec/Digest.h"
#include "store/ManagedObjectContext.h"
#include "transfer/handover/CRBriefingControlMessage.h"
#include "transfer/handover/CRBriefingMultiPeerCommunication.h"
#include "transfer/nearby/CRMultiPeerHandler.h"
#include "transfer/nearby/CRMultiPeerNotifications.h"

namespace corvane {
namespace nearbyhandover {
namespace {

namespace fs = std::filesystem;
using net::nearby::PeerID;

bool pump(const std::function<bool()>& condition) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        base::RunLoop::main().runUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Lets what is on its way arrive, for checks that something did not happen.
void settle() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until) {
        base::RunLoop::main().runUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::uint16_t freeUdpPort() {
    boost::asio::io_context context;
    boost::asio::ip::udp::socket socket(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return socket.local_endpoint().port();
}

struct SessionPrompts : CRMultiPeerPrompts {
    std::vector<std::function<void(bool)>> answers;
    void askToAcceptConnection(const std::string&, const std::string&, const std::string&, const std::string&,
                               std::function<void(bool)> answer) override {
        answers.push_back(std::move(answer));
    }
    void showAlert(const std::string&, const std::string&) override {}
    void showSnackbar(const std::string&, const std::string&) override {}
    void stopActivityIndicator() override {}
};

// The crew's answers to the hand-over's questions.
struct CrewPrompts final : CRBriefingHandoverPrompts {
    bool yes = true;
    std::vector<std::string> asked;
    void askToHandOver(const std::string& title, const std::string&, const std::string&, const std::string&,
                       std::function<void(bool)> answer) override {
        asked.push_back(title);
        answer(yes);
    }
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

// One crew device: its store, its nearby-peer session and the hand-over over it.
struct Device {
    Device(net::nearby::IoThread& io, const std::string& name, std::uint16_t beaconPort, std::string signedIn)
        : user(std::move(signedIn)) {
        coordinator = std::make_shared<store::PersistentStoreCoordinator>(modeltest::fullModel(),
                                                                          CRStoreFolders::make(paths));
        EXPECT_TRUE(coordinator->addPersistentStore((dir / "store.sqlite").string()).ok());
        context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
        context->setPersistentStoreCoordinator(coordinator);

        defaults = std::make_unique<base::UserDefaults>((dir / "defaults.plist").string());
        preferences = std::make_unique<CRPreferences>(defaults.get(), paths, paths.openKeychain());
        preferences->setMultiPeerModeEnabled(true);
        CRMultiPeerHandler::Services session;
        session.preferences = preferences.get();
        session.notificationCenter = &center;
        session.prompts = sessionPrompts;
        session.io = &io;
        session.network.beaconAddress = "127.0.0.1";
        session.network.beaconPort = beaconPort;
        session.network.listenAddress = "127.0.0.1";
        fs::create_directories(dir / "arriving");
        session.network.receiveFolder = dir / "arriving";
        session.network.missedBeaconsUntilLost = 1000;
        session.deviceName = [name] { return name; };
        multiPeer = CRMultiPeerHandler::create(std::move(session));

        CRBriefingMultiPeerCommunication::Services services;
        services.base.context = context;
        services.base.paths = paths;
        services.base.deviceName = [name] { return name; };
        services.base.signedInUser = [this] { return std::optional<std::string>(user); };
        services.base.overlays = [text = screen] { return std::make_unique<TextOverlay>(text); };
        services.multiPeer = multiPeer;
        services.notificationCenter = &center;
        services.prompts = crew;
        services.outgoingFolder = dir / "outgoing";
        auto made = CRBriefingMultiPeerCommunication::create(std::move(services));
        EXPECT_TRUE(made.ok()) << made.error().debugDescription();
        if (made) handover = *made;
    }
    std::vector<Briefing*> briefings() { return coredata::BriefingQueries::allBriefingsInManagedObjectContext(*context); }

    testsupport::TempDir dir;
    CRContainerPaths paths{(dir / "container").string()};
    std::shared_ptr<store::PersistentStoreCoordinator> coordinator;
    std::shared_ptr<store::ManagedObjectContext> context;
    std::unique_ptr<base::UserDefaults> defaults;
    std::unique_ptr<CRPreferences> preferences;
    base::NotificationCenter center;
    std::shared_ptr<SessionPrompts> sessionPrompts = std::make_shared<SessionPrompts>();
    std::shared_ptr<CRMultiPeerHandler> multiPeer;
    std::shared_ptr<CrewPrompts> crew = std::make_shared<CrewPrompts>();
    std::shared_ptr<std::string> screen = std::make_shared<std::string>();
    std::shared_ptr<CRBriefingMultiPeerCommunication> handover;
    std::string user;
};

fs::path makePackage(const fs::path& dir, const std::string& name) {
    const fs::path eff = dir / ("src-" + name) / "eff";
    fs::create_directories(eff);
    std::ifstream in(std::string(CORVANE_FIXTURES_DIR) + "/briefings/arinc/flightplan.xml", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::ofstream(eff / "eff.xml", std::ios::binary) << s.str();
    std::ofstream(eff / "ofp.xml") << "<ofp/>";
    const fs::path out = dir / "inbox" / name;
    fs::create_directories(out.parent_path());
    EXPECT_TRUE(BriefingPackage::pack(eff, dir / ("src-" + name), out).ok());
    return out;
}

// A briefing of the device in `state`, master "crew".
Briefing* briefingIn(Device& device, BriefingState state) {
    const fs::path package = makePackage(device.dir.path(), "XY1234.eff");
    auto imported = CRBriefingImporter::importEFFFromPathAndPackageHashWithContext(device.paths, package.string(),
                                                                                  std::nullopt, *device.context);
    EXPECT_TRUE(imported.ok()) << imported.error().debugDescription();
    if (!imported.ok()) return nullptr;
    Briefing* briefing = *imported;
    CRBriefingImporter::configureBriefingWithEFFAttributes(*briefing);
    briefing->setServerPath(std::string("XY1234.eff"));
    briefing->setComment(std::string("second leg"));
    briefing->briefingDescription()->setMasterUser(std::string("crew"));
    briefing->briefingDescription()->setIsMaster(true);
    briefing->changeBriefingState(state);
    EXPECT_TRUE(device.context->save().ok());
    return briefing;
}

class BriefingOverNearbySession : public ::testing::Test {
protected:
    // B invites A, A's crew accepts; then both see one peer.
    void connect(Device& a, Device& b) {
        b.multiPeer->start();
        b.multiPeer->serviceBrowser()->startBrowsingForPeers();
        a.multiPeer->start();
        ASSERT_TRUE(pump([&] { return b.multiPeer->foundedPeerDict().count(PeerID::local("Alpha").key()) == 1; }));
        b.multiPeer->invitePeer(b.multiPeer->foundedPeerDict().at(PeerID::local("Alpha").key()));
        ASSERT_TRUE(pump([&] { return !a.sessionPrompts->answers.empty(); }));
        a.sessionPrompts->answers.back()(true);
        ASSERT_TRUE(pump([&] { return b.multiPeer->connectedPeers().size() == 1 && a.multiPeer->connectedPeers().size() == 1; }));
    }

    base::ScopedManualClock clock;
    std::uint16_t port = freeUdpPort();
    net::nearby::IoThread io;
};

TEST_F(BriefingOverNearbySession, ActiveBriefingMovesToTheOtherDeviceWhichTakesItByMasterFlag) {
    struct Case {
        const char* signedInOnB;
        const char* stateOnB;
    };
    for (const Case& c : {Case{"CREW", "2"}, Case{"someone else", "3"}}) {
        SCOPED_TRACE(c.signedInOnB);
        Device a(io, "Alpha", port, "crew");
        Device b(io, "Bravo", port, c.signedInOnB);
        Briefing* sent = briefingIn(a, BriefingState::Active);
        ASSERT_TRUE(sent);
        connect(a, b);

        a.handover->handOverActiveBriefing();
        ASSERT_TRUE(pump([&] { return sent->stateText() == std::optional<std::string>("4"); }));
        EXPECT_EQ(*a.screen, "Briefing FRA - MAD second leg was successfully transferred to other device!");
        EXPECT_FALSE(a.context->hasChanges());
        EXPECT_TRUE(a.crew->asked.empty()) << "the crew offered it: B's request is not asked again";

        auto taken = b.briefings();
        ASSERT_EQ(taken.size(), 1u);
        EXPECT_EQ(taken.front()->stateText(), c.stateOnB);
        EXPECT_EQ(taken.front()->crID(), sent->crID());
        EXPECT_EQ(taken.front()->receivedFrom_(), "Alpha");
        EXPECT_EQ(taken.front()->briefingDescription()->currentBriefing(), taken.front());
        const std::string hash = taken.front()->packageHash().value_or("");
        EXPECT_EQ(*sec::md5HexOfFile(fs::path(b.paths.corvaneBriefingsFolderPath()) / (hash + ".zip")), hash);
        EXPECT_EQ(*b.screen, "Briefing package has been successfully received: FRA - MAD second leg");
        EXPECT_FALSE(b.handover->isWaitingForActiveBriefing());
    }
}

TEST_F(BriefingOverNearbySession, ARefusalComesBackWithItsReasonAndLeavesBothAsTheyWere) {
    Device a(io, "Alpha", port, "crew");
    Device b(io, "Bravo", port, "crew");
    Briefing* sent = briefingIn(a, BriefingState::Active);
    ASSERT_TRUE(sent);
    auto* other = Briefing::insertNewObjectInContext(*b.context);
    other->setCrID(std::string("another flight"));
    other->changeBriefingState(BriefingState::Active);
    ASSERT_TRUE(b.context->save().ok());
    connect(a, b);

    a.handover->handOverActiveBriefing();
    ASSERT_TRUE(pump([&] { return !a.handover->isAwaitingAnswer() && a.screen->find("could not") != std::string::npos; }));
    EXPECT_EQ(*a.screen,
              "Active Briefing could not be transferred to other device! Error: There is another active briefing on "
              "target device");
    EXPECT_EQ(sent->stateText(), "2");
    EXPECT_EQ(b.briefings().size(), 1u);
    EXPECT_EQ(*b.screen, "Briefing cannot be received! Error: There is another active briefing on target device");
}

TEST_F(BriefingOverNearbySession, UnaskedPackagesAreKeptAsCopiesAndStrayCommandsChangeNothing) {
    Device a(io, "Alpha", port, "crew");
    Device b(io, "Bravo", port, "crew");
    Briefing* sent = briefingIn(a, BriefingState::Active);
    ASSERT_TRUE(sent);
    connect(a, b);

    // Sent to all after an activation: B keeps the hand-over copy.
    a.handover->transferBriefingToAllPeers(*sent);
    ASSERT_TRUE(pump([&] { return b.briefings().size() == 1; }));
    EXPECT_EQ(b.briefings().front()->stateText(), "4");
    EXPECT_EQ(b.briefings().front()->receivedFrom_(), "Alpha");
    // The copy staged for the peers goes once they have it.
    ASSERT_TRUE(pump([&] { return fs::is_empty(a.dir / "outgoing"); }));

    // B claims it took over though no hand-over runs: A stays active.
    b.multiPeer->sendControlMessageWithMessageToPeers(
        CRBriefingControlMessage::make(CRBriefingControlMessage::kDidStartEditingActiveBriefing),
        {CRPeer::peerWithPeeID(b.multiPeer->connectedPeers().front()->peerID())});
    settle();
    EXPECT_EQ(sent->stateText(), "2");

    // B asks for A's active briefing unoffered: A's crew decides.
    a.crew->yes = false;
    b.multiPeer->sendControlMessageWithMessageToPeers(
        CRBriefingControlMessage::make(CRBriefingControlMessage::kWantEditActiveBriefing),
        {CRPeer::peerWithPeeID(b.multiPeer->connectedPeers().front()->peerID())});
    ASSERT_TRUE(pump([&] { return a.crew->asked.size() == 1; }));
    settle();
    EXPECT_EQ(sent->stateText(), "2");
    EXPECT_EQ(b.briefings().size(), 1u);

    // Packages that announce no hash (or not as ".eff") are not taken.
    const fs::path package = makePackage(b.dir.path(), "XY1234.eff");
    const std::string hash = *sec::md5HexOfFile(package);
    for (const std::string& name : {std::string("XY1234.eff"), hash + ".EFF", std::string(32, '0') + ".eff"}) {
        SCOPED_TRACE(name);
        const fs::path named = b.dir.path() / "named" / name;
        fs::create_directories(named.parent_path());
        fs::copy_file(package, named, fs::copy_options::overwrite_existing);
        b.multiPeer->session()->sendResource(named, name, b.multiPeer->connectedPeers().front()->peerID(), {});
        settle();
        EXPECT_EQ(a.briefings().size(), 1u);
    }
}

TEST_F(BriefingOverNearbySession, WithoutAPeerTheHandOverFailsAtOnce) {
    Device a(io, "Alpha", port, "crew");
    Briefing* active = briefingIn(a, BriefingState::Active);
    ASSERT_TRUE(active);
    a.handover->handOverActiveBriefing();
    EXPECT_EQ(*a.screen, "Active Briefing could not be transferred to other device! Error: No other device is connected.");
    EXPECT_FALSE(a.handover->isAwaitingAnswer());
    EXPECT_EQ(active->stateText(), "2");
}

} // namespace
} // namespace nearbyhandover
} // namespace corvane
