// A document grid with its search, the documentation's full-text index and
// the document links, shown in the browser front end for the end-to-end
// test of searching and linking. Links of the app's scheme arrive one per
// line on standard input, as the system would hand them to the app; the
// module's root screen here shows in its title what a link asked it to open.
//   corvane-browsersearch-gallery RESOURCES_DIR [PORT]

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <string_view>
#include <unistd.h>

#include "app/modules/CRAppLinkParser.h"
#include "app/theme/CRThemeManager.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/RunLoop.h"
#include "base/UserDefaults.h"
#include "browser/grid/CRDocumentGridSearch.h"
#include "browser/grid/CRDocumentGridViewController.h"
#include "browser/links/CRDocumentModuleURLHandler.h"
#include "browser/links/CRModuleObjectDocumentation.h"
#include "core/services/CRContainerPaths.h"
#include "core/services/CRPreferences.h"
#include "core/services/DatastoreModel.h"
#include "core/screens/CRUtilitiesUI.h"
#include "documents/model/CRDocumentTypes.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "documents/model/Folder.h"
#include "documents/index/CRDocumentationFullTextSearch.h"
#include "documents/index/CRIndexDatabase.h"
#include "app/model/DatastoreEntities.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"
#include "ui/Application.h"
#include "ui/NavigationController.h"
#include "ui/SearchController.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"
#include "ui/frontend/FrontEnd.h"

using namespace corvane;
namespace fs = std::filesystem;

