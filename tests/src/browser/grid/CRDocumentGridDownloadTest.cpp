#include <gtest/gtest.h>

#include <map>

#include "base/RunLoop.h"
#include "browser/grid/CRDocumentGridDownloadViewController.h"
#include "documents/model/CRDocumentSyncControl.h"
#include "documents/model/DocumentQueries.h"
#include "platform/ui/ScreenLifetime.h"
#include "server/CRSynchronizationManager.h"
#include "src/browser/grid/BrowserTestSupport.h"
#include "ui/Application.h"
#include "ui/BarButtonItem.h"
#include "ui/CollectionView.h"
#include "ui/DiffableDataSource.h"
#include "ui/MainThread.h"
#include "ui/NavigationController.h"
#include "ui/RefreshControl.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"

using namespace corvane;

namespace {

// Records the runs the list asks for instead of starting them.
class RecordingSyncControl : public CRDocumentSyncControl {
public:
    bool canSynchronize() const override { return ready; }
    int canSynchronizeState() const override { return ready ? kReady : kNoNetwork; }
    void synchronizeDocumentsModule(Mode mode, const std::vector<Document*>& documents) override {
        std::vector<std::string> names;
        for (auto* d : documents) names.push_back(d->displayName().value_or("?"));
        runs.push_back({mode, names});
    }
    struct Run {
        Mode mode;
        std::vector<std::string> documents;
        bool operator==(const Run&) const = default;
    };
    bool ready = true;
    std::vector<Run> runs;
};

class RecordingDelegate : public CRDocumentDownloadViewControllerDelegate {
public:
    void didStartDownloadInDownloadViewController(CRDocumentGridDownloadViewController&) override { ++started; }
    void didCloseDocumentDownloadViewController(CRDocumentGridDownloadViewController&) override { ++closed; }
    int started = 0, closed = 0;
};

using Names = std::vector<std::string>;

class DownloadList : public browsertest::LibraryFixture {
protected:
    void SetUp() override {
        browsertest::LibraryFixture::SetUp();
        ui::Application::shared().resetForTests();
        scene = ui::Application::shared().connectScene();
        window = ui::Window::create(scene.get());
        window->setFrame(ui::Rect(0, 0, 1024, 768));
        auto* folder = makeFolder("F");
        // Five to download: one expired (validity does not matter here), one
        // whose version never said whether it is on the device.
        for (const char* name : {"Echo", "alpha", "Delta", "bravo", "Charlie"}) {
            auto* d = makeDocument(folder, name, std::string(name) + ".pdf");
            d->lastVersion()->setIsDownloaded(false);
            if (std::string(name) == "Delta") d->setExpirationDate(base::Date::now().addingTimeInterval(-86400));
            if (std::string(name) == "Echo") d->lastVersion()->setIsDownloaded(std::nullopt);
            documents[name] = d;
        }
        // Not listed: on the device, or kept out of the menu.
        makeDocument(folder, "Foxtrot", "foxtrot.pdf");
        auto* hidden = makeDocument(folder, "Golf", "golf.pdf");
        hidden->lastVersion()->setIsDownloaded(false);
        hidden->setShowInMenu(false);
        ASSERT_TRUE(context->save().ok());
        preferences->setDocumentationSortColumn(std::string("displayName"));
        preferences->setDocumentationSortOrder(1);

        sync = std::make_shared<RecordingSyncControl>();
        manager = std::make_shared<CRSynchronizationManager>();
        delegate = std::make_shared<RecordingDelegate>();
        list = std::make_shared<CRDocumentGridDownloadViewController>(
            *preferences, context, CRDocumentGridDownloadViewController::Services{sync, manager}, nullptr);
        list->setDownloadDelegate(delegate);
        presenter = std::make_shared<ui::ViewController>();
        window->setRootViewController(presenter);
        window->makeKeyAndVisible();
        presenter->presentViewController(std::make_shared<ui::NavigationController>(list), false);
        settle();
    }
    void TearDown() override {
        ui::runMainLoopUntilIdle();
        list.reset();
        presenter.reset();
        window.reset();
        ui::Application::shared().resetForTests();
        browsertest::LibraryFixture::TearDown();
    }
    // The clock stands still in this fixture, so waits are counted in turns of the loop, not in time.
    void settle() {
        for (int i = 0; i < 5; ++i) ui::runMainLoopUntilIdle();
    }
    Names shown() {
        settle();
        Names names;
        for (auto& cell : list->collectionView()->visibleCells()) names.push_back(cell->accessibilityLabel());
        return names;
    }
    std::string buttonTitle() { return list->downloadToolbarButton()->title(); }
    void tap(std::initializer_list<int> items) {
        for (int i : items) ASSERT_TRUE(list->collectionView()->tapItem(ui::IndexPath::forItem(i, 0)));
        settle();
    }
    std::map<std::string, std::int32_t> storedOrder() {
        auto fresh = reopened();
        std::map<std::string, std::int32_t> order;
        for (auto* d : coredata::DocumentQueries::getAllDocuments(*fresh))
            if (d->customDownloadOrder()) order[d->displayName().value_or("?")] = *d->customDownloadOrder();
        return order;
    }

