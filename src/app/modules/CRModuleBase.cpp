/*
 * Keeps a module's fields behind one mutex and tells the rest of the app when its badge or tab
 * title changes. The setters that announce something copy what they need under the lock and
 * release it before they notify, because a listener may call a getter, which takes the same
 * non-recursive mutex. The set-up connects the sign-out and data-change notifications to the
 * virtual hooks through weak pointers, so a registration does not keep the module alive.
 */
#include "app/modules/CRModuleBase.h"

#include "app/modules/CRModuleNotifications.h"
#include "server/CRSessionNotifications.h"
#include "store/ManagedObjectContext.h"
#include "ui/TabBarItem.h"
#include "ui/ViewController.h"

namespace corvane {

CRModuleBase::CRModuleBase(base::NotificationCenter& center) : m_center(center) {}

CRModuleBase::~CRModuleBase() = default;

// Answers a copy made under the lock, so a setName on another thread cannot change the string
// while the caller reads it.
std::string CRModuleBase::name() const {
    std::lock_guard lock(m_mutex);
    return m_name;
}

bool CRModuleBase::isEnabled() const {
    std::lock_guard lock(m_mutex);
    return m_enabled;
}

// The caller gets its own share of the synchroniser, which stays valid even if another one is set
// meanwhile.
std::shared_ptr<CRSynchronizeModule> CRModuleBase::synchronizeModule() {
    std::lock_guard lock(m_mutex);
    return m_synchronizeModule;
}

void CRModuleBase::setName(std::string name) {
    std::lock_guard lock(m_mutex);
    m_name = std::move(name);
}

// Nothing is announced here: code that depends on the flag has to read isEnabled again.
void CRModuleBase::setIsEnabled(bool enabled) {
    m_sequence.check();
    std::lock_guard lock(m_mutex);
    m_enabled = enabled;
}

std::string CRModuleBase::title() const {
    std::lock_guard lock(m_mutex);
    return m_title;
}

void CRModuleBase::setTitle(std::string title) {
    std::lock_guard lock(m_mutex);
    m_title = std::move(title);
}

void CRModuleBase::setSynchronizeModule(std::shared_ptr<CRSynchronizeModule> module) {
    std::lock_guard lock(m_mutex);
    m_synchronizeModule = std::move(module);
}

std::shared_ptr<CRModuleIndexer> CRModuleBase::moduleIndexer() const {
    std::lock_guard lock(m_mutex);
    return m_indexer;
}

void CRModuleBase::setModuleIndexer(std::shared_ptr<CRModuleIndexer> indexer) {
    std::lock_guard lock(m_mutex);
    m_indexer = std::move(indexer);
}

// Takes the mutex through moduleIndexer, so it must not be called with the mutex held.
bool CRModuleBase::shouldIndexContents() const { return moduleIndexer() != nullptr; }

std::shared_ptr<ui::TabBarItem> CRModuleBase::tabItem() const {
    std::lock_guard lock(m_mutex);
    return m_tabItem;
}

void CRModuleBase::setTabItem(std::shared_ptr<ui::TabBarItem> item) {
    std::lock_guard lock(m_mutex);
    m_tabItem = std::move(item);
}

std::shared_ptr<ui::ViewController> CRModuleBase::moduleRootController() const {
    std::lock_guard lock(m_mutex);
    return m_rootController;
}

void CRModuleBase::setModuleRootController(std::shared_ptr<ui::ViewController> controller) {
    std::lock_guard lock(m_mutex);
    m_rootController = std::move(controller);
}

std::shared_ptr<CRModuleFavoritesHandlerProtocol> CRModuleBase::moduleFavoritesHandler() const {
    std::lock_guard lock(m_mutex);
    return m_favoritesHandler;
}

void CRModuleBase::setModuleFavoritesHandler(std::shared_ptr<CRModuleFavoritesHandlerProtocol> handler) {
    std::lock_guard lock(m_mutex);
    m_favoritesHandler = std::move(handler);
}

std::shared_ptr<ui::ViewController> CRModuleBase::widgetViewController() const {
    std::lock_guard lock(m_mutex);
    return m_widget;
}

void CRModuleBase::setWidgetViewController(std::shared_ptr<ui::ViewController> controller) {
    std::lock_guard lock(m_mutex);
    m_widget = std::move(controller);
}

std::shared_ptr<CRModuleURLHandler> CRModuleBase::moduleAppURLHandler() const {
    std::lock_guard lock(m_mutex);
    return m_urlHandler;
}

void CRModuleBase::setModuleAppURLHandler(std::shared_ptr<CRModuleURLHandler> handler) {
    std::lock_guard lock(m_mutex);
    m_urlHandler = std::move(handler);
}

std::optional<std::string> CRModuleBase::badgeValue() const {
    std::lock_guard lock(m_mutex);
    return m_badgeValue;
}

void CRModuleBase::setBadgeValue(std::optional<std::string> value) {
    m_sequence.check();
    {
        std::lock_guard lock(m_mutex);
        // Only none over none ends here; an equal text goes on and is announced again.
        if (!value && !m_badgeValue) return;
    }
    // Sent before the field is written, so an observer can still read the old badge. Going from
    // "3" to none, badgeValue() answers "3" during this call and none during the one after the
    // change.
    m_badgeObservers.notify(BadgeProperty::Value, true);
    std::string moduleName;
    {
        std::lock_guard lock(m_mutex);
        m_badgeValue = value;
        // The name is copied under the same lock, so that the post below runs without it.
        moduleName = m_name;
    }
    m_badgeObservers.notify(BadgeProperty::Value, false);
    if (moduleName.empty()) return;
    // A removed badge is posted as an empty text, since the payload carries a plain string.
    m_center.post(kTabBadgeDidChangeNotification, this, CRTabBadgeChange{moduleName, value.value_or(std::string())});
}

std::optional<std::string> CRModuleBase::tabTitle() const {
    std::lock_guard lock(m_mutex);
    return m_tabTitle;
}

void CRModuleBase::setTabTitle(std::optional<std::string> title) {
    m_sequence.check();
    std::string moduleName;
    {
        std::lock_guard lock(m_mutex);
        // Unlike the badge text, an equal title is not announced again. Comparison and storing
        // share one lock, as there is no notice before the change that would need it released.
        if (title == m_tabTitle) return;
        m_tabTitle = title;
        moduleName = m_name;
    }
    if (moduleName.empty()) return;
    m_center.post(kTabTitleDidChangeNotification, this, CRTabTitleChange{moduleName, title.value_or(std::string())});
}

std::optional<ui::Color> CRModuleBase::badgeColor() const {
    std::lock_guard lock(m_mutex);
    return m_badgeColor;
}

void CRModuleBase::setBadgeColor(std::optional<ui::Color> color) {
    m_sequence.check();
    {
        std::lock_guard lock(m_mutex);
        if (color == m_badgeColor) return;
    }
    // The lock is released between comparing and storing so that observers can read the old colour
    // here. Writers belong to the main queue, so no other thread is expected to change it in
    // between.
    m_badgeObservers.notify(BadgeProperty::Color, true);
    {
        std::lock_guard lock(m_mutex);
        m_badgeColor = std::move(color);
    }
    m_badgeObservers.notify(BadgeProperty::Color, false);
}

// Possible on a const module because the observer list is mutable: observing leaves the badge
// itself untouched.
base::ObserverToken CRModuleBase::addBadgeObserver(BadgeObserver observer) const {
    return m_badgeObservers.add(std::move(observer));
}

void CRModuleBase::setupModuleWithAppUpdateState(std::uint64_t) {
    // A second set-up replaces the first registrations instead of doubling them.
    m_setupObservations.clear();
    // The module has to be owned by a shared_ptr by now; otherwise this pointer is empty and the
    // hooks are silently never called.
    std::weak_ptr<CRModuleBase> weak = weak_from_this();
    // The payload type is deduced from the hook's signature, so each observer takes exactly what
    // its hook takes. Calling through the member pointer is still virtual and reaches a subclass's
    // override, and the locked pointer keeps the module alive until the hook returns.
    auto forward = [weak]<class Payload>(void (CRModuleBase::*hook)(const Payload&)) {
        return [weak, hook](const Payload& payload) {
            if (auto self = weak.lock()) ((*self).*hook)(payload);
        };
    };
    m_setupObservations.push_back(m_center.addObserver(kUserWillLogoutNotification, nullptr, nullptr,
                                                       forward(&CRModuleBase::userWillLogoutNotification)));
    m_setupObservations.push_back(m_center.addObserver(kUserDidLogoutNotification, nullptr, nullptr,
                                                       forward(&CRModuleBase::userDidLogoutNotification)));
    // No context of its own: the module hears the changes of every context.
    m_setupObservations.push_back(m_center.addObserver(store::kObjectsDidChangeNotification, nullptr, nullptr,
                                                       forward(&CRModuleBase::handleDataModelChange)));
}

} // namespace corvane
