#pragma once

#include <functional>
#include <map>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/NotificationName.h"
#include "base/ObserverList.h"
#include "base/ObserverToken.h"
#include "base/Result.h"
#include "store/ContextArena.h"
#include "store/ContextLock.h"
#include "store/FetchRequest.h"
#include "store/ManagedObject.h"
#include "store/ObjectTable.h"

namespace base { class DispatchQueue; }

namespace store {

class PersistentStoreCoordinator;
class ReadOnlyRows; // store/ReadOnlyRows.h, for the callers of executeReadOnlyFetch
class StoreEngine;
struct RowSnapshot;
struct ChangeSet;
struct ObjectChange;

// What changed in a context since the last report (objects-did-change).
struct ObjectsDidChangeNotification {
    class ManagedObjectContext* context = nullptr;
    std::vector<ManagedObject*> inserted;
    std::vector<ManagedObject*> updated;
    std::vector<ManagedObject*> deleted;
};

// What a save wrote (did-save); IDs, so it may cross to another context.
struct ContextDidSaveNotification {
    class ManagedObjectContext* context = nullptr;
    std::vector<ObjectID> inserted;
    std::vector<ObjectID> updated;
    std::vector<ObjectID> deleted;
};

// Names under which contexts also post their reports to the default
// notification center (sender: the context, which the report names too).
inline constexpr base::NotificationName<ObjectsDidChangeNotification> kObjectsDidChangeNotification{
    "NSManagedObjectContextObjectsDidChangeNotification"};
inline constexpr base::NotificationName<ContextDidSaveNotification> kDidSaveNotification{
    "NSManagedObjectContextDidSaveNotification"};

// A scratch pad of objects over a store or over a parent context. A context of
// the main queue is used on the main thread; a private-queue context is used
// inside its perform calls. Saving a child pushes its changes into the parent;
// saving a context on the coordinator writes the file.
// The gate (lock) first: an object's pointer to it is then the context's
// address, and the conversion between the two costs nothing.
class ManagedObjectContext : public ContextGate, public std::enable_shared_from_this<ManagedObjectContext> {
public:
    enum class ConcurrencyType { MainQueue, PrivateQueue };

    static std::shared_ptr<ManagedObjectContext> make(ConcurrencyType type);
    ~ManagedObjectContext();
    ManagedObjectContext(const ManagedObjectContext&) = delete;
    ManagedObjectContext& operator=(const ManagedObjectContext&) = delete;

    ConcurrencyType concurrencyType() const { return m_type; }
    void setPersistentStoreCoordinator(std::shared_ptr<PersistentStoreCoordinator> coordinator);
    std::shared_ptr<PersistentStoreCoordinator> persistentStoreCoordinator() const;
    void setParentContext(std::shared_ptr<ManagedObjectContext> parent);
    std::shared_ptr<ManagedObjectContext> parentContext() const { return m_parent; }
    // Merges every save of the parent into this context as it happens.
    void setAutomaticallyMergesChangesFromParent(bool flag) { m_autoMerge = flag; }

    // Runs `task` on the context's queue later / now (waiting for it).
    void perform(std::function<void()> task);
    void performAndWait(const std::function<void()>& task);

    // Inserts a new object of the entity (none for an unknown or abstract entity).
    ManagedObject* insertNewObjectForEntityForName(const std::string& entityName);
    template <class T> T* insertNewObject(const std::string& entityName) {
        return dynamic_cast<T*>(insertNewObjectForEntityForName(entityName));
    }
    // Marks an object deleted and applies the delete rules; a deny rule with
    // related objects refuses and changes nothing.
    base::Result<void> deleteObject(ManagedObject* object);

    // The object for an ID, read from the parent or the store when needed;
    // an error when no such object exists.
    base::Result<ManagedObject*> existingObjectWithID(const ObjectID& id);
    ManagedObject* objectRegisteredForID(const ObjectID& id) const;

    base::Result<std::vector<ManagedObject*>> executeFetchRequest(const FetchRequest& request);
    base::Result<std::size_t> countForFetchRequest(const FetchRequest& request);
    base::Result<std::vector<ObjectID>> executeObjectIDFetch(const FetchRequest& request);
    // Dictionary results of the request's properties to fetch (distinct when asked).
    base::Result<std::vector<std::map<std::string, Value>>> executeDictionaryFetch(const FetchRequest& request);
    // The request's rows as plain values for a caller that only reads them
    // (a list shown, not edited): no object made or registered, no ID made
    // unless asked for (ReadOnlyRows.h). The rows answer what the objects of
    // a fresh fetch would; where this context (or a parent) holds unsaved
    // changes of the entity, or the store cannot answer the predicate or
    // sort, the objects are fetched and their values copied into the rows.
    base::Result<ReadOnlyRows> executeReadOnlyFetch(const FetchRequest& request);
    // A convenience for callers with format text: entity, format, arguments.
    base::Result<std::vector<ManagedObject*>> fetchObjectsForEntityNameWithPredicate(
        const std::string& entityName, std::string_view format = {}, std::vector<Value> arguments = {});

