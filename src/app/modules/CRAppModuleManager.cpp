/*
 * Turns the stored module list into live module objects and keeps their enabled state in step with
 * it. A load walks the records in order, finds or creates the object for a record's class, applies
 * title, name and state, and then writes the flags back in one batch; a change of the list runs
 * the same load again. Lookups that call into modules first copy the module list under the mutex,
 * so module code runs with the lock released. Loads and the app-update setup check that they run
 * on their sequence.
 */
#include "app/modules/CRAppModuleManager.h"

#include "app/modules/CRModuleBase.h"
#include "app/modules/CRModuleCollaboratorRegistry.h"
#include "app/modules/CRModuleNotifications.h"
#include "app/modules/CRModuleProtocols.h"
#include "core/services/CRPreferences.h"
#include "documents/model/BaseItem.h"
#include "documents/model/Favorite.h"
#include "log/Log.h"

namespace corvane {

namespace {

// A missing "enabled" reads as off.
bool recordEnabled(const base::ValueDictionary& record) {
    auto it = record.find("enabled");
    return it != record.end() && it->second.boolValue();
}

// An absent key, a value that is not a string and an empty string all give none, so a record with
// "name" set to "" is treated like one without a name.
std::optional<std::string> recordText(const base::ValueDictionary& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end() || !it->second.asString() || it->second.asString()->empty()) return std::nullopt;
    return *it->second.asString();
}

} // namespace

std::shared_ptr<CRAppModuleManager> CRAppModuleManager::create(CRPreferences& preferences,
                                                               std::shared_ptr<CRModuleCollaboratorRegistry> registry,
                                                               base::NotificationCenter& center) {
    auto manager =
        std::shared_ptr<CRAppModuleManager>(new CRAppModuleManager(preferences, std::move(registry), center));
    // The observer is added here and not in the constructor, because a weak reference needs the
    // owning shared_ptr to exist first. A strong capture would keep the manager alive through an
    // observation that the manager itself holds.
    std::weak_ptr<CRAppModuleManager> weak = manager;
    manager->m_listObservation =
        center.addObserver(kAvailableModulesDidChangeNotification, nullptr, nullptr, [weak] {
            if (auto self = weak.lock()) self->updateModulesEnabledStateFromPreferences();
        });
    return manager;
}

// A null registry is replaced by a fresh one, so m_registry is never null and
// updateModuleRegistrationEnabled can use it without a test.
CRAppModuleManager::CRAppModuleManager(CRPreferences& preferences,
                                       std::shared_ptr<CRModuleCollaboratorRegistry> registry,
                                       base::NotificationCenter& center)
    : m_preferences(preferences),
      m_registry(registry ? std::move(registry) : std::make_shared<CRModuleCollaboratorRegistry>()), m_center(center) {}

CRAppModuleManager::~CRAppModuleManager() = default;

std::vector<std::shared_ptr<CRModule>> CRAppModuleManager::modules() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::shared_ptr<CRModule>> out;
    out.reserve(m_modules.size());
    for (const auto& entry : m_modules) out.push_back(entry.second);
    return out;
}

// The result is a snapshot: a module called from a loop over it may call back into the manager
// without deadlocking on the mutex, which is not recursive. Modules added after the copy are not
// in it.
std::vector<std::shared_ptr<CRModuleBase>> CRAppModuleManager::allModules() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::shared_ptr<CRModuleBase>> out;
    out.reserve(m_modules.size());
    for (const auto& entry : m_modules) out.push_back(entry.second);
    return out;
}

std::shared_ptr<CRModuleBase> CRAppModuleManager::moduleByClassName(const std::string& className) const {
    std::lock_guard lock(m_mutex);
    for (const auto& [name, module] : m_modules)
        if (name == className) return module;
    return nullptr;
}

// Asks the modules themselves, since m_modules is keyed by class and a load may give a module a
// new name. If two share a name, the one loaded first wins.
std::shared_ptr<CRModuleBase> CRAppModuleManager::moduleByName(const std::string& name) const {
    for (const auto& module : allModules())
        if (module->name() == name) return module;
    return nullptr;
}

void CRAppModuleManager::reloadModules() {
    m_sequence.check();
    auto list = m_preferences.availableModules();
    // Without a stored list the modules keep the state they have; nothing is switched off.
    if (!list) return;
    loadModulesFromArray(*list);
}

