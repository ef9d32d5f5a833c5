/*
 * Takes the locale from the environment; the first variable that is set and non-empty decides
 * alone, so LC_ALL=C yields the POSIX locale even when LANG is de_DE.UTF-8.
 */
#include "base/Locale.h"

#include <cstdlib>

namespace base {

Locale Locale::current() {
    for (const char* variable : {"LC_ALL", "LANG"}) {
        const char* value = std::getenv(variable);
        if (!value || !*value) {
            continue;
        }
        std::string id(value);
        // "de_DE.UTF-8@euro" -> "de_DE"
        if (auto cut = id.find_first_of(".@"); cut != std::string::npos) {
            id.resize(cut);
        }
        if (id.empty() || id == "C" || id == "POSIX") {
            return posix();
        }
        return Locale(id);
    }
    return posix();
}

} // namespace base
