/*
 * Lists the weblink folders with their link counts and keeps the chosen one in the preferences.
 * There is no folder object: the links are fetched grouped by their "state" value, and each group
 * of the results becomes one row of the table's single filled section. Other methods reach the
 * groups through folderAtRow, which gives nothing while m_fetchError is set. The chosen name lives
 * in the preferences, not here, so selectCurrentFolder finds its row again after a reload. Changes
 * of the view mode, the theme and the store each lead to a reload.
 */
#include "weblinks/screens/WebLinkFolderViewController.h"

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/UserDefaults.h"
#include "core/services/CRPreferences.h"
#include "log/Log.h"
#include "store/FetchRequest.h"
#include "store/ManagedObjectContext.h"
#include "store/SortDescriptor.h"
#include "ui/Label.h"
#include "ui/TableView.h"
#include "ui/TableViewCell.h"
#include "weblinks/model/LinkListItem.h"
#include "weblinks/screens/WebLinkFilterViewController.h"

namespace corvane {

namespace {

constexpr const char* kFolderCellIdentifier = "CRWeblinkFolderViewCell";

} // namespace

// Makes the table early but connects it in viewDidLoad, when a shared_ptr owns this object and
// shared_from_this() can be used.
WebLinkFolderViewController::WebLinkFolderViewController(Services services) : m_services(std::move(services)) {
    m_table = std::make_shared<ui::TableView>(ui::TableViewStyle::Plain);
    m_table->setAccessibilityIdentifier("weblinks.folders");
}

// Takes back the plain pointer given in performFetch before the members are destroyed.
WebLinkFolderViewController::~WebLinkFolderViewController() {
    if (m_results) m_results->setDelegate(nullptr);
}

void WebLinkFolderViewController::loadView() { setView(m_table); }

void WebLinkFolderViewController::viewDidLoad() {
    m_sequence.check();
    auto me = std::static_pointer_cast<WebLinkFolderViewController>(shared_from_this());
    m_table->setDataSource(me);
    m_table->setDelegate(me);
    m_table->setRowHeight(kRowHeight);
    performFetch();
    // Has to follow the fetch: the default folder is the first row of its results.
    ensureCurrentFolder();
    if (m_services.preferences) {
        auto& defaults = m_services.preferences->userDefaults();
        std::weak_ptr<ui::ViewController> weak = weak_from_this();
        // The callbacks hold the screen weakly, so a pending one does not keep it alive. The mode
        // is read when the queued block runs, so if the setting has changed back by then, nothing
        // is rebuilt.
        m_viewModeObservation = defaults.addObserver("weblinksCurrentView", [weak](const base::Value&, const base::Value&) {
            // The next turn: the writer of the setting may be inside a table callback.
            base::DispatchQueue::main().async([weak] {
                auto self = std::static_pointer_cast<WebLinkFolderViewController>(weak.lock());
                if (self && self->isGroupedMode()) self->reloadFolders();
            });
        });
    }
    m_themeObservation =
        observeColorSchemeChanges<WebLinkFolderViewController>(me, [](WebLinkFolderViewController& self) {
            self.applyTheme();
        });
    // The observation reports later changes; this call applies the theme in force now.
    applyTheme();
}

// Without a theme the present colours stay. The background is set before the reload because the
// cells copy it from the table.
void WebLinkFolderViewController::applyTheme() {
    auto theme = (m_services.themeManager ? m_services.themeManager->currentTheme() : nullptr);
    if (!theme) return;
    const auto background = theme->colorForName("tableDocumentBackgroundColor");
    m_table->setBackgroundColor(background);
    view()->setBackgroundColor(background);
    m_table->reloadData();
}

// Reads the folders again at each appearance; viewDidAppear then marks the current one among the
// fresh rows.
void WebLinkFolderViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    performFetch();
}

void WebLinkFolderViewController::viewDidAppear(bool animated) {
    ui::ViewController::viewDidAppear(animated);
    if (isGroupedMode()) selectCurrentFolder();
}

// Without preferences the mode counts as not grouped.
bool WebLinkFolderViewController::isGroupedMode() const {
    return m_services.preferences &&
           m_services.preferences->weblinksCurrentView().value_or("") == WebLinkFilterViewController::kViewGrouped;
}

// Can be called again at any time on the checked sequence: the controller is made once and reused
// until reloadFolders drops it. A failure leaves the screen up with no rows and a message behind
// them.
void WebLinkFolderViewController::performFetch() {
    m_sequence.check();
    if (!m_services.mainContext) {
        m_fetchError = "The store is not open.";
    } else {
        if (!m_results) {
            store::FetchRequest request(LinkListItem::kEntityName);
            // Sorting by "state" first keeps the links of a folder together for the grouping by
            // the same key. Links with states "Charts", "Charts" and "Weather" give two rows,
            // "Charts" with 2 and "Weather" with 1.
            request.setSortDescriptors({store::SortDescriptor("state", true), store::SortDescriptor("displayName", true)});
            m_results = std::make_unique<store::FetchedResultsController>(std::move(request), m_services.mainContext,
                                                                          std::string("state"));
            m_results->setDelegate(this);
        }
        auto fetched = m_results->performFetch();
        // Success resets the error, and the message is then removed below.
        m_fetchError = fetched ? std::nullopt : std::optional<std::string>(fetched.error().localizedDescription());
        if (!fetched) LOG_ERROR("Failed to initialize FetchedResultsController: %@", fetched.error().debugDescription());
    }
    if (m_fetchError) {
        auto label = std::make_shared<ui::Label>();
        label->setText(base::localized("The weblinks could not be read.") + " " + *m_fetchError);
        label->setAccessibilityIdentifier("weblinks.folders.error");
        label->setNumberOfLines(0);
        m_table->setBackgroundView(label);
    } else {
        m_table->setBackgroundView(nullptr);
    }
    m_table->reloadData();
}

