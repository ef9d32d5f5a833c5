#include "store/StoreEngine.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "store/PredicateNode.h"
#include "store/StoreError.h"

namespace store {
namespace {

std::string q(const std::string& identifier) {
    std::string out = "\"";
    for (char c : identifier) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

const char* affinity(AttributeType t) {
    switch (t) {
    case AttributeType::String: case AttributeType::UUID: return "TEXT";
    case AttributeType::Double: case AttributeType::Date: return "REAL";
    case AttributeType::Binary: case AttributeType::Transformable: return "BLOB";
    default: return "INTEGER";
    }
}

std::string orderColumn(const RelationshipDescription& toOne) { return "Z_FOK_" + toOne.name; }

// Ordered to-many relationships whose order lives beside their inverse's column.
bool needsOrderColumn(const RelationshipDescription& r) {
    return !r.toMany && r.inverse && r.inverse->toMany && r.inverse->ordered;
}

struct Sql {
    std::string text;
    std::vector<Value> binds;
};

// Compiles predicates and sorts into SQL over an entity's table. Values are
// always bound as parameters.
class Compiler {
public:
    struct Scope {
        const EntityDescription* entity;
        std::string alias;
        std::map<std::string, std::pair<std::string, const EntityDescription*>> joins; // path -> alias
        std::string joinText;
    };

    explicit Compiler(int& aliasCounter) : m_counter(aliasCounter) {}

    bool ok = true;

    // Resolves a to-one path prefix within a scope, adding joins. Returns alias and entity.
    std::pair<std::string, const EntityDescription*> follow(Scope& s, const std::vector<std::string>& path,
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
    std::string toManySource(const std::string& ownerAlias, const RelationshipDescription& r, const std::string& a) {
        if (!r.usesJoinTable)
            return q(r.destination->tableName()) + " " + a + " WHERE " + a + "." + q(r.inverseName) + " = " + ownerAlias + ".Z_PK";
        std::string mine = r.ownsJoinTable ? "Z_SRC" : "Z_DST", theirs = r.ownsJoinTable ? "Z_DST" : "Z_SRC";
        return q(r.destination->tableName()) + " " + a + " WHERE " + a + ".Z_PK IN (SELECT " + theirs + " FROM " +
               q(r.joinTable) + " WHERE " + mine + " = " + ownerAlias + ".Z_PK)";
    }

    void bindValue(Sql& out, const Value& v) {
        if (v.isNull()) { out.text += "NULL"; return; }
        if (v.kind() == Value::Kind::Object) {
            ObjectID id = v.asObjectID();
            out.text += "?";
            out.binds.push_back(Value(id.isTemporaryID() ? std::int64_t(-1) : id.primaryKey()));
            return;
        }
        if (v.kind() == Value::Kind::Array) { ok = false; return; }
        out.text += "?";
        out.binds.push_back(v);
    }

    // Operand: a column, the row itself, a bound value. Sets `isNull` for a none constant.
    bool operand(Scope& s, const ExpressionNode& e, Sql& out, bool& isNull, bool& isColumn) {
        isNull = false;
        isColumn = false;
        switch (e.kind) {
        case ExpressionNode::Kind::Constant:
            if (e.constant.isNull()) { isNull = true; out.text += "NULL"; return true; }
            if (e.constant.kind() == Value::Kind::Array) return false;
            bindValue(out, e.constant);
            return true;
        case ExpressionNode::Kind::Variable: isNull = true; out.text += "NULL"; return true;
        case ExpressionNode::Kind::Self: out.text += s.alias + ".Z_PK"; isColumn = true; return true;
        case ExpressionNode::Kind::Aggregate: return false;
        case ExpressionNode::Kind::KeyPath: {
            const auto& p = e.path;
            if (p.size() >= 2 && p.back() == "@count") {
                auto [alias, ent] = follow(s, p, p.size() - 2);
                if (!ok) return false;
                auto* r = ent->relationshipNamed(p[p.size() - 2]);
                if (!r || !r->toMany) return false;
                std::string a = "t" + std::to_string(++m_counter);
                out.text += "(SELECT COUNT(*) FROM " + toManySource(alias, *r, a) + ")";
                isColumn = true;
                return true;
            }
            for (auto& c : p) if (c[0] == '@') return false;
            auto [alias, ent] = follow(s, p, p.size() - 1);
            if (!ok) return false;
            if (auto* a = ent->attributeNamed(p.back())) { out.text += alias + "." + q(a->name); isColumn = true; return true; }
            if (auto* r = ent->relationshipNamed(p.back()); r && !r->toMany) {
                out.text += alias + "." + q(r->name);
                isColumn = true;
                return true;
            }
            return false;
        }
        }
        return false;
    }

    // Index of the first to-many in a key path, or npos.
    std::size_t toManyIndex(const EntityDescription* e, const std::vector<std::string>& p) {
        for (std::size_t i = 0; i < p.size(); ++i) {
            if (p[i][0] == '@') return std::string::npos;
            auto* r = e->relationshipNamed(p[i]);
            if (!r) return std::string::npos;
            if (r->toMany) return i;
            e = r->destination;
        }
        return std::string::npos;
    }

    void comparison(Scope& s, const PredicateNode& n, Sql& out) {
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
                comparison(inner, rest, cond);
                if (!ok) return;
                std::string src = toManySource(alias, *r, inner.alias);
                // Joins of the inner scope go after its FROM table, before WHERE.
                auto wherePos = src.find(" WHERE ");
                src.insert(wherePos, inner.joinText);
                out.text += std::string(n.modifier == Modifier::None ? "NOT " : "") + "EXISTS (SELECT 1 FROM " + src +
                            " AND (" + cond.text + "))";
                out.binds.insert(out.binds.end(), cond.binds.begin(), cond.binds.end());
                return;
            }
        }
        if (n.modifier == Modifier::All || n.modifier == Modifier::None) { ok = false; return; }
        Sql l, r;
        bool lNull, rNull, lCol, rCol;
        if (!operand(s, n.lhs, l, lNull, lCol)) { ok = false; return; }
        auto append = [&](const std::string& t) { out.text += t; };
        auto merge = [&](Sql& x) { out.text += x.text; out.binds.insert(out.binds.end(), x.binds.begin(), x.binds.end()); };
        if (n.op == Operator::In) {
            std::vector<Value> items;
            if (n.rhs.kind == ExpressionNode::Kind::Constant && n.rhs.constant.kind() == Value::Kind::Array)
                items = n.rhs.constant.asArray();
            else if (n.rhs.kind == ExpressionNode::Kind::Aggregate) {
                for (auto& i : n.rhs.items) {
                    if (i.kind != ExpressionNode::Kind::Constant) { ok = false; return; }
                    items.push_back(i.constant);
                }
            } else { ok = false; return; }
            if (items.empty()) { append("0"); return; }
            if (n.options) {
                append("(");
                for (std::size_t i = 0; i < items.size(); ++i) {
                    append(i ? " OR " : "");
                    append("store_strop(" + std::to_string(int(Operator::Equal)) + ", " + std::to_string(n.options) + ", ");
                    Sql copy = l;
                    merge(copy);
                    append(", ");
                    bindValue(out, items[i]);
                    append(")");
                }
                append(")");
                return;
            }
            merge(l);
            append(" IN (");
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (items[i].kind() == Value::Kind::Array) { ok = false; return; }
                append(i ? ", " : "");
                bindValue(out, items[i]);
            }
            append(")");
            return;
        }
        if (!operand(s, n.rhs, r, rNull, rCol)) { ok = false; return; }
        bool textOp = n.op >= Operator::BeginsWith || n.options != 0;
        if (textOp && !lNull && !rNull) {
            bool equality = n.op == Operator::Equal || n.op == Operator::NotEqual;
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
        if (textOp) { append(n.op == Operator::NotEqual ? "(" : "0 AND ("); merge(l); append(n.op == Operator::NotEqual ? " IS NOT " : " IS "); merge(r); append(")"); return; }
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

    void predicate(Scope& s, const PredicateNode& n, Sql& out) {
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

    bool orderBy(Scope& s, const std::vector<SortDescriptor>& sort, std::string& out) {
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
            if (!operand(s, e, col, isNull, isCol) || !col.binds.empty() || !isCol) return false;
            out += (out.empty() ? "" : ", ") + col.text;
            if (d.comparison() == SortDescriptor::Comparison::CaseInsensitive) out += " COLLATE STORE_NOCASE";
            out += d.ascending() ? " ASC" : " DESC";
        }
        return ok;
    }

private:
    int& m_counter;
};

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

// The one ID record of each row of one table, so that every context names a
// row with the same ID. Row numbers are handed out densely (the largest plus
// one), so most live in a vector indexed by number, which a save of many new
// rows fills without a node per row; numbers far past it go to a hash map.
class RowIDTable {
public:
    std::weak_ptr<ObjectID::Record>* find(std::int64_t pk) {
        if (pk >= 0 && std::uint64_t(pk) < m_dense.size()) return &m_dense[std::size_t(pk)];
        auto it = m_sparse.find(pk);
        return it == m_sparse.end() ? nullptr : &it->second;
    }

    void put(std::int64_t pk, std::weak_ptr<ObjectID::Record> record) {
        if (pk >= 0 && std::uint64_t(pk) >= m_dense.size() && std::uint64_t(pk) < 2 * m_dense.size() + kDenseReach)
            grow(std::size_t(pk));
        if (pk >= 0 && std::uint64_t(pk) < m_dense.size()) m_dense[std::size_t(pk)] = std::move(record);
        else m_sparse[pk] = std::move(record);
        // Records no ID refers to any more are dropped now and then, at a
        // pace that keeps the sweeps' cost proportional to the puts.
        if (++m_putsSinceSweep >= kSweepEvery + (m_dense.size() + m_sparse.size()) / 2) sweep();
    }

private:
    static constexpr std::size_t kDenseReach = 4096;
    static constexpr std::size_t kSweepEvery = 4096;

    void grow(std::size_t pk) {
        m_dense.resize(std::max(pk + 1, m_dense.size() + m_dense.size() / 2));
        // Numbers the vector now covers leave the map, so each has one place.
        for (auto it = m_sparse.begin(); it != m_sparse.end();) {
            if (it->first >= 0 && std::uint64_t(it->first) < m_dense.size()) {
                m_dense[std::size_t(it->first)] = std::move(it->second);
                it = m_sparse.erase(it);
            } else {
                ++it;
            }
        }
    }

    void sweep() {
        m_putsSinceSweep = 0;
        for (auto& w : m_dense)
            if (w.expired()) w.reset();
        std::erase_if(m_sparse, [](const auto& entry) { return entry.second.expired(); });
    }

    std::vector<std::weak_ptr<ObjectID::Record>> m_dense;
    std::unordered_map<std::int64_t, std::weak_ptr<ObjectID::Record>> m_sparse;
    std::size_t m_putsSinceSweep = 0;
};

} // namespace

struct StoreEngine::Impl {
    std::shared_ptr<const ManagedObjectModel> model;
    mutable std::recursive_mutex mutex;
    sqlite3* db = nullptr;
    bool emptyReadOnly = false;
    bool readOnly = false;
    std::map<std::string, sqlite3_stmt*> statements;
    std::unordered_map<const EntityDescription*, RowIDTable> ids; // by root entity
    std::int64_t nextTemp = 1;
    std::map<std::string, std::string> metadata;
    std::map<int, const EntityDescription*> storedEntityIDs;
    // Row writers, one per entity and kind, kept apart from the statement
    // cache so that a save can hold them across many rows.
    std::unordered_map<const EntityDescription*, sqlite3_stmt*> insertStatements, updateStatements;

