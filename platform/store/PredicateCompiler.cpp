#include "store/PredicateCompiler.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>

#include "store/ValueListTable.h"

namespace store {

using sql::q;
using sql::Sql;

// Resolves a to-one path prefix within a scope, adding joins. Returns alias and entity.
std::pair<std::string, const EntityDescription*> PredicateCompiler::follow(Scope& s,
                                                                           const std::vector<std::string>& path,
                                                                           std::size_t count) {
    std::string alias = s.alias;
    const EntityDescription* e = s.entity;
    std::string key;
    for (std::size_t i = 0; i < count; ++i) {
        auto* r = e->relationshipNamed(path[i]);
        if (!r || r->toMany) { ok = false; return {alias, e}; }
        key += "." + path[i];
        auto it = s.joins.find(key);
        if (it == s.joins.end()) {
            std::string a = "t" + std::to_string(++m_counter);
            s.joinText += " LEFT JOIN " + q(r->destination->tableName()) + " " + a + " ON " + a + ".Z_PK = " +
                          alias + "." + q(r->name);
            it = s.joins.emplace(key, std::make_pair(a, r->destination)).first;
        }
        alias = it->second.first;
        e = it->second.second;
    }
    return {alias, e};
}

// A to-many's members as a subquery source: "FROM ... WHERE link".
std::string PredicateCompiler::toManySource(const std::string& ownerAlias, const RelationshipDescription& r, const std::string& a) {
    if (!r.usesJoinTable)
        return q(r.destination->tableName()) + " " + a + " WHERE " + a + "." + q(r.inverseName) + " = " + ownerAlias + ".Z_PK";
    std::string mine = r.ownsJoinTable ? "Z_SRC" : "Z_DST", theirs = r.ownsJoinTable ? "Z_DST" : "Z_SRC";
    return q(r.destination->tableName()) + " " + a + " WHERE " + a + ".Z_PK IN (SELECT " + theirs + " FROM " +
           q(r.joinTable) + " WHERE " + mine + " = " + ownerAlias + ".Z_PK)";
}

void PredicateCompiler::bindValue(Sql& out, const Value& v) {
    if (v.isNull()) { out.text += "NULL"; return; }
    if (v.kind() == Value::Kind::Object) {
        ObjectID id = v.asObjectID();
        out.text += "?";
        std::int64_t pk = id.isTemporaryID() ? std::int64_t(-1) : id.primaryKey();
        out.binds.emplace_back(pk);
        return;
    }
    if (v.kind() == Value::Kind::Array) { ok = false; return; }
    out.text += "?";
    out.binds.push_back(v);
}

namespace {

// The family of what a column of the attribute holds once read.
ValueFamily familyOf(AttributeType t) {
    switch (t) {
    case AttributeType::String: case AttributeType::UUID: return ValueFamily::Text;
    case AttributeType::Int16: case AttributeType::Int32: case AttributeType::Int64:
    case AttributeType::Double: case AttributeType::Boolean: return ValueFamily::Number;
    case AttributeType::Date: return ValueFamily::Date;
    case AttributeType::Binary: case AttributeType::Transformable: return ValueFamily::Bytes;
    }
    return ValueFamily::None;
}

} // namespace

bool PredicateCompiler::operand(Scope& s, const ExpressionNode& e, Sql& out, bool& isNull, bool& isColumn,
                                ValueFamily& family) {
    isNull = false;
    isColumn = false;
    family = ValueFamily::None;
    switch (e.kind) {
    case ExpressionNode::Kind::Constant:
        if (e.constant.isNull()) { isNull = true; out.text += "NULL"; return true; }
        if (e.constant.kind() == Value::Kind::Array) return false;
        family = store::familyOf(e.constant);
        bindValue(out, e.constant);
        return true;
    case ExpressionNode::Kind::Variable: isNull = true; out.text += "NULL"; return true;
    case ExpressionNode::Kind::Self: out.text += s.alias + ".Z_PK"; isColumn = true; family = ValueFamily::Object; return true;
    case ExpressionNode::Kind::Aggregate: return false;
    case ExpressionNode::Kind::KeyPath: {
        const auto& p = e.path;
        if (p.size() >= 2 && p.back() == "@count") {
            auto [alias, ent] = follow(s, p, p.size() - 2);
            if (!ok) return false;
            auto* r = ent->relationshipNamed(p[p.size() - 2]);
            if (!r || !r->toMany) return false;
            std::string a = "t" + std::to_string(++m_counter);
            // Through an empty to-one the count is none, as a key path through
            // none is none in memory, not zero.
            if (alias != s.alias) out.text += "CASE WHEN " + alias + ".Z_PK IS NULL THEN NULL ELSE ";
            out.text += "(SELECT COUNT(*) FROM " + toManySource(alias, *r, a) + ")";
            if (alias != s.alias) out.text += " END";
            isColumn = true;
            family = ValueFamily::Number;
            return true;
        }
        for (auto& c : p) if (c[0] == '@') return false;
        auto [alias, ent] = follow(s, p, p.size() - 1);
        if (!ok) return false;
        if (auto* a = ent->attributeNamed(p.back())) {
            out.text += alias + "." + q(a->name);
            isColumn = true;
            family = familyOf(a->type);
            return true;
        }
        if (auto* r = ent->relationshipNamed(p.back()); r && !r->toMany) {
            out.text += alias + "." + q(r->name);
            isColumn = true;
            family = ValueFamily::Object;
            return true;
        }
        return false;
    }
    }
    return false;
}

// The tree of entities (its root) whose object an operand of the object
// family names: SELF, a key path ending in a to-one, an object's ID; none
// when not known.
const EntityDescription* PredicateCompiler::objectRoot(const Scope& s, const ExpressionNode& e) {
    switch (e.kind) {
    case ExpressionNode::Kind::Self: return s.entity ? s.entity->rootEntity() : nullptr;
    case ExpressionNode::Kind::Constant: {
        const ObjectID id = e.constant.asObjectID();
        return id.entity() ? id.entity()->rootEntity() : nullptr;
    }
    case ExpressionNode::Kind::KeyPath: {
        const EntityDescription* at = s.entity;
        for (const auto& name : e.path) {
            const auto* r = at ? at->relationshipNamed(name) : nullptr;
            if (!r || r->toMany || !r->destination) return nullptr;
            at = r->destination;
        }
        return at ? at->rootEntity() : nullptr;
    }
    default: return nullptr;
    }
}

// Index of the first to-many in a key path, or npos.
std::size_t PredicateCompiler::toManyIndex(const EntityDescription* e, const std::vector<std::string>& p) {
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (p[i][0] == '@') return std::string::npos;
        auto* r = e->relationshipNamed(p[i]);
        if (!r) return std::string::npos;
        if (r->toMany) return i;
        e = r->destination;
    }
    return std::string::npos;
}

