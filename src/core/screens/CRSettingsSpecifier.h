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
    // Rows of a list group: the key of the stored list, and the entry the row
    // edits (none for the row that adds an entry).
    std::string listKey;
    std::optional<size_t> listIndex;

    static constexpr const char* kGroup = "PSGroupSpecifier";
    static constexpr const char* kToggle = "PSToggleSwitchSpecifier";
    static constexpr const char* kTextField = "PSTextFieldSpecifier";
    static constexpr const char* kMultiValue = "PSMultiValueSpecifier";
    static constexpr const char* kTitleValue = "PSTitleValueSpecifier";
    // A group whose rows edit the entries of a stored list of dictionaries:
    // "Key" names the list, "ItemSpecifiers" the editor's rows, "ItemTitleKey"
    // the entry key shown as a row's title, "AddTitle" the adding row.
    static constexpr const char* kListGroup = "PSListGroupSpecifier";
    static constexpr const char* kListItem = "PSListItemSpecifier";
    static constexpr const char* kListAdd = "PSListAddSpecifier";

    static CRSettingsSpecifier fromDictionary(const base::ValueDictionary& dictionary);
    // The title of `value` among the choices; none when it is no choice.
    std::optional<std::string> titleForValue(const std::optional<base::Value>& value) const;
    // Orders the choices by title when the definition asks ("DisplaySortedByTitle").
    void sortByTitleIfAsked();
    bool belongsToListGroup() const { return !listKey.empty(); }
};

struct CRSettingsSection {
    std::string title;
    std::vector<CRSettingsSpecifier> rows;
    // Set for a list group; its rows then follow the stored list (see listGroupRows).
    std::optional<CRSettingsSpecifier> listGroup;
};

// The rows of a list group over the stored list `stored`: one per entry, then
// the adding row.
std::vector<CRSettingsSpecifier> listGroupRows(const CRSettingsSpecifier& group,
                                               const std::optional<base::Value>& stored);
// The editor's sections of a list group.
std::vector<CRSettingsSection> listGroupItemSections(const CRSettingsSpecifier& group);

// The sections of a settings bundle file: each group starts a section; rows
// before the first group form an untitled one. Specifiers of unknown types
// and rows without a key are left out.
std::vector<CRSettingsSection> readSettingsSections(const base::ValueDictionary& plist);

} // namespace corvane
