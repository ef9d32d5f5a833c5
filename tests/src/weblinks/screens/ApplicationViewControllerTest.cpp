/*
 * Drives the application catalogue screen through its table methods, with a real model store
 * behind it and callbacks that record opened addresses and supply icons. Items are grouped by a
 * section key such as "1 inhouse", which decides the header, the position and the icon. Answering
 * an installation moves an item between sections, so rows are looked up by title each time and not
 * by a fixed index path.
 */
#include <gtest/gtest.h>

#include "base/RunLoop.h"
#include "src/app/model/ModelTestSupport.h"
#include "store/ManagedObjectContext.h"
#include "ui/Image.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/TableView.h"
#include "ui/TableViewCell.h"
#include "weblinks/model/DeploymentItem.h"
#include "weblinks/screens/ApplicationViewController.h"

namespace corvane {
namespace {

class ApplicationViewControllerTest : public modeltest::StoreFixture {
protected:
    // The base fixture runs first because it provides the context. The four items are saved before
    // the screen loads, and they are added in an order that differs from the one shown, so the
    // tests can see the sorting.
    void SetUp() override {
        modeltest::StoreFixture::SetUp();
        add("Weather radar", "2 recommended", "https://store.example/radar");
        add("Portal", "-1 link", "https://portal.example/");
        add("Device policy", "0 policy", "javascript:alert(1)");
        add("Crew roster", "1 inhouse", "https://apps.example/roster");
        ASSERT_TRUE(context->save().ok());
        ApplicationViewController::Services services;
        services.mainContext = context;
        // Records the address and opens nothing, so a test can compare exactly what the screen let
        // through.
        services.openURL = [this](const std::string& url) { opened.push_back(url); };
        services.iconImageWithName = [](const std::string& name) { return std::optional(ui::Image::named(name)); };
        screen = std::make_shared<ApplicationViewController>(services);
        screen->loadViewIfNeeded();
    }
    // The key is stored twice: the section changes with an answered installation, while the
    // original section remembers where the item returns to if the answer turns to failure.
    void add(const std::string& title, const std::string& section, const std::string& link) {
        auto* item = context->insertNewObject<DeploymentItem>(DeploymentItem::kEntityName);
        item->setIPadAppTitle(title);
        item->setSection(section);
        item->setOriginalSection_(section);
        item->setAppLink(link);
        item->setInstalled(0);
    }
    // "Section: title, title | ..." as the table shows it.
    std::string shown() {
        std::string out;
        auto& table = screen->tableView();
        for (int s = 0; s < screen->numberOfSectionsInTableView(table); ++s) {
            out += (s ? " | " : "") + screen->tableViewTitleForHeaderInSection(table, s).value_or("?") + ":";
            // A missing header would show as "?" in the text, so it makes a comparison fail
            // visibly.
            for (int r = 0; r < screen->tableViewNumberOfRowsInSection(table, s); ++r)
                out += " " + screen->tableViewCellForRowAtIndexPath(table, {s, r})->textLabel().text();
        }
        return out;
    }
    // Searches section by section for the first row with this title. An unknown title is reported
    // as a failure, and a default path is returned so that the caller can still compile its use of
    // the result.
    ui::IndexPath find(const std::string& title) {
        auto& table = screen->tableView();
        for (int s = 0; s < screen->numberOfSectionsInTableView(table); ++s)
            for (int r = 0; r < screen->tableViewNumberOfRowsInSection(table, s); ++r)
                if (screen->itemAtIndexPath({s, r})->iPadAppTitle() == title) return {s, r};
        ADD_FAILURE() << title;
        return {};
    }

