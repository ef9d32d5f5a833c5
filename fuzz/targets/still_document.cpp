// fuzz-deps: platform_web
// An HTML file of the transfer area previewed without its scripts: it is
// rewritten so that none of its links, areas or forms takes its frame
// anywhere. Every input either gives an error or a page that, read again,
// holds no target but a new window, no script element, no event handler
// attribute, no script address, no animation of a link's address or
// target, no comment, no http-equiv, no link but a style sheet and no frame
// written in its tag; nothing may crash.
#include <cstddef>
#include <cstdint>
#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/HTMLDocument.h"
#include "web/internal/StillDocument.h"

namespace {

// An address as the URL parser reads it: tabs and line breaks anywhere and
// leading spaces and controls are no part of it.
bool isScriptAddress(std::string_view value) {
    std::string plain;
    for (char c : value)
        if (c != '\t' && c != '\n' && c != '\r') plain += c;
    std::size_t first = 0;
    while (first < plain.size() && static_cast<unsigned char>(plain[first]) <= 0x20) ++first;
    std::string scheme;
    for (std::size_t i = first; i < plain.size() && plain[i] != ':'; ++i)
        scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(plain[i])));
    return scheme == "javascript" || scheme == "vbscript";
}

std::string lowered(std::string_view text) {
    std::string out;
    for (char c : text) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view html(reinterpret_cast<const char*>(data), size);
    auto still = web::internal::stillDocument(html);
    if (!still.ok()) {
        return 0;
    }
    auto again = base::HTMLDocument::parse(*still);
    if (!again.ok() || !again->isComplete()) {
        return 0;
    }
    // Whole elements, attributes and comments as the page is read again,
    // never a text search (an element named "scriptx" is no script).
    auto left = again->nodesForXPath(
        "//*[(self::a or self::area or self::form or self::base) and not(@target = '_blank')]"
        " | //*[@target and @target != '_blank'] | //*[@formtarget and @formtarget != '_blank']"
        " | //meta[@http-equiv] | //*[(self::iframe or self::frame) and @srcdoc]"
        " | //script | //comment()"
        " | //link[not(@rel = 'stylesheet' or @rel = 'alternate' or @rel = 'alternate stylesheet' or @rel = 'stylesheet alternate')]");
    if (left.ok() && !left->empty()) {
        std::abort();
    }
    // No event handler, no script address, no animation of a link.
    auto elements = again->nodesForXPath("//*");
    if (!elements.ok()) {
        return 0;
    }
    for (auto& element : *elements) {
        for (const auto& [name, value] : element.attributes()) {
            const std::string attribute = lowered(name);
            if (attribute.size() > 2 && attribute.starts_with("on")) std::abort();
            if ((attribute == "href" || attribute == "src" || attribute == "action" || attribute == "formaction" ||
                 attribute == "xlink:href" || attribute == "data") &&
                isScriptAddress(value))
                std::abort();
            if (attribute == "attributename") {
                std::string animated = lowered(value);
                animated.erase(0, animated.find_first_not_of(" \t\n\r\f"));
                animated.erase(animated.find_last_not_of(" \t\n\r\f") + 1);
                if (animated == "href" || animated == "target" || animated.ends_with(":href")) std::abort();
            }
        }
    }
    return 0;
}