namespace gallery {

// Set by the signal handlers; read by the main loop and, on its own thread, by the input reader.
std::atomic<bool> g_stop{false};

// The module's root screen: the grid in a navigation controller. Searches
// and folders go to the grid; a document shows as the screen's title.
class RootScreen : public ui::NavigationController, public CRModuleRootControllerProtocol {
public:
    // The base class is initialised before the members, so it copies the grid pointer before the
    // member takes it over by move.
    RootScreen(std::shared_ptr<CRDocumentGridViewController> grid, std::shared_ptr<CRDocumentGridSearch> search)
        : ui::NavigationController(grid), m_grid(std::move(grid)), m_search(std::move(search)) {}
    // Tells by the object's dynamic type what a link asked for: a document is announced and ends
    // the call, a folder object may move the grid, start a search, or do both. Any other type is
    // ignored.
    void openWithModuleObject(const std::shared_ptr<CRModuleObject>& target) override {
        if (auto document = std::dynamic_pointer_cast<CRModuleObjectDocumentation>(target)) {
            const auto* d = document->document();
            // The alert's text is what the test reads. A link without a page reports index 0, for
            // example "Cabin crew manual at page index 0"; a missing document or name leaves the
            // part before " at page index" empty.
            CRUtilitiesUI::showAlertWithTitleMessage(
                "Opened", (d ? d->displayName().value_or("") : std::string()) + " at page index " +
                              std::to_string(document->page().value_or(0)));
            return;
        }
        if (auto folder = std::dynamic_pointer_cast<CRModuleObjectFolder>(target)) {
            // The last folder of the list is the one shown. An absent or empty list leaves the
            // grid where it is, and the test also guards back(), which is undefined on an empty
            // vector.
            if (folder->folders() && !folder->folders()->empty()) m_grid->setFolder(folder->folders()->back());
            // Runs after the folder change, so for a link with both, the grid has its new folder
            // before the search starts. Empty text leaves the present search alone.
            if (folder->searchText() && !folder->searchText()->empty()) m_search->activateSearchWithSearchText(*folder->searchText());
        }
    }

private:
    std::shared_ptr<CRDocumentGridViewController> m_grid;
    std::shared_ptr<CRDocumentGridSearch> m_search;
};

// Creates a document with one downloaded version and links the two. The context owns both objects;
// the returned pointer is only borrowed. The id also gives the file name: "41" becomes "41.pdf".
// Nothing is saved here, so the caller saves once after the last document.
Document* addDocument(store::ManagedObjectContext& context, Folder* folder, const std::string& name,
                      const std::string& id) {
    auto* d = context.insertNewObject<Document>(Document::kEntityName);
    d->setDisplayName(name);
    d->setFileName(id + ".pdf");
    d->setFileID(id);
    d->setParentFolder(folder);
    auto* v = context.insertNewObject<DocumentVersion>(DocumentVersion::kEntityName);
    v->setDocument(d);
    v->setIsDownloaded(true);
    // Needed by the caller, which reaches the version through lastVersion() to write its index
    // entry.
    d->setLastVersion(v);
    return d;
}

// Prepares preferences, store and index, then the window with its search, then the link handler,
// and only then the front end and the input reader, so that no link arrives before there is a
// screen to act on. A setup step that fails returns 1; after a signal the process ends inside this
// function.
int run(const std::string& resources, std::uint16_t port) {
    auto scratch = fs::temp_directory_path() / ("corvane-browsersearch-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    (void)base::setLocalizationTable(fs::path(resources) / "Localizable.strings");

    // Must outlive the preferences, which keep a pointer to it; being declared first, it is
    // destroyed last.
    base::UserDefaults defaults((scratch / "defaults.plist").string());
    const CRContainerPaths paths((scratch / "container").string(), resources);
    CRPreferences preferences(&defaults, paths, paths.openKeychain());
    preferences.setDocumentationLastViewMode(1);
    preferences.setDocumentationSortColumn(std::string("displayName"));
    preferences.setDocumentationSortOrder(1);
    // These switches go straight into the defaults beneath the preferences, and before the search
    // is created, so it finds them on from the start.
    defaults.setBoolForKey(true, "ftsEnabled");
    defaults.setBoolForKey(true, "fullTextSearchEnabled");
    defaults.setBoolForKey(true, "documentLastSearchResultsEnabled");
    auto themes = std::make_shared<CRThemeManager>(preferences, resources);
    themes->configureThemes();
    // The suite's theme (tests/e2e/harness.mjs); the day theme when it names none.
    const char* asked = std::getenv("CORVANE_GALLERY_THEME");
    // The pointer is tested first because the variable may be unset, and a string_view of null is
    // undefined.
    themes->setCurrentTheme(asked && std::string_view(asked) == "night" ? themes->nightTheme() : themes->dayTheme());

    registerDatastoreEntities();
    auto model = DatastoreModel::makeModel(DatastoreModel::kCurrentVersion);
    if (!model) return 1;
    auto coordinator = std::make_shared<store::PersistentStoreCoordinator>(*model);
    if (!coordinator->addPersistentStore((scratch / "store.sqlite").string())) return 1;
    auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
    context->setPersistentStoreCoordinator(coordinator);

    // A small library and the text of its pages in the index.
    auto database = CRIndexDatabase::open((scratch / "CRIndex.sqlite").string());
    if (!database) return 1;
    auto* manuals = context->insertNewObject<Folder>(Folder::kEntityName);
    manuals->setFolderName(std::string("Manuals"));
    manuals->setFolderID(std::string("F1"));
    // Each pair is a display name and the text indexed for it. The texts are distinct enough to
    // tell a full-text hit from a name hit: "overwing" occurs only in the cabin crew manual's
    // text, whereas "manual" occurs in three names and in no text.
    const std::pair<const char*, const char*> library[] = {
        {"Operations manual", "Duty times and rest. The captain decides on de-icing."},
        {"Flight crew operating manual", "Engine fire on the ground: shut down both engines."},
        {"Minimum equipment list", "Items that may be inoperative for dispatch."},
        {"Cabin crew manual", "Evacuation through the overwing exits."},
    };
    // Incremented before use, so the four documents get the ids 41 to 44, in the order of the
    // list.
    int n = 40;
    for (const auto& [name, text] : library) {
        auto* d = addDocument(*context, manuals, name, std::to_string(++n));
        // The entry carries the id of the version, not of the document, and is marked "Version" to
        // match. The text is written directly because there are no PDF files here to extract it
        // from.
        database->replaceEntry({d->lastVersion()->crUIID().value_or(""), "Version", name, text});
    }
    (void)context->save();

    auto scene = ui::Application::shared().connectScene();
    auto window = ui::Window::create(scene.get());
    window->setFrame(ui::Rect(0, 0, 1024, 768));
    auto grid = std::make_shared<CRDocumentGridViewController>(preferences, context,
                                                               CRDocumentModuleKind::documentation, themes);
    grid->setDocumentTypes(CRDocumentTypes::fromBundle(CRContainerPaths(std::string(), resources)));
    CRDocumentGridSearch::Services searchServices;
    searchServices.themeManager = themes;
    // The search gets a function that returns the database rather than the database itself; the
    // capture by value gives that function its own handle to the one opened above.
    searchServices.fullTextSearch =
        CRDocumentationFullTextSearch::make(context, [database] { return database; }, base::DispatchQueue::main());
    auto search = std::make_shared<CRDocumentGridSearch>(preferences, searchServices);
    // Shares the very grid and search that are on screen, so a link changes what the browser
    // shows.
    auto root = std::make_shared<RootScreen>(grid, search);
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    // Comes before searchController() is asked for its bar below.
    search->setUpSearch(grid);
    // The front end draws no navigation-item search field: the field is
    // laid over the top of the screen instead.
    auto bar = search->searchController()->searchBarView();
    // Centred in the 1024 wide window: 300 on the left, 424 for the field, 300 on the right.
    bar->setFrame(ui::Rect(300, 0, 424, 56));
    root->view()->addSubview(bar);

    CRDocumentModuleURLHandler::Services linkServices;
    linkServices.mainContext = [context] { return context; };
    // The handler's alerts use the same function as RootScreen, so refusals and opened documents
    // appear in the same way.
    linkServices.showAlert = &CRUtilitiesUI::showAlertWithTitleMessage;
    auto madeLinks = CRDocumentModuleURLHandler::create("documentation", linkServices);
    if (!madeLinks) {
        std::fprintf(stderr, "%s\n", madeLinks.error().localizedDescription().c_str());
        return 1;
    }
    auto links = *madeLinks;
    // Set before the reader thread starts, so that even the first link has its target.
    links->setModuleRootController(root);

    auto started = ui::frontend::FrontEnd::start({port, resources + "/frontend", {}});
    if (!started) return 1;
    auto frontEnd = std::move(*started);
    // Flushed at once, since the test needs the address while the program runs. Links written
    // before this point simply wait in standard input.
    std::printf("front end at %s\n", frontEnd->url().c_str());
    std::fflush(stdout);

    // Reading blocks, so it has its own thread, while the work is posted to the main queue, where
    // the screens and the main-queue context belong. The line is copied into each block because
    // the next read overwrites it. The end of the input ends only this thread; the program goes on
    // until a signal.
    std::thread reader([links] {
        std::string line;
        while (!g_stop && std::getline(std::cin, line)) {
            base::DispatchQueue::main().async([links, line] {
                const CRAppLink link = CRAppLinkParser::parse(line);
                std::optional<base::Error> error;
                // A link whose resource this module does not handle is dropped without a message.
                // An accepted one goes through the handler, which was given the RootScreen as its
                // root controller.
                if (links->canOpenResource(link.resource)) links->openResourceWithQueryDictionary(link.resource, link.query, error);
            });
        }
    });
    // Joining could wait forever on a read that gets no more input, and destroying a thread that
    // is still joinable would terminate the program.
    reader.detach();
    std::signal(SIGINT, [](int) { g_stop = true; });
    std::signal(SIGTERM, [](int) { g_stop = true; });
    while (!g_stop) base::RunLoop::main().runUntil([] { return g_stop.load(); }, base::Duration(3600));
    // The folder is removed here by hand because _Exit below runs no destructors or exit handlers
    // and need not flush the standard streams; cleanup added later must also come before it.
    std::error_code ec;
    fs::remove_all(scratch, ec);
    std::_Exit(0); // the reader may still wait on its input
}

} // namespace gallery

// Exit status 2 means missing arguments and 1 a failed setup. Status 0 does not pass through here,
// since run ends the process itself after a signal.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: corvane-browsersearch-gallery RESOURCES_DIR [PORT]\n");
        return 2;
    }
    // Without a port argument 0 is passed on, and the caller takes the address from the printed
    // line.
    std::uint16_t port = argc > 2 ? std::uint16_t(std::stoi(argv[2])) : 0;
    return gallery::run(argv[1], port);
}
