// fuzz-deps: corvane_reader_marks
// The page HTML and the element id the reader's page script gives back when
// a passage is marked. The first line of the input is the id, the rest the
// page. Whatever they hold, the record's context stays within 30 units on
// each side and the id is taken as it stands.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/Unicode.h"
#include "reader/marks/Highlight.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto newline = input.find('\n');
    corvane::Highlight::MatchingHighlight page;
    page.id = std::string(input.substr(0, newline));
    page.text = newline == std::string_view::npos ? std::string() : std::string(input.substr(newline + 1));
    page.startOffset = page.id;
    page.bookId = "book";
    const auto h = corvane::Highlight::highlightFromPage(page);
    if (h) {
        if (h->highlightId != page.id) std::abort();
        if (base::utf16Length(h->contentPre.value_or("")) > 30) std::abort();
        if (base::utf16Length(h->contentPost.value_or("")) > 30) std::abort();
    }
    (void)corvane::Highlight::stripSentenceSpans(page.text);
    return 0;
}
