/*
 * Opens the message list in a navigation controller over a fixture store and drives it through its
 * table, swipe and bar button methods. Rows are read back as text by searching the view tree for
 * accessibility identifiers, and saved results are counted through reopened(). Tests that change
 * the store save it and run the main loop before looking at the rows again. The last two tests
 * hand the list, the news ticker and the message viewer to helpers that expect them to be freed
 * with their owner.
 */
#include "src/app/model/ModelTestSupport.h"

#include "base/Localization.h"
#include "base/NotificationCenter.h"
#include "core/services/CRDateFormatter.h"
#include "news/model/CRNews.h"
#include "news/model/Message.h"
#include "news/screens/CRMessageCellView.h"
#include "news/screens/CRMessageCenterView.h"
#include "news/screens/CRMessageViewerViewController.h"
#include "news/screens/CRNewsViewController.h"
#include "platform/ui/ScreenLifetime.h"
#include "src/eforms/bridge/BridgeTestSupport.h"
#include "ui/BarButtonItem.h"
#include "ui/Font.h"
#include "ui/Label.h"
#include "ui/MainThread.h"
#include "ui/NavigationController.h"
#include "ui/NavigationItem.h"
#include "ui/SwipeActionsConfiguration.h"
#include "ui/TableView.h"
#include "ui/TableViewCell.h"
#include "ui/View.h"
#include "ui/WebFrameView.h"

using corvane::CRMessageCellView;
using corvane::CRMessageCenterView;
using corvane::Message;

namespace {

// Searches depth first and returns the first match. Only the matching view's own hidden flag
// counts: a hidden view is passed over but its children are still searched, so a visible view
// inside a hidden parent is found.
ui::View* find(ui::View& root, const std::string& identifier) {
    if (root.accessibilityIdentifier() == identifier && !root.isHidden()) return &root;
    for (const auto& child : root.subviews())
        if (auto* found = find(*child, identifier)) return found;
    return nullptr;
}

std::string labelText(ui::View& root, const std::string& identifier) {
    auto* label = dynamic_cast<ui::Label*>(find(root, identifier));
    return label ? label->text() : "<none>";
}

// Keeps what the screen's services read and record, and builds messages whose title is also their
// id unless another id is given.
class MessageCenterView : public modeltest::StoreFixture {
protected:
    Message* message(std::optional<std::int32_t> type, const std::string& title, double minutesAgo,
                     const std::string& id = {}) {
        // The title and the text differ for a message that is not a push, so a row that showed the
        // wrong one of the two would fail the comparison. An unset type compares unequal to the
        // push type and is treated likewise.
        auto* m = context->insertNewObject<Message>(Message::kEntityName);
        if (type) m->setType(*type);
        m->setTitle(title);
        // A push message shows its text, a status message its title.
        m->setText(type == Message::kTypePush ? title : "PGI+Yjwv");
        m->setCrUIID(id.empty() ? title : id);
        m->setTimestampAndDayKey(now().addingTimeInterval(-60 * minutesAgo));
        return m;
    }
    // Saves what the test inserted, builds the screen, places it in a navigation controller so
    // that it has somewhere to push a viewer, then asks for its view, which makes it load. The
    // loop runs last so that the first rows are in place on return.
    std::shared_ptr<CRMessageCenterView> open() {
        EXPECT_TRUE(context->save().ok());
        corvane::CRMessageCenterViewServices services;
        services.model.context = context;
        services.model.isCorvane20 = [this] { return corvane20; };
        services.model.listedMessageIDs = [this] { return listed; };
        // Stands in for the real viewer: it notes the title of the message it was asked for and
        // returns an empty screen to push.
        services.makeMessageViewer = [this](const Message& shown) {
            opened.push_back(shown.title().value_or(""));
            return std::make_shared<ui::ViewController>();
        };
        services.iconNamed = [](const std::string& name) { return std::optional<ui::Image>(ui::Image::named(name)); };
        auto made = CRMessageCenterView::create(std::move(services));
        EXPECT_TRUE(made.ok());
        auto screen = *made;
        navigation = std::make_shared<ui::NavigationController>(screen);
        (void)screen->view();
        ui::runMainLoopUntilIdle();
        return screen;
    }
    // The drawn rows' main lines, section after section.
    static std::vector<std::vector<std::string>> rows(CRMessageCenterView& screen) {
        std::vector<std::vector<std::string>> out;
        auto* table = dynamic_cast<ui::TableView*>(find(*screen.content(), "messages.table"));
        if (!table) return out;
        for (int s = 0; s < screen.numberOfSectionsInTableView(*table); ++s) {
            out.emplace_back();
            for (int r = 0; r < screen.tableViewNumberOfRowsInSection(*table, s); ++r)
                out.back().push_back(labelText(*screen.tableViewCellForRowAtIndexPath(*table, {s, r}), "message.text"));
        }
        return out;
    }
    // Dereferences the search result directly, so it may be called only while the screen shows its
    // table.
    static ui::TableView& table(CRMessageCenterView& screen) {
        return *dynamic_cast<ui::TableView*>(find(*screen.content(), "messages.table"));
    }
    // Looks through the left items and then the right ones, without regard to whether an item is
    // hidden, as the tests ask about exactly that. It throws when nothing matches because a
    // reference cannot be empty.
    static ui::BarButtonItem& bar(CRMessageCenterView& screen, const std::string& identifier) {
        for (const auto* items :
             {&screen.navigationItem().leftBarButtonItems(), &screen.navigationItem().rightBarButtonItems()})
            for (const auto& item : *items)
                if (item->accessibilityIdentifier() == identifier) return *item;
        throw std::runtime_error("no bar item " + identifier);
    }
    // As the tests expect small counts, 99 makes a failed read visible.
    std::size_t stored() {
        return reopened()->countForFetchRequest(store::FetchRequest(Message::kEntityName)).valueOr(99);
    }

