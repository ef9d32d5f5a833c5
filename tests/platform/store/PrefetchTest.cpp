// Objects read by a list of IDs in one go: what a later lookup of each ID
// finds, with the context's own changes and rows gone meanwhile.
#include <gtest/gtest.h>

#include "TestModel.h"
#include "store/Prefetch.h"
#include "support/TempDir.h"

using namespace storetest;
using store::ManagedObjectContext;
using store::ObjectID;

namespace {

class PrefetchTest : public ::testing::Test {
protected:
    void SetUp() override {
        stack = openStack((dir / "p.sqlite").string());
        ASSERT_TRUE(stack.main);
        // Documents with a version each, and folders: rows of two entities
        // of one table (Node) and of another (Version).
        for (int i = 0; i < kDocs; ++i) {
            auto* d = stack.main->insertNewObject<Doc>("Doc");
            d->setName("doc" + std::to_string(i));
            auto* v = stack.main->insertNewObject<store::ManagedObject>("Version");
            v->set("number", store::Value(std::int64_t(i)));
            d->setToOne("version", v);
            docs.push_back(d);
        }
        for (int i = 0; i < 3; ++i) {
            auto* f = stack.main->insertNewObject<Folder>("Folder");
            f->setName("folder" + std::to_string(i));
            folders.push_back(f);
        }
        ASSERT_TRUE(stack.main->save().ok());
        for (auto* d : docs) docIDs.push_back(d->objectID());
        for (auto* f : folders) folderIDs.push_back(f->objectID());
    }
    std::shared_ptr<ManagedObjectContext> fresh() {
        auto c = ManagedObjectContext::make(ManagedObjectContext::ConcurrencyType::MainQueue);
        c->setPersistentStoreCoordinator(stack.coordinator);
        return c;
    }

    static constexpr int kDocs = 40;
    testsupport::TempDir dir;
    Stack stack;
    std::vector<Doc*> docs;
    std::vector<Folder*> folders;
    std::vector<ObjectID> docIDs, folderIDs;
};

TEST_F(PrefetchTest, ReadsTheListedObjectsOfEveryEntityAndTheirToOnes) {
    auto context = fresh();
    // Every other document and every folder, in no particular order, one twice.
    std::vector<ObjectID> wanted{folderIDs[2], docIDs[7]};
    for (int i = 0; i < kDocs; i += 2) wanted.push_back(docIDs[std::size_t(i)]);
    wanted.push_back(folderIDs[0]);
    ASSERT_TRUE(store::prefetchObjects(*context, wanted).ok());
    // Exactly those: 20 even documents, the odd one 7, two folders.
    EXPECT_EQ(context->registeredObjectCount(), std::size_t(kDocs / 2 + 1 + 2));
    for (const auto& id : wanted) {
        auto* held = context->objectRegisteredForID(id);
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(held->objectID(), id);
    }
    auto* doc7 = dynamic_cast<Doc*>(context->objectRegisteredForID(docIDs[7]));
    ASSERT_NE(doc7, nullptr);
    EXPECT_EQ(doc7->name().value_or(""), "doc7");
    EXPECT_NE(dynamic_cast<Folder*>(context->objectRegisteredForID(folderIDs[2])), nullptr);
    EXPECT_EQ(context->objectRegisteredForID(folderIDs[1]), nullptr);

    // Their versions, named by a to-one, without reading one at a time.
    std::vector<store::ManagedObject*> held;
    for (int i = 0; i < kDocs; i += 2) held.push_back(context->objectRegisteredForID(docIDs[std::size_t(i)]));
    held.push_back(context->objectRegisteredForID(folderIDs[0])); // no such to-one: adds nothing
    ASSERT_TRUE(store::prefetchToOne(*context, held, "version").ok());
    EXPECT_EQ(context->registeredObjectCount(), std::size_t(kDocs / 2 + 1 + 2 + kDocs / 2));
    for (auto* o : held) {
        auto* d = dynamic_cast<Doc*>(o);
        if (!d) continue;
        const auto versionID = d->valueForKey("version").asObjectID();
        auto* version = context->objectRegisteredForID(versionID);
        ASSERT_NE(version, nullptr);
        EXPECT_EQ(d->toOne("version"), version);
        EXPECT_EQ(version->toOne("doc"), d);
    }
}

TEST_F(PrefetchTest, KeepsTheContextsChangesAndLeavesOutWhatIsGone) {
    auto context = fresh();
    // Held and changed here before: the change stays, the object is the same.
    auto changed = context->existingObjectWithID(docIDs[1]);
    ASSERT_TRUE(changed.ok());
    dynamic_cast<Doc*>(*changed)->setName("renamed");
    // Deleted here, unsaved: not brought back.
    auto deleted = context->existingObjectWithID(docIDs[2]);
    ASSERT_TRUE(deleted.ok());
    ASSERT_TRUE(context->deleteObject(*deleted).ok());
    // Gone from the store through another context.
    ASSERT_TRUE(stack.main->deleteObject(docs[3]).ok());
    ASSERT_TRUE(stack.main->save().ok());
    // Inserted here, temporary: no row to read.
    auto* inserted = context->insertNewObject<Doc>("Doc");

    ASSERT_TRUE(store::prefetchObjects(*context, {docIDs[0], docIDs[1], docIDs[2], docIDs[3], inserted->objectID(),
                                                  ObjectID()})
                    .ok());
    EXPECT_NE(context->objectRegisteredForID(docIDs[0]), nullptr);
    EXPECT_EQ(context->objectRegisteredForID(docIDs[1]), *changed);
    EXPECT_EQ(dynamic_cast<Doc*>(*changed)->name().value_or(""), "renamed");
    EXPECT_TRUE((*deleted)->isDeleted());
    EXPECT_EQ(context->objectRegisteredForID(docIDs[3]), nullptr);
    EXPECT_FALSE(context->existingObjectWithID(docIDs[3]).ok());
    EXPECT_EQ(context->objectRegisteredForID(inserted->objectID()), inserted);
    // An empty list reads nothing.
    EXPECT_TRUE(store::prefetchObjects(*context, {}).ok());
}

} // namespace
