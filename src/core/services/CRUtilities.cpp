/*
 * Wraps file, text, size and device-name work into static calls that turn the results of lower
 * layers into bool, optional or plain text. The container calls pass names through
 * refuseUnlessPlain before joining them to a folder, so a bad name touches no file. Searches below
 * a folder go through walkFolder, which decides what is skipped, while the copy and clean-up calls
 * handle a folder's direct entries by name. The HTML file map is scanned once, stored in its
 * folder and read back on later calls, so fileMapForHTMLZip ties together the check, the scan, the
 * write and the read.
 */
#include "core/services/CRUtilities.h"

#include <cmath>
#include <filesystem>
#include <system_error>

#include "base/Base64.h"
#include "base/FileManager.h"
#include "base/Locale.h"
#include "base/NumberFormatter.h"
#include "base/PropertyList.h"
#include "base/TextEncoding.h"
#include "base/Unicode.h"
#include "base/Value.h"
#include "core/services/CRPreferences.h"
#include "core/services/CRVersionComparison.h"
#include "core/services/DataExtensions.h"
#include "log/Log.h"
#include "sec/Digest.h"

namespace corvane {

namespace {

namespace fs = std::filesystem;
using base::FileManager;

// Judges the last path component only, so "/a/.b/c" is not hidden by itself. walkFolder leaves
// such a file out because it never enters ".b".
bool isHiddenName(const fs::path& path) {
    const std::string name = path.filename().string();
    return !name.empty() && name.front() == '.';
}

// A name that stays one entry inside the folder it is joined to.
bool isPlainFileName(const std::string& name) {
    // A "/" has to be refused because joining an absolute name with fs::path drops the folder in
    // front of it, and "a/b" would land one level deeper. A NUL byte would end the path early once
    // it reaches a C file call.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The answer is inverted: true means refused, so callers return false on true. `function` only
// labels the log line.
bool refuseUnlessPlain(const std::string& name, const char* function) {
    if (isPlainFileName(name)) {
        return false;
    }
    LOG_ERROR("[FileMove] %@ refused a name that is not a plain file name: %@", function, name);
    return true;
}

// What a visitor wants next. SkipBelow matters for a folder only, and Stop ends the walk without
// counting as an error.
enum class Walk { Continue, SkipBelow, Stop };

// Walks `folder` and everything below it, hidden entries (and what is below
// them) skipped, without following linked folders. Answers the error that
// ended the walk, if any.
std::optional<std::error_code> walkFolder(const fs::path& folder,
                                          const std::function<Walk(const fs::directory_entry&)>& visit) {
    // With the option none, a folder that may not be read is an error and ends the walk instead of
    // being passed over. A start folder that cannot be opened is reported here, before the visitor
    // has run.
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
    if (ec) {
        return ec;
    }
    for (fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) {
            return ec;
        }
        // Hidden entries are dropped before the visitor sees them, so no visitor has to test for
        // them. Without disable_recursion_pending the next increment would still go into a hidden
        // folder.
        if (isHiddenName(it->path())) {
            it.disable_recursion_pending();
            continue;
        }
        Walk next = visit(*it);
        if (next == Walk::Stop) {
            return std::nullopt;
        }
        if (next == Walk::SkipBelow) {
            it.disable_recursion_pending();
        }
    }
    // A failing increment turns the iterator into the end iterator, so the loop can finish with
    // `ec` set. This check tells a broken walk from a complete one.
    if (ec) {
        return ec;
    }
    return std::nullopt;
}

// symlink_status looks at the entry itself, so a link to a file is not a regular file here. If the
// status cannot be read the type is not regular either, and the answer is false.
bool isRegularFile(const fs::directory_entry& entry) {
    std::error_code ec;
    return entry.symlink_status(ec).type() == fs::file_type::regular;
}

// A link to a folder answers false, which matches the walk not entering it.
bool isDirectory(const fs::directory_entry& entry) {
    std::error_code ec;
    return entry.symlink_status(ec).type() == fs::file_type::directory;
}

// Builds the result in one pass from left to right and never searches inserted text again, so "&"
// can become "&amp;" without looping. `from` must not be empty, since `at` would then stop
// advancing and the loop would not end.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    std::string result;
    result.reserve(text.size());
    std::size_t at = 0;
    for (std::size_t found; (found = text.find(from, at)) != std::string::npos; at = found + from.size()) {
        result.append(text, at, found - at);
        result.append(to);
    }
    result.append(text, at, std::string::npos);
    text = std::move(result);
}

std::string describe(const base::Error& error) { return error.debugDescription(); }

} // namespace

