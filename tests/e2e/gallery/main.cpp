// The shared screen parts in a browser, for the end-to-end tests and for
// looking at them: a library screen in the custom split view with a list of
// documents (context menus, swipe actions, edit mode, pull to refresh), the
// home widgets, a search bar, the UTC clock and bar buttons with popover menus,
// a filter sheet, and a toolbar of history buttons (back off, forward on);
// a "Device" menu sends a local notification, sets the icon badge and asks to
// keep the screen on, as the app's services do.
// Usage: corvane-uiparts-gallery RESOURCES_DIR [PORT]
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "app/core/CRAppCoreNotifications.h"
#include "app/core/CRDeliveredNotificationsMirror.h"
#include "app/core/CRLocalNotificationCenter.h"
#include "app/core/CRNotificationDisplay.h"
#include "app/ui/CRContextMenuController.h"
#include "app/ui/CRContextMenuDefaultHandler.h"
#include "app/ui/CRCustomSplitViewController.h"
#include "app/ui/CRFavoritesItem.h"
#include "app/ui/CRFilterViewController.h"
#include "app/ui/CRPopoverMenuViewController.h"
#include "app/ui/CRSearchBar.h"
#include "app/ui/CRTableViewCell.h"
#include "app/ui/CRUTCTimeView.h"
#include "app/ui/CRUTCTimer.h"
#include "app/ui/CRWidgetManagerViewController.h"
#include "app/ui/CRWidgetTableViewController.h"
#include "base/NotificationCenter.h"
#include "base/RunLoop.h"
#include "ui/Action.h"
#include "ui/Application.h"
#include "ui/BarButtonItem.h"
#include "ui/Button.h"
#include "ui/ContextualAction.h"
#include "ui/Label.h"
#include "ui/Menu.h"
#include "ui/NavigationController.h"
#include "ui/RefreshControl.h"
#include "ui/StackView.h"
#include "ui/SwipeActionsConfiguration.h"
#include "ui/TableView.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"
#include "ui/frontend/FrontEnd.h"

