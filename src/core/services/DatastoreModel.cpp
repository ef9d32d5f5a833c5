/*
 * Collects entity declarations and attribute converters in one process-wide registry and builds
 * the object model from them on request. Registration and lookup lock the same mutex, and callers
 * get copies that they can use without it. A model holds just the owners registered before it was
 * built, so subsystems must register first.
 */
#include "core/services/DatastoreModel.h"

#include <mutex>
#include <vector>

#include "store/StoreError.h"

namespace corvane {

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::pair<std::string, DatastoreModel::Declarer>> declarers;
    std::map<std::string, DatastoreModel::Converter> converters;
};

// Never destroyed: looked up on pool threads that outlive the statics.
Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

} // namespace

void DatastoreModel::registerEntities(const std::string& owner, Declarer declare) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // A second registration under the same owner replaces the function in its old place, so the
    // order of declaration stays that of first registration.
    for (auto& entry : r.declarers) {
        if (entry.first == owner) {
            entry.second = std::move(declare);
            return;
        }
    }
    r.declarers.emplace_back(owner, std::move(declare));
}

void DatastoreModel::registerAttributeConverter(const std::string& entityAndAttribute, Converter convert) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.converters[entityAndAttribute] = std::move(convert);
}

bool DatastoreModel::hasRegisteredEntities() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return !r.declarers.empty();
}

std::map<std::string, DatastoreModel::Converter> DatastoreModel::attributeConverters() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.converters;
}

base::Result<std::shared_ptr<const store::ManagedObjectModel>> DatastoreModel::makeModel(
    const std::string& versionIdentifier) {
    std::vector<Declarer> declarers;
    {
        // The functions are copied under the lock and run after its release: one that called back
        // into this class would otherwise block on the non-recursive mutex.
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        for (auto& entry : r.declarers) {
            declarers.push_back(entry.second);
        }
    }
    if (declarers.empty()) {
        return store::storeError(store::kErrorModel, "The model \"datastoreModel\" has no entities",
                                 "No subsystem registered its entities.");
    }
    auto model = std::make_shared<store::ManagedObjectModel>(versionIdentifier);
    for (auto& declare : declarers) {
        declare(*model);
    }
    // If finishing fails, its error is passed on and the model built so far is dropped.
    auto finished = model->finish();
    if (!finished) {
        return finished.error();
    }
    return std::shared_ptr<const store::ManagedObjectModel>(std::move(model));
}

} // namespace corvane
