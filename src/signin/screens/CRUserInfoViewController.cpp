/*
 * Shows a box with the signed-in user, the outcome of the last synchronisation and, when allowed,
 * a logout button, and starts sign-in and sign-out from it. loadView builds the views; viewDidLoad
 * fills them and subscribes to theme, login, logout and synchronisation changes, which lead back
 * to applyTheme or refreshUserInfo. The texts are read from the preferences at each refresh, so no
 * copy has to be kept in step. Tap and long press pass the same check before the login form opens,
 * while the logout button goes through CRSignOutPrompt before performLogout.
 */
#include "signin/screens/CRUserInfoViewController.h"

#include "app/theme/CRThemeManager.h"
#include "app/theme/CRThemeNotifications.h"
#include "app/theme/CRUITheme.h"
#include "base/DispatchQueue.h"
#include "base/Format.h"
#include "base/Localization.h"
#include "base/NotificationCenter.h"
#include "core/services/CRDateFormatter.h"
#include "log/Log.h"
#include "server/CRSessionNotifications.h"
#include "server/CRSynchronizationManager.h"
#include "signin/screens/CRLoginViewController.h"
#include "signin/screens/CRSignInScreenContext.h"
#include "signin/screens/CRSignOutPrompt.h"
#include "ui/Button.h"
#include "ui/Font.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/LongPressGestureRecognizer.h"
#include "ui/StackView.h"
#include "ui/TapGestureRecognizer.h"
#include "ui/TextField.h"

namespace corvane {

namespace {

// Null when the context has no themes; callers test the result and then leave the colours alone.
std::shared_ptr<CRUITheme> currentTheme(const CRSignInScreenContext& context) {
    return context.themes() ? context.themes()->currentTheme() : nullptr;
}
std::optional<ui::Color> colorForSyncState(const CRSignInScreenContext& context, std::int64_t state) {
    if (!context.themes()) return std::nullopt;
    return context.themes()->colorForSyncState(state);
}

} // namespace

// A predicate given at construction decides alone. Without one, a waiting or running
// synchronisation gives false, and otherwise the answer is whether credentials exist. With no
// synchronisation manager in the context, only the credentials count.
bool CRUserInfoViewController::canSynchronize() const {
    if (m_canSynchronize) return m_canSynchronize();
    if (const auto& synchronization = m_context.synchronization()) {
        auto state = synchronization->syncState();
        if (state == CRSynchronizationManager::Waiting || state == CRSynchronizationManager::Running) return false;
    }
    return m_context.authentication().hasCredentials();
}

CRUserInfoViewController::CRUserInfoViewController(CRSignInScreenContext context, CanSynchronize canSynchronize)
    : m_context(std::move(context)), m_canSynchronize(std::move(canSynchronize)) {}
CRUserInfoViewController::~CRUserInfoViewController() = default;

// The controller must already be owned by a shared_ptr when this runs: otherwise weak_from_this
// gives an empty pointer, and the button and both gestures do nothing.
void CRUserInfoViewController::loadView() {
    auto root = std::make_shared<ui::View>(ui::Rect(0, 0, 320, 120));
    m_userInfoRoundedView = std::make_shared<ui::View>(ui::Rect(0, 0, 320, 120));
    m_userInfoRoundedView->setAccessibilityIdentifier("userInfoRoundedView");
    m_userInfoRoundedView->setCornerRadius(16);

    m_usernameLabel = std::make_shared<ui::Label>();
    m_usernameLabel->setAccessibilityIdentifier("usernameLabel");
    m_usernameTextField = std::make_shared<ui::TextField>();
    m_usernameTextField->setAccessibilityIdentifier("usernameTextField");
    m_usernameTextField->setEnabled(false); // shows the name; never edited here
    m_usernameTextField->setAccessibilityLabel(base::localized("User"));
    m_chevronRightImageView = std::make_shared<ui::ImageView>(ui::Image::systemNamed("chevron.right"));
    m_chevronRightImageView->setAccessibilityIdentifier("chevronRightImageView");
    auto nameRow = std::make_shared<ui::StackView>(
        std::vector<std::shared_ptr<ui::View>>{m_usernameLabel, m_usernameTextField, m_chevronRightImageView});

    m_lastUpdatedLabel = std::make_shared<ui::Label>();
    m_lastUpdatedLabel->setAccessibilityIdentifier("lastUpdatedLabel");
    m_lastSyncStatusLabel = std::make_shared<ui::Label>();
    m_lastSyncStatusLabel->setAccessibilityIdentifier("lastSyncStatusLabel");
    m_syncStateImageView = std::make_shared<ui::ImageView>();
    auto syncRow = std::make_shared<ui::StackView>(
        std::vector<std::shared_ptr<ui::View>>{m_lastSyncStatusLabel, m_syncStateImageView});

    m_logoutButton = std::make_shared<ui::Button>();
    m_logoutButton->setAccessibilityIdentifier("logoutButton");
    m_logoutButton->setTitleForState(base::localized("Logout"));
    // The handlers are stored in views and recognisers that this controller owns. A shared pointer
    // in them would form a cycle and keep the controller alive for good.
    std::weak_ptr<ViewController> weak = weak_from_this();
    m_logoutButton->addAction(ui::ControlEvent::TouchUpInside, [weak](ui::Control&) {
        if (auto self = std::static_pointer_cast<CRUserInfoViewController>(weak.lock())) self->logoutButtonAction();
    });

    auto column = std::make_shared<ui::StackView>(
        std::vector<std::shared_ptr<ui::View>>{nameRow, m_lastUpdatedLabel, syncRow, m_logoutButton});
    column->setAxis(ui::LayoutAxis::Vertical);
    column->setSpacing(4);
    m_userInfoRoundedView->addSubview(column);
    root->addSubview(m_userInfoRoundedView);

    m_userAreaTapGestureRecognizer = std::make_shared<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer&) {
        if (auto self = std::static_pointer_cast<CRUserInfoViewController>(weak.lock()))
            self->userAreaTapGestureRecognizerAction();
    });
    m_userAreaLongPressRecognizer = std::make_shared<ui::LongPressGestureRecognizer>([weak](ui::GestureRecognizer& r) {
        if (auto self = std::static_pointer_cast<CRUserInfoViewController>(weak.lock()))
            self->handleUserAreaLongPress(r);
    });
    m_userInfoRoundedView->addGestureRecognizer(m_userAreaTapGestureRecognizer);
    m_userInfoRoundedView->addGestureRecognizer(m_userAreaLongPressRecognizer);
    setView(root);
}

