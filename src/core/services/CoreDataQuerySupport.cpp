/*
 * Turns an entity name, an optional predicate and a sort into store requests, and store failures
 * into logged, simpler answers. Fetches that return managed objects go through run, which settles
 * their order; the wrappers around it differ in how they report failure and emptiness. Counts and
 * distinct values build their own requests. Predicates are made from format texts by parse, with
 * must for callers that need a usable predicate in any case.
 */
#include "core/services/CoreDataQuerySupport.h"

#include <algorithm>

#include "log/Log.h"
#include "store/EntityDescription.h"
#include "store/FetchRequest.h"
#include "store/ManagedObject.h"
#include "store/ManagedObjectContext.h"

namespace corvane::coredata {

std::optional<Predicate> parse(std::string_view format, std::vector<Value> arguments) {
    auto p = Predicate::withFormat(format, std::move(arguments));
    if (!p) {
        LOG_ERROR("[CoreData] Predicate \"%@\" cannot be parsed: %@", std::string(format),
                  p.error().localizedDescription());
        return std::nullopt;
    }
    return std::move(p.value());
}

// A format that fails to parse becomes the false predicate, so the query matches nothing. Passing
// none on instead would drop the filter and match every object of the entity.
Predicate must(std::string_view format, std::vector<Value> arguments) {
    auto p = parse(format, std::move(arguments));
    return p ? *p : Predicate::falsePredicate();
}

Predicate andOf(std::initializer_list<Predicate> parts) {
    return Predicate::andPredicate(std::vector<Predicate>(parts));
}

std::optional<Objects> run(const std::string& entity, const std::optional<Predicate>& predicate,
                           std::vector<store::SortDescriptor> sort, Context& context, std::size_t batch) {
    store::FetchRequest request(entity);
    if (predicate) {
        request.setPredicate(*predicate);
    }
    // Noted before the sort is moved into the request, because the vector's content can no longer
    // be relied on after that.
    const bool rowOrder = sort.empty();
    if (!rowOrder) {
        request.setSortDescriptors(std::move(sort));
    }
    // Zero leaves the request's own batch size untouched.
    if (batch) {
        request.setFetchBatchSize(batch);
    }
    auto result = context.executeFetchRequest(request);
    if (!result) {
        LOG_ERROR("[CoreData] Fetch of %@ failed: %@", entity, result.error().localizedDescription());
        return std::nullopt;
    }
    // Reordering is limited to requests without a sort; doing it always would undo the order the
    // caller asked for.
    if (rowOrder) {
        // The store orders only what is asked to be ordered; the first of
        // these matches is the oldest, as the queries have always answered.
        std::sort(result->begin(), result->end(),
                  [](const Object* a, const Object* b) { return store::madeBefore(a->objectID(), b->objectID()); });
    }
    return std::move(result.value());
}

Objects list(const std::string& entity, const std::optional<Predicate>& predicate, Context& context,
             const std::string& sortKey, bool ascending, std::size_t batch) {
    std::vector<store::SortDescriptor> sort;
    if (!sortKey.empty()) {
        sort.emplace_back(sortKey, ascending);
    }
    // A failed fetch and one without matches look the same to the caller here; run has already
    // logged the failure.
    return run(entity, predicate, std::move(sort), context, batch).value_or(Objects{});
}

std::optional<Objects> listOrNone(const std::string& entity, const std::optional<Predicate>& predicate,
                                  Context& context) {
    auto result = run(entity, predicate, {}, context);
    if (!result || result->empty()) {
        return std::nullopt;
    }
    return result;
}

// Fetches all matches and takes the front one after run has ordered them. A fetch limit would be
// applied before that ordering and could pick an object that is not the oldest.
Object* first(const std::string& entity, const std::optional<Predicate>& predicate, Context& context) {
    auto result = run(entity, predicate, {}, context);
    return result && !result->empty() ? result->front() : nullptr;
}

Count count(const std::string& entity, const std::optional<Predicate>& predicate, Context& context) {
    store::FetchRequest request(entity);
    request.setResultType(store::FetchRequest::ResultType::Count);
    if (predicate) {
        request.setPredicate(*predicate);
    }
    auto result = context.countForFetchRequest(request);
    // The error is logged and still returned, so a failed count cannot be mistaken for zero.
    if (!result) {
        LOG_ERROR("[CoreData] Count of %@ failed: %@", entity, result.error().localizedDescription());
    }
    return result;
}

Dictionaries distinct(const std::string& entity, const Predicate& predicate, const std::string& keyPath,
                      Context& context) {
    store::FetchRequest request(entity);
    request.setPredicate(predicate);
    request.setResultType(store::FetchRequest::ResultType::Dictionaries);
    // With one property fetched, distinctness applies to that value alone: three matches holding
    // A, A and B give two dictionaries.
    request.setPropertiesToFetch({keyPath});
    request.setReturnsDistinctResults(true);
    auto result = context.executeDictionaryFetch(request);
    if (!result) {
        LOG_ERROR("[CoreData] Distinct fetch of %@.%@ failed: %@", entity, keyPath,
                  result.error().localizedDescription());
        return {};
    }
    return std::move(result.value());
}

void reportObjectOfAnotherClass(const std::string& entity, const Object& object) {
    // An object without an entity description is reported with "?" as its name.
    LOG_ERROR("[CoreData] A fetch of %@ answered an object of entity %@ that is not of the query's class; it is "
              "left out",
              entity, object.entity() ? object.entity()->name() : std::string("?"));
}

std::optional<std::string> text(const Object& object, const std::string& key) { return object.get<std::string>(key); }

// The fallback answers for an unset attribute; a stored false is returned as false even when the
// fallback is true.
bool flag(const Object& object, const std::string& key, bool fallback) {
    return object.get<bool>(key).value_or(fallback);
}

Predicate indexedFilter(bool indexed, const char* prefix) {
    // The prefix must bring its own dot: "document." gives the key path "document.isIndexed", and
    // an empty prefix tests the entity itself.
    std::string key = std::string(prefix) + "isIndexed";
    if (indexed) {
        return must("(" + key + "==%@)", {true});
    }
    // An unset flag is not equal to false in a predicate, so it needs a test of its own to count
    // as not indexed.
    return must("(" + key + "==%@) || (" + key + "==%@)", {false, kNone});
}

} // namespace corvane::coredata
