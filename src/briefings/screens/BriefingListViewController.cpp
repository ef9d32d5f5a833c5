/*
 * Shows the stored briefings as a grouped table and opens, updates or acts on the one tapped. Rows
 * come from a fetched results controller that is made on first use and thrown away whenever the
 * view mode, time filter, search text or sort changes; the table reload that follows makes the
 * next one. The preferences hold the view mode and the filter, so methods write there first and
 * reset afterwards. Detail screens are cached in m_splitViews and dropped when a sync ends or
 * their briefing goes away. Handlers that run later hold the list weakly and briefings by object
 * ID, because either may be gone by then.
 */
#include "briefings/screens/BriefingListViewController.h"

#include <algorithm>

#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "base/Date.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/RequiredMembers.h"
#include "base/UserDefaults.h"
#include "briefings/actions/BriefingActionManager.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/CRBriefingStates.h"
#include "briefings/screens/BriefingFilterViewController.h"
#include "briefings/screens/BriefingScreenPrompts.h"
#include "briefings/screens/BriefingTableViewHeaderView.h"
#include "briefings/screens/CRBriefingListSplitViewControllerDelegate.h"
#include "briefings/screens/CRBriefingSortController.h"
#include "briefings/screens/CRSelectBriefingTableViewController.h"
#include "briefings/screens/CRTransferBriefingDataViewController.h"
#include "core/services/CRDateFormatter.h"
#include "core/services/CRPreferences.h"
#include "log/Log.h"
#include "store/FetchRequest.h"
#include "store/ManagedObjectContext.h"
#include "store/SortDescriptor.h"
#include "ui/AlertAction.h"
#include "ui/AlertController.h"
#include "ui/BarButtonItem.h"
#include "ui/Button.h"
#include "ui/Font.h"
#include "ui/Image.h"
#include "ui/Label.h"
#include "ui/NavigationController.h"
#include "ui/PopoverPresentationController.h"
#include "ui/RefreshControl.h"
#include "ui/SearchBar.h"
#include "ui/SearchController.h"
#include "ui/StackView.h"
#include "ui/TableView.h"

