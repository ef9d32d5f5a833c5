/*
 * Checks which rows the library's counting widgets calculate and which changes make them calculate
 * again. The fixture hands a widget a set of callbacks over its own fields, so a test alters a
 * field or an observable and then reads the rows. Row tests call calculateRows() directly on a
 * widget that was not shown, while reload tests show the widget and run the main loop until a
 * calculation ends. Asking for a child context raises a shared counter, and that counter is how
 * the tests notice a reload. The last test checks that a widget goes away with its owner, even
 * after it was made to count again.
 */
#include <atomic>

#include <gtest/gtest.h>

#include "base/NotificationCenter.h"
#include "base/Observable.h"
#include "documents/screens/CRConfirmationWidgetViewController.h"
#include "documents/screens/CRDocumentWidgetViewController.h"
#include "documents/screens/CRFolderModuleWidgetViewController.h"
#include "platform/ui/ScreenLifetime.h"
#include "server/CRSessionNotifications.h"
#include "src/documents/screens/LibraryScreensTestSupport.h"
#include "support/MissingMembers.h"

namespace corvane::testing {
namespace {

// The library of LibraryScreensTest: four released documents, three of
// them downloaded (FCOM, OM-A, CRM Guide), Cabin Safety missing; OM-A to
// confirm, CRM Guide confirmed and waiting for upload.
class CRLibraryWidgetsTest : public LibraryScreensTest {
protected:
    // The widgets' wait before a reload asked for during a calculation, short
    // so that the retries below do not each take the app's full second.
    static constexpr double kRetry = 0.1;

    // The callbacks capture the fixture itself, not the values, so a widget built early still sees
    // a field that a test changes later. DocumentRowsFollowTheLibraryTheSynchroniserAndTheIndexer
    // relies on this when it sets showIndexed after building its widget.
    CRLibraryWidgetSources sources() {
        CRLibraryWidgetSources s;
        s.themeManager = themes;
        std::weak_ptr<CRPersistency> weak = persistency;
        // The counter rises before the store is looked up, so a calculation counts even when the
        // store is gone and the callback returns null. The store is captured weakly, so a widget
        // holding these sources does not keep it alive.
        s.makeChildContext = [weak, this] {
            ++calculations;
            auto p = weak.lock();
            return p ? p->createChildManagedObjectContext() : nullptr;
        };
        s.documentsFinished = [this] { return finished; };
        s.downloadErrorCount = [this] { return errors; };
        s.indexState = [this] { return indexState; };
        s.showIndexedDocumentsInfo = [this] { return showIndexed; };
        s.confirmationsSyncHasError = [this] { return confirmationsError; };
        // Only errorColor is known here; for another name a widget gets no colour and has to cope
        // with that.
        s.themeColor = [](const std::string& name) -> std::optional<ui::Color> {
            if (name == "errorColor") return ui::Color::systemRed();
            return std::nullopt;
        };
        // The outer lambda binds one of the fixture's observables and the inner one is the source
        // that a widget calls with its observer. Both values are passed on, because whether to
        // reload depends on the value left as well as the one reached, as the Case table below
        // shows.
        auto state = [](base::Observable<std::int64_t>& value) {
            return [&value](CRLibraryWidgetSources::StateObserver o) {
                return value.addObserver([o](const std::int64_t& a, const std::int64_t& b) { o(a, b); });
            };
        };
        // Same shape as above, but the two values are dropped: the observer learns that progress
        // moved, not how far.
        auto progress = [](base::Observable<double>& value) {
            return [&value](std::function<void()> o) {
                return value.addObserver([o](const double&, const double&) { o(); });
            };
        };
        s.observeDocumentsSyncState = state(documentsState);
        s.observeDocumentsSyncProgress = progress(documentsProgress);
        s.observeConfirmationsSyncState = state(confirmationsState);
        s.observeConfirmationsSyncProgress = progress(confirmationsProgress);
        // The indexer reports a bare change too; what it is doing is read separately through
        // indexState when the rows are calculated.
        s.observeIndexer = progress(indexProgress);
        return s;
    }
    // Joins number and prompt with one space, so number "4" and prompt "Documents released" give
    // "4 Documents released". A missing part becomes empty but the space stays, which makes a row
    // without a number start with a blank.
    static std::vector<std::string> texts(const std::vector<CRWidgetRow>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r.number.value_or("") + " " + r.prompt.value_or(""));
        return out;
    }
    // Shows the widget and waits for its first rows.
    template <class Widget>
    std::shared_ptr<Widget> shown() {
        auto widget = std::make_shared<Widget>(sources(), center, base::Duration(kRetry));
        show(widget);
        // Both conditions are needed, because a widget that has not started its first calculation
        // is not reloading either. EXPECT is used since a fatal ASSERT cannot stand in a function
        // that returns a value; after a timeout the widget is still returned.
        EXPECT_TRUE(runUntil([&] { return !widget->isReloadingTable() && !widget->widgetRows().empty(); }));
        return widget;
    }
    // True when a calculation follows `change` (the base computes at most
    // once per retry interval, so the wait allows for its retry).
    bool reloads(CRWidgetTableViewController& widget, const std::function<void()>& change, bool expected = true) {
        // A calculation already under way has to end before the count is taken, or it could pass
        // for the one that `change` causes.
        runUntil([&] { return !widget.isReloadingTable(); });
        // With `expected` false the wait runs its whole 0.6 seconds, six retry intervals of 0.1,
        // before the answer is no. A request put off to the retry therefore still has time to show
        // up.
        int before = calculations.load();
        change();
        // A request made while the widget is idle is computed at once; the
        // longer wait is for one that had to wait for the retry.
        bool again = base::RunLoop::main().runUntil([&] { return calculations.load() > before; },
                                                     base::Duration(expected ? 2.5 : 0.6));
        // The counter rises when the child context is requested, before the rows are there.
        // Waiting for the end lets a caller read widgetRows() straight after this returns.
        runUntil([&] { return !widget.isReloadingTable(); });
        return again;
    }

