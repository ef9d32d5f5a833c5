#include "store/ManagedObjectContext.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/DispatchQueue.h"
#include "base/NotificationCenter.h"
#include "base/RunLoop.h"
#include "store/ContextAccess.h"
#include "store/FetchedRows.h"
#include "store/PersistentStoreCoordinator.h"
#include "store/PredicateNode.h"
#include "store/ReadOnlyRows.h"
#include "store/StoreEngine.h"
#include "store/StoreError.h"

namespace store {

// The lock taken by the calls a child makes on its parent: no hooks run there.
using ParentLock = std::lock_guard<ContextLock>;

namespace {

// Equal values (as Value's == has it: numbers by value, whatever their kind)
// hash alike.
std::size_t valueHash(const Value& v) {
    switch (v.kind()) {
    case Value::Kind::Null: return 0;
    case Value::Kind::Bool:
    case Value::Kind::Int:
    case Value::Kind::Double: return std::hash<double>()(v.asDouble());
    case Value::Kind::String: return std::hash<std::string>()(v.asString());
    case Value::Kind::Date: return std::hash<double>()(v.asDate().timeIntervalSince1970());
    case Value::Kind::Data: {
        const auto& d = v.asData();
        return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
    }
    case Value::Kind::Object: return ObjectIDHash()(v.asObjectID());
    case Value::Kind::Array: return v.asArray().size();
    }
    return 0;
}

void removeFrom(std::vector<ManagedObject*>& v, ManagedObject* o) {
    auto it = std::find(v.begin(), v.end(), o);
    if (it != v.end()) v.erase(it);
}

// Unloaded to-manys for every slot; entities without to-manys keep none at all.
void forgetToMany(const EntityDescription* entity, std::vector<std::optional<std::vector<ObjectID>>>& lists) {
    const auto& rels = entity->relationships();
    if (std::any_of(rels.begin(), rels.end(), [](const RelationshipDescription& r) { return r.toMany; }))
        lists.assign(rels.size(), std::nullopt);
    else
        lists.clear();
}

bool idLess(const ObjectID& a, const ObjectID& b) { return madeBefore(a, b); }

// Whether the entity's objects are the plain object of an entity without a
// class: the one placement with no hook to run (withClass gives every entity
// class one that may have), so the object is its whole block, made in line.
bool isPlain(const EntityDescription::Placement& placement) { return !placement.awakes; }

// An object's block: the most derived object, then room for the IDs of its
// to-one slots (one per relationship slot, as ObjectIDSlots holds them), so
// that filling them takes no block of their own.
std::size_t toOneRoomAt(const EntityDescription::Placement& placement) {
    return (placement.size + alignof(ObjectID) - 1) / alignof(ObjectID) * alignof(ObjectID);
}
std::size_t blockBytes(const EntityDescription::Placement& placement, std::uint16_t room) {
    return toOneRoomAt(placement) + std::size_t(room) * sizeof(ObjectID);
}
// Room for each relationship slot, unless there are more than a block holds.
std::uint16_t toOneRoomFor(const EntityDescription* entity) {
    const std::size_t slots = entity->relationships().size();
    return slots <= ManagedObject::kLargestToOneRoom ? std::uint16_t(slots) : 0;
}

base::Result<void> checkKeyPath(const EntityDescription* entity, const std::vector<std::string>& path) {
    const EntityDescription* e = entity;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const std::string& key = path[i];
        if (key[0] == '@') continue; // collection operators apply to what came before
        if (!e) return storeError(kErrorUnknownKey, "The key path cannot be followed.", key);
        if (e->attributeNamed(key)) {
            if (i + 1 < path.size() && path[i + 1][0] != '@')
                return storeError(kErrorUnknownKey, "The key path continues past an attribute.", key);
            e = nullptr;
            continue;
        }
        auto* r = e->relationshipNamed(key);
        if (!r)
            return storeError(kErrorUnknownKey, "The key path \"" + key + "\" was not found in entity " + e->name() + ".");
        e = r->destination;
    }
    return {};
}

base::Result<void> checkPredicate(const EntityDescription* entity, const PredicateNode& n) {
    for (auto& c : n.children)
        if (auto r = checkPredicate(entity, *c); !r) return r;
    if (n.kind != PredicateNode::Kind::Comparison) return {};
    for (auto* e : {&n.lhs, &n.rhs})
        if (e->kind == ExpressionNode::Kind::KeyPath)
            if (auto r = checkKeyPath(entity, e->path); !r) return r;
    return {};
}

base::Result<void> checkRequest(const EntityDescription* entity, const FetchRequest& request) {
    if (request.predicate())
        if (auto r = checkPredicate(entity, *request.predicate()->node()); !r) return r;
    std::vector<std::string> keys;
    for (auto& d : request.sortDescriptors()) keys.push_back(d.key());
    for (auto& k : request.propertiesToFetch()) keys.push_back(k);
    for (auto& k : keys) {
        std::vector<std::string> path;
        std::size_t start = 0;
        while (true) {
            auto dot = k.find('.', start);
            path.push_back(k.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
            if (dot == std::string::npos) break;
            start = dot + 1;
        }
        if (auto r = checkKeyPath(entity, path); !r) return r;
    }
    return {};
}

} // namespace

std::shared_ptr<ManagedObjectContext> ManagedObjectContext::make(ConcurrencyType type) {
    return std::shared_ptr<ManagedObjectContext>(new ManagedObjectContext(type));
}

ManagedObjectContext::ManagedObjectContext(ConcurrencyType type) : m_type(type) {
    if (type == ConcurrencyType::PrivateQueue) m_queue = base::DispatchQueue::makeSerial("store.context");
}

void ContextGate::leaveAndAwake(ContextGate* gate) {
    auto* context = static_cast<ManagedObjectContext*>(gate);
    std::vector<ManagedObject*> due = context->m_toAwake.take();
    context->m_mutex.unlock();
    context->runAwakeHooks(std::move(due));
}

void ManagedObjectContext::runAwakeHooks(std::vector<ManagedObject*> objects) {
    // A hook may let go of the last owner of the context; the objects belong to it.
    auto keep = weak_from_this().lock();
    for (auto* o : objects) o->awakeFromFetch();
}

ManagedObjectContext::~ManagedObjectContext() {
    // The objects' memory goes with the arena, whole, right after: each
    // object is only destroyed, and nothing handed back to the arena is
    // kept for a block taken again.
    m_arena.abandon();
    // A plain object that holds nothing beyond its fetched row and its IDs
    // (one fetched and only read, as most are) lets go of those alone,
    // without a call of its destructor: the rest is memory of the arena,
    // and the plain object's destructor does nothing more. Its fields are
    // left as they are, the object's memory going with the arena below.
    const EntityDescription* lastEntity = nullptr;
    bool lastPlain = false;
    std::size_t lastRoomAt = 0;
    m_objects.forEach([&](ManagedObject* o) {
        if (o->m_entity != lastEntity) {
            lastEntity = o->m_entity;
            const auto& placement = lastEntity->objectPlacement();
            lastPlain = isPlain(placement);
            lastRoomAt = toOneRoomAt(placement);
        }
        const ObjectID* toOnes = o->m_toOne.data();
        if (lastPlain && !o->m_tracking && !o->m_values.data() && !o->m_toMany.data() &&
            (!toOnes || toOnes == reinterpret_cast<const ObjectID*>(reinterpret_cast<const std::byte*>(o) + lastRoomAt))) {
            if (const FetchedRow* row = o->m_row) row->block()->release();
            // Each ID's one share, let go in line (a call per ID cost more
            // than the count itself).
            for (const ObjectID& target : o->m_toOne) ObjectID::release(target.record());
            ObjectID::release(o->m_id.record());
            return;
        }
        o->m_context = nullptr;
        o->~ManagedObject();
    });
    m_objects.clear();
    for (auto& owned : m_graveyard) {
        ManagedObject* o = owned.release();
        o->m_context = nullptr;
        o->~ManagedObject();
    }
}

void ManagedObjectContext::setPersistentStoreCoordinator(std::shared_ptr<PersistentStoreCoordinator> coordinator) {
    Entry lock(this);
    m_coordinator = std::move(coordinator);
    m_parent.reset();
}

std::shared_ptr<PersistentStoreCoordinator> ManagedObjectContext::persistentStoreCoordinator() const {
    return m_parent ? m_parent->persistentStoreCoordinator() : m_coordinator;
}

void ManagedObjectContext::setParentContext(std::shared_ptr<ManagedObjectContext> parent) {
    Entry lock(this);
    m_parent = std::move(parent);
    m_coordinator.reset();
    if (m_parent) {
        ParentLock plock(m_parent->m_mutex);
        m_parent->m_children.push_back(weak_from_this());
    }
}

const ManagedObjectModel* ManagedObjectContext::model() const {
    auto c = persistentStoreCoordinator();
    return c ? &c->managedObjectModel() : nullptr;
}

StoreEngine* ManagedObjectContext::engine() const {
    auto c = persistentStoreCoordinator();
    return c ? &c->engine() : nullptr;
}

void ManagedObjectContext::perform(std::function<void()> task) {
    if (m_type == ConcurrencyType::PrivateQueue) m_queue->async(std::move(task));
    else base::DispatchQueue::main().async(std::move(task));
}

void ManagedObjectContext::performAndWait(const std::function<void()>& task) {
    base::DispatchQueue& q = m_type == ConcurrencyType::PrivateQueue ? *m_queue : base::DispatchQueue::main();
    if (q.isCurrent()) {
        task();
        return;
    }
    q.sync(task);
}

// ---- registration and reading ----

void ManagedObjectContext::fillFromSnapshot(ManagedObject* o, RowSnapshot&& row) {
    o->dropRow();
    o->m_entity = row.entity;
    o->m_values = std::move(row.values);
    o->m_toOne = std::move(row.toOne);
    o->markCommitted();
    forgetToMany(row.entity, o->m_toMany);
}

ManagedObject* ManagedObjectContext::materialize(RowSnapshot&& row) {
    if (auto* held = m_objects.find(row.id.record())) return held;
    auto obj = makeFetched(row.id, row.entity);
    fillFromSnapshot(obj.get(), std::move(row));
    return registerFetched(std::move(obj));
}

void ManagedObjectContext::ObjectRelease::operator()(ManagedObject* object) const noexcept {
    // The block starts at the most derived object, which for an entity
    // class may not be where its ManagedObject part lies.
    const auto& placement = object->m_entity->objectPlacement();
    void* block = isPlain(placement) ? static_cast<void*>(object) : dynamic_cast<void*>(object);
    const std::size_t size = blockBytes(placement, object->m_toOneRoom);
    object->~ManagedObject();
    arena->give(block, size);
}

namespace {

} // namespace

// An object of an entity class in its block, its rows moved into the arena;
// out of the plain object's way.
[[gnu::noinline]] ManagedObject* ManagedObjectContext::placeClassObject(const EntityDescription* entity) {
    // No entity class asks for more alignment than the arena's (withClass checks it).
    const auto& placement = entity->objectPlacement();
    const std::uint16_t room = toOneRoomFor(entity);
    const std::size_t bytes = blockBytes(placement, room);
    void* block = m_arena.take(bytes);
    ManagedObject* o;
    try {
        o = placement.construct(block);
    } catch (...) {
        m_arena.give(block, bytes);
        throw;
    }
    o->placeSlotsIn(&m_arena, reinterpret_cast<ObjectID*>(static_cast<std::byte*>(block) + toOneRoomAt(placement)), room);
    o->m_entity = entity; // before anything may let it go: its size is the entity's
    return o;
}

// In line in a fetch's loop over its rows.
[[gnu::always_inline]] inline ManagedObject* ManagedObjectContext::placeObject(const EntityDescription* entity) {
    const auto& placement = entity->objectPlacement();
    if (!isPlain(placement)) return placeClassObject(entity);
    // Made here in line, with its rows in the arena from the start.
    const std::uint16_t room = toOneRoomFor(entity);
    void* block = m_arena.take(blockBytes(placement, room));
    auto* toOneRoom = reinterpret_cast<ObjectID*>(static_cast<std::byte*>(block) + toOneRoomAt(placement));
    ManagedObject* o = ::new (block) ManagedObject(&m_arena, toOneRoom, room);
    o->m_entity = entity; // before anything may let it go: its size is the entity's
    return o;
}

// In line in a fetch's loop over its rows (FetchReceiver), its only maker.
[[gnu::always_inline]] inline ManagedObject::ManagedObject(std::pmr::memory_resource* slots, ObjectID* toOneRoom,
                                                           std::uint16_t room, ManagedObjectContext* context,
                                                           const EntityDescription* entity, ObjectID&& id) noexcept
    : m_entity(entity), m_id(std::move(id)), m_values(slots), m_toOne(slots, toOneRoom, room),
      m_committedIsCurrent(true), m_toOneRoom(room) {
    m_context = context;
}

ManagedObjectContext::ObjectPtr ManagedObjectContext::newObject(const EntityDescription* entity) {
    return own(placeObject(entity));
}

ManagedObjectContext::ObjectPtr ManagedObjectContext::makeFetched(ObjectID id, const EntityDescription* entity) {
    auto o = newObject(entity);
    o->m_context = this;
    o->m_entity = entity;
    o->m_id = std::move(id);
    o->markCommitted();
    forgetToMany(entity, o->m_toMany);
    return o;
}

ManagedObject* ManagedObjectContext::registerFetched(ObjectPtr object) {
    auto [held, added] = m_objects.insert(object->m_id.record(), object.get());
    if (!added) return held; // the same row twice: the first stays
    object.release();
    if (held->m_entity->objectPlacement().awakes) m_toAwake.push_back(held); // when the lock is let go
    return held;
}

base::Result<std::optional<RowSnapshot>> ManagedObjectContext::sourceSnapshot(const ObjectID& id) {
    if (m_parent) return m_parent->snapshotFor(id);
    auto* e = engine();
    if (!e) return storeError(kErrorStoreOpen, "The context has no store.");
    return e->rowForID(id);
}

base::Result<std::optional<RowSnapshot>> ManagedObjectContext::snapshotFor(const ObjectID& id) {
    ParentLock lock(m_mutex);
    if (auto* o = m_objects.find(id.record())) {
        if (o->m_deleted) return std::optional<RowSnapshot>();
        RowSnapshot row;
        row.id = id;
        row.entity = o->m_entity;
        o->copyValuesInto(row.values);
        row.toOne = o->m_toOne;
        return std::optional<RowSnapshot>(std::move(row));
    }
    return sourceSnapshot(id);
}

base::Result<std::vector<ObjectID>> ManagedObjectContext::sourceRelated(const ObjectID& id, const RelationshipDescription& rel) {
    if (m_parent) return m_parent->relatedFor(id, rel);
    auto* e = engine();
    if (!e) return storeError(kErrorStoreOpen, "The context has no store.");
    return e->relatedIDs(id, rel);
}

base::Result<std::vector<ObjectID>> ManagedObjectContext::relatedFor(const ObjectID& id, const RelationshipDescription& rel) {
    ParentLock lock(m_mutex);
    return relatedForLocked(id, rel);
}

base::Result<std::vector<ObjectID>> ManagedObjectContext::relatedForLocked(const ObjectID& id, const RelationshipDescription& rel) {
    if (auto* o = m_objects.find(id.record())) {
        if (o->m_toMany.size() > std::size_t(rel.slot) && o->m_toMany[rel.slot]) return *o->m_toMany[rel.slot];
        if (o->m_inserted) return std::vector<ObjectID>();
        // Changes noted while its list was not loaded count too.
        if (o->m_tracking && !o->m_tracking->unloadedToMany.empty() && o->m_toMany.size() > std::size_t(rel.slot) &&
            o->ensureToMany(rel.slot))
            return *o->m_toMany[rel.slot];
    }
    return sourceRelated(id, rel);
}

base::Result<ManagedObject*> ManagedObjectContext::objectForIDLocked(const ObjectID& id) {
    if (!id) return storeError(kErrorObjectNotFound, "No object ID given.");
    if (auto* held = m_objects.find(id.record())) return held;
    auto row = sourceSnapshot(id);
    if (!row) return row.error();
    if (!*row) return storeError(kErrorObjectNotFound, "The object does not exist.", id.uriRepresentation());
    return materialize(std::move(**row));
}

base::Result<ManagedObject*> ManagedObjectContext::existingObjectWithID(const ObjectID& id) {
    Entry lock(this);
    return objectForIDLocked(id);
}

ManagedObject* ManagedObjectContext::objectRegisteredForID(const ObjectID& id) const {
    std::lock_guard lock(m_mutex);
    return m_objects.find(id.record());
}

std::size_t ManagedObjectContext::arenaBytesForTesting() const {
    std::lock_guard lock(m_mutex);
    return m_arena.chunkBytes();
}

std::size_t ManagedObjectContext::registeredObjectCount() const {
    std::lock_guard lock(m_mutex);
    return m_objects.size();
}

// ---- changes ----

void ManagedObjectContext::noteChanged(ManagedObject* o) {
    if (!o->m_inserted && !o->m_deleted && !o->m_updated) {
        o->m_updated = true;
        m_updated.push_back(o);
    }
    if (o->m_pendingMask == 0) {
        o->m_pendingMask = 2;
        m_pendingUpdated.push_back(o);
    }
    schedulePendingReport();
}

void ManagedObjectContext::schedulePendingReport() {
    if (m_reportScheduled) return;
    m_reportScheduled = true;
    std::weak_ptr<ManagedObjectContext> weak = weak_from_this();
    if (weak.expired()) return;
    perform([weak] {
        if (auto self = weak.lock()) self->processPendingChanges();
    });
}

ManagedObject* ManagedObjectContext::insertNewObjectForEntityForName(const std::string& entityName) {
    ManagedObject* o;
    {
        Entry lock(this);
        o = insertLocked(entityName);
    }
    // Unlocked: the hook sets values through the accessors.
    if (o) o->awakeFromInsert();
    return o;
}

ManagedObject* ManagedObjectContext::insertLocked(const std::string& entityName) {
    auto* m = model();
    auto* e = engine();
    if (!m || !e) return nullptr;
    auto* entity = m->entityNamed(entityName);
    if (!entity || entity->isAbstract()) return nullptr;
    auto obj = newObject(entity);
    auto* o = obj.get();
    o->m_context = this;
    o->m_entity = entity;
    o->m_id = e->newTemporaryID(entity);
    o->m_values.resize(entity->attributes().size());
    for (auto& a : entity->attributes())
        if (!a.defaultValue.isNull()) o->m_values[a.slot] = a.defaultValue;
    o->m_toOne.resize(entity->relationships().size());
    forgetToMany(entity, o->m_toMany);
    for (auto& r : entity->relationships())
        if (r.toMany) o->m_toMany[r.slot] = std::vector<ObjectID>();
    o->m_inserted = true;
    m_objects.insert(o->m_id.record(), o);
    obj.release(); // the context's now
    m_inserted.push_back(o);
    o->m_pendingMask = 1;
    m_pendingInserted.push_back(o);
    schedulePendingReport();
    return o;
}

base::Result<void> ManagedObjectContext::deleteObject(ManagedObject* object) {
    std::vector<ManagedObject*> all;
    {
        Entry lock(this);
        auto cascade = cascadeLocked(object);
        if (!cascade) return cascade.error();
        all = std::move(*cascade);
    }
    // The hooks run unlocked and before any delete rule, so they see the
    // objects and their relationships as they were (and may read files named
    // there to remove them).
    if (all.empty()) return {}; // deleted already
    for (auto* o : all) o->prepareForDeletion();
    Entry lock(this);
    applyDeleteLocked(all);
    return {};
}

base::Result<std::vector<ManagedObject*>> ManagedObjectContext::cascadeLocked(ManagedObject* object) {
    if (!object || object->m_context != this) return storeError(kErrorObjectNotFound, "The object is not in this context.");
    std::vector<ManagedObject*> all;
    if (object->m_deleted) return all;
    // Deny rules are checked for the whole cascade before anything changes.
    // A folder's cascade may take a whole library along: what is taken
    // already is looked up in a set, not in the list.
    std::unordered_set<ManagedObject*> taken;
    std::vector<ManagedObject*> toVisit{object};
    while (!toVisit.empty()) {
        auto* o = toVisit.back();
        toVisit.pop_back();
        if (o->m_deleted || !taken.insert(o).second) continue;
        all.push_back(o);
        for (auto& r : o->m_entity->relationships()) {
            if (r.deleteRule == DeleteRule::Deny) {
                bool hasRelated = r.toMany ? o->countOfLocked(r.name) > 0 : bool(o->m_toOne[r.slot]);
                if (hasRelated)
                    return storeError(kErrorDeleteDenied, "The object cannot be deleted while it has related objects.",
                                      o->m_entity->name() + "." + r.name);
            }
            if (r.deleteRule == DeleteRule::Cascade) {
                if (r.toMany) for (auto* t : o->toManyLocked(r.name)) toVisit.push_back(t);
                else if (auto* t = o->toOneLocked(r.name)) toVisit.push_back(t);
            }
        }
    }
    return all;
}

void ManagedObjectContext::applyDeleteLocked(const std::vector<ManagedObject*>& all) {
    const std::unordered_set<ManagedObject*> deleting(all.begin(), all.end());
    // Taken out of the change lists in one pass each after the loop, rather
    // than one search of a list per object.
    std::unordered_set<ManagedObject*> leaving;
    for (auto* o : all) {
        // Deleted or gone meanwhile, by a hook.
        if (o->m_deleted || o->m_context != this) continue;
        for (auto& r : o->m_entity->relationships()) {
            if (r.deleteRule == DeleteRule::NoAction || !r.inverse) continue;
            const auto* inv = r.inverse;
            std::vector<ObjectID> related;
            if (r.toMany) { if (o->ensureToMany(r.slot)) related = *o->m_toMany[r.slot]; }
            else if (o->m_toOne[r.slot]) related.push_back(o->m_toOne[r.slot]);
            for (auto& id : related) {
                auto t = objectForIDLocked(id);
                if (!t || (*t)->m_deleted || deleting.count(*t)) continue;
                if (inv->toMany) (*t)->rawRemoveFromMany(inv->slot, o->m_id);
                else if ((*t)->m_toOne[inv->slot] == o->m_id) (*t)->rawSetToOne(inv->slot, ObjectID());
            }
        }
        o->m_deleted = true;
        o->m_updated = false;
        leaving.insert(o);
        m_deleted.push_back(o);
        if (o->m_pendingMask & 1) {
            // Inserted and deleted before anyone heard of it.
            o->m_pendingMask = 0;
        } else {
            o->m_pendingMask = 4;
            m_pendingDeleted.push_back(o);
        }
    }
    if (!leaving.empty()) {
        auto leave = [&leaving](std::vector<ManagedObject*>& list) {
            list.erase(std::remove_if(list.begin(), list.end(), [&](ManagedObject* o) { return leaving.count(o) > 0; }),
                       list.end());
        };
        leave(m_updated);
        leave(m_inserted);
        leave(m_pendingInserted);
        leave(m_pendingUpdated);
    }
    schedulePendingReport();
}

bool ManagedObjectContext::hasChanges() const {
    std::lock_guard lock(m_mutex);
    return hasChangesLocked();
}

bool ManagedObjectContext::hasChangesLocked() const {
    return !m_inserted.empty() || !m_updated.empty() || !m_deleted.empty();
}

std::vector<ManagedObject*> ManagedObjectContext::insertedObjects() const { std::lock_guard lock(m_mutex); return m_inserted; }
std::vector<ManagedObject*> ManagedObjectContext::updatedObjects() const { std::lock_guard lock(m_mutex); return m_updated; }
std::vector<ManagedObject*> ManagedObjectContext::deletedObjects() const { std::lock_guard lock(m_mutex); return m_deleted; }

void ManagedObjectContext::processPendingChanges() {
    ObjectsDidChangeNotification note;
    {
        Entry lock(this);
        m_reportScheduled = false;
        if (m_pendingInserted.empty() && m_pendingUpdated.empty() && m_pendingDeleted.empty()) return;
        note.context = this;
        note.inserted.swap(m_pendingInserted);
        note.updated.swap(m_pendingUpdated);
        note.deleted.swap(m_pendingDeleted);
        for (auto* o : note.inserted) o->m_pendingMask = 0;
        for (auto* o : note.updated) o->m_pendingMask = 0;
        for (auto* o : note.deleted) o->m_pendingMask = 0;
    }
    m_changeObservers.notify(note);
    base::NotificationCenter::defaultCenter().post(kObjectsDidChangeNotification, this, std::move(note));
}

base::ObserverToken ManagedObjectContext::observeObjectsDidChange(ChangeObserver observer) {
    return m_changeObservers.add(std::move(observer));
}

base::ObserverToken ManagedObjectContext::observeDidSave(SaveObserver observer) {
    return m_saveObservers.add(std::move(observer));
}

// ---- fetching ----

void ManagedObjectContext::collectPending(const EntityDescription* entity, std::vector<ObjectID>& changed,
                                          std::unordered_set<ObjectID, ObjectIDHash>& deleted) {
    ParentLock lock(m_mutex);
    collectPendingLocked(entity, changed, deleted);
}

void ManagedObjectContext::collectPendingLocked(const EntityDescription* entity, std::vector<ObjectID>& changed,
                                                std::unordered_set<ObjectID, ObjectIDHash>& deleted) {
    auto matches = [entity](ManagedObject* o) { return o->m_entity->isKindOf(entity); };
    for (auto* o : m_deleted) if (matches(o)) deleted.insert(o->m_id);
    for (auto* o : m_inserted) if (matches(o)) changed.push_back(o->m_id);
    for (auto* o : m_updated) if (matches(o)) changed.push_back(o->m_id);
    if (m_parent) m_parent->collectPending(entity, changed, deleted);
}

// The objects of a fetch's rows, in the order of the rows: the objects the
// context already holds as they are, the others made as their rows come,
// their values read straight into them, and registered once the rows are in. Rows named in
// `skip` (changed or deleted here, so answered from memory) are left out.
class ManagedObjectContext::FetchReceiver final : public RowReceiver {
public:
    FetchReceiver(ManagedObjectContext& context, const std::unordered_set<ObjectID, ObjectIDHash>* skip)
        : m_context(context), m_skip(skip), m_heldNone(context.m_objects.empty()), m_allNew(m_heldNone && !skip) {}
    // Objects made for rows and never registered (a read that threw) go here.
    ~FetchReceiver() {
        for (std::size_t i = m_handedOver; i < freshCount(); ++i) m_context.own(m_list[freshAt(i)]).reset();
    }
    FetchReceiver(const FetchReceiver&) = delete;
    FetchReceiver& operator=(const FetchReceiver&) = delete;

