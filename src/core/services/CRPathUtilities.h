#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/services/CRContainerPaths.h"

namespace corvane {

// Where the app keeps its files. The container root stands for the app's
// sandbox home: Documents, Library (with Caches and the private tree) and tmp
// live inside it. Every path is computed at each call from the current root.
//
// The root is, in order of precedence: the folder given to setContainerRoot,
// the environment variable CORVANE_CONTAINER, $XDG_DATA_HOME/corvane, or
// ~/.local/share/corvane. The app group's container and the folder holding
// the keychain key sit beside the root, outside what a backup of it carries.
class CRPathUtilities {
public:
    static constexpr const char* kContainerEnvironmentVariable = "CORVANE_CONTAINER";
    static constexpr const char* kManagedConfigEnvironmentVariable = "CORVANE_MANAGED_CONFIG";
    static constexpr const char* kResourcesEnvironmentVariable = "CORVANE_RESOURCES";

    // Chooses the container root (empty: back to the environment or the
    // default) and points the user defaults at it.
    static void setContainerRoot(const std::string& path);
    static std::string containerRoot();
    static std::string appGroupContainerPath();
    static std::string keychainStoreFilePath();
    static std::string keychainKeyFilePath();
    static std::string preferencesFolderPath();
    // Applies the current root to the user defaults; called by setContainerRoot.
    static void applyContainerRoot();

    // The plist that device management pushes: setManagedConfigurationPath,
    // else CORVANE_MANAGED_CONFIG; none when neither is given.
    static void setManagedConfigurationPath(const std::string& path);
    static std::optional<std::string> managedConfigurationPath();

    // The app's shipped resources ("main bundle"): setBundleResourcesPath,
    // else CORVANE_RESOURCES, else "resources" beside or above the executable.
    static void setBundleResourcesPath(const std::string& path);
    static std::string bundleResourcesPath();
    // The resource's full path when it exists.
    static std::optional<std::string> pathForResource(const std::string& name, const std::string& type);
    // The roots above as a value, for the parts that are not yet handed
    // the start-up's CRContainerPaths.
    static CRContainerPaths legacyContainerPaths();

    // Platform folders.
    static std::string applicationHomeFolderPath();
    static std::string applicationDocumentsFolderPath();
    static std::string applicationLibraryFolderPath();
    static std::string applicationCachesFolderPath();
    static std::string applicationTemporaryFolderPath();
    static std::string applicationDocumentsInboxFolderPath();

    // The private tree.
    static std::string corvanePrivateFolderPath();
    static std::string corvaneLogsFolderPath();
    static std::string corvaneDocumentsFolderPath();
    static std::string corvaneDownloadFolderPath();
    static std::string corvaneIndexFolderPath();
    static std::string corvaneDatabaseFolderPath();
    static std::string corvaneBackupFolderPath();
    static std::string corvaneBackupDocumentsFolderPath();
    static std::string corvaneBackupDatabaseFolderPath();
    static std::string corvaneNewsFolderPath();
    static std::string corvaneEReportsFolderPath();
    static std::string corvaneTmpEReportsFolderPath();
    static std::string corvaneBriefingsFolderPath();
    static std::string corvaneTmpBriefingsFolderPath();
    static std::string corvaneTmpBriefingsTemporaryFolderPath();
    static std::string corvaneNewstickerFolderPath();
    static std::string corvaneEpubViewerFolderPath();
    static std::string corvaneCertificatesFolderPath();
    static std::string corvaneResourcesFolderPath();
    static std::string corvaneSystemFilesFolderPath();
    static std::string corvaneWeatherTileSetFolderPath();
    static std::string corvaneTmpDocumentsFolderPath();

    // Well-known files.
    static std::string corvaneMenuXMLFilePath();
    static std::string corvaneMenuXMLBackupFilePath();
    static std::string corvaneEnvironmentVarsJSONFilePath();
    static std::string corvaneEnvironmentVarsPlistFilePath();
    static std::string corvaneTempEnvironmentVarsPlistFilePath();
    static std::string corvaneIndexFileName();

    // The folder and file names of the configuration plist inside the
    // server's assets package.
    static constexpr const char* kResourceAssetsFolder = "assets";
    static constexpr const char* kResourceConfigurationFolder = "configuration";
    static constexpr const char* kResourceConfigurationFile = "configuration.plist";
    // The assets package's "configuration.plist": on the second generation
    // SystemFiles/assets/configuration/, on the classic back end
    // Resources/configuration/. A classic package that unpacked with its
    // "assets" folder (Resources/assets/configuration/) is found too when the
    // first is missing. Answers the first path when neither file exists.
    static std::string configurationPlistFilePath(bool secondGeneration);
    // "file://" URL of the bundle's "ARINCTopics.plist"; none when it is missing.
    static std::optional<std::string> arincTopicsPlistURL();

    // Creates the private tree in its fixed order and marks the four folders
    // whose contents stay out of the device backup.
    static void createCorvaneFolders();
    // True when it created the folder (with missing parents); false when
    // anything exists at the path or creation failed.
    static bool createFolderAtPath(const std::string& path);
    static bool createFolderAtPathWithComponents(const std::vector<std::string>& components);
    static bool addSkipBackupAttributeToItemAtPath(const std::string& path);
    static bool isExcludedFromBackup(const std::string& path);

    // The copy of the document catalogue kept while it is replaced.
    static bool backupMenuXml();
    static bool restoreMenuXml();
    // MD5 of the catalogue as 32 lower-case hex digits; none when unreadable.
    static std::optional<std::string> menuXmlHash();
};

} // namespace corvane
