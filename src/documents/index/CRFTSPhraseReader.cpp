#include "documents/index/CRFTSPhraseReader.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <string_view>

namespace corvane {

namespace {

using Bytes = const unsigned char*;

// FTS4 keeps each of its indexes (the terms, then one per prefix length)
// in its own range of segment levels.
constexpr std::int64_t kLevelsPerIndex = 1024;

// FTS4's variable-length integers: seven bits a byte, lowest first, the
// high bit set on every byte but the last.
bool readFTSVarint(Bytes& p, Bytes end, std::uint64_t& value) {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64 && p < end; shift += 7) {
        const unsigned char c = *p++;
        v |= std::uint64_t(c & 0x7f) << shift;
        if (!(c & 0x80)) {
            value = v;
            return true;
        }
    }
    return false;
}

// The next term of a node's run: the length it shares with the term before
// (left out before the first), then the length and bytes of its own rest.
bool readNodeTerm(Bytes& p, Bytes end, bool first, std::string& term) {
    std::uint64_t shared = 0, suffix = 0;
    if ((!first && !readFTSVarint(p, end, shared)) || !readFTSVarint(p, end, suffix) || shared > term.size() ||
        suffix == 0 || suffix > static_cast<std::uint64_t>(end - p)) {
        return false;
    }
    term.resize(shared);
    term.append(reinterpret_cast<const char*>(p), suffix);
    p += suffix;
    return true;
}

// One row in one term's list: its docid and its position list (without the
// 0 that ends it). An empty list marks a row deleted after an older segment
// listed it.
struct Posting {
    std::int64_t docid;
    Bytes begin;
    Bytes end;
};

struct TermPosting {
    int term;
    int age; // 0 for the newest segment
    Posting posting;
};

struct SegmentStatement {
    sqlite3_stmt* stmt = nullptr;
    SegmentStatement(sqlite3* db, const std::string& sql) { sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr); }
    ~SegmentStatement() { sqlite3_finalize(stmt); }
    SegmentStatement(const SegmentStatement&) = delete;
    SegmentStatement& operator=(const SegmentStatement&) = delete;
};

std::string quotedIdentifier(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out + "\"";
}

class SegmentReader {
public:
    SegmentReader(sqlite3* db, const std::string& table)
        : m_segments(db, "SELECT start_block, leaves_end_block, root FROM " + quotedIdentifier(table + "_segdir") +
                             " WHERE level >= ? AND level < ? ORDER BY level ASC, idx DESC"),
          m_db(db), m_blocksTable(table + "_segments") {}
    ~SegmentReader() { sqlite3_blob_close(m_blob); }
    SegmentReader(const SegmentReader&) = delete;
    SegmentReader& operator=(const SegmentReader&) = delete;

    bool ready() const { return m_segments.stmt != nullptr; }

    // The rows of the term `key` (or of every term that begins with it) in
    // the given index, ascending by docid; a row listed by several terms
    // comes once per term. Of the lists of one term, the newest segment's
    // entry for a row is the one that counts.
    bool collect(std::int64_t index, const std::string& key, bool prefix, std::vector<Posting>& out) {
        std::vector<TermPosting> found;
        std::map<std::string, int> terms;
        sqlite3_reset(m_segments.stmt);
        sqlite3_bind_int64(m_segments.stmt, 1, index * kLevelsPerIndex);
        sqlite3_bind_int64(m_segments.stmt, 2, (index + 1) * kLevelsPerIndex);
        int age = 0;
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(m_segments.stmt)) == SQLITE_ROW) {
            const std::int64_t start = sqlite3_column_int64(m_segments.stmt, 0);
            const std::int64_t leavesEnd = sqlite3_column_int64(m_segments.stmt, 1);
            const auto* root = static_cast<const char*>(sqlite3_column_blob(m_segments.stmt, 2));
            const std::string& kept =
                m_blobs.emplace_back(root ? root : "", static_cast<std::size_t>(sqlite3_column_bytes(m_segments.stmt, 2)));
            if (!scanSegment(start, leavesEnd, kept, key, prefix, age, terms, found)) {
                sqlite3_reset(m_segments.stmt);
                return false;
            }
            if (age == std::numeric_limits<int>::max()) {
                return false;
            }
            ++age;
        }
        sqlite3_reset(m_segments.stmt);
        if (rc != SQLITE_DONE) {
            return false;
        }
        std::sort(found.begin(), found.end(), [](const TermPosting& a, const TermPosting& b) {
            if (a.term != b.term) return a.term < b.term;
            if (a.posting.docid != b.posting.docid) return a.posting.docid < b.posting.docid;
            return a.age < b.age;
        });
        out.clear();
        for (std::size_t i = 0; i < found.size(); ++i) {
            const bool newest = i == 0 || found[i - 1].term != found[i].term ||
                                found[i - 1].posting.docid != found[i].posting.docid;
            if (newest && found[i].posting.begin != found[i].posting.end) {
                out.push_back(found[i].posting);
            }
        }
        std::stable_sort(out.begin(), out.end(), [](const Posting& a, const Posting& b) { return a.docid < b.docid; });
        return true;
    }

