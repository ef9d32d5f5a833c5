#include "docstore/Engine.h"

#include <algorithm>
#include <limits>
#include <queue>
#include <utility>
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

// The tables every form of the file has.
const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS peers(site TEXT NOT NULL, coll TEXT NOT NULL, seq INTEGER NOT NULL,
                                 PRIMARY KEY(site, coll)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS evicted(coll TEXT NOT NULL, id TEXT NOT NULL, cl INTEGER NOT NULL,
                                   hlc INTEGER NOT NULL, PRIMARY KEY(coll, id)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS blobs(hash TEXT PRIMARY KEY, size INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS colls(n INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS sites(n INTEGER PRIMARY KEY, site TEXT NOT NULL UNIQUE);
)SQL";

// The documents with their registers packed in one row (see Engine.h),
// filed under their log position: a write appends its row at the table's
// end, so that only the narrow (coll, id) index takes an insert at a
// scattered place. A row names its collection by number (`colls`):
// collection names run to 64 characters, which the row and its index would
// otherwise each carry. Older files are moved into it when they are opened:
// the first form (one row per register in `fields`), the packed form keyed
// by (coll, id), and the log-ordered form naming writers by text.
const char* kDocsTable = "CREATE TABLE IF NOT EXISTS docs(seq INTEGER PRIMARY KEY, coll INTEGER NOT NULL, "
                         "id TEXT NOT NULL, body TEXT, cl INTEGER NOT NULL, regs BLOB NOT NULL)";
// No index of the log: the table is in log order, and the (coll, id) index
// holds each row's position for a pull that reads one collection's rows.
const char* kDocsIndexes = "CREATE UNIQUE INDEX IF NOT EXISTS docs_id ON docs(coll, id);";
// The form of the file, in SQLite's user_version: 0 for the first two
// forms (told apart by their tables), 2 for log-ordered rows naming their
// collection by its name, 3 for those naming it by number, this one for
// rows whose registers name their writers by number too (`sites`): a
// writer's id runs to 64 characters, which every row would otherwise carry.
constexpr int kLogOrderedForm = 3;
constexpr int kFileForm = 4;

// One register of a document as it is held in the document's row.
struct Register {
    std::string name; // '' for the causal length
    std::optional<std::string> value;
    std::uint64_t hlc = 0;
    std::string site;
    std::int64_t cl = 0;
};

// The packed form: a version byte, the distinct sites (a document's
// registers are mostly written by one or two), then each register as name,
// value, stamp, site index and causal length. Lengths and numbers are
// LEB128 varints. Registers are in name order. A value is a flag, then in
// the first version its text; in the second, a value that the row's body
// holds is told by its place there (offset and length), as the body holds
// every live value verbatim: the row carries each value's text once. The
// third is the second with each site given by its number in `sites` (0 for
// the empty site of a stand-in length register) rather than its text, and
// each stamp by how far it lies from the one before it in the row
// (zigzag, wrapping; the first from 0): a document's registers mostly
// share one stamp, which then takes a byte rather than nine.
constexpr unsigned char kPackedVersion = 1;
constexpr unsigned char kPackedInBodyVersion = 2;
constexpr unsigned char kPackedSitesVersion = 3;
enum ValueFlag : unsigned char { kNoValue = 0, kValueText = 1, kValueInBody = 2 };

void putVarint(std::string& out, std::uint64_t v) {
    // Most are lengths, places and indexes of one byte.
    if (v < 0x80) {
        out += char(v);
        return;
    }
    // Put together first: a stamp takes nine bytes, each a check of the
    // string's room if appended one by one.
    char bytes[10];
    std::size_t n = 0;
    while (v >= 0x80) {
        bytes[n++] = char((v & 0x7f) | 0x80);
        v >>= 7;
    }
    bytes[n++] = char(v);
    out.append(bytes, n);
}
std::uint64_t stampStep(std::uint64_t previous, std::uint64_t stamp) {
    const auto d = static_cast<std::int64_t>(stamp - previous);
    return (static_cast<std::uint64_t>(d) << 1) ^ static_cast<std::uint64_t>(d >> 63);
}
std::uint64_t stampAfter(std::uint64_t previous, std::uint64_t step) {
    return previous + ((step >> 1) ^ (~(step & 1) + 1));
}
void putText(std::string& out, const std::string& text) {
    putVarint(out, text.size());
    out += text;
}

// Where each register's value stands in the row's body; none: not there.
using BodyPlaces = std::vector<std::optional<std::pair<std::size_t, std::size_t>>>;

// A site's number in the file's dictionary (given if it has none), and the
// site a number stands for (none: no such number, a damaged row).
using SiteNumber = std::function<std::uint64_t(const std::string&)>;
using SiteName = std::function<const std::string*(std::uint64_t)>;

void packRegistersInto(std::string& out, const std::vector<Register>& regs, const BodyPlaces& places,
                       const SiteNumber& siteNumber) {
    std::vector<const std::string*> sites;
    auto siteIndex = [&](const std::string& site) {
        for (std::size_t i = 0; i < sites.size(); ++i)
            if (*sites[i] == site) return i;
        sites.push_back(&site);
        return sites.size() - 1;
    };
    std::vector<std::size_t> index;
    index.reserve(regs.size());
    std::size_t bytes = 8;
    for (std::size_t i = 0; i < regs.size(); ++i) {
        const Register& r = regs[i];
        index.push_back(siteIndex(r.site));
        const bool inBody = bool(places[i]);
        bytes += r.name.size() + (r.value && !inBody ? r.value->size() : 0) + 24;
    }
    out.clear();
    out.reserve(bytes + sites.size() * 10);
    out += char(kPackedSitesVersion);
    putVarint(out, sites.size());
    for (const std::string* site : sites) putVarint(out, siteNumber(*site));
    putVarint(out, regs.size());
    std::uint64_t previous = 0;
    for (std::size_t i = 0; i < regs.size(); ++i) {
        const Register& r = regs[i];
        putText(out, r.name);
        if (places[i]) {
            out += char(kValueInBody);
            putVarint(out, places[i]->first);
            putVarint(out, places[i]->second);
        } else {
            out += char(r.value ? kValueText : kNoValue);
            if (r.value) putText(out, *r.value);
        }
        putVarint(out, stampStep(previous, r.hlc));
        previous = r.hlc;
        putVarint(out, index[i]);
        putVarint(out, std::uint64_t(r.cl));
    }
}

// Reads what packRegisters wrote; nullopt for anything else (a damaged
// file), never reading past the end.
class Unpacker {
public:
    Unpacker(const char* data, std::size_t size) : m_p(data), m_end(data + size) {}
    bool varint(std::uint64_t& v) {
        v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (m_p == m_end) return false;
            auto byte = static_cast<unsigned char>(*m_p++);
            v |= std::uint64_t(byte & 0x7f) << shift;
            if (!(byte & 0x80)) return true;
        }
        return false;
    }
    bool text(std::string& out) {
        std::uint64_t n;
        if (!varint(n) || n > std::uint64_t(m_end - m_p)) return false;
        out.assign(m_p, std::size_t(n));
        m_p += n;
        return true;
    }
    bool byte(unsigned char& b) {
        if (m_p == m_end) return false;
        b = static_cast<unsigned char>(*m_p++);
        return true;
    }
    bool done() const { return m_p == m_end; }
    std::size_t left() const { return std::size_t(m_end - m_p); }

private:
    const char* m_p;
    const char* m_end;
};

// `body` is the row's body (none: NULL), which the later versions' values
// refer to; `siteName` reads the third version's site numbers.
std::optional<std::vector<Register>> unpackRegisters(const char* data, std::size_t size,
                                                     std::optional<std::string_view> body, const SiteName& siteName) {
    Unpacker in(data, size);
    unsigned char version = 0;
    std::uint64_t siteCount = 0, count = 0;
    // Every site and register takes at least one byte: counts above what
    // is left are damage, not a reason to reserve memory.
    if (!in.byte(version) ||
        (version != kPackedVersion && version != kPackedInBodyVersion && version != kPackedSitesVersion) ||
        !in.varint(siteCount) || siteCount > in.left())
        return std::nullopt;
    std::vector<std::string> sites(siteCount);
    for (std::string& site : sites) {
        if (version != kPackedSitesVersion) {
            if (!in.text(site)) return std::nullopt;
            continue;
        }
        std::uint64_t number = 0;
        if (!in.varint(number)) return std::nullopt;
        const std::string* name = siteName(number);
        if (!name) return std::nullopt;
        site = *name;
    }
    if (!in.varint(count) || count > in.left()) return std::nullopt;
    std::vector<Register> regs(count);
    std::uint64_t previous = 0;
    for (Register& r : regs) {
        unsigned char flag = 0;
        std::uint64_t site = 0, cl = 0;
        if (!in.text(r.name) || !in.byte(flag)) return std::nullopt;
        if (flag == kValueText) {
            if (!in.text(r.value.emplace())) return std::nullopt;
        } else if (flag == kValueInBody && version != kPackedVersion) {
            std::uint64_t offset = 0, length = 0;
            if (!body || !in.varint(offset) || !in.varint(length) || offset > body->size() ||
                length > body->size() - offset)
                return std::nullopt;
            r.value.emplace(body->substr(std::size_t(offset), std::size_t(length)));
        } else if (flag != kNoValue) {
            return std::nullopt;
        }
        if (!in.varint(r.hlc) || !in.varint(site) || site >= sites.size() || !in.varint(cl)) return std::nullopt;
        if (version == kPackedSitesVersion) previous = r.hlc = stampAfter(previous, r.hlc);
        r.site = sites[site];
        r.cl = std::int64_t(cl);
    }
    if (!in.done()) return std::nullopt;
    return regs;
}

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
    // The caller keeps the text alive and unchanged until the query is reset.
    Query& bindStatic(int i, const std::string& text) {
        sqlite3_bind_text(m_s, i, text.data(), int(text.size()), SQLITE_STATIC);
        return *this;
    }
    Query& bindStatic(int i, const std::optional<std::string>& text) {
        if (text) return bindStatic(i, *text);
        sqlite3_bind_null(m_s, i);
        return *this;
    }
    Query& bindStaticBlob(int i, const std::string& bytes) {
        sqlite3_bind_blob(m_s, i, bytes.data(), int(bytes.size()), SQLITE_STATIC);
        return *this;
    }
    Query& bind(int i, std::int64_t v) {
        sqlite3_bind_int64(m_s, i, v);
        return *this;
    }
    Query& bindBlob(int i, const std::string& bytes) {
        sqlite3_bind_blob(m_s, i, bytes.data(), int(bytes.size()), SQLITE_TRANSIENT);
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
    sqlite3_stmt* statement() const { return m_s; }
    // The registers in column `col`, whose values may stand in the body in `bodyCol`.
    std::optional<std::vector<Register>> registers(int col, int bodyCol, const SiteName& siteName) const {
        std::optional<std::string_view> body;
        if (sqlite3_column_type(m_s, bodyCol) != SQLITE_NULL) {
            auto b = reinterpret_cast<const char*>(sqlite3_column_text(m_s, bodyCol));
            body.emplace(b ? b : "", std::size_t(sqlite3_column_bytes(m_s, bodyCol)));
        }
        auto p = static_cast<const char*>(sqlite3_column_blob(m_s, col));
        return unpackRegisters(p ? p : "", std::size_t(sqlite3_column_bytes(m_s, col)), body, siteName);
    }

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
    // The registers of the documents one step (a statement, a peer's batch)
    // reads and writes, loaded from their rows once; the dirty ones are
    // written back, one row each, when the step ends.
    struct Working {
        std::vector<Register> regs; // in name order
        bool dirty = false;
    };
    std::map<std::pair<std::string, std::string>, Working> working;
    // The open group commit: the log position it started from (restored if
    // it is rolled back) and how many statements it holds.
    bool batch = false;
    std::int64_t batchSeq = 0;
    std::size_t batchStatements = 0;
    // The collections with a row in `evicted` (rows are never removed, so
    // the set only grows; a rolled-back eviction leaves a name that costs a
    // probe, never a missed one).
    std::set<std::string, std::less<>> evictedCollections;
    // Pages in the WAL since its last checkpoint, as SQLite reports them
    // after each commit.
    int walPages = 0;
    static int walHook(void* self, sqlite3* db, const char*, int pages) {
        auto* impl = static_cast<Impl*>(self);
        impl->walPages = pages;
        // Busy for long: the file is brought up to date anyway, so that the
        // WAL (and every read that looks through it) stays bounded.
        if (pages >= kWalMaxPages) impl->checkpoint(db);
        return SQLITE_OK;
    }
    void checkpoint(sqlite3* connection) {
        int logged = 0, moved = 0;
        if (sqlite3_wal_checkpoint_v2(connection, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logged, &moved) == SQLITE_OK &&
            moved >= logged)
            walPages = 0;
    }
    // The documents whose rows were written, for takeChangedDocuments.
    ChangedDocuments changed;
    std::size_t changedBodyBytes = 0;
    bool trackChanges = false;
    void noteChanged(const std::string& coll, const std::string& id, const std::optional<std::string>& body) {
        if (!trackChanges) return;
        ChangedRows& rows = changed[coll];
        if (rows.tooMany) return;
        rows.ids.insert(id);
        if (rows.ids.size() > kMaxTrackedDocuments) {
            rows.tooMany = true;
            rows.ids.clear();
            rows.bodies.clear();
            return;
        }
        if (!rows.bodiesKnown) return;
        const std::size_t bytes = body ? body->size() : 0;
        if (changedBodyBytes + bytes > kMaxTrackedBodyBytes) {
            forgetChangedBodies();
            return;
        }
        changedBodyBytes += bytes;
        rows.bodies[id] = body;
    }
    // A step rolled back: what its rows were written with may not stand.
    void forgetChangedBodies() {
        for (auto& [coll, rows] : changed) {
            rows.bodiesKnown = false;
            rows.bodies.clear();
        }
        changedBodyBytes = 0;
    }
    // Collection numbers (`colls`), read once. A number given inside a
    // transaction that is then rolled back goes with it: after any rollback
    // they are read again.
    std::map<std::string, std::int64_t, std::less<>> collNumbers;
    std::map<std::int64_t, std::string> collNames;
    bool collsRead = false;
    void forgetCollections() {
        collsRead = false;
        sitesRead = false;
    }
    void readCollections() {
        if (collsRead) return;
        collNumbers.clear();
        collNames.clear();
        Query q = prep("SELECT n, name FROM colls");
        while (q.step() == SQLITE_ROW) {
            collNumbers.emplace(q.text(1), q.integer(0));
            collNames.emplace(q.integer(0), q.text(1));
        }
        collsRead = true;
    }
    // The collection's number; none if nothing was ever stored in it.
    std::optional<std::int64_t> collNumber(const std::string& name) {
        readCollections();
        auto it = collNumbers.find(name);
        if (it == collNumbers.end()) return std::nullopt;
        return it->second;
    }
    // The collection's number, given now if it has none (inside the
    // caller's transaction).
    std::int64_t collNumberToWrite(const std::string& name) {
        if (auto n = collNumber(name)) return *n;
        Query q = prep("INSERT INTO colls(name) VALUES(?)");
        q.bind(1, name);
        if (q.step() != SQLITE_DONE) throw std::runtime_error(std::string("naming a collection: ") + sqlite3_errmsg(db));
        const std::int64_t n = sqlite3_last_insert_rowid(db);
        collNumbers.emplace(name, n);
        collNames.emplace(n, name);
        return n;
    }
    const std::string* collName(std::int64_t n) {
        readCollections();
        auto it = collNames.find(n);
        return it == collNames.end() ? nullptr : &it->second;
    }
    // Writers' numbers (`sites`), read once and forgotten with the
    // collections' after a rollback. 0 is the empty site, never stored.
    std::map<std::string, std::int64_t, std::less<>> siteNumbers;
    std::map<std::int64_t, std::string> siteNames;
    std::optional<std::int64_t> ownSiteNumber; // this store's, asked at every write
    bool sitesRead = false;
    void readSites() {
        if (sitesRead) return;
        siteNumbers.clear();
        siteNames.clear();
        ownSiteNumber.reset();
        Query q = prep("SELECT n, site FROM sites");
        while (q.step() == SQLITE_ROW) {
            siteNumbers.emplace(q.text(1), q.integer(0));
            siteNames.emplace(q.integer(0), q.text(1));
        }
        sitesRead = true;
    }
    // Given now if it has none (inside the caller's transaction).
    std::uint64_t siteNumberToWrite(const std::string& name) {
        if (name.empty()) return 0;
        readSites();
        const bool own = name == site;
        if (own && ownSiteNumber) return std::uint64_t(*ownSiteNumber);
        std::int64_t n = 0;
        if (auto it = siteNumbers.find(name); it != siteNumbers.end()) {
            n = it->second;
        } else {
            Query q = prep("INSERT INTO sites(site) VALUES(?)");
            q.bind(1, name);
            if (q.step() != SQLITE_DONE) throw std::runtime_error(std::string("naming a writer: ") + sqlite3_errmsg(db));
            n = sqlite3_last_insert_rowid(db);
            siteNumbers.emplace(name, n);
            siteNames.emplace(n, name);
        }
        if (own) ownSiteNumber = n;
        return std::uint64_t(n);
    }
    const std::string* siteName(std::uint64_t n) {
        static const std::string empty;
        if (n == 0) return &empty;
        readSites();
        auto it = siteNames.find(std::int64_t(n));
        return it == siteNames.end() ? nullptr : &it->second;
    }
    const SiteName siteNameOf = [this](std::uint64_t n) { return siteName(n); };
    const SiteNumber siteNumberOf = [this](const std::string& name) { return siteNumberToWrite(name); };

    // Parsed statements by their text: the chat and the mirrors send the
    // same few texts again and again.
    std::map<std::string, Statement, std::less<>> parsed;

    ~Impl() {
        for (auto& [sql, s] : cache) sqlite3_finalize(s);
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

    Working& load(const std::string& coll, const std::string& id) {
        auto key = std::make_pair(coll, id);
        auto it = working.find(key);
        if (it != working.end()) return it->second;
        Working w;
        const auto number = collNumber(coll);
        Query q = prep("SELECT regs, body FROM docs WHERE coll = ? AND id = ?");
        q.bind(1, number.value_or(-1)).bind(2, id);
        if (number && q.step() == SQLITE_ROW) {
            auto regs = q.registers(0, 1, siteNameOf);
            // Our own file: a row that does not read is damage, and writing
            // over it would lose the rest of the document.
            if (!regs) throw std::runtime_error("a document's registers are damaged: " + coll + " " + id);
            w.regs = std::move(*regs);
        }
        return working.emplace(std::move(key), std::move(w)).first->second;
    }
    static std::vector<Register>::iterator find(Working& w, const std::string& name) {
        return std::lower_bound(w.regs.begin(), w.regs.end(), name,
                                [](const Register& r, const std::string& n) { return r.name < n; });
    }

    std::optional<Change> loadRegister(const std::string& coll, const std::string& id, const std::string& name) {
        Working& w = load(coll, id);
        auto it = find(w, name);
        if (it == w.regs.end() || it->name != name) return std::nullopt;
        return Change{coll, id, name, it->value, it->hlc, it->site, it->cl, 0};
    }
    std::optional<std::pair<std::int64_t, std::uint64_t>> loadEvicted(const std::string& coll, const std::string& id) {
        // Most collections never had a document evicted: no probe for them.
        if (!evictedCollections.count(coll)) return std::nullopt;
        Query q = prep("SELECT cl, hlc FROM evicted WHERE coll = ? AND id = ?");
        q.bind(1, coll).bind(2, id);
        if (q.step() != SQLITE_ROW) return std::nullopt;
        return std::make_pair(q.integer(0), std::uint64_t(q.integer(1)));
    }
    base::Result<void> writeRegister(Change c) {
        Working& w = load(c.collection, c.id);
        auto it = find(w, c.field);
        Register r{std::move(c.field), std::move(c.value), c.hlc, std::move(c.site), c.cl};
        if (it != w.regs.end() && it->name == r.name) *it = std::move(r);
        else w.regs.insert(it, std::move(r));
        w.dirty = true;
        return {};
    }
    base::Result<void> writeRegisters(std::vector<Change>& changes) {
        for (Change& c : changes)
            if (auto r = writeRegister(std::move(c)); !r) return r;
        return {};
    }
    base::Result<void> clearFields(const std::string& coll, const std::string& id) {
        Working& w = load(coll, id);
        std::erase_if(w.regs, [](const Register& r) { return !r.name.empty(); });
        w.dirty = true;
        return {};
    }
    // Drops every register of a document, its length too (an eviction).
    void dropDocument(const std::string& coll, const std::string& id) {
        Working& w = load(coll, id);
        w.regs.clear();
        w.dirty = true;
    }

    // A document's row: the body queries read (the live values, put
    // together from the registers' JSON texts as they stand, checked on
    // their way in by a local write or as a peer's change, in name order)
    // and its registers, packed, whose values in the body are told by
    // their place there.
    struct Row {
        std::optional<std::string> body;
        std::string regs;
    };
    Row composeRow(const std::string& id, const std::vector<Register>& regs) {
        Row row;
        composeRowInto(row, id, regs);
        return row;
    }
    // Into a row whose texts keep their room from the last one.
    void composeRowInto(Row& row, const std::string& id, const std::vector<Register>& regs) {
        BodyPlaces places(regs.size());
        if (!regs.empty() && regs.front().name.empty() && regs.front().cl % 2 != 0) {
            std::size_t bytes = id.size() + 16;
            for (const Register& r : regs) bytes += r.name.size() + (r.value ? r.value->size() : 0) + 4;
            if (!row.body) row.body.emplace();
            std::string& text = *row.body;
            text.reserve(bytes);
            text = "{\"_id\":";
            appendJsonText(text, id);
            for (std::size_t i = 0; i < regs.size(); ++i) {
                const Register& r = regs[i];
                if (r.name.empty() || !r.value || *r.value == "null") continue;
                text += ',';
                appendJsonText(text, r.name);
                text += ':';
                places[i].emplace(text.size(), r.value->size());
                text += *r.value;
            }
            text += '}';
        } else {
            row.body.reset();
        }
        packRegistersInto(row.regs, regs, places, siteNumberOf);
    }
    // insertNew's buffers (one statement at a time runs on the engine).
    Row freshRow;
    // A statement's fields by name, pointing into its document or its text.
    using FieldValues = std::vector<std::pair<const std::string*, const Value*>>;
    FieldValues fieldValues; // an insert's, kept from the last one
    // A text as JSON, as Value::toJson writes it.
    static void appendJsonText(std::string& out, const std::string& text) { Value::appendJsonString(text, out); }

    // Writes the rows of the documents whose registers changed. A row's
    // registers take the next log positions, in name order, and the row is
    // filed under the last: the log is the rows in `seq` order, so a peer
    // that pulls above a position gets every register written since, and
    // the unchanged registers of a rewritten row again (harmless: a peer
    // takes a register it holds already as no change).
    base::Result<void> rebuildDirty() {
        for (auto& [key, w] : working) {
            if (!w.dirty) continue;
            const auto& [coll, id] = key;
            // A document keeps a length register while it has any: its row
            // goes with the last of them.
            if (w.regs.empty() || !w.regs.front().name.empty()) {
                Query del = prep("DELETE FROM docs WHERE coll = ? AND id = ?");
                del.bind(1, collNumber(coll).value_or(-1)).bind(2, id);
                if (del.step() != SQLITE_DONE) return sqlError("dropping a document");
                noteChanged(coll, id, std::nullopt);
                continue;
            }
            seq += std::int64_t(w.regs.size());
            const Row row = composeRow(id, w.regs);
            Query up = prep("INSERT OR REPLACE INTO docs(coll, id, body, cl, seq, regs) VALUES(?,?,?,?,?,?)");
            up.bind(1, collNumberToWrite(coll)).bindStatic(2, id).bindStatic(3, row.body).bind(4, w.regs.front().cl)
                .bind(5, seq).bindStaticBlob(6, row.regs);
            if (up.step() != SQLITE_DONE) return sqlError("writing a document");
            noteChanged(coll, id, row.body);
        }
        working.clear();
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
        forgetChangedBodies();
        (void)run("ROLLBACK TO step");
        forgetCollections();
        (void)run("RELEASE step");
        working.clear();
        seq = seqBefore;
        if (!result) return result;
        return sqlError("writing");
    }

    // An upsert inside the open batch. It reads, and writes one row at its
    // end, which SQLite applies whole or not at all: it needs no savepoint
    // of its own (two statements more per write, a tenth of its cost).
    template <class F>
    auto singleRowStep(F&& body) -> decltype(body()) {
        std::int64_t seqBefore = seq;
        auto result = [&]() -> decltype(body()) {
            try {
                return body();
            } catch (const std::exception& e) {
                return makeError(ErrorCode::Storage, e.what());
            }
        }();
        std::size_t rows = 0;
        for (const auto& [key, w] : working) rows += w.dirty ? 1 : 0;
        if (result && rows > 1) {
            // Not one row after all: the written rows go in a savepoint.
            if (!run("SAVEPOINT step")) {
                working.clear();
                seq = seqBefore;
                return sqlError("beginning a write");
            }
            if (rebuildDirty() && run("RELEASE step")) return result;
            forgetChangedBodies();
        (void)run("ROLLBACK TO step");
        forgetCollections();
            (void)run("RELEASE step");
        } else if (result && rebuildDirty()) {
            return result;
        }
        forgetChangedBodies();
        working.clear();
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
        forgetChangedBodies();
        (void)exec("ROLLBACK");
        forgetCollections();
        working.clear();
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
        forgetChangedBodies();
        (void)exec("ROLLBACK");
        forgetCollections();
        working.clear();
        seq = seqBefore;
        if (!result) return result;
        return sqlError("committing");
    }

    bool hasTable(const char* name) {
        Query q = prep("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
        q.bind(1, std::string(name));
        return q.step() == SQLITE_ROW;
    }

    // Runs one move of the file to a newer form in one transaction: a store
    // stopped half-way, or a move that fails, leaves the older form as it
    // was, to be moved again at the next opening.
    base::Result<void> inOneMigration(const std::string& form, const std::function<base::Result<void>()>& move) {
        if (auto r = exec("BEGIN IMMEDIATE"); !r) return r;
        auto result = [&]() -> base::Result<void> {
            try {
                return move();
            } catch (const std::exception& e) {
                return makeError(ErrorCode::Storage, "moving the store to its " + form + ": " + e.what());
            }
        }();
        if (result && exec("COMMIT")) return {};
        (void)exec("ROLLBACK");
        forgetCollections();
        seq = 0;
        if (!result) return result;
        return sqlError("committing the " + form);
    }

    // Moves a file of the first form (a row per register in `fields`) into
    // the packed rows, in one transaction: a store stopped half-way finds
    // the first form again and starts over. Registers keep their values,
    // stamps, sites and lengths; they take new log positions above every
    // old one, in the order their documents were last written, so a peer's
    // watermark of the old log brings it everything once more (taken as no
    // change) and misses nothing.
    base::Result<void> migrateFirstForm(const std::function<void(std::size_t)>& progress) {
        if (!hasTable("fields")) return {};
        return inOneMigration("packed form", [&]() -> base::Result<void> {
            if (auto r = exec("DROP INDEX IF EXISTS fields_seq"); !r) return r;
            if (auto r = exec("ALTER TABLE docs RENAME TO docs_first"); !r) return r;
            if (auto r = exec(kDocsTable); !r) return r;
            if (auto r = exec(kDocsIndexes); !r) return r;
            {
                Query top = prep("SELECT max(seq) FROM fields");
                if (top.step() == SQLITE_ROW) seq = std::max(seq, top.integer(0));
                if (auto stored = meta("seq")) seq = std::max(seq, std::int64_t(std::stoll(*stored)));
            }
            // Read in (coll, id, name) order, the primary key's: one
            // document's registers come together and in name order.
            Query q = prep("SELECT coll, id, name, value, hlc, site, cl, seq FROM fields ORDER BY coll, id, name");
            std::vector<std::pair<std::int64_t, std::pair<std::string, std::string>>> order;
            std::pair<std::string, std::string> current;
            std::int64_t last = 0;
            std::vector<Register> regs;
            // Rows are filed under their log position, which they take
            // below, above every old one: until then each stands under a
            // place of its own below zero.
            std::int64_t staged = 0;
            auto stage = [&]() -> base::Result<void> {
                if (regs.empty()) return {};
                // Held as they were: a length register without its
                // fields' company, or fields waiting for a length, alike.
                if (!regs.front().name.empty())
                    regs.insert(regs.begin(), Register{"", std::nullopt, 0, "", regs.front().cl});
                const Row row = composeRow(current.second, regs);
                Query up = prep("INSERT INTO docs(coll, id, body, cl, seq, regs) VALUES(?,?,?,?,?,?)");
                up.bind(1, collNumberToWrite(current.first)).bind(2, current.second).bind(3, row.body)
                    .bind(4, regs.front().cl).bind(5, -(++staged)).bindBlob(6, row.regs);
                if (up.step() != SQLITE_DONE) return sqlError("moving a document");
                order.emplace_back(last, current);
                regs.clear();
                return {};
            };
            int rc;
            while ((rc = q.step()) == SQLITE_ROW) {
                std::pair<std::string, std::string> key{q.text(0), q.text(1)};
                if (key != current) {
                    if (auto r = stage(); !r) return r;
                    current = std::move(key);
                    last = 0;
                }
                regs.push_back({q.text(2), q.optionalText(3), std::uint64_t(q.integer(4)), q.text(5), q.integer(6)});
                last = std::max(last, q.integer(7));
            }
            if (rc != SQLITE_DONE) return sqlError("reading the first form");
            if (auto r = stage(); !r) return r;
            // Log positions after every old one, in the old log's order.
            std::sort(order.begin(), order.end());
            std::size_t moved = 0;
            for (const auto& [oldSeq, key] : order) {
                Query count = prep("SELECT regs, body FROM docs WHERE coll = ? AND id = ?");
                count.bind(1, collNumberToWrite(key.first)).bind(2, key.second);
                if (count.step() != SQLITE_ROW) return sqlError("moving a document");
                auto held = count.registers(0, 1, siteNameOf);
                if (!held) return makeError(ErrorCode::Storage, "moving a document");
                seq += std::int64_t(held->size());
                Query place = prep("UPDATE docs SET seq = ? WHERE coll = ? AND id = ?");
                place.bind(1, seq).bind(2, collNumberToWrite(key.first)).bind(3, key.second);
                if (place.step() != SQLITE_DONE) return sqlError("moving a document");
                if (progress) progress(++moved);
            }
            if (auto r = exec("DROP TABLE fields"); !r) return r;
            if (auto r = exec("DROP TABLE docs_first"); !r) return r;
            if (auto r = setFileForm(); !r) return r;
            setMeta("seq", std::to_string(seq));
            return {};
        });
    }

    int fileForm() {
        Query q = prep("PRAGMA user_version");
        return q.step() == SQLITE_ROW ? int(q.integer(0)) : 0;
    }
    base::Result<void> setFileForm(int form = kFileForm) {
        return exec(("PRAGMA user_version = " + std::to_string(form)).c_str());
    }

    // Moves a file of the packed form keyed by (coll, id) into rows filed
    // under their log position, in one transaction: a store stopped
    // half-way finds the packed form again and starts over. Rows keep their
    // registers, bodies and log positions, so peers' watermarks stand. Two
    // rows under one position (which no store wrote) are kept both: the
    // later one takes a new position above the log, which brings its
    // registers to peers once more (taken as no change).
    base::Result<void> migratePackedForm(const std::function<void(std::size_t)>& progress) {
        if (!hasTable("docs") || fileForm() >= kLogOrderedForm) return {};
        return inOneMigration("log-ordered form", [&]() -> base::Result<void> {
            // The indexes of either older form go first: renamed with their
            // table, they would keep the names the present form's take.
            if (auto r = exec("DROP INDEX IF EXISTS docs_seq; DROP INDEX IF EXISTS docs_id; "
                              "DROP INDEX IF EXISTS docs_log"); !r) return r;
            if (auto r = exec("ALTER TABLE docs RENAME TO docs_packed"); !r) return r;
            if (auto r = exec(kDocsTable); !r) return r;
            {
                Query top = prep("SELECT max(seq) FROM docs_packed");
                if (top.step() == SQLITE_ROW) seq = std::max(seq, top.integer(0));
                if (auto stored = meta("seq")) seq = std::max(seq, std::int64_t(std::stoll(*stored)));
            }
            Query q = prep("SELECT coll, id, body, cl, seq, regs FROM docs_packed ORDER BY seq");
            std::size_t moved = 0;
            std::optional<std::int64_t> previous;
            int rc;
            while ((rc = q.step()) == SQLITE_ROW) {
                std::int64_t position = q.integer(4);
                if (previous && position <= *previous) {
                    auto regs = q.registers(5, 2, siteNameOf);
                    if (!regs) return makeError(ErrorCode::Storage, "a document's registers are damaged: " +
                                                                        q.text(0) + " " + q.text(1));
                    seq += std::int64_t(regs->size());
                    position = seq;
                }
                previous = position;
                Query up = prep("INSERT INTO docs(seq, coll, id, body, cl, regs) VALUES(?,?,?,?,?,?)");
                auto regs = static_cast<const char*>(sqlite3_column_blob(q.statement(), 5));
                up.bind(1, position).bind(2, collNumberToWrite(q.text(0))).bind(3, q.text(1)).bind(4, q.optionalText(2))
                    .bind(5, q.integer(3))
                    .bindBlob(6, std::string(regs ? regs : "", std::size_t(sqlite3_column_bytes(q.statement(), 5))));
                if (up.step() != SQLITE_DONE) return sqlError("moving a document");
                if (progress) progress(++moved);
            }
            if (rc != SQLITE_DONE) return sqlError("reading the packed form");
            if (auto r = exec("DROP TABLE docs_packed"); !r) return r;
            if (auto r = exec(kDocsIndexes); !r) return r;
            // Its registers name their writers by text still: the next move
            // numbers them.
            if (auto r = setFileForm(kLogOrderedForm); !r) return r;
            setMeta("seq", std::to_string(seq));
            return {};
        });
    }

    // Moves a file of the log-ordered form into rows whose registers name
    // their writers by number, in one transaction: a store stopped half-way
    // finds the log-ordered form again and starts over. Rows keep their log
    // positions, registers and live values, so peers' watermarks stand. A
    // row whose registers do not read is moved as it is: it stays an error
    // for its own document, not for the file.
    base::Result<void> migrateSiteForm(const std::function<void(std::size_t)>& progress) {
        if (!hasTable("docs") || fileForm() != kLogOrderedForm) return {};
        return inOneMigration("form with numbered writers", [&]() -> base::Result<void> {
            if (auto r = exec("DROP INDEX IF EXISTS docs_id; DROP INDEX IF EXISTS docs_log"); !r) return r;
            if (auto r = exec("ALTER TABLE docs RENAME TO docs_named"); !r) return r;
            if (auto r = exec(kDocsTable); !r) return r;
            Query q = prep("SELECT seq, coll, id, body, cl, regs FROM docs_named ORDER BY seq");
            std::size_t moved = 0;
            int rc;
            while ((rc = q.step()) == SQLITE_ROW) {
                Query up = prep("INSERT INTO docs(seq, coll, id, body, cl, regs) VALUES(?,?,?,?,?,?)");
                const std::string id = q.text(2);
                up.bind(1, q.integer(0)).bind(2, q.integer(1)).bind(3, id).bind(5, q.integer(4));
                if (auto regs = q.registers(5, 3, siteNameOf)) {
                    const Row row = composeRow(id, *regs);
                    up.bind(4, row.body).bindBlob(6, row.regs);
                } else {
                    auto raw = static_cast<const char*>(sqlite3_column_blob(q.statement(), 5));
                    up.bind(4, q.optionalText(3))
                        .bindBlob(6, std::string(raw ? raw : "", std::size_t(sqlite3_column_bytes(q.statement(), 5))));
                }
                if (up.step() != SQLITE_DONE) return sqlError("moving a document");
                if (progress) progress(++moved);
            }
            if (rc != SQLITE_DONE) return sqlError("reading the log-ordered form");
            if (auto r = exec("DROP TABLE docs_named"); !r) return r;
            if (auto r = exec(kDocsIndexes); !r) return r;
            return setFileForm();
        });
    }

    std::vector<Document> liveDocs(const std::string& coll, const std::optional<std::string>& id) {
        std::vector<Document> out;
        auto read = [&](Query& q) {
            while (q.step() == SQLITE_ROW) {
                auto v = Value::fromJson(q.text(0), kBodyLimits);
                if (v && v->asMap()) out.push_back(*v->asMap());
            }
        };
        const auto number = collNumber(coll);
        if (!number) return out;
        if (id) {
            Query q = prep("SELECT body FROM docs WHERE coll = ? AND id = ? AND body IS NOT NULL");
            q.bind(1, *number).bind(2, *id);
            read(q);
        } else {
            Query q = prep("SELECT body FROM docs WHERE coll = ? AND body IS NOT NULL ORDER BY id");
            q.bind(1, *number);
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

    // A field's JSON text as it is stored; none for null (no field). What
    // peers would refuse is refused here too, before it is stored. A text,
    // integer or truth value reads back as itself whenever its text is
    // within the size bound; anything else is read back to see.
    static base::Result<std::optional<std::string>> fieldText(const Value& value) {
        std::optional<std::string> text;
        if (value.isNull()) return text;
        text = value.toJson();
        if (!fieldFits(value, *text)) return makeError(ErrorCode::BadDocument, "a field is too large or nested too deeply");
        return base::Result<std::optional<std::string>>(std::move(text));
    }
    static bool fieldFits(const Value& value, std::string_view text) {
        const Value::Kind kind = value.kind();
        const bool plain = kind == Value::Kind::String || kind == Value::Kind::Int || kind == Value::Kind::Bool;
        return plain ? text.size() <= kDocumentLimits.maxBytes : Value::fromJson(text, kDocumentLimits).ok();
    }

    // A document written here that no row holds yet, in the one statement
    // that writes its row: no read of the row first. False when a row is
    // there after all (the upsert then merges into it); the caller keeps to
    // documents outside the step's working set and to collections without
    // evictions, whose length register could only come from a row.
    //
    // Its row is written straight from the values, as composeRowInto and
    // packRegistersInto would write it from the registers: each field's
    // JSON text goes into the body where it stands, with no text of its own
    // between, and the registers, one writer and one stamp for all, tell
    // their values by their place there. The body and the packed registers
    // are buffers kept from the last new document.
    base::Result<bool> insertNew(const std::string& coll, const std::string& id, const FieldValues& values,
                                 std::uint64_t stamp) {
        // In name order, each name once, as a row holds them; the values of
        // a document map come so already. A name given twice keeps its last
        // value, as the register writes do.
        const FieldValues* fields = &values;
        FieldValues ordered;
        auto byName = [](const auto& a, const auto& b) { return *a.first < *b.first; };
        if (std::adjacent_find(values.begin(), values.end(), [&](const auto& a, const auto& b) { return !byName(a, b); }) !=
            values.end()) {
            ordered = values;
            std::stable_sort(ordered.begin(), ordered.end(), byName);
            for (std::size_t i = ordered.size(); i-- > 1;)
                if (*ordered[i - 1].first == *ordered[i].first) ordered.erase(ordered.begin() + std::ptrdiff_t(i - 1));
            fields = &ordered;
        }
        std::string& body = freshRow.body ? *freshRow.body : freshRow.body.emplace();
        std::string& packed = freshRow.regs;
        packed.clear();
        packed += char(kPackedSitesVersion);
        putVarint(packed, 1);
        putVarint(packed, siteNumberToWrite(site));
        putVarint(packed, fields->size() + 1);
        // The first register's stamp, then no step for the others.
        std::uint64_t step = stampStep(0, stamp);
        auto stampSiteAndLength = [&] {
            putVarint(packed, step);
            step = 0;
            putVarint(packed, 0); // the row's one writer
            putVarint(packed, 1);
        };
        putVarint(packed, 0); // the length register's empty name
        packed += char(kNoValue);
        stampSiteAndLength();
        body.assign("{\"_id\":");
        appendJsonText(body, id);
        for (const auto& [name, value] : *fields) {
            putText(packed, *name);
            if (value->isNull()) {
                packed += char(kNoValue);
                stampSiteAndLength();
                continue;
            }
            const std::size_t field = body.size();
            body += ',';
            appendJsonText(body, *name);
            body += ':';
            const std::size_t start = body.size();
            value->appendJson(body);
            const std::string_view text(body.data() + start, body.size() - start);
            if (!fieldFits(*value, text))
                return makeError(ErrorCode::BadDocument, "a field is too large or nested too deeply");
            if (text == "null") {
                // A number JSON cannot hold, written as null: the register
                // keeps that text, and the body has no such field.
                const std::string held(text);
                body.resize(field);
                packed += char(kValueText);
                putText(packed, held);
            } else {
                packed += char(kValueInBody);
                putVarint(packed, start);
                putVarint(packed, text.size());
            }
            stampSiteAndLength();
        }
        body += '}';
        const std::int64_t position = seq + std::int64_t(fields->size() + 1);
        // Bound in place: the texts live until the statement has run.
        Query up = prep("INSERT INTO docs(coll, id, body, cl, seq, regs) VALUES(?,?,?,?,?,?) "
                        "ON CONFLICT(coll, id) DO NOTHING");
        up.bind(1, collNumberToWrite(coll)).bindStatic(2, id).bindStatic(3, freshRow.body).bind(4, std::int64_t(1))
            .bind(5, position).bindStaticBlob(6, packed);
        if (up.step() != SQLITE_DONE) return sqlError("writing a document");
        if (sqlite3_changes(db) == 0) return false;
        seq = position;
        noteChanged(coll, id, freshRow.body);
        return true;
    }

    // Writes fields of a document locally; null values remove their fields.
    base::Result<void> writeLocal(const std::string& coll, const std::string& id, const FieldValues& values,
                                  bool mayCreate) {
        std::uint64_t stamp = hlc->tick();
        if (mayCreate && (working.empty() || !working.count(std::make_pair(coll, id))) &&
            !evictedCollections.count(coll)) {
            auto created = insertNew(coll, id, values, stamp);
            if (!created) return created.error();
            if (*created) return {};
        }
        auto length = loadRegister(coll, id, "");
        std::int64_t cl = length ? length->cl : 0;
        if (!length)
            if (auto ev = loadEvicted(coll, id)) cl = ev->first;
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
        for (const auto& [name, value] : values) {
            auto text = fieldText(*value);
            if (!text) return text.error();
            registers.push_back({coll, id, *name, std::move(*text), stamp, site, cl, 0});
        }
        return writeRegisters(registers);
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
            FieldValues& values = fieldValues;
            values.clear();
            for (const auto& [name, value] : *doc) {
                if (name == "_id") continue;
                if (!validFieldName(name)) return makeError(ErrorCode::BadDocument, "bad field name");
                values.emplace_back(&name, &value);
            }
            if (auto r = writeLocal(s.collection, id, values, true); !r) return r.error();
            touch();
            return std::vector<Document>{Document{{"_id", Value(id)}}};
        }
        case K::Update: {
            FieldValues values;
            for (const auto& a : s.assignments) {
                auto arg = argument(args, a.arg);
                if (!arg) return arg.error();
                if (auto r = checkValue(**arg); !r) return r.error();
                values.emplace_back(&a.field, *arg);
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
                q.bind(1, collNumber(s.collection).value_or(-1));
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
                evictedCollections.insert(s.collection);
                Query ev = prep("INSERT OR REPLACE INTO evicted(coll, id, cl, hlc) VALUES(?,?,?,?)");
                ev.bind(1, s.collection).bind(2, id).bind(3, length->cl).bind(4, std::int64_t(hlc->tick()));
                if (ev.step() != SQLITE_DONE) return sqlError("recording an eviction");
                dropDocument(s.collection, id);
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
        if (auto ev = loadEvicted(c.collection, c.id)) {
            // Dropped here on purpose: only what was written after the drop
            // comes back, even once a newer register has brought the
            // document back (a peer sends a document's registers in any order).
            if (c.cl < ev->first || (c.cl == ev->first && c.hlc <= ev->second)) return false;
            if (!length) local = ev->first;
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

base::Result<std::unique_ptr<Engine>> Engine::open(const Options& options,
                                                   const std::function<void(std::size_t)>& documentMigrated) {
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
        // A new file's pages hold twice the rows of the default size: a
        // document's row carries its body and its registers, and inserts of
        // rows that wide split fewer pages. A file made before keeps its own.
        if (auto r = impl->exec("PRAGMA page_size=8192"); !r) return r.error();
        if (auto r = impl->exec("PRAGMA journal_mode=WAL"); !r) return r.error();
        if (auto r = impl->exec("PRAGMA synchronous=NORMAL"); !r) return r.error();
    }
    // A statement's savepoint inside a group commit keeps the pages it
    // changes first in a sub-journal: in memory, not in a temporary file.
    if (auto r = impl->exec("PRAGMA temp_store=MEMORY"); !r) return r.error();
    // A chat room of 10,000 messages fits in the cache.
    if (auto r = impl->exec("PRAGMA cache_size=-16384"); !r) return r.error();
    // Checkpoints run when the store's owner is idle (checkpointIfDue), not
    // inside the commit that a burst of writes waits for.
    sqlite3_wal_hook(impl->db, &Impl::walHook, impl.get());
    if (auto r = impl->exec(kSchema); !r) return r.error();
    if (auto r = impl->migrateFirstForm(documentMigrated); !r) return r.error();
    if (auto r = impl->migratePackedForm(documentMigrated); !r) return r.error();
    if (auto r = impl->migrateSiteForm(documentMigrated); !r) return r.error();
    if (!impl->hasTable("docs")) {
        if (auto r = impl->exec(kDocsTable); !r) return r.error();
        if (auto r = impl->exec(kDocsIndexes); !r) return r.error();
        if (auto r = impl->setFileForm(); !r) return r.error();
    }
    {
        Query q = impl->prep("SELECT DISTINCT coll FROM evicted");
        while (q.step() == SQLITE_ROW) impl->evictedCollections.insert(q.text(0));
    }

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
        if (auto s = impl->meta("seq")) impl->seq = std::max(impl->seq, std::int64_t(std::stoll(*s)));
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
    // A caller's empty set takes the step's collections itself, and is
    // emptied again if the step failed: no set of its own to fill and copy.
    const bool direct = touched && touched->empty();
    std::set<std::string> local;
    std::set<std::string>* into = direct ? touched : &local;
    auto body = [&] { return m->run(*s, args, into); };
    auto r = s->kind == Statement::Kind::Insert ? m->singleRowStep(body) : m->savepoint(body);
    ++m->batchStatements;
    if (!r && direct) touched->clear();
    if (r && touched && !direct) touched->insert(local.begin(), local.end());
    return r;
}

base::Result<void> Engine::commitBatch() { return m->commitBatch(); }
bool Engine::batchOpen() const { return m->batch; }
std::size_t Engine::batchSize() const { return m->batchStatements; }

base::Result<Engine::Batch> Engine::changesSince(const std::map<std::string, std::int64_t>& watermarks,
                                                 std::size_t limit) {
    Batch batch;
    batch.upTo = m->seq;
    if (watermarks.empty() || limit == 0) return batch;
    // Collections that never held a document have no rows to give.
    std::map<std::int64_t, std::pair<const std::string*, std::int64_t>> asked; // by number: name, watermark
    std::int64_t from = std::numeric_limits<std::int64_t>::max();
    for (const auto& [coll, w] : watermarks)
        if (auto n = m->collNumber(coll)) {
            asked.emplace(*n, std::make_pair(&coll, w));
            from = std::min(from, w);
        }
    if (asked.empty()) return batch;
    // One row in log order: its registers above its collection's watermark.
    // False once the batch is full.
    auto take = [&](const Query& q) -> base::Result<bool> {
        const auto& [coll, mark] = asked.at(q.integer(0));
        std::string id = q.text(1);
        auto regs = q.registers(3, 4, m->siteNameOf);
        if (!regs) return makeError(ErrorCode::Storage, "a document's registers are damaged: " + *coll + " " + id);
        // The row's registers hold the positions up to its own, in order;
        // those at or below the watermark went in an earlier batch.
        std::int64_t position = q.integer(2) - std::int64_t(regs->size());
        for (Register& r : *regs) {
            if (++position <= mark) continue;
            batch.changes.push_back({*coll, id, std::move(r.name), std::move(r.value), r.hlc, std::move(r.site), r.cl,
                                     position});
            if (batch.changes.size() >= limit) return false;
        }
        return true;
    };
    // The table is the log: its rows are filed under their log positions,
    // so the rows above the lowest watermark are read in order and those
    // of other collections passed over. Where those are many (a pull of a
    // small collection beside a large one), the asked collections' own
    // positions are looked up instead, from the (coll, id) index, which
    // holds each row's position: a pull then costs what its collections
    // hold, never what the whole store holds.
    std::size_t passedOver = 0;
    const std::size_t mayPassOver = std::max<std::size_t>(limit, 1024);
    std::optional<std::int64_t> stoppedAt;
    {
        Query q = m->prep("SELECT coll, id, seq, regs, body FROM docs WHERE seq > ? ORDER BY seq");
        q.bind(1, from);
        bool full = false;
        int rc;
        while (!full && (rc = q.step()) == SQLITE_ROW) {
            if (!asked.count(q.integer(0))) {
                if (++passedOver <= mayPassOver) continue;
                stoppedAt = q.integer(2);
                break;
            }
            auto more = take(q);
            if (!more) return more.error();
            full = !*more;
        }
        if (full) {
            batch.upTo = batch.changes.back().seq;
            return batch;
        }
        if (!stoppedAt) {
            if (rc != SQLITE_DONE) return m->sqlError("reading changes");
            return batch;
        }
    }
    // The asked collections' rows above where the scan stopped: every row
    // holds one register at least, so the first `limit - taken` of them in
    // log order hold enough.
    const std::size_t rows = limit - batch.changes.size();
    std::priority_queue<std::int64_t> lowest;
    for (const auto& [n, entry] : asked) {
        Query q = m->prep("SELECT seq FROM docs WHERE coll = ? AND seq > ?");
        q.bind(1, n).bind(2, std::max(*stoppedAt, entry.second));
        int rc;
        while ((rc = q.step()) == SQLITE_ROW) {
            const std::int64_t seq = q.integer(0);
            if (lowest.size() < rows) lowest.push(seq);
            else if (seq < lowest.top()) {
                lowest.pop();
                lowest.push(seq);
            }
        }
        if (rc != SQLITE_DONE) return m->sqlError("reading changes");
    }
    std::vector<std::int64_t> positions;
    positions.reserve(lowest.size());
    for (; !lowest.empty(); lowest.pop()) positions.push_back(lowest.top());
    std::reverse(positions.begin(), positions.end());
    for (std::int64_t seq : positions) {
        Query q = m->prep("SELECT coll, id, seq, regs, body FROM docs WHERE seq = ?");
        q.bind(1, seq);
        if (q.step() != SQLITE_ROW) return m->sqlError("reading changes");
        auto more = take(q);
        if (!more) return more.error();
        if (!*more) break;
    }
    if (batch.changes.size() >= limit) batch.upTo = batch.changes.back().seq;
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

void Engine::checkpointIfDue() {
    if (m->batch || m->walPages < kCheckpointPages) return;
    m->checkpoint(m->db);
}

void Engine::trackChangedDocuments(bool on) {
    m->trackChanges = on;
    if (!on) m->changed.clear();
}

Engine::ChangedDocuments Engine::takeChangedDocuments() {
    m->changedBodyBytes = 0;
    return std::exchange(m->changed, {});
}

base::Result<std::vector<Document>> Engine::selectChanged(const Statement& statement, const Document& args,
                                                          const ChangedRows& rows) {
    if (statement.kind != Statement::Kind::Select) return makeError(ErrorCode::BadStatement, "not a SELECT");
    std::vector<Document> out;
    auto take = [&](Document d) -> base::Result<void> {
        auto matched = m->matches(d, statement.where, args);
        if (!matched) return matched.error();
        if (*matched) out.push_back(std::move(d));
        return {};
    };
    try {
        for (const std::string& id : rows.ids) {
            if (rows.bodiesKnown) {
                // As liveDocs reads the row: the same text, the same bounds.
                auto body = rows.bodies.find(id);
                if (body == rows.bodies.end() || !body->second) continue;
                auto v = Value::fromJson(*body->second, kBodyLimits);
                if (!v || !v->asMap()) continue;
                if (auto r = take(std::move(*v->asMap())); !r) return r.error();
                continue;
            }
            for (Document& d : m->liveDocs(statement.collection, id))
                if (auto r = take(std::move(d)); !r) return r.error();
        }
    } catch (const std::exception& e) {
        return makeError(ErrorCode::Storage, e.what());
    }
    return out;
}

std::vector<Change> Engine::registers(const std::string& collection) {
    std::vector<Change> out;
    const auto number = m->collNumber(collection);
    if (!number) return out;
    Query q = m->prep("SELECT id, seq, regs, body FROM docs WHERE coll = ? ORDER BY id");
    q.bind(1, *number);
    while (q.step() == SQLITE_ROW) {
        auto regs = q.registers(2, 3, m->siteNameOf);
        if (!regs) continue;
        std::int64_t position = q.integer(1) - std::int64_t(regs->size());
        for (Register& r : *regs)
            out.push_back({collection, q.text(0), std::move(r.name), std::move(r.value), r.hlc, std::move(r.site), r.cl,
                           ++position});
    }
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
    // Newest first: a fetch mostly follows the arrival of the document that
    // names the attachment, which the scan then meets at once.
    Query q = m->prep("SELECT 1 FROM docs WHERE body IS NOT NULL AND instr(body, ?) > 0 ORDER BY seq DESC LIMIT 1");
    q.bind(1, hash);
    return q.step() == SQLITE_ROW;
}

std::size_t Engine::clampedStamps() const { return m->clamped; }
std::uint64_t Engine::clockStamp() const { return m->hlc->last(); }

} // namespace docstore
