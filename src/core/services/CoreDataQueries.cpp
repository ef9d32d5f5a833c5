/*
 * Offers the generic fetch, count, delete and save calls on top of the shared helpers run and
 * count. Fetches and counts pass straight through to those helpers, which log failures. Deleting
 * leaves its changes pending in the context until one of the save calls writes them. Saving comes
 * in two forms: at once on the caller's thread, or queued on the context with a handler for the
 * outcome.
 */
#include "core/services/CoreDataQueries.h"

#include "core/services/CoreDataQuerySupport.h"
#include "log/Log.h"
#include "store/ManagedObject.h"
#include "store/ManagedObjectContext.h"

namespace corvane::coredata {

std::optional<Objects> CoreDataQueries::searchObjectsForEntityWithPredicateSortDescriptorsContext(
    const std::string& entityName, const std::optional<Predicate>& predicate,
    const std::vector<store::SortDescriptor>& sortDescriptors, Context& context) {
    return run(entityName, predicate, sortDescriptors, context);
}

std::optional<Objects> CoreDataQueries::searchObjectsForEntityWithPredicateAndSortKeyAndSortAscendingAndContext(
    const std::string& entityName, const std::optional<Predicate>& predicate, const std::string& sortKey,
    bool ascending, Context& context) {
    std::vector<store::SortDescriptor> sort;
    // An empty key adds no descriptor, and run then returns the objects in the order they were
    // made instead of sorting by a nameless attribute.
    if (!sortKey.empty()) {
        sort.emplace_back(sortKey, ascending);
    }
    return run(entityName, predicate, std::move(sort), context);
}

std::optional<Objects> CoreDataQueries::getObjectsForEntityWithSortKeyAndSortAscendingAndContext(
    const std::string& entityName, const std::string& sortKey, bool ascending, Context& context) {
    return searchObjectsForEntityWithPredicateAndSortKeyAndSortAscendingAndContext(entityName, std::nullopt, sortKey,
                                                                                   ascending, context);
}

Count CoreDataQueries::countForEntityWithPredicateAndContext(const std::string& entityName,
                                                             const std::optional<Predicate>& predicate,
                                                             Context& context) {
    return count(entityName, predicate, context);
}

Count CoreDataQueries::countForEntityAndContext(const std::string& entityName, Context& context) {
    return count(entityName, std::nullopt, context);
}

bool CoreDataQueries::deleteAllObjectsForEntityAndContext(const std::string& entityName, Context& context) {
    auto objects = run(entityName, std::nullopt, {}, context);
    // False means that the fetch failed; an entity without objects gives an empty list and true.
    if (!objects) {
        return false;
    }
    for (auto* object : *objects) {
        // Deleting an earlier object can already have deleted this one through a delete rule, so
        // it is checked again at its turn.
        if (!object->isDeleted()) {
            auto deleted = context.deleteObject(object);
            if (!deleted) {
                // A refused delete is logged and the loop goes on, so true does not prove that
                // every object is gone.
                LOG_ERROR("[CoreData] Cannot delete a %@: %@", entityName, deleted.error().localizedDescription());
            }
        }
    }
    return true;
}

base::Result<void> CoreDataQueries::saveContext(Context* context) {
    // A null context or one without changes counts as a successful save.
    if (!context || !context->hasChanges()) {
        return {};
    }
    auto saved = context->save();
    if (!saved) {
        LOG_ERROR("[CoreData] Save failed: %@", saved.error().localizedDescription());
    }
    return saved;
}

void CoreDataQueries::saveContextWithCompletionHandler(const std::shared_ptr<Context>& context,
                                                       std::function<void(std::optional<base::Error>)> handler) {
    if (!context) {
        return;
    }
    // The queued block holds the context weakly, so a pending save does not keep it alive. If the
    // context is gone when the block runs, nothing is saved and the handler is not called.
    std::weak_ptr<Context> weak = context;
    context->perform([weak, handler = std::move(handler)] {
        auto ctx = weak.lock();
        if (!ctx) {
            return;
        }
        // Stays none when there is nothing to save, so the handler then hears success.
        std::optional<base::Error> error;
        if (ctx->hasChanges()) {
            auto saved = ctx->save();
            if (!saved) {
                LOG_ERROR("[CoreData] Save failed: %@", saved.error().localizedDescription());
                error = saved.error();
            }
        }
        // An empty std::function would throw when called. The handler runs inside the queued
        // block, after the save attempt.
        if (handler) {
            handler(error);
        }
    });
}

} // namespace corvane::coredata
