#pragma once

#include <string>
#include <vector>

namespace corvane {

// The text of the log files, as the logs screen shows it and the bug report
// attaches it ("logs.txt"): the files' contents joined with nothing between
// them. A byte that is not UTF-8 becomes U+FFFD and the rest of its file is
// kept; a file that cannot be read is left out.
class CRLogsText {
public:
    // The files of the installed file loggers, logger by logger in the
    // framework's order, each logger's files newest first.
    static std::vector<std::string> installedLogFilePaths();
    static std::string readLogsAsString(const std::vector<std::string>& paths);
    // The installed file loggers' text, with the lines they still buffer
    // written out first: the newest lines are the ones support asks about.
    static std::string readLogsAsString();
};

} // namespace corvane