void PredicateCompiler::comparison(Scope& s, const PredicateNode& n, Sql& out, Scope* rhsScope) {
    // A to-many on the left: ANY (implicit or written) and NONE become EXISTS.
    if (n.lhs.kind == ExpressionNode::Kind::KeyPath) {
        std::size_t tm = toManyIndex(s.entity, n.lhs.path);
        bool countOnly = n.lhs.path.size() >= 2 && n.lhs.path.back() == "@count";
        if (tm != std::string::npos && !countOnly) {
            if (n.modifier == Modifier::All) { ok = false; return; }
            auto [alias, ent] = follow(s, n.lhs.path, tm);
            if (!ok) return;
            auto* r = ent->relationshipNamed(n.lhs.path[tm]);
            Scope inner{r->destination, "t" + std::to_string(++m_counter), {}, {}};
            PredicateNode rest = n;
            rest.modifier = Modifier::Direct;
            rest.lhs.path.assign(n.lhs.path.begin() + long(tm) + 1, n.lhs.path.end());
            if (rest.lhs.path.empty()) rest.lhs.kind = ExpressionNode::Kind::Self;
            Sql cond;
            comparison(inner, rest, cond, rhsScope ? rhsScope : &s);
            if (!ok) return;
            std::string src = toManySource(alias, *r, inner.alias);
            // Joins of the inner scope go after its FROM table, before WHERE.
            auto wherePos = src.find(" WHERE ");
            src.insert(wherePos, inner.joinText);
            std::string exists = std::string(n.modifier == Modifier::None ? "NOT " : "") + "EXISTS (SELECT 1 FROM " +
                                 src + " AND (" + cond.text + "))";
            if (n.modifier == Modifier::Direct && alias != s.alias) {
                // Through an empty to-one the key path is none, not an empty
                // collection, and compares as none does in memory.
                PredicateNode asNone = n;
                asNone.lhs = ExpressionNode{};
                Sql none;
                comparison(s, asNone, none, rhsScope);
                if (!ok) return;
                out.text += "(CASE WHEN " + alias + ".Z_PK IS NULL THEN COALESCE((" + none.text + "), 0) ELSE " + exists + " END)";
                out.binds.insert(out.binds.end(), none.binds.begin(), none.binds.end());
            } else {
                out.text += exists;
            }
            out.binds.insert(out.binds.end(), cond.binds.begin(), cond.binds.end());
            return;
        }
    }
    if (n.modifier == Modifier::All || n.modifier == Modifier::None) { ok = false; return; }
    if (n.modifier == Modifier::Any) {
        // ANY over a single value, as in memory: none is an empty collection,
        // anything else a collection of one.
        Sql single;
        bool singleNull, singleCol;
        ValueFamily singleFamily;
        if (!operand(s, n.lhs, single, singleNull, singleCol, singleFamily)) { ok = false; return; }
        if (singleNull) { out.text += "0"; return; }
        PredicateNode direct = n;
        direct.modifier = Modifier::Direct;
        Sql cond;
        comparison(s, direct, cond, rhsScope);
        if (!ok) return;
        out.text += "(" + single.text + " IS NOT NULL AND COALESCE((" + cond.text + "), 0))";
        out.binds.insert(out.binds.end(), single.binds.begin(), single.binds.end());
        out.binds.insert(out.binds.end(), cond.binds.begin(), cond.binds.end());
        return;
    }
    Sql l, r;
    bool lNull, rNull, lCol, rCol;
    ValueFamily lFamily, rFamily;
    if (!operand(s, n.lhs, l, lNull, lCol, lFamily)) { ok = false; return; }
    auto append = [&](const std::string& t) { out.text += t; };
    auto merge = [&](Sql& x) { out.text += x.text; out.binds.insert(out.binds.end(), x.binds.begin(), x.binds.end()); };
    if (n.op == Operator::In) {
        if (&n == leading) {
            // The list's rows are the read's own: each key's rows found through its index.
            append("(");
            merge(l);
            append(std::string(" = ") + kLeadingAlias + ".value)");
            return;
        }
        // A list argument is read where it lies; a literal one ({a, b}) is gathered.
        std::vector<Value> literal;
        const std::vector<Value>* list = &literal;
        if (n.rhs.kind == ExpressionNode::Kind::Constant && n.rhs.constant.kind() == Value::Kind::Array)
            list = &n.rhs.constant.asArray();
        else if (n.rhs.kind == ExpressionNode::Kind::Aggregate) {
            for (auto& i : n.rhs.items) {
                if (i.kind != ExpressionNode::Kind::Constant) { ok = false; return; }
                literal.push_back(i.constant);
            }
        } else { ok = false; return; }
        const std::vector<Value>& items = *list;
        // Items are matched as in memory: texts through the comparison options,
        // none by IS NULL, other values only by values of their own family.
        std::vector<const Value*> plain, folded;
        bool withNull = false;
        for (auto& item : items) {
            if (item.kind() == Value::Kind::Array) { ok = false; return; }
            if (item.isNull()) { withNull = true; continue; }
            if (lFamily != ValueFamily::None && store::familyOf(item) != lFamily) continue;
            (n.options && item.kind() == Value::Kind::String ? folded : plain).push_back(&item);
        }
        if (plain.empty() && folded.empty() && !withNull) { append("0"); return; }
        const char* separator = "";
        append("(");
        // The list travels as one bound value, read back by store_values
        // (ValueListTable.h): one statement serves every length of list, no
        // list is too long for SQLite's limit on bound parameters, and each
        // value compares exactly as it would bound on its own. The planner
        // still finds the rows through the key's index (a list subquery it
        // probes the index with).
        auto listOf = [&](const std::vector<const Value*>& values) {
            // Every item kept as it is: the argument itself is bound, not a copy of it.
            if (values.size() == items.size() && list != &literal) return n.rhs.constant;
            Value::Array kept;
            kept.reserve(values.size());
            for (const auto* v : values) kept.push_back(*v);
            return Value(std::move(kept));
        };
        if (!plain.empty()) {
            Sql copy = l;
            merge(copy);
            append(" IN (SELECT value FROM store_values(?))");
            out.binds.emplace_back(listOf(plain));
            separator = " OR ";
        }
        if (!folded.empty()) {
            // Folded texts, compared one by one through the comparison options (no index serves them).
            append(separator);
            separator = " OR ";
            append("EXISTS (SELECT 1 FROM store_values(?) WHERE store_strop(" + std::to_string(int(Operator::Equal)) +
                   ", " + std::to_string(n.options) + ", ");
            out.binds.emplace_back(listOf(folded));
            Sql copy = l;
            merge(copy);
            append(", value))");
        }
        if (withNull) {
            append(separator);
            merge(l);
            append(" IS NULL");
        }
        append(")");
        return;
    }
    Scope& rhs = rhsScope ? *rhsScope : s;
    if (!operand(rhs, n.rhs, r, rNull, rCol, rFamily)) { ok = false; return; }
    const bool equality = n.op == Operator::Equal || n.op == Operator::NotEqual;
    // Comparison options only make text comparisons: values that cannot be
    // text compare as they would without them, as they do in memory.
    auto maybeText = [](ValueFamily f) { return f == ValueFamily::Text || f == ValueFamily::None; };
    bool textOp = n.op >= Operator::BeginsWith || (n.options != 0 && maybeText(lFamily) && maybeText(rFamily));
    if (textOp && !lNull && !rNull) {
        if (n.op == Operator::NotEqual) append("NOT ");
        Operator op = n.op == Operator::NotEqual ? Operator::Equal : n.op;
        append("(store_strop(" + std::to_string(int(op)) + ", " + std::to_string(n.options) + ", ");
        Sql l2 = l, r2 = r;
        merge(l);
        append(", ");
        merge(r);
        append(")");
        if (equality && lCol && rCol) {
            // Two empty key paths are equal, as they are in memory.
            append(" OR (");
            merge(l2);
            append(" IS NULL AND ");
            merge(r2);
            append(" IS NULL)");
        }
        append(")");
        return;
    }
    if (textOp) {
        // A none side: equal only to another none, as in memory; no order and
        // no text operation holds with it.
        append(equality ? "(" : "0 AND (");
        merge(l);
        append(n.op == Operator::NotEqual ? " IS NOT " : " IS ");
        merge(r);
        append(")");
        return;
    }
    // Objects of two trees of entities lie in two tables, whose rows may
    // share numbers: never the same object (their order stays that of
    // their rows' numbers, as in memory).
    const bool otherTrees = equality && lFamily == ValueFamily::Object && rFamily == ValueFamily::Object &&
                            [&] {
                                const auto* a = objectRoot(s, n.lhs);
                                const auto* b = objectRoot(rhs, n.rhs);
                                return a && b && a != b;
                            }();
    if (otherTrees || (lFamily != ValueFamily::None && rFamily != ValueFamily::None && lFamily != rFamily)) {
        // Values of two families are never equal nor in order (see ValueFamily);
        // only two empty key paths are equal, as they are in memory.
        if (!equality) { append("0"); return; }
        append(n.op == Operator::Equal ? "(" : "NOT (");
        merge(l);
        append(" IS NULL AND ");
        merge(r);
        append(" IS NULL)");
        return;
    }
    const char* sym = nullptr;
    switch (n.op) {
    case Operator::Equal: sym = (lNull || rNull || (lCol && rCol)) ? " IS " : " = "; break;
    case Operator::NotEqual: sym = " IS NOT "; break;
    case Operator::Less: sym = " < "; break;
    case Operator::LessOrEqual: sym = " <= "; break;
    case Operator::Greater: sym = " > "; break;
    case Operator::GreaterOrEqual: sym = " >= "; break;
    default: ok = false; return;
    }
    append("(");
    merge(l);
    append(sym);
    merge(r);
    append(")");
}