    std::shared_ptr<ui::WindowScene> scene;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<ui::ViewController> presenter;
    std::shared_ptr<CRDocumentGridDownloadViewController> list;
    std::shared_ptr<RecordingSyncControl> sync;
    std::shared_ptr<CRSynchronizationManager> manager;
    std::shared_ptr<RecordingDelegate> delegate;
    std::map<std::string, Document*> documents;
};

TEST_F(DownloadList, ListsWhatIsNotOnTheDeviceInTheStoredOrder) {
    EXPECT_EQ(shown(), (Names{"alpha", "bravo", "Charlie", "Delta", "Echo"}));
    // The third document dragged to the top: every listed document is numbered in the new order, saved at once.
    ASSERT_TRUE(list->collectionView()->moveItemByUser(ui::IndexPath::forItem(2, 0), ui::IndexPath::forItem(0, 0)));
    EXPECT_EQ(shown(), (Names{"Charlie", "alpha", "bravo", "Delta", "Echo"}));
    EXPECT_EQ(storedOrder(), (std::map<std::string, std::int32_t>{
                                 {"Charlie", 0}, {"alpha", 1}, {"bravo", 2}, {"Delta", 3}, {"Echo", 4}}));

    // A new fetch keeps the order; a place outside the list is refused and changes nothing.
    list->resetFetchedResultsController();
    EXPECT_EQ(shown(), (Names{"Charlie", "alpha", "bravo", "Delta", "Echo"}));
    EXPECT_FALSE(list->collectionView()->moveItemByUser(ui::IndexPath::forItem(0, 0), ui::IndexPath::forItem(9, 0)));
    EXPECT_EQ(shown(), (Names{"Charlie", "alpha", "bravo", "Delta", "Echo"}));

    // Search narrows the list; the custom order still applies among the hits.
    list->setSearch(true, "o");
    EXPECT_EQ(shown(), (Names{"bravo", "Echo"}));
    list->setSearch(true, "a");
    EXPECT_EQ(shown(), (Names{"Charlie", "alpha", "bravo", "Delta"}));

    // A document that was deleted meanwhile is left out; the rest are numbered without gaps.
    list->setSearch(false, "");
    shown();
    const auto snapshot = list->dataSource()->snapshot();
    ASSERT_TRUE(context->deleteObject(documents["alpha"]).ok());
    ASSERT_TRUE(context->save().ok());
    list->saveCustomDownloadOrder(snapshot);
    EXPECT_EQ(storedOrder(),
              (std::map<std::string, std::int32_t>{{"Charlie", 0}, {"bravo", 1}, {"Delta", 2}, {"Echo", 3}}));
}

TEST_F(DownloadList, ButtonSaysAndStartsWhatWillBeDownloaded) {
    using Run = RecordingSyncControl::Run;
    shown();
    struct Case {
        std::initializer_list<int> taps;
        const char* title;
    };
    // Taps accumulate: a second tap on a row deselects it.
    for (const Case& c : std::initializer_list<Case>{{{}, "Download all"},
                                                     {{1, 3}, "Download 2 of 5"},
                                                     {{0, 2, 4}, "Download all"},
                                                     {{0, 2, 4, 1}, "Download 1 of 5"},
                                                     {{3}, "Download all"}}) {
        tap(c.taps);
        EXPECT_EQ(buttonTitle(), c.title) << "after tapping " << c.taps.size() << " rows";
    }
    EXPECT_TRUE(list->downloadToolbarButton()->isEnabled());
    // Selecting never opens a document: the rows stay and only the selection changed.
    EXPECT_EQ(list->presentedViewController(), nullptr);

    sync->runs.clear();
    tap({3});
    tap({1});
    list->downloadAction();
    EXPECT_EQ(sync->runs, (std::vector<Run>{{CRDocumentSyncControl::kSelectedDocuments, {"bravo", "Delta"}}}));
    tap({1, 3});
    list->downloadAction();
    EXPECT_EQ(sync->runs.back(), (Run{CRDocumentSyncControl::kFull, {}})) << "nothing selected downloads everything";

    // When no run can start nothing starts, but the delegate still hears of it.
    sync->ready = false;
    list->downloadAction();
    EXPECT_EQ(sync->runs.size(), 2u);
    EXPECT_EQ(delegate->started, 3);
}

TEST_F(DownloadList, FollowsTheSynchronisation) {
    using Run = RecordingSyncControl::Run;
    shown();
    // Appearing asked for a metadata refresh; a pull asks again.
    EXPECT_EQ(sync->runs, (std::vector<Run>{{CRDocumentSyncControl::kCatalogueOnly, {}}}));
    ASSERT_TRUE(list->refreshControl());
    EXPECT_EQ(list->refreshControl()->attributedTitle()->string(), "Fetching new content information");
    sync->ready = false;
    ASSERT_TRUE(list->refreshControl()->pull());
    EXPECT_EQ(sync->runs.size(), 1u);
    EXPECT_FALSE(list->refreshControl()->isRefreshing()) << "a refresh that cannot start stops the indicator";

    // A run ends with documents left: the downloaded one leaves, the list stays open.
    manager->setSyncState(CRSynchronizationManager::Running);
    settle();
    EXPECT_TRUE(list->refreshControl()->isRefreshing());
    documents["alpha"]->lastVersion()->setIsDownloaded(true);
    ASSERT_TRUE(context->save().ok());
    manager->setSyncState(CRSynchronizationManager::Finished);
    EXPECT_EQ(shown(), (Names{"bravo", "Charlie", "Delta", "Echo"}));
    EXPECT_FALSE(list->refreshControl()->isRefreshing());
    EXPECT_EQ(buttonTitle(), "Download all");
    EXPECT_NE(presenter->presentedViewController(), nullptr);
    EXPECT_EQ(delegate->closed, 0);

    // A run that leaves nothing to download closes the list and tells the delegate.
    manager->setSyncState(CRSynchronizationManager::Running);
    settle();
    for (auto& [name, d] : documents) d->lastVersion()->setIsDownloaded(true);
    ASSERT_TRUE(context->save().ok());
    manager->setSyncState(CRSynchronizationManager::Idle);
    settle();
    EXPECT_EQ(presenter->presentedViewController(), nullptr);
    EXPECT_EQ(delegate->closed, 1);
    EXPECT_EQ(buttonTitle(), "No downloads available");
}

TEST_F(DownloadList, CloseButtonDismissesAndTells) {
    shown();
    list->closeAction();
    settle();
    EXPECT_EQ(presenter->presentedViewController(), nullptr);
    EXPECT_EQ(delegate->closed, 1);
    EXPECT_EQ(delegate->started, 0);
}

// The list is freed with its owner, also after rows were chosen, a search
// narrowed it, a pull and a download were asked for and a run moved on; the
// synchronisation it follows and its delegate hold it weakly.
TEST_F(DownloadList, IsFreedWithItsOwnerAlsoAfterItFollowedARun) {
    uitest::expectFreedByItsOwner(
        *window, {"download list",
                  [&] {
                      auto made = std::make_shared<CRDocumentGridDownloadViewController>(
                          *preferences, context, CRDocumentGridDownloadViewController::Services{sync, manager}, nullptr);
                      made->setDownloadDelegate(delegate);
                      return made;
                  },
                  [&](ui::ViewController& shown) {
                      auto& downloads = static_cast<CRDocumentGridDownloadViewController&>(shown);
                      settle();
                      ASSERT_TRUE(downloads.collectionView()->tapItem(ui::IndexPath::forItem(1, 0)));
                      downloads.setSearch(true, "a");
                      settle();
                      ASSERT_TRUE(downloads.refreshControl());
                      EXPECT_TRUE(downloads.refreshControl()->pull());
                      downloads.downloadAction();
                      manager->setSyncState(CRSynchronizationManager::Running);
                      settle();
                      manager->setSyncState(CRSynchronizationManager::Finished);
                      settle();
                      EXPECT_GE(delegate->started, 1);
                  }});
}

} // namespace
