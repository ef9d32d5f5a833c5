#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "core/services/CRPreferences.h"
#include "server/CRSynchronizationManager.h"
#include "sync/engine/CRSynchronization.h"
#include "sync/engine/CRSynchronizeDocuments.h"

namespace corvane::testing {

// Engine services whose every step succeeds at once (by name, never by
// omission), the user signed in and every module in a full run; a test
// replaces the steps it watches.
inline CRSynchronizationServices servicesSucceedingAtOnce(CRPreferences* preferences) {
    CRSynchronizationServices services;
    services.preferences = preferences;
    services.hasCredentials = [] { return true; };
    services.shouldIncludeSynchronizeModuleInFullSync = [](const CRSynchronizeModule&) { return true; };
    services.configureConnection = &CRSynchronizationServices::succeedsAtOnce;
    services.registerDevice = &CRSynchronizationServices::succeedsAtOnce;
    // The user stays who the settings say.
    services.authenticatedUserName = [preferences] { return preferences->signedInUser(); };
    services.checkStatus = &CRSynchronizationServices::succeedsAtOnce;
    services.acquireToken = [](CRSynchronizationServices::TokenCompletion done) {
        done(std::string("token"), std::nullopt);
    };
    services.switchModulesOnOrOffViaPermissions = [] {};
    services.updateMenuXMLSynchronously = []() -> std::optional<base::Error> { return std::nullopt; };
    services.showAlert = [](const std::string&, const std::string&) {};
    services.displayLogin = [] {};
    services.isApplicationActive = [] { return true; };
    return services;
}

// The engine over `services`; a failure of the test when they are incomplete.
inline std::shared_ptr<CRSynchronization> createEngine(CRSynchronizationServices services,
                                                       std::shared_ptr<CRSynchronizationManager> face = nullptr) {
    auto made = CRSynchronization::create(std::move(services), std::move(face));
    if (!made) {
        ADD_FAILURE() << made.error().localizedDescription();
        return nullptr;
    }
    return *made;
}

// The documents synchroniser over `services`; a failure of the test when
// they are incomplete.
inline std::shared_ptr<CRSynchronizeDocuments> createDocumentsModule(CRSynchronizeDocuments::Services services) {
    auto made = CRSynchronizeDocuments::create(std::move(services));
    if (!made) {
        ADD_FAILURE() << made.error().localizedDescription();
        return nullptr;
    }
    return *made;
}

} // namespace corvane::testing
