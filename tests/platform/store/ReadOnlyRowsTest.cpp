// Read-only fetches: rows of plain values that answer what the managed
// objects of the same fetch answer, without making any.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestModel.h"
#include "store/ReadOnlyRows.h"
#include "support/TempDir.h"

using store::AttributeType;
using store::FetchRequest;
using store::ManagedObject;
using store::ManagedObjectContext;
using store::SortDescriptor;
using store::Value;

namespace {

// Every attribute type, on an entity with a sub-entity of more attributes
// and to-ones of both (one inherited), beside a to-many.
std::shared_ptr<store::ManagedObjectModel> everyTypeModel() {
    auto m = std::make_shared<store::ManagedObjectModel>("1");
    // Relationships name their target and inverse as strings, so Shelf can point at Item before
    // Item is added. finish() therefore comes after all four entities.
    m->addEntity(store::EntityDescription("Shelf").attribute("label", AttributeType::String)
                     .toMany("items", "Item", "shelf"));
    m->addEntity(store::EntityDescription("Item")
                     .attribute("text", AttributeType::String)
                     .attribute("small", AttributeType::Int16)
                     .attribute("medium", AttributeType::Int32)
                     .attribute("large", AttributeType::Int64).indexed("large")
                     .attribute("real", AttributeType::Double)
                     .attribute("flag", AttributeType::Boolean)
                     .attribute("when", AttributeType::Date)
                     .attribute("bytes", AttributeType::Binary)
                     .attribute("uuid", AttributeType::UUID)
                     .attribute("archived", AttributeType::Transformable)
                     .toOne("shelf", "Shelf", "items")
                     .toMany("notes", "Remark", "item"));
    // Special takes over all that Item declares, so its rows carry "shelf" by inheritance beside
    // their own "extra" and "spare". A plain Item has neither of those two, which lets one fetch
    // of both entities mix rows that have a key with rows that lack it.
    m->addEntity(store::EntityDescription("Special", "Item")
                     .attribute("extra", AttributeType::String)
                     .toOne("spare", "Shelf", ""));
    m->addEntity(store::EntityDescription("Remark").attribute("body", AttributeType::String)
                     .toOne("item", "Item", "notes"));
    if (!m->finish()) return nullptr;
    return m;
}

// expectSameAsObjects walks this list for every row, so an attribute added to the model is
// compared only once its name is here too. "extra" is asked of plain Item rows as well, where row
// and object must agree on a key the entity lacks.
const std::vector<std::string> kAttributes{"text", "small", "medium", "large", "real", "flag",
                                           "when", "bytes", "uuid", "archived", "extra"};

// The new context shares the coordinator but holds no objects yet, so what it fetches comes from
// saved rows and not from the objects that stack.main filled. Its count of registered objects
// starts at zero, which the first test relies on.
std::shared_ptr<ManagedObjectContext> freshContext(const storetest::Stack& stack) {
    auto c = ManagedObjectContext::make(ManagedObjectContext::ConcurrencyType::MainQueue);
    c->setPersistentStoreCoordinator(stack.coordinator);
    return c;
}

// Fills items of both entities: row i has every value set but one (which
// is none), a text of its own length, a shelf for two rows of three.
void fill(ManagedObjectContext& c, int count) {
    std::vector<ManagedObject*> shelves;
    for (int i = 0; i < 3; ++i) {
        auto* s = c.insertNewObjectForEntityForName("Shelf");
        s->set("label", "shelf" + std::to_string(i));
        shelves.push_back(s);
    }
    for (int i = 0; i < count; ++i) {
        // Rows 3, 7, 11 and so on are Special: 15 of 60.
        auto* o = c.insertNewObjectForEntityForName(i % 4 == 3 ? "Special" : "Item");
        // The position in this list decides which row goes without the value: row i skips entry i
        // % 11. Row 3 has no "large"; row 43, a Special, has no "extra"; row 10 is a plain Item
        // and so lacks none of its own attributes. The numbers suit their types: 1 << 33 no longer
        // fits 32 bits, "real" is negative up to row 11, and 10 + i % 90 always gives two digits,
        // so the uuid text keeps its length.
        const std::vector<std::pair<std::string, Value>> values{
            {"text", std::string(std::size_t(i), char('a' + i % 26))},
            {"small", std::int64_t(-i)},
            {"medium", std::int64_t(i) * 1000},
            {"large", std::int64_t(i) << 33},
            {"real", i * 0.25 - 3},
            {"flag", i % 2 == 0},
            {"when", base::Date::fromTimeIntervalSince1970(1.7e9 + i * 0.5)},
            {"bytes", base::Data{std::uint8_t(i), 0, 255}},
            {"uuid", std::string("6F9619FF-8B86-D011-B42D-00C04FC964") + std::to_string(10 + i % 90)},
            {"archived", base::Data(std::size_t(i % 5), std::uint8_t(7))},
            {"extra", "x" + std::to_string(i)},
        };
        // One value left none in each row, in turn (and "extra" only where it exists).
        for (std::size_t k = 0; k < values.size(); ++k)
            if (int(k) != i % int(values.size()) && (values[k].first != "extra" || i % 4 == 3))
                o->set(values[k].first, values[k].second);
        // Only the first two shelves are used here; shelves[2] is reached through "spare" alone,
        // so the two to-ones of a row never name the same shelf.
        if (i % 3 != 2) o->setToOne("shelf", shelves[std::size_t(i % 3)]);
        // Every second Special gets a spare: rows 3, 11 and 19 do, 7 and 15 don't, so both a set
        // and an unset "spare" are read.
        if (i % 4 == 3 && i % 8 == 3) o->setToOne("spare", shelves[2]);
    }
    // Fresh contexts see these rows only once they are saved. A failed ASSERT leaves just this
    // function, not the test that called it.
    ASSERT_TRUE(c.save().ok());
}

// Each row against the object of the same place: its ID, its number, every
// attribute by key and typed, every to-one.
void expectSameAsObjects(const store::ReadOnlyRows& rows, const std::vector<ManagedObject*>& objects) {
    // Equal sizes are needed before objects[i] is indexed below. Rows are paired by position, so
    // the two fetches must also agree on order, even for a request without sort descriptors.
    ASSERT_EQ(rows.size(), objects.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto row = rows[i];
        const ManagedObject* o = objects[i];
        SCOPED_TRACE("row " + std::to_string(i) + " " + o->valueForKey("text").description());
        // The addresses are compared: a row must refer to the same entity description as the
        // object, which for a Special fetched through "Item" is Special and not the entity of the
        // request.
        EXPECT_EQ(&row.entity(), o->entity());
        EXPECT_EQ(row.objectID(), o->objectID());
        EXPECT_EQ(row.primaryKey(), o->objectID().isTemporaryID() ? 0 : o->objectID().primaryKey());
        for (const auto& name : kAttributes) {
            const Value want = o->valueForKey(name);
            const Value got = row.valueForKey(name);
            // The kind is checked on its own, so a value of another kind is caught whatever
            // Value's equality makes of the pair.
            EXPECT_EQ(got.kind(), want.kind()) << name;
            EXPECT_EQ(got, want) << name;
            // Each name is read as every type, fitting or not. Reading "text" as a number or
            // "large" as 16 bits has no expected result written here; the row only has to answer
            // as the object does, be it a value or none.
            EXPECT_EQ(row.get<std::string>(name), o->get<std::string>(name)) << name;
            EXPECT_EQ(row.get<std::int64_t>(name), o->get<std::int64_t>(name)) << name;
            EXPECT_EQ(row.get<std::int16_t>(name), o->get<std::int16_t>(name)) << name;
            EXPECT_EQ(row.get<std::int32_t>(name), o->get<std::int32_t>(name)) << name;
            EXPECT_EQ(row.get<double>(name), o->get<double>(name)) << name;
            EXPECT_EQ(row.get<bool>(name), o->get<bool>(name)) << name;
            EXPECT_EQ(row.get<base::Date>(name), o->get<base::Date>(name)) << name;
            EXPECT_EQ(row.get<base::Data>(name), o->get<base::Data>(name)) << name;
            // The string made in the condition lives through the whole if statement, so the view
            // taken of it stays valid during the comparison.
            if (auto text = o->get<std::string>(name)) EXPECT_EQ(row.textView(name), std::string_view(*text)) << name;
            else EXPECT_FALSE(row.textView(name)) << name;
        }
        for (const std::string name : {"shelf", "spare"}) {
            const Value want = o->valueForKey(name);
            EXPECT_EQ(row.valueForKey(name), want) << name;
            EXPECT_EQ(row.toOneID(name), want.asObjectID()) << name;
            // A temporary ID has no primary key yet, so toOneKey gives none for it just as for an
            // unset to-one, while toOneID above still returns the temporary ID.
            if (want.asObjectID() && !want.asObjectID().isTemporaryID())
                EXPECT_EQ(row.toOneKey(name), want.asObjectID().primaryKey()) << name;
            else EXPECT_FALSE(row.toOneKey(name)) << name;
        }
        // Not part of a row: a to-many, and names the entity lacks.
        EXPECT_EQ(row.valueForKey("notes").kind(), Value::Kind::Null);
        EXPECT_EQ(row.valueForKey("nothing").kind(), Value::Kind::Null);
        // A to-one does not read as a plain number; its key comes from toOneKey only.
        EXPECT_FALSE(row.get<std::int64_t>("shelf"));
    }
}

} // namespace

