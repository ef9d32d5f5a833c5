// Scrolling the document grid of 20,000 documents in headless Chromium, in a
// page of 1280 by 800: the page scrolls one screen at a time, and each step
// is timed from the scroll until the page has drawn a frame that shows tiles
// at the top, the middle and the bottom of the new screen (the page asks the
// app for the new window of items when it needs one, the app builds and
// fills the tiles, the page draws them, Chromium lays them out and paints).
// A tile shows its document's state 0.1 s after it is filled; the window is
// built ahead of the screen, so a screen scrolled to shows tiles filled
// earlier.
//
// The page times itself, as asking it over DevTools whether it shows the
// tiles yet would add a round trip (which waits for the page's other work)
// to every figure: the step scrolls in the page, a watcher checks after
// every change of the page, and when the tiles show it notes the time and
// then the time the frame that draws them is done, on the page's clock,
// which is set against the app's once at the start. The watcher also notes
// when the page asked the app for a new window and when the answer came, for
// the breakdown printed below the figures, and leaves marks ("grid.step",
// "grid.shown", "grid.framed", each message of the app) for a trace of the
// browser taken meanwhile. GRID_BENCH_HOLD=SECONDS keeps the page open that
// long after the figures, for a tool that attaches to it.
//
// With --load N it first starts N processes that keep a core each busy, as
// other work of the device would: when it is pinned to more than N cores,
// each takes one of the last N of them and the app and the browser keep the
// others (`taskset -c 5-8 ... --load 2`: the load on 7 and 8, the app and
// the browser on 5 and 6), so that the load competes as a device's other
// work does and never shares a core by chance with the steps it is meant to
// stand beside; pinned to N cores or fewer, all share them. Aims: a mean of at most 16 ms per screen with two other
// cores busy, and under 5 ms of the app's main thread per screen.
//
//   bench_document_grid_scroll [--load N] [documents, default 20000] [screens, default 60]
#include <algorithm>
#include <chrono>
#include <csignal>
#include <sched.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "app/theme/CRThemeManager.h"
#include "core/services/CRContainerPaths.h"
#include "base/RunLoop.h"
#include "base/UserDefaults.h"
#include "browser/grid/CRDocumentGridViewController.h"
#include "core/services/CRPreferences.h"
#include "core/services/DatastoreModel.h"
#include "documents/model/CRDocumentTypes.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "documents/model/Folder.h"
#include "app/model/DatastoreEntities.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"
#include "ui/Application.h"
#include "ui/CollectionView.h"
#include "ui/NavigationController.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"
#include "ui/frontend/FrontEnd.h"
#include "web/HeadlessBrowser.h"

#include "PageClock.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace corvane;

using bench::evaluate;
using bench::pageAnswers;
using bench::pageClockOffset;
using bench::wallMs;

// Before the page's own scripts: notes in the running step when the page
// asks the app for a window of items, when the app's next message comes and
// when the page is done with it, and marks each message for a trace.
const char* kSocketWatch = R"JS(
(() => {
  const now = () => performance.timeOrigin + performance.now();
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    const t = window.__times;
    if (typeof data === 'string' && data.startsWith('{"type":"rows"')) {
      performance.mark('grid.send ' + data);
      if (t && !t.asked) { t.asked = now(); performance.mark('grid.asked'); }
    }
    return send.call(this, data);
  };
  const listen = WebSocket.prototype.addEventListener;
  WebSocket.prototype.addEventListener = function (type, listener, options) {
    if (type !== 'message') return listen.call(this, type, listener, options);
    return listen.call(this, type, (e) => {
      const t = window.__times, at = now();
      listener(e);
      performance.mark('grid.message ' + String(e.data).slice(0, 16) + ' ' + String(e.data).length);
      if (t && t.asked && !t.answered) { t.answered = at; t.handled = now(); performance.mark('grid.answered'); }
    }, options);
  };
})();
)JS";

