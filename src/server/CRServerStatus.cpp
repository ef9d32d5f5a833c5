/*
 * Fills, compares, prints and stores the record of what the server has new. A status document goes
 * through configureWithXmlDocument, whose three readers each write their own fields.
 * isNewContentAvailable and the equality methods then work on those fields alone, apart from a few
 * settings. For storage, setLastServerStatus archives the record and hands it to the preferences
 * with some of its counts, and lastServerStatus reads it back through fromArchive. A new field has
 * to be added by hand to each of the steps it concerns: reading, equality, description, encoding
 * and decoding.
 */
#include "server/CRServerStatus.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>

#include "base/XMLElement.h"
#include "core/services/CRDateFormatter.h"
#include "core/services/CRPreferences.h"
#include "core/services/CRVersionComparison.h"
#include "log/Log.h"
#include "core/services/CRXMLDocument.h"

namespace corvane {

namespace {

// Lenient on purpose of a count: absent, empty, non-numeric or out-of-range text gives 0, and
// trailing characters are ignored, so "12 new" gives 12.
std::int64_t integerOf(const std::optional<std::string>& text) {
    if (!text || text->empty()) return 0;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text->c_str(), &end, 10);
    if (end == text->c_str() || errno == ERANGE) return 0;
    return v;
}

} // namespace

// The readers share no fields, so their order does not matter. None of them sets
// newContentStatusMessages or timeStamp, which keep the values they had.
void CRServerStatus::configureWithXmlDocument(const CRXMLDocument& document) {
    readStatusValuesFromXmlDocument(document);
    readMinAppVersionFromXmlDocument(document);
    readMessagesFromXmlDocument(document);
}

void CRServerStatus::readStatusValuesFromXmlDocument(const CRXMLDocument& document) {
    // Maps element names to the members they fill, so one loop serves them all. The names do not
    // always match: "Memos" fills newContentCrewMemo. An element not listed here is ignored.
    const std::map<std::string, std::int64_t CRServerStatus::*> fields = {
        {"Library", &CRServerStatus::newContentLibrary},
        {"eForms", &CRServerStatus::newContentEForms},
        {"AppStore", &CRServerStatus::newContentAppStore},
        {"WebLinks", &CRServerStatus::newContentWebLinks},
        {"NewsTicker", &CRServerStatus::newContentNewsTicker},
        {"Briefing", &CRServerStatus::newContentBriefing},
        {"Environment", &CRServerStatus::newContentEnvironment},
        {"Notices", &CRServerStatus::newContentNotices},
        {"Memos", &CRServerStatus::newContentCrewMemo},
        {"Interval", &CRServerStatus::checkStatusIntervalMinutes},
        {"UploadLogs", &CRServerStatus::uploadLogs},
    };
    // One query, then each element's own attribute: a long document costs
    // one pass, not a query per element.
    const base::XMLElement root = document.rootElement();
    // Without a root, or when the query fails, the counts stay as they were.
    if (!root) return;
    auto nodes = root.nodesForXPath("//Status/*");
    if (!nodes) return;
    // The later of two equal names with a "Count" wins; known elements that
    // never carry one count 0.
    std::map<std::string, bool> seen;
    // Three outcomes for a known name: "Library" with Count 3 followed by one without a Count
    // stays 3; "Library" only without a Count becomes 0; no "Library" at all keeps the earlier
    // value.
    for (const auto& node : *nodes) {
        if (node.kind() != base::XMLElement::Kind::Element) continue;
        const std::string name = node.localName();
        auto it = fields.find(name);
        if (it == fields.end()) continue;
        // The lookup inserts false for a name met for the first time, which records that the
        // element was present even if it has no Count.
        bool& counted = seen[name];
        if (auto count = node.attribute("Count")) {
            this->*(it->second) = integerOf(count);
            counted = true;
        }
    }
    // Zeroing waits until the whole list is read, because a later element of the same name may
    // still bring a Count. The names in seen all come from fields, so at() cannot throw.
    for (const auto& [name, counted] : seen) {
        if (!counted) this->*(fields.at(name)) = 0;
    }
}

