/*
 * Runs a library module's split screen, with the folder tree as contents pane and a document grid
 * or list as details pane. Each module's view mode lives in the preferences: mode 0 shows the
 * tree, other modes hide it. A switch stores the mode, and the settings observer then adjusts
 * title and pane, so a change made elsewhere takes the same path. Bar and title are recomputed
 * from the stored mode and the pane's width, often one main-queue turn later, once the pane has
 * settled. Links and selections lead to the document viewer, and a successful opening is stamped
 * on the document's favourite record.
 */
#include "documents/screens/CRDocumentSplitViewController.h"

#include "app/modules/CRModuleObjectDocumentation.h"
#include "app/theme/CRUITheme.h"
#include "app/ui/CRAppUINotifications.h"
#include "app/ui/CRThemeObserver.h"
#include "app/ui/CRUTCTimeView.h"
#include "base/DispatchQueue.h"
#include "base/Format.h"
#include "base/Localization.h"
#include "base/NotificationCenter.h"
#include "base/RunLoop.h"
#include "base/UserDefaults.h"
#include "core/services/CRConnectionNotifications.h"
#include "core/services/CRPreferences.h"
#include "core/screens/CRUtilitiesUI.h"
#include "documents/model/CRDocumentManager.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"
#include "documents/model/Favorite.h"
#include "documents/model/Folder.h"
#include "documents/screens/CRDocumentViewControllerConfigurator.h"
#include "documents/screens/CRFolderDocumentsViewController.h"
#include "documents/screens/CRFolderViewController.h"
#include "documents/screens/CRViewsMenuItem.h"
#include "documents/screens/DetailDocumentViewController.h"
#include "log/Log.h"
#include "store/ManagedObjectContext.h"
#include "ui/AlertAction.h"
#include "ui/AlertController.h"
#include "ui/BarButtonItem.h"
#include "ui/Image.h"
#include "ui/Label.h"
#include "ui/MainThread.h"
#include "ui/NavigationBar.h"
#include "ui/NavigationController.h"