std::string CRUtilities::md5FromData(base::ByteView data) { return md5HexString(data); }

// Turns the digest's error into none; the reason for the failure is not passed on.
std::optional<std::string> CRUtilities::md5FromFileAtPath(const std::string& path) {
    auto digest = sec::md5HexOfFile(path);
    if (!digest) {
        return std::nullopt;
    }
    return *digest;
}

bool CRUtilities::copyFileToDestinationOverwrite(const std::string& source, const std::string& destination,
                                                 bool overwrite) {
    if (!FileManager::fileExists(source)) {
        return false;
    }
    // Must come before the overwrite step, which would otherwise remove the source itself when
    // both paths are the same.
    if (source == destination) {
        return true;
    }
    if (overwrite && FileManager::fileExists(destination) && !FileManager::removeItem(destination)) {
        return false;
    }
    return FileManager::copyItem(source, destination).ok();
}

bool CRUtilities::moveFileToDestinationOverwrite(const std::string& source, const std::string& destination,
                                                 bool overwrite) {
    // Checked before the comparison below, as two empty paths would otherwise count as a finished
    // move.
    if (source.empty() || destination.empty()) {
        return false;
    }
    // Answers true without looking at the disk, so moving a path onto itself succeeds even if
    // nothing is there. The copy above tests existence first and answers false in that case.
    if (source == destination) {
        return true;
    }
    if (!FileManager::fileExists(source)) {
        return false;
    }
    if (FileManager::fileExists(destination)) {
        if (!overwrite) {
            return false;
        }
        auto removed = FileManager::removeItem(destination);
        if (!removed) {
            LOG_ERROR("[FileMove] Failed removing existing destination before move. source=%@ destination=%@ error=%@",
                      source, destination, describe(removed.error()));
            return false;
        }
    }
    auto moved = FileManager::moveItem(source, destination);
    if (moved) {
        return true;
    }
    LOG_ERROR("[FileMove] Direct move failed. source=%@ destination=%@ error=%@. Trying copy fallback.", source,
              destination, describe(moved.error()));
    // A plain rename cannot cross file systems but a copy can, hence the second try. The
    // destination was absent or has been removed by now, so the copy normally has nothing to
    // replace.
    if (!copyFileToDestinationOverwrite(source, destination, overwrite)) {
        LOG_ERROR("[FileMove] Copy fallback failed. source=%@ destination=%@", source, destination);
        return false;
    }
    // The copy is complete at this point. If the source cannot be removed the answer is false
    // although the destination exists, so false does not mean that nothing was written.
    auto removed = FileManager::removeItem(source);
    if (!removed) {
        LOG_ERROR("[FileMove] Copy fallback succeeded but removing source failed. source=%@ destination=%@ error=%@",
                  source, destination, describe(removed.error()));
        return false;
    }
    return true;
}

// Works through the direct entries and goes on after a failure, so one bad entry does not hold
// back the rest. True means that every entry was copied; an empty source folder also gives true,
// and the destination folder is created if it is missing.
bool CRUtilities::copyAllFilesFromFolderToDestinationFolderOverwrite(const std::string& sourceFolder,
                                                                     const std::string& destinationFolder,
                                                                     bool overwrite) {
    if (!FileManager::fileExists(destinationFolder) && !FileManager::createDirectory(destinationFolder, true)) {
        return false;
    }
    auto entries = FileManager::contentsOfDirectory(sourceFolder);
    if (!entries) {
        return false;
    }
    bool all = true;
    for (const auto& name : *entries) {
        const fs::path source = fs::path(sourceFolder) / name;
        const fs::path target = fs::path(destinationFolder) / name;
        // An entry whose old target cannot be removed is skipped and not copied over what is left
        // there.
        if (overwrite && FileManager::fileExists(target) && !FileManager::removeItem(target)) {
            all = false;
            continue;
        }
        auto copied = FileManager::copyItem(source, target);
        if (!copied) {
            LOG_ERROR("Fehler beim Kopieren %@: %@", source.string(), describe(copied.error()));
            all = false;
        }
    }
    return all;
}

