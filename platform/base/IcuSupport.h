#pragma once

// Conversions between our UTF-8 strings and ICU's types. Included by the
// .cpp files that use ICU only, so that ICU stays out of public headers.

#include <memory>
#include <string>
#include <string_view>

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "base/TimeZone.h"

namespace base::icusupport {

inline icu::UnicodeString toUnicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

inline std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The ICU zone for one of ours; never null (unknown names give ICU's unknown zone).
std::unique_ptr<icu::TimeZone> makeZone(const TimeZone& zone);

} // namespace base::icusupport
