/*
 * Turns a briefing into a flat dictionary of text properties and applies such a dictionary to
 * another briefing. Both directions share the key names, so a key changed on one side must change
 * on the other. Values that are missing are left out when writing, and on reading a missing key
 * mostly leaves the attribute as it was. Some keys are written but not read back here, such as the
 * airports, "FileServerPath" and "BriefingResolveKey".
 */
#include "transfer/handover/CRBriefingCustomProperties.h"

#include <cctype>
#include <limits>

#include "base/Date.h"
#include "base/FileUtils.h"
#include "base/UUID.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/BriefingQueries.h"
#include "briefings/model/XMLDateHelper.h"
#include "core/services/CRDateFormatter.h"
#include "store/ManagedObjectContext.h"

namespace corvane {

namespace {

// The REST date form, read and then normalised through the XML date reader
// as the briefing's other dates are; none leaves the attribute alone.
std::optional<std::optional<base::Date>> dateFromText(const std::string& text) {
    // The outer optional tells whether there is anything to set, the inner one is the value for
    // the setter. Empty or unreadable text gives an empty outer one, so callers skip the setter.
    if (text.empty()) return std::nullopt;
    const auto date = CRDateFormatter::synchronizer20DateFormatterCreateDateFromString(text);
    if (!date) return std::nullopt;
    const std::string normalised = CRDateFormatter::synchronizer20DateFormatterCreateStringFromDate(*date);
    return XMLDateHelper::dateFromXMLDate(normalised);
}

void setText(base::ValueDictionary& properties, const char* key, const std::optional<std::string>& value) {
    // An absent value writes no key at all, which the reader can tell from an empty text.
    if (value) properties[key] = base::Value(*value);
}

void setDate(base::ValueDictionary& properties, const char* key, const std::optional<base::Date>& value) {
    if (value) properties[key] = base::Value(CRDateFormatter::synchronizer20DateFormatterCreateStringFromDate(*value));
}

} // namespace

std::string CRBriefingCustomProperties::lowercased(std::string text) {
    // Changes the ASCII letters A to Z and leaves other bytes alone, so UTF-8 sequences stay
    // intact and the locale plays no part.
    for (auto& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

std::optional<std::string> CRBriefingCustomProperties::text(const base::ValueDictionary& properties,
                                                            const std::string& key) {
    const auto found = properties.find(key);
    if (found == properties.end()) return std::nullopt;
    // A value of another type counts as missing, just like an absent key.
    if (const auto* text = found->second.asString()) return *text;
    return std::nullopt;
}

// Accepts an optional sign and decimal digits up to the end of the text; everything else gives 0.
// So "-12" gives -12, while "12 MB", "+" and an empty text give 0.
std::int64_t CRBriefingCustomProperties::packageSizeFromText(const std::string& text) {
    std::size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    if (at == text.size()) return 0;
    std::int64_t value = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c < '0' || c > '9') return 0;
        const int digit = c - '0';
        // Tests before multiplying, because signed overflow is undefined. With value at
        // 922337203685477580 a next digit of 7 still fits, giving the largest 64-bit number, while
        // 8 returns 0.
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

bool CRBriefingCustomProperties::isPlainSourceFileName(const std::string& name) {
    // "." and ".." name folders, and a backslash separates path parts on Windows, so these are
    // refused whatever the general check says.
    return base::FileUtils::isPlainFileName(name) && name != "." && name != ".." && name.find('\\') == std::string::npos;
}

std::optional<base::ValueDictionary> CRBriefingCustomProperties::customPropertiesForBriefing(const Briefing& briefing) {
    const auto hash = briefing.packageHash();
    // The hash names the package file and identifies the version, so a briefing without one yields
    // no dictionary.
    if (!hash || hash->empty()) return std::nullopt;
    base::ValueDictionary properties;
    const auto displayName = briefing.displayName();
    setText(properties, "FlightNumber", briefing.flightID());
    setDate(properties, "DepartureAt", briefing.scheduledTimeOfDeparture());
    // The record keeps no airports: both carry the display name.
    setText(properties, "DepartureAirportIcao", displayName);
    setText(properties, "ArrivalAirportIcao", displayName);
    setText(properties, "BriefingServerGuid", briefing.crID());
    if (const auto* definition = briefing.briefingDefinition()) setText(properties, "BriefingDefinitionGuid", definition->crID());
    setText(properties, "BriefingStatus", briefing.stateText());
    if (const auto* description = briefing.briefingDescription()) setText(properties, "MasterUserName", description->masterUser());
    setText(properties, "DisplayName", displayName);
    // A hash of "ab12" gives the path "ab12.eff".
    properties["FileServerPath"] = base::Value(*hash + ".eff");
    properties["BriefingVersionHash"] = base::Value(*hash);
    // The size travels as text, and an unknown size is sent as "0".
    properties["BriefingVersionSize"] = base::Value(std::to_string(briefing.packageSize().value_or(0)));
    setText(properties, "BriefingVersionGuid", briefing.guid());
    // Same GUID under a second key; the reader below takes "BriefingVersionGuid".
    setText(properties, "BriefingVersionServerGuid", briefing.guid());
    setText(properties, "SourceFileName", briefing.serverPath());
    setDate(properties, "CreatedAt", briefing.creationDate());
    setText(properties, "BriefingVersionRevision", briefing.revision());
    setText(properties, "BriefingVersionComment", briefing.comment());
    // Random on each call, so two dictionaries of the same briefing differ in this key.
    properties["BriefingResolveKey"] = base::Value(base::UUID::random().uuidString());
    setText(properties, "FileName", displayName);
    // Sent beside the definition's GUID as the reader's fallback when it cannot find a definition
    // by that GUID.
    setText(properties, "BriefingDefinitionID", briefing.briefingDefinitionId());
    setDate(properties, "DownloadedAt", briefing.updateDate_());
    setText(properties, "DittoID", briefing.dittoID());
    return properties;
}

void CRBriefingCustomProperties::assignCustomPropertiesDictionaryValuesWithDictionary(
    const base::ValueDictionary& properties, Briefing& briefing, const std::optional<std::string>& signedInUser) {
    if (auto value = text(properties, "FlightNumber")) briefing.setFlightID(*value);
    if (auto value = text(properties, "DepartureAt")) {
        if (auto date = dateFromText(*value)) briefing.setScheduledTimeOfDeparture(*date);
    }
    if (auto value = text(properties, "BriefingServerGuid")) briefing.setCrID(*value);
    if (auto value = text(properties, "BriefingDefinitionGuid")) {
        // Stored first and kept if no definition is found and no fallback ID came along. The
        // lookup needs a managed object context; without one the code goes straight to the
        // fallback.
        briefing.setBriefingDefinitionId(*value);
        auto* context = briefing.managedObjectContext();
        auto* found = context ? coredata::BriefingQueries::briefingDefinitionForCRIDInManagedObjectContext(*value, *context)
                              : nullptr;
        if (found) {
            // A definition the briefing already has is not replaced, even when the GUID leads to
            // another one.
            if (!briefing.briefingDefinition()) briefing.setBriefingDefinition(found);
        } else if (auto byID = text(properties, "BriefingDefinitionID")) {
            briefing.setBriefingDefinitionId(*byID);
            // Works from the ID set on the line before, so the two calls must stay in this order.
            briefing.assignBriefingDefinitionFromID();
        }
    }
    if (auto value = text(properties, "BriefingStatus")) {
        // A state outside "0"-"7" is no state: the version keeps its own.
        const BriefingState state = briefingStateFromText(*value);
        if (state != BriefingState::Unknown) briefing.changeBriefingState(state);
    }
    if (auto value = text(properties, "MasterUserName")) {
        if (auto* description = briefing.briefingDescription()) {
            description->setMasterUser(*value);
            // Compared without regard to ASCII case, so "CPT1" matches "cpt1". A different user
            // leaves the flag as it is; it is not reset to false here.
            if (signedInUser && lowercased(*signedInUser) == lowercased(*value)) description->setIsMaster(true);
        }
    }
    if (auto value = text(properties, "DisplayName")) briefing.setDisplayName(*value);
    if (auto value = text(properties, "SourceFileName")) {
        // Packing writes to the working folder under this name: a path from a
        // peer never gets there.
        if (isPlainSourceFileName(*value)) briefing.setServerPath(*value);
    }
    if (auto value = text(properties, "BriefingVersionHash")) briefing.setPackageHash(*value);
    // Malformed size text is stored as 0 and does not keep the former size.
    if (auto value = text(properties, "BriefingVersionSize")) briefing.setPackageSize(packageSizeFromText(*value));
    if (auto value = text(properties, "BriefingVersionGuid")) briefing.setGuid(*value);
    if (auto value = text(properties, "CreatedAt")) {
        if (auto date = dateFromText(*value)) briefing.setCreationDate(*date);
    }
    if (auto value = text(properties, "BriefingVersionRevision")) briefing.setRevision(*value);
    // Unlike the other properties, a missing comment clears the old one, so the comment of an
    // earlier version does not stay on this one.
    briefing.setComment(text(properties, "BriefingVersionComment").value_or(""));
    if (auto value = text(properties, "DownloadedAt")) {
        if (auto date = dateFromText(*value)) briefing.setUpdateDate_(*date);
    }
    if (auto value = text(properties, "DittoID")) {
        briefing.setDittoID(*value);
        // Cleared together with taking over the ID; without "DittoID" both attributes stay
        // untouched.
        briefing.setDittoOutOfSync(false);
    }
    // Set on every call, even when the dictionary held none of the known keys.
    briefing.setModificationDate(base::Date::now());
}

} // namespace corvane
