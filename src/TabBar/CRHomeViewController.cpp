/*
 * Shows the home screen: a header with clock and version, a toolbar, and the synchronise, user,
 * library and news sections. The views are built first, then loading embeds the child screens from
 * the service factories, starts the observers and applies theme and layout. Section heights and
 * widths live in one layout record; the toggles and trait changes write it, and a single method
 * carries it over to the views. Notifications, settings changes and store changes lead to small
 * update methods, some of which queue their work on the main queue and hold the screen weakly. A
 * missing service leaves its part empty, hidden or without effect.
 */
#include "TabBar/CRHomeViewController.h"

#include <algorithm>

#include "TabBar/CRHelpButtonAppearance.h"
#include "app/theme/CRThemeManager.h"
#include "app/theme/CRThemeNotifications.h"
#include "app/theme/CRUITheme.h"
#include "app/ui/CRSharedViews.h"
#include "app/ui/CRUTCTimeView.h"
#include "app/ui/CRWidgetManagerViewController.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/UserDefaults.h"
#include "core/services/CRConnectionNotifications.h"
#include "core/services/CRPreferences.h"
#include "news/model/CRNews.h"
#include "news/model/NewsQueries.h"
#include "core/screens/CRUtilitiesUI.h"
#include "server/CRSessionNotifications.h"
#include "store/ManagedObjectContext.h"
#include "ui/Button.h"
#include "ui/ButtonConfiguration.h"
#include "ui/ImageView.h"
#include "ui/BarButtonItem.h"
#include "ui/Label.h"
#include "ui/NavigationItem.h"
#include "ui/NavigationController.h"
#include "ui/StackView.h"
#include "ui/TabBarController.h"
#include "ui/TextField.h"
#include "ui/Window.h"

