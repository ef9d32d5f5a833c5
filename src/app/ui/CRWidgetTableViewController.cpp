#include "app/ui/CRWidgetTableViewController.h"

#include "app/theme/CRUITheme.h"
#include "app/ui/CRThemeObserver.h"
#include "app/ui/CRWidgetCell.h"
#include "base/DispatchQueue.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/TableView.h"
#include "ui/TextField.h"

namespace corvane {

CRWidgetTableViewController::CRWidgetTableViewController(std::shared_ptr<CRThemeManager> themeManager,
                                                         base::Duration reloadRetry)
    : CRWidgetViewController(std::move(themeManager)), m_reloadRetry(reloadRetry) {
    m_table = std::make_shared<ui::TableView>(ui::TableViewStyle::Plain);
    m_table->setAccessibilityIdentifier("widget.table");
    m_table->registerCell(CRWidgetCell::kReuseIdentifier, [themes = this->themeManager()](const std::string&) {
        return std::make_shared<CRWidgetCell>(themes);
    });
    m_icon = std::make_shared<ui::ImageView>(std::nullopt);
    m_icon->setAccessibilityIdentifier("widget.icon");
}

void CRWidgetTableViewController::loadView() {
    ViewController::loadView();
    view()->addSubview(m_icon);
    view()->addSubview(m_table);
}

void CRWidgetTableViewController::viewDidLoad() {
    CRWidgetViewController::viewDidLoad();
    auto self = std::static_pointer_cast<CRWidgetTableViewController>(shared_from_this());
    m_table->setDataSource(self);
    m_table->setDelegate(self);
    m_table->setContentInset(ui::EdgeInsets{0, 0, 20, 0});
    m_rows.clear();
}

void CRWidgetTableViewController::viewDidAppear(bool) { reloadTableData(); }

void CRWidgetTableViewController::calculateWidgetRowsWithCompletion(Completion completion) {
    // Without rows of its own a widget shows none, rather than staying busy for ever.
    completion({});
}

void CRWidgetTableViewController::reloadTableData() {
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    if (m_reloading) {
        // Replacing the handle cancels the previous delayed request.
        m_retry = base::performAfter(m_reloadRetry, [weak] {
            if (auto self = std::static_pointer_cast<CRWidgetTableViewController>(weak.lock())) self->reloadTableData();
        });
        return;
    }
    m_reloading = true;
    base::DispatchQueue::main().async([weak] {
        if (auto self = std::static_pointer_cast<CRWidgetTableViewController>(weak.lock())) self->calculate();
    });
}

void CRWidgetTableViewController::calculate() {
    if (!isViewLoaded() || !view()->window()) {
        m_reloading = false; // hidden widgets compute nothing
        return;
    }
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    base::DispatchQueue::global().async([weak] {
        auto self = std::static_pointer_cast<CRWidgetTableViewController>(weak.lock());
        if (!self) return;
        self->calculateWidgetRowsWithCompletion([weak](std::vector<CRWidgetRow> rows) {
            base::DispatchQueue::main().async([weak, rows = std::move(rows)]() mutable {
                auto widget = std::static_pointer_cast<CRWidgetTableViewController>(weak.lock());
                if (!widget) return;
                widget->m_rows = std::move(rows);
                widget->m_table->reloadData();
                widget->m_reloading = false;
            });
        });
        // The owner may have let go of the widget while it counted. The last
        // reference then goes back to the main thread, where the screen and
        // its views live, rather than ending it on this one.
        base::DispatchQueue::main().async([self = std::move(self)] {});
    });
}

int CRWidgetTableViewController::tableViewNumberOfRowsInSection(ui::TableView&, int) { return int(m_rows.size()); }

std::shared_ptr<ui::TableViewCell> CRWidgetTableViewController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                                              ui::IndexPath ip) {
    auto cell = std::static_pointer_cast<CRWidgetCell>(table.dequeueReusableCell(CRWidgetCell::kReuseIdentifier, ip));
    configureCellAtIndexPath(*cell, ip);
    return cell;
}

void CRWidgetTableViewController::configureCellAtIndexPath(CRWidgetCell& cell, ui::IndexPath ip) {
    if (ip.row < 0 || size_t(ip.row) >= m_rows.size()) return;
    configureCellWithRow(cell, m_rows[size_t(ip.row)]);
}

void CRWidgetTableViewController::configureCellWithRow(CRWidgetCell& cell, const CRWidgetRow& row) {
    const std::string number = row.number.value_or("");
    const std::string prompt = row.prompt.value_or("");
    // A row that is only a text (the home widget's "No new content available")
    // is drawn by the label: a field draws one line and cuts the rest off at a
    // phone's width, where a label wraps.
    const bool textOnly = prompt.empty() && !number.empty();
    cell.promtpLabel().setText(textOnly ? number : prompt);
    cell.numberTextField().setText(number);
    // A row without a number (a count row says its count in its prompt) reads
    // from its leading edge, not after an empty field's width.
    cell.numberTextField().setHidden(number.empty() || textOnly);
    cell.setActivityIndicatorVisible(row.activityIndicatorVisible);
    cell.setNumberTextFieldNotBold(row.numberTextFieldNotBold);
    cell.setShowsNumberAsText(textOnly);
    cell.setBackgroundView(nullptr);
    cell.setBackgroundColor(m_table->backgroundColor());
    cell.updateColorScheme();
    if (row.textColor) {
        cell.promtpLabel().setTextColor(row.textColor);
        cell.numberTextField().setTextColor(row.textColor);
    }
}

void CRWidgetTableViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
    table.deselectRowAtIndexPath(ip, true);
}

void CRWidgetTableViewController::updateColorScheme() {
    CRWidgetViewController::updateColorScheme();
    auto theme = currentThemeOf(themeManager());
    if (theme) theme->customizeView(*m_icon);
    applyThemeBackground(*m_table, theme, "newsTickerBackgroundColor");
    applyThemeBackground(*m_icon, theme, "newsTickerBackgroundColor");
    m_table->reloadData();
}

} // namespace corvane
