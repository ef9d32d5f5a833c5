/*
 * Shows a briefing's update history as a table: a summary row in section 0 and one row for each
 * fetched version in section 1. The screen keeps only the description's object id and looks the
 * object up on each use, and it builds the fetch on first need. Changes in the store arrive
 * through controllerDidChangeContent and redraw the table. Opening a version, the action sheets
 * and the first say in switching versions belong to the delegate; the screen adds the "use this
 * version" action and carries the switch out itself when the delegate does not.
 */
#include "briefings/screens/CRBriefingUpdatesViewController.h"

#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/screens/BriefingTableViewHeaderView.h"
#include "core/services/CRPreferences.h"
#include "log/Log.h"
#include "store/FetchRequest.h"
#include "store/ManagedObjectContext.h"
#include "store/SortDescriptor.h"
#include "ui/AlertAction.h"
#include "ui/AlertController.h"
#include "ui/Button.h"
#include "ui/PopoverPresentationController.h"
#include "ui/TableView.h"

namespace corvane {

CRBriefingUpdatesViewController::CRBriefingUpdatesViewController(Services services) : m_services(std::move(services)) {}

// The fetch was given this screen as a plain pointer, so it is detached before the screen's
// members go.
CRBriefingUpdatesViewController::~CRBriefingUpdatesViewController() {
    if (m_fetched) m_fetched->setDelegate(nullptr);
}

// Switching to another briefing drops the old fetch, whose predicate is bound to the old id. The
// next row request builds a new one. A null description empties the screen but leaves the title as
// it was.
void CRBriefingUpdatesViewController::setBriefingDescription(BriefingDescription* description) {
    // The id is kept instead of the pointer, so a description deleted later is found missing
    // rather than used after its end.
    m_description = description ? std::optional<store::ObjectID>(description->objectID()) : std::nullopt;
    if (m_fetched) m_fetched->setDelegate(nullptr);
    m_fetched.reset();
    if (description && description->currentBriefing()) setTitle(description->currentBriefing()->displayTitle());
    if (m_table) m_table->reloadData();
}

// Looks the description up anew on each call and gives null when none is set, there is no context,
// the lookup fails, the object has another type or it is deleted. Callers have to check the result
// each time.
BriefingDescription* CRBriefingUpdatesViewController::briefingDescription() const {
    if (!m_description || !m_services.context) return nullptr;
    auto found = m_services.context->existingObjectWithID(*m_description);
    auto* description = found ? dynamic_cast<BriefingDescription*>(*found) : nullptr;
    return description && !description->isDeleted() ? description : nullptr;
}

void CRBriefingUpdatesViewController::loadView() {
    m_table = std::make_shared<ui::TableView>(ui::TableViewStyle::Plain);
    m_table->setAccessibilityIdentifier("briefingUpdates.table");
    setView(m_table);
}

void CRBriefingUpdatesViewController::viewDidLoad() {
    m_sequence.check();
    // Needs the screen to be owned by a shared_ptr already when its view loads; shared_from_this
    // throws otherwise.
    auto me = std::static_pointer_cast<CRBriefingUpdatesViewController>(shared_from_this());
    m_table->setDataSource(me);
    m_table->setDelegate(me);
    // The title is read again here, as the current version may have changed since the description
    // was set.
    if (auto* description = briefingDescription(); description && description->currentBriefing())
        setTitle(description->currentBriefing()->displayTitle());
    m_themeObservation = observeColorSchemeChanges<CRBriefingUpdatesViewController>(
        me, [](CRBriefingUpdatesViewController& screen) { screen.updateColorScheme(); });
    // The observation covers later theme changes only, so the first colouring is done by hand.
    updateColorScheme();
}

void CRBriefingUpdatesViewController::updateColorScheme() {
    if (auto theme = currentThemeOf(m_services.themeManager)) {
        theme->customizeView(*view());
        theme->customizeTableViewWithStyle(*m_table, 0);
    }
    // The cells take their colours while they are filled, so a new theme reaches the rows through
    // a reload. This happens without a theme too.
    if (m_table) m_table->reloadData();
}

bool CRBriefingUpdatesViewController::isCompactLayout() const { return traitCollection().isCompactUpright(); }

// Returns the format with its arguments in placeholder order. With separate updates switched on it
// is "crID == %@" and one argument; with them off, or without settings, it also asks for unmerged
// versions that are no updates and adds false as the second argument.
std::pair<std::string, std::vector<store::Value>> CRBriefingUpdatesViewController::fetchedResultsPredicate() {
    auto* description = briefingDescription();
    auto* current = description ? description->currentBriefing() : nullptr;
    std::string format = "crID == %@";
    std::vector<store::Value> arguments{store::Value(current ? current->crID().value_or("") : std::string())};
    if (!m_services.preferences || !m_services.preferences->boolForKey("displayBriefingUUpdatesSeparately")) {
        format += " AND (mergedBriefing == nil && isUUpdate == %@)";
        arguments.emplace_back(false);
    }
    return {format, arguments};
}

// Builds the fetch once and hands out the same one until setBriefingDescription drops it. The
// separate-updates setting is therefore read only at that moment. The null results before this
// point are not kept, so a later call tries again once there is a current version.
store::FetchedResultsController* CRBriefingUpdatesViewController::fetchedResultsController() {
    if (m_fetched) return m_fetched.get();
    auto* description = briefingDescription();
    if (!description || !description->currentBriefing() || !m_services.context) return nullptr;
    store::FetchRequest request(Briefing::kEntityName);
    auto [format, arguments] = fetchedResultsPredicate();
    if (auto set = request.setPredicateWithFormat(format, std::move(arguments)); !set) {
        LOG_ERROR("The update history's query could not be made: %@", set.error().localizedDescription());
        return nullptr;
    }
    // Newest modification first; equal ones are ordered by download date, also newest first. Of
    // two versions modified at 10:00 and downloaded at 10:05 and 11:00, the one from 11:00 stands
    // on top.
    request.setSortDescriptors(
        {store::SortDescriptor("modificationDate", false), store::SortDescriptor("updateDate_", false)});
    m_fetched = std::make_unique<store::FetchedResultsController>(std::move(request), m_services.context, std::nullopt,
                                                                  std::nullopt);
    // Set before the fetch is performed; this registration is what makes later store changes reach
    // controllerDidChangeContent.
    m_fetched->setDelegate(this);
    // A failed fetch shows no history rows (and says why in the log).
    if (auto fetched = m_fetched->performFetch(); !fetched)
        LOG_ERROR("The update history could not be fetched: %@", fetched.error().localizedDescription());
    return m_fetched.get();
}

// Without a fetch the list is empty, so callers need no separate check for a missing description.
std::vector<Briefing*> CRBriefingUpdatesViewController::fetchedBriefings() {
    std::vector<Briefing*> out;
    if (auto* fetched = fetchedResultsController())
        for (auto* object : fetched->fetchedObjects())
            if (auto* b = dynamic_cast<Briefing*>(object)) out.push_back(b);
    return out;
}

// A row outside the fetched range gives null: with three versions, rows 0 to 2 are valid and 3 is
// not.
Briefing* CRBriefingUpdatesViewController::briefingAtRow(int row) {
    auto versions = fetchedBriefings();
    if (row < 0 || static_cast<std::size_t>(row) >= versions.size()) return nullptr;
    return versions[static_cast<std::size_t>(row)];
}

// The summary row is there even without a briefing, since its cell can show itself empty. The
// history has no rows while no fetch can be built.
int CRBriefingUpdatesViewController::tableViewNumberOfRowsInSection(ui::TableView&, int section) {
    if (section == 0) return 1;
    if (section != 1) return 0;
    auto* fetched = fetchedResultsController();
    return fetched ? static_cast<int>(fetched->fetchedObjects().size()) : 0;
}

void CRBriefingUpdatesViewController::configureSummaryCell(CRBriefingUpdatesSummaryCell& cell) {
    // Only the horizontal size class decides the short departure prompt here, whereas the row
    // heights ask isCompactLayout().
    cell.configure(briefingDescription(), traitCollection().horizontalSizeClass == ui::SizeClass::Compact);
    cell.setDelegate(std::static_pointer_cast<CRBriefingUpdatesViewController>(shared_from_this()));
}

void CRBriefingUpdatesViewController::configureUpdateCell(CRBriefingUpdateCell& cell, ui::IndexPath ip) {
    auto* version = briefingAtRow(ip.row);
    auto* description = briefingDescription();
    // The two are compared by address, which works because both come from the same context.
    const bool current = version && description && description->currentBriefing() == version;
    cell.setBriefing(version, current,
                     m_services.preferences ? m_services.preferences->stringForKey("failoverCopyTitle").value_or("")
                                            : std::string());
    // Set on each fill, so a cell made new and one taken from the table's reuse pool both report
    // to this screen.
    cell.setDelegate(std::static_pointer_cast<CRBriefingUpdatesViewController>(shared_from_this()));
}

std::shared_ptr<ui::TableViewCell> CRBriefingUpdatesViewController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                                                   ui::IndexPath ip) {
    if (ip.section == 0) {
        auto cell = std::dynamic_pointer_cast<CRBriefingUpdatesSummaryCell>(
            table.dequeueReusableCell(CRBriefingUpdatesSummaryCell::kReuseIdentifier, ip));
        if (!cell)
            cell = std::make_shared<CRBriefingUpdatesSummaryCell>(*m_services.preferences, m_services.themeManager);
        configureSummaryCell(*cell);
        cell->setBackgroundColor(table.backgroundColor());
        return cell;
    }
    // A dequeued cell that is missing or of another type casts to null, and a new one is made
    // instead.
    auto cell = std::dynamic_pointer_cast<CRBriefingUpdateCell>(
        table.dequeueReusableCell(CRBriefingUpdateCell::kReuseIdentifier, ip));
    if (!cell) cell = std::make_shared<CRBriefingUpdateCell>(m_services.themeManager);
    // Set before the cell is filled, because the fill reads the cell's background to darken the
    // current version's row.
    cell->setBackgroundColor(table.backgroundColor());
    configureUpdateCell(*cell, ip);
    return cell;
}

