/*
 * Runs the reading screen of a book: it keeps a small pool of chapter pages, fills them with
 * prepared HTML, and moves between chapters and between the screen pages within one.
 * reloadBookPages starts the path, and a move goes through scrollToChapter, which sets the visible
 * index and takes a page from the pool. When the page has loaded, pageDidLoad makes it current
 * through refreshCurrentPage, and pageDidScroll then keeps the indicator, the scrubber and the
 * remembered place in step. Chapter numbers count from 1, spine indexes from 0.
 */
#include "reader/center/QuirebookCenter.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/DispatchQueue.h"
#include "base/HTMLDocument.h"
#include "base/Localization.h"
#include "base/UUID.h"
#include "base/URL.h"
#include "log/Log.h"
#include "reader/center/QuirebookChapterHTML.h"
#include "reader/center/QuirebookHighlightMarking.h"
#include "reader/marks/QuirebookAddHighlightNote.h"
#include "reader/center/QuirebookLinkBrowser.h"
#include "reader/center/QuirebookPageIndicator.h"
#include "reader/center/ScrollScrubber.h"
#include "ui/Slider.h"
#include "reader/contents/PageViewController.h"
#include "ui/BarButtonItem.h"
#include "ui/NavigationItem.h"
#include "ui/AlertController.h"
#include "ui/Application.h"
#include "ui/NavigationBar.h"
#include "ui/NavigationController.h"
#include "ui/WebFrameView.h"
#include "web/ScriptCall.h"
#include "web/WebView.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes of a chapter as they are, without newline conversion. A file that
// cannot be opened gives nullopt, while an empty one gives an empty string, and prepare treats the
// two differently.
std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

// Two missing resources do not count as equal, so a contents entry without a resource cannot match
// a spine entry without one. Both the id and the href must agree.
bool sameResource(const QBResourcePtr& a, const QBResourcePtr& b) {
    if (!a || !b) return false;
    return a->id == b->id && a->href == b->href;
}

} // namespace

// A null config is replaced by a default one, so the rest of the class can use m_config without a
// check. With hidden bars the indicator's height becomes 0, which lets pageFrame give its strip to
// the pages.
QuirebookCenter::QuirebookCenter(std::shared_ptr<QuirebookConfig> config, QuirebookCenterServices services)
    : m_config(config ? std::move(config) : std::make_shared<QuirebookConfig>()), m_services(std::move(services)) {
    if (m_config->hideBars) m_pageIndicatorHeight = 0;
}

QuirebookCenter::~QuirebookCenter() = default;

// Without a defaults store there are no settings, and callers go on with fallbacks: day colours in
// nightMode, the andada font at size m in prepare, no saved place in pageDidLoad.
std::optional<QuirebookSettings> QuirebookCenter::settings() const {
    if (!m_services.defaults) return std::nullopt;
    return QuirebookSettings(*m_services.defaults, m_config->identifier);
}

bool QuirebookCenter::nightMode() const {
    auto stored = settings();
    return stored && stored->nightMode();
}

bool QuirebookCenter::horizontal() const { return m_config->scrollDirection == QuirebookScrollDirection::horizontal; }

// Mirroring applies to the paged layout alone: a book marked rtl but read in a scrolling layout
// answers false here. changeScrollDirection therefore has to tell the indicator the direction
// again after it switches the layout.
bool QuirebookCenter::rightToLeft() const {
    return horizontal() && m_book->spine.pageProgressionDirection == std::optional<std::string>("rtl");
}

// ---- set-up -----------------------------------------------------------------

void QuirebookCenter::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    view()->setAccessibilityIdentifier("reader.center");
    view()->setBackgroundColor(nightMode() ? m_config->nightModeBackground : ui::Color::white(1));
    // The container of the pages goes in before the indicator and the slider, so these two, added
    // later to the same parent, lie above the pages.
    m_pagesView = std::make_shared<ui::View>(pageFrame());
    m_pagesView->setAccessibilityIdentifier("reader.pages");
    view()->addSubview(m_pagesView);
    if (!m_config->hidePageIndicator) {
        const ui::Rect b = view()->bounds();
        m_pageIndicator = std::make_shared<QuirebookPageIndicator>(
            ui::Rect(0, b.height() - m_pageIndicatorHeight, b.width(), m_pageIndicatorHeight), m_config, nightMode(),
            rightToLeft());
        view()->addSubview(m_pageIndicator);
    }
    // The center owns the scrubber, and the scrubber holds these closures. A strong pointer in
    // them would form a cycle and the center would not be freed, so they lock a weak one when they
    // run. shared_from_this also requires that a shared_ptr already owns the center when its view
    // loads.
    std::weak_ptr<QuirebookCenter> weak = std::static_pointer_cast<QuirebookCenter>(shared_from_this());
    // The scrubber does not know the pages. The first closure gives it the offset, content size
    // and visible length along the layout's axis, or nothing while no page with a web view is
    // current; the second carries a wanted offset to the current page, without animation.
    m_scrollScrubber = std::make_unique<ScrollScrubber>(
        scrubberFrame(), m_config, nightMode(),
        [weak]() -> std::optional<ScrollScrubber::Page> {
            auto self = weak.lock();
            if (!self || !self->m_currentPage || !self->m_currentPage->webView()) return std::nullopt;
            const Axis a = self->axisOf(*self->m_currentPage);
            return ScrollScrubber::Page{a.offset, a.content, a.length};
        },
        [weak](double offset) {
            auto self = weak.lock();
            if (self && self->m_currentPage) self->m_currentPage->scrollToContentOffset(offset, false);
        });
    auto& slider = *m_scrollScrubber->slider();
    slider.addAction(ui::ControlEvent::ValueChanged, [weak](ui::Control& control) {
        auto self = weak.lock();
        if (self && self->m_scrollScrubber)
            self->m_scrollScrubber->sliderChange(static_cast<ui::Slider&>(control).value());
    });
    slider.addAction(ui::ControlEvent::TouchDown, [weak](ui::Control&) {
        if (auto self = weak.lock(); self && self->m_scrollScrubber) self->m_scrollScrubber->sliderTouchDown();
    });
    slider.addAction(ui::ControlEvent::TouchUpInside, [weak](ui::Control&) {
        if (auto self = weak.lock(); self && self->m_scrollScrubber) self->m_scrollScrubber->sliderTouchUp();
    });
    view()->addSubview(m_scrollScrubber->slider());
}

ui::Rect QuirebookCenter::scrubberFrame() {
    const ui::Rect b = pageFrame();
    // The strip is 40 wide at the right edge and 100 shorter than the page area: an area of 400 by
    // 800 gives x 360 and height 700. It starts lower, at 74, when the bar stays in view. The max
    // calls keep a very small window from giving negative values.
    const double y = m_config->shouldHideNavigationOnTap || m_config->hideBars ? 50 : 74;
    return ui::Rect(std::max(0.0, b.width() - 40), y, 40, std::max(0.0, b.height() - 100));
}

void QuirebookCenter::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    if (m_currentPage) refreshPageIndicator(m_currentPage.get());
    if (m_pageIndicator) m_pageIndicator->layoutLabelsUpdatingShadow(true);
}


ui::Rect QuirebookCenter::pageFrame() {
    const ui::Rect b = view()->bounds();
    // The indicator's strip is taken off the bottom, so the pages do not run beneath it. A height
    // of 800 with an indicator of 20 leaves 780, and a window lower than the strip gives 0, not a
    // negative height.
    const double indicator = m_config->hidePageIndicator ? 0 : m_pageIndicatorHeight;
    return ui::Rect(0, 0, b.width(), std::max(0.0, b.height() - indicator));
}

namespace {

// A square counts as portrait, since landscape needs a width strictly greater than the height.
ui::InterfaceOrientation orientationOf(ui::Size size) {
    return size.width > size.height ? ui::InterfaceOrientation::LandscapeLeft : ui::InterfaceOrientation::Portrait;
}

bool isPortrait(ui::InterfaceOrientation orientation) {
    return orientation == ui::InterfaceOrientation::Portrait ||
           orientation == ui::InterfaceOrientation::PortraitUpsideDown;
}

} // namespace

void QuirebookCenter::viewWillLayoutSubviews() {
    if (!m_pagesView) return;
    // The platform turns a device; here the window takes the other shape.
    const ui::Size size = view()->bounds().size;
    // Before the first layout the stored size is zero, so there is nothing to have turned from. A
    // size with a zero side is stored below as well, and the layout after it counts as a first
    // one, not as a turn.
    const bool laidOutBefore = m_screenSize.width > 0 && m_screenSize.height > 0;
    const ui::InterfaceOrientation from = laidOutBefore ? orientationOf(m_screenSize) : ui::InterfaceOrientation::Unknown;
    const ui::InterfaceOrientation to = orientationOf(size);
    // A turn is a change between upright and wide, not any resize: from 400 by 800 to 800 by 400
    // is one, from 400 by 800 to 500 by 800 is not, though the pages still get new frames.
    const bool turned = laidOutBefore && size.width > 0 && size.height > 0 && isPortrait(from) != isPortrait(to);
    // Must run before the stored size and the frames change, because it settles which chapter is
    // current while the pages still have their old frames. The other two steps follow once the new
    // frames are set.
    if (turned) willRotateToInterfaceOrientation(to, 0);
    m_screenSize = size;
    m_pagesView->setFrame(pageFrame());
    for (const auto& page : m_pool) {
        page->setFrame(m_pagesView->bounds());
        page->layoutSubviews();
    }
    layoutBottomOverlays();
    if (turned) {
        willAnimateRotationToInterfaceOrientation(to, 0);
        didRotateFromInterfaceOrientation(from);
    }
}

void QuirebookCenter::willRotateToInterfaceOrientation(ui::InterfaceOrientation orientation, double /*duration*/) {
    // Until a page has loaded there is no place to keep, so a turn before then does nothing.
    if (!m_ready) return;
    // The chapter on screen stays the current one through the turn; the
    // share of it shown is the one its page last told at the old size (its
    // scroll state may already be the new layout's, which tells nothing of
    // where the crew were).
    refreshCurrentPage();
    m_currentOrientation = orientation;
}

void QuirebookCenter::willAnimateRotationToInterfaceOrientation(ui::InterfaceOrientation, double) {
    if (!m_ready || !m_currentPage) return;
    showPage(m_currentPage);
}

void QuirebookCenter::didRotateFromInterfaceOrientation(ui::InterfaceOrientation) {
    if (!m_ready || !m_currentPage) return;
    // The indicator and the scrubber follow at once with what the page last
    // told; its report at the new size brings it back to its place and
    // counts its screen pages again (pageDidScroll).
    refreshPageIndicator(m_currentPage.get());
    if (m_scrollScrubber) m_scrollScrubber->slider()->setValue(m_scrollScrubber->valueForCurrentOffset());
}

