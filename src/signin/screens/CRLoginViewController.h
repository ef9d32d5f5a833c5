#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/Error.h"
#include "base/ObserverToken.h"
#include "server/CRServerEndpoint.h"
#include "signin/screens/CRSignInScreenContext.h"
#include "ui/Image.h"
#include "ui/TextFieldDelegate.h"
#include "ui/ViewController.h"

namespace ui {
class ActivityIndicatorView;
class BarButtonItem;
class Button;
class ImageView;
class Label;
class StackView;
class TapGestureRecognizer;
class TextField;
class View;
} // namespace ui

namespace corvane {

class CRBackendConnectivity;
class CRUserInfoViewController;

// The modal screen in which the user signs in and out. In the first
// generation it checks the server and then the credentials; in the
// password-grant mode it hands user name and password to the identity
// provider; with a user signed in it turns into a sign-out screen. In the
// authorisation-code mode it shows only the user information box. Main
// thread only.
class CRLoginViewController : public ui::ViewController, public ui::TextFieldDelegate {
public:
    // (signed in, cancelled)
    using CompletionHandler = std::function<void(bool signedIn, bool cancelled)>;

    // The one entry for every subsystem: shows the form, or, in the
    // authorisation-code mode with nobody signed in, signs in in the browser.
    static void displayLogin(const CRSignInScreenContext& context, CompletionHandler completionHandler);

    // The title and message of the alert for a failed credential check.
    struct FailureAlert {
        std::string title;
        std::string message;
    };
    static FailureAlert failureAlertForCredentialCheck(const base::Error& error, bool secondGeneration);

    explicit CRLoginViewController(CRSignInScreenContext context);
    ~CRLoginViewController() override;
    const char* typeName() const override { return "CRLoginViewController"; }

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    void setCompletionHandler(CompletionHandler handler) { m_completionHandler = std::move(handler); }

    // Actions.
    void loginButtonAction();
    void doubleTapAction();
    void textFieldValueChangedAction();
    void cancelAction();

    // Text-field delegate.
    bool textFieldShouldReturn(ui::TextField& field) override;
    bool textFieldShouldBeginEditing(ui::TextField& field) override;

    void configureLoginState();
    void setFormEnabled(bool enabled);
    void toggleServerURLEditing();
    void login();
    void loginWithUser(const std::string& user, const std::string& password, const std::string& tenant,
                       const std::string& serverURL);
    void confirmLogout();
    void logout();
    bool isFormComplete() const;
    bool canLogin() const;
    void updateLoginButton();
    void applyTheme();
    void applyTextFieldTheme();
    std::optional<ui::Image> loginLogoImage() const;

    // Views, for the screen's owner and tests.
    const std::shared_ptr<ui::Button>& loginButton() const { return m_loginButton; }
    const std::shared_ptr<ui::TextField>& serverURLTextField() const { return m_serverURLTextField; }
    const std::shared_ptr<ui::TextField>& userTextField() const { return m_userTextField; }
    const std::shared_ptr<ui::TextField>& passwordTextField() const { return m_passwordTextField; }
    const std::shared_ptr<ui::TextField>& tenantTextField() const { return m_tenantTextField; }
    const std::shared_ptr<ui::StackView>& inputForm() const { return m_inputForm; }
    const std::shared_ptr<ui::View>& userInfoView() const { return m_userInfoView; }
    const std::shared_ptr<ui::ActivityIndicatorView>& activityIndicator() const { return m_activityIndicator; }
    const std::shared_ptr<ui::ImageView>& corvaneLogoImageView() const { return m_corvaneLogoImageView; }
    const std::shared_ptr<ui::BarButtonItem>& cancelButton() const { return m_cancelButton; }
    const std::shared_ptr<CRUserInfoViewController>& userInfoViewController() const { return m_userInfoViewController; }
    const CRSignInScreenContext& context() const { return m_context; }
    bool canEditServerURL() const { return m_canEditServerURL; }

private:
    // The credentials recorded at creation, restored after a failed attempt.
    // The server needs no backup: an attempt signs in at the checked server,
    // which becomes the current one only when the sign-in succeeds.
    struct Backup {
        std::string user, password, tenant;
    };
    void handleBackendConnectivityResponse(const std::string& user, const std::string& password,
                                           const std::string& tenant, std::optional<CRServerEndpoint> endpoint,
                                           std::optional<base::Error> error);
    void finishSignIn();
    void showError(const base::Error& error);
    static void restore(const CRSignInScreenContext& context, const Backup& backup);
    // The address the user chose, as the current server's owner keeps it.
    std::string chosenServerURL() const;
    CRPreferences& prefs() const { return m_context.preferences(); }
    CRAuthenticationController& auth() const { return m_context.authentication(); }
    std::shared_ptr<ui::TextFieldDelegate> asDelegate();

    CRSignInScreenContext m_context;
    std::shared_ptr<ui::ImageView> m_corvaneLogoImageView;
    std::shared_ptr<ui::ActivityIndicatorView> m_activityIndicator;
    std::shared_ptr<ui::Button> m_loginButton;
    std::shared_ptr<ui::TapGestureRecognizer> m_doubleTapGestureRecognizer;
    std::shared_ptr<ui::Label> m_serverLabel, m_userLabel, m_passwordLabel, m_tenantLabel;
    std::shared_ptr<ui::TextField> m_serverURLTextField, m_userTextField, m_passwordTextField, m_tenantTextField;
    std::shared_ptr<ui::View> m_userInfoView;
    std::shared_ptr<ui::BarButtonItem> m_cancelButton;
    bool m_canEditServerURL = false;
    std::shared_ptr<CRBackendConnectivity> m_backendConnectivity;
    CompletionHandler m_completionHandler;
    std::shared_ptr<ui::StackView> m_inputForm, m_serverStackView, m_userStackView, m_passwordStackView,
        m_tenantStackView;
    std::shared_ptr<CRUserInfoViewController> m_userInfoViewController;
    Backup m_backup;
    base::ObserverToken m_themeObserver;
};

} // namespace corvane
