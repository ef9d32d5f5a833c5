/*
 * Runs two crew devices in one process and links them over loopback, then checks the events, files
 * and errors that each side sees. Every Device builds the real connection manager, the adapter
 * over it and the store for received files, and records the adapter's events in a list. Network
 * work and callbacks advance while the main run loop turns, so tests act, wait with waitFor() and
 * then look at the recorded events and the folders. The fixture's connect() brings the pair to an
 * established link, which most file tests start from.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DeviceLinksAdapter.h"
#include "base/NotificationCenter.h"
#include "base/RunLoop.h"
#include "base/UserDefaults.h"
#include "core/services/CRContainerPaths.h"
#include "core/services/CRPreferences.h"
#include "net/Sockets.h"
#include "support/ScriptedPeer.h"
#include "support/TempDir.h"
#include "transfer/lan/CRDeviceConnectionManager.h"
#include "transfer/nearby/CRMultiPeerNotifications.h"
#include "transfer/screens/CRTransferReceivedFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testsupport::ScriptedPeer;
using Kind = CRDeviceLinkEvent::Kind;

constexpr base::Duration kWait{30};

// Turns the main loop until the condition holds or the limit passes. A false result means a
// timeout, so callers wrap it in ASSERT_TRUE.
bool waitFor(const std::function<bool()>& condition) { return base::RunLoop::main().runUntil(condition, kWait); }

// Answers inside the call itself, without waiting for a user. `asked` shows how often the crew
// would have been prompted.
struct AcceptingPrompts : CRDeviceConnectionPrompts {
    bool accept = true;
    int asked = 0;
    void askToAcceptConnection(const std::string&, const std::string&, const std::string&, const std::string&,
                               std::function<void(bool)> answer) override {
        ++asked;
        answer(accept);
    }
    void showAlert(const std::string&, const std::string&) override {}
    void showSnackbar(const std::string&, const std::string&) override {}
    void stopActivityIndicator() override {}
};

// One crew device: its settings, its link on loopback ports shared with the
// other device, its transfer area, and what its screens would hear.
struct Device {
    Device(const fs::path& root, const std::string& name, std::uint16_t udpPort, std::uint16_t tcpPort) : root(root) {
        // Everything a device writes lies under its own root, so two devices in one process share
        // no settings or files.
        defaults = std::make_unique<base::UserDefaults>((root / "defaults.plist").string());
        const CRContainerPaths paths((root / "container").string(), CORVANE_RESOURCES_DIR);
        preferences = std::make_unique<CRPreferences>(defaults.get(), paths, paths.openKeychain());
        preferences->setTcpModeEnabled(true);
        CRDeviceConnectionManager::Services lan;
        lan.sockets = net::SocketService::make();
        lan.loop = &base::RunLoop::main();
        lan.notificationCenter = &center;
        lan.preferences = preferences.get();
        lan.prompts = prompts;
        // Both devices get the same two port numbers: the announcer must send to the port the
        // other one hears, and the connecting side must dial the port the other one listens on.
        lan.settings.discovery.udpPort = udpPort;
        lan.settings.discovery.broadcastAddress = "127.0.0.1";
        lan.settings.discovery.bindAddress = "127.0.0.1";
        lan.settings.listenAddress = "127.0.0.1";
        lan.settings.tcpPort = tcpPort;
        // 64 MiB, which has to stay above the largest file sent here, the 40 MiB one.
        lan.settings.limits.maxPayloadBytes = 64 * 1024 * 1024;
        // Files under way and files received have separate folders, so a test can tell a transfer
        // in progress from a finished one by looking at the disk.
        lan.temporaryFolder = root / "Arriving";
        lan.incomingFolder = root / "Received";
        lan.deviceName = name;
        lan.userName = [] { return std::string("first.officer"); };
        lan.ownAddresses = [] { return std::vector<std::string>{}; };
        auto made = CRDeviceConnectionManager::create(std::move(lan));
        EXPECT_TRUE(made.ok()) << made.error().debugDescription();
        manager = *made;
        auto adapted = AppDeviceLinks::create({preferences.get(), &center, manager, nullptr, nullptr});
        EXPECT_TRUE(adapted.ok()) << adapted.error().debugDescription();
        links = *adapted;
        // Events are kept in the order they arrive. The callback captures `this`, so a Device must
        // stay where it was built, which the fixture ensures by holding it in a unique_ptr.
        observation = links->observe([this](const CRDeviceLinkEvent& event) { events.push_back(event); });
        received = std::make_unique<CRTransferReceivedFiles>(
            CRTransferReceivedFiles::Paths{documents(), root / "Received"}, center);
        received->acceptResourcesFrom(root / "Nearby");
        resources = storeNearbyResources(center, *received);
    }
    ~Device() { close(); }
    // The device goes: its link, the adapter and what it stores.
    void close() {
        // The order matters: the observer goes first, so taking down the link records no further
        // events, and `resources` goes before the `received` object it was given. The final turn
        // of the loop lets queued work finish. A second call, from the destructor after a test has
        // closed the device, finds only empty pointers.
        observation.reset();
        resources.reset();
        received.reset();
        links.reset();
        manager.reset();
        base::RunLoop::main().runUntilIdle();
    }

    fs::path documents() const { return root / "Documents"; }
    int count(Kind kind) const {
        return static_cast<int>(std::count_if(events.begin(), events.end(), [kind](const auto& e) { return e.kind == kind; }));
    }
    // Gives null if no such event was recorded. The pointer leads into the vector, so it is valid
    // only until the next event is added or the list is cleared.
    const CRDeviceLinkEvent* last(Kind kind) const {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->kind == kind) return &*it;
        return nullptr;
    }
    // Returns bare names from all levels of the folder. A folder that does not exist gives an
    // empty list, so "no files" also holds if it was never created.
    std::vector<std::string> filesIn(const fs::path& folder) const {
        std::vector<std::string> names;
        if (!fs::exists(folder)) return names;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
        return names;
    }

    fs::path root;
    std::unique_ptr<base::UserDefaults> defaults;
    std::unique_ptr<CRPreferences> preferences;
    base::NotificationCenter center;
    std::shared_ptr<AcceptingPrompts> prompts = std::make_shared<AcceptingPrompts>();
    std::shared_ptr<CRDeviceConnectionManager> manager;
    std::shared_ptr<AppDeviceLinks> links;
    base::ObserverToken observation;
    std::unique_ptr<CRTransferReceivedFiles> received;
    base::ObserverToken resources;
    // Declared last and so destroyed first, which is harmless only because the destructor's
    // close() has dropped the observer by then.
    std::vector<CRDeviceLinkEvent> events;
};

base::Error linkErrorForTest() { return base::Error("Nearby", 1, "The peer left before the file was complete."); }

std::string bytesOf(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

fs::path writeFile(const fs::path& path, std::size_t size) {
    fs::create_directories(path.parent_path());
    std::string bytes(size, '\0');
    // Fills the file with a fixed pattern in place of a constant byte, so lost or swapped blocks
    // show up in a comparison. Byte 0 is 0; byte 1 is 2654435761 >> 13 = 324027, cut to its low 8
    // bits, 187.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Two crew devices in one process, on loopback ports of their own: A looks
// for devices, B announces itself and accepts.
class AppDeviceLinksTest : public testing::Test {
protected:
    void SetUp() override {
        // One free port each for UDP and TCP, picked anew at every call, so a second SetUp in the
        // same test does not depend on the earlier ports.
        const auto udp = ScriptedPeer::freePort(true);
        const auto tcp = ScriptedPeer::freePort(false);
        a = std::make_unique<Device>(dir.path() / "a", "Cockpit iPad", udp, tcp);
        b = std::make_unique<Device>(dir.path() / "b", "Cabin iPad", udp, tcp);
    }
    void TearDown() override {
        a.reset();
        b.reset();
    }
    // A hears B, connects, and B's crew accepts.
    void connect() {
        b->links->resumeAnnouncing();
        a->links->startListening();
        ASSERT_TRUE(waitFor([&] { return a->last(Kind::announced) != nullptr; }));
        const auto* heard = a->last(Kind::announced);
        EXPECT_EQ(heard->displayName, "Cabin iPad");
        EXPECT_EQ(heard->address, "127.0.0.1");
        // Passes on the key and address from the announcement, as a tap in the device list would.
        a->links->connect({InterDeviceType::udp, heard->key, heard->address, heard->displayName});
        // Waits for both sides, because each device reports the link in an event of its own and
        // the two need not come on the same turn.
        ASSERT_TRUE(waitFor([&] { return a->count(Kind::linkEstablished) > 0 && b->count(Kind::linkEstablished) > 0; }));
        ASSERT_TRUE(a->links->isTCPConnected());
        ASSERT_TRUE(b->links->isTCPConnected());
    }

    testsupport::TempDir dir;
    std::unique_ptr<Device> a, b;
};

TEST_F(AppDeviceLinksTest, ADeviceHeardIsConnectedOnceOnBothSidesAndAFileArrivesWhole) {
    connect();
    // Later turns bring no second report of the same link.
    base::RunLoop::main().runUntil([] { return false; }, base::Duration(0.3));
    // The condition of the wait above is never true, so it simply turns the loop for its full
    // duration and gives a duplicate report time to show.
    EXPECT_EQ(a->count(Kind::linkEstablished), 1);
    EXPECT_EQ(b->count(Kind::linkEstablished), 1);
    EXPECT_EQ(b->prompts->asked, 1);
    EXPECT_EQ(a->last(Kind::linkEstablished)->displayName, "Cabin iPad");
    EXPECT_EQ(a->last(Kind::linkEstablished)->key, "127.0.0.1");
    EXPECT_EQ(b->last(Kind::linkEstablished)->displayName, "Cockpit iPad");
    EXPECT_NE(a->last(Kind::linkEstablished)->connectionID, 0u);

    const auto file = writeFile(a->documents() / "Load Sheet.pdf", 5 * 1024 * 1024);
    std::optional<base::Result<void>> outcome;
    int told = 0;
    a->links->sendFile(file, "Load Sheet.pdf", "transfer", [&](base::Result<void> sent) {
        ++told;
        outcome = std::move(sent);
    });
    EXPECT_FALSE(outcome) << "told on a later turn";
    // The sender's outcome and the receiver's stored file are separate signals, so both are
    // awaited. The space in the name is dropped on storing: "Load Sheet.pdf" becomes
    // "LoadSheet.pdf".
    ASSERT_TRUE(waitFor([&] { return outcome && fs::exists(b->documents() / "LoadSheet.pdf"); }));
    EXPECT_TRUE(outcome->ok()) << outcome->error().debugDescription();
    // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of content.
    EXPECT_TRUE(bytesOf(b->documents() / "LoadSheet.pdf") == bytesOf(file)) << "byte-identical";
    EXPECT_TRUE(b->filesIn(dir.path() / "b" / "Arriving").empty());
    base::RunLoop::main().runUntil([] { return false; }, base::Duration(0.2));
    EXPECT_EQ(told, 1);

    // The link ends once, on both sides; a new one gets a number of its own.
    const auto first = a->last(Kind::linkEstablished)->connectionID;
    // Going back to listening makes B give up its link, and both sides must report the loss.
    b->links->startListening();
    ASSERT_TRUE(waitFor([&] { return a->count(Kind::linkLost) == 1 && b->count(Kind::linkLost) == 1; }));
    EXPECT_EQ(a->last(Kind::linkLost)->connectionID, first);
    // Without this the old announcement would satisfy the next wait at once, and the count of
    // established links would start from 1.
    a->events.clear();
    b->links->resumeAnnouncing();
    a->links->startListening();
    ASSERT_TRUE(waitFor([&] { return a->last(Kind::announced) != nullptr; }));
    a->links->connect({InterDeviceType::udp, "127.0.0.1", "127.0.0.1", "Cabin iPad"});
    ASSERT_TRUE(waitFor([&] { return a->count(Kind::linkEstablished) == 1; }));
    EXPECT_GT(a->last(Kind::linkEstablished)->connectionID, first);
}

TEST_F(AppDeviceLinksTest, NothingToSendOrNoOneToSendToIsAnErrorToldOnce) {
    std::vector<std::string> told;
    // Turns each outcome into text: "sent" for a success, otherwise the error's description, so
    // one list shows the number, order and kind of the answers.
    auto record = [&](base::Result<void> sent) { told.push_back(sent ? "sent" : sent.error().localizedDescription()); };
    const auto file = writeFile(a->documents() / "Chart.pdf", 1000);
    a->links->sendFile(file, "Chart.pdf", "transfer", record);
    a->links->sendFile(a->documents() / "missing.pdf", "missing.pdf", "transfer", record);
    // A folder in place of a file: the path exists, but there are no bytes to send.
    a->links->sendFile(a->documents(), "Documents", "transfer", record);
    ASSERT_TRUE(waitFor([&] { return told.size() == 3; }));
    EXPECT_EQ(told[0], "No other device is connected.");
    EXPECT_NE(told[1], "sent");
    EXPECT_NE(told[2], "sent");

    connect();
    told.clear();
    // Repeated with a link up, so the error can no longer be about a missing device and has to
    // concern the file.
    a->links->sendFile(a->documents() / "missing.pdf", "missing.pdf", "transfer", record);
    ASSERT_TRUE(waitFor([&] { return told.size() == 1; }));
    EXPECT_NE(told[0], "sent") << "an unreadable file is never sent as an empty one";
    EXPECT_TRUE(b->filesIn(b->documents()).empty());
}

TEST_F(AppDeviceLinksTest, ARefusedOrUnreachableDeviceIsAFailedConnectionWithTheReason) {
    b->prompts->accept = false;
    b->links->resumeAnnouncing();
    a->links->startListening();
    // Connects by a fixed address without waiting for the announcement, so the outcome depends
    // only on B's answer.
    a->links->connect({InterDeviceType::udp, "127.0.0.1", "127.0.0.1", "Cabin iPad"});
    ASSERT_TRUE(waitFor([&] { return a->count(Kind::connectFailed) == 1; }));
    EXPECT_EQ(a->last(Kind::connectFailed)->key, "127.0.0.1");
    EXPECT_EQ(a->last(Kind::connectFailed)->reason, "The other device did not accept the connection.");
    EXPECT_EQ(a->count(Kind::linkEstablished), 0);

    // Only B's parts are released and the object stays, so TearDown still works. With its manager
    // gone nobody accepts on the TCP port, which is a different reason from a refusal.
    b->close();
    a->links->connect({InterDeviceType::udp, "127.0.0.1", "127.0.0.1", "Cabin iPad"});
    ASSERT_TRUE(waitFor([&] { return a->count(Kind::connectFailed) == 2; }));
    EXPECT_EQ(a->last(Kind::connectFailed)->reason, "The selected device cannot be reached.");

    // A nearby peer this device does not know of cannot be invited.
    a->links->connect({InterDeviceType::multipeer, "42", "", "Gone"});
    ASSERT_TRUE(waitFor([&] { return a->count(Kind::connectFailed) == 3; }));
    EXPECT_EQ(a->last(Kind::connectFailed)->key, "42");
}

// What a nearby peer sends lands in the transfer area while the transport's
// notification runs; a failed or briefing resource stays out.
TEST_F(AppDeviceLinksTest, ANearbyPeersFileIsStoredInTheTransferAreaAsItArrives) {
    const auto arrived = writeFile(dir.path() / "b" / "Nearby" / ".nearby-1.part", 300 * 1024);
    const auto bytes = bytesOf(arrived);
    const auto package = writeFile(dir.path() / "b" / "Nearby" / ".nearby-2.part", 10);
    // No turn of the loop lies between the posts and the checks, so the file must be stored while
    // post() runs.
    b->center.post(kMCdidFinishReceivingResourceNotification, nullptr,
                   CRMultiPeerResourceEnd{{}, "Crew List.pdf", arrived, std::nullopt});
    b->center.post(kMCdidFinishReceivingResourceNotification, nullptr,
                   CRMultiPeerResourceEnd{{}, "OS123.eff", package, std::nullopt});
    // A failed transfer carries an error and no path, so there is nothing to store.
    b->center.post(kMCdidFinishReceivingResourceNotification, nullptr,
                   CRMultiPeerResourceEnd{{}, "Cut.pdf", std::nullopt, linkErrorForTest()});
    EXPECT_EQ(b->filesIn(b->documents()), std::vector<std::string>{"CrewList.pdf"});
    EXPECT_TRUE(bytesOf(b->documents() / "CrewList.pdf") == bytes);
    // The file was moved and not copied: its temporary name is gone from the folder it arrived in.
    EXPECT_FALSE(fs::exists(arrived));
    EXPECT_TRUE(fs::exists(package)) << "the briefing hand-over's";
}

// The receiver goes mid-file, closed by its crew or gone at once: nothing
// half-received stays in its folders, and the sender hears the failure once.
TEST_F(AppDeviceLinksTest, AReceiverThatGoesMidFileLeavesNoPartialFileAndTheSenderHearsIt) {
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "closed");
        // The first pass uses the devices from the fixture's own SetUp and ends by calling
        // TearDown, so the second pass has to build a new pair. GoogleTest's last TearDown then
        // resets pointers that are already null.
        if (killed) SetUp();
        connect();
        // Large enough that the receiver can go while bytes are still on their way, yet below the
        // 64 MiB limit.
        const auto file = writeFile(a->documents() / "Manual.pdf", 40 * 1024 * 1024);
        std::vector<base::Result<void>> outcomes;
        a->links->sendFile(file, "Manual.pdf", "transfer", [&](base::Result<void> sent) { outcomes.push_back(sent); });
        const fs::path arriving = dir.path() / "b" / "Arriving";
        // A non-empty file in the arrival folder proves that the transfer has begun and its data
        // is reaching the disk. Acting earlier would only test a link without a file.
        ASSERT_TRUE(waitFor([&] {
            if (!fs::exists(arriving)) return false;
            for (const auto& entry : fs::directory_iterator(arriving))
                if (entry.is_regular_file() && entry.file_size() > 0) return true;
            return false;
        }));
        if (killed) {
            b->close();
        } else {
            // The device lives on and ends the link itself, whereas close() above takes away its
            // whole connection at once.
            b->links->startListening();
        }
        ASSERT_TRUE(waitFor([&] { return !outcomes.empty(); }));
        base::RunLoop::main().runUntil([] { return false; }, base::Duration(0.2));
        // The short wait before this gives a second callback time to arrive, so the count proves
        // the failure is told once.
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_FALSE(outcomes[0].ok());
        EXPECT_TRUE(b->filesIn(b->documents()).empty());
        EXPECT_TRUE(b->filesIn(dir.path() / "b" / "Received").empty());
        EXPECT_TRUE(b->filesIn(arriving).empty());
        TearDown();
        // Removed only after both devices are gone, so the second pass starts with empty folders
        // and its checks cannot be met by leftovers of the first.
        fs::remove_all(dir.path() / "a");
        fs::remove_all(dir.path() / "b");
    }
}

} // namespace
} // namespace corvane
