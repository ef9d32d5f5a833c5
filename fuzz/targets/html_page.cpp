// fuzz-deps: corvane_viewers_formats
// An HTML page of a downloaded document, as the searches and the index read
// it: its text, the text nodes that hold a term, its body's text and the page
// written back. The first line of the input is the term; the rest is the
// page. Every input either reads or gives an error; nothing may crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/HTMLDocument.h"
#include "viewers/formats/CRHTMLText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string_view term = newline == std::string_view::npos ? std::string_view() : input.substr(0, newline);
    const std::string_view html = newline == std::string_view::npos ? input : input.substr(newline + 1);
    auto page = base::HTMLDocument::parse(html);
    if (!page.ok()) {
        return 0;
    }
    (void)corvane::CRHTMLText::textOfDocument(*page);
    (void)corvane::CRHTMLText::countMatchingTextNodes(*page, term);
    (void)page->bodyText();
    (void)page->htmlString();
    return 0;
}
