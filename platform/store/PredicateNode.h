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

// Shared by the evaluator and the SQL functions so both answer alike.
namespace text {
std::string fold(const std::string& s, int options);
bool stringOperation(Operator op, int options, const std::string& lhs, const std::string& rhs);
// Orders two texts for sorting: 0 plain, 1 case-insensitive, 2 localized.
int compareText(const std::string& a, const std::string& b, int mode);
} // namespace text

} // namespace store
