#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/RunLoop.h"
#include "server/CRSynchronizeModule.h"

namespace corvane::testing {

inline bool pumpUntil(const std::function<bool()>& condition, double seconds = 10.0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    base::RunLoop::main().runUntil([&] { return condition() || std::chrono::steady_clock::now() > deadline; },
                                   std::chrono::hours(1));
    return condition();
}

// A module whose run is scripted: it ends at once (or when told) with the
// given error, and may ignore a stop.
class ScriptedModule : public CRSynchronizeModule {
public:
    explicit ScriptedModule(std::string name) : m_name(std::move(name)) {}
    std::string className() const override { return m_name; }
    void synchronize() override {
        ++runs;
        setSyncState(CRSyncStateRunning);
        if (endAtOnce) finish();
    }
    void stop() override {
        ++stops;
        if (ignoreStop || syncState() != CRSyncStateRunning) return;
        setSyncState(CRSyncStateCancelled);
        notifyDidSynch(std::nullopt);
    }
    void finish() {
        setProgress(1.0);
        setError(failWith);
        if (warnWith) setWarning(warnWith);
        setSyncState(failWith ? CRSyncStateFailed : CRSyncStateFinished);
        if (!reportLater) return notifyDidSynch(failWith);
        // As modules that end on a worker thread do: the end reaches the
        // delegate a task later on the main queue.
        std::weak_ptr<CRSynchronizeModule> weak = weak_from_this();
        base::RunLoop::main().post([weak, error = failWith] {
            if (auto self = std::static_pointer_cast<ScriptedModule>(weak.lock())) self->notifyDidSynch(error);
        });
    }

    bool endAtOnce = true;
    bool ignoreStop = false;
    bool reportLater = false;
    std::optional<base::Error> failWith;
    std::optional<base::Error> warnWith;
    int runs = 0;
    int stops = 0;

private:
    std::string m_name;
};

} // namespace corvane::testing
