#pragma once

#include <cctype>
#include <string>

namespace corvane {

// Hexadecimal hashes from catalogues and servers come in either case.
inline bool hashesEqual(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace corvane