void PredicateCompiler::predicate(Scope& s, const PredicateNode& n, Sql& out) {
    switch (n.kind) {
    case PredicateNode::Kind::True: out.text += "1"; return;
    case PredicateNode::Kind::False: out.text += "0"; return;
    case PredicateNode::Kind::Not:
        out.text += "NOT COALESCE((";
        predicate(s, *n.children.at(0), out);
        out.text += "), 0)";
        return;
    case PredicateNode::Kind::And:
    case PredicateNode::Kind::Or:
        if (n.children.empty()) { out.text += n.kind == PredicateNode::Kind::And ? "1" : "0"; return; }
        out.text += "(";
        for (std::size_t i = 0; i < n.children.size(); ++i) {
            if (i) out.text += n.kind == PredicateNode::Kind::And ? " AND " : " OR ";
            predicate(s, *n.children[i], out);
        }
        out.text += ")";
        return;
    case PredicateNode::Kind::Comparison: comparison(s, n, out); return;
    }
}

bool PredicateCompiler::orderBy(Scope& s, const std::vector<SortDescriptor>& sort, std::string& out) {
    for (auto& d : sort) {
        if (d.comparison() == SortDescriptor::Comparison::Localized) return false;
        ExpressionNode e;
        e.kind = ExpressionNode::Kind::KeyPath;
        std::string part;
        for (char c : d.key()) {
            if (c == '.') { e.path.push_back(part); part.clear(); } else part += c;
        }
        e.path.push_back(part);
        Sql col;
        bool isNull, isCol;
        ValueFamily family;
        if (!operand(s, e, col, isNull, isCol, family) || !col.binds.empty() || !isCol) return false;
        out += (out.empty() ? "" : ", ") + col.text;
        if (d.comparison() == SortDescriptor::Comparison::CaseInsensitive) out += " COLLATE STORE_NOCASE";
        out += d.ascending() ? " ASC" : " DESC";
    }
    return ok;
}

