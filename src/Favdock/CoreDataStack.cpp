/*
 * Opens the app's favourites store read-only for the widget and copies the marked favourites out
 * as plain values. The first managedContext() call builds the model, the coordinator and the
 * context and adds the store file; later calls return the same context. fetchWidgetFavorites then
 * queries through that context and returns an empty list when no store is attached.
 */
#include "Favdock/CoreDataStack.h"

#include <cstdio>
#include <filesystem>

#include "app/model/DatastoreEntities.h"
#include "core/services/DatastoreModel.h"
#include "documents/model/BaseItem.h"
#include "documents/model/Favorite.h"
#include "store/FetchRequest.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"
#include "store/SortDescriptor.h"

namespace corvane {

CoreDataStack::CoreDataStack(std::string modelName, std::string appGroupContainerPath)
    : m_modelName(std::move(modelName)), m_groupPath(std::move(appGroupContainerPath)) {}

CoreDataStack::~CoreDataStack() = default;

std::string CoreDataStack::storeURL() const {
    if (m_groupPath.empty()) return {};
    return (std::filesystem::path(m_groupPath) / kStoreFileName).string();
}

std::shared_ptr<store::ManagedObjectContext> CoreDataStack::managedContext() {
    if (!m_loaded) {
        // Set before the attempt, so a failed load is neither retried nor reported again.
        m_loaded = true;
        makeStoreContainer();
    }
    return m_context;
}

void CoreDataStack::makeStoreContainer() {
    // The same model source as the app's, so that its store is recognised as
    // the version the widget reads.
    registerDatastoreEntities();
    auto model = DatastoreModel::makeModel(DatastoreModel::kCurrentVersion);
    if (!model) {
        std::fprintf(stderr, "Unresolved error: %s, with info: %s\n", model.error().localizedDescription().c_str(),
                     model.error().debugDescription().c_str());
        // m_context is still null here, so managedContext() returns null. The failures further
        // down leave a context without a store instead.
        m_loadFailed = true;
        return;
    }
    m_coordinator = std::make_shared<store::PersistentStoreCoordinator>(*model);
    m_context = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
    m_context->setPersistentStoreCoordinator(m_coordinator);
    const std::string path = storeURL();
    // No group, or no store in it yet: nothing to show, and nothing is made.
    std::error_code ec;
    // m_loadFailed stays false: a missing store is an ordinary state, not a failure to report.
    if (path.empty() || !std::filesystem::exists(path, ec)) return;
    store::StoreOptions options;
    options.readOnly = true;
    options.automaticMigration = false;
    auto added = m_coordinator->addPersistentStore(path, options);
    if (!added) {
        std::fprintf(stderr, "Unresolved error: %s, with info: %s\n", added.error().localizedDescription().c_str(),
                     added.error().debugDescription().c_str());
        m_loadFailed = true;
    } else if (m_coordinator->metadata().empty()) {
        // A file the app never made a store of: nothing in it can be read.
        std::fprintf(stderr, "Unresolved error: %s is no store of the app, with info: {}\n", path.c_str());
        (void)m_coordinator->removePersistentStore();
        m_loadFailed = true;
    }
}

// Copies each value, so the returned list does not depend on the context's objects afterwards.
std::vector<WidgetFavorite> fetchWidgetFavorites(store::ManagedObjectContext& context) {
    // A missing store file and a rejected one both end here, with a context whose coordinator has
    // no store.
    if (!context.persistentStoreCoordinator() || !context.persistentStoreCoordinator()->hasPersistentStore()) return {};
    store::FetchRequest request(Favorite::kEntityName);
    if (!request.setPredicateWithFormat("isFavorite = %@", {store::Value(true)})) return {};
    request.setSortDescriptors({store::SortDescriptor("lastOpened", false)});
    auto result = context.executeFetchRequest(request);
    if (!result) return {};
    std::vector<WidgetFavorite> favorites;
    for (auto* object : *result) {
        auto* favorite = dynamic_cast<Favorite*>(object);
        // The cast gives null for an object of another class, and a favourite may have no item;
        // the one test below drops both.
        BaseItem* item = favorite ? favorite->refEntity() : nullptr;
        if (!item) continue;
        favorites.push_back({item->displayName().value_or(""), favorite->type(), favorite->crUUID(), favorite->lastOpened()});
    }
    return favorites;
}

} // namespace corvane
