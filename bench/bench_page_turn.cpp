// A page turn in a book of about 1,000 screen pages, laid out sideways
// (the paged layout) in headless Chromium behind the reading screen, as
// the crew turn it with a tap at the page's edge: from the reading
// screen's turn until the page has drawn the frame that shows the new
// screen page. Most turns move the chapter's page one screen across; one
// in every chapter's worth brings the next chapter's page on.
//
// The page times itself: it notes, on its own clock, each scroll position
// it reaches once the frame showing it is done (two animation frames
// later), so no DevTools round trip is in the figure. The reading screen
// notes when it turned, on the system clock the page's clock follows
// (`performance.timeOrigin + performance.now()`). A chapter change has no
// scroll in the page that shows it: its figure is taken from the turn to
// a frame the new page drew after it was seen ready over DevTools (the
// round trips of that check are in it: an upper bound), and printed on its
// own line.
//
//   bench_page_turn [turns, default 300] [chapters, default 40]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/RunLoop.h"
#include "reader/EpubFixtures.h"
#include "reader/container/QuirebookContainer.h"
#include "reader/center/QuirebookCenter.h"
#include "reader/web/QuirebookScript.h"
#include "ui/Application.h"
#include "ui/NavigationController.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"
#include "web/HeadlessBrowser.h"
#include "web/WebView.h"

namespace fs = std::filesystem;
using namespace corvane;
using namespace std::chrono_literals;

namespace {

double wallMilliseconds() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::optional<std::string> run(web::WebView& view, const std::string& script) {
    auto done = std::make_shared<std::optional<base::Result<base::Value>>>();
    view.evaluateJavaScript(script, [done](base::Result<base::Value> r) { *done = r; });
    if (!base::RunLoop::main().runUntil([&] { return done->has_value(); }, 20s) || !done->value().ok())
        return std::nullopt;
    if (auto text = done->value()->stringValue()) return text;
    if (auto real = done->value()->asReal()) return std::to_string(*real);
    return std::nullopt;
}

double number(web::WebView& view, const std::string& script) {
    const auto text = run(view, "String(" + script + ")");
    return text ? std::strtod(text->c_str(), nullptr) : -1;
}

// Each scroll position the page reaches, with the time its frame was done.
const char* kWatch =
    "(function(){if(window.__turnWatch)return 'kept';window.__turnWatch=1;window.__turns=[];"
    "addEventListener('scroll',function(){var x=Math.round(scrollX);"
    "requestAnimationFrame(function(){requestAnimationFrame(function(){"
    "__turns.push([x,performance.timeOrigin+performance.now()]);});});},{passive:true});return 'set';})()";

const char* kNextFrame =
    "window.__shownAt=0;requestAnimationFrame(function(){requestAnimationFrame(function(){"
    "__shownAt=performance.timeOrigin+performance.now();});});'asked'";

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(p * (values.size() - 1) + 0.5));
    return values[at];
}

} // namespace

