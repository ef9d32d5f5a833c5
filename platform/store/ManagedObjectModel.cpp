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

bool EntityDescription::isKindOf(const EntityDescription* other) const {
    for (auto* e = this; e; e = e->m_super)
        if (e == other) return true;
    return false;
}

std::vector<const EntityDescription*> EntityDescription::selfAndDescendants() const {
    std::vector<const EntityDescription*> out{this};
    for (std::size_t i = 0; i < out.size(); ++i)
        for (auto* s : out[i]->m_subs) out.push_back(s);
    return out;
}

namespace {
// The table's slot for a hash: the high bits of its product with the golden
// ratio, which spread the packed letters over the whole table.
inline std::size_t slotOf(std::uint64_t hash, std::uint32_t shift) {
    return std::size_t((hash * 0x9E3779B97F4A7C15ull) >> shift);
}
inline std::uint64_t load8(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline std::uint64_t load4(const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
// Names longer than the words hold compared in line: the library's compare of
// two strings calls out for them, which took as long as the rest of a look-up.
inline bool sameName(const std::string& a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const char* x = a.data();
    const char* y = b.data();
    for (std::size_t i = 0; i < b.size(); ++i)
        if (x[i] != y[i]) return false;
    return true;
}
} // namespace

inline EntityDescription::NameWords EntityDescription::nameWords(std::string_view name) {
    const char* p = name.data();
    const std::size_t n = name.size();
    std::uint64_t head = 0, tail = 0;
    if (n >= 8) {
        head = load8(p);
        tail = load8(p + n - 8);
    } else if (n >= 4) {
        head = load4(p) | load4(p + n - 4) << 32;
    } else if (n > 0) {
        // Every letter of a name of up to three.
        const auto at = [&](std::size_t i) { return std::uint64_t(static_cast<unsigned char>(p[i])); };
        head = at(0) | at(n / 2) << 8 | at(n - 1) << 16;
    }
    // The length in the hash: equal words of names of different lengths
    // (overlapping reads) give different hashes.
    return {head ^ (tail << 1 | tail >> 63) ^ std::uint64_t(n), head, tail};
}

int EntityDescription::propertyIndex(std::string_view name) const {
    if (m_propertyTable.empty()) return kNoProperty;
    const NameWords w = nameWords(name);
    const std::uint64_t h = w.hash;
    const PropertySlot* table = m_propertyTable.data();
    // Never full (at most half), so a free slot ends every search.
    for (std::size_t i = slotOf(h, m_propertyShift);; i = (i + 1) & m_propertyMask) {
        const PropertySlot& p = table[i];
        if (p.index == kNoProperty) return kNoProperty;
        if (p.hash == h && p.head == w.head && p.tail == w.tail && (name.size() <= 16 || sameName(p.name, name)))
            return p.index;
    }
}

void EntityDescription::indexProperties() {
    const std::size_t count = m_allAttributes.size() + m_allRelationships.size();
    std::size_t size = 8;
    std::uint32_t bits = 3;
    while (size < 2 * count) size *= 2, ++bits;
    m_propertyTable.assign(size, PropertySlot());
    m_propertyShift = 64 - bits;
    m_propertyMask = size - 1;
    auto put = [&](const std::string& name, int index) {
        const NameWords w = nameWords(name);
        const std::uint64_t h = w.hash;
        std::size_t i = slotOf(h, m_propertyShift);
        while (m_propertyTable[i].index != kNoProperty) i = (i + 1) & (size - 1);
        m_propertyTable[i] = PropertySlot{h, w.head, w.tail, index, name};
    };
    for (std::size_t i = 0; i < m_allAttributes.size(); ++i) put(m_allAttributes[i].name, int(i));
    for (std::size_t i = 0; i < m_allRelationships.size(); ++i) put(m_allRelationships[i].name, -2 - int(i));
}

const AttributeDescription* EntityDescription::attributeNamed(std::string_view name) const {
    const int i = propertyIndex(name);
    return i >= 0 ? &m_allAttributes[std::size_t(i)] : nullptr;
}

const RelationshipDescription* EntityDescription::relationshipNamed(std::string_view name) const {
    const int i = propertyIndex(name);
    return i <= -2 ? &m_allRelationships[std::size_t(-2 - i)] : nullptr;
}

EntityDescription::Property EntityDescription::propertyNamed(std::string_view name) const {
    const int i = propertyIndex(name);
    if (i >= 0) return {&m_allAttributes[std::size_t(i)], nullptr};
    if (i <= -2) return {nullptr, &m_allRelationships[std::size_t(-2 - i)]};
    return {};
}

std::unique_ptr<ManagedObject> EntityDescription::makeObject() const {
    for (auto* e = this; e; e = e->m_super)
        if (e->m_factory) return e->m_factory();
    return std::make_unique<ManagedObject>();
}

const EntityDescription::Placement& EntityDescription::findPlacement() const {
    for (auto* e = this; e; e = e->m_super)
        if (e->m_placement.construct) return e->m_placement;
    static constexpr Placement kPlain{sizeof(ManagedObject), alignof(ManagedObject),
                                      [](void* place) { return ::new (place) ManagedObject(); }, false};
    return kPlain;
}

std::string EntityDescription::tableName() const { return "Z_" + m_root->m_name; }

std::string EntityDescription::versionHash() const {
    std::string h = m_name + "<" + m_parentName + ">" + (m_abstract ? "A" : "");
    for (auto& a : m_allAttributes) h += ";" + a.name + ":" + std::to_string(int(a.type));
    for (auto& r : m_allRelationships)
        h += ";" + r.name + "->" + r.destinationName + (r.toMany ? "*" : "") + (r.ordered ? "o" : "");
    return h;
}

ManagedObjectModel::ManagedObjectModel(std::string versionIdentifier) : m_version(std::move(versionIdentifier)) {}

ManagedObjectModel& ManagedObjectModel::addEntity(EntityDescription entity) {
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

base::Result<void> ManagedObjectModel::finish() {
    if (m_finished) return {};
    auto fail = [](const std::string& what) { return storeError(kErrorModel, "The object model is inconsistent.", what); };
    int id = 1;
    for (auto& e : m_entities) {
        e->m_entityID = id++;
        if (!e->m_parentName.empty()) {
            auto it = m_byName.find(e->m_parentName);
            if (it == m_byName.end()) return fail("entity " + e->m_name + " has unknown parent " + e->m_parentName);
            e->m_super = it->second;
            it->second->m_subs.push_back(e.get());
        }
    }
    // Inherited members first, parents before children.
    std::function<base::Result<void>(EntityDescription*, int)> flatten = [&](EntityDescription* e, int depth) -> base::Result<void> {
        if (depth > 32) return fail("inheritance cycle at " + e->m_name);
        if (!e->m_allAttributes.empty() || !e->m_allRelationships.empty() || e->m_root) return {};
        EntityDescription* parent = const_cast<EntityDescription*>(e->m_super);
        if (parent) {
            auto r = flatten(parent, depth + 1);
            if (!r) return r;
            e->m_allAttributes = parent->m_allAttributes;
            e->m_allRelationships = parent->m_allRelationships;
            e->m_root = parent->m_root;
        } else {
            e->m_root = e;
        }
        for (auto& a : e->m_ownAttributes) e->m_allAttributes.push_back(a);
        for (auto& r : e->m_ownRelationships) e->m_allRelationships.push_back(r);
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
                if (inv->inverseName != r.name)
                    return fail(e->m_name + "." + r.name + " and its inverse do not name each other");
                r.inverse = inv;
            }
            if (r.toMany) {
                bool inverseToOne = r.inverse && !r.inverse->toMany;
                r.usesJoinTable = !inverseToOne;
                if (r.usesJoinTable) {
                    // A many-to-many pair shares one table, kept by the side whose name sorts first.
                    std::string mine = e->m_name + "_" + r.name;
                    if (r.inverse) {
                        const EntityDescription* owner = nullptr;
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
                        r.ownsJoinTable = mine < theirs;
                        r.joinTable = "Z_J_" + (r.ownsJoinTable ? mine : theirs);
                    } else {
                        const EntityDescription* myOwner = e.get();
                        for (auto* x = e.get(); x; x = const_cast<EntityDescription*>(x->m_super))
                            for (auto& own : x->m_ownRelationships)
                                if (own.name == r.name) myOwner = x;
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
    for (auto& e : m_entities) e->m_resolvedPlacement = e->findPlacement();
    m_finished = true;
    return {};
}

} // namespace store
