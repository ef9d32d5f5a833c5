/*
 * Builds briefings in a test store and compares the diagnostics text written about them, mostly by
 * searching for whole lines. The fixture supplies preferences, a signed-in user, a peer count and
 * a fixed clock; the tests change these or the stored objects and then ask for a new report. Some
 * tests also call the activation check and the detail block directly, to show that they agree with
 * the summary text. Lines in the report end in CR LF, and the expected strings include those ends
 * so that a match covers the end of the line too.
 */
#include "diagnostics/briefings/CRBriefingDiagnosticsReport.h"

#include <gtest/gtest.h>

#include "base/UserDefaults.h"
#include "briefings/model/ArincEFF.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/BriefingDescription.h"
#include "core/services/CRPreferences.h"
#include "src/app/model/ModelTestSupport.h"

namespace corvane {
namespace {

// 2026-03-05 12:00 UTC
constexpr double kNow = 1772712000;

// The store context, the temporary folder and the container paths are inherited; this class adds
// what the report reads besides the store.
class CRBriefingDiagnosticsReportTest : public modeltest::StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        defaults = std::make_unique<base::UserDefaults>((dir / "defaults.plist").string());
        // CRPreferences gets a raw pointer to defaults, so defaults is made first. It is also
        // declared before preferences, which means it is destroyed after it.
        preferences = std::make_unique<CRPreferences>(defaults.get(), paths, paths.openKeychain());
        // The sources capture this and read the members when called, so a test can change
        // signedInUser or peers between two reports without setting the sources again.
        sources.signedInUser = [this] { return signedInUser; };
        sources.connectedPeersCount = [this] { return peers; };
        // A fixed clock keeps the printed departure times and the 48-hour limit the same on each
        // run.
        sources.now = [] { return base::Date::fromTimeIntervalSince1970(kNow); };
    }
    // Each call makes a new report object, so it reflects the preferences and store as they are at
    // that moment.
    std::string text() { return CRBriefingDiagnosticsReport(*preferences, sources).briefingDiagnosticsText(*context); }
    BriefingDescription* description(const std::string& crID, bool master) {
        auto* d = context->insertNewObject<BriefingDescription>(BriefingDescription::kEntityName);
        d->setCrID(crID);
        d->setIsMaster(master);
        d->setIsHidden(false);
        // Written with a capital letter while the signed-in user is "crew", so the master
        // comparison has to ignore case.
        d->setMasterUser(std::string("Crew"));
        return d;
    }
    // A version of `d` in `state`, downloaded with its ARINC record, and current.
    Briefing* briefing(BriefingDescription* d, const std::string& flight, std::optional<std::string> state,
                       double hoursFromNow = 2) {
        auto* b = Briefing::insertNewObjectInContext(*context);
        b->setFlightID(flight);
        b->setServerPath("/briefings/" + flight);
        b->setStateText(std::move(state));
        b->setIsUUpdate(false);
        // With the default of 2 hours the departure is 12:00 + 2 h, printed as 14:00; negative
        // hours put it in the past.
        b->setScheduledTimeOfDeparture(base::Date::fromTimeIntervalSince1970(kNow + hoursFromNow * 3600));
        b->setLocalURL_(std::string("briefing/" + flight));
        // Together with the local URL this makes the briefing count as downloaded; without either,
        // activation would be blocked for that reason too.
        b->setArincEFF(context->insertNewObject<ArincEFF>(ArincEFF::kEntityName));
        if (d) {
            // Both directions are set: the briefing belongs to the description, and the
            // description names it as its current version. With a null description the briefing
            // stays on its own.
            b->setBriefingDescription(d);
            d->setCurrentBriefing(b);
        }
        return b;
    }
    static bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

    std::unique_ptr<base::UserDefaults> defaults;
    std::unique_ptr<CRPreferences> preferences;
    CRBriefingDiagnosticsReport::Sources sources;
    std::optional<std::string> signedInUser = std::string("crew");
    int peers = 0;
};

TEST_F(CRBriefingDiagnosticsReportTest, AnEmptyStoreWritesEveryBlockWithItsEmptyAnswer) {
    const std::string rule(45, '=');
    // Comparing the whole text fixes the order of the blocks and the blank lines between them. The
    // active-briefing block and the recent-archived line do not appear at all when there is
    // nothing to show, while the other blocks write "None" or a zero count.
    EXPECT_EQ(text(), "\r\n" + rule + "\r\nBriefings\r\n" + rule + "\r\n"
                      "--- User & list settings ---\r\n"
                      "signedInUser: crew\r\n"
                      "removeBriefingsFromViewEnabled: NO\r\n"
                      "briefingsCurrentView: nil\r\n"
                      "currentBriefingFilter: off\r\n"
                      "dittoEnabled: NO\r\n"
                      "\r\nTotal briefing versions: 0\r\n\r\n"
                      "--- Briefing definitions (0) ---\r\nNone\r\n\r\n"
                      "--- Summary by state ---\r\n"
                      "\r\n--- Briefing descriptions (0) ---\r\n"
                      "\r\n--- Non-archived briefing versions (0) ---\r\nNone\r\n"
                      "--- Hidden but active (invisible in default list, blocks Activate) ---\r\nNone\r\n"
                      "--- Activate diagnostics (current ready briefings) ---\r\nNone\r\n"
                      "\r\n--- Archived briefings ---\r\nCount: 0\r\n");
}