namespace corvane {

namespace {

// The sync state that means a run is under way. syncStateDidChange reacts to crossings into and
// out of this value; any other value counts as not running.
constexpr std::int64_t kSyncRunning = 2;

} // namespace

// ---- the screen

base::Result<void> BriefingListViewController::Services::verify() const {
    // The rest of the class dereferences the preferences and the context without testing them and
    // relies on this check. Services not named here, such as makeBriefingSplitView, may be absent
    // and are tested where they are used.
    return base::RequiredMembers("BriefingListViewController", "The briefing list was made without")
        .require(context, "context")
        .requireThat(!paths.empty(), "paths")
        .require(preferences, "preferences")
        .require(briefingsSyncState, "briefingsSyncState")
        .require(observeSyncState, "observeSyncState")
        .result();
}

base::Result<std::shared_ptr<BriefingListViewController>> BriefingListViewController::create(Services services) {
    // Checked before anything is built, so a caller gets either an error or a list with its
    // required services. The result is a shared pointer because self() depends on shared
    // ownership.
    if (auto ok = services.verify(); !ok) return ok.error();
    return std::shared_ptr<BriefingListViewController>(new BriefingListViewController(std::move(services)));
}

// No title of its own: the list split view that hosts it names the view in
// the module's bar ("Briefings" or "Removed Briefings"), and a second one in
// the pane's bar below it only repeated that.
BriefingListViewController::BriefingListViewController(Services services) : m_services(std::move(services)) {}

BriefingListViewController::~BriefingListViewController() {
    // The results controller holds a plain pointer to this list as its delegate, so it is detached
    // before the list's members are destroyed.
    if (m_fetched) m_fetched->setDelegate(nullptr);
}

std::shared_ptr<BriefingListViewController> BriefingListViewController::self() {
    return std::static_pointer_cast<BriefingListViewController>(shared_from_this());
}

std::shared_ptr<BriefingScreenPrompts> BriefingListViewController::prompts() {
    // Made on first use, because self() works only once a shared pointer owns the list and so
    // cannot be called in the constructor.
    if (!m_prompts) m_prompts = std::make_shared<BriefingScreenPrompts>(self(), m_services.themeManager);
    return m_prompts;
}

void BriefingListViewController::loadView() {
    m_table = std::make_shared<ui::TableView>(ui::TableViewStyle::Grouped);
    m_table->setAccessibilityIdentifier("briefings.table");
    m_pullLabel = std::make_shared<ui::Label>();
    m_pullLabel->setFont(ui::Font::systemFont(12));
    m_lastSyncLabel = std::make_shared<ui::Label>();
    m_lastSyncLabel->setFont(ui::Font::systemFont(12));
    m_lastSyncLabel->setAccessibilityIdentifier("briefings.lastSync");
    // The header stacks both labels. They are hidden while a sync runs and shown again when it
    // ends, in viewWillAppear and syncStateDidChange.
    auto header = std::make_shared<ui::StackView>(std::vector<std::shared_ptr<ui::View>>{m_pullLabel, m_lastSyncLabel});
    header->setAxis(ui::LayoutAxis::Vertical);
    header->setAlignment(ui::StackAlignment::Center);
    m_table->setTableHeaderView(header);
    auto root = std::make_shared<ui::View>();
    root->addSubview(m_table);
    setView(root);
}

void BriefingListViewController::viewDidLoad() {
    m_sequence.check();
    auto me = self();
    // Made before switchView below triggers the first fetch, and later shared with the filter
    // sheet, so the sheet and the query read the same sort state.
    m_sortController = std::make_shared<CRBriefingSortController>(*m_services.preferences);
    m_table->setDataSource(me);
    m_table->setDelegate(me);
    m_table->setRowHeight(BriefingTableViewCell::kRowHeight);
    CRPreferences& preferences = *m_services.preferences;
    // The list owns the table, search, refresh control and buttons whose handlers are set up here,
    // so these hold it weakly; a strong pointer would form a cycle and the list would never be
    // freed.
    std::weak_ptr<BriefingListViewController> weak = me;
    m_table->registerCell(BriefingTableViewCell::kReuseIdentifier,
                          [&preferences, weak, themes = m_services.themeManager](const std::string&) {
                              auto cell = std::make_shared<BriefingTableViewCell>(preferences, themes);
                              if (auto list = weak.lock()) cell->setDelegate(list);
                              return cell;
                          });
    updateTableHeader();
    configureToolbarItems();
    // Must run before the search bar is inserted further down, since it is what creates m_search.
    configureSearch();
    m_refresh = std::make_shared<ui::RefreshControl>();
    m_refresh->setAccessibilityIdentifier("briefings.refresh");
    m_refresh->addAction(ui::ControlEvent::ValueChanged, [weak](ui::Control&) {
        if (auto list = weak.lock()) list->beginSynchronize();
    });
    // The page draws neither a navigation item's search field nor a table's
    // own refresh control: both head the list's view instead.
    view()->insertSubviewAtIndex(m_search->searchBarView(), 0);
    view()->addSubview(m_refresh);
    // When removing briefings is not allowed, the visible view is forced and also stored. The
    // filter sheet then has no section for the view, so a removed view left over in the
    // preferences would leave the user with no way back.
    if (m_services.preferences->boolForKey("removeBriefingsFromViewEnabled"))
        switchView(m_services.preferences->stringForKey(kCurrentViewKey));
    else
        switchView(std::string(kVisibleBriefings));
    // The observer gets both the old and the new state, which syncStateDidChange needs to tell the
    // start of a run from its end.
    m_syncObservation = m_services.observeSyncState([weak](std::int64_t oldValue, std::int64_t newValue) {
        if (auto list = weak.lock()) list->syncStateDidChange(oldValue, newValue);
    });
    m_themeObservation = observeColorSchemeChanges<BriefingListViewController>(
        me, [](BriefingListViewController& list) { list.updateColorScheme(); });
    updateColorScheme();
}

void BriefingListViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    configureToolbarItems();
    updateColorScheme();
    // The state is asked for anew here, so the spinner and the labels match the current run even
    // if it began or ended while the list was off screen. The isRefreshing tests keep the control
    // from being started or stopped twice.
    if (isSynching()) {
        m_pullLabel->setHidden(true);
        m_lastSyncLabel->setHidden(true);
        if (m_refresh && !m_refresh->isRefreshing()) m_refresh->beginRefreshing();
    } else {
        if (m_refresh && m_refresh->isRefreshing()) m_refresh->endRefreshing();
        m_pullLabel->setHidden(false);
        m_lastSyncLabel->setHidden(false);
    }
    updateTableHeader();
}

void BriefingListViewController::updateTableHeader() {
    m_pullLabel->setText("");
    auto date = m_services.preferences->objectForKey("SynchronizeLastSyncDateForBriefingModule");
    // The module's own date comes first; the lastBriefingSynchDate entry in the user defaults is
    // used when that is missing or is not a date. If neither holds a date the label says n/a.
    if (!date || !date->isDate()) date = m_services.preferences->userDefaults().objectForKey("lastBriefingSynchDate");
    if (date && date->isDate())
        m_lastSyncLabel->setText(base::localized("Last Sync:") + " " +
                                 CRDateFormatter::utcDateTimeFormatter().stringFromDate(*date->asDate()));
    else
        m_lastSyncLabel->setText(base::localized("Last Sync: n/a"));
}

void BriefingListViewController::configureToolbarItems() {
    std::weak_ptr<BriefingListViewController> weak = self();
    const auto filter = m_services.preferences->integerForKey("currentBriefingFilter");
    // The time filter button is made once and then only gets a new image and label, whereas the
    // views button is made anew on each call. Calling this again after a filter change is what
    // brings the bar up to date.
    if (!m_filterButton) {
        m_filterButton = ui::BarButtonItem::withImage(ui::Image::named("filterIcon"), ui::BarButtonItemStyle::Plain,
                                                      [weak](ui::BarButtonItem&) {
                                                          if (auto list = weak.lock()) list->filterButtonAction();
                                                      });
        m_filterButton->setAccessibilityIdentifier("briefings.timeFilter");
    }
    m_filterButton->setImage(ui::Image::named(filter > 0 ? "filterFullIcon" : "filterIcon"));
    m_filterButton->setAccessibilityLabel(filter > 0 ? base::localized("Recent briefings of the last 24 hours")
                                                     : base::localized("All recent briefings"));
    m_viewsButton = ui::BarButtonItem::withImage(ui::Image::systemNamed("line.3.horizontal.decrease"),
                                                 ui::BarButtonItemStyle::Plain, [weak](ui::BarButtonItem&) {
                                                     if (auto list = weak.lock()) list->viewsButtonAction();
                                                 });
    m_viewsButton->setTitle(" " + base::localized("Filters"));
    m_viewsButton->setAccessibilityIdentifier("briefings.filters");
    m_viewsButton->setAccessibilityLabel(base::localized("Filters"));
    std::vector<std::shared_ptr<ui::BarButtonItem>> right;
    // The time filter button is offered when the operator's setting allows it, but also while a
    // filter is still active. With the setting at 0 and a filter left at 3600 the button stays, so
    // that the filter can be cleared; after that tap the value is 0 and the button goes.
    if (m_services.preferences->integerForKey("recentBriefingsFilter") != 0 || filter >= 1) right.push_back(m_filterButton);
    right.push_back(m_viewsButton);
    navigationItem().setRightBarButtonItems(right);
}

