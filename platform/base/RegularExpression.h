#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/RegexMatch.h"
#include "base/Result.h"

namespace base {

// An ICU regular expression (ICU syntax: look-ahead, lazy quantifiers, \p{..}).
// Matching keeps its backtracking state on the heap, so lazy patterns such as
// "(.|\s)*?" work on texts of megabytes. Safe to use from several threads.
class RegularExpression {
public:
    enum Option : unsigned {
        kCaseInsensitive = 1u << 0,
        kDotMatchesLineSeparators = 1u << 1,
        kAnchorsMatchLines = 1u << 2, // ^ and $ at every line
        kIgnoreMetacharacters = 1u << 3, // the pattern is a literal text
    };

    static constexpr const char* kErrorDomain = "RegularExpression";

    // An invalid pattern gives an error; callers that treat it as "matches
    // nothing" use `matches(...)` on no expression.
    static Result<RegularExpression> create(std::string_view pattern, unsigned options = 0);

    ~RegularExpression();
    RegularExpression(RegularExpression&&) noexcept;
    RegularExpression& operator=(RegularExpression&&) noexcept;

    const std::string& pattern() const { return m_pattern; }
    unsigned options() const { return m_options; }

    std::vector<RegexMatch> matches(std::string_view text) const;
    std::optional<RegexMatch> firstMatch(std::string_view text) const;
    std::size_t numberOfMatches(std::string_view text) const;
    // Every match replaced by the template, in which $0..$n name the groups
    // and "\" quotes the next character.
    std::string stringByReplacingMatches(std::string_view text, std::string_view replacementTemplate) const;

    // The text with every metacharacter quoted, for building patterns from
    // outside text.
    static std::string escapedPattern(std::string_view text);
    // The text quoted for use as a literal replacement template.
    static std::string escapedTemplate(std::string_view text);

private:
    struct Impl;
    RegularExpression(std::unique_ptr<Impl> impl, std::string pattern, unsigned options);
    std::unique_ptr<Impl> m_impl;
    std::string m_pattern;
    unsigned m_options = 0;
};

} // namespace base
