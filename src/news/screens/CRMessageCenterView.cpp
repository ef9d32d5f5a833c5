/*
 * Shows the message list and carries out reading, selecting and deleting. create() checks the
 * services and makes the data model, viewDidLoad() makes the buttons and hooks up the change
 * callbacks, and build() takes a snapshot of the visible messages into m_sections and m_rows, from
 * which the table callbacks answer. Deletes and read marks go to the data model; its change
 * callback queues a rebuild, which takes a new snapshot. Each rebuild with messages makes a new
 * table, so edit mode and the selection live in this class and are put back onto it.
 */
#include "news/screens/CRMessageCenterView.h"

#include "app/theme/CRThemeColorsObservable.h"
#include "app/theme/CRThemeManager.h"
#include "app/theme/CRUITheme.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/RequiredMembers.h"
#include "news/model/Message.h"
#include "news/screens/CRMessageCellView.h"
#include "store/ManagedObjectContext.h"
#include "ui/BarButtonItem.h"
#include "ui/Font.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/NavigationBar.h"
#include "ui/NavigationController.h"
#include "ui/NavigationItem.h"
#include "ui/StackView.h"
#include "ui/SwipeActionsConfiguration.h"
#include "ui/TableView.h"
#include "ui/TableViewCell.h"

namespace corvane {

namespace {

constexpr double kEmptyTopSpace = 120;
constexpr double kEmptyImageWidth = 150;
constexpr double kEmptyImageHeight = 80;
constexpr double kEmptyImageSpaceBelow = 20;

// Reads the colour from the theme current at the time of the call. No manager, no current theme or
// no such colour all give nullopt, so callers need no checks of their own.
std::optional<ui::Color> themeColor(const std::shared_ptr<CRThemeManager>& themes, const char* name) {
    auto theme = themes ? themes->currentTheme() : nullptr;
    return theme ? theme->colorForName(name) : std::nullopt;
}

} // namespace

// The model's own needs are checked first and their error is passed on unchanged. Both functions
// required here are later called without a null check. The theme manager is left out because the
// screen works without one.
base::Result<void> CRMessageCenterViewServices::verify() const {
    if (auto model_ = model.verify(); !model_) return model_;
    return base::RequiredMembers("CRMessageCenterView", "The message center was made without")
        .require(makeMessageViewer, "makeMessageViewer")
        .require(iconNamed, "iconNamed")
        .result();
}

// The only way to get an instance: the constructor is private and can't report a failure, so
// everything that may fail happens here first. The object must be owned by a shared_ptr, as
// weak_from_this() and shared_from_this() are used throughout.
base::Result<std::shared_ptr<CRMessageCenterView>> CRMessageCenterView::create(CRMessageCenterViewServices services) {
    if (auto complete = services.verify(); !complete) return complete.error();
    auto model = CRMessageDataModel::create(services.model);
    if (!model) return model.error();
    // The services are moved only now, after the model has been made from their `model` part.
    // Plain `new` is used because make_shared can't reach a private constructor.
    return std::shared_ptr<CRMessageCenterView>(new CRMessageCenterView(std::move(services), std::move(*model)));
}

// No callbacks are hooked up here: weak_from_this() gives an empty pointer until create() has put
// the object into its shared_ptr, so that waits for viewDidLoad().
CRMessageCenterView::CRMessageCenterView(CRMessageCenterViewServices services,
                                         std::unique_ptr<CRMessageDataModel> model)
    : ui::HostingController(nullptr), m_services(std::move(services)), m_model(std::move(model)) {
    setTitle(base::localized("Notifications"));
    if (m_services.themeManager) m_themeColors = CRThemeColorsObservable::make(*m_services.themeManager);
}

// The callback's weak pointer has already expired by now; clearing it makes sure the model keeps
// no callback while the members are being destroyed.
CRMessageCenterView::~CRMessageCenterView() {
    if (m_model) m_model->setDidChange(nullptr);
}

void CRMessageCenterView::viewDidLoad() {
    navigationItem().setTitle(base::localized("Notifications"));
    navigationItem().setLargeTitleDisplayMode(ui::LargeTitleDisplayMode::Never);
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    // Turns a member function into a button handler. The screen owns the buttons, so a handler
    // holding a strong pointer would form a cycle and keep both alive; with a weak one, a press
    // after the screen is gone does nothing.
    auto act = [weak](void (CRMessageCenterView::*action)()) {
        return [weak, action](ui::BarButtonItem&) {
            if (auto self = std::static_pointer_cast<CRMessageCenterView>(weak.lock())) ((*self).*action)();
        };
    };
    m_editButton = ui::BarButtonItem::withTitle(base::localized("Edit"), ui::BarButtonItemStyle::Plain,
                                                act(&CRMessageCenterView::editAction));
    m_editButton->setAccessibilityIdentifier("messages.edit");
    // Artwork the app doesn't supply is replaced by a system symbol, so a button always gets an
    // image from one of the two sources.
    auto image = [this](const char* name, const char* fallback) {
        return m_services.iconNamed(name).value_or(ui::Image::systemNamed(fallback));
    };
    m_deleteButton = ui::BarButtonItem::withImage(image("deleteIcon", "trash"), ui::BarButtonItemStyle::Plain,
                                                  act(&CRMessageCenterView::deleteSelectedMessages));
    m_deleteButton->setAccessibilityIdentifier("messages.delete");
    m_deleteButton->setAccessibilityLabel(base::localized("Delete selected messages"));
    m_closeButton = ui::BarButtonItem::withImage(image("closeIcon", "xmark"), ui::BarButtonItemStyle::Plain,
                                                 act(&CRMessageCenterView::closeAction));
    m_closeButton->setAccessibilityIdentifier("messages.close");
    m_closeButton->setAccessibilityLabel(base::localized("Close"));

    if (m_themeColors) {
        // The four colours share one callback, as any of them calls for the same full rebuild. A
        // theme change that touches all four still ends in one, because rebuildSoon() merges them.
        for (auto* published : {&m_themeColors->tableViewBackgroundColor(), &m_themeColors->textTintColor(),
                                &m_themeColors->navigationTintColor(), &m_themeColors->navigationBarColor()})
            m_colorObservers.push_back(published->addObserver([weak](const auto&, const auto&) {
                if (auto self = std::static_pointer_cast<CRMessageCenterView>(weak.lock())) self->rebuildSoon();
            }));
    }
    // The list follows the store: every change of the messages redraws it once.
    m_model->setDidChange([weak] {
        if (auto self = std::static_pointer_cast<CRMessageCenterView>(weak.lock())) self->rebuildSoon();
    });
    // Set after the buttons are made, so that configureBarItems(), called from build(), finds
    // them.
    setBuilder([this] { return build(); });
}

// The first call sets the flag and queues the work; further calls return at once until it has run.
// Four colour changes in a row thus queue one block, not four.
void CRMessageCenterView::rebuildSoon() {
    if (m_rebuildQueued) return;
    m_rebuildQueued = true;
    // Several changes in one turn make one rebuild, after the caller (a
    // control or a row of what is replaced) has returned.
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    base::DispatchQueue::main().async([weak] {
        auto self = std::static_pointer_cast<CRMessageCenterView>(weak.lock());
        if (!self) return;
        // Cleared before the rebuild, not after: a change reported while rebuilding then queues
        // another pass instead of being dropped.
        self->m_rebuildQueued = false;
        self->rebuild();
    });
}

// Finds a message again from an ID kept over time, as the selection and the swipe action do. Gives
// null when the lookup fails, the object is not a Message or it is marked deleted, so callers must
// check.
Message* CRMessageCenterView::messageWithID(const store::ObjectID& id) const {
    auto found = m_services.model.context->existingObjectWithID(id);
    if (!found) return nullptr;
    auto* message = dynamic_cast<Message*>(*found);
    return message && !message->isDeleted() ? message : nullptr;
}

const std::vector<Message*>& CRMessageCenterView::rowsOf(int section) const {
    // The method returns a reference, so an index out of range needs an empty list that outlives
    // the call.
    static const std::vector<Message*> kNone;
    if (section < 0 || std::size_t(section) >= m_rows.size()) return kNone;
    return m_rows[std::size_t(section)];
}

// Both indexes are checked, so a path from an older state of the list gives null rather than a
// read past the end. With two rows in a section, row 1 is the last that gives a message.
Message* CRMessageCenterView::messageAtIndexPath(ui::IndexPath indexPath) const {
    const auto& rows = rowsOf(indexPath.section);
    if (indexPath.row < 0 || std::size_t(indexPath.row) >= rows.size()) return nullptr;
    return rows[std::size_t(indexPath.row)];
}

// The order matters: the snapshot is taken first, then the selection and edit mode are brought in
// line with it, and only then are the bar buttons set and the table filled, since both depend on
// the result.
std::shared_ptr<ui::View> CRMessageCenterView::build() {
    m_sections.clear();
    m_rows.clear();
    std::set<store::ObjectID> shown;
    for (auto& section : m_model->sectionedMessages()) {
        std::vector<Message*> rows;
        for (auto* message : section.messages) {
            // A hidden message was deleted by the crew; its record stays for the server's sake.
            if (message->isHidden().value_or(false)) continue;
            rows.push_back(message);
            shown.insert(message->objectID());
        }
        // A kind whose messages were all deleted shows no empty header: with
        // nothing left the crew sees the empty state, as after a real delete.
        if (rows.empty()) continue;
        // Both lists grow together, so the same index means the same drawn section in each. If all
        // push messages are hidden and two status messages are not, status becomes section 0 in
        // both, with two rows. The section's own `messages` may still include hidden ones; rows
        // must come from m_rows.
        m_sections.push_back(std::move(section));
        m_rows.push_back(std::move(rows));
    }
    // A selected message that went meanwhile is no longer selected.
    std::erase_if(m_selection, [&](const store::ObjectID& id) { return !shown.count(id); });
    // With no rows left there is nothing to select, so edit mode ends; otherwise the button would
    // read "Done" while disabled.
    if (m_sections.empty()) m_editing = false;

    std::optional<ui::Color> background, navigationBar, navigationTint;
    if (m_themeColors) {
        background = m_themeColors->tableViewBackgroundColor().get();
        navigationBar = m_themeColors->navigationBarColor().get();
        navigationTint = m_themeColors->navigationTintColor().get();
    }
    if (auto* navigation = navigationController()) {
        navigation->navigationBar().setBarTintColor(navigationBar);
        navigation->navigationBar().setTintColor(navigationTint);
        navigation->navigationBar().setTitleTextColor(navigationTint);
    }
    configureBarItems();
    // The screen's colour fills the sheet, also below a short list.
    view()->setBackgroundColor(background);

    auto root = std::make_shared<ui::StackView>();
    root->setAxis(ui::LayoutAxis::Vertical);
    root->setAccessibilityIdentifier("messages");
    root->setBackgroundColor(background);
    root->setFrame(view()->bounds());
    if (m_sections.empty()) {
        m_table.reset();
        root->addArrangedSubview(buildEmptyState());
        return root;
    }
    // A new table starts without the old one's state, so editing and the selected rows are applied
    // again below.
    m_table = std::make_shared<ui::TableView>(ui::TableViewStyle::Grouped, view()->bounds());
    m_table->setAccessibilityIdentifier("messages.table");
    m_table->setBackgroundColor(background);
    m_table->setSeparatorColor(themeColor(m_services.themeManager, "tableFolderSeperatorColor"));
    // Edit mode marks rows for the delete button, several at once.
    m_table->setAllowsMultipleSelectionDuringEditing(true);
    auto self = std::static_pointer_cast<CRMessageCenterView>(shared_from_this());
    m_table->setDataSource(self);
    m_table->setDelegate(self);
    m_table->setEditing(m_editing);
    m_table->reloadData();
    // The selection is kept by object ID and turned back into places here, because rows may have
    // moved. A selected message at row 0 is marked at row 1 once a newer one has come in above it.
    if (m_editing)
        for (std::size_t s = 0; s < m_rows.size(); ++s)
            for (std::size_t r = 0; r < m_rows[s].size(); ++r)
                if (m_selection.count(m_rows[s][r]->objectID()))
                    m_table->selectRowAtIndexPath(ui::IndexPath{int(s), int(r)});
    root->addArrangedSubview(m_table);
    return root;
}

// The gaps are plain views of fixed height, since the space above the picture and below it
// differs: the text starts 120 + 80 + 20 = 220 below the top, before any spacing of the stack's
// own.
std::shared_ptr<ui::View> CRMessageCenterView::buildEmptyState() {
    std::optional<ui::Color> text = m_themeColors ? m_themeColors->textTintColor().get() : std::nullopt;
    auto stack = std::make_shared<ui::StackView>();
    stack->setAxis(ui::LayoutAxis::Vertical);
    stack->setAlignment(ui::StackAlignment::Center);
    stack->setAccessibilityIdentifier("messages.empty");
    auto space = std::make_shared<ui::View>();
    space->setFrame(ui::Rect(0, 0, 1, kEmptyTopSpace));
    stack->addArrangedSubview(space);
    // The picture keeps its own colours.
    auto picture = m_services.iconNamed("cloudsEmpty").value_or(ui::Image::systemNamed("cloud.sun"));
    auto image = std::make_shared<ui::ImageView>(picture.withRenderingMode(ui::ImageRenderingMode::AlwaysOriginal));
    image->setFrame(ui::Rect(0, 0, kEmptyImageWidth, kEmptyImageHeight));
    image->setContentMode(ui::ContentMode::ScaleAspectFit);
    image->setAccessibilityLabel(base::localized("Nothing urgent for you right now."));
    stack->addArrangedSubview(image);
    auto gap = std::make_shared<ui::View>();
    gap->setFrame(ui::Rect(0, 0, 1, kEmptyImageSpaceBelow));
    stack->addArrangedSubview(gap);
    auto line = std::make_shared<ui::Label>();
    line->setText(base::localized("Nothing urgent for you right now."));
    line->setFont(ui::Font::systemFont(CRMessageCellView::kDetailFontSize));
    line->setTextColor(text);
    line->setAlpha(0.8);
    line->setNumberOfLines(0);
    stack->addArrangedSubview(line);
    return stack;
}

// Besides build(), the select and deselect callbacks call this, so the delete button follows each
// tap without the table being replaced.
void CRMessageCenterView::configureBarItems() {
    // Before viewDidLoad() there are no buttons. The three are made together there, so testing one
    // is enough.
    if (!m_editButton) return;
    std::optional<ui::Color> tint = m_themeColors ? m_themeColors->navigationTintColor().get() : std::nullopt;
    const bool any = !m_sections.empty();
    m_editButton->setTitle(base::localized(m_editing ? "Done" : "Edit"));
    m_editButton->setEnabled(any);
    // The delete button stands in edit mode only, and acts on a selection.
    m_deleteButton->setHidden(!m_editing);
    m_deleteButton->setEnabled(m_editing && !m_selection.empty());
    for (auto* item : {m_editButton.get(), m_deleteButton.get(), m_closeButton.get()}) item->setTintColor(tint);
    navigationItem().setLeftBarButtonItems({m_editButton});
    // Left to right: delete, then close.
    navigationItem().setRightBarButtonItems({m_deleteButton, m_closeButton});
}

// Switches edit mode on or off, and either way starts from an empty selection: "Done" drops the
// marks without deleting.
void CRMessageCenterView::editAction() {
    // An empty list can't enter edit mode, but a screen already in it may still leave.
    if (m_sections.empty() && !m_editing) return;
    m_editing = !m_editing;
    m_selection.clear();
    rebuild();
}

void CRMessageCenterView::deleteSelectedMessages() {
    if (!m_editing || m_selection.empty()) return;
    // Works on a copy so that the screen's own state is already final, with nothing selected and
    // edit mode off, before the first delete can trigger the change callback.
    const auto selected = m_selection;
    m_selection.clear();
    m_editing = false;
    // Each ID is looked up again just before its delete, so a message that has gone since it was
    // selected is skipped.
    for (const auto& id : selected)
        if (auto* message = messageWithID(id)) m_model->deleteMessage(*message);
    rebuild();
}

// A dismiss function that was set replaces the default and must close the screen itself.
void CRMessageCenterView::closeAction() {
    if (m_dismiss)
        m_dismiss();
    else
        dismissViewController(true);
}

// The viewer is made before the message is marked, so the factory gets it in the state it had when
// tapped. The mark is set even if no viewer came back or there is no navigation controller to push
// it.
void CRMessageCenterView::openMessage(Message& message) {
    auto viewer = m_services.makeMessageViewer(message);
    // Read from the moment it is opened, whatever its kind.
    m_model->markMessageAsRead(message);
    if (auto* navigation = navigationController(); navigation && viewer) navigation->pushViewController(viewer, true);
}

// Does not rebuild by itself: the row goes when the model reports the change and the queued
// rebuild runs.
void CRMessageCenterView::swipeDelete(Message& message) { m_model->deleteMessage(message); }

// Counts m_rows while the headers come from m_sections; build() keeps the two equally long.
int CRMessageCenterView::numberOfSectionsInTableView(ui::TableView&) { return int(m_rows.size()); }

int CRMessageCenterView::tableViewNumberOfRowsInSection(ui::TableView&, int section) {
    return int(rowsOf(section).size());
}

std::optional<std::string> CRMessageCenterView::tableViewTitleForHeaderInSection(ui::TableView&, int section) {
    if (section < 0 || std::size_t(section) >= m_sections.size()) return std::nullopt;
    return m_sections[std::size_t(section)].title;
}

// Makes a new cell for each request and reuses none, so nothing of an earlier row has to be reset.
// A path without a message still gets a cell, a blank one.
std::shared_ptr<ui::TableViewCell> CRMessageCenterView::tableViewCellForRowAtIndexPath(ui::TableView&,
                                                                                       ui::IndexPath indexPath) {
    auto cell = std::make_shared<ui::TableViewCell>();
    auto* message = messageAtIndexPath(indexPath);
    if (!message) return cell;
    std::optional<ui::Color> background, text, selected = themeColor(m_services.themeManager, "tableDocumentSelectedItemColor");
    if (m_themeColors) {
        background = m_themeColors->tableViewBackgroundColor().get();
        text = m_themeColors->textTintColor().get();
    }
    cell->setBackgroundColor(background);
    // Without a theme colour the cell keeps its standard look when selected.
    if (selected) {
        auto selection = std::make_shared<ui::View>();
        selection->setBackgroundColor(selected);
        cell->setSelectedBackgroundView(selection);
    }
    // The row draws its own lines.
    cell->textLabel().setHidden(true);
    cell->imageView().setHidden(true);
    cell->setAccessoryType(ui::TableViewCellAccessoryType::DisclosureIndicator);
    cell->contentView().addSubview(CRMessageCellView(*message).body(text));
    return cell;
}

// A tap has two meanings: in edit mode it adds the message to the selection, otherwise it opens
// it.
void CRMessageCenterView::tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath indexPath) {
    auto* message = messageAtIndexPath(indexPath);
    if (!message) return;
    if (table.isEditing()) {
        m_selection.insert(message->objectID());
        // Only the buttons are refreshed; a rebuild here would replace the table that is still
        // reporting the tap.
        configureBarItems();
        return;
    }
    // Takes the highlight off first, so the row isn't still marked when the user comes back from
    // the viewer.
    table.deselectRowAtIndexPath(indexPath, true);
    openMessage(*message);
}