// The element that scrolls the grid; whether tiles stand at three heights of
// the viewport; and `__step(scroll)`, which scrolls and times the step.
const char* kHelpers = R"JS(
window.__gridScroller = () => {
  let e = document.querySelector('[data-identifier="documents.grid"]');
  for (; e; e = e.parentElement) {
    const s = getComputedStyle(e);
    if (e.scrollHeight > e.clientHeight + 1 && /(auto|scroll)/.test(s.overflowY)) return e;
  }
  return document.scrollingElement;
};
window.__tilesShown = () => {
  const g = document.querySelector('[data-identifier="documents.grid"]');
  if (!g) return false;
  const box = g.getBoundingClientRect();
  // Below the navigation bar, which stays at the top of the page.
  const bar = document.querySelector('.navbar');
  const top = Math.max(box.top, bar ? bar.getBoundingClientRect().bottom : 0), bottom = Math.min(box.bottom, innerHeight);
  if (bottom - top < 60) return false;
  // The tiles stand in lines in the order of the page, so the lines that
  // meet a height are found by halving: measuring every tile the window
  // holds (some 140) took a millisecond of the page's main thread in every
  // step, which the step's frame waited for.
  const rows = g.querySelectorAll('[role=row]');
  const boxes = new Map();
  const rowBox = (i) => { let b = boxes.get(i); if (!b) boxes.set(i, b = rows[i].getBoundingClientRect()); return b; };
  // Every band of the screen meets a tile that shows its text (spacing
  // between tiles aside); only those tiles are read, as reading the text of
  // a tile off screen would make the page lay it out.
  return [top + 30, (top + bottom) / 2, bottom - 30].every((y) => {
    let lo = 0, hi = rows.length;
    while (lo < hi) { const mid = (lo + hi) >> 1; if (rowBox(mid).bottom + 12 >= y) hi = mid; else lo = mid + 1; }
    for (let i = lo; i < rows.length && rowBox(i).top - 12 <= y; i++)
      if (rowBox(i).bottom + 12 >= y && rows[i].innerText.trim().length > 0) return true;
    return false;
  });
};
// The tiles are checked after the scroll and after every change of the page
// until they show; the frame that draws them is found by a resize observer,
// whose first report comes in the page's next rendering after style and
// layout, and a task queued from there runs once that frame is drawn, notes
// the time and tells the app. That task goes before the page's other queued
// work (the scheduler's "user-blocking" priority): queued as an ordinary
// one, it waited behind any message of the app that came while the frame
// was drawn (the next window of tiles takes about 10 ms to draw), and the
// step took the drawing of that message for its own.
window.__step = (scroll) => {
  const now = () => performance.timeOrigin + performance.now();
  performance.mark('grid.step');
  const t = window.__times = { start: now(), scrolled: 0, asked: 0, answered: 0, handled: 0, shown: 0, framed: 0 };
  if (window.__watcher) window.__watcher.disconnect();
  // The page keeps its scroller; finding it reads the style of every element above the grid.
  const s = window.__scroller || (window.__scroller = window.__gridScroller());
  document.addEventListener('scroll', () => { if (!t.scrolled) t.scrolled = now(); }, { once: true, capture: true, passive: true });
  const check = () => {
    if (t.shown || !window.__tilesShown()) return;
    t.shown = now();
    performance.mark('grid.shown');
    window.__watcher.disconnect();
    const afterFrame = (f) => (window.scheduler && scheduler.postTask
      ? scheduler.postTask(f, { priority: 'user-blocking' }) : setTimeout(f, 0));
    const frame = new ResizeObserver(() => {
      frame.disconnect();
      afterFrame(() => {
        t.framed = now();
        performance.mark('grid.framed');
        // The page is a site's document (served over http), which the web
        // view gives no bridge to post through; a change of its address
        // within the document is told to the app unasked. Only the fragment
        // changes: the page reads its query once, when it loads.
        history.replaceState(history.state, '', location.pathname + location.search + '#grid.framed-' + t.start);
      });
    });
    frame.observe(document.documentElement);
  };
  window.__watcher = new MutationObserver(check);
  window.__watcher.observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
  scroll(s);
  check();
  return true;
};
true
)JS";

void seed(store::ManagedObjectContext& context, int count) {
    auto* root = context.insertNewObject<Folder>(Folder::kEntityName);
    root->setFolderID(std::string("root"));
    const auto now = base::Date::now();
    for (int i = 0; i < count; ++i) {
        auto* d = context.insertNewObject<Document>(Document::kEntityName);
        d->setCrUIID("doc-" + std::to_string(i));
        char name[64];
        std::snprintf(name, sizeof name, "Operations Manual %05d", i);
        d->setDisplayName(std::string(name));
        d->setFileName("doc-" + std::to_string(i) + ".pdf");
        d->setParentFolder(root);
        d->setPriority(i % 4);
        auto* v = context.insertNewObject<DocumentVersion>(DocumentVersion::kEntityName);
        v->setCrUIID("doc-" + std::to_string(i) + "-v1");
        v->setIsDownloaded(i % 3 != 0);
        v->setLastSyncDate(now.addingTimeInterval(-3600.0 * (i % 400)));
        v->setDocument(d);
        d->setLastVersion(v);
    }
    (void)context.save();
}

