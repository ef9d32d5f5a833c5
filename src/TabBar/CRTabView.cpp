/*
 * Shows the tab manager's descriptors in a tab bar controller and keeps the user's selection, the
 * manager's active index and its pending module name in step. Tabs are built on first appearance
 * and again when the available modules change; taps, index writes and pending names all end in the
 * selected tab. The two "last" fields hold what this view already knows of the manager, and must
 * be set before the view writes to it, or its own write comes back as a change. Theme, badge and
 * title notifications work on the tabs already built.
 */
#include "TabBar/CRTabView.h"

#include "TabBar/CRTabManager.h"
#include "TabBar/CRTabTable.h"
#include "app/modules/CRModuleBase.h"
#include "app/modules/CRModuleNotifications.h"
#include "app/theme/CRThemeManager.h"
#include "app/theme/CRThemeNotifications.h"
#include "app/theme/CRUITheme.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "base/PropertyList.h"
#include "base/RequiredMembers.h"
#include "core/services/CRPreferences.h"
#include "log/Log.h"
#include "server/CRServerNotifications.h"
#include "server/CRSessionNotifications.h"
#include "ui/Application.h"
#include "ui/Image.h"
#include "ui/View.h"

namespace corvane {

namespace {

// Reads "enabled" just as the tab manager does. If the two parted, a bundled list could be
// restored whose modules the manager then leaves out.
bool countsAsEnabled(const base::Value& record) {
    const auto* dict = record.asDictionary();
    if (!dict) return false;
    auto it = dict->find("enabled");
    if (it == dict->end()) return false;
    const auto& v = it->second;
    return (v.isBool() || v.isNumber() || v.isString()) && v.boolValue();
}

base::ValueArray textList(const std::vector<std::string>& list) {
    base::ValueArray out;
    for (const auto& s : list) out.emplace_back(s);
    return out;
}

// A missing key or a value that is no array gives an empty list. Entries that are not texts are
// skipped, and after 100 texts the rest is ignored: of 120, the first 100 are kept.
std::vector<std::string> readTextList(const base::ValueDictionary& dict, const char* key) {
    std::vector<std::string> out;
    auto it = dict.find(key);
    if (it == dict.end() || !it->second.isArray()) return out;
    for (const auto& v : *it->second.asArray())
        if (const auto* s = v.asString(); s && out.size() < 100) out.push_back(*s);
    return out;
}

} // namespace

// The selection before any module list is known. Its id equals the table's, so a later list that
// contains home matches it by id.
CRTab CRTabView::homeTab() {
    return CRTab{"home", 1, base::localized("Home"), "corvane_icon_home_30px_09pt", "moduleHome", false, {}, {}};
}

// Has no module name, since no module stands behind it. Its id is the one the manager registered a
// separate screen factory for.
CRTab CRTabView::actionsTab() {
    return CRTab{CRTabManager::tabIdActions, CRTabTable::kActionsTabNumber, base::localized("Actions"),
                 "corvane_icon_weblinks_30px_09pt", "", true, {}, {}};
}

// The theme manager, the notification center and the tint callback are not listed because each use
// of them tests for absence first.
base::Result<void> CRTabView::Services::verify() const {
    return base::RequiredMembers("CRTabView", "The tab view was made without")
        .require(tabManager, "tabManager")
        .require(modules, "modules")
        .require(actionsMenu, "actionsMenu")
        .requireThat(!bundlePath.empty(), "bundlePath")
        .result();
}

base::Result<std::shared_ptr<CRTabView>> CRTabView::create(CRPreferences& preferences, Services services) {
    if (auto complete = services.verify(); !complete) return complete.error();
    return std::shared_ptr<CRTabView>(new CRTabView(preferences, std::move(services)));
}

CRTabView::CRTabView(CRPreferences& preferences, Services services)
    : m_preferences(preferences), m_services(std::move(services)), m_selectedTab(homeTab()) {
    m_tabBarController = std::make_shared<ui::TabBarController>();
    if (auto theme = m_services.themeManager ? m_services.themeManager->nightTheme() : nullptr)
        m_tintColor = theme->colorForName("textColor");
    // Starting from the manager's present values makes the observers react to later changes only.
    // A name already pending at this point is picked up by `setUpTabs`.
    m_lastActiveTabIndex = m_services.tabManager->activeTabIndex();
    m_lastPendingModuleName = m_services.tabManager->pendingModuleName();
}

CRTabView::~CRTabView() = default;

base::NotificationCenter& CRTabView::center() const {
    return m_services.center ? *m_services.center : base::NotificationCenter::defaultCenter();
}

void CRTabView::viewWillLayoutSubviews() {
    // `viewIfLoaded` keeps a layout pass from loading the tab view, and the superview test leaves
    // it alone until `viewDidLoad` has put it in place.
    if (auto tabs = m_tabBarController ? m_tabBarController->viewIfLoaded() : nullptr)
        if (tabs->superview() == view().get()) tabs->setFrame(view()->bounds());
}

void CRTabView::viewDidLoad() {
    // Containment order matters: the child is added first, then its view, and only then is it told
    // that it has moved to its parent.
    addChild(m_tabBarController);
    m_tabBarController->view()->setFrame(view()->bounds());
    view()->addSubview(m_tabBarController->view());
    m_tabBarController->didMoveToParent(this);
    m_tabBarController->setMode(ui::TabBarControllerMode::TabSidebar);
    m_tabBarController->setSidebarPreferredLayout(ui::SidebarLayout::Tile);
    // Set before the change callback below is installed, so applying the stored arrangement does
    // not save it again.
    m_tabBarController->setCustomization(storedCustomization());
    std::weak_ptr<CRTabView> weak = std::static_pointer_cast<CRTabView>(shared_from_this());
    m_tabBarController->setDelegate(std::static_pointer_cast<CRTabView>(shared_from_this()));
    m_tabBarController->setCustomizationDidChange([weak](const ui::TabCustomization& customization) {
        if (auto self = weak.lock()) self->storeCustomization(customization);
    });
    observe();
}

// Appearing can happen many times; the flag limits the setup to the first, so coming back keeps
// the tabs and the selection.
void CRTabView::viewWillAppear(bool) {
    if (!m_setUp) {
        m_setUp = true;
        setUpTabs();
    }
}

void CRTabView::observe() {
    std::weak_ptr<CRTabView> weak = std::static_pointer_cast<CRTabView>(shared_from_this());
    // Picks the observer's signature from the payload type: a void payload gives a reaction that
    // takes only the view. Each reaction runs on a locked weak pointer, so a notification after
    // the view has gone does nothing.
    auto on = [&]<class Payload>(base::NotificationName<Payload> name, auto reaction) {
        if constexpr (std::is_void_v<Payload>) {
            m_observations.push_back(center().addObserver(name, nullptr, nullptr, [weak, reaction] {
                if (auto self = weak.lock()) reaction(*self);
            }));
        } else {
            m_observations.push_back(
                center().addObserver(name, nullptr, nullptr, [weak, reaction](const Payload& payload) {
                    if (auto self = weak.lock()) reaction(*self, payload);
                }));
        }
    };
    on(kColorSchemaChangedNotification, [](CRTabView& self, const auto&) { self.applyCurrentTheme(); });
    // The change goes only into the badge manager; the tabs get their badges in `refreshBadges`,
    // hooked to it below.
    on(kTabBadgeDidChangeNotification,
       [](CRTabView& self, const CRTabBadgeChange& change) { self.m_badgeManager.applyBadgeChange(change); });
    on(kTabTitleDidChangeNotification, [](CRTabView& self, const auto&) { self.refreshTitles(); });
    on(kServerStatusChangedNotification, [](CRTabView& self, const auto&) { self.updateAllModuleBadges(); });
    on(kUserDidLogoutNotification, [](CRTabView& self, const auto&) { self.updateAllModuleBadges(); });
    on(kAvailableModulesDidChangeNotification, [](CRTabView& self) { self.reloadTabs(); });
    m_observations.push_back(m_badgeManager.observe([weak] {
        if (auto self = weak.lock()) self->refreshBadges();
    }));
    if (auto manager = m_services.tabManager) {
        m_observations.push_back(manager->observeActiveTabIndex([weak](std::int64_t index) {
            auto self = weak.lock();
            // Stops the echo of the view's own writes. After a tap on the third tab,
            // `selectedTabDidChange` remembers 2 and then writes 2, so this sees 2 twice and
            // returns.
            if (!self || index == self->m_lastActiveTabIndex) return;
            self->m_lastActiveTabIndex = index;
            self->activeTabIndexDidChange(index);
        }));
        m_observations.push_back(manager->observePendingModuleName([weak](const std::optional<std::string>& name) {
            auto self = weak.lock();
            // Resolving a name also resets the remembered one, so a second request for the same
            // module counts as a change again.
            if (!self || name == self->m_lastPendingModuleName) return;
            self->m_lastPendingModuleName = name;
            self->resolvePendingModuleSelection();
        }));
    }
}

void CRTabView::setSelectedTab(const CRTab& tab) {
    // An equal tab is stored without touching the tab bar or the manager. Callers that need the
    // tab bar brought in line anyway call `showSelection` themselves.
    if (tab == m_selectedTab) {
        m_selectedTab = tab;
        return;
    }
    m_selectedTab = tab;
    showSelection();
    selectedTabDidChange(tab);
}

// The order counts: the list may first have to be restored from the bundle, the tab bar must hold
// its tabs before one can be selected, and the badges are seeded from the final list.
void CRTabView::setUpTabs() {
    m_sortedTabs = m_services.tabManager->tabs();
    restoreModulesFromBundleIfNeeded();
    m_actionTabs = {actionsTab()};
    rebuildTabs();
    // A pending request wins over the current selection. Without one, the selection stays if its
    // tab is in the list, otherwise the first tab is taken: with only briefing and notices
    // enabled, the initial home gives way to briefing.
    if (!resolvePendingModuleSelection()) {
        bool present = false;
        for (const auto& t : m_sortedTabs) present = present || t.id == m_selectedTab.id;
        if (!present && !m_sortedTabs.empty()) setSelectedTab(m_sortedTabs.front());
        else showSelection();
    }
    applyCurrentTheme();
    m_badgeManager.seed(m_sortedTabs);
    updateAllModuleBadges();
}

// Descriptors are made anew on each call, so the old selection is found again by id and replaced
// by its fresh descriptor. If its tab is gone, the first one takes over; with no tabs at all the
// selection is left as it was.
void CRTabView::reloadTabs() {
    m_sortedTabs = m_services.tabManager->tabs();
    rebuildTabs();
    if (resolvePendingModuleSelection()) return;
    if (m_sortedTabs.empty()) return;
    const CRTab* same = nullptr;
    for (const auto& t : m_sortedTabs)
        if (!same && t.id == m_selectedTab.id) same = &t;
    setSelectedTab(same ? *same : m_sortedTabs.front());
    showSelection();
}

// Returns true only when a pending name was found and selected, which tells the callers to skip
// their own choice of tab.
bool CRTabView::resolvePendingModuleSelection() {
    auto manager = m_services.tabManager;
    if (!manager) return false;
    auto pending = manager->pendingModuleName();
    if (!pending) return false;
    // No tabs means the list has not arrived, so the name is kept for the next setup or reload to
    // try.
    if (m_sortedTabs.empty()) return false;
    for (std::size_t i = 0; i < m_sortedTabs.size(); ++i) {
        if (m_sortedTabs[i].moduleName != *pending) continue;
        setSelectedTab(m_sortedTabs[i]);
        showSelection();
        m_lastActiveTabIndex = static_cast<std::int64_t>(i);
        // Written here as well because `setSelectedTab` tells the manager nothing when the tab was
        // already the selected one.
        manager->setActiveTabIndex(static_cast<std::int64_t>(i));
        // Reset before the manager's field, so the observer sees no change and does not enter this
        // method again.
        m_lastPendingModuleName.reset();
        manager->setPendingModuleName(std::nullopt);
        return true;
    }
    LOG_ERROR("CRTabView: no tab for pending module %@ - dropping deep link selection", *pending);
    // With tabs present but none matching, the request is given up. Kept, it could pull the user
    // to another tab at some later reload.
    m_lastPendingModuleName.reset();
    manager->setPendingModuleName(std::nullopt);
    return false;
}

// Acts only when the preferences yield no tabs. A file that cannot be read, has no module array or
// has an empty one leaves everything as it is.
void CRTabView::restoreModulesFromBundleIfNeeded() {
    if (!m_sortedTabs.empty()) return;
    auto read = base::PropertyList::readFile(m_services.bundlePath + "/CorvaneGlobal.plist");
    if (!read.ok()) return;
    const auto* global = read.value().asDictionary();
    if (!global) return;
    auto modules = global->find("Modules");
    if (modules == global->end() || !modules->second.isArray() || modules->second.asArray()->empty()) return;
    bool anyEnabled = false;
    for (const auto& record : *modules->second.asArray()) anyEnabled = anyEnabled || countsAsEnabled(record);
    // The stored list is overwritten as a whole, so this happens only if the bundled one has at
    // least one enabled module to offer.
    if (!anyEnabled) return;
    LOG_INFO("No enabled modules in preferences. Restoring module configuration from CorvaneGlobal.plist.");
    m_preferences.setAvailableModules(*modules->second.asArray());
    // The manager reads the preferences on each call, so asking again picks up the list just
    // stored.
    m_sortedTabs = m_services.tabManager->tabs();
    if (!m_sortedTabs.empty()) setSelectedTab(m_sortedTabs.front());
}

// Translates the tab into its position in the current list. A tab that is not in the list leaves
// the manager's index unchanged.
void CRTabView::selectedTabDidChange(const CRTab& tab) {
    for (std::size_t i = 0; i < m_sortedTabs.size(); ++i)
        if (m_sortedTabs[i].id == tab.id) {
            m_lastActiveTabIndex = static_cast<std::int64_t>(i);
            m_services.tabManager->setActiveTabIndex(static_cast<std::int64_t>(i));
            break;
        }
}

void CRTabView::activeTabIndexDidChange(std::int64_t index) {
    // The manager accepts any index, so the range is checked here: with four tabs, 0 to 3 pass,
    // while -1 and 4 are ignored.
    if (index < 0 || index >= static_cast<std::int64_t>(m_sortedTabs.size())) return;
    const CRTab& tab = m_sortedTabs[static_cast<std::size_t>(index)];
    // Assign without the tap reaction: the index is already the manager's.
    if (!(tab == m_selectedTab)) {
        m_selectedTab = tab;
        showSelection();
    }
    auto manager = m_services.tabManager;
    // The tab asked for is now showing, so the request is finished. Left in place, it would be
    // selected again at the next reload.
    if (manager && manager->pendingModuleName() && *manager->pendingModuleName() == tab.moduleName) {
        m_lastPendingModuleName.reset();
        manager->setPendingModuleName(std::nullopt);
    }
}

void CRTabView::applyCurrentTheme() {
    if (!m_services.themeManager) return;
    auto& themes = *m_services.themeManager;
    auto current = themes.currentTheme();
    m_isDayTheme = current == themes.dayTheme();
    m_tintColor = current ? current->colorForName("textColor") : std::nullopt;
    // Before the view is loaded the tint is only remembered in the field.
    if (isViewLoaded()) m_tabBarController->tabBar().setTintColor(m_tintColor);
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    // Runs later, when the view may be gone, hence the weak pointer and the second look at
    // `isViewLoaded`. Casting a null pointer gives null, which the test below catches.
    base::DispatchQueue::main().after(base::Duration(0.1), [weak] {
        auto self = std::static_pointer_cast<CRTabView>(weak.lock());
        if (self && self->m_services.applyCollectionViewTint && self->isViewLoaded())
            self->m_services.applyCollectionViewTint(*self->view());
    });
}

void CRTabView::updateAllModuleBadges() { BadgeManager::updateAllModuleBadges(m_services.modules()); }

// The screen is supplied through a closure that asks the manager's cache by id, so a rebuilt tab
// gets the same screen object back. The manager is held weakly; once it is gone, the tab gets an
// empty screen.
std::shared_ptr<ui::Tab> CRTabView::makeTab(const CRTab& tab, bool actionTab) {
    std::weak_ptr<CRTabManager> manager = m_services.tabManager;
    std::string id = tab.id;
    auto made = std::make_shared<ui::Tab>(actionTab ? tab.title : titleFor(tab), ui::Image::named(tab.imageName),
                                          tab.id, [manager, id](ui::Tab&) -> std::shared_ptr<ui::ViewController> {
                                              auto m = manager.lock();
                                              return m ? m->getViewControllerFor(id) : std::make_shared<ui::ViewController>();
                                          });
    // The table's title names the tab in the stored arrangement, whatever title it shows.
    made->setCustomizationIdentifier(std::string(kCustomizationPrefix) + tab.title);
    made->setPreferredPlacement(ui::TabPlacement::Movable);
    if (actionTab) {
        made->setSidebarCustomizationDisabled(true);
    } else {
        // The preference is read while building, so a change to it shows only after the next
        // rebuild.
        made->setSidebarCustomizationDisabled(!m_preferences.allowsHidingTabs());
        made->setBadgeValue(m_badgeManager.badgeFor(tab.moduleName));
    }
    return made;
}

// Replaces all tabs at once and then selects the remembered one again. The group with the actions
// is added last, and only on the Pad idiom.
void CRTabView::rebuildTabs() {
    if (!isViewLoaded()) return;
    std::vector<std::shared_ptr<ui::Tab>> tabs;
    for (const auto& tab : m_sortedTabs) tabs.push_back(makeTab(tab, false));
    if (m_services.idiom == ui::UserInterfaceIdiom::Pad) {
        std::vector<std::shared_ptr<ui::Tab>> children;
        for (const auto& tab : m_actionTabs) children.push_back(makeTab(tab, true));
        std::weak_ptr<CRTabManager> manager = m_services.tabManager;
        // The group and the actions tab inside it ask for the same id, so both lead to one cached
        // screen.
        auto section = std::make_shared<ui::TabGroup>(
            base::localized("Actions"), std::nullopt, std::string(kCustomizationPrefix) + "tabsection", children,
            [manager](ui::Tab&) -> std::shared_ptr<ui::ViewController> {
                auto m = manager.lock();
                return m ? m->getViewControllerFor(CRTabManager::tabIdActions) : std::make_shared<ui::ViewController>();
            });
        section->setSidebarCustomizationDisabled(true);
        section->setSidebarActions(m_services.actionsMenu());
        tabs.push_back(section);
    }
    // Replacing the tabs can move the controller's own selection; while the flag is set, the
    // delegate method does not take that for a tap.
    m_building = true;
    m_tabBarController->setTabs(std::move(tabs));
    m_building = false;
    showSelection();
}

// Changes the badges in place, so no tab is rebuilt. Groups are passed over, and tabs are matched
// to descriptors by id.
void CRTabView::refreshBadges() {
    for (const auto& tab : m_tabBarController->tabs()) {
        if (tab->isGroup()) continue;
        for (const auto& t : m_sortedTabs)
            if (t.id == tab->identifier()) tab->setBadgeValue(m_badgeManager.badgeFor(t.moduleName));
    }
}

// A module's own title wins if it is there and not empty; otherwise the descriptor's title is
// shown. A tab without a module name keeps its title without a search.
std::string CRTabView::titleFor(const CRTab& tab) const {
    if (tab.moduleName.empty() || !m_services.modules) return tab.title;
    for (const auto& module : m_services.modules())
        if (module && module->name() == tab.moduleName)
            if (auto title = module->tabTitle(); title && !title->empty()) return *title;
    return tab.title;
}

// Only the shown title changes. The customization identifier stays as built, so the stored
// arrangement still fits the tabs.
void CRTabView::refreshTitles() {
    if (!isViewLoaded()) return;
    for (const auto& tab : m_tabBarController->tabs()) {
        if (tab->isGroup()) continue;
        for (const auto& t : m_sortedTabs)
            if (t.id == tab->identifier()) tab->setTitle(titleFor(t));
    }
}

// Brings the tab bar in line with the selected tab, with the flag set so that a resulting delegate
// call is not read as a tap. If no tab matches, the bar keeps its selection.
void CRTabView::showSelection() {
    if (!isViewLoaded()) return;
    m_building = true;
    for (const auto& tab : m_tabBarController->tabs())
        if (tab->identifier() == m_selectedTab.id && tab->hasViewController())
            m_tabBarController->setSelectedViewController(*tab->viewController());
    m_building = false;
}

// Takes the choice from the controller's selected tab, not from the screen passed in. Action tabs
// are not in the sorted list, so choosing one leaves the selected module tab and the manager's
// index as they are.
void CRTabView::tabBarControllerDidSelectViewController(ui::TabBarController& controller, ui::ViewController&) {
    if (m_building) return;
    auto tab = controller.selectedTab();
    if (!tab) return;
    for (const auto& t : m_sortedTabs)
        if (t.id == tab->identifier()) {
            setSelectedTab(t);
            return;
        }
}

// A missing or ill-formed stored value gives an empty customization.
ui::TabCustomization CRTabView::storedCustomization() const {
    ui::TabCustomization out;
    auto stored = m_preferences.objectForKey(kSidebarCustomizationsKey);
    const auto* dict = stored ? stored->asDictionary() : nullptr;
    if (!dict) return out;
    out.order = readTextList(*dict, "order");
    out.hidden = readTextList(*dict, "hidden");
    out.shown = readTextList(*dict, "shown");
    return out;
}

// Writes all three lists together under one preference key. The entry names must match those
// `storedCustomization` reads, or the arrangement is lost at the next start.
void CRTabView::storeCustomization(const ui::TabCustomization& customization) {
    m_preferences.setObjectForKey(base::Value(base::ValueDictionary{{"order", textList(customization.order)},
                                                                    {"hidden", textList(customization.hidden)},
                                                                    {"shown", textList(customization.shown)}}),
                                  kSidebarCustomizationsKey);
}

bool TabViewHostWrapper::isIOS18Available() { return ui::Application::shared().isSystemVersionAtLeast(18); }

// Has three outcomes: an error when a required service is missing, a null controller as a success
// below system version 18, and otherwise the loaded view. Callers must therefore test the pointer
// as well as the result. Loading runs `viewDidLoad` before the return, while the tabs are filled
// at the first appearance.
base::Result<std::shared_ptr<ui::ViewController>> TabViewHostWrapper::createTabViewController(
    CRPreferences& preferences, CRTabView::Services services) {
    if (!isIOS18Available()) return std::shared_ptr<ui::ViewController>();
    auto made = CRTabView::create(preferences, std::move(services));
    if (!made) return made.error();
    auto host = *made;
    // A view without a background colour is already see-through here;
    // giving it "clear" would only make the page pick text for a dark one.
    host->loadViewIfNeeded();
    return std::shared_ptr<ui::ViewController>(std::move(host));
}

} // namespace corvane
