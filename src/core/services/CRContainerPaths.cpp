/*
 * Works out where the app's files live and does the few disk operations that belong to that
 * layout. The static resolvers settle three locations from explicit choices, the environment and
 * defaults; the object then keeps them, and its path methods append fixed names, mostly by
 * building on one another from the root through Library to Private. Asking for a path does not
 * create it: createCorvaneFolders lays out the private tree, and the catalogue methods copy
 * menu.xml to and from its Backup folder. Most disk checks use error codes, so a failed lookup
 * reads as a missing file.
 */
#include "core/services/CRContainerPaths.h"

#include <cstdlib>
#include <filesystem>
#include <initializer_list>

#include <unistd.h>

#include "base/FileManager.h"
#include "core/services/CRPathUtilities.h"
#include "sec/Digest.h"
#include "sec/Keychain.h"

namespace corvane {
namespace fs = std::filesystem;

namespace {

// An unset variable and one set to nothing both come back as an empty string, so the resolvers
// need just one test to move on to their next source.
std::string environmentValue(const char* name) {
    const char* v = std::getenv(name);
    // getenv answers null for an unset variable, and building a std::string from null is
    // undefined.
    return v ? std::string(v) : std::string();
}

// The folder names below are single relative components, so joining them
// is std::filesystem's `/` without its parse of the whole path: a separator
// unless the path so far is empty or already ends in one. Documents' paths
// are made from these for every file a large library's planning and
// clean-up look at, where the parse was a fifth of their time.
std::string joined(const std::string& base, std::initializer_list<const char*> parts) {
    std::string p = base;
    for (const char* part : parts) {
        // With "/data/" and the parts Library and Caches the result is "/data/Library/Caches",
        // without a doubled separator. An empty base gets no leading separator, so the result is
        // relative rather than starting at the file system's root.
        if (!p.empty() && p.back() != '/') p += '/';
        p += part;
    }
    return p;
}

// Follows Linux's link to the running executable, so the answer does not depend on the working
// folder or on how the program was started. An empty path means the link could not be read.
fs::path programFolder() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

} // namespace

// An empty string counts as not given at every step. The winner is returned as written, without
// being created or checked for existence.
std::string CRContainerPaths::resolveContainerRoot(const std::optional<std::string>& chosen) {
    if (chosen && !chosen->empty()) {
        return *chosen;
    }
    if (std::string env = environmentValue(CRContainerPaths::kContainerEnvironmentVariable); !env.empty()) {
        return env;
    }
    // A relative value such as "data" is passed over, since it would move the container with the
    // working folder; "/srv/data" gives "/srv/data/corvane".
    if (std::string xdg = environmentValue("XDG_DATA_HOME"); !xdg.empty() && fs::path(xdg).is_absolute()) {
        return (fs::path(xdg) / "corvane").string();
    }
    // Without HOME, the home the system knows for the user: a folder of
    // the shared temporary one would be anyone's to make first.
    std::string home = base::FileManager::homeDirectory();
    return (fs::path(home.empty() ? "/tmp" : home) / ".local" / "share" / "corvane").string();
}

// The answer is either a non-empty path or nullopt, so callers need no separate test for an empty
// string. Whether the file exists is left open.
std::optional<std::string> CRContainerPaths::resolveManagedConfigurationPath(const std::optional<std::string>& chosen) {
    if (chosen && !chosen->empty()) {
        return *chosen;
    }
    if (std::string env = environmentValue(CRContainerPaths::kManagedConfigEnvironmentVariable); !env.empty()) {
        return env;
    }
    return std::nullopt;
}

std::string CRContainerPaths::resolveBundleResourcesPath(const std::optional<std::string>& chosen) {
    if (chosen && !chosen->empty()) {
        return *chosen;
    }
    if (std::string env = environmentValue(CRContainerPaths::kResourcesEnvironmentVariable); !env.empty()) {
        return env;
    }
    std::error_code ec;
    fs::path exe = programFolder();
    // For a program in /opt/app/bin the order is /opt/app/bin/resources, /opt/app/resources, then
    // /opt/app/share/corvane/resources, and the first that is a folder wins.
    for (const fs::path& candidate :
         {exe / "resources", exe.parent_path() / "resources", exe.parent_path() / "share" / "corvane" / "resources"}) {
        // Without a known program folder the candidates would be relative and could match
        // something in the working folder, so none is accepted.
        if (!exe.empty() && fs::is_directory(candidate, ec)) {
            return candidate.string();
        }
    }
    // Reached when no candidate is a folder, so a returned path does not prove that resources
    // exist; pathForResource checks each file itself.
    return (exe / "resources").string();
}

// Each location falls back on its own, so choosing a root leaves the other two to the environment.
// Mind the argument order: the first two are both strings, and swapping them would still compile.
CRContainerPaths CRContainerPaths::resolve(const Choices& choices) {
    return CRContainerPaths(resolveContainerRoot(choices.containerRoot),
                            resolveBundleResourcesPath(choices.bundleResourcesPath),
                            resolveManagedConfigurationPath(choices.managedConfigurationPath));
}

// The root is kept exactly as spelled. "/data" and "/data/" lead to the same folders, yet two
// values made from them compare unequal.
CRContainerPaths::CRContainerPaths(std::string containerRoot, std::string bundleResourcesPath,
                                   std::optional<std::string> managedConfigurationPath)
    : m_containerRoot(std::move(containerRoot)), m_bundleResourcesPath(std::move(bundleResourcesPath)),
      m_managedConfigurationPath(std::move(managedConfigurationPath)) {}

std::string CRContainerPaths::appGroupContainerPath() const {
    fs::path root = fs::path(m_containerRoot).lexically_normal();
    // Normalising keeps a trailing separator, which leaves the last component empty. For
    // "/data/corvane/" this step restores "/data/corvane" and the result is "/data/corvane.group";
    // without it the folder would land inside the root as "/data/corvane/.group".
    if (!root.has_filename()) {
        root = root.parent_path();
    }
    return (root.parent_path() / (root.filename().string() + ".group")).string();
}

std::string CRContainerPaths::keychainStoreFilePath() const {
    return joined(applicationLibraryFolderPath(), {"Keychains", "items.db"});
}

// Uses the same sibling rule as appGroupContainerPath: root "/data/corvane" gives
// "/data/corvane.keys/keychain.key". The item store lies under Library instead, so a copy of the
// root alone carries the items without their key.
std::string CRContainerPaths::keychainKeyFilePath() const {
    fs::path root = fs::path(m_containerRoot).lexically_normal();
    if (!root.has_filename()) {
        root = root.parent_path();
    }
    return (root.parent_path() / (root.filename().string() + ".keys") / "keychain.key").string();
}

// Each call makes a new object over the same two files; code that wants to share one has to pass
// the pointer along.
std::shared_ptr<sec::Keychain> CRContainerPaths::openKeychain() const {
    return std::make_shared<sec::Keychain>(keychainStoreFilePath(), keychainKeyFilePath());
}

std::string CRContainerPaths::preferencesFolderPath() const {
    return joined(applicationLibraryFolderPath(), {"Preferences"});
}

std::optional<std::string> CRContainerPaths::pathForResource(const std::string& name, const std::string& type) const {
    // Refusing separators and the two dot names means the path built below names a direct entry of
    // the resources folder, not something above or deeper.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == ".." ||
        type.find('/') != std::string::npos) {
        return std::nullopt;
    }
    // Joining onto an empty folder would give a relative path and search the working folder
    // instead.
    if (m_bundleResourcesPath.empty()) {
        return std::nullopt;
    }
    // An empty type adds no dot, so a resource without an extension can be asked for by name
    // alone.
    fs::path p = fs::path(m_bundleResourcesPath) / (type.empty() ? name : name + "." + type);
    std::error_code ec;
    if (!fs::exists(p, ec)) {
        return std::nullopt;
    }
    return p.string();
}

