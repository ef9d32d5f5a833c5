#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <memory_resource>
#include <string>

namespace store {

class EntityDescription;

// The identity of one object of the store. Every context that holds the same
// row holds the same ID, so an ID that was temporary becomes permanent in
// place when its object first reaches the file. Cheap to copy; compared by
// identity. A default ID is null.
class ObjectID {
public:
    ObjectID() = default;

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
    std::size_t hash() const { return std::hash<const void*>()(m_rec.get()); }

    struct Record {
        std::atomic<const EntityDescription*> entity{nullptr};
        std::atomic<std::int64_t> pk{0};
        std::atomic<bool> temporary{false};
        std::int64_t tempNumber = 0;
    };
    explicit ObjectID(std::shared_ptr<Record> rec) : m_rec(std::move(rec)) {}
    Record* record() const { return m_rec.get(); }
    const std::shared_ptr<Record>& recordShared() const { return m_rec; }

private:
    std::shared_ptr<Record> m_rec;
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
