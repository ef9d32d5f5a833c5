/*
 * Exercises a reader page that writes chapter HTML to a file, loads it into a web view and decides
 * every navigation the view asks about. navigate() hands a URL straight to the page's decision,
 * and RecordingDelegate shows which call came out of it: a menu, a tap, a swipe, a chapter change,
 * a web link or an offer to open. In the other direction, ReaderFakeWebView records the scripts
 * and loads the page sends to its view. A page must be attached to a config, a book and the book's
 * folder first, which makePage() does.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/RunLoop.h"
#include "reader/page/QuirebookPage.h"
#include "src/reader/page/ReaderFakeWebView.h"
#include "support/TempDir.h"
#include "ui/WebFrameView.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using readertest::ReaderFakeWebView;
using Policy = web::NavigationActionPolicy;

// Each callback adds to its own list or counter, so a test can check the order and number of
// calls, and an empty list proves that nothing was passed on.
struct RecordingDelegate : QuirebookPageDelegate {
    void pageDidLoad(QuirebookPage&) override { ++loads; }
    // A fixed chapter, which the audio test expects to see joined to the fragment it asks for.
    std::optional<std::string> currentChapterHref() const override { return "text/chapter1.xhtml"; }
    void playFragment(const std::string& id, const std::string& href) override { played.push_back(id + "|" + href); }
    void showHighlightMenu(QuirebookPage&, ui::Rect rect, bool withNote) override {
        menus.push_back(rect);
        notes.push_back(withNote);
    }
    void goToChapterFile(const std::string& path, const std::string& fragment) override {
        chapters.push_back(path + "#" + fragment);
    }
    void openWebLink(const std::string& url) override { web.push_back(url); }
    void confirmOpenLink(const std::string& url) override { confirmed.push_back(url); }
    void toggleBars() override { ++toggles; }
    void pageTapAt(QuirebookPage&, double x, double width) override { taps.push_back({x, width}); }
    void pageSwipe(QuirebookPage&, bool towardLeft) override { swipes.push_back(towardLeft); }
    std::vector<bool> swipes;

    int loads = 0;
    int toggles = 0;
    std::vector<std::string> played, chapters, web, confirmed;
    std::vector<ui::Rect> menus;
    std::vector<bool> notes;
    std::vector<std::pair<double, double>> taps;
};

class QuirebookPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The chapter folder has to exist on disk, because a page writes its content file into the
        // folder it is given.
        fs::create_directories(m_book / "OEBPS" / "text");
        std::ofstream(m_book / "OEBPS" / "text" / "chapter1.xhtml") << "<html><body>one</body></html>";
        m_config->shouldHideNavigationOnTap = true;
        m_page = makePage();
    }

    std::shared_ptr<QuirebookPage> makePage() {
        // The page takes ownership of the view, so tests reach the fake again through viewOf().
        auto view = std::make_unique<ReaderFakeWebView>();
        auto page = std::make_shared<QuirebookPage>(ui::Rect(0, 0, 400, 700), nullptr, std::move(view));
        page->attach({m_config, std::make_shared<QBBook>(), m_book.string()}, m_delegate);
        return page;
    }
    // The cast is valid only for pages from makePage(), which always puts a ReaderFakeWebView
    // inside.
    ReaderFakeWebView& viewOf(QuirebookPage& page) { return static_cast<ReaderFakeWebView&>(*page.webView()); }

    // The default type stands for a tap on a link. Tests pass Other for navigations that do not
    // come from such a tap.
    Policy navigate(const std::string& url, web::NavigationType type = web::NavigationType::LinkActivated) {
        web::NavigationAction action;
        action.url = url;
        action.navigationType = type;
        return m_page->decideNavigation(action);
    }

    testsupport::TempDir m_tmp;
    // Initialised from m_tmp, so it must stay declared after it.
    fs::path m_book = m_tmp.path() / "book";
    std::shared_ptr<QuirebookConfig> m_config = std::make_shared<QuirebookConfig>();
    std::shared_ptr<RecordingDelegate> m_delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<QuirebookPage> m_page;
};

TEST_F(QuirebookPageTest, HighlightLinksShowTheMenuAtTheRectangleOfEitherScheme) {
    // "{{10, 20}, {100, 30}}", percent-encoded as the page script writes it.
    const std::string rect = "%7B%7B10%2C%2020%7D%2C%20%7B100%2C%2030%7D%7D";
    EXPECT_EQ(navigate("highlight://" + rect), Policy::Cancel);
    EXPECT_EQ(navigate("highlight-with-note://" + rect), Policy::Cancel);
    ASSERT_EQ(m_delegate->menus.size(), 2u);
    for (const auto& shown : m_delegate->menus) {
        EXPECT_EQ(shown.x(), 10);
        EXPECT_EQ(shown.y(), 20);
        EXPECT_EQ(shown.width(), 100);
        EXPECT_EQ(shown.height(), 30);
    }
    // The scheme alone decides the flag: false for highlight, true for highlight-with-note. The
    // rectangle is read the same way for both.
    EXPECT_EQ(m_delegate->notes, (std::vector<bool>{false, true}));
    EXPECT_TRUE(m_page->menuIsVisible());
    EXPECT_FALSE(m_page->shouldShowBar());
    // Undecodable or malformed rectangles are refused without a menu.
    EXPECT_EQ(navigate("highlight://%ZZ"), Policy::Cancel);
    // The escapes here are valid and decode to "{{1,2}", which has no size part, so this one fails
    // in parsing where "%ZZ" already fails in decoding.
    EXPECT_EQ(navigate("highlight://%7B%7B1%2C2%7D"), Policy::Cancel);
    EXPECT_EQ(m_delegate->menus.size(), 2u);
}

TEST_F(QuirebookPageTest, ATapAfterAHighlightLeavesTheBarsAndTheNextTogglesThem) {
    // Decodes to "{{1,2},{3,4}}"; the spaces between the numbers are optional.
    navigate("highlight://%7B%7B1%2C2%7D%2C%7B3%2C4%7D%7D");
    // The argument is the text selected in the page, empty for none. The first tap after a
    // highlight only sets shouldShowBar() back to true, and the second one toggles.
    m_page->handleTap(std::string());
    EXPECT_EQ(m_delegate->toggles, 0);
    EXPECT_TRUE(m_page->shouldShowBar());
    m_page->handleTap(std::string());
    EXPECT_EQ(m_delegate->toggles, 1);
    // A selection in the page leaves the bars alone.
    m_page->handleTap(std::string("some words"));
    EXPECT_EQ(m_delegate->toggles, 1);
}

TEST_F(QuirebookPageTest, TapsOnTheTextReachTheScreenWithTheirPlace) {
    // The form is x, a slash, then the width. A width of 0, an x that is no number and a missing
    // width are all dropped, yet still cancelled so that the view never tries to load such a URL.
    for (const char* url : {"page-tap://350/400", "page-tap://1/0", "page-tap://a/400", "page-tap://5"})
        EXPECT_EQ(navigate(url, web::NavigationType::Other), Policy::Cancel) << url;
    EXPECT_EQ(m_delegate->taps, (std::vector<std::pair<double, double>>{{350, 400}}));
}

TEST_F(QuirebookPageTest, SwipesReachTheScreenWithTheirDirectionOnly) {
    // The direction must match exactly: "leftx" is not taken for left. Unknown or empty directions
    // are cancelled without a call.
    for (const char* url : {"page-swipe://left", "page-swipe://right", "page-swipe://up", "page-swipe://leftx",
                            "page-swipe://", "page-swipe:"})
        EXPECT_EQ(navigate(url, web::NavigationType::Other), Policy::Cancel) << url;
    // True means toward the left.
    EXPECT_EQ(m_delegate->swipes, (std::vector<bool>{true, false}));
}

TEST_F(QuirebookPageTest, PlayAudioPlaysTheFragmentOfTheCurrentChapter) {
    EXPECT_EQ(navigate("play-audio://id123", web::NavigationType::Other), Policy::Cancel);
    EXPECT_EQ(m_delegate->played, (std::vector<std::string>{"id123|text/chapter1.xhtml"}));
}

TEST_F(QuirebookPageTest, LinksGoToTheBookOrAreOfferedToTheCrew) {
    const std::string folder = (m_book / "OEBPS" / "text").string();
    // The page must load first, since its content file, and so its own URL, is known only
    // afterwards.
    m_page->loadChapterHTML("<html><body>one</body></html>", folder);
    const std::string own = "file://" + m_page->contentFile();
    struct Case {
        std::string url;
        web::NavigationType type;
        Policy expected;
    };
    // Only the page's own file may load in the view. chapter2.xhtml was never created, so the
    // delegate gets it by its place inside the book, without a check that it exists. The two files
    // outside the book reach no delegate list at all, and neither does the http address, because
    // its navigation is not a tap.
    const Case cases[] = {
        {own, web::NavigationType::Other, Policy::Allow},                              // the page's own load
        {"file://" + folder + "/chapter2.xhtml#part", web::NavigationType::LinkActivated, Policy::Cancel},
        {"file://" + m_tmp.path().string() + "/secret.txt", web::NavigationType::LinkActivated, Policy::Cancel},
        {"file:///etc/passwd", web::NavigationType::LinkActivated, Policy::Cancel},
        {"https://example.com/a", web::NavigationType::LinkActivated, Policy::Cancel},
        {"http://example.com/b", web::NavigationType::Other, Policy::Cancel},
        {"corvane://config?server=evil", web::NavigationType::LinkActivated, Policy::Cancel},
        {"mailto:crew@example.com", web::NavigationType::LinkActivated, Policy::Cancel},
        {"javascript:alert(1)", web::NavigationType::LinkActivated, Policy::Cancel},
    };
    for (const auto& c : cases) EXPECT_EQ(navigate(c.url, c.type), c.expected) << c.url;
    EXPECT_EQ(m_delegate->chapters, (std::vector<std::string>{folder + "/chapter2.xhtml#part"}));
    // Only the crew's tap on a web link opens the reader's browser.
    EXPECT_EQ(m_delegate->web, (std::vector<std::string>{"https://example.com/a"}));
    // The app's own links and other schemes are only offered.
    EXPECT_EQ(m_delegate->confirmed, (std::vector<std::string>{"corvane://config?server=evil", "mailto:crew@example.com",
                                                               "javascript:alert(1)"}));
}

TEST_F(QuirebookPageTest, AnAnchorOfThePageItselfScrollsThereWithTheAnchorAsALiteral) {
    // With vertical scrolling the anchor's offset is applied to y, which gives the scroll to (0,
    // 120) checked at the end.
    m_config->scrollDirection = QuirebookScrollDirection::vertical;
    m_page->loadChapterHTML("<html></html>", (m_book / "OEBPS" / "text").string());
    auto& view = viewOf(*m_page);
    // The fake gives this answer to any script beginning with the key. It is text, so the page has
    // to turn "120" into a number.
    view.answers["getAnchorOffset("] = base::Value("120");
    EXPECT_EQ(navigate("file://" + m_page->contentFile() + "#x%22%29%3B%3C%2Fscript%3E"), Policy::Cancel);
    ASSERT_FALSE(view.scripts.empty());
    // The fragment decodes to x");</script>. Its quote must come out escaped and its "</" as
    // "<\/", or the anchor could end the string, or a script element around it, early.
    EXPECT_EQ(view.scripts.back(), R"(getAnchorOffset("x\");<\/script>", false))")
        << "the anchor must be one string literal";
    ASSERT_FALSE(view.scrolls.empty());
    EXPECT_EQ(view.scrolls.back(), (std::pair<double, double>{0, 120}));
}

TEST_F(QuirebookPageTest, ClickListenersGetTheDecodedContentAndTheWholePoint) {
    std::vector<std::string> got;
    ClassBasedOnClickListener listener;
    listener.schemeName = "note";
    listener.querySelector = "a[data-note='x\"y']";
    listener.attributeName = "data-note";
    listener.onClickAction = [&](const std::optional<std::string>& value, ui::Point p) {
        got.push_back(value.value_or("<none>") + "@" + std::to_string(int(p.x)) + "," + std::to_string(int(p.y)));
    };
    // Set after the page was attached: the page shares this config, so the listener counts from
    // the next navigation on.
    m_config->classBasedOnClickListeners = {listener};
    EXPECT_EQ(navigate("note://abc%20d/clientX=12&clientY=-3", web::NavigationType::Other), Policy::Cancel);
    // A coordinate of 1.5 is not a whole number, so the action is not run, though the navigation
    // is still cancelled.
    EXPECT_EQ(navigate("note://abc/clientX=1.5&clientY=2", web::NavigationType::Other), Policy::Cancel);
    EXPECT_EQ(got, (std::vector<std::string>{"abc d@12,-3"}));

    // The listener reaches the page script with its selector as a literal.
    m_page->loadChapterHTML("<html></html>", (m_book / "OEBPS" / "text").string());
    auto& view = viewOf(*m_page);
    // The listeners are sent once the load has finished, so the script check has to come after
    // this call.
    view.finishLoad();
    EXPECT_TRUE(view.scriptCalled(R"(addClassBasedOnClickListener("note", "a[data-note='x\"y']", "data-note", "false"))"));
}

TEST_F(QuirebookPageTest, PagesOfOneFolderLoadTheirOwnFilesInsideTheBook) {
    const std::string folder = (m_book / "OEBPS" / "text").string();
    auto other = makePage();
    m_page->loadChapterHTML("<html><body>first</body></html>", folder);
    other->loadChapterHTML("<html><body>second</body></html>", folder);
    // Two pages may show chapters from one folder at the same time. With a shared file name the
    // second load would overwrite the first page's content.
    ASSERT_NE(m_page->contentFile(), other->contentFile());
    auto read = [](const std::string& file) {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(read(m_page->contentFile()), "<html><body>first</body></html>");
    EXPECT_EQ(read(other->contentFile()), "<html><body>second</body></html>");
    EXPECT_EQ(fs::path(m_page->contentFile()).parent_path(), fs::path(folder));
    // Read access is the book folder, not the folders above it.
    EXPECT_EQ(viewOf(*m_page).readAccessFolders, (std::vector<std::string>{m_book.string()}));

    // A folder outside the book loads nothing.
    auto& view = viewOf(*other);
    other->loadChapterHTML("<html></html>", m_tmp.path().string());
    // This names the same parent folder through a path that begins with the book's own, so
    // comparing prefixes without resolving ".." would let it in.
    other->loadChapterHTML("<html></html>", (m_book / ".." ).string());
    // The one load is that of the second chapter above.
    EXPECT_EQ(view.loadedFiles.size(), 1u);

    // A page that goes takes its file with it.
    const std::string file = other->contentFile();
    // Drops the last reference to the page. The path was copied beforehand, and view refers into
    // the destroyed page, so it can't be used from here on.
    other.reset();
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(QuirebookPageTest, ALoadedPageIsReportedOnceItsDocumentAnswered) {
    m_page->loadChapterHTML("<html></html>", (m_book / "OEBPS" / "text").string());
    auto& view = viewOf(*m_page);
    // The fake has already run the load's completion by now, so the page must be waiting for the
    // loading state to end rather than for that call.
    EXPECT_EQ(m_delegate->loads, 0);
    view.finishLoad();
    EXPECT_EQ(m_delegate->loads, 1);
    EXPECT_TRUE(view.scriptCalled("wrappingSentencesWithinPTags()"));
    EXPECT_TRUE(view.scriptCalled("setMediaOverlayStyleColors(\"#"));
}

TEST_F(QuirebookPageTest, TheMarkedFragmentUsesTheBooksClassAsALiteral) {
    auto book = std::make_shared<QBBook>();
    Meta meta;
    meta.property = "media:active-class";
    meta.value = "-x-\"playing\"";
    book->metadata.metaAttributes.push_back(meta);
    // Attaching again gives the page a book with metadata, in place of the empty one from
    // makePage().
    m_page->attach({m_config, book, m_book.string()}, m_delegate);
    // The id tries to close a single-quoted string. The script uses double quotes, so it stays one
    // literal and its single quotes need no escape.
    m_page->markMediaOverlayFragment("id1');alert('");
    EXPECT_EQ(viewOf(*m_page).scripts.back(), R"(audioMarkID("-x-\"playing\"", "id1');alert('"))");
    const auto before = viewOf(*m_page).scripts.size();
    m_page->endMediaOverlayPlayback();
    EXPECT_EQ(viewOf(*m_page).scripts.size(), before) << "no playback class, nothing to take off";
}

// A book that names both classes: the fragment read takes the active one,
// the document the playback one, until playback ends.
TEST_F(QuirebookPageTest, TheFragmentAndTheDocumentTakeTheirOwnClasses) {
    auto book = std::make_shared<QBBook>();
    Meta playback;
    playback.property = "media:playback-active-class";
    playback.value = "-book-playing";
    Meta active;
    active.property = "media:active-class";
    active.value = "-book-active";
    // The playback class comes first, so the choice has to follow the property name and not the
    // position in the list.
    book->metadata.metaAttributes = {playback, active};
    m_page->attach({m_config, book, m_book.string()}, m_delegate);
    m_page->markMediaOverlayFragment("p1");
    // The active class is the first argument and the playback class a third one, which is left out
    // when the book names none, as in the test before.
    EXPECT_EQ(viewOf(*m_page).scripts.back(), R"(audioMarkID("-book-active", "p1", "-book-playing"))");
    m_page->endMediaOverlayPlayback();
    EXPECT_EQ(viewOf(*m_page).scripts.back(), R"(audioPlaybackEnded("-book-playing"))");
}

TEST(QuirebookPageParsing, RectanglesAndClickPoints) {
    struct RectCase {
        const char* text;
        std::optional<ui::Rect> expected;
    };
    // Spaces are optional, and signs and fractions are accepted, but there must be two pairs of
    // finite numbers. The inf and nan row matters because common number parsers accept those
    // words.
    const RectCase rects[] = {
        {"{{10, 20}, {100, 30}}", ui::Rect(10, 20, 100, 30)},
        {"{{-1.5,2},{3,4.25}}", ui::Rect(-1.5, 2, 3, 4.25)},
        {"{{1, 2}, {3}}", std::nullopt},
        {"{{a, 2}, {3, 4}}", std::nullopt},
        {"{{inf, 2}, {3, nan}}", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : rects) {
        auto got = QuirebookPage::rectFromString(c.text);
        // An assertion, so that the reads of both optionals below happen only when both hold a
        // rectangle.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
        if (got) {
            EXPECT_EQ(got->origin, c.expected->origin) << c.text;
        }
    }
    struct PointCase {
        const char* text;
        std::optional<ui::Point> expected;
    };
    // Both coordinates must be whole numbers with an optional sign, and nothing may follow them.
    // The 20-digit value exceeds 64 bits and must be refused instead of wrapping round.
    const PointCase points[] = {
        {"/clientX=12&clientY=-3", ui::Point{12, -3}},
        {"/clientX=+4&clientY=5", ui::Point{4, 5}},
        {"/clientX=1.5&clientY=2", std::nullopt},
        {"/clientX=1&clientY=2&z=3", std::nullopt},
        {"/clientX=99999999999999999999&clientY=1", std::nullopt},
    };
    for (const auto& c : points) EXPECT_EQ(QuirebookPage::clickPoint(c.text), c.expected) << c.text;
}

} // namespace
} // namespace corvane
