/*
 * Checks in which order screens hear that they load, appear, disappear, change traits or are laid
 * out, when shown in windows, modally, in navigation stacks, in tabs or as children. Most tests
 * show a root, act on it and compare the shared log as a whole, so a missing, extra or misplaced
 * call fails. Where one full screen replaces another, both "will" calls come before both "did"
 * calls. Completion blocks run later, from the main loop, so tests drain it before they look at
 * them.
 */
#include "UiTestSupport.h"

#include "ui/NavigationController.h"
#include "ui/TabBarController.h"
#include "ui/View.h"

using namespace ui;
using uitest::UiTest;
using Log = std::vector<std::string>;

namespace {

class LifecycleTest : public UiTest {};

TEST_F(LifecycleTest, WindowRootLoadsAndAppearsWhenMadeVisible) {
    auto root = recorder("root");
    window->setRootViewController(root);
    EXPECT_EQ(*log, (Log{"root.didLoad"})); // a hidden window shows nothing yet
    window->makeKeyAndVisible();
    EXPECT_EQ(*log, (Log{"root.didLoad", "root.willAppear", "root.didAppear"}));
    EXPECT_TRUE(window->isKeyWindow());
    // Hiding the window counts as leaving the screen for its root, just as showing it made the
    // root appear.
    window->setHidden(true);
    EXPECT_EQ(log->back(), "root.didDisappear");
}

// Whoever lays a view over every window (a cover over the content) hears of
// each window as it comes into sight, after its screens appeared and before
// anything draws it; a window made, or shown again while in sight, is no news.
TEST_F(LifecycleTest, AWindowComingIntoSightIsToldOnceItsScreensAppeared) {
    // Each entry pairs the window with the length of the log at that moment, which tells how many
    // life-cycle calls had already happened.
    std::vector<std::pair<Window*, std::size_t>> told;
    // The returned handle keeps the observer registered, so it must be held for as long as calls
    // are wanted.
    auto observing = Application::shared().addWindowShownObserver(
        [&](const std::shared_ptr<Window>& shown) { told.emplace_back(shown.get(), log->size()); });
    window->setRootViewController(recorder("root"));
    auto other = Window::create(window->windowScene());
    EXPECT_TRUE(told.empty());
    window->makeKeyAndVisible();
    window->setHidden(false);
    // The log held 3 entries when the observer ran: didLoad, willAppear and didAppear. The extra
    // setHidden(false) on a window already in sight added no second entry.
    EXPECT_EQ(told, (std::vector<std::pair<Window*, std::size_t>>{{window.get(), 3}})) << "after root.didAppear";
    // Hiding and showing again is news once more, which makes two, and the first showing of the
    // other window makes three.
    window->setHidden(true);
    window->setHidden(false);
    other->makeKeyAndVisible();
    EXPECT_EQ(told.size(), 3u);
    EXPECT_EQ(told.back().first, other.get());
    // Dropping the handle ends the observation, so the hide and show that follow leave the count
    // at 3.
    observing.reset();
    other->setHidden(true);
    other->setHidden(false);
    EXPECT_EQ(told.size(), 3u);
}

TEST_F(LifecycleTest, FullScreenPresentationHidesPresenterAndDismissRestoresIt) {
    auto root = recorder("root");
    show(root);
    auto modal = recorder("modal");
    modal->setModalPresentationStyle(ModalPresentationStyle::FullScreen);
    bool presented = false;
    root->presentViewController(modal, true, [&] { presented = true; });
    // The root's own calls are missing here because show() cleared the log after it had appeared.
    EXPECT_EQ(*log, (Log{"modal.didLoad", "root.willDisappear", "modal.willAppear", "root.didDisappear",
                         "modal.didAppear"}));
    EXPECT_FALSE(presented) << "completions wait for the next turn of the main loop";
    runMainLoopUntilIdle();
    EXPECT_TRUE(presented);
    EXPECT_EQ(root->presentedViewController(), modal.get());
    EXPECT_EQ(modal->presentingViewController(), root.get());

    log->clear();
    bool dismissed = false;
    modal->dismissViewController(true, [&] { dismissed = true; });
    EXPECT_EQ(*log, (Log{"modal.willDisappear", "root.willAppear", "modal.didDisappear", "root.didAppear"}));
    runMainLoopUntilIdle();
    EXPECT_TRUE(dismissed);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    // After the dismissal the window holds the root's view alone, so neither the modal's view nor
    // any wrapper around it is left behind.
    EXPECT_EQ(window->subviews().size(), 1u);
    EXPECT_EQ(window->subviews()[0], root->view());
}

TEST_F(LifecycleTest, SheetLeavesPresenterOnScreen) {
    auto root = recorder("root");
    show(root);
    auto sheet = recorder("sheet");
    sheet->setModalPresentationStyle(ModalPresentationStyle::FormSheet);
    root->presentViewController(sheet, false);
    // The root logs nothing, since a form sheet leaves it in sight; with FullScreen it would get
    // its disappear calls.
    EXPECT_EQ(*log, (Log{"sheet.didLoad", "sheet.willAppear", "sheet.didAppear"}));
    EXPECT_TRUE(root->isVisible());
    log->clear();
    root->dismissViewController(false); // the presenter dismisses what it presents
    EXPECT_EQ(*log, (Log{"sheet.willDisappear", "sheet.didDisappear"}));
}

TEST_F(LifecycleTest, PresentingWhilePresentingIsRefusedWithWarning) {
    auto root = recorder("root");
    show(root);
    root->presentViewController(recorder("first"), false);
    bool ran = false;
    auto second = recorder("second");
    root->presentViewController(second, false, [&] { ran = true; });
    // The loop is drained before the check, so the completion of the refused call is shown to be
    // dropped and not merely late.
    runMainLoopUntilIdle();
    EXPECT_FALSE(ran);
    EXPECT_EQ(second->presentingViewController(), nullptr);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("already presenting"), std::string::npos);
}

