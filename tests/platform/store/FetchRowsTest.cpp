// A fetch's rows on their way into objects: the table of row IDs, the names
// of properties, and the objects a fetch hands out a few rows after it read
// each.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "TestModel.h"
#include "store/RowIDTable.h"
#include "store/StoreEngine.h"
#include "support/TempDir.h"

using namespace storetest;
using store::ManagedObjectContext;
using store::ObjectID;
using store::RowIDTable;

namespace {

ObjectID record(std::int64_t pk) {
    auto r = ObjectID::make();
    r.record()->pk = pk;
    return r;
}

} // namespace

TEST(StoreRowIDTable, EveryNumberFindsItsOwnRecordWhereverItLies) {
    RowIDTable table;
    // Near zero, at the edges of a page, far out (a first fetch of a large
    // file), past the reach of the pages (kept in the map), and negative.
    const std::vector<std::int64_t> numbers{0, 1, 511, 512, 513, 50'000, 1'000'000'000'000, -7, 2'000'000, 49'999};
    std::map<std::int64_t, ObjectID> held;
    for (auto pk : numbers) {
        EXPECT_EQ(table.find(pk) ? table.find(pk)->record() : nullptr, nullptr) << pk;
        held[pk] = record(pk);
        table.put(pk, held[pk]);
    }
    for (auto pk : numbers) {
        auto* found = table.find(pk);
        ASSERT_TRUE(found && *found) << pk;
        EXPECT_EQ(found->record(), held[pk].record()) << pk;
    }
    // Numbers in no page and no map, between and beside the ones put.
    for (std::int64_t pk : std::vector<std::int64_t>{2, 510, 514, 50'001, 1'999'999, -1, 999'999'999'999})
        EXPECT_FALSE(table.find(pk) && *table.find(pk)) << pk;

    // A number first kept in the map moves into a page once the pages reach
    // it, and is found there once.
    RowIDTable grown;
    auto far = record(5'000'000);
    grown.put(5'000'000, far);
    for (std::int64_t pk = 0; pk < 5'000'000; pk += 400'000) grown.put(pk, record(pk));
    grown.put(4'999'000, record(4'999'000));
    ASSERT_TRUE(grown.find(5'000'000) && *grown.find(5'000'000));
    EXPECT_EQ(grown.find(5'000'000)->record(), far.record());
}

// The table makes its rows' records many to an allocation; each record
// still lives as long as an ID names it, past the table and on any thread.
TEST(StoreRowIDTable, RecordsMadeTogetherLiveAsLongAsTheirIDs) {
    constexpr std::int64_t kRows = 3 * store::RecordSlab::kRecords + 5;
    std::vector<ObjectID> held;
    {
        RowIDTable table;
        for (std::int64_t pk = 1; pk <= kRows; ++pk) {
            ObjectID id = table.make(nullptr, pk);
            EXPECT_EQ(id.shareCount(), 1u);
            table.put(pk, id);
            if (pk % 2) held.push_back(id);
        }
        for (std::int64_t pk = 1; pk <= kRows; ++pk) ASSERT_EQ(table.find(pk)->primaryKey(), pk);
    }
    // The table is gone: the IDs held elsewhere still name their rows, and
    // are let go on another thread, half of them while this one lets go of
    // the other half.
    ASSERT_EQ(held.size(), std::size_t(kRows + 1) / 2);
    for (std::size_t i = 0; i < held.size(); ++i) {
        EXPECT_EQ(held[i].primaryKey(), std::int64_t(2 * i + 1));
        EXPECT_EQ(held[i].shareCount(), 1u);
    }
    std::vector<ObjectID> theirs(held.begin(), held.begin() + std::ptrdiff_t(held.size() / 2));
    held.erase(held.begin(), held.begin() + std::ptrdiff_t(held.size() / 2));
    std::thread other([ids = std::move(theirs)]() mutable { ids.clear(); });
    held.clear();
    other.join();
}

TEST(StoreRowIDTable, SweepsDropOnlyTheRecordsNoIDHolds) {
    RowIDTable table;
    std::vector<ObjectID> kept;
    // Enough puts for a few sweeps (a record outlives the first after its
    // put); every third record is still held elsewhere.
    constexpr std::int64_t kRows = 30000;
    for (std::int64_t pk = 1; pk <= kRows; ++pk) {
        auto r = record(pk);
        if (pk % 3 == 0) kept.push_back(r);
        table.put(pk, std::move(r));
    }
    std::size_t dropped = 0;
    for (std::int64_t pk = 1; pk <= kRows; ++pk) {
        auto* found = table.find(pk);
        if (pk % 3 == 0) {
            ASSERT_TRUE(found && *found) << pk;
            EXPECT_EQ(found->record(), kept[std::size_t(pk / 3 - 1)].record());
        } else if (!found || !*found) {
            ++dropped;
        }
    }
    EXPECT_GT(dropped, 0u);
}

TEST(StoreRowIDTable, RecordsReadAgainOutliveTheSweepsOthersGoAt) {
    // Records no ID holds, as after fetches on contexts gone since: those
    // read again between sweeps stay, the others go at the second sweep
    // after they were put (the first keeps what it finds new).
    RowIDTable table;
    constexpr std::int64_t kRows = 3000, kLimit = 1'000'000;
    auto present = [&](std::int64_t pk) { return table.find(pk) && *table.find(pk); };
    for (std::int64_t pk = 1; pk <= kRows; ++pk) table.put(pk, record(pk));
    std::int64_t next = kRows + 1;
    // Other rows read meanwhile, the first half read again now and then
    // (more often than sweeps come: they are thousands of puts apart).
    while (present(kRows) && next < kLimit) {
        table.put(next, record(next));
        if (++next % 512 == 0)
            for (std::int64_t pk = 1; pk <= kRows / 2; ++pk) RowIDTable::met(*table.find(pk));
    }
    ASSERT_LT(next, kLimit);
    for (std::int64_t pk = 1; pk <= kRows / 2; ++pk) EXPECT_TRUE(present(pk)) << pk;
    for (std::int64_t pk = kRows / 2 + 1; pk <= kRows; ++pk) EXPECT_FALSE(present(pk)) << pk;
    // Not read again, they go too.
    while (present(1) && next < kLimit) table.put(next, record(next)), ++next;
    EXPECT_LT(next, kLimit);
}

TEST(StoreModel, PropertiesWhoseNamesLookAlikeAreEachFoundByName) {
    using store::AttributeType;
    auto m = std::make_shared<store::ManagedObjectModel>("1");
    // Same length, same first, middle and last letters: the look-up's own
    // hash cannot tell them apart, the names can.
    // Longer names alike in their hash and in the letters at both ends
    // (one letter apart within the first eight or the last eight, or, past
    // sixteen, only between them).
    m->addEntity(store::EntityDescription("Base")
                     .attribute("abxcd", AttributeType::String)
                     .attribute("aqxrd", AttributeType::Int64)
                     .attribute("abcdefghi", AttributeType::Int64)
                     .attribute("abzdefghi", AttributeType::Int64)
                     .attribute("abcdefghijkl", AttributeType::Int64)
                     .attribute("abcdefghizkl", AttributeType::Int64)
                     .attribute("abcdefghXjklmnopqr", AttributeType::Int64)
                     .toOne("abcdefghYjklmnopqr", "Other")
                     .toOne("azxzd", "Other"));
    m->addEntity(store::EntityDescription("Derived", "Base").attribute("a_x_d", AttributeType::Double));
    m->addEntity(store::EntityDescription("Other"));
    ASSERT_TRUE(m->finish().ok());
    const auto* derived = m->entityNamed("Derived");
    ASSERT_TRUE(derived);
    struct Case {
        const char* name;
        bool attribute, relationship;
    };
    for (const Case& c : {Case{"abxcd", true, false}, Case{"aqxrd", true, false}, Case{"a_x_d", true, false},
                          Case{"azxzd", false, true}, Case{"amxmd", false, false}, Case{"", false, false},
                          Case{"abxc", false, false}, Case{"abxcdd", false, false},
                          Case{"abcdefghi", true, false}, Case{"abzdefghi", true, false},
                          Case{"abqdefghi", false, false}, Case{"abcdefghijkl", true, false},
                          Case{"abcdefghizkl", true, false}, Case{"abcdefghiqkl", false, false},
                          Case{"abcdefghXjklmnopqr", true, false}, Case{"abcdefghYjklmnopqr", false, true},
                          Case{"abcdefghZjklmnopqr", false, false}, Case{"a", false, false}}) {
        const auto p = derived->propertyNamed(c.name);
        EXPECT_EQ(p.attribute != nullptr, c.attribute) << c.name;
        EXPECT_EQ(p.relationship != nullptr, c.relationship) << c.name;
        EXPECT_EQ(derived->attributeNamed(c.name), p.attribute) << c.name;
        EXPECT_EQ(derived->relationshipNamed(c.name), p.relationship) << c.name;
        if (p.attribute) {
            EXPECT_EQ(p.attribute->name, c.name);
        }
        if (p.relationship) {
            EXPECT_EQ(p.relationship->name, c.name);
        }
    }
    // The parent does not see its child's attribute.
    EXPECT_FALSE(m->entityNamed("Base")->attributeNamed("a_x_d"));

    testsupport::TempDir dir;
    auto stack = openStack((dir / "p.sqlite").string(), m);
    ASSERT_TRUE(stack.main);
    auto* o = stack.main->insertNewObjectForEntityForName("Derived");
    auto* other = stack.main->insertNewObjectForEntityForName("Other");
    ASSERT_TRUE(o && other);
    o->set("abxcd", "text");
    o->set("aqxrd", 42);
    o->set("a_x_d", 2.5);
    o->setToOne("azxzd", other);
    EXPECT_FALSE(o->setValueForKey(store::Value(1), "amxmd"));
    ASSERT_TRUE(stack.main->save().ok());
    auto fresh = ManagedObjectContext::make(ManagedObjectContext::ConcurrencyType::MainQueue);
    fresh->setPersistentStoreCoordinator(stack.coordinator);
    auto read = fresh->fetchObjectsForEntityNameWithPredicate("Derived");
    ASSERT_TRUE(read.ok());
    ASSERT_EQ(read->size(), 1u);
    auto* r = (*read)[0];
    EXPECT_EQ(r->get<std::string>("abxcd"), "text");
    EXPECT_EQ(r->get<std::int64_t>("aqxrd"), 42);
    EXPECT_EQ(r->get<double>("a_x_d"), 2.5);
    EXPECT_EQ(r->valueForKey("azxzd").asObjectID(), other->objectID());
    EXPECT_TRUE(r->valueForKey("amxmd").isNull());
    EXPECT_FALSE(r->get<std::string>("azxzd"));
}

// A name's words found in compiling (a name written in the code) are the
// words found at run time, at every length the look-up treats apart.
TEST(StoreModel, NamesWrittenInTheCodeGiveTheWordsOfNamesMadeAtRunTime) {
    using store::PropertyKey;
    static constexpr PropertyKey kWritten[] = {"", "a", "ab", "abc", "abcd", "abcde", "abcdefg", "abcdefgh",
                                               "abcdefghi", "abcdefghijklmnop", "abcdefghijklmnopq",
                                               "abcdefghijklmnopqrstuvwxyz"};
    for (const PropertyKey& written : kWritten) {
        const std::string made(written.name());
        const PropertyKey key(made);
        EXPECT_EQ(key.mix(), written.mix()) << made;
        EXPECT_EQ(key.head(), written.head()) << made;
        EXPECT_EQ(key.tail(), written.tail()) << made;
        EXPECT_EQ(key.isShort(), made.size() <= 16) << made;
    }
}

// Names that read the same words at different lengths, and an entity with
// more names than the look-up finds a slot of its own for: those share
// slots and are found further on. An entity not yet finished has none.
TEST(StoreModel, ManyNamesAndNamesOfRepeatedLettersAreEachFoundByName) {
    using store::AttributeType;
    auto m = std::make_shared<store::ManagedObjectModel>("1");
    store::EntityDescription wide("Wide");
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) names.push_back("p" + std::to_string(i * 7919 % 1000));
    for (const char* repeated : {"aaaa", "aaaaa", "aaaaaaa", "aaaaaaaa", "aaaaaaaaa", "aaaaaaaaaaaaaaaa",
                                 "aaaaaaaaaaaaaaaaa", "aaaaaaaaaaaaaaaaaaaaaaaa"})
        names.push_back(repeated);
    for (const auto& n : names) wide.attribute(n, AttributeType::Int64);
    EXPECT_FALSE(wide.attributeNamed("p0"));
    m->addEntity(std::move(wide));
    ASSERT_TRUE(m->finish().ok());
    const auto* e = m->entityNamed("Wide");
    ASSERT_TRUE(e);
    for (const auto& n : names) {
        const auto* a = e->attributeNamed(n);
        ASSERT_TRUE(a) << n;
        EXPECT_EQ(a->name, n);
        EXPECT_EQ(e->propertyIndex(n), a->slot) << n;
    }
    for (const char* absent : {"", "a", "aaa", "aaaaaa", "aaaaaaaaaa", "aaaaaaaaaaaaaaa", "aaaaaaaaaaaaaaaaaa",
                               "p1000", "p", "q0"})
        EXPECT_FALSE(e->attributeNamed(absent)) << absent;
}

