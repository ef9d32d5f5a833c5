/*
 * Resolves names inside a base folder and reads, writes, lists, deletes and copies files there.
 * The operations that take a base and a name pass through confinedPath and go on with the path it
 * returns. writeAtPath and the one-argument readStringContent take their path as given and confine
 * nothing, so their callers must have done it. Readers turn failures into an empty result, while
 * writers return an error; no state is kept between calls.
 */
#include "eforms/bridge/CRBridgeFiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "base/Base64.h"
#include "base/FileManager.h"
#include "base/TextEncoding.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Codes in this domain: 1 refused name, 2 no path to write, 3 missing folder, 4 missing file, 5
// file too large.
constexpr const char* kFilesDomain = "CRBridgeFilesErrorDomain";

base::Error refused(std::string_view name, const std::string& why) {
    return base::Error(kFilesDomain, 1, "The name \"" + std::string(name) + "\" is not allowed", why);
}

// lstat looks at the entry itself, where stat would follow the link. A path that does not exist is
// no link, which lets confinedPath accept names of files still to be written.
bool isLink(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

} // namespace

// Rebuilds the path part by part from the base and checks each step before going deeper. For
// example "a/./b.txt" gives base/a/b.txt, "a/../b.txt" is refused at its second part, and "." adds
// nothing and is refused at the end as the folder itself.
base::Result<fs::path> CRBridgeFiles::confinedPath(const fs::path& base, std::string_view name) {
    if (base.empty()) return refused(name, "no folder");
    if (name.empty()) return refused(name, "empty name");
    if (name.find('\0') != std::string_view::npos) return refused(name, "NUL in name");
    if (name.find('\\') != std::string_view::npos) return refused(name, "backslash in name");
    fs::path relative{std::string(name)};
    if (relative.is_absolute() || relative.has_root_path()) return refused(name, "absolute name");
    fs::path result = base;
    for (const auto& part : relative) {
        if (part == "..") return refused(name, "\"..\" in name");
        if (part.empty() || part == ".") continue;
        result /= part;
        // Every step that exists must be a real file or folder.
        if (isLink(result)) return refused(name, "symbolic link on the way");
    }
    if (result == base) return refused(name, "names the folder itself");
    return result;
}

std::optional<std::string> CRBridgeFiles::readStringContent(const fs::path& path) {
    std::error_code ec;
    if (path.empty() || !fs::is_regular_file(path, ec)) return std::nullopt;
    // The size is checked before the read, so a file found too large is not loaded; exactly
    // kMaxReadBytes still passes.
    auto size = fs::file_size(path, ec);
    if (ec || size > kMaxReadBytes) return std::nullopt;
    auto data = base::FileManager::readFile(path);
    if (!data) return std::nullopt;
    std::string text(data->begin(), data->end());
    if (base::TextEncoding::isValidUtf8(text)) return text;
    return base::Base64::encode(text, base::Base64::LineBreaks::Every64ColumnsCRLF);
}

std::optional<std::string> CRBridgeFiles::readStringContent(const fs::path& base, std::string_view name) {
    auto path = confinedPath(base, name);
    if (!path) return std::nullopt;
    return readStringContent(*path);
}

std::optional<base::Data> CRBridgeFiles::readData(const fs::path& base, std::string_view name) {
    auto path = confinedPath(base, name);
    if (!path) return std::nullopt;
    std::error_code ec;
    if (!fs::is_regular_file(*path, ec)) return std::nullopt;
    auto size = fs::file_size(*path, ec);
    if (ec || size > kMaxReadBytes) return std::nullopt;
    auto data = base::FileManager::readFile(*path);
    if (!data) return std::nullopt;
    return std::move(*data);
}

std::string CRBridgeFiles::readAtTransferPath(const fs::path& documents, std::string_view relative) {
    auto path = confinedPath(documents, relative);
    if (!path) return "";
    std::error_code ec;
    // Entries "a.txt" and "b.txt" become the Base64 of "a.txt,b.txt". An empty folder gives an
    // empty string, the same answer as a missing one.
    if (fs::is_directory(*path, ec)) {
        auto names = base::FileManager::contentsOfDirectory(*path);
        if (!names) return "";
        std::string joined;
        for (const auto& entry : *names) {
            if (!joined.empty()) joined += ",";
            joined += entry;
        }
        return base::Base64::encode(joined);
    }
    if (!fs::is_regular_file(*path, ec)) return "";
    auto size = fs::file_size(*path, ec);
    if (ec || size > kMaxReadBytes) return "";
    auto data = base::FileManager::readFile(*path);
    return data ? base::Base64::encode(base::ByteView(*data)) : std::string();
}

base::Result<void> CRBridgeFiles::writeAtPath(const fs::path& path, base::ByteView bytes) {
    if (path.empty()) return base::Error(kFilesDomain, 2, "No file to write");
    std::error_code ec;
    // The owner-only mode is set just on a parent folder that was missing; one that exists keeps
    // its mode.
    if (!fs::exists(path.parent_path(), ec)) {
        if (auto made = base::FileManager::createDirectory(path.parent_path(), true); !made) return made.error();
        fs::permissions(path.parent_path(), fs::perms::owner_all, fs::perm_options::replace, ec);
    }
    return base::FileManager::writeAtomicallyPrivate(path, bytes);
}

base::Result<void> CRBridgeFiles::saveString(std::string_view text, const fs::path& base, std::string_view name) {
    return saveData(base::byteView(text), base, name);
}

base::Result<void> CRBridgeFiles::saveData(base::ByteView bytes, const fs::path& base, std::string_view name) {
    std::error_code ec;
    // Checked here because writeAtPath creates a missing parent and would otherwise make the base
    // folder itself.
    if (base.empty() || !fs::is_directory(base, ec)) return base::Error(kFilesDomain, 3, "The folder does not exist");
    auto path = confinedPath(base, name);
    if (!path) return path.error();
    return writeAtPath(*path, bytes);
}

base::Result<void> CRBridgeFiles::deleteFile(const fs::path& base, std::string_view name) {
    std::error_code ec;
    if (base.empty() || name.empty() || !fs::is_directory(base, ec)) return {};
    auto path = confinedPath(base, name);
    if (!path) return path.error();
    // The item itself may not be a link either (confinedPath checked it), so
    // removing a folder removes only what lies inside the base folder.
    if (!fs::exists(fs::symlink_status(*path, ec))) return base::Error(kFilesDomain, 4, "No such file");
    return base::FileManager::removeItem(*path);
}

base::Result<void> CRBridgeFiles::copyFileAtTransferPath(const fs::path& documents, std::string_view relative,
                                                         const fs::path& working) {
    auto source = confinedPath(documents, relative);
    if (!source) return source.error();
    std::error_code ec;
    if (!fs::is_regular_file(*source, ec)) return base::Error(kFilesDomain, 4, "No such file");
    if (working.empty() || !fs::is_directory(working, ec))
        return base::Error(kFilesDomain, 3, "The folder does not exist");
    // The last component is confined again, now in the working folder, so a link already standing
    // there under that name is refused. For example "in/a.pdf" goes to working/a.pdf.
    auto target = confinedPath(working, source->filename().string());
    if (!target) return target.error();
    // The copy passes through memory, so the read limit applies here too.
    auto size = fs::file_size(*source, ec);
    if (ec || size > kMaxReadBytes) return base::Error(kFilesDomain, 5, "The file is too large");
    auto data = base::FileManager::readFile(*source);
    if (!data) return data.error();
    return writeAtPath(*target, base::ByteView(*data));
}

} // namespace corvane