    bool corvane20 = false;
    std::vector<std::optional<std::string>> listed;
    std::vector<std::string> opened;
    // Holds the screen after open() returns. A test that wants the screen to have another owner
    // has to reset this.
    std::shared_ptr<ui::NavigationController> navigation;
};

} // namespace

TEST_F(MessageCenterView, ACellShowsTheTextOrTitleItsKindAndTheUTCTime) {
    const auto when = corvane::CRDateFormatter::utcDateTimeFormatter().dateFromString("2025-03-05 14:07");
    ASSERT_TRUE(when);
    // Type 2 and an unset type give empty texts although the message has both a text and a title.
    // Bold depends on isNew alone, so the type 2 row is bold even without text, and an unset isNew
    // counts as not new.
    const struct {
        std::optional<std::int32_t> type;
        std::optional<bool> isNew;
        std::string main, kind;
        bool bold;
    } cases[] = {
        {Message::kTypePush, true, "the push text", base::localized("type: push"), true},
        // A status message's body is never shown in its row.
        {Message::kTypeServerStatus, false, "the title", base::localized("type: status"), false},
        {2, true, "", "", true},
        {std::nullopt, std::nullopt, "", "", false},
    };
    for (const auto& c : cases) {
        auto* m = context->insertNewObject<Message>(Message::kEntityName);
        if (c.type) m->setType(*c.type);
        m->setIsNew(c.isNew);
        m->setText("the push text");
        m->setTitle("the title");
        // Adds 31 seconds, past the half minute, so the expected 14:07 shows that the time is cut
        // to the minute and not rounded to 14:08.
        m->setTimestamp(when->addingTimeInterval(31));
        CRMessageCellView cell(*m);
        EXPECT_EQ(cell.mainText(), c.main);
        EXPECT_EQ(cell.kindText(), c.kind);
        EXPECT_EQ(cell.isBold(), c.bold);
        EXPECT_EQ(cell.timeText(), "2025-03-05 14:07");
        auto body = cell.body(ui::Color::named("red"));
        auto* main = dynamic_cast<ui::Label*>(find(*body, "message.text"));
        ASSERT_TRUE(main);
        // Compares two truth values, so a bold font on a read message fails just as a plain one on
        // a new message does.
        EXPECT_EQ(main->font().weight() == ui::FontWeight::Bold, c.bold);
        EXPECT_EQ(main->textColor(), ui::Color::named("red"));
        EXPECT_EQ(labelText(*body, "message.time"), "2025-03-05 14:07");
    }
}

