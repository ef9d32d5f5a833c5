#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Result.h"

namespace docstore {

// A parsed statement. The store takes exactly these shapes (keywords in any
// case, any whitespace between words):
//   SELECT * FROM C [WHERE cond] [ORDER BY f [ASC|DESC]]
//   SELECT _id FROM C [WHERE cond] [ORDER BY f [ASC|DESC]]
//   INSERT INTO C DOCUMENTS (:doc) ON ID CONFLICT DO MERGE
//   UPDATE C SET f = :a [, g = :b ...] WHERE cond
//   DELETE FROM C WHERE cond
//   EVICT FROM C [WHERE cond]
//   ALTER SYSTEM SET STRICT_MODE = false      (accepted, does nothing)
// where cond is "f = :a", "f < :a" or "f IN (:a, :b, ...)" joined by AND.
// Values are only ever named arguments, bound when the statement runs: no
// literal of the text reaches a query. Collection names keep to kNamePattern.
struct Statement {
    enum class Kind { Select, Insert, Update, Delete, Evict, NoOp };
    struct Condition {
        enum class Op { Equal, Less, In };
        std::string field;
        Op op = Op::Equal;
        std::vector<std::string> args; // one, or the IN list
    };
    struct Assignment {
        std::string field;
        std::string arg;
    };

    Kind kind = Kind::NoOp;
    std::string collection;
    bool idOnly = false;                 // SELECT _id
    std::vector<Condition> where;        // all must hold
    std::optional<std::string> orderBy;  // field
    bool ascending = true;
    std::string documentArg;             // INSERT
    std::vector<Assignment> assignments; // UPDATE

    // "SELECT * FROM C" with nothing else: the only shape a subscription takes.
    bool isWholeCollection() const {
        return kind == Kind::Select && !idOnly && where.empty() && !orderBy;
    }
};

inline constexpr std::size_t kMaxStatementBytes = 64 * 1024;
inline constexpr std::size_t kMaxInArguments = 1000;
inline constexpr std::size_t kMaxAssignments = 64;
inline constexpr std::size_t kMaxConditions = 8;
inline constexpr std::size_t kMaxNameLength = 128;
inline constexpr const char* kNamePattern = "[A-Za-z0-9_]{1,128}";

// Collection and field names: letters, digits and "_", 1 to 128 of them.
bool isValidName(std::string_view name);

base::Result<Statement> parseStatement(std::string_view text);

} // namespace docstore
