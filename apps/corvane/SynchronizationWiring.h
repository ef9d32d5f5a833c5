#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/ObserverToken.h"

namespace ui {
class ViewController;
}

namespace corvane {

class CRAutomatedTask;
class CRCorvaneAppCore;
class CRModuleCollaboratorRegistry;
class CRSignInScreenContext;
class CRSynchronizationManager;
class CRSynchronization;
class CRSynchronizeModule;

// The app's synchronisation: the one engine, the registry through which the
// module manager hands it the synchronisers of the enabled modules, the
// automated tasks that start runs on their own, and the observation that
// clears the icon badge after a run that went well.
struct CRAppSynchronization {
    std::shared_ptr<CRSynchronization> engine;
    std::shared_ptr<CRModuleCollaboratorRegistry> synchronizers;
    std::vector<std::shared_ptr<CRAutomatedTask>> automatedTasks;
    base::ObserverToken badgeObservation;

    // The synchronisation screen for the home screen's synchronise section.
    std::function<std::shared_ptr<ui::ViewController>()> makeSynchronizeScreen;
};

// What the engine asks of the module manager, which is made later than the engine.
struct CRAppSynchronizationModules {
    // Whether a full run includes the synchroniser (its module is switched on).
    std::function<bool(const CRSynchronizeModule&)> includeInFullSync;
    // The class name of the synchroniser of the module of a key, or "".
    std::function<std::string(const std::string& moduleName)> synchronizerClassNameOfModule;
};

// Registers the synchronisers' classes and makes the engine with the core's
// services, mirroring its state into `state`. Call after the core exists and
// before it is configured.
// `state` is the shared synchronisation state the core was made with.
std::shared_ptr<CRAppSynchronization> makeAppSynchronization(CRCorvaneAppCore& core, const CRSignInScreenContext& signIn,
                                                             CRAppSynchronizationModules modules,
                                                             std::shared_ptr<CRSynchronizationManager> state);

// Starts the automated tasks; call once the store is open and the modules are loaded.
void startAutomatedSynchronization(CRAppSynchronization& sync, CRCorvaneAppCore& core);

// One full run from the command line: waits for its end and prints the
// outcome. Answers whether it finished.
bool runSynchronizationAndReport(CRAppSynchronization& sync, double seconds);

} // namespace corvane
