/*
 * Runs signing in and out, either through the browser or through a form sheet whose single button
 * does both jobs. The button's tag holds the current mode, 0 for sign-in and 1 for sign-out; it is
 * derived from the stored user, the server addresses and the field texts, and the other controls
 * follow it. A classic sign-in first looks for a server at the typed address, then checks the
 * credentials there, and puts the earlier credentials back if that check fails. Answers from the
 * services are moved to the main queue before they touch the screen. The completion handler is
 * taken out of its member before it is called on success or cancel, so that closing the screen
 * does not report a second time.
 */
#include "signin/screens/CRLoginViewController.h"

#include <filesystem>

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRThemeNotifications.h"
#include "app/theme/CRUITheme.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/NotificationCenter.h"
#include "base/URL.h"
#include "core/screens/CRUtilitiesUI.h"
#include "log/Log.h"
#include "server/CRBackendConnectivity.h"
#include "server/CRCurrentServer.h"
#include "signin/screens/CRSignInScreenContext.h"
#include "signin/screens/CRSignOutPrompt.h"
#include "signin/screens/CRUserInfoViewController.h"
#include "ui/ActivityIndicatorView.h"
#include "ui/BarButtonItem.h"
#include "ui/Button.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/NavigationBar.h"
#include "ui/NavigationController.h"
#include "ui/StackView.h"
#include "ui/TapGestureRecognizer.h"
#include "ui/TextField.h"