std::shared_ptr<ui::View> CRBriefingUpdatesViewController::tableViewViewForHeaderInSection(ui::TableView& table,
                                                                                           int section) {
    auto header = std::make_shared<BriefingTableViewHeaderView>(m_services.themeManager);
    header->setTitle(base::localized(section == 0 ? "Briefing Summary" : "Update History"));
    // Only the history header shows a count, and it takes it from the same method the table uses,
    // so number and rows agree.
    if (section == 1) header->setNumberOfElements(tableViewNumberOfRowsInSection(table, 1));
    header->updateColorScheme();
    return header;
}

// In the compact layout both sections share one height. Otherwise each has its own, and a section
// the table does not have would get 0.
std::optional<double> CRBriefingUpdatesViewController::tableViewHeightForRowAtIndexPath(ui::TableView&,
                                                                                        ui::IndexPath ip) {
    if (isCompactLayout()) return kCompactRowHeight;
    if (ip.section == 0) return kSummaryRowHeight;
    if (ip.section == 1) return kUpdateRowHeight;
    return 0.0;
}

// Only history rows react. The selection stays when the delegate opens the version; when the
// version is gone, cannot be opened or nobody listens, the row is deselected so that it does not
// stay highlighted.
void CRBriefingUpdatesViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
    if (ip.section != 1) return;
    auto* version = briefingAtRow(ip.row);
    auto delegate = m_delegate.lock();
    if (version && delegate && version->canBeOpened()) {
        delegate->briefingUpdatesViewControllerDidSelectBriefing(*this, *version);
        return;
    }
    table.deselectRowAtIndexPath(ip, true);
}

