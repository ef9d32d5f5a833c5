/*
 * Parses strings files into key-to-text tables and keeps one current table for the whole process.
 * A load reads the file, decodes its bytes, parses the text in one forward pass and swaps the
 * table in only once all of that succeeded. Lookups and swaps share a mutex, held just to copy or
 * replace a shared pointer to a const table, so a lookup under way finishes on the table it began
 * with.
 */
#include "base/Localization.h"

#include <memory>
#include <mutex>

#include "base/FileManager.h"
#include "base/HexDigit.h"
#include "base/PropertyList.h"
#include "base/TextEncoding.h"

namespace base {

namespace {

// Guards the pointer in tableSlot(), which is handed out by reference, so hold the lock for as
// long as that reference is used.
std::mutex g_tableMutex;
// Never destroyed: texts are looked up on pool threads, which the end of the
// process does not wait for, while the statics go.
std::shared_ptr<const StringsTable>& tableSlot() {
    static auto* table = new std::shared_ptr<const StringsTable>();
    return *table;
}

class StringsParser {
public:
    explicit StringsParser(std::string text) : m_text(std::move(text)) {}

    // Each pass reads one entry, from its key to its semicolon; the first error discards the
    // entries gathered so far. A text of blanks and comments alone gives an empty table.
    Result<StringsTable> parse() {
        StringsTable table;
        for (;;) {
            if (auto skipped = skipBlanksAndComments(); !skipped)
                return skipped.error();
            if (atEnd())
                return table;
            auto key = token();
            if (!key)
                return key.error();
            if (auto skipped = skipBlanksAndComments(); !skipped)
                return skipped.error();
            if (peek() == ';') {
                ++m_pos;
                table.insert_or_assign(*key, *key);
                continue;
            }
            if (peek() != '=')
                return fail("expected \"=\" or \";\" after a key");
            ++m_pos;
            if (auto skipped = skipBlanksAndComments(); !skipped)
                return skipped.error();
            auto value = token();
            if (!value)
                return value.error();
            if (auto skipped = skipBlanksAndComments(); !skipped)
                return skipped.error();
            if (peek() != ';')
                return fail("expected \";\" after a value");
            ++m_pos;
            table.insert_or_assign(std::move(*key), std::move(*value));
        }
    }

private:
    bool atEnd() const { return m_pos >= m_text.size(); }
    // Yields NUL past the end, so callers can compare with an expected character without a bounds
    // check; atEnd() tells the end from a NUL in the text.
    char peek(std::size_t ahead = 0) const {
        return m_pos + ahead < m_text.size() ? m_text[m_pos + ahead] : '\0';
    }

    Error fail(const std::string& reason) const {
        int line = 1;
        for (std::size_t i = 0; i < m_pos && i < m_text.size(); ++i) {
            if (m_text[i] == '\n')
                ++line;
        }
        return Error(kCocoaErrorDomain, kPropertyListReadCorruptError, "The strings table couldn't be read.",
                     "line " + std::to_string(line) + ": " + reason);
    }

    Result<void> skipBlanksAndComments() {
        while (!atEnd()) {
            char c = peek();
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
                ++m_pos;
            } else if (c == '/' && peek(1) == '*') {
                auto end = m_text.find("*/", m_pos + 2);
                if (end == std::string::npos)
                    return fail("unterminated comment");
                m_pos = end + 2;
            } else if (c == '/' && peek(1) == '/') {
                auto end = m_text.find('\n', m_pos);
                m_pos = end == std::string::npos ? m_text.size() : end + 1;
            } else {
                break;
            }
        }
        return {};
    }

    // A slash belongs to a bare word, so a//b is one word, and a comment after a bare word needs a
    // blank before it.
    static bool isBareChar(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
               c == '.' || c == ':' || c == '/' || c == '-';
    }

    // Four hex digits after \U or \u; -1 when they are not there.
    long readHex4() {
        long v = 0;
        for (int k = 0; k < 4; ++k) {
            int d = hexDigitValue(peek());
            if (d < 0)
                return -1;
            v = v * 16 + d;
            ++m_pos;
        }
        return v;
    }

    // Bare words are taken as they stand, without escapes, and must not be empty; a quoted "" is a
    // valid empty token. On success m_pos is just past the word or the closing quote.
    Result<std::string> token() {
        if (peek() != '"') {
            std::size_t start = m_pos;
            while (!atEnd() && isBareChar(peek()))
                ++m_pos;
            if (m_pos == start)
                return fail(atEnd() ? "unexpected end of text" : "unexpected character");
            return m_text.substr(start, m_pos - start);
        }
        ++m_pos;
        std::string out;
        for (;;) {
            if (atEnd())
                return fail("unterminated string");
            char c = m_text[m_pos++];
            if (c == '"')
                return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (atEnd())
                return fail("unterminated string");
            char e = m_text[m_pos++];
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'v': out += '\v'; break;
            case 'U':
            case 'u': {
                long unit = readHex4();
                if (unit < 0)
                    return fail("bad \\U escape");
                char32_t cp = static_cast<char32_t>(unit);
                // Characters above U+FFFF are written as two escapes, a high and a low surrogate,
                // joined here: \UD83D\UDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                if (cp >= 0xD800 && cp <= 0xDBFF && peek() == '\\' && (peek(1) == 'U' || peek(1) == 'u')) {
                    // When the second escape is no low surrogate, reading goes back to its
                    // backslash, so that the loop handles it as an escape of its own.
                    std::size_t save = m_pos;
                    m_pos += 2;
                    long low = readHex4();
                    if (low >= 0xDC00 && low <= 0xDFFF)
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
                    else
                        m_pos = save;
                }
                TextEncoding::appendUtf8(out, cp);
                break;
            }
            default:
                if (e >= '0' && e <= '7') {
                    int v = e - '0';
                    // At most two more digits are taken: \101 is 1 * 64 + 0 * 8 + 1 = 65, "A", and
                    // in \1012 the 2 is ordinary text.
                    for (int k = 0; k < 2 && peek() >= '0' && peek() <= '7'; ++k)
                        v = v * 8 + (m_text[m_pos++] - '0');
                    TextEncoding::appendUtf8(out, static_cast<char32_t>(v));
                } else {
                    // \" \\ \' and any other character stand for themselves.
                    out += e;
                }
                break;
            }
        }
    }

    std::string m_text;
    std::size_t m_pos = 0;
};

} // namespace

Result<StringsTable> parseStringsTable(ByteView bytes) {
    return StringsParser(TextEncoding::decode(bytes)).parse();
}

std::string localized(std::string_view key) {
    std::shared_ptr<const StringsTable> table;
    {
        std::lock_guard lock(g_tableMutex);
        table = tableSlot();
    }
    if (table) {
        // The map's std::less<> compares the string_view directly, so a lookup builds no
        // std::string for the key.
        auto it = table->find(key);
        if (it != table->end())
            return it->second;
    }
    return std::string(key);
}

void setLocalizationTable(StringsTable table) {
    auto shared = std::make_shared<const StringsTable>(std::move(table));
    std::lock_guard lock(g_tableMutex);
    tableSlot() = std::move(shared);
}

Result<void> setLocalizationTable(const std::filesystem::path& path) {
    auto bytes = FileManager::readFile(path);
    if (!bytes)
        return bytes.error();
    auto table = parseStringsTable(*bytes);
    if (!table) {
        Error error = table.error();
        error.setUserInfo(kFilePathErrorKey, path.string());
        error.setFailureReason(path.string() + ", " + error.failureReason());
        return error;
    }
    setLocalizationTable(std::move(*table));
    return {};
}

} // namespace base
