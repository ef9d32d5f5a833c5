#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Date.h"
#include "base/Result.h"

namespace corvane {

class QuirebookConfig;

// The five looks of a highlight; the number is what `Highlight::type` and
// the reader setting of the current style hold.
enum class HighlightStyle : std::int64_t { yellow = 0, green = 1, blue = 2, pink = 3, underline = 4 };

// One marked passage of a book, with its optional note. Every book's marks
// live in one store file (the configuration's highlight store), told apart
// by `bookId` and keyed by `highlightId`.
//
// The store operations open the file for the length of the call, on the main
// thread. A file that cannot be opened or a write that cannot be committed
// leaves the store as it was and is given back as an error; reads then give
// none or an empty list.
struct Highlight {
    std::optional<std::string> bookId;
    std::optional<std::string> content;
    std::optional<std::string> contentPost;
    std::optional<std::string> contentPre;
    std::optional<base::Date> date;
    std::optional<std::string> highlightId;
    std::int64_t page = 0;
    std::int64_t type = 0;
    std::int64_t startOffset = -1;
    std::int64_t endOffset = -1;
    std::optional<std::string> noteForHighlight;

    bool operator==(const Highlight&) const = default;

    static constexpr const char* kErrorDomain = "Highlight";
    static constexpr const char* primaryKey() { return "highlightId"; }

    // What the page's text menu read back after wrapping a selection.
    struct MatchingHighlight {
        std::string text; // the page's whole HTML
        std::string id;
        std::string startOffset;
        std::string endOffset;
        std::string bookId;
        std::int64_t currentPage = 0;
    };

    // A new, unsaved record from the highlight element `<highlight id="ID"
    // onclick="..." class="CLASS">TEXT</highlight>` in the page; none when the
    // page holds no element with that id. The id is taken literally, whatever
    // characters it holds.
    static std::optional<Highlight> highlightFromPage(const MatchingHighlight& page,
                                                      base::Date now = base::Date::now());
    // The text of the "sentence" spans the speech mode wraps round sentences,
    // joined; the text unchanged when it holds none with text.
    static std::string stripSentenceSpans(std::string_view text);
    static std::string styleClassName(std::int64_t style);
    static HighlightStyle styleFromClassName(std::string_view className);

    // Inserts the record, or replaces every field of the stored one with the
    // same id (which keeps its place in the store's order).
    base::Result<void> save(const QuirebookConfig& config) const;
    // Removes the stored record with this record's id.
    base::Result<void> remove(const QuirebookConfig& config) const;
    static base::Result<void> deleteWithId(const QuirebookConfig& config, std::string_view highlightId);
    static std::optional<Highlight> findWithId(const QuirebookConfig& config, std::string_view highlightId);
    // Sets the stored record's style; no record with that id changes nothing.
    static base::Result<void> setStyleWithId(const QuirebookConfig& config, std::string_view highlightId,
                                             HighlightStyle style);
    // A book's records (only those of one page when given), in the order they
    // were first saved.
    static std::vector<Highlight> highlightsForBook(const QuirebookConfig& config, std::string_view bookId,
                                                    std::optional<std::int64_t> page = std::nullopt);
};

} // namespace corvane
