#pragma once

#include <memory>
#include <string>
#include <vector>

#include "store/Value.h"

namespace store {

// The parsed form of a predicate (used by the evaluator and the SQL compiler).
struct ExpressionNode {
    enum class Kind { Constant, KeyPath, Self, Variable, Aggregate };
    Kind kind = Kind::Constant;
    Value constant;
    // Key path components; "@count", "@min", "@max", "@sum", "@avg" appear as
    // components of their own. A leading "SELF" is dropped.
    std::vector<std::string> path;
    std::string variable;
    std::vector<ExpressionNode> items; // Aggregate: {a, b, c}
};

enum class Operator {
    Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual,
    In, BeginsWith, EndsWith, Contains, Like, Matches,
};

enum class Modifier { Direct, Any, All, None };

// Comparison options: [c] case-insensitive, [d] diacritic-insensitive.
inline constexpr int kCaseInsensitive = 1;
inline constexpr int kDiacriticInsensitive = 2;

struct PredicateNode {
    enum class Kind { True, False, And, Or, Not, Comparison };
    Kind kind = Kind::True;
    std::vector<std::shared_ptr<const PredicateNode>> children;
    ExpressionNode lhs, rhs;
    Operator op = Operator::Equal;
    Modifier modifier = Modifier::Direct;
    int options = 0;
};

// The kinds of value that compare with each other. A comparison between
// values of two different families (a relationship and a text, a number and
// a text, a date and a number) never matches: such values are not equal, and
// neither is less or greater than the other. In-memory evaluation and the SQL
// compiler both follow this rule, so a predicate answers the same either way
// (SQLite by itself would order numbers before text and convert text that
// looks like a number). None stays apart: it equals only none and is never in
// order with anything.
enum class ValueFamily { None, Number, Text, Date, Bytes, Object, Collection };

inline ValueFamily familyOf(const Value& v) {
    switch (v.kind()) {
    case Value::Kind::Null: return ValueFamily::None;
    case Value::Kind::Bool: case Value::Kind::Int: case Value::Kind::Double: return ValueFamily::Number;
    case Value::Kind::String: return ValueFamily::Text;
    case Value::Kind::Date: return ValueFamily::Date;
    case Value::Kind::Data: return ValueFamily::Bytes;
    case Value::Kind::Object: return ValueFamily::Object;
    case Value::Kind::Array: return ValueFamily::Collection;
    }
    return ValueFamily::None;
}

// Shared by the evaluator and the SQL functions so both answer alike.
namespace text {
std::string fold(const std::string& s, int options);
bool stringOperation(Operator op, int options, const std::string& lhs, const std::string& rhs);
// Orders two texts for sorting: 0 plain, 1 case-insensitive, 2 localized.
int compareText(const std::string& a, const std::string& b, int mode);
} // namespace text

} // namespace store