    // Room for the rows a fetch's limit allows (made ready a block at a time).
    void reserve(std::size_t rows) {
        if (rows > m_room) growListTo(rows);
    }

    Slots slotsForRow(ObjectID id, const EntityDescription* entity) override {
        // A context that held nothing when the fetch began (a fresh one, as
        // most fetches of a background task) holds none of its rows, and
        // with none to leave out every row is made an object, without a
        // look-up or a note of its place: rows of the entity last met, of
        // plain objects without to-manys, are made here without a call while
        // the list and the arena have room. Every other row, and these when
        // room is to be made, go the whole way (slotsForAnyRow).
        if (entity != m_inLineEntity || m_count == m_room) return slotsForAnyRow(id, entity);
        void* block = m_context.m_arena.takeOfClassIfReady(m_lastClass);
        if (!block) return slotsForAnyRow(id, entity);
        noteRising(id);
        ManagedObject* o = placeInLine(block, std::move(id), entity);
        m_list[m_count++] = o;
        return {&o->m_row, &o->m_toOne};
    }

    // Registers the objects made for the rows, all at once when the rows
    // are in: the table of objects grows once to take them rather than a
    // few times over while they come. Also after a failed read: the objects
    // made until then hold whole rows.
    void registerFresh() {
        const std::size_t fresh = freshCount();
        RegisteredObjects& registered = m_context.m_objects;
        if (m_anyAwakes) m_context.m_toAwake.reserve(m_context.m_toAwake.size() + fresh);
        if (m_heldNone && m_rising) {
            // Distinct rows into a context that held nothing: taken in as
            // they are, into the table only once something looks one up.
            registered.adoptDistinct(m_list.get(), fresh);
            m_handedOver = fresh;
            if (m_anyAwakes)
                for (std::size_t at = 0; at < fresh; ++at)
                    if (m_list[at]->m_entity->objectPlacement().awakes) m_context.m_toAwake.push_back(m_list[at]);
            return;
        }
        registered.reserve(registered.size() + fresh);
        // With room made for all, nothing below throws.
        while (m_handedOver < fresh) {
            const std::size_t at = freshAt(m_handedOver++);
            ManagedObject* o = m_list[at];
            auto [held, added] = registered.insert(o->m_id.record(), o);
            if (!added) {
                // The same row twice: the first object stays.
                m_context.own(o).reset();
                m_list[at] = held;
                continue;
            }
            if (m_anyAwakes && o->m_entity->objectPlacement().awakes) m_context.m_toAwake.push_back(o);
        }
    }

