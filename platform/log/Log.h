#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/Format.h"
#include "log/LogLevel.h"
#include "log/Logger.h"

namespace logging {

struct LoggerEntry {
    std::shared_ptr<Logger> logger;
    LogLevel level = kLogLevelAll;
};

// The process's set of loggers. A message reaches each logger whose level
// holds the message's flag, provided the global level holds it too. Safe from
// any thread; delivery is synchronous on the logging thread.
class Log {
public:
    // Adds a logger (or changes the level of one already added).
    static void addLogger(std::shared_ptr<Logger> logger, LogLevel level = kLogLevelAll);
    static void removeLogger(const std::shared_ptr<Logger>& logger);
    static void removeAllLoggers();
    // In the order in which they were added.
    static std::vector<std::shared_ptr<Logger>> allLoggers();
    static std::vector<LoggerEntry> allLoggersWithLevel();

    // The global level; kLogLevelInfo (7) until set.
    static void setLevel(LogLevel level);
    static LogLevel level();

    // True when a message of this flag would reach at least one logger; the
    // macros test it before they format their arguments.
    static bool isEnabled(LogFlag flag);

    static void log(LogFlag flag, const char* file, const char* function, int line, std::string message);
    static void flush();
};

} // namespace logging

// Logging with printf-style formats as base::format takes them ("%@" for text,
// "%d", "%.1f", ...), with the call site's file, function and line. The
// arguments are evaluated only when some logger takes the level. The format
// is always a literal of the caller; outside text goes in as an argument:
// LOG_INFO("[DocSync] saved %@", path).
#define LOGGING_LOG_AT(flag, ...)                                                                       \
    do {                                                                                                \
        if (::logging::Log::isEnabled(flag)) {                                                          \
            ::logging::Log::log(flag, __FILE__, __func__, __LINE__, ::base::format(__VA_ARGS__));       \
        }                                                                                               \
    } while (0)

#define LOG_ERROR(...) LOGGING_LOG_AT(::logging::kLogFlagError, __VA_ARGS__)
#define LOG_WARN(...) LOGGING_LOG_AT(::logging::kLogFlagWarning, __VA_ARGS__)
#define LOG_INFO(...) LOGGING_LOG_AT(::logging::kLogFlagInfo, __VA_ARGS__)
#define LOG_DEBUG(...) LOGGING_LOG_AT(::logging::kLogFlagDebug, __VA_ARGS__)
#define LOG_VERBOSE(...) LOGGING_LOG_AT(::logging::kLogFlagVerbose, __VA_ARGS__)
