#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <random>
#include <vector>

#include "store/ObjectTable.h"

namespace {

using store::ObjectTable;
using store::RegisteredObjects;

// Keys as the engine makes them: records side by side, so that neighbours
// in memory are neighbours in the table's hash too. An object stands for
// its record here (never looked at: any distinct address serves).
struct Keys {
    std::vector<store::ObjectID::Record> records;
    explicit Keys(std::size_t n) : records(n) {}
    ObjectTable::Key key(std::size_t i) const { return &records[i]; }
    store::ManagedObject* object(std::size_t i) {
        return reinterpret_cast<store::ManagedObject*>(&records[i]);
    }
    static ObjectTable::Key keyOf(const store::ManagedObject* o) {
        return reinterpret_cast<const store::ObjectID::Record*>(o);
    }
};

// Every key keeps its place through inserts and removals in any order
// (a removal moves later entries of a run up: a wrong move would lose one),
// as a map doing the same has it.
TEST(StoreObjectTable, EveryKeyKeepsItsPlaceThroughInsertsAndRemovalsInAnyOrder) {
    Keys keys(3000);
    ObjectTable table;
    std::map<ObjectTable::Key, std::size_t> expected;
    std::mt19937 random(42);
    for (int round = 0; round < 6; ++round) {
        for (int step = 0; step < 2000; ++step) {
            const std::size_t i = random() % keys.records.size();
            if (random() % 3 != 0) {
                const std::size_t at = random();
                auto [held, added] = table.insert(keys.key(i), at);
                auto [it, fresh] = expected.emplace(keys.key(i), at);
                EXPECT_EQ(added, fresh);
                EXPECT_EQ(held, it->second);
            } else {
                auto it = expected.find(keys.key(i));
                EXPECT_EQ(table.erase(keys.key(i)), it == expected.end() ? ObjectTable::kNone : it->second);
                if (it != expected.end()) expected.erase(it);
            }
        }
        ASSERT_EQ(table.size(), expected.size());
        for (std::size_t i = 0; i < keys.records.size(); ++i) {
            auto it = expected.find(keys.key(i));
            ASSERT_EQ(table.find(keys.key(i)), it == expected.end() ? ObjectTable::kNone : it->second) << i;
        }
    }
    for (std::size_t i = 0; i < keys.records.size(); ++i) table.erase(keys.key(i));
    EXPECT_TRUE(table.empty());
    table.clear();
    EXPECT_EQ(table.find(keys.key(3)), ObjectTable::kNone);
    EXPECT_TRUE(table.insert(keys.key(3), 9).second);
    EXPECT_EQ(table.find(keys.key(3)), 9u);
    EXPECT_EQ(table.find(nullptr), ObjectTable::kNone);
}

// Objects appended as a fetch's distinct objects and objects put in one by
// one are found alike, whichever comes first, through removals that move
// the last object into the gap; walks see each object once.
TEST(StoreObjectTable, AppendedObjectsAreFoundAsObjectsPutInOneByOne) {
    Keys keys(1000);
    RegisteredObjects objects(&Keys::keyOf);
    std::vector<store::ManagedObject*> fetched;
    for (std::size_t i = 0; i < 400; ++i) fetched.push_back(keys.object(i));
    objects.adoptDistinct(fetched.data(), fetched.size());
    EXPECT_EQ(objects.size(), 400u);
    std::size_t walked = 0;
    objects.forEach([&](store::ManagedObject* o) { EXPECT_EQ(o, keys.object(walked++)); });
    EXPECT_EQ(walked, 400u);

    // A look-up takes them in; one put in later is found too, and a record
    // held already keeps its first object.
    EXPECT_EQ(objects.find(keys.key(399)), keys.object(399));
    EXPECT_TRUE(objects.insert(keys.key(500), keys.object(500)).second);
    auto [held, added] = objects.insert(keys.key(7), keys.object(8));
    EXPECT_FALSE(added);
    EXPECT_EQ(held, keys.object(7));

    // Removed from the front, the middle and the end.
    std::map<ObjectTable::Key, store::ManagedObject*> expected;
    for (std::size_t i = 0; i < 400; ++i) expected[keys.key(i)] = keys.object(i);
    expected[keys.key(500)] = keys.object(500);
    for (std::size_t i : {0u, 200u, 500u, 399u, 1u, 300u}) {
        EXPECT_EQ(objects.erase(keys.key(i)), keys.object(i));
        expected.erase(keys.key(i));
        EXPECT_EQ(objects.erase(keys.key(i)), nullptr);
    }
    // Appended again after the removals, then found with the others.
    std::vector<store::ManagedObject*> more;
    for (std::size_t i = 600; i < 700; ++i) {
        more.push_back(keys.object(i));
        expected[keys.key(i)] = keys.object(i);
    }
    objects.adoptDistinct(more.data(), more.size());
    ASSERT_EQ(objects.size(), expected.size());
    for (std::size_t i = 0; i < keys.records.size(); ++i) {
        auto it = expected.find(keys.key(i));
        EXPECT_EQ(objects.find(keys.key(i)), it == expected.end() ? nullptr : it->second) << i;
    }
    std::map<store::ManagedObject*, int> seen;
    objects.forEach([&](store::ManagedObject* o) { ++seen[o]; });
    EXPECT_EQ(seen.size(), expected.size());
    for (auto& [o, n] : seen) EXPECT_EQ(n, 1);

    objects.clear();
    EXPECT_TRUE(objects.empty());
    EXPECT_EQ(objects.find(keys.key(650)), nullptr);
}

} // namespace