    // The objects of the rows in their order, once registered.
    std::vector<ManagedObject*> takeObjects() {
        return std::vector<ManagedObject*>(m_list.get(), m_list.get() + m_count);
    }

private:
    static constexpr std::size_t kFirstRows = 64;

    // Any row: of a fetch into a context that held something, or that
    // leaves some rows out (the object held for it, none, or a new one), or
    // one the way in line does not take.
    [[gnu::noinline]] Slots slotsForAnyRow(ObjectID& id, const EntityDescription* entity) {
        // Room for the row first, so that nothing is left to undo when
        // making room fails.
        if (m_count == m_room) growList();
        if (!m_heldNone) {
            if (ManagedObject* held = m_context.m_objects.find(id.record())) {
                noteHeld();
                m_list[m_count++] = held;
                return {};
            }
        } else {
            noteRising(id);
        }
        if (m_skip && m_skip->count(id)) return {};
        if (entity != m_lastEntity) noteEntity(entity);
        if (!m_allFresh && m_freshAt.size() == m_freshAt.capacity()) m_freshAt.reserve(2 * m_freshAt.size() + 16);
        ManagedObject* o = m_lastInLine ? placeInLine(m_context.m_arena.takeOfClass(m_lastClass), std::move(id), entity)
                                        : makeOther(std::move(id), entity);
        // The receiver's from here on, until registered.
        m_list[m_count++] = o;
        if (!m_allFresh) m_freshAt.push_back(m_count - 1);
        if (m_lastHasToMany) o->m_toMany.assign(entity->relationships().size(), std::nullopt);
        return {&o->m_row, &o->m_toOne};
    }

