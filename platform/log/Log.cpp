/*
 * Keeps the process-wide list of loggers and passes each message to those that want it. Changes
 * copy the list under the registry's mutex, edit the copy and publish it whole, while log works on
 * a snapshot with that mutex released. A mask computed at each publish lets isEnabled answer
 * without any lock.
 */
#include "log/Log.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "base/Date.h"

namespace logging {

namespace {

struct Registry {
    std::mutex mutex;
    // Replaced as a whole on every change, so that logging threads take a
    // snapshot without holding the lock while the loggers write.
    std::shared_ptr<const std::vector<LoggerEntry>> entries = std::make_shared<std::vector<LoggerEntry>>();
    std::atomic<LogLevel> level {kLogLevelInfo};
    // Flags that the global level and at least one logger let through.
    std::atomic<LogLevel> effective {0};

    // Call with the mutex held. The mask joins the loggers' levels and cuts them by the global
    // one: loggers at 1 and 15 under a global 7 give 15 & 7 = 7.
    void publish(std::vector<LoggerEntry> next) {
        LogLevel any = 0;
        for (const auto& entry : next) {
            any |= entry.level;
        }
        entries = std::make_shared<const std::vector<LoggerEntry>>(std::move(next));
        effective.store(any & level.load());
    }

    std::shared_ptr<const std::vector<LoggerEntry>> snapshot() {
        std::lock_guard lock(mutex);
        return entries;
    }
};

Registry& registry() {
    static Registry* instance = new Registry; // outlives loggers used by static destructors
    return *instance;
}

} // namespace

void Log::addLogger(std::shared_ptr<Logger> logger, LogLevel level) {
    if (!logger) {
        return;
    }
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto next = *r.entries;
    auto it = std::find_if(next.begin(), next.end(), [&](const LoggerEntry& e) { return e.logger == logger; });
    // A logger is held once: adding it again changes its level and keeps its place.
    if (it != next.end()) {
        it->level = level;
    } else {
        next.push_back({std::move(logger), level});
    }
    r.publish(std::move(next));
}

void Log::removeLogger(const std::shared_ptr<Logger>& logger) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto next = *r.entries;
    // A thread that took its snapshot earlier may still deliver a message to the removed logger.
    std::erase_if(next, [&](const LoggerEntry& e) { return e.logger == logger; });
    r.publish(std::move(next));
}

void Log::removeAllLoggers() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.publish({});
}

std::vector<std::shared_ptr<Logger>> Log::allLoggers() {
    std::vector<std::shared_ptr<Logger>> loggers;
    for (const auto& entry : *registry().snapshot()) {
        loggers.push_back(entry.logger);
    }
    return loggers;
}

std::vector<LoggerEntry> Log::allLoggersWithLevel() {
    return *registry().snapshot();
}

void Log::setLevel(LogLevel level) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.level.store(level);
    // The loggers stay the same; publishing them again recomputes the mask for the new level.
    r.publish(*r.entries);
}

LogLevel Log::level() {
    return registry().level.load();
}

bool Log::isEnabled(LogFlag flag) {
    // Relaxed order is enough for a first filter, as log tests the levels again.
    return (registry().effective.load(std::memory_order_relaxed) & flag) != 0;
}

void Log::log(LogFlag flag, const char* file, const char* function, int line, std::string message) {
    auto& r = registry();
    if ((r.level.load() & flag) == 0) {
        return;
    }
    auto entries = r.snapshot();
    LogMessage record;
    // The record is filled for the first logger that takes the flag, so the message is moved only
    // once and all takers see the same timestamp.
    bool filled = false;
    for (const auto& entry : *entries) {
        if ((entry.level & flag) == 0) {
            continue;
        }
        if (!filled) {
            record.flag = flag;
            record.timestamp = base::Date::now();
            record.message = std::move(message);
            // A string_view must not be built from a null pointer.
            record.file = file ? file : "";
            record.function = function ? function : "";
            record.line = line;
            filled = true;
        }
        // The registry's mutex is not held here, so a slow logger does not hold up changes to the
        // list.
        entry.logger->logMessage(record);
    }
}

void Log::flush() {
    for (const auto& entry : *registry().snapshot()) {
        entry.logger->flush();
    }
}

} // namespace logging