// Outside edit mode a row losing its highlight says nothing about m_selection, so it is ignored.
void CRMessageCenterView::tableViewDidDeselectRowAtIndexPath(ui::TableView& table, ui::IndexPath indexPath) {
    if (!table.isEditing()) return;
    if (auto* message = messageAtIndexPath(indexPath)) m_selection.erase(message->objectID());
    configureBarItems();
}

std::shared_ptr<ui::SwipeActionsConfiguration>
CRMessageCenterView::tableViewTrailingSwipeActionsConfigurationForRowAtIndexPath(ui::TableView&,
                                                                                 ui::IndexPath indexPath) {
    auto* message = messageAtIndexPath(indexPath);
    if (!message) return nullptr;
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    // The row's message, not its place: the list may change before the tap.
    auto id = message->objectID();
    auto action =
        ui::ContextualAction::make(ui::ContextualActionStyle::Destructive, base::localized("Delete"),
                                   [weak, id](ui::ContextualAction&, ui::View&, std::function<void(bool)> done) {
                                       auto self = std::static_pointer_cast<CRMessageCenterView>(weak.lock());
                                       // A screen that is gone gives a null target as well, so the
                                       // one check below also covers `self`.
                                       Message* target = self ? self->messageWithID(id) : nullptr;
                                       if (target) self->swipeDelete(*target);
                                       // The table is told false when there was nothing left to
                                       // delete. This comes after the delete, so true means the
                                       // request has already gone to the model.
                                       if (done) done(target != nullptr);
                                   });
    return std::make_shared<ui::SwipeActionsConfiguration>(std::vector<std::shared_ptr<ui::ContextualAction>>{action});
}

} // namespace corvane