int main(int argc, char** argv) {
    const int turns = argc > 1 ? std::atoi(argv[1]) : 300;
    const int chapters = argc > 2 ? std::atoi(argv[2]) : 40;
    if (turns <= 0 || chapters <= 0) {
        std::fprintf(stderr, "usage: bench_page_turn [turns] [chapters]\n");
        return 2;
    }
    if (!web::HeadlessBrowser::isAvailable()) {
        std::fprintf(stderr, "headless Chromium is not installed\n");
        return 1;
    }
    char pattern[] = "/tmp/bench_page_turn.XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path dir = pattern;
    fs::create_directories(dir / "books");
    fs::create_directories(dir / "documents");
    // About 1,000 screen pages of the reading screen's 800 by 768 page in
    // all: 1.5 MiB of chapter text.
    const fs::path epub = dir / "thousand.epub";
    if (!fixtures::writeEpub(epub, fixtures::largeBook(3 * 512 * 1024, static_cast<std::size_t>(chapters))).ok()) {
        std::fprintf(stderr, "could not write the book\n");
        return 1;
    }

    int status = 1;
    {
        web::HeadlessBrowser browser({}, base::RunLoop::main());
        auto scene = ui::Application::shared().connectScene();
        auto window = ui::Window::create(scene.get());
        window->setFrame(ui::Rect(0, 0, 1024, 768));
        auto navigation = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
        window->setRootViewController(navigation);
        window->makeKeyAndVisible();

        QuirebookContainerServices services;
        services.makeWebView = [&browser](std::shared_ptr<ui::WebFrameView>) {
            auto view = browser.makeWebView();
            return view.ok() ? std::move(*view) : nullptr;
        };
        auto scripts = QuirebookScript::load(CORVANE_RESOURCES_DIR "/reader");
        if (!scripts.ok()) {
            std::fprintf(stderr, "no reader scripts\n");
            return 1;
        }
        services.scripts = *scripts;
        services.documentsFolder = dir / "documents";
        auto config = std::make_shared<QuirebookConfig>();
        config->scrollDirection = QuirebookScrollDirection::horizontal;
        auto container = std::make_shared<QuirebookContainer>(config, std::move(services), epub.string(),
                                                              (dir / "books").string(), false);
        navigation->pushViewController(container, false);
        (void)container->view();

        // The chapter page on screen, once it has its script and its layout.
        auto pageUp = [&]() -> web::WebView* {
            web::WebView* view = nullptr;
            base::RunLoop::main().runUntil(
                [&] {
                    view = container->isReaderReady() ? container->webView() : nullptr;
                    return view && !view->isLoading() && run(*view, "typeof getHTML") == std::optional<std::string>("function") &&
                           number(*view, "document.documentElement.scrollWidth") > number(*view, "innerWidth");
                },
                30s);
            return view;
        };
        web::WebView* view = pageUp();
        if (!view) {
            std::fprintf(stderr, "the book did not open\n");
            return 1;
        }
        const double width = number(*view, "innerWidth");
        const double perChapter = number(*view, "document.documentElement.scrollWidth") / width;
        std::printf("book of %d chapters, %.0f screen pages each (%.0f in all) of %.0f px\n", chapters, perChapter,
                    perChapter * chapters, width);

        std::vector<double> across;
        std::vector<double> chapterChanges;
        for (int i = 0; i < turns; ++i) {
            web::WebView* before = container->webView();
            if (!before) break;
            run(*before, kWatch);
            const double x0 = number(*before, "Math.round(scrollX)");
            const std::size_t seen = static_cast<std::size_t>(number(*before, "__turns.length"));
            bool done = false;
            const double turned = wallMilliseconds();
            container->center()->nextPageItem([&done] { done = true; });
            base::RunLoop::main().runUntil([&] { return done; }, 10s);
            web::WebView* after = container->webView();
            if (after != before) {
                // The next chapter's page: its next frame drawn.
                after = pageUp();
                if (!after) break;
                run(*after, kNextFrame);
                double at = 0;
                base::RunLoop::main().runUntil([&] { return (at = number(*after, "__shownAt")) > 0; }, 10s);
                if (at > 0) chapterChanges.push_back(at - turned);
                continue;
            }
            // Until the page stands on the next screen page, and that frame is drawn.
            std::optional<double> shown;
            base::RunLoop::main().runUntil(
                [&] {
                    const auto list = run(*before, "JSON.stringify(__turns.slice(" + std::to_string(seen) + "))");
                    if (!list) return false;
                    const std::string target = "[" + std::to_string(static_cast<long>(x0 + width)) + ",";
                    const auto found = list->find(target);
                    if (found == std::string::npos) return false;
                    shown = std::strtod(list->c_str() + found + target.size(), nullptr);
                    return true;
                },
                10s);
            if (!shown) {
                std::fprintf(stderr, "turn %d from %.0f never showed the next screen page\n", i, x0);
                break;
            }
            across.push_back(*shown - turned);
            // The reading screen's mirror of the page catches up before the next turn.
            base::RunLoop::main().runUntil([] { return false; }, 60ms);
        }
        if (!across.empty()) {
            std::printf("screen page turns: %zu, median %.1f ms, 95th percentile %.1f ms (in the page)\n",
                        across.size(), percentile(across, 0.5), percentile(across, 0.95));
            status = across.size() + chapterChanges.size() == static_cast<std::size_t>(turns) ? 0 : 1;
        }
        if (!chapterChanges.empty()) {
            std::printf("chapter changes: %zu, median %.1f ms, 95th percentile %.1f ms (to the next frame drawn)\n",
                        chapterChanges.size(), percentile(chapterChanges, 0.5), percentile(chapterChanges, 0.95));
        }
        navigation.reset();
        container.reset();
        window.reset();
        ui::Application::shared().resetForTests();
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}
