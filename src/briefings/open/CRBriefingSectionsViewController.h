#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/SequenceChecker.h"
#include "briefings/open/BriefingDetailViewController.h"
#include "briefings/open/CRBriefingOpenServices.h"
#include "briefings/web/BriefingCorvaneHandlerJS20Delegate.h"
#include "store/ObjectID.h"
#include "ui/SearchBarDelegate.h"
#include "ui/SearchController.h"
#include "ui/TableView.h"
#include "ui/ViewController.h"

namespace ui {
class Button;
class Label;
class StackView;
} // namespace ui

namespace corvane {

class Briefing;
class BriefingDocument;
class BriefingSection;
class CRBriefingSearchResultsController;
class CRBriefingSplitViewController;
class CRBriefingWebFormViewController;

// The contents of an open briefing: its sections in the groups of the
// briefing definition's mapping (by group id, then section id), each group
// opened and closed by a tap on its header and all closed when the list is
// built. A tap on a section shows it beside the list: a "Web" section (or
// one without a viewer kind) in the one section-page viewer the list keeps
// for all of them, a "PDF" section in the PDF viewer at its first page,
// anything else as the briefing's summary. The same section tapped again
// shows the summary.
//
// The search field above the list searches the documents of every
// section: while it is in use the list gives way to the sections found,
// which open with the term marked in their page; its Cancel, shown once the
// field is in use, brings the contents back.
//
// A page's activateSection is applied half a second later, on the main
// queue, opening the group where needed and handing the anchor to the
// section-page viewer. A name that no section has changes nothing.
//
// The briefing is held by object id and looked up at every use; a briefing
// that has gone shows the summary's warning. Main thread only.
class CRBriefingSectionsViewController : public ui::ViewController,
                                         public ui::TableViewDataSource,
                                         public ui::TableViewDelegate,
                                         public ui::SearchBarDelegate,
                                         public CRBriefingContentsViewControllerProtocol,
                                         public CRBriefingContentsOpening {
public:
    CRBriefingSectionsViewController(CRBriefingOpenServices services, std::weak_ptr<CRBriefingSplitViewController> split);
    const char* typeName() const override { return "CRBriefingSectionsViewController"; }

    // Generates the sections of a briefing opened for the first time (with
    // its notes) and refreshes its temporary folder; the same briefing again
    // only refreshes the folder.
    void setBriefing(Briefing& briefing);
    Briefing* briefing() const;

    void loadView() override;
    void viewDidLoad() override;

    // ---- the groups
    std::size_t groupCount() const { return m_groups.size(); }
    bool isGroupCollapsed(std::size_t group) const;
    void toggleSection(std::size_t group);
    void openSection(std::size_t group);

    // ---- selection
    void selectSectionAtIndexPath(ui::IndexPath ip);
    void loadDetailsForIndexPath(ui::IndexPath ip);
    void openDetailViewController();
    // The "Briefing Info" button above the list: the summary, also where one
    // column shows the contents alone.
    void showDetailView();
    bool briefingSummaryIsOpen() const { return m_summaryOpen; }
    std::optional<ui::IndexPath> currentSelectedIndexPath() const { return m_selected; }
    void openBriefingDocument(const BriefingDocument& document) override;
    void activateSectionAnchorName(const std::string& sectionName,
                                   const std::optional<std::string>& anchorName) override;
    // A section found by a search: opened with `term` marked in its page.
    void openSearchHit(BriefingSection& section, const std::string& term);
    const std::shared_ptr<CRBriefingSearchResultsController>& searchResultsController() const { return m_results; }
    bool showsSearchResults() const { return m_showingResults; }
    void showSearchResults(bool show);
    const std::shared_ptr<CRBriefingWebFormViewController>& cachedWebDetailsController() const { return m_webViewer; }
    // Another crew device's form values were written into `document` (an
    // ArincDocument): a shown web section with that document makes its page
    // again. Bursts give one reload at once and one when they have settled.
    void dittoCollectionDidUpdate(const void* document);

    // ---- table
    int numberOfSectionsInTableView(ui::TableView&) override;
    int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;
    std::shared_ptr<ui::View> tableViewViewForHeaderInSection(ui::TableView&, int section) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;
    bool tableViewCanEditRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return false; }

    // ---- search
    // Cancel shows while the field is in use or a search is on screen.
    void searchBarTextDidBeginEditing(ui::SearchBar&) override;
    void searchBarTextDidChange(ui::SearchBar&, const std::string& text) override;
    void searchBarTextDidEndEditing(ui::SearchBar&) override;
    void searchBarCancelButtonClicked(ui::SearchBar&) override;

private:
    struct Group {
        std::int32_t groupID = 0;
        std::string title;
        std::vector<store::ObjectID> sections;
        bool collapsed = true;
    };
    void rebuildGroups();
    BriefingSection* sectionAt(ui::IndexPath ip) const;
    std::optional<ui::IndexPath> indexPathOfSection(const BriefingSection& section) const;
    std::shared_ptr<ui::ViewController> detailsViewControllerForBriefingSection(BriefingSection& section);
    std::shared_ptr<ui::ViewController> createDetailViewController();
    void updateNavigationTitle();
    void configureSearch();
    void showSummary(bool markOpen);
    void updateSummaryHighlight();
    void reloadWebSection();

    CRBriefingOpenServices m_services;
    std::weak_ptr<CRBriefingSplitViewController> m_split;
    store::ObjectID m_briefingID;
    std::vector<Group> m_groups;
    std::optional<ui::IndexPath> m_selected;
    std::shared_ptr<ui::TableView> m_table;
    std::shared_ptr<CRBriefingWebFormViewController> m_webViewer;
    std::shared_ptr<ui::StackView> m_container;
    std::shared_ptr<ui::SearchController> m_search;
    std::shared_ptr<ui::Button> m_summaryButton;
    bool m_summaryOpen = false;
    base::ObserverToken m_themeObserver;
    base::ObserverToken m_peerSyncObserver;
    bool m_reloadingPage = false;
    std::uint64_t m_reloadRetry = 0;
    std::shared_ptr<CRBriefingSearchResultsController> m_results;
    bool m_showingResults = false;
    // The term the next section opened is marked with (a search hit's).
    std::optional<std::string> m_searchTerm;
    base::SequenceChecker m_sequence{"CRBriefingSectionsViewController"};
};

} // namespace corvane
