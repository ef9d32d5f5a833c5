// The peers screen in a browser, for the end-to-end tests: this device's
// peer store and two others on an in-memory network, a start screen that
// opens the screen pushed and as a sheet, and links the test cuts and makes
// through standard input; the reload the screen asks for is printed.
// Usage: corvane-peers-gallery RESOURCES_DIR [PORT]
// Input lines: "cut NAME", "connect NAME" (NAME: Bravo or Charlie).
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRUITheme.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/RunLoop.h"
#include "base/UserDefaults.h"
#include "core/services/CRContainerPaths.h"
#include "core/services/CRPreferences.h"
#include "docstore/MemoryNetwork.h"
#include "docstore/Store.h"
#include "peersync/peers/CRPeerStorePeersViewController.h"
#include "ui/Application.h"
#include "ui/Button.h"
#include "ui/NavigationController.h"
#include "ui/StackView.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"
#include "ui/frontend/FrontEnd.h"

namespace gallery {

namespace fs = std::filesystem;
using namespace corvane;

// Flushes after the line, since stdout is buffered in blocks when it goes to a pipe and the test
// would wait for text that is still in memory. The flush matters at the end too, as _Exit in run
// writes out no stdio buffers.
void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The first screen: where a crew member opens the peers screen from.
class StartScreen : public ui::ViewController {
public:
    // peers is a factory, not a screen: both buttons call it on each tap, so a screen that was
    // closed is never shown a second time.
    StartScreen(std::function<std::shared_ptr<CRPeerStorePeersViewController>()> peers,
                std::shared_ptr<CRThemeManager> themes)
        : m_peers(std::move(peers)), m_themes(std::move(themes)) {}
    const char* typeName() const override { return "StartScreen"; }
    void viewDidLoad() override {
        setTitle("Peer sync");
        // Needs the screen to be owned by a shared pointer, as run does with make_shared. The
        // button actions hold this weak pointer beside the raw this and test it first; a shared
        // pointer there would let the screen's own buttons keep it alive.
        std::weak_ptr<ui::ViewController> weak = weak_from_this();
        auto stack = std::make_shared<ui::StackView>();
        stack->setAxis(ui::LayoutAxis::Vertical);
        stack->setSpacing(12);
        auto pushed = std::make_shared<ui::Button>();
        pushed->setTitleForState(base::localized("Connected Devices"));
        pushed->setAccessibilityIdentifier("start.peers");
        pushed->addAction(ui::ControlEvent::TouchUpInside, [this, weak](ui::Control&) {
            if (!weak.lock()) return;
            // Without a navigation controller around this screen the tap does nothing.
            if (auto* navigation = navigationController()) navigation->pushViewController(m_peers(), true);
        });
        auto sheet = std::make_shared<ui::Button>();
        sheet->setTitleForState("Connected Devices as a sheet");
        sheet->setAccessibilityIdentifier("start.sheet");
        sheet->addAction(ui::ControlEvent::TouchUpInside, [this, weak](ui::Control&) {
            // The factory's result is a temporary here, so this screen keeps no hold on the sheet
            // after the call.
            if (weak.lock()) m_peers()->showFrom(*this);
        });
        stack->addArrangedSubview(pushed);
        stack->addArrangedSubview(sheet);
        view()->addSubview(stack);
        // With no current theme the views keep their own looks; run sets one before it builds this
        // screen.
        if (auto theme = m_themes->currentTheme()) {
            theme->customizeView(*view());
            theme->customizeFullColoredButton(*pushed);
            theme->customizeFullColoredButton(*sheet);
        }
    }

private:
    std::function<std::shared_ptr<CRPeerStorePeersViewController>()> m_peers;
    std::shared_ptr<CRThemeManager> m_themes;
};

// Set by the signal handlers and read by the main loop. A handler may interrupt the program at any
// point, so it does no more than this atomic store.
std::atomic<bool> g_stop = false;

// Returns 1 when a store or the front end fails to start. Otherwise it does not return: it ends
// the process itself after a signal.
int run(const std::string& resources, std::uint16_t port) {
    // The process id keeps runs at the same time apart: process 4711 works in corvane-peers-4711.
    auto scratch = fs::temp_directory_path() / ("corvane-peers-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    (void)base::setLocalizationTable(fs::path(resources) / "Localizable.strings");
    base::UserDefaults defaults((scratch / "defaults.plist").string());
    const CRContainerPaths paths((scratch / "container").string(), resources);
    CRPreferences preferences(&defaults, paths, paths.openKeychain());
    auto themes = std::make_shared<CRThemeManager>(preferences, resources);
    themes->configureThemes();
    const char* asked = std::getenv("CORVANE_GALLERY_THEME");
    // Just the exact word "night" picks the night theme; another value or none gives the day
    // theme. The null test comes first because a string_view must not be made from a null pointer.
    themes->setCurrentTheme(asked && std::string_view(asked) == "night" ? themes->nightTheme() : themes->dayTheme());

    auto net = docstore::MemoryNetwork::make();
    net->setAutomatic(true);
    std::vector<std::unique_ptr<docstore::Store>> stores;
    // Alpha has to stay first, since stores.front() is taken as this device below. The names also
    // serve as the endpoint names that connect, cut and the input lines use.
    for (const std::string name : {"Alpha", "Bravo", "Charlie"}) {
        docstore::Store::Options o;
        o.identity = {"gallery", "key"};
        o.directory = scratch / name;
        o.transport = net->endpoint(name);
        o.deviceName = "Tablet " + name;
        auto opened = docstore::Store::open(std::move(o));
        if (!opened || !(*opened)->startSync()) return 1;
        stores.push_back(std::move(*opened));
    }
    // Both links start at Alpha; Bravo and Charlie have none between them. Cutting Bravo therefore
    // leaves Alpha linked to Charlie alone.
    net->connect("Alpha", "Bravo");
    net->connect("Alpha", "Charlie");
    // The raw pointer stays good because the vector owns the store through a unique_ptr and lives
    // in this function until the process ends.
    docstore::Store* local = stores.front().get();
    auto peers = [local, themes] {
        CRPeerStorePeersViewController::Services s;
        s.observePresence = [local](CRPeerStorePeersViewController::PresenceHandler handler) {
            return local->presence().observe(std::move(handler));
        };
        s.reloadCollections = [] { say("reload"); };
        s.themeManager = themes;
        return std::make_shared<CRPeerStorePeersViewController>(std::move(s));
    };

    auto scene = ui::Application::shared().connectScene();
    auto window = ui::Window::create(scene.get());
    window->setFrame(ui::Rect(0, 0, 1366, 1024));
    window->setRootViewController(std::make_shared<ui::NavigationController>(std::make_shared<StartScreen>(peers, themes)));
    window->makeKeyAndVisible();

    auto started = ui::frontend::FrontEnd::start({port, resources + "/frontend", {}});
    if (!started) {
        std::fprintf(stderr, "front end: %s\n", started.error().localizedDescription().c_str());
        return 1;
    }
    auto frontEnd = std::move(*started);
    say("front end at " + frontEnd->url());
    // The reader thread outlives any scope that could join it, so it holds the network weakly and
    // locks it for one command at a time.
    std::weak_ptr<docstore::MemoryNetwork> weakNet = net;
    // Runs the commands on its own thread, because getline blocks and would stop the run loop. The
    // end of the input ends this thread but not the program.
    std::thread reader([weakNet] {
        for (std::string line; std::getline(std::cin, line);) {
            std::istringstream in(line);
            std::string command, name;
            in >> command >> name;
            auto network = weakNet.lock();
            // "cut Bravo" cuts Alpha from Bravo. A line with one word leaves name empty and is
            // skipped, as is "cut Alpha"; an unknown command with a good name passes here and
            // matches neither test below.
            if (!network || (name != "Bravo" && name != "Charlie")) continue;
            if (command == "cut") network->cut("Alpha", name);
            if (command == "connect") network->connect("Alpha", name);
        }
    });
    // A thread blocked in getline cannot be joined, and destroying a joinable std::thread would
    // terminate the program.
    reader.detach();
    std::signal(SIGINT, [](int) { g_stop = true; });
    std::signal(SIGTERM, [](int) { g_stop = true; });
    while (!g_stop) base::RunLoop::main().runUntil([] { return g_stop.load(); }, base::Duration(3600));
    std::error_code ec;
    // The error_code form reports a failed removal through ec instead of throwing, so the exit
    // below is still reached.
    fs::remove_all(scratch, ec);
    // Ends at once, without running destructors or static cleanup, as the reader thread may still
    // be waiting on std::cin.
    std::_Exit(0);
}

} // namespace gallery

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: corvane-peers-gallery RESOURCES_DIR [PORT]\n");
        return 2;
    }
    // Without the argument, or with text that is no number, the port is 0. The cast keeps the low
    // 16 bits, so 70000 becomes 4464.
    std::uint16_t port = argc > 2 ? std::uint16_t(std::atoi(argv[2])) : 0;
    return gallery::run(argv[1], port);
}
