/*
 * Extracts a highlight from page markup as a record and keeps such records in an SQLite table.
 * highlightFromPage finds the element by its id, reads style and content from it and takes some
 * text on either side; it stores nothing, which is left to save. Saving, lookup, restyling and
 * deletion each open their own database handle, which also makes sure the table exists, and close
 * it on return, so no connection outlives a call. Writes report failures as errors, while reads
 * give an empty result both on failure and when nothing matches.
 */
#include "reader/marks/Highlight.h"

#include <sqlite3.h>

#include <charconv>
#include <functional>
#include <limits>

#include "base/RegularExpression.h"
#include "base/Unicode.h"
#include "reader/config/QuirebookConfig.h"

namespace corvane {

namespace {

// Pages far larger than any chapter are not searched: the lazy patterns
// below are linear in the text, but a page of this size is not a chapter.
constexpr std::size_t kHighlightMaxPageBytes = 32u << 20;
// UTF-16 units of page text kept on each side of a highlight.
constexpr std::size_t kHighlightContextUnits = 30;

// The code tells the stage that failed: 1 no file path, 2 opening, 3 the schema, 4 a statement, 5
// a highlight without an identifier. The reason carries the detail.
base::Error highlightStoreError(long code, const std::string& reason) {
    base::Error error(Highlight::kErrorDomain, code, "The highlight could not be saved.");
    error.setFailureReason(reason);
    return error;
}

// One handle on the store file for one operation; closed when it goes.
class HighlightDatabase {
public:
    static base::Result<HighlightDatabase> open(const QuirebookConfig& config) {
        const auto& path = config.highlightStoreConfiguration.filePath;
        if (!path || path->empty()) return highlightStoreError(1, "The reader has no highlight store file.");
        sqlite3* db = nullptr;
        const int rc = sqlite3_open_v2(path->c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        // Takes ownership before the result is checked, because SQLite usually hands back a handle
        // even when opening fails, and that one must be closed too.
        HighlightDatabase handle(db);
        // The text comes from the result code and not from the handle, which can be null if SQLite
        // could not allocate it.
        if (rc != SQLITE_OK) return highlightStoreError(2, "Cannot open " + *path + ": " + sqlite3_errstr(rc));
        // Waits up to five seconds for a lock held by another connection instead of failing at
        // once. It is set before the schema runs, as that may need a lock as well.
        sqlite3_busy_timeout(db, 5000);
        // A write is whole or absent on disk even when the app is killed in it.
        const char* schema =
            "PRAGMA journal_mode=WAL;"
            "CREATE TABLE IF NOT EXISTS Highlight ("
            " highlightId TEXT NOT NULL PRIMARY KEY, bookId TEXT, content TEXT, contentPost TEXT,"
            " contentPre TEXT, date REAL, page INTEGER NOT NULL DEFAULT 0, type INTEGER NOT NULL DEFAULT 0,"
            " startOffset INTEGER NOT NULL DEFAULT -1, endOffset INTEGER NOT NULL DEFAULT -1,"
            " noteForHighlight TEXT);";
        // Runs on every open, and does nothing to a table that is already there. A column added to
        // the schema text would therefore not reach existing stores without a separate migration.
        if (auto made = handle.exec(schema); !made) return made.error();
        return handle;
    }

    // Leaves the source null, so that one destructor closes the connection when open hands its
    // handle out by value.
    HighlightDatabase(HighlightDatabase&& other) noexcept : m_db(std::exchange(other.m_db, nullptr)) {}
    HighlightDatabase& operator=(HighlightDatabase&&) = delete;
    ~HighlightDatabase() {
        // This form of close puts off the release while statements are still unfinalised, instead
        // of refusing to close.
        if (m_db) sqlite3_close_v2(m_db);
    }

    base::Result<void> exec(const char* sql) {
        char* message = nullptr;
        // Runs the statements in the string in turn and stops at the first failure. SQLite
        // allocates the message, so it is copied into the reason before being released with
        // sqlite3_free.
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
            std::string reason = message ? message : sqlite3_errmsg(m_db);
            sqlite3_free(message);
            return highlightStoreError(3, reason);
        }
        return {};
    }

