#pragma once

#include <optional>
#include <string>

#include "base/Value.h"

namespace corvane {

class Briefing;

// The catalogue data of a briefing that travels beside its package when it
// is handed to another device, as text custom properties of the protocol
// message: made from the sending device's version, written into the new
// version on the receiving one.
class CRBriefingCustomProperties {
public:
    // The briefing's properties ("FlightNumber" ... "DittoID"); a key whose
    // source is absent is left out, but for "FileServerPath",
    // "BriefingVersionSize" and "BriefingResolveKey". None without a package
    // hash, which names the package.
    static std::optional<base::ValueDictionary> customPropertiesForBriefing(const Briefing& briefing);

    // Writes the properties into `briefing`; values that are not texts are
    // passed over. `signedInUser` decides the description's master flag.
    // "SourceFileName" must be one plain file name, checked before (see
    // `isPlainSourceFileName`): one that is not is not taken.
    static void assignCustomPropertiesDictionaryValuesWithDictionary(const base::ValueDictionary& properties,
                                                                     Briefing& briefing,
                                                                     const std::optional<std::string>& signedInUser);

    // "BriefingVersionSize": a signed decimal integer, else 0.
    static std::int64_t packageSizeFromText(const std::string& text);
    // A name the briefing's package may be packed under: one path component.
    static bool isPlainSourceFileName(const std::string& name);
    // ASCII letters in lower case (hashes, user names compared ignoring case).
    static std::string lowercased(std::string text);
    // The text of a property, none when absent or not a text.
    static std::optional<std::string> text(const base::ValueDictionary& properties, const std::string& key);
};

} // namespace corvane
