#pragma once

#include <cstdint>

#include "documents/model/Document.h"

namespace corvane {

class CRPreferences;

// What a tile or a list row shows of its document's state, read at once so
// that both draw the same rules.
struct CRDocumentCellState {
    bool hasLastVersion = false;
    bool downloaded = false;
    // Downloading and not yet downloaded: the progress ring shows.
    bool downloading = false;
    bool isNew = false;
    bool needsConfirmation = false;
    bool confirmationOverdue = false;
    bool favorite = false;
    std::int32_t priority = 0;

    bool operator==(const CRDocumentCellState&) const = default;

    static CRDocumentCellState read(const Document& document, const CRPreferences& preferences);
    // With the settings already read (a pass over many tiles reads them once).
    static CRDocumentCellState read(const Document& document, const CRDocumentMarkSettings& settings);
    static CRDocumentMarkSettings markSettings(const CRPreferences& preferences);
};

} // namespace corvane
