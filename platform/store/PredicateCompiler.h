#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "store/EntityDescription.h"
#include "store/PredicateNode.h"
#include "store/SortDescriptor.h"
#include "store/StoreSql.h"

struct sqlite3;

namespace store {

// Compiles predicates and sorts into SQL over an entity's table. Values are
// always bound as parameters.
class PredicateCompiler {
public:
    struct Scope {
        const EntityDescription* entity;
        std::string alias;
        std::map<std::string, std::pair<std::string, const EntityDescription*>> joins; // path -> alias
        std::string joinText;
    };

    explicit PredicateCompiler(int& aliasCounter) : m_counter(aliasCounter) {}

    bool ok = true;
    // The IN list that leads the read (leadingList), if any: it is compiled
    // to an equality with the value of the list table kLeadingAlias, which
    // the caller puts first in FROM with the list (leadingValues) bound to it.
    const PredicateNode* leading = nullptr;

    // Resolves a to-one path prefix within a scope, adding joins. Returns alias and entity.
    std::pair<std::string, const EntityDescription*> follow(Scope& s, const std::vector<std::string>& path,
                                                            std::size_t count);
    // A to-many's members as a subquery source: "FROM ... WHERE link".
    std::string toManySource(const std::string& ownerAlias, const RelationshipDescription& r, const std::string& a);
    void bindValue(sql::Sql& out, const Value& v);
    // Operand: a column, the row itself, a bound value. Sets `isNull` for a
    // none constant and `family` to the family of the values it can hold.
    bool operand(Scope& s, const ExpressionNode& e, sql::Sql& out, bool& isNull, bool& isColumn,
                 ValueFamily& family);
    // Index of the first to-many in a key path, or npos.
    std::size_t toManyIndex(const EntityDescription* e, const std::vector<std::string>& p);
    // `rhsScope`: where the right side is read, when the left is read in a
    // to-many's rows (its members); the right side's SELF and key paths are
    // still the object's own, as they are in memory.
    void comparison(Scope& s, const PredicateNode& n, sql::Sql& out, Scope* rhsScope = nullptr);
    static const EntityDescription* objectRoot(const Scope& s, const ExpressionNode& e);
    void predicate(Scope& s, const PredicateNode& n, sql::Sql& out);
    bool orderBy(Scope& s, const std::vector<SortDescriptor>& sort, std::string& out);

private:
    int& m_counter;
};

// Whether every row the predicate keeps can be found through an index: a
// comparison (=, <, <=, >, >=, IN) with values of its own kind of an indexed
// attribute, a to-one or the row itself, or of anything reached through
// to-ones (the planner then starts from the joined table and comes back
// through the to-one's index), alone or in an AND, or an OR of such. The
// entity filter of a shared table then stays out of the planner's way:
// without statistics, SQLite takes an equality on the entity column for ten
// rows and prefers its index to a list of a thousand keys or to a join,
// reading every row of the entity to find them.
bool narrowsByIndex(const EntityDescription* entity, const PredicateNode& n);

// A fetch whose rows are those of a list of keys (an IN of an indexed column
// of the entity's own table, alone or beside filters no index serves) reads
// the list itself first and finds each key's rows through the index:
// "FROM store_values(?) v0 CROSS JOIN <table> t0 ... WHERE t0.key = v0.value".
// SQLite would otherwise copy the list into a temporary index of its own,
// sorting it, before the first probe (a sixth of its work for a list of a
// thousand keys). The comparison that can lead, or none: every value of the
// list of the column's own family, none of them none, no folded texts, no
// real that is not a number.
const PredicateNode* leadingList(const EntityDescription* entity, const PredicateNode& n);
// The values of a leading list as the list table hands them over: each once
// (two values SQL takes for equal, as 1 and 1.0, would give their rows
// twice), in SQL's order of them, so that the rows come in the order the IN
// gave them. The list itself when it is in that order already.
Value leadingValues(const PredicateNode& n);
inline constexpr const char* kLeadingAlias = "v0";

// Registers the text functions and collation that compiled predicates and
// sorts call, so that SQL answers as in-memory evaluation does.
void registerPredicateFunctions(sqlite3* db);

} // namespace store