bool CRUtilities::migrateFromSourceFolderToDestinationFolder(const std::string& sourceFolder,
                                                             const std::string& destinationFolder) {
    const fs::path root(sourceFolder);
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        // Rebuilds the entry's place below the destination from its path relative to the root:
        // "/src/a/b" with root "/src" becomes "/dst/a/b" for destination "/dst".
        const fs::path target = fs::path(destinationFolder) / it->path().lexically_relative(root);
        // A folder moves whole; one that exists at the target already is
        // merged entry by entry. Failures are left where they are.
        if (FileManager::moveItem(it->path(), target)) {
            // The folder has just gone from this place, so going into it would fail, set `ec` and
            // end the loop before the remaining entries. When the move fails, recursion stays on
            // and the children are tried one by one.
            it.disable_recursion_pending();
        }
    }
    // The answer is true whatever was moved, so callers cannot learn from it whether entries
    // stayed behind.
    return true;
}

bool CRUtilities::removeDircetory(const std::string& path) { return FileManager::removeItem(path).ok(); }

// Empties the folder but keeps the folder itself. A missing folder gives false, an already empty
// one true.
bool CRUtilities::removeDirectoryContent(const std::string& folder) {
    if (!FileManager::fileExists(folder)) {
        return false;
    }
    auto entries = FileManager::contentsOfDirectory(folder);
    if (!entries) {
        return false;
    }
    bool all = true;
    for (const auto& name : *entries) {
        // The &= operator does not short-circuit, so removal goes on after a failure while `all`
        // stays false.
        all &= FileManager::removeItem(fs::path(folder) / name).ok();
    }
    return all;
}

std::optional<base::Date> CRUtilities::fileCreationDate(const std::string& path) {
    auto date = FileManager::creationDate(path);
    if (!date) {
        return std::nullopt;
    }
    return *date;
}

// A size of 0 can mean an empty file or one whose size could not be read; callers that must tell
// them apart have to check existence themselves.
std::uint64_t CRUtilities::fileSizeAtPath(const std::string& path) { return FileManager::fileSize(path).valueOr(0); }

std::optional<base::Data> CRUtilities::readDataAtFilePath(const std::string& path) {
    auto data = FileManager::readFile(path);
    if (!data) {
        return std::nullopt;
    }
    return std::move(*data);
}

std::optional<std::string> CRUtilities::readFileAsBase64AtPath(const std::string& path) {
    auto data = readDataAtFilePath(path);
    if (!data) {
        return std::nullopt;
    }
    return base::Base64::encode(*data);
}

// Returns the bare name, not the path, even when the match lies in a subfolder. Directory order is
// unspecified, so if "A.pdf" and "a.pdf" both exist either may be found. A walk that breaks off
// with an error looks the same as no match.
std::optional<std::string> CRUtilities::findCaseInsensitiveFileForFileInFolder(const std::string& fileName,
                                                                               const std::string& folder) {
    std::optional<std::string> found;
    walkFolder(folder, [&](const fs::directory_entry& entry) {
        if (isRegularFile(entry)) {
            std::string name = entry.path().filename().string();
            if (base::compareStrings(name, fileName, true) == 0) {
                found = std::move(name);
                return Walk::Stop;
            }
        }
        return Walk::Continue;
    });
    return found;
}

// Never replaces a document: if the target exists, the download stays where it is and the answer
// is false.
bool CRUtilities::moveFileFromDownloadDirectoryToDocumentDirectoryWithName(const CRContainerPaths& paths,
                                                                           const std::string& downloadName,
                                                                           const std::string& documentName) {
    if (refuseUnlessPlain(downloadName, "moveFileFromDownloadDirectory") ||
        refuseUnlessPlain(documentName, "moveFileFromDownloadDirectory")) {
        return false;
    }
    const std::string source = (fs::path(paths.corvaneDownloadFolderPath()) / downloadName).string();
    const std::string target = (fs::path(paths.corvaneDocumentsFolderPath()) / documentName).string();
    if (FileManager::fileExists(target)) {
        LOG_INFO("[DocSync] legacy moveFromDownload skipped, destination already exists path=%@", target);
        return false;
    }
    auto moved = FileManager::moveItem(source, target);
    if (!moved) {
        LOG_ERROR("[DocSync] legacy moveFromDownload failed source=%@ destination=%@ error=%@", source, target,
                  describe(moved.error()));
        return false;
    }
    return true;
}

