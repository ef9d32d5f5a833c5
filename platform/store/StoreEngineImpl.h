#pragma once

// The engine's state behind StoreEngine, shared by its files: the connection
// and its statement caches (StoreEngine.cpp), schema and metadata
// (StoreSchema.cpp), migration (StoreMigration.cpp) and saves (StoreSave.cpp).
#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/RowIDTable.h"
#include "store/StoreEngine.h"
#include "store/StoreSql.h"

namespace store {

struct StoreEngine::Impl {
    std::shared_ptr<const ManagedObjectModel> model;
    // Taken once by each public call of StoreEngine; the Impl functions below
    // assume it held and never take it (nor call StoreEngine's public calls).
    mutable std::mutex mutex;
    sqlite3* db = nullptr;
    bool emptyReadOnly = false;
    bool readOnly = false;
    std::map<std::string, sqlite3_stmt*> statements;
    std::unordered_map<const EntityDescription*, RowIDTable> ids; // by root entity
    std::int64_t nextTemp = 1;
    std::map<std::string, std::string> metadata;
    std::map<int, const EntityDescription*> storedEntityIDs;
    // Row writers, one per entity and kind, kept apart from the statement
    // cache so that a save can hold them across many rows.
    std::unordered_map<const EntityDescription*, sqlite3_stmt*> insertStatements, updateStatements;
    // Inserts of several rows of one entity in one statement, with how many rows each takes.
    std::unordered_map<const EntityDescription*, std::pair<int, sqlite3_stmt*>> batchInsertStatements;
    // The read of one row by its key, one per root entity: faulting an
    // object in reads a row at a time, and building and looking up the
    // statement's text cost more than the read.
    std::unordered_map<const EntityDescription*, sqlite3_stmt*> rowByIDStatements;
    std::map<const EntityDescription*, std::map<std::string, int>> colCache;
    // How each column of an entity's rows is read, found once per entity and
    // kind of statement: a fetch reads every value of every row, and looking
    // each column up by name took a fifth of a fetch; one pass over the
    // columns a row has, each read as its kind is, is all a row costs.
    enum class ColumnRead : std::uint8_t { Integer, Flag, Real, Date, Text, Bytes };
    struct ValueColumn {
        int column = 0;         // in the statement's select list
        std::uint32_t slot = 0; // the attribute's
        ColumnRead read = ColumnRead::Integer;
        AttributeType type = AttributeType::Int64;
    };
    struct ToOneColumn {
        int column = 0;
        std::uint32_t slot = 0; // the relationship's
        // The table of IDs of the targets (the entries of `ids` stay where
        // they are), so that no row looks it up by entity.
        RowIDTable* table = nullptr;
        const EntityDescription* destination = nullptr;
    };
    struct RowLayout {
        // Held in the row itself: numbers, flags, dates; the integers first
        // (finishLayout), which a fetch reads without asking each its kind.
        std::vector<ValueColumn> numbers;
        std::vector<ValueColumn> texts;   // texts and bytes, copied beside the numbers
        std::vector<ToOneColumn> toOnes;
        std::vector<std::int32_t> bySlot; // by relationship slot: the place in toOnes, or -1
        std::uint32_t attributeCount = 0;    // every one in numbers or texts
        std::uint32_t relationshipCount = 0; // to-manys too, whose slots stay empty
        std::uint32_t textCount = 0, toOneCount = 0;
        std::uint32_t integerCount = 0; // the first of numbers, read as integers
        std::uint32_t numberCount = 0;
        // Every relationship slot is a to-one, toOnes[i] read into slot i (no
        // to-many among them): the slots are made without bySlot.
        bool toOnesFillSlots = false;
    };
    std::unordered_map<const EntityDescription*, RowLayout> rowLayouts;
    // The same for the statements of reads whose rows are all of one
    // entity, which select its columns only (compactSelectList).
    std::unordered_map<const EntityDescription*, RowLayout> compactLayouts;
    // A fetched row's texts and bytes as SQLite holds them, until they are
    // copied into the row's block (readStored): by place in RowLayout::texts.
    struct ColumnBytes {
        const char* bytes = nullptr; // null for none
        std::uint32_t size = 0;
    };
    std::vector<ColumnBytes> rowTexts;
    // A row's to-one key as read, by place in RowLayout::toOnes.
    struct ToOneKey {
        std::int64_t key = 0;
        bool present = false;
    };
    // The IDs of the to-one targets one read met last, so that a target
    // many rows name (the folder of a thousand documents) is looked up and
    // checked once. Exactly what internIn gives: an entry holds only while
    // its table was given no record since (what the table holds for a
    // number, and its sweeps, change only then), and its ID keeps its record
    // alive meanwhile.
    //
    // The shares handed out for a target named again are taken from its
    // record several at a time, each batch twice the one before: a share
    // taken or dropped is a locked add, and a thousand rows naming ten
    // folders took a thousand of them. Each ID handed out carries a share
    // counted already; the shares taken and not handed out go back when the
    // entry is given another target or the cache ends, while the entry's
    // own ID still holds its record.
    class TargetCache {
        struct Entry;

