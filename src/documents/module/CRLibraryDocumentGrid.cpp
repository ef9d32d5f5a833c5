/*
 * Builds the library's document grid and ties it to the split view, the folder tree, the search
 * and the synchronisation. make checks the services, connects delegates and observers and gives
 * the configurator its factories. viewDidLoad then takes over the active folder and starts the
 * search, and viewWillAppear places the search field and follows the sync state until the grid
 * disappears. Selections are handed to the split view. Callbacks hold the grid weakly, and those
 * for folder, sync state and login move to the main queue before they touch it.
 */
#include "documents/module/CRLibraryDocumentGrid.h"

#include "app/ui/CRContextMenuController.h"
#include "app/ui/CRContextMenuDefaultHandler.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/RequiredMembers.h"
#include "browser/grid/CRDocumentGridSearch.h"
#include "documents/index/CRDocumentationFullTextSearch.h"
#include "documents/model/CRDocumentManager.h"
#include "documents/model/CRDocumentSyncControl.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "documents/model/Folder.h"
#include "documents/screens/CRLibraryItemHandle.h"
#include "documents/screens/CRDocumentSplitViewController.h"
#include "documents/screens/CRDocumentViewControllerConfigurator.h"
#include "server/CRSynchronizationManager.h"
#include "server/CRSynchronizeModule.h"
#include "ui/AlertController.h"
#include "ui/NavigationController.h"
#include "ui/RefreshControl.h"
#include "ui/SearchBar.h"
#include "ui/SearchController.h"

