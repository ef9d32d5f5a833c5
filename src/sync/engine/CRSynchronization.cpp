/*
 * Runs a synchronisation as a chain of steps on the main thread. A start picks the modules, raises
 * the run number and sets the state to running; executeNextSyncStep() then moves to the next step
 * and carries it out. Steps that wait for a service return at once, and their completion comes
 * back through nextStepFrom() or a posted task that checks the run number, so an answer for an
 * earlier run is dropped. Errors and stops are not handled where they occur: they are recorded in
 * error() and m_isStopping, and the next move chooses the way out. finalizeSynchronization() ends
 * the run and clears its flags.
 */
#include "sync/engine/CRSynchronization.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "base/Date.h"
#include "base/DispatchQueue.h"
#include "base/Format.h"
#include "base/Localization.h"
#include "base/NotificationCenter.h"
#include "base/RunLoop.h"
#include "core/services/CRPreferences.h"
#include "log/Log.h"
#include "net/URLError.h"
#include "server/CRServerNotifications.h"
#include "server/CRSessionNotifications.h"
#include "server/CRSynchronizationManager.h"

namespace corvane {

namespace {

// A failed device registration becomes the run's error only with one of these codes; with another
// it is just logged. The same codes skip the log upload and open the login when the run fails.
bool isCredentialCode(long code) { return code == 905 || code == 906 || code == 908; }

std::string L(const char* key) { return base::localized(key); }

base::Duration seconds(double s) {
    return std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(s));
}

} // namespace

// Collects the names of all absent services before it answers, so one failed creation shows the
// whole list, for example "checkStatus, showAlert". Services that are not listed here, such as
// startLogger or uploadLogFiles, are optional and tested where they are used.
base::Result<void> CRSynchronizationServices::verify() const {
    std::string missing;
    auto check = [&missing](bool set, const char* name) {
        if (set) return;
        if (!missing.empty()) missing += ", ";
        missing += name;
    };
    check(preferences != nullptr, "preferences");
    check(static_cast<bool>(hasCredentials), "hasCredentials");
    check(static_cast<bool>(shouldIncludeSynchronizeModuleInFullSync), "shouldIncludeSynchronizeModuleInFullSync");
    check(static_cast<bool>(configureConnection), "configureConnection");
    check(static_cast<bool>(registerDevice), "registerDevice");
    check(static_cast<bool>(authenticatedUserName), "authenticatedUserName");
    check(static_cast<bool>(checkStatus), "checkStatus");
    check(static_cast<bool>(acquireToken), "acquireToken");
    // The device registration step calls isSignedIn without testing it once firstGenSignIn has
    // succeeded, so the one requires the other.
    check(!firstGenSignIn || isSignedIn, "isSignedIn");
    check(static_cast<bool>(switchModulesOnOrOffViaPermissions), "switchModulesOnOrOffViaPermissions");
    check(static_cast<bool>(updateMenuXMLSynchronously), "updateMenuXMLSynchronously");
    check(static_cast<bool>(showAlert), "showAlert");
    check(static_cast<bool>(displayLogin), "displayLogin");
    check(static_cast<bool>(isApplicationActive), "isApplicationActive");
    if (missing.empty()) return {};
    return base::Error("CRSynchronization", 1, "The synchronisation was made without: " + missing);
}

base::Result<std::shared_ptr<CRSynchronization>> CRSynchronization::create(
    CRSynchronizationServices services, std::shared_ptr<CRSynchronizationManager> face) {
    // init() is a separate call because it needs shared_from_this(), which works only once a
    // shared pointer owns the engine. The services are checked before that, so an incomplete set
    // creates no engine and registers no observers.
    if (auto complete = services.verify(); !complete) return complete.error();
    std::shared_ptr<CRSynchronization> engine(new CRSynchronization(std::move(services), std::move(face)));
    engine->init();
    return engine;
}

CRSynchronization::CRSynchronization(CRSynchronizationServices services, std::shared_ptr<CRSynchronizationManager> face)
    : m_services(std::move(services)), m_face(face ? std::move(face) : std::make_shared<CRSynchronizationManager>()) {}

// The observers hold the engine weakly. A callback that is still under way here fails to lock it
// and does nothing.
CRSynchronization::~CRSynchronization() {
    m_notificationObservations.clear();
    std::lock_guard lock(m_observationMutex);
    m_moduleObservations.clear();
}

// Must not be used in the constructor or the destructor, where no shared pointer owns the engine
// and shared_from_this() throws.
std::weak_ptr<CRSynchronization> CRSynchronization::weakSelf() {
    return std::static_pointer_cast<CRSynchronization>(shared_from_this());
}

// The environment module is registered first of all because each run adds it when it was not asked
// for. Whether the server status is observed is decided here once: switching the preference on
// later adds no observer, while switching it off is still respected by
// synchronizeEnvironemntIfNeeded().
void CRSynchronization::init() {
    setPreferences(m_services.preferences);
    setCredentialsCheck(m_services.hasCredentials);
    registerModuleForClassName(kCRSynchronizeEnvironment);
    registerModuleForClassName(kCRSystemFileSynchronizer);
    std::weak_ptr<CRSynchronization> weak = weakSelf();
    auto& center = base::NotificationCenter::defaultCenter();
    m_notificationObservations.push_back(
        center.addObserver(kUserWillLogoutNotification, nullptr, nullptr, [weak](const std::optional<std::string>& userName) {
            auto self = weak.lock();
            if (!self || !self->m_services.preferences) return;
            // A logout without a user name leaves the stored dates and state as they are.
            if (!userName) return;
            auto& prefs = *self->m_services.preferences;
            prefs.setSynchronizeLastSyncFinishDate(std::nullopt);
            prefs.setSynchronizeLastSyncStartDate(std::nullopt);
            prefs.setSynchronizeLastSuccessfulSyncDate(std::nullopt);
            prefs.setSynchronizeLastSyncState(0);
        }));
    if (m_services.preferences && m_services.preferences->checkServerStatusEnabled()) {
        m_notificationObservations.push_back(
            center.addObserver(kServerStatusChangedNotification, nullptr, nullptr, [weak] {
                if (auto self = weak.lock()) self->synchronizeEnvironemntIfNeeded();
            }));
    }
}

bool CRSynchronization::isCorvane20() const { return m_services.preferences && m_services.preferences->isCorvane20(); }

void CRSynchronization::setSyncState(std::int64_t state) {
    // The engine's own state changes first, so whoever reacts to the face finds the engine already
    // in the new state.
    CRSynchronizeModule::setSyncState(state);
    m_face->setSyncState(state);
}

// Registration.

void CRSynchronization::registerModuleForClassName(const std::string& className) {
    if (auto module = CRSynchronizeModuleRegistry::make(className)) registerSynchronizeModule(module);
}

