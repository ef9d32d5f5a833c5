#pragma once

#include <cassert>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "store/ContextLock.h"
#include "store/EntityDescription.h"
#include "store/FetchedRows.h"
#include "store/ObjectID.h"
#include "store/Value.h"

namespace store {

class ManagedObjectContext;

// One record of an entity, owned by the context that holds it (one object per
// row per context). Entity classes derive from it and declare typed accessors
// with the macros at the end of this file. Use an object only on its
// context's queue.
class ManagedObject {
public:
    ManagedObject() = default;
    virtual ~ManagedObject();
    ManagedObject(const ManagedObject&) = delete;
    ManagedObject& operator=(const ManagedObject&) = delete;

    const ObjectID& objectID() const { return m_id; }
    const EntityDescription* entity() const { return m_entity; }
    // None once the object's deletion was saved, or after its context was reset.
    ManagedObjectContext* managedObjectContext() const;

    bool isInserted() const { return m_inserted; }
    bool isUpdated() const { return m_updated; }
    bool isDeleted() const { return m_deleted; }
    bool hasChanges() const { return m_inserted || m_updated || m_deleted; }
    // Names and new values of the properties set since the last save; a value
    // set to itself is listed too. To-many values are collections of IDs.
    std::map<std::string, Value> changedValues() const;
    // The values as last saved or fetched.
    std::map<std::string, Value> committedValues() const;

    // Generic access by key: an attribute's value, a to-one's object ID (none
    // when empty), a to-many's collection of object IDs. An unknown key gives none.
    [[gnu::always_inline]] Value valueForKey(std::string_view key) const { return valueFor(PropertyKey(key)); }
    Value valueForKeyPath(std::string_view keyPath) const;
    // Sets an attribute or a relationship (object ID or collection of IDs).
    // Returns false for an unknown key or a value of the wrong kind.
    bool setValueForKey(Value value, std::string_view key);

    template <class T> [[gnu::always_inline]] std::optional<T> get(std::string_view key) const {
        // A text or a number is read straight from where it is held, without
        // a value of its own. The key's words are found here, in line (kept
        // so whatever the compiler would weigh), so that for a name written
        // in the code they are found in compiling; a value of a fetched row
        // is then read in line too (below).
        const PropertyKey property(key);
        if constexpr (std::is_same_v<T, std::string>) return stringFor(property);
        else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::int16_t> ||
                           std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t> ||
                           std::is_same_v<T, double>)
            return numberFor<T>(property);
        else return valueAs<T>(property);
    }
    void set(std::string_view key, Value value) { setValueForKey(std::move(value), key); }

    ManagedObject* toOne(std::string_view key) const { return toOneFor(PropertyKey(key)); }
    template <class T> T* toOne(std::string_view key) const { return dynamic_cast<T*>(toOne(key)); }
    void setToOne(std::string_view key, ManagedObject* object);
    // To-many members: ordered ones in their order, others by row.
    std::vector<ManagedObject*> toMany(std::string_view key) const { return toManyFor(PropertyKey(key)); }
    template <class T> std::vector<T*> toManyOf(std::string_view key) const {
        std::vector<T*> out;
        for (auto* o : toMany(key)) if (auto* t = dynamic_cast<T*>(o)) out.push_back(t);
        return out;
    }
    std::size_t countOf(std::string_view key) const { return countFor(PropertyKey(key)); }
    void addToMany(std::string_view key, ManagedObject* object);
    void removeFromMany(std::string_view key, ManagedObject* object);
    // Ordered to-many: inserts at an index (clamped to the end).
    void insertIntoOrdered(std::string_view key, ManagedObject* object, std::size_t index);
    void setToMany(std::string_view key, const std::vector<ManagedObject*>& objects);

