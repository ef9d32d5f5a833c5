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
    void comparison(Scope& s, const PredicateNode& n, sql::Sql& out);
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

// Registers the text functions and collation that compiled predicates and
// sorts call, so that SQL answers as in-memory evaluation does.
void registerPredicateFunctions(sqlite3* db);

} // namespace store
