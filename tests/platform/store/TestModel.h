/*
 * Defines the entity model that store tests run against and opens stores with it. makeModel
 * describes the entities by name, with ModelShape switching parts off or on, and openStack passes
 * the model to a coordinator, adds the store at a path and puts a main-queue context on top. Doc's
 * hooks report into static members that live as long as the process and that nothing here resets,
 * so counts and log entries carry over from one test to the next.
 */
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "store/ManagedObjectContext.h"
#include "store/ManagedObjectModel.h"
#include "store/PersistentStoreCoordinator.h"

// A small model of its own for the store's tests: an abstract Node with two
// sub-entities, versions, tags (many-to-many) and locks (deny rule).
namespace storetest {

class Node : public store::ManagedObject {
public:
    STORE_ATTRIBUTE(std::string, name, setName)
    STORE_ATTRIBUTE(base::Date, createdAt, setCreatedAt)
};

class Folder : public Node {
public:
    STORE_ATTRIBUTE(std::string, title, setTitle)
    STORE_ATTRIBUTE(bool, isNotice, setIsNotice)
    STORE_TO_ONE(Folder, parent, setParent)
    STORE_TO_MANY(Folder, children)
};

class Doc : public Node {
public:
    STORE_ATTRIBUTE(std::int64_t, size, setSize)
    STORE_ATTRIBUTE(double, rating, setRating)
    STORE_ATTRIBUTE(bool, flag, setFlag)
    STORE_ATTRIBUTE(std::int16_t, kind, setKind)
    STORE_ATTRIBUTE(std::string, state, setState)
    STORE_ATTRIBUTE(base::Data, blob, setBlob)
    STORE_TO_ONE(Folder, folder, setFolder)