void CRUserInfoViewController::viewDidLoad() {
    refreshUserInfo();
    std::weak_ptr<ViewController> weak = weak_from_this();
    // Locks anew at each call, so a callback that arrives after the controller has gone gets null
    // and does nothing.
    auto self = [weak] { return std::static_pointer_cast<CRUserInfoViewController>(weak.lock()); };
    auto& center = base::NotificationCenter::defaultCenter();
    auto* main = &base::DispatchQueue::main();
    m_themeObserver =
        center.addObserver(kColorSchemaChangedNotification, nullptr, main, [self] {
            if (auto s = self()) s->applyTheme();
        });
    m_loginObserver = center.addObserver(kUserDidLoginNotification, nullptr, main, [self] {
        if (auto s = self()) s->refreshUserInfo();
    });
    m_logoutObserver = center.addObserver(kUserDidLogoutNotification, nullptr, main, [self] {
        if (auto s = self()) s->refreshUserInfo();
    });
    // Only the end of a running synchronisation changes what the labels show.
    if (const auto& synchronization = m_context.synchronization())
        m_syncObserver = synchronization->observeSyncState([self](std::int64_t oldValue, std::int64_t newValue) {
            // Running to another state passes; Waiting to Running, or Running reported again as
            // Running, is dropped.
            if (oldValue == newValue || oldValue != CRSynchronizationManager::Running) return;
            // This observer is registered without a queue, unlike the three above, so the label
            // update is sent to the main queue here.
            base::DispatchQueue::main().async([self] {
                if (auto s = self()) s->refreshUserInfo();
            });
        });
    // Zero or a negative setting leaves the recogniser's own press duration in place.
    auto seconds = m_context.preferences().loginActionOnLongTapSeconds();
    if (seconds > 0) m_userAreaLongPressRecognizer->setMinimumPressDuration(double(seconds));
}

// Colours and the logout button are brought up to date at each appearance; the name and the dates
// wait for refreshUserInfo.
void CRUserInfoViewController::viewWillAppear(bool) {
    applyTheme();
    updateLogoutButton();
}