// A null sheet means there is nothing to offer, and nothing is presented. With a sender the sheet
// becomes a popover anchored to that view; without one it keeps its own presentation style.
void CRBriefingUpdatesViewController::presentSheetFrom(const std::shared_ptr<ui::AlertController>& sheet,
                                                       const std::shared_ptr<ui::View>& sender) {
    if (!sheet) return;
    if (sender) {
        sheet->setModalPresentationStyle(ui::ModalPresentationStyle::Popover);
        if (auto* popover = sheet->popoverPresentationController()) popover->setSourceView(sender);
    }
    presentViewController(sheet, true);
}

// The restore sheet is always about the current version, which is looked up at the tap and not
// taken from the cell.
void CRBriefingUpdatesViewController::didTapActionButtonInCell(ui::Button& button, CRBriefingUpdatesSummaryCell&) {
    auto delegate = m_delegate.lock();
    auto* description = briefingDescription();
    auto* current = description ? description->currentBriefing() : nullptr;
    if (!delegate || !current) return;
    presentSheetFrom(delegate->restoreActionsAlertForBriefing(*current), button.shared_from_this());
}

// Decides whether the sheet offers to switch to this version. The version must differ from the
// current one and be no update, and a missing update flag counts as none.
bool CRBriefingUpdatesViewController::canUseBriefingVersion(Briefing& version) {
    auto* description = briefingDescription();
    auto* current = description ? description->currentBriefing() : nullptr;
    if (!current || current == &version) return false;
    // It is the current version's state that blocks the switch, not that of the version tapped:
    // once the current one is a closed copy, finalized, archived or a failover copy, no other may
    // take its place.
    const auto state = current->state();
    if (state == BriefingState::ClosedCopy || state == BriefingState::Finalized || state == BriefingState::Archived ||
        state == BriefingState::FailoverCopy)
        return false;
    return !version.isUUpdate().value_or(false);
}

