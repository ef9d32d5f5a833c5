/*
 * Checks what the transfer module does to the files of the documents area at three moments: when a
 * performance tool's file waits in the Inbox, when the user signs out, and when the module is set
 * up again after work was cut short. Each test lays files in temporary folders, builds the module
 * over them, makes the call and looks at what is gone and what is kept. The cleaning tests put
 * near misses beside each pattern, because deleting one file too many would cost the crew their
 * documents.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "base/NotificationCenter.h"
#include "base/UUID.h"
#include "support/TempDir.h"
#include "transfer/module/CRModuleTransfer.h"
#include "ui/TabBarItem.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

class CRModuleTransferTest : public ::testing::Test {
protected:
    // The documents area is m_dir itself, with the Inbox inside it, while certificates have a
    // folder of their own outside. A test can pass another file or folder setting to see it
    // refused.
    CRModuleTransferServices services(std::string file = "opt.json", std::string folder = "OPT") {
        CRModuleTransferServices s;
        s.documentsPath = m_dir.str();
        s.inboxPath = (m_dir / "Inbox").string();
        s.certificatesPath = m_certificates.str();
        s.performanceToolFile = std::move(file);
        s.performanceToolFolder = std::move(folder);
        return s;
    }
    testsupport::TempDir m_dir;
    testsupport::TempDir m_certificates;
    base::NotificationCenter m_center;
};

TEST_F(CRModuleTransferTest, TheToolsFileMovesIntoItsFolderReplacingTheLastOne) {
    testsupport::writeFile(m_dir / "Inbox/opt.json", "new");
    testsupport::writeFile(m_dir / "OPT/opt.json", "old");
    auto module = std::make_shared<CRModuleTransfer>(services(), m_center);
    auto moved = module->movePerformanceToolFile();
    ASSERT_TRUE(moved.ok()) << moved.error().localizedDescription();
    // Two layers: the result says whether the move failed, and the optional inside whether there
    // was a file to move. An empty Inbox is therefore a success without a value.
    ASSERT_TRUE(moved->has_value());
    EXPECT_EQ(testsupport::readFile(m_dir / "OPT/opt.json"), "new");
    EXPECT_FALSE(fs::exists(m_dir / "Inbox/opt.json"));
    // Nothing in the Inbox: nothing changes.
    auto again = module->movePerformanceToolFile();
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(again->has_value());
}

TEST_F(CRModuleTransferTest, SettingsThatAreNotOneComponentMoveNothing) {
    testsupport::writeFile(m_dir / "Inbox/opt.json", "x");
    // One setting is wrong in each pair: a hidden file name, a folder that climbs out of the area,
    // and the folder name of the peer-sync store.
    for (auto [file, folder] : std::vector<std::pair<std::string, std::string>>{
             {".opt.json", "OPT"}, {"opt.json", "../OPT"}, {"opt.json", "ditto"}}) {
        auto moved = std::make_shared<CRModuleTransfer>(services(file, folder), m_center)->movePerformanceToolFile();
        // Both an error and a success without a value are accepted here; what counts is that no
        // move is reported.
        EXPECT_FALSE(moved.ok() && moved->has_value()) << file << " " << folder;
    }
    EXPECT_TRUE(fs::exists(m_dir / "Inbox/opt.json"));
    // From m_dir, ../OPT would lead to this folder beside it.
    EXPECT_FALSE(fs::exists(m_dir.path().parent_path() / "OPT"));
}

TEST_F(CRModuleTransferTest, SignOutEmptiesTheAreaButThePeerSyncStore) {
    testsupport::writeFile(m_dir / "a.pdf", "a");
    testsupport::writeFile(m_dir / "Manuals/b.pdf", "b");
    testsupport::writeFile(m_dir / "ditto/store.db", "s");
    auto module = std::make_shared<CRModuleTransfer>(services(), m_center);
    // Called first, while the files are still there, so that an unwanted deletion would show in
    // the next check.
    module->userWillLogoutNotification(std::nullopt);
    EXPECT_TRUE(fs::exists(m_dir / "a.pdf")) << "a notification without a user name changes nothing";
    module->userWillLogoutNotification(std::string("crew"));
    EXPECT_FALSE(fs::exists(m_dir / "a.pdf"));
    // Folders go with what they hold, not just the files at the top.
    EXPECT_FALSE(fs::exists(m_dir / "Manuals"));
    EXPECT_EQ(testsupport::readFile(m_dir / "ditto/store.db"), "s");
}

TEST_F(CRModuleTransferTest, StartingAgainRemovesWhatAPackingCutShortLeftAndNothingElse) {
    // What the eReport editor packs under before it moves the package to its name.
    const std::string uuid = base::UUID::random().uuidString();
    const std::string leftover = ".Fuel Report.packing-" + uuid;
    testsupport::writeFile(m_dir / leftover, "half a zip");
    // A link under a leftover's name points at a file outside the area. The link has to go and its
    // target has to stay.
    fs::create_symlink("/etc/passwd", m_dir / (".x.packing-" + uuid));
    // Kept: names of another pattern, folders, and anything below the top.
    const std::vector<std::string> kept{"Fuel Report.packing-" + uuid,            // not hidden
                                        ".Fuel Report.packing-" + uuid.substr(1), // no UUID
                                        ".Fuel Report.packing-" + uuid + ".erp",
                                        ".Fuel Report.partial-" + uuid,
                                        "Manuals/.Fuel Report.packing-" + uuid,
                                        "notes.txt"};
    for (const auto& name : kept) testsupport::writeFile(m_dir / name, "crew");
    // A folder under a leftover's name is kept together with what it holds, as packing leaves a
    // file.
    fs::create_directories(m_dir / (".folder.packing-" + uuid) / "inside");

    auto module = std::make_shared<CRModuleTransfer>(services(), m_center);
    module->setupModuleWithAppUpdateState(0);
    EXPECT_FALSE(fs::exists(m_dir / leftover));
    // Looks at the link itself; a plain exists would follow it and report on the target instead.
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_dir / (".x.packing-" + uuid))));
    EXPECT_TRUE(fs::exists("/etc/passwd"));
    for (const auto& name : kept) EXPECT_EQ(testsupport::readFile(m_dir / name), "crew") << name;
    EXPECT_TRUE(fs::is_directory(m_dir / (".folder.packing-" + uuid) / "inside"));
}

TEST_F(CRModuleTransferTest, StartingAgainRemovesWhatACopyOrAnExtractionCutShortLeftAndNothingElse) {
    const auto newUUID = [] { return base::UUID::random().uuidString(); };
    const std::string uuid = newUUID();
    std::string lowerUUID = newUUID();
    // The same UUID in small letters must match as well. The cast to unsigned char is needed
    // because tolower is undefined for negative values.
    for (auto& c : lowerUUID) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string partial = "." + uuid + ".partial";
    // What a copy, a write or an archive's extraction leaves when the app is
    // ended: partial files where the copies go, staging folders at the top.
    const std::vector<fs::path> gone{m_dir / partial, m_dir / "Manuals/Leg 1" / partial,
                                     m_dir / ("." + lowerUUID + ".partial"), m_certificates.path() / partial};
    for (const auto& path : gone) testsupport::writeFile(path, "half a file");
    // Staging folders are removed with their contents, but at the top of the area only: the same
    // pattern under Manuals is in the kept list.
    const fs::path staging = m_dir / (".intake-" + uuid);
    testsupport::writeFile(staging / "ePerf-history-files/a.txt", "half a package");
    // Links of those names go as links, never followed; a linked folder is
    // not entered.
    testsupport::TempDir outside;
    testsupport::writeFile(outside.path() / "kept.pdf", "crew");
    testsupport::writeFile(outside.path() / partial, "crew");
    const fs::path linkedStaging = m_dir / (".intake-" + newUUID());
    const fs::path linkedPartial = m_dir / ("." + newUUID() + ".partial");
    fs::create_symlink(outside.path(), linkedStaging);
    fs::create_symlink(outside.path() / "kept.pdf", linkedPartial);
    // Leads to a folder that holds a file of the partial pattern. If the cleaning walked through
    // the link, it would delete that file outside the area.
    fs::create_symlink(outside.path(), m_dir / "Linked");
    // Kept: names of other patterns, a folder of a file's pattern, the
    // staging pattern below the top, the peer-sync store's files.
    const std::vector<std::string> kept{uuid + ".partial",                // not hidden
                                        "." + uuid.substr(1) + ".partial", // no UUID
                                        "." + uuid + ".partial.pdf",
                                        ".report.pdf.partial", // another writer's pattern
                                        ".intake-" + uuid.substr(1),
                                        "intake-" + uuid,
                                        ".intake-" + uuid + "-x",
                                        "Manuals/.intake-" + uuid,
                                        "ditto/" + partial,
                                        "notes.txt"};
    for (const auto& name : kept) testsupport::writeFile(m_dir / name, "crew");
    // A copy leaves a file under such a name, so a folder is taken for something else and kept.
    const fs::path folderOfFilePattern = m_dir / "Manuals" / ("." + newUUID() + ".partial") / "inside";
    fs::create_directories(folderOfFilePattern);

    auto module = std::make_shared<CRModuleTransfer>(services(), m_center);
    module->setupModuleWithAppUpdateState(0);
    for (const auto& path : gone) EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(fs::exists(fs::symlink_status(linkedStaging)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(linkedPartial)));
    EXPECT_EQ(testsupport::readFile(outside.path() / "kept.pdf"), "crew");
    // This file matches the pattern but lies behind two links, the staging one and Linked. It
    // survives only if neither was followed.
    EXPECT_EQ(testsupport::readFile(outside.path() / partial), "crew");
    for (const auto& name : kept) EXPECT_EQ(testsupport::readFile(m_dir / name), "crew") << name;
    EXPECT_TRUE(fs::is_directory(folderOfFilePattern));
}

TEST_F(CRModuleTransferTest, TheTabIsTitledAndTheServicesAreChecked) {
    auto module = std::make_shared<CRModuleTransfer>(services(), m_center);
    auto item = std::make_shared<ui::TabBarItem>();
    module->setTabItem(item);
    // The four spaces at the end belong to the title, so trimming it would fail here.
    EXPECT_EQ(item->title(), "Transfer Area    ");
    // Empty services are refused at registration with an error that names the lacking setting,
    // before a module is made from them.
    auto refused = CRModuleTransfer::registerClass(CRModuleTransferServices{}, m_center);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().localizedDescription().find("documentsPath"), std::string::npos);
}

} // namespace
} // namespace corvane
