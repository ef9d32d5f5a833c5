#include "core/services/CRCoreDataMigration.h"

#include <filesystem>
#include <system_error>

#include "core/services/CRPersistency.h"
#include "core/services/DatastoreModel.h"
#include "log/Log.h"
#include "store/ManagedObjectContext.h"
#include "store/ManagedObjectModel.h"
#include "store/PersistentStoreCoordinator.h"
#include "store/StoreError.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

bool isNumber(store::AttributeType type) {
    using T = store::AttributeType;
    return type == T::Int16 || type == T::Int32 || type == T::Int64 || type == T::Boolean || type == T::Double;
}

// The first stored attribute whose type changed in a way the store's own
// migration cannot carry (not number to number) and for which no converter
// is registered: "Entity.attribute". None when every change can be carried.
std::optional<std::string> unmappedAttribute(const CRCoreDataMigration::Metadata& metadata,
                                             const store::ManagedObjectModel& destination,
                                             const std::map<std::string, DatastoreModel::Converter>& converters) {
    static const std::string kPrefix = "attrtype:";
    for (const auto& [key, value] : metadata) {
        if (key.rfind(kPrefix, 0) != 0) {
            continue;
        }
        std::string entityAndAttribute = key.substr(kPrefix.size());
        auto dot = entityAndAttribute.find('.');
        if (dot == std::string::npos) {
            return entityAndAttribute;
        }
        const auto* entity = destination.entityNamed(entityAndAttribute.substr(0, dot));
        const auto* attribute = entity ? entity->attributeNamed(entityAndAttribute.substr(dot + 1)) : nullptr;
        if (!attribute) {
            continue; // dropped attributes and entities are carried by the store itself
        }
        int stored = -1;
        try {
            stored = std::stoi(value);
        } catch (...) {
            return entityAndAttribute;
        }
        auto oldType = static_cast<store::AttributeType>(stored);
        if (stored == static_cast<int>(attribute->type)) {
            continue;
        }
        if (converters.count(entityAndAttribute) || (isNumber(oldType) && isNumber(attribute->type))) {
            continue;
        }
        return entityAndAttribute;
    }
    return std::nullopt;
}

void removeStoreFiles(const fs::path& path) {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm", ".partial"}) {
        fs::remove(path.string() + suffix, ec);
    }
}

// Writes `destination` as a copy of the store at `source` carried over to
// `model`, as one self-contained file. The source is only read.
base::Result<void> migrateStore(const std::string& source, const std::string& destination,
                                const std::shared_ptr<const store::ManagedObjectModel>& model) {
    auto copied = store::PersistentStoreCoordinator::copyPersistentStore(source, destination);
    if (!copied) {
        return copied.error();
    }
    store::StoreOptions options;
    options.automaticMigration = true;
    // Without a write-ahead log the migrated store is complete in its one
    // file, which is what is moved into place.
    options.journalMode = store::StoreOptions::JournalMode::Delete;
    for (auto& [key, convert] : DatastoreModel::attributeConverters()) {
        options.attributeConverters[key] = convert;
    }
    store::PersistentStoreCoordinator coordinator(model);
    auto added = coordinator.addPersistentStore(destination, options);
    if (!added) {
        return added.error();
    }
    return coordinator.removePersistentStore();
}

} // namespace

CRCoreDataMigration::CRCoreDataMigration(std::shared_ptr<store::ManagedObjectContext> managedObjectContext,
                                         CRContainerPaths paths)
    : m_managedObjectContext(std::move(managedObjectContext)), m_paths(std::move(paths)) {}

std::unique_ptr<CRCoreDataMigration> CRCoreDataMigration::initWithManagedObejectContext(
    std::shared_ptr<store::ManagedObjectContext> managedObjectContext, CRContainerPaths paths) {
    return std::make_unique<CRCoreDataMigration>(std::move(managedObjectContext), std::move(paths));
}

bool CRCoreDataMigration::canMigrate() const {
    std::error_code ec;
    return fs::is_directory(m_paths.corvaneDatabaseFolderPath(), ec);
}