namespace {

class FetchRowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        stack = openStack((dir / "f.sqlite").string());
        ASSERT_TRUE(stack.main);
        // Documents 0..9, each in one of three folders.
        std::vector<Folder*> folders;
        for (int f = 0; f < 3; ++f) {
            auto* folder = stack.main->insertNewObject<Folder>("Folder");
            folder->setName("folder" + std::to_string(f));
            folders.push_back(folder);
        }
        for (int i = 0; i < 10; ++i) {
            auto* d = stack.main->insertNewObject<Doc>("Doc");
            d->setName("doc" + std::to_string(i));
            d->setSize(i);
            d->setFolder(folders[std::size_t(i % 3)]);
        }
        ASSERT_TRUE(stack.main->save().ok());
    }
    std::shared_ptr<ManagedObjectContext> fresh() {
        auto c = ManagedObjectContext::make(ManagedObjectContext::ConcurrencyType::MainQueue);
        c->setPersistentStoreCoordinator(stack.coordinator);
        return c;
    }
    static std::vector<store::ManagedObject*> docs(ManagedObjectContext& ctx, std::int64_t below) {
        auto r = ctx.fetchObjectsForEntityNameWithPredicate("Doc", "size < %@", {below});
        EXPECT_TRUE(r.ok());
        auto out = r.ok() ? *r : std::vector<store::ManagedObject*>{};
        std::sort(out.begin(), out.end(),
                  [](auto* a, auto* b) { return a->template get<std::int64_t>("size") < b->template get<std::int64_t>("size"); });
        return out;
    }

    testsupport::TempDir dir;
    Stack stack;
};

} // namespace

