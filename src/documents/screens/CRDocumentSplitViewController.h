#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/modules/CRModuleProtocols.h"
#include "app/ui/CRCustomSplitViewController.h"
#include "base/ObserverToken.h"
#include "documents/screens/CRDocumentScreenServices.h"
#include "documents/screens/CRDocumentViewControllerDelegate.h"
#include "viewers/screens/CRDocumentViewer.h"

namespace ui {
class AlertController;
class BarButtonItem;
} // namespace ui

namespace corvane {

class CRDocumentManager;
class CRDocumentViewControllerConfigurator;
class CRFolderViewController;
class CRUTCTimeView;
class DetailDocumentViewController;
class Folder;

// The root screen of the modules that show library documents
// (documentation, notices, crew memo, confirmations), told apart by their
// restoration identifier. The contents pane holds the folder tree, the
// details pane the document list; the screen switches between the folder
// view and the list's view modes, remembers the mode per module, opens what
// links and favourites hand it, asks for read confirmations and shows in its
// title whether the device is linked to other crew devices.
class CRDocumentSplitViewController : public CRCustomSplitViewController,
                                      public CRDocumentViewControllerDelegate,
                                      public DetailDocumentViewControllerDelegate,
                                      public CRDocumentViewerDelegate,
                                      public CRModuleRootControllerProtocol {
public:
    static constexpr const char* kDocumentationModule = "DocumentationModule";
    static constexpr const char* kConfirmationModule = "ConfirmationModule";
    static constexpr const char* kNoticesModule = "NoticesModule";
    static constexpr const char* kMemoModule = "MemoModule";
    static constexpr std::int64_t kFolderTreeWidth = 320;

    struct Services {
        CRDocumentScreenServices screens;
        CRCustomSplitViewController::Services splitView;
        // The details pane (the document browser's grid); none: the screen's
        // own list of the active folder's documents.
        std::function<std::shared_ptr<ui::ViewController>(
            const std::shared_ptr<CRDocumentSplitViewController>& split,
            const std::shared_ptr<CRDocumentViewControllerConfigurator>& configurator,
            const std::shared_ptr<CRDocumentManager>& manager)>
            makeDocumentGrid;
        // Collapses the grid's recent-searches list (none: nothing to collapse).
        std::function<void(ui::ViewController& grid)> minimizeRecentSearches;
        // Starts a search in the grid.
        std::function<void(ui::ViewController& grid, const std::string& text)> activateSearch;
    };

    explicit CRDocumentSplitViewController(Services services);
    ~CRDocumentSplitViewController() override;
    const char* typeName() const override { return "CRDocumentSplitViewController"; }

    const std::string& restorationIdentifier() const { return m_restorationIdentifier; }
    void setRestorationIdentifier(std::string identifier) { m_restorationIdentifier = std::move(identifier); }
    // Made by the screen factory after the restoration identifier is set.
    void configure();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void updateTraitCollection() override;
    // A folder's documents are shown (a folder without subfolders is active).
    bool keepsDetailsWhenCompact() const override;
    // The pane's moves: on a phone the bar follows what fills the screen.
    void contentsPaneDidMove() override;
    void updateColorScheme() override;

    std::uint64_t moduleViewModeForModule();
    void switchViewToViewMode(std::uint64_t mode, std::function<void()> completion = {});
    void recentItemsAction();
    void configureToolbarItems();
    void updateTitleView();
    void closeUnnecessaryViewController();

    // What links, favourites and the home screen open here.
    void openDocument(Document& document, const std::optional<std::string>& searchText, std::optional<std::int64_t> page,
                      const std::optional<std::string>& chapterName, const std::optional<std::string>& chapterId,
                      const std::optional<std::string>& chapterFileName);
    void openFolders(const std::optional<std::vector<Folder*>>& folders, std::optional<std::int64_t> viewMode,
                     const std::optional<std::string>& searchText);
    // A document target (its viewer at the page or chapter) or a folder target.
    void openWithModuleObject(const std::shared_ptr<CRModuleObject>& moduleObject) override;

    // The document screens' calls.
    void didSelectDocumentVersion(DocumentVersion& version, ui::NavigationController* navigationController,
                                  const std::shared_ptr<ui::View>& view, const std::string& searchText) override;
    void didSelectDetailDocument(Document& document, const std::optional<ui::Image>& icon) override;
    void executeConfirmDocument(Document& document) override;
    void showConfirmationAlertForDocument(Document& document);
    void didOpenVersion(DocumentVersion&) override {}
    void didCloseVersion(DocumentVersion&) override {}
    void confirmDocument(Document& document) override { showConfirmationAlertForDocument(document); }

    // The parts, for the hosts and tests.
    const std::shared_ptr<CRFolderViewController>& folderViewController() const { return m_folderViewController; }
    const std::shared_ptr<ui::ViewController>& documentGridViewController() const { return m_grid; }
    const std::shared_ptr<DetailDocumentViewController>& detailDocumentViewController() const { return m_detail; }
    const std::shared_ptr<CRDocumentManager>& documentManager() const { return m_documentManager; }
    const std::shared_ptr<CRDocumentViewer>& documentViewer() const { return m_documentViewer; }
    const std::shared_ptr<CRDocumentViewControllerConfigurator>& configurator() const { return m_configurator; }
    std::uint64_t prevViewMode() const { return m_prevViewMode; }
    const std::shared_ptr<ui::BarButtonItem>& recentItemsButton() const { return m_recentItemsButton; }
    // The view mode's title; on a phone whose screen a folder's documents
    // fill, that folder's name.
    std::string titleText() const;
    // On a phone: the documents fill the screen, the folder tree is closed.
    bool showsDocumentsAlone() const;
    // On a phone: the folder tree fills the screen.
    bool showsFolderTreeAlone() const;

private:
    void configureDocumentSplitViewController();
    void storeViewMode(std::uint64_t mode);
    void noteOpened(Document& document);
    void observeSettings();
    void reactToViewModeSetting(const std::string& key, std::int64_t oldValue, std::int64_t newValue);
    void updateRecentItemButtonColor();
    void updateUTCTimeButton();
    // After the pane has moved: the bar's title and its way back to the folders.
    void scheduleCompactBarUpdate();
    bool isConfirmationModule() const { return m_restorationIdentifier == kConfirmationModule; }
    std::shared_ptr<CRDocumentSplitViewController> self();

    Services m_services;
    std::string m_restorationIdentifier;
    std::shared_ptr<CRFolderViewController> m_folderViewController;
    std::shared_ptr<ui::ViewController> m_grid;
    std::shared_ptr<DetailDocumentViewController> m_detail;
    std::shared_ptr<CRDocumentViewer> m_documentViewer;
    std::shared_ptr<CRDocumentManager> m_documentManager;
    std::shared_ptr<CRDocumentViewControllerConfigurator> m_configurator;
    std::uint64_t m_prevViewMode = 0;
    std::shared_ptr<ui::BarButtonItem> m_recentItemsButton, m_utcTimeButton, m_foldersBackButton;
    std::shared_ptr<CRUTCTimeView> m_utcTimeView;
    bool m_configured = false;
    std::vector<base::ObserverToken> m_settingObservers;
    base::ObserverToken m_activeFolderObserver;
    base::ObserverToken m_utcTimeObserver;
    std::vector<base::ObserverToken> m_connectionObservers;
};

} // namespace corvane
