#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reader/book/QBBook.h"
#include "reader/book/QuirebookBookmark.h"
#include "reader/config/QuirebookConfig.h"
#include "reader/contents/QuirebookChapterList.h"
#include "reader/marks/Highlight.h"
#include "reader/marks/QuirebookBookmarkList.h"
#include "reader/marks/QuirebookBookmarkManager.h"
#include "reader/share/QuirebookQuoteShare.h"
#include "reader/share/QuirebookSharingProvider.h"
#include "reader/page/QuirebookPage.h"
#include "reader/state/QuirebookSettings.h"
#include "reader/web/QuirebookScript.h"
#include "ui/ViewController.h"
#include "ui/WindowScene.h"

namespace base {
class ObserverToken;
class UserDefaults;
}
namespace ui {
class BarButtonItem;
class WebFrameView;
}

namespace corvane {

class QuirebookPageIndicator;
class ScrollScrubber;
class QuirebookPage;

// The direction of the last scroll movement.
enum class ScrollDirection : int { none = 0, right = 1, left = 2, up = 3, down = 4 };

// Told of what the reading screen shows. Every operation is optional.
class QuirebookCenterDelegate {
public:
    virtual ~QuirebookCenterDelegate() = default;
    virtual void pageDidAppear(QuirebookPage&) {}
    // May replace the HTML of a chapter before its page loads it.
    virtual std::optional<std::string> htmlContentForPage(QuirebookPage&, const std::string& /*html*/) {
        return std::nullopt;
    }
    virtual void pageItemChanged(std::optional<int> /*pageItem*/) {}
};

// The open book's menus that belong to other screens of the reader: the
// player, the fonts menu and the share sheet. Handed in by the container;
// each missing hook leaves its button or action out.
struct QuirebookCenterHooks {
    std::function<void(const std::string& fragmentId, const std::string& href)> playFragment;
    std::function<void()> presentFontsMenu;
    std::function<void()> presentPlayerMenu;
    std::function<void(const QuirebookSharingProvider& item, ui::ViewController& from)> share;
    // The quote card chosen on the quote screen, with its text.
    std::function<void(const QuirebookSharingProvider& item, const QuirebookQuoteCard& card, ui::ViewController& from)>
        shareQuote;
    // The app's day or night theme switched: `block` runs after each switch
    // while the token lives. The reader's own lists re-colour on it.
    std::function<base::ObserverToken(std::function<void()> block)> observeColorSchemeChanges;
};

// What the reading screen is handed by its container.
struct QuirebookCenterServices {
    // Makes the web view of one chapter page, shown in `frame`.
    std::function<std::unique_ptr<web::WebView>(std::shared_ptr<ui::WebFrameView> frame)> makeWebView;
    QuirebookScripts scripts;
    // Where the reader's settings and the books' positions are kept; none:
    // the defaults, nothing stored.
    base::UserDefaults* defaults = nullptr;
    // The reader's folder, where each book keeps its bookmark file; empty:
    // no bookmarks.
    std::filesystem::path bookmarksFolder;
    // Where bookmark changes are announced; none: the default centre.
    base::NotificationCenter* notificationCenter = nullptr;
    QuirebookCenterHooks hooks;
};

// The reading screen of one open book: the chapters of the reading order
// as a collection of chapter pages, one reader web view for the chapter on
// screen and a small pool of pages kept for the chapters last shown, so a
// turn back is at once. Inside a chapter the page scrolls by screen pages
// (page items); the screen follows the page's scroll mirror to show the
// pages and minutes left and to save the reading position.
class QuirebookCenter : public ui::ViewController,
                        public QuirebookPageDelegate,
                        public QuirebookChapterListDelegate,
                        public QuirebookBookmarkListTarget {
public:
    // How many chapter pages (each with its web view) are kept.
    static constexpr std::size_t kPagePoolSize = 2;

    QuirebookCenter(std::shared_ptr<QuirebookConfig> config, QuirebookCenterServices services);
    ~QuirebookCenter() override;
    const char* typeName() const override { return "QuirebookCenter"; }

    void setDelegate(std::weak_ptr<QuirebookCenterDelegate> delegate) { m_delegate = std::move(delegate); }

    // Shows the parsed book; `bookFolder` is the folder its pages may read.
    void reloadBookPages(std::shared_ptr<const QBBook> book, std::string bookFolder);

    const std::shared_ptr<QuirebookConfig>& readerConfig() const { return m_config; }
    const std::shared_ptr<const QBBook>& book() const { return m_book; }
    int totalPages() const override { return m_totalPages; }
    void changeToPageIndexFromBookmark(int index) override;
    // The open book's bookmarks, made on first use; none without a folder
    // or for a book whose file name gives no plain name.
    QuirebookBookmarkManager* bookmarkManager();
    int currentPageNumber() const { return m_currentPageNumber; }
    int previousPageNumber() const { return m_previousPageNumber; }
    int nextPageNumber() const { return m_nextPageNumber; }
    QuirebookPage* currentPage() const { return m_currentPage.get(); }
    bool isReaderReady() const { return m_ready; }
    QuirebookPageIndicator* pageIndicator() const { return m_pageIndicator.get(); }
    ScrollScrubber* scrollScrubber() const { return m_scrollScrubber.get(); }
    ScrollDirection pageScrollDirection() const { return m_pageScrollDirection; }
    const std::vector<std::shared_ptr<QuirebookPage>>& pagePool() const { return m_pool; }

    // 1-based screen page of an offset into a chapter of screen pages of
    // `length`: ⌊offset / length⌋ + 1; 0 for a length of 0.
    static int pageNumberForOffset(double offset, double length);
    std::optional<int> currentPageItemNumber() const;
    float currentPageProgress() const;
    double bookProgress() const;

    void refreshCurrentPage(QuirebookPage* page = nullptr, std::function<void()> completion = {});
    void refreshPageIndicator(QuirebookPage* page);
    // The 0-based chapter on screen.
    int currentIndex() const { return m_visibleIndex; }

    // Navigation. Chapters are numbered from 1; indexes from 0.
    void scrollToChapter(int index, bool animated, std::function<void()> completion);
    bool isValidChapterIndex(int index) const { return index >= 0 && index < m_totalPages; }
    void goToPage(int number, const std::string& fragment, bool animated, std::function<void()> completion);
    void goToPage(int number, bool animated, std::function<void()> completion);
    void goToHref(const std::string& href, bool animated, std::function<void()> completion);
    void goToHref(const std::string& href, int pageItem, bool animated);
    void goToHrefMarkingAudio(const std::string& href, const std::string& markId);
    void goToNextChapter(std::function<void()> completion);
    void goToPreviousChapter(std::function<void()> completion);
    bool isOnLastChapter() const { return m_currentPageNumber == m_nextPageNumber; }
    // Screen pages inside the chapter; each completion runs once.
    void nextPageItem(std::function<void()> completion = {});
    void previousPageItem(std::function<void()> completion = {});
    void lastPageItem(bool animated, std::function<void()> completion = {});
    void goToPageItem(int item, bool animated, std::function<void()> completion = {});
    int chapterIndexForTocReference(const QBTocReference& reference) const;
    int chapterIndexForHref(const std::string& href) const;
    QBResourcePtr currentChapterResource() const;
    std::optional<std::string> currentChapterName() const;
    // A contents entry chosen: its chapter now, its anchor once the list has gone.
    void chapterListDidSelect(const QBTocReferencePtr& reference);
    void chapterListDidDismiss();
    void chapterListDidSelect(QuirebookChapterList&, const QBTocReferencePtr& reference) override {
        chapterListDidSelect(reference);
    }
    void chapterListDidDismiss(QuirebookChapterList&) override { chapterListDidDismiss(); }
    int currentChapterNumber() const override { return m_currentPageNumber; }

    // The bar: contents on the left; share, audio, bookmark and fonts on the
    // right (the first at the right edge), each only where it can act.
    void setupBarButtons();
    void presentChapterList();
    void bookmarkButtonAction();
    void shareChapter();
    void shareChapterText(const std::optional<std::string>& text);
    void shareHighlight(const std::string& text);
    // The passage on a quote card, shared from the quote screen.
    void showQuoteShare(const std::string& text);
    // The bar of a screen the reader presents (quote card, note editor): the
    // page's background in night mode, else white, with the tint.
    void applyModalBarColors(ui::NavigationController& navigation) const;
    // The sheets' contents, with the book's text escaped in the HTML.
    QuirebookSharingProvider chapterSharingItem(const std::string& text) const;
    QuirebookSharingProvider highlightSharingItem(const std::string& text) const;
    std::string sharingHTML(const std::string& excerpt) const;
    std::string sharingText(const std::string& text) const;
    // The menu of a tapped highlight: its colours, its note, sharing, removal.
    void showHighlightMenuFor(QuirebookPage& page, const Highlight& highlight, bool withNote);

    // Runs a page-script call in every page of the pool (font, size, mode).
    void runPageScript(const std::string& script);
    // Loads the chapters of the pool again (the layout changed).
    void reloadPages();

    // Stores the chapter and the offset in it for the book: before the
    // fonts menu, the player menu and the contents show, so the book opens
    // again where the crew last looked for something in it.
    void saveReaderState();
    void setBarsHidden(bool hidden);
    void changeScrollDirection(QuirebookScrollDirection direction);
    // The share of its chapter the page on screen has scrolled past (o ÷ C
    // on the layout's axis, 0 for an empty chapter), kept as the place to
    // come back to; the page on screen, if any.
    QuirebookPage* measurePageOffsetRate();
    double pageOffsetRate() const { return m_pageOffsetRate; }
    // The offset that shows the share `rate` of a chapter `content` long:
    // content × rate, paged on the nearest screen page of `length`, and
    // never past the chapter's last screen page.
    static double offsetForRate(double rate, double content, double length, bool paged);
    // The reading screen turned between landscape and portrait (on this
    // platform: its window became taller than wide, or wider than tall).
    // The page on screen lays itself out anew in its own time; once it tells
    // its scroll at the new size, it is brought back to the same share of
    // the chapter. Before the book is ready, nothing happens.
    void willRotateToInterfaceOrientation(ui::InterfaceOrientation orientation, double duration);
    void willAnimateRotationToInterfaceOrientation(ui::InterfaceOrientation orientation, double duration);
    void didRotateFromInterfaceOrientation(ui::InterfaceOrientation from);
    ui::InterfaceOrientation currentOrientation() const { return m_currentOrientation; }
    // The crew's drag of the chapter collection or of a page ended.
    void scrollViewWillBeginDragging();
    void scrollViewDidEndDragging();
    void clearRecentlyScrolled();
    bool recentlyScrolled() const { return m_recentlyScrolled; }

    // QuirebookPageDelegate
    void pageWillLoad(QuirebookPage& page) override;
    void pageDidLoad(QuirebookPage& page) override;
    void pageTap(QuirebookPage& page) override;
    void pageTapAt(QuirebookPage& page, double x, double width) override;
    void pageSwipe(QuirebookPage& page, bool towardLeft) override;
    void pageDidScroll(QuirebookPage& page, const web::WebView::ScrollState& scroll) override;
    std::optional<std::string> currentChapterHref() const override;
    void playFragment(const std::string& fragmentId, const std::string& href) override;
    void showHighlightMenu(QuirebookPage& page, ui::Rect rect, bool withNote) override;
    // The page's selection wrapped as a highlight of that class and kept; a
    // highlight the store refuses is taken off the page again.
    void highlightSelection(QuirebookPage& page, const std::string& styleClass) override;
    void goToChapterFile(const std::string& path, const std::string& fragment) override;
    void openWebLink(const std::string& url) override;
    void confirmOpenLink(const std::string& url) override;
    bool barsHidden() const override;
    void toggleBars() override;
    bool scrollingBackward() const override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillLayoutSubviews() override;

private:
    std::optional<QuirebookSettings> settings() const;
    bool nightMode() const;
    bool horizontal() const;
    bool rightToLeft() const;
    // The page of a chapter, from the pool or made; prepared and loading
    // when it did not show that chapter.
    std::shared_ptr<QuirebookPage> pageForChapter(int index);
    void prepare(QuirebookPage& page, int index);
    void showPage(const std::shared_ptr<QuirebookPage>& page);
    std::function<void()> refreshing(std::function<void()> completion);
    // Length of a screen page and of the chapter, and the offset, on the layout's axis.
    struct Axis {
        double offset = 0, content = 0, length = 0;
    };
    Axis axisOf(const QuirebookPage& page) const;
    void trackScrollDirection(double offset);
    ui::Rect pageFrame();
    void layoutBottomOverlays();
    ui::Rect scrubberFrame();

    std::shared_ptr<QuirebookConfig> m_config;
    QuirebookCenterServices m_services;
    std::weak_ptr<QuirebookCenterDelegate> m_delegate;
    std::shared_ptr<const QBBook> m_book = std::make_shared<QBBook>();
    std::string m_bookFolder;
    std::vector<std::shared_ptr<QuirebookPage>> m_pool;
    std::shared_ptr<QuirebookPage> m_currentPage;
    std::shared_ptr<ui::View> m_pagesView;
    std::shared_ptr<QuirebookPageIndicator> m_pageIndicator;
    std::unique_ptr<ScrollScrubber> m_scrollScrubber;
    std::shared_ptr<ui::BarButtonItem> m_tocBarButton;
    std::shared_ptr<ui::BarButtonItem> m_shareButton;
    std::shared_ptr<ui::BarButtonItem> m_audioButton;
    std::shared_ptr<ui::BarButtonItem> m_bookmarkButton;
    std::shared_ptr<ui::BarButtonItem> m_fontsButton;
    std::string m_shownBookmarkImage;
    std::optional<QuirebookBookmarkManager> m_bookmarkManager;
    bool m_bookmarkManagerTried = false;
    base::ObserverToken m_bookmarkChanges;
    double m_pageIndicatorHeight = 20;
    int m_visibleIndex = 0;
    int m_totalPages = 0;
    int m_currentPageNumber = 0;
    int m_previousPageNumber = 0;
    int m_nextPageNumber = 0;
    std::optional<std::string> m_tempFragment;
    QBTocReferencePtr m_tempReference;
    bool m_isFirstLoad = true;
    bool m_ready = false;
    bool m_isScrolling = false;
    bool m_recentlyScrolled = false;
    std::uint64_t m_recentlyScrolledGeneration = 0;
    bool m_openAtEnd = false;
    double m_pointNow = 0;
    double m_pageOffsetRate = 0;
    ScrollDirection m_pageScrollDirection = ScrollDirection::none;
    // The place to come back to in the chapter once it has loaded anew.
    std::optional<double> m_pendingRate;
    std::map<int, std::pair<double, double>> m_currentWebViewScrollPositions;
    // The size the reading screen was last laid out at, and its orientation
    // after its last turn (Unknown until the first).
    ui::Size m_screenSize{0, 0};
    ui::InterfaceOrientation m_currentOrientation = ui::InterfaceOrientation::Unknown;
    // The page on screen and the size of its view at its last scroll report:
    // a report at another size is the page laid out anew (a turn, a resize).
    struct ReportedLayout {
        const QuirebookPage* page = nullptr;
        double viewWidth = 0, viewHeight = 0;
    };
    ReportedLayout m_reportedLayout;
    // Where the page was brought back to after it was laid out anew, until
    // the crew move it.
    std::optional<double> m_restoredOffset;
};

} // namespace corvane
