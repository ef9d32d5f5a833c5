#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Date.h"
#include "base/Result.h"
#include "base/XMLElement.h"
#include "briefings/model/BriefingPackage.h"
#include "briefings/model/BriefingState.h"
#include "core/services/CREntityNames.h"
#include "core/services/DatastoreModel.h"
#include "store/ManagedObject.h"

namespace store { class ManagedObjectContext; }

namespace corvane {

class ArincDocument;
class ArincEFF;
class BriefingDefinition;
class BriefingDescription;
class BriefingDocument;
class BriefingSection;
class CRContainerPaths;

// One version of a briefing. Its state: BriefingState.h.
class Briefing : public store::ManagedObject {
public:
    static constexpr const char* kEntityName = CREntityNames::kBriefing;

    STORE_ATTRIBUTE(std::string, crID, setCrID)
    STORE_ATTRIBUTE(std::string, guid, setGuid)
    STORE_ATTRIBUTE(std::string, displayName, setDisplayName)
    STORE_ATTRIBUTE(std::string, flightID, setFlightID)
    STORE_ATTRIBUTE(base::Date, scheduledTimeOfDeparture, setScheduledTimeOfDeparture)
    STORE_ATTRIBUTE(base::Date, creationDate, setCreationDate)
    STORE_ATTRIBUTE(base::Date, modificationDate, setModificationDate)
    STORE_ATTRIBUTE(std::string, serverPath, setServerPath)
    STORE_ATTRIBUTE(std::int64_t, packageSize, setPackageSize)
    STORE_ATTRIBUTE(std::string, packageHash, setPackageHash)
    STORE_ATTRIBUTE(base::Date, updateDate_, setUpdateDate_)
    STORE_ATTRIBUTE(bool, isActive_, setIsActive_)
    STORE_ATTRIBUTE(std::int64_t, downloadedBytes_, setDownloadedBytes_)
    STORE_ATTRIBUTE(std::string, localURL_, setLocalURL_)
    CORVANE_TO_MANY(BriefingSection, sections)
    CORVANE_TO_ONE(ArincEFF, arincEFF, setArincEFF)
    // The state; Unknown when none is stored or the stored text is none of
    // the states.
    BriefingState state() const { return briefingStateFromText(stateText()); }
    // Assigns the state as it is, without stamping its change date (most
    // changes go through changeBriefingState). Never Unknown.
    void setState(BriefingState state);
    // The stored text of the state, unchanged: for handing a version's state
    // on to another record, and for the files and logs that carry it.
    std::optional<std::string> stateText() const { return get<std::string>("state"); }
    void setStateText(std::optional<std::string> text) { set("state", store::Value(std::move(text))); }
    CORVANE_TO_ONE(BriefingDescription, briefingDescription, setBriefingDescription)
    STORE_ATTRIBUTE(std::string, receivedFrom_, setReceivedFrom_)
    STORE_ATTRIBUTE(std::string, origin_, setOrigin_)
    CORVANE_TO_ONE(BriefingDefinition, briefingDefinition, setBriefingDefinition)
    STORE_ATTRIBUTE(std::string, briefingDefinitionId, setBriefingDefinitionId)
    STORE_ATTRIBUTE(std::string, revision, setRevision)
    STORE_ATTRIBUTE(std::string, comment, setComment)
    STORE_ATTRIBUTE(base::Date, stateChangeDate, setStateChangeDate)
    STORE_ATTRIBUTE(bool, isUUpdate, setIsUUpdate)
    CORVANE_TO_ONE(Briefing, mergedBriefing, setMergedBriefing)
    CORVANE_TO_MANY(Briefing, mergedFromBriefings)
    STORE_ATTRIBUTE(std::string, serverStatus, setServerStatus)
    STORE_ATTRIBUTE(base::Date, releasedOn, setReleasedOn)
    STORE_ATTRIBUTE(std::string, dittoID, setDittoID)
    STORE_ATTRIBUTE(std::string, stateChangedByUser, setStateChangedByUser)
    STORE_ATTRIBUTE(base::Date, downloadConfirmed, setDownloadConfirmed)
    STORE_ATTRIBUTE(bool, dittoOutOfSync, setDittoOutOfSync)
    STORE_ATTRIBUTE(bool, isTraining, setIsTraining)

    // localURL_ is non-empty.
    bool isDownloaded() const;
    // packageSize > 0 and fewer bytes than that downloaded.
    bool isDownloading() const;
    // Both the package and its ARINC records are there.
    bool canBeOpened() const;
    // The union of the documents of all sections.
    std::vector<BriefingDocument*> allBriefingDocuments() const;

    static constexpr const char* kOriginService = "service";
    static constexpr const char* kOriginDevice = "device";
    static constexpr const char* kOriginImport = "import";
    static constexpr const char* kStateFileName = "BriefingState.xml";

    static Briefing* insertNewObjectInContext(store::ManagedObjectContext& context);
    // A new record filled from a "Briefing" element (server list or state file).
    static Briefing* insertNewObjectWithXMLElementInContext(const base::XMLElement& element,
                                                            store::ManagedObjectContext& context);
    // The one briefing in state Active; none when there is none or more than one.
    static Briefing* activeBriefingInContext(store::ManagedObjectContext& context);

