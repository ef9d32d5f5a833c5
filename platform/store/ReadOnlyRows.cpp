/*
 * Answers a row's identity and property values from the arrays of its ReadOnlyRows. IDs are taken
 * from the ID arrays when these are filled; otherwise the coordinator's engine makes them from
 * entity and key on request. To-one lookups go through toOneSlot, and the slot added to the
 * entry's toOneAt indexes both to-one arrays.
 */
#include "store/ReadOnlyRows.h"

#include "store/PersistentStoreCoordinator.h"
#include "store/StoreEngine.h"

namespace store {

StoreEngine* ReadOnlyRows::engine() const { return m_coordinator ? &m_coordinator->engine() : nullptr; }

ObjectID ReadOnlyRows::Row::objectID() const {
    if (!m_rows->m_ids.empty()) return m_rows->m_ids[m_index];
    StoreEngine* engine = m_rows->engine();
    const Entry& e = entry();
    return engine ? engine->idForRow(e.entity, e.pk) : ObjectID();
}

// -1 stands for an unknown key and for a to-many alike.
int ReadOnlyRows::Row::toOneSlot(std::string_view key) const {
    const RelationshipDescription* r = entry().entity->relationshipNamed(PropertyKey(key));
    return r && !r->toMany ? r->slot : -1;
}

std::optional<std::int64_t> ReadOnlyRows::Row::toOneKey(std::string_view key) const {
    const int slot = toOneSlot(key);
    if (slot < 0) return std::nullopt;
    const std::size_t at = entry().toOneAt + std::size_t(slot);
    const ToOneKey& k = m_rows->m_toOnes[at];
    if (!k.present) return std::nullopt;
    return k.key;
}

ObjectID ReadOnlyRows::Row::toOneID(std::string_view key) const {
    const int slot = toOneSlot(key);
    if (slot < 0) return ObjectID();
    // With toOneAt 6 and slot 2 the value is at index 8.
    const std::size_t at = entry().toOneAt + std::size_t(slot);
    if (!m_rows->m_toOneIDs.empty()) return m_rows->m_toOneIDs[at];
    const ToOneKey& k = m_rows->m_toOnes[at];
    StoreEngine* engine = m_rows->engine();
    if (!k.present || !engine) return ObjectID();
    const RelationshipDescription* r = entry().entity->relationshipNamed(PropertyKey(key));
    return engine->idForRow(r->destination, k.key);
}

// Attributes come first; a key that is neither attribute nor to-one gives a null Value.
Value ReadOnlyRows::Row::valueForKey(std::string_view key) const {
    if (const StoredValue* v = attribute(key)) return v->value();
    if (toOneSlot(key) >= 0) return Value(toOneID(key));
    return Value();
}

} // namespace store
