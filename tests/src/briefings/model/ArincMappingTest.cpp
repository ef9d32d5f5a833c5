/*
 * Reads an XML mapping into groups, sections and section files, and checks the values and the
 * matching of topics against sections. The first test follows the records from the mapping down
 * and then puts one topic under several names to the sections. The second separates input that
 * gives no mapping at all from input that gives an empty one.
 */
#include <gtest/gtest.h>

#include "briefings/model/ArincMapping.h"
#include "briefings/model/ArincMappingGroup.h"
#include "briefings/model/ArincMappingSection.h"
#include "briefings/model/ArincMappingSectionFile.h"
#include "briefings/model/ArincTopic.h"
#include "src/app/model/ModelTestSupport.h"

using namespace corvane;

namespace {

class ArincMappingRead : public modeltest::StoreFixture {};

} // namespace

TEST_F(ArincMappingRead, GroupsSectionsFilesAndTopics) {
    auto mapping = ArincMapping::arincMappingWithContentsOfURLInContext(
        std::string(CORVANE_FIXTURES_DIR) + "/briefings/definition/mapping.xml", *context);
    // The checks that later lines depend on are ASSERTs: a missing mapping or a short list ends
    // the test before it is dereferenced or indexed.
    ASSERT_TRUE(mapping);
    const auto& groups = mapping->mappingGroups();
    ASSERT_EQ(groups.size(), 3u); // both "Groups" elements, in document order
    EXPECT_EQ(groups[0]->name(), "Flight");
    // A group without sections is kept, so the third group stays at index 2.
    EXPECT_EQ(groups[1]->sections().size(), 0u);
    EXPECT_EQ(groups[2]->groupID(), 3);
    auto sections = groups[0]->sections();
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[0]->sectionID(), 10);
    EXPECT_EQ(sections[2]->sectionID(), 12); // leading integer of "12x"
    EXPECT_EQ(sections[0]->crViewer(), "Web");
    ASSERT_TRUE(sections[0]->xslFile());
    EXPECT_EQ(sections[0]->xslFile()->name(), "ofp.xsl");
    EXPECT_EQ(sections[0]->mappingSectionFilesForMineType("text/css").size(), 1u);
    // A section without a stylesheet answers with null, so callers have to test the result before
    // using it.
    EXPECT_EQ(sections[1]->xslFile(), nullptr);

    EXPECT_EQ(sections[0]->mimeTypeIndex(), 0);
    EXPECT_EQ(sections[1]->mimeTypeIndex(), 7);
    // A section whose type is not recognised gets the named constant, not 0, which is a real
    // index, as the first section shows.
    EXPECT_EQ(sections[2]->mimeTypeIndex(), ArincMappingSection::kMimeTypeNotFound);
    EXPECT_EQ(groups[2]->sections()[0]->mimeTypeIndex(), 2);

    // One record serves all cases and is renamed for each, so an answer must depend on the topic's
    // present name and not on one remembered from an earlier call.
    auto* topic = context->insertNewObject<ArincTopic>(ArincTopic::kEntityName);
    struct Case { ArincMappingSection* section; const char* topic; bool want; };
    // For the second section a match on the beginning is not enough: "Weather/Charts" is accepted,
    // "Weather/Charts/Old" is not.
    for (const auto& c : std::vector<Case>{{sections[0], "FlightPlan/Operational", true},
                                          {sections[0], "Weather/Charts", true},
                                          {sections[0], "Notam/Airport", false},
                                          {sections[1], "Weather/Charts", true},
                                          {sections[1], "Weather/Charts/Old", false},
                                          {sections[2], "FlightPlan", false},
                                          {groups[2]->sections()[0], "NOTAM/Departure", true}}) {
        topic->setName(std::string(c.topic));
        EXPECT_EQ(c.section->containsTopic(*topic), c.want) << c.section->name().value_or("") << " / " << c.topic;
    }
}

TEST_F(ArincMappingRead, WhatIsNotAMapping) {
    EXPECT_FALSE(ArincMapping::initWithDataInContext("<Groups><Group", *context));
    EXPECT_FALSE(ArincMapping::arincMappingWithContentsOfURLInContext(dir / "missing.xml", *context));
    // Checked before the next document is read, because that one does yield a mapping. Neither the
    // broken XML nor the missing file may leave records behind in the context.
    EXPECT_TRUE(context->insertedObjects().empty());
    auto namespaced = ArincMapping::initWithDataInContext(
        "<Mapping xmlns=\"urn:x\"><Groups><Group groupID=\"1\"/></Groups></Mapping>", *context);
    ASSERT_TRUE(namespaced);
    // The default namespace applies to the child elements too, so the group is not taken for one
    // of the mapping's own. The document parses, hence a mapping without groups and not a failed
    // read.
    EXPECT_TRUE(namespaced->mappingGroups().empty());
}