// Stores the share of the chapter that lies before the screen's start: an offset of 1200 in a
// content of 3000 gives 0.4. A share can be carried to another layout, where the pixel offset
// would point elsewhere. Without a web view the stored share stays as it was; an empty chapter
// gives 0.
QuirebookPage* QuirebookCenter::measurePageOffsetRate() {
    if (!m_currentPage || !m_currentPage->webView()) return m_currentPage.get();
    const Axis a = axisOf(*m_currentPage);
    m_pageOffsetRate = a.content > 0 ? std::clamp(a.offset / a.content, 0.0, 1.0) : 0;
    return m_currentPage.get();
}

// Turns a share of the chapter back into an offset, the reverse of measurePageOffsetRate. In a
// scrolling layout with content 1000 and length 400, a share of 0.5 gives 500 and a share of 1 is
// held at 600, the last offset that fills the screen. An empty chapter, or a share that is not
// finite, gives 0.
double QuirebookCenter::offsetForRate(double rate, double content, double length, bool paged) {
    if (!std::isfinite(rate) || !std::isfinite(content) || content <= 0) return 0;
    double v = content * std::clamp(rate, 0.0, 1.0);
    if (!paged || !std::isfinite(length) || length <= 0) return std::clamp(v, 0.0, std::max(0.0, content - std::max(0.0, length)));
    // The last screen page starts one page before the chapter's end, which
    // a last page that is not full leaves short of a whole page.
    const double lastPage = std::max(0.0, std::ceil(content / length - 1e-9) - 1) * length;
    // The nearest page start is taken, then held to the last one. With content 1000 and length
    // 400, 2.5 counts as 3 pages and the last starts at 800, so a share of 0.5 goes from 500 to
    // 400 and a share of 1 from 1200 back to 800. The 1e-9 above keeps a quotient such as
    // 3.0000000001 from counting as a fourth page.
    v = std::round(v / length) * length;
    return std::clamp(v, 0.0, lastPage);
}

void QuirebookCenter::layoutBottomOverlays() {
    if (m_scrollScrubber) m_scrollScrubber->setFrame(scrubberFrame());
    if (!m_pageIndicator) return;
    const ui::Rect b = view()->bounds();
    // The indicator takes the strip that pageFrame leaves free at the bottom, so both must work
    // from the same height.
    m_pageIndicator->setFrame(ui::Rect(0, b.height() - m_pageIndicatorHeight, b.width(), m_pageIndicatorHeight));
    m_pageIndicator->layoutLabelsUpdatingShadow(false);
    if (m_scrollScrubber) m_scrollScrubber->setFrame(scrubberFrame());
}

void QuirebookCenter::reloadBookPages(std::shared_ptr<const QBBook> book, std::string bookFolder) {
    // A null book keeps the one already held, while the folder is replaced in either case.
    if (book) m_book = std::move(book);
    m_bookFolder = std::move(bookFolder);
    // The count is of spine entries, so a page number in this class means a chapter; the screen
    // pages within a chapter are called page items.
    m_totalPages = static_cast<int>(m_book->spine.spineReferences.size());
    (void)view();
    // The indicator may have been made for the book held before, so it is told the direction of
    // this one.
    if (m_pageIndicator) m_pageIndicator->setRightToLeft(rightToLeft());
    // The bar takes the book's buttons before any of its pages shows.
    setupBarButtons();
    if (!m_config->loadSavedPositionForCurrentBook) {
        scrollToChapter(0, false, {});
        return;
    }
    std::optional<std::int64_t> saved;
    if (auto stored = settings()) {
        if (auto position = stored->savedBookPosition(m_book->name)) {
            if (auto it = position->find("pageNumber"); it != position->end()) saved = it->second.asInteger();
        }
    }
    // Chapter numbers start at 1, so a missing or smaller value means that no place was saved. If
    // no spine entry is linear, the search below leaves the first one.
    if (!saved || *saved < 1) {
        // A book opened for the first time opens at its first chapter read in line.
        int first = 0;
        const auto& spine = m_book->spine.spineReferences;
        for (std::size_t i = 0; i < spine.size(); ++i) {
            if (spine[i].linear) {
                first = static_cast<int>(i);
                break;
            }
        }
        m_currentPageNumber = first + 1;
        scrollToChapter(first, false, {});
        return;
    }
    // The 64-bit value is capped before it is narrowed, so a huge one cannot overflow the int. In
    // a book of 10 chapters a saved 12 becomes 11, which fails the next test and leads to the
    // first chapter.
    const int n = static_cast<int>(std::min<std::int64_t>(*saved, m_totalPages + 1));
    if (n <= m_totalPages) {
        std::weak_ptr<QuirebookCenter> weak = std::static_pointer_cast<QuirebookCenter>(shared_from_this());
        scrollToChapter(n - 1, false, [weak] {
            if (auto self = weak.lock()) self->refreshCurrentPage();
        });
    } else {
        // A chapter the book no longer has: the first, and the first load sets the real number.
        scrollToChapter(0, false, {});
    }
    m_currentPageNumber = n;
}

// ---- pages ------------------------------------------------------------------

std::shared_ptr<QuirebookPage> QuirebookCenter::pageForChapter(int index) {
    // The pool is ordered by use, the latest at the front. A chapter that already has a page moves
    // there and is handed back without being loaded again. The pointer is copied before the erase,
    // which invalidates the iterator.
    for (auto it = m_pool.begin(); it != m_pool.end(); ++it) {
        if ((*it)->pageNumber() != index + 1) continue;
        auto page = *it;
        m_pool.erase(it);
        m_pool.insert(m_pool.begin(), page);
        return page;
    }
    std::shared_ptr<QuirebookPage> page;
    if (m_pool.size() < kPagePoolSize) {
        const ui::Rect frame = m_pagesView ? m_pagesView->bounds() : pageFrame();
        auto webFrame = std::make_shared<ui::WebFrameView>(frame);
        webFrame->setAccessibilityIdentifier("reader.page");
        std::unique_ptr<web::WebView> webView;
        // A page can end up without a web view: there is no factory, it returns null, or the
        // scripts cannot be held back. It still takes its place in the pool, which is why other
        // methods test webView() before they use it.
        if (m_services.makeWebView) webView = m_services.makeWebView(webFrame);
        if (webView) {
            // A book's own scripts never run; a web view that cannot hold
            // them back shows no book.
            if (auto held = webView->setDocumentScriptsHeld(true); !held) {
                LOG_ERROR("[Quirebook] the web view cannot hold a book's scripts back: %@",
                          held.error().debugDescription());
                webView.reset();
            }
        }
        if (webView) {
            // Both scripts go in when the web view is made, before prepare loads a chapter into
            // it. A recycled page keeps its web view and does not pass through here again.
            QuirebookScript::installIfMissing(webView.get(), m_services.scripts.styleScript);
            QuirebookScript::installIfMissing(webView.get(), m_services.scripts.bridgeScript);
        }
        page = std::make_shared<QuirebookPage>(frame, webFrame, std::move(webView));
        page->setAccessibilityIdentifier("reader.chapterPage");
        if (m_pagesView) m_pagesView->addSubview(page);
    } else {
        // The page shown longest ago.
        page = m_pool.back();
        m_pool.pop_back();
    }
    // The page goes to the front before it is prepared, so that whatever its load reports back
    // finds it in the pool, where refreshCurrentPage looks pages up.
    m_pool.insert(m_pool.begin(), page);
    prepare(*page, index);
    return page;
}

void QuirebookCenter::prepare(QuirebookPage& page, int index) {
    // Another document: the place it was brought back to says nothing of it.
    if (&page == m_currentPage.get()) m_restoredOffset.reset();
    std::weak_ptr<QuirebookPageDelegate> delegate = std::static_pointer_cast<QuirebookCenter>(shared_from_this());
    page.attach({m_config, m_book, m_bookFolder}, delegate);
    // The number is set before the checks that may end the method early, so a chapter that cannot
    // be read still counts as being on this page and is found by its number.
    page.setPageNumber(index + 1);
    if (m_book->name) {
        // A book's highlights are kept under its file name without the extension.
        const std::string bookId = fs::path(*m_book->name).stem().string();
        // Highlights are looked up when the marker runs, not now, so each run works from what is
        // stored then. The key turns "Novel.epub" into "Novel"; highlightSelection forms its book
        // id in the same way, and the two must stay alike or saved highlights would not be found.
        page.setHighlightMarker([config = m_config, bookId](const std::string& html, std::optional<int> number) {
            return QuirebookHighlightMarking::htmlMarkingHighlights(
                html, Highlight::highlightsForBook(*config, bookId,
                                                   number ? std::optional<std::int64_t>(*number) : std::nullopt));
        });
    }
    if (page.webView()) {
        // Chosen anew for each chapter and set before loadChapterHTML, since a change of scroll
        // direction reaches a page with its next load.
        QuirebookScript::replaceOverflowScript(page.webView(), horizontal() ? "-webkit-paged-x" : "scroll");
    }
    const auto& spine = m_book->spine.spineReferences;
    if (index < 0 || index >= static_cast<int>(spine.size())) return;
    const auto& resource = spine[static_cast<std::size_t>(index)].resource;
    // A chapter whose path did not decode, or that cannot be read, stays empty.
    if (!resource || !resource->fullHref) return;
    auto text = readFile(*resource->fullHref);
    if (!text) {
        LOG_WARN("[Quirebook] a chapter cannot be read: %@", *resource->fullHref);
        return;
    }
    QuirebookFont font = QuirebookFont::andada;
    QuirebookFontSize size = QuirebookFontSize::m;
    MediaOverlayStyle style = MediaOverlayStyle::defaultStyle;
    bool night = false;
    if (auto stored = settings()) {
        font = stored->currentFontFamily();
        size = stored->currentFontSize();
        style = stored->mediaOverlayStyle();
        night = stored->nightMode();
    }
    // The settings reach the chapter as a class list worked into its HTML, so changing one later
    // needs either a new load or a script call. The delegate sees the finished text last and may
    // put its own in its place.
    std::string html = QuirebookChapterHTML::prepare(std::move(*text), QuirebookChapterHTML::classList(font, style, night, size));
    if (auto delegate = m_delegate.lock()) {
        if (auto replaced = delegate->htmlContentForPage(page, html)) html = std::move(*replaced);
    }
    const fs::path chapter(*resource->fullHref);
    // Folder and file name are passed apart: /book/text/ch1.xhtml gives /book/text and ch1.xhtml.
    // The folder is the chapter's own, not the book's, since relative links in a chapter count
    // from the file that holds them.
    page.loadChapterHTML(html, chapter.parent_path().string(), chapter.filename().string());
}

