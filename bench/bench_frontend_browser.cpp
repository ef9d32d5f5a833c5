// The whole way of a change to the screen: from a change of the tree to the
// page in headless Chromium having drawn it (serialise, diff, socket, parse,
// Preact's redraw, and the browser's frame that shows it), for one label and
// for a table of 1,000 rows being filled, and the app's memory with the page
// attached.
//
// The page times itself: a watcher notes when the change is in the page (the
// first mutation after which it shows) and when the frame that draws it is
// done, on the page's clock, which is set against the app's clock once at
// the start. Asking the page whether it shows the change instead would add a
// DevTools round trip to every figure, and on a busy machine that trip
// (which waits for the browser's other work) is longer than the draw.
//
//   bench_frontend_browser [rounds, default 30]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/RunLoop.h"
#include "ui/Application.h"
#include "ui/Label.h"
#include "ui/TableView.h"
#include "ui/TableViewDataSource.h"
#include "ui/ViewController.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"
#include "ui/frontend/FrontEnd.h"
#include "web/HeadlessBrowser.h"

#include "PageClock.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class Rows : public ui::TableViewDataSource {
public:
    int count = 0;
    int generation = 0;
    int numberOfSectionsInTableView(ui::TableView&) override { return 1; }
    int tableViewNumberOfRowsInSection(ui::TableView&, int) override { return count; }
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView& t, ui::IndexPath ip) override {
        auto cell = t.dequeueReusableCell("row", ip);
        cell->textLabel().setText("Flight " + std::to_string(generation) + "-" + std::to_string(ip.row));
        return cell;
    }
};

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

using bench::evaluate;
using bench::pageAnswers;
using bench::pageClockOffset;
using bench::wallMs;

// `__watch(test)` notes in `__shown` the page's time of the first change of
// the page after which `test()` holds, and in `__framed` the time the frame
// that draws it is done. That frame is found by a resize observer, whose
// first report comes in the next rendering of the page after style and
// layout: the current frame's when the change was made in an animation
// callback, else the next one's. A task queued from there runs once the
// frame is drawn.
const char* kWatcher = R"JS(
window.__watch = (test) => {
  const now = () => performance.timeOrigin + performance.now();
  window.__shown = 0;
  window.__framed = 0;
  if (window.__watcher) window.__watcher.disconnect();
  const check = () => {
    if (window.__shown || !test()) return;
    window.__shown = now();
    window.__watcher.disconnect();
    const frame = new ResizeObserver(() => {
      frame.disconnect();
      setTimeout(() => { window.__framed = now(); }, 0);
    });
    frame.observe(document.documentElement);
  };
  window.__watcher = new MutationObserver(check);
  window.__watcher.observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
  check();
  return true;
};
true
)JS";

struct Drawn {
    double shown = -1;  // change to the change being in the page
    double framed = -1; // change to the frame that draws it
};

// From `change` to the page showing what `test` (a JavaScript expression)
// looks for, and to the frame that draws it, in milliseconds of the app's clock.
Drawn timeToDrawn(web::WebView& page, double clockOffset, const std::function<void()>& change,
                  const std::string& test) {
    Drawn drawn;
    if (!pageAnswers(page, "window.__watch(() => (" + test + "))")) return drawn;
    const auto deadline = Clock::now() + 20s;
    const double start = wallMs();
    change();
    // Asked a millisecond apart, so that asking does not keep the page from drawing.
    while (!pageAnswers(page, "window.__framed > 0")) {
        if (Clock::now() > deadline) return drawn;
        base::RunLoop::main().runUntil([] { return false; }, 1ms);
    }
    auto times = evaluate(page, "[window.__shown, window.__framed]");
    const auto* pair = times ? times->asArray() : nullptr;
    if (!pair || pair->size() != 2) return drawn;
    drawn.shown = (*pair)[0].asReal().value_or(0) - clockOffset - start;
    drawn.framed = (*pair)[1].asReal().value_or(0) - clockOffset - start;
    return drawn;
}

