#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/Value.h"

namespace corvane {

class CRSettingsViewController;
struct CRSettingsSpecifier;

// What the app may supply to the settings screen at run time. Every answer
// defaults to "nothing to say".
class CRSettingsViewControllerDelegate {
public:
    virtual ~CRSettingsViewControllerDelegate() = default;

    // The choices of a multi-value setting whose definition carries none; used
    // only when both the values and the titles are answered.
    virtual std::optional<std::vector<base::Value>> settingsValuesForSpecifier(CRSettingsViewController&,
                                                                               const CRSettingsSpecifier&) {
        return std::nullopt;
    }
    virtual std::optional<std::vector<std::string>> settingsTitlesForSpecifier(CRSettingsViewController&,
                                                                               const CRSettingsSpecifier&) {
        return std::nullopt;
    }
    // Whether the entry being edited for a list group may be stored; none when
    // the delegate does not judge it. It may mend `content`.
    virtual std::optional<bool> settingsChildContentIsValid(CRSettingsViewController&,
                                                            const CRSettingsSpecifier& listGroup,
                                                            base::ValueDictionary& content) {
        (void)listGroup;
        (void)content;
        return std::nullopt;
    }
};

} // namespace corvane
