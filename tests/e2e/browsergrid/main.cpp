// The document grid in a browser, for the end-to-end tests and the scrolling
// benchmark: a library of generated documents in folders, some new, some
// favourites, some needing confirmation, shown by the grid of the
// documentation module inside a navigation controller.
// Usage: corvane-browsergrid-gallery RESOURCES_DIR [DOCUMENTS] [PORT] [download]
// ("download" shows the download list of the documents not on the device).
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

#include "app/theme/CRThemeManager.h"
#include "base/Localization.h"
#include "base/RunLoop.h"
#include "base/UserDefaults.h"
#include "browser/grid/CRDocumentGridDownloadViewController.h"
#include "browser/grid/CRDocumentGridViewController.h"
#include "core/services/CRContainerPaths.h"
#include "core/services/CRPreferences.h"
#include "core/services/DatastoreModel.h"
#include "documents/model/CRDocumentSyncControl.h"
#include "documents/model/CRDocumentTypes.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "documents/model/Favorite.h"
#include "documents/model/Folder.h"
#include "app/model/DatastoreEntities.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"
#include "ui/Application.h"
#include "ui/NavigationController.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"
#include "ui/frontend/FrontEnd.h"

namespace gallery {

namespace fs = std::filesystem;
using namespace corvane;

// Tells on standard output which runs the download list asks for.
class PrintingSyncControl : public CRDocumentSyncControl {
public:
    // Both answers are constants: nothing here ever runs a synchronisation, so the state cannot
    // turn busy in the middle of a test.
    bool canSynchronize() const override { return true; }
    int canSynchronizeState() const override { return kReady; }
    // Stands in for a real run: it prints how many documents were asked for and downloads nothing,
    // so the stored versions stay as seeded. Catalogue-only requests print nothing. The flush
    // matters because standard output into a pipe is block-buffered, and a waiting test would
    // otherwise not see the line.
    void synchronizeDocumentsModule(Mode mode, const std::vector<Document*>& documents) override {
        if (mode == kCatalogueOnly) return;
        std::printf("download started: %zu documents\n", documents.size());
        std::fflush(stdout);
    }
};

// Set by the signal handlers and polled by the run loop's condition, hence atomic.
std::atomic<bool> g_stop = false;

// Exactly eight titles, because seed picks one with i % 8; change both together.
const char* const kNames[] = {"Operations Manual", "Cabin Safety Procedures", "Route Guide", "Minimum Equipment List",
                              "Flight Crew Bulletin", "Aircraft Performance", "Dangerous Goods", "Security Manual"};

// Derives every property from the index with small moduli, so the same count gives the same
// library apart from the dates, which are relative to now. Document 0 meets every condition at
// once: it needs confirmation, is not downloaded and is a favourite. As 3, 5 and 7 share no
// factor, all combinations of these three appear within 105 documents.
void seed(store::ManagedObjectContext& context, int count) {
    auto* root = context.insertNewObject<Folder>(Folder::kEntityName);
    root->setFolderID(std::string("root"));
    root->setFolderMenuName(std::string("Manuals"));
    const auto now = base::Date::now();
    for (int i = 0; i < count; ++i) {
        char name[96];
        // The number is padded to five digits so that text order equals number order within one
        // title. The largest index main allows is 99999, which still fits.
        std::snprintf(name, sizeof name, "%s %05d", kNames[i % 8], i);
        char file[32];
        // Gives file names an order different from the index: with 40 documents, index 1 gets 7919
        // % 40 = 39 and index 2 gets 38. 7919 is prime, so numbers repeat only when the count is a
        // multiple of it. The product stays within int up to an index of about 271000, well above
        // main's limit.
        std::snprintf(file, sizeof file, "doc-%05d.pdf", (i * 7919) % count);
        auto* d = context.insertNewObject<Document>(Document::kEntityName);
        d->setCrUIID("doc-" + std::to_string(i));
        d->setDisplayName(std::string(name));
        d->setFileName(std::string(file));
        d->setParentFolder(root);
        d->setPriority(i % 4);
        // Between 1 and 30 days ago, so every document is already valid.
        d->setValidityDate(now.addingTimeInterval(-86400.0 * (1 + i % 30)));
        if (i % 5 == 0) d->setConfirmationRequired(1);
        auto* v = context.insertNewObject<DocumentVersion>(DocumentVersion::kEntityName);
        v->setCrUIID("doc-" + std::to_string(i) + "-v1");
        v->setVersion(std::string("1"));
        v->setRevisionNumber("Rev " + std::to_string(1 + i % 9));
        v->setVersionInfoText(std::string(i % 2 ? "Edition 2026" : "Temporary revision"));
        // Indexes 0, 3, 6 and so on are not on the device; with 40 documents that makes 14 for the
        // download list.
        v->setIsDownloaded(i % 3 != 0);
        v->setIsIndexed(true);
        // From now back to 399 hours ago, in steps of one hour, starting again at index 400.
        v->setLastSyncDate(now.addingTimeInterval(-3600.0 * (i % 400)));
        v->setDocument(d);
        d->setLastVersion(v);
        // Only every seventh document gets a Favorite object; the others have no such object at
        // all, rather than one set to false.
        if (i % 7 == 0) {
            auto* f = context.insertNewObject<Favorite>(Favorite::kEntityName);
            f->setIsFavorite(true);
            f->setType(std::string("Document"));
            d->setFavorite(f);
        }
    }
    (void)context.save();
}

// Builds everything in order of dependence: preferences and theme, store and seeded library,
// window and grid, then the front end, and finally the loop that lasts until a signal. A model,
// store or front end that fails ends it with 1.
int run(const std::string& resources, int count, bool downloadList, bool tiles, std::uint16_t port) {
    // The process id keeps instances running side by side from sharing defaults, store or
    // container.
    auto scratch = fs::temp_directory_path() / ("corvane-browsergrid-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    (void)base::setLocalizationTable(fs::path(resources) / "Localizable.strings");

    // Declared before the preferences, which hold a pointer to it: locals are destroyed in reverse
    // order, so it outlives them.
    base::UserDefaults defaults((scratch / "defaults.plist").string());
    const CRContainerPaths paths((scratch / "container").string(), resources);
    CRPreferences preferences(&defaults, paths, paths.openKeychain());
    preferences.setDocumentationLastViewMode(1);
    // The grid of tiles rather than the list.
    if (tiles) preferences.setDocumentationViewColumn(std::string("Grid"));
    preferences.setDocumentationSortColumn(std::string("displayName"));
    preferences.setDocumentationSortOrder(1);
    // The view filters the operator offers in the filter sheet.
    preferences.setObjectForKey(base::Value(base::ValueArray{base::Value(std::int64_t(1)), base::Value(std::int64_t(9)),
                                                             base::Value(std::int64_t(8))}),
                                "documentationViewFilter");
    auto themes = std::make_shared<CRThemeManager>(preferences, resources);
    themes->configureThemes();
    // The suite's theme (tests/e2e/harness.mjs); the day theme when it names none.
    const char* asked = std::getenv("CORVANE_GALLERY_THEME");
    // The null test comes first because a string_view must not be built from a null pointer. Any
    // value other than exactly "night" gives the day theme.
    themes->setCurrentTheme(asked && std::string_view(asked) == "night" ? themes->nightTheme() : themes->dayTheme());

    registerDatastoreEntities();
    auto model = DatastoreModel::makeModel(DatastoreModel::kCurrentVersion);
    if (!model) {
        std::fprintf(stderr, "model: %s\n", model.error().localizedDescription().c_str());
        return 1;
    }
    auto coordinator = std::make_shared<store::PersistentStoreCoordinator>(*model);
    if (!coordinator->addPersistentStore((scratch / "store.sqlite").string())) return 1;
    auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
    context->setPersistentStoreCoordinator(coordinator);
    // Filled and saved before the grid is created, so the grid's first load finds the whole
    // library.
    seed(*context, count);

    auto scene = ui::Application::shared().connectScene();
    auto window = ui::Window::create(scene.get());
    window->setFrame(ui::Rect(0, 0, 1024, 768));
    std::shared_ptr<CRDocumentGridViewController> grid;
    // Both screens are held through the base grid type, so the setup after this choice is the same
    // for either.
    if (downloadList) {
        grid = std::make_shared<CRDocumentGridDownloadViewController>(
            preferences, context,
            CRDocumentGridDownloadViewController::Services{std::make_shared<PrintingSyncControl>(), nullptr}, themes);
    } else {
        grid = std::make_shared<CRDocumentGridViewController>(preferences, context, CRDocumentModuleKind::documentation,
                                                              themes);
    }
    grid->setDocumentTypes(CRDocumentTypes::fromBundle(CRContainerPaths(std::string(), resources)));
    window->setRootViewController(std::make_shared<ui::NavigationController>(grid));
    window->makeKeyAndVisible();

    auto started = ui::frontend::FrontEnd::start({port, resources + "/frontend", {}});
    if (!started) {
        std::fprintf(stderr, "front end: %s\n", started.error().localizedDescription().c_str());
        return 1;
    }
    auto frontEnd = std::move(*started);
    // This line tells the caller the address, which it cannot know beforehand when no port was
    // given; flushed so that it arrives while the program keeps running.
    std::printf("front end at %s\n", frontEnd->url().c_str());
    std::fflush(stdout);
    std::signal(SIGINT, [](int) { g_stop = true; });
    std::signal(SIGTERM, [](int) { g_stop = true; });
    while (!g_stop) base::RunLoop::main().runUntil([] { return g_stop.load(); }, base::Duration(3600));
    // With an error code, remove_all reports a failure instead of throwing, so leftover files do
    // not change the exit status.
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return 0;
}

} // namespace gallery

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: corvane-browsergrid-gallery RESOURCES_DIR [DOCUMENTS] [PORT] [download|tiles]\n");
        return 2;
    }
    // Text that is no number reads as 0 and becomes 1, and 500000 becomes 100000; without the
    // argument there are 40. The upper bound keeps the five-digit names and the file number
    // product in seed valid.
    int count = argc > 2 ? std::max(1, std::min(100000, std::atoi(argv[2]))) : 40;
    std::uint16_t port = argc > 3 ? std::uint16_t(std::atoi(argv[3])) : 0;
    // The mode is the fourth argument, so DOCUMENTS and PORT must be given before it. It is one
    // word, so download and tiles exclude each other; any other word shows the plain grid.
    const bool downloadList = argc > 4 && std::string(argv[4]) == "download";
    const bool tiles = argc > 4 && std::string(argv[4]) == "tiles";
    return gallery::run(argv[1], count, downloadList, tiles, port);
}
