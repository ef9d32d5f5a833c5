/*
 * Writes a plain-text report on the stored briefings, meant to show why one can or cannot be
 * activated. briefingDiagnosticsText drives it: it fetches the briefings once, prints settings,
 * definitions, state counts and descriptions, and then sorts and filters that list for the
 * detailed sections. activationCheck gathers the blocking reasons and feeds both the detail blocks
 * and the short activation lines. User, peer count and clock come from callables in m_sources.
 */
#include "diagnostics/briefings/CRBriefingDiagnosticsReport.h"

#include <algorithm>
#include <set>

#include "base/AsciiCase.h"
#include "briefings/model/ArincEFF.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/BriefingQueries.h"
#include "briefings/model/BriefingSection.h"
#include "core/services/CRDateFormatter.h"
#include "core/services/CRPreferences.h"
#include "diagnostics/reports/CRAppEnvironmentReport.h"

namespace corvane {

namespace {

using Queries = coredata::BriefingQueries;

// A plain character pointer: lines that begin with a literal wrap it in std::string first, because
// two pointers cannot be added.
constexpr const char* kEnd = "\r\n";
// What counts as a recent archived briefing: departure within the last 48 hours.
constexpr double kRecentArchivedSeconds = 172800;

std::string yesNo(bool value) { return value ? "YES" : "NO"; }
// Prints a missing text as "nil" and an empty one as nothing, so the two can be told apart in the
// report.
std::string orNil(const std::optional<std::string>& text) { return text.value_or("nil"); }
std::string timeOrNil(const std::optional<base::Date>& date) {
    return date ? CRDateFormatter::utcTimeFormatter().stringFromDate(*date) : "nil";
}
std::string stateOf(Briefing& briefing) { return briefing.stateText().value_or("nil"); }
// Compares addresses: the description must point back to this very object. A briefing without a
// description is never current.
bool isCurrent(Briefing& briefing) {
    auto* description = briefing.briefingDescription();
    return description && description->currentBriefing() == &briefing;
}
// A briefing's name in a reason or line: its flight, else its path.
std::string identity(Briefing& briefing, const char* fallback) {
    if (auto flight = briefing.flightID()) return *flight;
    if (auto path = briefing.serverPath()) return *path;
    return fallback;
}
// A separator is written once out has content, which relies on parts that are not empty. The
// reason texts passed here never are.
std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (const auto& part : parts) out += (out.empty() ? "" : separator) + part;
    return out;
}
// Works on a copy and leaves the caller's order alone. Briefings that compare equal keep their
// fetched order, so the report does not shuffle them.
std::vector<Briefing*> sortedBriefings(std::vector<Briefing*> briefings) {
    std::stable_sort(briefings.begin(), briefings.end(),
                     [](Briefing* a, Briefing* b) { return CRBriefingDiagnosticsReport::briefingSortsBefore(*a, *b); });
    return briefings;
}

} // namespace

// A source may be left unset. The methods test each callable before the call and fall back to no
// user, zero peers or the system clock.
CRBriefingDiagnosticsReport::CRBriefingDiagnosticsReport(const CRPreferences& preferences, Sources sources)
    : m_preferences(preferences), m_sources(std::move(sources)) {}

// States are text codes, so "4" gives "failover copy". A missing state and a code outside the
// table both give "unknown".
std::string CRBriefingDiagnosticsReport::briefingStateName(const std::optional<std::string>& state) {
    static const std::map<std::string, std::string> names = {
        {"0", "informative"},     {"1", "ready/recent"},     {"2", "active/master"},
        {"3", "active/secondary"}, {"4", "failover copy"},   {"5", "finalized/master"},
        {"6", "finalized/secondary"}, {"7", "archived"}};
    if (!state) return "unknown";
    auto found = names.find(*state);
    return found == names.end() ? "unknown" : found->second;
}