void WebLinkFolderViewController::reloadFolders() {
    // A fresh controller: the categories may have changed under the old one.
    if (m_results) m_results->setDelegate(nullptr);
    // With the old controller gone, performFetch builds a new one and sets this object as its
    // delegate again.
    m_results.reset();
    performFetch();
    selectCurrentFolder();
}

// Writes the first folder only when none is stored. A stored name is kept even if no row has it,
// and with no folders nothing is written.
void WebLinkFolderViewController::ensureCurrentFolder() {
    if (!m_services.preferences || m_services.preferences->currentWeblinkFolder().value_or("") != "") return;
    if (auto first = folderAtRow(0)) m_services.preferences->setCurrentWeblinkFolder(*first);
}

// Finds the row by name, as a folder's row number can change with each fetch. With rows "Charts"
// and "Weather" and "Weather" stored, it selects row 1 of section 0. If no row matches, the
// selection is left as it is.
void WebLinkFolderViewController::selectCurrentFolder() {
    m_sequence.check();
    ensureCurrentFolder();
    if (!m_services.preferences) return;
    const std::string current = m_services.preferences->currentWeblinkFolder().value_or("");
    for (int row = 0; row < tableViewNumberOfRowsInSection(*m_table, 0); ++row) {
        if (folderAtRow(row) != current) continue;
        const ui::IndexPath path{0, row};
        // Already selected: leaving here avoids scrolling the list to the top position again.
        if (m_table->indexPathForSelectedRow() == path) return;
        m_table->selectRowAtIndexPath(path, true, ui::TableViewScrollPosition::Top);
        return;
    }
}

// A table row is a section number in the results, so the row is checked against the number of
// sections, not of links. Nothing is returned for a row out of range or while an error is set.
std::optional<std::string> WebLinkFolderViewController::folderAtRow(int row) const {
    if (!m_results || m_fetchError || row < 0 || std::size_t(row) >= m_results->sections().size()) return std::nullopt;
    return m_results->sections()[std::size_t(row)].name;
}

// The call to folderAtRow is the range check that makes the index below valid.
std::size_t WebLinkFolderViewController::linkCountAtRow(int row) const {
    if (!folderAtRow(row)) return 0;
    return m_results->sections()[std::size_t(row)].numberOfObjects();
}

int WebLinkFolderViewController::tableViewNumberOfRowsInSection(ui::TableView&, int section) {
    if (section != 0 || !m_results || m_fetchError) return 0;
    return int(m_results->sections().size());
}

std::shared_ptr<ui::TableViewCell> WebLinkFolderViewController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                                               ui::IndexPath ip) {
    auto cell = table.dequeueReusableCell(kFolderCellIdentifier);
    if (!cell) cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Value1, kFolderCellIdentifier);
    const auto folder = ip.section == 0 ? folderAtRow(ip.row) : std::nullopt;
    if (!folder) return cell;
    // Shown as text: a category comes from the server.
    cell->textLabel().setText(*folder);
    // The detail label is reached by pointer and can be absent, so it is tested here and again for
    // the theme.
    if (auto* count = cell->detailTextLabel()) count->setText(std::to_string(linkCountAtRow(ip.row)));
    if (auto theme = (m_services.themeManager ? m_services.themeManager->currentTheme() : nullptr)) {
        theme->customizeLabel(cell->textLabel());
        if (auto* count = cell->detailTextLabel()) theme->customizeLabel(*count);
        cell->setBackgroundColor(table.backgroundColor());
        // Each cell gets its own view, coloured for the selected state, on every pass, so a reused
        // cell follows a theme change.
        auto selected = std::make_shared<ui::View>();
        selected->setBackgroundColor(theme->colorForName("tableFolderSelectedItemColor"));
        cell->setSelectedBackgroundView(std::move(selected));
    }
    cell->setAccessibilityIdentifier("weblinks.folder");
    cell->setAccessibilityLabel(*folder);
    return cell;
}

void WebLinkFolderViewController::tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) {
    m_sequence.check();
    const auto folder = ip.section == 0 ? folderAtRow(ip.row) : std::nullopt;
    // Stored before the callback runs, so whoever reacts to the choice reads the new folder from
    // the preferences. Without preferences the callback still runs.
    if (folder && m_services.preferences) m_services.preferences->setCurrentWeblinkFolder(*folder);
    if (folder && m_didChooseFolder) m_didChooseFolder();
}

// A changed link can add or remove a folder or alter a count, so the whole table is reloaded.
void WebLinkFolderViewController::controllerDidChangeContent(store::FetchedResultsController&) {
    m_sequence.check();
    m_table->reloadData();
}

} // namespace corvane
