/*
 * Checks that the search toolbar passes typing and button taps on to its delegate and takes its
 * background from the current theme. The fixture shows a toolbar in a window with a recording page
 * as its delegate; a test drives the search bar and buttons and then compares the page's record,
 * or switches the theme and compares colours. The delegate has to be set before the first action,
 * or the record would miss it.
 */
#include <gtest/gtest.h>

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRThemeNotifications.h"
#include "app/theme/CRUITheme.h"
#include "base/NotificationCenter.h"
#include "base/UserDefaults.h"
#include "browser/grid/CRSearchToolbarController.h"
#include "core/services/CRPreferences.h"
#include "support/TempDir.h"
#include "ui/Application.h"
#include "ui/Button.h"
#include "ui/MainThread.h"
#include "ui/SearchBar.h"
#include "ui/Window.h"

using namespace corvane;

namespace {

// Writes every call into one list, so a comparison checks the order across different kinds of
// action, not just their number. Text changes carry the text as it stood at that moment.
struct RecordingPage : CRSearchToolbarDelegate {
    void searchToolbarDidTapPrevious(CRSearchToolbarController&) override { calls.push_back("previous"); }
    void searchToolbarDidTapNext(CRSearchToolbarController&) override { calls.push_back("next"); }
    void searchToolbarDidTapCancel(CRSearchToolbarController&) override { calls.push_back("cancel"); }
    void searchToolbarDidBeginEditing(CRSearchToolbarController&) override { calls.push_back("begin"); }
    void searchToolbarDidEndEditing(CRSearchToolbarController&) override { calls.push_back("end"); }
    void searchToolbarTextDidChange(CRSearchToolbarController&, const std::string& text) override {
        calls.push_back("text:" + text);
    }
    std::vector<std::string> calls;
};

class SearchToolbar : public ::testing::Test {
protected:
    void SetUp() override {
        defaults = std::make_unique<base::UserDefaults>((dir.path() / "defaults.plist").string());
        const CRContainerPaths paths((dir.path() / "container").string(), CORVANE_RESOURCES_DIR);
        // The preferences are built on a plain pointer to the defaults, which therefore have to
        // outlive them; the member order below sees to that.
        prefs = std::make_unique<CRPreferences>(defaults.get(), paths, paths.openKeychain());
        themes = std::make_shared<CRThemeManager>(*prefs, CORVANE_RESOURCES_DIR);
        themes->configureThemes();
        ui::Application::shared().resetForTests();
        scene = ui::Application::shared().connectScene();
        window = ui::Window::create(scene.get());
        toolbar = std::make_shared<CRSearchToolbarController>(themes);
        toolbar->setDelegate(page);
        window->setRootViewController(toolbar);
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        // Work still queued on the main loop runs here, while the window and toolbar still exist;
        // the fixture's members are destroyed only after this method.
        ui::runMainLoopUntilIdle();
        ui::Application::shared().resetForTests();
    }

    testsupport::TempDir dir;
    std::unique_ptr<base::UserDefaults> defaults;
    std::unique_ptr<CRPreferences> prefs;
    std::shared_ptr<CRThemeManager> themes;
    std::shared_ptr<ui::WindowScene> scene;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<RecordingPage> page = std::make_shared<RecordingPage>();
    std::shared_ptr<CRSearchToolbarController> toolbar;
};

} // namespace

// Every action reaches the page at once, one call per keystroke.
TEST_F(SearchToolbar, PassesEveryActionOnAtOnce) {
    // Typing three letters gives four calls: one "begin" for entering the field, then the text
    // after each letter.
    toolbar->searchBar()->typeText("fue");
    toolbar->prevButton()->sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
    toolbar->nextButton()->sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
    toolbar->cancelButton()->sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
    // There is no "end" in the list: neither the arrow buttons nor the cancel button makes the
    // toolbar report the end of editing.
    EXPECT_EQ(page->calls,
              (std::vector<std::string>{"begin", "text:f", "text:fu", "text:fue", "previous", "next", "cancel"}));

    // With the page gone nothing happens and nothing fails.
    page.reset();
    // The page's record went with the fixture's pointer, so there is nothing left to compare;
    // these two lines only have to return.
    toolbar->searchBar()->typeText("l");
    toolbar->nextButton()->sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
}

TEST_F(SearchToolbar, RepaintsWithTheTheme) {
    for (int i = 0; i < 2; ++i) {
        themes->nextTheme();
        // The posted theme is null, so the toolbar has to ask its theme manager for the colour.
        base::NotificationCenter::defaultCenter().post(kColorSchemaChangedNotification, nullptr, std::shared_ptr<CRUITheme>());
        auto theme = themes->currentTheme();
        ASSERT_TRUE(theme);
        // The comparison below proves something only if the theme defines this colour, so the test
        // stops here if it does not.
        ASSERT_TRUE(theme->colorForName("searchBarBackgroundColor").has_value());
        EXPECT_EQ(toolbar->view()->backgroundColor(), theme->colorForName("searchBarBackgroundColor"));
    }
}