void CRSynchronization::registerSynchronizeModule(const std::shared_ptr<CRSynchronizeModule>& module) {
    m_sequence.check();
    // A module that addSynchronizeModule() refuses gets no delegate and no observers from this
    // call. The delegate pointer made below shares ownership with the engine but points at its
    // delegate interface. Preferences the module already has are kept, whereas its credentials
    // check is replaced.
    if (!module || !addSynchronizeModule(module)) return;
    std::shared_ptr<CRSynchronizeModuleDelegate> self(shared_from_this(),
                                                      static_cast<CRSynchronizeModuleDelegate*>(this));
    module->setDelegate(self);
    if (!module->preferences()) module->setPreferences(m_services.preferences);
    module->setCredentialsCheck(m_services.hasCredentials);
    observeModule(module);
}

// Forwards the module's progress and texts to the engine. The texts pass only while the engine is
// running, so a late one cannot overwrite the closing report. The tokens are filed under the
// module's address, and unregisterModule() has to take them out before the module goes.
void CRSynchronization::observeModule(const std::shared_ptr<CRSynchronizeModule>& module) {
    std::weak_ptr<CRSynchronization> weak = weakSelf();
    std::vector<base::ObserverToken> tokens;
    tokens.push_back(module->observeProgress([weak](double, double) {
        if (auto self = weak.lock()) self->onModuleProgress();
    }));
    tokens.push_back(module->observeReport([weak](const std::string& text) {
        if (auto self = weak.lock(); self && self->syncState() == CRSyncStateRunning) self->setReport(text);
    }));
    tokens.push_back(module->observeSecondaryReport([weak](const std::string& text) {
        if (auto self = weak.lock(); self && self->syncState() == CRSyncStateRunning) self->setSecondaryReport(text);
    }));
    std::lock_guard lock(m_observationMutex);
    m_moduleObservations[module.get()] = std::move(tokens);
}

void CRSynchronization::unregisterModule(const std::string& className) {
    m_sequence.check();
    auto module = synchronizeModuleByName(className);
    if (!module) return;
    // The tokens are moved out under the lock and released after it, so that ending an observation
    // does not happen while m_observationMutex is held.
    std::vector<base::ObserverToken> tokens;
    {
        std::lock_guard lock(m_observationMutex);
        auto it = m_moduleObservations.find(module.get());
        if (it != m_moduleObservations.end()) {
            tokens = std::move(it->second);
            m_moduleObservations.erase(it);
        }
    }
    tokens.clear();
    removeSynchronizeModule(module);
}

std::shared_ptr<CRSynchronizeModule> CRSynchronization::synchronizeModuleByName(const std::string& name) const {
    // The name may be a part of the class name and the first registered match wins: "Environment"
    // finds CRSynchronizeEnvironment. An empty name is refused because it is contained in each
    // class name and would match the first module. activeSynchronizeModuleByName() compares the
    // whole name instead.
    if (name.empty()) return nullptr;
    for (const auto& module : synchronizeModules())
        if (module->className().find(name) != std::string::npos) return module;
    return nullptr;
}

std::shared_ptr<CRSynchronizeModule> CRSynchronization::activeSynchronizeModuleByName(const std::string& name) const {
    for (const auto& module : activeSynchronizeModules())
        if (module->className() == name) return module;
    return nullptr;
}

// Starting and stopping.

std::int64_t CRSynchronization::canSynchronizeState() const {
    // The order decides which reason the caller sees: no network comes before the WiFi rule, and
    // both come before a run in progress. A run that is being started, is waiting or is being
    // stopped counts as running. Without an isPathSatisfied service the network is taken as
    // present.
    if (m_services.isPathSatisfied && !m_services.isPathSatisfied()) return CRCanSyncStateNoInternet;
    if (isBlockedByWiFiOnlyPolicy()) return CRCanSyncStateWiFiRequired;
    if (m_isStopping || m_starting) return CRCanSyncStateRunning;
    if (syncState() == CRSyncStateWaiting) return CRCanSyncStateRunning;
    return CRSynchronizeModule::canSynchronizeState();
}

bool CRSynchronization::isBlockedByWiFiOnlyPolicy() const {
    if (!m_services.preferences || !m_services.preferences->downloadOnWiFiOnlyEnabled()) return false;
    // This permission holds for one run: finalizeSynchronization() clears it, and so does a start
    // that is refused.
    if (m_allowsCellular) return false;
    return m_services.isPathCellularOrExpensive && m_services.isPathCellularOrExpensive();
}

void CRSynchronization::synchronize() {
    m_sequence.check();
    LOG_INFO("Synchronization starts");
    // Lets the device registration step apply the user's permissions, which a run of modules
    // chosen by name does not do. The list is filtered here and again in
    // startSynchronizeModules(), because applying the permissions in between can switch modules on
    // or off.
    m_shouldCheckModulePermissions = true;
    std::vector<std::shared_ptr<CRSynchronizeModule>> modules;
    for (const auto& module : synchronizeModules())
        if (!m_services.shouldIncludeSynchronizeModuleInFullSync ||
            m_services.shouldIncludeSynchronizeModuleInFullSync(*module))
            modules.push_back(module);
    synchronizeSynchronizeModules(modules);
}

void CRSynchronization::synchronizeWithStatusJustRead() {
    m_sequence.check();
    // Consumed by the start that follows, where it leaves out the server status request of that
    // one run.
    m_statusReadForNextRun = true;
    synchronize();
}

void CRSynchronization::synchronizeSynchronizeModulesByName(const std::vector<std::string>& names) {
    m_sequence.check();
    m_shouldCheckModulePermissions = false;
    std::vector<std::shared_ptr<CRSynchronizeModule>> modules;
    // Names that match no registered module are passed over. If none matches, the run still
    // starts, with the environment module alone when it is registered.
    for (const auto& name : names)
        if (auto module = synchronizeModuleByName(name)) modules.push_back(module);
    synchronizeSynchronizeModules(modules);
}

