/*
 * Builds small sets of briefings in a test store and checks what the briefing and
 * briefing-document queries select, count and order. The fixture's helpers insert linked objects
 * into one shared context. The first two tests fill that context, describe each query as a table
 * row with its expected names, and hand the table to runTable. The third calls the rules for
 * activating, finalising and unhiding directly, changing one condition at a time, so its
 * statements depend on the order in which they stand.
 */
#include "src/app/model/ModelTestSupport.h"

#include "briefings/model/ArincDocument.h"
#include "briefings/model/ArincEFF.h"
#include "briefings/model/ArincSubFolder.h"
#include "briefings/model/ArincTopic.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/BriefingDocument.h"
#include "briefings/model/BriefingDocumentFavorite.h"
#include "briefings/model/BriefingDocumentQueries.h"
#include "briefings/model/BriefingQueries.h"
#include "briefings/model/BriefingSection.h"

using namespace corvane;
using namespace modeltest;
using H = coredata::BriefingQueries;
using D = coredata::BriefingDocumentQueries;

namespace {

// Inside the tests the plain name BriefingQueries means this fixture, so the queries under test
// are reached through the alias H. The helpers insert into the context and hand back plain
// pointers that the tests go on modifying but do not delete.
class BriefingQueries : public StoreFixture {
protected:
    BriefingDescription* description(const std::string& crID, bool hidden, bool master) {
        auto* d = context->insertNewObject<BriefingDescription>(BriefingDescription::kEntityName);
        d->setCrID(crID);
        d->setIsHidden(hidden);
        d->setIsMaster(master);
        return d;
    }
    // The state is passed as text: in the tests below "2" is found as the active briefing and "7"
    // as archived. With a null description the briefing stands alone and is nobody's current
    // version.
    Briefing* briefing(const std::string& crID, const std::string& state, BriefingDescription* d,
                       const std::string& hash) {
        auto* b = context->insertNewObject<Briefing>(Briefing::kEntityName);
        b->setCrID(crID);
        b->setStateText(state);
        b->setPackageHash(hash);
        b->setBriefingDescription(d);
        // Linking through this helper also makes the briefing the description's current one, so a
        // second call with the same description would displace the first. A test that wants a
        // history version passes null here and calls setBriefingDescription itself.
        if (d) d->setCurrentBriefing(b);
        return b;
    }
    // Gives a briefing its package, EFF, a root sub-folder with one document
    // shown in one section, and answers the ARINC document.
    ArincDocument* load(Briefing* b, const std::string& docID, const std::string& topicName) {
        // Only the path string is stored; no package is written to disk here.
        b->setLocalURL_(std::string("/pkg/" + docID));
        auto* eff = context->insertNewObject<ArincEFF>(ArincEFF::kEntityName);
        b->setArincEFF(eff);
        auto* root = context->insertNewObject<ArincSubFolder>(ArincSubFolder::kEntityName);
        root->setTitle("root-" + docID);
        eff->setSubFolder(root);
        // The document goes into this child folder, not into the root. The root hangs directly on
        // the EFF, while the child is tied to it by its parent and by its own EFF link, so title
        // lookups can be tried at both levels.
        auto* sub = context->insertNewObject<ArincSubFolder>(ArincSubFolder::kEntityName);
        sub->setTitle("OFP");
        sub->setParentFolder(root);
        sub->setEff_(eff);
        auto* topic = context->insertNewObject<ArincTopic>(ArincTopic::kEntityName);
        topic->setName(topicName);
        auto* doc = context->insertNewObject<ArincDocument>(ArincDocument::kEntityName);
        doc->setId(docID);
        doc->setTopic(topic);
        doc->setSubFolder(sub);
        // Section and briefing document form the second route from the briefing to the ARINC
        // document, beside the EFF and its folders. The "bd-" prefix keeps the two kinds of
        // document apart in the expected names: load with "wx" yields "wx" and "bd-wx".
        auto* section = context->insertNewObject<BriefingSection>(BriefingSection::kEntityName);
        section->setBriefing(b);
        auto* bd = context->insertNewObject<BriefingDocument>(BriefingDocument::kEntityName);
        bd->setCrUIID("bd-" + docID);
        bd->setArincDocument(doc);
        bd->setSection(section);
        return doc;
    }
    // Needs a briefing that has already been through load, because front() on an empty list is
    // undefined. Repeated calls for one briefing attach their entries to the same first document.
    void favorite(Briefing* b, const std::string& name, bool isFavorite, std::optional<std::string> note) {
        auto* bd = b->allBriefingDocuments().front();
        auto* f = context->insertNewObject<BriefingDocumentFavorite>(BriefingDocumentFavorite::kEntityName);
        f->setName(name);
        f->setIsFavorite(isFavorite);
        // A missing note and an empty note are stored as different values; the clipboard test uses
        // both.
        f->setNote(note);
        f->setBriefingDocument(bd);
    }
};

} // namespace

