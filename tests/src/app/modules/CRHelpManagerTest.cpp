#include <gtest/gtest.h>

#include "app/modules/CRHelpManager.h"
#include "src/app/modules/ModuleTestSupport.h"
#include "support/MissingMembers.h"
#include "ui/ViewController.h"

namespace corvane {
namespace {

class CRHelpManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        prefs = env.start();
        services.openURL = [this](const std::string& url) {
            opened.push_back(url);
            return true;
        };
        services.showSystemInformation = [this](const std::shared_ptr<ui::ViewController>&) { ++systemInformation; };
        // Returns a new object per call, which lets a test tell a second report from the first.
        services.reportBug = [](const std::shared_ptr<ui::ViewController>&) { return std::make_shared<int>(0); };
        auto made = CRHelpManager::create(*prefs, services);
        // A failed creation ends the set-up here, before the result is dereferenced, and the test
        // body is then skipped.
        ASSERT_TRUE(made) << made.error().localizedDescription();
        help = std::move(*made);
    }
    std::vector<std::string> ids(const std::shared_ptr<ui::ViewController>& parent) {
        std::vector<std::string> out;
        for (const auto& entry : help->helpMenuEntriesWithParentViewController(parent)) out.push_back(entry.itemId);
        return out;
    }

    testing::PreferencesEnvironment env;
    std::unique_ptr<CRPreferences> prefs;
    CRHelpManager::Services services;
    std::unique_ptr<CRHelpManager> help;
    std::vector<std::string> opened;
    int systemInformation = 0;
};

// A help menu the screen forgot a service of is refused, naming it, rather
// than one whose entries do nothing.
TEST_F(CRHelpManagerTest, AMissingServiceIsAnErrorNamingIt) {
    using Services = CRHelpManager::Services;
    // Each pair holds a member's name and a function that clears it; creation with that member
    // missing must fail with an error that contains the name.
    testing::expectEachMissingMemberNamed<Services>(
        services,
        {{"openURL", [](Services& s) { s.openURL = nullptr; }},
         {"showSystemInformation", [](Services& s) { s.showSystemInformation = nullptr; }},
         {"reportBug", [](Services& s) { s.reportBug = nullptr; }}},
        [this](Services s) { return CRHelpManager::create(*prefs, std::move(s)); });
}

TEST_F(CRHelpManagerTest, OffersHelpDocumentationOnlyWithHelpContent) {
    auto screen = std::make_shared<ui::ViewController>();
    prefs->setHelpContent(std::string(""));
    EXPECT_EQ(ids(screen), (std::vector<std::string>{"menuItemIdSystem", "menuItemIdReportABug"}));
    // Text that is present but is no URL counts like empty content: the two fixed entries remain.
    prefs->setHelpContent(std::string("not a url"));
    EXPECT_EQ(ids(screen).size(), 2u);
    prefs->setHelpContent(std::string("corvane://documentation/viewer/help"));
    EXPECT_EQ(ids(screen), (std::vector<std::string>{"menuItemIdDocs", "menuItemIdSystem", "menuItemIdReportABug"}));

    EXPECT_TRUE(help->didSelectMenuItemId("menuItemIdDocs"));
    EXPECT_EQ(opened, std::vector<std::string>{"corvane://documentation/viewer/help"});
    EXPECT_FALSE(help->didSelectMenuItemId("somethingElse"));
}

TEST_F(CRHelpManagerTest, ScreensOpenOnlyWhileTheirOwnerLives) {
    auto screen = std::make_shared<ui::ViewController>();
    // The ids are not needed; the call hands the screen over as the parent.
    ids(screen);
    EXPECT_TRUE(help->didSelectMenuItemId("menuItemIdReportABug"));
    auto first = help->bugReporter();
    EXPECT_TRUE(help->didSelectMenuItemId("menuItemIdReportABug"));
    EXPECT_NE(help->bugReporter(), first); // a second report replaces the kept one
    EXPECT_TRUE(help->didSelectMenuItemId("menuItemIdSystem"));
    EXPECT_EQ(systemInformation, 1);

    // This was the sole owner, so the help manager may hold the screen only weakly. The id is
    // still recognised and the selection returns true, but the service is not called again and the
    // count stays at 1.
    screen.reset();
    EXPECT_TRUE(help->didSelectMenuItemId("menuItemIdSystem"));
    EXPECT_EQ(systemInformation, 1);
}

} // namespace
} // namespace corvane
