#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Date.h"
#include "briefings/model/ArincBaseDocument.h"
#include "core/services/CREntityNames.h"
#include "core/services/DatastoreModel.h"

namespace corvane {

class ArincSubFolder;
class BriefingDocument;

// A document of a sub-folder of the package.
class ArincDocument : public ArincBaseDocument {
public:
    static constexpr const char* kEntityName = CREntityNames::kArincDocument;

    STORE_ATTRIBUTE(std::string, title, setTitle)
    STORE_ATTRIBUTE(std::string, application, setApplication)
    STORE_ATTRIBUTE(std::string, constraint, setConstraint)
    STORE_ATTRIBUTE(std::string, status, setStatus)
    STORE_ATTRIBUTE(std::string, changed, setChanged)
    STORE_ATTRIBUTE(std::string, authorProfile, setAuthorProfile)
    STORE_ATTRIBUTE(std::string, authorName, setAuthorName)
    STORE_ATTRIBUTE(std::string, displayModel, setDisplayModel)
    STORE_ATTRIBUTE(std::int32_t, priority, setPriority)
    STORE_ATTRIBUTE(bool, mandatory, setMandatory)
    STORE_ATTRIBUTE(bool, captainOnly, setCaptainOnly)
    STORE_ATTRIBUTE(bool, preliminary, setPreliminary)
    STORE_ATTRIBUTE(bool, transferPending, setTransferPending)
    STORE_ATTRIBUTE(base::Date, originalDateTime, setOriginalDateTime)
    STORE_ATTRIBUTE(base::Date, updateDateTime, setUpdateDateTime)
    STORE_ATTRIBUTE(base::Date, expectedUpdateAt, setExpectedUpdateAt)
    STORE_ATTRIBUTE(base::Date, timeToLive, setTimeToLive)
    STORE_ATTRIBUTE(base::Date, fileModificationDate_, setFileModificationDate_)
    STORE_ATTRIBUTE(base::Date, syncModificationDate, setSyncModificationDate)
    STORE_ATTRIBUTE(std::string, dittoID, setDittoID)
    CORVANE_TO_ONE(ArincSubFolder, subFolder, setSubFolder)
    CORVANE_TO_MANY(ArincBaseDocument, commentDocuments)
    CORVANE_TO_MANY(BriefingDocument, briefingDocuments)

    // The top-most sub-folder above subFolder; none without a sub-folder.
    ArincSubFolder* rootFolder() const;

    // Adds a comment document for the file unless one with that id exists.
    void insertCommentDocumentForFileWithIDMimeType(const std::string& file, const std::string& fileId,
                                                    const std::string& mimeType);
    ArincBaseDocument* documentForFileId(const std::string& fileId) const;
    // All fields of the other document and a copy of its topic; parameters,
    // signatures and comment documents are not copied.
    void copyDataFromArincDocument(const ArincDocument& other);
    // The fields an update package brings; id, type, title, topic and the
    // mirror fields stay.
    void copyDataFromUPackageArincDocument(const ArincDocument& other);
};

} // namespace corvane
