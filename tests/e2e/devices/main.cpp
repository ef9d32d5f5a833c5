// The device-link screens in a browser, for the end-to-end tests: a small
// start screen that opens the device connection sheet and the transfer
// area's file list, over device links the test scripts through standard
// input (devices found, connections made or failed, questions asked), with
// what the screens ask of the links printed on standard output.
// Usage: corvane-devices-gallery RESOURCES_DIR [PORT]
// Input lines: "announce ADDRESS NAME", "peer KEY NAME", "fail KEY REASON",
// "established ID NAME", "peerconnected KEY NAME", "linked 0|1",
// "ask NAME", "sendfails 0|1".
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

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRUITheme.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/NotificationCenter.h"
#include "base/ObserverList.h"
#include "base/RunLoop.h"
#include "base/UserDefaults.h"
#include "core/screens/CRUtilitiesUI.h"
#include "core/services/CRContainerPaths.h"
#include "core/services/CRPreferences.h"
#include "transfer/devices/CRDeviceConnectionViewController.h"
#include "transfer/devices/CRDeviceLinkPrompts.h"
#include "transfer/devices/CRDeviceLinks.h"
#include "transfer/model/CRFolderManager.h"
#include "transfer/screens/CRTransferSortController.h"
#include "transfer/screens/TransferViewController.h"
#include "ui/Application.h"
#include "ui/BarButtonItem.h"
#include "ui/Button.h"
#include "ui/Label.h"
#include "ui/NavigationController.h"
#include "ui/NavigationItem.h"
#include "ui/StackView.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"
#include "ui/frontend/FrontEnd.h"

namespace gallery {

namespace fs = std::filesystem;
using namespace corvane;

// Each line is flushed as it is written, since a test reads it from a pipe and reacts to it before
// sending the next command.
void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Device links as the test scripts them.
class ScriptedLinks : public CRDeviceLinks {
public:
    // Set by "established" along with an event, or by "linked 0|1" without one, so a test can also
    // change the answer of isTCPConnected() silently.
    bool tcpLinked = false;
    // Turned on by "peerconnected"; no input command turns it off again.
    bool peerLinked = false;
    // Makes later sendFile() calls report an error. It stays in force until "sendfails 0".
    bool sendFails = false;
    // Grows by one with each "peer" line; the same key given twice is listed twice. No event is
    // sent, so a screen sees a new peer only when it next calls foundPeers().
    std::vector<CRNearbyDevice> peers;