std::string CRCoreDataMigration::stringForDataBase() const {
    return (fs::path(m_paths.corvaneDatabaseFolderPath()) / kStoreFileName).string();
}

std::string CRCoreDataMigration::stringForDataBaseMigrate() const {
    return (fs::path(m_paths.corvaneDatabaseFolderPath()) / kMigratedStoreFileName).string();
}

bool CRCoreDataMigration::fail(base::Error error) {
    LOG_ERROR("[Database] Migration failed: %@ %@", error.localizedDescription(), error.failureReason());
    m_lastError = std::move(error);
    return false;
}

bool CRCoreDataMigration::checkForMigration(CRPersistency& persistency) {
    return checkForMigration([&persistency] { return persistency.managedObjectModel(); });
}

bool CRCoreDataMigration::checkForMigration(const ModelProvider& modelProvider) {
    m_lastError.reset();
    std::error_code ec;
    std::string source = fs::exists(stringForDataBaseMigrate(), ec) ? stringForDataBaseMigrate() : stringForDataBase();
    auto metadata = store::PersistentStoreCoordinator::metadataForPersistentStore(source);
    if (!metadata) {
        return fail(metadata.error());
    }
    if (!metadata->has_value()) {
        return false;
    }
    auto model = modelProvider ? modelProvider() : nullptr;
    if (!model) {
        return fail(store::storeError(store::kErrorModel, "There is no model to migrate the store to."));
    }
    if (store::PersistentStoreCoordinator::isModelCompatibleWithStoreMetadata(*model, **metadata)) {
        return false;
    }
    return performMigrationWithSourceMetadataToDestinationModel(**metadata, model);
}

bool CRCoreDataMigration::performMigrationWithSourceMetadataToDestinationModel(
    const Metadata& sourceMetadata, std::shared_ptr<const store::ManagedObjectModel> destinationModel) {
    m_lastError.reset();
    if (!destinationModel) {
        return fail(store::storeError(store::kErrorModel, "There is no model to migrate the store to."));
    }
    // Only a store written by some version of this app's model can be carried over.
    if (!sourceMetadata.count("modelVersion")) {
        return fail(store::storeError(store::kErrorIncompatibleStore, "The file is not a store of this app.",
                                      stringForDataBase()));
    }
    if (auto unmapped = unmappedAttribute(sourceMetadata, *destinationModel, DatastoreModel::attributeConverters())) {
        LOG_ERROR("checkForMigration FAIL - No Mapping Model found!");
        return fail(store::storeError(store::kErrorMigration, "The store could not be migrated.",
                                      "attribute " + *unmapped + " changed its type and no conversion is given"));
    }

    const fs::path store = stringForDataBase();
    const fs::path migrated = stringForDataBaseMigrate();
    auto result = migrateStore(store.string(), migrated.string(), destinationModel);
    LOG_INFO("MIGRATION SUCCESSFUL? %@", result ? "YES" : "NO");
    if (!result) {
        // The store and the catalogue stay as they were; an unfinished copy
        // must not be taken for a migrated store by the next check.
        removeStoreFiles(migrated);
        return fail(result.error());
    }

    std::error_code ec;
    // The old store's log and shared-memory files belong to the old file and
    // would be applied to the migrated one if left beside it.
    for (const char* suffix : {"-wal", "-shm"}) {
        fs::remove(store.string() + suffix, ec);
    }
    // Renaming over the old store replaces it in one step, so there is
    // never a moment without a store file.
    fs::rename(migrated, store, ec);
    if (ec) {
        LOG_ERROR("[Database] Cannot move %@ to %@: %@", migrated.string(), store.string(), ec.message());
    }
    // The catalogue describes the old store's documents; it is fetched anew.
    fs::path menu = m_paths.corvaneMenuXMLFilePath();
    if (fs::exists(menu, ec) && !fs::remove(menu, ec)) {
        LOG_ERROR("[Database] Cannot remove %@: %@", menu.string(), ec.message());
    }
    return true;
}

} // namespace corvane
