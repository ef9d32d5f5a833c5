#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/ui/CRSortPopUpViewController.h"
#include "base/ObserverToken.h"
#include "base/Result.h"
#include "eforms/bridge/CREFormAction.h"
#include "store/ObjectID.h"
#include "ui/SearchBarDelegate.h"
#include "ui/TableViewDataSource.h"
#include "ui/TableViewDelegate.h"
#include "ui/ViewController.h"

namespace store {
class ManagedObjectContext;
}

namespace ui {
class SearchBar;
class TableView;
} // namespace ui

namespace corvane {

class CREReportsSortController;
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
};

// What the eForms list reaches outside itself.
struct CREFormsListServices {
    // Required: the settings (view mode, sort, search switches).
    CRPreferences* preferences = nullptr;
    // Required: the main context whose eReports are listed.
    std::shared_ptr<store::ManagedObjectContext> context;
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
                                   public CRSortObserver {
public:
    static constexpr const char* kRowIdentifier = "eforms.row";

    struct Row {
        store::ObjectID id;
        std::string crUIID, title, detail, state;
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
    static EReport* createDraftFromTemplate(EReport& templateReport, store::ManagedObjectContext& context,
                                            const std::string& cssThemes);
    void showFilters();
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
    // The state writer: the form's archive is rewritten first (a failure
    // stops it, so a stale archive is never saved or sent), then
    // submittedDate, the history mark, the index flag, the state (a template
    // takes the new state; any other form keeps "2 submitted" and "3 sent")
    // and updateDate_, and the context is saved.
    static base::Result<void> saveEReport(EReport& report, const EReportState& stateObject, const std::string& newState,
                                          store::ManagedObjectContext& context);

    int numberOfSectionsInTableView(ui::TableView&) override { return int(m_sections.size()); }
    int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) override;
    std::optional<std::string> tableViewTitleForHeaderInSection(ui::TableView&, int section) override;
    std::optional<std::string> tableViewTitleForFooterInSection(ui::TableView&, int section) override;
    std::optional<ui::IndexPath> tableViewWillSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) override;
    bool tableViewCanEditRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;
    // The row's delete (a swipe): the form goes; a failure is shown.
    void tableViewCommitEditingStyle(ui::TableView&, ui::TableViewCellEditingStyle style, ui::IndexPath ip) override;

    void searchBarTextDidChange(ui::SearchBar&, const std::string& text) override;
    void searchBarSearchButtonClicked(ui::SearchBar& bar) override;
    void searchBarCancelButtonClicked(ui::SearchBar& bar) override;

    void sortDidChangeSortOrderViewColumn(const std::string& sortColumn, std::uint64_t sortOrder,
                                          const std::string& viewColumn) override;

    ui::TableView& tableView() { return *m_table; }
    ui::SearchBar& searchBar() { return *m_searchBar; }

private:
    explicit CREFormsListViewController(CREFormsListServices services);
    std::string viewMode() const;

    CREFormsListServices m_services;
    std::shared_ptr<CREReportsSortController> m_sort;
    std::shared_ptr<ui::TableView> m_table;
    std::shared_ptr<ui::SearchBar> m_searchBar;
    std::string m_searchText;
    std::vector<Section> m_sections;
    std::string m_shownViewMode;
    base::ObserverToken m_syncObservation;
};

} // namespace corvane
