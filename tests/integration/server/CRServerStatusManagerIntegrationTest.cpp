#include <gtest/gtest.h>

#include "base/Clock.h"
#include "server/CRBackgroundTask.h"
#include "server/CRConnectivity.h"
#include "server/CRServerStatusManager.h"
#include "integration/server/ServerIntegrationSupport.h"
#include "server/CRSessionNotifications.h"

namespace corvane {
namespace {

using testing::onMain;
using testing::pumpUntil;

class CRServerStatusManagerIntegrationTest : public testing::ServerFixture {
protected:
    const std::string kPath = "/CorvaneService/Services/CorvaneService-CorvaneServiceDomainService.svc/soap";

    void SetUp() override {
        ServerFixture::SetUp();
        prefs->get().setCheckServerStatusEnabled(true);
        prefs->get().setCheckStatusIntervalMinutes(3);
        // The run loop's timers and the status stamps follow the same clock.
        manager = CRServerStatusManager::create(prefs->get(), prefs->transfer(), [this] { return network; },
                                                clock.shared());
        manager->setDidCheckStatusHandler([this] { ++checks; });
    }
    void TearDown() override {
        manager->stopPeriodicCheck();
        manager.reset();
        ServerFixture::TearDown();
    }
    void setLibrary(std::int64_t count, std::int64_t interval = 3) {
        sampleserver::StatusDocument doc;
        doc.counts = {{"Library", count}, {"Interval", interval}};
        doc.messages.push_back({"m1", "Notice", "", "SGk="});
        server->classicService().setStatusDocument(doc);
    }
    int statusCalls() const { return server->classicService().callCount("CheckStatus"); }
    // Lets the timer fire what became due and waits for the check it started.
    void tick(double seconds) {
        int before = checks;
        clock.advance(base::Duration(seconds));
        base::RunLoop::main().runUntilIdle();
        if (manager->isCheckingStatus()) {
            ASSERT_TRUE(pumpUntil([&] { return checks > before; }));
        }
        base::RunLoop::main().runUntilIdle(); // the posted notification
    }

    base::ScopedManualClock clock;
    std::shared_ptr<CRServerStatusManager> manager;
    bool network = true;
    int checks = 0;
};

TEST_F(CRServerStatusManagerIntegrationTest, PollsOnTheClockAndPostsOnlyChanges) {
    setLibrary(1);
    manager->checkStatusPeriodically();
    tick(0); // the first check runs at once
    ASSERT_EQ(statusCalls(), 1);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0]->newContentLibrary, 1);
    EXPECT_EQ(manager->latestServerStatus()->statusMessages.size(), 1u);
    EXPECT_EQ(manager->checkIntervalSeconds(), 180.0);

    tick(100); // not due yet
    EXPECT_EQ(statusCalls(), 1);
    tick(100); // due: the same status is not stored or posted again
    EXPECT_EQ(statusCalls(), 2);
    EXPECT_EQ(posted.size(), 1u);
    auto stampAfterUnchanged = manager->latestServerStatus()->timeStamp;

    setLibrary(4);
    tick(180); // unchanged status, so every tick checks
    EXPECT_EQ(statusCalls(), 3);
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[1]->newContentLibrary, 4);
    EXPECT_NE(manager->latestServerStatus()->timeStamp, stampAfterUnchanged);

    // An unreadable reply keeps the stored status and posts nothing.
    server->scriptReply("POST", kPath, testing::reply(200, "<html>maintenance</html", 0, 1));
    tick(181);
    EXPECT_EQ(posted.size(), 2u);
    EXPECT_EQ(manager->latestServerStatus()->newContentLibrary, 4);

    // Without a network path the tick sends nothing.
    network = false;
    int before = statusCalls();
    server->clearScripts();
    tick(400);
    EXPECT_EQ(statusCalls(), before);
}

// An interval handed down at creation (the end-to-end tests' shorter one)
// sets the pace, whatever the settings and the server's status say.
TEST_F(CRServerStatusManagerIntegrationTest, AnIntervalGivenAtCreationSetsThePace) {
    manager->stopPeriodicCheck();
    manager = CRServerStatusManager::create(prefs->get(), prefs->transfer(), [this] { return network; },
                                            clock.shared(), std::chrono::seconds(20));
    manager->setDidCheckStatusHandler([this] { ++checks; });
    setLibrary(1, 5);
    manager->checkStatusPeriodically();
    tick(0);
    ASSERT_EQ(statusCalls(), 1);
    // The server's five minutes reach the settings, not the pace.
    EXPECT_EQ(prefs->get().checkStatusIntervalMinutes(), 5);
    EXPECT_EQ(manager->checkIntervalSeconds(), 20.0);
    tick(15);
    EXPECT_EQ(statusCalls(), 1);
    tick(10);
    EXPECT_EQ(statusCalls(), 2);
}

