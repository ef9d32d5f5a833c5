/*
 * Shows one chapter in a web view and turns what happens there into calls on a delegate. Once
 * attach has wired the observers, loadChapterHTML writes the chapter to a temporary file and loads
 * it; the state observer then leads to loadingFinished, which prepares the page by script and
 * reports it as loaded. Tapped links and the page script's messages both go through
 * decideNavigation, which acts on them itself and lets little through to the web view. Callbacks
 * that need the page hold it weakly, so an answer that arrives after its end is dropped.
 */
#include "reader/page/QuirebookPage.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <charconv>
#include <cstdlib>
#include <filesystem>

#include "base/DispatchQueue.h"
#include "base/FileManager.h"
#include "base/URLCharacterSet.h"
#include "base/UUID.h"
#include "core/screens/ColorExtensions.h"
#include "log/Log.h"
#include "ui/WebFrameView.h"
#include "web/ScriptCall.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// The page script's channel, and the longest report it may send.
constexpr const char* kMessageHandler = "quirebook";
constexpr std::size_t kMaxReportLength = 64 * 1024;

// The URL's scheme in lower case, or empty when it has none.
std::string schemeOf(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        const bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
        if (!ok) return {};
        scheme += static_cast<char>(std::tolower(c));
    }
    return scheme;
}

// Compares the paths as text, after collapsing ".." parts, without touching the disk. The slash
// added to the folder keeps out a neighbour with the same beginning: "/books/ab" is not inside
// "/books/a". An empty folder contains nothing, so a page without a book folder accepts no file.
bool isInside(const fs::path& path, const fs::path& folder) {
    if (folder.empty()) return false;
    const auto p = path.lexically_normal().string();
    auto f = folder.lexically_normal().string();
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    return p == f || p.starts_with(f + "/");
}