// Loads the view first because the steps below write to labels that exist only after loadView.
void CRUserInfoViewController::refreshUserInfo() {
    loadViewIfNeeded();
    configureUserNameLabel();
    configureUserNameTextField();
    configureLastUpdatedLabel();
    configureLastSyncLabel();
    updateLogoutButton();
}

// Without a theme, or without a "textColor" in it, the label is left as it was. applyTheme calls
// this again so that the run takes the new theme's colour.
void CRUserInfoViewController::configureUserNameLabel() {
    // The person symbol is drawn by the front end from the identifier; the
    // text keeps the blank that separates it from the name.
    auto theme = currentTheme(m_context);
    auto color = theme ? theme->colorForName("textColor") : std::nullopt;
    if (!color) return;
    ui::AttributedString text;
    ui::AttributedString::Run run;
    run.text = " ";
    run.foregroundColor = color;
    run.font = ui::Font::systemFont(14);
    text.append(run);
    m_usernameLabel->setAttributedText(text);
    // The person picture only decorates the name beside it, which the name
    // field announces: it has no name of its own to be read out.
    m_usernameLabel->setAccessibilityLabel("");
}

void CRUserInfoViewController::configureUserNameTextField() {
    auto user = m_context.preferences().signedInUser();
    if (!user) {
        m_usernameTextField->setText(base::localized("Not signed in"));
        return;
    }
    // Shows only the part before the first '@': "user@host" becomes "user". Without an '@', find
    // returns npos and substr keeps the whole name.
    m_usernameTextField->setText(user->substr(0, user->find('@')));
}

void CRUserInfoViewController::resetUserNameTextField() { m_usernameTextField->setText(""); }

void CRUserInfoViewController::configureLastUpdatedLabel() {
    auto date = m_context.preferences().synchronizeLastSuccessfulSyncDate();
    std::string when = date ? CRDateFormatter::utcDateTimeFormatter().stringFromDate(*date) : base::localized("n/a");
    m_lastUpdatedLabel->setText(base::format(base::localized("Last Success: %@"), when));
}

// With a finish date the text takes the colour of the last state; with none it reads "n/a" in the
// theme's "textColor". Without themes the colour stays empty and is passed on as such.
void CRUserInfoViewController::configureLastSyncLabel() {
    auto& prefs = m_context.preferences();
    auto date = prefs.synchronizeLastSyncFinishDate();
    m_syncStateImageView->setImage(std::nullopt);
    std::optional<ui::Color> color;
    if (date) {
        m_lastSyncStatusLabel->setText(base::format(base::localized("Last Sync: %@"),
                                                    CRDateFormatter::utcDateTimeFormatter().stringFromDate(*date)));
        color = colorForSyncState(m_context, prefs.synchronizeLastSyncState());
    } else {
        m_lastSyncStatusLabel->setText(base::format(base::localized("Last Sync: %@"), base::localized("n/a")));
        if (auto theme = currentTheme(m_context)) color = theme->colorForName("textColor");
    }
    m_lastSyncStatusLabel->setTextColor(color);
    m_lastSyncStatusLabel->setTintColor(color);
}

void CRUserInfoViewController::updateLogoutButton() {
    auto& prefs = m_context.preferences();
    auto user = prefs.signedInUser();
    // Every condition must hold: the owner wants the button, a user with a non-empty name is
    // stored, and the preference allows it. The height below follows the same flag, so a hidden
    // button gets 0 and not 25.
    bool show = m_shouldShowLogoutButton && user && !user->empty() && prefs.logoutButtonAtHomeEnabled();
    m_logoutButton->setHidden(!show);
    m_logoutButtonHeight = show ? 25 : 0;
}

// Does nothing before the view is loaded, since the members used below are then null. The theme's
// general styling comes first in each case and this screen's own values after it, because the
// later call wins: a bold name, a faint chevron, a clear field background and the state's colour
// on the last label. Keep that order when adding a view.
void CRUserInfoViewController::applyTheme() {
    auto theme = currentTheme(m_context);
    if (!theme || !isViewLoaded()) return;
    theme->customizeLabel(*m_usernameLabel);
    configureUserNameLabel();
    theme->customizeTextField(*m_usernameTextField);
    theme->customizeUIImageView(*m_chevronRightImageView);
    m_chevronRightImageView->setAlpha(0.3);
    m_usernameTextField->setFont(ui::Font("HelveticaNeue-Bold", m_usernameTextField->font().pointSize()));
    m_usernameTextField->setBackgroundColor(ui::Color::clear());
    theme->customizeFullColoredButton(*m_logoutButton);
    theme->customizeLabel(*m_lastUpdatedLabel);
    theme->customizeLabel(*m_lastSyncStatusLabel);
    auto state = colorForSyncState(m_context, m_context.preferences().synchronizeLastSyncState());
    m_lastSyncStatusLabel->setTextColor(state);
    m_lastSyncStatusLabel->setTintColor(state);
    theme->customizeView(*m_userInfoRoundedView);
    m_userInfoRoundedView->setBackgroundColor(theme->colorForName("newsTickerBackgroundColor"));
}

