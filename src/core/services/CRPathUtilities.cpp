#include "core/services/CRPathUtilities.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <unistd.h>

#include "base/FileManager.h"
#include "base/UserDefaults.h"
#include "core/services/CRPreferencesLog.h"
#include "sec/Digest.h"
#include "sec/Keychain.h"

namespace corvane {
namespace fs = std::filesystem;

namespace {

std::mutex g_pathsMutex;
struct ContainerPaths {
    std::string containerRoot;
    std::string managedConfigPath;
    std::string resourcesPath;
};
// Never destroyed: index and synchronisation work on pool threads, which the
// end of the process does not wait for, still asks for paths while the
// statics go.
ContainerPaths& containerPaths() {
    static auto* p = new ContainerPaths;
    return *p;
}

std::string envValue(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string join(const std::string& base, std::initializer_list<const char*> parts) {
    fs::path p(base);
    for (const char* part : parts) {
        p /= part;
    }
    return p.string();
}

fs::path executableFolder() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

} // namespace

void CRPathUtilities::setContainerRoot(const std::string& path) {
    {
        std::lock_guard lock(g_pathsMutex);
        containerPaths().containerRoot = path;
    }
    applyContainerRoot();
}

std::string CRPathUtilities::containerRoot() {
    {
        std::lock_guard lock(g_pathsMutex);
        if (!containerPaths().containerRoot.empty()) {
            return containerPaths().containerRoot;
        }
    }
    if (std::string env = envValue(kContainerEnvironmentVariable); !env.empty()) {
        return env;
    }
    if (std::string xdg = envValue("XDG_DATA_HOME"); !xdg.empty() && fs::path(xdg).is_absolute()) {
        return (fs::path(xdg) / "corvane").string();
    }
    // Without HOME, the home the system knows for the user: a folder of
    // the shared temporary one would be anyone's to make first.
    std::string home = base::FileManager::homeDirectory();
    return (fs::path(home.empty() ? "/tmp" : home) / ".local" / "share" / "corvane").string();
}

std::string CRPathUtilities::appGroupContainerPath() {
    fs::path root = fs::path(containerRoot()).lexically_normal();
    if (!root.has_filename()) {
        root = root.parent_path();
    }
    return (root.parent_path() / (root.filename().string() + ".group")).string();
}

std::string CRPathUtilities::keychainStoreFilePath() {
    return join(applicationLibraryFolderPath(), {"Keychains", "items.db"});
}

std::string CRPathUtilities::keychainKeyFilePath() {
    fs::path root = fs::path(containerRoot()).lexically_normal();
    if (!root.has_filename()) {
        root = root.parent_path();
    }
    return (root.parent_path() / (root.filename().string() + ".keys") / "keychain.key").string();
}

std::string CRPathUtilities::preferencesFolderPath() { return join(applicationLibraryFolderPath(), {"Preferences"}); }

void CRPathUtilities::applyContainerRoot() {
    sec::Keychain::setSharedLocation(keychainStoreFilePath(), keychainKeyFilePath());
    // Pointing the user defaults at the same folder again would drop their
    // registered and managed values for nothing.
    if (base::UserDefaults::storageRoot() != fs::path(preferencesFolderPath())) {
        base::UserDefaults::setStorageRoot(preferencesFolderPath());
    }
}

void CRPathUtilities::setManagedConfigurationPath(const std::string& path) {
    std::lock_guard lock(g_pathsMutex);
    containerPaths().managedConfigPath = path;
}

std::optional<std::string> CRPathUtilities::managedConfigurationPath() {
    {
        std::lock_guard lock(g_pathsMutex);
        if (!containerPaths().managedConfigPath.empty()) {
            return containerPaths().managedConfigPath;
        }
    }
    if (std::string env = envValue(kManagedConfigEnvironmentVariable); !env.empty()) {
        return env;
    }
    return std::nullopt;
}

void CRPathUtilities::setBundleResourcesPath(const std::string& path) {
    std::lock_guard lock(g_pathsMutex);
    containerPaths().resourcesPath = path;
}

std::string CRPathUtilities::bundleResourcesPath() {
    {
        std::lock_guard lock(g_pathsMutex);
        if (!containerPaths().resourcesPath.empty()) {
            return containerPaths().resourcesPath;
        }
    }
    if (std::string env = envValue(kResourcesEnvironmentVariable); !env.empty()) {
        return env;
    }
    std::error_code ec;
    fs::path exe = executableFolder();
    for (const fs::path& candidate :
         {exe / "resources", exe.parent_path() / "resources", exe.parent_path() / "share" / "corvane" / "resources"}) {
        if (!exe.empty() && fs::is_directory(candidate, ec)) {
            return candidate.string();
        }
    }
    return (exe / "resources").string();
}

std::optional<std::string> CRPathUtilities::pathForResource(const std::string& name, const std::string& type) {
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == ".." ||
        type.find('/') != std::string::npos) {
        return std::nullopt;
    }
    fs::path p = fs::path(bundleResourcesPath()) / (type.empty() ? name : name + "." + type);
    std::error_code ec;
    if (!fs::exists(p, ec)) {
        return std::nullopt;
    }
    return p.string();
}

CRContainerPaths CRPathUtilities::legacyContainerPaths() {
    return CRContainerPaths(containerRoot(), bundleResourcesPath(), managedConfigurationPath());
}

std::string CRPathUtilities::applicationHomeFolderPath() { return containerRoot(); }
std::string CRPathUtilities::applicationDocumentsFolderPath() { return join(containerRoot(), {"Documents"}); }
std::string CRPathUtilities::applicationLibraryFolderPath() { return join(containerRoot(), {"Library"}); }
std::string CRPathUtilities::applicationCachesFolderPath() { return join(containerRoot(), {"Library", "Caches"}); }
std::string CRPathUtilities::applicationTemporaryFolderPath() { return join(containerRoot(), {"tmp"}); }
std::string CRPathUtilities::applicationDocumentsInboxFolderPath() {
    return join(applicationDocumentsFolderPath(), {"Inbox"});
}

std::string CRPathUtilities::corvanePrivateFolderPath() { return join(applicationLibraryFolderPath(), {"Private"}); }
std::string CRPathUtilities::corvaneLogsFolderPath() { return join(corvanePrivateFolderPath(), {"Logs"}); }
std::string CRPathUtilities::corvaneDocumentsFolderPath() { return join(corvanePrivateFolderPath(), {"Documents"}); }
std::string CRPathUtilities::corvaneDownloadFolderPath() { return join(corvanePrivateFolderPath(), {"Download"}); }
std::string CRPathUtilities::corvaneIndexFolderPath() { return join(corvanePrivateFolderPath(), {"Index"}); }
std::string CRPathUtilities::corvaneDatabaseFolderPath() { return join(corvanePrivateFolderPath(), {"Database"}); }
std::string CRPathUtilities::corvaneBackupFolderPath() { return join(corvanePrivateFolderPath(), {"Backup"}); }
std::string CRPathUtilities::corvaneBackupDocumentsFolderPath() {
    return join(corvanePrivateFolderPath(), {"Backup", "Documents"});
}
std::string CRPathUtilities::corvaneBackupDatabaseFolderPath() {
    return join(corvanePrivateFolderPath(), {"Backup", "Database"});
}
std::string CRPathUtilities::corvaneNewsFolderPath() { return join(corvanePrivateFolderPath(), {"News"}); }
std::string CRPathUtilities::corvaneEReportsFolderPath() { return join(corvanePrivateFolderPath(), {"eReports"}); }
std::string CRPathUtilities::corvaneTmpEReportsFolderPath() {
    return join(corvanePrivateFolderPath(), {"eReports", "Extracted"});
}
std::string CRPathUtilities::corvaneBriefingsFolderPath() { return join(corvanePrivateFolderPath(), {"Briefings"}); }
std::string CRPathUtilities::corvaneTmpBriefingsFolderPath() {
    return join(corvanePrivateFolderPath(), {"Briefings", "Extracted"});
}
std::string CRPathUtilities::corvaneTmpBriefingsTemporaryFolderPath() {
    return join(corvanePrivateFolderPath(), {"Briefings", "Extracted", "Temporary"});
}
std::string CRPathUtilities::corvaneNewstickerFolderPath() { return join(corvanePrivateFolderPath(), {"Newsticker"}); }
std::string CRPathUtilities::corvaneEpubViewerFolderPath() { return join(corvanePrivateFolderPath(), {"EpubViewer"}); }
std::string CRPathUtilities::corvaneCertificatesFolderPath() {
    return join(corvanePrivateFolderPath(), {"Certificates"});
}
std::string CRPathUtilities::corvaneResourcesFolderPath() { return join(corvanePrivateFolderPath(), {"Resources"}); }
std::string CRPathUtilities::corvaneSystemFilesFolderPath() {
    return join(corvanePrivateFolderPath(), {"SystemFiles"});
}
std::string CRPathUtilities::corvaneWeatherTileSetFolderPath() {
    return join(corvanePrivateFolderPath(), {"SystemFiles", "WeatherTileSet"});
}
std::string CRPathUtilities::corvaneTmpDocumentsFolderPath() {
    return join(applicationCachesFolderPath(), {"Documents"});
}

std::string CRPathUtilities::corvaneMenuXMLFilePath() { return join(corvanePrivateFolderPath(), {"menu.xml"}); }
std::string CRPathUtilities::corvaneMenuXMLBackupFilePath() {
    return join(corvanePrivateFolderPath(), {"Backup", "menu.xml"});
}
std::string CRPathUtilities::configurationPlistFilePath(bool secondGeneration) {
    if (secondGeneration) {
        return join(corvaneSystemFilesFolderPath(),
                    {kResourceAssetsFolder, kResourceConfigurationFolder, kResourceConfigurationFile});
    }
    std::string configured =
        join(corvaneResourcesFolderPath(), {kResourceConfigurationFolder, kResourceConfigurationFile});
    std::string unpacked = join(corvaneResourcesFolderPath(),
                                {kResourceAssetsFolder, kResourceConfigurationFolder, kResourceConfigurationFile});
    std::error_code ec;
    if (!fs::exists(configured, ec) && fs::exists(unpacked, ec)) {
        return unpacked;
    }
    return configured;
}
std::string CRPathUtilities::corvaneEnvironmentVarsJSONFilePath() {
    return join(corvanePrivateFolderPath(), {"environmentVars.json"});
}
std::string CRPathUtilities::corvaneEnvironmentVarsPlistFilePath() {
    return join(corvanePrivateFolderPath(), {"environmentVars.plist"});
}
std::string CRPathUtilities::corvaneTempEnvironmentVarsPlistFilePath() {
    return join(corvanePrivateFolderPath(), {"environmentVarsTemp.plist"});
}
std::string CRPathUtilities::corvaneIndexFileName() {
    return join(corvanePrivateFolderPath(), {"Database", "Index.sqlite"});
}

std::optional<std::string> CRPathUtilities::arincTopicsPlistURL() {
    auto path = pathForResource("ARINCTopics", "plist");
    if (!path) {
        return std::nullopt;
    }
    return "file://" + *path;
}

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

void CRPathUtilities::createCorvaneFolders() {
    const std::string priv = corvanePrivateFolderPath();
    const std::string caches = applicationCachesFolderPath();
    auto create = [&](std::initializer_list<const char*> parts) { createFolderAtPath(join(priv, parts)); };
    auto exclude = [&](std::initializer_list<const char*> parts) {
        addSkipBackupAttributeToItemAtPath(join(priv, parts));
    };

    createFolderAtPath(priv);
    create({"Backup"});
    create({"Database"});
    create({"Backup", "Database"});
    create({"Download"});
    create({"Documents"});
    create({"Backup", "Documents"});
    createFolderAtPath(join(caches, {"Documents"}));
    exclude({"Documents"});
    create({"Index"});
    create({"Logs"});
    create({"Backup", "Logs"});
    create({"eReports"});
    create({"eReports", "Extracted"});
    exclude({"eReports"});
    create({"Briefings"});
    create({"Briefings", "Extracted"});
    exclude({"Briefings"});
    exclude({"Briefings", "Extracted"});
    createFolderAtPath(join(caches, {"Documents"}));
    create({"Newsticker"});
    create({"News"});
    create({"EpubViewer"});
    create({"Certificates"});
    create({"Resources"});
    create({"SystemFiles"});
}

bool CRPathUtilities::backupMenuXml() {
    std::error_code ec;
    const fs::path catalogue = corvaneMenuXMLFilePath();
    const fs::path backup = corvaneMenuXMLBackupFilePath();
    if (!fs::exists(catalogue, ec)) {
        return true;
    }
    if (fs::exists(fs::symlink_status(backup, ec))) {
        fs::remove(backup, ec);
        if (ec) {
            return false;
        }
    }
    fs::create_directories(backup.parent_path(), ec);
    return fs::copy_file(catalogue, backup, ec) && !ec;
}

bool CRPathUtilities::restoreMenuXml() {
    std::error_code ec;
    const fs::path catalogue = corvaneMenuXMLFilePath();
    const fs::path backup = corvaneMenuXMLBackupFilePath();
    if (!fs::exists(backup, ec)) {
        return false;
    }
    if (fs::exists(fs::symlink_status(catalogue, ec))) {
        fs::remove(catalogue, ec);
        if (ec) {
            return false;
        }
    }
    return fs::copy_file(backup, catalogue, ec) && !ec;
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

std::optional<std::string> CRPathUtilities::menuXmlHash() {
    auto hash = sec::md5HexOfFile(corvaneMenuXMLFilePath());
    if (!hash) {
        return std::nullopt;
    }
    return *hash;
}

} // namespace corvane