TEST_F(FetchRowsTest, EveryRowBecomesItsObjectWithItsValuesAndTargetsWhateverTheFetchesSize) {
    // Fetches shorter and longer than the rows a fetch keeps in flight, on a
    // context that holds some of the rows already (from the fetch before) and
    // on a fresh one.
    auto held = fresh();
    std::vector<store::ManagedObject*> before;
    for (std::int64_t n : {0, 1, 2, 3, 4, 5, 6, 9, 10}) {
        for (bool onHeld : {true, false}) {
            auto other = fresh();
            auto& ctx = onHeld ? *held : *other;
            auto got = docs(ctx, n);
            ASSERT_EQ(got.size(), std::size_t(n));
            for (std::size_t i = 0; i < got.size(); ++i) {
                auto* d = dynamic_cast<Doc*>(got[i]);
                ASSERT_TRUE(d) << n << " " << i;
                EXPECT_EQ(d->name(), "doc" + std::to_string(i));
                EXPECT_EQ(d->size(), std::int64_t(i));
                ASSERT_TRUE(d->folder()) << n << " " << i;
                EXPECT_EQ(d->folder()->name(), "folder" + std::to_string(i % 3));
                EXPECT_EQ(d->managedObjectContext(), &ctx);
                // The objects a context holds come back as they are; every
                // context names a row with the same ID.
                if (onHeld && i < before.size()) {
                    EXPECT_EQ(got[i], before[i]) << n << " " << i;
                }
                if (!onHeld) {
                    auto* same = held->objectRegisteredForID(got[i]->objectID());
                    ASSERT_TRUE(same) << n << " " << i;
                    EXPECT_NE(same, got[i]);
                }
            }
            if (onHeld) before = got;
        }
    }
    EXPECT_EQ(held->registeredObjectCount(), 10u + 3u); // the documents and their folders
}

// Rows the context holds met between rows it does not, in every pattern of
// the first rows: each place of the answer holds the object of its row (the
// one held, or the one made), in the order of the rows, once.
TEST_F(FetchRowsTest, HeldAndNewObjectsInterleavedKeepTheirPlaces) {
    auto reference = fresh();
    auto all = reference->fetchObjectsForEntityNameWithPredicate("Doc", "size < %@", {100});
    ASSERT_TRUE(all.ok());
    ASSERT_EQ(all->size(), 10u);
    for (unsigned pattern : {0b0000000001u, 0b0000100000u, 0b1000000000u, 0b0101010101u, 0b1010101010u, 0b0000000110u}) {
        SCOPED_TRACE(pattern);
        auto ctx = fresh();
        store::Value::Array sizes;
        for (std::int64_t i = 0; i < 10; ++i)
            if (pattern & (1u << i)) sizes.emplace_back(i);
        auto heldBefore = ctx->fetchObjectsForEntityNameWithPredicate("Doc", "size IN %@", {store::Value(sizes)});
        ASSERT_TRUE(heldBefore.ok());
        ASSERT_EQ(heldBefore->size(), sizes.size());
        auto got = ctx->fetchObjectsForEntityNameWithPredicate("Doc", "size < %@", {100});
        ASSERT_TRUE(got.ok());
        ASSERT_EQ(got->size(), 10u);
        for (std::size_t i = 0; i < got->size(); ++i) {
            auto* o = (*got)[i];
            EXPECT_EQ(o->objectID(), (*all)[i]->objectID()) << i;
            EXPECT_EQ(o->managedObjectContext(), ctx.get());
            EXPECT_EQ(ctx->objectRegisteredForID(o->objectID()), o);
            const auto size = o->get<std::int64_t>("size");
            ASSERT_TRUE(size);
            EXPECT_EQ(o->get<std::string>("name"), "doc" + std::to_string(*size));
            if (pattern & (1u << *size)) {
                EXPECT_NE(std::find(heldBefore->begin(), heldBefore->end(), o), heldBefore->end()) << i;
            }
        }
        EXPECT_EQ(ctx->registeredObjectCount(), 10u);
    }
}

TEST_F(FetchRowsTest, HeldObjectsKeepTheirStateAndGoneRowsStayGone) {
    auto ctx = fresh();
    auto first = docs(*ctx, 10);
    ASSERT_EQ(first.size(), 10u);
    auto* edited = dynamic_cast<Doc*>(first[2]);
    edited->setName(std::string("edited"));

    // Another context deletes one row and changes another in the file.
    auto writer = fresh();
    auto theirs = docs(*writer, 10);
    ASSERT_EQ(theirs.size(), 10u);
    ASSERT_TRUE(writer->deleteObject(theirs[7]).ok());
    dynamic_cast<Doc*>(theirs[4])->setSize(40);
    ASSERT_TRUE(writer->save().ok());

    // The held objects come back as they are: the unsaved name stays, the
    // changed row is not read over the object until it is refreshed.
    auto again = docs(*ctx, 100);
    ASSERT_EQ(again.size(), 9u);
    EXPECT_EQ(std::count(again.begin(), again.end(), first[7]), 0);
    EXPECT_NE(std::find(again.begin(), again.end(), edited), again.end());
    EXPECT_EQ(edited->name(), "edited");
    EXPECT_EQ(first[4]->get<std::int64_t>("size"), 4);
    ctx->refreshObject(first[4], false);
    EXPECT_EQ(first[4]->get<std::int64_t>("size"), 40);

    // A fresh context reads the file as it is now.
    auto other = fresh();
    auto now = docs(*other, 100);
    ASSERT_EQ(now.size(), 9u);
    std::vector<std::string> names;
    for (auto* d : now) names.push_back(d->get<std::string>("name").value_or("?"));
    EXPECT_EQ(names, (std::vector<std::string>{"doc0", "doc1", "doc2", "doc3", "doc5", "doc6", "doc8", "doc9", "doc4"}));
    EXPECT_EQ(other->objectRegisteredForID(first[7]->objectID()), nullptr);
}

// A fetch whose rows are all of one entity reads that entity's columns only;
// a fetch that may meet several entities of the table reads each row as its
// own entity. Either way every object holds its own values and targets.
TEST(StoreFetchRows, RowsOfOneEntityAndOfSeveralReadTheirOwnValues) {
    using store::AttributeType;
    auto m = std::make_shared<store::ManagedObjectModel>("1");
    m->addEntity(store::EntityDescription("Station").attribute("code", AttributeType::String));
    m->addEntity(store::EntityDescription("Crew")
                     .attribute("name", AttributeType::String)
                     .attribute("hours", AttributeType::Double)
                     .toOne("base", "Station"));
    m->addEntity(store::EntityDescription("Purser", "Crew")
                     .attribute("languages", AttributeType::Int64)
                     .toOne("lounge", "Station"));
    m->addEntity(store::EntityDescription("Pilot", "Crew").attribute("rank", AttributeType::String));
    ASSERT_TRUE(m->finish().ok());
    testsupport::TempDir dir;
    auto stack = openStack((dir / "one.sqlite").string(), m);
    ASSERT_TRUE(stack.main);
    auto* hub = stack.main->insertNewObjectForEntityForName("Station");
    auto* outpost = stack.main->insertNewObjectForEntityForName("Station");
    hub->set("code", "HUB");
    outpost->set("code", "OUT");
    auto* crew = stack.main->insertNewObjectForEntityForName("Crew");
    crew->set("name", "Ada");
    crew->set("hours", 12.5);
    crew->setToOne("base", hub);
    auto* purser = stack.main->insertNewObjectForEntityForName("Purser");
    purser->set("name", "Ben");
    purser->set("languages", 3);
    purser->setToOne("base", outpost);
    purser->setToOne("lounge", hub);
    auto* pilot = stack.main->insertNewObjectForEntityForName("Pilot");
    pilot->set("name", "Cy");
    pilot->set("rank", "captain");
    ASSERT_TRUE(stack.main->save().ok());

    auto fetch = [&](const std::string& entity, bool subs) {
        auto ctx = ManagedObjectContext::make(ManagedObjectContext::ConcurrencyType::MainQueue);
        ctx->setPersistentStoreCoordinator(stack.coordinator);
        store::FetchRequest r(entity);
        r.setIncludesSubentities(subs);
        r.setSortDescriptors({store::SortDescriptor("name", true)});
        auto objects = ctx->executeFetchRequest(r);
        std::vector<std::string> out;
        if (!objects) return out;
        for (auto* o : *objects) {
            std::string line = o->entity()->name() + " " + o->get<std::string>("name").value_or("-");
            for (const char* key : {"hours", "languages"})
                if (auto v = o->get<double>(key)) line += " " + std::string(key) + "=" + std::to_string(int(*v * 10));
            if (auto rank = o->get<std::string>("rank")) line += " rank=" + *rank;
            for (const char* key : {"base", "lounge"}) {
                const auto* target = o->toOne(key);
                if (target) line += " " + std::string(key) + "=" + target->get<std::string>("code").value_or("?");
            }
            out.push_back(line);
        }
        return out;
    };
    using Lines = std::vector<std::string>;
    EXPECT_EQ(fetch("Crew", true),
              (Lines{"Crew Ada hours=125 base=HUB", "Purser Ben languages=30 base=OUT lounge=HUB", "Pilot Cy rank=captain"}));
    EXPECT_EQ(fetch("Crew", false), (Lines{"Crew Ada hours=125 base=HUB"}));
    EXPECT_EQ(fetch("Purser", true), (Lines{"Purser Ben languages=30 base=OUT lounge=HUB"}));
    EXPECT_EQ(fetch("Pilot", false), (Lines{"Pilot Cy rank=captain"}));
}

