#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/Error.h"
#include "core/services/CRContainerPaths.h"

namespace store {
class ManagedObjectContext;
class ManagedObjectModel;
} // namespace store

namespace corvane {

class CRPersistency;

// Explicit migration of the store in the database folder ("CorvaneApp2.sqlite")
// to a newer model. The store is carried over by the object store's own
// migration with the converters registered on DatastoreModel, into a new file
// "CorvaneAppMigrated.sqlite" that replaces the old store only once it is
// complete. The stack opens its store with automatic migration and does not
// need this class; it is kept for an explicit run.
//
// Nothing here ends the process: a failure is logged, answered false and its
// error kept for lastError().
class CRCoreDataMigration {
public:
    static constexpr const char* kStoreFileName = "CorvaneApp2.sqlite";
    static constexpr const char* kMigratedStoreFileName = "CorvaneAppMigrated.sqlite";

    // Answers the model the store is to be migrated to (none: nothing to migrate to).
    using ModelProvider = std::function<std::shared_ptr<const store::ManagedObjectModel>()>;
    using Metadata = std::map<std::string, std::string>;

    // `paths` holds the database folder and the catalogue.
    CRCoreDataMigration(std::shared_ptr<store::ManagedObjectContext> managedObjectContext, CRContainerPaths paths);
    static std::unique_ptr<CRCoreDataMigration> initWithManagedObejectContext(
        std::shared_ptr<store::ManagedObjectContext> managedObjectContext, CRContainerPaths paths);

    const std::shared_ptr<store::ManagedObjectContext>& managedObjectContext() const { return m_managedObjectContext; }
    // The store version this migration carries older stores to.
    std::string datastoreIDToMigrate() const { return "15.0"; }

    // Whether the database folder exists.
    bool canMigrate() const;
    // Database folder + "CorvaneApp2.sqlite".
    std::string stringForDataBase() const;
    // Database folder + "CorvaneAppMigrated.sqlite".
    std::string stringForDataBaseMigrate() const;

    // Migrates the store when the provider's model cannot open it as it is.
    // True only when a migration ran and succeeded.
    bool checkForMigration(const ModelProvider& modelProvider);
    bool checkForMigration(CRPersistency& persistency);

    // Migrates "CorvaneApp2.sqlite" (described by `sourceMetadata`) to
    // `destinationModel`. On success the migrated file takes the store's place
    // and the document catalogue "menu.xml" is removed, so that it is fetched
    // again for the new store; on failure the store and the catalogue stay.
    bool performMigrationWithSourceMetadataToDestinationModel(
        const Metadata& sourceMetadata, std::shared_ptr<const store::ManagedObjectModel> destinationModel);

    // Why the last check or migration answered false; none after a success
    // or when there was simply nothing to migrate.
    const std::optional<base::Error>& lastError() const { return m_lastError; }

private:
    bool fail(base::Error error);

    std::shared_ptr<store::ManagedObjectContext> m_managedObjectContext;
    CRContainerPaths m_paths;
    std::optional<base::Error> m_lastError;
};

} // namespace corvane
