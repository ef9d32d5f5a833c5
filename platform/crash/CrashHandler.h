#pragma once

#include <cstdint>
#include <filesystem>

#include "base/Result.h"

namespace crash {

// The process's crash handler: one per process, since signal dispositions are.
//
// Installing opens "<id>.pending" in `folder` (the id is the time of the
// install in milliseconds since 1970) and reserves its space, takes an
// alternate signal stack and catches SIGSEGV, SIGBUS, SIGILL, SIGFPE and
// SIGABRT. On such a signal the handler writes the signal, its code and
// address, the time, the process id, the return addresses of the crashing
// thread and the process's memory map into that file, with calls that are
// safe in a signal handler only (no allocation, no locks, no stdio), and then
// renames it to "<id>.new": a report either has that name and is complete, or
// it is still ".pending" and is not a report. The signal then takes its
// previous course (the handler that was there before, or the default action).
//
// A second install in the same process changes nothing and succeeds.
base::Result<void> installCrashHandler(const std::filesystem::path& folder);

// The id the installed handler writes its report under, 0 before an install.
std::int64_t installedReportId();

} // namespace crash
