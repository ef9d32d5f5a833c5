#include "docstore/Engine.h"

#include <algorithm>
#include <sqlite3.h>

#include "base/UUID.h"
#include "docstore/Errors.h"
#include "docstore/Hlc.h"
#include "sec/Hex.h"
#include "sec/Random.h"

namespace docstore {

namespace {

constexpr std::size_t kMaxIdBytes = 1024;
constexpr std::size_t kMaxFieldNameBytes = 1024;
constexpr std::size_t kMaxSiteBytes = 128;
// Documents are read back whole by every observer run: the bound keeps one
// peer from filling memory with a single document.
constexpr ValueLimits kDocumentLimits{8 * 1024 * 1024, 32};
// A materialised document is a map of such fields, written by this store
// itself: one level deeper and as large as its fields together.
constexpr ValueLimits kBodyLimits{256 * 1024 * 1024, kDocumentLimits.maxDepth + 2};

const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS docs(coll TEXT NOT NULL, id TEXT NOT NULL, body TEXT, cl INTEGER NOT NULL,
                                PRIMARY KEY(coll, id)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS fields(coll TEXT NOT NULL, id TEXT NOT NULL, name TEXT NOT NULL, value TEXT,
                                  hlc INTEGER NOT NULL, site TEXT NOT NULL, cl INTEGER NOT NULL,
                                  seq INTEGER NOT NULL, PRIMARY KEY(coll, id, name)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS fields_seq ON fields(seq);
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS peers(site TEXT NOT NULL, coll TEXT NOT NULL, seq INTEGER NOT NULL,
                                 PRIMARY KEY(site, coll)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS evicted(coll TEXT NOT NULL, id TEXT NOT NULL, cl INTEGER NOT NULL,
                                   hlc INTEGER NOT NULL, PRIMARY KEY(coll, id)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS blobs(hash TEXT PRIMARY KEY, size INTEGER NOT NULL) WITHOUT ROWID;
)SQL";

// A prepared statement from the connection's cache, reset when it goes.
class Query {
public:
    explicit Query(sqlite3_stmt* s) : m_s(s) {}
    ~Query() {
        sqlite3_reset(m_s);
        sqlite3_clear_bindings(m_s);
    }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    Query& bind(int i, const std::string& text) {
        sqlite3_bind_text(m_s, i, text.data(), int(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Query& bind(int i, const std::optional<std::string>& text) {
        if (text) return bind(i, *text);
        sqlite3_bind_null(m_s, i);
        return *this;
    }
    Query& bind(int i, std::int64_t v) {
        sqlite3_bind_int64(m_s, i, v);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return sqlite3_step(m_s); }
    std::string text(int col) const {
        auto p = reinterpret_cast<const char*>(sqlite3_column_text(m_s, col));
        return p ? std::string(p, std::size_t(sqlite3_column_bytes(m_s, col))) : std::string();
    }
    std::optional<std::string> optionalText(int col) const {
        if (sqlite3_column_type(m_s, col) == SQLITE_NULL) return std::nullopt;
        return text(col);
    }
    std::int64_t integer(int col) const { return sqlite3_column_int64(m_s, col); }

private:
    sqlite3_stmt* m_s;
};

std::string randomHex(std::size_t bytes) {
    auto r = sec::Random::bytes(bytes);
    if (r) return sec::hexString(*r);
    return base::UUID::random().uuidString();
}

bool validFieldName(const std::string& name) {
    return !name.empty() && name.size() <= kMaxFieldNameBytes && name != "_id" && name.find('\0') == std::string::npos;
}

bool validId(const std::string& id) {
    return !id.empty() && id.size() <= kMaxIdBytes && id.find('\0') == std::string::npos;
}

// Whether register a beats register b of the same causal length.
bool wins(const Change& a, const Change& b) {
    if (a.hlc != b.hlc) return a.hlc > b.hlc;
    if (a.site != b.site) return a.site > b.site;
    return a.value.value_or(std::string()) > b.value.value_or(std::string());
}

} // namespace

struct Engine::Impl {
    sqlite3* db = nullptr;
    // Prepared statements by the address of their fixed text: every caller
    // passes a literal of this file, and a write takes a dozen of them.
    std::map<const char*, sqlite3_stmt*> cache;
    std::string site;
    std::unique_ptr<Hlc> hlc;
    std::int64_t seq = 0;
    std::size_t clamped = 0;
    std::set<std::pair<std::string, std::string>> dirty; // (coll, id) to rebuild
    // Bodies (and causal lengths) of dirty documents whose every register was
    // just written by one local write: the body is those values, so it is
    // not read back from the registers.
    std::map<std::pair<std::string, std::string>, std::pair<std::string, std::int64_t>> composed;
    // INSERTs of 1..kRowsPerInsert registers in one statement, by row count.
    static constexpr std::size_t kRowsPerInsert = 16;
    std::vector<sqlite3_stmt*> registerInserts = std::vector<sqlite3_stmt*>(kRowsPerInsert + 1, nullptr);
    // The open group commit: the log position it started from (restored if
    // it is rolled back) and how many statements it holds.
    bool batch = false;
    std::int64_t batchSeq = 0;
    std::size_t batchStatements = 0;
    // Parsed statements by their text: the chat and the mirrors send the
    // same few texts again and again.
    std::map<std::string, Statement, std::less<>> parsed;

    ~Impl() {
        for (auto& [sql, s] : cache) sqlite3_finalize(s);
        for (sqlite3_stmt* s : registerInserts) sqlite3_finalize(s);
        if (db) sqlite3_close(db);
    }

    base::Error sqlError(const std::string& what) const {
        return makeError(ErrorCode::Storage, what + ": " + (db ? sqlite3_errmsg(db) : "no database"));
    }

    Query prep(const char* sql) {
        auto it = cache.find(sql);
        if (it == cache.end()) {
            sqlite3_stmt* s = nullptr;
            if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
                // Only our own fixed SQL reaches here; a failure is a bug.
                throw std::runtime_error(std::string("docstore SQL: ") + sqlite3_errmsg(db));
            }
            it = cache.emplace(sql, s).first;
        }
        return Query(it->second);
    }

    base::Result<void> exec(const char* sql) {
        char* msg = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
            std::string text = msg ? msg : "unknown";
            sqlite3_free(msg);
            return makeError(ErrorCode::Storage, text);
        }
        return {};
    }

    std::optional<std::string> meta(const std::string& key) {
        Query q = prep("SELECT value FROM meta WHERE key = ?");
        q.bind(1, key);
        if (q.step() == SQLITE_ROW) return q.text(0);
        return std::nullopt;
    }
    void setMeta(const std::string& key, const std::string& value) {
        Query q = prep("INSERT OR REPLACE INTO meta(key, value) VALUES(?, ?)");
        q.bind(1, key).bind(2, value);
        q.step();
    }

    std::optional<Change> loadRegister(const std::string& coll, const std::string& id, const std::string& name) {
        Query q = prep("SELECT value, hlc, site, cl, seq FROM fields WHERE coll = ? AND id = ? AND name = ?");
        q.bind(1, coll).bind(2, id).bind(3, name);
        if (q.step() != SQLITE_ROW) return std::nullopt;
        Change c{coll, id, name, q.optionalText(0), std::uint64_t(q.integer(1)), q.text(2), q.integer(3), q.integer(4)};
        return c;
    }
    std::optional<std::pair<std::int64_t, std::uint64_t>> loadEvicted(const std::string& coll, const std::string& id) {
        Query q = prep("SELECT cl, hlc FROM evicted WHERE coll = ? AND id = ?");
        q.bind(1, coll).bind(2, id);
        if (q.step() != SQLITE_ROW) return std::nullopt;
        return std::make_pair(q.integer(0), std::uint64_t(q.integer(1)));
    }
    base::Result<void> writeRegister(Change c) {
        c.seq = ++seq;
        Query q = prep("INSERT OR REPLACE INTO fields(coll, id, name, value, hlc, site, cl, seq) VALUES(?,?,?,?,?,?,?,?)");
        q.bind(1, c.collection).bind(2, c.id).bind(3, c.field).bind(4, c.value)
            .bind(5, std::int64_t(c.hlc)).bind(6, c.site).bind(7, c.cl).bind(8, c.seq);
        if (q.step() != SQLITE_DONE) return sqlError("writing a field");
        dirty.emplace(c.collection, c.id);
        composed.erase({c.collection, c.id});
        return {};
    }
    // Writes registers of one document, a multi-row statement at a time.
    base::Result<void> writeRegisters(std::vector<Change>& changes) {
        for (std::size_t start = 0; start < changes.size(); start += kRowsPerInsert) {
            const std::size_t n = std::min(kRowsPerInsert, changes.size() - start);
            sqlite3_stmt*& st = registerInserts[n];
            if (!st) {
                std::string sql = "INSERT OR REPLACE INTO fields(coll, id, name, value, hlc, site, cl, seq) VALUES";
                for (std::size_t i = 0; i < n; ++i) sql += i ? ",(?,?,?,?,?,?,?,?)" : "(?,?,?,?,?,?,?,?)";
                if (sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &st, nullptr) != SQLITE_OK)
                    throw std::runtime_error(std::string("docstore SQL: ") + sqlite3_errmsg(db));
            }
            Query q(st);
            for (std::size_t i = 0; i < n; ++i) {
                Change& c = changes[start + i];
                c.seq = ++seq;
                const int b = int(i) * 8;
                q.bind(b + 1, c.collection).bind(b + 2, c.id).bind(b + 3, c.field).bind(b + 4, c.value)
                    .bind(b + 5, std::int64_t(c.hlc)).bind(b + 6, c.site).bind(b + 7, c.cl).bind(b + 8, c.seq);
            }
            if (q.step() != SQLITE_DONE) return sqlError("writing fields");
            for (std::size_t i = 0; i < n; ++i) {
                dirty.emplace(changes[start + i].collection, changes[start + i].id);
                composed.erase({changes[start + i].collection, changes[start + i].id});
            }
        }
        return {};
    }
    base::Result<void> clearFields(const std::string& coll, const std::string& id) {
        Query q = prep("DELETE FROM fields WHERE coll = ? AND id = ? AND name <> ''");
        q.bind(1, coll).bind(2, id);
        if (q.step() != SQLITE_DONE) return sqlError("clearing fields");
        dirty.emplace(coll, id);
        composed.erase({coll, id});
        return {};
    }

    // Writes docs rows for every document whose registers changed.
    base::Result<void> rebuildDirty() {
        for (const auto& [coll, id] : dirty) {
            if (auto known = composed.find({coll, id}); known != composed.end()) {
                Query up = prep("INSERT OR REPLACE INTO docs(coll, id, body, cl) VALUES(?,?,?,?)");
                up.bind(1, coll).bind(2, id).bind(3, known->second.first).bind(4, known->second.second);
                if (up.step() != SQLITE_DONE) return sqlError("writing a document");
                continue;
            }
            auto length = loadRegister(coll, id, "");
            if (!length) {
                Query del = prep("DELETE FROM docs WHERE coll = ? AND id = ?");
                del.bind(1, coll).bind(2, id);
                if (del.step() != SQLITE_DONE) return sqlError("dropping a document");
                continue;
            }
            std::optional<std::string> body;
            if (length->cl % 2 == 1) {
                // The registers' values are JSON texts already checked on
                // their way in (a local write, or a peer's change): the body
                // is put together from them as they stand, not read and
                // written again.
                std::string text = "{\"_id\":" + Value(id).toJson();
                Query q = prep("SELECT name, value FROM fields WHERE coll = ? AND id = ? AND name <> '' AND value IS NOT NULL");
                q.bind(1, coll).bind(2, id);
                while (q.step() == SQLITE_ROW) {
                    std::string value = q.text(1);
                    if (value == "null") continue;
                    text += ',';
                    text += Value(q.text(0)).toJson();
                    text += ':';
                    text += value;
                }
                text += '}';
                body = std::move(text);
            }
            Query up = prep("INSERT OR REPLACE INTO docs(coll, id, body, cl) VALUES(?,?,?,?)");
            up.bind(1, coll).bind(2, id).bind(3, body).bind(4, length->cl);
            if (up.step() != SQLITE_DONE) return sqlError("writing a document");
        }
        dirty.clear();
        composed.clear();
        return {};
    }

    // One step inside the open batch: its own savepoint, released when the
    // step and the documents it touched were written, rolled back otherwise.
    // A fixed statement of our own, prepared once (one per write in a batch:
    // parsing it each time cost as much as the write).
    bool run(const char* sql) {
        Query q = prep(sql);
        return q.step() == SQLITE_DONE;
    }

    template <class F>
    auto savepoint(F&& body) -> decltype(body()) {
        std::int64_t seqBefore = seq;
        if (!run("SAVEPOINT step")) return sqlError("beginning a write");
        auto result = [&]() -> decltype(body()) {
            try {
                return body();
            } catch (const std::exception& e) {
                return makeError(ErrorCode::Storage, e.what());
            }
        }();
        if (result) {
            if (auto rebuilt = rebuildDirty(); rebuilt && run("RELEASE step")) return result;
        }
        (void)run("ROLLBACK TO step");
        (void)run("RELEASE step");
        dirty.clear();
        composed.clear();
        seq = seqBefore;
        if (!result) return result;
        return sqlError("writing");
    }

    base::Result<void> openBatch() {
        if (batch) return {};
        if (auto r = exec("BEGIN IMMEDIATE"); !r) return r;
        batch = true;
        batchSeq = seq;
        batchStatements = 0;
        return {};
    }

    base::Result<void> commitBatch() {
        if (!batch) return {};
        batch = false;
        setMeta("hlc", std::to_string(hlc->last()));
        setMeta("seq", std::to_string(seq));
        if (exec("COMMIT")) return {};
        auto error = sqlError("committing");
        (void)exec("ROLLBACK");
        dirty.clear();
        composed.clear();
        seq = batchSeq;
        return error;
    }

    const Statement* statementOf(std::string_view text, base::Error* error) {
        auto it = parsed.find(text);
        if (it != parsed.end()) return &it->second;
        auto s = parseStatement(text);
        if (!s) {
            *error = s.error();
            return nullptr;
        }
        // Texts made from peers' names vary without bound: the cache stays small.
        if (parsed.size() >= 256) parsed.clear();
        return &parsed.emplace(std::string(text), std::move(*s)).first->second;
    }

    template <class F>
    auto transaction(F&& body) -> decltype(body()) {
        // Inside an open batch a transaction is one more step of it.
        if (batch) return savepoint(std::forward<F>(body));
        std::int64_t seqBefore = seq;
        if (auto r = exec("BEGIN IMMEDIATE"); !r) return r.error();
        auto result = [&]() -> decltype(body()) {
            try {
                return body();
            } catch (const std::exception& e) {
                return makeError(ErrorCode::Storage, e.what());
            }
        }();
        if (result) {
            auto rebuilt = rebuildDirty();
            if (rebuilt) {
                setMeta("hlc", std::to_string(hlc->last()));
                setMeta("seq", std::to_string(seq));
                if (exec("COMMIT")) return result;
            }
        }
        (void)exec("ROLLBACK");
        dirty.clear();
        composed.clear();
        seq = seqBefore;
        if (!result) return result;
        return sqlError("committing");
    }

    std::vector<Document> liveDocs(const std::string& coll, const std::optional<std::string>& id) {
        std::vector<Document> out;
        auto read = [&](Query& q) {
            while (q.step() == SQLITE_ROW) {
                auto v = Value::fromJson(q.text(0), kBodyLimits);
                if (v && v->asMap()) out.push_back(*v->asMap());
            }
        };
        if (id) {
            Query q = prep("SELECT body FROM docs WHERE coll = ? AND id = ? AND body IS NOT NULL");
            q.bind(1, coll).bind(2, *id);
            read(q);
        } else {
            Query q = prep("SELECT body FROM docs WHERE coll = ? AND body IS NOT NULL ORDER BY id");
            q.bind(1, coll);
            read(q);
        }
        return out;
    }

    static base::Result<const Value*> argument(const Document& args, const std::string& name) {
        auto it = args.find(name);
        if (it == args.end()) return makeError(ErrorCode::BadArgument, "missing argument :" + name);
        return &it->second;
    }

    static base::Result<bool> matches(const Document& doc, const std::vector<Statement::Condition>& where,
                                      const Document& args) {
        for (const auto& c : where) {
            auto it = doc.find(c.field);
            const Value field = it == doc.end() ? Value() : it->second;
            bool ok = false;
            for (const auto& name : c.args) {
                auto arg = argument(args, name);
                if (!arg) return arg.error();
                const Value& a = **arg;
                if (c.op == Statement::Condition::Op::Less) {
                    // Only values of one kind compare: a missing field is never "less".
                    bool comparable = !field.isNull() && !a.isNull() &&
                                      (field.kind() == a.kind() || (field.asDouble() && a.asDouble()));
                    ok = comparable && compareValues(field, a) < 0;
                } else {
                    ok = compareValues(field, a) == 0;
                }
                if (ok) break;
            }
            if (!ok) return false;
        }
        return true;
    }

    // The live documents a statement's WHERE selects.
    base::Result<std::vector<Document>> select(const Statement& s, const Document& args) {
        std::optional<std::string> id;
        for (const auto& c : s.where) {
            if (c.field == "_id" && c.op == Statement::Condition::Op::Equal) {
                auto arg = argument(args, c.args.front());
                if (!arg) return arg.error();
                if (auto text = (*arg)->asString()) id = *text;
                else return std::vector<Document>{}; // ids are text: nothing matches
            }
        }
        std::vector<Document> out;
        for (Document& d : liveDocs(s.collection, id)) {
            auto m = matches(d, s.where, args);
            if (!m) return m.error();
            if (*m) out.push_back(std::move(d));
        }
        return out;
    }

    static base::Result<void> checkValue(const Value& v) {
        // The document argument is one level above its fields.
        if (v.depth() > kDocumentLimits.maxDepth + 1) return makeError(ErrorCode::BadDocument, "value nested too deeply");
        return {};
    }

    // Writes fields of a document locally; null values remove their fields.
    base::Result<void> writeLocal(const std::string& coll, const std::string& id,
                                  const std::vector<std::pair<std::string, const Value*>>& values, bool mayCreate) {
        std::uint64_t stamp = hlc->tick();
        auto length = loadRegister(coll, id, "");
        std::int64_t cl = length ? length->cl : 0;
        if (!length)
            if (auto ev = loadEvicted(coll, id)) cl = ev->first;
        // Whether the registers written below are all the document has.
        // (An insert's values come in name order, one per name.)
        const bool whole = mayCreate && (!length || cl % 2 == 0);
        std::vector<Change> registers;
        registers.reserve(values.size() + 1);
        if (cl % 2 == 0) {
            if (!mayCreate) return {};
            ++cl;
            // A document never seen (or evicted, which dropped every register)
            // has no fields to clear.
            if (length)
                if (auto r = clearFields(coll, id); !r) return r;
            registers.push_back({coll, id, "", std::nullopt, stamp, site, cl, 0});
        } else if (!length) {
            // An evicted document written again here: its length register
            // comes back with the write.
            registers.push_back({coll, id, "", std::nullopt, stamp, site, cl, 0});
        }
        std::string body;
        if (whole) body = "{\"_id\":" + Value(id).toJson();
        for (const auto& [name, value] : values) {
            std::optional<std::string> text;
            if (!value->isNull()) text = value->toJson();
            // What peers would refuse is refused here too, before it is stored.
            // A text, integer or truth value reads back as itself whenever its
            // text is within the size bound; anything else is read back to see.
            const Value::Kind kind = value->kind();
            const bool plain = kind == Value::Kind::String || kind == Value::Kind::Int || kind == Value::Kind::Bool;
            if (text && (plain ? text->size() > kDocumentLimits.maxBytes : !Value::fromJson(*text, kDocumentLimits)))
                return makeError(ErrorCode::BadDocument, "a field is too large or nested too deeply");
            if (whole && text && *text != "null") {
                // In name order, as the registers read back.
                body += ',';
                body += Value(name).toJson();
                body += ':';
                body += *text;
            }
            registers.push_back({coll, id, name, std::move(text), stamp, site, cl, 0});
        }
        if (auto r = writeRegisters(registers); !r) return r;
        dirty.emplace(coll, id);
        if (whole) composed[{coll, id}] = {body + '}', cl};
        return {};
    }

    base::Result<std::vector<Document>> run(const Statement& s, const Document& args, std::set<std::string>* touched) {
        using K = Statement::Kind;
        auto touch = [&] {
            if (touched) touched->insert(s.collection);
        };
        switch (s.kind) {
        case K::NoOp: return std::vector<Document>{};
        case K::Select: {
            auto docs = select(s, args);
            if (!docs) return docs;
            if (s.orderBy) {
                const std::string& f = *s.orderBy;
                // Sorted by the field looked up once per document, not copied
                // at every comparison.
                static const Value missing;
                std::vector<std::pair<const Value*, std::size_t>> keys;
                keys.reserve(docs->size());
                for (std::size_t i = 0; i < docs->size(); ++i) {
                    auto it = (*docs)[i].find(f);
                    keys.emplace_back(it == (*docs)[i].end() ? &missing : &it->second, i);
                }
                std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
                    int c = compareValues(*a.first, *b.first);
                    return s.ascending ? c < 0 : c > 0;
                });
                std::vector<Document> sorted;
                sorted.reserve(docs->size());
                for (const auto& k : keys) sorted.push_back(std::move((*docs)[k.second]));
                *docs = std::move(sorted);
            }
            if (s.idOnly)
                for (Document& d : *docs) d = Document{{"_id", d["_id"]}};
            return docs;
        }
        case K::Insert: {
            auto arg = argument(args, s.documentArg);
            if (!arg) return arg.error();
            const Document* doc = (*arg)->asMap();
            if (!doc) return makeError(ErrorCode::BadArgument, "the document argument is not a map");
            if (auto r = checkValue(**arg); !r) return r.error();
            std::string id;
            auto idIt = doc->find("_id");
            if (idIt == doc->end() || idIt->second.isNull()) id = randomHex(12);
            else if (auto text = idIt->second.asString(); text && validId(*text)) id = *text;
            else return makeError(ErrorCode::BadDocument, "_id must be a non-empty text");
            std::vector<std::pair<std::string, const Value*>> values;
            for (const auto& [name, value] : *doc) {
                if (name == "_id") continue;
                if (!validFieldName(name)) return makeError(ErrorCode::BadDocument, "bad field name");
                values.emplace_back(name, &value);
            }
            if (auto r = writeLocal(s.collection, id, values, true); !r) return r.error();
            touch();
            return std::vector<Document>{Document{{"_id", Value(id)}}};
        }
        case K::Update: {
            std::vector<std::pair<std::string, const Value*>> values;
            for (const auto& a : s.assignments) {
                auto arg = argument(args, a.arg);
                if (!arg) return arg.error();
                if (auto r = checkValue(**arg); !r) return r.error();
                values.emplace_back(a.field, *arg);
            }
            auto docs = select(s, args);
            if (!docs) return docs;
            std::vector<Document> ids;
            for (const Document& d : *docs) {
                std::string id = *d.at("_id").asString();
                if (auto r = writeLocal(s.collection, id, values, false); !r) return r.error();
                ids.push_back(Document{{"_id", Value(id)}});
            }
            if (!ids.empty()) touch();
            return ids;
        }
        case K::Delete: {
            auto docs = select(s, args);
            if (!docs) return docs;
            std::vector<Document> ids;
            for (const Document& d : *docs) {
                std::string id = *d.at("_id").asString();
                auto length = loadRegister(s.collection, id, "");
                if (!length || length->cl % 2 == 0) continue;
                if (auto r = clearFields(s.collection, id); !r) return r.error();
                Change tomb{s.collection, id, "", std::nullopt, hlc->tick(), site, length->cl + 1, 0};
                if (auto r = writeRegister(tomb); !r) return r.error();
                ids.push_back(Document{{"_id", Value(id)}});
            }
            if (!ids.empty()) touch();
            return ids;
        }
        case K::Evict: {
            std::vector<std::string> ids;
            if (s.where.empty()) {
                // Deleted documents go too: nothing of the collection stays.
                Query q = prep("SELECT id FROM docs WHERE coll = ?");
                q.bind(1, s.collection);
                while (q.step() == SQLITE_ROW) ids.push_back(q.text(0));
            } else {
                auto docs = select(s, args);
                if (!docs) return docs.error();
                for (const Document& d : *docs) ids.push_back(*d.at("_id").asString());
            }
            std::vector<Document> out;
            for (const std::string& id : ids) {
                auto length = loadRegister(s.collection, id, "");
                if (!length) continue;
                Query ev = prep("INSERT OR REPLACE INTO evicted(coll, id, cl, hlc) VALUES(?,?,?,?)");
                ev.bind(1, s.collection).bind(2, id).bind(3, length->cl).bind(4, std::int64_t(hlc->tick()));
                if (ev.step() != SQLITE_DONE) return sqlError("recording an eviction");
                Query del = prep("DELETE FROM fields WHERE coll = ? AND id = ?");
                del.bind(1, s.collection).bind(2, id);
                if (del.step() != SQLITE_DONE) return sqlError("evicting");
                dirty.emplace(s.collection, id);
                out.push_back(Document{{"_id", Value(id)}});
            }
            if (!out.empty()) touch();
            return out;
        }
        }
        return makeError(ErrorCode::BadStatement, "unknown statement");
    }

    bool validChange(const Change& c) {
        if (!isValidName(c.collection) || !validId(c.id) || c.cl < 1) return false;
        // A length register without a writer is the stand-in a store keeps
        // until the real one arrives; it may be passed on as it is.
        if (c.site.size() > kMaxSiteBytes || (c.site.empty() && !(c.isLength() && c.hlc == 0))) return false;
        if (c.isLength()) return !c.value.has_value();
        if (!validFieldName(c.field) || c.cl % 2 == 0) return false;
        if (c.value) {
            auto v = Value::fromJson(*c.value, kDocumentLimits);
            if (!v) return false;
        }
        return true;
    }

    base::Result<bool> merge(const Change& c) {
        if (hlc->observe(c.hlc)) ++clamped;
        auto length = loadRegister(c.collection, c.id, "");
        std::int64_t local = length ? length->cl : 0;
        if (!length) {
            if (auto ev = loadEvicted(c.collection, c.id)) {
                // Dropped here on purpose: only what was written after the drop comes back.
                if (c.cl < ev->first || (c.cl == ev->first && c.hlc <= ev->second)) return false;
                local = ev->first;
            }
        }
        if (c.cl < local) return false;
        Change incoming = c;
        if (c.cl > local) {
            if (auto r = clearFields(c.collection, c.id); !r) return r.error();
            if (c.isLength()) {
                if (auto r = writeRegister(incoming); !r) return r.error();
                return true;
            }
            // The length register is on its way; until it comes, one that
            // any real one beats.
            if (auto r = writeRegister({c.collection, c.id, "", std::nullopt, 0, "", c.cl, 0}); !r) return r.error();
            if (auto r = writeRegister(incoming); !r) return r.error();
            return true;
        }
        if (!length) {
            if (auto r = writeRegister({c.collection, c.id, "", std::nullopt, 0, "", c.cl, 0}); !r) return r.error();
            length = loadRegister(c.collection, c.id, "");
        }
        if (c.isLength()) {
            if (!wins(c, *length)) return false;
            if (auto r = writeRegister(incoming); !r) return r.error();
            return true;
        }
        auto existing = loadRegister(c.collection, c.id, c.field);
        if (existing && !wins(c, *existing)) return false;
        if (auto r = writeRegister(incoming); !r) return r.error();
        return true;
    }
};

Engine::Engine(std::unique_ptr<Impl> impl) : m(std::move(impl)) {}
Engine::~Engine() {
    // What its owner left uncommitted is kept: a close is no failure.
    if (m && m->batch) (void)m->commitBatch();
}

base::Result<std::unique_ptr<Engine>> Engine::open(const Options& options) {
    auto impl = std::make_unique<Impl>();
    std::string path = options.file.empty() ? std::string(":memory:") : options.file.string();
    if (!options.file.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(options.file.parent_path(), ec);
    }
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &impl->db, flags, nullptr) != SQLITE_OK)
        return impl->sqlError("opening " + path);
    sqlite3_busy_timeout(impl->db, 5000);
    if (!options.file.empty()) {
        if (auto r = impl->exec("PRAGMA journal_mode=WAL"); !r) return r.error();
        if (auto r = impl->exec("PRAGMA synchronous=NORMAL"); !r) return r.error();
    }
    // A statement's savepoint inside a group commit keeps the pages it
    // changes first in a sub-journal: in memory, not in a temporary file.
    if (auto r = impl->exec("PRAGMA temp_store=MEMORY"); !r) return r.error();
    if (auto r = impl->exec(kSchema); !r) return r.error();