void CRServerStatus::readMinAppVersionFromXmlDocument(const CRXMLDocument& document) {
    auto nodes = document.nodesForXPath("//MinAppVersion-iOS");
    // A missing element keeps the earlier version, while an element without text sets an empty
    // one, which isNewContentAvailable treats as no requirement.
    if (nodes && !nodes->empty()) minAppVersion = nodes->front().stringValue.value_or("");
}

// Builds a new list and swaps it in at the end, so reading a second document replaces the messages
// instead of adding to them. A document without messages, or a failed query, leaves the list
// empty.
void CRServerStatus::readMessagesFromXmlDocument(const CRXMLDocument& document) {
    std::vector<CRStatusMessage> messages;
    const base::XMLElement root = document.rootElement();
    // The empty result stands in for a missing root, so both cases take the same path below.
    auto found = root ? root.nodesForXPath("//Message") : base::Result<std::vector<base::XMLElement>>(
                                                              std::vector<base::XMLElement>{});
    if (found) {
        messages.reserve(found->size());
        for (const auto& node : *found) {
            CRStatusMessage m;
            m.messageID = node.attribute("ID");
            m.title = node.attribute("Title");
            // The text is kept as the document gives it; no decoding happens here.
            m.base64Text = node.stringValue();
            // An absent or empty date leaves created at its default instead of passing empty text
            // to the formatter.
            if (auto created = node.attribute("Created"); created && !created->empty())
                m.created = CRDateFormatter::createDateFromString(*created);
            messages.push_back(std::move(m));
        }
    }
    statusMessages = std::move(messages);
}

std::int64_t CRServerStatus::statusMessageCount(const CRPreferences& preferences) const {
    if (preferences.isCorvane20()) return newContentStatusMessages;
    // Takes the larger of the two, so a classic record with count 0 and three listed messages
    // answers 3, and the two sources are never added together.
    return std::max<std::int64_t>(newContentStatusMessages, static_cast<std::int64_t>(statusMessages.size()));
}

// Starts with the plain module counts and goes on to the later conditions only while nothing new
// has been found. The polling interval and uploadLogs have no part in the answer.
bool CRServerStatus::isNewContentAvailable(const CRPreferences& preferences) const {
    bool result = newContentNewsTicker > 0 || newContentLibrary > 0 || newContentEForms > 0 ||
                  newContentWebLinks > 0 || newContentAppStore > 0 || newContentBriefing > 0 ||
                  newContentNotices > 0 || newContentCrewMemo > 0;
    // New environment values count only when they are not synchronized automatically; otherwise
    // they alone do not make content available.
    if (!result && newContentEnvironment > 0 && !preferences.isEnvironmentVarsAutomatedSyncEnabled()) result = true;
    if (!result && (!statusMessages.empty() || newContentStatusMessages > 0)) result = true;
    // A minimum version that compares above the running one counts as new content even when all
    // counts are 0. An equal version does not, and an unknown running version skips the
    // comparison.
    if (!result && minAppVersion && !minAppVersion->empty()) {
        auto current = preferences.currentAppVersion();
        if (current && !current->empty())
            result = CRVersionComparison().compareVersionToVersion(*minAppVersion, *current) > 0;
    }
    return result;
}

// A count left out here would change without being noticed by comparisons. Messages are compared
// in order, so the same messages rearranged make two records unequal, and an absent minAppVersion
// differs from an empty one.
bool CRServerStatus::isEqualWithoutEnvironment(const CRServerStatus& o) const {
    return newContentLibrary == o.newContentLibrary && newContentEForms == o.newContentEForms &&
           newContentWebLinks == o.newContentWebLinks && newContentAppStore == o.newContentAppStore &&
           newContentBriefing == o.newContentBriefing && newContentNewsTicker == o.newContentNewsTicker &&
           newContentNotices == o.newContentNotices && newContentCrewMemo == o.newContentCrewMemo &&
           newContentStatusMessages == o.newContentStatusMessages && uploadLogs == o.uploadLogs &&
           minAppVersion == o.minAppVersion && statusMessages == o.statusMessages;
}

