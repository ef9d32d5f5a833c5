// An open briefing's edits killed with SIGKILL: a device that takes over the
// marked-up copy of a PDF section and saves a flight-plan form over and over
// is killed at a moment of the test's choosing, round after round. After each
// kill the briefing opens as a restarted app opens it, from the store and its
// temporary folder, and each file is what it was before a save or what one
// save made of it, never part of one: the PDF section opens with all its
// pages and the flight plan's page is made from a whole document.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "SampleServer.h"
#include "base/NotificationCenter.h"
#include "base/RunLoop.h"
#include "briefings/model/ArincMappingSection.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/BriefingQueries.h"
#include "briefings/model/BriefingSection.h"
#include "briefings/model/CRBriefingUtilities.h"
#include "briefings/open/CRPDFKitBriefingViewController.h"
#include "briefings/web/CRBriefingCorvaneHandlerJS20.h"
#include "core/services/CRLogger.h"
#include "core/services/CRPathUtilities.h"
#include "eforms/bridge/CRBridgeXML.h"
#include "pdf/Document.h"
#include "src/app/model/ModelTestSupport.h"
#include "src/eforms/bridge/BridgeTestSupport.h"
#include "src/server/ServerTestSupport.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"
#include "support/TempDir.h"
#include "sync/engine/CRSynchronizeBriefings.h"

// POSIX leaves this declaration to the program. runAndKill hands environ to posix_spawn, so the
// child inherits the variables set just before.
extern char** environ;

namespace fs = std::filesystem;