    public:
        TargetCache() = default;
        TargetCache(const TargetCache&) = delete;
        TargetCache& operator=(const TargetCache&) = delete;
        ~TargetCache() {
            for (Entry& e : m_entries) e.giveBack();
        }

        // In line as far as a target met again, the common case.
        [[gnu::always_inline]] ObjectID idFor(RowIDTable& table, const EntityDescription* entity, std::int64_t pk) {
            Entry& e = m_entries[(std::uint64_t(pk) ^ (reinterpret_cast<std::uintptr_t>(&table) >> 6)) & (kEntries - 1)];
            if (e.table == &table && e.pk == pk && e.entity == entity && e.puts == table.puts()) return e.handOut();
            return enter(e, table, entity, pk);
        }

    private:
        static constexpr std::size_t kEntries = 16;
        static constexpr std::uint32_t kLargestBatch = 64;
        struct Entry {
            const RowIDTable* table = nullptr;
            const EntityDescription* entity = nullptr;
            std::int64_t pk = 0;
            std::uint64_t puts = 0;
            ObjectID id;
            std::uint32_t prepaid = 0;   // shares of id's record taken and not yet handed out
            std::uint32_t nextBatch = 1; // how many the next batch takes

            [[gnu::always_inline]] ObjectID handOut() {
                if (!id) return ObjectID();
                if (!prepaid) {
                    ObjectID::retainShares(id.record(), nextBatch);
                    prepaid = nextBatch;
                    nextBatch = std::min(2 * nextBatch, kLargestBatch);
                }
                --prepaid;
                return ObjectID::adopt(id.record());
            }
            void giveBack() noexcept {
                if (prepaid) ObjectID::releaseShares(id.record(), std::exchange(prepaid, 0));
            }
        };
        std::array<Entry, kEntries> m_entries;

        // The entry given the target, its batch of shares started anew.
        [[gnu::noinline]] static ObjectID enter(Entry& e, RowIDTable& table, const EntityDescription* entity,
                                                std::int64_t pk) {
            ObjectID id = internIn(table, entity, pk);
            e.giveBack();
            e.table = &table;
            e.entity = entity;
            e.pk = pk;
            e.puts = table.puts();
            e.nextBatch = 1;
            e.id = id;
            return id;
        }
    };
    // A fetched row read and not yet handed to the receiver (fetchRows).
    struct InFlightRow {
        std::int64_t pk = 0;
        ObjectID* place = nullptr; // in the table's pages, when the row has one
        const EntityDescription* entity = nullptr;
        const RowLayout* layout = nullptr;
        const FetchedRow* row = nullptr;
        // The row's to-one keys: in fewKeys, or in moreKeys for more.
        static constexpr std::uint32_t kFewKeys = 4;
        std::array<ToOneKey, kFewKeys> fewKeys;
        std::vector<ToOneKey> moreKeys;

        // Room for the keys of a row of the layout.
        ToOneKey* keysFor(const RowLayout& layout) {
            if (layout.toOneCount <= kFewKeys) return fewKeys.data();
            if (moreKeys.size() < layout.toOneCount) moreKeys.resize(layout.toOneCount);
            return moreKeys.data();
        }
        const ToOneKey* keys() const { return layout->toOneCount <= kFewKeys ? fewKeys.data() : moreKeys.data(); }
    };
    static_assert(sizeof(InFlightRow) == 128 || sizeof(void*) != 8, "a row of the ring is found by a shift");
    // Gives the row's object its row and to-one targets, or lets the row go
    // when the receiver takes none (also when it throws).
    static void handOver(const InFlightRow& row, RowIDTable& table, RowReceiver& receiver, TargetCache& targets);
    // The same for rows [handed, read) of a ring of `ringSize`, in the order read.
    static void handOverRest(InFlightRow* ring, std::size_t ringSize, std::size_t handed, std::size_t read,
                             RowIDTable& table, RowReceiver& receiver, TargetCache& targets);
    // Lets go of the rows [handed, read) of the ring, never handed over (a
    // receiver or a read threw).
    static void releaseRows(InFlightRow* ring, std::size_t ringSize, std::size_t handed, std::size_t read);
    // A write transaction held open across saves (StoreSave.cpp), and the
    // page cache size to restore when it ends.
    bool inWriteTransaction = false;
    std::optional<std::int64_t> cacheBeforeWriteTransaction;