    // Lets every reload asked for so far, and its retry, run out.
    void quiet(CRWidgetTableViewController& widget) {
        // The condition is never true, so the loop runs for the full 0.4 seconds (0.1 + 0.3). That
        // outlasts one retry interval, so a postponed calculation has begun by then, and the next
        // line waits for it to end.
        base::RunLoop::main().runUntil([] { return false; }, base::Duration(kRetry + 0.3));
        runUntil([&] { return !widget.isReloadingTable(); });
    }

    // The tests post log-in and log-out here rather than on the default centre, so a widget has to
    // be built with this one to hear them.
    base::NotificationCenter center;
    // Shared by the widgets of a test: it tells that something was calculated, not which widget
    // did it. It is atomic so that it may be raised on another thread than the one polling it.
    std::atomic<int> calculations{0};
    // The starting values explain the first rows: two finished documents give "2 Updated
    // Documents", and no errors means no error row.
    std::size_t finished = 2, errors = 0;
    std::int64_t indexState = 0;
    bool showIndexed = false, confirmationsError = false;
    base::Observable<std::int64_t> documentsState{0}, confirmationsState{0};
    base::Observable<double> documentsProgress{0.0}, confirmationsProgress{0.0}, indexProgress{0.0};
};

// Sources the start-up forgot one of are refused, naming it; the theme
// colour may stay out.
TEST_F(CRLibraryWidgetsTest, AMissingSourceIsNamed) {
    using Sources = CRLibraryWidgetSources;
    auto complete = sources();
    // The optional colour is cleared in the set that the cases start from, so it cannot be the
    // member that gets named. A source that verify() comes to require later is covered here once
    // it has its own pair in the list below.
    complete.themeColor = nullptr;
    expectEachMissingMemberNamed<Sources>(
        complete,
        {{"makeChildContext", [](Sources& s) { s.makeChildContext = nullptr; }},
         {"documentsFinished", [](Sources& s) { s.documentsFinished = nullptr; }},
         {"downloadErrorCount", [](Sources& s) { s.downloadErrorCount = nullptr; }},
         {"indexState", [](Sources& s) { s.indexState = nullptr; }},
         {"showIndexedDocumentsInfo", [](Sources& s) { s.showIndexedDocumentsInfo = nullptr; }},
         {"confirmationsSyncHasError", [](Sources& s) { s.confirmationsSyncHasError = nullptr; }},
         {"observeDocumentsSyncState", [](Sources& s) { s.observeDocumentsSyncState = nullptr; }},
         {"observeDocumentsSyncProgress", [](Sources& s) { s.observeDocumentsSyncProgress = nullptr; }},
         {"observeConfirmationsSyncState", [](Sources& s) { s.observeConfirmationsSyncState = nullptr; }},
         {"observeConfirmationsSyncProgress", [](Sources& s) { s.observeConfirmationsSyncProgress = nullptr; }},
         {"observeIndexer", [](Sources& s) { s.observeIndexer = nullptr; }}},
        [](Sources s) { return s.verify(); });
}

TEST_F(CRLibraryWidgetsTest, DocumentRowsFollowTheLibraryTheSynchroniserAndTheIndexer) {
    const std::vector<std::string> base{"4 Documents released", "3 Documents in Library", "1 Documents missing",
                                        "2 Updated Documents"};
    // The widget is not shown, so nothing reloads it in the background, and each calculateRows()
    // call below reads the fixture as it stands at that moment.
    CRDocumentWidgetViewController widget(sources(), center);
    EXPECT_EQ(widget.sortID(), 1);
    EXPECT_EQ(texts(widget.calculateRows()), base);

    showIndexed = true;
    auto rows = widget.calculateRows();
    // A fatal check, because rows[4] is read next and would be out of range with four rows. The
    // indexed row appears with a count of zero, unlike the Wi-Fi and error rows, which are missing
    // while they have nothing to count.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(texts(rows)[4], "0 Indexed Documents");
    EXPECT_TRUE(rows[4].textColor.has_value()) << "fewer indexed than downloaded";

    // While the indexer runs the row shows its spinner and no colour, whatever the counts.
    indexState = 1;
    rows = widget.calculateRows();
    EXPECT_TRUE(rows[4].activityIndicatorVisible);
    EXPECT_FALSE(rows[4].textColor.has_value());

    // The spinner goes with state 2, and the colour now depends on the counts again: three
    // documents are downloaded and the same three get marked as indexed, so 3 against 3 leaves the
    // row uncoloured.
    indexState = 2;
    for (auto* d : {fcom, omA, crm}) d->lastVersion()->setIsIndexed(true);
    cabin->setIsWiFiOnlySync(true);
    // The widget counts in a context of its own, so the changes made in this one are saved before
    // it counts.
    ASSERT_TRUE(context->save().ok());
    errors = 3;
    rows = widget.calculateRows();
    // The Wi-Fi and error rows go in ahead of the indexed row, which moves from index 4 to index
    // 6. The checks by index below depend on this order.
    EXPECT_EQ(texts(rows), (std::vector<std::string>{"4 Documents released", "3 Documents in Library",
                                                     "1 Documents missing", "2 Updated Documents",
                                                     "1 WIFI only Documents", "3 Download Errors",
                                                     "3 Indexed Documents"}));
    EXPECT_EQ(rows[5].textColor, ui::Color::systemRed());
    EXPECT_FALSE(rows[6].textColor.has_value()) << "as many indexed as downloaded";
    EXPECT_FALSE(rows[6].activityIndicatorVisible);
}

TEST_F(CRLibraryWidgetsTest, ConfirmationRowsCountAndShowOneErrorRowWhileTheErrorLasts) {
    CRConfirmationWidgetViewController widget(sources(), center);
    EXPECT_EQ(widget.sortID(), 2);
    // A confirmation still waiting for upload counts as pending and not as confirmed: CRM Guide
    // gives the 1 in the last row while the middle row stays at 0.
    const std::vector<std::string> counts{"1 confirmation required", "0 confirmed documents",
                                          "1 pending confirmations"};
    EXPECT_EQ(texts(widget.calculateRows()), counts);
    confirmationsError = true;
    // The source is a plain yes or no, so the row's number is 1. It comes after the counts and
    // leaves them as they were.
    auto withError = counts;
    withError.push_back("1 Synchronization Error");
    EXPECT_EQ(texts(widget.calculateRows()), withError);
    // The same widget calculates a third time, which shows that the error row does not linger from
    // the call before.
    confirmationsError = false;
    EXPECT_EQ(texts(widget.calculateRows()), counts);
}

TEST_F(CRLibraryWidgetsTest, AModuleThatIsGoneCountsNothing) {
    // The callbacks are all empty here, and the constructors take them all the same. Calling an
    // empty std::function throws, so the widgets have to test a callback before they use it and
    // count zero in its place.
    CRLibraryWidgetSources none;
    CRDocumentWidgetViewController documents(none, center);
    EXPECT_EQ(texts(documents.calculateRows()),
              (std::vector<std::string>{"0 Documents released", "0 Documents in Library", "0 Documents missing",
                                        "0 Updated Documents"}));
    CRConfirmationWidgetViewController confirmations(none, center);
    // The rows stay when there is nothing to ask, so the widget keeps its three lines.
    EXPECT_EQ(confirmations.calculateRows().size(), 3u);
}

TEST_F(CRLibraryWidgetsTest, WidgetsReloadOnTheChangesTheyWatch) {
    auto documents = shown<CRDocumentWidgetViewController>();
    EXPECT_EQ(documents->widgetRows().size(), 4u);
    // reloads() waits for each calculation to end before the next change is made. Changes set in
    // one go could be answered by a single calculation, and then it would not be known which of
    // them caused it.
    EXPECT_TRUE(reloads(*documents, [&] { documentsProgress.set(0.5); }));
    EXPECT_TRUE(reloads(*documents, [&] { documentsState.set(2); }));
    EXPECT_TRUE(reloads(*documents, [&] { indexProgress.set(0.3); }));
    EXPECT_TRUE(reloads(*documents, [&] { center.post(kUserDidLogoutNotification, nullptr, std::nullopt); }));

    auto confirmations = shown<CRConfirmationWidgetViewController>();
    EXPECT_EQ(confirmations->widgetRows().size(), 3u);
    struct Case {
        base::Observable<std::int64_t>* state;
        std::int64_t from, to;
        bool reload;
    };
    // The rule behind the table is that a move into or out of value 2 reloads, and a move between
    // two other values does not: 5 to 2 and 2 to 6 count again, 1 to 5 does not. It holds for both
    // synchronisers.
    for (const Case& c : {Case{&confirmationsState, 1, 5, false}, Case{&confirmationsState, 5, 2, true},
                          Case{&confirmationsState, 2, 5, true}, Case{&documentsState, 1, 5, false},
                          Case{&documentsState, 5, 2, true}, Case{&documentsState, 2, 6, true}}) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
        c.state->set(c.from);
        // Setting the start value can itself cause a reload. documentsState, for instance, is
        // still 2 from the documents widget's steps, so going to 1 leaves 2. That calculation has
        // to be over before the change under test is made.
        quiet(*confirmations);
        // The documents widget is still held and shares the counter, so an expected false also
        // needs that widget to stay still on the change.
        EXPECT_EQ(reloads(*confirmations, [&] { c.state->set(c.to); }, c.reload), c.reload);
    }
    EXPECT_TRUE(reloads(*confirmations, [&] { confirmationsProgress.set(0.7); }));
    EXPECT_TRUE(reloads(*confirmations, [&] { center.post(kUserDidLoginNotification); }));

