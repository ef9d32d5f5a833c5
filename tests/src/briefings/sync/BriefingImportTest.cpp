/*
 * Feeds hand-built JSON replies to the briefing synchronizer's import functions and reads the
 * resulting records back through the query class. The string builders nest: a version text goes
 * into a definitions or briefings reply, and the fixture's helpers turn that reply into bytes and
 * import it into one shared context. Most import tests run several imports in a row, so a later
 * expectation rests on the records and states the earlier ones left. A second fixture works
 * without importing: it checks how a change reply alters a status, and which URLs, headers and
 * destination paths the two download managers derive from an item.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Data.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/BriefingQueries.h"
#include "briefings/sync/CRBriefingDownloadManager.h"
#include "briefings/sync/CRBriefingDownloadManager20.h"
#include "briefings/sync/CRBriefingSynchronizer.h"
#include "server/CRServerStatus.h"
#include "src/app/model/ModelTestSupport.h"
#include "src/server/ServerTestSupport.h"

namespace corvane {
namespace briefingimport {

using Queries = coredata::BriefingQueries;

// Three different well-formed hashes of 32 hex digits, so a test can tell which package was taken
// over. Malformed hashes are partly derived from kHashA, by adding a digit (33) or cutting one
// (31).
const std::string kHashA = "0123456789abcdef0123456789abcdef";
const std::string kHashB = "fedcba9876543210fedcba9876543210";
const std::string kHashC = "00112233445566778899aabbccddeeff";

// Copies exactly the characters of the text, with no terminating zero, so malformed replies reach
// the parser unchanged.
base::Data data(const std::string& text) { return base::Data(text.begin(), text.end()); }

// The values are pasted in without JSON escaping, so an argument must not hold quotes or
// backslashes. The default defGuid matches the fixed guid "D1" that definitions() gives the
// surrounding record.
std::string definitionVersion(const std::string& guid, const std::string& state, const std::string& created,
                              const std::string& hash, const std::string& defGuid = "D1") {
    // Each raw literal stops just after an opening quote and the next one starts with the closing
    // quote, so the value lands between them: guid "V1" gives "guid":"V1" and the file name
    // def-V1.zip.
    return R"({"guid":")" + guid + R"(","definition_guid":")" + defGuid + R"(","state":")" + state +
           R"(","file_name":"def-)" + guid + R"(.zip","file_hash":")" + hash + R"(","created_at":")" + created + R"("})";
}

// The reply holds a single definition, D1. Several versions are passed as one text already joined
// with commas, in the order the server is meant to list them.
std::string definitions(const std::string& versions, const std::string& name = "OFP") {
    return R"({"definitions":[{"guid":"D1","name":")" + name + R"(","created_at":"2026-01-01T08:00:00.0000000Z","versions":[)" +
           versions + "]}]}";
}

// One time serves as both created_at and modified_at. The extra text is pasted in after the last
// value, so it has to begin with its own comma.
std::string version(const std::string& guid, const std::string& type, const std::string& hash,
                    const std::string& modified, const std::string& extra = "") {
    // The briefing_guid stays "B1" even when the version is placed in a reply for another
    // briefing; there, only the guid of the outer record differs.
    return R"({"guid":")" + guid + R"(","briefing_guid":"B1","package_type":")" + type + R"(","file_name":"XY1_)" +
           guid + R"(.eff","file_size":100,"file_hash":")" + hash + R"(","created_at":")" + modified +
           R"(","modified_at":")" + modified + "\"" + extra + "}";
}

// An empty versions text yields an empty array, which is how a briefing without versions is made.
// The master name is always written, so an empty master gives a master_user with an empty name,
// not a missing one.
std::string briefings(const std::string& versions, const std::string& master = "pilot", const std::string& guid = "B1",
                      const std::string& extra = "") {
    return R"({"briefings":[{"guid":")" + guid +
           R"(","definition_guid":"D1","flight_number":"XY1","departure_airport_iata":"FRA","arrival_airport_iata":"MAD","scheduled_departure_at":"2026-03-05T14:15:00+0000","master_user":{"name":")" +
           master + "\"}" + extra + R"(,"versions":[)" + versions + "]}]}";
}

class BriefingImport : public modeltest::StoreFixture {
protected:
    // The testing flag decides which version states are eligible; its default stands for a
    // production device.
    base::Result<CRBriefingSynchronizer::DefinitionSummary> importDefinitions(const std::string& text,
                                                                             bool testing = false) {
        return CRBriefingSynchronizer::importDefinitions(data(text), *context, testing);
    }
    // The default user equals the default master in briefings(), so an import with no further
    // arguments is made as the briefing's master.
    base::Result<CRBriefingSynchronizer::BriefingSummary> importBriefings(const std::string& text,
                                                                         const std::string& user = "pilot") {
        return CRBriefingSynchronizer::importBriefings(data(text), *context, user);
    }
    // Finds the record by the briefing's guid, such as B1, and yields null when there is none.
    // Tests look it up again after an import because the import may have removed the earlier
    // object.
    BriefingDescription* description(const std::string& crID = "B1") {
        return Queries::briefingDescriptionForCRIDInManagedObjectContext(crID, *context);
    }
    // Here the guid is that of one version, such as F1, not that of the briefing it belongs to.
    Briefing* briefing(const std::string& guid) { return Queries::briefingForGUIDInManagedObjectContext(guid, *context); }
};

TEST_F(BriefingImport, OneVersionIsChosenPerDefinition) {
    const std::string versions =
        definitionVersion("V1", "prod", "2026-01-01T08:00:00.0000000Z", kHashA) + "," +
        definitionVersion("V2", "prod", "2026-02-01T08:00:00.0000000Z", kHashB) + "," +
        definitionVersion("V3", "test", "2026-03-01T08:00:00.0000000Z", kHashC);
    // Production: the newest "prod" version, though a "test" one is newer.
    ASSERT_TRUE(importDefinitions(definitions(versions)).ok());
    // V2 of February must beat V1 of January, so the choice goes by date within the allowed state
    // and not by position in the list.
    auto* chosen = Queries::briefingDefinitionForCRIDInManagedObjectContext("D1", *context);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->versionGuid(), "V2");
    EXPECT_EQ(chosen->packageHash(), kHashB);
    // A test device takes the newest of any state.
    ASSERT_TRUE(importDefinitions(definitions(versions), true).ok());
    // V3 has another hash than the stored V2, so the second import also has to replace the local
    // record. The pointer from the first import is not used again.
    EXPECT_EQ(Queries::briefingDefinitionForCRIDInManagedObjectContext("D1", *context)->versionGuid(), "V3");
}

TEST_F(BriefingImport, UnreadableDatesKeepTheServersOrder) {
    // Only V2 has a readable date, yet it must not win for that reason: as soon as the two cannot
    // be compared by date, the first in the list is taken, here V1.
    const std::string versions = definitionVersion("V1", "prod", "yesterday", kHashA) + "," +
                                 definitionVersion("V2", "prod", "2026-02-01T08:00:00.0000000Z", kHashB);
    ASSERT_TRUE(importDefinitions(definitions(versions)).ok());
    EXPECT_EQ(Queries::briefingDefinitionForCRIDInManagedObjectContext("D1", *context)->versionGuid(), "V1");
}

TEST_F(BriefingImport, SamePackageKeepsTheDefinitionANewOneReplacesIt) {
    const auto one = definitionVersion("V1", "prod", "2026-01-01T08:00:00.0000000Z", kHashA);
    ASSERT_TRUE(importDefinitions(definitions(one)).ok());
    auto* first = Queries::briefingDefinitionForCRIDInManagedObjectContext("D1", *context);
    // The id is copied out now, because the record behind the pointer may be gone once a later
    // import replaces the definition.
    const auto id = first->objectID();
    // A new name alone changes nothing: only a new package is taken over.
    auto kept = importDefinitions(definitions(one, "Renamed"));
    ASSERT_TRUE(kept.ok());
    // Name and package are judged apart: the hash is still kHashA, so the record counts as kept
    // although its name differs in the reply.
    EXPECT_EQ(kept->kept, 1u);
    EXPECT_EQ(Queries::briefingDefinitionForCRIDInManagedObjectContext("D1", *context)->objectID(), id);
    auto replaced = importDefinitions(definitions(definitionVersion("V2", "prod", "2026-02-01T08:00:00.0000000Z", kHashB)));
    ASSERT_TRUE(replaced.ok());
    EXPECT_EQ(replaced->replaced, 1u);
    auto* now = Queries::briefingDefinitionForCRIDInManagedObjectContext("D1", *context);
    // Replacing means a new record under the same crID, not an edit of the old one, so an object
    // id held from before no longer leads to the current definition.
    EXPECT_NE(now->objectID(), id);
    EXPECT_EQ(now->versionGuid(), "V2");
}

TEST_F(BriefingImport, WhatTheServerNoLongerListsGoesAndABadReplyDeletesNothing) {
    ASSERT_TRUE(importDefinitions(definitions(definitionVersion("V1", "prod", "2026-01-01T08:00:00.0000000Z", kHashA))).ok());
    // No "definitions" array, or no JSON at all: an error and nothing deleted.
    for (const std::string& bad : {std::string(R"({"items":[]})"), std::string("<html>502</html>"),
                                  std::string(200, '[') + std::string(200, ']')}) {
        // The third text is well-formed JSON, 200 arrays inside one another, and still has to end
        // as an ordinary error. The message is cut to 20 characters to keep failure output short.
        EXPECT_FALSE(importDefinitions(bad).ok()) << bad.substr(0, 20);
        // The single definition from the first import must survive each of the three replies, so
        // validation has to come before any deletion.
        EXPECT_EQ(Queries::allBriefingDefinitionsInManagedObjectContext(*context).size(), 1u);
    }
    // No prod version: the local definition goes; an empty list takes all.
    ASSERT_TRUE(importDefinitions(definitions(definitionVersion("V1", "test", "2026-01-01T08:00:00.0000000Z", kHashA))).ok());
    EXPECT_TRUE(Queries::allBriefingDefinitionsInManagedObjectContext(*context).empty());
    // The step before emptied the store, so a definition is put back; otherwise the empty list
    // would have nothing to remove and would prove nothing.
    ASSERT_TRUE(importDefinitions(definitions(definitionVersion("V1", "prod", "2026-01-01T08:00:00.0000000Z", kHashA))).ok());
    ASSERT_TRUE(importDefinitions(R"({"definitions":[]})").ok());
    EXPECT_TRUE(Queries::allBriefingDefinitionsInManagedObjectContext(*context).empty());
}

TEST_F(BriefingImport, AHashThatIsNoMD5IsRefusedAndTheLocalDefinitionStays) {
    ASSERT_TRUE(importDefinitions(definitions(definitionVersion("V1", "prod", "2026-01-01T08:00:00.0000000Z", kHashA))).ok());
    // A path, a text that is too short, an empty one and one of 33 digits: both the form and the
    // exact length count.
    for (const std::string& hash : {std::string("../../etc"), std::string("abc"), std::string(""), kHashA + "0"}) {
        auto refused = importDefinitions(definitions(definitionVersion("V9", "prod", "2026-05-01T08:00:00.0000000Z", hash)));
        // One refused definition does not fail the whole import. The result is ok and the refusal
        // is listed in it, so a caller has to look at that list as well.
        ASSERT_TRUE(refused.ok());
        EXPECT_EQ(refused->refused.size(), 1u) << hash;
        auto* local = Queries::briefingDefinitionForCRIDInManagedObjectContext("D1", *context);
        ASSERT_TRUE(local) << hash;
        // V9 is dated later than V1 and would win if its hash were accepted. A definition whose
        // version is refused also differs from one with no eligible version, which is removed.
        EXPECT_EQ(local->versionGuid(), "V1");
    }
}

TEST_F(BriefingImport, ANewBriefingHasItsNewestFullVersionCurrent) {
    // The definition is imported first so that the briefing, which names D1, finds a record to
    // link to; the link is checked below.
    ASSERT_TRUE(importDefinitions(definitions(definitionVersion("V1", "prod", "2026-01-01T08:00:00.0000000Z", kHashC))).ok());
    // U1 is an hour newer than F1 but is an update, so F1 must become the current version: the
    // date decides among full packages only.
    auto merged = importBriefings(briefings(version("F1", "full", kHashA, "2026-02-01T08:00:00+0000") + "," +
                                            version("U1", "update", kHashB, "2026-02-01T09:00:00+0000")));
    ASSERT_TRUE(merged.ok());
    EXPECT_FALSE(merged->error);
    auto* d = description();
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->currentBriefing());
    EXPECT_EQ(d->currentBriefing()->guid(), "F1");
    EXPECT_EQ(briefing("F1")->state(), BriefingState::Ready);
    // Of a new briefing's versions, just the current one becomes Ready; the update is stored too,
    // but as Archived.
    EXPECT_EQ(briefing("U1")->state(), BriefingState::Archived);
    EXPECT_EQ(briefing("U1")->isUUpdate(), true);
    // The display name is put together from the departure and arrival airports of the reply, FRA
    // and MAD.
    EXPECT_EQ(briefing("F1")->displayName(), "FRA - MAD");
    EXPECT_EQ(briefing("F1")->flightID(), "XY1");
    EXPECT_EQ(briefing("F1")->origin_(), Briefing::kOriginService);
    EXPECT_TRUE(briefing("F1")->scheduledTimeOfDeparture());
    EXPECT_EQ(briefing("F1")->briefingDefinition(),
              Queries::briefingDefinitionForCRIDInManagedObjectContext("D1", *context));
    EXPECT_EQ(d->isMaster(), true);
    // The same reply again changes nothing and makes no second record.
    ASSERT_TRUE(importBriefings(briefings(version("F1", "full", kHashA, "2026-02-01T08:00:00+0000") + "," +
                                          version("U1", "update", kHashB, "2026-02-01T09:00:00+0000")))
                    .ok());
    // Versions are matched by guid, so the repeated reply finds F1 and U1 again and the count
    // stays at two.
    EXPECT_EQ(Queries::allBriefingsInManagedObjectContext(*context).size(), 2u);
}

TEST_F(BriefingImport, MasterFlagAndStateFollowTheSignedInUser) {
    // The state is set on the stored version before the import under test, and the last two fields
    // are what that import must make of it.
    struct Case {
        std::string master, user;
        BriefingState stored;
        bool isMaster;
        BriefingState after;
    };
    // In the first row master and user are both "pilot", so ActiveCopy becomes Active. With
    // another or no master, Active falls back to ActiveCopy. In the last row the two names are
    // equal but empty, and that must not count as a match.
    const std::vector<Case> table = {
        {"pilot", "pilot", BriefingState::ActiveCopy, true, BriefingState::Active},
        {"captain", "pilot", BriefingState::Active, false, BriefingState::ActiveCopy},
        {"", "pilot", BriefingState::Active, false, BriefingState::ActiveCopy},
        {"", "", BriefingState::ActiveCopy, false, BriefingState::ActiveCopy},
    };
    for (const auto& c : table) {
        ASSERT_TRUE(importBriefings(briefings(version("F1", "full", kHashA, "2026-02-01T08:00:00+0000"), c.master)).ok());
        // F1 is carried over from row to row, so its state is set afresh each time; without this a
        // row would start from the state the previous one ended in.
        briefing("F1")->setState(c.stored);
        ASSERT_TRUE(importBriefings(briefings(version("F1", "full", kHashA, "2026-02-01T08:00:00+0000"), c.master), c.user)
                        .ok());
        EXPECT_EQ(description()->isMaster(), c.isMaster) << c.master << "/" << c.user;
        EXPECT_EQ(briefing("F1")->state(), c.after) << c.master << "/" << c.user;
    }
}

TEST_F(BriefingImport, AnActiveCurrentVersionStaysAndNewOnesAreArchived) {
    ASSERT_TRUE(importBriefings(briefings(version("F1", "full", kHashA, "2026-02-01T08:00:00+0000"))).ok());
    // Without this state the newer full version F2 would be a candidate for the current one. An
    // active briefing is in use, so the import must not switch it underneath the user.
    briefing("F1")->setState(BriefingState::Active);
    ASSERT_TRUE(importBriefings(briefings(version("F1", "full", kHashA, "2026-02-01T08:00:00+0000") + "," +
                                          version("F2", "full", kHashB, "2026-02-02T08:00:00+0000")))
                    .ok());
    EXPECT_EQ(description()->currentBriefing()->guid(), "F1");
    EXPECT_EQ(briefing("F1")->state(), BriefingState::Active);
    // The newer version is not lost: it is stored beside the active one as Archived.
    EXPECT_EQ(briefing("F2")->state(), BriefingState::Archived);
}

TEST_F(BriefingImport, RecordsThatCannotBeMergedAreRefusedOneByOne) {
    // A version whose hash is no MD5, one whose size is text, and a record
    // without airports: the good version is merged, the bad one refused.
    auto merged = importBriefings(briefings(version("F1", "full", "../x", "2026-02-01T08:00:00+0000") + "," +
                                            version("F2", "full", kHashB, "2026-02-02T08:00:00+0000",
                                                    R"(,"file_size":"1234")")));
    ASSERT_TRUE(merged.ok());
    // Only F1 is refused. The odd size of F2 is not a reason to refuse it.
    EXPECT_EQ(merged->refused.size(), 1u);
    EXPECT_FALSE(briefing("F1"));
    ASSERT_TRUE(briefing("F2"));
    // F2's text holds file_size twice, first the number 100 and then the text "1234". The expected
    // 0 means that the later entry counts and that digits in a text are not converted.
    EXPECT_EQ(briefing("F2")->packageSize(), 0);
    // An empty version list is an error, the description is still there.
    auto empty = importBriefings(briefings("", "pilot", "B2"));
    // Two levels of failure are kept apart: the import as a whole is ok, while its summary carries
    // an error for the briefing without versions.
    ASSERT_TRUE(empty.ok());
    ASSERT_TRUE(empty->error);
    EXPECT_EQ(empty->error->failureReason(), "No briefing versions");
    EXPECT_TRUE(description("B2"));
}

TEST_F(BriefingImport, RemovalOfWhatTheServerNoLongerLists) {
    // The last field says whether the description must still be there after an import that does
    // not list it.
    struct Case {
        BriefingState state;
        bool training;
        bool stays;
    };
    // Active, ActiveCopy, Finalized and Archived protect a briefing that is no longer listed; the
    // other states here do not. The training flag overrides this, as the two Active rows show:
    // without it the briefing stays, with it the briefing goes.
    const std::vector<Case> table = {
        {BriefingState::Ready, false, false},        {BriefingState::Informational, false, false},
        {BriefingState::Active, false, true},        {BriefingState::ActiveCopy, false, true},
        {BriefingState::Finalized, false, true},     {BriefingState::Archived, false, true},
        {BriefingState::Active, true, false},        {BriefingState::ClosedCopy, false, false},
        {BriefingState::FailoverCopy, false, false},
    };
    for (const auto& c : table) {
        ASSERT_TRUE(importBriefings(briefings(version("F1", "full", kHashA, "2026-02-01T08:00:00+0000"))).ok());
        // State and training flag are set by hand on the version just imported, because the reply
        // itself carries neither.
        briefing("F1")->setState(c.state);
        briefing("F1")->setIsTraining(c.training);
        ASSERT_TRUE(context->save().ok());
        // The server lists another briefing only.
        ASSERT_TRUE(importBriefings(briefings(version("G1", "full", kHashB, "2026-02-01T08:00:00+0000"), "pilot", "B9")).ok());
        EXPECT_EQ(description() != nullptr, c.stays) << briefingStateText(c.state) << (c.training ? " training" : "");
        // A description that stayed is deleted here with its versions. Otherwise the next row
        // would meet the old F1 again instead of importing a new one.
        if (auto* d = description()) CRBriefingSynchronizer::deleteDescriptionWithVersions(*d, *context);
        ASSERT_TRUE(context->save().ok());
    }
    // A hidden description is not judged: it stays.
    ASSERT_TRUE(importBriefings(briefings(version("F1", "full", kHashA, "2026-02-01T08:00:00+0000"))).ok());
    // Only the hidden flag is set by hand; the state of F1 is left as the import made it, so it is
    // the flag that is put to the test.
    description()->setIsHidden(true);
    ASSERT_TRUE(importBriefings(briefings(version("G1", "full", kHashB, "2026-02-01T08:00:00+0000"), "pilot", "B9")).ok());
    ASSERT_TRUE(description());
    // Listed again, it shows again.
    ASSERT_TRUE(importBriefings(briefings(version("F1", "full", kHashA, "2026-02-01T08:00:00+0000"))).ok());
    EXPECT_EQ(description()->isHidden(), false);
}

TEST_F(BriefingImport, NewVersionsAreCountedAgainstTheStore) {
    // The versions carry nothing but a guid, which is all the counting needs: three under A and
    // two under B make five.
    const std::string reply =
        R"({"briefings":[{"guid":"A","versions":[{"guid":"a1"},{"guid":"a2"},{"guid":"a3"}]},{"guid":"B","versions":[{"guid":"b1"},{"guid":"b2"}]}]})";
    auto empty = CRBriefingSynchronizer::countNewBriefingVersions(data(reply), *context);
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(*empty, 5);
    // The record is inserted but not saved, so the count has to include unsaved objects of the
    // context. One known guid, a2, lowers the count from 5 to 4.
    Briefing::insertNewObjectInContext(*context)->setGuid(std::string("a2"));
    // The result is 4 and not 0, which also shows that the first count stored none of the versions
    // it saw.
    EXPECT_EQ(*CRBriefingSynchronizer::countNewBriefingVersions(data(reply), *context), 4);
    EXPECT_FALSE(CRBriefingSynchronizer::countNewBriefingVersions(data("not json"), *context).ok());
}

class BriefingRequests : public ::testing::Test {
protected:
    // The coordinator gets a model but no store, which is enough here because these tests build
    // requests and handle replies without importing.
    BriefingRequests() : prefs("http://corvane.example:8080") {
        prefs.tokenSource()->setToken(std::string("tok"));
        CRBriefingSynchronizer::Services services;
        services.preferences = &prefs.get();
        services.coordinator = std::make_shared<store::PersistentStoreCoordinator>(modeltest::fullModel());
        services.transfer = prefs.transfer();
        synchronizer = *CRBriefingSynchronizer::create(services);
    }
    // Declared before the synchronizer and therefore destroyed after it: the services passed to
    // the synchronizer hold a plain pointer to these preferences.
    testing::ServerPreferences prefs;
    std::shared_ptr<CRBriefingSynchronizer> synchronizer;
};

TEST_F(BriefingRequests, ChangeCheckReplies) {
    // A missing body and an empty body are different cases, hence the optional.
    struct Case {
        std::optional<std::string> body;
        std::int64_t before, after;
    };
    // Only the exact text "true" raises the flag; another letter case, a leading blank or "1"
    // leaves it at 0. An empty body keeps the old value, 1 stays 1, while a missing body resets 1
    // to 0.
    const std::vector<Case> table = {
        {std::string("true"), 0, 1},  {std::string("false"), 1, 0}, {std::string("True"), 0, 0},
        {std::string(" true"), 0, 0}, {std::string("1"), 0, 0},     {std::string(""), 1, 1},
        {std::nullopt, 1, 0},
    };
    for (const auto& c : table) {
        CRServerStatus status;
        // The old value is set first, since for an empty body the result depends on it.
        status.newContentBriefing = c.before;
        synchronizer->handleCheckChangesResponseDataWithServerStatus(
            c.body ? std::optional<base::Data>(data(*c.body)) : std::nullopt, status);
        EXPECT_EQ(status.newContentBriefing, c.after) << c.body.value_or("(none)");
    }
    auto check = synchronizer->createCheckChangesRequest("tok");
    ASSERT_TRUE(check);
    // The service name goes in front of the configured host, and the configured port is kept.
    EXPECT_EQ(check->url(), "http://identity.default.corvane.example:8080/changes/check");
}

TEST_F(BriefingRequests, IdsStayOneSegmentEach) {
    EXPECT_EQ(CRBriefingSynchronizer::pathSegment("a/b"), "a%2Fb");
    // Only the slashes and the blank are encoded. The dots stay as they are, because without a
    // real slash beside them they no longer form a path step.
    EXPECT_EQ(CRBriefingSynchronizer::pathSegment("a/../b c"), "a%2F..%2Fb%20c");
    // These three hold no character to encode, yet as a segment they would be empty or be read as
    // a path step, so there is no result at all.
    for (const std::string refused : {"", ".", ".."}) EXPECT_FALSE(CRBriefingSynchronizer::pathSegment(refused));

    auto manager = CRBriefingDownloadManager20::create(prefs.get(), prefs.paths(), prefs.transfer(), "tok");
    CRBriefingDownloadItem item;
    item.crID = "brief/../ing";
    item.versionGuid = "v1";
    item.packageHash = kHashA;
    item.serverStatus = std::string("Archived");
    auto request = manager->downloadRequestForItem(item);
    ASSERT_TRUE(request);
    // The id with its slashes remains a single segment between "briefings" and "versions";
    // unencoded, it would have changed the path.
    EXPECT_EQ(request->url(),
              "http://briefing.default.corvane.example:8080/briefings/brief%2F..%2Fing/versions/v1/download");
    EXPECT_EQ(request->valueForHTTPHeaderField("isArchived"), "true");
    EXPECT_EQ(request->valueForHTTPHeaderField("Authorization"), "Bearer tok");
    // The same refusal reaches the caller: an id that cannot be a segment gives no request instead
    // of a shortened URL.
    item.crID = "..";
    EXPECT_FALSE(manager->downloadRequestForItem(item));
    // A definition without its version is not fetched.
    CRBriefingDownloadItem definition;
    definition.kind = CRBriefingDownloadItem::Kind::Definition;
    definition.crID = "D1";
    definition.packageHash = kHashA;
    EXPECT_FALSE(manager->downloadRequestForItem(definition));
    definition.versionGuid = "V1";
    auto defRequest = manager->downloadRequestForItem(definition);
    ASSERT_TRUE(defRequest);
    EXPECT_EQ(defRequest->url(), "http://briefing.default.corvane.example:8080/definitions/D1/versions/V1/download");
    // The archive header belongs to briefings only; a definition's request leaves it out instead
    // of sending "false".
    EXPECT_FALSE(defRequest->valueForHTTPHeaderField("isArchived"));
}

TEST_F(BriefingRequests, ClassicRequestsAndDestinations) {
    auto manager = CRBriefingDownloadManager::create(prefs.get(), prefs.paths(), prefs.transfer());
    CRBriefingDownloadItem item;
    // The classic server path is sent as one segment, so its two slashes become %2F and the blank
    // becomes %20.
    item.serverPath = "Briefings/2024/ABC 1.eff";
    item.packageHash = kHashA;
    struct Case {
        std::optional<std::string> status;
        std::string header;
    };
    // The comparison is exact, so "archived" in lower case counts as not archived. For a briefing
    // the header is sent either way, with "true" or "false".
    for (const auto& c : std::vector<Case>{{std::string("Archived"), "true"},
                                           {std::string("archived"), "false"},
                                           {std::string(""), "false"},
                                           {std::nullopt, "false"}}) {
        item.serverStatus = c.status;
        auto request = manager->downloadRequestForItem(item);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->url(),
                  "http://corvane.example:8080/CorvaneDownload/GetBriefing/Briefings%2F2024%2FABC%201.eff");
        EXPECT_EQ(request->valueForHTTPHeaderField("isArchived"), c.header) << c.status.value_or("(none)");
    }
    // The local file is named after the hash and always ends in .zip, whatever name and extension
    // the server path has.
    EXPECT_TRUE(CRBriefingDownloadManager::destinationURLForItem(prefs.paths(), item)->ends_with("/" + kHashA + ".zip"));
    // A relative path, an empty text and 31 digits. As the hash becomes a file name, one that is
    // malformed must yield no destination.
    for (const std::string& hash : {std::string("../../x"), std::string(""), kHashA.substr(1)}) {
        item.packageHash = hash;
        EXPECT_FALSE(CRBriefingDownloadManager::destinationURLForItem(prefs.paths(), item)) << hash;
        // The check also applies when a download is added, so a malformed hash is turned away
        // before anything is queued.
        EXPECT_FALSE(manager->addDownload(item, nullptr, nullptr)) << hash;
    }
}

} // namespace briefingimport
} // namespace corvane
