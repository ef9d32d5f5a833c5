/*
 * Compiles ICU patterns and runs them over UTF-8 text. Each search converts its text to UTF-16,
 * makes a fresh matcher from the compiled pattern and turns the results back into UTF-8 strings
 * and offsets. Search state thus lives within one call, and only the compiled pattern is shared
 * between calls. Where ranges are reported, makeMatch reads the matcher's current match and an
 * OffsetMapper supplies the byte positions. When no matcher can be made, a search acts as if
 * nothing matched.
 */
#include "base/RegularExpression.h"

#include <unicode/regex.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "base/IcuSupport.h"

namespace base {

struct RegularExpression::Impl {
    std::unique_ptr<icu::RegexPattern> pattern;

    // A matcher over `text`, with an unbounded heap stack so that deep
    // backtracking on long texts does not fail.
    std::unique_ptr<icu::RegexMatcher> matcher(const icu::UnicodeString& text) const {
        UErrorCode status = U_ZERO_ERROR;
        // The matcher refers to `text` and to the pattern instead of copying them, so both must
        // outlive it; callers keep the converted text in a local declared before the matcher.
        std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(text, status));
        if (U_FAILURE(status) || !m) {
            return nullptr;
        }
        m->setStackLimit(0, status);
        return m;
    }
};

namespace {

// Converts UTF-16 offsets of a text into byte offsets of its UTF-8 form,
// walking forward from a remembered position (matches come in order).
class OffsetMapper {
public:
    OffsetMapper(const icu::UnicodeString& text) : m_text(text) {}

    // Adds up the UTF-8 lengths of the code points passed on the way to `unit`. In "aé😀b" the "b"
    // is at unit 4 (1+1+2) and at byte 7 (1+2+4). An offset behind the current position restarts
    // the walk from 0, which is correct but slow on long texts.
    std::size_t bytesAt(int32_t unit) {
        if (unit < m_unit) {
            m_unit = 0;
            m_byte = 0;
        }
        while (m_unit < unit) {
            const UChar32 c = m_text.char32At(m_unit);
            m_unit += U16_LENGTH(c);
            m_byte += U8_LENGTH(c);
        }
        return m_byte;
    }

    // Remembers the start of a match, so that its groups can be measured from there and not from
    // the start of the text.
    void mark(int32_t unit) {
        bytesAt(unit);
        m_markUnit = m_unit;
        m_markByte = m_byte;
    }
    void rewind() {
        m_unit = m_markUnit;
        m_byte = m_markByte;
    }

private:
    const icu::UnicodeString& m_text;
    int32_t m_unit = 0;
    std::size_t m_byte = 0;
    int32_t m_markUnit = 0;
    std::size_t m_markByte = 0;
};

RegexMatch makeMatch(icu::RegexMatcher& m, const icu::UnicodeString& text, OffsetMapper& mapper) {
    const int32_t groups = m.groupCount();
    std::vector<TextRange> utf16;
    std::vector<TextRange> bytes;
    std::vector<std::optional<std::string>> texts;
    UErrorCode status = U_ZERO_ERROR;
    // Needs a matcher whose last find succeeded.
    mapper.mark(m.start(status));
    for (int32_t g = 0; g <= groups; ++g) {
        // ICU calls do nothing once the status holds a failure, so it is cleared for each group.
        status = U_ZERO_ERROR;
        const int32_t start = m.start(g, status);
        const int32_t end = m.end(g, status);
        // A group that took no part starts at -1: "(a)|(b)" on "b" leaves group 1 unset.
        // Placeholders go into all three vectors to keep their indexes equal to the group numbers.
        if (U_FAILURE(status) || start < 0) {
            utf16.push_back(TextRange{});
            bytes.push_back(TextRange{});
            texts.emplace_back(std::nullopt);
            continue;
        }
        utf16.push_back({static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)});
        // Groups may nest or overlap, so a group can start before the previous one ended. A group
        // captured in a look-behind can even start before the match; bytesAt then restarts from 0.
        mapper.rewind();
        const std::size_t b0 = mapper.bytesAt(start);
        const std::size_t b1 = mapper.bytesAt(end);
        bytes.push_back({b0, b1 - b0});
        texts.emplace_back(icusupport::toUTF8(text.tempSubStringBetween(start, end)));
    }
    // A look-ahead group can end past the match, so going back to the match start lets the next
    // match be reached by walking forward.
    mapper.rewind();
    return RegexMatch(std::move(utf16), std::move(bytes), std::move(texts));
}

} // namespace

