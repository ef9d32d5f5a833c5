/*
 * Sets the recorded confirmation dates on the versions in a catalogue's XML text. Dates enter
 * through record under a pair of document ID and revision number, and acknowledgedCatalogue looks
 * up the same pair for the versions it walks. One mutex guards the dates and the acknowledging
 * flag; it is not held while XML is parsed.
 */
#include "ConfirmationLedger.h"

#include <functional>

#include "base/XMLDocument.h"

namespace corvane::sampleserver {

void ConfirmationLedger::record(const std::string& documentID, const std::string& revisionNumber,
                                const std::string& date) {
    // An empty revision number is accepted: it matches a version without a "RevisionNumber", which
    // the lookup also reads as "".
    if (documentID.empty() || date.empty()) return;
    std::lock_guard lock(m_mutex);
    m_dates.emplace(std::make_pair(documentID, revisionNumber), date);
}

void ConfirmationLedger::setAcknowledging(bool acknowledging) {
    std::lock_guard lock(m_mutex);
    m_acknowledging = acknowledging;
}

bool ConfirmationLedger::isAcknowledging() const {
    std::lock_guard lock(m_mutex);
    return m_acknowledging;
}

std::string ConfirmationLedger::acknowledgedCatalogue(const std::string& catalogue) const {
    std::map<std::pair<std::string, std::string>, std::string> dates;
    {
        std::lock_guard lock(m_mutex);
        if (!m_acknowledging || m_dates.empty()) return catalogue;
        // Working on a copy keeps record from waiting while a catalogue is parsed and walked.
        dates = m_dates;
    }
    auto doc = base::XMLDocument::parse(catalogue);
    if (!doc) return catalogue;
    // The catalogue's "Version" elements stand inside their "Document"; the
    // walk compares identifiers in code, so nothing the device sent becomes
    // part of a query.
    bool changed = false;
    std::function<void(const base::XMLElement&)> walk = [&](const base::XMLElement& element) {
        for (const auto& child : element.children()) {
            if (child.localName() != "Document") {
                walk(child);
                continue;
            }
            auto id = child.attribute("ID");
            if (!id) continue;
            for (const auto& version : child.children()) {
                if (version.localName() != "Version") continue;
                auto it = dates.find({*id, version.attribute("RevisionNumber").value_or("")});
                // A date that is already there counts as no change, so the caller's text comes
                // back as it was instead of being written anew.
                if (it == dates.end() || version.attribute("ConfirmationDate") == it->second) continue;
                base::XMLElement(version).setAttribute("ConfirmationDate", it->second);
                changed = true;
            }
        }
    };
    auto root = doc->rootElement();
    if (!root) return catalogue;
    walk(root);
    if (!changed) return catalogue;
    std::string text = doc->xmlString();
    // The catalogue is served inside a SOAP result: no declaration of its own.
    if (text.rfind("<?xml", 0) == 0) {
        auto end = text.find("?>");
        // The 2 skips "?>" itself: "<?xml version="1.0"?>", a newline and "<A/>" leave the newline
        // and "<A/>", and the loop below drops the newline.
        text = end == std::string::npos ? std::string() : text.substr(end + 2);
        while (!text.empty() && (text.front() == '\n' || text.front() == '\r')) text.erase(0, 1);
    }
    return text;
}

} // namespace corvane::sampleserver
