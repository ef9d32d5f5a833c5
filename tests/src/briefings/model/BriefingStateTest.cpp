/*
 * Checks the stored text of a briefing's state, a single digit from "0" to "7", and what becomes
 * of a text outside that table. Plain tests cover the conversion in both directions. A store test
 * then follows the unknown text "9" from one current briefing to the next, through XML and back,
 * until a real state change replaces it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/XMLDocument.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/BriefingState.h"
#include "briefings/model/CRBriefingStates.h"
#include "src/app/model/ModelTestSupport.h"

using namespace corvane;

namespace {

// The stored digits are data already in records, so a row that changes here would change the
// meaning of existing texts.
TEST(BriefingStateText, EveryStateHasItsStoredTextAndBack) {
    const std::vector<std::pair<BriefingState, const char*>> rows = {
        {BriefingState::Informational, "0"}, {BriefingState::Ready, "1"},        {BriefingState::Active, "2"},
        {BriefingState::ActiveCopy, "3"},    {BriefingState::FailoverCopy, "4"}, {BriefingState::Finalized, "5"},
        {BriefingState::ClosedCopy, "6"},    {BriefingState::Archived, "7"},
    };
    for (const auto& [state, text] : rows) {
        EXPECT_STREQ(briefingStateText(state), text);
        EXPECT_EQ(briefingStateFromText(std::string(text)), state) << text;
    }
    // Unknown has no digit of its own; the empty text it gives reads back as Unknown as well.
    EXPECT_STREQ(briefingStateText(BriefingState::Unknown), "");
}

// The match is exact: a leading zero, a sign or a space around a valid digit is enough to make it
// Unknown.
TEST(BriefingStateText, AnyOtherTextIsUnknown) {
    for (const std::optional<std::string>& text : std::vector<std::optional<std::string>>{
             std::nullopt, "", "8", "9", "-1", "07", " 1", "1 ", "x", "active", "\xff"})
        EXPECT_EQ(briefingStateFromText(text), BriefingState::Unknown) << text.value_or("(none)");
}

class BriefingUnknownState : public modeltest::StoreFixture {};

// A state this version does not know is read as none of the states, and the
// record keeps its text wherever the text goes on: to the next current
// version, and into the state file.
TEST_F(BriefingUnknownState, IsNoneOfTheStatesAndKeepsItsText) {
    auto* description = context->insertNewObject<BriefingDescription>(BriefingDescription::kEntityName);
    auto* old = Briefing::insertNewObjectInContext(*context);
    old->setCrID(std::string("CR-9"));
    old->setStateText(std::string("9"));
    old->setBriefingDescription(description);
    // The old briefing must be the current one first, because the handover below takes the state
    // text from it.
    description->setCurrentBriefing(old);
    EXPECT_EQ(old->state(), BriefingState::Unknown);
    EXPECT_EQ(CRBriefingStates::sortOrderForState(old->state()), 0);
    EXPECT_EQ(CRBriefingUtilities::stateTitleForBriefing(*old, ""), "");
    EXPECT_EQ(CRBriefingUtilities::stateTitleColorForBriefing(*old), std::nullopt);
    EXPECT_EQ(CRBriefingUtilities::stateIconColorForBriefing(*old), std::nullopt);

    auto* next = Briefing::insertNewObjectInContext(*context);
    next->setCrID(std::string("CR-9"));
    next->setBriefingDescription(description);
    // Moves "9" on to the new briefing as it stands and archives the old one. The new briefing was
    // given no state of its own before this.
    description->assignCurrentBriefing(next);
    EXPECT_EQ(next->stateText(), "9");
    EXPECT_EQ(old->state(), BriefingState::Archived);

    auto doc = base::XMLDocument::parse(std::string_view(next->generateBriefingXml()));
    ASSERT_TRUE(doc.ok());
    auto* back = Briefing::insertNewObjectWithXMLElementInContext(doc->rootElement(), *context);
    ASSERT_TRUE(back);
    // The text has to survive along with the state: writing Unknown's own text would have produced
    // an empty one.
    EXPECT_EQ(back->stateText(), "9");
    EXPECT_EQ(back->state(), BriefingState::Unknown);

    // A change from it is a change: stamped, and the text is the new state's.
    next->changeBriefingState(BriefingState::Ready);
    EXPECT_EQ(next->stateText(), "1");
    EXPECT_TRUE(next->stateChangeDate());
}

} // namespace
