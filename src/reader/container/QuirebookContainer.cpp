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
            if (direction != QuirebookScrollDirection::defaultVertical) m_config->scrollDirection = direction;
        }
    }
    {
        std::weak_ptr<QuirebookContainer> weak = std::static_pointer_cast<QuirebookContainer>(shared_from_this());
        auto fonts = ui::BarButtonItem::withTitle("Aa", ui::BarButtonItemStyle::Plain, [weak](ui::BarButtonItem&) {
            if (auto self = weak.lock()) self->showFontsMenu();
        });
        fonts->setAccessibilityIdentifier("reader.fontsButton");
        fonts->setAccessibilityLabel(base::localized("Display settings"));
        fonts->setEnabled(m_config->canChangeFontStyle || m_config->canChangeScrollDirection);
        navigationItem().setRightBarButtonItem(fonts);
    }
    m_frame = std::make_shared<ui::WebFrameView>(view()->bounds());
    m_frame->setAccessibilityIdentifier("reader.page");
    view()->addSubview(m_frame);
    if (m_services.makeWebView) m_webView = m_services.makeWebView(m_frame);
    if (m_webView) {
        // A book's scripts never run; a web view that cannot hold them back
        // shows no book.
        if (auto held = m_webView->setDocumentScriptsHeld(true); !held) {
            LOG_ERROR("[Quirebook] the web view cannot hold a book's scripts back: %@", held.error().debugDescription());
            m_webView.reset();
        }
    }
    if (m_webView) {
        QuirebookScript::installIfMissing(m_webView.get(), m_services.scripts.styleScript);
        QuirebookScript::installIfMissing(m_webView.get(), m_services.scripts.bridgeScript);
        QuirebookScript::replaceOverflowScript(
            m_webView.get(), m_config->scrollDirection == QuirebookScrollDirection::horizontal ? "-webkit-paged-x"
                                                                                                : "scroll");
        std::weak_ptr<QuirebookContainer> weak = std::static_pointer_cast<QuirebookContainer>(shared_from_this());
        m_webView->setNavigationPolicy([weak](const web::NavigationAction& action) {
            auto self = weak.lock();
            return self ? self->decideNavigation(action) : web::NavigationActionPolicy::Cancel;
        });
        // Every chapter that has loaded gets the crew's font, size and mode.
        auto loading = std::make_shared<bool>(false);
        m_webView->setStateObserver([weak, loading](const web::WebView::State& state) {
            const bool finished = *loading && !state.loading;
            *loading = state.loading;
            if (!finished) return;
            if (auto self = weak.lock()) self->applyDisplaySettings();
        });
    }
    if (m_epubPath.empty()) {
        m_errorOnLoad = true;
        return;
    }

    std::weak_ptr<QuirebookContainer> weak = std::static_pointer_cast<QuirebookContainer>(shared_from_this());
    auto parser = std::make_shared<QBEpubParser>(m_services.documentsFolder);
    base::DispatchQueue::global(base::DispatchQueue::Priority::High)
        .async([weak, parser, path = m_epubPath, unzip = m_unzipPath, remove = m_removeEpub] {
            auto parsed = parser->parseBook(path, remove, unzip);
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
        for (auto it = href.begin(); it != href.end() && std::next(it) != href.end(); ++it) {
            folder = folder.parent_path();
        }
        m_bookFolder = folder.string();
    }
    if (m_config->displayTitle) {
        if (auto title = m_book->bookTitle()) setTitle(*title);
    }
    m_ready = true;
    // The first chapter of the reading order that is read in line.
    std::size_t first = 0;
    const auto& spine = m_book->spine.spineReferences;
    for (std::size_t i = 0; i < spine.size(); ++i) {
        if (spine[i].linear) {
            first = i;
            break;
        }
    }
    showChapter(first);
    if (auto delegate = m_services.delegate.lock()) delegate->quireBookDidFinishLoading(m_book);
}

void QuirebookContainer::showChapter(std::size_t index, std::optional<std::string> anchor) {
    const auto& spine = m_book->spine.spineReferences;
    if (index >= spine.size() || !spine[index].resource || !spine[index].resource->fullHref) return;
    m_chapterIndex = index;
    m_pendingAnchor = anchor && !anchor->empty() ? std::move(anchor) : std::nullopt;
    if (!m_webView) return;
    m_webView->loadFileURL(*spine[index].resource->fullHref, m_bookFolder, [](base::Result<void> loaded) {
        if (!loaded) LOG_WARN("[Quirebook] a chapter did not load: %@", loaded.error().debugDescription());
    });
}

