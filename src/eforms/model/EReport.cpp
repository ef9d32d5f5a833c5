#include "eforms/model/EReport.h"

#include <filesystem>

#include "base/FileUtils.h"
#include "core/services/CRPathUtilities.h"

namespace corvane {

namespace fs = std::filesystem;

std::optional<std::string> EReport::localURL_() const {
    auto hash = fileHash();
    if (!hash || !base::FileUtils::isHexHash(*hash)) {
        return std::nullopt;
    }
    return (fs::path(CRPathUtilities::corvaneEReportsFolderPath()) / (*hash + ".zip")).string();
}

std::optional<std::string> EReport::zipFilePath() const {
    auto id = crUIID();
    if (!id || !base::FileUtils::isPlainFileName(*id)) {
        return std::nullopt;
    }
    return (fs::path(CRPathUtilities::corvaneEReportsFolderPath()) / (*id + ".zip")).string();
}

std::optional<std::string> EReport::workingFolderPath() const {
    auto id = crUIID();
    if (!id || !base::FileUtils::isPlainFileName(*id)) {
        return std::nullopt;
    }
    return (fs::path(CRPathUtilities::corvaneTmpEReportsFolderPath()) / *id).string();
}

bool EReport::isDownloaded() const {
    std::error_code ec;
    if (auto path = localURL_(); path && fs::is_regular_file(*path, ec)) {
        return true;
    }
    auto zip = zipFilePath();
    return zip && fs::is_regular_file(*zip, ec);
}

} // namespace corvane
