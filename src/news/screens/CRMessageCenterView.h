#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/ObserverToken.h"
#include "base/Result.h"
#include "news/model/CRMessageDataModel.h"
#include "store/ManagedObject.h"
#include "ui/HostingController.h"
#include "ui/Image.h"
#include "ui/TableViewDataSource.h"
#include "ui/TableViewDelegate.h"

namespace ui {
class BarButtonItem;
class TableView;
} // namespace ui

namespace corvane {

class CRThemeManager;

class CRMessageCellView;
class CRThemeColorsObservable;
class Message;

// What the message center needs, handed down by the app's assembler.
struct CRMessageCenterViewServices {
    CRMessageDataModel::Services model;
    // The viewer of a message: its HTML, with the links of its attachments.
    std::function<std::shared_ptr<ui::ViewController>(const Message& message)> makeMessageViewer;
    // The app's artwork by name ("cloudsEmpty", "deleteIcon", "closeIcon").
    std::function<std::optional<ui::Image>(const std::string& name)> iconNamed;
    // Optional: the app's themes (none: the screen keeps the platform's colours).
    std::shared_ptr<CRThemeManager> themeManager;

    base::Result<void> verify() const;
};

// The message center the home screen's messages button opens: the device's
// messages in one section per kind (push messages, then server status
// messages), the newest first, one row each (CRMessageCellView), followed
// live. A row opens its message in the viewer and marks it read; a swipe
// deletes one message, and in edit mode the rows selected are deleted
// together (both through the data model, which keeps a record the server
// would bring back as hidden). Without a message to show a picture and a
// line say there is nothing. Colours follow the theme while it is open.
// Main thread.
class CRMessageCenterView : public ui::HostingController, public ui::TableViewDataSource, public ui::TableViewDelegate {
public:
    static base::Result<std::shared_ptr<CRMessageCenterView>> create(CRMessageCenterViewServices services);
    ~CRMessageCenterView() override;
    const char* typeName() const override { return "CRMessageCenterView"; }

    void viewDidLoad() override;

    // Runs when the close button is pressed; by default the screen dismisses itself.
    void setDismiss(std::function<void()> dismiss) { m_dismiss = std::move(dismiss); }

    bool isEditing() const { return m_editing; }
    const std::set<store::ObjectID>& selection() const { return m_selection; }
    // What the screen shows now: the sections with at least one message that
    // is not hidden (a hidden one was deleted by the crew and draws no row).
    const std::vector<CRMessageDataModel::Section>& sections() const { return m_sections; }
    bool showsEmptyState() const { return m_sections.empty(); }
    // The message of a drawn row, or none.
    Message* messageAtIndexPath(ui::IndexPath indexPath) const;

    void editAction();
    void deleteSelectedMessages();
    void closeAction();
    // Opens the message of a row in the viewer and marks it read.
    void openMessage(Message& message);
    // A swipe's delete of one row's message.
    void swipeDelete(Message& message);

    int numberOfSectionsInTableView(ui::TableView&) override;
    int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath indexPath) override;
    std::optional<std::string> tableViewTitleForHeaderInSection(ui::TableView&, int section) override;
    bool tableViewCanEditRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return true; }
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath indexPath) override;
    void tableViewDidDeselectRowAtIndexPath(ui::TableView&, ui::IndexPath indexPath) override;
    std::shared_ptr<ui::SwipeActionsConfiguration> tableViewTrailingSwipeActionsConfigurationForRowAtIndexPath(
        ui::TableView&, ui::IndexPath indexPath) override;

private:
    CRMessageCenterView(CRMessageCenterViewServices services, std::unique_ptr<CRMessageDataModel> model);
    std::shared_ptr<ui::View> build();
    std::shared_ptr<ui::View> buildEmptyState();
    void configureBarItems();
    void rebuildSoon();
    Message* messageWithID(const store::ObjectID& id) const;
    // The rows drawn for section `section`: its messages that are not hidden.
    const std::vector<Message*>& rowsOf(int section) const;

    CRMessageCenterViewServices m_services;
    std::unique_ptr<CRMessageDataModel> m_model;
    std::shared_ptr<CRThemeColorsObservable> m_themeColors;
    std::vector<CRMessageDataModel::Section> m_sections;
    std::vector<std::vector<Message*>> m_rows;
    std::shared_ptr<ui::TableView> m_table;
    std::shared_ptr<ui::BarButtonItem> m_editButton, m_deleteButton, m_closeButton;
    std::function<void()> m_dismiss;
    std::set<store::ObjectID> m_selection;
    std::vector<base::ObserverToken> m_colorObservers;
    bool m_editing = false;
    bool m_rebuildQueued = false;
};

} // namespace corvane