    [[gnu::noinline]] void growList() { growListTo(m_room ? 2 * m_room : kFirstRows); }
    void growListTo(std::size_t room) {
        // Not zeroed: each place is written before it is read.
        auto bigger = std::make_unique_for_overwrite<ManagedObject*[]>(room);
        std::copy_n(m_list.get(), m_count, bigger.get());
        m_list = std::move(bigger);
        m_room = room;
    }

    // Rows whose numbers rise all the way (a scan of the table, or of an
    // index by one key) are distinct: noted for a context that held nothing,
    // where a row met twice (a join) is made twice and its first object kept
    // when the objects are registered. A row's ID is never null.
    void noteRising(const ObjectID& id) {
        const std::int64_t pk = id.record()->pk.load(std::memory_order_relaxed);
        m_rising = m_rising & (pk > m_lastPK);
        m_lastPK = pk;
    }

    // What the objects of the entity's rows need, found once for the rows
    // of one entity rather than once a row.
    [[gnu::noinline]] void noteEntity(const EntityDescription* entity) {
        m_lastEntity = entity;
        const auto& rels = entity->relationships();
        m_lastHasToMany = std::any_of(rels.begin(), rels.end(), [](const RelationshipDescription& r) { return r.toMany; });
        const auto& placement = entity->objectPlacement();
        m_anyAwakes = m_anyAwakes || placement.awakes;
        m_lastRoom = toOneRoomFor(entity);
        const std::size_t bytes = blockBytes(placement, m_lastRoom);
        m_lastInLine = isPlain(placement) && bytes <= ContextArena::kLargestSmallBlock;
        m_lastRoomAt = toOneRoomAt(placement);
        m_lastClass = m_lastInLine ? ContextArena::classFor(bytes) : 0;
        m_inLineEntity = m_allNew && m_lastInLine && !m_lastHasToMany ? entity : nullptr;
    }

