#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Date.h"
#include "base/Result.h"
#include "core/services/CREntityNames.h"
#include "core/services/DatastoreModel.h"
#include "store/ManagedObject.h"

namespace corvane {

class ArincDocument;
class Briefing;
class CRContainerPaths;
class CRLogger;
class CRPreferences;

// The briefing as the list shows it: all versions of one crID and the
// current one.
class BriefingDescription : public store::ManagedObject {
public:
    static constexpr const char* kEntityName = CREntityNames::kBriefingDescription;

    STORE_ATTRIBUTE(std::string, crID, setCrID)
    STORE_ATTRIBUTE(std::int32_t, sortOrder, setSortOrder)
    STORE_ATTRIBUTE(bool, isHidden, setIsHidden)
    STORE_ATTRIBUTE(bool, isMaster, setIsMaster)
    STORE_ATTRIBUTE(bool, ofpWarningShown, setOfpWarningShown)
    STORE_ATTRIBUTE(std::string, masterUser, setMasterUser)
    STORE_ATTRIBUTE(base::Date, updatedDate, setUpdatedDate)
    CORVANE_TO_MANY(Briefing, briefings)
    CORVANE_TO_ONE(Briefing, currentBriefing, setCurrentBriefing)

    // The new version becomes current: it takes over the state of the
    // version that was current, which becomes archived ("7"). Neither
    // stateChangeDate nor sortOrder changes here.
    void assignCurrentBriefing(Briefing* briefing);
    // The versions by modificationDate, ties by updateDate_ (absent first).
    std::vector<Briefing*> sortedBriefings() const;
    // Removes a version; a current one hands over to a successor (the
    // nearest full version before it, else the first full one after it,
    // else the one directly before it). The last version takes the
    // description with it.
    void deleteBriefing(Briefing* briefing);
    // The version's files and records of its package go; it can be fetched again.
    void resetBriefingPackage(const CRContainerPaths& paths, Briefing& briefing);
    bool isFinalizedOnServer() const;
    // A merged, device-made or imported version cannot be fetched again: it
    // goes, and the updates directly before it are reset. Any other version
    // is reset. Each reset is recorded in `log`.
    void resetBriefing(const CRContainerPaths& paths, Briefing& briefing, CRLogger& log);

    // ---- update packages ----
    // Merges every update into the full version before it, chains of updates
    // one after the other. `compareOFPVersion` is the setting
    // compareOFPVersionBeforeBriefingMerge.
    void applyUUpdates(const CRContainerPaths& paths, bool compareOFPVersion);
    // A new version: the full one packed as it is, with the update's
    // documents and files folded in; none when packing or expanding fails.
    Briefing* createMergedBriefingWithFUpdateUUpdate(const CRContainerPaths& paths, Briefing& full, Briefing& update);
    ArincDocument* mergeDocumentIntoBriefing(const ArincDocument& document, Briefing& merged);
    static void removeCommentDocumentForDocumentInBriefing(const CRContainerPaths& paths, ArincDocument& document,
                                                           const Briefing& briefing);
    // From the second-generation metadata (JSON text); false for no object.
    bool updateBriefingDescriptionWithDictionary(const std::string& json);
    bool containsImportedBriefings() const;

    // ---- carrying the crew's work over to a newer version ----
    static constexpr const char* kTransferTableName = "dataTransferTable.xml";
    // The entered values of the data files, then (only when all of them
    // moved) the notes and favourites. A failure changes nothing: every data
    // file is staged before any is replaced.
    base::Result<void> transferDataFromBriefingToBriefing(const CRContainerPaths& paths, Briefing& source,
                                                          Briefing& target);
    void transferNotesAndFavoritesFromBriefingToBriefing(Briefing& source, Briefing& target);
    base::Result<void> transferOFPDataFromBriefingToBriefing(const CRContainerPaths& paths, Briefing& source,
                                                             Briefing& target);
    // Each XPath's value in the source file is written into the target file
    // (adding the missing element when its parent is there); the target is
    // replaced atomically. An error when either file does not parse or the
    // write fails.
    static base::Result<void> writeXPathArrayToDataFileFromFile(const std::vector<std::string>& xpaths,
                                                                const std::string& targetFile,
                                                                const std::string& sourceFile);
    // The same, answering the target's new text without writing it.
    static base::Result<std::string> dataFileWithXPathArrayFromFile(const std::vector<std::string>& xpaths,
                                                                    const std::string& targetFile,
                                                                    const std::string& sourceFile);
};

} // namespace corvane
