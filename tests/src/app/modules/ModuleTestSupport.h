#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/modules/CRAppModuleManager.h"
#include "app/modules/CRModuleBase.h"
#include "app/modules/CRModuleCollaboratorRegistry.h"
#include "app/modules/CRModuleProtocols.h"
#include "base/RunLoop.h"
#include "server/CRServerStatus.h"
#include "server/CRSynchronizeModule.h"
#include "src/core/services/CRPreferencesTestSupport.h"

namespace corvane::testing {

// A stand-in indexer: the module framework only holds and compares indexers,
// so a handle that owns some other object serves (never dereferenced).
inline std::shared_ptr<CRModuleIndexer> fakeIndexer() {
    auto owner = std::make_shared<int>(0);
    // The handle shares ownership of the int but carries its address under the indexer type. Each
    // call makes a new int, so two live handles never compare equal.
    return std::shared_ptr<CRModuleIndexer>(owner, reinterpret_cast<CRModuleIndexer*>(owner.get()));
}

class FakeSynchronizer : public CRSynchronizeModule {
public:
    std::optional<net::URLRequest> createCheckChangesRequest(const std::string&) override { return std::nullopt; }
    void handleCheckChangesResponseDataWithServerStatus(const std::optional<base::Data>&, CRServerStatus&) override {}
};

// Records what the module manager registers.
class RecordingRegistry : public CRModuleCollaboratorRegistry {
public:
    // Registering the same indexer again leaves the list as it is, so its size is the number of
    // distinct indexers.
    void registerModuleIndexer(const std::shared_ptr<CRModuleIndexer>& indexer) override {
        for (const auto& i : indexers)
            if (i == indexer) return;
        indexers.push_back(indexer);
    }
    void registerSynchronizeModule(const std::shared_ptr<CRSynchronizeModule>& module) override {
        // Counted before the duplicate check: registering one synchroniser twice gives a count of
        // 2 and a list of one.
        ++synchronizerRegistrations;
        for (const auto& s : synchronizers)
            if (s == module) return;
        synchronizers.push_back(module);
    }
    void unregisterModule(const std::string& className) override {
        // The name is recorded even if nothing matches it. Only synchronisers are removed, all
        // those of that class at once; the indexers stay listed.
        unregistered.push_back(className);
        std::erase_if(synchronizers, [&](const auto& s) { return classNameOfSynchronizeModule(*s) == className; });
    }
    std::vector<std::shared_ptr<CRModuleIndexer>> indexers;
    std::vector<std::shared_ptr<CRSynchronizeModule>> synchronizers;
    std::vector<std::string> unregistered;
    int synchronizerRegistrations = 0;
};

// A module with a synchroniser and an indexer, and hooks that count.
class FakeModule : public CRModuleBase {
public:
    explicit FakeModule(bool withCollaborators = true) {
        if (withCollaborators) {
            setSynchronizeModule(std::make_shared<FakeSynchronizer>());
            setModuleIndexer(fakeIndexer());
        }
    }
    void handleDataModelChange(const store::ObjectsDidChangeNotification&) override { ++dataChanges; }
    void userWillLogoutNotification(const std::optional<std::string>&) override { ++willLogout; }
    std::optional<std::string> checkModuleDataBeforeLogout() override { return logoutWarning; }
    int dataChanges = 0;
    int willLogout = 0;
    // Set by a test to make the check before logout return a warning; unset means there is none.
    std::optional<std::string> logoutWarning;
};

inline base::Value moduleRecord(const std::string& className, const std::string& name, base::Value enabled,
                                const std::string& title = "Title") {
    base::ValueDictionary record{{"class", className}, {"title", title}, {"name", name}};
    // A null leaves the key out altogether, which lets a test tell a missing flag from one stored
    // as false.
    if (!enabled.isNull()) record["enabled"] = std::move(enabled);
    return base::Value(std::move(record));
}

// Runs the main run loop until nothing more is queued for it.
inline void drainMainQueue() {
    for (int i = 0; i < 3; ++i) base::RunLoop::main().runUntilIdle();
}

} // namespace corvane::testing
