#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/Value.h"

namespace store {

class ManagedObject;
class ManagedObjectModel;

enum class AttributeType {
    String, Int16, Int32, Int64, Double, Boolean, Date, Binary,
    UUID,          // kept as its upper-case text
    Transformable, // a small archived record, kept as bytes
};

enum class DeleteRule { Nullify, Cascade, Deny, NoAction };

struct AttributeDescription {
    std::string name;
    AttributeType type = AttributeType::String;
    bool optional = true;
    Value defaultValue;
    bool indexed = false;
    int slot = -1; // position in the entity's value vector (set when the model is finished)
};

struct RelationshipDescription {
    std::string name;
    std::string destinationName;
    std::string inverseName;
    bool toMany = false;
    bool ordered = false;
    DeleteRule deleteRule = DeleteRule::Nullify;
    bool optional = true;
    // Set when the model is finished.
    const class EntityDescription* destination = nullptr;
    const RelationshipDescription* inverse = nullptr;
    int slot = -1;
    // Where a to-many lives: in the inverse's column (with an order column when
    // ordered) or in a join table.
    bool usesJoinTable = false;
    bool ownsJoinTable = false;
    std::string joinTable;
};

// A property's name with the words its look-up compares (see
// EntityDescription::propertyIndex): the name's letters as two words read at
// its ends (overlapping), and a hash of them and the length, already spread
// for the table. Equal hashes and words are equal names of up to sixteen
// letters without a loop over the letters. Made in line where the name is
// given, so that for a name written in the code (every typed accessor's) the
// compiler finds the words and the look-up reads no letter.
class PropertyKey {
public:
    constexpr PropertyKey(std::string_view name) noexcept : m_name(name) {
        const char* p = name.data();
        const std::size_t n = name.size();
        if (n >= 8) {
            m_head = load(p, 8);
            m_tail = load(p + n - 8, 8);
        } else if (n >= 4) {
            m_head = load(p, 4) | load(p + n - 4, 4) << 32;
        } else if (n > 0) {
            // Every letter of a name of up to three.
            const auto at = [&](std::size_t i) { return std::uint64_t(static_cast<unsigned char>(p[i])); };
            m_head = at(0) | at(n / 2) << 8 | at(n - 1) << 16;
        }
        // The length in the hash: equal words of names of different lengths
        // (overlapping reads) give different hashes. Its product with the
        // golden ratio spreads the packed letters over the high bits, which
        // pick the table's slot; the product is as unique as the hash.
        m_mix = (m_head ^ (m_tail << 1 | m_tail >> 63) ^ std::uint64_t(n)) * 0x9E3779B97F4A7C15ull;
    }
    constexpr PropertyKey(const std::string& name) noexcept : PropertyKey(std::string_view(name)) {}
    constexpr PropertyKey(const char* name) noexcept : PropertyKey(std::string_view(name)) {}

    constexpr std::string_view name() const { return m_name; }
    // Whether the words hold the whole name.
    constexpr bool isShort() const { return m_name.size() <= 16; }
    constexpr std::uint64_t mix() const { return m_mix; }
    constexpr std::uint64_t head() const { return m_head; }
    constexpr std::uint64_t tail() const { return m_tail; }

private:
    // The bytes in the machine's order, as a load of them gives.
    static constexpr std::uint64_t load(const char* p, std::size_t n) {
        if (!std::is_constant_evaluated()) {
            if (n == 8) {
                std::uint64_t v;
                std::memcpy(&v, p, 8);
                return v;
            }
            std::uint32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t at = std::endian::native == std::endian::little ? i : n - 1 - i;
            v |= std::uint64_t(static_cast<unsigned char>(p[i])) << (8 * at);
        }
        return v;
    }

    std::string_view m_name;
    std::uint64_t m_mix = 0, m_head = 0, m_tail = 0;
};

// One entity of the model: its name, parent, attributes and relationships, and
// the class made for its objects. Built with the chained declaration calls:
//   EntityDescription("Favorite").withClass<Favorite>()
//       .attribute("crUUID", AttributeType::String)
//       .toOne("refEntity", "BaseItem", "favorite");
class EntityDescription {
public:
    using Factory = std::function<std::unique_ptr<ManagedObject>()>;

