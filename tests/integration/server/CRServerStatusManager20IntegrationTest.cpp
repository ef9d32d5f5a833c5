/*
 * Drives CRServerStatusManager20 through its timer, the synchronisation state and background
 * refreshes, with a manual clock in place of real waiting. Each run fetches through synchronisers
 * registered by class name; these ask the sample server for changes and turn the answers into
 * badges on fake modules. The checker gathers the badges and the count of new messages into a
 * status, which is stored, and posted when it differs from the last one. Tests set the server's
 * answers, move the clock one period on, and then look at the fetch counters, the posted statuses
 * and the stored one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "server/CRSynchronizerRegistry.h"
#include "core/services/CRModuleManager.h"
#include "base/Clock.h"
#include "integration/server/ServerIntegrationSupport.h"
#include "net/HTTPURLResponse.h"
#include "net/URLSession.h"
#include "server/CRAccessTokenSource.h"
#include "server/CRBackgroundTask.h"
#include "server/CRServerStatusManager20.h"
#include "server/CRSynchronizationManager.h"

namespace corvane {
namespace {

using testing::onMain;
using testing::pumpUntil;

// A module with a fixed name and state whose badge the test or a synchroniser sets. The badge is
// atomic because a network completion can write it while the checker or the test reads it.
class FakeModule : public CRModule {
public:
    FakeModule(std::string name, bool enabled) : m_name(std::move(name)), m_enabled(enabled) {}
    std::string name() const override { return m_name; }
    bool isEnabled() const override { return m_enabled; }
    std::int64_t calculateBadgeNumber() override { return badge; }
    std::atomic<std::int64_t> badge{0};

private:
    std::string m_name;
    bool m_enabled;
};

// Needed only during set-up, to hand the module list to the checker.
class FakeModuleManager : public CRModuleManager {
public:
    std::vector<std::shared_ptr<CRModule>> modules() const override { return list; }
    std::vector<std::shared_ptr<CRModule>> list;
};

// A synchroniser that asks the sample server's change check of its service and
// turns the answer into its module's badge, as a module's import would.
class ServerBackedSynchronizer : public CRSynchronizer {
public:
    // The base class gets no real services, since this synchroniser sends its own request. The
    // counter is held by reference and must outlive the object; it belongs to the fixture.
    ServerBackedSynchronizer(std::string url, std::shared_ptr<FakeModule> module, std::atomic<int>& fetches)
        : CRSynchronizer(nullptr, CRTransferServices{}), m_url(std::move(url)), m_module(std::move(module)),
          m_fetches(fetches) {}

    void fetchMetadataWithProgressHandlerCompletionHandler(CRSynchronizerProgressHandler,
                                                           CRSynchronizerCompletionHandler completion) override {
        // Counted before the request goes out, so a fetch that fails or brings an unreadable reply
        // counts as well.
        ++m_fetches;
        // The callback captures the module and the completion but not this, so it does not need
        // the synchroniser to be alive when the answer arrives.
        ask([module = m_module, completion = base::shareOnce(std::move(completion))](std::optional<bool> changed) {
            // "true" gives badge 1 and "false" gives 0. Without a usable answer the badge keeps
            // its value and the completion gets an error. A synchroniser without a module only
            // reports completion.
            if (module && changed) module->badge = *changed ? 1 : 0;
            completion(changed ? std::nullopt : std::optional<base::Error>(base::Error("Fake", 1)));
        });
    }
    void checkChanges(CRCheckChangesCompletion completion) override {
        ask([completion = base::shareOnce(std::move(completion))](std::optional<bool> changed) {
            // This completion has no room for an error, so a failed or unreadable answer counts as
            // no change.
            completion(changed.value_or(false));
        });
    }
    void stop() override {}

private:
    // Gives three answers: changed, unchanged, or nothing when the question could not be settled.
    // Which service is asked depends on the host in m_url, since the path is the same for all of
    // them.
    void ask(std::function<void(std::optional<bool>)> done) {
        net::URLRequest request(m_url + "/changes/check");
        request.setValueForHTTPHeaderField("Bearer tok", "Authorization");
        // The shared session keeps connections: close them so the server stops at once.
        request.setValueForHTTPHeaderField("close", "Connection");
        net::URLSession::shared()
            ->dataTaskWithRequest(request, [done](std::optional<base::Data> data,
                                                  std::shared_ptr<const net::URLResponse> response,
                                                  std::optional<base::Error> error) {
                auto http = std::dynamic_pointer_cast<const net::HTTPURLResponse>(response);
                // A transport error, a response that is not HTTP, a status other than 200 and a
                // missing body all end as no answer.
                if (error || !http || http->statusCode() != 200 || !data) return done(std::nullopt);
                std::string text(data->begin(), data->end());
                // The whole body must match: "True" or "true" with a line break after it would
                // count as unreadable.
                if (text == "true" || text == "false")
                    done(text == "true");
                else
                    done(std::nullopt); // unreadable: the module keeps what it has

            })
            ->resume();
    }

    std::string m_url;
    std::shared_ptr<FakeModule> m_module;
    std::atomic<int>& m_fetches;
};

// A synchroniser whose fetch waits until the test lets it end.
class HeldSynchronizer : public CRSynchronizer {
public:
    HeldSynchronizer() : CRSynchronizer(nullptr, CRTransferServices{}) {}
    void fetchMetadataWithProgressHandlerCompletionHandler(CRSynchronizerProgressHandler,
                                                           CRSynchronizerCompletionHandler completion) override {
        // The lock lets the fetch come from another thread than the one on which the test calls
        // waiting and release.
        std::lock_guard lock(mutex);
        pending = std::move(completion);
    }
    void checkChanges(CRCheckChangesCompletion completion) override { completion(false); }
    void stop() override {}
    // Takes the completion out under the lock but calls it after unlocking, because a completion
    // that came back into this object would otherwise block on the same mutex. Does nothing if no
    // fetch has stored a completion.
    void release() {
        CRSynchronizerCompletionHandler c;
        {
            std::lock_guard lock(mutex);
            c = std::move(pending);
        }
        if (c) c(std::nullopt);
    }
    bool waiting() {
        std::lock_guard lock(mutex);
        return static_cast<bool>(pending);
    }
    std::mutex mutex;
    CRSynchronizerCompletionHandler pending;
};

class FixedTokenSource : public CRAccessTokenSource {
public:
    // Completes inside the call, so getting a token never delays a run.
    void acquireTokenWithCompletionHandler(Completion completion) override { completion(std::string("tok"), std::nullopt); }
};

class CRServerStatusManager20IntegrationTest : public testing::ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        prefs->get().setIsOAuthEnabled(true); // the back end this checker serves
        port = std::to_string(server->port());
        home = std::make_shared<FakeModule>("moduleHome", true);
        weblinks = std::make_shared<FakeModule>("moduleWeblinks", true);
        documentation = std::make_shared<FakeModule>("moduleDocumentation", false);
        briefing = std::make_shared<FakeModule>("moduleBriefing", true);
        // Can be a local of this method because modules returns its list by value, and the modules
        // themselves are shared.
        FakeModuleManager manager;
        manager.list = {home, weblinks, documentation, briefing};
        // Ties each synchroniser class to a service and to the module whose badge it sets. The web
        // links module gets none, and the notification service has no module, as its number comes
        // from the message counter set below.
        registerSynchronizer("CRNewsSynchronizer", "news", home);
        registerSynchronizer("CRDocumentSynchronizer", "document", documentation);
        registerSynchronizer("CRBriefingSynchronizer", "briefing", briefing);
        registerSynchronizer("CRStatusMessagesSynchronizer", "notification", nullptr);
        // Every service starts out unchanged, so a test has to switch on only the change it is
        // about.
        for (const char* s : {"news", "document", "briefing", "notification"})
            server->classicService().setServiceChanged(s, false);
        // The run loop's timers and the status stamps follow the same clock.
        checker = CRServerStatusManager20::create(prefs->get(), std::make_shared<FixedTokenSource>(),
                                                  [this] { return network.load(); }, synchronization, manager.modules(),
                                                  clock.shared());
        // This callback and the network one above capture the fixture, so the checker must not
        // outlive it.
        checker->setNewMessagesCounter([this] { return newMessages.load(); });
    }
    void TearDown() override {
        // The order matters: first the timer stops, then the checker goes, and only then the
        // registry and the server it works with. The registry is shared by the whole process, and
        // factories left in it would point to counters of a fixture that is gone.
        checker->stopChecking();
        checker.reset();
        CRSynchronizerRegistry::clear();
        ServerFixture::TearDown();
    }
    void registerSynchronizer(const std::string& cls, const std::string& service, std::shared_ptr<FakeModule> module) {
        // The service name becomes the first part of the host, so "news" is asked at
        // news.default.localhost on the sample server's port.
        std::string url = "http://" + service + ".default.localhost:" + port;
        // The lookup creates the counter at zero. Its address stays valid when other services are
        // added later, because a std::map does not move its entries.
        auto* counter = &fetches[service];
        // Each call makes a new synchroniser, but all those of one service raise the same counter.
        CRSynchronizerRegistry::registerFactory(cls, [url, module, counter] {
            return std::make_shared<ServerBackedSynchronizer>(url, module, *counter);
        });
    }
    // Moves the clock one timer period on and waits for the run it starts.
    void cycle() {
        // 60 is one timer period; the loop turn after it lets the due timer fire and start the
        // run.
        clock.advance(base::Duration(60));
        base::RunLoop::main().runUntilIdle();
        ASSERT_TRUE(pumpUntil([&] { return !checker->isCheckingChange(); }));
        // One more turn carries out what the end of the run left on the main loop, so that tests
        // see the posted statuses.
        base::RunLoop::main().runUntilIdle();
    }

    // Declared before the checker, so it is built earlier and destroyed later than the object that
    // uses it.
    base::ScopedManualClock clock;
    std::string port;
    std::shared_ptr<FakeModule> home, weblinks, documentation, briefing;
    std::map<std::string, std::atomic<int>> fetches;
    std::atomic<std::int64_t> newMessages{0};
    std::atomic<bool> network{true};
    std::shared_ptr<CRSynchronizationManager> synchronization = std::make_shared<CRSynchronizationManager>();
    std::shared_ptr<CRServerStatusManager20> checker;
};

// Follows one checker through six periods. The news counter goes 1, 2, 3 for the unreadable reply,
// 4 when the change is withdrawn, stays at 4 without a network and reaches 5 once it is back.
TEST_F(CRServerStatusManager20IntegrationTest, RunsOnTheClockAndPostsOnlyChanges) {
    EXPECT_EQ(checker->modules().size(), 3u); // the disabled module is not checked
    server->classicService().setServiceChanged("news", true);
    newMessages = 2;
    checker->scheduleTimer();
    base::RunLoop::main().runUntilIdle();
    EXPECT_EQ(fetches["news"], 0); // the first run comes one period later

    cycle();
    EXPECT_EQ(fetches["news"], 1);
    EXPECT_EQ(fetches["notification"], 1);
    // The document synchroniser is registered, but its module is disabled, so it is not asked.
    EXPECT_EQ(fetches["document"], 0);
    ASSERT_EQ(posted.size(), 1u);
    // The 1 is the badge made from the server's "true". The 2 below comes from newMessages, not
    // from the notification service, which answered "false".
    EXPECT_EQ(posted[0]->newContentNewsTicker, 1);
    EXPECT_EQ(posted[0]->newContentStatusMessages, 2);
    EXPECT_EQ(posted[0]->newContentLibrary, 0);
    EXPECT_EQ(posted[0]->newContentBriefing, 0);
    auto stored = CRServerStatus::lastServerStatus(prefs->get());
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->timeStamp.has_value());

    cycle(); // same badges: nothing posted
    EXPECT_EQ(fetches["news"], 2);
    EXPECT_EQ(posted.size(), 1u);

    // An unreadable reply changes no badge: the stored status stays, nothing is posted.
    server->scriptReply("GET", "/changes/check", testing::reply(200, "<html>proxy</html>", 0, 2));
    cycle();
    EXPECT_EQ(posted.size(), 1u);
    EXPECT_EQ(CRServerStatus::lastServerStatus(prefs->get())->newContentNewsTicker, 1);
    server->clearScripts();

    server->classicService().setServiceChanged("news", false);
    cycle();
    ASSERT_EQ(posted.size(), 2u);
    // A badge that falls from 1 to 0 is a change too, and is posted like a rise.
    EXPECT_EQ(posted[1]->newContentNewsTicker, 0);

    network = false; // no path: no run, and the next tick tries again
    cycle();
    EXPECT_EQ(fetches["news"], 4);
    EXPECT_FALSE(checker->isCheckingChange());
    network = true;
    cycle();
    EXPECT_EQ(fetches["news"], 5);
}

// The timer is read right after each state change without pumping, so the checker has to react
// before setSyncState returns.
TEST_F(CRServerStatusManager20IntegrationTest, FollowsTheSynchronisationState) {
    auto& sync = *synchronization;
    checker->scheduleTimer();
    sync.setSyncState(CRSynchronizationManager::Running);
    EXPECT_FALSE(checker->hasTimer());
    sync.setSyncState(CRSynchronizationManager::Finished);
    EXPECT_TRUE(checker->hasTimer());
    sync.setSyncState(CRSynchronizationManager::Running);
    sync.setSyncState(CRSynchronizationManager::Idle); // running to idle: no restart
    EXPECT_FALSE(checker->hasTimer());
}

TEST_F(CRServerStatusManager20IntegrationTest, TheClassicBackEndStartsNoCheck) {
    // Switched off after set-up has already created the checker, so the checker has to read the
    // setting when it is asked to start and not only when it is built.
    prefs->get().setIsOAuthEnabled(false);
    server->classicService().setServiceChanged("news", true);
    checker->scheduleTimer();
    EXPECT_FALSE(checker->hasTimer());
    // Nor does the end of a synchronisation start one.
    synchronization->setSyncState(CRSynchronizationManager::Running);
    synchronization->setSyncState(CRSynchronizationManager::Finished);
    EXPECT_FALSE(checker->hasTimer());
    // A direct start must be refused as well, not just the timer.
    checker->startServerChangesChecker();
    EXPECT_FALSE(checker->isCheckingChange());
    clock.advance(base::Duration(120));
    base::RunLoop::main().runUntilIdle();
    // The condition never holds, so this waits the full 0.2 and gives a stray request time to show
    // up in the counters.
    pumpUntil([] { return false; }, 0.2);
    EXPECT_EQ(fetches["news"], 0);
    EXPECT_EQ(fetches["notification"], 0);
    CRBackgroundTask task;
    std::optional<bool> answer;
    checker->handleBackgroundRefreshTask(task, [&](bool changes) { answer = changes; });
    // Read without pumping: the refusal has to be answered within the call, and with false, so
    // that the background task is not left without a result.
    EXPECT_EQ(answer, false);
    EXPECT_TRUE(posted.empty());
    EXPECT_FALSE(CRServerStatus::lastServerStatus(prefs->get()));
}

TEST_F(CRServerStatusManager20IntegrationTest, StopDuringARunStoresAndPostsNothing) {
    auto held = std::make_shared<HeldSynchronizer>();
    // Takes the place of the news factory from set-up. It hands out the same object each time, so
    // the test holds the very synchroniser the checker is waiting for.
    CRSynchronizerRegistry::registerFactory("CRNewsSynchronizer", [held] { return held; });
    // Differs from the empty state, so a run that went on after the stop would have something to
    // store and post.
    home->badge = 5;
    checker->scheduleTimer();
    // The cycle helper cannot be used here: it waits for the run to end, and this run stays open
    // until release is called.
    clock.advance(base::Duration(60));
    base::RunLoop::main().runUntilIdle();
    ASSERT_TRUE(pumpUntil([&] { return held->waiting(); }));
    checker->stopChecking();
    // The fetch completes successfully only after the stop, which is the moment when a late result
    // could still slip through.
    held->release();
    pumpUntil([] { return false; }, 0.3);
    base::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(posted.empty());
    EXPECT_FALSE(CRServerStatus::lastServerStatus(prefs->get()));
    EXPECT_FALSE(checker->isCheckingChange());
    EXPECT_FALSE(checker->hasTimer());
}

TEST_F(CRServerStatusManager20IntegrationTest, BackgroundCheckAnswersOnce) {
    struct Case {
        bool briefingChanged;
        bool expected;
    };
    for (const auto& c : std::vector<Case>{{true, true}, {false, false}}) {
        // The answer must follow what the server says now: the second case expects false although
        // the first one reported a change.
        server->classicService().setServiceChanged("briefing", c.briefingChanged);
        CRBackgroundTask task;
        std::vector<bool> answers;
        checker->handleBackgroundRefreshTask(task, onMain([&](bool changes) { answers.push_back(changes); }));
        ASSERT_TRUE(pumpUntil([&] { return !answers.empty(); }));
        pumpUntil([] { return false; }, 0.2);
        base::RunLoop::main().runUntilIdle();
        // The task expires after its answer has been given. The comparison with a list of one
        // entry fails if expiry adds a second answer.
        task.expire();
        EXPECT_EQ(answers, std::vector<bool>{c.expected}) << c.briefingChanged;
    }
    network = false;
    CRBackgroundTask offline;
    std::optional<bool> answer;
    checker->handleBackgroundRefreshTask(offline, [&](bool changes) { answer = changes; });
    // Without a network the answer is false and comes within the call, as nothing is pumped before
    // it is read.
    EXPECT_EQ(answer, false);
}

} // namespace
} // namespace corvane
