#pragma once

#include <string>
#include <string_view>

#include "base/Date.h"
#include "log/LogLevel.h"

namespace logging {

// One message on its way to the loggers. `file` and `function` point at
// string literals of the call site and live for the whole process.
struct LogMessage {
    LogFlag flag = kLogFlagInfo;
    base::Date timestamp;
    std::string message;
    std::string_view file;
    std::string_view function;
    int line = 0;

    // The last path component of `file`.
    std::string_view fileName() const {
        auto slash = file.find_last_of('/');
        return slash == std::string_view::npos ? file : file.substr(slash + 1);
    }
};

} // namespace logging
