#include "core/services/CRSystemHelper.h"

#include "base/FileManager.h"

namespace corvane {

std::string CRSystemHelper::mebibytesText(std::optional<std::uint64_t> bytes) {
    if (!bytes) {
        return "0";
    }
    return std::to_string(*bytes / 1048576ULL);
}

std::string CRSystemHelper::getFreeDiskspace(const CRContainerPaths& paths) {
    std::string folder = paths.applicationDocumentsFolderPath();
    // The folder may not exist before the first start; its file system is the container's.
    if (!base::FileManager::fileExists(folder)) {
        folder = paths.containerRoot();
    }
    auto free = base::FileManager::freeDiskSpace(folder);
    return mebibytesText(free ? std::optional<std::uint64_t>(*free) : std::nullopt);
}

} // namespace corvane
