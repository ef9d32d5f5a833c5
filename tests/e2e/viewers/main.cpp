// The document viewers in a browser, for the end-to-end tests, the benchmark
// and for looking at them: a library list of manuals (a PDF with an outline,
// an HTML-zip package, a web page, and files that cannot be shown), each
// opened through the document viewer as the library screens do.
//
// Usage: corvane-viewers-gallery RESOURCES_DIR DATA_DIR [--pages N] [--open NAME] [--page N] [--port P]
//        corvane-viewers-gallery --annotations PDF_FILE
// DATA_DIR keeps the store, the files and the settings between runs, as the
// app's container does; it is filled on the first run.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "app/theme/CRThemeManager.h"
#include "base/RunLoop.h"
#include "base/UserDefaults.h"
#include "core/services/CRContainerPaths.h"
#include "core/services/CRPreferences.h"
#include "core/services/DatastoreModel.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "app/model/DatastoreEntities.h"
#include "pdf/Editor.h"
#include "platform/pdf/PdfFixtures.h"
#include "store/FetchRequest.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"
#include "ui/Application.h"
#include "ui/NavigationController.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"
#include "ui/frontend/DocumentRegistry.h"
#include "ui/frontend/FrontEnd.h"
#include "viewers/formats/CRHTMLZipManager.h"
#include "viewers/formats/CRPDFBookmarkList.h"
#include "viewers/screens/CRDocumentViewer.h"
#include "viewers/screens/CRViewerListController.h"
#include "web/FrameWebView.h"
#include "zip/Archive.h"

