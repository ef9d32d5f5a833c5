#include "transfer/module/CRModuleTransfer.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "base/Localization.h"
#include "log/Log.h"
#include "transfer/model/CRFolderManager.h"
#include "transfer/model/CRTransferBackup.h"
#include "transfer/model/CRTransferFiles.h"
#include "transfer/model/CRTransferNames.h"
#include "ui/TabBarItem.h"

namespace corvane {

namespace fs = std::filesystem;

base::Result<void> CRModuleTransferServices::verify() const {
    std::vector<std::string> missing;
    if (documentsPath.empty()) missing.push_back("documentsPath");
    if (inboxPath.empty()) missing.push_back("inboxPath");
    if (certificatesPath.empty()) missing.push_back("certificatesPath");
    if (missing.empty()) return {};
    std::string text = "The transfer module was made without";
    for (std::size_t i = 0; i < missing.size(); ++i) text += (i ? ", " : " ") + missing[i];
    return base::Error("CRModuleTransfer", 1, text);
}

CRModuleTransfer::CRModuleTransfer(CRModuleTransferServices services, base::NotificationCenter& center)
    : CRModuleBase(center), m_services(std::move(services)) {}

base::Result<void> CRModuleTransfer::registerClass(CRModuleTransferServices services,
                                                   base::NotificationCenter& center) {
    if (auto ok = services.verify(); !ok) return ok.error();
    CRModuleRegistry::registerFactory(
        kClassName, [services, &center] { return std::make_shared<CRModuleTransfer>(services, center); });
    return {};
}

void CRModuleTransfer::setTabItem(std::shared_ptr<ui::TabBarItem> item) {
    CRModuleBase::setTabItem(std::move(item));
    if (auto tab = tabItem()) tab->setTitle(base::localized("Transfer Area") + "    ");
}

void CRModuleTransfer::setupModuleWithAppUpdateState(std::uint64_t appUpdateState) {
    CRModuleBase::setupModuleWithAppUpdateState(appUpdateState);
    // A backup or restore cut short (the app was ended) left its partial files.
    CRTransferBackup(m_services.documentsPath).removeLeftovers();
    // So did a package being packed at the area's top (an eReport written back).
    CRTransferFiles::removePackingLeftovers(m_services.documentsPath);
    // And a copy, a write or an archive's extraction into the area or the
    // certificates folder.
    CRTransferFiles::removeWorkingLeftovers(m_services.documentsPath, m_services.certificatesPath);
    if (auto moved = movePerformanceToolFile(); !moved)
        LOG_WARN("[Transfer] The performance tool's file stays in the Inbox: %@", moved.error().localizedDescription());
}

base::Result<std::optional<std::string>> CRModuleTransfer::movePerformanceToolFile() const {
    if (m_services.performanceToolFile.empty() || m_services.performanceToolFolder.empty())
        return std::optional<std::string>();
    // Both are the operator's settings; still one component each.
    auto file = CRTransferNames::incomingFileName(m_services.performanceToolFile);
    if (!file) return file.error();
    auto folder = CRTransferNames::folderName(m_services.performanceToolFolder);
    if (!folder) return folder.error();
    const fs::path source = fs::path(m_services.inboxPath) / *file;
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(source, ec))) return std::optional<std::string>();
    const fs::path targetFolder = fs::path(m_services.documentsPath) / *folder;
    if (auto made = CRTransferFiles::makePrivateFolder(targetFolder.string()); !made) return made.error();
    // The tool's result is one fixed file by design: the new one replaces the last.
    const fs::path target = targetFolder / *file;
    if (std::rename(source.c_str(), target.c_str()) != 0)
        return transferError(CRTransferError::fileSystem, "The file could not be moved to " + target.string())
            .setUnderlyingError(base::posixError(errno, source.string()));
    return std::optional<std::string>(target.string());
}

void CRModuleTransfer::userWillLogoutNotification(const std::optional<std::string>& userName) {
    // Only a sign-out of a user (the object is the user's name).
    if (!userName) return;
    auto manager = CRFolderManager::make(m_services.documentsPath, notificationCenter());
    for (const auto& error : manager->clearAll())
        LOG_WARN("[Transfer] Left at sign-out: %@", error.localizedDescription());
}

void CRModuleTransfer::updateBadge() { setBadgeValue(std::nullopt); }

} // namespace corvane