    auto site = impl->meta("site");
    if (!options.siteId.empty()) {
        if (options.siteId.size() > kMaxSiteBytes) return makeError(ErrorCode::BadArgument, "site id too long");
        impl->site = options.siteId;
    } else {
        impl->site = site ? *site : randomHex(16);
    }
    impl->setMeta("site", impl->site);
    std::uint64_t last = 0;
    try {
        if (auto h = impl->meta("hlc")) last = std::stoull(*h);
        if (auto s = impl->meta("seq")) impl->seq = std::stoll(*s);
    } catch (const std::exception&) {
        return makeError(ErrorCode::Storage, "the store's clock record is damaged");
    }
    auto clock = options.clock ? options.clock : std::make_shared<base::SystemClock>();
    impl->hlc = std::make_unique<Hlc>(clock, last);
    return std::unique_ptr<Engine>(new Engine(std::move(impl)));
}

const std::string& Engine::siteId() const { return m->site; }

base::Result<std::vector<Document>> Engine::execute(const Statement& statement, const Document& args,
                                                    std::set<std::string>* touched) {
    if (statement.kind == Statement::Kind::Select || statement.kind == Statement::Kind::NoOp) {
        try {
            return m->run(statement, args, touched);
        } catch (const std::exception& e) {
            return makeError(ErrorCode::Storage, e.what());
        }
    }
    std::set<std::string> local;
    auto r = m->transaction([&] { return m->run(statement, args, &local); });
    if (r && touched) touched->insert(local.begin(), local.end());
    return r;
}