    ~Impl() { closeDb(); }

    void closeDb() {
        for (auto& [_, st] : statements) sqlite3_finalize(st);
        statements.clear();
        for (auto* cache : {&insertStatements, &updateStatements}) {
            for (auto& [_, st] : *cache) sqlite3_finalize(st);
            cache->clear();
        }
        if (db) sqlite3_close_v2(db);
        db = nullptr;
    }

    base::Error sqlError(const std::string& what) const {
        std::string msg = db ? sqlite3_errmsg(db) : "no database";
        auto e = storeError(kErrorSQLite, "The store could not be read or written.", what + ": " + msg);
        if (db) e.setUserInfo("sqliteCode", std::to_string(sqlite3_extended_errcode(db)));
        return e;
    }

    base::Result<void> exec(const std::string& sql) {
        char* err = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            std::string m = err ? err : "";
            sqlite3_free(err);
            return storeError(kErrorSQLite, "The store could not be read or written.", sql + ": " + m);
        }
        return {};
    }

    base::Result<sqlite3_stmt*> prepare(const std::string& sql) {
        auto it = statements.find(sql);
        if (it != statements.end()) {
            sqlite3_reset(it->second);
            sqlite3_clear_bindings(it->second);
            return it->second;
        }
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &st, nullptr) != SQLITE_OK) return sqlError("prepare " + sql);
        if (statements.size() > 256) {
            for (auto& [_, s] : statements) sqlite3_finalize(s);
            statements.clear();
        }
        statements[sql] = st;
        return st;
    }

    // `keep` says the value outlives the statement's next step, so SQLite may
    // read text and bytes in place instead of copying them.
    static void bind(sqlite3_stmt* st, int i, const Value& v, bool keep = false) {
        auto lifetime = keep ? SQLITE_STATIC : SQLITE_TRANSIENT;
        switch (v.kind()) {
        case Value::Kind::Null: sqlite3_bind_null(st, i); break;
        case Value::Kind::Bool: case Value::Kind::Int: sqlite3_bind_int64(st, i, v.asInt()); break;
        case Value::Kind::Double: sqlite3_bind_double(st, i, v.asDouble()); break;
        case Value::Kind::String: sqlite3_bind_text(st, i, v.asString().data(), int(v.asString().size()), lifetime); break;
        case Value::Kind::Date: sqlite3_bind_double(st, i, v.asDate().timeIntervalSince1970()); break;
        case Value::Kind::Data:
            sqlite3_bind_blob(st, i, v.asData().empty() ? "" : static_cast<const void*>(v.asData().data()), int(v.asData().size()), lifetime);
            break;
        case Value::Kind::Object: {
            auto id = v.asObjectID();
            if (id.isTemporaryID()) sqlite3_bind_null(st, i); else sqlite3_bind_int64(st, i, id.primaryKey());
            break;
        }
        case Value::Kind::Array: sqlite3_bind_null(st, i); break;
        }
    }

    static Value column(sqlite3_stmt* st, int i, AttributeType type) {
        int t = sqlite3_column_type(st, i);
        if (t == SQLITE_NULL) return Value();
        switch (type) {
        case AttributeType::String: case AttributeType::UUID: {
            auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
            return Value(std::string(p ? p : "", size_t(sqlite3_column_bytes(st, i))));
        }
        case AttributeType::Boolean: return Value(sqlite3_column_int64(st, i) != 0);
        case AttributeType::Int16: case AttributeType::Int32: case AttributeType::Int64:
            return Value(std::int64_t(sqlite3_column_int64(st, i)));
        case AttributeType::Double: return Value(sqlite3_column_double(st, i));
        case AttributeType::Date: return Value(base::Date::fromTimeIntervalSince1970(sqlite3_column_double(st, i)));
        case AttributeType::Binary: case AttributeType::Transformable: {
            auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, i));
            int n = sqlite3_column_bytes(st, i);
            return Value(base::Data(p, p + n));
        }
        }
        return Value();
    }

    ObjectID intern(const EntityDescription* entity, std::int64_t pk) {
        auto& table = ids[entity->rootEntity()];
        if (auto* known = table.find(pk)) {
            if (auto rec = known->lock()) {
                // A row first met through a relationship learns its exact entity when read.
                if (entity->isKindOf(rec->entity.load()) && entity != rec->entity.load()) rec->entity = entity;
                return ObjectID(rec);
            }
        }
        auto rec = std::make_shared<ObjectID::Record>();
        rec->entity = entity;
        rec->pk = pk;
        table.put(pk, rec);
        return ObjectID(rec);
    }

    // Columns of one root table: name -> SQL type, in a stable order.
    std::vector<std::pair<std::string, std::string>> columnsOf(const EntityDescription* root) const {
        std::vector<std::pair<std::string, std::string>> cols;
        std::set<std::string> seen;
        for (auto* e : root->selfAndDescendants()) {
            for (auto& a : e->attributes())
                if (seen.insert(a.name).second) cols.push_back({a.name, affinity(a.type)});
            for (auto& r : e->relationships())
                if (!r.toMany && seen.insert(r.name).second) cols.push_back({r.name, "INTEGER"});
        }
        for (auto* e : model->entities())
            for (auto& r : e->relationships())
                if (needsOrderColumn(r) && r.destination->rootEntity() == root) {
                    // the order column lives in the table of the to-one side
                }
        for (auto* e : root->selfAndDescendants())
            for (auto& r : e->relationships())
                if (needsOrderColumn(r) && seen.insert(orderColumn(r)).second) cols.push_back({orderColumn(r), "INTEGER"});
        return cols;
    }

    std::vector<std::string> schemaStatements() const {
        std::vector<std::string> out;
        std::set<std::string> joinTables;
        for (auto* e : model->entities()) {
            if (e->rootEntity() == e) {
                std::string sql = "CREATE TABLE IF NOT EXISTS " + q(e->tableName()) + " (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER NOT NULL";
                for (auto& [name, type] : columnsOf(e)) sql += ", " + q(name) + " " + type;
                out.push_back(sql + ")");
            }
            for (auto& r : e->relationships())
                if (r.usesJoinTable && r.ownsJoinTable) joinTables.insert(r.joinTable);
        }
        for (auto& jt : joinTables) {
            out.push_back("CREATE TABLE IF NOT EXISTS " + q(jt) + " (Z_SRC INTEGER NOT NULL, Z_DST INTEGER NOT NULL, Z_POS INTEGER)");
            out.push_back("CREATE INDEX IF NOT EXISTS " + q("Z_IDX_" + jt + "_SRC") + " ON " + q(jt) + " (Z_SRC)");
            out.push_back("CREATE INDEX IF NOT EXISTS " + q("Z_IDX_" + jt + "_DST") + " ON " + q(jt) + " (Z_DST)");
        }
        return out;
    }

    std::vector<std::string> indexStatements() const {
        std::vector<std::string> out;
        std::set<std::string> done;
        for (auto* e : model->entities()) {
            auto table = e->tableName();
            // Only a table shared by several entities is filtered by entity.
            if (!e->rootEntity()->subentities().empty() && done.insert(table + ".Z_ENT").second)
                out.push_back("CREATE INDEX IF NOT EXISTS " + q("Z_IDX_" + table + "_Z_ENT") + " ON " + q(table) + " (Z_ENT)");
            for (auto& a : e->attributes())
                if (a.indexed && done.insert(table + "." + a.name).second)
                    out.push_back("CREATE INDEX IF NOT EXISTS " + q("Z_IDX_" + table + "_" + a.name) + " ON " + q(table) + " (" + q(a.name) + ")");
            for (auto& r : e->relationships())
                if (!r.toMany && done.insert(table + "." + r.name).second)
                    out.push_back("CREATE INDEX IF NOT EXISTS " + q("Z_IDX_" + table + "_" + r.name) + " ON " + q(table) + " (" + q(r.name) + ")");
        }
        return out;
    }

    std::map<std::string, std::string> modelMetadata() const {
        std::map<std::string, std::string> md;
        md["modelVersion"] = model->versionIdentifier();
        for (auto& [name, hash] : model->entityVersionHashes()) md["entity:" + name] = hash;
        for (auto* e : model->entities()) {
            md["entityID:" + e->name()] = std::to_string(e->entityID());
            for (auto& a : e->attributes()) md["attrtype:" + e->name() + "." + a.name] = std::to_string(int(a.type));
        }
        return md;
    }

    base::Result<void> writeMetadata() {
        auto r = exec("CREATE TABLE IF NOT EXISTS Z_METADATA (Z_KEY TEXT PRIMARY KEY, Z_VALUE TEXT)");
        if (!r) return r;
        if (!(r = exec("DELETE FROM Z_METADATA WHERE Z_KEY <> 'storeUUID'"))) return r;
        auto md = modelMetadata();
        for (auto& [k, v] : md) {
            auto st = prepare("INSERT OR REPLACE INTO Z_METADATA (Z_KEY, Z_VALUE) VALUES (?, ?)");
            if (!st) return st.error();
            sqlite3_bind_text(*st, 1, k.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(*st, 2, v.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(*st) != SQLITE_DONE) return sqlError("metadata");
        }
        return exec("INSERT OR IGNORE INTO Z_METADATA (Z_KEY, Z_VALUE) VALUES ('storeUUID', lower(hex(randomblob(16))))");
    }

    static base::Result<std::map<std::string, std::string>> readMetadata(sqlite3* db) {
        std::map<std::string, std::string> md;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT Z_KEY, Z_VALUE FROM Z_METADATA", -1, &st, nullptr) != SQLITE_OK) {
            sqlite3_finalize(st);
            return md; // a file without our metadata table has no metadata
        }
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            auto* k = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            auto* v = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
            md[k ? k : ""] = v ? v : "";
        }
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) return storeError(kErrorSQLite, "The store metadata could not be read.", sqlite3_errmsg(db));
        return md;
    }

    std::set<std::string> existingColumns(const std::string& table) {
        std::set<std::string> cols;
        sqlite3_stmt* st = nullptr;
        std::string sql = "PRAGMA table_info(" + q(table) + ")";
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW) cols.insert(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
        sqlite3_finalize(st);
        return cols;
    }

    std::vector<std::string> tablesLike(const std::string& prefix, const char* type = "table") {
        std::vector<std::string> out;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = ? AND substr(name, 1, length(?)) = ?", -1, &st, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(st, 1, type, -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 2, prefix.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 3, prefix.c_str(), -1, SQLITE_TRANSIENT);
            while (sqlite3_step(st) == SQLITE_ROW) out.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        }
        sqlite3_finalize(st);
        return out;
    }

    static int oldEntityID(const std::map<std::string, std::string>& old, const std::string& name) {
        auto it = old.find("entityID:" + name);
        if (it == old.end()) return -1;
        try { return std::stoi(it->second); } catch (...) { return -1; }
    }

    base::Result<void> migrate(const std::map<std::string, std::string>& old, const StoreOptions& options) {
        // Indexes are rebuilt afterwards, so columns can be dropped freely.
        for (auto& idx : tablesLike("Z_IDX_", "index")) {
            auto r = exec("DROP INDEX IF EXISTS " + q(idx));
            if (!r) return r;
        }
        std::set<std::string> wanted;
        for (auto* e : model->entities()) {
            wanted.insert(e->tableName());
            for (auto& r : e->relationships()) if (r.usesJoinTable) wanted.insert(r.joinTable);
        }
        for (auto* e : model->entities()) {
            if (e->rootEntity() != e) continue;
            auto have = existingColumns(e->tableName());
            if (have.empty()) continue; // created below
            auto cols = columnsOf(e);
            std::set<std::string> keep{"Z_PK", "Z_ENT"};
            for (auto& [name, type] : cols) {
                keep.insert(name);
                if (!have.count(name)) {
                    auto r = exec("ALTER TABLE " + q(e->tableName()) + " ADD COLUMN " + q(name) + " " + type);
                    if (!r) return r;
                    // Rows that existed before get the new attribute's default value.
                    for (auto* sub : e->selfAndDescendants()) {
                        auto* a = sub->attributeNamed(name);
                        if (!a || a->defaultValue.isNull()) continue;
                        auto st = prepare("UPDATE " + q(e->tableName()) + " SET " + q(name) + " = ? WHERE Z_ENT = ?");
                        if (!st) return st.error();
                        bind(*st, 1, a->defaultValue);
                        sqlite3_bind_int(*st, 2, oldEntityID(old, sub->name()));
                        if (sqlite3_step(*st) != SQLITE_DONE) return sqlError("default " + name);
                    }
                }
            }
            for (auto& c : have)
                if (!keep.count(c)) {
                    auto r = exec("ALTER TABLE " + q(e->tableName()) + " DROP COLUMN " + q(c));
                    if (!r) return r;
                }
        }
        for (auto& t : tablesLike("Z_"))
            if (t != "Z_METADATA" && !wanted.count(t)) {
                auto r = exec("DROP TABLE " + q(t));
                if (!r) return r;
            }
        for (auto& s : schemaStatements()) {
            auto r = exec(s);
            if (!r) return r;
        }
        // Entity numbers follow the model's order; renumber rows of a store
        // written by another model and drop rows of entities that are gone.
        std::map<std::string, std::string> remapByTable;
        std::map<std::string, std::vector<std::string>> goneByTable;
        for (auto& [key, value] : old) {
            if (key.rfind("entityID:", 0) != 0) continue;
            std::string name = key.substr(9);
            auto* e = model->entityNamed(name);
            std::string oldTable = "Z_";
            // Old rows live in the table of the old root; find the table by old hash's parent chain is
            // not needed: a surviving entity keeps its root in lightweight migration.
            if (!e) {
                for (auto& t : tablesLike("Z_")) goneByTable[t].push_back(value);
                continue;
            }
            remapByTable[e->tableName()] += " WHEN " + value + " THEN " + std::to_string(e->entityID());
        }
        for (auto& [table, ids] : goneByTable) {
            if (table == "Z_METADATA" || table.rfind("Z_J_", 0) == 0) continue;
            if (existingColumns(table).count("Z_ENT") == 0) continue;
            std::string list;
            for (auto& id : ids) list += (list.empty() ? "" : ", ") + std::to_string(std::stoll(id));
            auto r = exec("DELETE FROM " + q(table) + " WHERE Z_ENT IN (" + list + ")");
            if (!r) return r;
        }
        for (auto& [table, cases] : remapByTable) {
            auto r = exec("UPDATE " + q(table) + " SET Z_ENT = CASE Z_ENT" + cases + " ELSE Z_ENT END");
            if (!r) return r;
        }
        // Attributes whose type changed, once per table column.
        for (auto* root : model->entities()) {
            if (root->rootEntity() != root) continue;
            std::map<std::string, std::pair<AttributeType, AttributeType>> changed; // name -> old, new
            std::map<std::string, std::string> converterKey;
            for (auto* e : root->selfAndDescendants())
                for (auto& a : e->attributes()) {
                    auto it = old.find("attrtype:" + e->name() + "." + a.name);
                    if (it == old.end()) continue;
                    auto oldType = AttributeType(std::stoi(it->second));
                    if (oldType == a.type) continue;
                    changed[a.name] = {oldType, a.type};
                    if (options.attributeConverters.count(e->name() + "." + a.name)) converterKey[a.name] = e->name() + "." + a.name;
                }
            for (auto& [name, types] : changed) {
                auto [oldType, newType] = types;
                auto isNumber = [](AttributeType t) {
                    return t == AttributeType::Int16 || t == AttributeType::Int32 || t == AttributeType::Int64 ||
                           t == AttributeType::Boolean || t == AttributeType::Double;
                };
                auto conv = converterKey.count(name) ? options.attributeConverters.find(converterKey[name])
                                                     : options.attributeConverters.end();
                if (conv == options.attributeConverters.end() && !(isNumber(oldType) && isNumber(newType)))
                    return storeError(kErrorMigration, "The store could not be migrated.",
                                      "attribute " + root->name() + "." + name + " changed its type and no conversion is given");
                std::string table = q(root->tableName());
                std::string tmp = "Z_TMP_" + name;
                auto r = exec("ALTER TABLE " + table + " ADD COLUMN " + q(tmp) + " " + affinity(newType));
                if (!r) return r;
                std::vector<std::pair<std::int64_t, Value>> rows;
                {
                    auto st = prepare("SELECT Z_PK, " + q(name) + " FROM " + table);
                    if (!st) return st.error();
                    while (sqlite3_step(*st) == SQLITE_ROW) rows.push_back({sqlite3_column_int64(*st, 0), column(*st, 1, oldType)});
                }
                for (auto& [pk, v] : rows) {
                    Value converted = conv != options.attributeConverters.end() ? conv->second(v) : v;
                    auto st = prepare("UPDATE " + table + " SET " + q(tmp) + " = ? WHERE Z_PK = ?");
                    if (!st) return st.error();
                    bind(*st, 1, converted);
                    sqlite3_bind_int64(*st, 2, pk);
                    if (sqlite3_step(*st) != SQLITE_DONE) return sqlError("convert " + name);
                }
                // The column is rebuilt so that it sorts and compares as its new type.
                for (auto x : {"ALTER TABLE " + table + " DROP COLUMN " + q(name),
                               "ALTER TABLE " + table + " RENAME COLUMN " + q(tmp) + " TO " + q(name)})
                    if (auto y = exec(x); !y) return y;
            }
        }
        return {};
    }

    const EntityDescription* entityForStored(int z_ent) const {
        return model->entityByID(z_ent);
    }

    std::string selectList(const EntityDescription* root, const std::string& alias) const {
        std::string s = alias + ".Z_PK, " + alias + ".Z_ENT";
        for (auto& [name, type] : columnsOf(root)) s += ", " + alias + "." + q(name);
        return s;
    }

    // Reads one row of a root table's select list into a snapshot.
    RowSnapshot readRow(sqlite3_stmt* st, const EntityDescription* root) {
        RowSnapshot row;
        std::int64_t pk = sqlite3_column_int64(st, 0);
        const EntityDescription* e = entityForStored(sqlite3_column_int(st, 1));
        if (!e || e->rootEntity() != root) e = root;
        row.entity = e;
        row.id = intern(e, pk);
        const auto& cols = columnCache(root);
        row.values.resize(e->attributes().size());
        row.toOne.resize(e->relationships().size());
        for (auto& a : e->attributes()) row.values[a.slot] = column(st, cols.at(a.name), a.type);
        for (auto& r : e->relationships())
            if (!r.toMany) {
                int c = cols.at(r.name);
                if (sqlite3_column_type(st, c) != SQLITE_NULL) row.toOne[r.slot] = intern(r.destination, sqlite3_column_int64(st, c));
            }
        return row;
    }

    std::map<const EntityDescription*, std::map<std::string, int>> colCache;
    const std::map<std::string, int>& columnCache(const EntityDescription* root) {
        auto it = colCache.find(root);
        if (it != colCache.end()) return it->second;
        std::map<std::string, int> m;
        int i = 2;
        for (auto& [name, type] : columnsOf(root)) m[name] = i++;
        return colCache[root] = m;
    }

    // The INSERT or UPDATE of whole rows of one entity, prepared once.
    base::Result<sqlite3_stmt*> rowWriter(const EntityDescription* entity, bool insert) {
        auto& cache = insert ? insertStatements : updateStatements;
        if (auto it = cache.find(entity); it != cache.end()) return it->second;
        auto* root = entity->rootEntity();
        std::string sql;
        if (insert) {
            sql = "INSERT INTO " + q(root->tableName()) + " (Z_PK, Z_ENT";
            std::string vals = "?, ?";
            for (auto& a : entity->attributes()) { sql += ", " + q(a.name); vals += ", ?"; }
            for (auto& rel : entity->relationships())
                if (!rel.toMany) { sql += ", " + q(rel.name); vals += ", ?"; }
            sql += ") VALUES (" + vals + ")";
        } else {
            sql = "UPDATE " + q(root->tableName()) + " SET Z_ENT = ?";
            for (auto& a : entity->attributes()) sql += ", " + q(a.name) + " = ?";
            for (auto& rel : entity->relationships())
                if (!rel.toMany) sql += ", " + q(rel.name) + " = ?";
            sql += " WHERE Z_PK = ?";
        }
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v3(db, sql.c_str(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) {
            sqlite3_finalize(st);
            return sqlError("prepare " + sql);
        }
        cache.emplace(entity, st);
        return st;
    }

    std::string entityFilter(const EntityDescription* entity, bool subs, const std::string& alias) const {
        auto kinds = subs ? entity->selfAndDescendants() : std::vector<const EntityDescription*>{entity};
        if (entity == entity->rootEntity() && subs) return "1";
        std::string s = alias + ".Z_ENT IN (";
        for (std::size_t i = 0; i < kinds.size(); ++i) s += (i ? ", " : "") + std::to_string(kinds[i]->entityID());
        return s + ")";
    }
};