    // The plain object, made in line whole in a block of the arena, its
    // rows in the arena too.
    ManagedObject* placeInLine(void* block, ObjectID&& id, const EntityDescription* entity) {
        ContextArena& arena = m_context.m_arena;
        auto* toOneRoom = reinterpret_cast<ObjectID*>(static_cast<std::byte*>(block) + m_lastRoomAt);
        return ::new (block) ManagedObject(&arena, toOneRoom, m_lastRoom, &m_context, entity, std::move(id));
    }
    // What makeFetched does, for an object of an entity class (or of a
    // plain block too large for the arena's small ones).
    [[gnu::noinline]] ManagedObject* makeOther(ObjectID&& id, const EntityDescription* entity) {
        ManagedObject* o = m_context.placeObject(entity);
        o->m_context = &m_context;
        o->m_id = std::move(id);
        o->m_committedIsCurrent = true; // new, so no saved state of its own
        return o;
    }

    // The fresh objects are all of the list until one held already comes
    // (most fetches: a fresh context, or rows it holds none of), and from
    // then on those whose places m_freshAt lists: no list of its own per row.
    std::size_t freshCount() const { return m_allFresh ? m_count : m_freshAt.size(); }
    std::size_t freshAt(std::size_t i) const { return m_allFresh ? i : m_freshAt[i]; }
    void noteHeld() {
        if (!m_allFresh) return;
        m_freshAt.reserve(2 * m_count + 16);
        for (std::size_t at = 0; at < m_count; ++at) m_freshAt.push_back(at);
        m_allFresh = false;
    }

    ManagedObjectContext& m_context;
    const std::unordered_set<ObjectID, ObjectIDHash>* m_skip;
    const bool m_heldNone;
    // Held none and leaves none out: every row is a new object, all fresh.
    const bool m_allNew;
    bool m_allFresh = true;
    // Whether the rows' numbers rose from each row to the next (kept for a
    // context that held nothing).
    bool m_rising = true;
    std::int64_t m_lastPK = std::numeric_limits<std::int64_t>::min();
    // The rows' objects in the first m_count places of m_room: room is made
    // a block at a time rather than checked in a call per row.
    std::unique_ptr<ManagedObject*[]> m_list;
    std::size_t m_count = 0;
    std::size_t m_room = 0;
    std::vector<std::size_t> m_freshAt; // places in the list, once not all are fresh
    std::size_t m_handedOver = 0;       // fresh objects registered (or on their way)
    // The last entity's objects: whether they have to-manys, and whether
    // they are plain objects made in line, in blocks of the arena's class
    // m_lastClass with room for m_lastRoom IDs at m_lastRoomAt; the entity
    // again when its rows take the way in line all through.
    const EntityDescription* m_lastEntity = nullptr;
    const EntityDescription* m_inLineEntity = nullptr;
    bool m_lastHasToMany = false;
    bool m_lastInLine = false;
    std::uint16_t m_lastRoom = 0;
    std::size_t m_lastRoomAt = 0;
    std::size_t m_lastClass = 0;
    bool m_anyAwakes = false; // whether an entity of the rows may have objects to awake
};

base::Result<std::vector<ManagedObject*>> ManagedObjectContext::fetchObjects(const FetchRequest& request, bool allowSqlPath) {
    auto* m = model();
    auto* eng = engine();
    if (!m || !eng) return storeError(kErrorFetch, "The context has no store.");
    auto* entity = m->entityNamed(request.entityName());
    if (!entity) return storeError(kErrorFetch, "Unknown entity \"" + request.entityName() + "\".");
    if (auto ok = checkRequest(entity, request); !ok) return ok.error();
    const Predicate* pred = request.predicate() ? &*request.predicate() : nullptr;
    bool subs = request.includesSubentities();
    std::vector<ObjectID> changed;
    std::unordered_set<ObjectID, ObjectIDHash> deleted;
    if (request.includesPendingChanges()) collectPendingLocked(entity, changed, deleted);
    // The predicate is compiled once: with the sort and window when the
    // store answers the whole fetch, else alone, the rest done in memory.
    std::optional<StoreEngine::CompiledRead> whole;
    if (allowSqlPath && changed.empty() && deleted.empty() &&
        eng->canCompile(entity, nullptr, request.sortDescriptors()))
        whole = eng->compileFetch(entity, pred, request.sortDescriptors(), request.fetchLimit(), request.fetchOffset(),
                                  subs);
    std::vector<ManagedObject*> out;
    if (whole) {
        FetchReceiver receiver(*this, nullptr);
        if (request.fetchLimit()) receiver.reserve(request.fetchLimit());
        auto read = eng->fetchRows(*whole, receiver);
        receiver.registerFresh();
        if (!read) return read.error();
        return receiver.takeObjects();
    }
    // Rows changed or deleted here are answered from memory below.
    std::unordered_set<ObjectID, ObjectIDHash> skipped(changed.begin(), changed.end());
    skipped.insert(deleted.begin(), deleted.end());
    FetchReceiver receiver(*this, &skipped);
    auto rows = eng->compileFetch(entity, pred, {}, 0, 0, subs);
    const bool sqlPredicate = rows.has_value();
    if (!rows) rows = eng->compileFetch(entity, nullptr, {}, 0, 0, subs);
    if (!rows) return storeError(kErrorFetch, "The fetch cannot run in the store.");
    auto read = eng->fetchRows(*rows, receiver);
    receiver.registerFresh();
    if (!read) return read.error();
    std::unordered_set<ManagedObject*> seen;
    auto consider = [&](ManagedObject* o, bool trustSql) {
        if (!o || o->m_deleted || !seen.insert(o).second) return;
        if (!subs && o->m_entity != entity) return;
        if (!trustSql && pred && !evaluateLocked(*pred, *o)) return;
        out.push_back(o);
    };
    for (auto* o : receiver.takeObjects()) {
        if (skipped.count(o->m_id)) continue;
        consider(o, sqlPredicate);
    }
    for (auto& id : changed) {
        if (deleted.count(id)) continue;
        auto o = objectForIDLocked(id);
        if (o) consider(*o, false);
    }
    const auto& sort = request.sortDescriptors();
    if (sort.empty()) {
        // Row order alone: no keys to read for each object.
        std::stable_sort(out.begin(), out.end(), [](ManagedObject* a, ManagedObject* b) { return idLess(a->m_id, b->m_id); });
        std::size_t start = std::min(request.fetchOffset(), out.size());
        std::size_t end = request.fetchLimit() ? std::min(out.size(), start + request.fetchLimit()) : out.size();
        out.erase(out.begin() + long(end), out.end());
        out.erase(out.begin(), out.begin() + long(start));
        return out;
    }
    std::vector<std::pair<ManagedObject*, std::vector<Value>>> keyed;
    keyed.reserve(out.size());
    for (auto* o : out) {
        std::vector<Value> keys;
        for (auto& d : sort) keys.push_back(o->valueForKeyPathLocked(d.key()));
        keyed.push_back({o, std::move(keys)});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
        for (std::size_t i = 0; i < sort.size(); ++i) {
            const Value& x = a.second[i];
            const Value& y = b.second[i];
            int c;
            if (x.kind() == Value::Kind::String && y.kind() == Value::Kind::String)
                c = text::compareText(x.asString(), y.asString(), int(sort[i].comparison()));
            else
                c = Value::compare(x, y);
            if (c != 0) return sort[i].ascending() ? c < 0 : c > 0;
        }
        return idLess(a.first->m_id, b.first->m_id);
    });
    out.clear();
    std::size_t start = std::min(request.fetchOffset(), keyed.size());
    std::size_t end = request.fetchLimit() ? std::min(keyed.size(), start + request.fetchLimit()) : keyed.size();
    for (std::size_t i = start; i < end; ++i) out.push_back(keyed[i].first);
    return out;
}