base::Result<std::vector<Document>> Engine::execute(std::string_view text, const Document& args,
                                                    std::set<std::string>* touched) {
    base::Error error;
    const Statement* s = m->statementOf(text, &error);
    if (!s) return error;
    return execute(*s, args, touched);
}

base::Result<std::vector<Document>> Engine::executeInBatch(std::string_view text, const Document& args,
                                                           std::set<std::string>* touched) {
    base::Error error;
    const Statement* s = m->statementOf(text, &error);
    if (!s) return error;
    if (s->kind == Statement::Kind::Select || s->kind == Statement::Kind::NoOp) return execute(*s, args, touched);
    if (auto r = m->openBatch(); !r) return r.error();
    std::set<std::string> local;
    auto r = m->savepoint([&] { return m->run(*s, args, &local); });
    ++m->batchStatements;
    if (r && touched) touched->insert(local.begin(), local.end());
    return r;
}

base::Result<void> Engine::commitBatch() { return m->commitBatch(); }
bool Engine::batchOpen() const { return m->batch; }
std::size_t Engine::batchSize() const { return m->batchStatements; }

base::Result<Engine::Batch> Engine::changesSince(const std::map<std::string, std::int64_t>& watermarks,
                                                 std::size_t limit) {
    Batch batch;
    batch.upTo = m->seq;
    if (watermarks.empty()) return batch;
    std::string sql = "SELECT coll, id, name, value, hlc, site, cl, seq FROM fields WHERE ";
    bool first = true;
    for (std::size_t i = 0; i < watermarks.size(); ++i) {
        sql += first ? "(coll = ? AND seq > ?)" : " OR (coll = ? AND seq > ?)";
        first = false;
    }
    sql += " ORDER BY seq LIMIT ?";
    // Not cached: the text depends on how many collections a peer asks for.
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(m->db, sql.c_str(), int(sql.size()), &raw, nullptr) != SQLITE_OK)
        return m->sqlError("reading changes");
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owner(raw, sqlite3_finalize);
    Query q(raw);
    int i = 1;
    for (const auto& [coll, w] : watermarks) {
        q.bind(i++, coll);
        q.bind(i++, w);
    }
    q.bind(i, std::int64_t(limit));
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) {
        batch.changes.push_back({q.text(0), q.text(1), q.text(2), q.optionalText(3), std::uint64_t(q.integer(4)),
                                 q.text(5), q.integer(6), q.integer(7)});
    }
    if (rc != SQLITE_DONE) return m->sqlError("reading changes");
    if (batch.changes.size() >= limit && !batch.changes.empty()) batch.upTo = batch.changes.back().seq;
    return batch;
}

