/*
 * Judges a peer's briefing document against the versions held here: which is newer, which is the
 * same document, and whether its definition can be used. The constructor reads the identifying
 * fields once, while dates and definition fields are looked up in the document on demand. Versions
 * are ranked by their place in the flight's sorted list, and state change dates decide where the
 * local version has no place in it. The comparing methods set nothing themselves; the apply and
 * mark functions change briefings and leave the saving to their caller.
 */
#include "peersync/sharing/CRPeerVersionRules.h"

#include <algorithm>

#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/BriefingQueries.h"
#include "core/services/CRDateFormatter.h"

namespace corvane {

using docstore::Value;

namespace versionrules {

// A missing key and a value that is not text both come back as empty text, so callers need only
// test for empty.
std::string textOf(const Value::Map& document, const std::string& key) {
    auto it = document.find(key);
    if (it == document.end()) return {};
    const std::string* text = it->second.asString();
    return text ? *text : std::string();
}

// An absent state equals neither text and so counts as not active.
bool isActiveState(const std::optional<std::string>& state) {
    return state == std::string("2") || state == std::string("3");
}

// The position of the version with `serverPath` among `versions`; -1 when none.
long positionOf(const std::vector<Briefing*>& versions, const std::string& serverPath) {
    // The index follows the list's order, so two results can be compared as ages. Both callers
    // rule out empty paths first.
    for (std::size_t i = 0; i < versions.size(); ++i)
        if (versions[i]->serverPath() == serverPath) return long(i);
    return -1;
}

} // namespace versionrules

// The map is kept by reference, so it must outlive this object: the later date and definition
// lookups still read it. The other fields are copies.
CRPeerVersionRules::CRPeerVersionRules(const Value::Map& document, std::string deviceName)
    : m_document(document), m_deviceName(std::move(deviceName)), m_id(versionrules::textOf(document, "_id")),
      m_crID(versionrules::textOf(document, "crID")), m_serverPath(versionrules::textOf(document, "serverPath")),
      m_state(versionrules::textOf(document, "state")),
      m_changer(versionrules::textOf(document, "stateChangedByUser")) {
    // A missing or non-boolean flag counts as not current.
    auto current = document.find("isCurrentBriefing");
    m_current = current != document.end() && current->second.asBool().value_or(false);
}

// Only two known and equal names make a change our own. An unknown changer or an unknown device
// name counts as another device, so the peer's change is still considered.
bool CRPeerVersionRules::isChangeFromOtherDevice() const {
    return m_changer.empty() || m_deviceName.empty() || m_changer != m_deviceName;
}

bool CRPeerVersionRules::isPeerActive() const { return m_current || m_state == "2" || m_state == "3"; }

// Both dates must be present and the peer's strictly later; equal dates answer false.
bool CRPeerVersionRules::isPeerStateChangeNewer(const Briefing& briefing) const {
    auto peer = CRDateFormatter::synchronizer20DateFormatterCreateDateFromString(
        versionrules::textOf(m_document, "stateChangedDate"));
    auto local = briefing.stateChangeDate();
    return peer && local && *peer > *local;
}

// A stored document id decides alone. Without one the id is rebuilt from crID and server path, so
// "F1" and "a/b" match the document "F1-a/b". A document without an id matches nothing.
bool CRPeerVersionRules::isSameDocument(const Briefing& briefing) const {
    if (m_id.empty()) return false;
    if (briefing.dittoID() && !briefing.dittoID()->empty()) return *briefing.dittoID() == m_id;
    return briefing.crID() && briefing.serverPath() && *briefing.crID() + "-" + *briefing.serverPath() == m_id;
}

// Keeps the order of sortedBriefings, on which all position comparisons rest. A briefing without
// the update flag counts as a full version, and a null description gives an empty list.
std::vector<Briefing*> CRPeerVersionRules::fullVersions(const BriefingDescription* description) {
    std::vector<Briefing*> versions;
    if (!description) return versions;
    for (Briefing* b : description->sortedBriefings())
        if (!b->isUUpdate().value_or(false)) versions.push_back(b);
    return versions;
}

// Looks for the very object, not an equal one. With versions A, B, C the answer is true for A and
// B and false for C, and also false for a briefing outside the list, such as an update package.
bool CRPeerVersionRules::isNotNewestVersion(const Briefing& briefing) {
    auto versions = fullVersions(briefing.briefingDescription());
    auto it = std::find(versions.begin(), versions.end(), &briefing);
    return it != versions.end() && it + 1 != versions.end();
}

bool CRPeerVersionRules::isPeerVersionNewer(const Briefing& briefing) const {
    const std::string local = briefing.serverPath().value_or("");
    if (!isChangeFromOtherDevice() || m_serverPath.empty() || local.empty() || m_serverPath == local) return false;
    auto versions = fullVersions(briefing.briefingDescription());
    const long peer = versionrules::positionOf(versions, m_serverPath);
    const long mine = versionrules::positionOf(versions, local);
    // With both versions in the list their places decide: peer at 2 and local at 0 is newer, the
    // reverse is not.
    if (mine >= 0 && peer >= 0) return peer > mine;
    // The peer's version is not in the list here, so it counts as newer unless the document is
    // this briefing's own under another path.
    if (mine >= 0) return !isSameDocument(briefing);
    // The local version has no place in the list, so only the state change dates are left to
    // compare.
    return isPeerStateChangeNewer(briefing);
}

// Step 3 of the newer-version test: the document is the active version's own.
bool CRPeerVersionRules::activeTest(const Briefing& active) const {
    // Applies only while the peer no longer marks the document as current although the version is
    // still its flight's current one here.
    const BriefingDescription* description = active.briefingDescription();
    if (m_current || !description || description->currentBriefing() != &active || !isChangeFromOtherDevice())
        return false;
    // A later full version must already be on this device; the peer's state change date then has
    // the last word.
    if (!isNotNewestVersion(active)) return false;
    return isPeerStateChangeNewer(active);
}

// Nothing is compared unless the active briefing here has an active state and the same crID as the
// document.
bool CRPeerVersionRules::peerHasNewerVersion(const Briefing* local, store::ManagedObjectContext& context) const {
    Briefing* active = coredata::BriefingQueries::activeBriefingInContext(context);
    if (!active || !versionrules::isActiveState(active->stateText()) || m_crID.empty() || active->crID() != m_crID)
        return false;
    const std::string activePath = active->serverPath().value_or("");
    // A path missing on either side does not count as a difference, so such a document can still
    // reach activeTest below.
    const bool pathsDiffer = !m_serverPath.empty() && !activePath.empty() && m_serverPath != activePath;
    if (pathsDiffer) {
        // A document that already belongs to the active or the given briefing is no newer version,
        // even when its path differs.
        if (isSameDocument(*active) || (local && isSameDocument(*local))) return false;
        if (isPeerVersionNewer(*active)) return true;
    }
    if (local == active) {
        // Differing paths were settled above; activeTest is meant for a document about the active
        // version itself.
        if (pathsDiffer) return false;
        return activeTest(*active);
    }
    return false;
}

bool CRPeerVersionRules::shouldWarnPeerNewerVersion(const Briefing* local, store::ManagedObjectContext& context) const {
    if (!peerHasNewerVersion(local, context)) return false;
    // The active briefing is fetched again because the test above returns only its answer, and the
    // paths decide which rule has to confirm it.
    Briefing* active = coredata::BriefingQueries::activeBriefingInContext(context);
    if (!active) return false;
    const std::string activePath = active->serverPath().value_or("");
    if (!m_serverPath.empty() && !activePath.empty() && m_serverPath != activePath)
        return isChangeFromOtherDevice() && isPeerVersionNewer(*active);
    if (local == active) return activeTest(*active);
    return false;
}

// Example with versions v1, v2, v3 and v3 active: a peer activating v1 compares 0 with 2, and v3
// is kept. A peer version not in the list gets -1 and never holds back the change.
bool CRPeerVersionRules::shouldKeepLocalActiveVersion(const Briefing& briefing,
                                                      store::ManagedObjectContext& context) const {
    if (!isChangeFromOtherDevice() || !isPeerActive()) return false;
    Briefing* active = coredata::BriefingQueries::activeBriefingInContext(context);
    if (!active || active->crID() != briefing.crID() || active == &briefing) return false;
    if (!versionrules::isActiveState(active->stateText())) return false;
    // A document without a path is taken to speak of the given briefing's version.
    const std::string peerPath = m_serverPath.empty() ? briefing.serverPath().value_or("") : m_serverPath;
    const std::string activePath = active->serverPath().value_or("");
    if (peerPath.empty() || activePath.empty() || peerPath == activePath) return false;
    auto versions = fullVersions(active->briefingDescription());
    const long peer = versionrules::positionOf(versions, peerPath);
    const long mine = versionrules::positionOf(versions, activePath);
    return peer >= 0 && mine >= 0 && peer < mine;
}

// Sets `other` only on the last return, so true with a null `other` means there is nothing to
// switch. Another crID refuses at once; the same crID with an equal date is accepted without a
// lookup.
bool CRPeerVersionRules::checkPeerBriefingDefinition(const Briefing& briefing, store::ManagedObjectContext& context,
                                                     const BriefingDefinition** other) const {
    *other = nullptr;
    const std::string peerCrID = versionrules::textOf(m_document, "briefingDefinitionCRID");
    auto peerDate = CRDateFormatter::synchronizer20DateFormatterCreateDateFromString(
        versionrules::textOf(m_document, "briefingDefinitionModificationDate"));
    // A document that names no definition, or no readable date of it, sets
    // no condition.
    if (m_document.empty() || !m_document.count("briefingDefinitionCRID") ||
        !m_document.at("briefingDefinitionCRID").asString() || !peerDate)
        return true;
    const BriefingDefinition* local = briefing.briefingDefinition();
    if (!local) return true;
    // The creation date stands in when a definition was never modified; with neither date there is
    // nothing to compare and the peer is accepted.
    const auto localDate = local->modificationDate() ? local->modificationDate() : local->creationDate();
    if (!localDate) return true;
    if (!local->crID() || *local->crID() != peerCrID) return false;
    if (*peerDate == *localDate) return true;
    const BriefingDefinition* found =
        coredata::BriefingQueries::briefingDefinitionForCRIDInManagedObjectContext(peerCrID, context);
    if (!found || !found->localURL_() || found->localURL_()->empty()) return false;
    *other = found;
    return true;
}

bool CRPeerVersionRules::isPeerBriefingDefinitionUsable(const Briefing& briefing,
                                                        store::ManagedObjectContext& context) const {
    const BriefingDefinition* other = nullptr;
    return checkPeerBriefingDefinition(briefing, context, &other);
}

bool CRPeerVersionRules::applyPeerBriefingDefinition(Briefing& briefing, store::ManagedObjectContext& context) const {
    const BriefingDefinition* found = nullptr;
    if (!checkPeerBriefingDefinition(briefing, context, &found)) return false;
    // Usable as it stands, so the briefing stays untouched.
    if (!found) return true;
    std::optional<std::string> peerDefinitionId;
    if (auto it = m_document.find("briefingDefinitionID"); it != m_document.end() && it->second.asString())
        peerDefinitionId = *it->second.asString();
    // An equal id returns before the flight's date is touched, so repeating the same document has
    // no further effect.
    if (briefing.briefingDefinitionId() == peerDefinitionId) return true;
    briefing.setBriefingDefinitionId(peerDefinitionId);
    // Must follow the new id, from which the definition is assigned.
    briefing.assignBriefingDefinitionFromID();
    if (BriefingDescription* description = briefing.briefingDescription()) {
        auto date = found->modificationDate() ? found->modificationDate() : found->creationDate();
        if (date) description->setUpdatedDate(date);
    }
    return true;
}

void CRPeerVersionRules::markOutOfSync(Briefing& briefing) {
    briefing.setDittoOutOfSync(true);
    BriefingDescription* description = briefing.briefingDescription();
    if (!description) return;
    // The definition's modification date is preferred, then its creation date, then the present
    // time. The flag above is set even when there is no description to date.
    std::optional<base::Date> date;
    if (const BriefingDefinition* definition = briefing.briefingDefinition())
        date = definition->modificationDate() ? definition->modificationDate() : definition->creationDate();
    description->setUpdatedDate(date ? *date : base::Date::now());
}

bool CRPeerVersionRules::markActiveBriefingOutOfSync(store::ManagedObjectContext& context) {
    Briefing* active = coredata::BriefingQueries::activeBriefingInContext(context);
    if (!active) return false;
    // Read before the flag is set, because the answer at the end depends on the earlier value.
    const bool wasSet = active->dittoOutOfSync().value_or(false);
    if (!wasSet) active->setDittoOutOfSync(true);
    // Uses the briefing's own dates, not its definition's as markOutOfSync does. With a date the
    // answer is true even if the flag was already set; without one it is true only when the flag
    // is new.
    auto date = active->modificationDate() ? active->modificationDate() : active->creationDate();
    if (date) {
        if (BriefingDescription* description = active->briefingDescription()) description->setUpdatedDate(date);
        return true;
    }
    return !wasSet;
}

} // namespace corvane
