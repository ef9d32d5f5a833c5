/*
 * Creates folders and sets or reads the backup exclusion of an item, with failure reported as
 * false; the variant with components joins them and hands the result to createFolderAtPath.
 */
#include "core/services/CRPathUtilities.h"

#include <filesystem>

#include "base/FileManager.h"
#include "core/services/CRPreferencesLog.h"

namespace corvane {
namespace fs = std::filesystem;

bool CRPathUtilities::createFolderAtPath(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    std::error_code ec;
    // symlink_status does not follow links, so even a dangling link counts as something at the
    // path.
    if (fs::exists(fs::symlink_status(path, ec))) {
        return false;
    }
    return fs::create_directories(path, ec) && !ec;
}

bool CRPathUtilities::createFolderAtPathWithComponents(const std::vector<std::string>& components) {
    if (components.empty()) {
        return false;
    }
    fs::path p;
    for (const auto& c : components) {
        // On POSIX an absolute component discards what was joined before it: "a" followed by "/b"
        // gives "/b".
        p /= c;
    }
    return createFolderAtPath(p.string());
}

bool CRPathUtilities::addSkipBackupAttributeToItemAtPath(const std::string& path) {
    if (!base::FileManager::fileExists(path)) {
        return false;
    }
    auto r = base::FileManager::setExcludedFromBackup(path, true);
    if (!r) {
        CR_LOG_ERROR("Error excluding %s from backup %s", fs::path(path).filename().c_str(),
                     r.error().debugDescription().c_str());
    }
    return r.ok();
}

bool CRPathUtilities::isExcludedFromBackup(const std::string& path) {
    return base::FileManager::isExcludedFromBackup(path);
}

} // namespace corvane