    // The object of this object's context with the given ID (key-path walks).
    const ManagedObject* objectForID(const ObjectID& id) const;

protected:
    // Hooks for entity classes. awakeFromInsert runs once when the object is
    // inserted; prepareForDeletion when it is deleted (before delete rules
    // run), and may remove files that belong to the object: where they are
    // comes from what the program attached to the store
    // (StoreEnvironment::of(*this)).
    virtual void awakeFromInsert() {}
    virtual void awakeFromFetch() {}
    virtual void prepareForDeletion() {}
    virtual void willSave() {}
    virtual void didSave() {}

private:
    friend class ManagedObjectContext;
    friend class ContextAccess;

    // The object's context, held as the gate its reads in line take
    // (ContextLock.h): the context's class is not needed here. Set and
    // read as a pointer to the context (ManagedObjectContext.h).
    class ContextPointer {
    public:
        ContextPointer() = default;
        inline ContextPointer& operator=(ManagedObjectContext* context) noexcept;
        inline operator ManagedObjectContext*() const noexcept;
        inline ManagedObjectContext* operator->() const noexcept;
        ContextGate* gate() const { return m_gate; }
        friend bool operator==(ContextPointer a, ContextPointer b) { return a.m_gate == b.m_gate; }

    private:
        ContextGate* m_gate = nullptr;
    };

    // The work of the public accessors, for callers that hold the context's
    // lock (the public ones take it, once; see ContextAccess.h).
    Value valueForKeyLocked(std::string_view key) const { return valueForLocked(PropertyKey(key)); }
    // In line (below): a fetched object's values and its to-ones are read
    // without a call; the rest (a to-many, an own value) calls out.
    Value valueFor(const PropertyKey& key) const;
    // Another typed read (a date, bytes): through its value, in line where
    // the compiler finds it worth it.
    template <class T> std::optional<T> valueAs(const PropertyKey& key) const { return valueFor(key).template get<T>(); }
    Value valueForLocked(const PropertyKey& key) const;
    Value readValue(const PropertyKey& key) const;
    // The value of the property at an index as EntityDescription::
    // propertyIndex gives it (none for kNoProperty), under the lock.
    Value valueAt(int index) const;
    // A to-many's members as a value (read from the store if not loaded).
    Value toManyValue(int slot) const;
    Value valueForKeyPathLocked(std::string_view keyPath) const;
    const ManagedObject* objectForIDLocked(const ObjectID& id) const;
    // The reads by name take the name's words (PropertyKey), found in line
    // where the name is given.
    ManagedObject* toOneFor(const PropertyKey& key) const;
    std::vector<ManagedObject*> toManyFor(const PropertyKey& key) const;
    std::size_t countFor(const PropertyKey& key) const;
    ManagedObject* toOneLocked(const PropertyKey& key) const;
    std::vector<ManagedObject*> toManyLocked(const PropertyKey& key) const;
    std::size_t countOfLocked(const PropertyKey& key) const;
    void setToOneLocked(std::string_view key, ManagedObject* object);
    void insertIntoOrderedLocked(std::string_view key, ManagedObject* object, std::size_t index);
    void removeFromManyLocked(std::string_view key, ManagedObject* object);
    void setToManyLocked(std::string_view key, const std::vector<ManagedObject*>& objects);

