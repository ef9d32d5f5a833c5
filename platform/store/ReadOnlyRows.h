#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "store/EntityDescription.h"
#include "store/FetchedRows.h"
#include "store/ObjectID.h"
#include "store/Value.h"

namespace store {

class PersistentStoreCoordinator;
class StoreEngine;

// The rows of a read-only fetch (ManagedObjectContext::executeReadOnlyFetch):
// each row's values as the statement gave them, in the fetch's own blocks,
// with its row number, its entity and its to-ones' row numbers. No object is
// made, registered or tracked, and no ID is made unless asked for: a list
// that only shows what it fetched (a grid, a picker, a count of kinds) pays
// for the values and nothing else.
//
// What a row answers is what the managed object of the same row would
// answer as fetched: the same values for every attribute, the same ID for
// itself and its to-ones. It is a copy of that moment: changes saved later
// do not reach it, and it cannot be written. To-manys are not part of a row
// (valueForKey gives none for them); fetch the objects for those.
//
// Not synchronised: rows are read on one thread at a time, as the values of
// a vector are. The rows keep the store's coordinator alive for the IDs they
// make on demand.
class ReadOnlyRows {
public:
    class Row;

    ReadOnlyRows() = default;
    ReadOnlyRows(ReadOnlyRows&& other) noexcept { swap(other); }
    ReadOnlyRows& operator=(ReadOnlyRows&& other) noexcept {
        if (this != &other) {
            ReadOnlyRows taken(std::move(other));
            swap(taken);
        }
        return *this;
    }
    ReadOnlyRows(const ReadOnlyRows&) = delete;
    ReadOnlyRows& operator=(const ReadOnlyRows&) = delete;
    ~ReadOnlyRows() { clear(); }

    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    Row operator[](std::size_t i) const;

    class Iterator;
    Iterator begin() const;
    Iterator end() const;

private:
    friend class StoreEngine;
    friend class ManagedObjectContext;
    friend class Row;

    // A to-one as read: its target's row number, or none. In the order of
    // the entity's relationship slots; a to-many's slot holds none.
    struct ToOneKey {
        std::int64_t key = 0;
        bool present = false;
    };
    struct Entry {
        const FetchedRow* row = nullptr; // holds a share of its block
        const EntityDescription* entity = nullptr;
        std::int64_t pk = 0;
        std::uint32_t toOneAt = 0; // the row's first ToOneKey (and ID, when they are kept)
    };

    void reserve(std::size_t rows) { m_entries.reserve(rows); }
    // A row read straight from the statement (or copied from an object):
    // the rows take over the row's share of its block, also when they fail
    // to take the row. Answers the room for its to-ones, in the order of
    // the entity's relationship slots, every one none.
    ToOneKey* addRow(const FetchedRow* row, const EntityDescription* entity, std::int64_t pk) {
        const auto at = std::uint32_t(m_toOnes.size());
        const std::size_t count = entity->relationships().size();
        try {
            m_entries.push_back({row, entity, pk, at});
        } catch (...) {
            row->block()->release();
            throw;
        }
        m_toOnes.resize(at + count);
        return m_toOnes.data() + at;
    }
    void swap(ReadOnlyRows& other) noexcept {
        m_entries.swap(other.m_entries);
        m_toOnes.swap(other.m_toOnes);
        m_ids.swap(other.m_ids);
        m_toOneIDs.swap(other.m_toOneIDs);
        m_coordinator.swap(other.m_coordinator);
    }
    void clear() noexcept {
        for (const Entry& e : m_entries)
            if (e.row) e.row->block()->release();
        m_entries.clear();
    }
    StoreEngine* engine() const;

