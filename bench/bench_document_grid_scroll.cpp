// Scrolling the document grid of 20,000 documents in headless Chromium, in a
// page of 1280 by 800: the page scrolls one screen at a time and each step is
// timed until the page has drawn a frame that shows tiles at the top, the
// middle and the bottom of the new screen (the page asks the app for the new
// window of items when it needs one, the app builds and fills the tiles, the
// page draws them, Chromium lays them out and paints). Each figure includes
// a DevTools round trip per check (about a millisecond) and up to a
// millisecond between checks. A tile shows its document's state 0.1 s after
// it is filled; the window is built ahead of the screen, so a screen
// scrolled to shows tiles filled earlier.
//
//   bench_document_grid_scroll [documents, default 20000] [screens, default 60]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "app/theme/CRThemeManager.h"
#include "base/RunLoop.h"
#include "base/UserDefaults.h"
#include "browser/CRDocumentGridViewController.h"
#include "core/CRPathUtilities.h"
#include "core/CRPreferences.h"
#include "core/DatastoreModel.h"
#include "documents/Document.h"
#include "documents/DocumentVersion.h"
#include "documents/Folder.h"
#include "model/DatastoreEntities.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"
#include "ui/Application.h"
#include "ui/CollectionView.h"
#include "ui/NavigationController.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"
#include "ui/frontend/FrontEnd.h"
#include "web/HeadlessBrowser.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace corvane;

std::optional<base::Value> evaluate(web::WebView& page, const std::string& script) {
    std::optional<base::Result<base::Value>> answer;
    page.evaluateJavaScript(script, [&](base::Result<base::Value> r) { answer = r; });
    base::RunLoop::main().runUntil([&] { return answer.has_value(); }, 10s);
    if (!answer || !answer->ok()) return std::nullopt;
    return **answer;
}

bool pageAnswers(web::WebView& page, const std::string& script) {
    auto value = evaluate(page, script);
    return value && value->asBool().value_or(false);
}

// The element that scrolls the grid, and whether tiles stand at three heights of the viewport.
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
  const rows = [...g.querySelectorAll('[role=row]')].map((r) => ({ r, box: r.getBoundingClientRect() }));
  // Every band of the screen meets a tile that shows its text (spacing
  // between tiles aside); only those tiles are read, as reading the text of
  // a tile off screen would make the page lay it out.
  return [top + 30, (top + bottom) / 2, bottom - 30].every((y) => rows.some(({ r, box }) =>
    box.top - 12 <= y && box.bottom + 12 >= y && r.innerText.trim().length > 0));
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

} // namespace

int main(int argc, char** argv) {
    const int documents = argc > 1 ? std::max(100, std::atoi(argv[1])) : 20000;
    const int screens = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;
    if (!web::HeadlessBrowser::isAvailable()) {
        std::fprintf(stderr, "chromium is not installed\n");
        return 1;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    auto scratch = fs::temp_directory_path() / ("corvane-bench-grid-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    CRPathUtilities::setContainerRoot((scratch / "container").string());
    CRPathUtilities::setBundleResourcesPath(CORVANE_RESOURCES_DIR);
    base::UserDefaults defaults((scratch / "defaults.plist").string());
    CRPreferences preferences(&defaults);
    preferences.setDocumentationLastViewMode(1);
    preferences.setDocumentationViewColumn(std::string("Grid"));
    preferences.setDocumentationSortColumn(std::string("displayName"));
    preferences.setDocumentationSortOrder(1);
    auto themes = std::make_shared<CRThemeManager>(preferences);
    themes->configureThemes();
    themes->setCurrentTheme(themes->dayTheme());
    CRThemeManager::setSharedThemeManager(themes);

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
    auto grid = std::make_shared<CRDocumentGridViewController>(preferences, context, CRDocumentModuleKind::documentation);
    window->setRootViewController(std::make_shared<ui::NavigationController>(grid));
    window->makeKeyAndVisible();

    auto started = ui::frontend::FrontEnd::start({0, std::string(CORVANE_RESOURCES_DIR) + "/frontend", {}});
    if (!started) return 1;
    auto frontEnd = std::move(*started);
    web::HeadlessBrowser::Options options;
    options.extraArguments = {"--window-size=1280,800"};
    web::HeadlessBrowser browser(options, base::RunLoop::main());
    auto page = browser.makeWebView();
    if (!page) return 1;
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
    std::vector<double> down, jump;
    auto step = [&](const std::string& scroll, std::vector<double>& into) {
        auto start = Clock::now();
        (void)evaluate(**page, "{ const s = window.__gridScroller(); " + scroll + " true; }");
        // Checks a millisecond apart, so that asking does not keep the page
        // from drawing (each check lays out the page).
        auto pause = [] { base::RunLoop::main().runUntil([] { return false; }, 1ms); };
        while (true) {
            if (Clock::now() - start > 10s) return;
            if (pageAnswers(**page, "window.__tilesShown()")) break;
            pause();
        }
        // The tiles are in the page; what a person sees is the frame that draws them.
        (void)evaluate(**page, "window.__framed = false; requestAnimationFrame(() => setTimeout(() => { window.__framed = true; }, 0)); true");
        while (!pageAnswers(**page, "window.__framed")) {
            if (Clock::now() - start > 10s) return;
            pause();
        }
        into.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    };
    // The app's own share: what its main thread spends while the page
    // scrolls down (building, filling and sending tiles, and the checks
    // above, which run on the same thread and cost the same in every build).
    const double cpuBefore = threadCpuMs();
    for (int i = 0; i < screens; ++i) step("s.scrollTop += innerHeight;", down);
    const double appCpuPerScreen = (threadCpuMs() - cpuBefore) / double(std::max<size_t>(1, down.size()));
    for (int i = 0; i < std::max(1, screens / 4); ++i)
        step("s.scrollTop = Math.floor(Math.random() * (s.scrollHeight - innerHeight));", jump);
    report("one screen down, scroll to tiles drawn", down);
    report("jump anywhere, scroll to tiles drawn", jump);
    std::printf("app main thread, one screen down: %.2f ms of CPU per screen\n", appCpuPerScreen);
    auto collection = grid->collectionView();
    std::printf("(the page asked for a window of %d items; %ld items in all)\n", collection->shownItemCount(),
                collection->totalNumberOfItems());
    page->reset();
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return 0;
}
