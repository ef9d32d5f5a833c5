/*
 * Zips folders or loose files, unpacks archives into folders and computes MD5 digests. Both zip
 * routes end in putInPlace: the loose-file route copies its inputs into a temporary folder and
 * hands that to the folder route. New output is built under a unique hidden name next to its
 * destination, and a rename is the step that makes it visible there. The temporary names are
 * removed again on the failure paths. No state is kept between calls.
 */
#include "eforms/model/CRFormsHelper.h"

#include <cctype>
#include <filesystem>
#include <system_error>

#include "base/DispatchQueue.h"
#include "base/UUID.h"
#include "log/Log.h"
#include "sec/Digest.h"
#include "zip/Archive.h"

namespace fs = std::filesystem;

namespace corvane {

namespace {

// A name beside `path` that no other writer uses.
fs::path siblingOf(const fs::path& path, const char* kind) {
    // For "/a/form.zip" and kind "zip" this gives "/a/.form.zip.zip-<UUID>". Staying in the same
    // directory matters because a rename cannot cross file systems.
    return path.parent_path() / ("." + path.filename().string() + "." + kind + "-" + base::UUID::random().uuidString());
}

bool putInPlace(const fs::path& written, const fs::path& archive) {
    std::error_code ec;
    fs::rename(written, archive, ec);
    if (ec) {
        LOG_ERROR("Could not put the archive in place at %@: %@", archive.string(), ec.message());
        // Reuses ec, so the rename error has to be logged before this call.
        fs::remove(written, ec);
        return false;
    }
    return true;
}

} // namespace

bool CRFormsHelper::compressFolderToZipArchiveFile(const std::string& folder, const std::string& archivePath) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return false;
    const fs::path archive = archivePath;
    fs::create_directories(archive.parent_path(), ec);
    const fs::path written = siblingOf(archive, "zip");
    auto made = archive::createArchive(folder, written);
    if (!made.ok()) {
        LOG_ERROR("Could not zip %@: %@", folder, made.error().debugDescription());
        fs::remove(written, ec);
        return false;
    }
    return putInPlace(written, archive);
}

bool CRFormsHelper::compressFilesToZipArchiveFile(const std::vector<std::string>& files, const std::string& archivePath) {
    std::error_code ec;
    const fs::path archive = archivePath;
    fs::create_directories(archive.parent_path(), ec);
    // The files are gathered under their own names in a folder of their own.
    const fs::path gathered = siblingOf(archive, "files");
    fs::create_directories(gathered, ec);
    bool ok = !ec;
    for (const auto& file : files) {
        if (!ok) break;
        const fs::path source = file;
        // One missing or non-regular source fails the whole call before any archive is written.
        if (!fs::is_regular_file(source, ec)) {
            ok = false;
            break;
        }
        // The folder is flat: "/a/x.pdf" and "/b/x.pdf" both become "x.pdf", and the later one in
        // the list wins.
        fs::copy_file(source, gathered / source.filename(), fs::copy_options::overwrite_existing, ec);
        ok = !ec;
    }
    if (ok) ok = compressFolderToZipArchiveFile(gathered.string(), archivePath);
    // Runs on success and failure alike, so the copies do not outlive the call.
    fs::remove_all(gathered, ec);
    return ok;
}

bool CRFormsHelper::expandZipFileToFolder(const std::string& archivePath, const std::string& folder) {
    std::error_code ec;
    const fs::path target = folder;
    fs::create_directories(target.parent_path(), ec);
    const fs::path staging = siblingOf(target, "unzip");
    auto extracted = archive::extractArchive(archivePath, staging);
    if (!extracted.ok()) {
        LOG_ERROR("Could not unzip %@: %@", archivePath, extracted.error().debugDescription());
        fs::remove_all(staging, ec);
        return false;
    }
    if (!fs::exists(target, ec)) {
        // With no target yet, one rename publishes the whole tree. If it fails, control goes on to
        // the entry-by-entry merge, which needs an existing directory.
        fs::rename(staging, target, ec);
        if (!ec) return true;
    }
    // The folder exists: each top-level entry replaces the one of its name.
    bool ok = fs::is_directory(target, ec);
    for (fs::directory_iterator it(staging, ec), end; ok && !ec && it != end; it.increment(ec)) {
        const fs::path destination = target / it->path().filename();
        // Kept apart from ec, which belongs to the directory iterator. A failed rename ends the
        // loop, and entries moved before it stay in the target.
        std::error_code step;
        fs::remove_all(destination, step);
        fs::rename(it->path(), destination, step);
        if (step) ok = false;
    }
    // Picks up an iteration error before remove_all overwrites ec.
    if (ec) ok = false;
    fs::remove_all(staging, ec);
    return ok;
}

void CRFormsHelper::expandZipFileToFolderCompletion(const std::string& archivePath, const std::string& folder,
                                                    std::function<void(bool)> completion) {
    // The strings and the callback are captured by value because the task can run after the caller
    // has returned.
    base::DispatchQueue::global(base::DispatchQueue::Priority::Default).async([archivePath, folder, completion] {
        const bool ok = expandZipFileToFolder(archivePath, folder);
        if (completion) completion(ok);
    });
}

std::optional<std::string> CRFormsHelper::MD5HashFromFile(const std::string& path) {
    auto md5 = sec::md5HexOfFile(path);
    if (!md5.ok()) return std::nullopt;
    std::string upper = *md5;
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

} // namespace corvane
