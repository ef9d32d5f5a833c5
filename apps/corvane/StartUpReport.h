#pragma once

#include <atomic>
#include <string>

namespace corvane {

// The start-up's one line per step on standard output, which the demo and
// the start-up tests read: the step, "ok" or "FAILED", and a detail.
void reportStep(const char* step, bool ok, const std::string& detail = {});

// Runs the main loop until `done` is set or the time is up; answers whether it was set.
bool waitUntilDone(const std::atomic<bool>& done, double seconds = 30);

} // namespace corvane
