#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/Date.h"

namespace store {
class ManagedObjectContext;
}

namespace corvane {

class Briefing;
class BriefingDefinition;
class BriefingDescription;
class CRPreferences;

// The "Briefings" section that ends "appEnvironment.txt": the list settings,
// the briefing versions by state, every definition and description, each
// version that is not archived with its flags, those hidden but still
// active, why each ready briefing could or could not be activated, what
// blocks activation, and the archived ones. It answers the questions crews
// raise most (a briefing that cannot be activated, one that vanished, two
// devices that disagree about the master) from the device's own data.
// Reads the main context and the settings; changes nothing. Lines end in
// CR LF, booleans are "YES" / "NO", a missing value is "nil". Main thread.
class CRBriefingDiagnosticsReport {
public:
    struct Sources {
        // The signed-in user (none: nobody).
        std::function<std::optional<std::string>()> signedInUser;
        // The peers the peer store counts as connected (none: 0).
        std::function<int()> connectedPeersCount;
        // The current time (none: the system clock).
        std::function<base::Date()> now;
    };
    enum class Role { Master, Secondary };
    struct Activation {
        bool possible = false;
        std::vector<std::string> reasons;
    };

    CRBriefingDiagnosticsReport(const CRPreferences& preferences, Sources sources);

    std::string briefingDiagnosticsText(store::ManagedObjectContext& context) const;

    static std::string briefingStateName(const std::optional<std::string>& state);
    static Activation activationCheck(Briefing& briefing, Role role, store::ManagedObjectContext& context);
    static std::string briefingDefinitionsText(store::ManagedObjectContext& context);
    std::string briefingDescriptionLine(BriefingDescription& description) const;
    static std::string briefingDefinitionSummary(Briefing& briefing);
    std::string briefingDetailBlock(Briefing& briefing, store::ManagedObjectContext& context) const;
    static std::string activationDiagnosticsLine(Briefing& briefing, store::ManagedObjectContext& context);
    static std::string recentArchivedLine(Briefing& briefing);
    // State text ("nil" for none) to the briefings in it, in their order.
    static std::map<std::string, std::vector<Briefing*>> briefingsByState(const std::vector<Briefing*>& briefings);

    static bool briefingSortsBefore(Briefing& a, Briefing& b);
    static bool descriptionSortsBefore(BriefingDescription& a, BriefingDescription& b);

private:
    const CRPreferences& m_preferences;
    Sources m_sources;
};

} // namespace corvane