private:
    // A block through SQLite's blob handle, moved from row to row: a
    // search reads a few blocks of every segment.
    const std::string* block(std::int64_t id) {
        if (!m_blob) {
            if (sqlite3_blob_open(m_db, "main", m_blocksTable.c_str(), "block", id, 0, &m_blob) != SQLITE_OK) {
                sqlite3_blob_close(m_blob);
                m_blob = nullptr;
                return nullptr;
            }
        } else if (sqlite3_blob_reopen(m_blob, id) != SQLITE_OK) {
            return nullptr;
        }
        std::string& kept = m_blobs.emplace_back(static_cast<std::size_t>(sqlite3_blob_bytes(m_blob)), '\0');
        if (!kept.empty() && sqlite3_blob_read(m_blob, kept.data(), static_cast<int>(kept.size()), 0) != SQLITE_OK) {
            return nullptr;
        }
        return &kept;
    }

    bool scanSegment(std::int64_t start, std::int64_t leavesEnd, const std::string& root, const std::string& key,
                     bool prefix, int age, std::map<std::string, int>& terms, std::vector<TermPosting>& found) {
        bool more = false;
        if (start == 0) {
            // The whole segment is its root, a leaf.
            return leavesEnd == 0 && scanLeaf(root, key, prefix, age, terms, found, more);
        }
        if (start < 0 || leavesEnd < start) {
            return false;
        }
        // Down the interior nodes to the leaf where the key's terms begin.
        const std::string* node = &root;
        std::uint64_t expected = 0;
        std::int64_t child = 0;
        for (int depth = 0;; ++depth) {
            if (depth > CRFTSPhraseReader::kMaxTreeHeight) {
                return false;
            }
            Bytes p = reinterpret_cast<Bytes>(node->data());
            const Bytes end = p + node->size();
            std::uint64_t height = 0, leftmost = 0;
            if (!readFTSVarint(p, end, height) || height == 0 || (depth > 0 && height != expected) ||
                height > CRFTSPhraseReader::kMaxTreeHeight || !readFTSVarint(p, end, leftmost) ||
                leftmost > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 2)) {
                return false;
            }
            child = static_cast<std::int64_t>(leftmost);
            std::string term;
            for (bool first = true; p < end; first = false) {
                if (!readNodeTerm(p, end, first, term)) {
                    return false;
                }
                // The subtree of a term holds the terms from it on.
                if (std::string_view(key) < std::string_view(term)) {
                    break;
                }
                ++child;
            }
            if (height == 1) {
                break;
            }
            expected = height - 1;
            node = block(child);
            if (!node) {
                return false;
            }
        }
        if (child < start || child > leavesEnd) {
            return false;
        }
        // The leaves follow one another by block id.
        for (std::int64_t leaf = child; leaf <= leavesEnd; ++leaf) {
            const std::string* data = block(leaf);
            if (!data || !scanLeaf(*data, key, prefix, age, terms, found, more)) {
                return false;
            }
            if (!more) {
                break;
            }
        }
        return true;
    }

    // Reads the lists of the key's terms in one leaf; `more` tells whether
    // they may go on in the next one.
    static bool scanLeaf(const std::string& leaf, const std::string& key, bool prefix, int age,
                         std::map<std::string, int>& terms, std::vector<TermPosting>& found, bool& more) {
        more = false;
        Bytes p = reinterpret_cast<Bytes>(leaf.data());
        const Bytes end = p + leaf.size();
        std::uint64_t height = 0;
        if (!readFTSVarint(p, end, height) || height != 0) {
            return false;
        }
        std::string term;
        for (bool first = true; p < end; first = false) {
            std::uint64_t length = 0;
            if (!readNodeTerm(p, end, first, term)) {
                return false;
            }
            if (!readFTSVarint(p, end, length) || length > static_cast<std::uint64_t>(end - p)) {
                return false;
            }
            const Bytes list = p;
            p += length;
            const bool matches = prefix ? term.compare(0, key.size(), key) == 0 : term == key;
            if (matches) {
                const int id = terms.emplace(term, static_cast<int>(terms.size())).first->second;
                if (!readDoclist(list, list + length, id, age, found)) {
                    return false;
                }
                if (!prefix) {
                    return true; // a term comes once in a segment
                }
            } else if (std::string_view(term) > std::string_view(key)) {
                return true; // past the key's terms
            }
        }
        more = true;
        return true;
    }

    static bool readDoclist(Bytes p, Bytes end, int term, int age, std::vector<TermPosting>& found) {
        std::uint64_t docid = 0;
        for (bool first = true; p < end; first = false) {
            std::uint64_t delta = 0;
            if (!readFTSVarint(p, end, delta) || (!first && delta == 0) ||
                delta > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - docid) {
                return false;
            }
            docid += delta;
            // Positions and column numbers are never 0 in a list (positions
            // are stored plus 2), so its first 0 byte ends it.
            const auto* stop = static_cast<Bytes>(std::memchr(p, 0, static_cast<std::size_t>(end - p)));
            if (!stop) {
                return false;
            }
            found.push_back({term, age, {static_cast<std::int64_t>(docid), p, stop}});
            p = stop + 1;
        }
        return true;
    }

    SegmentStatement m_segments;
    sqlite3* m_db;
    std::string m_blocksTable;
    sqlite3_blob* m_blob = nullptr;
    // What was read stays here while the postings point into it.
    std::deque<std::string> m_blobs;
};

