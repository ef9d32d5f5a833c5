#pragma once

namespace corvane {

// The crash reporter as the app uses it: installed at launch by the
// delegate, and asked by the core whether the previous run ended in a crash
// (the full-text indexing then waits for a run that went well).
class CRCrashReporter {
public:
    virtual ~CRCrashReporter() = default;
    virtual void install() = 0;
    virtual bool crashedInLastRun() const = 0;
};

} // namespace corvane