TEST_F(CRServerStatusManagerIntegrationTest, AServerErrorKeepsTheStatusAndASecondCheckWaits) {
    setLibrary(2);
    bool answered = false;
    manager->checkStatusWithCompletionHandler(
        onMain([&](const CRServerStatusCheck& check) { answered = check.succeeded(); }));
    ASSERT_TRUE(pumpUntil([&] { return answered; }));
    base::RunLoop::main().runUntilIdle();
    ASSERT_EQ(posted.size(), 1u);

    server->scriptReply("POST", kPath, testing::reply(500, "down"));
    std::optional<bool> result;
    manager->checkStatusWithCompletionHandler(
        onMain([&](const CRServerStatusCheck& check) { result = check.succeeded(); }));
    ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(*result);
    EXPECT_EQ(manager->latestServerStatus()->newContentLibrary, 2);

    // A timer-driven check while one runs sends nothing and calls no hook.
    server->clearScripts();
    server->scriptReply("POST", kPath, testing::reply(200, "<r/>", 0.3));
    manager->checkStatus();
    manager->checkStatus();
    EXPECT_EQ(checks, 0);
    ASSERT_TRUE(pumpUntil([&] { return checks == 1; }));
    base::RunLoop::main().runUntilIdle();
    EXPECT_EQ(checks, 1);
}

// The caller hears what its check found, not what the settings hold when it
// looks: a reply that is no status document, or a failure, hands no status
// though the stored one from before is still there; checks that share one
// request share its status.
TEST_F(CRServerStatusManagerIntegrationTest, TheCheckHandsItsCallerTheStatusItRead) {
    auto check = [&] {
        std::optional<CRServerStatusCheck> answer;
        manager->checkStatusWithCompletionHandler(onMain([&](const CRServerStatusCheck& c) { answer = c; }));
        EXPECT_TRUE(pumpUntil([&] { return answer.has_value(); }));
        base::RunLoop::main().runUntilIdle();
        return answer.value_or(CRServerStatusCheck{base::Error("test", -1, "no answer"), std::nullopt});
    };
    setLibrary(2);
    auto read = check();
    EXPECT_TRUE(read.succeeded());
    ASSERT_TRUE(read.status);
    EXPECT_EQ(read.status->newContentLibrary, 2);
    ASSERT_EQ(read.status->statusMessages.size(), 1u);

    server->scriptReply("POST", kPath, testing::reply(200, "<html>maintenance</html", 0, 1));
    auto unreadable = check();
    EXPECT_TRUE(unreadable.succeeded());
    EXPECT_FALSE(unreadable.status);
    EXPECT_EQ(manager->latestServerStatus()->newContentLibrary, 2);

    server->scriptReply("POST", kPath, testing::reply(500, "down", 0, 1));
    auto failed = check();
    EXPECT_FALSE(failed.succeeded());
    EXPECT_FALSE(failed.status);

    // Two callers of one request hear the same status.
    setLibrary(5);
    std::vector<CRServerStatusCheck> shared;
    manager->checkStatusWithCompletionHandler([&](const CRServerStatusCheck& c) { shared.push_back(c); });
    manager->checkStatusWithCompletionHandler([&](const CRServerStatusCheck& c) { shared.push_back(c); });
    ASSERT_TRUE(pumpUntil([&] { return shared.size() == 2; }));
    for (const auto& c : shared) {
        ASSERT_TRUE(c.status);
        EXPECT_EQ(c.status->newContentLibrary, 5);
    }

    // Nobody signed in: nothing is asked, and nothing stored is handed out as an answer.
    prefs->get().setSignedInUser(std::nullopt);
    auto unasked = check();
    EXPECT_TRUE(unasked.succeeded());
    EXPECT_FALSE(unasked.status);
    EXPECT_TRUE(manager->latestServerStatus());
}