void BriefingListViewController::configureSearch() {
    m_search = std::make_shared<ui::SearchController>();
    m_search->setObscuresBackgroundDuringPresentation(false);
    auto& bar = m_search->searchBar();
    bar.setAccessibilityIdentifier("briefings.search");
    bar.setPlaceholder(base::localized("Search"));
    bar.setDelegate(self());
    navigationItem().setSearchController(m_search);
    navigationItem().setHidesSearchBarWhenScrolling(false);
    if (auto theme = currentThemeOf(m_services.themeManager)) theme->customizeSearchBar(bar);
}

void BriefingListViewController::updateColorScheme() {
    auto theme = currentThemeOf(m_services.themeManager);
    // Runs from several places, some of them possibly before the view exists, so it stops early
    // without a theme or a loaded view. The table and labels below are made in loadView.
    if (!theme || !isViewLoaded()) return;
    theme->customizeView(*view());
    theme->customizeTableViewWithStyle(*m_table, 0);
    theme->customizeLabel(*m_pullLabel);
    // A last sync state of 6 shows the date in the error colour. The state is read on each call,
    // which is why syncStateDidChange calls this method after a run.
    m_lastSyncLabel->setTextColor(theme->colorForName(
        m_services.preferences->integerForKey("briefingSyncLastSyncState") == 6 ? "errorColor" : "textColor"));
    if (m_refresh) theme->customizeRefreshControl(*m_refresh);
    if (m_search) theme->customizeSearchBar(m_search->searchBar());
    // Comes after the table has been themed: cells copy the table's background colour while they
    // are set up, so only a reload carries a new scheme to them.
    m_table->reloadData();
}

// ---- list

void BriefingListViewController::switchView(const std::optional<std::string>& view) {
    // A missing or empty mode falls back to the visible briefings. The mode is stored before the
    // reset because the next query reads it from the preferences, not from an argument.
    m_services.preferences->setStringForKey(view && !view->empty() ? *view : std::string(kVisibleBriefings),
                                            kCurrentViewKey);
    resetFetchedResultsController();
    configureToolbarItems();
}

void BriefingListViewController::filterButtonAction() {
    // With the setting on, a tap switches between no filter and kDaySeconds; a stored value other
    // than 0 counts as on and goes back to 0. With the setting off, a tap can only clear the
    // filter.
    if (m_services.preferences->integerForKey("recentBriefingsFilter") != 0) {
        const auto current = m_services.preferences->integerForKey("currentBriefingFilter");
        m_services.preferences->setIntegerForKey(current == 0 ? kDaySeconds : 0, "currentBriefingFilter");
    } else {
        m_services.preferences->setIntegerForKey(0, "currentBriefingFilter");
    }
    resetFetchedResultsController();
    configureToolbarItems();
}

void BriefingListViewController::viewsButtonAction() {
    std::weak_ptr<BriefingListViewController> weak = self();
    BriefingFilterViewController::Choices choices;
    // Both callbacks end in a reset of the results, so the list behind the sheet changes at once
    // while the sheet stays open. They hold the list weakly because the sheet keeps them.
    choices.sortChanged = [weak](const std::string& column, std::int64_t order) {
        if (auto list = weak.lock()) list->sortDidChange(column, order);
    };
    choices.viewChanged = [weak](const std::string& viewMode) {
        if (auto list = weak.lock()) list->switchView(viewMode);
    };
    auto sheet = std::make_shared<BriefingFilterViewController>(*m_services.preferences, m_sortController,
                                                                std::move(choices), m_services.themeManager);
    // Wrapped in a navigation controller because the sheet puts its title and its Close button in
    // its navigation item.
    auto navigation = std::make_shared<ui::NavigationController>(sheet);
    navigation->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
    presentViewController(navigation, true);
}

void BriefingListViewController::sortDidChange(const std::string& column, std::int64_t order) {
    if (!m_sortController) m_sortController = std::make_shared<CRBriefingSortController>(*m_services.preferences);
    // The controller writes the state through to the settings.
    m_sortController->sortState().setSortColumn(column);
    // Order 2 is kept and any other value becomes 1, matching the filter sheet, which sends 1 for
    // ascending and 2 for descending.
    m_sortController->sortState().setSortOrder(order == 2 ? 2 : 1);
    configureView();
}

void BriefingListViewController::configureView() { resetFetchedResultsController(); }

