#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/ui/CRSortPopUpViewController.h"
#include "base/UserDefaults.h"
#include "browser/grid/CRDocumentGridQueries.h"
#include "browser/grid/CRDocumentGridViewCell.h"
#include "browser/grid/CRDocumentViewGridCellDelegate.h"
#include "browser/grid/DocumentViewMode.h"
#include "store/FetchedResultsController.h"
#include "ui/CollectionViewDelegate.h"
#include "ui/ViewController.h"

namespace store {
class ManagedObjectContext;
}
namespace ui {
class BarButtonItem;
class CollectionView;
class CollectionViewLayout;
class DiffableDataSource;
class Label;
class RefreshControl;
class SegmentedControl;
} // namespace ui

namespace corvane {

class CRThemeManager;

class CRDocumentGridSortController;
class CRDocumentTypes;
class CRDocumentGridDelegate;
class CRModuleManager;
class CRPreferences;
class Document;
class Folder;

// The contents pane of the document modules: the module's documents as tiles
// or as a list, narrowed by the module's view mode, the current folder, the
// time range of recent downloads and the search text, sorted by the sort
// kept in the settings. It follows those settings while on screen and
// rebuilds its list, with a new query, whenever one changes.
class CRDocumentGridViewController : public ui::ViewController,
                                     public ui::CollectionViewDelegate,
                                     public CRDocumentViewGridCellDelegate,
                                     public CRSortObserver,
                                     public store::FetchedResultsControllerDelegate {
public:
    static constexpr const char* kSection = "main";
    // The hours of the time-range segments, in segment order.
    static constexpr std::int64_t kRecentDownloadHours[] = {1, 4, 24, 72, 336};

    // The grid, its tiles and sheets take `themeManager`'s current colours (none: the platform's).
    CRDocumentGridViewController(CRPreferences& preferences, std::shared_ptr<store::ManagedObjectContext> context,
                                 CRDocumentModuleKind moduleKind, std::shared_ptr<CRThemeManager> themeManager,
                                 std::shared_ptr<CRModuleManager> modules = nullptr);
    ~CRDocumentGridViewController() override;
    const char* typeName() const override { return "CRDocumentGridViewController"; }

    void viewDidLoad() override;
    void viewWillLayoutSubviews() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void traitCollectionDidChange(const ui::TraitCollection& previous) override;

    void setDocumentViewControllerDelegate(const std::shared_ptr<CRDocumentGridDelegate>& delegate) {
        m_delegate = delegate;
    }
    // The module's title in folder view without a folder ("Library", ...).
    void setModuleTitle(std::string title) { m_moduleTitle = std::move(title); }
    // What a long press on a document shows (the module's context menu).
    void setContextMenuPresenter(std::function<void(Document&, ui::View*)> presenter) {
        m_contextMenuPresenter = std::move(presenter);
    }

    // The folder of folder view; none until one is chosen.
    Folder* folder() const;
    void setFolder(Folder* folder);
    // The search the list is narrowed by (the search field and its scope).
    void setSearch(bool active, std::string text, std::int64_t scope = 0);
    // Where the rows of a full-text search learn the place and words of each hit (none: no hit lines).
    // `paths`: the container's folders, where the hits' documents have their files.
    void setSearchHits(std::shared_ptr<CRDocumentSearchHits> hits, CRContainerPaths paths) {
        m_searchHits = std::move(hits);
        m_searchPaths = std::move(paths);
    }
    // The document types the app declares, which name the type icons (none:
    // every document shows the default icon).
    void setDocumentTypes(std::shared_ptr<const CRDocumentTypes> types) { m_documentTypes = std::move(types); }

    virtual bool isGridLayout() const;
    // The module's stored view mode; on the confirmation screen a stored
    // mode below 1 becomes 5 first.
    std::int64_t currentViewMode();
    std::int64_t lastViewMode() const;
    CRDocumentQueryState queryState() const;

    // Rebuilds the list on the next turn: a new query, and the other layout
    // when the setting asks for it.
    void reloadDocuments();
    void resetFetchedResultsController();
    store::FetchedResultsController* fetchedResultsController();

    void filterButtonAction();
    void pdfReaderAction();
    // The pull on the list's refresh control: the module's synchronisation.
    // The grid alone has nothing to start; the screen that knows the module does.
    virtual void beginSynchronize();
    // The refresh control shows whether a run is going on (2: running); with
    // `restart`, a refresh already shown starts again.
    void updateRefreshControl(bool restart, std::int64_t syncState);
    void recentDownloadsDateChanged(int segment);
    void sortDidChangeSortOrderViewColumn(const std::string& sortColumn, std::uint64_t sortOrder,
                                          const std::string& viewColumn) override;
    // Whether "Open containing folder" is offered for a document.
    bool canOpenContainingFolder();
    void openContainingFolderForDocument(Document& document);
    void openDocumentAtIndexPath(Document& document, ui::IndexPath indexPath);

    void collectionViewDidSelectItemAtIndexPath(ui::CollectionView&, ui::IndexPath indexPath) override;
    void didTapConfirmButtonForDocumentAtIndexPath(Document& document, ui::IndexPath indexPath) override;
    void didLongPressDocumentAtIndexPath(Document& document, ui::IndexPath indexPath) override;
    void didTapInfoButtonForDocumentAtIndexPath(Document& document, ui::IndexPath indexPath) override;
    void controllerDidChangeContent(store::FetchedResultsController& controller) override;

    const std::shared_ptr<ui::CollectionView>& collectionView() const { return m_collectionView; }
    const std::shared_ptr<ui::DiffableDataSource>& dataSource() const { return m_dataSource; }
    const std::shared_ptr<ui::SegmentedControl>& segmentedControl() const { return m_segmentedControl; }
    const std::shared_ptr<ui::RefreshControl>& refreshControl() const { return m_refreshControl; }
    // Says why the list is empty (no folder chosen, nothing found); hidden
    // while documents are listed.
    const std::shared_ptr<ui::Label>& emptyLabel() const { return m_emptyLabel; }
    const std::shared_ptr<ui::View>& segmentedHeaderView() const { return m_segmentedHeaderView; }
    const std::shared_ptr<ui::BarButtonItem>& titleButton() const { return m_titleButton; }
    const std::shared_ptr<ui::BarButtonItem>& viewsButton() const { return m_viewsButton; }
    bool areObserverSet() const { return m_observing; }

protected:
    CRPreferences& preferences() const { return m_preferences; }
    const std::shared_ptr<CRThemeManager>& themeManager() const { return m_themeManager; }
    const std::shared_ptr<store::ManagedObjectContext>& managedObjectContext() const { return m_context; }
    CRDocumentModuleKind moduleKind() const { return m_kind; }
    CRDocumentCellEnvironment cellEnvironment() const;
public:
    // The file-type icon of a document: the icon its type declares, else
    // "docTypeDefault", from the icon set of the grid's theme manager; none
    // for a document with no file on the device.
    std::optional<ui::Image> iconForDocument(const Document& document) const;
protected:
    // The object behind an item identifier of the current list.
    std::optional<store::ObjectID> objectIDForIdentifier(const std::string& identifier) const;
    // The rows belong to the download list (no long press, no confirm button).
    virtual bool isDownloadList() const { return false; }
    void setQueries(std::unique_ptr<CRDocumentGridQueries> queries) { m_queries = std::move(queries); }
    CRDocumentGridQueries& queries() { return *m_queries; }

    virtual void configureNavigationButtons();
    virtual void updateTitleButton();
    // A phone held upright: one pane, narrower tiles.
    bool isCompactUpright() const;
    // The tiles' layout for the window's size classes now.
    std::shared_ptr<ui::CollectionViewLayout> makeGridLayout() const;
    // A new tiles' layout when the size classes call for another least tile width.
    void updateGridLayoutForTraits();
    virtual void configureListLayoutDataSource();
    void configureGridLayoutDataSource();
    void applyLayout();
    virtual void addObservers();
    virtual void removeObservers();
    // A setting the grid follows changed (called on the main queue).
    virtual void settingDidChange(const std::string& key);
    void updateHeaderLayout();
    void applySnapshotFromController();
    void updateEmptyText(std::size_t documentCount);
    void updateSearchScopeText();

private:
    std::shared_ptr<ui::CollectionViewCell> cellFor(ui::CollectionView& view, ui::IndexPath indexPath, bool tiles);
    void setUpSegmentedHeader();

    CRPreferences& m_preferences;
    std::shared_ptr<store::ManagedObjectContext> m_context;
    CRDocumentModuleKind m_kind;
    std::shared_ptr<CRModuleManager> m_modules;
    std::unique_ptr<CRDocumentGridQueries> m_queries;
    std::weak_ptr<CRDocumentGridDelegate> m_delegate;
    std::function<void(Document&, ui::View*)> m_contextMenuPresenter;
    std::string m_moduleTitle;

    std::shared_ptr<ui::CollectionView> m_collectionView;
    std::shared_ptr<ui::RefreshControl> m_refreshControl;
    std::shared_ptr<ui::Label> m_emptyLabel;
    std::shared_ptr<ui::DiffableDataSource> m_dataSource;
    std::shared_ptr<ui::CollectionViewLayout> m_listLayout, m_gridLayout;
    std::unique_ptr<store::FetchedResultsController> m_fetchedResultsController;
    std::shared_ptr<ui::View> m_segmentedHeaderView;
    std::shared_ptr<ui::SegmentedControl> m_segmentedControl;
    std::shared_ptr<ui::BarButtonItem> m_titleButton, m_viewsButton, m_pdfReaderButton;
    std::shared_ptr<CRDocumentGridSortController> m_sortController;
    std::optional<store::ObjectID> m_folder;
    bool m_searchActive = false;
    std::string m_searchText;
    std::int64_t m_searchScope = 0;
    std::shared_ptr<CRDocumentSearchHits> m_searchHits;
    CRContainerPaths m_searchPaths;
    // The tiles' content updates, a pass for the tiles filled in one turn.
    std::shared_ptr<CRDocumentTileUpdates> m_tileUpdates = std::make_shared<CRDocumentTileUpdates>();
    bool m_observing = false;
    std::vector<base::ObserverToken> m_defaultsObservers;
    std::unordered_map<std::string, store::ObjectID> m_identifiers;

private:
    // A tile's icon: as iconForDocument gives it, found once for each file
    // type among the tiles filled in one turn (a window of them, as the page
    // scrolls), since finding it reads the icon mappings and looks for the
    // image files; forgotten at the turn's end, as a synchronisation may
    // bring other mappings.
    std::optional<ui::Image> tileIconFor(const Document& document);
    std::unordered_map<std::string, std::optional<ui::Image>> m_turnIcons;
    std::shared_ptr<CRThemeManager> m_themeManager;
    std::shared_ptr<const CRDocumentTypes> m_documentTypes;
};

} // namespace corvane