    std::vector<Entry> m_entries;
    std::vector<ToOneKey> m_toOnes;
    // Kept only where the rows were copied from objects (a fetch that met
    // unsaved changes): their IDs, some of them not yet of a row. Else
    // empty, and each ID made from its row number when asked for.
    std::vector<ObjectID> m_ids;
    std::vector<ObjectID> m_toOneIDs; // beside m_toOnes
    std::shared_ptr<PersistentStoreCoordinator> m_coordinator;
};

// One row of ReadOnlyRows, valid while they are. Reads by name as a managed
// object's accessors do (the same names, the same conversions).
class ReadOnlyRows::Row {
public:
    const EntityDescription& entity() const { return *entry().entity; }
    // The row's number in its table; 0 for an object not yet saved (only
    // in rows copied from objects with unsaved changes).
    std::int64_t primaryKey() const { return entry().pk; }
    // The ID its managed object has (made on demand from the row number).
    ObjectID objectID() const;

    // An attribute's value, a to-one's target ID (none when empty), none
    // for a to-many or an unknown name.
    Value valueForKey(std::string_view key) const;
    // In line, so that for a name written in the code its look-up's words
    // are found in compiling, as a managed object's typed reads find them.
    template <class T> [[gnu::always_inline]] std::optional<T> get(std::string_view key) const {
        const StoredValue* v = attribute(key);
        if (!v) return std::nullopt;
        if constexpr (std::is_same_v<T, std::string>) {
            if (v->kind() == Value::Kind::String) return std::string(v->text());
            return std::nullopt;
        } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::int16_t> ||
                             std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t> ||
                             std::is_same_v<T, double>) {
            switch (v->kind()) {
            case Value::Kind::Int:
            case Value::Kind::Bool:
                if constexpr (std::is_same_v<T, bool>) return v->integer() != 0;
                else return T(v->integer());
            case Value::Kind::Double:
                if constexpr (std::is_same_v<T, bool>) return v->real() != 0;
                else if constexpr (std::is_same_v<T, double>) return v->real();
                else return T(std::int64_t(v->real()));
            default: return std::nullopt;
            }
        } else {
            return v->value().template get<T>();
        }
    }
    // A text's bytes without a string of their own, valid while the rows
    // are; none when the attribute is none or not a text.
    std::optional<std::string_view> textView(std::string_view key) const {
        const StoredValue* v = attribute(key);
        if (!v || v->kind() != Value::Kind::String) return std::nullopt;
        return v->text();
    }
    // A to-one's target: its row number, none when empty (or not yet saved);
    // its ID.
    std::optional<std::int64_t> toOneKey(std::string_view key) const;
    ObjectID toOneID(std::string_view key) const;

private:
    friend class ReadOnlyRows;
    Row(const ReadOnlyRows* rows, std::size_t index) : m_rows(rows), m_index(index) {}
    const Entry& entry() const { return m_rows->m_entries[m_index]; }
    // The attribute's value as read, or null for another name.
    [[gnu::always_inline]] const StoredValue* attribute(std::string_view key) const {
        const Entry& e = entry();
        const int i = e.entity->propertyIndex(PropertyKey(key));
        if (i < 0 || std::size_t(i) >= e.row->size()) return nullptr;
        return &(*e.row)[std::size_t(i)];
    }
    // The relationship slot of a to-one of that name, or -1.
    int toOneSlot(std::string_view key) const;

    const ReadOnlyRows* m_rows;
    std::size_t m_index;
};

class ReadOnlyRows::Iterator {
public:
    using difference_type = std::ptrdiff_t;
    using value_type = Row;
    Iterator() = default;
    Row operator*() const { return (*m_rows)[m_index]; }
    Iterator& operator++() {
        ++m_index;
        return *this;
    }
    Iterator operator++(int) {
        Iterator before = *this;
        ++m_index;
        return before;
    }
    bool operator==(const Iterator& other) const { return m_index == other.m_index; }

private:
    friend class ReadOnlyRows;
    Iterator(const ReadOnlyRows* rows, std::size_t index) : m_rows(rows), m_index(index) {}
    const ReadOnlyRows* m_rows = nullptr;
    std::size_t m_index = 0;
};

inline ReadOnlyRows::Row ReadOnlyRows::operator[](std::size_t i) const { return Row(this, i); }
inline ReadOnlyRows::Iterator ReadOnlyRows::begin() const { return Iterator(this, 0); }
inline ReadOnlyRows::Iterator ReadOnlyRows::end() const { return Iterator(this, size()); }

} // namespace store
