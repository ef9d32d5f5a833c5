/*
 * Keeps the module tab bar items by tag and, on a modern tablet, builds the sidebar tabs from
 * them. Items have to be stored before the view loads, because viewDidLoad builds the tabs and
 * subscribes to the badges of the items known at that moment. The preferences' module list decides
 * which controllers appear and in what order, while the items supply title, image and badge. Later
 * badge changes are copied to the existing tabs, matched by tag and identifier, without a rebuild.
 */
#include "TabBar/CRTabBarController.h"

#include <string>

#include "app/theme/CRThemeNotifications.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/NotificationCenter.h"
#include "base/RequiredMembers.h"
#include "core/screens/CRUtilitiesUI.h"
#include "core/services/CRPreferences.h"
#include "server/CRServerNotifications.h"
#include "ui/Application.h"
#include "ui/CollectionView.h"
#include "ui/MainThread.h"
#include "ui/NavigationController.h"
#include "ui/View.h"

namespace corvane {

namespace {

// Pairs a module's name in the preferences with its item's tag as text. The row order is also the
// order of allTabBarItems, so tag 10 comes between 6 and 7.
constexpr const char* kModuleItemOrder[][2] = {
    {"moduleHome", "1"},         {"moduleBriefing", "2"}, {"moduleDocumentation", "3"}, {"moduleEReporting", "4"},
    {"moduleApplications", "5"}, {"moduleNotices", "6"}, {"moduleMemo", "10"},          {"moduleConfirmation", "7"},
    {"moduleTransfer", "8"},     {"moduleWebInterface", "9"},
};

} // namespace

base::Result<void> CRTabBarController::Services::verify() const {
    return base::RequiredMembers("CRTabBarController", "The tab bar controller was made without")
        .require(sidebarActions, "sidebarActions")
        .require(actionScreen, "actionScreen")
        .result();
}

CRTabBarController::CRTabBarController(CRPreferences& preferences, Services services)
    : m_preferences(preferences), m_services(std::move(services)) {}

CRTabBarController::~CRTabBarController() = default;

std::shared_ptr<ui::TabBarItem> CRTabBarController::tabBarItemForTag(std::int64_t tag) const {
    auto it = m_items.find(tag);
    return it == m_items.end() ? nullptr : it->second;
}

// Tags outside 1 to 10 are ignored without an error. A null item is stored, but then reads just
// like a missing one.
void CRTabBarController::setTabBarItemForTag(std::int64_t tag, std::shared_ptr<ui::TabBarItem> item) {
    if (tag < 1 || tag > 10) return;
    m_items[tag] = std::move(item);
}

// Walks the fixed table because the map is sorted by tag and would put 10 last. Tags without an
// item are left out, so the result holds no null.
std::vector<std::shared_ptr<ui::TabBarItem>> CRTabBarController::allTabBarItems() const {
    std::vector<std::shared_ptr<ui::TabBarItem>> out;
    for (const auto& entry : kModuleItemOrder)
        if (auto item = tabBarItemForTag(std::stoi(entry[1]))) out.push_back(item);
    return out;
}

// When two controllers carry the same tag, the later one's item wins. Items stored earlier under
// other tags stay in place.
void CRTabBarController::assignTabBarItemsFromViewControllers() {
    for (const auto& controller : viewControllers()) {
        auto item = controller->tabBarItem();
        if (item && item->tag() >= 1 && item->tag() <= 10) m_items[item->tag()] = item;
    }
}

// Joins module name to item through the table, then item tag to controller, and lets the module
// list set the order. A list of "moduleMemo" and "moduleHome" gives the controllers tagged 10 and
// 1. Without a list the result is empty; entries with no text name, no stored item or no
// controller are skipped, and a module listed twice appears twice.
CRTabBarController::Controllers CRTabBarController::orderedViewControllers() const {
    Controllers out;
    auto list = m_preferences.availableModules();
    if (!list) return out;
    std::map<std::string, std::shared_ptr<ui::TabBarItem>> itemByModule;
    for (const auto& entry : kModuleItemOrder)
        if (auto item = tabBarItemForTag(std::stoi(entry[1]))) itemByModule[entry[0]] = item;
    // Unlike the item map, this one keeps the first controller of a tag, since emplace does not
    // replace an existing entry.
    std::map<int, std::shared_ptr<ui::ViewController>> controllerByTag;
    for (const auto& controller : viewControllers())
        if (auto item = controller->tabBarItem()) controllerByTag.emplace(item->tag(), controller);
    for (const auto& record : *list) {
        const auto* dict = record.asDictionary();
        if (!dict) continue;
        auto name = dict->find("name");
        if (name == dict->end() || !name->second.asString()) continue;
        auto item = itemByModule.find(*name->second.asString());
        if (item == itemByModule.end()) continue;
        auto controller = controllerByTag.find(item->second->tag());
        if (controller != controllerByTag.end()) out.push_back(controller->second);
    }
    return out;
}

void CRTabBarController::viewDidLoad() {
    ui::TabBarController::viewDidLoad();
    if (!CRUtilitiesUI::isModernTablet()) return;
    setMode(ui::TabBarControllerMode::TabSidebar);
    setSidebarPreferredLayout(ui::SidebarLayout::Tile);
    // The callbacks below can run after the controller is gone; the weak pointer then yields null
    // and they do nothing.
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    auto self = [weak] { return std::static_pointer_cast<CRTabBarController>(weak.lock()); };
    m_observations.push_back(base::NotificationCenter::defaultCenter().addObserver(
        kColorSchemaChangedNotification, nullptr, nullptr, [self] {
            if (auto me = self(); me && me->isViewLoaded())
                applyCollectionViewTint(*me->view(), me->m_services.sidebarTint ? me->m_services.sidebarTint() : std::nullopt);
        }));
    configureTabs();
    m_observations.push_back(base::NotificationCenter::defaultCenter().addObserver(
        kServerStatusChangedNotification, nullptr, nullptr, [self] {
            if (auto me = self()) me->serverStatusDidChange();
        }));
    // Covers just the items stored by now. The badge of an item added later reaches its tab with
    // the next refresh or rebuild.
    for (const auto& item : allTabBarItems())
        m_observations.push_back(item->observeBadgeValue([self] {
            if (auto me = self()) me->refreshTabBadges();
        }));
    // Queued instead of called directly, so that mode and layout are set once more after this
    // method has returned.
    base::DispatchQueue::main().async([self] {
        if (auto me = self()) me->applySidebarLayout();
    });
}

// Copies the badges four seconds after the notification. Notifications are not merged: two that
// come one second apart lead to two refreshes.
void CRTabBarController::serverStatusDidChange() {
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    base::DispatchQueue::main().after(base::Duration(4.0), [weak] {
        if (auto me = std::static_pointer_cast<CRTabBarController>(weak.lock())) me->refreshTabBadges();
    });
}

// Replaces the whole set of tabs, so call it again when the module list, a title or the hiding
// permission has changed. Off the main thread it queues itself and returns before the tabs have
// changed.
void CRTabBarController::configureTabs() {
    if (!CRUtilitiesUI::isModernTablet()) return;
    if (!ui::isMainThread()) {
        std::weak_ptr<ui::ViewController> weak = weak_from_this();
        base::DispatchQueue::main().async([weak] {
            if (auto me = std::static_pointer_cast<CRTabBarController>(weak.lock())) me->configureTabs();
        });
        return;
    }
    // A call before the view exists can be dropped, because viewDidLoad configures the tabs
    // itself.
    if (!isViewLoaded()) return;
    bool allowsHiding = m_preferences.allowsHidingTabs();
    auto actionScreen = m_services.actionScreen;
    // The provider captures a copy of the service function and not this controller, so the group
    // does not keep the controller alive.
    auto group = std::make_shared<ui::TabGroup>(
        base::localized("Actions"), std::nullopt, "tabGroup", std::vector<std::shared_ptr<ui::Tab>>{},
        [actionScreen](ui::Tab&) -> std::shared_ptr<ui::ViewController> { return actionScreen(); });
    group->setAllowsReordering(true);
    group->setAllowsHiding(allowsHiding);
    group->setSidebarActions(m_services.sidebarActions());
    std::vector<std::shared_ptr<ui::Tab>> tabs;
    auto confirmation = confirmationTabBarItem();
    for (const auto& controller : orderedViewControllers()) {
        if (auto* navigation = dynamic_cast<ui::NavigationController*>(controller.get()))
            navigation->setToolbarHidden(true);
        auto item = controller->tabBarItem();
        std::string title = base::localized(item->title());
        // The preferences can rename the confirmation tab: a text under "tabTitle" goes before the
        // item's own title, which remains when the dictionary, the key or a text value is missing.
        if (item == confirmation) {
            auto texts = m_preferences.confirmationTextDictionary();
            const std::string* configured = nullptr;
            if (texts)
                if (auto it = texts->find("tabTitle"); it != texts->end()) configured = it->second.asString();
            title = base::localized(configured ? *configured : title);
        }
        // The identifier is the tag as text, "7" for tag 7, and refreshTabBadges finds the item by
        // it, so both have to change together. The provider hands out the existing controller and
        // keeps it alive with the tab.
        auto tab = std::make_shared<ui::Tab>(title, item->image(), std::to_string(item->tag()),
                                             [controller](ui::Tab&) { return controller; });
        tab->setAllowsHiding(allowsHiding);
        tab->setPreferredPlacement(ui::TabPlacement::Movable);
        tab->setBadgeValue(item->badgeValue());
        tabs.push_back(tab);
    }
    tabs.push_back(group);
    setTabs(std::move(tabs));
    applyCollectionViewTint(*view(), m_services.sidebarTint ? m_services.sidebarTint() : std::nullopt);
}

// Groups are passed over because no module item stands behind them. The item's value is copied as
// it is, so a badge that was removed from the item goes from the tab as well.
void CRTabBarController::refreshTabBadges() {
    if (!ui::Application::shared().isSystemVersionAtLeast(18)) return;
    for (const auto& tab : tabs()) {
        if (tab->isGroup()) continue;
        for (const auto& item : allTabBarItems())
            if (std::to_string(item->tag()) == tab->identifier()) tab->setBadgeValue(item->badgeValue());
    }
}

void CRTabBarController::applySidebarLayout() {
    if (!CRUtilitiesUI::isModernTablet()) return;
    setMode(ui::TabBarControllerMode::TabSidebar);
    setSidebarPreferredLayout(ui::SidebarLayout::Tile);
}

// Tests the descendants of the view, not the view itself, and does not go below a collection view
// it has found. An empty tint is passed on too.
void CRTabBarController::applyCollectionViewTint(ui::View& view, const std::optional<ui::Color>& tint) {
    for (const auto& sub : view.subviews()) {
        if (dynamic_cast<ui::CollectionView*>(sub.get())) sub->setTintColor(tint);
        else applyCollectionViewTint(*sub, tint);
    }
}

} // namespace corvane