void BriefingListViewController::resetFetchedResultsController() {
    // Detached first, so the old controller cannot report a change to the list while it is being
    // dropped. The reload then asks the data source for its sections, and that call builds the new
    // controller from the current preferences, sort and search text.
    if (m_fetched) m_fetched->setDelegate(nullptr);
    m_fetched.reset();
    if (m_table) m_table->reloadData();
}

void BriefingListViewController::filterContentForSearchText(const std::string& text) {
    m_searchText = text;
    resetFetchedResultsController();
}

std::vector<store::SortDescriptor> BriefingListViewController::fetchSortDescriptors() const {
    // Before viewDidLoad there is no shared sort controller; a temporary one made from the same
    // preferences stands in for it.
    if (m_sortController) return m_sortController->fetchSortDescriptors();
    return CRBriefingSortController(*m_services.preferences).fetchSortDescriptors();
}

store::FetchedResultsController& BriefingListViewController::fetchedResultsController() {
    // One controller serves all the table callbacks until resetFetchedResultsController drops it.
    // Changing a preference that the query reads has no effect on the rows without that reset.
    if (m_fetched) return *m_fetched;
    store::FetchRequest request(BriefingDescription::kEntityName);
    std::string format = "isHidden == %@";
    // The arguments fill the %@ marks by position, so each part added to the format must append
    // its values in the same order. With a filter and a search text there are 1 + 3 + 4 = 8 marks
    // and 8 values.
    std::vector<store::Value> arguments{
        store::Value(m_services.preferences->stringForKey(kCurrentViewKey) == std::optional<std::string>(kHiddenBriefings))};
    const auto filter = m_services.preferences->integerForKey("currentBriefingFilter");
    // The filter is a span in seconds counted back from now. With 3600, a briefing that left two
    // hours ago drops out if its state is Informational or Ready but stays in any other state,
    // such as Active. The limit is fixed when the query is built and does not move on until the
    // next reset.
    if (filter > 0) {
        format += " AND (currentBriefing.scheduledTimeOfDeparture >= %@ || (currentBriefing.state != %@ && "
                  "currentBriefing.state != %@))";
        arguments.push_back(store::Value(base::Date::now().addingTimeInterval(-static_cast<double>(filter))));
        arguments.push_back(store::Value(briefingStateText(BriefingState::Informational)));
        arguments.push_back(store::Value(briefingStateText(BriefingState::Ready)));
    }
    // One text is matched, ignoring case, against four fields joined by "or", so it is appended
    // four times. An empty text adds no condition and leaves the list unsearched.
    if (m_search && !m_searchText.empty()) {
        format += " AND (currentBriefing.flightID CONTAINS[c] %@ || currentBriefing.displayName CONTAINS[c] %@ || "
                  "currentBriefing.revision CONTAINS[c] %@ || currentBriefing.comment CONTAINS[c] %@)";
        for (int i = 0; i < 4; ++i) arguments.push_back(store::Value(m_searchText));
    }
    if (auto set = request.setPredicateWithFormat(format, std::move(arguments)); !set)
        LOG_ERROR("The briefing list's query could not be made: %@", set.error().localizedDescription());
    request.setSortDescriptors(fetchSortDescriptors());
    // All queries share one cache name although their conditions and sort differ, so what an
    // earlier query cached is deleted before the new one is made. Otherwise sections of the old
    // query could be taken for the new one.
    store::FetchedResultsController::deleteCacheWithName(std::string(kCacheName));
    // Rows are grouped by sortOrder, and that value becomes the section's name, which
    // titleForSection turns into a heading. The member is set before the fetch, so even a failed
    // fetch leaves a controller in place and later calls do not try again until a reset.
    m_fetched = std::make_unique<store::FetchedResultsController>(std::move(request), m_services.context,
                                                                  std::string("sortOrder"), std::string(kCacheName));
    m_fetched->setDelegate(this);
    // A failed fetch shows what it found: an empty list.
    if (auto fetched = m_fetched->performFetch(); !fetched)
        LOG_ERROR("The briefing list could not be fetched: %@", fetched.error().localizedDescription());
    return *m_fetched;
}

std::string BriefingListViewController::titleForSection(int section) {
    // The removed briefings share one title whatever section they fall into. In the visible view
    // an index outside the sections gives an empty title.
    if (m_services.preferences->stringForKey(kCurrentViewKey) == std::optional<std::string>(kHiddenBriefings))
        return base::localized("Removed Briefings");
    const auto& sections = fetchedResultsController().sections();
    if (section < 0 || static_cast<std::size_t>(section) >= sections.size()) return {};
    return CRBriefingStates::titleForSortOrder(sections[section].name,
                                               m_services.preferences->stringForKey("recentBriefingTitle").value_or(""));
}

// ---- synchronisation

bool BriefingListViewController::isSynching() {
    // Asks the service on each call and keeps the answer in m_isSynching, so the member is only as
    // fresh as the last call.
    m_isSynching = m_services.briefingsSyncState() == kSyncRunning;
    return m_isSynching;
}