namespace corvane {

namespace {
// The keys that observeSettings follows. They have to be the ones the preferences write the modes
// under, or a switch would bring no reaction.
constexpr const char* kDocumentationLastViewMode = "documentationLastViewMode";
constexpr const char* kConfirmationLastViewMode = "confirmationLastViewMode";
constexpr const char* kNoticesLastViewMode = "noticesLastViewMode";
constexpr const char* kMemoLastViewMode = "memoLastViewMode";
} // namespace

// The base class is initialised first and takes its part of the services before the rest is moved
// into the member.
CRDocumentSplitViewController::CRDocumentSplitViewController(Services services)
    : CRCustomSplitViewController(services.splitView), m_services(std::move(services)) {}

CRDocumentSplitViewController::~CRDocumentSplitViewController() = default;

// Works only once a shared_ptr owns the screen, so it cannot be used from the constructor; that is
// one reason the set-up sits in configure.
std::shared_ptr<CRDocumentSplitViewController> CRDocumentSplitViewController::self() {
    return std::static_pointer_cast<CRDocumentSplitViewController>(shared_from_this());
}

// Builds the parts once, and later calls return at the flag. The restoration identifier has to be
// set before the first call, because it selects the configurator that the tree and the grid share.
void CRDocumentSplitViewController::configure() {
    if (m_configured) return;
    m_configured = true;
    auto& screens = m_services.screens;
    // The tree and the list get this same manager, so a folder made active in one is seen by the
    // other and by the observer in viewDidLoad.
    m_documentManager = screens.makeDocumentManager ? screens.makeDocumentManager() : nullptr;
    m_configurator = CRDocumentViewControllerConfiguratorFactory::createDocumentViewControllerConfiguratorWithModule(
        m_restorationIdentifier, screens);
    m_folderViewController = std::make_shared<CRFolderViewController>(screens);
    m_folderViewController->setDocumentManager(m_documentManager);
    m_folderViewController->setDocumentViewControllerConfigurator(m_configurator);
    auto me = self();
    if (m_services.makeDocumentGrid) m_grid = m_services.makeDocumentGrid(me, m_configurator, m_documentManager);
    // Without a grid factory, or when the factory returns nothing, the plain document list takes
    // the grid's place.
    if (!m_grid) {
        auto list = std::make_shared<CRFolderDocumentsViewController>(screens, m_documentManager);
        list->setDocumentViewControllerDelegate(me);
        m_grid = list;
    }
    m_documentViewer = screens.makeDocumentViewer ? screens.makeDocumentViewer() : nullptr;
    // The viewer gets a weak pointer because this screen owns it; a strong one would keep both
    // alive.
    if (m_documentViewer) m_documentViewer->setDelegate(std::weak_ptr<CRDocumentViewerDelegate>(me));
}

void CRDocumentSplitViewController::viewDidLoad() {
    CRCustomSplitViewController::viewDidLoad();
    // Must come before the observers below, since the active folder is observed on the manager
    // created there.
    configure();
    std::weak_ptr<CRDocumentSplitViewController> weak = self();
    if (m_documentManager)
        m_activeFolderObserver = m_documentManager->activeFolderObservable().addObserver([weak](Folder* const&, Folder* const&) {
            // Handled in a later main-queue turn. The weak pointer is locked only there, so a
            // screen closed in between is left alone.
            base::DispatchQueue::main().async([weak] {
                if (auto split = weak.lock()) {
                    split->closeUnnecessaryViewController();
                    // On a phone the bar names the folder whose documents fill the screen.
                    split->scheduleCompactBarUpdate();
                }
            });
        });
    observeSettings();
    auto& center = base::NotificationCenter::defaultCenter();
    // Wraps a reaction so that it runs on the main queue whichever thread posts the notification,
    // and only while the screen still exists.
    auto onMain = [weak](std::function<void(CRDocumentSplitViewController&)> block) {
        return [weak, block] {
            base::DispatchQueue::main().async([weak, block] {
                if (auto split = weak.lock()) block(*split);
            });
        };
    };
    // A peer's change of state refreshes the whole colour scheme, which includes the title; the
    // connection notifications below refresh the title alone.
    m_connectionObservers.push_back(center.addObserver(
        kPeerDidChangeStateNotification, nullptr, nullptr, onMain([](CRDocumentSplitViewController& s) { s.updateColorScheme(); })));
    for (base::NotificationName name : {kTCPDidConnectNotification, kTCPLostConnectionNotification,
                                        kPeerStoreGainConnectionNotification, kPeerStoreLostConnectionNotification})
        m_connectionObservers.push_back(
            center.addObserver(name, nullptr, nullptr, onMain([](CRDocumentSplitViewController& s) { s.updateTitleView(); })));
    configureToolbarItems();
    updateTitleView();
}

void CRDocumentSplitViewController::observeSettings() {
    auto* preferences = m_services.screens.preferences;
    // The second test keeps a repeated call from registering the observers twice.
    if (!preferences || !m_settingObservers.empty()) return;
    std::weak_ptr<CRDocumentSplitViewController> weak = self();
    // All four modules' keys are followed, whichever module this screen shows. The deferred part
    // of updateTraitCollection then brings pane and title back in line with this module's own
    // mode.
    for (const char* key : {kDocumentationLastViewMode, kConfirmationLastViewMode, kNoticesLastViewMode, kMemoLastViewMode}) {
        std::string name = key;
        m_settingObservers.push_back(preferences->userDefaults().addObserver(
            name, [weak, name](const base::Value& oldValue, const base::Value& newValue) {
                // The integers are copied out here because the values arrive as references and the
                // reaction may run later.
                auto react = [weak, name, o = oldValue.integerValue(), n = newValue.integerValue()] {
                    if (auto split = weak.lock()) split->reactToViewModeSetting(name, o, n);
                };
                // Changes made on the main thread (every screen's) are followed at once,
                // so that a switch sees its own reaction.
                if (ui::isMainThread()) react();
                else base::DispatchQueue::main().async(react);
            }));
    }
}

void CRDocumentSplitViewController::reactToViewModeSetting(const std::string& key, std::int64_t oldValue,
                                                           std::int64_t newValue) {
    auto* preferences = m_services.screens.preferences;
    if (!preferences) return;
    // Confirmations remember the mode being left, the other modules the mode being entered.
    // recentItemsAction depends on this difference when it chooses where to go back to.
    if (key == kConfirmationLastViewMode) {
        m_prevViewMode = static_cast<std::uint64_t>(oldValue);
        setTitle(CRViewsMenuItem::titleForViewMode(static_cast<std::uint64_t>(newValue), *preferences));
        setIsContentsVisible(false);
        setIsContentsActionEnabled(false);
    } else {
        m_prevViewMode = static_cast<std::uint64_t>(newValue);
        setTitle(CRViewsMenuItem::titleForViewMode(static_cast<std::uint64_t>(newValue), *preferences));
        // Only mode 0 is the folder view, so only there is the tree shown and its button enabled.
        setIsContentsVisible(newValue == 0);
        setIsContentsActionEnabled(newValue == 0);
    }
    updateTraitCollection();
}

void CRDocumentSplitViewController::viewWillAppear(bool animated) {
    CRCustomSplitViewController::viewWillAppear(animated);
    // No contents pane means this is the first appearance. On later ones the panes and the current
    // mode stay as they are, and only the bar is rebuilt.
    if (!contentsViewController()) {
        configureDocumentSplitViewController();
        switchViewToViewMode(moduleViewModeForModule());
    }
    configureToolbarItems();
}

// Gives each pane its own navigation controller. Both the tree and the grid must exist by now,
// which configure sees to during loading.
void CRDocumentSplitViewController::configureDocumentSplitViewController() {
    auto contents = std::make_shared<CRCustomSplitViewNavigationController>(m_folderViewController, themeManager());
    auto details = std::make_shared<CRCustomSplitViewNavigationController>(m_grid, themeManager());
    configureSplitViewControllerWithContentsViewControllerDetailsViewController(contents, details);
    // The folder headers carry a name and three counters: wider than the base's default.
    if (contentsWidth() < kFolderTreeWidth) setContentsWidth(kFolderTreeWidth);
}

// This is more than a read: for confirmations a stored 0 is replaced with the confirmation mode,
// and that write reaches the settings observer too. Without preferences the answer is 0, the
// folder view.
std::uint64_t CRDocumentSplitViewController::moduleViewModeForModule() {
    auto* preferences = m_services.screens.preferences;
    if (!preferences) return 0;
    if (m_restorationIdentifier == kConfirmationModule) {
        // The confirmations module never opens in the folder view.
        if (preferences->confirmationLastViewMode() == 0) preferences->setConfirmationLastViewMode(kViewModeConfirmation);
        return static_cast<std::uint64_t>(preferences->confirmationLastViewMode());
    }
    if (m_restorationIdentifier == kNoticesModule) return static_cast<std::uint64_t>(preferences->noticesLastViewMode());
    if (m_restorationIdentifier == kMemoModule) return static_cast<std::uint64_t>(preferences->memoLastViewMode());
    return static_cast<std::uint64_t>(preferences->documentationLastViewMode());
}

// The write triggers the observer from observeSettings. On the main thread reactToViewModeSetting
// has therefore already run when this returns, and may have changed title, pane and remembered
// mode.
void CRDocumentSplitViewController::storeViewMode(std::uint64_t mode) {
    auto* preferences = m_services.screens.preferences;
    if (!preferences) return;
    auto value = static_cast<std::int64_t>(mode);
    if (isConfirmationModule()) preferences->setConfirmationLastViewMode(value);
    else if (m_restorationIdentifier == kDocumentationModule) preferences->setDocumentationLastViewMode(value);
    else if (m_restorationIdentifier == kNoticesModule) preferences->setNoticesLastViewMode(value);
    else preferences->setMemoLastViewMode(value);
}

void CRDocumentSplitViewController::switchViewToViewMode(std::uint64_t mode, std::function<void()> completion) {
    auto* preferences = m_services.screens.preferences;
    if (preferences) setTitle(CRViewsMenuItem::titleForViewMode(mode, *preferences));
    // Read before the new mode is stored, so this is the mode being left. The reaction to
    // storeViewMode may overwrite it.
    m_prevViewMode = moduleViewModeForModule();
    if (isConfirmationModule()) {
        storeViewMode(mode);
        setIsContentsVisible(false);
        setIsContentsActionEnabled(false);
    } else {
        assignIsContentsVisibleWithCompletionHandler(mode == 0, std::move(completion));
        setIsContentsActionEnabled(mode == 0);
        storeViewMode(mode);
    }
    // Comes after the store, because the bar's layout and the button's colour are derived from the
    // stored mode.
    configureToolbarItems();
}

// Works as a toggle: the first press enters recent downloads and the next one leaves them.
void CRDocumentSplitViewController::recentItemsAction() {
    if (moduleViewModeForModule() != kViewModeRecentDownloads) {
        switchViewToViewMode(kViewModeRecentDownloads);
        return;
    }
    // From confirmations mode 5, the first press remembers 5 and the second returns to it. In the
    // other modules the reaction has replaced the remembered mode with recent downloads itself, so
    // the second press goes to the folder view, 0.
    switchViewToViewMode(m_prevViewMode == kViewModeRecentDownloads ? 0 : m_prevViewMode);
    // A compact window has room for one pane, so a return to the folder view brings the tree to
    // the front.
    if (isCompact()) {
        if (moduleViewModeForModule() == 0) showContentsFullScreen();
        else setIsContentsActionEnabled(false);
    }
}

// Called on appearance, mode switches, pane moves and trait changes. The items are created once
// and reused, while their arrangement is worked out anew each time.
void CRDocumentSplitViewController::configureToolbarItems() {
    if (!m_utcTimeView) {
        m_utcTimeView = CRUTCTimeView::make(utcTimer());
        m_utcTimeButton = ui::BarButtonItem::withCustomView(m_utcTimeView);
        m_utcTimeButton->setAccessibilityIdentifier("utcTime");
        // A bar draws an item's title, not a view of the app's own: the item
        // carries the clock's text as its title, read only, and follows each tick.
        m_utcTimeButton->setEnabled(false);
        // The weak capture keeps the clock's observer from holding the screen alive.
        std::weak_ptr<CRDocumentSplitViewController> weak = self();
        m_utcTimeObserver = base::NotificationCenter::defaultCenter().addObserver(
            kUTCTimeDidChangedNotification, nullptr, nullptr, [weak] {
                if (auto split = weak.lock()) split->updateUTCTimeButton();
            });
    }
    updateUTCTimeButton();
    // Three layouts follow: documents alone on a compact screen get a button back to the folders,
    // the tree alone gets just the clock, and everything else keeps the default buttons beside the
    // clock.
    if (showsDocumentsAlone() && !isConfirmationModule() && moduleViewModeForModule() == 0) {
        // A phone shows the folder's documents in place of the tree: the
        // bar leads back to the folders as a pushed screen's would.
        if (!m_foldersBackButton) {
            std::weak_ptr<CRDocumentSplitViewController> weak = self();
            m_foldersBackButton = ui::BarButtonItem::withImage(
                ui::Image::systemNamed("chevron.left"), ui::BarButtonItemStyle::Plain, [weak](ui::BarButtonItem&) {
                    if (auto split = weak.lock()) split->showContentsFullScreen();
                });
            m_foldersBackButton->setAccessibilityIdentifier("documents.foldersBack");
        }
        // Set on each pass, unlike the button itself, so the title follows the current name of the
        // folder view.
        if (auto* preferences = m_services.screens.preferences)
            m_foldersBackButton->setTitle(CRViewsMenuItem::titleForViewMode(0, *preferences));
        setLeftItemsSupplementDefaultButtons(false);
        setLeftBarButtons({m_foldersBackButton, m_utcTimeButton});
    } else if (showsFolderTreeAlone()) {
        // The tree fills a phone's screen: a contents button would open what shows.
        setLeftItemsSupplementDefaultButtons(false);
        setLeftBarButtons({m_utcTimeButton});
    } else {
        setLeftItemsSupplementDefaultButtons(true);
        setLeftBarButtons({m_utcTimeButton});
    }
    if (!m_recentItemsButton) {
        std::weak_ptr<CRDocumentSplitViewController> weak = self();
        auto action = [weak](ui::BarButtonItem&) {
            if (auto split = weak.lock()) split->recentItemsAction();
        };
        // A theme without this icon leads to a text button with the same action.
        if (auto icon = CRUtilitiesUI::iconImageWithName(themeManager().get(), "recentItemsIcon"))
            m_recentItemsButton = ui::BarButtonItem::withImage(*icon, ui::BarButtonItemStyle::Plain, action);
        else
            m_recentItemsButton = ui::BarButtonItem::withTitle(base::localized("NEW"), ui::BarButtonItemStyle::Plain, action);
        m_recentItemsButton->setAccessibilityLabel(base::localized("recent downloads"));
    }
    // Starts from a fresh list of defaults each time, so repeated calls do not pile up copies of
    // the recent downloads button.
    auto right = defaultRightBarButtons();
    right.push_back(m_recentItemsButton);
    // The defaults are already in the list, so the bar is told not to add them itself.
    setRightItemsSupplementDefaultButtons(false);
    setRightBarButtons(right);
    updateRecentItemButtonColor();
}

void CRDocumentSplitViewController::updateUTCTimeButton() {
    if (!m_utcTimeView || !m_utcTimeButton) return;
    auto text = m_utcTimeView->timeLabel().text();
    // The clock may tick without its text changing, and an equal title needs no redraw.
    if (m_utcTimeButton->title() == text) return;
    m_utcTimeButton->setTitle(text);
    if (auto* navigation = navigationController()) navigation->navigationBar().setNeedsDisplay();
}

void CRDocumentSplitViewController::updateRecentItemButtonColor() {
    auto theme = currentThemeOf(themeManager());
    if (!theme || !m_recentItemsButton) return;
    // The button doubles as an indicator: it takes the error colour while recent downloads are
    // shown and the text colour otherwise.
    bool recent = m_services.screens.preferences && moduleViewModeForModule() == kViewModeRecentDownloads;
    m_recentItemsButton->setTintColor(theme->colorForName(recent ? "errorColor" : "textColor"));
}

std::string CRDocumentSplitViewController::titleText() const {
    auto* preferences = m_services.screens.preferences;
    if (!preferences) return {};
    // The cast is needed because looking up the mode can write a preference in the confirmations
    // module.
    auto mode = const_cast<CRDocumentSplitViewController*>(this)->moduleViewModeForModule();
    // The list's own title is the folder's name in the folder view; where
    // the list fills a phone's screen the bar above names it so.
    if (mode == 0 && !isConfirmationModule() && showsDocumentsAlone())
        if (auto* folder = m_documentManager ? m_documentManager->activeFolder() : nullptr)
            if (auto name = folder->folderMenuName(); name && !name->empty()) return *name;
    return CRViewsMenuItem::titleForViewMode(mode, *preferences);
}

// True when the contents pane has practically no width. Asking for the view only if loaded avoids
// loading it as a side effect, and a width of 0, before layout, gives false here and in
// showsFolderTreeAlone.
bool CRDocumentSplitViewController::showsDocumentsAlone() const {
    auto view = viewIfLoaded();
    return view && isCompact() && view->bounds().width() > 0 && contentsViewWidthConstant() < 1;
}

bool CRDocumentSplitViewController::showsFolderTreeAlone() const {
    auto view = viewIfLoaded();
    // One point of tolerance absorbs rounding. In a compact view 390 wide, a pane of 389 or more
    // counts as the tree alone, one below 1 as documents alone, and one of 320 as neither.
    return view && isCompact() && view->bounds().width() > 0 && contentsViewWidthConstant() >= view->bounds().width() - 1;
}

void CRDocumentSplitViewController::scheduleCompactBarUpdate() {
    std::weak_ptr<CRDocumentSplitViewController> weak = self();
    // Once the pane has moved (its width is set in the move's own turn).
    base::DispatchQueue::main().async([weak] {
        auto split = weak.lock();
        if (!split || !split->isViewLoaded()) return;
        split->configureToolbarItems();
        split->updateTitleView();
    });
}

void CRDocumentSplitViewController::contentsPaneDidMove() {
    // Before the view is loaded there is no bar to correct, and viewDidLoad sets it up later.
    if (isViewLoaded()) scheduleCompactBarUpdate();
}

void CRDocumentSplitViewController::updateTitleView() {
    auto text = titleText();
    bool connected = m_services.screens.isConnectedToOtherDevice && m_services.screens.isConnectedToOtherDevice();
    if (connected) {
        // The plain title is emptied so that the label alone carries the text. For a folder named
        // Manuals the accessibility label reads "Manuals (Connected)", with the last word
        // localised.
        setTitle("");
        auto label = std::make_shared<ui::Label>(text);
        label->setAccessibilityIdentifier("connectedTitle");
        label->setAccessibilityLabel(text + " (" + base::localized("Connected") + ")");
        if (auto theme = currentThemeOf(themeManager())) theme->customizeLabel(*label);
        setTitleView(label);
    } else {
        // The label has to go first, since a title view left in place would cover the plain title.
        setTitleView(nullptr);
        setTitle(text);
    }
}

void CRDocumentSplitViewController::updateTraitCollection() {
    CRCustomSplitViewController::updateTraitCollection();
    std::weak_ptr<CRDocumentSplitViewController> weak = self();
    // The mode is read when the block runs, not when it is queued, so after several quick changes
    // each block applies the latest stored mode.
    base::DispatchQueue::main().async([weak] {
        auto split = weak.lock();
        if (!split) return;
        if (split->moduleViewModeForModule() != 0) {
            split->setIsContentsVisible(false);
        } else {
            split->setIsContentsVisible(true);
            split->setIsContentsActionEnabled(true);
            // Opened again (another module's mode closed it meanwhile) the
            // pane has the default width; a compact window gives it the
            // whole screen, or none under a folder's documents.
            if (split->isCompact()) split->fitOpenContentsToTraits();
        }
        split->configureToolbarItems();
        // A phone turned to a tablet's width names the view mode again.
        split->updateTitleView();
    });
}

bool CRDocumentSplitViewController::keepsDetailsWhenCompact() const {
    auto* folder = m_documentManager ? m_documentManager->activeFolder() : nullptr;
    // Documents stay in front only for an active folder without visible subfolders. With three
    // subfolders, or with no active folder, the answer is false and the tree can take the screen.
    return folder && Folder::numberOfVisibleFoldersInFolder(*folder) == 0;
}

void CRDocumentSplitViewController::updateColorScheme() {
    CRCustomSplitViewController::updateColorScheme();
    // The clock is a view of this screen's own, so it has to be styled here; before the first
    // toolbar set-up there is none.
    if (auto theme = currentThemeOf(themeManager()); theme && m_utcTimeView)
        theme->customizeUTCTimeViewAsBarButtonItem(*m_utcTimeView, m_utcTimeView->timeLabel());
    updateRecentItemButtonColor();
    updateTitleView();
}

// Removes screens pushed above this one, such as a detail page. Outside the More list a stack of 3
// goes back to its root.
void CRDocumentSplitViewController::closeUnnecessaryViewController() {
    auto* navigation = navigationController();
    if (!navigation) return;
    bool inMoreList = CRUtilitiesUI::isEmbeddedInMoreListControllerWithNavigationController(*navigation);
    auto count = navigation->viewControllers().size();
    if (!inMoreList && count >= 2) navigation->popToRootViewController(true);
    else if (inMoreList && count > 2) navigation->popViewController(false);
}

void CRDocumentSplitViewController::openDocument(Document& document, const std::optional<std::string>& searchText,
                                                 std::optional<std::int64_t> page,
                                                 const std::optional<std::string>& chapterName,
                                                 const std::optional<std::string>& chapterId,
                                                 const std::optional<std::string>& chapterFileName) {
    if (!m_documentViewer) return;
    // Handed over before any opening, and also when empty, so that a search text from an earlier
    // document does not linger in the viewer.
    m_documentViewer->setSearchTextWithSearchText(searchText);
    auto* last = document.lastVersion();
    auto* navigation = navigationController();
    if (!last || !navigation) return;
    // PDFs open by page number, with 0 when none is given, and make no use of the chapter
    // arguments. Other formats take the chapter name, identifier or file name instead.
    if (document.isPDF()) {
        if (m_documentViewer->openVersionWithPDFComponentAtPageWithNavigationController(
                *last, static_cast<int>(page.value_or(0)), *navigation))
            noteOpened(document);
        return;
    }
    // Pushed screens are removed first, so the document opens from the library screen and not on
    // top of an old detail page.
    closeUnnecessaryViewController();
    if (m_documentViewer->openVersionNavigationControllerViewWithSearchTextOrChapterNameOrChapterIdOrChapterFileName(
            *last, *navigation, nullptr, searchText, chapterName, chapterId, chapterFileName))
        noteOpened(document);
}

void CRDocumentSplitViewController::openWithModuleObject(const std::shared_ptr<CRModuleObject>& moduleObject) {
    // A link names either a document or folders; an object of another kind is ignored.
    if (auto target = std::dynamic_pointer_cast<CRModuleObjectDocumentation>(moduleObject)) {
        if (auto* document = target->document())
            openDocument(*document, target->searchText(), target->page(), target->chapterName(), target->chapterId(),
                         target->chapterFileName());
    } else if (auto folders = std::dynamic_pointer_cast<CRModuleObjectFolder>(moduleObject)) {
        openFolders(folders->folders(), folders->viewMode(), folders->searchText());
    }
}

void CRDocumentSplitViewController::noteOpened(Document& document) {
    // The favourites popover's history lists documents by their last opening.
    auto* favorite = document.favorite();
    // A document that has no favourite record gets one here, because the time of opening is stored
    // on that record.
    if (!favorite) favorite = document.insertFavorite();
    if (!favorite) return;
    favorite->setLastOpened(base::Date::now());
    if (auto* context = document.managedObjectContext(); context && context->hasChanges()) (void)context->save();
}

// Folders take precedence: when there are some, the last becomes active and the method returns
// before the search text is looked at. Otherwise the view mode is applied if the documentation
// filter lists it, and the search is started.
void CRDocumentSplitViewController::openFolders(const std::optional<std::vector<Folder*>>& folders,
                                                std::optional<std::int64_t> viewMode,
                                                const std::optional<std::string>& searchText) {
    closeUnnecessaryViewController();
    auto* preferences = m_services.screens.preferences;
    auto stored = preferences ? preferences->documentationLastViewMode() : 0;
    if (folders && !folders->empty()) {
        setIsContentsVisible(true);
        setIsContentsActionEnabled(true);
        if (viewMode && preferences) {
            setTitle(CRViewsMenuItem::titleForViewMode(static_cast<std::uint64_t>(*viewMode), *preferences));
            // A mode equal to the stored documentation mode is not switched to again.
            if (*viewMode != stored) switchViewToViewMode(static_cast<std::uint64_t>(*viewMode));
        }
        // The grid's view is loaded before the active folder changes, so that it exists when the
        // change arrives.
        if (m_grid) m_grid->loadViewIfNeeded();
        // For a path of folders A, B, C it is C that becomes active.
        if (m_documentManager) m_documentManager->setActiveFolder(folders->back());
        return;
    }
    if (viewMode) {
        bool listed = false;
        // An unset filter lists nothing, so a requested mode then ends in the alert.
        if (auto filter = preferences ? preferences->documentationViewFilter() : std::nullopt)
            for (const auto& entry : *filter)
                if (entry.integerValue() == *viewMode) listed = true;
        if (listed) {
            if (*viewMode != stored) switchViewToViewMode(static_cast<std::uint64_t>(*viewMode));
        } else {
            auto alert = ui::AlertController::make(base::localized("Documentation filter does not exist"), "",
                                                   ui::AlertControllerStyle::Alert);
            alert->addAction(ui::AlertAction::make(base::localized("OK"), ui::AlertActionStyle::Cancel));
            presentViewController(alert, true);
        }
    }
    if (searchText && !searchText->empty() && m_services.activateSearch) {
        std::weak_ptr<CRDocumentSplitViewController> weak = self();
        // The half second lets a mode switch or a closing screen settle first. Screen, grid and
        // search callback are tested again afterwards, since the screen may have gone in the
        // meantime.
        base::DispatchQueue::main().after(base::Duration(0.5), [weak, text = *searchText] {
            auto split = weak.lock();
            if (split && split->m_grid && split->m_services.activateSearch)
                split->m_services.activateSearch(*split->m_grid, text);
        });
    }
}

void CRDocumentSplitViewController::didSelectDocumentVersion(DocumentVersion& version,
                                                             ui::NavigationController* navigationController,
                                                             const std::shared_ptr<ui::View>& view,
                                                             const std::string& searchText) {
    // A controller passed by the caller wins over this screen's own; without either, nothing
    // opens.
    auto* navigation = navigationController ? navigationController : this->navigationController();
    if (!m_documentViewer || !navigation) return;
    if (version.document()) {
        // An empty search string is turned into no search at all.
        auto opened = m_documentViewer->openVersionNavigationControllerViewWithSearchTextOrChapterNameOrChapterIdOrChapterFileName(
            version, *navigation, view.get(), searchText.empty() ? std::nullopt : std::optional(searchText), std::nullopt,
            std::nullopt, std::nullopt);
        if (!opened) LOG_WARN("[Library] the version could not be opened: %@", opened.error().localizedDescription());
        else if (auto* document = version.document()) noteOpened(*document);
    } else {
        // A version without a document is shown through the viewer's PDF component, and no opening
        // is recorded because there is no record to stamp.
        m_documentViewer->openPDFComponentWithController(*navigation);
    }
}

void CRDocumentSplitViewController::didSelectDetailDocument(Document& document, const std::optional<ui::Image>& icon) {
    auto detail = std::make_shared<DetailDocumentViewController>(m_services.screens);
    auto me = self();
    // The detail page reports back to this screen in both roles, so versions chosen there open
    // through didSelectDocumentVersion. Delegates and document are set before the push, when the
    // page is about to load.
    detail->setDelegate(me);
    detail->setDocumentViewControllerDelegate(me);
    detail->setDocument(&document);
    detail->setDocumentIcon(icon);
    detail->setTitle(document.displayName().value_or(""));
    m_detail = detail;
    if (auto* navigation = navigationController()) navigation->pushViewController(detail, true);
}

// Only asks the user; the confirmation is saved from the alert's Confirm action.
void CRDocumentSplitViewController::executeConfirmDocument(Document& document) { showConfirmationAlertForDocument(document); }

void CRDocumentSplitViewController::showConfirmationAlertForDocument(Document& document) {
    auto alert = ui::AlertController::make(
        base::localized("Read Confirmation"),
        base::format(base::localized("Please confirm that you have read the document \r\n '%@'"),
                     document.displayName().value_or("")),
        ui::AlertControllerStyle::Alert);
    alert->addAction(ui::AlertAction::make(base::localized("Later"), ui::AlertActionStyle::Cancel));
    std::weak_ptr<CRDocumentSplitViewController> weak = self();
    // The action keeps the object's identifier and not the document, because a reference could
    // dangle by the time the user answers.
    auto id = document.objectID();
    alert->addAction(ui::AlertAction::make(base::localized("Confirm"), ui::AlertActionStyle::Default, [weak, id](ui::AlertAction&) {
        auto split = weak.lock();
        if (!split || !split->m_documentManager || !split->m_services.screens.mainContext) return;
        // The document may have gone while the alert was open.
        auto found = split->m_services.screens.mainContext->existingObjectWithID(id);
        auto* document = found ? dynamic_cast<Document*>(*found) : nullptr;
        // A document that was removed or marked as deleted meanwhile ends the action quietly, with
        // nothing confirmed.
        if (!document || document->isDeleted()) return;
        if (auto confirmed = split->m_documentManager->executeConfirmDocument(*document); !confirmed)
            LOG_WARN("[Library] the confirmation could not be saved: %@", confirmed.error().localizedDescription());
        if (split->m_documentViewer) {
            (void)split->m_documentViewer->closeDocument();
            split->m_documentViewer->resetViewer();
        }
    }));
    presentViewController(alert, true);
}

} // namespace corvane
