/*
 * Fills a small popup table with a toggle's items and tracks which row carries the checkmark. The
 * items are taken once in the constructor; loadView sizes the view from them, and viewDidLoad
 * connects the table to this object, which must already be held by a shared_ptr. A tap moves the
 * mark, reloads the table and then hands the item to the delegate.
 */
#include "app/ui/CRTogglePopUpViewController.h"

#include "app/theme/CRUITheme.h"
#include "app/ui/CRBarButtonItem.h"
#include "app/ui/CRThemeObserver.h"
#include "ui/Label.h"
#include "ui/TableView.h"

namespace corvane {

CRTogglePopUpViewController::CRTogglePopUpViewController(const std::shared_ptr<CRToggleBarButtonItem>& toggle,
                                                         std::shared_ptr<CRThemeManager> themeManager)
    : m_toggle(toggle), m_items(toggle ? toggle->crBarButtonItems() : std::vector<std::shared_ptr<CRBarButtonItem>>{}),
      m_themeManager(std::move(themeManager)) {
    m_title = std::make_shared<ui::Label>();
    m_table = std::make_shared<ui::TableView>(ui::TableViewStyle::Plain);
}

void CRTogglePopUpViewController::loadView() {
    ViewController::loadView();
    // The height is 44 for each item plus 44 more: three items give 44 * 3 + 44 = 176.
    view()->setFrame(ui::Rect(0, 0, 240, 44 * double(m_items.size()) + 44));
    view()->addSubview(m_title);
    view()->addSubview(m_table);
}

void CRTogglePopUpViewController::viewDidLoad() {
    auto self = std::static_pointer_cast<CRTogglePopUpViewController>(shared_from_this());
    m_table->setDataSource(self);
    m_table->setDelegate(self);
    m_themeObserver = observeColorSchemeChanges<CRTogglePopUpViewController>(
        self, [](CRTogglePopUpViewController& s) { s.updateColorScheme(); });
    m_table->setBackgroundView(nullptr);
    if (m_toggle && m_toggle->nextBarButtonItem()) m_title->setText(m_toggle->nextBarButtonItem()->title());
    updateColorScheme();
}

void CRTogglePopUpViewController::updateColorScheme() {
    if (auto theme = currentThemeOf(m_themeManager)) {
        theme->customizeView(*view());
        theme->customizeLabel(*m_title);
    }
}

int CRTogglePopUpViewController::tableViewNumberOfRowsInSection(ui::TableView&, int) { return int(m_items.size()); }

std::shared_ptr<ui::TableViewCell> CRTogglePopUpViewController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                                              ui::IndexPath ip) {
    auto cell = table.dequeueReusableCell("Cell", ip);
    if (ip.row < 0 || size_t(ip.row) >= m_items.size()) return cell;
    cell->textLabel().setText(m_items[size_t(ip.row)]->title());
    // Until a row is remembered, the toggle's tag names the checked one. With tag 1, row 0 gets no
    // mark, row 1 matches and is stored in m_lastIndexPath, and row 2 is then compared with that
    // path, so the tag no longer matters.
    bool checked = m_lastIndexPath ? *m_lastIndexPath == ip : (m_toggle && ip.row == m_toggle->tag());
    // None is set explicitly because a reused cell may still carry a checkmark.
    cell->setAccessoryType(checked ? ui::TableViewCellAccessoryType::Checkmark : ui::TableViewCellAccessoryType::None);
    if (checked) m_lastIndexPath = ip;
    return cell;
}

void CRTogglePopUpViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
    if (ip.row < 0 || size_t(ip.row) >= m_items.size()) return;
    // Stored before reloadData, since the cells built afterwards read it to place the mark.
    m_lastIndexPath = ip;
    table.deselectRowAtIndexPath(ip, true);
    table.reloadData();
    if (auto d = delegate()) {
        m_selected = m_items[size_t(ip.row)];
        d->changeSelectedTableEntry(*m_selected);
    }
}

} // namespace corvane
