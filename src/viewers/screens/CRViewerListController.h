#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/Image.h"
#include "ui/TableViewDataSource.h"
#include "ui/TableViewDelegate.h"
#include "ui/ViewController.h"

namespace ui {
class TableView;
}

namespace corvane {

// A list of rows, each running its action when chosen: the viewers' outline,
// bookmarks, thumbnails and search hits.
class CRViewerListController : public ui::ViewController,
                               public ui::TableViewDataSource,
                               public ui::TableViewDelegate {
public:
    struct Row {
        std::string title;
        std::string detail;
        std::optional<ui::Image> image;
        std::function<void()> action;
        // Left as the default ("<list>.row.<n>") when empty.
        std::string identifier;
        unsigned indentation = 0;

        static Row make(std::string title, std::string detail, std::function<void()> action) {
            Row row;
            row.title = std::move(title);
            row.detail = std::move(detail);
            row.action = std::move(action);
            return row;
        }
    };

    CRViewerListController(std::string title, std::string identifier);
    const char* typeName() const override { return "CRViewerListController"; }

    void setRows(std::vector<Row> rows);
    const std::vector<Row>& rows() const { return m_rows; }
    // Shown when there are no rows.
    void setEmptyText(std::string text);
    const std::shared_ptr<ui::TableView>& tableView() const { return m_table; }
    // Runs the row's action, as a tap on it does.
    void chooseRow(std::size_t row);

    void viewDidLoad() override;
    int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath indexPath) override;

private:
    std::string m_identifier;
    std::string m_emptyText;
    std::vector<Row> m_rows;
    std::shared_ptr<ui::TableView> m_table;
    std::shared_ptr<ui::View> m_empty;
};

} // namespace corvane
