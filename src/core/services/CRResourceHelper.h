#pragma once

#include <string>

#include "core/services/CRContainerPaths.h"

namespace corvane {

// Prepares the folders from which the app's web pages are shown: copies the
// page scripts and writes the theme's style sheet next to them. The
// resources are those of the bundle that `paths` names.
class CRResourceHelper {
public:
    // Replaces `folder`/<name>.<type> by the bundle resource of that name and
    // type; false when the resource does not exist or the copy failed.
    static bool copyResourceOfTypeToFolder(const CRContainerPaths& paths, const std::string& name,
                                           const std::string& type, const std::string& folder);
    static bool copyCorvaneJSToFolder(const CRContainerPaths& paths, const std::string& folder);
    static bool copyCorvaneJSHandlerToFolder(const CRContainerPaths& paths, const std::string& folder);
    // Writes `cssThemes` (the theme manager's style sheet of the day and night
    // themes) atomically as "corvane.css"; false when it is empty or the write failed.
    static bool generateCorvaneCSSInFolder(const std::string& folder, const std::string& cssThemes);
    // Copies every entry of a resource folder into `folder`, each replacing an
    // entry of the same name; copy failures are skipped. False when the
    // resource folder cannot be listed.
    static bool copyResourceFolderToFolder(const CRContainerPaths& paths, const std::string& resourceFolder,
                                           const std::string& folder);
};

} // namespace corvane
