/*
 * Answers localised texts by key; the translators' comment is ignored at run time.
 */
#include "app/modules/CRDefinitions.h"

#include "base/Localization.h"

namespace corvane {

std::string CRDefinitions::localizeWithKeyComment(const std::string& key, const std::string&) {
    return base::localized(key);
}

} // namespace corvane
