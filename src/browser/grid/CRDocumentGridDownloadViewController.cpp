/*
 * Runs the download list on top of the document grid: the user selects and reorders documents,
 * starts their download and sees the list shrink as they arrive. Selection and fetched results
 * feed updateToolbarButtons(), and downloadAction() hands the selection to a document manager.
 * Progress comes back as changes of the synchronisation state, which are moved to the main queue
 * and handled in syncStateDidChange(); that fetches again and closes the list when a finished run
 * leaves it empty. Reordering writes customDownloadOrder, the first key of the list's query.
 */
#include "browser/grid/CRDocumentGridDownloadViewController.h"

#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "browser/grid/CRDocumentDownloadQueries.h"
#include "browser/grid/CRDocumentViewListCell.h"
#include "core/screens/CRUtilitiesUI.h"
#include "core/services/CoreDataQueries.h"
#include "documents/model/CRDocumentManager.h"
#include "documents/model/CRDocumentSyncControl.h"
#include "documents/model/Document.h"
#include "log/Log.h"
#include "server/CRSynchronizationManager.h"
#include "store/ManagedObjectContext.h"
#include "ui/BarButtonItem.h"
#include "ui/CollectionView.h"
#include "ui/DiffableDataSource.h"
#include "ui/Font.h"
#include "ui/NavigationController.h"
#include "ui/RefreshControl.h"