// Brings a file back from the backup folder. A document already in place wins, and the backup copy
// is then left untouched.
bool CRUtilities::moveFileToDocumetDir(const CRContainerPaths& paths, const std::string& fileName) {
    if (refuseUnlessPlain(fileName, "moveFileToDocumetDir")) {
        return false;
    }
    const fs::path source = fs::path(paths.corvaneBackupDocumentsFolderPath()) / fileName;
    const fs::path target = fs::path(paths.corvaneDocumentsFolderPath()) / fileName;
    if (FileManager::fileExists(target) || !FileManager::fileExists(source)) {
        return false;
    }
    return FileManager::moveItem(source, target).ok();
}

bool CRUtilities::moveFileToBackupDir(const CRContainerPaths& paths, const std::string& fileName) {
    if (refuseUnlessPlain(fileName, "moveFileToBackupDir")) {
        return false;
    }
    const fs::path source = fs::path(paths.corvaneDocumentsFolderPath()) / fileName;
    const fs::path target = fs::path(paths.corvaneBackupDocumentsFolderPath()) / fileName;
    return FileManager::moveItem(source, target).ok();
}

// Despite its name this copies, so the database stays in its folder and remains usable there.
bool CRUtilities::moveDatabaseToBackupDir(const CRContainerPaths& paths, const std::string& fileName) {
    if (refuseUnlessPlain(fileName, "moveDatabaseToBackupDir")) {
        return false;
    }
    const fs::path source = fs::path(paths.corvaneDatabaseFolderPath()) / fileName;
    const fs::path target = fs::path(paths.corvaneBackupDatabaseFolderPath()) / fileName;
    return FileManager::copyItem(source, target).ok();
}

// The move's result is dropped on purpose of the signature's constant answer: with no "menu.xml"
// in the caches folder there is nothing to migrate, and that too gives true.
bool CRUtilities::migrateMenuXML(const CRContainerPaths& paths) {
    const fs::path source = fs::path(paths.applicationCachesFolderPath()) / "menu.xml";
    const fs::path target = fs::path(paths.corvanePrivateFolderPath()) / "menu.xml";
    (void)FileManager::moveItem(source, target);
    return true;
}

bool CRUtilities::copyIndexFilesToDocumentFolder(const CRContainerPaths& paths) {
    auto entries = FileManager::contentsOfDirectory(paths.bundleResourcesPath());
    if (!entries) {
        return true; // no resources, so no index files
    }
    bool all = true;
    for (const auto& name : *entries) {
        // The comparison is case-sensitive and looks at the last extension only: "a.lidx" is
        // taken, "a.LIDX" and "a.lidx.txt" are not.
        if (fs::path(name).extension() != ".lidx") {
            continue;
        }
        const fs::path source = fs::path(paths.bundleResourcesPath()) / name;
        const fs::path target = fs::path(paths.corvaneIndexFolderPath()) / name;
        all &= FileManager::copyItem(source, target).ok();
    }
    return all;
}