TEST_F(BriefingQueries, BriefingsDescriptionsAndDefinitions) {
    // ACT is hidden, so its description is absent from both allBriefingDescriptions rows even
    // though it is a master.
    auto* dActive = description("ACT", true, true);
    auto* active = briefing("ACT", "2", dActive, "p-act");
    // The one load call in this test. The other five briefings stay without a package, which gives
    // the five names in unloadedBriefings and the 5 in countBriefingsMissing.
    load(active, "ofp-act", "FlightPlan/Operational");
    active->setScheduledTimeOfDeparture(days(1));
    active->setGuid(std::string("guid-act"));
    active->setDittoID(std::string("ditto-act"));
    auto* dReady = description("RDY", false, true);
    auto* ready = briefing("RDY", "1", dReady, "p-rdy");
    // Later than INF's departure at days(2), so the informative list, ordered by departure, must
    // put INF before RDY.
    ready->setScheduledTimeOfDeparture(days(3));
    ready->setModificationDate(days(-1));
    // Only the path is recorded, with no link to a definition object. That leaves RDY as the one
    // unresolved briefing, although a definition with the same path is inserted further down.
    ready->setBriefingDefinitionId(std::string("defs/a.zip"));
    auto* dArch = description("ARC", false, false);
    auto* archived = briefing("ARC", "7", dArch, "p-arc");
    archived->setScheduledTimeOfDeparture(days(-5));
    // Older than the one-day cutoff used by the state-change row, so ARC qualifies there.
    archived->setStateChangeDate(days(-4));
    // An older version of ARC kept as history: archived too but not current.
    auto* old = briefing("ARC", "7", nullptr, "p-old");
    // Sets the description without touching its current briefing, so p-arc stays current. Both
    // versions appear in allBriefings, but countBriefingsArchived expects 1.
    old->setBriefingDescription(dArch);
    old->setModificationDate(days(-9));
    // Created without a description so that linking it to dReady later leaves RDY as the current
    // briefing. INF then counts as a further version of RDY and shows up among the unloaded
    // history briefings.
    auto* informative = briefing("INF", "1", nullptr, "p-inf");
    informative->setScheduledTimeOfDeparture(days(2));
    informative->setUpdateDate_(now());
    // This flag decides the two version counts for RDY: 2 when updates are included, 1 when they
    // are not.
    informative->setIsUUpdate(true);
    auto* finalized = briefing("FIN", "5", description("FIN", false, true), "p-fin");
    // An id that is present but empty must not count as an unresolved reference: FIN is missing
    // from that row's expected names.
    finalized->setBriefingDefinitionId(std::string(""));
    auto* def = context->insertNewObject<BriefingDefinition>(BriefingDefinition::kEntityName);
    def->setCrID(std::string("DEF"));
    def->setServerPath(std::string("defs/a.zip"));
    // Has no server path, so the path lookup returns DEF alone, while both definitions can be
    // found by crID.
    auto* def2 = context->insertNewObject<BriefingDefinition>(BriefingDefinition::kEntityName);
    def2->setCrID(std::string("DEF2"));
    // INF is an update whose merge has not been made yet; RDY waits for its definition.
    informative->setBriefingDescription(dReady);

    // The row functions capture nothing and find their objects through the context they are given,
    // so they can run against a context other than the one that built the data. Expected names are
    // mostly crIDs, and a repeated name such as ARC stands for two separate briefings.
    std::vector<QueryCase> table = {
        {"allBriefings", [](auto& c) { return names(H::allBriefingsInManagedObjectContext(c)); },
         {"ACT", "RDY", "ARC", "ARC", "INF", "FIN"}},
        {"briefingsWithState", [](auto& c) { return names(H::briefingsWithStateInManagedObjectContext(BriefingState::Archived, c)); },
         {"ARC", "ARC"}},
        {"briefingsWithState none", [](auto& c) { return names(H::briefingsWithStateInManagedObjectContext(BriefingState::ClosedCopy, c)); },
         {"<none>"}},
        {"briefingsForHash", [](auto& c) { return names(H::briefingsForHashInManagedObjectContext("p-rdy", c)); },
         {"RDY"}},
        {"briefingsWithCRID packageHash", [](auto& c) {
             // Both ARC versions share the crID, so the hash is what narrows two matches to one.
             return names(H::briefingsWithCRIDPackageHashInManagedObjectContext("ARC", "p-old", c)); }, {"ARC"}},
        {"briefingsAreDownloadedNotConfirmed", [](auto& c) {
             return names(H::briefingsAreDownloadedNotConfirmed(c)); }, {"INF"}},
        {"allUnArchivedBriefings", [](auto& c) {
             // Six briefings less the two archived ARC versions leave four.
             return names(H::allUnArchivedBriefingsInManagedObjectContext(c)); }, {"ACT", "RDY", "INF", "FIN"}},
        {"briefingsWithCRID newest first", [](auto& c) {
             return names(H::briefingsWithCRIDInManagedObjectContext("ARC", c)); }, {"ARC", "ARC"}, true},
        {"briefingsForBriefingDefinitionServerPath", [](auto& c) {
             return names(H::briefingsForBriefingDefinitionServerPathWithContext("defs/a.zip", c)); }, {"RDY"}},
        {"briefingsWithUnresolvedBriefingDefinition", [](auto& c) {
             return names(H::briefingsWithUnresolvedBriefingDefinitionInManagedObjectContext(c)); }, {"RDY"}},
        {"briefingForGUID", [](auto& c) { return one(H::briefingForGUIDInManagedObjectContext("guid-act", c)); },
         {"ACT"}},
        {"briefingForDittoID", [](auto& c) { return one(H::briefingForDittoIDManagedObjectContext("ditto-act", c)); },
         {"ACT"}},
        {"activeBriefing", [](auto& c) { return one(H::activeBriefingInContext(c)); }, {"ACT"}},
        {"activeBriefingCopy", [](auto& c) { return one(H::activeBriefingCopyInContext(c)); }, {"<none>"}},
        {"informativeMasterBriefings by STD", [](auto& c) { return names(H::informativeMasterBriefingsInContext(c)); },
         {"INF", "RDY"}, true},
        {"nextBriefingToBeActivated while one is active", [](auto& c) {
             // Nothing qualifies for two reasons: ACT is already active, and neither RDY nor INF
             // has a package.
             return one(H::nextBriefingToBeActivatedInContext(c)); }, {"<none>"}},
        {"hiddenMasterBriefings", [](auto& c) { return names(H::hiddenMasterBriefingsInManagedObjectContext(c)); },
         {"<none>"}},
        {"unloadedBriefings newest first", [](auto& c) { return names(H::unloadedBriefings(c)); },
         {"RDY", "ARC", "INF", "FIN", "ARC"}, false},
        {"unloadedCurrentBriefings", [](auto& c) { return names(H::unloadedCurrentBriefingsInContext(c)); },
         {"RDY", "ARC", "FIN"}},
        {"unloadedHistoryBriefings", [](auto& c) { return names(H::unloadedHistoryBriefingsInContext(c)); },
         {"ARC", "INF"}},
        {"allBriefingsUninitialized", [](auto& c) {
             return names(H::allBriefingsUninitializedInManagedObjectContext(c)); }, {}},
        {"allUnmergedBriefingDescriptions", [](auto& c) {
             // RDY is reported because INF, an update, is attached to its description without
             // having become current.
             return names(H::allUnmergedBriefingDescriptionsInManagedObjectContext(c)); }, {"RDY"}},
        {"countBriefingsActive", [](auto& c) { return counted(H::countBriefingsActive(c)); }, {"1"}},
        {"countBriefingsRecent", [](auto& c) { return counted(H::countBriefingsRecent(c)); }, {"2"}},
        {"countBriefingsArchived (current package only)", [](auto& c) { return counted(H::countBriefingsArchived(c)); },
         {"1"}},
        {"countBriefingsFinalized", [](auto& c) { return counted(H::countBriefingsFinalized(c)); }, {"1"}},
        {"countBriefingsMissing", [](auto& c) { return counted(H::countBriefingsMissing(c)); }, {"5"}},
        {"countBriefingVersions with updates", [](auto& c) {
             // The description found is dereferenced at once, so the row relies on RDY existing in
             // the context it is given.
             return counted(H::countBriefingVersionsForBriefingDescriptionDisplayUUpdates(
                 *H::briefingDescriptionForCRIDInManagedObjectContext("RDY", c), true)); }, {"2"}},
        {"countBriefingVersions without updates", [](auto& c) {
             return counted(H::countBriefingVersionsForBriefingDescriptionDisplayUUpdates(
                 *H::briefingDescriptionForCRIDInManagedObjectContext("RDY", c), false)); }, {"1"}},
        {"briefingDescriptionForCRID", [](auto& c) {
             return one(H::briefingDescriptionForCRIDInManagedObjectContext("ARC", c)); }, {"ARC"}},
        {"briefingDescriptionsForCRID none", [](auto& c) {
             return names(H::briefingDescriptionsForCRIDInManagedObjectContext("ZZZ", c)); }, {"<none>"}},
        {"briefingDescriptionsWithState changed before", [](auto& c) {
             // The cutoff is now minus 86400 seconds, one day. ARC changed state at days(-4),
             // which is earlier, and its description is listed once despite having two archived
             // versions.
             return names(H::briefingDescriptionsWithStateStateChangeDateBeforeInManagedObjectContext(
                 BriefingState::Archived, base::Date::now().addingTimeInterval(-86400), c)); }, {"ARC"}},
        {"allBriefingDescriptions with archived, by STD descending", [](auto& c) {
             return names(H::allBriefingDescriptionsWithArchvivedInManagedObjectContext(true, c)); },
         {"RDY", "FIN", "ARC"}, false},
        {"allBriefingDescriptions without archived", [](auto& c) {
             // Compared with the row above, only ARC drops out; ACT was already left out as
             // hidden.
             return names(H::allBriefingDescriptionsWithArchvivedInManagedObjectContext(false, c)); },
         {"RDY", "FIN"}},
        {"allBriefingDefinitions", [](auto& c) { return names(H::allBriefingDefinitionsInManagedObjectContext(c)); },
         {"DEF", "DEF2"}},
        {"briefingDefinitions", [](auto& c) { return names(H::briefingDefinitionsInManagedObjectContext(c)); },
         {"DEF", "DEF2"}},
        {"briefingDefinitionForCRID", [](auto& c) {
             return one(H::briefingDefinitionForCRIDInManagedObjectContext("DEF2", c)); }, {"DEF2"}},
        {"briefingDefinitionsWithCRID", [](auto& c) {
             return names(H::briefingDefinitionsWithCRIDManagedObjectContext("DEF", c)); }, {"DEF"}},
        {"briefingDefinitionsWithServerPath", [](auto& c) {
             return names(H::briefingDefinitionsWithServerPathManagedObjectContext("defs/a.zip", c)); }, {"DEF"}},
    };
    // The reopened context is passed as a callable, so reopening happens when runTable asks for it
    // and not while the arguments are being prepared.
    runTable(table, *context, [this] { return reopened(); });
}

