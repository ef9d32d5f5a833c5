/*
 * Runs the briefing hand-over between whole devices in one process, each with its own store,
 * folders, protocol handler and hand-over object, joined by an in-memory link. A test files an
 * active briefing on one device, starts a hand-over and drains the main loop; requests, package
 * bytes and answers then travel as posted tasks. It then compares both ends: briefing states,
 * files on disk, unsaved changes and the last overlay text. State "2" is an active briefing and
 * "4" one that was handed over. Time stands still unless a test advances the manual clock, so
 * timeouts happen only on demand.
 */
#include "src/app/model/ModelTestSupport.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/NotificationCenter.h"
#include "base/RunLoop.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/BriefingPackage.h"
#include "briefings/model/BriefingQueries.h"
#include "briefings/model/CRBriefingImporter.h"
#include "sec/Digest.h"
#include "store/ManagedObjectContext.h"
#include "transfer/handover/CRBriefingControlMessage.h"
#include "transfer/handover/CRBriefingCustomProperties.h"
#include "transfer/handover/CRBriefingInterDeviceCommunication.h"
#include "transfer/messages/CRProtocolMessageHandler.h"
#include "transfer/model/CRProtocolMessageManager.h"
#include "zip/Archive.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// One end of an in-memory link: what one end sends arrives at the other on a
// later turn of the main loop, framed as on the wire.
class MemoryTransport final : public CRProtocolTransport {
public:
    // Not owned. Posted tasks hold raw pointers to both ends as well, so an end must outlive the
    // tasks queued for it.
    MemoryTransport* peer = nullptr;
    bool connected = false;
    // File bytes still due. While this is above zero, pump passes bytes on untouched, because a
    // file may contain the end-of-message byte.
    std::int64_t rawLeft = 0;
    // While held, what arrives waits unread (a slow peer).
    bool held = false;
    void release() {
        held = false;
        // Posted, not called, so that the waiting bytes reach the listener on a later turn, as all
        // other arrivals do.
        base::RunLoop::main().post([this] { pump(); });
    }

    void setListener(std::weak_ptr<CRProtocolTransportListener> listener) override { m_listener = listener; }
    bool isConnected() const override { return connected; }
    void setMaxMessageBytes(std::size_t) override {}
    void sendMessage(base::ByteView message) override {
        // The end byte is added here and taken off again in pump, so handlers on both ends see
        // bare messages. With the link closed the message is dropped without a word.
        if (connected) peer->arrive(CRProtocolMessageManager::appendingEndOfTransmission(message));
    }
    void sendRawBytes(base::Data piece, std::function<void(base::Result<void>)> written) override {
        if (connected) peer->arrive(std::move(piece));
        // Reported on a later turn and queued behind the piece itself, so a sender that writes its
        // next piece from this callback does not call itself ever deeper.
        base::RunLoop::main().post([written = std::move(written)] { written({}); });
    }
    void expectRawBytes(std::int64_t count) override { rawLeft = count; }
    void close() override {
        // A second close, from either end, does nothing, so each listener hears of the loss once.
        if (!connected) return;
        for (MemoryTransport* end : {this, peer}) {
            end->connected = false;
            // What was received but not yet read is lost with the link. Pieces still in posted
            // tasks are dropped in arrive, which checks connected when it runs.
            end->m_inbox.clear();
            base::RunLoop::main().post([end] {
                // The weak pointer is locked when the task runs, so a listener that went away in
                // the meantime is passed over.
                if (auto listener = end->m_listener.lock()) listener->transportDidClose();
            });
        }
    }
    static void open(MemoryTransport& a, MemoryTransport& b) {
        // Both peers are set before any listener is told, so one that sends from transportDidOpen
        // has somewhere to send. The first listener is told before the second end is connected;
        // this does no harm, since arrivals are handled on a later turn.
        a.peer = &b;
        b.peer = &a;
        for (MemoryTransport* end : {&a, &b}) {
            end->connected = true;
            if (auto listener = end->m_listener.lock()) listener->transportDidOpen();
        }
    }

private:
    void arrive(base::Data bytes) {
        base::RunLoop::main().post([this, bytes = std::move(bytes)] {
            // Checked at delivery, not at sending: bytes on their way when the link closes never
            // arrive.
            if (!connected) return;
            m_inbox.insert(m_inbox.end(), bytes.begin(), bytes.end());
            if (!held) pump();
        });
    }
    void pump() {
        // The listener may close the link or expect raw bytes from inside its callback, so
        // connected, rawLeft and the listener are looked at afresh in each round.
        while (!m_inbox.empty() && connected) {
            auto listener = m_listener.lock();
            if (!listener) return;
            if (rawLeft > 0) {
                // Takes what is there, up to what is due: with 10 bytes due and 4 in the inbox, 4
                // are passed on and rawLeft becomes 6. With 4 due and 10 there, the last 6 are
                // read as messages again.
                const auto take = std::min<std::size_t>(static_cast<std::size_t>(rawLeft), m_inbox.size());
                base::Data piece(m_inbox.begin(), m_inbox.begin() + static_cast<std::ptrdiff_t>(take));
                m_inbox.erase(m_inbox.begin(), m_inbox.begin() + static_cast<std::ptrdiff_t>(take));
                rawLeft -= static_cast<std::int64_t>(take);
                listener->transportDidReceiveRawBytes(piece);
                continue;
            }
            const auto end = std::find(m_inbox.begin(), m_inbox.end(), CRProtocolMessageManager::kEndOfTransmission);
            // An unfinished message stays in the inbox until a later arrival brings its end byte.
            if (end == m_inbox.end()) return;
            // Copied out before the erase, which invalidates the iterator; end + 1 removes the end
            // byte too. The listener is called last, when the inbox is consistent again.
            base::Data message(m_inbox.begin(), end);
            m_inbox.erase(m_inbox.begin(), end + 1);
            listener->transportDidReceiveMessage(message);
        }
    }
    std::weak_ptr<CRProtocolTransportListener> m_listener;
    std::deque<std::uint8_t> m_inbox;
};