std::string CRContainerPaths::applicationDocumentsFolderPath() const { return joined(m_containerRoot, {"Documents"}); }
std::string CRContainerPaths::applicationLibraryFolderPath() const { return joined(m_containerRoot, {"Library"}); }
std::string CRContainerPaths::applicationCachesFolderPath() const {
    return joined(m_containerRoot, {"Library", "Caches"});
}
std::string CRContainerPaths::applicationTemporaryFolderPath() const { return joined(m_containerRoot, {"tmp"}); }
std::string CRContainerPaths::applicationDocumentsInboxFolderPath() const {
    return joined(applicationDocumentsFolderPath(), {"Inbox"});
}

// The methods for the private tree start from this folder, so changing its name moves the whole
// tree, including data already stored by an installed app.
std::string CRContainerPaths::corvanePrivateFolderPath() const {
    return joined(applicationLibraryFolderPath(), {"Private"});
}
std::string CRContainerPaths::corvaneLogsFolderPath() const { return joined(corvanePrivateFolderPath(), {"Logs"}); }
std::string CRContainerPaths::corvaneDocumentsFolderPath() const {
    return joined(corvanePrivateFolderPath(), {"Documents"});
}
std::string CRContainerPaths::corvaneDownloadFolderPath() const {
    return joined(corvanePrivateFolderPath(), {"Download"});
}
std::string CRContainerPaths::corvaneIndexFolderPath() const { return joined(corvanePrivateFolderPath(), {"Index"}); }
std::string CRContainerPaths::corvaneDatabaseFolderPath() const {
    return joined(corvanePrivateFolderPath(), {"Database"});
}
std::string CRContainerPaths::corvaneBackupFolderPath() const { return joined(corvanePrivateFolderPath(), {"Backup"}); }
std::string CRContainerPaths::corvaneBackupDocumentsFolderPath() const {
    return joined(corvanePrivateFolderPath(), {"Backup", "Documents"});
}
std::string CRContainerPaths::corvaneBackupDatabaseFolderPath() const {
    return joined(corvanePrivateFolderPath(), {"Backup", "Database"});
}
std::string CRContainerPaths::corvaneNewsFolderPath() const { return joined(corvanePrivateFolderPath(), {"News"}); }
std::string CRContainerPaths::corvaneEReportsFolderPath() const {
    return joined(corvanePrivateFolderPath(), {"eReports"});
}
std::string CRContainerPaths::corvaneTmpEReportsFolderPath() const {
    return joined(corvanePrivateFolderPath(), {"eReports", "Extracted"});
}
std::string CRContainerPaths::corvaneBriefingsFolderPath() const {
    return joined(corvanePrivateFolderPath(), {"Briefings"});
}
std::string CRContainerPaths::corvaneTmpBriefingsFolderPath() const {
    return joined(corvanePrivateFolderPath(), {"Briefings", "Extracted"});
}
// createCorvaneFolders stops one level higher, at Extracted, so this folder has to be made before
// something is written to it.
std::string CRContainerPaths::corvaneTmpBriefingsTemporaryFolderPath() const {
    return joined(corvanePrivateFolderPath(), {"Briefings", "Extracted", "Temporary"});
}
std::string CRContainerPaths::corvaneNewstickerFolderPath() const {
    return joined(corvanePrivateFolderPath(), {"Newsticker"});
}
std::string CRContainerPaths::corvaneEpubViewerFolderPath() const {
    return joined(corvanePrivateFolderPath(), {"EpubViewer"});
}
std::string CRContainerPaths::corvaneCertificatesFolderPath() const {
    return joined(corvanePrivateFolderPath(), {"Certificates"});
}
std::string CRContainerPaths::corvaneResourcesFolderPath() const {
    return joined(corvanePrivateFolderPath(), {"Resources"});
}
std::string CRContainerPaths::corvaneSystemFilesFolderPath() const {
    return joined(corvanePrivateFolderPath(), {"SystemFiles"});
}
std::string CRContainerPaths::corvaneWeatherTileSetFolderPath() const {
    return joined(corvanePrivateFolderPath(), {"SystemFiles", "WeatherTileSet"});
}
// Lies under Library/Caches, unlike corvaneDocumentsFolderPath, which has the same last name but
// belongs to the private tree.
std::string CRContainerPaths::corvaneTmpDocumentsFolderPath() const {
    return joined(applicationCachesFolderPath(), {"Documents"});
}

