#pragma once

#include <string>
#include <vector>

namespace corvane {

// Folder helpers that touch no root: which folders the app keeps is
// CRContainerPaths' to say, handed down by the start-up.
class CRPathUtilities {
public:
    // True when it created the folder (with missing parents); false when
    // anything exists at the path or creation failed.
    static bool createFolderAtPath(const std::string& path);
    static bool createFolderAtPathWithComponents(const std::vector<std::string>& components);
    static bool addSkipBackupAttributeToItemAtPath(const std::string& path);
    static bool isExcludedFromBackup(const std::string& path);
};

} // namespace corvane