    ~Impl() { closeDb(); }

    // ---- connection (StoreEngine.cpp) ----
    void closeDb();
    base::Error sqlError(const std::string& what) const;
    base::Result<void> exec(const std::string& sql);
    base::Result<sqlite3_stmt*> prepare(const std::string& sql);
    // `keep` says the value outlives the statement's next step, so SQLite may
    // read text and bytes in place instead of copying them. A list (an IN
    // list, ValueListTable.h) is always read in place: it must outlive the
    // statement's steps until its bindings are cleared.
    static void bind(sqlite3_stmt* st, int i, const Value& v, bool keep = false);
    static Value column(sqlite3_stmt* st, int i, AttributeType type);
    ObjectID intern(const EntityDescription* entity, std::int64_t pk);
    // The same, in the table of the entity's root, for callers that find it
    // once for many rows. A row met before as itself is the common case, and
    // is answered here; the rest (none yet, an entity learned, a number
    // reused) by internKnownOrNew.
    static ObjectID internIn(RowIDTable& table, const EntityDescription* entity, std::int64_t pk) {
        if (ObjectID* known = table.find(pk); known && *known && known->record()->entity.load() == entity) {
            RowIDTable::met(*known);
            return *known;
        }
        return internKnownOrNew(table, entity, pk);
    }
    // The same, given the row's place in its page (RowIDTable::placeFor)
    // found earlier, or null to look it up: a row met for the first time
    // (every row of the first fetch after the file is opened) gets its
    // record there without looking for its place again.
    [[gnu::always_inline]] static ObjectID internAt(RowIDTable& table, ObjectID* place, const EntityDescription* entity,
                                                    std::int64_t pk) {
        if (!place) return internIn(table, entity, pk);
        if (!*place) return table.makeAt(place, entity, pk);
        if (ObjectID::Record* rec = place->record(); rec->entity.load() == entity) {
            RowIDTable::met(*place);
            // The share taken here, in line: the copy's call, out of line in
            // a fetch's loop, cost more than its count.
            ObjectID::retainShares(rec, 1);
            return ObjectID::adopt(rec);
        }
        return internKnownOrNew(table, entity, pk);
    }
    static ObjectID internKnownOrNew(RowIDTable& table, const EntityDescription* entity, std::int64_t pk);
    const EntityDescription* entityForStored(int z_ent) const;
    std::string selectList(const EntityDescription* root, const std::string& alias) const;
    // The row number, then the entity's attributes and to-ones in the order
    // of their slots, where each stands given in `layout` when one is given.
    std::string compactSelectList(const EntityDescription* entity, const std::string& alias, RowLayout* layout) const;
    const RowLayout& compactLayout(const EntityDescription* entity);
    // A layout of no columns yet, and its columns added in the order of the select list.
    static void startLayout(RowLayout& layout, const EntityDescription* entity);
    static void addColumn(RowLayout& layout, const AttributeDescription& attribute, int column);
    static void addColumn(RowLayout& layout, const RelationshipDescription& toOne, int column, RowIDTable* targets);
    // What a layout knows of its columns once they are all added.
    static void finishLayout(RowLayout& layout);
    // The one entity of every row of a fetch of the entity, when there is one.
    static const EntityDescription* onlyEntityOf(const EntityDescription* entity, bool subs) {
        return !subs || entity->subentities().empty() ? entity : nullptr;
    }
    // Reads one row of a root table's select list into a snapshot.
    RowSnapshot readRow(sqlite3_stmt* st, const EntityDescription* root);
    // The exact entity of the current row of a root table's select list.
    const EntityDescription* rowEntity(sqlite3_stmt* st, const EntityDescription* root) const;
    // Reads the values of the current row (laid out as given) into an
    // object's slots, interning its to-one targets.
    void readValues(sqlite3_stmt* st, const RowLayout& layout, ValueSlots& values, ObjectIDSlots& toOne);
    // The same into a row of a fetch's block, texts and bytes copied beside
    // the numbers; its to-one targets' row numbers into `toOneKeys` (room
    // for the layout's toOneCount), interned only for the rows whose objects
    // are made (internToOnes).
    // `texts` has room for the layout's textCount (the first is not kept there).
    static std::size_t bytesOf(sqlite3_stmt* st, const ValueColumn& column, ColumnBytes& bytes);
    static char* placeBytes(const ValueColumn& column, const ColumnBytes& bytes, StoredValue* values, char* next);
    static const FetchedRow* readStored(sqlite3_stmt* st, const RowLayout& layout, FetchedRowWriter& writer,
                                        ColumnBytes* texts, ToOneKey* toOneKeys);
    // The keys of a row's to-one targets, by place in the layout's toOnes.
    static void readToOneKeys(sqlite3_stmt* st, const RowLayout& layout, ToOneKey* toOneKeys);
    // An object's to-one slots, sized and filled from the keys read; through
    // the read's cache of targets when there is one.
    static void internToOnes(const RowLayout& layout, const ToOneKey* toOneKeys, ObjectIDSlots& toOne,
                             TargetCache* cache);
    const std::map<std::string, int>& columnCache(const EntityDescription* root);
    const RowLayout& rowLayout(const EntityDescription* entity);
    // The rows of the entity (and its sub-entities) in its root's table;
    // `predicate` is the rest of the WHERE clause, whose index the filter
    // leaves to the planner when it finds the rows (narrowsByIndex).
    std::string entityFilter(const EntityDescription* entity, bool subs, const std::string& alias,
                             const Predicate* predicate) const;
    // The SELECT of a fetch of rows and the values bound to it.
    base::Result<std::string> fetchStatement(const EntityDescription* entity, const Predicate* predicate,
                                             const std::vector<SortDescriptor>& sort, std::size_t limit,
                                             std::size_t offset, bool subs, std::vector<Value>& binds) const;