class AcceptingCrew final : public CRProtocolMessageHandlerDelegate {
public:
    // Says yes within the call, so connecting two devices needs no step from the test.
    void connectionRequested(const std::string&, std::function<void(bool)> answer) override { answer(true); }
    void connectionStateChanged(bool) override {}
    void fileRejected() override {}
};

// The crew's answer to "wants to take over the active briefing".
class ScriptedPrompts final : public CRBriefingHandoverPrompts {
public:
    bool handOver = true;
    std::vector<std::string> asked;
    void askToHandOver(const std::string&, const std::string& message, const std::string&, const std::string&,
                       std::function<void(bool)> answer) override {
        // Each question is noted before it is answered, and the answer comes within the call, so
        // one drain covers the question and what follows from it.
        asked.push_back(message);
        answer(handOver);
    }
};

// What the overlay shows last.
class TextOverlay final : public CRBriefingWorkflowOverlay {
public:
    // The string is shared because the hand-over creates its overlays itself through a factory;
    // the text stays readable whichever overlay wrote it and after that overlay is gone.
    explicit TextOverlay(std::shared_ptr<std::string> text) : m_text(std::move(text)) {}
    void show(const std::string& text) override { *m_text = text; }
    void setText(const std::string& text) override { *m_text = text; }
    void showFinal(const std::string& text, bool, std::function<void()>) override { *m_text = text; }
    void hide() override {}

private:
    std::shared_ptr<std::string> m_text;
};

// One crew device: its store and folders, its link end and handler, and the hand-over.
struct Device {
    // The order of the members matters. Paths is built from dir, and destruction in reverse order
    // lets the hand-over and the handler go before the centre, the transport and the store they
    // work with.
    testsupport::TempDir dir;
    CRContainerPaths paths{(dir / "container").string()};
    std::shared_ptr<store::PersistentStoreCoordinator> coordinator;
    std::shared_ptr<store::ManagedObjectContext> context;
    MemoryTransport transport;
    std::shared_ptr<AcceptingCrew> crew = std::make_shared<AcceptingCrew>();
    base::NotificationCenter center;
    std::shared_ptr<CRProtocolMessageHandler> handler;
    std::shared_ptr<ScriptedPrompts> prompts = std::make_shared<ScriptedPrompts>();
    std::shared_ptr<std::string> screen = std::make_shared<std::string>();
    std::shared_ptr<CRBriefingInterDeviceCommunication> handover;
    std::string user;

