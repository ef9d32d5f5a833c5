#include "documents/index/CRIndexDatabase.h"

#include "documents/index/CRFTSPhraseReader.h"
#include "documents/index/CRFTSQuery.h"

#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <string_view>


namespace corvane {

namespace {

struct Statement {
    sqlite3_stmt* stmt = nullptr;
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr); }
    ~Statement() { sqlite3_finalize(stmt); }
    explicit operator bool() const { return stmt != nullptr; }
    void bind(int index, const std::string& text) {
        sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    void bindStatic(int index, const std::string& text) {
        sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    }
    std::string column(int index) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
        return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, index))) : std::string();
    }
};

// The table's arguments as they are defined now, "USING fts4(...)": SQLite
// keeps the statement that created a table, without its IF NOT EXISTS.
std::string_view currentDefinition() {
    std::string_view statement = CRIndexDatabase::kCreateStatement;
    statement = statement.substr(statement.find(" USING "));
    return statement.substr(0, statement.rfind(';'));
}

// True when the table exists with other arguments than today's.
bool hasOlderDefinition(sqlite3* db) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'corvaneIndex'", -1,
                           &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return false;
    }
    bool older = false;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        const std::string_view sql =
            text ? std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0))) : std::string_view();
        const auto using_ = sql.find(" USING ");
        older = using_ == std::string_view::npos || sql.substr(using_) != currentDefinition();
    }
    sqlite3_finalize(stmt);
    return older;
}