namespace corvane {

namespace {

constexpr double kSearchBarHeight = 56;

} // namespace

// An identifier that matches none of the three counts as documentation, which is also the kind
// that gets the full-text search in make.
CRDocumentModuleKind CRLibraryDocumentGrid::moduleKindForRestorationIdentifier(const std::string& identifier) {
    if (identifier == CRDocumentSplitViewController::kConfirmationModule) return CRDocumentModuleKind::confirmation;
    if (identifier == CRDocumentSplitViewController::kNoticesModule) return CRDocumentModuleKind::notices;
    if (identifier == CRDocumentSplitViewController::kMemoModule) return CRDocumentModuleKind::memo;
    return CRDocumentModuleKind::documentation;
}

// The grid later calls syncControl, synchronizationManager, displayLogin and modules without
// testing them, so a missing one has to be caught before a grid exists. searchHits and paths are
// not required here.
base::Result<void> CRLibraryDocumentGrid::Services::verify() const {
    return base::RequiredMembers("CRLibraryDocumentGrid", "The document grid was made without")
        .require(indexDatabase, "indexDatabase")
        .require(syncControl, "syncControl")
        .require(synchronizationManager, "synchronizationManager")
        .require(displayLogin, "displayLogin")
        .require(modules, "modules")
        .require(documentTypes, "documentTypes")
        .result();
}

base::Result<std::shared_ptr<ui::ViewController>> CRLibraryDocumentGrid::make(
    CRPreferences& preferences, const Services& services, const std::shared_ptr<CRDocumentSplitViewController>& split,
    const std::shared_ptr<CRDocumentViewControllerConfigurator>& configurator,
    const std::shared_ptr<CRDocumentManager>& manager) {
    if (auto complete = services.verify(); !complete) return complete.error();
    // Callers have two outcomes to tell apart: a missing service is an error, while a missing
    // split view, manager or context gives a successful result that holds a null pointer.
    if (!split || !manager) return std::shared_ptr<ui::ViewController>();
    auto context = manager->managedObjectContext();
    if (!context) return std::shared_ptr<ui::ViewController>();
    const auto kind = moduleKindForRestorationIdentifier(split->restorationIdentifier());
    auto grid =
        std::make_shared<CRLibraryDocumentGrid>(preferences, context, kind, split->themeManager(), services.modules());
    // The split view and the configurator are locked at each use and may be gone by then; the
    // manager is held for as long as the grid keeps it.
    grid->m_split = split;
    grid->m_manager = manager;
    grid->m_configurator = configurator;
    grid->m_services = services;
    // The grid is its own delegate: the selection methods further down receive its events and pass
    // them to the split view. This cannot move to the constructor, where no shared pointer to the
    // grid exists yet.
    grid->setDocumentViewControllerDelegate(grid);
    grid->setSearchHits(services.searchHits, services.paths);
    grid->setDocumentTypes(services.documentTypes);
    if (configurator) grid->setModuleTitle(configurator->title());

    CRDocumentGridSearch::Services search;
    search.listBelowSearchField = true; // the field heads the pane (placeSearchBar)
    search.themeManager = split->themeManager();
    // For the other kinds fullTextSearch stays unset.
    if (kind == CRDocumentModuleKind::documentation)
        search.fullTextSearch =
            CRDocumentationFullTextSearch::make(context, services.indexDatabase, base::DispatchQueue::main());
    grid->m_search = std::make_shared<CRDocumentGridSearch>(preferences, std::move(search));

    // The synchronise action offers the download list when the operator asks for a download order.
    if (configurator) {
        // syncControl is a provider and is asked when the action runs, not now. Each run gets a
        // manager of its own, apart from the one that carries the folder tree's active folder.
        configurator->makeSynchronizingDocumentManager = [context, syncControl = services.syncControl] {
            return std::make_shared<CRDocumentManager>(
                context, CRDocumentManager::Services{syncControl(), nullptr, nullptr, {}, {}}, CRDocumentManager::Settings{});
        };
        // The lambda needs its own copies of the providers: `services` belongs to the caller and
        // may be gone when the list is opened.
        auto syncControl = services.syncControl;
        auto syncState = services.synchronizationManager;
        auto modules = services.modules;
        // preferences is captured by reference and must outlive this factory. The grid is captured
        // weakly, so the list can still be made after the grid has gone, then without a delegate.
        configurator->makeDownloadList = [&preferences, context, syncControl, syncState, modules,
                                          themes = split->themeManager(), types = services.documentTypes,
                                          weak = std::weak_ptr<CRLibraryDocumentGrid>(grid)](ui::ViewController&) {
            CRDocumentGridDownloadViewController::Services services;
            services.syncControl = syncControl();
            services.synchronizationManager = syncState();
            auto list = std::make_shared<CRDocumentGridDownloadViewController>(preferences, context,
                                                                               std::move(services), themes, modules());
            list->setDocumentTypes(types);
            if (auto grid = weak.lock()) list->setDownloadDelegate(grid);
            return list;
        };
    }

    // The folder tree chooses the folder through the shared manager; the grid follows it.
    std::weak_ptr<CRLibraryDocumentGrid> weak = grid;
    grid->setContextMenuPresenter([weak](Document& document, ui::View* anchor) {
        if (auto grid = weak.lock()) grid->showContextMenuForDocument(document, anchor);
    });
    // The folders passed to the observer are ignored. When the queued block runs the choice may
    // have changed again, so the active folder is read from the manager at that moment; after
    // several quick changes the grid ends on the latest one.
    grid->m_folderObserver = manager->activeFolderObservable().addObserver([weak](Folder* const&, Folder* const&) {
        base::DispatchQueue::main().async([weak] {
            auto grid = weak.lock();
            if (grid && grid->m_manager) grid->setFolder(grid->m_manager->activeFolder());
        });
    });
    return std::shared_ptr<ui::ViewController>(std::move(grid));
}

CRLibraryDocumentGrid::CRLibraryDocumentGrid(CRPreferences& preferences,
                                             std::shared_ptr<store::ManagedObjectContext> context,
                                             CRDocumentModuleKind kind, std::shared_ptr<CRThemeManager> themeManager,
                                             std::shared_ptr<CRModuleManager> modules)
    : CRDocumentGridViewController(preferences, std::move(context), kind, std::move(themeManager), std::move(modules)) {
}

CRLibraryDocumentGrid::~CRLibraryDocumentGrid() = default;

// Needs a grid owned by a shared pointer, since the menu's handler receives it as delegate.
// Without a configurator, anchor, context or handler no menu appears.
void CRLibraryDocumentGrid::showContextMenuForDocument(Document& document, ui::View* anchor) {
    auto configurator = m_configurator.lock();
    auto context = managedObjectContext();
    if (!configurator || !anchor || !context) return;
    auto handler = configurator->contextMenuHandler();
    if (!handler) return;
    auto self = std::static_pointer_cast<CRLibraryDocumentGrid>(shared_from_this());
    handler->setMenuHandlerDelegate(self);
    // Only a handler for documents can open a document or its folder, so these two links are set
    // just for that type.
    if (auto documents = std::dynamic_pointer_cast<CRContextMenuDocumentHandler>(handler)) {
        documents->setOpeningScreen(self);
        documents->setContainingFolderOpener(self);
    }
    auto item = std::make_shared<CRLibraryItemHandle>(context, document);
    // The members keep the handler and the menu alive after this method returns;
    // didCloseContextMenu releases them.
    m_contextMenuHandler = handler;
    m_contextMenu =
        CRContextMenuController::contextMenuWithMenuHandlerForBaseItemAndContentView(handler, item, anchor->shared_from_this());
    m_contextMenu->showContextMenuWithPresenter(*this);
}

void CRLibraryDocumentGrid::didCloseContextMenu(CRContextMenu&) {
    m_contextMenu.reset();
    m_contextMenuHandler.reset();
}

bool CRLibraryDocumentGrid::canOpenContainingFolder() const {
    // The qualified call reaches the base grid's answer; unqualified, it would call this method
    // again. The cast is there because this override is const.
    return const_cast<CRLibraryDocumentGrid*>(this)->CRDocumentGridViewController::canOpenContainingFolder();
}

void CRLibraryDocumentGrid::openContainingFolderForDocument(Document& document) {
    CRDocumentGridViewController::openContainingFolderForDocument(document);
}

void CRLibraryDocumentGrid::viewDidLoad() {
    CRDocumentGridViewController::viewDidLoad();
    // A folder may have been chosen before the view was loaded, so the current one is taken here
    // and the observer from make handles later changes.
    if (m_manager && m_manager->activeFolder()) setFolder(m_manager->activeFolder());
    if (m_search) m_search->setUpSearch(std::static_pointer_cast<CRDocumentGridViewController>(shared_from_this()));
}

void CRLibraryDocumentGrid::viewWillAppear(bool animated) {
    CRDocumentGridViewController::viewWillAppear(animated);
    // Called on each appearance; once the field sits in the view the call does nothing.
    placeSearchBar();
    // The refresh control shows the runs while the grid is on screen; the
    // manager tells on the thread that changed the state.
    auto manager = m_services.synchronizationManager();
    // The test for an existing observer keeps a repeated appearance from subscribing twice.
    if (manager && !m_syncStateObserver) {
        std::weak_ptr<ui::ViewController> weak = weak_from_this();
        m_syncStateObserver = manager->observeSyncState([weak](std::int64_t, std::int64_t newValue) {
            base::DispatchQueue::main().async([weak, newValue] {
                if (auto grid = std::static_pointer_cast<CRLibraryDocumentGrid>(weak.lock()))
                    grid->updateRefreshControl(false, newValue);
            });
        });
    }
    // The state is read after subscribing, so a change that falls between the two steps is
    // reported by the observer and not missed.
    updateRefreshControl(true, currentSyncState());
}

void CRLibraryDocumentGrid::viewWillDisappear(bool animated) {
    CRDocumentGridViewController::viewWillDisappear(animated);
    // Clearing the member also lets the next viewWillAppear subscribe again.
    m_syncStateObserver.reset();
}

std::int64_t CRLibraryDocumentGrid::currentSyncState() const {
    auto manager = m_services.synchronizationManager();
    // Without a manager the grid behaves as if no run were in progress.
    return manager ? manager->syncState() : CRSynchronizationManager::Idle;
}

// Chooses between three ways: start the run, ask for a login first, or explain in an alert why it
// cannot start. Each way that starts nothing has to end the refresh control itself, or it would go
// on spinning.
void CRLibraryDocumentGrid::beginSynchronize() {
    auto sync = m_services.syncControl();
    // Without the engine's answer the module's action decides alone.
    if (!sync || sync->canSynchronize()) {
        synchronizeThroughConfigurator();
        return;
    }
    const int state = sync->canSynchronizeState();
    if (state == CRDocumentSyncControl::kNotSignedIn) {
        std::weak_ptr<ui::ViewController> weak = weak_from_this();
        m_services.displayLogin([weak](bool signedIn) {
            // The login screen may answer from another thread.
            base::DispatchQueue::main().async([weak, signedIn] {
                // Casting an expired pointer gives null, so the one test below covers a grid that
                // closed during the login.
                auto grid = std::static_pointer_cast<CRLibraryDocumentGrid>(weak.lock());
                if (!grid) return;
                if (signedIn) {
                    // After a login the run starts directly, without asking canSynchronize a
                    // second time.
                    grid->synchronizeThroughConfigurator();
                    return;
                }
                if (grid->refreshControl()) grid->refreshControl()->endRefreshing();
                grid->updateRefreshControl(false, grid->currentSyncState());
            });
        });
        return;
    }
    // Only refusals other than a missing login get here; the texts are chosen by the state.
    auto [title, message] = CRSynchronizeModule::alertTextsForCanSyncState(state);
    auto alert = ui::AlertController::make(title, message, ui::AlertControllerStyle::Alert);
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    // The refresh control keeps spinning behind the alert until OK is tapped. The weak capture
    // keeps the alert's action from holding the grid.
    alert->addAction(ui::AlertAction::make(base::localized("OK"), ui::AlertActionStyle::Default, [weak](ui::AlertAction&) {
        if (auto grid = std::static_pointer_cast<CRLibraryDocumentGrid>(weak.lock())) grid->endRefreshingAndDismiss();
    }));
    presentViewController(alert, true);
}

void CRLibraryDocumentGrid::synchronizeThroughConfigurator() {
    auto configurator = m_configurator.lock();
    // With no configurator there is nobody to start a run, so the spinner is stopped at once.
    if (!configurator) {
        if (refreshControl()) refreshControl()->endRefreshing();
        return;
    }
    configurator->synchronizeDocumentsFrom(*this);
}

void CRLibraryDocumentGrid::endRefreshingAndDismiss() {
    if (refreshControl()) refreshControl()->endRefreshing();
    updateRefreshControl(false, currentSyncState());
    // The alert may already have closed itself when its action runs, so dismissal is requested
    // only while something is still presented.
    if (presentedViewController()) dismissViewController(true);
}

void CRLibraryDocumentGrid::placeSearchBar() {
    if (!m_search || !m_search->searchController()) return;
    auto bar = m_search->searchController()->searchBarView();
    // A field that is already in place keeps its frame and position.
    if (!bar || bar->superview() == view().get()) return;
    // The page draws no search field in a navigation item: the field heads the pane instead.
    bar->setFrame(ui::Rect(0, 0, view()->bounds().width(), kSearchBarHeight));
    view()->insertSubviewAtIndex(bar, 0);
}

void CRLibraryDocumentGrid::didSelectDocumentVersionNavigationControllerViewWithSearchText(
    DocumentVersion* version, ui::NavigationController* navigation, ui::View* view, const std::string& searchText) {
    auto split = m_split.lock();
    if (!split) return;
    // No version means that the viewer itself is to be shown: it opens in the given navigation
    // controller, or in the split view's own when none is given.
    if (!version) {
        auto* target = navigation ? navigation : split->navigationController();
        if (split->documentViewer() && target) split->documentViewer()->openPDFComponentWithController(*target);
        return;
    }
    split->didSelectDocumentVersion(*version, navigation, view ? view->shared_from_this() : nullptr, searchText);
}

void CRLibraryDocumentGrid::didSelectDetailDocumentWithIcon(Document& document) {
    if (auto split = m_split.lock()) split->didSelectDetailDocument(document, std::nullopt);
}

void CRLibraryDocumentGrid::showConfirmationAlertForDocument(Document& document) {
    if (auto split = m_split.lock()) split->showConfirmationAlertForDocument(document);
}

void CRLibraryDocumentGrid::switchViewToViewModeWithCompletionHandler(DocumentViewMode mode,
                                                                      std::function<void()> completion) {
    auto split = m_split.lock();
    if (!split) {
        // The completion runs even though there is no split view to switch, so a caller that
        // continues in it is not left waiting.
        if (completion) completion();
        return;
    }
    split->switchViewToViewMode(static_cast<std::uint64_t>(mode), std::move(completion));
}

// Starting the download and closing the list end the same way for the grid, as both bring it back
// to its documents.
void CRLibraryDocumentGrid::didStartDownloadInDownloadViewController(CRDocumentGridDownloadViewController&) {
    downloadListDidFinish();
}

void CRLibraryDocumentGrid::didCloseDocumentDownloadViewController(CRDocumentGridDownloadViewController&) {
    downloadListDidFinish();
}

void CRLibraryDocumentGrid::downloadListDidFinish() {
    reloadDocuments();
    if (refreshControl()) refreshControl()->endRefreshing();
    // The state is read once so that both updates work from the same value, even if a run changes
    // it in the meantime.
    const auto state = currentSyncState();
    updateRefreshControl(false, state);
    updateRefreshControl(true, state);
}

} // namespace corvane
