#include "core/services/CRTemporaryNames.h"

#include <algorithm>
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

bool isUUID(std::string_view text) { return text.size() == kUUIDLength && base::UUID::fromString(text); }

bool isHiddenUUIDWithSuffix(std::string_view name, std::string_view suffix) {
    return name.size() == 1 + kUUIDLength + suffix.size() && name.front() == '.' && name.ends_with(suffix) &&
           isUUID(name.substr(1, kUUIDLength));
}

// The archive library writes an archive to "<archive>.XXXXXX" beside it
// (six lower-case letters and digits) and renames it when closed. The app
// opens every archive it writes under a temporary name of its own, so only
// those are taken: "report.zip.backup" or "manual.erp.abc123" may be a crew
// member's.
bool isArchiveWriterFile(std::string_view name) {
    if (name.size() < 8 || name[name.size() - 7] != '.') return false;
    for (char c : name.substr(name.size() - 6))
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return CRTemporaryNames::isMarkedTemporaryName(name.substr(0, name.size() - 7));
}

bool isWithin(const fs::path& path, const fs::path& folder) {
    return std::mismatch(path.begin(), path.end(), folder.begin(), folder.end()).second == folder.end();
}

} // namespace

bool CRTemporaryNames::isMarkedTemporaryName(std::string_view name) {
    if (isArchiveWriterFile(name)) return true;
    // Downloads in their caller's folder, or in the session's own (libcurl's
    // writer): the library's own prefix and a random part.
    if (isRandomFile(name, ".net_download_", ".tmp") || isRandomFile(name, "net_download_", ".tmp")) return true;
    // Atomic writes of files and of the defaults: ".<name>.tmp-<UUID>".
    if (name.starts_with('.') && endsWithUUIDAfter(name, ".tmp-")) return true;
    // A briefing package unpacking: ".<folder>.unpack-<UUID>"; an eForm
    // package's folder expanding (or the one it replaced): ".<folder>.new-<UUID>".
    if (name.starts_with('.') && (endsWithUUIDAfter(name, ".unpack-") || endsWithUUIDAfter(name, ".new-"))) return true;
    // An eForm or package being packed into the transfer area.
    if (CRPackingName::matches(name)) return true;
    // Archives (".<name>.part-<UUID>") and folders expanding beside their
    // place: "<name>.part-<UUID>".
    if (endsWithUUIDAfter(name, ".part-")) return true;
    // The transfer area's backup being written, and its restore staged.
    if (endsWithUUIDAfter(name, ".CorvaneBackup-") && name.size() == 15 + kUUIDLength) return true;
    if (name.starts_with(".transfer-restore-")) {
        auto rest = name.substr(18);
        if (rest.ends_with(".crb")) rest.remove_suffix(4);
        if (isUUID(rest)) return true;
    }
    // A message's file arriving from a peer.
    if (name.starts_with("incoming-") && name.ends_with(".part") && name.size() == 9 + kUUIDLength + 5 &&
        isUUID(name.substr(9, kUUIDLength)))
        return true;
    // A received file being stored in the transfer area, and a copy into it.
    if (isHiddenUUIDWithSuffix(name, ".part") || isHiddenUUIDWithSuffix(name, ".partial")) return true;
    return false;
}

bool CRTemporaryNames::isTemporaryName(std::string_view name) {
    if (isMarkedTemporaryName(name)) return true;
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

std::size_t CRTemporaryNames::sweep(const fs::path& root, const std::vector<fs::path>& crewFolders) {
    std::vector<fs::path> crew;
    for (const auto& folder : crewFolders) {
        const auto normal = folder.lexically_normal();
        crew.push_back(normal.has_filename() ? normal : normal.parent_path());
    }
    const auto amongCrewFiles = [&crew](const fs::path& path) {
        const auto normal = path.lexically_normal();
        return std::any_of(crew.begin(), crew.end(), [&](const fs::path& folder) { return isWithin(normal, folder); });
    };
    std::size_t removed = 0;
    std::error_code ec;
    std::vector<fs::path> doomed;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const bool temporary = amongCrewFiles(it->path().parent_path()) ? isMarkedTemporaryName(name)
                                                                        : isTemporaryName(name);
        if (temporary) {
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
    // The transfer area holds the crew's own files, and the backup copies
    // of them.
    return sweep(paths.applicationHomeFolderPath(),
                 {paths.applicationDocumentsFolderPath(), paths.corvaneBackupDocumentsFolderPath()});
}

} // namespace corvane