namespace gallery {

using namespace corvane;
namespace fs = std::filesystem;

// Shared by the signal handlers and the main loop, which leaves runUntil once it turns true.
std::atomic<bool> g_stop = false;

// One document of the library. The pointers refer to string literals, so a Seed owns nothing and
// the table can be constant.
struct Seed {
    const char* name;
    // Stored on the document, and also the key by which writeFiles chooses what to write.
    const char* fileName;
    const char* appType;
    // Repeated 32 times to make the version's file hash, so '1' gives a string of 32 ones. Each
    // seed has a digit of its own, which keeps the hashes apart.
    char hashDigit;
};

// The order counts: the rows follow it, and run prints the path of the first entry as the manual
// file. A new entry needs a branch in writeFiles, or it gets no file. A data folder that already
// has documents does not take up changes made here, because seed then inserts nothing.
const Seed kSeeds[] = {
    {"Flight Operations Manual", "fom.pdf", "pdf", '1'},
    {"Cabin Crew Manual", "ccm.zip", "htmlzip", '2'},
    {"Crew Notice", "notice.html", "", '3'},
    {"Damaged Manual", "damaged.pdf", "pdf", '4'},
    {"Not A Manual", "text.pdf", "pdf", '5'},
    {"Broken Package", "broken.zip", "htmlzip", '6'},
};

// The text of a page of the operations manual: its chapter and a line that
// tells the pages apart.
std::string pageText(int page, int pages) {
    // Pages count from 0. Of 40 pages, page 0 is the general one, page 20 has the engine fire
    // checklist, page 39 is the index, and page 1 reads "Normal procedures page 2".
    if (page == 0) return "Flight Operations Manual - General";
    // The same pages / 2 is the target of "Emergency Procedures" in the outline that writeFiles
    // makes; change both together, or the entry leads to an ordinary page.
    if (page == pages / 2) return "Engine fire checklist - memory items";
    if (page == pages - 1) return "Index";
    return "Normal procedures page " + std::to_string(page + 1);
}

void writeFiles(const CRContainerPaths& paths, DocumentVersion& version, const Seed& seed, int pages) {
    // The path is used without a test for an empty result, so the version must already be able to
    // name its file. seed calls this after it has set the hash and linked the document.
    auto path = *version.filePath(paths);
    // An ofstream does not create missing folders, so the parent has to be there before any branch
    // opens its file.
    fs::create_directories(fs::path(path).parent_path());
    std::string kind = seed.fileName;
    if (kind == "fom.pdf") {
        std::vector<pdftest::FixturePage> content;
        for (int i = 0; i < pages; ++i) content.push_back({pageText(i, pages)});
        pdftest::FixtureOptions options;
        // Each entry holds a title, a page counted from 0 and its children. For 40 pages the
        // targets are 0, 1, 2 (nested under "Normal Procedures") and 20, so the file needs at
        // least three pages; main sees to that.
        options.outline = {{"General", 0, {}},
                           {"Normal Procedures", 1, {{"Before Start", 2, {}}}},
                           {"Emergency Procedures", pages / 2, {}}};
        pdftest::makePdf(path, content, options);
    } else if (kind == "ccm.zip") {
        (void)archive::writeArchive(
            path, {{"normal.html", "<html><head><title>Normal Procedures</title></head><body><h1>Normal "
                                   "Procedures</h1><p>Welcome the passengers on board.</p></body></html>"},
                   {"boarding.html", "<html><head><title>Boarding</title></head><body><h1>Boarding</h1><p>Count "
                                     "the passengers twice before the doors close.</p></body></html>"},
                   {"emergency.html", "<html><head><title>Evacuation</title></head><body><h1>Evacuation</h1>"
                                      "<p id='commands'>Shout the commands: release seat belts, get out.</p>"
                                      "</body></html>"},
                   {"toc.xml", "<toc><chapter title='Normal Procedures' file='normal.html'>"
                               "<chapter title='Boarding' file='boarding.html'/></chapter>"
                               "<chapter title='Evacuation' file='emergency.html#commands'/></toc>"},
                   {"manifest.xml", "<manifest><TocDocument>toc.xml</TocDocument><IndexFile>normal.html</IndexFile>"
                                    "<DisplayName>Cabin Crew Manual</DisplayName></manifest>"}});
    } else if (kind == "notice.html") {
        std::ofstream(path) << "<!doctype html><title>Crew Notice</title><h1>Crew Notice</h1><p>The crew room moves "
                               "to level 2 on Monday.</p>";
    } else if (kind == "damaged.pdf") {
        // Starts with a PDF header, but the first object is never closed and there is no
        // cross-reference table or trailer.
        std::ofstream(path) << "%PDF-1.7\n1 0 obj << /Type /Catalog /Pages 2 0 R";
    } else if (kind == "text.pdf") {
        // Has the extension and the app type of a PDF, but not the header, so just the content
        // tells that it is none.
        std::ofstream(path) << "These are meeting notes, saved with the wrong name.\n";
    } else if (kind == "broken.zip") {
        (void)archive::writeArchive(path, {{"index.html", "<p>Start</p>"}, {"manifest.xml", "<manifest><TocDocument>"}});
    }
}

// Gives the versions in the order of kSeeds, found in the store on later runs or made on the
// first. The files are written on the first run alone; a later --pages does not change the manual.
std::vector<DocumentVersion*> seed(store::ManagedObjectContext& context, const CRContainerPaths& paths, int pages) {
    store::FetchRequest request(Document::kEntityName);
    auto existing = context.executeFetchRequest(request);
    std::vector<DocumentVersion*> versions;
    // An empty store and a failed fetch both go on to the insertion below.
    if (existing.ok() && !existing.value().empty()) {
        // The seeds form the outer loop so that the result follows the table and not the order of
        // the fetch. A seed whose document is gone is left out, and lastVersion may be null, which
        // is why run tests each version.
        for (auto& seedEntry : kSeeds)
            for (auto* object : existing.value())
                if (auto* d = dynamic_cast<Document*>(object); d && d->displayName() == std::string(seedEntry.name))
                    versions.push_back(d->lastVersion());
        return versions;
    }
    for (auto& s : kSeeds) {
        auto* document = context.insertNewObject<Document>(Document::kEntityName);
        document->setDisplayName(std::string(s.name));
        document->setFileName(std::string(s.fileName));
        document->setAppType(std::string(s.appType));
        auto* version = context.insertNewObject<DocumentVersion>(DocumentVersion::kEntityName);
        version->setVersion(std::string("1"));
        version->setFileHash(std::string(32, s.hashDigit));
        version->setIsDownloaded(true);
        version->setDocument(document);
        // The link is set in both directions: writeFiles and the rows go from the version to its
        // document, and the next run goes from the document to lastVersion.
        document->setLastVersion(version);
        writeFiles(paths, *version, s, pages);
        versions.push_back(version);
    }
    (void)context.save();
    // The raw pointers are objects of the context, not copies; run keeps the context for as long
    // as it uses them.
    return versions;
}

// Lets a test check the notes saved in a PDF from outside the viewer, with no store, window or
// front end. A file without annotations prints nothing and still returns 0.
int printAnnotations(const std::string& file) {
    auto list = pdf::Editor::annotations(file);
    if (!list.ok()) {
        std::fprintf(stderr, "%s\n", list.error().localizedDescription().c_str());
        return 1;
    }
    // pageIndex counts from 0 and the output from 1, so index 4 prints as "page 5".
    for (auto& a : list.value()) std::printf("page %d: %s\n", a.pageIndex + 1, a.contents.c_str());
    return 0;
}

int run(const std::string& resources, const fs::path& data, int pages, const std::string& open, int page,
        std::uint16_t port) {
    fs::create_directories(data);
    const CRContainerPaths paths((data / "container").string(), resources);
    base::UserDefaults defaults((data / "defaults.plist").string());
    CRPreferences preferences(&defaults, paths, paths.openKeychain());
    auto themes = std::make_shared<CRThemeManager>(preferences, resources);
    themes->configureThemes();
    // The suite's theme (tests/e2e/harness.mjs); the day theme when it names none.
    const char* asked = std::getenv("CORVANE_GALLERY_THEME");
    themes->setCurrentTheme(asked && std::string_view(asked) == "night" ? themes->nightTheme() : themes->dayTheme());

    registerDatastoreEntities();
    // The store is built upwards: model, coordinator, store file, then the context. seed can fetch
    // and insert only when the context has its coordinator.
    auto model = DatastoreModel::makeModel(DatastoreModel::kCurrentVersion);
    if (!model) return 1;
    auto coordinator = std::make_shared<store::PersistentStoreCoordinator>(*model);
    if (!coordinator->addPersistentStore((data / "store.sqlite").string())) return 1;
    auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
    context->setPersistentStoreCoordinator(coordinator);
    auto versions = seed(*context, paths, pages);

    auto scene = ui::Application::shared().connectScene();
    auto window = ui::Window::create(scene.get());
    window->setFrame(ui::Rect(0, 0, 1280, 900));
    // Shown empty at first. Its rows need the viewer, the viewer needs the front end's documents,
    // and the front end starts after the window is up, so setRows comes last.
    auto library = std::make_shared<CRViewerListController>("Library", "library");
    auto navigation = std::make_shared<ui::NavigationController>(library);
    window->setRootViewController(navigation);
    window->makeKeyAndVisible();

    auto started = ui::frontend::FrontEnd::start({port, resources + "/frontend", {}});
    if (!started) {
        std::fprintf(stderr, "front end: %s\n", started.error().localizedDescription().c_str());
        return 1;
    }
    auto frontEnd = std::move(*started);

    CRViewerServices services;
    services.themeManager = themes;
    // The last member stays empty here; the webhost gallery fills it with a maker of headless
    // browser views, through which a frame prints.
    web::FrameHost host{frontEnd->documents(), frontEnd->pageOrigins(), std::chrono::seconds(15),
                        paths.containerRoot(), {}};
    // Captures a copy of host, so the function does not depend on the local variable.
    services.makeWebView = [host](std::shared_ptr<ui::WebFrameView> frame) {
        return web::FrameWebView::make(std::move(frame), host, base::RunLoop::main());
    };
    services.documents = frontEnd->documents();
    // A borrowed pointer: defaults, like preferences in the next line, is declared above the
    // viewer so that it outlives it.
    services.defaults = &defaults;
    // Asks the preferences at each call, so a change made while the program runs is seen.
    services.pdfColorInverted = [&preferences] { return preferences.pdfColorInverted(); };
    services.paths = paths;
    services.bookmarkFolder = CRPDFBookmarkList::folderIn(paths);
    services.documentsFolder = paths.applicationDocumentsFolderPath();
    services.scriptsFolder = paths.bundleResourcesPath();
    services.temporaryFolder = paths.applicationTemporaryFolderPath();
    services.systemFilesFolder = paths.corvaneSystemFilesFolderPath();
    services.htmlZipStylesFolder = CRHTMLZipManager::styleFolderIn(paths);
    auto viewer = CRDocumentViewer::create(services);

    std::vector<CRViewerListController::Row> rows;
    // The rows belong to the list and the list to this controller, so a shared pointer in a row
    // would close a circle that never frees itself.
    std::weak_ptr<ui::NavigationController> weakNavigation = navigation;
    for (auto* version : versions) {
        // Covers a document found in the store without a last version, or a version without its
        // document.
        if (!version || !version->document()) continue;
        // The row keeps the id and not the pointer, and looks the object up again when it is
        // tapped. If the version no longer exists by then, the tap does nothing.
        auto id = version->objectID();
        rows.push_back(CRViewerListController::Row::make(
            version->document()->displayName().value_or(""), version->document()->fileName().value_or(""),
            [viewer, weakNavigation, context, id] {
                auto nav = weakNavigation.lock();
                auto object = context->existingObjectWithID(id);
                auto* v = object.ok() ? dynamic_cast<DocumentVersion*>(object.value()) : nullptr;
                if (nav && v) (void)viewer->openVersion(*v, *nav);
            }));
    }
    library->setRows(std::move(rows));

    // The name must match exactly, as in --open "Crew Notice"; without a match the list stays in
    // front. This happens before the URL is printed, so a browser that waits for that line finds
    // the document already opened.
    if (!open.empty())
        for (auto* version : versions)
            if (version && version->document() && version->document()->displayName() == open) {
                // main passes -1 when --page was not given, so page 0 counts as a wish for a
                // certain page.
                if (page >= 0)
                    (void)viewer->openVersionWithPDFComponentAtPageWithNavigationController(*version, page, *navigation);
                else
                    (void)viewer->openVersion(*version, *navigation);
            }

    std::printf("front end at %s\n", frontEnd->url().c_str());
    // The operations manual, as kSeeds begins with it, so a test can hand this path to
    // --annotations later. The temporary string behind c_str() lives until printf has returned.
    std::printf("manual file %s\n", versions.empty() ? "" : versions.front()->filePath(paths).value_or("").c_str());
    std::fflush(stdout);
    std::signal(SIGINT, [](int) { g_stop = true; });
    std::signal(SIGTERM, [](int) { g_stop = true; });
    while (!g_stop) base::RunLoop::main().runUntil([] { return g_stop.load(); }, base::Duration(3600));
    // Notes still waiting are saved as the app saves them when it goes away.
    (void)viewer->closeDocument();
    // Drops this function's reference; the row actions hold the same viewer.
    viewer.reset();
    return 0;
}

} // namespace gallery

