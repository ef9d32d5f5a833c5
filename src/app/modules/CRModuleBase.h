#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/FactoryRegistry.h"
#include "base/NotificationCenter.h"
#include "base/ObserverList.h"
#include "base/ObserverToken.h"
#include "base/SequenceChecker.h"
#include "core/services/CRModule.h"
#include "ui/Color.h"

namespace ui {
class TabBarItem;
class ViewController;
} // namespace ui

namespace store {
struct ObjectsDidChangeNotification;
}

namespace corvane {

class CRModuleFavoritesHandlerProtocol;
class CRModuleIndexer;
class CRModuleURLHandler;

// The base of every feature module (home, briefings, documentation, ...):
// holds what the rest of the app reaches the feature through (synchroniser,
// indexer, favourites and link handlers, tab, root screen, widget), the
// enabled flag and the tab badge, and delivers the sign-out and data-change
// events to the hooks below. Created once per class by the module manager
// and kept for the life of the process; lives on the main thread, though
// the readers of the fields may be called from any thread.
class CRModuleBase : public CRModule, public std::enable_shared_from_this<CRModuleBase> {
public:
    // What of the badge changes.
    enum class BadgeProperty { Value, Color };
    // Told before (`prior` true) and after every change of the badge's value or colour.
    using BadgeObserver = std::function<void(BadgeProperty property, bool prior)>;

    explicit CRModuleBase(base::NotificationCenter& center = base::NotificationCenter::defaultCenter());
    ~CRModuleBase() override;
    CRModuleBase(const CRModuleBase&) = delete;
    CRModuleBase& operator=(const CRModuleBase&) = delete;

    // CRModule
    std::string name() const override;
    bool isEnabled() const override;
    std::shared_ptr<CRSynchronizeModule> synchronizeModule() override;
    std::int64_t calculateBadgeNumber() override { return 0; }

    void setName(std::string name);
    void setIsEnabled(bool enabled);
    std::string title() const;
    void setTitle(std::string title);
    void setSynchronizeModule(std::shared_ptr<CRSynchronizeModule> module);
    std::shared_ptr<CRModuleIndexer> moduleIndexer() const;
    void setModuleIndexer(std::shared_ptr<CRModuleIndexer> indexer);
    // True exactly when the module has an indexer.
    bool shouldIndexContents() const;

    std::shared_ptr<ui::TabBarItem> tabItem() const;
    virtual void setTabItem(std::shared_ptr<ui::TabBarItem> item);
    std::shared_ptr<ui::ViewController> moduleRootController() const;
    void setModuleRootController(std::shared_ptr<ui::ViewController> controller);
    std::shared_ptr<CRModuleFavoritesHandlerProtocol> moduleFavoritesHandler() const;
    void setModuleFavoritesHandler(std::shared_ptr<CRModuleFavoritesHandlerProtocol> handler);
    std::shared_ptr<ui::ViewController> widgetViewController() const;
    void setWidgetViewController(std::shared_ptr<ui::ViewController> controller);
    std::shared_ptr<CRModuleURLHandler> moduleAppURLHandler() const;
    void setModuleAppURLHandler(std::shared_ptr<CRModuleURLHandler> handler);

    // The title the module gives its tab (the weblinks tab bears its home
    // link's); none: the tab table's. A change is posted as
    // "CRTabTitleDidChangeNotification" (when the module has a name), so
    // that tabs drawn without the module's tab item (the sidebar's) follow.
    std::optional<std::string> tabTitle() const;
    void setTabTitle(std::optional<std::string> title);

    // The tab badge. Setting a text always announces it (and posts
    // "CRTabBadgeDidChangeNotification" when the module has a name), also
    // when it equals the stored one: a badge recomputed is a badge shown
    // anew. Setting none when none is stored does nothing.
    std::optional<std::string> badgeValue() const;
    void setBadgeValue(std::optional<std::string> value);
    std::optional<ui::Color> badgeColor() const;
    // Stores and announces only a colour that differs from the stored one.
    void setBadgeColor(std::optional<ui::Color> color);
    base::ObserverToken addBadgeObserver(BadgeObserver observer) const;

    // Registers the sign-out and data-change hooks; a subclass that
    // overrides it calls the base first. App-update state: 0 unchanged,
    // 1 first start, 2 app file changed, 3 version changed.
    virtual void setupModuleWithAppUpdateState(std::uint64_t appUpdateState);
    virtual void updateBadge() {}
    // The signed-out user's name; none when nobody was signed in.
    virtual void userWillLogoutNotification(const std::optional<std::string>& /*userName*/) {}
    virtual void userDidLogoutNotification(const std::optional<std::string>& /*userName*/) {}
    // Every context's objects-did-change report; overrides that react look
    // at its context first.
    virtual void handleDataModelChange(const store::ObjectsDidChangeNotification&) {}
    // A description of unsent data that a sign-out would lose; none when nothing.
    virtual std::optional<std::string> checkModuleDataBeforeLogout() { return std::nullopt; }
    // The module's synchroniser changed its run state (a CRSyncState value)
    // or its progress; the base ignores both.
    virtual void syncStateDidChange(std::int64_t /*oldValue*/, std::int64_t /*newValue*/) {}
    virtual void syncProgressDidChange() {}

protected:
    base::NotificationCenter& notificationCenter() const { return m_center; }

private:
    base::NotificationCenter& m_center;
    mutable std::mutex m_mutex;
    bool m_enabled = false;
    std::string m_title;
    std::string m_name;
    std::shared_ptr<CRSynchronizeModule> m_synchronizeModule;
    std::shared_ptr<CRModuleIndexer> m_indexer;
    std::shared_ptr<ui::TabBarItem> m_tabItem;
    std::shared_ptr<ui::ViewController> m_rootController;
    std::shared_ptr<CRModuleFavoritesHandlerProtocol> m_favoritesHandler;
    std::shared_ptr<ui::ViewController> m_widget;
    std::shared_ptr<CRModuleURLHandler> m_urlHandler;
    std::optional<std::string> m_badgeValue;
    std::optional<ui::Color> m_badgeColor;
    std::optional<std::string> m_tabTitle;
    mutable base::ObserverList<BadgeProperty, bool> m_badgeObservers;
    // The writers whose changes screens observe (badge, enabled flag) belong to the main queue; the fields are read
    // from anywhere.
    base::SequenceChecker m_sequence{"CRModuleBase"};
    // What the set-up registered (sign-out, data changes); last, so that it
    // ends first when the module goes.
    std::vector<base::ObserverToken> m_setupObservations;
};

// Makes a module of a class by the class name of the module list
// ("CRModuleHome", "CRModuleBriefing", ...). Each subsystem registers its
// module class; an unknown name makes nothing.
using CRModuleRegistry = base::FactoryRegistry<CRModuleBase>;

} // namespace corvane
