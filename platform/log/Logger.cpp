#include "log/Logger.h"

#include <utility>

namespace logging {

Logger::~Logger() {
    if (m_formatter) {
        m_formatter->willRemoveFromLogger(*this);
    }
}

void Logger::setLogFormatter(std::shared_ptr<LogFormatter> formatter) {
    {
        std::lock_guard lock(m_mutex);
        if (formatter == m_formatter) {
            return;
        }
    }
    // The new formatter hears of this logger before it formats a message for
    // it, so it can prepare for being shared between threads.
    if (formatter) {
        formatter->didAddToLogger(*this);
    }
    std::shared_ptr<LogFormatter> old;
    {
        std::lock_guard lock(m_mutex);
        old = std::exchange(m_formatter, formatter);
    }
    if (old) {
        old->willRemoveFromLogger(*this);
    }
}

std::shared_ptr<LogFormatter> Logger::logFormatter() const {
    std::lock_guard lock(m_mutex);
    return m_formatter;
}

void Logger::logMessage(const LogMessage& message) {
    std::lock_guard lock(m_mutex);
    // A failing formatter or sink loses this line, never the caller's work.
    try {
        if (m_formatter) {
            writeLine(message, m_formatter->formatLogMessage(message));
        } else {
            writeLine(message, message.message);
        }
    } catch (...) {
    }
}

void Logger::flush() {
    std::lock_guard lock(m_mutex);
    flushLocked();
}

} // namespace logging
