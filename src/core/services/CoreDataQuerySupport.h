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
// (namespace coredata). Only their source files include this header.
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

// Fetches; a failed fetch is logged and answers none.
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

std::optional<std::string> text(const Object& object, const std::string& key);
bool flag(const Object& object, const std::string& key, bool fallback = false);
// "<prefix>isIndexed" true, or false or unset.
Predicate indexedFilter(bool indexed, const char* prefix);

} // namespace corvane::coredata
