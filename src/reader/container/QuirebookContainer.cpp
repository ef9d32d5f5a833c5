/*
 * Runs the screen of one open book: it settles the scroll direction, embeds the centre that shows
 * the pages, and has the book parsed on a background queue. The result comes back to the main
 * queue, where it either fills the centre or raises an alert whose button closes the screen. A
 * ready flag, set once the book is in place, gates page scripts, chapter jumps and the audio
 * player. Choices in the fonts menu come back through the target methods and go on to the centre,
 * mostly as page scripts.
 */
#include "reader/container/QuirebookContainer.h"

#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/URLCharacterSet.h"
#include "log/Log.h"
#include "reader/book/QBEpubParser.h"
#include "ui/AlertController.h"
#include "ui/BarButtonItem.h"
#include "ui/NavigationController.h"
#include "ui/WebFrameView.h"
#include "web/ScriptCall.h"
#include "web/WebView.h"

namespace corvane {

namespace fs = std::filesystem;

QuirebookContainer::QuirebookContainer(std::shared_ptr<QuirebookConfig> config, QuirebookContainerServices services,
                                       std::string epubPath, std::optional<std::string> unzipPath, bool removeEpub)
    : m_config(config ? std::move(config) : std::make_shared<QuirebookConfig>()),
      m_services(std::move(services)),
      m_epubPath(std::move(epubPath)),
      m_unzipPath(std::move(unzipPath)),
      m_removeEpub(removeEpub) {}

QuirebookContainer::~QuirebookContainer() {
    // A book that is gone is not read on.
    if (m_audioPlayer) m_audioPlayer->stop();
}

// The old player goes first, even when no new one can be made, so two never read at once.
void QuirebookContainer::startAudioPlayer() {
    if (m_audioPlayer) {
        m_audioPlayer->stop();
        m_audioPlayer.reset();
    }
    if (!m_ready || !m_services.makeAudioPlayer) return;
    m_audioPlayer = m_services.makeAudioPlayer(m_book);
}

void QuirebookContainer::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    view()->setAccessibilityIdentifier("reader");
    // This layout is fixed: clearing the switch also makes the block below skip the stored choice.
    if (m_config->scrollDirection == QuirebookScrollDirection::horizontalWithVerticalContent) {
        m_config->canChangeScrollDirection = false;
    }
    if (auto stored = settings(); stored && !m_epubPath.empty()) {
        stored->registerDefaults();
        if (m_config->canChangeScrollDirection) {
            // The crew's choice, unless it is the default, which stands for
            // the configuration's own direction.
            auto direction = quirebookScrollDirectionFromRawValue(stored->currentScrollDirection())
                                 .value_or(QuirebookScrollDirection::vertical);
            // A stored 1 gives horizontal and 3 leaves the configuration alone. A number outside 0
            // to 3, such as 7, has become vertical above and does replace the configured
            // direction.
            if (direction != QuirebookScrollDirection::defaultVertical) m_config->scrollDirection = direction;
        }
    }
    QuirebookCenterServices centerServices;
    centerServices.makeWebView = m_services.makeWebView;
    centerServices.scripts = m_services.scripts;
    centerServices.defaults = m_services.defaults;
    centerServices.bookmarksFolder = m_services.bookmarksFolder;
    centerServices.hooks = m_services.hooks;
    {
        // Weak, because this screen owns the centre and the centre holds the hook: a strong
        // reference would keep both alive for good.
        std::weak_ptr<QuirebookContainer> weak = std::static_pointer_cast<QuirebookContainer>(shared_from_this());
        // Replaces whatever fonts menu hook the opener put in the services.
        centerServices.hooks.presentFontsMenu = [weak] {
            if (auto self = weak.lock()) self->showFontsMenu();
        };
    }
    // The centre shares the configuration object, so the direction is settled before it is made.
    m_center = std::make_shared<QuirebookCenter>(m_config, std::move(centerServices));
    addChild(m_center);
    m_center->view()->setFrame(view()->bounds());
    view()->addSubview(m_center->view());
    m_center->didMoveToParent(this);
    m_center->setupBarButtons();
    // With no path there is nothing to parse. The flag is just recorded here, and the screen
    // closes once it has appeared.
    if (m_epubPath.empty()) {
        m_errorOnLoad = true;
        return;
    }

    std::weak_ptr<QuirebookContainer> weak = std::static_pointer_cast<QuirebookContainer>(shared_from_this());
    auto parser = std::make_shared<QBEpubParser>(m_services.documentsFolder);
    // The job takes copies of the paths and a weak reference, so it touches no member off the main
    // thread and does not keep a closed screen alive.
    base::DispatchQueue::global(base::DispatchQueue::Priority::High)
        .async([weak, parser, path = m_epubPath, unzip = m_unzipPath, remove = m_removeEpub] {
            auto parsed = parser->parseBook(path, remove, unzip);
            // Views and members are changed on the main queue. The lambda is mutable so that the
            // parsed book can be moved out of it.
            base::DispatchQueue::main().async([weak, parsed = std::move(parsed)]() mutable {
                auto self = weak.lock();
                if (!self) return;
                if (!parsed) {
                    LOG_WARN("[Quirebook] the book cannot be opened: %@", parsed.error().debugDescription());
                    self->m_errorOnLoad = true;
                    self->showLoadError(parsed.error().localizedDescription());
                    return;
                }
                self->finishLoading(std::move(*parsed));
            });
        });
}

