#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/ObserverToken.h"
#include "base/Result.h"
#include "base/SequenceChecker.h"
#include "briefings/screens/BriefingTableViewCell.h"
#include "briefings/screens/CRBriefingUpdatesViewController.h"
#include "core/services/CRContainerPaths.h"
#include "eforms/web/CRWebFormViewController.h"
#include "store/FetchedResultsController.h"
#include "ui/SearchBarDelegate.h"
#include "ui/TableViewDataSource.h"
#include "ui/TableViewDelegate.h"
#include "ui/ViewController.h"

namespace store {
class ManagedObjectContext;
}

namespace ui {
class AlertController;
class BarButtonItem;
class Button;
class Label;
class RefreshControl;
class SearchController;
class TableView;
} // namespace ui

namespace corvane {

class CRThemeManager;

class Briefing;
class BriefingActionManager;
class BriefingScreenPrompts;
class CRBriefingListSplitViewControllerDelegate;
class CRBriefingSortController;
class CRPreferences;
enum class BriefingAction;

// The briefings tab's list: one row per briefing description, grouped by
// the state of its current version ("sortOrder": active, recent, finalised,
// closed copies, archived), searched by flight, name, OFP version and
// comment, filtered to the last day's recent briefings and to the visible or
// the removed ones, pulled down to synchronise the briefings. A row's "more"
// button opens the action sheet of its current version; the actions
// themselves are the action manager's. Main thread.
class BriefingListViewController : public ui::ViewController,
                                   public ui::TableViewDataSource,
                                   public ui::TableViewDelegate,
                                   public ui::SearchBarDelegate,
                                   public store::FetchedResultsControllerDelegate,
                                   public BriefingTableViewCellDelegate,
                                   public BriefingUpdatesViewControllerDelegate {
public:
    static constexpr const char* kCacheName = "BriefingCache";
    static constexpr const char* kVisibleBriefings = "VisibleBriefings";
    static constexpr const char* kHiddenBriefings = "HiddenBriefings";
    static constexpr const char* kCurrentViewKey = "briefingsCurrentView";
    static constexpr std::int64_t kDaySeconds = 86400;

    struct Services {
        // Required: the main context the list reads.
        std::shared_ptr<store::ManagedObjectContext> context;
        // Required: the container's folders, where the briefings' files are.
        CRContainerPaths paths;
        // Required.
        CRPreferences* preferences = nullptr;
        // Required: the state of the briefings synchroniser (2 running) and
        // its changes (old, new), told on the main queue.
        std::function<std::int64_t()> briefingsSyncState;
        std::function<base::ObserverToken(std::function<void(std::int64_t, std::int64_t)>)> observeSyncState;
        // Optional: makes the open briefing's split view of a version the
        // crew member chose (none: a row only checks that its briefing can
        // be opened). The list keeps one per version and shows it through
        // its split view delegate.
        std::function<base::Result<std::shared_ptr<ui::ViewController>>(Briefing&)> makeBriefingSplitView;
        // Optional: the web views of the validation page that a data
        // transfer between versions opens (none: the page is not shown).
        std::function<CRWebFormServices()> webFormServices;
        // Optional: the app's themes, whose current one colours the list, its
        // rows and its sheets (none: the platform's colours).
        std::shared_ptr<CRThemeManager> themeManager;

        base::Result<void> verify() const;
    };

    static base::Result<std::shared_ptr<BriefingListViewController>> create(Services services);
    ~BriefingListViewController() override;
    const char* typeName() const override { return "BriefingListViewController"; }

    // The actions of the sheets; set by the assembly right after creation.
    void setActionManager(std::shared_ptr<BriefingActionManager> manager) { m_actions = std::move(manager); }
    const std::shared_ptr<BriefingActionManager>& actionManager() const { return m_actions; }
    // What the actions ask through: alerts over this screen, its loader.
    std::shared_ptr<BriefingScreenPrompts> prompts();
    // The tab's root screen, which shows what the list opens; set by it.
    void setSplitViewControllerDelegate(const std::weak_ptr<CRBriefingListSplitViewControllerDelegate>& d) {
        m_splitDelegate = d;
    }
    std::shared_ptr<CRBriefingListSplitViewControllerDelegate> splitViewControllerDelegate() const {
        return m_splitDelegate.lock();
    }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    // ---- list
    void switchView(const std::optional<std::string>& view);
    void filterButtonAction();
    void viewsButtonAction();
    void sortDidChange(const std::string& column, std::int64_t order);
    void configureView();
    void resetFetchedResultsController();
    void filterContentForSearchText(const std::string& text);
    store::FetchedResultsController& fetchedResultsController();
    std::vector<store::SortDescriptor> fetchSortDescriptors() const;
    std::string titleForSection(int section);
    void updateTableHeader();
    void configureToolbarItems();

    // ---- opening
    // The key of a version's split view: "<server path>-<package hash>".
    static std::string splitViewControllerIDForBriefing(const Briefing& briefing);
    void openBriefing(Briefing& briefing);
    void showSelectBriefingControllerWithBriefingDescription(BriefingDescription& description);
    void showAssumeDataViewControllerWithBriefing(Briefing& briefing);
    void showViewControllerModally(const std::shared_ptr<ui::ViewController>& controller);
    void showBriefingUpdatesForDescription(BriefingDescription& description);
    std::shared_ptr<ui::AlertController> restoreActionSheetForBriefing(Briefing& briefing);

    // ---- the update history's and the pickers' requests
    void briefingUpdatesViewControllerDidSelectBriefing(CRBriefingUpdatesViewController&, Briefing& briefing) override;
    bool makeCurrentBriefing(Briefing& briefing) override;
    std::shared_ptr<ui::AlertController> actionsAlertForBriefingForSender(
        Briefing& briefing, const std::shared_ptr<ui::View>& sender) override;
    std::shared_ptr<ui::AlertController> restoreActionsAlertForBriefing(Briefing& briefing) override;

    // ---- synchronisation
    bool isSynching();
    void beginSynchronize();
    void syncStateDidChange(std::int64_t oldValue, std::int64_t newValue);

    // ---- the action sheet
    void didTapMoreButtonInCell(ui::Button& button, BriefingTableViewCell& cell) override;
    void didTapVersionsButtonInCell(ui::Button& button, BriefingTableViewCell& cell) override;
    std::shared_ptr<ui::AlertController> actionSheetForBriefing(Briefing& briefing,
                                                                const std::shared_ptr<ui::View>& sender,
                                                                bool listOnScreen = true);

    // ---- table
    int numberOfSectionsInTableView(ui::TableView&) override;
    int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;
    std::optional<std::string> tableViewTitleForHeaderInSection(ui::TableView&, int section) override;
    bool tableViewCanEditRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return false; }
    std::shared_ptr<ui::View> tableViewViewForHeaderInSection(ui::TableView&, int section) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;