    // Rows are recomputed from scratch: the error row appears at the next reload.
    confirmationsError = true;
    // Setting the flag above tells no one, so a progress change is needed to make the widget look
    // at it. The three counts plus the error row make four.
    EXPECT_TRUE(reloads(*confirmations, [&] { confirmationsProgress.set(0.8); }));
    EXPECT_EQ(confirmations->widgetRows().size(), 4u);
}

} // namespace
} // namespace corvane::testing

namespace corvane::testing {
namespace {

// The notices and crew memo widgets count the documents of their own
// folder, and those of them waiting for a read confirmation; without a
// memo folder there are no memos.
TEST_F(CRLibraryWidgetsTest, NoticesAndCrewMemoRowsCountTheirOwnFolder) {
    // The notices count goes by this flag on the folder. The memo count depends on the folder name
    // its callback gives, as the last step shows by taking the name away.
    auto* notices = folder("Notices");
    notices->setIsNoticesSubfolder(true);
    auto* bulletin = document("Bulletin", notices, true);
    bulletin->setConfirmationRequired(1);
    document("Gate notice", notices, false);
    auto* memos = folder("Crew Memos");
    memos->setMemoFolder(std::string("Crew Memos"));
    auto* memo = document("Roster memo", memos, true);
    memo->setConfirmationRequired(1);
    document("Uniform memo", memos, true);
    document("Cabin memo", memos, true);
    // Saved before the widgets count, as they do so in contexts of their own.
    ASSERT_TRUE(context->save().ok());
    std::optional<std::string> memoFolder = "Crew Memos";
    using Kind = CRFolderModuleWidgetViewController::Kind;
    // The callback refers to the local variable, so the reset further down reaches a widget that
    // is already built.
    CRFolderModuleWidgetViewController noticesWidget(Kind::Notices, sources(), [&] { return memoFolder; }, center);
    CRFolderModuleWidgetViewController memoWidget(Kind::CrewMemo, sources(), [&] { return memoFolder; }, center);
    EXPECT_EQ(noticesWidget.sortID(), 5);
    EXPECT_EQ(memoWidget.sortID(), 6);
    // Bulletin and Gate notice make two, and Bulletin alone asks for confirmation. OM-A also waits
    // for one but lies outside the folder, so it must not raise the second number.
    EXPECT_EQ(texts(noticesWidget.calculateRows()),
              (std::vector<std::string>{"2 Released Notices", "1 Confirmation required"}));
    EXPECT_EQ(texts(memoWidget.calculateRows()),
              (std::vector<std::string>{"3 Released Memos", "1 Confirmation required"}));
    // Without a name both rows remain and show zero, although the folder and its three memos are
    // still in the store.
    memoFolder.reset();
    EXPECT_EQ(texts(memoWidget.calculateRows()),
              (std::vector<std::string>{"0 Released Memos", "0 Confirmation required"}));
}

} // namespace
} // namespace corvane::testing

