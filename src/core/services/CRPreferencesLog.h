#pragma once

#include <cstdio>
#include <string>

#include "log/Log.h"

// printf-style logging for the settings store, the folders and the
// environment variables. Arguments are formatted only when a logger listens.
namespace corvane::detail {

template <class... Args>
void logFormatted(logging::LogFlag flag, const char* file, const char* function, int line, const char* format,
                  Args... args) {
    if (!logging::Log::isEnabled(flag)) {
        return;
    }
    if constexpr (sizeof...(Args) == 0) {
        // A message without arguments is logged as written, never read as a format.
        logging::Log::log(flag, file, function, line, std::string(format));
    } else {
        int n = std::snprintf(nullptr, 0, format, args...);
        if (n < 0) {
            return;
        }
        std::string text(static_cast<std::size_t>(n) + 1, '\0');
        std::snprintf(text.data(), text.size(), format, args...);
        text.resize(static_cast<std::size_t>(n));
        logging::Log::log(flag, file, function, line, std::move(text));
    }
}

} // namespace corvane::detail

#define CR_LOG_ERROR(...) \
    ::corvane::detail::logFormatted(::logging::kLogFlagError, __FILE__, __func__, __LINE__, __VA_ARGS__)
#define CR_LOG_INFO(...) \
    ::corvane::detail::logFormatted(::logging::kLogFlagInfo, __FILE__, __func__, __LINE__, __VA_ARGS__)
#define CR_LOG_VERBOSE(...) \
    ::corvane::detail::logFormatted(::logging::kLogFlagVerbose, __FILE__, __func__, __LINE__, __VA_ARGS__)