std::optional<CRUtilities::FileMap> CRUtilities::fileMapForHTMLZip(const std::string& folder) {
    // A stored map is used as it is, with no new scan, so files added to the folder later do not
    // appear until the stored map is removed or rewritten.
    if (isHTMLFileMapAvailable(folder)) {
        return readFileMapForHTMLRootDirectoryforHTMLRootDirectory(folder);
    }
    FileMap map;
    // Remembers the last entry visited, so that the log can say roughly where a walk broke off.
    fs::path current;
    auto error = walkFolder(folder, [&](const fs::directory_entry& entry) {
        current = entry.path();
        const std::string name = entry.path().filename().string();
        if (isDirectory(entry)) {
            // Folders starting with "_" are left out with everything below them; files starting
            // with "_" are still mapped.
            return name.starts_with("_") ? Walk::SkipBelow : Walk::Continue;
        }
        if (isRegularFile(entry)) {
            // Values are names without their folder. Two files whose names fold to the same key
            // share one entry, and the one visited last wins.
            map[lowercaseFileName(name)] = name;
        }
        return Walk::Continue;
    });
    if (error) {
        LOG_ERROR("[Error] %@ (%@)", error->message(), current.empty() ? folder : current.string());
    }
    // An empty map is not stored, so the next call scans again and can find files that have
    // arrived since.
    if (map.empty()) {
        return std::nullopt;
    }
    // Written after the scan, so the map file does not list itself. The result is ignored because
    // the map in memory is valid either way; without the stored file the next call just scans
    // again.
    writeFileMapForHTMLRootDirectory(map, folder);
    return map;
}

bool CRUtilities::isHTMLFileMapAvailable(const std::string& folder) {
    std::error_code ec;
    return fs::exists(fs::path(folder) / kHTMLFileMapFileName, ec);
}

// The stored file is an XML property list in spite of its ".txt" name; the reader below expects a
// dictionary at its root.
bool CRUtilities::writeFileMapForHTMLRootDirectory(const FileMap& map, const std::string& folder) {
    base::ValueDictionary dictionary;
    for (const auto& [key, name] : map) {
        dictionary.emplace(key, base::Value(name));
    }
    return base::PropertyList::writeFile(base::Value(std::move(dictionary)), fs::path(folder) / kHTMLFileMapFileName,
                                         base::PropertyListFormat::Xml)
        .ok();
}

std::optional<CRUtilities::FileMap> CRUtilities::readFileMapForHTMLRootDirectoryforHTMLRootDirectory(
    const std::string& folder) {
    auto dictionary = base::PropertyList::readDictionaryFile(fs::path(folder) / kHTMLFileMapFileName);
    if (!dictionary) {
        return std::nullopt;
    }
    FileMap map;
    for (const auto& [key, value] : *dictionary) {
        // Values that are not strings are skipped, so one odd entry does not cost the whole map.
        if (const std::string* name = value.asString()) {
            map.emplace(key, *name);
        }
    }
    return map;
}

std::string CRUtilities::lowercaseFileName(std::string_view name) { return base::foldedString(name, true, false); }

std::string CRUtilities::escapeXmlString(std::string_view text) {
    std::string result(text);
    // The ampersand has to go first. Replaced later, it would hit the entities made by the other
    // lines, and "<" would end as "&amp;lt;" instead of "&lt;".
    replaceAll(result, "&", "&amp;");
    replaceAll(result, "\"", "&quot;");
    replaceAll(result, "'", "&#x27;");
    replaceAll(result, "-", "&#x96;");
    replaceAll(result, ">", "&gt;");
    replaceAll(result, "<", "&lt;");
    return result;
}

std::string CRUtilities::unescapeXmlString(std::string_view text) {
    std::string result(text);
    replaceAll(result, "&amp;", "&");
    replaceAll(result, "&quot;", "\"");
    replaceAll(result, "&#x27;", "'");
    replaceAll(result, "&#39;", "'");
    replaceAll(result, "&#x92;", "'");
    replaceAll(result, "&#x96;", "-");
    replaceAll(result, "&gt;", ">");
    replaceAll(result, "&lt;", "<");
    replaceAll(result, "%3D&", "=&");
    return result;
}

std::string CRUtilities::escapeJsonString(std::string_view text) {
    std::string result(text);
    replaceAll(result, "\"", "\\\"");
    replaceAll(result, "\n", "\\n");
    // Runs after line feeds are escaped, so a CR LF pair leaves just the escaped line feed. A lone
    // carriage return vanishes and joins the text on both sides.
    replaceAll(result, "\r", "");
    return result;
}

std::string CRUtilities::base64FromString(std::string_view text) { return base::Base64::encode(text); }

