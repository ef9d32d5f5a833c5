#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Synchronizing20/CRConfirmationsSynchronizer.h"
#include "Synchronizing20/CRDocumentSynchronizer.h"
#include "Synchronizing20/CREnvironmentSynchronizer.h"
#include "base/Date.h"
#include "base/RunLoop.h"
#include "briefings/model/Briefing.h"
#include "briefings/sync/CRBriefingSynchronizer.h"
#include "core/services/CRPersistency.h"
#include "eforms/sync/CREFormsSynchronizer.h"
#include "news/sync/CRNewsSynchronizer.h"
#include "news/sync/CRStatusMessagesSynchronizer.h"
#include "src/app/model/ModelTestSupport.h"
#include "src/server/ServerTestSupport.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"
#include "support/TempDir.h"
#include "weblinks/sync/CRWeblinkSynchronizer.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// Nothing listens there: every request fails at once, so a run ends quickly
// through its error path.
constexpr const char* kRefusingServer = "http://127.0.0.1:1";

// Pumps the main loop until `done` or two seconds.
bool pumpUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        base::RunLoop::main().runUntil([] { return false; }, 10ms);
    }
    return true;
}

// Each synchroniser, after a run that went through a transfer manager of its
// own, is freed once its owner lets go: nothing it handed out (a kept
// manager's blocks, an observation of the settings or of sign-out) holds it.
// A synchroniser kept alive that way goes on observing settings that may be
// gone.
class SynchronizerLifetime : public ::testing::Test {
protected:
    void SetUp() override {
        prefs = std::make_unique<testing::ServerPreferences>(kRefusingServer);
        prefs->tokenSource()->setToken(std::string("tok"));
        coordinator = std::make_shared<store::PersistentStoreCoordinator>(modeltest::fullModel());
        ASSERT_TRUE(coordinator->addPersistentStore((dir.path() / "store.sqlite").string()).ok());
        persistency = std::make_shared<CRPersistency>(CRContainerPaths((dir.path() / "container").string()),
                                                      std::nullopt, modeltest::fullModel());
    }

    template <class Services> Services withSettingsAndServer(Services services) {
        services.preferences = &prefs->get();
        services.transfer = prefs->transfer();
        // The synchronisers that keep files get the container of the settings.
        if constexpr (requires { services.paths; }) services.paths = prefs->paths();
        return services;
    }
    template <class Synchronizer> std::shared_ptr<Synchronizer> made() {
        auto services = withSettingsAndServer(typename Synchronizer::Services{});
        services.coordinator = coordinator;
        auto result = Synchronizer::create(services);
        EXPECT_TRUE(result.ok());
        return result.ok() ? *result : nullptr;
    }
    // A downloaded briefing version the server has not been told of yet.
    void storeUnconfirmedDownload() {
        auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
        context->setPersistentStoreCoordinator(coordinator);
        auto* briefing = Briefing::insertNewObjectInContext(*context);
        briefing->setCrID(std::string("B1"));
        briefing->setGuid(std::string("V1"));
        briefing->setUpdateDate_(base::Date::now());
        ASSERT_TRUE(context->save().ok());
    }

    // Starts `run` on the synchroniser, waits for its completion, lets go of
    // it and expects it freed (the transfer threads may hold it a moment
    // after the completion).
    template <class Synchronizer>
    void expectFreedAfter(const char* name, std::shared_ptr<Synchronizer> synchronizer,
                          const std::function<void(Synchronizer&, std::function<void()>)>& run) {
        ASSERT_TRUE(synchronizer) << name;
        auto ended = std::make_shared<std::atomic<bool>>(false);
        run(*synchronizer, [ended] { *ended = true; });
        EXPECT_TRUE(pumpUntil([&] { return ended->load(); })) << name << ": the run did not end";
        std::weak_ptr<Synchronizer> watched = synchronizer;
        synchronizer.reset();
        EXPECT_TRUE(pumpUntil([&] { return watched.expired(); })) << name << " outlived its owner";
    }