    // Reads the children of a "Briefing" element; an absent child clears
    // its attribute. Then links the definition named by it.
    bool readFromXMLElement(const base::XMLElement& element);
    void readAttributesFromXMLElement(const base::XMLElement& element);
    // Metadata of a package read without any: from the ARINC records.
    bool readAttributesFromEFF();
    void assignBriefingDefinitionFromID();
    std::vector<BriefingDefinition*> briefingDefinitionsWithID(const std::string& serverPath) const;

    // Every change of state made on the device goes through here: stamps
    // stateChangeDate when the state differs and keeps the description's
    // sort order in step when this is its current version. Nothing is saved.
    void changeBriefingState(BriefingState newState);
    bool activate();
    bool finalize(const CRContainerPaths& paths);
    // serverPath's name with the 12-digit timestamp after its type letter
    // replaced by now (UTC); none when the name is too short to hold one.
    std::optional<std::string> serverPathWithNowTimestamp() const;
    void changeServerPath();

    // "displayName/flightID/yyMMdd HHmm" of the STD in UTC.
    std::string documentTitle() const;
    // The title as the crew reads it on screen: the route, the flight and
    // its departure in the app's date format ("ZRH - CDG · XY1011 ·
    // 2026-03-12 17:55"). documentTitle stays the one that names files.
    std::string displayTitle() const;
    // Sections and documents have real values for these; a briefing has markers.
    std::string briefingFolder() const { return "####briefingFolder"; }
    std::string documentFile() const { return "####documentFile"; }
    std::string documentType() const { return "####documentType"; }
    std::string viewerType() const { return "####viewerType"; }
    std::string topicName() const { return "####topicName"; }

    // ---- the package on the device ----
    // packageHash when it can name a file: one plain name of letters, digits
    // and "-" (a server's MD5 hex or a merged version's UUID); none otherwise.
    std::optional<std::string> safePackageHash() const;
    std::optional<std::string> localPath(const CRContainerPaths& paths) const;
    std::optional<std::string> workingFolderPath(const CRContainerPaths& paths) const;
    std::optional<std::string> effWorkingFolderPath(const CRContainerPaths& paths) const;
    std::optional<std::string> temporaryFolderPath(const CRContainerPaths& paths) const;

    // The "Briefing" element of the state file and the hand-over.
    std::string generateBriefingXml() const;
    // Writes the state file into the eff and temporary folders when the EFF
    // lists it as a document.
    bool saveBriefingState(const CRContainerPaths& paths) const;
    bool persistEFFIntoWorkingFolder(const CRContainerPaths& paths) const;
    bool persistEFFIntoTempFolder(const CRContainerPaths& paths) const;
    // Packs the eff folder as it is; stops at the first step that fails.
    base::Result<void> packEFFBriefingToPath(const CRContainerPaths& paths, const std::string& target) const;
    base::Result<void> compressWorkingFolderAtPath(const CRContainerPaths& paths, const std::string& target);
    // Expands and verifies the stored package, then reads its eff.xml.
    base::Result<void> expandArchiveWithError(const CRContainerPaths& paths,
                                              const BriefingPackage::ExpandLimits& limits = {});
    bool expandArchive(const CRContainerPaths& paths);
    bool readEFFDataAtPath(const std::string& effFolder);
    std::optional<std::string> compressWorkingFolderSimple(const CRContainerPaths& paths) const;
    bool removeArchive(const CRContainerPaths& paths);
    void removeWorkingFolder(const CRContainerPaths& paths) const;
    void removeTemporaryFolder(const CRContainerPaths& paths) const;

    // ---- the crew's marks in the package, and the sections ----
    static constexpr const char* kCommentMimeType = "text/xml";
    // Writes the section files and the comment files of file sections into
    // the eff folder and lists them in the EFF.
    void saveNotes(const CRContainerPaths& paths);
    // Reads the marks of every document back from the eff folder.
    void readNotes(const CRContainerPaths& paths);
    bool createNoteXmlAtPathWithBriefingDocument(const std::string& path, const BriefingDocument& document) const;
    void readNoteFileAtPathForBriefingDocument(const std::string& path, BriefingDocument& document);
    void readFrameFileAtPathForBriefingDocument(const std::string& path, BriefingDocument& document);
    // "CRComment_<section id>_<file without extension>.xml"; none without a
    // mapping section or ARINC document.
    static std::optional<std::string> noteFileForBriefingDocument(const BriefingDocument& document);
    static bool noteFileExistsForArincDocument(const std::string& file, const ArincDocument& document);
    // Adds a document to the EFF under the root's sub-folder and topic of
    // those names; true when the EFF changed and was written.
    bool generateEFFEntryWithFileTopicTitleSubfolder(const CRContainerPaths& paths, const std::string& file,
                                                     const std::string& topic, const std::string& title,
                                                     const std::string& subfolder);
    bool createCorvaneTopic(const CRContainerPaths& paths);
    void copyArincFilesToWorkingFolder(const CRContainerPaths& paths);
    void generateSectionsWithBriefingDefinition(BriefingDefinition* definition);
    void resetSections();

    // From the second-generation metadata object (JSON text). False, and
    // nothing changed, when it is no object or its file hash is no hash.
    bool updateBriefingWithDictionary(const std::string& json);

    void prepareForDeletion() override;
};

} // namespace corvane
