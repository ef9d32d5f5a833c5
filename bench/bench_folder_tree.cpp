// The documentation tab's folder tree with 2,000 folders, from selecting the
// tab to headless Chromium having drawn the tree in the page (the first root
// folder's section header shown and headers down to the bottom of the list's
// pane), and then from scrolling the list to its end to the last root
// folder's section header shown. Each round makes the tab's screens anew,
// so every figure includes making the split view, fetching the folders and
// building the headers; the folders' counters are counted after that, off
// the main thread, and are not waited for. Two shapes: 49 root folders of
// 40 subfolders each, and 2,000 root folders.
//
//   bench_folder_tree [rounds, default 10]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <unistd.h>

#include "app/theme/CRThemeManager.h"
#include "core/services/CRContainerPaths.h"
#include "base/Localization.h"
#include "base/RunLoop.h"
#include "base/UserDefaults.h"
#include "core/services/CRPersistency.h"
#include "core/services/CRPreferences.h"
#include "documents/model/CRDocumentManager.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "documents/model/Folder.h"
#include "documents/screens/CRDocumentSplitViewController.h"
#include "app/model/DatastoreEntities.h"
#include "store/ManagedObjectContext.h"
#include "ui/Application.h"
#include "ui/NavigationController.h"
#include "ui/TabBarController.h"
#include "ui/TabBarItem.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"
#include "ui/frontend/FrontEnd.h"
#include "web/HeadlessBrowser.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace corvane;

// Turns the asynchronous answer into a plain yes or no by running the main run loop until the
// callback has come, for at most 10 s. Other work waiting on that loop runs meanwhile. A script
// error, an answer that is not a boolean and a timeout all count as no, so callers can simply ask
// again.
bool pageAnswers(web::WebView& page, const std::string& script) {
    std::optional<base::Result<base::Value>> answer;
    page.evaluateJavaScript(script, [&](base::Result<base::Value> r) { answer = r; });
    base::RunLoop::main().runUntil([&] { return answer.has_value(); }, 10s);
    return answer && answer->ok() && (*answer)->asBool().value_or(false);
}

// Makes the change, then asks the page until the `drawn` script answers true. The result is in
// milliseconds and includes the round trip of the last question; -1 means it gave up. The limit is
// checked only after a "no", so a question still open at 30 s is waited for, and a late "yes"
// still counts.
double timeToDrawn(web::WebView& page, const std::function<void()>& change, const std::string& drawn) {
    auto start = Clock::now();
    change();
    while (!pageAnswers(page, drawn)) {
        if (Clock::now() - start > 30s) return -1;
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes the times by value, so sorting leaves the caller's order alone. With 10 rounds the median
// is index 5 and the p95 is index 9 (10 * 95 / 100), which is simply the slowest round; only from
// 21 rounds on does it drop below the maximum.
void report(const char* name, std::vector<double> ms) {
    if (ms.empty()) {
        std::printf("%-44s no round finished\n", name);
        return;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-44s median %8.1f ms   p95 %8.1f ms   (%zu rounds)\n", name, ms[ms.size() / 2],
                ms[std::min(ms.size() - 1, ms.size() * 95 / 100)], ms.size());
}

// A null parent makes a root folder. The name also forms the folder's ID, so names must be unique
// within a store. The new folder is not saved here; seed() saves everything at once.
Folder* makeFolder(store::ManagedObjectContext& context, const std::string& name, Folder* parent) {
    auto* f = context.insertNewObject<Folder>(Folder::kEntityName);
    f->setFolderID("folder-" + name);
    f->setFolderName(name);
    f->setFolderMenuName(name);
    f->setParentFolder(parent);
    f->setDocumentGroup(false);
    return f;
}

// Whether the section header of the root folder named `name` is drawn.
std::string headerShown(const std::string& name) {
    // Tests that the button is in the document, not where it is on the screen. The name goes
    // between single quotes as it is, so it must not contain one.
    return "[...document.querySelectorAll('button')].some(b => b.textContent.trim() === '" + name + "')";
}

// The first root folder's header is drawn, and so are headers down to the
// bottom of the list's part of the page; `__treeScroller()` answers the
// element that scrolls the list.
std::string firstScreenShown(const std::string& firstRoot) {
    // Answers false until the first header exists inside a grid. It then climbs from the grid to
    // the nearest ancestor that overflows and may scroll, or falls back to the document. The lower
    // edge is the smallest of three: with the grid ending at 60000, the pane at 780 and the window
    // at 800 it is 780, and some header must end below 660 and begin above 780. Storing
    // `__treeScroller` is a side effect that the later scroll step depends on, so this script has
    // to run first.
    return R"JS((() => {
  const first = [...document.querySelectorAll('button')].find(b => b.textContent.trim() === ')JS" +
           firstRoot + R"JS(');
  const grid = first && first.closest('[role=grid]');
  if (!grid) return false;
  let e = grid;
  for (; e; e = e.parentElement) {
    const s = getComputedStyle(e);
    if (e.scrollHeight > e.clientHeight + 1 && /(auto|scroll)/.test(s.overflowY)) break;
  }
  window.__treeScroller = () => e || document.scrollingElement;
  const box = grid.getBoundingClientRect();
  const pane = e ? e.getBoundingClientRect() : { bottom: innerHeight };
  const bottom = Math.min(box.bottom, pane.bottom, innerHeight);
  return [...grid.querySelectorAll('[role=rowgroup] button')].some((b) => {
    const r = b.getBoundingClientRect();
    return r.bottom > bottom - 120 && r.top < bottom;
  });
})())JS";
}

