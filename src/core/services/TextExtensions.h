#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace corvane {

// Small text helpers shared by the reader and the app's modules.

// "report" + "pdf" is "report.pdf"; a trailing "/" is dropped first
// ("folder/" + "zip" is "folder.zip"). An extension that cannot stand as one
// (empty, or with a "/" in it) and an empty path are joined as they are.
std::string appendingPathExtension(std::string_view path, std::string_view extension);

// Seconds of a media-overlay clock value: "HH:mm:ss.SSS", "HH:mm:ss",
// "mm:ss.SSS", "mm:ss" or "ss.SSS" (fields in their clock ranges), or a
// count with "ms", "h" or "min". Spaces and tabs around it are ignored;
// anything else, and a field out of its range, is 0.
double secondsFromClockValue(std::string_view text);

// Runs `action` on the main queue after `seconds` (finite, whole
// nanoseconds); never at once, also for 0. A value that is not finite or
// below zero counts as 0.
void runAfterDelay(double seconds, std::function<void()> action);

} // namespace corvane
