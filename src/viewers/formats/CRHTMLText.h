#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace base {
class HTMLDocument;
}

namespace corvane {

// What the searches and the index read of an HTML page: its text, and how
// many of its text nodes hold a term. The term is matched in code, never
// written into an XPath expression, so any text (quotes, brackets) is just
// text. Scripts and style sheets are not text of the page.
class CRHTMLText {
public:
    // Pages larger than this are not read.
    static constexpr std::uintmax_t kMaxPageBytes = 64 * 1024 * 1024;

    // The page's text nodes that hold more than white space, in document
    // order, each as it stands, joined by one blank.
    static std::string textOfDocument(const base::HTMLDocument& document);
    // The same for a file; empty when it cannot be read.
    static std::string textOfFile(const std::string& path);

    // The number of text nodes whose text holds `term`, both compared with
    // their case folded. An empty term matches nothing.
    static std::uint64_t countMatchingTextNodes(const base::HTMLDocument& document, std::string_view term);
    static std::uint64_t countMatchingTextNodesInFile(const std::string& path, std::string_view term);
};

} // namespace corvane
