#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// A stretch of text: start and length, in UTF-16 units or in bytes.
struct TextRange {
    static constexpr std::size_t kNotFound = std::numeric_limits<std::size_t>::max();
    std::size_t location = kNotFound;
    std::size_t length = 0;
    bool found() const { return location != kNotFound; }
    bool operator==(const TextRange&) const = default;
};

// One match of a regular expression: range 0 is the whole match, range i the
// i-th capture group (not found when the group took no part). Ranges are given
// in UTF-16 units and in UTF-8 bytes of the searched text.
class RegexMatch {
public:
    RegexMatch(std::vector<TextRange> utf16Ranges, std::vector<TextRange> byteRanges, std::vector<std::optional<std::string>> groups)
        : m_utf16(std::move(utf16Ranges)), m_bytes(std::move(byteRanges)), m_groups(std::move(groups)) {}

    std::size_t numberOfRanges() const { return m_utf16.size(); }
    TextRange range(std::size_t index = 0) const { return index < m_utf16.size() ? m_utf16[index] : TextRange{}; }
    TextRange byteRange(std::size_t index = 0) const { return index < m_bytes.size() ? m_bytes[index] : TextRange{}; }
    // The text of range `index`; none when the group took no part.
    std::optional<std::string> group(std::size_t index = 0) const {
        return index < m_groups.size() ? m_groups[index] : std::nullopt;
    }

private:
    std::vector<TextRange> m_utf16;
    std::vector<TextRange> m_bytes;
    std::vector<std::optional<std::string>> m_groups;
};

} // namespace base