// `perRoot` subfolders under each root folder (0: every folder a root), one
// document in each folder, until `count` folders exist; answers the names of
// the first and the last root folder.
std::pair<std::string, std::string> seed(store::ManagedObjectContext& context, int count, int perRoot) {
    std::string firstRoot, lastRoot;
    Folder* root = nullptr;
    for (int i = 0; i < count; ++i) {
        char name[32];
        Folder* folder = nullptr;
        // With perRoot 40 every 41st folder is a root: i = 0, 41, up to 1968, numbered 0 to 48 by
        // the division. That makes 49 roots in 2,000 folders, the last with only 31 subfolders.
        // With perRoot 0 the divisor is 1 and each folder is a root with its own number.
        if (perRoot == 0 || i % (perRoot + 1) == 0) {
            std::snprintf(name, sizeof name, "Chapter %04d", i / (perRoot + 1));
            folder = root = makeFolder(context, name, nullptr);
            if (firstRoot.empty()) firstRoot = name;
            lastRoot = name;
        } else {
            // Numbered by i and not within the root, so that no two subfolders share a name and
            // with it an ID.
            std::snprintf(name, sizeof name, "Section %04d", i);
            folder = makeFolder(context, name, root);
        }
        auto* d = context.insertNewObject<Document>(Document::kEntityName);
        d->setDisplayName(std::string("Document ") + name);
        d->setFileName(std::string(name) + ".pdf");
        d->setParentFolder(folder);
        auto* v = context.insertNewObject<DocumentVersion>(DocumentVersion::kEntityName);
        // Documents 0, 3, 6 and so on stay not downloaded, so the folders' contents are mixed.
        v->setIsDownloaded(i % 3 != 0);
        v->setDocument(d);
        // The link is set from both ends: the version knows its document, and the document names
        // this version as its last.
        d->setLastVersion(v);
    }
    (void)context.save();
    return {firstRoot, lastRoot};
}

} // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    // Line buffering lets each result appear as soon as it is printed, even when the output goes
    // to a file or a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!web::HeadlessBrowser::isAvailable()) {
        std::fprintf(stderr, "chromium is not installed\n");
        return 1;
    }
    auto scratch = fs::temp_directory_path() / ("corvane-bench-tree-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    std::string resources = CORVANE_RESOURCES_DIR;
    const CRContainerPaths paths((scratch / "container").string(), resources);
    paths.createCorvaneFolders();
    (void)base::setLocalizationTable(resources + "/Localizable.strings");
    // The preferences below are given this object's address, so it has to be declared first and
    // outlive them.
    base::UserDefaults defaults((scratch / "defaults.plist").string());
    CRPreferences preferences(&defaults, paths, paths.openKeychain());
    auto themes = std::make_shared<CRThemeManager>(preferences, resources);
    themes->configureThemes();
    themes->setCurrentTheme(themes->dayTheme());
    registerDatastoreEntities();

    auto scene = ui::Application::shared().connectScene();
    auto window = ui::Window::create(scene.get());
    window->setFrame(ui::Rect(0, 0, 1280, 800));
    auto tabs = std::make_shared<ui::TabBarController>();
    // An empty screen as the first tab gives each round somewhere to go back to, so that the tree
    // can leave the page before it is timed again.
    auto home = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    home->setTabBarItem(std::make_shared<ui::TabBarItem>("Home", std::nullopt, 0));
    tabs->setViewControllers({home});
    window->setRootViewController(tabs);
    window->makeKeyAndVisible();

    auto started = ui::frontend::FrontEnd::start({0, resources + "/frontend", {}});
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
    // A finished load is not enough: the front end must also count the page as connected, since
    // what the tabs show reaches the browser through it.
    base::RunLoop::main().runUntil([&] { return loaded.has_value() && frontEnd->connectedPages() == 1; }, 30s);
    if (frontEnd->connectedPages() != 1) {
        std::fprintf(stderr, "the page did not attach\n");
        return 1;
    }

    struct Shape {
        const char* name;
        int perRoot;
    };
    // The number is perRoot as seed() takes it, so 0 stands for the shape without subfolders.
    for (const auto& shape : {Shape{"2,000 folders in 49 chapters", 40}, Shape{"2,000 root folders", 0}}) {
        // Each shape has a store name of its own, so the second shape's folders are not added to
        // the first's.
        auto persistency = std::make_shared<CRPersistency>(paths, std::string(shape.perRoot ? "bench-chapters" : "bench-roots"));
        auto context = persistency->managedObjectContext();
        if (!context) {
            std::fprintf(stderr, "the store did not open\n");
            return 1;
        }
        auto seedStart = Clock::now();
        // Filling the store has its own clock and is no part of the rounds' figures.
        auto [firstRoot, lastRoot] = seed(*context, 2000, shape.perRoot);
        std::printf("%s: store filled in %.0f ms\n", shape.name,
                    std::chrono::duration<double, std::milli>(Clock::now() - seedStart).count());
        CRDocumentSplitViewController::Services services;
        services.screens.preferences = &preferences;
        services.screens.themeManager = themes;
        services.screens.mainContext = context;
        // Capturing the shared pointer keeps the persistency alive for as long as the services can
        // ask for a child context.
        services.screens.makeChildContext = [persistency] { return persistency->createChildManagedObjectContext(); };
        services.screens.makeDocumentManager = [context] {
            return std::make_shared<CRDocumentManager>(context, CRDocumentManager::Services{}, CRDocumentManager::Settings{});
        };
        const std::string drawn = firstScreenShown(firstRoot), lastDrawn = headerShown(lastRoot);
        std::vector<double> ms, toEnd;
        for (int i = 0; i < rounds; ++i) {
            auto split = std::make_shared<CRDocumentSplitViewController>(services);
            split->setRestorationIdentifier(CRDocumentSplitViewController::kDocumentationModule);
            split->configure();
            auto documentation = std::make_shared<ui::NavigationController>(split);
            documentation->setTabBarItem(std::make_shared<ui::TabBarItem>("Documentation", std::nullopt, 1));
            tabs->setViewControllers({home, documentation});
            tabs->setSelectedIndex(0);
            // Changes nothing and just waits until the first root's header has gone from the page.
            // Without it, the last round's tree could satisfy the next check at once and give a
            // time near zero. In the first round there is no tree yet.
            timeToDrawn(**page, [] {}, "!(" + headerShown(firstRoot) + ")");
            // Let the last round's counts settle before the next starts.
            base::RunLoop::main().runUntil([] { return false; }, 300ms);
            // The clock starts with the tab's selection. A round that gave up returns -1 and is
            // left out of the list, so the count printed by report() tells how many rounds
            // finished.
            double t = timeToDrawn(**page, [&] { tabs->selectTabByUser(1); }, drawn);
            if (t >= 0) ms.push_back(t);
            base::RunLoop::main().runUntil([] { return false; }, 100ms);
            // Setting scrollTop to the full scrollHeight is beyond the largest possible offset,
            // and the browser clamps it to the end. The scroll script's own round trip is part of
            // the time.
            t = timeToDrawn(
                **page,
                [&] {
                    (void)pageAnswers(**page, "{ const s = window.__treeScroller(); s.scrollTop = s.scrollHeight; true; }");
                },
                lastDrawn);
            if (t >= 0) toEnd.push_back(t);
        }
        report(shape.name, ms);
        report("  then scrolled to the last root folder", toEnd);
        // Takes the tree off the tabs and lets the run loop turn for half a second, so that
        // leftover work can finish while this shape's store and context still exist.
        tabs->setViewControllers({home});
        base::RunLoop::main().runUntil([] { return false; }, 500ms);
    }
    std::printf("(aim: none stated)\n");
    // Lets go of the web view before the scratch folder is removed.
    page->reset();
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return 0;
}