void CRSynchronization::synchronizeSynchronizeModules(
    const std::vector<std::shared_ptr<CRSynchronizeModule>>& modules) {
    m_sequence.check();
    // Only the run asked for with it: a refused run drops it.
    const bool statusJustRead = std::exchange(m_statusReadForNextRun, false);
    if (!canSynchronize()) {
        m_allowsCellular = false;
        return;
    }
    bool expected = false;
    // canSynchronize() only reads the state, so two calls could both pass it. The exchange lets
    // one of them through and turns the other away. m_starting stays set until the state is
    // running, which leaves no moment in which canSynchronizeState() would allow a second start.
    if (!m_starting.compare_exchange_strong(expected, true)) {
        m_allowsCellular = false;
        return;
    }
    m_runChecksStatus = !statusJustRead;
    std::string names;
    for (const auto& m : modules) names += (names.empty() ? "" : ", ") + m->className();
    LOG_INFO("synchronization modules: %@", names);
    // Must come before the first step: completions keep the number they were started with, and
    // those of an earlier run no longer match from here on.
    ++m_runId;
    setSyncState(CRSyncStateWaiting);
    if (m_services.preferences) m_services.preferences->setSynchronizeLastSyncStartDate(base::Date::now());
    // resetSynchronize
    setError(std::nullopt);
    setWarning(std::nullopt);
    setActiveSynchronizeModules({});
    {
        std::lock_guard lock(m_endedMutex);
        m_endedModules.clear();
    }
    // A move to None is allowed from each step, which is how a finished or cancelled run is made
    // ready to start again. The step, the error, the warning and the set of ended modules must all
    // be reset before the first step, or the old run would steer the new one.
    moveToStep(Step::None);
    setProgress(0.0);

    // The environment module goes to the end of the list unless the caller has already placed it.
    // A run for briefings alone therefore has two active modules, a count
    // executeStepLoadMetadata() relies on.
    auto list = modules;
    if (auto environment = synchronizeModuleByName(kCRSynchronizeEnvironment);
        environment && std::find(list.begin(), list.end(), environment) == list.end())
        list.push_back(environment);
    std::vector<std::string> activeNames;
    for (const auto& module : list) {
        auto name = module->className();
        // Modules are told apart by class name, so a module asked for twice is activated once and
        // keeps its first place.
        if (std::find(activeNames.begin(), activeNames.end(), name) != activeNames.end()) continue;
        module->activate();
        appendActiveSynchronizeModule(module);
        activeNames.push_back(name);
    }
    // executeNextSyncStep() does nothing unless the state is running, so the state is set before
    // the call.
    setSyncState(CRSyncStateRunning);
    m_starting = false;
    executeNextSyncStep();
}

void CRSynchronization::stop() {
    m_sequence.check();
    // A second stop during the same run has no effect. Outside the module step only the flag is
    // set; the step in progress runs to its completion, and the next move then leads to the way
    // out.
    if (syncState() != CRSyncStateRunning || m_isStopping) return;
    setReport(L("synchronization canceled"));
    m_isStopping = true;
    if (m_syncStep == Step::SynchronizeModules) {
        for (const auto& module : activeSynchronizeModules()) {
            if (module->syncState() == CRSyncStateRunning)
                module->stop();
            else if (module->syncState() == CRSyncStateWaiting)
                module->setSyncState(CRSyncStateCancelled);
        }
        // A module that does not report its end after a stop does not hold the run.
        std::weak_ptr<CRSynchronization> weak = weakSelf();
        // The timer may fire when this run is over and another is in its module step, so it
        // compares the run number as well as the step.
        const auto runId = m_runId.load();
        base::DispatchQueue::main().after(seconds(m_stopGraceSeconds), [weak, runId] {
            auto self = weak.lock();
            if (!self || self->m_runId != runId || self->m_syncStep != Step::SynchronizeModules) return;
            for (const auto& module : self->activeSynchronizeModules())
                if (module->syncState() == CRSyncStateRunning || module->syncState() == CRSyncStateWaiting) {
                    LOG_WARN("Synchronization: %@ did not end after stop", module->className());
                    module->setSyncState(CRSyncStateCancelled);
                }
            self->checkModuleStepEnded();
        });
        // If no module was running, no end will be reported, and this call is what moves the run
        // on.
        checkModuleStepEnded();
    }
}

void CRSynchronization::synchronizeEnvironemnt() {
    m_sequence.check();
    bool active = !m_services.isApplicationActive || m_services.isApplicationActive();
    if (canSynchronize() && active) synchronizeSynchronizeModulesByName({kCRSynchronizeEnvironment});
}

void CRSynchronization::synchronizeEnvironemntIfNeeded() {
    m_sequence.check();
    auto* prefs = m_services.preferences;
    // With the automated sync of the environment variables switched on, that sync handles changed
    // environment data and the engine starts no run of its own.
    if (!prefs || !prefs->checkServerStatusEnabled() || prefs->isEnvironmentVarsAutomatedSyncEnabled()) return;
    if (m_services.newContentEnvironment && m_services.newContentEnvironment() >= 1) synchronizeEnvironemnt();
}

void CRSynchronization::handleReachabilityChange(int status) {
    if (syncState() != CRSyncStateRunning) return;
    std::weak_ptr<CRSynchronization> weak = weakSelf();
    // Status 1 arms a delayed stop; another status disarms it. Each change raises the generation,
    // and the timer acts only if its own number is still current. If status 1 makes it 5 and a
    // later status makes it 6, the timer holding 5 does nothing. A repeated status 1 likewise
    // starts the delay anew.
    if (status == 1) {
        const auto generation = ++m_connectivityStopGeneration;
        const double delay = m_connectivityStopDelay;
        base::DispatchQueue::main().async([weak, generation, delay] {
            base::DispatchQueue::main().after(seconds(delay), [weak, generation] {
                auto self = weak.lock();
                if (self && self->m_connectivityStopGeneration == generation)
                    self->stopSynchronizationBecauseOfConnectivity();
            });
        });
        return;
    }
    ++m_connectivityStopGeneration; // cancels a pending stop
    // The path may have come back over mobile data, which the WiFi rule forbids for this run. The
    // stop is posted because it belongs on the main queue.
    if (isBlockedByWiFiOnlyPolicy())
        base::DispatchQueue::main().async([weak] {
            if (auto self = weak.lock()) self->stopSynchronizationBecauseWiFiIsRequired();
        });
}

void CRSynchronization::stopWith(const std::string& reason) {
    if (syncState() != CRSyncStateRunning) return;
    // Keeps the code of an error the run already has, so checks on the code, such as
    // isCredentialCode(), still work. The error is set before stop(), because stop() can move the
    // run on at once and that move reads error().
    long code = error() ? error()->code() : 0;
    base::Error e(CRPreferences::errorDomain(), code, L("Synchronization error"), L(reason.c_str()));
    setError(e);
    stop();
}

void CRSynchronization::stopSynchronizationBecauseOfConnectivity() {
    stopWith("No Internet connection. Synchronization was aborted.");
}

void CRSynchronization::stopSynchronizationBecauseWiFiIsRequired() {
    stopWith("The WiFi connection was lost. Synchronization was stopped to avoid using mobile data. Please connect "
             "to WiFi and synchronize again.");
}

// The step machine (its steps and transitions: the table in the header).