namespace gallery {

using namespace corvane;

// Set by the signal handlers that run() installs and read by its waiting loop. It stands at
// namespace scope because a handler passed to std::signal cannot capture anything, and it is
// atomic because a handler may interrupt the main thread at any point.
std::atomic<bool> g_stop = false;

// The delivered notifications in the gallery's pages, as the app shows them.
class PageNotificationDisplay : public CRNotificationDisplay {
public:
    // Keeps a reference and owns nothing, so the front end has to outlive this object. run() sees
    // to that by declaring the front end first, as locals are destroyed in reverse order.
    explicit PageNotificationDisplay(ui::frontend::FrontEnd& frontEnd) : m_frontEnd(frontEnd) {}
    void showNotification(const CRLocalNotificationRequest& request) override {
        // The request's identifier goes along with the texts, since removeNotification() later
        // names the notice to take away by that identifier alone.
        m_frontEnd.showNotification({request.identifier, request.title, request.body});
    }
    void removeNotification(const std::string& identifier) override { m_frontEnd.removeNotification(identifier); }

private:
    ui::frontend::FrontEnd& m_frontEnd;
};

// A document that lives in memory alone: its favourite mark is a plain flag, gone when the program
// ends. The list, the widgets and the favourites popover reach the same objects through shared
// pointers, so a mark set in one place is what the others read next time.
struct Document : CRFavoritesItem {
    explicit Document(std::string name) : name(std::move(name)) {}
    bool isFavorite() const override { return favorite; }
    // The date of the marking is dropped, and the empty result reports success, since setting a
    // flag cannot fail.
    base::Result<void> setFavoriteMark(bool mark, base::Date) override {
        favorite = mark;
        return {};
    }
    std::string name;
    bool favorite = false;
};

// The one model behind the screens. run() makes it and hands out shared pointers to it. It has no
// lock, so it must be read and changed on the main thread; LibraryWidget copies its count out for
// that reason.
struct Library {
    std::vector<std::shared_ptr<Document>> documents;
    int favorites() const {
        int n = 0;
        // The flag converts to 0 or 1 when added, so four documents with two marked give 2, and an
        // empty library gives 0.
        for (auto& d : documents) n += d->favorite;
        return n;
    }
};

// The document list: long press (right click) for the context menu, a swipe
// to delete, edit mode to delete and reorder, pull to refresh.
class DocumentList : public ui::ViewController,
                     public ui::TableViewDataSource,
                     public ui::TableViewDelegate,
                     public CRTableViewCellDelegate,
                     public CRContextMenuDefaultHandlerDelegate {
public:
    explicit DocumentList(std::shared_ptr<Library> library) : m_library(std::move(library)) {}
    const char* typeName() const override { return "DocumentList"; }
    // Uses shared_from_this(), so the list has to be owned by a shared pointer before its view
    // loads; run() makes it with make_shared.
    void viewDidLoad() override {
        setTitle("Documents");
        auto self = std::static_pointer_cast<DocumentList>(shared_from_this());
        m_table->setAccessibilityIdentifier("documents");
        m_table->setAccessibilityLabel("Documents");
        m_table->setAllowsMultipleSelectionDuringEditing(true);
        // The identifier must be the one that tableViewCellForRowAtIndexPath() dequeues with, and
        // the factory must go on making CRTableViewCell objects: that method casts what it gets
        // without checking.
        m_table->registerCell("Document", [](const std::string& id) {
            return CRTableViewCell::make(nullptr, ui::TableViewCellStyle::Subtitle, id);
        });
        m_table->setDataSource(self);
        m_table->setDelegate(self);
        auto refresh = std::make_shared<ui::RefreshControl>();
        // The list owns its table, and the closures below end up on controls inside its view. A
        // strong pointer in them would close a ring of ownership and the list would not be freed.
        std::weak_ptr<DocumentList> weak = self;
        refresh->addAction(ui::ControlEvent::ValueChanged, [weak](ui::Control& c) {
            auto& control = static_cast<ui::RefreshControl&>(c);
            if (auto s = weak.lock()) {
                // The counter is raised before it is used, so the first pull adds "Bulletin 1" and
                // the second "Bulletin 2". The document has to be in the library before the
                // reload, which asks for the row count anew.
                s->m_library->documents.push_back(std::make_shared<Document>("Bulletin " + std::to_string(++s->m_fetched)));
                s->m_table->reloadData();
            }
            // Stands outside the check on the list, so the control stops refreshing even when the
            // list has gone.
            control.endRefreshing();
        });
        m_table->setRefreshControl(refresh);
        auto bar = std::make_shared<ui::StackView>();
        bar->setAxis(ui::LayoutAxis::Horizontal);
        auto editButton = std::make_shared<ui::Button>();
        editButton->setTitleForState("Edit");
        editButton->setAccessibilityIdentifier("documents.edit");
        editButton->addAction(ui::ControlEvent::TouchUpInside, [weak](ui::Control& c) {
            if (auto s = weak.lock()) {
                s->m_table->setEditing(!s->m_table->isEditing());
                // The title is chosen from the state after the switch: a press outside edit mode
                // turns editing on, and the button then reads "Done".
                static_cast<ui::Button&>(c).setTitleForState(s->m_table->isEditing() ? "Done" : "Edit");
            }
        });
        bar->addArrangedSubview(editButton);
        view()->addSubview(bar);
        view()->addSubview(m_table);
    }
    int tableViewNumberOfRowsInSection(ui::TableView&, int) override { return int(m_library->documents.size()); }
    // A row's number is used directly as an index into the library's documents. Each change to
    // that vector therefore has to be followed by a matching change or a reload of the table, or a
    // row would show or act on the wrong document.
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) override {
        auto cell = std::static_pointer_cast<CRTableViewCell>(table.dequeueReusableCell("Document", ip));
        auto& doc = m_library->documents[size_t(ip.row)];
        cell->textLabel().setText(doc->name);
        // The text is set for an unmarked document too. Cells are reused, so one that showed
        // "Favourite" for another row would otherwise keep that word.
        if (auto* detail = cell->detailTextLabel()) detail->setText(doc->favorite ? "Favourite" : "");
        cell->setCellEntityObject(doc);
        // Makes the list the receiver of the cell's long press, which arrives in
        // executeLongPressForCell(). It is set again on each dequeue, as a new cell has no
        // delegate yet.
        cell->setDelegate(std::static_pointer_cast<DocumentList>(shared_from_this()));
        cell->updateCell();
        return cell;
    }
    bool tableViewCanMoveRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return true; }
    // The target row counts positions after the moved row has been taken out, which is why the
    // erase comes first and the index needs no correction. With A, B, C, D and a move from 0 to 2,
    // the erase leaves B, C, D and the insert gives B, C, A, D.
    void tableViewMoveRowAtIndexPath(ui::TableView&, ui::IndexPath from, ui::IndexPath to) override {
        auto& docs = m_library->documents;
        // A copy of the shared pointer, not a reference: the erase below shifts the vector's
        // elements, and a reference would then name another document or none.
        auto moved = docs[size_t(from.row)];
        docs.erase(docs.begin() + from.row);
        docs.insert(docs.begin() + to.row, moved);
    }
    void tableViewCommitEditingStyle(ui::TableView& table, ui::TableViewCellEditingStyle style, ui::IndexPath ip) override {
        // Other styles, such as an insertion, leave the library and the table as they are.
        if (style != ui::TableViewCellEditingStyle::Delete) return;
        // The document goes before the table is told to drop its row, so that the row count it
        // gets from the data source already fits the rows that remain.
        m_library->documents.erase(m_library->documents.begin() + ip.row);
        (void)table.deleteRowsAtIndexPaths({ip});
    }
    std::shared_ptr<ui::SwipeActionsConfiguration> tableViewTrailingSwipeActionsConfigurationForRowAtIndexPath(
        ui::TableView&, ui::IndexPath ip) override {
        std::weak_ptr<DocumentList> weak = std::static_pointer_cast<DocumentList>(shared_from_this());
        // The action remembers the document and not its row. Rows can shift between the making of
        // the action and the press, and the pointer still names the document that was swiped.
        auto doc = m_library->documents[size_t(ip.row)];
        auto remove = ui::ContextualAction::make(ui::ContextualActionStyle::Destructive, "Delete",
                                                 [weak, doc](ui::ContextualAction&, ui::View&, std::function<void(bool)> done) {
                                                     auto s = weak.lock();
                                                     // The completion is called on this path as well,
                                                     // with false, so the swipe is told that nothing was
                                                     // deleted.
                                                     if (!s) return done(false);
                                                     auto& docs = s->m_library->documents;
                                                     // Compares shared pointers, so two documents of the
                                                     // same name stay distinct. If the document has
                                                     // already left the library, nothing is erased.
                                                     std::erase(docs, doc);
                                                     s->m_table->reloadData();
                                                     done(true);
                                                 });
        return std::make_shared<ui::SwipeActionsConfiguration>(std::vector<std::shared_ptr<ui::ContextualAction>>{remove});
    }
    // Builds a new handler and menu controller for each long press. Both are kept in members so
    // that they live on after this method returns, while the menu is open; the next long press
    // replaces them.
    void executeLongPressForCell(CRTableViewCell& cell) override {
        m_handler = std::make_shared<CRContextMenuDefaultHandler>();
        m_handler->setMenuHandlerDelegate(std::static_pointer_cast<DocumentList>(shared_from_this()));
        m_menu = CRContextMenuController::contextMenuWithMenuHandlerForCell(
            m_handler, std::static_pointer_cast<CRTableViewCell>(cell.shared_from_this()));
        m_menu->showContextMenuWithPresenter(*this);
    }
    // The menu may have changed a favourite mark, and the row's second line is written when its
    // cell is configured, so the rows are asked for again.
    void willCloseContextMenu(CRContextMenu&) override { m_table->reloadData(); }

