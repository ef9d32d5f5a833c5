// The list's immediate upload of a finalised briefing, killed with SIGKILL
// while the server holds its finalisation: after the restart the briefing is
// still finalised ("5") and the next run of the briefings module resumes at
// the finalisation, so that the server ends with one version of it.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "BriefingService.h"
#include "SampleServer.h"
#include "base/RunLoop.h"
#include "briefings/actions/BriefingActionManager.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/BriefingQueries.h"
#include "briefings/model/CRBriefingUploadObject.h"
#include "briefings/sync/CRBriefingSynchronizerUpload.h"
#include "core/services/CRLogger.h"
#include "core/services/CRPathUtilities.h"
#include "src/app/model/ModelTestSupport.h"
#include "src/server/ServerTestSupport.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"
#include "support/TempDir.h"
#include "sync/engine/CRSynchronizeBriefings.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the child sees
// the variables set with setenv.
extern char** environ;

namespace fs = std::filesystem;

namespace corvane {
namespace immediateupload {

using Queries = coredata::BriefingQueries;

// The uploads and module runs report back through the main run loop, so waiting has to keep it
// running. The condition is asked again after the loop, and a false result means that it did not
// hold even at the deadline.
bool pump(const std::function<bool()>& condition, double seconds = 120.0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    base::RunLoop::main().runUntil([&] { return condition() || std::chrono::steady_clock::now() > deadline; },
                                   std::chrono::hours(1));
    return condition();
}

// Takes both ways in which a module run can end as one event. run() compares `ends` from before
// and after, so the same delegate serves several runs, and `error` belongs to the latest one; a
// run that ends well resets it to nullopt.
class Delegate : public CRSynchronizeModuleDelegate {
public:
    void synchronizeDidSynchWithError(CRSynchronizeModule&, std::optional<base::Error> e) override {
        // Stored before the counter goes up: whoever sees the new count in `ends` can then read
        // the error that belongs to it.
        error = e;
        ++ends;
    }
    void synchronizeDidStopWithError(CRSynchronizeModule&, std::optional<base::Error> e) override {
        error = e;
        ++ends;
    }
    std::optional<base::Error> error;
    std::atomic<int> ends = 0;
};

// Every question answered yes, nothing drawn.
class YesPrompts : public BriefingPrompts {
public:
    // Calls the action's handler at once, inside confirm(), and leaves the other callback unused.
    // A button may come without a handler, hence the check.
    void confirm(const std::string&, const std::string&, const std::string&, std::function<void()>,
                 Button action) override {
        if (action.handler) action.handler();
    }
    // Counts as dismissed straight away, so that a flow that waits for the user to close the alert
    // goes on.
    void alert(const std::string&, const std::string&, std::function<void()> dismissed) override {
        if (dismissed) dismissed();
    }
    void showLoader(const std::string&, bool) override {}
    void updateLoader(const std::string&, std::optional<double>) override {}
    void hideLoader() override {}
};

// Lets a briefing through finalisation without a page or a signature: validation answers valid
// within the call, and no signing is asked for.
class ValidSteps : public BriefingFinalizationSteps {
public:
    void validate(Briefing&, std::function<void(Validation)> done) override { done({true, {}, std::nullopt}); }
    bool needsSigning() override { return false; }
    void sign(Briefing&, std::function<void(bool, bool)> done) override { done(false, true); }
};

// The second-generation upload of the list, as the app assembles it.
class Server : public BriefingServerActions {
public:
    Server(CRPreferences& preferences, CRTransferServices transfer, std::shared_ptr<store::ManagedObjectContext> context)
        : m_preferences(preferences), m_transfer(std::move(transfer)), m_context(std::move(context)) {}
    // The answer arrives later, through the uploader's handler. m_uploader holds the uploader
    // until then, and the next activation or upload replaces it, so the calls are meant to come
    // one after another.
    void activate(const store::ObjectID& briefing, Completion done) override {
        makeUploader();
        m_uploader->activateBriefing(briefing, m_context, [done](std::optional<base::Error> e) { done(e); });
    }
    // Hands over a list with this one briefing. Progress is not passed on, since no loader is
    // drawn here.
    void uploadFinalized(Upload upload, Progress, Completion done) override {
        makeUploader();
        m_uploader->uploadBriefings({{upload.briefingID, upload.filePath, upload.fileName}}, m_context, {},
                                    [done](std::optional<base::Error> e) { done(e); });
    }

private:
    // Builds a new uploader for each call, with the network always reported as available so that
    // no connection check decides the outcome.
    void makeUploader() {
        CRBriefingSynchronizerUpload::Services services;
        services.preferences = &m_preferences;
        services.transfer = m_transfer;
        services.isNetworkSatisfied = [] { return true; };
        m_uploader = *CRBriefingSynchronizerUpload::create(services);
    }

