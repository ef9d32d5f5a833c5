/*
 * Checks predicate formats from parsing to results. A format and its arguments become a Predicate,
 * which is then run both through a fetch on the store and by evaluating objects in memory, and the
 * two must pick the same documents. Seeded supplies a store of five documents whose missing values
 * and relationships tell the cases apart. The other tests cover malformed and deeply nested texts,
 * formats used again with new arguments, LIKE patterns with many stars, and arguments that look
 * like SQL.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "TestModel.h"
#include "store/StoreEngine.h"
#include "store/StoreError.h"
#include "support/TempDir.h"

using namespace storetest;
using store::Value;

namespace {

// The expected rows in the tests are worked out from these objects, so changing a value or adding
// a document here means going through the case tables again. Folders, tags and IDs are reached by
// name through ids.
struct Seeded {
    testsupport::TempDir dir;
    Stack stack;
    std::map<std::string, store::ObjectID> ids;
    base::Date d0 = base::Date::fromTimeIntervalSince1970(1577836800); // 2020-01-01
    base::Date d1 = base::Date::fromTimeIntervalSince1970(1609459200); // 2021-01-01

    Seeded() {
        stack = openStack((dir / "p.sqlite").string());
        auto& ctx = *stack.main;
        auto* f1 = ctx.insertNewObject<Folder>("Folder");
        f1->setName(std::string("F1"));
        f1->setTitle(std::string("Manuals"));
        f1->setIsNotice(false);
        auto* f2 = ctx.insertNewObject<Folder>("Folder");
        f2->setName(std::string("F2"));
        f2->setTitle(std::string("Notices"));
        f2->setIsNotice(true);
        // F2 sits below F1, which has no parent itself. So folder.parent.title == 'Manuals' finds
        // the documents in F2, while for those in F1 the path ends in nil.
        f2->setParent(f1);
        auto* red = ctx.insertNewObjectForEntityForName("Tag");
        red->set("label", "red");
        auto* blue = ctx.insertNewObjectForEntityForName("Tag");
        blue->set("label", "blue");
        // The optional parameters let a document leave an attribute nil, which is not the same as
        // zero or false: gamma has size 0 and epsilon has no size, so size < 100 finds gamma but
        // not epsilon.
        auto doc = [&](const char* name, std::optional<std::int64_t> size, std::optional<double> rating,
                       std::optional<bool> flag, std::int16_t kind, std::optional<std::string> state, Folder* folder,
                       std::optional<std::int32_t> version, const char* hash, std::optional<bool> downloaded,
                       std::vector<store::ManagedObject*> tags, std::optional<base::Date> created) {
            auto* d = ctx.insertNewObject<Doc>("Doc");
            d->setName(std::string(name));
            d->setSize(size);
            d->setRating(rating);
            d->setFlag(flag);
            d->setKind(kind);
            d->setState(state);
            // F1 ends up with alpha and Délta, F2 with Beta and epsilon. So
            // folder.documents.@count == 2 holds for these four, while gamma has no folder, and
            // its count reads as nil, not 0.
            d->setFolder(folder);
            d->setCreatedAt(created);
            // Without a number no Version object is made at all, so gamma and epsilon have a nil
            // relationship, while Délta has a version whose downloaded is nil. A path through
            // either reads as nil, which is why version.downloaded compared with nil finds all
            // three.
            if (version) {
                auto* v = ctx.insertNewObjectForEntityForName("Version");
                v->set("number", *version);
                // A null pointer has to become an empty Value here, because it stands for a
                // missing hash and not for text.
                v->set("hash", hash ? Value(hash) : Value());
                v->set("downloaded", Value(downloaded));
                d->setToOne("version", v);
            }
            // Only alpha (red) and Beta (red, blue) get tags. The three documents without tags
            // show what an empty to-many does: ALL tags.label == 'red' holds for them, as no
            // member speaks against it, and fails for Beta because of blue.
            for (auto* t : tags) d->addToMany("tags", t);
            ids[name] = d->objectID();
            return d;
        };
        auto* alpha = doc("alpha", 100, 1.5, true, 1, "1", f1, 1, "h1", true, {red}, d0);
        // Alpha alone gets a blob, so blob != nil has exactly one match.
        alpha->setBlob(base::dataFromString("bytes"));
        doc("Beta", 2000, 3.0, false, 2, "2", f2, 2, "h2", false, {red, blue}, d1);
        doc("gamma", 0, std::nullopt, std::nullopt, 0, "7", nullptr, std::nullopt, nullptr, std::nullopt, {}, std::nullopt);
        doc("Délta", 50, 2.5, true, 1, "2", f1, 3, "h1", std::nullopt, {}, std::nullopt);
        doc("epsilon", std::nullopt, std::nullopt, false, 0, std::nullopt, f2, std::nullopt, nullptr, std::nullopt, {}, d1);
        auto r = ctx.save();
        // EXPECT is used because gtest's ASSERT macros return from the function and can't be used
        // in a constructor.
        EXPECT_TRUE(r.ok());
        ids["F1"] = f1->objectID();
        ids["F2"] = f2->objectID();
        ids["red"] = red->objectID();
        ids["blue"] = blue->objectID();
    }
};

// Arguments fill the % placeholders in order while the format is parsed; variables replace $ names
// afterwards. With sql set to false the engine must refuse to compile the predicate, yet the fetch
// still has to return the expected rows. The order of expected doesn't matter, since both sides
// are sorted before they are compared.
struct Case {
    const char* format;
    std::vector<Value> args;
    std::vector<std::string> expected;
    bool sql = true; // SQL must be able to answer it
    std::map<std::string, Value> variables = {};
};

// The requests have no sort descriptors, so the order of their rows isn't fixed. Taking the vector
// by value leaves the caller's list as it was.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

} // namespace

// Every shape of the grammar, answered once by SQL and once in memory: the two
// must agree with each other and with the expected rows.
TEST(PredicateGrammar, SqlAndMemoryAgreeOnEveryShape) {
    Seeded s;
    // Looks the object up with at(), so a misspelt name throws instead of quietly comparing with
    // an ID that was never seeded.
    auto obj = [&](const char* n) { return Value(s.ids.at(n)); };
    const std::vector<std::string> all{"alpha", "Beta", "gamma", "Délta", "epsilon"};
    // Nil follows two-valued logic, not SQL's three-valued one. Epsilon has no size, so size > 60
    // is false for it and NOT (size > 60) is true, where plain SQL would drop the row. In the same
    // way state != '7' keeps epsilon with its nil state, but ANY state != '7' leaves it out. Two
    // nils are equal: folder.title ==[c] folder.parent.title finds only gamma, which has no
    // folder. A to-many path without a quantifier reads as ANY, so tags.label == 'red' finds alpha
    // and Beta.
    std::vector<Case> cases = {
        {"name == %@", {"alpha"}, {"alpha"}},
        {"name = 'Beta'", {}, {"Beta"}},
        {"name == \"gamma\"", {}, {"gamma"}},
        {"state == nil", {}, {"epsilon"}},
        {"state == NULL", {}, {"epsilon"}},
        {"state != nil", {}, {"alpha", "Beta", "gamma", "Délta"}},
        {"state == %@", {Value()}, {"epsilon"}},
        {"state != %@", {"7"}, {"alpha", "Beta", "Délta", "epsilon"}},
        {"flag == YES", {}, {"alpha", "Délta"}},
        {"flag == TRUE", {}, {"alpha", "Délta"}},
        {"flag == true", {}, {"alpha", "Délta"}},
        {"flag == 1", {}, {"alpha", "Délta"}},
        {"flag == NO", {}, {"Beta", "epsilon"}},
        {"flag == FALSE", {}, {"Beta", "epsilon"}},
        {"flag == 0", {}, {"Beta", "epsilon"}},
        {"(flag == %@) OR (flag == nil)", {false}, {"Beta", "gamma", "epsilon"}},
        {"flag == %@", {true}, {"alpha", "Délta"}},
        {"state == '7'", {}, {"gamma"}},
        {"state == \"2\"", {}, {"Beta", "Délta"}},
        {"state=%@ || state=%@", {"1", "7"}, {"alpha", "gamma"}},
        {"size > %d", {100}, {"Beta"}},
        {"size >= 100", {}, {"alpha", "Beta"}},
        {"size => 100", {}, {"alpha", "Beta"}},
        {"size < 100", {}, {"gamma", "Délta"}},
        {"size <= %@", {50}, {"gamma", "Délta"}},
        {"size =< 50", {}, {"gamma", "Délta"}},
        {"size <> 100", {}, {"Beta", "gamma", "Délta", "epsilon"}},
        {"%@ > size", {60}, {"gamma", "Délta"}},
        {"NOT (size > 60)", {}, {"gamma", "Délta", "epsilon"}},
        {"rating > 2", {}, {"Beta", "Délta"}},
        {"rating < %@", {2.0}, {"alpha"}},
        {"rating == 1.5", {}, {"alpha"}},
        {"kind == %d", {0}, {"gamma", "epsilon"}},
        {"kind == -1", {}, {}},
        {"createdAt < %@", {s.d1}, {"alpha"}},
        {"%@ > createdAt", {s.d1}, {"alpha"}},
        {"createdAt >= %@", {s.d1}, {"Beta", "epsilon"}},
        {"createdAt != nil", {}, {"alpha", "Beta", "epsilon"}},
        {"blob != nil", {}, {"alpha"}},
        {"folder.title == %@", {"Manuals"}, {"alpha", "Délta"}},
        {"folder.parent.title == 'Manuals'", {}, {"Beta", "epsilon"}},
        {"version.doc.folder.parent.title == 'Manuals'", {}, {"Beta"}},
        {"folder.isNotice == %@", {true}, {"Beta", "epsilon"}},
        {"folder == nil", {}, {"gamma"}},
        {"folder == %@", {obj("F1")}, {"alpha", "Délta"}},
        {"SELF.folder == %@", {obj("F2")}, {"Beta", "epsilon"}},
        {"kind == version.number", {}, {"alpha", "Beta"}},
        {"version.hash != %@ && version.hash != %@", {"", Value()}, {"alpha", "Beta", "Délta"}},
        {"version.downloaded == $DATE", {}, {"gamma", "Délta", "epsilon"}, true, {{"DATE", Value()}}},
        {"(version.downloaded == %@) || (version.downloaded == %@)", {false, Value()}, {"Beta", "gamma", "Délta", "epsilon"}},
        {"state IN %@", {Value(Value::Array{"1", "7"})}, {"alpha", "gamma"}},
        {"state IN {'1', '7'}", {}, {"alpha", "gamma"}},
        {"NOT (state IN %@)", {Value(Value::Array{"1", "7"})}, {"Beta", "Délta", "epsilon"}},
        {"state NOT IN %@", {Value(Value::Array{"1", "7"})}, {"Beta", "Délta", "epsilon"}},
        {"not (state in {%@})", {"2"}, {"alpha", "gamma", "epsilon"}},
        {"state IN %@", {Value(Value::Array{})}, {}},
        {"state IN[c] %@", {Value(Value::Array{"X", "7"})}, {"gamma"}},
        {"SELF == %@", {obj("alpha")}, {"alpha"}},
        {"SELF IN %@", {Value(Value::Array{obj("alpha"), obj("gamma")})}, {"alpha", "gamma"}},
        {"NOT (SELF IN %@)", {Value(Value::Array{obj("alpha"), obj("Beta")})}, {"gamma", "Délta", "epsilon"}},
        {"name BEGINSWITH 'al'", {}, {"alpha"}},
        {"name BEGINSWITH[c] 'b'", {}, {"Beta"}},
        {"name BEGINSWITH[cd] 'DE'", {}, {"Délta"}},
        {"name ENDSWITH 'a'", {}, {"alpha", "Beta", "gamma", "Délta"}},
        {"name CONTAINS 'ET'", {}, {}},
        {"name CONTAINS[c] 'ET'", {}, {"Beta"}},
        {"name CONTAINS 'elt'", {}, {}},
        {"name CONTAINS[cd] 'ELT'", {}, {"Délta"}},
        {"name LIKE 'g*a'", {}, {"gamma"}},
        {"name LIKE[c] '?ETA'", {}, {"Beta"}},
        {"name MATCHES '[a-c].*'", {}, {"alpha"}},
        {"name MATCHES[c] 'b.*'", {}, {"Beta"}},
        {"name MATCHES '(('", {}, {}},
        {"name ==[c] 'BETA'", {}, {"Beta"}},
        {"name ==[cd] 'delta'", {}, {"Délta"}},
        {"name !=[c] 'beta'", {}, {"alpha", "gamma", "Délta", "epsilon"}},
        {"(folder.title == [c]%@)", {"manuals"}, {"alpha", "Délta"}},
        {"folder.title ==[c] folder.parent.title", {}, {"gamma"}},
        {"folder.title !=[c] folder.parent.title", {}, {"alpha", "Beta", "Délta", "epsilon"}},
        {"tags.@count == 0", {}, {"gamma", "Délta", "epsilon"}},
        {"tags.@count > 1", {}, {"Beta"}},
        {"folder.documents.@count == 2", {}, {"alpha", "Beta", "Délta", "epsilon"}},
        {"folder.documents.@count <= 3", {}, {"alpha", "Beta", "Délta", "epsilon"}},
        {"folder.documents.@count == nil", {}, {"gamma"}},
        {"folder.documents != 2", {}, all},
        {"TRUE =<[d] TRUE", {}, all},
        {"ANY $X == nil", {}, {}},
        {"$X ==[c] $Y", {}, all},
        {"$X !=[c] nil", {}, {}},
        {"$X BEGINSWITH[c] $Y", {}, {}},
        {"ANY state == nil", {}, {}},
        {"ANY state != '7'", {}, {"alpha", "Beta", "Délta"}},
        {"size >=[c] 100", {}, {"alpha", "Beta"}},
        {"size ==[cd] '100'", {}, {}},
        {"folder.documents == nil", {}, {"gamma"}},
        {"folder.documents.name == 'alpha'", {}, {"alpha", "Délta"}},
        {"ANY folder.documents.name != 'alpha'", {}, {"alpha", "Beta", "Délta", "epsilon"}},
        {"ANY tags.label == 'blue'", {}, {"Beta"}},
        {"ANY tags.label == %@", {"red"}, {"alpha", "Beta"}},
        {"tags.label == 'red'", {}, {"alpha", "Beta"}},
        {"NONE tags.label == 'red'", {}, {"gamma", "Délta", "epsilon"}},
        {"ANY tags == %@", {obj("blue")}, {"Beta"}},
        // The right side is the object's own, also when the left is read in
        // a to-many's members.
        {"ANY tags.label != name", {}, {"alpha", "Beta"}},
        {"ANY tags == SELF", {}, {}},
        {"tags == SELF", {}, {}},
        // Objects of other tables are never the same, whatever their rows' numbers.
        {"folder == %@", {obj("red")}, {}},
        {"folder != %@", {obj("red")}, all},
        {"SELF == %@", {obj("F1")}, {}},
        {"ANY tags == %@", {obj("F2")}, {}},
        {"%@ IN tags", {obj("blue")}, {"Beta"}},
        {"ALL tags.label == 'red'", {}, {"alpha", "gamma", "Délta", "epsilon"}, false},
        {"tags.@max.label == 'red'", {}, {"alpha", "Beta"}, false},
        {"folder.documents.@min.size == 50", {}, {"alpha", "Délta"}, false},
        {"(flag == YES) && (size > 60)", {}, {"alpha"}},
        {"flag == YES AND size > 60", {}, {"alpha"}},
        {"flag == YES || state == '7'", {}, {"alpha", "gamma", "Délta"}},
        {"!(flag == YES)", {}, {"Beta", "gamma", "epsilon"}},
        {"NOT (flag == NO OR flag == nil)", {}, {"alpha", "Délta"}},
        {"((flag == YES) OR (state == '7')) AND NOT (name == 'alpha')", {}, {"gamma", "Délta"}},
        {"TRUEPREDICATE", {}, all},
        {"FALSEPREDICATE", {}, {}},
        {"%K == %@", {"state", "2"}, {"Beta", "Délta"}},
        {"%K.title == %@", {"folder", "Notices"}, {"Beta", "epsilon"}},
        {"name LIKE '*'", {}, all},
        {"name LIKE ''", {}, {}},
        {"name LIKE[c] '*E*A'", {}, {"Beta"}},
        {"name LIKE 'a*h*'", {}, {"alpha"}},
        {"name LIKE %@", {"\\alpha"}, {"alpha"}},
        {"name LIKE %@", {"alph\\?"}, {}},
        // Values of different families never match, whichever way the
        // predicate runs; two empty key paths are still equal.
        {"folder < 'a'", {}, {}},
        {"folder >= 'a'", {}, {}},
        {"tags <= 'a'", {}, {}},
        {"ANY tags > %@", {"a"}, {}},
        {"SELF < 'a'", {}, {}},
        {"size < '5'", {}, {}},
        {"size == '100'", {}, {}},
        {"size != '100'", {}, all},
        {"name > 5", {}, {}},
        {"createdAt < 5", {}, {}},
        {"createdAt == 1577836800", {}, {}},
        {"folder == 'F1'", {}, {}},
        {"folder != size", {}, all},
        {"state == size", {}, {"epsilon"}},
        {"size IN {'100', 100}", {}, {"alpha"}},
        {"state IN {nil, '7'}", {}, {"gamma", "epsilon"}},
        {"size IN[c] {100, 'x'}", {}, {"alpha"}},
        // Whole numbers and reals in one list: each compares as its own kind.
        {"size IN {99.5, 100.0, 7}", {}, {"alpha"}},
        {"size IN {true, 99.5}", {}, {}},
        {"rating IN {2.5, 3}", {}, {"Beta", "Délta"}},
        {"folder IN {'F1'}", {}, {}},
    };
    // Each case goes four ways: whether SQL can take it, the rows of a fetch, the objects kept by
    // evaluate, and a count. The trace names the format, since a failure inside the loop would
    // otherwise not tell which case it came from.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        auto parsed = store::Predicate::withFormat(c.format, c.args);
        ASSERT_TRUE(parsed.ok()) << parsed.error().debugDescription();
        // Cases that name a variable but give no value are run without substitution on purpose. An
        // unfilled variable reads as nil, so $X ==[c] $Y holds for every document and $X !=[c] nil
        // for none.
        auto predicate = c.variables.empty() ? *parsed : parsed->withSubstitutionVariables(c.variables);
        auto* engine = s.stack.main->engine();
        auto* docEntity = s.stack.main->model()->entityNamed("Doc");
        // This is checked both ways: a shape that stops compiling would still return the right
        // rows in the checks below, so only this line would notice.
        EXPECT_EQ(engine->canCompile(docEntity, &predicate, {}), c.sql);

        // Through SQL: a fresh context with no pending changes.
        auto fresh = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
        // Sharing the coordinator lets the new context see the saved documents, while its own
        // objects start out unloaded by this test.
        fresh->setPersistentStoreCoordinator(s.stack.coordinator);
        store::FetchRequest request("Doc");
        request.setPredicate(predicate);
        auto viaStore = fresh->executeFetchRequest(request);
        ASSERT_TRUE(viaStore.ok()) << viaStore.error().debugDescription();
        EXPECT_EQ(sorted(names(*viaStore)), sorted(c.expected)) << "through the store";

        // In memory: every object evaluated one by one.
        auto everything = fresh->executeFetchRequest(store::FetchRequest("Doc"));
        ASSERT_TRUE(everything.ok());
        // The same context fetches all documents without a predicate and evaluate() picks from
        // them, so the choice is made by the in-memory code alone.
        std::vector<store::ManagedObject*> kept;
        for (auto* o : *everything)
            if (predicate.evaluate(*o)) kept.push_back(o);
        EXPECT_EQ(sorted(names(kept)), sorted(c.expected)) << "in memory";

        // The count is asked for on its own and must match the rows, also for the cases that SQL
        // can't answer.
        auto count = fresh->countForFetchRequest(request);
        ASSERT_TRUE(count.ok());
        EXPECT_EQ(*count, c.expected.size());
    }
}

// Besides broken grammar, the table has arguments that don't fit their placeholder: none given for
// %@, a number or a text that is no valid key for %K, and text for %d. All must come back as an
// error value with the store's domain and the syntax code, so that a caller handles bad arguments
// just as it does a bad text.
TEST(PredicateGrammar, MalformedFormatsAreErrors) {
    struct Bad {
        const char* format;
        std::vector<Value> args;
    };
    const Bad bad[] = {
        {"", {}},
        {"name ==", {}},
        {"name == %@", {}},
        {"(name == 'a'", {}},
        {"name @@ 'x'", {}},
        {"name == 'unterminated", {}},
        {"tags.@foo == 1", {}},
        {"%K == 1", {Value(3)}},
        {"%K == 1", {Value("bad key!")}},
        {"size > %d", {Value("text")}},
        {"name ==[z] 'a'", {}},
        {"name == 'a' extra", {}},
        {"AND name == 'a'", {}},
        {"name == {1, 2", {}},
        {"name == %y", {Value(1)}},
        {"name.", {}},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.format);
        auto p = store::Predicate::withFormat(b.format, b.args);
        ASSERT_FALSE(p.ok());
        EXPECT_EQ(p.error().domain(), store::kStoreErrorDomain);
        EXPECT_EQ(p.error().code(), store::kErrorPredicateSyntax);
    }
    // Deep nesting on any recursive path is refused, not a stack overflow.
    const std::string hostile[] = {
        std::string(5000, '(') + "a == 1" + std::string(5000, ')'),
        "a IN " + std::string(20000, '{'),
        "a IN " + std::string(20000, '{') + "1" + std::string(20000, '}'),
        std::string(50000, '!') + "a == 1",
        std::string(20000, '(') + "NOT " + std::string(20000, '{'),
        "a" + [] { std::string s; for (int i = 0; i < 20000; ++i) s += ".@count"; return s; }() + " == 1",
    };
    // The 5000 closed parentheses surround a valid comparison, and the closed braces repeat a
    // shape that parses when 50 deep, so these two can only be refused for their depth. The others
    // go down through unclosed braces, a run of negations, parentheses followed by braces, and a
    // long key path, since a limit on one kind of recursion would not stop the rest.
    for (const auto& text : hostile) {
        auto p = store::Predicate::withFormat(text);
        ASSERT_FALSE(p.ok());
        EXPECT_EQ(p.error().code(), store::kErrorPredicateSyntax);
    }
    // Nesting within the limit still parses.
    EXPECT_TRUE(store::Predicate::withFormat("a IN " + std::string(50, '{') + "1" + std::string(50, '}')).ok());
}

// A format is parsed once and then filled with each call's arguments: every
// call reads as the format parsed afresh with its own arguments (a text too
// long to be kept is parsed afresh each time), errors included, whatever was
// given before, on any thread.
TEST(PredicateGrammar, AFormatGivenAgainReadsItsOwnArguments) {
    // The trailing spaces leave the meaning alone but make the text too long to be kept, which
    // gives a reference parse to compare with.
    const auto afresh = [](const std::string& format) { return format + std::string(600, ' '); };
    struct Call {
        const char* format;
        std::vector<Value> args;
        bool ok;
    };
    // Calls with the same format stand next to each other, so arguments left over from one would
    // show in the next. A failure must not stick either: size > %d is refused with "text" and
    // works again with 4. Too few arguments are an error, but a surplus one is accepted, as the
    // fourth call shows with three values for two placeholders.
    const Call calls[] = {
        {"size >= %@ AND size < %@", {Value(1), Value(5)}, true},
        {"size >= %@ AND size < %@", {Value(7), Value("x")}, true},
        {"size >= %@ AND size < %@", {Value(7)}, false},
        {"size >= %@ AND size < %@", {Value(2), Value(3), Value(4)}, true},
        {"name IN %@", {Value(Value::Array{Value("a"), Value("b")})}, true},
        {"name IN %@", {Value(Value::Array{Value("c")})}, true},
        {"%@ IN tags", {Value("t1")}, true},
        {"%@ IN tags", {Value("t2")}, true},
        {"name IN {%@, %@} OR NOT (size == %i)", {Value("a"), Value("b"), Value(3)}, true},
        {"name IN {%@, %@} OR NOT (size == %i)", {Value("c"), Value("d"), Value()}, true},
        {"size > %d", {Value(3)}, true},
        {"size > %d", {Value("text")}, false},
        {"size > %d", {Value(4)}, true},
        {"%K == %@", {Value("name"), Value("a")}, true},
        {"%K == %@", {Value("size"), Value(3)}, true},
        {"%K == %@", {Value("bad key!"), Value(3)}, false},
        {"name == $NAME AND size == %@", {Value(2)}, true},
        {"name == $NAME AND size == %@", {Value(5)}, true},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.args.size()));
        auto kept = store::Predicate::withFormat(c.format, c.args);
        auto parsed = store::Predicate::withFormat(afresh(c.format), c.args);
        ASSERT_EQ(kept.ok(), c.ok);
        ASSERT_EQ(parsed.ok(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(kept.error().code(), store::kErrorPredicateSyntax);
            // A failed parse holds no predicate, so the comparisons below must not be reached.
            continue;
        }
        // The descriptions are compared as well as the results, because two predicates with
        // different arguments can still give the same answer for this one record.
        EXPECT_EQ(kept->description(), parsed->description());
        const std::map<std::string, Value> record{{"name", Value("a")}, {"size", Value(2)}};
        EXPECT_EQ(kept->evaluate(record), parsed->evaluate(record));
        const std::map<std::string, Value> vars{{"NAME", Value("a")}};
        // Filling in $NAME must work on the kept form as on the fresh one. Formats without a
        // variable take the same step and must also come out alike.
        EXPECT_EQ(kept->withSubstitutionVariables(vars).description(),
                  parsed->withSubstitutionVariables(vars).description());
    }
    // More formats than are kept, from several threads at once, each with its own arguments.
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    // Each thread meets 300 formats twice with different arguments: thread 2 gives k1 the value 1
    // at i = 1 and 301 at i = 301. All four threads use the same texts at about the same time, so
    // arguments leaking between calls or threads would change a description.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &wrong, &afresh] {
            for (int i = 0; i < 600; ++i) {
                const std::string format = "size == %@ OR k" + std::to_string(i % 300) + " == %@";
                const std::vector<Value> args{Value(t), Value(i)};
                auto kept = store::Predicate::withFormat(format, args);
                auto parsed = store::Predicate::withFormat(afresh(format), args);
                if (!kept.ok() || !parsed.ok() || kept->description() != parsed->description()) ++wrong;
            }
        });
    // The threads hold references to wrong and afresh, so they have to end before the count is
    // read and those locals go away.
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Many stars against a long text used to backtrack for minutes, in memory
// and inside SQLite once per row; both now answer at once and agree.
TEST(PredicateGrammar, LikeWithManyStarsAnswersAtOnce) {
    Seeded s;
    const std::string text(60, 'a');
    auto* d = s.stack.main->insertNewObject<Doc>("Doc");
    d->setName(text);
    // The fetches below use contexts of their own, which can only find the long name once it is
    // saved.
    ASSERT_TRUE(s.stack.main->save().ok());
    std::string stars;
    // Twelve times "*a" can be laid over sixty a's in a huge number of ways, and a matcher that
    // tries them all only gives up after the last.
    for (int i = 0; i < 12; ++i) stars += "*a";
    struct Case {
        std::string pattern;
        bool matches;
    };
    // The first pattern wants a b that the text doesn't have, so it is the one that forces every
    // attempt. The question marks test the length exactly: 61 of them need one character more than
    // the 60 there are, while 60 fit with both stars empty. In the last, the escaped star stands
    // for itself, and the text doesn't end in one.
    const Case cases[] = {
        {stars + "*b", false},
        {stars + "*", true},
        {stars + "?", true},
        {"*" + std::string(61, '?') + "*", false},
        {"*" + std::string(60, '?') + "*", true},
        {"a*\\*", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        auto p = store::Predicate::withFormat("name LIKE %@", {c.pattern});
        ASSERT_TRUE(p.ok());
        EXPECT_EQ(p->evaluate(*d), c.matches);
        auto fresh = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::MainQueue);
        fresh->setPersistentStoreCoordinator(s.stack.coordinator);
        store::FetchRequest request("Doc");
        request.setPredicate(*p);
        auto rows = fresh->executeFetchRequest(request);
        ASSERT_TRUE(rows.ok());
        // None of the seeded names fits the matching patterns, so a match means exactly one row.
        EXPECT_EQ(names(*rows), c.matches ? std::vector<std::string>{text} : std::vector<std::string>{});
    }
}

TEST(PredicateGrammar, ArgumentsAreBoundNeverPasted) {
    Seeded s;
    // A value that would change the query if it were pasted into SQL text.
    const char* hostile = "x' OR 1=1 --";
    // Pasted between quotes, the value would close the literal, add a condition that is true for
    // every row and comment out the rest. Bound, it is just a name that no document has, so the
    // result is empty.
    auto rows = s.stack.main->fetchObjectsForEntityNameWithPredicate("Doc", "name == %@", {hostile});
    ASSERT_TRUE(rows.ok());
    EXPECT_TRUE(rows->empty());
    auto rows2 = s.stack.main->fetchObjectsForEntityNameWithPredicate("Doc", "name CONTAINS %@", {"'); DROP TABLE Z_Node; --"});
    ASSERT_TRUE(rows2.ok());
    // The argument of the second fetch carries a whole statement. It may only be searched for as
    // text, and the five seeded documents must still be there afterwards.
    EXPECT_EQ(*s.stack.main->countForFetchRequest(store::FetchRequest("Doc")), 5u);
}

// Only parsing is tested: withFormat gets the text and its arguments but no entity, so the keys
// need not belong to the test model. The texts keep uneven spacing, mixed = and ==, && beside AND,
// and an option written before the right-hand side, all of which the parser has to accept as they
// stand.
TEST(PredicateGrammar, PredicateTextsOfTheQueriesParse) {
    // Texts in the form the app's queries write them, with their arguments.
    const std::vector<std::pair<const char*, std::vector<Value>>> texts = {
        {"localURL_!=nil", {}},
        {"((validityDate <= %@) OR (validityDate==nil)) AND ((expirationDate >= %@) OR (expirationDate==nil)) AND ((showInMenu == %@) || (showInMenu == %@))",
         {base::Date(), base::Date(), Value(), true}},
        {"(confirmationRequired == 1) && (lastVersion.confirmationDate == $DATE) && (lastVersion.localConfirmationDate == nil)", {}},
        {"(downloadConfirmed==%@) && (updateDate_!=%@) && (mergedFromBriefings.@count==0)", {Value(), Value()}},
        {"(localURL_==nil || arincEFF==nil) && (SELF.briefingDescription != nil) && (SELF.briefingDescription.currentBriefing == SELF)", {}},
        {"(state == %@) && (packageHash == briefingDescription.currentBriefing.packageHash)", {"7"}},
        {"(confirmationRequired == 1 ) && (lastVersion.confirmationPending == %@)", {true}},
        {"((note!=%@ AND note!='') AND (briefingDocument.section.briefing == %@))", {Value(), Value()}},
        {"(isFavorite==YES && briefingDocument.section.briefing == %@)", {Value()}},
        {"title==%@ && (eff_== %@ || eff== %@)", {"t", Value(), Value()}},
        {"(serverPath == [c]%@)", {"x"}},
        {"(briefingDescription.isHidden==%@) && (briefingDescription.isMaster == %@) && (state == %@) ", {true, true, "1"}},
        {"refEntity == nil AND (isFavorite == YES OR lastOpened != nil)", {}},
        {"(arincDocument.subFolder.eff_.briefing_.state != %@) && (arincDocument.subFolder.eff_.briefing_.state != %@)", {"7", "5"}},
        {"currentBriefing.state==%@ && ((currentBriefing.stateChangeDate != nil) && (currentBriefing.stateChangeDate < %@))", {"1", base::Date()}},
        {"%@ > confirmBy", {base::Date()}},
        {"name = %@", {"n"}},
    };
    for (auto& [text, args] : texts) {
        // A failed text is reported with its parse error and the loop goes on, so one run shows
        // all the texts that don't parse.
        auto p = store::Predicate::withFormat(text, args);
        EXPECT_TRUE(p.ok()) << text << ": " << (p.ok() ? "" : p.error().debugDescription());
    }
}

// A record is a flat map, so the dotted path is looked up as one whole key and not walked from
// lastVersion to fileHash as it would be on an object. Size is 4 in both records and passes size >
// 3, so the hash comparison alone decides between the two outcomes.
TEST(PredicateGrammar, RecordsAreFilteredByWholeKeys) {
    auto p = store::Predicate::withFormat("lastVersion.fileHash != %@ AND size > 3", {""});
    ASSERT_TRUE(p.ok());
    EXPECT_TRUE(p->evaluate(std::map<std::string, Value>{{"lastVersion.fileHash", "abc"}, {"size", 4}}));
    EXPECT_FALSE(p->evaluate(std::map<std::string, Value>{{"lastVersion.fileHash", ""}, {"size", 4}}));
}