void BriefingListViewController::beginSynchronize() {
    m_pullLabel->setHidden(true);
    m_lastSyncLabel->setHidden(true);
    std::weak_ptr<BriefingListViewController> weak = self();
    // The pull has already started the spinner and hidden the labels. Without an action manager
    // nothing would end that, so a change from running to 0 is reported at once, which stops the
    // spinner and shows the labels again. The manager's completion reports the same change.
    if (!m_actions) return syncStateDidChange(kSyncRunning, 0);
    m_actions->beginSynchronize([weak] {
        if (auto list = weak.lock()) list->syncStateDidChange(kSyncRunning, 0);
    });
}

void BriefingListViewController::syncStateDidChange(std::int64_t oldValue, std::int64_t newValue) {
    // Only crossings count: 0 to 2 starts the spinner, 2 to 0 runs the closing steps, and 2 to 2
    // or 0 to 1 does nothing.
    if (oldValue != kSyncRunning && newValue == kSyncRunning) {
        m_pullLabel->setHidden(true);
        m_lastSyncLabel->setHidden(true);
        if (m_refresh && !m_refresh->isRefreshing()) m_refresh->beginRefreshing();
        return;
    }
    if (oldValue == kSyncRunning && newValue != kSyncRunning) {
        // Tests the member instead of calling prompts(), which would create the object merely to
        // hide a loader that was never shown.
        if (m_prompts) m_prompts->hideLoader();
        if (m_refresh && m_refresh->isRefreshing()) m_refresh->endRefreshing();
        m_pullLabel->setHidden(false);
        m_lastSyncLabel->setHidden(false);
        updateTableHeader();
        // The run imported on contexts of its own: the list reads the store
        // afresh, and versions it replaced are opened anew.
        m_splitViews.clear();
        resetFetchedResultsController();
        updateColorScheme();
        if (m_actions) m_actions->checkActiveBriefingVersion();
    }
}

// ---- the action sheet

void BriefingListViewController::didTapMoreButtonInCell(ui::Button& button, BriefingTableViewCell& cell) {
    auto* description = cell.briefingDescription();
    auto* briefing = description ? description->currentBriefing() : nullptr;
    // A row without a description or a current briefing has nothing to act on, so the tap is
    // ignored.
    if (!briefing) return;
    std::shared_ptr<ui::View> sender;
    if (auto found = button.shared_from_this()) sender = found;
    auto sheet = actionSheetForBriefing(*briefing, sender, true);
    if (sheet) presentViewController(sheet, true);
}

std::shared_ptr<ui::AlertController> BriefingListViewController::actionSheetForBriefing(
    Briefing& briefing, const std::shared_ptr<ui::View>& sender, bool listOnScreen) {
    // The action manager is not among the required services and may be missing; callers must
    // expect a null sheet.
    if (!m_actions) return nullptr;
    auto choices = m_actions->choicesForBriefing(briefing, listOnScreen);
    const auto nonMaster = nonMasterUserTitle(*m_services.preferences);
    const auto failover = forceFailoverTitle(*m_services.preferences);
    auto sheet = ui::AlertController::make(base::localized("Briefing Actions"), "", ui::AlertControllerStyle::ActionSheet);
    sheet->addAction(ui::AlertAction::make(base::localized("Cancel"), ui::AlertActionStyle::Cancel));
    std::weak_ptr<BriefingListViewController> weak = self();
    // The handlers keep the object ID, not the briefing, because the object may be deleted while
    // the sheet is open. performAction looks it up again.
    const auto id = briefing.objectID();
    for (auto action : choices.actions) {
        const auto style = isDestructiveBriefingAction(action) ? ui::AlertActionStyle::Destructive
                                                                : ui::AlertActionStyle::Default;
        // This entry runs nothing itself but opens a second sheet with its own choices. Those are
        // copied into the handler, since the local choices are gone by the time of the tap, and
        // the sender is kept too so that the second sheet can point at the same view.
        if (action == BriefingAction::Troubleshooting) {
            auto troubleshooting = choices.troubleshooting;
            sheet->addAction(ui::AlertAction::make(
                titleForBriefingAction(action, nonMaster, failover), style,
                [weak, id, troubleshooting, nonMaster, failover, sender](ui::AlertAction&) {
                    auto list = weak.lock();
                    if (!list) return;
                    auto sub = ui::AlertController::make(base::localized("Export Briefing for troubleshooting"), "",
                                                         ui::AlertControllerStyle::ActionSheet);
                    sub->addAction(ui::AlertAction::make(base::localized("Cancel"), ui::AlertActionStyle::Cancel));
                    for (auto entry : troubleshooting)
                        sub->addAction(ui::AlertAction::make(titleForBriefingAction(entry, nonMaster, failover),
                                                             ui::AlertActionStyle::Default,
                                                             [weak, id, entry](ui::AlertAction&) {
                                                                 if (auto l = weak.lock()) l->performAction(entry, id);
                                                             }));
                    if (sender) {
                        sub->setModalPresentationStyle(ui::ModalPresentationStyle::Popover);
                        if (auto* popover = sub->popoverPresentationController()) popover->setSourceView(sender);
                    }
                    list->presentViewController(sub, true);
                }));
            continue;
        }
        sheet->addAction(ui::AlertAction::make(titleForBriefingAction(action, nonMaster, failover), style,
                                               [weak, id, action](ui::AlertAction&) {
                                                   if (auto list = weak.lock()) list->performAction(action, id);
                                               }));
    }
    // With a sender the sheet becomes a popover anchored to that view; without one it keeps its
    // plain action sheet form.
    if (sender) {
        sheet->setModalPresentationStyle(ui::ModalPresentationStyle::Popover);
        if (auto* popover = sheet->popoverPresentationController()) popover->setSourceView(sender);
    }
    return sheet;
}

