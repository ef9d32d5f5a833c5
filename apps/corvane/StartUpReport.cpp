/*
 * Prints the start-up's step lines, the step name padded to 28 columns, and blocks on a flag by
 * turning the main loop.
 */
#include "StartUpReport.h"

#include <cstdio>

#include "base/RunLoop.h"

namespace corvane {

void reportStep(const char* step, bool ok, const std::string& detail) {
    std::printf("%-28s %s%s%s\n", step, ok ? "ok" : "FAILED", detail.empty() ? "" : "  ", detail.c_str());
    // Flushed at once, so a reader on a pipe sees each line as its step ends.
    std::fflush(stdout);
}

bool waitUntilDone(const std::atomic<bool>& done, double seconds) {
    return base::RunLoop::main().runUntil([&] { return done.load(); }, base::Duration(seconds));
}

} // namespace corvane
