/*
 * Cuts a short quotation around a search hit out of a page's text and splits it into the part
 * before, the hit and the part after. `oneLine` turns runs of blanks into single spaces; `around`
 * expects text already treated this way, finds the hit by byte offset and trims the context to
 * word and UTF-8 character borders. `joined` puts the parts together again, with marks where text
 * was left out.
 */
#include "viewers/screens/CRPDFSnippet.h"

#include <algorithm>

#include "base/AsciiCase.h"

namespace corvane {

namespace {

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }
bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f'; }

std::string withoutLeadingBlanks(std::string text) {
    while (!text.empty() && text.front() == ' ') text.erase(text.begin());
    return text;
}
std::string withoutTrailingBlanks(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

} // namespace

std::string CRPDFSnippet::oneLine(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (!isSpace(c))
            out += c;
        else if (!out.empty() && out.back() != ' ')
            out += ' ';
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

CRPDFSnippet CRPDFSnippet::around(const std::string& text, const std::string& term, std::size_t nth) {
    CRPDFSnippet snippet;
    if (term.empty()) return snippet;
    // Offsets found in the lowered copy are used on `text` itself, which relies on lowercasing
    // keeping every byte in its place.
    auto lower = base::asciiLowercase(text);
    auto needle = base::asciiLowercase(oneLine(term));
    if (needle.empty()) return snippet;
    std::size_t at = lower.find(needle);
    // Each further search starts behind the previous hit, so hits never overlap: "aa" stands twice
    // in "aaaa", not three times.
    for (std::size_t i = 0; i < nth && at != std::string::npos; ++i) at = lower.find(needle, at + needle.size());
    if (at == std::string::npos) return snippet;
    const std::size_t matchEnd = at + needle.size();
    std::size_t begin = at > kContextBytes ? at - kContextBytes : 0;
    std::size_t end = std::min(text.size(), matchEnd + kContextBytes);
    // Whole words only: a word the cut would halve is left out, unless it
    // is the hit's own.
    if (begin > 0 && !isSpace(text[begin - 1])) {
        // With the hit at byte 100, `begin` is 40; if a word covers 37 to 43 and a space stands at
        // 44, the snippet starts at 45.
        auto space = text.find(' ', begin);
        begin = space != std::string::npos && space < at ? space + 1 : begin;
    }
    if (end < text.size() && !isSpace(text[end])) {
        auto space = text.rfind(' ', end);
        end = space != std::string::npos && space >= matchEnd ? space : end;
    }
    while (begin > 0 && isContinuation(static_cast<unsigned char>(text[begin]))) --begin;
    while (end < text.size() && isContinuation(static_cast<unsigned char>(text[end]))) ++end;
    // The blanks beside the match stay, so that the parts joined read as the page.
    snippet.before = withoutLeadingBlanks(text.substr(begin, at - begin));
    snippet.match = text.substr(at, needle.size());
    snippet.after = withoutTrailingBlanks(text.substr(matchEnd, end - matchEnd));
    snippet.cutBefore = begin > 0;
    snippet.cutAfter = end < text.size();
    return snippet;
}

std::string CRPDFSnippet::joined() const {
    if (match.empty()) return {};
    return (cutBefore ? "… " : "") + before + match + after + (cutAfter ? " …" : "");
}

} // namespace corvane