std::string CRContainerPaths::corvaneMenuXMLFilePath() const { return joined(corvanePrivateFolderPath(), {"menu.xml"}); }
std::string CRContainerPaths::corvaneMenuXMLBackupFilePath() const {
    return joined(corvanePrivateFolderPath(), {"Backup", "menu.xml"});
}
std::string CRContainerPaths::configurationPlistFilePath(bool secondGeneration) const {
    if (secondGeneration) {
        return joined(corvaneSystemFilesFolderPath(),
                    {kResourceAssetsFolder, kResourceConfigurationFolder, kResourceConfigurationFile});
    }
    std::string configured =
        joined(corvaneResourcesFolderPath(), {kResourceConfigurationFolder, kResourceConfigurationFile});
    std::string unpacked = joined(corvaneResourcesFolderPath(),
                                {kResourceAssetsFolder, kResourceConfigurationFolder, kResourceConfigurationFile});
    std::error_code ec;
    // The fallback needs both conditions, so the configured place wins when both files exist. The
    // disk is asked on each call, and the answer can change once a package has been unpacked.
    if (!fs::exists(configured, ec) && fs::exists(unpacked, ec)) {
        return unpacked;
    }
    return configured;
}
std::string CRContainerPaths::corvaneEnvironmentVarsJSONFilePath() const {
    return joined(corvanePrivateFolderPath(), {"environmentVars.json"});
}
std::string CRContainerPaths::corvaneEnvironmentVarsPlistFilePath() const {
    return joined(corvanePrivateFolderPath(), {"environmentVars.plist"});
}
std::string CRContainerPaths::corvaneTempEnvironmentVarsPlistFilePath() const {
    return joined(corvanePrivateFolderPath(), {"environmentVarsTemp.plist"});
}
// Answers a full path despite its name, and the file sits in Database, not in the folder that
// corvaneIndexFolderPath gives.
std::string CRContainerPaths::corvaneIndexFileName() const {
    return joined(corvanePrivateFolderPath(), {"Database", "Index.sqlite"});
}

