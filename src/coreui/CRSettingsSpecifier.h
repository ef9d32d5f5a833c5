#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/Value.h"

namespace corvane {

// One row or group of the settings bundle's "Root.plist".
struct CRSettingsSpecifier {
    std::string type; // "PSGroupSpecifier", "PSToggleSwitchSpecifier", ...
    std::string title;
    std::string key;
    std::optional<base::Value> defaultValue;
    std::vector<std::string> titles; // multi-value choices
    std::vector<base::Value> values;
    bool secure = false;
    base::ValueDictionary dictionary; // the specifier as read

    static constexpr const char* kGroup = "PSGroupSpecifier";
    static constexpr const char* kToggle = "PSToggleSwitchSpecifier";
    static constexpr const char* kTextField = "PSTextFieldSpecifier";
    static constexpr const char* kMultiValue = "PSMultiValueSpecifier";
    static constexpr const char* kTitleValue = "PSTitleValueSpecifier";

    static CRSettingsSpecifier fromDictionary(const base::ValueDictionary& dictionary);
    // The title of `value` among the choices; none when it is no choice.
    std::optional<std::string> titleForValue(const std::optional<base::Value>& value) const;
};

struct CRSettingsSection {
    std::string title;
    std::vector<CRSettingsSpecifier> rows;
};

// The sections of a settings bundle file: each group starts a section; rows
// before the first group form an untitled one. Specifiers of unknown types
// and rows without a key are left out.
std::vector<CRSettingsSection> readSettingsSections(const base::ValueDictionary& plist);

} // namespace corvane
