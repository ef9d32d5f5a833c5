#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/NotificationName.h"
#include "base/ObserverList.h"
#include "base/URL.h"
#include "ui/Screen.h"
#include "ui/TraitCollection.h"

namespace ui {

class Window;
class WindowScene;

enum class ApplicationState { Active, Inactive, Background };

// The process's application object: scenes and their windows, the key window,
// outward URL opening, the icon badge and the idle timer.
class Application {
public:
    // The application's life cycle, posted on the default notification centre
    // by whoever runs the app (its shell follows the front end's pages).
    static constexpr base::NotificationName<void> kDidBecomeActiveNotification{"UIApplicationDidBecomeActiveNotification"};
    static constexpr base::NotificationName<void> kWillEnterForegroundNotification{"UIApplicationWillEnterForegroundNotification"};
    static constexpr base::NotificationName<void> kDidEnterBackgroundNotification{"UIApplicationDidEnterBackgroundNotification"};

    static Application& shared();

    // Scenes.
    std::shared_ptr<WindowScene> connectScene();
    void disconnectScene(const WindowScene& scene);
    const std::vector<std::shared_ptr<WindowScene>>& connectedScenes() const { return m_scenes; }

    // All live windows of all scenes, lowest level first.
    std::vector<std::shared_ptr<Window>> windows() const;
    std::shared_ptr<Window> keyWindow() const { return m_keyWindow.lock(); }
    // Told of each window that comes into sight (every window is made
    // hidden: a page's own, an alert's), at once, from inside the call that
    // shows it and before any page draws it, so that what must stand over
    // every window (the device owner's cover) is on it from its first
    // sight. The observer may add views to the window; the token ends it.
    using WindowShownObserver = std::function<void(const std::shared_ptr<Window>& window)>;
    base::ObserverToken addWindowShownObserver(WindowShownObserver observer);

    Screen& screen() const { return Screen::main(); }
    // The system version the app runs on ("18.0" here, so the newer screens
    // are used; a shell may claim an older one to show the older forms) and
    // the device's kind.
    const std::string& systemVersion() const { return m_systemVersion; }
    void setSystemVersion(std::string version) { m_systemVersion = std::move(version); }
    // Whether the system version is at least `major`.`minor`.
    bool isSystemVersionAtLeast(int major, int minor = 0) const;
    UserInterfaceIdiom userInterfaceIdiom() const { return m_idiom; }
    void setUserInterfaceIdiom(UserInterfaceIdiom idiom) { m_idiom = idiom; }
    // The traits a window starts with, from the screen's form factor.
    TraitCollection defaultTraitCollection() const;

    // Opening a URL outside the app (the system's settings page, a browser, a
    // mail client) goes through this hook; without one nothing can be opened.
    using OpenURLHandler = std::function<bool(const base::URL& url)>;
    void setOpenURLHandler(OpenURLHandler handler) {
        m_openURLHandler = std::move(handler);
        m_canOpenURL = nullptr;
    }
    // The same, for a hook that opens only some URLs (a page's new tab takes
    // web addresses only): canOpenURL asks `canOpen`, so that a caller with
    // another way out (a mail link) still takes it.
    using CanOpenURL = std::function<bool(const base::URL& url)>;
    void setOpenURLHandler(OpenURLHandler handler, CanOpenURL canOpen) {
        m_openURLHandler = std::move(handler);
        m_canOpenURL = std::move(canOpen);
    }
    bool canOpenURL(const base::URL& url) const;
    // The completion gets whether the URL was opened, on the next turn of the main loop.
    // A URL of a scheme the app declares as its own goes to the app instead,
    // with the scene that handed it over (`from`: a page's scene, or the one
    // whose window shows the web view that followed the link), if any.
    void openURL(const base::URL& url, std::function<void(bool)> completion = {}, const WindowScene* from = nullptr);

    // The URL schemes the app declares as its own (compared without regard
    // to case) and who takes their URLs: whoever opens such a URL, the app
    // itself or a page that shows it, hands it to the app on the next turn
    // of the main loop, as the system would.
    using AppURLHandler = std::function<bool(const base::URL& url)>;
    void setAppURLHandler(std::vector<std::string> schemes, AppURLHandler handler);
    // The same, told the scene the URL came from (none when no scene handed
    // it over, or when that scene is gone by the time it is handed on).
    using SceneAppURLHandler = std::function<bool(const base::URL& url, const std::shared_ptr<WindowScene>& scene)>;
    void setSceneAppURLHandler(std::vector<std::string> schemes, SceneAppURLHandler handler);
    bool isAppURLScheme(const std::string& scheme) const;

    long applicationIconBadgeNumber() const { return m_badge; }
    void setApplicationIconBadgeNumber(long number) { m_badge = number < 0 ? 0 : number; }
    bool isIdleTimerDisabled() const { return m_idleTimerDisabled; }
    void setIdleTimerDisabled(bool disabled) { m_idleTimerDisabled = disabled; }
    ApplicationState applicationState() const { return m_state; }
    void setApplicationState(ApplicationState state) { m_state = state; }

    // Drops all scenes, windows and hooks (tests start from a clean application).
    void resetForTests();

private:
    friend class Window;
    void windowBecameKey(const std::shared_ptr<Window>& window);
    void windowResignedKey(const Window& window);
    void windowDidShow(const std::shared_ptr<Window>& window);

    std::vector<std::shared_ptr<WindowScene>> m_scenes;
    std::weak_ptr<Window> m_keyWindow;
    base::ObserverList<const std::shared_ptr<Window>&> m_windowShown;
    OpenURLHandler m_openURLHandler;
    CanOpenURL m_canOpenURL;
    std::vector<std::string> m_appURLSchemes;
    SceneAppURLHandler m_appURLHandler;
    long m_badge = 0;
    bool m_idleTimerDisabled = false;
    ApplicationState m_state = ApplicationState::Active;
    std::string m_systemVersion = "18.0";
    UserInterfaceIdiom m_idiom = UserInterfaceIdiom::Pad;
};

} // namespace ui
