#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/TableViewDataSource.h"
#include "ui/TableViewDelegate.h"
#include "ui/ViewController.h"

namespace store {
class ManagedObjectContext;
}
namespace ui {
class Label;
class TableView;
} // namespace ui

namespace corvane {

// The messages of the device (push and server status messages), newest
// first, as the home screen's messages button shows them: each row the
// message's title and text; with none, a text that says so. Shown, the
// messages are no longer new.
class CRMessageListViewController : public ui::ViewController,
                                    public ui::TableViewDataSource,
                                    public ui::TableViewDelegate {
public:
    struct Row {
        std::string title;
        std::string text;
    };

    explicit CRMessageListViewController(std::shared_ptr<store::ManagedObjectContext> context);
    const char* typeName() const override { return "CRMessageListViewController"; }
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    const std::vector<Row>& rows() const { return m_rows; }

    int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath indexPath) override;

private:
    void reload();

    std::shared_ptr<store::ManagedObjectContext> m_context;
    std::vector<Row> m_rows;
    std::shared_ptr<ui::TableView> m_table;
    std::shared_ptr<ui::Label> m_empty;
};

} // namespace corvane