StoreEngine::StoreEngine(std::shared_ptr<const ManagedObjectModel> model) : d(std::make_unique<Impl>()) {
    d->model = std::move(model);
}

StoreEngine::~StoreEngine() = default;

bool StoreEngine::isOpen() const {
    std::lock_guard lock(d->mutex);
    return d->db || d->emptyReadOnly;
}

void StoreEngine::close() {
    std::lock_guard lock(d->mutex);
    d->closeDb();
    d->emptyReadOnly = false;
}

std::map<std::string, std::string> StoreEngine::metadata() const {
    std::lock_guard lock(d->mutex);
    return d->metadata;
}

base::Result<void> StoreEngine::open(const std::string& path, const StoreOptions& options) {
    std::lock_guard lock(d->mutex);
    if (d->db || d->emptyReadOnly) return storeError(kErrorStoreOpen, "A store is already open.");
    if (!d->model->isFinished()) return storeError(kErrorModel, "The object model is not finished.");
    m_path = path;
    d->readOnly = options.readOnly;
    std::error_code ec;
    if (options.readOnly && !std::filesystem::exists(path, ec)) {
        d->emptyReadOnly = true;
        return {};
    }
    int flags = options.readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    flags |= SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &d->db, flags, nullptr) != SQLITE_OK) {
        auto e = d->sqlError("open " + path);
        d->closeDb();
        return storeError(kErrorStoreOpen, "The store could not be opened.", path).setUnderlyingError(e);
    }
    sqlite3_busy_timeout(d->db, options.busyTimeoutMilliseconds);
    sqlite3_create_function(d->db, "store_strop", 4, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, strop, nullptr, nullptr);
    sqlite3_create_collation(d->db, "STORE_NOCASE", SQLITE_UTF8, nullptr, nocase);
    auto fail = [&](base::Error e) -> base::Result<void> {
        d->closeDb();
        return e;
    };
    if (!options.readOnly) {
        auto r = d->exec(options.journalMode == StoreOptions::JournalMode::WAL ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
        if (!r) return fail(storeError(kErrorStoreOpen, "The store could not be opened.", path).setUnderlyingError(r.error()));
        (void)d->exec("PRAGMA synchronous=NORMAL");
    }
    auto md = Impl::readMetadata(d->db);
    if (!md) return fail(md.error());
    bool fresh = md->empty();
    if (!fresh && md->count("modelVersion") == 0)
        return fail(storeError(kErrorIncompatibleStore, "The file is not a store of this app.", path));
    bool compatible = fresh || PersistentStoreCoordinator::isModelCompatibleWithStoreMetadata(*d->model, *md);
    if (options.readOnly) {
        if (!fresh && !compatible)
            return fail(storeError(kErrorIncompatibleStore, "The store was written by another version of the model.", path));
        d->metadata = *md;
        return {};
    }
    if (!compatible && !options.automaticMigration)
        return fail(storeError(kErrorIncompatibleStore, "The store was written by another version of the model.", path));
    auto r = d->exec("BEGIN IMMEDIATE");
    if (!r) return fail(r.error());
    auto body = [&]() -> base::Result<void> {
        if (!compatible) {
            auto m = d->migrate(*md, options);
            if (!m) return storeError(kErrorMigration, "The store could not be migrated.", path).setUnderlyingError(m.error());
        }
        for (auto& s : d->schemaStatements()) if (auto x = d->exec(s); !x) return x;
        for (auto& s : d->indexStatements()) if (auto x = d->exec(s); !x) return x;
        if (fresh || !compatible) return d->writeMetadata();
        return {};
    };
    r = body();
    if (!r) {
        (void)d->exec("ROLLBACK");
        return fail(r.error());
    }
    if (auto c = d->exec("COMMIT"); !c) return fail(c.error());
    auto md2 = Impl::readMetadata(d->db);
    if (md2) d->metadata = *md2;
    return {};
}

