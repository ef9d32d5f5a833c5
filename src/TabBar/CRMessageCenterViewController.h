#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Result.h"
#include "store/FetchedResultsController.h"
#include "ui/TableViewCell.h"
#include "ui/TableViewDataSource.h"
#include "ui/TableViewDelegate.h"
#include "ui/ViewController.h"

namespace store {
class ManagedObjectContext;
}
namespace ui {
class BarButtonItem;
class Label;
class TableView;
} // namespace ui

namespace corvane {

class CRThemeManager;
class CRUITheme;
class Message;

// What the message center needs, handed down by the home screen's assembler.
struct CRMessageCenterServices {
    std::shared_ptr<store::ManagedObjectContext> context;
    // The ids of the status messages that the last server status still lists
    // (an absent id as none): those stay new and cannot be deleted.
    std::function<std::vector<std::optional<std::string>>()> listedMessageIDs;
    // The viewer of a message (its HTML with the links of its attachments);
    // none, or a null viewer, shows nothing.
    std::function<std::shared_ptr<ui::ViewController>(const Message& message)> makeMessageViewer;
    // Optional: the app's themes (none: the screen keeps the platform's colours).
    std::shared_ptr<CRThemeManager> themeManager;

    base::Result<void> verify() const;
};

// One message row: its text (a push message) or title (a status message), its
// time and its kind; bold while the message is new.
class CRMessageCell : public ui::TableViewCell {
public:
    CRMessageCell();
    ui::Label& messageTextLabel() { return textLabel(); }
    ui::Label& timeLabel() { return *detailTextLabel(); }
    ui::Label& typeLabel() { return *m_typeLabel; }
    bool isNew() const { return m_isNew; }
    void setIsNew(bool isNew);
    // Colours the texts in `theme` (none: they keep their colours).
    void applyTheme(const CRUITheme* theme);

private:
    std::shared_ptr<ui::Label> m_typeLabel;
    bool m_isNew = false;
};

// The stored messages in one section per kind (push, then server status),
// newest first, followed live. A row opens its message in the viewer and marks
// it read; in edit mode rows are selected to be deleted together. A status
// message the last server status still lists is protected: it stays new, and
// neither a swipe nor the delete button removes it.
class CRMessageCenterViewController : public ui::ViewController,
                                      public ui::TableViewDataSource,
                                      public ui::TableViewDelegate,
                                      public store::FetchedResultsControllerDelegate {
public:
    explicit CRMessageCenterViewController(CRMessageCenterServices services);
    ~CRMessageCenterViewController() override;
    const char* typeName() const override { return "CRMessageCenterViewController"; }
    void viewDidLoad() override;

    void editAction();
    void cancelEditAction();
    void deleteAction();
    void closeAction();

    Message* messageAtIndexPath(ui::IndexPath indexPath);
    bool isListed(const Message& message) const;
    ui::TableView* tableView() const { return m_table.get(); }

    int numberOfSectionsInTableView(ui::TableView&) override;
    int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath indexPath) override;
    std::optional<std::string> tableViewTitleForHeaderInSection(ui::TableView&, int section) override;
    bool tableViewCanEditRowAtIndexPath(ui::TableView&, ui::IndexPath indexPath) override;
    void tableViewCommitEditingStyle(ui::TableView&, ui::TableViewCellEditingStyle style, ui::IndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath indexPath) override;
    std::shared_ptr<ui::SwipeActionsConfiguration> tableViewTrailingSwipeActionsConfigurationForRowAtIndexPath(
        ui::TableView&, ui::IndexPath indexPath) override;

    void controllerDidChangeContent(store::FetchedResultsController&) override;

private:
    store::FetchedResultsController* fetchedResultsController();
    void configureNavigationButtons();
    void configureCell(CRMessageCell& cell, ui::IndexPath indexPath);
    void showMessage(const Message& message);
    void markAsReadIfNeeded(Message& message);
    void deleteMessages(const std::vector<Message*>& messages);
    void updateEmptyState();
    std::size_t numberOfMessages();
    std::shared_ptr<CRUITheme> currentTheme() const;

    CRMessageCenterServices m_services;
    std::unique_ptr<store::FetchedResultsController> m_fetchedResultsController;
    std::shared_ptr<ui::TableView> m_table;
    std::shared_ptr<ui::Label> m_empty;
    std::shared_ptr<ui::BarButtonItem> m_closeButton, m_editButton, m_cancelEditButton, m_deleteButton;
};

} // namespace corvane
