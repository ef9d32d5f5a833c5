#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "base/ObserverToken.h"
#include "base/Result.h"
#include "ui/Action.h"
#include "ui/TabBarController.h"
#include "ui/TabBarItem.h"

namespace ui {
class View;
}

namespace corvane {

class CRPreferences;

// The main tab bar controller: one tab per module, each holding the module's
// root screen in a navigation controller. It keeps each module's tab bar item
// by tag. On a tablet with system version 18 or later it turns into the
// sidebar-adaptable form: the modules as tab objects in the order of the
// module list, a group "Actions" with the app-wide actions, and the badges
// of the module items mirrored onto the tabs. Elsewhere it stays classic.
class CRTabBarController : public ui::TabBarController {
public:
    // What the controller reaches outside itself; all required but the
    // tint (`verify` names those missing).
    struct Services {
        // The actions of the "Actions" group.
        std::function<std::vector<std::shared_ptr<ui::Action>>()> sidebarActions;
        // The screen of the "Actions" group, made anew each time it is asked for.
        std::function<std::shared_ptr<ui::ViewController>()> actionScreen;
        // Optional: the colour that tints the sidebar's lists (the night
        // theme's "synchronizeButtonColor"); none: the lists are not tinted.
        std::function<std::optional<ui::Color>()> sidebarTint;

        // An error naming every required service that is not set.
        base::Result<void> verify() const;
    };

    CRTabBarController(CRPreferences& preferences, Services services);
    ~CRTabBarController() override;
    const char* typeName() const override { return "CRTabBarController"; }

    // The module items by tag (1 home ... 10 crew memo).
    std::shared_ptr<ui::TabBarItem> tabBarItemForTag(std::int64_t tag) const;
    void setTabBarItemForTag(std::int64_t tag, std::shared_ptr<ui::TabBarItem> item);
    std::shared_ptr<ui::TabBarItem> homeTabBarItem() const { return tabBarItemForTag(1); }
    std::shared_ptr<ui::TabBarItem> documentationTabBarItem() const { return tabBarItemForTag(3); }
    std::shared_ptr<ui::TabBarItem> confirmationTabBarItem() const { return tabBarItemForTag(7); }
    // The stored items in the order home, briefing, documentation, eForms,
    // applications, notices, memo, confirmation, transfer, web interface.
    std::vector<std::shared_ptr<ui::TabBarItem>> allTabBarItems() const;

    void assignTabBarItemsFromViewControllers();
    void configureTabs();
    void refreshTabBadges();
    void applySidebarLayout();
    // The controllers in the order of the module list.
    Controllers orderedViewControllers() const;
    // Tints every list in the view's tree; lists inside a tinted one are left alone.
    static void applyCollectionViewTint(ui::View& view, const std::optional<ui::Color>& tint);

    void viewDidLoad() override;
    void serverStatusDidChange();

private:
    CRPreferences& m_preferences;
    Services m_services;
    std::map<std::int64_t, std::shared_ptr<ui::TabBarItem>> m_items;
    std::vector<base::ObserverToken> m_observations;
};

} // namespace corvane