// None covers both text that is not Base64 and bytes that are not valid UTF-8, so binary content
// never comes back as a string.
std::optional<std::string> CRUtilities::decodeBase64String(std::string_view base64) {
    auto data = base::Base64::decode(base64);
    if (!data) {
        return std::nullopt;
    }
    std::string text = base::stringFromData(*data);
    if (!base::TextEncoding::isValidUtf8(text)) {
        return std::nullopt;
    }
    return text;
}

std::string CRUtilities::humanReadableSize(std::int64_t bytes) {
    static const char* const kUnits[] = {"Byte", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    // Divides until the value is below 1024: 1536 becomes 1.5 after one step, giving "KB". fabs
    // lets negative sizes scale as well. A 64-bit count reaches 8 "EB" at most, and the bound on
    // `unit` keeps the index inside the table regardless.
    while (std::fabs(value) >= 1024.0 && unit + 1 < std::size(kUnits)) {
        value /= 1024.0;
        ++unit;
    }
    return base::NumberFormatter::formatDecimal(value, 1, base::Locale::current()) + " " + kUnits[unit];
}

int CRUtilities::compareVersionToVersion(std::string_view first, std::string_view second) {
    return CRVersionComparison().compareVersionToVersion(first, second);
}

bool CRUtilities::shouldDownloadMenuXMLForLastDownloadDateSyncTimeInterval(std::optional<base::Date> lastDownload,
                                                                           double intervalMinutes, base::Date now) {
    if (!lastDownload) {
        return true;
    }
    // The limit is inclusive: with 60 minutes, a download exactly 3600 seconds old is due and one
    // 3599 seconds old is not. A last download later than `now` is not due for a positive
    // interval.
    return *lastDownload <= now.addingTimeInterval(-intervalMinutes * 60.0);
}

std::string CRUtilities::generatedDeviceName(const CRPreferences& preferences) {
    std::string identifier = preferences.deviceId();
    // The first 8 characters, never cutting one in two.
    std::size_t characters = 0;
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted. The ninth
    // character's first byte marks the cut: "ABCDEF12-34" is cut at index 8 and gives "ABCDEF12".
    // An identifier of eight characters or fewer stays whole.
    for (std::size_t i = 0; i < identifier.size(); ++i) {
        if ((static_cast<unsigned char>(identifier[i]) & 0xC0) != 0x80 && ++characters > 8) {
            identifier.resize(i);
            break;
        }
    }
    std::string name;
    // An empty name counts as no name, so the choice moves on to the next source instead of giving
    // " (ABCDEF12)".
    if (auto signedIn = preferences.signedInUser(); signedIn && !signedIn->empty()) {
        name = *signedIn;
    } else if (auto user = preferences.user(); user && !user->empty()) {
        name = *user;
    } else {
        name = preferences.deviceName();
    }
    return name + " (" + identifier + ")";
}

std::string CRUtilities::checkProfileExpirationDate(const CRContainerPaths& paths) {
    auto path = paths.pathForResource("embedded", "mobileprovision");
    if (!path) {
        return {};
    }
    auto data = FileManager::readFile(*path);
    if (!data) {
        return {};
    }
    // The profile's bytes read as text, split at white space and line ends.
    const std::string text = base::stringFromData(*data);
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    // Set once the key has been seen. Dates before it belong to other keys and are passed over;
    // the first part with "<date>" after it is the answer.
    bool afterKey = false;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && isSpace(text[at])) {
            ++at;
        }
        std::size_t end = at;
        while (end < text.size() && !isSpace(text[end])) {
            ++end;
        }
        std::string_view part(text.data() + at, end - at);
        at = end;
        // Only white space at the very end of the text leaves an empty part, and the loop
        // condition then ends the scan.
        if (part.empty()) {
            continue;
        }
        if (!afterKey) {
            // The key must stand alone between white space to match. For
            // "<key>ExpirationDate</key> <date>D</date>" the first part sets the flag and the
            // second gives "D" once its tags are removed.
            afterKey = part == "<key>ExpirationDate</key>";
        } else if (part.find("<date>") != std::string_view::npos) {
            std::string answer(part);
            replaceAll(answer, "<date>", "");
            replaceAll(answer, "</date>", "");
            return answer;
        }
    }
    return {};
}

} // namespace corvane