void BriefingListViewController::performAction(BriefingAction action, const store::ObjectID& id) {
    // The sheet has gone; the action runs on a later turn of the main queue.
    std::weak_ptr<BriefingListViewController> weak = self();
    base::DispatchQueue::main().async([weak, action, id] {
        auto list = weak.lock();
        if (!list || !list->m_actions) return;
        // Everything is checked afresh at this point, since the list, the manager or the briefing
        // may have gone between the tap and this turn of the queue. An ID that no longer leads to
        // a live briefing ends the action silently.
        auto found = list->m_services.context->existingObjectWithID(id);
        auto* briefing = found ? dynamic_cast<Briefing*>(*found) : nullptr;
        if (!briefing || briefing->isDeleted()) return;
        // Carrying data over is this screen's own flow; the rest is the manager's.
        if (action == BriefingAction::CopyDataFromOtherVersion)
            return list->showAssumeDataViewControllerWithBriefing(*briefing);
        list->m_actions->perform(action, *briefing);
    });
}

void BriefingListViewController::didTapVersionsButtonInCell(ui::Button&, BriefingTableViewCell& cell) {
    if (auto* description = cell.briefingDescription()) showBriefingUpdatesForDescription(*description);
}

std::shared_ptr<ui::AlertController> BriefingListViewController::restoreActionSheetForBriefing(Briefing& briefing) {
    if (!m_actions) return nullptr;
    // The updates screen covers the list: the sheet is the one of a list not on screen.
    auto choices = m_actions->restoreChoicesForBriefing(briefing, false);
    const auto nonMaster = nonMasterUserTitle(*m_services.preferences);
    const auto failover = forceFailoverTitle(*m_services.preferences);
    auto sheet =
        ui::AlertController::make(base::localized("Briefing Actions"), "", ui::AlertControllerStyle::ActionSheet);
    sheet->addAction(ui::AlertAction::make(base::localized("Cancel"), ui::AlertActionStyle::Cancel));
    std::weak_ptr<BriefingListViewController> weak = self();
    const auto id = briefing.objectID();
    // Unlike in actionSheetForBriefing, all entries here are marked destructive and none leads to
    // a further sheet. The choices still run through performAction, with the same late lookup by
    // ID.
    for (auto action : choices)
        sheet->addAction(ui::AlertAction::make(titleForBriefingAction(action, nonMaster, failover),
                                               ui::AlertActionStyle::Destructive, [weak, id, action](ui::AlertAction&) {
                                                   if (auto list = weak.lock()) list->performAction(action, id);
                                               }));
    if (auto theme = currentThemeOf(m_services.themeManager))
        sheet->view()->setTintColor(theme->colorForName("textColor"));
    return sheet;
}

// ---- opening

std::string BriefingListViewController::splitViewControllerIDForBriefing(const Briefing& briefing) {
    // The key combines path and hash, so a path of a/b with hash x1 gives a/b-x1. When the package
    // changes its hash, the key changes too and a new screen is made instead of reusing the old
    // one.
    return briefing.serverPath().value_or("") + "-" + briefing.packageHash().value_or("");
}

void BriefingListViewController::openBriefing(Briefing& briefing) {
    m_sequence.check();
    if (!m_services.makeBriefingSplitView) return;
    const auto key = splitViewControllerIDForBriefing(briefing);
    // The index operator adds an empty entry for an unknown key, and that entry is filled below
    // once the screen has been made.
    auto& cached = m_splitViews[key];
    if (!cached.controller) {
        auto made = m_services.makeBriefingSplitView(briefing);
        if (!made) {
            // The empty entry must go again when making the screen fails: the row tap treats a key
            // that is present as a briefing already opened. The reference to the entry is not used
            // after this.
            m_splitViews.erase(key);
            LOG_ERROR("%@", made.error().localizedDescription());
            prompts()->alert(base::localized("Error"), made.error().localizedDescription());
            return;
        }
        cached = {briefing.objectID(), *made};
    }
    // A copy of the pointer keeps the screen alive while it is being shown, whatever happens to
    // its cache entry meanwhile.
    auto shown = cached.controller;
    // A hosting split view takes precedence and decides where the screen goes; pushing on the
    // list's own navigation stack is the fallback. With neither, nothing is shown.
    if (auto delegate = m_splitDelegate.lock())
        delegate->openWithBriefingSplitViewController(shown);
    else if (auto* navigation = navigationController())
        navigation->pushViewController(shown, true);
}

void BriefingListViewController::showBriefingUpdatesForDescription(BriefingDescription& description) {
    CRBriefingUpdatesViewController::Services services{m_services.context, m_services.preferences,
                                                       m_services.themeManager};
    auto updates = std::make_shared<CRBriefingUpdatesViewController>(std::move(services));
    // The description and the delegate are set before the screen is handed over. Through the
    // delegate the history sends its selections and action requests back to this list.
    updates->setBriefingDescription(&description);
    updates->setDelegate(self());
    if (auto delegate = m_splitDelegate.lock())
        delegate->openWithBriefingUpdatesViewController(updates);
    else if (auto* navigation = navigationController())
        navigation->pushViewController(updates, true);
}