    static inline std::atomic<int> deletions = 0;
    // Like deletions, this is atomic, so hooks running on several threads lose no count; compare
    // the change over a step, not the total.
    static inline std::atomic<int> insertions = 0;
    // What the hooks read through the accessors, when `recordHooks` is set
    // (they run with no lock of the context held).
    static inline bool recordHooks = false;
    // Not guarded by a lock, so record only while the hooks run on one thread at a time.
    static inline std::vector<std::string> hookLog;
    // The environment of its store that the last deletion hook found.
    static inline const store::StoreEnvironment* environmentAtDeletion = nullptr;

protected:
    void awakeFromInsert() override {
        ++insertions;
        // The model gives state no default, so a fresh Doc reads "new" only because of this line;
        // fetched ones go through the other hook, which leaves state alone.
        setState(std::string("new"));
    }
    void awakeFromFetch() override {
        if (recordHooks) hookLog.push_back("fetched " + name().value_or("?"));
    }
    void prepareForDeletion() override {
        ++deletions;
        // Kept as a bare pointer with no share of ownership, so use it only while the environment
        // itself is still alive.
        environmentAtDeletion = store::StoreEnvironment::of(*this);
        // Reading the folder here shows whether the relationship can still be followed in the
        // hook: Doc "a" in Folder "f" logs "deleting a in f", and without a folder "deleting a in
        // none".
        if (recordHooks)
            hookLog.push_back("deleting " + name().value_or("?") + " in " +
                              (folder() ? folder()->name().value_or("?") : std::string("none")));
    }
    void willSave() override {
        if (recordHooks) hookLog.push_back("will save " + name().value_or("?"));
    }
    void didSave() override {
        if (recordHooks) hookLog.push_back("did save " + name().value_or("?") + (isUpdated() ? " (still updated)" : ""));
    }
};

// Variations of the model for migration tests.
struct ModelShape {
    bool extraAttribute = false; // Doc.extra, default "x"
    bool withoutRating = false;  // Doc.rating removed
    bool withoutTags = false;    // entity Tag and Doc.tags removed
    bool stateAsInteger = false; // Doc.state stored as an integer
    bool withNote = false;       // a new entity Note
};

inline std::shared_ptr<store::ManagedObjectModel> makeModel(const std::string& version = "1", ModelShape shape = {}) {
    using store::AttributeType;
    using store::DeleteRule;
    auto m = std::make_shared<store::ManagedObjectModel>(version);
    m->addEntity(store::EntityDescription("Node").abstract().withClass<Node>()
                     .attribute("name", AttributeType::String).indexed("name")
                     .attribute("createdAt", AttributeType::Date));
    // Deleting a folder takes its children along, leaves its documents without a folder, and is
    // refused while a Lock points to it.
    m->addEntity(store::EntityDescription("Folder", "Node").withClass<Folder>()
                     .attribute("title", AttributeType::String)
                     .attribute("isNotice", AttributeType::Boolean)
                     .toMany("documents", "Doc", "folder", DeleteRule::Nullify)
                     .orderedToMany("children", "Folder", "parent", DeleteRule::Cascade)
                     .toOne("parent", "Folder", "children")
                     .toMany("locks", "Lock", "folder", DeleteRule::Deny));
    auto doc = store::EntityDescription("Doc", "Node").withClass<Doc>();
    doc.attribute("size", AttributeType::Int64);
    if (!shape.withoutRating) doc.attribute("rating", AttributeType::Double);
    doc.attribute("flag", AttributeType::Boolean)
        .attribute("kind", AttributeType::Int16, store::Value(0))
        .attribute("state", shape.stateAsInteger ? AttributeType::Int32 : AttributeType::String)
        .attribute("blob", AttributeType::Binary)
        .toOne("folder", "Folder", "documents")
        .toOne("version", "Version", "doc", DeleteRule::Cascade);
    // Both ends of the many-to-many hang on withoutTags, here and at the Tag entity below;
    // dropping only one would leave an inverse that names nothing.
    if (!shape.withoutTags) doc.toMany("tags", "Tag", "docs");
    if (shape.extraAttribute) doc.attribute("extra", AttributeType::String, store::Value("x"));
    m->addEntity(std::move(doc));
    m->addEntity(store::EntityDescription("Version")
                     .attribute("number", AttributeType::Int32)
                     .attribute("hash", AttributeType::String)
                     .attribute("downloaded", AttributeType::Boolean)
                     .toOne("doc", "Doc", "version"));
    if (!shape.withoutTags)
        m->addEntity(store::EntityDescription("Tag").attribute("label", AttributeType::String).toMany("docs", "Doc", "tags"));
    m->addEntity(store::EntityDescription("Lock").attribute("owner", AttributeType::String).toOne("folder", "Folder", "locks"));
    if (shape.withNote) m->addEntity(store::EntityDescription("Note").attribute("text", AttributeType::String));
    // Must come after the last addEntity, as descriptions name each other ahead of time:
    // Folder.documents names Doc before Doc is added. A model that fails here comes back as null.
    auto r = m->finish();
    if (!r) return nullptr;
    return m;
}

struct Stack {
    std::shared_ptr<store::PersistentStoreCoordinator> coordinator;
    std::shared_ptr<store::ManagedObjectContext> main;
};

// The default model is built anew on each call. If the store cannot be added, both members of the
// result are null, so test them before use.
inline Stack openStack(const std::string& path, std::shared_ptr<store::ManagedObjectModel> model = makeModel(),
                       store::StoreOptions options = {},
                       std::shared_ptr<const store::StoreEnvironment> environment = nullptr) {
    Stack s;
    s.coordinator = std::make_shared<store::PersistentStoreCoordinator>(model, std::move(environment));
    auto r = s.coordinator->addPersistentStore(path, options);
    if (!r) return {};
    s.main = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
    s.main->setPersistentStoreCoordinator(s.coordinator);
    return s;
}

// Reads name by key, so objects of different classes may be mixed; order is kept and an unset name
// gives "?".
inline std::vector<std::string> names(const std::vector<store::ManagedObject*>& objects) {
    std::vector<std::string> out;
    for (auto* o : objects) out.push_back(o->get<std::string>("name").value_or("?"));
    return out;
}

} // namespace storetest
