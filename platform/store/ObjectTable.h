#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "store/ObjectID.h"

namespace store {

class ManagedObject;

// A context's objects by the record of their ID: one object per record.
// Open addressing with linear probing over a power of two, each slot the
// record and the object side by side, so that a look-up is a multiply, a
// shift and a compare or two in one line of memory, and taking in a fetch's
// thousand objects is a thousand stores into a table grown once. A table of
// nodes made and freed one per object cost a fetch about a third of what
// SQLite's stepping costs it.
//
// The table only points at its objects; the context owns them. Not
// synchronised: every use is under the owning context's lock.
class ObjectTable {
    struct Slot;

public:
    using Key = const ObjectID::Record*;

    ObjectTable() = default;
    ~ObjectTable() { ::operator delete(m_slots); }
    ObjectTable(const ObjectTable&) = delete;
    ObjectTable& operator=(const ObjectTable&) = delete;

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

    ManagedObject* find(Key key) const {
        if (!m_slots || !key) return nullptr;
        for (std::size_t i = home(key);; i = (i + 1) & m_mask) {
            const Slot& s = m_slots[i];
            if (s.key == key) return s.object;
            if (!s.key) return nullptr;
        }
    }
    bool contains(Key key) const { return find(key) != nullptr; }

    // Puts the object in under its key unless one is held for it already:
    // the object held for the key, and whether it is the one given.
    std::pair<ManagedObject*, bool> insert(Key key, ManagedObject* object) {
        if ((m_size + 1) * 2 > capacity()) grow(m_size + 1);
        for (std::size_t i = home(key);; i = (i + 1) & m_mask) {
            Slot& s = m_slots[i];
            if (s.key == key) return {s.object, false};
            if (!s.key) {
                s = {key, object};
                ++m_size;
                return {object, true};
            }
        }
    }

    // Takes the key's object out (the caller's to destroy or keep); none
    // when the key has none.
    ManagedObject* erase(Key key) {
        if (!m_slots || !key) return nullptr;
        std::size_t i = home(key);
        while (m_slots[i].key != key) {
            if (!m_slots[i].key) return nullptr;
            i = (i + 1) & m_mask;
        }
        ManagedObject* object = m_slots[i].object;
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
        return object;
    }

    // Room for `count` objects in all without growing again.
    void reserve(std::size_t count) {
        if (count * 2 > capacity()) grow(count);
    }

    // Forgets every object (and lets the slots go).
    void clear() {
        ::operator delete(std::exchange(m_slots, nullptr));
        m_mask = 0;
        m_size = 0;
    }

    // The objects in no particular order. The table must not change while
    // they are walked.
    class iterator {
    public:
        ManagedObject* operator*() const { return m_at->object; }
        iterator& operator++() {
            ++m_at;
            skip();
            return *this;
        }
        bool operator==(const iterator& o) const { return m_at == o.m_at; }
        bool operator!=(const iterator& o) const { return m_at != o.m_at; }

    private:
        friend class ObjectTable;
        iterator(const Slot* at, const Slot* end) : m_at(at), m_end(end) { skip(); }
        void skip();
        const Slot* m_at;
        const Slot* m_end;
    };
    iterator begin() const { return iterator(m_slots, m_slots + capacity()); }
    iterator end() const { return iterator(m_slots + capacity(), m_slots + capacity()); }

private:
    struct Slot {
        Key key = nullptr;
        ManagedObject* object = nullptr;
    };
    static constexpr std::size_t kFirstCapacity = 16;
    friend class iterator;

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

inline void ObjectTable::iterator::skip() {
    while (m_at != m_end && !m_at->key) ++m_at;
}

} // namespace store

namespace store {

// The objects a context holds: its table, and the objects of fetches into
// a context that held nothing, kept in the order of their rows until a
// look-up needs them in the table. Most fetches of a task are that one
// fetch into a fresh context whose objects are read and dropped and never
// looked up by ID: they then cost an append each, not an entry. Every
// look-up, insertion and removal takes them into the table first, so each
// answers as if they had been put there when they came; the walks visit
// both. Only objects known to be distinct and of records the table lacks
// are kept aside (adoptDistinct).
//
// Not synchronised: every use is under the owning context's lock (a
// look-up that takes the kept objects in writes under that lock too).
class RegisteredObjects {
public:
    using Key = ObjectTable::Key;
    using KeyOf = Key (*)(const ManagedObject*);

    // `keyOf` gives an object's record (its key in the table).
    explicit RegisteredObjects(KeyOf keyOf) : m_keyOf(keyOf) {}
    RegisteredObjects(const RegisteredObjects&) = delete;
    RegisteredObjects& operator=(const RegisteredObjects&) = delete;

    std::size_t size() const { return m_table.size() + m_aside.size(); }
    bool empty() const { return m_table.empty() && m_aside.empty(); }

    ManagedObject* find(Key key) const {
        index();
        return m_table.find(key);
    }
    bool contains(Key key) const { return find(key) != nullptr; }
    std::pair<ManagedObject*, bool> insert(Key key, ManagedObject* object) {
        index();
        return m_table.insert(key, object);
    }
    ManagedObject* erase(Key key) {
        index();
        return m_table.erase(key);
    }
    // Room for `count` objects in all without growing again.
    void reserve(std::size_t count) {
        index();
        m_table.reserve(count);
    }

    // Takes in objects whose records are distinct from each other and from
    // every record held (a fetch's objects of distinct rows into a context
    // that held nothing), without an entry each until a look-up. Throws
    // only before taking any.
    void adoptDistinct(ManagedObject* const* objects, std::size_t count) {
        m_aside.insert(m_aside.end(), objects, objects + count);
    }

    // Every object; the objects must not be taken in, out or looked up meanwhile.
    template <class F> void forEach(F&& f) const {
        for (ManagedObject* o : m_table) f(o);
        for (ManagedObject* o : m_aside) f(o);
    }

    // Forgets every object (the caller destroys or keeps them).
    void clear() {
        m_table.clear();
        m_aside.clear();
        m_aside.shrink_to_fit();
    }

    // Takes the objects kept aside into the table, as every look-up does
    // itself: for a walk whose steps look objects up.
    void index() const {
        if (m_aside.empty()) return;
        m_table.reserve(m_table.size() + m_aside.size()); // the one step that may throw
        for (ManagedObject* o : m_aside) m_table.insert(m_keyOf(o), o);
        m_aside.clear();
        m_aside.shrink_to_fit();
    }

private:
    mutable ObjectTable m_table;
    mutable std::vector<ManagedObject*> m_aside;
    const KeyOf m_keyOf;
};

} // namespace store