void BriefingListViewController::showSelectBriefingControllerWithBriefingDescription(BriefingDescription& description) {
    CRBriefingUpdatesViewController::Services services{m_services.context, m_services.preferences,
                                                       m_services.themeManager};
    auto picker = std::make_shared<CRSelectBriefingTableViewController>(std::move(services));
    picker->setBriefingDescription(&description);
    picker->setDelegate(self());
    showViewControllerModally(picker);
}

void BriefingListViewController::showAssumeDataViewControllerWithBriefing(Briefing& briefing) {
    auto* description = briefing.briefingDescription();
    // The transfer works between versions under one description, so a briefing without a
    // description cannot start it.
    if (!description) return;
    CRTransferBriefingDataViewController::Services services;
    services.list = {m_services.context, m_services.preferences, m_services.themeManager};
    services.webFormServices = m_services.webFormServices;
    services.prompts = prompts();
    services.paths = m_services.paths;
    auto transfer = std::make_shared<CRTransferBriefingDataViewController>(std::move(services));
    transfer->setBriefingDescription(description);
    // The briefing whose action was chosen is the target, the one that receives the data from
    // another version.
    transfer->setTargetBriefing(&briefing);
    transfer->setDelegate(self());
    showViewControllerModally(transfer);
}

void BriefingListViewController::showViewControllerModally(const std::shared_ptr<ui::ViewController>& controller) {
    auto navigation = std::make_shared<ui::NavigationController>(controller);
    navigation->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
    // Over whatever covers the list on the tab's stack (the update history,
    // an open briefing), else over the list.
    ui::ViewController* from = this;
    auto delegate = m_splitDelegate.lock();
    // The delegate is held through its own interface, so the cast finds out whether it is also a
    // view controller. If it is not, or has no navigation stack, the list itself presents the
    // sheet.
    if (auto* root = dynamic_cast<ui::ViewController*>(delegate.get()))
        if (auto* tab = root->navigationController(); tab && tab->topViewController()) from = tab->topViewController();
    from->presentViewController(navigation, true);
}

// ---- the update history's and the pickers' requests

void BriefingListViewController::briefingUpdatesViewControllerDidSelectBriefing(CRBriefingUpdatesViewController&,
                                                                                Briefing& briefing) {
    openBriefing(briefing);
}

bool BriefingListViewController::makeCurrentBriefing(Briefing& briefing) {
    // False tells the caller that nothing was changed because there is no action manager.
    if (!m_actions) return false;
    m_actions->makeCurrentBriefing(briefing);
    return true;
}

std::shared_ptr<ui::AlertController> BriefingListViewController::actionsAlertForBriefingForSender(
    Briefing& briefing, const std::shared_ptr<ui::View>& sender) {
    // The false says that the list is not on screen, as the update history covers it; the More
    // button in a cell passes true for the same sheet.
    return actionSheetForBriefing(briefing, sender, false);
}

std::shared_ptr<ui::AlertController> BriefingListViewController::restoreActionsAlertForBriefing(Briefing& briefing) {
    return restoreActionSheetForBriefing(briefing);
}

// ---- table

int BriefingListViewController::numberOfSectionsInTableView(ui::TableView&) {
    // Like the other table callbacks this goes through fetchedResultsController(), so the first
    // one after a reset runs the query.
    return static_cast<int>(fetchedResultsController().sections().size());
}

int BriefingListViewController::tableViewNumberOfRowsInSection(ui::TableView&, int section) {
    const auto& sections = fetchedResultsController().sections();
    // An index outside the current sections counts as empty. The header view uses this method too
    // for the number it shows.
    if (section < 0 || static_cast<std::size_t>(section) >= sections.size()) return 0;
    return static_cast<int>(sections[section].numberOfObjects());
}

std::shared_ptr<ui::TableViewCell> BriefingListViewController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                                             ui::IndexPath ip) {
    auto cell = std::dynamic_pointer_cast<BriefingTableViewCell>(
        table.dequeueReusableCell(BriefingTableViewCell::kReuseIdentifier, ip));
    // Covers a table that hands back no cell of the expected type. The delegate is set again below
    // because this cell has not been through the registered factory.
    if (!cell) cell = std::make_shared<BriefingTableViewCell>(*m_services.preferences, m_services.themeManager);
    cell->setDelegate(self());
    auto* object = fetchedResultsController().objectAtIndexPath(
        store::IndexPath{static_cast<std::size_t>(ip.section), static_cast<std::size_t>(ip.row)});
    // An object of another type turns into null here, and for that reason the button handlers test
    // the cell's description before using it.
    cell->setBriefingDescription(dynamic_cast<BriefingDescription*>(object));
    cell->setBackgroundColor(table.backgroundColor());
    return cell;
}

std::optional<std::string> BriefingListViewController::tableViewTitleForHeaderInSection(ui::TableView&, int) {
    // The group's header view carries its title (and its count): the page
    // would draw a title given here a second time above it.
    return std::nullopt;
}

std::shared_ptr<ui::View> BriefingListViewController::tableViewViewForHeaderInSection(ui::TableView& table,
                                                                                     int section) {
    auto header = std::make_shared<BriefingTableViewHeaderView>(m_services.themeManager);
    header->setTitle(titleForSection(section));
    header->setNumberOfElements(tableViewNumberOfRowsInSection(table, section));
    header->updateColorScheme();
    return header;
}

