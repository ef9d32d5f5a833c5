/*
 * Shows one module's documents as tiles or as rows. Settings, folder and search text become a
 * query state, from which a results controller is built; the identifiers of its objects go as a
 * snapshot to a diffable data source, whose cells are filled by row from that controller. Reloads
 * run on a later turn of the main queue, and the snapshot is applied a turn after it is built, so
 * rows and fetched objects can briefly differ. Sort, column and view mode are shared through the
 * settings, whose observers, alive between appearing and disappearing, bring changes back as
 * reloads. Taps are mostly passed to a weakly held delegate.
 */
#include "browser/grid/CRDocumentGridViewController.h"

#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "base/DispatchQueue.h"
#include "base/Format.h"
#include "base/Localization.h"
#include "browser/grid/CRDocumentGridDelegate.h"
#include "browser/grid/CRDocumentGridFilterViewController.h"
#include "browser/grid/CRDocumentGridSortController.h"
#include "browser/grid/CRDocumentViewListCell.h"
#include "core/screens/CRUtilitiesUI.h"
#include "core/services/CRModuleManager.h"
#include "core/services/CRPreferences.h"
#include "documents/model/CRDocumentTypes.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "documents/model/Folder.h"
#include "log/Log.h"
#include "store/ManagedObjectContext.h"
#include "ui/BarButtonItem.h"
#include "ui/CollectionView.h"
#include "ui/CollectionViewGridLayout.h"
#include "ui/CollectionViewListLayout.h"
#include "ui/DiffableDataSource.h"
#include "ui/Label.h"
#include "ui/NavigationController.h"
#include "ui/RefreshControl.h"
#include "ui/SearchBar.h"
#include "ui/SearchController.h"
#include "ui/SegmentedControl.h"
#include "ui/TraitCollection.h"