namespace corvane {
namespace briefingeditskill {

using Queries = coredata::BriefingQueries;

// These variables carry the parent's paths and the pipe to the child process. runAndKill sets them
// just before the spawn and unsets them right after, so they don't linger in the parent's
// environment.
constexpr const char* kContainerVariable = "CORVANE_EDITS_CONTAINER";
constexpr const char* kStoreVariable = "CORVANE_EDITS_STORE";
constexpr const char* kReadyVariable = "CORVANE_EDITS_READY_FD";
// The folder with the two versions of the charts the device takes over in turn.
constexpr const char* kVersionsVariable = "CORVANE_EDITS_VERSIONS";
// "charts" or "form": what the device saves over and over.
constexpr const char* kModeVariable = "CORVANE_EDITS_MODE";
// The form field the device saves, and the values it saves in turn.
constexpr const char* kField = "/OFP/Waypoint[1]/@fuel";
// Neither value occurs among the generated fuels, which run from 9000 to 10999, so a save can be
// told from the untouched document.
const char* const kValues[] = {"1111", "2222"};

// A file that can't be opened reads as an empty string. The comparisons in expectWhole then fail,
// because no expected version is empty.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Truncates and writes in place, so a kill can leave the target cut short. The device uses it just
// for the copies it hands over, not for the files that are checked afterwards.
bool write(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
}

// Each call makes a separate context over the given coordinator, so expectWhole doesn't work on
// the objects that openTheBriefing registered in its own context.
std::shared_ptr<store::ManagedObjectContext> contextOn(std::shared_ptr<store::PersistentStoreCoordinator> c) {
    auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
    context->setPersistentStoreCoordinator(std::move(c));
    return context;
}

// The opened briefing of the store: the one with sections.
Briefing* openedBriefing(store::ManagedObjectContext& context) {
    // Sections exist once openTheBriefing has generated and saved them. Descriptions without a
    // current briefing, or with one that has no sections, are passed over.
    for (auto* description : Queries::allBriefingDescriptionsWithArchvivedInManagedObjectContext(true, context))
        if (auto* b = description->currentBriefing(); b && !b->sections().empty()) return b;
    return nullptr;
}

// Sections without a mapping section are skipped, and no match gives null, which the callers
// assert on before use.
BriefingSection* sectionNamed(Briefing& briefing, const std::string& name) {
    for (auto* s : briefing.sections())
        if (s->mappingSection() && s->mappingSection()->name() == name) return s;
    return nullptr;
}

// The device: the open briefing's charts screen and the flight plan's page
// bridge, saving in turn until it is killed.
TEST(BriefingEditsDevice, DISABLED_SavesTheChartsAndTheFlightPlanUntilKilled) {
    const char* container = std::getenv(kContainerVariable);
    const char* storePath = std::getenv(kStoreVariable);
    const char* ready = std::getenv(kReadyVariable);
    const char* versions = std::getenv(kVersionsVariable);
    const char* mode = std::getenv(kModeVariable);
    // Without the parent's variables the test skips itself. Otherwise a run that includes disabled
    // tests would enter the endless loop below.
    if (!container || !storePath || !ready || !versions || !mode) GTEST_SKIP();
    // Any mode other than "charts" saves the form.
    const bool charts = std::string(mode) == "charts";
    const CRContainerPaths paths{container};
    // The child opens the same store file through a coordinator of its own, as a separate app
    // process would. The sections must therefore have been saved to disk by the parent beforehand.
    auto coordinator = std::make_shared<store::PersistentStoreCoordinator>(modeltest::fullModel());
    ASSERT_TRUE(coordinator->addPersistentStore(storePath).ok());
    auto context = contextOn(coordinator);
    auto* briefing = openedBriefing(*context);
    ASSERT_TRUE(briefing);
    auto* chartsSection = sectionNamed(*briefing, "Weather Charts");
    auto* plan = sectionNamed(*briefing, "Flight Plan");
    ASSERT_TRUE(chartsSection && plan);
    // This is the folder that openTheBriefing filled. The device doesn't refresh it, so it starts
    // from the files as they stand after the previous round's check.
    const fs::path folder = *briefing->temporaryFolderPath(paths);

    CRViewerServices viewer;
    viewer.paths = paths;
    auto screen = std::make_shared<CRPDFKitBriefingViewController>(context, viewer);
    screen->setBriefingDetail(chartsSection);
    // Both versions come from the versions folder and not from the charts file itself, which may
    // hold either one after an earlier kill. They are loaded before the ready byte, so the loop
    // spends its time on saving.
    const std::string original = read(fs::path(versions) / "charts.pdf");
    const std::string marked = read(fs::path(versions) / "charts-marked.pdf");
    ASSERT_FALSE(original.empty() || marked.empty());

    CRBriefingBridgeServices services;
    services.corvane20 = true;
    services.mainContext = context;
    services.paths = paths;
    base::NotificationCenter notifications;
    services.notifications = &notifications;
    // With the network reported as down and no uploader to hand out, the form saves run without a
    // server.
    services.networkAvailable = [] { return false; };
    services.makeAttachmentUploader = [] { return nullptr; };
    services.showLoader = [](const std::string&) {};
    services.hideLoader = [] {};
    CRBriefingCorvaneHandlerJS20 bridge(CRBridgeServices{}, services);
    // The page's URL lies inside the folder given to the bridge on the next line, and the messages
    // below carry that same URL.
    bridgetest::PageWebView view("file://" + (folder / "flightplan.html").string());
    bridge.setTrustedFolder(folder.string());
    bridge.setWebView(&view);
    bridge.setBriefingSection(plan);

    // From here on the device writes.
    const int fd = std::atoi(ready);
    // The byte tells the parent that the setup is over. If an assertion above fails, the process
    // ends without writing it, and the parent's read meets the end of the pipe instead.
    ASSERT_EQ(::write(fd, "r", 1), 1);
    ::close(fd);
    // The loop has no exit of its own. It ends by SIGKILL or by a failed assertion, and runAndKill
    // tells the two apart by the wait status.
    for (std::size_t round = 0;; ++round) {
        if (charts) {
            // Round 0 writes the marked version to charts-copy-0.pdf, round 1 the original to
            // charts-copy-1.pdf, and round 2 the marked one again, so successive saves differ in
            // content.
            const fs::path copy = folder / ("charts-copy-" + std::to_string(round % 2) + ".pdf");
            ASSERT_TRUE(write(copy, round % 2 ? original : marked));
            ASSERT_TRUE(screen->didSaveEditedCopyOfPreviewItem(copy.string()));
            continue;
        }
        // Round 0 sends 1111, round 1 sends 2222, and so on. Just this one field changes, so each
        // finished save should give one of the documents collected in m_plans.
        base::ValueDictionary formData{{kField, base::Value(std::string(kValues[round % 2]))}};
        base::ValueDictionary body{{"promiseId", base::Value(std::string("p") + std::to_string(round))},
                                   {"fileName", base::Value(std::string("ofp.xml"))},
                                   {"formData", base::Value(std::move(formData))}};
        // The count is taken before the message is sent, so a reply that arrives during the call
        // itself is noticed too.
        const std::size_t replies = view.scripts.size();
        bridge.userContentControllerDidReceiveScriptMessage(
            {"saveFormDataToFile", base::Value(std::move(body)), {true, view.url(), "null"}});
        // The next save waits for the reply to this one, so the device doesn't send overlapping
        // saves. Without a reply within 30 seconds the assertion below ends the process.
        base::RunLoop::main().runUntil([&] { return view.scripts.size() > replies; }, std::chrono::seconds(30));
        ASSERT_GT(view.scripts.size(), replies);
        // Any other reply counts as a failed save and ends the device, which the parent reports as
        // an exit before the kill.
        ASSERT_NE(view.scripts.back().find("null,false,null"), std::string::npos) << view.scripts.back();
    }
}

// The parent's side. SetUp prepares one opened briefing, and the rounds then work on it one after
// another: runAndKill lets a child change the files, expectWhole checks them. The files aren't
// restored in between, so a round starts from what the last one left.
class BriefingEditsKilled : public ::testing::Test {
protected:
    void SetUp() override {
        // The generator fills the folder that the server below uses as its content root, so it has
        // to finish before the server starts.
        const std::string command = std::string(CORVANE_CONTENT_GENERATOR) + " --out " + m_content.path().string() +
                                    " --documents 0 --folders 1 --pages 1 --briefings 1 > /dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        sampleserver::SampleServerOptions options;
        options.contentRoot = m_content.path().string();
        options.bearerToken = "tok";
        options.user = "pilot";
        m_server = std::make_unique<sampleserver::SampleServer>(options);
        // The port is known once the server has started, so the preferences, which need the full
        // URL, are made after it.
        auto port = m_server->start();
        ASSERT_TRUE(port.ok());
        m_prefs = std::make_unique<testing::ServerPreferences>("http://localhost:" + std::to_string(*port));
        m_prefs->get().setIsOAuthEnabled(true);
        // The same token as the server's bearerToken option above.
        m_prefs->tokenSource()->setToken(std::string("tok"));
        m_coordinator = std::make_shared<store::PersistentStoreCoordinator>(modeltest::fullModel());
        ASSERT_TRUE(m_coordinator->addPersistentStore(storePath()).ok());
        // The order matters: synchronize puts the briefing into the store, and openTheBriefing
        // looks for it there.
        synchronize();
        openTheBriefing();
    }
    void TearDown() override {
        // The server is null when SetUp failed at the generator.
        if (m_server) m_server->stop();
    }

