/*
 * Describes a stored weblink: what it adds to BaseItem is declared as attributes, while the title,
 * displayName, is inherited.
 */
#pragma once

#include <optional>
#include <string>

#include "base/Date.h"
#include "core/services/CREntityNames.h"
#include "documents/model/BaseItem.h"

namespace corvane {

// A weblink. `state` is its category; "Sync Links" marks links delivered for
// opening after a synchronisation.
class LinkListItem : public BaseItem {
public:
    // The weblink import fetches and inserts links under this name.
    static constexpr const char* kEntityName = CREntityNames::kLinkListItem;
    // Compared with `state`, which the import copies unchanged from an entry's "category", so the
    // spelling and letter case must match.
    static constexpr const char* kStateSyncLinks = "Sync Links";

    // Readers can come back without a value, which is not the same as an empty text; callers test
    // them or supply a default.
    STORE_ATTRIBUTE(std::string, linkEntryID, setLinkEntryID)
    STORE_ATTRIBUTE(std::string, linkEntry, setLinkEntry)
    STORE_ATTRIBUTE(std::string, linkComment, setLinkComment)
    STORE_ATTRIBUTE(std::string, state, setState)
    STORE_ATTRIBUTE(std::string, openIn, setOpenIn)
    STORE_ATTRIBUTE(std::string, homeTabURL, setHomeTabURL)
    STORE_ATTRIBUTE(bool, autoLogon, setAutoLogon)
    STORE_ATTRIBUTE(bool, autoSynch, setAutoSynch)
    STORE_ATTRIBUTE(std::string, section, setSection)
    STORE_ATTRIBUTE(base::Date, installDate, setInstallDate)
    STORE_ATTRIBUTE(base::Date, expirationDate, setExpirationDate)
    STORE_ATTRIBUTE(bool, isIndexed, setIsIndexed)
    STORE_ATTRIBUTE(std::string, searchResult, setSearchResult)
};

} // namespace corvane