namespace corvane {

namespace {

// The pause between the end of an OAuth sign-out and the closing of the screen; it applies after
// an error as well.
constexpr double kOAuthLogoutDismissDelay = 0.5;

// Null when the context has no theme manager or the manager has no current theme, so callers check
// before use.
std::shared_ptr<CRUITheme> currentTheme(const CRSignInScreenContext& context) {
    return context.themes() ? context.themes()->currentTheme() : nullptr;
}
// With OAuth on, the Keycloak setting picks between these two modes, so they are never both true.
// With OAuth off both are false and the classic server sign-in is used.
bool isPasswordGrantMode(const CRPreferences& p) { return p.isOAuthEnabled() && p.isKeycloakAuthEnabled(); }
bool isAuthorizationCodeMode(const CRPreferences& p) { return p.isOAuthEnabled() && !p.isKeycloakAuthEnabled(); }

// The failure reason is preferred because it is the more specific text; the description steps in
// so that an alert is not left blank.
std::string reasonOrDescription(const base::Error& error) {
    return error.failureReason().empty() ? error.localizedDescription() : error.failureReason();
}

std::shared_ptr<ui::Label> makeLabel(const char* key) {
    auto label = std::make_shared<ui::Label>(base::localized(key));
    return label;
}

// Capitalisation and correction are off because names, passwords and addresses must reach the
// server exactly as typed.
std::shared_ptr<ui::TextField> makeField(const char* identifier) {
    auto field = std::make_shared<ui::TextField>();
    field->setAccessibilityIdentifier(identifier);
    field->setAutocapitalizationType(ui::AutocapitalizationType::None);
    field->setAutocorrectionEnabled(false);
    field->setBorderStyle(ui::TextBorderStyle::RoundedRect);
    return field;
}

std::shared_ptr<ui::StackView> makeRow(std::shared_ptr<ui::Label> label, std::shared_ptr<ui::TextField> field) {
    auto row = std::make_shared<ui::StackView>(std::vector<std::shared_ptr<ui::View>>{label, field});
    row->setSpacing(8);
    return row;
}

} // namespace

// ---- entry

void CRLoginViewController::displayLogin(const CRSignInScreenContext& context, CompletionHandler completionHandler) {
    // Only the browser mode without a signed-in user skips the form. With a user present that mode
    // opens the screen too, which then shows the user's details and offers the sign-out.
    auto& p = context.preferences();
    if (isAuthorizationCodeMode(p) && !p.signedInUser()) {
        // The browser sign-in takes the place of the form; a tap while an
        // earlier one still waits (its page closed) starts it afresh.
        context.authentication().acquireTokenForNewSignIn(
            [completionHandler](std::optional<std::string> token, std::optional<base::Error> error) {
                // The token answer may come on another thread, while the alert and the caller's
                // handler belong on the main queue. The handler is copied into the block because
                // displayLogin() has long returned by then.
                base::DispatchQueue::main().async([completionHandler, token, error] {
                    if (error && CRAuthenticationController::isCancelledSignIn(*error)) {
                        // Cancelled (a new tap, the time-out, a sign-out): nothing to alert about.
                        if (completionHandler) completionHandler(false, true);
                        return;
                    }
                    if (error) {
                        LOG_INFO("%@", error->debugDescription());
                        CRUtilitiesUI::showAlertWithTitleMessage(base::localized("Error"), reasonOrDescription(*error));
                        if (completionHandler) completionHandler(false, false);
                        return;
                    }
                    // An answer without an error counts as success even when no token came with
                    // it; the second argument then tells the caller that the token is absent.
                    if (completionHandler) completionHandler(true, !token.has_value());
                });
            });
        return;
    }
    auto screen = std::make_shared<CRLoginViewController>(context);
    screen->setModalInPresentation(true);
    screen->setCompletionHandler(std::move(completionHandler));
    CRUtilitiesUI::showControllerAsFormSheetFromParentController(screen, nullptr);
}

CRLoginViewController::FailureAlert CRLoginViewController::failureAlertForCredentialCheck(const base::Error& error,
                                                                                          bool secondGeneration) {
    // A first-generation server supplies both the title and the message itself. For the second
    // generation the status code picks the text: 401 blames the credentials, 404 says that
    // password sign-in is not offered, and another code such as 500 shows the error's own reason.
    if (!secondGeneration) return {error.localizedDescription(), error.failureReason()};
    switch (error.code()) {
    case 401:
        return {"Login Failed",
                base::localized("The username or password that you've entered doesnt match any account.")};
    case 404:
        return {"Login Failed", base::localized("Login with user and password is not possible for this system. "
                                                "Please use keycloak authentication")};
    default: return {"Login Failed", error.failureReason()};
    }
}

// ---- creation and life cycle

CRLoginViewController::CRLoginViewController(CRSignInScreenContext context)
    : m_context(std::move(context)), m_backendConnectivity(std::make_shared<CRBackendConnectivity>(prefs())) {
    // The values in force when the screen is created are what a failed attempt goes back to. They
    // are not refreshed between attempts: starting from user "a", failed tries as "b" and then "c"
    // both end with "a" again.
    auto& a = auth();
    m_backup.user = a.user();
    m_backup.password = a.password();
    m_backup.tenant = a.tenant();
}

CRLoginViewController::~CRLoginViewController() = default;

// The returned pointer shares ownership with the controller but points at its delegate interface,
// so it needs no separate object and its lifetime is the controller's. It relies on
// shared_from_this(), so the controller must already be held by a shared pointer.
std::shared_ptr<ui::TextFieldDelegate> CRLoginViewController::asDelegate() {
    return std::shared_ptr<ui::TextFieldDelegate>(shared_from_this(), static_cast<ui::TextFieldDelegate*>(this));
}

void CRLoginViewController::loadView() {
    auto root = std::make_shared<ui::View>(ui::Rect(0, 0, 540, 620));
    m_corvaneLogoImageView = std::make_shared<ui::ImageView>();
    m_corvaneLogoImageView->setAccessibilityIdentifier("corvaneLogoImageView");
    m_corvaneLogoImageView->setContentMode(ui::ContentMode::ScaleAspectFit);

    m_serverLabel = makeLabel("Server");
    m_userLabel = makeLabel("User");
    m_passwordLabel = makeLabel("Password");
    m_tenantLabel = makeLabel("Tenant");
    m_serverURLTextField = makeField("serverURLTextField");
    m_serverURLTextField->setKeyboardType(ui::KeyboardType::URL);
    m_userTextField = makeField("userTextField");
    m_passwordTextField = makeField("passwordTextField");
    m_passwordTextField->setSecureTextEntry(true);
    m_tenantTextField = makeField("tenantTextField");
    m_serverStackView = makeRow(m_serverLabel, m_serverURLTextField);
    m_userStackView = makeRow(m_userLabel, m_userTextField);
    m_passwordStackView = makeRow(m_passwordLabel, m_passwordTextField);
    m_tenantStackView = makeRow(m_tenantLabel, m_tenantTextField);
    // The rows sit in one form view so that configureLoginState() can hide or show them together,
    // in exchange for the user info view.
    m_inputForm = std::make_shared<ui::StackView>(std::vector<std::shared_ptr<ui::View>>{
        m_serverStackView, m_userStackView, m_passwordStackView, m_tenantStackView});
    m_inputForm->setAccessibilityIdentifier("inputForm");
    m_inputForm->setAxis(ui::LayoutAxis::Vertical);
    m_inputForm->setSpacing(12);

    m_userInfoView = std::make_shared<ui::View>();
    m_userInfoView->setAccessibilityIdentifier("userInfoView");

    m_loginButton = std::make_shared<ui::Button>();
    m_loginButton->setAccessibilityIdentifier("loginButton");
    m_activityIndicator = std::make_shared<ui::ActivityIndicatorView>(ui::ActivityIndicatorStyle::Large);
    m_activityIndicator->setAccessibilityIdentifier("activityIndicator");

    auto column = std::make_shared<ui::StackView>(std::vector<std::shared_ptr<ui::View>>{
        m_corvaneLogoImageView, m_inputForm, m_userInfoView, m_loginButton, m_activityIndicator});
    column->setAxis(ui::LayoutAxis::Vertical);
    column->setSpacing(16);
    root->addSubview(column);

    // The controller owns the controls and the controls own their actions, so a strong reference
    // here would form a cycle and the screen would never be freed. Each action locks the weak
    // pointer and does nothing once the screen has gone.
    std::weak_ptr<ViewController> weak = weak_from_this();
    auto self = [weak] { return std::static_pointer_cast<CRLoginViewController>(weak.lock()); };
    m_loginButton->addAction(ui::ControlEvent::TouchUpInside, [self](ui::Control&) {
        if (auto s = self()) s->loginButtonAction();
    });
    // All four texts decide whether the button signs in or out, so an edit in any of them has to
    // re-evaluate it.
    for (auto* field : {&m_serverURLTextField, &m_userTextField, &m_passwordTextField, &m_tenantTextField})
        (*field)->addAction(ui::ControlEvent::EditingChanged, [self](ui::Control&) {
            if (auto s = self()) s->textFieldValueChangedAction();
        });
    // The server row carries the double tap that unlocks the locked server field.
    m_doubleTapGestureRecognizer = std::make_shared<ui::TapGestureRecognizer>([self](ui::GestureRecognizer&) {
        if (auto s = self()) s->doubleTapAction();
    });
    m_doubleTapGestureRecognizer->setNumberOfTapsRequired(2);
    m_serverStackView->addGestureRecognizer(m_doubleTapGestureRecognizer);
    setView(root);
}

void CRLoginViewController::viewDidLoad() {
    std::weak_ptr<ViewController> weak = weak_from_this();
    auto self = [weak] { return std::static_pointer_cast<CRLoginViewController>(weak.lock()); };
    m_cancelButton =
        ui::BarButtonItem::withImage(CRUtilitiesUI::iconImageWithName(m_context.themes().get(), "closeIcon")
                                         .value_or(ui::Image::systemNamed("xmark")),
                                     ui::BarButtonItemStyle::Plain, [self](ui::BarButtonItem&) {
                                         if (auto s = self()) s->cancelAction();
                                     });
    m_cancelButton->setAccessibilityIdentifier("cancelButton");
    // A screen reader reads what the button does, not its identifier.
    m_cancelButton->setAccessibilityLabel(base::localized("Cancel"));
    navigationItem().setRightBarButtonItem(m_cancelButton);

    // The server address starts locked, both by this flag and by the disabled field;
    // toggleServerURLEditing() changes the two together.
    m_canEditServerURL = false;
    m_serverURLTextField->setEnabled(false);
    setTitle(base::localized("Login"));
    m_serverURLTextField->setText(chosenServerURL());
    for (auto* field : {&m_serverURLTextField, &m_userTextField, &m_passwordTextField, &m_tenantTextField})
        (*field)->setDelegate(asDelegate());

    m_userInfoViewController = std::make_shared<CRUserInfoViewController>(m_context);
    // The button of this screen already does the sign-out, so the embedded view does not offer
    // another.
    m_userInfoViewController->setShouldShowLogoutButton(false);
    CRUtilitiesUI::addControllerAsChildFromParentControllerToView(m_userInfoViewController, *this, *m_userInfoView);
    m_userInfoViewController->chevronRightImageView()->setHidden(true);
    m_userInfoView->setCornerRadius(16);
    m_userInfoView->setClipsToBounds(true);

    if (!prefs().tenantEnabled()) {
        m_tenantLabel->setHidden(true);
        m_tenantTextField->setHidden(true);
    }
    applyTheme();
    // This order matters: configureLoginState() fills the fields and sets the button's tag, and
    // setFormEnabled() reads both. Swapped, the controls would be enabled for a mode not yet
    // decided.
    configureLoginState();
    setFormEnabled(true);
    // The callback is asked for on the main queue because it restyles views, and it holds the
    // screen weakly so that the registration does not keep a closed screen alive.
    m_themeObserver = base::NotificationCenter::defaultCenter().addObserver(
        kColorSchemaChangedNotification, nullptr, &base::DispatchQueue::main(), [self] {
            if (auto s = self()) s->applyTheme();
        });
}

void CRLoginViewController::viewDidAppear(bool) {
    if (m_userInfoViewController) m_userInfoViewController->applySelectedBackground();
}

// Reached with a handler still set when the screen leaves without a finished sign-in or the cancel
// button, for instance after an OAuth sign-out. The caller then gets the same answer as for a
// cancel.
void CRLoginViewController::viewWillDisappear(bool) {
    if (m_completionHandler) m_completionHandler(false, true);
}

// ---- mode and controls

std::string CRLoginViewController::chosenServerURL() const {
    const auto& server = auth().currentServer();
    return server ? server->chosenServerURL() : std::string();
}

void CRLoginViewController::configureLoginState() {
    auto& a = auth();
    m_userTextField->setText(a.user());
    m_passwordTextField->setText(a.password());
    m_tenantTextField->setText(a.tenant());
    m_userInfoView->setUserInteractionEnabled(false);

    // A user who is signed in at server A but has since chosen server B must sign in again, so the
    // screen opens in sign-in mode. Both addresses have to be known for this: with either one
    // empty, nothing counts as changed and the stored user alone decides.
    auto last = a.currentServer() ? a.currentServer()->currentEndpoint().baseURL : std::string();
    auto server = chosenServerURL();
    bool serverChanged = !last.empty() && !server.empty() && last != server;
    auto signedIn = prefs().signedInUser();
    bool signInMode = !signedIn || signedIn->empty() || serverChanged;
    std::string title = base::localized(signInMode ? "Login" : "Logout");
    m_loginButton->setTitleForState(title);
    // The tag, not the title, is what the rest of the screen tests, since the title changes with
    // the language.
    m_loginButton->setTag(signInMode ? 0 : 1);
    setTitle(title);
    applyTextFieldTheme();

    // In the browser mode there is nothing to type, so the user's details replace the form.
    bool codeMode = isAuthorizationCodeMode(prefs());
    m_inputForm->setHidden(codeMode);
    m_userInfoView->setHidden(!codeMode);
}

// Passing true allows input but does not force it. In sign-out mode the three fields stay disabled
// while the button works; in sign-in mode with an empty password the fields open but the button
// stays off. Passing false marks running work: everything handled here is disabled and the
// indicator turns. The server field is left out because its own lock governs it. Call this after
// the tag has been set.
void CRLoginViewController::setFormEnabled(bool enabled) {
    bool signOutMode = m_loginButton->tag() == 1;
    bool fields = enabled && !signOutMode;
    for (auto* field : {&m_userTextField, &m_passwordTextField, &m_tenantTextField}) (*field)->setEnabled(fields);
    m_loginButton->setEnabled(enabled && (signOutMode || canLogin()));
    if (enabled)
        m_activityIndicator->stopAnimating();
    else
        m_activityIndicator->startAnimating();
    applyTextFieldTheme();
}

// login() tests this before it sends anything. It asks for the tenant as well, which canLogin(),
// the test for the button, leaves out.
bool CRLoginViewController::isFormComplete() const {
    return !m_userTextField->text().empty() && !m_passwordTextField->text().empty() &&
           !m_tenantTextField->text().empty() && !m_serverURLTextField->text().empty();
}

bool CRLoginViewController::canLogin() const {
    return !m_userTextField->text().empty() && !m_passwordTextField->text().empty() &&
           !m_serverURLTextField->text().empty();
}

void CRLoginViewController::updateLoginButton() {
    auto& a = auth();
    auto signedIn = prefs().signedInUser();
    // Sign-out is offered only while the fields still show what is stored. Changing "user1" to
    // "user2" turns the tag from 1 to 0, and typing the old name back turns it to 1 again. Without
    // a signed-in user the texts make no difference and the button stays a sign-in button.
    bool unchanged = m_userTextField->text() == a.user() && m_passwordTextField->text() == a.password() &&
                     m_tenantTextField->text() == a.tenant() && m_serverURLTextField->text() == chosenServerURL();
    if (signedIn && !signedIn->empty() && unchanged) {
        m_loginButton->setTitleForState(base::localized("Logout"));
        m_loginButton->setTag(1);
        m_loginButton->setEnabled(true);
    } else {
        m_loginButton->setTitleForState(base::localized("Login"));
        m_loginButton->setTag(0);
        m_loginButton->setEnabled(canLogin());
    }
}

void CRLoginViewController::textFieldValueChangedAction() { updateLoginButton(); }

void CRLoginViewController::doubleTapAction() { toggleServerURLEditing(); }

void CRLoginViewController::toggleServerURLEditing() {
    // In sign-out mode the address belongs to the running session, so the lock cannot be opened.
    if (m_loginButton->tag() == 1) return;
    m_canEditServerURL = !m_canEditServerURL;
    m_serverURLTextField->setEnabled(m_canEditServerURL);
    // The general theme goes on first, then the field styling, which reads the new enabled state
    // and so has the last word on opacity and background.
    applyTheme();
    applyTextFieldTheme();
}

bool CRLoginViewController::textFieldShouldBeginEditing(ui::TextField& field) {
    // Only the server field can be refused, and only while it is locked; the others may always
    // begin editing.
    return &field != m_serverURLTextField.get() || m_canEditServerURL;
}

bool CRLoginViewController::textFieldShouldReturn(ui::TextField& field) {
    // The keyboard is given up whether or not a sign-in can start. The return key submits under
    // the same condition that enables the button in sign-in mode.
    field.resignFirstResponder();
    bool can = canLogin();
    if (can) login();
    return can;
}

void CRLoginViewController::loginButtonAction() {
    if (m_loginButton->tag() == 1)
        confirmLogout();
    else
        login();
}

void CRLoginViewController::cancelAction() {
    // The handler is moved out and the member cleared before the dismissal, because
    // viewWillDisappear() would otherwise call it again. The explicit null is needed since a
    // moved-from std::function is left in an unspecified state.
    auto handler = std::move(m_completionHandler);
    m_completionHandler = nullptr;
    if (handler) handler(false, true);
    dismissViewController(true);
}

// ---- sign-in

void CRLoginViewController::login() {
    // Disabling comes first so that a second press cannot start another attempt while this one
    // runs. Each way out that leaves the screen open has to enable the form again.
    setFormEnabled(false);
    if (!isFormComplete()) {
        setFormEnabled(true);
        return;
    }
    loginWithUser(m_userTextField->text(), m_passwordTextField->text(), m_tenantTextField->text(),
                  m_serverURLTextField->text());
}

void CRLoginViewController::showError(const base::Error& error) {
    LOG_INFO("%@", error.debugDescription());
    CRUtilitiesUI::showAlertWithTitleMessage(base::localized("Error"), reasonOrDescription(error));
}

void CRLoginViewController::finishSignIn() {
    // As in cancelAction(), the handler is taken out first so that closing the screen does not
    // report a cancel after this success.
    auto handler = std::move(m_completionHandler);
    m_completionHandler = nullptr;
    if (handler) handler(true, false);
    dismissViewController(true);
}

void CRLoginViewController::loginWithUser(const std::string& user, const std::string& password,
                                          const std::string& tenant, const std::string& serverURL) {
    auto self = std::static_pointer_cast<CRLoginViewController>(shared_from_this());
    // The password grant goes to the token service alone, so the tenant and server address are not
    // used here. The credentials are stored only once the grant succeeds, which is why this branch
    // has nothing to restore after an error. The strong reference keeps the screen alive until the
    // answer has been handled.
    if (isPasswordGrantMode(prefs())) {
        auth().acquireKeycloakAuthTokenWithUserPasswordCompletionHandler(
            user, password, [self, user, password](std::optional<std::string>, std::optional<base::Error> error) {
                base::DispatchQueue::main().async([self, user, password, error] {
                    if (error) {
                        self->showError(*error);
                    } else {
                        // Kept so that later token acquisitions can repeat the grant.
                        self->auth().setUser(user);
                        self->auth().setPassword(password);
                        self->finishSignIn();
                    }
                    self->setFormEnabled(true);
                });
            });
        return;
    }
    // login() already requires an address, so this guards other callers. Like the parse failure
    // below, it is reported in a later turn of the main queue, after this call has returned.
    if (serverURL.empty()) {
        base::DispatchQueue::main().async([self] {
            self->setFormEnabled(true);
            CRUtilitiesUI::showAlertWithTitleMessage(base::localized("Error"),
                                                     base::localized("Server URL cannot be empty"));
        });
        return;
    }
    auto url = base::serverURLFromString(serverURL);
    if (!url) {
        base::DispatchQueue::main().async([self, serverURL] {
            self->setFormEnabled(true);
            CRUtilitiesUI::showAlertWithTitleMessage(base::localized("Error"),
                                                     base::localized("Incorrect server URL " + serverURL));
        });
        return;
    }
    // First step of the classic sign-in: find out whether a server answers at this address and
    // with which endpoint. The parsed URL's absolute form is sent, not the raw text. No
    // credentials have been stored yet, so a failure here leaves the old ones in force.
    m_backendConnectivity->configureConnectionWithServerURLTenantCompletionHandler(
        url->absoluteString(), tenant,
        [self, user, password, tenant](std::optional<CRServerEndpoint> endpoint, std::optional<base::Error> error) {
            // Everything that touches the screen or the credentials runs on the main queue.
            base::DispatchQueue::main().async([self, user, password, tenant, endpoint, error] {
                self->handleBackendConnectivityResponse(user, password, tenant, endpoint, error);
            });
        });
}

// Static, and given the context and the backup, so that it also works when the screen no longer
// exists.
void CRLoginViewController::restore(const CRSignInScreenContext& context, const Backup& backup) {
    context.authentication().setUser(backup.user);
    context.authentication().setPassword(backup.password);
    context.preferences().setTenant(backup.tenant);
}

void CRLoginViewController::handleBackendConnectivityResponse(const std::string& user, const std::string& password,
                                                              const std::string& tenant,
                                                              std::optional<CRServerEndpoint> endpoint,
                                                              std::optional<base::Error> error) {
    // A missing endpoint counts as a failure even without an error; a general error with code -1
    // then supplies the alert text. Nothing has been stored at this point, so there is nothing to
    // put back.
    if (error || !endpoint) {
        setFormEnabled(true);
        base::Error shown = error.value_or(base::Error(CRPreferences::errorDomain(), -1, base::localized("Error")));
        CRUtilitiesUI::showAlertWithTitleMessage(shown.localizedDescription(), shown.localizedDescription());
        return;
    }
    // The address the user typed is kept as their choice once a server answers there.
    if (auto& server = auth().currentServer()) server->setChosenServerURL(endpoint->baseURL);
    // Second step: the new values are stored before the server has accepted them, and the
    // completion below undoes them on failure. The chosen server address set above is not part of
    // the backup and stays.
    auth().setUser(user);
    auth().setPassword(password);
    prefs().setTenant(tenant);
    // Unlike the first step, this one holds the screen weakly, so a closed screen can be freed
    // while the check runs. The context and backup are copied into the callback so that the
    // outcome is still applied without it.
    std::weak_ptr<ViewController> weak = weak_from_this();
    Backup backup = m_backup;
    auth().authenticateAtEndpointWithUserPasswordTenantCompletionHandler(
        *endpoint, user, password, tenant,
        [weak, context = m_context, backup, tenant](bool success, std::optional<base::Error> error) {
            base::DispatchQueue::main().async([weak, context, backup, tenant, success, error] {
                auto self = std::static_pointer_cast<CRLoginViewController>(weak.lock());
                if (!success) {
                    // Also when the screen has been closed meanwhile: the attempt must leave nothing behind.
                    restore(context, backup);
                    base::Error shown =
                        error.value_or(base::Error(CRPreferences::errorDomain(), -1, base::localized("Unknown error")));
                    auto alert = failureAlertForCredentialCheck(shown, context.preferences().isCorvane20());
                    CRUtilitiesUI::showAlertWithTitleMessage(alert.title, alert.message);
                    if (self) self->setFormEnabled(true);
                    return;
                }
                // The tenant is kept even if the screen has gone; only reporting success and
                // dismissing need the screen.
                context.preferences().setTenant(tenant);
                if (self) self->finishSignIn();
            });
        });
}

// ---- sign-out

void CRLoginViewController::confirmLogout() {
    // A refusal ends the attempt before any question is asked, so the user is not made to confirm
    // a sign-out that cannot go ahead.
    if (CRSignOutPrompt::refuseWhenModulesHoldData(auth())) return;
    std::weak_ptr<ViewController> weak = weak_from_this();
    CRSignOutPrompt::confirm(*this, [weak] {
        auto self = std::static_pointer_cast<CRLoginViewController>(weak.lock());
        if (!self) return;
        // The form is disabled and the indicator started at once, while the sign-out waits for the
        // next turn of the main queue. The screen is looked up again there, as it may have closed
        // in between.
        self->setFormEnabled(false);
        base::DispatchQueue::main().async([weak] {
            if (auto s = std::static_pointer_cast<CRLoginViewController>(weak.lock())) s->logout();
        });
    });
}

void CRLoginViewController::logout() {
    // Read before the sign-out so that the log line at the end can still name the user.
    std::string user = auth().user();
    if (prefs().isOAuthEnabled()) {
        auto self = std::static_pointer_cast<CRLoginViewController>(shared_from_this());
        // The local sign-out follows only when this call reports no error; with an error it is
        // just logged. Either way the screen closes after the delay, and the strong references
        // keep it alive until then.
        auth().logoutWithCompletionHandler([self](std::optional<base::Error> error) {
            base::DispatchQueue::main().async([self, error] {
                if (error)
                    LOG_INFO("Logout error %@", error->localizedDescription());
                else
                    self->auth().logout();
                base::DispatchQueue::main().after(base::Duration(kOAuthLogoutDismissDelay),
                                                  [self] { self->dismissViewController(true); });
            });
        });
    } else {
        // The classic sign-out completes in place and the screen stays open. The mode is worked
        // out anew after the stored user has changed, and only then are the controls enabled,
        // since they depend on the tag.
        auth().logout();
        configureLoginState();
        setFormEnabled(true);
        applyTheme();
        applyTextFieldTheme();
    }
    LOG_INFO("User %@ signed out", user.empty() ? std::string("NO-USER") : user);
}

// ---- theme

std::optional<ui::Image> CRLoginViewController::loginLogoImage() const {
    namespace fs = std::filesystem;
    // With an error code passed in, a path that cannot be read counts as "no such file" instead of
    // throwing. The search goes from the most specific picture to the least: one in the documents
    // folder, one in the bundle for the current theme, then the built-in logo. With theme "day"
    // and neither file present the result is "CorvaneLogoNew_day"; any other theme name, or no
    // theme at all, ends at the night logo.
    std::error_code ec;
    fs::path own = fs::path(m_context.paths().applicationDocumentsFolderPath()) / "App-CorpLogin.png";
    if (fs::is_regular_file(own, ec)) return ui::Image::contentsOfFile(own.string());
    auto theme = currentTheme(m_context);
    std::string name = theme ? theme->name() : std::string("night");
    fs::path images = fs::path(m_context.paths().bundleResourcesPath()) / "Images";
    std::string themed = "App-CorpLogin-" + name;
    if (fs::is_regular_file(images / (themed + ".png"), ec)) return ui::Image::named(themed);
    return ui::Image::named(name == "day" ? "CorvaneLogoNew_day" : "CorvaneLogoNew_night");
}

void CRLoginViewController::applyTheme() {
    // The controls exist only once the view is loaded, so an earlier call must do nothing.
    if (!isViewLoaded()) return;
    // Set ahead of the theme check so that the logo appears even when there is no theme.
    m_corvaneLogoImageView->setImage(loginLogoImage());
    auto theme = currentTheme(m_context);
    if (!theme) return;
    for (auto* label : {&m_userLabel, &m_serverLabel, &m_tenantLabel, &m_passwordLabel}) theme->customizeLabel(**label);
    for (auto* field : {&m_userTextField, &m_passwordTextField, &m_tenantTextField, &m_serverURLTextField})
        theme->customizeTextField(**field);
    theme->customizeView(*view());
    view()->setBackgroundColor(theme->colorForName("newsTickerBackgroundColor"));
    if (m_cancelButton) theme->customizeBarButtonItem(*m_cancelButton);
    if (auto* navigation = navigationController()) theme->customizeNavigationBar(navigation->navigationBar());
    theme->customizeFullColoredButton(*m_loginButton);
    // The embedded view and the container around it get the same colour so that no edge shows
    // between them.
    if (m_userInfoViewController && m_userInfoViewController->isViewLoaded()) {
        auto selected = theme->colorForName("tableDocumentSelectedItemColor");
        m_userInfoViewController->userInfoRoundedView()->setBackgroundColor(selected);
        m_userInfoView->setBackgroundColor(selected);
    }
}

void CRLoginViewController::applyTextFieldTheme() {
    if (!isViewLoaded() || !m_context.themes()) return;
    auto& themes = *m_context.themes();
    // The themes are compared by identity, not by name. Without a current theme this is false and
    // the night styling applies.
    bool day = themes.currentTheme() && themes.currentTheme() == themes.dayTheme();
    for (auto* field : {&m_serverURLTextField, &m_userTextField, &m_passwordTextField, &m_tenantTextField}) {
        // The look is derived from the enabled state, so this has to run after a field is enabled
        // or disabled. By day a locked field only fades, to 0.6; otherwise it fades to 0.7 and
        // also takes a darker background.
        bool enabled = (*field)->isEnabled();
        if (day) {
            (*field)->setAlpha(enabled ? 1.0 : 0.6);
        } else {
            (*field)->setAlpha(enabled ? 1.0 : 0.7);
            (*field)->setBackgroundColor(enabled ? ui::Color::rgb(56 / 255.0, 62 / 255.0, 77 / 255.0)
                                                 : ui::Color::rgb(38 / 255.0, 44 / 255.0, 58 / 255.0));
        }
    }
}

} // namespace corvane
