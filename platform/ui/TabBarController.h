#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/Tab.h"
#include "ui/TabBar.h"
#include "ui/TabBarControllerDelegate.h"
#include "ui/ViewController.h"

namespace ui {

enum class TabBarControllerMode { Automatic = 0, TabBar = 1, TabSidebar = 2 };
enum class SidebarLayout { Automatic = 0, Overlap = 1, Tile = 2 };

// Tabs of screens; only the selected one's view is in the tree. In its
// sidebar-adaptable form (given tab objects) the front end draws a sidebar on
// wide windows, where the user may reorder tabs and hide them; the screens
// shown are those of the tabs the user has not hidden, in the user's order.
class TabBarController : public ViewController {
public:
    using Controllers = std::vector<std::shared_ptr<ViewController>>;

    TabBarController();
    ~TabBarController() override;
    const char* typeName() const override { return "TabBarController"; }

    const Controllers& viewControllers() const { return m_tabs; }
    void setViewControllers(Controllers controllers, bool animated = false);
    // -1 when there are no tabs.
    int selectedIndex() const { return m_selected; }
    // An index outside the tabs is ignored with a warning.
    void setSelectedIndex(int index);
    ViewController* selectedViewController() const;
    void setSelectedViewController(const ViewController& controller);
    // A tap on a tab: asks the delegate, selects, tells the delegate. False when refused.
    bool selectTabByUser(int index);

    TabBar& tabBar() { return *m_tabBar; }
    std::shared_ptr<TabBarControllerDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const std::shared_ptr<TabBarControllerDelegate>& d) { m_delegate = d; }

    void loadView() override;
    void viewWillLayoutSubviews() override;
    void traitCollectionDidChange(const TraitCollection& previous) override;
    // The sidebar-adaptable form on a window that is not compact: the tabs
    // stand in a column beside the screens, not in a bar below them.
    bool showsSidebar() const;

    TabBarControllerMode mode() const { return m_mode; }
    void setMode(TabBarControllerMode mode) { m_mode = mode; }
    SidebarLayout sidebarPreferredLayout() const { return m_sidebarLayout; }
    void setSidebarPreferredLayout(SidebarLayout layout) { m_sidebarLayout = layout; }

    // The sidebar-adaptable form.
    const std::vector<std::shared_ptr<Tab>>& tabs() const { return m_tabObjects; }
    void setTabs(std::vector<std::shared_ptr<Tab>> tabs);
    bool hasTabObjects() const { return !m_tabObjects.empty(); }
    // The tabs in the user's order, hidden ones included.
    std::vector<std::shared_ptr<Tab>> arrangedTabs() const;
    bool isTabHidden(const Tab& tab) const;
    // The tab whose screen is selected; none in the classic form.
    std::shared_ptr<Tab> selectedTab() const;
    const TabCustomization& customization() const { return m_customization; }
    // Applies a stored arrangement (not announced).
    void setCustomization(TabCustomization customization);
    // Told after every change the user makes.
    void setCustomizationDidChange(std::function<void(const TabCustomization&)> observer) {
        m_customizationDidChange = std::move(observer);
    }
    // What a user does in the sidebar; false when the tab refuses it.
    bool selectTabByUser(const std::string& identifier);
    bool moveTabByUser(const std::string& identifier, int toIndex);
    bool setTabHiddenByUser(const std::string& identifier, bool hidden);
    bool canMoveTab(const Tab& tab) const;
    bool canHideTab(const Tab& tab) const;

private:
    void showArrangedTabs();
    std::shared_ptr<Tab> tabWithIdentifier(const std::string& identifier) const;
    void customizationChanged();
    TabBarControllerMode m_mode = TabBarControllerMode::Automatic;
    SidebarLayout m_sidebarLayout = SidebarLayout::Automatic;
    std::vector<std::shared_ptr<Tab>> m_tabObjects;
    std::vector<std::shared_ptr<Tab>> m_shownTabs;
    TabCustomization m_customization;
    std::function<void(const TabCustomization&)> m_customizationDidChange;

    void showSelected(ViewController* oldSelected);
    Controllers m_tabs;
    int m_selected = -1;
    std::shared_ptr<TabBar> m_tabBar;
    std::shared_ptr<View> m_content;
    std::weak_ptr<TabBarControllerDelegate> m_delegate;
};

} // namespace ui
