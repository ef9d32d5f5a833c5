#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Date.h"
#include "base/XMLElement.h"
#include "core/services/CREntityNames.h"
#include "core/services/DatastoreModel.h"
#include "store/ManagedObject.h"

namespace store { class ManagedObjectContext; }

namespace corvane {

class ArincDocument;
class ArincMappingSection;
class BriefingDefinition;
class BriefingDocumentFavorite;
class BriefingSection;
class CRContainerPaths;

// One ARINC document shown in a briefing section.
class BriefingDocument : public store::ManagedObject {
public:
    static constexpr const char* kEntityName = CREntityNames::kBriefingDocument;

    STORE_ATTRIBUTE(std::string, crUIID, setCrUIID)
    STORE_ATTRIBUTE(base::Date, lastOpenDate, setLastOpenDate)
    STORE_ATTRIBUTE(base::Date, modifiedDate, setModifiedDate)
    STORE_ATTRIBUTE(bool, isDirty, setIsDirty)
    STORE_ATTRIBUTE(bool, isImportant, setIsImportant)
    STORE_ATTRIBUTE(bool, isFavorite, setIsFavorite)
    STORE_ATTRIBUTE(std::string, note, setNote)
    STORE_ATTRIBUTE(std::string, dittoID, setDittoID)
    CORVANE_TO_ONE(ArincDocument, arincDocument, setArincDocument)
    CORVANE_TO_ONE(BriefingSection, section, setSection)
    CORVANE_TO_ONE(BriefingDocumentFavorite, documentFavorite, setDocumentFavorite)
    CORVANE_TO_MANY(BriefingDocumentFavorite, briefingDocumentFavorites)

    // A new document with its whole-document favourite.
    static BriefingDocument* insertNewObjectInContext(store::ManagedObjectContext& context);
    static BriefingDocument* insertNewObjectWithArincDocumentInContext(ArincDocument* arincDocument,
                                                                      store::ManagedObjectContext& context);
    static BriefingDocument* briefingDocumentWithCrUIIDInContext(const std::string& crUIID,
                                                                store::ManagedObjectContext& context);

    // Appends the document's element (attributes only) to `parent`.
    base::XMLElement xmlElementWithName(base::XMLElement parent, const std::string& name) const;
    // The anchors by name, without the whole-document favourite.
    std::vector<BriefingDocumentFavorite*> favoriteAnchors() const;
    BriefingDocumentFavorite* favoriteByName(const std::string& name) const;
    ArincMappingSection* mappingSection() const;
    BriefingDefinition* briefingDefinition() const;
    std::optional<std::string> arincDocumentMimeType() const;
    // The eff folder of the section's briefing and the document's file in it.
    std::optional<std::string> arincEFFBaseURL(const CRContainerPaths& paths) const;
    std::optional<std::string> arincDocumentURL(const CRContainerPaths& paths) const;
    bool hasMappingSupportFiles() const { return false; }

    // ---- what the briefing screens treat alike for briefings, sections and documents ----
    std::string documentTitle() const;
    std::optional<std::string> briefingFolder(const CRContainerPaths& paths) const;
    std::optional<std::string> documentFile() const;
    std::optional<std::string> documentType() const;
    std::optional<std::string> viewerType() const;
    std::optional<std::string> topicName() const;

    // The folder the viewer of this document's type opens files from; none
    // when the viewer type is not one plain name (an empty one would make it
    // the whole extracted-briefings folder).
    std::optional<std::string> workingFolderPath(const CRContainerPaths& paths) const;
    // Copies D's file from its briefing's eff folder into `folder`; the
    // target path, none when D's file name is not a plain name.
    static std::optional<std::string> copyDocumentFileToWorkingFolder(const CRContainerPaths& paths,
                                                                      const BriefingDocument& document,
                                                                      const std::string& folder);
    // Hard links of every entry of the definition's working folder.
    static void linkBriefingDefinitionFilesToWorkingFolder(const CRContainerPaths& paths,
                                                           const BriefingDefinition* definition,
                                                           const std::string& folder);
    void createTempForViewer(const CRContainerPaths& paths);
    std::optional<std::string> createFileInWorkingFolder(const CRContainerPaths& paths, const std::string& folder);
    void removeTemp(const CRContainerPaths& paths);

protected:
    // A fresh UUID text as the local identifier.
    void awakeFromInsert() override;
};

} // namespace corvane
