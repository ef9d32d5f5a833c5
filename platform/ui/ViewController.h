#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/NavigationItem.h"
#include "ui/Size.h"
#include "ui/TraitCollection.h"

namespace ui {

class BarButtonItem;
class NavigationController;
class PopoverPresentationController;
class SplitViewController;
class TabBarController;
class TabBarItem;
class View;
class Window;

enum class ModalPresentationStyle { Automatic, FullScreen, PageSheet, FormSheet, OverFullScreen, Popover, Custom };
enum class ModalTransitionStyle { CoverVertical, FlipHorizontal, CrossDissolve };
enum class AppearanceState { Disappeared, Appearing, Appeared, Disappearing };

// A screen: owns a view tree, gets life-cycle calls in the platform's order,
// contains children, and presents other screens over itself.
//
// Appearance: a controller appears when its view enters a visible window
// (becoming a window's root, being presented, pushed, selected in a tab bar,
// or added as a child into a view that is on screen) and disappears when it
// leaves. viewWillAppear/viewDidAppear and viewWillDisappear/viewDidDisappear
// come in pairs, parents before children.
class ViewController : public std::enable_shared_from_this<ViewController> {
public:
    ViewController();
    virtual ~ViewController();
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    virtual const char* typeName() const { return "ViewController"; }

    // The view, loaded on first use (loadView, then viewDidLoad).
    std::shared_ptr<View> view();
    const std::shared_ptr<View>& viewIfLoaded() const { return m_view; }
    bool isViewLoaded() const { return m_view != nullptr; }
    void loadViewIfNeeded() { (void)view(); }
    // Sets the view that loadView would make; call from loadView or before loading.
    void setView(std::shared_ptr<View> view);

    // Life cycle, overridden by screens.
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool animated) {}
    virtual void viewDidAppear(bool animated) {}
    virtual void viewWillDisappear(bool animated) {}
    virtual void viewDidDisappear(bool animated) {}
    virtual void traitCollectionDidChange(const TraitCollection& previous) {}
    // The view took another size: a container sizes its children's views
    // here, a screen the views it arranges by its own size.
    virtual void viewWillLayoutSubviews() {}
    virtual void willMoveToParent(ViewController* parent) {}
    virtual void didMoveToParent(ViewController* parent) {}

    AppearanceState appearanceState() const { return m_appearance; }
    bool isVisible() const { return m_appearance == AppearanceState::Appeared; }
    bool isBeingPresented() const { return m_beingPresented; }
    bool isBeingDismissed() const { return m_beingDismissed; }

    // Title, bars.
    const std::string& title() const { return m_title; }
    virtual void setTitle(std::string title);
    NavigationItem& navigationItem() { return m_navigationItem; }
    const NavigationItem& navigationItem() const { return m_navigationItem; }
    std::shared_ptr<TabBarItem> tabBarItem();
    void setTabBarItem(std::shared_ptr<TabBarItem> item);
    const std::vector<std::shared_ptr<BarButtonItem>>& toolbarItems() const { return m_toolbarItems; }
    void setToolbarItems(std::vector<std::shared_ptr<BarButtonItem>> items, bool animated = false);
    bool isEditing() const { return m_editing; }
    virtual void setEditing(bool editing, bool animated);
    // A bar item that toggles setEditing and reads "Edit" or "Done".
    std::shared_ptr<BarButtonItem> editButtonItem();
    Size preferredContentSize() const { return m_preferredContentSize; }
    void setPreferredContentSize(Size size) { m_preferredContentSize = size; }

    // Containment.
    ViewController* parent() const { return m_parent; }
    const std::vector<std::shared_ptr<ViewController>>& children() const { return m_children; }
    // Calls willMoveToParent(this) on the child; the caller adds its view and calls didMoveToParent.
    void addChild(std::shared_ptr<ViewController> child);
    // The caller calls willMoveToParent(nullptr) first; this calls didMoveToParent(nullptr).
    void removeFromParent();
    NavigationController* navigationController() const;
    TabBarController* tabBarController() const;
    SplitViewController* splitViewController() const;

    // Presentation. The presenting context is the top-most ancestor. Presenting
    // while something is already presented there, presenting a screen that has
    // a parent or is presented, or presenting from a screen that is not in a
    // window is refused with a warning, like the platform; the completion then
    // does not run. Completions run on the next turn of the main run loop.
    void presentViewController(std::shared_ptr<ViewController> controller, bool animated,
                               std::function<void()> completion = {});
    // Dismisses what this screen (or its context) presents, or, when it presents
    // nothing, dismisses the screen itself. Screens presented above go too.
    void dismissViewController(bool animated, std::function<void()> completion = {});
    ViewController* presentedViewController() const;
    ViewController* presentingViewController() const;
    ModalPresentationStyle modalPresentationStyle() const { return m_presentationStyle; }
    void setModalPresentationStyle(ModalPresentationStyle style);
    ModalTransitionStyle modalTransitionStyle() const { return m_transitionStyle; }
    void setModalTransitionStyle(ModalTransitionStyle style) { m_transitionStyle = style; }
    bool isModalInPresentation() const { return m_modalInPresentation; }
    void setModalInPresentation(bool modal) { m_modalInPresentation = modal; }
    // Present while the style is Popover; null otherwise.
    PopoverPresentationController* popoverPresentationController() const { return m_popover.get(); }
    // True when the presented screen covers the presenter entirely (which then disappears).
    bool coversPresenter() const;

    // Traits: the window's, unless overridden here.
    TraitCollection traitCollection() const;
    void setOverrideTraitCollection(std::optional<TraitCollection> traits);

    // The window this screen's view is in, if any.
    Window* window() const;

    // Appearance forwarding for containers: begin runs viewWill*, end runs viewDid*.
    void beginAppearanceTransition(bool appearing, bool animated);
    void endAppearanceTransition();

    // Called by windows when their traits change; reaches children and presented screens.
    void propagateTraitChange(const TraitCollection& previous);

protected:
    // Children that appear and disappear with this screen: by default those
    // whose views are inside this screen's view.
    virtual std::vector<ViewController*> appearanceChildren() const;
    bool m_animatedTransition = false;

private:
    friend class View;
    void viewMovedToWindow(Window* window);
    ViewController* presentationContext();
    void tearDownPresented(bool animated);

    std::shared_ptr<View> m_view;
    bool m_loading = false;
    AppearanceState m_appearance = AppearanceState::Disappeared;
    bool m_pendingAnimated = false;
    bool m_beingPresented = false;
    bool m_beingDismissed = false;
    std::string m_title;
    NavigationItem m_navigationItem;
    std::shared_ptr<TabBarItem> m_tabBarItem;
    std::vector<std::shared_ptr<BarButtonItem>> m_toolbarItems;
    std::shared_ptr<BarButtonItem> m_editButtonItem;
    bool m_editing = false;
    Size m_preferredContentSize;
    ViewController* m_parent = nullptr;
    std::vector<std::shared_ptr<ViewController>> m_children;
    std::shared_ptr<ViewController> m_presented;
    ViewController* m_presenting = nullptr;
    ModalPresentationStyle m_presentationStyle = ModalPresentationStyle::Automatic;
    ModalTransitionStyle m_transitionStyle = ModalTransitionStyle::CoverVertical;
    bool m_modalInPresentation = false;
    std::unique_ptr<PopoverPresentationController> m_popover;
    std::optional<TraitCollection> m_overrideTraits;
};

} // namespace ui