TEST_F(BriefingQueries, BriefingDocumentsClipboardAndArinc) {
    auto* active = briefing("ACT", "2", description("ACT", false, true), "p-act");
    load(active, "ofp", "FlightPlan/Operational");
    auto* done = briefing("FIN", "5", description("FIN", false, true), "p-fin");
    load(done, "wx", "Weather");
    // Gets no topic, folder or briefing document. It must therefore appear in allArincDocuments
    // and be the only result of the query for documents without a briefing document.
    auto* orphan = context->insertNewObject<ArincDocument>(ArincDocument::kEntityName);
    orphan->setId(std::string("orphan"));
    // The three entries for ACT share the document bd-ofp. Two of them, a1 and a3, are favorites,
    // hence the clipboard count of 2; only a1 has a non-empty note, hence the notes count of 1.
    favorite(active, "a1", true, std::string("check fuel"));
    favorite(active, "a2", false, std::string(""));
    favorite(active, "a3", true, std::nullopt);
    // Belongs to the other briefing and must not raise ACT's counts: without that restriction the
    // clipboard count would be 3.
    favorite(done, "b1", true, std::string("n"));

    std::vector<QueryCase> table = {
        {"allBriefingDocuments", [](auto& c) { return names(D::allBriefingDocumentsInManagedObjectContext(c)); },
         {"bd-ofp", "bd-wx"}},
        {"unArchivedAndUnFinalizedBriefingDocuments", [](auto& c) {
             // FIN is in state "5", finalized, so its document bd-wx is left out.
             return names(D::unArchivedAndUnFinalizedBriefingDocumentsInManagedObjectContext(c)); }, {"bd-ofp"}},
        {"briefingDocumentsForId", [](auto& c) {
             return names(D::briefingDocumentsForIdInBriefingManagedObjectContext(
                 "ofp", *H::briefingForGUIDInManagedObjectContext("g-ACT", c), c)); }, {"bd-ofp"}},
        {"countClipboardItemsForBriefing", [](auto& c) {
             return counted(D::countClipboardItemsForBriefingInManagedObjectContext(
                 *H::briefingForGUIDInManagedObjectContext("g-ACT", c), c)); }, {"2"}},
        {"countBriefingDocumentsWithNotesForBriefing", [](auto& c) {
             return counted(D::countBriefingDocumentsWithNotesForBriefing(
                 *H::briefingForGUIDInManagedObjectContext("g-ACT", c))); }, {"1"}},
        {"allArincDocuments", [](auto& c) { return names(D::allArincDocumentsInManagedObjectContext(c)); },
         {"ofp", "wx", "orphan"}},
        {"allArincDocumentsWithoutBriefingDocuments", [](auto& c) {
             return names(D::allArincDocumentsWithoutBriefingDocumentsInManagedObjectContext(c)); }, {"orphan"}},
        {"arincDocumentsForBriefing", [](auto& c) {
             return names(D::arincDocumentsForBriefingInManagedObjectContext(
                 *H::briefingForGUIDInManagedObjectContext("g-FIN", c), c)); }, {"wx"}},
        {"arincDocumentsByTopicName", [](auto& c) {
             return names(D::arincDocumentsByTopicNameInBriefingManagedObjectContext(
                 "FlightPlan/Operational", *H::briefingForGUIDInManagedObjectContext("g-ACT", c), c)); }, {"ofp"}},
        {"arincDocumentsByTopicName other briefing", [](auto& c) {
             // The topic name exists in the store, but under ACT only, so asking through FIN must
             // find nothing.
             return names(D::arincDocumentsByTopicNameInBriefingManagedObjectContext(
                 "FlightPlan/Operational", *H::briefingForGUIDInManagedObjectContext("g-FIN", c), c)); }, {}},
        {"arincTopicByName", [](auto& c) {
             // The expected name is the id of the document filed under the topic, "wx", not the
             // topic name "Weather".
             return names(D::arincTopicByNameInBriefingManagedObjectContext(
                 "Weather", *H::briefingForGUIDInManagedObjectContext("g-FIN", c), c)); }, {"wx"}},
        {"arincSubFolderByTitle below the root", [](auto& c) {
             // Both briefings have a child folder titled OFP, so the title alone would be
             // ambiguous across the store.
             return one(D::arincSubFolderByTitleInBriefingManagedObjectContext(
                 "OFP", *H::briefingForGUIDInManagedObjectContext("g-ACT", c), c)); }, {"OFP"}},
        {"arincSubFolderByTitle root", [](auto& c) {
             return one(D::arincSubFolderByTitleInBriefingManagedObjectContext(
                 "root-wx", *H::briefingForGUIDInManagedObjectContext("g-FIN", c), c)); }, {"root-wx"}},
        {"arincSubFolderByTitle of another briefing", [](auto& c) {
             // The folder exists, as the row above shows, but in FIN's package; the lookup must
             // not cross over to it.
             return one(D::arincSubFolderByTitleInBriefingManagedObjectContext(
                 "root-wx", *H::briefingForGUIDInManagedObjectContext("g-ACT", c), c)); }, {"<none>"}},
    };
    // Setting the guids after the table is built works because the row functions run only later.
    // They must be set before runTable, since the rows dereference the briefing found by guid.
    active->setGuid(std::string("g-ACT"));
    done->setGuid(std::string("g-FIN"));
    runTable(table, *context, [this] { return reopened(); });
}