// The other pooled pages are hidden, not removed, so they keep their chapters and can be shown
// again without a load.
void QuirebookCenter::showPage(const std::shared_ptr<QuirebookPage>& shown) {
    for (const auto& page : m_pool) page->setHidden(page != shown);
}

// The call goes to hidden pages as well, so a chapter kept in the pool does not come back without
// the change. A failure is logged and the remaining pages still get the call.
void QuirebookCenter::runPageScript(const std::string& script) {
    for (const auto& page : m_pool) {
        if (!page->webView()) continue;
        page->webView()->evaluateJavaScript(script, [](base::Result<base::Value> ran) {
            if (!ran) LOG_WARN("[Quirebook] a page script call failed: %@", ran.error().debugDescription());
        });
    }
}

// Loads the chapters of the whole pool again, the hidden ones too, because settings and layout
// enter a chapter while it is prepared. Pages without a number are passed over. prepare leaves the
// pool itself alone, so the loop may go on over it.
void QuirebookCenter::reloadPages() {
    for (const auto& page : m_pool) {
        if (auto number = page->pageNumber()) prepare(*page, *number - 1);
    }
}

// ---- current chapter and indicator -------------------------------------------

QuirebookCenter::Axis QuirebookCenter::axisOf(const QuirebookPage& page) const {
    // Offset, content size and visible length along the direction the layout moves in: across when
    // paged, down otherwise. Without a web view the default values come back. While the web view
    // has no size of its own, the page's frame supplies the visible length.
    Axis axis;
    const ui::Rect frame = page.contentFrame();
    if (!page.webView()) return axis;
    const auto& s = page.webView()->scrollState();
    // Offsets come in fractions of a pixel; a page boundary is a whole point.
    if (horizontal()) {
        axis.offset = std::round(s.x);
        axis.content = std::round(s.contentWidth);
        axis.length = s.viewWidth > 0 ? std::round(s.viewWidth) : frame.width();
    } else {
        axis.offset = std::round(s.y);
        axis.content = std::round(s.contentHeight);
        axis.length = s.viewHeight > 0 ? std::round(s.viewHeight) : frame.height();
    }
    return axis;
}

// Counts screen pages from 1: with a length of 400, offset 0 is page 1, 799 is page 2 and 800 is
// page 3. A length of 0 or less gives 0, a number no real page has, and a negative offset counts
// as page 1.
int QuirebookCenter::pageNumberForOffset(double offset, double length) {
    if (length <= 0) return 0;
    return static_cast<int>(std::floor(std::max(0.0, offset) / length)) + 1;
}

std::optional<int> QuirebookCenter::currentPageItemNumber() const {
    if (!m_currentPage || !m_currentPage->webView()) return std::nullopt;
    const Axis a = axisOf(*m_currentPage);
    return pageNumberForOffset(a.offset, a.length);
}

float QuirebookCenter::currentPageProgress() const {
    if (!m_currentPage) return 0;
    const Axis a = axisOf(*m_currentPage);
    // A partly filled page counts as a whole one, so content 1000 and length 400 make 3 pages. On
    // the second, 2 * 100 / 3 is cut to 66 in whole numbers. A total of 0 returns early, before it
    // could be a divisor.
    const int total = a.length > 0 ? static_cast<int>(std::ceil(a.content / a.length)) : 0;
    if (total <= 0) return 0;
    const int item = currentPageItemNumber().value_or(0);
    return std::clamp(static_cast<float>(item * 100 / total), 0.0f, 100.0f);
}

// Progress goes by chapters and includes the current one: chapter 3 of 7 gives 300 / 7, cut to 42.
// The test for 0 keeps a book without chapters from dividing by zero.
double QuirebookCenter::bookProgress() const {
    if (m_totalPages == 0) return 0;
    return static_cast<double>(m_currentPageNumber * 100 / m_totalPages);
}

// Makes a chapter current in two steps. The page, the chapter numbers and the scrubber are settled
// at once; the reading time, the indicator, the delegate and the bar wait for the page's answer.
// With a page given, its number decides; without one the chapter at the visible index does, which
// is what a finished move needs.
void QuirebookCenter::refreshCurrentPage(QuirebookPage* page, std::function<void()> completion) {
    if (page) {
        for (const auto& pooled : m_pool)
            if (pooled.get() == page) m_currentPage = pooled;
        m_previousPageNumber = page->pageNumber().value_or(1) - 1;
        m_currentPageNumber = page->pageNumber().value_or(1);
    } else {
        const int p = m_visibleIndex;
        m_currentPage.reset();
        for (const auto& pooled : m_pool)
            if (pooled->pageNumber() == p + 1) m_currentPage = pooled;
        m_previousPageNumber = p;
        m_currentPageNumber = p + 1;
    }
    // For chapter 3 of 5 the neighbours are 2 and 4. At chapter 5 the next number stays 5, and at
    // chapter 1 the previous one is 0, which goToPreviousChapter takes as nowhere to go.
    m_nextPageNumber = m_currentPageNumber + 1 <= m_totalPages ? m_currentPageNumber + 1 : m_currentPageNumber;
    if (!m_currentPage) {
        if (completion) completion();
        return;
    }
    // The scrubber asks for the offset through the closure made in viewDidLoad, which reads
    // m_currentPage, so that has to be set by now.
    if (m_scrollScrubber) m_scrollScrubber->slider()->setValue(m_scrollScrubber->valueForCurrentOffset());
    if (!m_currentPage->webView()) return;
    std::weak_ptr<QuirebookCenter> weak = std::static_pointer_cast<QuirebookCenter>(shared_from_this());
    std::weak_ptr<QuirebookPage> asked = m_currentPage;
    m_currentPage->webView()->evaluateJavaScript(
        "getReadingTime()", [weak, asked, completion = std::move(completion)](base::Result<base::Value> answer) {
            auto self = weak.lock();
            if (!self) return;
            auto page = asked.lock();
            // The crew moved on while the page answered: the newer refresh tells.
            if (!page || page != self->m_currentPage) {
                if (completion) completion();
                return;
            }
            if (self->m_pageIndicator) {
                int minutes = 0;
                if (answer) {
                    if (auto text = answer->stringValue()) {
                        try {
                            // stoi reads leading digits, so "12 min" gives 12, and it throws on
                            // text without a number or with one too large; both then count as 0
                            // minutes. A negative value is raised to 0.
                            minutes = std::max(0, std::stoi(*text));
                        } catch (...) {
                            minutes = 0;
                        }
                    } else if (answer->isNumber()) {
                        minutes = std::max(0, static_cast<int>(answer->doubleValue()));
                    }
                }
                self->m_pageIndicator->setTotalMinutes(minutes);
            }
            self->refreshPageIndicator(page.get());
            if (auto delegate = self->m_delegate.lock()) {
                delegate->pageDidAppear(*page);
                delegate->pageItemChanged(self->currentPageItemNumber());
            }
            // The bookmark button follows the chapter.
            self->setupBarButtons();
            if (completion) completion();
        });
}

void QuirebookCenter::refreshPageIndicator(QuirebookPage* page) {
    if (!page || !page->webView()) return;
    const Axis a = axisOf(*page);
    if (!m_pageIndicator) return;
    // The pages are counted from the present geometry: content 1000 and length 400 give 3, and
    // offset 400 is page 2. Without a length the total is 0, in line with the 0 from
    // pageNumberForOffset.
    m_pageIndicator->setTotalPages(a.length > 0 ? static_cast<int>(std::ceil(a.content / a.length)) : 0);
    const int k = pageNumberForOffset(a.offset, a.length);
    m_pageIndicator->setCurrentPage(k);
    m_pageIndicator->showRemainingForPage(k);
}

void QuirebookCenter::saveReaderState() {
    auto stored = settings();
    // Nothing is written without a store, a named book and a current chapter, so a call made
    // before any chapter is current cannot overwrite a saved place.
    if (!stored || !m_book->name || !m_currentPage || m_currentPageNumber < 1) return;
    base::ValueDictionary position;
    position["pageNumber"] = base::Value(static_cast<std::int64_t>(m_currentPageNumber));
    double x = 0, y = 0;
    if (auto* view = m_currentPage->webView()) {
        x = view->scrollState().x;
        y = view->scrollState().y;
    }
    // Both offsets are stored, whatever the layout, and pageDidLoad later reads the one that fits
    // the layout in use then. The keys must match the ones it looks for.
    position["pageOffsetX"] = base::Value(x);
    position["pageOffsetY"] = base::Value(y);
    stored->setSavedBookPosition(m_book->name, position);
}

// ---- page delegate ------------------------------------------------------------

void QuirebookCenter::pageWillLoad(QuirebookPage&) {}

void QuirebookCenter::pageDidLoad(QuirebookPage& page) {
    m_ready = true;
    // A page can finish loading after the crew have moved on. The visible index, which
    // scrollToChapter sets at once, tells whether this chapter is still the one on screen; a late
    // one does not become current, except at the first load.
    const bool onScreen = page.pageNumber() == m_visibleIndex + 1;
    std::optional<base::ValueDictionary> position;
    if (m_config->loadSavedPositionForCurrentBook) {
        if (auto stored = settings()) position = stored->savedBookPosition(m_book->name);
    }
    if (!position) {
        if (m_isFirstLoad) {
            refreshCurrentPage(&page);
            m_isFirstLoad = false;
        } else if (onScreen) {
            refreshCurrentPage(&page);
        }
    } else {
        std::optional<std::int64_t> n;
        if (auto it = position->find("pageNumber"); it != position->end()) n = it->second.asInteger();
        double offset = 0;
        if (auto it = position->find(horizontal() ? "pageOffsetX" : "pageOffsetY");
            it != position->end() && it->second.isNumber()) {
            offset = it->second.doubleValue();
        }
        if (m_isFirstLoad) {
            refreshCurrentPage(&page);
            m_isFirstLoad = false;
            // The saved offset belongs to the saved chapter, so it is applied when that chapter is
            // the one that loaded. If the saved number lay beyond the book's end, chapter 1 has
            // loaded in its place and stays at its start.
            if (n && m_currentPageNumber == *n && offset > 0) page.scrollToContentOffset(offset, false);
        } else {
            if (!m_isScrolling && rightToLeft()) page.scrollToEnd();
            // The pages left and minutes of the chapter now on screen.
            if (onScreen) refreshCurrentPage(&page);
        }
    }
    // Comes after the refresh above, so that the current page is settled before the jump. The
    // fragment is then cleared, or later loads would jump to it again.
    if (m_tempFragment && !m_tempFragment->empty() && m_currentPage) {
        m_currentPage->jumpToAnchor(*m_tempFragment, true, true);
        m_tempFragment.reset();
    }
    if (m_config->scrollDirection == QuirebookScrollDirection::horizontalWithVerticalContent && page.pageNumber()) {
        // In this layout a chapter has a vertical place of its own, which pageDidScroll keeps
        // under its index from 0. A chapter that is loaded again goes back to it.
        if (auto it = m_currentWebViewScrollPositions.find(*page.pageNumber() - 1);
            it != m_currentWebViewScrollPositions.end() && page.webView()) {
            page.webView()->scrollTo(it->second.first, it->second.second);
        }
    }
    // changeScrollDirection left the share it measured in the old layout. It can become an offset
    // now that the content has its size in the new one. It waits for the chapter on screen, since
    // a hidden page may finish first and would use it up.
    if (m_pendingRate && onScreen && page.webView()) {
        const Axis a = axisOf(page);
        page.scrollToContentOffset(offsetForRate(*m_pendingRate, a.content, a.length, horizontal()), false);
        m_pendingRate.reset();
    }
    // Cleared once the chapter on screen has loaded. Left set, scrollingBackward would go on
    // answering true and later chapters would count as entered from their end.
    if (onScreen) m_openAtEnd = false;
}

