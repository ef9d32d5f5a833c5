/*
 * Builds a sheet with a table of one row per sort option, and the cell those rows use. On load the
 * subclass hooks fill the option arrays first, then the close button and table are made, and the
 * theme is applied last because it colours both. The table's requests for cells and its taps are
 * passed on to configureCell and didSelectFilterRow, which a subclass can override. A row's marks
 * are drawn from the cell's own selected and ascending state, so that state has to be set before
 * configureSortRow runs.
 */
#include "app/ui/CRFilterViewController.h"

#include "app/theme/CRUITheme.h"
#include "app/ui/CRSortPopUpViewController.h"
#include "app/ui/CRThemeObserver.h"
#include "base/Localization.h"
#include "core/screens/CRUtilitiesUI.h"
#include "ui/BarButtonItem.h"
#include "ui/Font.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/NavigationController.h"
#include "ui/StackView.h"
#include "ui/TableView.h"

namespace corvane {

CRFilterCellView::CRFilterCellView(std::string reuseIdentifier)
    : ui::TableViewCell(ui::TableViewCellStyle::Default, std::move(reuseIdentifier)) {
    m_title = std::make_shared<ui::Label>();
    m_title->setFont(ui::Font::systemFont(14));
    m_title->setAccessibilityIdentifier("filter.cell.title");
    m_checkmark = std::make_shared<ui::ImageView>(std::nullopt);
    m_checkmark->setAccessibilityIdentifier("filter.cell.checkmark");
    m_direction = std::make_shared<ui::ImageView>(std::nullopt);
    m_direction->setFrame(ui::Rect(0, 0, 30, 30));
    m_direction->setAccessibilityIdentifier("filter.cell.direction");
    // The row reads from its leading edge: the check mark, the title 4 points
    // after it, and the sort direction (30 by 30) at the trailing edge. The
    // cell's own label and image stay empty; shown, the empty label would
    // take the row's start and push the options to its far end.
    textLabel().setHidden(true);
    imageView().setHidden(true);
    auto row = std::make_shared<ui::StackView>();
    row->setAxis(ui::LayoutAxis::Horizontal);
    row->setAlignment(ui::StackAlignment::Center);
    row->setSpacing(4);
    row->setAccessibilityIdentifier("filter.cell");
    row->addArrangedSubview(m_checkmark);
    row->addArrangedSubview(m_title);
    row->addArrangedSubview(m_direction);
    contentView().addSubview(row);
}

CRFilterViewController::CRFilterViewController(std::shared_ptr<CRSortControllerProtocol> sortController,
                                               std::shared_ptr<CRThemeManager> themeManager)
    : m_sortController(std::move(sortController)), m_themeManager(std::move(themeManager)) {}

CRFilterViewController::~CRFilterViewController() = default;

void CRFilterViewController::viewDidLoad() {
    setTitle(base::localized("Filters"));
    loadSortOptions();
    loadViewModes();
    setupCloseButton();
    setupTableView();
    // setupTableView adds the table to no view, so placing it is left to this hook, which runs
    // once the table exists and before the theme is applied.
    layoutTableView();
    applyTheme();
    // shared_from_this needs a shared_ptr to own the controller already, so the view must not be
    // loaded from the constructor or for a sheet on the stack.
    m_themeObserver = observeColorSchemeChanges<CRFilterViewController>(
        std::static_pointer_cast<CRFilterViewController>(shared_from_this()),
        [](CRFilterViewController& sheet) { sheet.applyTheme(); });
}

void CRFilterViewController::setupCloseButton() {
    // The controller holds the button and the button holds its handler, so a strong pointer
    // captured here would form a cycle and keep a dismissed sheet alive.
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    auto image =
        CRUtilitiesUI::iconImageWithName(m_themeManager.get(), "closeIcon").value_or(ui::Image::systemNamed("xmark"));
    m_closeButton = ui::BarButtonItem::withImage(image, ui::BarButtonItemStyle::Plain, [weak](ui::BarButtonItem&) {
        if (auto self = std::static_pointer_cast<CRFilterViewController>(weak.lock())) self->closeAction();
    });
    m_closeButton->setTintColor(ui::Color::whiteColor());
    m_closeButton->setAccessibilityIdentifier("filters.close");
    m_closeButton->setAccessibilityLabel(base::localized("Close"));
    navigationItem().setRightBarButtonItems({m_closeButton});
}

void CRFilterViewController::setupTableView() {
    m_tableView = std::make_shared<ui::TableView>(ui::TableViewStyle::Plain);
    m_tableView->setAccessibilityIdentifier("filters.table");
    auto self = std::static_pointer_cast<CRFilterViewController>(shared_from_this());
    m_tableView->setDelegate(self);
    m_tableView->setDataSource(self);
    m_tableView->setSeparatorColor(ui::Color::named("darkGray"));
    m_tableView->registerCell(CRFilterCellView::kReuseIdentifier,
                              [](const std::string& id) { return std::make_shared<CRFilterCellView>(id); });
}

void CRFilterViewController::closeAction() { dismissViewController(true); }

// The section is ignored: with three options, a subclass that adds a second section gets three
// rows there too unless it overrides this.
int CRFilterViewController::tableViewNumberOfRowsInSection(ui::TableView&, int) { return int(m_sortArray.size()); }

std::shared_ptr<ui::TableViewCell> CRFilterViewController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                                         ui::IndexPath ip) {
    return configureCell(table, ip);
}

