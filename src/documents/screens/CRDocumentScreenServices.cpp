/*
 * Copies the marking preferences into a settings value, which keeps its defaults when there are no
 * preferences.
 */
#include "documents/screens/CRDocumentScreenServices.h"

#include "core/services/CRPreferences.h"

namespace corvane {

CRDocumentMarkSettings CRDocumentScreenServices::markSettings() const {
    CRDocumentMarkSettings settings;
    if (!preferences) return settings;
    settings.markReadWhenOpened = preferences->markReadWhenOpened();
    settings.markNewOnRevisionChange = preferences->markNewOnRevisionChange();
    // An unset day count leaves the default in place, whereas a stored 0 is copied.
    if (auto days = preferences->markModifiedDays()) settings.markModifiedDays = double(*days);
    if (auto days = preferences->markDownloadedDays()) settings.markDownloadedDays = double(*days);
    settings.memoFolderName = preferences->memoFolderName();
    return settings;
}

} // namespace corvane
