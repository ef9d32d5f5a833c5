/*
 * Formats a log message as label, time stamp and text. formatLogMessage() gets its time from
 * stringFromDate(), which chooses a date formatter by the number of loggers attached. The add and
 * remove callbacks keep that number, so they must come in pairs.
 */
#include "core/services/CRLogFormatter.h"

#include "base/DateFormatter.h"

namespace corvane {

namespace {

const char* labelForFlag(logging::LogFlag flag) {
    switch (flag) {
    case logging::kLogFlagError: return "ERROR";
    case logging::kLogFlagWarning: return "WARNING";
    case logging::kLogFlagInfo: return "";
    case logging::kLogFlagDebug: return "DEBUG";
    default: return "V";
    }
}

std::unique_ptr<base::DateFormatter> makeDateFormatter() {
    // A new formatter has the device's locale and time zone.
    auto formatter = std::make_unique<base::DateFormatter>();
    formatter->setDateFormat(CRLogFormatter::kDatePattern);
    return formatter;
}

} // namespace

CRLogFormatter::CRLogFormatter() = default;
CRLogFormatter::~CRLogFormatter() = default;

std::string CRLogFormatter::formatLogMessage(const logging::LogMessage& message) {
    std::string line = labelForFlag(message.flag);
    // Added after an empty label too, so info lines begin with a space.
    line += ' ';
    line += stringFromDate(message.timestamp);
    line += " | ";
    line += message.message;
    return line;
}

void CRLogFormatter::didAddToLogger(const logging::Logger&) { m_atomicLoggerCount.fetch_add(1); }

void CRLogFormatter::willRemoveFromLogger(const logging::Logger&) { m_atomicLoggerCount.fetch_sub(1); }

std::string CRLogFormatter::stringFromDate(base::Date date) {
    // Zero counts as unshared too, which covers direct calls before any logger is attached. The
    // member formatter has no lock, so this branch relies on one thread formatting at a time.
    if (m_atomicLoggerCount.load() <= 1) {
        if (!m_threadUnsafeDateFormatter) {
            m_threadUnsafeDateFormatter = makeDateFormatter();
        }
        return m_threadUnsafeDateFormatter->stringFromDate(date);
    }
    // Shared by all formatters on this thread, as the pattern is the same.
    thread_local std::unique_ptr<base::DateFormatter> perThread;
    if (!perThread) {
        perThread = makeDateFormatter();
    }
    return perThread->stringFromDate(date);
}

} // namespace corvane