TEST(StoreReadOnlyRows, EveryAttributeTypeAndToOneReadsAsTheManagedObjectsDo) {
    testsupport::TempDir dir;
    auto stack = storetest::openStack((dir / "t.sqlite").string(), everyTypeModel());
    ASSERT_TRUE(stack.main);
    // The entity repeats every 4 rows and the value left out every 11, so 44 rows are enough for
    // each pairing of the two to occur; 60 covers them all.
    fill(*stack.main, 60);

    struct Case {
        const char* what;
        const char* entity;
        const char* format;
        std::vector<Value> arguments;
        bool subentities;
        std::vector<SortDescriptor> sort;
        std::size_t limit, offset;
    };
    // A limit of 0 means no limit, as the cases that must find rows show. The window skips three
    // rows and takes at most seven. "large" is never negative, so nothing lies below -1 in the
    // last case.
    const std::vector<Case> cases{
        // Rows of two entities (the entity column read), then of one (its own columns only).
        {"through the parent", "Item", "large >= %@", {std::int64_t(5) << 33}, true, {}, 0, 0},
        {"the parent's own", "Item", "large >= %@", {std::int64_t(0)}, false, {}, 0, 0},
        {"the sub-entity", "Special", "", {}, true, {}, 0, 0},
        {"sorted, a window", "Item", "flag == %@", {true}, true, {SortDescriptor("real", false)}, 7, 3},
        {"by a key path", "Item", "shelf.label == %@", {"shelf1"}, true, {SortDescriptor("large")}, 0, 0},
        {"none match", "Item", "large < %@", {std::int64_t(-1)}, true, {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FetchRequest request(c.entity);
        // An empty format leaves the request without a predicate, so it takes every row of the
        // entity.
        if (*c.format) {
            ASSERT_TRUE(request.setPredicateWithFormat(c.format, c.arguments).ok());
        }
        request.setIncludesSubentities(c.subentities);
        request.setSortDescriptors(c.sort);
        request.setFetchLimit(c.limit);
        request.setFetchOffset(c.offset);
        auto reader = freshContext(stack);
        auto rows = reader->executeReadOnlyFetch(request);
        ASSERT_TRUE(rows.ok()) << rows.error().debugDescription();
        // Nothing is made or held for the rows.
        EXPECT_EQ(reader->registeredObjectCount(), 0u);
        // The managed objects are fetched in a context of their own, because that fetch registers
        // objects and would blur the count just checked on the reader.
        auto objects = freshContext(stack);
        auto fetched = objects->executeFetchRequest(request);
        ASSERT_TRUE(fetched.ok());
        expectSameAsObjects(*rows, *fetched);
        // Two empty results would compare as equal, so every other case must prove that it found
        // something.
        if (std::string(c.what) != "none match") {
            EXPECT_FALSE(rows->empty());
        }
    }
}

TEST(StoreReadOnlyRows, UnsavedChangesAreAnsweredAsTheContextsObjectsHoldThem) {
    testsupport::TempDir dir;
    auto stack = storetest::openStack((dir / "t.sqlite").string(), everyTypeModel());
    ASSERT_TRUE(stack.main);
    fill(*stack.main, 12);
    auto c = freshContext(stack);
    FetchRequest request("Item");
    request.setSortDescriptors({SortDescriptor("medium")});
    auto before = c->executeFetchRequest(request);
    ASSERT_TRUE(before.ok());
    ASSERT_GE(before->size(), 4u);
    // Changed, deleted, and a new object (of no row yet) with a new shelf.
    (*before)[1]->set("text", std::string("changed here"));
    (*before)[1]->set("real", Value());
    ASSERT_TRUE(c->deleteObject((*before)[2]).ok());
    auto* added = c->insertNewObjectForEntityForName("Special");
    // 5 sorts after the 0 of row 0 and before the thousands of the later rows, so the unsaved
    // object has to be merged into the saved order and can't simply be appended.
    added->set("medium", std::int64_t(5));
    added->set("extra", "new");
    added->setToOne("spare", c->insertNewObjectForEntityForName("Shelf"));

    auto rows = c->executeReadOnlyFetch(request);
    ASSERT_TRUE(rows.ok()) << rows.error().debugDescription();
    auto objects = c->executeFetchRequest(request);
    ASSERT_TRUE(objects.ok());
    expectSameAsObjects(*rows, *objects);
    bool sawNew = false;
    for (const auto row : *rows) {
        // The texts that fill sets differ in length from row to row, so the deleted object's text
        // would give its row away.
        EXPECT_NE(row.get<std::string>("text"), (*before)[2]->get<std::string>("text"));
        if (row.get<std::string>("extra") == "new") {
            sawNew = true;
            EXPECT_EQ(row.primaryKey(), 0);
            EXPECT_TRUE(row.objectID().isTemporaryID());
            EXPECT_TRUE(row.toOneID("spare").isTemporaryID());
            EXPECT_FALSE(row.toOneKey("spare"));
        }
    }
    // The checks on the new object run only if its row turns up; without this flag its absence
    // would go unnoticed.
    EXPECT_TRUE(sawNew);

    // Without the pending changes the file answers: the row as saved.
    request.setIncludesPendingChanges(false);
    // The size is 12 with or without the pending changes, since one object was deleted and one
    // added, so the text is what tells the two apart. "medium" was not changed on the edited
    // object, so index 1 is still its row.
    auto saved = c->executeReadOnlyFetch(request);
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(saved->size(), before->size());
    EXPECT_NE((*saved)[1].get<std::string>("text"), std::optional<std::string>("changed here"));
}

TEST(StoreReadOnlyRows, RowsOutliveTheirContextAndMoveWhole) {
    testsupport::TempDir dir;
    // Declared outside the block, so that the rows remain after the stack and the context are
    // destroyed at its end.
    store::ReadOnlyRows kept;
    std::vector<std::string> texts;
    {
        auto stack = storetest::openStack((dir / "t.sqlite").string(), everyTypeModel());
        ASSERT_TRUE(stack.main);
        fill(*stack.main, 300);
        auto c = freshContext(stack);
        auto rows = c->executeReadOnlyFetch(FetchRequest("Item"));
        ASSERT_TRUE(rows.ok());
        ASSERT_EQ(rows->size(), 300u);
        // The texts are copied out while the context is alive, to compare with afterwards. "-"
        // marks a row without text and can't be mistaken for one, as fill writes lowercase letters
        // only.
        for (const auto row : *rows) texts.push_back(row.get<std::string>("text").value_or("-"));
        kept = std::move(*rows);
        // A moved-from ReadOnlyRows must be empty, not merely valid.
        EXPECT_TRUE(rows->empty());
    }
    ASSERT_EQ(kept.size(), texts.size());
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i].get<std::string>("text").value_or("-"), texts[i]);
    EXPECT_TRUE(kept[0].objectID());
}

TEST(StoreReadOnlyRows, ARequestTheStoreCannotServeIsAnError) {
    testsupport::TempDir dir;
    auto stack = storetest::openStack((dir / "t.sqlite").string(), everyTypeModel());
    ASSERT_TRUE(stack.main);
    EXPECT_FALSE(stack.main->executeReadOnlyFetch(FetchRequest("Nothing")).ok());
    auto alone = ManagedObjectContext::make(ManagedObjectContext::ConcurrencyType::MainQueue);
    // This context was never given a coordinator, so it has no store to read; the fetch must
    // report that as an error.
    EXPECT_FALSE(alone->executeReadOnlyFetch(FetchRequest("Item")).ok());
    FetchRequest bad("Item");
    // The format is accepted although Item has no such attribute, so the unknown name can only
    // matter when the request is run. The test does not fix whether that fails, only that both
    // kinds of fetch agree.
    ASSERT_TRUE(bad.setPredicateWithFormat("missing == %@", {1}).ok());
    auto objects = stack.main->executeFetchRequest(bad);
    auto rows = stack.main->executeReadOnlyFetch(bad);
    EXPECT_EQ(rows.ok(), objects.ok());
}