// A decimal number with an optional sign and fraction.
std::optional<double> number(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    // from_chars does not take a leading plus, so it is removed first.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed, so "12px" is refused; isfinite is needed because from_chars
    // also reads "inf" and "nan".
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Stricter than number: spaces are not trimmed, and "12.5" or a value beyond long long gives
// nothing.
std::optional<long long> wholeNumber(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace

QuirebookPage::QuirebookPage(ui::Rect frame, std::shared_ptr<ui::WebFrameView> webFrame,
                             std::unique_ptr<web::WebView> webView)
    : ui::View(frame), m_webFrame(std::move(webFrame)), m_webView(std::move(webView)) {
    if (!m_webFrame) m_webFrame = std::make_shared<ui::WebFrameView>(bounds());
    m_webFrame->setFrame(bounds());
}

QuirebookPage::~QuirebookPage() {
    if (m_webView) {
        // The web view goes with the page; nothing of it reaches back.
        m_webView->setStateObserver({});
        m_webView->setScrollObserver({});
        m_webView->setNavigationPolicy({});
    }
    removeContentFile();
}

QuirebookConfig& QuirebookPage::config() const {
    // Without a configuration each thread gets its own default object, and a change made through
    // the returned reference lasts for later calls on that thread.
    static thread_local QuirebookConfig fallback;
    return m_environment.config ? *m_environment.config : fallback;
}

bool QuirebookPage::horizontal() const { return config().scrollDirection == QuirebookScrollDirection::horizontal; }

// The page must already be owned by a shared_ptr, because the handlers are built from
// shared_from_this, which does not work in the constructor. A second call replaces the environment
// and the delegate but keeps the handlers, which look both up when they run.
void QuirebookPage::attach(Environment environment, std::weak_ptr<QuirebookPageDelegate> delegate) {
    m_environment = std::move(environment);
    // An empty book stands in for a missing one, so later code can dereference m_environment.book
    // without a check.
    if (!m_environment.book) m_environment.book = std::make_shared<QBBook>();
    m_delegate = std::move(delegate);
    if (!m_webFrame->superview()) addSubview(m_webFrame);
    m_webFrame->setFrame(contentFrame());
    if (!m_webView || m_wired) return;
    m_wired = true;
    std::weak_ptr<QuirebookPage> weak = std::static_pointer_cast<QuirebookPage>(shared_from_this());
    m_webView->setNavigationPolicy([weak](const web::NavigationAction& action) {
        auto self = weak.lock();
        return self ? self->decideNavigation(action) : web::NavigationActionPolicy::Cancel;
    });
    m_webView->setStateObserver([weak](const web::WebView::State& state) {
        auto self = weak.lock();
        if (!self) return;
        // The observer receives whole states, so a start or an end is recognised by comparing with
        // m_loading. The field is updated before the calls below, so code they run already sees
        // the new value.
        const bool started = !self->m_loading && state.loading;
        const bool finished = self->m_loading && !state.loading;
        self->m_loading = state.loading;
        if (started) {
            if (auto delegate = self->delegate()) delegate->pageWillLoad(*self);
        }
        if (finished) self->loadingFinished();
    });
    // The page script's taps (highlights, fragments, listeners, the page's
    // edges) come as the links they stand for, whatever engine shows the page.
    m_webView->addScriptMessageHandler(kMessageHandler, [weak](const web::ScriptMessage& message) {
        auto self = weak.lock();
        if (!self) return;
        auto url = message.body.stringValue();
        if (!url || url->size() > kMaxReportLength) return;
        web::NavigationAction action;
        action.url = *url;
        // With Other instead of LinkActivated, a scripted report does not reach the confirmation
        // for foreign links, which decideNavigation offers for activated links only.
        action.navigationType = web::NavigationType::Other;
        // Only the reader's own forms act from here: a web or file link is
        // never followed on the page script's word.
        const std::string scheme = schemeOf(*url);
        if (scheme == "http" || scheme == "https" || scheme == "file" || scheme == "about") return;
        (void)self->decideNavigation(action);
    });
    m_webView->setScrollObserver([weak](const web::WebView::ScrollState& scroll) {
        auto self = weak.lock();
        if (!self) return;
        if (auto delegate = self->delegate()) delegate->pageDidScroll(*self, scroll);
    });
}

ui::Rect QuirebookPage::contentFrame() const {
    // With bounds 800 high starting at 0, the paged frame starts at 20 and is 750 high, which
    // leaves 30 below. The max keeps a view less than 50 high from getting a negative height.
    const ui::Rect b = bounds();
    if (config().hideBars || !horizontal()) return b;
    // The paged layout keeps a margin above and below the text.
    return ui::Rect(b.x(), b.y() + 20, b.width(), std::max(0.0, b.height() - 50));
}

void QuirebookPage::layoutSubviews() {
    if (m_webFrame) m_webFrame->setFrame(contentFrame());
}

void QuirebookPage::removeContentFile() {
    if (m_contentFile.empty()) return;
    std::error_code ignored;
    fs::remove(m_contentFile, ignored);
    m_contentFile.clear();
}

void QuirebookPage::loadChapterHTML(const std::string& html, const std::string& chapterFolder,
                                    const std::string& chapterFile) {
    if (!m_webView) return;
    const std::string marked = m_highlightMarker ? m_highlightMarker(html, m_pageNumber) : html;
    std::error_code error;
    const fs::path folder = fs::path(chapterFolder).lexically_normal();
    if (!isInside(folder, m_environment.bookFolder) || !fs::is_directory(folder, error)) {
        LOG_WARN("[Quirebook] a chapter's folder is not in the book: %@", chapterFolder);
        return;
    }
    // A file of this page's own beside the chapter, so that its relative
    // links resolve as the chapter's and no other page writes over it.
    // The chapter's name is one component of the book folder already; a long
    // one is left out so the name stays within the file system's limit.
    std::string stem = fs::path(chapterFile).stem().string();
    if (stem.size() > 100 || stem.find('/') != std::string::npos) stem.clear();
    const fs::path file =
        folder / ("." + stem + (stem.empty() ? "" : ".") + "corvane-page-" + base::UUID::random().uuidString() + ".html");
    if (auto written = base::FileManager::writeAtomically(file, marked); !written) {
        LOG_WARN("[Quirebook] a chapter page cannot be written: %@", written.error().debugDescription());
        return;
    }
    // The old copy goes only after the new one is written, so a failed write leaves the current
    // page with its file. m_contentFile must be set before loading, because decideNavigation
    // recognises the page's own load by it. The raised generation marks answers still under way as
    // belonging to the former chapter.
    removeContentFile();
    m_contentFile = file.string();
    ++m_loadGeneration;
    m_webView->loadFileURL(m_contentFile, m_environment.bookFolder, [](base::Result<void> loaded) {
        if (!loaded) LOG_WARN("[Quirebook] a chapter did not load: %@", loaded.error().debugDescription());
    });
}

// Without a web view the completion is not called at all, so callers must not depend on it for
// cleanup.
void QuirebookPage::runScript(const std::string& script, web::WebView::ScriptCompletion completion) {
    if (!m_webView) return;
    m_webView->evaluateJavaScript(script, [completion = std::move(completion)](base::Result<base::Value> result) {
        if (completion) completion(std::move(result));
    });
}

void QuirebookPage::loadingFinished() {
    using web::ScriptCall;
    for (const auto& listener : config().classBasedOnClickListeners) {
        // selectAll travels as the text "true" or "false", like the other arguments, not as a
        // script boolean.
        runScript("addClassBasedOnClickListener(" + ScriptCall::stringLiteral(listener.schemeName) + ", " +
                  ScriptCall::stringLiteral(listener.querySelector) + ", " +
                  ScriptCall::stringLiteral(listener.attributeName) + ", " +
                  ScriptCall::stringLiteral(listener.selectAll ? "true" : "false") + ")");
    }
    std::weak_ptr<QuirebookPage> weak = std::static_pointer_cast<QuirebookPage>(shared_from_this());
    if (config().enableTTS && !m_environment.book->hasMediaOverlays()) {
        runScript("wrappingSentencesWithinPTags()", [weak](base::Result<base::Value>) {
            auto self = weak.lock();
            if (!self) return;
            if (auto delegate = self->delegate()) delegate->pageWrappedSentences(*self);
        });
    }
    // When the delegate reports backward scrolling, the chapter opens at its end; with
    // horizontalWithVerticalContent no such jump is made here.
    if (auto d = delegate(); d && d->scrollingBackward() &&
                             config().scrollDirection != QuirebookScrollDirection::horizontalWithVerticalContent) {
        scrollToEnd();
    }
    const std::uint64_t generation = m_loadGeneration;
    // The load is reported only when the page answers this script. The answer's value is ignored,
    // so even a failed one leads to pageDidLoad.
    runScript("document.readyState", [weak, generation](base::Result<base::Value>) {
        auto self = weak.lock();
        // A later load's answer is that load's.
        if (!self || self->m_loadGeneration != generation) return;
        if (auto delegate = self->delegate()) delegate->pageDidLoad(*self);
    });
    if (auto color = config().mediaOverlayColor()) {
        runScript("setMediaOverlayStyleColors(" + ScriptCall::stringLiteral(hexColorString(*color, false)) + ", " +
                  ScriptCall::stringLiteral(hexColorString(softenedColor(*color), false)) + ")");
    }
}

void QuirebookPage::scrollToContentOffset(double offset, bool /*animated*/) {
    if (!m_webView) return;
    if (horizontal()) m_webView->scrollTo(offset, 0);
    else m_webView->scrollTo(0, offset);
}

void QuirebookPage::scrollToEnd() {
    if (!m_webView) return;
    const auto& s = m_webView->scrollState();
    const bool vertical = config().scrollDirection == QuirebookScrollDirection::vertical ||
                          config().scrollDirection == QuirebookScrollDirection::defaultVertical;
    // The last offset is the content size less the view size: content 3000 high in a view 800 high
    // ends at 2200. A negative result means that the content is smaller than the view, and the
    // test below then leaves the page where it is.
    const double x = vertical ? 0 : s.contentWidth - s.viewWidth;
    const double y = vertical ? s.contentHeight - s.viewHeight : 0;
    if ((horizontal() ? x : y) < 0) return;
    std::weak_ptr<QuirebookPage> weak = std::static_pointer_cast<QuirebookPage>(shared_from_this());
    // The target is computed now but the scroll runs in a later turn of the main queue, so the
    // page may be gone by then and is looked up again.
    base::DispatchQueue::main().async([weak, x, y] {
        auto self = weak.lock();
        if (self && self->m_webView) self->m_webView->scrollTo(x, y);
    });
}

// Asks the page script for the anchor's position and hands it on later through completion. The
// answer may be a number or numeric text; a failed script or unreadable text counts as 0, the
// start of the chapter. Without a web view completion is not called.
void QuirebookPage::anchorOffset(const std::string& anchor, std::function<void(double)> completion) {
    if (!m_webView) return;
    runScript("getAnchorOffset(" + web::ScriptCall::stringLiteral(anchor) + ", " + (horizontal() ? "true" : "false") +
                  ")",
              [completion = std::move(completion)](base::Result<base::Value> answer) {
                  double offset = 0;
                  if (answer) {
                      if (answer->isString()) offset = number(*answer->stringValue()).value_or(0);
                      else offset = answer->doubleValue();
                  }
                  if (completion) completion(offset);
              });
}

void QuirebookPage::jumpToAnchor(const std::string& anchor, bool skipNearTop, bool animated) {
    if (anchor.empty()) return;
    std::weak_ptr<QuirebookPage> weak = std::static_pointer_cast<QuirebookPage>(shared_from_this());
    anchorOffset(anchor, [weak, skipNearTop, animated](double offset) {
        auto self = weak.lock();
        if (!self) return;
        const auto direction = self->config().scrollDirection;
        const bool vertical = direction == QuirebookScrollDirection::vertical ||
                              direction == QuirebookScrollDirection::defaultVertical;
        // With skipNearTop, an anchor in the upper half of the first screen does not move a
        // vertical page: in a frame 800 high, offset 300 is left alone and 400 is scrolled to. A
        // failed lookup gives 0 and so stays put as well.
        if (vertical && skipNearTop && offset < self->frame().height() / 2) return;
        self->scrollToContentOffset(offset, animated);
    });
}

void QuirebookPage::markMediaOverlayFragment(const std::string& fragmentId) {
    // The fragment takes the book's active class; while it plays, the whole
    // document takes its playback class too, when the book names one.
    const QBBook& book = *m_environment.book;
    std::string call = "audioMarkID(" + web::ScriptCall::stringLiteral(book.playingFragmentClass()) + ", " +
                       web::ScriptCall::stringLiteral(fragmentId);
    if (const auto playback = book.playbackActiveClass()) call += ", " + web::ScriptCall::stringLiteral(*playback);
    runScript(call + ")");
}

void QuirebookPage::endMediaOverlayPlayback() {
    // The fragment keeps its mark: playing again starts there.
    if (const auto playback = m_environment.book->playbackActiveClass())
        runScript("audioPlaybackEnded(" + web::ScriptCall::stringLiteral(*playback) + ")");
}

std::optional<ui::Rect> QuirebookPage::rectFromString(std::string_view text) {
    // {{x, y}, {w, h}}
    std::string compact;
    for (char c : text)
        if (c != ' ') compact += c;
    // Nine characters are the punctuation alone, "{{,},{,}}", so a shorter text cannot hold two
    // pairs.
    if (compact.size() < 9 || !compact.starts_with("{{") || !compact.ends_with("}}")) return std::nullopt;
    // "{{10, 20}, {30, 40}}" has been packed to "{{10,20},{30,40}}"; without the outer braces it
    // is "10,20},{30,40", and splitting at "},{" gives the origin 10,20 and the size 30,40.
    const std::string inner = compact.substr(2, compact.size() - 4); // x,y},{w,h
    const auto mid = inner.find("},{");
    if (mid == std::string::npos) return std::nullopt;
    auto pair = [](std::string_view part) -> std::optional<ui::Point> {
        const auto comma = part.find(',');
        if (comma == std::string_view::npos) return std::nullopt;
        auto a = number(part.substr(0, comma));
        auto b = number(part.substr(comma + 1));
        if (!a || !b) return std::nullopt;
        return ui::Point{*a, *b};
    };
    auto origin = pair(std::string_view(inner).substr(0, mid));
    auto size = pair(std::string_view(inner).substr(mid + 3));
    if (!origin || !size) return std::nullopt;
    return ui::Rect(origin->x, origin->y, size->x, size->y);
}

std::optional<ui::Point> QuirebookPage::clickPoint(std::string_view text) {
    std::string rest(text);
    for (const std::string_view token : {std::string_view("/clientX="), std::string_view("clientY=")}) {
        // "/clientX=12&clientY=34" shrinks to "12&34", which gives the point 12, 34. Each erase
        // shortens the text, so the loop ends.
        for (auto at = rest.find(token); at != std::string::npos; at = rest.find(token)) rest.erase(at, token.size());
    }
    const auto amp = rest.find('&');
    // Exactly one ampersand must remain, so a link with further parameters gives no point.
    if (amp == std::string::npos || rest.find('&', amp + 1) != std::string::npos) return std::nullopt;
    auto x = wholeNumber(std::string_view(rest).substr(0, amp));
    auto y = wholeNumber(std::string_view(rest).substr(amp + 1));
    if (!x || !y) return std::nullopt;
    return ui::Point{static_cast<double>(*x), static_cast<double>(*y)};
}

// Every navigation of a chapter page is the book's (outside content): the
// reader's own schemes act in the reader, a file of the book is followed
// only to the page itself or to another chapter, a web link opens in the
// reader's browser when the crew tapped it, anything else only after the
// crew confirm it.
web::NavigationActionPolicy QuirebookPage::decideNavigation(const web::NavigationAction& action) {
    using Policy = web::NavigationActionPolicy;
    // The script message handler calls this too and ignores the result, so the effects have to
    // happen in here. Allow comes back only for about:blank, for subframe files inside the book
    // and for the page's own load. The order of the branches matters: the reader's own schemes
    // come before the main-frame test, so they also work from embedded frames.
    const std::string& url = action.url;
    const std::string scheme = schemeOf(url);
    if (!m_webView || url.empty() || scheme.empty()) return Policy::Cancel;
    auto delegate = this->delegate();

    if (scheme == "highlight" || scheme == "highlight-with-note") {
        m_shouldShowBar = false;
        const auto decoded = base::percentDecode(url);
        if (!decoded) return Policy::Cancel;
        // The prefix of the scheme the link has: "highlight-with-note://"
        // is longer than "highlight://".
        const std::size_t prefix = scheme.size() + 3;
        // For "highlight" the prefix is 9 + 3 = 12 characters, for "highlight-with-note" 19 + 3 =
        // 22. A shorter text must stop here, since substr throws when it starts past the end.
        if (decoded->size() < prefix) return Policy::Cancel;
        const auto rect = rectFromString(std::string_view(*decoded).substr(prefix));
        if (!rect) return Policy::Cancel;
        if (delegate) delegate->showHighlightMenu(*this, *rect, scheme == "highlight-with-note");
        m_menuIsVisible = true;
        return Policy::Cancel;
    }
    if (scheme == "highlight-selection") {
        // Only the page script's own colour names; anything else is dropped.
        const std::string style = url.substr(std::min(url.size(), scheme.size() + 3));
        static constexpr std::string_view kStyles[] = {"highlight-yellow", "highlight-green", "highlight-blue",
                                                       "highlight-pink", "highlight-underline"};
        if (std::find(std::begin(kStyles), std::end(kStyles), style) == std::end(kStyles)) return Policy::Cancel;
        if (delegate) delegate->highlightSelection(*this, style);
        return Policy::Cancel;
    }
    if (scheme == "play-audio") {
        const auto decoded = base::percentDecode(url);
        const std::size_t prefix = scheme.size() + 3;
        if (!decoded || decoded->size() < prefix) return Policy::Cancel;
        const std::string fragment = decoded->substr(prefix);
        if (delegate) delegate->playFragment(fragment, delegate->currentChapterHref().value_or(""));
        return Policy::Cancel;
    }
    if (scheme == "page-tap") {
        // "page-tap://X/WIDTH", whole numbers from the page script.
        const std::string_view rest = std::string_view(url).substr(std::min(url.size(), scheme.size() + 3));
        const auto slash = rest.find('/');
        if (slash == std::string_view::npos) return Policy::Cancel;
        const auto x = wholeNumber(rest.substr(0, slash));
        const auto width = wholeNumber(rest.substr(slash + 1));
        if (!x || !width || *width <= 0) return Policy::Cancel;
        if (delegate) delegate->pageTapAt(*this, static_cast<double>(*x), static_cast<double>(*width));
        return Policy::Cancel;
    }
    if (scheme == "page-swipe") {
        // "page-swipe://left" or "page-swipe://right"; anything else is no swipe.
        const std::string_view direction = std::string_view(url).substr(std::min(url.size(), scheme.size() + 3));
        if ((direction == "left" || direction == "right") && delegate) delegate->pageSwipe(*this, direction == "left");
        return Policy::Cancel;
    }
    if (scheme == "about") return url == "about:blank" ? Policy::Allow : Policy::Cancel;
    if (scheme == "file") {
        // The link is cut at the hash sign before decoding, so an encoded %23 in a file name stays
        // part of the path.
        const auto hash = url.find('#');
        const std::string fragmentText = hash == std::string::npos ? "" : url.substr(hash + 1);
        const auto decoded = base::percentDecode(std::string_view(url).substr(0, hash).substr(url.starts_with("file://") ? 7 : 5));
        if (!decoded) return Policy::Cancel;
        const fs::path path = fs::path(*decoded).lexically_normal();
        // This test needs the decoded and normalised path: only then has "%2e%2e" become ".." and
        // been resolved.
        if (!isInside(path, m_environment.bookFolder)) return Policy::Cancel;
        // The book's own frames and images.
        if (!action.isMainFrame) return Policy::Allow;
        const std::string fragment = base::percentDecode(fragmentText).value_or("");
        if (path.string() == m_contentFile) {
            // The load started by loadChapterHTML arrives here without a fragment and has to be
            // allowed; a tapped link to the page itself would only load it again and is refused.
            if (fragment.empty()) return action.navigationType == web::NavigationType::LinkActivated ? Policy::Cancel
                                                                                                  : Policy::Allow;
            jumpToAnchor(fragment, false, true);
            return Policy::Cancel;
        }
        if (delegate) delegate->goToChapterFile(path.string(), fragment);
        return Policy::Cancel;
    }
    // From here on the link leaves the book, which an embedded frame may not do.
    if (!action.isMainFrame) return Policy::Cancel;
    if (scheme == "http" || scheme == "https") {
        if (action.navigationType == web::NavigationType::LinkActivated && delegate) delegate->openWebLink(url);
        return Policy::Cancel;
    }
    bool handled = false;
    for (const auto& listener : config().classBasedOnClickListeners) {
        // The configured name goes through schemeOf with a colon added, so both sides are compared
        // in lower case and a name that is no valid scheme matches nothing.
        if (schemeOf(listener.schemeName + ":") != scheme || !listener.onClickAction) continue;
        const auto at = url.find("/clientX=");
        if (at == std::string::npos) continue;
        const auto point = clickPoint(std::string_view(url).substr(at));
        if (!point) continue;
        std::string base = url.substr(0, at);
        const std::string prefix = listener.schemeName + "://";
        for (auto p = base.find(prefix); !prefix.empty() && p != std::string::npos; p = base.find(prefix))
            base.erase(p, prefix.size());
        listener.onClickAction(base::percentDecode(base), *point);
        handled = true;
    }
    // A link whose listeners found no readable point is not handled and goes on to the
    // confirmation below, as a link of an unknown scheme does.
    if (handled) return Policy::Cancel;
    // Mail, telephone, other apps and the app's own links: a book may not
    // open them unasked.
    if (action.navigationType == web::NavigationType::LinkActivated && delegate) delegate->confirmOpenLink(url);
    return Policy::Cancel;
}

void QuirebookPage::handleTap(const std::optional<std::string>& selectedText) {
    auto delegate = this->delegate();
    if (delegate) delegate->pageTap(*this);
    // A tap on a highlight opened its menu: that tap leaves the bars, the next one may toggle them again.
    if (!m_shouldShowBar || m_menuIsVisible) {
        // Both flags go back at once, so one highlight link holds back one tap, not two.
        m_shouldShowBar = true;
        m_menuIsVisible = false;
        return;
    }
    if (selectedText && !selectedText->empty()) return;
    if (delegate && config().shouldHideNavigationOnTap) delegate->toggleBars();
}

} // namespace corvane
