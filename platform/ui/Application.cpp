/*
 * Keeps the process-wide list of scenes, works out which window is key, and routes URLs either to
 * the app itself or to an outside hook. The scenes are owned here, while the key window is held
 * weakly and so never kept alive by this object. openURL first asks isAppURLScheme: the app's own
 * schemes go to m_appURLHandler on a later turn of the main loop, the others to m_openURLHandler
 * at once. In both cases the completion runs from the main loop, not inside the call.
 */
#include "ui/Application.h"

#include <algorithm>

#include "ui/MainThread.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"

namespace ui {

Application& Application::shared() {
    static Application app;
    return app;
}

std::shared_ptr<WindowScene> Application::connectScene() {
    checkMainThread("Application::connectScene");
    auto scene = std::make_shared<WindowScene>();
    m_scenes.push_back(scene);
    return scene;
}

void Application::disconnectScene(const WindowScene& scene) {
    m_scenes.erase(std::remove_if(m_scenes.begin(), m_scenes.end(), [&](auto& s) { return s.get() == &scene; }),
                   m_scenes.end());
}

std::vector<std::shared_ptr<Window>> Application::windows() const {
    std::vector<std::shared_ptr<Window>> out;
    for (auto& scene : m_scenes)
        for (auto& w : scene->windows()) out.push_back(w);
    // The sort is stable, so windows of equal level keep the order of their scenes and, within a
    // scene, their own order. windowResignedKey relies on this order when it looks for a
    // successor.
    std::stable_sort(out.begin(), out.end(), [](auto& a, auto& b) { return a->windowLevel() < b->windowLevel(); });
    return out;
}

TraitCollection Application::defaultTraitCollection() const {
    TraitCollection traits;
    Rect b = screen().bounds();
    // The shorter side decides, so turning the device does not change its kind. A 390 x 844 screen
    // is a phone, compact in width and regular in height; turned to 844 x 390 it is compact both
    // ways. At 768 x 1024 it is a pad, regular both ways.
    bool phone = std::min(b.width(), b.height()) < 600;
    traits.userInterfaceIdiom = phone ? UserInterfaceIdiom::Phone : UserInterfaceIdiom::Pad;
    traits.horizontalSizeClass = phone ? SizeClass::Compact : SizeClass::Regular;
    traits.verticalSizeClass = phone && b.width() > b.height() ? SizeClass::Compact : SizeClass::Regular;
    traits.displayScale = screen().scale();
    return traits;
}

namespace {

// Changes the ASCII letters only, so the result does not depend on the locale.
std::string lowered(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace

bool Application::canOpenURL(const base::URL& url) const {
    // For the app's own schemes only the presence of a handler counts; m_canOpenURL is not asked.
    if (isAppURLScheme(url.scheme().value_or(""))) return static_cast<bool>(m_appURLHandler);
    if (m_openURLHandler && m_canOpenURL) return m_canOpenURL(url);
    return static_cast<bool>(m_openURLHandler);
}

void Application::openURL(const base::URL& url, std::function<void(bool)> completion, const WindowScene* from) {
    checkMainThread("Application::openURL");
    if (isAppURLScheme(url.scheme().value_or(""))) {
        std::weak_ptr<WindowScene> scene;
        // `from` is only compared with the connected scenes, never dereferenced. A null or already
        // disconnected scene leaves `scene` empty, and the handler then gets a null pointer.
        for (const auto& connected : m_scenes)
            if (connected.get() == from) scene = connected;
        // Handed over later, never from inside the caller's own turn; the
        // scene may have gone meanwhile.
        postToMainLoop([handler = m_appURLHandler, url, scene, completion = std::move(completion)] {
            const bool opened = handler && handler(url, scene.lock());
            if (completion) completion(opened);
        });
        return;
    }
    // The hook runs inside this call; only its result is put off to the main loop. A hook set
    // without a canOpen test is tried with every URL.
    bool opened = m_openURLHandler && (!m_canOpenURL || m_canOpenURL(url)) && m_openURLHandler(url);
    if (completion) postToMainLoop([completion = std::move(completion), opened] { completion(opened); });
}

void Application::setAppURLHandler(std::vector<std::string> schemes, AppURLHandler handler) {
    for (auto& scheme : schemes) scheme = lowered(std::move(scheme));
    // A URL without a scheme is looked up as "", which must never count as the app's own.
    std::erase_if(schemes, [](const std::string& scheme) { return scheme.empty(); });
    m_appURLSchemes = std::move(schemes);
    m_appURLHandler = nullptr;
    // Wrapped to fit the scene-aware type, dropping the scene, so that openURL has a single kind
    // of handler to call. A null handler stays null instead of becoming a wrapper that looks
    // callable.
    if (handler)
        m_appURLHandler = [handler = std::move(handler)](const base::URL& url, const std::shared_ptr<WindowScene>&) {
            return handler(url);
        };
}

void Application::setSceneAppURLHandler(std::vector<std::string> schemes, SceneAppURLHandler handler) {
    // Stores the cleaned schemes and clears the old handler; the scene-aware one then goes in
    // unwrapped.
    setAppURLHandler(std::move(schemes), nullptr);
    m_appURLHandler = std::move(handler);
}

bool Application::isAppURLScheme(const std::string& scheme) const {
    if (scheme.empty()) return false;
    const auto wanted = lowered(scheme);
    return std::find(m_appURLSchemes.begin(), m_appURLSchemes.end(), wanted) != m_appURLSchemes.end();
}

base::ObserverToken Application::addWindowShownObserver(WindowShownObserver observer) {
    checkMainThread("Application::addWindowShownObserver");
    return m_windowShown.add(std::move(observer));
}

void Application::windowDidShow(const std::shared_ptr<Window>& window) { m_windowShown.notify(window); }

void Application::windowBecameKey(const std::shared_ptr<Window>& window) { m_keyWindow = window; }

void Application::windowResignedKey(const Window& window) {
    // A window that is not the key window changes nothing by resigning.
    if (m_keyWindow.lock().get() != &window) return;
    m_keyWindow.reset();
    // The highest visible window left takes over, as when an alert window goes away.
    auto all = windows();
    // windows() runs from lowest to highest, so this walks down from the top; among equal levels
    // the last one listed wins. If no visible window is left, there is no key window.
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (it->get() != &window && !(*it)->isHidden()) {
            m_keyWindow = *it;
            return;
        }
}

void Application::resetForTests() {
    m_scenes.clear();
    m_keyWindow.reset();
    m_openURLHandler = nullptr;
    m_canOpenURL = nullptr;
    m_appURLSchemes.clear();
    m_appURLHandler = nullptr;
    m_badge = 0;
    m_idleTimerDisabled = false;
    m_state = ApplicationState::Active;
    m_systemVersion = "18.0";
    m_idiom = UserInterfaceIdiom::Pad;
}

bool Application::isSystemVersionAtLeast(int major, int minor) const {
    // "18", "18.1", "17.5.1": the leading numbers; anything unreadable counts as 0.
    int parts[2] = {0, 0};
    size_t at = 0;
    // Reads at most two numbers: "17.5.1" gives 17 and 5, and "18" gives 18 and 0.
    for (int& part : parts) {
        size_t start = at;
        // Six digits at most keep the number within int. A longer run of digits then meets a digit
        // where a dot is expected, and reading stops.
        while (at < m_systemVersion.size() && at - start < 6 && m_systemVersion[at] >= '0' && m_systemVersion[at] <= '9')
            part = part * 10 + (m_systemVersion[at++] - '0');
        if (at >= m_systemVersion.size() || m_systemVersion[at] != '.') break;
        ++at;
    }
    // The minor number matters only when the majors are equal: 18.0 passes for 17.5, while 17.5
    // fails for 17.6.
    return parts[0] != major ? parts[0] > major : parts[1] >= minor;
}

} // namespace ui
