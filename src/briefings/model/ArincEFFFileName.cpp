/*
 * Takes a package file name apart into fields and puts it together again. Decoding cuts the name
 * at its underscores and gives each field its part by position; fileName joins the fields in the
 * same order, and description starts from fileName. One formatter for the day and one for the time
 * stamp serve both directions, so a date is written in the pattern it is read with.
 */
#include "briefings/model/ArincEFFFileName.h"

#include <filesystem>
#include <vector>

#include "base/DateFormatter.h"

namespace corvane {

namespace {

const base::DateFormatter& dayFormatter() {
    // Built on first use in each thread, so threads share no formatter and need no lock.
    thread_local const base::DateFormatter formatter = base::DateFormatter::withPattern("yyMMdd");
    return formatter;
}

const base::DateFormatter& stampFormatter() {
    thread_local const base::DateFormatter formatter = base::DateFormatter::withPattern("yyMMddHHmmss");
    return formatter;
}

} // namespace

ArincEFFFileName ArincEFFFileName::effFileWithFilePath(std::string_view path) {
    ArincEFFFileName name;
    name.decodeString(path);
    return name;
}

void ArincEFFFileName::decodeString(std::string_view path) {
    // Only the last extension goes: "dir/A_1.eff" gives "A_1".
    const std::string stem = std::filesystem::path(std::string(path)).filename().stem().string();
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        // Empty parts are kept so that later positions hold: "A__B" gives "A", "" and "B".
        const auto end = stem.find('_', start);
        parts.push_back(stem.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    auto part = [&](std::size_t i) -> std::optional<std::string> {
        return i < parts.size() ? std::optional<std::string>(parts[i]) : std::nullopt;
    };
    aircraftRegistration = part(0);
    flightIdentification = part(1);
    departureDate = part(2) ? dayFormatter().dateFromString(*part(2)) : std::nullopt;
    departureAirport = part(3);
    arrivalAirport = part(4);
    // An object may be decoded again; without these resets a shorter name would keep the earlier
    // kind and stamp.
    eFFUpdateOrFulleFF.reset();
    dateTimestamp.reset();
    // Kind and stamp share the sixth part: "F240131120000" gives "F" and "240131120000". An empty
    // part must not get in, as substr(1) on an empty view throws.
    if (auto kind = part(5); kind && !kind->empty()) {
        eFFUpdateOrFulleFF = kind->substr(0, 1);
        dateTimestamp = stampFormatter().dateFromString(std::string_view(*kind).substr(1));
    }
}

std::string ArincEFFFileName::fileName() const {
    const std::string day = departureDate ? dayFormatter().stringFromDate(*departureDate) : "";
    const std::string stamp = dateTimestamp ? stampFormatter().stringFromDate(*dateTimestamp) : "";
    // Unset fields leave their underscores in place, so an object with nothing set gives
    // "_____.eff".
    return aircraftRegistration.value_or("") + "_" + flightIdentification.value_or("") + "_" + day + "_" +
           departureAirport.value_or("") + "_" + arrivalAirport.value_or("") + "_" + eFFUpdateOrFulleFF.value_or("") +
           stamp + ".eff";
}

std::string ArincEFFFileName::description() const {
    auto show = [](const std::optional<std::string>& s) { return s.value_or("(null)"); };
    auto when = [](const std::optional<base::Date>& d) {
        return d ? base::DateFormatter::withPattern("yyyy-MM-dd HH:mm:ss Z").stringFromDate(*d) : "(null)";
    };
    return "fileName:" + fileName() + "\naircraftRegistration:" + show(aircraftRegistration) +
           "\nflightIdentification:" + show(flightIdentification) + "\ndepartureDate:" + when(departureDate) +
           "\ndepartureAirport:" + show(departureAirport) + "\narrivalAirport:" + show(arrivalAirport) +
           "\neFFUpdateOrFulleFF:" + show(eFFUpdateOrFulleFF) + "\ndateTimestamp:" + when(dateTimestamp);
}

} // namespace corvane
