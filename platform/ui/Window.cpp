#include "ui/Window.h"

#include <array>
#include <vector>

#include "ui/Application.h"
#include "ui/MainThread.h"
#include "ui/ViewController.h"
#include "ui/WindowScene.h"

namespace ui {

Window::Window() : View(Application::shared().screen().bounds()) {
    View::setHidden(true);
    m_traits = Application::shared().defaultTraitCollection();
}

Window::~Window() {
    if (m_scene) m_scene->remove(this);
}

std::shared_ptr<Window> Window::create(WindowScene* scene) {
    auto window = std::make_shared<Window>();
    window->setWindowScene(scene);
    return window;
}

void Window::setWindowScene(WindowScene* scene) {
    if (m_scene == scene) return;
    if (m_scene) m_scene->remove(this);
    m_scene = scene;
    if (m_scene) m_scene->add(std::static_pointer_cast<Window>(shared_from_this()));
}

void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
    setNeedsWindowRedraw();
    checkMainThread("Window::setRootViewController");
    if (controller == m_root) return;
    auto old = m_root;
    bool visible = !isHidden();
    if (visible && old) old->beginAppearanceTransition(false, false);
    if (visible && controller) controller->beginAppearanceTransition(true, false);
    m_root = controller;
    if (old && old->viewIfLoaded() && old->viewIfLoaded()->superview() == this) old->viewIfLoaded()->removeFromSuperview();
    if (controller) {
        auto view = controller->view();
        view->setFrame(bounds());
        insertSubviewAtIndex(view, 0);
    }
    if (visible && old) old->endAppearanceTransition();
    if (visible && controller) controller->endAppearanceTransition();
}

void Window::didChangeSize() {
    if (m_root && m_root->viewIfLoaded() && m_root->viewIfLoaded()->superview() == this)
        m_root->viewIfLoaded()->setFrame(bounds());
    // A view laid on the window to cover it (a cover over the content) was
    // sized to the window as it was then: it keeps covering the whole at the
    // new size, where it would leave the grown part of the window in sight.
    const auto laid = subviews();
    for (const auto& view : laid)
        if (view->coversWindow()) view->setFrame(bounds());
}

void Window::makeKeyAndVisible() {
    makeKey();
    setHidden(false);
}

void Window::makeKey() {
    checkMainThread("Window::makeKey");
    Application::shared().windowBecameKey(std::static_pointer_cast<Window>(shared_from_this()));
}

bool Window::isKeyWindow() const { return Application::shared().keyWindow().get() == this; }

void Window::setHidden(bool hidden) {
    checkMainThread("Window::setHidden");
    if (hidden == isHidden()) return;
    View::setHidden(hidden);
    if (hidden) Application::shared().windowResignedKey(*this);
    // The screens standing in the window appear or disappear with it.
    std::vector<std::shared_ptr<ViewController>> shown;
    for (auto& sub : subviews())
        if (auto* vc = sub->owningViewController()) shown.push_back(vc->shared_from_this());
    for (auto& vc : shown) vc->beginAppearanceTransition(!hidden, false);
    for (auto& vc : shown) vc->endAppearanceTransition();
    // Told once the window and its screens stand in sight, so that whoever
    // lays a view over it lays it above them.
    if (!hidden)
        if (auto self = std::static_pointer_cast<Window>(weak_from_this().lock()))
            Application::shared().windowDidShow(self);
}

void Window::setTraitCollection(TraitCollection traits) {
    m_deviceStyle = traits.userInterfaceStyle;
    if (m_overrideStyle != UserInterfaceStyle::Unspecified) traits.userInterfaceStyle = m_overrideStyle;
    setNeedsWindowRedraw();
    if (traits == m_traits) return;
    TraitCollection previous = m_traits;
    m_traits = traits;
    std::vector<std::shared_ptr<ViewController>> shown;
    if (m_root) shown.push_back(m_root);
    // Presented screens are reached through their presenters.
    for (auto& vc : shown) vc->propagateTraitChange(previous);
}

void Window::setOverrideUserInterfaceStyle(UserInterfaceStyle style) {
    // What the device said last is kept, to come back to when the app lets go.
    auto device = m_overrideStyle == UserInterfaceStyle::Unspecified ? m_traits.userInterfaceStyle : m_deviceStyle;
    m_overrideStyle = style;
    TraitCollection traits = m_traits;
    traits.userInterfaceStyle = device;
    setTraitCollection(traits);
}

std::uint64_t Window::addChangeObserver(ChangeObserver observer) {
    std::uint64_t token = m_nextObserver++;
    m_changeObservers.emplace(token, std::move(observer));
    return token;
}

void Window::removeChangeObserver(std::uint64_t token) { m_changeObservers.erase(token); }

void Window::viewDidChange(View& view, bool structural) {
    ++m_changeCount;
    if (m_changeObservers.empty()) return;
    // An observer may remove itself (or another) while it is told, so each
    // is found again by its token. Every setter of every view in the window
    // comes here, and a window has an observer or two (its pages): their
    // tokens are noted without an allocation when they are few.
    constexpr std::size_t kFew = 4;
    std::array<std::uint64_t, kFew> few{};
    std::vector<std::uint64_t> many;
    std::size_t count = 0;
    if (m_changeObservers.size() <= kFew) {
        for (auto& [token, observer] : m_changeObservers) few[count++] = token;
    } else {
        many.reserve(m_changeObservers.size());
        for (auto& [token, observer] : m_changeObservers) many.push_back(token);
        count = many.size();
    }
    const std::uint64_t* tokens = many.empty() ? few.data() : many.data();
    for (std::size_t i = 0; i < count; ++i)
        if (auto it = m_changeObservers.find(tokens[i]); it != m_changeObservers.end()) {
            auto observer = it->second;
            observer(view, structural);
        }
}

} // namespace ui
