// Favdock: the favourites widget beside the app. It reads the favourites
// from the app's store (read-only) and draws them on a page of its own,
// served on 127.0.0.1 behind a token like the app's; a tap hands the
// favourite's link to the running app through the app's link route.
//
// Usage: CORVANE_APP_URL=URL corvane-favdock --group DIR --resources DIR [--port N]
//   --group          the app-group container the app keeps its store in
//   --resources      the app's resources (the page is drawn from "frontend")
//   CORVANE_APP_URL  the app's page address with its token
//                    ("http://127.0.0.1:P/?token=T"), from the environment so
//                    that the token shows in no process list; without it a
//                    tap opens nothing
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Favdock/CoreDataStack.h"
#include "Favdock/TodayViewController.h"
#include "base/RunLoop.h"
#include "base/Timer.h"
#include "base/URL.h"
#include "base/URLCharacterSet.h"
#include "ui/Application.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"
#include "ui/frontend/FrontEnd.h"

namespace {

std::atomic<bool> g_stop{false};

// How often the widget's host asks it to read the store again.
constexpr double kUpdateSeconds = 2.0;

// Only the app's own page on this machine takes the widget's links.
bool isLocalAppPage(const std::string& text) {
    auto url = base::URL::fromString(text);
    if (!url || url->scheme() != std::optional<std::string>("http")) return false;
    auto host = url->host().value_or("");
    return host == "127.0.0.1" || host == "localhost";
}

int usage() {
    std::fprintf(stderr, "usage: [CORVANE_APP_URL=URL] corvane-favdock --group DIR --resources DIR [--port N]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string group, resources, appURL;
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (arg == "--group" && (v = value())) group = v;
        else if (arg == "--resources" && (v = value())) resources = v;
        else if (arg == "--port" && (v = value())) port = std::atoi(v);
        else return usage();
    }
    if (resources.empty() || port < 0 || port > 65535) return usage();
    if (const char* fromEnvironment = std::getenv("CORVANE_APP_URL")) appURL = fromEnvironment;
    if (!appURL.empty() && !isLocalAppPage(appURL)) {
        std::fprintf(stderr, "CORVANE_APP_URL must be the app's page on this machine\n");
        return 2;
    }

    auto& app = ui::Application::shared();
    (void)app;
    corvane::CoreDataStack stack("datastoreModel", group);
    std::unique_ptr<ui::frontend::FrontEnd> frontEnd;
    corvane::TodayViewController::Services services;
    services.fetchFavorites = [&stack] {
        auto context = stack.managedContext();
        return context ? corvane::fetchWidgetFavorites(*context) : std::vector<corvane::WidgetFavorite>{};
    };
    services.openURL = [&frontEnd, appURL](const std::string& link) {
        if (appURL.empty() || !frontEnd) return;
        // The app's page takes a link it was opened with and hands it to the app.
        std::string page = appURL;
        page.append(page.find('?') == std::string::npos ? "?open=" : "&open=");
        page.append(base::percentEncode(link, base::URLCharacterSet::queryItemAllowed()));
        frontEnd->openInNewTab(page);
    };
    auto widget = std::make_shared<corvane::TodayViewController>(services);

    auto scene = ui::Application::shared().connectScene();
    auto window = ui::Window::create(scene.get());
    window->setFrame(ui::Rect(0, 0, 420, 200));
    window->setRootViewController(widget);
    window->makeKeyAndVisible();

    ui::frontend::FrontEndOptions options;
    options.port = static_cast<std::uint16_t>(port);
    options.assetsDirectory = resources + "/frontend";
    options.maxPages = 4;
    // The widget shows no document: its page starts without the PDF viewer.
    options.preloadPdfViewer = false;
    auto started = ui::frontend::FrontEnd::start(std::move(options));
    if (!started) {
        std::fprintf(stderr, "front end: %s\n", started.error().localizedDescription().c_str());
        return 1;
    }
    frontEnd = std::move(*started);
    std::weak_ptr<corvane::TodayViewController> weak = widget;
    auto updates = base::Timer::schedule(base::Duration(kUpdateSeconds), true, [weak](base::Timer&) {
        if (auto shown = weak.lock()) shown->widgetPerformUpdate();
    });
    std::signal(SIGINT, [](int) { g_stop = true; });
    std::signal(SIGTERM, [](int) { g_stop = true; });
    std::printf("widget at %s\n", frontEnd->url().c_str());
    std::fflush(stdout);
    while (!g_stop) base::RunLoop::main().runUntil([] { return g_stop.load(); }, base::Duration(3600));
    updates.reset();
    frontEnd.reset();
    return 0;
}