    // Held by reference and handed on as a pointer, so the preferences have to outlive this object
    // and its uploaders.
    CRPreferences& m_preferences;
    CRTransferServices m_transfer;
    std::shared_ptr<store::ManagedObjectContext> m_context;
    std::shared_ptr<CRBriefingSynchronizerUpload> m_uploader;
};

// Puts together the list's action manager with real packing and upload but without a user
// interface. The preferences are passed on by address and must outlive the manager; the context is
// shared with the server actions, so both work on the same briefing objects.
std::shared_ptr<BriefingActionManager> listActions(CRPreferences& preferences, const CRContainerPaths& paths,
                                                   CRTransferServices transfer,
                                                   std::shared_ptr<store::ManagedObjectContext> context) {
    auto prompts = std::make_shared<YesPrompts>();
    BriefingActionManager::Services s;
    s.context = context;
    s.paths = paths;
    s.preferences = &preferences;
    s.prompts = [prompts] { return prompts; };
    // Drops the delay but still posts the block: it runs on a later turn of the main run loop, not
    // inside the call, and only if the loop is pumped.
    s.after = [](double, std::function<void()> block) { base::RunLoop::main().post(std::move(block)); };
    s.deviceName = [] { return std::string("iPad#device"); };
    s.server = std::make_shared<Server>(preferences, std::move(transfer), context);
    s.finalization = std::make_shared<ValidSteps>();
    // Compresses the briefing's working folder into its upload file and describes that file for
    // the upload. A missing path or a failed compression comes back as an error, so nothing half
    // packed is handed on.
    s.packForUpload = [paths](Briefing& b) -> base::Result<BriefingServerActions::Upload> {
        auto path = CRBriefingUploadObject::uploadFilePath(paths, b);
        if (!path) return base::Error("test", 1, "no working folder");
        if (auto packed = b.compressWorkingFolderAtPath(paths, *path); !packed) return packed.error();
        return BriefingServerActions::Upload{b.objectID(), *path, "F.eff"};
    };
    s.canSynchronize = [] { return true; };
    s.canSynchronizeState = [] { return std::int64_t(0); };
    s.setAutomatedUploadPaused = [](bool) {};
    // Does nothing, so the list cannot start a run of the briefings module. What reaches the
    // server comes from the list's own upload or activation.
    s.synchronizeBriefings = [] {};
    s.log = CRLogger::make(paths.corvaneLogsFolderPath(), [p = &preferences] { return CRLogger::deviceInfoFrom(*p); });
    return *BriefingActionManager::create(std::move(s));
}

// The device: started as a child of the test (the same binary), it finalises
// the active briefing from the list and uploads it at once, until it is killed.
TEST(ImmediateUploadChild, DISABLED_FinalisesAndUploads) {
    // The parent passes its container, server and store through the environment. If one of them is
    // missing the test skips, so running the disabled tests by hand does not start an upload.
    const char* container = std::getenv("CORVANE_KILL_CONTAINER");
    const char* serverURL = std::getenv("CORVANE_KILL_SERVER");
    const char* storePath = std::getenv("CORVANE_KILL_STORE");
    if (!container || !serverURL || !storePath) GTEST_SKIP();
    testing::ServerPreferences prefs(serverURL);
    // The parent's container, so that the working files and the packed upload are still there for
    // the parent after the kill. Only the bundle resources come from the child's own preferences.
    const CRContainerPaths paths(container, prefs.paths().bundleResourcesPath());
    prefs->setIsOAuthEnabled(true);
    prefs.tokenSource()->setToken(std::string("tok"));
    prefs->setUploadBriefingsImmediately(true);
    auto coordinator = std::make_shared<store::PersistentStoreCoordinator>(modeltest::fullModel());
    ASSERT_TRUE(coordinator->addPersistentStore(storePath).ok());
    auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
    context->setPersistentStoreCoordinator(coordinator);
    // The briefing that the parent made active and saved before it started this process.
    auto* active = Queries::activeBriefingInContext(*context);
    ASSERT_TRUE(active);
    auto manager = listActions(prefs.get(), paths, prefs.transfer(), context);
    manager->finalizeBriefingWithCompletionHandler(*active, {});
    // The predicate never holds: the loop keeps the upload going until the kill. The two minutes
    // outlast the parent's wait of 60 seconds and end the process by themselves if no kill comes.
    base::RunLoop::main().runUntil([] { return false; }, std::chrono::minutes(2));
}

class ImmediateUploadKilled : public ::testing::Test {
protected:
    void SetUp() override {
        // Generates a small content folder with three briefings for the server. The generator's
        // exit status is checked, because without content the first module run would have nothing
        // to download.
        const std::string command = std::string(CORVANE_CONTENT_GENERATOR) + " --out " + m_content.path().string() +
                                    " --documents 0 --folders 1 --pages 1 --briefings 3 > /dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        sampleserver::SampleServerOptions options;
        options.contentRoot = m_content.path().string();
        options.bearerToken = "tok";
        options.user = "pilot";
        server = std::make_unique<sampleserver::SampleServer>(options);
        auto port = server->start();
        ASSERT_TRUE(port.ok());
        serverURL = "http://localhost:" + std::to_string(*port);
        prefs = std::make_unique<testing::ServerPreferences>(serverURL);
        prefs->get().setIsOAuthEnabled(true);
        prefs->tokenSource()->setToken(std::string("tok"));
        coordinator = std::make_shared<store::PersistentStoreCoordinator>(modeltest::fullModel());
        ASSERT_TRUE(coordinator->addPersistentStore(storePath()).ok());
        CRSynchronizeBriefings::Services services;
        services.download.preferences = &prefs->get();
        services.download.paths = prefs->paths();
        services.download.coordinator = coordinator;
        services.download.transfer = prefs->transfer();
        services.isNetworkSatisfied = [] { return true; };
        services.briefingLog = CRLogger::make(prefs->paths().corvaneLogsFolderPath(), [p = &prefs->get()] { return CRLogger::deviceInfoFrom(*p); });
        module = *CRSynchronizeBriefings::create(services);
        delegate = std::make_shared<Delegate>();
        module->setDelegate(delegate);
    }
    void TearDown() override {
        // The module goes first, while the server it talks to is still running. The server is null
        // if SetUp stopped before creating it, for example when the generator failed.
        module.reset();
        if (server) server->stop();
    }
    // A file on disk rather than a store in memory, so that the child process can open the same
    // store by its path.
    std::string storePath() const { return (m_store.path() / "store.sqlite").string(); }
    // Starts one run of the module and pumps until the delegate reports its end. The count is
    // taken before the start, so an end reported during synchronize() is not missed and earlier
    // runs do not count.
    std::int64_t run() {
        const int before = delegate->ends.load();
        module->activate();
        module->setCredentialsCheck([] { return true; });
        module->synchronize();
        EXPECT_TRUE(pump([&] { return delegate->ends.load() > before; })) << "the run did not end";
        return module->syncState();
    }
    // A new context on each call holds no objects from an earlier one, so the test looks at what
    // was saved, including what the child process wrote.
    std::shared_ptr<store::ManagedObjectContext> context() {
        auto c = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
        c->setPersistentStoreCoordinator(coordinator);
        return c;
    }