namespace corvane {

namespace {

// The cast is unchecked, so pass only weak pointers taken from an object of this class. The result
// is null once the list is gone, and callers must test it.
std::shared_ptr<CRDocumentGridDownloadViewController> lockList(const std::weak_ptr<ui::ViewController>& weak) {
    return std::static_pointer_cast<CRDocumentGridDownloadViewController>(weak.lock());
}

// The strings table's "Download %d of %d" with its two numbers filled in;
// nothing else of the format is read, so a translation cannot ask for more.
std::string fillCounts(const std::string& format, std::size_t first, std::size_t second) {
    std::string out;
    const std::size_t numbers[] = {first, second};
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        // "Download %d of %d" with 3 and 12 becomes "Download 3 of 12". After two numbers a
        // further "%d" is copied as plain text, which keeps the index inside the array. On the
        // last character compare() sees just one character and cannot match.
        if (next < 2 && format.compare(i, 2, "%d") == 0) {
            out += std::to_string(numbers[next++]);
            // Steps over the "d"; the loop's own increment has already accounted for one of the
            // two characters.
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

} // namespace

CRDocumentGridDownloadViewController::CRDocumentGridDownloadViewController(
    CRPreferences& preferences, std::shared_ptr<store::ManagedObjectContext> context, Services services,
    std::shared_ptr<CRThemeManager> themeManager, std::shared_ptr<CRModuleManager> modules)
    : CRDocumentGridViewController(preferences, std::move(context), CRDocumentModuleKind::documentation,
                                   std::move(themeManager), std::move(modules)),
      m_services(std::move(services)) {
    // Replaces the queries used by the grid, so that what it fetches is the download list.
    setQueries(std::make_unique<CRDocumentDownloadQueries>(preferences));
}

CRDocumentGridDownloadViewController::~CRDocumentGridDownloadViewController() = default;

void CRDocumentGridDownloadViewController::viewDidLoad() {
    // The base class goes first, as the refresh control and collection view are used right after
    // it.
    CRDocumentGridViewController::viewDidLoad();
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    // The grid's refresh control pulls a metadata refresh here (beginSynchronize).
    if (auto& refresh = refreshControl()) {
        ui::AttributedString::Run title;
        title.text = base::localized("Fetching new content information");
        title.font = ui::Font::systemFont(13);
        if (auto theme = currentThemeOf(themeManager())) title.foregroundColor = theme->colorForName("textColor");
        refresh->setAttributedTitle(ui::AttributedString().append(std::move(title)));
    }
    if (auto* view = collectionView().get()) view->setAllowsMultipleSelection(true);
    // The toolbar has to be built before updateToolbarButtons() runs at the end, which does
    // nothing while there is no download button.
    configureToolbar();
    configureNavigationButtons();
    // The manager tells on the thread that changed the state; the list reacts on the main queue.
    // The token may outlive the manager. Without a manager the list follows no run.
    if (m_services.synchronizationManager)
        m_syncStateObserver =
            m_services.synchronizationManager->observeSyncState([weak](std::int64_t oldValue, std::int64_t newValue) {
                // Both values travel with the block, so the list handles the change that was
                // reported even if the state has moved on by the time the block runs.
                base::DispatchQueue::main().async([weak, oldValue, newValue] {
                    if (auto list = lockList(weak)) list->syncStateDidChange(oldValue, newValue);
                });
            });
    updateToolbarButtons();
}

void CRDocumentGridDownloadViewController::viewDidAppear(bool animated) {
    CRDocumentGridViewController::viewDidAppear(animated);
    // A metadata refresh is tried each time the list appears, not just the first time.
    beginSynchronize();
}

void CRDocumentGridDownloadViewController::configureToolbar() {
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    // The title stays empty until updateToolbarButtons() fills it in from the counts. The handler
    // holds the list weakly, because the list owns the button and a strong pointer would keep both
    // alive.
    m_downloadButton = ui::BarButtonItem::withTitle("", ui::BarButtonItemStyle::Plain, [weak](ui::BarButtonItem&) {
        if (auto list = lockList(weak)) list->downloadAction();
    });
    m_downloadButton->setAccessibilityIdentifier("download.start");
    setToolbarItems({ui::BarButtonItem::withSystemItem(ui::BarButtonSystemItem::FlexibleSpace), m_downloadButton,
                     ui::BarButtonItem::withSystemItem(ui::BarButtonSystemItem::FlexibleSpace)});
    if (auto* navigation = navigationController()) navigation->setToolbarHidden(false);
}

void CRDocumentGridDownloadViewController::configureNavigationButtons() {
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    // Falls back to the system's "xmark" when the theme has no close icon.
    auto image =
        CRUtilitiesUI::iconImageWithName(themeManager().get(), "closeIcon").value_or(ui::Image::systemNamed("xmark"));
    m_closeButton = ui::BarButtonItem::withImage(image, ui::BarButtonItemStyle::Plain, [weak](ui::BarButtonItem&) {
        if (auto list = lockList(weak)) list->closeAction();
    });
    m_closeButton->setAccessibilityIdentifier("download.close");
    m_closeButton->setAccessibilityLabel(base::localized("Close"));
    navigationItem().setLeftBarButtonItems({});
    navigationItem().setRightBarButtonItems({m_closeButton});
    updateTitleButton();
}

void CRDocumentGridDownloadViewController::updateTitleButton() { setTitle(base::localized("Download")); }

// The base class sets up the data source, so the reordering handlers can only be added after its
// call.
void CRDocumentGridDownloadViewController::configureListLayoutDataSource() {
    CRDocumentGridViewController::configureListLayoutDataSource();
    auto source = dataSource();
    if (!source) return;
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    ui::DiffableDataSource::ReorderingHandlers handlers;
    handlers.canReorder = [](const std::string&) { return true; };
    handlers.didReorder = [weak](const ui::DiffableDataSourceSnapshot& initial,
                                 const ui::DiffableDataSourceSnapshot& final) {
        auto list = lockList(weak);
        if (!list) return;
        auto next = final;
        // Documents that kept their place but changed are drawn again.
        std::vector<std::string> reload;
        // This check has to come before saveCustomDownloadOrder(), which itself changes and saves
        // the documents and would blur which of them had been updated beforehand.
        auto context = list->managedObjectContext();
        const auto before = initial.itemIdentifiers();
        const auto after = final.itemIdentifiers();
        // Compares the two orders place by place, up to the shorter one. Going from A B C D to B A
        // C D, only C and D kept their place, and they are reloaded if their objects are marked as
        // updated. Without a context the loop does not run and nothing is reloaded.
        for (std::size_t i = 0; context && i < after.size() && i < before.size(); ++i) {
            if (after[i] != before[i]) continue;
            auto objectID = list->objectIDForIdentifier(after[i]);
            // An identifier without an object ID gives a null object, which the next test skips.
            auto object =
                objectID ? context->existingObjectWithID(*objectID) : base::Result<store::ManagedObject*>(nullptr);
            if (object.ok() && *object && (*object)->isUpdated()) reload.push_back(after[i]);
        }
        if (!reload.empty()) (void)next.reloadItems(reload);
        list->saveCustomDownloadOrder(final);
        // The snapshot is applied in a later turn of the main queue, after this handler has
        // returned. By then the list or its data source may be gone, so both are looked up again.
        // The lambda is mutable so that the snapshot can be moved out of it.
        base::DispatchQueue::main().async([weak, next = std::move(next)]() mutable {
            auto list = lockList(weak);
            if (!list || !list->dataSource()) return;
            (void)list->dataSource()->applySnapshot(std::move(next), false);
        });
    };
    source->setReorderingHandlers(std::move(handlers));
}

// Numbers the documents in the order of the snapshot and saves them together at the end. A failed
// save is only logged, and the new numbers stay set on the objects in the context.
void CRDocumentGridDownloadViewController::saveCustomDownloadOrder(const ui::DiffableDataSourceSnapshot& snapshot) {
    auto context = managedObjectContext();
    if (!context) return;
    std::int32_t position = 0;
    for (const auto& id : snapshot.itemIdentifiers()) {
        auto objectID = objectIDForIdentifier(id);
        if (!objectID) continue;
        auto object = context->existingObjectWithID(*objectID);
        auto* document = object.ok() ? dynamic_cast<Document*>(*object) : nullptr;
        // Objects that can no longer be found are left out; the rest are numbered without gaps.
        if (!document) continue;
        // With rows A, X and B, where X cannot be found, A gets 0 and B gets 1.
        document->setCustomDownloadOrder(position++);
    }
    if (auto saved = coredata::CoreDataQueries::saveContext(context.get()); !saved.ok())
        LOG_ERROR("The download order could not be saved: %@", saved.error().localizedDescription());
}

void CRDocumentGridDownloadViewController::collectionViewDidSelectItemAtIndexPath(ui::CollectionView&,
                                                                                  ui::IndexPath indexPath) {
    selectionChanged(indexPath, true);
}

void CRDocumentGridDownloadViewController::collectionViewDidDeselectItemAtIndexPath(ui::CollectionView&,
                                                                                    ui::IndexPath indexPath) {
    selectionChanged(indexPath, false);
}

// Documents that come or go change the total in the button's title, even when the selection stays
// the same.
void CRDocumentGridDownloadViewController::controllerDidChangeContent(store::FetchedResultsController& controller) {
    CRDocumentGridViewController::controllerDidChangeContent(controller);
    updateToolbarButtons();
}

// The toolbar is updated first because it depends on the whole selection, while the mark needs a
// cell. For a row without a cell of the expected type the cast gives null and only the toolbar
// changes.
void CRDocumentGridDownloadViewController::selectionChanged(ui::IndexPath indexPath, bool selected) {
    updateToolbarButtons();
    if (!collectionView()) return;
    if (auto cell =
            std::dynamic_pointer_cast<CRDocumentViewListCell>(collectionView()->cellForItemAtIndexPath(indexPath)))
        cell->setIsSelect(selected);
}

// Counts the first section only, and gives 0 while there is no controller or no section.
std::size_t CRDocumentGridDownloadViewController::fetchedCount() {
    auto* controller = fetchedResultsController();
    return controller && !controller->sections().empty() ? controller->sections()[0].numberOfObjects() : 0;
}

// Returns unowned pointers, and an empty list when nothing is selected, which downloadAction()
// passes on as a request for the whole list.
std::vector<Document*> CRDocumentGridDownloadViewController::selectedDocuments() {
    std::vector<Document*> documents;
    if (!collectionView()) return documents;
    const std::size_t count = fetchedCount();
    auto* controller = fetchedResultsController();
    for (auto ip : collectionView()->indexPathsForSelectedItems()) {
        // The selection may name rows the fetch no longer has. The sign is tested before the cast,
        // since a negative number would turn into a huge one. With no controller the count is 0,
        // so the controller is never dereferenced.
        if (ip.item() < 0 || std::size_t(ip.item()) >= count) continue;
        if (auto* document = dynamic_cast<Document*>(controller->objectAtIndexPath({0, std::size_t(ip.item())})))
            documents.push_back(document);
    }
    return documents;
}

// No selection counts as the whole list. Of 12 documents, 0 or 12 chosen reads "Download all",
// while 3 chosen reads "Download 3 of 12".
void CRDocumentGridDownloadViewController::updateToolbarButtons() {
    if (!m_downloadButton) return;
    const std::size_t total = fetchedCount();
    const std::size_t chosen = collectionView() ? collectionView()->indexPathsForSelectedItems().size() : 0;
    const std::size_t selected = chosen == 0 ? total : chosen;
    m_downloadButton->setEnabled(true);
    if (total == 0)
        m_downloadButton->setTitle(base::localized("No downloads available"));
    else if (selected < total)
        m_downloadButton->setTitle(fillCounts(base::localized("Download %d of %d"), selected, total));
    else
        m_downloadButton->setTitle(base::localized("Download all"));
}

void CRDocumentGridDownloadViewController::downloadAction() {
    // The title set in viewDidLoad() speaks of fetching content information, which would not fit a
    // download.
    if (refreshControl()) refreshControl()->setAttributedTitle(std::nullopt);
    // Taken before the search is reset, because the selected index paths only have meaning against
    // the results fetched now.
    const auto documents = selectedDocuments();
    setSearch(false, "");
    // An empty list asks for every document; the manager starts nothing while a run cannot start.
    CRDocumentManager manager(managedObjectContext(),
                              CRDocumentManager::Services{m_services.syncControl, nullptr, nullptr, {}, {}},
                              CRDocumentManager::Settings{});
    manager.startDocumentSynchronisationForDocuments(documents);
    if (auto delegate = m_downloadDelegate.lock()) delegate->didStartDownloadInDownloadViewController(*this);
}

void CRDocumentGridDownloadViewController::closeAndTell() {
    // The dismissal lets go of the navigation that owns this list; it stays
    // until its delegate has heard.
    auto keep = shared_from_this();
    dismissViewController(true);
    if (auto delegate = m_downloadDelegate.lock()) delegate->didCloseDocumentDownloadViewController(*this);
}

void CRDocumentGridDownloadViewController::closeAction() { closeAndTell(); }

// Serves both the first appearance and a pull on the refresh control, so it must also cope with a
// synchronisation that cannot start.
void CRDocumentGridDownloadViewController::beginSynchronize() {
    if (m_services.syncControl && m_services.syncControl->canSynchronize()) {
        CRDocumentManager manager(managedObjectContext(),
                                  CRDocumentManager::Services{m_services.syncControl, nullptr, nullptr, {}, {}},
                                  CRDocumentManager::Settings{});
        manager.startDocumentMetadataSynchronisation();
        return;
    }
    // No run starts here, so no state change would come to end the refresh control's spinning.
    if (refreshControl()) refreshControl()->endRefreshing();
}

// Only entering or leaving the running state moves the refresh control; a change between two other
// states just fetches again and updates the button.
void CRDocumentGridDownloadViewController::syncStateDidChange(std::int64_t oldValue, std::int64_t newValue) {
    constexpr std::int64_t running = CRSynchronizationManager::Running;
    if (oldValue == running && newValue != running) {
        if (refreshControl()) refreshControl()->endRefreshing();
        // A run that left nothing to download closes the list.
        resetFetchedResultsController();
        // The count is read after the new fetch, otherwise documents that were just downloaded
        // would still be included. The steps below still run after closing; the queue block that
        // called this holds the list until they are done.
        if (fetchedCount() == 0) closeAndTell();
    } else if (oldValue != running && newValue == running) {
        // This also covers runs that were not started by a pull, such as the one from
        // viewDidAppear().
        if (refreshControl()) refreshControl()->beginRefreshing();
    }
    // Documents downloaded in the meantime leave the list.
    resetFetchedResultsController();
    updateToolbarButtons();
}

} // namespace corvane
