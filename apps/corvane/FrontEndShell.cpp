#include "FrontEndShell.h"

#include <atomic>
#include <csignal>
#include <cstdio>

#include "app/core/CRCorvaneAppCore.h"
#include "app/core/CRDeliveredNotificationsMirror.h"
#include "app/core/CRLocalNotificationCenter.h"
#include "app/core/CRNotificationDisplay.h"
#include "app/ui/CRUTCTimeView.h"
#include "base/NotificationCenter.h"
#include "base/RunLoop.h"
#include "base/Timer.h"
#include "core/screens/CRSettingsViewController.h"
#include "core/screens/CRUtilitiesUI.h"
#include "server/CRSessionNotifications.h"
#include "signin/screens/CRLoginViewController.h"
#include "ui/Application.h"
#include "ui/BarButtonItem.h"
#include "ui/Button.h"
#include "ui/Label.h"
#include "ui/NavigationController.h"
#include "ui/StackView.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"
#include "ui/frontend/FrontEnd.h"
#include "ui/frontend/PageSession.h"

namespace corvane {

namespace {

std::atomic<bool> g_stop = false;

// The delivered notifications in every page of the front end.
class FrontEndNotificationDisplay : public CRNotificationDisplay {
public:
    explicit FrontEndNotificationDisplay(ui::frontend::FrontEnd& frontEnd) : m_frontEnd(frontEnd) {}
    void showNotification(const CRLocalNotificationRequest& request) override {
        m_frontEnd.showNotification({request.identifier, request.title, request.body});
    }
    void removeNotification(const std::string& identifier) override { m_frontEnd.removeNotification(identifier); }

private:
    ui::frontend::FrontEnd& m_frontEnd;
};

// The first screen until the app core brings its own: who is signed in, and
// the ways to the account and the settings.
class HomeViewController : public ui::ViewController {
public:
    HomeViewController(CRSignInScreenContext context, std::shared_ptr<CRThemeManager> themes)
        : m_context(std::move(context)), m_themes(std::move(themes)) {}
    const char* typeName() const override { return "HomeViewController"; }
    void viewDidLoad() override {
        setTitle("Corvane");
        auto stack = std::make_shared<ui::StackView>();
        stack->setAxis(ui::LayoutAxis::Vertical);
        stack->setSpacing(12);
        m_user->setAccessibilityIdentifier("home.user");
        stack->addArrangedSubview(m_user);
        auto settings = std::make_shared<ui::Button>();
        settings->setTitleForState("Settings");
        settings->setAccessibilityIdentifier("home.settings");
        std::weak_ptr<ui::ViewController> weak = weak_from_this();
        settings->addAction(ui::ControlEvent::TouchUpInside,
                            [weak, preferences = &m_context.preferences(), themes = m_themes,
                             settingsFile = m_context.paths().bundleResourcesPath() + "/Settings.bundle/Root.plist"](
                                ui::Control&) {
            if (auto self = weak.lock())
                CRUtilitiesUI::showControllerAsFormSheetFromParentController(
                    std::make_shared<CRSettingsViewController>(preferences, themes, settingsFile), self.get());
        });
        stack->addArrangedSubview(settings);
        auto account = std::make_shared<ui::Button>();
        account->setTitleForState("Account");
        account->setAccessibilityIdentifier("home.account");
        account->addAction(ui::ControlEvent::TouchUpInside, [weak, context = m_context](ui::Control&) {
            CRLoginViewController::displayLogin(context, [weak](bool, bool) {
                if (auto self = std::static_pointer_cast<HomeViewController>(weak.lock())) self->update();
            });
        });
        stack->addArrangedSubview(account);
        // The shell's own screen stands outside the app's scenes and their
        // bars, so its clock runs a timer of its own.
        auto clock = CRUTCTimeView::make(nullptr);
        clock->setAccessibilityIdentifier("home.utc");
        stack->addArrangedSubview(clock);
        view()->addSubview(stack);
        // Sign-in and sign-out happen in screens presented over this one.
        auto updateOn = [&](auto name) {
            m_observations.push_back(
                base::NotificationCenter::defaultCenter().addObserver(name, nullptr, nullptr, [weak] {
                    if (auto self = std::static_pointer_cast<HomeViewController>(weak.lock())) self->update();
                }));
        };
        updateOn(kUserDidLoginNotification);
        updateOn(kUserDidLogoutNotification);
        update();
    }
    void viewWillAppear(bool) override { update(); }
    void update() {
        auto user = m_context.authentication().signedInUser();
        m_user->setText(user ? "Signed in as " + *user : "Not signed in");
    }

private:
    CRSignInScreenContext m_context;
    std::shared_ptr<CRThemeManager> m_themes;
    std::shared_ptr<ui::Label> m_user = std::make_shared<ui::Label>();
    std::vector<base::ObserverToken> m_observations;
};

// The screens a page's window starts with.
std::shared_ptr<ui::ViewController> makeRootScreen(const CRSignInScreenContext& signIn,
                                                   const std::shared_ptr<CRThemeManager>& themes,
                                                   std::shared_ptr<HomeViewController>* home = nullptr) {
    auto screen = std::make_shared<HomeViewController>(signIn, themes);
    if (home) *home = screen;
    return std::make_shared<ui::NavigationController>(screen);
}

// Hands each page its window: the main window to one page at a time (the
// first to come while no page shows it), and to every other page the main
// window of a new scene of the app, started in the page's own scene. The
// window handed out holds that scene's delegate, so closing the page ends it.
class PageWindows {
public:
    using SceneStarter = std::function<std::shared_ptr<void>(const std::shared_ptr<ui::WindowScene>&)>;
    PageWindows(std::shared_ptr<ui::Window> main, CRSignInScreenContext signIn, SceneStarter startScene,
                std::shared_ptr<CRThemeManager> themes)
        : m_main(std::move(main)), m_signIn(std::move(signIn)), m_startScene(std::move(startScene)),
          m_themes(std::move(themes)) {}
    std::shared_ptr<ui::Window> windowFor(const std::shared_ptr<ui::WindowScene>& scene) {
        if (m_mainShown.expired()) {
            // Handed out through a guard of its own: when the page lets go
            // of it (the page closed), the main window is free again.
            auto guard = std::make_shared<std::shared_ptr<ui::Window>>(m_main);
            std::shared_ptr<ui::Window> shown(guard, m_main.get());
            m_mainShown = shown;
            return shown;
        }
        if (m_startScene) {
            auto keep = m_startScene(scene);
            auto window = scene->keyWindow();
            if (!window && !scene->windows().empty()) window = scene->windows().front();
            if (window) {
                struct Held {
                    std::shared_ptr<void> scene;
                    std::shared_ptr<ui::Window> window;
                };
                auto held = std::make_shared<Held>(Held{std::move(keep), window});
                return std::shared_ptr<ui::Window>(held, window.get());
            }
        }
        auto window = ui::Window::create(scene.get());
        window->setFrame(ui::Rect(0, 0, 1024, 768));
        window->setRootViewController(makeRootScreen(m_signIn, m_themes));
        window->setHidden(false);
        return window;
    }

private:
    std::shared_ptr<ui::Window> m_main;
    std::weak_ptr<ui::Window> m_mainShown;
    CRSignInScreenContext m_signIn;
    SceneStarter m_startScene;
    std::shared_ptr<CRThemeManager> m_themes;
};

} // namespace

// Posts the life-cycle notifications as pages come and go.
class PageLifeCycle {
public:
    void update(int pages) {
        auto& center = base::NotificationCenter::defaultCenter();
        auto& app = ui::Application::shared();
        if (pages > 0 && !m_active) {
            m_active = true;
            if (m_inBackground) center.post(ui::Application::kWillEnterForegroundNotification);
            m_inBackground = false;
            app.setApplicationState(ui::ApplicationState::Active);
            center.post(ui::Application::kDidBecomeActiveNotification);
        } else if (pages == 0 && (m_active || !m_inBackground)) {
            m_active = false;
            m_inBackground = true;
            app.setApplicationState(ui::ApplicationState::Background);
            center.post(ui::Application::kDidEnterBackgroundNotification);
        }
    }

private:
    bool m_active = false;
    bool m_inBackground = false;
};

int runFrontEndShell(const FrontEndShellOptions& options, const CRSignInScreenContext& signIn) {
    auto scene = ui::Application::shared().connectScene();
    // The app's own start-up makes the main window in the scene; without one,
    // the shell's first screen is the main window.
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<void> firstScene;
    if (options.startScene) {
        firstScene = options.startScene(scene);
        window = scene->keyWindow();
        if (!window && !scene->windows().empty()) window = scene->windows().front();
    }
    if (!window) {
        window = ui::Window::create(scene.get());
        window->setFrame(ui::Rect(0, 0, 1024, 768));
        std::shared_ptr<HomeViewController> home;
        window->setRootViewController(makeRootScreen(signIn, options.themeManager, &home));
        window->makeKeyAndVisible();
        if (!signIn.authentication().signedInUser())
            CRLoginViewController::displayLogin(signIn, [weak = std::weak_ptr(home)](bool, bool) {
                if (auto h = weak.lock()) h->update();
            });
    }

    ui::frontend::FrontEndOptions frontEndOptions;
    frontEndOptions.port = options.port;
    frontEndOptions.assetsDirectory = options.assets;
    frontEndOptions.documents = options.documents;
    frontEndOptions.downloads = options.downloads;
    frontEndOptions.uploads = options.uploads;
    if (options.maxConnections) frontEndOptions.maxConnections = *options.maxConnections;
    if (options.maxPages) frontEndOptions.maxPages = *options.maxPages;
    auto pageWindows = std::make_shared<PageWindows>(window, signIn, options.startScene, options.themeManager);
    frontEndOptions.connectScene = [pageWindows](const std::shared_ptr<ui::WindowScene>& pageScene) {
        return pageWindows->windowFor(pageScene);
    };
    if (options.notifications)
        frontEndOptions.notificationDismissed = CRDeliveredNotificationsMirror::dismissHandler(options.notifications);
    auto started = ui::frontend::FrontEnd::start(std::move(frontEndOptions));
    if (!started) {
        std::fprintf(stderr, "front end: %s\n", started.error().localizedDescription().c_str());
        return 1;
    }
    auto frontEnd = std::move(*started);
    if (options.frontEndStarted) options.frontEndStarted(frontEnd->pageOrigins());
    if (options.frontEndPortsKnown) options.frontEndPortsKnown(frontEnd->port(), frontEnd->framePort());
    struct PagesKnown {
        const std::function<void(std::function<int()>)>& tell;
        ~PagesKnown() {
            if (tell) tell(nullptr);
        }
    } pagesKnown{options.frontEndPagesKnown};
    if (options.frontEndPagesKnown)
        options.frontEndPagesKnown([shown = frontEnd.get()] { return shown->connectedPages(); });
    FrontEndNotificationDisplay noticeDisplay(*frontEnd);
    // Web addresses the app opens outside itself (a weblink meant for the
    // browser, an app's install page) go to a new tab of the person's
    // browser; other kinds stay unopenable, as before. The hook goes before
    // the front end does.
    auto* opener = frontEnd.get();
    ui::Application::shared().setOpenURLHandler(
        [opener](const base::URL& url) { return opener->openInNewTab(url.absoluteString()); },
        [](const base::URL& url) { return ui::frontend::PageSession::canOpenInNewTab(url.absoluteString()); });
    struct OpenerReset {
        ~OpenerReset() { ui::Application::shared().setOpenURLHandler(nullptr); }
    } openerReset;
    std::unique_ptr<CRDeliveredNotificationsMirror> notices;
    if (options.notifications)
        notices = std::make_unique<CRDeliveredNotificationsMirror>(options.notifications, noticeDisplay);
    // Whoever reads the address may end the app at once; it must still end
    // in order (its browser and profile go with it), so the handlers come first.
    std::signal(SIGINT, [](int) { g_stop = true; });
    std::signal(SIGTERM, [](int) { g_stop = true; });
    std::printf("front end at %s\n", frontEnd->url().c_str());
    std::fflush(stdout);
    if (options.exitAfterStart) return 0;

    PageLifeCycle lifeCycle;
    auto* shown = frontEnd.get();
    auto pagesWatch = base::Timer::schedule(base::Duration(1.0), true,
                                            [&lifeCycle, shown](base::Timer&) { lifeCycle.update(shown->connectedPages()); });
    while (!g_stop) base::RunLoop::main().runUntil([] { return g_stop.load(); }, base::Duration(3600));
    std::printf("front end stopped\n");
    return 0;
}

} // namespace corvane
