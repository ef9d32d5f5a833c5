#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "log/LogFormatter.h"
#include "log/LogMessage.h"

namespace logging {

// A destination of messages. Safe from any thread: each logger handles one
// message at a time, formatting included, so a formatter that serves a single
// logger never runs on two threads at once.
class Logger {
public:
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;
    virtual ~Logger();

    // Replaces the formatter; the old one hears willRemoveFromLogger, the new
    // one didAddToLogger. Without a formatter a line is the message text.
    void setLogFormatter(std::shared_ptr<LogFormatter> formatter);
    std::shared_ptr<LogFormatter> logFormatter() const;

    void logMessage(const LogMessage& message);
    void flush();

    virtual std::string name() const = 0;

protected:
    Logger() = default;
    // Called with m_mutex held.
    virtual void writeLine(const LogMessage& message, const std::string& line) = 0;
    virtual void flushLocked() {}

    mutable std::mutex m_mutex;

private:
    std::shared_ptr<LogFormatter> m_formatter;
};

} // namespace logging
