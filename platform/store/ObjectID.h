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
    // a thousand records). `shares` counts the returned ID and the IDs its
    // maker adopts besides (ObjectID::adopt) before letting the record out.
    static ObjectID fill(Record* rec, const EntityDescription* entity, std::int64_t pk, std::uint32_t shares = 1) {
        rec->entity.store(entity, std::memory_order_relaxed);
        rec->pk.store(pk, std::memory_order_relaxed);
        rec->refs.store(shares, std::memory_order_relaxed);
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
    // Takes or lets go of `n` shares of a record at once: one locked add for
    // many holders, each of whom then adopts one.
    static void retainShares(Record* rec, std::uint32_t n) noexcept { rec->refs.fetch_add(n, std::memory_order_relaxed); }
    static void releaseShares(Record* rec, std::uint32_t n) noexcept {
        if (rec->refs.fetch_sub(n, std::memory_order_acq_rel) == n) destroy(rec);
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

// An object's to-one targets, one per relationship slot (see ValueSlots): a
// vector of IDs that may start in room its holder gives it. A context makes
// each of its objects with room for its entity's slots in the object's own
// block, so that a fetch of a thousand rows makes no block of slots per row
// and the context's end frees none. Beyond that room, or without one, the
// slots are taken from the memory resource given (none: the general
// allocator). Copies and moves act as a std::pmr::vector's: a copy made
// anew takes the general allocator, an assignment keeps the target's memory,
// and storage is handed over only between equal memories.
class ObjectIDSlots {
public:
    using value_type = ObjectID;
    using iterator = ObjectID*;
    using const_iterator = const ObjectID*;

    ObjectIDSlots() noexcept = default;
    explicit ObjectIDSlots(std::pmr::memory_resource* memory) noexcept : m_memory(memory) {}
    // Starts in `room`, uninitialised memory for `capacity` IDs that its
    // holder owns and that outlives the slots.
    ObjectIDSlots(std::pmr::memory_resource* memory, ObjectID* room, std::uint32_t capacity) noexcept
        : m_data(room), m_capacity(capacity), m_borrowed(true), m_memory(memory) {}
    ObjectIDSlots(const ObjectIDSlots& o) { append(o.begin(), o.end()); }
    // Hands the storage over, unless the other's is borrowed room, which
    // stays with its holder: its IDs are then moved into storage of the
    // same memory.
    ObjectIDSlots(ObjectIDSlots&& o) noexcept : m_memory(o.m_memory) {
        if (!o.m_borrowed) {
            m_data = std::exchange(o.m_data, nullptr);
            m_size = std::exchange(o.m_size, 0);
            m_capacity = o.m_capacity;
            o.m_capacity = 0;
            return;
        }
        takeElements(o);
    }
    ObjectIDSlots& operator=(const ObjectIDSlots& o) {
        if (this != &o) {
            clear();
            append(o.begin(), o.end());
        }
        return *this;
    }
    ObjectIDSlots& operator=(ObjectIDSlots&& o) {
        if (this == &o) return *this;
        if (!o.m_borrowed && o.m_memory == m_memory) {
            clear();
            freeStorage();
            m_data = std::exchange(o.m_data, nullptr);
            m_size = std::exchange(o.m_size, 0);
            m_capacity = o.m_capacity;
            o.m_capacity = 0;
            m_borrowed = false;
            return *this;
        }
        clear();
        takeElements(o);
        return *this;
    }
    ~ObjectIDSlots() {
        clear();
        freeStorage();
    }

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    std::size_t capacity() const { return m_capacity; }
    ObjectID* data() { return m_data; }
    const ObjectID* data() const { return m_data; }
    ObjectID& operator[](std::size_t i) { return m_data[i]; }
    const ObjectID& operator[](std::size_t i) const { return m_data[i]; }
    iterator begin() { return m_data; }
    iterator end() { return m_data + m_size; }
    const_iterator begin() const { return m_data; }
    const_iterator end() const { return m_data + m_size; }

    // In line as far as an empty row of slots (a fetch fills its objects'
    // from empty ones).
    void clear() noexcept {
        if (m_size) destroyAll();
    }
    void reserve(std::size_t n) {
        if (n > m_capacity) grow(n);
    }
    // Null IDs added up to n, or the last ones dropped.
    void resize(std::size_t n) {
        reserve(n);
        while (m_size > n) m_data[--m_size].~ObjectID();
        while (m_size < n) ::new (m_data + m_size++) ObjectID();
    }
    ObjectID& emplace_back() {
        if (m_size == m_capacity) grow(nextCapacity());
        return *::new (m_data + m_size++) ObjectID();
    }
    void push_back(ObjectID&& id) {
        if (m_size == m_capacity) grow(nextCapacity());
        ::new (m_data + m_size++) ObjectID(std::move(id));
    }
    void push_back(const ObjectID& id) {
        if (m_size == m_capacity) {
            ObjectID copy(id); // it may be one of these slots
            grow(nextCapacity());
            ::new (m_data + m_size++) ObjectID(std::move(copy));
            return;
        }
        ::new (m_data + m_size++) ObjectID(id);
    }

private:
    std::size_t nextCapacity() const { return m_capacity ? 2 * std::size_t(m_capacity) : 4; }
    ObjectID* allocate(std::size_t n) {
        const std::size_t bytes = n * sizeof(ObjectID);
        return static_cast<ObjectID*>(m_memory ? m_memory->allocate(bytes, alignof(ObjectID)) : ::operator new(bytes));
    }
    void destroyAll() noexcept {
        for (std::uint32_t i = m_size; i > 0; --i) m_data[i - 1].~ObjectID();
        m_size = 0;
    }
    void freeStorage() noexcept {
        if (m_borrowed || !m_data) return;
        freeOwned();
    }
    void freeOwned() noexcept {
        const std::size_t bytes = std::size_t(m_capacity) * sizeof(ObjectID);
        if (m_memory) m_memory->deallocate(m_data, bytes, alignof(ObjectID));
        else ::operator delete(m_data, bytes);
    }
    // IDs move without a count taken or dropped.
    static void relocate(ObjectID* to, ObjectID* from, std::uint32_t n) noexcept {
        for (std::uint32_t i = 0; i < n; ++i) {
            ::new (to + i) ObjectID(std::move(from[i]));
            from[i].~ObjectID();
        }
    }
    void grow(std::size_t n) {
        if (n >= (std::size_t(1) << 31)) throw std::bad_alloc();
        ObjectID* bigger = allocate(n);
        relocate(bigger, m_data, m_size);
        freeStorage();
        m_data = bigger;
        m_capacity = std::uint32_t(n);
        m_borrowed = false;
    }
    template <class It> void append(It first, It last) {
        reserve(m_size + std::size_t(last - first));
        for (; first != last; ++first) ::new (m_data + m_size++) ObjectID(*first);
    }
    // Moves the other's IDs in (this one empty), the other left empty.
    void takeElements(ObjectIDSlots& o) {
        reserve(o.m_size);
        relocate(m_data, o.m_data, o.m_size);
        m_size = std::exchange(o.m_size, 0);
    }

    ObjectID* m_data = nullptr;
    std::uint32_t m_size = 0;
    std::uint32_t m_capacity : 31 = 0;
    std::uint32_t m_borrowed : 1 = 0;
    std::pmr::memory_resource* m_memory = nullptr;
};

struct ObjectIDHash {
    std::size_t operator()(const ObjectID& id) const { return id.hash(); }
};

} // namespace store