// The positions of one row's list in one column, in order.
class ColumnStream {
public:
    ColumnStream(const Posting& posting, int column) : m_p(posting.begin), m_end(posting.end) {
        std::uint64_t current = 0;
        while (current != static_cast<std::uint64_t>(column)) {
            std::uint64_t value = 0;
            if (!readFTSVarint(m_p, m_end, value)) {
                m_bad = m_p < m_end;
                return;
            }
            if (value == 1) {
                std::uint64_t next = 0;
                if (!readFTSVarint(m_p, m_end, next) || next <= current) {
                    m_bad = true;
                    return;
                }
                current = next;
                if (current > static_cast<std::uint64_t>(column)) {
                    return;
                }
            } else if (value == 0) {
                return;
            }
        }
        advance();
    }

    bool has() const { return m_has; }
    bool bad() const { return m_bad; }
    std::uint64_t position() const { return m_position; }

    void advance() {
        m_has = false;
        std::uint64_t value = 0;
        if (m_p >= m_end) {
            return;
        }
        if (!readFTSVarint(m_p, m_end, value)) {
            m_bad = true;
            return;
        }
        if (value < 2) {
            return; // the next column, or the end
        }
        m_position += value - 2;
        if (m_position > CRFTSPhraseReader::kMaxPosition) {
            m_bad = true;
            return;
        }
        m_has = true;
    }

private:
    Bytes m_p;
    Bytes m_end;
    std::uint64_t m_position = 0;
    bool m_has = false;
    bool m_bad = false;
};

enum class Found { No, Yes, Bad };

