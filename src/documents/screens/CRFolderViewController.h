/*
 * Brings a table, its collapsible section headers, the store's change callbacks and the split view
 * pane together in one controller, so that the table's questions and the store's changes meet on
 * the same section state. That state is a vector of SectionInfo, the number of the open section
 * and an optional open row. Folders are remembered as store object ids and handed around as Folder
 * pointers only in arguments and results. Services arrive through the constructor, while the
 * document manager, the configurator and the split view are set afterwards and start out null.
 */
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/CRCustomSplitViewController.h"
#include "base/ObserverToken.h"
#include "documents/screens/CRContextMenuDocumentHandler.h"
#include "documents/screens/CRDocumentScreenServices.h"
#include "documents/screens/CRSectionHeaderView.h"
#include "store/FetchedResultsController.h"
#include "store/ObjectID.h"
#include "ui/IndexPath.h"
#include "ui/TableView.h"
#include "ui/ViewController.h"

namespace corvane {

// Forward declarations are enough because these types appear below only behind pointers,
// references and shared pointers; a source file that calls their members has to include their
// headers.
class CRDocumentManager;
class CRDocumentViewControllerConfigurator;
class Document;
class Folder;

// The state of one collapsible folder section.
struct SectionInfo {
    bool open = false;
    // The height of each subfolder row.
    std::vector<double> rowHeights;
    // An id rather than a Folder pointer, so an entry can outlast the loaded object without
    // dangling. It is empty until a folder is assigned.
    std::optional<store::ObjectID> folder;
    // Shared, so the entry keeps its header view alive; a copied SectionInfo refers to the same
    // view, not to a second one.
    std::shared_ptr<CRSectionHeaderView> headerView;

    bool isEqualToSectionInfo(const SectionInfo& other, store::ManagedObjectContext& context) const;
};

// The folder tree in the contents pane of the documentation split view: a
// stack of folder lists. The root list shows every root folder of the
// module's tree as a collapsible section; a deeper list shows one folder as
// its only, open section. Choosing a folder makes it the document manager's
// active folder; when another screen changes the active folder or document,
// the stack is rebuilt down to that folder.
class CRFolderViewController : public ui::ViewController,
                               public ui::TableViewDataSource,
                               public ui::TableViewDelegate,
                               public CRSectionHeaderViewDelegate,
                               public store::FetchedResultsControllerDelegate,
                               public CRContainingFolderOpener,
                               public CRCustomPaneViewControllerProtocol {
public:
    // Stands for "no section is open". It lies beyond any int section number the table can pass
    // in. Test for it before indexing or narrowing: cut down to a 32-bit int, INT64_MAX becomes
    // -1.
    static constexpr std::int64_t kNoSection = INT64_MAX;
    static constexpr double kRowHeight = 60;

    explicit CRFolderViewController(CRDocumentScreenServices services);
    ~CRFolderViewController() override;
    const char* typeName() const override { return "CRFolderViewController"; }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void traitCollectionDidChange(const ui::TraitCollection& previous) override;

    // Set by the host before the list is shown.
    const std::shared_ptr<CRDocumentManager>& documentManager() const { return m_documentManager; }
    void setDocumentManager(std::shared_ptr<CRDocumentManager> manager);
    const std::shared_ptr<CRDocumentViewControllerConfigurator>& documentViewControllerConfigurator() const {
        return m_configurator;
    }
    void setDocumentViewControllerConfigurator(std::shared_ptr<CRDocumentViewControllerConfigurator> configurator) {
        m_configurator = std::move(configurator);
    }
    // Held weakly, so the list doesn't keep the split view controller alive.
    void setSplitViewControllerDelegate(const std::weak_ptr<CRCustomSplitViewControllerProtocol>& delegate) override {
        m_splitDelegate = delegate;
    }
    // Null when no delegate was set or it has since been destroyed, so test the result. The
    // returned pointer keeps the delegate alive while the caller holds it.
    std::shared_ptr<CRCustomSplitViewControllerProtocol> splitViewControllerDelegate() const override {
        return m_splitDelegate.lock();
    }

    // Navigation.
    void openFolder(Folder* folder);
    // True in every state, even before a document manager is set, so it says nothing about whether
    // a particular document has a folder to open.
    bool canOpenContainingFolder() const override { return true; }
    void openContainingFolderForDocument(Document& document) override;
    void openFolderForTotalFolderPath(Folder* folder);
    static std::vector<std::string> resourceComponentsOfFolder(const Folder* folder);
    void openFolderPathArray(const std::vector<Folder*>& path);
    std::shared_ptr<CRFolderViewController> folderViewControllerForFolder(Folder* folder);
    // The raw pointer keeps nothing alive, unlike the shared one from
    // folderViewControllerForFolder, so it shouldn't be stored.
    CRFolderViewController* rootFolderViewController() const;
    void refreshCurrentFolder();

    // Sections.
    void openSectionAtIndex(std::int64_t section, ui::TableViewRowAnimation animation);
    void closeSectionAtIndex(std::int64_t section, ui::TableViewRowAnimation animation);
    void openSingleRootFolder();
    std::vector<Folder*> subfoldersForFolder(Folder& folder);
    void sectionHeaderViewDidSelectSectionIndex(CRSectionHeaderView& header, std::int64_t section) override;
    void sectionHeaderViewDidOpenSectionIndex(CRSectionHeaderView& header, std::int64_t section);
    void sectionHeaderViewDidCloseSectionIndex(CRSectionHeaderView& header, std::int64_t section);
    void informDelegateAboutChangeToPreviousFolder();
    void updateTitle();
    void updateToolbar();
    // On a phone held upright the list covers the screen: a folder that holds
    // only documents gives the screen to them (the documents' contents button
    // brings the list back).
    void showDocumentsOfFolderWhenCompact(const Folder* folder);
    void updateViewTheme();

    // Table.
    int numberOfSectionsInTableView(ui::TableView& table) override;
    int tableViewNumberOfRowsInSection(ui::TableView& table, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) override;
    bool tableViewCanEditRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return false; }
    std::optional<double> tableViewHeightForRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) override;
    std::shared_ptr<ui::View> tableViewViewForHeaderInSection(ui::TableView& table, int section) override;
    // Headers share the row height and keep it whether their section is open or closed: three
    // sections take 3 × 60 = 180 for headers alone, and opening one adds only its rows.
    std::optional<double> tableViewHeightForHeaderInSection(ui::TableView&, int) override { return kRowHeight; }
    void tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) override;

    // Store changes.
    void controllerWillChangeContent(store::FetchedResultsController&) override;
    void controllerDidChangeSection(store::FetchedResultsController&, const store::SectionInfo&, std::size_t,
                                    store::ResultsChangeType) override;
    void controllerDidChangeContent(store::FetchedResultsController&) override;

    // State, for the hosts and tests.
    ui::TableView& tableView() { return *m_table; }
    bool isFolderRootController() const { return m_isFolderRootController; }
    // Changes the flag and nothing else: no reload or new fetch follows, so set it before the code
    // that reads it runs.
    void setIsFolderRootController(bool root) { m_isFolderRootController = root; }
    const std::optional<std::string>& currentFolderID() const { return m_currentFolderID; }
    std::int64_t openSectionIndex() const { return m_openSectionIndex; }
    const std::optional<ui::IndexPath>& openIndexPath() const { return m_openIndexPath; }
    // Hands out the list's own vector, so edits by the caller change the list. Don't hold
    // references to its elements across a rebuild, which can invalidate them.
    std::vector<SectionInfo>& sectionInfoArray();
    Folder* folderOfSection(std::int64_t section);
    // The predicate text is the return value and its values travel through the vector, so the two
    // have to be passed on together.
    std::string fetchPredicateFormat(std::vector<store::Value>& arguments) const;