    testsupport::TempDir dir;
    std::unique_ptr<testing::ServerPreferences> prefs;
    std::shared_ptr<store::PersistentStoreCoordinator> coordinator;
    std::shared_ptr<CRPersistency> persistency;
};

// The synchroniser out of its result, which lets go of its own reference.
template <class S> std::shared_ptr<S> owned(base::Result<std::shared_ptr<S>> made) {
    EXPECT_TRUE(made.ok());
    return made.ok() ? std::move(*made) : nullptr;
}

template <class S> void fetchMetadata(S& s, std::function<void()> ended) {
    s.fetchMetadataWithProgressHandlerCompletionHandler(nullptr, [ended](std::optional<base::Error>) { ended(); });
}

TEST_F(SynchronizerLifetime, TheBriefingSynchroniserIsFreedAfterAConfirmationRunAndAMetadataRun) {
    storeUnconfirmedDownload();
    expectFreedAfter<CRBriefingSynchronizer>("briefing (confirmations)", made<CRBriefingSynchronizer>(),
                                             [](CRBriefingSynchronizer& s, std::function<void()> ended) {
                                                 s.confirmDownloadsWithCompletionHandler(
                                                     [ended](std::optional<base::Error>) { ended(); });
                                             });
    expectFreedAfter<CRBriefingSynchronizer>("briefing (metadata)", made<CRBriefingSynchronizer>(),
                                             [](CRBriefingSynchronizer& s, std::function<void()> ended) {
                                                 s.readBriefingMetaDataWithCompletionHandler(
                                                     [ended](std::optional<base::Error>) { ended(); });
                                             });
}

TEST_F(SynchronizerLifetime, EveryOtherSynchroniserIsFreedAfterARun) {
    expectFreedAfter<CRNewsSynchronizer>("news", made<CRNewsSynchronizer>(), fetchMetadata<CRNewsSynchronizer>);
    expectFreedAfter<CRStatusMessagesSynchronizer>("status messages", made<CRStatusMessagesSynchronizer>(),
                                                   fetchMetadata<CRStatusMessagesSynchronizer>);
    expectFreedAfter<CRDocumentSynchronizer>("documents", made<CRDocumentSynchronizer>(),
                                             fetchMetadata<CRDocumentSynchronizer>);

    auto weblinkServices = withSettingsAndServer(CRWeblinkSynchronizer::Services{});
    weblinkServices.persistency = persistency.get();
    expectFreedAfter<CRWeblinkSynchronizer>("weblinks", owned(CRWeblinkSynchronizer::create(weblinkServices)),
                                            fetchMetadata<CRWeblinkSynchronizer>);

    auto eformServices = withSettingsAndServer(CREFormsSyncServices{});
    eformServices.coordinator = coordinator;
    eformServices.userName = [] { return std::string("pilot"); };
    expectFreedAfter<CREFormsSynchronizer>("eForms", owned(CREFormsSynchronizer::create(eformServices)),
                                           fetchMetadata<CREFormsSynchronizer>);

    expectFreedAfter<CREnvironmentSynchronizer>(
        "environment", owned(CREnvironmentSynchronizer::create(prefs->get(), prefs->paths(), prefs->transfer())),
        [](CREnvironmentSynchronizer& s, std::function<void()> ended) {
            s.synchronizeWithCompletion([ended](auto, std::optional<base::Error>) { ended(); });
        });
    expectFreedAfter<CRConfirmationsSynchronizer>(
        "confirmations", owned(CRConfirmationsSynchronizer::create(prefs->get(), *persistency, prefs->transfer())),
        [](CRConfirmationsSynchronizer& s, std::function<void()> ended) {
            s.synchronizeWithCompletion([ended](std::optional<base::Error>) { ended(); });
        });
}

} // namespace
} // namespace corvane