TEST_F(LifecycleTest, PresentingFromScreenOutsideWindowIsRefused) {
    auto loose = recorder("loose");
    // This screen was never put into a window, so there is nowhere to present. The call leaves
    // presentedViewController null and raises one warning.
    loose->presentViewController(recorder("modal"), false);
    EXPECT_EQ(loose->presentedViewController(), nullptr);
    EXPECT_EQ(warnings.size(), 1u);
}

TEST_F(LifecycleTest, DismissingLowerScreenDismissesEverythingAboveIt) {
    auto root = recorder("root");
    show(root);
    auto a = recorder("a");
    auto b = recorder("b");
    root->presentViewController(a, false);
    a->presentViewController(b, false);
    log->clear();
    // The chain is root, a, b. The topmost screen goes first and finishes both its calls before
    // the one below starts, and the root, though asked to dismiss, stays.
    root->dismissViewController(false);
    EXPECT_EQ(*log, (Log{"b.willDisappear", "b.didDisappear", "a.willDisappear", "a.didDisappear"}));
    EXPECT_EQ(window->subviews().size(), 1u);
}

TEST_F(LifecycleTest, PushAndPopMoveAppearanceBetweenTops) {
    auto first = recorder("first");
    auto nav = std::make_shared<NavigationController>(first);
    show(nav);
    auto second = recorder("second");
    nav->pushViewController(second, true);
    // The pushed screen's view is loaded by the push itself, ahead of any appearance call.
    EXPECT_EQ(*log, (Log{"second.didLoad", "first.willDisappear", "second.willAppear", "first.didDisappear",
                         "second.didAppear"}));
    EXPECT_EQ(second->navigationController(), nav.get());
    // The back button takes the title of the screen below, which RecordingController sets to its
    // name.
    EXPECT_EQ(nav->navigationBar().backButtonTitle(), "first");

    log->clear();
    auto popped = nav->popViewController(true);
    EXPECT_EQ(popped, second);
    EXPECT_EQ(*log, (Log{"second.willDisappear", "first.willAppear", "second.didDisappear", "first.didAppear"}));
    EXPECT_EQ(second->parent(), nullptr);
    // With a single screen left there is nothing to pop, so the result is null and the stack stays
    // as it is.
    EXPECT_EQ(nav->popViewController(true), nullptr) << "the root stays";
}

TEST_F(LifecycleTest, PopToRootSkipsMiddleScreensAndRefusesDuplicatePush) {
    auto root = recorder("root");
    auto nav = std::make_shared<NavigationController>(root);
    show(nav);
    auto middle = recorder("middle");
    auto top = recorder("top");
    nav->pushViewController(middle, false);
    nav->pushViewController(top, false);
    // The same screen cannot be on the stack twice: this push is refused with a warning, and the
    // count stays at root, middle and top.
    nav->pushViewController(top, false);
    EXPECT_EQ(nav->viewControllers().size(), 3u);
    EXPECT_EQ(warnings.size(), 1u);
    log->clear();
    auto popped = nav->popToRootViewController(false);
    EXPECT_EQ(popped.size(), 2u);
    // The middle screen is removed along with the top one, which gives two popped screens, but it
    // was not in sight and so logs nothing.
    EXPECT_EQ(*log, (Log{"top.willDisappear", "root.willAppear", "top.didDisappear", "root.didAppear"}));
}

