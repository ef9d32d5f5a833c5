#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "AppArguments.h"
#include "base/Result.h"
#include "core/services/CRContainerPaths.h"

namespace sec {
class Keychain;
}

namespace corvane {

class AppModules;
class CRAlertPresenter;
class CRPeerServices;
class CRCrashReporter;
class CRCrashReportManager;
class CRLoggerProvider;
class CRCoreServices;
class CRCorvaneAppCore;
class CRPersistency;
class CRPreferences;
class CRSynchronizationManager;

// The process before any service: logging, the container's folders, the
// bundle's resources and the strings table, as the arguments give them. The
// user defaults and the keychain, one each per process, are pointed at the
// container; the answer is the container's folders, which the assemblers
// hand to every service that keeps files.
CRContainerPaths prepareProcess(const AppArguments& arguments);

// What the app's services are made from.
struct CoreServicesInputs {
    CRPreferences& preferences;
    const CRContainerPaths& paths;
    // The synchronisation state that the services and the engine follow.
    std::shared_ptr<CRSynchronizationManager> synchronizationState;
    // The container's keychain, the one the settings store keeps its secrets in.
    std::shared_ptr<sec::Keychain> keychain;
    // The periodic status check's interval where the command line gives one
    // (the end-to-end tests); none: the settings'.
    std::optional<std::chrono::seconds> statusCheckInterval;
};

// The app's services and the object store's stack, made before the
// subsystems above the core so that those are built with them (the services
// hand the stack on as well).
struct CoreServicesAssembly {
    std::unique_ptr<CRCoreServices> services;
    std::shared_ptr<CRPersistency> persistency;
};
CoreServicesAssembly assembleCoreServices(const CoreServicesInputs& inputs);

// What the app core is made from; every member is required.
struct CoreInputs {
    CRPreferences& preferences;
    CoreServicesAssembly foundation;
    std::shared_ptr<CRSynchronizationManager> synchronizationState;
    // The module framework, the engine and the index as the core drives them.
    std::shared_ptr<AppModules> modules;
    // The start-up's failures, counted by the steps that report as they run.
    int& failures;
    // The device links and the peer store as the core keeps them in step.
    std::shared_ptr<CRPeerServices> peers;
    // The log files take debug messages too (AppArguments::debugLog).
    bool debugLog = false;
};

// The app core, and what the delegate shares with it.
struct CoreAssembly {
    std::shared_ptr<CRCorvaneAppCore> core;
    std::shared_ptr<CRAlertPresenter> alerts;
    std::shared_ptr<CRCrashReporter> crashReporter;
    // The same crash reporter, for the bug report's crash-report text.
    std::shared_ptr<CRCrashReportManager> crashReports;
    // The process's file logger and its verbose switch.
    std::shared_ptr<CRLoggerProvider> loggerProvider;
};

// The app core with its collaborators, its start-up steps reporting as they
// run; an error names what was missing.
base::Result<CoreAssembly> assembleCore(CoreInputs inputs);

} // namespace corvane
