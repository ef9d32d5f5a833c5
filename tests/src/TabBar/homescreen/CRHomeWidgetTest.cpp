/*
 * Tests the home widget that tells the user what is new: how its rows follow from its sources, how
 * they are drawn together for display, and when it asks its pager for attention. A Situation
 * describes the state of the device, sourcesFor turns it into the callbacks the widget reads, and
 * texts flattens the resulting rows into strings that can be compared. Row rules are tested
 * without a screen, by calling the calculation directly. The screen tests add themes, a
 * notification centre and a pager that records which widgets were brought to the front.
 */
#include <gtest/gtest.h>

#include "HomeScreenTestSupport.h"
#include "TabBar/CRHomeWidgetViewController.h"
#include "app/ui/CRWidgetViewController.h"
#include "base/NotificationCenter.h"
#include "base/RunLoop.h"
#include "platform/ui/ScreenLifetime.h"
#include "server/CRServerNotifications.h"
#include "server/CRServerStatusManager.h"
#include "support/MissingMembers.h"

namespace corvane {
namespace {

// The rows as "number|prompt" (the header's number is its diamond).
std::vector<std::string> texts(const std::vector<CRWidgetRow>& rows) {
    std::vector<std::string> out;
    // A missing part and an empty one both come out as an empty string, so a comparison of these
    // texts cannot tell them apart.
    for (auto& r : rows) out.push_back(r.number.value_or("") + "|" + r.prompt.value_or(""));
    return out;
}

// The defaults describe a device without a status that never synchronised and is not signed in, so
// a case names only what differs. Designated initialisers must follow the order of these fields.
struct Situation {
    std::optional<CRServerStatus> status = std::nullopt;
    bool newContent = true;
    bool corvane20 = false;
    bool synced = false;
    bool credentials = false;
    std::optional<std::string> memoTitle = std::nullopt;
    bool appUpdate = false;
};

// Each callback keeps its own copy of the situation. A temporary may therefore be passed in, but a
// later change to the original does not reach the widget.
CRHomeWidgetSources sourcesFor(const Situation& s) {
    CRHomeWidgetSources sources;
    sources.checkServerStatusEnabled = [] { return true; };
    sources.latestServerStatus = [s] { return s.status; };
    // The answer comes from the situation and ignores the counters, so a status with 4 documents
    // can still count as having nothing new.
    sources.isNewContentAvailable = [s](const CRServerStatus&) { return s.newContent; };
    sources.isCorvane20 = [s] { return s.corvane20; };
    sources.hasSuccessfulSync = [s] { return s.synced; };
    sources.hasCredentials = [s] { return s.credentials; };
    sources.memoTabTitle = [s] { return s.memoTitle; };
    sources.isAppUpdateAvailable = [s] { return s.appUpdate; };
    return sources;
}

// Starts from a default status and lets the caller set the few counters that matter, so a case
// fits in one expression.
CRServerStatus status(std::function<void(CRServerStatus&)> fill) {
    CRServerStatus st;
    fill(st);
    return st;
}

// The first row of every list of new content: the symbol takes the place of the number and the
// text is the prompt.
const std::string kHeader = std::string(CRHomeWidgetViewController::kHeaderSymbol) + "|New content available:";

TEST(CRHomeWidgetRows, FollowTheStatusTheBackEndAndTheUser) {
    struct Case {
        const char* what;
        Situation situation;
        std::vector<std::string> rows;
    };
    // The cases also fix which source wins. With content, the status gives the rows; without it, a
    // past synchronisation gives the plain notice, and only a device that never synchronised gets
    // the tip, whose words depend on the credentials. For notifications, two messages on the
    // classic back end give 2, while five messages and a counter of 1 on the second generation
    // give 1.
    const std::vector<Case> cases = {
        {"documents and a briefing on the classic back end",
         {.status = status([](auto& s) { s.newContentLibrary = 3; s.newContentBriefing = 1; })},
         {kHeader, "|Documentation: 3", "|Briefing: 1"}},
        {"only status messages on the classic back end: their number",
         {.status = status([](auto& s) { s.statusMessages.resize(2); })},
         {kHeader, "|Notifications: 2"}},
        {"the second generation counts notifications from its counter, not the messages",
         {.status = status([](auto& s) { s.statusMessages.resize(5); s.newContentStatusMessages = 1; }), .corvane20 = true},
         {kHeader, "|Notifications: 1"}},
        {"counters of 0 or below add no row; every module in its order",
         {.status = status([](auto& s) {
             // The 0 and the -2 are dropped, and the rest appear in the widget's order, beginning
             // with "News: 1".
             s.newContentLibrary = 0; s.newContentEForms = -2; s.newContentNewsTicker = 1; s.newContentWebLinks = 2;
             // The last counter is positive and still has no row in the expected list: the widget
             // shows nothing for that module.
             s.newContentAppStore = 4; s.newContentNotices = 5; s.newContentEnvironment = 9;
         })},
         {kHeader, "|News: 1", "|Web-Interface: 2", "|Apps: 4", "|Notices: 5"}},
        {"crew memos take the memo tab's title",
         {.status = status([](auto& s) { s.newContentCrewMemo = 2; }), .memoTitle = "Memo"},
         {kHeader, "|Memo: 2"}},
        {"crew memos without a memo module have an empty label",
         {.status = status([](auto& s) { s.newContentCrewMemo = 2; })},
         {kHeader, "|: 2"}},
        {"a newer required app version",
         {.status = status([](auto& s) { s.newContentEForms = 1; }), .appUpdate = true},
         {kHeader, "|eForm: 1", "|New CorvaneApp version: 1"}},
        {"no status, synchronised before", {.synced = true}, {"No new content available|"}},
        {"a status without new content counts as none",
         {.status = status([](auto& s) { s.newContentLibrary = 4; }), .newContent = false, .synced = true},
         {"No new content available|"}},
        {"no status, never synchronised, not signed in", {},
         {"Tip:|", "Tap Login-button:|", "to sign in|"}},
        {"no status, never synchronised, signed in", {.credentials = true},
         {"Tip:|", "Tap Synchronize-button:|", "to update content|"}},
    };
    for (const auto& c : cases) {
        auto widget = testing::madeOrFailure(CRHomeWidgetViewController::create(sourcesFor(c.situation)));
        ASSERT_TRUE(widget) << c.what;
        // Compares the calculated rows, before they are joined for display, which is why the tip
        // still has three entries here.
        EXPECT_EQ(texts(widget->calculateRows()), c.rows) << c.what;
    }
}

// A widget the start-up forgot a source of is neither made nor registered,
// and the error names it.
TEST(CRHomeWidgetRows, AMissingSourceIsAnErrorNamingIt) {
    using Sources = CRHomeWidgetSources;
    testing::expectEachMissingMemberNamed<Sources>(
        sourcesFor({}),
        {{"checkServerStatusEnabled", [](Sources& s) { s.checkServerStatusEnabled = nullptr; }},
         {"latestServerStatus", [](Sources& s) { s.latestServerStatus = nullptr; }},
         {"isNewContentAvailable", [](Sources& s) { s.isNewContentAvailable = nullptr; }},
         {"isCorvane20", [](Sources& s) { s.isCorvane20 = nullptr; }},
         {"hasSuccessfulSync", [](Sources& s) { s.hasSuccessfulSync = nullptr; }},
         {"hasCredentials", [](Sources& s) { s.hasCredentials = nullptr; }},
         {"memoTabTitle", [](Sources& s) { s.memoTabTitle = nullptr; }},
         {"isAppUpdateAvailable", [](Sources& s) { s.isAppUpdateAvailable = nullptr; }}},
        [](Sources s) { return CRHomeWidgetViewController::create(std::move(s)); });
    // Registration is tried separately with one source missing, since the list above goes through
    // create alone.
    auto incomplete = sourcesFor({});
    incomplete.hasCredentials = nullptr;
    EXPECT_FALSE(CRHomeWidgetViewController::registerClass(incomplete));
}

// The tip's three text rows stand on the screen as one sentence; the rows of
// what is new keep a row each, and a lone text row stays as it is.
TEST(CRHomeWidgetRows, TheTipReadsAsOneSentenceOnOneRow) {
    using W = CRHomeWidgetViewController;
    const struct {
        const char* what;
        std::vector<CRWidgetRow> rows;
        std::vector<std::string> shown;
    } cases[] = {
        {"signed out", {W::textRow("Tip:"), W::textRow("Tap Login-button:"), W::textRow("to sign in")},
         {"Tip: Tap Login-button: to sign in|"}},
        {"signed in", {W::textRow("Tip:"), W::textRow("Tap Synchronize-button:"), W::textRow("to update content")},
         {"Tip: Tap Synchronize-button: to update content|"}},
        {"nothing new", {W::textRow("No new content available")}, {"No new content available|"}},
        {"new content", {W::headerRow(), W::countRow("Documentation", 3), W::countRow("Briefing", 1)},
         {kHeader, "|Documentation: 3", "|Briefing: 1"}},
    };
    // The three texts of a tip are joined with single spaces, so "Tip:", "Tap Login-button:" and
    // "to sign in" become one row. Header and count rows pass through unchanged and in their
    // order.
    for (const auto& c : cases) EXPECT_EQ(texts(W::shownRows(c.rows)), c.shown) << c.what;
}

TEST(CRHomeWidgetRows, TextRowsAreNotBoldAndCountRowsShowNoSpinner) {
    auto text = CRHomeWidgetViewController::textRow("Tip:");
    // A text row carries its words in the field for the number, which is bold by default, so the
    // row has to switch that off.
    EXPECT_TRUE(text.numberTextFieldNotBold);
    // The prompt is present but empty; a prompt without a value would fail this comparison.
    EXPECT_EQ(text.prompt, "");
    auto count = CRHomeWidgetViewController::countRow("Briefing", 1);
    EXPECT_FALSE(count.activityIndicatorVisible);
    EXPECT_FALSE(count.numberTextFieldNotBold);
}

// The pager, as far as the widget asks it for attention.
class Pager : public WidgetViewControllerDelegate {
public:
    void bringToFront(CRWidgetViewController& widget) override { fronted.push_back(&widget); }
    // Plain pointers, used just to count the calls and compare identity. An entry does not keep
    // its widget alive, so it must not be dereferenced once the widget may be gone.
    std::vector<CRWidgetViewController*> fronted;
};

// The widget on a screen, drawn in the fixture's themes.
class CRHomeWidgetScreen : public hometest::HomeScreenTest {
protected:
    // The row tests do without themes because they never show the widget; a widget on a screen
    // gets them here.
    CRHomeWidgetSources themedSourcesFor(const Situation& situation) {
        auto sources = sourcesFor(situation);
        sources.themeManager = themes;
        return sources;
    }
};

TEST_F(CRHomeWidgetScreen, AStatusWithNewContentBringsTheWidgetToFrontOneWithoutOnlyRefreshes) {
    Situation situation{.status = status([](auto& s) { s.newContentLibrary = 1; })};
    // Shared with the callback below, so that the answer can change while the widget is on the
    // screen. The copies made by sourcesFor would stay at their first value.
    auto shared = std::make_shared<Situation>(situation);
    auto sources = themedSourcesFor(situation);
    sources.isNewContentAvailable = [shared](const CRServerStatus&) { return shared->newContent; };
    base::NotificationCenter center;
    auto widget = testing::madeOrFailure(CRHomeWidgetViewController::create(sources, center));
    auto pager = std::make_shared<Pager>();
    widget->setDelegate(pager);
    show(widget);
    // Checked before anything is posted: if the widget were not listening yet, the notice below
    // would be lost and the test would fail for another reason.
    ASSERT_TRUE(widget->isObserving());

    center.post(kServerStatusChangedNotification, nullptr, std::nullopt);
    ui::runMainLoopUntilIdle();
    // Exactly one call for one notice. It also stops the test before the first entry is read from
    // an empty list.
    ASSERT_EQ(pager->fronted.size(), 1u);
    EXPECT_EQ(pager->fronted[0], widget.get());

    // The status itself stays the same, with one document; only the answer about new content
    // changes, so that answer is what decides.
    shared->newContent = false;
    center.post(kServerStatusChangedNotification, nullptr, std::nullopt);
    ui::runMainLoopUntilIdle();
    // The count is still 1 from the first notice, so the second added no call.
    EXPECT_EQ(pager->fronted.size(), 1u) << "a status without new content only refreshes the rows";
}

TEST_F(CRHomeWidgetScreen, WithoutServerStatusChecksItObservesNothing) {
    auto sources = themedSourcesFor({});
    sources.checkServerStatusEnabled = [] { return false; };
    base::NotificationCenter center;
    auto widget = testing::madeOrFailure(CRHomeWidgetViewController::create(sources, center));
    show(widget);
    // The widget is on the screen like in the test before, so the switched-off check is the only
    // reason for it not to listen.
    EXPECT_FALSE(widget->isObserving());
    EXPECT_EQ(widget->sortID(), 0);
}

TEST_F(CRHomeWidgetScreen, ShowsItsRowsOnceComputed) {
    auto widget = testing::madeOrFailure(CRHomeWidgetViewController::create(
        themedSourcesFor({.status = status([](auto& s) { s.newContentBriefing = 2; })})));
    show(widget);
    // The rows are not ready when show returns, so the loop runs until the header and the one
    // count row are there. The limit keeps a widget that never fills its rows from blocking the
    // test; the comparison below then fails.
    base::RunLoop::main().runUntil([&] { return widget->widgetRows().size() == 2; }, base::Duration(5));
    EXPECT_EQ(texts(widget->widgetRows()), (std::vector<std::string>{kHeader, "|Briefing: 2"}));
}

// The widget is freed with its owner, also after a status change brought it
// to the front (its pager holds it weakly) and its rows were computed again.
TEST_F(CRHomeWidgetScreen, IsFreedWithItsOwnerAlsoAfterAStatusChange) {
    base::NotificationCenter center;
    // Held by the test for its whole length, so it is still there when the notice arrives.
    auto pager = std::make_shared<Pager>();
    uitest::expectFreedByItsOwner(
        *window, {"home widget",
                  [&]() -> std::shared_ptr<ui::ViewController> {
                      // Made inside the factory, so that the test body keeps no pointer of its own
                      // to the widget.
                      auto made = CRHomeWidgetViewController::create(
                          themedSourcesFor({.status = status([](auto& s) { s.newContentLibrary = 1; })}), center);
                      // A failed creation is passed on as an empty pointer, because the result
                      // must not be dereferenced without a value.
                      if (!made) return nullptr;
                      (*made)->setDelegate(pager);
                      return *made;
                  },
                  [&](ui::ViewController&) {
                      center.post(kServerStatusChangedNotification, nullptr, std::nullopt);
                      ui::runMainLoopUntilIdle();
                      // Proves that the notice arrived; otherwise the release would be checked on
                      // a widget that had done nothing.
                      EXPECT_FALSE(pager->fronted.empty());
                  }});
}

} // namespace
} // namespace corvane
