#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <memory_resource>
#include <new>
#include <string>
#include <utility>

namespace store {

class EntityDescription;
class RecordSlab;

// The identity of one object of the store. Every context that holds the same
// row holds the same ID, so an ID that was temporary becomes permanent in
// place when its object first reaches the file. Cheap to copy (one count in
// the record itself, so an ID is one pointer and a copy touches one line of
// memory); compared by identity. A default ID is null.
class ObjectID {
public:
    struct Record {
        std::atomic<const EntityDescription*> entity{nullptr};
        std::atomic<std::int64_t> pk{0};
        std::atomic<bool> temporary{false};
        // Met by a read since the engine's table last swept (RowIDTable.h);
        // only under the engine's lock.
        bool metSinceSweep = false;
        // The IDs that name this record (the engine's table of rows holds one).
        mutable std::atomic<std::uint32_t> refs{0};
        std::int64_t tempNumber = 0;
        // The slab the record was made in, or none for one made on its own.
        RecordSlab* slab = nullptr;
    };

    ObjectID() = default;
    // Takes a share of the record (none for null).
    explicit ObjectID(Record* rec) noexcept : m_rec(rec) {
        if (m_rec) m_rec->refs.fetch_add(1, std::memory_order_relaxed);
    }
    ObjectID(const ObjectID& o) noexcept : ObjectID(o.m_rec) {}
    ObjectID(ObjectID&& o) noexcept : m_rec(std::exchange(o.m_rec, nullptr)) {}
    ObjectID& operator=(const ObjectID& o) noexcept {
        ObjectID copy(o);
        std::swap(m_rec, copy.m_rec);
        return *this;
    }
    ObjectID& operator=(ObjectID&& o) noexcept {
        ObjectID taken(std::move(o));
        std::swap(m_rec, taken.m_rec);
        return *this;
    }
    ~ObjectID() { release(m_rec); }

    // A new record, named by the returned ID alone.
    static ObjectID make() { return ObjectID(new Record()); }
    // An ID of a stored row in a new record (RecordSlab::take): the record
    // is filled before the ID exists, so before any other thread may see it,
    // without a fenced store per field (a first read of a thousand rows makes
    // a thousand records).
    static ObjectID fill(Record* rec, const EntityDescription* entity, std::int64_t pk) {
        rec->entity.store(entity, std::memory_order_relaxed);
        rec->pk.store(pk, std::memory_order_relaxed);
        rec->refs.store(1, std::memory_order_relaxed);
        return adopt(rec);
    }

    bool isNull() const { return !m_rec; }
    explicit operator bool() const { return m_rec != nullptr; }
    bool isTemporaryID() const { return m_rec && m_rec->temporary.load(); }
    // The row number in the file; 0 while temporary.
    std::int64_t primaryKey() const { return m_rec ? m_rec->pk.load() : 0; }
    // May name a parent entity until the row itself was read.
    const EntityDescription* entity() const { return m_rec ? m_rec->entity.load() : nullptr; }
    // "x-store://<entity>/p<pk>" or "x-store://<entity>/t<n>" while temporary.
    std::string uriRepresentation() const;

    bool operator==(const ObjectID& o) const { return m_rec == o.m_rec; }
    bool operator!=(const ObjectID& o) const { return m_rec != o.m_rec; }
    bool operator<(const ObjectID& o) const { return m_rec < o.m_rec; }
    std::size_t hash() const { return std::hash<const void*>()(m_rec); }

    Record* record() const { return m_rec; }
    // How many IDs name the record (this one too); for the engine's table,
    // which lets go of records no other ID names.
    std::uint32_t shareCount() const { return m_rec ? m_rec->refs.load(std::memory_order_acquire) : 0; }

    // For a holder that keeps the record's share in a word of its own (a
    // Value): the record, its share handed over and this ID left null; and
    // back, the share adopted without a count of its own.
    Record* releaseToHolder() noexcept { return std::exchange(m_rec, nullptr); }
    static ObjectID adopt(Record* rec) noexcept {
        ObjectID id;
        id.m_rec = rec;
        return id;
    }
    static void retain(Record* rec) noexcept {
        if (rec) rec->refs.fetch_add(1, std::memory_order_relaxed);
    }
    static void release(Record* rec) noexcept {
        if (rec && rec->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy(rec);
    }
    // Out of line: only a record's last share gets here.
    static void destroy(Record* rec) noexcept;

private:
    Record* m_rec = nullptr;
};
static_assert(sizeof(ObjectID) == sizeof(void*));

// Records made together by one maker that makes many in a row (an engine's
// table of rows: a first fetch meets a thousand rows at once), in one
// allocation rather than one each. The slab goes with the last of its
// records and its maker's hold, on whichever thread lets go last.
class RecordSlab {
public:
    static constexpr std::uint32_t kRecords = 64;

    static RecordSlab* make() { return new RecordSlab; }
    RecordSlab(const RecordSlab&) = delete;
    RecordSlab& operator=(const RecordSlab&) = delete;

    // Whether every record of the slab is taken.
    bool full() const { return m_taken == kRecords; }
    // A new record of this slab, which is not full. Its maker's alone (under
    // the maker's own lock).
    ObjectID::Record* take() {
        auto* rec = ::new (m_storage + std::size_t(m_taken++) * sizeof(ObjectID::Record)) ObjectID::Record();
        rec->slab = this;
        return rec;
    }
    // The maker lets go: of the records it did not take, and of its hold.
    void leave() noexcept { drop(kRecords - m_taken + 1); }

    static void destroy(ObjectID::Record* rec) noexcept {
        RecordSlab* slab = rec->slab;
        rec->~Record();
        slab->drop(1);
    }

private:
    RecordSlab() = default;
    ~RecordSlab() = default;
    void drop(std::uint32_t n) noexcept {
        if (m_live.fetch_sub(n, std::memory_order_acq_rel) == n) delete this;
    }

    std::atomic<std::uint32_t> m_live{kRecords + 1}; // every record, and the maker
    std::uint32_t m_taken = 0;
    alignas(ObjectID::Record) unsigned char m_storage[kRecords * sizeof(ObjectID::Record)];
};

// The order objects were made in: stored rows by row number, then unsaved
// objects in the order they were inserted. A fetch without sort descriptors
// promises no order (SQLite hands rows back in whatever order its plan meets
// them), so a caller that wants the oldest or newest match, or a list in the
// order it was made, sorts with this.
inline bool madeBefore(const ObjectID& a, const ObjectID& b) {
    if (a.isTemporaryID() != b.isTemporaryID()) return !a.isTemporaryID();
    if (a.isTemporaryID()) return a.record()->tempNumber < b.record()->tempNumber;
    return a.primaryKey() < b.primaryKey();
}

// An object's to-one targets, one per relationship slot (see ValueSlots).
using ObjectIDSlots = std::pmr::vector<ObjectID>;

struct ObjectIDHash {
    std::size_t operator()(const ObjectID& id) const { return id.hash(); }
};

} // namespace store
