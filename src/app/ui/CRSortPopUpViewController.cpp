/*
 * Lets the user choose a sort column, a sort order and, where the sort controller offers view
 * columns, how the list is shown. The sort controller is held weakly and owns the state: taps and
 * segment changes write into its sortState(), then informDelegate() passes the whole state to the
 * observer. Entries are fetched from the controller on each request, so once it is gone the lists
 * are empty and input is ignored. The presence of view columns switches the table between one and
 * two sections, which affects titles, heights and row lookup together.
 */
#include "app/ui/CRSortPopUpViewController.h"

#include <cmath>

#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "base/Localization.h"
#include "log/Log.h"
#include "ui/SegmentedControl.h"
#include "ui/TableView.h"
#include "ui/TableViewCell.h"

namespace corvane {

// The sort controller is stored only as a weak pointer, so the caller must keep it alive.
// documentationViewColumn may be empty; configureSort() checks it before the call.
std::shared_ptr<CRSortPopUpViewController> CRSortPopUpViewController::sortPopUpViewControllerWithSortController(
    const std::shared_ptr<CRSortControllerProtocol>& sortController,
    std::function<std::string()> documentationViewColumn, std::shared_ptr<CRThemeManager> themeManager) {
    auto popover = std::make_shared<CRSortPopUpViewController>(std::move(themeManager));
    popover->m_sortController = sortController;
    popover->m_viewColumnSetting = std::move(documentationViewColumn);
    return popover;
}

bool CRSortPopUpViewController::hasViewColumns() const {
    auto controller = m_sortController.lock();
    return controller && !controller->viewColumsAsMenuItems().empty();
}

// Replaces the base class's stored list, so setMenuItems() has no effect on the rows here. Each
// call refills m_sortItems, which means that entries reached through an earlier returned reference
// may be gone after the next call.
std::vector<std::shared_ptr<CRMenuItem>>& CRSortPopUpViewController::menuItems() {
    auto controller = m_sortController.lock();
    m_sortItems = controller ? controller->sortColumnsAsMenuItems() : std::vector<std::shared_ptr<CRMenuItem>>{};
    return m_sortItems;
}

std::vector<std::shared_ptr<CRMenuItem>>& CRSortPopUpViewController::viewMenuItems() {
    auto controller = m_sortController.lock();
    m_viewItems = controller ? controller->viewColumsAsMenuItems() : std::vector<std::shared_ptr<CRMenuItem>>{};
    return m_viewItems;
}

// The base class puts this text in the table header. With view columns it is empty, because the
// title then heads the sort section instead.
std::string CRSortPopUpViewController::titleText() const {
    auto controller = m_sortController.lock();
    return controller && !hasViewColumns() ? controller->title() : std::string();
}

void CRSortPopUpViewController::loadView() {
    CRPopoverMenuViewController::loadView();
    m_order = std::make_shared<ui::SegmentedControl>(std::vector<std::string>{"Ascending", "Descending"});
    m_order->setAccessibilityLabel("Sort order");
    view()->addSubview(m_order);
}

void CRSortPopUpViewController::viewDidLoad() {
    // This already runs updateColorScheme(), which can style the order switch because loadView()
    // has created it.
    CRPopoverMenuViewController::viewDidLoad();
    // The switch belongs to this controller, so its closure holds only a weak pointer and does not
    // keep the popover alive.
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    m_order->addAction(ui::ControlEvent::ValueChanged, [weak](ui::Control& c) {
        if (auto self = std::static_pointer_cast<CRSortPopUpViewController>(weak.lock()))
            self->valueChanged(static_cast<ui::SegmentedControl&>(c));
    });
    configureSort();
}

// Brings both checkmarks and the order switch in line with the stored state. The rows are reloaded
// at the end because checkmarks are set only when cells are built.
void CRSortPopUpViewController::configureSort() {
    auto controller = m_sortController.lock();
    if (!controller) return;
    auto& state = controller->sortState();
    setMenuItemIndex(controller->indexForSortColumn(state.sortColumn()));
    // Row 1 is checked for "Grid"; another value or no setting function checks row 0.
    m_viewMenuItemIndex = m_viewColumnSetting && m_viewColumnSetting() == "Grid" ? 1 : 0;
    // Orders 1 and 2 select segments 0 and 1; with another value, such as 0, the switch is left as
    // it was.
    if (state.sortOrder() == 1) m_order->setSelectedSegmentIndex(0);
    else if (state.sortOrder() == 2) m_order->setSelectedSegmentIndex(1);
    menuTable().reloadData();
}

void CRSortPopUpViewController::valueChanged(ui::SegmentedControl& control) {
    auto controller = m_sortController.lock();
    if (!controller) return;
    switch (control.selectedSegmentIndex()) {
    case 0: controller->sortState().setSortOrder(1); break;
    case 1: controller->sortState().setSortOrder(2); break;
    // A switch without a selection stores order 0, the counterpart of the values that
    // configureSort() does not map to a segment.
    case ui::SegmentedControl::kNoSegment: controller->sortState().setSortOrder(0); break;
    // An unknown segment leaves the stored order unchanged, though the observer is still told
    // below.
    default: LOG_WARN("No option for: %ld", long(control.selectedSegmentIndex())); break;
    }
    informDelegate();
}

// Sends column, order and view column together, whichever of them changed. Nothing is sent once
// the controller or the observer is gone.
void CRSortPopUpViewController::informDelegate() {
    auto controller = m_sortController.lock();
    auto observer = sortObserverDelegate();
    if (!controller || !observer) return;
    auto& state = controller->sortState();
    observer->sortDidChangeSortOrderViewColumn(state.sortColumn(), state.sortOrder(), state.viewColumn());
}

// Four sort columns give 44 * 4 + 100 = 276 points before the additions for a visible order switch
// and for the view section. Rows of the view section are not counted one by one; kShowAsHeight is
// a fixed amount.
ui::Size CRSortPopUpViewController::contentSizeForPopover() {
    double height = std::trunc(kRowHeight * double(menuItems().size()) + kExtraHeight);
    if (m_order && !m_order->isHidden()) height += kSortOrderSwitchHeight;
    if (hasViewColumns()) height += kShowAsHeight;
    return ui::Size{kWidth, height};
}

void CRSortPopUpViewController::updateColorScheme() {
    CRPopoverMenuViewController::updateColorScheme();
    // m_order is null until loadView() has run, so it is checked as well as the theme.
    if (auto theme = currentThemeOf(themeManager()); theme && m_order) theme->customizeSegmentedControl(*m_order);
    // The base call above has just installed a title header again, so it must be removed after
    // that call and on every scheme change.
    if (hasViewColumns()) menuTable().setTableHeaderView(nullptr);
}

int CRSortPopUpViewController::numberOfSectionsInTableView(ui::TableView&) { return hasViewColumns() ? 2 : 1; }

int CRSortPopUpViewController::tableViewNumberOfRowsInSection(ui::TableView&, int section) {
    return int(isSortSection(section) ? menuItems().size() : viewMenuItems().size());
}

// With two sections, section 0 holds the view columns and the other carries the controller's
// title.
std::optional<std::string> CRSortPopUpViewController::tableViewTitleForHeaderInSection(ui::TableView&, int section) {
    if (!hasViewColumns()) return std::nullopt;
    if (section == 0) return base::localized("Show as");
    auto controller = m_sortController.lock();
    return controller ? std::optional<std::string>(controller->title()) : std::nullopt;
}

std::optional<double> CRSortPopUpViewController::tableViewHeightForHeaderInSection(ui::TableView&, int) {
    return hasViewColumns() ? std::optional<double>(kRowHeight) : std::optional<double>(0.0);
}

std::shared_ptr<ui::TableViewCell> CRSortPopUpViewController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                                            ui::IndexPath ip) {
    auto cell = table.dequeueReusableCell(kCellIdentifier, ip);
    bool sort = isSortSection(ip.section);
    auto& items = sort ? menuItems() : viewMenuItems();
    if (ip.row < 0 || size_t(ip.row) >= items.size()) return cell;
    cell->textLabel().setText(items[size_t(ip.row)]->title());
    cell->imageView().setImage(items[size_t(ip.row)]->image());
    // The row is compared with the index of its own section, so both sections can show a checkmark
    // at the same time.
    bool checked = ip.row == (sort ? menuItemIndex() : m_viewMenuItemIndex);
    cell->setAccessoryType(checked ? ui::TableViewCellAccessoryType::Checkmark : ui::TableViewCellAccessoryType::None);
    return cell;
}

// Replaces the base class's handling: the choice goes into the sort state and to the sort
// observer, and the menu delegate is not called.
void CRSortPopUpViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
    table.deselectRowAtIndexPath(ip, true);
    auto controller = m_sortController.lock();
    if (!controller) return;
    bool sort = isSortSection(ip.section);
    // The tapped row indexes the raw column ids, while the cells show the menu items, so the
    // controller must return both lists in the same order.
    auto columns = sort ? controller->sortColums() : controller->viewColums();
    if (ip.row < 0 || size_t(ip.row) >= columns.size()) return;
    // Each section keeps one checkmark.
    if (sort) {
        setMenuItemIndex(ip.row);
        controller->sortState().setSortColumn(columns[size_t(ip.row)]);
    } else {
        m_viewMenuItemIndex = ip.row;
        controller->sortState().setViewColumn(columns[size_t(ip.row)]);
    }
    // Reloading moves the checkmark, since the cells read the index stored just above.
    table.reloadData();
    informDelegate();
}

} // namespace corvane
