#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/ui/CRContextMenu.h"
#include "app/ui/CRCustomSplitViewController.h"
#include "app/ui/CRSortPopUpViewController.h"
#include "app/ui/CRTableViewCell.h"
#include "base/ObserverToken.h"
#include "base/Result.h"
#include "core/services/CRContainerPaths.h"
#include "eforms/bridge/CREFormAction.h"
#include "eforms/screens/EReportViewCell.h"
#include "store/ObjectID.h"
#include "ui/SearchBarDelegate.h"
#include "ui/TableViewDataSource.h"
#include "ui/TableViewDelegate.h"
#include "ui/ViewController.h"

namespace store {
class ManagedObjectContext;
}

namespace ui {
class BarButtonItem;
class SearchBar;
class TableView;
} // namespace ui

namespace corvane {

class CRThemeManager;

class CRContextMenuController;
class CREFormsManager;
class CREFormsSynchronizationAvailability;
class CREReportsSortController;
class CRPContextMenuEFormsHandler;
class CRSynchronizationManager;
class CRPreferences;
class EReport;
class EReportState;

// Where the list hands a form to be filled or read: the eForm editor
// implements it. The list has made the draft of a template already; the
// record is in the list's context.
class CREFormsEditorOpener {
public:
    virtual ~CREFormsEditorOpener() = default;
    virtual void openEditorForEReport(const store::ObjectID& report, ui::ViewController& presenter) = 0;
    // Whether a form is open in the editor now.
    virtual bool isEditorShown() const { return false; }
};

// What the eForms list reaches outside itself.
struct CREFormsListServices {
    // Required: the settings (view mode, sort, search switches).
    CRPreferences* preferences = nullptr;
    // Required: the main context whose eReports are listed.
    std::shared_ptr<store::ManagedObjectContext> context;
    // Required: the container (a new draft's page scripts come from its
    // bundle; an export goes into its transfer area).
    CRContainerPaths paths;
    // The identities (crUIID) of the eForms whose field text holds the
    // search text, from the full-text index (none: the search looks at the
    // names and remarks only).
    std::function<std::set<std::string>(const std::string& text)> searchFieldText;
    // Renews a form's entry in the full-text index after its fields changed:
    // the old entry goes and the eForms indexer runs (none: the index keeps
    // the old text until it is next built).
    std::function<void(const std::string& crUIID)> renewIndexEntry;
    // Runs the eForms synchronisation (none: pulling does nothing).
    std::function<void()> synchronize;
    // The synchronisation's state: the list is read again when a run ends,
    // which may have sent, added or withdrawn forms (none: it is not).
    std::shared_ptr<CRSynchronizationManager> synchronizationState;
    // The editor (none: the forms are listed but not opened).
    std::shared_ptr<CREFormsEditorOpener> editor;
    // The theme's style sheet written as "corvane.css" next to a new draft's page.
    std::function<std::string()> cssThemes;
    // The app's themes, whose current one colours the list, its rows and its
    // sheets (none: they keep the platform's colours).
    std::shared_ptr<CRThemeManager> themeManager;
    // Tells the crew in passing, as a snackbar does (none: not told).
    std::function<void(const std::string& text, bool success)> showSnackbar;
    // Whether a synchronisation could start now: a form sent while the
    // operator asks for immediate upload and none can start is said to wait
    // (none: the list cannot tell, and says nothing of it).
    std::shared_ptr<CREFormsSynchronizationAvailability> synchronizationAvailability;