// Columns whose stored values are not what their attributes say (written by
// another program, or before a migration), and columns holding none: a
// fetch reads each as the attribute reads it, and the same values as an
// object faulted in on its own (which reads its row another way).
TEST(StoreFetchRows, OddAndEmptyColumnsReadTheSameFetchedAsFaultedIn) {
    using store::AttributeType;
    auto m = std::make_shared<store::ManagedObjectModel>("1");
    m->addEntity(store::EntityDescription("Owner").attribute("code", AttributeType::String));
    m->addEntity(store::EntityDescription("Log")
                     .attribute("note", AttributeType::String)
                     .attribute("count", AttributeType::Int64)
                     .attribute("rate", AttributeType::Double)
                     .attribute("flag", AttributeType::Boolean)
                     .attribute("at", AttributeType::Date)
                     .attribute("blob", AttributeType::Binary)
                     .toOne("owner", "Owner"));
    ASSERT_TRUE(m->finish().ok());
    testsupport::TempDir dir;
    auto stack = openStack((dir / "odd.sqlite").string(), m);
    ASSERT_TRUE(stack.main);
    auto* owner = stack.main->insertNewObjectForEntityForName("Owner");
    owner->set("code", "OWN");
    for (int i = 0; i < 6; ++i) {
        auto* log = stack.main->insertNewObjectForEntityForName("Log");
        log->set("note", "log" + std::to_string(i));
        log->set("count", i);
        log->setToOne("owner", owner);
    }
    ASSERT_TRUE(stack.main->save().ok());
    // Row by row: a number in a text column, texts in number columns, a blob
    // in a text column, empty text and bytes (which are not none), and a row
    // of nothing but none.
    for (const char* sql : {"UPDATE Z_Log SET note = 42, rate = 2.5, flag = 7, at = 86400.5 WHERE count = 0",
                            "UPDATE Z_Log SET count = 'abc', rate = '3.25', blob = x'00ff10' WHERE count = 1",
                            "UPDATE Z_Log SET note = x'414243', count = 9223372036854775807 WHERE count = 2",
                            "UPDATE Z_Log SET note = '', blob = x'' WHERE count = 3",
                            "UPDATE Z_Log SET note = NULL, count = NULL, rate = NULL, flag = NULL, at = NULL, "
                            "blob = NULL, owner = NULL WHERE count = 4"})
        ASSERT_TRUE(stack.main->engine()->execForTesting(sql).ok()) << sql;

    const ObjectID ownerID = owner->objectID();
    auto describe = [&](store::ManagedObject* o) {
        std::string line;
        for (const char* key : {"note", "count", "rate", "flag", "at", "blob", "owner"}) {
            const store::Value v = o->valueForKey(key);
            line += std::string(key) + "=";
            switch (v.kind()) {
            case store::Value::Kind::Null: line += "none"; break;
            case store::Value::Kind::String: line += "'" + v.asString() + "'"; break;
            case store::Value::Kind::Data: line += "data" + std::to_string(v.asData().size()); break;
            case store::Value::Kind::Object: line += v.asObjectID() == ownerID ? "target" : "?"; break;
            case store::Value::Kind::Date: line += std::to_string(v.asDate().timeIntervalSince1970()); break;
            case store::Value::Kind::Bool: line += v.asBool() ? "yes" : "no"; break;
            case store::Value::Kind::Int: line += std::to_string(v.asInt()); break;
            case store::Value::Kind::Double: line += std::to_string(v.asDouble()); break;
            default: line += "other"; break;
            }
            line += " ";
        }
        return line;
    };
    auto fetched = ManagedObjectContext::make(ManagedObjectContext::ConcurrencyType::MainQueue);
    fetched->setPersistentStoreCoordinator(stack.coordinator);
    auto rows = fetched->fetchObjectsForEntityNameWithPredicate("Log");
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), 6u);
    std::vector<std::string> lines;
    for (auto* o : *rows) {
        auto faulted = ManagedObjectContext::make(ManagedObjectContext::ConcurrencyType::MainQueue);
        faulted->setPersistentStoreCoordinator(stack.coordinator);
        auto one = faulted->existingObjectWithID(o->objectID());
        ASSERT_TRUE(one.ok());
        EXPECT_EQ(describe(o), describe(*one));
        lines.push_back(describe(o));
    }
    std::sort(lines.begin(), lines.end());
    const std::vector<std::string> expected{
        "note='' count=3 rate=none flag=none at=none blob=data0 owner=target ",
        "note='42' count=0 rate=2.500000 flag=yes at=86400.500000 blob=none owner=target ",
        "note='ABC' count=9223372036854775807 rate=none flag=none at=none blob=none owner=target ",
        "note='log1' count=0 rate=3.250000 flag=none at=none blob=data3 owner=target ",
        "note='log5' count=5 rate=none flag=none at=none blob=none owner=target ",
        "note=none count=none rate=none flag=none at=none blob=none owner=none ",
    };
    EXPECT_EQ(lines, expected);
}