    bool hasChanges() const;
    std::vector<ManagedObject*> insertedObjects() const;
    std::vector<ManagedObject*> updatedObjects() const;
    std::vector<ManagedObject*> deletedObjects() const;
    std::size_t registeredObjectCount() const;

    base::Result<void> save();
    void rollback();
    void reset();
    // Frees the objects read or saved that `keep` does not keep, so that a
    // long import holds one batch of its objects at a time. Unlike reset(),
    // pointers to the freed objects dangle: it is for callers that hold them
    // by ID and read them again through the context when they need them.
    // The objects kept let their loaded to-manys go, read again when asked.
    // Only a context on the store with no unsaved or unreported changes and
    // no children frees anything; the number freed. `keep` runs under the
    // context's lock: it may look at an object's entity and ID, nothing more.
    std::size_t releaseSavedObjects(const std::function<bool(const ManagedObject&)>& keep);
    // Re-reads an object; with mergeChanges its own unsaved changes stay on top.
    void refreshObject(ManagedObject* object, bool mergeChanges);
    // Reports the changes made since the last report to the observers.
    void processPendingChanges();
    base::Result<void> obtainPermanentIDsForObjects(const std::vector<ManagedObject*>& objects);
    void mergeChangesFromContextDidSave(const ContextDidSaveNotification& notification);

    using ChangeObserver = std::function<void(const ObjectsDidChangeNotification&)>;
    using SaveObserver = std::function<void(const ContextDidSaveNotification&)>;
    // Observers run on the context's queue, in the order they were added, with
    // no lock of the context held: they may use the context, add observers and
    // remove any (themselves too). A removed observer is not called again, also
    // not later in a report under way (an observer that destroys what another
    // observer's closure refers to removes that observer first, as a
    // FetchedResultsController does in its destructor). Removal is meant for
    // the context's queue: it does not wait for a call running on another thread.
    // The registration lasts as long as the token.
    base::ObserverToken observeObjectsDidChange(ChangeObserver observer);
    base::ObserverToken observeDidSave(SaveObserver observer);

    const ManagedObjectModel* model() const;
    StoreEngine* engine() const;
    // What the context's arena holds from the system (its objects' memory).
    std::size_t arenaBytesForTesting() const;

private:
    friend class ManagedObject;
    friend class ContextAccess;
    explicit ManagedObjectContext(ConcurrencyType type);

    // The context's lock for one public entry (ContextLock.h).
    using Entry = ContextGate::Entry;
    friend class ContextGate;
    void runAwakeHooks(std::vector<ManagedObject*> objects);
    // Runs the hooks that calls from a child left due (a child's save reads
    // objects into this context while it holds its own lock).
    void runDeferredHooks() { Entry entry(this); }

    // An object of the context, made in its arena: destroying it hands its
    // memory back there (under the context's lock, as every use of the arena).
    // The object's entity tells the size of its block.
    struct ObjectRelease {
        ContextArena* arena = nullptr;
        void operator()(ManagedObject* object) const noexcept;
    };
    using ObjectPtr = std::unique_ptr<ManagedObject, ObjectRelease>;
    ObjectPtr own(ManagedObject* object) { return ObjectPtr(object, ObjectRelease{&m_arena}); }
    // A new object of the entity's class in the arena, of the entity, its
    // rows of values and to-ones there too (empty).
    ObjectPtr newObject(const EntityDescription* entity);
    // The same, the caller's to own.
    ManagedObject* placeObject(const EntityDescription* entity);
    ManagedObject* placeClassObject(const EntityDescription* entity);

