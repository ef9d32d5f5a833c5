#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TabBar/CRModuleRootScreens.h"
#include "TabBar/CRTab.h"
#include "base/NotificationCenter.h"
#include "base/ObserverList.h"
#include "base/ObserverToken.h"
#include "base/Result.h"
#include "base/SequenceChecker.h"

namespace ui {
class TabBarItem;
class ViewController;
} // namespace ui

namespace corvane {

class CRModuleBase;
class CRPreferences;
struct CRTabBadgeChange;

// The tab manager's relay of a module's badge change, with the whole tab.
// Under the module's notification's name, but a notification of its own: no
// observer of the modules' posts hears it back.
struct CRTabBadgeRelay {
    std::string moduleName;
    CRTab tab;
};
inline constexpr base::NotificationName<CRTabBadgeRelay> kTabBadgeDidChangeRelayNotification{
    "CRTabBadgeDidChangeNotification"};

// The module tabs of the main window as data: each tab's descriptor, the
// root screen it shows (made once and cached), and which tab is to be
// selected next. The tab view follows the two published fields
// (`activeTabIndex`, `pendingModuleName`); switch requests take effect on a
// later turn of the main queue, in call order, from any thread. It also
// relays the modules' badge changes as tab descriptors. Main thread, but for
// the switch requests.
class CRTabManager : public std::enable_shared_from_this<CRTabManager> {
public:
    static constexpr const char* tabIdHome = "home";
    static constexpr const char* tabIdBriefing = "briefing";
    static constexpr const char* tabIdDocumentation = "documentation";
    static constexpr const char* tabIdEForms = "eForms";
    static constexpr const char* tabIdApplications = "applications";
    static constexpr const char* tabIdNotices = "notices";
    static constexpr const char* tabIdMemo = "memo";
    static constexpr const char* tabIdConfirmation = "confirmation";
    static constexpr const char* tabIdTransfer = "transfer";
    static constexpr const char* tabIdWebInterface = "webInterface";
    static constexpr const char* tabIdActions = "actions";

    using TabCreator = std::function<CRTab()>;
    using ViewControllerFactory = std::function<std::shared_ptr<ui::ViewController>()>;

    // What the manager reaches outside itself; all required but those that
    // say what none means (`verify` names those missing).
    struct Services {
        // The module of a key (answers none when not loaded).
        std::function<std::shared_ptr<CRModuleBase>(const std::string&)> moduleByName;
        // Every module, in the manager's order.
        std::function<std::vector<std::shared_ptr<CRModuleBase>>()> modules;
        // The root screens of the module tabs.
        CRModuleRootScreens rootScreens;
        // Optional: the screen of the actions tab (none: the tab shows an
        // empty screen, as a build without app-wide actions has).
        ViewControllerFactory actionsScreen;
        // Whether this manager relays the modules' badge changes; the tab
        // managers of further scenes leave that to the app's one manager.
        bool relaysBadges = true;

        // An error naming every required service that is not set.
        base::Result<void> verify() const;
    };

    // An error when `services` lack a required one.
    static base::Result<std::shared_ptr<CRTabManager>> create(
        CRPreferences& preferences, Services services,
        base::NotificationCenter& center = base::NotificationCenter::defaultCenter());
    ~CRTabManager();
    CRTabManager(const CRTabManager&) = delete;
    CRTabManager& operator=(const CRTabManager&) = delete;

    // Published fields: observers hear every write with the new value.
    std::int64_t activeTabIndex() const { return m_activeTabIndex; }
    void setActiveTabIndex(std::int64_t index);
    const std::optional<std::string>& pendingModuleName() const { return m_pendingModuleName; }
    void setPendingModuleName(std::optional<std::string> name);
    base::ObserverToken observeActiveTabIndex(std::function<void(std::int64_t)> observer) const;
    base::ObserverToken observePendingModuleName(std::function<void(const std::optional<std::string>&)> observer) const;

    // The tabs of the enabled modules in the configured order, each with its
    // module's badge. Computed anew on every call.
    std::vector<CRTab> tabs() const;
    // A new descriptor of the module's tab; none for a key without a tab.
    std::optional<CRTab> makeTab(const std::string& moduleName) const;

    // The tab's root screen, made once and then shared by every caller; a new
    // empty screen (not cached) for an id without a factory.
    std::shared_ptr<ui::ViewController> getViewControllerFor(const std::string& tabId);
    const std::map<std::string, std::shared_ptr<ui::ViewController>>& tabIdToViewController() const {
        return m_tabIdToViewController;
    }
    void setTabIdToViewController(std::map<std::string, std::shared_ptr<ui::ViewController>> cache) {
        m_tabIdToViewController = std::move(cache);
    }

    void switchToTabWithModuleName(const std::string& moduleName);
    void switchToTabWithRawValue(std::int64_t rawValue);
    void switchToTabForTabBarItem(const std::shared_ptr<ui::TabBarItem>& item);

    // Observer of "CRTabBadgeDidChangeNotification" (sender: the module).
    void handleBadgeChange(const CRTabBadgeChange& change, const void* sender);

private:
    CRTabManager(CRPreferences& preferences, Services services, base::NotificationCenter& center);
    void registerTabs();
    std::string confirmationTitleKey() const;

    CRPreferences& m_preferences;
    Services m_services;
    base::NotificationCenter& m_center;
    std::int64_t m_activeTabIndex = 0;
    std::optional<std::string> m_pendingModuleName;
    std::map<std::string, TabCreator> m_moduleToTabCreator;
    std::map<std::string, ViewControllerFactory> m_tabIdToViewControllerFactory;
    std::map<std::string, std::shared_ptr<ui::ViewController>> m_tabIdToViewController;
    base::ObserverList<std::int64_t> m_activeTabIndexObservers;
    base::ObserverList<const std::optional<std::string>&> m_pendingModuleNameObservers;
    base::ObserverToken m_badgeObservation;
    // All but the switch requests belong to the main queue.
    base::SequenceChecker m_sequence{"CRTabManager"};
};

} // namespace corvane
