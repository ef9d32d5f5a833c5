#pragma once

#include <cstdint>

namespace corvane {

// The full-text index as the app core drives it: indexing runs while no
// synchronisation does. Implemented by the documents' index, above the core.
class CRIndexingControl {
public:
    static constexpr std::int64_t kIdle = 0;
    static constexpr std::int64_t kIndexing = 1;

    virtual ~CRIndexingControl() = default;
    virtual void startIndexing() = 0;
    virtual void stopIndexing() = 0;
    // kIndexing while an indexer runs, otherwise kIdle.
    virtual std::int64_t indexState() const = 0;
};

} // namespace corvane