base::Result<std::size_t> Engine::applyChanges(const std::vector<Change>& changes, std::set<std::string>* touched) {
    std::set<std::string> local;
    auto r = m->transaction([&]() -> base::Result<std::size_t> {
        std::size_t taken = 0;
        for (const Change& c : changes) {
            if (!m->validChange(c)) continue;
            auto merged = m->merge(c);
            if (!merged) return merged.error();
            if (*merged) {
                ++taken;
                local.insert(c.collection);
            }
        }
        return taken;
    });
    if (r && touched) touched->insert(local.begin(), local.end());
    return r;
}

std::int64_t Engine::watermark(const std::string& site, const std::string& collection) {
    Query q = m->prep("SELECT seq FROM peers WHERE site = ? AND coll = ?");
    q.bind(1, site).bind(2, collection);
    return q.step() == SQLITE_ROW ? q.integer(0) : 0;
}

base::Result<void> Engine::setWatermarks(const std::string& site, const std::map<std::string, std::int64_t>& marks) {
    return m->transaction([&]() -> base::Result<void> {
        for (const auto& [coll, w] : marks) {
            Query q = m->prep("INSERT OR REPLACE INTO peers(site, coll, seq) VALUES(?,?,?)");
            q.bind(1, site).bind(2, coll).bind(3, w);
            if (q.step() != SQLITE_DONE) return m->sqlError("recording a watermark");
        }
        return {};
    });
}