void QuirebookCenter::pageTap(QuirebookPage&) {}

// The outer quarters of the page turn a screen page (the left one back,
// mirrored for a book read right to left); the middle is the page's own tap.
void QuirebookCenter::pageTapAt(QuirebookPage& page, double x, double width) {
    // Taps from a pooled page that is neither current nor visible are dropped. Either one is
    // accepted, because between a move and its refresh the two can be different pages.
    if (&page != m_currentPage.get() && page.pageNumber() != m_visibleIndex + 1) return;
    // On a page 400 wide, x below 100 is the left zone and x above 300 the right one; from 100 to
    // 300 is the middle.
    const bool left = x < width / 4, right = x > width * 3 / 4;
    if (!left && !right) {
        page.handleTap(std::nullopt);
        return;
    }
    // The left zone of an ordinary book and the right zone of a mirrored one make this true and go
    // back; the other two pairs go forward.
    if (left != rightToLeft()) previousPageItem();
    else nextPageItem();
}

// The finger drags the pages: towards the left brings the next one on in a
// book read left to right. Paged, a swipe turns a screen page (and at a
// chapter's end the chapter); scrolling down the chapters, it turns the chapter.
void QuirebookCenter::pageSwipe(QuirebookPage& page, bool towardLeft) {
    if (&page != m_currentPage.get() && page.pageNumber() != m_visibleIndex + 1) return;
    // Comparing with the reading direction mirrors the swipe in a right-to-left book. In the
    // scrolling layouts rightToLeft is false, so a swipe towards the left is forward there.
    const bool forward = towardLeft != rightToLeft();
    if (horizontal()) {
        if (forward) nextPageItem();
        else previousPageItem();
        return;
    }
    if (forward) goToNextChapter({});
    else goToPreviousChapter({});
}

void QuirebookCenter::pageDidScroll(QuirebookPage& page, const web::WebView::ScrollState& scroll) {
    if (m_config->scrollDirection == QuirebookScrollDirection::horizontalWithVerticalContent && page.pageNumber()) {
        const int index = *page.pageNumber() - 1;
        auto it = m_currentWebViewScrollPositions.find(index);
        // A jump of more than 100 points (a load, a restore) is not the crew's reading.
        if (it == m_currentWebViewScrollPositions.end() || std::abs(it->second.second - scroll.y) <= 100) {
            // With 500 stored, a report of 0 from a fresh load is 500 away and is passed over, so
            // pageDidLoad can still go back to 500. A report of 560 is 60 away and replaces it.
            m_currentWebViewScrollPositions[index] = {scroll.x, scroll.y};
        }
    }
    // Pages that are not current may report too, but from here on the state kept and shown is that
    // of the current page.
    if (&page != m_currentPage.get()) return;
    // m_isScrolling is set during a drag, so the bars go when the crew scroll and stay when code
    // moves the page.
    if (!barsHidden() && m_config->shouldHideNavigationOnTap && m_isScrolling) setBarsHidden(true);
    const Axis a = axisOf(page);
    // A report at another size than the last is the page laid out anew (the
    // screen turned or was resized): its offset is where the old layout's
    // pixels fall, not the crew's place. It goes back to the share of the
    // chapter it showed, on a whole screen page when paged; every other
    // report tells that share anew. A page shown or hidden (a size of 0)
    // is not laid out anew, nor is one still loading.
    const ReportedLayout last = m_reportedLayout;
    m_reportedLayout = {&page, scroll.viewWidth, scroll.viewHeight};
    const bool sameView = last.page == &page;
    const bool relaid = sameView && (last.viewWidth != scroll.viewWidth || last.viewHeight != scroll.viewHeight) &&
                        last.viewWidth > 0 && last.viewHeight > 0 && scroll.viewWidth > 0 && scroll.viewHeight > 0;
    if (!sameView) m_restoredOffset.reset();
    if (relaid && m_ready && page.webView() && !page.webView()->state().loading) {
        // The share dates from before the size changed. With 0.4 stored and a paged layout now of
        // content 2000 and length 500, 800 goes to the page start at 1000.
        const double v = offsetForRate(m_pageOffsetRate, a.content, a.length, horizontal());
        m_restoredOffset = v;
        // If the page is not there yet it is moved and the method ends, so the indicator, the
        // delegate and the scrubber are not fed the misplaced offset. If it already stands within
        // half a point, the report goes on as usual.
        if (std::abs(v - a.offset) >= 0.5) {
            page.scrollToContentOffset(v, false);
            return;
        }
    } else if (!relaid) {
        // Brought back to its place, the page keeps the share it had: the
        // nearest screen page is not the same share, and turning back and
        // forth would walk away from it.
        if (!m_restoredOffset || std::abs(a.offset - *m_restoredOffset) >= 0.5) {
            // The page has left the restored place, so the share is taken anew. Had it merely
            // reported the 1000 it was sent to, the share would have stayed 0.4 and not become
            // 1000 / 2000, or 0.5.
            m_restoredOffset.reset();
            m_pageOffsetRate = a.content > 0 ? std::clamp(a.offset / a.content, 0.0, 1.0) : 0;
        }
    }
    // The half point allows for rounding. A report whose screen would end further beyond the
    // content changes neither the indicator nor the page item, while the scrubber still follows
    // it.
    if (a.length + a.offset <= a.content + 0.5) {
        const int k = pageNumberForOffset(a.offset, a.length);
        if (m_pageIndicator) {
            const int total = a.length > 0 ? static_cast<int>(std::ceil(a.content / a.length)) : 0;
            // Scrolling brings many reports within the same screen page, so the indicator is
            // touched when one of its numbers has changed.
            if (m_pageIndicator->currentPage() != k || m_pageIndicator->totalPages() != total) {
                m_pageIndicator->setTotalPages(total);
                m_pageIndicator->setCurrentPage(k);
                m_pageIndicator->showRemainingForPage(k);
            }
        }
        if (auto delegate = m_delegate.lock()) delegate->pageItemChanged(k);
    }
    if (m_scrollScrubber) m_scrollScrubber->scrollViewDidScroll(a.offset);
    trackScrollDirection(a.offset);
}

// The directions are named for the finger, not for the text: while the offset grows the direction
// is left or up, while it falls it is right or down. scrollingBackward compares against these
// names, so the two methods must agree on them.
void QuirebookCenter::trackScrollDirection(double offset) {
    const bool vertical = !horizontal() && m_config->scrollDirection != QuirebookScrollDirection::horizontalWithVerticalContent;
    bool backward;
    if (offset < m_pointNow) backward = true;
    else if (offset > m_pointNow) backward = false;
    else backward = m_pageScrollDirection == ScrollDirection::left || m_pageScrollDirection == ScrollDirection::up;
    if (backward) m_pageScrollDirection = vertical ? ScrollDirection::down : ScrollDirection::right;
    else m_pageScrollDirection = vertical ? ScrollDirection::up : ScrollDirection::left;
    m_pointNow = offset;
}

// The href comes from the contents entry that matches the current chapter, so a chapter the
// contents do not list has none.
std::optional<std::string> QuirebookCenter::currentChapterHref() const {
    auto resource = currentChapterResource();
    if (!resource || !resource->href) return std::nullopt;
    return resource->href;
}

void QuirebookCenter::playFragment(const std::string& fragmentId, const std::string& href) {
    if (m_services.hooks.playFragment) m_services.hooks.playFragment(fragmentId, href);
}

void QuirebookCenter::showHighlightMenu(QuirebookPage& page, ui::Rect, bool withNote) {
    if (!page.webView()) return;
    std::weak_ptr<QuirebookCenter> weak = std::static_pointer_cast<QuirebookCenter>(shared_from_this());
    std::weak_ptr<QuirebookPage> tapped = std::static_pointer_cast<QuirebookPage>(page.shared_from_this());
    // The page knows which highlight is meant and answers later with its id. By then the page or
    // the center may be gone, and an error or an empty id means there is nothing to show a menu
    // for.
    page.webView()->evaluateJavaScript("getHighlightId()", [weak, tapped, withNote](base::Result<base::Value> answer) {
        auto self = weak.lock();
        auto page = tapped.lock();
        if (!self || !page || !answer) return;
        const auto id = answer->stringValue();
        if (!id || id->empty()) return;
        // A highlight the store does not know (its save failed) has no menu.
        auto highlight = Highlight::findWithId(*self->m_config, *id);
        if (highlight) self->showHighlightMenuFor(*page, *highlight, withNote);
    });
}

namespace {
// Characters of the page's HTML kept on each side of a new highlight: more
// than the record's context, which stops at the nearest tag anyway.
constexpr int kSelectionContextChars = 512;
} // namespace

