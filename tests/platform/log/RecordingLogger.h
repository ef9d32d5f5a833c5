/*
 * Provides a logger for tests that stores what it is given and hands out copies, so a test can
 * look at them while other threads go on logging.
 */
#pragma once

#include <string>
#include <vector>

#include "log/Logger.h"

namespace logtest {

// Keeps every line and message it receives.
class RecordingLogger : public logging::Logger {
public:
    std::string name() const override { return "recording"; }
    std::vector<std::string> lines() const {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    std::vector<logging::LogMessage> messages() const {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }

protected:
    // Takes no lock itself: the caller must hold m_mutex.
    void writeLine(const logging::LogMessage& message, const std::string& line) override {
        m_messages.push_back(message);
        m_lines.push_back(line);
    }

private:
    std::vector<std::string> m_lines;
    std::vector<logging::LogMessage> m_messages;
};

} // namespace logtest
