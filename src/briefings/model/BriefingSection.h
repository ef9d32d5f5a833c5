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

class ArincMappingSection;
class Briefing;
class BriefingDocument;

// A section of a briefing version, built from a mapping section.
class BriefingSection : public store::ManagedObject {
public:
    static constexpr const char* kEntityName = CREntityNames::kBriefingSection;

    STORE_ATTRIBUTE(std::string, searchResult, setSearchResult)
    STORE_ATTRIBUTE(double, verticalScrollPosition, setVerticalScrollPosition)
    STORE_ATTRIBUTE(std::int32_t, openedPage, setOpenedPage)
    CORVANE_TO_ONE(Briefing, briefing, setBriefing)
    CORVANE_TO_ONE(ArincMappingSection, mappingSection, setMappingSection)
    CORVANE_TO_MANY(BriefingDocument, documents)
};

} // namespace corvane
