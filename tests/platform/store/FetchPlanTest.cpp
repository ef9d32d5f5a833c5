// Which index SQLite takes for a fetch from a table that several entities
// share (Folder and Doc under Node): a fetch by an indexed key must find its
// rows through that key's index, not read every row of the entity through
// the entity column's index and test each one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "TestModel.h"
#include "store/StoreEngine.h"
#include "support/TempDir.h"

using namespace storetest;
using store::FetchRequest;
using store::Value;

namespace {

constexpr int kDocs = 3000;
constexpr int kFolders = 50;

std::string docName(int i) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "d%05d", i);
    return buffer;
}

class FetchPlanTest : public ::testing::Test {
protected:
    void SetUp() override {
        stack = openStack((dir / "plan.sqlite").string());
        ASSERT_TRUE(stack.main);
        auto& ctx = *stack.main;
        for (int i = 0; i < kFolders; ++i) {
            auto* f = ctx.insertNewObject<Folder>("Folder");
            f->setName("f" + std::to_string(i));
            folders.push_back(f);
        }
        for (int i = 0; i < kDocs; ++i) {
            auto* d = ctx.insertNewObject<Doc>("Doc");
            d->setName(docName(i));
            d->setSize(i);
            d->setFolder(folders[std::size_t(i % kFolders)]);
        }
        ASSERT_TRUE(ctx.save().ok());
    }

    // The plan's steps joined, and the rows the same fetch gives.
    std::string plan(const std::string& entity, const store::Predicate& predicate) {
        const auto* e = stack.coordinator->managedObjectModel().entityNamed(entity);
        auto steps = stack.coordinator->engine().fetchPlanForTesting(e, &predicate, true);
        EXPECT_TRUE(steps.ok());
        std::string out;
        if (steps.ok())
            for (const auto& s : *steps) out += s + "; ";
        return out;
    }
    std::size_t fetched(const std::string& entity, const store::Predicate& predicate) {
        FetchRequest r(entity);
        r.setPredicate(predicate);
        auto rows = stack.main->executeFetchRequest(r);
        EXPECT_TRUE(rows.ok());
        auto n = stack.main->countForFetchRequest(r);
        EXPECT_TRUE(n.ok());
        EXPECT_EQ(rows.ok() ? rows->size() : 0, n.ok() ? *n : 0);
        return rows.ok() ? rows->size() : 0;
    }

    testsupport::TempDir dir;
    Stack stack;
    std::vector<Folder*> folders;
};

