/*
 * Screens untrusted names, hash texts and relative paths. The two text checks work on characters
 * alone, while resolveInside first rejects bad text without touching the disk and then follows
 * links on disk to see where the path really ends.
 */
#include "base/FileUtils.h"

#include <cerrno>

#include "base/FileManager.h"

namespace base {

namespace fs = std::filesystem;

namespace {

Error outsideError(const fs::path& root, const fs::path& relative, const std::string& reason) {
    Error error(kCocoaErrorDomain, kFileWriteInvalidFileNameError,
                "The path \"" + relative.string() + "\" is not allowed inside \"" + root.string() + "\"", reason);
    error.setUserInfo(kFilePathErrorKey, relative.string());
    return error;
}

// True when `path` is `root` or below it, compared component by component.
bool isWithin(const fs::path& root, const fs::path& path) {
    // Whole components are compared, so "/data/rootless" is not taken to be below "/data/root", as
    // a string prefix test would have it.
    auto r = root.begin(), p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (r->empty() && std::next(r) == root.end())
            break; // a trailing separator of the root
        if (p == path.end() || *r != *p)
            return false;
    }
    return true;
}

} // namespace

bool FileUtils::isPlainFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool FileUtils::isHexHash(std::string_view text, std::size_t length) {
    if (text.size() != length)
        return false;
    for (char c : text) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex)
            return false;
    }
    return true;
}

Result<fs::path> FileUtils::resolveInside(const fs::path& root, const fs::path& relative) {
    const auto& text = relative.native();
    if (text.empty())
        return outsideError(root, relative, "empty path");
    // System calls end a path at the first NUL, so the file opened would differ from the text
    // checked here.
    if (text.find('\0') != std::string::npos)
        return outsideError(root, relative, "NUL in path");
    if (relative.is_absolute() || relative.has_root_path())
        return outsideError(root, relative, "absolute path");
    // Refuses even "a/../b", which would stay inside, but lets a name like "..a" through.
    for (const auto& part : relative) {
        if (part == "..")
            return outsideError(root, relative, "\"..\" in path");
    }
    std::error_code ec;
    // The root is resolved too, since a link within the root's own path would otherwise make every
    // resolved path look outside it.
    fs::path canonicalRoot = fs::weakly_canonical(root, ec);
    if (ec)
        return FileManager::fileError(ec.value(), root, false, "Resolving");
    fs::path joined = (canonicalRoot / relative).lexically_normal();
    // Follows every link that exists on the way, so a link pointing outside shows.
    fs::path resolved = fs::weakly_canonical(joined, ec);
    if (ec)
        return FileManager::fileError(ec.value(), joined, false, "Resolving");
    if (!isWithin(canonicalRoot, resolved))
        return outsideError(root, relative, "leads outside through a link");
    // Answers the unresolved form, so a link inside the root is still named as itself and not as
    // its target.
    return joined;
}

} // namespace base
