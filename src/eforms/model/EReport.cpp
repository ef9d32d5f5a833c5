/*
 * Fills eForm records from either form list, derives their file locations and keeps the files on
 * disk in step with the record. A report can have a definition archive named by its hash, a filled
 * archive named by its crUIID, and a working folder also named by crUIID. Saving unpacks the
 * definition archive into the working folder if that folder is missing, zips the folder into the
 * filled archive and then stores the new hash and size. Deleting the record removes the working
 * folder and both archives. The path methods return none for an unusable name, and their callers
 * must handle that.
 */
#include "eforms/model/EReport.h"

#include <filesystem>

#include "base/FileUtils.h"
#include "base/XMLElement.h"
#include "core/services/CRDateFormatter.h"
#include "core/services/CRResourceHelper.h"
#include "core/services/CRStoreFolders.h"
#include "eforms/model/CRFormsHelper.h"
#include "log/Log.h"
#include "store/ManagedObjectContext.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// The text of the first child element of that name; none without one.
std::optional<std::string> firstChildText(const base::XMLElement& element, const char* name) {
    // Looks at direct children only and stops at the first match, so later duplicates are ignored.
    for (const auto& child : element.children())
        if (child.localName() == name) return child.stringValue();
    return std::nullopt;
}

bool isFile(const std::optional<std::string>& path) {
    std::error_code ec;
    return path && fs::is_regular_file(*path, ec);
}

} // namespace

EReport* EReport::insertNewObjectInContext(store::ManagedObjectContext& context) {
    return context.insertNewObject<EReport>(kEntityName);
}

EReport* EReport::existingObjectWithIDInContext(const store::ObjectID& id, store::ManagedObjectContext& context) {
    auto object = context.existingObjectWithID(id);
    // A failed look-up and an object of another class both give null.
    return object.ok() ? dynamic_cast<EReport*>(*object) : nullptr;
}

EReport* EReport::insertNewObjectWithXMLElementInContext(const base::XMLElement& element,
                                                         store::ManagedObjectContext& context) {
    auto* report = insertNewObjectInContext(context);
    if (report) report->updateEntityWithXMLElement(element);
    return report;
}

bool EReport::updateEntityWithXMLElement(const base::XMLElement& element) {
    // The list carries no relationships to read.
    return readAttributesFromXMLElement(element);
}

// Also resets an existing record: a missing child clears the attribute it feeds, the state returns
// to template, and scroll position and transferred bytes go back to zero.
bool EReport::readAttributesFromXMLElement(const base::XMLElement& element) {
    setGuid(firstChildText(element, "GUID"));
    setDisplayName(firstChildText(element, "Name"));
    setServerPath(firstChildText(element, "FileServerPath"));
    setFileHash(firstChildText(element, "FileHash"));
    setState(std::string(kStateDefinition));
    setVerticalScrollPosition_(0.0);
    setTransferredBytes_(0);
    setUpdateDate_(base::Date::now());
    return true;
}

void EReport::updateEReportWithDictionary(const EFormMetadata& m) {
    setGuid(m.id);
    setDisplayName(m.displayName);
    setFileHash(m.fileHash);
    setFileGuid(m.fileGuid);
    setServerPath(m.sourceFileName);
    setFileSize(m.fileSize);
    // A missing creation date clears submittedDate instead of keeping the earlier one.
    setSubmittedDate(m.createdAt ? CRDateFormatter::createDateFromString(*m.createdAt) : std::nullopt);
    setLastVersionId(m.lastVersionId);
    setState(std::string(kStateDefinition));
    // None here, whereas the XML reader stores 0.0, so code reading the scroll position must
    // accept both.
    setVerticalScrollPosition_(std::nullopt);
    setTransferredBytes_(0);
    setUpdateDate_(base::Date::now());
}

std::optional<std::string> EReport::plainLastComponent(std::string_view name) {
    // Both separators count: "forms\a/b.xml" gives "b.xml", while "forms/" leaves an empty name
    // and gives none.
    const auto slash = name.find_last_of("/\\");
    std::string last(slash == std::string_view::npos ? name : name.substr(slash + 1));
    // NULs go before the checks below, so a ".." with a NUL between its dots is still rejected.
    std::erase(last, '\0');
    if (last.empty() || last == "." || last == "..") return std::nullopt;
    return last;
}

std::optional<std::string> EReport::localURL_(const CRContainerPaths& paths) const {
    auto hash = fileHash();
    // The hash becomes part of a path, so its form is checked before it is joined to the folder.
    if (!hash || !base::FileUtils::isHexHash(*hash)) {
        return std::nullopt;
    }
    return (fs::path(paths.corvaneEReportsFolderPath()) / (*hash + ".zip")).string();
}

