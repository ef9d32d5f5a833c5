/*
 * Runs the picker in a test window over an in-memory listing, partly by taps through the screen
 * driver and partly by direct calls to its table and action methods. The fixture's open() presents
 * a stack of pickers on a plain root controller and gathers in answers what the handler is told;
 * top() then finds the picker in front. The main loop is drained after steps that push or dismiss
 * a picker, before their outcome is checked. Folder contents come from the listing, so a test that
 * needs others replaces them before open().
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <tuple>

#include "transfer/picker/CRFilePickerViewController.h"
#include "ui/Application.h"
#include "ui/BarButtonItem.h"
#include "ui/MainThread.h"
#include "ui/NavigationController.h"
#include "ui/ScreenDriver.h"
#include "ui/TableView.h"
#include "ui/TableViewCell.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"

// The picker of a transfer-area file that a form page asks for: folders open
// in a picker of their own, a chosen file goes to the page with "Select",
// "Cancel" hands back nothing, and the page hears once, after the picker has gone.

using namespace corvane;

namespace {

class FixedListing : public CRTransferAreaListing {
public:
    // A folder without a key gives nullopt, which is different from a folder that exists and is
    // empty. The request is recorded before the lookup, so failed ones are in asked too.
    std::optional<std::vector<Entry>> entriesOfFolder(const std::string& folder) const override {
        asked.push_back(folder);
        auto found = folders.find(folder);
        if (found == folders.end()) return std::nullopt;
        return found->second;
    }
    // Keys are folder paths from the top of the area, the top itself being the empty one. An entry
    // holds a name, whether it is a folder, then its counts of files and of folders: Reports has 2
    // files and 0 folders, matching the list under its own key.
    std::map<std::string, std::vector<Entry>> folders{
        {"", {{"Reports", true, 2, 0}, {"notes.txt", false}}},
        {"Reports", {{"fuel.xml", false}, {"cabin.png", false}}},
    };
    // Mutable because entriesOfFolder is const and still has to record the request.
    mutable std::vector<std::string> asked;
};

class FilePicking : public ::testing::Test {
protected:
    void SetUp() override {
        ui::Application::shared().resetForTests();
        scene = ui::Application::shared().connectScene();
        window = ui::Window::create(scene.get());
        window->setFrame(ui::Rect(0, 0, 1180, 820));
        root = std::make_shared<ui::ViewController>();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
    }
    // The window is let go first and the loop drained next, so that work still queued runs before
    // the shared application is reset and does not reach the following test.
    void TearDown() override {
        window.reset();
        ui::runMainLoopUntilIdle();
        ui::Application::shared().resetForTests();
    }
    void open(const std::string& folder) {
        CRFilePickerViewController::present(
            *root, listing, folder,
            [this](std::string chosen) {
                // The presented controller is looked at inside the handler, since a check made
                // after the loop has drained could not tell whether the answer came before or
                // after the dismissal.
                answers.push_back(chosen);
                presentedWhenAnswered = root->presentedViewController() != nullptr;
            },
            nullptr);
        ui::runMainLoopUntilIdle();
    }
    // Gives null when nothing is presented, when the stack is empty or when its last controller is
    // of another type. The result is an owning pointer, so a test that keeps it keeps the picker
    // alive.
    std::shared_ptr<CRFilePickerViewController> top() const {
        auto* navigation = dynamic_cast<ui::NavigationController*>(root->presentedViewController());
        if (!navigation || navigation->viewControllers().empty()) return nullptr;
        return std::dynamic_pointer_cast<CRFilePickerViewController>(navigation->viewControllers().back());
    }
    std::vector<std::string> shown(CRFilePickerViewController& picker) const {
        std::vector<std::string> names;
        for (const auto& entry : picker.entries()) names.push_back(entry.name);
        return names;
    }

    std::shared_ptr<ui::WindowScene> scene;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<ui::ViewController> root;
    std::shared_ptr<FixedListing> listing = std::make_shared<FixedListing>();
    std::vector<std::string> answers;
    // Starts as true so that a false value proves the handler ran and found nothing presented.
    bool presentedWhenAnswered = true;
    ui::ScreenDriver driver;
};

} // namespace

TEST_F(FilePicking, AFileInAFolderIsChosenAndSelectedOnce) {
    open("");
    // Held to the end of the test, so this picker can still be called after its stack has been
    // dismissed.
    auto first = top();
    ASSERT_TRUE(first);
    EXPECT_EQ(shown(*first), (std::vector<std::string>{"Reports", "notes.txt"}));
    ASSERT_TRUE(first->selectButton());
    EXPECT_FALSE(first->selectButton()->isEnabled()) << "nothing is chosen yet";
    ASSERT_TRUE(driver.tapText("Reports").ok());
    ui::runMainLoopUntilIdle();
    auto inFolder = top();
    ASSERT_TRUE(inFolder);
    ASSERT_NE(inFolder, first) << "a folder opens in a picker of its own";
    EXPECT_EQ(inFolder->currentFolderPath(), "Reports");
    EXPECT_EQ(shown(*inFolder), (std::vector<std::string>{"fuel.xml", "cabin.png"}));
    ASSERT_TRUE(driver.tapText("cabin.png").ok());
    EXPECT_TRUE(inFolder->selectButton()->isEnabled());
    EXPECT_TRUE(answers.empty()) << "choosing a row hands back nothing yet";
    ASSERT_TRUE(driver.tapBarItem("filepicker.select").ok());
    ui::runMainLoopUntilIdle();
    // The answer is the folder's path joined to the file's name, counted from the top of the area,
    // and not the bare name shown in the row.
    EXPECT_EQ(answers, std::vector<std::string>{"Reports/cabin.png"});
    EXPECT_FALSE(presentedWhenAnswered) << "the page hears once the picker has gone";
    EXPECT_FALSE(root->presentedViewController());
    // A second end of the same stack (a late tap) tells the page nothing more.
    first->cancelAction();
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(answers.size(), 1u);
}

TEST_F(FilePicking, CancellingOrAFolderNoLongerThereHandsBackNothing) {
    // The listing has no such key and returns nullopt; the picker is still presented, with no
    // rows.
    open("Gone");
    auto picker = top();
    ASSERT_TRUE(picker);
    EXPECT_TRUE(picker->entries().empty());
    EXPECT_EQ(listing->asked, std::vector<std::string>{"Gone"});
    // Called directly, so the action itself has to cope with having no file, whatever the state of
    // its button.
    picker->selectAction();
    ui::runMainLoopUntilIdle();
    EXPECT_TRUE(answers.empty()) << "Select without a file does nothing";
    ASSERT_TRUE(driver.tapBarItem("filepicker.cancel").ok());
    ui::runMainLoopUntilIdle();
    // Cancelling is an answer too: the handler runs once, without a path, and the earlier Select
    // has added nothing before it.
    EXPECT_EQ(answers, std::vector<std::string>{""});
    EXPECT_FALSE(root->presentedViewController());
}

// The pickers of a stack are freed once it ends, by a selection or a
// cancel, from the first picker or from one opened over it: the handler they
// share holds none of them.
TEST_F(FilePicking, ThePickersAreFreedOnceTheStackEnds) {
    struct Case {
        const char* what;
        // A case with select set needs openFolder as well, because cabin.png is listed in Reports
        // and not at the top.
        bool openFolder;
        bool select;
    };
    for (const auto& c : {Case{"selected in a folder", true, true}, Case{"cancelled in a folder", true, false},
                          Case{"cancelled at once", false, false}}) {
        SCOPED_TRACE(c.what);
        // Weak pointers, filled from the temporary that top() returns, so the test itself keeps no
        // picker alive. A strong local here would make the check below fail.
        std::vector<std::weak_ptr<CRFilePickerViewController>> pickers;
        open("");
        pickers.push_back(top());
        if (c.openFolder) {
            ASSERT_TRUE(driver.tapText("Reports").ok());
            ui::runMainLoopUntilIdle();
            pickers.push_back(top());
        }
        if (c.select) {
            ASSERT_TRUE(driver.tapText("cabin.png").ok());
            ASSERT_TRUE(driver.tapBarItem("filepicker.select").ok());
        } else {
            top()->cancelAction();
        }
        ui::runMainLoopUntilIdle();
        // Also the starting condition of the next case, which presents a new stack on the same
        // root.
        ASSERT_FALSE(root->presentedViewController());
        for (const auto& picker : pickers) EXPECT_TRUE(picker.expired());
    }
    // The answers add up over the loop, one for each of the three cases, cancelled ones included.
    EXPECT_EQ(answers.size(), 3u);
}

TEST_F(FilePicking, FolderRowsShowTheirOwnCountsAndRowsTheirHeights) {
    // Two folders listed in the order opposite to their names: each row
    // still shows the counts of the folder it names.
    listing->folders[""] = {{"Zulu", true, 5, 1}, {"Alpha", true, 1, 0}, {"a.pdf", false}};
    open("");
    auto picker = top();
    ASSERT_TRUE(picker);
    auto& table = *picker->tableView();
    // The singular is used for exactly one: 5 and 1 give "5 files, 1 folder", while 1 and 0 give
    // "1 file, 0 folders".
    const std::vector<std::pair<std::string, std::string>> expected{{"Zulu", "5 files, 1 folder"},
                                                                    {"Alpha", "1 file, 0 folders"}};
    // Rows 0 and 1 are the folders; row 2 is a.pdf, used below for the height of a file row.
    for (int row = 0; row < 2; ++row) {
        auto cell = picker->tableViewCellForRowAtIndexPath(table, {0, row});
        ASSERT_TRUE(cell && cell->detailTextLabel());
        EXPECT_EQ(cell->textLabel().text(), expected[std::size_t(row)].first);
        EXPECT_EQ(cell->detailTextLabel()->text(), expected[std::size_t(row)].second);
    }
    EXPECT_EQ(picker->tableViewHeightForRowAtIndexPath(table, {0, 0}), CRFilePickerViewController::kFolderRowHeight);
    EXPECT_EQ(picker->tableViewHeightForRowAtIndexPath(table, {0, 2}), CRFilePickerViewController::kFileRowHeight);
    EXPECT_FALSE(picker->backButton()) << "the first picker has only its close button";
    // The listing has no key for Alpha, so the pushed picker is empty, which is enough to test the
    // way back.
    ASSERT_TRUE(driver.tapText("Alpha").ok());
    ui::runMainLoopUntilIdle();
    auto inFolder = top();
    ASSERT_TRUE(inFolder && inFolder != picker);
    ASSERT_TRUE(inFolder->backButton()) << "a pushed picker leads back";
    ASSERT_TRUE(driver.tapBarItem("filepicker.back").ok());
    ui::runMainLoopUntilIdle();
    // The same object is in front again, not a new picker built for the same folder.
    EXPECT_EQ(top(), picker);
    EXPECT_TRUE(answers.empty()) << "going back ends nothing";
}

TEST_F(FilePicking, APathThatWouldLeaveTheAreaIsNeverHandedOn) {
    // Folder, name and the expected path, nullopt meaning refused. The refused ones have a parent
    // step, a folder starting with a slash, an empty name, a "." step or an empty step from a
    // double slash; "Manuals" with "a.pdf" simply joins to "Manuals/a.pdf".
    const std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> cases{
        {"", "a.pdf", "a.pdf"},
        {"Manuals", "a.pdf", "Manuals/a.pdf"},
        {"", "..", std::nullopt},
        {"Manuals", "../../etc", std::nullopt},
        {"/etc", "passwd", std::nullopt},
        {"", "", std::nullopt},
        {"Manuals/./x", "a", std::nullopt},
        {"Manuals//x", "a", std::nullopt},
    };
    for (const auto& [folder, name, path] : cases)
        EXPECT_EQ(CRFilePickerViewController::pathInsideArea(folder, name), path) << folder << " + " << name;
    // A listing that offers such an entry: choosing it does nothing.
    listing->folders[""] = {{"..", false}, {"ok.txt", false}};
    open("");
    auto picker = top();
    ASSERT_TRUE(picker);
    picker->tableViewDidSelectRowAtIndexPath(*picker->tableView(), {0, 0});
    EXPECT_FALSE(picker->selectButton()->isEnabled());
    // Goes past the disabled button to show that no choice was stored by the tap.
    picker->selectAction();
    ui::runMainLoopUntilIdle();
    EXPECT_TRUE(answers.empty());
}
