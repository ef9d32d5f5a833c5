/*
 * Judges names by their characters alone, without asking the file system, and answers false at the
 * first thing that breaks a rule.
 */
#include "documents/model/CRPathSafety.h"

namespace corvane {

bool CRPathSafety::isValidFileHash(std::string_view hash) {
    if (hash.size() != 32) return false;
    for (char c : hash) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

bool CRPathSafety::isSafePathComponent(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // The length 3 is given because the set ends in a NUL, at which a view made from the bare
    // literal would stop.
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool CRPathSafety::isSafeRelativePath(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    if (path.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        // Just a whole component of two dots is refused: "a/../b" fails, "a/b..c" passes.
        if (path.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

} // namespace corvane
