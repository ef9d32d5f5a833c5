/*
 * Turns a normal upload item into the debug one by replacing the name that the base constructor
 * has set.
 */
#include "briefings/model/CRBriefingDebugUploadObject.h"

#include <filesystem>

namespace corvane {

CRBriefingDebugUploadObject::CRBriefingDebugUploadObject(const CRContainerPaths& paths, Briefing* briefing,
                                                         const Naming& naming)
    : CRBriefingUploadObject(paths, briefing, naming) {
    fileName = debugFileName(fileName);
}

std::string CRBriefingDebugUploadObject::debugFileName(const std::string& uploadName) {
    // Without this test an empty name would come out as "DEBUG_.zip". Otherwise the last extension
    // is replaced: "a.b.xml" gives "DEBUG_a.b.zip".
    if (uploadName.empty()) return {};
    return "DEBUG_" + std::filesystem::path(uploadName).replace_extension("zip").string();
}

void CRBriefingDebugUploadObject::setFilePath(std::optional<std::string> path) {
    // Keeps "no path" apart from an empty path, which `filePath` cannot do.
    m_filePathUnchanged = path;
    filePath = path.value_or("");
}

} // namespace corvane
