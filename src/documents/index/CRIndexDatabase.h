#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;

namespace corvane {

// The full-text index "CRIndex.sqlite": one FTS4 table "corvaneIndex" with
// one row per indexed library item. Every statement of every module runs
// through one object, one statement at a time; values are always bound,
// never written into the SQL. Statement errors are not reported: a failed
// write leaves the table as it was and a failed read finds nothing.
class CRIndexDatabase {
public:
    static constexpr const char* kFileName = "CRIndex.sqlite";
    // The prefix indexes hold every word's first letter and first two
    // letters. A search for a word and the first letters of the next is
    // what a crew member has typed a moment into a search; without them
    // FTS4 reads and merges the rows of every word that starts with those
    // letters, a whole phrase at once: at 100,000 pages over 100 ms for one
    // letter and up to 11 ms for two, where a prefix's own rows are read
    // a row at a time, in a few milliseconds. Longer prefixes match fewer
    // words; an index of three letters as well nearly doubled the time to
    // index.
    static constexpr const char* kCreateStatement =
        "CREATE VIRTUAL TABLE IF NOT EXISTS corvaneIndex USING fts4(indexId, indexType, metadata, content, "
        "prefix=\"1,2\");";
    // The prefix lengths of kCreateStatement, in its order.
    static constexpr std::size_t kPrefixLengths[] = {1, 2};

    struct Entry {
        std::string indexId;
        std::string indexType;
        std::string metadata;
        std::string content;
    };

    // Opens (creating when missing) the database at `path` and creates the
    // table. A file that is not a usable database (damaged, or not SQLite at
    // all) is removed and made anew, and a table of an older definition is
    // dropped and created as it is defined now (the index is derived data
    // that the indexers write again): `wasRecreated()` then tells the caller
    // that rows it counted on are gone. None only when no database can be
    // made there.
    static std::shared_ptr<CRIndexDatabase> open(const std::string& path);
    ~CRIndexDatabase();
    CRIndexDatabase(const CRIndexDatabase&) = delete;
    CRIndexDatabase& operator=(const CRIndexDatabase&) = delete;

    const std::string& path() const { return m_path; }
    bool wasRecreated() const { return m_recreated; }

    // Deletes the item's rows and inserts the new one, in one transaction:
    // a process ended half-way leaves the old row or the new, never neither
    // nor both.
    bool replaceEntry(const Entry& entry);
    // The same for many items in one transaction.
    bool replaceEntries(const std::vector<Entry>& entries);

    // Writes the item's row inside a transaction that stays open for the
    // rows that follow, until commitStaged(): committing many rows at once
    // is about twice as fast as one commit per row, which makes the index
    // merge its segments each time. Staged rows are lost when the process
    // ends before the commit, so a caller marks items indexed only after
    // commitStaged() answered true. Other statements run inside the open
    // transaction and see the staged rows.
    bool stageEntry(const Entry& entry);
    bool commitStaged();
    std::uint64_t stagedBytes();
    bool removeEntry(const std::string& indexId);
    bool entryExists(const std::string& indexId);
    std::uint64_t entriesCount();
    std::vector<std::string> allIndexIds();
    // The non-empty indexIds of the rows matching an FTS4 MATCH expression
    // (bound), optionally only rows of one index type, in the database's
    // order. `cancelled`, when given, is asked between rows.
    std::vector<std::string> matchingIndexIds(const std::string& matchExpression,
                                              const std::optional<std::string>& indexType = std::nullopt,
                                              const std::function<bool()>& cancelled = {});
    // The same for what a user typed, as CRFTSQuery reads it: the rows that
    // hold its words one after the other in their metadata or content, the
    // last word as a prefix. The index's lists are read in place
    // (CRFTSPhraseReader); when they cannot be, FTS4 answers the MATCH.
    std::vector<std::string> phrasePrefixIndexIds(std::string_view text,
                                                  const std::optional<std::string>& indexType = std::nullopt,
                                                  const std::function<bool()>& cancelled = {});

private:
    CRIndexDatabase(sqlite3* db, std::string path, bool recreated);
    bool execLocked(const char* sql);
    bool replaceLocked(const Entry& entry);
    bool removeLocked(const std::string& indexId);
    // Rolls back and reads the row map again.
    void rollbackLocked();
    void loadRowsLocked();

    std::mutex m_mutex;
    sqlite3* m_db;
    std::string m_path;
    bool m_recreated;
    bool m_batchOpen = false;
    bool m_batchFailed = false;
    std::uint64_t m_stagedBytes = 0;
    // indexId -> its rows' docids. FTS4 finds a row by a column's value only
    // by reading every row, or by a full-text query, which first writes out
    // the rows staged so far; the map finds it at once. The connection is
    // the only writer, so the map follows every write.
    std::unordered_map<std::string, std::vector<std::int64_t>> m_rows;
    // And the other way: a docid's item. Reading the identity of every hit
    // from the table that holds the rows takes microseconds a row, most of
    // a search's time when the hits are many.
    struct Item {
        std::string indexId;
        std::string indexType;
    };
    std::unordered_map<std::int64_t, Item> m_items;
};

} // namespace corvane
