#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/NotificationCenter.h"
#include "base/UserDefaults.h"
#include "support/TempDir.h"
#include "transfer/model/CRFileItem.h"
#include "transfer/screens/CRTransferScreenServices.h"
#include "transfer/screens/CRTransferSplitViewController.h"
#include "ui/AlertController.h"
#include "ui/Application.h"
#include "ui/MainThread.h"
#include "ui/NavigationController.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"
#include "viewers/screens/CREpubOpener.h"

// An ePub book of the transfer area opens in the reader, unpacked in the
// app's working folder and never beside the crew's files.

namespace corvane {
namespace {

namespace fs = std::filesystem;

class RecordingEpubOpener : public CREpubOpener {
public:
    // Records the opening before it decides on success, so failed attempts are counted as well.
    // With failure set it returns that error and leaves reader alone; otherwise it makes a new
    // blank controller.
    base::Result<std::shared_ptr<ui::ViewController>> openEpub(const CREpubOpening& opening) override {
        openings.push_back(opening);
        // Looked up during the call, because a check made by the test afterwards could not show
        // that the folder was there in time. Entry i belongs to openings[i].
        folderExisted.push_back(fs::is_directory(opening.unzipFolder));
        if (failure) return *failure;
        reader = std::make_shared<ui::ViewController>();
        return reader;
    }
    std::vector<CREpubOpening> openings;
    std::vector<bool> folderExisted;
    std::optional<base::Error> failure;
    // The screen of the latest successful opening, kept so that a test can compare it with the top
    // of the navigation stack.
    std::shared_ptr<ui::ViewController> reader;
};

class CRTransferEpubTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Two bytes are enough, as the recorder does not read the book. The same file name in two
        // folders sets up the clash of names that the first test looks at.
        testsupport::writeFile(m_dir / "Documents" / "book.epub", "PK");
        testsupport::writeFile(m_dir / "Documents" / "Manuals" / "book.epub", "PK");
        ui::Application::shared().resetForTests();
        m_scene = ui::Application::shared().connectScene();
        m_window = ui::Window::create(m_scene.get());
        CRTransferScreenServices services;
        services.documentsPath = (m_dir / "Documents").string();
        services.center = &m_center;
        services.defaults = &m_defaults;
        // Lies beside Documents and is not created here, so a folder found inside it was made by
        // the code under test.
        services.expandFolderPath = (m_dir / "Library" / "Expand").string();
        services.viewer.epubOpener = m_opener;
        m_split = std::make_shared<CRTransferSplitViewController>(services);
        // The split screen is the root of the stack, so a pushed reader becomes the top controller
        // and a failed opening leaves the split screen there.
        m_navigation = std::make_shared<ui::NavigationController>(m_split);
        m_window->setRootViewController(m_navigation);
        m_window->makeKeyAndVisible();
        ui::runMainLoopUntilIdle();
    }
    void TearDown() override {
        ui::runMainLoopUntilIdle();
        m_window.reset();
        ui::Application::shared().resetForTests();
    }

    // Order matters from here on: m_dir is read from m_tmp, and the center and defaults, which the
    // services point to, are declared before the screens so that they are destroyed after them.
    testsupport::TempDir m_tmp;
    fs::path m_dir = m_tmp.path();
    base::NotificationCenter m_center;
    base::UserDefaults m_defaults{m_dir / ".defaults.plist"};
    std::shared_ptr<RecordingEpubOpener> m_opener = std::make_shared<RecordingEpubOpener>();
    std::shared_ptr<ui::WindowScene> m_scene;
    std::shared_ptr<ui::Window> m_window;
    std::shared_ptr<CRTransferSplitViewController> m_split;
    std::shared_ptr<ui::NavigationController> m_navigation;
};

TEST_F(CRTransferEpubTest, ABookOpensInTheReaderUnpackedInTheWorkingFolderOnePerFile) {
    const auto first = (m_dir / "Documents" / "book.epub").string();
    const auto second = (m_dir / "Documents" / "Manuals" / "book.epub").string();
    m_split->openFileItem(CRFileItem(first));
    ui::runMainLoopUntilIdle();
    ASSERT_EQ(m_opener->openings.size(), 1u);
    EXPECT_EQ(m_navigation->topViewController(), m_opener->reader.get()) << "the reading screen is pushed";
    m_split->openFileItem(CRFileItem(second));
    ui::runMainLoopUntilIdle();
    ASSERT_EQ(m_opener->openings.size(), 2u);

    const fs::path expand = m_dir / "Library" / "Expand";
    for (std::size_t i = 0; i < 2; ++i) {
        const CREpubOpening& opening = m_opener->openings[i];
        EXPECT_EQ(opening.path, i == 0 ? first : second);
        const fs::path folder(opening.unzipFolder);
        // The folder sits directly in the working folder and its name ends in the book's name
        // without the extension. Both books end in "-book", so the part in front has to tell them
        // apart.
        EXPECT_EQ(folder.parent_path(), expand) << folder;
        EXPECT_TRUE(folder.filename().string().ends_with("-book")) << folder;
        EXPECT_TRUE(m_opener->folderExisted[i]) << "the folder is made before the reader unpacks into it";
        EXPECT_FALSE(opening.confirmationRequired);
        EXPECT_TRUE(opening.exportable);
    }
    EXPECT_NE(m_opener->openings[0].unzipFolder, m_opener->openings[1].unzipFolder)
        << "two books of one name never share a folder";
    // Nothing was unpacked among the crew's files.
    std::vector<std::string> area;
    // The walk takes in folders as well as files, hence "Manuals" in the expected list. Names
    // starting with a dot are left out of the comparison.
    for (const auto& entry : fs::recursive_directory_iterator(m_dir / "Documents")) {
        if (!entry.path().filename().string().starts_with(".")) area.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order. Sorting by character code puts the capital M before
    // the small b.
    std::sort(area.begin(), area.end());
    EXPECT_EQ(area, (std::vector<std::string>{"Manuals", "book.epub", "book.epub"}));
}

TEST_F(CRTransferEpubTest, ABookTheReaderCannotOpenIsSaidInAnAlertAndNothingIsPushed) {
    // Has to be set before the file is opened, since the recorder reads it during the call.
    m_opener->failure = base::Error("QBEpubParser", 3, "The book has no spine.");
    m_split->openFileItem(CRFileItem((m_dir / "Documents" / "book.epub").string()));
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(m_navigation->topViewController(), m_split.get());
    auto* alert = dynamic_cast<ui::AlertController*>(m_split->presentedViewController());
    ASSERT_TRUE(alert);
    // Looks for the reader's own message within the text, leaving the wording around it free.
    EXPECT_NE(alert->message().find("The book has no spine."), std::string::npos) << alert->message();
    EXPECT_TRUE(fs::exists(m_dir / "Documents" / "book.epub")) << "the file stays";
}

} // namespace
} // namespace corvane
