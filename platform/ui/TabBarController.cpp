#include "ui/TabBarController.h"

#include <algorithm>

#include "ui/MainThread.h"
#include "ui/TabBarItem.h"

namespace ui {

namespace {
constexpr double kTabBarHeight = 50;
}

TabBarController::TabBarController() {
    m_tabBar = std::make_shared<TabBar>();
    m_tabBar->m_controller = this;
}

TabBarController::~TabBarController() { m_tabBar->m_controller = nullptr; }

void TabBarController::loadView() {
    ViewController::loadView();
    auto root = viewIfLoaded();
    Rect b = root->bounds();
    m_content = std::make_shared<View>(Rect(0, 0, b.width(), b.height() - kTabBarHeight));
    m_tabBar->setFrame(Rect(0, b.height() - kTabBarHeight, b.width(), kTabBarHeight));
    root->addSubview(m_content);
    root->addSubview(m_tabBar);
    showSelected(nullptr);
}

void TabBarController::setViewControllers(Controllers controllers, bool) {
    checkMainThread("TabBarController::setViewControllers");
    auto self = shared_from_this();
    for (auto& vc : controllers)
        if (!vc || (vc->parent() && vc->parent() != this) || vc->presentingViewController()) {
            warn("refused tabs with an empty screen or one that has another parent");
            return;
        }
    ViewController* oldSelected = selectedViewController();
    std::shared_ptr<ViewController> keepOld = oldSelected ? oldSelected->shared_from_this() : nullptr;
    Controllers old = m_tabs;
    for (auto& vc : old)
        if (std::find(controllers.begin(), controllers.end(), vc) == controllers.end()) vc->willMoveToParent(nullptr);
    m_tabs = std::move(controllers);
    for (auto& vc : m_tabs)
        if (vc->parent() != this) addChild(vc);
    if (m_tabs.empty()) m_selected = -1;
    else if (m_selected < 0 || m_selected >= int(m_tabs.size())) m_selected = 0;
    showSelected(oldSelected);
    for (auto& vc : old)
        if (std::find(m_tabs.begin(), m_tabs.end(), vc) == m_tabs.end()) vc->removeFromParent();
    for (auto& vc : m_tabs)
        if (std::find(old.begin(), old.end(), vc) == old.end()) vc->didMoveToParent(this);
}

ViewController* TabBarController::selectedViewController() const {
    return m_selected >= 0 && m_selected < int(m_tabs.size()) ? m_tabs[size_t(m_selected)].get() : nullptr;
}

void TabBarController::setSelectedIndex(int index) {
    checkMainThread("TabBarController::setSelectedIndex");
    if (index < 0 || index >= int(m_tabs.size())) {
        warn("ignored tab index " + std::to_string(index) + " of " + std::to_string(m_tabs.size()) + " tabs");
        return;
    }
    if (index == m_selected) return;
    ViewController* old = selectedViewController();
    m_selected = index;
    showSelected(old);
}

void TabBarController::setSelectedViewController(const ViewController& controller) {
    auto it = std::find_if(m_tabs.begin(), m_tabs.end(), [&](auto& vc) { return vc.get() == &controller; });
    if (it != m_tabs.end()) setSelectedIndex(int(it - m_tabs.begin()));
}

bool TabBarController::selectTabByUser(int index) {
    if (index < 0 || index >= int(m_tabs.size())) return false;
    auto target = m_tabs[size_t(index)];
    auto d = delegate();
    if (d && !d->tabBarControllerShouldSelectViewController(*this, *target)) return false;
    setSelectedIndex(index);
    if (d) d->tabBarControllerDidSelectViewController(*this, *target);
    return true;
}

void TabBarController::showSelected(ViewController* oldSelected) {
    if (isViewLoaded()) view()->setNeedsWindowRedraw();
    ViewController* now = selectedViewController();
    if (!isViewLoaded() || !m_content) return;
    if (oldSelected == now && (!now || (now->viewIfLoaded() && now->viewIfLoaded()->superview() == m_content.get())))
        return;
    if (now) now->loadViewIfNeeded(); // the platform loads the incoming screen first
    bool onScreen = appearanceState() == AppearanceState::Appeared || appearanceState() == AppearanceState::Appearing;
    bool settled = appearanceState() == AppearanceState::Appeared;
    if (onScreen && oldSelected && oldSelected != now) oldSelected->beginAppearanceTransition(false, false);
    if (onScreen && now) now->beginAppearanceTransition(true, false);
    for (auto& sub : std::vector<std::shared_ptr<View>>(m_content->subviews())) sub->removeFromSuperview();
    if (now) {
        auto v = now->view();
        v->setFrame(m_content->bounds());
        m_content->addSubview(v);
    }
    if (settled && oldSelected && oldSelected != now) oldSelected->endAppearanceTransition();
    if (settled && now) now->endAppearanceTransition();
}

std::vector<std::shared_ptr<TabBarItem>> TabBar::items() const {
    std::vector<std::shared_ptr<TabBarItem>> out;
    if (!m_controller) return out;
    for (auto& vc : m_controller->viewControllers()) out.push_back(vc->tabBarItem());
    return out;
}

std::shared_ptr<TabBarItem> TabBar::selectedItem() const {
    if (!m_controller || !m_controller->selectedViewController()) return nullptr;
    return m_controller->selectedViewController()->tabBarItem();
}

} // namespace ui
