/*
 * Gives the title of a view mode, taking the operator's wording for the confirmation views where a
 * non-empty dictionary is present.
 */
#include "documents/screens/CRViewsMenuItem.h"

#include "base/Localization.h"
#include "core/services/CRPreferences.h"

namespace corvane {

// The mode is the index into kKeys, so the table must keep the order of CRDocumentViewMode; 12 and
// above give "Unknown".
std::string CRViewsMenuItem::titleForViewMode(std::uint64_t mode, const CRPreferences& preferences) {
    static const char* const kKeys[] = {"folder view",        "all documents",         "newest documents",
                                        "expired documents",  "future documents",      "Confirmation",
                                        "pending confirmations", "confirmed documents", "missing documents",
                                        "favorites view",     "non-searchable documents", "recent downloads"};
    if (mode >= std::size(kKeys)) return "Unknown";
    if (mode >= 5 && mode <= 7) {
        auto custom = preferences.confirmationTextDictionary();
        if (custom && !custom->empty()) {
            static const char* const kCustomKeys[] = {"viewTitleConfirmation", "viewTitleConfirmationOutbox",
                                                      "viewTitleConfirmed"};
            // Mode 6 gives index 1, "viewTitleConfirmationOutbox". A non-empty dictionary replaces
            // the built-in titles entirely: an absent or non-text entry gives an empty title, not
            // the default.
            auto entry = custom->find(kCustomKeys[mode - 5]);
            if (entry == custom->end()) return {};
            const auto* text = entry->second.asString();
            return text ? base::localized(*text) : std::string();
        }
    }
    return base::localized(kKeys[mode]);
}

} // namespace corvane
