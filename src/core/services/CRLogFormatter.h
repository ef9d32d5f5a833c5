#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/Date.h"
#include "log/LogFormatter.h"

namespace base {
class DateFormatter;
}

namespace corvane {

// The line layout of the diagnostic log files:
// "<LABEL> yyyy-MM-dd HH:mm:ss:SSS | <message>" in the device's locale and
// time zone. Labels: "ERROR", "WARNING", "" (info), "DEBUG", "V" (verbose and
// anything else). While it serves one logger the formatter uses its own date
// formatter; once shared by several loggers, which may format at the same
// time, each thread uses a date formatter of its own.
class CRLogFormatter : public logging::LogFormatter {
public:
    static constexpr const char* kDatePattern = "yyyy-MM-dd HH:mm:ss:SSS";

    CRLogFormatter();
    ~CRLogFormatter() override;

    std::string formatLogMessage(const logging::LogMessage& message) override;
    void didAddToLogger(const logging::Logger& logger) override;
    void willRemoveFromLogger(const logging::Logger& logger) override;

    std::string stringFromDate(base::Date date);
    std::int32_t atomicLoggerCount() const { return m_atomicLoggerCount.load(); }

private:
    std::atomic<std::int32_t> m_atomicLoggerCount{0};
    std::unique_ptr<base::DateFormatter> m_threadUnsafeDateFormatter;
};

} // namespace corvane