    std::shared_ptr<ApplicationViewController> screen;
    std::vector<std::string> opened;
};

// The leading number orders the sections: -1 App Links, 0 Policies, 1 In House Apps, 2 Recommended
// Apps. Installed Items comes after In House Apps.
TEST_F(ApplicationViewControllerTest, ListsEverySectionInOrderAndMovesAnAnsweredItem) {
    EXPECT_EQ(shown(), "App Links: Portal | Policies: Device policy | In House Apps: Crew roster | Recommended Apps: "
                       "Weather radar");
    auto* radar = screen->itemAtIndexPath(find("Weather radar"));
    // Recommended Apps held only this item, so its header disappears when the item moves. A
    // section exists only while it has rows.
    screen->answerInstallation(*radar, true);
    EXPECT_EQ(shown(), "App Links: Portal | Policies: Device policy | In House Apps: Crew roster | Installed Items: "
                       "Weather radar");
    EXPECT_EQ(radar->state(), "success");
    EXPECT_TRUE(radar->installDate());
    // The pointer taken earlier is still good, since an answer changes the item's fields and does
    // not replace the object. The failed answer also clears the install date set by the first one.
    screen->answerInstallation(*radar, false);
    EXPECT_EQ(radar->section(), "2 recommended") << "back where it came from";
    EXPECT_FALSE(radar->installDate());
    EXPECT_EQ(radar->state(), "failed");
}

TEST_F(ApplicationViewControllerTest, AnEmptyCatalogueSaysSoAndGoesOnceAnItemArrives) {
    // The empty notice is the table's header view, recognised by its accessibility identifier. No
    // header view reads as an empty string.
    auto background = [&] {
        auto view = screen->tableView().tableHeaderView();
        return view ? view->accessibilityIdentifier() : std::string();
    };
    EXPECT_EQ(background(), "") << "rows, nothing behind them";
    auto all = context->executeFetchRequest(store::FetchRequest(DeploymentItem::kEntityName));
    ASSERT_TRUE(all.ok());
    for (auto* item : *all) ASSERT_TRUE(context->deleteObject(item).ok());
    ASSERT_TRUE(context->save().ok());
    // The notice is checked after the screen is told it will appear, which is the point where it
    // must match the saved store. The same call is repeated after the new item is saved.
    screen->viewWillAppear(false);
    ASSERT_EQ(background(), "apps.empty") << "an empty screen says why it is empty";
    // The cast to a reference throws if the header view is not a label, so the test also fixes the
    // kind of view.
    EXPECT_NE(dynamic_cast<ui::Label&>(*screen->tableView().tableHeaderView()).text().find("No apps"), std::string::npos);
    add("Crew roster", "1 inhouse", "https://apps.example/roster");
    ASSERT_TRUE(context->save().ok());
    screen->viewWillAppear(false);
    EXPECT_EQ(background(), "");
}

TEST_F(ApplicationViewControllerTest, EachRowShowsTheIconOfItsSection) {
    auto& table = screen->tableView();
    auto iconOf = [&](const std::string& title) {
        // The cell is kept in a local variable because the image may be a reference into it and
        // must outlive the name lookup.
        auto cell = screen->tableViewCellForRowAtIndexPath(table, find(title));
        const auto& image = cell->imageView().image();
        return image ? image->name() : std::string("none");
    };
    EXPECT_EQ(iconOf("Portal"), "appstore-72x72");
    EXPECT_EQ(iconOf("Device policy"), "policy");
    EXPECT_EQ(iconOf("Crew roster"), "inhouse72x72");
    EXPECT_EQ(iconOf("Weather radar"), "docTypeApp");
    // The path is searched again for the next icon, since the answer has moved the row to another
    // section.
    screen->answerInstallation(*screen->itemAtIndexPath(find("Weather radar")), true);
    EXPECT_EQ(iconOf("Weather radar"), "appinstalled-72x72") << "an installed app shows as installed";
    // The key is compared without regard to case, so "2 RECOMMENDED" gives the same icon as "2
    // recommended". An unknown key gives an empty name.
    EXPECT_EQ(ApplicationViewController::iconNameForSectionKey("2 RECOMMENDED"), "docTypeApp");
    EXPECT_EQ(ApplicationViewController::iconNameForSectionKey("9 other"), "") << "an unknown section has no icon";
}

TEST_F(ApplicationViewControllerTest, OnlyTheCatalogueWebLinkOpens) {
    auto& table = screen->tableView();
    screen->tableViewDidSelectRowAtIndexPath(table, find("Portal"));
    // Selecting this row must be harmless: its javascript: address is held back, and the list of
    // opened addresses stays at one.
    screen->tableViewDidSelectRowAtIndexPath(table, find("Device policy"));
    EXPECT_EQ(opened, (std::vector<std::string>{"https://portal.example/"})) << "a script address never opens";
    EXPECT_FALSE(ApplicationViewController::isOpenableLink("file:///etc/passwd"));
    // The scheme is matched without regard to case, while file: is refused outright.
    EXPECT_TRUE(ApplicationViewController::isOpenableLink("HTTPS://apps.example/x"));
}

} // namespace
} // namespace corvane