void QuirebookCenter::highlightSelection(QuirebookPage& page, const std::string& styleClass) {
    // Without a file name there is no key to keep the highlight under, so the selection is not
    // even wrapped.
    if (!page.webView() || !m_book->name) return;
    std::weak_ptr<QuirebookCenter> weak = std::static_pointer_cast<QuirebookCenter>(shared_from_this());
    std::weak_ptr<QuirebookPage> selected = std::static_pointer_cast<QuirebookPage>(page.shared_from_this());
    // The wrapped element's offsets and id, a line each, then the page's HTML
    // round it: the whole page (with the reader's style sheets and fonts) is
    // more than a page may answer, and the record needs only the element and
    // the text next to it.
    const std::string wrap =
        "(function () { var made = highlightString(" + web::ScriptCall::stringLiteral(styleClass) +
        "); if (!made) return \"\"; var h = JSON.parse(made)[0]; var html = getHTML();"
        " var at = html.indexOf(\"<highlight id=\\\"\" + h.id + \"\\\"\"); if (at < 0) return \"\";"
        " var end = html.indexOf(\"</highlight>\", at); if (end < 0) return \"\";"
        " return [h.startOffset, h.endOffset, h.id, html.slice(Math.max(0, at - " +
        std::to_string(kSelectionContextChars) + "), end + 12 + " + std::to_string(kSelectionContextChars) +
        ")].join(\"\\n\"); })()";
    // The script answers with four parts divided by line breaks: start offset, end offset, id, and
    // the HTML from up to 512 characters before the element to 512 after its closing tag, whose
    // length is the 12 added above. The answer is empty when nothing was wrapped or the element
    // was not found.
    page.webView()->evaluateJavaScript(wrap, [weak, selected](base::Result<base::Value> answer) {
        auto self = weak.lock();
        auto page = selected.lock();
        if (!self || !page || !page->webView()) return;
        if (!answer) {
            // Wrapped or not, the page's answer did not come: nothing is kept.
            LOG_WARN("[Quirebook] a selection was not highlighted: %@", answer.error().debugDescription());
            page->webView()->evaluateJavaScript("removeThisHighlight()", [](base::Result<base::Value>) {});
            return;
        }
        const std::string made = answer->stringValue().value_or("");
        std::size_t cuts[3];
        std::size_t from = 0;
        // The first three breaks are the cut points; the HTML after them may hold breaks of its
        // own and is left whole. With 12, 20 and ab on a line each, the cuts are 2, 5 and 8 and
        // the HTML starts at 9. Fewer than three breaks, as in an empty answer, end the method.
        for (auto& cut : cuts) {
            cut = made.find('\n', from);
            if (cut == std::string::npos) return;
            from = cut + 1;
        }
        Highlight::MatchingHighlight matching;
        matching.startOffset = made.substr(0, cuts[0]);
        matching.endOffset = made.substr(cuts[0] + 1, cuts[1] - cuts[0] - 1);
        matching.id = made.substr(cuts[1] + 1, cuts[2] - cuts[1] - 1);
        matching.text = made.substr(cuts[2] + 1);
        // The book's stem and the chapter number are what prepare later looks highlights up by, so
        // both must be formed as they are there.
        matching.bookId = fs::path(self->m_book->name.value_or("")).stem().string();
        matching.currentPage = page->pageNumber().value_or(self->m_currentPageNumber);
        auto highlight = Highlight::highlightFromPage(matching);
        // Starts as a failure, so that a highlight not found in the answer and one that could not
        // be saved share the branch below.
        base::Result<void> saved = base::Error("Quirebook", 1, "The highlight was not found on the page");
        if (highlight) saved = highlight->save(*self->m_config);
        if (!saved) {
            LOG_WARN("[Quirebook] a highlight was not kept: %@", saved.error().debugDescription());
            // The page has already wrapped the text. It is undone by id, so the page does not go
            // on showing a highlight that the next load, which marks from the store, would drop.
            page->webView()->evaluateJavaScript(
                "removeHighlightById(" + web::ScriptCall::stringLiteral(matching.id) + ")",
                [](base::Result<base::Value>) {});
        }
    });
}

void QuirebookCenter::showHighlightMenuFor(QuirebookPage& page, const Highlight& highlight, bool withNote) {
    // The id is copied out because the actions run later, when the caller's highlight may be gone.
    const std::string id = highlight.highlightId.value_or("");
    auto sheet = ui::AlertController::make("", highlight.content.value_or(""), ui::AlertControllerStyle::ActionSheet);
    std::weak_ptr<QuirebookCenter> weak = std::static_pointer_cast<QuirebookCenter>(shared_from_this());
    std::weak_ptr<QuirebookPage> tapped = std::static_pointer_cast<QuirebookPage>(page.shared_from_this());
    struct Colour {
        const char* title;
        HighlightStyle style;
    };
    for (const Colour colour : {Colour{"Yellow", HighlightStyle::yellow}, Colour{"Green", HighlightStyle::green},
                                Colour{"Blue", HighlightStyle::blue}, Colour{"Pink", HighlightStyle::pink},
                                Colour{"Underline", HighlightStyle::underline}}) {
        sheet->addAction(ui::AlertAction::make(
            base::localized(colour.title), ui::AlertActionStyle::Default, [weak, tapped, id, colour](ui::AlertAction&) {
                auto self = weak.lock();
                auto page = tapped.lock();
                if (!self) return;
                // The store is changed before the page, so a failed write leaves the old style in
                // both. The page is tested afterwards, since its being gone is no reason to leave
                // the store unchanged.
                if (auto stored = Highlight::setStyleWithId(*self->m_config, id, colour.style); !stored) {
                    LOG_WARN("[Quirebook] a highlight's style was not stored: %@", stored.error().debugDescription());
                    return;
                }
                const std::string cls = Highlight::styleClassName(static_cast<std::int64_t>(colour.style));
                if (page && page->webView())
                    page->webView()->evaluateJavaScript("setHighlightStyle(" + web::ScriptCall::stringLiteral(cls) + ")",
                                                        [](base::Result<base::Value>) {});
            }));
    }
    sheet->addAction(ui::AlertAction::make(
        base::localized(withNote ? "Edit note" : "Add note"), ui::AlertActionStyle::Default,
        [weak, highlight](ui::AlertAction&) {
            auto self = weak.lock();
            if (!self) return;
            auto editor = std::make_shared<QuirebookAddHighlightNote>(highlight, self->m_config);
            editor->setIsEditHighlight(true);
            auto navigation = std::make_shared<ui::NavigationController>(editor);
            self->applyModalBarColors(*navigation);
            navigation->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
            // The sheet goes first; the editor comes on the next turn.
            base::DispatchQueue::main().async([weak, navigation] {
                // The task holds the navigation controller strongly, as it has no other owner
                // before it is presented, and the center weakly.
                if (auto center = weak.lock()) center->presentViewController(navigation, true);
            });
        }));
    // The entry is offered when sharing is allowed and the host has supplied a hook.
    // shareHighlight tests both again when it runs.
    if (m_config->allowSharing && m_services.hooks.share) {
        sheet->addAction(ui::AlertAction::make(m_config->localizedShare, ui::AlertActionStyle::Default,
                                               [weak, text = highlight.content.value_or("")](ui::AlertAction&) {
                                                   auto self = weak.lock();
                                                   if (!self) return;
                                                   base::DispatchQueue::main().async([weak, text] {
                                                       if (auto center = weak.lock()) center->shareHighlight(text);
                                                   });
                                               }));
    }
    if (m_config->allowSharing && m_services.hooks.shareQuote) {
        sheet->addAction(ui::AlertAction::make(base::localized("Quote image"), ui::AlertActionStyle::Default,
                                               [weak, text = highlight.content.value_or("")](ui::AlertAction&) {
                                                   auto self = weak.lock();
                                                   if (!self) return;
                                                   base::DispatchQueue::main().async([weak, text] {
                                                       if (auto center = weak.lock()) center->showQuoteShare(text);
                                                   });
                                               }));
    }
    sheet->addAction(ui::AlertAction::make(
        base::localized("Remove"), ui::AlertActionStyle::Destructive, [weak, tapped, id](ui::AlertAction&) {
            auto self = weak.lock();
            auto page = tapped.lock();
            if (!self) return;
            // The store goes first here too: if the delete fails, the highlight stays on the page,
            // which then still matches what is stored.
            if (auto removed = Highlight::deleteWithId(*self->m_config, id); !removed) {
                LOG_WARN("[Quirebook] a highlight was not removed: %@", removed.error().debugDescription());
                return;
            }
            if (page && page->webView())
                page->webView()->evaluateJavaScript("removeThisHighlight()", [](base::Result<base::Value>) {});
        }));
    sheet->addAction(ui::AlertAction::make(base::localized("Cancel"), ui::AlertActionStyle::Cancel,
                                           [tapped](ui::AlertAction&) {
                                               if (auto page = tapped.lock()) page->setMenuIsVisible(false);
                                           }));
    presentViewController(sheet, true);
}

void QuirebookCenter::goToChapterFile(const std::string& path, const std::string& fragment) {
    const auto& spine = m_book->spine.spineReferences;
    for (std::size_t i = 0; i < spine.size(); ++i) {
        // Full paths are compared, so a resource without one cannot match. A path that belongs to
        // no spine entry moves nothing.
        if (!spine[i].resource || spine[i].resource->fullHref != path) continue;
        const int number = static_cast<int>(i) + 1;
        // A link to the chapter already open, without an anchor, leaves the place as it is. With
        // an anchor, goToPage jumps within the chapter.
        if (number == m_currentPageNumber && fragment.empty()) return;
        goToPage(number, fragment, true, {});
        return;
    }
}

void QuirebookCenter::openWebLink(const std::string& url) {
    // Parsing is used as a check here: text that is not a URL opens nothing, and the browser
    // receives the text as it was given.
    auto parsed = base::URL::fromString(url);
    if (!parsed) return;
    auto browser = std::make_shared<QuirebookLinkBrowser>(url, m_config->tintColor);
    auto navigation = std::make_shared<ui::NavigationController>(browser);
    presentViewController(navigation, true);
}

void QuirebookCenter::confirmOpenLink(const std::string& url) {
    auto parsed = base::URL::fromString(url);
    if (!parsed) return;
    // The address itself is the alert's message, so the crew see where the link leads before it
    // opens. The parsed link is copied into the action, as this call has ended by the time Open is
    // pressed.
    auto alert = ui::AlertController::make(base::localized("Open this link?"), url, ui::AlertControllerStyle::Alert);
    alert->addAction(ui::AlertAction::make(base::localized("Cancel"), ui::AlertActionStyle::Cancel));
    alert->addAction(ui::AlertAction::make(base::localized("Open"), ui::AlertActionStyle::Default,
                                           [link = *parsed](ui::AlertAction&) {
                                               ui::Application::shared().openURL(link);
                                           }));
    presentViewController(alert, true);
}

bool QuirebookCenter::barsHidden() const {
    // Outside a navigation controller there is no bar to hide, and the answer is false.
    auto* navigation = navigationController();
    return navigation && navigation->isNavigationBarHidden();
}

void QuirebookCenter::setBarsHidden(bool hidden) {
    if (auto* navigation = navigationController()) navigation->setNavigationBarHidden(hidden, true);
}

void QuirebookCenter::toggleBars() {
    if (!m_config->shouldHideNavigationOnTap) return;
    setBarsHidden(!barsHidden());
}

