// Values hold text, bytes, IDs and collections in shared boxes: copies and
// assignments must keep each copy whole however the others change or end.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "store/ObjectID.h"
#include "store/Value.h"

namespace {

using store::Value;

store::ObjectID someID() {
    auto id = store::ObjectID::make();
    id.record()->pk = 42;
    return id;
}

struct Sample {
    const char* name;
    std::function<Value()> make;
    Value::Kind kind;
};

std::vector<Sample> samples() {
    const auto id = someID();
    return {
        {"none", [] { return Value(); }, Value::Kind::Null},
        {"flag", [] { return Value(true); }, Value::Kind::Bool},
        {"integer", [] { return Value(-(std::int64_t(7) << 40)); }, Value::Kind::Int},
        {"double", [] { return Value(2.5); }, Value::Kind::Double},
        {"date", [] { return Value(base::Date::fromTimeIntervalSince1970(1.7e9)); }, Value::Kind::Date},
        {"short text", [] { return Value("pdf"); }, Value::Kind::String},
        {"long text", [] { return Value(std::string(203, 'x')); }, Value::Kind::String},
        {"bytes", [] { return Value(base::Data{1, 2, 3}); }, Value::Kind::Data},
        {"object", [id] { return Value(id); }, Value::Kind::Object},
        {"collection", [] { return Value{Value("a"), Value(1), Value{Value("nested")}}; }, Value::Kind::Array},
    };
}

TEST(StoreValue, CopiesAndAssignmentsKeepEachValueWhole) {
    const auto all = samples();
    for (const auto& a : all) {
        SCOPED_TRACE(a.name);
        // A copy outlives its original, and the original's end leaves it unchanged.
        auto original = std::make_unique<Value>(a.make());
        Value copy = *original;
        original.reset();
        EXPECT_EQ(copy.kind(), a.kind);
        EXPECT_EQ(copy, a.make());
        EXPECT_EQ(copy.description(), a.make().description());

        // Moving hands the payload over and leaves none behind.
        Value moved = std::move(copy);
        EXPECT_EQ(moved, a.make());
        EXPECT_TRUE(copy.isNull()); // NOLINT(bugprone-use-after-move): the moved-from state is defined

        // Self-assignment, by copy and by move, keeps the value.
        Value& alias = moved;
        moved = alias;
        EXPECT_EQ(moved, a.make());
        moved = std::move(alias);
        EXPECT_EQ(moved, a.make());

        // Assigning over a value of every other kind, both ways round.
        for (const auto& b : all) {
            SCOPED_TRACE(b.name);
            Value target = b.make();
            Value source = a.make();
            target = source;
            source = b.make();
            EXPECT_EQ(target, a.make());
            EXPECT_EQ(source, b.make());
            Value taken = b.make();
            taken = std::move(target);
            EXPECT_EQ(taken, a.make());
        }
    }
}

TEST(StoreValue, SharedCopiesReadTheSamePayload) {
    const Value text(std::string(100, 'q'));
    const Value copy = text;
    EXPECT_EQ(&text.asString(), &copy.asString());
    std::vector<Value> row(40);
    for (auto& slot : row) slot = text;
    row.clear();
    EXPECT_EQ(text.asString(), std::string(100, 'q'));
    EXPECT_EQ(sizeof(Value), 16u);
}

// An ID is a share of its record: every copy, move and value that holds it
// counts once, and the record goes with the last share, wherever that is.
TEST(StoreValue, IDsHeldByValuesCountTheirSharesOfTheRecord) {
    auto id = store::ObjectID::make();
    EXPECT_EQ(id.shareCount(), 1u);
    {
        Value held(id);
        EXPECT_EQ(id.shareCount(), 2u);
        Value copy = held;
        EXPECT_EQ(id.shareCount(), 3u);
        EXPECT_EQ(copy.asObjectID(), id);
        EXPECT_EQ(id.shareCount(), 3u); // the read's own share has gone again
        Value moved = std::move(copy);
        EXPECT_EQ(id.shareCount(), 3u);
        moved = Value(7);
        EXPECT_EQ(id.shareCount(), 2u);
        store::ObjectID taken = held.asObjectID();
        store::ObjectID again = std::move(taken);
        EXPECT_TRUE(taken.isNull()); // NOLINT(bugprone-use-after-move): the moved-from state is defined
        EXPECT_EQ(id.shareCount(), 3u);
        again = store::ObjectID();
        EXPECT_EQ(id.shareCount(), 2u);
        std::vector<Value> row(8, held);
        EXPECT_EQ(id.shareCount(), 10u);
        // Read out of a value that goes, the ID takes over that value's share.
        store::ObjectID fromGoing = std::move(row.back()).asObjectID();
        EXPECT_EQ(fromGoing, id);
        EXPECT_TRUE(row.back().isNull()); // NOLINT(bugprone-use-after-move): left empty, as documented
        EXPECT_EQ(id.shareCount(), 10u);
        EXPECT_EQ(Value(id).asObjectID(), id);
        EXPECT_TRUE(std::move(row.front() = Value(3)).asObjectID().isNull()); // not an ID: nothing taken
        EXPECT_EQ(id.shareCount(), 9u);
    }
    EXPECT_EQ(id.shareCount(), 1u);
    EXPECT_TRUE(Value(store::ObjectID()).isNull());
    EXPECT_EQ(sizeof(store::ObjectID), sizeof(void*));
}

TEST(StoreValue, TypedReadsFollowTheKind) {
    const Value number(41);
    EXPECT_EQ(number.get<std::int32_t>(), 41);
    EXPECT_EQ(number.get<double>(), 41.0);
    EXPECT_EQ(number.get<bool>(), true);
    EXPECT_EQ(number.get<std::string>(), std::nullopt);
    const Value text(std::optional<std::string>("Rev 1"));
    EXPECT_EQ(text.get<std::string>(), "Rev 1");
    EXPECT_EQ(text.get<std::int64_t>(), std::nullopt);
    EXPECT_TRUE(Value(std::optional<std::string>()).isNull());
    EXPECT_EQ(Value(true), Value(1));
    EXPECT_NE(Value("1"), Value(1));
    EXPECT_EQ(Value::compare(Value(), Value("a")), -1);
    EXPECT_EQ(Value::compare(Value("b"), Value("a")), 1);
    EXPECT_EQ(Value(store::ObjectID()).kind(), Value::Kind::Null);
    EXPECT_EQ(Value(someID()).asObjectID().primaryKey(), 42);
}

} // namespace
