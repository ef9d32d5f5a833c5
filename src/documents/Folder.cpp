/*
 * Builds a folder's path by walking up through its parents.
 */
#include "documents/Folder.h"

#include <filesystem>
#include <set>

namespace corvane {

// Each name goes in at the front, so a walk from C over B to A yields A, B, C. A folder without a
// name still contributes an empty entry.
std::vector<std::string> Folder::totalPathAsArray() const {
    std::vector<std::string> names;
    std::set<const Folder*> seen; // a cycle in stored data must not hang the walk
    for (const Folder* f = this; f && seen.insert(f).second; f = f->parentFolder()) {
        names.insert(names.begin(), f->folderName().value_or(""));
    }
    return names;
}

std::string Folder::totalPath() const {
    std::filesystem::path path;
    for (const auto& name : totalPathAsArray()) {
        path /= name;
    }
    return path.string();
}

// A top-level folder answers nullopt, not an empty path.
std::optional<std::string> Folder::totalParentPath() const {
    if (auto* parent = parentFolder()) {
        return parent->totalPath();
    }
    return std::nullopt;
}

} // namespace corvane
