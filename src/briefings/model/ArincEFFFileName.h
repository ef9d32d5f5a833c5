#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/Date.h"

namespace corvane {

// The server's name of a briefing package, taken apart and put together:
// "REG_FLIGHT_yyMMdd_DEP_ARR_" + kind letter + "yyMMddHHmmss" + ".eff".
// Dates are written and read with the calendar year in UTC, whatever the
// device's locale and calendar.
class ArincEFFFileName {
public:
    ArincEFFFileName() = default;
    static ArincEFFFileName effFileWithFilePath(std::string_view path);
    // Fills the fields from the last path component; missing parts leave
    // their fields unset, a date that does not parse leaves its date unset.
    void decodeString(std::string_view path);

    std::optional<std::string> aircraftRegistration;
    std::optional<std::string> flightIdentification;
    std::optional<base::Date> departureDate;
    std::optional<std::string> departureAirport;
    std::optional<std::string> arrivalAirport;
    std::optional<std::string> eFFUpdateOrFulleFF;
    std::optional<base::Date> dateTimestamp;

    std::string fileName() const;
    bool isFullEFF() const { return eFFUpdateOrFulleFF == "F"; }
    bool isEFFUpdate() const { return eFFUpdateOrFulleFF == "U"; }
    std::string description() const;
};

} // namespace corvane