// Rows of an entity with more to-ones than a row in flight keeps beside it,
// and a to-many among its relationships, read in turn with rows of its
// parent, which has one to-one and no to-many: every object names its own
// targets, and none where its row names none, whichever rows were in flight
// with it.
TEST(StoreFetchRows, RowsOfManyAndOfFewToOnesInTurnEachNameTheirOwnTargets) {
    using store::AttributeType;
    auto m = std::make_shared<store::ManagedObjectModel>("1");
    m->addEntity(store::EntityDescription("Field").attribute("code", AttributeType::String).toOne("owner", "Tour", "owned"));
    m->addEntity(store::EntityDescription("Trip").attribute("name", AttributeType::String).toOne("from", "Field"));
    auto tour = store::EntityDescription("Tour", "Trip");
    const std::vector<std::string> vias{"via1", "via2", "via3", "via4", "via5"};
    for (const auto& via : vias) tour.toOne(via, "Field");
    tour.toMany("owned", "Field", "owner");
    m->addEntity(std::move(tour));
    ASSERT_TRUE(m->finish().ok());
    testsupport::TempDir dir;
    auto stack = openStack((dir / "tours.sqlite").string(), m);
    ASSERT_TRUE(stack.main);
    std::vector<store::ManagedObject*> fields;
    for (int i = 0; i < 7; ++i) {
        auto* f = stack.main->insertNewObjectForEntityForName("Field");
        f->set("code", "F" + std::to_string(i));
        fields.push_back(f);
    }
    // By name: what each names, "-" for none.
    std::map<std::string, std::string> expected;
    for (int i = 0; i < 12; ++i) {
        const bool isTour = i % 3 != 1;
        auto* t = stack.main->insertNewObjectForEntityForName(isTour ? "Tour" : "Trip");
        const std::string name = "t" + std::to_string(10 + i);
        t->set("name", name);
        std::string line;
        auto point = [&](const std::string& key, int at) {
            if (at < 0) {
                line += key + "=- ";
                return;
            }
            t->setToOne(key, fields[std::size_t(at % 7)]);
            line += key + "=F" + std::to_string(at % 7) + " ";
        };
        point("from", i % 4 == 3 ? -1 : i);
        if (isTour)
            for (std::size_t v = 0; v < vias.size(); ++v) point(vias[v], (i + int(v)) % 5 == 0 ? -1 : i + 2 * int(v) + 1);
        expected[name] = line;
    }
    ASSERT_TRUE(stack.main->save().ok());

    auto ctx = ManagedObjectContext::make(ManagedObjectContext::ConcurrencyType::MainQueue);
    ctx->setPersistentStoreCoordinator(stack.coordinator);
    store::FetchRequest r("Trip");
    r.setIncludesSubentities(true);
    r.setSortDescriptors({store::SortDescriptor("name", true)});
    auto rows = ctx->executeFetchRequest(r);
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), expected.size());
    for (auto* o : *rows) {
        const std::string name = o->get<std::string>("name").value_or("?");
        std::string line;
        std::vector<std::string> keys{"from"};
        if (o->entity()->name() == "Tour") keys.insert(keys.end(), vias.begin(), vias.end());
        for (const auto& key : keys) {
            const auto* target = o->toOne(key);
            line += key + "=" + (target ? target->get<std::string>("code").value_or("?") : std::string("-")) + " ";
        }
        EXPECT_EQ(line, expected[name]) << name;
    }
}

// The to-ones of one fetch's rows name the same targets as the table of IDs
// does, even where a target's row turns out, within the fetch, to be of
// another entity than the relationship says (its number reused by a row of
// a sibling entity): later rows get the ID the table holds then, not the
// one met first.
TEST(StoreFetchRows, ToOneTargetsFollowTheTableWhenARowIsMetAsAnotherEntity) {
    using store::AttributeType;
    auto m = std::make_shared<store::ManagedObjectModel>("1");
    m->addEntity(store::EntityDescription("Node").attribute("name", AttributeType::String));
    m->addEntity(store::EntityDescription("Leg", "Node").toOne("next", "Leg"));
    m->addEntity(store::EntityDescription("Stop", "Node"));
    ASSERT_TRUE(m->finish().ok());
    testsupport::TempDir dir;
    auto stack = openStack((dir / "legs.sqlite").string(), m);
    ASSERT_TRUE(stack.main);
    std::vector<store::ManagedObject*> made;
    for (const char* entity : {"Leg", "Leg", "Stop", "Leg", "Leg", "Leg", "Leg"}) {
        auto* o = stack.main->insertNewObjectForEntityForName(entity);
        o->set("name", "n" + std::to_string(made.size()));
        made.push_back(o);
    }
    ASSERT_TRUE(stack.main->save().ok());
    const std::int64_t stop = made[2]->objectID().primaryKey();
    const std::int64_t leg = made[3]->objectID().primaryKey();
    // Every leg but the last names the stop's row as its next leg, and the
    // last names a leg.
    ASSERT_TRUE(stack.main->engine()
                    ->execForTesting("UPDATE Z_Node SET next = " + std::to_string(stop) + " WHERE name != 'n6'")
                    .ok());
    ASSERT_TRUE(stack.main->engine()
                    ->execForTesting("UPDATE Z_Node SET next = " + std::to_string(leg) + " WHERE name = 'n6'")
                    .ok());

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto ctx = ManagedObjectContext::make(ManagedObjectContext::ConcurrencyType::MainQueue);
        ctx->setPersistentStoreCoordinator(stack.coordinator);
        store::FetchRequest r("Node");
        r.setSortDescriptors({store::SortDescriptor("name", true)});
        auto rows = ctx->executeFetchRequest(r);
        ASSERT_TRUE(rows.ok());
        ASSERT_EQ(rows->size(), 7u);
        const auto* legEntity = m->entityNamed("Leg");
        const ObjectID asLeg = ctx->engine()->idForRow(legEntity, stop);
        EXPECT_EQ(asLeg.entity(), legEntity);
        // The stop is itself, whoever named its number before.
        EXPECT_EQ((*rows)[2]->entity()->name(), "Stop");
        EXPECT_NE((*rows)[2]->objectID(), asLeg);
        // The legs read after the stop name what the table names the number as a leg now.
        for (std::size_t i : {3u, 4u, 5u}) {
            EXPECT_EQ((*rows)[i]->valueForKey("next").asObjectID(), asLeg) << i;
        }
        // A leg named by a leg read before it is the same object once read.
        EXPECT_EQ((*rows)[6]->valueForKey("next").asObjectID(), (*rows)[3]->objectID());
        EXPECT_EQ((*rows)[6]->toOne("next"), (*rows)[3]);
    }
}

// The first fetch after the file is opened meets every row for the first
// time, rows with numbers near each other, far apart and too far for the
// table's pages: each row's ID is made once, the one the engine names the
// row by, and the one every later fetch and context finds.
TEST(StoreFetchRows, RowsMetForTheFirstTimeGetTheIDTheEngineKeepsForThem) {
    testsupport::TempDir dir;
    const auto path = (dir / "first.sqlite").string();
    {
        auto stack = openStack(path);
        ASSERT_TRUE(stack.main);
        for (int i = 0; i < 40; ++i) {
            auto* d = stack.main->insertNewObject<Doc>("Doc");
            d->setName("doc" + std::to_string(i));
            d->setSize(i);
        }
        ASSERT_TRUE(stack.main->save().ok());
        // Rows far past the others: in a page far off, and beyond any page.
        ASSERT_TRUE(stack.main->engine()->execForTesting("UPDATE Z_Node SET Z_PK = 70000 WHERE name = 'doc5'").ok());
        ASSERT_TRUE(
            stack.main->engine()->execForTesting("UPDATE Z_Node SET Z_PK = 9000000000 WHERE name = 'doc6'").ok());
    }
    auto stack = openStack(path);
    ASSERT_TRUE(stack.main);
    const auto* docEntity = stack.coordinator->managedObjectModel().entityNamed("Doc");
    auto first = stack.main->fetchObjectsForEntityNameWithPredicate("Doc", "size >= %@", {0});
    ASSERT_TRUE(first.ok());
    ASSERT_EQ(first->size(), 40u);
    std::set<ObjectID> seen;
    for (auto* o : *first) {
        const ObjectID id = o->objectID();
        EXPECT_TRUE(seen.insert(id).second);
        EXPECT_EQ(stack.main->engine()->idForRow(docEntity, id.primaryKey()), id) << id.primaryKey();
        EXPECT_EQ(stack.main->objectRegisteredForID(id), o);
    }
    EXPECT_EQ(seen.count(stack.main->engine()->idForRow(docEntity, 70000)), 1u);
    EXPECT_EQ(seen.count(stack.main->engine()->idForRow(docEntity, 9000000000)), 1u);
    // Another context reads the same rows under the same IDs, as its own objects.
    auto other = ManagedObjectContext::make(ManagedObjectContext::ConcurrencyType::MainQueue);
    other->setPersistentStoreCoordinator(stack.coordinator);
    auto again = other->fetchObjectsForEntityNameWithPredicate("Doc", "size >= %@", {0});
    ASSERT_TRUE(again.ok());
    ASSERT_EQ(again->size(), 40u);
    for (auto* o : *again) {
        EXPECT_EQ(seen.count(o->objectID()), 1u) << o->objectID().primaryKey();
        auto* mine = stack.main->objectRegisteredForID(o->objectID());
        ASSERT_TRUE(mine);
        EXPECT_NE(mine, o);
        EXPECT_EQ(mine->get<std::string>("name"), o->get<std::string>("name"));
    }
}

