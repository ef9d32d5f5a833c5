/*
 * Runs the message center screen against a managed object context: a test inserts messages, open()
 * saves them and builds the screen, and the test then reads the sections back or acts through row
 * taps, swipes and the edit and delete actions. Which status messages are still listed comes from
 * a callback that reads a fixture field, so a test can change it while the screen is up. Messages
 * saved later reach the screen through the main loop. Two tests check that the screen is released
 * with its owner, and the last one checks day keys without any screen.
 */
#include "HomeScreenTestSupport.h"

#include "TabBar/CRHomeViewController.h"
#include "TabBar/CRMessageCenterViewController.h"
#include "base/Base64.h"
#include "base/Localization.h"
#include "news/model/Message.h"
#include "news/model/NewsQueries.h"
#include "platform/ui/ScreenLifetime.h"
#include "ui/BarButtonItem.h"
#include "ui/NavigationController.h"
#include "ui/SwipeActionsConfiguration.h"
#include "ui/TableView.h"
#include "ui/View.h"

using corvane::CRMessageCenterServices;
using corvane::CRMessageCenterViewController;
using corvane::Message;

namespace {

// The callbacks given to the screen capture this fixture, so no screen may outlive it. Members are
// destroyed in reverse order of declaration, which is why navigation, a co-owner of the screen,
// stands after the vectors those callbacks use.
class MessageCenter : public corvane::hometest::HomeScreenTest {
protected:
    // The message is only inserted here; open() or the test itself has to save the context. An
    // empty id leaves the identifier unset instead of storing an empty string.
    Message* message(std::int32_t type, const std::string& title, const std::string& text, double minutesAgo,
                     const std::string& id = {}) {
        auto* m = context->insertNewObject<Message>(Message::kEntityName);
        m->setType(type);
        m->setTitle(title);
        m->setText(text);
        if (!id.empty()) m->setCrUIID(id);
        // Minutes become seconds before now, so 30 gives -1800 and a larger number means an older
        // message.
        m->setTimestampAndDayKey(base::Date::now().addingTimeInterval(-60 * minutesAgo));
        return m;
    }
    // Saves first, so that whatever the test inserted is in the store before the screen loads. The
    // check is EXPECT and not ASSERT because ASSERT can only be used in functions returning void.
    // Asking for view() at the end builds the table that the tests go on to use.
    std::shared_ptr<CRMessageCenterViewController> open() {
        EXPECT_TRUE(context->save().ok());
        CRMessageCenterServices services;
        services.context = context;
        // The lambda returns a copy of the field as it stands at each call, so a later change to
        // it counts from the next call on.
        services.listedMessageIDs = [this] { return listed; };
        services.themeManager = themes;
        // Each request for a viewer leaves the message's title behind, which lets a test tell an
        // opened message from one that was tapped without anything being shown.
        services.makeMessageViewer = [this](const Message& shown) {
            opened.push_back(shown.title().value_or(""));
            return std::make_shared<ui::ViewController>();
        };
        auto screen = std::make_shared<CRMessageCenterViewController>(std::move(services));
        navigation = std::make_shared<ui::NavigationController>(screen);
        (void)screen->view();
        return screen;
    }
    // Each section's rows' message titles, section after section.
    static std::vector<std::vector<std::string>> titles(CRMessageCenterViewController& screen) {
        // A section without rows would appear as an empty inner list, so comparing the result also
        // checks that no empty section is left over.
        std::vector<std::vector<std::string>> out;
        auto& table = *screen.tableView();
        for (int s = 0; s < screen.numberOfSectionsInTableView(table); ++s) {
            out.emplace_back();
            for (int r = 0; r < screen.tableViewNumberOfRowsInSection(table, s); ++r)
                out.back().push_back(screen.messageAtIndexPath({s, r})->title().value_or(""));
        }
        return out;
    }
    std::vector<std::optional<std::string>> listed;
    std::vector<std::string> opened; // the titles of the messages the viewer was asked for
    // Shares ownership of the screen. The tests about freeing reset it, as otherwise the fixture
    // itself would keep the screen alive.
    std::shared_ptr<ui::NavigationController> navigation;
};

} // namespace