    Device(const std::string& name, std::string signedIn) : user(std::move(signedIn)) {
        coordinator = std::make_shared<store::PersistentStoreCoordinator>(modeltest::fullModel(),
                                                                          CRStoreFolders::make(paths));
        EXPECT_TRUE(coordinator->addPersistentStore((dir / "store.sqlite").string()).ok());
        context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
        context->setPersistentStoreCoordinator(coordinator);

        CRProtocolMessageHandler::Services link;
        // The transport is a member of the device, so the shared pointer gets a deleter that does
        // nothing; a normal one would delete memory that was never allocated by itself.
        link.transport = std::shared_ptr<CRProtocolTransport>(&transport, [](CRProtocolTransport*) {});
        link.delegate = crew;
        link.notificationCenter = &center;
        link.temporaryFolder = dir / "container" / "tmp";
        link.incomingFolder = dir / "container" / "Documents";
        link.deviceName = name;
        link.userName = user;
        handler = *CRProtocolMessageHandler::create(std::move(link));

        CRBriefingInterDeviceCommunication::Services services;
        services.base.context = context;
        services.base.paths = paths;
        services.base.deviceName = [name] { return name; };
        // Holds this, and the services hold the addresses of center and transport, so a Device
        // must stay where it was built and must not be copied or moved.
        services.base.signedInUser = [this] { return std::optional<std::string>(user); };
        // Every overlay made here writes to the same string, so screen holds the latest text of
        // the whole device.
        services.base.overlays = [text = screen] { return std::make_unique<TextOverlay>(text); };
        services.link = makeProtocolHandoverLink(handler);
        services.notificationCenter = &center;
        services.prompts = prompts;
        auto made = CRBriefingInterDeviceCommunication::create(std::move(services));
        EXPECT_TRUE(made.ok()) << made.error().debugDescription();
        handover = *made;
    }

    // The files in the folder (its sub-folders, such as the working folders, not).
    std::vector<std::string> files(const fs::path& folder) const {
        std::vector<std::string> names;
        // A folder that cannot be opened, such as one that was never created, counts as empty and
        // does not throw. Checks for "no files" therefore hold in both cases.
        std::error_code ec;
        for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
            if (it->is_regular_file()) names.push_back(it->path().filename().string());
        }
        // Directory order is unspecified; sorting makes the list comparable.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Everything in the folder, files and folders.
    std::size_t entries(const fs::path& folder) const {
        std::error_code ec;
        std::size_t count = 0;
        // Sub-folders count here, so a working folder left behind after a refused import shows up,
        // which files would hide.
        for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++count;
        return count;
    }
    std::vector<Briefing*> briefings() {
        return coredata::BriefingQueries::allBriefingsInManagedObjectContext(*context);
    }
};

// Link traffic consists of posted tasks, so one call carries an exchange between two devices
// through to its end, or to the point where one end waits.
void drain() { base::RunLoop::main().runUntilIdle(); }