// Whether the words stand one after the other in a column of a row. Each
// word's positions are those of all its terms (a prefix has several),
// merged; every word is read forward only, to the first place where they
// all follow one another. The streams are kept from row to row.
class PhraseMatcher {
public:
    Found inColumn(const std::vector<std::pair<const Posting*, const Posting*>>& rows, int column) {
        m_streams.clear();
        m_firstStream.clear();
        for (const auto& [begin, end] : rows) {
            m_firstStream.push_back(m_streams.size());
            for (const Posting* p = begin; p != end; ++p) {
                m_streams.emplace_back(*p, column);
            }
        }
        m_firstStream.push_back(m_streams.size());
        const std::size_t words = rows.size();
        std::uint64_t start = 0;
        bool found = false;
        for (std::size_t i = 0; i < words;) {
            const auto at = seek(i, start + i);
            if (!at) {
                break;
            }
            if (*at > start + i) {
                start = *at - i; // the phrase could begin there at the earliest
                i = 0;
                continue;
            }
            if (++i == words) {
                found = true;
            }
        }
        for (const auto& stream : m_streams) {
            if (stream.bad()) {
                return Found::Bad;
            }
        }
        return found ? Found::Yes : Found::No;
    }

private:
    // The word's first position at `target` or after it; none at its end.
    std::optional<std::uint64_t> seek(std::size_t word, std::uint64_t target) {
        std::optional<std::uint64_t> best;
        for (std::size_t s = m_firstStream[word]; s < m_firstStream[word + 1]; ++s) {
            auto& stream = m_streams[s];
            while (stream.has() && stream.position() < target) {
                stream.advance();
            }
            if (stream.has() && (!best || stream.position() < *best)) {
                best = stream.position();
            }
        }
        return best;
    }

    std::vector<ColumnStream> m_streams;
    std::vector<std::size_t> m_firstStream;
};

} // namespace

std::optional<std::vector<std::int64_t>> CRFTSPhraseReader::matchingDocids(sqlite3* db, const Table& table,
                                                                          const std::vector<std::string>& words) {
    std::vector<std::int64_t> docids;
    if (words.empty()) {
        return docids;
    }
    SegmentReader reader(db, table.name);
    if (!reader.ready()) {
        return std::nullopt;
    }
    std::vector<std::vector<Posting>> lists(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        const bool last = i + 1 == words.size();
        bool ok = false;
        // A prefix index of the word's length holds the word as its term.
        const auto own = std::find(table.prefixLengths.begin(), table.prefixLengths.end(), word.size());
        if (last && own != table.prefixLengths.end()) {
            ok = reader.collect(1 + (own - table.prefixLengths.begin()), word, false, lists[i]);
        } else {
            ok = reader.collect(0, word, last, lists[i]);
        }
        if (!ok) {
            return std::nullopt;
        }
        if (lists[i].empty()) {
            return docids;
        }
    }
    // The rows in every list, walked together by docid.
    std::vector<std::size_t> cursor(words.size(), 0);
    std::vector<std::pair<const Posting*, const Posting*>> rows(words.size());
    PhraseMatcher matcher;
    const auto& first = lists[0];
    for (std::size_t at = 0; at < first.size();) {
        const std::int64_t docid = first[at].docid;
        bool inAll = true;
        for (std::size_t w = 0; w < lists.size() && inAll; ++w) {
            auto& list = lists[w];
            auto& c = cursor[w];
            while (c < list.size() && list[c].docid < docid) {
                ++c;
            }
            std::size_t stop = c;
            while (stop < list.size() && list[stop].docid == docid) {
                ++stop;
            }
            inAll = stop > c;
            rows[w] = {list.data() + c, list.data() + stop};
        }
        if (inAll) {
            for (int column : table.columns) {
                const Found found = matcher.inColumn(rows, column);
                if (found == Found::Bad) {
                    return std::nullopt;
                }
                if (found == Found::Yes) {
                    docids.push_back(docid);
                    break;
                }
            }
        }
        while (at < first.size() && first[at].docid == docid) {
            ++at;
        }
    }
    return docids;
}

} // namespace corvane