std::optional<double> BriefingListViewController::tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath) {
    return BriefingTableViewCell::kRowHeight;
}

void BriefingListViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
    // Taps are ignored during a sync, since the run may replace versions and the screen cache is
    // emptied when it ends.
    if (isSynching()) return;
    auto* object = fetchedResultsController().objectAtIndexPath(
        store::IndexPath{static_cast<std::size_t>(ip.section), static_cast<std::size_t>(ip.row)});
    auto* description = dynamic_cast<BriefingDescription*>(object);
    auto* briefing = description ? description->currentBriefing() : nullptr;
    // Comes after the object has been looked up but before the checks below, so the row loses its
    // highlight even when nothing opens.
    table.deselectRowAtIndexPath(ip, true);
    if (!briefing || !briefing->canBeOpened()) return;
    // A current briefing that is itself a U-update is refused with a message, unless the
    // preference shows such updates separately. A missing flag counts as not being one.
    if (briefing->isUUpdate().value_or(false) &&
        !m_services.preferences->boolForKey("displayBriefingUUpdatesSeparately")) {
        prompts()->alert(base::localized("Error"),
                         base::localized("This is just an update of the Briefing. Please contact the support to "
                                         "provide you with the major version"));
        return;
    }
    const auto versions = description->sortedBriefings();
    // The last entry of the sorted versions is taken as the newest; an empty list gives null,
    // which matches no briefing.
    auto* newest = versions.empty() ? nullptr : versions.back();
    const auto state = briefing->state();
    // Opens without asking when the current version is the newest, already has a cached screen, is
    // followed by a newest version that is a U-update, or is a failover copy. With versions A and
    // B, B current opens directly; A current and Ready, with no cached screen and B a full
    // version, goes on to the picker below.
    if (newest == briefing || m_splitViews.contains(splitViewControllerIDForBriefing(*briefing)) ||
        (newest && newest->isUUpdate().value_or(false)) || state == BriefingState::FailoverCopy)
        return openBriefing(*briefing);
    // An older version is current: the crew picks the one to work with.
    if (state == BriefingState::Informational || state == BriefingState::Ready || state == BriefingState::Active ||
        state == BriefingState::ActiveCopy)
        showSelectBriefingControllerWithBriefingDescription(*description);
}

// ---- fetched results

void BriefingListViewController::controllerWillChangeContent(store::FetchedResultsController&) {}

void BriefingListViewController::controllerDidChangeContent(store::FetchedResultsController&) {
    // Done before the reload, so screens of deleted briefings are closed and out of the cache
    // before the table is drawn again.
    removeStaleSplitViews();
    // The groups' counts and titles follow every change: the whole table is
    // drawn again from the controller's sections.
    if (m_table) m_table->reloadData();
}

void BriefingListViewController::removeStaleSplitViews() {
    for (auto it = m_splitViews.begin(); it != m_splitViews.end();) {
        // The cache stores object IDs, so each entry is looked up in the context again instead of
        // following a pointer to an object that may be gone.
        auto found = m_services.context->existingObjectWithID(it->second.briefing);
        auto* briefing = found ? dynamic_cast<Briefing*>(*found) : nullptr;
        const bool gone = !briefing || briefing->isDeleted();
        // Two cases share the removal but differ on screen: a deleted briefing also has its screen
        // closed, while one that merely cannot be opened any more only loses its cache entry.
        if (gone || !briefing->canBeOpened()) {
            // A briefing that left the store (a sign-out removes the user's)
            // must not stay readable on the screen until Back.
            if (gone) closeScreen(it->second.controller);
            // erase returns the next entry, so the iterator moves on only in the other branch;
            // advancing in both would skip one.
            it = m_splitViews.erase(it);
        } else {
            ++it;
        }
    }
}

void BriefingListViewController::closeScreen(const std::shared_ptr<ui::ViewController>& screen) {
    if (!screen) return;
    // Anything the screen presents is dismissed first, because popping the stack alone deals only
    // with the screens on it.
    if (screen->presentedViewController()) screen->dismissViewController(false);
    auto* navigation = screen->navigationController();
    if (!navigation) return;
    const auto& stack = navigation->viewControllers();
    auto at = std::find(stack.begin(), stack.end(), screen);
    // A screen that is not on the stack needs no closing, and the bottom one has nothing beneath
    // it to return to.
    if (at == stack.end() || at == stack.begin()) return;
    // Returns to the screen just below, which also removes whatever lies above. With list, A and
    // history on the stack, closing A goes back to the list and takes the history along.
    navigation->popToViewController(**(at - 1), false);
}

// ---- search

void BriefingListViewController::searchBarTextDidChange(ui::SearchBar&, const std::string& text) {
    // Each change of the text starts a new query, so the rows follow the typing; the search button
    // merely repeats this with the bar's current text.
    filterContentForSearchText(text);
}

void BriefingListViewController::searchBarSearchButtonClicked(ui::SearchBar& bar) {
    filterContentForSearchText(bar.text());
}

// An empty text drops the search condition, so the full list for the current view and filter comes
// back.
void BriefingListViewController::searchBarCancelButtonClicked(ui::SearchBar&) { filterContentForSearchText(""); }

} // namespace corvane