// Targets named by many rows of one fetch (a folder of hundreds of
// documents, and folders named once or twice): each object that names one
// holds exactly one share of its ID, whichever batch of shares it came from,
// so the count is back where it was once the objects have gone, and the
// table lets the record go only then.
TEST(StoreFetchRows, TargetsNamedByManyRowsHoldOneShareForEachObjectNamingThem) {
    testsupport::TempDir dir;
    auto stack = openStack((dir / "shares.sqlite").string());
    ASSERT_TRUE(stack.main);
    // How many documents name each folder: once, twice, three times, a
    // batch's worth and more.
    const std::vector<int> named = {1, 2, 3, 64, 300};
    std::vector<std::int64_t> folderRows;
    {
        std::vector<Folder*> folders;
        for (std::size_t f = 0; f < named.size(); ++f) {
            auto* folder = stack.main->insertNewObject<Folder>("Folder");
            folder->setName("folder" + std::to_string(f));
            folders.push_back(folder);
        }
        int size = 0;
        for (std::size_t f = 0; f < named.size(); ++f)
            for (int i = 0; i < named[f]; ++i) {
                auto* d = stack.main->insertNewObject<Doc>("Doc");
                d->setName("doc" + std::to_string(size));
                d->setSize(size++);
                d->setFolder(folders[f]);
            }
        ASSERT_TRUE(stack.main->save().ok());
        for (auto* f : folders) folderRows.push_back(f->objectID().primaryKey());
        stack.main->reset();
    }
    const auto* folderEntity = stack.coordinator->managedObjectModel().entityNamed("Folder");
    std::vector<ObjectID> ids;
    std::vector<std::uint32_t> before;
    for (auto pk : folderRows) {
        ids.push_back(stack.main->engine()->idForRow(folderEntity, pk));
        before.push_back(ids.back().shareCount());
    }
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        {
            auto ctx = ManagedObjectContext::make(ManagedObjectContext::ConcurrencyType::MainQueue);
            ctx->setPersistentStoreCoordinator(stack.coordinator);
            // Twice in one context: the second fetch finds its objects held.
            for (int fetch = 0; fetch < 2; ++fetch) {
                auto docs = ctx->fetchObjectsForEntityNameWithPredicate("Doc", "size >= %@", {0});
                ASSERT_TRUE(docs.ok());
                ASSERT_EQ(docs->size(), 370u);
                for (std::size_t f = 0; f < named.size(); ++f)
                    EXPECT_EQ(ids[f].shareCount(), before[f] + std::uint32_t(named[f])) << f;
                for (auto* d : *docs) {
                    auto target = d->valueForKey("folder").asObjectID();
                    ASSERT_TRUE(target);
                    EXPECT_NE(std::find(ids.begin(), ids.end(), target), ids.end());
                }
            }
        }
        for (std::size_t f = 0; f < named.size(); ++f) EXPECT_EQ(ids[f].shareCount(), before[f]) << f;
    }
}

// The first fetch into a context that holds nothing, whatever order its rows
// come in (their numbers rising, falling, or a row met twice): its objects
// are the context's own as any other, one per row, found by ID, fetched
// again as they are, awoken once, changed by a child's save, deleted,
// refreshed and let go by a reset as objects registered one by one are.
TEST_F(FetchRowsTest, AFreshContextsFirstFetchHoldsItsObjectsAsAnyOther) {
    struct Case {
        const char* what;
        const char* format;
        store::Value argument;
        bool descending;
        std::size_t rows;
    };
    const std::vector<Case> cases = {
        {"rising", "size < %@", store::Value(100), false, 11},
        {"falling", "size < %@", store::Value(100), true, 11},
        {"a list with a key twice", "size IN %@", store::Value(store::Value::Array{3, 1, 3, 8, 50}), false, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // A document this case deletes.
            auto writer = fresh();
            auto* extra = writer->insertNewObject<Doc>("Doc");
            extra->setName(std::string("extra"));
            extra->setSize(50);
            ASSERT_TRUE(writer->save().ok());
        }
        auto ctx = fresh();
        Doc::recordHooks = true;
        Doc::hookLog.clear();
        store::FetchRequest request("Doc");
        ASSERT_TRUE(request.setPredicateWithFormat(c.format, {c.argument}).ok());
        if (c.descending) request.setSortDescriptors({store::SortDescriptor("size", false)});
        auto got = ctx->executeFetchRequest(request);
        Doc::recordHooks = false;
        ASSERT_TRUE(got.ok());
        std::set<store::ManagedObject*> distinct(got->begin(), got->end());
        ASSERT_EQ(distinct.size(), c.rows);
        EXPECT_EQ(Doc::hookLog.size(), c.rows);
        for (std::size_t i = 1; c.descending && i < got->size(); ++i)
            EXPECT_GT((*got)[i - 1]->get<std::int64_t>("size"), (*got)[i]->get<std::int64_t>("size"));
        EXPECT_EQ(ctx->registeredObjectCount(), c.rows);

        // Before anything looks one up: another context's save, merged,
        // reaches the object of its row.
        auto* merged = got->front();
        {
            auto other = fresh();
            store::ContextDidSaveNotification saved;
            auto token = other->observeDidSave([&](const store::ContextDidSaveNotification& n) { saved = n; });
            auto theirs = other->existingObjectWithID(merged->objectID());
            ASSERT_TRUE(theirs.ok());
            (*theirs)->set("state", store::Value("merged"));
            ASSERT_TRUE(other->save().ok());
            ctx->mergeChangesFromContextDidSave(saved);
        }
        EXPECT_EQ(merged->get<std::string>("state"), "merged");

        Doc* extra = nullptr;
        for (auto* o : *got) {
            EXPECT_EQ(ctx->objectRegisteredForID(o->objectID()), o);
            auto found = ctx->existingObjectWithID(o->objectID());
            ASSERT_TRUE(found.ok());
            EXPECT_EQ(*found, o);
            if (o->get<std::string>("name") == "extra") extra = dynamic_cast<Doc*>(o);
        }
        ASSERT_TRUE(extra);
        // Fetched again, with more rows: the same objects, the others new.
        auto again = docs(*ctx, 100);
        ASSERT_EQ(again.size(), 11u);
        for (auto* o : *got) EXPECT_EQ(std::count(again.begin(), again.end(), o), 1);
        EXPECT_EQ(ctx->registeredObjectCount(), 11u);

        // A child's save lands in the parent's objects.
        auto* first = dynamic_cast<Doc*>(got->front() == extra ? got->back() : got->front());
        const auto firstName = *first->name();
        auto kid = ManagedObjectContext::make(ManagedObjectContext::ConcurrencyType::MainQueue);
        kid->setParentContext(ctx);
        auto inKid = kid->existingObjectWithID(first->objectID());
        ASSERT_TRUE(inKid.ok());
        dynamic_cast<Doc*>(*inKid)->setName(std::string("renamed"));
        ASSERT_TRUE(kid->save().ok());
        EXPECT_EQ(first->name(), "renamed");
        EXPECT_EQ(ctx->objectRegisteredForID(first->objectID()), first);

        // Deleted and saved: gone from the context and the file, the others stay.
        const auto extraID = extra->objectID();
        ASSERT_TRUE(ctx->deleteObject(extra).ok());
        ASSERT_TRUE(ctx->save().ok());
        EXPECT_EQ(ctx->objectRegisteredForID(extraID), nullptr);
        EXPECT_EQ(ctx->registeredObjectCount(), 10u);
        EXPECT_FALSE(fresh()->existingObjectWithID(extraID).ok());

        // Refreshed from the file: the saved name is read back.
        ctx->refreshObject(first, false);
        EXPECT_EQ(first->name(), "renamed");
        first->setName(firstName);
        ASSERT_TRUE(ctx->save().ok());

        // Let go by a reset: still readable, no longer the context's.
        ctx->reset();
        EXPECT_EQ(ctx->registeredObjectCount(), 0u);
        EXPECT_EQ(first->managedObjectContext(), nullptr);
        EXPECT_EQ(first->name(), firstName);
        EXPECT_EQ(ctx->objectRegisteredForID(first->objectID()), nullptr);
    }
}

