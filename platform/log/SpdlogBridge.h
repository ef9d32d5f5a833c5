#pragma once

// Private to platform/log: the mapping of our messages onto spdlog's records.
#include <spdlog/details/log_msg.h>

#include "log/LogMessage.h"

namespace logging::detail {

inline spdlog::level::level_enum spdlogLevel(LogFlag flag) {
    switch (flag) {
    case kLogFlagError: return spdlog::level::err;
    case kLogFlagWarning: return spdlog::level::warn;
    case kLogFlagInfo: return spdlog::level::info;
    case kLogFlagDebug: return spdlog::level::debug;
    default: return spdlog::level::trace;
    }
}

// A record whose payload is the finished line; sinks use the pattern "%v".
inline spdlog::details::log_msg spdlogMessage(const LogMessage& message, const std::string& line) {
    return spdlog::details::log_msg(spdlog::source_loc{}, spdlog::string_view_t{}, spdlogLevel(message.flag),
                                    spdlog::string_view_t(line.data(), line.size()));
}

} // namespace logging::detail