ObjectID StoreEngine::idForRow(const EntityDescription* entity, std::int64_t pk) {
    std::lock_guard lock(d->mutex);
    return d->intern(entity, pk);
}

ObjectID StoreEngine::newTemporaryID(const EntityDescription* entity) {
    std::lock_guard lock(d->mutex);
    auto rec = std::make_shared<ObjectID::Record>();
    rec->entity = entity;
    rec->temporary = true;
    rec->tempNumber = d->nextTemp++;
    return ObjectID(rec);
}

bool StoreEngine::canCompile(const EntityDescription* entity, const Predicate* predicate,
                             const std::vector<SortDescriptor>& sort) const {
    int counter = 0;
    Compiler c(counter);
    Compiler::Scope s{entity, "t0", {}, {}};
    Sql where;
    if (predicate) c.predicate(s, *predicate->node(), where);
    std::string order;
    if (c.ok && !sort.empty()) c.ok = c.orderBy(s, sort, order);
    return c.ok;
}

base::Result<std::vector<RowSnapshot>> StoreEngine::fetchRows(const EntityDescription* entity, const Predicate* predicate,
                                                              const std::vector<SortDescriptor>& sort, std::size_t limit,
                                                              std::size_t offset, bool subs) {
    std::lock_guard lock(d->mutex);
    std::vector<RowSnapshot> rows;
    if (d->emptyReadOnly) return rows;
    if (!d->db) return storeError(kErrorFetch, "No store is open.");
    int counter = 0;
    Compiler c(counter);
    const auto* root = entity->rootEntity();
    Compiler::Scope s{entity, "t0", {}, {}};
    Sql where;
    if (predicate) c.predicate(s, *predicate->node(), where);
    std::string order;
    if (c.ok) c.orderBy(s, sort, order);
    if (!c.ok) return storeError(kErrorFetch, "The predicate or sort cannot run in the store.");
    std::string sql = "SELECT " + d->selectList(root, "t0") + " FROM " + q(root->tableName()) + " t0" + s.joinText +
                      " WHERE " + d->entityFilter(entity, subs, "t0");
    if (predicate) sql += " AND (" + where.text + ")";
    sql += " ORDER BY " + (order.empty() ? std::string() : order + ", ") + "t0.Z_PK";
    if (limit) sql += " LIMIT " + std::to_string(limit);
    if (offset) sql += (limit ? "" : " LIMIT -1") + std::string(" OFFSET ") + std::to_string(offset);
    auto st = d->prepare(sql);
    if (!st) return st.error();
    for (std::size_t i = 0; i < where.binds.size(); ++i) Impl::bind(*st, int(i + 1), where.binds[i]);
    int rc;
    while ((rc = sqlite3_step(*st)) == SQLITE_ROW) rows.push_back(d->readRow(*st, root));
    if (rc != SQLITE_DONE) {
        auto e = d->sqlError("fetch");
        sqlite3_reset(*st);
        return e;
    }
    sqlite3_reset(*st);
    return rows;
}

