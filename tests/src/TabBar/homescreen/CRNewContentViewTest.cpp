/*
 * Checks the overview of content not yet on the device, first as the pages that fetchPages builds
 * from a context, then as a screen inside its navigation controller. The fixture inserts
 * documents, briefings and forms, and a predicate on module classes decides which pages exist. On
 * screen, a save followed by a run of the main loop updates the pages, while closing is left to a
 * block given by the caller. The final test covers release of the overview, both on its own and
 * when a pager presents it.
 */
#include <gtest/gtest.h>

#include <set>

#include "HomeScreenTestSupport.h"
#include "TabBar/CRNewContentView.h"
#include "app/ui/CRWidgetManagerViewController.h"
#include "briefings/model/Briefing.h"
#include "core/services/CRDateFormatter.h"
#include "core/services/CRUtilities.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "eforms/model/EReport.h"
#include "platform/ui/ScreenLifetime.h"
#include "ui/NavigationController.h"
#include "ui/PageControl.h"
#include "ui/ScreenDriver.h"

namespace corvane {
namespace {

using Kind = CRNewContentPage::Kind;

// The helpers insert into the context without saving, so a test chooses between saved and pending
// content.
class CRNewContentViewTest : public hometest::HomeScreenTest {
protected:
    // The flag belongs to the version, not to the document, and has three states: true, false and,
    // for nullopt, never set.
    Document* document(const std::string& name, std::optional<bool> downloaded, std::optional<std::int64_t> size = {},
                       bool withVersion = true) {
        auto* d = context->insertNewObject<Document>(Document::kEntityName);
        // Identifiers are derived from the name, "Charlie" giving "doc-Charlie", so names should
        // differ within a test.
        d->setCrUIID("doc-" + name);
        d->setDisplayName(name);
        if (size) d->setFileSize(*size);
        if (withVersion) {
            auto* v = context->insertNewObject<DocumentVersion>(DocumentVersion::kEntityName);
            v->setCrUIID("v-" + name);
            if (downloaded) v->setIsDownloaded(*downloaded);
            d->setLastVersion(v);
        }
        return d;
    }
    Briefing* briefing(const std::string& id, const std::string& state, std::optional<base::Date> std) {
        auto* b = context->insertNewObject<Briefing>(Briefing::kEntityName);
        b->setCrID(id);
        b->setStateText(state);
        b->setFlightID("FL" + id);
        // The parameter called std does not get in the way here: a name in front of :: is looked
        // up among namespaces and types, not variables.
        b->setRevision(std::string("7"));
        if (std) b->setScheduledTimeOfDeparture(*std);
        return b;
    }
    EReport* form(const std::string& name, const std::string& state, bool downloaded) {
        auto* f = context->insertNewObject<EReport>(EReport::kEntityName);
        f->setCrUIID("ef-" + name);
        f->setDisplayName(name);
        f->setState(state);
        // The presence of a download time is what sets a downloaded form apart; the value itself
        // plays no part in these tests.
        if (downloaded) f->setDownloadedAt(base::Date::fromTimeIntervalSince1970(1000));
        return f;
    }
    // The first line of a row is its name for documents and forms. A row without lines yields an
    // empty string, so the count of rows is kept.
    static std::vector<std::string> names(const CRNewContentPage& page) {
        std::vector<std::string> out;
        for (auto& row : page.rows) out.push_back(row.lines.empty() ? "" : row.lines[0]);
        return out;
    }
    // The set is captured by copy, so the predicate stays valid after the argument is gone, as a
    // screen that keeps it requires.
    static CRNewContentView::ModuleClassEnabled only(std::set<std::string> on) {
        return [on](const std::string& c) { return on.count(c) != 0; };
    }
    const CRNewContentView::ModuleClassEnabled all = [](const std::string&) { return true; };
};

TEST_F(CRNewContentViewTest, ListsWhatTheDeviceDoesNotHoldSortedAndCounted) {
    document("Charlie", false, 1536);
    document("alpha", std::nullopt); // no download flag at all
    document("Bravo", false);
    document("Delta", false);
    document("Echo", true);
    briefing("1", "1", base::Date::fromTimeIntervalSince1970(1797010000));
    briefing("2", "1", base::Date::fromTimeIntervalSince1970(1797000000));
    // The earliest departure of the three, but in state "2", so it is left out rather than sorted
    // to the top.
    briefing("3", "2", base::Date::fromTimeIntervalSince1970(1796000000));
    form("Occurrence", EReport::kStateDefinition, false);
    form("Downloaded", EReport::kStateDefinition, true);
    // Not downloaded either, but it is in the saved state and not a definition, so it does not
    // count as new.
    form("Filled", EReport::kStateSaved, false);
    ASSERT_TRUE(context->save().ok());

    auto pages = CRNewContentView::fetchPages(*context, all, nullptr);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].kind, Kind::Documents);
    EXPECT_EQ(pages[0].header(), "Documents: 4");
    // Capitals sort before small letters, which puts "alpha" last. It is listed at all because a
    // missing download flag counts as not downloaded.
    EXPECT_EQ(names(pages[0]), (std::vector<std::string>{"Bravo", "Charlie", "Delta", "alpha"}))
        << "by name as the store sorts it; the downloaded one is left out";
    EXPECT_EQ(pages[0].rows[1].lines[1], "size: " + CRUtilities::humanReadableSize(1536));
    EXPECT_EQ(pages[0].rows[0].lines[1], "size: " + CRUtilities::humanReadableSize(0)) << "no size reads as 0";
    EXPECT_EQ(pages[0].rows[1].identity, "doc-Charlie") << "a tap finds the document by its identifier";

