#pragma once

#include <string_view>

namespace corvane {

// Checks for names that come from the server and end up in file paths: a
// file hash names a file in the documents folder, a file name gives its
// extension, a display name names a copy in the transfer area, an index
// document is opened inside a working folder. A name that fails is refused
// (the item fails), so nothing outside the app's folders is ever touched.
class CRPathSafety {
public:
    CRPathSafety() = delete;

    // Exactly 32 hexadecimal digits (an MD5 in hex, either case).
    static bool isValidFileHash(std::string_view hash);
    // One path component: not empty, not "." or "..", no "/", "\" or NUL.
    static bool isSafePathComponent(std::string_view name);
    // A relative path that stays inside its folder: not empty, not absolute,
    // no "\" or NUL, and no component "..".
    static bool isSafeRelativePath(std::string_view path);
};

} // namespace corvane