std::optional<std::string> EReport::zipFilePath(const CRContainerPaths& paths) const {
    auto id = crUIID();
    if (!id || !base::FileUtils::isPlainFileName(*id)) {
        return std::nullopt;
    }
    return (fs::path(paths.corvaneEReportsFolderPath()) / (*id + ".zip")).string();
}

std::optional<std::string> EReport::workingFolderPath(const CRContainerPaths& paths) const {
    auto id = crUIID();
    // removeWorkingFolder deletes this path recursively, so crUIID must pass as a single plain
    // name before it is joined.
    if (!id || !base::FileUtils::isPlainFileName(*id)) {
        return std::nullopt;
    }
    return (fs::path(paths.corvaneTmpEReportsFolderPath()) / *id).string();
}

std::optional<std::string> EReport::templateFilePath(const CRContainerPaths& paths) const {
    auto folder = workingFolderPath(paths);
    if (!folder) return std::nullopt;
    return (fs::path(*folder) / "template.xml").string();
}

bool EReport::isDownloaded(const CRContainerPaths& paths) const {
    return isFile(localURL_(paths)) || isFile(zipFilePath(paths));
}

std::int64_t EReport::realFileSize(const CRContainerPaths& paths) const {
    // A stored size of 0 counts as unknown and falls through to the file on disk.
    if (auto size = fileSize(); size && *size != 0) return *size;
    auto path = localURL_(paths);
    std::error_code ec;
    if (!isFile(path)) return 0;
    auto size = fs::file_size(*path, ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

bool EReport::saveEReportZipArchive(const CRContainerPaths& paths, const std::string& cssThemes) {
    auto folder = workingFolderPath(paths);
    auto archive = zipFilePath(paths);
    std::error_code ec;
    // Unpacks only when no working folder exists, so edits in an existing one are not overwritten.
    // If unpacking fails, there is still no folder and the zip step below answers false.
    if (folder && !fs::exists(*folder, ec) && isFile(localURL_(paths))) {
        if (CRFormsHelper::expandZipFileToFolder(*localURL_(paths), *folder)) {
            CRResourceHelper::copyCorvaneJSHandlerToFolder(paths, *folder);
            CRResourceHelper::copyCorvaneJSToFolder(paths, *folder);
            if (!cssThemes.empty()) CRResourceHelper::generateCorvaneCSSInFolder(*folder, cssThemes);
        }
    }
    const bool zipped = folder && archive && CRFormsHelper::compressFolderToZipArchiveFile(*folder, *archive);
    std::uintmax_t size = 0;
    if (zipped) size = fs::file_size(*archive, ec);
    // ec is read only after file_size has set it, because zipped is tested first. An empty or
    // unmeasurable archive leaves the record's hash and size as they were.
    if (zipped && !ec && size != 0) {
        auto hash = CRFormsHelper::MD5HashFromFile(*archive);
        if (hash) {
            // From here localURL_ is built from the new hash, so unpacking the definition archive
            // has to come earlier.
            setFileHash(hash);
            setFileSize(static_cast<std::int64_t>(size));
            return true;
        }
    }
    LOG_ERROR("Error: Could not compress eReport %@ at path: %@", displayName().value_or(""), archive.value_or(""));
    // Also reached when the zip was written but its size or hash could not be taken. The answer is
    // then true, with fileHash and fileSize untouched.
    return zipped;
}

bool EReport::removeWorkingFolder(const CRContainerPaths& paths) {
    auto folder = workingFolderPath(paths);
    if (!folder) return true;
    std::error_code ec;
    if (!fs::exists(*folder, ec)) return false;
    fs::remove_all(*folder, ec);
    return !ec;
}

bool EReport::removeArchive(const CRContainerPaths& paths) {
    bool ok = true;
    std::error_code ec;
    // Tries both archives even if the first removal fails. A path that is none or has no file is
    // skipped and does not count as a failure.
    for (const auto& path : {localURL_(paths), zipFilePath(paths)}) {
        if (!path || !fs::exists(*path, ec)) continue;
        fs::remove(*path, ec);
        if (ec) ok = false;
    }
    return ok;
}

void EReport::prepareForDeletion() {
    BaseItem::prepareForDeletion();
    // The store deletes with nothing to hand: the folders are those of the
    // store the report lives in.
    const CRContainerPaths* paths = CRStoreFolders::of(*this);
    if (!paths) {
        LOG_ERROR("The store has no folders: the files of eReport %@ stay", guid().value_or(""));
        return;
    }
    // Both calls build their paths from crUIID and fileHash, so those must still be readable here.
    // Their results are ignored, so a file that cannot be removed does not stop the deletion.
    removeWorkingFolder(*paths);
    removeArchive(*paths);
}

std::string EReport::indexMetadata() const {
    // An absent part becomes the literal "(null)": the name "Trip" without a remark gives "Trip
    // (null)".
    return displayName().value_or("(null)") + " " + userRemark().value_or("(null)");
}

} // namespace corvane