TEST_F(FetchPlanTest, KeysOfAnIndexedAttributeAreFoundThroughItsIndex) {
    Value::Array names;
    for (int i = 0; i < 1000; ++i) names.emplace_back(docName(i * 3));
    auto someDoc = stack.main->fetchObjectsForEntityNameWithPredicate("Doc", "name == %@", {docName(7)});
    ASSERT_TRUE(someDoc.ok());
    ASSERT_EQ(someDoc->size(), 1u);
    struct Case {
        const char* format;
        std::vector<Value> args;
        const char* index; // the column the plan searches by
        std::size_t rows;
    };
    const std::vector<Case> cases = {
        {"name IN %@", {Value(names)}, "(name=?)", 1000},
        {"name == %@", {docName(12)}, "(name=?)", 1},
        {"name >= %@ AND name < %@", {docName(100), docName(600)}, "(name>? AND name<?)", 500},
        {"size > 10 AND name IN %@", {Value(names)}, "(name=?)", 996},
        {"name IN %@ OR name == %@", {Value(Value::Array{docName(1), docName(2)}), docName(9)}, "(name=?)", 3},
        {"folder == %@", {Value(folders[3])}, "(folder=?)", kDocs / kFolders},
        // Through the to-one: the folder found first, its documents by their key to it.
        {"folder.name == %@", {"f4"}, "(folder=?)", kDocs / kFolders},
        {"SELF IN %@",
         {Value(Value::Array{Value(static_cast<const store::ManagedObject*>((*someDoc)[0]))})},
         "(rowid=?)",
         1},
        // The folders' own rows in the same table are not taken for documents.
        {"name IN %@", {Value(Value::Array{docName(5), "f5"})}, "(name=?)", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        auto predicate = store::Predicate::withFormat(c.format, c.args);
        ASSERT_TRUE(predicate.ok());
        const auto steps = plan("Doc", *predicate);
        EXPECT_NE(steps.find(c.index), std::string::npos) << steps;
        EXPECT_EQ(steps.find("Z_ENT"), std::string::npos) << steps;
        EXPECT_EQ(fetched("Doc", *predicate), c.rows);
    }
}

TEST_F(FetchPlanTest, WithoutAnIndexedKeyTheEntityColumnStillNarrowsTheRows) {
    // None of these can be answered from the name's index: the entity's own
    // index is the only one left, and the folders are far fewer than the rows.
    struct Case {
        const char* format;
        std::vector<Value> args;
        std::size_t rows;
    };
    const std::vector<Case> cases = {
        {"name BEGINSWITH %@", {"f1"}, 11},
        {"name ==[c] %@", {"F7"}, 1},
        {"name IN %@", {Value(Value::Array{"f2", Value()})}, 1},
        {"name == %@ OR title == %@", {"f3", "none"}, 1},
        {"NOT (name IN %@)", {Value(Value::Array{"f4"})}, kFolders - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        auto predicate = store::Predicate::withFormat(c.format, c.args);
        ASSERT_TRUE(predicate.ok());
        const auto steps = plan("Folder", *predicate);
        EXPECT_NE(steps.find("Z_ENT"), std::string::npos) << steps;
        EXPECT_EQ(fetched("Folder", *predicate), c.rows);
    }
}

TEST_F(FetchPlanTest, AListLongerThanSQLitesLimitOnParametersIsFetched) {
    // SQLite takes at most 32,766 bound parameters; a library of 100,000
    // documents lists more keys than that.
    Value::Array names;
    for (int i = 0; i < 100000; ++i) names.emplace_back(docName(i));
    // Texts that need escaping reach the store as they are.
    names.emplace_back("quote\" back\\slash\ttab");
    auto* odd = stack.main->insertNewObject<Doc>("Doc");
    odd->setName("quote\" back\\slash\ttab");
    odd->setSize(-1);
    ASSERT_TRUE(stack.main->save().ok());
    auto predicate = store::Predicate::withFormat("name IN %@", {Value(names)});
    ASSERT_TRUE(predicate.ok());
    EXPECT_EQ(fetched("Doc", *predicate), std::size_t(kDocs + 1));
    EXPECT_NE(plan("Doc", *predicate).find("(name=?)"), std::string::npos);
    Value::Array sizes;
    for (int i = -1; i < 100000; i += 2) sizes.emplace_back(std::int64_t(i));
    auto bySize = store::Predicate::withFormat("size IN %@", {Value(sizes)});
    ASSERT_TRUE(bySize.ok());
    EXPECT_EQ(fetched("Doc", *bySize), std::size_t(kDocs / 2 + 1));
    // Folded texts, compared one by one (no index serves them), in capitals.
    Value::Array capitals;
    for (int i = 0; i < 20; ++i) capitals.emplace_back("D" + docName(i).substr(1));
    auto folded = store::Predicate::withFormat("name IN[c] %@", {Value(capitals)});
    ASSERT_TRUE(folded.ok());
    EXPECT_EQ(fetched("Doc", *folded), 20u);
}

// A fetch by a list of keys of an indexed column reads the list first and
// finds each key's rows through the index, without SQLite's copy of the list:
// each row comes once, in the order of its key (then of its row), whatever
// the list's order, repeats and mix of integers, reals and flags; lists that
// cannot lead (a none in them, under NOT, beside another index) keep the rows
// they kept.
TEST(FetchPlanLists, AListOfKeysLeadsTheFetchAndGivesEachRowOnceInKeyOrder) {
    using store::AttributeType;
    auto model = std::make_shared<store::ManagedObjectModel>("1");
    model->addEntity(store::EntityDescription("Owner").attribute("title", AttributeType::String)
                         .toMany("entries", "Entry", "owner"));
    model->addEntity(store::EntityDescription("Entry")
                         .abstract()
                         .attribute("key", AttributeType::Int64)
                         .indexed("key")
                         .attribute("label", AttributeType::String)
                         .indexed("label")
                         .attribute("size", AttributeType::Int64)
                         .toOne("owner", "Owner", "entries"));
    model->addEntity(store::EntityDescription("Item", "Entry"));
    model->addEntity(store::EntityDescription("Note", "Entry"));
    ASSERT_TRUE(model->finish().ok());
    testsupport::TempDir dir;
    auto stack = openStack((dir / "leading.sqlite").string(), model);
    ASSERT_TRUE(stack.main);
    auto& ctx = *stack.main;
    auto* even = ctx.insertNewObjectForEntityForName("Owner");
    auto* odd = ctx.insertNewObjectForEntityForName("Owner");
    std::vector<store::ManagedObject*> items;
    for (int i = 0; i < 20; ++i) {
        auto* o = ctx.insertNewObjectForEntityForName("Item");
        o->set("key", i);
        o->set("label", "l" + std::to_string(i));
        o->set("size", std::int64_t(i) * 10);
        o->setToOne("owner", i % 2 ? odd : even);
        items.push_back(o);
    }
    // A second row of key 5, after the others, and a row without a key.
    auto* again = ctx.insertNewObjectForEntityForName("Item");
    again->set("key", 5);
    again->set("size", std::int64_t(5));
    again->setToOne("owner", odd);
    auto* keyless = ctx.insertNewObjectForEntityForName("Item");
    keyless->set("label", "none");
    // Notes share the keys and the table, and are never items.
    for (int i = 0; i < 10; ++i) ctx.insertNewObjectForEntityForName("Note")->set("key", i);
    ASSERT_TRUE(ctx.save().ok());
    auto* unsavedOwner = ctx.insertNewObjectForEntityForName("Owner");

    const double notANumber = std::nan("");
    struct Case {
        const char* format;
        std::vector<Value> args;
        bool leads;
        std::vector<std::int64_t> keys; // in row order when the list leads; -1: no key
    };
    const std::vector<Case> cases = {
        {"key IN %@", {Value(Value::Array{7})}, true, {7}},
        {"key IN %@", {Value(Value::Array{9, 3, 3, 5, 9})}, true, {3, 5, 5, 9}},
        {"key IN %@", {Value(Value::Array{1, 1.0, true, 2.5, std::int64_t(-4)})}, true, {1}},
        {"key IN %@", {Value(Value::Array{})}, false, {}},
        {"key IN %@", {Value(Value::Array{4, Value()})}, false, {-1, 4}},
        {"key IN %@", {Value(Value::Array{notANumber, 2})}, false, {2}},
        {"NOT (key IN %@)", {Value(Value::Array{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17})}, false,
         {-1, 18, 19}},
        {"key IN %@ AND size > 100", {Value(Value::Array{15, 5, 12})}, true, {12, 15}},
        {"size >= 5 AND key IN %@ AND NOT (label == %@)", {Value(Value::Array{5, 6}), "l6"}, true, {5, 5}},
        {"key IN %@ AND label == %@", {Value(Value::Array{5, 6}), "l6"}, false, {6}},
        {"key IN %@ OR key == 19", {Value(Value::Array{2, 1})}, false, {1, 2, 19}},
        {"label IN %@", {Value(Value::Array{"l3", "l1", "x", "l3"})}, true, {1, 3}},
        {"owner IN %@", {Value(Value::Array{Value(unsavedOwner), Value(even)})}, true,
         {0, 2, 4, 6, 8, 10, 12, 14, 16, 18}},
        {"SELF IN %@", {Value(Value::Array{Value(items[7]), Value(items[3]), Value(items[7])})}, true, {3, 7}},
    };
    const auto* item = stack.coordinator->managedObjectModel().entityNamed("Item");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        auto predicate = store::Predicate::withFormat(c.format, c.args);
        ASSERT_TRUE(predicate.ok());
        FetchRequest request("Item");
        request.setPredicate(*predicate);
        auto rows = ctx.executeFetchRequest(request);
        ASSERT_TRUE(rows.ok()) << rows.error().debugDescription();
        std::vector<std::int64_t> got;
        for (auto* o : *rows) got.push_back(o->get<std::int64_t>("key").value_or(-1));
        auto expected = c.keys;
        if (!c.leads) {
            std::sort(got.begin(), got.end());
            std::sort(expected.begin(), expected.end());
        }
        EXPECT_EQ(got, expected);
        // The same rows in memory, and counted by the store.
        for (auto* o : *rows) EXPECT_TRUE(predicate->evaluate(*o));
        auto count = ctx.countForFetchRequest(request);
        ASSERT_TRUE(count.ok());
        EXPECT_EQ(*count, c.keys.size());
        auto steps = stack.coordinator->engine().fetchPlanForTesting(item, &*predicate, true);
        ASSERT_TRUE(steps.ok());
        std::string joined;
        for (const auto& step : *steps) joined += step + "; ";
        EXPECT_EQ(joined.rfind("SCAN v0 VIRTUAL TABLE", 0) == 0, c.leads) << joined;
        if (c.leads) {
            EXPECT_EQ(joined.find("Z_ENT"), std::string::npos) << joined;
        }
    }
    // A leading list still gives a sort and a window of its rows.
    auto predicate = store::Predicate::withFormat("key IN %@", {Value(Value::Array{3, 12, 5, 8})});
    ASSERT_TRUE(predicate.ok());
    FetchRequest request("Item");
    request.setPredicate(*predicate);
    request.setSortDescriptors({store::SortDescriptor("size", false)});
    request.setFetchOffset(1);
    request.setFetchLimit(3);
    auto rows = ctx.executeFetchRequest(request);
    ASSERT_TRUE(rows.ok());
    std::vector<std::int64_t> sizes;
    for (auto* o : *rows) sizes.push_back(o->get<std::int64_t>("size").value_or(-1));
    EXPECT_EQ(sizes, (std::vector<std::int64_t>{80, 50, 30}));
}

TEST_F(FetchPlanTest, OneStatementServesListsOfEveryLength) {
    auto fetchFirst = [&](int count) {
        Value::Array names;
        for (int i = 0; i < count; ++i) names.emplace_back(docName(i));
        auto predicate = store::Predicate::withFormat("name IN %@", {Value(names)});
        EXPECT_TRUE(predicate.ok());
        return predicate.ok() ? fetched("Doc", *predicate) : 0;
    };
    EXPECT_EQ(fetchFirst(3), 3u);
    const auto prepared = stack.coordinator->engine().preparedStatementCountForTesting();
    EXPECT_EQ(fetchFirst(700), 700u);
    EXPECT_EQ(fetchFirst(1), 1u);
    EXPECT_EQ(fetchFirst(2999), 2999u);
    EXPECT_EQ(stack.coordinator->engine().preparedStatementCountForTesting(), prepared);
}

// Lists of reals, dates, bytes and texts holding a NUL travel as one bound
// value too: a list longer than SQLite's limit on parameters is fetched, each
// value matches exactly (a real differing in its last bit does not), and the
// rows are still found through the key's index.
TEST(FetchPlanLists, ListsOfEveryKindAreBoundAsOneValueAndMatchExactly) {
    using store::AttributeType;
    auto model = std::make_shared<store::ManagedObjectModel>("1");
    model->addEntity(store::EntityDescription("Sample")
                         .abstract()
                         .attribute("reading", AttributeType::Double)
                         .indexed("reading")
                         .attribute("at", AttributeType::Date)
                         .indexed("at")
                         .attribute("bytes", AttributeType::Binary)
                         .indexed("bytes")
                         .attribute("label", AttributeType::String)
                         .indexed("label"));
    model->addEntity(store::EntityDescription("Probe", "Sample"));
    model->addEntity(store::EntityDescription("Other", "Sample"));
    ASSERT_TRUE(model->finish().ok());
    testsupport::TempDir dir;
    auto stack = openStack((dir / "lists.sqlite").string(), model);
    ASSERT_TRUE(stack.main);

    constexpr int kRows = 200;
    constexpr int kListed = 40000; // past SQLite's 32,766 parameters
    auto reading = [](int i) { return 0.1 * i + 1.0 / 3.0; };
    auto at = [](int i) { return base::Date::fromTimeIntervalSince1970(1.7e9 + i + 0.123456789); };
    auto bytes = [](int i) { return base::Data{0, std::uint8_t(i % 256), 0, std::uint8_t(i / 256), 0xff}; };
    auto label = [](int i) { return std::string("row") + std::string(1, '\0') + std::to_string(i); };
    for (const char* entity : {"Probe", "Other"}) {
        for (int i = 0; i < kRows; ++i) {
            auto* o = stack.main->insertNewObjectForEntityForName(entity);
            o->set("reading", reading(i));
            o->set("at", at(i));
            o->set("bytes", bytes(i));
            o->set("label", label(i));
        }
    }
    ASSERT_TRUE(stack.main->save().ok());

    // The even rows' own values, each odd row's value off by its last bit or
    // cut at its NUL, and fillers that match nothing.
    Value::Array readings, dates, blobs, labels;
    for (int i = 0; i < kRows; ++i) {
        if (i % 2 == 0) {
            readings.emplace_back(reading(i));
            dates.emplace_back(at(i));
            blobs.emplace_back(bytes(i));
            labels.emplace_back(label(i));
        } else {
            readings.emplace_back(std::nextafter(reading(i), 1e9));
            dates.emplace_back(
                base::Date::fromTimeIntervalSince1970(std::nextafter(at(i).timeIntervalSince1970(), 0.0)));
            auto cut = bytes(i);
            cut.pop_back();
            blobs.emplace_back(cut);
            labels.emplace_back(std::string("row"));
        }
    }
    for (int i = 0; readings.size() < std::size_t(kListed); ++i) {
        readings.emplace_back(-1.5 - i);
        dates.emplace_back(base::Date::fromTimeIntervalSince1970(-1.0 - i));
        blobs.emplace_back(base::Data{0xfe, std::uint8_t(i), std::uint8_t(i >> 8), std::uint8_t(i >> 16)});
        labels.emplace_back("filler" + std::string(1, '\0') + std::to_string(i));
    }
    struct Case {
        const char* format;
        const Value::Array& list;
        const char* index;
    };
    const Case cases[] = {
        {"reading IN %@", readings, "(reading=?)"},
        {"at IN %@", dates, "(at=?)"},
        {"bytes IN %@", blobs, "(bytes=?)"},
        {"label IN %@", labels, "(label=?)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        auto predicate = store::Predicate::withFormat(c.format, {Value(c.list)});
        ASSERT_TRUE(predicate.ok());
        FetchRequest request("Probe");
        request.setPredicate(*predicate);
        auto rows = stack.main->executeFetchRequest(request);
        ASSERT_TRUE(rows.ok()) << rows.error().debugDescription();
        std::vector<std::string> expected;
        for (int i = 0; i < kRows; i += 2) expected.push_back(label(i));
        std::vector<std::string> got;
        for (auto* o : *rows) got.push_back(o->get<std::string>("label").value_or("?"));
        std::sort(expected.begin(), expected.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, expected);
        // In memory the same list keeps the same rows.
        std::size_t kept = 0;
        for (auto* o : *rows) kept += predicate->evaluate(*o) ? 1 : 0;
        EXPECT_EQ(kept, rows->size());
        auto count = stack.main->countForFetchRequest(request);
        ASSERT_TRUE(count.ok());
        EXPECT_EQ(*count, std::size_t(kRows / 2));
        const auto* probe = stack.coordinator->managedObjectModel().entityNamed("Probe");
        auto steps = stack.coordinator->engine().fetchPlanForTesting(probe, &*predicate, true);
        ASSERT_TRUE(steps.ok());
        std::string joined;
        for (const auto& step : *steps) joined += step + "; ";
        EXPECT_NE(joined.find(c.index), std::string::npos) << joined;
        EXPECT_EQ(joined.find("Z_ENT"), std::string::npos) << joined;
    }
    // Folded texts holding a NUL compare through the comparison options.
    Value::Array capitals{Value("ROW" + std::string(1, '\0') + "4"), Value("Row" + std::string(1, '\0') + "7")};
    auto folded = store::Predicate::withFormat("label IN[c] %@", {Value(capitals)});
    ASSERT_TRUE(folded.ok());
    FetchRequest request("Sample");
    request.setPredicate(*folded);
    auto rows = stack.main->executeFetchRequest(request);
    ASSERT_TRUE(rows.ok());
    EXPECT_EQ(rows->size(), 4u); // rows 4 and 7 of both entities
}

} // namespace
