/*
 * Tests the lifetime check itself, by giving it screens that are freed and screens that keep
 * themselves alive. The expected failures are caught with Google Test's own failure-catching
 * macros, which demand exactly one failure containing the given text. Each leaking screen is also
 * tracked by a weak pointer, through which the test breaks the cycle afterwards and confirms that
 * nothing else held the screen.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <memory>

#include "platform/ui/ScreenLifetime.h"
#include "ui/Button.h"
#include "ui/View.h"

namespace {

// A screen whose button's handler holds the screen itself when `strong`, the
// cycle the lifetime check is there to find, or a weak handle otherwise.
class ButtonScreen : public ui::ViewController {
public:
    explicit ButtonScreen(bool strong) : m_strong(strong) {}
    void viewDidLoad() override {
        m_button = std::make_shared<ui::Button>();
        view()->addSubview(m_button);
        if (m_strong) {
            // The screen owns the button, the button owns this handler and the handler owns the
            // screen. The cycle exists only once the view has loaded, so a screen that was never
            // shown is still freed.
            m_button->addAction(ui::ControlEvent::TouchUpInside, [self = shared_from_this()](ui::Control&) {
                ++static_cast<ButtonScreen&>(*self).taps;
            });
        } else {
            std::weak_ptr<ui::ViewController> weak = weak_from_this();
            m_button->addAction(ui::ControlEvent::TouchUpInside, [weak](ui::Control&) {
                if (auto self = weak.lock()) ++static_cast<ButtonScreen&>(*self).taps;
            });
        }
    }
    ui::Button& button() { return *m_button; }
    int taps = 0;

private:
    bool m_strong;
    std::shared_ptr<ui::Button> m_button;
};

// A screen kept alive by a callback it handed out only once it is used.
class ActionScreen : public ui::ViewController {
public:
    // Owned by the screen, so a function stored here that captures the screen strongly keeps it
    // alive until the function is cleared.
    std::function<void()> pending;
};

TEST(ScreenLifetime, AScreenHeldByItsOwnViewsHandlerIsReportedAndOneHeldWeaklyIsNot) {
    uitest::ScreenWindow window;
    // The check makes several screens in turn; this follows the latest one, without keeping it
    // alive.
    std::weak_ptr<ButtonScreen> last;
    const auto make = [&](bool strong) {
        return uitest::ScreenCase{"button", [strong, &last] {
                                      auto screen = std::make_shared<ButtonScreen>(strong);
                                      last = screen;
                                      return screen;
                                  }};
    };
    uitest::expectFreedByItsOwner(*window, make(false));
    // The screen made and dropped unshown must pass, or there would be two failures instead of the
    // one expected.
    EXPECT_NONFATAL_FAILURE(uitest::expectFreedByItsOwner(*window, make(true)), "after being shown");
    // The cycle broken, so that the leak checker sees none.
    if (auto screen = last.lock()) screen->button().removeAllActions();
    EXPECT_TRUE(last.expired());
}

TEST(ScreenLifetime, ACallbackHoldingTheScreenAfterItsActionIsReported) {
    uitest::ScreenWindow window;
    std::weak_ptr<ActionScreen> used;
    const uitest::ScreenCase screenCase{"action", [] { return std::make_shared<ActionScreen>(); },
                                        [&](ui::ViewController& screen) {
                                            auto& action = static_cast<ActionScreen&>(screen);
                                            // The cycle starts here, in the action, so the round
                                            // that shows the screen without using it passes and
                                            // only the last round fails.
                                            action.pending = [self = action.shared_from_this()] { (void)self; };
                                            used = std::static_pointer_cast<ActionScreen>(action.shared_from_this());
                                        }};
    EXPECT_NONFATAL_FAILURE(uitest::expectFreedByItsOwner(*window, screenCase), "after being shown and used");
    // The locked pointer keeps the screen alive while its callback is cleared; the screen is
    // destroyed when that pointer goes out of scope, before the next check.
    if (auto screen = used.lock()) screen->pending = nullptr;
    EXPECT_TRUE(used.expired());
}

} // namespace