// The start-up's check and the periodic check that a sign-in starts ask the
// same question at the same time: the server hears it once, whichever comes first.
TEST_F(CRServerStatusManagerIntegrationTest, ChecksAskedWhileOneRunsShareItsAnswer) {
    setLibrary(1);
    const int first = statusCalls();
    for (bool timerFirst : {false, true}) {
        SCOPED_TRACE(timerFirst ? "the timer's check first" : "the check with a completion first");
        // Both are asked before the loop turns: the first is still in flight.
        int before = statusCalls();
        std::vector<bool> answers;
        if (timerFirst) manager->checkStatus();
        manager->checkStatusWithCompletionHandler(
            [&](const CRServerStatusCheck& check) { answers.push_back(check.succeeded()); });
        manager->checkStatusWithCompletionHandler(
            [&](const CRServerStatusCheck& check) { answers.push_back(check.succeeded()); });
        if (!timerFirst) manager->checkStatus();
        ASSERT_TRUE(pumpUntil([&] { return answers.size() == 2; }));
        ASSERT_TRUE(pumpUntil([&] { return !manager->isCheckingStatus(); }));
        base::RunLoop::main().runUntilIdle();
        EXPECT_EQ(answers, (std::vector<bool>{true, true}));
        EXPECT_EQ(statusCalls(), before + 1);
    }
    // Once it has answered, the next check asks again.
    std::optional<bool> next;
    manager->checkStatusWithCompletionHandler([&](const CRServerStatusCheck& check) { next = check.succeeded(); });
    ASSERT_TRUE(pumpUntil([&] { return next.has_value(); }));
    EXPECT_EQ(statusCalls(), first + 3);
}

// A classic status announces a message by listing it: the background check
// hears of new content when the list names one the stored status did not.
TEST_F(CRServerStatusManagerIntegrationTest, BackgroundTaskHearsOfANewStatusMessage) {
    sampleserver::StatusDocument doc;
    doc.messages.push_back({"m1", "Notice", "", "SGk="});
    server->classicService().setStatusDocument(doc);
    std::vector<bool> answers;
    for (int i = 0; i < 2; ++i) {
        CRBackgroundTask task;
        manager->checkStatusWithBackgroundTaskWithCompletionHandler(task, onMain([&](bool n) { answers.push_back(n); }));
        ASSERT_TRUE(pumpUntil([&] { return answers.size() == std::size_t(i + 1); }));
        base::RunLoop::main().runUntilIdle();
    }
    EXPECT_EQ(answers, (std::vector<bool>{true, false})) << "the same message again is nothing new";
}

TEST_F(CRServerStatusManagerIntegrationTest, BackgroundTaskAnswersOnceAndLogoutClears) {
    setLibrary(3);
    CRBackgroundTask task;
    std::vector<bool> answers;
    manager->checkStatusWithBackgroundTaskWithCompletionHandler(task, onMain([&](bool n) { answers.push_back(n); }));
    ASSERT_TRUE(pumpUntil([&] { return !answers.empty(); }));
    task.expire(); // too late: no second answer
    base::RunLoop::main().runUntilIdle();
    EXPECT_EQ(answers, std::vector<bool>{true});

    // Expiry first: false once, and the late reply adds nothing.
    server->scriptReply("POST", kPath, testing::reply(200, "<r/>", 0.3));
    CRBackgroundTask slow;
    std::vector<bool> late;
    manager->checkStatusWithBackgroundTaskWithCompletionHandler(slow, onMain([&](bool n) { late.push_back(n); }));
    slow.expire();
    pumpUntil([] { return false; }, 0.6);
    EXPECT_EQ(late, std::vector<bool>{false});
    base::RunLoop::main().runUntilIdle();

    posted.clear();
    base::NotificationCenter::defaultCenter().post(kUserWillLogoutNotification, nullptr, std::nullopt);
    base::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(posted.empty());
    base::NotificationCenter::defaultCenter().post(kUserWillLogoutNotification, nullptr, std::string("pilot"));
    base::RunLoop::main().runUntilIdle();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_FALSE(posted[0].has_value());
    EXPECT_FALSE(manager->latestServerStatus());
}

TEST_F(CRServerStatusManagerIntegrationTest, IntervalFromServerAndNoRequestWithoutUser) {
    setLibrary(0, 15);
    EXPECT_EQ(manager->fetchTimeIntervalFromServerSynchronously(), 15);
    EXPECT_FALSE(manager->latestServerStatus());

    prefs->get().setSignedInUser(std::nullopt);
    int before = statusCalls();
    manager->checkStatus();
    EXPECT_EQ(checks, 1);
    std::optional<bool> single;
    manager->checkStatusWithCompletionHandler([&](const CRServerStatusCheck& check) { single = check.succeeded(); });
    EXPECT_EQ(single, true);
    EXPECT_EQ(statusCalls(), before);
}

