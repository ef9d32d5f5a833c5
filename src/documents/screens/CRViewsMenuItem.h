#pragma once

#include <cstdint>
#include <string>

#include "app/ui/CRMenuItem.h"

namespace corvane {

class CRPreferences;

// The documentation view modes: the folder view and the filtered lists.
enum CRDocumentViewMode : std::uint64_t {
    kViewModeFolder = 0,
    kViewModeAllDocuments = 1,
    kViewModeNewest = 2,
    kViewModeExpired = 3,
    kViewModeFuture = 4,
    kViewModeConfirmation = 5,
    kViewModePendingConfirmations = 6,
    kViewModeConfirmed = 7,
    kViewModeMissing = 8,
    kViewModeFavorites = 9,
    kViewModeNonSearchable = 10,
    kViewModeRecentDownloads = 11,
};

// A menu entry standing for a documentation view mode.
class CRViewsMenuItem : public CRMenuItem {
public:
    std::uint64_t viewMode() const { return m_viewMode; }
    void setViewMode(std::uint64_t mode) { m_viewMode = mode; }

    // The localised title of a view mode; the operator may rename the three
    // confirmation views through `confirmationTextDictionary`.
    static std::string titleForViewMode(std::uint64_t mode, const CRPreferences& preferences);

private:
    std::uint64_t m_viewMode = 0;
};

} // namespace corvane
