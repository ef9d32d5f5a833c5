#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/ObserverToken.h"
#include "base/Result.h"

namespace ui {
class ViewController;
}

namespace corvane {

class CRAutomatedTask;
class CRCoreServices;
class CRCrewRunTracker;
class CRLogger;
class CRPersistency;
class CRPreferences;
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
    // Tells the runs the crew asked for (the Synchronize button, a pull on a
    // list) from those the app starts on its own.
    std::shared_ptr<CRCrewRunTracker> crewRuns;
    // The log the crew's briefing actions (state changes, resets, deletions)
    // and the classic finalisation record into; one for the app, so that an
    // action inside another's run joins it.
    std::shared_ptr<CRLogger> briefingLog;

    // The synchronisation screen for the home screen's synchronise section.
    std::function<std::shared_ptr<ui::ViewController>()> makeSynchronizeScreen;
};

// What the engine asks of the module manager, which is made later than the
// engine; all three are required.
struct CRAppSynchronizationModules {
    // Whether a full run includes the synchroniser (its module is switched on).
    std::function<bool(const CRSynchronizeModule&)> includeInFullSync;
    // The class name of the synchroniser of the module of a key, or "".
    std::function<std::string(const std::string& moduleName)> synchronizerClassNameOfModule;
    // Switches the modules by the server's permissions (the run's sign-in step).
    std::function<void()> switchModulesOnOrOffViaPermissions;
    // The Wi-Fi network's name for the synchronisation screen; none when not known.
    std::function<std::optional<std::string>()> currentSSID;
};

// Registers the synchronisers' classes and makes the engine with the app's
// services, mirroring its state into `state`, the synchronisation state the
// core is made with. Call before the core is configured.
// An error names what the engine was not given.
base::Result<std::shared_ptr<CRAppSynchronization>> makeAppSynchronization(
    CRCoreServices& services, const CRSignInScreenContext& signIn, CRAppSynchronizationModules modules,
    std::shared_ptr<CRSynchronizationManager> state);

// Starts the automated tasks; call once the store is open and the modules are loaded.
void startAutomatedSynchronization(CRAppSynchronization& sync, CRCoreServices& services);

// Shows an alert with an OK button over the app's main window (the lowest
// visible one, which every page draws), presented by its top-most screen;
// without one, in a window of its own.
void showAlertOverMainWindow(const std::string& title, const std::string& message);

// One full run from the command line: waits for its end and prints the
// outcome. Answers whether it finished. `statusJustRead`: the caller has
// read the server's status for this server and user just before, and the
// run does not ask for it again.
bool runSynchronizationAndReport(CRAppSynchronization& sync, CRPersistency& persistency, double seconds,
                                 bool statusJustRead = false);

} // namespace corvane
