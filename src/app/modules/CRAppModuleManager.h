#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/NotificationCenter.h"
#include "base/ObserverToken.h"
#include "base/SequenceChecker.h"
#include "base/Value.h"
#include "core/services/CRModuleManager.h"

namespace corvane {

class CRModuleBase;
class CRModuleCollaboratorRegistry;
class CRPreferences;
class CRSynchronizeModule;
class Favorite;

// The registry of the app's modules: turns the module list of the settings
// ("Modules": records of "class", "title", "name", "enabled") into module
// objects, one per class for the life of the process, switches them on and
// off when the list changes ("CRAvailableModulesDidChange"), registers the
// enabled modules' indexers and synchronisers, and answers the lookups the
// rest of the app makes. The start-up installs it as the shared module
// manager that lower layers read. Loads run on the main thread; lookups may
// come from any thread.
class CRAppModuleManager : public CRModuleManager, public std::enable_shared_from_this<CRAppModuleManager> {
public:
    // `registry`: where indexers and synchronisers go (none: nowhere).
    static std::shared_ptr<CRAppModuleManager> create(
        CRPreferences& preferences, std::shared_ptr<CRModuleCollaboratorRegistry> registry = nullptr,
        base::NotificationCenter& center = base::NotificationCenter::defaultCenter());
    ~CRAppModuleManager() override;

    // Every registered module, in the order their classes first appeared in a list.
    std::vector<std::shared_ptr<CRModule>> modules() const override;
    std::vector<std::shared_ptr<CRModuleBase>> allModules() const;
    std::shared_ptr<CRModuleBase> moduleByClassName(const std::string& className) const;
    // By module key, exact letter case.
    std::shared_ptr<CRModuleBase> moduleByName(const std::string& name) const;

    // Loads the settings' current module list.
    void reloadModules();
    void updateModulesEnabledStateFromPreferences() { reloadModules(); }
    // Creates the modules a record names for the first time and updates the
    // others (same objects). Records without a known class or without a
    // name are skipped and logged.
    void loadModulesFromArray(const base::ValueArray& records);
    void updateModuleRegistrationEnabled(CRModuleBase& module, bool enabled);
    // The "enabled" of the first stored record of that key; false without one.
    bool isModuleEnabledInPreferences(const std::string& name) const;
    // Whether the module that owns the synchroniser is on in the stored list;
    // true when no module owns it.
    bool shouldIncludeSynchronizeModuleInFullSync(const CRSynchronizeModule& module) const;
    void setupModulesWithAppUpdateState(std::uint64_t appUpdateState);
    // A new module of the registered class of that name; none when unknown.
    static std::shared_ptr<CRModuleBase> moduleWithClassName(const std::string& className);
    // None for a favourite without its item.
    std::shared_ptr<CRModuleBase> moduleForFavorite(const Favorite& favorite) const;
    std::shared_ptr<CRModuleBase> moduleForFavoriteType(const std::string& type) const;
    // The modules' warnings about unsent data, each after a line break; "" when none.
    std::string checkModuleDataBeforeSignOut() const;

private:
    CRAppModuleManager(CRPreferences& preferences, std::shared_ptr<CRModuleCollaboratorRegistry> registry,
                       base::NotificationCenter& center);

    CRPreferences& m_preferences;
    std::shared_ptr<CRModuleCollaboratorRegistry> m_registry;
    base::NotificationCenter& m_center;
    base::ObserverToken m_listObservation;
    mutable std::mutex m_mutex;
    // Class name -> module; entries are never removed.
    std::vector<std::pair<std::string, std::shared_ptr<CRModuleBase>>> m_modules;
    // Loads belong to the main queue; lookups do not check.
    base::SequenceChecker m_sequence{"CRAppModuleManager"};
};

} // namespace corvane
