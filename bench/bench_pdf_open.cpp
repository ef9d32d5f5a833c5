// Opening a long PDF manual at a page deep inside it, until the page is drawn
// in the browser: the document viewer opens the version (the file read and
// its pages counted by the app, the bytes handed to the front end), the page
// in headless Chromium loads the document with its PDF viewer and draws the
// page with its text. The page loads its PDF library and starts the library's
// worker as soon as it is attached, before any document is asked for; the
// benchmark reports how long that takes, then opens the manual: the first
// round is a reader's first manual of the session (the worker has parsed no
// document yet), the later ones what a reader sees opening a manual again.
//
//   bench_pdf_open [pages, default 2000] [page, default 1500] [rounds, default 5]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "PlainPDF.h"
#include "base/RunLoop.h"
#include "core/services/DatastoreModel.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "app/model/DatastoreEntities.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"
#include "ui/Application.h"
#include "ui/NavigationController.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"
#include "ui/frontend/DocumentRegistry.h"
#include "ui/frontend/FrontEnd.h"
#include "viewers/screens/CRDocumentViewer.h"
#include "web/HeadlessBrowser.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

void writeManual(const fs::path& path, int pages) {
    corvane::bench::writePlainPDF(path, pages, [](int i) { return "Operations manual page " + std::to_string(i + 1); },
                                  "Normal procedures, limitations and performance.");
}
using corvane::bench::pageAnswers;

} // namespace

int main(int argc, char** argv) {
    int pages = argc > 1 ? std::max(2, std::atoi(argv[1])) : 2000;
    int target = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, pages) : 1500;
    int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    if (!web::HeadlessBrowser::isAvailable()) {
        std::fprintf(stderr, "chromium is not installed\n");
        return 1;
    }
    auto scratch = fs::temp_directory_path() / ("corvane-bench-pdf-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    const corvane::CRContainerPaths paths((scratch / "container").string());
    corvane::registerDatastoreEntities();
    auto model = corvane::DatastoreModel::makeModel(corvane::DatastoreModel::kCurrentVersion);
    if (!model) return 1;
    auto coordinator = std::make_shared<store::PersistentStoreCoordinator>(*model);
    if (!coordinator->addPersistentStore((scratch / "store.sqlite").string())) return 1;
    auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
    context->setPersistentStoreCoordinator(coordinator);
    auto* document = context->insertNewObject<corvane::Document>(corvane::Document::kEntityName);
    document->setDisplayName(std::string("Operations Manual"));
    document->setFileName(std::string("manual.pdf"));
    document->setAppType(std::string("pdf"));
    auto* version = context->insertNewObject<corvane::DocumentVersion>(corvane::DocumentVersion::kEntityName);
    version->setFileHash(std::string(32, 'a'));
    version->setDocument(document);
    fs::create_directories(fs::path(*version->filePath(paths)).parent_path());
    writeManual(*version->filePath(paths), pages);
    std::printf("manual: %d pages, %.1f MB\n", pages, double(fs::file_size(*version->filePath(paths))) / 1e6);

    auto scene = ui::Application::shared().connectScene();
    auto window = ui::Window::create(scene.get());
    window->setFrame(ui::Rect(0, 0, 1280, 900));
    auto navigation = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    window->setRootViewController(navigation);
    window->makeKeyAndVisible();
    auto started = ui::frontend::FrontEnd::start({0, std::string(CORVANE_RESOURCES_DIR) + "/frontend", {}});
    if (!started) return 1;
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

    // What the page loads for its PDF viewer when it attaches.
    auto attached = Clock::now();
    while (!pageAnswers(**page, "document.documentElement.dataset.pdfViewer === 'ready'"))
        if (Clock::now() - attached > 30s) {
            std::fprintf(stderr, "the page did not load its PDF viewer\n");
            return 1;
        }
    double preloadMs = std::chrono::duration<double, std::milli>(Clock::now() - attached).count();
    std::printf("PDF viewer loaded %.1f ms after the page attached\n", preloadMs);

    corvane::CRViewerServices services;
    services.paths = paths;
    services.documents = frontEnd->documents();
    auto viewer = corvane::CRDocumentViewer::create(services);
    const std::string drawn = "(() => { const s = document.querySelector('section.pdf'); return !!s && "
                              "s.dataset.pageShown === '" + std::to_string(target - 1) +
                              "' && !!s.querySelector('.textLayer span') && s.querySelector('.textLayer')"
                              ".textContent.includes('page " + std::to_string(target) + "'); })()";
    std::vector<double> ms;
    double first = 0;
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        auto opened = viewer->openVersionWithPDFComponentAtPageWithNavigationController(*version, target - 1, *navigation);
        if (!opened.ok()) {
            std::fprintf(stderr, "%s\n", opened.error().debugDescription().c_str());
            return 1;
        }
        double appMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        while (!pageAnswers(**page, drawn))
            if (Clock::now() - start > 30s) {
                std::fprintf(stderr, "the page was not drawn\n");
                return 1;
            }
        double total = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        std::printf("round %d: %8.1f ms to the page drawn (%.1f ms of it in the app)\n", round + 1, total, appMs);
        if (round == 0) first = total;
        if (round > 0 || rounds == 1) ms.push_back(total);
        (void)viewer->closeDocument();
        navigation->popToRootViewController(false);
        base::RunLoop::main().runUntil([&] { return pageAnswers(**page, "!document.querySelector('section.pdf')"); }, 10s);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("open at page %d of %d until drawn: first %.1f ms, then median %.1f ms (aim: under 1000 ms); "
                "the viewer loaded %.1f ms after the page attached\n",
                target, pages, first, ms[ms.size() / 2], preloadMs);
    viewer.reset();
    page->reset();
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return 0;
}