base::Result<std::int64_t> StoreEngine::countRows(const EntityDescription* entity, const Predicate* predicate, bool subs) {
    std::lock_guard lock(d->mutex);
    if (d->emptyReadOnly) return std::int64_t(0);
    if (!d->db) return storeError(kErrorFetch, "No store is open.");
    int counter = 0;
    Compiler c(counter);
    const auto* root = entity->rootEntity();
    Compiler::Scope s{entity, "t0", {}, {}};
    Sql where;
    if (predicate) c.predicate(s, *predicate->node(), where);
    if (!c.ok) return storeError(kErrorFetch, "The predicate cannot run in the store.");
    std::string sql = "SELECT COUNT(*) FROM " + q(root->tableName()) + " t0" + s.joinText + " WHERE " +
                      d->entityFilter(entity, subs, "t0");
    if (predicate) sql += " AND (" + where.text + ")";
    auto st = d->prepare(sql);
    if (!st) return st.error();
    for (std::size_t i = 0; i < where.binds.size(); ++i) Impl::bind(*st, int(i + 1), where.binds[i]);
    if (sqlite3_step(*st) != SQLITE_ROW) {
        auto e = d->sqlError("count");
        sqlite3_reset(*st);
        return e;
    }
    std::int64_t n = sqlite3_column_int64(*st, 0);
    sqlite3_reset(*st);
    return n;
}

