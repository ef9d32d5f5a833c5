// The peer chat in a browser, for the end-to-end tests: device A's chat
// screen on the page, device B a second store on the same in-memory network
// that the test scripts through standard input, with what B sees printed on
// standard output.
// Usage: corvane-chat-gallery RESOURCES_DIR [PORT]
// Input lines: "send TEXT" (B writes), "picture" (B sends a picture),
// "hostile" (B writes a set of hostile rooms and messages), "dump" (B prints
// its messages as "b: TEXT" lines).
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <unistd.h>

#include "app/theme/CRThemeManager.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/RunLoop.h"
#include "base/UserDefaults.h"
#include "core/services/CRContainerPaths.h"
#include "core/services/CRPreferences.h"
#include "docstore/MemoryNetwork.h"
#include "peersync/chat/model/CRDittoChatCollections.h"
#include "peersync/chat/screens/CRDittoChatView.h"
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
using docstore::Value;

// Prints one line and flushes it at once. Standard output is fully buffered when it goes to a
// pipe, so without the flush a test waiting for a line could wait until the buffer fills.
void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// One side of the chat with everything it owns. Members are destroyed in reverse order, so the
// chat manager goes before the defaults it holds a raw pointer to; keep chat declared last.
struct Device {
    std::shared_ptr<docstore::Store> store;
    std::unique_ptr<base::UserDefaults> defaults;
    std::unique_ptr<CRDittoChatDataManager> chat;
};

// Opens a store under root/name, starts its sync and builds the chat manager on top. It returns
// nullopt if the store does not open or sync does not start. A null chat manager is not caught
// here, so the caller has to check chat as well.
std::optional<Device> openDevice(const std::shared_ptr<docstore::MemoryNetwork>& net, const fs::path& root,
                                 const std::string& name) {
    docstore::Store::Options o;
    o.identity = {"corvane-chat-gallery", "gallery-key"};
    o.directory = root / name / "store";
    // The endpoint takes the device's name, and run() later links the two devices by these same
    // names, "a" and "b".
    o.transport = net->endpoint(name);
    auto s = docstore::Store::open(std::move(o));
    if (!s.ok()) return std::nullopt;
    Device d;
    d.store = std::shared_ptr<docstore::Store>(std::move(*s));
    if (!d.store->startSync().ok()) return std::nullopt;
    // The defaults live on the heap so that their address stays the same when the Device is moved
    // into the Gallery; the chat manager made below is given that address.
    d.defaults = std::make_unique<base::UserDefaults>((root / name / "defaults.plist").string());
    d.chat = CRDittoChatDataManager::make({d.defaults.get(), d.store, root / name / "tmp"});
    return d;
}

// The first screen: what a crew member opens the chat from.
class StartScreen : public ui::ViewController {
public:
    explicit StartScreen(std::function<void(ui::ViewController&)> open) : m_open(std::move(open)) {}
    const char* typeName() const override { return "StartScreen"; }
    // Builds a single button that hands this screen to m_open, which presents the chat from it.
    void viewDidLoad() override {
        setTitle("Crew chat");
        auto stack = std::make_shared<ui::StackView>();
        stack->setAxis(ui::LayoutAxis::Vertical);
        auto open = std::make_shared<ui::Button>();
        open->setTitleForState(base::localized("Open chat"));
        open->setAccessibilityIdentifier("start.chat");
        // The action is kept by a button inside this screen's own view, so a strong pointer here
        // would form a cycle and the screen would never be freed. The weak one also tells the
        // action whether this is still valid.
        std::weak_ptr<ui::ViewController> weak = weak_from_this();
        open->addAction(ui::ControlEvent::TouchUpInside, [this, weak](ui::Control&) {
            if (weak.lock()) m_open(*this);
        });
        stack->addArrangedSubview(open);
        view()->addSubview(stack);
    }

private:
    std::function<void(ui::ViewController&)> m_open;
};

// Set by the signal handlers and read by the run loop. It is atomic because a handler can
// interrupt the main thread at any point.
std::atomic<bool> g_stop = false;

// State shared by the page, the input commands and B's observer. Device a is driven from the
// browser and b through bModel. bModel is declared after the devices, so it is destroyed before
// the chat manager it was given by raw pointer.
struct Gallery {
    Device a, b;
    std::shared_ptr<CRDittoChatViewModel> bModel;
    // Both sides use this one room value: B's model is made with it in run(), and A's chat screen
    // gets it when the button is tapped.
    CRDittoChatRoom room = CRDittoChatRoom::publicRoom(std::nullopt, base::Date::now());
    // The chat screen receives the address of this member, so the Gallery has to outlive any chat
    // screen it opens.
    CRDittoChatKeyboardChangePublisher keyboard;
    fs::path root;