// The delegate supplies the sheet with its own actions, and the switch is appended after them when
// canUseBriefingVersion allows it.
void CRBriefingUpdatesViewController::didTapMoreButtonInCell(ui::Button& button, CRBriefingUpdateCell& cell) {
    auto delegate = m_delegate.lock();
    auto* version = cell.briefing();
    if (!delegate || !version) return;
    auto sender = button.shared_from_this();
    auto sheet = delegate->actionsAlertForBriefingForSender(*version, sender);
    if (!sheet) return;
    if (canUseBriefingVersion(*version)) {
        // The handler holds the screen weakly and the version by id, so an open sheet neither
        // keeps the screen alive nor relies on an object that may be deleted before the tap.
        std::weak_ptr<CRBriefingUpdatesViewController> weak =
            std::static_pointer_cast<CRBriefingUpdatesViewController>(shared_from_this());
        const auto id = version->objectID();
        sheet->addAction(ui::AlertAction::make(base::localized("Use this briefing version"),
                                               ui::AlertActionStyle::Default, [weak, id](ui::AlertAction&) {
                                                   auto screen = weak.lock();
                                                   if (!screen) return;
                                                   if (screen->presentingViewController())
                                                       screen->dismissViewController(true);
                                                   // The switch is queued on the main queue, so it runs
                                                   // after this handler has returned and the dismissal
                                                   // has been asked for. The screen may go in between,
                                                   // which is why it is locked again.
                                                   base::DispatchQueue::main().async([weak, id] {
                                                       if (auto s = weak.lock()) s->useBriefingVersion(id);
                                                   });
                                               }));
    }
    presentSheetFrom(sheet, sender);
}

// The version is looked up again by id, because it may have been deleted between the tap and this
// queued call; in that case nothing happens.
void CRBriefingUpdatesViewController::useBriefingVersion(const store::ObjectID& id) {
    m_sequence.check();
    auto found = m_services.context->existingObjectWithID(id);
    auto* version = found ? dynamic_cast<Briefing*>(*found) : nullptr;
    if (!version || version->isDeleted()) return;
    // True from the delegate means it has made the version current itself. With false, or without
    // a delegate, the switch is done below.
    if (auto delegate = m_delegate.lock(); delegate && delegate->makeCurrentBriefing(*version)) return;
    // The description comes from the version, not from the screen, which may have been given
    // another briefing meanwhile. A version without a description is left alone.
    if (auto* description = version->briefingDescription()) {
        description->assignCurrentBriefing(version);
        if (auto saved = m_services.context->save(); !saved)
            LOG_ERROR("The briefing version could not be made current: %@", saved.error().localizedDescription());
    }
}

// A full reload also draws the summary and the current version's darker row again, and both can
// change along with the fetched versions.
void CRBriefingUpdatesViewController::controllerDidChangeContent(store::FetchedResultsController&) {
    // The rows follow the store: the table is drawn again from the fetch.
    if (m_table) m_table->reloadData();
}

} // namespace corvane
