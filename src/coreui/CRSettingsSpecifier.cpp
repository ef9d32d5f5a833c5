/*
 * Turns the dictionaries of a settings property list into typed specifiers and groups them into
 * sections. readSettingsSections walks the entries in file order, converts each with
 * fromDictionary and opens a section or appends a row by type. Later, titleForValue translates a
 * setting's value into the title to show.
 */
#include "coreui/CRSettingsSpecifier.h"

namespace corvane {

namespace {
// A missing key and a value that is not a string both give "", so callers need one test only.
std::string text(const base::ValueDictionary& d, const char* key) {
    auto it = d.find(key);
    if (it == d.end() || !it->second.asString()) return {};
    return *it->second.asString();
}
} // namespace

CRSettingsSpecifier CRSettingsSpecifier::fromDictionary(const base::ValueDictionary& dictionary) {
    CRSettingsSpecifier s;
    s.dictionary = dictionary;
    s.type = text(dictionary, "Type");
    s.title = text(dictionary, "Title");
    s.key = text(dictionary, "Key");
    // Without the entry defaultValue stays unset, which differs from a default that is false or
    // empty.
    if (auto it = dictionary.find("DefaultValue"); it != dictionary.end()) s.defaultValue = it->second;
    // A title that has no string form is kept as "" and not skipped: titles and values are paired
    // by index, and a gap would shift the later pairs.
    if (auto it = dictionary.find("Titles"); it != dictionary.end() && it->second.asArray())
        for (const auto& t : *it->second.asArray()) s.titles.push_back(t.stringValue().value_or(""));
    if (auto it = dictionary.find("Values"); it != dictionary.end() && it->second.asArray())
        s.values = *it->second.asArray();
    if (auto it = dictionary.find("IsSecure"); it != dictionary.end()) s.secure = it->second.boolValue();
    return s;
}

// The first equal value wins, and the shorter list sets the limit. With values 0, 1, 2 and titles
// "Off", "On", the value 1 gives "On" and 2 gives none.
std::optional<std::string> CRSettingsSpecifier::titleForValue(const std::optional<base::Value>& value) const {
    if (!value) return std::nullopt;
    for (size_t i = 0; i < values.size() && i < titles.size(); ++i)
        if (values[i] == *value) return titles[i];
    return std::nullopt;
}

std::vector<CRSettingsSection> readSettingsSections(const base::ValueDictionary& plist) {
    std::vector<CRSettingsSection> sections;
    auto it = plist.find("PreferenceSpecifiers");
    if (it == plist.end() || !it->second.asArray()) return sections;
    for (const auto& entry : *it->second.asArray()) {
        if (!entry.asDictionary()) continue;
        auto specifier = CRSettingsSpecifier::fromDictionary(*entry.asDictionary());
        if (specifier.type == CRSettingsSpecifier::kGroup) {
            sections.push_back({specifier.title, {}});
            continue;
        }
        bool known = specifier.type == CRSettingsSpecifier::kToggle ||
                     specifier.type == CRSettingsSpecifier::kTextField ||
                     specifier.type == CRSettingsSpecifier::kMultiValue ||
                     specifier.type == CRSettingsSpecifier::kTitleValue;
        // The key is what a row is stored under, so a row without one could not be read or
        // written.
        if (!known || specifier.key.empty()) continue;
        // Keeps the call to back() below valid when no group has come yet.
        if (sections.empty()) sections.push_back({});
        sections.back().rows.push_back(std::move(specifier));
    }
    return sections;
}

} // namespace corvane
