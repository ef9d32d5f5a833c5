#include <gtest/gtest.h>

#include <algorithm>

#include "TestModel.h"
#include "store/StoreEngine.h"
#include "support/TempDir.h"

using namespace storetest;
using store::FetchRequest;
using store::ManagedObjectContext;
using store::PersistentStoreCoordinator;

namespace {

class StoreWriteTransaction : public ::testing::Test {
protected:
    void SetUp() override {
        stack = openStack(path());
        ASSERT_TRUE(stack.main);
    }
    std::string path() const { return (dir / "w.sqlite").string(); }
    std::shared_ptr<ManagedObjectContext> freshContext() {
        auto c = ManagedObjectContext::make(ManagedObjectContext::ConcurrencyType::MainQueue);
        c->setPersistentStoreCoordinator(stack.coordinator);
        return c;
    }
    Doc* doc(ManagedObjectContext& ctx, const std::string& name, Folder* folder = nullptr) {
        auto* d = ctx.insertNewObject<Doc>("Doc");
        d->setName(name);
        if (folder) d->setFolder(folder);
        return d;
    }
    // The names of the documents as another connection to the file reads them
    // (read-only, as a second process does: a writer would wait for the held transaction).
    std::vector<std::string> namesInTheFile() {
        store::StoreOptions readOnly;
        readOnly.readOnly = true;
        auto other = openStack(path(), makeModel(), readOnly);
        EXPECT_TRUE(other.main);
        if (!other.main) return {};
        FetchRequest r("Doc");
        r.setSortDescriptors({{"name"}});
        auto rows = other.main->executeFetchRequest(r);
        EXPECT_TRUE(rows.ok());
        return rows.ok() ? names(*rows) : std::vector<std::string>{};
    }
    static std::vector<std::string> sortedNames(const std::vector<Doc*>& docs) {
        std::vector<std::string> out;
        for (auto* d : docs) out.push_back(d->name().value_or("?"));
        std::sort(out.begin(), out.end());
        return out;
    }
    void refuseInsertsNamed(const std::string& name) {
        ASSERT_TRUE(stack.main->engine()
                        ->execForTesting("CREATE TRIGGER refuse BEFORE INSERT ON Z_Node WHEN NEW.name = '" + name +
                                         "' BEGIN SELECT RAISE(ABORT, 'refused'); END")
                        .ok());
    }

    testsupport::TempDir dir;
    Stack stack;
};

} // namespace

TEST_F(StoreWriteTransaction, SavesInsideAreWrittenTogetherAtTheEndAndARefusedOneAlone) {
    refuseInsertsNamed("bad");
    auto& ctx = *stack.main;
    doc(ctx, "before");
    ASSERT_TRUE(ctx.save().ok());
    {
        PersistentStoreCoordinator::WriteTransaction held(*stack.coordinator);
        ASSERT_TRUE(held.isOpen());
        // A second one cannot begin while this one is open; saves go on inside the first.
        PersistentStoreCoordinator::WriteTransaction second(*stack.coordinator);
        EXPECT_FALSE(second.isOpen());

        doc(ctx, "first");
        ASSERT_TRUE(ctx.save().ok());
        auto* bad = doc(ctx, "bad");
        auto* alongside = doc(ctx, "alongside");
        ASSERT_FALSE(ctx.save().ok());
        // The refused save is undone alone: its rows keep temporary IDs, the first save stays.
        EXPECT_TRUE(alongside->objectID().isTemporaryID());
        ASSERT_TRUE(ctx.deleteObject(bad).ok());
        ASSERT_TRUE(ctx.save().ok());
        // This connection reads what the saves wrote; another one not yet.
        FetchRequest all("Doc");
        auto here = freshContext()->countForFetchRequest(all);
        ASSERT_TRUE(here.ok());
        EXPECT_EQ(*here, 3);
        EXPECT_EQ(namesInTheFile(), std::vector<std::string>{"before"});
        ASSERT_TRUE(held.end().ok());
        EXPECT_FALSE(held.isOpen());
    }
    EXPECT_EQ(namesInTheFile(), (std::vector<std::string>{"alongside", "before", "first"}));
    // Once it ended, saves are their own transactions again.
    doc(ctx, "after");
    ASSERT_TRUE(ctx.save().ok());
    EXPECT_EQ(namesInTheFile().size(), 4u);
}

