#pragma once

#include <optional>
#include <string>
#include <vector>

namespace corvane {

class Document;

// The timestamp lines of a document row: for each kind named by the setting
// `documentCellTimestamps`, in its order, what the line says of the
// document's latest version. Kinds: "modified", "downloaded",
// "confirmation", "expiration", "validation", "confirmedBy"; any other adds
// no line, and so does a kind with nothing to say for this document.
struct CRDocumentTimestampLine {
    std::string kind;
    // The icon's logical name (CRUtilitiesUI::iconImageWithName).
    std::string icon;
    // The date text alone, shown beside the icon.
    std::string text;
    // The text in a line drawn without its icon ("Confirm: 2026-12-01 10:00"),
    // where the kind has a caption of its own; else the date text.
    std::string textWithoutIcon;

    bool operator==(const CRDocumentTimestampLine&) const = default;
};

class CRDocumentTimestamps {
public:
    static std::optional<CRDocumentTimestampLine> lineForKind(const Document& document, const std::string& kind);
    static std::vector<CRDocumentTimestampLine> lines(const Document& document, const std::vector<std::string>& kinds);
};

} // namespace corvane