// A package of the flight-plan fixture; `variant` changes its bytes.
fs::path makePackage(const fs::path& dir, const std::string& name, const std::string& variant = "") {
    const fs::path eff = dir / ("src-" + name) / "eff";
    fs::create_directories(eff);
    std::ifstream in(std::string(CORVANE_FIXTURES_DIR) + "/briefings/arinc/flightplan.xml", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    // The stream is a temporary, closed at the end of the statement, so the file is complete on
    // disk before pack reads the folder.
    std::ofstream(eff / "eff.xml", std::ios::binary) << s.str();
    // The variant goes into this file alone. Two variants share the same flight plan and still
    // differ as packages.
    std::ofstream(eff / "ofp.xml") << "<ofp>" << variant << "</ofp>";
    const fs::path out = dir / "inbox" / name;
    fs::create_directories(out.parent_path());
    EXPECT_TRUE(BriefingPackage::pack(eff, dir / ("src-" + name), out).ok());
    return out;
}

// The active briefing of a device, master "crew", filed as the importer files it.
Briefing* activeBriefing(Device& device, const std::string& variant = "") {
    const fs::path package = makePackage(device.dir.path(), "XY1234.eff", variant);
    auto imported = CRBriefingImporter::importEFFFromPathAndPackageHashWithContext(device.paths, package.string(),
                                                                                  std::nullopt, *device.context);
    EXPECT_TRUE(imported.ok()) << imported.error().debugDescription();
    // The expectation above only records a failure, and a function that returns a value cannot use
    // ASSERT, so this guards the dereference. Callers assert on the null pointer.
    if (!imported.ok()) return nullptr;
    Briefing* briefing = *imported;
    CRBriefingImporter::configureBriefingWithEFFAttributes(*briefing);
    // Server path, comment and master are values the other device has to show after a hand-over,
    // so they are set to recognisable texts.
    briefing->setServerPath(std::string("XY1234.eff"));
    briefing->setComment(std::string("second leg"));
    briefing->briefingDescription()->setMasterUser(std::string("crew"));
    briefing->briefingDescription()->setIsMaster(true);
    briefing->changeBriefingState(BriefingState::Active);
    // Saved here, so that a later check of hasChanges speaks only of what the hand-over did.
    EXPECT_TRUE(device.context->save().ok());
    return briefing;
}

class BriefingHandover : public ::testing::Test {
protected:
    void connect() {
        MemoryTransport::open(a.transport, b.transport);
        // Only A asks. B's crew accepts at once, and after one drain both handlers must regard the
        // connection as accepted.
        a.handler->sendRequestConnection();
        drain();
        ASSERT_TRUE(a.handler->connectionAccepted());
        ASSERT_TRUE(b.handler->connectionAccepted());
    }
    // The package and properties as A would send them, for B to take in directly.
    base::ValueDictionary propertiesOf(Briefing& briefing) {
        auto properties = CRBriefingCustomProperties::customPropertiesForBriefing(briefing);
        EXPECT_TRUE(properties);
        (*properties)["MessageType"] = base::Value("0");
        return *properties;
    }

    // Declared before the devices, so it is in place while they are built and goes only after
    // them.
    base::ScopedManualClock clock;
    Device a{"Device A", "crew"};
    Device b{"Device B", "crew"};
};

TEST_F(BriefingHandover, ActiveBriefingMovesToTheOtherDevice) {
    struct Case {
        const char* signedInOnB;
        const char* stateOnB;
    };
    // The signed-in user on B decides the state. "CREW" equals the master "crew" when letter case
    // is ignored, so the copy becomes active, "2"; for someone else it arrives as "3".
    for (const Case& c : {Case{"CREW", "2"}, Case{"someone else", "3"}}) {
        SCOPED_TRACE(c.signedInOnB);
        // New devices for each case instead of the fixture's, so that the second case starts with
        // empty stores and folders.
        Device sender("Device A", "crew");
        Device receiver("Device B", c.signedInOnB);
        Briefing* sent = activeBriefing(sender);
        ASSERT_TRUE(sent);
        MemoryTransport::open(sender.transport, receiver.transport);
        sender.handler->sendRequestConnection();
        drain();

        sender.handover->sendActiveBriefing();
        // Already true before the loop has turned: the hand-over starts within the call, and the
        // answer can come only through the loop.
        EXPECT_TRUE(sender.handover->isAwaitingAnswer());
        drain();

        // B verified and took it, filed under its hash, and made it current.
        auto taken = receiver.briefings();
        ASSERT_EQ(taken.size(), 1u);
        Briefing* copy = taken.front();
        EXPECT_EQ(copy->stateText(), c.stateOnB);
        EXPECT_EQ(copy->crID(), sent->crID());
        EXPECT_EQ(copy->origin_(), "device");
        EXPECT_EQ(copy->receivedFrom_(), "Device A");
        EXPECT_EQ(copy->serverPath(), "XY1234.eff");
        EXPECT_EQ(copy->comment(), "second leg");
        ASSERT_TRUE(copy->briefingDescription());
        EXPECT_EQ(copy->briefingDescription()->currentBriefing(), copy);
        EXPECT_EQ(copy->briefingDescription()->masterUser(), "crew");
        EXPECT_TRUE(copy->canBeOpened());
        const std::string hash = copy->packageHash().value_or("");
        // The package arrives as XY1234.eff but is filed as its MD5 with ".zip". The next check
        // computes the MD5 of the filed bytes again, so name and content must agree.
        EXPECT_EQ(receiver.files(receiver.paths.corvaneBriefingsFolderPath()), std::vector<std::string>{hash + ".zip"});
        EXPECT_EQ(*sec::md5HexOfFile(fs::path(receiver.paths.corvaneBriefingsFolderPath()) / (hash + ".zip")), hash);
        // The received file must not stay in the incoming folder once the import has filed it.
        EXPECT_TRUE(receiver.files(receiver.dir / "container" / "Documents").empty());
        EXPECT_EQ(*receiver.screen, "Briefing package has been successfully received: FRA - MAD second leg");

        // A keeps its copy as "4" and says so.
        EXPECT_FALSE(sender.handover->isAwaitingAnswer());
        EXPECT_EQ(sent->stateText(), "4");
        // The new state must be saved, not merely set in memory.
        EXPECT_FALSE(sender.context->hasChanges());
        EXPECT_EQ(*sender.screen, "Briefing FRA - MAD second leg was successfully transferred to other device!");
        // Runs what is still queued while both devices exist, because transport tasks hold raw
        // pointers to them.
        drain();
    }
}

TEST_F(BriefingHandover, ARefusalComesBackWithItsReason) {
    connect();
    Briefing* sent = activeBriefing(a);
    ASSERT_TRUE(sent);
    // B edits another flight's briefing.
    auto* other = Briefing::insertNewObjectInContext(*b.context);
    // A different crID: any other active briefing on B is enough to refuse the hand-over, not just
    // one of the same flight.
    other->setCrID(std::string("another flight"));
    other->changeBriefingState(BriefingState::Active);
    ASSERT_TRUE(b.context->save().ok());

    a.handover->sendActiveBriefing();
    drain();
    // The one briefing is B's own; the refused one left neither a record nor a file.
    EXPECT_EQ(b.briefings().size(), 1u);
    EXPECT_TRUE(b.files(b.paths.corvaneBriefingsFolderPath()).empty());
    EXPECT_TRUE(b.files(b.dir / "container" / "Documents").empty());
    EXPECT_EQ(*b.screen, "Briefing cannot be received! Error: There is another active briefing on target device");
    EXPECT_EQ(sent->stateText(), "2");
    // The reason is worded on B and must reach A's screen unchanged. A's briefing stays active,
    // which is what lets the hand-over be tried again below.
    EXPECT_EQ(*a.screen,
              "Active Briefing could not be transferred to other device! Error: There is another active briefing on "
              "target device");

    // Once B is free, the same hand-over goes through.
    (void)b.context->deleteObject(other);
    ASSERT_TRUE(b.context->save().ok());
    a.handover->sendActiveBriefing();
    drain();
    EXPECT_EQ(b.briefings().size(), 1u);
    EXPECT_EQ(sent->stateText(), "4");
}

TEST_F(BriefingHandover, APackageIsCheckedBeforeAnythingIsStored) {
    Briefing* source = activeBriefing(a);
    ASSERT_TRUE(source);
    // Each case below works on its own copy of these properties, so one case's change does not
    // reach the next.
    const base::ValueDictionary good = propertiesOf(*source);
    const fs::path packageOnA = *source->localURL_();

    struct Case {
        const char* name;
        std::function<fs::path(const fs::path& dir)> file;
        std::function<void(base::ValueDictionary&)> change;
        // Announces 32 letters "a" in place of the file's real MD5.
        bool wrongHash;
        const char* reason;
    };
    const auto copyOfA = [&](const fs::path& dir) {
        // Placed in the receiving device's folder because the import removes the file it is given;
        // A's filed package must survive all cases.
        const fs::path to = dir / "incoming" / "XY1234.eff";
        fs::create_directories(to.parent_path());
        // The duplicate check below fills the same path twice, so an existing file must not be an
        // error.
        fs::copy_file(packageOnA, to, fs::copy_options::overwrite_existing);
        return to;
    };
    // Each case has one thing wrong. The tampered archive is announced with its true MD5, so only
    // the check of its contents can refuse it; the other cases use A's good package, and the fault
    // lies in the hash or the properties.
    const std::vector<Case> cases = {
        {"tampered package",
         [](const fs::path& dir) {
             const fs::path to = dir / "incoming" / "XY1234.eff";
             fs::create_directories(to.parent_path());
             EXPECT_TRUE(archive::writeArchive(to, {{"eff.lst", "<hashfilelist><checkcode>AA==</checkcode></hashfilelist>"},
                                                    {"eff.dat", "not the zip the list describes"}})
                             .ok());
             return to;
         },
         {}, false, "Cannot open briefing on target device"},
        {"hash other than announced", copyOfA, {}, true,
         "The briefing package does not match the hash it was sent with"},
        {"SourceFileName naming a path", copyOfA, [](auto& p) { p["SourceFileName"] = base::Value("../../x"); }, false,
         "The briefing's file name is not a plain file name"},
        {"finalised briefing", copyOfA, [](auto& p) { p["BriefingStatus"] = base::Value("5"); }, false,
         "Only activated briefing can be handled on target device"},
        {"no state", copyOfA, [](auto& p) { p.erase("BriefingStatus"); }, false,
         "Only activated briefing can be handled on target device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Device receiver("Device B", "crew");
        const fs::path file = c.file(receiver.dir.path());
        base::ValueDictionary properties = good;
        if (c.change) c.change(properties);
        const std::string hash = c.wrongHash ? std::string(32, 'a') : *sec::md5HexOfFile(file);
        // Calls the import directly, without a link, so that a file, properties and hash can be
        // combined that a real sender would not produce.
        auto taken = receiver.handover->importBriefingPackage(file, properties, hash, "Device A");
        ASSERT_FALSE(taken.ok());
        EXPECT_EQ(CRBriefingTransferHandler::reasonOf(taken.error()), c.reason);
        EXPECT_EQ(*receiver.screen, std::string("Briefing cannot be received! Error: ") + c.reason);
        // From here on, a refusal must leave nothing behind: no briefing, no unsaved change, no
        // received file, no filed package and no working folder.
        EXPECT_TRUE(receiver.briefings().empty());
        EXPECT_FALSE(receiver.context->hasChanges());
        EXPECT_FALSE(fs::exists(file));
        EXPECT_TRUE(receiver.files(receiver.paths.corvaneBriefingsFolderPath()).empty());
        EXPECT_EQ(receiver.entries(receiver.paths.corvaneTmpBriefingsFolderPath()), 0u);
        // The name "../../x", taken from a folder directly below container, such as Documents,
        // would land exactly here.
        EXPECT_FALSE(fs::exists(receiver.dir / "x"));
        drain();
    }

    // A package this device holds already is a duplicate, refused with its reason.
    Device receiver("Device B", "crew");
    const fs::path first = copyOfA(receiver.dir.path());
    const std::string hash = *sec::md5HexOfFile(first);
    ASSERT_TRUE(receiver.handover->importBriefingPackage(first, good, hash, "Device A").ok());
    const fs::path again = copyOfA(receiver.dir.path());
    auto duplicate = receiver.handover->importBriefingPackage(again, good, hash, "Device A");
    ASSERT_FALSE(duplicate.ok());
    EXPECT_EQ(CRBriefingTransferHandler::reasonOf(duplicate.error()), "Briefing is already on target device");
    EXPECT_EQ(receiver.briefings().size(), 1u);
    // The second copy is removed although it was refused, while the package filed by the first
    // import stays.
    EXPECT_FALSE(fs::exists(again));
    EXPECT_EQ(receiver.files(receiver.paths.corvaneBriefingsFolderPath()), std::vector<std::string>{hash + ".zip"});

    // The same flight active here already: refused before its description changes.
    Device editing("Device C", "crew");
    auto* mine = Briefing::insertNewObjectInContext(*editing.context);
    // Same flight as A's briefing, with a description under the same crID, so the import would
    // find this description and could overwrite it.
    mine->setCrID(source->crID());
    mine->changeBriefingState(BriefingState::Active);
    auto* description = editing.context->insertNewObject<BriefingDescription>(BriefingDescription::kEntityName);
    description->setCrID(*source->crID());
    description->setMasterUser(std::string("someone"));
    mine->setBriefingDescription(description);
    description->setCurrentBriefing(mine);
    ASSERT_TRUE(editing.context->save().ok());
    // The hash computed on the other device fits here too, since both files are copies of the same
    // package.
    auto refused = editing.handover->importBriefingPackage(copyOfA(editing.dir.path()), good, hash, "Device A");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), 4001);
    EXPECT_NE(CRBriefingTransferHandler::reasonOf(refused.error()).find("already activated on the current device"),
              std::string::npos);
    // Current briefing, number of versions and master must all be as before, and nothing may be
    // pending, so the refusal has to come before the first write.
    EXPECT_EQ(description->currentBriefing(), mine);
    EXPECT_EQ(description->briefings().size(), 1u);
    EXPECT_EQ(description->masterUser(), "someone");
    EXPECT_EQ(mine->stateText(), "2");
    EXPECT_FALSE(editing.context->hasChanges());
}