private:
    std::shared_ptr<Library> m_library;
    std::shared_ptr<ui::TableView> m_table = std::make_shared<ui::TableView>(ui::TableViewStyle::Plain);
    std::shared_ptr<CRContextMenuDefaultHandler> m_handler;
    std::shared_ptr<CRContextMenuController> m_menu;
    // Counts the pulls and not the bulletins present, so a new bulletin does not repeat the name
    // of one deleted before: after two pulls and a deletion, the third is still "Bulletin 3".
    int m_fetched = 0;
};

// A widget counting the library's documents and favourites.
class LibraryWidget : public CRWidgetTableViewController {
public:
    LibraryWidget(std::shared_ptr<Library> library, std::int64_t sort, bool favourites)
        : CRWidgetTableViewController(nullptr), m_library(std::move(library)), m_favourites(favourites) {
        setSortID(sort);
    }
    // Calls the completion before returning, with a single row. It reads the atomic count and a
    // flag fixed at construction, and leaves the library alone, because the calculation may run
    // away from the main thread.
    void calculateWidgetRowsWithCompletion(Completion completion) override {
        // Counted here from a copy the main thread made; the rows are plain values.
        completion({CRWidgetRow(std::to_string(m_count), m_favourites ? "Favourites" : "Documents in Library")});
    }
    void viewWillAppear(bool animated) override {
        // Taken before the base class does its part, so a calculation started from there already
        // finds the fresh number. The count is not renewed anywhere else: a document added while
        // the widget stays in view is counted at its next appearance.
        m_count = m_favourites ? m_library->favorites() : int(m_library->documents.size());
        CRWidgetTableViewController::viewWillAppear(animated);
    }

private:
    std::shared_ptr<Library> m_library;
    bool m_favourites;
    // Atomic because it is written on the main thread and may be read on another. A calculation
    // that ran before the first appearance would report 0.
    std::atomic<int> m_count = 0;
};

