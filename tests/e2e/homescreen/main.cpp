// The home screen in a browser, for the end-to-end tests and the screenshot
// script: the home screen with its sections and toolbar, the widget pager
// with the home widget announcing new content, the new-content overview over
// a store of documents, briefings and eForm templates, and the settings
// screen whose QR-code button opens the picture-upload scanner.
// Usage: corvane-homescreen-gallery RESOURCES_DIR [day|night] [PORT]
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "TabBar/CRHomeViewController.h"
#include "TabBar/CRHomeWidgetViewController.h"
#include "TabBar/CRNewContentView.h"
#include "TabBar/CRQRCodeScanner.h"
#include "app/theme/CRThemeManager.h"
#include "app/theme/CRUITheme.h"
#include "app/ui/CRSharedViews.h"
#include "app/ui/CRWidgetManagerViewController.h"
#include "base/RunLoop.h"
#include "base/UserDefaults.h"
#include "briefings/model/Briefing.h"
#include "core/services/CRPreferences.h"
#include "core/services/DatastoreModel.h"
#include "core/screens/CRSettingsViewController.h"
#include "core/screens/CRUtilitiesUI.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "eforms/model/EReport.h"
#include "app/model/DatastoreEntities.h"
#include "news/model/Message.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"
#include "ui/Application.h"
#include "ui/Button.h"
#include "ui/Label.h"
#include "ui/StackView.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"
#include "ui/frontend/FrontEnd.h"

