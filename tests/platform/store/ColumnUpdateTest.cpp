// A save writes the columns its objects changed, not their whole rows: what
// another context saved meanwhile into the row's other columns stays, and
// the indexes find the row by its new values.
#include <gtest/gtest.h>

#include "TestModel.h"
#include "support/TempDir.h"

using namespace storetest;
using store::ManagedObjectContext;

namespace {

std::shared_ptr<ManagedObjectContext> contextOn(const Stack& stack) {
    auto c = ManagedObjectContext::make(ManagedObjectContext::ConcurrencyType::MainQueue);
    c->setPersistentStoreCoordinator(stack.coordinator);
    return c;
}

template <class T> T* read(ManagedObjectContext& context, const store::ObjectID& id) {
    auto object = context.existingObjectWithID(id);
    return object.ok() ? dynamic_cast<T*>(*object) : nullptr;
}

TEST(StoreColumnUpdate, TwoContextsChangingOtherColumnsOfOneRowBothKeepTheirChanges) {
    testsupport::TempDir dir;
    auto stack = openStack((dir / "u.sqlite").string());
    ASSERT_TRUE(stack.main);
    auto* doc = stack.main->insertNewObject<Doc>("Doc");
    doc->setName("first");
    doc->setSize(1);
    doc->setState("draft");
    auto* folder = stack.main->insertNewObject<Folder>("Folder");
    folder->setName("folder");
    ASSERT_TRUE(stack.main->save().ok());
    const auto docID = doc->objectID(), folderID = folder->objectID();

    auto a = contextOn(stack), b = contextOn(stack);
    auto* inA = read<Doc>(*a, docID);
    auto* inB = read<Doc>(*b, docID);
    ASSERT_TRUE(inA && inB);
    inA->setName("renamed");               // an indexed column
    inB->setSize(7);                       // a plain one
    inB->setState(std::nullopt);           // one set to none
    inB->setFolder(read<Folder>(*b, folderID)); // a to-one
    ASSERT_TRUE(a->save().ok());
    ASSERT_TRUE(b->save().ok());

    auto fresh = contextOn(stack);
    auto* saved = read<Doc>(*fresh, docID);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->name().value_or(""), "renamed");
    EXPECT_EQ(saved->size().value_or(0), 7);
    EXPECT_FALSE(saved->state().has_value());
    ASSERT_NE(saved->folder(), nullptr);
    EXPECT_EQ(saved->folder()->objectID(), folderID);
    // The name's index finds the row by its new name only.
    auto byName = fresh->fetchObjectsForEntityNameWithPredicate("Doc", "name == %@", {store::Value("renamed")});
    ASSERT_TRUE(byName.ok());
    EXPECT_EQ(byName->size(), 1u);
    auto byOldName = fresh->fetchObjectsForEntityNameWithPredicate("Doc", "name == %@", {store::Value("first")});
    ASSERT_TRUE(byOldName.ok());
    EXPECT_TRUE(byOldName->empty());
    // The folder's documents, read from the row's column.
    auto* savedFolder = read<Folder>(*fresh, folderID);
    ASSERT_NE(savedFolder, nullptr);
    EXPECT_EQ(savedFolder->countOf("documents"), 1u);
}

} // namespace