namespace {

const char* stepName(CRSynchronization::Step step) {
    using Step = CRSynchronization::Step;
    switch (step) {
    case Step::None: return "None";
    case Step::CheckConnectivity: return "CheckConnectivity";
    case Step::StartLogger: return "StartLogger";
    case Step::RegisterDevice: return "RegisterDevice";
    case Step::CheckStatus: return "CheckStatus";
    case Step::UploadConfirmations: return "UploadConfirmations";
    case Step::LoadMetadata: return "LoadMetadata";
    case Step::SynchronizeModules: return "SynchronizeModules";
    case Step::UploadLogs: return "UploadLogs";
    case Step::Finalize: return "Finalize";
    case Step::Cancel: return "Cancel";
    }
    return "(not a step)";
}

} // namespace

bool CRSynchronization::isAllowedStepTransition(Step from, Step to) {
    // Allowed are a reset to None, the step directly after the current one, a jump forward to
    // UploadLogs and a jump to Cancel. Finalize and Cancel are ends that only a reset leaves. From
    // None, for example, CheckConnectivity and UploadLogs are allowed, but SynchronizeModules is
    // not; from UploadLogs a move to UploadLogs again is refused.
    const auto f = static_cast<std::int64_t>(from);
    const auto t = static_cast<std::int64_t>(to);
    const auto uploadLogs = static_cast<std::int64_t>(Step::UploadLogs);
    if (f < static_cast<std::int64_t>(Step::None) || f > static_cast<std::int64_t>(Step::Cancel)) return false;
    if (to == Step::None) return true;
    if (from == Step::Finalize || from == Step::Cancel) return false;
    if (t == f + 1) return true;
    if (to == Step::UploadLogs) return f < uploadLogs;
    return to == Step::Cancel;
}

void CRSynchronization::moveToStep(Step next) {
    const Step current = m_syncStep.load();
    // With CORVANE_CHECKS a forbidden move ends the program. Without it the move is logged and
    // still made, so the caller cannot rely on this check to hold a run back.
    if (!isAllowedStepTransition(current, next)) {
#ifdef CORVANE_CHECKS
        std::fprintf(stderr, "fatal: CRSynchronization moved from step %s to step %s\n", stepName(current),
                     stepName(next));
        std::fflush(stderr);
        std::abort();
#else
        LOG_ERROR("Synchronization: a move from step %@ to step %@", stepName(current), stepName(next));
#endif
    }
    m_syncStep = next;
}

// The way back for completions, which may arrive on another thread. The step is compared along
// with the run number, so a completion that is called twice, or after a stop has moved the run on,
// does not push the chain forward a second time. The check happens on the main thread, directly
// before the move.
void CRSynchronization::nextStepFrom(std::uint64_t runId, Step step) {
    std::weak_ptr<CRSynchronization> weak = weakSelf();
    auto go = [weak, runId, step] {
        auto self = weak.lock();
        if (!self || self->m_runId != runId || self->m_syncStep != step) return;
        self->executeNextSyncStep();
    };
    if (base::RunLoop::isMainThread())
        go();
    else
        base::RunLoop::main().post(go);
}

void CRSynchronization::executeNextSyncStep() {
    if (!base::RunLoop::isMainThread()) {
        std::weak_ptr<CRSynchronization> weak = weakSelf();
        base::RunLoop::main().post([weak] {
            if (auto self = weak.lock()) self->executeNextSyncStep();
        });
        return;
    }
    if (syncState() != CRSyncStateRunning) return;
    const auto current = m_syncStep.load();
    // A finished run stays finished when a late call arrives.
    if (current == Step::Finalize || current == Step::Cancel) return;
    // An error skips the remaining steps: from any step before UploadLogs the run goes to
    // UploadLogs, and from there to Finalize. If registration fails with code 905, the next steps
    // are UploadLogs, which sends nothing for that code, and Finalize, which opens the login. If
    // the run is being stopped as well, it ends in Cancel, on the second-generation back end
    // without the log step.
    if (error()) {
        Step next = current == Step::UploadLogs ? Step::Finalize : Step::UploadLogs;
        if (m_isStopping && (current == Step::UploadLogs || isCorvane20())) next = Step::Cancel;
        moveToStep(next);
    } else if (m_isStopping) {
        executeHandleIsStopping();
    } else {
        // The order of the steps is the order of the enum values, so a new step has to be placed
        // where it should run.
        moveToStep(static_cast<Step>(static_cast<std::int64_t>(current) + 1));
    }
    switch (m_syncStep.load()) {
    case Step::CheckConnectivity: executeConnectivityStep(); break;
    case Step::StartLogger: executeStartLoggerStep(); break;
    case Step::RegisterDevice: executeRegisterDeviceStep(); break;
    case Step::CheckStatus: executeCheckStatusStep(); break;
    case Step::UploadConfirmations: executeStepUploadConfirmations(); break;
    case Step::LoadMetadata: executeStepLoadMetadata(); break;
    case Step::SynchronizeModules: executeStepSynchronizeModules(); break;
    case Step::UploadLogs: executeStepSynchronizeLogger(); break;
    case Step::Finalize: executeStepFinalizeSynchronization(); break;
    case Step::Cancel: executeStepCancelSynchronization(); break;
    case Step::None: finalizeSynchronization(CRSyncStateFailed); break;
    }
}

// The classic back end still passes through UploadLogs, where the logger is ended although nothing
// is sent after a stop. On the second-generation back end that step has no such work, so the run
// goes directly to Cancel.
void CRSynchronization::executeHandleIsStopping() {
    if (isCorvane20())
        moveToStep(Step::Cancel);
    else
        moveToStep(m_syncStep == Step::UploadLogs ? Step::Cancel : Step::UploadLogs);
}

void CRSynchronization::executeConnectivityStep() {
    const auto runId = m_runId.load();
    if (!m_services.configureConnection) return executeNextSyncStep();
    std::weak_ptr<CRSynchronization> weak = weakSelf();
    m_services.configureConnection([weak, runId](std::optional<base::Error> e) {
        auto self = weak.lock();
        if (!self || self->m_runId != runId) return;
        // The error is stored before the move, since the move decides by error() whether the chain
        // goes on.
        if (e) self->setError(e);
        self->nextStepFrom(runId, Step::CheckConnectivity);
    });
}

void CRSynchronization::executeStartLoggerStep() {
    if (!isCorvane20()) {
        LOG_INFO("Synchronization step: logger initialization");
        setReport(L("start logger"));
        if (m_services.startLogger) m_services.startLogger();
    }
    setProgress(0.02);
    executeNextSyncStep();
}

