#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/Result.h"
#include "store/ObjectID.h"
#include "store/Predicate.h"
#include "store/SortDescriptor.h"

namespace store {

// What to fetch: an entity (with its sub-entities), an optional predicate,
// sort descriptors, limit, offset, and for dictionary results the one key path
// whose distinct values are wanted.
class FetchRequest {
public:
    enum class ResultType { Objects, ObjectIDs, Dictionaries, Count };

    explicit FetchRequest(std::string entityName = {}) : m_entityName(std::move(entityName)) {}
    static FetchRequest withEntityName(std::string entityName) { return FetchRequest(std::move(entityName)); }

    const std::string& entityName() const { return m_entityName; }
    void setEntityName(std::string name) { m_entityName = std::move(name); }

    const std::optional<Predicate>& predicate() const { return m_predicate; }
    void setPredicate(std::optional<Predicate> predicate) { m_predicate = std::move(predicate); }
    // Parses `format` with `arguments`; a format that cannot be parsed is an error.
    base::Result<void> setPredicateWithFormat(std::string_view format, std::vector<Value> arguments = {});

    const std::vector<SortDescriptor>& sortDescriptors() const { return m_sort; }
    void setSortDescriptors(std::vector<SortDescriptor> sort) { m_sort = std::move(sort); }

    std::size_t fetchLimit() const { return m_limit; } // 0: no limit
    void setFetchLimit(std::size_t limit) { m_limit = limit; }
    std::size_t fetchOffset() const { return m_offset; }
    void setFetchOffset(std::size_t offset) { m_offset = offset; }
    // A hint only: every result is loaded at once.
    std::size_t fetchBatchSize() const { return m_batchSize; }
    void setFetchBatchSize(std::size_t size) { m_batchSize = size; }
    bool includesSubentities() const { return m_includesSubentities; }
    void setIncludesSubentities(bool flag) { m_includesSubentities = flag; }
    bool includesPendingChanges() const { return m_includesPendingChanges; }
    void setIncludesPendingChanges(bool flag) { m_includesPendingChanges = flag; }

    ResultType resultType() const { return m_resultType; }
    void setResultType(ResultType type) { m_resultType = type; }
    // Dictionary results: the key paths to fetch (this store fetches one) and
    // whether equal values are returned once.
    const std::vector<std::string>& propertiesToFetch() const { return m_properties; }
    void setPropertiesToFetch(std::vector<std::string> keyPaths) { m_properties = std::move(keyPaths); }
    bool returnsDistinctResults() const { return m_distinct; }
    void setReturnsDistinctResults(bool flag) { m_distinct = flag; }

private:
    std::string m_entityName;
    std::optional<Predicate> m_predicate;
    std::vector<SortDescriptor> m_sort;
    std::size_t m_limit = 0;
    std::size_t m_offset = 0;
    std::size_t m_batchSize = 0;
    bool m_includesSubentities = true;
    bool m_includesPendingChanges = true;
    ResultType m_resultType = ResultType::Objects;
    std::vector<std::string> m_properties;
    bool m_distinct = false;
};

inline base::Result<void> FetchRequest::setPredicateWithFormat(std::string_view format, std::vector<Value> arguments) {
    auto p = Predicate::withFormat(format, std::move(arguments));
    if (!p) return p.error();
    m_predicate = std::move(p.value());
    return {};
}

} // namespace store
