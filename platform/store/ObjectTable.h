#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "store/ObjectID.h"

namespace store {

class ManagedObject;

// Where a context's objects lie by the record of their ID: one place per
// record. Open addressing with linear probing over a power of two, each
// slot the record and the place side by side, so that a look-up is a
// multiply, a shift and a compare or two in one line of memory, and taking
// in a fetch's thousand objects is a thousand stores into a table grown
// once. A table of nodes made and freed one per object cost a fetch about a
// third of what SQLite's stepping costs it.
//
// Not synchronised: every use is under the owning context's lock.
class ObjectTable {
public:
    using Key = const ObjectID::Record*;
    static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

    ObjectTable() = default;
    ~ObjectTable() { ::operator delete(m_slots); }
    ObjectTable(const ObjectTable&) = delete;
    ObjectTable& operator=(const ObjectTable&) = delete;

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

    // The key's place, kNone when it has none.
    std::size_t find(Key key) const {
        if (!m_slots || !key) return kNone;
        for (std::size_t i = home(key);; i = (i + 1) & m_mask) {
            const Slot& s = m_slots[i];
            if (s.key == key) return s.at;
            if (!s.key) return kNone;
        }
    }

    // Puts the key in at the place unless it has one already: the key's
    // place, and whether it is the one given.
    std::pair<std::size_t, bool> insert(Key key, std::size_t at) {
        if ((m_size + 1) * 2 > capacity()) grow(m_size + 1);
        for (std::size_t i = home(key);; i = (i + 1) & m_mask) {
            Slot& s = m_slots[i];
            if (s.key == key) return {s.at, false};
            if (!s.key) {
                s = {key, at};
                ++m_size;
                return {at, true};
            }
        }
    }

    // Gives a key the table holds another place.
    void move(Key key, std::size_t at) {
        for (std::size_t i = home(key);; i = (i + 1) & m_mask) {
            if (m_slots[i].key == key) {
                m_slots[i].at = at;
                return;
            }
        }
    }

    // Takes the key out; its place, kNone when it had none.
    std::size_t erase(Key key) {
        if (!m_slots || !key) return kNone;
        std::size_t i = home(key);
        while (m_slots[i].key != key) {
            if (!m_slots[i].key) return kNone;
            i = (i + 1) & m_mask;
        }
        const std::size_t at = m_slots[i].at;
        // The entries after it that could have lain in its place move up, so
        // that every entry stays reachable from its home without markers of
        // removed entries.
        for (std::size_t j = (i + 1) & m_mask; m_slots[j].key; j = (j + 1) & m_mask) {
            const std::size_t h = home(m_slots[j].key);
            if (((j - h) & m_mask) >= ((j - i) & m_mask)) {
                m_slots[i] = m_slots[j];
                i = j;
            }
        }
        m_slots[i] = {};
        --m_size;
        return at;
    }

    // Room for `count` keys in all without growing again.
    void reserve(std::size_t count) {
        if (count * 2 > capacity()) grow(count);
    }

    // Forgets every key (and lets the slots go).
    void clear() {
        ::operator delete(std::exchange(m_slots, nullptr));
        m_mask = 0;
        m_size = 0;
    }

private:
    struct Slot {
        Key key = nullptr;
        std::size_t at = 0;
    };
    static constexpr std::size_t kFirstCapacity = 16;

    std::size_t capacity() const { return m_slots ? m_mask + 1 : 0; }
    // Records lie side by side in their slabs: a multiply by a large odd
    // number spreads neighbours over the whole table, and its top bits are
    // the slot.
    std::size_t home(Key key) const {
        return std::size_t((std::uint64_t(reinterpret_cast<std::uintptr_t>(key)) * 0x9E3779B97F4A7C15ull) >> m_shift);
    }

    // At most half full once `count` are in.
    void grow(std::size_t count) {
        std::size_t cap = kFirstCapacity;
        while (cap < count * 2) cap *= 2;
        if (cap <= capacity()) return;
        Slot* old = m_slots;
        const std::size_t oldCap = capacity();
        m_slots = static_cast<Slot*>(::operator new(cap * sizeof(Slot)));
        std::memset(static_cast<void*>(m_slots), 0, cap * sizeof(Slot)); // every slot empty
        m_mask = cap - 1;
        m_shift = 64;
        for (std::size_t c = cap; c > 1; c /= 2) --m_shift;
        for (std::size_t i = 0; i < oldCap; ++i) {
            if (!old[i].key) continue;
            std::size_t j = home(old[i].key);
            while (m_slots[j].key) j = (j + 1) & m_mask;
            m_slots[j] = old[i];
        }
        ::operator delete(old);
    }

