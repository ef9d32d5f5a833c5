#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/ObserverToken.h"
#include "base/Result.h"
#include "sync/screens/CRSynchronizeObserverViewController.h"
#include "ui/Image.h"
#include "ui/ScrollViewDelegate.h"

namespace ui {
class ActivityIndicatorView;
class Button;
class ImageView;
class Label;
class PageControl;
class ScrollView;
class View;
} // namespace ui

namespace corvane {

class CRPreferences;
class CRSynchronization;
class CRSynchronizeStateView;
class CRSynchronizeStatisticViewController;
class CRThemeManager;

// What the synchronisation screen takes from outside; all required but those
// that say what none means (`verify` names those missing).
struct CRSynchronizeScreenServices {
    CRPreferences* preferences = nullptr;
    // The app's step machine; the screen starts, watches and stops its runs.
    std::shared_ptr<CRSynchronization> stepMachine;
    // Whether the user has usable credentials (classic sign-in).
    std::function<bool()> hasCredentials;
    // Shows the login screen; the completion gets (logged in, cancelled).
    std::function<void(std::function<void(bool loggedIn, bool cancelled)>)> displayLogin;
    // The current Wi-Fi network's name (answers none: not on Wi-Fi or unknown).
    std::function<std::optional<std::string>()> currentSSID;
    // Optional: the app's themes (none: the screen keeps the platform's colours).
    std::shared_ptr<CRThemeManager> themeManager;
    // The class name of the synchroniser of the module of a key; "" when the
    // key names no module or the module has no synchroniser.
    std::function<std::string(const std::string& moduleName)> synchronizerClassNameOfModule;
    // Optional: whether the network path is satisfied (none: no monitor, a
    // path counts as there, as for the engine's own check).
    std::function<bool()> isPathSatisfied;
    // Optional: clears the home tab's badge with the app icon's (none: only
    // the app icon's badge is cleared).
    std::function<void()> clearHomeTabBadge;
    // Optional: a run finished well (none: nothing else refreshes after it).
    std::function<void()> didFinishSynchronization;
    // Optional: starts a run the crew asked for here through the given call,
    // so that what only a crew's run does can tell it from the app's own
    // runs (none: the call runs as it is).
    std::function<void(const std::function<void()>& start)> runForCrew;
    // Optional: the operator's logo (none: the one delivered into the
    // documents folder, else the theme's or the app's asset).
    std::function<std::optional<ui::Image>()> corporateLogoImage;
    // Required: the app's documents folder, where the operator's logo is delivered.
    std::string documentsFolder;

    // An error naming every required service that is not set.
    base::Result<void> verify() const;
};

// The synchronisation screen of the home screen's synchronise section: two
// pages side by side. The first is a card whose front shows the logo and the
// Synchronize button and whose back the overall progress of the run; the
// second lists the modules of the run (the statistics screen). The screen
// signs the user in first where needed, keeps to the Wi-Fi-only policy,
// offers priority synchronisation on the cockpit box's Wi-Fi, turns the card
// when a run starts and ends and shows how the run ended.
class CRSynchronizeViewController : public CRSynchronizeObserverViewController, public ui::ScrollViewDelegate {
public:
    static constexpr const char* kFinishedText = "synchronization successfully finished";
    static constexpr const char* kCanceledText = "synchronization canceled";
    static constexpr const char* kErrorText = "synchronization Error";

    // An error when `services` lack a required one.
    static base::Result<std::shared_ptr<CRSynchronizeViewController>> create(CRSynchronizeScreenServices services);
    ~CRSynchronizeViewController() override;
    const char* typeName() const override { return "CRSynchronizeViewController"; }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void configureNotifications() override;
    void removeNotifications() override;

    void synchronizeButtonAction();
    bool isSignedIn() const;
    void showWiFiRequiredAlert();
    void startSynchronizationAllowsCellular(bool allowsCellular);
    void startForCrew(const std::function<void()>& start);
    bool isPrioritySync() const;
    // Synchronises the modules of these keys; none: everything.
    void startDownloadWithModuleNames(const std::optional<std::vector<std::string>>& names);
    void changeScreen();
    void beginSynchronization();
    void endSynchronization();
    void flipToBack();
    void flipToFront();
    void animateTextWithAnimateText(const std::string& text);
    void updateInterfaceWithReachability();
    void updateLoginSynchronizeButton();
    void displayLoginWindow();
    void updateNotificationBadges();
    void removeNotificationBadges();
    void applyTheme();
    std::optional<ui::Image> corporateLogoImage() const;

    // The run's state changed (main thread).
    void syncStateDidChange(std::int64_t oldState, std::int64_t newState);

    void scrollViewDidScroll(ui::ScrollView& scrollView) override;
    void scrollViewWillBeginDragging(ui::ScrollView&) override { m_dragging = true; }
    void scrollViewDidEndDecelerating(ui::ScrollView&) override { m_dragging = false; }

    ui::Button& synchronizeButton() { return *m_synchronizeButton; }
    ui::Label& statusTextField() { return *m_statusTextField; }
    ui::Label& notificationBadge() { return *m_notificationBadge; }
    ui::View& synchronizeBackView() { return *m_synchronizeBackView; }
    ui::ImageView& companyLogoImageView() { return *m_companyLogoImageView; }
    ui::ScrollView& scrollView() { return *m_scrollView; }
    ui::PageControl& pageControl() { return *m_pageControl; }
    CRSynchronizeStateView& synchronizeStateView() { return *m_synchronizeStateView; }
    CRSynchronizeStatisticViewController& statisticsViewController() { return *m_statistics; }

protected:
    void observeChange(const Change& change) override;

private:
    explicit CRSynchronizeViewController(CRSynchronizeScreenServices services);
    CRPreferences& preferences() const { return *m_services.preferences; }
    void showAlert(const std::string& title, const std::string& message,
                   std::vector<std::pair<std::string, std::function<void()>>> buttons);

    CRSynchronizeScreenServices m_services;
    std::shared_ptr<ui::View> m_synchronizeView;
    std::shared_ptr<ui::ImageView> m_companyLogoImageView;
    std::shared_ptr<ui::Label> m_statusTextField;
    std::shared_ptr<ui::Label> m_nameLabel;
    std::shared_ptr<ui::ActivityIndicatorView> m_synchronizeActivityIndicator;
    std::shared_ptr<ui::Button> m_synchronizeButton;
    std::shared_ptr<ui::Label> m_notificationBadge;
    std::shared_ptr<ui::View> m_synchronizeFrontView;
    std::shared_ptr<ui::View> m_synchronizeBackView;
    std::shared_ptr<ui::ScrollView> m_scrollView;
    std::shared_ptr<CRSynchronizeStateView> m_synchronizeStateView;
    std::shared_ptr<ui::PageControl> m_pageControl;
    std::shared_ptr<ui::View> m_synchronizeStatisticsView;
    std::shared_ptr<CRSynchronizeStatisticViewController> m_statistics;
    std::vector<base::ObserverToken> m_notifications;
    bool m_dragging = false;
    double m_pageWidth = 333;
    double m_pageHeight = 150;
};

} // namespace corvane
