#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Orders version texts such as "1.10b2": runs of digits compare by value,
// runs of other characters as text, and a trailing text part marks a
// pre-release ("1.0b1" is older than "1.0").
class CRVersionComparison {
public:
    enum class PartKind { Number = 0, String = 1, Separator = 2 };

    // The kind of a part, decided by its first character.
    PartKind typeOfCharacter(std::string_view part) const;
    // Runs of digits and runs of other characters; each separator character
    // is a part of its own. "1.10b2" gives 1, ".", 10, "b", 2.
    std::vector<std::string> splitVersionString(std::string_view version) const;
    // -1 when `first` is older, 0 when both are the same, 1 when it is newer.
    int compareVersionToVersion(std::string_view first, std::string_view second) const;
};

} // namespace corvane
