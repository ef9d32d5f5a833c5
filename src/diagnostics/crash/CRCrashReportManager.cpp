/*
 * Picks up what the last run left in the crash store, then turns stored reports into text on
 * request. Until install() has run, crashedInLastRun() answers false. Each read of the text calls
 * the converter again for every stored id, one report after another, on the global queue with a
 * bounded wait. Queued work holds shared pointers and copies, not the manager itself, so it may
 * outlive it.
 */
#include "diagnostics/crash/CRCrashReportManager.h"

#include <condition_variable>
#include <mutex>

#include "base/DispatchQueue.h"
#include "crash/CrashHandler.h"
#include "crash/CrashReportStore.h"
#include "log/Log.h"

namespace corvane {

namespace {

// One conversion's result, shared with the queue that runs it: the waiter
// may give up at its timeout and leave while the conversion goes on.
struct Conversion {
    // Guards `finished` and `text`, which the queue writes and the waiter reads.
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::optional<std::string> text;
};

} // namespace

CRCrashReportManager::CRCrashReportManager(Options options)
    : m_options(std::move(options)),
      m_store(std::make_shared<crash::CrashReportStore>(m_options.reportsFolder, kMaxReportCount)) {
    // The default converter captures the shared store rather than `this`, which keeps the store
    // alive for a conversion still running after the manager is gone.
    if (!m_options.converter) {
        m_options.converter = [store = m_store](std::int64_t id) { return store->formattedReport(id); };
    }
}

CRCrashReportManager::~CRCrashReportManager() = default;

void CRCrashReportManager::install() {
    // Set before the handler is tried, so the answer about the last run stands even when
    // installing fails and the early formatting below is skipped.
    m_crashedLastRun = m_store->collect();
    if (m_options.installHandler) {
        if (auto installed = crash::installCrashHandler(m_options.reportsFolder); !installed) {
            LOG_ERROR("Installing the crash reporter failed: %@", installed.error().localizedDescription());
            return;
        }
    }
    LOG_INFO("The crash reporter is installed (%@ reports at most)", std::to_string(kMaxReportCount));
    if (m_crashedLastRun) {
        LOG_INFO("%@", std::string("The previous run of the app ended abnormally"));
        // Formatted now, away from the main thread, so that the bug report
        // finds the texts ready.
        base::DispatchQueue::global().async([store = m_store, converter = m_options.converter] {
            // Calls the converter directly, so no timeout applies here, and the results are
            // dropped.
            for (auto id : store->reportIds()) (void)converter(id);
        });
    }
}

std::size_t CRCrashReportManager::storedReportCount() const { return m_store->reportIds().size(); }

std::optional<std::string> CRCrashReportManager::formattedText(std::int64_t id) const {
    auto conversion = std::make_shared<Conversion>();
    base::DispatchQueue::global().async([conversion, converter = m_options.converter, id] {
        auto text = converter(id);
        // Locked only after the conversion: wait_for must retake this mutex to return, so holding
        // it while converting would defeat the timeout.
        std::lock_guard lock(conversion->mutex);
        conversion->text = std::move(text);
        conversion->finished = true;
        conversion->done.notify_all();
    });
    std::unique_lock lock(conversion->mutex);
    // The predicate also covers a conversion that finished before the wait began.
    if (!conversion->done.wait_for(lock, m_options.conversionTimeout, [&] { return conversion->finished; })) {
        LOG_ERROR("Converting crash report %@ did not finish in time", std::to_string(id));
        return std::nullopt;
    }
    if (!conversion->text) LOG_ERROR("Converting crash report %@ failed", std::to_string(id));
    return conversion->text;
}

std::string CRCrashReportManager::readCrashReportsAsString() const {
    auto ids = m_store->reportIds();
    if (ids.empty()) return {};
    std::string text = "Stored crash reports: " + std::to_string(ids.size()) + " (max " +
                       std::to_string(kMaxReportCount) + ")\n";
    // The waits add up: five reports that all time out at the default 5 s hold the caller for 25
    // s.
    for (auto id : ids) {
        auto report = formattedText(id);
        // The count in the heading still includes a report skipped here: with three stored and one
        // failing, it says 3 above two banners.
        if (!report || report->empty()) continue;
        text += "\n========== Crash Report ID: " + std::to_string(id) + " ==========\n" + *report;
        if (text.back() != '\n') text += '\n';
    }
    return text;
}

std::optional<base::Data> CRCrashReportManager::crashReportsAttachmentData() const {
    std::string text = readCrashReportsAsString();
    // Empty only when no report is stored; if every conversion fails, the heading line alone is
    // still returned.
    if (text.empty()) return std::nullopt;
    return base::Data(text.begin(), text.end());
}

} // namespace corvane
