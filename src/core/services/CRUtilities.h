#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/Data.h"
#include "base/Date.h"
#include "core/services/CRContainerPaths.h"

namespace corvane {

class CRPreferences;

// The file, text, size and device-name helpers of the app. All paths are full
// paths. Failures answer false, none, 0 or the empty text and are logged;
// nothing throws. The functions keep no state and may run on any thread.
class CRUtilities {
public:
    using FileMap = std::map<std::string, std::string>;
    static constexpr const char* kHTMLFileMapFileName = "htmlFileMap.txt";

    // Digests: 32 lower-case hexadecimal digits.
    static std::string md5FromData(base::ByteView data);
    // Read 1 MiB at a time; none when the file cannot be opened or read.
    static std::optional<std::string> md5FromFileAtPath(const std::string& path);

    // Files.
    static bool copyFileToDestinationOverwrite(const std::string& source, const std::string& destination,
                                               bool overwrite);
    static bool moveFileToDestinationOverwrite(const std::string& source, const std::string& destination,
                                               bool overwrite);
    static bool copyAllFilesFromFolderToDestinationFolderOverwrite(const std::string& sourceFolder,
                                                                   const std::string& destinationFolder,
                                                                   bool overwrite);
    static bool migrateFromSourceFolderToDestinationFolder(const std::string& sourceFolder,
                                                           const std::string& destinationFolder);
    static bool removeDircetory(const std::string& path);
    static bool removeDirectoryContent(const std::string& folder);
    static std::optional<base::Date> fileCreationDate(const std::string& path);
    static std::uint64_t fileSizeAtPath(const std::string& path);
    static std::optional<base::Data> readDataAtFilePath(const std::string& path);
    static std::optional<std::string> readFileAsBase64AtPath(const std::string& path);
    // The stored name of the first regular file below `folder` (hidden
    // entries skipped) whose name equals `fileName` ignoring case.
    static std::optional<std::string> findCaseInsensitiveFileForFileInFolder(const std::string& fileName,
                                                                             const std::string& folder);

    // The folders of the container `paths`. Names must be plain file names
    // (no "/", not "." or ".."); any other name is refused with false.
    static bool moveFileFromDownloadDirectoryToDocumentDirectoryWithName(const CRContainerPaths& paths,
                                                                         const std::string& downloadName,
                                                                         const std::string& documentName);
    static bool moveFileToDocumetDir(const CRContainerPaths& paths, const std::string& fileName);
    static bool moveFileToBackupDir(const CRContainerPaths& paths, const std::string& fileName);
    static bool moveDatabaseToBackupDir(const CRContainerPaths& paths, const std::string& fileName);
    static bool migrateMenuXML(const CRContainerPaths& paths);
    static bool copyIndexFilesToDocumentFolder(const CRContainerPaths& paths);
    static bool removeIndexFilesFromDocumentFolder() { return true; }

    // HTML file map: case-folded file name -> the name as stored, for every
    // regular file below a folder, kept in the folder as "htmlFileMap.txt".
    // Keys are folded with lowercaseFileName.
    static std::optional<FileMap> fileMapForHTMLZip(const std::string& folder);
    static bool isHTMLFileMapAvailable(const std::string& folder);
    static bool writeFileMapForHTMLRootDirectory(const FileMap& map, const std::string& folder);
    static std::optional<FileMap> readFileMapForHTMLRootDirectoryforHTMLRootDirectory(const std::string& folder);
    static std::string lowercaseFileName(std::string_view name);

    // Text and sizes.
    static std::string escapeXmlString(std::string_view text);
    static std::string unescapeXmlString(std::string_view text);
    // Quotes and line feeds escaped, carriage returns removed. Not a JSON
    // encoder: backslashes and other control characters pass unchanged, so it
    // is no way to put text into script.
    static std::string escapeJsonString(std::string_view text);
    static std::string base64FromString(std::string_view text);
    static std::optional<std::string> decodeBase64String(std::string_view base64);
    // "1.5 KB": one fraction digit in the current locale, units up to "YB".
    static std::string humanReadableSize(std::int64_t bytes);
    static int compareVersionToVersion(std::string_view first, std::string_view second);
    // Whether the catalogue is due at `now`: never downloaded, or at least
    // `intervalMinutes` ago.
    static bool shouldDownloadMenuXMLForLastDownloadDateSyncTimeInterval(std::optional<base::Date> lastDownload,
                                                                         double intervalMinutes, base::Date now);
    // "<user> (<first 8 characters of the device id>)", the signed-in user
    // first, then the first-generation user, then the device's name.
    static std::string generatedDeviceName(const CRPreferences& preferences);
    // The expiration date text of the embedded provisioning profile resource;
    // empty when there is none.
    static std::string checkProfileExpirationDate(const CRContainerPaths& paths);
};

} // namespace corvane