// The detail pane. Its status label is where the bar's menus and the notification counter leave
// their outcome as text, so a test can read from the page what a choice did.
class Details : public ui::ViewController, public CRPopoverMenuViewControllerDelegate {
public:
    explicit Details(std::shared_ptr<Library> library) : m_library(std::move(library)) {}
    const char* typeName() const override { return "Details"; }
    void viewDidLoad() override {
        auto stack = std::make_shared<ui::StackView>();
        stack->setAxis(ui::LayoutAxis::Vertical);
        stack->setSpacing(12);
        auto search = std::make_shared<CRSearchBar>();
        search->setScopeButtonTitles({"All", "Titles"});
        search->setShowsScopeBar(true);
        stack->addArrangedSubview(search);
        // Agrees with the sort menu in run(), which opens with its first item, "Name", chosen.
        m_status->setText("Sorted by Name");
        m_status->setAccessibilityIdentifier("status");
        stack->addArrangedSubview(m_status);
        // The favourites widget stands first here but has sort ID 1, while the documents widget
        // has 0. The order of this vector and the order by sort ID thus differ, and a pager that
        // sorts can be told from one that does not.
        auto widgets = std::vector<CRWidgetManagerViewController::ModuleWidget>{
            {true, std::make_shared<LibraryWidget>(m_library, 1, true)},
            {true, std::make_shared<LibraryWidget>(m_library, 0, false)}};
        // The closure holds the two widgets made above and returns the same objects at each call,
        // so they keep their counts however often the pager asks.
        auto pager = std::make_shared<CRWidgetManagerViewController>([widgets] { return widgets; }, nullptr);
        // The usual order for a child controller: it is made a child first, its view goes into the
        // hierarchy next, and didMoveToParent() closes the sequence.
        addChild(pager);
        stack->addArrangedSubview(pager->view());
        pager->didMoveToParent(this);
        view()->addSubview(stack);
    }
    void setStatus(std::string text) { m_status->setText(std::move(text)); }
    // Reached because the sort button's action sets this screen as the menu's delegate. Choosing
    // "Date" makes the status read "Sorted by Date".
    void menuViewControllerDidSelectMenuItem(CRPopoverMenuViewController& menu, CRMenuItem& item) override {
        m_status->setText("Sorted by " + item.title());
        // The menu is closed through the controller that presented it. That pointer is null when
        // the menu is not being presented, and there is then nothing to close.
        if (auto* presenter = menu.presentingViewController()) presenter->dismissViewController(true);
    }

private:
    std::shared_ptr<Library> m_library;
    std::shared_ptr<ui::Label> m_status = std::make_shared<ui::Label>();
};