// Adds the one count that the other comparison leaves out, so callers can choose whether an
// environment change matters.
bool CRServerStatus::isEqual(const CRServerStatus& o) const {
    return isEqualWithoutEnvironment(o) && newContentEnvironment == o.newContentEnvironment;
}

// Two empty optionals give false, unlike the built-in comparison of std::optional, so a false
// result does not prove that something changed.
bool serverStatusEqual(const std::optional<CRServerStatus>& a, const std::optional<CRServerStatus>& b) {
    return a && b && a->isEqual(*b);
}

// Writes one "name:value" line per field, with the messages as ID and title pairs, such as "(7
// Storm, 8 Fog)". Missing IDs and titles become empty text, while a missing version or time stamp
// prints "(null)".
std::string CRServerStatus::description() const {
    std::string messages = "(";
    for (std::size_t i = 0; i < statusMessages.size(); ++i) {
        if (i) messages += ", ";
        messages += statusMessages[i].messageID.value_or("") + " " + statusMessages[i].title.value_or("");
    }
    messages += ")";
    auto line = [](const char* name, std::int64_t v) { return std::string(name) + ":" + std::to_string(v) + "\n"; };
    return line("newContentLibrary", newContentLibrary) + line("newContentEForms", newContentEForms) +
           line("newContentWebLinks", newContentWebLinks) + line("newContentAppStore", newContentAppStore) +
           line("newContentNewsTicker", newContentNewsTicker) + line("newContentBriefing", newContentBriefing) +
           line("newContentEnvironment", newContentEnvironment) + line("newContentNotices", newContentNotices) +
           line("newContentCrewMemo", newContentCrewMemo) +
           line("newContentStatusMessages", newContentStatusMessages) + line("uploadLogs", uploadLogs) +
           "minAppVersion:" + minAppVersion.value_or("(null)") + "\n" + "statusMessages:" + messages + "\n" +
           line("checkStatusIntervalMinutes", checkStatusIntervalMinutes) + "timeStamp:" +
           (timeStamp ? std::to_string(timeStamp->timeIntervalSince1970()) : std::string("(null)"));
}

// The keys are the stored format and must match those in initWithCoder letter for letter; renaming
// one on either side cuts off the values in records already saved.
void CRServerStatus::encodeWithCoder(base::KeyedArchiver& coder) const {
    coder.encodeIntegerForKey(newContentLibrary, "newContentLibrary");
    coder.encodeIntegerForKey(newContentEForms, "newContentEForms");
    coder.encodeIntegerForKey(newContentAppStore, "newContentAppStore");
    coder.encodeIntegerForKey(newContentWebLinks, "newContentWebLinks");
    coder.encodeIntegerForKey(newContentNewsTicker, "newContentNewsTicker");
    coder.encodeIntegerForKey(newContentBriefing, "newContentBriefing");
    coder.encodeIntegerForKey(newContentEnvironment, "newContentEnvironment");
    coder.encodeIntegerForKey(newContentNotices, "newContentNotices");
    coder.encodeIntegerForKey(newContentCrewMemo, "newContentCrewMemo");
    coder.encodeIntegerForKey(newContentStatusMessages, "newContentStatusMessages");
    coder.encodeIntegerForKey(checkStatusIntervalMinutes, "checkStatusIntervalMinutes");
    coder.encodeIntegerForKey(uploadLogs, "uploadLogs");
    // Written only when set, as is the time stamp below, so that absent stays distinct from an
    // empty version.
    if (minAppVersion) coder.encodeObjectForKey(base::Value(*minAppVersion), "minAppVersion");
    coder.encodeRecordsForKey(statusMessages, "statusMessages");
    if (timeStamp) coder.encodeObjectForKey(base::Value(*timeStamp), "timeStamp");
}

