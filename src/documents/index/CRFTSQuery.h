#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Turns what a user typed into an FTS4 MATCH expression that finds the
// typed words as a phrase, the last word as a prefix (the index keeps only
// rows whose content or metadata hold it, see CRIndexDatabase). The text is split into words the way the index's
// tokenizer splits the indexed text (letters and digits of ASCII, and every
// non-ASCII byte, make words; everything else separates them), so quotes,
// "*", "-", ":" and the words OR, AND, NOT and NEAR are never operators: a
// search for them finds them as text, and nothing typed changes the query.
class CRFTSQuery {
public:
    static constexpr std::size_t kMaxTextBytes = 1024;
    static constexpr std::size_t kMaxWords = 32;

    // The words, lower-cased in ASCII like the tokenizer; at most kMaxWords
    // from the first kMaxTextBytes bytes.
    static std::vector<std::string> words(std::string_view text);
    // "\"w1 w2*\""; none when the text holds no word.
    static std::optional<std::string> phrasePrefixExpression(std::string_view text);
};

} // namespace corvane