TEST_F(BriefingHandover, AnswersAndCommandsCountOnlyInsideAHandoverWithThatPeer) {
    connect();
    Briefing* active = activeBriefing(a);
    ASSERT_TRUE(active);
    // B claims to have taken a briefing nobody handed it.
    b.handler->sendCustomMessage("briefing",
                                 {{"ControlMessage", base::Value(CRBriefingControlMessage::make(
                                                         CRBriefingControlMessage::kDidStartEditingActiveBriefing))}});
    // The second false message is an answer with the request id "R", which A never gave out.
    b.handler->sendCustomMessage("briefing", {{"MessageType", base::Value("1")}, {"RequestId", base::Value("R")}});
    drain();
    EXPECT_EQ(active->stateText(), "2");
    EXPECT_FALSE(a.context->hasChanges());
    // Not even an overlay may appear for messages outside a hand-over.
    EXPECT_TRUE(a.screen->empty());

    // With no link a hand-over fails at once, with a reason.
    a.handler->closeConnection();
    drain();
    a.handover->sendActiveBriefing();
    // Checked without a drain: with no link the failure comes within the call. The finished
    // workflow stays available, so its outcome can still be read.
    EXPECT_FALSE(a.handover->isAwaitingAnswer());
    ASSERT_TRUE(a.handover->activeBriefingWorkflow());
    EXPECT_FALSE(a.handover->activeBriefingWorkflow()->isRunning());
    EXPECT_EQ(*a.screen, "Active Briefing could not be transferred to other device! Error: No other device is connected.");
    EXPECT_EQ(active->stateText(), "2");
}