void CRSynchronization::executeRegisterDeviceStep() {
    const auto runId = m_runId.load();
    std::weak_ptr<CRSynchronization> weak = weakSelf();
    // The second-generation back end registers no device but makes sure of a sign-in, in one of
    // two ways: a fresh token for the stored user, or the first-generation sign-in when there is
    // no stored user. With neither, the run fails with code 901.
    if (isCorvane20()) {
        auto applyPermissions = [](CRSynchronization& self) {
            if (self.m_shouldCheckModulePermissions && self.m_services.switchModulesOnOrOffViaPermissions)
                self.m_services.switchModulesOnOrOffViaPermissions();
        };
        auto* prefs = m_services.preferences;
        auto signedIn = prefs ? prefs->signedInUser() : std::nullopt;
        if (signedIn && !signedIn->empty() && m_services.acquireToken) {
            m_services.acquireToken(
                [weak, runId, applyPermissions](std::optional<std::string> token, std::optional<base::Error> e) {
                    // Posted even when the token is already at hand, so the next step never runs
                    // inside acquireToken(). The step is checked again because the run may have
                    // moved on before the task runs.
                    base::RunLoop::main().post([weak, runId, applyPermissions, token, e] {
                        auto self = weak.lock();
                        if (!self || self->m_runId != runId || self->m_syncStep != Step::RegisterDevice) return;
                        self->setError(e);
                        self->setProgress(0.05);
                        // Permissions are applied only after a token came without an error;
                        // otherwise the modules stay switched as they were.
                        if (token && !e) applyPermissions(*self);
                        self->executeNextSyncStep();
                    });
                });
            return;
        }
        if (m_services.hasFirstGenCredentials && m_services.hasFirstGenCredentials() && m_services.firstGenSignIn) {
            m_services.firstGenSignIn([weak, runId, applyPermissions](std::optional<base::Error> e) {
                base::RunLoop::main().post([weak, runId, applyPermissions, e] {
                    auto self = weak.lock();
                    if (!self || self->m_runId != runId || self->m_syncStep != Step::RegisterDevice) return;
                    self->setError(e);
                    self->setProgress(0.05);
                    if (!e && self->m_services.isSignedIn()) applyPermissions(*self);
                    self->executeNextSyncStep();
                });
            });
            return;
        }
        // The error goes through the normal move, so the run still reaches Finalize and reports it
        // there.
        base::Error e(CRPreferences::errorDomain(), 901, L("Error"), L("Not authorized"));
        setError(e);
        executeNextSyncStep();
        return;
    }

    LOG_INFO("Synchronization step: device registration");
    setReport(L("register device"));
    // Registers the device on the classic back end. A failure without a credential code does not
    // end the run, and the remaining steps go on without a new registration. After a success the
    // authenticated name becomes the signed-in user.
    auto registerDevice = [weak, runId] {
        auto self = weak.lock();
        if (!self || self->m_runId != runId) return;
        if (!self->m_services.registerDevice) return self->nextStepFrom(runId, Step::RegisterDevice);
        self->m_services.registerDevice([weak, runId](std::optional<base::Error> e) {
            auto self = weak.lock();
            if (!self || self->m_runId != runId) return;
            if (e) {
                LOG_WARN("Device registration failed %@", e->debugDescription());
                if (isCredentialCode(e->code())) self->setError(e);
            } else {
                LOG_INFO("Device registered successfully");
                if (self->m_services.preferences && self->m_services.authenticatedUserName)
                    self->m_services.preferences->setSignedInUser(self->m_services.authenticatedUserName());
            }
            self->nextStepFrom(runId, Step::RegisterDevice);
        });
    };
    setProgress(0.05);
    if (m_services.configureConnection) {
        m_services.configureConnection([weak, runId, registerDevice](std::optional<base::Error> e) {
            auto self = weak.lock();
            if (!self || self->m_runId != runId) return;
            if (e) {
                LOG_WARN("Configuring URL %@ connection failed due to error %@",
                         CRServerEndpointSource::endpointOf(self->m_services.endpoint).baseURL, e->debugDescription());
                // Unlike a failed registration, a failed connection always ends the run. The new
                // error keeps the original code, and the original itself as the underlying error,
                // while the text is made for the user.
                base::Error wrapped(CRPreferences::errorDomain(), e->code(), L("Connection failed"),
                                    base::format(L("Connection to the Corvane server could not be established. This "
                                                   "might be a network connectivity issue, please try again later. "
                                                   "Original error: \"%@\""),
                                                 e->localizedDescription()));
                wrapped.setUnderlyingError(*e);
                self->setError(wrapped);
                return self->nextStepFrom(runId, Step::RegisterDevice);
            }
            registerDevice();
        });
    } else {
        registerDevice();
    }
}

void CRSynchronization::executeCheckStatusStep() {
    const auto runId = m_runId.load();
    // A run started by synchronizeWithStatusJustRead() skips the request, as its caller has just
    // read the status.
    if (!m_services.checkStatus || !m_runChecksStatus) {
        if (m_services.checkStatus) LOG_INFO("Synchronization step: server status read just before the run");
        setProgress(0.03);
        return executeNextSyncStep();
    }
    std::weak_ptr<CRSynchronization> weak = weakSelf();
    // The error is ignored on purpose of the signature: a failed status request does not stop the
    // run.
    m_services.checkStatus([weak, runId](std::optional<base::Error>) {
        auto self = weak.lock();
        if (!self || self->m_runId != runId || self->m_syncStep != Step::CheckStatus) return;
        self->setProgress(0.03);
        self->nextStepFrom(runId, Step::CheckStatus);
    });
}

namespace {

// Hears the end of the confirmations module's run for the confirmation step.
class ConfirmationsWaiter : public CRSynchronizeModuleDelegate {
public:
    // A normal end and a stop are treated alike, because the step only needs to know that the
    // module is done. The completion is moved to a local variable under the lock and called after
    // it. It can move the run on as far as its end, where the engine lets go of this object, so
    // fire() touches no member after the call.
    explicit ConfirmationsWaiter(CRSynchronizationServices::ErrorCompletion done) : m_done(std::move(done)) {}
    void synchronizeDidSynchWithError(CRSynchronizeModule&, std::optional<base::Error> e) override { fire(e); }
    void synchronizeDidStopWithError(CRSynchronizeModule&, std::optional<base::Error> e) override { fire(e); }

private:
    void fire(std::optional<base::Error> e) {
        CRSynchronizationServices::ErrorCompletion done;
        {
            std::lock_guard lock(m_mutex);
            done = std::move(m_done);
        }
        if (done) done(std::move(e));
    }
    std::mutex m_mutex;
    CRSynchronizationServices::ErrorCompletion m_done;
};

} // namespace

