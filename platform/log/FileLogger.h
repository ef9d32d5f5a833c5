#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Date.h"
#include "base/Result.h"
#include "log/Logger.h"

namespace logging {

// Writes lines to files in one folder and starts a new file when the current
// one is older than the rolling frequency or larger than the maximum size, when
// asked to, and when the current file was deleted from outside. Each logger
// begins a file of its own: files are never reused, so every process start
// and every reconfiguration starts a new file. The oldest files beyond the
// maximum count are deleted whenever a file is begun.
//
// Files are named "<prefix> <UTC yyyy-MM-dd--HH-mm-ss-SSS>[_<n>].log".
class FileLogger final : public Logger {
public:
    static constexpr double kDefaultRollingFrequency = 86400.0; // seconds
    static constexpr std::size_t kDefaultMaximumNumberOfLogFiles = 10;
    static constexpr std::uint64_t kDefaultMaximumFileSize = 1024 * 1024;

    explicit FileLogger(std::filesystem::path logsDirectory, std::string fileNamePrefix = "log");
    ~FileLogger() override;

    std::string name() const override { return "file"; }
    const std::filesystem::path& logsDirectory() const;

    base::Duration rollingFrequency() const;
    void setRollingFrequency(base::Duration frequency); // 0 or less: never by age
    std::size_t maximumNumberOfLogFiles() const;
    void setMaximumNumberOfLogFiles(std::size_t count); // 0: no limit
    std::uint64_t maximumFileSize() const;
    void setMaximumFileSize(std::uint64_t bytes); // 0: no limit

    // Paths of this logger's files in its folder (also those of earlier
    // loggers with the same prefix), the most recently begun first.
    std::vector<std::string> logFilePaths() const;
    // The file being written, none before the first line.
    std::optional<std::string> currentLogFilePath() const;
    // Closes the current file and begins a new one.
    base::Result<void> rollLogFile();

protected:
    void writeLine(const LogMessage& message, const std::string& line) override;
    void flushLocked() override;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace logging
