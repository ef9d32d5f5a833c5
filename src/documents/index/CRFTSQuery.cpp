/*
 * Splits typed text into words and joins them into one quoted FTS4 phrase. Only word bytes survive
 * the split, so no quote or operator character from the input reaches the expression.
 */
#include "documents/index/CRFTSQuery.h"

namespace corvane {

namespace {

bool isWordByte(unsigned char c) {
    return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

std::vector<std::string> CRFTSQuery::words(std::string_view text) {
    if (text.size() > kMaxTextBytes) {
        // The cut may fall inside a word or a multi-byte character; the bytes before it still
        // count.
        text = text.substr(0, kMaxTextBytes);
    }
    std::vector<std::string> result;
    std::string current;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (isWordByte(c)) {
            current += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : ch;
            continue;
        }
        if (!current.empty()) {
            result.push_back(std::move(current));
            current.clear();
            if (result.size() == kMaxWords) {
                return result;
            }
        }
    }
    if (!current.empty() && result.size() < kMaxWords) {
        result.push_back(std::move(current));
    }
    return result;
}

std::optional<std::string> CRFTSQuery::phrasePrefixExpression(std::string_view text) {
    const auto list = words(text);
    if (list.empty()) {
        return std::nullopt;
    }
    std::string phrase = "\"";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) {
            phrase += ' ';
        }
        phrase += list[i];
    }
    // The star directly follows the last word, making that one a prefix: Foo-Bar! gives "foo bar*"
    // with its quotes.
    phrase += "*\"";
    return phrase;
}

} // namespace corvane