    // ---- fetched results
    void controllerWillChangeContent(store::FetchedResultsController&) override;
    void controllerDidChangeContent(store::FetchedResultsController&) override;

    // ---- search
    void searchBarTextDidChange(ui::SearchBar&, const std::string& text) override;
    void searchBarSearchButtonClicked(ui::SearchBar&) override;
    void searchBarCancelButtonClicked(ui::SearchBar&) override;

    ui::TableView& tableView() { return *m_table; }
    ui::Label& briefingDefinitionLabel() { return *m_lastSyncLabel; }
    ui::RefreshControl& refreshControl() { return *m_refresh; }
    const std::shared_ptr<CRBriefingSortController>& sortController() const { return m_sortController; }

private:
    explicit BriefingListViewController(Services services);
    std::shared_ptr<BriefingListViewController> self();
    void configureSearch();
    void updateColorScheme();
    void performAction(BriefingAction action, const store::ObjectID& briefing);

    Services m_services;
    std::shared_ptr<BriefingActionManager> m_actions;
    std::shared_ptr<BriefingScreenPrompts> m_prompts;
    std::shared_ptr<ui::TableView> m_table;
    std::shared_ptr<ui::Label> m_pullLabel, m_lastSyncLabel;
    std::shared_ptr<ui::RefreshControl> m_refresh;
    std::shared_ptr<ui::SearchController> m_search;
    std::shared_ptr<ui::BarButtonItem> m_filterButton, m_viewsButton;
    std::unique_ptr<store::FetchedResultsController> m_fetched;
    std::shared_ptr<CRBriefingSortController> m_sortController;
    std::weak_ptr<CRBriefingListSplitViewControllerDelegate> m_splitDelegate;
    // One open briefing's split view per version, by splitViewControllerIDForBriefing.
    struct CachedSplitView {
        store::ObjectID briefing;
        std::shared_ptr<ui::ViewController> controller;
    };
    std::map<std::string, CachedSplitView> m_splitViews;
    // Drops the split views of versions deleted or reset (no longer openable).
    void removeStaleSplitViews();
    // Takes the screen off the screens shown, with what it presents and what stands above it.
    void closeScreen(const std::shared_ptr<ui::ViewController>& screen);
    std::string m_searchText;
    bool m_isSynching = false;
    base::ObserverToken m_syncObservation, m_viewObservation, m_themeObservation;
    base::SequenceChecker m_sequence{"BriefingListViewController"};
};

} // namespace corvane