    Slot* m_slots = nullptr;
    std::size_t m_mask = 0;
    unsigned m_shift = 64;
    std::size_t m_size = 0;
};

// The objects a context holds, in the order they came (a removal moves the
// last into the gap), with an ObjectTable of their places. Walks go through
// the list: objects made one after another lie one after another in the
// context's arena, and a walk in the table's order (the context's end, a
// reset, a batch let go) met each object in a line of memory of its own.
//
// The objects of a fetch into a context that held nothing are appended to
// the list as they are, and put in the table only when something first
// looks one up: most fetches of a task are that one fetch into a fresh
// context, whose objects are read and dropped and never looked up by ID.
// Every look-up, insertion and removal takes them into the table first, so
// each answers as if they had been put there when they came. Only objects
// known to be distinct and of records not held are appended so
// (adoptDistinct).
//
// The list only points at the objects; the context owns them. Not
// synchronised: every use is under the owning context's lock (a look-up
// that takes the appended objects into the table writes under it too).
class RegisteredObjects {
public:
    using Key = ObjectTable::Key;
    using KeyOf = Key (*)(const ManagedObject*);

    // `keyOf` gives an object's record (its key in the table).
    explicit RegisteredObjects(KeyOf keyOf) : m_keyOf(keyOf) {}
    RegisteredObjects(const RegisteredObjects&) = delete;
    RegisteredObjects& operator=(const RegisteredObjects&) = delete;

    std::size_t size() const { return m_list.size(); }
    bool empty() const { return m_list.empty(); }

    ManagedObject* find(Key key) const {
        index();
        const std::size_t at = m_table.find(key);
        return at == ObjectTable::kNone ? nullptr : m_list[at];
    }
    bool contains(Key key) const { return find(key) != nullptr; }

    // Puts the object in under its key unless one is held for it already:
    // the object held for the key, and whether it is the one given.
    std::pair<ManagedObject*, bool> insert(Key key, ManagedObject* object) {
        index();
        if (const std::size_t at = m_table.find(key); at != ObjectTable::kNone) return {m_list[at], false};
        m_list.push_back(object);
        try {
            m_table.insert(key, m_list.size() - 1);
        } catch (...) {
            m_list.pop_back();
            throw;
        }
        m_indexed = m_list.size();
        return {object, true};
    }

    // Takes the key's object out (the caller's to destroy or keep); none
    // when the key has none.
    ManagedObject* erase(Key key) {
        index();
        const std::size_t at = m_table.erase(key);
        if (at == ObjectTable::kNone) return nullptr;
        ManagedObject* object = m_list[at];
        if (at + 1 != m_list.size()) {
            m_list[at] = m_list.back();
            m_table.move(m_keyOf(m_list[at]), at);
        }
        m_list.pop_back();
        m_indexed = m_list.size();
        return object;
    }

    // Room for `count` objects in all without growing again.
    void reserve(std::size_t count) {
        index();
        m_list.reserve(count);
        m_table.reserve(count);
    }

    // Appends objects whose records are distinct from each other and from
    // every record held (a fetch's objects of distinct rows into a context
    // that held nothing), without an entry each until a look-up. Throws
    // only before taking any.
    void adoptDistinct(ManagedObject* const* objects, std::size_t count) {
        m_list.insert(m_list.end(), objects, objects + count);
    }

    // Every object in the list's order; none may be taken in or out meanwhile.
    template <class F> void forEach(F&& f) const {
        for (ManagedObject* o : m_list) f(o);
    }

    // Forgets every object (the caller destroys or keeps them).
    void clear() {
        m_table.clear();
        std::vector<ManagedObject*>().swap(m_list);
        m_indexed = 0;
    }

    // Takes the appended objects into the table, as every look-up does
    // itself: for a walk whose steps look objects up.
    void index() const {
        if (m_indexed != m_list.size()) indexAppended();
    }

private:
    void indexAppended() const {
        m_table.reserve(m_list.size()); // the one step that may throw
        for (; m_indexed < m_list.size(); ++m_indexed) m_table.insert(m_keyOf(m_list[m_indexed]), m_indexed);
    }

    std::vector<ManagedObject*> m_list;
    mutable ObjectTable m_table;
    mutable std::size_t m_indexed = 0; // the first places of the list, which the table holds
    const KeyOf m_keyOf;
};

} // namespace store
