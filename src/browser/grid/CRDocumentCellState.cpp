/*
 * Gathers a document's flags, its last version and its favourite record into one plain value that
 * tiles and rows can draw and compare. Optional values that are unset become false or zero.
 */
#include "browser/grid/CRDocumentCellState.h"

#include "core/services/CRPreferences.h"
#include "documents/model/DocumentVersion.h"
#include "documents/model/Favorite.h"

namespace corvane {

CRDocumentMarkSettings CRDocumentCellState::markSettings(const CRPreferences& preferences) {
    CRDocumentMarkSettings settings;
    settings.markReadWhenOpened = preferences.markReadWhenOpened();
    settings.markNewOnRevisionChange = preferences.markNewOnRevisionChange();
    // An unset number of days leaves the default of CRDocumentMarkSettings in place.
    if (auto days = preferences.markModifiedDays()) settings.markModifiedDays = double(*days);
    if (auto days = preferences.markDownloadedDays()) settings.markDownloadedDays = double(*days);
    settings.memoFolderName = preferences.memoFolderName();
    return settings;
}

// Reads the preferences on each call; for many documents, call markSettings once and use the other
// overload.
CRDocumentCellState CRDocumentCellState::read(const Document& document, const CRPreferences& preferences) {
    return read(document, markSettings(preferences));
}

CRDocumentCellState CRDocumentCellState::read(const Document& document, const CRDocumentMarkSettings& settings) {
    CRDocumentCellState state;
    auto* version = document.lastVersion();
    state.hasLastVersion = version != nullptr;
    state.downloaded = version && version->isDownloaded().value_or(false);
    // Downloaded wins: a document still flagged as downloading whose last version is downloaded
    // gives downloading = false, so no ring is drawn.
    state.downloading = document.isDownloading().value_or(false) && !state.downloaded;
    state.isNew = document.isNew(settings);
    state.needsConfirmation = document.needsToBeConfirmed();
    auto confirmBy = document.confirmBy();
    // No date means not overdue, and the date has to lie strictly before now.
    state.confirmationOverdue = confirmBy && *confirmBy < base::Date::now();
    auto* favorite = document.favorite();
    state.favorite = favorite && favorite->isFavorite().value_or(false);
    state.priority = document.priority().value_or(0);
    return state;
}

} // namespace corvane