// Links of a chapter are the book's (untrusted): one that names a chapter of
// the reading order shows it; a file of the book loads in place; anything
// else (other sites, other schemes, files outside the book) goes nowhere.
web::NavigationActionPolicy QuirebookContainer::decideNavigation(const web::NavigationAction& action) {
    if (!action.isMainFrame) return web::NavigationActionPolicy::Allow;
    std::string url = action.url;
    const auto hash = url.find('#');
    if (hash != std::string::npos) url.resize(hash);
    if (!url.starts_with("file://") || m_bookFolder.empty()) return web::NavigationActionPolicy::Cancel;
    const auto decoded = base::percentDecode(url.substr(7));
    if (!decoded) return web::NavigationActionPolicy::Cancel;
    const std::string path = fs::path(*decoded).lexically_normal().string();
    if (!path.starts_with(m_bookFolder + "/")) return web::NavigationActionPolicy::Cancel;
    const auto& spine = m_book->spine.spineReferences;
    for (std::size_t i = 0; i < spine.size(); ++i) {
        if (!spine[i].resource || spine[i].resource->fullHref != path) continue;
        // An anchor of the chapter shown moves within it.
        if (m_chapterIndex == i) return web::NavigationActionPolicy::Allow;
        // Another chapter loads as the reader loads chapters, with its
        // scripts, at the anchor the link names.
        std::optional<std::string> anchor;
        if (hash != std::string::npos) anchor = base::percentDecode(action.url.substr(hash + 1));
        std::weak_ptr<QuirebookContainer> weak = std::static_pointer_cast<QuirebookContainer>(shared_from_this());
        base::DispatchQueue::main().async([weak, i, anchor] {
            if (auto self = weak.lock()) self->showChapter(i, anchor);
        });
        return web::NavigationActionPolicy::Cancel;
    }
    return web::NavigationActionPolicy::Allow;
}

std::optional<QuirebookSettings> QuirebookContainer::settings() const {
    if (!m_services.defaults) return std::nullopt;
    return QuirebookSettings(*m_services.defaults, m_config->identifier);
}

void QuirebookContainer::runPageScript(const std::string& script) {
    if (!m_webView || !m_ready) return;
    m_webView->evaluateJavaScript(script, [](base::Result<base::Value> ran) {
        if (!ran) LOG_WARN("[Quirebook] a page script call failed: %@", ran.error().debugDescription());
    });
}

// Class names go to the page as JSON literals.
void QuirebookContainer::applyDisplaySettings() {
    if (m_pendingAnchor && m_webView) {
        // The anchor's place, asked of the page script with the id as a JSON literal.
        const std::string script = "getAnchorOffset(" + web::ScriptCall::stringLiteral(*m_pendingAnchor) + ", false)";
        m_pendingAnchor.reset();
        std::weak_ptr<QuirebookContainer> weak = std::static_pointer_cast<QuirebookContainer>(shared_from_this());
        m_webView->evaluateJavaScript(script, [weak](base::Result<base::Value> offset) {
            auto self = weak.lock();
            if (!self || !self->m_webView || !offset) return;
            const double y = offset->doubleValue();
            if (y > 0) self->m_webView->scrollTo(0, y);
        });
    }
    auto stored = settings();
    if (!stored) return;
    runPageScript("setFontName(" + web::ScriptCall::stringLiteral(cssClass(stored->currentFontFamily())) +
                  "); setFontSize(" + web::ScriptCall::stringLiteral(cssClass(stored->currentFontSize())) +
                  "); nightMode(" + (stored->nightMode() ? "true" : "false") + ");");
}

void QuirebookContainer::showFontsMenu() {
    auto stored = settings();
    if (!stored) return;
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
    runPageScript("setFontName(" + web::ScriptCall::stringLiteral(cssClass(font)) + ");");
}

void QuirebookContainer::fontsMenuChangedFontSize(QuirebookFontSize size) {
    runPageScript("setFontSize(" + web::ScriptCall::stringLiteral(cssClass(size)) + ");");
}

void QuirebookContainer::fontsMenuChangedScrollDirection(QuirebookScrollDirection direction) {
    m_config->scrollDirection = direction;
    if (!m_webView) return;
    QuirebookScript::replaceOverflowScript(
        m_webView.get(), direction == QuirebookScrollDirection::horizontal ? "-webkit-paged-x" : "scroll");
    // The rule holds from the next load: the chapter loads again.
    if (m_chapterIndex) showChapter(*m_chapterIndex);
}

void QuirebookContainer::showLoadError(const std::string& message) {
    auto alert = ui::AlertController::make(base::localized("Error"), message, ui::AlertControllerStyle::Alert);
    std::weak_ptr<QuirebookContainer> weak = std::static_pointer_cast<QuirebookContainer>(shared_from_this());
    alert->addAction(ui::AlertAction::make(base::localized("OK"), ui::AlertActionStyle::Cancel, [weak](ui::AlertAction&) {
        if (auto self = weak.lock()) self->close();
    }));
    presentViewController(alert, true);
}

void QuirebookContainer::viewDidAppear(bool animated) {
    ui::ViewController::viewDidAppear(animated);
    m_appeared = true;
    if (m_errorOnLoad && m_epubPath.empty()) close();
}

void QuirebookContainer::viewWillLayoutSubviews() {
    if (m_frame) m_frame->setFrame(view()->bounds());
}

void QuirebookContainer::close() {
    if (auto* navigation = navigationController(); navigation && navigation->topViewController() == this) {
        navigation->popViewController(true);
        return;
    }
    dismissViewController(true);
}

} // namespace corvane
