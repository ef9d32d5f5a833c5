#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Date.h"
#include "core/CREntityNames.h"
#include "core/DatastoreModel.h"
#include "store/ManagedObject.h"

namespace corvane {

class ArincEFF;
class BriefingDefinition;
class BriefingDescription;
class BriefingDocument;
class BriefingSection;

// One version of a briefing. `state` is "0" to "7" (see kState*).
class Briefing : public store::ManagedObject {
public:
    static constexpr const char* kEntityName = CREntityNames::kBriefing;

    static constexpr const char* kStateInformational = "0";
    static constexpr const char* kStateReady = "1";
    static constexpr const char* kStateActive = "2";
    static constexpr const char* kStateActiveCopy = "3";
    static constexpr const char* kStateFailoverCopy = "4";
    static constexpr const char* kStateFinalized = "5";
    static constexpr const char* kStateClosedCopy = "6";
    static constexpr const char* kStateArchived = "7";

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
    STORE_ATTRIBUTE(std::string, state, setState)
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
};

} // namespace corvane