    EXPECT_EQ(pages[1].header(), "Briefings: 2");
    ASSERT_EQ(pages[1].rows.size(), 2u);
    // Briefing 2 departs at 1797000000, 10000 seconds before briefing 1, so it comes first
    // although it was inserted second.
    EXPECT_EQ(pages[1].rows[0].identity, "2") << "by departure";
    // The expected time goes through the same formatter, so the test does not depend on its
    // pattern.
    auto stdText = CRDateFormatter::utcDateTimeFormatter().stringFromDate(base::Date::fromTimeIntervalSince1970(1797000000));
    EXPECT_EQ(pages[1].rows[0].lines, (std::vector<std::string>{"-", "Flight ID: FL2", "STD: " + stdText, "OFP Version: 7"}));

    EXPECT_EQ(pages[2].header(), "eForms: 1");
    EXPECT_EQ(names(pages[2]), std::vector<std::string>{"Occurrence"});
    EXPECT_EQ(pages[2].rows[0].identity, "ef-Occurrence");
}

TEST_F(CRNewContentViewTest, ShowsTheContextsUnsavedChangesAsTheyStand) {
    auto* renamed = document("Renamed", false);
    auto* kept = document("Kept", false, 10);
    document("Fetched", true);
    ASSERT_TRUE(context->save().ok());
    // Changes to the documents not yet saved: a new one, a renamed one, a resized one.
    document("New", false, 2048);
    renamed->setDisplayName(std::string("Also renamed"));
    kept->setFileSize(4096);

    // There is no save before this call, so the pending changes have to come from the context
    // itself. With one module on, the documents are page 0 and the only page.
    auto pages = CRNewContentView::fetchPages(*context, only({CRNewContentView::kDocumentationModuleClass}), nullptr);
    ASSERT_EQ(pages.size(), 1u);
    // The order follows the pending names too: "Renamed" would have come last, "Also renamed"
    // comes first. "Fetched" is downloaded and stays out.
    EXPECT_EQ(names(pages[0]), (std::vector<std::string>{"Also renamed", "Kept", "New"}));
    ASSERT_EQ(pages[0].rows.size(), 3u);
    EXPECT_EQ(pages[0].rows[1].lines[1], "size: " + CRUtilities::humanReadableSize(4096));
    EXPECT_EQ(pages[0].rows[2].identity, "doc-New");
    EXPECT_EQ(pages[0].rows[2].lines[1], "size: " + CRUtilities::humanReadableSize(2048));
}

TEST_F(CRNewContentViewTest, AModuleThatIsOffHasNoPage) {
    document("Only", false);
    auto eforms = CRNewContentView::fetchPages(*context, only({CRNewContentView::kEFormsModuleClass}), nullptr);
    ASSERT_EQ(eforms.size(), 1u);
    EXPECT_EQ(eforms[0].kind, Kind::EForms);
    // A module that is on but has nothing new keeps its page with a count of 0; only switching the
    // module off removes the page.
    EXPECT_EQ(eforms[0].header(), "eForms: 0");
    EXPECT_TRUE(CRNewContentView::fetchPages(*context, only({}), nullptr).empty());

    auto navigation = CRHostingBridge::makeNewContentViewController(context, only({CRNewContentView::kEFormsModuleClass}), [] {},
                                                                   themes);
    show(navigation);
    ui::ScreenDriver driver(window);
    EXPECT_FALSE(driver.findByIdentifier("newContent.pageControl")) << "a single page has none to swipe to";
}