    // Writes straight to B's store, past the chat model, so documents the model would not produce
    // can be stored. The document is bound as :doc, but the collection name is joined into the
    // query text and must be a plain name. With the merge clause, repeating "hostile" updates the
    // same ids instead of failing. The result is printed later, from the main queue.
    void insert(const std::string& collection, Value::Map doc) {
        b.store->queries().execute("INSERT INTO " + collection + " DOCUMENTS (:doc) ON ID CONFLICT DO MERGE",
                                   {{"doc", doc}}, base::DispatchQueue::main(), [](auto r) {
                                       say(std::string("b wrote ") + (r.ok() ? "ok" : r.error().localizedDescription()));
                                   });
    }
    // Runs one input line on the main thread. The first space splits it: "send Hello there" gives
    // the command "send" and the rest "Hello there". An unknown command does nothing.
    void handle(const std::string& line) {
        const auto space = line.find(' ');
        const std::string command = line.substr(0, space);
        // The npos check matters because npos + 1 wraps to 0, and substr(0) would then return the
        // whole line: "dump" would get "dump" as its rest instead of an empty string.
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (command == "send") {
            // The model sends whatever its input text holds, so the text has to be set first.
            bModel->setInputText(rest);
            bModel->sendTextMessage();
        } else if (command == "picture") {
            // Three bytes per pixel, 1200 * 900 * 3 = 3,240,000 in all, with no padding between
            // rows.
            CRDittoChatPicture p{1200, 900, std::vector<std::uint8_t>(std::size_t(1200) * 900 * 3)};
            for (int y = 0; y < p.height; ++y)
                for (int x = 0; x < p.width; ++x) {
                    // Rows are stored one after another, so the pixel at x = 2, y = 1 starts at
                    // byte (1 * 1200 + 2) * 3 = 3606.
                    auto* px = &p.rgb[(std::size_t(y) * p.width + x) * 3];
                    // Red grows from left to right and green from top to bottom. Integer division
                    // keeps both within a byte: at x = 1199 red is 1199 * 255 / 1200 = 254.
                    px[0] = std::uint8_t(x * 255 / p.width);
                    px[1] = std::uint8_t(y * 255 / p.height);
                    px[2] = 160;
                }
            // The picture is moved into the model before the send, which takes no picture of its
            // own. The callback then prints whether it went out.
            bModel->setSelectedImage(std::move(p));
            bModel->sendImageMessage([](base::Result<void> r) { say(std::string("b picture ") + (r.ok() ? "sent" : "failed")); });
        } else if (command == "hostile") {
            const std::string messages = CRDittoChatCollections::kPublicMessagesId;
            insert("rooms", {{"_id", "h1"}, {"name", "Briefings"}, {"messagesId", "CorvaneBriefings"}});
            // This messagesId contains quotes, so it would change the meaning of any query that
            // joined it into its text unescaped.
            insert("rooms", {{"_id", "h2"}, {"name", "Quotes"}, {"messagesId", "a b' OR '1'='1"}});
            // One mebibyte of text in a single message. The printing code cuts each text to 200
            // bytes, so this message does not flood the output.
            insert(messages, {{"_id", "h3"}, {"createdOn", "2026-03-01 14:05:09 +0000"}, {"text", std::string(1024 * 1024, 'w')},
                              {"userId", "UnknownUserName"}});
            // Every field except the id has the wrong type: a number for the date, a map for the
            // text and an array for the user, so readers must cope with values that are not
            // strings.
            insert(messages, {{"_id", "h4"}, {"createdOn", 42}, {"text", Value::Map{{"x", 1}}}, {"userId", Value::Array{}}});
        } else if (command == "dump") {
            for (const auto& m : bModel->messagesWithUsers()) say("b: " + m.message.text.substr(0, 200));
            // Marks the end of the list, so a test can tell a complete dump, even an empty one,
            // from one still being printed.
            say("b: end");
        }
    }
};

