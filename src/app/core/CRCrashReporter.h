#pragma once

namespace corvane {

// What the app core asks of the crash reporter: whether the previous run
// ended in a crash (the full-text indexing then waits for a run that went well).
class CRCrashReporter {
public:
    virtual ~CRCrashReporter() = default;
    virtual bool crashedInLastRun() const = 0;
};

} // namespace corvane
