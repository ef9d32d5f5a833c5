#pragma once

#include <cstdint>

namespace corvane {

// Whether a synchronisation could start now and, when not, why: what the
// eForms list asks of the engine after a form went to the outbox, to tell
// the crew that it will not go up at once. The app's start-up implements
// it over the engine.
class CREFormsSynchronizationAvailability {
public:
    virtual ~CREFormsSynchronizationAvailability() = default;
    // A CRCanSyncState: ready (0), running (1), no internet (2), not signed
    // in (3), Wi-Fi required (4).
    virtual std::int64_t canSynchronizeState() const = 0;
};

} // namespace corvane
