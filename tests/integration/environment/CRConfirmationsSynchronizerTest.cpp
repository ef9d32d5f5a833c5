/*
 * Runs the confirmations synchroniser against the sample server and checks that a confirmation
 * stays pending until the server has accepted it. A test stores confirmed versions, starts an
 * upload, waits for its completion and compares the count still pending with the request bodies
 * the server received. The cases cover success, failed uploads, a missing token and a second call
 * during a running upload.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "Synchronizing20/CRConfirmationsSynchronizer.h"
#include "core/services/CRPersistency.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentQueries.h"
#include "documents/model/DocumentVersion.h"
#include "integration/environment/EnvironmentTestSupport.h"
#include "src/app/model/ModelTestSupport.h"
#include "store/ManagedObjectContext.h"
#include "support/MissingMembers.h"

namespace corvane {
namespace {

using json = nlohmann::json;
using testing::pumpUntil;

// Adds a persistency with the full model to the shared environment, and helpers to create, count
// and upload confirmations.
class ConfirmationsSynchronizerTest : public testing::EnvironmentFixture {
protected:
    void SetUp() override {
        EnvironmentFixture::SetUp();
        persistency = std::make_shared<CRPersistency>(prefs->paths(), std::nullopt, modeltest::fullModel());
        // A fatal failure in SetUp keeps the test body from running, so the helpers can use the
        // context without checking it.
        ASSERT_TRUE(persistency->managedObjectContext());
    }

    // A document whose version the user confirmed on the device.
    void confirmed(const std::string& fileID, const std::string& revision) {
        auto main = persistency->managedObjectContext();
        auto* d = main->insertNewObject<Document>(Document::kEntityName);
        d->setFileID(fileID);
        d->setFileName(fileID + ".pdf");
        auto* v = main->insertNewObject<DocumentVersion>(DocumentVersion::kEntityName);
        v->setRevisionNumber(revision);
        v->setDocument(d);
        v->confirm();
        ASSERT_TRUE(main->save().ok());
    }
    // Counts in a context made for this call, so objects the test has already loaded do not decide
    // the result. performAndWait blocks, which is why the local n may be captured by reference.
    std::size_t pending() {
        auto fresh = persistency->createChildManagedObjectContext();
        std::size_t n = 0;
        fresh->performAndWait([&] { n = coredata::DocumentQueries::confirmedVersions(*fresh).size(); });
        return n;
    }
    // Runs one upload to its end and checks that the completion is called exactly once. The lambda
    // refers to locals of this function, so it must not be called after the return; the wait on
    // stillHeld is there for that as well.
    std::optional<base::Error> run(CRConfirmationsSynchronizer& sync) {
        std::atomic<int> calls{0};
        std::optional<base::Error> result;
        // A marker whose copy lives inside the completion. Once the last copy of the completion is
        // destroyed the weak pointer expires, which tells that no further call can come.
        auto held = std::make_shared<int>(0);
        std::weak_ptr<int> stillHeld = held;
        sync.synchronizeWithCompletion([&, held](std::optional<base::Error> e) {
            // Stored before the counter is raised, so whoever sees calls above 0 also sees the
            // finished result.
            result = std::move(e);
            ++calls;
        });
        // Drops this function's own reference; otherwise the marker could not expire while the
        // function waits.
        held.reset();
        EXPECT_TRUE(pumpUntil([&] { return calls.load() > 0; }, 20));
        // A second call could only come from a copy of the completion; the
        // wait ends once none is left.
        pumpUntil([&] { return stillHeld.expired(); }, 0.1);
        EXPECT_EQ(calls.load(), 1);
        return result;
    }

    std::shared_ptr<CRPersistency> persistency;
};

TEST_F(ConfirmationsSynchronizerTest, SendsThePendingConfirmationsAndMarksThemOnceAccepted) {
    confirmed("DOC-1", "3");
    confirmed("DOC-2", "7");
    auto sync =
        testing::madeOrFailure(CRConfirmationsSynchronizer::create(prefs->get(), *persistency, prefs->transfer()));
    auto error = run(*sync);
    ASSERT_FALSE(error) << error->debugDescription();
    EXPECT_EQ(sync->lastAcceptedCount(), 2u);
    EXPECT_EQ(pending(), 0u);

    auto bodies = env().receivedConfirmationBodies();
    // Both confirmations travel in one request.
    ASSERT_EQ(bodies.size(), 1u);
    auto sent = json::parse(bodies[0])["confirmations"];
    ASSERT_EQ(sent.size(), 2u);
    // Collected in a set because the order of the entries is not part of what is checked.
    std::set<std::string> ids;
    for (const auto& c : sent) {
        ids.insert(c["documentId"].get<std::string>());
        EXPECT_EQ(c["confirmedAt"].get<std::string>().size(), 24u) << c.dump(); // yyyy-MM-ddTHH:mm:ss.SSSZ
        EXPECT_EQ(c["confirmedAt"].get<std::string>().back(), 'Z');
    }
    EXPECT_EQ(ids, (std::set<std::string>{"DOC-1", "DOC-2"}));
    for (const auto& r : server->receivedRequests()) {
        if (r.path == "/confirmations") {
            EXPECT_EQ(r.headers.at("Authorization"), "Bearer tok");
        }
    }

    // Nothing left: the next run sends nothing.
    EXPECT_FALSE(run(*sync));
    EXPECT_EQ(env().receivedConfirmationBodies().size(), 1u);
}

TEST_F(ConfirmationsSynchronizerTest, AFailedUploadKeepsEveryConfirmationForTheNextRun) {
    // The cut reply is made of spaces followed by {}, which would be valid JSON if it arrived
    // whole, so the failure has to come from the cut.
    const std::pair<const char*, sampleserver::ScriptedReply> faults[] = {
        {"server error", testing::reply(500, "{\"error\":\"boom\"}")},
        {"refused token", testing::reply(401, "{}")},
        {"cut reply", testing::cutReply(std::string(500, ' ') + "{}", 30)},
    };
    confirmed("DOC-1", "1");
    confirmed("DOC-2", "1");
    auto sync =
        testing::madeOrFailure(CRConfirmationsSynchronizer::create(prefs->get(), *persistency, prefs->transfer()));
    // One synchroniser goes through all the faults and then the good run, so an earlier error must
    // not block a later upload.
    for (const auto& [name, fault] : faults) {
        SCOPED_TRACE(name);
        env().setFault("confirmations", fault);
        EXPECT_TRUE(run(*sync));
        EXPECT_TRUE(sync->error());
        // Both are still pending after each fault, including the refused token: a failure marks
        // none of them.
        EXPECT_EQ(pending(), 2u);
    }
    env().clearFaults();
    EXPECT_FALSE(run(*sync));
    EXPECT_EQ(pending(), 0u);
}

TEST_F(ConfirmationsSynchronizerTest, WithoutATokenNothingIsSent) {
    confirmed("DOC-1", "1");
    // The source now has no token to give, so the run must fail before any request is made.
    prefs->tokenSource()->setToken(std::nullopt);
    auto sync =
        testing::madeOrFailure(CRConfirmationsSynchronizer::create(prefs->get(), *persistency, prefs->transfer()));
    EXPECT_TRUE(run(*sync));
    EXPECT_EQ(pending(), 1u);
    EXPECT_TRUE(env().receivedConfirmationBodies().empty());
}

// A token source that answers when the test says so: an upload waits on it.
class HeldTokenSource : public CRAccessTokenSource {
public:
    void acquireTokenWithCompletionHandler(Completion completion) override { m_pending = std::move(completion); }
    void answer(const std::string& token) {
        // Moved out before the call, so a completion that asks for a token again would store a new
        // one without touching the one now running. An upload must have asked first, or there is
        // nothing to call.
        auto pending = std::move(m_pending);
        pending(token, std::nullopt);
    }

private:
    Completion m_pending;
};

// A call while an upload runs is refused at once and leaves the running one
// alone; its completion may ask whether an upload runs (it is not called
// with the synchroniser's lock held).
TEST_F(ConfirmationsSynchronizerTest, ACallWhileOneRunsIsRefusedAtOnce) {
    confirmed("DOC-1", "1");
    auto tokens = std::make_shared<HeldTokenSource>();
    auto transfer = prefs->transfer();
    // Changed in a local copy of the services, so the fixture's own token source stays in place.
    transfer.tokenSource = tokens;
    auto sync = testing::madeOrFailure(CRConfirmationsSynchronizer::create(prefs->get(), *persistency, transfer));
    std::atomic<bool> firstEnded{false};
    std::optional<base::Error> first;
    sync->synchronizeWithCompletion([&](std::optional<base::Error> e) {
        first = std::move(e);
        firstEnded = true;
    });
    // Certain without any waiting, because the upload cannot go on until the test hands out the
    // token.
    ASSERT_TRUE(sync->isRunning());

    std::optional<base::Error> second;
    // Empty until the second completion has run, which keeps "not called" apart from "called and
    // saw no upload".
    std::optional<bool> runningAsSeen;
    sync->synchronizeWithCompletion([&](std::optional<base::Error> e) {
        second = std::move(e);
        runningAsSeen = sync->isRunning();
    });
    // Checked without pumping, so the refusal must have arrived before the second call returned.
    EXPECT_TRUE(second);
    EXPECT_EQ(runningAsSeen, std::optional<bool>(true));

    tokens->answer("tok");
    ASSERT_TRUE(pumpUntil([&] { return firstEnded.load(); }, 20));
    EXPECT_FALSE(first) << first->debugDescription();
    EXPECT_EQ(pending(), 0u);
    // One body in all: the refused call neither sent anything nor queued an upload for later.
    EXPECT_EQ(env().receivedConfirmationBodies().size(), 1u);
}

} // namespace
} // namespace corvane
