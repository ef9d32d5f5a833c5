#include "CoreAssembly.h"

#include <sys/stat.h>

#include <string>

#include "ModulesAssembly.h"
#include "NotAvailableHere.h"
#include "StartUpReport.h"
#include "SynchronizationWiring.h"
#include "app/core/CRAlertPresenter.h"
#include "app/core/CRCoreServices.h"
#include "app/core/CRCorvaneAppCore.h"
#include "app/core/CRPowerSupplyBatteryMonitor.h"
#include "base/Clock.h"
#include "base/ConcurrencyDiagnostics.h"
#include "base/FileManager.h"
#include "base/Localization.h"
#include "base/NotificationCenter.h"
#include "base/RunLoop.h"
#include "base/UserDefaults.h"
#include "core/services/CRLogFormatter.h"
#include "core/services/CRPersistency.h"
#include "core/services/CRPreferences.h"
#include "core/services/CRTemporaryNames.h"
#include "diagnostics/crash/CRCrashReportManager.h"
#include "diagnostics/logging/CRLoggerProvider.h"
#include "log/ConsoleLogger.h"
#include "log/Log.h"
#include "net/URLSession.h"
#include "server/CRCurrentServer.h"
#include "server/CRSynchronizationManager.h"
#include "store/ManagedObjectContext.h"

namespace corvane {

namespace {

// The core's alerts, over the app's main window.
class MainWindowAlerts : public CRAlertPresenter {
public:
    void showAlert(const std::string& title, const std::string& message) override {
        showAlertOverMainWindow(title, message);
    }
};

void setUpLogging() {
    auto formatter = std::make_shared<CRLogFormatter>();
    auto console = std::make_shared<logging::ConsoleLogger>();
    console->setLogFormatter(formatter);
    logging::Log::addLogger(console, logging::kLogLevelWarning);
    // Misuse of queues and operations is a fault worth keeping in the log files.
    base::setConcurrencyMisuseHandler([](const std::string& message) { LOG_ERROR("[Concurrency] %@", message); });
}

} // namespace

CRContainerPaths prepareProcess(const AppArguments& arguments) {
    // What the app writes (its stores and their journals, documents, pages
    // unpacked from packages, logs) is its user's alone, whatever library
    // creates the file: files 0600, folders 0700.
    ::umask(077);
    base::RunLoop::main();
    setUpLogging();
    CRContainerPaths paths = CRContainerPaths::resolve({arguments.container, arguments.managedConfig, arguments.resources});
    base::UserDefaults::setStorageRoot(paths.preferencesFolderPath());
    if (auto strings = base::setLocalizationTable(paths.bundleResourcesPath() + "/Localizable.strings"); !strings)
        LOG_WARN("The strings table could not be read: %@", strings.error().localizedDescription());
    return paths;
}

CoreServicesAssembly assembleCoreServices(const CoreServicesInputs& inputs) {
    CoreServicesAssembly made;
    CRCoreServices::Options options;
    options.synchronizationManager = inputs.synchronizationState;
    // The one owner of the current server, seeded from what the last launch
    // remembered; every service takes it from the app's services.
    options.currentServer = std::make_shared<CRCurrentServer>(inputs.preferences);
    made.persistency = std::make_shared<CRPersistency>(inputs.paths, inputs.preferences.appGroupName());
    options.persistency = made.persistency;
    // The services read the time on the main run loop's clock, the one the
    // timers they plan run on.
    options.clock = base::Clock::currentShared();
    options.paths = inputs.paths;
    options.authenticationServices.keychain = inputs.keychain;
    options.statusCheckInterval = inputs.statusCheckInterval;
    made.services = std::make_unique<CRCoreServices>(inputs.preferences, std::move(options));
    return made;
}

base::Result<CoreAssembly> assembleCore(CoreInputs inputs) {
    CoreAssembly made;
    made.alerts = std::make_shared<MainWindowAlerts>();
    const CRContainerPaths& paths = inputs.foundation.services->containerPaths();
    CRCrashReportManager::Options crashOptions;
    crashOptions.reportsFolder = paths.applicationLibraryFolderPath() + "/CrashReports";
    made.crashReports = std::make_shared<CRCrashReportManager>(std::move(crashOptions));
    made.crashReporter = made.crashReports;
    made.loggerProvider = std::make_shared<CRLoggerProvider>(paths.corvaneLogsFolderPath(), inputs.preferences);
    CRCorvaneAppCore::Options options;
    options.persistency = inputs.foundation.persistency;
    options.createFolders = [paths, loggerProvider = made.loggerProvider, debugLog = inputs.debugLog] {
        paths.createCorvaneFolders();
        loggerProvider->configureLoggerWithLogLevel(debugLog ? logging::kLogLevelDebug : logging::kLogLevelInfo);
        // What a run killed in the middle of a write left (partial
        // downloads, unpacking and packing folders, atomic writes), in every
        // folder of the container; no writer of this run has started yet.
        if (auto left = CRTemporaryNames::sweepContainer(paths))
            LOG_INFO("Removed %@ temporary file(s) and folder(s) of an earlier run", std::to_string(left));
        reportStep("container folders", base::FileManager::isDirectory(paths.corvaneDocumentsFolderPath()));
    };
    auto mainContext = std::make_shared<std::weak_ptr<store::ManagedObjectContext>>();
    options.openStore = [&failures = inputs.failures, mainContext, persistency = inputs.foundation.persistency] {
        auto context = persistency->managedObjectContext();
        *mainContext = context;
        if (!context) ++failures;
        reportStep("object store", context != nullptr,
                   context ? persistency->storeFilePath() : persistency->lastError()->localizedDescription());
        return context != nullptr;
    };
    options.saveStore = [mainContext] {
        if (auto context = mainContext->lock(); context && context->hasChanges()) (void)context->save();
    };
    // The battery as the kernel's power-supply class shows it.
    options.battery = std::make_shared<CRPowerSupplyBatteryMonitor>(base::NotificationCenter::defaultCenter());

    CRCorvaneAppCore::Collaborators collaborators;
    collaborators.services = std::move(inputs.foundation.services);
    collaborators.synchronizationManager = inputs.synchronizationState;
    collaborators.modules = inputs.modules;
    collaborators.synchronization = inputs.modules;
    collaborators.indexing = inputs.modules;
    if (!inputs.peers) return base::Error("CorvaneDomain", 1, "The app core was made without: peers");
    collaborators.peers = inputs.peers;
    collaborators.crashReporter = made.crashReporter;
    collaborators.alerts = made.alerts;
    auto core = CRCorvaneAppCore::create(inputs.preferences, std::move(collaborators), std::move(options));
    if (!core) return core.error();
    made.core = *core;
    if (auto wired = made.core->services().verify(); !wired) return wired.error();
    return made;
}

} // namespace corvane
