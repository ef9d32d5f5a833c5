// The library's screens in a browser, for the end-to-end tests, the
// screenshot script and the folder-tree benchmark: a tab bar whose
// documentation tab shows the documentation split view over a store with a
// small library (or, with --folders N, a tree of N folders), and a PDF manual
// that opens in the document viewer.
// Usage: corvane-docscreens-gallery SOURCE_DIR [--folders N] [--night] [--port PORT]
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRUITheme.h"
#include "base/Localization.h"
#include "base/NotificationCenter.h"
#include "base/RunLoop.h"
#include "base/UserDefaults.h"
#include "core/services/CRPersistency.h"
#include "core/services/CRPreferences.h"
#include "documents/model/CRDocumentManager.h"
#include "documents/model/CRDocumentNotifications.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "documents/model/Folder.h"
#include "documents/screens/CRDocumentSplitViewController.h"
#include "app/model/DatastoreEntities.h"
#include "store/ManagedObjectContext.h"
#include "ui/Application.h"
#include "ui/Label.h"
#include "ui/NavigationController.h"
#include "ui/TabBarController.h"
#include "ui/TabBarItem.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"
#include "ui/frontend/DocumentRegistry.h"
#include "ui/frontend/FrontEnd.h"
#include "viewers/screens/CRDocumentViewer.h"