std::optional<std::string> CRContainerPaths::arincTopicsPlistURL() const {
    auto path = pathForResource("ARINCTopics", "plist");
    if (!path) {
        return std::nullopt;
    }
    return "file://" + *path;
}

void CRContainerPaths::createCorvaneFolders() const {
    const std::string priv = corvanePrivateFolderPath();
    const std::string caches = applicationCachesFolderPath();
    auto create = [&](std::initializer_list<const char*> parts) {
        CRPathUtilities::createFolderAtPath(joined(priv, parts));
    };
    // Marks an item that should already be there, so each use below follows the create call for
    // the same folder.
    auto exclude = [&](std::initializer_list<const char*> parts) {
        CRPathUtilities::addSkipBackupAttributeToItemAtPath(joined(priv, parts));
    };

    // Inside the private tree a parent is made before its children, such as Backup before
    // Backup/Database; keep that order when adding a folder.
    CRPathUtilities::createFolderAtPath(priv);
    create({"Backup"});
    create({"Database"});
    create({"Backup", "Database"});
    create({"Download"});
    create({"Documents"});
    create({"Backup", "Documents"});
    CRPathUtilities::createFolderAtPath(joined(caches, {"Documents"}));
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
    CRPathUtilities::createFolderAtPath(joined(caches, {"Documents"}));
    create({"Newsticker"});
    create({"News"});
    create({"EpubViewer"});
    create({"Certificates"});
    create({"Resources"});
    create({"SystemFiles"});
}

bool CRContainerPaths::backupMenuXml() const {
    std::error_code ec;
    const fs::path catalogue = corvaneMenuXMLFilePath();
    const fs::path backup = corvaneMenuXMLBackupFilePath();
    if (!fs::exists(catalogue, ec)) {
        // With no catalogue there is nothing to save, which counts as success. A true result
        // therefore does not prove that a backup exists.
        return true;
    }
    // copy_file without options fails on an existing target, so the old backup goes first.
    // symlink_status looks at the link itself, which also catches a link whose target is gone.
    if (fs::exists(fs::symlink_status(backup, ec))) {
        fs::remove(backup, ec);
        if (ec) {
            return false;
        }
    }
    fs::create_directories(backup.parent_path(), ec);
    // An error from creating the folder is not tested separately; it shows up here, because the
    // copy then has nowhere to go.
    return fs::copy_file(catalogue, backup, ec) && !ec;
}

bool CRContainerPaths::restoreMenuXml() const {
    std::error_code ec;
    const fs::path catalogue = corvaneMenuXMLFilePath();
    const fs::path backup = corvaneMenuXMLBackupFilePath();
    // Tested before the catalogue is touched, so a call without a backup leaves the current file
    // in place.
    if (!fs::exists(backup, ec)) {
        return false;
    }
    if (fs::exists(fs::symlink_status(catalogue, ec))) {
        fs::remove(catalogue, ec);
        if (ec) {
            return false;
        }
    }
    // The backup is only read, so it remains afterwards and can be restored again.
    return fs::copy_file(backup, catalogue, ec) && !ec;
}

// Nothing is cached: the file is read on each call, so the hash follows a replaced or restored
// catalogue.
std::optional<std::string> CRContainerPaths::menuXmlHash() const {
    auto hash = sec::md5HexOfFile(corvaneMenuXMLFilePath());
    if (!hash) {
        return std::nullopt;
    }
    return *hash;
}

} // namespace corvane