TEST_F(MessageCenterView, WithoutMessagesTheEmptyStateShowsAndEditTakesNoTouch) {
    // The store is not empty here. The empty state depends on messages of the two listed kinds,
    // and this one has neither.
    message(2, "of another kind", 1);
    auto screen = open();
    EXPECT_TRUE(screen->showsEmptyState());
    EXPECT_TRUE(find(*screen->content(), "messages.empty"));
    EXPECT_FALSE(find(*screen->content(), "messages.table"));
    EXPECT_FALSE(bar(*screen, "messages.edit").isEnabled());
    EXPECT_TRUE(bar(*screen, "messages.delete").isHidden());
    // Calls the action directly, past the disabled button, to check that the screen itself refuses
    // to enter edit mode.
    screen->editAction();
    EXPECT_FALSE(screen->isEditing());
}

TEST_F(MessageCenterView, SectionsDrawNoHiddenRowAndARowOpensItsMessageAndMarksItRead) {
    message(Message::kTypeServerStatus, "old status", 30);
    auto* fresh = message(Message::kTypeServerStatus, "new status", 10);
    // This is the only push message, so its whole section has to vanish and the status section
    // moves up to index 0, where the header is read below.
    message(Message::kTypePush, "push", 20)->setIsHidden(true);
    listed = {"new status"}; // still listed: opening it reads it all the same
    auto screen = open();
    using Rows = std::vector<std::vector<std::string>>;
    // A section whose messages are all hidden (deleted by the crew) shows no empty header.
    EXPECT_EQ(rows(*screen), (Rows{{"new status", "old status"}}));
    EXPECT_FALSE(screen->showsEmptyState());
    EXPECT_TRUE(bar(*screen, "messages.edit").isEnabled());
    EXPECT_EQ(screen->tableViewTitleForHeaderInSection(table(*screen), 0), base::localized("Server status messages"));

    // Row 0 is the status message from 10 minutes ago, as the newest comes first. The tap goes
    // straight to the screen's table method.
    screen->tableViewDidSelectRowAtIndexPath(table(*screen), {0, 0});
    EXPECT_EQ(opened, std::vector<std::string>{"new status"});
    // The list itself and the viewer pushed on top of it.
    EXPECT_EQ(navigation->viewControllers().size(), 2u);
    EXPECT_EQ(fresh->isNew(), false);
    // Marking the message as read was saved at once and not left pending in the context.
    EXPECT_FALSE(context->hasChanges());
}

