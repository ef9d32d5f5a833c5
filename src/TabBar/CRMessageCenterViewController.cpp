/*
 * Lists the stored messages in sections by kind, and lets the user open, mark as read and delete
 * them. A fetched results controller, made on first use, feeds the table; deleting or reading a
 * message changes the store, and the controller's change callback then refreshes the table, the
 * empty label and the buttons. Messages whose IDs the services list are protected: they can be
 * opened, but are neither deleted nor marked as read. Index paths are resolved to messages through
 * one checked lookup.
 */
#include "TabBar/CRMessageCenterViewController.h"

#include <algorithm>

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRUITheme.h"
#include "base/Localization.h"
#include "base/RequiredMembers.h"
#include "core/services/CRDateFormatter.h"
#include "news/model/Message.h"
#include "store/FetchRequest.h"
#include "store/ManagedObjectContext.h"
#include "store/SortDescriptor.h"
#include "ui/BarButtonItem.h"
#include "ui/Font.h"
#include "ui/Label.h"
#include "ui/NavigationController.h"
#include "ui/NavigationItem.h"
#include "ui/SwipeActionsConfiguration.h"
#include "ui/TableView.h"

namespace corvane {

// The constructor does not call this, so the methods below still test the context and the ID
// function before using them.
base::Result<void> CRMessageCenterServices::verify() const {
    return base::RequiredMembers("CRMessageCenterServices", "The message center was given without")
        .require(context, "context")
        .require(listedMessageIDs, "listedMessageIDs")
        .result();
}

// ---- the cell

CRMessageCell::CRMessageCell() : ui::TableViewCell(ui::TableViewCellStyle::Subtitle, "CRMessageCell") {
    m_typeLabel = std::make_shared<ui::Label>();
    contentView().addSubview(m_typeLabel);
    textLabel().setNumberOfLines(0);
    setIsNew(false);
}

void CRMessageCell::setIsNew(bool isNew) {
    m_isNew = isNew;
    // A new message stands out in bold until it is read.
    textLabel().setFont(isNew ? ui::Font::boldSystemFont(17) : ui::Font::systemFont(16));
}

// Without a theme the cell keeps its present look. setIsNew runs last, so that the bold or regular
// font follows the message's state whatever the theme did to the labels.
void CRMessageCell::applyTheme(const CRUITheme* theme) {
    if (!theme) return;
    theme->customizeLabel(messageTextLabel());
    theme->customizeLabel(timeLabel());
    theme->customizeLabel(typeLabel());
    setIsNew(m_isNew);
}

// ---- the screen

CRMessageCenterViewController::CRMessageCenterViewController(CRMessageCenterServices services)
    : m_services(std::move(services)) {
    setTitle(base::localized("Notifications"));
}

// The results controller was given a plain pointer to this screen. Clearing it first keeps a late
// change callback from reaching an object that is being destroyed.
CRMessageCenterViewController::~CRMessageCenterViewController() {
    if (m_fetchedResultsController) m_fetchedResultsController->setDelegate(nullptr);
}

// Creates the controller on the first call and returns the same one afterwards; without a context
// it returns null, and callers treat that as an empty list. The first call may come before the
// view is loaded.
store::FetchedResultsController* CRMessageCenterViewController::fetchedResultsController() {
    if (m_fetchedResultsController || !m_services.context) return m_fetchedResultsController.get();
    store::FetchRequest request(Message::kEntityName);
    // The sections follow the kind, so the kind sorts first; the newest first within it.
    request.setSortDescriptors({store::SortDescriptor("type", true), store::SortDescriptor("timestamp", false)});
    // The section key must match the first sort key. Sections are named by the type value as text,
    // which tableViewTitleForHeaderInSection compares with "0" and "1".
    m_fetchedResultsController =
        std::make_unique<store::FetchedResultsController>(request, m_services.context, std::string("type"));
    m_fetchedResultsController->setDelegate(this);
    // A failed fetch shows the empty list.
    (void)m_fetchedResultsController->performFetch();
    return m_fetchedResultsController.get();
}

std::size_t CRMessageCenterViewController::numberOfMessages() {
    auto* frc = fetchedResultsController();
    return frc ? frc->fetchedObjects().size() : 0;
}

std::shared_ptr<CRUITheme> CRMessageCenterViewController::currentTheme() const {
    return m_services.themeManager ? m_services.themeManager->currentTheme() : nullptr;
}

void CRMessageCenterViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    navigationItem().setTitle(base::localized("Notifications"));
    m_table = std::make_shared<ui::TableView>(ui::TableViewStyle::Plain, view()->bounds());
    m_table->setAccessibilityIdentifier("messages.table");
    // Edit mode marks rows for the delete button; several at once.
    m_table->setAllowsMultipleSelectionDuringEditing(true);
    // Needs the screen to be owned by a shared_ptr already, which is why this wiring cannot move
    // to the constructor.
    auto self = std::static_pointer_cast<CRMessageCenterViewController>(shared_from_this());
    m_table->setDataSource(self);
    m_table->setDelegate(self);
    m_empty = std::make_shared<ui::Label>();
    m_empty->setText(base::localized("No messages"));
    m_empty->setAccessibilityIdentifier("messages.empty");
    m_empty->setNumberOfLines(0);
    view()->addSubview(m_empty);
    view()->addSubview(m_table);
    if (auto theme = currentTheme()) {
        theme->customizeView(*view());
        theme->customizeLabel(*m_empty);
        theme->customizeTableViewWithStyle(*m_table, 1);
    }
    // The table must exist by now: the buttons depend on its edit mode, and the empty state hides
    // or shows it.
    configureNavigationButtons();
    updateEmptyState();
}

