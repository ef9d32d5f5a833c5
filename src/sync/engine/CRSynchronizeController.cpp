/*
 * Passes each call on to the registered modules and combines their answers into one. One mutex
 * guards both lists, and the loops walk a copy taken under it, so no module is called with the
 * lock held and a module may register or remove others meanwhile.
 */
#include "sync/engine/CRSynchronizeController.h"

#include <algorithm>

namespace corvane {

CRSynchronizeController::~CRSynchronizeController() {
    for (const auto& module : synchronizeModules()) module->stop();
}

bool CRSynchronizeController::addSynchronizeModule(const std::shared_ptr<CRSynchronizeModule>& module) {
    // The loops call through the pointers without checking them, so null must not enter the list.
    if (!module) return false;
    std::lock_guard lock(m_listMutex);
    if (std::find(m_synchronizeModules.begin(), m_synchronizeModules.end(), module) != m_synchronizeModules.end())
        return false;
    m_synchronizeModules.push_back(module);
    return true;
}

// Takes the module off the registered list alone: it is not stopped, and it stays in the active
// list if it is there.
bool CRSynchronizeController::removeSynchronizeModule(const std::shared_ptr<CRSynchronizeModule>& module) {
    std::lock_guard lock(m_listMutex);
    auto it = std::find(m_synchronizeModules.begin(), m_synchronizeModules.end(), module);
    if (it == m_synchronizeModules.end()) return false;
    m_synchronizeModules.erase(it);
    return true;
}

CRSynchronizeController::ModuleList CRSynchronizeController::synchronizeModules() const {
    std::lock_guard lock(m_listMutex);
    return m_synchronizeModules;
}

CRSynchronizeController::ModuleList CRSynchronizeController::activeSynchronizeModules() const {
    std::lock_guard lock(m_listMutex);
    return m_activeSynchronizeModules;
}

void CRSynchronizeController::setActiveSynchronizeModules(ModuleList modules) {
    std::lock_guard lock(m_listMutex);
    m_activeSynchronizeModules = std::move(modules);
}

// Unlike registration, this does not look for null or for a module already in the list.
void CRSynchronizeController::appendActiveSynchronizeModule(const std::shared_ptr<CRSynchronizeModule>& module) {
    std::lock_guard lock(m_listMutex);
    m_activeSynchronizeModules.push_back(module);
}

void CRSynchronizeController::synchronize() {
    for (const auto& module : synchronizeModules())
        if (module->canSynchronize()) module->synchronize();
}

void CRSynchronizeController::resume() {
    for (const auto& module : synchronizeModules()) {
        // Resuming comes first, and a fresh start is the fallback. A module that can do neither is
        // left as it is.
        if (module->canResume())
            module->resume();
        else if (module->canSynchronize())
            module->synchronize();
    }
}

void CRSynchronizeController::stop() {
    for (const auto& module : synchronizeModules()) module->stop();
}

bool CRSynchronizeController::canSynchronize() const {
    for (const auto& module : synchronizeModules())
        if (module->canSynchronize()) return true;
    return false;
}

bool CRSynchronizeController::canResume() const {
    for (const auto& module : synchronizeModules())
        if (module->canResume()) return true;
    return false;
}

// Just a running module can refuse. With one idle module that cannot stop and one running module
// that can, the answer is true, as it is with no modules.
bool CRSynchronizeController::canStop() const {
    for (const auto& module : synchronizeModules())
        if (module->syncState() == CRSyncStateRunning && !module->canStop()) return false;
    return true;
}

} // namespace corvane