namespace {

// Whether the planner can find the rows a comparison of the operand keeps
// from an index, and the family of the values the operand holds: a column of
// the entity's table with an index of its own (an indexed attribute, a
// to-one, the row), or a column of a table joined through to-ones, whose rows
// lead back through the to-one's index (every to-one has one).
bool indexedColumn(const EntityDescription* entity, const ExpressionNode& e, ValueFamily& family) {
    if (e.kind == ExpressionNode::Kind::Self) {
        family = ValueFamily::Object;
        return true;
    }
    if (e.kind != ExpressionNode::Kind::KeyPath || e.path.empty()) return false;
    for (std::size_t i = 0; i + 1 < e.path.size(); ++i) {
        const auto* r = entity->relationshipNamed(e.path[i]);
        if (!r || r->toMany) return false;
        entity = r->destination;
    }
    const auto& last = e.path.back();
    if (last.empty() || last[0] == '@') return false;
    if (const auto* a = entity->attributeNamed(last)) {
        family = familyOf(a->type);
        return a->indexed || e.path.size() > 1;
    }
    const auto* r = entity->relationshipNamed(last);
    family = ValueFamily::Object;
    return r && !r->toMany;
}

// A value the comparison binds as it is, of the column's family: not none,
// not a text the options fold (compared through a function, which no index serves).
bool indexableValue(const Value& v, ValueFamily family, int options) {
    if (v.isNull() || v.kind() == Value::Kind::Array || store::familyOf(v) != family) return false;
    return !(options && family == ValueFamily::Text);
}

} // namespace