// A filter sheet of three sort options, the first chosen in ascending order;
// choosing the chosen one again turns its direction round.
class Filters : public CRFilterViewController {
public:
    Filters() : CRFilterViewController(nullptr, nullptr) {}
    const char* typeName() const override { return "GalleryFilters"; }
    // The position in this array is the row number that configureCell() and didSelectFilterRow()
    // work with, so m_chosen = 0 means "Name".
    void loadSortOptions() override { sortArray() = {"Name", "Date", "Size"}; }
    void layoutTableView() override { view()->addSubview(tableView()); }
    std::shared_ptr<ui::TableViewCell> configureCell(ui::TableView& table, ui::IndexPath ip) override {
        auto cell = std::dynamic_pointer_cast<CRFilterCellView>(
            table.dequeueReusableCell(CRFilterCellView::kReuseIdentifier, ip));
        // A cell of another class makes the cast give null. That case and a row outside the
        // options get a plain empty cell, so the array is not indexed out of range.
        if (!cell || ip.row < 0 || size_t(ip.row) >= sortArray().size()) return std::make_shared<ui::TableViewCell>();
        cell->setSelected(ip.row == m_chosen);
        // The direction is one value for the whole sheet and is given to each row, chosen or not.
        cell->setAscending(m_ascending);
        configureSortRow(*cell, sortArray()[size_t(ip.row)]);
        cell->setAccessibilityLabel(sortArray()[size_t(ip.row)]);
        return cell;
    }
    // The comparison must come before m_chosen is overwritten; the other way round, each tap would
    // look like a repeat and turn the direction. From the start, a tap on row 0 makes it
    // descending, and a tap on row 1 then chooses "Date" and keeps descending.
    void didSelectFilterRow(ui::IndexPath ip) override {
        if (ip.row == m_chosen) m_ascending = !m_ascending;
        m_chosen = ip.row;
        tableView()->reloadData();
    }

private:
    int m_chosen = 0;
    bool m_ascending = true;
};

