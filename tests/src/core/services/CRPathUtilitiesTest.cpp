/*
 * Checks where the app's folders and files lie, how the folder tree is created and marked, and how
 * the menu catalogue is backed up and restored. The paths derive from one container root held for
 * the whole process, which SetUp points into a fresh temporary folder before each test. Tests that
 * change the root, the environment or the resources path therefore put it back before they end.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/services/CRPathUtilities.h"
#include "support/TempDir.h"

namespace corvane {
namespace {
namespace fs = std::filesystem;

class CRPathUtilitiesTest : public ::testing::Test {
protected:
    // The root is a subfolder rather than the temporary folder itself, because some paths are
    // siblings of the root, such as the root's name with ".group" added, and these then stay
    // inside the temporary folder too.
    void SetUp() override { CRPathUtilities::setContainerRoot((m_dir / "c").string()); }
    fs::path priv() const { return m_dir / "c" / "Library" / "Private"; }
    testsupport::TempDir m_dir;
};

TEST_F(CRPathUtilitiesTest, RootComesFromSettingThenEnvironmentThenXdg) {
    ::setenv("CORVANE_CONTAINER", "/srv/env-root", 1);
    // An empty setting counts as none, which lets the environment decide.
    CRPathUtilities::setContainerRoot("");
    EXPECT_EQ(CRPathUtilities::containerRoot(), "/srv/env-root");
    ::unsetenv("CORVANE_CONTAINER");
    ::setenv("XDG_DATA_HOME", "/data/xdg", 1);
    // The app's own variable is used as it stands, while the shared data folder gets the app's
    // name appended.
    EXPECT_EQ(CRPathUtilities::containerRoot(), "/data/xdg/corvane");
    ::setenv("XDG_DATA_HOME", "relative", 1);
    // A relative XDG_DATA_HOME is ignored, as the XDG rules demand, and the default below HOME
    // applies.
    EXPECT_EQ(CRPathUtilities::containerRoot(), std::string(std::getenv("HOME")) + "/.local/share/corvane");
    // Without HOME, the user's home as the system's accounts name it, never
    // a folder of the shared temporary one.
    const std::string home = std::getenv("HOME");
    // Empty and unset HOME must behave alike. The old value was copied into a string first,
    // because the pointer from getenv need not survive a change of the variable.
    for (const char* none : std::initializer_list<const char*>{"", nullptr}) {
        if (none) ::setenv("HOME", none, 1);
        else ::unsetenv("HOME");
        const std::string root = CRPathUtilities::containerRoot();
        EXPECT_EQ(root, fs::path(::getpwuid(::getuid())->pw_dir) / ".local/share/corvane");
        EXPECT_FALSE(root.starts_with("/tmp")) << root;
    }
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    CRPathUtilities::setContainerRoot("/x/app/");
    EXPECT_EQ(CRPathUtilities::containerRoot(), "/x/app/");
    // The closing slash is dropped before the suffix is added: "/x/app/" gives "/x/app.group" and
    // not "/x/app/.group".
    EXPECT_EQ(CRPathUtilities::appGroupContainerPath(), "/x/app.group");
    EXPECT_EQ(CRPathUtilities::keychainKeyFilePath(), "/x/app.keys/keychain.key");
    CRPathUtilities::setContainerRoot((m_dir / "c").string());
}

TEST_F(CRPathUtilitiesTest, PathsOfTheTree) {
    const std::string c = (m_dir / "c").string();
    const std::string p = priv().string();
    // Documents, caches and temporary files sit directly in the container, the app's own data
    // below Library/Private. The temporary documents folder is an exception and lies in the
    // caches.
    struct Case {
        std::string actual;
        std::string expected;
    } cases[] = {
        {CRPathUtilities::applicationDocumentsFolderPath(), c + "/Documents"},
        {CRPathUtilities::applicationCachesFolderPath(), c + "/Library/Caches"},
        {CRPathUtilities::applicationTemporaryFolderPath(), c + "/tmp"},
        {CRPathUtilities::applicationDocumentsInboxFolderPath(), c + "/Documents/Inbox"},
        {CRPathUtilities::corvaneBackupDatabaseFolderPath(), p + "/Backup/Database"},
        {CRPathUtilities::corvaneTmpBriefingsTemporaryFolderPath(), p + "/Briefings/Extracted/Temporary"},
        {CRPathUtilities::corvaneWeatherTileSetFolderPath(), p + "/SystemFiles/WeatherTileSet"},
        {CRPathUtilities::corvaneTmpDocumentsFolderPath(), c + "/Library/Caches/Documents"},
        {CRPathUtilities::corvaneIndexFileName(), p + "/Database/Index.sqlite"},
        {CRPathUtilities::corvaneMenuXMLBackupFilePath(), p + "/Backup/menu.xml"},
        {CRPathUtilities::corvaneEnvironmentVarsJSONFilePath(), p + "/environmentVars.json"},
        {CRPathUtilities::corvaneTempEnvironmentVarsPlistFilePath(), p + "/environmentVarsTemp.plist"},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(k.actual, k.expected);
    }
}

TEST_F(CRPathUtilitiesTest, CreatesTheTreeAndMarksFourFoldersTwice) {
    CRPathUtilities::createCorvaneFolders();
    for (const char* folder :
         {"Backup", "Database", "Backup/Database", "Download", "Documents", "Backup/Documents", "Index", "Logs",
          "Backup/Logs", "eReports", "eReports/Extracted", "Briefings", "Briefings/Extracted", "Newsticker", "News",
          "EpubViewer", "Certificates", "Resources", "SystemFiles"}) {
        EXPECT_TRUE(fs::is_directory(priv() / folder)) << folder;
    }
    EXPECT_TRUE(fs::is_directory(CRPathUtilities::corvaneTmpDocumentsFolderPath()));
    // These two folders have a path but are not part of the tree made at the start, so code that
    // writes there has to create them.
    EXPECT_FALSE(fs::exists(CRPathUtilities::corvaneTmpBriefingsTemporaryFolderPath()));
    EXPECT_FALSE(fs::exists(CRPathUtilities::corvaneWeatherTileSetFolderPath()));
    // The mark is checked on the folder itself, and Briefings/Extracted carries its own besides
    // that of its parent.
    for (const char* folder : {"Documents", "eReports", "Briefings", "Briefings/Extracted"}) {
        EXPECT_TRUE(CRPathUtilities::isExcludedFromBackup((priv() / folder).string())) << folder;
    }
    for (const char* folder : {"Database", "Logs", "SystemFiles"}) {
        EXPECT_FALSE(CRPathUtilities::isExcludedFromBackup((priv() / folder).string())) << folder;
    }
    // A second start: nothing new, the exclusions applied again.
    testsupport::writeFile(priv() / "Documents" / "doc.pdf", "x");
    CRPathUtilities::createCorvaneFolders();
    EXPECT_TRUE(fs::exists(priv() / "Documents" / "doc.pdf"));
    EXPECT_TRUE(CRPathUtilities::isExcludedFromBackup((priv() / "Documents").string()));
    // There is nothing to mark at a missing path, and the answer says so instead of creating it.
    EXPECT_FALSE(CRPathUtilities::addSkipBackupAttributeToItemAtPath((priv() / "missing").string()));
}

TEST_F(CRPathUtilitiesTest, CreateFolderAnswersWhetherItCreated) {
    fs::path file = m_dir / "c" / "file";
    testsupport::writeFile(file, "keep");
    // A file already at the path is left as it is and the answer is false.
    EXPECT_FALSE(CRPathUtilities::createFolderAtPath(file.string()));
    EXPECT_EQ(testsupport::readFile(file), "keep");
    // The missing parent "a" is created along the way.
    EXPECT_TRUE(CRPathUtilities::createFolderAtPathWithComponents({(m_dir / "c").string(), "a", "b"}));
    // False means that nothing was created, not that the folder is missing, so callers cannot take
    // it as an error by itself.
    EXPECT_FALSE(CRPathUtilities::createFolderAtPath((m_dir / "c" / "a" / "b").string()));
    EXPECT_FALSE(CRPathUtilities::createFolderAtPath((file / "under-a-file").string()));
    EXPECT_FALSE(CRPathUtilities::createFolderAtPath(""));
}

TEST_F(CRPathUtilitiesTest, CatalogueBackupAndRestore) {
    const fs::path catalogue = CRPathUtilities::corvaneMenuXMLFilePath();
    const fs::path backup = CRPathUtilities::corvaneMenuXMLBackupFilePath();
    // Without a catalogue a backup succeeds with nothing to do and writes no file, whereas a
    // restore without a backup reports failure.
    EXPECT_TRUE(CRPathUtilities::backupMenuXml());
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_FALSE(CRPathUtilities::restoreMenuXml());
    EXPECT_FALSE(CRPathUtilities::menuXmlHash().has_value());

    testsupport::writeFile(catalogue, "v1");
    // A restore that finds no backup must leave the current catalogue in place.
    EXPECT_FALSE(CRPathUtilities::restoreMenuXml());
    EXPECT_EQ(testsupport::readFile(catalogue), "v1");
    // The hash depends on the content alone and is given as 32 lower-case hex digits.
    EXPECT_EQ(CRPathUtilities::menuXmlHash(), "6654c734ccab8f440ff0825eb443dc7f");
    ASSERT_TRUE(CRPathUtilities::backupMenuXml());
    testsupport::writeFile(catalogue, "v2");
    // A later backup replaces the earlier one; only the newest state, "v2", can be restored.
    ASSERT_TRUE(CRPathUtilities::backupMenuXml());
    EXPECT_EQ(testsupport::readFile(backup), "v2");
    testsupport::writeFile(catalogue, "broken");
    ASSERT_TRUE(CRPathUtilities::restoreMenuXml());
    EXPECT_EQ(testsupport::readFile(catalogue), "v2");
    // Restoring copies the backup rather than moving it, so it can be used again.
    EXPECT_TRUE(fs::exists(backup));
}

TEST_F(CRPathUtilitiesTest, ResourcesAreLookedUpByPlainName) {
    // This setting is shared by the whole process and SetUp does not touch it, hence the reset at
    // the end.
    CRPathUtilities::setBundleResourcesPath((m_dir / "bundle").string());
    testsupport::writeFile(m_dir / "bundle" / "ARINCTopics.plist", "<plist/>");
    EXPECT_EQ(CRPathUtilities::arincTopicsPlistURL(), "file://" + (m_dir / "bundle" / "ARINCTopics.plist").string());
    // A name that climbs out of the resources folder finds nothing.
    EXPECT_FALSE(CRPathUtilities::pathForResource("../c/file", "").has_value());
    EXPECT_FALSE(CRPathUtilities::pathForResource("missing", "js").has_value());
    CRPathUtilities::setBundleResourcesPath("");
}

} // namespace
} // namespace corvane
