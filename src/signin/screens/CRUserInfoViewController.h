#pragma once

#include <functional>
#include <memory>

#include "base/ObserverToken.h"
#include "signin/screens/CRSignInScreenContext.h"
#include "ui/ViewController.h"

namespace ui {
class Button;
class GestureRecognizer;
class ImageView;
class Label;
class LongPressGestureRecognizer;
class TapGestureRecognizer;
class TextField;
class View;
} // namespace ui

namespace corvane {

// The small user area: who is signed in, when the last synchronisation
// succeeded, when the last one ended and how (coloured by its outcome), and,
// where allowed, a "Logout" button. A tap or long press opens the login
// screen to change the user. It follows sign-in, sign-out, theme switches and
// the end of every synchronisation by itself. Main thread only.
class CRUserInfoViewController : public ui::ViewController {
public:
    // Whether a synchronisation could start now; whoever makes the screen may
    // hand in the synchronisation manager's answer. By default: none is
    // waiting or running in the context's synchronisation state and the
    // authentication controller has credentials.
    using CanSynchronize = std::function<bool()>;
    bool canSynchronize() const;

    explicit CRUserInfoViewController(CRSignInScreenContext context, CanSynchronize canSynchronize = nullptr);
    ~CRUserInfoViewController() override;
    const char* typeName() const override { return "CRUserInfoViewController"; }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    bool shouldShowLogoutButton() const { return m_shouldShowLogoutButton; }
    void setShouldShowLogoutButton(bool show) { m_shouldShowLogoutButton = show; }

    void refreshUserInfo();
    void configureUserNameLabel();
    void configureUserNameTextField();
    void configureLastUpdatedLabel();
    void configureLastSyncLabel();
    void updateLogoutButton();
    void resetUserNameTextField();
    void applyTheme();
    void applySelectedBackground();

    // Opens the login screen without the tap's conditions.
    void displayLoginWindow();
    void userAreaTapGestureRecognizerAction();
    void handleUserAreaLongPress(ui::GestureRecognizer& recognizer);
    void logoutButtonAction();
    void confirmLogout();
    void performLogout();

    const std::shared_ptr<ui::View>& userInfoRoundedView() const { return m_userInfoRoundedView; }
    const std::shared_ptr<ui::Label>& usernameLabel() const { return m_usernameLabel; }
    const std::shared_ptr<ui::TextField>& usernameTextField() const { return m_usernameTextField; }
    const std::shared_ptr<ui::Label>& lastUpdatedLabel() const { return m_lastUpdatedLabel; }
    const std::shared_ptr<ui::Label>& lastSyncStatusLabel() const { return m_lastSyncStatusLabel; }
    const std::shared_ptr<ui::ImageView>& chevronRightImageView() const { return m_chevronRightImageView; }
    const std::shared_ptr<ui::Button>& logoutButton() const { return m_logoutButton; }
    const std::shared_ptr<ui::LongPressGestureRecognizer>& userAreaLongPressRecognizer() const {
        return m_userAreaLongPressRecognizer;
    }
    // The height the logout button takes: 25 when shown, 0 when hidden.
    double logoutButtonHeight() const { return m_logoutButtonHeight; }

private:
    void openLogin();

    CRSignInScreenContext m_context;
    std::shared_ptr<ui::View> m_userInfoRoundedView;
    std::shared_ptr<ui::Label> m_usernameLabel;
    std::shared_ptr<ui::TextField> m_usernameTextField;
    std::shared_ptr<ui::Label> m_lastUpdatedLabel;
    std::shared_ptr<ui::Label> m_lastSyncStatusLabel;
    std::shared_ptr<ui::ImageView> m_syncStateImageView;
    std::shared_ptr<ui::TapGestureRecognizer> m_userAreaTapGestureRecognizer;
    std::shared_ptr<ui::LongPressGestureRecognizer> m_userAreaLongPressRecognizer;
    std::shared_ptr<ui::ImageView> m_chevronRightImageView;
    std::shared_ptr<ui::Button> m_logoutButton;
    double m_logoutButtonHeight = 0;
    bool m_shouldShowLogoutButton = true;
    base::ObserverToken m_themeObserver, m_loginObserver, m_logoutObserver, m_syncObserver;
    CanSynchronize m_canSynchronize;
};

} // namespace corvane
