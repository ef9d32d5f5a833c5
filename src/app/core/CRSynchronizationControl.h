#pragma once

namespace corvane {

// What the app core asks of the synchronisation engine, which is built above
// it: whether a run could start now, and the environment's own run when the
// app becomes active and the server announced new environment values.
class CRSynchronizationControl {
public:
    virtual ~CRSynchronizationControl() = default;
    // Whether no run is waiting or running (the indexing waits for runs).
    virtual bool canSynchronize() const = 0;
    virtual void synchronizeEnvironmentIfNeeded() = 0;
};

} // namespace corvane
