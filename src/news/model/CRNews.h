/*
 * Gives typed access to a stored news item, adding to BaseItem its texts, validity dates, order
 * and versions.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Date.h"
#include "core/services/CREntityNames.h"
#include "core/services/DatastoreModel.h"
#include "documents/model/BaseItem.h"

namespace corvane {

class CRNewsVersion;

// A news item of the ticker.
class CRNews : public BaseItem {
public:
    static constexpr const char* kEntityName = CREntityNames::kCRNews;

    // Names and types here mirror the attributes declareNewsEntities adds, such as Int32 for
    // sortOrder and Date for validFrom; a change to one needs the other.
    STORE_ATTRIBUTE(std::string, newsEntryID, setNewsEntryID)
    STORE_ATTRIBUTE(std::string, title, setTitle)
    STORE_ATTRIBUTE(base::Date, createdAt, setCreatedAt)
    STORE_ATTRIBUTE(base::Date, validFrom, setValidFrom)
    STORE_ATTRIBUTE(base::Date, validTo, setValidTo)
    STORE_ATTRIBUTE(std::int32_t, sortOrder, setSortOrder)
    STORE_ATTRIBUTE(bool, isFixed, setIsFixed)
    STORE_ATTRIBUTE(std::string, content, setContent)
    CORVANE_TO_MANY(CRNewsVersion, newsVersion)
    CORVANE_TO_ONE(CRNewsVersion, lastVersion, setLastVersion)
};

} // namespace corvane
