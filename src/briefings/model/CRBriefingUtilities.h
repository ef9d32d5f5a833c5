#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/Date.h"

namespace corvane {

class Briefing;
class BriefingDefinition;
class CRContainerPaths;
class CRLogger;
struct CRBriefingStateColor;

// Small services around the briefing record: its badge, its temporary
// folder, the type code and time in a package's server name, flight plan
// numbers and the synchronisation log entries.
class CRBriefingUtilities {
public:
    // `failoverCopyTitle` is the setting of that name.
    static std::string stateTitleForBriefing(const Briefing& briefing, const std::string& failoverCopyTitle);
    static std::optional<CRBriefingStateColor> stateTitleColorForBriefing(const Briefing& briefing);
    static std::optional<CRBriefingStateColor> stateIconColorForBriefing(const Briefing& briefing);

    // Prepares the folder the briefing screens show: the package's files are
    // copied in only when the folder is new (the crew's edits stay), the
    // definition's files are linked and the app's scripts and pages renewed
    // each time. `cssThemes` is the theme style text.
    static void updateTemporaryFolderForBriefing(const CRContainerPaths& paths, const Briefing& briefing,
                                                 const std::string& cssThemes = {});
    static void copyBriefingFilesToWorkingFolder(const CRContainerPaths& paths, const Briefing& briefing,
                                                 const std::string& folder);
    static void linkBriefingDefinitionFilesToWorkingFolder(const CRContainerPaths& paths,
                                                           const BriefingDefinition* definition,
                                                           const std::string& folder);

    // The first type code ("F" or "U", then 12 digits) of a server name.
    static std::string updateTypeFromServerPath(const std::string& path);
    static bool isTypeTraining(const std::string& path);
    // The UTC time of the first type code; none without one or for digits
    // that are no time.
    static std::optional<base::Date> modificationDateFromServerPath(const std::string& path);
    // Every type code (of either case) becomes "F" with the first code's digits.
    static std::string replaceUWithFInServerPath(const std::string& path);
    // 1, 0 or -1 by the numbers after "OFP"; 0 when either has none.
    static int compareFlightPlanIdWithOtherFlightPlanId(const std::string& id, const std::string& other);

    // Each records into `log`: a run of its own, written when it ends, or
    // the run already open there, which stays open.
    static void logBriefingWithOldStateNewState(CRLogger& log, const Briefing& briefing,
                                                const std::optional<std::string>& oldState,
                                                const std::optional<std::string>& newState);
    static void logBriefingReset(CRLogger& log, const Briefing& briefing);
    static void logBriefingSendWithStatusMessageStartTimeEndTime(CRLogger& log, const Briefing& briefing,
                                                                 const std::string& status, base::Date start,
                                                                 base::Date end);
};

// An anchor inside a briefing document, as the briefing web form hands it around.
class BriefingAnchor {
public:
    BriefingAnchor(std::string name, std::string text) : m_name(std::move(name)), m_text(std::move(text)) {}
    static BriefingAnchor anchorWithNameText(std::string name, std::string text) {
        return BriefingAnchor(std::move(name), std::move(text));
    }
    const std::string& name() const { return m_name; }
    const std::string& text() const { return m_text; }
    void setName(std::string name) { m_name = std::move(name); }
    void setText(std::string text) { m_text = std::move(text); }
    std::string description() const { return "<BriefingAnchor> name:" + m_name + " text:" + m_text; }

private:
    std::string m_name;
    std::string m_text;
};

} // namespace corvane