base::Result<std::vector<ManagedObject*>> ManagedObjectContext::executeFetchRequest(const FetchRequest& request) {
    Entry lock(this);
    try {
        return fetchObjects(request, true);
    } catch (const std::exception& e) {
        return storeError(kErrorFetch, "The fetch failed.", e.what());
    }
}

base::Result<ReadOnlyRows> ManagedObjectContext::executeReadOnlyFetch(const FetchRequest& request) {
    Entry lock(this);
    try {
        auto* m = model();
        auto* eng = engine();
        if (!m || !eng) return storeError(kErrorFetch, "The context has no store.");
        auto* entity = m->entityNamed(request.entityName());
        if (!entity) return storeError(kErrorFetch, "Unknown entity \"" + request.entityName() + "\".");
        if (auto ok = checkRequest(entity, request); !ok) return ok.error();
        std::vector<ObjectID> changed;
        std::unordered_set<ObjectID, ObjectIDHash> deleted;
        if (request.includesPendingChanges()) collectPendingLocked(entity, changed, deleted);
        ReadOnlyRows rows;
        rows.m_coordinator = persistentStoreCoordinator();
        const Predicate* pred = request.predicate() ? &*request.predicate() : nullptr;
        // What the file holds is the answer when nothing here differs from
        // it: the rows straight from the statement.
        if (changed.empty() && deleted.empty() && eng->canCompile(entity, nullptr, request.sortDescriptors()))
            if (auto read = eng->compileFetch(entity, pred, request.sortDescriptors(), request.fetchLimit(),
                                              request.fetchOffset(), request.includesSubentities())) {
                if (request.fetchLimit()) rows.reserve(request.fetchLimit());
                if (auto ok = eng->fetchReadOnlyRows(*read, rows); !ok) return ok.error();
                return rows;
            }
        auto objects = fetchObjects(request, true);
        if (!objects) return objects.error();
        copyIntoRows(*objects, rows);
        return rows;
    } catch (const std::exception& e) {
        return storeError(kErrorFetch, "The fetch failed.", e.what());
    }
}

// The objects' current values as rows, with their IDs (some not yet of a
// row), for a read-only fetch the objects answered.
void ManagedObjectContext::copyIntoRows(const std::vector<ManagedObject*>& objects, ReadOnlyRows& rows) {
    FetchedRowWriter writer;
    rows.reserve(objects.size());
    rows.m_ids.reserve(objects.size());
    for (ManagedObject* o : objects) {
        const EntityDescription* entity = o->m_entity;
        const auto count = std::uint32_t(entity->attributes().size());
        std::size_t bytes = 0;
        for (std::uint32_t slot = 0; slot < count; ++slot) {
            const Value v = o->attributeValue(int(slot));
            if (v.kind() == Value::Kind::String) bytes += v.asString().size();
            else if (v.kind() == Value::Kind::Data) bytes += v.asData().size();
        }
        FetchedRow* row = writer.newRow(count, bytes);
        char* next = row->bytes();
        for (std::uint32_t slot = 0; slot < count; ++slot) {
            const Value v = o->attributeValue(int(slot));
            StoredValue& out = row->values()[slot];
            switch (v.kind()) {
            case Value::Kind::Bool: out.setBool(v.asBool()); break;
            case Value::Kind::Int: out.setInt(v.asInt()); break;
            case Value::Kind::Double: out.setDouble(v.asDouble()); break;
            case Value::Kind::Date: out.setDate(v.asDate().timeIntervalSince1970()); break;
            case Value::Kind::String: {
                const std::string& text = v.asString();
                std::memcpy(next, text.data(), text.size());
                out.setText(next, std::uint32_t(text.size()));
                next += text.size();
                break;
            }
            case Value::Kind::Data: {
                const base::Data& data = v.asData();
                if (!data.empty()) std::memcpy(next, data.data(), data.size());
                out.setData(next, std::uint32_t(data.size()));
                next += data.size();
                break;
            }
            default: out.setNull(); break;
            }
        }
        ReadOnlyRows::ToOneKey* keys = rows.addRow(row, entity, o->m_id.primaryKey());
        rows.m_ids.push_back(o->m_id);
        const auto& rels = entity->relationships();
        rows.m_toOneIDs.resize(rows.m_toOnes.size());
        ObjectID* ids = rows.m_toOneIDs.data() + (rows.m_toOnes.size() - rels.size());
        for (const RelationshipDescription& r : rels) {
            if (r.toMany || r.slot < 0 || std::size_t(r.slot) >= o->m_toOne.size()) continue;
            const ObjectID& target = o->m_toOne[std::size_t(r.slot)];
            if (!target) continue;
            ids[r.slot] = target;
            if (!target.isTemporaryID()) keys[r.slot] = {target.primaryKey(), true};
        }
    }
}

base::Result<std::size_t> ManagedObjectContext::countForFetchRequest(const FetchRequest& request) {
    Entry lock(this);
    auto* m = model();
    auto* eng = engine();
    if (!m || !eng) return storeError(kErrorFetch, "The context has no store.");
    auto* entity = m->entityNamed(request.entityName());
    if (!entity) return storeError(kErrorFetch, "Unknown entity \"" + request.entityName() + "\".");
    if (auto ok = checkRequest(entity, request); !ok) return ok.error();
    std::vector<ObjectID> changed;
    std::unordered_set<ObjectID, ObjectIDHash> deleted;
    if (request.includesPendingChanges()) collectPendingLocked(entity, changed, deleted);
    const Predicate* pred = request.predicate() ? &*request.predicate() : nullptr;
    if (changed.empty() && deleted.empty() && !request.fetchLimit() && !request.fetchOffset()) {
        if (auto count = eng->compileCount(entity, pred, request.includesSubentities())) {
            auto n = eng->countRows(*count);
            if (!n) return n.error();
            return std::size_t(*n);
        }
    }
    FetchRequest plain = request;
    plain.setSortDescriptors({});
    auto objects = fetchObjects(plain, false);
    if (!objects) return objects.error();
    return objects->size();
}

base::Result<std::vector<ObjectID>> ManagedObjectContext::executeObjectIDFetch(const FetchRequest& request) {
    auto objects = executeFetchRequest(request);
    if (!objects) return objects.error();
    std::vector<ObjectID> ids;
    for (auto* o : *objects) ids.push_back(o->objectID());
    return ids;
}

std::optional<base::Result<std::vector<std::map<std::string, Value>>>> ManagedObjectContext::distinctFetchInStoreLocked(
    const FetchRequest& request) {
    auto* m = model();
    auto* eng = engine();
    if (!m || !eng || request.fetchLimit() || request.fetchOffset() || !request.sortDescriptors().empty())
        return std::nullopt;
    auto* entity = m->entityNamed(request.entityName());
    if (!entity || request.propertiesToFetch().empty()) return std::nullopt;
    std::vector<const AttributeDescription*> attributes;
    for (auto& key : request.propertiesToFetch()) {
        const auto* a = entity->attributeNamed(key); // a key path or a relationship: the objects answer
        if (!a) return std::nullopt;
        attributes.push_back(a);
    }
    const Predicate* pred = request.predicate() ? &*request.predicate() : nullptr;
    if (!checkRequest(entity, request) || !eng->canCompile(entity, pred, {})) return std::nullopt;
    // Unsaved changes here or in a parent are not in the file.
    std::vector<ObjectID> changed;
    std::unordered_set<ObjectID, ObjectIDHash> deleted;
    if (request.includesPendingChanges()) collectPendingLocked(entity, changed, deleted);
    if (!changed.empty() || !deleted.empty()) return std::nullopt;
    auto rows = eng->fetchDistinctValues(entity, pred, attributes, request.includesSubentities());
    if (!rows) return base::Result<std::vector<std::map<std::string, Value>>>(rows.error());
    std::vector<std::map<std::string, Value>> out;
    out.reserve(rows->size());
    for (auto& row : *rows) {
        auto& rec = out.emplace_back();
        for (std::size_t i = 0; i < attributes.size(); ++i)
            rec.emplace(request.propertiesToFetch()[i], std::move(row[i]));
    }
    return base::Result<std::vector<std::map<std::string, Value>>>(std::move(out));
}