    bool multiPeerModeEnabled() const override { return true; }
    bool tcpModeEnabled() const override { return true; }
    void startBrowsing() override { say("startBrowsing"); }
    void stopBrowsing() override { say("stopBrowsing"); }
    void startListening() override { say("startListening"); }
    void resumeAnnouncing() override { say("resumeAnnouncing"); }
    std::vector<CRNearbyDevice> foundPeers() const override { return peers; }
    // Only records the request; no link comes up by itself. The test answers it with
    // "established", "peerconnected" or "fail", and so decides both the outcome and its timing.
    void connect(const CRNearbyDevice& device) override {
        say(std::string("connect ") + (device.type == InterDeviceType::udp ? "udp " : "multipeer ") + device.key);
    }
    bool hasConnectedPeer() const override { return peerLinked; }
    bool isTCPConnected() const override { return tcpLinked; }
    base::ObserverToken observe(std::function<void(const CRDeviceLinkEvent&)> observer) override {
        return m_observers.add(std::move(observer));
    }
    // Reports the request and calls done before returning, so callers must be ready for the
    // callback to run inside their own call.
    void sendFile(const fs::path& path, const std::string& fileName, const std::string& module,
                  std::function<void(base::Result<void>)> done) override {
        // Printed even when the send is about to fail, as it tells what was asked, not what
        // arrived. The last number is the size on disk, 512 for Weather.png. file_size throws if
        // the path does not exist.
        say("sent " + fileName + " " + module + " " + std::to_string(fs::file_size(path)));
        if (sendFails) done(base::Error("gallery", 1, "The other device did not take the file."));
        else done({});
    }
    // The scripted side's way in: handleLine() builds an event, and this passes it to whoever
    // registered through observe().
    void send(const CRDeviceLinkEvent& event) { m_observers.notify(event); }

private:
    base::ObserverList<const CRDeviceLinkEvent&> m_observers;
};

// The first screen: what a crew member opens the device screens from.
class StartScreen : public ui::ViewController {
public:
    // The files argument is a factory, not a screen, so each tap on the second button pushes a
    // newly made file list.
    StartScreen(std::shared_ptr<ScriptedLinks> links, std::shared_ptr<CRThemeManager> themes,
                std::function<std::shared_ptr<ui::ViewController>()> files)
        : m_links(std::move(links)), m_themes(std::move(themes)), m_files(std::move(files)) {}
    const char* typeName() const override { return "StartScreen"; }
    void viewDidLoad() override {
        setTitle("Device links");
        // Both button actions are held by views this screen owns. A weak pointer avoids a cycle
        // and lets each action stop if the screen has gone.
        std::weak_ptr<ui::ViewController> weak = weak_from_this();
        auto stack = std::make_shared<ui::StackView>();
        stack->setAxis(ui::LayoutAxis::Vertical);
        stack->setSpacing(12);
        auto connect = std::make_shared<ui::Button>();
        connect->setTitleForState(base::localized("Connect to other Device"));
        connect->setAccessibilityIdentifier("start.connect");
        connect->addAction(ui::ControlEvent::TouchUpInside, [this, weak](ui::Control&) {
            if (!weak.lock()) return;
            // The app's settings stand-in: a screen over the root, as the app's settings are.
            auto openSettings = [] {
                // The root is looked up when settings are asked for, not when the sheet is made.
                // Without a root nothing is shown and nothing is printed.
                auto root = CRUtilitiesUI::rootViewController();
                if (!root) return;
                auto settings = std::make_shared<ui::ViewController>();
                settings->setTitle("Settings");
                settings->view()->setAccessibilityIdentifier("host.settings");
                auto navigation = std::make_shared<ui::NavigationController>(settings);
                // The navigation controller holds the settings screen, which holds the Done button
                // and its action. A strong pointer in that action would close the circle and keep
                // them all alive.
                std::weak_ptr<ui::NavigationController> shown = navigation;
                auto done = ui::BarButtonItem::withTitle("Done", ui::BarButtonItemStyle::Done, [shown](ui::BarButtonItem&) {
                    if (auto screen = shown.lock()) screen->dismissViewController(true);
                });
                done->setAccessibilityIdentifier("host.settings.done");
                settings->navigationItem().setRightBarButtonItems({done});
                // Printed just before the screen is presented, so a test that sees this line may
                // still have to wait for host.settings to appear.
                say("openSettings");
                root->presentViewController(navigation, true);
            };
            // The sheet works on the same links object that the input lines change, and gets
            // openSettings to call when the user asks for settings.
            auto sheet = std::make_shared<CRDeviceConnectionViewController>(m_links, m_themes, openSettings);
            sheet->showFrom(*this);
            // Prints the outcome the sheet reports, "connectionEstablish 1" or
            // "connectionEstablish 0", so a test can check it without looking at the page.
            sheet->setConnectionEstablish([](bool ok) { say(std::string("connectionEstablish ") + (ok ? "1" : "0")); });
        });
        auto files = std::make_shared<ui::Button>();
        files->setTitleForState(base::localized("Transfer Area"));
        files->setAccessibilityIdentifier("start.files");
        files->addAction(ui::ControlEvent::TouchUpInside, [this, weak](ui::Control&) {
            if (!weak.lock()) return;
            // The push needs a navigation controller around this screen, which run() provides;
            // without one the tap does nothing.
            if (auto* navigation = navigationController()) navigation->pushViewController(m_files(), true);
        });
        stack->addArrangedSubview(connect);
        stack->addArrangedSubview(files);
        view()->addSubview(stack);
        // There may be no current theme; the buttons then keep their default look and still work.
        if (auto theme = m_themes->currentTheme()) {
            theme->customizeView(*view());
            theme->customizeFullColoredButton(*connect);
            theme->customizeFullColoredButton(*files);
        }
    }

private:
    std::shared_ptr<ScriptedLinks> m_links;
    std::shared_ptr<CRThemeManager> m_themes;
    std::function<std::shared_ptr<ui::ViewController>()> m_files;
};

// Written by the signal handlers and polled by the loop at the end of run().
std::atomic<bool> g_stop = false;

// Carries out one input line on the main thread. The line splits into a command, one word and the
// remainder: "established 7 Cabin iPad" gives "established", "7" and "Cabin iPad". Missing parts
// are empty strings, and an unknown command is ignored.
void handleLine(const std::string& line, ScriptedLinks& links, CRDeviceLinkPrompts& prompts) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    std::string first;
    in >> first;
    std::string rest;
    // std::ws drops the blanks after the second word; without it the rest would start with a space
    // and names would not match.
    std::getline(in >> std::ws, rest);
    // Each branch fills in only the fields its kind of event needs and leaves the others at their
    // defaults.
    CRDeviceLinkEvent event;
    if (command == "announce") {
        event.kind = CRDeviceLinkEvent::Kind::announced;
        event.address = first;
        event.displayName = rest;
        links.send(event);
    } else if (command == "peer") {
        // The word after "peer" fills both the second and third fields of the device, and
        // connect() prints the device's key, so a test can use that word in a later "fail" or
        // "peerconnected" line.
        links.peers.push_back({InterDeviceType::multipeer, first, first, rest});
    } else if (command == "fail") {
        event.kind = CRDeviceLinkEvent::Kind::connectFailed;
        event.key = first;
        event.reason = rest;
        links.send(event);
    } else if (command == "established") {
        // The flag changes before the event goes out, so an observer that calls isTCPConnected()
        // from its callback already gets true.
        links.tcpLinked = true;
        event.kind = CRDeviceLinkEvent::Kind::linkEstablished;
        // A word that is not a number gives connection id 0.
        event.connectionID = std::strtoull(first.c_str(), nullptr, 10);
        event.displayName = rest;
        links.send(event);
    } else if (command == "peerconnected") {
        // As with "established", the state is set first so that hasConnectedPeer() agrees with the
        // event while observers handle it.
        links.peerLinked = true;
        event.kind = CRDeviceLinkEvent::Kind::peerStateChanged;
        event.type = InterDeviceType::multipeer;
        event.key = first;
        event.displayName = rest;
        event.peerState = 2;
        links.send(event);
    } else if (command == "linked") {
        // Any word other than "1", or none at all, counts as off.
        links.tcpLinked = first == "1";
    } else if (command == "sendfails") {
        links.sendFails = first == "1";
    } else if (command == "ask") {
        // The general split took the name apart, so it is joined again: "ask Cabin iPad" arrives
        // as "Cabin" and "iPad" and becomes "Cabin iPad". A name of one word gets no trailing
        // space.
        const std::string name = first + (rest.empty() ? "" : " " + rest);
        // The reply comes when somebody taps a button, after this function has returned, so the
        // callback holds its own copy of the name. It prints, for example, "answer Cabin iPad
        // yes".
        prompts.askToAcceptConnection("Corvane", name + " " + base::localized("wants to establish a connection"),
                                      base::localized("Accept"), base::localized("Refuse"),
                                      [name](bool yes) { say("answer " + name + " " + (yes ? "yes" : "no")); });
    }
}

