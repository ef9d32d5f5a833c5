// A small program that opens pages in the web-page host through the front
// end, until the eForms, news and weblinks modules do: a list of pages, each
// opened in a host with its search, text size and actions buttons.
//
//   corvane-webhost-gallery RESOURCES_DIR DATA_DIR [--port P]
//
// It prints "front end at URL" and "transfer folder PATH" (where the actions
// menu saves PDF files), and runs until it is ended.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "SampleServer.h"
#include "app/theme/CRThemeManager.h"
#include "base/RunLoop.h"
#include "base/UserDefaults.h"
#include "core/services/CRPreferences.h"
#include "eforms/web/CRWebFormViewController.h"
#include "ui/Application.h"
#include "ui/BarButtonItem.h"
#include "ui/NavigationController.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"
#include "ui/frontend/FrontEnd.h"
#include "viewers/screens/CRViewerListController.h"
#include "web/FrameWebView.h"
#include "web/HeadlessBrowser.h"

namespace webhost {

using namespace corvane;
namespace fs = std::filesystem;

// Written by the signal handlers, polled by the main loop at the end of run.
std::atomic<bool> g_stop = false;

// Runs at every start and overwrites the pages, so changes made by hand in the data folder are
// lost. The pages are plain files with relative links, which is why each test case has a folder of
// its own.
void writePages(const fs::path& folder) {
    fs::create_directories(folder / "long");
    fs::create_directories(folder / "panels");
    {
        // The braces end the stream's life here, which closes the file before anything can load
        // it.
        std::ofstream out(folder / "long" / "index.html");
        out << "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Operations manual</title></head>"
               "<body><h1>Operations manual</h1><p><a href=\"second.html\">Next chapter</a></p>\n";
        // Sixty equal sections make the page long enough to scroll and give the search known
        // counts: "kilograms" occurs 60 times and "fuel" 120 times when case is ignored, twice in
        // each section. Changing the text changes these counts.
        for (int i = 1; i <= 60; ++i)
            out << "<h2>Section " << i
                << "</h2><p>Before each flight the crew checks the fuel, the weather and the "
                   "NOTAMs. Fuel figures are in kilograms.</p>\n";
        out << "</body></html>\n";
    }
    // The target of the relative link "Next chapter" in index.html, so the two must stay in one
    // folder. The temporary stream closes its file at the end of the statement.
    std::ofstream(folder / "long" / "second.html")
        << "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Second chapter</title></head>"
           "<body><h1>Second chapter</h1><p>The captain signs the load sheet.</p></body></html>\n";
    // The paragraph "answer" shows what the page's script got back, with the kind of dialog in
    // front: "confirm true" or "confirm false", "prompt 4200" if the suggested text is accepted,
    // "prompt null" if the prompt is cancelled. Until a dialog has been answered it reads "none".
    std::ofstream(folder / "panels" / "index.html")
        << "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Panels</title></head><body>"
           "<h1>Panels</h1><p>Fuel order form</p><button id=\"confirm\" "
           "onclick=\"document.getElementById('answer').textContent = "
           "'confirm ' + confirm('Send the fuel order?');\">Confirm</button>"
           "<button id=\"prompt\" onclick=\"var v = prompt('Fuel in kg?', '4200'); "
           "document.getElementById('answer').textContent = 'prompt ' + v;\">Prompt</button>"
           "<p id=\"answer\">none</p></body></html>\n";
    // A page that never stops asking.
    fs::create_directories(folder / "loop");
    // The click handler never returns, so the script stays busy from then on. It starts with a
    // click and not on loading, so the page can be shown first.
    std::ofstream(folder / "loop" / "index.html")
        << "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Alert loop</title></head><body>"
           "<h1>Alert loop</h1><p>Asks without end</p><button id=\"loop\" onclick=\"for (;;) alert('again');\">Start</button>"
           "</body></html>\n";
}

// Returns 1 when the front end or the sample server does not start, and 0 after a signal. The rows
// come last because they need the services, and these need both the front end and the browser.
int run(const std::string& resources, const fs::path& data, std::uint16_t port) {
    fs::create_directories(data);
    const CRContainerPaths paths((data / "container").string(), resources);
    // Made in advance because it is also the transfer folder that is printed for the tests and
    // handed to the web forms.
    fs::create_directories(paths.applicationDocumentsFolderPath());
    base::UserDefaults defaults((data / "defaults.plist").string());
    CRPreferences preferences(&defaults, paths, paths.openKeychain());
    auto themes = std::make_shared<CRThemeManager>(preferences, resources);
    themes->configureThemes();
    const char* asked = std::getenv("CORVANE_GALLERY_THEME");
    themes->setCurrentTheme(asked && std::string_view(asked) == "night" ? themes->nightTheme() : themes->dayTheme());

    const fs::path pages = data / "pages";
    // Done before the rows exist, so no tap can ask for a page that is not yet written.
    writePages(pages);

    auto scene = ui::Application::shared().connectScene();
    auto window = ui::Window::create(scene.get());
    window->setFrame(ui::Rect(0, 0, 1280, 900));
    auto list = std::make_shared<CRViewerListController>("Pages", "pages");
    auto navigation = std::make_shared<ui::NavigationController>(list);
    window->setRootViewController(navigation);
    window->makeKeyAndVisible();

    auto started = ui::frontend::FrontEnd::start({port, resources + "/frontend", {}});
    if (!started) {
        std::fprintf(stderr, "front end: %s\n", started.error().localizedDescription().c_str());
        return 1;
    }
    auto frontEnd = std::move(*started);

    // A frame prints through a view of the headless browser.
    web::HeadlessBrowser::Options browserOptions;
    browserOptions.containerRoot = paths.containerRoot();
    // Declared before host, whose function refers to it by reference, and kept until run returns,
    // since that function may be called at any time while the loop runs.
    web::HeadlessBrowser browser(browserOptions, base::RunLoop::main());
    web::FrameHost host{frontEnd->documents(), frontEnd->pageOrigins(), std::chrono::seconds(15),
                        paths.containerRoot(), [&browser] { return browser.makeWebView(); }};
    // Pages of other sites load through the app, which answers for them.
    host.framePort = frontEnd->framePort();
    // Both members have to be set by this point, as makeWebView below takes a copy of host and
    // later changes would not reach it. These are the front end's two ports; the sample server's
    // is left out, because it plays another site.
    host.ownLoopbackPorts = {frontEnd->port(), frontEnd->framePort()};

    // The sample server's test pages, as another site.
    fs::create_directories(data / "server");
    corvane::sampleserver::SampleServerOptions serverOptions;
    serverOptions.contentRoot = (data / "server").string();
    // A local of run, so it answers for as long as the "Remote panels" row can be tapped.
    corvane::sampleserver::SampleServer server(serverOptions);
    // Has to succeed before baseURL is read for the last row.
    if (auto running = server.start(); !running.ok()) {
        std::fprintf(stderr, "sample server: %s\n", running.error().localizedDescription().c_str());
        return 1;
    }

    CRWebFormServices services;
    services.themeManager = themes;
    // The copy of host still carries the reference to browser inside its function, so the services
    // must not be used after run has returned.
    services.makeWebView = [host](std::shared_ptr<ui::WebFrameView> frame) {
        return web::FrameWebView::make(std::move(frame), host, base::RunLoop::main());
    };
    services.setFolders(paths);
    // Set after setFolders, so that this value is the one that stands.
    services.transferFolder = paths.applicationDocumentsFolderPath();

    std::weak_ptr<ui::NavigationController> weakNavigation = navigation;
    // Works in two steps: the call takes a title and a page and returns the action that the row
    // keeps. The action copies both strings, since the parameters are gone by the time of a tap,
    // and makes a new form each time. file may be a path or, for the remote page, a URL.
    auto open = [services, weakNavigation](std::string title, std::string file) {
        return [services, weakNavigation, title, file] {
            auto nav = weakNavigation.lock();
            if (!nav) return;
            auto form = std::make_shared<CRWebFormViewController>(services);
            form->setTitle(title);
            form->setUrl(file);
            nav->pushViewController(form, true);
            // The result is dropped: the call is there for its effect, before the form is asked
            // for its buttons and told to load.
            form->view();
            form->navigationItem().setRightBarButtonItems(
                {form->shareButton(), form->textZoomButton(), form->searchButton()});
            form->load();
        };
    };
    // Two web views side by side, each a host of its own.
    auto sideBySide = [services, weakNavigation, pages] {
        auto nav = weakNavigation.lock();
        if (!nav) return;
        auto container = std::make_shared<ui::ViewController>();
        container->setTitle("Side by side");
        nav->pushViewController(container, true);
        // Read after the push and used for both halves. If the container has the window's 1280
        // points, the first form gets x 0 and the second x 640, each 640 wide. The frames are not
        // worked out again here if the size changes later.
        auto bounds = container->view()->bounds();
        int index = 0;
        // The order decides the sides: the long text is on the left, the panels on the right.
        for (auto file : {pages / "long" / "index.html", pages / "panels" / "index.html"}) {
            auto form = std::make_shared<CRWebFormViewController>(services);
            // addChild comes before the view is added and didMoveToParent after it, the usual
            // order for child controllers. The container must hold the form, as the local pointer
            // ends with each pass.
            container->addChild(form);
            form->view()->setFrame(
                ui::Rect(index * bounds.size.width / 2, 0, bounds.size.width / 2, bounds.size.height));
            container->view()->addSubview(form->view());
            form->didMoveToParent(container.get());
            form->setUrl(file.string());
            form->load();
            ++index;
        }
    };
    // Replaces the empty list that the window has shown so far. The addresses are put together
    // once, here, so the remote row keeps the base URL the server had at this moment.
    list->setRows(
        {CRViewerListController::Row::make("Side by side", "two web views", sideBySide),
         CRViewerListController::Row::make("Operations manual", "long text",
                                           open("Operations manual", (pages / "long" / "index.html").string())),
         CRViewerListController::Row::make("Panels", "alert, confirm and prompt",
                                           open("Panels", (pages / "panels" / "index.html").string())),
         CRViewerListController::Row::make("Alert loop", "a page that never stops asking",
                                           open("Alert loop", (pages / "loop" / "index.html").string())),
         CRViewerListController::Row::make("Remote panels", "alert, confirm and prompt of another site",
                                           open("Remote panels", server.baseURL() + "/testpages/panels.html"))});

    // Printed when the rows are in place, so a test that waits for these lines can tap at once.
    std::printf("front end at %s\n", frontEnd->url().c_str());
    std::printf("transfer folder %s\n", services.transferFolder.c_str());
    std::fflush(stdout);
    std::signal(SIGINT, [](int) { g_stop = true; });
    std::signal(SIGTERM, [](int) { g_stop = true; });
    while (!g_stop) base::RunLoop::main().runUntil([] { return g_stop.load(); }, base::Duration(3600));
    // The loop has ended, so no tap can ask for another view through the reference in host.
    browser.shutdown();
    return 0;
}

} // namespace webhost

int main(int argc, char** argv) {
    // Wrong usage returns 2, which tells it apart from a failed start, where run returns 1.
    if (argc < 3) {
        std::fprintf(stderr, "usage: corvane-webhost-gallery RESOURCES_DIR DATA_DIR [--port P]\n");
        return 2;
    }
    std::uint16_t port = 0;
    // Goes in pairs, so other options are passed over with their values and a last --port without
    // a number changes nothing. If --port is given twice, the later one counts.
    for (int i = 3; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--port") port = std::uint16_t(std::atoi(argv[i + 1]));
    return webhost::run(argv[1], argv[2], port);
}
