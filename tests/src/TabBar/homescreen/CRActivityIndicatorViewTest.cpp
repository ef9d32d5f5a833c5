/*
 * Drives a loading overlay through showing, progress, closing and timed hiding, on a clock the
 * tests move by hand. The fixture builds a new loader for each test and moves time through
 * advance(), so 25 seconds pass without waiting. Showing the overlay does not start its timer;
 * activateTimer() does, and the last test depends on that.
 */
#include <gtest/gtest.h>

#include "HomeScreenTestSupport.h"
#include "TabBar/CRActivityIndicatorView.h"
#include "base/Clock.h"
#include "ui/ActivityIndicatorView.h"
#include "ui/Button.h"
#include "ui/Label.h"
#include "ui/ProgressView.h"
#include "ui/ScreenDriver.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

class CRActivityIndicatorViewTest : public hometest::HomeScreenTest {
protected:
    void SetUp() override {
        hometest::HomeScreenTest::SetUp();
        loader = std::make_unique<CRActivityIndicatorView>(themes->currentTheme().get());
    }
    // Both steps belong together: work that falls due is checked only after the main loop has run.
    void advance(base::Duration by) {
        clock.advance(by);
        ui::runMainLoopUntilIdle();
    }
    // Declared before the loader and so destroyed after it: the loader never outlives the manual
    // clock.
    base::ScopedManualClock clock;
    std::unique_ptr<CRActivityIndicatorView> loader;
};

TEST_F(CRActivityIndicatorViewTest, CoversTheWindowOrOneScreen) {
    auto screen = std::make_shared<ui::ViewController>();
    // Not shown yet: the overlay covers the key window.
    loader->showLoaderWithTextParentViewController("Loading", screen.get());
    EXPECT_EQ(loader->containerView().superview(), window.get());
    EXPECT_EQ(loader->containerView().frame(), window->bounds());
    EXPECT_EQ(loader->loadingView().frame().size, (ui::Size{220, 220}));
    EXPECT_TRUE(loader->activityIndicatorView().isAnimating());
    EXPECT_EQ(loader->loadingLabel().text(), "Loading");
    loader->hideLoader();
    EXPECT_FALSE(loader->isShown());

    show(screen);
    loader->showActivityIndicatorWithTextParentViewController(std::nullopt, screen.get());
    EXPECT_EQ(loader->containerView().superview(), screen->view().get());
    EXPECT_EQ(loader->loadingLabel().text(), "") << "no text leaves the label empty";

    // Hidden first, so the check below reports on the refused call and not on the overlay left
    // from before. Unlike this method, showLoaderWithTextParentViewController accepts a null
    // parent.
    loader->hideLoader();
    loader->showActivityIndicatorWithTextParentViewController("x", nullptr);
    EXPECT_FALSE(loader->isShown()) << "without a parent nothing is shown";
}

TEST_F(CRActivityIndicatorViewTest, ProgressAndCloseButtonStayHiddenUntilTheCallerUnhidesThem) {
    loader->showLoaderWithTextParentViewController(std::nullopt, nullptr);
    EXPECT_TRUE(loader->progressView().isHidden());
    EXPECT_TRUE(loader->closeButton().isHidden());
    loader->setProgress(0.4f);
    EXPECT_FLOAT_EQ(loader->progress(), 0.4f);
    // The comparison is made in doubles, so the expected value has to be the widened float: 0.4f
    // is about 0.400000006, too far from 0.4 to pass.
    EXPECT_DOUBLE_EQ(loader->progressView().progress(), 0.4f) << "a hidden bar still follows the value";

    loader->closeButton().setHidden(false);
    ui::ScreenDriver driver(window);
    ASSERT_TRUE(driver.tap(loader->closeButton()).ok());
    EXPECT_TRUE(loader->isShown()) << "without a handler the close button does nothing";
    int closed = 0;
    loader->onCloseHandler = [&] { ++closed; };
    ASSERT_TRUE(driver.tap(loader->closeButton()).ok());
    EXPECT_EQ(closed, 1);
}

TEST_F(CRActivityIndicatorViewTest, TheTimerHidesAfter25SecondsFromItsLastStart) {
    loader->showLoaderWithTextParentViewController(std::nullopt, nullptr);
    loader->activateTimer();
    advance(20s);
    loader->activateTimer();
    // Now 44 s after the first start, past its 25 s, so the restart must have replaced it; the
    // second start has 1 s left.
    advance(24s);
    EXPECT_TRUE(loader->isShown()) << "started again at 20 s: due at 45 s";
    advance(1s);
    EXPECT_FALSE(loader->isShown());
    EXPECT_FALSE(loader->isTimerActive());
}

TEST_F(CRActivityIndicatorViewTest, AnOverlayShownAgainIsNotTakenAwayByAnEarlierTimer) {
    loader->showLoaderWithTextParentViewController("first", nullptr);
    loader->activateTimer();
    advance(10s);
    loader->hideLoader();
    loader->showLoaderWithTextParentViewController("second", nullptr);
    // Runs from 10 s to 40 s, across the 25 s mark at which the first overlay's timer was due. The
    // second overlay started no timer, so nothing may hide it.
    advance(30s);
    EXPECT_TRUE(loader->isShown());
    EXPECT_TRUE(loader->activityIndicatorView().isAnimating());
    EXPECT_EQ(loader->loadingLabel().text(), "second");
}

} // namespace
} // namespace corvane
