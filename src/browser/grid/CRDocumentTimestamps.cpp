/*
 * Turns the dates of a document and its latest version into the lines a document row shows.
 * `lines` walks the requested kinds and asks `lineForKind` for each, which picks an icon, formats
 * the date through the helpers below and drops the line when no text comes out. An empty string is
 * how the helpers say there is nothing to show. Nothing is kept between calls.
 */
#include "browser/grid/CRDocumentTimestamps.h"

#include "base/Format.h"
#include "base/Localization.h"
#include "core/services/CRDateFormatter.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentVersion.h"

namespace corvane {

namespace {

std::string dateText(const std::optional<base::Date>& date) {
    return date ? CRDateFormatter::utcDateTimeFormatter().stringFromDate(*date) : std::string();
}

// A date that is set but reads as nothing says so rather than leaving the line out.
std::string dateOrNotSet(const std::optional<base::Date>& date) {
    auto text = dateText(date);
    return text.empty() ? base::localized("not set") : text;
}

// The confirmation date wins over the local one. With only a local date the text is "pending"
// while the pending flag is true, else that date; an unset flag counts as not pending.
std::string confirmationText(const DocumentVersion& version) {
    if (version.confirmationDate()) return dateText(version.confirmationDate());
    if (version.localConfirmationDate()) {
        if (version.confirmationPending().value_or(false)) return base::localized("pending");
        return dateText(version.localConfirmationDate());
    }
    return {};
}

} // namespace

std::optional<CRDocumentTimestampLine> CRDocumentTimestamps::lineForKind(const Document& document,
                                                                         const std::string& kind) {
    const auto* version = document.lastVersion();
    if (!version) return std::nullopt;
    // Either date counts as confirmed. This splits "confirmation" from "confirmedBy", so a
    // document gives a line for at most one of the two.
    const bool confirmed = version->confirmationDate() || version->localConfirmationDate();
    CRDocumentTimestampLine line{kind, {}, {}, {}};
    std::string caption;
    if (kind == "modified") {
        line.icon = "detailModifiedIcon";
        line.text = version->modifiedDate() ? dateOrNotSet(version->modifiedDate()) : base::localized("never");
    } else if (kind == "downloaded") {
        line.icon = "detailDownloadedIcon";
        auto text = dateText(version->lastSyncDate());
        line.text = text.empty() ? base::localized("never") : text;
    } else if (kind == "confirmation" && confirmed) {
        line.icon = "detailConfirmedIcon";
        line.text = confirmationText(*version);
        caption = "Confirmed: %@";
    } else if (kind == "expiration" && version->expirationDate()) {
        line.icon = "expirationIcon";
        line.text = dateOrNotSet(version->expirationDate());
    } else if (kind == "validation" && version->validityDate()) {
        line.icon = "documentTimestampValidationAlt";
        line.text = dateText(version->validityDate());
        caption = "Valid: %@";
    } else if (kind == "confirmedBy" && document.confirmBy() && !confirmed) {
        line.icon = "detailConfirmedIconAlt";
        line.text = dateText(document.confirmBy());
        caption = "Confirm: %@";
    } else {
        return std::nullopt;
    }
    // Catches a confirmation, validity or confirm-by date that formats to nothing; the other kinds
    // have put a word in its place by now.
    if (line.text.empty()) return std::nullopt;
    // The caption is looked up before the date goes in, so the lookup key stays the fixed "Valid:
    // %@" whatever the date.
    line.textWithoutIcon = caption.empty() ? line.text : base::format(base::localized(caption), line.text);
    return line;
}

std::vector<CRDocumentTimestampLine> CRDocumentTimestamps::lines(const Document& document,
                                                                 const std::vector<std::string>& kinds) {
    std::vector<CRDocumentTimestampLine> out;
    // Kinds without a line are skipped and leave no gap; a kind named twice gives its line twice.
    for (const auto& kind : kinds)
        if (auto line = lineForKind(document, kind)) out.push_back(std::move(*line));
    return out;
}

} // namespace corvane
