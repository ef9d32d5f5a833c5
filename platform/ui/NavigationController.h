#pragma once

#include <memory>
#include <vector>

#include "ui/NavigationBar.h"
#include "ui/NavigationControllerDelegate.h"
#include "ui/Toolbar.h"
#include "ui/ViewController.h"

namespace ui {

// A stack of screens with a navigation bar. Only the top screen's view is in
// the tree; pushing and popping move appearance between the old and new top.
class NavigationController : public ViewController {
public:
    using Stack = std::vector<std::shared_ptr<ViewController>>;

    NavigationController();
    explicit NavigationController(std::shared_ptr<ViewController> root);
    ~NavigationController() override;
    const char* typeName() const override { return "NavigationController"; }

    const Stack& viewControllers() const { return m_stack; }
    // Replaces the stack. Screens that have another parent, are presented, or
    // appear twice are refused with a warning and the stack stays as it was.
    void setViewControllers(Stack controllers, bool animated = false);
    ViewController* topViewController() const { return m_stack.empty() ? nullptr : m_stack.back().get(); }
    // The presented screen when there is one, else the top screen.
    ViewController* visibleViewController() const;

    void pushViewController(std::shared_ptr<ViewController> controller, bool animated);
    // The popped screen; null when only the root is left.
    std::shared_ptr<ViewController> popViewController(bool animated);
    Stack popToRootViewController(bool animated);
    Stack popToViewController(const ViewController& controller, bool animated);

    NavigationBar& navigationBar();
    Toolbar& toolbar();
    bool isNavigationBarHidden() const { return m_barHidden; }
    void setNavigationBarHidden(bool hidden, bool animated = false);
    bool isToolbarHidden() const { return m_toolbarHidden; }
    void setToolbarHidden(bool hidden, bool animated = false);

    std::shared_ptr<NavigationControllerDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const std::shared_ptr<NavigationControllerDelegate>& d) { m_delegate = d; }

    void loadView() override;
    void viewWillLayoutSubviews() override;

private:
    bool validStack(const Stack& stack) const;
    void transition(Stack newStack, bool animated);
    void showTop(ViewController* oldTop, bool animated);
    void followTopItem(ViewController* oldTop);

    Stack m_stack;
    std::shared_ptr<NavigationBar> m_bar;
    std::shared_ptr<Toolbar> m_toolbar;
    std::shared_ptr<View> m_content;
    bool m_barHidden = false;
    bool m_toolbarHidden = true;
    std::weak_ptr<NavigationControllerDelegate> m_delegate;
};

} // namespace ui