private:
    std::shared_ptr<store::FetchedResultsController> fetchedResultsController();
    std::vector<Folder*> sectionFolders();
    Folder* resolve(const std::optional<store::ObjectID>& id) const;
    void lastOpenSectionForFolderViewController(CRFolderViewController& list, const std::vector<Folder*>& path);
    // Takes the stack by value and returns a new one, so the caller's vector stays as it was until
    // the result is adopted.
    std::vector<std::shared_ptr<ui::ViewController>> createFolderViewControllers(
        const std::vector<Folder*>& path, std::vector<std::shared_ptr<ui::ViewController>> lists);
    void selectLastFolderInArray(const std::vector<Folder*>& path,
                                 const std::vector<std::shared_ptr<ui::ViewController>>& lists);
    void openFolderViewControllerForFolder(const std::vector<Folder*>& path,
                                           std::vector<std::shared_ptr<ui::ViewController>> lists);
    bool navigationStackHasMoreThanOneList() const;
    std::size_t listsInStack() const;
    bool isModuleOn(const std::string& name) const;
    std::shared_ptr<CRFolderViewController> self();

    CRDocumentScreenServices m_services;
    std::shared_ptr<ui::TableView> m_table;
    std::weak_ptr<CRCustomSplitViewControllerProtocol> m_splitDelegate;
    std::optional<std::string> m_currentFolderID;
    std::optional<store::ObjectID> m_currentFolder;
    std::shared_ptr<store::FetchedResultsController> m_fetchedResultsController;
    // The counts of this list's headers and rows, made together.
    CRFolderCountContexts m_countContexts;
    std::vector<SectionInfo> m_sectionInfoArray;
    // Starts false, so the empty array of a new list isn't mistaken for a library without folders.
    bool m_sectionsValid = false;
    // A position, not an identity: with section 2 open, a folder inserted at 0 moves the open one
    // to 3, and this number has to follow.
    std::int64_t m_openSectionIndex = kNoSection;
    std::optional<ui::IndexPath> m_openIndexPath;
    std::shared_ptr<CRDocumentManager> m_documentManager;
    std::shared_ptr<CRDocumentViewControllerConfigurator> m_configurator;
    // Stores ids, so a hit still has to be resolved to objects, and an entry goes stale once that
    // folder's children change.
    std::map<std::string, std::vector<store::ObjectID>> m_subfoldersCache;
    bool m_isFolderRootController = false;
    bool m_openFolderIsAlreadySelected = false;
    base::ObserverToken m_themeObserver, m_confirmObserver, m_activeFolderObserver, m_activeDocumentObserver;
};

} // namespace corvane