    std::string storePath() const { return (m_store.path() / "store.sqlite").string(); }

    // The briefings of the server, downloaded as the briefings module does.
    void synchronize() {
        // Finishing and stopping both end the wait. Which of them happened is judged afterwards by
        // the module's state, and the stored error just explains a failure.
        struct Delegate : CRSynchronizeModuleDelegate {
            void synchronizeDidSynchWithError(CRSynchronizeModule&, std::optional<base::Error> e) override {
                error = e;
                ended = true;
            }
            void synchronizeDidStopWithError(CRSynchronizeModule&, std::optional<base::Error> e) override {
                error = e;
                ended = true;
            }
            std::optional<base::Error> error;
            bool ended = false;
        };
        CRSynchronizeBriefings::Services services;
        services.download.preferences = &m_prefs->get();
        services.download.paths = m_prefs->paths();
        services.download.coordinator = m_coordinator;
        services.download.transfer = m_prefs->transfer();
        services.isNetworkSatisfied = [] { return true; };
        services.briefingLog = CRLogger::make(m_prefs->paths().corvaneLogsFolderPath(), [p = &m_prefs->get()] { return CRLogger::deviceInfoFrom(*p); });
        auto module = *CRSynchronizeBriefings::create(services);
        auto delegate = std::make_shared<Delegate>();
        module->setDelegate(delegate);
        module->activate();
        module->setCredentialsCheck([] { return true; });
        module->synchronize();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        // The condition itself gives up after two minutes. The hour is an outer limit that a
        // running loop doesn't reach.
        base::RunLoop::main().runUntil(
            [&] { return delegate->ended || std::chrono::steady_clock::now() > deadline; }, std::chrono::hours(1));
        ASSERT_TRUE(delegate->ended);
        ASSERT_EQ(module->syncState(), CRSyncStateFinished)
            << (delegate->error ? delegate->error->debugDescription() : "");
    }

