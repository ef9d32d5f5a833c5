#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Date.h"
#include "core/services/CREntityNames.h"
#include "core/services/DatastoreModel.h"
#include "store/ManagedObject.h"

namespace store { class ManagedObjectContext; }

namespace corvane {

class ArincDocument;
class ArincM633Header;
class ArincM633SupplementaryHeader;
class ArincSubFolder;
class Briefing;

// The package's eff.xml as records: one per briefing version.
class ArincEFF : public store::ManagedObject {
public:
    static constexpr const char* kEntityName = CREntityNames::kArincEFF;

    STORE_ATTRIBUTE(bool, fullPackage, setFullPackage)
    STORE_ATTRIBUTE(base::Date, previousTimestamp, setPreviousTimestamp)
    STORE_ATTRIBUTE(std::string, state, setState)
    STORE_ATTRIBUTE(std::string, templateReference, setTemplateReference)
    CORVANE_TO_ONE(Briefing, briefing_, setBriefing_)
    CORVANE_TO_ONE(ArincM633Header, m633Header, setM633Header)
    CORVANE_TO_ONE(ArincM633SupplementaryHeader, m633SupplementaryHeader, setM633SupplementaryHeader)
    CORVANE_TO_ONE(ArincSubFolder, subFolder, setSubFolder)
    CORVANE_TO_MANY(ArincSubFolder, subFolders_)

    // Reads an eff.xml into new records of the context; none (and nothing
    // inserted) when the file cannot be read or parsed.
    static ArincEFF* arincEFFWithContentsOfURLInContext(const std::string& path, store::ManagedObjectContext& context);
    // Writes the records as eff.xml, replacing the file atomically.
    bool writeToURL(const std::string& path) const;
    // Every document of the folders below the root, sorted by `file`.
    std::vector<ArincDocument*> allArincDocuments() const;
};

} // namespace corvane