TEST_F(MessageCenterView, EditModeDeletesTheSelectionAndASwipeItsOwnRow) {
    // At one minute old it comes first in the push section, so a message's place among the drawn
    // rows differs from its place in the section.
    message(Message::kTypePush, "hidden push", 1)->setIsHidden(true);
    message(Message::kTypePush, "push a", 5);
    message(Message::kTypePush, "push b", 6);
    message(Message::kTypeServerStatus, "listed", 7);
    message(Message::kTypeServerStatus, "unlisted", 8);
    listed = {"listed"};
    auto screen = open();
    using Rows = std::vector<std::vector<std::string>>;
    ASSERT_EQ(rows(*screen), (Rows{{"push a", "push b"}, {"listed", "unlisted"}}));

    // A swipe deletes the swiped row's message, though a hidden one stands before it.
    auto swipe = screen->tableViewTrailingSwipeActionsConfigurationForRowAtIndexPath(table(*screen), {0, 1});
    ASSERT_TRUE(swipe);
    ui::View source;
    bool done = false;
    // The action reports its outcome through the callback, and done must be set by the time
    // perform returns. The view passed in is only there to fill the argument.
    swipe->actions().front()->perform(source, [&](bool ok) { done = ok; });
    EXPECT_TRUE(done);
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(rows(*screen), (Rows{{"push a"}, {"listed", "unlisted"}}));
    // Five messages were stored and "push b" is removed outright, which leaves four.
    EXPECT_EQ(stored(), 4u);

    screen->editAction();
    ASSERT_TRUE(screen->isEditing());
    EXPECT_EQ(bar(*screen, "messages.edit").title(), base::localized("Done"));
    EXPECT_FALSE(bar(*screen, "messages.delete").isHidden());
    EXPECT_FALSE(bar(*screen, "messages.delete").isEnabled()) << "nothing selected yet";
    // Section 1 holds the status messages, so this picks "listed" and "unlisted", which are to end
    // differently. The row is selected in the table, and the screen is told of it separately.
    for (auto ip : {ui::IndexPath{1, 0}, ui::IndexPath{1, 1}}) {
        table(*screen).selectRowAtIndexPath(ip);
        screen->tableViewDidSelectRowAtIndexPath(table(*screen), ip);
    }
    EXPECT_TRUE(opened.empty()) << "in edit mode a tap selects";
    EXPECT_TRUE(bar(*screen, "messages.delete").isEnabled());
    // Goes through the bar item instead of calling the delete method, so the button's wiring is
    // tested as well.
    EXPECT_TRUE(bar(*screen, "messages.delete").performAction());
    ui::runMainLoopUntilIdle();
    EXPECT_FALSE(screen->isEditing());
    EXPECT_TRUE(screen->selection().empty());
    // The unlisted one is gone; the listed one stays hidden, so the next status does not bring it back.
    EXPECT_EQ(rows(*screen), (Rows{{"push a"}}));
    // What remains is the hidden push, "push a" and the now hidden "listed".
    EXPECT_EQ(stored(), 3u);

    // Edit and Done each clear the selection.
    screen->editAction();
    // One visible row is left, so it is at section 0, row 0.
    table(*screen).selectRowAtIndexPath(ui::IndexPath{0, 0});
    screen->tableViewDidSelectRowAtIndexPath(table(*screen), {0, 0});
    EXPECT_EQ(screen->selection().size(), 1u);
    screen->editAction();
    EXPECT_TRUE(screen->selection().empty());
    // Leaving edit mode drops the selection without deleting what was selected.
    EXPECT_EQ(stored(), 3u);
}

TEST_F(MessageCenterView, TheListFollowsTheStoreAndTheSecondGenerationHidesWhatIsDeleted) {
    corvane20 = true;
    auto screen = open();
    EXPECT_TRUE(screen->showsEmptyState());
    // Inserted while the empty screen is already open, so the row can appear only if the screen
    // follows the store.
    message(Message::kTypeServerStatus, "arrived", 1);
    ASSERT_TRUE(context->save().ok());
    ui::runMainLoopUntilIdle();
    using Rows = std::vector<std::vector<std::string>>;
    ASSERT_EQ(rows(*screen), (Rows{{"arrived"}}));
    screen->editAction();
    table(*screen).selectRowAtIndexPath(ui::IndexPath{0, 0});
    screen->tableViewDidSelectRowAtIndexPath(table(*screen), {0, 0});
    screen->deleteSelectedMessages();
    ui::runMainLoopUntilIdle();
    // The one stored message is hidden, and a list with nothing to draw counts as empty.
    EXPECT_TRUE(screen->showsEmptyState());
    EXPECT_EQ(stored(), 1u) << "kept, hidden, for the synchroniser that matches it by id";
}