void report(const char* name, std::vector<double> ms) {
    if (ms.empty()) return;
    const double mean = std::accumulate(ms.begin(), ms.end(), 0.0) / double(ms.size());
    std::sort(ms.begin(), ms.end());
    std::printf("%-40s mean %7.2f ms   median %7.2f ms   p95 %7.2f ms   (%zu screens)\n", name, mean, ms[ms.size() / 2],
                ms[std::min(ms.size() - 1, ms.size() * 95 / 100)], ms.size());
}

// CPU time of the calling thread (the app's main thread), in milliseconds.
double threadCpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

constexpr double kMeanAimMs = 16.0, kMainThreadAimMs = 5.0;

// Processes that spin until they are killed, or their parent ends.
struct Load {
    std::vector<pid_t> pids;
    std::string placement;
    explicit Load(int n) {
        if (n <= 0) return;
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        std::vector<int> cores;
        if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
            for (int c = 0; c < CPU_SETSIZE; ++c)
                if (CPU_ISSET(c, &allowed)) cores.push_back(c);
        // The load on the last n cores, the rest for the app and the browser.
        const bool apart = int(cores.size()) > n;
        for (int i = 0; i < n; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (apart) {
                    cpu_set_t one;
                    CPU_ZERO(&one);
                    CPU_SET(cores[cores.size() - size_t(n) + size_t(i)], &one);
                    ::sched_setaffinity(0, sizeof one, &one);
                }
                for (;;) asm volatile("");
            }
            if (pid > 0) pids.push_back(pid);
        }
        std::string load, rest;
        for (size_t i = 0; i < cores.size(); ++i)
            (apart && i >= cores.size() - size_t(n) ? load : rest) += (i ? " " : "") + std::to_string(cores[i]);
        if (apart) {
            cpu_set_t mine;
            CPU_ZERO(&mine);
            for (size_t i = 0; i + size_t(n) < cores.size(); ++i) CPU_SET(cores[i], &mine);
            ::sched_setaffinity(0, sizeof mine, &mine);
            placement = "load on cores" + load + "; the app and the browser on cores " + rest;
        } else {
            placement = "load shares the app's and the browser's cores " + rest;
        }
    }
    ~Load() {
        for (pid_t pid : pids) ::kill(pid, SIGKILL);
        for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);
    }
};

} // namespace

