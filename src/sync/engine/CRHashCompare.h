#pragma once

#include <cctype>
#include <string>
#include "base/AsciiCase.h"

namespace corvane {

// Hexadecimal hashes from catalogues and servers come in either case.
inline bool hashesEqual(const std::string& a, const std::string& b) { return base::asciiEqualsIgnoringCase(a, b); }

} // namespace corvane
