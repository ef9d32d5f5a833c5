/*
 * Checks how a version of a flight reacts to the values a peer's document carries. Three decisions
 * are covered: whether the peer's briefing definition allows its values to be taken, how a version
 * that cannot take them is marked, and when the version active here outranks one activated
 * elsewhere. Two of them are tables whose rows build local records, wrap the peer's map in a
 * CRPeerVersionRules and compare the answer. Rows differ from their neighbours in few columns, so
 * a failing row points at the rule that moved.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "src/app/model/ModelTestSupport.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/BriefingDescription.h"
#include "core/services/CRDateFormatter.h"
#include "peersync/sharing/CRPeerVersionRules.h"

namespace corvane {
// Named: the unity build puts the suite's files into one unit.
namespace versionrulestest {

using docstore::Value;

// Stands for this device. A peer document with this name in stateChangedByUser counts as a change
// made here.
constexpr const char* kDevice = "Device A";

// A date as a document carries it, so that it reads back equal.
base::Date roundTrip(base::Date date) {
    return *CRDateFormatter::synchronizer20DateFormatterCreateDateFromString(
        CRDateFormatter::synchronizer20DateFormatterCreateStringFromDate(date));
}
std::string text(base::Date date) { return CRDateFormatter::synchronizer20DateFormatterCreateStringFromDate(date); }

class PeerVersionRules : public modeltest::StoreFixture {
protected:
    // Versions share the crID "B1" with the flight and are told apart by serverPath. modifiedAgo
    // is in seconds before now, so a larger number means an older version.
    Briefing* version(BriefingDescription* description, const std::string& serverPath, const std::string& state,
                      double modifiedAgo) {
        auto* b = context->insertNewObject<Briefing>(Briefing::kEntityName);
        b->setCrID(std::string("B1"));
        b->setServerPath(serverPath);
        b->setStateText(state);
        b->setIsUUpdate(false);
        b->setModificationDate(now().addingTimeInterval(-modifiedAgo));
        b->setBriefingDescription(description);
        return b;
    }
    BriefingDescription* flight() {
        auto* d = context->insertNewObject<BriefingDescription>(BriefingDescription::kEntityName);
        d->setCrID(std::string("B1"));
        return d;
    }
};

// Whether a version may take a peer's values as far as the briefing
// definition goes, and what it then uses.
TEST_F(PeerVersionRules, APeerOfAnotherOrMissingDefinitionIsRefused) {
    // t2 is 23 hours later than t1. Both go through the text form, because the rules compare them
    // with dates read from a document.
    const base::Date t1 = roundTrip(now().addingTimeInterval(-86400)), t2 = roundTrip(now().addingTimeInterval(-3600));
    // An empty localURL stands for a definition not downloaded here. With local "D" at t1 and a
    // peer naming "D" at t2 with id "defs/v2", a filled URL gives true and moves the id from
    // "defs/v1" to "defs/v2", while an empty URL gives false and leaves the id alone. A
    // definitionIdAfter of nullopt means the id is cleared, as happens when the peer names no id.
    // Missing or unreadable peer values, or a local side without dates, give true without a
    // switch.
    struct Case {
        const char* what;
        Value::Map peer;
        bool hasDefinition;
        std::optional<std::string> localCrID;
        std::optional<base::Date> localDate;
        std::string localURL;
        bool answer;
        std::optional<std::string> definitionIdAfter;
    } cases[] = {
        {"no definition named", {{"state", "2"}}, true, "D", t1, "defs/x", true, "defs/v1"},
        {"no readable date", {{"briefingDefinitionCRID", "D"}, {"briefingDefinitionModificationDate", "soon"}}, true,
         "D", t1, "", true, "defs/v1"},
        {"a definition named by a number", {{"briefingDefinitionCRID", 7}, {"briefingDefinitionModificationDate", text(t2)}},
         true, "D", t1, "defs/x", true, "defs/v1"},
        {"no local definition", {{"briefingDefinitionCRID", "D"}, {"briefingDefinitionModificationDate", text(t2)}},
         false, "D", t1, "defs/x", true, "defs/v1"},
        {"a local definition without dates",
         {{"briefingDefinitionCRID", "E"}, {"briefingDefinitionModificationDate", text(t2)}}, true, "D", std::nullopt,
         "defs/x", true, "defs/v1"},
        {"another definition", {{"briefingDefinitionCRID", "E"}, {"briefingDefinitionModificationDate", text(t1)}},
         true, "D", t1, "defs/x", false, "defs/v1"},
        {"a local definition without crID",
         {{"briefingDefinitionCRID", "D"}, {"briefingDefinitionModificationDate", text(t1)}}, true, std::nullopt, t1,
         "defs/x", false, "defs/v1"},
        {"the same definition and date",
         {{"briefingDefinitionCRID", "D"}, {"briefingDefinitionModificationDate", text(t1)},
          {"briefingDefinitionID", "defs/v2"}},
         true, "D", t1, "", true, "defs/v1"},
        {"another date, not downloaded here",
         {{"briefingDefinitionCRID", "D"}, {"briefingDefinitionModificationDate", text(t2)},
          {"briefingDefinitionID", "defs/v2"}},
         true, "D", t1, "", false, "defs/v1"},
        {"another date, the same id", {{"briefingDefinitionCRID", "D"}, {"briefingDefinitionModificationDate", text(t2)},
          {"briefingDefinitionID", "defs/v1"}},
         true, "D", t1, "defs/x", true, "defs/v1"},
        {"another date, on the device", {{"briefingDefinitionCRID", "D"}, {"briefingDefinitionModificationDate", text(t2)},
          {"briefingDefinitionID", "defs/v2"}},
         true, "D", t1, "defs/x", true, "defs/v2"},
        {"another date, on the device, no id named",
         {{"briefingDefinitionCRID", "D"}, {"briefingDefinitionModificationDate", text(t2)}}, true, "D", t1, "defs/x",
         true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BriefingDescription* description = flight();
        Briefing* b = version(description, "folder/v1.eff", "1", 600);
        b->setBriefingDefinitionId(std::string("defs/v1"));
        if (c.hasDefinition) {
            auto* definition = context->insertNewObject<BriefingDefinition>(BriefingDefinition::kEntityName);
            // The rows share one context, so records of earlier rows are still there. The row's
            // text is appended to keep crIDs distinct, and a row without localCrID leaves the crID
            // unset.
            if (c.localCrID) definition->setCrID(*c.localCrID + std::string(c.what)); // one per case
            definition->setModificationDate(c.localDate);
            definition->setServerPath(std::string("defs/v1"));
            if (!c.localURL.empty()) definition->setLocalURL_(c.localURL);
            b->setBriefingDefinition(definition);
        }
        // A copy, because the row is const and the crID gets the same suffix as the local one. "D"
        // still equals "D" and differs from "E" afterwards. The row that names its definition by
        // the number 7 is left as it is, since asString finds no text there.
        Value::Map peer = c.peer;
        // Each case's definition has a crID of its own, so that the look-up
        // finds that one only.
        if (auto it = peer.find("briefingDefinitionCRID"); it != peer.end() && it->second.asString())
            it->second = Value(*it->second.asString() + std::string(c.what));
        const CRPeerVersionRules rules(peer, kDevice);
        EXPECT_EQ(rules.applyPeerBriefingDefinition(*b, *context), c.answer);
        EXPECT_EQ(b->briefingDefinitionId(), c.definitionIdAfter);
        // The expected date is the local definition's t1, not the peer's t2.
        if (c.definitionIdAfter != std::optional<std::string>("defs/v1")) {
            // The switch shows the flight as changed at its definition's date.
            EXPECT_EQ(description->updatedDate(), c.localDate);
        }
    }
}

TEST_F(PeerVersionRules, AVersionThatCannotTakeThePeerValuesIsMarkedAtItsDefinitionDate) {
    const base::Date t1 = roundTrip(now().addingTimeInterval(-86400));
    BriefingDescription* description = flight();
    Briefing* b = version(description, "folder/v1.eff", "2", 600);
    auto* definition = context->insertNewObject<BriefingDefinition>(BriefingDefinition::kEntityName);
    // Only the creation date is set, so this also pins that it serves when there is no
    // modification date.
    definition->setCreationDate(t1);
    b->setBriefingDefinition(definition);
    CRPeerVersionRules::markOutOfSync(*b);
    // The mark has two halves: the flag sits on the version, the date on its flight.
    EXPECT_EQ(b->dittoOutOfSync(), true);
    EXPECT_EQ(description->updatedDate(), t1);

    // Without a definition date: now.
    Briefing* other = version(flight(), "folder/v2.eff", "1", 600);
    // Taken before the call, as a lower bound for the time that markOutOfSync reads itself.
    const base::Date before = now();
    CRPeerVersionRules::markOutOfSync(*other);
    // An ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(other->briefingDescription()->updatedDate());
    EXPECT_GE(*other->briefingDescription()->updatedDate(), before);
}

// A peer that activates a version of the flight older than the one active
// here: the active one's values are kept. Only that, and nothing else.
TEST_F(PeerVersionRules, TheLocalActiveVersionIsKeptOnlyAgainstAnOlderOneActivatedElsewhere) {
    // Keeping needs several things at once. The peer's version must be active there (state "2" or
    // "3", or isCurrentBriefing), changed on another device, known here and not the active one
    // itself. The flight's newer version must be active here too. The first row meets them all,
    // and the refusing rows each break one: with activeState "4", for example, nothing is active
    // here and the answer is false.
    struct Case {
        const char* what;
        Value::Map peer;
        const char* activeState; // of the newer version
        bool askAboutActive;      // the briefing asked about is the active one
        const char* activeCrID;
        bool keep;
    } cases[] = {
        {"an older version activated elsewhere", {{"state", "2"}, {"serverPath", "folder/v1.eff"}}, "2", false, "B1", true},
        {"activated as a copy", {{"state", "3"}, {"serverPath", "folder/v1.eff"}}, "3", false, "B1", true},
        {"made current only", {{"state", "1"}, {"isCurrentBriefing", true}, {"serverPath", "folder/v1.eff"}}, "2", false,
         "B1", true},
        {"the version's own path when the peer names none", {{"state", "2"}}, "2", false, "B1", true},
        {"changed on this device",
         {{"state", "2"}, {"serverPath", "folder/v1.eff"}, {"stateChangedByUser", kDevice}},
         "2",
         false,
         "B1",
         false},
        {"not active on the peer", {{"state", "1"}, {"serverPath", "folder/v1.eff"}}, "2", false, "B1", false},
        {"nothing active here", {{"state", "2"}, {"serverPath", "folder/v1.eff"}}, "4", false, "B1", false},
        {"asked about the active version itself", {{"state", "2"}, {"serverPath", "folder/v1.eff"}}, "2", true, "B1",
         false},
        {"the active version's own path", {{"state", "2"}, {"serverPath", "folder/v2.eff"}}, "2", false, "B1", false},
        {"a version unknown here", {{"state", "2"}, {"serverPath", "folder/v9.eff"}}, "2", false, "B1", false},
        {"another flight active here", {{"state", "2"}, {"serverPath", "folder/v1.eff"}}, "2", false, "B7", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto fresh = reopened(); // no case sees another's records
        context = fresh;
        BriefingDescription* description = flight();
        // Two versions of one flight: v1 was modified 7200 seconds ago and v2 600 seconds ago, so
        // v2 is the newer one that may be kept.
        Briefing* older = version(description, "folder/v1.eff", "7", 7200);
        Briefing* newer = version(description, "folder/v2.eff", c.activeState, 600);
        // For "B7" the active version no longer shares the crID of the older one, although both
        // hang on the same description. The answer then has to be false.
        newer->setCrID(std::string(c.activeCrID));
        description->setCurrentBriefing(newer);
        Value::Map peer = c.peer;
        // emplace adds the key only if it is absent. The row "changed on this device" therefore
        // keeps kDevice, and the others count as changed on Device B.
        peer.emplace("stateChangedByUser", "Device B");
        const CRPeerVersionRules rules(peer, kDevice);
        EXPECT_EQ(rules.shouldKeepLocalActiveVersion(c.askAboutActive ? *newer : *older, *context), c.keep);
    }
}

} // namespace versionrulestest
} // namespace corvane
