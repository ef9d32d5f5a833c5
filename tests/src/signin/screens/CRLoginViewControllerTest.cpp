/*
 * Drives the login through a test driver, with the identity service, the provider's discovery and
 * the browser faked, and checks what the screen shows, what is stored and what the caller is told.
 * The fixture stores the settings of one server, opens the login and records each completion as a
 * pair: signed in, cancelled. After opening the login or tapping one of its buttons, the main loop
 * runs until idle before the outcome is looked at. The last test needs no screen and checks how
 * errors of the credential check become alerts.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/NotificationCenter.h"
#include "oidc/ExternalUserAgent.h"
#include "server/CRCurrentServer.h"
#include "signin/screens/CRUserInfoViewController.h"
#include "src/signin/screens/SigninScreenTestSupport.h"
#include "ui/ActivityIndicatorView.h"
#include "ui/Button.h"
#include "ui/StackView.h"
#include "ui/TextField.h"
#include "ui/TreeSerializer.h"

namespace corvane {
namespace {

// A browser that cannot be opened, whatever the machine has installed.
class NoBrowser : public oidc::ExternalUserAgent {
public:
    base::Result<void> presentURL(const std::string&) override { return base::Error("test.browser", 1, "No browser"); }
};

// The identity service and the provider's discovery, faked.
CRAuthenticationController::Services fakeServices(int* tokenRequests = nullptr) {
    CRAuthenticationController::Services s;
    // No browser can show the provider's page here, whatever the machine has installed.
    struct NoBrowser : oidc::ExternalUserAgent {
        base::Result<void> presentURL(const std::string&) override {
            return base::Error("test", 1, "No browser in tests");
        }
    };
    s.userAgent = std::make_shared<NoBrowser>();
    s.isNetworkAvailable = [] { return true; };
    s.userAgent = std::make_shared<NoBrowser>();
    // Reports success at once. The fakes here call their completion before they return, so a
    // sign-in needs no waiting for threads or a network.
    s.configureBackend = [](auto done) { done(std::nullopt); };
    s.probeOpenIDConfiguration = [](const std::string&, std::function<void(bool)> done) { done(true); };
    // Stands in for both endpoints: a URL containing "/token" is treated as a token request, and
    // whatever else is asked gets the user profile. The counter is held by pointer, so it must
    // live as long as these services.
    s.sendRequest = [tokenRequests](const net::URLRequest& request,
                                    CRAuthenticationController::ResponseCompletion done) {
        if (request.url().find("/token") != std::string::npos) {
            // Counted before the password is looked at, so refused attempts count too.
            if (tokenRequests) ++*tokenRequests;
            // A request without a body is read as an empty one and so ends in the 401 below.
            std::string body =
                request.httpBody() ? std::string(request.httpBody()->begin(), request.httpBody()->end()) : "";
            // The password is looked for in the form body as it is sent; invalid_grant is the
            // OAuth error code for credentials that are not accepted.
            if (body.find("password=secret") == std::string::npos) {
                done(testing::jsonReply(request, 401, R"({"error":"invalid_grant"})"));
                return;
            }
            done(testing::jsonReply(request, 200, R"({"access_token":"access-1","refresh_token":"refresh-1"})"));
            return;
        }
        done(testing::jsonReply(request, 200, R"({"guid":"0f1e","name":"Test Pilot"})"));
    };
    return s;
}

class LoginScreenTest : public ::testing::Test {
protected:
    LoginScreenTest() : t(fakeServices(&tokenRequests)) {
        auto& p = t.prefs();
        p.setDefaultServerUrl(std::string("https://crew.example.test"));
        p.setKeycloakBaseURL(std::string("https://id.example.test/protocol/openid-connect"));
        p.setOAuthClientID(std::string("crew-app"));
        p.setBoolForKey(true, "tenantEnabled");
    }
    // Goes through the same entry as the app, which decides between the screen and the browser, so
    // a test must store its settings before calling this. Completions are appended to the list,
    // which therefore shows how often and in what order the caller was told.
    void open() {
        CRLoginViewController::displayLogin(t.context(), [this](bool signedIn, bool cancelled) {
            calls.push_back({signedIn, cancelled});
        });
        ui::runMainLoopUntilIdle();
    }
    // Empties the field first, so that it ends up holding just the given text. Typing fails on a
    // disabled field. The ASSERT leaves only this helper; the calling test goes on after a
    // failure.
    void type(ui::TextField& field, const std::string& text) {
        field.setText("");
        ASSERT_TRUE(t.driver.typeText(field, text));
    }

    // Declared before the environment, because the fakes in there keep a pointer to it: members
    // are built in this order and destroyed in reverse, so the counter outlives its users.
    int tokenRequests = 0;
    testing::SigninScreenEnvironment t;
    std::vector<std::pair<bool, bool>> calls;
};

TEST_F(LoginScreenTest, TheFormIsStableJSONWithItsFieldsAndButtons) {
    open();
    auto* screen = t.loginScreen();
    ASSERT_TRUE(screen);
    // Kept for the comparison with a second screen at the end, so nothing that differs between two
    // openings may get into the serialized tree.
    const std::string first = ui::TreeSerializer::serializeKeyWindow(2);
    for (const char* shown :
         {"\"Server\"", "\"User\"", "\"Password\"", "\"Tenant\"", "\"Login\"", "serverURLTextField", "userTextField",
          "passwordTextField", "tenantTextField", "loginButton", "cancelButton", "https://crew.example.test"})
        EXPECT_NE(first.find(shown), std::string::npos) << shown;
    // The server address starts out locked, although the rest of the form is open for typing.
    EXPECT_FALSE(screen->serverURLTextField()->isEnabled());
    EXPECT_TRUE(screen->userInfoView()->isHidden());

    // Closing reports a cancel once; a new screen shows the same tree.
    ASSERT_TRUE(t.driver.tapBarItem("cancelButton"));
    ui::runMainLoopUntilIdle();
    // One pair only, so closing told the caller exactly once: not signed in, cancelled.
    EXPECT_EQ(calls, (std::vector<std::pair<bool, bool>>{{false, true}}));
    EXPECT_FALSE(t.loginScreen());
    open();
    EXPECT_EQ(ui::TreeSerializer::serializeKeyWindow(2), first);
}

TEST_F(LoginScreenTest, TheEntryFollowsTheSignInMode) {
    struct Case {
        bool oauth, keycloak;
        std::optional<std::string> signedInUser;
        // In the rows below the form gives way to the user info box in one combination, OAuth on
        // with Keycloak off; the two are never shown together. The button depends on the user
        // instead: "Logout" needs a name that is not empty.
        bool form, userInfoBox;
        std::string button;
    };
    const Case cases[] = {
        {false, false, std::nullopt, true, false, "Login"},
        {false, true, std::string("pilot"), true, false, "Logout"},
        {true, true, std::nullopt, true, false, "Login"},
        {true, false, std::string(""), false, true, "Login"}, // present though empty: the screen, not the browser
        {true, false, std::string("pilot"), false, true, "Logout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.oauth << c.keycloak << c.signedInUser.value_or("<none>"));
        t.prefs().setIsOAuthEnabled(c.oauth);
        t.prefs().setIsKeycloakAuthEnabled(c.keycloak);
        t.prefs().setSignedInUser(c.signedInUser);
        open();
        auto* screen = t.loginScreen();
        ASSERT_TRUE(screen);
        EXPECT_EQ(!screen->inputForm()->isHidden(), c.form);
        EXPECT_EQ(!screen->userInfoView()->isHidden(), c.userInfoBox);
        EXPECT_EQ(screen->loginButton()->currentTitle(), c.button);
        // The tag carries the button's mode beside its title: 1 for signing out, 0 for signing in.
        EXPECT_EQ(screen->loginButton()->tag(), c.button == "Logout" ? 1 : 0);
        // Closes the screen, so the next row looks at a new one. Each of these closings also
        // reports a cancel, which is why the list is cleared after the loop.
        ASSERT_TRUE(t.driver.tapBarItem("cancelButton"));
        ui::runMainLoopUntilIdle();
    }
    // Authorisation code with nobody signed in: no form, the browser sign-in
    // (which cannot be shown here) reports its error. No opener is found on
    // an empty search path, whether or not the machine has one installed.
    calls.clear();
    t.prefs().setIsOAuthEnabled(true);
    t.prefs().setIsKeycloakAuthEnabled(false);
    t.prefs().setSignedInUser(std::nullopt);
    const char* path = std::getenv("PATH");
    // Copied before setenv runs, as the pointer from getenv may no longer be valid once the
    // variable changes.
    std::string savedPath = path ? path : "";
    setenv("PATH", "", 1);
    open();
    // The search path belongs to the whole process, so it is put back before any check that could
    // end the test early.
    setenv("PATH", savedPath.c_str(), 1);
    EXPECT_FALSE(t.loginScreen());
    auto [title, message] = t.takeAlert();
    EXPECT_EQ(title, "Error");
    EXPECT_FALSE(message.empty());
    // A browser that cannot be opened is a failure and not a cancel, so the second value is false
    // here, unlike after the cancel button.
    EXPECT_EQ(calls, (std::vector<std::pair<bool, bool>>{{false, false}}));
}

// The crew closed the provider's page and taps Login again: the first
// sign-in ends as a cancel, without an alert, and a fresh page opens.
TEST_F(LoginScreenTest, LoginAgainWhileTheBrowserSignInWaitsStartsAFreshOne) {
    // Claims to have shown the page and never calls back, which leaves the sign-in waiting as it
    // does when the crew simply closes the page.
    struct SilentBrowser : oidc::ExternalUserAgent {
        int pages = 0;
        base::Result<void> presentURL(const std::string&) override {
            ++pages;
            return {};
        }
    };
    auto browser = std::make_shared<SilentBrowser>();
    t.context().authentication().setUserAgent(browser);
    t.prefs().setIsOAuthEnabled(true);
    t.prefs().setIsKeycloakAuthEnabled(false);
    t.prefs().setSignedInUser(std::nullopt);
    open();
    EXPECT_EQ(browser->pages, 1);
    // The first sign-in is still open, so the caller has heard nothing yet.
    EXPECT_TRUE(calls.empty());
    open();
    EXPECT_EQ(browser->pages, 2);
    // This single report belongs to the first sign-in; the second is still waiting, which the
    // current flow below confirms.
    EXPECT_EQ(calls, (std::vector<std::pair<bool, bool>>{{false, true}}));
    EXPECT_FALSE(t.driver.currentAlert());
    EXPECT_TRUE(t.context().authentication().currentAuthorizationFlow());
}

TEST_F(LoginScreenTest, SignOutIsRefusedWhileModulesHoldDataAndConfirmedOtherwise) {
    // The user and password held by the controller go with the signed-in user in the preferences,
    // so the screen opens for signing out with its fields locked.
    t.controller->setUser(std::string("pilot"));
    t.controller->setPassword(std::string("secret"));
    t.prefs().setSignedInUser(std::string("pilot"));
    t.moduleDataWarning = "\nBriefing: 2 reports not sent";
    open();
    auto* screen = t.loginScreen();
    ASSERT_TRUE(screen);
    ASSERT_EQ(screen->loginButton()->currentTitle(), "Logout");
    EXPECT_FALSE(screen->userTextField()->isEnabled());
    EXPECT_FALSE(t.driver.typeText(*screen->passwordTextField(), "x"));

    ASSERT_TRUE(t.driver.tap(*screen->loginButton()));
    ui::runMainLoopUntilIdle();
    auto refused = t.takeAlert();
    EXPECT_EQ(refused.first, "Error");
    // The modules' warning is appended as it stands, and the line break before "Briefing" is its
    // own first character.
    EXPECT_EQ(refused.second, "Logout will be cancelled to avoid data loss: \n \nBriefing: 2 reports not sent");
    // The refusal comes before anything is removed: the user is still signed in and the button
    // still offers "Logout".
    EXPECT_EQ(t.prefs().signedInUser(), std::optional<std::string>("pilot"));
    EXPECT_EQ(screen->loginButton()->currentTitle(), "Logout");

    // Without unsent data the user confirms; "Cancel" first keeps everything.
    t.moduleDataWarning.reset();
    ASSERT_TRUE(t.driver.tap(*screen->loginButton()));
    ui::runMainLoopUntilIdle();
    // Answers the alert with the named button. The question is asked anew at each tap, so the
    // sign-out further down needs its own answer.
    auto confirm = t.takeAlert("Cancel");
    EXPECT_EQ(
        confirm,
        (std::pair<std::string, std::string>{
            "Logout",
            "Your briefings with their notes, eForms and reports, the library's documents, news and messages, weblinks "
            "and apps, and the files in the transfer area will be permanently removed from this device."}));
    EXPECT_EQ(t.prefs().signedInUser(), std::optional<std::string>("pilot"));
    ASSERT_TRUE(t.driver.tap(*screen->loginButton()));
    ui::runMainLoopUntilIdle();
    t.takeAlert("Logout");
    // Signing out clears the name in both places, the preferences and the controller.
    EXPECT_FALSE(t.prefs().signedInUser());
    EXPECT_EQ(t.controller->user(), "");
    // First generation: the screen stays, now for signing in.
    ASSERT_EQ(t.loginScreen(), screen);
    EXPECT_EQ(screen->loginButton()->currentTitle(), "Login");
    EXPECT_TRUE(screen->userTextField()->isEnabled());
    EXPECT_EQ(screen->userTextField()->text(), "");
    // A sign-out does not end the login, so the caller is not told anything while the screen stays
    // open.
    EXPECT_TRUE(calls.empty());
}

TEST_F(LoginScreenTest, ServerFieldUnlocksByDoubleTapAndTheButtonFollowsTyping) {
    t.controller->setUser(std::string("pilot"));
    t.controller->setPassword(std::string("secret"));
    t.prefs().setSignedInUser(std::string("pilot"));
    // The current server now differs from the stored default address, so the button says "Login"
    // even though a user is signed in.
    t.controller->currentServer()->setEndpoint(
        CRServerEndpoint{"https://old.example.test"}); // server changed: sign-in mode
    open();
    auto* screen = t.loginScreen();
    ASSERT_TRUE(screen);
    ASSERT_EQ(screen->loginButton()->currentTitle(), "Login");
    auto& server = *screen->serverURLTextField();
    EXPECT_FALSE(t.driver.typeText(server, "x"));
    // The double tap goes to the view around the field, as the field itself is still disabled.
    ASSERT_TRUE(t.driver.doubleTap(*server.superview()));
    EXPECT_TRUE(screen->canEditServerURL());
    // Back to the address the fixture stored as the default, so the server no longer stands in the
    // way of "Logout".
    type(server, "https://crew.example.test");

    // All four back at the stored values with a user signed in: "Logout".
    type(*screen->userTextField(), "pilot");
    EXPECT_EQ(screen->loginButton()->currentTitle(), "Logout");
    // One field that differs from its stored value is enough to turn the button back to "Login",
    // and it does so while typing, without a tap.
    type(*screen->userTextField(), "pilot2");
    EXPECT_EQ(screen->loginButton()->currentTitle(), "Login");
    EXPECT_TRUE(screen->loginButton()->isEnabled());

    // An empty tenant leaves the button usable, but a tap does nothing.
    screen->tenantTextField()->setText("");
    ASSERT_TRUE(t.driver.tap(*screen->loginButton()));
    ui::runMainLoopUntilIdle();
    // No alert, the same screen, fields still open and no activity shown: together these mean that
    // no sign-in was started.
    EXPECT_FALSE(t.driver.currentAlert());
    EXPECT_EQ(t.loginScreen(), screen);
    EXPECT_TRUE(screen->userTextField()->isEnabled());
    EXPECT_FALSE(screen->activityIndicator()->isAnimating());
}

TEST(LoginFailureAlertTest, CredentialCheckFailuresByBackEnd) {
    struct Case {
        // Chooses how the alert is made. For the second generation the title is fixed, codes 401
        // and 404 have their own texts, and another code such as 500 shows the reason from the
        // error. Otherwise the error's own title and reason are passed through, as with 906.
        bool secondGeneration;
        long code;
        std::string title, message;
    };
    const Case cases[] = {
        {true, 401, "Login Failed", "The username or password that you've entered doesnt match any account."},
        {true, 404, "Login Failed",
         "Login with user and password is not possible for this system. Please use keycloak authentication"},
        {true, 500, "Login Failed", "reason"},
        {false, 906, "Password Error", "reason"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // The error's title is "Password Error" in every row, so a "Login Failed" in the result
        // can only come from the function itself.
        auto alert = CRLoginViewController::failureAlertForCredentialCheck(
            base::Error("d", c.code, "Password Error", "reason"), c.secondGeneration);
        EXPECT_EQ(alert.title, c.title);
        EXPECT_EQ(alert.message, c.message);
    }
}

} // namespace
} // namespace corvane