void CRFilterViewController::tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) { didSelectFilterRow(ip); }

std::shared_ptr<ui::TableViewCell> CRFilterViewController::configureCell(ui::TableView& table, ui::IndexPath ip) {
    // The cast gives null for a cell of another class; the table then gets an empty plain cell
    // instead of a null pointer.
    auto cell = std::dynamic_pointer_cast<CRFilterCellView>(table.dequeueReusableCell(CRFilterCellView::kReuseIdentifier, ip));
    if (!cell) return std::make_shared<ui::TableViewCell>();
    // Rows past the sort options belong to a subclass's sections.
    if (ip.row < 0 || size_t(ip.row) >= m_sortArray.size()) return cell;
    // With three options, rows 0 to 2 get here and row 3 has already been returned as dequeued.
    // Only the row is checked, so row 1 of any section shows option 1.
    configureSortRow(*cell, m_sortArray[size_t(ip.row)]);
    return cell;
}

void CRFilterViewController::configureSortRow(CRFilterCellView& cell, const std::string& title) const {
    cell.titleLabel().setText(title);
    auto theme = currentThemeOf(m_themeManager);
    auto text = theme ? theme->colorForName("textColor") : std::nullopt;
    cell.titleLabel().setTextColor(text);
    cell.checkmarkImageView().setTintColor(text);
    cell.sortDirectionImageView().setTintColor(text);
    bool selected = cell.isSelected();
    cell.checkmarkImageView().setImage(ui::Image::systemNamed(selected ? "checkmark.circle.fill" : "circlebadge"));
    // A chosen cell with ascending false shows the filled circle and descendingIcon. For a row not
    // chosen the empty image matters, since a reused cell would otherwise keep the arrow of its
    // former row.
    cell.sortDirectionImageView().setImage(
        selected ? CRUtilitiesUI::iconImageWithName(m_themeManager.get(),
                                                    cell.ascending() ? "ascendingIcon" : "descendingIcon")
                 : std::nullopt);
    if (theme) cell.setBackgroundColor(theme->colorForName("tableDocumentCellColor"));
}

void CRFilterViewController::applyTheme() {
    auto theme = currentThemeOf(m_themeManager);
    if (!theme) return;
    applyThemeBackground(*view(), theme, "navigationbarColor");
    if (m_tableView) theme->customizeTableViewWithStyle(*m_tableView, 1);
    if (m_closeButton) theme->customizeBarButtonItem(*m_closeButton);
    // The sheet may stand without a navigation controller. The title colour is set after the bar
    // is styled, so textColor is the one that stays.
    if (auto* navigation = navigationController()) {
        theme->customizeNavigationBar(navigation->navigationBar());
        navigation->navigationBar().setTitleTextColor(theme->colorForName("textColor"));
    }
}

} // namespace corvane