TEST_F(MessageCenter, SectionsFollowTheKindThenTheNewestFirst) {
    // Status messages carry their text in Base64, push messages carry it as it is.
    message(Message::kTypeServerStatus, "old status", base::Base64::encode(std::string_view("<p>a</p>")), 30);
    message(Message::kTypePush, "old push", "plain", 40);
    // Insertion order and age are mixed on purpose: by age alone the order would be new status
    // (10), push (20), old status (30), old push (40), so the expected result needs both the
    // grouping and the sorting.
    message(Message::kTypePush, "push", "plain", 20);
    message(Message::kTypeServerStatus, "new status", base::Base64::encode(std::string_view("<b>b</b>")), 10);
    auto screen = open();
    using Titles = std::vector<std::vector<std::string>>;
    EXPECT_EQ(titles(*screen), (Titles{{"push", "old push"}, {"new status", "old status"}}));
    auto& table = *screen->tableView();
    EXPECT_EQ(screen->tableViewTitleForHeaderInSection(table, 0), base::localized("PUSH messages"));
    EXPECT_EQ(screen->tableViewTitleForHeaderInSection(table, 1), base::localized("Server status messages"));
    // Each row shows its message: a push message's text, a status message's title.
    auto cell = screen->tableViewCellForRowAtIndexPath(table, {1, 0});
    EXPECT_EQ(cell->textLabel().text(), "new status");
}

TEST_F(MessageCenter, OpeningShowsTheHtmlAndMarksReadUnlessTheStatusStillListsIt) {
    auto* push = message(Message::kTypePush, "push", "<b>markup</b>", 20);
    auto* listedStatus = message(Message::kTypeServerStatus, "listed", base::Base64::encode(std::string_view("<p>hi</p>")), 10, "m1");
    // At 5 minutes it is newer than "push" at 20, so it takes row 0 of the push section and "push"
    // takes row 1.
    auto* empty = message(Message::kTypePush, "empty", "", 5);
    listed = {std::string("m1")};
    auto screen = open();
    auto& table = *screen->tableView();
    ASSERT_TRUE(table.tapRow({0, 1}));     // "push"
    ASSERT_TRUE(table.tapRow({1, 0}));     // "listed"
    ASSERT_TRUE(table.tapRow({0, 0}));     // "empty": nothing to show
    EXPECT_EQ(opened, (std::vector<std::string>{"push", "listed"}));
    // The fallback in value_or is the wrong answer in each of these checks, so an unset flag fails
    // the test instead of passing unnoticed.
    EXPECT_FALSE(push->isNew().value_or(true));
    EXPECT_TRUE(listedStatus->isNew().value_or(false)) << "a listed status message stays new";
    // Marked read by the tap although no viewer was requested for it.
    EXPECT_FALSE(empty->isNew().value_or(true));
}

TEST_F(MessageCenter, ListedStatusMessagesAreProtectedFromSwipeAndBulkDelete) {
    message(Message::kTypePush, "push", "text", 20);
    message(Message::kTypeServerStatus, "listed", "aGk=", 10, "m1");
    // Same kind as "listed", but m2 is not among the listed IDs, so only the listing can make the
    // difference. At 15 minutes it is row 1 of its section.
    message(Message::kTypeServerStatus, "gone", "aGk=", 15, "m2");
    listed = {std::string("m1")};
    auto screen = open();
    auto& table = *screen->tableView();
    EXPECT_EQ(screen->tableViewTrailingSwipeActionsConfigurationForRowAtIndexPath(table, {1, 0}), nullptr);
    EXPECT_FALSE(screen->tableViewCanEditRowAtIndexPath(table, {1, 0}));

    // Every row selected in edit mode: the listed one stays.
    screen->editAction();
    for (auto ip : {ui::IndexPath{0, 0}, ui::IndexPath{1, 0}, ui::IndexPath{1, 1}}) table.selectRowAtIndexPath(ip);
    screen->deleteAction();
    EXPECT_FALSE(table.isEditing());
    using Titles = std::vector<std::vector<std::string>>;
    // The push section went away with its last row, so the remaining message moved from {1, 0} to
    // {0, 0}.
    EXPECT_EQ(titles(*screen), (Titles{{"listed"}}));

    // Once the status no longer lists it, a swipe deletes it.
    listed.clear();
    auto swipe = screen->tableViewTrailingSwipeActionsConfigurationForRowAtIndexPath(table, {0, 0});
    ASSERT_NE(swipe, nullptr);
    bool performed = false;
    // The flag is read right after this call, so the action has to report its completion before
    // perform returns.
    swipe->actions().front()->perform(*screen->view(), [&](bool done) { performed = done; });
    EXPECT_TRUE(performed);
    // No sections at all, not one section without rows.
    EXPECT_TRUE(titles(*screen).empty());
    // Deleted from the store, not only from the list.
    EXPECT_EQ(corvane::coredata::NewsQueries::allMessagesInManagedObjectContext(*context), std::nullopt);
}