bool CRBriefingDiagnosticsReport::briefingSortsBefore(Briefing& a, Briefing& b) {
    // A missing departure counts as the distant past, a missing path as "".
    auto da = a.scheduledTimeOfDeparture(), db = b.scheduledTimeOfDeparture();
    // Decides the case where just one departure is missing. After it both are present or both are
    // missing, and in the latter case only the path counts.
    if (da.has_value() != db.has_value()) return !da.has_value();
    if (da && db && *da != *db) return *da < *db;
    return a.serverPath().value_or("") < b.serverPath().value_or("");
}

// Orders descriptions by the departure of their current briefing. One without a current briefing
// is treated like one without a departure and comes first; crID settles ties.
bool CRBriefingDiagnosticsReport::descriptionSortsBefore(BriefingDescription& a, BriefingDescription& b) {
    auto departure = [](BriefingDescription& d) -> std::optional<base::Date> {
        auto* current = d.currentBriefing();
        return current ? current->scheduledTimeOfDeparture() : std::nullopt;
    };
    auto da = departure(a), db = departure(b);
    if (da.has_value() != db.has_value()) return !da.has_value();
    if (da && db && *da != *db) return *da < *db;
    return a.crID().value_or("") < b.crID().value_or("");
}

// Groups by state text, with "nil" as the key for a missing state. The map orders the keys as
// text, so the digits come before "nil". The groups hold the same pointers as the input and own
// nothing.
std::map<std::string, std::vector<Briefing*>> CRBriefingDiagnosticsReport::briefingsByState(
    const std::vector<Briefing*>& briefings) {
    std::map<std::string, std::vector<Briefing*>> groups;
    for (auto* briefing : briefings) groups[stateOf(*briefing)].push_back(briefing);
    return groups;
}

// Collects the reasons that speak against activation in the given role, instead of stopping at the
// first. For a current, ready briefing flagged isMaster, with nothing else in its way, Master gets
// no reason and Secondary gets only "isMasterRole".
CRBriefingDiagnosticsReport::Activation CRBriefingDiagnosticsReport::activationCheck(Briefing& briefing, Role role,
                                                                                     store::ManagedObjectContext& context) {
    Activation result;
    auto& reasons = result.reasons;
    auto* description = briefing.briefingDescription();
    if (!isCurrent(briefing)) reasons.push_back("notCurrentBriefing");
    const auto state = briefing.stateText();
    // A missing state fails this test too and prints as "stateNotReady(unknown)".
    if (state != std::optional<std::string>("1")) reasons.push_back("stateNotReady(" + briefingStateName(state) + ")");
    // canActivateBriefing answers only yes or no, so the likely cause is looked up here. Another
    // active briefing goes first, then another failover copy; the briefing itself does not count
    // as its own obstacle. If neither exists, an openable briefing gets "canActivateBlocked" in
    // state "1" and "canActivateStateMismatch" in any other, and one that cannot be opened gets
    // the last text.
    if (!Queries::canActivateBriefing(briefing)) {
        // At most one reason for the refusal, the first that holds.
        auto* active = Queries::activeBriefingInContext(context);
        auto* copy = Queries::activeBriefingCopyInContext(context);
        if (active && active != &briefing) reasons.push_back("otherActiveBriefing(" + identity(*active, "?") + ")");
        else if (copy && copy != &briefing) reasons.push_back("otherActiveFailoverCopy(" + identity(*copy, "?") + ")");
        else if (briefing.canBeOpened())
            reasons.push_back(state == std::optional<std::string>("1") ? "canActivateBlocked" : "canActivateStateMismatch");
        else reasons.push_back("notDownloadedOrMissingArincEFF");
    }
    // A missing description or flag counts as not master. Such a briefing gets a role reason for
    // Master and none for Secondary.
    const bool isMaster = description && description->isMaster().value_or(false);
    if (role == Role::Master && !isMaster) reasons.push_back("notMasterRole");
    if (role == Role::Secondary && isMaster) reasons.push_back("isMasterRole");
    if (briefing.isUUpdate().value_or(false)) reasons.push_back("isUUpdate");
    if (description && description->isHidden().value_or(false)) reasons.push_back("isHidden");
    // Derived from the list alone, so a new check only has to add its reason.
    result.possible = reasons.empty();
    return result;
}