// Changes only the background; the next applyTheme puts "newsTickerBackgroundColor" back.
void CRUserInfoViewController::applySelectedBackground() {
    auto theme = currentTheme(m_context);
    if (!theme || !isViewLoaded()) return;
    m_userInfoRoundedView->setBackgroundColor(theme->colorForName("tableDocumentSelectedItemColor"));
}

// A cancelled form leaves the labels untouched. Otherwise the dates are read again, and the name
// only if credentials now exist. The first flag is ignored, as the controller itself is asked. The
// logout button is not updated here but by the refresh that follows kUserDidLoginNotification.
void CRUserInfoViewController::openLogin() {
    std::weak_ptr<ViewController> weak = weak_from_this();
    CRLoginViewController::displayLogin(m_context, [weak](bool, bool cancelled) {
        auto self = std::static_pointer_cast<CRUserInfoViewController>(weak.lock());
        if (!self || cancelled) return;
        if (self->m_context.authentication().hasCredentials()) self->configureUserNameTextField();
        self->configureLastUpdatedLabel();
        self->configureLastSyncLabel();
    });
}

void CRUserInfoViewController::displayLoginWindow() { openLogin(); }

// Opens the form only when canSynchronize agrees and the preferences let the user be changed;
// otherwise the tap has no effect. The long press comes through here too.
void CRUserInfoViewController::userAreaTapGestureRecognizerAction() {
    if (canSynchronize() && m_context.preferences().canChangeUser()) openLogin();
}

void CRUserInfoViewController::handleUserAreaLongPress(ui::GestureRecognizer& recognizer) {
    // A long press reports several states from start to release; acting on Began alone opens the
    // form once per press, while the finger is still down.
    if (recognizer.state() != ui::GestureState::Began) return;
    userAreaTapGestureRecognizerAction();
}

void CRUserInfoViewController::logoutButtonAction() { confirmLogout(); }

// The check for module data comes first, so a user whose sign-out would be refused is never asked
// to confirm it.
void CRUserInfoViewController::confirmLogout() {
    if (CRSignOutPrompt::refuseWhenModulesHoldData(m_context.authentication())) return;
    std::weak_ptr<ViewController> weak = weak_from_this();
    CRSignOutPrompt::confirm(*this, [weak] {
        // Queued and not called directly, so the alert's handler returns before the sign-out
        // begins. If the controller has gone by then, nobody is signed out.
        base::DispatchQueue::main().async([weak] {
            if (auto self = std::static_pointer_cast<CRUserInfoViewController>(weak.lock())) self->performLogout();
        });
    });
}

// In the OAuth mode the provider's logout runs first and the device's own follows only if it
// reports no error; after an error the local sign-in stays. In the other mode the local logout is
// the whole job.
void CRUserInfoViewController::performLogout() {
    auto& auth = m_context.authentication();
    // Copied before either branch runs, so the log line does not depend on what logout() leaves of
    // the user.
    std::string user = auth.user();
    if (m_context.preferences().isOAuthEnabled()) {
        // The callback holds a copy of the context and not the controller. The copy shares the
        // authentication controller, so the sign-out can still finish after this screen has
        // closed.
        auth.logoutWithCompletionHandler([context = m_context](std::optional<base::Error> error) {
            // The provider answers on its own thread; the device is signed out on the main one.
            base::DispatchQueue::main().async([context, error] {
                if (error) {
                    LOG_INFO("Logout error %@", error->localizedDescription());
                    return;
                }
                context.authentication().logout();
            });
        });
    } else {
        auth.logout();
    }
    LOG_INFO("User %@ signed out", user.empty() ? std::string("NO-USER") : user);
}

} // namespace corvane
