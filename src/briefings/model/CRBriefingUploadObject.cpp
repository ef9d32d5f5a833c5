/*
 * Derives an upload item's name and package path from a briefing at construction and hands both to
 * the base class, so a later setBriefing swaps the pointer and leaves them as they were.
 */
#include "briefings/model/CRBriefingUploadObject.h"

#include <filesystem>

#include "briefings/model/Briefing.h"
#include "briefings/model/CRBriefingUtilities.h"

namespace corvane {

// A null briefing gives an empty name and path; a briefing without a temporary folder gives an
// empty path.
CRBriefingUploadObject::CRBriefingUploadObject(const CRContainerPaths& paths, Briefing* briefing, const Naming& naming)
    : CRUploadObject(briefing ? uploadFileName(*briefing, naming) : std::string(),
                     briefing ? uploadFilePath(paths, *briefing).value_or("") : std::string()),
      m_briefing(briefing) {}

std::string CRBriefingUploadObject::uploadFileName(const Briefing& briefing, const Naming& naming) {
    const std::string name = CRBriefingUtilities::replaceUWithFInServerPath(briefing.serverPath().value_or(""));
    if (!naming.withTLC) return name;
    // With tlc "ABC", "x_U250101120000" becomes "ABC_x_F250101120000".
    const std::string& prefix = naming.tlc.empty() ? naming.userName : naming.tlc;
    return prefix + "_" + name;
}

std::optional<std::string> CRBriefingUploadObject::uploadFilePath(const CRContainerPaths& paths,
                                                                  const Briefing& briefing) {
    auto folder = briefing.temporaryFolderPath(paths);
    if (!folder) return std::nullopt;
    return (std::filesystem::path(*folder) / kUploadPackageName).string();
}

} // namespace corvane