std::string CRBriefingDiagnosticsReport::briefingDefinitionsText(store::ManagedObjectContext& context) {
    auto definitions = Queries::allBriefingDefinitionsInManagedObjectContext(context);
    // A missing crID sorts as "", ahead of the others, and equal ones keep their fetched order.
    std::stable_sort(definitions.begin(), definitions.end(), [](BriefingDefinition* a, BriefingDefinition* b) {
        return a->crID().value_or("") < b->crID().value_or("");
    });
    std::string out = "--- Briefing definitions (" + std::to_string(definitions.size()) + ") ---" + kEnd;
    // This path and the normal one both end with an empty line, which sets off the next section.
    if (definitions.empty()) return out + "None" + kEnd + kEnd;
    for (auto* definition : definitions) {
        out += "crID=" + orNil(definition->crID()) + ", displayName=" + orNil(definition->displayName()) +
               ", serverPath=" + orNil(definition->serverPath()) +
               ", downloaded=" + yesNo(definition->localURL_().has_value()) +
               ", linkedBriefings=" + std::to_string(definition->briefings().size()) + kEnd;
    }
    return out + kEnd;
}

// Returns a fragment without a line end, since it is placed inside the description line and the
// detail block. The stored ID is printed even when no definition object is linked, so a reference
// without a target shows up as an ID followed by "briefingDefinition=nil".
std::string CRBriefingDiagnosticsReport::briefingDefinitionSummary(Briefing& briefing) {
    std::string out = "briefingDefinitionId=" + orNil(briefing.briefingDefinitionId());
    if (auto* definition = briefing.briefingDefinition()) {
        out += ", briefingDefinitionCrID=" + orNil(definition->crID()) +
               ", briefingDefinitionServerPath=" + orNil(definition->serverPath()) +
               ", briefingDefinitionName=" + orNil(definition->displayName()) +
               ", briefingDefinitionDownloaded=" + yesNo(definition->localURL_().has_value());
    } else {
        out += ", briefingDefinition=nil";
    }
    return out;
}

std::string CRBriefingDiagnosticsReport::briefingDescriptionLine(BriefingDescription& description) const {
    // Without a user this is "", while a missing master below becomes "nil". The different
    // defaults keep two missing names from comparing as equal, so signedInUserIsMaster prints NO.
    // Otherwise the comparison ignores ASCII case.
    const std::string signedIn = m_sources.signedInUser ? m_sources.signedInUser().value_or("") : "";
    const std::string master = description.masterUser().value_or("nil");
    std::string out = "descriptionCrID=" + orNil(description.crID()) + ", masterUser=" + orNil(description.masterUser()) +
                      ", signedInUserIsMaster=" + yesNo(base::asciiLowercase(signedIn) == base::asciiLowercase(master)) +
                      ", isMaster=" + yesNo(description.isMaster().value_or(false)) +
                      ", isHidden=" + yesNo(description.isHidden().value_or(false)) +
                      ", isFinalizedOnServer=" + yesNo(description.isFinalizedOnServer()) +
                      ", versions=" + std::to_string(description.sortedBriefings().size());
    if (auto* current = description.currentBriefing()) {
        out += ", currentServerPath=" + orNil(current->serverPath()) + ", currentFlightID=" + orNil(current->flightID()) +
               ", currentState=" + briefingStateName(current->stateText()) +
               ", currentBriefingDefinition=" + briefingDefinitionSummary(*current);
    } else {
        out += ", currentBriefing=nil";
    }
    return out + kEnd;
}