TEST_F(BriefingHandover, TwoLinksOfOneDeviceEachWithItsOwnCentreNeverTakeTheOthersAnswers) {
    // A's second link (as the nearby session beside the TCP one): its own
    // handler, centre and hand-over over A's store, to device C.
    Device c{"Device C", "crew"};
    MemoryTransport second;
    base::NotificationCenter secondCenter;
    CRProtocolMessageHandler::Services link;
    // The transport is a local variable here, so again the deleter does nothing. It is declared
    // before the handler and the hand-over, which are therefore destroyed first.
    link.transport = std::shared_ptr<CRProtocolTransport>(&second, [](CRProtocolTransport*) {});
    link.delegate = a.crew;
    // The separate centre is the point of this test: what arrives on the second link is announced
    // there and must not reach the hand-over that listens on the first.
    link.notificationCenter = &secondCenter;
    link.temporaryFolder = a.dir / "container" / "tmp2";
    link.incomingFolder = a.dir / "container" / "Documents";
    link.deviceName = "Device A";
    auto handler = *CRProtocolMessageHandler::create(std::move(link));
    CRBriefingInterDeviceCommunication::Services services;
    services.base.context = a.context;
    services.base.paths = a.paths;
    services.base.deviceName = [] { return std::string("Device A"); };
    services.base.overlays = [text = a.screen] { return std::make_unique<TextOverlay>(text); };
    services.link = makeProtocolHandoverLink(handler);
    services.notificationCenter = &secondCenter;
    services.prompts = a.prompts;
    auto overSecond = *CRBriefingInterDeviceCommunication::create(std::move(services));

    connect();
    MemoryTransport::open(second, c.transport);
    handler->sendRequestConnection();
    drain();
    ASSERT_TRUE(handler->connectionAccepted());

    // B refuses to answer for a while: A's hand-over over the first link waits.
    b.transport.held = true;
    Briefing* active = activeBriefing(a);
    ASSERT_TRUE(active);
    a.handover->sendActiveBriefing();
    // Asserted before the drain and expected again after it, since B has the bytes but does not
    // read them while held.
    ASSERT_TRUE(a.handover->isAwaitingAnswer());
    drain();
    // C, on the other link, claims to have taken it: neither hand-over of A hears it as the answer.
    c.handler->sendCustomMessage("briefing",
                                 {{"ControlMessage", base::Value(CRBriefingControlMessage::make(
                                                         CRBriefingControlMessage::kDidStartEditingActiveBriefing))}});
    drain();
    EXPECT_EQ(active->stateText(), "2");
    EXPECT_TRUE(a.handover->isAwaitingAnswer());
    // The second hand-over shares A's store and sees the same active briefing, but it sent nothing
    // and must not start waiting because of C's message.
    EXPECT_FALSE(overSecond->isAwaitingAnswer());

    // B's own answer over the first link counts.
    b.transport.release();
    drain();
    EXPECT_EQ(active->stateText(), "4");
    EXPECT_EQ(b.briefings().size(), 1u);
    // C claimed the briefing but was never sent one, so its store must still be empty.
    EXPECT_TRUE(c.briefings().empty());
}