// The label and the table fill the same screen, so exactly one of them is visible at a time.
void CRMessageCenterViewController::updateEmptyState() {
    const bool empty = numberOfMessages() == 0;
    if (m_empty) m_empty->setHidden(!empty);
    if (m_table) m_table->setHidden(empty);
}

// Sets the bar for the table's present edit mode: Cancel and Delete while editing, otherwise Edit.
// Each button is made on first need and reused, so this can be called after every change of mode
// or content.
void CRMessageCenterViewController::configureNavigationButtons() {
    std::weak_ptr<CRMessageCenterViewController> weak =
        std::static_pointer_cast<CRMessageCenterViewController>(shared_from_this());
    // Wraps a member function as a button action. The screen owns the buttons, so a strong pointer
    // here would form a cycle and neither would be freed.
    auto act = [weak](void (CRMessageCenterViewController::*action)()) {
        return [weak, action](ui::BarButtonItem&) {
            if (auto self = weak.lock()) ((*self).*action)();
        };
    };
    if (m_table && m_table->isEditing()) {
        if (!m_cancelEditButton) {
            m_cancelEditButton = ui::BarButtonItem::withTitle(base::localized("Cancel"), ui::BarButtonItemStyle::Plain,
                                                              act(&CRMessageCenterViewController::cancelEditAction));
            m_cancelEditButton->setAccessibilityIdentifier("messages.cancelEdit");
        }
        if (!m_deleteButton) {
            m_deleteButton = ui::BarButtonItem::withImage(ui::Image::named("deleteIcon"), ui::BarButtonItemStyle::Plain,
                                                          act(&CRMessageCenterViewController::deleteAction));
            m_deleteButton->setAccessibilityIdentifier("messages.delete");
            m_deleteButton->setAccessibilityLabel(base::localized("Delete selected messages"));
        }
        navigationItem().setLeftBarButtonItems({m_cancelEditButton, m_deleteButton});
    } else {
        if (!m_editButton) {
            m_editButton = ui::BarButtonItem::withTitle(base::localized("Edit"), ui::BarButtonItemStyle::Plain,
                                                        act(&CRMessageCenterViewController::editAction));
            m_editButton->setAccessibilityIdentifier("messages.edit");
        }
        // Set on every call, not just at creation, because the list may have become empty or
        // gained its first message since.
        m_editButton->setEnabled(numberOfMessages() > 0);
        navigationItem().setLeftBarButtonItems({m_editButton});
    }
    if (!m_closeButton) {
        m_closeButton = ui::BarButtonItem::withTitle(base::localized("Close"), ui::BarButtonItemStyle::Done,
                                                     act(&CRMessageCenterViewController::closeAction));
        m_closeButton->setAccessibilityIdentifier("messages.close");
    }
    navigationItem().setRightBarButtonItem(m_closeButton);
}

void CRMessageCenterViewController::editAction() {
    if (!m_table) return;
    // The mode changes before the buttons are configured, because they are chosen from isEditing.
    m_table->setEditing(true, true);
    configureNavigationButtons();
}

void CRMessageCenterViewController::cancelEditAction() {
    if (!m_table) return;
    m_table->setEditing(false, true);
    configureNavigationButtons();
}

void CRMessageCenterViewController::closeAction() { dismissViewController(true); }