    explicit EntityDescription(std::string name, std::string parent = {});

    EntityDescription& abstract(bool isAbstract = true) { m_abstract = isAbstract; return *this; }
    template <class T> EntityDescription& withClass() {
        // A context makes its objects in memory aligned for any scalar (ContextArena).
        static_assert(alignof(T) <= alignof(std::max_align_t),
                      "an entity class asks for more alignment than a scalar's");
        m_factory = [] { return std::unique_ptr<ManagedObject>(new T()); };
        m_placement = {sizeof(T), alignof(T), [](void* place) -> ManagedObject* { return ::new (place) T(); }};
        return *this;
    }
    EntityDescription& attribute(std::string name, AttributeType type, Value defaultValue = {},
                                 bool optional = true);
    EntityDescription& indexed(const std::string& attributeName);
    EntityDescription& toOne(std::string name, std::string destination, std::string inverse = {},
                             DeleteRule rule = DeleteRule::Nullify);
    EntityDescription& toMany(std::string name, std::string destination, std::string inverse = {},
                              DeleteRule rule = DeleteRule::Nullify, bool ordered = false);
    EntityDescription& orderedToMany(std::string name, std::string destination, std::string inverse = {},
                                     DeleteRule rule = DeleteRule::Nullify) {
        return toMany(std::move(name), std::move(destination), std::move(inverse), rule, true);
    }

    const std::string& name() const { return m_name; }
    const std::string& parentName() const { return m_parentName; }
    bool isAbstract() const { return m_abstract; }

    // After the model is finished: inherited members first, then own.
    const EntityDescription* superentity() const { return m_super; }
    const EntityDescription* rootEntity() const { return m_root; }
    const std::vector<const EntityDescription*>& subentities() const { return m_subs; }
    bool isKindOf(const EntityDescription* other) const;
    // This entity and all below it (for fetches through a parent).
    std::vector<const EntityDescription*> selfAndDescendants() const;
    const std::vector<AttributeDescription>& attributes() const { return m_allAttributes; }
    const std::vector<RelationshipDescription>& relationships() const { return m_allRelationships; }
    const AttributeDescription* attributeNamed(const PropertyKey& name) const {
        const int i = propertyIndex(name);
        return i >= 0 ? &m_allAttributes[std::size_t(i)] : nullptr;
    }
    const RelationshipDescription* relationshipNamed(const PropertyKey& name) const {
        const int i = propertyIndex(name);
        return i <= -2 ? &m_allRelationships[std::size_t(-2 - i)] : nullptr;
    }
    // Either of the two for a name, found in one look-up (an accessor that
    // reads by key and does not know which it names).
    struct Property {
        const AttributeDescription* attribute = nullptr;
        const RelationshipDescription* relationship = nullptr;
    };
    Property propertyNamed(const PropertyKey& name) const {
        const int i = propertyIndex(name);
        if (i >= 0) return {&m_allAttributes[std::size_t(i)], nullptr};
        if (i <= -2) return {nullptr, &m_allRelationships[std::size_t(-2 - i)]};
        return {};
    }
    // Where a property of that name is: attribute i (its slot too) as i,
    // relationship i as -2 - i, kNoProperty when none. In line: every value
    // read or written by name passes through here, a few times for each
    // object a fetch hands out, and a name the caller wrote in its code
    // needs no more than a rotation and the compares of one slot.
    static constexpr int kNoProperty = -1;
    int propertyIndex(const PropertyKey& key) const {
        return key.isShort() ? shortPropertyIndex(key) : longPropertyIndex(key);
    }
    // The same for a name the key's words hold whole (PropertyKey::isShort):
    // no call in it, so that a key read in line under a lock stays in
    // registers (a key whose address went to a call is read again from
    // memory after the lock's atomic take).
    int shortPropertyIndex(const PropertyKey& key) const { return shortPropertySlot(key).index; }
    // A slot of the table of names (below): what a name's look-up finds.
    struct PropertySlot {
        // The name's PropertyKey words, compared whole.
        std::uint64_t mix = 0, head = 0, tail = 0;
        int index = kNoProperty; // as propertyIndex gives it (and so the name)
        // A to-one's slot among its object's to-ones, else -1: a to-one read
        // by name needs nothing of the relationship's description.
        int toOneSlot = -1;
    };
    // The slot of the name, or a free one (whose index is kNoProperty)
    // when the entity has no property of that name.
    const PropertySlot& shortPropertySlot(const PropertyKey& key) const {
        const auto* table = reinterpret_cast<const std::byte*>(m_propertyTable.data());
        // Never full (at most half), so a free slot ends every search; a
        // free slot's words match only the empty name, which names nothing.
        // Most names are found at the first slot they look at.
        for (std::size_t at = firstProbe(key);; at = nextProbe(at)) {
            const auto& p = *reinterpret_cast<const PropertySlot*>(table + at);
            if (p.mix == key.mix() && p.head == key.head() && p.tail == key.tail()) return p;
            if (p.index == kNoProperty) return p;
        }
    }
    int entityID() const { return m_entityID; }
    const ManagedObjectModel* model() const { return m_model; }
    std::unique_ptr<ManagedObject> makeObject() const;
    // The same object made in memory its caller owns (a context's arena):
    // the bytes and alignment it needs, and its construction there. The
    // caller destroys it and frees the memory itself.
    struct Placement {
        std::size_t size = 0;
        std::size_t alignment = 0;
        ManagedObject* (*construct)(void* place) = nullptr;
        // Whether the objects may have an awakeFromFetch of their own to run
        // (an entity class may); the plain object's does nothing, so a
        // fetch of an entity without a class notes nothing to awake.
        bool awakes = true;
    };
    // Found once the model is finished (the class of the entity or of the
    // nearest one above it that has one).
    const Placement& objectPlacement() const { return m_resolvedPlacement.construct ? m_resolvedPlacement : findPlacement(); }
    // Table holding the rows of this entity's whole inheritance tree.
    std::string tableName() const;
    // A text that changes whenever the stored shape of the entity changes.
    std::string versionHash() const;

private:
    friend class ManagedObjectModel;
    std::string m_name;
    std::string m_parentName;
    bool m_abstract = false;
    Factory m_factory;
    Placement m_placement;
    // A copy, not a pointer to where it was found: a copy of the description
    // stays whole without the one it was copied from.
    Placement m_resolvedPlacement;
    const Placement& findPlacement() const;
    std::vector<AttributeDescription> m_ownAttributes;
    std::vector<RelationshipDescription> m_ownRelationships;