// Tells whether a chapter is being entered from its far end. m_openAtEnd covers page turns made
// without a drag, as previousPageItem sets it; otherwise the direction of the drag under way
// decides, mirrored for a right-to-left book. With neither the answer is false.
bool QuirebookCenter::scrollingBackward() const {
    if (m_openAtEnd) return true;
    if (!m_isScrolling) return false;
    const bool vertical = !horizontal() && m_config->scrollDirection != QuirebookScrollDirection::horizontalWithVerticalContent;
    const ScrollDirection d = vertical ? (rightToLeft() ? ScrollDirection::up : ScrollDirection::down)
                                       : (rightToLeft() ? ScrollDirection::left : ScrollDirection::right);
    return m_pageScrollDirection == d;
}

void QuirebookCenter::scrollViewWillBeginDragging() {
    m_isScrolling = true;
    // Raising the generation keeps a timer left by the drag before from clearing the flag during
    // this one.
    ++m_recentlyScrolledGeneration;
    m_recentlyScrolled = true;
    // Gives trackScrollDirection its first point of comparison, so the direction is judged from
    // where this drag began.
    if (m_currentPage) m_pointNow = axisOf(*m_currentPage).offset;
}

void QuirebookCenter::scrollViewDidEndDragging() {
    m_isScrolling = false;
    // The flag outlives the drag by two seconds, and for that time goToHrefMarkingAudio leaves the
    // page alone. If this drag ends as generation 2 and a new one raises it to 3, the timer
    // holding 2 finds no match and does nothing.
    const std::uint64_t generation = ++m_recentlyScrolledGeneration;
    std::weak_ptr<QuirebookCenter> weak = std::static_pointer_cast<QuirebookCenter>(shared_from_this());
    base::DispatchQueue::main().after(std::chrono::milliseconds(2000), [weak, generation] {
        auto self = weak.lock();
        // A newer drag keeps it.
        if (self && self->m_recentlyScrolledGeneration == generation) self->clearRecentlyScrolled();
    });
}

void QuirebookCenter::clearRecentlyScrolled() {
    // Raising the number here also makes a timer that is still waiting do nothing, as its
    // generation no longer matches.
    ++m_recentlyScrolledGeneration;
    m_recentlyScrolled = false;
}

void QuirebookCenter::changeScrollDirection(QuirebookScrollDirection direction) {
    if (m_currentPage && m_currentPage->webView()) {
        // The share has to be measured before the direction changes, because axisOf reads the
        // direction to choose between width and height. It then waits in m_pendingRate until
        // pageDidLoad sees the chapter in its new layout.
        measurePageOffsetRate();
        m_pendingRate = m_pageOffsetRate;
    }
    m_config->scrollDirection = direction;
    if (m_pageIndicator) m_pageIndicator->setRightToLeft(rightToLeft());
    // The overflow rule holds from the next load: the pages load again.
    reloadPages();
}

// ---- navigation -----------------------------------------------------------------

std::function<void()> QuirebookCenter::refreshing(std::function<void()> completion) {
    // Wraps a completion so that the visible chapter becomes current before the completion runs.
    // Moves through scrollToChapter need this, as that method changes the visible index but leaves
    // m_currentPage and the chapter numbers alone. If the center is gone by then, nothing runs.
    std::weak_ptr<QuirebookCenter> weak = std::static_pointer_cast<QuirebookCenter>(shared_from_this());
    return [weak, completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self) return;
        self->refreshCurrentPage(nullptr, completion);
    };
}

void QuirebookCenter::scrollToChapter(int index, bool /*animated*/, std::function<void()> completion) {
    // An index outside the book moves nothing, yet the completion still runs, and does so at once,
    // not on the next turn.
    if (!isValidChapterIndex(index)) {
        if (completion) completion();
        return;
    }
    // Set before the page is fetched, because pageDidLoad compares against it to tell whether a
    // load is the one on screen.
    m_visibleIndex = index;
    // Asked before pageForChapter, which gives a page this chapter's number even when it has to
    // load it; afterwards the answer would be true in both cases.
    const bool loaded = [&] {
        for (const auto& page : m_pool)
            if (page->pageNumber() == index + 1) return true;
        return false;
    }();
    auto page = pageForChapter(index);
    showPage(page);
    if (loaded && m_openAtEnd) {
        // The chapter is on its page already: no load will open it at its end.
        page->scrollToEnd();
        m_openAtEnd = false;
    }
    // The move ends on the next turn, as the collection's animation would.
    std::weak_ptr<QuirebookCenter> weak = std::static_pointer_cast<QuirebookCenter>(shared_from_this());
    base::DispatchQueue::main().async([weak, completion = std::move(completion)] {
        if (weak.lock() && completion) completion();
    });
}

void QuirebookCenter::goToPage(int number, const std::string& fragment, bool animated,
                               std::function<void()> completion) {
    // For another chapter the anchor is left in m_tempFragment, where pageDidLoad picks it up,
    // since it cannot be reached before the chapter is there. Within the same chapter the jump is
    // made directly.
    if (number != m_currentPageNumber) {
        m_tempFragment = fragment;
        if (number >= 1 && number <= m_totalPages)
            scrollToChapter(number - 1, animated, refreshing(std::move(completion)));
        return;
    }
    if (!fragment.empty() && m_currentPage) m_currentPage->jumpToAnchor(fragment, true, animated);
    if (completion) completion();
}

void QuirebookCenter::goToPage(int number, bool animated, std::function<void()> completion) {
    if (number >= 1 && number <= m_totalPages) scrollToChapter(number - 1, animated, refreshing(std::move(completion)));
}

// A href that no chapter has gives the spine's size, one past the last index: 10 in a book of 10
// chapters, whose indexes end at 9.
int QuirebookCenter::chapterIndexForHref(const std::string& href) const {
    const auto& spine = m_book->spine.spineReferences;
    for (std::size_t i = 0; i < spine.size(); ++i) {
        if (spine[i].resource && spine[i].resource->href == href) return static_cast<int>(i);
    }
    return static_cast<int>(spine.size());
}

// Matches on id and href together and, like the search by href, gives the spine's size when
// nothing is found or the reference has no resource. chapterListDidSelect tests for that value.
int QuirebookCenter::chapterIndexForTocReference(const QBTocReference& reference) const {
    const auto& spine = m_book->spine.spineReferences;
    if (!reference.resource) return static_cast<int>(spine.size());
    for (std::size_t i = 0; i < spine.size(); ++i) {
        if (sameResource(spine[i].resource, reference.resource)) return static_cast<int>(i);
    }
    return static_cast<int>(spine.size());
}

void QuirebookCenter::goToHref(const std::string& href, bool animated, std::function<void()> completion) {
    scrollToChapter(chapterIndexForHref(href), animated, refreshing(std::move(completion)));
}

void QuirebookCenter::goToHref(const std::string& href, int pageItem, bool animated) {
    std::weak_ptr<QuirebookCenter> weak = std::static_pointer_cast<QuirebookCenter>(shared_from_this());
    // The page item is sought in the completion because goToPageItem works on m_currentPage, which
    // is the new chapter only once the refresh has run.
    goToHref(href, animated, [weak, pageItem] {
        if (auto self = weak.lock()) self->goToPageItem(pageItem, true);
    });
}

void QuirebookCenter::goToHrefMarkingAudio(const std::string& href, const std::string& markId) {
    // Playing audio must not pull the page away from where the crew have just scrolled, so the
    // call is ignored during a drag and for two seconds after it.
    if (m_recentlyScrolled || !m_currentPage) return;
    const int index = chapterIndexForHref(href);
    // Compared before the move. In the chapter already current the fragment can be marked straight
    // away; otherwise the refresh must first make the new chapter current, or the mark would go to
    // the page just left.
    const bool changed = m_currentPage->pageNumber() != index + 1;
    std::weak_ptr<QuirebookCenter> weak = std::static_pointer_cast<QuirebookCenter>(shared_from_this());
    scrollToChapter(index, true, [weak, changed, markId] {
        auto self = weak.lock();
        if (!self) return;
        if (!changed) {
            if (self->m_currentPage) self->m_currentPage->markMediaOverlayFragment(markId);
            return;
        }
        std::weak_ptr<QuirebookCenter> again = self;
        self->refreshCurrentPage(nullptr, [again, markId] {
            auto center = again.lock();
            if (center && center->m_currentPage) center->m_currentPage->markMediaOverlayFragment(markId);
        });
    });
}

void QuirebookCenter::goToNextChapter(std::function<void()> completion) {
    // The neighbour was set by the last refreshCurrentPage, not by the visible index. A second
    // call made before the refresh after a move asks for the same chapter again and does not skip
    // one.
    const int n = m_nextPageNumber;
    if (n >= 1 && n <= m_totalPages) scrollToChapter(n - 1, true, refreshing(std::move(completion)));
}

void QuirebookCenter::goToPreviousChapter(std::function<void()> completion) {
    const int n = m_previousPageNumber;
    if (n >= 1 && n <= m_totalPages) scrollToChapter(n - 1, true, refreshing(std::move(completion)));
}

// Screen pages are measured along the layout's axis: across in the paged
// layout, down in the scrolling ones.
void QuirebookCenter::nextPageItem(std::function<void()> completion) {
    // The page is sought by the visible index and not through m_currentPage, which still names the
    // chapter before until a move has been refreshed.
    QuirebookPage* page = nullptr;
    for (const auto& pooled : m_pool)
        if (pooled->pageNumber() == m_visibleIndex + 1) page = pooled.get();
    if (!page || !page->webView()) {
        if (completion) completion();
        return;
    }
    const Axis a = axisOf(*page);
    const double target = a.offset + a.length;
    // With content 1000 and length 400, offset 400 leads to 800; from 800 the target 1200 is past
    // the content and the next chapter opens. The half point allows for rounding in the sizes.
    if (a.content <= target + 0.5) {
        // The completion goes with the chapter change, once.
        goToNextChapter(std::move(completion));
        return;
    }
    page->scrollToContentOffset(target, true);
    if (completion) completion();
}

void QuirebookCenter::previousPageItem(std::function<void()> completion) {
    QuirebookPage* page = nullptr;
    for (const auto& pooled : m_pool)
        if (pooled->pageNumber() == m_visibleIndex + 1) page = pooled.get();
    if (!page || !page->webView()) {
        if (completion) completion();
        return;
    }
    const Axis a = axisOf(*page);
    const double target = a.offset - a.length;
    // With length 400, offset 800 leads to 400, while offset 0 gives -400 and asks for the chapter
    // before. A target less than half a point below 0 stays in this chapter and is raised to 0.
    if (target < -0.5) {
        // Tested before m_openAtEnd is set: at the first chapter no move would follow to clear it
        // again.
        if (m_previousPageNumber >= 1 && m_previousPageNumber <= m_totalPages) {
            // The chapter before opens at its last screen page.
            m_openAtEnd = true;
            goToPreviousChapter(std::move(completion));
            return;
        }
        if (completion) completion();
        return;
    }
    page->scrollToContentOffset(std::max(0.0, target), true);
    if (completion) completion();
}

