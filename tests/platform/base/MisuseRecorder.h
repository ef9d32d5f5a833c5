/*
 * Swaps itself in as the process-wide concurrency misuse handler and puts the previous one back
 * when destroyed. Recorders that overlap must therefore be destroyed in reverse order of creation.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/ConcurrencyDiagnostics.h"

namespace testsupport {

// Collects misuse reports instead of printing them, for the life of the object.
class MisuseRecorder {
public:
    MisuseRecorder() {
        // The handler captures this, so the object must not be copied or moved while installed.
        m_previous = base::setConcurrencyMisuseHandler([this](const std::string& message) {
            std::lock_guard lock(m_mutex);
            m_messages.push_back(message);
        });
    }
    ~MisuseRecorder() { base::setConcurrencyMisuseHandler(m_previous); }
    MisuseRecorder(const MisuseRecorder&) = delete;
    MisuseRecorder& operator=(const MisuseRecorder&) = delete;

    std::vector<std::string> messages() {
        std::lock_guard lock(m_mutex);
        // Returns a copy made under the lock, as reports may arrive from other threads.
        return m_messages;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_messages;
    base::ConcurrencyMisuseHandler m_previous;
};

} // namespace testsupport