// Returns null for a negative or outdated index path, a missing controller or an object that is
// not a Message. Callers must test the result, or hand it to deleteMessages, which skips nulls.
Message* CRMessageCenterViewController::messageAtIndexPath(ui::IndexPath indexPath) {
    auto* frc = fetchedResultsController();
    if (!frc || indexPath.section < 0 || indexPath.row < 0) return nullptr;
    const auto& sections = frc->sections();
    if (std::size_t(indexPath.section) >= sections.size()) return nullptr;
    const auto& objects = sections[std::size_t(indexPath.section)].objects;
    if (std::size_t(indexPath.row) >= objects.size()) return nullptr;
    return dynamic_cast<Message*>(objects[std::size_t(indexPath.row)]);
}

// The IDs are asked for on each call, so protection follows the current list. Without the function
// no message counts as listed, and all can be deleted.
bool CRMessageCenterViewController::isListed(const Message& message) const {
    if (!m_services.listedMessageIDs) return false;
    const auto listed = m_services.listedMessageIDs();
    return std::find(listed.begin(), listed.end(), message.crUIID()) != listed.end();
}

// Both ways of deleting, the edit mode's button and the swipe, end here, so the protection holds
// even if a message became listed after its row was offered for deletion.
void CRMessageCenterViewController::deleteMessages(const std::vector<Message*>& messages) {
    if (!m_services.context) return;
    bool deleted = false;
    for (auto* message : messages) {
        // The same protection as a swipe: a listed message stays.
        if (!message || isListed(*message)) continue;
        // The deletion stands to the left of the "or" on purpose: the other way round, the first
        // success would short-circuit the rest, and of three marked messages only one would go.
        deleted = m_services.context->deleteObject(message).ok() || deleted;
    }
    // One save covers the whole batch, and none is made when nothing was deleted.
    if (deleted) (void)m_services.context->save();
}

void CRMessageCenterViewController::deleteAction() {
    if (!m_table) return;
    std::vector<Message*> selected;
    // All places are resolved to messages before the first deletion, since removing one shifts
    // those after it: with rows 1 and 2 marked, deleting row 1 would make the old row 2 the new
    // row 1.
    for (const auto& ip : m_table->indexPathsForSelectedRows()) selected.push_back(messageAtIndexPath(ip));
    deleteMessages(selected);
    // Edit mode ends only after the selection has been read, and the buttons then return to Edit.
    m_table->setEditing(false, true);
    configureNavigationButtons();
}

// A message with absent or empty text opens nothing, and neither does one for which no viewer can
// be made. The caller still goes on to mark it as read.
void CRMessageCenterViewController::showMessage(const Message& message) {
    const auto text = message.text();
    if (!text || text->empty() || !m_services.makeMessageViewer) return;
    auto viewer = m_services.makeMessageViewer(message);
    if (auto* navigation = navigationController(); navigation && viewer) navigation->pushViewController(viewer, true);
}

// A message with no stored flag counts as read already. A listed one keeps its flag, so it stays
// bold however often it is opened.
void CRMessageCenterViewController::markAsReadIfNeeded(Message& message) {
    if (!message.isNew().value_or(false) || isListed(message)) return;
    message.setIsNew(false);
    // A failed save leaves it new, to be shown as new again.
    if (m_services.context) (void)m_services.context->save();
}

int CRMessageCenterViewController::numberOfSectionsInTableView(ui::TableView&) {
    auto* frc = fetchedResultsController();
    return frc ? int(frc->sections().size()) : 0;
}

int CRMessageCenterViewController::tableViewNumberOfRowsInSection(ui::TableView&, int section) {
    auto* frc = fetchedResultsController();
    // The section is checked before indexing, as the table may ask with a number that no longer
    // fits the fetched sections.
    if (!frc || section < 0 || std::size_t(section) >= frc->sections().size()) return 0;
    return int(frc->sections()[std::size_t(section)].numberOfObjects());
}

std::optional<std::string> CRMessageCenterViewController::tableViewTitleForHeaderInSection(ui::TableView&, int section) {
    auto* frc = fetchedResultsController();
    if (!frc || section < 0 || std::size_t(section) >= frc->sections().size()) return std::nullopt;
    // A kind other than these two still gets its section and rows, but no header title.
    const auto& name = frc->sections()[std::size_t(section)].name;
    if (name == "0") return base::localized("PUSH messages");
    if (name == "1") return base::localized("Server status messages");
    return std::nullopt;
}

