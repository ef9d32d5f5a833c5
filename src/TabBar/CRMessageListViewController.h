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

// The messages of the device as the home screen's messages button shows
// them: one section per kind (push messages, then server messages), each
// newest first; each row the message's title and its text (a server
// message's Base64 HTML decoded and shown as plain text); with none, a text
// that says so. Shown, the messages are no longer new.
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

    struct Section {
        std::string title;
        std::vector<Row> rows;
    };

    // Every row, section after section.
    const std::vector<Row>& rows() const { return m_rows; }
    const std::vector<Section>& sections() const { return m_sections; }
    // The plain text of a message body: a server message's Base64 HTML
    // decoded, its tags left out and its entities read.
    static std::string plainText(const std::string& body, bool isServerMessage);

    int numberOfSectionsInTableView(ui::TableView&) override { return int(m_sections.size()); }
    std::optional<std::string> tableViewTitleForHeaderInSection(ui::TableView&, int section) override;

    int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath indexPath) override;

private:
    void reload();

    std::shared_ptr<store::ManagedObjectContext> m_context;
    std::vector<Row> m_rows;
    std::vector<Section> m_sections;
    std::shared_ptr<ui::TableView> m_table;
    std::shared_ptr<ui::Label> m_empty;
};

} // namespace corvane
