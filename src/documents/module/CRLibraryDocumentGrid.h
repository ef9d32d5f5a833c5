#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/ui/CRContextMenu.h"
#include "base/ObserverToken.h"
#include "base/Result.h"
#include "browser/grid/CRDocumentGridDelegate.h"
#include "browser/grid/CRDocumentGridDownloadViewController.h"
#include "browser/grid/CRDocumentGridViewController.h"
#include "documents/screens/CRContextMenuDocumentHandler.h"

namespace corvane {

class CRThemeManager;

class CRContextMenuController;
class CRContextMenuDefaultHandler;
class CRDocumentGridSearch;
class CRDocumentManager;
class CRDocumentSplitViewController;
class CRDocumentSyncControl;
class CRDocumentViewControllerConfigurator;
class CRIndexDatabase;
class CRSynchronizationManager;

// The document grid in the details pane of a library tab: it shows the
// documents of the folder the folder tree chose (the shared document
// manager's active folder) or of the module's view mode, carries the grid's
// search, and hands what the user opens to the split view it sits in.
class CRLibraryDocumentGrid : public CRDocumentGridViewController,
                              public CRDocumentGridDelegate,
                              public CRDocumentDownloadViewControllerDelegate,
                              public CRContextMenuDefaultHandlerDelegate,
                              public CRContainingFolderOpener {
public:
    // What the grid reaches outside itself; all required (`verify` names
    // those missing). Each is asked when needed, and may answer none while
    // what it stands for is not there yet.
    struct Services {
        // The full-text index for the search of the documentation (answers
        // none before the index is made: no document matches by content).
        std::function<std::shared_ptr<CRIndexDatabase>()> indexDatabase;
        // Starts the document synchroniser's runs for the grid's synchronise
        // action and the download list (answers none without an engine: the
        // action asks no questions, and nothing starts).
        std::function<std::shared_ptr<CRDocumentSyncControl>()> syncControl;
        // The synchronisation state the refresh control and the download list follow.
        std::function<std::shared_ptr<CRSynchronizationManager>()> synchronizationManager;
        // Shows the login screen; the answer tells whether someone signed in.
        std::function<void(std::function<void(bool signedIn)>)> displayLogin;
        // The modules the grid's queries ask which library modules are on
        // (answers none before they are loaded: every list unrestricted).
        std::function<std::shared_ptr<CRModuleManager>()> modules;
        // Where the rows of a full-text search find the page and words of
        // each document's first hit (none: the rows show no hit line).
        std::shared_ptr<CRDocumentSearchHits> searchHits;
        // The container's folders, where those rows and the grid's
        // document managers find the documents' files.
        CRContainerPaths paths;
        // The document types the app declares, which name the type icons.
        std::shared_ptr<const CRDocumentTypes> documentTypes;

        // An error naming every required service that is not set.
        base::Result<void> verify() const;
    };

    // The module kind of a split view's restoration identifier.
    static CRDocumentModuleKind moduleKindForRestorationIdentifier(const std::string& identifier);

    // Makes the grid of a library tab for its split view; the factory the
    // split view's services take. An error when `services` lack a required
    // one; none when the split view has no store to show.
    static base::Result<std::shared_ptr<ui::ViewController>> make(
        CRPreferences& preferences, const Services& services,
        const std::shared_ptr<CRDocumentSplitViewController>& split,
        const std::shared_ptr<CRDocumentViewControllerConfigurator>& configurator,
        const std::shared_ptr<CRDocumentManager>& manager);

    CRLibraryDocumentGrid(CRPreferences& preferences, std::shared_ptr<store::ManagedObjectContext> context,
                          CRDocumentModuleKind kind, std::shared_ptr<CRThemeManager> themeManager,
                          std::shared_ptr<CRModuleManager> modules);
    ~CRLibraryDocumentGrid() override;
    const char* typeName() const override { return "CRDocumentGridViewController"; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    // The pull on the refresh control: the module's synchronise action when a
    // run can start, the login screen when nobody is signed in, else an
    // alert that says why not.
    void beginSynchronize() override;

    const std::shared_ptr<CRDocumentGridSearch>& search() const { return m_search; }

    void didSelectDocumentVersionNavigationControllerViewWithSearchText(DocumentVersion* version,
                                                                       ui::NavigationController* navigation,
                                                                       ui::View* view,
                                                                       const std::string& searchText) override;
    void didSelectDetailDocumentWithIcon(Document& document) override;
    void showConfirmationAlertForDocument(Document& document) override;
    void switchViewToViewModeWithCompletionHandler(DocumentViewMode mode, std::function<void()> completion) override;
    // The download list it presented started a download or closed: the grid reads the library again.
    void didStartDownloadInDownloadViewController(CRDocumentGridDownloadViewController&) override;
    void didCloseDocumentDownloadViewController(CRDocumentGridDownloadViewController&) override;

    // A long press (or a right click) on a document: the module's context
    // menu, anchored in the pressed tile or row. The handler and the menu live
    // until the menu closes or the next press replaces them.
    void showContextMenuForDocument(Document& document, ui::View* anchor);
    void didCloseContextMenu(CRContextMenu& menu) override;
    bool canOpenContainingFolder() const override;
    void openContainingFolderForDocument(Document& document) override;

private:
    void placeSearchBar();
    std::int64_t currentSyncState() const;
    void synchronizeThroughConfigurator();
    void endRefreshingAndDismiss();
    void downloadListDidFinish();

    std::weak_ptr<CRDocumentSplitViewController> m_split;
    std::shared_ptr<CRDocumentManager> m_manager;
    std::weak_ptr<CRDocumentViewControllerConfigurator> m_configurator;
    Services m_services;
    base::ObserverToken m_syncStateObserver;
    std::shared_ptr<CRDocumentGridSearch> m_search;
    base::ObserverToken m_folderObserver;
    std::shared_ptr<CRContextMenuDefaultHandler> m_contextMenuHandler;
    std::shared_ptr<CRContextMenuController> m_contextMenu;
};

} // namespace corvane
