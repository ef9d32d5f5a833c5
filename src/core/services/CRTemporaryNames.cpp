#include "core/services/CRTemporaryNames.h"

#include <system_error>
#include <vector>

#include "base/UUID.h"
#include "core/services/CRPackingName.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kUUIDLength = 36;
// Deeper than any folder the app makes; a tree deeper still is not walked.
constexpr int kMaxDepth = 32;

bool endsWithUUIDAfter(std::string_view name, std::string_view mark) {
    if (name.size() < mark.size() + kUUIDLength) return false;
    const auto uuid = name.substr(name.size() - kUUIDLength);
    return name.substr(name.size() - kUUIDLength - mark.size(), mark.size()) == mark &&
           base::UUID::fromString(uuid).has_value();
}

bool isAlphanumeric(std::string_view text) {
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    return !text.empty();
}

bool isDigits(std::string_view text) {
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return !text.empty();
}

// "<prefix>XXXXXX<suffix>": a temporary file of mkstemps' making.
bool isRandomFile(std::string_view name, std::string_view prefix, std::string_view suffix) {
    return name.size() == prefix.size() + 6 + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix) &&
           isAlphanumeric(name.substr(prefix.size(), 6));
}

// The archive library writes an archive to "<archive>.XXXXXX" beside it
// (six lower-case letters and digits) and renames it when closed.
bool isArchiveWriterFile(std::string_view name) {
    if (name.size() < 8 || name[name.size() - 7] != '.') return false;
    for (char c : name.substr(name.size() - 6))
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    const std::string_view archive = name.substr(0, name.size() - 7);
    if (CRTemporaryNames::isTemporaryName(archive)) return true;
    // Beside the archives the app writes under their own names.
    for (std::string_view extension : {".erp", ".crb", ".zip", ".dat"})
        if (archive.size() > extension.size() && archive.ends_with(extension)) return true;
    return false;
}

} // namespace

bool CRTemporaryNames::isTemporaryName(std::string_view name) {
    if (isArchiveWriterFile(name)) return true;
    // Downloads in their caller's folder, or in the session's own (libcurl's writer).
    if (isRandomFile(name, ".net_download_", ".tmp") || isRandomFile(name, "net_download_", ".tmp")) return true;
    // Atomic writes of files and of the defaults: ".<name>.tmp-<UUID>".
    if (name.starts_with('.') && endsWithUUIDAfter(name, ".tmp-")) return true;
    // A briefing package unpacking: ".<folder>.unpack-<UUID>"; an eForm
    // package's folder expanding (or the one it replaced): ".<folder>.new-<UUID>".
    if (name.starts_with('.') && (endsWithUUIDAfter(name, ".unpack-") || endsWithUUIDAfter(name, ".new-"))) return true;
    // An eForm or package being packed into the transfer area.
    if (CRPackingName::matches(name)) return true;
    // Archives and folders expanding beside their place: "<name>.part-<UUID>".
    if (endsWithUUIDAfter(name, ".part-")) return true;
    // The transfer area's backup being written, and its restore staged.
    if (endsWithUUIDAfter(name, ".CorvaneBackup-") && name.size() == 15 + kUUIDLength) return true;
    if (name.starts_with(".transfer-restore-")) {
        auto rest = name.substr(18);
        if (rest.ends_with(".crb")) rest.remove_suffix(4);
        if (rest.size() == kUUIDLength && base::UUID::fromString(rest)) return true;
    }
    // A message's file arriving from a peer.
    if (name.starts_with("incoming-") && name.ends_with(".part") && name.size() == 9 + kUUIDLength + 5 &&
        base::UUID::fromString(name.substr(9, kUUIDLength)))
        return true;
    if (name.starts_with(".nearby-") && name.ends_with(".part") && isDigits(name.substr(8, name.size() - 13)))
        return true;
    // Hidden files on their way into place under their own name:
    // ".<name>.part", ".<name>.part.tmp" and ".<name>.partial".
    if (name.starts_with('.')) {
        for (std::string_view suffix : {".part", ".part.tmp", ".partial"})
            if (name.size() > suffix.size() + 1 && name.ends_with(suffix)) return true;
    }
    return false;
}

std::size_t CRTemporaryNames::sweep(const fs::path& root) {
    std::size_t removed = 0;
    std::error_code ec;
    std::vector<fs::path> doomed;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (isTemporaryName(it->path().filename().string())) {
            doomed.push_back(it->path());
            it.disable_recursion_pending();
            continue;
        }
        if (it.depth() >= kMaxDepth) it.disable_recursion_pending();
    }
    for (const auto& path : doomed) {
        std::error_code gone;
        if (fs::remove_all(path, gone) > 0 && !gone) ++removed;
    }
    return removed;
}

std::size_t CRTemporaryNames::sweepContainer(const CRContainerPaths& paths) {
    return sweep(paths.applicationHomeFolderPath());
}

} // namespace corvane