TEST_F(BriefingHandover, APeerThatWantsTheBriefingGetsItWhenTheCrewSaysSo) {
    connect();
    Briefing* active = activeBriefing(a);
    ASSERT_TRUE(active);

    a.prompts->handOver = false;
    b.handover->requestActiveBriefing();
    drain();
    // One request asks the crew exactly once. The refusal then ends B's attempt with a message and
    // leaves A's briefing active.
    ASSERT_EQ(a.prompts->asked.size(), 1u);
    EXPECT_EQ(a.prompts->asked[0], "Device B wants to take over the active briefing FRA - MAD");
    EXPECT_EQ(active->stateText(), "2");
    EXPECT_TRUE(b.briefings().empty());
    EXPECT_NE(b.screen->find("Briefing cannot be received!"), std::string::npos) << *b.screen;

    a.prompts->handOver = true;
    b.handover->requestActiveBriefing();
    drain();
    // The earlier refusal is not remembered: a new request asks again, which makes two questions
    // in all.
    EXPECT_EQ(a.prompts->asked.size(), 2u);
    ASSERT_EQ(b.briefings().size(), 1u);
    EXPECT_EQ(b.briefings().front()->stateText(), "2");
    EXPECT_EQ(active->stateText(), "4");
}

TEST_F(BriefingHandover, ALostLinkEndsTheHandover) {
    connect();
    Briefing* active = activeBriefing(a);
    ASSERT_TRUE(active);
    a.handover->sendActiveBriefing();
    ASSERT_TRUE(a.handover->isAwaitingAnswer());
    a.transport.close();
    // The clock is not advanced, so it is the closed link, not a timeout, that ends the hand-over.
    // The briefing stays active on A because no answer ever confirmed the transfer.
    drain();
    EXPECT_FALSE(a.handover->isAwaitingAnswer());
    EXPECT_FALSE(a.handover->activeBriefingWorkflow()->isRunning());
    EXPECT_EQ(active->stateText(), "2");
}

