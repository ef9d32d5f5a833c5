#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/Date.h"

// The one date form of every chat document: "yyyy-MM-dd HH:mm:ss +0000",
// always UTC and fixed width, so that text order is time order (the rooms'
// and messages' queries sort on it). Pure functions: no locale, no time zone
// database, no allocation beyond the result.
namespace CRDittoChatDate {

// Whole seconds; a fraction is dropped, never rounded up into the next second.
std::string format(base::Date date);
// Takes exactly the form above; any offset "+HHMM"/"-HHMM" is honoured so
// that a peer writing local time still reads as the right instant. Anything
// else (missing, empty, another layout, a field out of range) is none.
std::optional<base::Date> parse(std::string_view text);

} // namespace CRDittoChatDate