void CRMessageCenterViewController::configureCell(CRMessageCell& cell, ui::IndexPath indexPath) {
    auto* message = messageAtIndexPath(indexPath);
    if (!message) return;
    // Without a timestamp the time label is left untouched.
    if (auto when = message->timestamp())
        cell.timeLabel().setText(CRDateFormatter::utcDateTimeFormatter().stringFromDate(*when));
    cell.setIsNew(message->isNew().value_or(false));
    // A push message shows its text in the list, a status message its title; showMessage opens the
    // text for both.
    if (message->type() == Message::kTypePush) {
        cell.typeLabel().setText(base::localized("type: push"));
        cell.messageTextLabel().setText(message->text().value_or(""));
    } else if (message->type() == Message::kTypeServerStatus) {
        cell.typeLabel().setText(base::localized("type: status"));
        cell.messageTextLabel().setText(message->title().value_or(""));
    }
    // Comes after setIsNew, because applyTheme sets the font again from the state stored there.
    cell.applyTheme(currentTheme().get());
}

std::shared_ptr<ui::TableViewCell> CRMessageCenterViewController::tableViewCellForRowAtIndexPath(ui::TableView&,
                                                                                               ui::IndexPath indexPath) {
    // Every row gets a fresh cell, so configureCell need not clear what an earlier message left
    // behind. Reusing cells would require that for the time and type labels.
    auto cell = std::make_shared<CRMessageCell>();
    configureCell(*cell, indexPath);
    return cell;
}

// Also the gate for the swipe action, which is offered only where this answers true.
bool CRMessageCenterViewController::tableViewCanEditRowAtIndexPath(ui::TableView&, ui::IndexPath indexPath) {
    auto* message = messageAtIndexPath(indexPath);
    return message && !isListed(*message);
}

void CRMessageCenterViewController::tableViewCommitEditingStyle(ui::TableView&, ui::TableViewCellEditingStyle style,
                                                                ui::IndexPath indexPath) {
    if (style != ui::TableViewCellEditingStyle::Delete) return;
    // The lookup may give null for an outdated row; deleteMessages skips it.
    deleteMessages({messageAtIndexPath(indexPath)});
}

std::shared_ptr<ui::SwipeActionsConfiguration>
CRMessageCenterViewController::tableViewTrailingSwipeActionsConfigurationForRowAtIndexPath(ui::TableView& table,
                                                                                           ui::IndexPath indexPath) {
    // Returning null offers no swipe actions. Passing this test also proves that the row has a
    // message, so the pointer fetched below can be dereferenced.
    if (!tableViewCanEditRowAtIndexPath(table, indexPath)) return nullptr;
    std::weak_ptr<CRMessageCenterViewController> weak =
        std::static_pointer_cast<CRMessageCenterViewController>(shared_from_this());
    // The row's message, not its place: the list may change before the tap.
    auto* message = messageAtIndexPath(indexPath);
    auto id = message->objectID();
    auto action = ui::ContextualAction::make(
        ui::ContextualActionStyle::Destructive, base::localized("Delete"),
        [weak, id](ui::ContextualAction&, ui::View&, std::function<void(bool)> done) {
            // Everything is looked up again at the tap: the screen, its context and the message by
            // its ID may each be gone, and then nothing is deleted.
            auto self = weak.lock();
            Message* target = nullptr;
            if (self && self->m_services.context)
                if (auto found = self->m_services.context->existingObjectWithID(id)) target = dynamic_cast<Message*>(found.value());
            if (target) self->deleteMessages({target});
            // Reports true when the message was found, and false when the screen, the context or
            // the message no longer exists.
            if (done) done(target != nullptr);
        });
    return std::make_shared<ui::SwipeActionsConfiguration>(std::vector<std::shared_ptr<ui::ContextualAction>>{action});
}

void CRMessageCenterViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath indexPath) {
    // In edit mode a selection marks the row for the delete button.
    if (table.isEditing()) return;
    auto* message = messageAtIndexPath(indexPath);
    if (!message) return;
    table.deselectRowAtIndexPath(indexPath, true);
    // The viewer is made while the message still has its unread flag. Marking comes last because
    // it may save, and a change in the store can reload the table.
    showMessage(*message);
    markAsReadIfNeeded(*message);
}

// Called by the results controller when the fetched messages change. Before the view is loaded
// there is nothing to refresh, as viewDidLoad sets up the same state itself.
void CRMessageCenterViewController::controllerDidChangeContent(store::FetchedResultsController&) {
    if (!isViewLoaded()) return;
    updateEmptyState();
    if (m_table) m_table->reloadData();
    // Deleting the last message must also disable Edit, so the buttons follow each change of the
    // content.
    configureNavigationButtons();
}

} // namespace corvane
