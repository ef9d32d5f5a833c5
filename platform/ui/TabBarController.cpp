/*
 * Shows one child screen at a time, with a tab bar below or a sidebar beside it. Screens come
 * directly through setViewControllers, or from Tab objects: setTabs, setCustomization and the
 * user's moves and hides go through showArrangedTabs, which orders and filters the tabs, gets
 * their screens and passes them on to setViewControllers. m_selected indexes m_tabs, and for Tab
 * objects also m_shownTabs, so both lists need the same order. A new selection ends in
 * showSelected, which swaps the view inside m_content. selectTabByUser asks the delegate first;
 * selection in code does not.
 */
#include "ui/TabBarController.h"

#include <algorithm>

#include "ui/MainThread.h"
#include "ui/TabBarItem.h"

namespace ui {

namespace {
constexpr double kTabBarHeight = 50;
// The column the page draws the sidebar in beside the screens of a wide
// window: 240 points and its one-point edge (style.css, ".sidebar").
constexpr double kSidebarWidth = 241;
}

TabBarController::TabBarController() {
    m_tabBar = std::make_shared<TabBar>();
    m_tabBar->m_controller = this;
}

// The tab bar is shared and may outlive the controller, so its raw back pointer is cleared here.
TabBarController::~TabBarController() { m_tabBar->m_controller = nullptr; }

void TabBarController::loadView() {
    ViewController::loadView();
    auto root = viewIfLoaded();
    m_content = std::make_shared<View>();
    root->addSubview(m_content);
    root->addSubview(m_tabBar);
    // The class name makes this a non-virtual call, so a subclass's override does not run here.
    // m_content has to exist by now, or the layout returns at once.
    TabBarController::viewWillLayoutSubviews();
    showSelected(nullptr);
}

bool TabBarController::showsSidebar() const {
    return hasTabObjects() && traitCollection().horizontalSizeClass != SizeClass::Compact;
}

void TabBarController::viewWillLayoutSubviews() {
    if (!m_content) return;
    Rect b = viewIfLoaded()->bounds();
    const double height = std::max(0.0, b.height() - kTabBarHeight);
    // The sidebar takes its column off the screens' width; the bar at the
    // bottom takes its height.
    if (showsSidebar()) {
        // In a 1000 by 700 window the sidebar takes 241 and the screens get 759 by 650; without it
        // they get 1000 by 650 and the bar sits at y 650. A window narrower than 241 leaves the
        // screens no width.
        const double side = std::min(kSidebarWidth, b.width());
        m_content->setFrame(Rect(side, 0, b.width() - side, height));
        m_tabBar->setFrame(Rect(0, 0, side, b.height()));
    } else {
        m_content->setFrame(Rect(0, 0, b.width(), height));
        m_tabBar->setFrame(Rect(0, b.height() - kTabBarHeight, b.width(), kTabBarHeight));
    }
    for (auto& sub : std::vector<std::shared_ptr<View>>(m_content->subviews())) sub->setFrame(m_content->bounds());
}

void TabBarController::traitCollectionDidChange(const TraitCollection& previous) {
    // A window that turns compact puts the sidebar's tabs in a bar at the bottom, and back.
    if (traitCollection().horizontalSizeClass != previous.horizontalSizeClass) viewWillLayoutSubviews();
}

void TabBarController::setViewControllers(Controllers controllers, bool) {
    checkMainThread("TabBarController::setViewControllers");
    auto self = shared_from_this();
    // The whole list is checked before anything changes, so a refused one leaves the old tabs in
    // place.
    for (auto& vc : controllers)
        if (!vc || (vc->parent() && vc->parent() != this) || vc->presentingViewController()) {
            warn("refused tabs with an empty screen or one that has another parent");
            return;
        }
    ViewController* oldSelected = selectedViewController();
    std::shared_ptr<ViewController> keepOld = oldSelected ? oldSelected->shared_from_this() : nullptr;
    Controllers old = m_tabs;
    // Leaving screens are told before the swap and detached after showSelected has taken their
    // view down; new ones get didMoveToParent last. A screen in both lists gets none of these
    // calls.
    for (auto& vc : old)
        if (std::find(controllers.begin(), controllers.end(), vc) == controllers.end()) vc->willMoveToParent(nullptr);
    m_tabs = std::move(controllers);
    for (auto& vc : m_tabs)
        if (vc->parent() != this) addChild(vc);
    // The number is kept, not the screen: with index 1 in A, B, C, a new list C, A selects A, and
    // a list of one falls back to 0.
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
    // Held by a shared pointer so the screen lives through both delegate calls, even if the
    // delegate changes the tabs. Choosing the selected tab again still reports the selection,
    // though setSelectedIndex then does nothing.
    auto target = m_tabs[size_t(index)];
    auto d = delegate();
    if (d && !d->tabBarControllerShouldSelectViewController(*this, *target)) return false;
    setSelectedIndex(index);
    if (d) d->tabBarControllerDidSelectViewController(*this, *target);
    return true;
}

void TabBarController::showSelected(ViewController* oldSelected) {
    // Asked for before the early returns, because the tabs can change while the selected screen
    // stays the same.
    if (isViewLoaded()) view()->setNeedsWindowRedraw();
    ViewController* now = selectedViewController();
    if (!isViewLoaded() || !m_content) return;
    if (oldSelected == now && (!now || (now->viewIfLoaded() && now->viewIfLoaded()->superview() == m_content.get())))
        return;
    if (now) now->loadViewIfNeeded(); // the platform loads the incoming screen first
    // Begin calls go out while this controller is appearing or has appeared, end calls only once
    // it has appeared. In other states the views are swapped without them.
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

namespace ui {

namespace {
bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}
} // namespace

void TabBarController::setTabs(std::vector<std::shared_ptr<Tab>> tabs) {
    checkMainThread("TabBarController::setTabs");
    std::erase(tabs, nullptr);
    m_tabObjects = std::move(tabs);
    showArrangedTabs();
}

std::vector<std::shared_ptr<Tab>> TabBarController::arrangedTabs() const {
    std::vector<std::shared_ptr<Tab>> out;
    for (const auto& id : m_customization.order)
        for (const auto& tab : m_tabObjects)
            if (tab->customizationIdentifier() == id && std::find(out.begin(), out.end(), tab) == out.end())
                out.push_back(tab);
    // A tab the arrangement does not name (new since it was stored) follows
    // the tab it follows in the given order, or leads when it leads there.
    for (size_t i = 0; i < m_tabObjects.size(); ++i) {
        const auto& tab = m_tabObjects[i];
        if (std::find(out.begin(), out.end(), tab) != out.end()) continue;
        size_t at = 0;
        // Given A, B, C, D and a stored order C, A: B goes after A, making C, A, B, then D goes
        // after C, making C, D, A, B. Testing j before the decrement stops the unsigned index from
        // wrapping, and for i = 0 the loop is skipped, so the tab leads.
        for (size_t j = i; j-- > 0;)
            if (auto it = std::find(out.begin(), out.end(), m_tabObjects[j]); it != out.end()) {
                at = size_t(it - out.begin()) + 1;
                break;
            }
        out.insert(out.begin() + long(at), tab);
    }
    return out;
}

bool TabBarController::isTabHidden(const Tab& tab) const {
    const auto& id = tab.customizationIdentifier();
    // An identifier in both lists counts as hidden.
    if (contains(m_customization.hidden, id)) return true;
    if (contains(m_customization.shown, id)) return false;
    return tab.isHiddenByDefault();
}

std::shared_ptr<Tab> TabBarController::selectedTab() const {
    if (m_selected < 0 || m_selected >= int(m_shownTabs.size())) return nullptr;
    return m_shownTabs[size_t(m_selected)];
}

void TabBarController::setCustomization(TabCustomization customization) {
    m_customization = std::move(customization);
    // With no tabs yet the arrangement is just stored, and setTabs applies it later.
    if (!m_tabObjects.empty()) showArrangedTabs();
}

bool TabBarController::canMoveTab(const Tab& tab) const {
    return !tab.isSidebarCustomizationDisabled() && tab.preferredPlacement() != TabPlacement::Fixed &&
           tab.preferredPlacement() != TabPlacement::Pinned;
}

bool TabBarController::canHideTab(const Tab& tab) const {
    return !tab.isSidebarCustomizationDisabled() && tab.allowsHiding();
}

std::shared_ptr<Tab> TabBarController::tabWithIdentifier(const std::string& identifier) const {
    // Finds hidden tabs too, but does not look into the children of a group.
    for (const auto& tab : m_tabObjects)
        if (tab->identifier() == identifier) return tab;
    return nullptr;
}

bool TabBarController::selectTabByUser(const std::string& identifier) {
    // Searches the shown tabs, so a hidden one gives false; the position found is the index the
    // other overload takes.
    auto it = std::find_if(m_shownTabs.begin(), m_shownTabs.end(),
                           [&](const auto& tab) { return tab->identifier() == identifier; });
    if (it == m_shownTabs.end()) return false;
    return selectTabByUser(int(it - m_shownTabs.begin()));
}

bool TabBarController::moveTabByUser(const std::string& identifier, int toIndex) {
    auto tab = tabWithIdentifier(identifier);
    auto arranged = arrangedTabs();
    // toIndex counts hidden tabs as well, since arranged includes them.
    if (!tab || !canMoveTab(*tab) || toIndex < 0 || toIndex >= int(arranged.size())) return false;
    auto from = std::find(arranged.begin(), arranged.end(), tab);
    // A tab the user may not move stays where it is: nothing moves past it.
    if (!canMoveTab(*arranged[size_t(toIndex)])) return false;
    arranged.erase(from);
    // After the erase, toIndex is the final position: moving A to 2 in A, B, C, D gives B, C, A,
    // D.
    arranged.insert(arranged.begin() + toIndex, tab);
    m_customization.order.clear();
    for (const auto& t : arranged) m_customization.order.push_back(t->customizationIdentifier());
    showArrangedTabs();
    customizationChanged();
    return true;
}

bool TabBarController::setTabHiddenByUser(const std::string& identifier, bool hidden) {
    auto tab = tabWithIdentifier(identifier);
    if (!tab || !canHideTab(*tab)) return false;
    const auto& id = tab->customizationIdentifier();
    std::erase(m_customization.hidden, id);
    std::erase(m_customization.shown, id);
    // Only a difference from the default is stored: showing a tab that is hidden by default puts
    // it in shown, and hiding it again leaves it in neither list.
    if (hidden != tab->isHiddenByDefault()) (hidden ? m_customization.hidden : m_customization.shown).push_back(id);
    showArrangedTabs();
    customizationChanged();
    return true;
}

void TabBarController::customizationChanged() {
    // Calling a copy keeps the callback alive if it replaces itself while running.
    if (auto observer = m_customizationDidChange) observer(m_customization);
}

void TabBarController::showArrangedTabs() {
    // Read before m_shownTabs is replaced, since selectedTab looks there.
    auto keep = selectedTab();
    std::vector<std::shared_ptr<Tab>> shown;
    Controllers screens;
    for (const auto& tab : arrangedTabs()) {
        if (isTabHidden(*tab)) continue;
        // First use asks the tab's provider, so each tab that is not hidden gets its screen now.
        // One without a screen is left out of both lists, which keeps their indexes equal.
        auto screen = tab->viewController();
        if (!screen) continue;
        shown.push_back(tab);
        screens.push_back(screen);
    }
    m_shownTabs = shown;
    int index = -1;
    for (size_t i = 0; i < shown.size(); ++i)
        if (shown[i] == keep) index = int(i);
    setViewControllers(std::move(screens));
    // setViewControllers keeps the index number, so the kept tab is selected again at its new
    // place. If that tab is now hidden the number stands: hiding the selected B in A, B, C leaves
    // 1, which is C.
    if (index >= 0) setSelectedIndex(index);
}

} // namespace ui
