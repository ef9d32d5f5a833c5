#pragma once

#include <cstddef>
#include <cstdint>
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
    const AttributeDescription* attributeNamed(std::string_view name) const;
    const RelationshipDescription* relationshipNamed(std::string_view name) const;
    // Either of the two for a name, found in one look-up (an accessor that
    // reads by key and does not know which it names).
    struct Property {
        const AttributeDescription* attribute = nullptr;
        const RelationshipDescription* relationship = nullptr;
    };
    Property propertyNamed(std::string_view name) const;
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
    // table (their names never clash): every value read or written by name
    // passes through here, a few times for each object a fetch hands out.
    // Open addressing over a power of two, so a look-up is a hash of a few
    // letters, a mask and one compare, where a node-based map took a
    // division and a pointer chase per look-up and a second look-up for
    // every relationship.
    struct PropertySlot {
        std::uint64_t hash = 0;
        // The name's letters as two words (NameWords), compared whole.
        std::uint64_t head = 0, tail = 0;
        int index = kNoProperty; // attribute i as i, relationship i as -2 - i
        std::string name;
    };
    static constexpr int kNoProperty = -1;
    // A name's letters in two words read at its ends (overlapping), and a
    // hash of them and the length: equal hashes and words are equal names
    // of up to sixteen letters without a loop over the letters (whose end
    // the processor mispredicted for each look-up), and the hash is a few
    // operations on words already read.
    struct NameWords {
        std::uint64_t hash = 0, head = 0, tail = 0;
    };
    static NameWords nameWords(std::string_view name);
    std::uint32_t m_propertyShift = 64;
    std::size_t m_propertyMask = 0;
    // The index (as in PropertySlot) of the property of that name; kNoProperty when none.
    int propertyIndex(std::string_view name) const;
    void indexProperties();
    std::vector<PropertySlot> m_propertyTable;
    int m_entityID = 0;
    const ManagedObjectModel* m_model = nullptr;
};

} // namespace store