// A class listed twice ends with the values of its later record, because the second pass finds the
// object the first one added. Modules whose class is not in the list are left as they are.
void CRAppModuleManager::loadModulesFromArray(const base::ValueArray& records) {
    m_sequence.check();
    // Each module's enabled flag, kept under its name: written together
    // after the loop, one write of the settings file for all of them.
    base::ValueDictionary enabledFlags;
    for (const auto& value : records) {
        const auto* record = value.asDictionary();
        if (!record) {
            LOG_WARN("CRModuleManager: skipping a module record that is not a dictionary");
            continue;
        }
        auto className = recordText(*record, "class");
        if (!className) {
            LOG_WARN("CRModuleManager: skipping a module record without a class");
            continue;
        }
        auto name = recordText(*record, "name");
        if (!name) {
            // Its enabled flag would have no key to be kept under.
            LOG_WARN("CRModuleManager: skipping the module record of class %@ without a name", *className);
            continue;
        }
        // Looking for the class before creating it keeps one object per class, so pointers handed
        // out earlier still refer to the current module after a reload.
        auto module = moduleByClassName(*className);
        bool created = false;
        if (!module) {
            module = moduleWithClassName(*className);
            created = true;
        }
        if (!module) {
            LOG_WARN("CRModuleManager: no module class %@; the record of %@ is skipped", *className, *name);
            continue;
        }
        module->setTitle(recordText(*record, "title").value_or(std::string()));
        module->setName(*name);
        // Title and name are set before this call, so the module code it runs already sees the
        // values of this record.
        updateModuleRegistrationEnabled(*module, recordEnabled(*record));
        // A new module joins the list only once it is set up, so a lookup on another thread does
        // not find it half filled. The lock covers just the append, as the module calls above must
        // run without it.
        if (created) {
            std::lock_guard lock(m_mutex);
            m_modules.emplace_back(*className, module);
        }
        enabledFlags.insert_or_assign(*name, base::Value(module->isEnabled()));
    }
    m_preferences.setObjectsForKeys(enabledFlags);
}

// Runs for each loaded record, even if the state is unchanged, so an enabled module is registered
// again on each load. The synchroniser may be null, in which case only the indexer is handled.
void CRAppModuleManager::updateModuleRegistrationEnabled(CRModuleBase& module, bool enabled) {
    m_sequence.check();
    module.setIsEnabled(enabled);
    auto synchronizer = module.synchronizeModule();
    if (enabled) {
        if (module.shouldIndexContents()) m_registry->registerModuleIndexer(module.moduleIndexer());
        if (synchronizer) m_registry->registerSynchronizeModule(synchronizer);
    } else if (synchronizer) {
        // The indexer stays: its entries remain searchable until the next reindex.
        m_registry->unregisterModule(m_registry->classNameOfSynchronizeModule(*synchronizer));
    }
}

// Reads the stored list on each call and not the modules' own flags, so a change in the settings
// counts before the next load has run.
bool CRAppModuleManager::isModuleEnabledInPreferences(const std::string& name) const {
    auto list = m_preferences.availableModules();
    if (!list) return false;
    for (const auto& value : *list) {
        const auto* record = value.asDictionary();
        if (!record) continue;
        auto key = recordText(*record, "name");
        if (key && *key == name) return recordEnabled(*record);
    }
    return false;
}

bool CRAppModuleManager::shouldIncludeSynchronizeModuleInFullSync(const CRSynchronizeModule& synchronizer) const {
    // Ownership is decided by address, so another synchroniser of the same class does not match.
    for (const auto& module : allModules())
        if (module->synchronizeModule().get() == &synchronizer) return isModuleEnabledInPreferences(module->name());
    return true;
}

// Reaches only modules that are already loaded, so the first load has to come before it.
void CRAppModuleManager::setupModulesWithAppUpdateState(std::uint64_t appUpdateState) {
    m_sequence.check();
    for (const auto& module : allModules()) module->setupModuleWithAppUpdateState(appUpdateState);
}

std::shared_ptr<CRModuleBase> CRAppModuleManager::moduleWithClassName(const std::string& className) {
    return CRModuleRegistry::make(className);
}

// The first module in list order that accepts the favourite wins; later ones are not asked.
std::shared_ptr<CRModuleBase> CRAppModuleManager::moduleForFavorite(const Favorite& favorite) const {
    if (!favorite.refEntity()) return nullptr;
    for (const auto& module : allModules()) {
        auto handler = module->moduleFavoritesHandler();
        if (handler && handler->canHandleFavorite(favorite)) return module;
    }
    return nullptr;
}

std::shared_ptr<CRModuleBase> CRAppModuleManager::moduleForFavoriteType(const std::string& type) const {
    for (const auto& module : allModules()) {
        auto handler = module->moduleFavoritesHandler();
        if (handler && handler->canHandleFavoriteType(type)) return module;
    }
    return nullptr;
}

// Warnings "A" and "B" give a line break, A, a line break, B: the text starts with a break and
// does not end with one.
std::string CRAppModuleManager::checkModuleDataBeforeSignOut() const {
    std::string result;
    for (const auto& module : allModules()) {
        auto warning = module->checkModuleDataBeforeLogout();
        if (warning && !warning->empty()) result += "\n" + *warning;
    }
    return result;
}

} // namespace corvane
