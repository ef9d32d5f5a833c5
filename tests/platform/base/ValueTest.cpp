/*
 * Exercises the conversions of base::Value: loose ones such as boolValue and integerValue, which
 * answer for any content, and strict ones such as asInteger, which answer only when the stored
 * type fits. The first two tests walk tables of input and expected result; the others check single
 * expressions. The tests share no state, so a new row or test can go anywhere.
 */
#include <gtest/gtest.h>

#include <limits>

#include "base/Value.h"

using namespace base;

// Taken together the rows give this rule: skip white space, then one optional sign, then zeros,
// and the next character decides. Y, y, T, t or a digit 1 to 9 means true. "007" reaches 7 and is
// true; "0.9" stops at the point and " 0 1" at the inner space, so both are false.
TEST(Value, BoolFromStringFollowsThePlatformRule) {
    struct Case {
        const char* text;
        bool expected;
    };
    const Case cases[] = {
        {"YES", true},   {"yes", true},    {"true", true},  {"True", true},  {"t", true},
        {"1", true},     {"2", true},      {"9", true},     {"  Y", true},   {"\t\n+1", true},
        {"-5", true},    {"007", true},    {"+0y", true},   {"NO", false},   {"no", false},
        {"false", false}, {"0", false},    {"00", false},   {"", false},     {"   ", false},
        {"-0", false},   {"+", false},     {"0.9", false},  {"abc", false},  {"x1", false},
        {"N", false},    {" 0 1", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Value::boolFromString(c.text), c.expected) << '"' << c.text << '"';
        // The same text must give the same answer through a stored string value.
        EXPECT_EQ(Value(c.text).boolValue(), c.expected) << '"' << c.text << '"';
    }
}

TEST(Value, IntegerCoercionTable) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    struct Case {
        Value value;
        std::int64_t expected;
    };
    // Reals are cut towards zero, and numbers outside the 64-bit range stop at its nearest end.
    // Strings are read up to the first character that does not fit, so "3.7" gives 3. Types
    // without a number give 0.
    const Case cases[] = {
        {Value(), 0},
        {Value(42), 42},
        {Value(-7), -7},
        {Value(3.9), 3},
        {Value(-3.9), -3},
        {Value(1e30), kMax},
        {Value(-1e30), kMin},
        {Value(true), 1},
        {Value(false), 0},
        {Value("123"), 123},
        {Value("  -45xyz"), -45},
        {Value("+8"), 8},
        {Value("3.7"), 3},
        {Value("abc"), 0},
        {Value(""), 0},
        {Value("99999999999999999999"), kMax},
        {Value("-99999999999999999999"), kMin},
        {Value("-9223372036854775808"), kMin},
        {Value(Data{1, 2}), 0},
        {Value(ValueArray{Value(1)}), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value.integerValue(), c.expected) << c.value.debugDescription();
}

TEST(Value, DoubleStringAndBoolCoercions) {
    EXPECT_DOUBLE_EQ(Value("  2.5e2 apples").doubleValue(), 250.0);
    EXPECT_DOUBLE_EQ(Value("-.5").doubleValue(), -0.5);
    // strtod would accept "nan" as a number; here it counts as text without one.
    EXPECT_DOUBLE_EQ(Value("nan").doubleValue(), 0.0);
    EXPECT_DOUBLE_EQ(Value("x1").doubleValue(), 0.0);
    EXPECT_DOUBLE_EQ(Value(7).doubleValue(), 7.0);
    EXPECT_DOUBLE_EQ(Value(true).doubleValue(), 1.0);
    EXPECT_DOUBLE_EQ(Value(Date()).doubleValue(), 0.0);

    EXPECT_EQ(Value(5).stringValue(), "5");
    EXPECT_EQ(Value(1.5).stringValue(), "1.5");
    EXPECT_EQ(Value(true).stringValue(), "1");
    EXPECT_EQ(Value("text").stringValue(), "text");
    // No string form is nullopt, which callers can tell from an empty string.
    EXPECT_EQ(Value(Data{}).stringValue(), std::nullopt);
    EXPECT_EQ(Value().stringValue(), std::nullopt);

    EXPECT_TRUE(Value(0.5).boolValue());
    EXPECT_FALSE(Value(0).boolValue());
    EXPECT_FALSE(Value(ValueDictionary{}).boolValue());
}

TEST(Value, StrictAccessorsAnswerOnlyTheirType) {
    Value text("5");
    EXPECT_EQ(text.asInteger(), std::nullopt);
    ASSERT_NE(text.asString(), nullptr);
    EXPECT_EQ(*text.asString(), "5");

    Value number(5);
    EXPECT_EQ(number.asString(), nullptr);
    EXPECT_EQ(number.asReal(), 5.0); // integers are numbers too
    EXPECT_EQ(number.asBool(), std::nullopt);
    EXPECT_EQ(Value(2.5).asInteger(), std::nullopt);

    Value dict(ValueDictionary{{"a", Value(1)}, {"b", Value("x")}});
    ASSERT_NE(dict.find("b"), nullptr);
    EXPECT_EQ(*dict.find("b"), Value("x"));
    // A missing key and a value that is no dictionary both give null.
    EXPECT_EQ(dict.find("c"), nullptr);
    EXPECT_EQ(Value("x").find("a"), nullptr);
    EXPECT_EQ(dict.size(), 2u);
}

TEST(Value, EqualityComparesTypesAndNumbers) {
    EXPECT_EQ(Value(1), Value(1.0));
    EXPECT_NE(Value(1), Value(1.5));
    // A boolean never equals a number here, although integerValue turns true into 1.
    EXPECT_NE(Value(1), Value(true));
    EXPECT_NE(Value("1"), Value(1));
    EXPECT_EQ(Value(), Value(nullptr));
    EXPECT_NE(Value(), Value(""));
    EXPECT_EQ(Value(Date::fromTimeIntervalSince1970(10)), Value(Date::fromTimeIntervalSince1970(10)));
    // Containers compare by content at depth: a and c differ only in one string inside the nested
    // list.
    Value a(ValueDictionary{{"list", Value(ValueArray{Value(1), Value("x")})}});
    Value b(ValueDictionary{{"list", Value(ValueArray{Value(1), Value("x")})}});
    Value c(ValueDictionary{{"list", Value(ValueArray{Value(1), Value("y")})}});
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
}
