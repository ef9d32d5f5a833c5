#include "src/documents/screens/LibraryScreensTestSupport.h"

#include "browser/grid/CRDocumentGridDownloadViewController.h"
#include "browser/grid/CRDocumentGridSearch.h"
#include "documents/model/CRDocumentSyncControl.h"
#include "documents/model/CRDocumentTypes.h"
#include "documents/module/CRLibraryDocumentGrid.h"
#include "documents/module/CRLibraryRootScreens.h"
#include "documents/screens/CRDocumentSplitViewController.h"
#include "documents/screens/CRDocumentViewControllerConfigurator.h"
#include "documents/screens/DetailDocumentViewController.h"
#include "platform/ui/ScreenLifetime.h"
#include "support/MissingMembers.h"
#include "ui/AlertController.h"
#include "ui/BarButtonItem.h"
#include "ui/CollectionView.h"
#include "ui/NavigationController.h"
#include "ui/RefreshControl.h"
#include "ui/SearchBar.h"
#include "ui/SearchController.h"

namespace corvane {
namespace {

// What the engine answers and which runs of the documents synchroniser were asked for.
class RecordingSyncControl : public CRDocumentSyncControl {
public:
    int state = kReady;
    std::vector<Mode> runs;
    bool canSynchronize() const override { return state == kReady; }
    int canSynchronizeState() const override { return state; }
    void synchronizeDocumentsModule(Mode mode, const std::vector<Document*>&) override { runs.push_back(mode); }
};

// The library tab with the document grid as its details pane, as the app composes it.
class LibraryDocumentGridTest : public testing::LibraryScreensTest {
protected:
    // Every service, answering as an app before its index, engine and
    // modules are there; a test replaces those it watches.
    static CRLibraryDocumentGrid::Services gridServices() {
        CRLibraryDocumentGrid::Services grid;
        grid.indexDatabase = [] { return std::shared_ptr<CRIndexDatabase>(); };
        grid.syncControl = [] { return std::shared_ptr<CRDocumentSyncControl>(); };
        grid.synchronizationManager = [] { return std::shared_ptr<CRSynchronizationManager>(); };
        grid.displayLogin = [](std::function<void(bool)> done) { done(false); };
        grid.modules = [] { return std::shared_ptr<CRModuleManager>(); };
        grid.documentTypes = std::make_shared<const CRDocumentTypes>(std::vector<base::ValueDictionary>{});
        return grid;
    }
    std::shared_ptr<CRDocumentSplitViewController> makeSplit(CRLibraryDocumentGrid::Services grid = gridServices()) {
        CRDocumentSplitViewController::Services s;
        s.screens = services();
        s.splitView.themeManager = themes;
        auto* preferences = prefs.get();
        s.makeDocumentGrid = [preferences, grid](const auto& split, const auto& configurator,
                                                 const auto& manager) -> std::shared_ptr<ui::ViewController> {
            auto made = CRLibraryDocumentGrid::make(*preferences, grid, split, configurator, manager);
            if (!made) ADD_FAILURE() << made.error().localizedDescription();
            return made ? *made : nullptr;
        };
        auto split = std::make_shared<CRDocumentSplitViewController>(s);
        split->setRestorationIdentifier(CRDocumentSplitViewController::kDocumentationModule);
        split->configure();
        show(std::make_shared<ui::NavigationController>(split));
        return split;
    }
    static std::vector<std::string> shown(CRLibraryDocumentGrid& grid) {
        settle();
        std::vector<std::string> names;
        for (auto& cell : grid.collectionView()->visibleCells()) names.push_back(cell->accessibilityLabel());
        return names;
    }
};

// A grid the start-up forgot a service of is refused, naming it, both when
// the library's tabs are registered and when a grid is made.
TEST_F(LibraryDocumentGridTest, AGridWithoutAServiceIsRefusedNamingIt) {
    using Services = CRLibraryDocumentGrid::Services;
    const std::initializer_list<testing::MissingMember<Services>> cases = {
        {"indexDatabase", [](Services& s) { s.indexDatabase = nullptr; }},
        {"syncControl", [](Services& s) { s.syncControl = nullptr; }},
        {"synchronizationManager", [](Services& s) { s.synchronizationManager = nullptr; }},
        {"displayLogin", [](Services& s) { s.displayLogin = nullptr; }},
        {"modules", [](Services& s) { s.modules = nullptr; }},
        {"documentTypes", [](Services& s) { s.documentTypes = nullptr; }}};
    testing::expectEachMissingMemberNamed<Services>(gridServices(), cases, [this](Services s) {
        return CRLibraryDocumentGrid::make(*prefs, s, nullptr, nullptr, nullptr);
    });
    testing::expectEachMissingMemberNamed<Services>(gridServices(), cases, [this](Services s) {
        std::vector<std::string> registered;
        auto made = registerLibraryRootScreens(
            [&registered](const std::string& tab, auto) { registered.push_back(tab); }, [this] { return services(); },
            [] { return CRViewerServices{}; }, {}, std::move(s));
        EXPECT_EQ(registered.empty(), !made.ok());
        return made;
    });
}

TEST_F(LibraryDocumentGridTest, FollowsTheFolderTreeAndHandsWhatIsOpenedToTheSplitView) {
    prefs->setDocumentationLastViewMode(0);
    prefs->setDocumentationSortColumn(std::string("displayName"));
    prefs->setDocumentationSortOrder(1);
    auto split = makeSplit();
    auto grid = std::dynamic_pointer_cast<CRLibraryDocumentGrid>(split->documentGridViewController());
    ASSERT_TRUE(grid);
    ASSERT_TRUE(grid->search() && grid->search()->searchController());
    EXPECT_EQ(grid->search()->searchController()->searchBarView()->superview(), grid->view().get())
        << "the search field heads the pane";

    // The folder the tree chooses is the folder the grid lists.
    EXPECT_TRUE(shown(*grid).empty());
    split->documentManager()->setActiveFolder(manuals);
    EXPECT_EQ(shown(*grid), (std::vector<std::string>{"Cabin Safety", "Operations Manual Part A"}));
    split->documentManager()->setActiveFolder(training);
    EXPECT_EQ(shown(*grid), (std::vector<std::string>{"CRM Guide"}));

    // A document's details open on the split view's stack.
    grid->didTapInfoButtonForDocumentAtIndexPath(*crm, ui::IndexPath::forItem(0, 0));
    settle();
    ASSERT_TRUE(split->detailDocumentViewController());
    EXPECT_EQ(split->detailDocumentViewController()->title(), "CRM Guide");
    EXPECT_EQ(split->navigationController()->topViewController(), split->detailDocumentViewController().get());

    // A view mode the grid asks for is the split view's, and the grid hears when it is done.
    bool done = false;
    grid->switchViewToViewModeWithCompletionHandler(DocumentViewMode::expiredDocuments, [&done] { done = true; });
    settle();
    EXPECT_EQ(prefs->documentationLastViewMode(), 3);
    EXPECT_TRUE(done);
}

TEST_F(LibraryDocumentGridTest, TheSynchroniseActionOffersTheDownloadListWhenTheOperatorAsksForAnOrder) {
    prefs->setDocumentDownloadPriorityEnabled(true);
    auto split = makeSplit();
    auto grid = std::dynamic_pointer_cast<CRLibraryDocumentGrid>(split->documentGridViewController());
    ASSERT_TRUE(grid);
    split->configurator()->synchronizeDocumentsFrom(*grid);
    settle();
    auto* navigation = dynamic_cast<ui::NavigationController*>(grid->presentedViewController());
    ASSERT_TRUE(navigation);
    auto* list = dynamic_cast<CRDocumentGridDownloadViewController*>(navigation->topViewController());
    ASSERT_TRUE(list);
    settle();
    // The one document not on the device.
    EXPECT_EQ(list->downloadToolbarButton()->title(), "Download all");
    list->closeAction();
    settle();
    EXPECT_EQ(grid->presentedViewController(), nullptr);
}

// The grid's pull to refresh: the download list when a run can start, the
// login screen when nobody is signed in, and otherwise why nothing starts.
TEST_F(LibraryDocumentGridTest, APullOpensTheDownloadListOrSaysWhyNothingStarts) {
    prefs->setDocumentDownloadPriorityEnabled(true);
    auto sync = std::make_shared<RecordingSyncControl>();
    std::function<void(bool)> answerLogin;
    auto services = gridServices();
    services.syncControl = [sync] { return sync; };
    services.displayLogin = [&answerLogin](std::function<void(bool)> done) { answerLogin = std::move(done); };
    auto split = makeSplit(services);
    auto grid = std::dynamic_pointer_cast<CRLibraryDocumentGrid>(split->documentGridViewController());
    ASSERT_TRUE(grid && grid->refreshControl());
    auto presentedList = [&]() -> CRDocumentGridDownloadViewController* {
        auto* navigation = dynamic_cast<ui::NavigationController*>(grid->presentedViewController());
        return navigation ? dynamic_cast<CRDocumentGridDownloadViewController*>(navigation->topViewController()) : nullptr;
    };

    // A run can start: the list opens, fetches the catalogue, and its close ends the pull.
    ASSERT_TRUE(grid->refreshControl()->pull());
    settle();
    auto* list = presentedList();
    ASSERT_TRUE(list);
    EXPECT_EQ(sync->runs, (std::vector<CRDocumentSyncControl::Mode>{CRDocumentSyncControl::kCatalogueOnly}));
    list->closeAction();
    settle();
    EXPECT_FALSE(grid->presentedViewController());
    EXPECT_FALSE(grid->refreshControl()->isRefreshing());

    // A run going on: the engine's explanation, whose OK ends the pull.
    sync->state = CRDocumentSyncControl::kRunning;
    ASSERT_TRUE(grid->refreshControl()->pull());
    settle();
    auto* alert = dynamic_cast<ui::AlertController*>(grid->presentedViewController());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Cannot start synchronisation");
    EXPECT_EQ(alert->message(), "Synchronisation is still running");
    ASSERT_EQ(alert->actions().size(), 1u);
    alert->actions()[0]->runHandler();
    settle();
    EXPECT_FALSE(grid->refreshControl()->isRefreshing());
    EXPECT_FALSE(grid->presentedViewController());

    // Signed out: the login screen; a cancelled login starts nothing, a sign-in opens the list.
    sync->state = CRDocumentSyncControl::kNotSignedIn;
    ASSERT_TRUE(grid->refreshControl()->pull());
    settle();
    ASSERT_TRUE(answerLogin);
    answerLogin(false);
    settle();
    EXPECT_FALSE(grid->refreshControl()->isRefreshing());
    EXPECT_FALSE(grid->presentedViewController());
    ASSERT_TRUE(grid->refreshControl()->pull());
    settle();
    sync->state = CRDocumentSyncControl::kReady;
    answerLogin(true);
    settle();
    ASSERT_TRUE(presentedList());
    presentedList()->closeAction();
    settle();

    // Without a download order the pull downloads every document at once.
    prefs->setDocumentDownloadPriorityEnabled(false);
    sync->runs.clear();
    ASSERT_TRUE(grid->refreshControl()->pull());
    settle();
    EXPECT_FALSE(grid->presentedViewController());
    EXPECT_EQ(sync->runs, (std::vector<CRDocumentSyncControl::Mode>{CRDocumentSyncControl::kFull}));
}

// The library with its grid is freed with its owner, also while what a pull
// opened still shows: the download list, or the login screen, which keeps
// the grid's answer without keeping the grid.
TEST_F(LibraryDocumentGridTest, TheGridIsFreedWithItsOwnerAlsoWhileWhatAPullOpenedShows) {
    prefs->setDocumentDownloadPriorityEnabled(true);
    auto sync = std::make_shared<RecordingSyncControl>();
    std::vector<std::function<void(bool)>> logins;
    auto services = gridServices();
    services.syncControl = [sync] { return sync; };
    services.displayLogin = [&logins](std::function<void(bool)> done) { logins.push_back(std::move(done)); };
    std::weak_ptr<ui::ViewController> grid;
    const auto make = [&] {
        auto split = makeSplit(services);
        grid = split->documentGridViewController();
        show(std::make_shared<ui::ViewController>());
        return split;
    };
    const auto pull = [&](int state) {
        return [&, state](ui::ViewController&) {
            auto shownGrid = std::dynamic_pointer_cast<CRLibraryDocumentGrid>(grid.lock());
            ASSERT_TRUE(shownGrid && shownGrid->refreshControl());
            sync->state = state;
            ASSERT_TRUE(shownGrid->refreshControl()->pull());
            settle();
        };
    };
    uitest::expectEachFreedByItsOwner(*window, {{"library with the download list", make, pull(CRDocumentSyncControl::kReady)},
                                                {"library waiting for a login", make,
                                                 [&](ui::ViewController& shown) {
                                                     pull(CRDocumentSyncControl::kNotSignedIn)(shown);
                                                     EXPECT_FALSE(logins.empty());
                                                 }}});
    EXPECT_TRUE(uitest::settleUntilExpired(grid)) << "the grid outlives its library";
    // A login that answers after the library went reaches nothing.
    for (auto& answer : logins) answer(true);
    settle();
    EXPECT_EQ(sync->runs, (std::vector<CRDocumentSyncControl::Mode>{CRDocumentSyncControl::kCatalogueOnly}));
}

} // namespace
} // namespace corvane
