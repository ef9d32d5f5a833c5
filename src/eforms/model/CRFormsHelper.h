#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

// Zip, unzip and MD5 for eForm archives and working folders. An archive is
// written beside its place and renamed over it, so a reader (or a process
// killed while writing) sees the old archive or the new one, never a torn
// one. Unpacking refuses absolute, ".." and link entries and fills a folder
// beside the target that is moved into place only when complete.
class CRFormsHelper {
public:
    CRFormsHelper() = delete;

    // Zips the folder's contents (entries relative to it) to `archivePath`,
    // replacing an archive there; false (and the old archive kept) when the
    // new one could not be written or put in place.
    static bool compressFolderToZipArchiveFile(const std::string& folder, const std::string& archivePath);
    // Each file stored under its own name; same replacement rule.
    static bool compressFilesToZipArchiveFile(const std::vector<std::string>& files, const std::string& archivePath);
    // Unpacks the archive into `folder` (created when missing; entries of the
    // same name are replaced). False, and `folder` unchanged, when the archive
    // is unreadable or holds an entry that would land outside the folder.
    static bool expandZipFileToFolder(const std::string& archivePath, const std::string& folder);
    // The same on a background queue; `completion` is called there.
    static void expandZipFileToFolderCompletion(const std::string& archivePath, const std::string& folder,
                                                std::function<void(bool)> completion);
    // Upper-case hexadecimal MD5 of the file's bytes; none when unreadable.
    static std::optional<std::string> MD5HashFromFile(const std::string& path);
};

} // namespace corvane