    // Helpers below assume m_mutex held, except the ones a child calls on its
    // parent (snapshotFor, relatedFor, collectPending, applyChildChanges),
    // which take the parent's lock themselves and run no hook.
    ManagedObject* materialize(RowSnapshot&& row);
    // A new object of the context for a row about to be read into it, not
    // yet registered; registerFetched registers it (its awakeFromFetch runs
    // when the lock is let go) and answers the object the context holds for its ID.
    ObjectPtr makeFetched(ObjectID id, const EntityDescription* entity);
    ManagedObject* registerFetched(ObjectPtr object);
    // Receives a fetch's rows as objects of this context (defined beside fetchObjects).
    class FetchReceiver;
    ManagedObject* insertLocked(const std::string& entityName);
    // The objects a delete takes along (refused by a deny rule), then the delete itself.
    base::Result<std::vector<ManagedObject*>> cascadeLocked(ManagedObject* object);
    void applyDeleteLocked(const std::vector<ManagedObject*>& objects);
    base::Result<ManagedObject*> objectForIDLocked(const ObjectID& id);
    base::Result<std::optional<RowSnapshot>> snapshotFor(const ObjectID& id);
    base::Result<std::optional<RowSnapshot>> sourceSnapshot(const ObjectID& id);
    base::Result<std::vector<ObjectID>> relatedFor(const ObjectID& id, const RelationshipDescription& rel);
    base::Result<std::vector<ObjectID>> relatedForLocked(const ObjectID& id, const RelationshipDescription& rel);
    base::Result<std::vector<ObjectID>> sourceRelated(const ObjectID& id, const RelationshipDescription& rel);
    void collectPending(const EntityDescription* entity, std::vector<ObjectID>& changed,
                        std::unordered_set<ObjectID, ObjectIDHash>& deleted);
    void collectPendingLocked(const EntityDescription* entity, std::vector<ObjectID>& changed,
                              std::unordered_set<ObjectID, ObjectIDHash>& deleted);
    bool hasChangesLocked() const;
    void refreshObjectLocked(ManagedObject* object, bool mergeChanges);
    base::Result<std::vector<ManagedObject*>> fetchObjects(const FetchRequest& request, bool allowSqlPath);
    static void copyIntoRows(const std::vector<ManagedObject*>& objects, ReadOnlyRows& rows);
    // A distinct dictionary fetch of plain attributes answered by the store;
    // none when the objects must answer (key paths, sorts, limits, unsaved changes).
    std::optional<base::Result<std::vector<std::map<std::string, Value>>>> distinctFetchInStoreLocked(
        const FetchRequest& request);
    void noteChanged(ManagedObject* object);
    void schedulePendingReport();
    void applyChildChanges(const ChangeSet& changes);
    ObjectChange changeFor(ManagedObject* object, bool full) const;
    void bury(ManagedObject* object);
    void deleteRecursive(ManagedObject* object, std::vector<ManagedObject*>& cascade);
    void fillFromSnapshot(ManagedObject* object, RowSnapshot&& row);

    ConcurrencyType m_type;
    std::shared_ptr<base::DispatchQueue> m_queue;
    std::shared_ptr<PersistentStoreCoordinator> m_coordinator;
    std::shared_ptr<ManagedObjectContext> m_parent;
    std::vector<std::weak_ptr<ManagedObjectContext>> m_children;
    bool m_autoMerge = false;
    // m_mutex, the context's lock, and m_toAwake, the objects whose
    // awakeFromFetch runs when it is let go, are the gate's (ContextLock.h).

    // The objects' memory and their rows of values and of to-ones: a fetch
    // makes a few of these blocks per row, and dropping the context lets
    // them all go at once (ContextArena.h). Declared before everything that
    // holds blocks of it, so that it goes last.
    ContextArena m_arena;
    // The objects registered, which the context owns (the table only points
    // at them). Keyed by the ID's record, which the object's own ID keeps
    // alive as long as the entry: no count of the ID's to take and drop per row.
    static ObjectTable::Key recordOf(const ManagedObject* object) { return object->m_id.record(); }
    RegisteredObjects m_objects{&recordOf};
    std::vector<ObjectPtr> m_graveyard;
    std::vector<ManagedObject*> m_inserted, m_updated, m_deleted;
    std::vector<ManagedObject*> m_pendingInserted, m_pendingUpdated, m_pendingDeleted;
    bool m_reportScheduled = false;
    base::ObserverList<const ObjectsDidChangeNotification&> m_changeObservers;
    base::ObserverList<const ContextDidSaveNotification&> m_saveObservers;
};

// An object's context, from the gate it points at (the context's first base).
inline ManagedObject::ContextPointer& ManagedObject::ContextPointer::operator=(ManagedObjectContext* context) noexcept {
    m_gate = context;
    return *this;
}
inline ManagedObject::ContextPointer::operator ManagedObjectContext*() const noexcept {
    return static_cast<ManagedObjectContext*>(m_gate);
}
inline ManagedObjectContext* ManagedObject::ContextPointer::operator->() const noexcept {
    return static_cast<ManagedObjectContext*>(m_gate);
}

} // namespace store