base::Result<std::optional<RowSnapshot>> StoreEngine::rowForID(const ObjectID& id) {
    std::lock_guard lock(d->mutex);
    if (d->emptyReadOnly || id.isTemporaryID() || !id.entity()) return std::optional<RowSnapshot>();
    if (!d->db) return storeError(kErrorFetch, "No store is open.");
    const auto* root = id.entity()->rootEntity();
    auto st = d->prepare("SELECT " + d->selectList(root, "t0") + " FROM " + q(root->tableName()) + " t0 WHERE t0.Z_PK = ?");
    if (!st) return st.error();
    sqlite3_bind_int64(*st, 1, id.primaryKey());
    int rc = sqlite3_step(*st);
    std::optional<RowSnapshot> row;
    if (rc == SQLITE_ROW) row = d->readRow(*st, root);
    else if (rc != SQLITE_DONE) {
        auto e = d->sqlError("read row");
        sqlite3_reset(*st);
        return e;
    }
    sqlite3_reset(*st);
    return row;
}

base::Result<std::vector<ObjectID>> StoreEngine::relatedIDs(const ObjectID& id, const RelationshipDescription& r) {
    std::lock_guard lock(d->mutex);
    std::vector<ObjectID> out;
    if (d->emptyReadOnly || id.isTemporaryID()) return out;
    if (!d->db) return storeError(kErrorFetch, "No store is open.");
    std::string sql;
    const auto* destRoot = r.destination->rootEntity();
    if (!r.usesJoinTable) {
        sql = "SELECT Z_PK, Z_ENT FROM " + q(destRoot->tableName()) + " WHERE " + q(r.inverseName) + " = ?";
        if (r.ordered) sql += " ORDER BY " + q(orderColumn(*r.inverse)) + ", Z_PK";
        else sql += " ORDER BY Z_PK";
    } else {
        std::string mine = r.ownsJoinTable ? "Z_SRC" : "Z_DST", theirs = r.ownsJoinTable ? "Z_DST" : "Z_SRC";
        sql = "SELECT j." + theirs + ", t.Z_ENT FROM " + q(r.joinTable) + " j JOIN " + q(destRoot->tableName()) +
              " t ON t.Z_PK = j." + theirs + " WHERE j." + mine + " = ? ORDER BY " + (r.ordered && r.ownsJoinTable ? "j.Z_POS, " : "") + "j." + theirs;
    }
    auto st = d->prepare(sql);
    if (!st) return st.error();
    sqlite3_bind_int64(*st, 1, id.primaryKey());
    int rc;
    while ((rc = sqlite3_step(*st)) == SQLITE_ROW) {
        auto* e = d->entityForStored(sqlite3_column_int(*st, 1));
        out.push_back(d->intern(e && e->isKindOf(r.destination) ? e : r.destination, sqlite3_column_int64(*st, 0)));
    }
    sqlite3_reset(*st);
    if (rc != SQLITE_DONE) return d->sqlError("related rows");
    return out;
}