bool narrowsByIndex(const EntityDescription* entity, const PredicateNode& n) {
    switch (n.kind) {
    case PredicateNode::Kind::And:
        for (const auto& c : n.children)
            if (narrowsByIndex(entity, *c)) return true;
        return false;
    case PredicateNode::Kind::Or:
        for (const auto& c : n.children)
            if (!narrowsByIndex(entity, *c)) return false;
        return !n.children.empty();
    case PredicateNode::Kind::Comparison: break;
    default: return false;
    }
    ValueFamily family;
    if (n.modifier != Modifier::Direct || !indexedColumn(entity, n.lhs, family)) return false;
    switch (n.op) {
    case Operator::Equal:
    case Operator::Less:
    case Operator::LessOrEqual:
    case Operator::Greater:
    case Operator::GreaterOrEqual:
        return n.rhs.kind == ExpressionNode::Kind::Constant && indexableValue(n.rhs.constant, family, n.options);
    case Operator::In: {
        if (n.rhs.kind == ExpressionNode::Kind::Constant && n.rhs.constant.kind() == Value::Kind::Array) {
            const auto& items = n.rhs.constant.asArray();
            for (const auto& i : items)
                if (!indexableValue(i, family, n.options)) return false;
            return !items.empty();
        }
        if (n.rhs.kind != ExpressionNode::Kind::Aggregate || n.rhs.items.empty()) return false;
        for (const auto& i : n.rhs.items)
            if (i.kind != ExpressionNode::Kind::Constant || !indexableValue(i.constant, family, n.options))
                return false;
        return true;
    }
    default: return false;
    }
}