// Objects of entities without a class, fetched into a fresh context, read
// their rows, are found by ID and are let go in batches as any other.
TEST_F(FetchRowsTest, PlainObjectsOfAFreshContextAreFoundAndLetGo) {
    {
        auto writer = fresh();
        for (int i = 0; i < 300; ++i) {
            auto* v = writer->insertNewObjectForEntityForName("Version");
            v->set("number", i);
            v->set("hash", "h" + std::to_string(i));
        }
        ASSERT_TRUE(writer->save().ok());
    }
    auto ctx = fresh();
    auto versions = ctx->fetchObjectsForEntityNameWithPredicate("Version", "number >= %@", {100});
    ASSERT_TRUE(versions.ok());
    ASSERT_EQ(versions->size(), 200u);
    std::set<std::int64_t> numbers;
    for (auto* v : *versions) {
        const auto n = v->get<std::int64_t>("number");
        ASSERT_TRUE(n);
        numbers.insert(*n);
        EXPECT_EQ(v->get<std::string>("hash"), "h" + std::to_string(*n));
        EXPECT_EQ(v->managedObjectContext(), ctx.get());
    }
    EXPECT_EQ(numbers.size(), 200u);
    const auto kept = (*versions)[17];
    auto released = ctx->releaseSavedObjects([kept](const store::ManagedObject& o) { return &o == kept; });
    EXPECT_EQ(released, 199u);
    EXPECT_EQ(ctx->registeredObjectCount(), 1u);
    EXPECT_EQ(ctx->objectRegisteredForID(kept->objectID()), kept);
    auto again = ctx->fetchObjectsForEntityNameWithPredicate("Version", "number >= %@", {100});
    ASSERT_TRUE(again.ok());
    ASSERT_EQ(again->size(), 200u);
    EXPECT_EQ(std::count(again->begin(), again->end(), kept), 1);
    EXPECT_EQ(ctx->registeredObjectCount(), 200u);
}

// A child on its own queue saves into a parent whose objects came from its
// first fetch while the parent's thread reads them and looks them up: every
// read sees the value as inserted or as some save wrote it, the objects stay the parent's, and the
// last save's values are there when the child is done.
TEST_F(FetchRowsTest, AChildsSavesLandInAFreshContextsObjectsWhileTheyAreRead) {
    auto parent = fresh();
    auto got = parent->fetchObjectsForEntityNameWithPredicate("Doc", "size < %@", {100});
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(got->size(), 10u);
    auto kid = ManagedObjectContext::make(ManagedObjectContext::ConcurrencyType::PrivateQueue);
    kid->setParentContext(parent);
    std::vector<ObjectID> ids;
    for (auto* o : *got) ids.push_back(o->objectID());
    constexpr int kSaves = 30;
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::thread writer([&] {
        for (int round = 1; round <= kSaves; ++round)
            kid->performAndWait([&] {
                for (auto& id : ids) {
                    auto o = kid->existingObjectWithID(id);
                    if (!o) {
                        ++failures;
                        continue;
                    }
                    (*o)->set("state", store::Value("round " + std::to_string(round)));
                }
                if (!kid->save().ok()) ++failures;
            });
        done = true;
    });
    int reads = 0;
    while (!done || reads == 0) {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            auto* o = (*got)[i];
            EXPECT_EQ(parent->objectRegisteredForID(ids[i]), o);
            // As inserted ("new"), or as a save left it.
            const auto state = o->get<std::string>("state").value_or("?");
            EXPECT_TRUE(state == "new" || state.rfind("round ", 0) == 0) << state;
            EXPECT_EQ(o->managedObjectContext(), parent.get());
        }
        ++reads;
    }
    writer.join();
    EXPECT_EQ(failures, 0);
    for (auto* o : *got) EXPECT_EQ(o->get<std::string>("state"), "round " + std::to_string(kSaves));
    EXPECT_EQ(parent->registeredObjectCount(), 10u);
}

// Plain objects hold their to-one targets in their own blocks: a target set,
// saved, rolled back, written by a child, read again by a refresh and kept
// through a reset is the one each step left, here and in the file.
TEST_F(FetchRowsTest, APlainObjectsToOneFollowsEveryChangeOfIt) {
    std::vector<ObjectID> docIDs;
    for (auto* d : docs(*stack.main, 100)) docIDs.push_back(d->objectID());
    ASSERT_EQ(docIDs.size(), 10u);
    {
        auto writer = fresh();
        for (int i = 0; i < 4; ++i) {
            auto* v = writer->insertNewObjectForEntityForName("Version");
            v->set("number", i);
            auto d = writer->existingObjectWithID(docIDs[std::size_t(i)]);
            ASSERT_TRUE(d.ok());
            v->setToOne("doc", *d);
        }
        ASSERT_TRUE(writer->save().ok());
    }
    auto versions = [](ManagedObjectContext& ctx) {
        std::vector<store::ManagedObject*> out(4);
        auto r = ctx.fetchObjectsForEntityNameWithPredicate("Version", "number < 4");
        EXPECT_TRUE(r.ok() && r->size() == 4u);
        if (r.ok())
            for (auto* v : *r) out[std::size_t(v->get<std::int64_t>("number").value_or(0))] = v;
        return out;
    };
    auto docOf = [](const store::ManagedObject* v) { return v->valueForKey("doc").asObjectID(); };
    auto ctx = fresh();
    auto v = versions(*ctx);
    for (std::size_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(v[i]);
        EXPECT_EQ(docOf(v[i]), docIDs[i]);
        ASSERT_TRUE(v[i]->toOne("doc"));
        EXPECT_EQ(v[i]->toOne("doc")->get<std::string>("name"), "doc" + std::to_string(i));
    }

    // Set and rolled back; set to none and saved.
    auto doc5 = ctx->existingObjectWithID(docIDs[5]);
    ASSERT_TRUE(doc5.ok());
    v[0]->setToOne("doc", *doc5);
    EXPECT_EQ(docOf(v[0]), docIDs[5]);
    ctx->rollback();
    EXPECT_EQ(docOf(v[0]), docIDs[0]);
    v[1]->setToOne("doc", nullptr);
    ASSERT_TRUE(ctx->save().ok());
    EXPECT_TRUE(docOf(v[1]).isNull());
    EXPECT_TRUE(v[1]->committedValues().at("doc").asObjectID().isNull());

    // A child's save lands in the parent's object.
    auto child = ManagedObjectContext::make(ManagedObjectContext::ConcurrencyType::MainQueue);
    child->setParentContext(ctx);
    auto inChild = child->existingObjectWithID(v[2]->objectID());
    auto doc7 = child->existingObjectWithID(docIDs[7]);
    ASSERT_TRUE(inChild.ok() && doc7.ok());
    (*inChild)->setToOne("doc", *doc7);
    ASSERT_TRUE(child->save().ok());
    EXPECT_EQ(ctx->objectRegisteredForID(v[2]->objectID()), v[2]);
    EXPECT_EQ(docOf(v[2]), docIDs[7]);
    ASSERT_TRUE(ctx->save().ok());

    // Written by another context, read again by a refresh.
    {
        auto other = fresh();
        auto w = versions(*other);
        ASSERT_TRUE(w[3]);
        auto doc9 = other->existingObjectWithID(docIDs[9]);
        ASSERT_TRUE(doc9.ok());
        w[3]->setToOne("doc", *doc9);
        ASSERT_TRUE(other->save().ok());
    }
    EXPECT_EQ(docOf(v[3]), docIDs[3]);
    ctx->refreshObject(v[3], false);
    EXPECT_EQ(docOf(v[3]), docIDs[9]);

    // What the file holds now, in a fresh context; and the objects let go
    // by a reset still name their targets.
    auto check = fresh();
    auto c = versions(*check);
    const std::vector<ObjectID> expected{docIDs[0], ObjectID(), docIDs[7], docIDs[9]};
    for (std::size_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(c[i]);
        EXPECT_EQ(docOf(c[i]), expected[i]) << i;
    }
    child.reset();
    ctx->reset();
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(docOf(v[i]), expected[i]) << i;
}

