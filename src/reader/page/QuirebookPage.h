#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "reader/book/QBBook.h"
#include "reader/config/QuirebookConfig.h"
#include "ui/Point.h"
#include "ui/Rect.h"
#include "ui/View.h"
#include "web/WebTypes.h"
#include "web/WebView.h"

namespace ui {
class WebFrameView;
}

namespace corvane {

class QuirebookPage;

// The reading screen as a chapter page sees it: told of the page's loads,
// taps and scrolls, and asked for what only the screen can do (move to
// another chapter, open a link, show a highlight's menu, play a fragment).
// Every operation has a do-nothing default: a page works without a screen.
class QuirebookPageDelegate {
public:
    virtual ~QuirebookPageDelegate() = default;
    virtual void pageWillLoad(QuirebookPage&) {}
    virtual void pageDidLoad(QuirebookPage&) {}
    virtual void pageTap(QuirebookPage&) {}
    // A tap on the text at `x` of a page `width` wide: the edges turn a page.
    virtual void pageTapAt(QuirebookPage&, double /*x*/, double /*width*/) {}
    // A swipe of one finger across the text: towards the left or the right.
    virtual void pageSwipe(QuirebookPage&, bool /*towardLeft*/) {}
    virtual void pageDidScroll(QuirebookPage&, const web::WebView::ScrollState&) {}

    // The href of the current chapter's contents entry; none without one.
    virtual std::optional<std::string> currentChapterHref() const { return std::nullopt; }
    virtual void playFragment(const std::string& /*fragmentId*/, const std::string& /*href*/) {}
    // A tapped highlight, at its rectangle in the page.
    virtual void showHighlightMenu(QuirebookPage&, ui::Rect /*rect*/, bool /*withNote*/) {}
    // A colour picked on the page's selection bar: the selection is to
    // become a highlight of that class ("highlight-yellow", ...).
    virtual void highlightSelection(QuirebookPage&, const std::string& /*styleClass*/) {}
    // A link to another chapter of the book (its decoded path in the book folder).
    virtual void goToChapterFile(const std::string& /*path*/, const std::string& /*fragment*/) {}
    // An http(s) link the crew tapped: shown in the reader's own browser.
    virtual void openWebLink(const std::string& /*url*/) {}
    // Any other link (mail, other apps, the app's own links): opened only
    // after the crew confirm it, since a book is outside content.
    virtual void confirmOpenLink(const std::string& /*url*/) {}
    // The bars of the reading screen.
    virtual bool barsHidden() const { return false; }
    virtual void toggleBars() {}
    // Whether the screen is in a drag that moves backwards (the page then
    // opens at its end, as the previous chapter's last screen page).
    virtual bool scrollingBackward() const { return false; }
    // Whether the open book's player is playing (sentences are spoken again
    // once the page has wrapped them).
    virtual void pageWrappedSentences(QuirebookPage&) {}
};

// One chapter of the open book in its own reader web view. The page reads
// the book's folder only; the HTML it is handed goes into a file of its own
// beside the chapter, so two pages loading at once never swap chapters; every
// value from the book (anchors, ids, classes, listener selectors) reaches the
// page script as a JSON literal, never as script text.
class QuirebookPage : public ui::View {
public:
    struct Environment {
        std::shared_ptr<QuirebookConfig> config;
        std::shared_ptr<const QBBook> book;
        // The book folder: the only folder the page may read.
        std::string bookFolder;
    };

    // `frame`: where the page shows; `webView` draws into it (none: a page
    // that shows nothing, as in tests without a browser).
    QuirebookPage(ui::Rect frame, std::shared_ptr<ui::WebFrameView> webFrame, std::unique_ptr<web::WebView> webView);
    ~QuirebookPage() override;
    const char* typeName() const override { return "QuirebookPage"; }

    // Binds the page to the open book and its screen; wires the web view's
    // navigation policy, load and scroll observers once.
    void attach(Environment environment, std::weak_ptr<QuirebookPageDelegate> delegate);

    std::optional<int> pageNumber() const { return m_pageNumber; }
    void setPageNumber(std::optional<int> number) { m_pageNumber = number; }
    web::WebView* webView() const { return m_webView.get(); }
    const std::shared_ptr<ui::WebFrameView>& webFrame() const { return m_webFrame; }
    bool shouldShowBar() const { return m_shouldShowBar; }
    bool menuIsVisible() const { return m_menuIsVisible; }
    void setMenuIsVisible(bool visible) { m_menuIsVisible = visible; }
    // The file the page loads its chapter from; empty before the first load.
    const std::string& contentFile() const { return m_contentFile; }

    // The web view's frame inside the page.
    ui::Rect contentFrame() const;
    void layoutSubviews() override;

    // Loads the chapter's HTML with `chapterFolder` as its base. Nothing is
    // loaded when the folder is not inside the book folder or cannot be written.
    // The page's file is named after `chapterFile` (the chapter's own file
    // name), so that it can be told apart where it shows.
    void loadChapterHTML(const std::string& html, const std::string& chapterFolder,
                         const std::string& chapterFile = {});
    // The highlights of the chapter written into its HTML before it loads;
    // the text as it stands until a highlight store is handed in.
    using HighlightMarker = std::function<std::string(const std::string& html, std::optional<int> pageNumber)>;
    void setHighlightMarker(HighlightMarker marker) { m_highlightMarker = std::move(marker); }

    void scrollToContentOffset(double offset, bool animated);
    void scrollToEnd();
    void jumpToAnchor(const std::string& anchor, bool skipNearTop, bool animated);
    void anchorOffset(const std::string& anchor, std::function<void(double)> completion);
    // Marks the fragment read aloud, with the book's active class, and the
    // document with its playback class.
    void markMediaOverlayFragment(const std::string& fragmentId);
    // Playback stopped: the document loses the book's playback class.
    void endMediaOverlayPlayback();

    // What the page does with a navigation of its web view.
    web::NavigationActionPolicy decideNavigation(const web::NavigationAction& action);
    // A tap on the page (the page script reports it); `selectedText` is the
    // page's selection at that moment.
    void handleTap(const std::optional<std::string>& selectedText);

    // "{{x, y}, {w, h}}", numbers with an optional sign and fraction; none
    // for anything else.
    static std::optional<ui::Rect> rectFromString(std::string_view text);
    // "/clientX=X&clientY=Y" with whole decimal numbers; none otherwise.
    static std::optional<ui::Point> clickPoint(std::string_view text);

private:
    void loadingFinished();
    void runScript(const std::string& script, web::WebView::ScriptCompletion completion = {});
    bool horizontal() const;
    QuirebookConfig& config() const;
    std::shared_ptr<QuirebookPageDelegate> delegate() const { return m_delegate.lock(); }
    void removeContentFile();

    std::shared_ptr<ui::WebFrameView> m_webFrame;
    std::unique_ptr<web::WebView> m_webView;
    Environment m_environment;
    std::weak_ptr<QuirebookPageDelegate> m_delegate;
    std::optional<int> m_pageNumber;
    bool m_shouldShowBar = true;
    bool m_menuIsVisible = false;
    bool m_wired = false;
    bool m_loading = false;
    std::uint64_t m_loadGeneration = 0;
    std::string m_contentFile;
    HighlightMarker m_highlightMarker;
};

} // namespace corvane