// Walks through one growing set of objects: each expectation relies on the state left by the lines
// before it, so moving a block changes what is being tested.
TEST_F(BriefingQueries, ActivationFinalisationAndHiddenRepair) {
    auto* dReady = description("RDY", false, true);
    auto* ready = briefing("RDY", "1", dReady, "p1");
    // Ready but without its package: cannot be opened, so not activatable.
    EXPECT_FALSE(H::canActivateBriefing(*ready));
    // Adding the package is the only change between the refusal above and the acceptance below.
    load(ready, "r", "T");
    EXPECT_TRUE(H::canActivateBriefing(*ready));
    EXPECT_EQ(H::nextBriefingToBeActivatedInContext(*context), ready);

    // Starts hidden and not a master: the second flag is needed for the refusal to finalise, the
    // first for the repair at the end.
    auto* dActive = description("ACT", true, false);
    auto* active = briefing("ACT", "2", dActive, "p2");
    load(active, "a", "T");
    // Another briefing is active now.
    EXPECT_FALSE(H::canActivateBriefing(*ready));
    EXPECT_EQ(H::nextBriefingToBeActivatedInContext(*context), nullptr);
    // Finalising needs the master: a description whose isMaster is false refuses.
    EXPECT_FALSE(H::canFinalizeBriefing(*active));
    dActive->setIsMaster(true);
    EXPECT_TRUE(H::canFinalizeBriefing(*active));
    // The description is still a master, so the refusal that follows comes from the state alone.
    // ACT keeps state "3" for the repair below, where it still counts as active.
    active->setStateText(std::string("3"));
    EXPECT_FALSE(H::canFinalizeBriefing(*active));

    // Two hidden descriptions with active versions are made visible; nothing is saved.
    auto* dCopy = description("CPY", true, false);
    // State "4" counts as active for the repair too, and neither a package nor a master
    // description is needed: CPY has neither.
    briefing("CPY", "4", dCopy, "p3");
    // The counterexample: hidden like the other two, but its briefing is in state "1", so the
    // repair must leave it hidden.
    auto* dHiddenReady = description("HID", true, true);
    briefing("HID", "1", dHiddenReady, "p4");
    // Clears the pending inserts and edits first, so that hasChanges afterwards can only be
    // reporting what the repair changed.
    ASSERT_TRUE(context->save().ok());
    // The two are ACT in state "3" and CPY in state "4"; HID is not counted.
    EXPECT_EQ(H::repairHiddenActiveBriefingDescriptionsInManagedObjectContext(*context), 2u);
    EXPECT_EQ(dActive->isHidden(), false);
    EXPECT_EQ(dCopy->isHidden(), false);
    EXPECT_EQ(dHiddenReady->isHidden(), true);
    EXPECT_TRUE(context->hasChanges());
    // RDY is in state "1" and its description was visible from the start, so there is nothing to
    // unhide and the answer is false.
    EXPECT_FALSE(H::unhideBriefingDescriptionIfBriefingIsActive(*ready));
}
