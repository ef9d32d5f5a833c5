#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/Result.h"
#include "store/ManagedObject.h"
#include "store/ManagedObjectModel.h"
#include "store/Value.h"

namespace corvane {

// The app's one object model "datastoreModel". Its entities belong to the
// subsystems that own the data (documents, briefings, eForms, news,
// weblinks); each registers a function that declares its entities, and the
// model is built from all of them. The core knows the model only as a whole.
class DatastoreModel {
public:
    static constexpr const char* kModelName = "datastoreModel";
    // Raised whenever the stored shape of an entity changes, so that an older
    // store is recognised and migrated when it is opened.
    static constexpr const char* kCurrentVersion = "22";

    using Declarer = std::function<void(store::ManagedObjectModel&)>;
    using Converter = std::function<store::Value(const store::Value&)>;

    // Adds (or replaces) the declarations of one owner.
    static void registerEntities(const std::string& owner, Declarer declare);
    // A custom step for a stored attribute whose type changed, keyed "Entity.attribute".
    static void registerAttributeConverter(const std::string& entityAndAttribute, Converter convert);
    static bool hasRegisteredEntities();
    static std::map<std::string, Converter> attributeConverters();

    // A finished model of every registered entity, under the given version.
    static base::Result<std::shared_ptr<const store::ManagedObjectModel>> makeModel(
        const std::string& versionIdentifier = kCurrentVersion);
};

} // namespace corvane

// Relationship accessors for entity classes; the related class may be only
// declared in the header (entities refer to each other both ways):
//   CORVANE_TO_ONE(DocumentVersion, lastVersion, setLastVersion)
//   CORVANE_TO_MANY(DocumentVersion, versions)
#define CORVANE_TO_ONE(Type, name, setter) STORE_TO_ONE(Type, name, setter)
#define CORVANE_TO_MANY(Type, name) STORE_TO_MANY(Type, name)