    const EntityDescription* m_super = nullptr;
    const EntityDescription* m_root = nullptr;
    std::vector<const EntityDescription*> m_subs;
    std::vector<AttributeDescription> m_allAttributes;
    std::vector<RelationshipDescription> m_allRelationships;
    // Property names to positions, attributes and relationships in one
    // table (their names never clash). Open addressing over a power of two,
    // so a look-up is a rotation and one slot's compares, where a node-based
    // map took a division and a pointer chase per look-up and a second
    // look-up for every relationship.
    //
    // A name's first slot, as its offset in bytes: bits of its mix picked
    // when the table is made so that the entity's own names each have a
    // slot of their own where that can be (they are then found at the first
    // slot they look at). The bits are rotated straight to where they are
    // the slot's offset, so the look-up scales nothing.
    static constexpr std::uint32_t kSlotBits = 5;
    static_assert(sizeof(PropertySlot) == std::size_t(1) << kSlotBits);
    std::size_t firstProbe(const PropertyKey& key) const {
        const std::uint64_t m = key.mix();
        const std::uint32_t r = m_probeRotation;
        return std::size_t(m >> r | m << ((64 - r) & 63)) & m_probeMask;
    }
    std::size_t nextProbe(std::size_t at) const { return (at + sizeof(PropertySlot)) & m_probeMask; }
    // The right rotation that brings the picked bits to the offset's, and
    // the offset's mask (the table's size in bytes, less one slot's).
    std::uint32_t m_probeRotation = 0;
    std::size_t m_probeMask = 0;
    // A name longer than the words: its letters compared too.
    int longPropertyIndex(const PropertyKey& key) const;
    void indexProperties();
    // One free slot until the model is finished, so that a look-up never
    // asks whether there is a table.
    std::vector<PropertySlot> m_propertyTable = std::vector<PropertySlot>(1);
    int m_entityID = 0;
    const ManagedObjectModel* m_model = nullptr;
};

} // namespace store
