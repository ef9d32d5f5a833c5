#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Date.h"
#include "core/services/CREntityNames.h"
#include "core/services/DatastoreModel.h"
#include "documents/model/BaseItem.h"

namespace base {
class XMLElement;
}

namespace store {
class ManagedObjectContext;
class ObjectID;
}

namespace corvane {

class CRContainerPaths;

// One eForm of the second-generation eForms list, as the synchroniser read
// it; a member the list lacked stays none.
struct EFormMetadata {
    std::optional<std::string> id, displayName, fileHash, fileGuid, sourceFileName, createdAt, lastVersionId;
    std::optional<std::int64_t> fileSize;
};

// An eForm definition (template) or a form filled from one.
class EReport : public BaseItem {
public:
    static constexpr const char* kEntityName = CREntityNames::kEReport;

    static constexpr const char* kStateDefinition = "0 definition";
    static constexpr const char* kStateSaved = "1 saved";
    static constexpr const char* kStateSubmitted = "2 submitted";
    static constexpr const char* kStateSent = "3 sent";
    static constexpr const char* kStateReceived = "4 received";
    static constexpr const char* kStateTrashed = "5 trashed";

    STORE_ATTRIBUTE(std::string, guid, setGuid)
    STORE_ATTRIBUTE(std::string, serverPath, setServerPath)
    STORE_ATTRIBUTE(std::string, state, setState)
    STORE_ATTRIBUTE(base::Date, submittedDate, setSubmittedDate)
    STORE_ATTRIBUTE(std::string, fileHash, setFileHash)
    STORE_ATTRIBUTE(std::string, fileGuid, setFileGuid)
    STORE_ATTRIBUTE(std::string, fileName, setFileName)
    STORE_ATTRIBUTE(std::int64_t, fileSize, setFileSize)
    STORE_ATTRIBUTE(std::string, lastVersionId, setLastVersionId)
    STORE_ATTRIBUTE(std::string, userRemark, setUserRemark)
    STORE_ATTRIBUTE(base::Date, updateDate_, setUpdateDate_)
    STORE_ATTRIBUTE(double, verticalScrollPosition_, setVerticalScrollPosition_)
    STORE_ATTRIBUTE(std::int64_t, transferredBytes_, setTransferredBytes_)
    STORE_ATTRIBUTE(bool, isIndexed, setIsIndexed)
    STORE_ATTRIBUTE(std::string, searchResult, setSearchResult)
    CORVANE_TO_ONE(EReport, parent, setParent)
    CORVANE_TO_MANY(EReport, children)

    static EReport* insertNewObjectInContext(store::ManagedObjectContext& context);
    // The eReport of that id in the context; none when it is gone or no eReport.
    static EReport* existingObjectWithIDInContext(const store::ObjectID& id, store::ManagedObjectContext& context);
    // A new template read from one "Definition" element of the classic list.
    static EReport* insertNewObjectWithXMLElementInContext(const base::XMLElement& element,
                                                           store::ManagedObjectContext& context);
    // Reads "GUID", "Name", "FileServerPath" and "FileHash" (first child of
    // each name; a missing one gives none) and makes the record a template.
    bool updateEntityWithXMLElement(const base::XMLElement& element);
    bool readAttributesFromXMLElement(const base::XMLElement& element);
    // The second-generation list's eForm; the record becomes a template.
    void updateEReportWithDictionary(const EFormMetadata& metadata);

    // A name from outside (a server path, a display name) as one plain file
    // name: its last path component, without NUL; none when that is empty,
    // "." or "..". What an archive, an upload or an export is named from.
    static std::optional<std::string> plainLastComponent(std::string_view name);

    // The definition archive stored under its hash: eReports folder /
    // fileHash + ".zip"; none when fileHash is not a 32-digit hex hash.
    std::optional<std::string> localURL_(const CRContainerPaths& paths) const;
    // The filled form's archive: eReports folder / crUIID + ".zip"; none
    // when crUIID is not a plain file name.
    std::optional<std::string> zipFilePath(const CRContainerPaths& paths) const;
    // Extracted folder / crUIID; none when crUIID is empty or not a plain name.
    std::optional<std::string> workingFolderPath(const CRContainerPaths& paths) const;
    // A file exists at localURL_ or, failing that, at zipFilePath.
    bool isDownloaded(const CRContainerPaths& paths) const;
    // Working folder / "template.xml".
    std::optional<std::string> templateFilePath(const CRContainerPaths& paths) const;
    // fileSize when not 0, else the size of the file at localURL_ (0 without one).
    std::int64_t realFileSize(const CRContainerPaths& paths) const;

    // Zips the working folder into zipFilePath (first unpacking the archive
    // at localURL_ when there is no working folder yet; the page scripts and
    // `cssThemes` as "corvane.css" are added then) and, when a non-empty
    // archive was written, sets fileHash (upper-case MD5) and fileSize. The
    // answer is whether the zip was written; the record is not saved here.
    bool saveEReportZipArchive(const CRContainerPaths& paths, const std::string& cssThemes = std::string());
    // True when there is no working-folder path or the folder was removed;
    // false when the removal failed, a missing folder included.
    bool removeWorkingFolder(const CRContainerPaths& paths);
    // Removes the files at localURL_ and zipFilePath; false when an existing
    // one could not be removed.
    bool removeArchive(const CRContainerPaths& paths);

    // The full-text index item: type "EReport", metadata "<name> <remark>".
    static constexpr const char* kIndexType = "EReport";
    std::string indexType() const { return kIndexType; }
    std::string indexMetadata() const;

protected:
    // Deleting a record always deletes its files.
    void prepareForDeletion() override;
};

} // namespace corvane
