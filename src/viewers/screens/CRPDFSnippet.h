#pragma once

#include <cstddef>
#include <string>

namespace corvane {

// The words around a place of a search term in a page's text, for the hit
// lists of the PDF reader and of the library's full-text search: the text
// is read as one line, the term is found without regard to ASCII case, and
// the cut falls between words.
struct CRPDFSnippet {
    std::string before;
    std::string match; // the term as the page writes it
    std::string after;
    bool cutBefore = false; // words before `before` were left out
    bool cutAfter = false;

    bool empty() const { return match.empty(); }
    // One text, with "…" where words were left out; empty when there is no match.
    std::string joined() const;

    static constexpr std::size_t kContextBytes = 60;
    // The page's text as one line: a term that a line break splits is
    // found as typed, and a snippet shows no breaks.
    static std::string oneLine(const std::string& text);
    // Around the `nth` place (from 0) of `term` in `text` (already one
    // line); empty when the term stands there fewer times.
    static CRPDFSnippet around(const std::string& text, const std::string& term, std::size_t nth = 0);
};

} // namespace corvane
