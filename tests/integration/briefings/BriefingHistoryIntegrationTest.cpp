/*
 * Runs the briefing history download against the sample server and checks what it leaves in the
 * local store. The fixture saves one description with a single active version; a test then gives
 * the server a history or master user under the description's crID and calls run(), which starts
 * the operation and pumps until it has finished. The operation works on the fixture's own context,
 * so the tests read the results from the same description and briefing objects they set up.
 * Failures are checked through the operation's error and its request count.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "BriefingHistoryService.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/CRBriefingHistoryDownloadOperation.h"
#include "integration/server/ServerIntegrationSupport.h"
#include "server/CRRequestBuilder.h"
#include "src/app/model/ModelTestSupport.h"

using namespace corvane;
using namespace corvane::testing;
using sampleserver::BriefingHistoryEntry;

namespace {

class BriefingHistory : public ServerFixture {
protected:
    void SetUp() override {
        // The store first: it sets the container that the settings keep the password in.
        store.SetUp();
        ServerFixture::SetUp();
        context = store.context;
        description = context->insertNewObject<BriefingDescription>(BriefingDescription::kEntityName);
        description->setCrID(std::string("XY1234_20240305"));
        current = Briefing::insertNewObjectInContext(*context);
        current->setPackageHash(std::string("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"));
        // The history entries carry no display name, flight or definition. A version added from
        // the server is expected to have these same values, which it can only get from the
        // description's existing version.
        current->setDisplayName(std::string("FRA - MAD"));
        current->setFlightID(std::string("XY1234"));
        current->setBriefingDefinitionId(std::string("defs/ofp.zip"));
        current->setState(BriefingState::Active);
        current->setModificationDate(base::Date::fromTimeIntervalSince1970(1709640000));
        current->setBriefingDescription(description);
        // Two separate links: the one above makes the briefing a version of the description, this
        // one makes it the current version. The takeover test relies on the difference, since
        // there the old version stays in the description but stops being current.
        description->setCurrentBriefing(current);
        // A marker: if it is still there after a run, the server answered no master user.
        description->setMasterUser(std::string("old master"));
        ASSERT_TRUE(context->save().ok());
    }
    // The reverse of SetUp: the server fixture goes while the container set by the store is still
    // in place.
    void TearDown() override {
        ServerFixture::TearDown();
        store.TearDown();
    }

    // Sets the crID on the shared description, so a later run in the same test asks for another
    // briefing without a new fixture. The operation is returned finished, ready for error() and
    // requestCount(). The wait uses EXPECT because a gtest ASSERT cannot be used in a function
    // that returns a value.
    std::shared_ptr<CRBriefingHistoryDownloadOperation> run(bool isTesting, const std::string& crID = "XY1234_20240305") {
        description->setCrID(crID);
        auto op = std::make_shared<CRBriefingHistoryDownloadOperation>(CRRequestBuilder(prefs->get(), prefs->endpoint()),
                                                                       CRTransferServices{}, isTesting);
        op->setBriefingDescription(description, context);
        op->start();
        EXPECT_TRUE(pumpUntil([&] { return op->isFinished(); }));
        return op;
    }

    // Returns nullptr when no version has the hash, which the tests also use to show that an entry
    // was left out.
    Briefing* withHash(const std::string& hash) {
        for (auto* b : description->briefings()) {
            if (b->packageHash() == hash) return b;
        }
        return nullptr;
    }

    // Builds a listed version in which only status, hash and file name vary. The revision comes
    // from the status, so "Finalized" gives "RFinalized", and the size is text here but is checked
    // as the number 2048 in the store.
    static BriefingHistoryEntry entry(const std::string& status, const std::string& hash, const std::string& path) {
        BriefingHistoryEntry e;
        e.status = status;
        e.packageHash = hash;
        e.fileServerPath = path;
        e.packageSize = "2048";
        e.revision = "R" + status;
        e.creationDate = "2024-03-05T10:00:00+0000";
        return e;
    }

    // The store fixture is itself a gtest fixture, so it needs a TestBody before it can be created
    // as a member. The using declarations make its members public, so that the outer fixture can
    // call SetUp and TearDown and take over the context.
    struct Store : modeltest::StoreFixture {
        void TestBody() override {}
        using modeltest::StoreFixture::SetUp;
        using modeltest::StoreFixture::TearDown;
        using modeltest::StoreFixture::context;
    } store;
    std::shared_ptr<store::ManagedObjectContext> context;
    BriefingDescription* description = nullptr;
    Briefing* current = nullptr;
};

} // namespace

// Each listed version of the mode becomes a version of the description; a
// stored one is refreshed and keeps its state.
TEST_F(BriefingHistory, VersionsOfTheModeAreRecorded) {
    auto& service = server->briefingHistoryService();
    // Outside testing mode two of the four entries count. The first has the hash of the stored
    // version and refreshes it, "Testing" is left out, "Finalized" is added, and the last is
    // dropped for its empty hash: two versions in the end.
    service.setHistory("XY1234_20240305",
                       {entry("Released", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "XY1234_F240305100000.eff"),
                        entry("Testing", "tttttttttttttttttttttttttttttttt", "XY1234_F240305110000.eff"),
                        entry("Finalized", "cccccccccccccccccccccccccccccccc", "XY1234_U240305120000.eff"),
                        entry("Released", "", "XY1234_F240305130000.eff")});
    service.setMasterUser("XY1234_20240305", "captain");

    auto op = run(false);
    EXPECT_FALSE(op->error()) << op->error()->debugDescription();
    EXPECT_EQ(op->requestCount(), 2);
    EXPECT_EQ(service.callCount("GetBriefingHistory"), 1);
    EXPECT_EQ(description->briefings().size(), 2u);
    EXPECT_FALSE(withHash("tttttttttttttttttttttttttttttttt"));

    EXPECT_EQ(current->state(), BriefingState::Active);
    EXPECT_EQ(current->serverStatus(), "Released");
    EXPECT_EQ(current->packageSize(), 2048);

    auto* added = withHash("cccccccccccccccccccccccccccccccc");
    ASSERT_TRUE(added);
    EXPECT_EQ(added->state(), BriefingState::Archived);
    // Comes from the letter after the underscore in the file name: "XY1234_U240305120000.eff" is a
    // U update, while a name with F there is a full version.
    EXPECT_EQ(added->isUUpdate(), true);
    EXPECT_EQ(added->displayName(), "FRA - MAD");
    EXPECT_EQ(added->flightID(), "XY1234");
    EXPECT_EQ(added->briefingDefinitionId(), "defs/ofp.zip");
    EXPECT_EQ(added->revision(), "RFinalized");
    // The time in the server name wins over the listed modification date.
    ASSERT_TRUE(added->modificationDate());
    // The name's 240305120000 is 2024-03-05 12:00:00 UTC, or 1709640000. The entry's creation date
    // of 10:00 would have given 1709632800.
    EXPECT_EQ(added->modificationDate()->timeIntervalSince1970(), 1709640000.0);
    EXPECT_EQ(description->masterUser(), "captain");
}

// A briefing of the content folder that no test gave a master user has the
// one its briefings list names, as the REST list does; one listed without a
// name answers none, and a test's own master user comes first.
TEST_F(BriefingHistory, ABriefingOfTheContentFolderHasItsListedMasterUser) {
    std::filesystem::create_directories(content() / "briefings");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the first run makes the server read it.
    std::ofstream(content() / "briefings" / "briefings.json")
        << R"({"briefings":[{"guid":"b-1","master_user":{"name":"captain"}},{"guid":"b-2","master_user":{"name":""}},)"
        << R"({"guid":"b-3","master_user":"captain"}]})";
    EXPECT_FALSE(run(false, "b-1")->error());
    EXPECT_EQ(description->masterUser(), "captain");
    // Three ways to have no name: b-2 has an empty one, b-3 has a plain string where an object is
    // expected, and b-4 is not in the list at all. None of them is an error.
    for (const char* unnamed : {"b-2", "b-3", "b-4"}) {
        // Set again for each briefing, because the run for b-1 replaced it with "captain".
        description->setMasterUser(std::string("old master"));
        EXPECT_FALSE(run(false, unnamed)->error()) << unnamed;
        EXPECT_EQ(description->masterUser(), "old master") << unnamed;
    }
    server->briefingHistoryService().setMasterUser("b-1", "pilot");
    run(false, "b-1");
    EXPECT_EQ(description->masterUser(), "pilot");
}

// In testing mode the "Testing" versions count; with the current version
// only ready, the newest full version takes over.
TEST_F(BriefingHistory, NewestFullVersionTakesOverAReadyOne) {
    current->setState(BriefingState::Ready);
    server->briefingHistoryService().setHistory(
        "XY1234_20240305", {entry("Released", "rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr", "XY1234_F240306100000.eff"),
                            entry("Testing", "tttttttttttttttttttttttttttttttt", "XY1234_F240306110000.eff"),
                            entry("Testing", "uuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuu", "XY1234_U240306120000.eff")});
    auto op = run(true);
    EXPECT_FALSE(op->error());
    EXPECT_FALSE(withHash("rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr"));
    auto* newest = withHash("tttttttttttttttttttttttttttttttt");
    ASSERT_TRUE(newest);
    EXPECT_EQ(description->currentBriefing(), newest);
    EXPECT_EQ(newest->state(), BriefingState::Ready);
    EXPECT_EQ(current->state(), BriefingState::Archived);
    // No master user in the reply: the old one stays.
    EXPECT_EQ(description->masterUser(), "old master");
}

TEST_F(BriefingHistory, FailuresStillFinishTheOperation) {
    server->scriptReply("POST", "/CorvaneService/Services/CorvaneService-BriefingServiceDomainService.svc/soap",
                        reply(503, "down"));
    auto failed = run(false);
    ASSERT_TRUE(failed->error());
    // Both requests are still made and counted when the service answers 503, and the stored
    // version is neither removed nor joined by another.
    EXPECT_EQ(failed->requestCount(), 2);
    EXPECT_EQ(description->briefings().size(), 1u);
    server->clearScripts();

    // Nothing to ask for: it ends at once with an error.
    auto unnamed = run(false, "");
    ASSERT_TRUE(unnamed->error());
    EXPECT_EQ(unnamed->requestCount(), 0);
    // Here no description was set at all. The operation is finished as soon as start() returns, so
    // nothing is pumped.
    auto alone = std::make_shared<CRBriefingHistoryDownloadOperation>(CRRequestBuilder(prefs->get(), prefs->endpoint()),
                                                                      CRTransferServices{}, false);
    alone->start();
    EXPECT_TRUE(alone->isFinished());
    EXPECT_TRUE(alone->error());
}