std::vector<Change> Engine::registers(const std::string& collection) {
    std::vector<Change> out;
    Query q = m->prep("SELECT coll, id, name, value, hlc, site, cl, seq FROM fields WHERE coll = ? ORDER BY id, name");
    q.bind(1, collection);
    while (q.step() == SQLITE_ROW)
        out.push_back({q.text(0), q.text(1), q.text(2), q.optionalText(3), std::uint64_t(q.integer(4)), q.text(5),
                       q.integer(6), q.integer(7)});
    return out;
}

base::Result<void> Engine::recordBlob(const std::string& hash, std::int64_t size) {
    if (!isSha256Hex(hash)) return makeError(ErrorCode::BadArgument, "not an attachment id");
    Query q = m->prep("INSERT OR REPLACE INTO blobs(hash, size) VALUES(?, ?)");
    q.bind(1, hash).bind(2, size);
    if (q.step() != SQLITE_DONE) return m->sqlError("recording an attachment");
    return {};
}

bool Engine::referencesAttachment(const std::string& hash) {
    if (!isSha256Hex(hash)) return false;
    Query q = m->prep("SELECT 1 FROM docs WHERE body IS NOT NULL AND instr(body, ?) > 0 LIMIT 1");
    q.bind(1, hash);
    return q.step() == SQLITE_ROW;
}

std::size_t Engine::clampedStamps() const { return m->clamped; }
std::uint64_t Engine::clockStamp() const { return m->hlc->last(); }

} // namespace docstore