    // Opened as the contents list opens it: its sections, the temporary copy
    // the screens edit and the charts' joined file. The flight plan is made
    // long, so that a save takes its time.
    void openTheBriefing() {
        auto context = contextOn(m_coordinator);
        Briefing* briefing = nullptr;
        // The last briefing that can be opened wins, and the generator was asked for one.
        for (auto* d : Queries::allBriefingDescriptionsWithArchvivedInManagedObjectContext(true, *context))
            if (auto* b = d->currentBriefing(); b && b->canBeOpened()) briefing = b;
        ASSERT_TRUE(briefing);
        briefing->generateSectionsWithBriefingDefinition(briefing->briefingDefinition());
        // The save puts the sections into the store file. The child process finds the briefing by
        // them, so without it openedBriefing would return null there.
        ASSERT_TRUE(context->save().ok());
        const auto paths = m_prefs->paths();
        // The working folder is prepared first, because the charts file and the flight plan are
        // then written into it.
        CRBriefingUtilities::updateTemporaryFolderForBriefing(paths, *briefing);
        m_folder = *briefing->temporaryFolderPath(paths);
        auto* charts = sectionNamed(*briefing, "Weather Charts");
        // The joined charts file is created before its path is taken and its bytes are read as the
        // original version.
        ASSERT_TRUE(charts && charts->createFileInWorkingFolder(paths, m_folder.string()));
        m_charts = *charts->documentFilePath(paths);
        std::string waypoints;
        // The names run from WP0 to WP1999. The last one is what expectWhole looks for in the
        // page, since a document cut short would have lost it.
        for (int i = 0; i < 2000; ++i)
            waypoints += "<Waypoint seq=\"" + std::to_string(i) + "\" name=\"WP" + std::to_string(i) + "\" fuel=\"" +
                         std::to_string(9000 + i) + "\"/>";
        // The remarks add 6 << 20, or 6291456, characters after the waypoints, which widens the
        // time in which a kill can fall into a save.
        ASSERT_TRUE(write(m_folder / "ofp.xml",
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<OFP flight=\"XY1000\" from=\"MAD\" to=\"LHR\">" +
                              waypoints + "<Remarks>" + std::string(6 << 20, 'r') + "</Remarks></OFP>\n"));
        m_chartsOriginal = read(m_charts);
        // The marked-up copy is long, so that taking it over takes its time.
        m_chartsMarked = m_chartsOriginal + "\n%" + std::string(4 << 20, 'm') + "\n";
        // These copies lie beside the store, outside the briefing's folder, where the device's
        // saves don't touch them.
        ASSERT_TRUE(write(m_store.path() / "charts.pdf", m_chartsOriginal));
        ASSERT_TRUE(write(m_store.path() / "charts-marked.pdf", m_chartsMarked));
        // What each save of the form makes of the flight plan, made the same way beside it.
        m_plans.insert(read(m_folder / "ofp.xml"));
        const fs::path scratch = m_store.path() / "ofp.xml";
        // Each value is applied to a fresh copy of the original. The device saves over its own
        // earlier results, which has to come to the same bytes because the one field is
        // overwritten each time.
        for (const char* value : kValues) {
            fs::copy_file(m_folder / "ofp.xml", scratch, fs::copy_options::overwrite_existing);
            ASSERT_TRUE(CRBridgeXML::writeXPathDataDictionary({{kField, value}}, scratch, std::nullopt));
            m_plans.insert(read(scratch));
        }
        // The original and the two saves must all differ. If writing the field changed nothing,
        // the set would be smaller and the rounds would prove nothing.
        ASSERT_EQ(m_plans.size(), 3u);
    }