    base::Result<void> verify() const;
};

// The eForms list: the eReports of the store in sections by state (templates
// first), restricted to the view mode ("eFormsCurrentView": all, grouped,
// drafts, outbox), sorted by the eForms sort, filtered by a search for a
// field's text, a name or a remark. A filter button opens the filter sheet.
// Opening a template makes a new draft ("1 saved", never saved yet) with the
// template's archive unpacked into its working folder and its own archive
// written, and hands it to the editor; any other form that can be opened
// goes to the editor as it is. Main thread.
class CREFormsListViewController : public ui::ViewController,
                                   public ui::TableViewDataSource,
                                   public ui::TableViewDelegate,
                                   public ui::SearchBarDelegate,
                                   public CRSortObserver,
                                   public CRTableViewCellDelegate,
                                   public CRContextMenuDefaultHandlerDelegate,
                                   public CRCustomPaneViewControllerProtocol {
public:
    static constexpr const char* kRowIdentifier = "eforms.row";
    static constexpr const char* kRemarkMenuItem = "cEditEFormRemark";
    static constexpr const char* kExportMenuItem = "cEditEFormExportToTransfer";

    struct Row {
        store::ObjectID id;
        std::string crUIID, title, detail, state;
        // What the row's cell shows, read with the row.
        EReportViewCell::Facts facts;
        std::optional<ui::Image> icon;
        // A template that came with or after the last synchronisation's start.
        bool isNew = false;
    };
    struct Section {
        std::string state;
        std::vector<Row> rows;
    };

    static base::Result<std::shared_ptr<CREFormsListViewController>> create(CREFormsListServices services);
    ~CREFormsListViewController() override;
    const char* typeName() const override { return "CREFormsListViewController"; }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    // A phone turned or a window resized: the bar follows.
    void traitCollectionDidChange(const ui::TraitCollection& previous) override;
    // Editing reaches the table, where rows are chosen for deletion.
    void setEditing(bool editing, bool animated) override;

    // The theme's colours on the view, the table and the search field.
    void updateColorScheme();
    // Rebuilds the sections from the store.
    void reloadList();
    const std::vector<Section>& sections() const { return m_sections; }
    void setSearchText(const std::string& text);
    // Opens the form of a row (a template: its new draft); answers the record opened.
    std::optional<store::ObjectID> openEReport(const store::ObjectID& report);
    // The draft of a template: a new record with the template's identity and
    // name, its archive unpacked into the draft's working folder and zipped as
    // the draft's own. None when the template's archive is missing or cannot
    // be unpacked (nothing is left behind then).
    static EReport* createDraftFromTemplate(const CRContainerPaths& paths, EReport& templateReport,
                                            store::ManagedObjectContext& context, const std::string& cssThemes);
    void showFilters();
    // A form is open in the editor (a link or a favourite then opens no other).
    bool webFormViewControllerIsAlreadyShown() const { return m_services.editor && m_services.editor->isEditorShown(); }
    // An alert of what could not be done: the error's title and what failed.
    static void showFailure(const base::Error& error);
    // How the list's alerts of what waits are shown; by default in an alert window of their own.
    void setShowAlert(std::function<void(const std::string& title, const std::string& message)> show) {
        m_showAlert = std::move(show);
    }

    // The template chosen in the module's contents pane, shared with the other lists of the tab.
    const std::shared_ptr<CREFormsManager>& eFormsManager() const { return m_manager; }
    void setEFormsManager(std::shared_ptr<CREFormsManager> manager);
    // The view "Grouped eForms": only the forms of the active template (none
    // chosen: only forms without a template), titled by the template.
    bool isSingleEFormMode() const { return m_singleEFormMode; }
    void setIsSingleEFormMode(bool on);
    // The add button: in the grouped view a new draft of the active
    // template, elsewhere the template picker.
    void addEformAction();
    // The records the crew may delete (`deletable`) or open, as listed now.
    std::vector<store::ObjectID> selectableEReports(bool deletable) const;
    // Deletes the rows selected in edit mode; the first failure is answered.
    base::Result<void> deleteSelectedRows();
    // The picker of a new form's template, presented by the add button (none while not shown).
    const std::shared_ptr<ui::ViewController>& eFormTemplateViewController() const { return m_templatePicker; }
    const std::shared_ptr<ui::BarButtonItem>& addEformButton() const { return m_addButton; }
    // Told when the rows selected in edit mode change (the split view's buttons).
    void setSelectionChanged(std::function<void()> changed) { m_selectionChanged = std::move(changed); }

    // The context menu of a row (a long press): remark, transfer export, favourite.
    void executeLongPressForCell(CRTableViewCell& cell) override;
    void didCloseContextMenu(CRContextMenu& menu) override;
    const std::shared_ptr<CRContextMenuController>& contextMenu() const { return m_contextMenu; }
    // The remark sheet of a form; a changed remark is saved and indexed again.
    void editRemarkForEForm(const store::ObjectID& report);
    base::Result<void> setRemarkForEForm(const store::ObjectID& report, const std::string& remark);
    // The menu's entries for the form of a row (without the favourite item).
    std::vector<std::pair<std::string, std::string>> eFormsMenuItems(const store::ObjectID& report) const;
    void handleMenuAction(const store::ObjectID& report, const std::string& identifier);
    // The troubleshooting copy: the form's working folder zipped under its
    // server path (extension "zip", its folders made) in the transfer area,
    // replacing an earlier copy in one step; the temporary archive goes in
    // every case.
    static base::Result<void> exportEFormToTransfer(const CRContainerPaths& paths, const store::ObjectID& report,
                                                    store::ManagedObjectContext& context);

    void setSplitViewControllerDelegate(const std::weak_ptr<CRCustomSplitViewControllerProtocol>& delegate) override;
    std::shared_ptr<CRCustomSplitViewControllerProtocol> splitViewControllerDelegate() const override {
        return m_split.lock();
    }
    // Deletes a form the crew may delete, with its files. Its files are set
    // aside until the store has forgotten it: when that save fails the
    // record and its files are as they were, and the error says so.
    base::Result<void> deleteEReport(const store::ObjectID& report);

    // The editor's end, as its delegate hears it: save and send run the state
    // writer (send first writes the archive), cancel deletes a draft that was
    // never saved, copy makes a separate draft from the form's working folder
    // and opens it. An error when nothing could be written; the record is
    // then as it was.
    base::Result<void> finishEditingWithAction(const store::ObjectID& report, CREFormAction action);
    // A draft's working folder as its archive holds it (its last save), for
    // an edit that was cancelled after the page kept the crew's entries.
    void restoreWorkingFolderFromArchive(const EReport& report) const;
    // The state writer: the form's archive is rewritten first (a failure
    // stops it, so a stale archive is never saved or sent), then
    // submittedDate, the history mark, the index flag, the state (a template
    // takes the new state; any other form keeps "2 submitted" and "3 sent")
    // and updateDate_, and the context is saved.
    static base::Result<void> saveEReport(const CRContainerPaths& paths, EReport& report, const EReportState& stateObject,
                                          const std::string& newState, store::ManagedObjectContext& context);

    int numberOfSectionsInTableView(ui::TableView&) override { return int(m_sections.size()); }
    int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) override;
    std::optional<std::string> tableViewTitleForHeaderInSection(ui::TableView&, int section) override;
    // 70 points; 80 on a phone held upright, where the details wrap.
    std::optional<double> tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
    std::optional<std::string> tableViewTitleForFooterInSection(ui::TableView&, int section) override;
    std::optional<ui::IndexPath> tableViewWillSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) override;
    void tableViewDidDeselectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) override;
    bool tableViewCanEditRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;
    // The row's delete (a swipe): the form goes; a failure is shown.
    void tableViewCommitEditingStyle(ui::TableView&, ui::TableViewCellEditingStyle style, ui::IndexPath ip) override;

    void searchBarTextDidChange(ui::SearchBar&, const std::string& text) override;
    void searchBarSearchButtonClicked(ui::SearchBar& bar) override;
    void searchBarCancelButtonClicked(ui::SearchBar& bar) override;

    void sortDidChangeSortOrderViewColumn(const std::string& sortColumn, std::uint64_t sortOrder,
                                          const std::string& viewColumn) override;

    ui::TableView& tableView() { return *m_table; }
    const std::shared_ptr<store::ManagedObjectContext>& context() const { return m_services.context; }
    ui::SearchBar& searchBar() { return *m_searchBar; }

