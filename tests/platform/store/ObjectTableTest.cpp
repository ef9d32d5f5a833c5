#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <random>
#include <vector>

#include "store/ObjectTable.h"

namespace {

using store::ObjectTable;

// Keys as the engine makes them: records side by side in slabs, so that
// neighbours in memory are neighbours in the table's hash too. The objects
// are never looked at: any distinct address serves.
struct Keys {
    std::vector<store::ObjectID::Record> records;
    std::vector<char> objects;
    explicit Keys(std::size_t n) : records(n), objects(n) {}
    ObjectTable::Key key(std::size_t i) const { return &records[i]; }
    store::ManagedObject* object(std::size_t i) { return reinterpret_cast<store::ManagedObject*>(&objects[i]); }
};

// Every entry stays findable through inserts and removals in any order
// (removals move later entries of a run up: a wrong move would lose one),
// and the table agrees with a map doing the same.
TEST(StoreObjectTable, EveryEntryIsFoundThroughInsertsAndRemovalsInAnyOrder) {
    Keys keys(3000);
    ObjectTable table;
    std::map<ObjectTable::Key, store::ManagedObject*> expected;
    std::mt19937 random(42);
    auto agree = [&] {
        ASSERT_EQ(table.size(), expected.size());
        for (std::size_t i = 0; i < keys.records.size(); ++i) {
            auto it = expected.find(keys.key(i));
            ASSERT_EQ(table.find(keys.key(i)), it == expected.end() ? nullptr : it->second) << "key " << i;
        }
        std::size_t walked = 0;
        for (auto* o : table) {
            ++walked;
            ASSERT_NE(o, nullptr);
        }
        ASSERT_EQ(walked, expected.size());
    };
    for (int round = 0; round < 6; ++round) {
        for (int step = 0; step < 2000; ++step) {
            const std::size_t i = random() % keys.records.size();
            if (random() % 3 != 0) {
                auto [held, added] = table.insert(keys.key(i), keys.object(i));
                EXPECT_EQ(held, keys.object(i));
                EXPECT_EQ(added, expected.emplace(keys.key(i), keys.object(i)).second);
            } else {
                EXPECT_EQ(table.erase(keys.key(i)), expected.count(keys.key(i)) ? keys.object(i) : nullptr);
                expected.erase(keys.key(i));
            }
        }
        agree();
    }
    // A key held already keeps its first object.
    table.insert(keys.key(7), keys.object(7));
    auto [held, added] = table.insert(keys.key(7), keys.object(8));
    EXPECT_FALSE(added);
    EXPECT_EQ(held, keys.object(7));

    // Emptied one by one, then cleared and used again.
    for (std::size_t i = 0; i < keys.records.size(); ++i) table.erase(keys.key(i));
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(table.begin(), table.end());
    table.reserve(100);
    for (std::size_t i = 0; i < 100; ++i) EXPECT_TRUE(table.insert(keys.key(i), keys.object(i)).second);
    table.clear();
    EXPECT_EQ(table.size(), 0u);
    EXPECT_EQ(table.find(keys.key(3)), nullptr);
    EXPECT_TRUE(table.insert(keys.key(3), keys.object(3)).second);
    EXPECT_EQ(table.find(keys.key(3)), keys.object(3));
    EXPECT_EQ(table.find(nullptr), nullptr);
}

} // namespace