namespace corvane::testing {
namespace {

// The library's widgets are freed with their owner, also after the
// synchronisers, the indexer and a sign-out made them count again: what they
// observe holds them only weakly, and no calculation is left holding one.
TEST_F(CRLibraryWidgetsTest, EachWidgetIsFreedWithItsOwnerAlsoAfterItCountedAgain) {
    using Kind = CRFolderModuleWidgetViewController::Kind;
    // The helper passes a plain view controller. The static_cast holds because the three factories
    // below build nothing but widgets with this base, so a factory added to the list has to keep
    // to that.
    const auto countAgain = [&](ui::ViewController& shown) {
        auto& widget = static_cast<CRWidgetTableViewController&>(shown);
        // The observables are shared by the three runs, so the new value is built from the current
        // one and differs from it in each run.
        documentsProgress.set(documentsProgress.get() + 0.1);
        // Going to 2 and later to 5 crosses the value that makes the confirmations widget reload,
        // once inwards and once outwards. Ending on 5 also leaves the next run a real change to 2.
        confirmationsState.set(2);
        indexProgress.set(indexProgress.get() + 0.1);
        center.post(kUserDidLogoutNotification, nullptr, std::nullopt);
        confirmationsState.set(5);
        // A calculation or retry still waiting could hold the widget for a moment after its owner
        // is gone and look like a leak, so they run out first.
        quiet(widget);
    };
    // Each factory hands over the one pointer to a new widget and keeps none here, so a widget
    // that survives its owner must be held by something it observes or by a calculation.
    uitest::expectEachFreedByItsOwner(
        *window,
        {{"documents", [&] { return std::make_shared<CRDocumentWidgetViewController>(sources(), center, base::Duration(kRetry)); },
          countAgain, false},
         {"confirmations",
          [&] { return std::make_shared<CRConfirmationWidgetViewController>(sources(), center, base::Duration(kRetry)); },
          countAgain, false},
         {"notices",
          [&] {
              return std::make_shared<CRFolderModuleWidgetViewController>(
                  Kind::Notices, sources(), [] { return std::optional<std::string>(); }, center);
          },
          countAgain, false}});
}

} // namespace
} // namespace corvane::testing
