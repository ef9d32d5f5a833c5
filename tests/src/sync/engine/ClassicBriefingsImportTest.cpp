/*
 * Feeds hand-built SOAP replies to the classic briefings import and checks what the store holds
 * afterwards. The helpers build a reply from definition and briefing fragments, and the fixture
 * parses it and runs the import against its own object context. Replies within a test build on
 * each other: the store keeps its content between imports, so a later reply acts as an update, a
 * replacement or a withdrawal of what an earlier one brought. The tests cover versions and
 * definitions, active briefings, removal and refused hashes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/XMLDocument.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/BriefingQueries.h"
#include "src/app/model/ModelTestSupport.h"
#include "briefings/sync/CRBriefingSynchronizer.h"
#include "sync/engine/CRClassicBriefingsImport.h"

namespace corvane {
namespace classicimport {

using Queries = coredata::BriefingQueries;

// Each is 32 hex digits, the form the import accepts as an MD5. A different hash under the same
// CR_ID is what makes a package a new version.
const std::string kHashA = "0123456789abcdef0123456789abcdef";
const std::string kHashB = "fedcba9876543210fedcba9876543210";
const std::string kHashD = "00112233445566778899aabbccddeeff";

// The file path DEF_1.zip must match the BriefingDefinition element written by briefing(), since
// that path, not the CR_ID D1, is how a briefing names its definition.
std::string definition(const std::string& hash = kHashD) {
    return "<BriefingDefinition><CR_ID>D1</CR_ID><PackageHash>" + hash +
           "</PackageHash><FileServerPath>DEF_1.zip</FileServerPath><DisplayName>OFP</DisplayName></BriefingDefinition>";
}

// Only the id, hash, path and master flag vary, so a difference between two imports comes from
// these four alone.
std::string briefing(const std::string& crID, const std::string& hash, const std::string& path,
                     const std::string& master = "false") {
    return "<Briefing><CR_ID>" + crID + "</CR_ID><PackageHash>" + hash + "</PackageHash><IsMaster>" + master +
           "</IsMaster><FileServerPath>" + path + "</FileServerPath><DisplayName>FRA - MAD</DisplayName><FlightID>XY1" +
           "</FlightID><ModificationDate>2026-02-01T08:00:00</ModificationDate><State>1</State><BriefingDefinition>DEF_1.zip" +
           "</BriefingDefinition></Briefing>";
}

std::string reply(const std::string& definitions, const std::string& briefings) {
    return "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><GetBriefingsResponse><GetBriefingsResult>"
           "<BriefingDefinitions>" + definitions + "</BriefingDefinitions><Briefings>" + briefings +
           "</Briefings></GetBriefingsResult></GetBriefingsResponse></s:Body></s:Envelope>";
}

class ClassicBriefingsImport : public modeltest::StoreFixture {
protected:
    // Passing days sets the age limit for archived briefings; without it they are not removed by
    // age.
    CRClassicBriefingsImport::Summary import(const std::string& text, std::optional<std::int64_t> days = std::nullopt) {
        auto document = base::XMLDocument::parse(text);
        EXPECT_TRUE(document.ok());
        auto result = CRClassicBriefingsImport::import(*document, *context, days);
        EXPECT_TRUE(result.ok());
        // The ASSERT macros return without a value and cannot be used in a function that returns
        // one, so a failed import is recorded above and an empty summary handed back.
        return result.ok() ? *result : CRClassicBriefingsImport::Summary{};
    }
    // Reaches the description through the first version found for the id, so null means that no
    // version of that briefing is left.
    BriefingDescription* description(const std::string& crID = "B1") {
        auto versions = Queries::briefingsWithCRIDInManagedObjectContext(crID, *context);
        return versions.empty() ? nullptr : versions.front()->briefingDescription();
    }
};

TEST_F(ClassicBriefingsImport, NewBriefingsVersionsAndDefinitions) {
    import(reply(definition(), briefing("B1", kHashA, "XY1_F260201080000.eff", "TRUE")));
    auto* d = description();
    ASSERT_TRUE(d);
    // The reply wrote the flag as "TRUE" while other tests use "true"; both must be read as set.
    EXPECT_EQ(d->isMaster(), true);
    EXPECT_EQ(d->currentBriefing()->state(), BriefingState::Ready);
    // The briefing only named DEF_1.zip, so this shows the path was resolved to the definition
    // stored as D1.
    EXPECT_EQ(d->currentBriefing()->briefingDefinition(),
              Queries::briefingDefinitionForCRIDInManagedObjectContext("D1", *context));
    // An update package does not become current; a full one does and
    // archives the old current version.
    import(reply(definition(), briefing("B1", kHashA, "XY1_F260201080000.eff", "TRUE") +
                                   briefing("B1", kHashB, "XY1_U260201090000.eff", "TRUE")));
    // The second package is later, 09:00 against 08:00, but its path has a U where the first has
    // an F, so the later time alone does not make it current.
    EXPECT_EQ(description()->currentBriefing()->packageHash(), kHashA);
    import(reply(definition(), briefing("B1", kHashA, "XY1_F260201080000.eff", "TRUE") +
                                   briefing("B1", kHashB, "XY1_U260201090000.eff", "TRUE") +
                                   briefing("B1", kHashD, "XY1_F260202090000.eff", "TRUE")));
    EXPECT_EQ(description()->currentBriefing()->packageHash(), kHashD);
    // A new definition package replaces the definition.
    const auto before = Queries::briefingDefinitionForCRIDInManagedObjectContext("D1", *context)->objectID();
    import(reply(definition(kHashB), ""));
    auto* replaced = Queries::briefingDefinitionForCRIDInManagedObjectContext("D1", *context);
    ASSERT_TRUE(replaced);
    // Differing object ids show that a new object took the old one's place, rather than the old
    // one being given a new hash.
    EXPECT_NE(replaced->objectID(), before);
    import(reply("", ""));
    // A definition the server no longer lists is deleted, so an empty list clears them all.
    EXPECT_TRUE(Queries::allBriefingDefinitionsInManagedObjectContext(*context).empty());
}

TEST_F(ClassicBriefingsImport, ActiveVersionsStayAndTheMasterFlagMovesThem) {
    import(reply(definition(), briefing("B1", kHashA, "XY1_F260201080000.eff", "true")));
    description()->currentBriefing()->setState(BriefingState::Active);
    // Not master any more: the active briefing becomes a copy; a new version
    // of an active briefing is archived at once.
    import(reply(definition(), briefing("B1", kHashA, "XY1_F260201080000.eff", "false") +
                                   briefing("B1", kHashB, "XY1_F260203080000.eff", "false")));
    EXPECT_EQ(description()->isMaster(), false);
    EXPECT_EQ(description()->currentBriefing()->packageHash(), kHashA);
    // The reply still carries the same State element as before, so the local state is turned into
    // a copy and not overwritten by the server's.
    EXPECT_EQ(description()->currentBriefing()->state(), BriefingState::ActiveCopy);
    // Looked up by id and hash because the description's current version is still the one with
    // kHashA.
    EXPECT_EQ(Queries::briefingsWithCRIDPackageHashInManagedObjectContext("B1", kHashB, *context)->front()->state(),
              BriefingState::Archived);
}

TEST_F(ClassicBriefingsImport, RemovalOfWithdrawnBriefings) {
    struct Case {
        BriefingState state;
        bool training, imported, stays;
    };
    // Origin and training can reverse what the state alone would decide: a Ready briefing goes but
    // an imported one stays, and an Active one stays but a training one goes. Import does not
    // protect a ClosedCopy. The Archived row stays because no number of days is passed.
    const std::vector<Case> table = {
        {BriefingState::Ready, false, false, false},        {BriefingState::Informational, false, false, false},
        {BriefingState::FailoverCopy, false, false, false}, {BriefingState::Ready, false, true, true},
        {BriefingState::ClosedCopy, false, true, false},    {BriefingState::Active, false, false, true},
        {BriefingState::Active, true, false, false},        {BriefingState::Finalized, false, false, true},
        {BriefingState::Archived, false, false, true},
    };
    for (const auto& c : table) {
        import(reply(definition(), briefing("B1", kHashA, "XY1_F260201080000.eff")));
        auto* current = description()->currentBriefing();
        current->setState(c.state);
        current->setIsTraining(c.training);
        if (c.imported) current->setOrigin_(std::string(Briefing::kOriginImport));
        // Each pass stores B1, gives it the row's state and flags and saves; the next reply lists
        // only B9, which makes B1 a withdrawn briefing.
        ASSERT_TRUE(context->save().ok());
        import(reply(definition(), briefing("B9", kHashB, "XY9_F260201080000.eff")));
        EXPECT_EQ(description() != nullptr, c.stays)
            << briefingStateText(c.state) << (c.training ? " training" : "") << (c.imported ? " imported" : "");
        // A survivor must be cleared by hand, or the next row would start from a B1 that still has
        // this row's state and flags.
        if (auto* d = description()) CRBriefingSynchronizer::deleteDescriptionWithVersions(*d, *context);
        ASSERT_TRUE(context->save().ok());
    }
    // Archived ones go after removeBriefingsDays, not before and not without it.
    import(reply(definition(), briefing("B1", kHashA, "XY1_F260201080000.eff")));
    description()->currentBriefing()->changeBriefingState(BriefingState::Archived);
    ASSERT_TRUE(context->save().ok());
    import(reply(definition(), briefing("B1", kHashA, "XY1_F260201080000.eff")), 0);
    // A limit of 0 days does not mean at once: the freshly archived briefing is still there.
    EXPECT_TRUE(description());
    // Age is now 29 days against a limit of 30, so it stays; two more days make 31 and it goes.
    // The server lists B1 in all these replies, so age and not withdrawal removes it, and the same
    // reply does not bring it back.
    clock.advance(base::Duration(29 * 86400.0));
    import(reply(definition(), briefing("B1", kHashA, "XY1_F260201080000.eff")), 30);
    EXPECT_TRUE(description());
    clock.advance(base::Duration(2 * 86400.0));
    import(reply(definition(), briefing("B1", kHashA, "XY1_F260201080000.eff")), 30);
    EXPECT_FALSE(description());
}

TEST_F(ClassicBriefingsImport, AHashThatIsNoMD5IsRefused) {
    import(reply(definition(), briefing("B1", kHashA, "XY1_F260201080000.eff")));
    auto summary = import(reply(definition("../../x"), briefing("B1", "nothex", "XY1_F260202080000.eff") +
                                                          briefing("B2", "", "XY2_F260202080000.eff")));
    // One definition and two briefings make three: each bad entry is refused by itself and the
    // import as a whole still succeeds.
    EXPECT_EQ(summary.refused.size(), 3u);
    // D1 and the first version of B1 survive, so a refused entry neither replaces the stored
    // object nor counts as its withdrawal.
    EXPECT_TRUE(Queries::briefingDefinitionForCRIDInManagedObjectContext("D1", *context));
    EXPECT_EQ(Queries::briefingsWithCRIDInManagedObjectContext("B1", *context).size(), 1u);
    EXPECT_TRUE(Queries::briefingsWithCRIDInManagedObjectContext("B2", *context).empty());
}

} // namespace classicimport
} // namespace corvane
