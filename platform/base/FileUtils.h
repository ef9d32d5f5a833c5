#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "base/Result.h"

namespace base {

// Checks for names and paths that come from outside (servers, peers, packages)
// before they touch the file system.
class FileUtils {
public:
    // One path component: not empty, no "/", no NUL, not "." or "..".
    static bool isPlainFileName(std::string_view name);
    // Exactly `length` hexadecimal digits (either case).
    static bool isHexHash(std::string_view text, std::size_t length = 32);
    // `root` joined with the relative path `relative`, refused (error) when
    // `relative` is empty, absolute, holds ".." or NUL, or when a symbolic link
    // on the way leads outside `root`. Answers the path under the canonical root.
    static Result<std::filesystem::path> resolveInside(const std::filesystem::path& root,
                                                       const std::filesystem::path& relative);
};

} // namespace base