TEST_F(CRBriefingDiagnosticsReportTest, TheSettingsLinesTellTheFilterInHoursAndThePeerStore) {
    struct Case {
        // Seconds; the hours in brackets are whole ones, cut and not rounded: 5400 / 3600 = 1.5
        // gives "1h". A negative filter reads as off.
        std::int64_t filter;
        bool ditto;
        int peers;
        const char* filterLine;
        const char* dittoLine;
    } cases[] = {
        {7200, false, 0, "currentBriefingFilter: 7200 seconds (2h)\r\n", "dittoEnabled: NO\r\n"},
        {5400, true, 0, "currentBriefingFilter: 5400 seconds (1h)\r\n", "dittoEnabled: YES, dittoConnected: NO\r\n"},
        {-5, true, 2, "currentBriefingFilter: off\r\n", "dittoEnabled: YES, dittoConnected: YES\r\n"},
    };
    for (const auto& c : cases) {
        preferences->setCurrentBriefingFilter(c.filter);
        preferences->setDittoEnabled(c.ditto);
        // The connection part appears only while the peer store is enabled, and a count above zero
        // makes it YES.
        peers = c.peers;
        auto report = text();
        EXPECT_TRUE(contains(report, c.filterLine)) << c.filter << report;
        EXPECT_TRUE(contains(report, c.dittoLine)) << c.filter << report;
    }
}

TEST_F(CRBriefingDiagnosticsReportTest, ABriefingWithoutAStateIsCountedAsUnknownAndNeverAsReady) {
    briefing(description("D1", true), "LH1", std::nullopt);
    auto report = text();
    // The state line follows the heading directly, so no other state is listed before it.
    EXPECT_TRUE(contains(report, "--- Summary by state ---\r\nState nil (unknown): 1\r\n")) << report;
    EXPECT_TRUE(contains(report, "--- Non-archived briefing versions (1) ---\r\nserverPath=/briefings/LH1, flightID=LH1"));
    EXPECT_TRUE(contains(report, "  state=nil (unknown), OFP=nil, STD=14:00\r\n")) << report;
    // A missing state does not make the briefing archived either: it stays among the non-archived
    // versions and the archive count is 0.
    EXPECT_TRUE(contains(report, "--- Activate diagnostics (current ready briefings) ---\r\nNone\r\n"));
    EXPECT_TRUE(contains(report, "Count: 0\r\n"));
}

TEST_F(CRBriefingDiagnosticsReportTest, AnotherActiveBriefingBlocksBothRolesAndIsNamedOnce) {
    auto* ready = briefing(description("D1", true), "LH1", "1");
    // State "2" makes LH2 the active briefing, which blocks LH1, whose state "1" is ready. The two
    // have different descriptions, so the block reaches across descriptions.
    briefing(description("D2", true), "LH2", "2");
    auto report = text();
    EXPECT_TRUE(contains(report, "flight LH1: activateMaster=NO [otherActiveBriefing(LH2)], "
                                 "activateSecondary=NO [otherActiveBriefing(LH2), isMasterRole]\r\n"))
        << report;
    // The detail block merges the reasons of both roles. otherActiveBriefing(LH2) applies to
    // master and secondary but is written once, and isMasterRole comes first although the
    // secondary list above has it last.
    auto block = CRBriefingDiagnosticsReport(*preferences, sources).briefingDetailBlock(*ready, *context);
    EXPECT_TRUE(contains(block, "  activateBlockReasons=isMasterRole, otherActiveBriefing(LH2)\r\n")) << block;
    EXPECT_TRUE(contains(report, "\r\n--- Active briefing (blocks Activate on other briefings) ---\r\nserverPath=/briefings/LH2"));
}

