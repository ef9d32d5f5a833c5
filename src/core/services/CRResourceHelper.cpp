/*
 * Fills a folder with web page resources, replacing what already has the same name. Single files
 * and whole resource folders are first resolved through the container paths and then go through
 * replaceWithCopy, while the style sheet is written from text. Nothing is kept between calls;
 * results come back as a bool, and only a failed style sheet write is logged.
 */
#include "core/services/CRResourceHelper.h"

#include <filesystem>

#include "base/FileManager.h"
#include "core/services/CRPreferencesLog.h"

namespace corvane {
namespace fs = std::filesystem;

namespace {
bool replaceWithCopy(const fs::path& source, const fs::path& destination) {
    // A link whose target is gone still occupies the name; is_symlink looks at the link itself, so
    // such a leftover is removed before the copy.
    if (base::FileManager::fileExists(destination) || fs::is_symlink(destination)) {
        if (!base::FileManager::removeItem(destination)) {
            return false;
        }
    }
    return base::FileManager::copyItem(source, destination).ok();
}
} // namespace

bool CRResourceHelper::copyResourceOfTypeToFolder(const CRContainerPaths& paths, const std::string& name,
                                                  const std::string& type, const std::string& folder) {
    auto source = paths.pathForResource(name, type);
    if (!source) {
        return false;
    }
    return replaceWithCopy(*source, fs::path(folder) / fs::path(*source).filename());
}

bool CRResourceHelper::copyCorvaneJSToFolder(const CRContainerPaths& paths, const std::string& folder) {
    return copyResourceOfTypeToFolder(paths, "corvane", "js", folder);
}

bool CRResourceHelper::copyCorvaneJSHandlerToFolder(const CRContainerPaths& paths, const std::string& folder) {
    return copyResourceOfTypeToFolder(paths, "corvane_Handler", "js", folder);
}

bool CRResourceHelper::generateCorvaneCSSInFolder(const std::string& folder, const std::string& cssThemes) {
    // Returning before the write leaves an existing corvane.css as it was.
    if (cssThemes.empty()) {
        return false;
    }
    auto written = base::FileManager::writeAtomically(fs::path(folder) / "corvane.css", cssThemes);
    if (!written) {
        CR_LOG_ERROR("[Resources] corvane.css not written: %s", written.error().failureReason().c_str());
    }
    return written.ok();
}

bool CRResourceHelper::copyResourceFolderToFolder(const CRContainerPaths& paths, const std::string& resourceFolder,
                                                  const std::string& folder) {
    auto source = paths.pathForResource(resourceFolder, "");
    if (!source || !base::FileManager::isDirectory(*source)) {
        return false;
    }
    auto entries = base::FileManager::contentsOfDirectory(*source);
    if (!entries) {
        return false;
    }
    // Only names found in the source are replaced, so other entries in the folder stay; an empty
    // resource folder copies nothing and still gives true.
    for (const auto& entry : *entries) {
        replaceWithCopy(fs::path(*source) / entry, fs::path(folder) / entry);
    }
    return true;
}

} // namespace corvane