protected:
    explicit CREFormsListViewController(CREFormsListServices services);
    std::string viewMode() const;
    const CREFormsListServices& services() const { return m_services; }
    // Whether the list holds a form of this state and template.
    virtual bool listsEReport(const std::string& state, const std::optional<std::string>& guid) const;
    virtual bool showsSectionHeaders() const;
    virtual bool showsSearch() const { return true; }
    // A row chosen outside edit mode.
    virtual void didSelectEReport(const store::ObjectID& report);
    // The navigation bar's items.
    virtual void configureToolbarItems();
    virtual void updateTitle();
    // What the cell shows beyond the record: the list's own choices.
    virtual void configureCell(EReportViewCell& cell, const Row& row);
    // Where the editor is shown from: the split view's navigation when there is one.
    ui::ViewController& editorPresenter();
    // A phone held upright (compact width, regular height), where one pane shows at a time.
    bool isUpright() const;

private:
    // The row drawn at `ip`, or none for a place the list does not hold.
    const Row* rowAt(ui::IndexPath ip) const;
    // Hands `read` the active template's record on the context's queue; not
    // called while none is chosen or once it has gone.
    void readActiveTemplate(const std::function<void(const EReport&)>& read) const;
    base::Result<void> exportEForm(const store::ObjectID& report);
    // A form has gone to the outbox: the crew hear so and, when it cannot go
    // up at once although the operator asks for that, why it waits.
    void tellSentToOutbox();

    CREFormsListServices m_services;
    std::shared_ptr<CREReportsSortController> m_sort;
    std::shared_ptr<ui::TableView> m_table;
    std::shared_ptr<ui::SearchBar> m_searchBar;
    std::string m_searchText;
    std::vector<Section> m_sections;
    std::string m_shownViewMode;
    base::ObserverToken m_syncObservation;
    base::ObserverToken m_themeObservation;
    std::shared_ptr<CREFormsManager> m_manager;
    base::ObserverToken m_managerObservation;
    bool m_singleEFormMode = false;
    // The active template's identity while one is chosen (itself possibly none).
    std::optional<std::optional<std::string>> m_activeGuid;
    std::weak_ptr<CRCustomSplitViewControllerProtocol> m_split;
    std::shared_ptr<ui::BarButtonItem> m_addButton;
    std::shared_ptr<ui::ViewController> m_templatePicker;
    std::function<void()> m_selectionChanged;
    std::shared_ptr<CRContextMenuController> m_contextMenu;
    std::shared_ptr<CRPContextMenuEFormsHandler> m_contextMenuHandler;
    std::function<void(const std::string&, const std::string&)> m_showAlert;
};

} // namespace corvane
