// The whole way of a change to the screen: from a change of the tree to the
// page in headless Chromium having drawn it (serialise, diff, socket, parse,
// Preact's redraw), for one label and for a table of 1,000 rows being
// filled, and the app's memory with the page attached. The page is asked
// through the DevTools protocol whether it shows the change, so each figure
// includes one such round trip (about a millisecond).
//
//   bench_frontend_browser [rounds, default 30]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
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

bool pageAnswers(web::WebView& page, const std::string& script) {
    std::optional<base::Result<base::Value>> answer;
    page.evaluateJavaScript(script, [&](base::Result<base::Value> r) { answer = r; });
    base::RunLoop::main().runUntil([&] { return answer.has_value(); }, 10s);
    return answer && answer->ok() && (*answer)->asBool().value_or(false);
}

// Milliseconds from `change` to the page answering true to `drawn`.
double timeToDrawn(web::WebView& page, const std::function<void()>& change, const std::string& drawn) {
    auto start = Clock::now();
    change();
    while (!pageAnswers(page, drawn)) {
        if (Clock::now() - start > 20s) return -1;
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void report(const char* name, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("%-34s median %8.2f ms   p95 %8.2f ms   (%zu rounds)\n", name, ms[ms.size() / 2],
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

    std::vector<double> label_ms;
    for (int i = 1; i <= rounds; ++i) {
        std::string text = "value " + std::to_string(i);
        double ms = timeToDrawn(**page, [&] { label->setText(text); },
                                "(document.querySelector('[data-identifier=\"counter\"]') || {}).textContent === '" + text + "'");
        if (ms >= 0) label_ms.push_back(ms);
    }
    if (!label_ms.empty()) report("label change, change to drawn", label_ms);

    std::vector<double> table_ms;
    for (int i = 1; i <= std::max(1, rounds / 3); ++i) {
        rows->generation = i;
        // The page draws the rows it shows (it asked for them when the table
        // first appeared) and keeps room for the other rows.
        std::string first = "Flight " + std::to_string(i) + "-0";
        double ms = timeToDrawn(**page, [&] {
            rows->count = 1000;
            table->reloadData();
        }, "[...document.querySelectorAll('[role=row]')].some(r => r.textContent.includes('" + first +
               "')) && document.querySelector('[role=grid]').getAttribute('aria-rowcount') === '1000'");
        if (ms >= 0) table_ms.push_back(ms);
        timeToDrawn(**page, [&] {
            rows->count = 0;
            table->reloadData();
        }, "document.querySelectorAll('[role=row]').length === 0");
    }
    if (!table_ms.empty()) report("table of 1,000 rows, change to drawn", table_ms);
    std::printf("(the page asked for a window of %d rows)\n", table->shownRowCount());
    std::printf("app memory at the end: %ld KiB\n", residentKiB());
    page->reset();
    return 0;
}
