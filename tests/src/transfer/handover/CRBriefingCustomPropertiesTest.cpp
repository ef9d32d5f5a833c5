/*
 * Checks the two text forms that travel with a briefing between devices: the property dictionary
 * that describes a version, and the XML control message that carries a command. The property tests
 * go both ways, writing a received dictionary into a Briefing and its description, then building a
 * dictionary from a Briefing. The message test writes a command, reads it back, and then feeds the
 * reader documents it must accept or refuse. The property tests use a model store, while the
 * message test works on strings alone.
 */
#include "src/app/model/ModelTestSupport.h"

#include <string>

#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/BriefingDescription.h"
#include "core/services/CRDateFormatter.h"
#include "transfer/handover/CRBriefingControlMessage.h"
#include "transfer/handover/CRBriefingCustomProperties.h"

namespace corvane {
namespace {

using Properties = base::ValueDictionary;

class BriefingCustomProperties : public modeltest::StoreFixture {
protected:
    Briefing* briefing() {
        auto* b = Briefing::insertNewObjectInContext(*context);
        // Master user and master mark are written to the description, not to the briefing, so a
        // briefing without one could not show them.
        auto* d = context->insertNewObject<BriefingDescription>(BriefingDescription::kEntityName);
        b->setBriefingDescription(d);
        // A value set beforehand, so that a test can tell "written empty" from "left alone".
        b->setComment(std::string("from the package"));
        return b;
    }
};

TEST_F(BriefingCustomProperties, TheSizeIsASignedDecimalOrNothing) {
    // One sign may lead, and the rest must be digits to the very end, so "12a" and " 1" give 0
    // instead of a partial number. The largest signed 64-bit value is kept, while the twenty nines
    // overflow and give 0; they are not cut down to the maximum.
    const std::vector<std::pair<std::string, std::int64_t>> table = {
        {"12345", 12345}, {"+7", 7}, {"-3", -3}, {"12a", 0}, {"", 0}, {"+", 0}, {" 1", 0},
        {"99999999999999999999", 0}, {"9223372036854775807", 9223372036854775807LL}};
    for (const auto& [text, size] : table) {
        SCOPED_TRACE(text);
        EXPECT_EQ(CRBriefingCustomProperties::packageSizeFromText(text), size);
    }
}

TEST_F(BriefingCustomProperties, AReceivedVersionTakesTheTextsItIsGiven) {
    // Two definitions, so that the result shows which one wins: "DEF" is named by the properties,
    // "OWN" is linked to the briefing already. The id text follows the properties and the link
    // stays.
    auto* definition = context->insertNewObject<BriefingDefinition>(BriefingDefinition::kEntityName);
    definition->setCrID(std::string("DEF"));
    auto* own = context->insertNewObject<BriefingDefinition>(BriefingDefinition::kEntityName);
    own->setCrID(std::string("OWN"));

    Briefing* b = briefing();
    b->setBriefingDefinition(own);
    const auto departure = *CRDateFormatter::synchronizer20DateFormatterCreateDateFromString("2024-03-05 14:15:00");
    // Set before the import, because only an existing date can show that an empty text does not
    // clear it.
    b->setScheduledTimeOfDeparture(departure);
    // Good and bad values are mixed in one dictionary on purpose: a value that cannot be used is
    // skipped on its own and does not stop the others from being taken.
    const Properties properties{
        {"FlightNumber", base::Value("XY1234")},
        {"DepartureAt", base::Value("")},
        {"CreatedAt", base::Value("not a date")},
        {"DownloadedAt", base::Value("2024-03-04 10:00:00")},
        {"BriefingServerGuid", base::Value("1234_2024-03-05 14:15")},
        {"BriefingDefinitionGuid", base::Value("DEF")},
        {"BriefingStatus", base::Value("9")},
        {"MasterUserName", base::Value("Crew")},
        {"DisplayName", base::Value(std::int64_t(5))},
        {"SourceFileName", base::Value("../../x")},
        {"BriefingVersionSize", base::Value("+7")},
        {"DittoID", base::Value("ditto-1")},
    };
    CRBriefingCustomProperties::assignCustomPropertiesDictionaryValuesWithDictionary(properties, *b, std::string("crew"));
    EXPECT_EQ(b->flightID(), "XY1234");
    EXPECT_EQ(b->scheduledTimeOfDeparture(), departure);  // an empty date leaves it
    EXPECT_EQ(b->creationDate(), std::nullopt);           // no date of the REST form leaves it
    ASSERT_TRUE(b->updateDate_());
    EXPECT_EQ(CRDateFormatter::synchronizer20DateFormatterCreateStringFromDate(*b->updateDate_()), "2024-03-04 10:00:00");
    EXPECT_EQ(b->crID(), "1234_2024-03-05 14:15");
    EXPECT_EQ(b->briefingDefinitionId(), "DEF");
    EXPECT_EQ(b->briefingDefinition(), own);  // found, but the version has one already
    EXPECT_EQ(b->stateText(), std::nullopt);  // "9" is no state
    EXPECT_EQ(b->briefingDescription()->masterUser(), "Crew");
    EXPECT_EQ(b->briefingDescription()->isMaster(), true);  // the signed-in user, in other letter case
    EXPECT_EQ(b->displayName(), std::nullopt);               // not a text
    EXPECT_EQ(b->serverPath(), std::nullopt);                // a path is never taken
    EXPECT_EQ(b->packageSize(), 7);
    EXPECT_EQ(b->comment(), "");  // absent: written empty
    EXPECT_EQ(b->dittoID(), "ditto-1");
    EXPECT_EQ(b->dittoOutOfSync(), false);
    // No property supplies this date; the assignment sets it itself.
    EXPECT_TRUE(b->modificationDate());

    // Nobody signed in: the description is not marked.
    Briefing* other = briefing();
    CRBriefingCustomProperties::assignCustomPropertiesDictionaryValuesWithDictionary(
        {{"MasterUserName", base::Value("crew")}, {"BriefingStatus", base::Value("2")}}, *other, std::nullopt);
    // The name matches the sender's "crew", but with no user to compare it with, the mark must not
    // become true. The state is still taken, so a missing user does not end the assignment early.
    EXPECT_NE(other->briefingDescription()->isMaster(), true);
    EXPECT_EQ(other->stateText(), "2");
}

TEST_F(BriefingCustomProperties, ASentVersionDescribesItself) {
    Briefing* b = briefing();
    EXPECT_FALSE(CRBriefingCustomProperties::customPropertiesForBriefing(*b));  // no package hash
    // The hash is the precondition for describing a version: the same call gave nothing one line
    // earlier.
    b->setPackageHash(std::string("0123456789abcdef0123456789abcdef"));
    b->setDisplayName(std::string("FRA - MAD"));
    b->setServerPath(std::string("XY1234.eff"));
    b->changeBriefingState(BriefingState::Active);
    b->briefingDescription()->setMasterUser(std::string("crew"));
    auto properties = CRBriefingCustomProperties::customPropertiesForBriefing(*b);
    ASSERT_TRUE(properties);
    const auto text = [&](const char* key) { return CRBriefingCustomProperties::text(*properties, key); };
    EXPECT_EQ(text("FlightNumber"), std::nullopt);
    // The name offered for the file is the package hash plus ".eff". The briefing's own server
    // path travels separately, as SourceFileName.
    EXPECT_EQ(text("FileServerPath"), "0123456789abcdef0123456789abcdef.eff");
    // No size was set on this briefing, and the key is still written, as "0". An unset flight
    // number, by contrast, leaves its key out.
    EXPECT_EQ(text("BriefingVersionSize"), "0");
    EXPECT_EQ(text("BriefingStatus"), "2");
    EXPECT_EQ(text("MasterUserName"), "crew");
    // This key carries the display name, not an airport code.
    EXPECT_EQ(text("DepartureAirportIcao"), "FRA - MAD");
    EXPECT_EQ(text("SourceFileName"), "XY1234.eff");
    // 36 characters is the length of a UUID written with its hyphens. The key is made anew on each
    // call, so two descriptions of the same briefing differ in it.
    EXPECT_EQ(text("BriefingResolveKey")->size(), 36u);
    EXPECT_NE(text("BriefingResolveKey"),
              CRBriefingCustomProperties::text(*CRBriefingCustomProperties::customPropertiesForBriefing(*b),
                                               "BriefingResolveKey"));
}

TEST(BriefingControlMessage, ReadsTheCommandAndRefusesWhatIsNotOne) {
    const auto written = CRBriefingControlMessage::make(CRBriefingControlMessage::kEditActiveBriefing,
                                                        std::string("<Briefing><CR_ID>A&amp;B</CR_ID></Briefing>"));
    EXPECT_EQ(written.rfind("<?xml", 0), 0u);
    auto read = CRBriefingControlMessage::read(written);
    ASSERT_TRUE(read.ok()) << read.error().debugDescription();
    EXPECT_EQ(read->command, "editActiveBriefing");
    // The id went in escaped as A&amp;B and must come out as plain text, ready to compare with a
    // stored crID.
    EXPECT_EQ(read->briefingCRID, "A&B");

    struct Case {
        const char* name;
        std::string text;
        bool ok;
    };
    // Well-formed XML with a command inside 40 nested elements, so the depth is the only ground
    // for refusing it.
    std::string deep;
    for (int i = 0; i < 40; ++i) deep += "<a>";
    deep += "<Command>x</Command>";
    for (int i = 0; i < 40; ++i) deep += "</a>";
    // The command counts by its local name at any level, whatever prefix it has. The "too long"
    // text is well-formed too: kMaxBytes letters fit the limit by themselves, and the tags around
    // them take the document over it.
    const std::vector<Case> cases = {
        {"command anywhere, any prefix", "<m:X xmlns:m=\"urn:x\"><m:Y><m:Command>wantEditActiveBriefing</m:Command></m:Y></m:X>", true},
        {"no command", "<CRMessage><Other>x</Other></CRMessage>", false},
        {"empty command", "<CRMessage><Command/></CRMessage>", false},
        {"not XML", "wantEditActiveBriefing", false},
        {"too deep", deep, false},
        {"too long", "<CRMessage><Command>" + std::string(CRBriefingControlMessage::kMaxBytes, 'x') + "</Command></CRMessage>",
         false},
        // Never loaded: the reference stays unresolved and the document is refused.
        {"external entity", "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/hostname\">]><CRMessage><Command>a&e;</Command></CRMessage>",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = CRBriefingControlMessage::read(c.text);
        EXPECT_EQ(result.ok(), c.ok);
        if (!result.ok()) {
            // Whatever the cause, a refusal comes as an error of the message's own domain, so a
            // caller needs to know only that one.
            EXPECT_EQ(result.error().domain(), CRBriefingControlMessage::kErrorDomain);
        }
    }
}

} // namespace
} // namespace corvane
