/*
 * Keeps one file logger registered with the logging framework and swaps it for a new one when the
 * level has to change. The first configuration also starts observing the verbose setting, and
 * later changes come back through verboseLoggingChanged() to the same configuring method. The
 * setting is cleared in the constructor, before that observation exists, so the reset itself does
 * not configure a logger.
 */
#include "diagnostics/logging/CRLoggerProvider.h"

#include <filesystem>

#include "base/UserDefaults.h"
#include "base/Value.h"
#include "core/services/CRLogFormatter.h"
#include "core/services/CRPreferences.h"
#include "log/FileLogger.h"
#include "log/Log.h"

namespace corvane {

namespace {
constexpr const char* kVerboseLoggerPropertyName = "verboseLogging";
}

CRLoggerProvider::CRLoggerProvider(std::string logsFolder, CRPreferences& preferences)
    : m_logsFolder(std::move(logsFolder)), m_preferences(preferences) {
    m_preferences.setVerboseLogging(false);
}

CRLoggerProvider::~CRLoggerProvider() {
    // The observer's callback captures `this`, so it is dropped before the members it uses go
    // away.
    m_verboseObservation.reset();
    if (m_fileLogger) logging::Log::removeLogger(m_fileLogger);
}

void CRLoggerProvider::configureLoggerWithLogLevel(logging::LogLevel level) {
    // Without this the old logger would stay registered beside the new one and messages would go
    // to both.
    if (m_fileLogger) logging::Log::removeLogger(m_fileLogger);
    auto fileLogger = std::make_shared<logging::FileLogger>(m_logsFolder, "corvane");
    fileLogger->setRollingFrequency(base::Duration(kRollingFrequencySeconds));
    fileLogger->setMaximumNumberOfLogFiles(kMaximumNumberOfLogFiles);
    fileLogger->setLogFormatter(std::make_shared<CRLogFormatter>());
    m_fileLogger = fileLogger;
    // The framework's own level lets through what the most talkative logger
    // takes: the console's warnings are filtered by its own level.
    logging::Log::setLevel(level);
    logging::Log::addLogger(fileLogger, level);
    // Registered once, since this method can run from inside the observer's own callback, where
    // replacing the token would drop the callback in progress.
    if (!m_verboseObservation) {
        m_verboseObservation = m_preferences.userDefaults().addObserver(
            kVerboseLoggerPropertyName,
            [this](const base::Value&, const base::Value& newValue) { verboseLoggingChanged(newValue); });
    }
}

void CRLoggerProvider::verboseLoggingChanged(const base::Value& newValue) {
    std::optional<std::int64_t> value;
    if (auto flag = newValue.asBool()) value = *flag ? 1 : 0;
    else if (newValue.isNumber()) value = newValue.integerValue();
    // A value that is neither a boolean nor a number is ignored.
    if (!value) return;
    if (!m_fileLogger) {
        // With no logger yet, any number other than 1 gives the info level, so 5 does too.
        configureLoggerWithLogLevel(*value == 1 ? logging::kLogLevelVerbose : logging::kLogLevelInfo);
        return;
    }
    // Stays off when the framework does not list the file logger, and then neither switch below
    // applies.
    logging::LogLevel current = logging::kLogLevelOff;
    for (const auto& entry : logging::Log::allLoggersWithLevel()) {
        if (entry.logger == m_fileLogger) current = entry.level;
    }
    // The current level must match as well, so writing 1 twice does not begin a second file, and a
    // logger configured at some other level is left alone.
    if (*value == 1 && current == logging::kLogLevelInfo) configureLoggerWithLogLevel(logging::kLogLevelVerbose);
    else if (*value == 0 && current == logging::kLogLevelVerbose) configureLoggerWithLogLevel(logging::kLogLevelInfo);
}

std::size_t CRLoggerProvider::resetLogFiles() {
    std::optional<std::string> keep;
    std::vector<std::string> paths;
    if (m_fileLogger) {
        // A failed roll is only logged; the current file is still kept and the others are deleted.
        if (auto rolled = m_fileLogger->rollLogFile(); !rolled)
            LOG_WARN("The log file could not be rolled: %@", rolled.error().localizedDescription());
        keep = m_fileLogger->currentLogFilePath();
        paths = m_fileLogger->logFilePaths();
    } else {
        // Serves only to list the folder's files and is not registered; `keep` stays empty, so
        // every listed file is up for deletion.
        logging::FileLogger files(m_logsFolder);
        paths = files.logFilePaths();
    }
    std::size_t deleted = 0;
    for (const auto& path : paths) {
        if (keep && path == *keep) continue;
        std::error_code ec;
        // A file already gone gives false without an error, so it is neither counted nor logged.
        if (std::filesystem::remove(path, ec)) ++deleted;
        else if (ec) LOG_DEBUG("The log file %@ was not deleted: %@", path, ec.message());
    }
    return deleted;
}

} // namespace corvane
