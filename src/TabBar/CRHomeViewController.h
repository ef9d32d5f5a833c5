#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/NotificationCenter.h"
#include "app/modules/CRModuleProtocols.h"
#include "base/ObserverToken.h"
#include "ui/HostingController.h"
#include "ui/Image.h"
#include "ui/ViewController.h"

namespace store {
class ManagedObjectContext;
}

namespace ui {
class Button;
class ImageView;
class Label;
class StackView;
class TextField;
} // namespace ui

namespace corvane {

class CRPreferences;
class CRRoundedView;
class CRThemeManager;
class CRUITheme;
class CRUTCTimeView;
class CRUTCTimer;

// What the home screen takes from outside. Every screen factory may be left
// empty (or answer none): its section or popover then stays empty, and the
// rest of the screen works.
struct CRHomeScreenServices {
    CRPreferences* preferences = nullptr;
    // The main context of the store: new messages and its changes.
    std::shared_ptr<store::ManagedObjectContext> managedObjectContext;
    base::NotificationCenter* center = nullptr; // none: the default centre
    // The app's UTC clock (none: the screen's clock runs a timer of its own).
    std::shared_ptr<CRUTCTimer> utcTimer;
    // Optional: the app's themes (none: the screen keeps the platform's colours).
    std::shared_ptr<CRThemeManager> themeManager;

    std::function<std::shared_ptr<ui::ViewController>()> makeSynchronizeViewController;
    std::function<std::shared_ptr<ui::ViewController>()> makeUserInfoViewController;
    std::function<std::shared_ptr<ui::ViewController>()> makeNewsViewController;
    std::function<std::shared_ptr<ui::ViewController>()> makeWidgetManagerViewController;
    std::function<std::shared_ptr<ui::ViewController>()> makeFavoritesViewController;

    std::function<std::shared_ptr<ui::ViewController>()> makeSettingsViewController;
    std::function<std::shared_ptr<ui::ViewController>()> makeHelpPopover;
    std::function<std::shared_ptr<ui::ViewController>()> makeBrightnessViewController;
    std::function<std::shared_ptr<ui::ViewController>()> makeMessageCenterView;
    // Whether a device-to-device link (peer sync, nearby peers, TCP) is up.
    std::function<bool()> isDeviceLinkUp;
    // An entry of the app's information list ("CFBuildNumber", "CFBuildDate").
    std::function<std::optional<std::string>(const std::string& key)> infoValue;
    // The app's logo (first hit of the operator's and the theme's images).
    std::function<std::optional<ui::Image>()> logoImage;
    // The newer system's toolbar layout; false for the older one.
    bool modernButtonLayout = true;
    // Whether the device has heard of content it may not have: a server
    // status that announces new content, or a synchronisation on record.
    // Until then the library section offers no way into the new-content
    // overview (none: always offered). The observation calls back, on any
    // thread, whenever the answer may have changed, until its token goes.
    std::function<bool()> isNewContentKnown;
    std::function<base::ObserverToken(std::function<void()> changed)> observeNewContentKnown;
    // Whether the last server status announces new content: the home
    // widget's own check, so that the way in does not say "New content"
    // beside a widget that says there is none (none: never announced). The
    // same observation tells of its changes.
    std::function<bool()> isNewContentAnnounced;
};

// The sizes and offsets the home screen sets on its layout, in points.
struct CRHomeLayout {
    double synchronizeViewHeight = 184;
    double synchronizeViewWidth = 333;
    double userInfoViewHeight = 61;
    double userInfoViewWidth = 333;
    double libraryInfoViewHeight = 119;
    double libraryInfoViewWidth = 333;
    double buttonStackViewTopToCorvaneIconBottom = 8;
    double safeAreaBottom = 4;
    double buttonsCenterY = 0;
    double syncViewTop = 10;
    double bottomGap = 4;
    // The toolbar buttons sit 16 points inside the trailing edge; else centred.
    bool buttonsAlignedToTrailingEdge = false;
};

// The message center as the home screen presents it.
class CRMessageCenterViewHostingController : public ui::HostingController {
public:
    explicit CRMessageCenterViewHostingController(std::shared_ptr<ui::ViewController> content);
    const char* typeName() const override { return "CRMessageCenterViewHostingController"; }
    void dismiss();
    const std::shared_ptr<ui::ViewController>& contentController() const { return m_content; }

private:
    std::shared_ptr<ui::ViewController> m_content;
};

// The first tab: the crew's daily starting points on one page, each in a
// rounded section hosting a screen of another part of the app
// (synchronisation, the signed-in user, the module widgets, the news), the
// favourites, and around them the logo, the UTC clock, the testing marker,
// the version, a pulsing marker while a device-to-device link is up, and the
// toolbar (favourites, messages, settings, help, brightness). Sections
// collapse and expand; the sizes follow the device and the size classes.
class CRHomeViewController : public ui::ViewController, public CRModuleURLHandler {
public:
    static constexpr const char* kTestingModePropertyName = "testing_productive_preference";
    static constexpr double kCollapseViewHeight = 40;
    static constexpr double kCollapseViewWidth = 333;
    static constexpr double kSynchronizeViewHeight = 184;
    static constexpr double kSynchronizeCollapsedHeight = 100;
    static constexpr double kUserInfoViewHeight = 61;
    static constexpr double kLibraryInfoViewHeight = 119;
    static constexpr double kNarrowWidth = 400;

