/*
 * Serves m_rows to a table as both its data source and its delegate, and shows a text instead when
 * there are none. Rows and text may be set before or after the view loads: the setters store them
 * and refresh the views that exist, and viewDidLoad builds from what is stored. A tap ends in
 * chooseRow, which can also be called directly.
 */
#include "viewers/screens/CRViewerListController.h"

#include "ui/IndexPath.h"
#include "ui/Label.h"
#include "ui/TableView.h"
#include "ui/TableViewCell.h"

namespace corvane {

CRViewerListController::CRViewerListController(std::string title, std::string identifier)
    : m_identifier(std::move(identifier)) {
    setTitle(std::move(title));
}

void CRViewerListController::setRows(std::vector<Row> rows) {
    m_rows = std::move(rows);
    // Comes after the assignment, as the table reads its count and cells from m_rows.
    if (m_table) m_table->reloadData();
    if (m_empty) m_empty->setHidden(!m_rows.empty());
}

void CRViewerListController::setEmptyText(std::string text) {
    m_emptyText = std::move(text);
    // m_empty is held as a plain view, so the cast is needed to reach setText; before loading it
    // is null and the text is just stored.
    if (auto label = std::dynamic_pointer_cast<ui::Label>(m_empty)) label->setText(m_emptyText);
}

void CRViewerListController::chooseRow(std::size_t row) {
    // An index past the end is ignored, as is a row without an action below.
    if (row >= m_rows.size()) return;
    // The action may replace the rows; it runs on a copy.
    auto action = m_rows[row].action;
    if (action) action();
}

void CRViewerListController::viewDidLoad() {
    auto self = std::dynamic_pointer_cast<CRViewerListController>(shared_from_this());
    auto empty = std::make_shared<ui::Label>(m_emptyText);
    empty->setAccessibilityIdentifier(m_identifier + ".empty");
    empty->setHidden(!m_rows.empty());
    m_empty = empty;
    m_table = std::make_shared<ui::TableView>();
    m_table->setAccessibilityIdentifier(m_identifier);
    m_table->setAccessibilityLabel(title());
    m_table->registerCell("Row", [](const std::string& id) {
        return std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Subtitle, id);
    });
    m_table->setDataSource(self);
    m_table->setDelegate(self);
    view()->addSubview(m_empty);
    view()->addSubview(m_table);
}

int CRViewerListController::tableViewNumberOfRowsInSection(ui::TableView&, int) { return int(m_rows.size()); }

std::shared_ptr<ui::TableViewCell> CRViewerListController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                                         ui::IndexPath indexPath) {
    auto cell = table.dequeueReusableCell("Row", indexPath);
    // An index outside the rows gets the dequeued cell without any content set here.
    if (indexPath.row < 0 || std::size_t(indexPath.row) >= m_rows.size()) return cell;
    const Row& row = m_rows[std::size_t(indexPath.row)];
    // Two spaces per level: an indentation of 2 puts four spaces before the title.
    cell->textLabel().setText(std::string(row.indentation * 2, ' ') + row.title);
    if (auto* detail = cell->detailTextLabel()) detail->setText(row.detail);
    if (row.image) cell->imageView().setImage(*row.image);
    cell->setAccessibilityIdentifier(row.identifier.empty() ? m_identifier + ".row." + std::to_string(indexPath.row)
                                                            : row.identifier);
    return cell;
}

void CRViewerListController::tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath indexPath) {
    // Deselected before the action runs, because the action may replace the rows and leave this
    // index path pointing at another one.
    table.deselectRowAtIndexPath(indexPath, false);
    if (indexPath.row >= 0) chooseRow(std::size_t(indexPath.row));
}

} // namespace corvane
