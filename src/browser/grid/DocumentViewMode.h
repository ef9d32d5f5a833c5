#pragma once

#include <cstdint>
#include <optional>

namespace corvane {

// What a document module lists; each module keeps its own in the settings.
enum class DocumentViewMode : std::int64_t {
    folderView = 0,
    allDocuments = 1,
    newestDocuments = 2,
    expiredDocuments = 3,
    futureDocuments = 4,
    confirmationRequired = 5,
    pendingConfirmations = 6,
    confirmedDocuments = 7,
    missingDocuments = 8,
    favoritesView = 9,
    nonSearchableDocuments = 10,
    recentDownloads = 11,
};

// The mode a stored number names; none for numbers outside the known modes.
inline std::optional<DocumentViewMode> documentViewModeFromNumber(std::int64_t value) {
    if (value < 0 || value > 11) return std::nullopt;
    return static_cast<DocumentViewMode>(value);
}

// The four modules that show the library with the document screens. The grid
// asks which one it serves where the modules' lists differ.
enum class CRDocumentModuleKind { documentation, confirmation, notices, memo };

} // namespace corvane