    // In line (below) for a name of up to sixteen letters: a fetched row's
    // attribute is read without a call, an own value is read out of line
    // by its slot under the same entry. A longer name takes the whole read
    // out of line (`...Named`), before the lock, so that the key's address
    // goes to no call and its words stay constants of the caller's read.
    // An object without a context reads out of line too, so that the read
    // in line knows it holds the lock. The calls out take the name alone
    // (the key's address goes to none) and are small where they are made.
    std::optional<std::string> stringFor(const PropertyKey& key) const;
    std::optional<std::string> stringForNamed(std::string_view name) const;
    // By the index propertyIndex gives, under the lock.
    std::optional<std::string> stringAt(int index) const;
    std::optional<std::string> ownStringAt(int slot) const;
    // The entity of an object that has a context: a context gives each
    // object its entity when it makes it, before the object has the context
    // (only an object made on its own, without one, may have none).
    const EntityDescription& entityInContext() const {
        assert(m_entity);
        return *m_entity;
    }
    // A text of a fetched row as a string of its own, made by the string's
    // own constructor: copying a short text into the string's room by whole
    // words and then cutting it to length made each read slower.
    static std::optional<std::string> textOf(std::string_view text);
    // The attribute's value when it is a number (or a flag), else none: what
    // valueForKey gives a typed numeric read, without reading relationships,
    // and converted as Value::get converts it. Plain words, not a Value, so
    // that a typed read makes and destroys nothing.
    struct Number {
        Value::Kind kind = Value::Kind::Null; // Null, Bool, Int or Double
        union {
            std::int64_t i = 0; // a flag as 0 or 1
            double d;
        };
        template <class T> std::optional<T> as() const {
            if (kind == Value::Kind::Null) return std::nullopt;
            return kind == Value::Kind::Double ? ofReal<T>(d) : ofInteger<T>(i);
        }
        // The conversions of Value::get, from an integer (or a flag) and from a double.
        template <class T> static T ofInteger(std::int64_t i) {
            if constexpr (std::is_same_v<T, bool>) return i != 0;
            else if constexpr (std::is_same_v<T, double>) return double(i);
            else return T(i);
        }
        template <class T> static T ofReal(double d) {
            if constexpr (std::is_same_v<T, bool>) return d != 0;
            else if constexpr (std::is_same_v<T, double>) return d;
            else return T(std::int64_t(d));
        }
    };
    // In line, a typed read of a fetched row's number converts it where it
    // reads it: one test of the stored kind, and no Number between.
    template <class T> std::optional<T> numberFor(const PropertyKey& key) const;
    Number numberForNamed(std::string_view name) const;
    template <class T> [[gnu::noinline]] std::optional<T> numberForName(std::string_view name) const {
        return numberForNamed(name).template as<T>();
    }
    Number numberAt(int index) const;
    Number ownNumberAt(int slot) const noexcept;
    Value valueForNamed(std::string_view name) const;
    // An attribute's value, from the fetched row while the object reads from it.
    Value attributeValue(int slot) const;
    // The current values, copied (for a child context's snapshot).
    void copyValuesInto(ValueSlots& values) const;
    // Makes the object's own values from its fetched row and lets the row go:
    // before its first write, and before its values are handed to a save.
    void leaveRow();
    // Lets the fetched row go unread (its values are about to be replaced).
    void dropRow();

    bool ensureToMany(int slot) const;
    void markChanged(int attributeSlot, int relationshipSlot);
    void rawSetToOne(int slot, const ObjectID& target);
    void rawAddToMany(int slot, const ObjectID& target, std::optional<std::size_t> index = std::nullopt,
                      bool mayBePresent = true);
    void rawRemoveFromMany(int slot, const ObjectID& target);
    // The saved state is shared with the current values until the first write
    // after a save or a read, so saving and fetching copy nothing.
    void detachCommitted();
    void markCommitted();
    // Forgets the record of written slots (after a save or a rollback).
    void clearChanges();
    // Moves the (still empty) rows of values and to-ones into the context's
    // memory, the to-ones into the room for `room` IDs at `toOneRoom` that
    // the object's block holds after the object; an entity class's
    // constructor made them in the general memory.
    void placeSlotsIn(std::pmr::memory_resource* memory, ObjectID* toOneRoom, std::uint16_t room);
    // The plain object of an entity without a class, its rows of values and
    // to-ones made in the context's memory from the start, the to-ones in
    // the room its block holds after it.
    ManagedObject(std::pmr::memory_resource* slots, ObjectID* toOneRoom, std::uint16_t room) noexcept
        : m_values(slots), m_toOne(slots, toOneRoom, room), m_toOneRoom(room) {}
    // The same object for a fetched row, of its context, entity and row's
    // ID from the start, its saved state its current one: each field written
    // once as a fetch makes it (defined where fetches make them).
    ManagedObject(std::pmr::memory_resource* slots, ObjectID* toOneRoom, std::uint16_t room,
                  ManagedObjectContext* context, const EntityDescription* entity, ObjectID&& id) noexcept;