    // A prepared statement, finalised when it goes.
    class Statement {
    public:
        Statement(sqlite3* db, const char* sql) : m_db(db) {
            // A failed prepare leaves a null statement. Callers check ok() before they bind or
            // step, and finalising null in the destructor does nothing.
            if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK) m_stmt = nullptr;
        }
        ~Statement() { sqlite3_finalize(m_stmt); }
        Statement(const Statement&) = delete;
        Statement& operator=(const Statement&) = delete;

        bool ok() const { return m_stmt != nullptr; }
        // Parameters count from 1, whereas the columns read below count from 0. An absent text is
        // stored as NULL and stays distinct from an empty one. SQLITE_TRANSIENT makes SQLite take
        // its own copy, so the caller's string need not live until the step.
        void bind(int index, const std::optional<std::string>& text) {
            if (text) sqlite3_bind_text(m_stmt, index, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
            else sqlite3_bind_null(m_stmt, index);
        }
        void bind(int index, std::string_view text) {
            sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        }
        void bind(int index, std::int64_t value) { sqlite3_bind_int64(m_stmt, index, value); }
        // Dates are stored as seconds since 1970 in a REAL column, fractions included; date()
        // reads them back the same way.
        void bind(int index, std::optional<base::Date> date) {
            if (date) sqlite3_bind_double(m_stmt, index, date->timeIntervalSince1970());
            else sqlite3_bind_null(m_stmt, index);
        }
        int step() { return sqlite3_step(m_stmt); }
        std::optional<std::string> text(int column) const {
            // The type is asked for before the value is read, because reading a column as text may
            // convert it and change what the type call reports.
            if (sqlite3_column_type(m_stmt, column) == SQLITE_NULL) return std::nullopt;
            const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
            // The length is asked for after the text, so that it counts the bytes of that UTF-8
            // form. Passing it on also keeps text with a zero byte in it whole.
            return std::string(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column)));
        }
        std::int64_t integer(int column) const { return sqlite3_column_int64(m_stmt, column); }
        std::optional<base::Date> date(int column) const {
            if (sqlite3_column_type(m_stmt, column) == SQLITE_NULL) return std::nullopt;
            return base::Date::fromTimeIntervalSince1970(sqlite3_column_double(m_stmt, column));
        }
        // Reads the connection's latest error, so it has to be called straight after the step or
        // prepare that failed, with the database still open.
        base::Result<void> failure() const { return highlightStoreError(4, sqlite3_errmsg(m_db)); }

    private:
        sqlite3* m_db;
        sqlite3_stmt* m_stmt = nullptr;
    };

    sqlite3* db() const { return m_db; }

private:
    explicit HighlightDatabase(sqlite3* db) : m_db(db) {}
    sqlite3* m_db;
};

// Spelled once, joined into whole statements at compile time.
#define CORVANE_HIGHLIGHT_COLUMNS \
    "highlightId, bookId, content, contentPost, contentPre, date, page, type, startOffset, endOffset, noteForHighlight"
// Rows come back by rowid, which follows the order of insertion; the other two selects sort
// likewise.
constexpr const char* kHighlightSelectById =
    "SELECT " CORVANE_HIGHLIGHT_COLUMNS " FROM Highlight WHERE highlightId = ?1 ORDER BY rowid";
constexpr const char* kHighlightSelectByBook =
    "SELECT " CORVANE_HIGHLIGHT_COLUMNS " FROM Highlight WHERE bookId = ?1 ORDER BY rowid";
constexpr const char* kHighlightSelectByBookAndPage =
    "SELECT " CORVANE_HIGHLIGHT_COLUMNS " FROM Highlight WHERE bookId = ?1 AND page = ?2 ORDER BY rowid";