    // Declared first and so destroyed last: the folders outlive the server and the store
    // coordinator that use them.
    testsupport::TempDir m_content, m_store;
    std::unique_ptr<sampleserver::SampleServer> server;
    std::string serverURL;
    std::unique_ptr<testing::ServerPreferences> prefs;
    std::shared_ptr<store::PersistentStoreCoordinator> coordinator;
    std::shared_ptr<CRSynchronizeBriefings> module;
    std::shared_ptr<Delegate> delegate;
};

TEST_F(ImmediateUploadKilled, ResumesAtTheFinalisationWithOneServerVersion) {
    ASSERT_EQ(run(), CRSyncStateFinished) << (delegate->error ? delegate->error->debugDescription() : "");
    // One of them is this device's master briefing, in flight.
    std::string crID;
    {
        // The block releases this context before the child opens the store. The crID is copied out
        // as a string, since the briefing object belongs to the context.
        auto c = context();
        auto descriptions = Queries::allBriefingDescriptionsWithArchvivedInManagedObjectContext(true, *c);
        ASSERT_FALSE(descriptions.empty());
        auto* current = descriptions.front()->currentBriefing();
        ASSERT_TRUE(current && current->canBeOpened());
        descriptions.front()->setIsMaster(true);
        // The child looks for the active briefing in the store, so this state has to be saved
        // before the spawn.
        current->changeBriefingState(BriefingState::Active);
        crID = current->crID().value_or("");
        ASSERT_TRUE(c->save().ok());
    }
    // The server holds the finalisation, so that the device is killed there.
    sampleserver::ScriptedReply hold;
    // The reply is held for 15 seconds, far longer than the 20 ms between two looks at the call
    // count, so the kill lands while the child is still waiting. Should the reply get out after
    // all, it is an error and not a finished finalisation. It applies once.
    hold.status = 500;
    hold.delaySeconds = 15;
    hold.times = 1;
    server->briefingService().setFault("finalize", hold);
    setenv("CORVANE_KILL_CONTAINER", prefs->paths().containerRoot().c_str(), 1);
    setenv("CORVANE_KILL_SERVER", serverURL.c_str(), 1);
    setenv("CORVANE_KILL_STORE", storePath().c_str(), 1);
    // The child is this same binary. The filter picks the one test, the other flag is needed
    // because its name starts with DISABLED_, and the array has to end with a null pointer.
    const char* argv[] = {"/proc/self/exe", "--gtest_also_run_disabled_tests",
                          "--gtest_filter=ImmediateUploadChild.DISABLED_FinalisesAndUploads", nullptr};
    pid_t child = 0;
    // posix_spawn returns the error number itself, with 0 for success, and does not report through
    // errno.
    ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Sleeps instead of pumping: the server answers the child without the main run loop. The loop
    // also ends at the deadline, so the child is killed in either case.
    while (server->briefingService().callCount("finalize") < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::kill(child, SIGKILL);
    int status = 0;
    // Waits until the process is really gone, so that it no longer writes to the store when the
    // test reads it.
    waitpid(child, &status, 0);
    // Removing one of the three variables is enough, since the child test skips unless it finds
    // them all.
    unsetenv("CORVANE_KILL_CONTAINER");
    ASSERT_TRUE(WIFSIGNALED(status)) << "the device ended before it was killed";
    // Exactly one call: 0 would mean that the deadline passed before the child got this far.
    ASSERT_EQ(server->briefingService().callCount("finalize"), 1) << "the kill came before the finalisation";
    // The upload itself was complete before the kill, so the server already has its version. The
    // same count after the next run shows that the briefing was not uploaded a second time.
    EXPECT_EQ(server->briefingService().linkedVersions(crID).size(), 1u);
    server->briefingService().clearFaults();

    // After the restart: still finalised, and the next run resumes at the finalisation.
    {
        auto c = context();
        auto found = Queries::briefingsWithStateInManagedObjectContext(BriefingState::Finalized, *c);
        ASSERT_TRUE(found && found->size() == 1u);
        EXPECT_EQ(found->front()->crID(), std::optional<std::string>(crID));
    }
    EXPECT_EQ(run(), CRSyncStateFinished) << (delegate->error ? delegate->error->debugDescription() : "");
    EXPECT_EQ(server->briefingService().linkedVersions(crID).size(), 1u) << "one server version";
    const auto finalized = server->briefingService().finalizedBriefings();
    // Counts this crID only. 0 would mean that the finalisation was never resumed, 2 that it was
    // carried out twice.
    EXPECT_EQ(std::count(finalized.begin(), finalized.end(), crID), 1);
    auto c = context();
    auto archived = Queries::briefingsWithStateInManagedObjectContext(BriefingState::Finalized, *c);
    // The query may answer with no result or with an empty one; both mean that no briefing is left
    // in the finalised state.
    EXPECT_TRUE(!archived || archived->empty()) << "the finalised briefing was archived";
}

TEST_F(ImmediateUploadKilled, ActivationReachesTheServerAfterItIsSaved) {
    ASSERT_EQ(run(), CRSyncStateFinished) << (delegate->error ? delegate->error->debugDescription() : "");
    // Kept for the whole test, because `ready` and the action manager both work on this context.
    auto c = context();
    auto descriptions = Queries::allBriefingDescriptionsWithArchvivedInManagedObjectContext(true, *c);
    ASSERT_FALSE(descriptions.empty());
    auto* ready = descriptions.front()->currentBriefing();
    ASSERT_TRUE(ready && ready->canBeOpened());
    descriptions.front()->setIsMaster(true);
    ASSERT_TRUE(c->save().ok());
    auto manager = listActions(prefs->get(), prefs->paths(), prefs->transfer(), c);
    bool done = false;
    manager->activateMasterBriefingWithCompletionHandler(*ready, [&](bool saved, bool) { done = saved; });
    // Checked without pumping: the handler has reported the save by the time the call returns. The
    // request to the server is only waited for afterwards, which is the order this test is about.
    EXPECT_TRUE(done);
    ASSERT_TRUE(pump([&] { return !server->briefingService().activations().empty(); }, 30));
    // An activation is recorded as the crID followed by "=", and rfind with position 0 tests for
    // that beginning.
    EXPECT_EQ(server->briefingService().activations().front().rfind(ready->crID().value_or("?") + "=", 0), 0u);
    EXPECT_EQ(ready->state(), BriefingState::Active);
}

} // namespace immediateupload
} // namespace corvane