namespace corvane {

namespace {

// The settings the grid follows while on screen.
const char* const kViewModeKeys[] = {"documentationLastViewMode", "confirmationLastViewMode", "noticesLastViewMode",
                                     "memoLastViewMode"};
// A change of one of these only reloads the list, while a change of a view mode key also ends the
// search and renews header and title (see settingDidChange). The first is the key isGridLayout
// depends on, so its reload may swap the layout too.
const char* const kListKeys[] = {"documentationViewColumn", "documentationSortColumn", "documentationSortOrder"};

constexpr double kListRowHeight = 72;
// A tile's least width: a phone held upright fits two in a row; elsewhere a
// tile is wide enough that its title breaks between words.
constexpr double kCompactUprightTileWidth = 140;
constexpr double kTileWidth = 180;
constexpr double kTileHeight = 172;
// updateGridLayoutForTraits compares this result with the layout's own width by ==, which holds
// because both come from the same constants, without arithmetic.
double leastTileWidth(bool compactUpright) { return compactUpright ? kCompactUprightTileWidth : kTileWidth; }

} // namespace

// The preferences are kept by reference and must outlive the screen. Theme manager and module
// manager may be null. No view is made here: layouts, collection and header come in viewDidLoad,
// which is why methods that can run earlier test those pointers first.
CRDocumentGridViewController::CRDocumentGridViewController(CRPreferences& preferences,
                                                           std::shared_ptr<store::ManagedObjectContext> context,
                                                           CRDocumentModuleKind moduleKind,
                                                           std::shared_ptr<CRThemeManager> themeManager,
                                                           std::shared_ptr<CRModuleManager> modules)
    : m_preferences(preferences), m_context(std::move(context)), m_kind(moduleKind), m_modules(std::move(modules)),
      m_queries(std::make_unique<CRDocumentGridQueries>(preferences)), m_moduleTitle(base::localized("Library")),
      m_themeManager(std::move(themeManager)) {}

// The results controller knows this object by a plain pointer, so the link is cut before members
// are destroyed. Blocks still queued on the main queue hold weak pointers and do nothing once the
// screen is gone.
CRDocumentGridViewController::~CRDocumentGridViewController() {
    m_defaultsObservers.clear();
    if (m_fetchedResultsController) m_fetchedResultsController->setDelegate(nullptr);
}

// Only the exact text "Grid" gives tiles; an unset column or another text gives rows.
bool CRDocumentGridViewController::isGridLayout() const {
    return m_preferences.documentationViewColumn().value_or("") == "Grid";
}

// Each module kind remembers a view mode of its own. Documentation leaves the switch and is
// answered by the last return, which also gives a value outside the listed kinds a result. This
// only reads; currentViewMode may write as well.
std::int64_t CRDocumentGridViewController::lastViewMode() const {
    switch (m_kind) {
    case CRDocumentModuleKind::memo: return m_preferences.memoLastViewMode();
    case CRDocumentModuleKind::confirmation: return m_preferences.confirmationLastViewMode();
    case CRDocumentModuleKind::notices: return m_preferences.noticesLastViewMode();
    case CRDocumentModuleKind::documentation: break;
    }
    return m_preferences.documentationLastViewMode();
}

// Settles the confirmations' mode before giving it: a stored 0 is replaced by 5 in the settings,
// and 5 is returned. Since this writes a key the screen observes, const paths such as queryState
// use lastViewMode instead.
std::int64_t CRDocumentGridViewController::currentViewMode() {
    if (m_kind == CRDocumentModuleKind::confirmation && m_preferences.confirmationLastViewMode() < 1)
        m_preferences.setConfirmationLastViewMode(5);
    return lastViewMode();
}

// The folder is kept by ID and looked up at each call, so a folder deleted meanwhile gives nullptr
// rather than a stale pointer. An ID that belongs to another kind of object gives nullptr too,
// through the cast.
Folder* CRDocumentGridViewController::folder() const {
    if (!m_folder || !m_context) return nullptr;
    auto object = m_context->existingObjectWithID(*m_folder);
    return object.ok() ? dynamic_cast<Folder*>(*object) : nullptr;
}

// Passing nullptr clears the choice. The title and the search placeholder change at once, the list
// on a later turn of the main queue.
void CRDocumentGridViewController::setFolder(Folder* folder) {
    m_folder = folder ? std::optional<store::ObjectID>(folder->objectID()) : std::nullopt;
    updateTitleButton();
    reloadDocuments();
}

// All three values are stored before the single reload, which reads them when its block runs; the
// query therefore never sees a new text with an old scope.
void CRDocumentGridViewController::setSearch(bool active, std::string text, std::int64_t scope) {
    m_searchActive = active;
    m_searchText = std::move(text);
    m_searchScope = scope;
    reloadDocuments();
}

// Gathers the query's inputs afresh at each call, so no copy needs updating when a setting
// changes. The folder in it is a plain pointer into the context: use the state at once rather than
// keeping it. Without a module manager the module flags keep the state's own defaults.
CRDocumentQueryState CRDocumentGridViewController::queryState() const {
    CRDocumentQueryState state;
    state.moduleKind = m_kind;
    state.viewMode = lastViewMode();
    state.folder = folder();
    state.searchActive = m_searchActive;
    state.searchBarText = m_searchText;
    state.searchScope = m_searchScope;
    if (m_modules) state.readModules(*m_modules);
    return state;
}

// Without a module manager the confirmation module counts as on. The search fields are filled only
// when a search is active in scope 1, has text and full-text search is enabled; otherwise cells
// get an empty text and no hits, and so show no search result.
CRDocumentCellEnvironment CRDocumentGridViewController::cellEnvironment() const {
    CRDocumentCellEnvironment environment;
    environment.preferences = &m_preferences;
    environment.context = m_context;
    environment.confirmationModuleEnabled = !m_modules || queryState().confirmationModuleEnabled;
    environment.tileUpdates = m_tileUpdates;
    environment.themeManager = m_themeManager;
    // The scope "All" (1) lists what the full-text index found.
    if (m_searchActive && m_searchScope == 1 && !m_searchText.empty() && m_preferences.isFTSEnabled()) {
        environment.fullTextSearchText = m_searchText;
        environment.searchHits = m_searchHits;
        environment.paths = m_searchPaths;
    }
    return environment;
}

// ---- set-up

void CRDocumentGridViewController::viewDidLoad() {
    // Layouts, list first; the tiles' least width follows the size classes
    // at each layout pass (below).
    m_listLayout = std::make_shared<ui::CollectionViewListLayout>(ui::ListAppearance::Plain);
    // The member is held as the general layout type; the cast holds because the list layout was
    // created in the statement before.
    static_cast<ui::CollectionViewListLayout&>(*m_listLayout).setRowHeight(kListRowHeight);
    m_gridLayout = makeGridLayout();
    m_sortController = std::make_shared<CRDocumentGridSortController>(m_preferences);
    // The title button is made later, in configureNavigationButtons; while there is none, this
    // call sets just the search placeholder.
    updateTitleButton();

    setUpSegmentedHeader();
    m_collectionView =
        std::make_shared<ui::CollectionView>(view()->bounds(), isGridLayout() ? m_gridLayout : m_listLayout);
    m_collectionView->setAccessibilityIdentifier("documents.grid");
    // shared_from_this needs the screen to be owned by a shared pointer already, which is why this
    // wiring sits here and not in the constructor.
    m_collectionView->setDelegate(std::static_pointer_cast<CRDocumentGridViewController>(shared_from_this()));
    // Pull to refresh starts the module's synchronisation. The page draws no
    // refresh control inside a collection, so the control heads the list
    // as a view of the screen, just above it.
    m_refreshControl = std::make_shared<ui::RefreshControl>();
    m_refreshControl->setAccessibilityIdentifier("documents.refresh");
    if (auto theme = currentThemeOf(m_themeManager)) m_refreshControl->setTintColor(theme->colorForName("textColor"));
    // The screen owns the control and the control keeps the action, so a strong pointer in the
    // action would keep both alive for good.
    std::weak_ptr<ui::ViewController> weakGrid = weak_from_this();
    m_refreshControl->addAction(ui::ControlEvent::ValueChanged, [weakGrid](ui::Control&) {
        if (auto grid = std::static_pointer_cast<CRDocumentGridViewController>(weakGrid.lock()))
            grid->beginSynchronize();
    });
    view()->addSubview(m_refreshControl);
    m_emptyLabel = std::make_shared<ui::Label>();
    m_emptyLabel->setAccessibilityIdentifier("documents.empty");
    m_emptyLabel->setTextAlignment(ui::TextAlignment::Center);
    m_emptyLabel->setNumberOfLines(0);
    m_emptyLabel->setHidden(true);
    if (auto theme = currentThemeOf(m_themeManager)) theme->customizeLabel(*m_emptyLabel);
    view()->addSubview(m_emptyLabel);
    view()->addSubview(m_collectionView);
    // Needs the collection, as the data sources are made for it, and must come before the reload:
    // without a data source applySnapshotFromController returns and the list stays empty.
    applyLayout();
    updateHeaderLayout();
    reloadDocuments();
}

// The tiles in a row follow the width the screen has now (a tablet turned,
// a window made narrower): the collection takes the screen's new size, and
// its tiles the least width of the window's size classes.
void CRDocumentGridViewController::viewWillLayoutSubviews() {
    // Runs at every layout pass and costs little, since it returns early while the least width is
    // unchanged.
    updateGridLayoutForTraits();
    updateHeaderLayout();
}

std::shared_ptr<ui::CollectionViewLayout> CRDocumentGridViewController::makeGridLayout() const {
    return std::make_shared<ui::CollectionViewGridLayout>(leastTileWidth(isCompactUpright()), kTileHeight, 2, 10, 10);
}

// A layout's least width is not altered; a new layout takes its place. A phone turned from upright
// to sideways, for example, goes from 140 to 180, the widths differ, and the layout is replaced.
// When they are equal nothing happens, which keeps layout passes from setting off further ones.
void CRDocumentGridViewController::updateGridLayoutForTraits() {
    auto* shown = dynamic_cast<ui::CollectionViewGridLayout*>(m_gridLayout.get());
    if (!shown || shown->minimumItemWidth() == leastTileWidth(isCompactUpright())) return;
    // Must be read before m_gridLayout is replaced: it compares pointers, and the collection would
    // not match the new layout. While rows are shown, the new grid layout just waits in the member
    // until applyLayout uses it.
    const bool inUse = m_collectionView && m_collectionView->collectionViewLayout() == m_gridLayout;
    m_gridLayout = makeGridLayout();
    if (!inUse) return;
    m_collectionView->setCollectionViewLayout(m_gridLayout, false);
    // The page reads the columns from the collection's layout.
    m_collectionView->setNeedsDisplay();
}

// Settings are observed only while the screen is visible, so the reload here picks up whatever
// changed while it was away.
void CRDocumentGridViewController::viewWillAppear(bool) {
    configureNavigationButtons();
    updateSearchScopeText();
    addObservers();
    reloadDocuments();
}

void CRDocumentGridViewController::viewWillDisappear(bool) {
    if (m_observing) removeObservers();
}

// Runs at each appearance and makes the buttons anew. Their actions carry a weak pointer, as the
// screen owns the buttons and a strong one would form a cycle.
void CRDocumentGridViewController::configureNavigationButtons() {
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    auto self = [weak] { return std::static_pointer_cast<CRDocumentGridViewController>(weak.lock()); };
    m_titleButton = ui::BarButtonItem::withTitle("");
    m_titleButton->setAccessibilityIdentifier("documents.title");
    // The button starts with an empty title; this call decides, by view mode and size class,
    // whether a name belongs in it.
    updateTitleButton();
    navigationItem().setLeftBarButtonItems({m_titleButton});

    m_viewsButton = ui::BarButtonItem::withImage(ui::Image::systemNamed("line.3.horizontal.decrease"),
                                                 ui::BarButtonItemStyle::Plain, [self](ui::BarButtonItem&) {
                                                     if (auto grid = self()) grid->filterButtonAction();
                                                 });
    m_viewsButton->setTitle(" " + base::localized("Filters"));
    m_viewsButton->setAccessibilityIdentifier("documents.filters");
    m_viewsButton->setAccessibilityLabel(base::localized("Filters"));
    // The confirmations get the filter button alone; the return skips making the PDF reader
    // button.
    if (m_kind == CRDocumentModuleKind::confirmation) {
        navigationItem().setRightBarButtonItems({m_viewsButton});
        return;
    }
    auto pdfImage = CRUtilitiesUI::iconImageWithName(m_themeManager.get(), "adobeIcon")
                        .value_or(ui::Image::systemNamed("doc.richtext"));
    m_pdfReaderButton =
        ui::BarButtonItem::withImage(pdfImage, ui::BarButtonItemStyle::Plain, [self](ui::BarButtonItem&) {
            if (auto grid = self()) grid->pdfReaderAction();
        });
    m_pdfReaderButton->setAccessibilityIdentifier("documents.pdfReader");
    m_pdfReaderButton->setAccessibilityLabel(base::localized("PDF reader"));
    navigationItem().setRightBarButtonItems({m_pdfReaderButton, m_viewsButton});
}

bool CRDocumentGridViewController::isCompactUpright() const { return traitCollection().isCompactUpright(); }

void CRDocumentGridViewController::traitCollectionDidChange(const ui::TraitCollection& previous) {
    ui::ViewController::traitCollectionDidChange(previous);
    // Both the tiles' least width and the hiding of the folder's name depend on isCompactUpright,
    // so a change of traits must renew both.
    updateGridLayoutForTraits();
    updateTitleButton();
}

void CRDocumentGridViewController::updateTitleButton() {
    // Comes before the test for the button, so that the placeholder follows folder and view mode
    // even while there is no button.
    updateSearchScopeText();
    if (!m_titleButton) return;
    // On a phone the documents fill the screen under the library's bar, which
    // names their folder beside its way back to the folders: named here too,
    // the folder read twice. The confirmations' bar names its view instead.
    bool namedAbove = m_kind != CRDocumentModuleKind::confirmation && isCompactUpright();
    // Only mode 0 shows a name here. With the documentation in mode 0, an upright phone leaves the
    // title empty and a tablet shows the folder; for the confirmations namedAbove is false
    // everywhere, so the mode alone decides.
    if (lastViewMode() != 0 || namedAbove) {
        m_titleButton->setTitle("");
        return;
    }
    // The module's title stands in only when there is no folder. A folder without a menu name
    // gives an empty title.
    auto* current = folder();
    m_titleButton->setTitle(current ? current->folderMenuName().value_or("") : m_moduleTitle);
}

// The search field says what it searches: in folder view the folder chosen
// and what lies below it, or the whole library when none is.
void CRDocumentGridViewController::updateSearchScopeText() {
    auto& search = navigationItem().searchController();
    if (!search) return;
    // m_folder keeps its value when the view mode changes, so the folder counts only in mode 0; in
    // another mode the placeholder would otherwise name a folder the user is not looking at.
    auto* current = lastViewMode() == 0 ? folder() : nullptr;
    if (current)
        search->searchBar().setPlaceholder(
            base::format(base::localized("Search in “%@”"), current->folderMenuName().value_or("")));
    else
        search->searchBar().setPlaceholder(lastViewMode() == 0 ? base::localized("Search the library")
                                                               : base::localized("Search"));
}

void CRDocumentGridViewController::updateEmptyText(std::size_t documentCount) {
    if (!m_emptyLabel) return;
    m_emptyLabel->setHidden(documentCount > 0);
    if (documentCount > 0) return;
    // Taken through the same function as the fetch, so the message quotes the text the query was
    // given, which need not be what m_searchText holds.
    const auto text = CRDocumentGridQueries::currentSearchText(queryState());
    auto* current = lastViewMode() == 0 ? folder() : nullptr;
    // The order of the tests matters: a search comes before the hint to choose a folder. In mode 0
    // a search text with a folder names both, the same text without a folder names the text alone,
    // and no text with no folder asks for a choice.
    if (!text.empty() && current)
        m_emptyLabel->setText(base::format(base::localized("No documents found for “%1$@” in “%2$@”."), text,
                                           current->folderMenuName().value_or("")));
    else if (!text.empty())
        m_emptyLabel->setText(base::format(base::localized("No documents found for “%@”."), text));
    else if (lastViewMode() == 0 && !current)
        m_emptyLabel->setText(base::localized("Choose a folder to see its documents."));
    else
        m_emptyLabel->setText(base::localized("No documents"));
}

void CRDocumentGridViewController::setUpSegmentedHeader() {
    m_segmentedHeaderView = std::make_shared<ui::View>();
    m_segmentedHeaderView->setAccessibilityIdentifier("documents.timeRange");
    m_segmentedControl = std::make_shared<ui::SegmentedControl>(
        std::vector<std::string>{base::localized("Hour"), base::localized("4 hours"), base::localized("Day"),
                                 base::localized("3 days"), base::localized("2 weeks")});
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    m_segmentedControl->addAction(ui::ControlEvent::ValueChanged, [weak](ui::Control& control) {
        auto grid = std::static_pointer_cast<CRDocumentGridViewController>(weak.lock());
        // The action receives the general control type, so the cast is needed to reach the
        // selected index.
        auto* segments = dynamic_cast<ui::SegmentedControl*>(&control);
        if (grid && segments) grid->recentDownloadsDateChanged(segments->selectedSegmentIndex());
    });
    m_segmentedHeaderView->addSubview(m_segmentedControl);
    view()->addSubview(m_segmentedHeaderView);

    std::int64_t hours = m_preferences.documentationRecentDownloadsInterval();
    // A stored 0 counts as not set. The 1 is written back, so that whoever reads the setting later
    // gets the same interval as this control.
    if (hours == 0) {
        hours = 1;
        m_preferences.setDocumentationRecentDownloadsInterval(1);
    }
    // An interval that is not in the table leaves -1, an index no segment has, instead of marking
    // a wrong range.
    int segment = -1;
    for (int i = 0; i < 5; ++i)
        if (kRecentDownloadHours[i] == hours) segment = i;
    m_segmentedControl->setSelectedSegmentIndex(segment);
}

void CRDocumentGridViewController::updateHeaderLayout() {
    if (!m_segmentedHeaderView) return;
    // The hidden flag is set even before the collection exists; the frames below wait for the
    // collection, since header and list share the height.
    const bool shown = lastViewMode() == std::int64_t(DocumentViewMode::recentDownloads);
    m_segmentedHeaderView->setHidden(!shown);
    if (!m_collectionView) return;
    auto bounds = view()->bounds();
    const double top = shown ? 44 : 0;
    m_segmentedHeaderView->setFrame(ui::Rect(0, 0, bounds.width(), shown ? 44 : 0));
    // With the header shown and bounds 600 high, the list starts at 44 and is 556 high. At a
    // height of 30 the difference is -14, and max keeps the list at 0 rather than a negative
    // height.
    m_collectionView->setFrame(ui::Rect(0, top, bounds.width(), std::max(0.0, bounds.height() - top)));
}

// ---- observations

void CRDocumentGridViewController::addObservers() {
    // Appearing twice without disappearing in between must not register twice, or each change
    // would reload the list twice.
    if (m_observing) return;
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    auto observe = [&](const char* key) {
        std::string name = key;
        m_defaultsObservers.push_back(
            m_preferences.userDefaults().addObserver(name, [weak, name](const base::Value&, const base::Value&) {
                // Changes arrive on the thread that made them.
                base::DispatchQueue::main().async([weak, name] {
                    // The screen is locked only when the block runs, as it may be gone by then. A
                    // block queued before removeObservers still runs if the screen lives, so one
                    // last change may be answered after it has disappeared.
                    if (auto grid = std::static_pointer_cast<CRDocumentGridViewController>(weak.lock()))
                        grid->settingDidChange(name);
                });
            }));
    };
    for (const char* key : kViewModeKeys) observe(key);
    for (const char* key : kListKeys) observe(key);
    m_observing = true;
}

// Dropping the tokens ends the observations, and resetting the flag lets the next appearance
// register again.
void CRDocumentGridViewController::removeObservers() {
    m_defaultsObservers.clear();
    m_observing = false;
}

// A change of any view mode key ends the search, even one that belongs to another module kind.
// Only the active flag is reset, the search text stays. The header and title are renewed at once
// and the list by the queued reload.
void CRDocumentGridViewController::settingDidChange(const std::string& key) {
    for (const char* viewModeKey : kViewModeKeys) {
        if (key == viewModeKey) {
            m_searchActive = false;
            updateHeaderLayout();
            updateTitleButton();
            break;
        }
    }
    reloadDocuments();
}

// ---- the list

void CRDocumentGridViewController::reloadDocuments() {
    // The work is queued so that it reads settings, folder and search as they stand once the
    // caller has finished. Calls are not merged: two in one turn queue two blocks, and each
    // fetches.
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    base::DispatchQueue::main().async([weak] {
        auto grid = std::static_pointer_cast<CRDocumentGridViewController>(weak.lock());
        // Before viewDidLoad has made layouts and collection the block does nothing; viewDidLoad
        // ends with a reload of its own, so nothing is lost.
        if (!grid || !grid->m_listLayout || !grid->m_gridLayout || !grid->m_collectionView) return;
        const auto& wanted = grid->isGridLayout() ? grid->m_gridLayout : grid->m_listLayout;
        // The layout comes first, because applyLayout also replaces the data source, and the
        // snapshot built by the reset must go to the new one.
        if (grid->m_collectionView->collectionViewLayout() != wanted) grid->applyLayout();
        grid->resetFetchedResultsController();
    });
}

// Makes the controller on first need, but can still return nullptr when the queries give no
// request, so callers must test the result.
store::FetchedResultsController* CRDocumentGridViewController::fetchedResultsController() {
    if (!m_fetchedResultsController) resetFetchedResultsController();
    return m_fetchedResultsController.get();
}

// Results controllers are not adjusted to a new query but replaced. The old one is detached first,
// so it cannot report changes while the new one is set up. Without a request there is no
// controller afterwards and no new snapshot is built.
void CRDocumentGridViewController::resetFetchedResultsController() {
    if (m_fetchedResultsController) m_fetchedResultsController->setDelegate(nullptr);
    m_fetchedResultsController.reset();
    auto request = m_queries->fetchRequestWithSearchString(CRDocumentGridQueries::currentSearchText(queryState()),
                                                           queryState(), m_context);
    if (!request) return;
    m_fetchedResultsController = std::make_unique<store::FetchedResultsController>(*request, m_context);
    m_fetchedResultsController->setDelegate(this);
    // A failed fetch is logged and does not stop here: the snapshot is still built, from whatever
    // fetchedObjects then returns.
    if (auto fetched = m_fetchedResultsController->performFetch(); !fetched.ok()) {
        LOG_ERROR("Failed to initialize FetchedResultsController: %@", fetched.error().localizedDescription());
    }
    applySnapshotFromController();
}

// A change in the store rebuilds the whole snapshot; the data source works out which rows came,
// went or moved.
void CRDocumentGridViewController::controllerDidChangeContent(store::FetchedResultsController&) {
    applySnapshotFromController();
}

void CRDocumentGridViewController::applySnapshotFromController() {
    // A snapshot needs both ends, the source to receive it and the controller to fill it; either
    // may be missing early on or when there was no request.
    if (!m_dataSource || !m_fetchedResultsController) return;
    ui::DiffableDataSourceSnapshot next;
    (void)next.appendSections({kSection});
    std::vector<std::string> ids;
    const auto objects = m_fetchedResultsController->fetchedObjects();
    ids.reserve(objects.size());
    // The map is rebuilt with the snapshot, so it holds exactly the identifiers of the newest one
    // and lets objectIDForIdentifier lead back from text to object ID.
    m_identifiers.clear();
    m_identifiers.reserve(objects.size());
    for (auto* object : objects) {
        ids.push_back(object->objectID().uriRepresentation());
        m_identifiers.emplace(ids.back(), object->objectID());
    }
    (void)next.appendItems(ids, std::string(kSection));
    // The message follows the new count at once, a turn before the list itself does.
    updateEmptyText(ids.size());
    // Documents that stayed in place and changed are drawn again; moved ones only move.
    const auto& current = m_dataSource->snapshot();
    std::vector<std::string> reload;
    if (current.numberOfSections() > 0) {
        const auto& before = current.itemsOfSectionAt(0);
        // Compares position by position up to the shorter list. With A, B, C before and A, C, B
        // now, where A and C were updated, only A is reloaded: C stands at 1 where B was. Rows
        // beyond the old list are not looked at, being drawn when they are inserted.
        for (size_t i = 0; i < ids.size() && i < before.size(); ++i)
            if (before[i] == ids[i] && objects[i]->isUpdated()) reload.push_back(ids[i]);
    }
    // The identifiers must already be in the snapshot to be marked for reloading, so this follows
    // appendItems.
    if (!reload.empty()) (void)next.reloadItems(reload);
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    // The snapshot is moved into the block and out again, hence mutable. The data source is looked
    // up when the block runs, so a snapshot built before a layout change goes to the source then
    // in use.
    base::DispatchQueue::main().async([weak, next = std::move(next)]() mutable {
        auto grid = std::static_pointer_cast<CRDocumentGridViewController>(weak.lock());
        if (!grid || !grid->m_dataSource) return;
        // The first fill finds no sections and appears without animation; later ones are animated.
        const bool animate = grid->m_collectionView && grid->m_collectionView->numberOfSections() > 0;
        if (auto applied = grid->m_dataSource->applySnapshot(std::move(next), animate); !applied.ok())
            LOG_WARN("The document list reloaded after a failed update: %@", applied.error().localizedDescription());
    });
}

// The data source is set up before the layout changes, so the cell type is registered by the time
// the new layout asks for cells. The old source's snapshot is not carried over; a caller must see
// to a new one, as viewDidLoad and reloadDocuments do.
void CRDocumentGridViewController::applyLayout() {
    if (isGridLayout())
        configureGridLayoutDataSource();
    else
        configureListLayoutDataSource();
    if (m_collectionView && m_listLayout && m_gridLayout)
        m_collectionView->setCollectionViewLayout(isGridLayout() ? m_gridLayout : m_listLayout, true);
}

// Fills a cell by row number from the results controller, not by the snapshot's identifier. The
// tiles flag comes from the data source that asks, not from the setting, so the cell type matches
// what that source registered even if the setting has just changed.
std::shared_ptr<ui::CollectionViewCell> CRDocumentGridViewController::cellFor(ui::CollectionView& view,
                                                                              ui::IndexPath indexPath, bool tiles) {
    auto cell = view.dequeueReusableCell(
        tiles ? CRDocumentGridViewCell::kReuseIdentifier : CRDocumentViewListCell::kReuseIdentifier, indexPath);
    auto* controller = m_fetchedResultsController.get();
    // The controller may already hold fewer objects than the list shows, as snapshots are applied
    // a turn late. With 3 objects, rows 0 to 2 pass the test below; without a controller or
    // section the count is 0 and no row does.
    const auto count = controller && !controller->sections().empty() ? controller->sections()[0].numberOfObjects() : 0;
    // A row past the fetched objects leaves the cell as it was.
    if (indexPath.item() < 0 || size_t(indexPath.item()) >= count) return cell;
    auto* document = dynamic_cast<Document*>(controller->objectAtIndexPath({0, size_t(indexPath.item())}));
    if (!document) return cell;
    std::weak_ptr<CRDocumentViewGridCellDelegate> delegate =
        std::static_pointer_cast<CRDocumentGridViewController>(shared_from_this());
    if (auto tile = std::dynamic_pointer_cast<CRDocumentGridViewCell>(cell)) {
        tile->configure(*document, indexPath, delegate, cellEnvironment());
        // The same icon set again would make the view news to the page.
        if (auto icon = tileIconFor(*document); tile->iconImageView().image() != icon)
            tile->iconImageView().setImage(std::move(icon));
    } else if (auto row = std::dynamic_pointer_cast<CRDocumentViewListCell>(cell)) {
        // Rows take their icon as part of configure and look it up for each document, while tiles
        // go through the cache of tileIconFor.
        row->configure(*document, indexPath, delegate, cellEnvironment(),
                       iconForDocument(*document), isDownloadList());
    }
    return cell;
}

namespace {

// Whether the document's latest version names a file on the device.
bool namesLocalFile(const Document& document) {
    const auto* latest = document.latestVersion();
    return latest && latest->storedFileName();
}

} // namespace

// Keeps icons by file extension for one turn of the main queue: forty PDF tiles filled together
// need one lookup. The extension is enough as a key, since documents without a local file have
// already left and iconForDocument reads nothing else of the document.
std::optional<ui::Image> CRDocumentGridViewController::tileIconFor(const Document& document) {
    if (!namesLocalFile(document)) return std::nullopt;
    std::string extension = document.fileExtension();
    if (auto known = m_turnIcons.find(extension); known != m_turnIcons.end()) return known->second;
    // An empty map means this is the turn's first icon, so one block is queued to clear it rather
    // than one per icon. Clearing also lets the next turn see a changed theme.
    if (m_turnIcons.empty()) {
        std::weak_ptr<ui::ViewController> weak = weak_from_this();
        base::DispatchQueue::main().async([weak] {
            if (auto self = std::static_pointer_cast<CRDocumentGridViewController>(weak.lock()))
                self->m_turnIcons.clear();
        });
    }
    auto icon = iconForDocument(document);
    // A missing icon is stored as well, so an extension without one is not looked up again in the
    // same turn.
    m_turnIcons.emplace(std::move(extension), icon);
    return icon;
}

std::optional<ui::Image> CRDocumentGridViewController::iconForDocument(const Document& document) const {
    // Without a file on the device there is nothing whose type to show.
    if (!namesLocalFile(document)) return std::nullopt;
    const std::string uti = CRDocumentTypes::utiForFileExtension(document.fileExtension());
    // An extension without a known type, or no type table, gives an empty list and so ends at
    // docTypeDefault. Otherwise the last file listed is tried, and the default also serves when
    // that name has no image.
    const auto icons = uti.empty() || !m_documentTypes ? std::vector<std::string>{}
                                                       : m_documentTypes->typeIconFilesForUTI(uti);
    if (!icons.empty())
        if (auto icon = CRUtilitiesUI::iconImageWithName(m_themeManager.get(), icons.back())) return icon;
    return CRUtilitiesUI::iconImageWithName(m_themeManager.get(), "docTypeDefault");
}

void CRDocumentGridViewController::configureGridLayoutDataSource() {
    if (!m_collectionView) return;
    m_collectionView->registerCell(CRDocumentGridViewCell::kReuseIdentifier,
                                   [](const std::string& id) { return std::make_shared<CRDocumentGridViewCell>(id); });
    // The source belongs to the screen and keeps this block, so the screen is captured weakly.
    // Should it be gone, an unfilled cell is still returned, because the collection must get one.
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    m_dataSource = ui::DiffableDataSource::make(
        m_collectionView, [weak](ui::CollectionView& view, ui::IndexPath ip, const std::string&) {
            auto grid = std::static_pointer_cast<CRDocumentGridViewController>(weak.lock());
            return grid ? grid->cellFor(view, ip, true)
                        : view.dequeueReusableCell(CRDocumentGridViewCell::kReuseIdentifier, ip);
        });
}

void CRDocumentGridViewController::configureListLayoutDataSource() {
    if (!m_collectionView) return;
    // The type registered here must agree with the false given to cellFor below, which dequeues by
    // the list cell's reuse identifier.
    m_collectionView->registerCell(CRDocumentViewListCell::kReuseIdentifier,
                                   [](const std::string& id) { return std::make_shared<CRDocumentViewListCell>(id); });
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    m_dataSource = ui::DiffableDataSource::make(
        m_collectionView, [weak](ui::CollectionView& view, ui::IndexPath ip, const std::string&) {
            auto grid = std::static_pointer_cast<CRDocumentGridViewController>(weak.lock());
            return grid ? grid->cellFor(view, ip, false)
                        : view.dequeueReusableCell(CRDocumentViewListCell::kReuseIdentifier, ip);
        });
}

// Answers from the newest snapshot built, which may be a turn ahead of the rows on screen; an
// identifier that has since dropped out gives nullopt.
std::optional<store::ObjectID> CRDocumentGridViewController::objectIDForIdentifier(
    const std::string& identifier) const {
    auto it = m_identifiers.find(identifier);
    if (it == m_identifiers.end()) return std::nullopt;
    return it->second;
}

// ---- actions

void CRDocumentGridViewController::filterButtonAction() {
    if (presentedViewController()) dismissViewController(true);
    // Replaced at each opening, so the sheet starts with a controller made from the present
    // settings rather than one left from an earlier sheet.
    m_sortController = std::make_shared<CRDocumentGridSortController>(m_preferences);
    // currentViewMode is used here, not lastViewMode, so that a confirmation mode below 1 is
    // settled as 5 before the sheet shows it.
    m_sortController->setDocumentViewMode(currentViewMode());
    auto sheet =
        std::make_shared<CRDocumentGridFilterViewController>(m_sortController, m_kind, m_preferences, m_themeManager);
    sheet->setSortObserver(std::static_pointer_cast<CRDocumentGridViewController>(shared_from_this()));
    auto navigation = std::make_shared<ui::NavigationController>(sheet);
    navigation->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
    presentViewController(navigation, true);
}

void CRDocumentGridViewController::pdfReaderAction() {
    if (presentedViewController()) dismissViewController(true);
    // Uses the same delegate call that opens a document, with no version, navigation controller or
    // source view and an empty search text.
    if (auto delegate = m_delegate.lock())
        delegate->didSelectDocumentVersionNavigationControllerViewWithSearchText(nullptr, nullptr, nullptr, "");
}

void CRDocumentGridViewController::beginSynchronize() {
    if (m_refreshControl) m_refreshControl->endRefreshing();
}

void CRDocumentGridViewController::updateRefreshControl(bool restart, std::int64_t syncState) {
    if (!m_refreshControl) return;
    // Only state 2 keeps the control refreshing. In that state a control already turning is left
    // alone unless restart is set; then it is ended and begun again. Another state ends it
    // whatever restart says.
    if (syncState != 2) {
        m_refreshControl->endRefreshing();
        return;
    }
    if (m_refreshControl->isRefreshing() && !restart) return;
    m_refreshControl->endRefreshing();
    m_refreshControl->beginRefreshing();
}

void CRDocumentGridViewController::recentDownloadsDateChanged(int segment) {
    // An index outside 0 to 4, such as -1 for no selection, falls back to 1 hour and never reaches
    // the table.
    const std::int64_t hours = segment >= 0 && segment < 5 ? kRecentDownloadHours[segment] : 1;
    m_preferences.setDocumentationRecentDownloadsInterval(hours);
    // The interval is not among the observed keys, so the list has to be fetched again here.
    resetFetchedResultsController();
}

void CRDocumentGridViewController::sortDidChangeSortOrderViewColumn(const std::string& sortColumn,
                                                                    std::uint64_t sortOrder,
                                                                    const std::string& viewColumn) {
    // Empty texts mean unchanged and leave the stored column alone, while the order is written
    // every time. No reload is needed here: these keys are in kListKeys, so the observers answer
    // the change.
    if (!sortColumn.empty()) m_preferences.setDocumentationSortColumn(sortColumn);
    m_preferences.setDocumentationSortOrder(std::int64_t(sortOrder));
    if (!viewColumn.empty()) m_preferences.setDocumentationViewColumn(viewColumn);
}

bool CRDocumentGridViewController::canOpenContainingFolder() {
    if (m_kind == CRDocumentModuleKind::confirmation) return false;
    // In mode 0 without a search the list already shows the chosen folder itself, so there is
    // nowhere else to go; a search may find documents from other folders.
    return lastViewMode() != 0 || m_searchActive;
}

void CRDocumentGridViewController::openContainingFolderForDocument(Document& document) {
    auto delegate = m_delegate.lock();
    if (!delegate) return;
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    std::optional<store::ObjectID> parent;
    // The parent's ID is taken before the switch, because the completion may run later, when the
    // document may no longer exist. Capturing the document itself would risk a dangling reference.
    if (auto* folder = document.parentFolder()) parent = folder->objectID();
    delegate->switchViewToViewModeWithCompletionHandler(DocumentViewMode::folderView, [weak, parent] {
        auto grid = std::static_pointer_cast<CRDocumentGridViewController>(weak.lock());
        if (!grid) return;
        grid->updateHeaderLayout();
        // A document without a parent still switches the view mode, but the folder chosen before
        // stays. The same holds when the parent can no longer be found.
        if (!parent || !grid->m_context) return;
        auto object = grid->m_context->existingObjectWithID(*parent);
        if (object.ok()) grid->setFolder(dynamic_cast<Folder*>(*object));
    });
}

void CRDocumentGridViewController::openDocumentAtIndexPath(Document& document, ui::IndexPath indexPath) {
    auto* version = document.lastValidVersion();
    // Only a downloaded version opens; an unset flag counts as not downloaded, and the tap then
    // does nothing.
    if (!version || !version->isDownloaded().value_or(false)) return;
    // The text goes along in every search scope as long as full-text search is enabled, unlike in
    // cellEnvironment, which asks for scope 1.
    const std::string searchText = m_searchActive && m_preferences.isFTSEnabled() ? m_searchText : std::string();
    auto delegate = m_delegate.lock();
    if (!delegate) return;
    // Stays null when the collection has no cell for that row, for instance when it is scrolled
    // away, so the delegate must accept a missing source view.
    ui::View* cellView = nullptr;
    if (m_collectionView)
        if (auto cell = m_collectionView->cellForItemAtIndexPath(indexPath)) cellView = &cell->contentView();
    delegate->didSelectDocumentVersionNavigationControllerViewWithSearchText(version, navigationController(), cellView,
                                                                             searchText);
}

void CRDocumentGridViewController::collectionViewDidSelectItemAtIndexPath(ui::CollectionView& view,
                                                                          ui::IndexPath indexPath) {
    // Goes through the accessor, which may build the controller, whereas cellFor reads the member
    // and never starts a fetch while cells are being filled.
    auto* controller = fetchedResultsController();
    const auto count = controller && !controller->sections().empty() ? controller->sections()[0].numberOfObjects() : 0;
    auto* document = controller && indexPath.item() >= 0 && size_t(indexPath.item()) < count
                         ? dynamic_cast<Document*>(controller->objectAtIndexPath({0, size_t(indexPath.item())}))
                         : nullptr;
    if (document) openDocumentAtIndexPath(*document, indexPath);
    // Done even when nothing opened, so that a row does not stay marked.
    view.deselectItemAtIndexPath(indexPath, true);
}

void CRDocumentGridViewController::didTapConfirmButtonForDocumentAtIndexPath(Document& document,
                                                                             ui::IndexPath indexPath) {
    auto delegate = m_delegate.lock();
    // Without forced confirmation the alert comes straight away. With it, the alert comes only for
    // an "Interaction" or "optZip" document opened since the last sync; an unopened "optZip", or
    // another type, is opened instead. Without a delegate the type is empty and the open path
    // returns by itself.
    if (!m_preferences.isForceConfirmation()) {
        if (delegate) delegate->showConfirmationAlertForDocument(document);
        return;
    }
    const std::string appType = delegate ? delegate->appTypeForDocument(document) : std::string();
    if ((appType != "Interaction" && appType != "optZip") || !document.isOnceOpenedSinceLastSync()) {
        openDocumentAtIndexPath(document, indexPath);
    } else if (delegate) {
        delegate->showConfirmationAlertForDocument(document);
    }
}

void CRDocumentGridViewController::didLongPressDocumentAtIndexPath(Document& document, ui::IndexPath indexPath) {
    if (!m_contextMenuPresenter || !m_collectionView) return;
    // The menu is anchored to the cell's view, so without a cell at that place none is shown.
    auto cell = m_collectionView->cellForItemAtIndexPath(indexPath);
    if (!cell) return;
    m_contextMenuPresenter(document, &cell->contentView());
}

void CRDocumentGridViewController::didTapInfoButtonForDocumentAtIndexPath(Document& document, ui::IndexPath) {
    if (auto delegate = m_delegate.lock()) delegate->didSelectDetailDocumentWithIcon(document);
}

} // namespace corvane