sqlite3* openAndCreate(const std::string& path, bool& redefined) {
    redefined = false;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 5000);
    // Write-ahead logging: a commit is one append, and a process that ends
    // at any point leaves the last committed state for the next open.
    sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    // A search reads the whole posting lists of the words typed, at library
    // size megabytes a query: read through a mapping of the file, they are
    // not copied page by page out of the system's cache into SQLite's. What
    // is written still goes through the write-ahead log.
    sqlite3_exec(db, "PRAGMA mmap_size=1073741824;", nullptr, nullptr, nullptr);
    // A table of an older definition goes in the same transaction that
    // creates today's: the next open finds the one or the other, whole.
    bool created = sqlite3_exec(db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (created && hasOlderDefinition(db)) {
        redefined = true;
        created = sqlite3_exec(db, "DROP TABLE corvaneIndex;", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    created = created && sqlite3_exec(db, CRIndexDatabase::kCreateStatement, nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
    // A table that cannot even be counted is damaged beyond use.
    const bool readable =
        created && sqlite3_exec(db, "SELECT COUNT(*) FROM corvaneIndex_content;", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!readable) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

} // namespace

std::shared_ptr<CRIndexDatabase> CRIndexDatabase::open(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    const bool existed = std::filesystem::exists(path, ec);
    bool redefined = false;
    sqlite3* db = openAndCreate(path, redefined);
    bool recreated = redefined;
    if (!db && existed) {
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            std::filesystem::remove(path + suffix, ec);
        }
        db = openAndCreate(path, redefined);
        recreated = db != nullptr;
    }
    if (!db) {
        return nullptr;
    }
    std::shared_ptr<CRIndexDatabase> database(new CRIndexDatabase(db, path, recreated));
    std::lock_guard lock(database->m_mutex);
    database->loadRowsLocked();
    return database;
}

CRIndexDatabase::CRIndexDatabase(sqlite3* db, std::string path, bool recreated)
    : m_db(db), m_path(std::move(path)), m_recreated(recreated) {}

CRIndexDatabase::~CRIndexDatabase() {
    if (m_batchOpen && !m_batchFailed) {
        execLocked("COMMIT;");
    }
    sqlite3_close(m_db);
}

bool CRIndexDatabase::execLocked(const char* sql) {
    return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool CRIndexDatabase::replaceEntry(const Entry& entry) { return replaceEntries({entry}); }

void CRIndexDatabase::loadRowsLocked() {
    m_rows.clear();
    m_items.clear();
    Statement select(m_db, "SELECT docid, c0indexId, c1indexType FROM corvaneIndex_content");
    while (select && sqlite3_step(select.stmt) == SQLITE_ROW) {
        const std::int64_t docid = sqlite3_column_int64(select.stmt, 0);
        m_rows[select.column(1)].push_back(docid);
        m_items[docid] = {select.column(1), select.column(2)};
    }
}

void CRIndexDatabase::rollbackLocked() {
    execLocked("ROLLBACK;");
    loadRowsLocked();
}

bool CRIndexDatabase::removeLocked(const std::string& indexId) {
    auto found = m_rows.find(indexId);
    if (found == m_rows.end()) {
        return true;
    }
    Statement remove(m_db, "DELETE FROM corvaneIndex WHERE docid = ?;");
    if (!remove) {
        return false;
    }
    for (std::int64_t docid : found->second) {
        sqlite3_bind_int64(remove.stmt, 1, docid);
        if (sqlite3_step(remove.stmt) != SQLITE_DONE) {
            return false;
        }
        sqlite3_reset(remove.stmt);
    }
    for (std::int64_t docid : found->second) {
        m_items.erase(docid);
    }
    m_rows.erase(found);
    return true;
}

bool CRIndexDatabase::replaceLocked(const Entry& entry) {
    if (!removeLocked(entry.indexId)) {
        return false;
    }
    Statement insert(m_db, "INSERT INTO corvaneIndex (indexId, indexType, metadata, content) VALUES(?, ?, ?, ?);");
    if (!insert) {
        return false;
    }
    insert.bindStatic(1, entry.indexId);
    insert.bindStatic(2, entry.indexType);
    insert.bindStatic(3, entry.metadata);
    insert.bindStatic(4, entry.content);
    if (sqlite3_step(insert.stmt) != SQLITE_DONE) {
        return false;
    }
    const std::int64_t docid = sqlite3_last_insert_rowid(m_db);
    m_rows[entry.indexId].push_back(docid);
    m_items[docid] = {entry.indexId, entry.indexType};
    return true;
}

bool CRIndexDatabase::replaceEntries(const std::vector<Entry>& entries) {
    std::lock_guard lock(m_mutex);
    if (m_batchOpen && !m_batchFailed) {
        // Part of the open batch, committed with it.
        for (const Entry& entry : entries) {
            if (!replaceLocked(entry)) {
                return false;
            }
        }
        return true;
    }
    if (!execLocked("BEGIN IMMEDIATE;")) {
        return false;
    }
    for (const Entry& entry : entries) {
        if (!replaceLocked(entry)) {
            rollbackLocked();
            return false;
        }
    }
    return execLocked("COMMIT;");
}

bool CRIndexDatabase::stageEntry(const Entry& entry) {
    std::lock_guard lock(m_mutex);
    if (!m_batchOpen) {
        if (!execLocked("BEGIN IMMEDIATE;")) {
            return false;
        }
        m_batchOpen = true;
        m_batchFailed = false;
        m_stagedBytes = 0;
    }
    if (m_batchFailed) {
        return false;
    }
    // A row that cannot be written spoils the batch: its rows go, and the
    // commit says so, so that none of its items is taken for indexed.
    if (!replaceLocked(entry)) {
        rollbackLocked();
        m_batchFailed = true;
        return false;
    }
    m_stagedBytes += entry.content.size() + entry.metadata.size();
    return true;
}

bool CRIndexDatabase::commitStaged() {
    std::lock_guard lock(m_mutex);
    if (!m_batchOpen) {
        return !m_batchFailed;
    }
    const bool failed = m_batchFailed;
    m_batchOpen = false;
    m_batchFailed = false;
    m_stagedBytes = 0;
    if (failed) {
        return false;
    }
    if (!execLocked("COMMIT;")) {
        rollbackLocked();
        return false;
    }
    return true;
}

std::uint64_t CRIndexDatabase::stagedBytes() {
    std::lock_guard lock(m_mutex);
    return m_stagedBytes;
}

bool CRIndexDatabase::removeEntry(const std::string& indexId) {
    std::lock_guard lock(m_mutex);
    if (m_batchOpen && !m_batchFailed) {
        return removeLocked(indexId);
    }
    if (!execLocked("BEGIN IMMEDIATE;")) {
        return false;
    }
    if (!removeLocked(indexId)) {
        rollbackLocked();
        return false;
    }
    return execLocked("COMMIT;");
}

bool CRIndexDatabase::entryExists(const std::string& indexId) {
    std::lock_guard lock(m_mutex);
    return !indexId.empty() && m_rows.count(indexId) > 0;
}

std::uint64_t CRIndexDatabase::entriesCount() {
    std::lock_guard lock(m_mutex);
    // Counted on the table that holds the rows: counting through the FTS4
    // table would read every row's content.
    Statement count(m_db, "SELECT COUNT(*) FROM corvaneIndex_content");
    if (!count || sqlite3_step(count.stmt) != SQLITE_ROW) {
        return 0;
    }
    return static_cast<std::uint64_t>(sqlite3_column_int64(count.stmt, 0));
}

std::vector<std::string> CRIndexDatabase::allIndexIds() {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> ids;
    ids.reserve(m_rows.size());
    for (const auto& [id, rows] : m_rows) {
        ids.push_back(id);
    }
    return ids;
}

std::vector<std::string> CRIndexDatabase::phrasePrefixIndexIds(std::string_view text,
                                                               const std::optional<std::string>& indexType,
                                                               const std::function<bool()>& cancelled) {
    const auto words = CRFTSQuery::words(text);
    if (words.empty()) {
        return {};
    }
    {
        std::lock_guard lock(m_mutex);
        // Rows staged in the open batch are not in the segments yet: FTS4
        // holds their terms in memory until it writes them out.
        if (!m_batchOpen) {
            static constexpr int kMetadataColumn = 2;
            static constexpr int kContentColumn = 3;
            const CRFTSPhraseReader::Table table{
                "corvaneIndex", {std::begin(kPrefixLengths), std::end(kPrefixLengths)}, {kMetadataColumn, kContentColumn}};
            if (const auto docids = CRFTSPhraseReader::matchingDocids(m_db, table, words)) {
                std::vector<std::string> ids;
                ids.reserve(docids->size());
                for (const std::int64_t docid : *docids) {
                    if (cancelled && cancelled()) {
                        break;
                    }
                    const auto item = m_items.find(docid);
                    if (item != m_items.end() && !item->second.indexId.empty() &&
                        (!indexType || item->second.indexType == *indexType)) {
                        ids.push_back(item->second.indexId);
                    }
                }
                return ids;
            }
        }
    }
    return matchingIndexIds(*CRFTSQuery::phrasePrefixExpression(text), indexType, cancelled);
}

std::vector<std::string> CRIndexDatabase::matchingIndexIds(const std::string& matchExpression,
                                                           const std::optional<std::string>& indexType,
                                                           const std::function<bool()>& cancelled) {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> ids;
    // FTS4 cannot limit a phrase to some columns, so the query matches all
    // four and the phrase's hits per column ("y") tell which rows hold it
    // in the metadata or the content. The identity and the kind of a row
    // are no text to be found. The identity and the kind are read from the
    // table that holds the rows, by docid: a column read through the FTS4
    // table loads the whole row, the item's entire text with it, for every
    // hit. CROSS JOIN keeps the full-text match the outer loop, so that the
    // rows come in the order the index gives them.
    Statement select(m_db, indexType ? "SELECT c.c0indexId, matchinfo(corvaneIndex, 'y') FROM corvaneIndex "
                                       "CROSS JOIN corvaneIndex_content AS c ON c.docid = corvaneIndex.docid "
                                       "WHERE corvaneIndex MATCH ? AND c.c1indexType = ?"
                                     : "SELECT c.c0indexId, matchinfo(corvaneIndex, 'y') FROM corvaneIndex "
                                       "CROSS JOIN corvaneIndex_content AS c ON c.docid = corvaneIndex.docid "
                                       "WHERE corvaneIndex MATCH ?");
    if (!select) {
        return ids;
    }
    select.bind(1, matchExpression);
    if (indexType) {
        select.bind(2, *indexType);
    }
    constexpr int kColumns = 4;
    constexpr int kMetadataColumn = 2;
    constexpr int kContentColumn = 3;
    while (sqlite3_step(select.stmt) == SQLITE_ROW) {
        if (cancelled && cancelled()) {
            break;
        }
        const auto* hits = static_cast<const unsigned char*>(sqlite3_column_blob(select.stmt, 1));
        const int size = sqlite3_column_bytes(select.stmt, 1);
        const int phrases = size / static_cast<int>(sizeof(std::uint32_t) * kColumns);
        bool inText = false;
        for (int phrase = 0; phrase < phrases && !inText; ++phrase) {
            for (int column : {kMetadataColumn, kContentColumn}) {
                std::uint32_t count = 0;
                std::memcpy(&count, hits + (phrase * kColumns + column) * sizeof(std::uint32_t), sizeof count);
                inText = inText || count > 0;
            }
        }
        if (!inText) {
            continue;
        }
        std::string id = select.column(0);
        if (!id.empty()) {
            ids.push_back(std::move(id));
        }
    }
    return ids;
}

} // namespace corvane
