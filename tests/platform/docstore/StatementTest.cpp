/*
 * Pins down the closed set of statements that `parseStatement` takes and the fields it fills in,
 * and then how a Value is written to and read from JSON. No store or engine runs here, and the
 * tests share no state. Many of them walk a table of inputs with the expected outcome, and a trace
 * names the row that failed. What is written is compared byte for byte with expected JSON or with
 * the nlohmann library's output. What is read is checked for its value or its refusal, with limits
 * on size, depth and the form of attachment ids.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "docstore/Errors.h"
#include "docstore/Statement.h"
#include "docstore/Value.h"

namespace docstore {
namespace {

using K = Statement::Kind;
using Op = Statement::Condition::Op;

// `conditions` is the number of comparisons joined by AND in the WHERE clause; a statement that
// does nothing has an empty collection name.
struct Accepted {
    const char* text;
    K kind;
    const char* collection;
    std::size_t conditions;
};

// The rows also fix what the grammar leaves free: keywords in either case, line breaks between
// words, no blank before a bracket, and a collection name that starts with a digit.
TEST(DocstoreStatement, AcceptsEveryShapeTheStoreRuns) {
    const Accepted cases[] = {
        {"SELECT * FROM CorvaneBriefings", K::Select, "CorvaneBriefings", 0},
        {"SELECT * FROM CorvaneBriefings WHERE _id = :id", K::Select, "CorvaneBriefings", 1},
        {"SELECT * FROM placeholder_in_MessageEditView WHERE _id = :id", K::Select, "placeholder_in_MessageEditView", 1},
        {"SELECT * FROM rooms ORDER BY createdOn ASC", K::Select, "rooms", 0},
        {"SELECT * FROM rooms WHERE _id = :id ORDER BY createdOn ASC", K::Select, "rooms", 1},
        {"SELECT _id FROM CorvaneBriefings WHERE state = :archived AND stateChangedDate < :cutoff", K::Select,
         "CorvaneBriefings", 2},
        {"INSERT INTO users DOCUMENTS (:doc) ON ID CONFLICT DO MERGE", K::Insert, "users", 0},
        {"INSERT INTO users DOCUMENTS (:doc)\nON ID CONFLICT DO MERGE", K::Insert, "users", 0},
        {"insert into users documents(:doc)\n  on id conflict do merge", K::Insert, "users", 0},
        {"UPDATE CorvaneBriefingDocuments SET briefingServerPath = :newPath WHERE briefingServerPath = :oldPath",
         K::Update, "CorvaneBriefingDocuments", 1},
        {"DELETE FROM CorvaneTransfers WHERE _id = :id", K::Delete, "CorvaneTransfers", 1},
        {"DELETE FROM CorvaneBriefingDocuments WHERE briefingServerPath = :serverPath", K::Delete,
         "CorvaneBriefingDocuments", 1},
        {"EVICT FROM CorvaneBriefings WHERE _id = :id", K::Evict, "CorvaneBriefings", 1},
        {"EVICT FROM CorvaneBriefings", K::Evict, "CorvaneBriefings", 0},
        {"SELECT * FROM 1440174b9330e430b46da939f0b04a34a40e10ac8073671156da174fef1ffaef", K::Select,
         "1440174b9330e430b46da939f0b04a34a40e10ac8073671156da174fef1ffaef", 0},
        {"ALTER SYSTEM SET STRICT_MODE = false", K::NoOp, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto s = parseStatement(c.text);
        // A refused text has no statement to read, so the test ends at the first such row before
        // `s->` is used.
        ASSERT_TRUE(s.ok()) << s.error().failureReason();
        EXPECT_EQ(s->kind, c.kind);
        EXPECT_EQ(s->collection, c.collection);
        EXPECT_EQ(s->where.size(), c.conditions);
    }
}

// Looks inside the parsed statement: assignments, conditions and arguments must come out in the
// order of the text.
TEST(DocstoreStatement, ReadsArgumentsFieldsAndOrder) {
    auto update = parseStatement("UPDATE CorvaneBriefings SET state = :s, stateChangedDate = :d, "
                                 "stateChangedByUser = :u WHERE _id = :id");
    ASSERT_TRUE(update.ok());
    ASSERT_EQ(update->assignments.size(), 3u);
    EXPECT_EQ(update->assignments[1].field, "stateChangedDate");
    // Argument names are kept without their colon: `:d` in the text becomes `d`, the key under
    // which the caller passes the value.
    EXPECT_EQ(update->assignments[1].arg, "d");
    EXPECT_EQ(update->where[0].field, "_id");
    EXPECT_EQ(update->where[0].args, std::vector<std::string>{"id"});

    auto ordered = parseStatement("SELECT * FROM rooms ORDER BY createdOn DESC");
    ASSERT_TRUE(ordered.ok());
    EXPECT_EQ(ordered->orderBy, "createdOn");
    EXPECT_FALSE(ordered->ascending);
    // An ORDER BY alone is enough for a statement not to count as a whole collection, even though
    // it has no WHERE.
    EXPECT_FALSE(ordered->isWholeCollection());
    EXPECT_TRUE(parseStatement("SELECT * FROM rooms")->isWholeCollection());

    auto cut = parseStatement("SELECT _id FROM B WHERE state = :a AND stateChangedDate < :b");
    ASSERT_TRUE(cut.ok());
    EXPECT_TRUE(cut->idOnly);
    EXPECT_EQ(cut->where[1].op, Op::Less);

    std::string in = "EVICT FROM CorvaneBriefings WHERE _id IN (";
    // Builds `:id0, :id1` and so on up to `:id199`; only the first goes without a comma in front.
    for (int i = 0; i < 200; ++i) in += (i ? ", :id" : ":id") + std::to_string(i);
    in += ")";
    auto evict = parseStatement(in);
    ASSERT_TRUE(evict.ok());
    // An IN list is one condition that holds 200 arguments, not 200 conditions.
    ASSERT_EQ(evict->where.size(), 1u);
    EXPECT_EQ(evict->where[0].op, Op::In);
    EXPECT_EQ(evict->where[0].args.size(), 200u);
    EXPECT_EQ(evict->where[0].args[199], "id199");
}

// Refusals come in two kinds: text outside the grammar gives BadStatement, and a collection name
// that is too long gives BadCollection.
TEST(DocstoreStatement, RefusesWhatIsNotOneOfTheShapes) {
    struct Refused {
        const char* text;
        ErrorCode code;
    };
    // Some rows mark limits that are easy to loosen by accident. UPDATE and DELETE need a WHERE,
    // while SELECT and EVICT may go without one. `_id` cannot be assigned, an IN list cannot be
    // empty, and nothing may follow a complete statement. STRICT_MODE can be set to false but not
    // to true.
    const Refused cases[] = {
        {"", ErrorCode::BadStatement},
        {"SELECT * FROM rooms WHERE _id = 'public'", ErrorCode::BadStatement}, // literals never
        {"SELECT * FROM rooms; DROP TABLE docs", ErrorCode::BadStatement},
        {"SELECT * FROM \"rooms\"", ErrorCode::BadStatement},
        {"SELECT * FROM room-1", ErrorCode::BadStatement},
        {"SELECT * FROM ../x", ErrorCode::BadStatement},
        {"SELECT name FROM rooms", ErrorCode::BadStatement},
        {"SELECT * FROM rooms WHERE _id = :", ErrorCode::BadStatement},
        {"SELECT * FROM rooms WHERE _id > :a", ErrorCode::BadStatement},
        {"INSERT INTO rooms DOCUMENTS (:doc)", ErrorCode::BadStatement},
        {"INSERT INTO rooms DOCUMENTS (:doc) ON ID CONFLICT DO REPLACE", ErrorCode::BadStatement},
        {"UPDATE rooms SET name = :n", ErrorCode::BadStatement},
        {"UPDATE rooms SET _id = :n WHERE _id = :id", ErrorCode::BadStatement},
        {"DELETE FROM rooms", ErrorCode::BadStatement},
        {"EVICT FROM rooms WHERE _id IN ()", ErrorCode::BadStatement},
        {"ALTER SYSTEM SET STRICT_MODE = true", ErrorCode::BadStatement},
        {"DROP TABLE docs", ErrorCode::BadStatement},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto s = parseStatement(c.text);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error().domain(), kErrorDomain);
        EXPECT_EQ(s.error().code(), long(c.code));
    }
    // The letters are all valid in a name, so the 129 characters fail on length alone, and the
    // error says so with its own code.
    std::string longName = "SELECT * FROM " + std::string(129, 'a');
    ASSERT_FALSE(parseStatement(longName).ok());
    EXPECT_EQ(parseStatement(longName).error().code(), long(ErrorCode::BadCollection));
    EXPECT_FALSE(parseStatement(std::string(kMaxStatementBytes + 1, ' ')).ok());
}

// The empty name and the non-ASCII letter are refused along with blanks, dashes, dots, slashes and
// quotes.
TEST(DocstoreStatement, NamesKeepToThePattern) {
    EXPECT_TRUE(isValidName("CorvaneBriefings"));
    EXPECT_TRUE(isValidName("1440174b_x"));
    for (const char* bad : {"", "a b", "a-b", "a.b", "a/b", "ä", "a\"b"}) EXPECT_FALSE(isValidName(bad)) << bad;
}

TEST(DocstoreValue, RoundTripsJsonWithTokens) {
    AttachmentToken token{std::string(64, 'a'), 42, {{"filename", "x.pdf"}}};
    // The integer 1 << 40 does not fit in 32 bits, and the null entry has to survive as an entry
    // for the two maps to be equal.
    Value v(Value::Map{{"n", Value(std::int64_t(1) << 40)}, {"d", 1.5}, {"t", "x"}, {"b", true}, {"z", nullptr},
                       {"a", Value::Array{1, "two"}}, {"att", token}});
    auto back = Value::fromJson(v.toJson());
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, v);
    EXPECT_EQ(back->operator[]("att").asAttachment(), token);
    // Asking for the wrong kind gives no value instead of a converted one, and a key that is not
    // there reads as Null.
    EXPECT_FALSE(back->operator[]("t").asInt());
    EXPECT_EQ(back->operator[]("missing").kind(), Value::Kind::Null);
}

// Texts, integers, truth values and their maps and arrays are written
// without the JSON library; the text is the library's, byte for byte.
TEST(DocstoreValue, WritesJsonAsTheLibraryDoes) {
    // -9007199254740993 is one beyond -2^53, which a double cannot hold, so it would change if
    // integers went through floating point. The map rows give their keys out of order and expect
    // them sorted. The text with a zero byte passes its length, as it would otherwise end there.
    const struct {
        Value value;
        const char* json;
    } cases[] = {
        {Value(), "null"},
        {Value(true), "true"},
        {Value(std::int64_t(-9007199254740993)), "-9007199254740993"},
        {Value("plain"), R"("plain")"},
        {Value(std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f")), R"("q\"b\\s/\b\f\n\r\t\u0001\u001f)" "\x7f\""},
        {Value(std::string("nul\0in", 6)), R"("nul\u0000in")"},
        {Value("caf\xc3\xa9"), "\"caf\xc3\xa9\""},
        {Value(1.5), "1.5"},
        {Value(Value::Array{}), "[]"},
        {Value(Value::Map{}), "{}"},
        {Value(Value::Map{{"b", Value::Array{1, "x", nullptr}}, {"a\n", Value::Map{{"z", false}}}}),
         R"({"a\n":{"z":false},"b":[1,"x",null]})"},
        {Value(Value::Map{{"d", 0.25}, {"t", "\xc3\xa9"}}), "{\"d\":0.25,\"t\":\"\xc3\xa9\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(c.value.toJson(), c.json);
        auto back = Value::fromJson(c.value.toJson());
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(*back, c.value);
    }
    // Malformed UTF-8 is refused as before, in a field name or a value.
    EXPECT_ANY_THROW(Value("bad\xff").toJson());
    EXPECT_ANY_THROW(Value(Value::Map{{"bad\xc3", 1}}).toJson());
}

// Texts are scanned eight bytes at a time: a byte that needs escaping (or
// is not ASCII) is found wherever it stands in the word, and the text is
// written as the library writes it, as a value and appended after others.
TEST(DocstoreValue, WritesEveryByteOfATextWhereverItStands) {
    // The first five need an escape; 0x7F, the accented letter and the blank are written as they
    // are. The zero byte is built by count, because a literal would read as empty.
    const std::string specials[] = {"\"", "\\", "\n", std::string(1, '\0'), "\x1f", "\x7f", "\xc3\xa9", " "};
    for (const std::string& special : specials) {
        // A one-byte special gives a text of 18 bytes: two words of eight and two bytes over. At 0
        // to 7 it stands in the first word, at 8 to 15 in the second, and at 16 and 17 in the
        // rest. The two-byte letter at 7 lies across two words.
        for (std::size_t at = 0; at <= 17; ++at) {
            std::string text = std::string(at, 'a') + special + std::string(17 - at, 'b');
            SCOPED_TRACE(testing::PrintToString(text));
            const std::string library = nlohmann::json(text).dump();
            EXPECT_EQ(Value(text).toJson(), library);
            // Starts from text already written, to show that `appendJsonString` adds to it and
            // does not replace it.
            std::string appended = "[1,";
            Value::appendJsonString(text, appended);
            EXPECT_EQ(appended, "[1," + library);
        }
    }
    // The text is ten bytes long, so the bad byte is tried in the first eight and in the two after
    // them.
    for (std::size_t at = 0; at <= 9; ++at)
        EXPECT_ANY_THROW(Value(std::string(at, 'a') + "\xff" + std::string(9 - at, 'b')).toJson()) << at;
}

// What a peer's JSON reads as, at the edges: the same values (and the same
// refusals) whatever reader the store uses.
TEST(DocstoreValue, ReadsJsonAtItsEdges) {
    auto nest = [](int n, const std::string& inner) {
        return std::string(std::size_t(n), '[') + inner + std::string(std::size_t(n), ']');
    };
    // The start of a token, left open after its length so that each row can close it in its own
    // way.
    const std::string token = R"({"_attachment":{"id":")" + std::string(64, 'a') + R"(","len":3)";
    // The later of two equal keys wins. 18446744073709551615 is too large for a signed 64-bit
    // integer and becomes a double; 9223372036854775807 just fits and stays an integer. At most 32
    // arrays may surround a value: a number inside 32 passes and inside 33 does not, while 33
    // empty brackets pass because the innermost array is itself the value inside 32. An object
    // holding a token may hold nothing else, but within the metadata `_attachment` is an ordinary
    // key.
    const struct {
        std::string json;
        std::optional<Value> value; // nullopt: refused
    } cases[] = {
        {R"({"a":1,"a":2})", Value(Value::Map{{"a", 2}})},
        {"18446744073709551615", Value(18446744073709551615.0)},
        {"9223372036854775807", Value(std::int64_t(9223372036854775807))},
        {"-1.5e3", Value(-1500.0)},
        {R"("\ud83d\ude00\u00e9")", Value("\xf0\x9f\x98\x80\xc3\xa9")},
        {"\"bad\xff\"", std::nullopt},
        {"[1] x", std::nullopt},
        {"", std::nullopt},
        {nest(32, "1"), Value::fromJson(nest(32, "1"), {8 << 20, 64}).value()},
        {nest(33, "1"), std::nullopt},
        {nest(33, ""), Value::fromJson(nest(33, ""), {8 << 20, 64}).value()},
        {nest(34, ""), std::nullopt},
        {"[" + token + "}}]", Value(Value::Array{Value(AttachmentToken{std::string(64, 'a'), 3, {}})})},
        {token + R"(,"metadata":{"_attachment":"x"}}})",
         Value(AttachmentToken{std::string(64, 'a'), 3, {{"_attachment", "x"}}})},
        {token + R"(},"other":1})", std::nullopt},
        {R"({"_attachment":{"id":"x","len":3}})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json.substr(0, 80));
        auto v = Value::fromJson(c.json);
        // Compares acceptance first, so that a text wrongly accepted fails just like one wrongly
        // refused.
        ASSERT_EQ(v.ok(), c.value.has_value()) << (v.ok() ? "" : v.error().failureReason());
        if (v.ok()) {
            EXPECT_EQ(*v, *c.value);
        }
    }
}

// Against the default limits 40 levels are too deep and 20 are not. ValueLimits takes the size in
// bytes first and the depth second.
TEST(DocstoreValue, RefusesDeepLargeAndBadInput) {
    std::string deep(40, '[');
    deep += std::string(40, ']');
    EXPECT_FALSE(Value::fromJson(deep).ok());
    EXPECT_TRUE(Value::fromJson(std::string(20, '[') + std::string(20, ']')).ok());
    EXPECT_FALSE(Value::fromJson("{\"a\": 1", {}).ok());
    EXPECT_FALSE(Value::fromJson(std::string(100, ' '), ValueLimits{50, 32}).ok());
    // A token's id becomes a file name: anything but a SHA-256 is refused.
    EXPECT_FALSE(Value::fromJson(R"({"_attachment": {"id": "../../etc/passwd", "len": 1}})").ok());
}

} // namespace
} // namespace docstore