TEST_F(MessageCenter, EditIsEnabledOnlyWithMessagesAndNewOnesAppearLive) {
    auto screen = open();
    auto edit = screen->navigationItem().leftBarButtonItems();
    ASSERT_EQ(edit.size(), 1u);
    EXPECT_FALSE(edit[0]->isEnabled());
    message(Message::kTypePush, "arrived", "text", 1);
    ASSERT_TRUE(context->save().ok());
    // The screen takes up the saved message while the main loop runs, so checking before this
    // would be too early.
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(titles(*screen), (std::vector<std::vector<std::string>>{{"arrived"}}));
    // The items are fetched again, so the check holds even if the screen replaced its button.
    EXPECT_TRUE(screen->navigationItem().leftBarButtonItems()[0]->isEnabled());
}

// The message center is freed with its navigation controller, also after a
// message was opened and a new one arrived while it showed.
TEST_F(MessageCenter, IsFreedWithItsOwnerAlsoAfterOpeningAMessage) {
    message(Message::kTypePush, "push", "<b>markup</b>", 20);
    uitest::expectFreedByItsOwner(
        *window, {"message center",
                  [&] {
                      auto screen = open();
                      // open() left a reference in the fixture; dropping it leaves the returned
                      // pointer as the test's only hold on the screen.
                      navigation.reset();
                      return screen;
                  },
                  [&](ui::ViewController& screen) {
                      ASSERT_TRUE(static_cast<CRMessageCenterViewController&>(screen).tableView()->tapRow({0, 0}));
                      message(Message::kTypePush, "later", "<p>x</p>", 1);
                      ASSERT_TRUE(context->save().ok());
                  }});
}

// The message center as the home screen hosts it is freed with its owner, the
// content with it, also after a message was opened and a new one arrived.
TEST_F(MessageCenter, TheHostedMessageCenterIsFreedWithItsOwnerAlsoAfterUse) {
    message(Message::kTypePush, "push", "<b>markup</b>", 20);
    // The helper is handed the host, so the content needs a watcher of its own. It must be weak,
    // as a strong pointer would keep the content alive.
    std::weak_ptr<ui::ViewController> content;
    uitest::expectFreedByItsOwner(
        *window, {"hosted message center",
                  [&] {
                      auto screen = open();
                      navigation.reset();
                      content = screen;
                      return std::make_shared<corvane::CRMessageCenterViewHostingController>(screen);
                  },
                  [&](ui::ViewController& shown) {
                      auto& host = static_cast<corvane::CRMessageCenterViewHostingController&>(shown);
                      auto& screen = static_cast<CRMessageCenterViewController&>(*host.contentController());
                      ASSERT_TRUE(screen.tableView()->tapRow({0, 0}));
                      message(Message::kTypePush, "later", "<p>x</p>", 1);
                      ASSERT_TRUE(context->save().ok());
                      ui::runMainLoopUntilIdle();
                      // Exactly one entry: the message that arrived later did not open a viewer.
                      EXPECT_EQ(opened, std::vector<std::string>{"push"});
                  }});
    EXPECT_TRUE(uitest::settleUntilExpired(content)) << "the content outlives its host";
}

TEST(MessageDayKey, IsTheDateItself) {
    // A thousand per month gave 5 November 2025 and 5 January 2026 one key (20261005); the date does not.
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the zone just set. The first instant below is midnight UTC, so a
    // zone behind UTC would put it on the day before.
    tzset();
    EXPECT_EQ(Message::dayKeyOfDate(base::Date::fromTimeIntervalSince1970(1767225600)), "20260101");
    // With a thousand per month, 20250000 + 11000 + 5 and 20260000 + 1000 + 5 both come to
    // 20261005. With a hundred they are 20251105 and 20260105.
    EXPECT_EQ(Message::dayKeyOfDate(base::Date::fromTimeIntervalSince1970(1762300800)), "20251105");
    EXPECT_EQ(Message::dayKeyOfDate(base::Date::fromTimeIntervalSince1970(1767571200)), "20260105");
}