void CRSynchronization::executeStepUploadConfirmations() {
    if (isCorvane20()) return executeNextSyncStep();
    LOG_INFO("Synchronization step: sending confirmations");
    setReport(L("send confirmations"));
    const auto runId = m_runId.load();
    std::weak_ptr<CRSynchronization> weak = weakSelf();
    // Both outcomes set the progress, log the application and move on. An error is stored first,
    // which makes that move skip the catalogue and the modules.
    auto finish = [weak, runId](std::optional<base::Error> e) {
        auto self = weak.lock();
        if (!self || self->m_runId != runId) return;
        if (e) {
            LOG_WARN("Could not upload confirmations: %@", e->debugDescription());
            self->setError(e);
        }
        self->setProgress(0.07);
        if (self->m_services.logApplication) self->m_services.logApplication();
        self->nextStepFrom(runId, Step::UploadConfirmations);
    };
    auto confirmations = m_services.confirmationsModule;
    // Confirmations are sent only when the documents module is registered, whether or not it takes
    // part in this run.
    if (!confirmations || !synchronizeModuleByName(kCRSynchronizeDocuments)) {
        setProgress(0.07);
        if (m_services.logApplication) m_services.logApplication();
        return executeNextSyncStep();
    }
    // The error is read from the module itself, not from the argument. The waiter holds the module
    // strongly while the module holds the waiter weakly, so the two do not keep each other alive.
    auto waiter = std::make_shared<ConfirmationsWaiter>([finish, confirmations](std::optional<base::Error>) {
        auto e = confirmations->error();
        if (!e) LOG_INFO("Confirmations successfully uploaded");
        finish(e);
    });
    // The module holds its delegate weakly; the engine keeps the waiter for the run.
    m_confirmationsWaiter = waiter;
    // The delegate has to be in place before synchronize(), or an end reported during that call
    // would be lost and the step would not finish.
    confirmations->setDelegate(waiter);
    confirmations->activate();
    confirmations->synchronize();
}

void CRSynchronization::executeStepLoadMetadata() {
    LOG_INFO("Synchronization step: loading menu.xml");
    setReport(L("fetch sync info"));
    const auto runId = m_runId.load();
    std::weak_ptr<CRSynchronization> weak = weakSelf();
    const auto active = activeSynchronizeModules();
    // The count includes the environment module that the start added. A run for briefings has two
    // active modules: environment and briefings.
    const auto n = active.size();
    auto isActive = [this](const char* name) { return activeSynchronizeModuleByName(name) != nullptr; };
    auto environment =
        std::dynamic_pointer_cast<CREnvironmentVarsRequester>(synchronizeModuleByName(kCRSynchronizeEnvironment));
    auto requestEnvironment = [environment](CRSynchronizationServices::ErrorCompletion done) {
        // Without an environment module the request answers with an error, which sends the small
        // runs below to loadMetadata() instead of ending them.
        if (!environment) return done(base::Error(CRPreferences::errorDomain(), -1, "No environment module"));
        environment->requestEnvironmentVarsWithCompletionHandler(std::move(done));
    };
    // Brings the answer to the main thread and drops it if the run or the step has changed by
    // then.
    auto onMain = [weak, runId](std::function<void(CRSynchronization&)> fn) {
        base::RunLoop::main().post([weak, runId, fn] {
            auto self = weak.lock();
            if (!self || self->m_runId != runId || self->m_syncStep != Step::LoadMetadata) return;
            fn(*self);
        });
    };
    // Three cases. A single module, or briefings or eReports with one other module, needs only the
    // environment variables, and the catalogue is loaded just when that request fails. Two modules
    // with the weblinks among them need neither. Any other run requests the variables first and
    // then goes on to the catalogue, whatever the answer was.
    if (n == 1 || (n == 2 && (isActive(kCRSynchronizeBriefings) || isActive(kCRSynchronizeEReports)))) {
        requestEnvironment([onMain](std::optional<base::Error> e) {
            onMain([e](CRSynchronization& self) {
                if (e)
                    self.loadMetadata();
                else
                    self.executeNextSyncStep();
            });
        });
    } else if (n == 2 && isActive(kCRWeblinkSynchronizer)) {
        executeNextSyncStep();
    } else {
        requestEnvironment(
            [onMain](std::optional<base::Error>) { onMain([](CRSynchronization& self) { self.loadMetadata(); }); });
    }
}

void CRSynchronization::loadMetadata() {
    if (synchronizeModules().empty()) return executeNextSyncStep();
    auto* prefs = m_services.preferences;
    if (prefs) {
        const auto interval = prefs->timeIntervalForMenuXMLDownloadAutomatedSync();
        const auto last = prefs->menuXMLDownloadTimeStamp();
        // The interval is in minutes. With 30 and a download 20 minutes ago, 1200 seconds are less
        // than 1800 and the catalogue is not due. Without a time stamp it is due, and an interval
        // of 0 turns the limit off, so the catalogue is loaded each time.
        const bool due = !last || base::Date::now().timeIntervalSince(*last) >= double(interval) * 60.0;
        if (interval != 0 && !due) {
            prefs->setMenuXMLDownloadTimeStamp(std::nullopt);
            return executeNextSyncStep();
        }
    }
    loadMetadataInThread();
}

void CRSynchronization::loadMetadataInThread() {
    if (isCorvane20() || !m_services.updateMenuXMLSynchronously) return executeNextSyncStep();
    const auto runId = m_runId.load();
    std::weak_ptr<CRSynchronization> weak = weakSelf();
    // The load blocks, so it gets a thread of its own. The thread holds a copy of the service and
    // only a weak reference to the engine, which can go away during the load; the result is then
    // dropped.
    auto load = m_services.updateMenuXMLSynchronously;
    std::thread([weak, runId, load] {
        auto e = load();
        auto self = weak.lock();
        if (!self || self->m_runId != runId) return;
        if (e) {
            LOG_WARN("Loading menu.xml failed: %@", e->debugDescription());
            // Code 951 counts as an error only when the documents or the confirmations module
            // takes part. Otherwise the run goes on without a new catalogue.
            bool drop = e->code() == 951 && !self->activeSynchronizeModuleByName(kCRSynchronizeDocuments) &&
                        !self->activeSynchronizeModuleByName(kCRSynchronizeConfirmations);
            if (!drop) {
                base::Error wrapped(e->domain(), e->code(), L("Synchronization Error"),
                                    base::format(L("Could not load menu.xml \n %@"), e->localizedDescription()));
                wrapped.setUnderlyingError(*e);
                // The engine passes itself as the module, so the message names the engine's class.
                // The code survives both wrappings, and a 951 thereby gets its "Server busy" text.
                self->setError(self->wrapErrorFromModule(wrapped, *self));
            }
        } else {
            LOG_INFO("Menu.xml was successfully loaded");
            if (self->m_services.preferences)
                self->m_services.preferences->setMenuXMLDownloadTimeStamp(base::Date::now());
        }
        self->nextStepFrom(runId, Step::LoadMetadata);
    }).detach();
}

void CRSynchronization::executeStepSynchronizeModules() {
    LOG_INFO("Synchronization step: module synchronization");
    setReport(L("synchronize modules"));
    setProgress(0.15);
    // The share of the progress bar given to the modules: 1.0 - 0.15 - 0.05 = 0.80.
    // onModuleProgress() scales the modules' progress with it.
    m_maxProgress = 1.0 - progress() - 0.05;
    startSynchronizeModules();
}