void QuirebookCenter::lastPageItem(bool animated, std::function<void()> completion) {
    if (m_currentPage && m_currentPage->webView()) {
        const Axis a = axisOf(*m_currentPage);
        // The last offset that still fills the screen: 600 for content 1000 and length 400. A
        // chapter shorter than the screen would give a negative value and is held at 0.
        double target = a.content > 0 && a.length > 0 ? a.content - a.length : 0;
        m_currentPage->scrollToContentOffset(std::max(0.0, target), animated);
    }
    if (completion) completion();
}

void QuirebookCenter::goToPageItem(int item, bool animated, std::function<void()> completion) {
    if (!m_currentPage || !m_currentPage->webView()) {
        // With nothing to scroll the delegate is still told, and receives an empty item number.
        if (auto delegate = m_delegate.lock()) delegate->pageItemChanged(currentPageItemNumber());
        if (completion) completion();
        return;
    }
    const Axis a = axisOf(*m_currentPage);
    // Items count from 1, so item 3 with length 400 begins at 800. An item past the end, such as 5
    // at 1600 in a content of 1000, goes to 600, the last full screen, and item 0 is held at the
    // chapter's start.
    double target = a.length > 0 && a.content > 0 ? a.length * item - a.length : 0;
    if (a.content < target) target = a.content - a.length;
    target = std::max(0.0, target);
    m_currentPage->scrollToContentOffset(target, animated);
    refreshing(std::move(completion))();
}

QBResourcePtr QuirebookCenter::currentChapterResource() const {
    const auto& spine = m_book->spine.spineReferences;
    const int index = m_currentPageNumber - 1;
    if (index < 0 || index >= static_cast<int>(spine.size()) || !m_book->flatTableOfContents) return nullptr;
    const auto& target = spine[static_cast<std::size_t>(index)].resource;
    // Contents entries can nest, so the search goes into an entry's children before its next
    // neighbour, and the first match wins. The std::function lets the lambda call itself.
    std::function<QBTocReferencePtr(const std::vector<QBTocReferencePtr>&, bool)> walk;
    walk = [&](const std::vector<QBTocReferencePtr>& entries, bool needTitle) -> QBTocReferencePtr {
        for (const auto& entry : entries) {
            if (!entry) continue;
            if (sameResource(entry->resource, target) && (!needTitle || entry->title)) return entry;
            if (auto found = walk(entry->children, needTitle)) return found;
        }
        return nullptr;
    };
    auto found = walk(*m_book->flatTableOfContents, false);
    // A chapter that is in the spine but not in the contents gives null.
    return found ? found->resource : nullptr;
}

std::optional<std::string> QuirebookCenter::currentChapterName() const {
    const auto& spine = m_book->spine.spineReferences;
    const int index = m_currentPageNumber - 1;
    if (index < 0 || index >= static_cast<int>(spine.size()) || !m_book->flatTableOfContents) return std::nullopt;
    const auto& target = spine[static_cast<std::size_t>(index)].resource;
    // A matching entry without a title does not end this search, unlike the one for the resource:
    // it goes on into the children and the later entries until one has a title for the chapter.
    std::function<std::optional<std::string>(const std::vector<QBTocReferencePtr>&)> walk;
    walk = [&](const std::vector<QBTocReferencePtr>& entries) -> std::optional<std::string> {
        for (const auto& entry : entries) {
            if (!entry) continue;
            if (sameResource(entry->resource, target) && entry->title) return entry->title;
            if (auto found = walk(entry->children)) return found;
        }
        return std::nullopt;
    };
    return walk(*m_book->flatTableOfContents);
}

void QuirebookCenter::chapterListDidSelect(const QBTocReferencePtr& reference) {
    if (!reference) return;
    const int index = chapterIndexForTocReference(*reference);
    // An entry that leads to no chapter of the spine is dropped before it is remembered, so
    // closing the list then jumps nowhere.
    if (index >= m_totalPages) return;
    scrollToChapter(index, false, refreshing({}));
    // Kept until the list has closed, when chapterListDidDismiss uses its anchor. The chapter can
    // load behind the list in the meantime.
    m_tempReference = reference;
}

void QuirebookCenter::chapterListDidDismiss() {
    // Taken out of the member at once, so that a later dismissal without a choice does not repeat
    // the jump. The closure keeps its own pointer to the entry.
    auto reference = std::move(m_tempReference);
    m_tempReference.reset();
    std::weak_ptr<QuirebookCenter> weak = std::static_pointer_cast<QuirebookCenter>(shared_from_this());
    refreshCurrentPage(nullptr, [weak, reference] {
        auto self = weak.lock();
        if (!self || !reference || !reference->fragmentID || reference->fragmentID->empty()) return;
        // The chapter may still be loading: its load takes the anchor.
        if (self->m_currentPage && !self->m_currentPage->webView()->isLoading()) {
            self->m_currentPage->jumpToAnchor(*reference->fragmentID, true, true);
        } else {
            self->m_tempFragment = reference->fragmentID;
        }
    });
}

// ---- bar, contents and sharing ---------------------------------------------------

void QuirebookCenter::setupBarButtons() {
    // The bar shows the items of the screen on the navigation stack: the
    // container that holds this one, or this one itself.
    ui::ViewController* owner = parent() && !dynamic_cast<ui::NavigationController*>(parent()) ? parent() : this;
    ui::NavigationItem& item = owner->navigationItem();
    std::weak_ptr<QuirebookCenter> weak = std::static_pointer_cast<QuirebookCenter>(shared_from_this());
    // The method runs again after refreshes and bookmark changes, so a button is made the first
    // time it is needed. The center keeps the button, hence the weak pointer in its action.
    if (!m_tocBarButton) {
        m_tocBarButton = ui::BarButtonItem::withImage(ui::Image::named("icon-navbar-toc"), ui::BarButtonItemStyle::Plain,
                                                      [weak](ui::BarButtonItem&) {
                                                          if (auto self = weak.lock()) self->presentChapterList();
                                                      });
        m_tocBarButton->setAccessibilityIdentifier("reader.contentsButton");
        m_tocBarButton->setAccessibilityLabel(m_config->localizedContentsTitle);
    }
    auto left = item.leftBarButtonItems();
    // The bar may carry other left items, which are kept. The contents button is appended once,
    // and the back button is told to stay beside them, as left items would otherwise take its
    // place.
    if (std::find(left.begin(), left.end(), m_tocBarButton) == left.end()) {
        left.push_back(m_tocBarButton);
        item.setLeftBarButtonItems(std::move(left));
        item.setLeftItemsSupplementBackButton(true);
    }

    // The items are made once and kept, so a tap never lands on one the bar
    // has just replaced; only the bookmark's picture follows the chapter.
    std::vector<std::shared_ptr<ui::BarButtonItem>> right;
    const auto& hooks = m_services.hooks;
    if (m_config->allowSharing && hooks.share) {
        if (!m_shareButton) {
            m_shareButton = ui::BarButtonItem::withImage(ui::Image::named("icon-navbar-share"),
                                                         ui::BarButtonItemStyle::Plain, [weak](ui::BarButtonItem&) {
                                                             if (auto self = weak.lock()) self->shareChapter();
                                                         });
            m_shareButton->setAccessibilityIdentifier("reader.shareButton");
            m_shareButton->setAccessibilityLabel(m_config->localizedShare);
        }
        right.push_back(m_shareButton);
    }
    // The button needs something to play, either media overlays in the book or enableTTS in the
    // config, and a host that can show the player.
    if ((m_book->hasMediaOverlays() || m_config->enableTTS) && hooks.presentPlayerMenu) {
        if (!m_audioButton) {
            m_audioButton = ui::BarButtonItem::withImage(
                ui::Image::named("icon-navbar-tts"), ui::BarButtonItemStyle::Plain, [weak](ui::BarButtonItem&) {
                    auto self = weak.lock();
                    if (!self) return;
                    self->saveReaderState();
                    if (self->m_services.hooks.presentPlayerMenu) self->m_services.hooks.presentPlayerMenu();
                });
            m_audioButton->setAccessibilityIdentifier("reader.audioButton");
            m_audioButton->setAccessibilityLabel(base::localized("Audio"));
        }
        right.push_back(m_audioButton);
    }
    if (auto* manager = bookmarkManager()) {
        // A bookmark belongs to a chapter, not to a screen page. bookmarkButtonAction forms the
        // same pair of book identifier and chapter number, and the two must agree or the picture
        // would not match what a tap does.
        const bool marked = manager->containsBookmarkWithBookIDPage(m_book->uniqueIdentifier.value_or(""),
                                                                    m_currentPageNumber);
        if (!m_bookmarkButton) {
            m_bookmarkButton = ui::BarButtonItem::withImage(ui::Image::named("bookmarkIcon"),
                                                            ui::BarButtonItemStyle::Plain, [weak](ui::BarButtonItem&) {
                                                                if (auto self = weak.lock()) self->bookmarkButtonAction();
                                                            });
            m_bookmarkButton->setAccessibilityIdentifier("reader.bookmarkButton");
        }
        m_bookmarkButton->setImage(ui::Image::named(marked ? "bookmarkFilledIcon" : "bookmarkIcon"));
        m_bookmarkButton->setAccessibilityLabel(base::localized(marked ? "Remove bookmark" : "Add bookmark"));
        right.push_back(m_bookmarkButton);
    }
    if (hooks.presentFontsMenu) {
        if (!m_fontsButton) {
            m_fontsButton = ui::BarButtonItem::withTitle("Aa", ui::BarButtonItemStyle::Plain, [weak](ui::BarButtonItem&) {
                auto self = weak.lock();
                if (self && self->m_services.hooks.presentFontsMenu) self->m_services.hooks.presentFontsMenu();
            });
            m_fontsButton->setAccessibilityIdentifier("reader.fontsButton");
            m_fontsButton->setAccessibilityLabel(base::localized("Display settings"));
        }
        m_fontsButton->setEnabled(m_config->canChangeFontStyle || m_config->canChangeScrollDirection);
        right.push_back(m_fontsButton);
    }
    // The same items set again still redraw the bar; the bookmark's picture
    // is redrawn by setting them when it changed.
    if (right != item.rightBarButtonItems() || m_shownBookmarkImage != (m_bookmarkButton && m_bookmarkButton->image()
                                                                            ? m_bookmarkButton->image()->name()
                                                                            : std::string())) {
        // Comparing the lists alone would miss a changed bookmark, since the button is the same
        // object with another picture. The name kept here reveals it at the next call and also
        // spares the bar a redraw when nothing changed.
        m_shownBookmarkImage = m_bookmarkButton && m_bookmarkButton->image() ? m_bookmarkButton->image()->name() : "";
        item.setRightBarButtonItems(std::move(right));
    }
}

