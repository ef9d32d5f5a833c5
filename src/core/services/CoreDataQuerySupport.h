#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/services/CoreDataQueries.h"
#include "store/Predicate.h"
#include "store/SortDescriptor.h"
#include "store/Value.h"

// The building blocks of the fixed queries, shared by the query families
// (namespace coredata) that live beside their entities in the subsystems'
// model libraries. Only their source files include this header.
namespace corvane::coredata {

using Objects = CoreDataQueries::Objects;
using Object = CoreDataQueries::Object;
using Context = CoreDataQueries::Context;
using Count = CoreDataQueries::Count;
using Dictionaries = CoreDataQueries::Dictionaries;
using store::Predicate;
using store::Value;

// The "nil" of a predicate argument.
inline const Value kNone{};

// The fixed format texts are the system's own; one that the parser refuses
// is a programming error, logged loudly, and the query then matches nothing.
std::optional<Predicate> parse(std::string_view format, std::vector<Value> arguments = {});
Predicate must(std::string_view format, std::vector<Value> arguments = {});
Predicate andOf(std::initializer_list<Predicate> parts);

// Fetches; a failed fetch is logged and answers none. Without a sort the
// matches come in the order they were made, so `first` is the oldest.
std::optional<Objects> run(const std::string& entity, const std::optional<Predicate>& predicate,
                           std::vector<store::SortDescriptor> sort, Context& context, std::size_t batch = 0);
// The matches, or an empty list when the fetch failed.
Objects list(const std::string& entity, const std::optional<Predicate>& predicate, Context& context,
             const std::string& sortKey = {}, bool ascending = true, std::size_t batch = 0);
// The matches, or none when there are none or the fetch failed.
std::optional<Objects> listOrNone(const std::string& entity, const std::optional<Predicate>& predicate,
                                  Context& context);
Object* first(const std::string& entity, const std::optional<Predicate>& predicate, Context& context);
// A count, or the error when counting failed (logged).
Count count(const std::string& entity, const std::optional<Predicate>& predicate, Context& context);
// The distinct values of one key path among the matches, as dictionaries.
Dictionaries distinct(const std::string& entity, const Predicate& predicate, const std::string& keyPath,
                      Context& context);

// An object as a predicate argument. Taking a reference (not a pointer, which
// would also convert to the Boolean argument) means an entity class that is
// only declared cannot be passed by mistake.
inline Value objectValue(const Object& object) { return Value(&object); }

// Typed answers. A fetch answers the objects the model made for the entity;
// the model gives each entity its class, so every object is of the query's
// class. One that is not (a model that declares the entity with another
// class, or a fetch through a parent entity that answers a sibling's
// objects) is left out and logged, rather than handed to a caller that
// could not use it.
void reportObjectOfAnotherClass(const std::string& entity, const Object& object);

template <class T>
std::vector<T*> typed(const Objects& objects, const std::string& entity) {
    std::vector<T*> out;
    out.reserve(objects.size());
    for (auto* object : objects) {
        if (auto* t = dynamic_cast<T*>(object)) {
            out.push_back(t);
        } else if (object) {
            reportObjectOfAnotherClass(entity, *object);
        }
    }
    return out;
}

// list, listOrNone and first over the entity of class T (T::kEntityName).
template <class T>
std::vector<T*> listOf(const std::optional<Predicate>& predicate, Context& context, const std::string& sortKey = {},
                       bool ascending = true, std::size_t batch = 0) {
    return typed<T>(list(T::kEntityName, predicate, context, sortKey, ascending, batch), T::kEntityName);
}

template <class T>
std::optional<std::vector<T*>> listOrNoneOf(const std::optional<Predicate>& predicate, Context& context) {
    auto objects = listOrNone(T::kEntityName, predicate, context);
    if (!objects) {
        return std::nullopt;
    }
    auto out = typed<T>(*objects, T::kEntityName);
    if (out.empty()) {
        return std::nullopt;
    }
    return out;
}

// The first match of class T, or none.
template <class T>
T* firstOf(const std::optional<Predicate>& predicate, Context& context) {
    auto objects = run(T::kEntityName, predicate, {}, context);
    if (!objects) {
        return nullptr;
    }
    auto out = typed<T>(*objects, T::kEntityName);
    return out.empty() ? nullptr : out.front();
}

std::optional<std::string> text(const Object& object, const std::string& key);
bool flag(const Object& object, const std::string& key, bool fallback = false);
// "<prefix>isIndexed" true, or false or unset.
Predicate indexedFilter(bool indexed, const char* prefix);

} // namespace corvane::coredata