base::Result<std::vector<std::map<std::string, Value>>> ManagedObjectContext::executeDictionaryFetch(const FetchRequest& request) {
    if (request.returnsDistinctResults()) {
        Entry lock(this);
        try {
            if (auto fromStore = distinctFetchInStoreLocked(request)) return std::move(*fromStore);
        } catch (const std::exception& e) {
            return storeError(kErrorFetch, "The fetch failed.", e.what());
        }
    }
    auto objects = executeFetchRequest(request);
    if (!objects) return objects.error();
    std::vector<std::map<std::string, Value>> out;
    // Results already kept, by a hash that equal values share, so that each
    // new one is compared with the few of its bucket only.
    std::unordered_multimap<std::size_t, std::size_t> kept;
    Entry lock(this);
    for (auto* o : *objects) {
        std::map<std::string, Value> rec;
        for (auto& key : request.propertiesToFetch()) rec[key] = o->valueForKeyPathLocked(key);
        if (request.returnsDistinctResults()) {
            std::size_t h = 0;
            for (auto& [key, value] : rec) h = h * 1000003u ^ valueHash(value);
            auto [first, last] = kept.equal_range(h);
            if (std::any_of(first, last, [&](const auto& k) { return out[k.second] == rec; })) continue;
            kept.emplace(h, out.size());
        }
        out.push_back(std::move(rec));
    }
    return out;
}

base::Result<std::vector<ManagedObject*>> ManagedObjectContext::fetchObjectsForEntityNameWithPredicate(
    const std::string& entityName, std::string_view format, std::vector<Value> arguments) {
    FetchRequest request(entityName);
    if (!format.empty()) {
        auto r = request.setPredicateWithFormat(format, std::move(arguments));
        if (!r) return r.error();
    }
    return executeFetchRequest(request);
}

// ---- saving ----

ObjectChange ManagedObjectContext::changeFor(ManagedObject* o, bool full) const {
    ObjectChange c;
    c.id = o->m_id;
    c.entity = o->m_entity;
    o->leaveRow(); // saved from its own values
    c.values = &o->m_values;
    c.toOne = &o->m_toOne;
    if (!full) {
        c.changedAttributes = o->changedAttributeSlots();
        c.changedRelationships = o->changedRelationshipSlots();
    }
    return c;
}

void ManagedObjectContext::bury(ManagedObject* o) {
    if (!m_objects.contains(o->m_id.record())) return;
    // Its place in the graveyard first: once out of the table, nothing throws.
    m_graveyard.emplace_back(nullptr, ObjectRelease{&m_arena});
    ManagedObject* buried = m_objects.erase(o->m_id.record());
    buried->m_context = nullptr;
    m_graveyard.back().reset(buried);
}

void ManagedObjectContext::applyChildChanges(const ChangeSet& changes) {
    ParentLock lock(m_mutex);
    for (auto& c : changes.inserted) {
        if (m_objects.contains(c.id.record())) continue;
        auto obj = newObject(c.entity);
        auto* o = obj.get();
        o->m_context = this;
        o->m_id = c.id;
        o->m_entity = c.entity;
        o->m_values = *c.values;
        o->m_toOne = *c.toOne;
        forgetToMany(c.entity, o->m_toMany);
        for (auto& [slot, members] : changes.toManysOf(c)) o->m_toMany[slot] = *members;
        for (auto& r : c.entity->relationships())
            if (r.toMany && !o->m_toMany[r.slot]) o->m_toMany[r.slot] = std::vector<ObjectID>();
        o->m_inserted = true;
        m_objects.insert(c.id.record(), o);
        obj.release(); // the context's now
        m_inserted.push_back(o);
        o->m_pendingMask = 1;
        m_pendingInserted.push_back(o);
    }
    for (auto& c : changes.updated) {
        auto found = objectForIDLocked(c.id);
        if (!found) continue;
        auto* o = *found;
        o->detachCommitted();
        // Never destroyed: store work runs on pool threads that outlive the statics.
        static const auto& kNoSlots = *new std::set<int>;
        for (int s : c.changedAttributes ? *c.changedAttributes : kNoSlots) {
            o->m_values[s] = (*c.values)[s];
            o->tracking().changedAttributes.insert(s);
        }
        for (int s : c.changedRelationships ? *c.changedRelationships : kNoSlots) {
            const auto& r = c.entity->relationships()[s];
            const auto lists = changes.toManysOf(c);
            auto members = std::find_if(lists.begin(), lists.end(), [s](const auto& m) { return m.first == s; });
            if (!r.toMany) o->m_toOne[s] = (*c.toOne)[s];
            else if (members != lists.end()) {
                // The child's whole list, which took in what this one had noted.
                o->m_toMany[s] = *members->second;
                if (o->m_tracking)
                    std::erase_if(o->m_tracking->unloadedToMany, [s](const auto& c) { return c.slot == s; });
            } else {
                o->m_toMany[s].reset();
            }
            o->tracking().changedRelationships.insert(s);
        }
        noteChanged(o);
    }
    for (auto& id : changes.deleted) {
        auto found = objectForIDLocked(id);
        if (!found) continue;
        auto* o = *found;
        if (o->m_deleted) continue;
        o->m_deleted = true;
        if (o->m_updated) { o->m_updated = false; removeFrom(m_updated, o); }
        if (o->m_inserted) removeFrom(m_inserted, o);
        m_deleted.push_back(o);
        if (o->m_pendingMask & 1) { removeFrom(m_pendingInserted, o); o->m_pendingMask = 0; }
        else {
            if (o->m_pendingMask & 2) removeFrom(m_pendingUpdated, o);
            o->m_pendingMask = 4;
            m_pendingDeleted.push_back(o);
        }
    }
    schedulePendingReport();
}

base::Result<void> ManagedObjectContext::save() {
    processPendingChanges();
    // willSave runs unlocked, before the save: the hook may still change its object.
    std::vector<ManagedObject*> saving;
    {
        Entry lock(this);
        if (!hasChangesLocked()) return {};
        if (!engine()) return storeError(kErrorStoreOpen, "The context has no store.");
        saving.reserve(m_inserted.size() + m_updated.size() + m_deleted.size());
        saving.insert(saving.end(), m_inserted.begin(), m_inserted.end());
        saving.insert(saving.end(), m_updated.begin(), m_updated.end());
        saving.insert(saving.end(), m_deleted.begin(), m_deleted.end());
    }
    for (auto* o : saving) o->willSave();
    ContextDidSaveNotification note;
    std::vector<std::shared_ptr<ManagedObjectContext>> mergeInto;
    std::vector<ManagedObject*> inserted, updated;
    {
        Entry lock(this);
        if (!hasChangesLocked()) return {};
        auto* eng = engine();
        if (!eng) return storeError(kErrorStoreOpen, "The context has no store.");
        ChangeSet changes;
        changes.inserted.reserve(m_inserted.size());
        changes.updated.reserve(m_updated.size());
        // The members of the to-manys written: all of a new object's, the
        // changed ones of another.
        auto addToManys = [&changes](ManagedObject* o, ObjectChange& c, bool full) {
            c.toManyBegin = std::uint32_t(changes.toManys.size());
            for (auto& r : o->m_entity->relationships()) {
                if (!r.toMany) continue;
                bool changedHere = full || (o->m_tracking && o->m_tracking->changedRelationships.count(r.slot));
                if (changedHere && o->m_toMany[r.slot]) changes.toManys.emplace_back(r.slot, &*o->m_toMany[r.slot]);
            }
            c.toManyCount = std::uint32_t(changes.toManys.size()) - c.toManyBegin;
        };
        for (auto* o : m_inserted) addToManys(o, changes.inserted.emplace_back(changeFor(o, true)), true);
        for (auto* o : m_updated) addToManys(o, changes.updated.emplace_back(changeFor(o, false)), false);
        for (auto* o : m_deleted) if (!o->m_inserted) changes.deleted.push_back(o->m_id);
        if (m_parent) {
            m_parent->applyChildChanges(changes);
        } else {
            auto r = eng->save(changes);
            if (!r) return r;
        }
        note.context = this;
        note.inserted.reserve(m_inserted.size());
        for (auto* o : m_inserted) note.inserted.push_back(o->m_id);
        note.updated.reserve(m_updated.size());
        for (auto* o : m_updated) note.updated.push_back(o->m_id);
        note.deleted = std::move(changes.deleted);
        auto commit = [](ManagedObject* o) {
            o->markCommitted();
            o->clearChanges();
            o->m_inserted = o->m_updated = false;
        };
        // The lists are handed over, not copied: a large save lists tens of
        // thousands of objects.
        inserted = std::exchange(m_inserted, {});
        updated = std::exchange(m_updated, {});
        auto deleted = std::exchange(m_deleted, {});
        for (auto* o : inserted) commit(o);
        for (auto* o : updated) commit(o);
        for (auto* o : deleted) bury(o);
        for (auto& weak : m_children)
            if (auto child = weak.lock(); child && child->m_autoMerge) mergeInto.push_back(child);
        std::erase_if(m_children, [](auto& w) { return w.expired(); });
    }
    // The parent read objects to take the changes; their hooks run now, unlocked.
    if (m_parent) m_parent->runDeferredHooks();
    for (auto* o : inserted) o->didSave();
    for (auto* o : updated) o->didSave();
    m_saveObservers.notify(note);
    for (auto& child : mergeInto) {
        std::weak_ptr<ManagedObjectContext> weak = child;
        child->perform([weak, note] {
            if (auto c = weak.lock()) c->mergeChangesFromContextDidSave(note);
        });
    }
    base::NotificationCenter::defaultCenter().post(kDidSaveNotification, this, std::move(note));
    return {};
}

