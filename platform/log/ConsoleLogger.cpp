/*
 * Passes each finished line to an spdlog stderr sink, whose pattern is cut down to the payload
 * because the line arrives fully formatted; the sink adds the line end.
 */
#include "log/ConsoleLogger.h"

#include <spdlog/sinks/stdout_sinks.h>

#include "log/SpdlogBridge.h"

namespace logging {

struct ConsoleLogger::Impl {
    spdlog::sinks::stderr_sink_st sink;
};

ConsoleLogger::ConsoleLogger() : m_impl(std::make_unique<Impl>()) {
    m_impl->sink.set_pattern("%v");
}

ConsoleLogger::~ConsoleLogger() = default;

void ConsoleLogger::writeLine(const LogMessage& message, const std::string& line) {
    m_impl->sink.log(detail::spdlogMessage(message, line));
}

void ConsoleLogger::flushLocked() {
    m_impl->sink.flush();
}

} // namespace logging
