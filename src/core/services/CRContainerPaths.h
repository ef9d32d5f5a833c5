#pragma once

#include <memory>
#include <optional>
#include <string>

namespace sec {
class Keychain;
}

namespace corvane {

// Where the app keeps its files, as a value: the container root, which
// stands for the app's sandbox home (Documents, Library with Caches and the
// private tree, and tmp live inside it), the folder of the app's shipped
// resources ("main bundle") and the plist that device management pushes.
// The start-up makes one with resolve() and hands it to whatever needs a
// folder; every path is computed from the root it holds. The app group's
// container and the folder holding the keychain key sit beside the root,
// outside what a backup of it carries.
//
// A default-made value holds no root (empty()); services that need folders
// refuse it rather than write relative to the working folder.
class CRContainerPaths {
public:
    static constexpr const char* kContainerEnvironmentVariable = "CORVANE_CONTAINER";
    static constexpr const char* kManagedConfigEnvironmentVariable = "CORVANE_MANAGED_CONFIG";
    static constexpr const char* kResourcesEnvironmentVariable = "CORVANE_RESOURCES";

    // What the command line chose; what it left out comes from the
    // environment or the defaults.
    struct Choices {
        std::optional<std::string> containerRoot;
        std::optional<std::string> managedConfigurationPath;
        std::optional<std::string> bundleResourcesPath;
    };
    // The container root is, in order of precedence: the one chosen,
    // CORVANE_CONTAINER, $XDG_DATA_HOME/corvane, or ~/.local/share/corvane.
    // The managed configuration: the one chosen, else CORVANE_MANAGED_CONFIG,
    // else none. The resources: the ones chosen, else CORVANE_RESOURCES, else
    // "resources" beside or above the executable.
    static CRContainerPaths resolve(const Choices& choices);

    CRContainerPaths() = default;
    // The values as they are given: nothing is looked up. An empty bundle
    // resources path holds no resources.
    explicit CRContainerPaths(std::string containerRoot, std::string bundleResourcesPath = {},
                              std::optional<std::string> managedConfigurationPath = std::nullopt);

    bool empty() const { return m_containerRoot.empty(); }

    const std::string& containerRoot() const { return m_containerRoot; }
    std::string appGroupContainerPath() const;
    std::string keychainStoreFilePath() const;
    std::string keychainKeyFilePath() const;
    // The container's keychain over those two files; nothing is read until
    // it is first used.
    std::shared_ptr<sec::Keychain> openKeychain() const;
    // The user defaults' folder.
    std::string preferencesFolderPath() const;

    const std::optional<std::string>& managedConfigurationPath() const { return m_managedConfigurationPath; }

    const std::string& bundleResourcesPath() const { return m_bundleResourcesPath; }
    // The resource's full path when it exists.
    std::optional<std::string> pathForResource(const std::string& name, const std::string& type) const;

    // Platform folders.
    std::string applicationHomeFolderPath() const { return m_containerRoot; }
    std::string applicationDocumentsFolderPath() const;
    std::string applicationLibraryFolderPath() const;
    std::string applicationCachesFolderPath() const;
    std::string applicationTemporaryFolderPath() const;
    std::string applicationDocumentsInboxFolderPath() const;

    // The private tree.
    std::string corvanePrivateFolderPath() const;
    std::string corvaneLogsFolderPath() const;
    std::string corvaneDocumentsFolderPath() const;
    std::string corvaneDownloadFolderPath() const;
    std::string corvaneIndexFolderPath() const;
    std::string corvaneDatabaseFolderPath() const;
    std::string corvaneBackupFolderPath() const;
    std::string corvaneBackupDocumentsFolderPath() const;
    std::string corvaneBackupDatabaseFolderPath() const;
    std::string corvaneNewsFolderPath() const;
    std::string corvaneEReportsFolderPath() const;
    std::string corvaneTmpEReportsFolderPath() const;
    std::string corvaneBriefingsFolderPath() const;
    std::string corvaneTmpBriefingsFolderPath() const;
    std::string corvaneTmpBriefingsTemporaryFolderPath() const;
    std::string corvaneNewstickerFolderPath() const;
    std::string corvaneEpubViewerFolderPath() const;
    std::string corvaneCertificatesFolderPath() const;
    std::string corvaneResourcesFolderPath() const;
    std::string corvaneSystemFilesFolderPath() const;
    std::string corvaneWeatherTileSetFolderPath() const;
    std::string corvaneTmpDocumentsFolderPath() const;

    // Well-known files.
    std::string corvaneMenuXMLFilePath() const;
    std::string corvaneMenuXMLBackupFilePath() const;
    std::string corvaneEnvironmentVarsJSONFilePath() const;
    std::string corvaneEnvironmentVarsPlistFilePath() const;
    std::string corvaneTempEnvironmentVarsPlistFilePath() const;
    std::string corvaneIndexFileName() const;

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
    std::string configurationPlistFilePath(bool secondGeneration) const;
    // "file://" URL of the bundle's "ARINCTopics.plist"; none when it is missing.
    std::optional<std::string> arincTopicsPlistURL() const;

    // Creates the private tree in its fixed order and marks the four folders
    // whose contents stay out of the device backup.
    void createCorvaneFolders() const;

    // The copy of the document catalogue kept while it is replaced.
    bool backupMenuXml() const;
    bool restoreMenuXml() const;
    // MD5 of the catalogue as 32 lower-case hex digits; none when unreadable.
    std::optional<std::string> menuXmlHash() const;

    bool operator==(const CRContainerPaths&) const = default;

private:
    // Each of resolve's three choices on its own.
    static std::string resolveContainerRoot(const std::optional<std::string>& chosen);
    static std::optional<std::string> resolveManagedConfigurationPath(const std::optional<std::string>& chosen);
    static std::string resolveBundleResourcesPath(const std::optional<std::string>& chosen);
    std::string m_containerRoot;
    std::string m_bundleResourcesPath;
    std::optional<std::string> m_managedConfigurationPath;
};

} // namespace corvane