    explicit CRHomeViewController(CRHomeScreenServices services);
    ~CRHomeViewController() override;
    const char* typeName() const override { return "CRHomeViewController"; }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void traitCollectionDidChange(const ui::TraitCollection& previous) override;

    // Home links: a resource that contains "news". What such a link does
    // beyond bringing the home tab forward is the app's link handling.
    bool canOpenResource(const std::string& resource) override;
    bool openResourceWithQueryDictionary(const std::string& resource, const CRQueryDictionary& query,
                                         std::optional<base::Error>& error) override;
    bool canOpenFileURL(const base::URL&) override { return false; }
    bool openFileURLWithOptions(const base::URL&, const CRURLOptions&, std::optional<base::Error>&) override {
        return false;
    }

    // Actions of the buttons.
    void favoritesButtonAction();
    void messagesButtonAction();
    void settingsButtonAction();
    void brightnessButtonAction();
    void helpButtonAction();
    void toggleSynchronizeSection();
    void toggleUserInfoSection();
    void toggleLibraryInfoSection();
    void toggleNewsTickerSection();
    void toggleButtonsExpanded();
    // Opens the new-content overview of the widget pager.
    void showNewContent();

    void updateLayoutForCurrentTraits();
    void configureToolbarButtons();
    void updateMessagesButtonImage();
    void updateConnectionIndicator();
    void refreshTestingMarker();

