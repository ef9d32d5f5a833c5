/*
 * Connects the reading screen of one opening to its read-aloud player, in both directions. The
 * screen's hooks find the player through a shared state, which starts it when needed, and the
 * player reaches the screen's pages and chapters through ReaderMarksCenter. Both sides look the
 * container up at each use and hold it weakly, so neither keeps a closed reader alive.
 */
#include "ReaderMarksWiring.h"

#include "reader/audio/QuirebookPlayerMenu.h"
#include "reader/audio/QuirebookReadAloudPlayer.h"
#include "reader/container/QuirebookContainer.h"
#include "reader/marks/QuirebookBookmarkList.h"
#include "reader/marks/QuirebookBookmarkManager.h"
#include "reader/page/QuirebookPage.h"
#include "reader/state/QuirebookSettings.h"
#include "web/WebView.h"

namespace corvane {

namespace {

// The reading screen as the bookmark list and the player ask for it.
class ReaderMarksCenter : public QuirebookBookmarkListTarget, public QuirebookAudioPlayerCenter {
public:
    explicit ReaderMarksCenter(std::shared_ptr<std::weak_ptr<QuirebookContainer>> container)
        : m_container(std::move(container)) {}

    std::shared_ptr<QuirebookContainer> container() const { return m_container->lock(); }
    // The share of the container taken here ends on return, so the raw pointer is for use at once
    // and must not be stored.
    QuirebookCenter* center() const {
        auto c = container();
        return c ? c->center().get() : nullptr;
    }

    // The web view of the chapter page shown.
    web::WebView* pageView() const {
        auto* c = center();
        return c && c->currentPage() ? c->currentPage()->webView() : nullptr;
    }

    int totalPages() const override { return center() ? center()->totalPages() : 0; }
    void changeToPageIndexFromBookmark(int index) override {
        auto* c = center();
        if (!c) return;
        // The jump may finish after the reader has closed. The completion holds this weak copy, so
        // it neither keeps the screen alive nor touches one that is gone.
        std::weak_ptr<QuirebookContainer> weak = *m_container;
        c->scrollToChapter(index, false, [weak] {
            if (auto screen = weak.lock(); screen && screen->center()) screen->center()->refreshCurrentPage();
        });
    }

    std::optional<std::string> currentChapterHref() const override {
        auto* c = center();
        return c ? c->currentChapterHref() : std::nullopt;
    }
    void runPageScript(const std::string& script) override {
        if (auto* view = pageView()) view->evaluateJavaScript(script, [](base::Result<base::Value>) {});
    }
    void evaluatePageScript(const std::string& script,
                            std::function<void(std::optional<std::string>)> completion) override {
        auto* view = pageView();
        // A caller waiting for the answer still gets one when no page is shown. A script that
        // fails answers the same way, so the two cases cannot be told apart.
        if (!view) {
            completion(std::nullopt);
            return;
        }
        view->evaluateJavaScript(script, [completion](base::Result<base::Value> answer) {
            completion(answer ? answer->stringValue() : std::nullopt);
        });
    }
    void goToHrefWithAudioMark(const std::string& href, const std::string& fragmentId) override {
        if (auto* c = center()) c->goToHrefMarkingAudio(href, fragmentId);
    }
    void audioMarkPlaybackEnded() override {
        if (auto* c = center(); c && c->currentPage()) c->currentPage()->endMediaOverlayPlayback();
    }
    void goToNextChapter(std::function<void()> completion) override {
        if (auto* c = center()) c->goToNextChapter(std::move(completion));
    }
    void goToPreviousChapter(std::function<void()> completion) override {
        if (auto* c = center()) c->goToPreviousChapter(std::move(completion));
    }
    // With no screen the answer is true, so a caller finds no further chapter to move to.
    bool isOnLastChapter() const override { return center() ? center()->isOnLastChapter() : true; }

private:
    // The slot is shared, not the weak pointer in it: the opener assigns the container only after
    // the hooks are set, and a copy taken in the constructor would stay empty.
    std::shared_ptr<std::weak_ptr<QuirebookContainer>> m_container;
};

struct ReaderMarksState {
    std::shared_ptr<std::weak_ptr<QuirebookContainer>> container;
    std::filesystem::path folder;
    std::shared_ptr<QuirebookConfig> config;
    base::UserDefaults* defaults = nullptr;
    std::shared_ptr<ReaderMarksCenter> center;

    // The open book's bookmark file; none before the book has loaded or for
    // a book whose name gives no file.
    std::optional<QuirebookBookmarkManager> bookmarks() const {
        auto c = container->lock();
        if (!c || !c->isReaderReady() || !c->book()->name) return std::nullopt;
        auto made = QuirebookBookmarkManager::make(folder, *c->book()->name);
        if (!made) return std::nullopt;
        return std::move(*made);
    }

    // The open book's player, made on first use and told of the screen.
    QuirebookReadAloudPlayer* player() const {
        auto c = container->lock();
        if (!c) return nullptr;
        // A book with neither media overlays nor speech gets no player from the opener's factory,
        // so there may still be none after this call.
        if (!c->audioPlayer()) c->startAudioPlayer();
        auto* p = dynamic_cast<QuirebookReadAloudPlayer*>(c->audioPlayer());
        // Set at each lookup, because the opener's delegate may have started the player when the
        // book loaded, without giving it a center.
        if (p) p->setCenter(center);
        return p;
    }
};

} // namespace

void addReaderMarksHooks(QuirebookCenterHooks& hooks, std::shared_ptr<std::weak_ptr<QuirebookContainer>> container,
                         std::filesystem::path epubViewerFolder, std::shared_ptr<QuirebookConfig> config,
                         base::UserDefaults* defaults) {
    auto state = std::make_shared<ReaderMarksState>();
    state->container = container;
    state->folder = std::move(epubViewerFolder);
    state->config = std::move(config);
    state->defaults = defaults;
    state->center = std::make_shared<ReaderMarksCenter>(container);

    // Bookmarks and their list are the reading screen's own (its bookmarks
    // folder); the player and its menu come from here.
    hooks.playFragment = [state](const std::string& fragmentId, const std::string& href) {
        // The hook passes the fragment first, the player takes the href first. Both are strings,
        // so the compiler would not notice a swap.
        if (auto* p = state->player()) p->playFromFragment(href, fragmentId);
    };
    // The menu's settings are built on these defaults, so without them that hook stays unset;
    // playing from a fragment still works.
    if (!defaults) return;
    hooks.presentPlayerMenu = [state] {
        auto c = state->container->lock();
        // Asking for the player here also starts it, so the menu opens only for a book that has
        // one.
        if (!c || !c->center() || !state->player()) return;
        auto menu = std::make_shared<QuirebookPlayerMenu>(
            state->config, QuirebookSettings(*state->defaults, state->config->identifier),
            [state] { return state->player(); }, state->center);
        menu->setModalPresentationStyle(ui::ModalPresentationStyle::OverFullScreen);
        c->center()->presentViewController(menu, true);
    };
}

} // namespace corvane
