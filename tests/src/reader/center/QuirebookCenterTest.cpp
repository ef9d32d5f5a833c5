/*
 * Drives the reader center and its helpers without a real browser: chapters are written to a
 * temporary folder, and fake web views record the scrolls, scripts and loads asked of them. A
 * typical test makes a center, hands it the book with reloadBookPages, calls loaded() to size the
 * page on screen and finish its load, then turns, taps, jumps or rotates. Main run loop work is
 * drained with settle() before deferred results are read. Within a test, centers share one config
 * and one defaults store. The plain TESTs check the arithmetic, chapter HTML, page indicator and
 * scrubber by themselves.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/RunLoop.h"
#include "base/UserDefaults.h"
#include "reader/center/QuirebookCenter.h"
#include "reader/center/QuirebookChapterHTML.h"
#include "reader/center/QuirebookPageIndicator.h"
#include "reader/center/ScrollScrubber.h"
#include "ui/Slider.h"
#include "src/reader/page/ReaderFakeWebView.h"
#include "support/TempDir.h"
#include "ui/Label.h"
#include "ui/WebFrameView.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using readertest::ReaderFakeWebView;

// The size of one screen page. makeCenter gives the center's view 20 more in height than this, and
// the rotated tests keep the same difference: a frame 520 high goes with a page layout 500 high.
constexpr double kWidth = 400;
constexpr double kHeight = 700;

class QuirebookCenterTest : public ::testing::Test {
protected:
    // Builds a three-chapter book whose files exist on disk. Spine and contents point at the same
    // resource objects, so ids and hrefs agree between them; the test with a resource of another
    // id relies on that agreement being the normal case.
    void SetUp() override {
        fs::create_directories(m_folder / "text");
        auto book = std::make_shared<QBBook>();
        book->name = "manual.epub";
        std::vector<QBTocReferencePtr> toc;
        for (int i = 1; i <= 3; ++i) {
            const std::string file = "chapter" + std::to_string(i) + ".xhtml";
            std::ofstream(m_folder / "text" / file)
                << "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head></head><body>" << i << "</body></html>";
            auto resource = std::make_shared<QBResource>();
            resource->id = "c" + std::to_string(i);
            resource->href = "text/" + file;
            resource->fullHref = (m_folder / "text" / file).string();
            book->spine.spineReferences.push_back({true, resource});
            // Only the third entry carries a fragment, "part", which gives the contents test an
            // anchor to jump to. The other two name their chapter as a whole.
            toc.push_back(std::make_shared<QBTocReference>("Chapter " + std::to_string(i), resource,
                                                           i == 3 ? "part" : ""));
        }
        book->tableOfContents = toc;
        // No entry has children, so the nested and the flat list can be the same vector.
        book->flatTableOfContents = toc;
        m_book = book;
    }

    // Writes the direction into the one m_config of the fixture instead of a fresh config, so a
    // second call with another direction changes the object the first center was given. A test
    // that needs both directions finishes with the first center before making the second.
    std::shared_ptr<QuirebookCenter> makeCenter(QuirebookScrollDirection direction) {
        m_config->scrollDirection = direction;
        m_config->localizedReaderOnePageLeft = "1 page left";
        m_config->localizedReaderManyPagesLeft = "pages left";
        m_config->localizedReaderManyMinutes = "minutes";
        m_config->localizedReaderOneMinute = "1 minute";
        m_config->localizedReaderLessThanOneMinute = "less than a minute";
        QuirebookCenterServices services;
        // A borrowed pointer: the fixture owns the store, so a position saved by one center is
        // there for the next center of the same test.
        services.defaults = m_defaults.get();
        services.makeWebView = [this](std::shared_ptr<ui::WebFrameView>) {
            auto view = std::make_unique<ReaderFakeWebView>();
            // Gives each view a reading time up front, so a script asking for it gets an answer
            // whichever chapter the view later shows.
            view->answers["getReadingTime()"] = base::Value("9");
            // The raw pointer is noted before ownership goes to the caller. m_views owns nothing
            // and outlives the pages, so tests read only its size, as a count of the views ever
            // made.
            m_views.push_back(view.get());
            return view;
        };
        auto center = std::make_shared<QuirebookCenter>(m_config, std::move(services));
        // The frame has to be in place before the layout call, which is made by hand here. Later
        // size changes in the tests go through setFrame alone.
        center->view()->setFrame(ui::Rect(0, 0, kWidth, kHeight + 20));
        center->viewWillLayoutSubviews();
        return center;
    }

    // The web view of the page on screen, its chapter loaded with `pages` screen pages.
    ReaderFakeWebView& loaded(QuirebookCenter& center, int pages) {
        auto* page = onScreen(center);
        // A fatal ASSERT needs a function returning void, so the check here is an EXPECT.
        EXPECT_NE(page, nullptr);
        auto& view = static_cast<ReaderFakeWebView&>(*page->webView());
        // Only the plain horizontal direction lays screen pages side by side. With 3 pages the
        // content is 1200 by 700 when horizontal and 400 by 2100 otherwise.
        const bool across = m_config->scrollDirection == QuirebookScrollDirection::horizontal;
        // The sizes go in before finishLoad, so whatever runs on the end of the load already sees
        // the chapter's full extent, for instance when a saved offset is restored.
        view.scroll.viewWidth = kWidth;
        view.scroll.viewHeight = kHeight;
        view.scroll.contentWidth = across ? kWidth * pages : kWidth;
        view.scroll.contentHeight = across ? kHeight : kHeight * pages;
        // A pooled page may come back with its chapter already loaded; only a load still under way
        // is finished, while the sizes are set in both cases.
        if (view.isLoading()) view.finishLoad();
        settle();
        return view;
    }
    // Page numbers count from 1 and currentIndex from 0, hence the + 1. The pool is searched by
    // number because a page's place in it says nothing here about its chapter. Gives null when no
    // pooled page has the current chapter.
    QuirebookPage* onScreen(QuirebookCenter& center) {
        for (const auto& page : center.pagePool())
            if (page->pageNumber() == center.currentIndex() + 1) return page.get();
        return nullptr;
    }
    void settle() { base::RunLoop::main().runUntilIdle(); }

    // Has to stay the first of these members: m_folder and m_defaults build their paths from it in
    // their initialisers, which run in order of declaration. Destruction runs the other way, so
    // the defaults go before their folder does.
    testsupport::TempDir m_tmp;
    fs::path m_folder = m_tmp.path() / "book" / "OEBPS";
    std::unique_ptr<base::UserDefaults> m_defaults =
        std::make_unique<base::UserDefaults>(m_tmp.path() / "defaults.plist");
    std::shared_ptr<QuirebookConfig> m_config = std::make_shared<QuirebookConfig>();
    std::shared_ptr<const QBBook> m_book;
    std::vector<ReaderFakeWebView*> m_views;
};

// A page owns its first offset but not its end: with a length of 700, offset 1399 is still page 2
// and 1400 is already page 3. A length of 0 gives page 0, which is no page, instead of a division
// by zero.
TEST(QuirebookCenterMath, PageNumberForOffsetAgreesWithThePageBoundaries) {
    const double L = 700;
    struct Case {
        double offset, length;
        int expected;
    };
    const Case cases[] = {
        {0, L, 1}, {1, L, 1}, {L - 1, L, 1}, {L, L, 2}, {L + 1, L, 2}, {2 * L - 1, L, 2}, {2 * L, L, 3}, {5000, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QuirebookCenter::pageNumberForOffset(c.offset, c.length), c.expected) << c.offset;
}

TEST(QuirebookChapterHTMLTest, ViewportAndRootClasses) {
    // The order is fixed: font, overlay style, nightMode only when it is on, then text size. The
    // expected strings compare that order too.
    EXPECT_EQ(QuirebookChapterHTML::classList(QuirebookFont::andada, MediaOverlayStyle::defaultStyle, false,
                                              QuirebookFontSize::m),
              "andada mediaOverlayStyle0 textSizeThree");
    EXPECT_EQ(QuirebookChapterHTML::classList(QuirebookFont::lora, MediaOverlayStyle::underline, true,
                                              QuirebookFontSize::xl),
              "lora mediaOverlayStyle1 nightMode textSizeFive");
    const std::string viewport =
        "\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0, shrink-to-fit=no\">\n</head>";
    struct Case {
        std::string in, out;
    };
    // These outputs pin a plain, case-sensitive text replacement, not HTML parsing. The class goes
    // in only where "<html" is followed by a space, and that space is used up, so lang follows the
    // quote directly. Each "</head>" gets the viewport tag, even one inside a comment, and
    // upper-case tags are left as they are.
    const Case cases[] = {
        {"<html lang=\"en\"><head></head></html>", "<html class=\"c\"lang=\"en\"><head>" + viewport + "</html>"},
        {"<html><!-- </head> --><head></head>", "<html><!-- " + viewport + " --><head>" + viewport},
        {"<HTML x=\"1\"><HEAD></HEAD>", "<HTML x=\"1\"><HEAD></HEAD>"},
    };
    for (const auto& c : cases) EXPECT_EQ(QuirebookChapterHTML::prepare(c.in, "c"), c.out) << c.in;
}

TEST_F(QuirebookCenterTest, ScreenPagesTurnAcrossChapterEndsAndEachCompletionRunsOnce) {
    auto center = makeCenter(QuirebookScrollDirection::horizontal);
    center->reloadBookPages(m_book, (m_tmp.path() / "book").string());
    auto& first = loaded(*center, 3);
    // These three numbers count chapters, not screen pages: the chapter has 3 screens, yet the
    // next number is 2. A previous number of 0 means there is no chapter before.
    EXPECT_EQ(center->currentPageNumber(), 1);
    EXPECT_EQ(center->previousPageNumber(), 0);
    EXPECT_EQ(center->nextPageNumber(), 2);

    int done = 0;
    center->nextPageItem([&] { ++done; });
    EXPECT_EQ(first.scrolls.back(), (std::pair<double, double>{kWidth, 0}));
    // Asked for before the run loop has run, so two turns are pending together. Both completions
    // must still run, once each, and the chapter is then on its third and last screen at offset
    // 800.
    center->nextPageItem([&] { ++done; });
    settle();
    EXPECT_EQ(done, 2);
    EXPECT_EQ(center->currentIndex(), 0);

    // The last screen page: the next turn is the next chapter, told once.
    center->nextPageItem([&] { ++done; });
    settle();
    EXPECT_EQ(center->currentIndex(), 1);
    loaded(*center, 2);
    settle();
    // Read after chapter 2 has loaded and the loop has settled again, so a completion told both at
    // the move and at the load would show up as 4.
    EXPECT_EQ(done, 3);
    EXPECT_EQ(center->currentPageNumber(), 2);

    // Back from its first screen page: the chapter before, at its last one
    // (its page is still in the pool, so it is not loaded again).
    const std::size_t loadsBefore = first.loadedFiles.size();
    center->previousPageItem([&] { ++done; });
    settle();
    EXPECT_EQ(center->currentIndex(), 0);
    EXPECT_EQ(first.loadedFiles.size(), loadsBefore);
    // The last of 3 screens starts at 2 * 400 = 800. Going back enters a chapter at its end, so
    // that reading backwards skips nothing.
    EXPECT_EQ(first.scrolls.back(), (std::pair<double, double>{2 * kWidth, 0}));
    EXPECT_EQ(done, 4);
    EXPECT_EQ(center->currentPageNumber(), 1);

    // Before the first screen page of the first chapter there is nothing.
    first.userScroll(0, 0);
    center->previousPageItem([&] { ++done; });
    settle();
    EXPECT_EQ(center->currentIndex(), 0);
    EXPECT_EQ(done, 5);
}

TEST_F(QuirebookCenterTest, TapsAtThePageEdgesTurnScreenPages) {
    auto center = makeCenter(QuirebookScrollDirection::horizontal);
    center->reloadBookPages(m_book, (m_tmp.path() / "book").string());
    auto& view = loaded(*center, 3);
    // The page is 400 wide: x 390 lies at the right edge and turns forward, 10 at the left edge
    // and turns back, 200 is in the middle. The size of 1 after the middle tap also shows that
    // loading the chapter caused no scroll of its own.
    center->pageTapAt(*onScreen(*center), 390, 400);
    EXPECT_EQ(view.scrolls.back(), (std::pair<double, double>{kWidth, 0}));
    center->pageTapAt(*onScreen(*center), 200, 400);
    EXPECT_EQ(view.scrolls.size(), 1u) << "the middle turns nothing";
    center->pageTapAt(*onScreen(*center), 10, 400);
    EXPECT_EQ(view.scrolls.back(), (std::pair<double, double>{0, 0}));
}

TEST_F(QuirebookCenterTest, SwipesTurnScreenPagesWhenPagedAndChaptersWhenScrolling) {
    auto paged = makeCenter(QuirebookScrollDirection::horizontal);
    paged->reloadBookPages(m_book, (m_tmp.path() / "book").string());
    auto& view = loaded(*paged, 3);
    // The flag is true for a swipe towards the left, which moves forward, and false for one
    // towards the right.
    paged->pageSwipe(*onScreen(*paged), true);
    EXPECT_EQ(view.scrolls.back(), (std::pair<double, double>{kWidth, 0})) << "towards the left: the next screen page";
    paged->pageSwipe(*onScreen(*paged), false);
    EXPECT_EQ(view.scrolls.back(), (std::pair<double, double>{0, 0}));

    // From here the shared config says vertical, so the paged center is not used again.
    auto scrolling = makeCenter(QuirebookScrollDirection::vertical);
    scrolling->reloadBookPages(m_book, (m_tmp.path() / "book").string());
    loaded(*scrolling, 2);
    // The chapter has a second screen below, yet the swipe leaves it for chapter 2: when
    // scrolling, a sideways swipe is about chapters only. loaded() is not called for chapter 2, so
    // the chapter number must change without waiting for the load to be finished.
    scrolling->pageSwipe(*onScreen(*scrolling), true);
    settle();
    EXPECT_EQ(scrolling->currentPageNumber(), 2) << "the next chapter";
    scrolling->pageSwipe(*onScreen(*scrolling), false);
    settle();
    EXPECT_EQ(scrolling->currentPageNumber(), 1);
}

TEST_F(QuirebookCenterTest, ScrollingPagesTurnDownTheChapterAndThePoolStaysSmall) {
    auto center = makeCenter(QuirebookScrollDirection::vertical);
    center->reloadBookPages(m_book, (m_tmp.path() / "book").string());
    auto& view = loaded(*center, 2);
    // Two screens of 700: the first turn scrolls to 700, the second finds no screen below and
    // moves on to chapter 2. Chapters 2 and 3 get one screen each, so there a single turn is
    // enough to leave.
    center->nextPageItem();
    EXPECT_EQ(view.scrolls.back(), (std::pair<double, double>{0, kHeight}));
    center->nextPageItem();
    settle();
    loaded(*center, 1);
    center->nextPageItem();
    settle();
    loaded(*center, 1);
    EXPECT_EQ(center->currentPageNumber(), 3);
    EXPECT_TRUE(center->isOnLastChapter());
    // m_views counts every web view made since the start, so equality with the pool size shows
    // that pages were reused and none was built and dropped on the way through the three chapters.
    EXPECT_EQ(m_views.size(), QuirebookCenter::kPagePoolSize);
    EXPECT_EQ(center->pagePool().size(), QuirebookCenter::kPagePoolSize);
    // Only the page on screen shows.
    for (const auto& page : center->pagePool())
        EXPECT_EQ(page->isHidden(), page.get() != onScreen(*center));
}

TEST_F(QuirebookCenterTest, RequestsOutOfRangeMoveNothing) {
    auto center = makeCenter(QuirebookScrollDirection::vertical);
    center->reloadBookPages(m_book, (m_tmp.path() / "book").string());
    loaded(*center, 1);
    int done = 0;
    // Chapters run from 1 to 3, so 0 and 4 lie just outside at either end. Both overloads of
    // goToPage refuse them, and the completion is dropped, not called; callers cannot count on it
    // for a bad number.
    center->goToPage(0, "", true, [&] { ++done; });
    center->goToPage(4, "", true, [&] { ++done; });
    center->goToPage(4, true, [&] { ++done; });
    settle();
    EXPECT_EQ(done, 0);
    EXPECT_EQ(center->currentIndex(), 0);
    // The chapter on screen with no anchor: only the completion.
    center->goToPage(1, "", true, [&] { ++done; });
    // Checked without settle(): with nowhere to move, the completion runs inside the call itself.
    EXPECT_EQ(done, 1);
    // An href no chapter has does not move; its refresh still completes.
    center->goToHref("text/missing.xhtml", true, [&] { ++done; });
    settle();
    EXPECT_EQ(done, 2);
    EXPECT_EQ(center->currentIndex(), 0);
    // The lookup takes the href as the book writes it, relative to the package folder, and answers
    // with an index from 0, so chapter 2 is 1.
    EXPECT_EQ(center->chapterIndexForHref("text/chapter2.xhtml"), 1);
}

TEST_F(QuirebookCenterTest, TheContentsJumpAndTheAnchorFollowsOnceTheListHasGone) {
    auto center = makeCenter(QuirebookScrollDirection::vertical);
    center->reloadBookPages(m_book, (m_tmp.path() / "book").string());
    loaded(*center, 1);
    // Selecting the entry changes the chapter while the list is still up; the index is read before
    // the dismissal is reported.
    center->chapterListDidSelect((*m_book->flatTableOfContents)[2]);
    settle();
    EXPECT_EQ(center->currentIndex(), 2);
    center->chapterListDidDismiss();
    auto& view = loaded(*center, 4);
    // The fake is told where the anchor lies before the jump asks for it. With 4 screens of 700
    // the chapter is 2800 high, so 1400 can be reached without being cut to the last offset, 2100.
    view.answers["getAnchorOffset("] = base::Value("1400");
    center->goToPage(3, "part", true, {});
    EXPECT_EQ(center->currentChapterName(), "Chapter 3");
    EXPECT_TRUE(view.scriptCalled(R"(getAnchorOffset("part", false))"));
    EXPECT_EQ(view.scrolls.back(), (std::pair<double, double>{0, 1400}));
    // An entry naming the chapter's file under another id is not that chapter.
    auto stranger = std::make_shared<QBResource>(*m_book->spine.spineReferences[0].resource);
    // A copy, so that changing the id leaves the book's own resource alone. File and href still
    // match chapter 1, and only the id differs.
    stranger->id = "other";
    // No match is reported as 3, the number of chapters and so one past the last valid index.
    // Callers have to compare with the count before using it.
    EXPECT_EQ(center->chapterIndexForTocReference(QBTocReference("x", stranger, "")), 3);
}

TEST_F(QuirebookCenterTest, TheReadingPositionIsSavedAndOpensTheBookThereAgain) {
    {
        // The inner scope lets go of the first center before the second is made, so what the
        // second opens with has to come from the defaults store and not from a live reader.
        auto center = makeCenter(QuirebookScrollDirection::vertical);
        center->reloadBookPages(m_book, (m_tmp.path() / "book").string());
        loaded(*center, 1);
        center->goToPage(2, true, {});
        settle();
        auto& view = loaded(*center, 5);
        // Offset 1400 in a chapter of 5 screens is the top of screen 3, which the indicator
        // confirms before anything is saved.
        view.userScroll(0, 2 * kHeight);
        EXPECT_EQ(center->pageIndicator()->currentPage(), 3);
        // As before the fonts menu or the contents show.
        center->saveReaderState();
    }
    auto center = makeCenter(QuirebookScrollDirection::vertical);
    center->reloadBookPages(m_book, (m_tmp.path() / "book").string());
    // loaded() sizes the page that opens as chapter 2 with the same 5 screens, so the stored
    // offset of 1400 lies within the content and is scrolled to unchanged.
    auto& view = loaded(*center, 5);
    EXPECT_EQ(center->currentPageNumber(), 2);
    EXPECT_EQ(view.scrolls.back(), (std::pair<double, double>{0, 2 * kHeight}));
}

TEST_F(QuirebookCenterTest, ASavedChapterOutOfRangeOpensTheFirst) {
    // Stored under the book's name, which has to equal the name given in SetUp or the entry would
    // not be found and the test would pass for the wrong reason. Chapter 9 of 3 is ignored in
    // favour of chapter 1.
    QuirebookSettings(*m_defaults, std::nullopt)
        .setSavedBookPosition("manual.epub", base::ValueDictionary{{"pageNumber", base::Value(std::int64_t(9))}});
    auto center = makeCenter(QuirebookScrollDirection::vertical);
    center->reloadBookPages(m_book, (m_tmp.path() / "book").string());
    loaded(*center, 1);
    EXPECT_EQ(center->currentIndex(), 0);
    EXPECT_EQ(center->currentPageNumber(), 1);
}

TEST(QuirebookCenterMath, AnOffsetRateComesBackOnTheNearestScreenPage) {
    struct Case {
        const char* what;
        double rate, content, length;
        bool paged;
        double expected;
    };
    // Paged, rate * content / length is rounded to a whole page and held to the last one: 0.3 *
    // 5000 / 1000 = 1.5 gives page index 2, so 2000. For 0.9 of 4000 at 1000 wide, 3.6 rounds to
    // 4, but the last index is 3, so 3000. A chapter of 4100 at 400 has a part-filled eleventh
    // page, which starts at 4000. Scrolling does not round, only limits: 0.97 * 7000 = 6790 is cut
    // to 7000 - 700 = 6300.
    const Case cases[] = {
        // Page 4 of 10 in portrait (400 wide) is three tenths: landscape
        // (1000 wide, 5 pages) shows page 3 of 5, the nearest.
        {"portrait to landscape", 0.3, 5000, 1000, true, 2000},
        // And back: three tenths of 10 pages is page 4 again.
        {"landscape to portrait", 0.3, 4000, 400, true, 1200},
        {"half way rounds to the page after", 0.5, 4900, 700, true, 2800},
        {"first page", 0, 4000, 400, true, 0},
        {"last page stays the last", 0.9, 4000, 1000, true, 3000},
        {"last page of a chapter not a whole number of pages", 1, 4100, 400, true, 4000},
        {"rate 0 scrolling", 0, 7000, 700, false, 0},
        {"scrolling keeps the share", 0.5, 7000, 700, false, 3500},
        {"scrolling stops a screen before the end", 0.97, 7000, 700, false, 6300},
        {"an empty chapter", 0.5, 0, 400, true, 0},
        {"a page width of 0 is not paged", 0.5, 4000, 0, true, 2000},
        {"a rate past the chapter", 3, 4000, 400, true, 3600},
        {"a rate before it", -1, 4000, 400, true, 0},
        {"no rate", std::nan(""), 4000, 400, true, 0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(QuirebookCenter::offsetForRate(c.rate, c.content, c.length, c.paged), c.expected) << c.what;
}

// The page lays its chapter out anew at the size it is given, in its own
// time, and tells its scroll at that size, its offset where the old
// layout's pixels fall.
void relayout(ReaderFakeWebView& view, double width, double height, double contentWidth, double contentHeight) {
    // All sizes change before userScroll, because that call is what reports the scroll and the
    // center then reads the new layout.
    view.scroll.viewWidth = width;
    view.scroll.viewHeight = height;
    view.scroll.contentWidth = contentWidth;
    view.scroll.contentHeight = contentHeight;
    // Keeps the old pixel offset unless the new content is too short for it. The inner max covers
    // content smaller than the view, where the limit would otherwise be negative.
    view.userScroll(std::min(view.scroll.x, std::max(0.0, contentWidth - width)),
                    std::min(view.scroll.y, std::max(0.0, contentHeight - height)));
}

TEST_F(QuirebookCenterTest, PagedATurnedScreenShowsTheSameShareOfTheChapterAndTurningBackTheSamePage) {
    auto center = makeCenter(QuirebookScrollDirection::horizontal);
    center->reloadBookPages(m_book, (m_tmp.path() / "book").string());
    auto& view = loaded(*center, 10);
    view.userScroll(3 * kWidth, 0);
    ASSERT_EQ(center->pageIndicator()->currentPage(), 4);
    // The share is the offset over the whole content, 1200 / 4000, not over the distance that can
    // be scrolled.
    EXPECT_DOUBLE_EQ(center->pageOffsetRate(), 0.3);

    // Portrait to landscape: 5 pages of 1000; the share 0.3 is nearest page 3.
    center->view()->setFrame(ui::Rect(0, 0, 1000, 520));
    EXPECT_EQ(center->currentOrientation(), ui::InterfaceOrientation::LandscapeLeft);
    EXPECT_EQ(center->pageIndicator()->frame().width(), 1000) << "the indicator follows at once";
    EXPECT_EQ(center->scrollScrubber()->slider()->frame().x(), 960);
    relayout(view, 1000, 500, 5000, 500);
    // The layout first reports the old 1200, which lies between two pages of 1000. The kept share
    // gives 0.3 * 5000 / 1000 = 1.5, rounded to index 2, so the center scrolls on to 2000.
    EXPECT_EQ(view.scrolls.back(), (std::pair<double, double>{2000, 0}));
    EXPECT_EQ(center->pageIndicator()->currentPage(), 3);
    EXPECT_EQ(center->pageIndicator()->totalPages(), 5);

    // And back: page 4 of 10 again, not the share of page 3 of 5.
    center->view()->setFrame(ui::Rect(0, 0, kWidth, kHeight + 20));
    EXPECT_EQ(center->currentOrientation(), ui::InterfaceOrientation::Portrait);
    relayout(view, kWidth, kHeight, 10 * kWidth, kHeight);
    // This is why the share is kept through a rotation and not read again from the corrected
    // offset: 2000 / 5000 is 0.4, which would open page 5 at 1600. The kept 0.3 gives 1200, page
    // 4.
    EXPECT_EQ(view.scrolls.back(), (std::pair<double, double>{3 * kWidth, 0}));
    EXPECT_EQ(center->pageIndicator()->currentPage(), 4);
    EXPECT_EQ(center->pageIndicator()->totalPages(), 10);

    // A turn of the crew's own is the new place.
    view.userScroll(9 * kWidth, 0);
    EXPECT_DOUBLE_EQ(center->pageOffsetRate(), 0.9);
    const std::size_t scrolls = view.scrolls.size();
    // A page hidden and shown again (a size of 0 between) is not laid out anew.
    relayout(view, 0, 0, 0, 0);
    relayout(view, kWidth, kHeight, 10 * kWidth, kHeight);
    EXPECT_EQ(view.scrolls.size(), scrolls);
}

TEST_F(QuirebookCenterTest, ScrollingATurnedScreenShowsTheSameShareOfTheChapter) {
    auto center = makeCenter(QuirebookScrollDirection::vertical);
    center->reloadBookPages(m_book, (m_tmp.path() / "book").string());
    auto& view = loaded(*center, 3);
    view.userScroll(0, kHeight);
    center->view()->setFrame(ui::Rect(0, 0, 1000, 520));
    // Wider, the chapter is shorter: a third of it is a third of the new length.
    relayout(view, 1000, 500, 1000, 1200);
    // 700 of 2100 is a third, and a third of 1200 is 400. Scrolling does not round to screens, so
    // the offset need not be a multiple of the new height of 500.
    EXPECT_EQ(view.scrolls.back(), (std::pair<double, double>{0, 400}));
    // A resize that does not turn keeps the share too.
    center->view()->setFrame(ui::Rect(0, 0, 900, 520));
    EXPECT_EQ(center->currentOrientation(), ui::InterfaceOrientation::LandscapeLeft);
    relayout(view, 900, 500, 900, 1500);
    EXPECT_EQ(view.scrolls.back(), (std::pair<double, double>{0, 500}));
}

TEST_F(QuirebookCenterTest, NothingTurnsBeforeTheBookIsReady) {
    auto center = makeCenter(QuirebookScrollDirection::horizontal);
    center->reloadBookPages(m_book, (m_tmp.path() / "book").string());
    // The page is fetched directly because loaded() would finish the load, and the point here is a
    // chapter still loading. The rotation and both layouts must then neither scroll nor set an
    // orientation.
    auto* page = onScreen(*center);
    ASSERT_NE(page, nullptr);
    auto& view = static_cast<ReaderFakeWebView&>(*page->webView());
    relayout(view, kWidth, kHeight, 3 * kWidth, kHeight);
    center->view()->setFrame(ui::Rect(0, 0, 1000, 520));
    relayout(view, 1000, 500, 2000, 500);
    EXPECT_FALSE(center->isReaderReady());
    EXPECT_EQ(center->currentOrientation(), ui::InterfaceOrientation::Unknown);
    EXPECT_TRUE(view.scrolls.empty());
}

TEST(QuirebookPageIndicatorTest, PagesAndMinutesLeft) {
    auto config = std::make_shared<QuirebookConfig>();
    config->localizedReaderOnePageLeft = "1 page left";
    config->localizedReaderManyPagesLeft = "pages left";
    config->localizedReaderManyMinutes = "minutes";
    config->localizedReaderOneMinute = "1 minute";
    config->localizedReaderLessThanOneMinute = "less than a minute";
    struct Case {
        int pages, minutes, page;
        bool rtl;
        std::string minutesText, pagesText;
    };
    // Left to right, pages left are total minus page; right to left, page minus 1. Minutes are the
    // same share of the total, cut down to whole ones: page 4 of 10 leaves 6 pages and 9 * 6 / 10
    // = 5.4, so 5, while right to left it leaves 3 and 2.7 gives 2. Anything under 1 has its own
    // text, so 0.9 is not rounded up. With a total of 0 the count stops at 0 and does not become
    // -1.
    const Case cases[] = {
        {10, 9, 4, false, "5 minutes \u00B7", " 6 pages left"},
        {10, 9, 10, false, "less than a minute \u00B7", " 0 pages left"},
        {10, 9, 9, false, "less than a minute \u00B7", " 1 page left"},
        {10, 15, 7, false, "4 minutes \u00B7", " 3 pages left"},
        {10, 9, 4, true, "2 minutes \u00B7", " 3 pages left"},
        {0, 9, 1, false, "less than a minute \u00B7", " 0 pages left"},
    };
    for (const auto& c : cases) {
        QuirebookPageIndicator indicator(ui::Rect(0, 0, 400, 20), config, false, c.rtl);
        // Both totals are set before the page is shown, since the two texts depend on them.
        indicator.setTotalPages(c.pages);
        indicator.setTotalMinutes(c.minutes);
        indicator.showRemainingForPage(c.page);
        EXPECT_EQ(indicator.minutesLabel()->text(), c.minutesText) << c.page;
        EXPECT_EQ(indicator.pagesLabel()->text(), c.pagesText) << c.page;
    }
}

} // namespace
} // namespace corvane

namespace corvane {
namespace {

TEST(ScrollScrubberTest, ShowsOnAScrollDownTheChapterScrollsWhenDraggedAndGuardsAnEmptyRange) {
    auto config = std::make_shared<QuirebookConfig>();
    config->scrollDirection = QuirebookScrollDirection::vertical;
    // Offset, content length and page length. The scrubber asks for it through a lambda that
    // captures this variable by reference, so each step changes page first and reports the scroll
    // afterwards.
    ScrollScrubber::Page page{0, 7000, 700};
    std::vector<double> scrolled;
    ScrollScrubber scrubber(ui::Rect(360, 74, 40, 600), config, false,
                            [&]() -> std::optional<ScrollScrubber::Page> { return page; },
                            [&](double offset) { scrolled.push_back(offset); });
    scrubber.scrollViewDidScroll(0);
    page.offset = 100;
    scrubber.scrollViewDidScroll(100);
    EXPECT_FALSE(scrubber.visible()) << "a seventh of a page is not yet a movement";
    page.offset = 175;
    scrubber.scrollViewDidScroll(175);
    EXPECT_TRUE(scrubber.visible()) << "a quarter of a page shows the slider";
    EXPECT_EQ(scrubber.slider()->alpha(), 1);
    // Value and offset are converted through the same range, 7000 - 700 + 44 = 6344. Offset 175
    // therefore shows as about 0.028, and dragging to 0.5 below asks for 3172. Both directions
    // must use one range, or the slider would jump when let go.
    EXPECT_DOUBLE_EQ(scrubber.slider()->value(), 175 / (7000 - 700 + 44.0));
    scrubber.sliderChange(0.5);
    ASSERT_EQ(scrolled.size(), 1u);
    EXPECT_DOUBLE_EQ(scrolled[0], (7000 - 700 + 44) * 0.5);
    // Runs the loop until the slider has hidden itself, with three seconds as the limit.
    base::RunLoop::main().runUntil([&] { return !scrubber.visible(); }, std::chrono::seconds(3));
    EXPECT_FALSE(scrubber.visible()) << "it fades out once the scrolling stopped";

    // A chapter shorter than a screen: nothing to scroll, the slider at the top.
    page = {0, 300, 700};
    // 300 - 700 + 44 is negative, so the range is held at 0. The value is then 0 without dividing
    // by it, and the drag below reaches no scroll callback: the count stays at 1 from the earlier
    // drag.
    EXPECT_EQ(scrubber.scrollableHeight(), 0);
    EXPECT_EQ(scrubber.valueForCurrentOffset(), 0);
    scrubber.sliderChange(0.7);
    EXPECT_EQ(scrolled.size(), 1u);

    // The paged layout never shows it.
    config->scrollDirection = QuirebookScrollDirection::horizontal;
    page = {0, 7000, 700};
    ScrollScrubber paged(ui::Rect(), config, false, [&]() -> std::optional<ScrollScrubber::Page> { return page; },
                         {});
    // Steps of 1000 and 2000 are far past the quarter page that showed the slider in the vertical
    // layout, so it is the direction alone that keeps it hidden. No scroll callback is given, as
    // nothing is dragged here.
    for (double y : {0.0, 1000.0, 3000.0}) paged.scrollViewDidScroll(y);
    EXPECT_FALSE(paged.visible());
}

} // namespace
} // namespace corvane