namespace {

// Whether the comparison can lead a read of the entity's rows (leadingList).
bool canLead(const EntityDescription* entity, const PredicateNode& n) {
    if (n.kind != PredicateNode::Kind::Comparison || n.op != Operator::In || n.modifier != Modifier::Direct) return false;
    if (n.rhs.kind != ExpressionNode::Kind::Constant || n.rhs.constant.kind() != Value::Kind::Array) return false;
    // A column of the entity's own table that an index serves.
    const bool ownColumn = n.lhs.kind == ExpressionNode::Kind::Self ||
                           (n.lhs.kind == ExpressionNode::Kind::KeyPath && n.lhs.path.size() == 1);
    ValueFamily family;
    if (!ownColumn || !indexedColumn(entity, n.lhs, family)) return false;
    const auto& items = n.rhs.constant.asArray();
    if (items.empty()) return false;
    for (const auto& v : items) {
        if (!indexableValue(v, family, n.options)) return false;
        // SQLite takes a real that is not a number for none.
        if (v.kind() == Value::Kind::Double && std::isnan(v.asDouble())) return false;
        if (v.kind() == Value::Kind::Date && std::isnan(v.asDate().timeIntervalSince1970())) return false;
    }
    return true;
}

// SQL's order of two values of one family, as the store binds them
// (StoreEngine's bind, ValueListTable's column): numbers by value, an
// integer and a real exactly; texts and bytes byte by byte, then by length;
// objects by row number, an unsaved one as -1.
int sqlOrder(const Value& a, const Value& b) {
    auto sign = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    switch (a.kind()) {
    case Value::Kind::Bool:
    case Value::Kind::Int:
        if (b.kind() == Value::Kind::Double) return sign(static_cast<long double>(a.asInt()), static_cast<long double>(b.asDouble()));
        return sign(a.asInt(), b.asInt());
    case Value::Kind::Double:
        if (b.kind() != Value::Kind::Double) return sign(static_cast<long double>(a.asDouble()), static_cast<long double>(b.asInt()));
        return sign(a.asDouble(), b.asDouble());
    case Value::Kind::Date: return sign(a.asDate().timeIntervalSince1970(), b.asDate().timeIntervalSince1970());
    case Value::Kind::String: {
        const int c = a.asString().compare(b.asString());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case Value::Kind::Data: return sign(a.asData(), b.asData());
    case Value::Kind::Object: {
        auto key = [](const Value& v) {
            const ObjectID id = v.asObjectID();
            return id.isTemporaryID() ? std::int64_t(-1) : id.primaryKey();
        };
        return sign(key(a), key(b));
    }
    case Value::Kind::Null:
    case Value::Kind::Array: break;
    }
    return 0;
}

} // namespace

const PredicateNode* leadingList(const EntityDescription* entity, const PredicateNode& n) {
    if (canLead(entity, n)) return &n;
    if (n.kind != PredicateNode::Kind::And) return nullptr;
    const PredicateNode* lead = nullptr;
    for (const auto& c : n.children) {
        if (!lead && canLead(entity, *c)) {
            lead = c.get();
            continue;
        }
        // Another index could find the rows sooner: the planner chooses.
        if (narrowsByIndex(entity, *c)) return nullptr;
    }
    return lead;
}

Value leadingValues(const PredicateNode& n) {
    const auto& items = n.rhs.constant.asArray();
    // Most lists are of integers (keys, row numbers), most often in order
    // already: those are checked without the comparison of every kind.
    const bool integers = std::all_of(items.begin(), items.end(),
                                      [](const Value& v) { return v.kind() == Value::Kind::Int; });
    bool ordered = true;
    for (std::size_t i = 1; i < items.size() && ordered; ++i)
        ordered = integers ? items[i - 1].asInt() < items[i].asInt() : sqlOrder(items[i - 1], items[i]) < 0;
    if (ordered) return n.rhs.constant;
    std::vector<const Value*> sorted;
    sorted.reserve(items.size());
    for (const auto& v : items) sorted.push_back(&v);
    std::stable_sort(sorted.begin(), sorted.end(), [](const Value* a, const Value* b) { return sqlOrder(*a, *b) < 0; });
    Value::Array once;
    once.reserve(sorted.size());
    for (const auto* v : sorted)
        if (once.empty() || sqlOrder(once.back(), *v) != 0) once.push_back(*v);
    return Value(std::move(once));
}

namespace {

void strop(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (argc != 4 || sqlite3_value_type(argv[2]) != SQLITE_TEXT || sqlite3_value_type(argv[3]) != SQLITE_TEXT) {
        sqlite3_result_int(ctx, 0);
        return;
    }
    auto op = Operator(sqlite3_value_int(argv[0]));
    int opts = sqlite3_value_int(argv[1]);
    std::string a(reinterpret_cast<const char*>(sqlite3_value_text(argv[2])), size_t(sqlite3_value_bytes(argv[2])));
    std::string b(reinterpret_cast<const char*>(sqlite3_value_text(argv[3])), size_t(sqlite3_value_bytes(argv[3])));
    sqlite3_result_int(ctx, text::stringOperation(op, opts, a, b) ? 1 : 0);
}

int nocase(void*, int la, const void* a, int lb, const void* b) {
    return text::compareText(std::string(static_cast<const char*>(a), size_t(la)),
                             std::string(static_cast<const char*>(b), size_t(lb)), 1);
}

} // namespace

void registerPredicateFunctions(sqlite3* db) {
    registerValueListTable(db);
    sqlite3_create_function(db, "store_strop", 4, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, strop, nullptr, nullptr);
    sqlite3_create_collation(db, "STORE_NOCASE", SQLITE_UTF8, nullptr, nocase);
}

} // namespace store
