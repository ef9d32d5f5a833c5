/*
 * Holds the behaviour that synchronise modules share: whether a run may start, the reset before a
 * run, and the word to the delegate when it ends. It also watches the test switch and the logout,
 * and both lead to the stored release id being removed. One mutex guards the delegate, the error,
 * the warning and the credentials check, while progress, texts and state are observables outside
 * it. The observations need a module that a shared_ptr already owns.
 */
#include "server/CRSynchronizeModule.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <typeinfo>

#include "base/Localization.h"
#include "base/NotificationCenter.h"
#include "base/UserDefaults.h"
#include "core/services/CRPreferences.h"
#include "server/CRSessionNotifications.h"

namespace corvane {

namespace {
constexpr const char* kTestingPreferenceKey = "testing_productive_preference";
} // namespace

CRSynchronizeModule::CRSynchronizeModule(CRPreferences* preferences) : m_preferences(preferences) {}

CRSynchronizeModule::~CRSynchronizeModule() {
    m_logoutObservation.reset();
    m_testingObservation.reset();
}

std::string CRSynchronizeModule::className() const {
    const char* mangled = typeid(*this).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    // If demangling fails, the mangled name stands in, so the result is still usable as text.
    std::string name = (status == 0 && demangled) ? demangled : mangled;
    // The demangler allocates its result with malloc, so it is released with free, which accepts
    // null too.
    std::free(demangled);
    // Keeps what follows the last "::": "corvane::CRSynchronizeDocuments" gives
    // "CRSynchronizeDocuments".
    auto colon = name.rfind("::");
    if (colon != std::string::npos) name = name.substr(colon + 2);
    return name;
}

std::int64_t CRSynchronizeModule::canSynchronizeState() const {
    // A running module reports that first, whatever its credentials. This base version gives no
    // answer about network or WiFi.
    if (syncState() == CRSyncStateRunning) return CRCanSyncStateRunning;
    std::function<bool()> check;
    {
        // The check is copied under the lock and called after it is released: the mutex is not
        // recursive, so a check that called back into error() or setCredentialsCheck() would
        // otherwise deadlock.
        std::lock_guard lock(m_mutex);
        check = m_credentialsCheck;
    }
    if (!check || !check()) return CRCanSyncStateNotSignedIn;
    return CRCanSyncStateReady;
}

void CRSynchronizeModule::activate() {
    setProgress(0.0);
    setReport(base::localized("waiting for synchronization"));
    setSecondaryReport(std::string());
    setError(std::nullopt);
    setWarning(std::nullopt);
    // Set last, so that an observer reacting to the waiting state already finds progress, texts
    // and errors cleared.
    setSyncState(CRSyncStateWaiting);
}

void CRSynchronizeModule::resetReleaseID() {
    // The key comes from a virtual method, so a subclass with its own key resets its own release.
    if (m_preferences) m_preferences->resetValueForKey(recentModuleReleaseIDAttributeName());
}

std::string CRSynchronizeModule::description() const {
    char self[32];
    std::snprintf(self, sizeof self, "<%p>", static_cast<const void*>(this));
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, "synching:%ld progress:%f", static_cast<long>(syncState()), progress());
    auto d = delegate();
    char delegateText[48];
    std::snprintf(delegateText, sizeof delegateText, "delegate:%p", static_cast<const void*>(d.get()));
    return std::string(self) + " (" + className() + ") " + delegateText + " " + numbers;
}

std::pair<std::string, std::string> CRSynchronizeModule::alertTextsForCanSyncState(std::int64_t state) {
    auto L = [](const char* key) { return base::localized(key); };
    switch (state) {
    case CRCanSyncStateRunning:
        return {L("Cannot start synchronisation"), L("Synchronisation is still running")};
    case CRCanSyncStateNoInternet:
        return {L("Cannot start synchronisation"), L("No Internet connectivity")};
    case CRCanSyncStateNotSignedIn:
        return {L("Cannot start synchronisation"), L("Please, first sign in")};
    case CRCanSyncStateWiFiRequired:
        return {L("WiFi Required"),
                L("Corvane downloads updates over WiFi only, to avoid roaming charges.\n\nPlease connect to WiFi "
                  "to receive the latest documents and briefings.")};
    default:
        return {L("Ready for synchronisation"), L("Ready for synchronisation")};
    }
}

void CRSynchronizeModule::setPreferences(CRPreferences* preferences) {
    // The old observations end before the pointer changes; with null settings observeSettings()
    // then starts none, and the module stays without them.
    m_testingObservation.reset();
    m_logoutObservation.reset();
    m_preferences = preferences;
    observeSettings();
}

void CRSynchronizeModule::observeSettings() {
    if (!m_preferences) return;
    // The weak handle keeps the observations from holding the module alive. Before a shared_ptr
    // owns the module it is empty, and the callbacks would do nothing.
    std::weak_ptr<CRSynchronizeModule> weak = weak_from_this();
    m_testingObservation = m_preferences->userDefaults().addObserver(
        kTestingPreferenceKey, [weak](const base::Value&, const base::Value&) {
            if (auto self = weak.lock()) self->resetReleaseID();
        });
    m_logoutObservation = base::NotificationCenter::defaultCenter().addObserver(
        kUserDidLogoutNotification, nullptr, nullptr, [weak] {
            // Goes through the virtual method, so a subclass can do more at logout than reset its
            // release.
            if (auto self = weak.lock()) self->userDidLogoutNotification();
        });
}

void CRSynchronizeModule::setCredentialsCheck(std::function<bool()> check) {
    std::lock_guard lock(m_mutex);
    m_credentialsCheck = std::move(check);
}

std::shared_ptr<CRSynchronizeModuleDelegate> CRSynchronizeModule::delegate() const {
    std::lock_guard lock(m_mutex);
    // Returns a strong reference, which keeps the delegate alive while the caller uses it, or null
    // once it is gone.
    return m_delegate.lock();
}

void CRSynchronizeModule::setDelegate(std::weak_ptr<CRSynchronizeModuleDelegate> delegate) {
    std::lock_guard lock(m_mutex);
    m_delegate = std::move(delegate);
}

std::optional<base::Error> CRSynchronizeModule::error() const {
    std::lock_guard lock(m_mutex);
    return m_error;
}

void CRSynchronizeModule::setError(std::optional<base::Error> error) {
    std::lock_guard lock(m_mutex);
    m_error = std::move(error);
}

std::optional<base::Error> CRSynchronizeModule::warning() const {
    std::lock_guard lock(m_mutex);
    return m_warning;
}

void CRSynchronizeModule::setWarning(std::optional<base::Error> warning) {
    std::lock_guard lock(m_mutex);
    m_warning = std::move(warning);
}

void CRSynchronizeModule::notifyDidSynch(std::optional<base::Error> error) {
    // The mutex is free again during this call, so the delegate may read error() or set another
    // delegate from within it.
    if (auto d = delegate()) d->synchronizeDidSynchWithError(*this, std::move(error));
}

} // namespace corvane