namespace corvane {

namespace {

// Each of these has the same effect: the connection indicator is worked out again. The names say
// what happened, but the handler asks the device link for its state and does not rely on them.
constexpr base::NotificationName<> kConnectionNotifications[] = {
    kTCPDidConnectNotification, kTCPLostConnectionNotification, kPeerStoreGainConnectionNotification,
    kPeerStoreLostConnectionNotification};

// Gives a square icon of the wanted side, or nothing when no icon has that name; setting that
// result on a button leaves it without an image.
std::optional<ui::Image> icon(const CRThemeManager* themeManager, const char* name, double side) {
    auto image = CRUtilitiesUI::iconImageWithName(themeManager, name);
    if (image) image = image->withSize(ui::Size{side, side});
    return image;
}

// The label is what a screen reader announces, which an icon-only button needs, and the identifier
// gives the button a stable name that does not depend on the language.
std::shared_ptr<ui::Button> toolbarButton(const char* identifier, const std::string& label) {
    auto button = std::make_shared<ui::Button>();
    button->setAccessibilityIdentifier(identifier);
    button->setAccessibilityLabel(label);
    return button;
}

} // namespace

// Wraps a ready controller in a hosting controller. The base starts without a builder and gets one
// only when there is content, so a null content leaves an empty but titled screen.
CRMessageCenterViewHostingController::CRMessageCenterViewHostingController(std::shared_ptr<ui::ViewController> content)
    : ui::HostingController(nullptr), m_content(std::move(content)) {
    setTitle(base::localized("Message Center"));
    if (m_content) {
        auto shown = m_content;
        setBuilder([this, shown] {
            // The containment order matters: the child is added before its view is fetched and
            // told of its parent afterwards.
            addChild(shown);
            auto view = shown->view();
            shown->didMoveToParent(this);
            return view;
        });
    }
}

void CRMessageCenterViewHostingController::dismiss() { dismissViewController(true); }

CRHomeViewController::CRHomeViewController(CRHomeScreenServices services) : m_services(std::move(services)) {}

// The observer closures hold the screen weakly, so they do not keep it alive; ending the
// observations here stops further calls.
CRHomeViewController::~CRHomeViewController() { removeObservers(); }

// Lets a caller supply its own notification centre; otherwise the process-wide one is used.
// Observers are registered through this method, so they are all on the same centre.
base::NotificationCenter& CRHomeViewController::center() const {
    return m_services.center ? *m_services.center : base::NotificationCenter::defaultCenter();
}

// A plain, case-sensitive substring test: "news/12" matches and so does "newsletter", but "News"
// does not.
bool CRHomeViewController::canOpenResource(const std::string& resource) {
    return resource.find("news") != std::string::npos;
}

// Opening needs no work here: the resource and query are ignored, an error left by an earlier
// attempt is cleared, and success is reported.
bool CRHomeViewController::openResourceWithQueryDictionary(const std::string&, const CRQueryDictionary&,
                                                           std::optional<base::Error>& error) {
    error.reset();
    return true;
}

void CRHomeViewController::loadView() {
    ViewController::loadView();
    buildViews();
}

// Creates the whole view tree and wires the buttons. It runs from loadView, before viewDidLoad, so
// the embedding, theming and layout there can dereference these views without null checks.
void CRHomeViewController::buildViews() {
    m_page = std::make_shared<ui::StackView>();
    m_page->setAxis(ui::LayoutAxis::Vertical);
    m_page->setSpacing(10);
    m_page->setAccessibilityIdentifier("home");

    m_logoImageView = std::make_shared<ui::ImageView>(std::nullopt);
    m_logoImageView->setAccessibilityIdentifier("home.logo");
    m_logoImageView->setAccessibilityLabel(base::localized("Corvane"));
    m_utcTimeView = CRUTCTimeView::make(m_services.utcTimer);
    m_utcTimeView->setAccessibilityIdentifier("home.utc");
    m_testingModeLabel = std::make_shared<ui::Label>();
    m_testingModeLabel->setAccessibilityIdentifier("home.testingMode");
    // Hidden from the start, and refreshTestingMarker alone shows it, so without preferences the
    // marker stays away.
    m_testingModeLabel->setHidden(true);
    m_buildNumberLabel = std::make_shared<ui::Label>();
    m_buildDateLabel = std::make_shared<ui::Label>();
    m_buildNumberTextField = std::make_shared<ui::TextField>();
    // The version and date are shown in text fields but are not for editing.
    m_buildNumberTextField->setEnabled(false);
    m_buildNumberTextField->setAccessibilityIdentifier("home.buildNumber");
    m_buildDateTextField = std::make_shared<ui::TextField>();
    m_buildDateTextField->setEnabled(false);
    m_buildDateTextField->setAccessibilityIdentifier("home.buildDate");

    m_headerStack = std::make_shared<ui::StackView>();
    m_headerStack->setAxis(ui::LayoutAxis::Horizontal);
    // Room between the clock and each caption-and-value pair, so that the
    // time never reads as part of "Version:".
    m_headerStack->setSpacing(16);
    m_headerStack->setAccessibilityIdentifier("home.header");
    // Each caption stays beside its value: a narrow header wraps between the pairs, never inside one.
    auto pair = [](const char* identifier, std::shared_ptr<ui::View> caption, std::shared_ptr<ui::View> value) {
        auto stack = std::make_shared<ui::StackView>();
        stack->setAxis(ui::LayoutAxis::Horizontal);
        stack->setSpacing(4);
        stack->setAccessibilityIdentifier(identifier);
        stack->addArrangedSubview(std::move(caption));
        stack->addArrangedSubview(std::move(value));
        return stack;
    };
    for (auto view : std::initializer_list<std::shared_ptr<ui::View>>{
             m_logoImageView, m_utcTimeView, m_testingModeLabel,
             pair("home.version", m_buildNumberLabel, m_buildNumberTextField),
             pair("home.date", m_buildDateLabel, m_buildDateTextField)})
        m_headerStack->addArrangedSubview(view);
    // A plain pointer that owns nothing. The clock is held by m_utcTimeView, and
    // updateConnectionIndicator repoints this whenever it places the indicator.
    m_indicatorAnchor = m_utcTimeView.get();

    m_favoritesButton = toolbarButton("home.favorites", base::localized("Favorites"));
    m_messageButton = toolbarButton("home.messages", base::localized("Messages"));
    m_settingsButton = toolbarButton("home.settings", base::localized("Settings"));
    m_helpButton = toolbarButton("home.help", base::localized("Help"));
    m_brightnessButton = toolbarButton("home.brightness", base::localized("Brightness"));
    m_collapseButton = toolbarButton("home.toolbarToggle", base::localized("Show buttons"));
    m_buttonsStackView = std::make_shared<ui::StackView>();
    m_buttonsStackView->setAxis(ui::LayoutAxis::Horizontal);
    m_buttonsStackView->setSpacing(12);
    m_buttonsStackView->setAccessibilityIdentifier("home.buttons");
    for (auto& b : {m_collapseButton, m_favoritesButton, m_messageButton, m_settingsButton, m_helpButton,
                    m_brightnessButton})
        m_buttonsStackView->addArrangedSubview(b);

    // makeSection leaves the title row of the section it made last here, so that an extra button
    // can be put into that row without a further out-parameter.
    std::shared_ptr<ui::StackView> lastTitleRow;
    // Returns the rounded section and hands back its collapse button and its empty content view
    // through the two references. With the id "userInfo" the identifiers become "home.userInfo",
    // "home.userInfo.collapse" and "home.userInfo.content".
    auto makeSection = [&](const char* id, const std::string& title, std::shared_ptr<ui::Button>& collapse,
                           std::shared_ptr<ui::View>& content) {
        auto section = std::make_shared<CRRoundedView>();
        section->setAccessibilityIdentifier(std::string("home.") + id);
        auto column = std::make_shared<ui::StackView>();
        column->setAxis(ui::LayoutAxis::Vertical);
        auto titleRow = std::make_shared<ui::StackView>();
        titleRow->setAxis(ui::LayoutAxis::Horizontal);
        auto label = std::make_shared<ui::Label>();
        label->setText(title);
        label->setFont(ui::Font::systemFont(13, ui::FontWeight::Semibold));
        titleRow->addArrangedSubview(label);
        // The joined string is a temporary that lives to the end of this statement, so its
        // character pointer is valid throughout the call.
        collapse = toolbarButton((std::string("home.") + id + ".collapse").c_str(), base::localized("Collapse") + " " + title);
        titleRow->addArrangedSubview(collapse);
        column->addArrangedSubview(titleRow);
        lastTitleRow = titleRow;
        content = std::make_shared<ui::View>();
        content->setAccessibilityIdentifier(std::string("home.") + id + ".content");
        column->addArrangedSubview(content);
        section->addSubview(column);
        return section;
    };
    m_synchronizeView = makeSection("synchronize", base::localized("Synchronize"), m_synchronizeCollapse, m_synchronizeContent);
    m_userInfoView = makeSection("userInfo", base::localized("User"), m_userInfoCollapse, m_userInfoContent);
    m_libraryInfoView = makeSection("libraryInfo", base::localized("Library"), m_libraryInfoCollapse, m_libraryInfoContent);
    // The pager opens the overview on a tap anywhere; this button is the
    // same way in for keyboards and screen readers.
    m_newContentButton = toolbarButton("home.newContent", base::localized("Show new content"));
    m_newContentButton->setTitleForState(base::localized("New content"));
    // Has to come right after the library section is made. One makeSection call later,
    // lastTitleRow would be the news row and the button would land there.
    lastTitleRow->addArrangedSubview(m_newContentButton);
    m_newsTickerView = makeSection("newsTicker", base::localized("News"), m_newsTickerCollapse, m_newsTickerContent);
    m_favoritesView = std::make_shared<ui::View>();
    m_favoritesView->setAccessibilityIdentifier("home.favoritesList");

    auto sections = std::make_shared<ui::StackView>();
    sections->setAxis(ui::LayoutAxis::Vertical);
    sections->setSpacing(10);
    for (auto view : std::initializer_list<std::shared_ptr<ui::View>>{m_synchronizeView, m_userInfoView, m_libraryInfoView,
                                                                      m_newsTickerView, m_favoritesView})
        sections->addArrangedSubview(view);

    m_page->addArrangedSubview(m_headerStack);
    m_page->addArrangedSubview(m_buttonsStackView);
    m_page->addArrangedSubview(sections);
    view()->addSubview(m_page);

    // The actions are stored in buttons that this screen owns. A strong pointer in them would form
    // a cycle and keep the screen alive for good.
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    auto on = [weak](ui::Button& button, void (CRHomeViewController::*action)()) {
        button.addAction(ui::ControlEvent::TouchUpInside, [weak, action](ui::Control&) {
            // The weak pointer has the base class's type, but it was taken from this very object,
            // so the static cast back is valid. If the screen has gone, the tap does nothing.
            if (auto self = std::static_pointer_cast<CRHomeViewController>(weak.lock())) ((*self).*action)();
        });
    };
    on(*m_favoritesButton, &CRHomeViewController::favoritesButtonAction);
    on(*m_messageButton, &CRHomeViewController::messagesButtonAction);
    on(*m_settingsButton, &CRHomeViewController::settingsButtonAction);
    on(*m_helpButton, &CRHomeViewController::helpButtonAction);
    on(*m_brightnessButton, &CRHomeViewController::brightnessButtonAction);
    on(*m_collapseButton, &CRHomeViewController::toggleButtonsExpanded);
    on(*m_synchronizeCollapse, &CRHomeViewController::toggleSynchronizeSection);
    on(*m_userInfoCollapse, &CRHomeViewController::toggleUserInfoSection);
    on(*m_libraryInfoCollapse, &CRHomeViewController::toggleLibraryInfoSection);
    on(*m_newsTickerCollapse, &CRHomeViewController::toggleNewsTickerSection);
    on(*m_newContentButton, &CRHomeViewController::showNewContent);
}

// Null without a theme manager, and possibly with one, so callers test the result before theming
// anything.
std::shared_ptr<CRUITheme> CRHomeViewController::currentTheme() const {
    return m_services.themeManager ? m_services.themeManager->currentTheme() : nullptr;
}

// The children come first, because the theming and layout that follow work on the sections that
// contain them. The observers are added once here, as this runs once per loaded view.
void CRHomeViewController::viewDidLoad() {
    if (auto* navigation = navigationController()) navigation->setNavigationBarHidden(true, false);
    embedChildren();
    configureVersionLabels();
    configureCollapseButtonImages();
    addObservers();
    updateMessagesButtonImage();
    updateNewContentButton();
    configureToolbarButtons();
    updateLayoutForCurrentTraits();
    // Comes after the first layout pass and puts the toggle in its folded look: the image and both
    // offsets match what toggleButtonsExpanded sets when the buttons are not expanded.
    if (isPad()) {
        m_layout.syncViewTop = 10;
        m_layout.buttonsCenterY = 0;
        m_collapseButton->setImageForState(icon(m_services.themeManager.get(), "collapseClose", 32));
    } else {
        m_collapseButton->setHidden(true);
    }
}

void CRHomeViewController::embedChildren() {
    // An unset factory and a factory that returns null are treated alike: the container stays
    // empty and the returned pointer is null. The members assigned below therefore tell later code
    // whether a child exists.
    auto embed = [this](const std::function<std::shared_ptr<ui::ViewController>()>& make, ui::View& container) {
        std::shared_ptr<ui::ViewController> child = make ? make() : nullptr;
        if (child) CRUtilitiesUI::addControllerAsChildFromParentControllerToView(child, *this, container);
        return child;
    };
    m_synchronizeController = embed(m_services.makeSynchronizeViewController, *m_synchronizeContent);
    m_userInfoController = embed(m_services.makeUserInfoViewController, *m_userInfoContent);
    m_newsController = embed(m_services.makeNewsViewController, *m_newsTickerContent);
    m_widgetManager = embed(m_services.makeWidgetManagerViewController, *m_libraryInfoContent);
    m_favoritesController = embed(m_services.makeFavoritesViewController, *m_favoritesView);
    // Without a favourites list the area stays empty.
    m_favoritesView->setHidden(!m_favoritesController);
    // Comes after the news controller is assigned, because a ticker found there makes this call
    // return at once.
    showStoredNews();
}

void CRHomeViewController::showStoredNews() {
    // The ticker owns the section's content when there is one, and the plain list must not be laid
    // over it.
    if (m_newsController) return;
    // The list view is made on the first call and kept. Later calls replace just its labels, so
    // repeated appearances do not stack up several lists.
    if (!m_storedNews) {
        m_storedNews = std::make_shared<ui::StackView>();
        m_storedNews->setAxis(ui::LayoutAxis::Vertical);
        m_storedNews->setSpacing(6);
        m_storedNews->setAccessibilityIdentifier("home.news.list");
        m_newsTickerContent->addSubview(m_storedNews);
    }
    for (const auto& old : m_storedNews->arrangedSubviews()) {
        m_storedNews->removeArrangedSubview(*old);
        // Leaving the arrangement and leaving the view hierarchy are separate steps for a stack
        // view, so an old label needs both to disappear.
        old->removeFromSuperview();
    }
    // Gathers usable titles only. No store, a failed query, null items and empty titles all add
    // nothing, so each of these can end in the single "No news" line below.
    std::vector<std::string> titles;
    if (auto context = m_services.managedObjectContext)
        if (auto news = coredata::NewsQueries::allNewsInManagedObjectContext(*context))
            for (auto* item : *news)
                if (item && item->title() && !item->title()->empty()) titles.push_back(*item->title());
    if (titles.empty()) titles.push_back(base::localized("No news"));
    for (const auto& title : titles) {
        auto label = std::make_shared<ui::Label>();
        label->setText(title);
        // Zero means no limit on lines, so a long title wraps instead of being cut.
        label->setNumberOfLines(0);
        // These labels are made anew on each refresh, and configureToolbarButtons does not touch
        // them, so they take the theme's look here.
        if (auto theme = currentTheme()) theme->customizeLabel(*label);
        m_storedNews->addArrangedSubview(label);
    }
}

// Brings up to date what may have changed while another screen was in front: testing mode,
// connection, stored news and the new-content button. The navigation bar is hidden again too,
// since a screen sharing this navigation controller may have shown it.
void CRHomeViewController::viewWillAppear(bool) {
    if (auto* navigation = navigationController()) navigation->setNavigationBarHidden(true, false);
    refreshTestingMarker();
    updateConnectionIndicator();
    showStoredNews();
    updateNewContentButton();
    m_favoritesView->setCornerRadius(10);
    updateLayoutForCurrentTraits();
}

void CRHomeViewController::viewDidAppear(bool) {
    // Only now is the screen surely in its window, with the window's traits.
    updateLayoutForCurrentTraits();
    updateConnectionIndicator();
}

void CRHomeViewController::traitCollectionDidChange(const ui::TraitCollection&) {
    // Traits can change before the view is loaded, when there is nothing to lay out yet; the first
    // layout then happens in viewDidLoad.
    if (isViewLoaded()) updateLayoutForCurrentTraits();
}

void CRHomeViewController::configureVersionLabels() {
    m_testingModeLabel->setText(base::localized("Testing Mode"));
    m_buildNumberLabel->setText(base::localized("Version:"));
    m_buildDateLabel->setText(base::localized("Build Date:"));
    // A value the lookup does not find leaves its field untouched, so the caption stands without a
    // value.
    if (m_services.infoValue) {
        if (auto number = m_services.infoValue("CFBuildNumber")) m_buildNumberTextField->setText(*number);
        if (auto date = m_services.infoValue("CFBuildDate")) m_buildDateTextField->setText(*date);
    }
}

void CRHomeViewController::configureCollapseButtonImages() {
    auto open = icon(m_services.themeManager.get(), "collapseOpen", 16),
         close = icon(m_services.themeManager.get(), "collapseClose", 16);
    // Selected means collapsed for these three, as their toggles set it: the closed image belongs
    // to the selected state and the open one to the normal state.
    for (auto* button : {m_synchronizeCollapse.get(), m_userInfoCollapse.get(), m_libraryInfoCollapse.get()}) {
        button->setImageForState(open, ui::ControlState::Normal);
        button->setImageForState(close, ui::ControlState::Selected);
    }
    // The other way round from the buttons above. For the news button, selected means that the
    // other sections have been put away to make room for the news, so the open image goes with the
    // selected state.
    m_newsTickerCollapse->setImageForState(close, ui::ControlState::Normal);
    m_newsTickerCollapse->setImageForState(open, ui::ControlState::Selected);
}

// Sets the icon or the text form but not the tint, which configureToolbarButtons applies right
// after calling this when there is a theme.
void CRHomeViewController::updateHelpButton() {
    if (!m_services.preferences) {
        m_helpButton->setImageForState(icon(m_services.themeManager.get(), "helpIcon", 0));
        return;
    }
    CRHelpButtonAppearance appearance(*m_services.preferences, m_services.themeManager);
    if (appearance.displayAsIcon()) {
        m_helpButton->setImageForState(appearance.helpIcon());
    } else {
        m_helpButton->setImageForState(std::nullopt);
        m_helpButton->setTitleForState(appearance.helpText());
        auto configuration = ui::ButtonConfiguration::filled();
        configuration.cornerRadius = CRHelpButtonAppearance::kMediumCornerRadius;
        configuration.baseBackgroundColor = appearance.backgroundColor();
        // The text gets room at its sides only. This is a difference from CRHelpButtonAppearance's
        // own styling method, which also insets top and bottom by 10.
        configuration.contentInsets = ui::EdgeInsets{0, 12, 0, 12};
        m_helpButton->setConfiguration(configuration);
    }
}

// Applies icons and colours, on loading and again after every colour schema change. It can
// therefore run many times on the same views, and each step sets a value outright instead of
// building on the previous one.
void CRHomeViewController::configureToolbarButtons() {
    if (!isViewLoaded()) return;
    auto theme = currentTheme();
    if (m_services.logoImage) m_logoImageView->setImage(m_services.logoImage());
    // Covers both a missing logo callback and one that returned no image. An image already in
    // place is kept, so a theme change does not swap it for the bundled one.
    if (!m_logoImageView->image()) m_logoImageView->setImage(ui::Image::named("CorvaneIconNew.png"));
    m_brightnessButton->setImageForState(
        CRUtilitiesUI::iconImageWithName(m_services.themeManager.get(), "brightnessSmallIcon"));
    m_favoritesButton->setImageForState(
        CRUtilitiesUI::iconImageWithName(m_services.themeManager.get(), "favoritesIcon"));
    m_settingsButton->setImageForState(CRUtilitiesUI::iconImageWithName(m_services.themeManager.get(), "settingsIcon"));
    updateHelpButton();
    if (theme) m_helpButton->setTintColor(theme->colorForName("helpButtonColor"));
    updateMessagesButtonImage();
    // Without a theme the icons are set and the platform's colours stay. The indicator is still
    // refreshed, as it does not depend on a theme.
    if (!theme) {
        updateConnectionIndicator();
        return;
    }
    if (auto* tabs = tabBarController()) theme->customizeView(*tabs->view());
    auto navigationBarBackground = [&theme](ui::View& shown) {
        // A theme without this colour leaves the view's background as it is.
        if (auto color = theme->colorForName("navigationbarColor")) shown.setBackgroundColor(color);
    };
    navigationBarBackground(*view());
    if (auto* parentController = parent()) navigationBarBackground(*parentController->view());
    if (auto* navigation = navigationController()) theme->customizeNavigationBar(navigation->navigationBar());
    for (auto* button : {m_brightnessButton.get(), m_favoritesButton.get(), m_settingsButton.get(),
                         m_synchronizeCollapse.get(), m_userInfoCollapse.get(), m_libraryInfoCollapse.get(),
                         m_newsTickerCollapse.get()})
        theme->customizeButton(*button);
    for (auto* section : {m_synchronizeView.get(), m_userInfoView.get(), m_libraryInfoView.get(), m_newsTickerView.get()}) {
        theme->customizeRoundedView(*section);
        // Set after the theme has styled the section, so the clear border wins over one the theme
        // may have given it.
        section->setBorderColor(ui::Color::clear());
    }
    theme->customizeUTCTimeView(*m_utcTimeView, m_utcTimeView->timeLabel());
    theme->customizeLabel(*m_buildNumberLabel);
    theme->customizeTextField(*m_buildNumberTextField);
    // The field takes the caption's background so the pair looks like one piece of text. It must
    // follow both theme calls: the label needs its final colour first, and the field's own styling
    // could otherwise overwrite this.
    m_buildNumberTextField->setBackgroundColor(m_buildNumberLabel->backgroundColor());
    theme->customizeLabel(*m_buildDateLabel);
    theme->customizeTextField(*m_buildDateTextField);
    m_buildDateTextField->setBackgroundColor(m_buildDateLabel->backgroundColor());
    theme->customizeLabel(*m_testingModeLabel);
    m_testingModeLabel->setTintColor(theme->colorForName("readyColor"));
    // The header and the toolbar sit on the bar colour: their texts take the
    // bar's text colour, and the buttons a plate of the cells' colour, so
    // that both read in the day and the night theme.
    if (auto barText = theme->colorForName("navigationBarTextColor")) {
        // Runs after the general label and text field styling above, so the bar's text colour is
        // the one that remains. When the theme does not define it, the general colours stay.
        for (auto* label : {&m_utcTimeView->timeLabel(), m_buildNumberLabel.get(), m_buildDateLabel.get(),
                            m_testingModeLabel.get()})
            label->setTextColor(barText);
        m_buildNumberTextField->setTextColor(barText);
        m_buildDateTextField->setTextColor(barText);
    }
    m_buttonsStackView->setBackgroundColor(theme->colorForName("tableDocumentCellColor"));
    m_buttonsStackView->setCornerRadius(10);
    updateConnectionIndicator();
}

// Chooses between the full and the plain message icon. The count is taken inside the queued block,
// so it reflects the store as it is when the block runs and not when the change was reported.
void CRHomeViewController::updateMessagesButtonImage() {
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    base::DispatchQueue::main().async([weak] {
        auto self = std::static_pointer_cast<CRHomeViewController>(weak.lock());
        // The screen may have gone between queueing and running, or may not have its view; either
        // way there is no button to update.
        if (!self || !self->isViewLoaded()) return;
        std::int64_t count = 0;
        if (auto& context = self->m_services.managedObjectContext) {
            auto n = coredata::NewsQueries::countNewMessages(*context);
            // A failed count stays at zero and shows the plain icon, as does having no store. A
            // count of 1 or more gives "messageFullIcon".
            if (n.ok()) count = *n;
        }
        self->m_messageButton->setImageForState(CRUtilitiesUI::iconImageWithName(
            self->m_services.themeManager.get(), count >= 1 ? "messageFullIcon" : "messageIcon"));
    });
}

void CRHomeViewController::refreshTestingMarker() {
    if (!m_services.preferences) return;
    m_testingModeLabel->setHidden(!m_services.preferences->isTesting());
}

// Rebuilds the indicator from scratch on the main queue. Several calls may be queued in a row, as
// when the screen appears; each block removes the indicator of the one before, so at most one is
// shown.
void CRHomeViewController::updateConnectionIndicator() {
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    base::DispatchQueue::main().async([weak] {
        auto self = std::static_pointer_cast<CRHomeViewController>(weak.lock());
        if (!self || !self->isViewLoaded()) return;
        if (self->m_isConnectedImageView) {
            self->m_isConnectedImageView->removeFromSuperview();
            self->m_isConnectedImageView.reset();
        }
        // Returns after the old indicator was removed, so a lost link, or no way to ask for it,
        // leaves none on screen.
        if (!self->m_services.isDeviceLinkUp || !self->m_services.isDeviceLinkUp()) return;
        auto indicator = std::make_shared<ui::ImageView>(ui::Image::systemNamed("circle.fill"));
        indicator->setAccessibilityIdentifier("home.connected");
        indicator->setAccessibilityLabel(base::localized("Connected"));
        indicator->setTintColor(ui::Color::rgb(0.2, 0.78, 0.35));
        indicator->setTranslatesAutoresizingMaskIntoConstraints(false);
        // Beside the testing marker while it shows, else beside the clock.
        ui::View* anchor = self->m_testingModeLabel->isHidden() ? static_cast<ui::View*>(self->m_utcTimeView.get())
                                                                 : self->m_testingModeLabel.get();
        // Looks up the anchor's place in the header. The order there is logo 0, clock 1, testing
        // marker 2, version 3, date 4: with the marker hidden the indicator goes to index 2, and
        // with it shown to index 3.
        auto arranged = self->m_headerStack->arrangedSubviews();
        size_t index = 0;
        for (; index < arranged.size(); ++index)
            if (arranged[index].get() == anchor) break;
        // If the anchor is not found, the search ends at the array's size, and the limit turns the
        // position into the end of the header instead of one past it.
        self->m_headerStack->insertArrangedSubview(indicator, std::min(index + 1, arranged.size()));
        self->m_indicatorAnchor = anchor;
        self->m_isConnectedImageView = indicator;
    });
}

// Must run once per screen, since every call adds to m_observers without clearing it first. The
// tokens kept in the members hold the observations until removeObservers.
void CRHomeViewController::addObservers() {
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    // A small helper each closure copies: it gives a strong pointer for the length of one call, or
    // null once the screen has gone.
    auto self = [weak] { return std::static_pointer_cast<CRHomeViewController>(weak.lock()); };
    m_observers.push_back(center().addObserver(kColorSchemaChangedNotification, nullptr, nullptr,
                                               [self] {
                                                   if (auto s = self()) s->configureToolbarButtons();
                                               }));
    if (auto& context = m_services.managedObjectContext) {
        // Any change of objects in the context may alter the number of new messages, so the icon
        // is simply worked out again without looking at what changed.
        m_contextObserver = context->observeObjectsDidChange([self](const store::ObjectsDidChangeNotification&) {
            if (auto s = self()) s->updateMessagesButtonImage();
        });
    }
    m_observers.push_back(center().addObserver(kUserDidLogoutNotification, nullptr, nullptr,
                                               [self] {
                                                   auto s = self();
                                                   if (!s) return;
                                                   // Logging out can change all three answers, so they
                                                   // are asked for again; the indicator's queued block
                                                   // then sees the marker's new state and picks its
                                                   // anchor from it.
                                                   s->refreshTestingMarker();
                                                   s->updateConnectionIndicator();
                                                   s->updateMessagesButtonImage();
                                               }));
    if (m_services.preferences) {
        auto& defaults = m_services.preferences->userDefaults();
        m_defaultsObserver = defaults.addObserver(kTestingModePropertyName, [weak](const base::Value&, const base::Value&) {
            // The marker is a view and is changed directly by refreshTestingMarker, so the whole
            // reaction moves to the main queue whichever thread wrote the setting.
            base::DispatchQueue::main().async([weak] {
                auto s = std::static_pointer_cast<CRHomeViewController>(weak.lock());
                if (!s) return;
                s->refreshTestingMarker();
                s->updateConnectionIndicator();
            });
        });
    }
    m_observers.push_back(center().addObserver(kPeerDidChangeStateNotification, nullptr, nullptr, [self] {
        if (auto s = self()) s->updateConnectionIndicator();
    }));
    // The loop copies each name; the closure needs just the screen, as the handling is the same
    // for the whole list.
    for (base::NotificationName name : kConnectionNotifications) {
        m_observers.push_back(center().addObserver(name, nullptr, nullptr, [self] {
            if (auto s = self()) s->updateConnectionIndicator();
        }));
    }
    if (m_services.observeNewContentKnown) {
        m_newContentObserver = m_services.observeNewContentKnown([weak] {
            // updateNewContentButton changes the button straight away, unlike the indicator and
            // message updates, so the hop to the main queue is made here.
            base::DispatchQueue::main().async([weak] {
                if (auto s = std::static_pointer_cast<CRHomeViewController>(weak.lock())) s->updateNewContentButton();
            });
        });
    }
}

// Replacing a token with an empty one ends its observation. It does no harm to call this when
// nothing was added, as it then clears empty members.
void CRHomeViewController::removeObservers() {
    m_observers.clear();
    m_defaultsObserver = {};
    m_newContentObserver = {};
    m_contextObserver = {};
}

// Asks for the device idiom, which stays the same in a split view; the size classes are what tell
// how much room there is.
bool CRHomeViewController::isPad() const { return traitCollection().userInterfaceIdiom == ui::UserInterfaceIdiom::Pad; }

bool CRHomeViewController::isRegularRegular() const {
    auto t = traitCollection();
    return t.horizontalSizeClass == ui::SizeClass::Regular && t.verticalSizeClass == ui::SizeClass::Regular;
}

// Gives 0 before the view is loaded, which the callers' comparisons count as narrow. Otherwise the
// window's width is preferred to the view's own bounds, which may not have been laid out yet.
double CRHomeViewController::rootWidth() const {
    if (!isViewLoaded()) return 0;
    // The root view fills the window it is shown in.
    if (auto* window = viewIfLoaded()->window()) return window->bounds().width();
    return viewIfLoaded()->bounds().width();
}

// Recomputes the layout from the traits, on loading, on both appearance callbacks and on every
// trait change. The user and library sections go back to full height here, so a collapse made by
// hand lasts only until the next of these events.
void CRHomeViewController::updateLayoutForCurrentTraits() {
    if (!isViewLoaded()) return;
    auto traits = traitCollection();
    // A phone with compact height, meaning one held sideways, has too little vertical room for the
    // full synchronise section.
    if (traits.userInterfaceIdiom == ui::UserInterfaceIdiom::Phone && traits.verticalSizeClass == ui::SizeClass::Compact)
        collapseSynchronizeSection();
    else
        expandSynchronizeSection();
    m_layout.userInfoViewHeight = kUserInfoViewHeight;
    m_userInfoCollapse->setSelected(false);
    m_userInfoCollapse->setHidden(false);
    m_layout.libraryInfoViewHeight = kLibraryInfoViewHeight;
    m_libraryInfoCollapse->setSelected(false);
    m_libraryInfoCollapse->setHidden(false);
    for (auto* b : {m_synchronizeCollapse.get(), m_userInfoCollapse.get(), m_libraryInfoCollapse.get(),
                    m_newsTickerCollapse.get()})
        b->setSelected(false);
    m_layout.bottomGap = 4;
    // Without preferences the icon form is assumed, which is also the answer displayAsIcon gives
    // when nothing is configured.
    bool helpAsIcon = !m_services.preferences ||
                      CRHelpButtonAppearance(*m_services.preferences, m_services.themeManager).displayAsIcon();
    if (m_services.modernButtonLayout) {
        if (isPad()) {
            layoutToolbarButtonsForPad();
            // Shown in the toolbar here only when the settings ask for the text form.
            m_helpButton->setHidden(helpAsIcon);
            // The condition is the exact opposite of the pad case in
            // shouldAlignButtonsToTrailingEdge. The buttons go 8 below the logo when centred, and
            // the negative 44 lifts them to the logo's height when they sit at the trailing edge;
            // changing one test without the other would break that pairing.
            if (isRegularRegular() || rootWidth() <= kNarrowWidth) {
                m_layout.buttonStackViewTopToCorvaneIconBottom = 8;
                m_layout.safeAreaBottom = 4;
            } else {
                m_layout.buttonStackViewTopToCorvaneIconBottom = -44;
            }
        } else {
            // Only a pad has the toolbar toggle.
            m_collapseButton->setHidden(true);
            m_layout.buttonsCenterY = 0;
            m_layout.buttonStackViewTopToCorvaneIconBottom = 8;
            m_layout.safeAreaBottom = 4;
        }
    } else {
        // The older arrangement has no folding, so the toggle goes and the buttons are set visible
        // one by one. Favourites needs regular width and height to be shown.
        m_collapseButton->setHidden(true);
        m_favoritesButton->setHidden(!isRegularRegular());
        for (auto* b : {m_settingsButton.get(), m_brightnessButton.get(), m_messageButton.get()}) b->setHidden(false);
        m_helpButton->setHidden(helpAsIcon);
        m_layout.safeAreaBottom = 4;
    }
    positionButtonsStackView();
    // Comes last because the steps above mostly write to the layout record, and the sections do
    // not follow until it is applied.
    applySectionSizes();
}

// Fades the five buttons that fold away. The toggle is left out on purpose of its role: if it
// faded too, there would be no visible way to bring the others back.
void CRHomeViewController::setToolbarButtonAlpha(double alpha) {
    for (auto* b : {m_favoritesButton.get(), m_settingsButton.get(), m_brightnessButton.get(), m_helpButton.get(),
                    m_messageButton.get()})
        b->setAlpha(alpha);
}

// Sets the pad's toolbar from m_buttonsExpanded, so a relayout keeps the user's choice. Unfolded
// gives centre 44, synchronise top 54 and alpha 1; folded gives 0, 10 and 0.
void CRHomeViewController::layoutToolbarButtonsForPad() {
    bool rr = isRegularRegular();
    m_collapseButton->setHidden(!rr);
    if (rr) {
        m_favoritesButton->setHidden(false);
        m_layout.buttonsCenterY = m_buttonsExpanded ? 44 : 0;
        m_layout.syncViewTop = m_buttonsExpanded ? 54 : 10;
        setToolbarButtonAlpha(m_buttonsExpanded ? 1 : 0);
    } else {
        m_layout.syncViewTop = 10;
        m_layout.buttonsCenterY = 0;
        m_favoritesButton->setHidden(true);
        // The buttons may have been folded while there was more room. The toggle is hidden in this
        // case, so they have to be made opaque again here or they could not be reached.
        setToolbarButtonAlpha(1);
    }
}

// Decides from idiom, size classes and, for the newer pad layout, the width. A phone gets trailing
// buttons when its height is compact, in both layouts; a pad in the newer layout gets them when it
// is wider than kNarrowWidth without being regular in both directions.
bool CRHomeViewController::shouldAlignButtonsToTrailingEdge() const {
    auto traits = traitCollection();
    bool phone = traits.userInterfaceIdiom == ui::UserInterfaceIdiom::Phone;
    if (m_services.modernButtonLayout) {
        if (isPad()) return !isRegularRegular() && rootWidth() > kNarrowWidth;
        return phone && traits.verticalSizeClass == ui::SizeClass::Compact;
    }
    // In the older layout, width class alone decides for devices that are not phones.
    if (!phone) return traits.horizontalSizeClass == ui::SizeClass::Regular;
    return traits.verticalSizeClass == ui::SizeClass::Compact;
}

void CRHomeViewController::positionButtonsStackView() {
    m_buttonsStackView->setTranslatesAutoresizingMaskIntoConstraints(false);
    // The decision is stored as well as applied, so the layout record matches the alignment the
    // stack view is given next.
    m_layout.buttonsAlignedToTrailingEdge = shouldAlignButtonsToTrailingEdge();
    m_buttonsStackView->setAlignment(m_layout.buttonsAlignedToTrailingEdge ? ui::StackAlignment::Trailing
                                                                          : ui::StackAlignment::Center);
}

// Changes the record and the button but not the section itself; callers follow with
// applySectionSizes. The button is also unhidden, because the news toggle may have hidden it.
void CRHomeViewController::expandSynchronizeSection() {
    m_layout.synchronizeViewHeight = kSynchronizeViewHeight;
    m_synchronizeCollapse->setSelected(false);
    m_synchronizeCollapse->setHidden(false);
}

void CRHomeViewController::collapseSynchronizeSection() {
    // The section keeps its synchronise button; only the logo and the
    // spacing give way, so the child stays shown at the smaller height.
    m_layout.synchronizeViewHeight = kSynchronizeCollapsedHeight;
    m_synchronizeCollapse->setSelected(true);
}

// The one place where section heights and widths reach the views, so whoever changes them must
// call this afterwards.
void CRHomeViewController::applySectionSizes() {
    auto apply = [](CRRoundedView& section, ui::View& content, double height, double width, double collapsed) {
        // A section disappears when either dimension is zero or less, while its content already
        // hides at the collapsed height. At kCollapseViewHeight the user section therefore keeps
        // its title row without content, and at 0 it is gone entirely.
        section.setHidden(height <= 0 || width <= 0);
        content.setHidden(height <= collapsed);
        ui::Rect f = section.frame();
        // Only the height is taken over; position and width stay as the frame has them. The
        // recorded width serves just the visibility test above.
        section.setFrame(ui::Rect(f.x(), f.y(), f.width(), std::max(0.0, height)));
    };
    // The collapsed limit is 0 here, unlike for the other two, so the content stays visible at
    // every height above zero.
    apply(*m_synchronizeView, *m_synchronizeContent, m_layout.synchronizeViewHeight, m_layout.synchronizeViewWidth, 0);
    apply(*m_userInfoView, *m_userInfoContent, m_layout.userInfoViewHeight, m_layout.userInfoViewWidth,
          kCollapseViewHeight);
    apply(*m_libraryInfoView, *m_libraryInfoContent, m_layout.libraryInfoViewHeight, m_layout.libraryInfoViewWidth,
          kCollapseViewHeight);
}

void CRHomeViewController::toggleSynchronizeSection() {
    // Any height other than the full one counts as collapsed, so a tap from the small height or
    // from zero leads to the full section.
    if (m_layout.synchronizeViewHeight != kSynchronizeViewHeight)
        expandSynchronizeSection();
    else
        collapseSynchronizeSection();
    applySectionSizes();
}

void CRHomeViewController::toggleUserInfoSection() {
    // Compares with the full height instead of keeping a separate flag, so the toggle follows
    // whatever the layout pass or the news toggle last stored.
    bool expand = m_layout.userInfoViewHeight != kUserInfoViewHeight;
    m_layout.userInfoViewHeight = expand ? kUserInfoViewHeight : kCollapseViewHeight;
    m_userInfoCollapse->setSelected(!expand);
    m_userInfoCollapse->setHidden(false);
    applySectionSizes();
}

void CRHomeViewController::toggleLibraryInfoSection() {
    // Works as the user section's toggle does: at full height a tap goes to kCollapseViewHeight
    // and selects the button, and from any other height it goes back to full and deselects it.
    bool expand = m_layout.libraryInfoViewHeight != kLibraryInfoViewHeight;
    m_layout.libraryInfoViewHeight = expand ? kLibraryInfoViewHeight : kCollapseViewHeight;
    m_libraryInfoCollapse->setSelected(!expand);
    m_libraryInfoCollapse->setHidden(false);
    applySectionSizes();
}

// Gives the news more room by putting the three sections above it away, by height on an upright
// compact screen and by width when both size classes are compact. With other traits the sizes are
// not changed.
void CRHomeViewController::toggleNewsTickerSection() {
    auto traits = traitCollection();
    if (traits.isCompactUpright()) {
        // One section with some height left is enough to put all three away. The next tap finds
        // three zeros and takes the other branch, which restores them.
        if (m_layout.synchronizeViewHeight != 0 || m_layout.userInfoViewHeight != 0 || m_layout.libraryInfoViewHeight != 0) {
            m_layout.synchronizeViewHeight = m_layout.userInfoViewHeight = m_layout.libraryInfoViewHeight = 0;
            // The collapse buttons are hidden with their sections, which leaves the news button as
            // the control that brings them back.
            for (auto* b : {m_synchronizeCollapse.get(), m_userInfoCollapse.get(), m_libraryInfoCollapse.get()})
                b->setHidden(true);
            m_newsTickerCollapse->setSelected(true);
        } else {
            expandSynchronizeSection();
            m_layout.userInfoViewHeight = kUserInfoViewHeight;
            m_userInfoCollapse->setSelected(false);
            m_userInfoCollapse->setHidden(false);
            m_layout.libraryInfoViewHeight = kLibraryInfoViewHeight;
            m_libraryInfoCollapse->setSelected(false);
            m_libraryInfoCollapse->setHidden(false);
            m_newsTickerCollapse->setSelected(false);
        }
    } else if (traits.horizontalSizeClass == ui::SizeClass::Compact && traits.verticalSizeClass == ui::SizeClass::Compact) {
        // Switches the common width between kCollapseViewWidth and 0. At kCollapseViewWidth a tap
        // stores 0, which hides the sections and selects the button; from any other value a tap
        // stores kCollapseViewWidth and deselects it. The heights are left alone.
        bool wide = m_layout.synchronizeViewWidth == kCollapseViewWidth;
        double width = wide ? 0 : kCollapseViewWidth;
        m_layout.synchronizeViewWidth = m_layout.userInfoViewWidth = m_layout.libraryInfoViewWidth = width;
        m_newsTickerCollapse->setSelected(wide);
    }
    applySectionSizes();
}

// Flips the flag and sets the same numbers as layoutToolbarButtonsForPad, so the next relayout
// changes nothing. The two must be kept in step.
void CRHomeViewController::toggleButtonsExpanded() {
    m_buttonsExpanded = !m_buttonsExpanded;
    m_collapseButton->setImageForState(
        icon(m_services.themeManager.get(), m_buttonsExpanded ? "collapseOpen" : "collapseClose", 32));
    m_layout.buttonsCenterY = m_buttonsExpanded ? 44 : 0;
    m_layout.syncViewTop = m_buttonsExpanded ? 54 : 10;
    setToolbarButtonAlpha(m_buttonsExpanded ? 1 : 0);
}

void CRHomeViewController::updateNewContentButton() {
    // Beside the widget's tip, a way into "new content" would announce what
    // no status or synchronisation has told of.
    const bool known = !m_services.isNewContentKnown || m_services.isNewContentKnown();
    // With no callback to ask, new content counts as known and the button shows.
    m_newContentButton->setHidden(!known);
    // Once nothing new is announced the overview still lists what the device
    // has not downloaded: the way in says that, as the overview's title does.
    const bool announced = m_services.isNewContentAnnounced && m_services.isNewContentAnnounced();
    // Here an unset callback counts as not announced. Title and spoken label are changed together,
    // so a screen reader user is told the same as what is written.
    m_newContentButton->setTitleForState(base::localized(announced ? "New content" : "Available for download"));
    m_newContentButton->setAccessibilityLabel(
        base::localized(announced ? "Show new content" : "Show what is available for download"));
}

void CRHomeViewController::showNewContent() {
    // The widget manager is kept as a general controller. The cast gives null both when none was
    // embedded and when it is of another type, and the button then does nothing.
    if (auto* pager = dynamic_cast<CRWidgetManagerViewController*>(m_widgetManager.get())) pager->showNewContentView();
}

void CRHomeViewController::presentPopover(const std::shared_ptr<ui::ViewController>& controller,
                                          const std::shared_ptr<ui::View>& anchor) {
    // The factories may return null, and checking it here spares every button action the same
    // test.
    if (!controller) return;
    CRUtilitiesUI::showControllerAsPopoverFromParentControllerSourceView(controller, this, anchor);
}

void CRHomeViewController::favoritesButtonAction() {
    // Asks the factory again, so the popover does not take over the list already embedded on the
    // page.
    if (m_services.makeFavoritesViewController) presentPopover(m_services.makeFavoritesViewController(), m_favoritesButton);
}

void CRHomeViewController::messagesButtonAction() {
    // An unset factory and one that could not make a screen both end in no presentation.
    auto content = m_services.makeMessageCenterView ? m_services.makeMessageCenterView() : nullptr;
    if (!content) return;
    // The message center brings its own buttons (edit, delete, close).
    auto navigation = std::make_shared<ui::NavigationController>(content);
    // The content travels inside a navigation controller, which gives it a bar for those buttons;
    // the settings screen below is presented without one.
    CRUtilitiesUI::showNavigationControllerAsFormSheetFromParentController(navigation, this);
}

void CRHomeViewController::settingsButtonAction() {
    auto settings = m_services.makeSettingsViewController ? m_services.makeSettingsViewController() : nullptr;
    if (settings) CRUtilitiesUI::showControllerAsFormSheetFromParentController(settings, this);
}

void CRHomeViewController::brightnessButtonAction() {
    // A new controller is made for every tap, and the button serves as the popover's anchor.
    if (m_services.makeBrightnessViewController) presentPopover(m_services.makeBrightnessViewController(), m_brightnessButton);
}

void CRHomeViewController::helpButtonAction() {
    // Without a help factory the tap has no effect, although the button itself may still be
    // visible.
    if (m_services.makeHelpPopover) presentPopover(m_services.makeHelpPopover(), m_helpButton);
}

} // namespace corvane
