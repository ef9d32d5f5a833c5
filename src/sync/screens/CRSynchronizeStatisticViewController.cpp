/*
 * Keeps a table with one state view per module of a run and swaps the whole set each time the run
 * enters the running state. A state change arrives on the engine's thread, hops to the main queue,
 * and there decides whether the rows are rebuilt. The table takes its row count live from the step
 * machine but its cells from a map filled by the rebuild, and a second map under the same keys
 * holds the state views for recolouring. The table is made in loadView, which has to come before
 * viewDidLoad.
 */
#include "sync/screens/CRSynchronizeStatisticViewController.h"

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRThemeNotifications.h"
#include "app/theme/CRUITheme.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/NotificationCenter.h"
#include "sync/engine/CRSynchronizeController.h"
#include "sync/screens/CRSynchronizeStateView.h"
#include "ui/Color.h"
#include "ui/Label.h"
#include "ui/TableView.h"
#include "ui/TableViewCell.h"

namespace corvane {

CRSynchronizeStatisticViewController::CRSynchronizeStatisticViewController(
    std::weak_ptr<CRSynchronizeController> stepMachine, std::shared_ptr<CRThemeManager> themes)
    : m_stepMachine(std::move(stepMachine)), m_themes(std::move(themes)) {}

CRSynchronizeStatisticViewController::~CRSynchronizeStatisticViewController() = default;

// Both maps are filled and searched through this key. They sort by string, so row 10 comes before
// row 2: look rows up by key and don't rely on the iteration order.
std::string CRSynchronizeStatisticViewController::rowKey(std::int64_t row) {
    return "SynchronizeStatisticsViewCell" + std::to_string(row);
}

void CRSynchronizeStatisticViewController::loadView() {
    m_tableView = std::make_shared<ui::TableView>();
    m_tableView->setAccessibilityIdentifier("synchronizeStatistics");
    m_tableView->setAccessibilityLabel(base::localized("Synchronization statistics"));
    setView(m_tableView);
}

void CRSynchronizeStatisticViewController::viewDidLoad() {
    auto self = std::static_pointer_cast<CRSynchronizeStatisticViewController>(shared_from_this());
    // The aliasing constructor shares this controller's ownership count while pointing at its data
    // source base. It needs the controller to be owned by a shared_ptr already, or
    // shared_from_this throws.
    m_tableView->setDataSource(std::shared_ptr<ui::TableViewDataSource>(self, self.get()));
    m_tableView->setDelegate(std::shared_ptr<ui::TableViewDelegate>(self, self.get()));
    m_tableView->setRowHeight(kRowHeight);
    m_tableView->setBackgroundColor(ui::Color::clear());
    std::weak_ptr<CRSynchronizeStatisticViewController> weak = self;
    m_themeObservation = base::NotificationCenter::defaultCenter().addObserver(
        kColorSchemaChangedNotification, nullptr, &base::DispatchQueue::main(),
        [weak] {
            if (auto s = weak.lock()) s->applyThemeToCells();
        });
    if (auto machine = m_stepMachine.lock()) {
        // The run's state changes on whatever thread the engine runs; the
        // rows are rebuilt on the main queue.
        m_syncStateObservation = machine->observeSyncState([weak](std::int64_t oldValue, std::int64_t newValue) {
            // Both states travel by value, so the main queue judges the transition that took
            // place, even if the run has moved on by then.
            base::DispatchQueue::main().async([weak, oldValue, newValue] {
                if (auto s = weak.lock()) s->syncStateDidChange(oldValue, newValue);
            });
        });
    }
}

void CRSynchronizeStatisticViewController::viewWillAppear(bool) { applyThemeToCells(); }

int CRSynchronizeStatisticViewController::tableViewNumberOfRowsInSection(ui::TableView&, int) {
    auto machine = m_stepMachine.lock();
    return machine ? static_cast<int>(machine->activeSynchronizeModules().size()) : 0;
}

std::shared_ptr<ui::TableViewCell> CRSynchronizeStatisticViewController::tableViewCellForRowAtIndexPath(
    ui::TableView&, ui::IndexPath indexPath) {
    // A row with no built cell, such as one whose module was null during the rebuild, gets a blank
    // cell instead of a null pointer.
    auto it = m_cellDictionary.find(rowKey(indexPath.row));
    if (it != m_cellDictionary.end()) return it->second;
    return std::make_shared<ui::TableViewCell>();
}

void CRSynchronizeStatisticViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table,
                                                                            ui::IndexPath indexPath) {
    table.deselectRowAtIndexPath(indexPath, true);
}

void CRSynchronizeStatisticViewController::syncStateDidChange(std::optional<std::int64_t> oldValue,
                                                              std::optional<std::int64_t> newValue) {
    if (!oldValue || !newValue) return;
    // Only the step into running passes: finished to running rebuilds the rows, running to
    // finished leaves them standing with their last values.
    if (*newValue != CRSyncStateRunning || *oldValue == CRSyncStateRunning) return;
    rebuildCells();
    if (!m_cellDictionary.empty() && m_tableView) m_tableView->reloadData();
}

void CRSynchronizeStatisticViewController::rebuildCells() {
    // Letting go of the old rows ends their views' observation of the
    // previous run's modules.
    m_cellDictionary.clear();
    m_stateViews.clear();
    auto machine = m_stepMachine.lock();
    // A step machine that is gone gives an empty list, so the old rows are dropped and none take
    // their place.
    auto modules = machine ? machine->activeSynchronizeModules() : CRSynchronizeController::ModuleList{};
    for (std::size_t i = 0; i < modules.size(); ++i) {
        const auto& module = modules[i];
        // The index still advances past a null entry, which keeps keys equal to module positions:
        // a list of A, null, C builds rows 0 and 2.
        if (!module) continue;
        auto cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Default, kCellReuseIdentifier);
        cell->setUserInteractionEnabled(false);
        // The row is the state view alone.
        cell->textLabel().setHidden(true);
        cell->imageView().setHidden(true);
        if (m_tableView) cell->setBackgroundColor(m_tableView->backgroundColor());
        auto stateView = CRSynchronizeStateView::make(m_stepMachine);
        stateView->bindToSynchronizeModule(module);
        stateView->progressLabel().setText(base::localized(module->className()));
        // The identifier takes the raw class name, so it stays the same in each language while the
        // title above is localized.
        stateView->setAccessibilityIdentifier("syncStatistics." + module->className());
        cell->contentView().addSubview(stateView);
        const std::string key = rowKey(static_cast<std::int64_t>(i));
        m_cellDictionary[key] = cell;
        m_stateViews[key] = stateView;
    }
    // The views were just made and have had no theme yet.
    applyThemeToCells();
}

std::shared_ptr<CRSynchronizeStateView> CRSynchronizeStatisticViewController::stateViewForRow(std::int64_t row) const {
    auto it = m_stateViews.find(rowKey(row));
    return it == m_stateViews.end() ? nullptr : it->second;
}

void CRSynchronizeStatisticViewController::applyThemeToCells() {
    // The local owner keeps the theme alive while the views are handed its raw pointer. Without a
    // theme manager they are handed null and keep their colours.
    auto theme = m_themes ? m_themes->currentTheme() : nullptr;
    for (auto& [key, view] : m_stateViews) view->applyTheme(theme.get());
}

} // namespace corvane