// Builds the screens, starts the front end and then runs the main loop until a signal arrives. The
// objects are locals here, so they stay alive as long as the loop runs. Returns 0 after a signal
// and 1 when the front end does not start.
int run(const std::string& resources, std::uint16_t port) {
    namespace fs = std::filesystem;
    auto scratch = fs::temp_directory_path() / ("corvane-gallery-" + std::to_string(::getpid()));

    auto library = std::make_shared<Library>();
    for (auto* name : {"Operations Manual", "Cabin Safety", "Route Guide", "Weather Briefing"})
        library->documents.push_back(std::make_shared<Document>(name));

    auto scene = ui::Application::shared().connectScene();
    auto window = ui::Window::create(scene.get());
    window->setFrame(ui::Rect(0, 0, 1024, 768));
    auto details = std::make_shared<Details>(library);
    auto list = std::make_shared<DocumentList>(library);
    CRCustomSplitViewController::Services services;
    services.displayHelpInEveryModule = [] { return false; };
    // Builds a new menu at each call from the marks as they stand then, so a document marked a
    // moment ago is listed. With nothing marked, the menu has its title and no items.
    services.favoritesPopover = [library] {
        auto menu = std::make_shared<CRPopoverMenuViewController>(nullptr);
        menu->setTitleText("Favorites");
        menu->initMenuItems();
        for (auto& d : library->documents)
            if (d->favorite) menu->menuItems().push_back(CRMenuItem::menuItemWithItemIdTitleItemObjectImage(d->name, d->name, {}, std::nullopt));
        return menu;
    };
    // Both panes stand in a pane's navigation controller, as the app's panes
    // do; the details' screen has no title or buttons of its own.
    auto split = std::make_shared<CRCustomSplitViewController>(
        std::make_shared<CRCustomSplitViewNavigationController>(list, nullptr),
        std::make_shared<CRCustomSplitViewNavigationController>(details, nullptr), services);
    split->setTitle("Library");
    split->setTitleView(CRUTCTimeView::make(CRUTCTimer::make()));
    auto sort = ui::BarButtonItem::withTitle("Sort");
    sort->setAccessibilityLabel("Sort");
    // The button's action is stored in the button, and the button in the split view's bar. Strong
    // pointers to either would make them keep themselves alive, so the action holds weak ones and
    // locks them when it runs.
    std::weak_ptr<CRCustomSplitViewController> weakSplit = split;
    std::weak_ptr<ui::BarButtonItem> weakSort = sort;
    std::weak_ptr<Details> weakDetails = details;
    sort->setAction([weakSplit, weakSort, weakDetails](ui::BarButtonItem&) {
        auto s = weakSplit.lock();
        auto d = weakDetails.lock();
        if (!s || !d) return;
        auto menu = std::make_shared<CRPopoverMenuViewController>(nullptr);
        menu->setTitleText("Sort by");
        menu->setTitle("Sort by");
        menu->initMenuItems();
        for (auto* column : {"Name", "Date", "Size"})
            menu->menuItems().push_back(CRMenuItem::menuItemWithItemIdTitleItemObjectImage(column, column, {}, std::nullopt));
        // Done after the items are pushed, so that index 0 already names one, "Name".
        menu->setMenuItemIndex(0);
        menu->setDelegate(d);
        // Asked for after the title and items are in place, so the size is worked out for the
        // menu's full content.
        menu->setPreferredContentSize(menu->contentSizeForPopover());
        s->showControllerAsPopoverFromBarButtonItem(menu, weakSort.lock());
    });
    auto view = ui::BarButtonItem::withMenu(
        "View", std::nullopt,
        ui::Menu::make("Show as", {ui::Action::make("Grid", std::nullopt, [weakDetails](ui::Action&) {
                                       if (auto d = weakDetails.lock()) d->setStatus("Shown as Grid");
                                   }),
                                   ui::Action::make("List", std::nullopt, [weakDetails](ui::Action&) {
                                       if (auto d = weakDetails.lock()) d->setStatus("Shown as List");
                                   })}));
    view->setAccessibilityLabel("View");
    // One centre serves the "Send notice" action, the status counter, the handler for notices
    // dismissed in the page and the mirror that shows them. They have to share it, or a notice
    // dismissed in the page would still be counted.
    auto notifications = CRLocalNotificationCenter::create();
    auto& app = ui::Application::shared();
    auto device = ui::BarButtonItem::withMenu(
        "Device", std::nullopt,
        ui::Menu::make("Device", {ui::Action::make("Send notice", std::nullopt, [notifications, sent = 0](ui::Action&) mutable {
                                      // Each send after the first is numbered, so a test can tell it has arrived.
                                      CRLocalNotificationRequest request;
                                      // The same identifier for each send, so the body alone tells
                                      // one send from the next.
                                      request.identifier = "gallery.notice";
                                      request.title = "New content";
                                      request.body = "Route Guide has a new version.";
                                      // The count is kept inside the closure, which is why the
                                      // lambda is mutable. The first body stays as written above,
                                      // the second ends in " (2)" and the third in " (3)".
                                      if (++sent > 1) request.body += " (" + std::to_string(sent) + ")";
                                      notifications->addNotificationRequest(request);
                                  }),
                                  ui::Action::make("Set badge", std::nullopt,
                                                   [&app](ui::Action&) { app.setApplicationIconBadgeNumber(3); }),
                                  ui::Action::make("Clear badge", std::nullopt,
                                                   [&app](ui::Action&) { app.setApplicationIconBadgeNumber(0); }),
                                  ui::Action::make("Keep screen on", std::nullopt, [&app](ui::Action&) {
                                      // A toggle: a second choice of the same item lets the screen
                                      // go dark again.
                                      app.setIdleTimerDisabled(!app.isIdleTimerDisabled());
                                  })}));
    device->setAccessibilityLabel("Device");
    auto filters =
        ui::BarButtonItem::withTitle("Filters", ui::BarButtonItemStyle::Plain, [weakSplit](ui::BarButtonItem&) {
            auto s = weakSplit.lock();
            if (!s) return;
            // Each opening makes a new Filters, so the sheet starts again at "Name", ascending,
            // whatever was chosen in it before.
            auto sheet = std::make_shared<ui::NavigationController>(std::make_shared<Filters>());
            sheet->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
            s->presentViewController(sheet, true);
        });
    filters->setAccessibilityLabel("Filters");
    // The status tells how many notices the centre still counts as delivered.
    auto countDelivered = [notifications, weakDetails] {
        // The closure is registered with the process-wide default centre, so it holds the details
        // screen weakly and does nothing once that has gone.
        if (auto d = weakDetails.lock())
            d->setStatus("Delivered notices: " + std::to_string(notifications->deliveredNotifications().size()));
    };
    auto& center = base::NotificationCenter::defaultCenter();
    // Delivery and removal call the same closure. It counts the delivered notices anew instead of
    // adding or subtracting one, so the number does not drift when several change together. Both
    // tokens are held until run() returns.
    auto deliveredToken = center.addObserver(kLocalNotificationDidDeliverNotification, nullptr, nullptr, countDelivered);
    auto removedToken =
        center.addObserver(kLocalNotificationDidRemoveDeliveredNotification, nullptr, nullptr, countDelivered);
    // Screens add their buttons once their view has loaded (loading resets them).
    split->loadViewIfNeeded();
    split->setRightBarButtons({sort, view, filters, device});
    // A browser's history buttons at the start of its history: back is off,
    // forward on; drawn as pictures and as titles, as the app's readers draw them.
    auto history = [](std::optional<ui::Image> image, std::string title, std::string label, bool enabled) {
        // An image decides the form of the item, and the title is then left unused; without an
        // image the title is drawn. The label is set in both cases, as neither a chevron nor "‹"
        // says what the button does.
        auto item = image ? ui::BarButtonItem::withImage(*image, ui::BarButtonItemStyle::Plain, {})
                          : ui::BarButtonItem::withTitle(std::move(title), ui::BarButtonItemStyle::Plain, {});
        item->setAccessibilityLabel(std::move(label));
        item->setEnabled(enabled);
        return item;
    };
    // The flexible space takes up the free width, which puts the picture buttons at one end of the
    // toolbar and the title buttons at the other. In both pairs the first is disabled and the
    // second enabled.
    split->setToolbarItems({history(ui::Image::systemNamed("chevron.left"), "", "Back", false),
                            history(ui::Image::systemNamed("chevron.right"), "", "Forward", true),
                            ui::BarButtonItem::withSystemItem(ui::BarButtonSystemItem::FlexibleSpace),
                            history(std::nullopt, "‹", "Previous", false), history(std::nullopt, "›", "Next", true)});
    auto navigation = std::make_shared<ui::NavigationController>(split);
    // A navigation controller's toolbar starts hidden, so without this line the items set on the
    // split view would not show.
    navigation->setToolbarHidden(false);
    window->setRootViewController(navigation);
    window->makeKeyAndVisible();

    std::string assets = resources + "/frontend";
    ui::frontend::FrontEndOptions options{port, assets, {}};
    // Has to be set before the options are moved into start(). It carries a dismissal in the page
    // back to the notification centre.
    options.notificationDismissed = CRDeliveredNotificationsMirror::dismissHandler(notifications);
    auto started = ui::frontend::FrontEnd::start(std::move(options));
    if (!started) {
        std::fprintf(stderr, "front end: %s\n", started.error().localizedDescription().c_str());
        return 1;
    }
    auto frontEnd = std::move(*started);
    // The order of these declarations matters: the display refers to the front end and the mirror
    // is given the display. Destruction runs backwards, so the mirror goes first and the front end
    // last.
    PageNotificationDisplay noticeDisplay(*frontEnd);
    CRDeliveredNotificationsMirror notices(notifications, noticeDisplay);
    std::printf("front end at %s\n", frontEnd->url().c_str());
    // Output to a pipe is held in a buffer, and the loop below may run for hours. Without the
    // flush, a script waiting for the address would not receive it.
    std::fflush(stdout);
    // The handler does no more than set the flag. The loop tests it through the closure passed to
    // runUntil() and leaves when it is true, so the cleanup runs in normal code and not inside the
    // handler.
    std::signal(SIGINT, [](int) { g_stop = true; });
    std::signal(SIGTERM, [](int) { g_stop = true; });
    while (!g_stop) base::RunLoop::main().runUntil([] { return g_stop.load(); }, base::Duration(3600));
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return 0;
}

} // namespace gallery

int main(int argc, char** argv) {
    // Exit code 2 marks a wrong call, apart from the 1 that run() returns when the front end does
    // not start.
    if (argc < 2) {
        std::fprintf(stderr, "usage: corvane-uiparts-gallery RESOURCES_DIR [PORT]\n");
        return 2;
    }
    // The port is 0 when the argument is left out; the address actually in use is the one run()
    // prints.
    std::uint16_t port = argc > 2 ? std::uint16_t(std::stoi(argv[2])) : 0;
    return gallery::run(argv[1], port);
}