// An upsert, not a replace: the stored row keeps its place, so the book's
// marks stay in the order they were made.
constexpr const char* kHighlightUpsert =
    "INSERT INTO Highlight (" CORVANE_HIGHLIGHT_COLUMNS ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)"
    " ON CONFLICT(highlightId) DO UPDATE SET bookId = excluded.bookId,"
    " content = excluded.content, contentPost = excluded.contentPost,"
    " contentPre = excluded.contentPre, date = excluded.date, page = excluded.page,"
    " type = excluded.type, startOffset = excluded.startOffset,"
    " endOffset = excluded.endOffset, noteForHighlight = excluded.noteForHighlight";
#undef CORVANE_HIGHLIGHT_COLUMNS

// The positions follow the shared column list, read here as 0 to 10 and bound in save as 1 to 11.
// A column inserted in the middle of that list shifts the numbers in both places.
Highlight highlightFromRow(const HighlightDatabase::Statement& row) {
    Highlight h;
    h.highlightId = row.text(0);
    h.bookId = row.text(1);
    h.content = row.text(2);
    h.contentPost = row.text(3);
    h.contentPre = row.text(4);
    h.date = row.date(5);
    h.page = row.integer(6);
    h.type = row.integer(7);
    h.startOffset = row.integer(8);
    h.endOffset = row.integer(9);
    h.noteForHighlight = row.text(10);
    return h;
}

// The bind callback runs once, before the first step. A statement that cannot be prepared gives an
// empty list, and a step that fails midway ends the loop with the rows read so far.
std::vector<Highlight> selectHighlights(HighlightDatabase& db, const char* sql,
                                        const std::function<void(HighlightDatabase::Statement&)>& bind) {
    HighlightDatabase::Statement stmt(db.db(), sql);
    std::vector<Highlight> found;
    if (!stmt.ok()) return found;
    bind(stmt);
    while (stmt.step() == SQLITE_ROW) found.push_back(highlightFromRow(stmt));
    return found;
}

// A decimal integer with an optional sign and digits only; -1 for anything
// else, an empty text and a number beyond 64 bits among them.
std::int64_t highlightOffsetFromText(std::string_view text) {
    // std::from_chars accepts a leading minus but no plus, so the plus is removed by hand. The
    // check after it turns away "+-5", which would otherwise be read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return -1;
    }
    if (text.empty() || text == "-") return -1;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Both tests are needed: the error code catches overflow and text without digits, the end
    // pointer catches leftovers. "+12" gives 12, while "12px" stops after two characters and gives
    // -1. A text of "-1" has the same result as a failure.
    if (ec != std::errc() || end != text.data() + text.size()) return -1;
    return value;
}

// A character beyond 16 bits takes two units, the high one first. A slice starting on a low unit
// or ending on a high one has cut such a pair.
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

} // namespace

// A number outside 1 to 4 falls back to yellow, so a stored type that is not known still gets a
// class.
std::string Highlight::styleClassName(std::int64_t style) {
    switch (style) {
    case 1: return "highlight-green";
    case 2: return "highlight-blue";
    case 3: return "highlight-pink";
    case 4: return "highlight-underline";
    default: return "highlight-yellow";
    }
}

// Compares against styleClassName, so the names are spelled in one place. Yellow needs no
// comparison, being the fallback for unknown names too. A further style needs the loop's upper
// limit raised along with the new case.
HighlightStyle Highlight::styleFromClassName(std::string_view className) {
    for (std::int64_t style = 1; style <= 4; ++style) {
        if (className == styleClassName(style)) return static_cast<HighlightStyle>(style);
    }
    return HighlightStyle::yellow;
}

