#pragma once

#include <memory>
#include <vector>

#include "ui/TabBar.h"
#include "ui/TabBarControllerDelegate.h"
#include "ui/ViewController.h"

namespace ui {

// Tabs of screens; only the selected one's view is in the tree.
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

private:
    void showSelected(ViewController* oldSelected);
    Controllers m_tabs;
    int m_selected = -1;
    std::shared_ptr<TabBar> m_tabBar;
    std::shared_ptr<View> m_content;
    std::weak_ptr<TabBarControllerDelegate> m_delegate;
};

} // namespace ui
