#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace corvane {

// Finds the rows of an FTS4 table that hold a phrase of words, the last one
// a prefix, by reading the table's own segments (its terms and their lists
// of rows and positions, as FTS4 stores them).
//
// FTS4's own evaluation of a phrase merges the whole position lists of its
// words in every row that holds them all: for two common words in long
// texts (a word that stands hundreds of times in each of a thousand rows)
// that is most of a query's time, and the prefix of a word is first copied
// out of every segment into one list. Whether a row holds the phrase is
// known at its first match, so the lists are walked only until then, in
// place.
//
// The answer is what MATCH with the phrase answers, limited to the given
// columns. It is none when the segments do not read as expected (a damaged
// file, a layout this reader does not know) or when rows are written but not
// yet committed (FTS4 holds their terms in memory): the caller then asks
// FTS4 itself.
class CRFTSPhraseReader {
public:
    struct Table {
        // The FTS4 table's name; its segments are in "<name>_segdir" and
        // "<name>_segments".
        std::string name;
        // The prefix lengths of its prefix indexes, in the order of its
        // "prefix=" argument.
        std::vector<std::size_t> prefixLengths;
        // The columns (0 is the first) in which the phrase counts.
        std::vector<int> columns;
    };

    // A segment's tree is a few levels high; a deeper one is damaged.
    static constexpr int kMaxTreeHeight = 32;
    // Positions beyond this are not from a tokenizer of real text.
    static constexpr std::uint64_t kMaxPosition = std::uint64_t(1) << 40;

    // The docids, ascending, of the rows that hold `words` one after the
    // other in one of the columns, the last word as a prefix.
    static std::optional<std::vector<std::int64_t>> matchingDocids(sqlite3* db, const Table& table,
                                                                  const std::vector<std::string>& words);
};

} // namespace corvane