TEST_F(BriefingHandover, AnOfferedBriefingGoesWithoutAQuestionAndALateAnswerStillCounts) {
    connect();
    Briefing* active = activeBriefing(a);
    ASSERT_TRUE(active);
    // A's crew offers it: B asks for it and A sends it, asking nobody.
    a.handover->offerActiveBriefing();
    drain();
    EXPECT_TRUE(a.prompts->asked.empty());
    EXPECT_TRUE(b.prompts->asked.empty());
    ASSERT_EQ(b.briefings().size(), 1u);
    EXPECT_EQ(b.briefings().front()->stateText(), "2");
    EXPECT_EQ(active->stateText(), "4");

    // B hands it back; A's answer comes after B's 30 seconds ran out.
    ASSERT_TRUE(a.context->save().ok());
    // A receives the package but leaves it unread, so B gets no answer while the time runs.
    a.transport.held = true;
    b.handover->sendActiveBriefing();
    ASSERT_TRUE(b.handover->isAwaitingAnswer());
    drain();
    // 31 seconds is just past the limit of 30. The clock only moves the time; the drain after it
    // lets the expired wait take effect.
    clock.advance(base::Duration(31));
    drain();
    EXPECT_FALSE(b.handover->activeBriefingWorkflow()->isRunning());
    ASSERT_TRUE(b.handover->activeBriefingWorkflow()->error());
    // After the timeout B keeps its briefing active, since it cannot know whether A took it.
    EXPECT_EQ(b.briefings().front()->stateText(), "2");
    a.transport.release();
    drain();
    // Once A reads on, it takes the package and its answer still changes B to "4", although the
    // workflow had already ended with an error. Otherwise both devices would hold the flight as
    // active.
    EXPECT_FALSE(b.handover->isAwaitingAnswer());
    EXPECT_EQ(b.briefings().front()->stateText(), "4");
    EXPECT_NE(b.screen->find("was successfully transferred"), std::string::npos) << *b.screen;
    auto onA = a.briefings();
    // Counts active briefings only, and leaves open how many copies in other states A holds after
    // giving the briefing away and getting it back.
    const auto activeOnA = std::count_if(onA.begin(), onA.end(), [](Briefing* x) { return x->stateText() == "2"; });
    EXPECT_EQ(activeOnA, 1);
}

} // namespace
} // namespace corvane
