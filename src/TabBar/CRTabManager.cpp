/*
 * Turns the configured module list into tab descriptors, builds and caches the screen behind each
 * tab, and publishes which tab should be active. Construction fills two maps of closures, module
 * name to descriptor and tab id to screen, which the later lookups go through. Switch requests are
 * queued on the main queue, where they write the pending name and then the active index; observers
 * of those two fields do the actual selecting. Badge changes arrive from the notification center,
 * are matched to a module and leave again with the whole tab attached.
 */
#include "TabBar/CRTabManager.h"

#include "TabBar/CRTabTable.h"
#include "app/modules/CRModuleBase.h"
#include "app/modules/CRModuleNotifications.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/RequiredMembers.h"
#include "core/services/CRPreferences.h"
#include "log/Log.h"
#include "ui/NavigationController.h"
#include "ui/TabBarItem.h"
#include "ui/ViewController.h"

namespace corvane {

namespace {

// The module list's "enabled": a boolean, a number or a text by the usual
// text-to-boolean reading; anything else (or nothing) is off.
bool isEnabledValue(const base::ValueDictionary& record) {
    auto it = record.find("enabled");
    if (it == record.end()) return false;
    const base::Value& value = it->second;
    if (!value.isBool() && !value.isNumber() && !value.isString()) return false;
    return value.boolValue();
}

} // namespace

// Requires just the two callbacks that are called without a test; calling an empty std::function
// throws. `actionsScreen` is tested before its call and may stay unset.
base::Result<void> CRTabManager::Services::verify() const {
    return base::RequiredMembers("CRTabManager", "The tab manager was made without")
        .require(moduleByName, "moduleByName")
        .require(modules, "modules")
        .result();
}

// Subscribes here and not in the constructor, because a weak pointer to the manager exists only
// once a shared_ptr owns it.
base::Result<std::shared_ptr<CRTabManager>> CRTabManager::create(CRPreferences& preferences, Services services,
                                                                 base::NotificationCenter& center) {
    if (auto complete = services.verify(); !complete) return complete.error();
    // The constructor is private, so make_shared cannot reach it. Ownership by shared_ptr is also
    // what makes `weak_from_this` work in the switch requests.
    std::shared_ptr<CRTabManager> manager(new CRTabManager(preferences, std::move(services), center));
    if (!manager->m_services.relaysBadges) return manager;
    // A strong pointer in the observer would keep the manager alive for as long as the observer is
    // registered.
    std::weak_ptr<CRTabManager> weak = manager;
    manager->m_badgeObservation = center.addObserver(kTabBadgeDidChangeNotification, nullptr, nullptr,
                                                     [weak](const CRTabBadgeChange& change, const void* sender) {
                                                         if (auto self = weak.lock()) self->handleBadgeChange(change, sender);
                                                     });
    return manager;
}

CRTabManager::CRTabManager(CRPreferences& preferences, Services services, base::NotificationCenter& center)
    : m_preferences(preferences), m_services(std::move(services)), m_center(center) {
    registerTabs();
}

CRTabManager::~CRTabManager() = default;

// The closures capture a plain `this`, which holds because they live in the manager's own maps and
// the manager cannot be copied.
void CRTabManager::registerTabs() {
    for (const auto& row : CRTabTable::rows()) {
        std::string moduleName = row.moduleName;
        // The row pointer outlives this loop because the table is a static that is handed out by
        // reference.
        const CRTabTableRow* r = &row;
        // The title is looked up each time, so it follows the language and the
        // confirmation wording of the moment.
        m_moduleToTabCreator[moduleName] = [this, r] {
            CRTab tab;
            tab.id = r->tabId;
            tab.rawValue = r->tag;
            // The confirmation tab may take its key from the preferences; that text then goes
            // through the same lookup as the table's titles.
            std::string key = std::string(r->tabId) == tabIdConfirmation ? confirmationTitleKey() : r->title;
            tab.title = base::localized(key);
            tab.imageName = r->imageName;
            tab.moduleName = r->moduleName;
            return tab;
        };
        std::string tabId = row.tabId;
        m_tabIdToViewControllerFactory[tabId] = [this, tabId]() -> std::shared_ptr<ui::ViewController> {
            return m_services.rootScreens.makeNavigationController(tabId, m_services.rootScreens.makeRootScreen(tabId));
        };
    }
    // The actions tab has no table row, so its factory is added by hand. An unset callback and one
    // that returns null both end in an empty screen inside the navigation controller.
    m_tabIdToViewControllerFactory[tabIdActions] = [this]() -> std::shared_ptr<ui::ViewController> {
        auto screen = m_services.actionsScreen ? m_services.actionsScreen() : nullptr;
        if (!screen) screen = std::make_shared<ui::ViewController>();
        return m_services.rootScreens.makeNavigationController(tabIdActions, std::move(screen));
    };
}

// Falls back to the table's title when the dictionary, its entry or a text value is absent. An
// empty text counts as present and is returned as it is.
std::string CRTabManager::confirmationTitleKey() const {
    if (auto texts = m_preferences.confirmationTextDictionary())
        if (auto it = texts->find("tabTitle"); it != texts->end())
            if (const std::string* text = it->second.asString()) return *text;
    return "Confirmation";
}

// Notifies on every write, even of the same value, so observers that care only about changes must
// compare for themselves, as the tab view does.
void CRTabManager::setActiveTabIndex(std::int64_t index) {
    m_sequence.check();
    m_activeTabIndex = index;
    m_activeTabIndexObservers.notify(index);
}

void CRTabManager::setPendingModuleName(std::optional<std::string> name) {
    m_sequence.check();
    m_pendingModuleName = std::move(name);
    // Observers get a reference, and one of them may clear the field while the round is still
    // running, as the tab view does after resolving a name. The copy keeps the value steady for
    // the rest.
    auto copy = m_pendingModuleName;
    m_pendingModuleNameObservers.notify(copy);
}

base::ObserverToken CRTabManager::observeActiveTabIndex(std::function<void(std::int64_t)> observer) const {
    m_sequence.check();
    return m_activeTabIndexObservers.add(std::move(observer));
}

base::ObserverToken CRTabManager::observePendingModuleName(
    std::function<void(const std::optional<std::string>&)> observer) const {
    m_sequence.check();
    return m_pendingModuleNameObservers.add(std::move(observer));
}

std::optional<CRTab> CRTabManager::makeTab(const std::string& moduleName) const {
    m_sequence.check();
    auto it = m_moduleToTabCreator.find(moduleName);
    if (it == m_moduleToTabCreator.end()) return std::nullopt;
    return it->second();
}

// Positions in this list are the indexes the switch requests publish. With home enabled, memo
// disabled and notices enabled, in that order, home is 0 and notices is 1. Entries that are no
// dictionary, have no text name or name an unknown module are skipped.
std::vector<CRTab> CRTabManager::tabs() const {
    m_sequence.check();
    std::vector<CRTab> out;
    auto list = m_preferences.availableModules();
    if (!list) return out;
    for (const auto& entry : *list) {
        const auto* record = entry.asDictionary();
        if (!record || !isEnabledValue(*record)) continue;
        auto name = record->find("name");
        if (name == record->end() || !name->second.asString()) continue;
        if (auto tab = makeTab(*name->second.asString())) out.push_back(std::move(*tab));
    }
    for (auto& tab : out) {
        auto module = m_services.moduleByName(tab.moduleName);
        // A module that is not loaded still has its tab, just without a badge.
        if (!module) continue;
        tab.badgeValue = module->badgeValue();
        tab.badgeColor = module->badgeColor();
    }
    return out;
}

std::shared_ptr<ui::ViewController> CRTabManager::getViewControllerFor(const std::string& tabId) {
    m_sequence.check();
    // The factory is looked up before the cache, so a cached entry for an id without a factory is
    // not used.
    auto factory = m_tabIdToViewControllerFactory.find(tabId);
    if (factory == m_tabIdToViewControllerFactory.end()) return std::make_shared<ui::ViewController>();
    if (auto cached = m_tabIdToViewController.find(tabId); cached != m_tabIdToViewController.end()) return cached->second;
    auto controller = factory->second();
    m_tabIdToViewController[tabId] = controller;
    return controller;
}

void CRTabManager::switchToTabWithModuleName(const std::string& moduleName) {
    if (moduleName.empty()) {
        LOG_ERROR("CRTabManager: switchToTab called with an empty module name");
        return;
    }
    std::weak_ptr<CRTabManager> weak = weak_from_this();
    base::DispatchQueue::main().async([weak, moduleName] {
        auto self = weak.lock();
        if (!self) return;
        // Published before the tabs are searched, so a request for a tab that is not there yet
        // stays pending. The tab view may select the tab and clear the name within this very call.
        self->setPendingModuleName(moduleName);
        auto tabs = self->tabs();
        for (std::size_t i = 0; i < tabs.size(); ++i)
            if (tabs[i].moduleName == moduleName) {
                self->setActiveTabIndex(static_cast<std::int64_t>(i));
                return;
            }
        LOG_ERROR("CRTabManager: no tab available for module %@ yet - request kept pending", moduleName);
    });
}

// The raw value is the table's tag, not a position: with all ten modules enabled in table order,
// 10 finds the memo at index 6. Unlike a request by name, one that finds nothing leaves nothing
// pending.
void CRTabManager::switchToTabWithRawValue(std::int64_t rawValue) {
    std::weak_ptr<CRTabManager> weak = weak_from_this();
    base::DispatchQueue::main().async([weak, rawValue] {
        auto self = weak.lock();
        if (!self) return;
        auto tabs = self->tabs();
        for (std::size_t i = 0; i < tabs.size(); ++i)
            if (tabs[i].rawValue == rawValue) {
                if (!tabs[i].moduleName.empty()) self->setPendingModuleName(tabs[i].moduleName);
                self->setActiveTabIndex(static_cast<std::int64_t>(i));
                return;
            }
        LOG_ERROR("CRTabManager: no tab available for raw value %@", std::to_string(rawValue));
    });
}

// Matches by identity of the item object. The search ends at the first module holding it, even if
// that module has no name.
void CRTabManager::switchToTabForTabBarItem(const std::shared_ptr<ui::TabBarItem>& item) {
    if (!item) return;
    for (const auto& module : m_services.modules()) {
        if (!module || module->tabItem() != item) continue;
        auto name = module->name();
        if (!name.empty()) switchToTabWithModuleName(name);
        return;
    }
}

// The sender is only compared as an address, never dereferenced. A post whose sender is not in the
// current module list is dropped, and the badge is read from the module itself, not from the
// change.
void CRTabManager::handleBadgeChange(const CRTabBadgeChange& change, const void* sender) {
    m_sequence.check();
    if (!sender) return;
    std::shared_ptr<CRModuleBase> module;
    for (const auto& candidate : m_services.modules())
        if (candidate && static_cast<const void*>(candidate.get()) == sender) module = candidate;
    if (!module) return;
    auto tab = makeTab(change.moduleName);
    if (!tab) return;
    tab->badgeValue = module->badgeValue();
    tab->badgeColor = module->badgeColor();
    m_center.post(kTabBadgeDidChangeRelayNotification, nullptr, CRTabBadgeRelay{change.moduleName, *tab});
}

} // namespace corvane