std::string Highlight::stripSentenceSpans(std::string_view text) {
    // Compiled once and reused. The dot alone does not match a line break, so \s is added to let a
    // sentence run over several lines, and the lazy repeat ends at the nearest closing tag.
    static const auto pattern = base::RegularExpression::create(R"re(<span class="sentence">((.|\s)*?)</span>)re");
    if (!pattern || text.size() > kHighlightMaxPageBytes) return std::string(text);
    std::string joined;
    for (const auto& match : pattern->matches(text)) joined += match.group(1).value_or("");
    // When a sentence span has content, only span contents are kept and text between them is
    // dropped: a<span class="sentence">b</span>c gives "b". Without such spans, or with nothing
    // but empty ones, the text returns unchanged.
    return joined.empty() ? std::string(text) : joined;
}

// Gives nothing when the page is too large, the pattern does not compile or the element is not
// found. The pattern expects the attributes in the order id, onclick, class, so a change in how
// the page writes the element has to be matched here.
std::optional<Highlight> Highlight::highlightFromPage(const MatchingHighlight& page, base::Date now) {
    if (page.text.size() > kHighlightMaxPageBytes) return std::nullopt;
    // The id comes from the page: quoted, so that it matches only itself.
    const std::string pattern = "<highlight id=\"" + base::RegularExpression::escapedPattern(page.id) +
                                R"re(" onclick=".*?" class="(.*?)">((.|\s)*?)</highlight>)re";
    const auto expression = base::RegularExpression::create(pattern);
    if (!expression) return std::nullopt;
    // Group 1 is the class and group 2 the inner markup; the third group merely serves the repeat.
    // If an id occurs twice, the first element is taken.
    const auto match = expression->firstMatch(page.text);
    if (!match) return std::nullopt;

    // The context on each side is counted in UTF-16 units of the page, as
    // the page script counts; a surrogate pair cut at the edge is dropped.
    const std::u16string units = base::utf16FromUTF8(page.text);
    const auto whole = match->range(0);
    // Both ends are held within the page, because substr throws on a start beyond the end.
    const std::size_t start = std::min(whole.location, units.size());
    const std::size_t end = std::min(start + whole.length, units.size());
    // A highlight at unit 100 starts its context at 70, and one at 12 starts it at 0 rather than
    // wrapping below zero. If unit 70 is the second half of a pair, the context starts at 71.
    std::size_t preStart = start > kHighlightContextUnits ? start - kHighlightContextUnits : 0;
    if (preStart > 0 && preStart < start && isLowSurrogate(units[preStart])) ++preStart;
    // With the highlight ending at 200 in a long page, the context runs up to but not including
    // 230. If unit 229 is the first half of a pair, it stops before 229. A context that reaches
    // the end of the page cuts no pair.
    std::size_t postEnd = std::min(end + kHighlightContextUnits, units.size());
    if (postEnd < units.size() && postEnd > end && isHighSurrogate(units[postEnd - 1])) --postEnd;
    std::string prefix = base::utf8FromUTF16(std::u16string_view(units).substr(preStart, start - preStart));
    std::string suffix = base::utf8FromUTF16(std::u16string_view(units).substr(end, postEnd - end));
    // Only the text of the element next to the highlight: after the last tag
    // end before it, before the first tag start after it.
    if (const auto gt = prefix.rfind('>'); gt != std::string::npos) prefix.erase(0, gt + 1);
    // Since the 30 units are taken first, the context can end up shorter: " and left.</p><p>"
    // becomes " and left.", and a tag right beside the highlight leaves nothing. A tag sliced by
    // the window's outer edge goes as well.
    if (const auto lt = suffix.find('<'); lt != std::string::npos) suffix.erase(lt);

    Highlight h;
    h.highlightId = page.id;
    h.type = static_cast<std::int64_t>(styleFromClassName(match->group(1).value_or("")));
    h.date = now;
    h.content = stripSentenceSpans(match->group(2).value_or(""));
    h.contentPre = stripSentenceSpans(prefix);
    h.contentPost = stripSentenceSpans(suffix);
    h.page = page.currentPage;
    h.bookId = page.bookId;
    // An offset that is not a whole number becomes -1, the same value the table uses as its
    // default.
    h.startOffset = highlightOffsetFromText(page.startOffset);
    h.endOffset = highlightOffsetFromText(page.endOffset);
    return h;
}

