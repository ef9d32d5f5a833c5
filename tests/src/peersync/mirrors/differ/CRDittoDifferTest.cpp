/*
 * Checks how the differ describes the step from one query result to the next as insertions,
 * updates, moves and deletions. A differ keeps the last result it was given, so every check feeds
 * it a starting list and then the list to compare. The table covers matching by id and equality of
 * values; the last test covers the kept state over several calls, after a copy and after a
 * replacement.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "docstore/QueryItem.h"
#include "peersync/mirrors/differ/CRDittoDiffer.h"

namespace corvane {
namespace differtest {

using docstore::QueryItem;
using docstore::QueryResult;
using docstore::Value;
using Moves = std::vector<CRDittoQueryIndexMove>;

// A null id beside other fields leaves "_id" out altogether; a null id alone is stored as a null
// "_id". Any other value, such as a number or a map, is stored as given.
QueryItem doc(Value id, Value::Map fields = {}) {
    if (!id.isNull() || fields.empty()) fields["_id"] = std::move(id);
    return QueryItem(std::move(fields));
}
QueryItem doc(const char* id, Value::Map fields = {}) { return doc(Value(id), std::move(fields)); }
// An item with no "_id" field at all.
QueryItem anonymous(Value::Map fields) { return QueryItem(std::move(fields)); }

// Insertions and updates are positions in after, deletions are positions in before, and a move is
// {position in before, position in after}. Moves are compared as a list, so their order counts
// too: ascending by new position. An item can be both moved and updated.
struct Case {
    const char* name;
    QueryResult before; // the first delivery, diffed and discarded
    QueryResult after;
    CRDittoIndexSet insertions, updates;
    Moves moves;
    CRDittoIndexSet deletions;
};

// "e\u0301" and "\u00e9": one id in two canonically equivalent spellings.
const char* kDecomposed = "caf\x65\xcc\x81";
// Six bytes against five, so comparing the ids byte by byte would treat them as two items.
const char* kComposed = "caf\xc3\xa9";

// Items match by a non-empty text id. One without such an id is inserted on every delivery and
// never deleted. When an old id repeats, its last position counts: removing {A, B, A} reports
// deletions 1 and 2, not 0. When a new id repeats, both items are compared with the same old one,
// so the second A gives an update and the move {0, 1} but no insertion.
std::vector<Case> cases() {
    auto A = doc("A", {{"v", 1}});
    auto B = doc("B", {{"v", 2}});
    auto C = doc("C", {{"v", 3}});
    // Numbers compare by exact value across int and double. 2^53+1 has no double of its own and
    // would round to 2^53, and INT64_MAX would round to 2^63, so converting the int to double
    // would hide both differences. Booleans never equal numbers. A null counts as absent at the
    // top level of an item, but as a value inside a nested map or array. Equivalent spellings of
    // an id match, yet the changed text still reports an update.
    return {
        {"both empty", {}, {}, {}, {}, {}, {}},
        {"first result inserts all, id or not", {}, {A, anonymous({{"v", 9}}), C}, {0, 1, 2}, {}, {}, {}},
        {"unchanged", {A, B, C}, {A, B, C}, {}, {}, {}, {}},
        {"insert in front moves the rest", {A, B, C}, {doc("X"), A, B, C}, {0}, {}, {{0, 1}, {1, 2}, {2, 3}}, {}},
        {"delete in the middle", {A, B, C}, {A, C}, {}, {}, {{2, 1}}, {1}},
        {"swap with an update", {A, B}, {doc("B", {{"v", 20}}), A}, {}, {0}, {{1, 0}, {0, 1}}, {}},
        {"update in place", {A, B}, {A, doc("B", {{"v", "2"}})}, {}, {1}, {}, {}},
        {"field added", {A}, {doc("A", {{"v", 1}, {"w", 0}})}, {}, {0}, {}, {}},
        {"field removed", {doc("A", {{"v", 1}, {"w", 0}})}, {A}, {}, {0}, {}, {}},
        {"top-level null equals absent", {doc("A", {{"v", 1}, {"w", nullptr}})}, {A}, {}, {}, {}, {}},
        {"int equals the same double", {A}, {doc("A", {{"v", 1.0}})}, {}, {}, {}, {}},
        {"int differs from a near double", {A}, {doc("A", {{"v", 1.5}})}, {}, {0}, {}, {}},
        {"text 5 differs from number 5", {doc("A", {{"v", "5"}})}, {doc("A", {{"v", 5}})}, {}, {0}, {}, {}},
        {"true differs from 1", {A}, {doc("A", {{"v", true}})}, {}, {0}, {}, {}},
        {"false differs from 0", {doc("A", {{"v", 0}})}, {doc("A", {{"v", false}})}, {}, {0}, {}, {}},
        {"false differs from 0.0", {doc("A", {{"v", 0.0}})}, {doc("A", {{"v", false}})}, {}, {0}, {}, {}},
        {"2^53+1 differs from the double 2^53",
         {doc("A", {{"v", std::int64_t(9007199254740993)}})}, {doc("A", {{"v", 9007199254740992.0}})}, {}, {0}, {}, {}},
        {"a double past the 64-bit range matches no int",
         {doc("A", {{"v", std::int64_t(INT64_MAX)}})}, {doc("A", {{"v", 9223372036854775808.0}})}, {}, {0}, {}, {}},
        {"nested null is a value",
         {doc("A", {{"m", Value::Map{{"k", nullptr}}}})}, {doc("A", {{"m", Value::Map{}}})}, {}, {0}, {}, {}},
        {"nested maps compare deeply, order aside",
         {doc("A", {{"m", Value::Map{{"a", 1}, {"b", Value::Array{1, "x"}}}}})},
         {doc("A", {{"m", Value::Map{{"b", Value::Array{1.0, "x"}}, {"a", 1.0}}}})}, {}, {}, {}, {}},
        {"null in an array equals only null",
         {doc("A", {{"l", Value::Array{nullptr, 1}}})}, {doc("A", {{"l", Value::Array{0, 1}}})}, {}, {0}, {}, {}},
        {"array order matters", {doc("A", {{"l", Value::Array{1, 2}}})}, {doc("A", {{"l", Value::Array{2, 1}}})},
         {}, {0}, {}, {}},
        {"array vs map", {doc("A", {{"l", Value::Array{}}})}, {doc("A", {{"l", Value::Map{}}})}, {}, {0}, {}, {}},
        {"item without id is never deleted", {anonymous({{"v", 0}}), B}, {B}, {}, {}, {{1, 0}}, {}},
        {"item without id inserts on every delivery", {A, anonymous({{"v", 0}})}, {A, anonymous({{"v", 0}})},
         {1}, {}, {}, {}},
        {"null, number, map and empty ids are no ids", {A},
         {A, doc(Value(nullptr), {{"v", 0}}), doc(Value(7)), doc(Value(Value::Map{{"x", 1}})), doc("")},
         {1, 2, 3, 4}, {}, {}, {}},
        {"last occurrence of an old id wins", {doc("A", {{"v", 1}}), doc("A", {{"v", 2}})}, {doc("A", {{"v", 2}})},
         {}, {}, {{1, 0}}, {}},
        {"a repeated new id compares both with the old", {A}, {A, doc("A", {{"v", 5}})}, {}, {1}, {{0, 1}}, {}},
        {"everything removed", {A, B, doc("A", {{"v", 7}})}, {}, {}, {}, {}, {1, 2}},
        {"old list without ids", {anonymous({{"v", 1}})}, {A, B}, {0, 1}, {}, {}, {}},
        {"new list without ids", {A, B}, {anonymous({{"v", 1}}), anonymous({{"v", 2}})}, {0, 1}, {}, {}, {0, 1}},
        // Matched, not deleted and inserted; the "_id" text itself changed.
        {"canonically equivalent ids match", {doc(kDecomposed, {{"v", 1}})}, {doc(kComposed, {{"v", 1}})},
         {}, {0}, {}, {}},
        {"ids differing in case do not", {doc("a")}, {doc("A")}, {0}, {}, {}, {0}},
    };
}

TEST(CRDittoDifferTest, ReportsChangesBetweenTwoResults) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        CRDittoDiffer differ;
        // The first call only sets the starting list; its result, which would report before as
        // inserted, is dropped.
        differ.diff(c.before);
        auto result = differ.diff(c.after);
        EXPECT_EQ(result.insertions, c.insertions);
        EXPECT_EQ(result.updates, c.updates);
        EXPECT_EQ(result.moves, c.moves);
        EXPECT_EQ(result.deletions, c.deletions);
        // The differ must hold the new list afterwards, as the next call compares against it.
        EXPECT_EQ(differ.previousItems(), c.after);
    }
}

TEST(CRDittoDifferTest, ComparesEachResultWithTheOneBeforeAndStartsOverWhenReplaced) {
    CRDittoDiffer differ;
    QueryResult one{doc("A", {{"v", 1}})};
    QueryResult two{doc("A", {{"v", 2}})};
    EXPECT_EQ(differ.diff(one).insertions, CRDittoIndexSet{0});
    EXPECT_EQ(differ.diff(two).updates, CRDittoIndexSet{0});
    // The same list twice gives no change, which shows that the previous call stored two and not
    // one.
    EXPECT_TRUE(differ.diff(two).empty());

    CRDittoDiffer copy = differ; // a copy goes its own way
    // An empty result deletes A in the copy. The original still holds A, so the check after it
    // finds no change.
    EXPECT_EQ(copy.diff({}).deletions, CRDittoIndexSet{0});
    EXPECT_TRUE(differ.diff(two).empty());

    differ = CRDittoDiffer();
    // The new differ has no earlier result, so A counts as inserted although the old one already
    // knew it.
    EXPECT_EQ(differ.diff(two).insertions, CRDittoIndexSet{0});
}

} // namespace differtest
} // namespace corvane
