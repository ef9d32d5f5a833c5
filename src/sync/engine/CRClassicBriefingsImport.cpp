/*
 * Brings the local briefings and their definitions in line with a server reply. Definitions are
 * handled first, so that briefings read afterwards can find them; then briefings are added,
 * versioned or updated, withdrawn and expired ones are deleted, and lost definition links are
 * repaired. CR_ID says which record an entry means, and PackageHash whether its content changed.
 * All steps work on the one context handed in, which is saved once at the end.
 */
#include "sync/engine/CRClassicBriefingsImport.h"

#include <algorithm>
#include <set>

#include "base/AsciiCase.h"
#include "base/Date.h"
#include "base/FileUtils.h"
#include "base/XMLDocument.h"
#include "base/XMLElement.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/CRBriefingStates.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/BriefingQueries.h"
#include "briefings/model/CRBriefingUtilities.h"
#include "briefings/sync/CRBriefingSynchronizer.h"
#include "log/Log.h"
#include "store/ManagedObjectContext.h"

namespace corvane {

namespace {

using Queries = coredata::BriefingQueries;

// The text of the last child of that name (the import's own reading).
std::string lastChildText(const base::XMLElement& element, const char* name) {
    // Stays empty when there is no such child, so callers treat a missing element like an empty
    // one.
    std::string text;
    for (const auto& child : element.children())
        if (child.localName() == name) text = child.stringValue();
    return text;
}

// A null briefing is in no state, which lets callers pass currentBriefing() unchecked.
bool inState(const Briefing* briefing, std::initializer_list<BriefingState> states) {
    if (!briefing) return false;
    const auto state = briefing->state();
    for (BriefingState s : states)
        if (state == s) return true;
    return false;
}

void createDefinition(const base::XMLElement& element, store::ManagedObjectContext& context) {
    auto* definition = BriefingDefinition::insertNewObjectWithXMLElementInContext(element, context);
    if (!definition || !definition->serverPath()) return;
    // Briefings that name this server path are moved to the new definition, with their sections
    // reset first. This is how briefings get linked again after import has deleted and replaced a
    // changed definition.
    for (auto* b : Queries::briefingsForBriefingDefinitionServerPathWithContext(*definition->serverPath(), context)) {
        b->resetSections();
        b->setBriefingDefinition(definition);
    }
}

// Handles an entry whose package is already here: the metadata is read again, but the device keeps
// its own state.
void updateMetadata(Briefing& briefing, const base::XMLElement& element, bool isMaster) {
    auto* description = briefing.briefingDescription();
    if (!description) return;
    // Once the current version is finalised, closed or archived, nothing of the description or its
    // versions is touched.
    if (inState(description->currentBriefing(),
                {BriefingState::Finalized, BriefingState::ClosedCopy, BriefingState::Archived}))
        return;
    // Taken before the read, which may overwrite both the state and the definition id.
    const auto kept = briefing.stateText();
    const auto definitionBefore = briefing.briefingDefinitionId();
    briefing.readFromXMLElement(element);
    const auto definitionAfter = briefing.briefingDefinitionId();
    // When both ids are present, the other versions that can be opened follow the new one: if this
    // briefing went from "D1" to "D2", an openable sibling on "D1" is set to "D2" and linked
    // again. Versions that can't be opened keep theirs.
    if (definitionBefore && !definitionBefore->empty() && definitionAfter && !definitionAfter->empty())
        for (auto* other : description->briefings())
            if (other->canBeOpened() && other->briefingDefinitionId() != definitionAfter) {
                other->setBriefingDefinitionId(definitionAfter);
                other->assignBriefingDefinitionFromID();
            }
    // The device's state stays, as the text it had (known or not); when the
    // server's differed, the list regroups the version by it.
    const auto server = briefing.stateText();
    briefing.setStateText(kept);
    // The kept state is already back in place, so the sort order is computed from the device's
    // state and not from the server's.
    if (kept && server != kept && description->currentBriefing() == &briefing)
        description->setSortOrder(CRBriefingStates::sortOrderForState(briefing.state()));
    // An unset flag counts as false. When the flag changes, the description is shown again and the
    // state follows: losing master turns Active into ActiveCopy, gaining it does the reverse, and
    // other states stay.
    if (description->isMaster().value_or(false) != isMaster) {
        description->setIsMaster(isMaster);
        description->setIsHidden(false);
        if (!isMaster && inState(&briefing, {BriefingState::Active}))
            briefing.changeBriefingState(BriefingState::ActiveCopy);
        else if (isMaster && inState(&briefing, {BriefingState::ActiveCopy}))
            briefing.changeBriefingState(BriefingState::Active);
    }
    // The matched version need not be the current one, so the current one is adjusted separately.
    // This runs even when the flag did not change, which corrects a state that disagrees with it.
    if (auto* current = description->currentBriefing()) {
        if (isMaster && inState(current, {BriefingState::ActiveCopy}))
            current->changeBriefingState(BriefingState::Active);
        else if (!isMaster && inState(current, {BriefingState::Active}))
            current->changeBriefingState(BriefingState::ActiveCopy);
    }
}

// Adds a changed package as a further version of a known briefing. `known` must not be empty.
// Gives null, adding nothing, when there is no description or the current version is finalised,
// archived or closed.
Briefing* addVersion(const std::vector<Briefing*>& known, const base::XMLElement& element, bool isUpdate,
                     store::ManagedObjectContext& context) {
    auto* description = known.front()->briefingDescription();
    if (!description) return nullptr;
    auto* current = description->currentBriefing();
    if (inState(current, {BriefingState::Finalized, BriefingState::Archived, BriefingState::ClosedCopy}))
        return nullptr;
    auto* briefing = Briefing::insertNewObjectWithXMLElementInContext(element, context);
    if (!briefing) return nullptr;
    briefing->setBriefingDescription(description);
    // A version in use is not replaced: the new one goes straight to Archived. Otherwise it
    // becomes the current one, unless it is an update; with a Ready current version, an update is
    // added beside it and the Ready one stays current.
    if (inState(current, {BriefingState::FailoverCopy, BriefingState::Active, BriefingState::ActiveCopy}))
        briefing->changeBriefingState(BriefingState::Archived);
    else if (!isUpdate)
        description->assignCurrentBriefing(briefing);
    briefing->setOrigin_(std::string(Briefing::kOriginService));
    briefing->setIsUUpdate(isUpdate);
    return briefing;
}

// Creates the description and its first version together, each pointing at the other.
Briefing* addNewBriefing(const base::XMLElement& element, bool isMaster, bool isUpdate,
                         store::ManagedObjectContext& context) {
    auto* description = context.insertNewObject<BriefingDescription>(BriefingDescription::kEntityName);
    auto* briefing = Briefing::insertNewObjectWithXMLElementInContext(element, context);
    // The description was inserted first, so it is taken out again and no description without a
    // briefing stays behind.
    if (!briefing) {
        (void)context.deleteObject(description);
        return nullptr;
    }
    description->setIsMaster(isMaster);
    description->setIsHidden(false);
    description->setCrID(briefing->crID());
    briefing->setBriefingDescription(description);
    description->setCurrentBriefing(briefing);
    // A new briefing starts as Ready, whatever state the element carried.
    briefing->setState(BriefingState::Ready);
    // The list groups by the description's sort order.
    description->setSortOrder(CRBriefingStates::sortOrderForState(BriefingState::Ready));
    briefing->setOrigin_(std::string(Briefing::kOriginService));
    briefing->setIsUUpdate(isUpdate);
    return briefing;
}

std::string repairText(const Briefing& b) {
    return "flightID:" + b.flightID().value_or("-") + " crID:" + b.crID().value_or("-") +
           " briefingDefinitionId:" + b.briefingDefinitionId().value_or("-");
}

} // namespace

// Applies the whole reply to `context`. Entries with a bad hash are listed in the summary and
// skipped without failing the import; a failed save is what returns an error.
base::Result<CRClassicBriefingsImport::Summary> CRClassicBriefingsImport::import(
    const base::XMLDocument& reply, store::ManagedObjectContext& context,
    std::optional<std::int64_t> removeBriefingsDays) {
    Summary summary;
    // ---- definitions
    std::set<std::string> serverDefinitions, refusedDefinitions;
    if (auto elements = reply.nodesForXPath("//*[local-name()='BriefingDefinitions']/*[local-name()='BriefingDefinition']")) {
        for (const auto& element : *elements) {
            const std::string crID = lastChildText(element, "CR_ID");
            const std::string hash = lastChildText(element, "PackageHash");
            // Noted before the hash check, so a refused entry still counts as present on the
            // server and its local copy is not deleted below.
            if (!crID.empty()) serverDefinitions.insert(crID);
            if (!base::FileUtils::isHexHash(hash)) {
                summary.refused.push_back("definition " + crID + ": the package hash '" + hash +
                                          "' is not 32 hex digits");
                refusedDefinitions.insert(crID);
                continue;
            }
            auto locals = Queries::briefingDefinitionsWithCRIDManagedObjectContext(crID, context);
            // An unknown definition is created and one with another hash is replaced; both count
            // under `definitions`. An equal hash leaves the local one alone.
            if (locals.empty()) {
                createDefinition(element, context);
                ++summary.definitions;
            } else if (locals.front()->packageHash() != std::optional<std::string>(hash)) {
                (void)context.deleteObject(locals.front());
                // Lets the context process the deletion before a successor with the same CR_ID is
                // inserted and briefings are linked to it.
                context.processPendingChanges();
                createDefinition(element, context);
                ++summary.definitions;
            }
        }
    }
    for (auto* local : Queries::allBriefingDefinitionsInManagedObjectContext(context)) {
        const auto crID = local->crID().value_or("");
        // A local definition without a CR_ID can't match, since empty ids are not put in the set,
        // so it is deleted as well.
        if (serverDefinitions.count(crID)) continue;
        (void)context.deleteObject(local);
        ++summary.deleted;
    }
    context.processPendingChanges();

    // ---- briefings
    std::set<std::string> serverBriefings, localBriefings;
    // Collected before the loop adds anything, so the withdrawal step looks at briefings that were
    // here before this reply.
    for (auto* b : Queries::allBriefingsInManagedObjectContext(context))
        if (auto id = b->crID(); id && !id->empty()) localBriefings.insert(*id);
    if (auto elements = reply.nodesForXPath("//*[local-name()='Briefings']/*[local-name()='Briefing']")) {
        for (const auto& element : *elements) {
            const std::string crID = lastChildText(element, "CR_ID");
            const std::string hash = lastChildText(element, "PackageHash");
            // Anything but "true" in some letter case, a missing element included, means not
            // master.
            const bool isMaster = base::asciiEqualsIgnoringCase(lastChildText(element, "IsMaster"), "true");
            const std::string path = lastChildText(element, "FileServerPath");
            const bool isUpdate = !path.empty() && CRBriefingUtilities::updateTypeFromServerPath(path) == "U";
            const bool training = !path.empty() && CRBriefingUtilities::isTypeTraining(path);
            // As with definitions, a refused briefing counts as present and is not withdrawn.
            if (!crID.empty()) serverBriefings.insert(crID);
            if (!base::FileUtils::isHexHash(hash)) {
                summary.refused.push_back("briefing " + crID + ": the package hash '" + hash + "' is not 32 hex digits");
                continue;
            }
            // The id and hash choose the path. With "B7" stored under hash H1, a reply with H1
            // refreshes the metadata and one with H2 adds a version; an id not stored yet gets a
            // new description.
            auto known = Queries::briefingsWithCRIDInManagedObjectContext(crID, context);
            Briefing* result = nullptr;
            if (known.empty()) {
                result = addNewBriefing(element, isMaster, isUpdate, context);
                if (result) ++summary.newDescriptions;
            } else {
                auto same = std::find_if(known.begin(), known.end(),
                                         [&](Briefing* b) { return b->packageHash() == std::optional<std::string>(hash); });
                if (same != known.end()) {
                    result = *same;
                    updateMetadata(*result, element, isMaster);
                    // Counts the match, even where updateMetadata left the briefing as it was.
                    ++summary.updated;
                } else {
                    result = addVersion(known, element, isUpdate, context);
                    if (result) ++summary.newVersions;
                }
            }
            // Null when the new version or briefing was not added. A matched version gets the
            // training flag even if its other metadata was left alone.
            if (result) result->setIsTraining(training);
        }
    }
    // Withdrawn: by the state of the current version.
    for (const auto& crID : localBriefings) {
        if (serverBriefings.count(crID)) continue;
        auto versions = Queries::briefingsWithCRIDInManagedObjectContext(crID, context);
        if (versions.empty()) continue;
        auto* description = versions.front()->briefingDescription();
        if (!description) continue;
        auto* current = description->currentBriefing();
        // A closed copy goes. Informational, Ready and FailoverCopy go unless the description
        // contains imported briefings, and that holds for training too. In other states, Active
        // for example, only training is removed. Without a current version the description stays.
        bool remove = false;
        if (inState(current, {BriefingState::ClosedCopy}))
            remove = true;
        else if (inState(current, {BriefingState::Informational, BriefingState::Ready, BriefingState::FailoverCopy}))
            remove = !description->containsImportedBriefings();
        else if (current && current->isTraining().value_or(false))
            remove = true;
        if (!remove) continue;
        CRBriefingSynchronizer::deleteDescriptionWithVersions(*description, context);
        ++summary.deleted;
    }
    // A missing, zero or negative number of days turns the clean-up off. With 30, descriptions are
    // removed whose Archived state dates from before 30 * 86400 = 2,592,000 seconds ago.
    if (removeBriefingsDays && *removeBriefingsDays > 0) {
        const auto before = base::Date::now().addingTimeInterval(-double(*removeBriefingsDays) * 86400.0);
        for (auto* description : Queries::briefingDescriptionsWithStateStateChangeDateBeforeInManagedObjectContext(
                 BriefingState::Archived, before, context)) {
            CRBriefingSynchronizer::deleteDescriptionWithVersions(*description, context);
            ++summary.deleted;
        }
    }
    // ---- repair of lost definition links
    auto unresolved = Queries::briefingsWithUnresolvedBriefingDefinitionInManagedObjectContext(context);
    // Runs after definitions were added and deleted, so a link can resolve to one that came with
    // this reply.
    if (!unresolved.empty()) {
        std::string all;
        for (auto* b : unresolved) all += (all.empty() ? "" : ", ") + repairText(*b);
        LOG_ERROR("found %ld briefing(s) with unresolved briefingDefinition (briefingDefinitionId set, "
                  "briefingDefinition relationship nil): %@",
                  static_cast<long>(unresolved.size()), all);
        // A briefing that still finds no definition is logged and kept; it doesn't fail the
        // import.
        for (auto* b : unresolved) {
            b->assignBriefingDefinitionFromID();
            if (b->briefingDefinition())
                LOG_INFO("repair SUCCEEDED: %@", repairText(*b));
            else
                LOG_ERROR("repair FAILED, still no local BriefingDefinition matching serverPath: %@", repairText(*b));
        }
    }
    // Single save for all steps above: either the whole import is stored, or the rollback drops it
    // and the caller gets the save error in place of a summary. Unsaved changes already in the
    // context share that fate, so callers should hand in one without unrelated edits.
    if (context.hasChanges()) {
        if (auto saved = context.save(); !saved.ok()) {
            context.rollback();
            return saved.error();
        }
    }
    return summary;
}

} // namespace corvane
