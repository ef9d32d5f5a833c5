/*
 * Reads pages for searching and indexing, with one XPath expression choosing the text nodes for
 * both, so a search and the extracted text cover the same nodes. The file variants load the page
 * first and treat one that cannot be loaded as having no text and no matches.
 */
#include "viewers/formats/CRHTMLText.h"

#include <filesystem>
#include <optional>

#include "base/HTMLDocument.h"
#include "base/Unicode.h"

namespace corvane {

namespace {

constexpr const char* kTextNodesXPath = "//text()[normalize-space()][not(ancestor::script)][not(ancestor::style)]";

std::optional<base::HTMLDocument> readPage(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // Checked before parsing, so an oversized page is never loaded; one of exactly the limit still
    // is.
    if (ec || size > CRHTMLText::kMaxPageBytes) {
        return std::nullopt;
    }
    auto page = base::HTMLDocument::parseFile(path);
    if (!page.ok()) {
        return std::nullopt;
    }
    return std::move(page.value());
}

} // namespace

std::string CRHTMLText::textOfDocument(const base::HTMLDocument& document) {
    std::string text;
    auto nodes = document.nodesForXPath(kTextNodesXPath);
    if (!nodes.ok()) {
        return text;
    }
    bool first = true;
    for (const auto& node : nodes.value()) {
        if (!first) {
            text += ' ';
        }
        text += node.stringValue();
        first = false;
    }
    return text;
}

std::string CRHTMLText::textOfFile(const std::string& path) {
    auto page = readPage(path);
    return page ? textOfDocument(*page) : std::string();
}

std::uint64_t CRHTMLText::countMatchingTextNodes(const base::HTMLDocument& document, std::string_view term) {
    const std::string needle = base::foldedString(term, true, false);
    // An empty needle would be found at position 0 of every node and count them all.
    if (needle.empty()) {
        return 0;
    }
    auto nodes = document.nodesForXPath(kTextNodesXPath);
    if (!nodes.ok()) {
        return 0;
    }
    std::uint64_t count = 0;
    for (const auto& node : nodes.value()) {
        // Each node counts once: "Oil and oil" adds 1 for "oil". A word split by markup, as in
        // <b>oi</b>l, lies in two nodes and matches in neither.
        if (base::foldedString(node.stringValue(), true, false).find(needle) != std::string::npos) {
            ++count;
        }
    }
    return count;
}

std::uint64_t CRHTMLText::countMatchingTextNodesInFile(const std::string& path, std::string_view term) {
    auto page = readPage(path);
    return page ? countMatchingTextNodes(*page, term) : 0;
}

} // namespace corvane
