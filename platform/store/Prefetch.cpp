#include "store/Prefetch.h"

#include <map>

#include "store/EntityDescription.h"
#include "store/FetchRequest.h"
#include "store/ManagedObject.h"
#include "store/ManagedObjectContext.h"

namespace store {

base::Result<void> prefetchObjects(ManagedObjectContext& context, const std::vector<ObjectID>& ids) {
    // By root entity: a fetch of the root with its sub-entities reads every
    // kind of row of its table in one statement.
    std::map<const EntityDescription*, Value::Array> missing;
    for (const auto& id : ids) {
        if (!id || id.isTemporaryID()) continue; // a row of the store only
        const auto* entity = id.entity();
        if (!entity || !entity->rootEntity()) continue;
        if (context.objectRegisteredForID(id)) continue;
        missing[entity->rootEntity()].emplace_back(id);
    }
    for (auto& [root, list] : missing) {
        FetchRequest request(root->name());
        request.setIncludesSubentities(true);
        auto predicate = Predicate::withFormat("SELF IN %@", {Value(std::move(list))});
        if (!predicate) return predicate.error();
        request.setPredicate(std::move(*predicate));
        if (auto read = context.executeFetchRequest(request); !read) return read.error();
    }
    return {};
}

base::Result<void> prefetchToOne(ManagedObjectContext& context, const std::vector<ManagedObject*>& objects,
                                 std::string_view key) {
    std::vector<ObjectID> targets;
    targets.reserve(objects.size());
    for (const auto* object : objects) {
        if (!object) continue;
        // The ID the to-one holds, read without reading its object.
        const Value value = object->valueForKey(key);
        if (value.kind() == Value::Kind::Object) targets.push_back(value.asObjectID());
    }
    return prefetchObjects(context, targets);
}

} // namespace store