TEST_F(CRServerStatusManagerIntegrationTest, AStatusWithoutAnIntervalKeepsTheChecksAtTheDefault) {
    const struct {
        std::optional<std::int64_t> interval;
        std::int64_t stored;
    } cases[] = {{std::nullopt, 10}, {0, 10}, {-3, 10}, {5, 5}};
    for (const auto& c : cases) {
        sampleserver::StatusDocument doc;
        doc.counts = {{"Library", 1}};
        if (c.interval) doc.counts["Interval"] = *c.interval;
        server->classicService().setStatusDocument(doc);
        prefs->get().setCheckStatusIntervalMinutes(3);
        std::optional<bool> ok;
        manager->checkStatusWithCompletionHandler(
            onMain([&](const CRServerStatusCheck& check) { ok = check.succeeded(); }));
        ASSERT_TRUE(pumpUntil([&] { return ok.has_value(); }));
        ASSERT_TRUE(*ok);
        // The app core restarts the periodic check only with a minute or more.
        EXPECT_EQ(prefs->get().checkStatusIntervalMinutes(), c.stored) << c.interval.value_or(-99);
        EXPECT_EQ(manager->checkIntervalSeconds(), double(c.stored) * 60.0);
    }
}

TEST_F(CRServerStatusManagerIntegrationTest, SecondGenerationChecksTheModulesInstead) {
    auto& p = prefs->get();
    p.setIsOAuthEnabled(true); // second generation
    std::optional<bool> single;
    manager->checkStatusWithCompletionHandler([&](const CRServerStatusCheck& check) { single = check.succeeded(); });
    EXPECT_EQ(single, true);
    CRBackgroundTask task;
    std::optional<bool> background;
    manager->checkStatusWithBackgroundTaskWithCompletionHandler(task, [&](bool n) { background = n; });
    EXPECT_EQ(background, false);
    EXPECT_EQ(statusCalls(), 0);

    // The timer path runs the module checks and then asks for a 2-minute interval.
    manager->checkStatus();
    ASSERT_TRUE(pumpUntil([&] { return !manager->isCheckingStatus(); }));
    EXPECT_EQ(p.checkStatusIntervalMinutes(), 2);
    EXPECT_EQ(statusCalls(), 0);
}

TEST_F(CRServerStatusManagerIntegrationTest, SynchronousBackEndCheck) {
    auto& p = prefs->get();
    p.setDefaultServerUrl(server->baseURL() + "/");
    prefs->setServer("http://previous.example", std::string("old"));
    server->classicService().setServiceVersion(std::string("6.0"));
    CRConnectivity connectivity(p, prefs->currentServer());
    EXPECT_TRUE(connectivity.checkConnection());
    EXPECT_EQ(prefs->endpoint().baseURL, server->baseURL());
    EXPECT_EQ(prefs->endpoint().backendVersion, "6.0");
    EXPECT_EQ(p.stringForKey("backendVersion"), "6.0");
    EXPECT_EQ(p.stringForKey("lastValidServerUrl"), server->baseURL());

    // A server without the classic services: no version, the second
    // generation's flag, and the user check under its plain name. The failed
    // check leaves the current server as it was.
    server->classicService().setServiceVersion(std::nullopt);
    std::optional<base::Error> error;
    EXPECT_FALSE(connectivity.checkConnection(&error));
    EXPECT_TRUE(p.boolForKey("isCorvane20"));
    EXPECT_EQ(prefs->endpoint().baseURL, server->baseURL());
    EXPECT_EQ(prefs->endpoint().backendVersion, "6.0");
    EXPECT_EQ(p.stringForKey("lastValidServerUrl"), server->baseURL());
    EXPECT_TRUE(error.has_value());
    auto requests = server->receivedRequests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().headers["Soapaction"],
              "http://corvane.example.com/CorvaneServiceDomainServicesoap/CheckUser");

    // Without an owner to keep its answer, the check refuses rather than pass silently.
    CRConnectivity unowned(p, nullptr);
    server->classicService().setServiceVersion(std::string("6.0"));
    error.reset();
    EXPECT_FALSE(unowned.checkConnection(&error));
    EXPECT_TRUE(error.has_value());
}

} // namespace
} // namespace corvane