namespace gallery {

namespace fs = std::filesystem;
using namespace corvane;

// Turned true by SIGINT or SIGTERM and tested by the loop at the end of run(). A handler cannot
// capture a local, so the flag has to be reachable from namespace scope.
std::atomic<bool> g_stop = false;

// A section's stand-in where the screen of its own part is not built yet:
// a few lines of text and, optionally, a button.
class TextSection : public ui::ViewController {
public:
    // The lines appear from top to bottom in the order given. Leaving out the last argument gives
    // a section without a button, as the user and news sections have.
    TextSection(std::shared_ptr<CRThemeManager> themes, std::string name, std::vector<std::string> lines,
                std::string button = {})
        : m_themes(std::move(themes)), m_name(std::move(name)), m_lines(std::move(lines)), m_button(std::move(button)) {
    }
    const char* typeName() const override { return "GallerySection"; }
    // Asks for the theme while the view loads, so the section takes the look that is current then.
    // run() sets the theme before it makes the home screen.
    void viewDidLoad() override {
        auto stack = std::make_shared<ui::StackView>();
        stack->setAxis(ui::LayoutAxis::Vertical);
        stack->setSpacing(4);
        // Built from the section's name, so that a test can find it: "synchronize" becomes
        // "gallery.synchronize".
        stack->setAccessibilityIdentifier("gallery." + m_name);
        for (auto& line : m_lines) {
            auto label = std::make_shared<ui::Label>();
            label->setText(line);
            label->setFont(ui::Font::systemFont(14));
            // There may be no current theme, and the label then keeps the plain font set above.
            // The theme comes second so that its own choices win.
            if (auto theme = m_themes->currentTheme()) theme->customizeLabel(*label);
            stack->addArrangedSubview(label);
        }
        if (!m_button.empty()) {
            auto button = std::make_shared<ui::Button>();
            button->setTitleForState(m_button);
            if (auto theme = m_themes->currentTheme()) theme->customizeFullColoredButton(*button);
            stack->addArrangedSubview(button);
        }
        view()->addSubview(stack);
    }

private:
    std::shared_ptr<CRThemeManager> m_themes;
    std::string m_name;
    std::vector<std::string> m_lines;
    std::string m_button;
};

// Fills an empty store with the records the overview lists. The context owns the objects it
// inserts, so the raw pointers here are not to be deleted. It must run after the context has its
// store coordinator, as the save at the end writes there.
void seed(store::ManagedObjectContext& context) {
    auto document = [&](const char* id, const char* name, std::optional<bool> downloaded, std::int64_t size,
                        const char* file) {
        auto* d = context.insertNewObject<Document>(Document::kEntityName);
        d->setCrUIID(std::string(id));
        d->setDisplayName(std::string(name));
        d->setFileSize(size);
        d->setFileName(std::string(file));
        auto* v = context.insertNewObject<DocumentVersion>(DocumentVersion::kEntityName);
        // Each document gets one version whose ID derives from its own: "doc-om-a" has
        // "doc-om-a-v1".
        v->setCrUIID(std::string(id) + "-v1");
        // There are three cases, not two: true, false, and an attribute that is left unset when
        // the optional is empty.
        if (downloaded) v->setIsDownloaded(*downloaded);
        d->setLastVersion(v);
    };
    document("doc-om-a", "Operations Manual Part A", false, 4 * 1024 * 1024, "om-a.pdf");
    document("doc-cabin", "Cabin Safety Procedures", false, 1536, "cabin.pdf");
    // The one document whose version has no download mark at all, which a query has to treat apart
    // from an explicit false.
    document("doc-route", "Route Guide Europe", std::nullopt, 820 * 1024, "route.zip");
    document("doc-mel", "Minimum Equipment List", true, 2 * 1024 * 1024, "mel.pdf");

    // The parameter named std does not get in the way of std::string below: a name in front of ::
    // is looked up among namespaces and types, not variables.
    auto briefing = [&](const char* id, const char* name, const char* flight, const char* state, double std) {
        auto* b = context.insertNewObject<Briefing>(Briefing::kEntityName);
        b->setCrID(std::string(id));
        b->setDisplayName(std::string(name));
        b->setFlightID(std::string(flight));
        b->setStateText(std::string(state));
        b->setRevision(std::string("3"));
        b->setScheduledTimeOfDeparture(base::Date::fromTimeIntervalSince1970(std));
    };
    briefing("brf-1", "CVN 412 ZRH-LHR", "CVN412", "1", 1797000000);
    briefing("brf-2", "CVN 418 LHR-ZRH", "CVN418", "1", 1797010000);
    // Inserted last but departing first, 10000 seconds before brf-1, while brf-2 leaves 10000
    // seconds after it. A list ordered by departure therefore differs from the order of insertion.
    // This is also the one briefing with state "2".
    briefing("brf-3", "CVN 101 ZRH-JFK", "CVN101", "2", 1796990000);

    auto form = [&](const char* id, const char* name, const char* state) {
        auto* f = context.insertNewObject<EReport>(EReport::kEntityName);
        f->setCrUIID(std::string(id));
        f->setDisplayName(std::string(name));
        f->setState(std::string(state));
        f->setFileSize(64 * 1024);
    };
    form("ef-1", "Cabin Defect Report", EReport::kStateDefinition);
    form("ef-2", "Safety Occurrence Report", EReport::kStateDefinition);

    auto* message = context.insertNewObject<Message>(Message::kEntityName);
    message->setCrUIID(std::string("msg-1"));
    message->setIsNew(true);
    (void)context.save();
}

// Sets up preferences, themes, the store and the home screen's services in that order, as each
// needs the ones before it, then starts the front end and loops until a signal. A step that fails
// ends it with 1.
int run(const std::string& resources, const std::string& mode, std::uint16_t port) {
    // The process ID in the name keeps two galleries running side by side from sharing preferences
    // or a store, and each run starts with an empty one.
    auto scratch = fs::temp_directory_path() / ("corvane-homescreen-" + std::to_string(::getpid()));
    fs::create_directories(scratch);

    base::UserDefaults defaults((scratch / "defaults.plist").string());
    const CRContainerPaths paths((scratch / "container").string(), resources);
    // Takes the address of defaults, so defaults has to be declared first and live longer. The
    // home screen's services get a plain pointer to preferences in the same way.
    CRPreferences preferences(&defaults, paths, paths.openKeychain());
    preferences.setCheckServerStatusEnabled(true);
    auto themes = std::make_shared<CRThemeManager>(preferences, resources);
    // The day and night themes are asked for on the next line, so they have to be configured
    // before it.
    themes->configureThemes();
    // The exact word "night" chooses the night theme; other text falls back to day.
    themes->setCurrentTheme(mode == "night" ? themes->nightTheme() : themes->dayTheme());

    // Has to come before seed(), which inserts objects by their C++ classes.
    registerDatastoreEntities();
    auto model = DatastoreModel::makeModel(DatastoreModel::kCurrentVersion);
    if (!model) {
        std::fprintf(stderr, "model: %s\n", model.error().localizedDescription().c_str());
        return 1;
    }
    auto coordinator = std::make_shared<store::PersistentStoreCoordinator>(*model);
    if (!coordinator->addPersistentStore((scratch / "store.sqlite").string())) return 1;
    // A main-queue context belongs to the main thread. seed() and the screens use it there, and
    // the loop below runs on that thread too.
    auto context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
    context->setPersistentStoreCoordinator(coordinator);
    seed(*context);

    // The last server status announces three documents and a briefing,
    // unless the suite asks for the widget's texts: "nothing-new" (a device
    // synchronised before, with nothing new) or "tip" (never synchronised).
    const char* asked = std::getenv("CORVANE_GALLERY_HOME_WIDGET");
    // getenv() gives null for an unset variable, and a std::string must not be built from null.
    // Unset means announces and synchronised are both true, "nothing-new" gives false and true,
    // and "tip" gives false and false.
    const std::string widgetState = asked ? asked : "";
    const bool announces = widgetState.empty();
    const bool synchronised = widgetState != "tip";
    CRServerStatus status;
    status.newContentLibrary = 3;
    status.newContentBriefing = 1;
    CRHomeWidgetSources sources;
    sources.checkServerStatusEnabled = [] { return true; };
    // Captures the status by value, so the counts have to be filled in before this line; a later
    // change to the local would not reach the widget.
    sources.latestServerStatus = [status] { return std::optional<CRServerStatus>(status); };
    // Ignores the status it is given. With "nothing-new" or "tip" the counts are still 3 and 1,
    // and it is this answer that makes the widget treat them as nothing new.
    sources.isNewContentAvailable = [announces](const CRServerStatus&) { return announces; };
    sources.isCorvane20 = [] { return false; };
    sources.hasSuccessfulSync = [synchronised] { return synchronised; };
    sources.hasCredentials = [] { return true; };
    sources.memoTabTitle = [] { return std::optional<std::string>(); };
    sources.isAppUpdateAvailable = [] { return false; };
    sources.themeManager = themes;
    auto madeWidget = CRHomeWidgetViewController::create(sources);
    if (!madeWidget) {
        std::fprintf(stderr, "%s\n", madeWidget.error().localizedDescription().c_str());
        return 1;
    }
    auto homeWidget = *madeWidget;

    // Answers yes for whatever name it is asked about, so the overview leaves no part out.
    auto enabled = [](const std::string&) { return true; };
    auto scanner = CRQRCodeScanner::make();

    CRHomeScreenServices services;
    services.preferences = &preferences;
    services.managedObjectContext = context;
    services.themeManager = themes;
    // This and the makers below are closures that the home screen calls when it wants a section.
    // They hold the theme manager by shared pointer and build a new controller at each call.
    services.makeSynchronizeViewController = [themes] {
        return std::make_shared<TextSection>(themes, "synchronize",
                                             std::vector<std::string>{"Last synchronisation: today 06:12 UTC", "Ready"},
                                             "Synchronize");
    };
    services.makeUserInfoViewController = [themes] {
        return std::make_shared<TextSection>(themes, "user", std::vector<std::string>{"Signed in as crew"});
    };
    services.makeNewsViewController = [themes] {
        return std::make_shared<TextSection>(
            themes, "news", std::vector<std::string>{"New winter operations bulletin", "Crew room closed on Sunday"});
    };
    services.makeWidgetManagerViewController = [homeWidget, context, enabled, themes] {
        // Returns the one home widget made above at each call, so a pager that is built again
        // shows the same widget.
        auto modules = [homeWidget] {
            return std::vector<CRWidgetManagerViewController::ModuleWidget>{{true, homeWidget}};
        };
        return std::make_shared<CRWidgetManagerViewController>(
            modules, themes,
            [context, enabled, themes](std::function<void()> dismiss) -> std::shared_ptr<ui::ViewController> {
                // The overview is made when the pager asks for it and is given the pager's own
                // closure for closing it, moved along because it is not needed here again.
                return CRHostingBridge::makeNewContentViewController(context, enabled, std::move(dismiss), themes);
            });
    };
    // Holds preferences by reference, which is good as long as run() has not returned. The scanner
    // is shared, so each settings screen made here uses the same one.
    services.makeSettingsViewController = [&preferences, scanner, themes, resources] {
        auto settings =
            std::make_shared<CRSettingsViewController>(&preferences, themes, resources + "/Settings.bundle/Root.plist");
        settings->setQRCodeScannerPresenter(CRQRCodeScanner::settingsScreenPresenter(scanner));
        // The gallery takes every configuration link; the app's own handling confirms first.
        settings->setAppURLHandler([](const base::URL& url) {
            // Prints the link so that a test can read from the output what the scanner passed on;
            // the flush brings it out at once. Returning true reports the link as handled.
            std::printf("configuration link: %s\n", url.absoluteString().c_str());
            std::fflush(stdout);
            return true;
        });
        return settings;
    };
    // Knows two keys and answers the rest with no value. The values are fixed, so that screenshots
    // do not change from one build to the next.
    services.infoValue = [](const std::string& key) -> std::optional<std::string> {
        if (key == "CFBuildNumber") return std::string("2026.12.1");
        if (key == "CFBuildDate") return std::string("2026-12-17");
        return std::nullopt;
    };
    // The way into the overview follows the widget: offered once a status
    // announced something or a run is on record, not beside the tip.
    services.isNewContentKnown = [announces, synchronised] { return announces || synchronised; };
    services.isNewContentAnnounced = [announces] { return announces; };

    auto scene = ui::Application::shared().connectScene();
    auto window = ui::Window::create(scene.get());
    window->setFrame(ui::Rect(0, 0, 1024, 768));
    auto home = std::make_shared<CRHomeViewController>(services);
    window->setRootViewController(std::make_shared<CRHomeNavigationController>(home));
    window->makeKeyAndVisible();

    auto started = ui::frontend::FrontEnd::start({port, resources + "/frontend", {}});
    if (!started) {
        std::fprintf(stderr, "front end: %s\n", started.error().localizedDescription().c_str());
        return 1;
    }
    auto frontEnd = std::move(*started);
    std::printf("front end at %s\n", frontEnd->url().c_str());
    // The loop does not return until a signal comes, so the address would otherwise wait in the
    // buffer when the output goes to a pipe.
    std::fflush(stdout);
    std::signal(SIGINT, [](int) { g_stop = true; });
    std::signal(SIGTERM, [](int) { g_stop = true; });
    while (!g_stop) base::RunLoop::main().runUntil([] { return g_stop.load(); }, base::Duration(3600));
    std::error_code ec;
    // Removes the preferences, the container and the store of this run. The form with an error
    // code does not throw, so a failed removal does not change the exit code.
    fs::remove_all(scratch, ec);
    return 0;
}

} // namespace gallery

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: corvane-homescreen-gallery RESOURCES_DIR [day|night] [PORT]\n");
        return 2;
    }
    // The arguments go by position, so a port can be given only after a mode: "RESOURCES_DIR day
    // 8080". Left out, the mode is day and the port 0.
    std::string mode = argc > 2 ? argv[2] : "day";
    std::uint16_t port = argc > 3 ? std::uint16_t(std::stoi(argv[3])) : 0;
    return gallery::run(argv[1], mode, port);
}
