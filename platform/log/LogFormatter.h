#pragma once

#include <string>

#include "log/LogMessage.h"

namespace logging {

class Logger;

// Turns a message into the line a logger writes (without the line end).
// One formatter may serve several loggers; each logger calls it for one
// message at a time, but two loggers may call it from two threads at once.
class LogFormatter {
public:
    virtual ~LogFormatter() = default;
    virtual std::string formatLogMessage(const LogMessage& message) = 0;
    // Told when a logger starts and stops using this formatter.
    virtual void didAddToLogger(const Logger& logger) {}
    virtual void willRemoveFromLogger(const Logger& logger) {}
};

} // namespace logging
