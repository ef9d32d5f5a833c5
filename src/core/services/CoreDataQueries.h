#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Error.h"
#include "base/Result.h"
#include "store/Predicate.h"
#include "store/SortDescriptor.h"
#include "store/Value.h"

namespace store {
class ManagedObject;
class ManagedObjectContext;
} // namespace store

namespace corvane::coredata {

// The generic fetch, count, delete and save operations of the fixed queries,
// and the result types that every query family shares. Every query runs
// synchronously in the context it is given, on that context's queue.
//
// Results: a list (empty when the fetch failed; the failure is logged), an
// optional list where "nothing" is none too, the first match or none, or a
// count that is an error when the count failed.
class CoreDataQueries {
public:
    using Context = store::ManagedObjectContext;
    using Object = store::ManagedObject;
    using Objects = std::vector<Object*>;
    using Count = base::Result<std::size_t>;
    using Dictionaries = std::vector<std::map<std::string, store::Value>>;

    static std::optional<Objects> searchObjectsForEntityWithPredicateSortDescriptorsContext(
        const std::string& entityName, const std::optional<store::Predicate>& predicate,
        const std::vector<store::SortDescriptor>& sortDescriptors, Context& context);
    static std::optional<Objects> searchObjectsForEntityWithPredicateAndSortKeyAndSortAscendingAndContext(
        const std::string& entityName, const std::optional<store::Predicate>& predicate, const std::string& sortKey,
        bool ascending, Context& context);
    static std::optional<Objects> getObjectsForEntityWithSortKeyAndSortAscendingAndContext(
        const std::string& entityName, const std::string& sortKey, bool ascending, Context& context);
    static Count countForEntityWithPredicateAndContext(const std::string& entityName,
                                                       const std::optional<store::Predicate>& predicate,
                                                       Context& context);
    static Count countForEntityAndContext(const std::string& entityName, Context& context);
    // Deletes one by one so that delete rules and change tracking apply; does not save.
    static bool deleteAllObjectsForEntityAndContext(const std::string& entityName, Context& context);
    // Saves at once when there are changes (call on the context's queue).
    static base::Result<void> saveContext(Context* context);
    // Saves later on the context's queue; the handler gets none or the error.
    // With no context nothing happens and the handler is not called.
    static void saveContextWithCompletionHandler(const std::shared_ptr<Context>& context,
                                                 std::function<void(std::optional<base::Error>)> handler);
};

} // namespace corvane::coredata