void ManagedObjectContext::rollback() {
    {
        Entry lock(this);
        m_pendingInserted.clear();
        m_pendingUpdated.clear();
        m_pendingDeleted.clear();
        m_objects.forEach([](ManagedObject* o) { o->m_pendingMask = 0; });
        auto inserted = m_inserted;
        auto changed = m_updated;
        changed.insert(changed.end(), m_deleted.begin(), m_deleted.end());
        for (auto* o : changed) {
            if (o->m_inserted) continue;
            if (!o->m_committedIsCurrent && o->m_tracking) {
                o->m_values = std::move(o->m_tracking->committed);
                o->m_toOne = std::move(o->m_tracking->committedToOne);
            }
            o->markCommitted();
            forgetToMany(o->m_entity, o->m_toMany);
            o->clearChanges();
            o->m_updated = o->m_deleted = false;
            m_pendingUpdated.push_back(o);
            o->m_pendingMask = 2;
        }
        for (auto* o : m_deleted) if (o->m_inserted) inserted.push_back(o);
        m_inserted.clear();
        m_updated.clear();
        m_deleted.clear();
        for (auto* o : inserted) {
            o->m_deleted = true;
            o->m_inserted = false;
            m_pendingDeleted.push_back(o);
            bury(o);
        }
        // Loaded to-manys of unchanged objects may hold rolled-back members.
        m_objects.index(); // looked up below, during the walk
        m_objects.forEach([this](ManagedObject* o) {
            for (auto& list : o->m_toMany)
                if (list)
                    std::erase_if(*list,
                                  [&](const ObjectID& x) { return x.isTemporaryID() && !m_objects.contains(x.record()); });
        });
    }
    processPendingChanges();
}

void ManagedObjectContext::reset() {
    Entry lock(this);
    // Kept until the context goes: callers may still hold them.
    m_graveyard.reserve(m_graveyard.size() + m_objects.size());
    m_objects.forEach([this](ManagedObject* o) {
        o->m_context = nullptr;
        m_graveyard.push_back(own(o));
    });
    m_objects.clear();
    m_inserted.clear();
    m_updated.clear();
    m_deleted.clear();
    m_pendingInserted.clear();
    m_pendingUpdated.clear();
    m_pendingDeleted.clear();
}

std::size_t ManagedObjectContext::releaseSavedObjects(const std::function<bool(const ManagedObject&)>& keep) {
    processPendingChanges();
    std::size_t released = 0;
    {
        Entry lock(this);
        if (m_parent || hasChangesLocked() || !m_pendingInserted.empty() || !m_pendingUpdated.empty() ||
            !m_pendingDeleted.empty() || !m_toAwake.empty())
            return 0;
        for (const auto& weak : m_children)
            if (!weak.expired()) return 0;
        std::vector<ManagedObject*> leaving;
        m_objects.forEach([&](ManagedObject* o) {
            if (keep(*o)) {
                // Its loaded to-manys are read again when asked: a folder kept
                // through an import would otherwise hold the ID of every
                // document given to it, and with them their ID records.
                forgetToMany(o->m_entity, o->m_toMany);
                return;
            }
            leaving.push_back(o);
        });
        for (ManagedObject* o : leaving) {
            // Destroyed here, under the lock: its memory goes back to the
            // arena, which the next batch's objects take again.
            m_objects.erase(o->m_id.record());
            o->m_context = nullptr;
            own(o).reset();
            ++released;
        }
    }
    return released;
}

void ManagedObjectContext::refreshObject(ManagedObject* o, bool mergeChanges) {
    Entry lock(this);
    refreshObjectLocked(o, mergeChanges);
}

void ManagedObjectContext::refreshObjectLocked(ManagedObject* o, bool mergeChanges) {
    if (!o || o->m_context != this || o->m_inserted) return;
    auto row = sourceSnapshot(o->m_id);
    if (!row || !*row) return;
    // Values the merge keeps are the object's own; a row it still reads from is let go.
    if (o->m_tracking) o->leaveRow();
    else o->dropRow();
    auto keepValues = o->m_values;
    auto keepToOne = o->m_toOne;
    auto keepAttrs = o->m_tracking ? o->m_tracking->changedAttributes : std::set<int>();
    auto keepRels = o->m_tracking ? o->m_tracking->changedRelationships : std::set<int>();
    o->m_values = std::move((*row)->values);
    o->m_toOne = std::move((*row)->toOne);
    o->markCommitted();
    forgetToMany(o->m_entity, o->m_toMany);
    if (mergeChanges && o->hasChanges()) {
        o->detachCommitted();
        for (int s : keepAttrs) o->m_values[s] = keepValues[s];
        for (int s : keepRels) if (!o->m_entity->relationships()[s].toMany) o->m_toOne[s] = keepToOne[s];
        return;
    }
    o->clearChanges();
    if (o->m_updated) { o->m_updated = false; removeFrom(m_updated, o); }
}

void ManagedObjectContext::mergeChangesFromContextDidSave(const ContextDidSaveNotification& note) {
    {
        Entry lock(this);
        for (auto& id : note.updated) {
            auto* o = m_objects.find(id.record());
            if (!o) continue;
            refreshObjectLocked(o, true);
            if (!(o->m_pendingMask & 3)) { o->m_pendingMask |= 2; m_pendingUpdated.push_back(o); }
        }
        for (auto& id : note.inserted) {
            // Loaded to-manys of registered objects may now have new members.
            (void)id;
        }
        if (!note.inserted.empty() || !note.deleted.empty())
            m_objects.forEach([](ManagedObject* o) {
                if (!o->hasChanges()) forgetToMany(o->m_entity, o->m_toMany);
            });
        for (auto& id : note.deleted) {
            auto* o = m_objects.find(id.record());
            if (!o) continue;
            if (o->m_updated) { o->m_updated = false; removeFrom(m_updated, o); }
            if (o->m_pendingMask & 2) removeFrom(m_pendingUpdated, o);
            o->m_deleted = true;
            o->m_pendingMask = 4;
            m_pendingDeleted.push_back(o);
            bury(o);
        }
    }
    processPendingChanges();
}

base::Result<void> ManagedObjectContext::obtainPermanentIDsForObjects(const std::vector<ManagedObject*>& objects) {
    // IDs become permanent when their objects first reach the file; until then
    // a temporary ID already identifies the object everywhere in the process.
    (void)objects;
    return {};
}

} // namespace store
