#pragma once

#include <optional>
#include <string>

#include "briefings/model/CRBriefingUploadObject.h"

namespace corvane {

// The upload item of a briefing's whole working state, sent for
// troubleshooting: "DEBUG_" + the upload name with the extension "zip".
class CRBriefingDebugUploadObject : public CRBriefingUploadObject {
public:
    CRBriefingDebugUploadObject(const CRContainerPaths& paths, Briefing* briefing, const Naming& naming);

    std::int64_t type() const override { return 3; }

    static std::string debugFileName(const std::string& uploadName);
    // The path last set, kept as it was given; the path of the base item
    // stays until one is set.
    void setFilePath(std::optional<std::string> path);
    const std::optional<std::string>& filePathUnchanged() const { return m_filePathUnchanged; }

private:
    std::optional<std::string> m_filePathUnchanged;
};

} // namespace corvane