TEST_F(StoreWriteTransaction, EndingByDestructionKeepsWhatWasSaved) {
    {
        PersistentStoreCoordinator::WriteTransaction held(*stack.coordinator);
        ASSERT_TRUE(held.isOpen());
        doc(*stack.main, "kept");
        ASSERT_TRUE(stack.main->save().ok());
    }
    EXPECT_EQ(namesInTheFile(), std::vector<std::string>{"kept"});
}

// A folder whose list of documents is not loaded (it was let go after a save)
// notes the documents given to it or taken from it, and reads its list from
// the file only when asked, with those changes taken in.
TEST_F(StoreWriteTransaction, AnUnloadedToManyTakesInTheChangesNotedMeanwhile) {
    auto& ctx = *stack.main;
    auto* folder = ctx.insertNewObject<Folder>("Folder");
    folder->setName(std::string("kept"));
    auto* other = ctx.insertNewObject<Folder>("Folder");
    other->setName(std::string("other"));
    std::vector<Doc*> saved;
    for (int i = 0; i < 4; ++i) saved.push_back(doc(ctx, "saved-" + std::to_string(i), folder));
    ASSERT_TRUE(ctx.save().ok());
    const auto* folderEntity = ctx.model()->entityNamed("Folder");
    auto keepFolders = [folderEntity](const store::ManagedObject& o) { return o.entity()->isKindOf(folderEntity); };
    const auto moved = saved[1]->objectID();
    const auto gone = saved[2]->objectID();
    ASSERT_EQ(ctx.releaseSavedObjects(keepFolders), 4u);

    doc(ctx, "new-a", folder);
    auto* movedDoc = dynamic_cast<Doc*>(*ctx.existingObjectWithID(moved));
    movedDoc->setFolder(other);
    ASSERT_TRUE(ctx.deleteObject(*ctx.existingObjectWithID(gone)).ok());
    auto* lateThenMoved = doc(ctx, "new-b", folder);
    lateThenMoved->setFolder(other);
    doc(ctx, "new-c", folder);
    EXPECT_EQ(sortedNames(folder->toManyOf<Doc>("documents")),
              (std::vector<std::string>{"new-a", "new-c", "saved-0", "saved-3"}));
    EXPECT_EQ(sortedNames(other->toManyOf<Doc>("documents")), (std::vector<std::string>{"new-b", "saved-1"}));

    // Saved, let go and read again from the file: the same lists.
    ASSERT_TRUE(ctx.save().ok());
    ctx.releaseSavedObjects(keepFolders);
    EXPECT_EQ(folder->countOf("documents"), 4u);
    auto fresh = freshContext();
    auto* folderAgain = dynamic_cast<Folder*>(*fresh->existingObjectWithID(folder->objectID()));
    EXPECT_EQ(sortedNames(folderAgain->toManyOf<Doc>("documents")),
              (std::vector<std::string>{"new-a", "new-c", "saved-0", "saved-3"}));

    // Noted and rolled back: the list is the file's again.
    ctx.releaseSavedObjects(keepFolders);
    doc(ctx, "rolled-back", folder);
    ctx.rollback();
    EXPECT_EQ(folder->countOf("documents"), 4u);

    // A child context reading the unloaded list sees what its parent noted.
    ctx.releaseSavedObjects(keepFolders);
    doc(ctx, "unsaved", folder);
    auto kid = ManagedObjectContext::make(ManagedObjectContext::ConcurrencyType::PrivateQueue);
    kid->setParentContext(stack.main);
    std::size_t seenByChild = 0;
    kid->performAndWait([&] {
        auto* f = *kid->existingObjectWithID(folder->objectID());
        seenByChild = f->countOf("documents");
    });
    EXPECT_EQ(seenByChild, 5u);
}