int main(int argc, char** argv) {
    int load = 0;
    std::vector<const char*> args;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--load" && i + 1 < argc)
            load = std::max(0, std::atoi(argv[++i]));
        else
            args.push_back(argv[i]);
    }
    // Before any thread is started: the children of a fork only spin.
    const Load busy(load);
    const int documents = args.size() > 0 ? std::max(100, std::atoi(args[0])) : 20000;
    const int screens = args.size() > 1 ? std::max(1, std::atoi(args[1])) : 60;
    if (!web::HeadlessBrowser::isAvailable()) {
        std::fprintf(stderr, "chromium is not installed\n");
        return 1;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!busy.placement.empty()) std::printf("%s\n", busy.placement.c_str());
    auto scratch = fs::temp_directory_path() / ("corvane-bench-grid-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    base::UserDefaults defaults((scratch / "defaults.plist").string());
    const CRContainerPaths paths((scratch / "container").string(), CORVANE_RESOURCES_DIR);
    CRPreferences preferences(&defaults, paths, paths.openKeychain());
    preferences.setDocumentationLastViewMode(1);
    preferences.setDocumentationViewColumn(std::string("Grid"));
    preferences.setDocumentationSortColumn(std::string("displayName"));
    preferences.setDocumentationSortOrder(1);
    auto themes = std::make_shared<CRThemeManager>(preferences, CORVANE_RESOURCES_DIR);
    themes->configureThemes();
    themes->setCurrentTheme(themes->dayTheme());

    registerDatastoreEntities();
    auto model = DatastoreModel::makeModel(DatastoreModel::kCurrentVersion);
    if (!model) return 1;
    auto coordinator = std::make_shared<store::PersistentStoreCoordinator>(*model);
    if (!coordinator->addPersistentStore((scratch / "store.sqlite").string())) return 1;
    auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
    context->setPersistentStoreCoordinator(coordinator);
    seed(*context, documents);

    auto scene = ui::Application::shared().connectScene();
    auto window = ui::Window::create(scene.get());
    window->setFrame(ui::Rect(0, 0, 1024, 768));
    auto grid = std::make_shared<CRDocumentGridViewController>(preferences, context, CRDocumentModuleKind::documentation, themes);
    grid->setDocumentTypes(CRDocumentTypes::fromBundle(CRContainerPaths(std::string(), CORVANE_RESOURCES_DIR)));
    window->setRootViewController(std::make_shared<ui::NavigationController>(grid));
    window->makeKeyAndVisible();

    // GRID_BENCH_FRONTEND serves another copy of the page (to set one
    // version of it against another in the same run of the machine).
    const char* pageFolder = std::getenv("GRID_BENCH_FRONTEND");
    auto started = ui::frontend::FrontEnd::start(
        {0, pageFolder ? std::string(pageFolder) : std::string(CORVANE_RESOURCES_DIR) + "/frontend", {}});
    if (!started) return 1;
    auto frontEnd = std::move(*started);
    web::HeadlessBrowser::Options options;
    options.extraArguments = {"--window-size=1280,800"};
    // GRID_BENCH_DEVTOOLS_PORT=PORT opens the browser's DevTools on that
    // port too, for a profiler that attaches while GRID_BENCH_HOLD keeps it.
    if (const char* port = std::getenv("GRID_BENCH_DEVTOOLS_PORT"))
        options.extraArguments.push_back("--remote-debugging-port=" + std::to_string(std::atoi(port)));
    web::HeadlessBrowser browser(options, base::RunLoop::main());
    auto page = browser.makeWebView();
    if (!page) return 1;
    (*page)->addUserScript({kSocketWatch, web::UserScriptInjectionTime::AtDocumentStart, true});
    std::optional<base::Result<void>> loaded;
    auto firstShown = Clock::now();
    (*page)->loadURL(frontEnd->url(), [&](base::Result<void> r) { loaded = r; });
    base::RunLoop::main().runUntil([&] { return loaded.has_value() && frontEnd->connectedPages() == 1; }, 30s);
    std::printf("page attached: %d\n", frontEnd->connectedPages());
    if (frontEnd->connectedPages() != 1 || !pageAnswers(**page, kHelpers)) {
        std::fprintf(stderr, "the page did not attach\n");
        return 1;
    }
    while (!pageAnswers(**page, "window.__tilesShown()")) {
        if (Clock::now() - firstShown > 60s) {
            std::fprintf(stderr, "the grid never showed its tiles\n");
            return 1;
        }
    }
    std::printf("%d documents; first screen of tiles %.0f ms after the page loaded\n", documents,
                std::chrono::duration<double, std::milli>(Clock::now() - firstShown).count());

    if (std::getenv("GRID_BENCH_DEBUG")) {
        auto v = evaluate(**page, "JSON.stringify({h: innerHeight, w: innerWidth, s: window.__gridScroller().tagName, sh: window.__gridScroller().scrollHeight, cls: document.querySelector('[data-identifier=\\\"documents.grid\\\"]').className})");
        if (v && v->asString()) std::printf("%s\n", v->asString()->c_str());
    }
    const double offset = pageClockOffset(**page);
    bool framed = false;
    // The browser tells every change of the page's address: the step's
    // frame drawn is told so (see the step's script), each step's its own.
    std::string framedURL;
    (*page)->setStateObserver([&](const web::WebView::State& state) {
        if (state.url.find("#grid.framed-") == std::string::npos || state.url == framedURL) return;
        framedURL = state.url;
        framed = true;
    });
    // Each part of a step, from the scroll, in the app's milliseconds.
    struct Parts {
        std::vector<double> began, scrolled, asked, answered, handled, shown;
    };
    Parts downParts, jumpParts;
    std::vector<double> down, jump;
    // The same steps from when the page ran the step, which leaves out the
    // DevTools call that starts it (no person's scroll takes that way).
    std::vector<double> downInPage, jumpInPage;
    auto step = [&](const std::string& scroll, std::vector<double>& into, std::vector<double>& inPage, Parts* parts) {
        // A person's next scroll comes after the last screen was looked at:
        // the page and the app finish what the last step left (its images,
        // the app's look over the window) before the next is timed.
        base::RunLoop::main().runUntil([] { return false; }, 500ms);
        const auto deadline = Clock::now() + 10s;
        framed = false;
        const double start = wallMs();
        if (!pageAnswers(**page, "window.__step((s) => { " + scroll + " })")) return;
        // The page says when the frame is drawn: asking it again and again
        // would take the page's, the browser's and the app's time, on the
        // cores the step is timed on, while the page draws.
        // Should the address's change not come (the times are the page's own
        // either way), a step that is not done after a second, far longer
        // than any step takes, is asked after once every 100 ms until its
        // deadline, rather than waited for to the deadline.
        base::RunLoop::main().runUntil([&] { return framed || Clock::now() > deadline; }, 1s);
        // One call for whether the frame came and when each part did: each
        // call is a round trip through the page's and the app's main threads.
        auto ask = [&] {
            return evaluate(**page, "((t) => t.framed > 0 ? [t.scrolled, t.asked, t.answered, t.handled, t.shown, "
                                    "t.framed, t.start] : null)(window.__times)");
        };
        auto times = ask();
        while (!(times && times->asArray()) && Clock::now() < deadline) {
            base::RunLoop::main().runUntil([&] { return framed || Clock::now() > deadline; }, 100ms);
            times = ask();
        }
        const auto* list = times ? times->asArray() : nullptr;
        if (!list || list->size() != 7) return;
        auto at = [&](size_t i) {
            const double v = (*list)[i].asReal().value_or(0);
            return v > 0 ? v - offset - start : -1.0;
        };
        into.push_back(at(5));
        if (at(6) >= 0) inPage.push_back(at(5) - at(6));
        if (!parts) return;
        for (auto [from, to] : {std::pair{6, &parts->began},
                                {0, &parts->scrolled},
                                {1, &parts->asked},
                                {2, &parts->answered},
                                {3, &parts->handled},
                                {4, &parts->shown}})
            if (at(size_t(from)) >= 0) to->push_back(at(size_t(from)));
    };
    // The app's own share: what its main thread spends while the page
    // scrolls down (building, filling and sending tiles, and the bench's
    // checks, which run on the same thread and cost the same in every build).
    const double cpuBefore = threadCpuMs();
    for (int i = 0; i < screens; ++i) step("s.scrollTop += innerHeight;", down, downInPage, &downParts);
    const double appCpuPerScreen = (threadCpuMs() - cpuBefore) / double(std::max<size_t>(1, down.size()));
    for (int i = 0; i < std::max(1, screens / 4); ++i)
        step("s.scrollTop = Math.floor(Math.random() * (s.scrollHeight - innerHeight));", jump, jumpInPage, &jumpParts);
    std::printf("%d other processes kept busy\n", load);
    report("one screen down, scroll to tiles drawn", down);
    report("jump anywhere, scroll to tiles drawn", jump);
    report("one screen down, from the step in the page", downInPage);
    report("jump anywhere, from the step in the page", jumpInPage);
    std::printf("(aim: one screen down, mean <= %.0f ms with two other cores busy)\n", kMeanAimMs);
    std::printf("app main thread, one screen down: %.2f ms of CPU per screen (aim < %.0f ms)\n", appCpuPerScreen,
                kMainThreadAimMs);
    // Medians from the scroll, of the steps that had each part (a step whose
    // tiles were built ahead asks for the next window only after they show).
    auto median = [](std::vector<double> v) {
        if (v.empty()) return -1.0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    auto parts = [&](const char* name, const Parts& p) {
        std::printf("%s, medians from the scroll: step run in the page %.2f, scroll event %.2f, window asked %.2f "
                    "(%zu steps), answer in %.2f, answer drawn %.2f, tiles shown %.2f ms\n",
                    name, median(p.began), median(p.scrolled), median(p.asked), p.asked.size(), median(p.answered),
                    median(p.handled), median(p.shown));
    };
    parts("one screen down", downParts);
    parts("jump anywhere", jumpParts);
    auto collection = grid->collectionView();
    std::printf("(the page asked for a window of %d items; %ld items in all)\n", collection->shownItemCount(),
                collection->totalNumberOfItems());
    if (const char* hold = std::getenv("GRID_BENCH_HOLD"))
        base::RunLoop::main().runUntil([] { return false; }, std::chrono::seconds(std::atoi(hold)));
    page->reset();
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return 0;
}