void QuirebookContainer::finishLoading(std::shared_ptr<QBBook> book) {
    m_book = std::move(book);
    if (m_book->opfResource && m_book->opfResource->fullHref) {
        // The book folder: the package document lies inside it.
        fs::path folder = fs::path(*m_book->opfResource->fullHref).parent_path();
        const fs::path href(*m_book->opfResource->href);
        // Climbs one folder for each part of the href before the file name. With
        // "/b/OEBPS/content.opf" and the href "OEBPS/content.opf", the start is "/b/OEBPS" and one
        // step gives "/b".
        for (auto it = href.begin(); it != href.end() && std::next(it) != href.end(); ++it) {
            folder = folder.parent_path();
        }
        m_bookFolder = folder.string();
    }
    if (m_config->displayTitle) {
        if (auto title = m_book->bookTitle()) setTitle(*title);
    }
    // Set before the centre reloads and the delegate is told, so a delegate may start the audio
    // player or ask for a chapter straight away.
    m_ready = true;
    m_center->reloadBookPages(m_book, m_bookFolder);
    if (auto delegate = m_services.delegate.lock()) delegate->quireBookDidFinishLoading(m_book);
}

std::optional<std::size_t> QuirebookContainer::currentChapterIndex() const {
    // Without pages the centre's index means nothing, so the answer is none and not 0.
    if (!m_ready || !m_center || m_center->totalPages() == 0) return std::nullopt;
    return static_cast<std::size_t>(m_center->currentIndex());
}

// Page numbers count from 1 and the centre's index from 0, so index 0 looks for page 1. The pool
// keeps ownership of the page returned, and null means that the current page is not in the pool.
QuirebookPage* QuirebookContainer::pageOnScreen() const {
    if (!m_center) return nullptr;
    for (const auto& page : m_center->pagePool())
        if (page->pageNumber() == m_center->currentIndex() + 1) return page.get();
    return nullptr;
}

web::WebView* QuirebookContainer::webView() const {
    auto* page = pageOnScreen();
    return page ? page->webView() : nullptr;
}

std::shared_ptr<ui::WebFrameView> QuirebookContainer::webFrame() const {
    auto* page = pageOnScreen();
    return page ? page->webFrame() : nullptr;
}

void QuirebookContainer::showChapter(std::size_t index, std::optional<std::string> anchor) {
    if (!m_ready || !m_center) return;
    // The centre counts pages from 1, so chapter 0 becomes page 1. A missing anchor is passed as
    // an empty string.
    m_center->goToPage(static_cast<int>(index) + 1, anchor.value_or(""), true, {});
}

std::optional<QuirebookSettings> QuirebookContainer::settings() const {
    if (!m_services.defaults) return std::nullopt;
    return QuirebookSettings(*m_services.defaults, m_config->identifier);
}

// A script sent before the book is ready is dropped, not queued.
void QuirebookContainer::runPageScript(const std::string& script) {
    if (!m_center || !m_ready) return;
    m_center->runPageScript(script);
}

void QuirebookContainer::showFontsMenu() {
    auto stored = settings();
    // The menu works on stored settings, so without a store it does not open.
    if (!stored) return;
    if (m_center) m_center->saveReaderState();
    std::weak_ptr<QuirebookFontsMenuTarget> target =
        std::static_pointer_cast<QuirebookContainer>(shared_from_this());
    auto menu = std::make_shared<QuirebookFontsMenu>(m_config, *stored, target);
    auto navigation = std::make_shared<ui::NavigationController>(menu);
    navigation->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
    presentViewController(navigation, true);
}

void QuirebookContainer::fontsMenuChangedNightMode(bool on) {
    runPageScript(std::string("nightMode(") + (on ? "true" : "false") + ");");
}

void QuirebookContainer::fontsMenuChangedFont(QuirebookFont font) {
    // The class name goes in as a script string literal made by the helper, not as bare text.
    runPageScript("setFontName(" + web::ScriptCall::stringLiteral(cssClass(font)) + ");");
}

void QuirebookContainer::fontsMenuChangedFontSize(QuirebookFontSize size) {
    runPageScript("setFontSize(" + web::ScriptCall::stringLiteral(cssClass(size)) + ");");
}

// Before the book is ready there are no pages to lay out again, so the choice is written to the
// shared configuration for the centre to read later.
void QuirebookContainer::fontsMenuChangedScrollDirection(QuirebookScrollDirection direction) {
    if (m_center && m_ready) m_center->changeScrollDirection(direction);
    else m_config->scrollDirection = direction;
}

void QuirebookContainer::showLoadError(const std::string& message) {
    auto alert = ui::AlertController::make(base::localized("Error"), message, ui::AlertControllerStyle::Alert);
    std::weak_ptr<QuirebookContainer> weak = std::static_pointer_cast<QuirebookContainer>(shared_from_this());
    // The alert may outlive this screen, so its button holds the screen weakly.
    alert->addAction(ui::AlertAction::make(base::localized("OK"), ui::AlertActionStyle::Cancel, [weak](ui::AlertAction&) {
        if (auto self = weak.lock()) self->close();
    }));
    presentViewController(alert, true);
}

void QuirebookContainer::viewDidAppear(bool animated) {
    ui::ViewController::viewDidAppear(animated);
    m_appeared = true;
    // Covers the empty path alone. After a failed parse the path is not empty, and the alert's
    // button does the closing.
    if (m_errorOnLoad && m_epubPath.empty()) close();
}

void QuirebookContainer::viewWillLayoutSubviews() {
    // Layout can be asked for before the centre exists.
    if (!m_center) return;
    m_center->view()->setFrame(view()->bounds());
    m_center->viewWillLayoutSubviews();
}

void QuirebookContainer::close() {
    // Pops only when this screen is on top, since a pop removes the top screen, whichever it is.
    // Otherwise the screen is dismissed as a presented one.
    if (auto* navigation = navigationController(); navigation && navigation->topViewController() == this) {
        navigation->popViewController(true);
        return;
    }
    dismissViewController(true);
}

} // namespace corvane
