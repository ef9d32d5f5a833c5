#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace corvane::sampleserver {

// The read confirmations the server has received, kept as the operator's
// server keeps them: every catalogue handed out afterwards carries, on each
// confirmed version, the "ConfirmationDate" that the device sent. That date
// is the server's acknowledgement; the device clears its pending mark when it
// reads it. A version is known by its document's "ID" and its
// "RevisionNumber", the two values a confirmation names.
class ConfirmationLedger {
public:
    // A later confirmation of the same version keeps the first date, as a
    // version is read once.
    void record(const std::string& documentID, const std::string& revisionNumber, const std::string& date);
    // Off, confirmations are still recorded but no catalogue reports them:
    // a server that never acknowledges. On by default.
    void setAcknowledging(bool acknowledging);
    bool isAcknowledging() const;
    // `catalogue` (the XML text of a catalogue) with the recorded dates set on
    // the versions they name; as given when nothing applies, when
    // acknowledging is off, or when the text does not parse.
    std::string acknowledgedCatalogue(const std::string& catalogue) const;

private:
    mutable std::mutex m_mutex;
    bool m_acknowledging = true;
    // (document ID, revision number) -> confirmation date as received.
    std::map<std::pair<std::string, std::string>, std::string> m_dates;
};

} // namespace corvane::sampleserver
