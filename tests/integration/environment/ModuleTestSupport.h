#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/Error.h"
#include "integration/server/ServerIntegrationSupport.h"
#include "server/CRSynchronizeModule.h"

namespace corvane::testing {

// Records the end of a module's run as the engine would hear it.
class RecordingDelegate : public CRSynchronizeModuleDelegate {
public:
    void synchronizeDidSynchWithError(CRSynchronizeModule& module, std::optional<base::Error> error) override {
        std::lock_guard lock(m_mutex);
        m_errors.push_back(std::move(error));
        m_states.push_back(module.syncState());
    }
    void synchronizeDidStopWithError(CRSynchronizeModule&, std::optional<base::Error>) override { ++stops; }

    std::size_t calls() const {
        std::lock_guard lock(m_mutex);
        return m_errors.size();
    }
    std::optional<base::Error> lastError() const {
        std::lock_guard lock(m_mutex);
        return m_errors.empty() ? std::nullopt : m_errors.back();
    }
    std::int64_t lastState() const {
        std::lock_guard lock(m_mutex);
        return m_states.empty() ? -1 : m_states.back();
    }
    std::atomic<int> stops{0};

private:
    mutable std::mutex m_mutex;
    std::vector<std::optional<base::Error>> m_errors;
    std::vector<std::int64_t> m_states;
};

// Runs the module once and waits for its one delegate call; a little longer
// to see that no second one follows.
inline void runModule(CRSynchronizeModule& module, RecordingDelegate& delegate) {
    auto before = delegate.calls();
    module.activate();
    module.synchronize();
    EXPECT_TRUE(pumpUntil([&] { return delegate.calls() > before; }, 20));
    pumpUntil([] { return false; }, 0.2);
    EXPECT_EQ(delegate.calls(), before + 1);
}

} // namespace corvane::testing
