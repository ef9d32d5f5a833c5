#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TabBar/BadgeManager.h"
#include "TabBar/CRTab.h"
#include "base/NotificationCenter.h"
#include "base/ObserverToken.h"
#include "base/Result.h"
#include "ui/Action.h"
#include "ui/Color.h"
#include "ui/TabBarController.h"
#include "ui/TabBarControllerDelegate.h"
#include "ui/TraitCollection.h"
#include "ui/ViewController.h"

namespace corvane {

class CRModuleBase;
class CRPreferences;
class CRTabManager;
class CRThemeManager;

// The main window's tab view of the newer system: one tab per enabled module
// in the sidebar-adaptable style (a sidebar on wide windows, a tab bar on
// narrow ones), and on a tablet an "Actions" section whose actions are the
// actions menu. Each tab shows the module's root screen that the tab manager
// made and cached. Its selection, the tab manager's `activeTabIndex` and a
// pending module selection (a link that asked for a tab before it existed)
// are kept in step; the user's arrangement of the sidebar (order, hidden
// tabs) is kept in the settings under "sidebarCustomizations".
//
// It is the hosting screen itself: its first child is the tab bar controller
// that draws the tabs. Main thread.
class CRTabView : public ui::ViewController, public ui::TabBarControllerDelegate {
public:
    static constexpr const char* kSidebarCustomizationsKey = "sidebarCustomizations";
    static constexpr const char* kCustomizationPrefix = "app.corvane.crew.tabview.";

    // What the tab view reaches outside itself; all required but those that
    // say what none means (`verify` names those missing).
    struct Services {
        std::shared_ptr<CRTabManager> tabManager;
        // Every module, for the badge recount.
        std::function<std::vector<std::shared_ptr<CRModuleBase>>()> modules;
        // The actions of the "Actions" section, built each time the tabs are.
        std::function<std::vector<std::shared_ptr<ui::Action>>()> actionsMenu;
        // The app's shipped resources, whose global plist names the modules
        // when the settings list none.
        std::string bundlePath;
        // Optional: tints the sidebar after a theme change (none: the
        // sidebar keeps the theme's own colours).
        std::function<void(ui::View&)> applyCollectionViewTint;
        // The app's themes (none: the tabs keep the platform's tint).
        std::shared_ptr<CRThemeManager> themeManager;
        ui::UserInterfaceIdiom idiom = ui::UserInterfaceIdiom::Pad;
        base::NotificationCenter* center = nullptr; // none: the default centre

        // An error naming every required service that is not set.
        base::Result<void> verify() const;
    };

    // An error when `services` lack a required one.
    static base::Result<std::shared_ptr<CRTabView>> create(CRPreferences& preferences, Services services);
    ~CRTabView() override;
    const char* typeName() const override { return "CRTabView"; }

    // The tab the window starts with, and the tab of the "Actions" section.
    static CRTab homeTab();
    static CRTab actionsTab();

    const CRTab& selectedTab() const { return m_selectedTab; }
    // Selects like a tap: the reactions run when the tab differs.
    void setSelectedTab(const CRTab& tab);
    const std::vector<CRTab>& sortedTabs() const { return m_sortedTabs; }
    const std::vector<CRTab>& actionTabs() const { return m_actionTabs; }
    const std::optional<ui::Color>& tintColor() const { return m_tintColor; }
    bool isDayTheme() const { return m_isDayTheme; }
    BadgeManager& badgeManager() { return m_badgeManager; }
    ui::TabBarController& tabBarController() { return *m_tabBarController; }

    void viewDidLoad() override;
    void viewWillLayoutSubviews() override;
    void viewWillAppear(bool animated) override;

    // ui::TabBarControllerDelegate
    void tabBarControllerDidSelectViewController(ui::TabBarController&, ui::ViewController&) override;

    // What the reactions run; public for the scene and the tests.
    void setUpTabs();
    void reloadTabs();
    bool resolvePendingModuleSelection();
    void restoreModulesFromBundleIfNeeded();
    void selectedTabDidChange(const CRTab& tab);
    void activeTabIndexDidChange(std::int64_t index);
    void applyCurrentTheme();
    void updateAllModuleBadges();

private:
    CRTabView(CRPreferences& preferences, Services services);

    void observe();
    void rebuildTabs();
    void refreshBadges();
    // The title a tab shows: its module's own when it gives one (the
    // weblinks tab's home link), else the tab table's.
    std::string titleFor(const CRTab& tab) const;
    void refreshTitles();
    void showSelection();
    void storeCustomization(const ui::TabCustomization& customization);
    ui::TabCustomization storedCustomization() const;
    std::shared_ptr<ui::Tab> makeTab(const CRTab& tab, bool actionTab);
    base::NotificationCenter& center() const;

    CRPreferences& m_preferences;
    Services m_services;
    std::shared_ptr<ui::TabBarController> m_tabBarController;
    CRTab m_selectedTab;
    std::optional<ui::Color> m_tintColor;
    bool m_isDayTheme = false;
    std::vector<CRTab> m_sortedTabs;
    std::vector<CRTab> m_actionTabs;
    BadgeManager m_badgeManager;
    bool m_setUp = false;
    bool m_building = false;
    std::int64_t m_lastActiveTabIndex = 0;
    std::optional<std::string> m_lastPendingModuleName;
    std::vector<base::ObserverToken> m_observations;
};

// The scene's way to the tab view: whether the system is new enough, and the
// hosting screen (none below that version: the scene shows the classic tab
// bar controller instead; an error when `services` lack a required one).
class TabViewHostWrapper {
public:
    static bool isIOS18Available();
    static base::Result<std::shared_ptr<ui::ViewController>> createTabViewController(CRPreferences& preferences,
                                                                                     CRTabView::Services services);
};

} // namespace corvane
