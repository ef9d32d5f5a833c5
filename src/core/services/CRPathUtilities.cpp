#include "core/services/CRPathUtilities.h"

#include <filesystem>
#include <mutex>

#include "base/FileManager.h"
#include "base/UserDefaults.h"
#include "core/services/CRPreferencesLog.h"

namespace corvane {
namespace fs = std::filesystem;

// The folders themselves are CRContainerPaths' to name: these statics answer
// from a value made of the roots set here (or their environment and default
// resolution), so the two can never tell different paths.

namespace {

std::mutex g_pathsMutex;
struct Roots {
    std::string containerRoot;
    std::string managedConfigPath;
    std::string resourcesPath;
};
// Never destroyed: index and synchronisation work on pool threads, which the
// end of the process does not wait for, still asks for paths while the
// statics go.
Roots& roots() {
    static auto* r = new Roots;
    return *r;
}

std::optional<std::string> chosen(std::string Roots::*member) {
    std::lock_guard lock(g_pathsMutex);
    const std::string& value = roots().*member;
    return value.empty() ? std::nullopt : std::optional<std::string>(value);
}

// The container's folders without the resources' look-up, which touches the
// disk and none of them needs.
CRContainerPaths rooted() { return CRContainerPaths(CRPathUtilities::containerRoot()); }

} // namespace

void CRPathUtilities::setContainerRoot(const std::string& path) {
    {
        std::lock_guard lock(g_pathsMutex);
        roots().containerRoot = path;
    }
    applyContainerRoot();
}

std::string CRPathUtilities::containerRoot() {
    return CRContainerPaths::resolveContainerRoot(chosen(&Roots::containerRoot));
}

std::string CRPathUtilities::appGroupContainerPath() { return rooted().appGroupContainerPath(); }
std::string CRPathUtilities::keychainStoreFilePath() { return rooted().keychainStoreFilePath(); }
std::string CRPathUtilities::keychainKeyFilePath() { return rooted().keychainKeyFilePath(); }
std::string CRPathUtilities::preferencesFolderPath() { return rooted().preferencesFolderPath(); }

void CRPathUtilities::applyContainerRoot() {
    // Pointing the user defaults at the same folder again would drop their
    // registered and managed values for nothing.
    if (base::UserDefaults::storageRoot() != fs::path(preferencesFolderPath())) {
        base::UserDefaults::setStorageRoot(preferencesFolderPath());
    }
}

void CRPathUtilities::setManagedConfigurationPath(const std::string& path) {
    std::lock_guard lock(g_pathsMutex);
    roots().managedConfigPath = path;
}

std::optional<std::string> CRPathUtilities::managedConfigurationPath() {
    return CRContainerPaths::resolveManagedConfigurationPath(chosen(&Roots::managedConfigPath));
}

void CRPathUtilities::setBundleResourcesPath(const std::string& path) {
    std::lock_guard lock(g_pathsMutex);
    roots().resourcesPath = path;
}

std::string CRPathUtilities::bundleResourcesPath() {
    return CRContainerPaths::resolveBundleResourcesPath(chosen(&Roots::resourcesPath));
}

std::optional<std::string> CRPathUtilities::pathForResource(const std::string& name, const std::string& type) {
    return CRContainerPaths(std::string(), bundleResourcesPath()).pathForResource(name, type);
}

CRContainerPaths CRPathUtilities::legacyContainerPaths() {
    return CRContainerPaths(containerRoot(), bundleResourcesPath(), managedConfigurationPath());
}

std::string CRPathUtilities::applicationHomeFolderPath() { return rooted().applicationHomeFolderPath(); }
std::string CRPathUtilities::applicationDocumentsFolderPath() { return rooted().applicationDocumentsFolderPath(); }
std::string CRPathUtilities::applicationLibraryFolderPath() { return rooted().applicationLibraryFolderPath(); }
std::string CRPathUtilities::applicationCachesFolderPath() { return rooted().applicationCachesFolderPath(); }
std::string CRPathUtilities::applicationTemporaryFolderPath() { return rooted().applicationTemporaryFolderPath(); }
std::string CRPathUtilities::applicationDocumentsInboxFolderPath() { return rooted().applicationDocumentsInboxFolderPath(); }
std::string CRPathUtilities::corvanePrivateFolderPath() { return rooted().corvanePrivateFolderPath(); }
std::string CRPathUtilities::corvaneLogsFolderPath() { return rooted().corvaneLogsFolderPath(); }
std::string CRPathUtilities::corvaneDocumentsFolderPath() { return rooted().corvaneDocumentsFolderPath(); }
std::string CRPathUtilities::corvaneDownloadFolderPath() { return rooted().corvaneDownloadFolderPath(); }
std::string CRPathUtilities::corvaneIndexFolderPath() { return rooted().corvaneIndexFolderPath(); }
std::string CRPathUtilities::corvaneDatabaseFolderPath() { return rooted().corvaneDatabaseFolderPath(); }
std::string CRPathUtilities::corvaneBackupFolderPath() { return rooted().corvaneBackupFolderPath(); }
std::string CRPathUtilities::corvaneBackupDocumentsFolderPath() { return rooted().corvaneBackupDocumentsFolderPath(); }
std::string CRPathUtilities::corvaneBackupDatabaseFolderPath() { return rooted().corvaneBackupDatabaseFolderPath(); }
std::string CRPathUtilities::corvaneNewsFolderPath() { return rooted().corvaneNewsFolderPath(); }
std::string CRPathUtilities::corvaneEReportsFolderPath() { return rooted().corvaneEReportsFolderPath(); }
std::string CRPathUtilities::corvaneTmpEReportsFolderPath() { return rooted().corvaneTmpEReportsFolderPath(); }
std::string CRPathUtilities::corvaneBriefingsFolderPath() { return rooted().corvaneBriefingsFolderPath(); }
std::string CRPathUtilities::corvaneTmpBriefingsFolderPath() { return rooted().corvaneTmpBriefingsFolderPath(); }
std::string CRPathUtilities::corvaneTmpBriefingsTemporaryFolderPath() { return rooted().corvaneTmpBriefingsTemporaryFolderPath(); }
std::string CRPathUtilities::corvaneNewstickerFolderPath() { return rooted().corvaneNewstickerFolderPath(); }
std::string CRPathUtilities::corvaneEpubViewerFolderPath() { return rooted().corvaneEpubViewerFolderPath(); }
std::string CRPathUtilities::corvaneCertificatesFolderPath() { return rooted().corvaneCertificatesFolderPath(); }
std::string CRPathUtilities::corvaneResourcesFolderPath() { return rooted().corvaneResourcesFolderPath(); }
std::string CRPathUtilities::corvaneSystemFilesFolderPath() { return rooted().corvaneSystemFilesFolderPath(); }
std::string CRPathUtilities::corvaneWeatherTileSetFolderPath() { return rooted().corvaneWeatherTileSetFolderPath(); }
std::string CRPathUtilities::corvaneTmpDocumentsFolderPath() { return rooted().corvaneTmpDocumentsFolderPath(); }
std::string CRPathUtilities::corvaneMenuXMLFilePath() { return rooted().corvaneMenuXMLFilePath(); }
std::string CRPathUtilities::corvaneMenuXMLBackupFilePath() { return rooted().corvaneMenuXMLBackupFilePath(); }
std::string CRPathUtilities::corvaneEnvironmentVarsJSONFilePath() { return rooted().corvaneEnvironmentVarsJSONFilePath(); }
std::string CRPathUtilities::corvaneEnvironmentVarsPlistFilePath() { return rooted().corvaneEnvironmentVarsPlistFilePath(); }
std::string CRPathUtilities::corvaneTempEnvironmentVarsPlistFilePath() { return rooted().corvaneTempEnvironmentVarsPlistFilePath(); }
std::string CRPathUtilities::corvaneIndexFileName() { return rooted().corvaneIndexFileName(); }
std::string CRPathUtilities::configurationPlistFilePath(bool secondGeneration) {
    return rooted().configurationPlistFilePath(secondGeneration);
}
std::optional<std::string> CRPathUtilities::arincTopicsPlistURL() {
    return CRContainerPaths(std::string(), bundleResourcesPath()).arincTopicsPlistURL();
}

void CRPathUtilities::createCorvaneFolders() { rooted().createCorvaneFolders(); }
bool CRPathUtilities::backupMenuXml() { return rooted().backupMenuXml(); }
bool CRPathUtilities::restoreMenuXml() { return rooted().restoreMenuXml(); }
std::optional<std::string> CRPathUtilities::menuXmlHash() { return rooted().menuXmlHash(); }

bool CRPathUtilities::createFolderAtPath(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    std::error_code ec;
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
