/*
 * Checks that the login and user info screens are freed with their owner, even after their main
 * button has started work. Each row gives the shared helper a name, a factory and an action to run
 * on the screen, so a callback that kept the screen alive would be found.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/ui/ScreenLifetime.h"
#include "signin/screens/CRLoginViewController.h"
#include "signin/screens/CRUserInfoViewController.h"
#include "src/signin/screens/SigninScreenTestSupport.h"
#include "ui/Button.h"
#include "ui/TextField.h"

namespace corvane {
namespace {

TEST(SigninScreenLifetimeTest, EachScreenIsFreedWithItsOwnerAlsoAfterItsButton) {
    testing::SigninScreenEnvironment t;
    t.prefs().setDefaultServerUrl(std::string("https://crew.example.test"));
    t.prefs().setSignedInUser(std::string("pilot"));
    // The logout button shows only with this setting and a signed-in user; otherwise the tap below
    // would have nothing to hit.
    t.prefs().setBoolForKey(true, "logoutButtonAtHomeEnabled");
    t.controller->setUser(std::string("pilot"));
    uitest::expectEachFreedByItsOwner(
        *t.window,
        {{"login", [&] { return std::make_shared<CRLoginViewController>(t.context()); },
          [&](ui::ViewController& screen) {
              auto& login = static_cast<CRLoginViewController&>(screen);
              (void)t.driver.typeText(*login.passwordTextField(), "secret");
              (void)t.driver.tap(*login.loginButton());
              // Lets the sign-in attempt run its course before an alert is dismissed; its outcome
              // does not matter here.
              ui::runMainLoopUntilIdle();
              (void)t.takeAlert();
          }},
         // Sign-out asks first; its confirmation signs out, which the screen hears of.
         {"user info", [&] { return std::make_shared<CRUserInfoViewController>(t.context()); },
          [&](ui::ViewController& screen) {
              ASSERT_TRUE(t.driver.tap(*static_cast<CRUserInfoViewController&>(screen).logoutButton()));
              ui::runMainLoopUntilIdle();
              (void)t.takeAlert("Logout");
              // The sign-out cleared the user. Putting it back gives a screen made after this one
              // its logout button again.
              t.prefs().setSignedInUser(std::string("pilot"));
          }}});
}

} // namespace
} // namespace corvane
