/*
 * Runs the environment synchroniser against the sample server and checks the files it leaves
 * behind. A run fetches the adapter list, the user record and the adapters' data, merges them into
 * one variables file and keeps a copy of each adapter's data in a folder named by its guid. Those
 * copies are what a later run falls back on when an adapter fails, so many tests do one good run
 * first and then change the server. The last two tests cover the check for changes, which is
 * separate from a run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "Synchronizing20/CREnvironmentSynchronizer.h"
#include "base/Base64.h"
#include "integration/environment/EnvironmentTestSupport.h"
#include "server/CRServerStatus.h"
#include "support/MissingMembers.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::pumpUntil;
using Adapter = sampleserver::EnvironmentService::Adapter;

// The two arguments of the completion. An error means the run as a whole failed, while warnings
// report single adapters in a run that still succeeded.
struct RunResult {
    std::vector<base::Error> warnings;
    std::optional<base::Error> error;
};

class EnvironmentSynchronizerTest : public testing::EnvironmentFixture {
protected:
    // Makes a new synchroniser for each run, so whatever carries over from one run to the next
    // comes from the stored files, the preferences and the server.
    RunResult run() {
        auto sync = testing::madeOrFailure(CREnvironmentSynchronizer::create(prefs->get(), prefs->paths(), prefs->transfer()));
        std::mutex m;
        std::atomic<int> calls{0};
        RunResult result;
        // A copy of this marker sits in the completion, and the weak pointer expires when the last
        // copy of the completion is gone.
        auto held = std::make_shared<int>(0);
        std::weak_ptr<int> stillHeld = held;
        sync->synchronizeWithCompletion([&, held](std::vector<base::Error> w, std::optional<base::Error> e) {
            // The result is written and read under the lock, as the completion need not arrive on
            // the test's thread.
            std::lock_guard lock(m);
            result = RunResult{std::move(w), std::move(e)};
            ++calls;
        });
        // Without giving up its own reference, the wait below would run to its limit every time.
        held.reset();
        EXPECT_TRUE(pumpUntil([&] { return calls.load() > 0; }, 20));
        // Exactly once, also after the last request has long ended: once no
        // copy of the completion is left nothing can call it again, so the
        // wait ends there rather than always taking its full time.
        pumpUntil([&] { return stillHeld.expired(); }, 0.2);
        EXPECT_EQ(calls.load(), 1);
        std::lock_guard lock(m);
        return result;
    }
    fs::path varsFile() const { return prefs->paths().corvaneEnvironmentVarsJSONFilePath(); }
    // Parsing with exceptions off turns a missing or broken file into a discarded value, so a
    // comparison fails cleanly instead of the test ending in an exception.
    json vars() const { return json::parse(testing::readText(varsFile()), nullptr, false); }
    // For g1 and Crew this is g1/Crew.json below the adapters' data folder.
    fs::path adapterFile(const std::string& guid, const std::string& name) const {
        return privateFolder() / "EnvironmentAdaptersData" / guid / (name + ".json");
    }
    // The usual starting point: one adapter whose data is an object, one whose data is an array,
    // and a user record.
    void twoAdapters() {
        env().setAdapters({{"g1", "Crew", std::string(R"({"base":"FRA"})")},
                           {"g2", "EnvironmentGroups", std::string(R"(["A320","B737"])")}});
        env().setUserRecord(std::string(R"({"guid":"u-1","TLC":"ABC"})"));
    }
};

TEST_F(EnvironmentSynchronizerTest, StoresTheUserAndEveryAdapterAndKeepsACopyOfEach) {
    twoAdapters();
    auto r = run();
    ASSERT_FALSE(r.error) << r.error->debugDescription();
    EXPECT_TRUE(r.warnings.empty());
    // Each adapter's data is filed under the adapter's name and not its guid, next to the user
    // record under "User".
    EXPECT_EQ(vars(), json::parse(R"({"User":{"guid":"u-1","TLC":"ABC"},"Crew":{"base":"FRA"},
                                        "EnvironmentGroups":["A320","B737"]})"));
    EXPECT_EQ(json::parse(testing::readText(adapterFile("g1", "Crew"))), json::parse(R"({"base":"FRA"})"));
    EXPECT_TRUE(fs::exists(adapterFile("g2", "EnvironmentGroups")));

    // The token travels as a bearer header; only the groups adapter's
    // "config" carries it (the server reads the groups from it).
    auto list = env().queriesOf("adapters");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["state"], "prod");
    EXPECT_EQ(env().queriesOf("adapters/g1/data").at(0).at("config"), "");
    EXPECT_EQ(env().queriesOf("adapters/g2/data").at(0).at("config"), base::Base64::encode(std::string_view("tok")));
    for (const auto& request : server->receivedRequests())
        EXPECT_EQ(request.headers.at("Authorization"), "Bearer tok") << request.path;
}

TEST_F(EnvironmentSynchronizerTest, TheTestSwitchAsksForTestAndProductionData) {
    twoAdapters();
    // The switch changes the state sent with the list and with each adapter's data from prod to
    // test|prod.
    prefs->get().setIsTesting(true);
    ASSERT_FALSE(run().error);
    EXPECT_EQ(env().queriesOf("adapters").at(0).at("state"), "test|prod");
    EXPECT_EQ(env().queriesOf("adapters/g1/data").at(0).at("state"), "test|prod");
}

// Every way the run can end before the merge leaves the stored variables and
// the adapters' copies as they were.
TEST_F(EnvironmentSynchronizerTest, AFailureBeforeTheMergeEndsWithAnErrorAndChangesNothingStored) {
    struct Case {
        const char* name;
        // Takes the fixture because a case may have to change the server or the preferences.
        std::function<void(EnvironmentSynchronizerTest&)> fault;
    };
    // The cut bodies are spaces followed by {}, valid JSON if they arrived whole, so these cases
    // fail because of the cut and not because of the content.
    const Case cases[] = {
        {"list 500", [](auto& t) { t.env().setFault("adapters", testing::reply(500, "{}")); }},
        {"list 401", [](auto& t) { t.env().setFault("adapters", testing::reply(401, "{}")); }},
        {"list cut", [](auto& t) { t.env().setFault("adapters", testing::cutReply(std::string(400, ' ') + "{}", 40)); }},
        {"user 500", [](auto& t) { t.env().setFault("users/me", testing::reply(500, "{}")); }},
        {"user cut", [](auto& t) { t.env().setFault("users/me", testing::cutReply(std::string(400, ' ') + "{}", 10)); }},
        {"no user GUID", [](auto& t) { t.prefs->get().setSignedInUserGUID(std::nullopt); }},
    };
    twoAdapters();
    // A good run first, so that there are files which a failing run could damage.
    ASSERT_FALSE(run().error);
    const std::string before = testing::readText(varsFile());
    const std::string copy = testing::readText(adapterFile("g1", "Crew"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Faults and the user GUID are put back before each case, so one case cannot make the next
        // one fail for the wrong reason.
        env().clearFaults();
        prefs->get().setSignedInUserGUID(std::string("u-1"));
        // What the server would give now differs, so a write would show.
        env().setAdapters({{"g1", "Crew", std::string(R"({"base":"MUC"})")}});
        c.fault(*this);
        auto r = run();
        EXPECT_TRUE(r.error);
        EXPECT_EQ(testing::readText(varsFile()), before);
        EXPECT_EQ(testing::readText(adapterFile("g1", "Crew")), copy);
        // The server now lists g1 alone, so a run that reached the removal of unlisted folders
        // would have deleted this one.
        EXPECT_TRUE(fs::exists(adapterFile("g2", "EnvironmentGroups")));
        twoAdapters();
    }
}

// The first run stores FRA for Crew. In the second, g1 answers 503, so Crew keeps FRA although the
// server now holds MUC, while the groups move on to A350.
TEST_F(EnvironmentSynchronizerTest, AnAdapterThatFailsGivesItsLastDataAndOneWarning) {
    twoAdapters();
    ASSERT_FALSE(run().error);
    env().setFault("adapters/g1/data", testing::reply(503, "busy"));
    env().setAdapters({{"g1", "Crew", std::string(R"({"base":"MUC"})")},
                       {"g2", "EnvironmentGroups", std::string(R"(["A350"])")}});
    auto r = run();
    ASSERT_FALSE(r.error);
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_NE(r.warnings[0].localizedDescription().find("adapterId: g1 name:Crew"), std::string::npos);
    // The warning names the adapter and carries the failure that caused it.
    ASSERT_NE(r.warnings[0].underlyingError(), nullptr);
    EXPECT_EQ(vars()["Crew"], json::parse(R"({"base":"FRA"})"));
    EXPECT_EQ(vars()["EnvironmentGroups"], json::parse(R"(["A350"])"));

    // A cut reply is a failure too; nothing was ever stored for a new adapter.
    env().clearFaults();
    env().setAdapters({{"g1", "Crew", std::string(R"({"base":"MUC"})")}, {"g3", "Fleet", std::string("{}")}});
    env().setFault("adapters/g3/data", testing::cutReply(std::string(300, ' ') + "{}", 20));
    r = run();
    ASSERT_FALSE(r.error);
    // Crew recovers and takes MUC, so the one warning is for g3. Having no stored copy to fall
    // back on, Fleet is left out of the variables.
    EXPECT_EQ(r.warnings.size(), 1u);
    EXPECT_EQ(vars()["Crew"], json::parse(R"({"base":"MUC"})"));
    EXPECT_FALSE(vars().contains("Fleet"));
}

TEST_F(EnvironmentSynchronizerTest, ReplyShapesOfTheServer) {
    twoAdapters();
    ASSERT_FALSE(run().error);

    // Data that is not JSON: the adapter drops out, its stored copy stays, no warning.
    env().setAdapters({{"g1", "Crew", std::string("<html>")}, {"g2", "EnvironmentGroups", std::string("[]")}});
    auto r = run();
    // A reply that arrives whole but is not JSON is treated differently from a failed request: no
    // warning, and the stored FRA is not used in its place.
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_FALSE(vars().contains("Crew"));
    EXPECT_TRUE(fs::exists(adapterFile("g1", "Crew")));

    // A user record that is no object: no "User"; an adapter named "User" never shadows it.
    env().setUserRecord(std::string("[1,2]"));
    env().setAdapters({{"g1", "User", std::string(R"({"fake":true})")}});
    ASSERT_FALSE(run().error);
    // With no usable user record the adapter named "User" fills the place. Once the record is an
    // object again, it takes precedence over the adapter's data.
    EXPECT_EQ(vars(), json::parse(R"({"User":{"fake":true}})"));
    env().setUserRecord(std::string(R"({"guid":"u-1"})"));
    ASSERT_FALSE(run().error);
    EXPECT_EQ(vars(), json::parse(R"({"User":{"guid":"u-1"}})"));

    // An adapter the server no longer lists loses its folder.
    EXPECT_FALSE(fs::exists(privateFolder() / "EnvironmentAdaptersData" / "g2"));

    // An empty, malformed or deeply nested list: the variables become an
    // empty object and the folders stay.
    for (const char* body : {R"({"adapters":[]})", "not json", R"({"other":1})",
                             R"({"adapters":[{"guid":1,"name":"x"},{"name":"n"}]})"}) {
        SCOPED_TRACE(body);
        env().setAdapterListBody(std::string(body));
        r = run();
        // An unusable list is no error, yet the variables are overwritten with an empty object,
        // unlike a list request that fails.
        EXPECT_FALSE(r.error);
        EXPECT_EQ(vars(), json::object());
        // The copies survive, since a list without usable entries must not be taken to mean that
        // every adapter is gone.
        EXPECT_TRUE(fs::exists(adapterFile("g1", "User")));
    }
    // Well-formed JSON nested 2000 levels deep. It has to end like the other unusable lists and
    // not exhaust the stack.
    env().setAdapterListBody(std::string(2000, '[') + std::string(2000, ']'));
    EXPECT_FALSE(run().error);
    EXPECT_EQ(vars(), json::object());
}

TEST_F(EnvironmentSynchronizerTest, AdapterNamesThatCouldLeaveTheFolderAreSkippedWithAWarning) {
    // Three entries would leave their folder, through a guid of "..", a name with ../ and a guid
    // with a slash; g2 is the valid one that must still get through.
    env().setAdapterListBody(std::string(
        R"({"adapters":[{"guid":"..","name":"Up"},{"guid":"g1","name":"../../escape"},{"guid":"a/b","name":"Deep"},
                        {"guid":"g2","name":"Good"}]})"));
    env().setAdapters({{"g2", "Good", std::string("{\"ok\":1}")}});
    auto r = run();
    ASSERT_FALSE(r.error);
    EXPECT_EQ(r.warnings.size(), 3u);
    EXPECT_EQ(vars()["Good"], json::parse(R"({"ok":1})"));
    EXPECT_EQ(vars().size(), 2u); // "User" and "Good"
    // From the folder of g1, ../../escape.json would land in the private folder itself. The next
    // line looks one level higher as well.
    EXPECT_FALSE(fs::exists(privateFolder() / "escape.json"));
    EXPECT_FALSE(fs::exists(privateFolder().parent_path() / "escape.json"));
    // The name is checked before the request, so no data is fetched for a skipped adapter.
    EXPECT_EQ(env().callCount("adapters/g1/data"), 0);
}

TEST_F(EnvironmentSynchronizerTest, TheCheckForChangesReadsOnlyAnExactAnswer) {
    auto sync = testing::madeOrFailure(CREnvironmentSynchronizer::create(prefs->get(), prefs->paths(), prefs->transfer()));
    // The stored release ID becomes the since value of the request.
    prefs->get().setStringForKey(std::string("2026-01-01T00:00:00.0000000Z"), "recentModuleReleaseID");
    auto request = sync->createCheckChangesRequest("tok");
    ASSERT_TRUE(request);
    // The compared text ends before the first colon of the time, so it does not depend on how
    // colons are written in the URL.
    EXPECT_NE(request->url().find("/changes/check?since=2026-01-01T00"), std::string::npos) << request->url();
    EXPECT_EQ(request->valueForHTTPHeaderField("Authorization"), "Bearer tok");

    struct Case {
        std::optional<std::string> reply;
        std::int64_t before;
        std::int64_t after;
    };
    // The starting value is chosen so that a misreading would show. "TRUE" and "true\n" begin at 1
    // and would drop to 0 if taken as false, while " true" begins at 0 and would rise if trimmed.
    const Case cases[] = {{"true", 0, 1},    {"false", 1, 0},   {"TRUE", 1, 1},      {" true", 0, 0},
                          {"true\n", 1, 1},  {"", 1, 1},        {std::nullopt, 1, 0}};
    for (const auto& c : cases) {
        CRServerStatus status;
        status.newContentEnvironment = c.before;
        std::optional<base::Data> data;
        // Keeps an empty reply apart from no reply: the empty one leaves the count at 1, the
        // missing one sets it to 0.
        if (c.reply) data = base::Data(c.reply->begin(), c.reply->end());
        sync->handleCheckChangesResponseDataWithServerStatus(data, status);
        EXPECT_EQ(status.newContentEnvironment, c.after) << c.reply.value_or("<none>");
    }

    // Without a token no request is made at all.
    EXPECT_FALSE(sync->createCheckChangesRequest(""));
}

// As a second-generation synchroniser: only an exact "false" means no
// change; a failed or unreadable check counts as a change.
TEST_F(EnvironmentSynchronizerTest, CheckChangesTakesOnlyAnExactFalseAsNoChange) {
    auto sync = testing::madeOrFailure(CREnvironmentSynchronizer::create(prefs->get(), prefs->paths(), prefs->transfer()));
    struct Case {
        int status;
        const char* body;
        bool changed;
    };
    // The row with status 500 and body "false" shows that the body counts only when the request
    // succeeded.
    for (const Case& c : {Case{200, "false", false}, Case{200, "true", true}, Case{500, "false", true},
                          Case{200, "maybe", true}}) {
        // Removes the previous row's reply, so that it cannot answer this row's request.
        server->clearScripts();
        server->scriptReply("GET", "/changes/check", testing::reply(c.status, c.body));
        // -1 stands for no answer yet, so an answer of no change, stored as 0, also ends the wait.
        std::atomic<int> answer{-1};
        sync->checkChanges([&](bool changed) { answer = changed ? 1 : 0; });
        ASSERT_TRUE(pumpUntil([&] { return answer.load() >= 0; }, 20)) << c.body;
        EXPECT_EQ(answer.load() == 1, c.changed) << c.status << " " << c.body;
    }
}

} // namespace
} // namespace corvane