void CRSynchronization::startSynchronizeModules() {
    for (const auto& module : activeSynchronizeModules()) {
        // Checked before each module, because synchronize() can end at once and the run may be
        // stopped or moved on within this loop.
        if (m_isStopping || syncState() != CRSyncStateRunning || m_syncStep != Step::SynchronizeModules) break;
        if (module->syncState() != CRSyncStateWaiting) continue;
        // The permissions applied during registration can have switched the module off since the
        // run was started.
        if (m_services.shouldIncludeSynchronizeModuleInFullSync &&
            !m_services.shouldIncludeSynchronizeModuleInFullSync(*module)) {
            // Switched off: it never runs, so the run does not wait for it.
            LOG_INFO("Synchronization: %@ is switched off and skipped", module->className());
            module->setSyncState(CRSyncStateCancelled);
            continue;
        }
        module->synchronize();
    }
    // Needed when no module was started, or when those started have already ended: no later report
    // might come to move the run on.
    checkModuleStepEnded();
}

void CRSynchronization::checkModuleStepEnded() {
    // The modules' states and the step are judged on the main thread. Several ends may each post a
    // call; the first that finds the modules done leaves the step, and the others then return at
    // the step check.
    if (!base::RunLoop::isMainThread()) {
        std::weak_ptr<CRSynchronization> weak = weakSelf();
        base::RunLoop::main().post([weak] {
            if (auto self = weak.lock()) self->checkModuleStepEnded();
        });
        return;
    }
    if (syncState() != CRSyncStateRunning || m_syncStep != Step::SynchronizeModules) return;
    if (isActiveModulesSynching()) return;
    // A module sets its final state before its end reaches the engine, often
    // a task later on the main queue, so every module can look done while a
    // failure is still on its way. Its error and warning are taken from the
    // module itself, or the run would finish as if it had succeeded.
    for (const auto& module : activeSynchronizeModules()) {
        const auto state = module->syncState();
        // Cancelled modules are left out, since they carry no result for the run.
        // markModuleEnded() keeps an end that was already reported from being taken again.
        if ((state == CRSyncStateFinished || state == CRSyncStateFailed) && markModuleEnded(*module))
            takeModuleEnd(*module, module->error(), false);
    }
    executeNextSyncStep();
}

bool CRSynchronization::isActiveModulesSynching() const {
    for (const auto& module : activeSynchronizeModules()) {
        auto state = module->syncState();
        if (state == CRSyncStateWaiting || state == CRSyncStateRunning) return true;
    }
    return false;
}

// The mean progress weighted by duration. A module at 0.5 with duration 30 and one at 1.0 with
// duration 10 give (15 + 10) / 40 = 0.625. A module whose progress lies outside 0 to 1 is left out
// of both sums, and with no weight at all the answer is 0 instead of a division by zero.
double CRSynchronization::progressSumOfActiveModules() const {
    double sum = 0.0, weights = 0.0;
    for (const auto& module : activeSynchronizeModules()) {
        const double p = module->progress();
        if (p < 0.0 || p > 1.0) continue;
        sum += p * module->totalDuration();
        weights += module->totalDuration();
    }
    return weights > 0.0 ? sum / weights : 0.0;
}

void CRSynchronization::onModuleProgress() {
    if (syncState() != CRSyncStateRunning || m_syncStep != Step::SynchronizeModules) return;
    const double m = m_maxProgress.load();
    // With the share of 0.80, a mean of 0.625 gives 0.20 + 0.80 * 0.625 = 0.70.
    setProgress((1.0 - m) + m * progressSumOfActiveModules());
}

bool CRSynchronization::markModuleEnded(const CRSynchronizeModule& module) {
    std::lock_guard lock(m_endedMutex);
    // True only for the first call per module in a run, since the set is emptied at each start.
    // The lock makes the test and the entry one step.
    return m_endedModules.insert(&module).second;
}

void CRSynchronization::moduleEnded(CRSynchronizeModule& module, std::optional<base::Error> e, bool stopped) {
    // A module reports its end after setting its final state. One still
    // waiting or running is in a later run than the end it reports (which
    // came late), or refuses a second start; neither ends its current run.
    // An end the step has already taken from the module is not taken twice.
    const auto state = module.syncState();
    const bool inRun = state == CRSyncStateWaiting || state == CRSyncStateRunning;
    if (inRun || markModuleEnded(module)) takeModuleEnd(module, std::move(e), stopped);
    // Also called when the end was not taken, because this module may be the last one the step was
    // waiting for.
    checkModuleStepEnded();
}

void CRSynchronization::takeModuleEnd(CRSynchronizeModule& module, std::optional<base::Error> e, bool stopped) {
    // While the run is being stopped, the errors of normally ending modules are not taken over, so
    // a module that fails because of the stop does not add its own error. Otherwise an error is
    // wrapped with the module's name and becomes the run's error; a later one replaces it. The
    // other modules still run to their end, as the step waits for them all.
    if (syncState() != CRSyncStateFinished && !m_isStopping) {
        if (e) {
            auto wrapped = wrapErrorFromModule(*e, module);
            setError(wrapped);
            LOG_WARN("Synchronization failed with error: %@", wrapped.debugDescription());
        }
        if (!stopped) {
            if (auto w = module.warning()) setWarning(wrapWarningFromModule(*w, module));
            setSecondaryReport(std::string());
        }
    } else if (stopped && e) {
        setError(e);
    }
}

void CRSynchronization::synchronizeDidSynchWithError(CRSynchronizeModule& module, std::optional<base::Error> e) {
    moduleEnded(module, std::move(e), false);
}

void CRSynchronization::synchronizeDidStopWithError(CRSynchronizeModule& module, std::optional<base::Error> e) {
    // An error reported with a stop is stored as it came, without the module's name, and is
    // therefore not passed on a second time.
    if (e) setError(e);
    moduleEnded(module, std::nullopt, true);
}

void CRSynchronization::executeStepSynchronizeLogger() {
    setProgress(0.95);
    if (isCorvane20()) return executeNextSyncStep();
    // The logger is ended before the checks below, so it is closed even when nothing is uploaded
    // after a stop or a credential error.
    if (m_services.endLogger) m_services.endLogger();
    if (m_isStopping) return executeNextSyncStep();
    LOG_INFO("Synchronization step: uploading logfiles to server");
    setReport(L("send logfile"));
    auto e = error();
    const bool noServer = CRServerEndpointSource::endpointOf(m_services.endpoint).isEmpty();
    // A run that failed on its credentials, or failed with no server set, does not attempt an
    // upload. An error of another kind does not prevent it, so the log of a failed run can still
    // reach the server.
    if ((e && isCredentialCode(e->code())) || (e && noServer)) return executeNextSyncStep();
    if (!m_services.uploadLogFiles) {
        LOG_INFO("No log files to upload");
        return executeNextSyncStep();
    }
    const auto runId = m_runId.load();
    std::weak_ptr<CRSynchronization> weak = weakSelf();
    m_services.uploadLogFiles([weak, runId](std::optional<base::Error> e) {
        auto self = weak.lock();
        if (!self || self->m_runId != runId) return;
        // A failed upload counts as the run's error: a run that had none until now finishes as
        // failed.
        if (e) self->setError(e);
        self->nextStepFrom(runId, Step::UploadLogs);
    });
}

