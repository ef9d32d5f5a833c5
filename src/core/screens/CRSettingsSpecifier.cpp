/*
 * Turns a settings property list into sections of typed rows, and builds the rows of a list group
 * from the list that is stored for it. readSettingsSections goes through the entries in file order
 * and has fromDictionary parse them; a list group leaves it without rows, because listGroupRows
 * needs the stored value to make them. listGroupItemSections sends a group's nested definitions
 * through the same reader. Results are copies, and no state is kept between calls.
 */
#include "core/screens/CRSettingsSpecifier.h"

#include <algorithm>
#include <numeric>

#include "base/Localization.h"

namespace corvane {

namespace {
// A missing key and a value that is not a string both give an empty string, so callers need only
// test for empty.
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
    if (auto it = dictionary.find("DefaultValue"); it != dictionary.end()) s.defaultValue = it->second;
    // An entry without a string form becomes an empty title instead of being skipped, so that
    // titles[i] keeps its partner values[i].
    if (auto it = dictionary.find("Titles"); it != dictionary.end() && it->second.asArray())
        for (const auto& t : *it->second.asArray()) s.titles.push_back(t.stringValue().value_or(""));
    if (auto it = dictionary.find("Values"); it != dictionary.end() && it->second.asArray())
        s.values = *it->second.asArray();
    if (auto it = dictionary.find("IsSecure"); it != dictionary.end()) s.secure = it->second.boolValue();
    return s;
}

std::optional<std::string> CRSettingsSpecifier::titleForValue(const std::optional<base::Value>& value) const {
    if (!value) return std::nullopt;
    // The shorter list sets the bound, and the first match wins: values 1, 2, 2 with titles A, B,
    // C give B for 2.
    for (size_t i = 0; i < values.size() && i < titles.size(); ++i)
        if (values[i] == *value) return titles[i];
    return std::nullopt;
}

void CRSettingsSpecifier::sortByTitleIfAsked() {
    auto it = dictionary.find("DisplaySortedByTitle");
    if (it == dictionary.end() || !it->second.boolValue()) return;
    // Only complete pairs survive the sort: with three titles and two values the third title is
    // dropped.
    size_t count = std::min(titles.size(), values.size());
    // Sorting indices moves both lists in step. Titles b, a with values 1, 2 give the order 1, 0
    // and so a, b with 2, 1. Equal titles keep their order.
    std::vector<size_t> order(count);
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return titles[a] < titles[b]; });
    std::vector<std::string> sortedTitles;
    std::vector<base::Value> sortedValues;
    for (size_t i : order) {
        sortedTitles.push_back(titles[i]);
        sortedValues.push_back(values[i]);
    }
    titles = std::move(sortedTitles);
    values = std::move(sortedValues);
}

std::vector<CRSettingsSpecifier> listGroupRows(const CRSettingsSpecifier& group,
                                               const std::optional<base::Value>& stored) {
    std::vector<CRSettingsSpecifier> rows;
    const std::string titleKey = text(group.dictionary, "ItemTitleKey");
    // No stored value, or one that is not an array, leaves this null, and the result is then the
    // adding row alone.
    const base::ValueArray* entries = stored ? stored->asArray() : nullptr;
    for (size_t i = 0; entries && i < entries->size(); ++i) {
        CRSettingsSpecifier row;
        row.type = CRSettingsSpecifier::kListItem;
        row.key = titleKey;
        row.listKey = group.key;
        // The position in the stored list is how the editor finds the entry again, so rows must be
        // rebuilt when the list changes.
        row.listIndex = i;
        const auto& entry = (*entries)[i];
        if (auto* fields = entry.asDictionary()) {
            if (auto f = fields->find(titleKey); !titleKey.empty() && f != fields->end())
                row.title = f->second.stringValue().value_or("");
        } else {
            row.title = entry.stringValue().value_or("");
        }
        rows.push_back(std::move(row));
    }
    // This row gets no listIndex, which tells the editor to append.
    CRSettingsSpecifier add;
    add.type = CRSettingsSpecifier::kListAdd;
    add.title = text(group.dictionary, "AddTitle");
    if (add.title.empty()) add.title = base::localized("Add");
    add.listKey = group.key;
    rows.push_back(std::move(add));
    return rows;
}

std::vector<CRSettingsSection> listGroupItemSections(const CRSettingsSpecifier& group) {
    auto it = group.dictionary.find("ItemSpecifiers");
    if (it == group.dictionary.end() || !it->second.asArray()) return {};
    // The array is wrapped under the key the reader looks for, so an editor's rows obey the same
    // rules as those of a file.
    return readSettingsSections({{"PreferenceSpecifiers", it->second}});
}

std::vector<CRSettingsSection> readSettingsSections(const base::ValueDictionary& plist) {
    std::vector<CRSettingsSection> sections;
    auto it = plist.find("PreferenceSpecifiers");
    if (it == plist.end() || !it->second.asArray()) return sections;
    for (const auto& entry : *it->second.asArray()) {
        if (!entry.asDictionary()) continue;
        auto specifier = CRSettingsSpecifier::fromDictionary(*entry.asDictionary());
        if (specifier.type == CRSettingsSpecifier::kGroup) {
            sections.push_back({specifier.title, {}, std::nullopt});
            continue;
        }
        if (specifier.type == CRSettingsSpecifier::kListGroup) {
            // A list without a key would have nowhere to keep its entries.
            if (specifier.key.empty()) continue;
            sections.push_back({specifier.title, {}, specifier});
            continue;
        }
        // The list item and adding row types are not accepted here; those rows come from
        // listGroupRows.
        bool known =
            specifier.type == CRSettingsSpecifier::kToggle || specifier.type == CRSettingsSpecifier::kTextField ||
            specifier.type == CRSettingsSpecifier::kMultiValue || specifier.type == CRSettingsSpecifier::kTitleValue;
        if (!known || specifier.key.empty()) continue;
        // A plain row after a list group starts a section of its own.
        if (sections.empty() || sections.back().listGroup) sections.push_back({});
        sections.back().rows.push_back(std::move(specifier));
    }
    return sections;
}

} // namespace corvane
