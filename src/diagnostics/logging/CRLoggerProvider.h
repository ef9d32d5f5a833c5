#pragma once

#include <memory>
#include <string>

#include "base/ObserverToken.h"
#include "log/LogLevel.h"

namespace base {
class Value;
}
namespace logging {
class FileLogger;
}

namespace corvane {

class CRPreferences;

// Where the app's diagnostic messages go: the one rolling file logger of the
// process in the logs folder, at the info level (7), or at the verbose level
// (31) while the user setting "verboseLogging" is on. Making the provider
// switches that setting off, so every start begins at the info level
// whatever the user chose before. One per process, made by the start-up.
//
// Main thread, as are the settings screen's writes that flip the setting.
// The console logger of the start-up is left as it is: configuring replaces
// only the file logger.
class CRLoggerProvider {
public:
    static constexpr double kRollingFrequencySeconds = 86400.0;
    static constexpr std::size_t kMaximumNumberOfLogFiles = 10;

    CRLoggerProvider(std::string logsFolder, CRPreferences& preferences);
    ~CRLoggerProvider();
    CRLoggerProvider(const CRLoggerProvider&) = delete;
    CRLoggerProvider& operator=(const CRLoggerProvider&) = delete;

    // Replaces the file logger by a new one at `level`, which begins a new
    // file, and observes the verbose setting from then on.
    void configureLoggerWithLogLevel(logging::LogLevel level);
    // A change of the verbose setting: 1 switches the info level to the
    // verbose one, 0 back; anything else changes nothing while a logger is
    // installed.
    void verboseLoggingChanged(const base::Value& newValue);

    // Deletes the log files of the logs folder. The installed logger first
    // begins a new file, so it never goes on writing into a deleted one; that
    // new file stays. A file that cannot be deleted is skipped. Returns the
    // number of files deleted.
    std::size_t resetLogFiles();
    // The logger of the latest configuration; none before the first.
    std::shared_ptr<logging::FileLogger> fileLogger() const { return m_fileLogger; }
    const std::string& logsFolder() const { return m_logsFolder; }

private:
    std::string m_logsFolder;
    CRPreferences& m_preferences;
    std::shared_ptr<logging::FileLogger> m_fileLogger;
    base::ObserverToken m_verboseObservation;
};

} // namespace corvane