// Decodes into a fresh record and returns it even when parts are missing; no field is treated as
// mandatory here.
std::optional<CRServerStatus> CRServerStatus::initWithCoder(base::KeyedUnarchiver& coder) {
    CRServerStatus s;
    s.newContentLibrary = coder.decodeIntegerForKey("newContentLibrary");
    s.newContentEForms = coder.decodeIntegerForKey("newContentEForms");
    s.newContentAppStore = coder.decodeIntegerForKey("newContentAppStore");
    s.newContentWebLinks = coder.decodeIntegerForKey("newContentWebLinks");
    s.newContentNewsTicker = coder.decodeIntegerForKey("newContentNewsTicker");
    s.newContentBriefing = coder.decodeIntegerForKey("newContentBriefing");
    s.newContentEnvironment = coder.decodeIntegerForKey("newContentEnvironment");
    s.newContentNotices = coder.decodeIntegerForKey("newContentNotices");
    s.newContentCrewMemo = coder.decodeIntegerForKey("newContentCrewMemo");
    s.newContentStatusMessages = coder.decodeIntegerForKey("newContentStatusMessages");
    s.checkStatusIntervalMinutes = coder.decodeIntegerForKey("checkStatusIntervalMinutes");
    s.uploadLogs = coder.decodeIntegerForKey("uploadLogs");
    s.minAppVersion = coder.decodeStringForKey("minAppVersion");
    // Without a readable message list the record keeps its empty default, and the counts already
    // decoded are not lost.
    if (auto messages = coder.decodeArrayOfRecordsOfClassForKey<CRStatusMessage>("statusMessages"))
        s.statusMessages = std::move(*messages);
    s.timeStamp = coder.decodeDateForKey("timeStamp");
    return s;
}

base::Result<base::Data> CRServerStatus::archivedData() const {
    return base::KeyedArchiver::archivedDataWithRootObject(*this);
}

// Both class names are listed because the record contains CRStatusMessage entries; another nested
// record type would need its name here too.
base::Result<CRServerStatus> CRServerStatus::fromArchive(base::ByteView data) {
    return base::KeyedUnarchiver::unarchivedObjectOfClass<CRServerStatus>(
        data, {std::string(kClassName), std::string(CRStatusMessage::kClassName)});
}

std::optional<CRServerStatus> CRServerStatus::lastServerStatus(const CRPreferences& preferences) {
    auto archive = preferences.lastServerStatusArchive();
    // Nothing stored is an ordinary state and passes silently; only an archive that cannot be read
    // is logged.
    if (!archive) return std::nullopt;
    auto status = fromArchive(*archive);
    if (!status) {
        LOG_ERROR("[ServerStatus] Stored server status unreadable: %@", status.error().debugDescription());
        return std::nullopt;
    }
    return std::move(*status);
}

void CRServerStatus::setLastServerStatus(CRPreferences& preferences, const std::optional<CRServerStatus>& status) {
    if (!status) {
        // Removal passes default counters along with the empty archive, so record and counters are
        // handed over in the same call.
        preferences.setLastServerStatusArchive(std::nullopt, {});
        return;
    }
    auto archive = status->archivedData();
    // Returns before touching the preferences, so a failed archive leaves the previously stored
    // record in place.
    if (!archive) {
        LOG_ERROR("[ServerStatus] Server status could not be archived: %@", archive.error().debugDescription());
        return;
    }
    // Only these five counts are handed over beside the archive, the Library count under the name
    // documentation; the rest are kept in the archive alone.
    CRPreferences::NewContentCounts counts;
    counts.news = status->newContentNewsTicker;
    counts.briefings = status->newContentBriefing;
    counts.documentation = status->newContentLibrary;
    counts.eForms = status->newContentEForms;
    counts.weblinks = status->newContentWebLinks;
    preferences.setLastServerStatusArchive(*archive, counts);
}

} // namespace corvane