void report(const char* name, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("%-40s median %8.2f ms   p95 %8.2f ms   (%zu rounds)\n", name, ms[ms.size() / 2],
                ms[std::min(ms.size() - 1, ms.size() * 95 / 100)], ms.size());
}

} // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 30;
    if (rounds < 1) rounds = 1;
    if (!web::HeadlessBrowser::isAvailable()) {
        std::fprintf(stderr, "chromium is not installed\n");
        return 1;
    }
    auto scene = ui::Application::shared().connectScene();
    auto window = ui::Window::create(scene.get());
    window->setFrame(ui::Rect(0, 0, 1024, 768));
    auto screen = std::make_shared<ui::ViewController>();
    auto label = std::make_shared<ui::Label>("0");
    label->setAccessibilityIdentifier("counter");
    auto table = std::make_shared<ui::TableView>();
    auto rows = std::make_shared<Rows>();
    table->setDataSource(rows);
    screen->view()->addSubview(label);
    screen->view()->addSubview(table);
    window->setRootViewController(screen);
    window->makeKeyAndVisible();

    long before = residentKiB();
    auto started = ui::frontend::FrontEnd::start({0, std::string(CORVANE_RESOURCES_DIR) + "/frontend", {}});
    if (!started) {
        std::fprintf(stderr, "%s\n", started.error().localizedDescription().c_str());
        return 1;
    }
    auto frontEnd = std::move(*started);
    web::HeadlessBrowser browser({}, base::RunLoop::main());
    auto page = browser.makeWebView();
    if (!page) return 1;
    std::optional<base::Result<void>> loaded;
    (*page)->loadURL(frontEnd->url(), [&](base::Result<void> r) { loaded = r; });
    base::RunLoop::main().runUntil([&] { return loaded.has_value() && frontEnd->connectedPages() == 1; }, 30s);
    if (frontEnd->connectedPages() != 1) {
        std::fprintf(stderr, "the page did not attach\n");
        return 1;
    }
    if (!pageAnswers(**page, "document.querySelector('[data-identifier=\"counter\"]') !== null")) base::RunLoop::main().runUntil([] { return false; }, 1s);
    std::printf("app memory: %ld KiB before the front end, %ld KiB with the page attached\n", before, residentKiB());

    if (!pageAnswers(**page, kWatcher)) {
        std::fprintf(stderr, "the page refused the watcher\n");
        return 1;
    }
    const double offset = pageClockOffset(**page);

    std::vector<double> label_in_page, label_drawn;
    for (int i = 1; i <= rounds; ++i) {
        std::string text = "value " + std::to_string(i);
        auto t = timeToDrawn(**page, offset, [&] { label->setText(text); },
                             "(document.querySelector('[data-identifier=\"counter\"]') || {}).textContent === '" +
                                 text + "'");
        if (t.framed >= 0) {
            label_in_page.push_back(t.shown);
            label_drawn.push_back(t.framed);
        }
    }
    if (!label_drawn.empty()) {
        report("label change, change in the page", label_in_page);
        report("label change, change to drawn", label_drawn);
    }

    std::vector<double> table_in_page, table_drawn;
    for (int i = 1; i <= std::max(1, rounds / 3); ++i) {
        rows->generation = i;
        // The page draws the rows it shows (it asked for them when the table
        // first appeared) and keeps room for the other rows.
        std::string first = "Flight " + std::to_string(i) + "-0";
        auto t = timeToDrawn(**page, offset, [&] {
            rows->count = 1000;
            table->reloadData();
        }, "[...document.querySelectorAll('[role=row]')].some(r => r.textContent.includes('" + first +
               "')) && document.querySelector('[role=grid]').getAttribute('aria-rowcount') === '1000'");
        if (t.framed >= 0) {
            table_in_page.push_back(t.shown);
            table_drawn.push_back(t.framed);
        }
        timeToDrawn(**page, offset, [&] {
            rows->count = 0;
            table->reloadData();
        }, "document.querySelectorAll('[role=row]').length === 0");
    }
    if (!table_drawn.empty()) {
        report("table of 1,000 rows, change in the page", table_in_page);
        report("table of 1,000 rows, change to drawn", table_drawn);
    }
    std::printf("(the page asked for a window of %d rows)\n", table->shownRowCount());
    std::printf("app memory at the end: %ld KiB\n", residentKiB());
    std::printf("(aim: none stated)\n");
    page->reset();
    return 0;
}