    // Starts the device and kills it `delay` after `watched` first changes
    // (its inode, size or time): a write in place is met at its start.
    void runAndKill(const char* mode, const fs::path& watched, std::chrono::milliseconds delay) {
        // Taken before the child exists, so even its very first write shows as a change.
        struct stat before {};
        ASSERT_EQ(::stat(watched.c_str(), &before), 0);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        setenv(kContainerVariable, m_prefs->paths().containerRoot().c_str(), 1);
        setenv(kStoreVariable, storePath().c_str(), 1);
        // The child gets the descriptor by number. A pipe made this way isn't closed on exec, and
        // the spawn below is given no file actions, so the same number is open in the child.
        setenv(kReadyVariable, std::to_string(ready[1]).c_str(), 1);
        setenv(kVersionsVariable, m_store.path().c_str(), 1);
        setenv(kModeVariable, mode, 1);
        // The device is this same test program, started again with a filter for one test. That
        // test is disabled, so the first flag is needed for it to run.
        const char* argv[] = {"/proc/self/exe", "--gtest_also_run_disabled_tests",
                              "--gtest_filter=BriefingEditsDevice.DISABLED_SavesTheChartsAndTheFlightPlanUntilKilled",
                              nullptr};
        pid_t child = 0;
        ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
        ::close(ready[1]);
        unsetenv(kContainerVariable);
        unsetenv(kStoreVariable);
        unsetenv(kReadyVariable);
        unsetenv(kVersionsVariable);
        unsetenv(kModeVariable);
        char byte = 0;
        // Blocks until the child writes its byte or ends. The parent has closed its own write end
        // by now, so a child that dies early gives a read of 0 and not an endless wait.
        const bool began = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        if (began) {
            // If the file doesn't change within 20 seconds the wait ends anyway, and the child is
            // killed after the delay all the same.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            for (struct stat now {}; std::chrono::steady_clock::now() < deadline;) {
                // A file that is missing for a moment counts as changed. A new inode shows a
                // replacement by another file, while size or time shows a write in place.
                // Nanoseconds are compared too, as two saves can fall within one second.
                if (::stat(watched.c_str(), &now) != 0 || now.st_ino != before.st_ino ||
                    now.st_size != before.st_size || now.st_mtim.tv_nsec != before.st_mtim.tv_nsec ||
                    now.st_mtim.tv_sec != before.st_mtim.tv_sec)
                    break;
                // A short pause between looks keeps the kill close to the start of the change,
                // which matters most for the rounds with no delay.
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            std::this_thread::sleep_for(delay);
        }
        ::kill(child, SIGKILL);
        // The child is killed and waited for before the assertions, so a failure doesn't leave it
        // running, and nothing writes to the files once expectWhole reads them.
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(began) << "the device ended before it wrote";
        // A child that exited by itself, through a failed assertion or a skip, has no signal in
        // its status.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the device ended before it was killed";
    }