TEST_F(CRNewContentViewTest, TheOpenOverviewFollowsTheStoreAndClosesOnlyThroughItsBlock) {
    auto* doc = document("Manual", false);
    document("Guide", false);
    ASSERT_TRUE(context->save().ok());
    int dismissed = 0;
    auto navigation = CRHostingBridge::makeNewContentViewController(context, all, [&] { ++dismissed; }, themes);
    EXPECT_EQ(navigation->modalPresentationStyle(), ui::ModalPresentationStyle::FormSheet);
    show(navigation);
    // A plain pointer that owns nothing; the navigation controller has to stay alive as long as it
    // is used.
    auto* overview = static_cast<CRNewContentView*>(navigation->topViewController());
    EXPECT_EQ(overview->title(), "New content");
    ASSERT_EQ(overview->pages()[0].header(), "Documents: 2");

    // The download of the last version is saved: the document leaves the page.
    doc->lastVersion()->setIsDownloaded(true);
    ASSERT_TRUE(context->save().ok());
    // The overview reloads from the main loop, so its pages are compared only after this.
    ui::runMainLoopUntilIdle();
    EXPECT_EQ(overview->pages()[0].header(), "Documents: 1");
    ui::ScreenDriver driver(window);
    // The header is looked up on screen as well, since updated page data alone would not prove
    // that the view was redrawn.
    EXPECT_TRUE(driver.findByText("Documents: 1"));

    // With all modules on there are three pages, so 2 is the last valid index. An index past it is
    // ignored, not clamped or wrapped.
    overview->showPage(2);
    EXPECT_EQ(overview->currentPage(), 2);
    overview->showPage(7);
    EXPECT_EQ(overview->currentPage(), 2) << "no such page";

    ASSERT_TRUE(driver.tapIdentifier("newContent.close").ok());
    EXPECT_EQ(dismissed, 1);
    // The block here only counts, so the overview is still in its window after the tap. Whoever
    // supplies the block has to take the screen down.
    EXPECT_TRUE(navigation->view()->window()) << "the overview never closes itself";
}

// The overview is freed with its owner, also after it followed the store,
// turned a page from its page control and was closed; and with the pager
// that presents it, also while it shows. A screen that the overview, its
// close block or the pager's dismissal held strongly would stay.
TEST_F(CRNewContentViewTest, IsFreedWithItsOwnerAlsoAfterFollowingTheStoreAndBeingClosed) {
    auto* doc = document("Manual", false);
    briefing("1", "1", base::Date::fromTimeIntervalSince1970(1797000000));
    ASSERT_TRUE(context->save().ok());
    int dismissed = 0;
    // Points to the overview made last, as makeOverview sets it on every call. It is weak so that
    // the test does not keep alive what it expects to be freed.
    std::weak_ptr<ui::ViewController> overview;
    const auto makeOverview = [&](std::function<void()> dismiss) -> std::shared_ptr<ui::ViewController> {
        auto navigation = CRHostingBridge::makeNewContentViewController(context, all, std::move(dismiss), themes);
        overview = navigation->topViewController()->weak_from_this();
        return navigation;
    };
    const auto useOverview = [&] {
        // Holds the overview only until this lambda returns; a strong pointer kept any longer
        // would make the check for release fail.
        auto shown = std::dynamic_pointer_cast<CRNewContentView>(overview.lock());
        ASSERT_TRUE(shown);
        // Flipped rather than set, so that each run has a real change to save: the first turns
        // false into true, the next turns it back.
        doc->lastVersion()->setIsDownloaded(!doc->lastVersion()->isDownloaded().value_or(false));
        ASSERT_TRUE(context->save().ok());
        ui::runMainLoopUntilIdle();
        ui::ScreenDriver driver(window);
        auto dots = std::dynamic_pointer_cast<ui::PageControl>(driver.findByIdentifier("newContent.pageControl"));
        // The page control exists only with more than one page, which is why all modules are on in
        // this test.
        ASSERT_TRUE(dots);
        EXPECT_TRUE(dots->tapPage(1));
        ui::runMainLoopUntilIdle();
        EXPECT_EQ(shown->currentPage(), 1);
        ASSERT_TRUE(driver.tapIdentifier("newContent.close").ok());
        // Lets a dismissal started by the close button finish before the caller looks at the
        // result.
        ui::runMainLoopUntilIdle();
    };
    uitest::expectEachFreedByItsOwner(
        *window,
        {{"overview", [&] { return makeOverview([&] { ++dismissed; }); },
          [&](ui::ViewController&) {
              useOverview();
              // Only this case uses the counting block; the pager passes a dismissal of its own to
              // makeOverview.
              EXPECT_EQ(dismissed, 1);
          },
          false},
         {"pager presenting the overview",
          [&] {
              // The pager gets makeOverview as its factory, so the overview it presents is watched
              // by the same weak pointer. It needs no module widgets for this.
              return std::make_shared<CRWidgetManagerViewController>(
                  [] { return std::vector<CRWidgetManagerViewController::ModuleWidget>{}; }, themes, makeOverview);
          },
          [&](ui::ViewController& shown) {
              auto& pager = static_cast<CRWidgetManagerViewController&>(shown);
              pager.showNewContentView();
              ui::runMainLoopUntilIdle();
              useOverview();
              EXPECT_FALSE(pager.navigationController()->presentedViewController()) << "closed by the pager";
              // Left showing when its pager goes.
              pager.showNewContentView();
              // A second overview is now up and the weak pointer has moved on to it, so the check
              // at the end covers the one that was never closed.
              ui::runMainLoopUntilIdle();
              EXPECT_TRUE(pager.navigationController()->presentedViewController());
          }}});
    EXPECT_TRUE(uitest::settleUntilExpired(overview)) << "the overview outlives its owner";
}

} // namespace
} // namespace corvane
