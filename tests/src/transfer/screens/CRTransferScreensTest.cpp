/*
 * Runs the transfer screens and the helpers behind them against real files in a temporary
 * directory: size and type rules, the stored sort choice, import by name, the folder form, the
 * file list and the folder tree. The folder manager ties the screens together: a test sets its
 * active folder, and the list and the form then work on that folder. Views are loaded before rows
 * or text fields are used. The later tests send taps through a page session to see that outdated
 * ones are refused, and check that the screens are freed with their owner after use.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/NotificationCenter.h"
#include "base/UserDefaults.h"
#include "platform/ui/ScreenLifetime.h"
#include "support/TempDir.h"
#include "transfer/model/CRFileItem.h"
#include "transfer/model/CRFolderManager.h"
#include "transfer/model/CRTransferNames.h"
#include "transfer/screens/CRBackupViewController.h"
#include "transfer/screens/CRFolderPickerViewController.h"
#include "transfer/screens/CRTransferFileKinds.h"
#include "transfer/screens/CRTransferFolderActionViewController.h"
#include "transfer/screens/CRTransferFolderViewController.h"
#include "transfer/screens/CRTransferImportViewController.h"
#include "transfer/screens/CRTransferScreenServices.h"
#include "transfer/screens/CRTransferSortController.h"
#include "transfer/screens/CRTransferSplitViewController.h"
#include "transfer/screens/TransferViewController.h"
#include "ui/Application.h"
#include "ui/ContextMenuConfiguration.h"
#include "ui/MainThread.h"
#include "ui/Menu.h"
#include "ui/TableView.h"
#include "ui/TableViewCell.h"
#include "ui/TextField.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"
#include "ui/frontend/PageSession.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

TEST(CRTransferFileKindsTest, SizesReadAsTheListShowsThem) {
    // Units change at exact powers of 1024, so 1023 is still shown in bytes. One decimal is kept
    // and a zero decimal is dropped: 1536 / 1024 gives 1.5, and 2304 / 1024 = 2.25 reads as 2.2.
    // The last size needs a 64-bit literal, since 5 shifted by 30 does not fit a 32-bit int.
    const std::vector<std::pair<std::int64_t, std::string>> cases{
        {0, "0 Byte"},    {1023, "1023 Byte"}, {1024, "1 KB"},     {1536, "1.5 KB"},
        {2304, "2.2 KB"}, {1048576, "1 MB"},   {5LL << 30, "5 GB"}};
    for (const auto& [bytes, text] : cases) EXPECT_EQ(CRTransferFileKinds::humanReadableSize(bytes), text) << bytes;
}

TEST(CRTransferFileKindsTest, ExtensionsChooseTheViewerInAnyCase) {
    // An extension without a viewer of its own, such as docx, and a name with no extension both
    // end at webPreview.
    const std::vector<std::pair<std::string, CRTransferFileKind>> cases{
        {"a.pdf", CRTransferFileKind::pdf},
        {"A.PDF", CRTransferFileKind::pdf},
        {"CorvaneBackup.crb", CRTransferFileKind::backup},
        {"book.epub", CRTransferFileKind::epub},
        {"manual.zip", CRTransferFileKind::htmlZip},
        {"form.ERP", CRTransferFileKind::eReport},
        {"brief.eff", CRTransferFileKind::effBriefing},
        {"photo.JPEG", CRTransferFileKind::image},
        {"notes.txt", CRTransferFileKind::text},
        {"letter.docx", CRTransferFileKind::webPreview},
        {"noextension", CRTransferFileKind::webPreview}};
    for (const auto& [name, kind] : cases) EXPECT_EQ(CRTransferFileKinds::kindForFileName(name), kind) << name;
}

class CRTransferSortControllerTest : public ::testing::Test {
protected:
    // The sizes and extensions are picked so that every sort below gives a different result: by
    // name a, b, c; by size descending b, c, a; by type c, a, b. The order they are made in, b, a,
    // c, matches none of these, so a sort that did nothing would show.
    std::vector<std::unique_ptr<CRFileItem>> items() {
        std::vector<std::unique_ptr<CRFileItem>> made;
        for (auto [name, size] :
             std::vector<std::pair<std::string, int>>{{"b.txt", 300}, {"a.pdf", 10}, {"c.docx", 20}}) {
            testsupport::writeFile(m_dir / name, std::string(static_cast<std::size_t>(size), 'x'));
            made.push_back(std::make_unique<CRFileItem>((m_dir / name).string()));
        }
        return made;
    }
    static std::vector<std::string> names(const std::vector<std::unique_ptr<CRFileItem>>& list) {
        std::vector<std::string> out;
        for (const auto& item : list) out.push_back(item->name());
        return out;
    }
    testsupport::TempDir m_dir;
};

TEST_F(CRTransferSortControllerTest, SortsByTheChosenColumnAndOrder) {
    base::UserDefaults defaults(m_dir / "defaults.plist");
    // The defaults file is new and holds no choice yet, so the first sort shows the fallback, name
    // ascending.
    CRTransferSortController sort(&defaults);
    auto list = items();
    sort.sort(list);
    EXPECT_EQ(names(list), (std::vector<std::string>{"a.pdf", "b.txt", "c.docx"}));
    // Order 2 is descending and 1 is ascending. The sizes 300, 20 and 10 therefore give b.txt,
    // c.docx, a.pdf.
    sort.setSortState("size", 2);
    sort.sort(list);
    EXPECT_EQ(names(list), (std::vector<std::string>{"b.txt", "c.docx", "a.pdf"}));
    // Type compares the extensions: docx, pdf, txt. The list still has the order of the previous
    // sort, so the result does not depend on a fresh list.
    sort.setSortState("type", 1);
    sort.sort(list);
    EXPECT_EQ(names(list), (std::vector<std::string>{"c.docx", "a.pdf", "b.txt"}));
    // An unknown column leaves the choice as it was.
    sort.setSortState("owner", 1);
    EXPECT_EQ(sort.column(), "type");
}

TEST_F(CRTransferSortControllerTest, FileNamesOfAFolderFollowTheStoredChoice) {
    // Called for the files it writes, not for the returned items. Sorting plain names by size
    // needs the files on disk.
    items();
    base::UserDefaults defaults(m_dir / "defaults.plist");
    const std::vector<std::string> names{"c.docx", "b.txt", "a.pdf"};
    // Each call uses a new controller, so the stored defaults are the one thing that can carry a
    // choice from one to the next.
    EXPECT_EQ(CRTransferSortController(&defaults).sortedFileNames(m_dir.path().string(), names),
              (std::vector<std::string>{"a.pdf", "b.txt", "c.docx"}));
    // The choice the list's filter sheet stores is what the next reader sorts by.
    CRTransferSortController(&defaults).setSortState("size", 2);
    EXPECT_EQ(CRTransferSortController(&defaults).sortedFileNames(m_dir.path().string(), names),
              (std::vector<std::string>{"b.txt", "c.docx", "a.pdf"}));
}

TEST_F(CRTransferSortControllerTest, TheHeaderCountsAndNamesTheOrderAndTheChoiceIsKept) {
    base::UserDefaults defaults(m_dir / "defaults.plist");
    {
        // The inner scope destroys this controller before the next one is made, so the second can
        // know the choice only from the defaults.
        CRTransferSortController sort(&defaults);
        // With no file or one file there is nothing to order, so the title gives the count alone;
        // the sort order appears with several files.
        EXPECT_EQ(sort.headerTitle(0), "No Documents");
        EXPECT_EQ(sort.headerTitle(1), "1 Document");
        sort.setSortState("size", 2);
        EXPECT_EQ(sort.headerTitle(3), "3 Documents (Sorted by Size descending)");
    }
    CRTransferSortController again(&defaults);
    EXPECT_EQ(again.column(), "size");
    EXPECT_EQ(again.order(), 2);
    // The column in this entry is a known one but its order is neither 1 nor 2. The whole entry is
    // dropped and the column falls back to name.
    defaults.setStringForKey("size:9", CRTransferSortController::kPersistingKey);
    EXPECT_EQ(CRTransferSortController(&defaults).column(), "name");
}

TEST(CRTransferImportTest, PickedFilesKeepOnlyTheirLastNameAndNeverReplaceOne) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "report.pdf", "old");
    // Called without a screen. The folders in the picked name are cut off, which leaves
    // report.pdf; that name is taken in the target folder, so the new file becomes "report
    // (2).pdf".
    auto placed = CRTransferSplitViewController::importFileIntoFolder(dir.str(), "../../x/report.pdf", "new");
    ASSERT_TRUE(placed.ok()) << placed.error().localizedDescription();
    EXPECT_EQ(fs::path(*placed).filename(), "report (2).pdf");
    EXPECT_EQ(testsupport::readFile(dir / "report.pdf"), "old");
    EXPECT_EQ(testsupport::readFile(*placed), "new");
    // Refused, one by one: nothing is written.
    for (const char* name : {".hidden", "ditto", "/", "..", ""}) {
        auto refused = CRTransferSplitViewController::importFileIntoFolder(dir.str(), name, "x");
        EXPECT_FALSE(refused.ok()) << name;
    }
    // Expects the old report.pdf and the one import that succeeded. Only regular files directly in
    // the folder are counted, so a refused import that still wrote one there would raise the
    // number.
    std::size_t count = 0;
    for (auto& entry : fs::directory_iterator(dir.path())) count += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(count, 2u);
}

TEST(CRTransferScreenServicesTest, VerifyNamesWhatIsMissing) {
    // Nothing is filled in, so the single error has to name every member in the list below. A
    // check that stopped at the first gap would fail.
    CRTransferScreenServices services;
    auto checked = services.verify();
    ASSERT_FALSE(checked.ok());
    for (const char* member : {"documentsPath", "center", "defaults", "expandFolderPath", "briefingModuleEnabled",
                               "importEFF", "forms", "downloads"})
        EXPECT_NE(checked.error().localizedDescription().find(member), std::string::npos) << member;
}

class CRTransferFolderActionTest : public ::testing::Test {
protected:
    // Returns the form ready to run but does not run it; the test calls executeAction itself. The
    // view is loaded before the text is set, because the form's text field is used right after.
    std::shared_ptr<CRTransferFolderActionViewController> form(CRTransferFolderActionViewController::ActionType type,
                                                               const std::string& text) {
        auto screen = std::make_shared<CRTransferFolderActionViewController>(m_manager, type, nullptr);
        screen->loadViewIfNeeded();
        screen->folderNameTextField()->setText(text);
        return screen;
    }
    testsupport::TempDir m_dir;
    base::NotificationCenter m_center;
    // Has to stay below m_dir and m_center: members are initialised in the order they are
    // declared, and this one is built from both.
    std::shared_ptr<CRFolderManager> m_manager = CRFolderManager::make(m_dir.str(), m_center);
};

TEST_F(CRTransferFolderActionTest, CreatesOnlyOneVisibleComponentAndNeverTheReservedName) {
    // executeAction reports nothing back here, so success and refusal are both read from the disk.
    form(CRTransferFolderActionViewController::create, "Manuals")->executeAction();
    EXPECT_TRUE(fs::is_directory(m_dir / "Manuals"));
    for (const char* name : {"ditto", "../outside", "a/b", ".hidden"})
        form(CRTransferFolderActionViewController::create, name)->executeAction();
    EXPECT_FALSE(fs::exists(m_dir / "ditto"));
    // Looks beside the temporary directory, where "../outside" would end up if it were joined to
    // the folder as it is.
    EXPECT_FALSE(fs::exists(m_dir.path().parent_path() / "outside"));
    EXPECT_FALSE(fs::exists(m_dir / "a"));
    EXPECT_FALSE(fs::exists(m_dir / ".hidden"));
    // Only the exact name is reserved.
    form(CRTransferFolderActionViewController::create, "Ditto")->executeAction();
    EXPECT_TRUE(fs::is_directory(m_dir / "Ditto"));
}

TEST_F(CRTransferFolderActionTest, RenamingOntoASiblingLeavesBothAndDeletingTakesTheContents) {
    fs::create_directories(m_dir / "A");
    fs::create_directories(m_dir / "B");
    testsupport::writeFile(m_dir / "A/file.pdf", "a");
    // The folders were made after the fixture built the manager, so it has to read the disk again
    // before it can find A. A folder's ID is its full path.
    m_manager->reload();
    m_manager->setActiveFolder(m_manager->findFolderWithID((m_dir / "A").string()));
    // The form acts on the active folder, A. The name B is taken, so nothing may move: A keeps its
    // file and B stays a folder.
    form(CRTransferFolderActionViewController::rename, "B")->executeAction();
    EXPECT_TRUE(fs::exists(m_dir / "A/file.pdf"));
    EXPECT_TRUE(fs::is_directory(m_dir / "B"));
    // The reserved name is refused for a rename as well as for a new folder.
    form(CRTransferFolderActionViewController::rename, "ditto")->executeAction();
    EXPECT_FALSE(fs::exists(m_dir / "ditto"));
    // Both refused renames left A active, so A is what gets removed, together with file.pdf. No
    // name is needed for this action.
    form(CRTransferFolderActionViewController::remove, "")->executeAction();
    EXPECT_FALSE(fs::exists(m_dir / "A"));
    EXPECT_TRUE(fs::is_directory(m_dir / "B"));
}

TEST(TransferViewControllerTest, ListsTheActiveFoldersVisibleFilesAndFollowsTheActiveFolder) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "b.pdf", "bb");
    testsupport::writeFile(dir / "a.txt", "a");
    testsupport::writeFile(dir / ".hidden", "h");
    testsupport::writeFile(dir / "Manuals/m.pdf", "m");
    // A link to a file outside the folder. Like the dot file it must stay out of the list, and out
    // of the counts in the tree.
    fs::create_symlink("/etc/passwd", dir / "link");
    base::NotificationCenter center;
    auto manager = CRFolderManager::make(dir.str(), center);
    // The leading dot keeps the defaults file itself out of the list and the counts.
    base::UserDefaults defaults(dir / ".defaults.plist");
    auto list = std::make_shared<TransferViewController>(manager, std::make_shared<CRTransferSortController>(&defaults),
                                                         nullptr);
    list->loadViewIfNeeded();
    std::vector<std::string> names;
    for (const auto& item : list->documentFileItems()) names.push_back(item->name());
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.pdf"}));
    EXPECT_EQ(list->headerTitle(), "2 Documents (Sorted by Name ascending)");
    // Nothing is called on the list after this. It has to learn of the new active folder from the
    // manager and replace its items by itself.
    manager->setActiveFolder(manager->findFolderWithID((dir / "Manuals").string()));
    ASSERT_EQ(list->documentFileItems().size(), 1u);
    EXPECT_EQ(list->documentFileItems()[0]->name(), "m.pdf");
    // The tree lists both folders with their counts over the whole subtree.
    auto tree = std::make_shared<CRTransferFolderViewController>(manager, nullptr);
    tree->loadViewIfNeeded();
    // The top folder has a row of its own, followed by Manuals.
    ASSERT_EQ(tree->rows().size(), 2u);
    // The three files are a.txt, b.pdf and Manuals/m.pdf; the one folder is Manuals.
    EXPECT_EQ(tree->rows()[0].counts, "3 files, 1 folder");
    EXPECT_EQ(tree->rows()[1].name, "Manuals");
    EXPECT_EQ(tree->rows()[1].counts, "1 file, 0 folders");
}

// Takes what the file list asks of its host.
class RecordingTransferDelegate : public TransferViewControllerDelegate {
public:
    // Keeps the path as text and not the item, so the record stays valid when the list later
    // replaces its items.
    void didSelectFileItem(const CRFileItem& item) override { selected.push_back(item.path()); }
    // Copy, move and delete requests are ignored, since no test here looks at them.
    void deleteFileItems(const std::vector<const CRFileItem*>&) override {}
    void copyFileItems(const std::vector<const CRFileItem*>&) override {}
    void moveFileItems(const std::vector<const CRFileItem*>&) override {}
    void exportFileItem(const CRFileItem& item) override { exported.push_back(item.path()); }
    std::vector<std::string> exported;
    std::vector<std::string> selected;
};

TEST(TransferViewControllerTest, ARowsMenuExportsThatRowsFileOnlyWhenTheOperatorAllowsIt) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "a.txt", "a");
    testsupport::writeFile(dir / "b.pdf", "bb");
    base::NotificationCenter center;
    auto manager = CRFolderManager::make(dir.str(), center);
    base::UserDefaults defaults(dir / ".defaults.plist");
    auto list = std::make_shared<TransferViewController>(manager, std::make_shared<CRTransferSortController>(&defaults),
                                                         nullptr);
    auto delegate = std::make_shared<RecordingTransferDelegate>();
    list->setTransferDelegate(delegate);
    list->loadViewIfNeeded();
    // Builds a new menu on every call, so a change made by setExportEnabled shows up in the next
    // one.
    auto titles = [&](int row) {
        std::vector<std::string> out;
        auto menu = list->tableViewContextMenuConfigurationForRowAtIndexPath(*list->tableView(), ui::IndexPath{0, row})
                        ->makeMenu();
        for (const auto& element : menu->children()) out.push_back(element->title());
        return out;
    };
    // Export is off until it is switched on. Row 1 is b.pdf, as the list starts in name order.
    EXPECT_EQ(titles(1), (std::vector<std::string>{"Copy to", "Move to", "Delete"}));
    list->setExportEnabled(true);
    EXPECT_EQ(titles(1), (std::vector<std::string>{"Copy to", "Move to", "Export file", "Delete"}));
    // Built again after exporting was enabled; the menus made inside titles are already gone.
    auto menu =
        list->tableViewContextMenuConfigurationForRowAtIndexPath(*list->tableView(), ui::IndexPath{0, 1})->makeMenu();
    auto action = menu->findAction("Export file");
    ASSERT_TRUE(action);
    EXPECT_EQ(action->identifier(), "ExportAction");
    action->perform();
    // One path, and that of row 1: the action belongs to the row whose menu was opened, not to the
    // first row.
    EXPECT_EQ(delegate->exported, (std::vector<std::string>{(dir / "b.pdf").string()}));
}

// The file list shown in a window the page draws, and taps sent as the page
// sends them: on a row's place, with what the crew member saw there.
class TransferListTapsTest : public ::testing::Test {
protected:
    // The application object is shared by the whole process, so it is reset before a scene is
    // connected. The window is made from that scene, and the full tree is sent last, once the
    // window is visible with the list in it.
    void SetUp() override {
        ui::Application::shared().resetForTests();
        m_scene = ui::Application::shared().connectScene();
        m_window = ui::Window::create(m_scene.get());
        // Both folders hold files with the same names, so a tap known just by its row and file
        // name could not tell Leg 1 from Leg 2.
        for (const char* name : {"Leg 1/OFP.pdf", "Leg 1/weather.pdf", "Leg 2/OFP.pdf", "Leg 2/weather.pdf"})
            testsupport::writeFile(m_dir / name, name);
        m_manager = CRFolderManager::make(m_dir.str(), m_center);
        m_list = std::make_shared<TransferViewController>(
            m_manager, std::make_shared<CRTransferSortController>(&m_defaults), nullptr);
        m_list->setTransferDelegate(m_delegate);
        open("Leg 1");
        m_window->setRootViewController(m_list);
        m_window->makeKeyAndVisible();
        m_page.sendFullTree();
    }
    // Work still queued on the main loop runs while the window and the list exist. The window is
    // then released before the application is reset.
    void TearDown() override {
        ui::runMainLoopUntilIdle();
        m_window.reset();
        ui::Application::shared().resetForTests();
    }
    // Expects a path relative to the temporary directory. The manager must already know the
    // folder, so call its reload first if the folder was made later.
    void open(const std::string& folder) {
        m_manager->setActiveFolder(m_manager->findFolderWithID((m_dir / folder).string()));
    }
    // The tap on row `row` as the page sends it once it drew the list as it is now.
    std::string tapAsDrawn(int row) {
        // Reads the cell as the list has it at this moment. The finished message is plain text, so
        // later changes to the list cannot alter it; call this before the change under test.
        auto cell = m_list->tableView()->cellForRowAtIndexPath({0, row});
        EXPECT_TRUE(cell);
        // EXPECT_TRUE records the failure but goes on, and the ASSERT macros cannot be used in a
        // function that returns a value. This return prevents a null dereference.
        if (!cell) return {};
        nlohmann::json key =
            nlohmann::json::array({cell->typeName(), cell->accessibilityIdentifier(), cell->accessibilityLabel(), ""});
        // Place and content travel together: the table, section and row say where the tap was,
        // while the key and the title say what was seen there.
        nlohmann::json place{{"in", m_page.viewId(*m_list->tableView())},
                             {"section", 0},
                             {"item", row},
                             {"path", nlohmann::json::array()},
                             {"keys", nlohmann::json::array({key})},
                             {"title", cell->textLabel().text()}};
        return nlohmann::json{{"type", "tap"}, {"vid", m_page.viewId(*cell)}, {"row", place}}.dump();
    }

    testsupport::TempDir m_dir;
    base::NotificationCenter m_center;
    // Built from m_dir, so it must be declared after it. The dot name keeps it out of the listed
    // files.
    base::UserDefaults m_defaults{m_dir / ".defaults.plist"};
    std::shared_ptr<CRFolderManager> m_manager;
    std::shared_ptr<TransferViewController> m_list;
    std::shared_ptr<RecordingTransferDelegate> m_delegate = std::make_shared<RecordingTransferDelegate>();
    std::shared_ptr<ui::WindowScene> m_scene;
    std::shared_ptr<ui::Window> m_window;
    // What the session sends to the page is thrown away; the tests care about the messages going
    // in.
    ui::frontend::PageSession m_page{[](std::string) {}};
};

TEST_F(TransferListTapsTest, ATapDrawnBeforeTheListChangedActsOnTheFileSeenOrOnNothing) {
    ASSERT_EQ(m_list->documentFileItems().size(), 2u);
    // Kept from before the list is read again, so that it can be sent afterwards.
    const std::string first = tapAsDrawn(0);
    // The identifier includes the folder below the top one, so OFP.pdf in Leg 1 and OFP.pdf in Leg
    // 2 have different identifiers.
    EXPECT_EQ(m_list->rowIdentifier(*m_list->documentFileItems()[0]), "transfer.file.Leg 1/OFP.pdf");

    // The same folder read again (the watcher): the row is still that file.
    m_list->directoryDidChange();
    ASSERT_TRUE(m_page.handleMessage(first));
    EXPECT_EQ(m_delegate->selected, std::vector<std::string>{(m_dir / "Leg 1/OFP.pdf").string()});

    struct Case {
        const char* what;
        std::function<void()> change;
    };
    // Each change makes the tap on Leg 1/OFP.pdf outdated in its own way. The removed folder has
    // to stay last: only weather.pdf is written back after it, so a case added behind it would
    // start without OFP.pdf.
    const std::vector<Case> cases{
        // A file of the same name at the same place, in another folder.
        {"another folder opened", [&] { open("Leg 2"); }},
        {"the file at the place is another", [&] { fs::rename(m_dir / "Leg 1/OFP.pdf", m_dir / "Leg 1/ZFW.pdf"); }},
        {"the place is gone", [&] { fs::remove_all(m_dir / "Leg 1"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The first case leaves Leg 2 active, so every round opens Leg 1 again.
        open("Leg 1");
        // The tap has to be made before the change. Made afterwards it would describe the new list
        // and be accepted.
        const std::string tap = tapAsDrawn(0);
        c.change();
        // Called by hand so that the list reads the folder again at once, without waiting for a
        // watcher.
        m_list->directoryDidChange();
        auto refused = m_page.handleMessage(tap);
        EXPECT_FALSE(refused);
        // Put back for the next case.
        if (!fs::exists(m_dir / "Leg 1")) testsupport::writeFile(m_dir / "Leg 1/weather.pdf", "w");
        // Undoes the rename case, so that the next round has its OFP.pdf.
        if (fs::exists(m_dir / "Leg 1/ZFW.pdf")) fs::rename(m_dir / "Leg 1/ZFW.pdf", m_dir / "Leg 1/OFP.pdf");
        // The manager must read the restored folders before the next open looks for Leg 1.
        m_manager->reload();
    }
    // The one entry is from the accepted tap above the cases. The record is not cleared in
    // between, so any outdated tap that got through would add a second.
    EXPECT_EQ(m_delegate->selected.size(), 1u) << "no file but the one seen was opened";
}

// The transfer screens are freed with their owner, also after the active
// folder changed under them (which the folder manager tells each) and, for
// the folder form, after its action ran.
TEST(TransferScreenLifetimeTest, EachScreenIsFreedWithItsOwnerAlsoAfterTheActiveFolderChanged) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "a.txt", "a");
    testsupport::writeFile(dir / "Manuals/m.pdf", "m");
    base::NotificationCenter center;
    auto manager = CRFolderManager::make(dir.str(), center);
    base::UserDefaults defaults(dir / ".defaults.plist");
    uitest::ScreenWindow window;
    // Moves to Manuals and back, so the shown screen sees two changes and the next screen starts
    // from the top folder again. The queue is settled in between, so that work from the first
    // change runs before the second.
    const auto changeFolder = [&](ui::ViewController&) {
        manager->setActiveFolder(manager->findFolderWithID((dir / "Manuals").string()));
        uitest::settleMainQueue();
        manager->setActiveFolder(manager->findFolderWithID(dir.str()));
    };
    using Action = CRTransferFolderActionViewController;
    // An entry has a label, a function that makes the screen and, except for the backup, a step
    // that uses it. The makers return the screen without keeping a reference; one kept here would
    // hold the screen alive and fail the check.
    uitest::expectEachFreedByItsOwner(
        *window,
        {{"files",
          [&] {
              auto list = std::make_shared<TransferViewController>(
                  manager, std::make_shared<CRTransferSortController>(&defaults), nullptr);
              list->setTransferDelegate(std::make_shared<RecordingTransferDelegate>());
              return list;
          },
          changeFolder},
         {"folders", [&] { return std::make_shared<CRTransferFolderViewController>(manager, nullptr); }, changeFolder},
         {"folder picker",
          [&] {
              // The callbacks do nothing and capture nothing, so they cannot keep the picker
              // alive.
              return std::make_shared<CRFolderPickerViewController>(
                  manager, 0, [](const CRFolderTransfer&) {}, [] {}, nullptr);
          },
          changeFolder},
         {"new folder", [&] { return std::make_shared<Action>(manager, Action::create, nullptr); },
          [&](ui::ViewController& shown) {
              // The cast is valid because this step gets the screen made by the same entry. The
              // entries for the file list, the folder tree and the picker use changeFolder, which
              // needs no cast.
              auto& form = static_cast<Action&>(shown);
              form.folderNameTextField()->setText("Leg 3");
              form.executeAction();
              // Runs what the action left on the main queue, so that pending work does not hold
              // the form when its owner lets go.
              uitest::settleMainQueue();
          }},
         {"backup", [&] { return std::make_shared<CRBackupViewController>(dir.str(), nullptr); }},
         {"import form",
          [&] {
              // The import function just returns the name as its result and writes nothing, so no
              // file is left in the directory.
              return std::make_shared<CRTransferImportViewController>(
                  [](const std::string& name, std::string_view) -> base::Result<std::string> { return name; }, 1024,
                  "Manuals", nullptr);
          },
          [&](ui::ViewController& shown) {
              // Gives the form a file to handle, so that it is released after use and not merely
              // after being shown.
              static_cast<CRTransferImportViewController&>(shown).receiveFile("leg.pdf", "pdf");
          }}});
}

// The transfer area's split view is freed with its owner, also after its
// folder menu, its import form and its backup were opened over it: each
// holds the split view only weakly.
TEST(TransferScreenLifetimeTest, TheSplitViewIsFreedWithItsOwnerAlsoAfterItsFormsWereOpened) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "a.txt", "a");
    testsupport::writeFile(dir / "Manuals/m.pdf", "m");
    base::NotificationCenter center;
    base::UserDefaults defaults(dir / ".defaults.plist");
    uitest::ScreenWindow window;
    // Four members are filled in and the others that verify() asks for stay unset, so this set
    // would not pass that check. The center and the defaults are passed as plain pointers; both
    // are declared earlier and so outlive every copy of the services in this test.
    CRTransferScreenServices services;
    services.documentsPath = dir.str();
    services.center = &center;
    services.defaults = &defaults;
    services.clearAllEnabled = true;
    uitest::expectFreedByItsOwner(
        *window, {"transfer area", [&] { return std::make_shared<CRTransferSplitViewController>(services); },
                  [&](ui::ViewController& shown) {
                      // Valid because the maker in this entry returns a split view. Each form is
                      // dismissed before the next one opens, so they are shown one after another.
                      // The backup comes last and is not dismissed here.
                      auto& split = static_cast<CRTransferSplitViewController&>(shown);
                      split.showFolderActionsMenu();
                      split.dismissViewController(false);
                      split.executeMenuItem(CRTransferSplitViewController::createFolder);
                      split.dismissViewController(false);
                      split.showImportForm("image/*");
                      split.dismissViewController(false);
                      split.backupAction();
                  }});
}

} // namespace
} // namespace corvane
