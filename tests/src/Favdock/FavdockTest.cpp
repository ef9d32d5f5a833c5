/*
 * Checks the favourites widget in two halves, its reading of the store and its screen. The store
 * tests write a real store file, close it, and then let CoreDataStack read it, comparing the
 * folder's files before and after. The screen tests use no store: closures return a list the test
 * sets and record the links opened, so a test changes the list, asks for an update and looks at
 * the views. A last test calls the static link and icon functions directly.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Favdock/CoreDataStack.h"
#include "Favdock/TodayViewController.h"
#include "app/model/DatastoreEntities.h"
#include "base/RunLoop.h"
#include "core/services/DatastoreModel.h"
#include "documents/model/Document.h"
#include "documents/model/Favorite.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"
#include "support/TempDir.h"
#include "ui/Application.h"
#include "ui/Button.h"
#include "ui/Label.h"
#include "ui/MainThread.h"
#include "ui/TableView.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Reads in binary mode, so no line ending is translated. A file that cannot be opened gives an
// empty string, the same as an empty file.
std::string bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The app's side: a store in the group container, written and closed.
class FavdockStoreTest : public ::testing::Test {
protected:
    // Just a path: the fixture does not create the folder, so a test can start with the group
    // missing.
    fs::path group() const { return dir.path() / "container.group"; }
    fs::path storeFile() const { return group() / CoreDataStack::kStoreFileName; }
    // Writes favourites as the app does: (name, type, opened seconds, favourite?).
    void writeStore(const std::vector<std::tuple<std::string, std::string, std::optional<double>, bool>>& marks) {
        registerDatastoreEntities();
        auto model = DatastoreModel::makeModel(DatastoreModel::kCurrentVersion);
        // A failed ASSERT returns from this helper alone. The test is marked as failed, but its
        // body carries on after the call.
        ASSERT_TRUE(model.ok());
        // SQLite creates a missing database file but not the folder it belongs in, so the folder
        // has to come first.
        fs::create_directories(group());
        auto coordinator = std::make_shared<store::PersistentStoreCoordinator>(*model);
        ASSERT_TRUE(coordinator->addPersistentStore(storeFile().string()).ok());
        auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
        context->setPersistentStoreCoordinator(coordinator);
        int n = 0;
        for (const auto& [name, type, opened, isFavorite] : marks) {
            auto* document = context->insertNewObject<Document>(Document::kEntityName);
            document->setDisplayName(name);
            auto* favorite = context->insertNewObject<Favorite>(Favorite::kEntityName);
            // The name is set on the Document and the rest on the Favorite, so a reader gets the
            // name by way of this link.
            favorite->setRefEntity(document);
            favorite->setType(type);
            favorite->setIsFavorite(isFavorite);
            // The prefix has 35 characters and the counter adds the last one of a 36-character
            // UUID. That holds for ten marks, 0 to 9; an eleventh would add two digits.
            favorite->setCrUUID("6F9619FF-8B86-D011-B42D-00C04FC964F" + std::to_string(n++));
            // Without a time the field is left unset rather than given a zero date, so the test
            // has a favourite that was never opened.
            if (opened) favorite->setLastOpened(base::Date::fromTimeIntervalSince1970(*opened));
        }
        // Saves before the store is removed, as the objects live in the context until then. With
        // the store taken off the coordinator, a test can take its snapshot with no writer still
        // attached.
        ASSERT_TRUE(context->save().ok());
        ASSERT_TRUE(coordinator->removePersistentStore().ok());
    }
    // The store's files by name with their bytes; of the WAL index ("-shm"),
    // which every reader marks its reads in, only that it is there.
    std::map<std::string, std::string> storeBytes() const {
        std::map<std::string, std::string> files;
        // Throws if the group folder does not exist, so this is for use after writeStore.
        for (const auto& entry : fs::directory_iterator(group())) {
            const std::string name = entry.path().filename().string();
            // The length test has to come first: for a name shorter than four characters the
            // subtraction would wrap round to a huge position and compare would throw.
            const bool index = name.size() > 4 && name.compare(name.size() - 4, 4, "-shm") == 0;
            files[name] = index ? std::string() : bytesOf(entry.path());
        }
        return files;
    }
    // A stack without a context gives an empty list, the same as a store without favourites, so
    // tests that care about the difference also ask storeFailedToLoad. Each call fetches anew.
    std::vector<std::string> names(CoreDataStack& stack) {
        std::vector<std::string> out;
        auto context = stack.managedContext();
        if (!context) return out;
        for (const auto& favorite : fetchWidgetFavorites(*context)) out.push_back(favorite.displayName);
        return out;
    }
    testsupport::TempDir dir;
};

// The mark with the latest time, 300, is no favourite and must be left out. The others follow by
// time, 200 before 100, and the one without a time comes last.
TEST_F(FavdockStoreTest, OnlyFavouritesAreReadNewestFirstAndTheStoreIsLeftAsItWas) {
    writeStore({{"Old manual", "Document", 100, true},
                {"History only", "Document", 300, false},
                {"Never opened", "EReport", std::nullopt, true},
                {"New manual", "Document", 200, true}});
    const auto before = storeBytes();

    {
        // The stack lives in a block of its own so that it is gone before the second snapshot is
        // taken.
        CoreDataStack stack("datastoreModel", group().string());
        EXPECT_EQ(names(stack), (std::vector<std::string>{"New manual", "Old manual", "Never opened"}));
        EXPECT_EQ(names(stack).size(), 3u) << "each fetch asks the store again";
        EXPECT_FALSE(stack.storeFailedToLoad());
    }

    const auto after = storeBytes();
    // SQLite's reader of a WAL store needs its log and index beside it: they
    // may appear, the log empty; nothing else does, and the store is as it was.
    for (const auto& [name, bytes] : after) {
        // These names are spelled out, so they have to follow the store's file name if it changes.
        if (name == "CorvaneApp2.sqlite-wal") {
            EXPECT_TRUE(bytes.empty()) << "the log holds nothing";
        } else if (name != "CorvaneApp2.sqlite-shm") {
            EXPECT_TRUE(before.count(name)) << name << " was added";
        }
    }
    // Stops here if the store file is gone, as the lookup below would throw. The loop above
    // notices added files but not lost ones.
    ASSERT_TRUE(after.count(CoreDataStack::kStoreFileName));
    // Compared inside EXPECT_TRUE, so a mismatch prints the message and not the contents of two
    // binary files.
    EXPECT_TRUE(after.at(CoreDataStack::kStoreFileName) == before.at(CoreDataStack::kStoreFileName))
        << "the store's bytes are unchanged";
}

// Covers a group folder that is missing and one that holds no store. Neither read may leave
// anything behind, and a missing group does not count as a failed load.
TEST_F(FavdockStoreTest, AMissingStoreOrGroupIsAnEmptyListAndNothingIsCreated) {
    {
        CoreDataStack noGroup("datastoreModel", (dir.path() / "missing.group").string());
        EXPECT_TRUE(names(noGroup).empty());
        EXPECT_FALSE(noGroup.storeFailedToLoad());
    }
    EXPECT_FALSE(fs::exists(dir.path() / "missing.group"));
    fs::create_directories(group());
    {
        CoreDataStack noStore("datastoreModel", group().string());
        EXPECT_TRUE(names(noStore).empty());
    }
    EXPECT_TRUE(fs::is_empty(group())) << "no store file made for the app to take as its own";
    CoreDataStack none("datastoreModel", "");
    EXPECT_TRUE(names(none).empty());
}

// Unlike a missing store, a file with the wrong content sets the failure flag. The second read
// must come back empty as well, and the file must not be replaced or repaired.
TEST_F(FavdockStoreTest, AFileThatIsNoStoreIsReportedOnceAndReadsEmpty) {
    fs::create_directories(group());
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the next line reads it.
    std::ofstream(storeFile()) << "not a database";
    const std::string before = bytesOf(storeFile());
    CoreDataStack stack("datastoreModel", group().string());
    EXPECT_TRUE(names(stack).empty());
    EXPECT_TRUE(stack.storeFailedToLoad());
    EXPECT_TRUE(names(stack).empty());
    EXPECT_EQ(bytesOf(storeFile()), before);
}

// The widget's screen over a list the test sets.
class TodayViewControllerTest : public ::testing::Test {
protected:
    // Starts from a reset application and shows the widget while the list is still empty. Running
    // the main loop until idle finishes queued work, so a test begins with a settled screen.
    void SetUp() override {
        ui::Application::shared().resetForTests();
        scene = ui::Application::shared().connectScene();
        window = ui::Window::create(scene.get());
        window->setFrame(ui::Rect(0, 0, 420, 400));
        TodayViewController::Services services;
        // Copies the list as it is at the moment of each fetch, so a change made by a test shows
        // once the widget fetches again.
        services.fetchFavorites = [this] { return list; };
        services.openURL = [this](const std::string& url) { opened.push_back(url); };
        widget = std::make_shared<TodayViewController>(services);
        window->setRootViewController(widget);
        window->makeKeyAndVisible();
        ui::runMainLoopUntilIdle();
    }
    void TearDown() override {
        window.reset();
        ui::Application::shared().resetForTests();
    }
    static WidgetFavorite favorite(std::string name, std::string type, std::string uuid) {
        return {std::move(name), std::move(type), std::move(uuid), std::nullopt};
    }
    // A slot counts as shown when it is both visible and enabled. One that is visible but cannot
    // be tapped gives false, so tests that need the difference ask the button itself.
    std::vector<bool> shownSlots() const {
        std::vector<bool> shown;
        for (std::size_t i = 0; i < TodayViewController::kSlots; ++i)
            shown.push_back(!widget->slotButton(i)->isHidden() && widget->slotButton(i)->isEnabled());
        return shown;
    }

    // The widget's closures use this list and the opened links. Both are declared before the
    // widget, and members are destroyed in reverse order, so they outlast the fixture's hold on
    // it.
    std::vector<WidgetFavorite> list;
    std::vector<std::string> opened;
    std::shared_ptr<ui::WindowScene> scene;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<TodayViewController> widget;
};

// Goes from no favourites to two and then five over four slots. A slot's index is the favourite's
// place in the list, so slot 3 shows D and the fifth favourite has no slot.
TEST_F(TodayViewControllerTest, CompactSlotsFollowEachFetchAndShowAgainWhenThereAreFavouritesForThem) {
    EXPECT_EQ(shownSlots(), (std::vector<bool>{false, false, false, false})) << "an empty store";
    list = {favorite("A", "Document", "u-a"), favorite("B", "EReport", "u-b")};
    EXPECT_EQ(widget->widgetPerformUpdate(), TodayViewController::UpdateResult::NewData);
    EXPECT_EQ(shownSlots(), (std::vector<bool>{true, true, false, false}));
    EXPECT_EQ(widget->slotLabel(1)->text(), "B");
    list = {favorite("A", "Document", "u-a"), favorite("B", "EReport", "u-b"), favorite("C", "LinkListItem", "u-c"),
            favorite("D", "Other", "u-d"), favorite("E", "Document", "u-e")};
    widget->widgetPerformUpdate();
    EXPECT_EQ(shownSlots(), (std::vector<bool>{true, true, true, true})) << "hidden slots show again";
    EXPECT_EQ(widget->slotLabel(3)->text(), "D");
    // A mark the app gave no UUID is shown but cannot be opened.
    list[0].crUUID.reset();
    widget->widgetPerformUpdate();
    EXPECT_FALSE(widget->slotButton(0)->isEnabled());
    EXPECT_FALSE(widget->slotButton(0)->isHidden());
}

// Calls the table's cell and selection methods directly with index paths instead of sending
// touches, so it checks what the widget answers and not how a tap reaches it.
TEST_F(TodayViewControllerTest, TheExpandedTableIsReloadedAfterEachFetchAndATapOpensTheFavourite) {
    list = {favorite("A", "Document", "6F9619FF-8B86-D011-B42D-00C04FC964FF"), favorite("B", "EReport", "u-b"),
            favorite("C", "LinkListItem", "u-c")};
    widget->widgetActiveDisplayModeDidChange(TodayViewController::DisplayMode::Expanded);
    widget->widgetPerformUpdate();
    ui::runMainLoopUntilIdle();
    auto& table = *widget->tableView();
    EXPECT_FALSE(table.isHidden());
    EXPECT_EQ(widget->preferredContentSize().height, TodayViewController::kExpandedHeight);
    // Stops the test when the count is wrong, since asking for row 0 below needs a row to be
    // there.
    ASSERT_EQ(table.numberOfRowsInSection(0), 3);
    auto cell = widget->tableViewCellForRowAtIndexPath(table, ui::IndexPath{0, 0});
    EXPECT_EQ(cell->textLabel().text(), "A");
    ASSERT_NE(cell->detailTextLabel(), nullptr);
    EXPECT_EQ(cell->detailTextLabel()->text(), "Document");

    // A shorter list: the table follows it and is never asked past its end.
    list.resize(1);
    widget->widgetPerformUpdate();
    EXPECT_EQ(table.numberOfRowsInSection(0), 1);
    widget->tableViewDidSelectRowAtIndexPath(table, ui::IndexPath{0, 0});
    EXPECT_EQ(opened, std::vector<std::string>{"corvane://favorites/?crUUID=6F9619FF-8B86-D011-B42D-00C04FC964FF"});
    // The list now holds one favourite, so index 5 lies past its end. The call must do nothing,
    // which leaves the count of opened links at one.
    widget->openFavoriteAtIndex(5);
    EXPECT_EQ(opened.size(), 1u) << "no favourite there: nothing opens";

    widget->widgetActiveDisplayModeDidChange(TodayViewController::DisplayMode::Compact);
    EXPECT_TRUE(table.isHidden());
    // No update is asked for after the switch back, yet the slots must already match the shortened
    // list and not the three favourites from before.
    EXPECT_EQ(shownSlots(), (std::vector<bool>{true, false, false, false}));
}

TEST(TodayViewController, TheLinkNamesOnlyTheUUIDAndTheIconFollowsTheTypeInAnyCase) {
    // The last two fields of the favourite are its optional UUID and a value left empty here; the
    // name and type must not appear in the link.
    EXPECT_EQ(TodayViewController::favoriteURL({"x", "Document", "ABC-1", std::nullopt}),
              "corvane://favorites/?crUUID=ABC-1");
    // What no UUID holds stays inside the one query value.
    EXPECT_EQ(TodayViewController::favoriteURL({"x", "Document", "a&open=b#c", std::nullopt}),
              "corvane://favorites/?crUUID=a%26open%3Db%23c");
    // Without a UUID there is no link at all, rather than one with an empty value.
    EXPECT_EQ(TodayViewController::favoriteURL({"x", "Document", std::nullopt, std::nullopt}), std::nullopt);
    // Document appears in two spellings that must give the same icon. Folder stands for a type
    // without an icon, which gives no name instead of a default one.
    struct Case {
        const char* type;
        std::optional<std::string> icon;
    } cases[] = {{"Document", "corvane_widget_icon_unknown_document_48px_09pt"},
                 {"DOCUMENT", "corvane_widget_icon_unknown_document_48px_09pt"},
                 {"EReport", "corvane_widget_icon_eforms_48px_09pt"},
                 {"linklistitem", "corvane_widget_icon_weblinks_48px_09pt"},
                 {"Folder", std::nullopt}};
    // EXPECT lets the loop go on after a mismatch, and the type in the message tells which case
    // failed.
    for (const auto& c : cases) EXPECT_EQ(TodayViewController::iconNameForType(std::string(c.type)), c.icon) << c.type;
    EXPECT_EQ(TodayViewController::iconNameForType(std::nullopt), std::nullopt);
}

} // namespace
} // namespace corvane
