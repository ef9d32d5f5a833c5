/*
 * Exercises managed object contexts against SQLite files in a temporary directory: inserts,
 * fetches, sorting, relationships, delete rules, saves, nested contexts, merges, observers and
 * locking. The usual path is to write through the fixture's main context, save, and read back
 * through a fresh context on the same coordinator, so that the compared values come from the file
 * and not from objects already in memory. Child contexts hand their saves to a parent instead, and
 * nothing of theirs reaches the file until the topmost context saves. Work on private queues goes
 * through perform or performAndWait, and assertions that follow rely on performAndWait having
 * returned. Doc's hook log, recording flag and deletion counter are static, so tests clear them or
 * compare against an earlier reading.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "TestModel.h"
#include "base/NotificationCenter.h"
#include "base/ObserverToken.h"
#include "base/RunLoop.h"
#include "store/ContextLock.h"
#include "store/StoreEngine.h"
#include "store/StoreError.h"
#include "support/TempDir.h"

using namespace storetest;
using store::FetchRequest;
using store::ManagedObjectContext;
using store::SortDescriptor;
using store::Value;

namespace {

// gtest builds a new fixture object for each test, so every test starts with its own directory and
// an empty store. Nothing carries over between tests except Doc's static members and process-wide
// state such as the environment and the notification center.
class ContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        stack = openStack((dir / "c.sqlite").string());
        // A fatal failure in SetUp keeps gtest from running the test body, which is why the tests
        // use stack.main without checking it first.
        ASSERT_TRUE(stack.main);
    }
    // A context made here has read nothing and shares only the coordinator with stack.main, so it
    // shows what was saved and none of main's pending changes. When it is called inline, the
    // returned pointer is a temporary that ends with the full expression, so objects reached
    // through it must be used within that same expression.
    std::shared_ptr<ManagedObjectContext> freshMain() {
        auto c = ManagedObjectContext::make(ManagedObjectContext::ConcurrencyType::MainQueue);
        c->setPersistentStoreCoordinator(stack.coordinator);
        return c;
    }
    // The child gets no coordinator of its own: it reaches the store through its parent, and its
    // save stops in the parent. It runs on a private queue, so tests that read or write through it
    // wrap the work in perform or performAndWait.
    std::shared_ptr<ManagedObjectContext> child(const std::shared_ptr<ManagedObjectContext>& parent) {
        auto c = ManagedObjectContext::make(ManagedObjectContext::ConcurrencyType::PrivateQueue);
        c->setParentContext(parent);
        return c;
    }
    // Inserts without saving, so the object keeps a temporary ID until the caller saves. The size
    // is written even when it is left out, so such a document holds 0 and not none. The pointer
    // belongs to the context and is not to be freed by the caller.
    Doc* doc(ManagedObjectContext& ctx, const std::string& name, std::int64_t size = 0) {
        auto* d = ctx.insertNewObject<Doc>("Doc");
        d->setName(name);
        d->setSize(size);
        return d;
    }
    // With no format all documents are fetched. The default sort by name gives a fixed order that
    // can be compared with a literal list. A failed fetch records a test failure before the empty
    // list is returned, so a caller that expects an empty list cannot mistake an error for
    // success.
    std::vector<std::string> fetchNames(ManagedObjectContext& ctx, const char* format = nullptr,
                                        std::vector<Value> args = {}, std::vector<SortDescriptor> sort = {{"name"}}) {
        FetchRequest r("Doc");
        if (format) {
            EXPECT_TRUE(r.setPredicateWithFormat(format, args).ok());
        }
        r.setSortDescriptors(sort);
        auto rows = ctx.executeFetchRequest(r);
        EXPECT_TRUE(rows.ok());
        return rows.ok() ? names(*rows) : std::vector<std::string>{};
    }

    // Members are destroyed in reverse order of declaration. The directory comes first so that it
    // outlives the stack, whose coordinator has a file open in it; swapping the two would remove
    // the directory while the store is still in use.
    testsupport::TempDir dir;
    Stack stack;
};

} // namespace

// The values are chosen so that narrowing, lost signs or defaults would show: 1 << 40 does not fit
// 32 bits, -3 needs a sign, 1234.5 has a fraction of a second, and the blob holds a zero byte and
// 255. 2.25 is exact in binary, so comparing it for equality is sound.
TEST_F(ContextTest, InsertSaveAndReadBackEveryAttributeType) {
    auto* d = doc(*stack.main, "a", 1LL << 40);
    EXPECT_EQ(d->state(), "new"); // set by the insertion hook
    EXPECT_EQ(d->kind(), 0);      // the model's default
    EXPECT_TRUE(d->objectID().isTemporaryID());
    d->setRating(2.25);
    d->setFlag(false);
    d->setKind(std::int16_t(-3));
    d->setCreatedAt(base::Date::fromTimeIntervalSince1970(1234.5));
    d->setBlob(base::Data{0, 1, 2, 255});
    ASSERT_TRUE(stack.main->save().ok());
    // The same object changes from a temporary to a permanent ID during the save; the pointer d
    // stays valid, and its ID can be used to look the row up elsewhere.
    EXPECT_FALSE(d->objectID().isTemporaryID());
    EXPECT_GT(d->objectID().primaryKey(), 0);

    auto other = freshMain();
    auto back = other->existingObjectWithID(d->objectID());
    ASSERT_TRUE(back.ok());
    auto* b = dynamic_cast<Doc*>(*back);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->name(), "a");
    EXPECT_EQ(b->size(), 1LL << 40);
    EXPECT_EQ(b->rating(), 2.25);
    EXPECT_EQ(b->flag(), false); // false, not none
    EXPECT_EQ(b->kind(), -3);
    EXPECT_EQ(b->createdAt(), base::Date::fromTimeIntervalSince1970(1234.5));
    EXPECT_EQ(b->blob(), (base::Data{0, 1, 2, 255}));
    // One object per row per context.
    EXPECT_EQ(*other->existingObjectWithID(d->objectID()), b);
    // Wrong kinds are refused.
    EXPECT_FALSE(b->setValueForKey(Value("text"), "size"));
    // Refusal is told by the returned false and not by an exception. The number would suit a
    // numeric attribute, so here it is the key that is refused, while the call before fails on the
    // kind of value for a key that exists.
    EXPECT_FALSE(b->setValueForKey(Value(1), "nosuchkey"));
}

TEST_F(ContextTest, AbstractAndUnknownEntitiesAreNotInserted) {
    // An insert that cannot be made answers with a null pointer, whereas a fetch for an unknown
    // entity reports an error in its result. Callers have to check the two differently.
    EXPECT_EQ(stack.main->insertNewObjectForEntityForName("Node"), nullptr);
    EXPECT_EQ(stack.main->insertNewObjectForEntityForName("Nope"), nullptr);
    auto r = stack.main->executeFetchRequest(FetchRequest("Nope"));
    EXPECT_FALSE(r.ok());
}

TEST_F(ContextTest, FetchThroughAbstractParentReturnsSubentities) {
    doc(*stack.main, "d");
    auto* f = stack.main->insertNewObject<Folder>("Folder");
    f->setName(std::string("f"));
    ASSERT_TRUE(stack.main->save().ok());
    auto ctx = freshMain();
    FetchRequest r("Node");
    // The sort by name makes the positions predictable: "d" comes before "f", so row 0 has to be
    // the document and row 1 the folder, and the casts show that each row was built as its own
    // class.
    r.setSortDescriptors({{"name"}});
    auto rows = ctx->executeFetchRequest(r);
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_NE(dynamic_cast<Doc*>((*rows)[0]), nullptr);
    EXPECT_NE(dynamic_cast<Folder*>((*rows)[1]), nullptr);
    FetchRequest onlyDocs("Doc");
    // The folder is a Node but not a Doc, so the count is 1 although the fetch through the parent
    // entity found 2.
    EXPECT_EQ(*ctx->countForFetchRequest(onlyDocs), 1u);
}

TEST_F(ContextTest, FetchesSeeUnsavedChanges) {
    doc(*stack.main, "saved", 10);
    auto* gone = doc(*stack.main, "gone", 10);
    auto* changed = doc(*stack.main, "changed", 10);
    ASSERT_TRUE(stack.main->save().ok());
    doc(*stack.main, "new", 10);
    ASSERT_TRUE(stack.main->deleteObject(gone).ok());
    changed->setSize(99);
    // The file still holds three documents of size 10. In memory "gone" is deleted, "changed" has
    // size 99 and "new" was added with size 10, so the fetch must drop two of the file's matches
    // and add one that the file does not know.
    EXPECT_EQ(fetchNames(*stack.main, "size == 10"), (std::vector<std::string>{"new", "saved"}));
    EXPECT_EQ(fetchNames(*stack.main, "size == 99"), (std::vector<std::string>{"changed"}));
    // Three saved, one inserted, one deleted: 3 + 1 - 1 = 3. The count takes pending changes into
    // account just as the fetch does.
    EXPECT_EQ(*stack.main->countForFetchRequest(FetchRequest("Doc")), 3u);
    // Another context on the store sees only what was saved.
    auto other = freshMain();
    EXPECT_EQ(fetchNames(*other, "size == 10"), (std::vector<std::string>{"changed", "gone", "saved"}));
}

TEST_F(ContextTest, SortLimitOffsetAndDistinctValues) {
    struct Row { const char* name; std::int64_t size; const char* state; };
    // Sizes tie for "b" and "A" so that a second sort key has something to decide, and the mix of
    // upper and lower case separates plain order from order without regard to case.
    for (auto r : {Row{"b", 2, "x"}, Row{"A", 2, "y"}, Row{"c", 1, "x"}, Row{"D", 3, "x"}}) {
        auto* d = doc(*stack.main, r.name, r.size);
        d->setState(std::string(r.state));
    }
    ASSERT_TRUE(stack.main->save().ok());
    auto ctx = freshMain();
    // Localized order is the user's locale's; pin one for the test.
    const char* previous = std::getenv("LC_ALL");
    // The text is copied before setenv runs because the pointer from getenv may not survive a
    // change of the environment. After that point the old pointer serves only to tell whether the
    // variable was set at all.
    std::string saved = previous ? previous : "";
    setenv("LC_ALL", "en_US", 1);
    struct SortCase {
        std::vector<SortDescriptor> sort;
        std::vector<std::string> expected;
    };
    // Plain order puts capitals first, giving A, D, b, c, while the comparison without case gives
    // A, b, c, D. In the last case size descends, so D (3) leads, A and b tie at 2 and are ordered
    // by name, and c (1) ends the list.
    const SortCase cases[] = {
        {{{"name"}}, {"A", "D", "b", "c"}},
        {{{"name", true, SortDescriptor::Comparison::CaseInsensitive}}, {"A", "b", "c", "D"}},
        {{{"name", false, SortDescriptor::Comparison::Localized}}, {"D", "c", "b", "A"}},
        {{{"size", false}, {"name", true}}, {"D", "A", "b", "c"}},
    };
    for (auto& c : cases) {
        // Once with nothing pending (SQL sorts), once with a pending change (memory sorts).
        EXPECT_EQ(fetchNames(*ctx, nullptr, {}, c.sort), c.expected);
        // The size of -1 fails the predicate "size >= 0", so the pending object changes which path
        // answers the fetch but not the rows expected. Deleting it again before the next case
        // leaves nothing pending, as it was never saved.
        auto* extra = doc(*ctx, "zz-pending", -1);
        auto withPending = fetchNames(*ctx, "size >= 0", {}, c.sort);
        EXPECT_EQ(withPending, c.expected);
        ASSERT_TRUE(ctx->deleteObject(extra).ok());
    }
    // The variable affects the whole process, so it is put back for later tests. If it was not set
    // before, it is removed, because an empty variable is not the same as an absent one.
    if (previous) setenv("LC_ALL", saved.c_str(), 1);
    else unsetenv("LC_ALL");
    FetchRequest page("Doc");
    page.setSortDescriptors({{"name", true, SortDescriptor::Comparison::CaseInsensitive}});
    page.setFetchLimit(2);
    page.setFetchOffset(1);
    // The window applies after the sort: the order is A, b, c, D, the offset of 1 skips A, and the
    // limit of 2 takes b and c.
    EXPECT_EQ(names(*ctx->executeFetchRequest(page)), (std::vector<std::string>{"b", "c"}));

    FetchRequest distinct("Doc");
    distinct.setResultType(FetchRequest::ResultType::Dictionaries);
    distinct.setPropertiesToFetch({"state"});
    distinct.setReturnsDistinctResults(true);
    distinct.setSortDescriptors({{"state"}});
    auto dicts = ctx->executeDictionaryFetch(distinct);
    ASSERT_TRUE(dicts.ok());
    // The four rows hold the states x, y, x and x, which collapse to two dictionaries, sorted by
    // the state itself.
    ASSERT_EQ(dicts->size(), 2u);
    EXPECT_EQ((*dicts)[0].at("state"), Value("x"));
    EXPECT_EQ((*dicts)[1].at("state"), Value("y"));
}

// Rows are ordered only as a fetch asks, but what it asks is kept exactly:
// ties of a sort and a window (limit, offset) without a sort follow the
// order the rows were made in, with nothing pending (SQL, where the index on
// the name would hand rows back in name order) and with a change pending
// (memory).
TEST(ContextOrderTest, SortTiesAndWindowsFollowTheOrderRowsWereMade) {
    auto model = std::make_shared<store::ManagedObjectModel>("1");
    // No class is attached to this entity, so its objects are plain managed objects whose values
    // are written with set and read with get by key.
    model->addEntity(store::EntityDescription("Leg")
                         .attribute("name", store::AttributeType::String)
                         .indexed("name")
                         .attribute("size", store::AttributeType::Int64));
    ASSERT_TRUE(model->finish().ok());
    testsupport::TempDir dir;
    auto coordinator = std::make_shared<store::PersistentStoreCoordinator>(model);
    ASSERT_TRUE(coordinator->addPersistentStore((dir / "order.sqlite").string()).ok());
    auto make = [&] {
        auto c = ManagedObjectContext::make(ManagedObjectContext::ConcurrencyType::MainQueue);
        c->setPersistentStoreCoordinator(coordinator);
        return c;
    };
    auto add = [](ManagedObjectContext& c, const char* name, std::int64_t size) {
        auto* leg = c.insertNewObjectForEntityForName("Leg");
        leg->set("name", Value(name));
        leg->set("size", Value(size));
        return leg;
    };
    // Made in this order; names against it.
    auto writer = make();
    // The names run backwards from e to a while the rows are made, so a result that came back in
    // name order could not pass for creation order. The sizes give two groups of ties: d and b
    // with 1, and e, c and a with 2.
    for (auto [name, size] : {std::pair{"e", 2}, {"d", 1}, {"c", 2}, {"b", 1}, {"a", 2}}) add(*writer, name, size);
    ASSERT_TRUE(writer->save().ok());
    struct Case {
        std::vector<SortDescriptor> sort;
        std::size_t limit, offset;
        std::vector<std::string> expected;
    };
    // A limit of 0 means no limit, as the fifth case shows: it skips four rows and gets the one
    // left, a. A descending sort turns the groups round but not the rows within them, so the ties
    // stay e, c, a and then d, b. The last case sorts to d, b, e, c, a, skips one and takes b and
    // e.
    const Case cases[] = {
        {{{"size"}}, 0, 0, {"d", "b", "e", "c", "a"}},
        {{{"size", false}}, 0, 0, {"e", "c", "a", "d", "b"}},
        {{}, 2, 0, {"e", "d"}},
        {{}, 2, 2, {"c", "b"}},
        {{}, 0, 4, {"a"}},
        {{{"size"}}, 2, 1, {"b", "e"}},
    };
    auto ctx = make();
    for (bool pending : {false, true}) {
        // A pending object that no case matches sends the fetch through memory.
        auto* extra = pending ? add(*ctx, "z", 9) : nullptr;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.limit) + "/" + std::to_string(c.offset) + (pending ? ", pending" : ""));
            FetchRequest r("Leg");
            // The list names the five saved rows, which shuts out the pending "z" in the second
            // pass. Using the same predicate in both passes lets one table of expected results
            // serve for both.
            ASSERT_TRUE(r.setPredicateWithFormat("name IN %@", {Value(Value::Array{"a", "b", "c", "d", "e"})}).ok());
            r.setSortDescriptors(c.sort);
            r.setFetchLimit(c.limit);
            r.setFetchOffset(c.offset);
            auto found = ctx->executeFetchRequest(r);
            ASSERT_TRUE(found.ok());
            std::vector<std::string> got;
            // A missing name turns into "?" and so shows up as a mismatch in the comparison,
            // without reading an empty optional.
            for (auto* o : *found) got.push_back(o->get<std::string>("name").value_or("?"));
            EXPECT_EQ(got, c.expected);
        }
        if (extra) {
            ASSERT_TRUE(ctx->deleteObject(extra).ok());
        }
    }
}

// A distinct fetch of plain attributes is answered by the file; with unsaved
// changes, or through a key path, by the objects. Both give the same rows, in
// the order of each combination's first row.
TEST_F(ContextTest, DistinctValuesAgreeFromTheFileAndFromTheObjects) {
    using Opt = std::optional<std::string>;
    struct Row { const char* name; std::int64_t size; Opt state; bool inFolder; };
    auto* folder = stack.main->insertNewObject<Folder>("Folder");
    folder->setName(std::string("a"));
    folder->setTitle(std::string("F"));
    std::vector<Doc*> docs;
    for (auto r : {Row{"a", 1, "x", true}, Row{"b", 2, std::nullopt, false}, Row{"c", 1, "y", true},
                   Row{"d", 1, "x", false}, Row{"e", 2, std::nullopt, false}, Row{"f", 3, "X", false}}) {
        auto* d = doc(*stack.main, r.name, r.size);
        d->setState(r.state);
        if (r.inFolder) d->setFolder(folder);
        docs.push_back(d);
    }
    ASSERT_TRUE(stack.main->save().ok());

    using Rows = std::vector<std::vector<Value>>;
    struct Case {
        const char* entity;
        std::vector<std::string> keys;
        const char* predicate;
        Rows expected;
    };
    // The states in the order made are x, none, y, x, none, X, so the distinct ones are x, none,
    // y, X. With the size added, the pairs of "d" and "e" repeat those of "a" and "b" and drop
    // out, leaving four. For the predicate on nil, rows a, c, d and f remain with sizes 1, 1, 1,
    // 3, which gives 1 and 3.
    const Case cases[] = {
        // NULLs are one value; text differs by case.
        {"Doc", {"state"}, nullptr, {{Value("x")}, {Value()}, {Value("y")}, {Value("X")}}},
        {"Doc", {"size", "state"}, nullptr,
         {{Value(1), Value("x")}, {Value(2), Value()}, {Value(1), Value("y")}, {Value(3), Value("X")}}},
        {"Doc", {"state"}, "size == 1", {{Value("x")}, {Value("y")}}},
        {"Doc", {"size"}, "state != nil AND state != %@", {{Value(1)}, {Value(3)}}},
        // Through the abstract parent: the folder's name is one of the documents'.
        {"Node",
         {"name"},
         nullptr,
         {{Value("a")}, {Value("b")}, {Value("c")}, {Value("d")}, {Value("e")}, {Value("f")}}},
        {"Doc", {"folder.title"}, nullptr, {{Value("F")}, {Value()}}},
        {"Doc", {"state"}, "name == %@", {}},
    };
    auto run = [](ManagedObjectContext& ctx, const Case& c) {
        FetchRequest r(c.entity);
        if (c.predicate) {
            // Each predicate is given the argument, though some have no placeholder for it. "zz"
            // equals no name and no state in the data, so it excludes nothing where the test is !=
            // and matches nothing where it is ==.
            EXPECT_TRUE(r.setPredicateWithFormat(c.predicate, {Value("zz")}).ok());
        }
        r.setResultType(FetchRequest::ResultType::Dictionaries);
        r.setPropertiesToFetch(c.keys);
        r.setReturnsDistinctResults(true);
        auto dicts = ctx.executeDictionaryFetch(r);
        EXPECT_TRUE(dicts.ok());
        Rows rows;
        // An error becomes an empty list after it has been recorded as a failure above. One case
        // expects no rows, so without that record a failed fetch would look like the right answer.
        for (auto& d : dicts.valueOr(std::vector<std::map<std::string, Value>>())) {
            EXPECT_EQ(d.size(), c.keys.size());
            auto& row = rows.emplace_back();
            // A key that is absent from the dictionary is told apart from a key present with no
            // value: the first gives the text "missing", the second an empty Value, and only the
            // second is expected in the table.
            for (auto& k : c.keys) row.push_back(d.count(k) ? d.at(k) : Value("missing"));
        }
        return rows;
    };
    auto other = freshMain();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.entity) + " " + c.keys.front() + " " + (c.predicate ? c.predicate : ""));
        // A context that has read nothing: the file answers, no object is read.
        Doc::recordHooks = true;
        Doc::hookLog.clear();
        EXPECT_EQ(run(*other, c), c.expected);
        // Reading a document into a context runs a hook that writes to the log, so an empty log
        // shows that no object was built. A key path with a dot is answered through the objects,
        // so the check leaves it out.
        if (c.keys.front().find('.') == std::string::npos) {
            EXPECT_TRUE(Doc::hookLog.empty());
        }
        Doc::recordHooks = false;
        // Unsaved writes of the same values: the objects answer.
        for (auto* d : docs) d->setSize(d->size());
        // Writing each size back unchanged marks the documents as updated without altering any
        // value, which forces the path through the objects while the expected rows stay the same.
        EXPECT_EQ(run(*stack.main, c), c.expected);
        // The child has nothing pending itself, but the parent it reads through does, so this
        // covers a distinct fetch that has to be answered above the store.
        auto kid = child(stack.main);
        kid->performAndWait([&] { EXPECT_EQ(run(*kid, c), c.expected); });
        // Drops the pending writes, so the main context enters the next case without changes.
        stack.main->rollback();
    }
}

// Letting saved objects go: only what `keep` keeps stays registered (its
// pointers valid); the others are read again by ID with their saved values.
// With unsaved changes, or below a parent, nothing goes.
TEST_F(ContextTest, ReleasingSavedObjectsKeepsWhatIsAskedAndRereadsTheRest) {
    auto& ctx = *stack.main;
    auto* folder = ctx.insertNewObject<Folder>("Folder");
    folder->setName(std::string("kept"));
    std::vector<store::ObjectID> ids;
    for (int i = 0; i < 5; ++i) {
        auto* d = doc(ctx, "doc-" + std::to_string(i), i);
        d->setFolder(folder);
        // Taken before the save, while the ID is temporary. It still finds the row after the
        // release, because a save makes the ID permanent for those who hold a copy of it. The
        // document pointers themselves must not be used once the objects have been let go, which
        // is why the IDs are collected.
        ids.push_back(d->objectID());
    }
    const auto* folderEntity = ctx.model()->entityNamed("Folder");
    auto keepFolders = [folderEntity](const store::ManagedObject& o) { return o.entity()->isKindOf(folderEntity); };

    EXPECT_EQ(ctx.releaseSavedObjects(keepFolders), 0u); // unsaved
    ASSERT_TRUE(ctx.save().ok());
    auto kid = child(stack.main);
    EXPECT_EQ(kid->releaseSavedObjects(keepFolders), 0u); // below a parent
    EXPECT_EQ(ctx.releaseSavedObjects(keepFolders), 0u);  // a child is open
    // The parent lets nothing go while a child is open, so the child has to be destroyed before
    // the release below can return anything but 0.
    kid.reset();
    const std::size_t before = ctx.registeredObjectCount();
    // Nothing is pending and no child is open any more, so the five documents go and the folder
    // stays. From here on the folder pointer remains usable, but the documents have to be looked
    // up again.
    EXPECT_EQ(ctx.releaseSavedObjects(keepFolders), 5u);
    EXPECT_EQ(ctx.registeredObjectCount(), before - 5);
    EXPECT_EQ(folder->name(), "kept");
    // The relationship still counts all five, though none of the documents was left registered by
    // the release.
    EXPECT_EQ(folder->countOf("documents"), 5u);
    for (int i = 0; i < 5; ++i) {
        auto again = ctx.existingObjectWithID(ids[i]);
        ASSERT_TRUE(again.ok());
        auto* d = dynamic_cast<Doc*>(*again);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->name(), "doc-" + std::to_string(i));
        EXPECT_EQ(d->folder(), folder);
    }
    // The kept folder read its documents again; one given to it after the
    // release joins them, before its save and after the next release.
    auto* late = doc(ctx, "doc-late", 9);
    late->setFolder(folder);
    // The five saved documents and the unsaved one are counted together, so the folder's list has
    // to combine what the file holds with what is pending.
    EXPECT_EQ(folder->countOf("documents"), 6u);
    ASSERT_TRUE(ctx.save().ok());
    ctx.releaseSavedObjects(keepFolders);
    std::vector<std::string> listed;
    for (auto* d : folder->toManyOf<Doc>("documents")) listed.push_back(d->name().value_or("?"));
    // This relationship is not an ordered one, so the names are sorted before they are compared.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"doc-0", "doc-1", "doc-2", "doc-3", "doc-4", "doc-late"}));
}

TEST_F(ContextTest, ToOneAndToManyInversesStayInStep) {
    auto& ctx = *stack.main;
    auto* f1 = ctx.insertNewObject<Folder>("Folder");
    auto* f2 = ctx.insertNewObject<Folder>("Folder");
    auto* a = doc(ctx, "a");
    auto* b = doc(ctx, "b");
    a->setFolder(f1);
    f1->addToMany("documents", b);
    // Only the to-many side was written; the to-one side of the inverse must follow by itself.
    EXPECT_EQ(b->folder(), f1);
    EXPECT_EQ(f1->countOf("documents"), 2u);
    a->setFolder(f2); // moves between folders
    // A document is in one folder at a time, so giving it to f2 takes it out of f1: f1 goes from 2
    // to 1 without being touched directly.
    EXPECT_EQ(f1->countOf("documents"), 1u);
    EXPECT_EQ(f2->toMany("documents"), std::vector<store::ManagedObject*>{a});
    f1->removeFromMany("documents", b);
    EXPECT_EQ(b->folder(), nullptr);
    // One-to-one: taking the version away from another document.
    auto* v = ctx.insertNewObjectForEntityForName("Version");
    a->setToOne("version", v);
    b->setToOne("version", v);
    // The version belongs to one document only. Giving it to b must clear the link on a, or two
    // documents would point at one version whose own inverse can name only one of them.
    EXPECT_EQ(a->toOne("version"), nullptr);
    EXPECT_EQ(v->toOne("doc"), b);
    // Many-to-many.
    auto* red = ctx.insertNewObjectForEntityForName("Tag");
    a->addToMany("tags", red);
    b->addToMany("tags", red);
    EXPECT_EQ(red->countOf("docs"), 2u);
    ASSERT_TRUE(ctx.save().ok());

    auto other = freshMain();
    auto* a2 = dynamic_cast<Doc*>(*other->existingObjectWithID(a->objectID()));
    auto* red2 = *other->existingObjectWithID(red->objectID());
    EXPECT_EQ(a2->folder()->objectID(), f2->objectID());
    EXPECT_EQ(red2->countOf("docs"), 2u);
    EXPECT_EQ(a2->countOf("tags"), 1u);
    // The link is removed from the tag's side and in another context. A third context then finds 0
    // tags on a and still 1 on b, so only the one pair was taken out of the file and not all links
    // of the tag.
    red2->removeFromMany("docs", a2);
    ASSERT_TRUE(other->save().ok());
    auto third = freshMain();
    EXPECT_EQ((*third->existingObjectWithID(a->objectID()))->countOf("tags"), 0u);
    EXPECT_EQ((*third->existingObjectWithID(b->objectID()))->countOf("tags"), 1u);
}

TEST_F(ContextTest, OrderedToManyKeepsItsOrderThroughTheFile) {
    auto& ctx = *stack.main;
    auto* root = ctx.insertNewObject<Folder>("Folder");
    std::vector<Folder*> kids;
    for (const char* n : {"one", "two", "three"}) {
        auto* k = ctx.insertNewObject<Folder>("Folder");
        k->setName(std::string(n));
        root->addToMany("children", k);
        kids.push_back(k);
    }
    auto* zero = ctx.insertNewObject<Folder>("Folder");
    zero->setName(std::string("zero"));
    // Inserting into the ordered side at index 0 puts the folder ahead of the three already there
    // and also sets its parent, as the next check shows.
    root->insertIntoOrdered("children", zero, 0);
    EXPECT_EQ(zero->parent(), root);
    ASSERT_TRUE(ctx.save().ok());
    auto other = freshMain();
    auto* root2 = dynamic_cast<Folder*>(*other->existingObjectWithID(root->objectID()));
    EXPECT_EQ(names(root2->toMany("children")), (std::vector<std::string>{"zero", "one", "two", "three"}));
    // Reorder and save again.
    auto* three = root2->children()[3];
    // "three" is already in the list at index 3, so this is a move and not a second entry: zero,
    // one, two, three becomes zero, three, one, two, still with four members.
    root2->insertIntoOrdered("children", three, 1);
    ASSERT_TRUE(other->save().ok());
    auto third = freshMain();
    auto* root3 = *third->existingObjectWithID(root->objectID());
    EXPECT_EQ(names(root3->toMany("children")), (std::vector<std::string>{"zero", "three", "one", "two"}));
}

TEST_F(ContextTest, DeleteRulesNullifyCascadeAndDeny) {
    auto& ctx = *stack.main;
    auto* top = ctx.insertNewObject<Folder>("Folder");
    auto* sub = ctx.insertNewObject<Folder>("Folder");
    // The objects form a chain: top holds sub, sub holds the document, and the document holds a
    // version. The two deletes below start at different links of it to show where a cascade goes
    // on and where it stops.
    sub->setParent(top);
    auto* d = doc(ctx, "d");
    d->setFolder(sub);
    auto* v = ctx.insertNewObjectForEntityForName("Version");
    d->setToOne("version", v);
    ASSERT_TRUE(ctx.save().ok());
    // The IDs are copied before anything is deleted, so that the rows can still be looked up after
    // their objects have left the context.
    auto subID = sub->objectID(), vID = v->objectID(), dID = d->objectID();

    // The counter is static and runs on across tests, so only its difference from this reading
    // means anything.
    int before = Doc::deletions;
    ASSERT_TRUE(ctx.deleteObject(top).ok()); // cascades to sub; documents are nullified
    EXPECT_TRUE(sub->isDeleted());
    EXPECT_EQ(d->folder(), nullptr);
    // Losing its folder is a change to the document itself. It has to count as updated, or the
    // save would leave the row pointing at a folder that no longer exists.
    EXPECT_TRUE(d->isUpdated());
    ASSERT_TRUE(ctx.save().ok());
    // After the save the deleted object belongs to no context, but the pointer can still be asked
    // about it.
    EXPECT_EQ(sub->managedObjectContext(), nullptr);

    auto other = freshMain();
    EXPECT_FALSE(other->existingObjectWithID(subID).ok());
    ASSERT_TRUE(other->existingObjectWithID(dID).ok());
    ASSERT_TRUE(ctx.deleteObject(d).ok()); // cascades to its version
    // One deletion since the first reading: deleting the folders did not delete the document, and
    // the direct delete ran its hook once.
    EXPECT_EQ(Doc::deletions, before + 1);
    ASSERT_TRUE(ctx.save().ok());
    EXPECT_FALSE(freshMain()->existingObjectWithID(vID).ok());

    auto* locked = ctx.insertNewObject<Folder>("Folder");
    auto* lock = ctx.insertNewObjectForEntityForName("Lock");
    lock->setToOne("folder", locked);
    auto denied = ctx.deleteObject(locked);
    // The lock that refers to the folder denies the delete. The refusal has to leave both objects
    // as they were, with neither marked as deleted.
    ASSERT_FALSE(denied.ok());
    EXPECT_EQ(denied.error().code(), store::kErrorDeleteDenied);
    EXPECT_FALSE(locked->isDeleted());
    EXPECT_FALSE(lock->isDeleted());
}

TEST_F(ContextTest, SameValueWriteCountsAsUpdate) {
    auto* d = doc(*stack.main, "same", 5);
    ASSERT_TRUE(stack.main->save().ok());
    // Reports the insertion now, before the observer is added, so the list below holds only what
    // the write of the same size causes.
    stack.main->processPendingChanges();
    std::vector<store::ManagedObject*> updated;
    // The returned token has to be kept in a variable: the observation lasts only as long as its
    // token.
    auto observation = stack.main->observeObjectsDidChange([&](const store::ObjectsDidChangeNotification& n) {
        updated.insert(updated.end(), n.updated.begin(), n.updated.end());
    });
    EXPECT_FALSE(d->isUpdated());
    d->setSize(5);
    EXPECT_TRUE(d->isUpdated());
    EXPECT_TRUE(stack.main->hasChanges());
    EXPECT_EQ(d->changedValues().at("size"), Value(5));
    stack.main->processPendingChanges();
    EXPECT_EQ(updated, std::vector<store::ManagedObject*>{d});
}

TEST_F(ContextTest, ObjectsDidChangeReportsInsertedUpdatedDeletedOnce) {
    auto* keep = doc(*stack.main, "keep");
    auto* drop = doc(*stack.main, "drop");
    ASSERT_TRUE(stack.main->save().ok());
    stack.main->processPendingChanges();
    std::vector<store::ObjectsDidChangeNotification> notes;
    auto observation = stack.main->observeObjectsDidChange([&](const auto& n) { notes.push_back(n); });
    auto* fresh = doc(*stack.main, "fresh");
    fresh->setSize(3); // still only "inserted"
    // Two writes to one object before the changes are processed must give one entry in the report,
    // not two.
    keep->setSize(1);
    keep->setSize(2);
    ASSERT_TRUE(stack.main->deleteObject(drop).ok());
    auto* ghost = doc(*stack.main, "ghost");
    ASSERT_TRUE(stack.main->deleteObject(ghost).ok()); // inserted and deleted: never reported
    stack.main->processPendingChanges();
    // The five kinds of change since the last processing arrive in one report: "fresh" as inserted
    // only, "keep" as updated, "drop" as deleted, and "ghost" not at all.
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].inserted, std::vector<store::ManagedObject*>{fresh});
    EXPECT_EQ(notes[0].updated, std::vector<store::ManagedObject*>{keep});
    EXPECT_EQ(notes[0].deleted, std::vector<store::ManagedObject*>{drop});
    stack.main->processPendingChanges();
    // With nothing new pending, processing again sends no report, so the number stays at 1.
    EXPECT_EQ(notes.size(), 1u);
}

TEST_F(ContextTest, RollbackAndReset) {
    auto* d = doc(*stack.main, "orig", 1);
    ASSERT_TRUE(stack.main->save().ok());
    d->setName(std::string("changed"));
    auto* added = doc(*stack.main, "added");
    (void)added;
    stack.main->rollback();
    // The existing object returns to its last saved value under the same pointer, while the
    // insertion of the second document is undone altogether.
    EXPECT_EQ(d->name(), "orig");
    EXPECT_FALSE(stack.main->hasChanges());
    EXPECT_EQ(fetchNames(*stack.main), (std::vector<std::string>{"orig"}));
    stack.main->reset();
    // A reset lets go of objects whether or not they have changes. The object can still be asked
    // for its context and answers none, and the fetch below has to read the row anew.
    EXPECT_EQ(d->managedObjectContext(), nullptr);
    EXPECT_EQ(stack.main->registeredObjectCount(), 0u);
    EXPECT_EQ(fetchNames(*stack.main), (std::vector<std::string>{"orig"}));
}

TEST_F(ContextTest, ChildAndGrandchildSavesLandInTheParentThenTheFile) {
    auto childCtx = child(stack.main);
    // Three levels stand above the file: the grandchild saves into the child, the child into main,
    // and main into the file. The checks between the saves make sure each one moves the changes by
    // one level and no further.
    auto grandchild = child(childCtx);
    store::ObjectID newID, editedID;
    auto* existing = doc(*stack.main, "existing", 1);
    ASSERT_TRUE(stack.main->save().ok());
    editedID = existing->objectID();
    grandchild->performAndWait([&] {
        auto* d = doc(*grandchild, "from-grandchild", 7);
        newID = d->objectID();
        auto e = grandchild->existingObjectWithID(editedID);
        // A fatal assertion inside the block leaves only the block. The test goes on after
        // performAndWait, though it is already marked as failed.
        ASSERT_TRUE(e.ok());
        (*e)->set("size", 42);
        // The grandchild sees its own change, nobody else does yet.
        EXPECT_EQ(fetchNames(*grandchild, "size == 42"), std::vector<std::string>{"existing"});
        ASSERT_TRUE(grandchild->save().ok());
    });
    EXPECT_FALSE(stack.main->hasChanges());
    childCtx->performAndWait([&] {
        EXPECT_TRUE(childCtx->hasChanges());
        EXPECT_EQ(fetchNames(*childCtx, "size > 5"), (std::vector<std::string>{"existing", "from-grandchild"}));
        ASSERT_TRUE(childCtx->save().ok());
    });
    EXPECT_TRUE(stack.main->hasChanges());
    // The main context had this object registered before the child saved. Its pointer shows the
    // new size at once, with no refresh or merge.
    EXPECT_EQ(existing->size(), 42);
    EXPECT_EQ(fetchNames(*stack.main, "size > 5"), (std::vector<std::string>{"existing", "from-grandchild"}));
    // In the file "existing" still has size 1 and the new document has no row, so nothing exceeds
    // 5.
    EXPECT_EQ(fetchNames(*freshMain(), "size > 5"), std::vector<std::string>{}); // not in the file yet
    ASSERT_TRUE(stack.main->save().ok());
    EXPECT_EQ(fetchNames(*freshMain(), "size > 5"), (std::vector<std::string>{"existing", "from-grandchild"}));
    // The ID made in the grandchild is now permanent everywhere.
    EXPECT_FALSE(newID.isTemporaryID());
    // The ID was copied while it was temporary. The lookup in the grandchild, which took no part
    // in the last two saves, must accept that same copy now that it is permanent.
    grandchild->performAndWait([&] {
        auto again = grandchild->existingObjectWithID(newID);
        ASSERT_TRUE(again.ok());
        EXPECT_EQ((*again)->get<std::string>("name"), "from-grandchild");
    });
}

TEST_F(ContextTest, ChildDeleteReachesTheParentAndTheFile) {
    auto* d = doc(*stack.main, "victim");
    ASSERT_TRUE(stack.main->save().ok());
    auto id = d->objectID();
    auto c = child(stack.main);
    c->performAndWait([&] {
        ASSERT_TRUE(c->deleteObject(*c->existingObjectWithID(id)).ok());
        ASSERT_TRUE(c->save().ok());
    });
    // The child's save only marks the object as deleted in the parent. Fetches on main leave it
    // out from then on, but the row stays in the file until main saves.
    EXPECT_TRUE(d->isDeleted());
    EXPECT_EQ(fetchNames(*stack.main), std::vector<std::string>{});
    ASSERT_TRUE(stack.main->save().ok());
    EXPECT_FALSE(freshMain()->existingObjectWithID(id).ok());
}

TEST_F(ContextTest, PrivateContextOnTheStoreMergesIntoMain) {
    auto* d = doc(*stack.main, "shared", 1);
    ASSERT_TRUE(stack.main->save().ok());
    stack.main->processPendingChanges();
    auto worker = ManagedObjectContext::make(ManagedObjectContext::ConcurrencyType::PrivateQueue);
    // The worker hangs on the coordinator and not on main, so its save goes straight to the file,
    // and main learns of it only through the merge below.
    worker->setPersistentStoreCoordinator(stack.coordinator);
    store::ContextDidSaveNotification saved;
    auto saveObservation = worker->observeDidSave([&](const auto& n) { saved = n; });
    worker->performAndWait([&] {
        (*worker->existingObjectWithID(d->objectID()))->set("size", 9);
        doc(*worker, "other");
        ASSERT_TRUE(worker->save().ok());
    });
    EXPECT_EQ(saved.updated.size(), 1u);
    EXPECT_EQ(saved.inserted.size(), 1u);
    std::vector<store::ManagedObject*> updated;
    auto changeObservation = stack.main->observeObjectsDidChange([&](const auto& n) { updated = n.updated; });
    // The file already holds 9, but a registered object keeps the values it was read with until
    // something merges or refreshes it.
    EXPECT_EQ(d->size(), 1);
    stack.main->mergeChangesFromContextDidSave(saved);
    EXPECT_EQ(d->size(), 9);
    EXPECT_EQ(updated, std::vector<store::ManagedObject*>{d});
    // The merge reports the object as updated to observers, yet it is not a pending change of this
    // context: the value is already in the file and must not be saved again.
    EXPECT_FALSE(d->isUpdated());
}

// Two contexts over one file that hold the same row and change different
// properties of it: each save writes what its own context changed, so
// neither puts back the other's old values. The main context of the screens
// saves a peer's change while a download's context has just written the
// package's place: the place stays.
TEST_F(ContextTest, SavesOfOneRowFromTwoContextsKeepEachOthersChanges) {
    auto* d = doc(*stack.main, "shared", 1);
    auto* folder = stack.main->insertNewObject<Folder>("Folder");
    folder->setTitle("inbox");
    ASSERT_TRUE(stack.main->save().ok());
    const auto id = d->objectID();
    const auto folderID = folder->objectID();
    auto worker = ManagedObjectContext::make(ManagedObjectContext::ConcurrencyType::PrivateQueue);
    worker->setPersistentStoreCoordinator(stack.coordinator);
    worker->performAndWait([&] {
        auto* w = dynamic_cast<Doc*>(*worker->existingObjectWithID(id));
        ASSERT_NE(w, nullptr);
        w->setSize(9);
        w->setBlob(base::Data{7});
        w->setFolder(dynamic_cast<Folder*>(*worker->existingObjectWithID(folderID)));
        ASSERT_TRUE(worker->save().ok());
    });
    // The main context has not taken the worker's save in yet.
    EXPECT_EQ(d->size(), 1);
    d->setState("seen");
    // Main still believes the size is 1 and knows nothing of the blob or the folder. If this save
    // wrote the whole row, the 9, the blob and the link would be lost; only the state may be
    // written.
    ASSERT_TRUE(stack.main->save().ok());
    // And a child of main saves a change of its own through it.
    auto c = child(stack.main);
    c->performAndWait([&] {
        dynamic_cast<Doc*>(*c->existingObjectWithID(id))->setRating(4.5);
        ASSERT_TRUE(c->save().ok());
    });
    // The child's rating arrives in main as a change to that one property. Main's save has to pass
    // it on without adding its own outdated values for the others.
    ASSERT_TRUE(stack.main->save().ok());

    auto reader = freshMain();
    auto* back = dynamic_cast<Doc*>(*reader->existingObjectWithID(id));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->size(), 9);
    EXPECT_EQ(back->blob(), base::Data{7});
    ASSERT_NE(back->folder(), nullptr);
    EXPECT_EQ(back->folder()->objectID(), folderID);
    EXPECT_EQ(back->state(), "seen");
    EXPECT_EQ(back->rating(), 4.5);
    EXPECT_EQ(back->name(), "shared");

    // A property set back to none is written as none.
    d->setBlob(std::nullopt);
    // The blob in the file came from the worker, and no merge call has brought it into main.
    // Clearing it must count as a change even so, and reach the file as no value.
    ASSERT_TRUE(stack.main->save().ok());
    EXPECT_EQ(dynamic_cast<Doc*>(*freshMain()->existingObjectWithID(id))->blob(), std::nullopt);
}

TEST_F(ContextTest, PerformRunsOnThePrivateQueueInOrder) {
    auto worker = child(stack.main);
    // The blocks refer to these locals, so the test may not return while any of them is still
    // queued.
    std::vector<int> order;
    std::mutex m;
    for (int i = 0; i < 5; ++i)
        worker->perform([&, i] {
            std::lock_guard l(m);
            order.push_back(i);
        });
    // The empty block is queued behind the other five, so once it has run they have all finished
    // and the order can be checked.
    worker->performAndWait([] {});
    std::lock_guard l(m);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(ContextTest, UnknownKeyPathsAreErrors) {
    doc(*stack.main, "a");
    // Each format fails at another place: at the first key, at a key of the destination entity, at
    // a step beyond a plain attribute, and at a step beyond a count.
    const char* formats[] = {"nosuch == 1", "folder.nosuch == 1", "name.more == 1", "tags.@count.x == 1"};
    for (auto* f : formats) {
        SCOPED_TRACE(f);
        auto rows = stack.main->fetchObjectsForEntityNameWithPredicate("Doc", f);
        ASSERT_FALSE(rows.ok());
        EXPECT_EQ(rows.error().code(), store::kErrorUnknownKey);
    }
    FetchRequest sorted("Doc");
    sorted.setSortDescriptors({{"folder.bogus"}});
    EXPECT_FALSE(stack.main->executeFetchRequest(sorted).ok());
    FetchRequest count("Doc");
    // The format itself is accepted, since the key is checked against the entity only when the
    // request runs. Comparing with nil matters here: if an unknown key simply read as none, this
    // would match every document instead of failing.
    ASSERT_TRUE(count.setPredicateWithFormat("bogus == nil").ok());
    EXPECT_FALSE(stack.main->countForFetchRequest(count).ok());
}

TEST_F(ContextTest, ReportsGoToTheNotificationCenterToo) {
    std::vector<std::string> heard;
    // The center is shared by the whole process. The observers are tied to this one context as the
    // sender, so reports of other contexts do not end up in the list.
    auto& center = base::NotificationCenter::defaultCenter();
    auto changes = center.addObserver(store::kObjectsDidChangeNotification, stack.main.get(), nullptr,
                                      [&] { heard.push_back(store::kObjectsDidChangeNotification.str()); });
    auto saves = center.addObserver(store::kDidSaveNotification, stack.main.get(), nullptr,
                                    [&] { heard.push_back(store::kDidSaveNotification.str()); });
    doc(*stack.main, "n");
    ASSERT_TRUE(stack.main->save().ok());
    // The save alone produces both reports and in this order: pending changes are processed first,
    // with no separate call here, and the save is reported last.
    EXPECT_EQ(heard, (std::vector<std::string>{store::kObjectsDidChangeNotification.str(), store::kDidSaveNotification.str()}));
}

TEST_F(ContextTest, CopyOfALiveStoreHoldsWhatWasSaved) {
    doc(*stack.main, "kept");
    ASSERT_TRUE(stack.main->save().ok());
    auto copy = (dir / "backup.sqlite").string();
    // The store is copied while the context has it open. The second document is saved after the
    // copy, so finding only "kept" shows that the copy stands on its own and does not follow the
    // original.
    ASSERT_TRUE(store::PersistentStoreCoordinator::copyPersistentStore(stack.coordinator->storePath(), copy).ok());
    doc(*stack.main, "later");
    ASSERT_TRUE(stack.main->save().ok());
    auto restored = openStack(copy);
    ASSERT_TRUE(restored.main);
    EXPECT_EQ(fetchNames(*restored.main), std::vector<std::string>{"kept"});
    EXPECT_FALSE(store::PersistentStoreCoordinator::copyPersistentStore((dir / "none.sqlite").string(), copy).ok());
}

TEST_F(ContextTest, FailedSaveReportsAndKeepsChangesAndFile) {
    doc(*stack.main, "before");
    ASSERT_TRUE(stack.main->save().ok());
    // RAISE(ABORT) makes SQLite refuse a row named 'bad' while the rest of the save is acceptable.
    // This gives a failure in the middle of a save that the context cannot foresee.
    ASSERT_TRUE(stack.main->engine()
                    ->execForTesting("CREATE TRIGGER refuse BEFORE INSERT ON Z_Node WHEN NEW.name = 'bad' "
                                     "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                    .ok());
    auto* good = doc(*stack.main, "good");
    auto* bad = doc(*stack.main, "bad");
    auto r = stack.main->save();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().domain(), store::kStoreErrorDomain);
    // Nothing of the failed save is in the file, and the context still holds it.
    EXPECT_TRUE(good->objectID().isTemporaryID());
    EXPECT_TRUE(bad->isInserted());
    EXPECT_TRUE(stack.main->hasChanges());
    EXPECT_EQ(fetchNames(*freshMain()), std::vector<std::string>{"before"});
    // Removing the refused object is enough to try again: the trigger is still in place, but
    // "good" is still held as an insertion and goes through with the second save.
    ASSERT_TRUE(stack.main->deleteObject(bad).ok());
    ASSERT_TRUE(stack.main->save().ok());
    EXPECT_EQ(fetchNames(*freshMain()), (std::vector<std::string>{"before", "good"}));
}

// Saves of many rows write several rows per statement; every row must land
// with its own values, whatever its place in a statement, for entities
// interleaved in the save and for the rows left over after whole statements.
TEST_F(ContextTest, LargeSavesWriteEveryRowWithItsOwnValues) {
    // The counts lie around the 32 rows of one statement: 31 is just short of it, 32 fills it, 33
    // leaves one over, 65 is two statements and one row, and 2100 is 65 statements and 20 rows.
    // They share one file, so the names carry the count to stay distinct.
    for (int count : {1, 31, 32, 33, 65, 2100}) {
        SCOPED_TRACE(count);
        std::vector<Doc*> docs;
        std::vector<Folder*> folders;
        for (int i = 0; i < count; ++i) {
            auto* f = stack.main->insertNewObject<Folder>("Folder");
            f->setName("f" + std::to_string(count) + "-" + std::to_string(i));
            // Titles are missing in every third row, ratings in every fourth, blobs vary over five
            // lengths and parents over two. The patterns do not line up, so neighbours differ. For
            // i = 7 the row holds "title 7", the parent f6, a rating of 7.5, a size of 7007 and a
            // blob of two bytes of 7.
            if (i % 3 == 0) f->setTitle(std::nullopt); else f->setTitle("title " + std::to_string(i));
            // The folder is not yet in the list, so back() is the one before it: row 5 gets row 4
            // as its parent. Both are new in the same save, so the link can only be written once
            // the parent's permanent key is settled.
            if (!folders.empty() && i % 2 == 1) f->setParent(folders.back());
            folders.push_back(f);
            auto* d = doc(*stack.main, "d" + std::to_string(count) + "-" + std::to_string(i), i * 1000 + 7);
            if (i % 4 == 0) d->setRating(std::nullopt); else d->setRating(i + 0.5);
            // Every fifth blob is empty and has to come back as empty, not as none. The byte wraps
            // round past 255, so 300 becomes 44, and the check below builds its expected value the
            // same way.
            d->setBlob(base::Data(std::size_t(i % 5), std::uint8_t(i)));
            d->setFolder(f);
            docs.push_back(d);
        }
        ASSERT_TRUE(stack.main->save().ok());
        auto other = freshMain();
        for (int i = 0; i < count; ++i) {
            auto back = other->existingObjectWithID(docs[i]->objectID());
            ASSERT_TRUE(back.ok()) << i;
            auto* d = dynamic_cast<Doc*>(*back);
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->name(), "d" + std::to_string(count) + "-" + std::to_string(i));
            EXPECT_EQ(d->size(), i * 1000 + 7);
            EXPECT_EQ(d->rating(), i % 4 == 0 ? std::nullopt : std::optional<double>(i + 0.5));
            EXPECT_EQ(d->blob(), base::Data(std::size_t(i % 5), std::uint8_t(i)));
            ASSERT_NE(d->folder(), nullptr);
            EXPECT_EQ(d->folder()->objectID(), folders[i]->objectID());
            auto* f = d->folder();
            EXPECT_EQ(f->title(), i % 3 == 0 ? std::nullopt : std::optional<std::string>("title " + std::to_string(i)));
            if (i > 0 && i % 2 == 1) {
                ASSERT_NE(f->parent(), nullptr);
                EXPECT_EQ(f->parent()->objectID(), folders[i - 1]->objectID());
            } else {
                EXPECT_EQ(f->parent(), nullptr);
            }
        }
    }
}

// A statement's parameters keep their values from one run to the next, and
// the inserts leave a parameter that holds none as it is: a value that a row
// of one run had must not reach the row in its place in the next run, nor the
// next row of the rows left over after whole statements.
TEST_F(ContextTest, ARowWithoutAValueInThePlaceOfOneWithAValueIsSavedWithout) {
    // The folder is saved ahead of the documents, so it has a permanent key and its own row takes
    // no place among the inserts under test.
    auto* folder = stack.main->insertNewObject<Folder>("Folder");
    folder->setName("folder");
    ASSERT_TRUE(stack.main->save().ok());
    // 32 rows to a statement: with the group's number added, a row holds
    // values where the row in its place in the run before held none, and the
    // other way round; in the 7 rows left over, every other one.
    auto hasValues = [](int i) { return (i + i / 32) % 2 == 0; };
    std::vector<Doc*> docs;
    // This makes 103 rows: three whole statements and 7 left over. The first place of a statement
    // shows the pattern: row 0 has values, row 32 gives 32 + 1 = 33 and has none, row 64 gives 66
    // and has them again. Of the rest, row 96 has none and row 97 has values.
    for (int i = 0; i < 32 * 3 + 7; ++i) {
        auto* d = doc(*stack.main, "d" + std::to_string(i), i);
        if (hasValues(i)) {
            d->setRating(i + 0.25);
            d->setFolder(folder);
        }
        docs.push_back(d);
    }
    ASSERT_TRUE(stack.main->save().ok());
    auto other = freshMain();
    for (std::size_t i = 0; i < docs.size(); ++i) {
        SCOPED_TRACE(i);
        auto back = other->existingObjectWithID(docs[i]->objectID());
        ASSERT_TRUE(back.ok());
        auto* d = dynamic_cast<Doc*>(*back);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->size(), std::int64_t(i));
        const bool values = hasValues(int(i));
        EXPECT_EQ(d->rating(), values ? std::optional<double>(double(i) + 0.25) : std::nullopt);
        // The folder is a link and the rating a plain number, so both kinds of parameter are
        // checked for values left behind by an earlier run.
        EXPECT_EQ(d->folder() != nullptr, values);
    }
}

TEST_F(ContextTest, ARowRefusedInsideALargeSaveLeavesTheFileAsItWas) {
    doc(*stack.main, "before");
    ASSERT_TRUE(stack.main->save().ok());
    ASSERT_TRUE(stack.main->engine()
                    ->execForTesting("CREATE TRIGGER refuse BEFORE INSERT ON Z_Node WHEN NEW.name = 'bad' "
                                     "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                    .ok());
    std::vector<Doc*> docs;
    // Row 40 falls in the second group of 32, so by the time it is refused a whole statement
    // before it has already run. Those rows have to be taken back as well.
    for (int i = 0; i < 100; ++i) docs.push_back(doc(*stack.main, i == 40 ? "bad" : "n" + std::to_string(i)));
    ASSERT_FALSE(stack.main->save().ok());
    for (auto* d : docs) EXPECT_TRUE(d->objectID().isTemporaryID());
    EXPECT_EQ(fetchNames(*freshMain()), std::vector<std::string>{"before"});
    ASSERT_TRUE(stack.main->deleteObject(docs[40]).ok());
    ASSERT_TRUE(stack.main->save().ok());
    // The document saved at the start and 100 new ones less the refused one: 1 + 100 - 1 = 100.
    EXPECT_EQ(fetchNames(*freshMain()).size(), 100u);
}

TEST_F(ContextTest, SeveralChildrenSaveIntoMainAtOnce) {
    std::vector<std::shared_ptr<ManagedObjectContext>> children;
    for (int c = 0; c < 4; ++c) children.push_back(child(stack.main));
    for (int c = 0; c < 4; ++c) {
        auto ctx = children[std::size_t(c)];
        // The block holds its own pointer to the context, and c is copied because the loop
        // variable changes while the block waits in the queue.
        ctx->perform([ctx, c, this] {
            for (int i = 0; i < 100; ++i) doc(*ctx, "c" + std::to_string(c), i);
            EXPECT_TRUE(ctx->save().ok());
        });
    }
    // An empty block on each queue waits for the insert and save queued before it. Without this
    // the count could be taken while children are still saving.
    for (auto& c : children) c->performAndWait([] {});
    // Four children with 100 documents each, now pending in main. The second count, after main's
    // save, shows that they reached the file too.
    EXPECT_EQ(*stack.main->countForFetchRequest(FetchRequest("Doc")), 400u);
    ASSERT_TRUE(stack.main->save().ok());
    EXPECT_EQ(*freshMain()->countForFetchRequest(FetchRequest("Doc")), 400u);
}

TEST(StoreModel, InconsistentModelsAreRefused) {
    using store::AttributeType;
    struct Bad {
        const char* what;
        std::function<void(store::ManagedObjectModel&)> build;
    };
    const Bad bad[] = {
        {"unknown parent", [](auto& m) { m.addEntity(store::EntityDescription("A", "Missing")); }},
        {"unknown destination", [](auto& m) { m.addEntity(store::EntityDescription("A").toOne("b", "B")); }},
        {"unknown inverse",
         [](auto& m) {
             m.addEntity(store::EntityDescription("A").toOne("b", "B", "nope"));
             m.addEntity(store::EntityDescription("B"));
         }},
        {"inverses that disagree",
         [](auto& m) {
             // The member b names "as" as its inverse, but "as" names c. Every name exists, so
             // only a check of both directions finds the mistake.
             m.addEntity(store::EntityDescription("A").toOne("b", "B", "as").toOne("c", "B"));
             m.addEntity(store::EntityDescription("B").toMany("as", "A", "c"));
         }},
        {"duplicate member",
         [](auto& m) {
             m.addEntity(store::EntityDescription("A").attribute("x", AttributeType::String));
             // B inherits x from A and declares it again with another type; an inherited member
             // counts as a duplicate just like one of the entity's own.
             m.addEntity(store::EntityDescription("B", "A").attribute("x", AttributeType::Int32));
         }},
        {"inheritance cycle",
         [](auto& m) {
             m.addEntity(store::EntityDescription("A", "B"));
             m.addEntity(store::EntityDescription("B", "A"));
         }},
    };
    for (auto& b : bad) {
        SCOPED_TRACE(b.what);
        store::ManagedObjectModel m;
        // Building reports nothing, even when a parent or destination is unknown. All the checks
        // are made by finish(), which lets entities refer to others that are added after them.
        b.build(m);
        auto r = m.finish();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code(), store::kErrorModel);
    }
    auto c = std::make_shared<store::PersistentStoreCoordinator>(std::make_shared<store::ManagedObjectModel>());
    testsupport::TempDir dir;
    EXPECT_FALSE(c->addPersistentStore((dir / "x.sqlite").string()).ok()); // the model was never finished
}

TEST_F(ContextTest, RowsKeepOneIDWhicheverOrderTheirNumbersAreMetIn) {
    // Row numbers far apart, met before and after the rows between them and
    // before a save hands out numbers past them.
    doc(*stack.main, "seed");
    ASSERT_TRUE(stack.main->save().ok());
    for (int pk : {5000, 3000}) {
        // Writes the row past the contexts, with a chosen key. The entity number is copied from
        // the seed row, so the new row counts as a document without the test having to know that
        // number.
        ASSERT_TRUE(stack.main->engine()
                        ->execForTesting("INSERT INTO Z_Node (Z_PK, Z_ENT, name) SELECT " + std::to_string(pk) +
                                         ", Z_ENT, 'row" + std::to_string(pk) + "' FROM Z_Node WHERE name = 'seed'")
                        .ok());
    }
    auto one = [](ManagedObjectContext& ctx, const std::string& name) -> store::ManagedObject* {
        // Gives null on an error and also when more or fewer than one row matches, so a duplicate
        // row would fail the test just as a missing one would.
        auto r = ctx.fetchObjectsForEntityNameWithPredicate("Doc", "name == %@", {name});
        return r && r->size() == 1 ? (*r)[0] : nullptr;
    };
    auto first = freshMain();
    auto* far = one(*first, "row5000");
    auto* near = one(*first, "row3000");
    ASSERT_TRUE(far && near);
    auto* added = doc(*first, "added");
    ASSERT_TRUE(first->save().ok());
    // The highest key in the file is 5000, so the next one is 5001. Neither the later insert of
    // 3000 nor the gaps below 5000 may lower it.
    EXPECT_EQ(added->objectID().primaryKey(), 5001);

    auto second = freshMain();
    for (auto [name, object] : {std::pair<const char*, store::ManagedObject*>{"row5000", far}, {"row3000", near}, {"added", added}}) {
        auto* again = one(*second, name);
        ASSERT_TRUE(again) << name;
        // The objects of the first context are compared with those of a context that meets the
        // rows in its own order; equal IDs mean one row has one identity across contexts. The
        // first context must stay alive here, as it holds the objects.
        EXPECT_EQ(again->objectID(), object->objectID()) << name;
    }
}

TEST_F(ContextTest, CommittedValuesFollowSavesWritesRollbacksAndRefreshes) {
    auto committed = [](const store::ManagedObject* o, const std::string& key) {
        auto values = o->committedValues();
        auto it = values.find(key);
        // A key that is not in the map gives the text "<missing>", which is neither a saved value
        // of the test nor none. A missing key can therefore not pass for a property without a
        // value.
        return it == values.end() ? Value("<missing>") : it->second;
    };
    auto& ctx = *stack.main;
    auto* folder = ctx.insertNewObject<Folder>("Folder");
    auto* d = doc(ctx, "a", 1);
    EXPECT_TRUE(committed(d, "name").isNull()); // never saved
    ASSERT_TRUE(ctx.save().ok());
    EXPECT_EQ(committed(d, "name"), Value("a"));

    d->setName(std::string("b"));
    d->setFolder(folder);
    d->setName(std::string("c"));
    // Two writes came after the save, a to b to c. The committed value is the one last saved, not
    // the one before the latest write.
    EXPECT_EQ(committed(d, "name"), Value("a"));
    // A to-one link that points nowhere appears here as a Value holding a null ObjectID, which is
    // not the same as a Value with nothing in it.
    EXPECT_EQ(committed(d, "folder"), Value(store::ObjectID()));
    EXPECT_EQ(d->name(), "c");
    ASSERT_TRUE(ctx.save().ok());
    EXPECT_EQ(committed(d, "name"), Value("c"));
    EXPECT_EQ(committed(d, "folder"), Value(folder->objectID()));
    EXPECT_TRUE(d->changedValues().empty());

    d->setSize(7);
    ctx.rollback();
    EXPECT_EQ(d->size(), 1);
    EXPECT_EQ(committed(d, "size"), Value(1));
    // The rollback undoes only the size. The name was saved as "c" before, so that and not the
    // original "a" is the state to return to.
    EXPECT_EQ(committed(d, "name"), Value("c"));

    // An object read by another context: its own write stays on top of what
    // a refresh brings in, and the saved state is the file's.
    auto other = freshMain();
    auto read = other->fetchObjectsForEntityNameWithPredicate("Doc", "name == %@", {"c"});
    ASSERT_TRUE(read && read->size() == 1);
    auto* d2 = dynamic_cast<Doc*>((*read)[0]);
    ASSERT_TRUE(d2);
    d2->setName(std::string("x"));
    EXPECT_EQ(committed(d2, "name"), Value("c"));
    d->setSize(9);
    ASSERT_TRUE(ctx.save().ok());
    // With true, the refresh takes in the size of 9 from the file but leaves the unsaved name "x"
    // on top. The committed values then describe the file, c and 9, and the name stays a change to
    // be saved.
    other->refreshObject(d2, true);
    EXPECT_EQ(d2->name(), "x");
    EXPECT_EQ(d2->size(), 9);
    EXPECT_EQ(committed(d2, "name"), Value("c"));
    EXPECT_EQ(committed(d2, "size"), Value(9));
    EXPECT_EQ(d2->changedValues().count("name"), 1u);
    // With false, the pending write is dropped as well, and the object shows just what the file
    // holds.
    other->refreshObject(d2, false);
    EXPECT_EQ(d2->name(), "c");
    EXPECT_TRUE(d2->changedValues().empty());
}

TEST_F(ContextTest, ObserversByTokenEndWithTheirTokenAlsoDuringADelivery) {
    std::vector<std::string> calls;
    // Declared ahead of the observers because their callbacks refer to these tokens and end them
    // from inside a delivery.
    base::ObserverToken laterChange, laterSave;
    auto firstChange = stack.main->observeObjectsDidChange([&](const store::ObjectsDidChangeNotification&) {
        calls.push_back("first change");
        laterChange.reset();
    });
    laterChange = stack.main->observeObjectsDidChange(
        [&](const store::ObjectsDidChangeNotification&) { calls.push_back("later change"); });
    auto firstSave = stack.main->observeDidSave([&](const store::ContextDidSaveNotification&) {
        calls.push_back("first save");
        laterSave.reset();
    });
    laterSave = stack.main->observeDidSave([&](const store::ContextDidSaveNotification&) { calls.push_back("later save"); });
    // An observer that removes itself, and one added during the report (heard from the next one on).
    base::ObserverToken once, added;
    // The callback ends its own observation and then goes on to use what it captured, so the
    // callback must stay alive until the running call returns, even though its token is gone.
    once = stack.main->observeObjectsDidChange([&](const store::ObjectsDidChangeNotification&) {
        calls.push_back("once");
        once.reset();
        if (!added)
            added = stack.main->observeObjectsDidChange(
                [&](const store::ObjectsDidChangeNotification&) { calls.push_back("added"); });
    });

    doc(*stack.main, "one");
    ASSERT_TRUE(stack.main->save().ok());
    // In the first round "first change" ends the later observer before its turn, "once" removes
    // itself and registers "added", which is not called in this same round, and "first save" ends
    // the later save observer.
    EXPECT_EQ(calls, (std::vector<std::string>{"first change", "once", "first save"}));
    calls.clear();
    doc(*stack.main, "two");
    ASSERT_TRUE(stack.main->save().ok());
    // Now "once" is gone and "added" takes part. A removed observer that was called again, or a
    // new one that was skipped, would show in this list.
    EXPECT_EQ(calls, (std::vector<std::string>{"first change", "added", "first save"}));

    // A token may outlive its context.
    auto gone = freshMain();
    base::ObserverToken outlives = gone->observeDidSave([](const store::ContextDidSaveNotification&) {});
    gone.reset();
    outlives.reset();
    EXPECT_FALSE(outlives);
}

// The entity classes' hooks run with no lock of the context held, so they may
// use every accessor; prepareForDeletion sees the object before the delete
// rules ran.
TEST_F(ContextTest, HooksMayUseTheAccessors) {
    auto* folder = stack.main->insertNewObject<Folder>("Folder");
    folder->setName(std::string("box"));
    auto* d = doc(*stack.main, "letter");
    d->setFolder(folder);
    EXPECT_EQ(d->state(), "new"); // awakeFromInsert wrote it
    Doc::recordHooks = true;
    Doc::hookLog.clear();
    ASSERT_TRUE(stack.main->save().ok());
    // The recorded lines contain the name, so the hooks did read the object through its accessors
    // both before and after the rows were written.
    EXPECT_EQ(Doc::hookLog, (std::vector<std::string>{"will save letter", "did save letter"}));

    // Read into another context: awakeFromFetch, once per object.
    Doc::hookLog.clear();
    auto other = freshMain();
    auto fetched = other->executeFetchRequest(FetchRequest("Doc"));
    ASSERT_TRUE(fetched.ok());
    ASSERT_EQ(fetched->size(), 1u);
    EXPECT_EQ(Doc::hookLog, std::vector<std::string>{"fetched letter"});
    ASSERT_TRUE(other->executeFetchRequest(FetchRequest("Doc")).ok());
    // The second fetch finds the document already registered in this context, so no new object is
    // made and the hook does not run again.
    EXPECT_EQ(Doc::hookLog.size(), 1u);

    // The hook reads the folder, which the nullify rule unlinks only afterwards.
    Doc::hookLog.clear();
    ASSERT_TRUE(stack.main->deleteObject(d).ok());
    EXPECT_EQ(Doc::hookLog, std::vector<std::string>{"deleting letter in box"});
    // The line logged during the delete still names the folder, while the folder's count is 0
    // afterwards: the hook ran first and the link was taken away after it.
    EXPECT_EQ(folder->countOf("documents"), 0u);
    Doc::recordHooks = false;
}

// A hook reaches what the program attached to the store, from an object of
// any context on it; a store made without an environment answers none.
TEST_F(ContextTest, HooksReachTheirStoresEnvironment) {
    // It has no members because only its address matters: the test compares which environment is
    // found, not what is in it.
    struct Shelf : store::StoreEnvironment {};
    auto shelf = std::make_shared<const Shelf>();
    Stack shelved = openStack((dir / "shelved.sqlite").string(), makeModel(), {}, shelf);
    ASSERT_TRUE(shelved.main);
    const struct {
        const char* where;
        std::shared_ptr<ManagedObjectContext> context;
        const store::StoreEnvironment* expected;
    } cases[] = {
        {"main context", shelved.main, shelf.get()},
        {"child of the main context", child(shelved.main), shelf.get()},
        {"grandchild", child(child(shelved.main)), shelf.get()},
        {"store without one", stack.main, nullptr},
        {"child on a store without one", child(stack.main), nullptr},
    };
    const Shelf unseen; // what the hook found before it ran
    for (const auto& c : cases) {
        // Set to an address that no case expects, neither the shelf nor null. If the hook did not
        // run, the check would fail even in the cases that expect null.
        Doc::environmentAtDeletion = &unseen;
        c.context->performAndWait([&] {
            auto* d = doc(*c.context, c.where);
            EXPECT_EQ(store::StoreEnvironment::of(*c.context), c.expected) << c.where;
            ASSERT_TRUE(c.context->deleteObject(d).ok());
        });
        EXPECT_EQ(Doc::environmentAtDeletion, c.expected) << c.where;
    }
}

// The context's lock under contention: threads that find it held sleep and
// are woken, and no two hold it at once.
TEST(ContextLockTest, ThreadsTakeTheLockInTurnsAndNoneIsLeftAsleep) {
    store::ContextLock lock;
    constexpr int kThreads = 6, kRounds = 20000;
    // This is a plain number on purpose: only the lock protects it, so two threads inside at once
    // could lose an increment, and the sum would fall short of 6 * 20000 = 120000.
    long counter = 0;
    std::atomic<int> inside{0}, overlaps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int r = 0; r < kRounds; ++r) {
                std::lock_guard guard(lock);
                // fetch_add gives the value from before the call, so anything but 0 means that
                // another thread was inside at the same moment.
                if (inside.fetch_add(1) != 0) ++overlaps;
                ++counter;
                // Now and then held long enough for the others to sleep on it.
                if (r % 1000 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
                // Counted down while the lock is still held, since the guard releases it only at
                // the end of the round. The other way round, the next thread could see a false
                // overlap.
                inside.fetch_sub(1);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(counter, long(kThreads) * kRounds);
    EXPECT_TRUE(lock.try_lock());
    // The same thread already holds the lock and is refused, so the lock cannot be taken twice by
    // its holder. Code that runs with it held must not try to take it again.
    EXPECT_FALSE(lock.try_lock());
    lock.unlock();
}

// Private-queue contexts on one store, used from several threads at once (each
// inside its own perform), and a child saving into its parent meanwhile: no
// lock is taken twice, none waits for another in a cycle.
TEST_F(ContextTest, ContextsOnSeveralThreadsAtOnce) {
    constexpr int kWorkers = 4, kRounds = 20;
    std::vector<std::shared_ptr<ManagedObjectContext>> workers;
    for (int i = 0; i < kWorkers; ++i) {
        auto w = ManagedObjectContext::make(ManagedObjectContext::ConcurrencyType::PrivateQueue);
        w->setPersistentStoreCoordinator(stack.coordinator);
        workers.push_back(w);
    }
    // This context has a double part: its own thread saves it to the store while the child saves
    // into it from another, which is the case where two locks could be waited for in opposite
    // order.
    auto parent = workers[0];
    auto kid = child(parent);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < kWorkers; ++i) {
        // The number is copied for each thread, as the loop variable goes on changing. The rest is
        // captured by reference, which holds because all threads are joined before the test leaves
        // the scope.
        threads.emplace_back([&, i] {
            auto& w = workers[i];
            for (int r = 0; r < kRounds; ++r)
                w->performAndWait([&] {
                    auto* n = doc(*w, "w" + std::to_string(i) + "." + std::to_string(r), r);
                    n->setState(std::string("busy"));
                    if (!w->save().ok()) ++failures;
                    auto all = w->fetchObjectsForEntityNameWithPredicate("Doc", "size >= %@", {Value(0)});
                    if (!all.ok()) ++failures;
                });
        });
    }
    // The child's documents are not counted by the workers: they stop in the parent and reach the
    // file with whichever save of the parent comes next.
    threads.emplace_back([&] {
        for (int r = 0; r < kRounds; ++r)
            kid->performAndWait([&] {
                doc(*kid, "kid" + std::to_string(r));
                if (!kid->save().ok()) ++failures;
            });
    });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    // The child may have saved after the last save of worker 0, so the parent saves once more
    // after the threads have ended. Without it some of the child's documents might not be in the
    // file yet.
    parent->performAndWait([&] { ASSERT_TRUE(parent->save().ok()); });
    // Four workers with 20 documents each and 20 from the child: 4 * 20 + 20 = 100. The main
    // context took no part in the work and finds them through the store.
    EXPECT_EQ(*stack.main->countForFetchRequest(FetchRequest("Doc")), std::size_t(kWorkers * kRounds + kRounds));
}