// A fetch makes plain objects in line while its list of objects and the
// context's memory have room, and the whole way where they run out, for
// entities with to-manys, and in a context that held something: the same
// objects and values either way. At the context's end each object lets go
// of exactly the shares its ID and its targets' IDs took, whether it was
// only read (let go without a destructor call) or written, given another
// target, or had its to-many read.
TEST_F(FetchRowsTest, PlainObjectsMadeEitherWayHoldAndLetGoOfExactlyTheirShares) {
    // Past the list's first blocks and the arena's first chunks.
    constexpr int kLocks = 300, kTags = 70;
    std::vector<ObjectID> folderIDs, docIDs, lockIDs(kLocks), tagIDs(kTags);
    const auto held = docs(*stack.main, 100);
    ASSERT_EQ(held.size(), 10u);
    for (auto* d : held) docIDs.push_back(d->objectID());
    // Document i is in folder i % 3.
    for (std::size_t f = 0; f < 3; ++f) {
        ASSERT_TRUE(held[f]->toOne("folder"));
        folderIDs.push_back(held[f]->toOne("folder")->objectID());
    }
    {
        auto writer = fresh();
        std::vector<store::ManagedObject*> locks, tags;
        for (int i = 0; i < kLocks; ++i) {
            auto* lock = writer->insertNewObjectForEntityForName("Lock");
            lock->set("owner", "owner" + std::to_string(i));
            auto folder = writer->existingObjectWithID(folderIDs[std::size_t(i % 3)]);
            ASSERT_TRUE(folder.ok());
            lock->setToOne("folder", *folder);
            locks.push_back(lock);
        }
        for (int i = 0; i < kTags; ++i) {
            auto* tag = writer->insertNewObjectForEntityForName("Tag");
            tag->set("label", "tag" + std::to_string(i));
            for (int d : {i % 10, (i + 1) % 10}) {
                auto doc = writer->existingObjectWithID(docIDs[std::size_t(d)]);
                ASSERT_TRUE(doc.ok());
                tag->addToMany("docs", *doc);
            }
            tags.push_back(tag);
        }
        ASSERT_TRUE(writer->save().ok());
        auto* engine = stack.main->engine();
        const auto& model = stack.coordinator->managedObjectModel();
        for (int i = 0; i < kLocks; ++i)
            lockIDs[std::size_t(i)] = engine->idForRow(model.entityNamed("Lock"), locks[std::size_t(i)]->objectID().primaryKey());
        for (int i = 0; i < kTags; ++i)
            tagIDs[std::size_t(i)] = engine->idForRow(model.entityNamed("Tag"), tags[std::size_t(i)]->objectID().primaryKey());
    }
    auto shares = [&] {
        std::vector<std::uint32_t> out;
        for (const auto* ids : {&folderIDs, &docIDs, &lockIDs, &tagIDs})
            for (const auto& id : *ids) out.push_back(id.shareCount());
        return out;
    };
    const auto before = shares();
    for (bool heldOne : {false, true}) {
        SCOPED_TRACE(heldOne ? "a context that held a lock" : "a fresh context");
        {
            auto ctx = fresh();
            store::ManagedObject* first = nullptr;
            if (heldOne) {
                auto one = ctx->fetchObjectsForEntityNameWithPredicate("Lock", "owner == %@", {"owner7"});
                ASSERT_TRUE(one.ok() && one->size() == 1u);
                first = one->front();
            }
            auto locks = ctx->executeFetchRequest(store::FetchRequest("Lock"));
            ASSERT_TRUE(locks.ok());
            ASSERT_EQ(locks->size(), std::size_t(kLocks));
            std::vector<store::ManagedObject*> byNumber(kLocks);
            for (auto* lock : *locks) {
                const auto owner = lock->get<std::string>("owner").value_or("?");
                ASSERT_EQ(owner.rfind("owner", 0), 0u) << owner;
                const int i = std::stoi(owner.substr(5));
                ASSERT_TRUE(i >= 0 && i < kLocks) << owner;
                EXPECT_FALSE(byNumber[std::size_t(i)]) << owner;
                byNumber[std::size_t(i)] = lock;
                EXPECT_EQ(lock->objectID(), lockIDs[std::size_t(i)]) << owner;
                EXPECT_EQ(lock->valueForKey("folder").asObjectID(), folderIDs[std::size_t(i % 3)]) << owner;
                EXPECT_EQ(lock->managedObjectContext(), ctx.get());
                EXPECT_EQ(ctx->objectRegisteredForID(lock->objectID()), lock);
            }
            if (heldOne) {
                EXPECT_EQ(byNumber[7], first);
            }
            // Each fetched lock's ID and its folder's took one share per object.
            auto now = shares();
            for (std::size_t f = 0; f < folderIDs.size(); ++f) EXPECT_EQ(now[f], before[f] + kLocks / 3) << f;
            for (std::size_t i = 0; i < lockIDs.size(); ++i) {
                const std::size_t at = folderIDs.size() + docIDs.size() + i;
                EXPECT_EQ(now[at], before[at] + 1) << i;
            }

            auto tags = ctx->executeFetchRequest(store::FetchRequest("Tag"));
            ASSERT_TRUE(tags.ok());
            ASSERT_EQ(tags->size(), std::size_t(kTags));
            for (std::size_t t = 0; t < tags->size(); t += 2) EXPECT_EQ((*tags)[t]->countOf("docs"), 2u);

            // Objects that now hold more than their row and IDs.
            byNumber[10]->set("owner", "renamed");
            auto otherFolder = ctx->existingObjectWithID(folderIDs[2]);
            ASSERT_TRUE(otherFolder.ok());
            byNumber[11]->setToOne("folder", *otherFolder);
            EXPECT_EQ(byNumber[10]->get<std::string>("owner"), "renamed");
            EXPECT_EQ(byNumber[11]->valueForKey("folder").asObjectID(), folderIDs[2]);
        }
        EXPECT_EQ(shares(), before);
    }
}