    // What an object read from or saved to the store changed since: its saved
    // values (unless still the current ones) and the slots written. New
    // objects are saved whole and need none of it, which keeps them small.
    struct Tracking {
        ValueSlots committed;
        ObjectIDSlots committedToOne;
        std::set<int> changedAttributes;
        std::set<int> changedRelationships;
        // Members added to (or removed from) to-manys not loaded, in order,
        // taken in when a list is read: a to-many the other side's to-one
        // keeps need not be read from the store to note a change of that
        // to-one (see deferToManyChange).
        struct UnloadedChange {
            int slot;
            ObjectID member;
            bool added;
        };
        std::vector<UnloadedChange> unloadedToMany;
    };
    // Whether a change to the unloaded to-many of the slot is noted for
    // later instead of reading the list: when nothing but the members' own
    // to-ones say who belongs (no join table, no order), and the context
    // reads from the store itself.
    bool deferToManyChange(int slot, const ObjectID& member, bool added);
    Tracking& tracking();
    const std::set<int>* changedAttributeSlots() const { return m_tracking ? &m_tracking->changedAttributes : nullptr; }
    const std::set<int>* changedRelationshipSlots() const { return m_tracking ? &m_tracking->changedRelationships : nullptr; }

    ContextPointer m_context;
    const EntityDescription* m_entity = nullptr;
    ObjectID m_id;
    // A fetched object reads its values from its row of the fetch's block
    // (FetchedRows.h) until it leaves it; m_values is empty meanwhile.
    const FetchedRow* m_row = nullptr;
    ValueSlots m_values;
    ObjectIDSlots m_toOne;
    mutable std::vector<std::optional<std::vector<ObjectID>>> m_toMany;
    // None for a new object (its saved values are all none).
    std::unique_ptr<Tracking> m_tracking;
    bool m_committedIsCurrent = false;
    bool m_inserted = false;
    bool m_updated = false;
    bool m_deleted = false;
    std::uint8_t m_pendingMask = 0; // reported-later flags: 1 inserted, 2 updated, 4 deleted
    // IDs the object's block has room for after the object (its context
    // made it so); the block's size depends on it. Small, so that the flags
    // and it end the object in one word.
    std::uint16_t m_toOneRoom = 0;

public:
    // The most IDs an object's block has room for; an entity of more
    // relationships keeps its to-ones in blocks of their own.
    static constexpr std::uint32_t kLargestToOneRoom = UINT16_MAX;
};

// The reads in line. A fetched object's row and its to-ones are read under
// the lock here; what needs more (own values, to-manys, long names, no
// entity, no context) calls out, own values under the same entry. Kept in
// line whatever the compiler would weigh: a name written in the code is
// then found with constants.
[[gnu::always_inline]] inline std::optional<std::string> ManagedObject::textOf(std::string_view text) {
    // One string, made where the caller wants it (the one value returned):
    // a string moved out of a temporary costs more.
    std::optional<std::string> out;
    out.emplace(text);
    return out;
}

[[gnu::always_inline]] inline std::optional<std::string> ManagedObject::stringAt(int i) const {
    // An attribute's index is its slot; a relationship's value is never a text.
    if (i < 0) return std::nullopt;
    if (!m_row) return ownStringAt(i);
    const StoredValue& v = (*m_row)[std::size_t(i)];
    if (v.kind() == Value::Kind::String) return textOf(v.text());
    return std::nullopt;
}

[[gnu::always_inline]] inline std::optional<std::string> ManagedObject::stringFor(const PropertyKey& key) const {
    ContextGate* const gate = m_context.gate();
    if (__builtin_expect(!key.isShort() || !gate, 0)) return stringForNamed(key.name());
    ContextGate::Entry entry(*gate);
    return stringAt(entityInContext().shortPropertyIndex(key));
}

