#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/Result.h"
#include "store/FetchRequest.h"
#include "store/FetchedRows.h"
#include "store/ManagedObjectModel.h"
#include "store/PersistentStoreCoordinator.h"

struct sqlite3;
struct sqlite3_stmt;

namespace store {

class ReadOnlyRows;

// The values of one row as a context sees them.
struct RowSnapshot {
    ObjectID id;
    const EntityDescription* entity = nullptr;
    ValueSlots values;
    ObjectIDSlots toOne;
};

// One object's state as written by a save. Points into the saving context's
// object, which outlives the save call.
struct ObjectChange {
    ObjectID id;
    const EntityDescription* entity = nullptr;
    const ValueSlots* values = nullptr;
    const ObjectIDSlots* toOne = nullptr;
    // To-manys whose members changed (all of them for inserted objects): the
    // entries [toManyBegin, toManyBegin + toManyCount) of the change set's
    // toManys, so that a change needs no list of its own.
    std::uint32_t toManyBegin = 0;
    std::uint32_t toManyCount = 0;
    // Slots written since the last save; none for inserted objects, which are
    // written whole.
    const std::set<int>* changedAttributes = nullptr;
    const std::set<int>* changedRelationships = nullptr;
};

// Where a fetch puts the rows it reads: its attributes' columns copied into
// blocks of rows of the fetch's own (FetchedRows.h), which the objects that
// hold them read until first written, and its to-one targets into the
// objects, so that a row's values are read once and never copied on the
// way. The engine calls it for each row in the order of the rows, a few rows
// after it read each, with its lock held: it must not call the engine back,
// nor run code of its callers.
class RowReceiver {
public:
    struct Slots {
        const FetchedRow** row = nullptr; // set to the row's values
        ObjectIDSlots* toOne = nullptr;   // sized and filled by the engine
    };
    // Where the row goes; none to skip the row's values (an object already
    // held, or a row the receiver leaves out).
    virtual Slots slotsForRow(ObjectID id, const EntityDescription* entity) = 0;

protected:
    ~RowReceiver() = default;
};

struct ChangeSet {
    using ToMany = std::pair<int, const std::vector<ObjectID>*>; // slot, members
    std::vector<ObjectChange> inserted;
    std::vector<ObjectChange> updated;
    std::vector<ObjectID> deleted;
    std::vector<ToMany> toManys;

    std::span<const ToMany> toManysOf(const ObjectChange& c) const {
        return std::span<const ToMany>(toManys).subspan(c.toManyBegin, c.toManyCount);
    }
};

// SQLite behind the coordinator: schema, metadata, migration, row reads,
// predicate and sort compilation, and atomic saves. All calls are serialised.
class StoreEngine {
public:
    explicit StoreEngine(std::shared_ptr<const ManagedObjectModel> model);
    ~StoreEngine();

    base::Result<void> open(const std::string& path, const StoreOptions& options);
    void close();
    bool isOpen() const;
    const std::string& path() const { return m_path; }
    std::map<std::string, std::string> metadata() const;

    // The one ID of a row (same object everywhere in this process).
    ObjectID idForRow(const EntityDescription* entity, std::int64_t pk);
    ObjectID newTemporaryID(const EntityDescription* entity);

    // A read's SQL and the values bound to it, compiled once: deciding whether
    // the store can answer a fetch and running it are one compilation, which
    // for a long list of keys is most of the fetch's own work.
    struct CompiledRead {
        const EntityDescription* entity = nullptr;
        std::string sql;
        std::vector<Value> binds;
        // Set when every row the read meets is of this one entity: its
        // statement then selects that entity's own columns only, without the
        // entity column (what the other entities of the table hold is none
        // for its rows, and reading it back cost SQLite a tenth of its work).
        const EntityDescription* onlyEntity = nullptr;
    };
    // The fetch's statement, or none when SQL cannot answer the predicate or sort.
    std::optional<CompiledRead> compileFetch(const EntityDescription* entity, const Predicate* predicate,
                                             const std::vector<SortDescriptor>& sort, std::size_t limit,
                                             std::size_t offset, bool includeSubentities) const;
    // The count's statement, or none when SQL cannot answer the predicate.
    std::optional<CompiledRead> compileCount(const EntityDescription* entity, const Predicate* predicate,
                                             bool includeSubentities) const;
    base::Result<void> fetchRows(const CompiledRead& fetch, RowReceiver& receiver);
    // The same rows, their values as read and their to-ones' row numbers,
    // added to `into` with no ID made for them (ReadOnlyRows.h).
    base::Result<void> fetchReadOnlyRows(const CompiledRead& fetch, ReadOnlyRows& into);
    base::Result<std::int64_t> countRows(const CompiledRead& count);

    // Whether SQL can answer the predicate / sort for the entity.
    bool canCompile(const EntityDescription* entity, const Predicate* predicate,
                    const std::vector<SortDescriptor>& sort) const;
    // Rows of the entity (and sub-entities) matching a compilable predicate,
    // handed to the receiver in order.
    base::Result<void> fetchRows(const EntityDescription* entity, const Predicate* predicate,
                                 const std::vector<SortDescriptor>& sort, std::size_t limit, std::size_t offset,
                                 bool includeSubentities, RowReceiver& receiver);
    base::Result<std::int64_t> countRows(const EntityDescription* entity, const Predicate* predicate,
                                         bool includeSubentities);
    // The distinct combinations of the named attributes of the entity's rows
    // matching a compilable predicate, in the order of their first row.
    base::Result<std::vector<std::vector<Value>>> fetchDistinctValues(
        const EntityDescription* entity, const Predicate* predicate,
        const std::vector<const AttributeDescription*>& attributes, bool includeSubentities);
    base::Result<std::optional<RowSnapshot>> rowForID(const ObjectID& id);
    base::Result<std::vector<ObjectID>> relatedIDs(const ObjectID& id, const RelationshipDescription& rel);
    // Writes all changes in one transaction (a savepoint inside an open
    // write transaction); temporary IDs become permanent.
    base::Result<void> save(const ChangeSet& changes);
    // PersistentStoreCoordinator::WriteTransaction's begin and end; the page
    // cache holds at least `cacheKiB` while it is open (a large save's 8 MiB
    // when none is given).
    base::Result<void> beginWriteTransaction(std::optional<std::int64_t> cacheKiB = std::nullopt);
    base::Result<void> endWriteTransaction();

    // The steps of SQLite's plan for a fetch of rows, one text a step
    // (EXPLAIN QUERY PLAN): which index finds them, for the tests.
    base::Result<std::vector<std::string>> fetchPlanForTesting(const EntityDescription* entity,
                                                               const Predicate* predicate, bool includeSubentities);
    // Runs raw SQL (tests of the file's shape).
    base::Result<void> execForTesting(const std::string& sql);
    // How many statements the engine keeps prepared for its reads.
    std::size_t preparedStatementCountForTesting() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    std::string m_path;
};

} // namespace store