    // ---- schema and metadata (StoreSchema.cpp) ----
    // Columns of one root table: name -> SQL type, in a stable order.
    std::vector<std::pair<std::string, std::string>> columnsOf(const EntityDescription* root) const;
    std::vector<std::string> schemaStatements() const;
    std::vector<std::string> indexStatements() const;
    std::map<std::string, std::string> modelMetadata() const;
    base::Result<void> writeMetadata();
    static base::Result<std::map<std::string, std::string>> readMetadata(sqlite3* db);
    std::set<std::string> existingColumns(const std::string& table);
    std::vector<std::string> tablesLike(const std::string& prefix, const char* type = "table");
    // The INSERT or UPDATE of whole rows of one entity, prepared once.
    base::Result<sqlite3_stmt*> rowWriter(const EntityDescription* entity, bool insert);
    // The INSERT of several whole rows of one entity at once, prepared once;
    // how many rows it takes is returned beside it (below 2: no such statement).
    base::Result<std::pair<int, sqlite3_stmt*>> batchRowWriter(const EntityDescription* entity);

    // ---- migration (StoreMigration.cpp) ----
    base::Result<void> migrate(const std::map<std::string, std::string>& old, const StoreOptions& options);
    base::Result<void> migrateTables(const std::map<std::string, std::string>& old);
    base::Result<void> renumberEntities(const std::map<std::string, std::string>& old);
    base::Result<void> convertAttributeTypes(const std::map<std::string, std::string>& old, const StoreOptions& options);
    static int oldEntityID(const std::map<std::string, std::string>& old, const std::string& name);

    // ---- saves (StoreSave.cpp) ----
    // Gives inserted objects their row numbers; the objects numbered are
    // listed (by position in changes.inserted) so that a failed save can
    // take the numbers back.
    base::Result<void> assignPermanentIDs(const ChangeSet& changes, std::vector<std::uint32_t>& assigned);
    base::Result<void> writeRows(const ChangeSet& changes);
    base::Result<void> writeToManys(const ChangeSet& changes, const ObjectChange& change);
    base::Result<void> deleteRows(const std::vector<ObjectID>& deleted);
    // Raises the page cache to at least `kib` for a large write; the size
    // before, when it was raised.
    std::optional<std::int64_t> raiseCacheForLargeWrite(std::int64_t kib);
    void restoreCache(const std::optional<std::int64_t>& size);
};

} // namespace store