    const CRHomeLayout& layout() const { return m_layout; }
    bool isButtonsExpanded() const { return m_buttonsExpanded; }
    ui::Button& favoritesButton() { return *m_favoritesButton; }
    ui::Button& messageButton() { return *m_messageButton; }
    ui::Button& settingsButton() { return *m_settingsButton; }
    ui::Button& helpButton() { return *m_helpButton; }
    ui::Button& brightnessButton() { return *m_brightnessButton; }
    ui::Button& collapseButton() { return *m_collapseButton; }
    ui::Button& synchronizeCollapseButton() { return *m_synchronizeCollapse; }
    ui::Button& userInfoCollapseButton() { return *m_userInfoCollapse; }
    ui::Button& libraryInfoCollapseButton() { return *m_libraryInfoCollapse; }
    ui::Button& newsTickerCollapseButton() { return *m_newsTickerCollapse; }
    ui::Button& newContentButton() { return *m_newContentButton; }
    ui::Label& testingModeLabel() { return *m_testingModeLabel; }
    ui::TextField& buildNumberTextField() { return *m_buildNumberTextField; }
    ui::TextField& buildDateTextField() { return *m_buildDateTextField; }
    CRRoundedView& synchronizeView() { return *m_synchronizeView; }
    CRRoundedView& userInfoView() { return *m_userInfoView; }
    CRRoundedView& libraryInfoView() { return *m_libraryInfoView; }
    CRRoundedView& newsTickerView() { return *m_newsTickerView; }
    ui::View& favoritesView() { return *m_favoritesView; }
    // The pulsing marker while a link is up, and the view it sits beside.
    std::shared_ptr<ui::ImageView> isConnectedImageView() const { return m_isConnectedImageView; }
    ui::View* connectionIndicatorAnchor() const { return m_indicatorAnchor; }
    std::shared_ptr<ui::ViewController> widgetManagerViewController() const { return m_widgetManager; }

private:
    struct Section;
    std::shared_ptr<CRUITheme> currentTheme() const;
    void buildViews();
    void embedChildren();
    // Without a news ticker screen the section lists the stored news' titles,
    // or says that there is no news.
    void showStoredNews();
    void configureVersionLabels();
    void configureCollapseButtonImages();
    void addObservers();
    void removeObservers();
    void expandSynchronizeSection();
    void collapseSynchronizeSection();
    void layoutToolbarButtonsForPad();
    void positionButtonsStackView();
    bool shouldAlignButtonsToTrailingEdge() const;
    bool isPad() const;
    bool isRegularRegular() const;
    double rootWidth() const;
    // Shows each section as its sizes say: a height of 0 hides it, a
    // collapsed height shows its title row only.
    void applySectionSizes();
    void setToolbarButtonAlpha(double alpha);
    void updateHelpButton();
    void updateNewContentButton();
    void presentPopover(const std::shared_ptr<ui::ViewController>& controller, const std::shared_ptr<ui::View>& anchor);
    base::NotificationCenter& center() const;

    CRHomeScreenServices m_services;
    CRHomeLayout m_layout;
    bool m_buttonsExpanded = false;

    std::shared_ptr<ui::StackView> m_page;
    std::shared_ptr<ui::StackView> m_headerStack;
    std::shared_ptr<ui::ImageView> m_logoImageView;
    std::shared_ptr<CRUTCTimeView> m_utcTimeView;
    std::shared_ptr<ui::Label> m_testingModeLabel;
    std::shared_ptr<ui::Label> m_buildNumberLabel, m_buildDateLabel;
    std::shared_ptr<ui::TextField> m_buildNumberTextField, m_buildDateTextField;
    std::shared_ptr<ui::StackView> m_buttonsStackView;
    std::shared_ptr<ui::Button> m_favoritesButton, m_messageButton, m_settingsButton, m_helpButton, m_brightnessButton,
        m_collapseButton, m_newContentButton;
    std::shared_ptr<ui::Button> m_synchronizeCollapse, m_userInfoCollapse, m_libraryInfoCollapse, m_newsTickerCollapse;
    std::shared_ptr<CRRoundedView> m_synchronizeView, m_userInfoView, m_libraryInfoView, m_newsTickerView;
    std::shared_ptr<ui::View> m_synchronizeContent, m_userInfoContent, m_libraryInfoContent, m_newsTickerContent;
    std::shared_ptr<ui::StackView> m_storedNews;
    std::shared_ptr<ui::View> m_favoritesView;
    std::shared_ptr<ui::ImageView> m_isConnectedImageView;
    ui::View* m_indicatorAnchor = nullptr;

    std::shared_ptr<ui::ViewController> m_synchronizeController, m_userInfoController, m_newsController,
        m_widgetManager, m_favoritesController;

    std::vector<base::ObserverToken> m_observers;
    base::ObserverToken m_defaultsObserver;
    base::ObserverToken m_newContentObserver;
    base::ObserverToken m_contextObserver;
};

} // namespace corvane