void CRSynchronization::executeStepFinalizeSynchronization() {
    LOG_INFO("Synchronization step: finishing synchronization");
    setReport(L("synchronization finished"));
    auto e = error();
    // Only a run without an error stores the date of the last success. A warning does not prevent
    // that; it is shown, and the run still counts as finished.
    if (!e) {
        LOG_INFO("Synchronization was successfully finished!");
        if (auto w = warning()) showSyncWarningIfNeeded(*w);
        if (m_services.preferences) m_services.preferences->setSynchronizeLastSuccessfulSyncDate(base::Date::now());
        finalizeSynchronization(CRSyncStateFinished);
    } else if (m_isStopping) {
        finalizeSynchronization(CRSyncStateCancelled);
    } else {
        LOG_WARN("Synchronization failed with error: %@", e->debugDescription());
        // The login opens before the alert with the error is shown.
        if (isCredentialCode(e->code()) && m_services.displayLogin) m_services.displayLogin();
        showSyncErrorIfNeeded(*e);
        finalizeSynchronization(CRSyncStateFailed);
    }
}

void CRSynchronization::executeStepCancelSynchronization() {
    LOG_INFO("Synchronization was canceled by the user");
    setReport(L("synchronization canceled"));
    finalizeSynchronization(CRSyncStateCancelled);
}

// Compares the whole class name. The active list stays filled until the next start, so this can
// still be asked while a run is being finalised.
bool CRSynchronization::onlyEnvironmentActive() const {
    auto active = activeSynchronizeModules();
    return active.size() == 1 && active.front()->className() == kCRSynchronizeEnvironment;
}

void CRSynchronization::finalizeSynchronization(std::int64_t state) {
    setProgress(1.0);
    // The flags are cleared before the final state is set. If m_isStopping were still true then,
    // canSynchronizeState() would answer "running" to a listener that wants to start the next run.
    // Raising the generation disarms a connectivity stop that is still pending, so it cannot hit a
    // later run.
    m_isStopping = false;
    m_allowsCellular = false;
    ++m_connectivityStopGeneration;
    m_confirmationsWaiter.reset();
    auto* prefs = m_services.preferences;
    // A run of the environment module alone leaves the new content status as it is, since it has
    // not synchronised the other content.
    if (prefs && prefs->checkServerStatusEnabled() && !onlyEnvironmentActive() &&
        m_services.resetNewContentServerStatus)
        m_services.resetNewContentServerStatus();
    if (prefs) {
        prefs->setSynchronizeLastSyncFinishDate(base::Date::now());
        prefs->setSynchronizeLastSyncState(state);
    }
    setSyncState(state);
    if (m_services.showSnackbar) {
        // Copied so that the posted task does not depend on the engine still being there.
        auto snackbar = m_services.showSnackbar;
        base::DispatchQueue::main().async([snackbar] { snackbar(L("synchronization finished")); });
    }
}

void CRSynchronization::showSyncErrorIfNeeded(const base::Error& e) {
    // A busy server is not worth an alert when only the environment variables were being
    // refreshed.
    if (onlyEnvironmentActive() && e.code() == 951) return;
    std::string message = e.localizedDescription();
    // For this code the address that failed is added when the error carries it; for others the
    // failure reason is. A description "Error" with the reason "Not authorized" becomes the
    // message "Error Not authorized" under the title "Error".
    if (e.code() == -1003) {
        if (auto url = e.userInfo("NSErrorFailingURLStringKey")) message += " " + *url;
    } else if (!e.failureReason().empty()) {
        message += " " + e.failureReason();
    }
    if (m_services.showAlert) m_services.showAlert(e.localizedDescription(), message);
}

void CRSynchronization::showSyncWarningIfNeeded(const base::Error& w) {
    if (m_services.showAlert) m_services.showAlert(w.localizedDescription(), w.failureReason());
}

// Builds the error shown to the user and keeps the original as the underlying one. The code must
// be carried over, because the later checks for credential codes and for 951 read it from the
// wrapped error. The description and reason are joined, so "Error" and "Disk full" give "Error -
// Disk full" after the module's name; an empty reason adds no dash.
base::Error CRSynchronization::wrapErrorFromModule(const base::Error& e, const CRSynchronizeModule& module) const {
    const std::string d = e.localizedDescription();
    const std::string& r = e.failureReason();
    const std::string t = r.empty() ? d : d + " - " + r;
    const std::string message = base::format(L("Module: %@ \n %@"), L(module.className().c_str()), t);
    base::Error wrapped(CRPreferences::errorDomain(), e.code());
    // The domain is tested as well, because the same number in another domain is a different
    // error. Such a timeout is titled as a warning, but it is still stored as an error.
    if (e.domain() == net::kURLErrorDomain && e.code() == -1001) {
        wrapped.setLocalizedDescription(L("Warning"));
        wrapped.setFailureReason(base::format(
            "%@ \n %@",
            L("Some items could not be synchronize because of a connection timeout. Please try again later."),
            message));
    } else if (e.code() == 951) {
        // The module's message is not used for this code. It can still be reached through the
        // underlying error.
        wrapped.setLocalizedDescription(L("Server busy"));
        wrapped.setFailureReason(
            L("Content release in progress. \n Synchronization will be aborted. \n Please try again later \n"));
    } else {
        wrapped.setLocalizedDescription(L("Synchronization Error"));
        wrapped.setFailureReason(message);
    }
    wrapped.setUnderlyingError(e);
    return wrapped;
}

// Joins the texts as wrapErrorFromModule() does, but with the title "Warning" and no special
// codes. The failure reason set here is the text showSyncWarningIfNeeded() puts into the alert, so
// the module's name must be part of it.
base::Error CRSynchronization::wrapWarningFromModule(const base::Error& w, const CRSynchronizeModule& module) const {
    const std::string d = w.localizedDescription();
    const std::string& r = w.failureReason();
    const std::string t = r.empty() ? d : d + " - " + r;
    base::Error wrapped(CRPreferences::errorDomain(), w.code(), L("Warning"),
                        base::format(L("Module: %@ \n %@"), L(module.className().c_str()), t));
    wrapped.setUnderlyingError(w);
    return wrapped;
}

} // namespace corvane
