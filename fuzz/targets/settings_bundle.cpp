// fuzz-sources: src/core/screens/CRSettingsSpecifier.cpp
// fuzz-headers: corvane_core_screens
// The settings screen's "Root.plist": its specifiers read into sections, with
// the choices, titles and list groups the screen builds from them. Only the
// specifier reading is linked in, not the screens.

#include <cstddef>
#include <cstdint>

#include "base/PropertyList.h"
#include "core/screens/CRSettingsSpecifier.h"

using corvane::CRSettingsSpecifier;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto plist = base::PropertyList::readDictionary(base::ByteView(data, size));
    if (!plist) {
        return 0;
    }
    // A stored list for list groups, when the file carries one.
    std::optional<base::Value> stored;
    if (auto it = plist->find("Stored"); it != plist->end()) {
        stored = it->second;
    }
    for (auto& section : corvane::readSettingsSections(*plist)) {
        for (auto& row : section.rows) {
            (void)row.titleForValue(row.defaultValue);
            if (!row.values.empty()) {
                (void)row.titleForValue(row.values.back());
            }
            row.sortByTitleIfAsked();
        }
        if (section.listGroup) {
            for (auto& row : corvane::listGroupRows(*section.listGroup, stored)) {
                (void)row.titleForValue(row.defaultValue);
            }
            (void)corvane::listGroupItemSections(*section.listGroup);
        }
    }
    return 0;
}
