#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/RunLoop.h"
#include "platform/web/SharedBrowserTest.h"
#include "reader/EpubFixtures.h"
#include "reader/container/QuirebookContainer.h"
#include "support/TempDir.h"
#include "ui/AlertController.h"
#include "ui/Application.h"
#include "ui/NavigationController.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"
#include "web/HeadlessBrowser.h"
#include "web/WebView.h"

// The reading screen with a real headless Chromium behind its web view.

namespace corvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class QuirebookContainerBrowserTest : public SharedBrowserTest {
protected:
    void SetUp() override {
        if (!web::HeadlessBrowser::isAvailable()) GTEST_SKIP() << "headless Chromium is not installed";
        ui::Application::shared().resetForTests();
        m_scene = ui::Application::shared().connectScene();
        m_window = ui::Window::create(m_scene.get());
        m_window->setFrame(ui::Rect(0, 0, 1024, 768));
        m_navigation = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
        m_window->setRootViewController(m_navigation);
        m_window->makeKeyAndVisible();
        fs::create_directories(m_dir / "books");
        fs::create_directories(m_dir / "documents");
    }
    void TearDown() override {
        m_navigation.reset();
        m_window.reset();
        ui::Application::shared().resetForTests();
    }

    std::shared_ptr<QuirebookContainer> open(const fs::path& epub, std::weak_ptr<QuirebookDelegate> delegate = {},
                                             QuirebookContainerServices services = {}) {
        services.delegate = std::move(delegate);
        services.makeWebView = [](std::shared_ptr<ui::WebFrameView>) {
            auto view = s_browser->makeWebView();
            return view.ok() ? std::move(*view) : nullptr;
        };
        auto scripts = QuirebookScript::load(CORVANE_RESOURCES_DIR "/reader");
        EXPECT_TRUE(scripts.ok());
        services.scripts = *scripts;
        services.documentsFolder = m_dir / "documents";
        auto config = std::make_shared<QuirebookConfig>();
        config->displayTitle = true;
        auto container = std::make_shared<QuirebookContainer>(config, std::move(services), epub.string(),
                                                              (m_dir / "books").string(), false);
        m_navigation->pushViewController(container, false);
        (void)container->view();
        return container;
    }

    std::optional<std::string> run(web::WebView& view, const std::string& script) {
        auto done = std::make_shared<std::optional<base::Result<base::Value>>>();
        view.evaluateJavaScript(script, [done](base::Result<base::Value> r) { *done = r; });
        if (!base::RunLoop::main().runUntil([&] { return done->has_value(); }, 20s) || !done->value().ok())
            return std::nullopt;
        return done->value()->stringValue();
    }

    testsupport::TempDir m_tmp;
    fs::path m_dir = m_tmp.path();
    std::shared_ptr<ui::WindowScene> m_scene;
    std::shared_ptr<ui::Window> m_window;
    std::shared_ptr<ui::NavigationController> m_navigation;
};

TEST_F(QuirebookContainerBrowserTest, OpensAtTheFirstChapterAndFollowsLinksWithinTheBook) {
    const fs::path epub = m_dir / "agk.epub";
    ASSERT_TRUE(fixtures::writeEpub(epub, fixtures::epub2Book()).ok());
    auto container = open(epub);
    // Each chapter page loads its chapter from a page file of its own beside it.
    auto showing = [&](const char* folder) {
        auto* view = container->webView();
        return container->isReaderReady() && view && !view->isLoading() &&
               view->url().find(folder) != std::string::npos && view->url().ends_with(".html");
    };
    ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return showing("/Text/"); }, 30s))
        << (container->webView() ? container->webView()->url() : "no web view");
    EXPECT_EQ(container->title(), "Aircraft General Knowledge");
    EXPECT_EQ(container->currentChapterIndex(), 0u);
    web::WebView& page = *container->webView();
    EXPECT_EQ(run(page, "typeof getHTML"), "function") << "the reader's scripts are in the chapter";
    EXPECT_EQ(run(page, "document.querySelector('h1').textContent"), "Systems");

    // A link to another chapter of the book shows it, in a page of its own.
    ASSERT_TRUE(run(page, "document.querySelector('a[href=\"c2.html#elec\"]').click(), 'clicked'"));
    ASSERT_TRUE(base::RunLoop::main().runUntil(
        [&] { return container->currentChapterIndex() == 1u && showing("/Text/") &&
                     run(*container->webView(), "typeof getHTML") == std::optional<std::string>("function"); },
        20s));
    web::WebView& second = *container->webView();
    EXPECT_NE(&second, &page);
    EXPECT_EQ(container->currentChapterIndex(), 1u);
    const std::string shown = second.url();

    // A link out of the book goes nowhere.
    ASSERT_TRUE(run(second, "var a = document.createElement('a'); a.href = 'https://example.invalid/'; "
                            "document.body.appendChild(a); a.click(), 'clicked'"));
    base::RunLoop::main().runUntil([] { return false; }, 300ms);
    EXPECT_EQ(second.url(), shown);
}