RegularExpression::RegularExpression(std::unique_ptr<Impl> impl, std::string pattern, unsigned options)
    : m_impl(std::move(impl)), m_pattern(std::move(pattern)), m_options(options) {}
// Destructor and moves are defined here because unique_ptr needs the complete Impl to delete it. A
// moved-from object has no Impl and must not be searched with until it is assigned again.
RegularExpression::~RegularExpression() = default;
RegularExpression::RegularExpression(RegularExpression&&) noexcept = default;
RegularExpression& RegularExpression::operator=(RegularExpression&&) noexcept = default;

Result<RegularExpression> RegularExpression::create(std::string_view pattern, unsigned options) {
    uint32_t flags = 0;
    if (options & kCaseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
    if (options & kDotMatchesLineSeparators) flags |= UREGEX_DOTALL;
    if (options & kAnchorsMatchLines) flags |= UREGEX_MULTILINE;
    if (options & kIgnoreMetacharacters) flags |= UREGEX_LITERAL;
    UParseError parseError{};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icusupport::toUnicode(pattern), flags, parseError, status));
    if (U_FAILURE(status) || !compiled) {
        Error error(kErrorDomain, 2048, "The regular expression is not valid.");
        error.setFailureReason(std::string(u_errorName(status)) + " at offset " + std::to_string(parseError.offset));
        error.setUserInfo("pattern", std::string(pattern));
        return error;
    }
    auto impl = std::make_unique<Impl>();
    impl->pattern = std::move(compiled);
    return RegularExpression(std::move(impl), std::string(pattern), options);
}

std::vector<RegexMatch> RegularExpression::matches(std::string_view text) const {
    std::vector<RegexMatch> result;
    const icu::UnicodeString input = icusupport::toUnicode(text);
    auto m = m_impl->matcher(input);
    if (!m) {
        return result;
    }
    OffsetMapper mapper(input);
    UErrorCode status = U_ZERO_ERROR;
    // After an empty match find moves on by itself, so the loop ends: "a*" on "baa" matches at 0,
    // at 1 to 3 and at 3. If a search fails midway, the matches found so far are returned.
    while (m->find(status) && U_SUCCESS(status)) {
        result.push_back(makeMatch(*m, input, mapper));
    }
    return result;
}

std::optional<RegexMatch> RegularExpression::firstMatch(std::string_view text) const {
    const icu::UnicodeString input = icusupport::toUnicode(text);
    auto m = m_impl->matcher(input);
    UErrorCode status = U_ZERO_ERROR;
    if (!m || !m->find(status) || U_FAILURE(status)) {
        return std::nullopt;
    }
    OffsetMapper mapper(input);
    return makeMatch(*m, input, mapper);
}

std::size_t RegularExpression::numberOfMatches(std::string_view text) const {
    const icu::UnicodeString input = icusupport::toUnicode(text);
    auto m = m_impl->matcher(input);
    std::size_t count = 0;
    UErrorCode status = U_ZERO_ERROR;
    while (m && m->find(status) && U_SUCCESS(status)) {
        ++count;
    }
    return count;
}

std::string RegularExpression::stringByReplacingMatches(std::string_view text, std::string_view replacementTemplate) const {
    const icu::UnicodeString input = icusupport::toUnicode(text);
    auto m = m_impl->matcher(input);
    if (!m) {
        return std::string(text);
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString out = m->replaceAll(icusupport::toUnicode(replacementTemplate), status);
    // A template naming a group the pattern lacks is refused; the text stays as it was.
    return U_SUCCESS(status) ? icusupport::toUTF8(out) : std::string(text);
}

std::string RegularExpression::escapedPattern(std::string_view text) {
    static constexpr std::string_view kMeta = "\\^$.|?*+()[]{}";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Working by bytes is enough: the metacharacters are ASCII, and no byte of a multi-byte
        // UTF-8 character is. "a.b" becomes "a\.b".
        if (kMeta.find(c) != std::string_view::npos) {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    return out;
}

std::string RegularExpression::escapedTemplate(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Only these two are special in a template; "$5" becomes "\$5" and is inserted as "$5",
        // not as group 5.
        if (c == '\\' || c == '$') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    return out;
}

} // namespace base