// The list is freed with its owner, also after it opened a message and
// followed a new one into the store.
TEST_F(MessageCenterView, IsFreedWithItsOwnerAlsoAfterOpeningAMessage) {
    message(Message::kTypePush, "push", 20);
    uitest::ScreenWindow window;
    // The first function builds the screen and the second uses it before it is expected to go. The
    // use includes a tap and a message saved later, since both could leave something behind that
    // holds the screen.
    uitest::expectFreedByItsOwner(*window, {"message center",
                                            [&] {
                                                auto screen = open();
                                                // The fixture's navigation controller is an owner
                                                // too; if it were kept, the screen could not be
                                                // freed with the owner under test.
                                                navigation.reset();
                                                return screen;
                                            },
                                            [&](ui::ViewController& shown) {
                                                auto& screen = static_cast<CRMessageCenterView&>(shown);
                                                screen.tableViewDidSelectRowAtIndexPath(table(screen), {0, 0});
                                                // Arrives after the tap, so the list has to take in
                                                // a change in the store before it is released.
                                                message(Message::kTypePush, "later", 1);
                                                ASSERT_TRUE(context->save().ok());
                                            }});
}

// The news ticker and the message viewer are freed with their owner, also
// after the ticker followed new news into the store and its page loaded, and
// after the viewer showed a message and was closed.
TEST_F(MessageCenterView, TheTickerAndTheViewerAreFreedWithTheirOwnerAlsoAfterUse) {
    const auto ticker = (dir / "ticker").string();
    corvane::CRWebFormServices web;
    // Records borrowed pointers, as each web view belongs to whoever asked for it. They may be
    // stale once a screen is gone, so the test only checks whether there are any.
    std::vector<bridgetest::PageWebView*> views;
    web.makeWebView = [&views](std::shared_ptr<ui::WebFrameView>) -> std::unique_ptr<web::WebView> {
        auto view = std::make_unique<bridgetest::PageWebView>("");
        views.push_back(view.get());
        return view;
    };
    // Handed to the ticker as a plain pointer. It is declared before the window and is therefore
    // destroyed after it.
    base::NotificationCenter center;
    uitest::ScreenWindow window;
    uitest::expectEachFreedByItsOwner(
        *window,
        {{"news ticker",
          [&]() -> std::shared_ptr<ui::ViewController> {
              corvane::CRNewsViewController::Services services;
              services.web = web;
              services.mainContext = context;
              services.notificationCenter = &center;
              services.languageCode = [] { return std::string("en_GB"); };
              services.tickerFolder = ticker;
              auto made = corvane::CRNewsViewController::create(std::move(services));
              EXPECT_TRUE(made.ok());
              // A failed creation is reported above and gives null instead of dereferencing an
              // empty result.
              return made.ok() ? *made : nullptr;
          },
          [&](ui::ViewController&) {
              // Added and saved when the ticker is already up, so the ticker has a change to
              // follow before it is freed.
              auto* news = context->insertNewObject<corvane::CRNews>(corvane::CRNews::kEntityName);
              news->setNewsEntryID(std::string("n1"));
              news->setTitle(std::string("Crew bulletin"));
              ASSERT_TRUE(context->save().ok());
          }},
         {"message viewer",
          [&] {
              auto viewer = std::make_shared<corvane::CRMessageViewerViewController>(web);
              // Gives the viewer some content before it is shown, so that it is not freed from an
              // unused state.
              viewer->setHtmlString(std::string("<p>Gate change</p>"));
              return viewer;
          },
          [&](ui::ViewController& shown) {
              static_cast<corvane::CRMessageViewerViewController&>(shown).closeAction();
          }}});
    // Shows that at least one web view was asked for; otherwise the screens could have been freed
    // without ever having had a page.
    EXPECT_FALSE(views.empty());
}
