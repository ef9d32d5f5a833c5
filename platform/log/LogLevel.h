#pragma once

#include <cstdint>

namespace logging {

// The kind of one message: exactly one bit.
using LogFlag = std::uint32_t;
inline constexpr LogFlag kLogFlagError = 1;
inline constexpr LogFlag kLogFlagWarning = 2;
inline constexpr LogFlag kLogFlagInfo = 4;
inline constexpr LogFlag kLogFlagDebug = 8;
inline constexpr LogFlag kLogFlagVerbose = 16;

// A set of flags: a message passes when its flag's bit is set.
using LogLevel = std::uint32_t;
inline constexpr LogLevel kLogLevelOff = 0;
inline constexpr LogLevel kLogLevelError = kLogFlagError;
inline constexpr LogLevel kLogLevelWarning = kLogLevelError | kLogFlagWarning;
inline constexpr LogLevel kLogLevelInfo = kLogLevelWarning | kLogFlagInfo;     // 7
inline constexpr LogLevel kLogLevelDebug = kLogLevelInfo | kLogFlagDebug;      // 15
inline constexpr LogLevel kLogLevelVerbose = kLogLevelDebug | kLogFlagVerbose; // 31
inline constexpr LogLevel kLogLevelAll = 0xFFFFFFFFu;

} // namespace logging