int main(int argc, char** argv) {
    // Has to come before the count test: "--annotations FILE" also makes three arguments and would
    // otherwise be taken for the two folders.
    if (argc == 3 && std::string(argv[1]) == "--annotations") return gallery::printAnnotations(argv[2]);
    if (argc < 3) {
        std::fprintf(stderr, "usage: corvane-viewers-gallery RESOURCES_DIR DATA_DIR [--pages N] [--open NAME] "
                             "[--page N] [--port P]\n       corvane-viewers-gallery --annotations PDF_FILE\n");
        return 2;
    }
    int pages = 40, page = -1;
    std::uint16_t port = 0;
    std::string open;
    // Reads the options in pairs. An unknown option is skipped with its value, and a last option
    // without a value is ignored: in "R D --pages 12 --open" the loop ends before --open.
    for (int i = 3; i + 1 < argc; i += 2) {
        std::string option = argv[i], value = argv[i + 1];
        // Three is the least that pageText and the outline can work with: pages 0, 1 and 2 are
        // then the general page, the checklist and the index. With two, the checklist would take
        // the place of the index.
        if (option == "--pages") pages = std::max(3, std::atoi(value.c_str()));
        else if (option == "--open") open = value;
        else if (option == "--page") page = std::atoi(value.c_str());
        else if (option == "--port") port = std::uint16_t(std::atoi(value.c_str()));
    }
    return gallery::run(argv[1], argv[2], pages, open, page, port);
}