// Lays out the sample files, builds the services and the window, starts the front end and then
// reads commands until a signal comes. It returns 1 if a sample file cannot be created or the
// front end does not start.
int run(const std::string& resources, std::uint16_t port) {
    auto scratch = fs::temp_directory_path() / ("corvane-devices-" + std::to_string(::getpid()));
    // Creates the Manuals folder as well, because fopen below does not create folders and
    // Manuals/Guide.zip would fail.
    fs::create_directories(scratch / "Documents" / "Manuals");
    // The sizes are fixed so that tests can expect exact numbers in the "sent" lines. The files
    // are filled with the letter x, so only their names and sizes resemble real documents.
    for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::size_t>>{
             {"Manual.pdf", 2048}, {"Weather.png", 512}, {"Manuals/Guide.zip", 100}}) {
        std::FILE* file = std::fopen((scratch / "Documents" / name).c_str(), "wb");
        if (!file) return 1;
        for (std::size_t i = 0; i < bytes; ++i) std::fputc('x', file);
        std::fclose(file);
    }
    (void)base::setLocalizationTable(fs::path(resources) / "Localizable.strings");
    base::UserDefaults defaults((scratch / "defaults.plist").string());
    const CRContainerPaths paths((scratch / "container").string(), resources);
    CRPreferences preferences(&defaults, paths, paths.openKeychain());
    auto themes = std::make_shared<CRThemeManager>(preferences, resources);
    themes->configureThemes();
    const char* asked = std::getenv("CORVANE_GALLERY_THEME");
    themes->setCurrentTheme(asked && std::string_view(asked) == "night" ? themes->nightTheme() : themes->dayTheme());

    // The folder manager is given this center, so it is declared first and outlives the manager's
    // local pointer. A center of its own keeps these notifications apart from the default one.
    base::NotificationCenter center;
    auto links = std::make_shared<ScriptedLinks>();
    auto folders = CRFolderManager::make((scratch / "Documents").string(), center);
    auto sort = std::make_shared<CRTransferSortController>(&defaults);
    // Every list made here shares the folder manager, the sort controller and the links, so what
    // one list changes in them is there for the next.
    auto files = [folders, sort, themes, links]() -> std::shared_ptr<ui::ViewController> {
        auto list = std::make_shared<TransferViewController>(folders, sort, themes);
        // These are the links the connection sheet uses too, so a connection scripted while the
        // sheet is open also counts for the file list.
        list->setDeviceLinks(links);
        return list;
    };

    auto scene = ui::Application::shared().connectScene();
    auto window = ui::Window::create(scene.get());
    window->setFrame(ui::Rect(0, 0, 1366, 1024));
    window->setRootViewController(
        std::make_shared<ui::NavigationController>(std::make_shared<StartScreen>(links, themes, files)));
    window->makeKeyAndVisible();
    // The prompts find their presenting screen through a function at the time of asking, so a
    // question is not tied to the screen that was root at startup.
    auto prompts = std::make_shared<CRDeviceLinkPrompts>([] { return CRUtilitiesUI::rootViewController(); }, themes);

    auto started = ui::frontend::FrontEnd::start({port, resources + "/frontend", {}});
    if (!started) {
        std::fprintf(stderr, "front end: %s\n", started.error().localizedDescription().c_str());
        return 1;
    }
    auto frontEnd = std::move(*started);
    // Tests wait for this line: by now the window is visible and the front end has an address.
    say("front end at " + frontEnd->url());
    // The reader thread and its queued blocks hold weak pointers, so a line that arrives late does
    // not keep the links or the prompts alive.
    std::weak_ptr<ScriptedLinks> weakLinks = links;
    std::weak_ptr<CRDeviceLinkPrompts> weakPrompts = prompts;
    // Waits for input away from the main thread and posts each line to the main queue, where the
    // links and screens are used. Lines therefore run one at a time, in the order they were typed.
    std::thread reader([weakLinks, weakPrompts] {
        for (std::string line; std::getline(std::cin, line);)
            base::DispatchQueue::main().async([line, weakLinks, weakPrompts] {
                auto alive = weakLinks.lock();
                auto prompter = weakPrompts.lock();
                // Both objects must still exist, since handleLine() takes them by reference;
                // otherwise the line is dropped.
                if (alive && prompter) handleLine(line, *alive, *prompter);
            });
    });
    // A thread blocked in getline cannot be joined without closing its input, so it is left to end
    // with the process.
    reader.detach();
    std::signal(SIGINT, [](int) { g_stop = true; });
    std::signal(SIGTERM, [](int) { g_stop = true; });
    while (!g_stop) base::RunLoop::main().runUntil([] { return g_stop.load(); }, base::Duration(3600));
    std::error_code ec;
    fs::remove_all(scratch, ec);
    // Leaves without destroying locals or statics, since the detached reader may still be using
    // std::cin. The scratch folder has to be removed before this, as no destructor runs
    // afterwards.
    std::_Exit(0);
}

} // namespace gallery

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: corvane-devices-gallery RESOURCES_DIR [PORT]\n");
        return 2;
    }
    // The port should lie between 0 and 65535, because the cast keeps only the low 16 bits: 70000
    // would become 4464.
    std::uint16_t port = argc > 2 ? std::uint16_t(std::atoi(argv[2])) : 0;
    return gallery::run(argv[1], port);
}