base::Result<void> StoreEngine::save(const ChangeSet& changes) {
    std::lock_guard lock(d->mutex);
    if (d->readOnly || d->emptyReadOnly) return storeError(kErrorReadOnly, "The store is open read-only.");
    if (!d->db) return storeError(kErrorStoreOpen, "No store is open.");
    auto r = d->exec("BEGIN IMMEDIATE");
    if (!r) return r;
    std::vector<ObjectID::Record*> assigned;
    std::vector<ObjectID> assignedIDs;
    assigned.reserve(changes.inserted.size());
    assignedIDs.reserve(changes.inserted.size());
    auto body = [&]() -> base::Result<void> {
        // Permanent numbers for new rows, taken inside the write transaction so
        // that another process writing the same file cannot take them too.
        std::map<const EntityDescription*, std::int64_t> next;
        const EntityDescription* lastRoot = nullptr;
        std::int64_t* lastNext = nullptr;
        for (auto& c : changes.inserted) {
            auto* root = c.entity->rootEntity();
            if (root != lastRoot) {
                auto it = next.find(root);
                if (it == next.end()) {
                    auto st = d->prepare("SELECT COALESCE(MAX(Z_PK), 0) FROM " + q(root->tableName()));
                    if (!st) return st.error();
                    if (sqlite3_step(*st) != SQLITE_ROW) return d->sqlError("max key");
                    it = next.emplace(root, sqlite3_column_int64(*st, 0) + 1).first;
                    sqlite3_reset(*st);
                }
                lastRoot = root;
                lastNext = &it->second;
            }
            auto* rec = c.id.record();
            if (rec->temporary) {
                rec->pk = (*lastNext)++;
                rec->temporary = false;
                assigned.push_back(rec);
                assignedIDs.push_back(c.id);
            }
        }
        const EntityDescription* lastEntity = nullptr;
        sqlite3_stmt* rowStatement = nullptr;
        auto writeRow = [&](const ObjectChange& c, bool insert) -> base::Result<void> {
            if (c.entity != lastEntity || !rowStatement) {
                if (rowStatement) sqlite3_clear_bindings(rowStatement);
                auto prepared = d->rowWriter(c.entity, insert);
                if (!prepared) return prepared.error();
                rowStatement = *prepared;
                lastEntity = c.entity;
            }
            int i = 1;
            if (insert) sqlite3_bind_int64(rowStatement, i++, c.id.primaryKey());
            sqlite3_bind_int(rowStatement, i++, c.entity->entityID());
            // The values live in the saving context's objects until the save returns.
            for (auto& a : c.entity->attributes()) Impl::bind(rowStatement, i++, (*c.values)[std::size_t(a.slot)], true);
            for (auto& rel : c.entity->relationships()) {
                if (rel.toMany) continue;
                const ObjectID& t = (*c.toOne)[std::size_t(rel.slot)];
                if (t && !t.isTemporaryID()) sqlite3_bind_int64(rowStatement, i++, t.primaryKey());
                else sqlite3_bind_null(rowStatement, i++);
            }
            if (!insert) sqlite3_bind_int64(rowStatement, i++, c.id.primaryKey());
            if (sqlite3_step(rowStatement) != SQLITE_DONE) {
                auto e = d->sqlError(insert ? "insert" : "update");
                sqlite3_reset(rowStatement);
                return e;
            }
            sqlite3_reset(rowStatement);
            return {};
        };
        auto finishRows = [&] {
            // Drop the in-place text and bytes before their owners may change.
            if (rowStatement) sqlite3_clear_bindings(rowStatement);
            rowStatement = nullptr;
            lastEntity = nullptr;
        };
        for (auto& c : changes.inserted) if (auto x = writeRow(c, true); !x) { finishRows(); return x; }
        finishRows();
        for (auto& c : changes.updated) if (auto x = writeRow(c, false); !x) { finishRows(); return x; }
        finishRows();
        auto writeToMany = [&](const ObjectChange& c) -> base::Result<void> {
            for (auto& [slot, membersPtr] : c.toMany) {
                const auto& members = *membersPtr;
                const auto& rel = c.entity->relationships()[slot];
                if (!rel.usesJoinTable) {
                    if (!rel.ordered) continue;
                    auto* destRoot = rel.destination->rootEntity();
                    auto st = d->prepare("UPDATE " + q(destRoot->tableName()) + " SET " + q(orderColumn(*rel.inverse)) + " = ? WHERE Z_PK = ?");
                    if (!st) return st.error();
                    for (std::size_t i = 0; i < members.size(); ++i) {
                        sqlite3_bind_int64(*st, 1, std::int64_t(i));
                        sqlite3_bind_int64(*st, 2, members[i].primaryKey());
                        if (sqlite3_step(*st) != SQLITE_DONE) return d->sqlError("order");
                        sqlite3_reset(*st);
                    }
                    continue;
                }
                if (!rel.ownsJoinTable) continue; // the owning side writes the pair
                {
                    auto st = d->prepare("DELETE FROM " + q(rel.joinTable) + " WHERE Z_SRC = ?");
                    if (!st) return st.error();
                    sqlite3_bind_int64(*st, 1, c.id.primaryKey());
                    if (sqlite3_step(*st) != SQLITE_DONE) return d->sqlError("join delete");
                    sqlite3_reset(*st);
                }
                auto st = d->prepare("INSERT INTO " + q(rel.joinTable) + " (Z_SRC, Z_DST, Z_POS) VALUES (?, ?, ?)");
                if (!st) return st.error();
                for (std::size_t i = 0; i < members.size(); ++i) {
                    if (members[i].isTemporaryID()) continue;
                    sqlite3_bind_int64(*st, 1, c.id.primaryKey());
                    sqlite3_bind_int64(*st, 2, members[i].primaryKey());
                    sqlite3_bind_int64(*st, 3, std::int64_t(i));
                    if (sqlite3_step(*st) != SQLITE_DONE) return d->sqlError("join insert");
                    sqlite3_reset(*st);
                }
            }
            return {};
        };
        for (auto& c : changes.inserted) if (auto x = writeToMany(c); !x) return x;
        for (auto& c : changes.updated) if (auto x = writeToMany(c); !x) return x;
        for (auto& id : changes.deleted) {
            if (id.isTemporaryID() || !id.entity()) continue;
            auto* e = id.entity();
            auto st = d->prepare("DELETE FROM " + q(e->rootEntity()->tableName()) + " WHERE Z_PK = ?");
            if (!st) return st.error();
            sqlite3_bind_int64(*st, 1, id.primaryKey());
            if (sqlite3_step(*st) != SQLITE_DONE) return d->sqlError("delete");
            sqlite3_reset(*st);
            for (auto& rel : e->relationships()) {
                if (!rel.usesJoinTable) continue;
                const char* col = rel.ownsJoinTable ? "Z_SRC" : "Z_DST";
                auto js = d->prepare("DELETE FROM " + q(rel.joinTable) + " WHERE " + col + " = ?");
                if (!js) return js.error();
                sqlite3_bind_int64(*js, 1, id.primaryKey());
                if (sqlite3_step(*js) != SQLITE_DONE) return d->sqlError("join delete");
                sqlite3_reset(*js);
            }
        }
        return d->exec("COMMIT");
    };
    r = body();
    if (!r) {
        (void)d->exec("ROLLBACK");
        for (auto* rec : assigned) {
            rec->pk = 0;
            rec->temporary = true;
        }
        return r;
    }
    const EntityDescription* lastRoot = nullptr;
    RowIDTable* table = nullptr;
    for (auto& id : assignedIDs) {
        if (id.entity()->rootEntity() != lastRoot) {
            lastRoot = id.entity()->rootEntity();
            table = &d->ids[lastRoot];
        }
        table->put(id.primaryKey(), id.recordShared());
    }
    return {};
}

base::Result<void> StoreEngine::execForTesting(const std::string& sql) {
    std::lock_guard lock(d->mutex);
    if (!d->db) return storeError(kErrorStoreOpen, "No store is open.");
    return d->exec(sql);
}

} // namespace store