// Overwrites the whole stored row when the id exists, unset fields included: a record without a
// note clears the stored note. To change the style alone, use setStyleWithId.
base::Result<void> Highlight::save(const QuirebookConfig& config) const {
    if (!highlightId) return highlightStoreError(5, "The highlight has no identifier.");
    auto db = HighlightDatabase::open(config);
    if (!db) return db.error();
    // Declared after the database, so it is destroyed first and finalised while the connection is
    // still open. The other operations keep the same order.
    HighlightDatabase::Statement stmt(db->db(), kHighlightUpsert);
    if (!stmt.ok()) return stmt.failure();
    stmt.bind(1, highlightId);
    stmt.bind(2, bookId);
    stmt.bind(3, content);
    stmt.bind(4, contentPost);
    stmt.bind(5, contentPre);
    stmt.bind(6, date);
    stmt.bind(7, page);
    stmt.bind(8, type);
    stmt.bind(9, startOffset);
    stmt.bind(10, endOffset);
    stmt.bind(11, noteForHighlight);
    // SQLITE_DONE is the success result for a statement that returns no rows. No transaction is
    // opened here, so this step commits the write by itself.
    if (stmt.step() != SQLITE_DONE) return stmt.failure();
    return {};
}

base::Result<void> Highlight::remove(const QuirebookConfig& config) const {
    // Without an id the highlight cannot have been saved, so there is nothing to delete and that
    // counts as success.
    if (!highlightId) return {};
    return deleteWithId(config, *highlightId);
}

base::Result<void> Highlight::deleteWithId(const QuirebookConfig& config, std::string_view highlightId) {
    auto db = HighlightDatabase::open(config);
    if (!db) return db.error();
    HighlightDatabase::Statement stmt(db->db(), "DELETE FROM Highlight WHERE highlightId = ?1");
    if (!stmt.ok()) return stmt.failure();
    stmt.bind(1, highlightId);
    // Deleting an id that is not stored also ends in SQLITE_DONE, so a repeated delete succeeds.
    if (stmt.step() != SQLITE_DONE) return stmt.failure();
    return {};
}

std::optional<Highlight> Highlight::findWithId(const QuirebookConfig& config, std::string_view highlightId) {
    auto db = HighlightDatabase::open(config);
    if (!db) return std::nullopt;
    auto found = selectHighlights(*db, kHighlightSelectById,
                                  [&](HighlightDatabase::Statement& stmt) { stmt.bind(1, highlightId); });
    if (found.empty()) return std::nullopt;
    // The id is the primary key, so there is at most one row to take.
    return std::move(found.front());
}

base::Result<void> Highlight::setStyleWithId(const QuirebookConfig& config, std::string_view highlightId,
                                             HighlightStyle style) {
    auto db = HighlightDatabase::open(config);
    if (!db) return db.error();
    HighlightDatabase::Statement stmt(db->db(), "UPDATE Highlight SET type = ?1 WHERE highlightId = ?2");
    if (!stmt.ok()) return stmt.failure();
    stmt.bind(1, static_cast<std::int64_t>(style));
    stmt.bind(2, highlightId);
    // Succeeds even when no row has this id; the result does not tell whether a highlight was
    // changed.
    if (stmt.step() != SQLITE_DONE) return stmt.failure();
    return {};
}

std::vector<Highlight> Highlight::highlightsForBook(const QuirebookConfig& config, std::string_view bookId,
                                                    std::optional<std::int64_t> page) {
    auto db = HighlightDatabase::open(config);
    if (!db) return {};
    // The choice of statement and the second bind hang on the same test, because the select by
    // book has no second parameter. Without a page, the highlights of the whole book are returned.
    return selectHighlights(*db, page ? kHighlightSelectByBookAndPage : kHighlightSelectByBook,
                            [&](HighlightDatabase::Statement& stmt) {
                                stmt.bind(1, bookId);
                                if (page) stmt.bind(2, *page);
                            });
}

} // namespace corvane