// Sets up theme, network, devices, window and front end in that order, then serves the run loop
// until a signal comes. It returns 1 if the stores or the front end do not start.
int run(const std::string& resources, std::uint16_t port) {
    // The process id gives each run its own folder, so runs at the same time do not share stores
    // or defaults.
    auto scratch = fs::temp_directory_path() / ("corvane-chat-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    (void)base::setLocalizationTable(fs::path(resources) / "Localizable.strings");
    base::UserDefaults defaults((scratch / "defaults.plist").string());
    const CRContainerPaths paths((scratch / "container").string(), resources);
    CRPreferences preferences(&defaults, paths, paths.openKeychain());
    auto themes = std::make_shared<CRThemeManager>(preferences, resources);
    themes->configureThemes();
    const char* asked = std::getenv("CORVANE_GALLERY_THEME");
    // Only the exact value "night" selects the night theme; an unset variable or any other value
    // gives the day theme.
    themes->setCurrentTheme(asked && std::string_view(asked) == "night" ? themes->nightTheme() : themes->dayTheme());

    auto net = docstore::MemoryNetwork::make();
    net->setAutomatic(true);
    auto g = std::make_shared<Gallery>();
    g->root = scratch;
    auto a = openDevice(net, scratch, "a");
    auto b = openDevice(net, scratch, "b");
    // The chat managers are tested apart from the devices, because openDevice() returns a Device
    // even when its chat pointer is null.
    if (!a || !b || !a->chat || !b->chat) {
        std::fprintf(stderr, "stores did not open\n");
        return 1;
    }
    g->a = std::move(*a);
    g->b = std::move(*b);
    net->connect("a", "b");
    g->bModel = CRDittoChatViewModel::make({g->b.chat.get(), g->room, "Tablet B", nullptr,
                                            [](const base::Error& e) { say("b error " + e.localizedDescription()); }});
    // Hash of the texts printed last. The observer refers to this local directly, so it must not
    // be called once run() has returned.
    std::size_t lastSeen = 0;
    // Prints B's whole list again whenever its texts change. A notification that leaves the first
    // 200 bytes of every text alone prints nothing, so tests don't get repeats.
    auto bToken = g->bModel->addObserver([g, &lastSeen] {
        const auto& items = g->bModel->messagesWithUsers();
        std::string all;
        // The bar keeps message borders in the hash: "ab" and "c" give "ab|c|", while "a" and "bc"
        // give "a|bc|".
        for (const auto& m : items) all += m.message.text.substr(0, 200) + "|";
        if (std::hash<std::string>{}(all) == lastSeen) return;
        lastSeen = std::hash<std::string>{}(all);
        for (const auto& m : items)
            say("b sees " + m.message.text.substr(0, 200) + (m.message.isImageMessage() ? " [picture]" : ""));
    });

    auto scene = ui::Application::shared().connectScene();
    auto window = ui::Window::create(scene.get());
    window->setFrame(ui::Rect(0, 0, 1366, 1024));
    std::weak_ptr<Gallery> weakG = g;
    window->setRootViewController(std::make_shared<ui::NavigationController>(std::make_shared<StartScreen>(
        [weakG](ui::ViewController& from) {
            auto g = weakG.lock();
            if (!g) return;
            // Each tap makes a new chat screen over A's manager. The bubbles folder lies under the
            // scratch folder, so it goes with it at exit.
            auto chat = CRDittoChatView::make({g->a.chat.get(), g->room, "Tablet A", &g->keyboard, g->root / "a" / "bubbles"});
            from.presentViewController(chat, true);
        })));
    window->makeKeyAndVisible();

    auto started = ui::frontend::FrontEnd::start({port, resources + "/frontend", {}});
    if (!started) {
        std::fprintf(stderr, "front end: %s\n", started.error().localizedDescription().c_str());
        return 1;
    }
    auto frontEnd = std::move(*started);
    // Printed once the front end has started, so a test can wait for this line and read the
    // address from it.
    say("front end at " + frontEnd->url());
    // Reading blocks, so it has a thread of its own. Each line is posted to the main queue, which
    // keeps the model and the screens on one thread and the commands in order. At end of input the
    // thread ends, but the program keeps running.
    std::thread reader([weakG] {
        for (std::string line; std::getline(std::cin, line);)
            base::DispatchQueue::main().async([line, weakG] {
                if (auto g = weakG.lock()) g->handle(line);
            });
    });
    // Detached because the thread may sit in getline for good; joining it would hold up shutdown
    // until standard input closes.
    reader.detach();
    std::signal(SIGINT, [](int) { g_stop = true; });
    std::signal(SIGTERM, [](int) { g_stop = true; });
    while (!g_stop) base::RunLoop::main().runUntil([] { return g_stop.load(); }, base::Duration(3600));
    // With an error code, a failed removal is ignored instead of throwing on the way out.
    std::error_code ec;
    fs::remove_all(scratch, ec);
    // Ends the process without running destructors, while the reader may still be blocked on
    // std::cin. _Exit need not flush stdio buffers, but say() has already flushed each line.
    std::_Exit(0);
}

} // namespace gallery

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: corvane-chat-gallery RESOURCES_DIR [PORT]\n");
        return 2;
    }
    // Without a port, or with text that is not a number, this is 0. The address to use is the one
    // run() prints.
    std::uint16_t port = argc > 2 ? std::uint16_t(std::atoi(argv[2])) : 0;
    return gallery::run(argv[1], port);
}
