/*
 * Checks where the program keeps its data: how the root folder is chosen, which paths follow from
 * it, and which folders are created and kept out of backups. Path getters work on text alone,
 * while createCorvaneFolders and the catalogue's backup and restore touch the disk. Tests that do
 * so stay below a temporary folder, with "c" as the container root. The root test changes
 * process-wide environment variables and puts HOME back before it goes on.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/services/CRContainerPaths.h"
#include "core/services/CRPathUtilities.h"
#include "support/TempDir.h"

namespace corvane {
namespace {
namespace fs = std::filesystem;

class CRContainerPathsTest : public ::testing::Test {
protected:
    fs::path priv() const { return m_dir / "c" / "Library" / "Private"; }
    // Declared before m_paths, whose initializer reads it; members are built in the order of their
    // declaration.
    testsupport::TempDir m_dir;
    const CRContainerPaths m_paths{(m_dir / "c").string()};
};

TEST_F(CRContainerPathsTest, RootComesFromChoiceThenEnvironmentThenXdg) {
    auto resolvedRoot = [](std::optional<std::string> chosen = std::nullopt) {
        CRContainerPaths::Choices choices;
        choices.containerRoot = std::move(chosen);
        return CRContainerPaths::resolve(choices).containerRoot();
    };
    ::setenv("CORVANE_CONTAINER", "/srv/env-root", 1);
    // An empty choice counts as no choice, so the environment variable decides. Its value is taken
    // as it stands, with no folder appended.
    EXPECT_EQ(resolvedRoot(""), "/srv/env-root");
    ::unsetenv("CORVANE_CONTAINER");
    ::setenv("XDG_DATA_HOME", "/data/xdg", 1);
    // A data home from XDG is shared by many programs, so "corvane" is appended to it.
    EXPECT_EQ(resolvedRoot(), "/data/xdg/corvane");
    ::setenv("XDG_DATA_HOME", "relative", 1);
    // A relative data home is ignored and the default below HOME is used instead. This line needs
    // HOME to be set, as a null pointer cannot become a string.
    EXPECT_EQ(resolvedRoot(), std::string(std::getenv("HOME")) + "/.local/share/corvane");
    // Without HOME, the user's home as the system's accounts name it, never
    // a folder of the shared temporary one.
    const std::string home = std::getenv("HOME");
    // An empty HOME and an unset one must lead to the same root, the one from the password
    // database.
    for (const char* none : std::initializer_list<const char*>{"", nullptr}) {
        if (none) ::setenv("HOME", none, 1);
        else ::unsetenv("HOME");
        const std::string root = resolvedRoot();
        EXPECT_EQ(root, fs::path(::getpwuid(::getuid())->pw_dir) / ".local/share/corvane");
        EXPECT_FALSE(root.starts_with("/tmp")) << root;
    }
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    CRContainerPaths::Choices choices;
    choices.containerRoot = "/x/app/";
    const CRContainerPaths chosen = CRContainerPaths::resolve(choices);
    // The chosen root keeps its trailing separator, but the sibling folders are named from the
    // path without it: "/x/app/" gives "/x/app.group" and not "/x/app/.group". Both siblings lie
    // beside the container, not inside it.
    EXPECT_EQ(chosen.containerRoot(), "/x/app/");
    EXPECT_EQ(chosen.appGroupContainerPath(), "/x/app.group");
    EXPECT_EQ(chosen.keychainKeyFilePath(), "/x/app.keys/keychain.key");
}

TEST_F(CRContainerPathsTest, PathsOfTheTree) {
    const std::string c = (m_dir / "c").string();
    const std::string p = priv().string();
    struct Case {
        std::string actual;
        std::string expected;
    } cases[] = {
        {m_paths.applicationDocumentsFolderPath(), c + "/Documents"},
        {m_paths.applicationCachesFolderPath(), c + "/Library/Caches"},
        {m_paths.applicationTemporaryFolderPath(), c + "/tmp"},
        {m_paths.applicationDocumentsInboxFolderPath(), c + "/Documents/Inbox"},
        {m_paths.corvaneBackupDatabaseFolderPath(), p + "/Backup/Database"},
        {m_paths.corvaneTmpBriefingsTemporaryFolderPath(), p + "/Briefings/Extracted/Temporary"},
        {m_paths.corvaneWeatherTileSetFolderPath(), p + "/SystemFiles/WeatherTileSet"},
        {m_paths.corvaneTmpDocumentsFolderPath(), c + "/Library/Caches/Documents"},
        {m_paths.corvaneIndexFileName(), p + "/Database/Index.sqlite"},
        {m_paths.corvaneMenuXMLBackupFilePath(), p + "/Backup/menu.xml"},
        {m_paths.corvaneEnvironmentVarsJSONFilePath(), p + "/environmentVars.json"},
        {m_paths.corvaneTempEnvironmentVarsPlistFilePath(), p + "/environmentVarsTemp.plist"},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(k.actual, k.expected);
    }
    // A root ending in a separator, or the file system's root, gets no
    // doubled separator: the folders join as std::filesystem's `/` would.
    for (const std::string root : {"/x/app/", "/", "relative/root"}) {
        const CRContainerPaths paths(root);
        EXPECT_EQ(paths.corvaneDocumentsFolderPath(), (fs::path(root) / "Library" / "Private" / "Documents").string());
        EXPECT_EQ(paths.corvaneBackupDocumentsFolderPath(),
                  (fs::path(root) / "Library" / "Private" / "Backup" / "Documents").string());
    }
}

TEST_F(CRContainerPathsTest, CreatesTheTreeAndMarksFourFoldersTwice) {
    m_paths.createCorvaneFolders();
    for (const char* folder :
         {"Backup", "Database", "Backup/Database", "Download", "Documents", "Backup/Documents", "Index", "Logs",
          "Backup/Logs", "eReports", "eReports/Extracted", "Briefings", "Briefings/Extracted", "Newsticker", "News",
          "EpubViewer", "Certificates", "Resources", "SystemFiles"}) {
        EXPECT_TRUE(fs::is_directory(priv() / folder)) << folder;
    }
    EXPECT_TRUE(fs::is_directory(m_paths.corvaneTmpDocumentsFolderPath()));
    // These two paths have getters but are not part of the tree made at the start, so code using
    // them cannot count on the folders being there.
    EXPECT_FALSE(fs::exists(m_paths.corvaneTmpBriefingsTemporaryFolderPath()));
    EXPECT_FALSE(fs::exists(m_paths.corvaneWeatherTileSetFolderPath()));
    // The exclusion is set on each of these folders by itself, including Briefings/Extracted below
    // an already excluded Briefings. The next loop checks that it does not spread to neighbouring
    // folders.
    for (const char* folder : {"Documents", "eReports", "Briefings", "Briefings/Extracted"}) {
        EXPECT_TRUE(CRPathUtilities::isExcludedFromBackup((priv() / folder).string())) << folder;
    }
    for (const char* folder : {"Database", "Logs", "SystemFiles"}) {
        EXPECT_FALSE(CRPathUtilities::isExcludedFromBackup((priv() / folder).string())) << folder;
    }
    // A second start: nothing new, the exclusions applied again.
    testsupport::writeFile(priv() / "Documents" / "doc.pdf", "x");
    m_paths.createCorvaneFolders();
    EXPECT_TRUE(fs::exists(priv() / "Documents" / "doc.pdf"));
    EXPECT_TRUE(CRPathUtilities::isExcludedFromBackup((priv() / "Documents").string()));
    // Marking a path that does not exist reports failure.
    EXPECT_FALSE(CRPathUtilities::addSkipBackupAttributeToItemAtPath((priv() / "missing").string()));
}

// True means that this call made the folder. False covers an existing folder, an existing file, a
// parent that is a file and an empty path, so false alone does not tell a caller that the folder
// is missing.
TEST_F(CRContainerPathsTest, CreateFolderAnswersWhetherItCreated) {
    fs::path file = m_dir / "c" / "file";
    testsupport::writeFile(file, "keep");
    EXPECT_FALSE(CRPathUtilities::createFolderAtPath(file.string()));
    EXPECT_EQ(testsupport::readFile(file), "keep");
    // Neither "a" nor "b" exists yet, so the folders between are created along with the last one.
    EXPECT_TRUE(CRPathUtilities::createFolderAtPathWithComponents({(m_dir / "c").string(), "a", "b"}));
    EXPECT_FALSE(CRPathUtilities::createFolderAtPath((m_dir / "c" / "a" / "b").string()));
    EXPECT_FALSE(CRPathUtilities::createFolderAtPath((file / "under-a-file").string()));
    EXPECT_FALSE(CRPathUtilities::createFolderAtPath(""));
}

TEST_F(CRContainerPathsTest, CatalogueBackupAndRestore) {
    const fs::path catalogue = m_paths.corvaneMenuXMLFilePath();
    const fs::path backup = m_paths.corvaneMenuXMLBackupFilePath();
    // With no catalogue there is nothing to back up, which counts as success and leaves no backup
    // file. Restoring without a backup is a failure, and the hash has no value.
    EXPECT_TRUE(m_paths.backupMenuXml());
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_FALSE(m_paths.restoreMenuXml());
    EXPECT_FALSE(m_paths.menuXmlHash().has_value());

    testsupport::writeFile(catalogue, "v1");
    // A failed restore must leave the current catalogue untouched, or a missing backup would cost
    // the user the only copy.
    EXPECT_FALSE(m_paths.restoreMenuXml());
    EXPECT_EQ(testsupport::readFile(catalogue), "v1");
    EXPECT_EQ(m_paths.menuXmlHash(), "6654c734ccab8f440ff0825eb443dc7f");
    ASSERT_TRUE(m_paths.backupMenuXml());
    testsupport::writeFile(catalogue, "v2");
    // The second backup replaces the first, so the later restore brings "v2" and not "v1".
    ASSERT_TRUE(m_paths.backupMenuXml());
    EXPECT_EQ(testsupport::readFile(backup), "v2");
    testsupport::writeFile(catalogue, "broken");
    ASSERT_TRUE(m_paths.restoreMenuXml());
    EXPECT_EQ(testsupport::readFile(catalogue), "v2");
    // Restoring copies the backup and does not move it, so it can be used again.
    EXPECT_TRUE(fs::exists(backup));
}

TEST_F(CRContainerPathsTest, ResourcesAreLookedUpByPlainName) {
    // The second argument is the folder that resources are looked up in; the container root plays
    // no part in finding them.
    const CRContainerPaths paths((m_dir / "c").string(), (m_dir / "bundle").string());
    testsupport::writeFile(m_dir / "bundle" / "ARINCTopics.plist", "<plist/>");
    EXPECT_EQ(paths.arincTopicsPlistURL(), "file://" + (m_dir / "bundle" / "ARINCTopics.plist").string());
    EXPECT_FALSE(paths.pathForResource("../c/file", "").has_value());
    EXPECT_FALSE(paths.pathForResource("missing", "js").has_value());
}

} // namespace
} // namespace corvane