struct RecordingDelegate : QuirebookDelegate {
    void quireBookDidFinishLoading(const std::shared_ptr<QBBook>& book) override { books.push_back(book); }
    std::vector<std::shared_ptr<QBBook>> books;
};

TEST_F(QuirebookContainerBrowserTest, TheDelegateHearsOfTheLoadedBookOnceAndOnlyOfABookThatLoaded) {
    const fs::path epub = m_dir / "agk.epub";
    ASSERT_TRUE(fixtures::writeEpub(epub, fixtures::epub2Book()).ok());
    auto delegate = std::make_shared<RecordingDelegate>();
    auto container = open(epub, delegate);
    ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return !delegate->books.empty(); }, 30s));
    EXPECT_TRUE(container->isReaderReady()) << "told once the screen is set up";
    ASSERT_EQ(delegate->books.size(), 1u);
    EXPECT_EQ(delegate->books[0], container->book());

    const fs::path broken = m_dir / "broken.epub";
    ASSERT_TRUE(fixtures::writeEpub(broken, {{"mimetype", "application/epub+zip"},
                                             {"META-INF/container.xml", "<container><rootfiles/></container>"}})
                    .ok());
    auto unread = std::make_shared<RecordingDelegate>();
    auto failed = open(broken, unread);
    ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return failed->errorOnLoad(); }, 20s));
    EXPECT_TRUE(unread->books.empty());
}

struct CountingPlayer : QuirebookAudioPlayer {
    explicit CountingPlayer(int& stops) : m_stops(stops) {}
    void stop() override { ++m_stops; }
    int& m_stops;
};

TEST_F(QuirebookContainerBrowserTest, TheAudioPlayerIsMadeForTheLoadedBookAndStoppedWhenReplacedOrGone) {
    const fs::path epub = m_dir / "agk.epub";
    ASSERT_TRUE(fixtures::writeEpub(epub, fixtures::epub2Book()).ok());
    int made = 0, stops = 0;
    std::shared_ptr<QBBook> heardBook;
    QuirebookContainerServices services;
    services.makeAudioPlayer = [&](const std::shared_ptr<QBBook>& book) {
        ++made;
        heardBook = book;
        return std::make_unique<CountingPlayer>(stops);
    };
    auto container = open(epub, {}, std::move(services));
    container->startAudioPlayer();
    EXPECT_EQ(made, 0) << "no player before the book has loaded";
    ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return container->isReaderReady(); }, 30s));
    container->startAudioPlayer();
    ASSERT_TRUE(container->audioPlayer());
    EXPECT_EQ(heardBook, container->book());
    container->startAudioPlayer();
    EXPECT_EQ(made, 2);
    EXPECT_EQ(stops, 1) << "the first player was stopped";
    m_navigation->popViewController(false);
    container.reset();
    base::RunLoop::main().runUntilIdle();
    EXPECT_EQ(stops, 2) << "the book's screen is gone, and its player with it";
}

TEST_F(QuirebookContainerBrowserTest, ABookThatCannotBeReadIsReported) {
    const fs::path epub = m_dir / "broken.epub";
    ASSERT_TRUE(fixtures::writeEpub(epub, {{"mimetype", "application/epub+zip"},
                                           {"META-INF/container.xml", "<container><rootfiles/></container>"}})
                    .ok());
    auto container = open(epub);
    ASSERT_TRUE(base::RunLoop::main().runUntil([&] { return container->errorOnLoad(); }, 20s));
    auto* alert = dynamic_cast<ui::AlertController*>(container->presentedViewController());
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->title(), "Error");
    EXPECT_EQ(alert->message(), "Book corrupted");
    ASSERT_EQ(alert->actions().size(), 1u);
    EXPECT_EQ(alert->actions()[0]->title(), "OK");
}

} // namespace
} // namespace corvane