// Describes one briefing over several lines: the first starts at the margin and the others are
// indented by two spaces, so that blocks stand apart. The description may be null, and each use of
// it here is guarded.
std::string CRBriefingDiagnosticsReport::briefingDetailBlock(Briefing& briefing, store::ManagedObjectContext& context) const {
    auto* description = briefing.briefingDescription();
    // Takes a getter as a member pointer, so the tests for a missing description and a missing
    // flag are written once. Both give NO. isFinalizedOnServer returns a plain bool and does not
    // fit this form, so it is tested separately below.
    auto descriptionFlag = [&](std::optional<bool> (BriefingDescription::*get)() const) {
        return yesNo(description && (description->*get)().value_or(false));
    };
    std::string out = "serverPath=" + orNil(briefing.serverPath()) + ", flightID=" + orNil(briefing.flightID()) +
                      ", displayName=" + orNil(briefing.displayName()) + kEnd;
    out += "  state=" + stateOf(briefing) + " (" + briefingStateName(briefing.stateText()) +
           "), OFP=" + orNil(briefing.revision()) + ", STD=" + timeOrNil(briefing.scheduledTimeOfDeparture()) + kEnd;
    out += "  crID=" + orNil(briefing.crID()) + ", guid=" + orNil(briefing.guid()) +
           ", descriptionCrID=" + (description ? orNil(description->crID()) : "nil") + kEnd;
    out += "  masterUser=" + (description ? orNil(description->masterUser()) : "nil") +
           ", isMaster=" + descriptionFlag(&BriefingDescription::isMaster) + ", isCurrent=" + yesNo(isCurrent(briefing)) +
           ", isHidden=" + descriptionFlag(&BriefingDescription::isHidden) + kEnd;
    out += "  isUUpdate=" + yesNo(briefing.isUUpdate().value_or(false)) + ", downloaded=" + yesNo(briefing.isDownloaded()) +
           ", canBeOpened=" + yesNo(briefing.canBeOpened()) + ", arincEFF=" + yesNo(briefing.arincEFF() != nullptr) + kEnd;
    out += "  isFinalizedOnServer=" + yesNo(description && description->isFinalizedOnServer()) +
           ", canActivate=" + yesNo(Queries::canActivateBriefing(briefing)) +
           ", canFinalize=" + yesNo(Queries::canFinalizeBriefing(briefing)) + kEnd;
    auto master = activationCheck(briefing, Role::Master, context);
    auto secondary = activationCheck(briefing, Role::Secondary, context);
    out += "  activateMaster=" + yesNo(master.possible) + ", activateSecondary=" + yesNo(secondary.possible) + kEnd;
    // One of the two role tests fails for every briefing, as isMaster is either true or false. So
    // "notMasterRole" or "isMasterRole" is in this line even for a briefing that can be activated
    // in its own role.
    if (!master.possible || !secondary.possible) {
        // The set drops the reasons that both roles share and sorts the rest by text, so the order
        // of the checks is lost here.
        std::set<std::string> reasons(master.reasons.begin(), master.reasons.end());
        reasons.insert(secondary.reasons.begin(), secondary.reasons.end());
        out += "  activateBlockReasons=" + joined({reasons.begin(), reasons.end()}, ", ") + kEnd;
    }
    out += "  origin=" + orNil(briefing.origin_());
    if (auto from = briefing.receivedFrom_(); from && !from->empty()) out += ", receivedFrom=" + *from;
    // The line end is added on its own because receivedFrom may be left out.
    out += kEnd;
    out += "  stateChangedByUser=" + orNil(briefing.stateChangedByUser()) +
           ", stateChangeDate=" + timeOrNil(briefing.stateChangeDate()) +
           ", downloadedAt=" + timeOrNil(briefing.updateDate_()) + kEnd;
    // The whole line is left out, not printed as nil, while dittoEnabled is off.
    if (m_preferences.dittoEnabled())
        out += "  dittoID=" + orNil(briefing.dittoID()) +
               ", dittoOutOfSync=" + yesNo(briefing.dittoOutOfSync().value_or(false)) + kEnd;
    if (description) out += "  versionCount=" + std::to_string(description->sortedBriefings().size()) + kEnd;
    out += "  " + briefingDefinitionSummary(briefing) + kEnd;
    out += "  sections=" + std::to_string(briefing.sections().size()) + kEnd;
    return out;
}