TEST_F(LifecycleTest, TabSwitchMovesAppearanceAndAsksDelegate) {
    struct Refuser : TabBarControllerDelegate {
        bool tabBarControllerShouldSelectViewController(TabBarController&, ViewController& vc) override {
            return vc.title() != "locked";
        }
    };
    auto tabs = std::make_shared<TabBarController>();
    auto a = recorder("a");
    auto b = recorder("b");
    auto locked = recorder("locked");
    tabs->setViewControllers({a, b, locked});
    auto delegate = std::make_shared<Refuser>();
    tabs->setDelegate(delegate);
    show(tabs);
    EXPECT_TRUE(a->isVisible());
    EXPECT_FALSE(b->isViewLoaded()) << "unselected tabs load lazily";

    // Selection by the user goes past the delegate first. Tab 1 is allowed and is loaded only now;
    // "locked" is refused, and the index stays at 1.
    EXPECT_TRUE(tabs->selectTabByUser(1));
    EXPECT_EQ(*log, (Log{"b.didLoad", "a.willDisappear", "b.willAppear", "a.didDisappear", "b.didAppear"}));
    EXPECT_FALSE(tabs->selectTabByUser(2));
    EXPECT_EQ(tabs->selectedIndex(), 1);
    // Index 7 lies outside the three tabs and is ignored, so the previous selection survives.
    tabs->setSelectedIndex(7);
    EXPECT_EQ(tabs->selectedIndex(), 1);
}

TEST_F(LifecycleTest, ChildAddedIntoVisibleParentAppearsAndLeavesWithIt) {
    auto parent = recorder("parent");
    show(parent);
    auto child = recorder("child");
    // The steps follow the usual containment order: add the child, add its view, then call
    // didMoveToParent. Asking for child->view() is what loads it, and as the parent is already in
    // sight the child appears at once.
    parent->addChild(child);
    parent->view()->addSubview(child->view());
    child->didMoveToParent(parent.get());
    EXPECT_EQ(*log, (Log{"child.didLoad", "child.willAppear", "child.didAppear"}));
    log->clear();
    auto modal = recorder("modal");
    modal->setModalPresentationStyle(ModalPresentationStyle::FullScreen);
    parent->presentViewController(modal, false);
    // In each phase the parent is told before its child, and the modal's calls come after both.
    EXPECT_EQ(*log, (Log{"modal.didLoad", "parent.willDisappear", "child.willDisappear", "modal.willAppear",
                         "parent.didDisappear", "child.didDisappear", "modal.didAppear"}));
}

TEST_F(LifecycleTest, TraitChangeReachesChildrenAndPresentedScreens) {
    auto root = recorder("root");
    show(root);
    auto child = recorder("child");
    root->addChild(child);
    root->view()->addSubview(child->view());
    root->presentViewController(recorder("sheet"), false);
    log->clear();
    // The copy starts from the window's present traits, so the style is the only value that
    // differs.
    TraitCollection dark = window->traitCollection();
    dark.userInterfaceStyle = UserInterfaceStyle::Dark;
    window->setTraitCollection(dark);
    // The root hears first, then its child, then the screen it presents, each of them once.
    EXPECT_EQ(*log, (Log{"root.traits", "child.traits", "sheet.traits"}));
    EXPECT_EQ(child->traitCollection().userInterfaceStyle, UserInterfaceStyle::Dark);
}

// A screen that arranges a view of its own by its width, as a grid of tiles does.
class ArrangingController : public ViewController {
public:
    void viewDidLoad() override {
        strip = std::make_shared<View>(Rect(0, 0, view()->bounds().width(), 44));
        view()->addSubview(strip);
    }
    // The strip is made in viewDidLoad, so the check covers a layout that comes before it exists.
    // The counter goes up either way, which lets a test count layout passes.
    void viewWillLayoutSubviews() override {
        ++layouts;
        if (strip) strip->setFrame(Rect(0, 0, view()->bounds().width(), 44));
    }
    std::shared_ptr<View> strip;
    int layouts = 0;
};

TEST_F(LifecycleTest, AWindowGivenAnotherSizeLaysOutItsScreensThroughTheirContainers) {
    // The size is set before anything is shown, so the strip is built for a width of 1366 from the
    // start.
    window->setFrame(Rect(0, 0, 1366, 1024));
    auto screen = std::make_shared<ArrangingController>();
    auto navigation = std::make_shared<NavigationController>(screen);
    auto tabs = std::make_shared<TabBarController>();
    tabs->setViewControllers({navigation}, false);
    show(tabs);
    ASSERT_TRUE(screen->strip);
    EXPECT_EQ(screen->strip->frame().width(), 1366);

    // A tablet turned, then a window made as narrow as a phone.
    for (double width : {1024.0, 390.0}) {
        // The count is taken anew in each round because only the difference matters, not how many
        // passes showing the screen took.
        const int before = screen->layouts;
        window->setFrame(Rect(0, 0, width, 844));
        // The size has to pass from the window to the tabs, to the navigation controller and to
        // the screen, so both ends of that chain are checked.
        EXPECT_EQ(tabs->view()->frame().size, window->bounds().size);
        EXPECT_EQ(screen->view()->frame().width(), width);
        EXPECT_EQ(screen->strip->frame().width(), width) << "the screen arranged its view for the new width";
        EXPECT_EQ(screen->layouts, before + 1) << "laid out once for each change of size";
    }
    // The same size again changes nothing.
    const int before = screen->layouts;
    window->setFrame(Rect(0, 0, 390, 844));
    EXPECT_EQ(screen->layouts, before);
}

} // namespace
