/*
 * Puts a reading screen into a window with fake web views and checks what reaches its bar, its
 * sharing hooks, its stores and its contents lists. The fixture writes a book of two chapters to
 * disk; open() builds a new screen around it and finishes the page loads by hand. Tests set the
 * configuration and stored settings first, then press bar items or call the screen, and run the
 * main loop until it is idle before they look at results. The web views answer scripts from a
 * table, so a test decides what the page seems to say. The checks on row texts and on marking
 * stored highlights need no window.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/RunLoop.h"
#include "base/UserDefaults.h"
#include "reader/center/QuirebookCenter.h"
#include "reader/center/QuirebookHighlightMarking.h"
#include "reader/marks/Highlight.h"
#include "reader/contents/PageViewController.h"
#include "reader/contents/QuirebookChapterList.h"
#include "src/reader/page/ReaderFakeWebView.h"
#include "support/TempDir.h"
#include "ui/Application.h"
#include "ui/BarButtonItem.h"
#include "ui/NavigationBar.h"
#include "ui/NavigationController.h"
#include "ui/NavigationItem.h"
#include "ui/TableView.h"
#include "ui/TableViewCell.h"
#include "ui/WebFrameView.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"

// The reading screen's bar, sharing and contents, in a window.

namespace corvane {
namespace {

namespace fs = std::filesystem;
using readertest::ReaderFakeWebView;

class QuirebookCenterBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The application is one object for the whole process, so it is reset before and after
        // each test to keep scenes and windows of one test out of the next.
        ui::Application::shared().resetForTests();
        m_scene = ui::Application::shared().connectScene();
        m_window = ui::Window::create(m_scene.get());
        m_window->setFrame(ui::Rect(0, 0, 1024, 768));
        fs::create_directories(m_folder);
        auto book = std::make_shared<QBBook>();
        book->name = "manual.epub";
        book->uniqueIdentifier = "urn:book";
        Meta title;
        // Holds angle brackets, an ampersand and quotation marks so that escaping in shared HTML
        // can be told from the plain text.
        book->metadata.titles = {"Safety <Procedures> & \"Drills\""};
        std::vector<QBTocReferencePtr> toc;
        for (int i = 1; i <= 2; ++i) {
            const std::string file = "c" + std::to_string(i) + ".xhtml";
            std::ofstream(m_folder / file) << "<html><head></head><body>" << i << "</body></html>";
            auto resource = std::make_shared<QBResource>();
            resource->id = "c" + std::to_string(i);
            resource->href = file;
            resource->fullHref = (m_folder / file).string();
            book->spine.spineReferences.push_back({true, resource});
            // The blank in front and the line end behind are there on purpose: the contents list
            // trims them, while a bookmark keeps the title as it is.
            toc.push_back(std::make_shared<QBTocReference>(" Chapter " + std::to_string(i) + "\n", resource, ""));
        }
        // The book has no nested chapters, so the tree and the flat list are the same and share
        // their entries.
        book->tableOfContents = toc;
        book->flatTableOfContents = toc;
        m_book = book;
        m_config->localizedShareChapterSubject = "Excerpts from";
        m_config->localizedShareBy = "by";
        m_config->localizedContentsTitle = "Contents";
        m_config->localizedBookmarkTitle = "Bookmarks";
    }
    void TearDown() override {
        m_window.reset();
        ui::Application::shared().resetForTests();
    }

    // Opens the book on a new screen, which takes the place of the former one in the window.
    // Without a bookmarks folder the contents have no bookmark list; a test that wants bookmarks
    // passes a folder, which is created here.
    std::shared_ptr<QuirebookCenter> open(QuirebookCenterHooks hooks = {}, fs::path bookmarks = {}) {
        if (!bookmarks.empty()) fs::create_directories(bookmarks);
        QuirebookCenterServices services;
        services.bookmarksFolder = bookmarks;
        // Handed over as a plain pointer, so the fixture's settings have to outlive the screen.
        services.defaults = &m_defaults;
        services.hooks = std::move(hooks);
        // The screen owns the view, and m_views keeps a plain pointer to it so that the test can
        // finish loads and change answers.
        services.makeWebView = [this](std::shared_ptr<ui::WebFrameView>) {
            auto view = std::make_unique<ReaderFakeWebView>();
            view->answers["getReadingTime()"] = base::Value("1");
            view->answers["getBodyText()"] = base::Value("One </p><script>x()</script>\r\n\r\nTwo");
            m_views.push_back(view.get());
            return view;
        };
        auto center = std::make_shared<QuirebookCenter>(m_config, std::move(services));
        m_navigation = std::make_shared<ui::NavigationController>(center);
        m_window->setRootViewController(m_navigation);
        m_window->makeKeyAndVisible();
        center->setupBarButtons();
        center->reloadBookPages(m_book, m_folder.parent_path().string());
        // The fake views never finish loading by themselves. m_views is not emptied between calls,
        // so this loop also visits the views of earlier screens: a test that opens a second screen
        // has to keep the first one alive, as the variable closed does.
        for (auto* view : m_views)
            if (view->isLoading()) view->finishLoad();
        base::RunLoop::main().runUntilIdle();
        return center;
    }
    std::vector<std::string> rightItems() {
        std::vector<std::string> ids;
        for (const auto& item : m_navigation->topViewController()->navigationItem().rightBarButtonItems())
            ids.push_back(item->accessibilityIdentifier());
        return ids;
    }
    // Searches the bar again on each call, so a test sees the item shown now and not one from
    // before a change. Gives null if there is no such item.
    std::shared_ptr<ui::BarButtonItem> rightItem(const std::string& id) {
        for (const auto& item : m_navigation->topViewController()->navigationItem().rightBarButtonItems())
            if (item->accessibilityIdentifier() == id) return item;
        return nullptr;
    }

    testsupport::TempDir m_tmp;
    // This and m_defaults take their paths from m_tmp, which therefore has to be declared before
    // them.
    fs::path m_folder = m_tmp.path() / "book" / "OEBPS";
    base::UserDefaults m_defaults{m_tmp.path() / "defaults.plist"};
    std::shared_ptr<QuirebookConfig> m_config = std::make_shared<QuirebookConfig>();
    std::shared_ptr<const QBBook> m_book;
    std::vector<ReaderFakeWebView*> m_views;
    std::shared_ptr<ui::WindowScene> m_scene;
    std::shared_ptr<ui::Window> m_window;
    std::shared_ptr<ui::NavigationController> m_navigation;
};

TEST_F(QuirebookCenterBarTest, ShareFollowsTheExportableFlagAndEscapesTheBooksText) {
    std::vector<QuirebookSharingProvider> shared;
    shared.reserve(2);
    QuirebookCenterHooks hooks;
    hooks.share = [&](const QuirebookSharingProvider& item, ui::ViewController&) { shared.push_back(item); };
    hooks.presentFontsMenu = [] {};
    m_config->allowSharing = false;
    auto closed = open(hooks);
    EXPECT_EQ(rightItems(), (std::vector<std::string>{"reader.fontsButton"}));
    // Called directly because the bar has no share button to press: the flag has to hold inside
    // the calls as well, not just in the choice of buttons.
    closed->shareChapterText("text");
    closed->shareHighlight("text");
    EXPECT_TRUE(shared.empty()) << "a book that is not exportable shares nothing";

    m_config->allowSharing = true;
    auto center = open(hooks);
    EXPECT_EQ(rightItems(), (std::vector<std::string>{"reader.shareButton", "reader.fontsButton"}));
    center->shareChapter();
    // The chapter's text is asked of the page, so the hook may run later than the call; the loop
    // is emptied before the count is checked.
    base::RunLoop::main().runUntilIdle();
    ASSERT_EQ(shared.size(), 1u);
    const auto& item = shared[0];
    // The subject is plain text, so the title stands in it unescaped.
    EXPECT_EQ(item.subject(), "Excerpts from \u201CSafety <Procedures> & \"Drills\"\u201D");
    ASSERT_TRUE(item.html());
    const std::string& html = *item.html();
    // Tags in the chapter's text come out as visible characters, and the blank line "\r\n\r\n"
    // between One and Two shrinks to a single break.
    EXPECT_NE(html.find("<p>One &lt;/p&gt;&lt;script&gt;x()&lt;/script&gt;<br />Two</p>"), std::string::npos) << html;
    EXPECT_NE(html.find("<b>Safety &lt;Procedures&gt; &amp; &quot;Drills&quot;</b>"), std::string::npos) << html;
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_NE(item.text().find("\u201COne </p><script>x()</script>\r\n\r\nTwo\u201D"), std::string::npos)
        << "the plain text keeps the text as it is";
}

TEST_F(QuirebookCenterBarTest, AQuoteCardIsSharedFromItsScreenOnlyForAnExportableBook) {
    std::vector<QuirebookQuoteCard> cards;
    std::vector<std::string> from;
    QuirebookCenterHooks hooks;
    hooks.shareQuote = [&](const QuirebookSharingProvider&, const QuirebookQuoteCard& card, ui::ViewController& screen) {
        cards.push_back(card);
        from.push_back(screen.typeName());
    };
    m_config->allowSharing = false;
    auto closed = open(hooks);
    closed->showQuoteShare("passage");
    EXPECT_EQ(closed->presentedViewController(), nullptr) << "a book that is not exportable shows no quote card";

    m_config->allowSharing = true;
    auto center = open(hooks);
    center->showQuoteShare("A <b>passage</b>\nof the book");
    auto* navigation = dynamic_cast<ui::NavigationController*>(center->presentedViewController());
    ASSERT_NE(navigation, nullptr);
    auto* screen = dynamic_cast<QuirebookQuoteShare*>(navigation->topViewController());
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(navigation->navigationBar().barTintColor(), ui::Color::whiteColor()) << "a day page's bar";
    EXPECT_EQ(navigation->navigationBar().tintColor(), m_config->tintColor);
    (void)screen->view();
    screen->selectBackground(2);
    screen->shareButton()->performAction();
    ASSERT_EQ(cards.size(), 1u);
    // Tags are taken out and the line end is dropped with no blank in its place, so "passage" and
    // "of" run together.
    EXPECT_EQ(cards[0].quote, "A passageof the book");
    EXPECT_EQ(cards[0].background.fillColor, QuirebookQuoteShare::backgrounds(*m_config, 0)[2].fillColor);
    // The hook receives the quote screen and not the reading screen beneath it, so whatever it
    // presents belongs on the screen in front.
    EXPECT_EQ(from, (std::vector<std::string>{"QuirebookQuoteShare"}));
}

TEST_F(QuirebookCenterBarTest, AColourOnTheSelectionBarKeepsTheSelectionAsAHighlight) {
    m_config->highlightStoreConfiguration = {(m_tmp.path() / "highlights.sqlite").string(), 0};
    auto center = open();
    ASSERT_TRUE(center->currentPage());
    // The cast holds because makeWebView in open() creates no other kind of view.
    auto* view = static_cast<ReaderFakeWebView*>(center->currentPage()->webView());
    // An id with a regular expression's characters matches only itself.
    view->answers["(function () { var made = highlightString("] = base::Value(
        "4\n7\nhl-[1]+\n<html><body>One <highlight id=\"hl-[1]\" onclick=\"callHighlightURL(this);\" class=\"highlight-blue\">a</highlight>"
        " <highlight id=\"hl-[1]+\" onclick=\"callHighlightURL(this);\" class=\"highlight-green\">two</highlight>"
        " three</body></html>");
    // The answer set above has four parts divided by line ends: start offset 4, end offset 7, the
    // new id and the page's HTML. The passage is cut from the element with that id. Used as a
    // pattern, hl-[1]+ would match "hl-1" but not itself, so the id has to be taken literally.
    center->highlightSelection(*center->currentPage(), "highlight-green");
    base::RunLoop::main().runUntilIdle();
    auto kept = Highlight::findWithId(*m_config, "hl-[1]+");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->content, "two");
    EXPECT_EQ(kept->type, static_cast<std::int64_t>(HighlightStyle::green));
    // Highlights go by the file name without its extension, "manual.epub" giving "manual", whereas
    // a bookmark carries the unique identifier "urn:book".
    EXPECT_EQ(kept->bookId, "manual");
    EXPECT_EQ(kept->page, 1);
    EXPECT_EQ(kept->startOffset, 4);
    EXPECT_EQ(kept->endOffset, 7);

    // A store that cannot be written takes the highlight off the page again.
    m_config->highlightStoreConfiguration = {(m_tmp.path() / "missing" / "folder" / "h.sqlite").string(), 0};
    // Forgets the scripts of the first highlight, so that the removal found below can only come
    // from the failed save.
    view->scripts.clear();
    center->highlightSelection(*center->currentPage(), "highlight-green");
    base::RunLoop::main().runUntilIdle();
    EXPECT_NE(std::find(view->scripts.begin(), view->scripts.end(), "removeHighlightById(\"hl-[1]+\")"),
              view->scripts.end());
    // Nothing selected: nothing is read or kept.
    view->answers["(function () { var made = highlightString("] = base::Value("");
    view->scripts.clear();
    center->highlightSelection(*center->currentPage(), "highlight-green");
    base::RunLoop::main().runUntilIdle();
    // The one script is the attempt to highlight. A second would mean that the screen went on
    // although nothing was selected.
    EXPECT_EQ(view->scripts.size(), 1u);
}

TEST_F(QuirebookCenterBarTest, TheBookmarkButtonAddsAndRemovesTheChaptersBookmark) {
    auto center = open({}, m_tmp.path() / "reader");
    ASSERT_TRUE(rightItem("reader.bookmarkButton"));
    EXPECT_EQ(rightItem("reader.bookmarkButton")->image()->name(), "bookmarkIcon");
    rightItem("reader.bookmarkButton")->performAction();
    // Belongs to the screen, so the pointer is good only as long as center is held.
    auto* manager = center->bookmarkManager();
    ASSERT_NE(manager, nullptr);
    auto marks = manager->bookmarks();
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].bookID, "urn:book");
    EXPECT_EQ(marks[0].page, 1);
    EXPECT_EQ(marks[0].title, " Chapter 1\n");
    EXPECT_TRUE(fs::exists(m_tmp.path() / "reader" / "manual-bookmark.json"));
    // The picture tells the state: filled once the current chapter has a bookmark, and plain again
    // after the second press.
    EXPECT_EQ(rightItem("reader.bookmarkButton")->image()->name(), "bookmarkFilledIcon");
    rightItem("reader.bookmarkButton")->performAction();
    EXPECT_TRUE(manager->bookmarks().empty());
    EXPECT_EQ(rightItem("reader.bookmarkButton")->image()->name(), "bookmarkIcon");
}

TEST_F(QuirebookCenterBarTest, TheContentsOpenOnAStoredListWithinRangeAndAPickMovesTheBook) {
    // A stored choice of a list the pager does not have opens the contents.
    QuirebookSettings(m_defaults, std::nullopt).setCurrentTOCMenu(1);
    auto center = open();
    auto& left = m_navigation->topViewController()->navigationItem().leftBarButtonItems();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]->accessibilityIdentifier(), "reader.contentsButton");
    left[0]->performAction();
    auto* navigation = dynamic_cast<ui::NavigationController*>(center->presentedViewController());
    ASSERT_NE(navigation, nullptr);
    auto* pager = dynamic_cast<PageViewController*>(navigation->topViewController());
    ASSERT_NE(pager, nullptr);
    (void)pager->view();
    // The stored choice 1 means the second list, but there is only one here, so the pager falls
    // back to 0.
    EXPECT_EQ(pager->index(), 0);
    EXPECT_EQ(pager->segmentedControl(), nullptr) << "no bookmark list, no segments";
    EXPECT_EQ(pager->viewControllerTwo, nullptr);
    auto list = std::dynamic_pointer_cast<QuirebookChapterList>(pager->viewControllerOne);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->tocItems().size(), 2u);
    EXPECT_EQ(list->tableView()->cellForRowAtIndexPath({0, 1})->textLabel().text(), "Chapter 2");

    // Calls the list as the table does when a row is tapped; row 1 is the second chapter.
    list->tableViewDidSelectRowAtIndexPath(*list->tableView(), {0, 1});
    base::RunLoop::main().runUntilIdle();
    // Moving to another chapter can start new page loads. The loop runs before this so that they
    // begin, and after it so that their completion is handled.
    for (auto* view : m_views)
        if (view->isLoading()) view->finishLoad();
    base::RunLoop::main().runUntilIdle();
    // The index counts from zero and the page number from one, so the second chapter is 1 in the
    // one and 2 in the other.
    EXPECT_EQ(center->currentIndex(), 1);
    EXPECT_EQ(center->currentPageNumber(), 2);
    EXPECT_EQ(center->presentedViewController(), nullptr);
}

TEST(QuirebookChapterListTest, RowsShowTheTrimmedTitleAndTheOverlaysDuration) {
    auto book = std::make_shared<QBBook>();
    auto narrated = std::make_shared<QBResource>();
    narrated->mediaOverlay = "o1";
    auto longer = std::make_shared<QBResource>();
    longer->mediaOverlay = "o2";
    // The refines values carry a "#" that the resources' overlay ids do not, so rowText has to
    // join "o1" to "#o1" to find a duration.
    for (const auto& [id, value] : {std::pair<std::string, std::string>{"#o1", "0:01:30"}, {"#o2", "2:00:05"}}) {
        Meta meta;
        meta.property = "media:duration";
        meta.refines = id;
        meta.value = value;
        book->metadata.metaAttributes.push_back(meta);
    }
    QuirebookChapterList list(nullptr, book, false, {});
    EXPECT_EQ(list.rowText(QBTocReference("  Fire\n", narrated, "")), "Fire - 01:30");
    // Hours are folded into the minutes: 2:00:05 is 2 * 60 + 0 = 120 minutes and 5 seconds, shown
    // as "120:05".
    EXPECT_EQ(list.rowText(QBTocReference("Long", longer, "")), "Long - 120:05");
    // A chapter without an overlay shows its title alone, without the dash.
    EXPECT_EQ(list.rowText(QBTocReference("Plain", std::make_shared<QBResource>(), "")), "Plain");
}

} // namespace
} // namespace corvane

namespace corvane {
namespace {

TEST_F(QuirebookCenterBarTest, WithBookmarksTheContentsOpenOnTheListLastChosen) {
    // The same stored choice as in the test without bookmarks, but here the second list exists and
    // the choice is kept.
    QuirebookSettings(m_defaults, std::nullopt).setCurrentTOCMenu(1);
    auto center = open({}, m_tmp.path() / "reader");
    m_navigation->topViewController()->navigationItem().leftBarButtonItems()[0]->performAction();
    auto* navigation = dynamic_cast<ui::NavigationController*>(center->presentedViewController());
    ASSERT_NE(navigation, nullptr);
    auto* pager = dynamic_cast<PageViewController*>(navigation->topViewController());
    ASSERT_NE(pager, nullptr);
    (void)pager->view();
    ASSERT_NE(pager->segmentedControl(), nullptr);
    EXPECT_EQ(pager->index(), 1);
    EXPECT_TRUE(std::dynamic_pointer_cast<QuirebookBookmarkList>(pager->viewControllerTwo));
    pager->didSwitchMenu(0);
    // Read through a new settings object on the same defaults, which shows that the switch was
    // stored and not just remembered by the pager.
    EXPECT_EQ(QuirebookSettings(m_defaults, std::nullopt).currentTOCMenu(), 0);
}

TEST(QuirebookHighlightMarkingTest, StoredHighlightsReplaceTheirTextOnlyWhereTheirContextStillIs) {
    auto make = [](std::string id, std::string pre, std::string content, std::string post, std::int64_t type,
                   std::optional<std::string> note) {
        Highlight h;
        h.highlightId = std::move(id);
        h.contentPre = std::move(pre);
        h.content = std::move(content);
        h.contentPost = std::move(post);
        h.type = type;
        h.noteForHighlight = std::move(note);
        return h;
    };
    // The four bytes form one character ahead of the passages. Counts in bytes and in characters
    // differ from there on, so a mix of the two would put the marks in the wrong place.
    const std::string html = "<p>\xF0\x9F\x9B\xAB Brace for impact. Heads down. Stay down.</p>";
    // The word "down" stands twice in the text; "Heads " before it and ". Stay" after it pick the
    // first. The highlight "gone" has no matching place and is left out without disturbing the
    // others.
    const auto marked = QuirebookHighlightMarking::htmlMarkingHighlights(
        html, {make("a\"b", "Brace ", "for impact", ".", 1, std::nullopt),
               make("n1", "Heads ", "down", ". Stay", 3, "check"), make("gone", "Not ", "there", "", 0, std::nullopt)});
    // The quotation mark in the id is escaped so that it cannot end the attribute. The highlight
    // with a note calls a different handler from the one without, and the types 1 and 3 become the
    // green and pink classes.
    EXPECT_EQ(marked,
              "<p>\xF0\x9F\x9B\xAB Brace <highlight id=\"a&quot;b\" onclick=\"callHighlightURL(this);\" "
              "class=\"highlight-green\">for impact</highlight>. Heads <highlight id=\"n1\" "
              "onclick=\"callHighlightWithNoteURL(this);\" class=\"highlight-pink\">down</highlight>. Stay down.</p>");
}

} // namespace
} // namespace corvane
