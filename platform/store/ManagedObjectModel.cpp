/*
 * Describes a store's entities and turns them into a linked, checked model. Entities are declared
 * through chained calls that fill only their own member lists, then handed to the model, which
 * owns them. `finish` then numbers them, links parents, copies inherited members down, builds each
 * entity's name table and resolves destinations, inverses and join tables. Look-ups by property,
 * table names and version hashes read what `finish` filled in, so they belong after it. Entities
 * point at each other with raw pointers, which stay good as long as the model lives.
 */
#include "store/ManagedObjectModel.h"

#include <cstring>
#include <functional>
#include <set>

#include "store/ManagedObject.h"
#include "store/StoreError.h"

namespace store {

EntityDescription::EntityDescription(std::string name, std::string parent)
    : m_name(std::move(name)), m_parentName(std::move(parent)) {}

EntityDescription& EntityDescription::attribute(std::string name, AttributeType type, Value defaultValue,
                                                bool optional) {
    AttributeDescription a;
    a.name = std::move(name);
    a.type = type;
    a.defaultValue = std::move(defaultValue);
    a.optional = optional;
    m_ownAttributes.push_back(std::move(a));
    return *this;
}

// Marks only an attribute this entity has already declared itself, so it must follow the matching
// `attribute` call. An unknown or inherited name changes nothing.
EntityDescription& EntityDescription::indexed(const std::string& attributeName) {
    for (auto& a : m_ownAttributes)
        if (a.name == attributeName) a.indexed = true;
    return *this;
}

EntityDescription& EntityDescription::toOne(std::string name, std::string destination, std::string inverse,
                                            DeleteRule rule) {
    RelationshipDescription r;
    r.name = std::move(name);
    r.destinationName = std::move(destination);
    r.inverseName = std::move(inverse);
    r.deleteRule = rule;
    m_ownRelationships.push_back(std::move(r));
    return *this;
}

EntityDescription& EntityDescription::toMany(std::string name, std::string destination, std::string inverse,
                                             DeleteRule rule, bool ordered) {
    RelationshipDescription r;
    r.name = std::move(name);
    r.destinationName = std::move(destination);
    r.inverseName = std::move(inverse);
    r.deleteRule = rule;
    r.toMany = true;
    r.ordered = ordered;
    m_ownRelationships.push_back(std::move(r));
    return *this;
}

// Compares pointers up the parent chain, so an entity is a kind of itself and null matches
// nothing. Both must come from the same model, and parents are seen only once `finish` has linked
// them.
bool EntityDescription::isKindOf(const EntityDescription* other) const {
    for (auto* e = this; e; e = e->m_super)
        if (e == other) return true;
    return false;
}

// Breadth first: A with children B and C, and D under B, gives A, B, C, D. The list grows while it
// is walked, hence an index rather than iterators, which a push could invalidate.
std::vector<const EntityDescription*> EntityDescription::selfAndDescendants() const {
    std::vector<const EntityDescription*> out{this};
    for (std::size_t i = 0; i < out.size(); ++i)
        for (auto* s : out[i]->m_subs) out.push_back(s);
    return out;
}

namespace {
// Names longer than the words hold compared in line: the library's compare of
// two strings calls out for them, which took as long as the rest of a look-up.
inline bool sameName(const std::string& a, std::string_view b) {
    // Equal lengths make one loop bound right for both strings.
    if (a.size() != b.size()) return false;
    const char* x = a.data();
    const char* y = b.data();
    for (std::size_t i = 0; i < b.size(); ++i)
        if (x[i] != y[i]) return false;
    return true;
}
} // namespace

// Probes the table that `indexProperties` built. The result is an attribute's index as it is, or
// -2 - i for relationship i. The loop ends because the table is at most half full, so a free slot
// always turns up.
int EntityDescription::longPropertyIndex(const PropertyKey& key) const {
    // Probe positions are byte offsets, not slot numbers, so the table is addressed as bytes.
    const auto* table = reinterpret_cast<const std::byte*>(m_propertyTable.data());
    for (std::size_t at = firstProbe(key);; at = nextProbe(at)) {
        const auto& p = *reinterpret_cast<const PropertySlot*>(table + at);
        if (p.index == kNoProperty) return kNoProperty;
        // Three word compares turn away nearly every other name before its string is touched.
        if (p.mix != key.mix() || p.head != key.head() || p.tail != key.tail()) continue;
        // Undoes the relationship code: -2 is relationship 0, -3 is relationship 1.
        const std::string& name = p.index >= 0 ? m_allAttributes[std::size_t(p.index)].name
                                               : m_allRelationships[std::size_t(-2 - p.index)].name;
        if (sameName(name, key.name())) return p.index;
    }
}

// Collects the keys with attributes first, then relationships; the filling loops at the end rely
// on that order to pair keys with members.
void EntityDescription::indexProperties() {
    std::vector<PropertyKey> keys;
    for (const auto& a : m_allAttributes) keys.emplace_back(a.name);
    for (const auto& r : m_allRelationships) keys.emplace_back(r.name);
    // At most half full, so that a name not there meets a free slot soon.
    std::size_t smallest = 8;
    // Kept as log2 of the size. Ten names need at least 20 slots, so the size goes 8, 16, 32 and
    // the bits 3, 4, 5.
    std::uint32_t smallestBits = 3;
    while (smallest < 2 * keys.size()) smallest *= 2, ++smallestBits;
    // The smallest table, and the bits of the mix, that give each name a
    // slot of its own; four times the smallest size at most, else the
    // smallest with the top bits (names that share a slot then take the
    // next free ones).
    std::size_t size = smallest;
    std::uint32_t shift = 64 - smallestBits;
    std::vector<bool> taken;
    bool found = false;
    for (std::size_t tried = smallest, bits = smallestBits; !found && tried <= 4 * smallest; tried *= 2, ++bits) {
        // The test lowers s before the body runs, so the first shift tried is 64 - bits, the top
        // bits of the mix, and the last is 0.
        for (std::uint32_t s = std::uint32_t(64 - bits) + 1; !found && s-- > 0;) {
            taken.assign(tried, false);
            bool apart = true;
            for (const auto& k : keys) {
                const std::size_t i = std::size_t(k.mix() >> s) & (tried - 1);
                if (taken[i]) {
                    apart = false;
                    break;
                }
                taken[i] = true;
            }
            // The first fit wins, so a smaller table is preferred to a larger one.
            if (apart) {
                found = true;
                size = tried;
                shift = s;
            }
        }
    }
    m_propertyTable.assign(size, PropertySlot());
    // Bits [shift, shift + log2(size)) of a mix, rotated right to start at
    // kSlotBits, are its first slot's offset in bytes.
    m_probeRotation = (shift + 64 - kSlotBits) & 63;
    // The slot number sits above kSlotBits zero bits, so a masked value is already a byte offset;
    // shifting it right by kSlotBits gives the slot number back, as `put` does.
    m_probeMask = (size - 1) << kSlotBits;
    auto put = [&](const PropertyKey& key, int index, int toOneSlot) {
        std::size_t at = firstProbe(key);
        while (m_propertyTable[at >> kSlotBits].index != kNoProperty) at = nextProbe(at);
        m_propertyTable[at >> kSlotBits] = PropertySlot{key.mix(), key.head(), key.tail(), index, toOneSlot};
    };
    for (std::size_t i = 0; i < m_allAttributes.size(); ++i) put(keys[i], int(i), -1);
    for (std::size_t i = 0; i < m_allRelationships.size(); ++i) {
        const RelationshipDescription& r = m_allRelationships[i];
        // Codes from -2 down keep relationships apart from attribute indexes, which start at 0.
        // The to-one slot is copied here, so relationship slots must be numbered before this runs.
        put(keys[m_allAttributes.size() + i], -2 - int(i), r.toMany ? -1 : r.slot);
    }
}

// The nearest factory up the parent chain wins, so a subentity without one makes its parent's kind
// of object.
std::unique_ptr<ManagedObject> EntityDescription::makeObject() const {
    for (auto* e = this; e; e = e->m_super)
        if (e->m_factory) return e->m_factory();
    return std::make_unique<ManagedObject>();
}

// Same search as `makeObject`, but for building in memory the caller provides. `finish` stores the
// answer per entity.
const EntityDescription::Placement& EntityDescription::findPlacement() const {
    for (auto* e = this; e; e = e->m_super)
        if (e->m_placement.construct) return e->m_placement;
    static constexpr Placement kPlain{sizeof(ManagedObject), alignof(ManagedObject),
                                      [](void* place) { return ::new (place) ManagedObject(); }, false};
    return kPlain;
}

// Named after the root, so a whole inheritance tree gives one table name: Dog under Animal gives
// Z_Animal. Needs the root set by `finish`.
std::string EntityDescription::tableName() const { return "Z_" + m_root->m_name; }

// A readable signature rather than a digest. It covers inherited members too, so a change in a
// parent changes its descendants' hashes. Defaults, optionality, indexes, inverses and delete
// rules are left out, so changing those keeps the hash. Member order and the numeric values of the
// attribute types count.
std::string EntityDescription::versionHash() const {
    std::string h = m_name + "<" + m_parentName + ">" + (m_abstract ? "A" : "");
    for (auto& a : m_allAttributes) h += ";" + a.name + ":" + std::to_string(int(a.type));
    for (auto& r : m_allRelationships)
        h += ";" + r.name + "->" + r.destinationName + (r.toMany ? "*" : "") + (r.ordered ? "o" : "");
    return h;
}

ManagedObjectModel::ManagedObjectModel(std::string versionIdentifier) : m_version(std::move(versionIdentifier)) {}

ManagedObjectModel& ManagedObjectModel::addEntity(EntityDescription entity) {
    // Held on the heap, so the pointers in the name map and between entities survive growth of the
    // list.
    auto owned = std::make_unique<EntityDescription>(std::move(entity));
    owned->m_model = this;
    m_byName[owned->m_name] = owned.get();
    m_entities.push_back(std::move(owned));
    return *this;
}

const EntityDescription* ManagedObjectModel::entityNamed(const std::string& name) const {
    auto it = m_byName.find(name);
    return it == m_byName.end() ? nullptr : it->second;
}

// IDs start at 1 in the order entities were added, so ID 1 is the first in the list. Zero,
// negative or too large IDs give null.
const EntityDescription* ManagedObjectModel::entityByID(int entityID) const {
    if (entityID < 1 || entityID > int(m_entities.size())) return nullptr;
    return m_entities[entityID - 1].get();
}

std::vector<const EntityDescription*> ManagedObjectModel::entities() const {
    std::vector<const EntityDescription*> out;
    for (auto& e : m_entities) out.push_back(e.get());
    return out;
}

std::map<std::string, std::string> ManagedObjectModel::entityVersionHashes() const {
    std::map<std::string, std::string> out;
    for (auto& e : m_entities) out[e->m_name] = e->versionHash();
    return out;
}

// Runs in passes, each needing the one before complete for all entities. A second call after
// success does nothing; a failure returns at once and leaves the model unfinished.
base::Result<void> ManagedObjectModel::finish() {
    if (m_finished) return {};
    auto fail = [](const std::string& what) { return storeError(kErrorModel, "The object model is inconsistent.", what); };
    int id = 1;
    for (auto& e : m_entities) {
        e->m_entityID = id++;
        if (!e->m_parentName.empty()) {
            // All names are in the map by now, so a parent may be added after its children.
            auto it = m_byName.find(e->m_parentName);
            if (it == m_byName.end()) return fail("entity " + e->m_name + " has unknown parent " + e->m_parentName);
            e->m_super = it->second;
            it->second->m_subs.push_back(e.get());
        }
    }
    // Inherited members first, parents before children.
    std::function<base::Result<void>(EntityDescription*, int)> flatten = [&](EntityDescription* e, int depth) -> base::Result<void> {
        // An entity's root is set only after its parent returns, so in a cycle the check below
        // never stops the recursion and the depth runs past 32. The limit also applies to very
        // long parent chains.
        if (depth > 32) return fail("inheritance cycle at " + e->m_name);
        // Already done, perhaps as the parent of an earlier entity. The root is tested too because
        // an entity may have no members at all.
        if (!e->m_allAttributes.empty() || !e->m_allRelationships.empty() || e->m_root) return {};
        EntityDescription* parent = const_cast<EntityDescription*>(e->m_super);
        if (parent) {
            auto r = flatten(parent, depth + 1);
            if (!r) return r;
            // Copying the parent's members first keeps their slots the same in every descendant:
            // with two inherited attributes in slots 0 and 1, the entity's own begin at 2.
            // Relationships are numbered separately, also from 0.
            e->m_allAttributes = parent->m_allAttributes;
            e->m_allRelationships = parent->m_allRelationships;
            e->m_root = parent->m_root;
        } else {
            e->m_root = e;
        }
        for (auto& a : e->m_ownAttributes) e->m_allAttributes.push_back(a);
        for (auto& r : e->m_ownRelationships) e->m_allRelationships.push_back(r);
        // One set for both kinds, so an attribute and a relationship cannot share a name, nor can
        // an inherited member be declared again.
        std::set<std::string> names;
        for (std::size_t i = 0; i < e->m_allAttributes.size(); ++i) {
            auto& a = e->m_allAttributes[i];
            if (!names.insert(a.name).second) return fail("duplicate member " + a.name + " in " + e->m_name);
            a.slot = int(i);
        }
        for (std::size_t i = 0; i < e->m_allRelationships.size(); ++i) {
            auto& r = e->m_allRelationships[i];
            if (!names.insert(r.name).second) return fail("duplicate member " + r.name + " in " + e->m_name);
            r.slot = int(i);
        }
        e->indexProperties();
        return {};
    };
    for (auto& e : m_entities) {
        auto r = flatten(e.get(), 0);
        if (!r) return r;
    }
    for (auto& e : m_entities) {
        for (auto& r : e->m_allRelationships) {
            auto dest = m_byName.find(r.destinationName);
            if (dest == m_byName.end())
                return fail(e->m_name + "." + r.name + " points to unknown entity " + r.destinationName);
            r.destination = dest->second;
            if (!r.inverseName.empty()) {
                auto* inv = dest->second->relationshipNamed(r.inverseName);
                if (!inv) return fail(e->m_name + "." + r.name + " has unknown inverse " + r.inverseName);
                // Only names are compared, so a subentity's inherited copy passes although the
                // inverse points at the parent entity.
                if (inv->inverseName != r.name)
                    return fail(e->m_name + "." + r.name + " and its inverse do not name each other");
                r.inverse = inv;
            }
            if (r.toMany) {
                // Reads only the declared `toMany` flag, so it does not matter whether the
                // inverse's own entity has been resolved yet.
                bool inverseToOne = r.inverse && !r.inverse->toMany;
                // A to-many whose inverse is to-one needs no table of its own; one with a to-many
                // inverse, or none, does.
                r.usesJoinTable = !inverseToOne;
                if (r.usesJoinTable) {
                    // A many-to-many pair shares one table, kept by the side whose name sorts first.
                    std::string mine = e->m_name + "_" + r.name;
                    if (r.inverse) {
                        const EntityDescription* owner = nullptr;
                        // Climbs from the destination to the entity that declared the inverse,
                        // since the destination may only inherit it.
                        for (auto* x = m_byName[r.destinationName]; x; x = const_cast<EntityDescription*>(x->m_super))
                            for (auto& own : x->m_ownRelationships)
                                if (own.name == r.inverseName) owner = x;
                        std::string theirs = (owner ? owner->m_name : r.destinationName) + "_" + r.inverseName;
                        // Use the declaring entity's name so subentities agree.
                        const EntityDescription* myOwner = e.get();
                        for (auto* x = e.get(); x; x = const_cast<EntityDescription*>(x->m_super))
                            for (auto& own : x->m_ownRelationships)
                                if (own.name == r.name) myOwner = x;
                        mine = myOwner->m_name + "_" + r.name;
                        // Both sides compare the same two names and reach the same table: for
                        // Post.tags and Tag.posts, "Post_tags" sorts before "Tag_posts", so Post
                        // owns Z_J_Post_tags and Tag refers to it.
                        r.ownsJoinTable = mine < theirs;
                        r.joinTable = "Z_J_" + (r.ownsJoinTable ? mine : theirs);
                    } else {
                        const EntityDescription* myOwner = e.get();
                        for (auto* x = e.get(); x; x = const_cast<EntityDescription*>(x->m_super))
                            for (auto& own : x->m_ownRelationships)
                                if (own.name == r.name) myOwner = x;
                        // With no inverse there is no other side to share the table, so this one
                        // owns it.
                        r.ownsJoinTable = true;
                        r.joinTable = "Z_J_" + myOwner->m_name + "_" + r.name;
                    }
                }
            }
        }
    }
    // Pointers to inverses must point into the flattened copies.
    for (auto& e : m_entities)
        for (auto& r : e->m_allRelationships)
            if (r.inverse) r.inverse = r.destination->relationshipNamed(r.inverseName);
    // Resolved once per entity, after parents are linked, because the search climbs them.
    for (auto& e : m_entities) e->m_resolvedPlacement = e->findPlacement();
    m_finished = true;
    return {};
}

} // namespace store