template <class T>
[[gnu::always_inline]] inline std::optional<T> ManagedObject::numberFor(const PropertyKey& key) const {
    ContextGate* const gate = m_context.gate();
    if (__builtin_expect(!key.isShort() || !gate, 0)) return numberForName<T>(key.name());
    ContextGate::Entry entry(*gate);
    const int i = entityInContext().shortPropertyIndex(key);
    if (i < 0) return std::nullopt;
    if (!m_row) return ownNumberAt(i).template as<T>();
    const StoredValue& v = (*m_row)[std::size_t(i)];
    // An integer first: the kind a typed read nearly always meets.
    const Value::Kind kind = v.kind();
    if (__builtin_expect(kind == Value::Kind::Int, 1)) return Number::ofInteger<T>(v.integer());
    if (kind == Value::Kind::Bool) return Number::ofInteger<T>(v.integer());
    if (kind == Value::Kind::Double) return Number::ofReal<T>(v.real());
    return std::nullopt;
}

inline ManagedObject::Number ManagedObject::numberAt(int i) const {
    if (i < 0) return Number();
    if (!m_row) return ownNumberAt(i);
    Number n;
    const StoredValue& v = (*m_row)[std::size_t(i)];
    const Value::Kind kind = v.kind();
    if (kind == Value::Kind::Int || kind == Value::Kind::Bool) {
        n.kind = kind;
        n.i = v.integer();
    } else if (kind == Value::Kind::Double) {
        n.kind = kind;
        n.d = v.real();
    }
    return n;
}

inline Value ManagedObject::valueAt(int i) const {
    // An attribute's index is its slot.
    if (i >= 0) return attributeValue(i);
    if (i == EntityDescription::kNoProperty) return Value();
    const RelationshipDescription& r = m_entity->relationships()[std::size_t(-2 - i)];
    if (!r.toMany) return Value(m_toOne[std::size_t(r.slot)]);
    return toManyValue(r.slot);
}

inline Value ManagedObject::readValue(const PropertyKey& key) const {
    return valueAt(m_entity ? m_entity->propertyIndex(key) : EntityDescription::kNoProperty);
}

[[gnu::always_inline]] inline Value ManagedObject::valueFor(const PropertyKey& key) const {
    ContextGate* const gate = m_context.gate();
    if (__builtin_expect(!key.isShort() || !gate, 0)) return valueForNamed(key.name());
    ContextGate::Entry entry(*gate);
    // A to-one's slot is found with its name.
    const EntityDescription::PropertySlot& p = entityInContext().shortPropertySlot(key);
    if (p.toOneSlot >= 0) return Value(m_toOne[std::size_t(p.toOneSlot)]);
    return valueAt(p.index);
}

} // namespace store

// Typed accessors for entity classes, e.g. in `class Favorite : public store::ManagedObject`:
//   STORE_ATTRIBUTE(std::string, crUUID, setCrUUID)
//   STORE_TO_ONE(BaseItem, refEntity, setRefEntity)
//   STORE_TO_MANY(SystemFileVersion, systemFileVersions)
// The related class may be only declared where the macro is used (entities
// that refer to each other both ways): the relationship accessors are
// templates, so the cast to and from the related class is made where a caller
// uses them, with that class complete. The setter's parameter is not deduced,
// so a derived object or nullptr may be passed as to a plain function.
#define STORE_ATTRIBUTE(Type, name, setter)                                          \
    std::optional<Type> name() const { return this->template get<Type>(#name); }    \
    void setter(std::optional<Type> value) { this->set(#name, ::store::Value(std::move(value))); }

#define STORE_TO_ONE(Type, name, setter)                                             \
    template <class StoreRelated_ = Type>                                             \
    StoreRelated_* name() const { return this->template toOne<StoreRelated_>(#name); } \
    template <class StoreRelated_ = Type>                                             \
    void setter(std::type_identity_t<StoreRelated_>* object) {                        \
        this->setToOne(#name, static_cast<::store::ManagedObject*>(object));         \
    }

#define STORE_TO_MANY(Type, name)                                                    \
    template <class StoreRelated_ = Type>                                             \
    std::vector<StoreRelated_*> name() const { return this->template toManyOf<StoreRelated_>(#name); }