void QuirebookCenter::bookmarkButtonAction() {
    auto* manager = bookmarkManager();
    if (!manager) return;
    const std::string bookID = m_book->uniqueIdentifier.value_or("");
    base::Result<void> changed;
    // The toggle goes by what the manager holds, not by the picture shown, so a tap acts rightly
    // even when the bar has not yet been redrawn.
    if (manager->containsBookmarkWithBookIDPage(bookID, m_currentPageNumber)) {
        changed = manager->removeBookmarkWithBookIDPage(bookID, m_currentPageNumber);
    } else {
        QuirebookBookmark bookmark;
        bookmark.id = base::UUID::random().uuidString();
        bookmark.bookID = bookID;
        bookmark.title = currentChapterName().value_or("");
        bookmark.page = m_currentPageNumber;
        changed = manager->addBookmarkWithBookmark(bookmark);
    }
    // The button shows what the file holds, changed or not.
    if (!changed) LOG_WARN("[Quirebook] a bookmark was not changed: %@", changed.error().debugDescription());
    setupBarButtons();
}

QuirebookBookmarkManager* QuirebookCenter::bookmarkManager() {
    if (m_bookmarkManager) return &*m_bookmarkManager;
    // The manager is made on first need and tried at most once: the flag goes up before the
    // attempt, so a failure is logged once and not at each redraw of the bar. A missing folder or
    // book name does not use up the try.
    if (m_bookmarkManagerTried || m_services.bookmarksFolder.empty() || !m_book->name) return nullptr;
    m_bookmarkManagerTried = true;
    auto& center = m_services.notificationCenter ? *m_services.notificationCenter
                                                 : base::NotificationCenter::defaultCenter();
    auto made = QuirebookBookmarkManager::make(m_services.bookmarksFolder, *m_book->name, center);
    if (!made) {
        LOG_WARN("[Quirebook] the book's bookmarks are not kept: %@", made.error().debugDescription());
        return nullptr;
    }
    m_bookmarkManager.emplace(std::move(*made));
    std::weak_ptr<QuirebookCenter> weak = std::static_pointer_cast<QuirebookCenter>(shared_from_this());
    // The bar follows a change of the bookmark list 200 milliseconds after the notification. Both
    // closures hold the center weakly, so a delay that outlives it does nothing.
    m_bookmarkChanges = center.addObserver(kQuireBookBookmarkListChangedNotification, nullptr, nullptr,
                                           [weak](const void*) {
                                               base::DispatchQueue::main().after(std::chrono::milliseconds(200), [weak] {
                                                   if (auto self = weak.lock()) self->setupBarButtons();
                                               });
                                           });
    return &*m_bookmarkManager;
}

void QuirebookCenter::changeToPageIndexFromBookmark(int index) {
    // scrollToChapter would refuse a bad index too, but would still run the refresh; returning
    // here leaves the current state untouched.
    if (!isValidChapterIndex(index)) return;
    scrollToChapter(index, false, refreshing({}));
}

void QuirebookCenter::presentChapterList() {
    saveReaderState();
    const bool night = nightMode();
    // The list reports back through chapterListDidSelect and chapterListDidDismiss. The pointer is
    // weak, so an open list does not keep the center alive.
    std::weak_ptr<QuirebookChapterListDelegate> delegate = std::static_pointer_cast<QuirebookCenter>(shared_from_this());
    auto pager = std::make_shared<PageViewController>(m_config, settings(), night);
    pager->viewControllerOne = std::make_shared<QuirebookChapterList>(m_config, m_book, night, delegate);
    if (auto* manager = bookmarkManager()) {
        std::weak_ptr<QuirebookBookmarkListTarget> target = std::static_pointer_cast<QuirebookCenter>(shared_from_this());
        auto list = std::make_shared<QuirebookBookmarkList>(m_config, *manager, target);
        list->setColorSchemeChanges(m_services.hooks.observeColorSchemeChanges);
        pager->viewControllerTwo = list;
    }
    // The titles stand in the order of the two screens: contents for viewControllerOne, bookmarks
    // for viewControllerTwo.
    pager->segmentedControlItems = {m_config->localizedContentsTitle, m_config->localizedBookmarkTitle};
    auto navigation = std::make_shared<ui::NavigationController>(pager);
    presentViewController(navigation, true);
}

void QuirebookCenter::shareChapter() {
    if (!m_currentPage || !m_currentPage->webView()) return;
    std::weak_ptr<QuirebookCenter> weak = std::static_pointer_cast<QuirebookCenter>(shared_from_this());
    // The text comes from the page, which answers later. A failed answer is passed on as no text,
    // and shareChapterText then shares nothing.
    m_currentPage->webView()->evaluateJavaScript("getBodyText()", [weak](base::Result<base::Value> answer) {
        auto self = weak.lock();
        if (!self) return;
        self->shareChapterText(answer ? answer->stringValue() : std::nullopt);
    });
}

namespace {

// Runs of line breaks as one "<br />", in text already escaped.
std::string withBreaks(const std::string& text) {
    // A carriage return followed by a line feed, or several empty lines, form one run and give one
    // break. The text has to be escaped beforehand, or the tags added here would be escaped along
    // with it.
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\n' || text[i] == '\r') {
            while (i < text.size() && (text[i] == '\n' || text[i] == '\r')) ++i;
            out += "<br />";
            continue;
        }
        out += text[i++];
    }
    return out;
}

} // namespace

namespace {

std::string quotedTitle(const QBBook& book) {
    // The space before the opening quote is part of the result, so callers can append it straight
    // to a subject. A book without a title adds nothing, not an empty pair of quotes.
    auto title = book.bookTitle();
    return title ? " \u201C" + *title + "\u201D" : "";
}

} // namespace

std::string QuirebookCenter::sharingHTML(const std::string& excerpt) const {
    const auto esc = [](std::string_view text) { return QuirebookSharingProvider::escapedHTML(text); };
    // The excerpt goes in as it is, so callers must pass finished HTML whose text is already
    // escaped. The labels, the title and the author are escaped here.
    std::string html = "<html><body><br /><hr> " + excerpt + " <hr><br />";
    html += "<center><p style=\"color:gray\">" + esc(m_config->localizedShareAllExcerptsFrom) + "</p>";
    html += "<b>" + esc(m_book->bookTitle().value_or("")) + "</b><br />";
    html += esc(m_config->localizedShareBy) + " <i>" + esc(m_book->leadAuthorName().value_or("")) + "</i><br />";
    if (m_config->localizedShareWebLink) {
        // The configured link is added when it parses and its scheme is http or https; otherwise
        // the text ends with the author.
        if (auto link = base::URL::fromString(*m_config->localizedShareWebLink);
            link && (link->scheme() == "http" || link->scheme() == "https")) {
            const std::string u = esc(link->absoluteString());
            html += "<a href=\"" + u + "\">" + u + "</a>";
        }
    }
    return html + "</center></body></html>";
}

std::string QuirebookCenter::sharingText(const std::string& text) const {
    // The plain form of what is shared, with nothing escaped: chapter name, quoted text, book
    // title, then author. A missing name or title leaves an empty text in its place.
    return currentChapterName().value_or("") + "\n \u201C" + text + "\u201D \n\n" + m_book->bookTitle().value_or("") +
           " \n" + m_config->localizedShareBy + " " + m_book->leadAuthorName().value_or("");
}

QuirebookSharingProvider QuirebookCenter::chapterSharingItem(const std::string& text) const {
    return QuirebookSharingProvider(
        m_config->localizedShareChapterSubject + quotedTitle(*m_book), sharingText(text),
        sharingHTML("<p>" + withBreaks(QuirebookSharingProvider::escapedHTML(text)) + "</p>"));
}

QuirebookSharingProvider QuirebookCenter::highlightSharingItem(const std::string& text) const {
    // The chapter's name in a paragraph of its own before the text, whose breaks stay as they are.
    const auto esc = [](std::string_view t) { return QuirebookSharingProvider::escapedHTML(t); };
    return QuirebookSharingProvider(
        m_config->localizedShareHighlightSubject + quotedTitle(*m_book), sharingText(text),
        sharingHTML("<p>" + esc(currentChapterName().value_or("")) + "</p><p>" + esc(text) + "</p>"));
}

void QuirebookCenter::shareChapterText(const std::optional<std::string>& text) {
    // Sharing is tested here as well as when the button is made, because the page answers later
    // and the config could have changed by then.
    if (!text || !m_config->allowSharing || !m_services.hooks.share) return;
    m_services.hooks.share(chapterSharingItem(*text), *this);
}

void QuirebookCenter::shareHighlight(const std::string& text) {
    // A book that may not leave the device shares nothing of it.
    if (!m_config->allowSharing || !m_services.hooks.share) return;
    m_services.hooks.share(highlightSharingItem(text), *this);
}

void QuirebookCenter::applyModalBarColors(ui::NavigationController& navigation) const {
    navigation.navigationBar().setBarTintColor(nightMode() ? m_config->nightModeBackground : ui::Color::whiteColor());
    navigation.navigationBar().setTintColor(m_config->tintColor);
}

void QuirebookCenter::showQuoteShare(const std::string& text) {
    // A book that may not leave the device shares no picture of it either.
    if (!m_config->allowSharing || !m_services.hooks.shareQuote) return;
    std::weak_ptr<QuirebookCenter> weak = std::static_pointer_cast<QuirebookCenter>(shared_from_this());
    auto screen = std::make_shared<QuirebookQuoteShare>(text, m_config, m_book, nightMode(), nullptr);
    // The screen will hold the closure below. A strong pointer to itself in there would keep it
    // alive for good, so it is captured weakly and locked when the host is to be given the screen.
    std::weak_ptr<QuirebookQuoteShare> weakScreen = screen;
    screen->setShare([weak, weakScreen](const QuirebookSharingProvider& item, const QuirebookQuoteCard& card) {
        auto self = weak.lock();
        auto shown = weakScreen.lock();
        if (self && shown && self->m_services.hooks.shareQuote) self->m_services.hooks.shareQuote(item, card, *shown);
    });
    auto navigation = std::make_shared<ui::NavigationController>(screen);
    applyModalBarColors(*navigation);
    navigation->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
    presentViewController(navigation, true);
}

} // namespace corvane
