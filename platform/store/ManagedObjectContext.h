#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/Result.h"
#include "store/FetchRequest.h"
#include "store/ManagedObject.h"

namespace base { class DispatchQueue; }

namespace store {

class PersistentStoreCoordinator;
class StoreEngine;
struct RowSnapshot;
struct ChangeSet;
struct ObjectChange;

// Names under which contexts also post their reports to the default
// notification center (sender: the context; object: the report struct).
inline constexpr const char* kObjectsDidChangeNotification = "NSManagedObjectContextObjectsDidChangeNotification";
inline constexpr const char* kDidSaveNotification = "NSManagedObjectContextDidSaveNotification";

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

// A scratch pad of objects over a store or over a parent context. A context of
// the main queue is used on the main thread; a private-queue context is used
// inside its perform calls. Saving a child pushes its changes into the parent;
// saving a context on the coordinator writes the file.
class ManagedObjectContext : public std::enable_shared_from_this<ManagedObjectContext> {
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
    // Re-reads an object; with mergeChanges its own unsaved changes stay on top.
    void refreshObject(ManagedObject* object, bool mergeChanges);
    // Reports the changes made since the last report to the observers.
    void processPendingChanges();
    base::Result<void> obtainPermanentIDsForObjects(const std::vector<ManagedObject*>& objects);
    void mergeChangesFromContextDidSave(const ContextDidSaveNotification& notification);

    using ChangeObserver = std::function<void(const ObjectsDidChangeNotification&)>;
    using SaveObserver = std::function<void(const ContextDidSaveNotification&)>;
    // Observers run on the context's queue; the returned number removes them.
    int addObjectsDidChangeObserver(ChangeObserver observer);
    int addDidSaveObserver(SaveObserver observer);
    void removeObserver(int token);

    const ManagedObjectModel* model() const;
    StoreEngine* engine() const;

private:
    friend class ManagedObject;
    friend class ContextAccess;
    explicit ManagedObjectContext(ConcurrencyType type);

    ManagedObject* materialize(RowSnapshot&& row);
    base::Result<ManagedObject*> objectForIDLocked(const ObjectID& id);
    base::Result<std::optional<RowSnapshot>> snapshotFor(const ObjectID& id);
    base::Result<std::optional<RowSnapshot>> sourceSnapshot(const ObjectID& id);
    base::Result<std::vector<ObjectID>> relatedFor(const ObjectID& id, const RelationshipDescription& rel);
    base::Result<std::vector<ObjectID>> sourceRelated(const ObjectID& id, const RelationshipDescription& rel);
    void collectPending(const EntityDescription* entity, std::vector<ObjectID>& changed,
                        std::unordered_set<ObjectID, ObjectIDHash>& deleted);
    base::Result<std::vector<ManagedObject*>> fetchObjects(const FetchRequest& request, bool allowSqlPath);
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
    mutable std::recursive_mutex m_mutex;

    std::unordered_map<ObjectID, std::unique_ptr<ManagedObject>, ObjectIDHash> m_objects;
    std::vector<std::unique_ptr<ManagedObject>> m_graveyard;
    std::vector<ManagedObject*> m_inserted, m_updated, m_deleted;
    std::vector<ManagedObject*> m_pendingInserted, m_pendingUpdated, m_pendingDeleted;
    bool m_reportScheduled = false;
    int m_nextToken = 1;
    std::vector<std::pair<int, ChangeObserver>> m_changeObservers;
    std::vector<std::pair<int, SaveObserver>> m_saveObservers;
};

} // namespace store
