/*
 * Shows a list of menu entries as table rows and reports the chosen one to a delegate. The table
 * is made in the constructor, placed in loadView() and connected in viewDidLoad(), whose base call
 * then applies the theme. Rows are built from menuItems(), which is virtual, so a subclass can
 * supply another list without touching the table code. The checkmark is derived from
 * m_menuItemIndex each time a cell is built, so a changed index shows only after a reload.
 */
#include "app/ui/CRPopoverMenuViewController.h"

#include <cmath>

#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "ui/Font.h"
#include "ui/Label.h"
#include "ui/TableView.h"
#include "ui/TableViewCell.h"

namespace corvane {

CRPopoverMenuViewController::CRPopoverMenuViewController(std::shared_ptr<CRThemeManager> themeManager)
    : CRPopoverMenuViewController(false, std::move(themeManager)) {}
CRPopoverMenuViewController::CRPopoverMenuViewController(bool grouped, std::shared_ptr<CRThemeManager> themeManager)
    : CRPopoverContentViewController(std::move(themeManager)), m_grouped(grouped) {
    m_table = std::make_shared<ui::TableView>(ui::TableViewStyle::Plain);
    m_table->setAccessibilityIdentifier("menuTable");
}

void CRPopoverMenuViewController::loadView() {
    ViewController::loadView();
    view()->setFrame(ui::Rect(0, 0, kWidth, kExtraHeight));
    m_table->setFrame(view()->bounds());
    view()->addSubview(m_table);
}

void CRPopoverMenuViewController::viewDidLoad() {
    // The cast needs a controller that is already owned by a shared_ptr, so this cannot move into
    // the constructor.
    auto self = std::static_pointer_cast<CRPopoverMenuViewController>(shared_from_this());
    m_table->setDataSource(self);
    m_table->setDelegate(self);
    if (m_grouped) {
        configureTableFooter();
        m_table->setContentInset(ui::EdgeInsets{-34, 0, 0, 0});
    } else {
        configureTableHeader();
        configureTableFooter();
    }
    // Runs last because it calls the virtual updateColorScheme(), which restyles the header,
    // footer and table set up above.
    CRPopoverContentViewController::viewDidLoad();
}

// Three entries give 44 * 3 + 100 = 232 points of height; an empty menu still takes 100.
ui::Size CRPopoverMenuViewController::contentSizeForPopover() {
    return ui::Size{kWidth, kRowHeight * double(menuItems().size()) + kExtraHeight};
}

// Builds a new header label on each call, so the title is read again and the current colours are
// used whenever the scheme changes. Without a theme the label keeps its default colours.
void CRPopoverMenuViewController::configureTableHeader() {
    auto header = std::make_shared<ui::Label>(titleText());
    header->setFrame(ui::Rect(0, 0, m_table->frame().width(), 50));
    header->setFont(ui::Font("HelveticaNeue-Bold", 18));
    header->setTextAlignment(ui::TextAlignment::Center);
    header->setAccessibilityIdentifier("menuTitle");
    if (auto theme = currentThemeOf(themeManager())) {
        header->setTextColor(theme->colorForName("popoverMenuTextColor"));
        header->setBackgroundColor(theme->colorForName("popoverMenuColor"));
    }
    m_table->setTableHeaderView(header);
}

void CRPopoverMenuViewController::configureTableFooter() {
    // Only a footer that the table already has is coloured; none is created here.
    if (auto& footer = m_table->tableFooterView())
        applyThemeBackground(*footer, currentThemeOf(themeManager()), "popoverMenuColor");
}

void CRPopoverMenuViewController::updateColorScheme() {
    if (!m_grouped) configureTableHeader();
    configureTableFooter();
    if (auto theme = currentThemeOf(themeManager())) {
        theme->customizeMenuView(*view());
        theme->customizeCellAccessoryCheckmarkColor(*view());
        theme->customizeTableViewWithStyle(*m_table, 1);
    }
    // Row colours are set when a cell is built, so the rows are rebuilt to pick up the new ones.
    if (!m_grouped) m_table->reloadData();
}

void CRPopoverMenuViewController::informDelegate(CRMenuItem& item) {
    if (auto d = delegate()) d->menuViewControllerDidSelectMenuItem(*this, item);
}

int CRPopoverMenuViewController::tableViewNumberOfRowsInSection(ui::TableView&, int) {
    return static_cast<int>(menuItems().size());
}

std::shared_ptr<ui::TableViewCell> CRPopoverMenuViewController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                                              ui::IndexPath ip) {
    auto cell = table.dequeueReusableCell(kCellIdentifier, ip);
    auto& items = menuItems();
    // A row outside the list gets the dequeued cell as it is, instead of an access past the end.
    if (ip.row < 0 || size_t(ip.row) >= items.size()) return cell;
    auto& item = *items[size_t(ip.row)];
    cell->textLabel().setText(item.title());
    cell->imageView().setImage(item.image());
    // The initial index of -1 equals no valid row, so a fresh menu shows no checkmark.
    if (ip.row == m_menuItemIndex) {
        cell->setAccessoryType(ui::TableViewCellAccessoryType::Checkmark);
        m_lastIndexPath = ip;
    } else {
        // Cells are reused, so a checkmark left from an earlier row has to be cleared.
        cell->setAccessoryType(ui::TableViewCellAccessoryType::None);
    }
    if (auto theme = currentThemeOf(themeManager())) {
        if (m_grouped) cell->textLabel().setTextColor(theme->colorForName("textColor"));
        else theme->customizeLabel(cell->textLabel());
        cell->setBackgroundColor(theme->colorForName("tableDocumentItemColor"));
    }
    return cell;
}

void CRPopoverMenuViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
    table.deselectRowAtIndexPath(ip, true);
    auto& items = menuItems();
    if (ip.row < 0 || size_t(ip.row) >= items.size()) return;
    if (!m_lastIndexPath) m_lastIndexPath = ip;
    // The checkmark moves to the chosen row; the cells are rebuilt from the index.
    m_menuItemIndex = ip.row;
    m_lastIndexPath = ip;
    table.reloadData();
    // This copy of the shared_ptr keeps the entry alive during the call, even if the delegate
    // replaces the menu's list.
    auto keep = items[size_t(ip.row)];
    informDelegate(*keep);
}

std::optional<double> CRPopoverMenuViewController::tableViewHeightForHeaderInSection(ui::TableView&, int) {
    if (m_grouped) return std::nullopt;
    return 0.0; // the menu gives its sections no title
}

} // namespace corvane