// Gives one line per briefing with the roles side by side. Unlike the detail block it keeps the
// reasons per role and in the order of the checks, for example "activateMaster=YES,
// activateSecondary=NO [isMasterRole]".
std::string CRBriefingDiagnosticsReport::activationDiagnosticsLine(Briefing& briefing, store::ManagedObjectContext& context) {
    auto part = [&](const char* label, Role role) {
        auto check = activationCheck(briefing, role, context);
        std::string out = std::string(label) + "=" + yesNo(check.possible);
        if (!check.possible) out += " [" + joined(check.reasons, ", ") + "]";
        return out;
    };
    return "flight " + identity(briefing, "unknown") + ": " + part("activateMaster", Role::Master) + ", " +
           part("activateSecondary", Role::Secondary) + kEnd;
}

std::string CRBriefingDiagnosticsReport::recentArchivedLine(Briefing& briefing) {
    return "serverPath=" + orNil(briefing.serverPath()) + ", flightID=" + orNil(briefing.flightID()) +
           ", STD=" + timeOrNil(briefing.scheduledTimeOfDeparture()) + kEnd;
}

// Assembles the whole report from top to bottom; the order of the appends is the order of the
// sections. A briefing can appear in more than one section, since each section answers its own
// question.
std::string CRBriefingDiagnosticsReport::briefingDiagnosticsText(store::ManagedObjectContext& context) const {
    const CRPreferences& p = m_preferences;
    std::string out = CRAppEnvironmentReport::appendSectionHeader("", "Briefings");
    // Fetched once and reused below, so the total, the state summary and the lists describe the
    // same set.
    const auto briefings = Queries::allBriefingsInManagedObjectContext(context);

    out += std::string("--- User & list settings ---") + kEnd;
    out += "signedInUser: " + orNil(m_sources.signedInUser ? m_sources.signedInUser() : std::nullopt) + kEnd;
    out += "removeBriefingsFromViewEnabled: " + yesNo(p.removeBriefingsFromViewEnabled()) + kEnd;
    out += "briefingsCurrentView: " + orNil(p.briefingsCurrentView()) + kEnd;
    if (auto filter = p.currentBriefingFilter(); filter > 0)
        out += "currentBriefingFilter: " + std::to_string(filter) + " seconds (" + std::to_string(filter / 3600) + "h)" +
               kEnd;
    else out += std::string("currentBriefingFilter: off") + kEnd;
    if (p.dittoEnabled()) {
        // An unset source counts as zero peers, which prints "dittoConnected: NO".
        const int peers = m_sources.connectedPeersCount ? m_sources.connectedPeersCount() : 0;
        out += "dittoEnabled: YES, dittoConnected: " + yesNo(peers > 0) + kEnd;
    } else {
        out += std::string("dittoEnabled: NO") + kEnd;
    }
    out += std::string(kEnd) + "Total briefing versions: " + std::to_string(briefings.size()) + kEnd + kEnd;

    out += briefingDefinitionsText(context);

    out += std::string("--- Summary by state ---") + kEnd;
    for (const auto& [state, group] : briefingsByState(briefings)) {
        // The key "nil" is turned back into a missing state before the name lookup, so the line
        // reads "State nil (unknown)".
        out += "State " + state + " (" + briefingStateName(state == "nil" ? std::nullopt : std::optional(state)) +
               "): " + std::to_string(group.size()) + kEnd;
    }

    auto descriptions = Queries::allBriefingDescriptionsWithArchvivedInManagedObjectContext(true, context);
    std::stable_sort(descriptions.begin(), descriptions.end(),
                     [](BriefingDescription* a, BriefingDescription* b) { return descriptionSortsBefore(*a, *b); });
    out += std::string(kEnd) + "--- Briefing descriptions (" + std::to_string(descriptions.size()) + ") ---" + kEnd;
    for (auto* description : descriptions) out += briefingDescriptionLine(*description);

    // Only state "7" is archived. A briefing without a state therefore goes to the live list, and
    // each one lands in exactly one of the two.
    const auto isArchived = [](Briefing* b) { return b->stateText() == std::optional<std::string>("7"); };
    std::vector<Briefing*> live, archived;
    for (auto* briefing : briefings) (isArchived(briefing) ? archived : live).push_back(briefing);
    live = sortedBriefings(std::move(live));
    archived = sortedBriefings(std::move(archived));

    out += std::string(kEnd) + "--- Non-archived briefing versions (" + std::to_string(live.size()) + ") ---" + kEnd;
    if (live.empty()) out += std::string("None") + kEnd;
    for (auto* briefing : live) out += briefingDetailBlock(*briefing, context) + kEnd;

    out += std::string("--- Hidden but active (invisible in default list, blocks Activate) ---") + kEnd;
    bool anyHidden = false;
    // Goes through all fetched briefings in their fetched order, not through the sorted live list.
    // Only hidden ones in state "2", "3" or "4" pass. They have already been printed as
    // non-archived; the repeat singles out those that hold up an activation without being visible.
    for (auto* briefing : briefings) {
        auto* description = briefing->briefingDescription();
        const std::string state = stateOf(*briefing);
        if (!description || !description->isHidden().value_or(false) || (state != "2" && state != "3" && state != "4"))
            continue;
        anyHidden = true;
        out += briefingDetailBlock(*briefing, context) + kEnd;
    }
    if (!anyHidden) out += std::string("None") + kEnd;

    out += std::string("--- Activate diagnostics (current ready briefings) ---") + kEnd;
    bool anyReady = false;
    for (auto* briefing : live) {
        // Only current briefings in state "1" get past this test, so "notCurrentBriefing" and
        // "stateNotReady" cannot occur in the lines below.
        if (!isCurrent(*briefing) || stateOf(*briefing) != "1") continue;
        anyReady = true;
        out += activationDiagnosticsLine(*briefing, context);
    }
    if (!anyReady) out += std::string("None") + kEnd;

    // Unlike the sections above, this one and the next vanish completely when there is nothing to
    // show.
    if (auto* active = Queries::activeBriefingInContext(context))
        out += std::string(kEnd) + "--- Active briefing (blocks Activate on other briefings) ---" + kEnd +
               briefingDetailBlock(*active, context);
    if (auto* copy = Queries::activeBriefingCopyInContext(context))
        out += std::string(kEnd) + "--- Active failover copy (blocks Activate on other briefings) ---" + kEnd +
               briefingDetailBlock(*copy, context);

    out += std::string(kEnd) + "--- Archived briefings ---" + kEnd;
    out += "Count: " + std::to_string(archived.size()) + kEnd;
    // Taken once before the loop, so every archived briefing is measured against the same moment.
    const base::Date now = m_sources.now ? m_sources.now() : base::Date::now();
    std::vector<Briefing*> recent;
    for (auto* briefing : archived) {
        auto departure = briefing->scheduledTimeOfDeparture();
        // The limit itself is included: with now at noon on Wednesday, a departure at noon on
        // Monday still counts. There is no upper limit, so a later departure counts too, and a
        // briefing without one is left out.
        if (departure && !(*departure < now.addingTimeInterval(-kRecentArchivedSeconds))) recent.push_back(briefing);
    }
    // The total count is printed in any case, the recent part only when it has entries.
    if (!recent.empty()) {
        out += "Recent archived (STD within 48h): " + std::to_string(recent.size()) + kEnd;
        for (auto* briefing : recent) out += recentArchivedLine(*briefing);
    }
    return out;
}

} // namespace corvane
