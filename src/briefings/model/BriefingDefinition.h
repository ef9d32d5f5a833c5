#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Date.h"
#include "base/Result.h"
#include "base/XMLElement.h"
#include "core/services/CREntityNames.h"
#include "core/services/DatastoreModel.h"
#include "store/ManagedObject.h"

namespace store { class ManagedObjectContext; }

namespace corvane {

class ArincMappingGroup;
class Briefing;
class BriefingSection;
class CRContainerPaths;

// A briefing definition: the package whose mapping builds the sections.
class BriefingDefinition : public store::ManagedObject {
public:
    static constexpr const char* kEntityName = CREntityNames::kBriefingDefinition;

    STORE_ATTRIBUTE(std::string, crID, setCrID)
    STORE_ATTRIBUTE(std::string, versionGuid, setVersionGuid)
    STORE_ATTRIBUTE(std::string, displayName, setDisplayName)
    STORE_ATTRIBUTE(base::Date, creationDate, setCreationDate)
    STORE_ATTRIBUTE(base::Date, modificationDate, setModificationDate)
    STORE_ATTRIBUTE(std::string, serverPath, setServerPath)
    STORE_ATTRIBUTE(std::string, packageHash, setPackageHash)
    STORE_ATTRIBUTE(std::int64_t, packageSize, setPackageSize)
    STORE_ATTRIBUTE(std::int64_t, downloadedBytes_, setDownloadedBytes_)
    STORE_ATTRIBUTE(std::string, localURL_, setLocalURL_)
    STORE_ATTRIBUTE(base::Date, updateDate_, setUpdateDate_)
    STORE_ATTRIBUTE(bool, isHidden, setIsHidden)
    STORE_ATTRIBUTE(bool, isActive_, setIsActive_)
    STORE_ATTRIBUTE(std::string, dittoID, setDittoID)
    CORVANE_TO_MANY(ArincMappingGroup, mappingGroups)
    CORVANE_TO_MANY(Briefing, briefings)

    static constexpr const char* kMappingFileName = "mapping.xml";

    static BriefingDefinition* insertNewObjectInContext(store::ManagedObjectContext& context);
    // A new definition filled from an element of the classic briefing list.
    static BriefingDefinition* insertNewObjectWithXMLElementInContext(const base::XMLElement& element,
                                                                      store::ManagedObjectContext& context);

    // An absent child element clears its attribute.
    bool readAttributesFromXMLElement(const base::XMLElement& element);
    bool readFromXMLElement(const base::XMLElement& element) { return readAttributesFromXMLElement(element); }
    // From the second-generation definition and version objects (JSON text).
    // A date that is null or no date text leaves its attribute; a text key
    // that holds null or no text clears it. False when the text is not a
    // JSON object.
    bool updateBriefingDefinitionWithDictionary(const std::string& json);
    bool updateBriefingDefinitionVersionWithDictionary(const std::string& json);

    // packageHash when it can name a file (a plain name of letters, digits
    // and "-"); none otherwise.
    std::optional<std::string> safePackageHash() const;
    std::optional<std::string> localPath(const CRContainerPaths& paths) const;
    std::optional<std::string> workingFolderPath(const CRContainerPaths& paths) const;
    std::optional<std::string> mappingFilePath(const CRContainerPaths& paths) const;
    bool isExpanded(const CRContainerPaths& paths) const;

    // Unpacks the package (every entry checked, staged, then moved into
    // place) and reads its mapping.
    bool expandArchive(const CRContainerPaths& paths);
    // Answers the failure as an error too (the Boolean stays the result).
    base::Result<void> expandArchiveWithError(const CRContainerPaths& paths);
    bool unzipArchive(const CRContainerPaths& paths);
    // Reads the mapping into new groups of this definition. Only the sections
    // built from this definition's earlier mapping are deleted: other
    // definitions' briefings keep theirs, and so do the crew's notes and
    // favourites, which live in the packages' comment and section files.
    void readArchiveContent(const CRContainerPaths& paths);

    // Every section of the store.
    std::vector<BriefingSection*> briefingSections() const;
    // The sections built from this definition's mapping.
    std::vector<BriefingSection*> sectionsOfThisDefinition() const;
    void updateMappingSectionsForExisitngBriefingSections();

    bool removeArchive(const CRContainerPaths& paths);
    bool removeWorkingFolder(const CRContainerPaths& paths);
    void removeMappingGroups(const std::vector<ArincMappingGroup*>& groups);
    void reset(const CRContainerPaths& paths);

    void prepareForDeletion() override;
};

} // namespace corvane