    // The briefing as the restarted app opens it.
    void expectWhole(int round) {
        auto context = contextOn(m_coordinator);
        auto* briefing = openedBriefing(*context);
        ASSERT_TRUE(briefing) << round;
        const auto paths = m_prefs->paths();
        // Runs before the files are read, as opening does, so the checks see the folder after
        // whatever this step makes of the leftovers of the kill.
        CRBriefingUtilities::updateTemporaryFolderForBriefing(paths, *briefing);
        auto* charts = sectionNamed(*briefing, "Weather Charts");
        auto* plan = sectionNamed(*briefing, "Flight Plan");
        ASSERT_TRUE(charts && plan) << round;
        const std::string bytes = read(m_charts);
        // Opening the file isn't proof enough: a marked-up copy cut inside its long trailing
        // comment might still show all its pages. The bytes must therefore equal one version in
        // full.
        EXPECT_TRUE(bytes == m_chartsOriginal || bytes == m_chartsMarked)
            << "round " << round << ": the charts are " << bytes.size() << " bytes";
        auto document = pdf::Document::open(m_charts);
        ASSERT_TRUE(document.ok()) << round;
        EXPECT_EQ((*document)->pageCount(), 5) << round;
        // A missing file reads as empty and a partial one matches no entry, so both fail the
        // lookup.
        const std::string ofp = read(m_folder / "ofp.xml");
        EXPECT_TRUE(m_plans.count(ofp)) << "round " << round << ": the flight plan is " << ofp.size() << " bytes";
        // Its page, made as the contents list makes it, shows the whole flight plan.
        ASSERT_TRUE(plan->createFileInWorkingFolder(paths, m_folder.string())) << round;
        base::NotificationCenter notifications;
        CRBriefingBridgeServices services;
        services.corvane20 = true;
        services.mainContext = context;
        services.paths = paths;
        services.notifications = &notifications;
        services.networkAvailable = [] { return false; };
        services.makeAttachmentUploader = [] { return nullptr; };
        services.showLoader = [](const std::string&) {};
        services.hideLoader = [] {};
        CRBriefingCorvaneHandlerJS20 bridge(CRBridgeServices{}, services);
        bridge.setBriefingSection(plan);
        auto made = bridge.prepareDocument();
        ASSERT_TRUE(made.ok()) << round << ": " << made.error().debugDescription();
        // The page is read after prepareDocument has succeeded, since the URL is dereferenced
        // without a check.
        const std::string page = read(*bridge.url());
        EXPECT_NE(page.find("WP1999"), std::string::npos) << round;
    }

    // Members are destroyed in reverse order, so these folders are removed last, after the
    // coordinator and the server that use them are gone.
    testsupport::TempDir m_content, m_store;
    std::unique_ptr<sampleserver::SampleServer> m_server;
    std::unique_ptr<testing::ServerPreferences> m_prefs;
    std::shared_ptr<store::PersistentStoreCoordinator> m_coordinator;
    // Set once by openTheBriefing. The checks reuse these paths in all rounds, so the briefing's
    // folder has to stay the same when it is opened again.
    fs::path m_folder, m_charts;
    std::string m_chartsOriginal, m_chartsMarked;
    std::set<std::string> m_plans;
};

TEST_F(BriefingEditsKilled, TheBriefingOpensWithEachFileAsBeforeOrAfterASave) {
    // Each a number of times: as the first save begins to change the file,
    // and at moments spread over the saves after it.
    for (int round = 0; round < 20; ++round) {
        // Even rounds save the charts and odd ones the form, ten rounds each.
        const bool form = round % 2;
        // Rounds 0 to 3 kill as soon as a change is seen. After that the delay grows by 40 ms with
        // each pair: rounds 4 and 5 wait 80 ms, rounds 18 and 19 wait 360 ms.
        runAndKill(form ? "form" : "charts", form ? m_folder / "ofp.xml" : m_charts,
                   std::chrono::milliseconds(round < 4 ? 0 : (round / 2) * 40));
        expectWhole(round);
        // A fatal assertion in a helper returns from that helper alone, so it is checked here.
        // Going on would start the next round from a broken state.
        if (HasFatalFailure()) return;
    }
}

} // namespace briefingeditskill
} // namespace corvane
