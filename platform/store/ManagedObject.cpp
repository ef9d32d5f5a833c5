/*
 * Keeps one record's attribute values, to-one IDs and to-many lists, and answers reads and writes
 * by key or slot. Values are read from a shared fetched row until the first write, when leaveRow
 * copies them into m_values; to-many lists are read from the store on first use. A write goes
 * through detachCommitted, which sets the saved state aside, then changes the slot, then calls
 * markChanged to record it and tell the context. Relationship setters update both sides through
 * the rawSetToOne, rawAddToMany and rawRemoveFromMany steps, each of which touches one side.
 */
#include "store/ManagedObject.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "store/ContextAccess.h"
#include "store/FetchedRows.h"
#include "store/ManagedObjectContext.h"

namespace store {

// Each public accessor takes its context's lock once and does its work in the
// `...Locked` form, which calls only other `...Locked` forms and the
// context's private helpers (ContextAccess.h).

// A context's end lets go of a plain object's row and IDs itself, without
// this call, when it holds nothing else (~ManagedObjectContext): what this
// comes to let go of besides must be looked at there too.
ManagedObject::~ManagedObject() { dropRow(); }

ManagedObjectContext* ManagedObject::managedObjectContext() const { return m_context; }

// The row must be tested first: m_values is empty while the object reads from a row, so indexing
// it then would run past its end. The slot itself is not checked.
Value ManagedObject::attributeValue(int slot) const {
    return m_row ? (*m_row)[std::size_t(slot)].value() : m_values[std::size_t(slot)];
}

// The object stays on its row here. Texts and bytes are copied out of the block, so the copy stays
// valid after the block is freed.
void ManagedObject::copyValuesInto(ValueSlots& values) const {
    if (!m_row) {
        values.assign(m_values.begin(), m_values.end());
        return;
    }
    values.clear();
    values.reserve(m_row->size());
    for (std::size_t i = 0; i < m_row->size(); ++i) values.push_back((*m_row)[i].value());
}

// The row is dropped last, because releasing its block may free the memory the loop reads from.
// Without a row this does nothing, so callers need not test for one.
void ManagedObject::leaveRow() {
    if (!m_row) return;
    m_values.clear();
    m_values.reserve(m_row->size());
    for (std::size_t i = 0; i < m_row->size(); ++i) m_values.push_back((*m_row)[i].value());
    dropRow();
}

// The pointer is cleared before the release, so a second call, such as the destructor's after
// leaveRow, does not release the block twice. m_values is not filled here; a caller that still
// needs the values uses leaveRow.
void ManagedObject::dropRow() {
    if (const FetchedRow* row = std::exchange(m_row, nullptr)) row->block()->release();
}

// The key's words are found before the lock is taken, which keeps that work out of the locked
// stretch. An object without an entity takes the same path as an unknown name and gives none.
std::optional<std::string> ManagedObject::stringForNamed(std::string_view name) const {
    const PropertyKey key(name);
    auto lock = ContextAccess::enter(this);
    return stringAt(m_entity ? m_entity->propertyIndex(key) : EntityDescription::kNoProperty);
}

// Valid only once the object has left its row, since m_values has no slots before that; stringAt
// tests this before calling.
std::optional<std::string> ManagedObject::ownStringAt(int slot) const {
    const Value& v = m_values[std::size_t(slot)];
    if (v.kind() == Value::Kind::String) return v.asString();
    return std::nullopt;
}

ManagedObject::Number ManagedObject::numberForNamed(std::string_view name) const {
    const PropertyKey key(name);
    auto lock = ContextAccess::enter(this);
    return numberAt(m_entity ? m_entity->propertyIndex(key) : EntityDescription::kNoProperty);
}

// As for ownStringAt, the object must have left its row. A text, a date or bytes leave the kind
// Null, which Number::as turns into no value.
ManagedObject::Number ManagedObject::ownNumberAt(int slot) const noexcept {
    Number n;
    const Value& v = m_values[std::size_t(slot)];
    switch (v.kind()) {
    case Value::Kind::Bool: n.kind = v.kind(); n.i = v.asBool() ? 1 : 0; break;
    case Value::Kind::Int: n.kind = v.kind(); n.i = v.asInt(); break;
    case Value::Kind::Double: n.kind = v.kind(); n.d = v.asDouble(); break;
    default: break;
    }
    return n;
}

Value ManagedObject::valueForNamed(std::string_view name) const {
    const PropertyKey key(name);
    auto lock = ContextAccess::enter(this);
    return readValue(key);
}

// A new object has no record of written slots, so what it holds stands for what was set:
// attributes that are not null, and relationships that are not empty. For others the slots noted
// by markChanged are listed, so a property set to null does appear.
std::map<std::string, Value> ManagedObject::changedValues() const {
    auto lock = ContextAccess::enter(this);
    std::map<std::string, Value> out;
    if (!m_entity) return out;
    if (m_inserted) {
        for (auto& a : m_entity->attributes())
            if (!m_values[a.slot].isNull()) out[a.name] = m_values[a.slot];
        // A to-many list that was never loaded counts as empty here and is not read.
        for (auto& r : m_entity->relationships())
            if (r.toMany ? (m_toMany[r.slot] && !m_toMany[r.slot]->empty()) : bool(m_toOne[r.slot])) out[r.name] = valueForKeyLocked(r.name);
        return out;
    }
    if (!m_tracking) return out;
    // markChanged leaves the row before it notes a slot, so m_values holds the values by the time
    // a slot is listed.
    for (int s : m_tracking->changedAttributes) out[m_entity->attributes()[s].name] = m_values[s];
    for (int s : m_tracking->changedRelationships) {
        const auto& r = m_entity->relationships()[s];
        out[r.name] = valueForKeyLocked(r.name);
    }
    return out;
}

// To-many relationships are left out, since no saved copy of their lists is kept.
std::map<std::string, Value> ManagedObject::committedValues() const {
    auto lock = ContextAccess::enter(this);
    std::map<std::string, Value> out;
    if (!m_entity) return out;
    // Never destroyed: store work runs on pool threads that outlive the statics.
    static const auto& kNoValues = *new ValueSlots;
    static const auto& kNoObjects = *new ObjectIDSlots;
    // The saved state is in one of three places: the current values while nothing was written, the
    // copy in Tracking after a write, or nowhere, as for a new object.
    const auto& values = m_committedIsCurrent ? m_values : m_tracking ? m_tracking->committed : kNoValues;
    const auto& toOne = m_committedIsCurrent ? m_toOne : m_tracking ? m_tracking->committedToOne : kNoObjects;
    // While the saved state is the current one and a row is still held, m_values is empty and the
    // row is read instead. With no saved state the list has size 0, so slot 0 fails the test 0 < 0
    // and gives a null value.
    for (auto& a : m_entity->attributes())
        out[a.name] = m_committedIsCurrent && m_row ? attributeValue(a.slot)
                      : a.slot < int(values.size()) ? values[a.slot] : Value();
    for (auto& r : m_entity->relationships())
        if (!r.toMany) out[r.name] = Value(r.slot < int(toOne.size()) ? toOne[r.slot] : ObjectID());
    return out;
}

// Must run before a slot is overwritten, because until then the saved state and the current values
// are the same storage. Later calls find the flag cleared and keep the first copy, so several
// writes between saves still compare with the saved values.
void ManagedObject::detachCommitted() {
    // First, because the copy below is taken from m_values, which is empty while a row is held.
    leaveRow();
    if (!m_committedIsCurrent) return;
    auto& t = tracking();
    t.committed = m_values;
    t.committedToOne = m_toOne;
    m_committedIsCurrent = false;
}

// Drops the separate saved copy and lets the current values stand for it. The written slots stay
// noted until clearChanges.
void ManagedObject::markCommitted() {
    if (m_tracking) {
        m_tracking->committed = {};
        m_tracking->committedToOne = {};
    }
    m_committedIsCurrent = true;
}

void ManagedObject::clearChanges() {
    if (!m_tracking) return;
    m_tracking->changedAttributes.clear();
    m_tracking->changedRelationships.clear();
    m_tracking->unloadedToMany.clear();
    // Tracking may be freed only when it no longer holds the saved values. After markCommitted it
    // goes; if the saved copy is still apart from the current values, it must stay.
    if (m_committedIsCurrent) m_tracking.reset();
}

// Both containers are destroyed and built again in place, so that each is given its memory by its
// constructor. Anything they held is lost, so this has to come before they are filled.
void ManagedObject::placeSlotsIn(std::pmr::memory_resource* memory, ObjectID* toOneRoom, std::uint16_t room) {
    std::destroy_at(&m_values);
    std::construct_at(&m_values, memory);
    std::destroy_at(&m_toOne);
    std::construct_at(&m_toOne, memory, toOneRoom, room);
    m_toOneRoom = room;
}

// Made on first use. Code that only reads tests m_tracking instead, so that looking at an object
// does not allocate a record for it.
ManagedObject::Tracking& ManagedObject::tracking() {
    if (!m_tracking) m_tracking = std::make_unique<Tracking>();
    return *m_tracking;
}

Value ManagedObject::valueForLocked(const PropertyKey& key) const { return readValue(key); }

Value ManagedObject::toManyValue(int slot) const {
    // A list that cannot be read gives an empty array, not a null value.
    if (!ensureToMany(slot)) return Value(Value::Array{});
    Value::Array items;
    for (auto& id : *m_toMany[slot]) items.push_back(Value(id));
    return Value(std::move(items));
}

Value ManagedObject::valueForKeyPath(std::string_view keyPath) const {
    auto lock = ContextAccess::enter(this);
    return valueForKeyPathLocked(keyPath);
}

// Follows one to-one per step. For "owner.name" the first pass reads "owner" (dot at 5), moves to
// that object and sets start to 6; the second finds no dot and returns its "name". An empty
// to-one, a to-many or a plain attribute before the last dot ends the walk with a null value.
Value ManagedObject::valueForKeyPathLocked(std::string_view keyPath) const {
    const ManagedObject* current = this;
    std::size_t start = 0;
    while (true) {
        auto dot = keyPath.find('.', start);
        std::string_view key = keyPath.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        Value v = current->valueForKeyLocked(key);
        if (dot == std::string_view::npos) return v;
        if (v.kind() != Value::Kind::Object) return Value();
        current = objectForIDLocked(v.asObjectID());
        if (!current) return Value();
        start = dot + 1;
    }
}

const ManagedObject* ManagedObject::objectForID(const ObjectID& id) const {
    auto lock = ContextAccess::enter(this);
    return objectForIDLocked(id);
}

// An empty ID, an object without a context and a failed lookup all give null, so callers test one
// result.
const ManagedObject* ManagedObject::objectForIDLocked(const ObjectID& id) const {
    if (!id || !m_context) return nullptr;
    auto r = m_context->objectForIDLocked(id);
    return r ? *r : nullptr;
}

// Loads the list into the mutable m_toMany, which lets const reads use it. On failure the slot
// stays unset, so a later call tries again.
bool ManagedObject::ensureToMany(int slot) const {
    if (m_toMany[slot]) return true;
    if (!m_context) return false;
    // What relatedForLocked gives for this object, which is registered with its list not loaded.
    auto related = m_inserted ? base::Result<std::vector<ObjectID>>(std::vector<ObjectID>())
                              : m_context->sourceRelated(m_id, m_entity->relationships()[slot]);
    if (!related) return false;
    auto& list = m_toMany[slot].emplace(std::move(related.value()));
    if (m_tracking && !m_tracking->unloadedToMany.empty()) {
        // The changes noted while the list was not loaded, over what the store holds.
        auto& noted = m_tracking->unloadedToMany;
        // Replayed in the order noted, since a removal followed by an addition must end with the
        // member present. With A, B from the store and the notes "remove A, add C, add B", the
        // list becomes B, C: B is already there and is not added twice.
        for (const auto& c : noted) {
            if (c.slot != slot) continue;
            auto it = std::find(list.begin(), list.end(), c.member);
            if (c.added && it == list.end()) list.push_back(c.member);
            else if (!c.added && it != list.end()) list.erase(it);
        }
        // These notes are now part of the list and must not be applied again; notes for other
        // slots wait for their own lists.
        std::erase_if(noted, [slot](const Tracking::UnloadedChange& c) { return c.slot == slot; });
    }
    return true;
}

bool ManagedObject::deferToManyChange(int slot, const ObjectID& member, bool added) {
    // A loaded list has to be changed itself, or it would no longer match. A new object's list
    // starts empty without a store read, and a context with a parent does not read from the store
    // itself.
    if (m_toMany[slot] || m_inserted || !m_context || m_context->m_parent) return false;
    const auto& r = m_entity->relationships()[std::size_t(slot)];
    if (r.usesJoinTable || r.ordered || !r.inverse || r.inverse->toMany) return false;
    tracking().unloadedToMany.push_back({slot, member, added});
    markChanged(-1, slot);
    return true;
}

// A slot of -1 means that no property of that kind changed. The noted slots are sets, so writing
// one property many times records it once.
void ManagedObject::markChanged(int attributeSlot, int relationshipSlot) {
    // A changed object is saved from its own values.
    leaveRow();
    // A new object is saved whole, so its single properties need no record.
    if (!m_inserted) {
        if (attributeSlot >= 0) tracking().changedAttributes.insert(attributeSlot);
        if (relationshipSlot >= 0) tracking().changedRelationships.insert(relationshipSlot);
    }
    if (m_context) m_context->noteChanged(this);
}

// The value is checked and converted before anything is changed, so a false result leaves the
// object as it was. Null is accepted for an attribute of each type.
bool ManagedObject::setValueForKey(Value value, std::string_view key) {
    auto lock = ContextAccess::enter(this);
    if (!m_entity || m_deleted) return false;
    const auto property = m_entity->propertyNamed(key);
    if (auto* a = property.attribute) {
        Value& v = value;
        switch (a->type) {
        case AttributeType::String: case AttributeType::UUID:
            if (!v.isNull() && v.kind() != Value::Kind::String) return false;
            break;
        case AttributeType::Boolean:
            if (!v.isNull() && !v.isNumber()) return false;
            // Numbers are converted to the attribute's own kind, so that later reads and saves
            // meet one kind per attribute whatever number the caller passed.
            if (!v.isNull()) v = Value(v.asBool());
            break;
        case AttributeType::Int16: case AttributeType::Int32: case AttributeType::Int64:
            if (!v.isNull() && !v.isNumber()) return false;
            if (!v.isNull()) v = Value(v.asInt());
            break;
        case AttributeType::Double:
            if (!v.isNull() && !v.isNumber()) return false;
            if (!v.isNull()) v = Value(v.asDouble());
            break;
        case AttributeType::Date:
            if (!v.isNull() && v.kind() != Value::Kind::Date) return false;
            break;
        case AttributeType::Binary: case AttributeType::Transformable:
            if (!v.isNull() && v.kind() != Value::Kind::Data) return false;
            break;
        }
        // Before the assignment: it saves the old value and, by leaving the row, gives m_values
        // the slot written next.
        detachCommitted();
        m_values[a->slot] = std::move(v);
        // A write of the same value still counts: observers are woken by it.
        markChanged(a->slot, -1);
        return true;
    }
    if (auto* r = property.relationship) {
        if (!m_context) return false;
        if (!r->toMany) {
            if (!value.isNull() && value.kind() != Value::Kind::Object) return false;
            ManagedObject* target = nullptr;
            if (!value.isNull()) {
                auto t = m_context->objectForIDLocked(value.asObjectID());
                if (!t) return false;
                target = *t;
            }
            setToOneLocked(key, target);
            return true;
        }
        if (value.kind() != Value::Kind::Array && !value.isNull()) return false;
        // All IDs are resolved before the relationship is touched, so one that cannot be found
        // leaves the old members in place.
        std::vector<ManagedObject*> objects;
        for (auto& item : value.asArray()) {
            auto t = m_context->objectForIDLocked(item.asObjectID());
            if (!t) return false;
            objects.push_back(*t);
        }
        setToManyLocked(key, objects);
        return true;
    }
    return false;
}

ManagedObject* ManagedObject::toOneFor(const PropertyKey& key) const {
    auto lock = ContextAccess::enter(this);
    return toOneLocked(key);
}

ManagedObject* ManagedObject::toOneLocked(const PropertyKey& key) const {
    if (!m_entity || !m_context) return nullptr;
    auto* r = m_entity->relationshipNamed(key);
    if (!r || r->toMany || !m_toOne[r->slot]) return nullptr;
    auto t = m_context->objectForIDLocked(m_toOne[r->slot]);
    return t ? *t : nullptr;
}

std::vector<ManagedObject*> ManagedObject::toManyFor(const PropertyKey& key) const {
    auto lock = ContextAccess::enter(this);
    return toManyLocked(key);
}

std::vector<ManagedObject*> ManagedObject::toManyLocked(const PropertyKey& key) const {
    std::vector<ManagedObject*> out;
    if (!m_entity || !m_context) return out;
    auto* r = m_entity->relationshipNamed(key);
    if (!r || !r->toMany || !ensureToMany(r->slot)) return out;
    for (auto& id : *m_toMany[r->slot]) {
        auto t = m_context->objectForIDLocked(id);
        // Members that are deleted or cannot be found are skipped; the rest keep the list's order.
        if (t && !(*t)->isDeleted()) out.push_back(*t);
    }
    return out;
}

std::size_t ManagedObject::countFor(const PropertyKey& key) const {
    auto lock = ContextAccess::enter(this);
    return countOfLocked(key);
}

// Counts the IDs in the list without looking up their objects, so deleted members that
// toManyLocked skips are still counted.
std::size_t ManagedObject::countOfLocked(const PropertyKey& key) const {
    if (!m_entity) return 0;
    auto* r = m_entity->relationshipNamed(key);
    if (!r || !r->toMany || !ensureToMany(r->slot)) return 0;
    return m_toMany[r->slot]->size();
}

// Changes this side alone; the caller keeps the inverse in step.
void ManagedObject::rawSetToOne(int slot, const ObjectID& target) {
    detachCommitted();
    m_toOne[slot] = target;
    markChanged(-1, slot);
}

// Changes this side alone. With mayBePresent false the search is skipped, and the caller must know
// that the target is not in the list, or it would be listed twice.
void ManagedObject::rawAddToMany(int slot, const ObjectID& target, std::optional<std::size_t> index, bool mayBePresent) {
    // A deferred note carries no index. None is lost, since ordered relationships are not deferred
    // and insertIntoOrderedLocked passes an index only for those.
    if (deferToManyChange(slot, target, true)) return;
    if (!ensureToMany(slot)) return;
    auto& list = *m_toMany[slot];
    auto it = mayBePresent ? std::find(list.begin(), list.end(), target) : list.end();
    if (it != list.end()) {
        if (!index) {
            markChanged(-1, slot);
            return;
        }
        // The index counts positions after this removal. Moving A to 1 in A, B, C gives B, C and
        // then B, A, C; moving it to 2 finds only two left and appends, giving B, C, A.
        list.erase(it);
    }
    if (index && *index < list.size()) list.insert(list.begin() + long(*index), target);
    else list.push_back(target);
    markChanged(-1, slot);
}

void ManagedObject::rawRemoveFromMany(int slot, const ObjectID& target) {
    if (deferToManyChange(slot, target, false)) return;
    if (!ensureToMany(slot)) return;
    auto& list = *m_toMany[slot];
    auto it = std::find(list.begin(), list.end(), target);
    if (it != list.end()) list.erase(it);
    // Marked as changed even when the target was not in the list.
    markChanged(-1, slot);
}

void ManagedObject::setToOne(std::string_view key, ManagedObject* object) {
    auto lock = ContextAccess::enter(this);
    setToOneLocked(key, object);
}

// Sets this side, then takes this object off the old target's inverse, then puts it on the new
// one's. A key of the wrong sort, or an object of another context or entity, changes nothing.
void ManagedObject::setToOneLocked(std::string_view key, ManagedObject* object) {
    if (!m_entity || !m_context || m_deleted) return;
    auto* r = m_entity->relationshipNamed(key);
    if (!r || r->toMany) return;
    if (object && (object->m_context != m_context || !object->m_entity->isKindOf(r->destination))) return;
    // Copied before the write below replaces it; the old target is needed to undo its inverse.
    ObjectID old = m_toOne[r->slot];
    ObjectID target = object ? object->m_id : ObjectID();
    rawSetToOne(r->slot, target);
    // Setting the same target again still counts as a change of this object, but the inverse is
    // already right and is left alone.
    if (old == target || !r->inverse) return;
    const auto* inv = r->inverse;
    if (old) {
        if (auto o = m_context->objectForIDLocked(old)) {
            // In a one-to-one the old target is cleared only if it still points here, so a link it
            // has since made to another object survives.
            if (inv->toMany) (*o)->rawRemoveFromMany(inv->slot, m_id);
            else if ((*o)->m_toOne[inv->slot] == m_id) (*o)->rawSetToOne(inv->slot, ObjectID());
        }
    }
    if (object) {
        if (inv->toMany) {
            // The inverse lists this object exactly when this to-one points there,
            // and it did not point there before.
            object->rawAddToMany(inv->slot, m_id, std::nullopt, false);
        } else {
            // In a one-to-one the new target may already have a partner. If D pointed to B and A
            // now takes B, D's side is emptied before B's is set to A, so B is not claimed twice.
            ObjectID previous = object->m_toOne[inv->slot];
            if (previous && previous != m_id)
                if (auto p = m_context->objectForIDLocked(previous)) (*p)->rawSetToOne(r->slot, ObjectID());
            object->rawSetToOne(inv->slot, m_id);
        }
    }
}

void ManagedObject::insertIntoOrdered(std::string_view key, ManagedObject* object, std::size_t index) {
    auto lock = ContextAccess::enter(this);
    insertIntoOrderedLocked(key, object, index);
}

// An index of std::size_t(-1) means no position: a new member is appended and one already listed
// keeps its place. The inverse is updated first, this object's own list last.
void ManagedObject::insertIntoOrderedLocked(std::string_view key, ManagedObject* object, std::size_t index) {
    if (!m_entity || !m_context || !object || m_deleted) return;
    auto* r = m_entity->relationshipNamed(key);
    if (!r || !r->toMany || object->m_context != m_context || !object->m_entity->isKindOf(r->destination)) return;
    if (r->inverse && !r->inverse->toMany) {
        ObjectID previous = object->m_toOne[r->inverse->slot];
        // A member whose inverse is a to-one belongs to one owner at a time, so it leaves the
        // previous owner's list before it joins this one.
        if (previous && previous != m_id)
            if (auto p = m_context->objectForIDLocked(previous)) (*p)->rawRemoveFromMany(r->slot, object->m_id);
        object->rawSetToOne(r->inverse->slot, m_id);
    } else if (r->inverse) {
        object->rawAddToMany(r->inverse->slot, m_id);
    }
    rawAddToMany(r->slot, object->m_id,
                 r->ordered && index != std::size_t(-1) ? std::optional<std::size_t>(index) : std::nullopt);
}

void ManagedObject::addToMany(std::string_view key, ManagedObject* object) {
    insertIntoOrdered(key, object, std::size_t(-1));
}

void ManagedObject::removeFromMany(std::string_view key, ManagedObject* object) {
    auto lock = ContextAccess::enter(this);
    removeFromManyLocked(key, object);
}

void ManagedObject::removeFromManyLocked(std::string_view key, ManagedObject* object) {
    if (!m_entity || !m_context || !object) return;
    auto* r = m_entity->relationshipNamed(key);
    if (!r || !r->toMany) return;
    rawRemoveFromMany(r->slot, object->m_id);
    if (!r->inverse) return;
    // The member's to-one is emptied only if it points here, so removing an object that belongs to
    // another owner does not cut that link.
    if (r->inverse->toMany) object->rawRemoveFromMany(r->inverse->slot, m_id);
    else if (object->m_toOne[r->inverse->slot] == m_id) object->rawSetToOne(r->inverse->slot, ObjectID());
}

void ManagedObject::setToMany(std::string_view key, const std::vector<ManagedObject*>& objects) {
    auto lock = ContextAccess::enter(this);
    setToManyLocked(key, objects);
}

void ManagedObject::setToManyLocked(std::string_view key, const std::vector<ManagedObject*>& objects) {
    if (!m_entity || !m_context) return;
    auto* r = m_entity->relationshipNamed(key);
    if (!r || !r->toMany) return;
    // toManyLocked returns a list of its own, so removing members during the loop does not disturb
    // it.
    for (auto* current : toManyLocked(key))
        if (std::find(objects.begin(), objects.end(), current) == objects.end()) removeFromManyLocked(key, current);
    // Inserting at each position in turn also reorders the members kept. From A, C to the wanted
    // C, A: C goes to 0, giving C, A, then A is taken out and appended at 1. In an unordered
    // relationship the index is dropped and kept members stay where they are.
    for (std::size_t i = 0; i < objects.size(); ++i) insertIntoOrderedLocked(key, objects[i], i);
    // Covers the case where nothing was removed or inserted, such as setting an empty list on an
    // empty one, which still counts as a write.
    markChanged(-1, r->slot);
}

} // namespace store