TEST_F(CRBriefingDiagnosticsReportTest, AnUnblockedMasterBriefingCanBeActivatedOnlyAsMaster) {
    auto* d = description("D1", true);
    auto* b = briefing(d, "LH1", "1");
    // The check is static and takes the context as well, because another active briefing in the
    // store can block this one.
    auto master = CRBriefingDiagnosticsReport::activationCheck(*b, CRBriefingDiagnosticsReport::Role::Master, *context);
    auto secondary = CRBriefingDiagnosticsReport::activationCheck(*b, CRBriefingDiagnosticsReport::Role::Secondary, *context);
    EXPECT_TRUE(master.possible);
    // Being master is the only obstacle for the secondary role, so exact equality also shows that
    // nothing else blocks it.
    EXPECT_EQ(secondary.reasons, std::vector<std::string>{"isMasterRole"});
    auto report = text();
    EXPECT_TRUE(contains(report, "flight LH1: activateMaster=YES, activateSecondary=NO [isMasterRole]\r\n")) << report;
    // The description line: the signed-in user is the master whatever the letter case.
    EXPECT_TRUE(contains(report, "descriptionCrID=D1, masterUser=Crew, signedInUserIsMaster=YES, isMaster=YES, "
                                 "isHidden=NO, isFinalizedOnServer=NO, versions=1, currentServerPath=/briefings/LH1, "
                                 "currentFlightID=LH1, currentState=ready/recent, "
                                 "currentBriefingDefinition=briefingDefinitionId=nil, briefingDefinition=nil\r\n"))
        << report;

    // Not downloaded, a U-update and hidden: each says so.
    b->setLocalURL_(std::nullopt);
    // The ARINC record is still attached here, so the missing local URL alone is enough for the
    // notDownloadedOrMissingArincEFF reason.
    b->setIsUUpdate(true);
    d->setIsHidden(true);
    master = CRBriefingDiagnosticsReport::activationCheck(*b, CRBriefingDiagnosticsReport::Role::Master, *context);
    // The reasons add up instead of stopping at the first one, and their order is part of the
    // expectation.
    EXPECT_EQ(master.reasons, (std::vector<std::string>{"notDownloadedOrMissingArincEFF", "isUUpdate", "isHidden"}));
}

TEST_F(CRBriefingDiagnosticsReportTest, OnlyArchivedBriefingsOfTheLast48HoursAreListedAsRecent) {
    // 49 hours before the fixed clock lies outside the 48-hour limit; NEW at 47 hours lies inside
    // it, at 12:00 - 47 h = 13:00 two days earlier.
    briefing(description("D1", false), "OLD", "7", -49);
    briefing(description("D2", false), "NEW", "7", -47);
    // An archived briefing without a departure time or a description is still counted, but it
    // cannot be recent: the total is 3 and the recent count 1.
    briefing(nullptr, "NOSTD", "7")->setScheduledTimeOfDeparture(std::nullopt);
    auto report = text();
    EXPECT_TRUE(contains(report, "--- Archived briefings ---\r\nCount: 3\r\n"
                                 "Recent archived (STD within 48h): 1\r\n"
                                 "serverPath=/briefings/NEW, flightID=NEW, STD=13:00\r\n"))
        << report;
    EXPECT_TRUE(contains(report, "State 7 (archived): 3\r\n"));
}

TEST_F(CRBriefingDiagnosticsReportTest, HiddenActiveBriefingsAndDefinitionsAreListed) {
    auto* d = description("D1", false);
    // State "3" counts as active too, so hiding its description is what moves this briefing into
    // the hidden-but-active block.
    auto* b = briefing(d, "LH9", "3");
    d->setIsHidden(true);
    auto* definition = context->insertNewObject<BriefingDefinition>(BriefingDefinition::kEntityName);
    definition->setCrID(std::string("DEF"));
    definition->setDisplayName(std::string("Long haul"));
    // The relation and the stored identifier are separate values and the detail line prints both;
    // the relation also gives linkedBriefings=1.
    b->setBriefingDefinition(definition);
    b->setBriefingDefinitionId(std::string("DEF"));
    auto report = text();
    EXPECT_TRUE(contains(report, "--- Briefing definitions (1) ---\r\ncrID=DEF, displayName=Long haul, serverPath=nil, "
                                 "downloaded=NO, linkedBriefings=1\r\n\r\n"))
        << report;
    EXPECT_TRUE(contains(report, "--- Hidden but active (invisible in default list, blocks Activate) ---\r\n"
                                 "serverPath=/briefings/LH9"))
        << report;
    EXPECT_TRUE(contains(report, "  briefingDefinitionId=DEF, briefingDefinitionCrID=DEF, briefingDefinitionServerPath=nil, "
                                 "briefingDefinitionName=Long haul, briefingDefinitionDownloaded=NO\r\n"));
    // A state text without a name of its own falls back to the same word as a missing state.
    EXPECT_EQ(CRBriefingDiagnosticsReport::briefingStateName(std::string("9")), "unknown");
}

} // namespace
} // namespace corvane