namespace gallery {

namespace fs = std::filesystem;
using namespace corvane;

// The only link between the signal handlers and the run loop; a handler does nothing but set it.
std::atomic<bool> g_stop = false;

// Helpers that fill a store with folders and documents. The pointers they return belong to the
// context, and nothing is saved here, so the seeding functions save once when they are done.
struct Library {
    store::ManagedObjectContext& context;
    // The id comes from the name ("A320" becomes "folder-A320"), so names must be unique across
    // the whole tree, not just within one parent. Without a parent the folder is a root.
    Folder* folder(const std::string& name, Folder* parent = nullptr) {
        auto* f = context.insertNewObject<Folder>(Folder::kEntityName);
        f->setFolderID("folder-" + name);
        f->setFolderName(name);
        f->setFolderMenuName(name);
        f->setParentFolder(parent);
        f->setDocumentGroup(false);
        f->setShowInMenu(true);
        return f;
    }
    // Creates a document together with its single version. It only fills in records; even when
    // downloaded is true, the caller has to put the file on disk.
    Document* document(const std::string& name, Folder* parent, bool downloaded, const std::string& hash,
                       const std::string& revision = "A") {
        auto* d = context.insertNewObject<Document>(Document::kEntityName);
        d->setDisplayName(name);
        d->setFileName(name + ".pdf");
        d->setAppType(std::string("pdf"));
        d->setParentFolder(parent);
        d->setIsExportable(true);
        d->setIsSearchable(true);
        auto* v = context.insertNewObject<DocumentVersion>(DocumentVersion::kEntityName);
        v->setVersion(std::string("1"));
        v->setRevisionNumber(revision);
        v->setVersionInfoText(std::string("Revision ") + revision + " of " + name);
        v->setFileHash(hash);
        // A nominal 49,152 bytes for every version, not measured from the file that seedLibrary()
        // copies.
        v->setFileSize(48 * 1024);
        v->setIsDownloaded(downloaded);
        // Fixed dates keep screenshots the same from run to run. The sync date below is 1,000,000
        // seconds, about eleven and a half days, after this one.
        v->setModifiedDate(base::Date::fromTimeIntervalSince1970(1796000000));
        // A version that was never downloaded has no sync date, so the two fields agree.
        if (downloaded) v->setLastSyncDate(base::Date::fromTimeIntervalSince1970(1797000000));
        // Both directions are set: the version points to its document and the document to its
        // latest version. seedLibrary() and the confirmation observer each follow one of them.
        v->setDocument(d);
        d->setLastVersion(v);
        return d;
    }
};

// Builds a small library with one example of each state: a document with nothing to confirm, one
// waiting for confirmation, one not downloaded and one already confirmed. "Route Guides" stays
// empty to cover a folder without content.
void seedLibrary(store::ManagedObjectContext& context, const CRContainerPaths& paths, const fs::path& pdf) {
    Library lib{context};
    auto* manuals = lib.folder("Manuals");
    auto* aircraft = lib.folder("Aircraft", manuals);
    auto* a320 = lib.folder("A320", aircraft);
    auto* training = lib.folder("Training");
    lib.folder("Route Guides");
    auto* fcom = lib.document("A320 FCOM", a320, true, "a3200000000000000000000000000fc0");
    auto* om = lib.document("Operations Manual Part A", manuals, true, "0b5a0000000000000000000000000000");
    // This manual still waits for confirmation, as it has no confirmation date.
    om->setConfirmationRequired(1);
    om->setPriority(3);
    // Counted from now, unlike the fixed dates, so the deadline is five days (432,000 seconds)
    // ahead whenever the tests run.
    om->setConfirmBy(base::Date::now().addingTimeInterval(5 * 86400.0));
    // Not downloaded, so it is left out of the copy loop below and has no file on disk.
    lib.document("Cabin Safety Procedures", manuals, false, "cab10000000000000000000000000000", "C");
    auto* crm = lib.document("CRM Guide", training, true, "c4e00000000000000000000000000000");
    crm->setConfirmationRequired(1);
    // Required and already confirmed, about 28 hours after the sync date that document() sets.
    crm->lastVersion()->setConfirmationDate(base::Date::fromTimeIntervalSince1970(1797100000));
    (void)context.save();
    // Gives each of the three downloaded versions a copy of the same PDF. A version without a path
    // is skipped.
    for (auto* version : {fcom->lastVersion(), om->lastVersion(), crm->lastVersion()})
        if (auto path = version->filePath(paths)) {
            // copy_file does not create folders, so the parent has to exist first.
            fs::create_directories(fs::path(*path).parent_path());
            // A file already at that path is replaced instead of causing an exception. A missing
            // source PDF still throws.
            fs::copy_file(pdf, *path, fs::copy_options::overwrite_existing);
        }
}

// A tree of `count` folders: root folders of up to 40 subfolders, each
// subfolder holding one document.
void seedTree(store::ManagedObjectContext& context, int count) {
    // Numbering runs through roots and subfolders alike, so count is the total of both. With count
    // = 100, roots fall at 0, 41 and 82, which leaves 97 subfolders, the last root having only 17.
    // No files are copied for this tree.
    Library lib{context};
    Folder* root = nullptr;
    for (int i = 0; i < count; ++i) {
        char name[32];
        // True for i = 0, so root is set before the first subfolder needs it. After that a new
        // root starts every 41 folders: itself and 40 children.
        if (i % 41 == 0) {
            std::snprintf(name, sizeof name, "Chapter %04d", i / 41);
            root = lib.folder(name);
        } else {
            // Uses the overall index, not the position within the chapter, which keeps names and
            // therefore folder ids unique: the first section of chapter 1 is "Section 0042".
            std::snprintf(name, sizeof name, "Section %04d", i);
            auto* sub = lib.folder(name, root);
            // Every document whose index divides by 3 is marked as not downloaded, so the list
            // shows both states.
            lib.document(std::string("Document ") + name, sub, i % 3 != 0, "", "1");
        }
    }
    (void)context.save();
}

// Prepares the container and the store, seeds it, wires the services and shows the window, then
// runs until a signal comes. It returns 1 if the store or the front end does not start.
int run(const fs::path& source, int folders, bool night, std::uint16_t port) {
    auto scratch = fs::temp_directory_path() / ("corvane-docscreens-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    auto resources = (source / "resources").string();
    const CRContainerPaths paths((scratch / "container").string(), resources);
    paths.createCorvaneFolders();
    (void)base::setLocalizationTable(resources + "/Localizable.strings");

    base::UserDefaults defaults((scratch / "defaults.plist").string());
    CRPreferences preferences(&defaults, paths, paths.openKeychain());
    // Stored before any screen is made, so the setting is in place when the document cells are
    // first built.
    defaults.setObjectForKey(base::Value(base::ValueArray{base::Value("modified"), base::Value("confirmedBy"),
                                                          base::Value("confirmation")}),
                             "documentCellTimestamps");
    auto themes = std::make_shared<CRThemeManager>(preferences, resources);
    themes->configureThemes();
    themes->setCurrentTheme(night ? themes->nightTheme() : themes->dayTheme());

    // The entity types are registered before the store opens, because the seeding code inserts
    // objects by entity name.
    registerDatastoreEntities();
    auto persistency = std::make_shared<CRPersistency>(paths);
    auto context = persistency->managedObjectContext();
    // Without a context there is nothing to show. The store's last error is printed, or "?" if it
    // left none.
    if (!context) {
        std::fprintf(stderr, "store: %s\n", persistency->lastError() ? persistency->lastError()->localizedDescription().c_str() : "?");
        return 1;
    }
    if (folders > 0) seedTree(*context, folders);
    else seedLibrary(*context, paths, source / "fuzz/corpus/pdf/outline.pdf");

    // Every confirmation is told, so the tests see it stored for upload.
    auto confirmed = base::NotificationCenter::defaultCenter().addObserver(
        kDocumentVersionDidConfirmNotification, nullptr, nullptr, [context](const store::ObjectID& id) {
            // The notification carries only an id, so the object is looked up in the main context.
            // If it is gone or is not a document version, the line still appears, with "?" and
            // "no".
            auto found = context->existingObjectWithID(id);
            auto* version = found ? dynamic_cast<DocumentVersion*>(*found) : nullptr;
            auto* document = version ? version->document() : nullptr;
            std::printf("confirmed: %s (waiting for upload: %s)\n",
                        document ? document->displayName().value_or("?").c_str() : "?",
                        version && version->confirmationPending().value_or(false) ? "yes" : "no");
            // Flushed at once, because a test waits for this line after it taps the confirm
            // button.
            std::fflush(stdout);
        });

    // One registry is shared by the viewers and the front end, so a document a viewer puts there
    // can be found by the side that serves the page.
    auto registry = std::make_shared<ui::frontend::DocumentRegistry>();
    CRDocumentSplitViewController::Services services;
    services.screens.preferences = &preferences;
    services.screens.paths = paths;
    services.screens.themeManager = themes;
    services.splitView.themeManager = themes;
    services.screens.mainContext = context;
    // The function holds the persistency object by shared pointer, so child contexts can be made
    // for as long as the services exist.
    services.screens.makeChildContext = [persistency] { return persistency->createChildManagedObjectContext(); };
    services.screens.makeDocumentManager = [context, paths] {
        CRDocumentManager::Services managerServices;
        managerServices.paths = paths;
        return std::make_shared<CRDocumentManager>(context, std::move(managerServices), CRDocumentManager::Settings{});
    };
    // Each call makes a new viewer. The defaults are captured by reference and handed on by
    // address, so they must outlive the viewers, whereas the registry and paths are held by value.
    services.screens.makeDocumentViewer = [registry, &defaults, paths] {
        CRViewerServices viewer;
        viewer.paths = paths;
        viewer.documents = registry;
        viewer.defaults = &defaults;
        return CRDocumentViewer::create(viewer);
    };

    auto scene = ui::Application::shared().connectScene();
    auto window = ui::Window::create(scene.get());
    window->setFrame(ui::Rect(0, 0, 1280, 800));
    auto home = std::make_shared<ui::ViewController>();
    home->setTitle("Home");
    home->view()->addSubview(std::make_shared<ui::Label>("Welcome on board"));
    auto homeNavigation = std::make_shared<ui::NavigationController>(home);
    homeNavigation->setTabBarItem(std::make_shared<ui::TabBarItem>("Home", std::nullopt, 0));
    auto split = std::make_shared<CRDocumentSplitViewController>(services);
    // The identifier is set before configure(), so it is already known while the split view sets
    // itself up.
    split->setRestorationIdentifier(CRDocumentSplitViewController::kDocumentationModule);
    split->configure();
    auto documentation = std::make_shared<ui::NavigationController>(split);
    documentation->setTabBarItem(std::make_shared<ui::TabBarItem>(base::localized("Documentation"), std::nullopt, 1));
    auto tabs = std::make_shared<ui::TabBarController>();
    tabs->setViewControllers({homeNavigation, documentation});
    window->setRootViewController(tabs);
    window->makeKeyAndVisible();

    ui::frontend::FrontEndOptions options;
    options.port = port;
    options.assetsDirectory = resources + "/frontend";
    // Must be the registry given to the viewers above, not a new one.
    options.documents = registry;
    auto started = ui::frontend::FrontEnd::start(options);
    if (!started) {
        std::fprintf(stderr, "front end: %s\n", started.error().localizedDescription().c_str());
        return 1;
    }
    // Held in a local for as long as the loop runs, since this is the owner of the running front
    // end.
    auto frontEnd = std::move(*started);
    // Tells the test or script which address to open, once the window and its tabs are in place.
    std::printf("front end at %s\n", frontEnd->url().c_str());
    std::fflush(stdout);
    std::signal(SIGINT, [](int) { g_stop = true; });
    std::signal(SIGTERM, [](int) { g_stop = true; });
    while (!g_stop) base::RunLoop::main().runUntil([] { return g_stop.load(); }, base::Duration(3600));
    std::error_code ec;
    // The scratch folder holds the container and defaults of this run only. A failure to remove it
    // is ignored, so the exit code stays 0.
    fs::remove_all(scratch, ec);
    return 0;
}

} // namespace gallery

// Reads the source folder first and then the options in any order. Missing arguments give exit
// code 2, and an option it does not know is skipped.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: corvane-docscreens-gallery SOURCE_DIR [--folders N] [--night] [--port PORT]\n");
        return 2;
    }
    int folders = 0;
    bool night = false;
    std::uint16_t port = 0;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        // The bound check comes before argv[++i], so "--folders" as the last argument is ignored
        // instead of reading past the end. The number is held between 0 and 20000: 50000 becomes
        // 20000, while -5 or text becomes 0, which selects the small library.
        if (arg == "--folders" && i + 1 < argc) folders = std::max(0, std::min(20000, std::atoi(argv[++i])));
        else if (arg == "--night") night = true;
        else if (arg == "--port" && i + 1 < argc) port = static_cast<std::uint16_t>(std::atoi(argv[++i]));
    }
    return gallery::run(argv[1], folders, night, port);
}
